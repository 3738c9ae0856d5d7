/*
 * Checks how column values turn into text and into raw client buffers, and how text is turned back
 * into stored values. The parameterised tests share a fixture that opens one table holding a
 * column of each tested kind, and they address those columns by fixed number. Most tests are
 * tables of cases: a text is stored into a fresh record, read back in some form, and compared with
 * the expected bytes or the expected refusal. Two further tests build tables of their own, one at
 * level 1 with text in code page 850, one with a wider set of column types at level 6. The schema
 * must be complete before a table is opened, and records are sized only after that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwMemory.h"
#include "platform/locale/CodePages.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb_test;

using Bytes = std::vector<uint8_t>;

// One column of every kind the text conversions know, at the level of the
// test; all nullable where the level allows it.
class ColumnText : public ::testing::TestWithParam<int16_t> {
 protected:
  // The order of the Add calls is part of the tests: the number behind each line is the FieldNo
  // the cases use, counted from 1, while ColumnDefs() counts from 0. A column put in the middle
  // would shift every later case, so new ones belong at the end, and the test that reads column 16
  // as missing must then move on too.
  void SetUp() override {
    const int16_t level = GetParam();
    Table.FLevel = level;
    Table.Schema.Add(LevelColumn(u"Ch", kTdbColChar, level));                                   // 1
    Table.Schema.Add(TextColumn(u"Str", kTdbColString, 30, level, true));                       // 2
    Table.Schema.Add(LevelColumn(u"I16", kTdbColInt16, level, true));                           // 3
    Table.Schema.Add(LevelColumn(u"Flt", kTdbColFloat, level, true));                           // 4
    Table.Schema.Add(LevelColumn(u"Byt", kTdbColByte, level, true));                            // 5
    Table.Schema.Add(LevelColumn(u"Bool", kTdbColBoolean, level, true));                        // 6
    Table.Schema.Add(LevelColumn(u"Day", kTdbColDate, level, true));                            // 7
    Table.Schema.Add(LevelColumn(u"Memo", kTdbColMemo, level));                                 // 8
    Table.Schema.Add(std::make_unique<TTdbEnumColumnDef>(u"En", u"alacsony,magas", 0, level));  // 9
    Table.Schema.Add(LevelColumn(u"Lnk", kTdbColLink, level));                  // 10
    Table.Schema.Add(LevelColumn(u"L32", kTdbColLongInt, level, true));         // 11
    Table.Schema.Add(TextColumn(u"Wide", kTdbColWideString, 30, level, true));  // 12
    Table.Schema.Add(LevelColumn(u"I64", kTdbColInt64, level, true));           // 13
    Table.Schema.Add(LevelColumn(u"Gd", kTdbColGuid, level, true));             // 14
    Table.Schema.Add(LevelColumn(u"Blob", kTdbColBlob, level));                 // 15
    // A failed assertion here keeps the test body from running, so no test works on a table that
    // did not open.
    ASSERT_EQ(Table.Open(false), 0);
  }
  // The size comes from the opened table, so this is for use after SetUp. The zero fill leaves
  // block columns empty, since a block number of 0 means no block.
  Bytes NewRecord() { return Bytes(static_cast<size_t>(Table.RecordSize()), 0); }

  // Declared before Table because Table's constructor receives it; members are built in this order
  // and destroyed in reverse.
  TTdbServices Services{1};
  StubRelation Table{Services, u"Stock.tdbt"};
};

// Text in, stored, text out; "!" expects error 55 with the slot unchanged.
TEST_P(ColumnText, TextRoundTripsPerColumnType) {
  // Some rows show rules that are easy to miss. The character column keeps just the first
  // character of its text. Booleans are case-sensitive: "True" and "Ja" give True, while "true"
  // and "1" store False without an error. A time is rounded to the nearest day: noon exactly stays
  // on 29 February, one millisecond later becomes 1 March. Enumeration ordinals start at 1, so the
  // character \x02 selects "magas", the second name.
  const struct {
    int16_t FieldNo;
    std::u16string In;
    std::u16string Out;  // "!" refused
  } cases[] = {
      {1, u"őz", u"ő"},
      {2, u"Árvíztűrő tükörfúrógép", u"Árvíztűrő tükörfúrógép"},
      {2, u"", u""},
      {3, u"42", u"42"},
      {3, u"2.5", u"2"},  // halves to even
      {3, u"-3.5", u"-4"},
      {3, u"3,5", u"!"},    // only "." is a decimal point
      {3, u"40000", u"!"},  // does not fit: refused, not wrapped
      {3, u"abc", u"!"},
      {4, u"2.25", u"2.25"},
      {5, u"255", u"255"},
      {5, u"256", u"!"},
      {5, u"-1", u"!"},
      {6, u"True", u"True"},
      {6, u"Ja", u"True"},
      {6, u"true", u"False"},
      {6, u"1", u"False"},
      {7, u"2024-02-29", u"29.02.2024"},
      {7, u"2024-02-29_12:00:00.000", u"29.02.2024"},
      {7, u"29.02.2024 12:00:00.001", u"01.03.2024"},
      {7, u"kedd", u"!"},
      {9, u"magas", u"magas"},
      {9, u"\x02", u"magas"},  // a one-character ordinal
      {9, u"közepes", u"!"},
      {10, u"17", u"17"},
      {11, u"-2147483648", u"-2147483648"},
      {11, u"2147483648", u"!"},
      {12, u"Űrhajó", u"Űrhajó"},
      {13, u"-9223372036854775807", u"-9223372036854775807"},
      {13, u"9223372036854775808", u"!"},
      {14, u"{01234567-89AB-CDEF-0123-456789ABCDEF}", u"{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {14, u"nem guid", u"!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.FieldNo << " <- " << Text(c.In));
    Bytes rec = NewRecord();
    const Bytes before = rec;
    // Cleared per case, so that the error code checked below comes from this call and not from an
    // earlier refused row.
    Services.ClearLastError();
    const int16_t result = Table.SetAsStringW(rec, c.FieldNo, false, c.In.c_str());
    if (c.Out == u"!") {
      // The setter returns the negated error number, while the services keep the code itself. The
      // comparison with the earlier copy shows that a refused text leaves no partial value behind.
      EXPECT_EQ(result, -55);
      EXPECT_EQ(Services.LastErrorCode(), kTdbeNumberExpected);
      EXPECT_EQ(rec, before);
      continue;
    }
    EXPECT_EQ(result, 0);
    std::string ansi;
    Table.GetAsStringA(rec, c.FieldNo, ansi);
    // The text comes back in the system's ANSI code page, so it is widened again before it is
    // compared with the UTF-16 expectation.
    EXPECT_EQ(Text(tvl::locale::FromSystemAnsi(ansi)), Text(c.Out));
  }
}

TEST_P(ColumnText, NullAndEmptyTexts) {
  Bytes rec = NewRecord();
  // Starts as "x" so that an empty result proves the call cleared the string rather than left it
  // alone.
  std::string s = "x";
  // A null number: empty and false; an empty string that is not null: true.
  ASSERT_EQ(Table.SetAsStringA(rec, 11, false, nullptr), 0);
  EXPECT_FALSE(Table.GetAsStringA(rec, 11, s));
  EXPECT_EQ(s, "");
  ASSERT_EQ(Table.SetAsStringA(rec, 2, false, ""), 0);
  EXPECT_TRUE(Table.GetAsStringA(rec, 2, s));
  EXPECT_EQ(s, "");
  // The third argument marks the value as null and wins over the text passed with it. The column
  // held a non-null empty string until now, so the false result below comes from this call.
  ASSERT_EQ(Table.SetAsStringA(rec, 2, true, "ignored"), 0);
  EXPECT_FALSE(Table.GetAsStringA(rec, 2, s));
  std::u16string w = u"x";
  EXPECT_EQ(Table.GetAsStringW(rec, 11, w), 0);
  EXPECT_EQ(w, u"");
  // An enumeration given no text stores 0, not null.
  ASSERT_EQ(Table.SetAsStringA(rec, 9, false, nullptr), 0);
  // 9 is neither 0 nor an ordinal of the two names, so reading 0 shows that the value really came
  // from the record.
  uint8_t ordinal = 9;
  Table.GetUInt8(rec, 9, ordinal);
  EXPECT_EQ(ordinal, 0);
}

TEST_P(ColumnText, BlockColumnsShowWhetherTheyHoldSomething) {
  Bytes rec = NewRecord();
  std::string s;
  EXPECT_FALSE(Table.GetAsStringA(rec, 8, s));
  EXPECT_FALSE(Table.GetAsStringA(rec, 15, s));
  // The block number is written straight into the slot, which takes the place of storing a real
  // block. Index 7 is column 8, index 14 is column 15; any number other than 0 would count as
  // filled.
  TdwMemory::WriteInt32(rec.data(), Table.ColumnDefs()[7]->Position(), 3);
  TdwMemory::WriteInt32(rec.data(), Table.ColumnDefs()[14]->Position(), 9);
  EXPECT_TRUE(Table.GetAsStringA(rec, 8, s));
  EXPECT_EQ(s, "Memo");
  EXPECT_TRUE(Table.GetAsStringA(rec, 15, s));
  EXPECT_EQ(s, "Blob");
  // Text into a block column stores nothing.
  const Bytes before = rec;
  // The call reports success although nothing is stored, so a caller cannot tell from the result
  // that the text was dropped.
  EXPECT_EQ(Table.SetAsStringA(rec, 8, false, "text"), 0);
  EXPECT_EQ(rec, before);
}

Bytes Ansi(std::string_view S, bool Terminated = true) {
  Bytes b(S.begin(), S.end());
  if (Terminated) b.push_back(0);
  return b;
}
// Length byte first, then the characters without a terminator: "42" becomes 2, '4', '2'. The
// length has to fit in one byte, so at most 255 characters.
Bytes Prefixed(std::string_view S) {
  Bytes b(S.size() + 1);
  b[0] = static_cast<uint8_t>(S.size());
  std::copy(S.begin(), S.end(), b.begin() + 1);
  return b;
}
// UTF-16 with the low byte first and a two-byte zero at the end: ő (U+0151) becomes 51 01 00 00.
Bytes Wide(std::u16string_view S) {
  Bytes b;
  for (char16_t c : S) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}
Bytes Dbl(double X) {
  Bytes b(8);
  TdwMemory::WriteDouble(b.data(), 0, X);
  return b;
}

// The value is set from text (null: nullptr), then read in a generic form
// into a buffer of Length bytes; a refusal leaves buffer and indicator alone.
TEST_P(ColumnText, GenericFormsPerColumnType) {
  const char16_t* const null = nullptr;
  // The expected bytes show what each code delivers: 0 the stored form, 1 a 32-bit integer, 2 a
  // double, 3 terminated ANSI text, 4 text behind a length byte, 5 terminated UTF-16, 6 a 64-bit
  // integer. Not every column offers every form: the 16-bit column gives a double, the 32-bit and
  // 64-bit ones refuse it. Code 1 cuts a 64-bit value to its low half, so 4294967297, which is
  // 2^32 + 1, reads as 1. A null value still succeeds with indicator 0 and fills the buffer, with
  // zeros or, for the blob, with its label.
  const struct {
    int16_t FieldNo;
    const char16_t* In;
    int16_t Code;
    size_t Length;
    int32_t Indicator;  // -1: refused with -14
    Bytes Out;
  } cases[] = {
      {3, u"42", 0, 8, 1, {42, 0}},
      {3, u"-2", 1, 8, 1, {0xFE, 0xFF, 0xFF, 0xFF}},
      {3, u"-7", 2, 8, 1, Dbl(-7)},
      {3, u"42", 3, 8, 1, Ansi("42")},
      {3, u"12345", 3, 4, 1, Ansi("123")},  // at most Length - 1 characters
      {3, u"42", 4, 8, 1, Prefixed("42")},
      {3, u"42", 5, 8, -1, {}},
      {3, u"42", 7, 8, -1, {}},
      {3, u"42", 1, 2, -1, {}},  // the buffer is too short
      {3, null, 1, 8, 0, {0, 0, 0, 0}},
      {11, u"5", 2, 8, -1, {}},
      {10, u"17", 3, 8, 1, Ansi("17")},
      {15, null, 4, 8, 0, Prefixed("(Blob)")},
      {6, u"True", 3, 8, 1, Ansi("True")},
      {6, u"Ja", 2, 8, 1, Dbl(1)},
      {9, u"magas", 3, 8, 1, Ansi("magas")},
      {9, u"magas", 1, 8, 1, {2, 0, 0, 0}},
      {9, u"magas", 2, 8, -1, {}},
      {2, u"Árvíz", 4, 4, 1, {3, 0xC1, 'r', 'v'}},  // Windows-1250
      {2, u"Árvíz", 1, 8, -1, {}},
      {12, u"Űr", 5, 8, 1, Wide(u"Űr")},
      {12, u"Űrhajó", 5, 6, 1, Wide(u"Ű")},  // Length / 2 - 2 characters
      {12, u"Űr", 3, 8, 1, Ansi("\xDBr")},
      {1, u"ő", 5, 4, 1, Wide(u"ő")},
      {1, u"ő", 3, 1, -1, {}},
      {1, u"ő", 4, 4, 1, {1, 0xF5}},
      {13, u"-5", 6, 8, 1, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {13, u"4294967297", 1, 8, 1, {1, 0, 0, 0}},  // the low part
      {13, u"-5", 2, 8, -1, {}},
      {7, u"2024-02-29", 3, 16, 1, Ansi("29.02.2024")},
      {7, null, 2, 8, 0, Dbl(0)},
      {4, u"2.25", 0, 8, 1, Dbl(2.25)},
      {4, u"2.25", 1, 8, -1, {}},
      {14, null, 4, 8, 0, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.FieldNo << " code " << c.Code << " <- "
                                    << (c.In != nullptr ? Text(c.In) : "null"));
    Bytes rec = NewRecord();
    // A null pointer in the row also sets the null flag, so one call serves both kinds of row.
    ASSERT_EQ(Table.SetAsStringW(rec, c.FieldNo, c.In == nullptr, c.In), 0);
    // The filler 0xEE makes untouched bytes visible: a refusal must leave all of them, and zeros
    // expected for a null value must really have been written.
    Bytes buffer(c.Length, 0xEE);
    // Successful reads set 0 or 1, so a remaining -1 proves that a refusal did not touch the
    // indicator.
    int32_t indicator = -1;
    const int16_t result = Table.GetRecordField(rec, c.FieldNo, c.Code, buffer, indicator);
    if (c.Indicator < 0) {
      EXPECT_EQ(result, -14);
      EXPECT_EQ(indicator, -1);
      EXPECT_EQ(buffer, Bytes(c.Length, 0xEE));
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(indicator, c.Indicator);
    // Only as many bytes as the row expects are compared; what lies behind them in the buffer is
    // left open. A row's Out must therefore not be longer than its Length.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(c.Out.size())), c.Out);
  }
}

TEST_P(ColumnText, GenericFormsOfBlockColumns) {
  Bytes rec = NewRecord();
  TdwMemory::WriteInt32(rec.data(), Table.ColumnDefs()[7]->Position(), 3);
  TdwMemory::WriteInt32(rec.data(), Table.ColumnDefs()[14]->Position(), 9);
  Bytes buffer(16, 0);
  int32_t indicator = -1;
  ASSERT_EQ(Table.GetRecordField(rec, 15, 3, buffer, indicator), 0);
  // Seven bytes: the six characters of the label and the terminating zero.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 7), Ansi("(BLOB)"));
  ASSERT_EQ(Table.GetRecordField(rec, 8, 4, buffer, indicator), 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), Prefixed("Memo"));
  ASSERT_EQ(Table.GetRecordField(rec, 8, 1, buffer, indicator), 0);
  // As an integer, a block column gives the block number itself, here the 3 written above.
  EXPECT_EQ(TdwMemory::ReadInt32(buffer.data(), 0), 3);
  EXPECT_EQ(indicator, 1);
  EXPECT_EQ(Table.GetRecordField(rec, 8, 2, buffer, indicator), -14);
  EXPECT_EQ(Table.GetRecordField(rec, 16, 0, buffer, indicator), -14);  // no such column
}

// A level-1 table holds its text in code page 850: the stored forms give
// the bytes as they are, the text forms the system's code page
// (Windows-1250), the wide form UTF-16.
TEST(ColumnTextLevel1, TextFormsTranslateCodePage850) {
  TTdbServices services{1};
  StubRelation table{services, u"Old.dat"};
  table.FLevel = 1;
  table.Schema.Add(LevelColumn(u"Ch", kTdbColChar, 1));
  table.Schema.Add(TextColumn(u"Str", kTdbColString, 30, 1));
  ASSERT_EQ(table.Open(false), 0);
  const TTdbColumnDef& ch = *table.ColumnDefs()[0];
  const TTdbColumnDef& str = *table.ColumnDefs()[1];
  Bytes rec(static_cast<size_t>(table.RecordSize()), 0);
  // Stored as a raw byte at the column's position, not through a text setter, so the test itself
  // fixes which code page 850 byte is in the record.
  rec[static_cast<size_t>(ch.Position())] = 0x94;  // ö in code page 850
  // Árvíz in code page 850.
  TdbSetFieldAnsiString(rec, str.Position(), str.Size(), str.HasNullByte(), 1,
                        std::string_view("\xB5rv\xA1z"), false);
  // Code 1 widens the stored byte without translating it, so 0x94 stays 0x94, while code 4 turns
  // it into 0xF6, the ö of Windows-1250. In the string, 0xB5 becomes 0xC1 and 0xA1 becomes 0xED;
  // the length stays 5 because both pages use one byte per character. For this column code 3
  // expects a length byte in front, the same bytes as code 4.
  const struct {
    int16_t FieldNo, Code;
    Bytes Out;
  } cases[] = {
      {1, 0, {0x94}},
      {1, 1, {0x94, 0, 0, 0}},
      {1, 4, {1, 0xF6}},
      {1, 5, Wide(u"ö")},
      {2, 0, {5, 0xB5, 'r', 'v', 0xA1, 'z'}},
      {2, 3, {5, 0xC1, 'r', 'v', 0xED, 'z'}},
      {2, 4, {5, 0xC1, 'r', 'v', 0xED, 'z'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.FieldNo << " code " << c.Code);
    Bytes buffer(16, 0xEE);
    int32_t indicator = -1;
    ASSERT_EQ(table.GetRecordField(rec, c.FieldNo, c.Code, buffer, indicator), 0);
    EXPECT_EQ(indicator, 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(c.Out.size())), c.Out);
  }
}

// The wide text of every column type. The slot of a long column holds a
// block number, here one that read as a text length would reach 2 GB past
// the record.
TEST(ColumnTextAllTypes, WideTextOfEveryColumnType) {
  TTdbServices services{1};
  StubRelation table{services, u"Every.tdbt"};
  table.FLevel = 6;
  const struct {
    int16_t Type;
    const char16_t* In;  // nullptr: a block number in the slot
    std::u16string Out;
  } cases[] = {
      {kTdbColChar, u"ő", u"ő"},
      {kTdbColString, u"Árvíz", u"Árvíz"},
      {kTdbColInt16, u"-12", u"-12"},
      {kTdbColFloat, u"2.25", u"2.25"},
      {kTdbColByte, u"200", u"200"},
      {kTdbColBoolean, u"True", u"True"},
      {kTdbColDate, u"2024-02-29", u"29.02.2024"},
      {kTdbColMemo, nullptr, u"Memo"},
      {kTdbColRecordId, u"5", u"5"},
      {kTdbColLink, u"17", u"17"},
      {kTdbColBlob, nullptr, u"Blob"},
      {kTdbColRelation, nullptr, u""},
      {kTdbColTime, u"12:34:56.789", u"12:34:56.789"},
      {kTdbColLongInt, u"-70000", u"-70000"},
      {kTdbColDateTime, u"2024-02-29 12:34:56.789", u"29.02.2024_12:34:56.789"},
      {kTdbColWideString, u"Űrhajó", u"Űrhajó"},
      {kTdbColWideMemo, nullptr, u"Memo"},
      {kTdbColInt64, u"9000000000", u"9000000000"},
      {kTdbColGuid, u"{01234567-89AB-CDEF-0123-456789ABCDEF}",
       u"{01234567-89AB-CDEF-0123-456789ABCDEF}"},
  };
  for (const auto& c : cases) {
    // The type number makes the column name unique, as long as no type appears twice in the cases.
    const std::u16string name = u"C" + tvl::locale::FromSystemAnsi(std::to_string(c.Type));
    // Only the two string types take a length of their own, 30 here.
    if (c.Type == kTdbColString || c.Type == kTdbColWideString)
      table.Schema.Add(TextColumn(name, c.Type, 30, 6, true));
    else
      table.Schema.Add(LevelColumn(name, c.Type, 6, true));
  }
  ASSERT_EQ(table.Open(false), 0);
  Bytes rec(static_cast<size_t>(table.RecordSize()), 0);
  // Copied while the record is still all zero, before the loop below fills it.
  Bytes empty = rec;
  // All columns are filled before the first is read, so a setter that wrote into a neighbour's
  // slot would show up in the second loop.
  for (int16_t i = 0; i < static_cast<int16_t>(std::size(cases)); ++i) {
    const int16_t fieldNo = static_cast<int16_t>(i + 1);
    if (cases[i].In != nullptr) {
      ASSERT_EQ(table.SetAsStringW(rec, fieldNo, false, cases[i].In), 0) << cases[i].Type;
    } else {
      // 0x7FFFFFF0 is 16 below 2^31: a valid positive block number, but far outside the record if
      // it were taken for a length.
      TdwMemory::WriteInt32(rec.data(), table.ColumnDefs()[i]->Position(), 0x7FFFFFF0);
    }
  }
  for (int16_t i = 0; i < static_cast<int16_t>(std::size(cases)); ++i) {
    SCOPED_TRACE(testing::Message() << "column type " << cases[i].Type);
    const int16_t fieldNo = static_cast<int16_t>(i + 1);
    std::u16string wide = u"x";
    // The result is 1 when there is text to show and 0 otherwise. The relation column gives 0 and
    // an empty text even though its slot holds a block number.
    EXPECT_EQ(table.GetAsStringW(rec, fieldNo, wide), cases[i].Out.empty() ? 0 : 1);
    EXPECT_EQ(Text(wide), Text(cases[i].Out));
    // The ANSI text says the same.
    std::string ansi;
    table.GetAsStringA(rec, fieldNo, ansi);
    EXPECT_EQ(Text(tvl::locale::FromSystemAnsi(ansi)), Text(cases[i].Out));
    // An empty record: a null value or an empty block shows nothing.
    wide = u"x";
    table.GetAsStringW(empty, fieldNo, wide);
    if (cases[i].In == nullptr) {
      EXPECT_EQ(wide, u"");
    }
  }
}

// Runs each parameterised test once at level 5 and once at level 6, with Level5 or Level6 in the
// test name; the two plain tests set their level themselves.
INSTANTIATE_TEST_SUITE_P(Levels, ColumnText, ::testing::Values(5, 6),
                         [](const auto& Info) { return "Level" + std::to_string(Info.param); });

}  // namespace
