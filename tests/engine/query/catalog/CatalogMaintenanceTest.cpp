#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "tests/engine/query/catalog/CatalogIntegrityFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace tdb::catalog_test {
namespace {

namespace fs = std::filesystem;

class CatalogMaintenance : public IntegrityTables {
 protected:
  void SetUp() override {
    IntegrityTables::SetUp();
    Make({});
  }
  bool OnDisk(std::u16string_view Name) { return fs::exists(dwUtf16ToUtf8(Path(Name))); }
  TTdbRltnIdx Idx(std::u16string_view Name) { return FCatalog.FindRltnIdx(Name); }
  // The code of the error a backup into Target raises; 0 for none.
  int16_t BackupError(TTdbDatabaseType Kind, std::u16string_view Target) {
    try {
      FCatalog.BackupDatabase(Kind, Target);
    } catch (const ETdbEngine& E) {
      return E.Code();
    }
    return 0;
  }
};

TEST_F(CatalogMaintenance, DeleteIsRefusedWhileTheTableIsUsed) {
  auto cursor = std::make_unique<TTdbAccessor>(*Parts, u"cursor");
  EXPECT_EQ(FCatalog.DeleteTable(Idx(u"parts"), rfmAll, {}, true), -175);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTableStillAccessed);
  EXPECT_TRUE(OnDisk(u"parts.tdbt"));
  EXPECT_GE(Idx(u"parts"), 1);
  cursor.reset();
  EXPECT_EQ(FCatalog.DeleteTable(Idx(u"parts"), rfmAll, {}, true), 0) << LastError();
  EXPECT_FALSE(OnDisk(u"parts.tdbt"));
  EXPECT_EQ(Idx(u"parts"), 0);
  // Not a base table.
  EXPECT_EQ(FCatalog.DeleteTable(TTdbRltnIdx{200}, rfmAll, {}, true), -155);
}

TEST_F(CatalogMaintenance, DeleteByNameOpensAClosedTableFirst) {
  ASSERT_EQ(FCatalog.TryCloseRelation(Idx(u"parts"), true, true), 0);
  EXPECT_EQ(FCatalog.DeleteTable(Path(u"parts.tdbt"), u"", rfmAll, {}), 0) << LastError();
  EXPECT_FALSE(OnDisk(u"parts.tdbt"));
  EXPECT_EQ(FCatalog.DeleteTable(Path(u"parts.tdbt"), u"", rfmAll, {}), -37);
}

// A table open before the rename is open again under its new name with the
// rights it had; its rows and files go along.
TEST_F(CatalogMaintenance, RenameKeepsTheTableOpenWithItsRights) {
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMotor(7), 1);
  ASSERT_EQ(AppendPart(1), 1);
  ASSERT_EQ(FCatalog.TryCloseRelation(Idx(u"parts"), true, true), 0);
  ASSERT_GE(FCatalog.OpenTable(Path(u"parts.tdbt"), u"", 3, false, false, false), 1);
  EXPECT_EQ(FCatalog.RenameTable(u"parts", u"spares", u""), 0) << LastError();
  EXPECT_EQ(Idx(u"parts"), 0);
  TTdbBaseTable* spares = Table(u"spares");
  ASSERT_NE(spares, nullptr);
  EXPECT_EQ(spares->Rights(), 3);
  EXPECT_EQ(spares->RecordCount(), 1);
  EXPECT_TRUE(OnDisk(u"spares.tdbt"));
  EXPECT_FALSE(OnDisk(u"parts.tdbt"));
  // Its foreign key still holds under the new name.
  EXPECT_EQ(Column(*spares, kPartMotor), (std::vector<int32_t>{1}));

  // A closed table is renamed and stays closed.
  ASSERT_EQ(FCatalog.TryCloseRelation(Idx(u"spares"), true, true), 0);
  EXPECT_EQ(FCatalog.RenameTable(Path(u"spares.tdbt"), u"parts", u""), 0) << LastError();
  EXPECT_EQ(Idx(u"parts"), 0);
  EXPECT_TRUE(OnDisk(u"parts.tdbt"));
}

