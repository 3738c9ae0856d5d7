// The engine's most basic pieces: owning object lists, the re-entrant
// critical section, the growable memory stream, GUIDs and a few plain
// routines every unit uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwStreams.h"

namespace tdb {

// A broken precondition of an engine routine (dwRequire).
class EdwPreconditionFailed : public Exception {
 public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Owning object list. When `OwnsObjects` is true every item the list drops
// (delete, replace, clear, count reduced, destruction) is destroyed.
// Items are observed through plain pointers; ownership stays with the list.

template <typename T>
class TdwObjectList {
 public:
  explicit TdwObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  TdwObjectList(const TdwObjectList&) = delete;
  TdwObjectList& operator=(const TdwObjectList&) = delete;
  virtual ~TdwObjectList() {
    if (FOwnsObjects)
      for (T* item : FList)
        delete item;
  }

  int32_t Add(T* Item) {
    FList.push_back(Item);
    return static_cast<int32_t>(FList.size()) - 1;
  }
  // Takes ownership when the list owns its objects.
  int32_t Add(std::unique_ptr<T> Item) { return Add(Item.release()); }

  void Insert(int32_t Index, T* AObject) {
    if (Index < 0 || Index > Count()) dwListIndexError(Index);
    FList.insert(FList.begin() + Index, AObject);
  }

  void Delete(int32_t Index) {
    CheckIndex(Index);
    T* item = FList[Index];
    FList.erase(FList.begin() + Index);
    if (FOwnsObjects) delete item;
  }

  int32_t Remove(T* Item) {
    int32_t i = IndexOf(Item);
    if (i >= 0) Delete(i);
    return i;
  }

  // Removes the first slot holding Item without destroying it.
  T* Extract(T* Item) {
    int32_t i = IndexOf(Item);
    if (i >= 0) FList.erase(FList.begin() + i);
    return Item;
  }

  T* ExtractAt(int32_t Index) {
    CheckIndex(Index);
    T* item = FList[Index];
    FList.erase(FList.begin() + Index);
    return item;
  }

  void Exchange(int32_t Index1, int32_t Index2) {
    CheckIndex(Index1);
    CheckIndex(Index2);
    std::swap(FList[Index1], FList[Index2]);
  }

  int32_t IndexOf(const T* Item) const {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i] == Item) return static_cast<int32_t>(i);
    return -1;
  }

  T* GetItem(int32_t Index) const {
    CheckIndex(Index);
    return FList[Index];
  }
  T* operator[](int32_t Index) const { return GetItem(Index); }

  void SetItem(int32_t Index, T* Item) {
    CheckIndex(Index);
    if (FOwnsObjects && FList[Index] != Item) delete FList[Index];
    FList[Index] = Item;
  }

  virtual void Clear() {
    for (int32_t i = 0; i < Count(); ++i)
      SetItem(i, nullptr);
    FList.clear();
  }

  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  int32_t GetCount() const { return Count(); }
  void SetCount(int32_t Value) {
    if (Value < 0) dwListIndexError(Value);
    while (Count() < Value)
      FList.push_back(nullptr);
    while (Count() > Value)
      Delete(Count() - 1);
  }
  int32_t Capacity() const { return static_cast<int32_t>(FList.capacity()); }
  int32_t GetCapacity() const { return Capacity(); }
  void SetCapacity(int32_t Value) {
    if (Value < Count()) dwListIndexError(Value);
    if (static_cast<size_t>(Value) > FList.capacity()) FList.reserve(Value);
  }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 private:
  void CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count()) dwListIndexError(Index);
  }

  std::vector<T*> FList;
  bool FOwnsObjects;
};

// ---------------------------------------------------------------------------
// Re-entrant critical section. `ForWriting` is accepted for a future
// reader/writer variant; every entry is exclusive.

class TdwCriticalSection {
 public:
  TdwCriticalSection() = default;
  TdwCriticalSection(const TdwCriticalSection&) = delete;
  TdwCriticalSection& operator=(const TdwCriticalSection&) = delete;

  void Enter(bool ForWriting = true) {
    (void)ForWriting;
    FCriticalSection.lock();
  }
  void Leave(bool ForWriting = true) {
    (void)ForWriting;
    FCriticalSection.unlock();
  }
  bool TryEnter(bool ForWriting = true) {
    (void)ForWriting;
    return FCriticalSection.try_lock();
  }

  // BasicLockable, so that std::lock_guard and std::unique_lock work.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FCriticalSection;
};

