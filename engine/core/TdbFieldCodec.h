// The record field codec: how one column value lies in its slot of a record
// buffer, for every column type and table level, and the routines that read
// and write single values there.
//
// Record slots. A record is a fixed-size byte buffer; each column owns Size
// bytes at its Offset. Numbers are little-endian at any alignment.
//
// Null indicator. When the column has one (HasNullByte), one byte of the slot
// is 1 for a value and 0 for null:
//   level 6        [indicator][value bytes]
//   levels 1 to 5  [value bytes][indicator]   (the last byte of the slot)
//   Char           [character][indicator]     at every level
// n = Size less the indicator byte. A column without indicator shows null by
// zero where its type allows it (the last column below).
//
//   code  type            value bytes (n)   encoding                       null without indicator
//   0     Char            1                 the character: level 1 OEM     never
//                                           code page 850, else the ANSI
//                                           code page (Windows-1250)
//   1     String          n                 n = 1: the character, 0 for    never
//                                           the empty string; n <= 256:
//                                           length byte + up to n-1 bytes;
//                                           n > 256: 16-bit length + up to
//                                           n-2 bytes; bytes after the text
//                                           are left as they were
//   2     Int16           2                 int16                          never
//   3     Float           8                 IEEE 754 double                never
//   4, 5  Byte, Boolean   1                 uint8 (Boolean 0 or 1)         never
//   6     Date            4                 int32 packed date              0
//   7,19  Memo, WideMemo  4                 int32 first memo block         0
//   8     Enum            1                 item value as a byte           0
//   9     RecordId        4                 int32                          never (null stores 0)
//   10    Link            4                 int32 record id                0
//   11    Blob            4                 int32 first blob block         0
//   12    Relation        0                 nothing                        never
//   13    Time            2, 4 or 8         int16 minutes, int32 milli-    never
//                                           seconds or int64 100-ns units
//                                           of the day, by Size (2 or 3,
//                                           4 or 5, 8 or 9)
//   16    LongInt         4                 int32                          never
//   17    DateTime        8                 int32 packed date, then int32  both 0
//                                           milliseconds of the day
//   18    WideString      2 + 2k            16-bit unit count, then up to  never
//                                           k = (n-2) div 2 UTF-16 units
//   20    Int64           8                 int64                          never
//   21    Guid            16                int32, int16, int16, 8 bytes   never
//
// A Date or DateTime of zeros reads as null also when the column has an
// indicator: packed date 0 is no date.
//
// Every routine checks that the slot lies inside Buffer and that the slot
// holds the bytes of its form; a slot that does not raises ETdbEngine 134
// (the column layout came from a damaged header). Stored lengths larger than
// the slot are damage of the record and are cut to the slot: nothing is ever
// read or written outside the slot.
//
// Readers return true for a value and false for null; on null a number is 0,
// a GUID empty, and strings, ticks and time stamps are left as they were.
// Writers store the value bytes even for IsNull (the caller passes a zero
// value) and the indicator when there is one. No routine allocates except
// those that return a std::string or std::u16string.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/TdbDate.h"
#include "engine/core/dwUtils.h"

