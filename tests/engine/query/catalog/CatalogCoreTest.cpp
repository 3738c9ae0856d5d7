#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "tests/engine/tables/BaseTableFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using tdb_test::Strings;
using tdb_test::StubRelation;

// A relation with its own lock counts, that also takes the unlock
// thread's calls.
class LockedRelation : public StubRelation, public ITdbDeferredUnlock {
 public:
  using StubRelation::StubRelation;
  int16_t ReadLocks = 0;
  int16_t WriteLocks = 0;
  bool ThrowOnUnlock = false;
  std::atomic<int> UnlockCalls{0};
  std::atomic<uint32_t> LastTicks{0};

  int16_t CountReadLocks() override { return ReadLocks; }
  int16_t CountWriteLocks() override { return WriteLocks; }
  int16_t EndWrite() override {
    --WriteLocks;
    return Hit("EndWrite");
  }
  void CheckUnlock(uint32_t Ticks, bool) override {
    LastTicks = Ticks;
    ++UnlockCalls;
    if (ThrowOnUnlock) throw ETdbEngine(1);
  }
};

class CatalogCore : public ::testing::Test {
 protected:
  TTdbServices FServices{3};
  std::atomic<uint32_t> FClock{1000};
  TTdbCatalog FCatalog{FServices, [this] { return FClock.load(); }};

  LockedRelation& Add(std::u16string Name = u"t.tdbt") {
    std::unique_ptr<TTdbRelation> r = std::make_unique<LockedRelation>(FServices, Name);
    auto* raw = static_cast<LockedRelation*>(r.get());
    const int16_t idx = FCatalog.AddRelation(r);
    EXPECT_GE(idx, 1);
    // What the catalog's own accessor asked when it was made.
    raw->Log.Calls.clear();
    return *raw;
  }
};

TEST_F(CatalogCore, SlotsAreTakenLowestFirstAndEnteredInTheHandleTable) {
  LockedRelation& a = Add();
  LockedRelation& b = Add();
  EXPECT_EQ(a.RltnIdx(), 1);
  EXPECT_EQ(b.RltnIdx(), 2);
  EXPECT_EQ(FCatalog.CalcRltnHdl(2), 2 * 256 + 2);
  EXPECT_EQ(FServices.CalcRltnHdl(2), 2 * 256 + 2);
  EXPECT_EQ(GlobalRelationList.GetSessionRelation(3, 2), &b);

  FCatalog.FreeRelation(1);
  EXPECT_EQ(GlobalRelationList.GetSessionRelation(3, 1), nullptr);
  EXPECT_FALSE(TdbRltnIdxInSet(FCatalog.LegalFiles(), 1));
  EXPECT_TRUE(TdbRltnIdxInSet(FCatalog.LegalFiles(), 2));
  EXPECT_EQ(Add().RltnIdx(), 1);

  for (TTdbRltnIdx idx : {0, -1, 3, 255})
    EXPECT_FALSE(FCatalog.IsValidRltnIdx(idx)) << idx;
  FCatalog.FreeRelation(77);  // an empty slot is no error
}

TEST_F(CatalogCore, FindRltnIdxAnswersTheFirstRelationOfThatName) {
  Add(u"Motors.tdbt");
  Add(u"Parts.tdbt");
  Add(u"parts.tdbt");
  StubRelation* first = static_cast<StubRelation*>(FCatalog.GetRelation(2));
  first->Open(false);
  static_cast<StubRelation*>(FCatalog.GetRelation(3))->Open(false);
  EXPECT_EQ(FServices.FindRltnIdx(u"PARTS"), 2);
  EXPECT_EQ(FCatalog.FindRltnIdx(u"Pumps"), 0);
}

TEST_F(CatalogCore, TheTwoHundredFiftyFifthRelationIsRefusedAndStaysTheCallers) {
  // Each is in use, so none is closed to make room.
  std::vector<std::string> heard;
  tdb_test::RecordingListener user("cursor", heard);
  for (int i = 0; i < kTdbMaxRltnIdx; ++i)
    Add().AddAccessor(&user);
  std::unique_ptr<TTdbRelation> extra = std::make_unique<LockedRelation>(FServices, u"x.tdbt");
  EXPECT_EQ(FCatalog.AddRelation(extra), -94);
  EXPECT_NE(extra, nullptr);
  EXPECT_EQ(FServices.LastErrorCode(), kTdbeTooManyTables);
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    FCatalog.GetRelation(i)->RemoveAccessor(&user);
}

