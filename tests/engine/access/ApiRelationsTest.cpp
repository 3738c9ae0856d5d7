/*
 * Exercises the calls that take a relation handle: plain and full-text indexes, record counters,
 * link lookups, restructuring and closing. Most tests share a fixture with a motors table and an
 * alias of it in a local session; they compare the returned status with the last error and with
 * what the catalog shows afterwards. The progress call-backs are plain functions, so they record
 * into global lists, which that fixture empties before each test. The remote tests run one
 * sequence of calls in a local session and again through a server process, write the answers into
 * a string each time and require both strings to be equal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAdlModel.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"
#include "tests/engine/access/InterfaceFixture.h"
#include "tests/engine/access/TestServerProcess.h"
#include "tests/engine/query/catalog/CursorFixture.h"
#include "tests/platform/pipe/PipeDirectoryScope.h"

namespace tdb {
namespace {

namespace df = datafile_test;

// Global because CountProgress receives no caller's parameter through which it could reach a
// test's own list.
std::vector<std::pair<int32_t, int32_t>> gProgress;
int16_t CountProgress(int32_t Achieved, int32_t Total) {
  gProgress.emplace_back(Achieved, Total);
  return 0;
}
std::vector<void*> gProgressParams;
// Keeps only the parameter, so a test can check that the pointer it handed in comes back unchanged
// with each report.
int16_t CountProgress2(int32_t, int32_t, void* Param) {
  gProgressParams.push_back(Param);
  return 0;
}

// A session with the motors database open, its table as a relation and
// an alias of it (a relation that is no base table).
class ApiRelations : public session_test::InterfaceFixture {
 protected:
  // The steps build on each other: the open database gives the catalog that creates motors,
  // opening motors gives FRltn, and the alias is laid over the relation FRltn leads to.
  void SetUp() override {
    InterfaceFixture::SetUp();
    gProgress.clear();
    gProgressParams.clear();
    FSess = NewSession();
    ASSERT_EQ(TdbSessOpenDb(FSess, Path(""), u"", u"", 1024, 0), kTdbrOk);
    ASSERT_EQ(cursor_test::CreateMotorsTable(Catalog(), Path("motors.tdbt")), 0);
    FRltn = TdbSessOpenTable(FSess, u"motors", u"", 15, false, false).Value();
    ASSERT_GT(FRltn, 0);
    const int16_t alias = Catalog().OpenVirtualRelation(u"alias", Relation());
    ASSERT_GT(alias, 0);
    // OpenVirtualRelation answers an index in the catalog, while the interface calls under test
    // want a handle, so the index is converted first.
    FAlias = Catalog().CalcRltnHdl(static_cast<TTdbRltnIdx>(alias));
  }

  TTdbCatalog& Catalog() { return GetLocalSessionOf(FSess)->Catalog(); }
  // "makers", and "store" whose relation column Makers leads to them
  // through the relation table "store!rel_Makers".
  void MakeStore() {
    // The relation table is created before store, although its Owner column links to store.
    // CreateTable is thus expected to accept a link whose target does not exist yet.
    df::TSchema makers;
    df::AddRecordId(makers, u"Id", 6);
    MakeTable("makers.tdbt", makers);
    MakeLinkPair("store!rel_Makers.tdbt", u"store", u"makers");
    df::TSchema store;
    df::AddRecordId(store, u"Id", 6);
    df::AddLink(store, u"Makers", kTdbColRelation, u"makers", 6, true);
    MakeTable("store.tdbt", store);
  }
  // A level-6 table of the directory with Schema's columns only.
  void MakeTable(const char* File, const df::TSchema& Schema) {
    // One empty list serves all the optional definitions. The last of them takes the indexes, as
    // the full-text test shows.
    const TTdbNamedDefs none;
    ASSERT_EQ(Catalog().CreateTable(Path(File), u"", temNone, u"", 6, 100, Schema.Columns, none,
                                    none, none, none),
              0);
  }
  // The relation table File between the records of Owner and Target.
  void MakeLinkPair(const char* File, std::u16string Owner, std::u16string Target) {
    // Each record of such a table joins one owner record to one target record through two link
    // columns.
    df::TSchema pairs;
    df::AddLink(pairs, u"Owner", kTdbColLink, std::move(Owner), 6);
    df::AddLink(pairs, u"Target", kTdbColLink, std::move(Target), 6);
    MakeTable(File, pairs);
  }
  // Goes from the handle to the catalog index and from there to the object, anew on each call. It
  // must not be used once FRltn is closed.
  TTdbRelation& Relation() { return *Catalog().GetRelation(TTdbCatalog::GetRltnIdx(FRltn)); }
  int16_t LastErrorCode() {
    int16_t code = 0;
    char16_t text[256];
    TdbSessGetLastError(FSess, code, text, 255);
    return code;
  }
  // Puts code and text into one string, meant to be streamed into a failed check.
  std::string LastErrorText() {
    int16_t code = 0;
    char16_t text[256] = {};
    TdbSessGetLastError(FSess, code, text, 255);
    return std::to_string(code) + " " + dwUtf16ToUtf8(text);
  }
  // The names come back in a single string, and the tests search it with find, which also matches
  // parts of names. "ByName" would be found in "ByNameQty", so a test needs names that are not
  // contained in one another.
  std::u16string IndexNames() {
    char16_t names[512] = {};
    EXPECT_EQ(TdbRltnGetIndexNames(FRltn, names, 511), kTdbrOk);
    return names;
  }
  // Appends motors with the given names; the cursor stays open.
  int16_t Fill(const std::vector<std::u16string>& Names) {
    // The caller owns the returned cursor and ends it with TdbTableDelete. Only Name is set; the
    // other columns are left to the table. The checks are EXPECTs because ASSERT cannot be used in
    // a function that returns a value.
    const int16_t handle = TdbTableCreate(FRltn, u"fill").Value();
    EXPECT_GT(handle, 0);
    for (const std::u16string& name : Names) {
      EXPECT_EQ(TdbTableAppend(handle), kTdbrOk);
      EXPECT_EQ(TdbGetCursor(handle)->SetFieldAsStringW({}, u"Name", name), 0);
      EXPECT_EQ(TdbTableAppendConfirm(handle), kTdbrOk);
    }
    return handle;
  }

  int16_t FSess = 0;
  int16_t FRltn = 0;
  int16_t FAlias = 0;
};

TEST_F(ApiRelations, IndexesAreMadeRebuiltAndDeleted) {
  // "b" occurs twice, which a non-unique index has to accept. The cursor is deleted at once, as
  // only the rows are needed.
  TdbTableDelete(Fill({u"b", u"a", u"b"}));
  EXPECT_EQ(TdbRltnCreateIndex(FRltn, u"ByNameQty", u"Name,Qty", false, 100, CountProgress),
            kTdbrOk);
  EXPECT_NE(IndexNames().find(u"ByNameQty"), std::u16string::npos);
  char16_t desc[256] = {};
  EXPECT_EQ(TdbRltnGetIndexDesc(FRltn, u"ByNameQty", desc, 255, true, false), kTdbrOk);

  struct TCase {
    const char16_t* Name;
    const char16_t* Desc;
    bool Unique;
  };
  // A taken name, an unknown column, a name of the system's own.
  for (const TCase& c : {TCase{u"ByNameQty", u"Qty", false}, TCase{u"ByNope", u"Nope", false},
                         TCase{u"sys_Mine", u"Name", true}}) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Name));
    // Three different reasons give the same -18. What went wrong can be told only from the last
    // error, so that must be set each time.
    EXPECT_EQ(TdbRltnCreateIndex(FRltn, c.Name, c.Desc, c.Unique, 100, nullptr).Value(), -18);
    EXPECT_NE(LastErrorCode(), 0);
  }
  EXPECT_EQ(IndexNames().find(u"ByNope"), std::u16string::npos);

  gProgress.clear();
  EXPECT_EQ(TdbRltnRefreshIndex(FRltn, u"ByNameQty", CountProgress), kTdbrOk);
  // An empty name stands for all indexes of the table, while an unknown name is an error with its
  // own answer.
  EXPECT_EQ(TdbRltnRefreshIndex(FRltn, u"", CountProgress), kTdbrOk);
  EXPECT_EQ(TdbRltnRefreshIndex(FRltn, u"Missing", nullptr).Value(), -16);
  EXPECT_EQ(TdbRltnGetIndexDesc(FRltn, u"ByNameQty", desc, 255, true, false), kTdbrOk);

  EXPECT_EQ(TdbRltnDeleteIndex(FRltn, u"ByNameQty"), kTdbrOk);
  EXPECT_EQ(IndexNames().find(u"ByNameQty"), std::u16string::npos);
  // An unknown name leaves no last error behind.
  EXPECT_EQ(TdbRltnDeleteIndex(FRltn, u"ByNameQty").Value(), -16);
  EXPECT_EQ(LastErrorCode(), 0);
  // The primary index belongs to the table.
  EXPECT_EQ(TdbRltnDeleteIndex(FRltn, u"sys_Primary").Value(), -48);

  // Base tables only; no relation at all.
  for (int16_t hdl : {FAlias, int16_t{0}}) {
    SCOPED_TRACE(hdl);
    EXPECT_EQ(TdbRltnCreateIndex(hdl, u"X", u"Name", false, 0, nullptr), kTdbrInvalidRelation);
    EXPECT_EQ(TdbRltnDeleteIndex(hdl, u"ByName"), kTdbrInvalidRelation);
    EXPECT_EQ(TdbRltnRefreshIndex(hdl, u"", nullptr), kTdbrInvalidRelation);
    EXPECT_EQ(TdbRltnRecalcAutoInc(hdl), kTdbrInvalidRelation);
  }
}

TEST_F(ApiRelations, AUniqueIndexOverDuplicatesIsRefusedAndLeavesNoFile) {
  TdbTableDelete(Fill({u"b", u"a", u"b"}));
  // The two rows named "b" break the uniqueness. The status is the general -18 and the last error
  // -30 gives the reason. A refused build must leave neither the name in the catalog nor the index
  // file in the directory.
  EXPECT_EQ(TdbRltnCreateIndex(FRltn, u"ByNameU", u"Name", true, 100, nullptr).Value(), -18);
  EXPECT_EQ(LastErrorCode(), -30) << LastErrorText();
  EXPECT_EQ(IndexNames().find(u"ByNameU"), std::u16string::npos);
  EXPECT_FALSE(Exists("motors!ByNameU.tdbi"));
  // The record ids differ: unique over them is made.
  EXPECT_EQ(TdbRltnCreateIndex(FRltn, u"ByNameIdU", u"Name,Id", true, 100, nullptr), kTdbrOk)
      << LastErrorText();
  EXPECT_NE(IndexNames().find(u"ByNameIdU"), std::u16string::npos);
}

TEST_F(ApiRelations, RecalcAutoIncSetsTheCounterAfterTheHighestId) {
  // The three rows carry the ids 1, 2 and 3. With the counter set back to 2, the next append would
  // meet an id in use; recalculation finds 3 as the highest, so the row "d" gets 4.
  const int16_t handle = Fill({u"a", u"b", u"c"});
  // The counter put back behind the ids already given.
  ASSERT_EQ(TdbTableSetNextRecordId(handle, cursor_test::kId, 2), kTdbrOk);
  EXPECT_EQ(TdbRltnRecalcAutoInc(FRltn), kTdbrOk);
  ASSERT_EQ(TdbTableAppend(handle), kTdbrOk);
  ASSERT_EQ(TdbGetCursor(handle)->SetFieldAsStringW({}, u"Name", u"d"), 0);
  ASSERT_EQ(TdbTableAppendConfirm(handle), kTdbrOk);
  int32_t id = 0;
  // After the confirmation the cursor stands on the new row, so its record buffer holds the id
  // just given.
  Relation().GetInt32(TdbGetCursor(handle)->GetRecordPtr(), cursor_test::kId, id);
  EXPECT_EQ(id, 4);
  TdbTableDelete(handle);
}

TEST_F(ApiRelations, CloseRefusesARelationInUse) {
  char16_t name[64] = {};
  EXPECT_EQ(TdbRltnGetRelationTableName(FRltn, u"Tags", name, 63), kTdbrOk);
  EXPECT_EQ(std::u16string(name),
            TTdbRelation::CalcRelTableFileName(Relation().StdName(), u"Tags", 6));
  // A limit of 3 cuts the name to three characters and still answers kTdbrOk. A caller cannot tell
  // from the status that a name was shortened.
  EXPECT_EQ(TdbRltnGetRelationTableName(FRltn, u"Tags", name, 3), kTdbrOk);
  EXPECT_EQ(std::u16string(name).size(), 3u);

  const int16_t cursor = TdbTableCreate(FRltn, u"user").Value();
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(TdbRltnClose(FRltn), kTdbrCannotDeleteTable);
  // The refused close has left the relation usable: 0 is the true count of the empty table. After
  // the successful close further down, the same call answers -101.
  EXPECT_EQ(TdbRltnRecordCount(FRltn), 0);
  TdbTableDelete(cursor);
  // The alias stands on it too.
  EXPECT_EQ(TdbRltnClose(FRltn), kTdbrCannotDeleteTable);
  // The alias has to go first, because the relation under it cannot be closed while the alias
  // stands.
  EXPECT_EQ(TdbRltnClose(FAlias), kTdbrOk);
  EXPECT_EQ(TdbRltnClose(FRltn), kTdbrOk);
  EXPECT_EQ(TdbRltnRecordCount(FRltn), -101);
  EXPECT_EQ(TdbRltnClose(FRltn), kTdbrInvalidRelation);
}

TEST_F(ApiRelations, FullTextIndexesComeAndGoByName) {
  TdbTableDelete(Fill({u"red motor", u"blue pump"}));
  // The word list is an ordinary table with one text column and an index on it. The index
  // definition goes into the last list of CreateTable.
  df::TSchema schema;
  df::AddString(schema, u"Word", kTdbColWideString, 30, u"", false, 6);
  TTdbNamedDefs indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByWord", u"Word", false, false));
  const TTdbNamedDefs none;
  ASSERT_EQ(Catalog().CreateTable(Path("words.tdbt"), u"", temNone, u"", 6, 100, schema.Columns,
                                  none, none, none, indexes),
            0);
  // Only its address matters: it serves as a recognizable caller's parameter.
  int marker = 0;
  EXPECT_EQ(TdbRltnCreateFullTextIndex2(FRltn, u"Text", u"Name", u"words", u" -", CountProgress2,
                                        &marker),
            kTdbrOk);
  EXPECT_EQ(TdbRltnGetFullTextIndexCount(FRltn).Value(), 1);
  // A name taken already.
  EXPECT_EQ(TdbRltnCreateFullTextIndex2(FRltn, u"Text", u"Name", u"words", u" -", nullptr, nullptr)
                .Value(),
            -18);
  gProgressParams.clear();
  // The index was made as "Text", so its name is found without regard to case.
  EXPECT_EQ(TdbRltnRefreshFullTextIndex(FRltn, u"text", CountProgress2, &marker), kTdbrOk);
  // Without this check the loop below would also pass when no progress was reported at all.
  EXPECT_FALSE(gProgressParams.empty());
  for (void* param : gProgressParams)
    EXPECT_EQ(param, &marker);
  EXPECT_EQ(TdbRltnRefreshFullTextIndex(FRltn, u"Nope", nullptr, nullptr).Value(), -16);
  EXPECT_EQ(TdbRltnDeleteFulltextIndex(FRltn, u"Nope").Value(), -16);
  EXPECT_EQ(TdbRltnDeleteFulltextIndex(FRltn, u"Text"), kTdbrOk);
  EXPECT_EQ(TdbRltnGetFullTextIndexCount(FRltn).Value(), 0);

  // For handle 0 this call answers kTdbrInvalidSession, whereas the plain index calls answer
  // kTdbrInvalidRelation for it. The alias gives kTdbrInvalidRelation here too.
  EXPECT_EQ(TdbRltnDeleteFulltextIndex(0, u"Text"), kTdbrInvalidSession);
  EXPECT_EQ(TdbRltnDeleteFulltextIndex(FAlias, u"Text"), kTdbrInvalidRelation);
  EXPECT_EQ(TdbRltnRefreshFullTextIndex(FAlias, u"Text", nullptr, nullptr), kTdbrInvalidRelation);
  EXPECT_EQ(TdbRltnCreateFullTextIndex2(FAlias, u"T", u"Name", u"words", u"", nullptr, nullptr),
            kTdbrInvalidRelation);
}

TEST_F(ApiRelations, KeywordIndexNamesOfATableWithoutRelationColumns) {
  // Nothing but the closing zero; cut to one character it is that zero.
  for (int16_t maxLen : {int16_t{10}, int16_t{1}}) {
    SCOPED_TRACE(maxLen);
    // The filling shows how far the call writes: the second place must still hold '#', so exactly
    // one zero was stored at the front.
    std::vector<char16_t> names(12, u'#');
    EXPECT_EQ(TdbRltnFullTextIndexGetIndexNames(FRltn, names, maxLen), kTdbrOk);
    EXPECT_EQ(names[0], u'\0');
    EXPECT_EQ(names[1], u'#');
  }
  std::vector<char16_t> relation(8, u'#');
  EXPECT_EQ(TdbRltnFullTextIndexGetRelationNames(FRltn, FAlias, relation, 7), kTdbrOk);
  EXPECT_EQ(relation[0], u'\0');
}

TEST_F(ApiRelations, RelationColumnsNameTheirRelationTables) {
  MakeStore();
  const int16_t rltn = TdbSessOpenTable(FSess, u"store", u"", 15, false, false).Value();
  ASSERT_GT(rltn, 0);
  // The test opened only store. The relation table and makers are found by name because opening
  // store brought them in.
  const int16_t relTable = TdbSessFindRltnHdl(FSess, u"store!rel_Makers").Value();
  ASSERT_GT(relTable, 0);
  const int16_t target = TdbSessFindRltnHdl(FSess, u"makers").Value();
  ASSERT_GT(target, 0);

  char16_t name[128] = {};
  ASSERT_EQ(TdbRltnGetRelationTableName(rltn, u"Makers", name, 127), kTdbrOk);
  EXPECT_NE(std::u16string(name).find(u"store!rel_Makers"), std::u16string::npos);
  // The tables the relation columns relate to, each name ended by a zero,
  // one more zero after the last; cut short, a zero stands in the last
  // place.
  std::vector<char16_t> names(40, u'#');
  ASSERT_EQ(TdbRltnFullTextIndexGetIndexNames(rltn, names, 39), kTdbrOk);
  // Six letters, the zero ending the name and the closing zero make eight places; the ninth must
  // still be '#'. The length is given because the compared text contains zeros.
  EXPECT_EQ(std::u16string(names.data(), 9), std::u16string(u"makers\0\0#", 9));
  std::fill(names.begin(), names.end(), u'#');
  ASSERT_EQ(TdbRltnFullTextIndexGetIndexNames(rltn, names, 5), kTdbrOk);
  // A limit of 5 leaves room for "make" and the zero in the fifth place. The sixth place lies
  // beyond the limit and stays untouched.
  EXPECT_EQ(std::u16string(names.data(), 6), std::u16string(u"make\0#", 6));
  ASSERT_EQ(TdbRltnFullTextIndexGetRelationNames(rltn, target, name, 127), kTdbrOk);
  EXPECT_EQ(std::u16string(name), u"Makers");
  // The relation table itself is not the target of a relation column, so the answer is an empty
  // name and not an error.
  ASSERT_EQ(TdbRltnFullTextIndexGetRelationNames(rltn, relTable, name, 127), kTdbrOk);
  EXPECT_EQ(std::u16string(name), u"");
  // Rebuilding every index takes the relation table's along.
  EXPECT_EQ(TdbRltnRefreshIndex(rltn, u"", nullptr), kTdbrOk);
}

// The relation-table kind of full-text index through the interface: the
// definition record's zero-separated field list, the counts it gets back,
// a cursor on the word list put back to its first record, refusals.
TEST_F(ApiRelations, RelationTableFullTextIndexIsBuiltFromItsDefinition) {
  df::TSchema words;
  df::AddString(words, u"Word", kTdbColWideString, 30, u"", false, 6);
  df::AddRecordId(words, u"Nr", 6, u"Word");
  MakeTable("words.tdbt", words);
  MakeLinkPair("shelf!rel_Words.tdbt", u"shelf", u"words");
  df::TSchema shelf;
  df::AddRecordId(shelf, u"Id", 6);
  df::AddString(shelf, u"Name", kTdbColString, 40, u"", true, 6);
  df::AddString(shelf, u"Place", kTdbColString, 40, u"", true, 6);
  df::AddLink(shelf, u"Words", kTdbColRelation, u"words", 6, true);
  MakeTable("shelf.tdbt", shelf);
  const int16_t rltn = TdbSessOpenTable(FSess, u"shelf", u"", 15, false, false).Value();
  ASSERT_GT(rltn, 0);
  const int16_t cursor = TdbTableCreate(rltn, u"fill").Value();
  ASSERT_GT(cursor, 0);
  for (const auto& [name, place] : {std::pair{u"red pump", u"hall"}, {u"blue fan", u"yard"}}) {
    ASSERT_EQ(TdbTableAppend(cursor), kTdbrOk);
    ASSERT_EQ(TdbGetCursor(cursor)->SetFieldAsStringW({}, u"Name", name), 0);
    ASSERT_EQ(TdbGetCursor(cursor)->SetFieldAsStringW({}, u"Place", place), 0);
    ASSERT_EQ(TdbTableAppendConfirm(cursor), kTdbrOk);
  }
  const int16_t wordRltn = TdbSessFindRltnHdl(FSess, u"words").Value();
  ASSERT_GT(wordRltn, 0);
  // Opened before the index is built, so the test can see where the build leaves a cursor that
  // already stands on the word list.
  const int16_t wordCursor = TdbTableCreate(wordRltn, u"list").Value();
  ASSERT_GT(wordCursor, 0);

  api::TTdbFullTextDefinition def{};
  TdbSetField(def.IndexTable, u"words");
  TdbSetField(def.Relation, u"Words");
  // The length must be given, as the text would otherwise end at the first zero. Name and its zero
  // take 5 places, Place and its zero 6, the closing zero 1; the thirteenth is the literal's own
  // terminator.
  const std::u16string list(u"Name\0Place\0\0", 13);
  std::copy(list.begin(), list.end(), def.FieldList);
  def.IncludeNewWords = 1;
  ASSERT_EQ(TdbRltnCreateFullTextIndex(rltn, def, CountProgress), kTdbrOk) << LastErrorText();
  // The call writes its counts back into the definition. Two rows were read; "red pump", "hall",
  // "blue fan" and "yard" hold six different words, each in one row, which makes six words in the
  // list and six pairs in the relation table.
  EXPECT_EQ(def.RecordsRead, 2);
  EXPECT_EQ(def.SizeOfIndexTable, 6);
  EXPECT_EQ(def.SizeOfRelTable, 6);
  EXPECT_FALSE(gProgress.empty());
  EXPECT_EQ(TdbTableGetRecNo(wordCursor), 1) << "the word list's cursor at its start";
  TTdbFulltextResult found(0);
  // The cast to a reference throws if the cursor's relation is not a base table, so a wrong kind
  // cannot slip through as a null pointer.
  auto& table = dynamic_cast<TTdbBaseTable&>(TdbGetCursor(cursor)->Relation());
  // "pump" is only in the first row and "yard" only in the second. Two hits therefore mean that
  // "+" joins the words as alternatives.
  EXPECT_EQ(table.SearchFullText3(u"Words", u"yard+pump", found, 1), 2);

  // The table component's form, each name with the column marker "$".
  const std::u16string marked(u"$Name\0$Place\0\0", 15);
  std::fill(std::begin(def.FieldList), std::end(def.FieldList), u'\0');
  std::copy(marked.begin(), marked.end(), def.FieldList);
  ASSERT_EQ(TdbRltnCreateFullTextIndex(rltn, def, nullptr), kTdbrOk) << LastErrorText();
  // Still six pairs after a second build over the same rows: a rebuild replaces the old pairs and
  // does not add to them.
  EXPECT_EQ(def.SizeOfRelTable, 6);
  // A list that runs to the field's end without its closing pair of zeros
  // is refused, never read beyond.
  for (size_t i = 0; i < std::size(def.FieldList); ++i)
    def.FieldList[i] = (i % 5 == 4) ? u'\0' : u"Name"[i % 5];
  EXPECT_EQ(TdbRltnCreateFullTextIndex(rltn, def, nullptr).Value(), -10);
  // Here there is no zero at all, so not even the first name has an end.
  std::fill(std::begin(def.FieldList), std::end(def.FieldList), u'x');
  EXPECT_EQ(TdbRltnCreateFullTextIndex(rltn, def, nullptr).Value(), -10);
  // The good list is put back so that the refusals below can come only from the other settings.
  std::copy(list.begin(), list.end(), def.FieldList);

  // Without new words nothing changes: the build's -104 is the answer.
  def.IncludeNewWords = 0;
  def.UseExistingIndexTable = 1;
  EXPECT_EQ(TdbRltnCreateFullTextIndex(rltn, def, nullptr).Value(), -104);
  // Name is a column of shelf but no relation column. The status is the same -10 as for a bad
  // field list; the last error -50 tells them apart.
  TdbSetField(def.Relation, u"Name");
  EXPECT_EQ(TdbRltnCreateFullTextIndex(rltn, def, nullptr).Value(), -10);
  EXPECT_EQ(LastErrorCode(), -50);
  TdbSetField(def.IndexTable, u"nothing");
  // The relation column is still the wrong one here, yet the answer concerns the index table, so
  // the table name is examined first.
  EXPECT_EQ(TdbRltnCreateFullTextIndex(rltn, def, nullptr), kTdbrInvalidRelation);
}

TEST_F(ApiRelations, ParentRelationsAndMasterLinksFollowTheLinkModel) {
  MakeStore();
  const TTdbNamedDefs none;
  df::TSchema engines;
  df::AddRecordId(engines, u"Id", 6);
  df::AddLink(engines, u"Maker", kTdbColLink, u"makers", 6, true);
  ASSERT_EQ(Catalog().CreateTable(Path("engines.tdbt"), u"", temNone, u"", 6, 100, engines.Columns,
                                  none, none, none, none),
            0);
  // Opening store and engines also brings in makers, which both link to; it is then found by name
  // without being opened.
  const int16_t storeHdl = TdbSessOpenTable(FSess, u"store", u"", 15, false, false).Value();
  const int16_t enginesHdl = TdbSessOpenTable(FSess, u"engines", u"", 15, false, false).Value();
  ASSERT_GT(storeHdl, 0);
  ASSERT_GT(enginesHdl, 0);
  const int16_t makersHdl = TdbSessFindRltnHdl(FSess, u"makers").Value();
  ASSERT_GT(makersHdl, 0);
  TTdbAdlModel& model = Catalog().AdlModel();
  // The lookup of a master link must leave the primary relation of the model as it was, whether it
  // succeeds or fails. This value is compared after both outcomes.
  const TTdbRltnIdx primaryBefore = model.PrimaryRltnIdx();

  char16_t parent[64] = {};
  char16_t child[64] = {};
  // Master makers: the engines hang below it by their link column.
  EXPECT_EQ(TdbRltnGetMasterLink(enginesHdl, makersHdl, parent, child, 63, 63).Value(), 2);
  EXPECT_NE(std::u16string(child), u"");
  EXPECT_EQ(model.PrimaryRltnIdx(), primaryBefore);
  const std::u16string childDesc = child;
  // One character less than the description needs. This call refuses with -103 where
  // TdbRltnGetRelationTableName would cut the name short.
  EXPECT_EQ(TdbRltnGetMasterLink(enginesHdl, makersHdl, parent, child, 63,
                                 static_cast<int16_t>(childDesc.size() - 1))
                .Value(),
            -103);
  EXPECT_EQ(model.PrimaryRltnIdx(), primaryBefore);

  // Master store: the makers are reached through the relation table, whose
  // own parent is the store; the relation column names the join.
  ASSERT_EQ(model.SetPrimaryRltnIdx(TTdbCatalog::GetRltnIdx(storeHdl)), 0);
  // Filled so that the empty child description expected below must have been written by the call
  // and cannot be left over.
  std::fill(std::begin(parent), std::end(parent), u'#');
  std::fill(std::begin(child), std::end(child), u'#');
  // The answer is the parent's handle, not a status. The primary itself has no parent and gives 0.
  EXPECT_EQ(TdbRltnGetParentRltn(makersHdl, parent, child, 63, 63).Value(), storeHdl);
  EXPECT_EQ(std::u16string(parent), u"Makers");
  EXPECT_EQ(std::u16string(child), u"");
  // "Makers" has six characters, so a limit of five is too small and is refused.
  EXPECT_EQ(TdbRltnGetParentRltn(makersHdl, parent, child, 5, 63).Value(), -103);
  EXPECT_EQ(TdbRltnGetParentRltn(storeHdl, parent, child, 63, 63).Value(), 0);  // the primary
  EXPECT_EQ(TdbRltnGetMasterLink(makersHdl, storeHdl, parent, child, 63, 63).Value(), 2);
  EXPECT_EQ(model.PrimaryRltnIdx(), TTdbCatalog::GetRltnIdx(storeHdl));

  // No relation has the handle 999. The two calls report it with different codes: -17 for the
  // parent and -105 for the master link, the latter whichever of its two handles is wrong.
  EXPECT_EQ(TdbRltnGetParentRltn(999, parent, child, 63, 63).Value(), -17);
  EXPECT_EQ(TdbRltnGetMasterLink(999, storeHdl, parent, child, 63, 63).Value(), -105);
  EXPECT_EQ(TdbRltnGetMasterLink(makersHdl, 999, parent, child, 63, 63).Value(), -105);
}

TEST(ApiRelationsBrackets, CheckBracketsChangeOnlyOutsideLiteralsAndAcrossLevelFive) {
  struct TCase {
    const char16_t* Condition;
    int16_t From, To;
    const char16_t* Expected;
  };
  // Levels below 5 write column names in braces, level 5 and above in square brackets. From 3 to 6
  // "{Qty}" becomes "[Qty]", and from 6 to 4 it goes back. In the second case '[x]' and "{y}" stay
  // because they are quoted, while [z] outside becomes {z}. From 4 to 4 and from 5 to 6 the border
  // is not crossed, so nothing changes.
  const TCase cases[] = {
      {u"{Qty} > 1", 3, 6, u"[Qty] > 1"},
      {u"[Qty] = '[x]' and \"{y}\" = [z]", 6, 4, u"{Qty} = '[x]' and \"{y}\" = {z}"},
      {u"Name = '{' or {Qty} > 0", 4, 5, u"Name = '{' or [Qty] > 0"},
      {u"{Qty} > 1", 4, 4, u"{Qty} > 1"},
      {u"[Qty] > 1", 5, 6, u"[Qty] > 1"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ConvertCheckBrackets(c.Condition, c.From, c.To), c.Expected)
        << dwUtf16ToUtf8(c.Condition) << " " << c.From << "->" << c.To;
}

TEST_F(ApiRelations, RestructureKeepsRowsAndRefusesChecksAtOldLevels) {
  df::TSchema schema;
  df::AddString(schema, u"Name", kTdbColString, 20, u"", false, 3);
  df::Add(schema, u"Qty", df::Type(kTdbColInt16, true, 3), kTdbColOptNullable);
  const TTdbNamedDefs none;
  ASSERT_EQ(Catalog().CreateTable(Path("old3.dat"), u"", temNone, u"", 3, 100, schema.Columns, none,
                                  none, none, none),
            0);
  const int16_t rltn = TdbSessOpenTable(FSess, u"old3.dat", u"", 15, false, false).Value();
  ASSERT_GT(rltn, 0);
  const int16_t handle = TdbTableCreate(rltn, u"fill").Value();
  ASSERT_GT(handle, 0);
  for (const char16_t* name : {u"a", u"b"}) {
    ASSERT_EQ(TdbTableAppend(handle), kTdbrOk);
    ASSERT_EQ(TdbGetCursor(handle)->SetFieldAsStringW({}, u"Name", name), 0);
    ASSERT_EQ(TdbTableAppendConfirm(handle), kTdbrOk);
  }
  // Restructuring takes the complete list of wanted columns, so the present ones are read first
  // and the new one is appended. Column numbers start at 1, places in the vector at 0.
  std::vector<api::TTdbFieldSpec> fields(2);
  for (int16_t i = 1; i <= 2; ++i)
    ASSERT_EQ(TdbTableGetFieldSpec(handle, i, fields[static_cast<size_t>(i - 1)]), kTdbrOk);
  TdbTableDelete(handle);
  api::TTdbFieldSpec extra{};
  TdbSetField(extra.Name, u"Extra");
  extra.FldType = kTdbColLongInt;
  // Nullable, as the two rows already in the table have no value for the new column.
  extra.Options = kTdbColOptNullable;
  fields.push_back(extra);

  // Taken from the table itself, so the first attempt keeps level 3 and the second differs in the
  // level alone.
  api::TTdbTableInfo info{};
  ASSERT_EQ(TdbRltnGetTableInfo(rltn, info), kTdbrOk);
  api::TTdbCheckSpec check{};
  TdbSetField(check.Name, u"Positive");
  // Braces outside and inside a literal in one condition: only the first pair may change when the
  // level rises.
  TdbSetField(check.SearchCondition, u"1 = 1 or {Name} = '{x}'");
  // Level 3 takes no checks: refused before anything changes.
  EXPECT_EQ(
      TdbRltnRestructure(rltn, info, u"", fields, {}, std::span(&check, 1), {}, nullptr).Value(),
      -21);
  EXPECT_EQ(LastErrorCode(), -117);
  // No check and no third column: the refused call has changed neither the checks nor the columns.
  EXPECT_EQ(TdbRltnGetCheckCount(rltn).Value(), 0);
  std::vector<api::TTdbFieldSpec> again(3);
  const int16_t before = TdbTableCreate(rltn, u"look").Value();
  EXPECT_EQ(TdbTableGetNumFields(before).Value(), 2);
  TdbTableDelete(before);

  // At level 6 the check is SQL and its brackets change outside the
  // literal.
  info.Level = 6;
  gProgress.clear();
  ASSERT_EQ(
      TdbRltnRestructure(rltn, info, u"", fields, {}, std::span(&check, 1), {}, CountProgress),
      kTdbrOk)
      << LastErrorText();
  ASSERT_EQ(TdbRltnGetCheckCount(rltn).Value(), 1);
  api::TTdbCheckSpec stored{};
  ASSERT_EQ(TdbRltnGetCheckSpec(rltn, 0, stored), kTdbrOk);
  EXPECT_EQ(TdbFieldText(stored.SearchCondition), u"1 = 1 or [Name] = '{x}'");
  // The handle from before the restructuring still leads to the table, now with its new structure
  // and both rows.
  EXPECT_EQ(TdbRltnRecordCount(rltn), 2);
  const int16_t after = TdbTableCreate(rltn, u"look").Value();
  EXPECT_EQ(TdbTableGetNumFields(after).Value(), 3);
  EXPECT_EQ(TdbTableGetFieldNo(after, u"Extra").Value(), 3);
  std::u16string names;
  TTdbRelation& table = TdbGetCursor(after)->Relation();
  // The record size is asked anew, because the added column and the new level change the record's
  // layout.
  std::vector<uint8_t> record(static_cast<size_t>(TdbTableGetRecordSize(after).Value()));
  // Moving past the last row gives a negative answer, which ends the loop. The names are strung
  // together, so "ab" proves content, number and order of the rows at once.
  for (int32_t r = TdbTableFirst(after); r >= 0; r = TdbTableMoveBy(after, 1)) {
    ASSERT_EQ(TdbTableGetRecord(after, record, static_cast<int32_t>(record.size())), kTdbrOk);
    std::u16string name;
    table.GetAsStringW(record, 1, name);
    names += name;
  }
  EXPECT_EQ(names, u"ab");
  TdbTableDelete(after);
  ASSERT_EQ(TdbRltnGetTableInfo(rltn, info), kTdbrOk);
  EXPECT_EQ(info.Level, 6);

  EXPECT_EQ(TdbRltnRestructure(FAlias, info, u"", fields, {}, {}, {}, nullptr),
            kTdbrInvalidRelation);
}

class ApiRelationsRemote : public session_test::InterfaceFixture {
 protected:
  // FDir belongs to the base class and therefore exists before this member is initialized. The
  // server is started on the same directory, so both sides agree on where the pipes are.
  tvl_test::PipeDirectoryScope FPipes{FDir.Path()};
};

TEST_F(ApiRelationsRemote, RelationRoutinesAgreeOnLocalAndServerSessionsMultiProcess) {
  // Declared before the sessions are made, so the server runs until the end of the test and
  // outlasts both rounds.
  tvl_test::ServerProcess server(std::string(TDB_TOOLS_DIR) + "/tdb_testserver", FDir.Path());
  ASSERT_TRUE(server.Ready());
  std::vector<std::u16string> outcomes;
  int n = 0;
  // The empty location gives a local session, "db@." one on the server. Each round has its own
  // database directory, db1 and db2, so neither meets tables of the other.
  for (const std::u16string location : {u"", u"db@."}) {
    const std::u16string db = Path("db" + std::to_string(++n));
    const int16_t session = TdbCreateSession(location).Value();
    ASSERT_GT(session, 0);
    ASSERT_EQ(TdbSessCreateDatabase(session, 0, db, 0, 1, u""), kTdbrOk);
    ASSERT_EQ(TdbSessOpenDb(session, db, u"", u"", 1024, 0), kTdbrOk);
    // The table is made by a local session of the test on the same files.
    const int16_t helper = NewSession();
    ASSERT_EQ(TdbSessOpenDb(helper, db, u"", u"", 1024, 0), kTdbrOk);
    ASSERT_EQ(
        cursor_test::CreateMotorsTable(GetLocalSessionOf(helper)->Catalog(), db + u"/motors.tdbt"),
        0);
    // The helper is closed before the session under test opens the table, so the table's later
    // calls do not compete with it.
    TdbSessDelete(helper);
    const int16_t rltn = TdbSessOpenTable(session, u"motors", u"", 15, false, false).Value();
    ASSERT_GT(rltn, 0);
    auto num = [](int32_t Value) { return dwUtf8ToUtf16(std::to_string(Value)); };
    std::u16string got;
    char16_t text[128] = {};
    // From here on each answer is appended to one string, separated by bars. A difference between
    // the two sessions then shows up in a single comparison, with the place where it occurred.
    got += num(TdbRltnCreateIndex(rltn, u"ByQtyName", u"Qty,Name", false, 0, nullptr).Value());
    got += u"|" + num(TdbRltnCreateIndex(rltn, u"ByQtyName", u"Qty", false, 0, nullptr).Value());
    got += u"|" + num(TdbRltnRefreshIndex(rltn, u"ByQtyName", nullptr).Value());
    got += u"|" + num(TdbRltnRefreshIndex(rltn, u"Missing", nullptr).Value());
    TdbRltnGetIndexNames(rltn, text, 127);
    got += u"|" + std::u16string(text);
    got += u"|" + num(TdbRltnDeleteIndex(rltn, u"ByQtyName").Value());
    got += u"|" + num(TdbRltnDeleteIndex(rltn, u"ByQtyName").Value());
    got += u"|" + num(TdbRltnGetRelationTableName(rltn, u"Tags", text, 127).Value());
    // The name without the database's directory, which differs.
    const std::u16string relTable(text);
    // If the name has no slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole
    // name is taken.
    got += u"|" + relTable.substr(relTable.find_last_of(u'/') + 1);
    std::vector<char16_t> names(8, u'#');
    got += u"|" + num(TdbRltnFullTextIndexGetIndexNames(rltn, names, 5).Value());
    // Recorded as numbers because a zero cannot be seen in the string. The third place is included
    // to show whether both sessions leave the rest of the buffer alone.
    got += u"|" + num(names[0]) + u"," + num(names[2]);
    got += u"|" + num(TdbRltnFullTextIndexGetRelationNames(rltn, rltn, text, 10).Value());
    got += u"|" + std::u16string(text);
    got += u"|" + num(TdbRltnDeleteFulltextIndex(rltn, u"Text").Value());
    // Restructured with one more column and a check.
    const int16_t cursor = TdbTableCreate(rltn, u"specs").Value();
    // A negative status would turn into a huge size in the conversion, so it is raised to 0. The
    // error then appears as a difference in the string and not as a failed allocation.
    std::vector<api::TTdbFieldSpec> fields(
        static_cast<size_t>(std::max<int16_t>(TdbTableGetNumFields(cursor).Value(), 0)));
    for (size_t i = 0; i < fields.size(); ++i)
      TdbTableGetFieldSpec(cursor, static_cast<int16_t>(i + 1), fields[i]);
    TdbTableDelete(cursor);
    api::TTdbFieldSpec extra{};
    TdbSetField(extra.Name, u"Extra");
    extra.FldType = kTdbColLongInt;
    extra.Options = kTdbColOptNullable;
    fields.push_back(extra);
    api::TTdbCheckSpec check{};
    TdbSetField(check.Name, u"Always");
    TdbSetField(check.SearchCondition, u"1 = 1");
    api::TTdbTableInfo info{};
    TdbRltnGetTableInfo(rltn, info);
    got += u"|" +
           num(TdbRltnRestructure(rltn, info, u"", fields, {}, std::span(&check, 1), {}, nullptr)
                   .Value());
    got += u"|" + num(TdbRltnGetCheckCount(rltn).Value());
    const int16_t after = TdbTableCreate(rltn, u"after").Value();
    got += u"|" + num(TdbTableGetFieldNo(after, u"Extra").Value());
    TdbTableDelete(after);
    got += u"|" + num(TdbRltnClose(rltn).Value());
    // The relation was closed just before, so this records the answer for a closed handle, not a
    // count.
    got += u"|" + num(TdbRltnRecordCount(rltn));
    // A table made from field specifications and renamed, both by name.
    api::TTdbTableInfo made{};
    TdbSetField(made.FileName, u"parts");
    made.Level = 6;
    made.Capacity = 100;
    api::TTdbFieldSpec partName{};
    TdbSetField(partName.Name, u"Name");
    partName.FldType = kTdbColWideString;
    partName.Param = 20;
    got += u"|" +
           num(TdbSessCreateTable(session, made, u"", std::span(&partName, 1), {}, {}, {}).Value());
    got += u"|" + num(TdbSessCreateTable(session, made, u"", std::span(&partName, 1), {}, {}, {})
                          .Value());  // there already
    got += u"|" + num(TdbSessRenameTable(session, u"parts", u"pieces", u"").Value());
    const int16_t pieces = TdbSessOpenTable(session, u"pieces", u"", 15, false, false).Value();
    // When opening fails, its error value is recorded in place of the count, so the string still
    // shows what happened.
    got += u"|" + num(pieces > 0 ? TdbRltnRecordCount(pieces) : pieces);
    outcomes.push_back(got);
    EXPECT_EQ(TdbSessDelete(session), kTdbrOk);
  }
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], outcomes[1]);
  // Equal strings could also be equally wrong, so parts of the first are checked against fixed
  // values. The start reads: index made, name taken, refreshed, unknown name.
  EXPECT_EQ(outcomes[0].substr(0, 12), u"0|-18|0|-16|");
  // Restructured without error, one check, and Extra as column 7 behind the six of motors.
  EXPECT_NE(outcomes[0].find(u"|0|1|7|"), std::u16string::npos) << dwUtf16ToUtf8(outcomes[0]);
  // The end reads: table made, refused the second time with -14, renamed, and no records under the
  // new name.
  EXPECT_TRUE(outcomes[0].ends_with(u"|0|-14|0|0")) << dwUtf16ToUtf8(outcomes[0]);
}

// Both kinds of full-text index made and refreshed on a server: the same
// answers and counts as at home, and the server's progress reaches the
// caller's call-back with the caller's parameter.
TEST_F(ApiRelationsRemote, FullTextIndexesAreMadeOnServersWithProgressMultiProcess) {
  tvl_test::ServerProcess server(std::string(TDB_TOOLS_DIR) + "/tdb_testserver", FDir.Path());
  ASSERT_TRUE(server.Ready());
  std::vector<std::u16string> outcomes;
  int n = 0;
  for (const std::u16string location : {u"", u"db@."}) {
    SCOPED_TRACE(dwUtf16ToUtf8(location));
    const std::u16string db = Path("ft" + std::to_string(++n));
    const int16_t session = TdbCreateSession(location).Value();
    ASSERT_GT(session, 0);
    ASSERT_EQ(TdbSessCreateDatabase(session, 0, db, 0, 1, u""), kTdbrOk);
    ASSERT_EQ(TdbSessOpenDb(session, db, u"", u"", 1024, 0), kTdbrOk);
    {
      // The tables are made by a local session of the test on the same files.
      const int16_t helper = NewSession();
      ASSERT_EQ(TdbSessOpenDb(helper, db, u"", u"", 1024, 0), kTdbrOk);
      TTdbCatalog& catalog = GetLocalSessionOf(helper)->Catalog();
      const TTdbNamedDefs none;
      auto make = [&](const std::u16string& File, const df::TSchema& Schema,
                      const TTdbNamedDefs& Indexes) {
        ASSERT_EQ(catalog.CreateTable(db + u"/" + File, u"", temNone, u"", 6, 100, Schema.Columns,
                                      none, none, none, Indexes),
                  0);
      };
      // Two word lists are needed: dict with a sort index for the full-text index that has a name
      // of its own, and words with record ids for the kind that stores its hits in a relation
      // table.
      df::TSchema dictionary;
      df::AddString(dictionary, u"Word", kTdbColWideString, 30, u"", false, 6);
      TTdbNamedDefs byWord;
      byWord.Add(std::make_unique<TTdbSortDef>(u"ByWord", u"Word", false, false));
      make(u"dict.tdbt", dictionary, byWord);
      df::TSchema words;
      df::AddString(words, u"Word", kTdbColWideString, 30, u"", false, 6);
      df::AddRecordId(words, u"Nr", 6, u"Word");
      make(u"words.tdbt", words, none);
      df::TSchema pairs;
      df::AddLink(pairs, u"Owner", kTdbColLink, u"shelf", 6);
      df::AddLink(pairs, u"Target", kTdbColLink, u"words", 6);
      make(u"shelf!rel_Words.tdbt", pairs, none);
      df::TSchema shelf;
      df::AddRecordId(shelf, u"Id", 6);
      df::AddString(shelf, u"Name", kTdbColString, 40, u"", true, 6);
      df::AddString(shelf, u"Place", kTdbColString, 40, u"", true, 6);
      df::AddLink(shelf, u"Words", kTdbColRelation, u"words", 6, true);
      make(u"shelf.tdbt", shelf, none);
      const int16_t filled = TdbSessOpenTable(helper, u"shelf", u"", 15, false, false).Value();
      ASSERT_GT(filled, 0);
      const int16_t cursor = TdbTableCreate(filled, u"fill").Value();
      ASSERT_GT(cursor, 0);
      for (const auto& [name, place] : {std::pair{u"red pump", u"hall"}, {u"blue fan", u"yard"}}) {
        ASSERT_EQ(TdbTableAppend(cursor), kTdbrOk);
        ASSERT_EQ(TdbGetCursor(cursor)->SetFieldAsStringW({}, u"Name", name), 0);
        ASSERT_EQ(TdbGetCursor(cursor)->SetFieldAsStringW({}, u"Place", place), 0);
        ASSERT_EQ(TdbTableAppendConfirm(cursor), kTdbrOk);
      }
      TdbSessDelete(helper);
    }
    const int16_t rltn = TdbSessOpenTable(session, u"shelf", u"", 15, false, false).Value();
    ASSERT_GT(rltn, 0);
    auto num = [](int32_t Value) { return dwUtf8ToUtf16(std::to_string(Value)); };
    std::u16string got;
    int marker = 0;
    // This fixture does not empty the global list, so the test does it before each call whose
    // progress it wants to see.
    gProgressParams.clear();
    got += num(TdbRltnCreateFullTextIndex2(rltn, u"Text", u"Name,Place", u"dict", u" -",
                                           CountProgress2, &marker)
                   .Value());
    EXPECT_FALSE(gProgressParams.empty()) << "progress of the build";
    gProgressParams.clear();
    // The loop that follows checks the parameters of this call only, since the list was emptied
    // after the build. A parameter that crossed to the server and back must still be the caller's
    // own address.
    got += u"|" + num(TdbRltnRefreshFullTextIndex(rltn, u"text", CountProgress2, &marker).Value());
    EXPECT_FALSE(gProgressParams.empty()) << "progress of the refresh";
    for (void* param : gProgressParams)
      EXPECT_EQ(param, &marker);
    got += u"|" + num(TdbRltnRefreshFullTextIndex(rltn, u"Nope", nullptr, nullptr).Value());
    got += u"|" + num(TdbRltnGetFullTextIndexCount(rltn).Value());

    api::TTdbFullTextDefinition def{};
    TdbSetField(def.IndexTable, u"words");
    TdbSetField(def.Relation, u"Words");
    const std::u16string list(u"Name\0Place\0\0", 13);
    std::copy(list.begin(), list.end(), def.FieldList);
    def.IncludeNewWords = 1;
    got += u"|" + num(TdbRltnCreateFullTextIndex(rltn, def, nullptr).Value());
    // The definition is read after the call, so on the server round these counts must have
    // travelled back into the caller's record. Expected are 2 rows, 6 words and 6 pairs, with the
    // name of the word list unchanged.
    got += u"|" + num(def.RecordsRead) + u"," + num(def.SizeOfIndexTable) + u"," +
           num(def.SizeOfRelTable) + u"," + TdbFieldText(def.IndexTable);
    // Name is no relation column, so the last entry records a refusal, which must be the same -10
    // from both sessions.
    TdbSetField(def.Relation, u"Name");
    got += u"|" + num(TdbRltnCreateFullTextIndex(rltn, def, nullptr).Value());
    outcomes.push_back(got);
    EXPECT_EQ(TdbSessDelete(session), kTdbrOk);
  }
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], outcomes[1]);
  // Both field names were indexed: four words of two rows, each counted.
  EXPECT_EQ(outcomes[0], u"0|0|-16|1|0|2,6,6,words|-10") << dwUtf16ToUtf8(outcomes[0]);
}

}  // namespace
}  // namespace tdb