TEST_F(CatalogMaintenance, RenameRefusalsChangeNothing) {
  EXPECT_EQ(FCatalog.RenameTable(u"parts", u"motors", u""), -35);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTableAlreadyOpen);
  auto cursor = std::make_unique<TTdbAccessor>(*Parts, u"cursor");
  EXPECT_EQ(FCatalog.RenameTable(u"parts", u"spares", u""), -175);
  cursor.reset();
  EXPECT_TRUE(OnDisk(u"parts.tdbt"));
  EXPECT_FALSE(OnDisk(u"spares.tdbt"));
  EXPECT_GE(Idx(u"parts"), 1);
}

// A store with two relation columns to the makers, each with its relation
// table of (owner, maker) links.
class CatalogMaintenanceRelations : public CatalogMaintenance {
 protected:
  void SetUp() override {
    CatalogMaintenance::SetUp();
    const TTdbNamedDefs none;
    for (const char16_t* column : {u"Makers", u"Others"}) {
      basetable_test::TSchema pairs;
      df::AddLink(pairs, u"Owner", kTdbColLink, u"store", 6);
      df::AddLink(pairs, u"Target", kTdbColLink, u"makers", 6);
      ASSERT_EQ(FCatalog.CreateTable(Path(u"store!rel_" + std::u16string(column) + u".tdbt"), u"",
                                     temNone, u"", 6, 100, pairs.Columns, none, none, none, none),
                0)
          << LastError();
    }
    basetable_test::TSchema store;
    df::AddRecordId(store, u"Id", 6);
    df::AddLink(store, u"Makers", kTdbColRelation, u"makers", 6, true);
    df::AddLink(store, u"Others", kTdbColRelation, u"makers", 6, true);
    ASSERT_EQ(FCatalog.CreateTable(Path(u"store.tdbt"), u"", temNone, u"", 6, 100, store.Columns,
                                   none, none, none, none),
              0)
        << LastError();
    ASSERT_GE(FCatalog.OpenTable(Path(u"store.tdbt"), u"", 7, true, false, false), 1)
        << LastError();
  }
};

TEST_F(CatalogMaintenanceRelations, RenameTakesTheRelationTablesAlong) {
  ASSERT_GE(Idx(u"store!rel_Makers"), 1);
  EXPECT_EQ(FCatalog.RenameTable(u"store", u"shop", u""), 0) << LastError();
  for (const char16_t* name : {u"shop.tdbt", u"shop!rel_Makers.tdbt", u"shop!rel_Others.tdbt"})
    EXPECT_TRUE(OnDisk(name)) << dwUtf16ToUtf8(name);
  for (const char16_t* name : {u"store.tdbt", u"store!rel_Makers.tdbt", u"store!rel_Others.tdbt"})
    EXPECT_FALSE(OnDisk(name)) << dwUtf16ToUtf8(name);
  ASSERT_NE(Table(u"shop"), nullptr);
  EXPECT_EQ(Table(u"shop")->Rights(), 7);
  EXPECT_GE(Idx(u"shop!rel_Makers"), 1);
}

// The table's own files will not take the new name: the relation tables
// renamed before get their old names back and the table is open as before.
TEST_F(CatalogMaintenanceRelations, AFailedRenameUndoesTheRelationTables) {
  fs::create_directories(Disk(u"shop.tdbt/taken"));
  EXPECT_EQ(FCatalog.RenameTable(u"store", u"shop", u""), -3);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeFileWriteError);
  for (const char16_t* name : {u"store.tdbt", u"store!rel_Makers.tdbt", u"store!rel_Others.tdbt"})
    EXPECT_TRUE(OnDisk(name)) << dwUtf16ToUtf8(name);
  EXPECT_FALSE(OnDisk(u"shop!rel_Makers.tdbt"));
  ASSERT_NE(Table(u"store"), nullptr);
  EXPECT_EQ(Table(u"store")->Rights(), 7);
}

// rfmList keeps the relation tables of the listed columns.
TEST_F(CatalogMaintenanceRelations, DeleteKeepsTheListedRelationTables) {
  const int16_t keep[] = {2};
  EXPECT_EQ(FCatalog.DeleteTable(Idx(u"store"), rfmList, keep, true), 0) << LastError();
  EXPECT_FALSE(OnDisk(u"store.tdbt"));
  EXPECT_TRUE(OnDisk(u"store!rel_Makers.tdbt"));
  EXPECT_FALSE(OnDisk(u"store!rel_Others.tdbt"));
}

