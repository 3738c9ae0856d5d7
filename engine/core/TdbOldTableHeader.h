// The header of heap data files of table levels 1 to 4 (TTdbHeapDataFile
// reads levels 2 to 4 and writes them; level 1 files carry no magic and are
// neither opened nor created).
//
// Stored form, little-endian, plain but for the key-check block. Text is
// single-byte in the system's ANSI code page: a short string of n is a
// length byte and n bytes (n + 1 bytes in all, the bytes behind the text
// zero); an ANSI string is an int16 byte count and the bytes; a wide string
// an int16 count of UTF-16 units and the units.
//
// Fixed part (byte positions):
//                        level 1   level 2   level 3   level 4
//   magic 0xFF57AA64     -         0         0         0
//   level int16          -         4         4         4
//   collation, short 3   -         -         6         6
//   record count int32   0         6         10        10
//   record size int16    4         10        14        14
//   column count int16   6         12        16        16   (bit 15 ignored)
//   capacity int32       -         -         -         18   (else 10000000)
//   index-name area      8 (67)    14 (677)  18 (677)  22 (2252)
//   first column record  75        691       695       2274
// Index-name area: int16 count, then name i as a short string of 44 at
// 2 + 45 i (room for 1, 15, 15 and 50 names).
//
// Column record, levels 1 and 2 (46 bytes): 2 zero bytes; short string of
// 40, the name (Link and Relation: name "(" linked table ")" cut to 35
// characters); size - 1 (byte; Relation 0); a byte: Float scale + 0xF0, Time
// 5, Enum the number of values, else 0; flag nibble * 16 + type code.
// Level 3 (54 bytes): 2 zero bytes; short string of 40 as above (cut to 40);
// size - 1 (int16; Relation 0); int16 as the byte above; type code (byte);
// flag nibble (byte); 5 reserved bytes.
// Level 4 (variable): name (ANSI string); size - 1 (int16); type code
// (byte); options (int32 with bit 0x80 set); Link and Relation: linked
// table (ANSI string); Float, Time and Enum: scale, precision or number of
// values (int16).
// Flag nibble: (options and 7) + 8 with option 0x40, else options and 15.
// Scales and value counts are 4-bit values at these levels.
//
// Tail, in order:
//   cipher field     short string of 10, scrambled (TdbEncodePassword): ""
//                    none, "_en:td_" fast, "_en:bf_" Blowfish, "_en:rj_"
//                    Rijndael, else the password (upper case below level 4)
//   key check        level 4: wide string of 40 lowercase letters, the units
//                    at kTdbKeyCheckSizePos and kTdbKeyCheckCountPos holding
//                    the record size and the column count; its 80 bytes
//                    enciphered as one block
//   enum names       per Enum column, per value: short string of 20
//   calculations     levels 1-3: per column with option 0x01 its source as a
//                    short string of 255; level 4: int16 count, then per
//                    computed column its number (int16, from 1) and source
//                    (wide string)
//   ranges           per column with option 0x02: two doubles (bounds)
//   candidate keys   level 4: int16 count, then primary (byte), name and
//                    columns ("${Name}" joined by ",") as ANSI strings
//   checks           level 4: int16 count, then name (ANSI string) and
//                    condition (wide string)
//   foreign keys     level 4: int16 count, then name and parent table (ANSI
//                    strings), parent columns and columns (wide strings, as
//                    for keys), a byte (the update action, not read), update
//                    and delete action (bytes)
//   record ids       with a RecordId column: its index as 50 bytes of sort
//                    vector data (TdbDefinitions.h), then the next record id
//                    (int32)
// Record 1 follows at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace tdb {

class TTdbColumnDefs;
class TTdbSortDef;

inline constexpr int32_t kTdbKeyCheckSizePos = 7;
inline constexpr int32_t kTdbKeyCheckCountPos = 23;

// The sort definition of a record-id column's key text: empty for an empty
// text, a calculated one for a text in parentheses, else one level per
// field on the column named (or numbered) there. ETdbEngine 134 for a field
// that names no column.
std::unique_ptr<TTdbSortDef> RecordIdSortDef(std::u16string_view Source,
                                             const TTdbColumnDefs& ColumnDefs);

}  // namespace tdb
