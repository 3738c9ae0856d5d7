#include <gtest/gtest.h>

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
    ASSERT_EQ(Table.Open(false), 0);
  }
  Bytes NewRecord() { return Bytes(static_cast<size_t>(Table.RecordSize()), 0); }

  TTdbServices Services{1};
  StubRelation Table{Services, u"Stock.tdbt"};
};

// Text in, stored, text out; "!" expects error 55 with the slot unchanged.
TEST_P(ColumnText, TextRoundTripsPerColumnType) {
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
    Services.ClearLastError();
    const int16_t result = Table.SetAsStringW(rec, c.FieldNo, false, c.In.c_str());
    if (c.Out == u"!") {
      EXPECT_EQ(result, -55);
      EXPECT_EQ(Services.LastErrorCode(), 55);
      EXPECT_EQ(rec, before);
      continue;
    }
    EXPECT_EQ(result, 0);
    std::string ansi;
    Table.GetAsStringA(rec, c.FieldNo, ansi);
    EXPECT_EQ(Text(tvl::locale::FromSystemAnsi(ansi)), Text(c.Out));
  }
}

TEST_P(ColumnText, NullAndEmptyTexts) {
  Bytes rec = NewRecord();
  std::string s = "x";
  // A null number: empty and false; an empty string that is not null: true.
  ASSERT_EQ(Table.SetAsStringA(rec, 11, false, nullptr), 0);
  EXPECT_FALSE(Table.GetAsStringA(rec, 11, s));
  EXPECT_EQ(s, "");
  ASSERT_EQ(Table.SetAsStringA(rec, 2, false, ""), 0);
  EXPECT_TRUE(Table.GetAsStringA(rec, 2, s));
  EXPECT_EQ(s, "");
  ASSERT_EQ(Table.SetAsStringA(rec, 2, true, "ignored"), 0);
  EXPECT_FALSE(Table.GetAsStringA(rec, 2, s));
  std::u16string w = u"x";
  EXPECT_EQ(Table.GetAsStringW(rec, 11, w), 0);
  EXPECT_EQ(w, u"");
  // An enumeration given no text stores 0, not null.
  ASSERT_EQ(Table.SetAsStringA(rec, 9, false, nullptr), 0);
  uint8_t ordinal = 9;
  Table.GetUInt8(rec, 9, ordinal);
  EXPECT_EQ(ordinal, 0);
}

TEST_P(ColumnText, BlockColumnsShowWhetherTheyHoldSomething) {
  Bytes rec = NewRecord();
  std::string s;
  EXPECT_FALSE(Table.GetAsStringA(rec, 8, s));
  EXPECT_FALSE(Table.GetAsStringA(rec, 15, s));
  TdwMemory::WriteInt32(rec.data(), Table.ColumnDefs()[7]->Position(), 3);
  TdwMemory::WriteInt32(rec.data(), Table.ColumnDefs()[14]->Position(), 9);
  EXPECT_TRUE(Table.GetAsStringA(rec, 8, s));
  EXPECT_EQ(s, "Memo");
  EXPECT_TRUE(Table.GetAsStringA(rec, 15, s));
  EXPECT_EQ(s, "Blob");
  // Text into a block column stores nothing.
  const Bytes before = rec;
  EXPECT_EQ(Table.SetAsStringA(rec, 8, false, "text"), 0);
  EXPECT_EQ(rec, before);
}

INSTANTIATE_TEST_SUITE_P(Levels, ColumnText, ::testing::Values(5, 6),
                         [](const auto& Info) { return "Level" + std::to_string(Info.param); });

}  // namespace