TEST_F(CatalogMaintenance, CheckTableReportsIntoATemporaryTable) {
  const int32_t before = FCatalog.RelationCount();
  EXPECT_EQ(FCatalog.CheckTable(TTdbRltnIdx{200}, {}), 0);
  EXPECT_EQ(FCatalog.RelationCount(), before);
  ASSERT_EQ(AppendMaker(7), 1);
  for (const TTdbRltnIdx idx : {Idx(u"makers"), TTdbRltnIdx{0}}) {
    const int16_t report = FCatalog.CheckTable(idx, {});
    ASSERT_GT(report, 0) << LastError();
    TTdbRelation* results = FCatalog.GetRelation(static_cast<TTdbRltnIdx>(report));
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->Temporary);
    EXPECT_EQ(results->RecordCount(), 0);
    ASSERT_EQ(FCatalog.TryCloseRelation(static_cast<TTdbRltnIdx>(report), true, true), 0);
  }
  EXPECT_EQ(FCatalog.RelationCount(), before);
}

// A relation whose check fails with error 9.
class FailingCheck : public tdb_test::StubRelation {
 public:
  using StubRelation::StubRelation;
  int16_t Check(TTdbRelation&, const TTdbProgressFunc&) override {
    return Services().SetLastError(9, u"broken");
  }
};

// A failed check answers its error, for one relation as for all, and the
// report that is not handed back is closed.
TEST_F(CatalogMaintenance, AFailedCheckAnswersItsErrorAndClosesTheReport) {
  std::unique_ptr<TTdbRelation> broken = std::make_unique<FailingCheck>(FSession.Services, u"b.x");
  const int16_t idx = FCatalog.AddRelation(broken);
  ASSERT_GE(idx, 1);
  const int32_t before = FCatalog.RelationCount();
  for (const TTdbRltnIdx which : {static_cast<TTdbRltnIdx>(idx), TTdbRltnIdx{0}}) {
    EXPECT_EQ(FCatalog.CheckTable(which, {}), -9);
    EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeOutputFormatError);
    EXPECT_EQ(FCatalog.RelationCount(), before);
  }
}

using DatabaseBackup = CatalogMaintenance;

TEST_F(DatabaseBackup, IntoADirectoryCopiesEveryTableWhole) {
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMotor(7), 1);
  ASSERT_EQ(AppendPart(1), 1);
  ASSERT_NO_THROW(FCatalog.BackupDatabase(dbtDbDirectory, Path(u"saved/copy")));
  for (const char16_t* name :
       {u"saved/copy/makers.tdbt", u"saved/copy/motors.tdbt", u"saved/copy/parts.tdbt"})
    EXPECT_TRUE(OnDisk(name)) << dwUtf16ToUtf8(name);
  // The copy opens on its own, with its rows and a clean check.
  basetable_test::TSession other(2, 2);
  TTdbCatalog copy(other.Services);
  const int16_t idx = copy.OpenTable(Path(u"saved/copy/parts.tdbt"), u"", 15, false, false, false);
  ASSERT_GE(idx, 1) << dwUtf16ToUtf8(other.Services.LastErrorMsg());
  EXPECT_EQ(copy.GetRelation(static_cast<TTdbRltnIdx>(idx))->RecordCount(), 1);
  EXPECT_EQ(copy.FindRelation(u"makers")->RecordCount(), 1);
  const int16_t report = copy.CheckTable(0, {});
  ASSERT_GT(report, 0);
  EXPECT_EQ(copy.GetRelation(static_cast<TTdbRltnIdx>(report))->RecordCount(), 0);
}

TEST_F(DatabaseBackup, IntoASingleFile) {
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_NO_THROW(FCatalog.BackupDatabase(dbtSingleFile, Path(u"box")));
  ASSERT_TRUE(OnDisk(u"box.tdbd"));
  EXPECT_TRUE(TdwCompoundFileIntf::IsCompoundFile(Path(u"box.tdbd")));
  TdwCompoundFileIntf box;
  box.SetFileName(Path(u"box.tdbd"));
  box.Open();
  for (const char16_t* name : {u"\\makers.tdbt", u"\\motors.tdbt", u"\\parts.tdbt"})
    EXPECT_TRUE(box.FileExists(name)) << dwUtf16ToUtf8(name);
  box.Close();
}