namespace tdb {

// ---------------------------------------------------------------------------
// Column type codes.

inline constexpr int16_t kTdbColChar = 0;
inline constexpr int16_t kTdbColString = 1;
inline constexpr int16_t kTdbColInt16 = 2;
inline constexpr int16_t kTdbColFloat = 3;
inline constexpr int16_t kTdbColByte = 4;
inline constexpr int16_t kTdbColBoolean = 5;
inline constexpr int16_t kTdbColDate = 6;
inline constexpr int16_t kTdbColMemo = 7;
inline constexpr int16_t kTdbColEnum = 8;
inline constexpr int16_t kTdbColRecordId = 9;
inline constexpr int16_t kTdbColLink = 10;
inline constexpr int16_t kTdbColBlob = 11;
inline constexpr int16_t kTdbColRelation = 12;
inline constexpr int16_t kTdbColTime = 13;
inline constexpr int16_t kTdbColLongInt = 16;
inline constexpr int16_t kTdbColDateTime = 17;
inline constexpr int16_t kTdbColWideString = 18;
inline constexpr int16_t kTdbColWideMemo = 19;
inline constexpr int16_t kTdbColInt64 = 20;
inline constexpr int16_t kTdbColGuid = 21;
inline constexpr int16_t kTdbColFixedBinary = 22;
inline constexpr int16_t kTdbColNull = -1;

// True for the column types whose values are whole numbers.
inline bool IsIntegerCode(int16_t Code) {
  switch (Code) {
    case kTdbColInt16:
    case kTdbColByte:
    case kTdbColBoolean:
    case kTdbColRecordId:
    case kTdbColLink:
    case kTdbColLongInt:
    case kTdbColInt64:
      return true;
    default:
      return false;
  }
}

// The name of a column type code: "Char" ... "Guid" for 0..21; empty for
// 14, 15 and every other code.
std::u16string_view TdbColumnTypeName(int16_t ColumnType);

// True when the indicator comes first in a slot of that level (level 6).
inline bool TdbNullByteFirst(int16_t Level) {
  return Level >= 6;
}

// ---------------------------------------------------------------------------
// Null.

// With an indicator: the indicator is 0 (for Date and DateTime also zeros).
// Without: Date, Memo, Link, Blob, WideMemo an int32 of 0; Enum a byte of 0;
// DateTime both int32 0; any other type false.
bool TdbIsFieldNull(std::span<const uint8_t> Buffer, int16_t ColumnType, int32_t Offset,
                    int32_t Size, bool HasNullByte, int16_t Level);
// With an indicator: indicator 0, value bytes untouched. Without: Date,
// RecordId, Link an int32 0; Enum a byte 0; DateTime eight zero bytes; any
// other type nothing.
void TdbSetFieldNull(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, int16_t ColumnType,
                     bool HasNullByte, int16_t Level);

// ---------------------------------------------------------------------------
// Readers.

// String slots. The wide form converts from the system ANSI code page.
bool TdbGetFieldAnsiString(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::string& Value);
bool TdbGetFieldAnsiString(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::u16string& Value);
// Without copying: Chars points at the first character inside Buffer and
// Length is the stored length cut to the slot. Unchanged when null.
bool TdbGetFieldAnsiStringPtr(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                              bool HasNullByte, int16_t Level, const char*& Chars, int32_t& Length);

// Where the parts of a slot lie, relative to its first byte.
struct TTdbSlotFrame {
  int32_t ValueOff = 0;  // first value byte
  int32_t IndOff = -1;   // the indicator; -1 without one
  int32_t N = 0;         // value bytes
};
// The frame of a slot of Size bytes; raises for a slot too small for its
// indicator. A column read from many keys or records works it out once.
TTdbSlotFrame TdbSlotFrameOf(int32_t Size, bool HasNullByte, int16_t Level);
// The characters of the String value bytes Value (N of them).
inline void TdbAnsiChars(const uint8_t* Value, int32_t N, const uint8_t*& Chars, int32_t& Length) {
  if (N <= 0) {
    Chars = Value;
    Length = 0;
  } else if (N == 1) {
    Chars = Value;
    Length = Value[0] == 0 ? 0 : 1;
  } else if (N <= 256) {
    Chars = Value + 1;
    Length = Value[0] < N - 1 ? Value[0] : N - 1;
  } else {
    Chars = Value + 2;
    const int32_t stored = Value[0] | (Value[1] << 8);
    Length = stored < N - 2 ? stored : N - 2;
  }
}
// TdbGetFieldAnsiStringPtr for the slot at Slot laid out as Frame, which
// the caller has found inside its buffer.
inline bool TdbAnsiStringAt(const uint8_t* Slot, const TTdbSlotFrame& Frame, const char*& Chars,
                            int32_t& Length) {
  if (Frame.IndOff >= 0 && Slot[Frame.IndOff] == 0) return false;
  const uint8_t* chars;
  TdbAnsiChars(Slot + Frame.ValueOff, Frame.N, chars, Length);
  Chars = reinterpret_cast<const char*>(chars);
  return true;
}
// The slot's character as UTF-16 (level 1 from code page 850, else from the
// system ANSI code page); 0 when null.
bool TdbGetFieldChar(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                     bool HasNullByte, int16_t Level, char16_t& Value);
bool TdbGetFieldDouble(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                       bool HasNullByte, int16_t Level, double& Value);
// As TdbGetFieldUInt8, and false also for a byte of 0.
bool TdbGetFieldEnum(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                     bool HasNullByte, int16_t Level, uint8_t& Value);
bool TdbGetFieldGuid(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                     bool HasNullByte, int16_t Level, TGUID& Value);
bool TdbGetFieldInt16(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, int16_t& Value);
// Also Date, Memo, Blob, WideMemo, RecordId and LongInt slots.
bool TdbGetFieldInt32(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, int32_t& Value);
bool TdbGetFieldInt64(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, int64_t& Value);
bool TdbGetFieldUInt8(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, uint8_t& Value);
// The int32 at Offset (a Link slot has no indicator; Level is not used).
// False only when ZeroIsNull and the value is 0.
bool TdbGetFieldLink(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size, bool ZeroIsNull,
                     int16_t Level, int32_t& Value);
// Time of day in 100-ns units: Size 2 or 3 minutes, 4 or 5 milliseconds,
// 8 or 9 as stored. Any other size, or null: Value unchanged, false.
bool TdbGetFieldTicks(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                      bool HasNullByte, int16_t Level, int64_t& Value);
// False when null by the indicator (Value unchanged) and when both fields
// are 0.
bool TdbGetFieldTimeStamp(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                          bool HasNullByte, int16_t Level, TTdbTimeStamp& Value);
bool TdbGetFieldWideString(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::u16string& Value);
// Without copying: Chars points at the first UTF-16 unit inside Buffer (as
// little-endian bytes, not aligned) and Length is the stored count cut to
// 0..k. Unchanged when null.
bool TdbGetFieldWideStringPtr(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Size,
                              bool HasNullByte, int16_t Level, const uint8_t*& Chars,
                              int16_t& Length);

// ---------------------------------------------------------------------------
// Writers.

// Value cut to the slot's room (n = 1: its first character, 0 for the empty
// string). The wide form converts through the system ANSI code page; a
// character the code page cannot hold becomes "?".
void TdbSetFieldAnsiString(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::string_view Value, bool IsNull);
void TdbSetFieldAnsiString(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::u16string_view Value, bool IsNull);
// The value bytes alone: Value (N of them, which the caller has found inside
// its buffer) take Text cut to their room and its length, as the first form
// writes them after the indicator.
void TdbPutAnsiChars(uint8_t* Value, int32_t N, std::string_view Text);
// Value converted to code page 850 at level 1, else to the system ANSI code
// page ("?" when it cannot be held), into the slot's first byte; the
// indicator, when there is one, is the slot's last byte.
void TdbSetFieldChar(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                     int16_t Level, char16_t Value, bool IsNull);
void TdbSetFieldDouble(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                       int16_t Level, double Value, bool IsNull);
void TdbSetFieldGuid(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                     int16_t Level, const TGUID& Value, bool IsNull);
void TdbSetFieldInt16(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, int16_t Value, bool IsNull);
void TdbSetFieldInt32(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, int32_t Value, bool IsNull);
void TdbSetFieldInt64(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, int64_t Value, bool IsNull);
void TdbSetFieldUInt8(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, uint8_t Value, bool IsNull);
// The int32 at Offset: 0 when IsNull, else Value (no indicator).
void TdbSetFieldLink(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                     int16_t Level, int32_t Value, bool IsNull);
// Time of day in 100-ns units: Size 2 or 3 whole minutes, 4 or 5 whole
// milliseconds (both truncated), 8 or 9 as given; any other size only the
// indicator.
void TdbSetFieldTicks(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                      int16_t Level, int64_t Value, bool IsNull);
// Date and milliseconds; zeros when IsNull and the column has no indicator.
void TdbSetFieldTimeStamp(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size, bool HasNullByte,
                          int16_t Level, const TTdbTimeStamp& Value, bool IsNull);
// Count and Value cut to k = (n-2) div 2 units.
void TdbSetFieldWideString(std::span<uint8_t> Buffer, int32_t Offset, int32_t Size,
                           bool HasNullByte, int16_t Level, std::u16string_view Value, bool IsNull);

// ---------------------------------------------------------------------------
// Slot forms without a buffer around them, for the value types, which keep
// a slot image of DataSize bytes at Slot. Requires: Slot holds Size bytes.

// As TdbGetFieldTicks / TdbSetFieldTicks on a slot at Slot.
bool TdbGetSlotTicks(const uint8_t* Slot, int32_t Size, bool HasNullByte, int16_t Level,
                     int64_t& Value);
void TdbSetSlotTicks(uint8_t* Slot, int32_t Size, bool HasNullByte, int16_t Level, int64_t Value,
                     bool IsNull);

// The stored byte of a Char slot for an ANSI (Windows-1250) character and
// back: code page 850 at level 1, the ANSI byte itself at the other levels.
uint8_t TdbAnsiToSlotChar(uint8_t AnsiChar, int16_t Level);
uint8_t TdbSlotCharToAnsi(uint8_t SlotChar, int16_t Level);

}  // namespace tdb
