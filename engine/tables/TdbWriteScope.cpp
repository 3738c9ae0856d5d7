#include "engine/tables/TdbWriteScope.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/tables/TdbBaseTable.h"

namespace tdb {

namespace {

// Scopes open on this thread.
thread_local int32_t tScopeDepth = 0;

// The table this thread's scope took last, and the count of forgotten
// tables then: a call that writes many records defers the same table after
// each one, and finds it here without the list's mutex. A table forgotten
// since (closed on any thread, its address perhaps taken by a new table)
// makes the list decide again.
thread_local const TTdbBaseTable* tLastDeferred = nullptr;
thread_local uint64_t tLastForgets = 0;
std::atomic<uint64_t> gForgets{0};

// Tables waiting for the end of their thread's outermost scope. Kept for all
// threads in one list: a table may be closed on a thread other than the one
// that wrote it.
struct TDeferred {
  std::mutex Mutex;
  std::vector<std::pair<std::thread::id, TTdbBaseTable*>> Tables;
};

TDeferred& Deferred() {
  static TDeferred deferred;
  return deferred;
}

}  // namespace

TTdbWriteScope::TTdbWriteScope() {
  ++tScopeDepth;
}

TTdbWriteScope::~TTdbWriteScope() {
  if (FOpen) Close();
}

int16_t TTdbWriteScope::Close() {
  if (!FOpen) return 0;
  FOpen = false;
  if (--tScopeDepth > 0) return 0;
  tLastDeferred = nullptr;
  const std::thread::id self = std::this_thread::get_id();
  int16_t result = 0;
  for (;;) {
    TTdbBaseTable* table = nullptr;
    {
      TDeferred& d = Deferred();
      std::lock_guard guard(d.Mutex);
      auto it = std::find_if(d.Tables.begin(), d.Tables.end(),
                             [self](const auto& Entry) { return Entry.first == self; });
      if (it == d.Tables.end()) break;
      table = it->second;
      d.Tables.erase(it);
    }
    if (const int16_t r = table->FlushWrites(); r < 0 && result == 0) result = r;
  }
  return result;
}

bool TTdbWriteScope::Defer(TTdbBaseTable& Table) {
  if (tScopeDepth == 0) return false;
  const uint64_t forgets = gForgets.load(std::memory_order_acquire);
  if (tLastDeferred == &Table && tLastForgets == forgets) return true;
  TDeferred& d = Deferred();
  std::lock_guard guard(d.Mutex);
  const auto entry = std::make_pair(std::this_thread::get_id(), &Table);
  if (std::find(d.Tables.begin(), d.Tables.end(), entry) == d.Tables.end())
    d.Tables.push_back(entry);
  tLastDeferred = &Table;
  tLastForgets = forgets;
  return true;
}

void TTdbWriteScope::Forget(TTdbBaseTable& Table) {
  TDeferred& d = Deferred();
  std::lock_guard guard(d.Mutex);
  std::erase_if(d.Tables, [&Table](const auto& Entry) { return Entry.second == &Table; });
  gForgets.fetch_add(1, std::memory_order_release);
}

}  // namespace tdb
