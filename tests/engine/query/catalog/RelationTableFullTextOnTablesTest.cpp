// The relation-table full-text scheme over real tables of one catalog: a
// motor table whose relation column "Words" has its relation table of
// (motor, word) links and a word list; the build fills both from chosen
// columns, and the search reads them back into record bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbBitArray.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbRelTableFullText.h"
#include "tests/engine/query/catalog/CatalogIntegrityFixture.h"

namespace tdb::catalog_test {
namespace {

// Column numbers follow the order in which SetUp adds the motor columns: Id 1, Name 2, Notes 3,
// Words 4, Kind 5. A column inserted there shifts these.
constexpr int16_t kName = 2, kNotes = 3, kKind = 5;

// SetUp makes the three empty tables and opens them through the motor table. Tests append motors,
// call Build to fill the word list and the relation table, and read the result back with Search.
// Records appended after a build are not found until the next one.
class RelationTableFullTextOnTables : public IntegrityTables {
 protected:
  void SetUp() override {
    IntegrityTables::SetUp();
    const TTdbNamedDefs none;
    basetable_test::TSchema words;
    df::AddString(words, u"Word", kTdbColWideString, 30, u"", false, 6);
    // Counted is virtual and is asked here rather than in a constructor, so a derived fixture's
    // answer counts. The column goes in between Word and Nr, which makes it column 2 and moves Nr
    // to 3.
    if (Counted()) df::Add(words, u"Count", df::Type(kTdbColInt16, false, 6));
    df::AddRecordId(words, u"Nr", 6, u"Word");
    ASSERT_EQ(FCatalog.CreateTable(Path(u"words.tdbt"), u"", temNone, u"", 6, 100, words.Columns,
                                   none, none, none, none),
              0)
        << LastError();
    basetable_test::TSchema pairs;
    // Owner is column 1 and Target column 2; the tests use these numbers for links and for the
    // system indexes. The links name the motor table before it exists, and creating the table
    // succeeds all the same.
    df::AddLink(pairs, u"Owner", kTdbColLink, u"motor", 6);
    df::AddLink(pairs, u"Target", kTdbColLink, u"words", 6);
    ASSERT_EQ(FCatalog.CreateTable(Path(u"motor!rel_Words.tdbt"), u"", temNone, u"", 6, 100,
                                   pairs.Columns, none, none, none, none),
              0)
        << LastError();
    basetable_test::TSchema motor;
    df::AddRecordId(motor, u"Id", 6);
    df::AddString(motor, u"Name", kTdbColString, 40, u"", true, 6);
    df::Add(motor, u"Notes", df::Type(kTdbColMemo, false, 6));
    df::AddLink(motor, u"Words", kTdbColRelation, u"words", 6, true);
    df::Add(motor, u"Kind", df::Type(kTdbColInt16, false, 6));
    ASSERT_EQ(FCatalog.CreateTable(Path(u"motor.tdbt"), u"", temNone, u"", 6, 100, motor.Columns,
                                   none, none, none, none),
              0)
        << LastError();
    // Only the motor table is opened by name. The look-ups below require that its word list and
    // relation table came into the catalog with it.
    ASSERT_GE(FCatalog.OpenTable(Path(u"motor.tdbt"), u"", 15, true, false, false), 1)
        << LastError();
    // A plain pointer into the catalog: a test that closes the relations must fetch it again
    // before using it or calling a helper.
    Motor = Table(u"motor");
    ASSERT_NE(Motor, nullptr);
    ASSERT_NE(Table(u"words"), nullptr);
    ASSERT_NE(Table(u"motor!rel_Words"), nullptr);
  }

  // The word list has a count column (column 2).
  virtual bool Counted() const { return false; }