TEST_F(DatabaseBackup, AnExistingTargetIsRefusedAndKept) {
  fs::create_directories(dwUtf16ToUtf8(Path(u"taken")));
  for (const auto kind : {dbtDbDirectory, dbtSingleFile}) {
    const std::u16string target = Path(kind == dbtSingleFile ? u"taken.tdbd" : u"taken");
    EXPECT_EQ(BackupError(kind, target), kTdbeFileExists);
    EXPECT_TRUE(fs::exists(dwUtf16ToUtf8(Path(u"taken"))));
    EXPECT_TRUE(fs::is_empty(dwUtf16ToUtf8(Path(u"taken"))));
    if (kind == dbtDbDirectory) fs::create_directories(dwUtf16ToUtf8(Path(u"taken.tdbd")));
  }
  // The read locks were given back: the tables take writes again.
  EXPECT_EQ(AppendMaker(7), 1);
}

// A table whose flush the disk refuses (the disk of the tables, not the
// one of the backup) has files without the rows it acknowledged, which wait
// in its redo file, not copied: the backup fails rather than pose as whole,
// leaves no target, and the rows reach the files at the next write.
TEST_F(DatabaseBackup, ASourceTableThatCannotBeFlushedFailsTheBackup) {
  ASSERT_EQ(AppendMaker(7), 1);
  FSession.Fs.FailWrites = true;
  EXPECT_EQ(BackupError(dbtDbDirectory, Path(u"unflushed")), kTdbeFileWriteError);
  FSession.Fs.FailWrites = false;
  EXPECT_FALSE(OnDisk(u"unflushed"));
  EXPECT_EQ(AppendMaker(8), 2) << LastError();
  ASSERT_NO_THROW(FCatalog.BackupDatabase(dbtDbDirectory, Path(u"saved")));
  basetable_test::TSession other(2, 2);
  TTdbCatalog copy(other.Services);
  const int16_t idx = copy.OpenTable(Path(u"saved/makers.tdbt"), u"", 15, false, false, false);
  ASSERT_GE(idx, 1) << dwUtf16ToUtf8(other.Services.LastErrorMsg());
  EXPECT_EQ(copy.GetRelation(static_cast<TTdbRltnIdx>(idx))->RecordCount(), 2);
}

// A source file that cannot be read fails the backup, and the target it
// made goes again: no partial copy poses as a backup.
TEST_F(DatabaseBackup, AFailedBackupLeavesNoTarget) {
  ASSERT_EQ(AppendMaker(7), 1);
  FSession.Fs.FailReads = true;
  EXPECT_EQ(BackupError(dbtDbDirectory, Path(u"partial")), kTdbeFileReadError);
  FSession.Fs.FailReads = false;
  EXPECT_FALSE(OnDisk(u"partial"));
  // The backup's flush could not read what it would overwrite, so it wrote
  // nothing; the backup said so. The append acknowledged before it waits in
  // the redo file, which the next write puts in the files first: nothing
  // is lost, and nothing is reported twice.
  EXPECT_EQ(Makers->BeginWrite(true), 0);
  Makers->EndWrite();
  EXPECT_EQ(AppendMaker(8), 2);
}

TEST_F(DatabaseBackup, CompressingADirectoryDatabaseDoesNothing) {
  EXPECT_EQ(FCatalog.CompressDatabase(), 0);
  EXPECT_EQ(FCatalog.RelationCount(), 3);
}

