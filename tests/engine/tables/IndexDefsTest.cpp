/*
 * Checks how a table turns index text, either a field list or a calculation in parentheses, into a
 * TTdbSortDef, and how such a definition is validated and written back as text. The fixture opens
 * one stub table at a chosen table level; the tests then parse a text, inspect the resulting
 * levels and sometimes alter the definition before checking it. A failure shows up twice, as a
 * negative result or false and as a positive code kept in the shared Services. Open has to come
 * first, because limits and key sizes depend on the table level.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb_test;

// Columns: 1 Id LongInt, 2 When Date, 3 Name String(20), 4 Notes Memo,
// 5 Title String(300), at the table level of the test.
class IndexDefs : public ::testing::Test {
 protected:
  // Can be called repeatedly within a test: the schema is rebuilt for the new level, and closing
  // the table before opening it makes the next open start from that schema.
  void Open(int16_t Level) {
    Table.FLevel = Level;
    Table.Schema.Clear();
    Table.Schema.Add(LevelColumn(u"Id", kTdbColLongInt, Level));
    Table.Schema.Add(LevelColumn(u"When", kTdbColDate, Level));
    Table.Schema.Add(TextColumn(u"Name", kTdbColString, 20, Level));
    Table.Schema.Add(LevelColumn(u"Notes", kTdbColMemo, Level));
    Table.Schema.Add(TextColumn(u"Title", kTdbColString, 300, Level));
    Table.Close();
    ASSERT_EQ(Table.Open(false), 0);
  }
  // Gives a compact form to compare against, so a definition on column 2 ascending and column 3
  // descending reads "2,-3".
  std::string Levels(const TTdbSortDef& Def) {
    std::string out;
    for (int32_t i = 0; i < Def.LevelCount(); ++i) {
      if (!out.empty()) out += ",";
      if (Def.Items(i).Descending) out += "-";
      out += std::to_string(Def.Items(i).ColumnNo);
    }
    return out;
  }

  // Must stay declared before Table, which is constructed with a reference to it; members are
  // built in declaration order and destroyed in reverse.
  TTdbServices Services{1};
  StubRelation Table{Services, u"Stock.tdbt"};
};

// Fields may be given by name or by number. The table has columns 1 to 5, so "0" and "6" are
// refused just like an unknown name, as are an empty text and a calculation without its closing
// parenthesis.
TEST_F(IndexDefs, FieldListsBecomeLevels) {
  const struct {
    std::u16string Text;
    bool CaseSensitive;
    int16_t Result;
    std::string Levels;  // column numbers, "-" descending
  } cases[] = {
      {u"2, -Name", false, 0, "2,-3"}, {u"$Id,{Name}", false, 0, "1,3"},
      {u"Name:5", false, 0, "3"},  // the length suffix is ignored
      {u"name", false, 0, "3"},        {u"name", true, -98, ""},
      {u"5,1", false, 0, "5,1"},       {u"0", false, -98, ""},
      {u"Nope", false, -98, ""},       {u"6", false, -98, ""},
      {u"", false, -98, ""},           {u"(text:abc", false, -98, ""},
  };
  Open(6);
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.Text));
    // The setting stays in Services from one case to the next, so each case sets it again.
    Services.SetCaseSensitive(c.CaseSensitive);
    std::unique_ptr<TTdbSortDef> def;
    EXPECT_EQ(Table.CalcIndexDefinition(c.Text, true, def), c.Result);
    if (c.Result < 0) {
      EXPECT_EQ(def, nullptr);
      EXPECT_EQ(Services.LastErrorCode(), -c.Result);
      continue;
    }
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(Levels(*def), c.Levels);
    EXPECT_TRUE(def->IsUnique());
    EXPECT_FALSE(def->IsCalculated());
    EXPECT_EQ(def->Size(), TdbSortKeySize(*def, 6));
  }
}

// This overload fills a definition owned by the caller, so the levels remain visible after an
// error. The unknown field keeps its place as column 0, and parsing goes on to "-2", which still
// becomes a descending third level.
TEST_F(IndexDefs, FailingFieldStillCountsItsLevel) {
  Open(6);
  TTdbSortDef def(u"K", u"Id, Nope, -2", false, false);
  EXPECT_EQ(Table.CalcIndexDefinition(def), -98);
  ASSERT_EQ(def.LevelCount(), 3);
  EXPECT_EQ(def.Items(0).ColumnNo, 1);
  EXPECT_EQ(def.Items(1).ColumnNo, 0);
  EXPECT_EQ(def.Items(2).ColumnNo, 2);
  EXPECT_TRUE(def.Items(2).Descending);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeInvalidIndexSpec);
}

// The same "Id,Name" key is of fixed size at level 5 and variable at level 6; without a string
// level it stays fixed at both.
TEST_F(IndexDefs, StringLevelsAtLevelSixMakeTheKeyVariableSize) {
  for (int16_t level : {5, 6}) {
    SCOPED_TRACE(level);
    Open(level);
    std::unique_ptr<TTdbSortDef> def;
    ASSERT_EQ(Table.CalcIndexDefinition(u"Id,Name", false, def), 0);
    EXPECT_EQ(def->IsVarSize(), level == 6);
    ASSERT_EQ(Table.CalcIndexDefinition(u"Id,When", false, def), 0);
    EXPECT_FALSE(def->IsVarSize());
  }
}

TEST_F(IndexDefs, LevelCountIsLimitedByTableLevel) {
  const struct {
    int16_t Level;
    int32_t Fields;
    int16_t Result;
    int32_t LevelsKept;
  } cases[] = {{3, 10, 0, 10}, {3, 11, -61, 10}, {4, 256, 0, 256}, {4, 257, -61, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << ", " << c.Fields << " fields");
    Open(c.Level);
    // Repeats column 1 as often as needed, since the same column may fill several levels. At table
    // level 3, ten fields pass, while the eleventh gives -61 and is not added.
    std::u16string text = u"1";
    for (int32_t i = 1; i < c.Fields; ++i)
      text += u",1";
    TTdbSortDef def(u"K", text, false, false);
    EXPECT_EQ(Table.CalcIndexDefinition(def), c.Result);
    EXPECT_EQ(def.LevelCount(), c.LevelsKept);
  }
}

TEST_F(IndexDefs, LimitsFollowTheTableLevel) {
  for (int16_t level = 1; level <= 6; ++level) {
    SCOPED_TRACE(level);
    Open(level);
    const bool high = level >= 4;
    EXPECT_EQ(Table.GetMaxIndLevelCount(), high ? 256 : 10);
    EXPECT_EQ(Table.GetMaxIndSize(), high ? 32767 : 512);
    EXPECT_EQ(Table.GetMaxIndexExpressionLength(), high ? 255 : 40);
  }
  // Only the four listed types are refused; the check does not validate the number itself, so -1
  // counts as indexable too.
  for (int16_t type = -1; type <= 22; ++type) {
    const bool refused = type == kTdbColMemo || type == kTdbColBlob || type == kTdbColRelation ||
                         type == kTdbColWideMemo;
    EXPECT_EQ(TTdbRelation::CanIndexColumnType(type), !refused) << type;
  }
}

// Level 6 adds a null byte in front of the value: a Float takes 1 + 8 = 9 bytes there and 8 at
// level 3, and a string of 255 takes 1 + 1 + 255 = 257, its length byte included.
TEST_F(IndexDefs, CalculatedResultTypesAreForcedOrRefused) {
  const struct {
    std::u16string Text;
    int16_t Level;
    int16_t Result;
    int16_t Type;
    int16_t Size;
    bool VarSize;
  } cases[] = {
      // A String of 300 is cut to 255 characters: nullable at level 6.
      {u"(text:abc)", 6, 0, kTdbColString, 257, true},
      {u"(text:abc)", 5, 0, kTdbColString, 256, true},
      {u"(wide:abc)", 6, 0, kTdbColWideString, 257, true},
      {u"(wide:abc)", 4, 0, kTdbColWideString, 256, true},
      {u"(num:1)", 6, 0, kTdbColFloat, 9, false},
      {u"(num:1)", 3, 0, kTdbColFloat, 8, false},
      {u"(int:1)", 6, 0, kTdbColLongInt, 5, false},
      {u"(int:1)", 5, 0, kTdbColInt64, 8, false},
      {u"(date)", 6, -98, 0, 0, false},
      {u"(fail)", 6, -25, 0, 0, false},
  };
  InstallValueCalculations(Services);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << Text(c.Text) << " at level " << c.Level);
    Open(c.Level);
    // The counters are static and outlive a case. Resetting them lets the comparison below prove
    // that each preparation is undone, also when the calculation fails or its type is refused.
    ValueCalculation::Prepared = ValueCalculation::Unprepared = 0;
    std::unique_ptr<TTdbSortDef> def;
    EXPECT_EQ(Table.CalcIndexDefinition(c.Text, false, def), c.Result);
    EXPECT_EQ(ValueCalculation::Prepared, ValueCalculation::Unprepared);
    if (c.Result < 0) {
      EXPECT_EQ(def, nullptr);
      EXPECT_EQ(Services.LastErrorCode(), -c.Result);
      continue;
    }
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->IsCalculated());
    ASSERT_EQ(def->LevelCount(), 1);
    EXPECT_EQ(def->Items(0).Type, c.Type);
    EXPECT_EQ(def->Items(0).Size, c.Size);
    // A calculated level belongs to no column, so 0 is valid here, although CheckIndexDefinition
    // refuses it in a field-list index.
    EXPECT_EQ(def->Items(0).ColumnNo, 0);
    EXPECT_EQ(def->IsVarSize(), c.VarSize);
    EXPECT_EQ(def->Calculation()->ResultType()->ColumnType(), c.Type);
    // The source is kept without its outer parentheses: "(num:1)" becomes "num:1".
    EXPECT_EQ(def->Source(), c.Text.substr(1, c.Text.size() - 2));
    EXPECT_TRUE(Table.CheckIndexDefinition(*def));
  }
}

// Services is new for each test and no calculations are installed here, so even a well-formed
// expression cannot be built.
TEST_F(IndexDefs, CalculatedIndexWithoutFactoryIsAnError) {
  Open(6);
  std::unique_ptr<TTdbSortDef> def;
  EXPECT_EQ(Table.CalcIndexDefinition(u"(text:abc)", false, def), -187);
  EXPECT_EQ(def, nullptr);
}

TEST_F(IndexDefs, CheckRefusesDefinitionsThatDoNotFitTheColumns) {
  struct Case {
    const char* Name;
    int16_t Level;
    std::function<void(TTdbSortDef&)> Change;
    int16_t Error;  // 0: accepted
  };
  const Case cases[] = {
      {"as parsed", 6, [](TTdbSortDef&) {}, 0},
      {"column 0", 6, [](TTdbSortDef& D) { D.Items(0).ColumnNo = 0; }, 98},
      {"column beyond the table", 6, [](TTdbSortDef& D) { D.Items(0).ColumnNo = 6; }, 98},
      {"type differs", 6, [](TTdbSortDef& D) { D.Items(0).Type = kTdbColInt16; }, 98},
      {"memo level", 6,
       [](TTdbSortDef& D) {
         // Number and type both match the Notes column, so the refusal is not due to a mismatch: a
         // memo cannot be an index level.
         D.Items(0) = {uint8_t(kTdbColMemo), 4, 4, false};
       },
       98},
      {"string prefix", 6, [](TTdbSortDef& D) { D.Items(1).Size = 5; }, 0},
      {"string longer than its column", 6, [](TTdbSortDef& D) { D.Items(1).Size = 40; }, 98},
      {"integer shorter than its column", 6, [](TTdbSortDef& D) { D.Items(0).Size = 2; }, 98},
      {"variable size below level 6", 5, [](TTdbSortDef& D) { D.SetIsVarSize(true); }, 117},
      {"key beyond 512 bytes at level 3", 3,
       [](TTdbSortDef& D) {
         // A second Title level of 301 bytes on top of the parsed one takes the key past the 512
         // bytes allowed below level 4.
         D.AddLevel({uint8_t(kTdbColString), 5, 301, false});
       },
       11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Open(c.Level);
    // An accepted case expects code 0, which would fail if the error of the case before were still
    // stored.
    Services.ClearLastError();
    std::unique_ptr<TTdbSortDef> def;
    ASSERT_EQ(Table.CalcIndexDefinition(u"Id,Name,Title", false, def), 0);
    c.Change(*def);
    EXPECT_EQ(Table.CheckIndexDefinition(*def), c.Error == 0);
    EXPECT_EQ(Services.LastErrorCode(), c.Error);
  }
}

// The second flag selects column numbers instead of names; in both forms the minus sign stays in
// front of the field.
TEST_F(IndexDefs, SpecificationTextUsesTheColumnNames) {
  Open(6);
  std::unique_ptr<TTdbSortDef> def;
  ASSERT_EQ(Table.CalcIndexDefinition(u"2,-3", false, def), 0);
  EXPECT_EQ(Table.CalcIndexSpecification(*def, true, false, 0, false), u"When, -Name");
  EXPECT_EQ(Table.CalcIndexSpecification(*def, true, true, 0, false), u"2, -3");
}

}  // namespace
