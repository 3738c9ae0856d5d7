/*
 * Checks TDBaseTable in both directions against .dbf and memo files whose bytes are put together
 * by hand. The byte helpers and Dbf build the expected or the foreign file. Export and ReadAll run
 * the class itself, with a new table object per call, so nothing but the file on disk passes from
 * writing to reading. The export tests compare whole files or chosen offsets and then read them
 * back. The foreign-file tests cover deleted rows, several memo layouts and damaged headers, which
 * have to end in an ETable with a set code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/external/TdbDBase.h"
#include "tests/engine/query/external/ExtTableFixture.h"

using namespace tdb;
using tdb::exttable_test::Row;

namespace {

// Little-endian integers and padded texts for building files by hand.
std::string Le(int64_t V, int Bytes) {
  // Negative values come out in two's complement: Le(-5, 4) gives FB FF FF FF, which the negative
  // memo length case relies on.
  std::string s;
  for (int i = 0; i < Bytes; ++i)
    s.push_back(static_cast<char>((V >> (8 * i)) & 0xFF));
  return s;
}
std::string Be(int64_t V, int Bytes) {
  // Same as Le with the highest byte first: Be(128, 2) gives 00 80. The FoxPro memo file needs
  // this order.
  std::string s;
  for (int i = Bytes - 1; i >= 0; --i)
    s.push_back(static_cast<char>((V >> (8 * i)) & 0xFF));
  return s;
}
std::string Pad(std::string S, size_t N, char C = ' ') {
  // resize also cuts, so a text longer than N loses its end instead of shifting the fields after
  // it.
  S.resize(N, C);
  return S;
}
std::string Right(const std::string& S, size_t N) {
  // S must not be longer than N: the unsigned subtraction would wrap and the string constructor
  // would throw.
  return std::string(N - S.size(), ' ') + S;
}

// One column descriptor: type is the dBase letter (C, N, L, D or M), len the width in the record
// and dec the decimals.
struct Field {
  std::string name;
  char type;
  uint8_t len, dec;
};

// A .dbf from the layout: header, descriptors, 0x0D, records, 0x1A.
std::string Dbf(uint8_t Version, int32_t Count, const std::vector<Field>& Fields,
                const std::vector<std::string>& Records) {
  // Starts at 1 for the mark byte in front of each record, a blank for a live row and '*' for a
  // deleted one. An N 3 and an M 10 field thus give 14.
  int32_t recLen = 1;
  for (const Field& f : Fields)
    recLen += f.len;
  std::string s;
  s += static_cast<char>(Version);
  s += "\x5A\x06\x1A";  // 90, 6, 26
  // The header length is 32 bytes, 32 more per field and 1 for the 0x0D, so two fields give 97.
  // The damage cases below change these bytes by offset: count at 4-7, header length at 8-9,
  // record length at 10-11.
  s += Le(Count, 4) + Le(32 * static_cast<int64_t>(Fields.size()) + 33, 2) + Le(recLen, 2);
  s += std::string(20, '\0');
  int32_t ofs = 1;
  for (const Field& f : Fields) {
    // A descriptor is 11 + 1 + 4 + 1 + 1 + 14 = 32 bytes, with the field length at offset 16.
    s += Pad(f.name, 11, '\0') + f.type + Le(ofs, 4) + static_cast<char>(f.len) +
         static_cast<char>(f.dec) + std::string(14, '\0');
    ofs += f.len;
  }
  s += '\x0D';
  for (const std::string& r : Records)
    s += r;
  s += '\x1A';
  return s;
}

// The first four bytes of a dBase IV memo block.
const std::string kD4Head("\xFF\xFF\x08\x00", 4);

class DBaseTables : public exttable_test::ExtTableFixture {
 protected:
  std::vector<Row> ReadAll(std::string_view Name, TTdbCharSet CharSet = tcsAnsi) {
    TDBaseTable t(FFs);
    t.SetTableName(NameOf(Name));
    t.SetCharSet(CharSet);
    return exttable_test::ReadRows(t);
  }

  // The count of 0 passed to CopyTdbStructure takes over all columns of Defs.
  void Export(std::string_view Name, const TTdbColumnDefs& Defs, const std::vector<Row>& Rows,
              TTdbCharSet CharSet = tcsAnsi) {
    TDBaseTable t(FFs);
    t.SetTableName(NameOf(Name));
    t.SetCharSet(CharSet);
    t.CopyTdbStructure(Defs, 0);
    exttable_test::WriteRows(t, Rows);
  }

  static const TTdbDataType* Str(int32_t Len) {
    return TTdbDataType::GetStringType(kTdbColString, true, Len, kBuiltInCollationName, 6);
  }
  static const TTdbDataType* Plain(int16_t Code) {
    return TTdbDataType::GetDataType(Code, true, 6);
  }

  TdwOSFileSystem FFs;
};

TEST_F(DBaseTables, ExportWritesDBaseThreeWithMemoBlocks) {
  TTdbColumnDefs defs;
  defs.Add(u"Motor-Nr", Str(12), 0);
  defs.Add(u"Größe", Plain(kTdbColInt16), 0);
  defs.Add(u"Preis", TTdbDataType::GetFloatType(kTdbColFloat, true, 2, 6), 0);
  defs.Add(u"OK", Plain(kTdbColBoolean), 0);
  defs.Add(u"Datum", Plain(kTdbColDate), 0);
  defs.Add(u"Bemerkungen", Plain(kTdbColMemo), 0);
  const std::u16string memo600(600, u'x'), memo512(512, u'y');
  Export("out", defs,
         {{u"M1", u"42", u"3.5", u"Ja", u"26.06.1990", memo600},
          {u"Motor ő", u"-7", u"", u"nein", u"", u""},
          {u"", u"", u"1234.567", u"T", u"01.02.2003", memo512}});

  // Column names lose the hyphen, turn to upper case, spell out ö and ß, and are cut to ten
  // letters, so Bemerkungen ends as BEMERKUNGE.
  const std::vector<Field> fields = {{"MOTORNR", 'C', 12, 0}, {"GROESSE", 'N', 6, 0},
                                     {"PREIS", 'N', 15, 2},   {"OK", 'L', 1, 0},
                                     {"DATUM", 'D', 8, 0},    {"BEMERKUNGE", 'M', 10, 0}};
  // Numbers are right-aligned and rounded to the column's decimals: 3.5 becomes 3.50, and 1234.567
  // in the third row 1234.57. Dates turn into YYYYMMDD, and the memo field holds the number of its
  // first block.
  const std::string r1 =
      " " + Pad("M1", 12) + Right("42", 6) + Right("3.50", 15) + "T" + "19900626" + Right("1", 10);
  // ő is the single byte 0xF5 in the ANSI code page. Empty numbers, dates and memos are left
  // blank.
  const std::string r2 =
      " " + Pad("Motor \xF5", 12) + Right("-7", 6) + Pad("", 15) + "F" + Pad("", 8) + Pad("", 10);
  const std::string r3 =
      " " + Pad("", 12) + Pad("", 6) + Right("1234.57", 15) + "T" + "20030201" + Right("3", 10);
  EXPECT_EQ(ReadFile("out.dbf"), Dbf(0x83, 3, fields, {r1, r2, r3}));

  // The 600 characters take blocks 1 and 2; the empty memo takes none; 512
  // characters fill block 3 and still get their 0x1A in block 4.
  const std::string dbt = Pad(Le(5, 4), 512, '\0') + Pad(std::string(600, 'x'), 1024, '\x1A') +
                          Pad(std::string(512, 'y'), 1024, '\x1A');
  // Block 0 opens with the number of the next free block: two memos of two blocks each fill 1 to
  // 4, so it says 5.
  EXPECT_EQ(ReadFile("out.dbt"), dbt);

  // Reading returns normalized texts, not the exported ones: Ja comes back as True and 3.5 as
  // 3.50.
  EXPECT_EQ(ReadAll("out.dbf"),
            (std::vector<Row>{{u"M1", u"42", u"3.50", u"True", u"26.06.1990", memo600},
                              {u"Motor ő", u"-7", u"", u"False", u"", u""},
                              {u"", u"", u"1234.57", u"True", u"01.02.2003", memo512}}));
}

TEST_F(DBaseTables, NumbersKeepTheirValueOrAreRefused) {
  TTdbColumnDefs defs;
  defs.Add(u"F", TTdbDataType::GetFloatType(kTdbColFloat, true, 4, 6), 0);
  defs.Add(u"I8", Plain(kTdbColInt64), 0);
  defs.Add(u"B", Plain(kTdbColByte), 0);
  TDBaseTable t(FFs);
  t.SetTableName(NameOf("num"));
  t.CopyTdbStructure(defs, 0);
  // Writing mode is set before Open, as WriteRows does too.
  t.SetWriting(true);
  t.Open();
  t.Append();
  t.SetFieldString(0, u"-1234.5678");
  // The value is 2^53 + 1 below zero, so a detour through a double would change its last digit.
  t.SetFieldString(1, u"-9007199254740993");  // not a double
  t.SetFieldString(2, u"255");
  EXPECT_THROW(t.SetFieldString(2, u"1000"), ETable);  // wider than N 3
  EXPECT_THROW(t.SetFieldString(0, u"abc"), EConvertError);
  // Both fields are set again after the refused values, so the posted row does not depend on what
  // a failed call leaves in the record.
  t.SetFieldString(2, u"255");
  t.SetFieldString(0, u"-1234.5678");
  t.Post();
  t.Close();
  EXPECT_EQ(ReadAll("num.dbf"), (std::vector<Row>{{u"-1234.5678", u"-9007199254740993", u"255"}}));
}

TEST_F(DBaseTables, ForeignDBaseThreeSkipsDeletedRows) {
  const std::vector<Field> fields = {
      {"NAME", 'C', 5, 0}, {"FLAG", 'L', 1, 0}, {"DAY", 'D', 8, 0}, {"NUM", 'N', 5, 2}};
  // The header counts four records, the deleted one included, yet three rows come back. Both J and
  // j read as True and ? as False, while a blank date or number gives an empty text.
  WriteFile("f.dbf", Dbf(3, 4, fields,
                         {" abc  J19900626 1.50", "*gone T20000101 2.00", " x    j        -0.25",
                          " \x84    ?             "}));
  // Byte 0x84 is the low quotation mark U+201E in the ANSI code page.
  EXPECT_EQ(ReadAll("f.dbf"), (std::vector<Row>{{u"abc", u"True", u"26.06.1990", u"1.50"},
                                                {u"x", u"True", u"", u"-0.25"},
                                                {u"\u201E", u"False", u"", u""}}));
  // The same byte through the engine's OEM tables.
  EXPECT_EQ(ReadAll("f.dbf", tcsOem)[2][0], u"ä");
}

TEST_F(DBaseTables, MemosWithBlockHeadersAreFoundWhateverTheirNameCase) {
  const std::vector<Field> fields = {{"ID", 'N', 3, 0}, {"NOTE", 'M', 10, 0}};
  // Block 0 stands for a row without memo and is written as ten blanks.
  const auto rec = [](const char* id, int block) {
    return " " + Right(id, 3) + (block ? Right(std::to_string(block), 10) : Pad("", 10));
  };
  // dBase IV: 512-byte blocks, Int32 length at bytes 4-7, text after 8 bytes.
  WriteFile("d4.dbf", Dbf(0x8B, 3, fields, {rec("1", 1), rec("2", 0), rec("3", 2)}));
  // Block 1 holds more than its length of 5 says, so junk must not be read. Block 2 has length 4
  // but ends earlier, at the 0x1A after ab. The literal is split there because \x1Acd would be
  // taken as one hex escape.
  WriteFile("D4.Dbt", Pad(Le(3, 4), 512, '\0') + Pad(kD4Head + Le(5, 4) + "hellojunk", 512, '\0') +
                          kD4Head + Le(4, 4) +
                          "ab\x1A"
                          "cd");
  EXPECT_EQ(ReadAll("d4.dbf"), (std::vector<Row>{{u"1", u"hello"}, {u"2", u""}, {u"3", u"ab"}}));

  // FoxPro: block size from the header (big-endian at 6-7; 0 means 64),
  // 32-bit big-endian length at bytes 4-7 of the block.
  for (int32_t blockSize : {0, 128}) {
    int32_t bs = blockSize ? blockSize : 64;
    // The memo has 308 bytes, so with its 8-byte head it runs across block ends: five blocks of 64
    // or three of 128.
    std::string memo = "Motor \xF5 " + std::string(300, 'z');
    WriteFile("fox.dbf", Dbf(0xF5, 1, fields, {rec("7", 2)}));
    // The record points to block 2, so the header area is filled up to 2 * bs, which is byte 128
    // or 256.
    WriteFile("FOX.FPT", Pad(Be(8, 4) + std::string(2, '\0') + Be(blockSize, 2), 2 * bs, '\0') +
                             Be(1, 4) + Be(static_cast<int64_t>(memo.size()), 4) + memo);
    EXPECT_EQ(ReadAll("fox.dbf"),
              (std::vector<Row>{{u"7", u"Motor ő " + std::u16string(300, u'z')}}))
        << blockSize;
  }
}

TEST_F(DBaseTables, OemCharSetWritesThroughTheEngineTables) {
  TTdbColumnDefs defs;
  defs.Add(u"N", Str(4), 0);
  Export("oem", defs, {{u"äé"}}, tcsOem);
  std::string dbf = ReadFile("oem.dbf");
  // The field starts at byte 66: 32 of header, 32 of one descriptor, the 0x0D and the record's
  // mark byte. The two letters are padded with blanks to the width of 4.
  EXPECT_EQ(dbf.substr(32 + 33 + 1, 4), "\x84\x82  ");
  EXPECT_EQ(ReadAll("oem.dbf", tcsOem), (std::vector<Row>{{u"äé"}}));
}

TEST_F(DBaseTables, DamagedFilesEndInTableErrors) {
  const std::vector<Field> fields = {{"A", 'C', 3, 0}, {"M", 'M', 10, 0}};
  // The sound file that most cases start from: 97 header bytes, two records of 14 and the closing
  // 0x1A, 126 in all. Its first record points to memo block 1.
  const std::string good = Dbf(0x83, 2, fields, {" abc         1", " def          "});
  const std::string dbt = Pad(Le(2, 4), 512, '\0') + Pad("memo", 512, '\x1A');
  std::string wrongCount = good;
  wrongCount[4] = 9;  // more records than the file holds
  std::string negativeCount = good;
  negativeCount[7] = '\x80';
  std::string longHeader = good;
  longHeader[8] = '\x81';  // 129: three descriptors, where there are two
  // The added bytes keep a header of 129 inside the file, so the mismatch with the descriptors is
  // what is tested, not the file's size.
  longHeader += std::string(40, ' ');
  std::string shortHeader = good;
  shortHeader[8] = '\x41';  // 65: one descriptor
  std::string hugeHeader = good;
  hugeHeader[9] = '\x7F';
  std::string badRecLen = good;
  badRecLen[10] = 20;
  std::string badVersion = good;
  badVersion[0] = '\x30';
  std::string pastMemo = Dbf(0x83, 1, fields, {" abc         9"});
  std::string badMemoRef = Dbf(0x83, 1, fields, {" abc      1x2"});
  // The record text above is one byte short. A blank in front of the closing 0x1A brings it to 14,
  // leaving 1x2 as the fault.
  badMemoRef.insert(badMemoRef.size() - 1, " ");
  std::string d4 = Dbf(0x8B, 1, fields, {" abc         1"});
  const struct {
    const char* what;
    std::string dbf, memo;
    int16_t code;
  } cases[] = {
      {"truncated header", good.substr(0, 10), dbt, 2},
      {"unknown version", badVersion, dbt, 200},
      {"count past the end", wrongCount, dbt, 2},
      {"negative count", negativeCount, dbt, 2},
      {"header length for more columns", longHeader, dbt, 2},
      {"header length for fewer columns", shortHeader, dbt, 2},
      {"header length past the end", hugeHeader, dbt, 2},
      {"record length not the fields'", badRecLen, dbt, 2},
      {"cut inside a record", good.substr(0, good.size() - 6), dbt, 2},
      {"memo block past the end", pastMemo, dbt, 2},
      {"memo reference not a number", badMemoRef, dbt, 2},
      {"memo length past the end", d4, Pad(Le(2, 4), 512, '\0') + kD4Head + Le(100000, 4) + "short",
       2},
      {"memo length negative", d4, Pad(Le(2, 4), 512, '\0') + kD4Head + Le(-5, 4) + "short", 2},
      {"memo block header cut", d4, Pad(Le(2, 4), 512, '\0') + "\xFF\xFF", 2},
  };
  // Both files are overwritten for each case. ADD_FAILURE lets the remaining cases run, and the
  // code tells an unknown version (200) from damaged contents (2).
  for (const auto& c : cases) {
    WriteFile("bad.dbf", c.dbf);
    WriteFile("bad.dbt", c.memo);
    try {
      ReadAll("bad.dbf");
      ADD_FAILURE() << c.what;
    } catch (const ETable& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.what;
    }
  }
}

TEST_F(DBaseTables, StructureAndNamingRules) {
  TDBaseTable t(FFs);
  t.SetTableName(u"plain");
  EXPECT_EQ(t.TableName(), u"plain.dbf");
  t.SetTableName(u"with.ext");
  EXPECT_EQ(t.TableName(), u"with.ext");
  // No structure has been set or opened yet, so there is no column 0 to ask about.
  EXPECT_THROW(t.GetColumnType(0), Exception);
  EXPECT_THROW(t.GetColumnWidth(0), Exception);

  // Without a memo column: version 3 and no memo file. A column count
  // below 1 or above the columns takes them all; a smaller one cuts.
  TTdbColumnDefs defs;
  defs.Add(u"a", Str(300), 0);  // longer than a field length can say
  defs.Add(u"b", Plain(kTdbColGuid), 0);
  for (int32_t count : {0, 1, 5}) {
    TDBaseTable w(FFs);
    w.SetTableName(NameOf("s"));
    w.CopyTdbStructure(defs, count);
    w.SetWriting(true);
    w.Open();
    w.Close();
    std::string dbf = ReadFile("s.dbf");
    size_t cols = count == 1 ? 1 : 2;
    // Header, descriptors and 0x0D take 32 * cols + 33 bytes, and the closing 0x1A one more: 66
    // for one column, 98 for two.
    ASSERT_EQ(dbf.size(), 32 * cols + 33 + 1) << count;
    EXPECT_EQ(dbf[0], '\x03');
    // Offset 16 of the first descriptor is the field length, where 300 is capped at 255. The cast
    // is needed because a signed char would give -1.
    EXPECT_EQ(static_cast<uint8_t>(dbf[32 + 16]), 255);
    // The name is stored in upper case with a zero after it. The explicit length of 2 keeps that
    // zero in the expected text.
    EXPECT_EQ(dbf.substr(32, 2), std::string("A\0", 2));
  }
  EXPECT_FALSE(FFs.FileExists(NameOf("s.dbt")));
}

}  // namespace
