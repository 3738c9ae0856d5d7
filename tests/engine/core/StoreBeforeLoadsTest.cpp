// A store ordered before the loads after it by dwStoreBeforeLoads on a hot
// thread, against a rare thread that calls dwHeavyBarrier between its own
// store and load.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/core/dwUtils.h"

namespace tdb {
namespace {

// Waits for Flag to reach Value, spinning first: the other thread is most
// often a moment away; on a busy machine it may not be running at all.
void AwaitValue(const std::atomic<int>& Flag, int Value) {
  for (int spins = 0; Flag.load(std::memory_order_acquire) != Value; ++spins)
    if (spins > 1000) std::this_thread::yield();
}

// Round after round both threads store their own flag and load the other's,
// as a count taken on a hot path and a lock lowered by another thread do:
// in every round at least one of them must see the other's store. The rare
// side's store and load are sequentially consistent, as the unlock thread's
// are; a hot store that stayed in its core's buffer past the hot load would
// still let both read 0 unless the heavy barrier drains it.
TEST(StoreBeforeLoads, EveryRoundOneSideSeesTheOther) {
  constexpr int kRounds = 10000;
  std::atomic<int> hot{0};
  std::atomic<int> rare{0};
  std::atomic<int> go{0};    // the round the hot thread may run
  std::atomic<int> done{0};  // the round the hot thread has run
  std::atomic<int> hotSaw{0};
  int missed = 0;
  std::thread hotThread([&] {
    for (int r = 1; r <= kRounds; ++r) {
      AwaitValue(go, r);
      dwStoreBeforeLoads(hot, 1);
      hotSaw.store(rare.load(std::memory_order_acquire), std::memory_order_relaxed);
      done.store(r, std::memory_order_release);
    }
  });
  for (int r = 1; r <= kRounds; ++r) {
    hot.store(0, std::memory_order_relaxed);
    rare.store(0, std::memory_order_relaxed);
    go.store(r, std::memory_order_release);
    // The hot thread needs a moment to see the round begin: a pause of a
    // length that varies from round to round sweeps this store across its
    // store and load.
    for (volatile int pause = (r % 64) * 4; pause > 0;)
      pause = pause - 1;
    rare.store(1);
    dwHeavyBarrier();
    const int rareSaw = hot.load();
    AwaitValue(done, r);
    missed += rareSaw == 0 && hotSaw.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  }
  hotThread.join();
  EXPECT_EQ(missed, 0) << "rounds in which neither side saw the other's store";
}

}  // namespace
}  // namespace tdb
