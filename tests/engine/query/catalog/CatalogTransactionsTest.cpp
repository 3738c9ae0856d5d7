#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/TdbLockFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/engine/core/LockSessionProcess.h"
#include "tests/engine/tables/BaseTableFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using tdb_test::StubRelation;

// A relation holding write locks whose End may fail.
class WriteLocked : public StubRelation {
 public:
  using StubRelation::StubRelation;
  int16_t Writes = 0;
  int16_t Reads = 0;
  int16_t CountReadLocks() override { return Reads; }
  int16_t CountWriteLocks() override { return Writes; }
  int16_t EndWrite() override {
    --Writes;
    return Hit("EndWrite");
  }
};

class CatalogTransactions : public ::testing::Test {
 protected:
  WriteLocked& Add(int16_t Writes) {
    auto r = std::make_unique<WriteLocked>(FServices, u"t.tdbt");
    r->Writes = Writes;
    WriteLocked& added = *r;
    std::unique_ptr<TTdbRelation> owned = std::move(r);
    EXPECT_GE(FCatalog.AddRelation(owned), 1);
    // What the catalog's own accessor asked when it was made.
    added.Log.Calls.clear();
    return added;
  }

  TTdbServices FServices{6};
  TTdbCatalog FCatalog{FServices};
};

// One failing End does not keep the other tables locked, and the
// transaction is over.
TEST_F(CatalogTransactions, AFailingEndStillEndsTheOthers) {
  WriteLocked& a = Add(1);
  WriteLocked& b = Add(1);
  WriteLocked& c = Add(1);
  WriteLocked& idle = Add(0);
  b.Answer = -3;
  c.Answer = -4;
  ASSERT_EQ(FCatalog.BeginTransaction(), 0);
  EXPECT_EQ(FCatalog.EndTransaction(true), -3);
  EXPECT_EQ(FServices.IsolationLevel(), tilNone);
  for (WriteLocked* r : {&a, &b, &c, &idle})
    EXPECT_EQ(r->Writes, 0) << r->RltnIdx();
  EXPECT_TRUE(idle.Log.Calls.empty());
}

// A held read lock refuses the end with the table's name; the transaction
// goes on and a later end finishes it.
TEST_F(CatalogTransactions, AReadLockKeepsTheTransactionOpen) {
  WriteLocked& a = Add(1);
  a.Reads = 1;
  ASSERT_EQ(FCatalog.BeginTransaction(), 0);
  EXPECT_EQ(FCatalog.EndTransaction(false), -170);
  EXPECT_EQ(FServices.LastErrorCode(), kTdbeTableHasLocks);
  EXPECT_EQ(a.Writes, 1);
  EXPECT_EQ(FCatalog.BeginTransaction(), -183);
  a.Reads = 0;
  EXPECT_EQ(FCatalog.EndTransaction(false), 0);
  EXPECT_EQ(a.Writes, 0);
  EXPECT_EQ(FCatalog.EndTransaction(false), 0);  // none runs any more
}

// Closing stops the unlock thread before the first relation closes: once
// any table has begun to close, no table hears the thread again. The watch
// also keeps the clock of the thread's latest round.
struct TUnlockWatch {
  const TTdbCatalog* Catalog = nullptr;
  std::atomic<int> ClosedWhileRunning{0};
  std::atomic<int> Calls{0};
  std::atomic<uint32_t> LastTicks{0};
};

class WatchedRelation : public StubRelation, public ITdbDeferredUnlock {
 public:
  WatchedRelation(TTdbServices& Services, TUnlockWatch& Watch)
      : StubRelation(Services, u"w.tdbt"), FWatch(Watch) {}
  void CheckUnlock(uint32_t Ticks, bool) override {
    FWatch.LastTicks = Ticks;
    ++FWatch.Calls;
  }

 protected:
  int16_t DoClose() override {
    // The thread's loop must have returned already: then no sweep can
    // reach this table or any other.
    if (FWatch.Catalog != nullptr && FWatch.Catalog->UnlockThreadRunning())
      ++FWatch.ClosedWhileRunning;
    return StubRelation::DoClose();
  }