  int32_t AppendMotor(const std::string& Name, const std::string& Notes) {
    std::vector<uint8_t> rec(static_cast<size_t>(Motor->RecordSize()), 0);
    EXPECT_EQ(Motor->InitRecord(rec, true), 0);
    // An empty name is stored as null, not as an empty string.
    Motor->SetAnsiString(rec, kName, Name, Name.empty());
    // The memo text does not go into the record buffer; it travels beside it in a blob list, tied
    // to its column by FieldNo.
    TTdbBlobDataList blobs(1);
    blobs[0].FieldNo = kNotes;
    blobs[0].AnsiData = Notes;
    return Motor->AppendRecord(rec, &blobs);
  }
  int32_t Build(uint16_t Mode = 0, int32_t MaxReference = 0,
                const TStopWordList* StopWords = nullptr) {
    TTdbBaseTable::TRelTableBuildSizes sizes;
    const int32_t result = Motor->GenerateRelTableFullTextIndex(
        u"Words", sizes, {}, 0, Mode, MaxReference, StopWords, u"", u"Name, Notes");
    // A refused build answers a negative code and has no sizes to check. On success the result is
    // the number of (motor, word) pairs, and the sizes must agree with the tables as they now
    // stand.
    if (result >= 0) {
      EXPECT_EQ(sizes.RecordsRead, Motor->RecordCount());
      EXPECT_EQ(sizes.SizeOfRelTable, result);
      // Looked up through WordsName because the level-3 test swaps in a word list of another name.
      EXPECT_EQ(sizes.SizeOfIndexTable, Table(WordsName)->RecordCount());
    }
    return result;
  }
  // The records matching Expression, through the table's full-text search.
  std::vector<int32_t> Search(std::u16string_view Expression) {
    TTdbFulltextResult result(0);
    const int16_t r = Motor->SearchFullText3(u"Words", Expression, result, 1);
    EXPECT_GE(r, 0) << LastError();
    std::vector<int32_t> hits;
    // Record numbers start at 1 and the upper bound is included. Hits therefore come out in
    // ascending order, as the expected lists are written.
    for (int32_t rec = 1; rec <= result.MaxRecordCount(); ++rec)
      if (result.IsIncluded(rec)) hits.push_back(rec);
    return hits;
  }
  std::vector<std::pair<std::u16string, int32_t>> Words() {
    return basetable_test::WordList(*Table(u"words"));
  }