TEST_F(CatalogCore, ReadLockSets) {
  LockedRelation& a = Add();
  LockedRelation& b = Add();
  LockedRelation& c = Add();
  TTdbRltnIdxSet all;
  for (TTdbRltnIdx i : {1, 2, 3})
    TdbIncludeRltnIdx(all, i);

  EXPECT_EQ(FCatalog.WaitReadFiles(all), 0);
  EXPECT_EQ(c.Log.Calls, Strings{"BeginRead(1)"});

  // A refusal in the middle gives back what this call took, and nothing
  // further is asked.
  a.Log.Calls.clear();
  c.Log.Calls.clear();
  b.Answer = -104;
  EXPECT_EQ(FCatalog.WaitReadFiles(all), -104);
  EXPECT_EQ(a.Log.Calls, (Strings{"BeginRead(1)", "EndRead()"}));
  EXPECT_TRUE(c.Log.Calls.empty());

  // Ending goes on past a failure and answers it.
  a.Log.Calls.clear();
  b.Answer = -9;
  EXPECT_EQ(FCatalog.EndReadFiles(all), -9);
  EXPECT_EQ(a.Log.Calls, Strings{"EndRead()"});
  EXPECT_EQ(c.Log.Calls, Strings{"EndRead()"});
}

TEST_F(CatalogCore, Transactions) {
  LockedRelation& a = Add();
  EXPECT_EQ(FCatalog.EndTransaction(true), 0);  // none runs

  EXPECT_EQ(FCatalog.BeginTransaction(), 0);
  EXPECT_EQ(FServices.IsolationLevel(), tilReadCommited);
  EXPECT_EQ(FCatalog.BeginTransaction(), -183);

  // Locks still held by the caller refuse the end.
  for (auto [reads, writes] : {std::pair{1, 0}, std::pair{0, 2}}) {
    a.ReadLocks = static_cast<int16_t>(reads);
    a.WriteLocks = static_cast<int16_t>(writes);
    EXPECT_EQ(FCatalog.EndTransaction(true), -170);
    EXPECT_EQ(FServices.IsolationLevel(), tilReadCommited);
  }

  // The write lock the transaction kept is ended with it.
  a.ReadLocks = 0;
  a.WriteLocks = 1;
  EXPECT_EQ(FCatalog.EndTransaction(false), 0);
  EXPECT_EQ(FServices.IsolationLevel(), tilNone);
  EXPECT_EQ(a.WriteLocks, 0);
}

TEST_F(CatalogCore, UnlockRoundReadsTheClockOnceAndSurvivesAFailingTable) {
  LockedRelation& a = Add();
  LockedRelation& b = Add();
  a.ThrowOnUnlock = true;
  FClock = 0xFFFFFFFEu;
  FCatalog.CheckUnlockRound();
  EXPECT_EQ(a.UnlockCalls, 1);
  EXPECT_EQ(b.UnlockCalls, 1);
  EXPECT_EQ(b.LastTicks, 0xFFFFFFFEu);
}

