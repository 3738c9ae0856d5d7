#include "engine/tables/TdbWriteScope.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/tables/TdbBaseTable.h"

namespace tdb {

namespace {

// Scopes open on this thread.
thread_local int32_t tScopeDepth = 0;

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
  TDeferred& d = Deferred();
  std::lock_guard guard(d.Mutex);
  const auto entry = std::make_pair(std::this_thread::get_id(), &Table);
  if (std::find(d.Tables.begin(), d.Tables.end(), entry) == d.Tables.end())
    d.Tables.push_back(entry);
  return true;
}

void TTdbWriteScope::Forget(TTdbBaseTable& Table) {
  TDeferred& d = Deferred();
  std::lock_guard guard(d.Mutex);
  std::erase_if(d.Tables, [&Table](const auto& Entry) { return Entry.second == &Table; });
}

}  // namespace tdb