// Linux would let a table another process has open be renamed or unlinked
// under it; both must be refused as the original platform did.
TEST_F(CatalogMaintenance, RenameAndDeleteRefusedWhileAnotherProcessHasTheTableMultiProcess) {
  FCatalog.StartUnlockThread();
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMotor(7), 1);
  CatalogProcess other(77);
  ASSERT_TRUE(other.Ready());
  ASSERT_EQ(other.Ask("open " + Disk(u"parts.tdbt")), "ok 1");
  ASSERT_EQ(FCatalog.TryCloseRelation(Idx(u"parts"), true, true), 0);
  ASSERT_GE(FCatalog.OpenTable(Path(u"parts.tdbt"), u"", 7, false, false, false), 1);
  EXPECT_EQ(FCatalog.RenameTable(u"parts", u"spares", u""), -103);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTableInUse);
  // Still open, with its rights, under its name.
  ASSERT_NE(Table(u"parts"), nullptr);
  EXPECT_EQ(Table(u"parts")->Rights(), 7);
  EXPECT_EQ(FCatalog.DeleteTable(Idx(u"parts"), rfmAll, {}, true), -103);
  EXPECT_TRUE(OnDisk(u"parts.tdbt"));
  EXPECT_FALSE(OnDisk(u"spares.tdbt"));
  EXPECT_EQ(other.Ask("append parts 2 1"), "ok 1");

  ASSERT_EQ(other.Ask("close parts"), "ok");
  EXPECT_EQ(FCatalog.RenameTable(u"parts", u"spares", u""), 0) << LastError();
  EXPECT_EQ(Table(u"spares")->RecordCount(), 1);
  EXPECT_EQ(FCatalog.DeleteTable(Idx(u"spares"), rfmAll, {}, true), 0) << LastError();
  EXPECT_FALSE(OnDisk(u"spares.tdbt"));
  FCatalog.StopUnlockThread();
}

// A backup taken while another process appends is a consistent copy: it
// opens and checks clean.
TEST_F(DatabaseBackup, TakenWhileAnotherProcessAppendsChecksCleanMultiProcess) {
  FCatalog.StartUnlockThread();
  ASSERT_EQ(AppendMaker(7), 1);
  CatalogProcess other(77);
  ASSERT_TRUE(other.Ready());
  ASSERT_EQ(other.Ask("open " + Disk(u"motors.tdbt")), "ok 1");
  ASSERT_EQ(other.Ask("appendmany motors 2 7 300"), "started");
  for (const char16_t* dir : {u"first", u"second"})
    ASSERT_NO_THROW(FCatalog.BackupDatabase(dbtDbDirectory, Path(dir)));
  EXPECT_EQ(other.ReadLine(), "done 300");
  FCatalog.StopUnlockThread();
  for (const char16_t* dir : {u"first", u"second"}) {
    SCOPED_TRACE(dwUtf16ToUtf8(dir));
    basetable_test::TSession session(2, 2);
    TTdbCatalog copy(session.Services);
    const std::u16string motors = Path(dir) + u"/motors.tdbt";
    const int16_t idx = copy.OpenTable(motors, u"", 15, false, false, false);
    ASSERT_GE(idx, 1) << dwUtf16ToUtf8(session.Services.LastErrorMsg());
    const int32_t rows = copy.GetRelation(static_cast<TTdbRltnIdx>(idx))->RecordCount();
    EXPECT_LE(rows, 300);
    const int16_t report = copy.CheckTable(0, {});
    ASSERT_GT(report, 0);
    EXPECT_EQ(copy.GetRelation(static_cast<TTdbRltnIdx>(report))->RecordCount(), 0);
  }
}

// Compressing a single-file database is refused while another process has
// it open.
TEST_F(DatabaseBackup, CompressRefusedWhileAnotherProcessHasTheDatabaseMultiProcess) {
  TdwCompoundFileIntf box;
  box.SetFileName(Path(u"one.tdbd"));
  box.SetPageSize(8192);
  box.NewFile();
  box.SetSharedAccess(true);
  box.Open();
  basetable_test::TSession session(2, 2);
  session.Services.SetDataFileSystem(&box);
  session.Services.SetDatabaseType(dbtSingleFile);
  TTdbCatalog single(session.Services);
  {
    tvl_test::HelperProcess holder("tdb_compoundhelper", {"open", Disk(u"one.tdbd")});
    ASSERT_EQ(holder.ReadLine(), "opened");
    EXPECT_EQ(single.CompressDatabase(), -100);
    EXPECT_EQ(session.Services.LastErrorCode(), kTdbeFileWriteError);
  }
  EXPECT_EQ(single.CompressDatabase(), 0) << dwUtf16ToUtf8(session.Services.LastErrorMsg());
  box.Close();
}

}  // namespace
}  // namespace tdb::catalog_test
