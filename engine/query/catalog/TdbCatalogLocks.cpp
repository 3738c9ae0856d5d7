/*
 * Takes and releases read or write locks for whole groups of relations, and runs the background
 * thread that lets tables give up locks they hold on to for a while. A group comes as a bit set or
 * as a vector, and both are locked all or nothing: a refusal gives back what the call had taken. A
 * successful lock call needs its end call with the same group and kind. The thread does one round
 * per period, and only while it can get the services' work lock without waiting.
 */
#include "engine/query/catalog/TdbCatalog.h"

#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/TdbServices.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

// ---------------------------------------------------------------------------
// Lock sets

namespace {

// The kind of lock is a template argument, so one body serves both kinds. The callers here go on
// only after status 0 and take any other value as a refusal.
template <bool Write>
int16_t Lock(TTdbRelation& Relation) {
  return Write ? Relation.WaitWrite() : Relation.WaitRead();
}

template <bool Write>
int16_t Unlock(TTdbRelation& Relation) {
  return Write ? Relation.EndWrite() : Relation.EndRead();
}

// Calls Visit(RltnIdx) for each member 1..254 of Set in ascending order
// until it answers false. Every statement locks its set twice: skipping
// the empty bytes makes a set of a few relations cost a few steps.
template <typename F>
void ForEachMember(const TTdbRltnIdxSet& Set, F&& Visit) {
  for (int32_t byte = 0; byte < 32; ++byte)
    for (uint32_t bits = Set.Bits[byte]; bits != 0; bits &= bits - 1) {
      // Byte 2 with the bits 00001001 gives 2 * 8 + 0 = 16 and then 2 * 8 + 3 = 19, as bits &=
      // bits - 1 clears the lowest set bit after each visit.
      const int32_t i = byte * 8 + std::countr_zero(bits);
      if (i >= 1 && i <= kTdbMaxRltnIdx && !Visit(static_cast<TTdbRltnIdx>(i))) return;
    }
}

}  // namespace

template <bool Write>
int16_t TTdbCatalog::LockSet(const TTdbRltnIdxSet& Set) {
  int16_t result = 0;
  std::array<TTdbRelation*, kTdbMaxRltnIdx> taken;
  size_t count = 0;
  ForEachMember(Set, [&](TTdbRltnIdx I) {
    TTdbRelation* relation = GetRelation(I);
    // A member without a relation is passed over; EndSet does the same, so both work on the same
    // relations.
    if (relation == nullptr) return true;
    result = Lock<Write>(*relation);
    if (result == 0) taken[count++] = relation;
    return result == 0;
  });
  // A refusal lets go of the ones taken before it, the last first.
  if (result != 0)
    while (count > 0)
      Unlock<Write>(*taken[--count]);
  return result;
}

// Goes on after a failure, since stopping would leave the remaining relations locked; the caller
// gets the first nonzero status.
template <bool Write>
int16_t TTdbCatalog::EndSet(const TTdbRltnIdxSet& Set) {
  int16_t first = 0;
  ForEachMember(Set, [&](TTdbRltnIdx I) {
    if (TTdbRelation* relation = GetRelation(I))
      if (const int16_t result = Unlock<Write>(*relation); result != 0 && first == 0)
        first = result;
    return true;
  });
  return first;
}

// The vector ends at its size or at its first negative entry: 3, 7, -1, 9 locks 3 and 7 only.
// EndVector stops at the same place.
template <bool Write>
int16_t TTdbCatalog::LockVector(const TTdbRltnIdxVector& Relations) {
  for (size_t k = 0; k < Relations.size() && Relations[k] >= 0; ++k) {
    TTdbRelation* relation = GetRelation(Relations[k]);
    if (relation == nullptr) continue;
    const int16_t result = Lock<Write>(*relation);
    if (result == 0) continue;
    // Position k was refused, so k - 1 down to 0 are released. Testing j before the decrement
    // keeps the unsigned index from wrapping when k is 0.
    for (size_t j = k; j-- > 0;)
      if (TTdbRelation* taken = GetRelation(Relations[j])) Unlock<Write>(*taken);
    return result;
  }
  return 0;
}