  TTdbBaseTable* Motor = nullptr;
  std::u16string WordsName = u"words";
};

TEST_F(RelationTableFullTextOnTables, BuildFillsTheTablesAndTheSearchReadsThem) {
  ASSERT_EQ(AppendMotor("red pump", "runs hot, red paint"), 1);
  ASSERT_EQ(AppendMotor("blue fan", "quiet"), 2);
  ASSERT_EQ(AppendMotor("red fan", ""), 3);
  // red: 1, 3; pump: 1; runs, hot, paint: 1; blue, quiet: 2; fan: 2, 3.
  ASSERT_EQ(Build(), 10) << LastError();
  const auto words = Words();
  // Eight different words make ten pairs, since red and fan are each in two records. The second
  // red in record 1 adds no pair: a word counts once per record, whichever columns it is in.
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(words.front().first, u"blue") << "the word list in word order";
  EXPECT_EQ(words.back().first, u"runs");

  struct TCase {
    const char16_t* Expression;
    std::vector<int32_t> Hits;
  };
  // A comma means and, "+" or, "-" without; case is ignored, "*" stands for any run of characters
  // and "?" for one. In "(blue+pump),-fan" the bracket gives {2} and {1}, and taking away fan's
  // {2, 3} leaves {1}. "*i*" finds quiet in record 2 and paint in record 1.
  const TCase cases[] = {
      {u"red", {1, 3}},  {u"RED", {1, 3}},           {u"red,fan", {3}}, {u"red+quiet", {1, 2, 3}},
      {u"fan-red", {2}}, {u"fan,-red", {2}},         {u"f*", {2, 3}},   {u"?an", {2, 3}},
      {u"*i*", {1, 2}},  {u"(blue+pump),-fan", {1}}, {u"nothing", {}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Search(c.Expression), c.Hits) << dwUtf16ToUtf8(c.Expression);

  // Mode 6 keeps only the result's records among the hits.
  TTdbFulltextResult result(0);
  // The result goes in holding records 1 and 2. The word fan is in 2 and 3, so only 2 stays set,
  // although the call answers 2: the answer is not the number of records left.
  result.SetMaxRecordCount(3);
  result.AppendReference(1, 0);
  result.AppendReference(2, 0);
  EXPECT_EQ(Motor->SearchFullText3(u"Words", u"fan", result, 6), 2);
  EXPECT_FALSE(result.IsIncluded(1));
  EXPECT_TRUE(result.IsIncluded(2));
  EXPECT_FALSE(result.IsIncluded(3));
  // Syntax and column errors have codes of their own: -203 for the bracket left open, -14 for a
  // column that is no relation column.
  EXPECT_EQ(Motor->SearchFullText3(u"Words", u"(fan", result, 1), -203);
  EXPECT_EQ(Motor->SearchFullText3(u"Name", u"fan", result, 1), -14);
}

TEST_F(RelationTableFullTextOnTables, ARebuildKeepsTheWordIdsAndFollowsTheRecords) {
  ASSERT_EQ(AppendMotor("red pump", ""), 1);
  ASSERT_GT(Build(), 0) << LastError();
  const auto before = Words();
  ASSERT_EQ(AppendMotor("green pump", ""), 2);
  // Four pairs: red and pump for record 1, green and pump for record 2.
  ASSERT_EQ(Build(kFtUseExistingIndexTable), 4) << LastError();
  const auto after = Words();
  // Word and id are compared together, so a word that is still listed but was given a new id fails
  // too. The new word green may stand anywhere between the old ones.
  for (const auto& [word, id] : before)
    EXPECT_NE(std::find(after.begin(), after.end(), std::make_pair(word, id)), after.end())
        << dwUtf16ToUtf8(word) << " keeps its id";
  EXPECT_EQ(Search(u"pump"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Search(u"green"), std::vector<int32_t>{2});

  // Nothing new: the index table stays and the build says so.
  EXPECT_EQ(Build(kFtUseExistingIndexTable | kFtNoNewWords), -104);
  EXPECT_EQ(Words(), after);
}

// The word side's relation index carries the motors' record numbers, also
// after the tables were closed and opened again.
TEST_F(RelationTableFullTextOnTables, TheWordSideIndexNamesTheRecordsAcrossAReopen) {
  ASSERT_EQ(AppendMotor("red pump", ""), 1);
  ASSERT_EQ(AppendMotor("blue fan", ""), 2);
  ASSERT_EQ(AppendMotor("red fan", ""), 3);
  ASSERT_GT(Build(), 0) << LastError();
  // The table is looked up on every call because reopening replaces the objects. The definition is
  // returned by value, so the copy taken before the close stays usable after it.
  auto wordSide = [&] {
    TTdbBaseTable& pairs = *Table(u"motor!rel_Words");
    const TTdbIndexNo no = pairs.GetSysIndexNo(2);
    // The index must be open before its file is asked for the definition.
    EXPECT_TRUE(pairs.CheckIndexOpen(no, false));
    return *pairs.GetIndexFile(no)->IndexDef();
  };
  const TTdbSortDef def = wordSide();
  ASSERT_EQ(def.LevelCount(), 2);
  // Items counts from 0, so this is the level after the link itself. It refers to column 1, Owner,
  // the motor's side of the pair.
  EXPECT_EQ(def.Items(1).Type, 25);
  EXPECT_EQ(def.Items(1).ColumnNo, 1);
  const int16_t indexes = Table(u"motor!rel_Words")->LastIndexNo();

  // This closes the motor table as well, so Motor points nowhere until it is fetched again.
  FCatalog.CloseRelations(FCatalog.LegalFiles());
  ASSERT_GE(FCatalog.OpenTable(Path(u"motor.tdbt"), u"", 15, true, false, false), 1) << LastError();
  Motor = Table(u"motor");
  ASSERT_NE(Motor, nullptr);
  EXPECT_EQ(wordSide().LevelCount(), 2);
  // Opening must recognise the extended index as the link's own. If it did not, it would add a
  // plain one beside it and the last index number would rise.
  EXPECT_EQ(Table(u"motor!rel_Words")->LastIndexNo(), indexes) << "no second link index";
  EXPECT_EQ(Search(u"red"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Search(u"fan"), (std::vector<int32_t>{2, 3}));
}

// A heap delete moves the last record into the hole and the next append
// takes the freed number: the search still names each record rightly, and
// a deleted record's words find nothing.
TEST_F(RelationTableFullTextOnTables, TheSearchFollowsRecordsMovedByDeletes) {
  ASSERT_EQ(AppendMotor("red pump", ""), 1);
  ASSERT_EQ(AppendMotor("blue fan", ""), 2);
  ASSERT_EQ(AppendMotor("red fan", ""), 3);
  ASSERT_EQ(AppendMotor("grey gear", ""), 4);
  ASSERT_GT(Build(), 0) << LastError();
  // DeleteRecord wants the record's content along with its number, so the record is read first. A
  // failed assertion leaves only this lambda, not the test.
  auto remove = [&](int32_t RecNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(Motor->RecordSize()), 0);
    ASSERT_EQ(Motor->ReadRecord(RecNo, rec), 0);
    ASSERT_EQ(Motor->DeleteRecord(rec, RecNo), 0) << LastError();
  };
  remove(1);  // "grey gear" moves to 1
  ASSERT_EQ(AppendMotor("green pump", ""), 4);
  remove(2);  // "green pump" moves to 2
  // 1 grey gear, 2 green pump (not built yet), 3 red fan.
  struct TCase {
    const char16_t* Expression;
    std::vector<int32_t> Hits;
  };
  // pump finds nothing: its one built record was deleted, and "green pump" came after the build.
  // gear is found at 1, where its record moved, and "blue+grey" gives only 1 because blue's record
  // is gone.
  const TCase cases[] = {
      {u"red", {3}},  {u"pump", {}},       {u"fan", {3}},
      {u"gear", {1}}, {u"blue+grey", {1}}, {u"red,fan,-gear", {3}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Search(c.Expression), c.Hits) << dwUtf16ToUtf8(c.Expression);
  // The rebuild reads the records where they are now, so green pump is found at 2 and gear at 1.
  ASSERT_GT(Build(), 0) << LastError();
  EXPECT_EQ(Search(u"pump"), std::vector<int32_t>{2});
  EXPECT_EQ(Search(u"red+gear"), (std::vector<int32_t>{1, 3}));
}

// Links written by hand leave the word side's index without record
// numbers: the search reads the motors' ids from the relation records.
TEST_F(RelationTableFullTextOnTables, LinksWithoutRecordNumbersAreReadThroughTheirRecords) {
  ASSERT_EQ(AppendMotor("a", ""), 1);
  ASSERT_EQ(AppendMotor("b", ""), 2);
  TTdbBaseTable& words = *Table(u"words");
  TTdbBaseTable& pairs = *Table(u"motor!rel_Words");
  std::vector<uint8_t> word(static_cast<size_t>(words.RecordSize()), 0);
  ASSERT_EQ(words.InitRecord(word, true), 0);
  words.SetWideString(word, 1, u"gear", false);
  ASSERT_EQ(words.AppendRecord(word, nullptr), 1);
  int32_t wordId = 0;
  // The id is read from the buffer after the append, not assumed to equal the record number. The
  // motor's id below is read from its record for the same reason.
  words.GetRecordId(word, wordId);
  std::vector<uint8_t> motor(static_cast<size_t>(Motor->RecordSize()), 0);
  ASSERT_EQ(Motor->ReadRecord(2, motor), 0);
  int32_t motorId = 0;
  Motor->GetRecordId(motor, motorId);
  std::vector<uint8_t> link(static_cast<size_t>(pairs.RecordSize()), 0);
  // Owner takes the motor and Target the word. Swapped, each link would hold an id of the wrong
  // table.
  pairs.SetLink(link, 1, motorId, false);
  pairs.SetLink(link, 2, wordId, false);
  ASSERT_GT(pairs.AppendRecord(link, nullptr), 0) << LastError();
  // No build has run in this test, so the hit can only come from the hand-made link.
  EXPECT_EQ(Search(u"gear"), std::vector<int32_t>{2});
}

// The same tables with a count column in the word list. Only the answer of Counted differs, which
// the inherited SetUp asks while creating the table.
class RelationTableFullTextCounted : public RelationTableFullTextOnTables {
 protected:
  bool Counted() const override { return true; }
  // The count column of each word, in record order.
  std::vector<std::pair<std::u16string, int16_t>> Counts() {
    TTdbBaseTable& words = *Table(u"words");
    std::vector<std::pair<std::u16string, int16_t>> out;
    std::vector<uint8_t> rec(static_cast<size_t>(words.RecordSize()), 0);
    // Reads the word list by record number without sorting, so the expected lists also require the
    // records to stand in word order after a build.
    for (int32_t r = 1; r <= words.RecordCount(); ++r) {
      EXPECT_EQ(words.ReadRecord(r, rec), 0);
      std::u16string word;
      words.GetWideString(rec, 1, word);
      int16_t count = 0;
      words.GetInt16(rec, 2, count);
      out.emplace_back(word, count);
    }
    return out;
  }
};

// The count column holds the records of each word, and a rebuild that
// keeps the ids counts them anew rather than on top of the old counts.
TEST_F(RelationTableFullTextCounted, CountsAreTheRecordsOfEachWord) {
  ASSERT_EQ(AppendMotor("red pump", "red"), 1);
  ASSERT_EQ(AppendMotor("red fan", ""), 2);
  ASSERT_GT(Build(), 0) << LastError();
  using TCounts = std::vector<std::pair<std::u16string, int16_t>>;
  // red has 2 although it occurs three times: record 1 has it in both Name and Notes and counts
  // once.
  EXPECT_EQ(Counts(), (TCounts{{u"fan", 1}, {u"pump", 1}, {u"red", 2}}));
  ASSERT_EQ(AppendMotor("blue fan", ""), 3);
  ASSERT_GT(Build(kFtUseExistingIndexTable), 0) << LastError();
  // Counting on top of the old values would have given fan 3, pump 2 and red 4.
  EXPECT_EQ(Counts(), (TCounts{{u"blue", 1}, {u"fan", 2}, {u"pump", 1}, {u"red", 2}}));
  EXPECT_EQ(Search(u"fan"), (std::vector<int32_t>{2, 3}));
}

TEST_F(RelationTableFullTextOnTables, FrequentAndStopWordsAreLeftOut) {
  ASSERT_EQ(AppendMotor("red pump", "The pump"), 1);
  ASSERT_EQ(AppendMotor("red fan", "the fan"), 2);
  // The list holds keys, not raw words. The key made from "THE" also stops "The" and "the" in the
  // records.
  const TStopWordList stop{TdbStopWordKey(u"THE")};
  // red is in two records: MaxReference 2 leaves it out.
  ASSERT_GT(Build(0, 2, &stop), 0) << LastError();
  EXPECT_EQ(Search(u"red"), std::vector<int32_t>{});
  EXPECT_EQ(Search(u"the"), std::vector<int32_t>{});
  // pump occurs twice but only in record 1, so it stays below the limit: records are counted, not
  // occurrences. Build's default of 0 sets no limit, as the other tests find words that are in two
  // records.
  EXPECT_EQ(Search(u"pump"), std::vector<int32_t>{1});
  EXPECT_EQ(Search(u"fan"), std::vector<int32_t>{2});
}

// Below level 4 a table's full-text search is the relation-table scheme of
// its first relation column.
TEST_F(RelationTableFullTextOnTables, ALevelThreeTableSearchesThroughItsRelationColumn) {
  // The level-6 tables of SetUp are closed first, which also ends the use of Motor until it is set
  // to the level-3 table below.
  FCatalog.CloseRelations(FCatalog.LegalFiles());
  const TTdbNamedDefs none;
  basetable_test::TSchema words;
  df::AddString(words, u"Word", kTdbColString, 30, u"", false, 3);
  df::AddRecordId(words, u"Nr", 3, u"Word");
  ASSERT_EQ(FCatalog.CreateTable(Path(u"oldwords.dat"), u"", temNone, u"", 3, 100, words.Columns,
                                 none, none, none, none),
            0)
      << LastError();
  basetable_test::TSchema pairs;
  df::AddLink(pairs, u"Owner", kTdbColLink, u"oldmotor", 3);
  df::AddLink(pairs, u"Target", kTdbColLink, u"oldwords", 3);
  // At level 3 the relation table is named after the column alone, Words.rel, where the level-6
  // one carries the motor table's name too.
  ASSERT_EQ(FCatalog.CreateTable(Path(u"Words.rel"), u"", temNone, u"", 3, 100, pairs.Columns, none,
                                 none, none, none),
            0)
      << LastError();
  basetable_test::TSchema motor;
  df::AddRecordId(motor, u"Id", 3);
  df::AddString(motor, u"Name", kTdbColString, 40, u"", false, 3);
  df::Add(motor, u"Notes", df::Type(kTdbColMemo, false, 3));
  df::AddLink(motor, u"Words", kTdbColRelation, u"oldwords", 3);
  ASSERT_EQ(FCatalog.CreateTable(Path(u"oldmotor.dat"), u"", temNone, u"", 3, 100, motor.Columns,
                                 none, none, none, none),
            0)
      << LastError();
  ASSERT_GE(FCatalog.OpenTable(Path(u"oldmotor.dat"), u"", 15, true, false, false), 1)
      << LastError();
  // Motor and WordsName are both moved to the level-3 tables, because Build runs on the one and
  // checks its sizes against the other.
  Motor = Table(u"oldmotor");
  ASSERT_NE(Motor, nullptr);
  WordsName = u"oldwords";
  ASSERT_EQ(AppendMotor("red pump", ""), 1);
  ASSERT_EQ(AppendMotor("blue fan", "red"), 2);
  ASSERT_GT(Build(), 0) << LastError();
  TTdbFulltextResult result(0);
  // No columns are named in the call. The hit in record 2 comes from its Notes, as the build
  // covered both text columns.
  EXPECT_EQ(Motor->SearchFullText({}, u"red", result, 1, {}), 2) << LastError();
  EXPECT_TRUE(result.IsIncluded(1));
  EXPECT_TRUE(result.IsIncluded(2));
  // The same result object is used again. Record 2 was set by the search before and must be
  // cleared: red gives {1, 2}, and without fan's {2} only 1 remains, which is also the number
  // answered.
  EXPECT_EQ(Motor->SearchFullText({}, u"red,-fan", result, 1, {}), 1);
  EXPECT_TRUE(result.IsIncluded(1));
  EXPECT_FALSE(result.IsIncluded(2));

  // SQL's CONTAINS finds the same records.
  const std::pair<const char16_t*, std::vector<std::string>> queries[] = {
      {u"CONTAINS('red' IN *)", {"red pump", "blue fan"}},
      {u"CONTAINS('red,-fan' IN *)", {"red pump"}},
      {u"NOT CONTAINS('pump' IN *)", {"blue fan"}},
  };
  for (const auto& [condition, expected] : queries) {
    SCOPED_TRACE(dwUtf16ToUtf8(condition));
    TTdbStatement statement(FCatalog);
    ASSERT_EQ(statement.SetText(u"SELECT Name FROM oldmotor WHERE " + std::u16string(condition)),
              0);
    ASSERT_EQ(statement.Prepare(), 0) << LastError();
    ASSERT_EQ(statement.Execute(), 0) << LastError();
    TTdbRelation* found = FCatalog.GetRelation(statement.ResultRltnIdx());
    ASSERT_NE(found, nullptr);
    std::vector<std::string> names;
    // Column 1 here is the Name column, the only one selected; the number belongs to the result
    // relation, not to the motor table.
    TTdbAccessor reader(*found, u"Read");
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      std::u16string name;
      reader.GetAsString(1, name);
      names.push_back(dwUtf16ToUtf8(name));
    }
    EXPECT_EQ(names, expected);
  }
}

// The catalog's full-text creation reads the stop-word file and builds on
// the table; what it built is searchable.
TEST_F(RelationTableFullTextOnTables, TheCatalogBuildsWithItsStopWordFile) {
  ASSERT_EQ(AppendMotor("red pump", "the pump"), 1);
  ASSERT_EQ(AppendMotor("blue fan", "The fan"), 2);
  {
    // The inner block closes the stream before the build reads the file. Binary mode keeps the
    // line ends exactly as written.
    std::ofstream stop(Disk(u"stop.txt"), std::ios::binary);
    stop << "the\r\nand\r\n";
  }
  const TTdbRltnIdx motor = FCatalog.FindRltnIdx(u"motor");
  std::vector<std::pair<int32_t, int32_t>> progress;
  auto heard = [&](int32_t Achieved, int32_t Total) -> int16_t {
    progress.emplace_back(Achieved, Total);
    return 0;
  };
  // The counts start at -1 so that the values checked below must have been written by the call.
  int32_t rel = -1, words = -1, read = -1;
  // red, pump, blue, fan: one pair each ("the" is a stop word).
  ASSERT_EQ(FCatalog.CreateFullTextIndex(motor, u"Words", u"Name,Notes", u"", 0, 0,
                                         Path(u"stop.txt"), 0, 0, heard, rel, words, read),
            4)
      << LastError();
  EXPECT_EQ(rel, 4);
  EXPECT_EQ(words, 4);
  EXPECT_EQ(read, 2);
  ASSERT_FALSE(progress.empty());
  // The first report comes before any work is done and the last one when all is achieved, so a
  // listener sees both ends of the range.
  EXPECT_EQ(progress.front(), std::make_pair(0, 4));
  EXPECT_EQ(progress.back(), std::make_pair(4, 4));
  EXPECT_EQ(Search(u"the"), std::vector<int32_t>{});
  EXPECT_EQ(Search(u"pump+fan"), (std::vector<int32_t>{1, 2}));

  // A missing stop-word file keeps every word.
  ASSERT_EQ(FCatalog.CreateFullTextIndex(motor, u"Words", u"Name,Notes", u"", 0, 0,
                                         Path(u"none.txt"), 0, 0, {}, rel, words, read),
            6);
  // With "the" kept, each of the two records has three different words, hence the six pairs above.
  EXPECT_EQ(Search(u"the"), (std::vector<int32_t>{1, 2}));

  EXPECT_EQ(FCatalog.CreateFullTextIndex(FCatalog.FindRltnIdx(u"nothing"), u"Words", u"Name", u"",
                                         0, 0, u"", 0, 0, {}, rel, words, read),
            -17);
  EXPECT_EQ(FCatalog.CreateFullTextIndex(motor, u"Name", u"Name", u"", 0, 0, u"", 0, 0, {}, rel,
                                         words, read),
            -14);
}

// Items carry no mask (a relation record has no mask column, so an index
// rebuild could not make one again): mask levels and mask columns are
// refused. Minimal mode keeps its relation records for the same reason:
// what it builds survives a rebuild of the relation table's indexes.
TEST_F(RelationTableFullTextOnTables, MaskLevelsAreRefusedAndMinimalModeKeepsItsRecords) {
  TTdbBaseTable& pairs = *Table(u"motor!rel_Words");
  const TTdbIndexNo wordSide = pairs.GetSysIndexNo(2);
  // A mask level is refused even on a valid index, and an index number of -1 has a refusal of its
  // own.
  EXPECT_EQ(pairs.CreateFastRelIndex(wordSide, 1), -117);
  EXPECT_EQ(pairs.CreateFastRelIndex(-1, 0), -13);
  ASSERT_EQ(pairs.CreateFastRelIndex(pairs.GetSysIndexNo(1), 0), 0) << LastError();
  ASSERT_TRUE(pairs.CheckIndexOpen(pairs.GetSysIndexNo(1), false));
  const TTdbSortDef& owner = *pairs.GetIndexFile(pairs.GetSysIndexNo(1))->IndexDef();
  ASSERT_EQ(owner.LevelCount(), 2);
  EXPECT_EQ(owner.Items(1).Type, 25);
  // The mirror image of the word side: the owner's index carries column 2, Target, as its second
  // level.
  EXPECT_EQ(owner.Items(1).ColumnNo, 2);

  ASSERT_EQ(AppendMotor("red pump", "oil"), 1);
  ASSERT_EQ(AppendMotor("blue fan", "oil"), 2);
  int32_t rel = 0, words = 0, read = 0;
  const TTdbRltnIdx motor = FCatalog.FindRltnIdx(u"motor");
  EXPECT_EQ(FCatalog.CreateFullTextIndex(motor, u"Words", u"Name", u"", kKind, 0, u"", 0, 0, {},
                                         rel, words, read),
            -117);
  // The refusal comes before anything is written: the word list is as empty as SetUp left it.
  EXPECT_EQ(Words().size(), 0u) << "nothing built";
  // A column that is no Int16 column is no mask column.
  EXPECT_EQ(FCatalog.CreateFullTextIndex(motor, u"Words", u"Name", u"", kName, 0, u"", 0, 0, {},
                                         rel, words, read),
            4);

  ASSERT_EQ(Build(kFtMinimalMode), 6) << LastError();
  // Each motor has three different words, counting the oil in its Notes, so minimal mode must
  // leave all six pairs as records.
  EXPECT_EQ(pairs.RecordCount(), 6);
  EXPECT_EQ(Search(u"oil,-fan"), std::vector<int32_t>{1});
  // Makes the relation table's indexes anew from its records. Had the build dropped those, the
  // search for oil would find nothing afterwards.
  ASSERT_EQ(pairs.RegenIndex({}), 0) << LastError();
  EXPECT_EQ(Search(u"oil"), (std::vector<int32_t>{1, 2}));
}

TEST_F(RelationTableFullTextOnTables, BuildRefusals) {
  TTdbBaseTable::TRelTableBuildSizes sizes;
  // One unknown name refuses the whole column list, although Name itself exists.
  EXPECT_EQ(Motor->GenerateRelTableFullTextIndex(u"Words", sizes, {}, 0, 0, 0, nullptr, u"",
                                                 u"Name, Colour"),
            -50);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeUnknownIdentifier);
  EXPECT_EQ(
      Motor->GenerateRelTableFullTextIndex(u"Name", sizes, {}, 0, 0, 0, nullptr, u"", u"Name"),
      -14);
  // No words at all: nothing changed.
  EXPECT_EQ(Build(), -104);
}

TEST_F(RelationTableFullTextOnTables, SearchRefusals) {
  TTdbBitArray bits(8, false);
  TTdbBaseTable& words = *Table(u"words");
  TTdbBaseTable& pairs = *Table(u"motor!rel_Words");
  // The relation table stands in for the word list here. It has no record id column, so no link
  // could name its records.
  EXPECT_EQ(SearchRelTableFullText(*Motor, pairs, {&pairs}, u"x", bits, 0, u"", u""), -201)
      << "a word list without record ids";
  EXPECT_EQ(SearchRelTableFullText(*Motor, words, {&pairs, Motor}, u"x", bits, 0, u"", u""), -190)
      << "a relation table that is none";
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeInvalidRelationTable);
  // The null entry does not bring the -190 that a wrong table does. The call answers -204 for "x
  // yz", two words with no operator between them.
  EXPECT_EQ(SearchRelTableFullText(*Motor, words, {&pairs, nullptr}, u"x yz", bits, 0, u"", u""),
            -204);
}

}  // namespace
}  // namespace tdb::catalog_test
