/*
 * Maps small integer handles to stored sessions and keeps connection ids distinct among them.
 * Lookups and id claims nest: public methods call one another while already holding the lock,
 * which works only because the critical section is re-entrant. The free functions at the end
 * forward to the one global table.
 */
#include "engine/tables/TdbSession.h"

#include <mutex>

namespace tdb {

TSessionList GlobalSessionList;

TSessionList::~TSessionList() {
  std::lock_guard guard(FCriticalSection);
  for (TTdbSession* session : FSessions)
    if (session != nullptr) session->Uninitialize();
}

int16_t TSessionList::AddSession(std::unique_ptr<TTdbSession>& Session) {
  std::lock_guard guard(FCriticalSection);
  for (int32_t i = 0; i < FSessions.Count(); ++i) {
    if (FSessions.GetItem(i) == nullptr) {
      // Slot 0 gives handle 1, so handle 0 never names a session.
      FSessions.SetItem(i, Session.release());
      return static_cast<int16_t>(i + 1);
    }
  }
  // Tested only after the search for a free slot: a table grown to 100 slots still takes a session
  // once one is emptied.
  if (FSessions.Count() >= kMaxSessions) return -1;
  FSessions.Add(std::move(Session));
  return static_cast<int16_t>(FSessions.Count());
}

void TSessionList::DeleteSession(int16_t SessHdl) {
  std::lock_guard guard(FCriticalSection);
  if (!ExistsSessionHdl(SessHdl)) return;
  // Runs while the slot is still filled, so the handle still finds the session during its own
  // closing.
  FSessions.GetItem(SessHdl - 1)->Uninitialize();
  FSessions.SetItem(SessHdl - 1, nullptr);
}

TTdbSession* TSessionList::GetSession(int16_t SessHdl) {
  std::lock_guard guard(FCriticalSection);
  if (SessHdl < 1 || SessHdl > FSessions.Count()) return nullptr;
  return FSessions.GetItem(SessHdl - 1);
}

bool TSessionList::ExistsSessionHdl(int16_t SessHdl) {
  return GetSession(SessHdl) != nullptr;
}

bool TSessionList::ValidSessionHdl(int16_t SessHdl) {
  std::lock_guard guard(FCriticalSection);
  TTdbSession* session = GetSession(SessHdl);
  return session != nullptr && session->IsOpen();
}

int32_t TSessionList::Count() {
  std::lock_guard guard(FCriticalSection);
  return FSessions.Count();
}

int32_t TSessionList::ClaimConnectionId(TTdbSession& Session,
                                        const std::function<int32_t()>& Draw) {
  std::lock_guard guard(FCriticalSection);
  for (;;) {
    const int32_t id = Draw();
    // 0 is the id a session starts with, so it cannot count as claimed.
    if (id != 0 && TrySetConnectionId(Session, id)) return id;
  }
}

bool TSessionList::TrySetConnectionId(TTdbSession& Session, int32_t Id) {
  std::lock_guard guard(FCriticalSection);
  // Skipping Session itself lets it set the id it already has.
  for (TTdbSession* other : FSessions)
    if (other != nullptr && other != &Session && other->ConnectionId() == Id) return false;
  Session.SetConnectionId(Id);
  return true;
}

bool SessionExists(int16_t SessHdl) {
  return GlobalSessionList.ExistsSessionHdl(SessHdl);
}

TTdbSession* GetSessionByHandle(int16_t SessHdl) {
  return GlobalSessionList.GetSession(SessHdl);
}

bool IsValidSession(int16_t SessHdl) {
  return GlobalSessionList.ValidSessionHdl(SessHdl);
}

}  // namespace tdb