template <bool Write>
void TTdbCatalog::EndVector(const TTdbRltnIdxVector& Relations) {
  for (size_t k = 0; k < Relations.size() && Relations[k] >= 0; ++k)
    if (TTdbRelation* relation = GetRelation(Relations[k])) Unlock<Write>(*relation);
}

int16_t TTdbCatalog::WaitReadFiles(const TTdbRltnIdxSet& Set) {
  return LockSet<false>(Set);
}

int16_t TTdbCatalog::WaitWriteFiles(const TTdbRltnIdxSet& Set) {
  return LockSet<true>(Set);
}

int16_t TTdbCatalog::EndReadFiles(const TTdbRltnIdxSet& Set) {
  return EndSet<false>(Set);
}

int16_t TTdbCatalog::EndWriteFiles(const TTdbRltnIdxSet& Set) {
  return EndSet<true>(Set);
}

int16_t TTdbCatalog::AcquireReadLocks(const TTdbRltnIdxVector& Relations) {
  return LockVector<false>(Relations);
}

int16_t TTdbCatalog::AcquireWriteLocks(const TTdbRltnIdxVector& Relations) {
  return LockVector<true>(Relations);
}

int16_t TTdbCatalog::ReleaseReadLocks(const TTdbRltnIdxVector& Relations) {
  EndVector<false>(Relations);
  return 0;
}

int16_t TTdbCatalog::ReleaseWriteLocks(const TTdbRltnIdxVector& Relations) {
  EndVector<true>(Relations);
  return 0;
}

// ---------------------------------------------------------------------------
// The unlock thread

struct TTdbCatalog::TUnlockThread {
  std::mutex StopLock;
  std::condition_variable StopSignal;
  bool StopRequested = false;
  std::thread Thread;
};

// Runs when FUnlockThread is reset. The flag is set under StopLock so that the thread cannot miss
// it between its test and its wait, and the join comes before owned frees the state the thread
// uses.
void TTdbCatalog::TUnlockThreadStopper::operator()(TUnlockThread* Thread) const {
  const std::unique_ptr<TUnlockThread> owned(Thread);
  {
    std::lock_guard guard(owned->StopLock);
    owned->StopRequested = true;
  }
  owned->StopSignal.notify_all();
  if (owned->Thread.joinable()) owned->Thread.join();
}

void TTdbCatalog::StartUnlockThread() {
  if (FUnlockThread) return;
  std::unique_ptr<TUnlockThread, TUnlockThreadStopper> started(
      std::make_unique<TUnlockThread>().release());
  TUnlockThread& state = *started;
  FUnlockThreadRunning = true;
  state.Thread = std::thread([this, &state] {
    std::unique_lock lock(state.StopLock);
    while (!state.StopRequested) {
      // StopLock is free during a round, so a stop can be requested meanwhile; the wait's
      // predicate then sees it at once.
      lock.unlock();
      CheckUnlockRound();
      lock.lock();
      state.StopSignal.wait_for(lock, std::chrono::milliseconds(kUnlockPeriodMs),
                                [&state] { return state.StopRequested; });
    }
    FUnlockThreadRunning = false;
  });
  FUnlockThread = std::move(started);
}

void TTdbCatalog::StopUnlockThread() {
  FUnlockThread.reset();
}

void TTdbCatalog::CheckUnlockRound() {
  // A routine of the session is running: its tables may be in the middle of
  // a walk or a flush. The next round, or the routine's own End, releases.
  std::unique_lock work(FServices.WorkLock(), std::try_to_lock);
  if (!work.owns_lock()) return;
  ReleaseDeferredLocks(nullptr, false);
}

void TTdbCatalog::ReleaseDeferredLocks(const void* Except, bool Now) {
  std::lock_guard guard(FRelationsLock);
  const uint32_t ticks = FTicks();
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    auto* table = dynamic_cast<ITdbDeferredUnlock*>(FRelations[i].get());
    // The cast to const void* gives the address of the whole object, so Except matches whichever
    // base class pointer it came from; a null Except leaves out no table.
    if (table == nullptr || dynamic_cast<const void*>(FRelations[i].get()) == Except) continue;
    try {
      table->CheckUnlock(ticks, Now);
    } catch (...) {
      // The next round tries again; the session sees its own errors.
    }
  }
}

}  // namespace tdb