// The thread calls the tables with the injected clock while the session
// registers and frees relations.
TEST_F(CatalogCore, UnlockThreadRunsBesideTheSession) {
  LockedRelation& a = Add();
  FClock = 42;
  FCatalog.StartUnlockThread();
  FCatalog.StartUnlockThread();  // already running
  for (int i = 0; i < 50; ++i) {
    Add(u"other.tdbt");
    FCatalog.FreeRelation(2);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (a.UnlockCalls < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(FCatalog.UnlockThreadRunning());
  FCatalog.StopUnlockThread();
  EXPECT_GE(a.UnlockCalls, 3);
  EXPECT_EQ(a.LastTicks, 42u);
  // The thread's loop has returned by the time the stop does: no call can
  // follow.
  EXPECT_FALSE(FCatalog.UnlockThreadRunning());
  const int after = a.UnlockCalls;
  FCatalog.StopUnlockThread();  // not running: nothing to do
  EXPECT_EQ(a.UnlockCalls, after);
}

// The catalog over base tables on disk.
class CatalogCoreTables : public tdb::basetable_test::BaseTableFixture {
 protected:
  void SetUp() override {
    BaseTableFixture::SetUp();
    FPath = CreateTable(tdb::basetable_test::TTableSpec());
  }
  std::unique_ptr<TTdbBaseTable> Open(tdb::basetable_test::TSession& Session) {
    auto table = OpenOnClock(Session, FPath);
    // Only the test's clock gives a lock up: the rare random release after
    // an End would free it between two steps once in a few thousand runs.
    table->SetEarlyRelease([] { return false; });
    return table;
  }

  std::u16string FPath;
};

TEST_F(CatalogCoreTables, TransactionKeepsTheWriteLockUntilItEnds) {
  auto table = Open(FSession);
  TTdbCatalog catalog(FSession.Services, [this] { return FClock.load(); });
  ASSERT_EQ(catalog.BeginTransaction(), 0);
  ASSERT_EQ(table->BeginWrite(false), 0);
  EXPECT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(table->CountWriteLocks(), 1);
  Release(*table);
  EXPECT_EQ(table->UnlockAction(), tltWrite);

  std::unique_ptr<TTdbRelation> owned = std::move(table);
  auto* t = static_cast<TTdbBaseTable*>(owned.get());
  ASSERT_EQ(catalog.AddRelation(owned), 1);
  EXPECT_EQ(catalog.EndTransaction(true), 0);
  EXPECT_EQ(t->CountWriteLocks(), 0);
  catalog.CheckUnlockRound();  // the clock has not moved: too early
  EXPECT_EQ(t->UnlockAction(), tltWrite);
  FClock += 10;
  catalog.CheckUnlockRound();
  EXPECT_EQ(t->UnlockAction(), tltNone);
}

// The catalog's unlock thread releases an idle lock on the real clock
// while the session keeps taking and ending locks.
TEST_F(CatalogCoreTables, UnlockThreadReleasesAnIdleTableLock) {
  TTdbCatalog catalog(FSession.Services);
  std::unique_ptr<TTdbRelation> owned = Table(FSession, FPath);
  auto* table = static_cast<TTdbBaseTable*>(owned.get());
  ASSERT_EQ(table->Open(false), 0);
  ASSERT_EQ(catalog.AddRelation(owned), 1);
  catalog.StartUnlockThread();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(table->BeginUpgrade(true), 0);
    ASSERT_EQ(table->BeginWrite(true), 0);
    EXPECT_EQ(table->EndWrite(), 0);
    EXPECT_EQ(table->EndUpgrade(), 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (table->UnlockAction() != tltNone && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(table->UnlockAction(), tltNone);
  catalog.StopUnlockThread();
}

}  // namespace

namespace {

using namespace tdb;

class CatalogCoreOpen : public tdb::basetable_test::BaseTableFixture {};

TEST_F(CatalogCoreOpen, OpenTableAndTryOpenTable) {
  const std::u16string plain = CreateTable(tdb::basetable_test::TTableSpec());
  TTdbCatalog catalog(FSession.Services);
  const int16_t idx = catalog.OpenTable(plain, u"", 15, false, false, false);
  ASSERT_EQ(idx, 1);
  EXPECT_TRUE(catalog.GetRelation(1)->Active());
  EXPECT_EQ(catalog.GetRelation(1)->RltnIdx(), 1);
  EXPECT_EQ(catalog.OpenTable(plain, u"", 15, false, false, false), -35);
  EXPECT_EQ(catalog.TryOpenTable(plain, u"", 15, false, true), 1);

  // A failed open leaves no slot taken.
  EXPECT_EQ(catalog.TryOpenTable(Path(u"none.tdbt"), u"", 15, false, false), -37);
  EXPECT_FALSE(catalog.IsValidRltnIdx(2));
}

TEST_F(CatalogCoreOpen, RefusedKeyAsksThePasswordCallback) {
  tdb::basetable_test::TTableSpec spec;
  spec.Method = emBlowfish;
  spec.Key = u"right";
  const std::u16string path = CreateTable(spec, u"secret.tdbt");
  TTdbCatalog catalog(FSession.Services);

  std::vector<std::u16string> answers{u"wrong again", u"right"};
  int asked = 0;
  FSession.Services.PasswordCallback = [&](int16_t, std::u16string_view, std::u16string& Key) {
    if (asked >= static_cast<int>(answers.size())) return int16_t{1};
    Key = answers[asked++];
    return int16_t{0};
  };
  EXPECT_EQ(catalog.TryOpenTable(path, u"wrong", 15, false, true), 1);
  EXPECT_EQ(asked, 2);
  catalog.FreeRelation(1);

  // The callback declines: the refusal stands.
  answers = {u"nope"};
  asked = 0;
  EXPECT_EQ(catalog.TryOpenTable(path, u"wrong", 15, false, true), -38);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(catalog.IsValidRltnIdx(1));
}

}  // namespace
