#include "engine/tables/TdbWriteScope.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/TdbCommitMarker.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbTransactionCommit.h"

namespace tdb {

namespace {

// Scopes open on this thread.
thread_local int32_t tScopeDepth = 0;
// A call inside this thread's scopes failed after it wrote: the outermost
// drops every table's unwritten changes instead of writing them.
thread_local bool tScopeFailed = false;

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
  return StoreDeferred(std::exchange(tScopeFailed, false));
}

int16_t TTdbWriteScope::StoreBefore(TTdbBaseTable& Table) {
  if (tScopeDepth == 0) return 0;
  {
    TDeferred& d = Deferred();
    std::lock_guard guard(d.Mutex);
    const auto entry = std::make_pair(std::this_thread::get_id(), &Table);
    if (std::find(d.Tables.begin(), d.Tables.end(), entry) == d.Tables.end()) return 0;
  }
  // A scope that failed already stores none of them.
  const int16_t result = StoreDeferred(tScopeFailed);
  if (result < 0) tScopeFailed = true;
  return result;
}

int16_t TTdbWriteScope::StoreDeferred(bool Failed) {
  // Taken from the list: the next write of the table defers it again.
  tLastDeferred = nullptr;
  const std::thread::id self = std::this_thread::get_id();
  // Most scopes wrote one table, which goes without a list.
  TTdbBaseTable* only = nullptr;
  std::vector<TTdbBaseTable*> tables;
  {
    TDeferred& d = Deferred();
    std::lock_guard guard(d.Mutex);
    for (const auto& [thread, table] : d.Tables) {
      if (thread != self) continue;
      if (only == nullptr) {
        only = table;
        continue;
      }
      if (tables.empty()) tables.push_back(only);
      tables.push_back(table);
    }
    if (only != nullptr)
      std::erase_if(d.Tables, [self](const auto& Entry) { return Entry.first == self; });
  }
  if (only == nullptr) return Failed ? TdbFailure(kTdbeFileWriteError) : int16_t{0};
  if (tables.empty()) tables.push_back(only);
  // A release of a table meanwhile that could not store its writes dropped
  // them: nothing of the scope is kept.
  for (TTdbBaseTable* table : tables)
    if (table->ScopeStoreFailed()) Failed = true;
  // Stored or dropped, the writes are no longer the scope's: the unlock
  // thread may release the tables again.
  struct TLet {
    const std::vector<TTdbBaseTable*>& Tables;
    ~TLet() {
      for (TTdbBaseTable* table : Tables)
        table->SetScopeHolds(false);
    }
  } let{tables};
  if (Failed) {
    // The call failed half way: nothing of it is stored.
    for (TTdbBaseTable* table : tables)
      table->WithdrawWrites(false);
    return TdbFailure(kTdbeFileWriteError);
  }
  if (tables.size() == 1) return only->FlushWrites();
  return FlushAll(tables);
}

bool TTdbWriteScope::Open() {
  return tScopeDepth > 0;
}

void TTdbWriteScope::Fail() {
  if (tScopeDepth > 0) tScopeFailed = true;
}

int16_t TTdbWriteScope::FlushAll(const std::vector<TTdbBaseTable*>& Tables) {
  // Held from the first record to the last: the unlock thread, releasing
  // a table in between, would write pages that a failure of a later table
  // must take back. Taken in one order whatever order the scope met its
  // tables in, so that two threads' scopes over the same tables never wait
  // on each other crosswise.
  std::vector<TTdbBaseTable*> held(Tables);
  std::sort(held.begin(), held.end(), std::less<>());
  for (TTdbBaseTable* table : held)
    table->HoldForFlush();
  // Each table's record is tied to one marker, made once all of them are
  // written: a process killed before it leaves none of them to replay, and
  // one killed after it leaves them all.
  const uint64_t id = TdbNewCommitId();
  std::u16string marker;
  std::vector<bool> staged(Tables.size(), false);
  std::vector<size_t> large;
  size_t failed = Tables.size();
  int16_t result = 0;
  try {
    for (TTdbBaseTable* table : Tables) {
      const std::u16string redo = table->PageRedoFileName();
      if (redo.empty()) continue;
      if (marker.empty()) marker = TdbCommitMarkerName(redo, id);
      table->TieWrites(id, marker);
    }
  } catch (const Exception&) {
    result = Tables.front()->Services().SetLastError(kTdbeFileWriteError, marker);
  }
  for (size_t i = 0; i < Tables.size() && result == 0; ++i) {
    bool record = false;
    result = Tables[i]->StageWrites(false, record);
    staged[i] = record;
    if (result > 0) {
      large.push_back(i);
      result = 0;
    }
    if (result < 0) failed = i;
  }
  for (TTdbBaseTable* table : Tables)
    table->TieWrites(0, {});
  // A change that neither a record nor a flush under a kept journal can
  // stage (where no journal may be kept: see FlushMayKeepJournal) goes to
  // the files last, through the page journal, which takes it back when it
  // fails (one written before it stays).
  for (size_t i = 0; result == 0 && i < large.size(); ++i) {
    result = Tables[large[i]]->FlushWrites();
    if (result < 0) failed = large[i];
  }
  std::vector<size_t> tied;
  for (size_t i = 0; i < Tables.size(); ++i)
    if (staged[i] && Tables[i]->WritesTied()) tied.push_back(i);
  // One tied record stands alone once settled; several need the marker
  // first, forced to the disk as a commit's marker is.
  bool marked = false;
  if (result == 0 && tied.size() > 1) {
    std::vector<std::u16string> redos;
    bool force = false;
    for (const size_t i : tied) {
      redos.push_back(Tables[i]->PageRedoFileName());
      force = force || Tables[i]->ForcesSideFiles();
    }
    result = TdbWriteScopeMarker(Tables[tied.front()]->Services(), marker, id, redos, force);
    marked = result == 0;
  }
  bool settled = true;
  for (size_t k = 0; result == 0 && k < tied.size(); ++k)
    if (Tables[tied[k]]->SettleTie() < 0) {
      settled = false;
      // Without a marker the record would never stand: the call fails.
      if (!marked) result = TdbFailure(kTdbeFileWriteError);
    }
  // A record left tied keeps the marker: it stands with it until its
  // table's files take its pages.
  if (marked && settled) {
    if (TdwFileSystem* fs =
            Tables[tied.front()]->Services().DetermineFileSystem(dwExtractFileDir(marker)))
      fs->DeleteFile(marker);
  }
  // The table that failed has dropped its changes; every other takes back
  // its record, or drops what it has not written.
  for (size_t i = 0; i < Tables.size(); ++i) {
    if (result < 0 && i != failed) Tables[i]->WithdrawWrites(staged[i]);
    if (result == 0 && staged[i]) Tables[i]->SettleWrites();
  }
  for (TTdbBaseTable* table : Tables)
    table->EndHoldForFlush();
  return result;
}

bool TTdbWriteScope::Defer(TTdbBaseTable& Table) {
  if (tScopeDepth == 0) return false;
  const uint64_t forgets = gForgets.load(std::memory_order_acquire);
  if (tLastDeferred == &Table && tLastForgets == forgets) return true;
  TDeferred& d = Deferred();
  std::lock_guard guard(d.Mutex);
  const auto entry = std::make_pair(std::this_thread::get_id(), &Table);
  if (std::find(d.Tables.begin(), d.Tables.end(), entry) == d.Tables.end()) {
    d.Tables.push_back(entry);
    Table.SetScopeHolds(true);
  }
  tLastDeferred = &Table;
  tLastForgets = forgets;
  return true;
}

bool TTdbWriteScope::HeldWithOthers(const TTdbBaseTable& Table) {
  TDeferred& d = Deferred();
  std::lock_guard guard(d.Mutex);
  const auto own = std::find_if(d.Tables.begin(), d.Tables.end(),
                                [&Table](const auto& Entry) { return Entry.second == &Table; });
  if (own == d.Tables.end()) return false;
  // Another session's tables that the same thread wrote (a call back of
  // the call into another connection) are that session's own writes: they
  // keep none of this session's tables from being released.
  return std::any_of(d.Tables.begin(), d.Tables.end(), [&](const auto& Entry) {
    return Entry.first == own->first && Entry.second != &Table &&
           &Entry.second->Services() == &Table.Services();
  });
}

void TTdbWriteScope::Forget(TTdbBaseTable& Table) {
  TDeferred& d = Deferred();
  std::lock_guard guard(d.Mutex);
  std::erase_if(d.Tables, [&Table](const auto& Entry) { return Entry.second == &Table; });
  Table.SetScopeHolds(false);
  Table.ScopeStoreFailed();
  gForgets.fetch_add(1, std::memory_order_release);
}

}  // namespace tdb
