// A table's unlock thread at work beside the session's own thread.
#include <atomic>
#include <thread>

#include "engine/core/TdbLockFile.h"
#include "tests/engine/tables/BaseTableFixture.h"

namespace tdb::basetable_test {
namespace {

class BaseTableUnlockThread : public BaseTableFixture {};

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

}  // namespace
}  // namespace tdb::basetable_test
