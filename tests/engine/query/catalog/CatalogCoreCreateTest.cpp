/*
 * Makes, opens, clones, checks and closes tables through one catalog, and tests the integrity
 * rules between a child table and its parent. Creating a table only writes its files, so a case
 * opens it afterwards and works with the relation index it gets: 1 or more for an open relation, a
 * negative code for a failure, while a name lookup answers 0 when nothing is found. Opening is
 * also where foreign keys and link columns are resolved, which can bring the parent table in with
 * the child. The integrity cases put rows into the files behind the catalog's back and then call
 * the installed hooks directly, without changing any record through them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/engine/tables/BaseTableFixture.h"

namespace tdb {
namespace {

using basetable_test::TSchema;
namespace df = datafile_test;

// Tables made and opened through a catalog of the fixture's session.
class CatalogCreateBase : public basetable_test::BaseTableFixture {
 protected:
  // Built on the session's services, so what the catalog reports can be read back through
  // LastError.
  TTdbCatalog FCatalog{FSession.Services};
  const TTdbNamedDefs FNone;

  // Gives null for a relation that is not a base table, such as one opened as a virtual relation.
  TTdbBaseTable* BaseTable(int16_t RltnIdx) {
    return dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(RltnIdx));
  }
  std::string LastError() const { return dwUtf16ToUtf8(FSession.Services.LastErrorMsg()); }

  // A maker with a record id "Nr", keyed by it, and a name.
  int16_t CreateMakers(const char16_t* Name = u"makers.tdbt") {
    TSchema schema;
    df::AddRecordId(schema, u"Nr", 6);
    df::AddString(schema, u"Name", 1, 40, u"", false, 6);
    // The unnamed key over Nr supplies the index that foreign keys naming this column are bound
    // to.
    schema.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Nr", true));
    return FCatalog.CreateTable(Path(Name), u"", temNone, u"", 6, 100, schema.Columns, schema.Keys,
                                FNone, FNone, FNone);
  }
  // Motors that name their maker through MakerNo, referring to ParentColumns
  // of Parent.
  int16_t CreateMotors(std::u16string_view Parent, std::u16string_view ParentColumns) {
    // The order fixes the column numbers used by the integrity cases: Id is 1, MakerNo 2 and Maker
    // 3. MakerNo is nullable so that a motor may have no maker.
    TSchema schema;
    df::AddRecordId(schema, u"Id", 6);
    df::Add(schema, u"MakerNo", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    df::AddLink(schema, u"Maker", kTdbColLink, u"makers", 6);
    // The rule name matters, as the index of the child side is called sys_FK followed by it.
    schema.ForeignKeys.Add(TTdbForeignKeyDef::CreateStr(
        u"ToMaker", u"MakerNo", std::u16string(Parent), ParentColumns, traNone, traNone));
    return FCatalog.CreateTable(Path(u"motors.tdbt"), u"", temNone, u"", 6, 100, schema.Columns,
                                FNone, FNone, schema.ForeignKeys, FNone);
  }
};

using CatalogCoreCreate = CatalogCreateBase;

TEST_F(CatalogCoreCreate, TableWithMemoBlobAndTextIndexOpensClosesAndReopens) {
  TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Name", 1, 40, u"", false, 6);
  df::AddString(schema, u"Code", 18, 12, u"", false, 6);
  df::Add(schema, u"Notes", df::Type(kTdbColMemo, false, 6));
  df::Add(schema, u"Photo", df::Type(kTdbColBlob, false, 6));
  schema.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", true));
  TTdbNamedDefs indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByName", u"Name", false, false));
  const std::u16string path = Path(u"motors.tdbt");
  ASSERT_EQ(FCatalog.CreateTable(path, u"", temNone, u"", 6, 100, schema.Columns, schema.Keys,
                                 FNone, FNone, indexes),
            0)
      << LastError();
  EXPECT_EQ(FCatalog.FindRltnIdx(u"motors"), 0);  // not left open

  // The first round reads what the creation wrote; the second shows that closing left files that
  // can be opened again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int16_t idx = FCatalog.OpenTable(path, u"", 15, false, false, false);
    ASSERT_GE(idx, 1) << LastError();
    TTdbBaseTable* table = BaseTable(idx);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->HasMemo());
    EXPECT_TRUE(table->HasBlob());
    EXPECT_EQ(table->IndexCount(), 3);  // ByName, sys_Primary, sys_Inr
    EXPECT_GE(table->GetIndexNo(u"ByName"), 0);
    // The key over Code serves as both the primary and the id index, although the table has a
    // record id too.
    EXPECT_EQ(table->IdIndexNo(), table->PrimIndexNo());
    TStringList files;
    table->GetFileNames(files);
    // One data file, one each for memos and blobs, and one for each of the three indexes.
    EXPECT_EQ(files.Count(), 6);
    for (int32_t i = 0; i < files.Count(); ++i)
      EXPECT_TRUE(FSession.Fs.FileExists(files[i])) << dwUtf16ToUtf8(files[i]);
    FCatalog.FreeRelation(idx);
  }
}

TEST_F(CatalogCoreCreate, ACloneHasTheColumnsOfItsRelationAtTheLevelAsked) {
  TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Name", 1, 40, u"", false, 6);
  df::Add(schema, u"Notes", df::Type(kTdbColMemo, false, 6));
  schema.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Id", true));
  ASSERT_EQ(FCatalog.CreateTable(Path(u"motors.tdbt"), u"", temNone, u"", 6, 100, schema.Columns,
                                 schema.Keys, FNone, FNone, FNone),
            0)
      << LastError();
  const int16_t motors = FCatalog.OpenTable(Path(u"motors.tdbt"), u"", 15, false, false, false);
  ASSERT_GE(motors, 1) << LastError();
  // The view offers the columns of motors but is no base table, so a clone of it cannot take over
  // a level or capacity.
  const int16_t view = FCatalog.OpenVirtualRelation(u"MotorsView", *FCatalog.GetRelation(motors));
  ASSERT_GE(view, 1) << LastError();
  struct Case {
    const char* What;
    int16_t Source;
    const char16_t* File;
    int16_t Version;
    int16_t Level;
    int32_t Capacity;
  };
  // Version 0 keeps the level of the source, 9 is brought down to 6, and 4 is taken as asked. The
  // view has no capacity to pass on, so its clone gets 1000000 instead of the 100 of motors.
  const Case cases[] = {{"its own level", motors, u"copy.tdbt", 0, 6, 100},
                        {"above the highest level", motors, u"high.tdbt", 9, 6, 100},
                        {"an older level", motors, u"old.dat", 4, 4, 100},
                        {"a relation that is no table", view, u"viewcopy.tdbt", 0, 6, 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(FCatalog.CloneRelation(c.Source, Path(c.File), 42, c.Version), 0) << LastError();
    const int16_t idx = FCatalog.OpenTable(Path(c.File), u"", 15, false, false, false);
    ASSERT_GE(idx, 1) << LastError();
    TTdbBaseTable& clone = *BaseTable(idx);
    EXPECT_EQ(clone.Level(), c.Level);
    EXPECT_EQ(clone.Capacity(), c.Capacity);
    EXPECT_EQ(clone.RecordCount(), 0);
    ASSERT_EQ(clone.ColumnCount(), 3);
    for (int16_t col = 1; col <= 3; ++col)
      EXPECT_EQ(clone.GetFieldName(col), BaseTable(motors)->GetFieldName(col));
    EXPECT_TRUE(clone.HasMemo());
    FCatalog.FreeRelation(idx);
  }
  // With an unknown source the call fails before a file is made.
  EXPECT_EQ(FCatalog.CloneRelation(99, Path(u"none.tdbt"), 0, 0), -17);
  EXPECT_FALSE(FSession.Fs.FileExists(Path(u"none.tdbt")));
}

// Each index has five slots, 0 to 4. A slot outside that range gives null, whereas an index number
// that does not exist, 40 here, throws.
TEST_F(CatalogCoreCreate, IndexWorkInfosAreKeptPerIndexAndSlot) {
  ASSERT_EQ(CreateMakers(), 0) << LastError();
  const int16_t idx = FCatalog.OpenTable(Path(u"makers.tdbt"), u"", 15, false, false, false);
  ASSERT_GE(idx, 1) << LastError();
  TTdbRelation& makers = *FCatalog.GetRelation(idx);
  const TTdbSortNo primary = BaseTable(idx)->PrimIndexNo();
  TTdbLongIndexInfo* first = makers.GetIndexWorkInfo(primary, 0);
  ASSERT_NE(first, nullptr);
  // A whole key info is the caller's to fill.
  first->Bytes.fill(0xAB);
  // Asking again returns the same block, so what a caller stored in a slot is still there at the
  // next call.
  EXPECT_EQ(makers.GetIndexWorkInfo(primary, 0), first);
  TTdbLongIndexInfo* last = makers.GetIndexWorkInfo(primary, 4);
  EXPECT_NE(last, nullptr);
  EXPECT_NE(last, first);
  EXPECT_EQ(makers.GetIndexWorkInfo(primary, 5), nullptr);
  EXPECT_EQ(makers.GetIndexWorkInfo(primary, -1), nullptr);
  EXPECT_THROW(makers.GetIndexWorkInfo(40, 0), ETdbEngine);
}

// A failed opening must not leave the name registered, or the second attempt with the right key
// would meet a half-open table.
TEST_F(CatalogCoreCreate, EncipheredTableRefusesAWrongKey) {
  TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Name", 1, 40, u"", false, 6);
  const std::u16string path = Path(u"secret.tdbt");
  ASSERT_EQ(FCatalog.CreateTable(path, u"", temBlowfish, u"Jelszo", 6, 100, schema.Columns, FNone,
                                 FNone, FNone, FNone),
            0)
      << LastError();
  EXPECT_EQ(FCatalog.OpenTable(path, u"Wrong", 15, false, false, false), -38);
  EXPECT_EQ(FCatalog.FindRltnIdx(u"secret"), 0);
  const int16_t idx = FCatalog.OpenTable(path, u"Jelszo", 15, false, false, false);
  ASSERT_GE(idx, 1) << LastError();
  EXPECT_EQ(BaseTable(idx)->EncryptionMethod(), temBlowfish);
}

TEST_F(CatalogCoreCreate, CreateTableRefusals) {
  TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  ASSERT_EQ(CreateMakers(), 0) << LastError();
  // Left open on purpose, for the case that creates a table with the name of an open one.
  ASSERT_GE(FCatalog.OpenTable(Path(u"makers.tdbt"), u"", 15, false, false, false), 1);
  struct Case {
    const char* What;
    const char16_t* Name;
    const char16_t* Collation;
    bool WithColumns;
    int16_t Result;
  };
  for (const Case& c : {Case{"no columns", u"empty.tdbt", u"", false, -117},
                        Case{"a table of that name is open", u"makers.tdbt", u"", true, -35},
                        Case{"unknown collation", u"other.tdbt", u"NoSuchCollation", true, -138}}) {
    SCOPED_TRACE(c.What);
    const TTdbColumnDefs none;
    EXPECT_EQ(
        FCatalog.CreateTable(Path(c.Name), c.Collation, temNone, u"", 6, 100,
                             c.WithColumns ? schema.Columns : none, FNone, FNone, FNone, FNone),
        c.Result);
    // The services keep the code without its sign: a result of -35 is stored as 35.
    EXPECT_EQ(FSession.Services.LastErrorCode(), -c.Result);
  }
}

TEST_F(CatalogCoreCreate, CheckTableReportsIntoATemporaryTable) {
  // Set before the report is made, since that is a temporary table and needs a directory to go to.
  FSession.Services.SetPrivateDir(dwUtf8ToUtf16(FDir.Path()));
  // An unknown relation gives 0, not a negative code, so a caller has to test for 1 or more before
  // using the result.
  EXPECT_EQ(FCatalog.CheckTable(77, {}), 0);
  EXPECT_EQ(FCatalog.GetRelation(1), nullptr);  // no report made
  ASSERT_EQ(CreateMakers(), 0) << LastError();
  const int16_t makers = FCatalog.OpenTable(Path(u"makers.tdbt"), u"", 15, false, false, false);
  ASSERT_GE(makers, 1);
  const int16_t report = FCatalog.CheckTable(makers, {});
  ASSERT_GE(report, 1) << LastError();
  TTdbRelation& results = *FCatalog.GetRelation(report);
  EXPECT_TRUE(results.Temporary);
  EXPECT_EQ(results.Rights(), 0x109);
  EXPECT_TRUE(results.StdName().starts_with(u"CheckResults_"));
  // The prefix takes 13 characters, which leaves 8 that vary from report to report.
  EXPECT_EQ(results.StdName().size(), 21u);
  ASSERT_EQ(results.ColumnCount(), 5);
  int16_t no = 1;
  for (const char16_t* name :
       {u"TableName", u"ObjectType", u"ObjectName", u"Severity", u"Description"})
    EXPECT_EQ(results.GetFieldName(no++), name);
  EXPECT_EQ(results.GetDataType(2), kTdbColEnum);
  EXPECT_FALSE(results.GetColumnDef(5)->Nullable());
}

// Only motors is opened by the test. Resolving its foreign key opens makers as well and looks up
// the indexes on both sides: the primary one over Nr in the parent and the one named after the
// rule in the child.
TEST_F(CatalogCoreCreate, ForeignKeysOpenTheirParentAndFindItsIndex) {
  ASSERT_EQ(CreateMakers(), 0) << LastError();
  ASSERT_EQ(CreateMotors(u"makers", u"Nr"), 0) << LastError();
  const int16_t idx = FCatalog.OpenTable(Path(u"motors.tdbt"), u"", 15, false, false, false);
  ASSERT_GE(idx, 1) << LastError();
  const TTdbRltnIdx parent = FCatalog.FindRltnIdx(u"makers");
  ASSERT_GE(parent, 1);
  TTdbBaseTable* motors = BaseTable(idx);
  const TTdbForeignKeyDef* fk = motors->GetIntegrityRule(0);
  ASSERT_NE(fk, nullptr);
  EXPECT_EQ(fk->ParentRltnIdx(), parent);
  EXPECT_EQ(fk->ParentIndexNo(), BaseTable(parent)->PrimIndexNo());
  EXPECT_EQ(fk->ChildIndexNo(), motors->GetIndexNo(u"sys_FKToMaker"));
}

// Creating the child succeeds in both cases, because the parent is looked up only at opening. The
// first case finds no table of that name, the second finds makers but no index over Name.
TEST_F(CatalogCoreCreate, ForeignKeyFailuresAtSetup) {
  struct Case {
    const char* What;
    const char16_t* Parent;
    const char16_t* ParentColumns;
    int16_t Result;
  };
  ASSERT_EQ(CreateMakers(), 0) << LastError();
  for (const Case& c : {Case{"parent missing", u"nobody", u"Nr", -184},
                        Case{"no parent index", u"makers", u"Name", -6}}) {
    SCOPED_TRACE(c.What);
    // A table is not created over an existing one, so the files of the round before have to go
    // first. In the first round there are none, and removing a missing file is no error.
    std::filesystem::remove(dwUtf16ToUtf8(Path(u"motors.tdbt")));
    std::filesystem::remove(dwUtf16ToUtf8(Path(u"motors!sys_Inr.tdbi")));
    std::filesystem::remove(dwUtf16ToUtf8(Path(u"motors!sys_FKToMaker.tdbi")));
    std::filesystem::remove(dwUtf16ToUtf8(Path(u"motors!sys_In1.tdbi")));
    ASSERT_EQ(CreateMotors(c.Parent, c.ParentColumns), 0) << LastError();
    EXPECT_EQ(FCatalog.OpenTable(Path(u"motors.tdbt"), u"", 15, false, false, false), c.Result)
        << LastError();
    EXPECT_EQ(FCatalog.FindRltnIdx(u"motors"), 0);
    EXPECT_EQ(FCatalog.FindRltnIdx(c.Parent), 0);  // a parent it opened went with it
    // Forced, the table opens without its keys resolved.
    const int16_t forced = FCatalog.OpenTable(Path(u"motors.tdbt"), u"", 15, false, true, false);
    ASSERT_GE(forced, 1) << LastError();
    // Closed again so that the next round can delete and recreate the files.
    FCatalog.FreeRelation(forced);
  }
}

// Makers 1 and 2; motor 1 made by maker 1. The records are written into the
// data files directly and the indexes are rebuilt by the set-up.
class CatalogCoreIntegrity : public CatalogCreateBase {
 protected:
  // The order matters: both tables are made first, the rows are written while no table is open,
  // and the index files, which know nothing of those rows, are deleted before motors is opened.
  // Opening motors opens makers too, so its index is only looked up.
  void SetUp() override {
    ASSERT_EQ(CreateMakers(), 0) << LastError();
    ASSERT_EQ(CreateMotors(u"makers", u"Nr"), 0) << LastError();
    Insert(u"makers.tdbt", {{1, 1}});
    Insert(u"makers.tdbt", {{1, 2}});
    Insert(u"motors.tdbt", {{1, 1}, {2, 1}});
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
      if (entry.path().extension() == ".tdbi") std::filesystem::remove(entry.path());
    Motors = FCatalog.OpenTable(Path(u"motors.tdbt"), u"", 15, false, false, false);
    ASSERT_GE(Motors, 1) << LastError();
    Makers = FCatalog.FindRltnIdx(u"makers");
    ASSERT_GE(Makers, 1);
  }

  // Appends a record whose int32 columns (first) hold the values (second).
  void Insert(const char16_t* Name, std::initializer_list<std::pair<int16_t, int32_t>> Values) {
    // Works in two stages. The open relation is used just to lay out the record, since it knows
    // the record size and column positions; it is then freed, and the finished bytes go into the
    // heap file directly.
    std::vector<uint8_t> record;
    {
      // Opened forced, so foreign keys stay unresolved and no parent is opened alongside that
      // would have to be closed as well.
      const int16_t idx = FCatalog.OpenTable(Path(Name), u"", 15, false, true, false);
      ASSERT_GE(idx, 1) << LastError();
      TTdbRelation& table = *FCatalog.GetRelation(idx);
      // Columns that are not listed keep their zero bytes.
      record.assign(static_cast<size_t>(table.RecordSize()), 0);
      for (const auto& [column, value] : Values)
        table.SetInt32(record, column, value, false);
      FCatalog.FreeRelation(idx);
    }
    TSchema schema;
    TdwCryptor cryptor;
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), FSession.Fs,
                                                       FSession.Services.SessionHdl());
    storage->SetName(Path(Name));
    storage->SetPageSize(kTdbDataFilePageSize);
    storage->Open(false, true);
    // The file takes over the storage, which is why name, page size and opening are dealt with
    // before this line.
    TTdbHeapDataFile file(FSession.Services, std::move(storage));
    file.Open(false, true, cryptor, schema.Capacity, schema.Collation, schema.Types, schema.Columns,
              schema.Checks, schema.Keys, schema.ForeignKeys);
    ASSERT_GE(file.InsertRecord(record), 1);
    // Flushed explicitly, so that a failed write shows up here and not later as a missing row.
    ASSERT_EQ(file.Flush(), 0);
    file.Close();
  }

  // A record of the relation with int32 columns set; Null leaves them null.
  std::vector<uint8_t> Record(TTdbRltnIdx Idx,
                              std::initializer_list<std::pair<int16_t, int32_t>> Values,
                              bool Null = false) {
    // Null applies to all the listed columns at once, the record id included. The record exists
    // only in memory and is not added to the table.
    TTdbRelation& table = *FCatalog.GetRelation(Idx);
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()), 0);
    for (const auto& [column, value] : Values)
      table.SetInt32(record, column, value, Null);
    return record;
  }

  // Relation indexes in the catalog, 0 until the set-up has opened the tables.
  TTdbRltnIdx Motors = 0;
  TTdbRltnIdx Makers = 0;
};

// Both tables are closed first so that the refusal comes from the files on disk: -72, not the -35
// given when a table of that name is open.
TEST_F(CatalogCoreIntegrity, ATableIsNeverMadeOverAnExistingOne) {
  ASSERT_EQ(FCatalog.TryCloseRelation(Motors, true, true), 0);
  ASSERT_EQ(FCatalog.TryCloseRelation(Makers, true, true), 0);
  // Closed, the tables are still there: making one again would empty it.
  EXPECT_EQ(CreateMakers(), -72);
  EXPECT_NE(LastError().find("makers"), std::string::npos) << LastError();
  const int16_t again = FCatalog.OpenTable(Path(u"makers.tdbt"), u"", 15, false, false, false);
  ASSERT_GE(again, 1) << LastError();
  // Both makers from the set-up are still there, so the refused call did not touch the data.
  EXPECT_EQ(FCatalog.GetRelation(again)->RecordCount(), 2);
}

// The check runs on a record that is never written. Makers 1 and 2 exist, so 2 passes and 9 gives
// -179; a null key refers to no maker and needs no parent row.
TEST_F(CatalogCoreIntegrity, ChildKeysNeedAParentRow) {
  TTdbRelation& motors = *FCatalog.GetRelation(Motors);
  const TTdbForeignKeyDef& fk = *motors.GetIntegrityRule(0);
  struct Case {
    const char* What;
    int32_t MakerNo;
    bool Null;
    int16_t Result;
  };
  for (const Case& c : {Case{"existing maker", 2, false, 0}, Case{"no such maker", 9, false, -179},
                        Case{"no maker at all", 0, true, 0}}) {
    SCOPED_TRACE(c.What);
    const std::vector<uint8_t> record = Record(Motors, {{1, 3}, {2, c.MakerNo}}, c.Null);
    EXPECT_EQ(motors.OnCheckReferentialIntegrity()(motors, fk, record), c.Result) << LastError();
  }
}

// Motor 1 names maker 1, and nothing names maker 2. So deleting 1 or changing its key to 5 is
// refused with -180, while deleting 2 or changing it to 5 goes through, as does an update of maker
// 1 that leaves the key alone. The update hook takes the new record before the old one, and the
// last argument is true before the write.
TEST_F(CatalogCoreIntegrity, ReferencedParentsAreNotDeletedOrRekeyed) {
  TTdbRelation& makers = *FCatalog.GetRelation(Makers);
  const auto used = Record(Makers, {{1, 1}});
  const auto unused = Record(Makers, {{1, 2}});
  const auto rekeyed = Record(Makers, {{1, 5}});
  EXPECT_EQ(makers.OnExecuteDeleteIntegrityRules()(makers, {}, used, true), -180);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeIntegrityRuleViolated);
  EXPECT_EQ(makers.OnExecuteDeleteIntegrityRules()(makers, {}, unused, true), 0);
  // After the write a restricting rule has nothing to do.
  EXPECT_EQ(makers.OnExecuteDeleteIntegrityRules()(makers, {}, used, false), 0);
  EXPECT_EQ(makers.OnExecuteUpdateIntegrityRules()(makers, rekeyed, used, true), -180);
  EXPECT_EQ(makers.OnExecuteUpdateIntegrityRules()(makers, used, used, true), 0);
  EXPECT_EQ(makers.OnExecuteUpdateIntegrityRules()(makers, rekeyed, unused, true), 0);
}

// The link column has an index of its own, sys_In1, separate from the sys_FKToMaker index of the
// foreign key, though both lead to makers.
TEST_F(CatalogCoreIntegrity, LinkColumnsAreResolvedAgainstTheOpenTables) {
  TTdbRelation& motors = *FCatalog.GetRelation(Motors);
  const auto* link = dynamic_cast<const TTdbAdlColumnDef*>(motors.GetColumnDef(3));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->LinkedRltnIdx(), Makers);
  EXPECT_EQ(link->LinkIndexNo(), motors.GetIndexNo(u"sys_In1"));
  EXPECT_TRUE(motors.HasLinkField);
  EXPECT_TRUE(TdbRltnIdxInSet(motors.DirectLinkSet, Makers));
}

TEST_F(CatalogCoreIntegrity, AliasIsRegisteredWithTheIntegrityHooks) {
  TTdbRelation& motors = *FCatalog.GetRelation(Motors);
  const int16_t alias = FCatalog.OpenVirtualRelation(u"Motors2", motors);
  ASSERT_GE(alias, 1);
  TTdbRelation& view = *FCatalog.GetRelation(alias);
  EXPECT_TRUE(view.Active());
  EXPECT_EQ(FCatalog.FindRltnIdx(u"Motors2"), alias);
  // The hook converts to true only when a handler is installed, so the alias has the integrity
  // check just as a table opened from a file does.
  EXPECT_TRUE(static_cast<bool>(view.OnCheckReferentialIntegrity()));
  FCatalog.FreeRelation(alias);
}

}  // namespace
}  // namespace tdb
