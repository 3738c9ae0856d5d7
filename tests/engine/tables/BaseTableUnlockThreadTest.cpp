// A table's unlock thread at work beside the session's own thread.
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/TdbLockFile.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbWriteScope.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {
namespace {

class BaseTableUnlockThread : public BaseTableWritesFixture {
 protected:
  // Keeps Table as FTable and runs the unlock thread's rounds on it, as fast
  // as it can, until the test stops them (or ends: the table outlives them).
  void StartUnlocker(std::unique_ptr<TTdbBaseTable> Table) {
    FTable = std::move(Table);
    FTable->SetEarlyRelease([] { return false; });
    FUnlocker = std::thread([this] {
      while (!FStop) {
        FTable->CheckUnlock(0, true);
        ++FRounds;
      }
    });
  }
  void StopUnlocker() {
    FStop = true;
    if (FUnlocker.joinable()) FUnlocker.join();
  }
  // Once the thread has run two whole rounds, any release under way before
  // is over.
  void AwaitTwoRounds() const {
    const int64_t seen = FRounds;
    while (FRounds < seen + 2)
      std::this_thread::yield();
  }
  void TearDown() override { StopUnlocker(); }

  std::unique_ptr<TTdbBaseTable> FTable;
  std::atomic<bool> FStop{false};
  std::atomic<int64_t> FRounds{0};
  std::thread FUnlocker;
};

int16_t Begin(TTdbBaseTable& Table, TTdbTableLockType Level) {
  switch (Level) {
    case tltRead:
      return Table.BeginRead(true);
    case tltUpgrade:
      return Table.BeginUpgrade(true);
    default:
      return Table.BeginWrite(true);
  }
}

int16_t End(TTdbBaseTable& Table, TTdbTableLockType Level) {
  switch (Level) {
    case tltRead:
      return Table.EndRead();
    case tltUpgrade:
      return Table.EndUpgrade();
    default:
      return Table.EndWrite();
  }
}

// A record's read counts itself without the mutex while the lock file holds
// the read lock, and the unlock thread may be giving that very lock up at
// the same moment: the read counted must be one the lock file keeps. A
// thread releases as fast as it can while the session reads; after each
// Begin, once the thread has run two whole rounds (any release under way
// when the Begin counted is over), the lock must still stand.
TEST_F(BaseTableUnlockThread, AReadBegunWhileTheThreadGivesTheLockUpKeepsIt) {
  auto table = OpenOnClock(FSession, CreateTable(TTableSpec()));
  Release(*table);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> rounds{0};
  std::thread unlocker([&] {
    while (!stop) {
      table->CheckUnlock(0, true);
      ++rounds;
    }
  });
  int32_t lost = 0;
  int32_t quick = 0;  // Begins that found the lock still held
  for (int i = 0; i < 500 && lost == 0; ++i) {
    const bool held = table->UnlockAction() == tltRead;
    if (table->BeginRead(true) != 0) {
      ADD_FAILURE() << "read refused";
      break;
    }
    quick += held ? 1 : 0;
    const int64_t seen = rounds;
    while (rounds < seen + 2)
      std::this_thread::yield();
    if (table->UnlockAction() != tltRead || table->LockFile()->TableLock() != tltRead) ++lost;
    EXPECT_EQ(table->EndRead(), 0);
  }
  stop = true;
  unlocker.join();
  EXPECT_EQ(lost, 0);
  EXPECT_GT(quick, 0) << "no Begin met the lock still held";
}

// An upgrade or write level, or a read under a deferred write lock, counts
// itself without the mutex as well when the lock file holds a lock as high
// as it needs, and the unlock thread may be lowering that lock meanwhile:
// whatever it does, the lock file must keep what the counted level needs.
struct TLevelOverLock {
  const char* Name;
  TTdbTableLockType Held;   // the lock left deferred by a level of its own
  TTdbTableLockType Begun;  // the level counted over it
};

class BaseTableUnlockThreadLevels : public BaseTableUnlockThread,
                                    public ::testing::WithParamInterface<TLevelOverLock> {};

TEST_P(BaseTableUnlockThreadLevels, ALevelBegunWhileTheThreadLowersTheLockKeepsWhatItNeeds) {
  const TLevelOverLock& c = GetParam();
  StartUnlocker(OpenOnClock(FSession, CreateTable(TTableSpec())));
  TTdbBaseTable& table = *FTable;
  int32_t lost = 0;
  int32_t quick = 0;  // Begins that found the lock still held
  for (int i = 0; i < 300 && lost == 0 && !HasFailure(); ++i) {
    ASSERT_EQ(Begin(table, c.Held), 0);
    ASSERT_EQ(End(table, c.Held), 0);
    const bool held = table.UnlockAction() >= c.Begun;
    ASSERT_EQ(Begin(table, c.Begun), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    quick += held ? 1 : 0;
    AwaitTwoRounds();
    if (table.UnlockAction() < c.Begun || table.LockFile()->TableLock() < c.Begun) ++lost;
    EXPECT_EQ(End(table, c.Begun), 0);
  }
  EXPECT_EQ(lost, 0);
  EXPECT_GT(quick, 0) << "no Begin met the lock still held";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseTableUnlockThreadLevels,
    ::testing::Values(TLevelOverLock{"ReadOverWrite", tltWrite, tltRead},
                      TLevelOverLock{"UpgradeOverUpgrade", tltUpgrade, tltUpgrade},
                      TLevelOverLock{"UpgradeOverWrite", tltWrite, tltUpgrade},
                      TLevelOverLock{"WriteOverWrite", tltWrite, tltWrite}),
    [](const ::testing::TestParamInfo<TLevelOverLock>& I) { return std::string(I.param.Name); });

// A delete tests the record's edit lock under its upgrade level while the
// write lock of the record before may still be deferred above it; the
// unlock thread may be giving that lock up in the lock file at the same
// moment. The edit check must not meet it there: afterwards the session
// edits nothing, in memory and in the file, and another session may edit
// the record and take the table.
TEST_F(BaseTableUnlockThread, AnEditCheckUnderTheUpgradeLevelMeetsNoRelease) {
  const std::u16string path = CreateTable(TTableSpec());
  StartUnlocker(OpenOnClock(FSession, path));
  TTdbBaseTable& table = *FTable;
  int32_t aboveIt = 0;  // checks made while the write lock stood above the level
  for (int i = 0; i < 300 && !HasFailure(); ++i) {
    ASSERT_EQ(table.BeginWrite(true), 0);
    ASSERT_EQ(table.EndWrite(), 0);
    ASSERT_EQ(table.BeginUpgrade(true), 0);
    aboveIt += table.UnlockAction() == tltWrite ? 1 : 0;
    ASSERT_EQ(table.CheckEdit(1, nullptr), 0);
    ASSERT_EQ(table.EndEdit(1), 0);
    ASSERT_EQ(table.EndUpgrade(), 0);
  }
  StopUnlocker();
  EXPECT_GT(aboveIt, 0) << "no check met the write lock above the level";
  EXPECT_EQ(table.LockFile()->GetLockedRecord(), 0);
  Release(table);
  TTdbTableUsage usage;
  ASSERT_EQ(table.GetUsage(usage), 0);
  EXPECT_EQ(usage.UpgradeCount + usage.WriteCount + usage.ReadCount, 0);
  for (const TTdbUserLockInfo& slot : usage.UserInfo)
    EXPECT_EQ(slot.EditRecNo, 0);
  auto second = OpenOnClock(FOther, path);
  EXPECT_EQ(second->CheckEdit(1, nullptr), 0);
  EXPECT_EQ(second->EndEdit(1), 0);
  EXPECT_EQ(second->BeginWrite(false), 0);
  EXPECT_EQ(second->EndWrite(), 0);
}

// A record write ends its write level before its own end, and a set write
// runs it under an upgrade level; those levels count themselves without the
// mutex while the unlock thread gives up, as fast as it can, whatever they
// do not need. It must never let go of the write lock, nor flush, in the
// middle of a record: another session finds exactly the records the writes
// reported, each index and chain sound. Deletes move the last record into
// the hole, and its edit lock with it.
TEST_F(BaseTableUnlockThread, RecordWritesBesideTheThreadLoseAndTearNothing) {
  const std::u16string path = DefineMotors();
  StartUnlocker(OpenMotors(FSession, path));
  TTdbBaseTable& table = *FTable;
  std::map<std::string, TMotor> written;
  std::mt19937 random(11);
  auto motor = [](int I, const std::string& Code) {
    // Every third one with a memo and a blob of several blocks.
    const bool big = I % 3 == 0;
    return TMotor{"Motor" + std::to_string(I), I * 10, Code,
                  std::string(big ? 3000 : 20, static_cast<char>('a' + I % 26)),
                  std::string(big ? 2000 : 10, static_cast<char>('A' + I % 26))};
  };
  for (int i = 0; i < 300 && !HasFailure(); ++i) {
    const bool underUpgrade = i % 2 == 1;
    if (underUpgrade) {
      ASSERT_EQ(table.BeginUpgrade(true), 0);
    }
    const int32_t count = table.RecordCount();
    const int kind = count < 8 ? 0 : i % 3;
    if (kind == 0) {
      const TMotor m = motor(i, "M" + std::to_string(i));
      ASSERT_GT(Append(table, m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      written[m.Code] = m;
    } else {
      const int32_t recNo = std::uniform_int_distribution<int32_t>(1, count)(random);
      const std::string code = Read(table, recNo).Code;
      if (kind == 1) {
        const TMotor m = motor(i, code);
        ASSERT_EQ(Replace(table, recNo, m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        written[code] = m;
      } else {
        ASSERT_EQ(Delete(table, recNo), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        written.erase(code);
      }
    }
    if (underUpgrade) {
      ASSERT_EQ(table.EndUpgrade(), 0);
    }
  }
  StopUnlocker();
  Release(table);
  EXPECT_EQ(table.LockFile()->GetLockedRecord(), 0);

  auto reader = OpenMotors(FOther, path);
  std::map<std::string, TMotor> found;
  for (const TMotor& m : ReadAll(*reader))
    found[m.Code] = m;
  EXPECT_EQ(reader->RecordCount(), static_cast<int32_t>(written.size()));
  EXPECT_EQ(found, written);
  EXPECT_EQ(IndexFault(*reader), "");
  EXPECT_EQ(CheckRows(*reader, FOther.Services), std::vector<std::string>{});
  EXPECT_EQ(reader->Close(), 0);
}

// A write scope keeps a table's write lock while it holds another table's
// rows, which must be stored with that table's. A table that the unlock
// thread let go while it was alone in the scope (its rows stored then, or
// none written: a lock taken for writing and ended) holds nothing back any
// more: the table written after it is let go in turn, its row stored. Kept
// locked for the first one, it would shut out another session that this
// one, waiting for a third table, may be waiting for.
TEST_F(BaseTableUnlockThread, ATableAScopeStoredAtItsReleaseKeepsNoLaterTableLocked) {
  const std::u16string motorsPath = DefineMotors();
  const std::u16string pumpsPath = DefineMotors({}, u"Id", u"pumps.tdbt");
  const struct {
    const char* Name;
    bool Writes;
  } cases[] = {{"its rows stored", true}, {"only locked for writing", false}};
  int next = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto motors = OpenMotors(FSession, motorsPath);
    auto pumps = OpenMotors(FSession, pumpsPath);
    auto otherPumps = OpenMotors(FOther, pumpsPath);
    for (TTdbBaseTable* table : {motors.get(), pumps.get(), otherPumps.get()}) {
      table->SetEarlyRelease([] { return false; });
      Release(*table);
    }
    const int32_t pumpRows = otherPumps->RecordCount();
    TTdbWriteScope scope;
    if (c.Writes) {
      ASSERT_GT(Append(*motors, SampleMotor(++next)), 0);
    } else {
      ASSERT_EQ(motors->BeginWrite(true), 0);
      ASSERT_EQ(motors->EndWrite(), 0);
    }
    // The unlock thread's rounds, once the idle time is over.
    std::thread([&] { motors->CheckUnlock(0, true); }).join();
    ASSERT_GT(Append(*pumps, SampleMotor(++next)), 0);
    std::thread([&] { pumps->CheckUnlock(0, true); }).join();
    ASSERT_EQ(otherPumps->BeginRead(false), 0) << "the pumps stay locked for the motors";
    EXPECT_EQ(otherPumps->RecordCount(), pumpRows + 1) << "the pumps' row is not stored";
    EXPECT_EQ(otherPumps->EndRead(), 0);
    Release(*otherPumps);
    EXPECT_EQ(scope.Close(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  }
}

}  // namespace
}  // namespace tdb::basetable_test
