/*
 * Checks how a table component narrows, searches and marks its rows: by condition text, by a row
 * handler, by full-text words and by a hand-built selection. Before a test body runs, the fixture
 * creates one table, fills it through a separate component and closes that again, so the body
 * starts with five known rows. Rows are told apart by the first letter of their type, so an
 * expected result reads as a string such as ACE. Filter settings stay on the component from one
 * step of a test to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/access/TdbBatchMove.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/access/TableFixture.h"

namespace tdb::components::test {
namespace {

// A machine table like the register's: a type, a scrap flag, a date, a
// time, a value and a description whose words a full-text index can hold.
inline int16_t CreateMachineTable(TTdbCatalog& Catalog, const std::u16string& Path) {
  df::TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Tipus", kTdbColString, 20, u"", false, 6);
  df::Add(schema, u"Selejt", df::Type(kTdbColBoolean, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Datum", df::Type(kTdbColDate, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Ido", df::Type(kTdbColTime, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Ertek", df::Type(kTdbColFloat, true, 6), kTdbColOptNullable);
  df::AddString(schema, u"Leiras", kTdbColString, 40, u"", true, 6);
  schema.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Id", true));
  TTdbNamedDefs indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByTipus", u"Tipus", false, false));
  const TTdbNamedDefs none;
  return Catalog.CreateTable(Path, u"", temNone, u"", 6, 100, schema.Columns, schema.Keys, none,
                             none, indexes);
}

// One row to fill in; Datum counts days, with the time of day as the fraction.
struct TMachine {
  const char16_t* Tipus;
  bool Selejt;
  double Datum;
  const char16_t* Leiras;
};

class DataSetFilters : public TableFixture {
 protected:
  // Dates: 45000 is 2023-03-15.
  void SetUp() override {
    TableFixture::SetUp();
    TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
    // Has to be open before the table is made: the catalog is reached through the session behind
    // the handle.
    database.Open();
    ASSERT_EQ(CreateMachineTable(GetLocalSessionOf(database.Handle())->Catalog(), Path("gep.tdbt")),
              0);
    TTdbTable& fill = NewTable(u"Fill", u"gep");
    fill.Open();
    // A, C and E are scrap; pump occurs in A and D, fan in B and C, red in A and C. The expected
    // strings of the tests rest on these overlaps.
    for (const TMachine& row : std::vector<TMachine>{{u"A1", true, 45000, u"red pump"},
                                                     {u"B2", false, 45001, u"blue fan"},
                                                     {u"C'3", true, 45002, u"red fan"},
                                                     {u"D4", false, 45003, u"pump"},
                                                     {u"E5", true, 45004, u"motor"}}) {
      fill.Append();
      fill.FieldByName(u"Tipus").SetAsString(row.Tipus);
      fill.FieldByName(u"Selejt").SetAsBoolean(row.Selejt);
      fill.FieldByName(u"Datum").SetAsDateTime(row.Datum);
      fill.FieldByName(u"Leiras").SetAsString(row.Leiras);
      // Runs from 0.5 for A to 4.5 for E, so a limit of 2 falls between B and C. Ido stays unset
      // in each row, which the search for a null value relies on.
      fill.FieldByName(u"Ertek").SetAsFloat(row.Datum - 45000 + 0.5);
      fill.Post();
    }
    fill.Close();
  }

  TTdbTable& Machines() {
    TTdbTable& table = NewTable(u"Gep", u"gep");
    return table;
  }
  static std::u16string Shown(TTdbTable& Table) {
    // Keeps the order in which Walk yields the rows, so DB and BD are different answers.
    std::u16string text;
    for (const std::u16string& tipus : Walk(Table))
      text += tipus.substr(0, 1);
    return text;
  }
  static std::u16string Current(TTdbTable& Table) {
    return Table.FieldByName(u"Tipus").AsString().substr(0, 1);
  }
};

// The text is remembered while the switch is off, here even from before the table is opened. While
// it is on, a row must pass both text and handler: scrap leaves A, C and E, and the handler then
// refuses C'3.
TEST_F(DataSetFilters, FilteredOnAndOffWithAFlagFilter) {
  TTdbTable& table = Machines();
  table.SetFilterText(u"Selejt = 'True'");
  table.Open();
  const auto rejectC = [](db::TDataSet& DataSet, bool& Accept) {
    Accept = DataSet.FieldByName(u"Tipus").AsString() != u"C'3";
  };
  struct Step {
    const char* What;
    std::function<void()> Do;
    const char16_t* Shown;
    int32_t Count;
  };
  // Each step starts from the settings the steps above left, so they cannot be reordered or run
  // singly.
  const std::vector<Step> steps = {
      {"off: every row, though the engine holds the filter", [] {}, u"ABCDE", 5},
      {"on", [&] { table.SetFiltered(true); }, u"ACE", 3},
      {"a handler as well: counted by one scan", [&] { table.SetOnFilterRecord(rejectC); }, u"AE",
       2},
      {"the handler goes", [&] { table.SetOnFilterRecord(nullptr); }, u"ACE", 3},
      {"a new text while on", [&] { table.SetFilterText(u"Selejt = 'False'"); }, u"BD", 2},
      {"off again", [&] { table.SetFiltered(false); }, u"ABCDE", 5},
      {"a new text while off waits", [&] { table.SetFilterText(u"Selejt = 'True'"); }, u"ABCDE", 5},
      {"on with the waiting text", [&] { table.SetFiltered(true); }, u"ACE", 3},
      {"no text while on", [&] { table.SetFilterText(u""); }, u"ABCDE", 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    step.Do();
    EXPECT_EQ(table.RecordCount(), step.Count);
    EXPECT_EQ(Shown(table), step.Shown);
  }
}

// The condition first goes straight to the engine by handle and shows at once, although Filtered
// is off. Only 0.5 and 1.5 are below 2, so each option value must leave A and B, and the
// component's own filter must agree.
TEST_F(DataSetFilters, NumbersAndOptions) {
  TTdbTable& table = Machines();
  table.Open();
  for (int16_t mode : {1, 0x11, 0x21, 0x41, 0x61, 0x71}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(TdbTableSetSQLFilter(table.Handle(), u"Ertek < 2", mode, false), kTdbrOk);
    EXPECT_EQ(Shown(table), u"AB");
  }
  table.SetFilterText(u"Ertek < 2");
  table.SetFiltered(true);
  EXPECT_EQ(Shown(table), u"AB");
}

// The first table holds J and J, the second J and S. Were the second table's condition read
// against the first, it would find no scrap and S would not show.
TEST_F(DataSetFilters, AConditionReadsItsOwnTableBesideOneWithTheSameColumns) {
  // Two more machine tables; the first made and opened gets the lower
  // relation index and has no scrap rows at all.
  TTdbCatalog& catalog = GetLocalSessionOf(FDatabases[0]->Handle())->Catalog();
  for (const char* file : {"elso.tdbt", "masodik.tdbt"}) {
    ASSERT_EQ(CreateMachineTable(catalog, Path(file)), 0);
    TTdbTable& fill = NewTable(u"Fill", dwUtf8ToUtf16(std::string(file, std::strlen(file) - 5)));
    fill.Open();
    // Gives the flags false, false for elso and false, true for masodik.
    for (bool selejt : {false, std::strcmp(file, "masodik.tdbt") == 0}) {
      fill.Append();
      fill.FieldByName(u"Tipus").SetAsString(selejt ? u"S" : u"J");
      fill.FieldByName(u"Selejt").SetAsBoolean(selejt);
      fill.Post();
    }
    fill.Close();
  }
  TTdbTable& first = NewTable(u"Elso", u"elso");
  first.Open();
  TTdbTable& second = NewTable(u"Masodik", u"masodik");
  second.Open();
  second.SetFilterText(u"Selejt = 'True'");
  second.SetFiltered(true);
  EXPECT_EQ(Shown(second), u"S");
  EXPECT_EQ(second.RecordCount(), 1);
}

// Find uses the filter text as its search condition even while the filter is off: it steps over
// the scrap rows A, C and E, while the record count stays at 5 because nothing is hidden.
TEST_F(DataSetFilters, FindHonoursTheFilterWhileItIsOff) {
  TTdbTable& table = Machines();
  table.Open();
  table.SetFilterText(u"Selejt = 'True'");
  ASSERT_TRUE(table.FindFirst());
  EXPECT_EQ(Current(table), u"A");
  ASSERT_TRUE(table.FindNext());
  EXPECT_EQ(Current(table), u"C");
  ASSERT_TRUE(table.FindLast());
  EXPECT_EQ(Current(table), u"E");
  ASSERT_TRUE(table.FindPrior());
  EXPECT_EQ(Current(table), u"C");
  EXPECT_EQ(table.RecordCount(), 5);
  // Filtered on: the Find operations walk the rows shown.
  table.SetFiltered(true);
  ASSERT_TRUE(table.FindLast());
  EXPECT_EQ(Current(table), u"E");
  EXPECT_FALSE(table.FindNext());
}

// The first match from the top counts, whatever the current row: each search starts on E, yet a
// false Selejt finds B and not D, which would match too.
TEST_F(DataSetFilters, LocateBuildsItsConditionPerFieldType) {
  TTdbTable& table = Machines();
  table.Open();
  using O = db::TLocateOption;
  struct Case {
    const char* What;
    const char16_t* Fields;
    db::TVariant Values;
    db::TLocateOptions Options;
    const char16_t* Found;  // "" none
  };
  // Field names are split at the semicolon and may have spaces round them; the values come as an
  // array in the same order. A null matches an unset column.
  const std::vector<Case> cases = {
      {"text", u"Tipus", u"D4", {}, u"D"},
      {"a quote in the text", u"Tipus", u"C'3", {}, u"C"},
      {"no partial match without the option", u"Tipus", u"B", {}, u""},
      {"partial key", u"Tipus", u"B", {O::loPartialKey}, u"B"},
      {"case insensitive", u"Tipus", u"e5", {O::loCaseInsensitive}, u"E"},
      {"a date", u"Datum", db::TVariant::FromDate(45003), {}, u"D"},
      {"a flag", u"Selejt", false, {}, u"B"},
      {"two fields",
       u" Selejt ; Datum",
       db::TVariant::Array({true, db::TVariant::FromDate(45004)}),
       {},
       u"E"},
      {"a null value", u"Tipus;Ido", db::TVariant::Array({u"A1", db::TVariant::Null()}), {}, u"A"},
      {"nothing", u"Tipus", u"Z9", {}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Puts the table on E, so that a failed search can be seen to leave the current row where it
    // was.
    table.Last();
    const bool found = table.Locate(c.Fields, c.Values, c.Options);
    EXPECT_EQ(found, *c.Found != 0);
    EXPECT_EQ(Current(table), found ? c.Found : u"E");
  }
  EXPECT_THROW(table.Locate(u"Nincs", u"x", {}), db::EDatabaseError);
}

// Locate sees only rows that pass both text and handler: A and C both have a description starting
// with red, but A is refused, so C is found.
TEST_F(DataSetFilters, LocateWithAHandlerFindsOnlyAdmittedRowsAndKeepsTheFilter) {
  TTdbTable& table = Machines();
  table.SetFilterText(u"Selejt = 'True'");
  table.SetFiltered(true);
  table.SetOnFilterRecord([](db::TDataSet& DataSet, bool& Accept) {
    Accept = DataSet.FieldByName(u"Tipus").AsString() != u"A1";
  });
  table.Open();
  EXPECT_EQ(Shown(table), u"CE");
  // B is not scrap and A is refused by the handler: neither is found.
  EXPECT_FALSE(table.Locate(u"Tipus", u"B2", {}));
  EXPECT_FALSE(table.Locate(u"Tipus", u"A1", {}));
  ASSERT_TRUE(table.Locate(u"Leiras", u"red", {db::TLocateOption::loPartialKey}));
  EXPECT_EQ(Current(table), u"C");
  EXPECT_EQ(Shown(table), u"CE");
  EXPECT_EQ(table.RecordCount(), 2);
  // Applies the filter afresh: had the search replaced the stored text or handler, other rows
  // would show now.
  table.SetFiltered(false);
  table.SetFiltered(true);
  EXPECT_EQ(Shown(table), u"CE");
}

// Lookup fetches values from a matching row while E stays current; no match gives a null value,
// not an exception.
TEST_F(DataSetFilters, LookupAnswersWithoutMovingTheRowsShown) {
  TTdbTable& table = Machines();
  table.Open();
  table.Last();
  EXPECT_EQ(table.Lookup(u"Tipus", u"B2", u"Leiras").AsString(), u"blue fan");
  EXPECT_EQ(Current(table), u"E");
  // Several result fields give an array in the order of their names: item 0 is the description,
  // item 1 the flag.
  const db::TVariant both = table.Lookup(u"Tipus", u"D4", u"Leiras;Selejt");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.ArrayItem(0).AsString(), u"pump");
  EXPECT_FALSE(both.ArrayItem(1).AsBoolean());
  EXPECT_TRUE(table.Lookup(u"Tipus", u"Z9", u"Leiras").IsNull());
}

// Each operation works on the marks the one before left: A, C, E; then A, C; with 4, which is D,
// then A, C, D; cut down to descriptions containing pump, A and D.
TEST_F(DataSetFilters, SelectionBuildsAndShowsTheMarks) {
  TTdbTable& table = Machines();
  table.Open();
  table.AddToSelection(u"Selejt = 'True'");  // A C E
  table.RemoveFromSelection(u"Tipus = 'E5'");
  table.AddToSelection(4);
  table.IntersectSelection(u"Leiras LIKE '%pump%'");
  EXPECT_TRUE(table.IsSelected(1));
  EXPECT_FALSE(table.IsSelected(3));
  EXPECT_TRUE(table.IsSelected(4));
  table.RemoveFromSelection(1);
  EXPECT_FALSE(table.IsSelected(1));
  table.AddToSelection(2);
  // Activating turns Filtered on as well. Row 4 was marked before row 2 and D shows before B, so
  // the rows do not come by Id.
  table.ActivateSelection();
  EXPECT_TRUE(table.Filtered());
  EXPECT_EQ(Shown(table), u"DB");
  table.SetFiltered(false);
  table.ClearSelection();
  EXPECT_FALSE(table.IsSelected(4));
  EXPECT_THROW(table.AddToSelection(99), db::EDatabaseError);
  EXPECT_THROW(table.AddToSelection(u"Nincs = 1"), db::EDatabaseError);
}

// The column type decides the form: quotes in text are doubled and dates are day.month.year. For a
// time the precision sets how much is written: 1 gives 13, 2 gives 13:01, 5 goes down to
// milliseconds.
TEST_F(DataSetFilters, ConditionLiteralsPerType) {
  TTdbTable& table = Machines();
  table.Open();
  const auto literal = [&table](const char16_t* Field, const db::TVariant& Value,
                                int32_t Precision = 0) {
    // Refers to the table's own definition, so a precision set here stays for later calls; each
    // Ido case therefore passes its own.
    TTdbFieldDef& def = *table.TdbDefOf(table.FieldByName(Field));
    if (Precision > 0) def.SetPrecision(Precision);
    return TTdbDataSet::FormatConditionLiteral(Value, def);
  };
  // A fraction of a day: 46,863.5 of 86,400 seconds.
  const double time = (3600.0 * 13 + 60 + 3.5) / 86400.0;  // 13:01:03.500
  EXPECT_EQ(literal(u"Tipus", u"O'Neil"), u"'O''Neil'");
  EXPECT_EQ(literal(u"Ertek", 2.5), u"2.5");
  EXPECT_EQ(literal(u"Selejt", true), u"True");
  EXPECT_EQ(literal(u"Selejt", false), u"False");
  EXPECT_EQ(literal(u"Datum", db::TVariant::FromDate(45000)), u"15.03.2023");
  EXPECT_EQ(literal(u"Ido", db::TVariant::FromDate(time), 5), u"13:01:03.500");
  EXPECT_EQ(literal(u"Ido", db::TVariant::FromDate(time), 2), u"13:01");
  EXPECT_EQ(literal(u"Ido", db::TVariant::FromDate(time), 1), u"13");
  EXPECT_EQ(literal(u"Id", 7), u"7");
}

// Words work with or without a condition, and both must hold when both are set: pump gives A and
// D, scrap gives A, C and E, together only A.
TEST_F(DataSetFilters, WordsAloneFilterWhenSwitchedOn) {
  TTdbTable& table = Machines();
  table.Open();
  ASSERT_EQ(cursor_test::CreateFullTextIndex(
                GetLocalSessionOf(table.Database()->Handle())->Catalog(),
                TdbGetCursor(table.Handle())->Relation(), Path("words.tdbt"), u"Leiras"),
            0);
  table.SetWordFilter(u"pump");
  EXPECT_EQ(Shown(table), u"ABCDE");
  ASSERT_TRUE(table.FindFirst());  // the words count for Find while off
  EXPECT_EQ(Current(table), u"A");
  ASSERT_TRUE(table.FindNext());
  EXPECT_EQ(Current(table), u"D");
  table.SetFiltered(true);
  EXPECT_EQ(Shown(table), u"AD");
  EXPECT_EQ(table.RecordCount(), 2);
  table.SetFilterText(u"Selejt = 'True'");  // the words narrow the condition
  EXPECT_EQ(Shown(table), u"A");
  table.SetWordFilter(u"");
  EXPECT_EQ(Shown(table), u"ACE");
  // The condition has to go first: with it still set, fan would leave only C, since B is not
  // scrap.
  table.SetFilterText(u"");
  table.SetWordFilter(u"fan");  // words alone while on
  EXPECT_EQ(Shown(table), u"BC");
  EXPECT_EQ(table.RecordCount(), 2);
  // DeleteAll with words alone takes their rows, not the whole table.
  table.DeleteAll();
  table.SetFiltered(false);
  table.SetWordFilter(u"");
  std::u16string left = Shown(table);
  // Sorted because only which rows are left matters, not their order after the deletion.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, u"ADE");
}

// Below level 4 the words go through the keyword table: they count for
// Find while the filter is off and show only their rows while it is on; a
// keyword table the table is not related to is refused.
TEST_F(DataSetFilters, WordsOfOldTablesGoThroughTheirKeywordTable) {
  TTdbTable& old = NewTable(u"Gep3", u"gep3");
  old.SetTableLevel(3);
  old.FieldDefsTdb().Add(u"Id", TTdbDataType::dtAutoInc, true, 0);
  old.FieldDefsTdb().Add(u"Tipus", TTdbDataType::dtString, false, 10);
  old.FieldDefsTdb().Add(u"Leiras", TTdbDataType::dtString, false, 40);
  old.CreateTable();
  TTdbTable& source = Machines();
  source.Open();
  auto move = std::make_unique<TTdbBatchMove>(nullptr);
  move->SetTdbDataSet(&old);
  move->SetDataSet(&source);
  // Id is not mapped, so the copied rows are numbered by the target's own autoincrement column.
  move->SetMappings({u"Tipus=Tipus", u"Leiras=Leiras"});
  old.Open();
  move->Execute();
  old.AddFulltextIndex(u"Leiras", u"Words", 0, u"");

  old.SetWordFilter(u"pump");
  EXPECT_EQ(Shown(old), u"ABCDE");
  ASSERT_TRUE(old.FindFirst());
  EXPECT_EQ(Current(old), u"A");
  ASSERT_TRUE(old.FindNext());
  EXPECT_EQ(Current(old), u"D");
  old.SetFiltered(true);
  EXPECT_EQ(Shown(old), u"AD");
  EXPECT_EQ(old.RecordCount(), 2);
  old.SetWordFilter(u"");
  EXPECT_EQ(old.RecordCount(), 5);

  // Pointing at an unrelated table is accepted at first; the check comes when words are set, and
  // its message starts with the component's name.
  old.SetFullTextTable(&source);
  EXPECT_EQ(MessageOf([&] { old.SetWordFilter(u"fan"); }),
            "Gep3: The full text table is not linked via a relation field or its first column is "
            "not alphanumeric");
}

}  // namespace
}  // namespace tdb::components::test