// ---------------------------------------------------------------------------
// A store ordered before the loads that follow it, paid for on the rare side
// of the handshake. Two threads that each store a flag and then load the
// other's (a count taken on every pass against a lock lowered now and then)
// need each store to come before their own loads; on a hot path a full
// barrier each time costs more than the rest of the pass. Here the hot side
// stores with release and a compiler barrier, and the rare side calls
// dwHeavyBarrier between its store and its loads: every running thread of
// the process then passes a full memory barrier (a thread not running
// passed one when it was switched out). Where that barrier falls on the hot
// thread, either its store lay before it and is seen by the rare side's
// loads, or its loads lie after it and see the rare side's store, which was
// out before the barrier began. Without the system call the hot side's
// store is sequentially consistent and the rare side's store and loads
// must be too; dwHeavyBarrier then does nothing.
bool dwRegisterHeavyBarrier();
inline bool dwHeavyBarrierAvailable() {
  static const bool available = dwRegisterHeavyBarrier();
  return available;
}
void dwHeavyBarrier();
// Inlined: a call would cost what the barrier saves.
template <typename T>
[[gnu::always_inline]] inline void dwStoreBeforeLoads(std::atomic<T>& Atomic, T Value) {
  if (dwHeavyBarrierAvailable()) {
    Atomic.store(Value, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    Atomic.store(Value);
  }
}

// Guarded owning list: each operation holds the lock; a caller that iterates
// or combines operations brackets them with Acquire/Release.
template <typename T>
class TdwSynchronizedObjectList {
 public:
  TdwSynchronizedObjectList() : FObjectList(true) {}
  TdwSynchronizedObjectList(const TdwSynchronizedObjectList&) = delete;
  TdwSynchronizedObjectList& operator=(const TdwSynchronizedObjectList&) = delete;
  virtual ~TdwSynchronizedObjectList() = default;

  virtual void Acquire() { FCriticalSection.Enter(); }
  virtual void Release() { FCriticalSection.Leave(); }
  void lock() { Acquire(); }
  void unlock() { Release(); }

  int32_t Add(T* AObject) {
    std::lock_guard g(FCriticalSection);
    return FObjectList.Add(AObject);
  }
  int32_t Add(std::unique_ptr<T> AObject) {
    std::lock_guard g(FCriticalSection);
    return FObjectList.Add(std::move(AObject));
  }
  void Insert(int32_t Index, T* AObject) {
    std::lock_guard g(FCriticalSection);
    FObjectList.Insert(Index, AObject);
  }
  void Delete(int32_t Index) {
    std::lock_guard g(FCriticalSection);
    FObjectList.Delete(Index);
  }
  int32_t Remove(T* AObject) {
    std::lock_guard g(FCriticalSection);
    return FObjectList.Remove(AObject);
  }
  T* Extract(T* Item) {
    std::lock_guard g(FCriticalSection);
    return FObjectList.Extract(Item);
  }
  int32_t IndexOf(const T* AObject) {
    std::lock_guard g(FCriticalSection);
    return FObjectList.IndexOf(AObject);
  }
  T* GetItem(int32_t Index) {
    std::lock_guard g(FCriticalSection);
    return FObjectList.GetItem(Index);
  }
  void SetItem(int32_t Index, T* Value) {
    std::lock_guard g(FCriticalSection);
    FObjectList.SetItem(Index, Value);
  }
  int32_t GetCount() {
    std::lock_guard g(FCriticalSection);
    return FObjectList.Count();
  }
  int32_t Count() { return GetCount(); }
  bool OwnsObjects() {
    std::lock_guard g(FCriticalSection);
    return FObjectList.OwnsObjects();
  }
  void SetOwnsObjects(bool Value) {
    std::lock_guard g(FCriticalSection);
    FObjectList.SetOwnsObjects(Value);
  }

 private:
  TdwCriticalSection FCriticalSection;
  TdwObjectList<T> FObjectList;
};

// Base of engine objects that implement interfaces: lifetime is governed by
// their owner only, never by interface references.
class TdwObjectWithInterfaces {
 public:
  virtual ~TdwObjectWithInterfaces() = default;
};

// ---------------------------------------------------------------------------
// Growable in-memory stream. Capacity grows in steps of 4096 bytes and never
// shrinks; a write after a seek beyond the end leaves the gap unspecified.
class TdwMemoryStream : public TStream {
 public:
  TdwMemoryStream() = default;
  // Takes over a block of the engine's allocator (TdwMemory::AllocMemory).
  TdwMemoryStream(void* Memory, int32_t Size);
  TdwMemoryStream(const TdwMemoryStream&) = delete;
  TdwMemoryStream& operator=(const TdwMemoryStream&) = delete;
  ~TdwMemoryStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t NewSize) override;

  void* Memory() const { return FMemory; }
  int32_t Capacity() const { return FCapacity; }
  void SetCapacity(int32_t Value);
  // Forgets the buffer without freeing it; the caller took it over.
  void DetachMemory();

 private:
  void* FMemory = nullptr;
  int32_t FPosition = 0;
  int32_t FSize = 0;
  int32_t FCapacity = 0;
};

// ---------------------------------------------------------------------------
// GUIDs, held as in memory: 32-bit field, two 16-bit fields, 8 bytes.

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
};
static_assert(sizeof(TGUID) == 16);

TGUID dwNullGuid();
TGUID dwAllOnesGuid();
// -1, 0, 1: D1, D2, D3, then bytes 8-9 as a 16-bit value (byte 9 high),
// then bytes 15 down to 10.
int32_t dwCompareGuids(const TGUID& A, const TGUID& B);

// ---------------------------------------------------------------------------
// Plain routines.

// Destroys the object (null allowed) and clears the reference.
template <typename T>
void dwFreeAndNil(std::unique_ptr<T>& Ref) {
  Ref.reset();
}

// Raises EdwPreconditionFailed with the message.
[[noreturn]] void dwPreconditionFailed(std::u16string_view Message);
// Raises EdwPreconditionFailed with the message when Condition is false.
// Inline, so that the message's length is taken only when it is raised:
// the checks stand at the start of the engine's hottest calls.
inline void dwRequire(bool Condition, std::u16string_view Message) {
  if (!Condition) [[unlikely]]
    dwPreconditionFailed(Message);
}
// Assertion hook; does nothing.
inline void dwAssert(bool, std::u16string_view) {}
// The result when negative, else 0.
inline int32_t dwErrorPart(int32_t Result) {
  return Result < 0 ? Result : 0;
}

}  // namespace tdb
