/*
 * Decides for each disk operation whether the armed plan makes it fail. ArmFault sets the plan and
 * the counts under a mutex before it raises the flag; InjectedFault tests the flag first, then
 * judges and counts under that mutex. The counts stay readable after DisarmFault.
 */
#include "platform/os/FaultInjection.h"

#include <atomic>
#include <mutex>

namespace tvl::os {

namespace {

struct TArmed {
  std::mutex Mutex;
  FaultPlan Plan;
  std::atomic<bool> Armed{false};
  std::atomic<int64_t> Candidates{0};
  std::atomic<int64_t> Injected{0};
  std::atomic<void (*)()> Hook{nullptr};
};

TArmed& Armed() {
  static TArmed armed;
  return armed;
}

}  // namespace

void ArmFault(const FaultPlan& Plan) {
  TArmed& a = Armed();
  std::lock_guard guard(a.Mutex);
  a.Plan = Plan;
  a.Candidates = 0;
  a.Injected = 0;
  a.Armed.store(true, std::memory_order_release);
}

void DisarmFault() {
  TArmed& a = Armed();
  std::lock_guard guard(a.Mutex);
  a.Armed.store(false, std::memory_order_release);
}

void SetFaultHook(void (*Before)()) {
  Armed().Hook.store(Before);
}

int64_t FaultCandidates() {
  return Armed().Candidates.load();
}

int64_t FaultsInjected() {
  return Armed().Injected.load();
}

namespace detail {

bool FaultArmed() {
  return Armed().Armed.load(std::memory_order_relaxed);
}

int InjectedFault(FaultOperation Operation, bool Growing) {
  TArmed& a = Armed();
  if (!a.Armed.load(std::memory_order_acquire)) return 0;
  std::unique_lock guard(a.Mutex);
  if (!a.Armed || a.Plan.Operation != Operation) return 0;
  if (Operation == FaultOperation::Write && a.Plan.GrowingOnly && !Growing) return 0;
  // The mutex is released around the hook because it is not recursive: a hook that disarms the
  // plan would deadlock.
  if (void (*before)() = a.Hook.load(); before != nullptr) {
    guard.unlock();
    before();
    guard.lock();
  }
  const int64_t n = ++a.Candidates;
  // With Nth 3, operations 1 and 2 pass and 3 fails; 4 passes unless Sticky is set.
  if (n < a.Plan.Nth || (n > a.Plan.Nth && !a.Plan.Sticky)) return 0;
  ++a.Injected;
  return a.Plan.Errno;
}

}  // namespace detail

}  // namespace tvl::os
