// Sessions and the process-wide session table. A session handle (1..100)
// names a session of this process: slot handle - 1 of the table. A freed
// slot keeps its place and is reused by the next session, so the handles of
// other sessions never change. The table owns its sessions.
//
// Threads: every operation of the table holds its (re-entrant) critical
// section, also while it calls into a session (IsOpen, Uninitialize).
// A session found by handle stays valid only until its DeleteSession.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/dwUtils.h"

namespace tdb {

// What the session table stores; the local and the remote session derive
// from it.
class TTdbSession {
 public:
  TTdbSession() = default;
  TTdbSession(const TTdbSession&) = delete;
  TTdbSession& operator=(const TTdbSession&) = delete;
  virtual ~TTdbSession() = default;

  int32_t ConnectionId() const { return FConnectionId.load(); }
  void SetConnectionId(int32_t Value) { FConnectionId = Value; }

  virtual bool IsOpen() = 0;
  // Called with the new handle right after AddSession.
  virtual int16_t Initialize(int16_t SessionHdl) = 0;
  // Called by the table before it frees the session.
  virtual void Uninitialize() = 0;

 protected:
  // Read by the session table while other sessions are initialised.
  std::atomic<int32_t> FConnectionId = 0;
};

class TSessionList {
 public:
  static constexpr int32_t kMaxSessions = 100;

  TSessionList() = default;
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;
  // Uninitializes every stored session in slot order, then frees them. For
  // the global table this runs when a process ends with sessions open,
  // after the function-local statics are gone: the engine's process-wide
  // state that closing a session uses (the page cache, the shared
  // containers, the data types) is therefore never destroyed.
  ~TSessionList();

  // Stores Session in the first free slot (or a new one) and answers its
  // handle; the table then owns it and Session is empty. With 100 sessions
  // stored: -1, and Session stays the caller's.
  int16_t AddSession(std::unique_ptr<TTdbSession>& Session);
  // Uninitializes and frees the session and empties its slot; nothing for
  // a handle that names no session.
  void DeleteSession(int16_t SessHdl);
  // The session of the handle; none for an empty slot or a handle outside
  // 1..Count.
  TTdbSession* GetSession(int16_t SessHdl);
  // 1 <= SessHdl <= Count and the slot holds a session.
  bool ExistsSessionHdl(int16_t SessHdl);
  // ExistsSessionHdl and the session is open.
  bool ValidSessionHdl(int16_t SessHdl);
  // Slots, used and free.
  int32_t Count();
  // Gives Session a connection id (its station number) that no other stored
  // session holds: Draw is asked again while it answers 0 or a number in
  // use. Runs under the table's lock, so two sessions initialised at once
  // never draw the same number. requires: Session is stored here.
  int32_t ClaimConnectionId(TTdbSession& Session, const std::function<int32_t()>& Draw);
  // Gives Session the connection id Id unless another stored session holds
  // it; false then, and Session keeps its id.
  bool TrySetConnectionId(TTdbSession& Session, int32_t Id);

 private:
  TdwCriticalSection FCriticalSection;
  TdwObjectList<TTdbSession> FSessions{true};  // slot i: handle i + 1
};

extern TSessionList GlobalSessionList;

// The operations of GlobalSessionList.
bool SessionExists(int16_t SessHdl);
TTdbSession* GetSessionByHandle(int16_t SessHdl);
bool IsValidSession(int16_t SessHdl);

}  // namespace tdb