 private:
  TUnlockWatch& FWatch;
};

TEST_F(CatalogTransactions, CloseStopsTheUnlockThreadBeforeTheFirstRelationThread) {
  TUnlockWatch watch;
  watch.Catalog = &FCatalog;
  for (int i = 0; i < 3; ++i) {
    auto r = std::make_unique<WatchedRelation>(FServices, watch);
    r->Open(false);
    std::unique_ptr<TTdbRelation> owned = std::move(r);
    ASSERT_EQ(FCatalog.AddRelation(owned), i + 1);
  }
  FCatalog.Open();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (watch.Calls < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(FCatalog.UnlockThreadRunning());
  FCatalog.Close();
  // No data file system: the catalog keeps the cache share.
  TdbGetPageManager().UnregisterClient(FServices.SessionHdl(), FCatalog.CacheSize());
  EXPECT_GE(watch.Calls, 3);
  EXPECT_EQ(watch.ClosedWhileRunning, 0);
  EXPECT_FALSE(FCatalog.UnlockThreadRunning());
  EXPECT_EQ(FCatalog.RelationCount(), 0);
  EXPECT_FALSE(FCatalog.IsOpen());
}

// A table on disk opened through the catalog, whose unlock thread gives
// idle locks back on the real clock, and a session of another process on
// its lock file.
class CatalogTransactionsOnDisk : public tdb::basetable_test::BaseTableFixture {
 protected:
  void SetUp() override {
    BaseTableFixture::SetUp();
    const std::u16string path = CreateTable(tdb::basetable_test::TTableSpec());
    const int16_t idx = FCatalog.OpenTable(path, u"", 15, false, false, false);
    ASSERT_EQ(idx, 1);
    FTable = dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(idx));
    FCatalog.StartUnlockThread();
  }
  void TearDown() override { FCatalog.StopUnlockThread(); }
  void Append() {
    std::vector<uint8_t> rec(static_cast<size_t>(FTable->RecordSize()), 0);
    ASSERT_EQ(FTable->InitRecord(rec, true), 0);
    ASSERT_GE(FTable->AppendRecord(rec, nullptr), 1)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  }

  // Outlives the catalog: a watcher a test adds is called until the end.
  TUnlockWatch FWatch;
  TTdbCatalog FCatalog{FSession.Services};
  TTdbBaseTable* FTable = nullptr;
};

// What a transaction appends stays locked away from another process until
// the transaction ends; committed it stays, rolled back it is gone.
TEST_F(CatalogTransactionsOnDisk, AppendsAreLockedAwayUntilTheEndMultiProcess) {
  tdb_test::LockSessionProcess other(dwUtf16ToUtf8(Path(u"motors")), 41);
  ASSERT_TRUE(other.Ready()) << other.FirstLine();
  {
    std::unique_ptr<TTdbRelation> watcher =
        std::make_unique<WatchedRelation>(FSession.Services, FWatch);
    ASSERT_EQ(FCatalog.AddRelation(watcher), 2);
  }
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "roll back");
    const int32_t before = FTable->RecordCount();
    ASSERT_EQ(FCatalog.BeginTransaction(), 0);
    Append();
    Append();
    EXPECT_EQ(FTable->RecordCount(), before + 2);
    // The thread has offered the table its unlock on a clock past the
    // release delay (the watcher comes after it in the same round), and
    // the table is still write-locked.
    const uint32_t appended = TdbTickCount();
    // Signed: a round that read the clock before the append is not past it.
    const auto pastDelay = [&] {
      return static_cast<int32_t>(FWatch.LastTicks - appended) >
             static_cast<int32_t>(TTdbBaseTable::kUnlockDelayMs);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pastDelay() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(pastDelay());
    EXPECT_EQ(other.Ask("lock 0 1 1"), "refused");
    EXPECT_EQ(FCatalog.EndTransaction(commit), 0)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    EXPECT_EQ(FTable->CountWriteLocks(), 0);
    // Waiting, the other process reads as soon as the lock is given back.
    EXPECT_EQ(other.Ask("lock 0 1 0"), "granted");
    EXPECT_EQ(other.Ask("update"), "1");
    EXPECT_EQ(other.Ask("unlock 1 0"), "ok");
    EXPECT_EQ(FTable->RecordCount(), commit ? before + 2 : before);
  }
  // Outside a transaction the table is free again between writes.
  Append();
  EXPECT_EQ(other.Ask("lock 0 1 0"), "granted");
  EXPECT_EQ(other.Ask("unlock 1 0"), "ok");
}

