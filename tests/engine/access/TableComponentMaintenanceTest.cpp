/*
 * Runs the maintenance operations of the table component against table files on disk: emptying,
 * deleting rows, creating, altering, renaming and deleting tables, and adding, rebuilding and
 * deleting ordinary and full-text indexes. The tests get their database and components from the
 * fixture, then check the outcome by walking the rows into one joined text, by looking for files
 * and by expecting exceptions. Whether the table is open matters throughout: deleting and renaming
 * refuse an open table, while emptying and altering accept one and leave it open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "tests/engine/access/TableFixture.h"

namespace tdb::components::test {
namespace {

using TableComponentMaintenance = TableFixture;

// The rows are not in Tipus order, so a walk through an index differs from the order of insertion.
// Ganz occurs twice, which makes a filter on it take B and C and leave A and D.
const std::vector<TMotorRow> kMotors = {
    {u"B", u"Ganz", 1.5}, {u"A", u"VEM", 2}, {u"C", u"Ganz", 3}, {u"D", u"Csepel", 4}};

// Runs the items together without a separator, so that a walk over one-letter values compares as a
// single word. An empty list gives an empty text.
std::u16string Joined(const std::vector<std::u16string>& Items) {
  std::u16string text;
  for (const std::u16string& item : Items)
    text += item;
  return text;
}

TEST_F(TableComponentMaintenance, EmptyTableBetweenATotalLockAndItsUnlock) {
  RegisterDatabase(kMotors);
  TTdbTable& table = NewTable();
  table.Open();
  // The lock is taken in one opening of the table and released in the next. The close and the
  // emptying between them must not fail on the component's own lock.
  table.LockTable(TTdbLockType::tltTotalLock);
  table.Close();
  table.EmptyTable();
  EXPECT_FALSE(table.Active());  // a closed table stays closed
  table.Open();
  table.UnlockTable(TTdbLockType::tltTotalLock);
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_TRUE(table.Eof());
  // A new row gives the second emptying something to remove, so the final count of 0 is not left
  // over from the first one.
  table.Append();
  table.FieldByName(u"Tipus").SetAsString(u"E");
  table.Post();
  table.EmptyTable();  // an open one stays open
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.RecordCount(), 0);
}

TEST_F(TableComponentMaintenance, DeleteAllTakesTheFilteredRowsOrEveryRow) {
  struct Case {
    const char* What;
    const char16_t* Filter;
    bool Filtered;
    const char16_t* Left;
  };
  // The filter text counts even while filtering is off: the first two cases both delete B and C.
  // Only an empty text makes DeleteAll take every row.
  const std::vector<Case> cases = {
      {"a filter that is off", u"Gyarto = 'Ganz'", false, u"AD"},
      {"a filter that is on", u"Gyarto = 'Ganz'", true, u"AD"},
      {"no filter", u"", false, u""},
  };
  RegisterDatabase(kMotors);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TTdbTable& table = NewTable(u"Motor" + dwUtf8ToUtf16(c.What));
    table.Open();
    // The refill gives each case all four rows again, whatever the case before it deleted.
    table.EmptyTable();
    for (const TMotorRow& row : kMotors) {
      table.Append();
      table.FieldByName(u"Tipus").SetAsString(row.Tipus);
      table.FieldByName(u"Gyarto").SetAsString(row.Gyarto);
      table.Post();
    }
    table.SetFilterText(c.Filter);
    table.SetFiltered(c.Filtered);
    table.DeleteAll();
    // Left on, the filter would hide A and D, the very rows that should remain. The index then
    // gives them in a fixed order, whatever their places in the file.
    table.SetFiltered(false);
    table.SetIndexName(u"ByTipus");
    EXPECT_EQ(Joined(Walk(table)), c.Left);
    table.Close();
  }
}

TEST_F(TableComponentMaintenance, IndexFieldTexts) {
  using O = db::TIndexOption;
  struct Case {
    const char16_t* Fields;
    const char16_t* DescFields;
    const char16_t* Expression;
    db::TIndexOptions Options;
    const char16_t* Text;
  };
  // Descending fields are matched without regard to case and marked with a minus, in the spelling
  // of the field list: b against B gives -${b}. With ixExpression the text comes from the
  // expression, in parentheses, and not from the field list.
  for (const Case& c :
       {Case{u"a", u"", u"", {}, u"${a}"}, Case{u"a;b", u"B", u"", {}, u"${a},-${b}"},
        Case{u"a;b", u"", u"Upper(a)", {O::ixExpression}, u"(Upper(a))"}}) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Text));
    EXPECT_EQ(TTdbTable::IndexFieldText(c.Fields, c.DescFields, c.Expression, c.Options), c.Text);
  }
}

TEST_F(TableComponentMaintenance, IndexesAreAddedRebuiltAndDeleted) {
  RegisterDatabase(kMotors);
  TTdbTable& table = NewTable();
  // The name is given with an extension, but the index is known as ByGyartoDesc afterwards. Gyarto
  // ascends and Tipus descends within it.
  table.AddIndex(u"ByGyartoDesc.tdbi", u"Gyarto;Tipus", u"Tipus", {});
  EXPECT_FALSE(table.Active());
  table.Open();
  std::vector<std::u16string> names;
  table.GetIndexNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), u"ByGyartoDesc"), names.end());
  table.SetIndexName(u"ByGyartoDesc");
  // Csepel comes first with D, then Ganz with C before B because Tipus descends, then VEM with A.
  EXPECT_EQ(Joined(Walk(table)), u"DCBA");
  table.UpdateIndex(u"ByGyartoDesc");
  // An empty name is accepted, unlike the unknown name below.
  table.UpdateIndex(u"");
  EXPECT_EQ(Joined(Walk(table)), u"DCBA");
  EXPECT_THROW(table.UpdateIndex(u"Nincs"), db::EDatabaseError);
  // The table stops using the index as its order before the index is deleted.
  table.SetIndexName(u"");
  table.DeleteIndex(u"ByGyartoDesc");
  names.clear();
  table.GetIndexNames(names);
  EXPECT_EQ(std::find(names.begin(), names.end(), u"ByGyartoDesc"), names.end());
  EXPECT_THROW(table.DeleteIndex(u"ByGyartoDesc"), db::EDatabaseError);
  EXPECT_THROW(table.AddIndex(u"Bad", u"Nincs", u"", {}), db::EDatabaseError);
}

TEST_F(TableComponentMaintenance, FullTextIndexesAreAddedRebuiltAndDeleted) {
  TTdbDatabase& database = RegisterDatabase(kMotors);
  // The full-text index is given a table of words by name. That table is made first, straight
  // through the catalog of the database's session, with an index on Word.
  df::TSchema words;
  df::AddString(words, u"Word", kTdbColWideString, 30, u"", false, 6);
  TTdbNamedDefs indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByWord", u"Word", false, false));
  const TTdbNamedDefs none;
  ASSERT_EQ(GetLocalSessionOf(database.Handle())
                ->Catalog()
                .CreateTable(Path("words.tdbt"), u"", temNone, u"", 6, 100, words.Columns, none,
                             none, none, indexes),
            0);
  TTdbTable& table = NewTable();
  table.AddFulltextIndex2(u"Text", u"Tipus;Gyarto", u" -", u"words");
  EXPECT_FALSE(table.Active());
  table.Open();
  EXPECT_EQ(table.FulltextIndexDefs().Count(), 1);
  // Ganz stands in the Gyarto field of B and C. The rebuild further down must not change what the
  // word finds.
  table.SetWordFilter(u"Ganz");
  table.SetFiltered(true);
  EXPECT_EQ(Joined(Walk(table)), u"BC");
  table.UpdateFulltextIndex(u"Text");
  EXPECT_EQ(Joined(Walk(table)), u"BC");
  EXPECT_THROW(table.UpdateFulltextIndex(u"Nincs"), db::EDatabaseError);
  // The word is cleared before the index that serves its search goes away.
  table.SetWordFilter(u"");
  table.DeleteFulltextIndex(u"Text");
  EXPECT_THROW(table.DeleteFulltextIndex(u"Text"), db::EDatabaseError);
}

TEST_F(TableComponentMaintenance, DeleteTableNeedsAClosedTable) {
  RegisterDatabase(kMotors);
  TTdbTable& table = NewTable();
  table.Open();
  EXPECT_THROW(table.DeleteTable(), db::EDatabaseError);
  table.Close();
  // The refused call must have left the file in place. Once the file is really gone, a further
  // delete is an error too.
  ASSERT_TRUE(Exists("motor.tdbt"));
  table.DeleteTable();
  EXPECT_FALSE(Exists("motor.tdbt"));
  EXPECT_THROW(table.DeleteTable(), db::EDatabaseError);
}

// A table made from the component's definitions: keys from the primary
// and unique index definitions, other indexes made after it, system names
// skipped; then altered with one more field, and renamed.
TEST_F(TableComponentMaintenance, ATableIsMadeAlteredAndRenamedFromTheDefinitions) {
  RegisterDatabase(kMotors);
  TTdbTable& table = NewTable(u"Parts", u"parts");
  TTdbFieldDefs& fields = table.FieldDefsTdb();
  fields.Add(u"Nev", TTdbDataType::dtString, true, 20);
  fields.Add(u"Db", TTdbDataType::dtInteger, false, 0);
  fields.Add(u"Megj", TTdbDataType::dtMemo, false, 0);
  // Only adds a definition to the component. Nothing reaches the disk until CreateTable works
  // through the definitions.
  auto index = [&](const char16_t* Name, const char16_t* Fields, db::TIndexOptions Options) {
    db::TIndexDef& def = table.IndexDefs().AddIndexDef();
    def.SetName(Name);
    def.SetFields(Fields);
    def.SetOptions(Options);
  };
  index(u"ByNev", u"Nev", {db::TIndexOption::ixPrimary, db::TIndexOption::ixUnique});
  index(u"ByDb", u"Db;Nev", {});
  index(u"sys_Extra", u"Db", {});
  index(u"old.in3", u"Db", {});
  table.CreateTable();
  EXPECT_FALSE(table.Active());
  ASSERT_TRUE(Exists("parts.tdbt"));
  // A second table of that name would destroy the first one's rows.
  EXPECT_THROW(table.CreateTable(), db::EDatabaseError);

  table.Open();
  std::vector<std::u16string> names;
  table.GetIndexNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), u"ByDb"), names.end());
  // The bare name old is looked for as well, in case an index was made after all with its
  // extension cut off.
  for (const char16_t* skipped : {u"sys_Extra", u"old.in3", u"old"})
    EXPECT_EQ(std::find(names.begin(), names.end(), skipped), names.end())
        << dwUtf16ToUtf8(skipped);
  // The row with the larger count goes in first, so the walk by ByDb, with anya at 3 before csavar
  // at 5, reverses the order of insertion.
  for (const auto& [name, count] : {std::pair{u"csavar", 5}, {u"anya", 3}}) {
    table.Append();
    table.FieldByName(u"Nev").SetAsString(name);
    table.FieldByName(u"Db").SetAsInteger(count);
    table.Post();
  }
  // The primary index is a key of the table: a second "anya" is refused.
  table.Append();
  table.FieldByName(u"Nev").SetAsString(u"anya");
  EXPECT_THROW(table.Post(), db::EDatabaseError);
  // The refused row is still being inserted. Cancel drops it, which keeps the record count at 2.
  table.Cancel();
  table.SetIndexName(u"ByDb");
  EXPECT_EQ(Joined(Walk(table, u"Nev")), u"anyacsavar");

  // Altered with one more field: the rows stay, the data set is open again.
  EXPECT_THROW(table.RenameTable(u"gepek"), db::EDatabaseError);  // needs a closed table
  // The table is still open here: altering accepts that state, while the rename just above refuses
  // it.
  table.FieldDefsTdb().Add(u"Ar", TTdbDataType::dtFloat, false, 0);
  table.AlterTable();
  EXPECT_TRUE(table.Active());
  EXPECT_NE(table.FindField(u"Ar"), nullptr);
  EXPECT_EQ(table.RecordCount(), 2);

  table.Close();
  // A new name must not contain a path. The refusal leaves the table as it was, so the plain name
  // works right after it.
  EXPECT_THROW(table.RenameTable(u"sub/gepek"), db::EDatabaseError);
  table.RenameTable(u"gepek");
  // The component takes over the new name along with the file, so the next Open finds the renamed
  // table.
  EXPECT_EQ(table.TableName(), u"gepek");
  EXPECT_FALSE(Exists("parts.tdbt"));
  EXPECT_TRUE(Exists("gepek.tdbt"));
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2);
}

// The keyword-table scheme of old tables: the keyword table and the
// relation field are made, the words are found through either keyword
// table, new rows come in with a rebuild, and table and field go again.
TEST_F(TableComponentMaintenance, KeywordTablesAreMadeFilledSearchedAndDeleted) {
  NewDatabase(u"Db", u"Database1").Open();
  TTdbTable& table = NewTable(u"Old", u"old.dat");
  // The level has to be set before CreateTable makes the file. At this level the keywords live in
  // a table of their own, which does not follow later changes to the rows.
  table.SetTableLevel(3);
  TTdbFieldDefs& fields = table.FieldDefsTdb();
  fields.Add(u"Id", TTdbDataType::dtAutoInc, true, 0);
  fields.Add(u"Tipus", TTdbDataType::dtString, false, 10);
  fields.Add(u"Leiras", TTdbDataType::dtString, false, 40);
  table.CreateTable();
  table.Open();
  // The words overlap: red is in A and C, fan in B and C, pump in A and blue in B, so the searches
  // below can be told apart by their rows.
  for (const auto& [tipus, leiras] :
       {std::pair{u"A", u"red pump"}, {u"B", u"blue fan"}, {u"C", u"red fan"}}) {
    table.Append();
    table.FieldByName(u"Tipus").SetAsString(tipus);
    table.FieldByName(u"Leiras").SetAsString(leiras);
    table.Post();
  }
  // Before any keyword table the words have nothing to search.
  table.SetFiltered(true);
  EXPECT_EQ(MessageOf([&] { table.SetWordFilter(u"red"); }),
            "Old: Keyword table must be defined and active for keyword filtering");
  table.SetFiltered(false);
  table.Close();

  // Words names the relation field that is added to this table. The keyword table takes its name
  // from the table instead: old gives old_Keywords.
  table.AddFulltextIndex(u"Tipus;Leiras", u"Words", 0, u"");
  EXPECT_FALSE(table.Active());
  EXPECT_TRUE(Exists("old_Keywords.dat"));
  table.Open();
  ASSERT_EQ(table.FulltextIndexDefs().Count(), 1);
  EXPECT_TRUE(db::SameText(table.FulltextIndexDefs().Items(0).Name(), u"old_Keywords"));
  // For this scheme Fields holds a fixed notice and no field names, so it must not be split as a
  // field list.
  EXPECT_EQ(table.FulltextIndexDefs().Items(0).Fields,
            u"DEPRECATED NON-MAINTAINED v1 FULL-TEXT INDEX");
  EXPECT_EQ(table.RecordCount(), 3);

  // The keyword table of the definitions, found open in the session.
  table.SetWordFilter(u"red");
  table.SetFiltered(true);
  EXPECT_EQ(Joined(Walk(table)), u"AC");
  EXPECT_EQ(table.RecordCount(), 2);
  table.SetFilterText(u"Tipus = 'C'");  // the words narrow the condition
  // The word finds A and C, and the condition leaves C of these.
  EXPECT_EQ(Joined(Walk(table)), u"C");
  table.SetFilterText(u"");

  // An assigned FullTextTable must be open.
  TTdbTable& keywords = NewTable(u"Keywords", u"old_Keywords");
  // An assigned component takes precedence over the keyword table found through the definitions.
  // As this one is still closed, both the search and the rebuild are refused until it is opened.
  table.SetFullTextTable(&keywords);
  EXPECT_EQ(MessageOf([&] { table.SetWordFilter(u"fan"); }),
            "Old: Keyword table must be defined and active for keyword filtering");
  EXPECT_EQ(MessageOf([&] { table.UpdateFulltextIndex(u"Leiras", u"Words", 0, u""); }),
            "Old: FullTextTable must be assigned and open to create full-text index");
  keywords.Open();
  table.SetWordFilter(u"fan");
  EXPECT_EQ(Joined(Walk(table)), u"BC");

  // A new row is found after a rebuild, now over the descriptions only.
  table.SetWordFilter(u"");
  table.SetFiltered(false);
  table.Append();
  table.FieldByName(u"Tipus").SetAsString(u"D");
  table.FieldByName(u"Leiras").SetAsString(u"green pump");
  table.Post();
  // Posting D did not add its words, so this call has to. It covers Leiras alone, which is why
  // pump finds A and D while the Tipus value A is no longer a word.
  table.UpdateFulltextIndex(u"Leiras", u"Words", 0, u"");
  table.SetWordFilter(u"pump");
  table.SetFiltered(true);
  EXPECT_EQ(Joined(Walk(table)), u"AD");
  table.SetWordFilter(u"A");
  EXPECT_EQ(Joined(Walk(table)), u"");
  // Added again over a field that has its keyword table: only rebuilt,
  // leaving out the words of the counter index.
  {
    // The inner block closes the stream, so the file is complete before AddFulltextIndex reads it.
    std::ofstream stop(dwUtf16ToUtf8(Path("stop.txt")), std::ios::binary);
    stop << "fan\r\n";
  }
  table.SetWordFilter(u"");
  // The fields may be parted by a comma as well as by a semicolon. Tipus is covered again, so A is
  // found, while fan is in the stop file and finds nothing.
  table.AddFulltextIndex(u"Tipus,Leiras", u"Words", 0, Path("stop.txt"));
  table.SetWordFilter(u"A");
  EXPECT_EQ(Joined(Walk(table)), u"A");
  table.SetWordFilter(u"fan");
  EXPECT_EQ(Joined(Walk(table)), u"");
  table.SetWordFilter(u"");
  table.SetFiltered(false);

  // DeleteAll with words alone takes the rows they find.
  table.SetWordFilter(u"blue");
  table.DeleteAll();
  table.SetWordFilter(u"");
  std::u16string left = Joined(Walk(table));
  std::sort(left.begin(), left.end());  // the last row moved into the hole
  EXPECT_EQ(left, u"ACD");

  // The second component lets go of the keyword table first, because deleting the index removes
  // the file that it has open.
  table.SetFullTextTable(nullptr);
  keywords.Close();
  // The argument is the relation field, not the keyword table. A missing field and a field of
  // another kind get different messages.
  EXPECT_EQ(MessageOf([&] { table.DeleteFulltextIndex(u"Nincs"); }), "Field Nincs not found");
  EXPECT_EQ(MessageOf([&] { table.DeleteFulltextIndex(u"Tipus"); }),
            "Field Tipus is not a relation field");
  table.DeleteFulltextIndex(u"Words");
  // The table was open before the deletion and is open again after it, without the Words field but
  // with all three rows.
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.FindField(u"Words"), nullptr);
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_FALSE(Exists("old_Keywords.dat"));

  // A keyword table component that goes leaves no dangling reference.
  {
    // This component is destroyed at the end of the block while the table still refers to it, and
    // its end has to reset that reference to null.
    TTdbTable gone(nullptr);
    table.SetFullTextTable(&gone);
  }
  EXPECT_EQ(table.FullTextTable(), nullptr);
}

}  // namespace
}  // namespace tdb::components::test