// A roll-back that fails in one table (its log is damaged) still rolls the
// other back and gives every write lock up, so another process can write
// both tables.
TEST_F(CatalogTransactionsOnDisk, AFailedRollBackStillFreesEveryTableMultiProcess) {
  CreateTable(tdb::basetable_test::TTableSpec(), u"pumps.tdbt");
  ASSERT_EQ(FCatalog.OpenTable(Path(u"pumps.tdbt"), u"", 15, false, false, false), 2);
  auto* pumps = dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(2));
  const int32_t before = pumps->RecordCount();
  ASSERT_EQ(FCatalog.BeginTransaction(), 0);
  Append();
  std::vector<uint8_t> rec(static_cast<size_t>(pumps->RecordSize()), 0);
  ASSERT_EQ(pumps->InitRecord(rec, true), 0);
  ASSERT_GE(pumps->AppendRecord(rec, nullptr), 1);
  const std::string log = dwUtf16ToUtf8(FTable->RedoLogBaseName() + u".tdbr");
  ASSERT_TRUE(std::filesystem::exists(log));
  // The log's actions reach its file with the table's pages at the latest.
  ASSERT_EQ(FTable->Flush(false), 0);
  {
    std::fstream damage(log, std::ios::in | std::ios::out | std::ios::binary);
    const std::string junk(static_cast<size_t>(std::filesystem::file_size(log)), '\xFF');
    damage.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }

  EXPECT_LT(FCatalog.EndTransaction(false), 0);
  EXPECT_EQ(FSession.Services.IsolationLevel(), tilNone);
  EXPECT_EQ(pumps->RecordCount(), before);
  EXPECT_FALSE(pumps->HasRedoLog());
  for (TTdbBaseTable* table : {FTable, pumps})
    EXPECT_EQ(table->CountWriteLocks(), 0) << dwUtf16ToUtf8(table->StdName());
  for (const char16_t* name : {u"motors", u"pumps"}) {
    tdb_test::LockSessionProcess other(dwUtf16ToUtf8(Path(name)), 42);
    ASSERT_TRUE(other.Ready()) << other.FirstLine();
    EXPECT_EQ(other.Ask("lock 0 3 0"), "granted") << dwUtf16ToUtf8(name);
    EXPECT_EQ(other.Ask("unlock 3 0"), "ok");
  }
}

// The session opens, locks, appends to and closes tables through the
// catalog while the unlock thread sweeps them on the real clock.
TEST_F(CatalogTransactionsOnDisk, TablesComeAndGoBesideTheUnlockThread) {
  CreateTable(tdb::basetable_test::TTableSpec(), u"pumps.tdbt");
  TTdbRltnIdxSet both;
  TdbIncludeRltnIdx(both, 1);
  TdbIncludeRltnIdx(both, 2);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(FCatalog.OpenTable(Path(u"pumps.tdbt"), u"", 15, false, false, false), 2);
    ASSERT_EQ(FCatalog.WaitReadFiles(both), 0);
    EXPECT_EQ(FCatalog.EndReadFiles(both), 0);
    ASSERT_EQ(FCatalog.BeginTransaction(), 0);
    Append();
    EXPECT_EQ(FCatalog.EndTransaction(round % 2 == 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 6));
    EXPECT_EQ(FCatalog.TryCloseRelation(2, false, true), 0);
  }
  EXPECT_EQ(FTable->RecordCount(), 1 + 10);
  EXPECT_EQ(FCatalog.RelationCount(), 1);
}

}  // namespace
