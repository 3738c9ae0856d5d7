/*
 * Gives callers SQL statements behind 16-bit handles. A local statement lives in a slot of the
 * process-wide statement list, from its creation on an open session until its handle is deleted.
 * The statement routines hand a pair of actions to Route, the local work and the server request,
 * and Route runs the one that fits the handle. Guarded is Route with exceptions of the local work
 * turned into result codes. Local work runs under the work lock of the session that made the
 * statement.
 */
#include "engine/access/TdbEngStmt.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/remote/TdbFormatter.h"
#include "engine/query/remote/TdbRemSess.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"

namespace tdb {

namespace {

// Ties a statement to the session that made it, so that a bare statement handle is enough to find
// the services and their lock. The slot owns the statement: destroying the slot destroys it too.
class TTdbStatementSlot final : public ITdbHandleObject {
 public:
  TTdbStatementSlot(int16_t SessHdl, std::unique_ptr<TTdbStatement> Statement)
      : FSessHdl(SessHdl), FStatement(std::move(Statement)) {}
  int16_t SessionHdl() const override { return FSessHdl; }
  TTdbStatement& Statement() const { return *FStatement; }

 private:
  // Kept as a handle, not a pointer: each use looks the session up again, so one that is gone
  // shows as null instead of dangling.
  int16_t FSessHdl;
  std::unique_ptr<TTdbStatement> FStatement;
};

// Null when the handle has no slot, when the slot holds another type (the cast then gives null),
// or when the session is no longer found.
TTdbServices* ServicesOf(int16_t StmtHdl) {
  auto* slot = dynamic_cast<TTdbStatementSlot*>(TdbStatementList().Get(StmtHdl));
  if (slot == nullptr) return nullptr;
  TTdbLocalSession* session = GetLocalSessionOf(slot->SessionHdl());
  return session != nullptr ? &session->Services() : nullptr;
}

// The server form of a routine: the remote session and the statement's
// handle.
using TRemoteStmtWork = std::function<int32_t(TTdbRemoteSession&, int16_t)>;

// A request that sends the handle and what Write puts; its int16 result,
// or the int32 one with Result32.
TRemoteStmtWork Request(int16_t RequestNo, std::function<void(TTdbFormatter&)> Write = {},
                        bool Result32 = false) {
  // Write is moved into the returned function, but the writers passed in this file capture their
  // caller's arguments by reference. The result must therefore run before that caller returns, as
  // it does inside Route, and must not be stored.
  return [RequestNo, Write = std::move(Write), Result32](TTdbRemoteSession& Remote,
                                                         int16_t Handle) -> int32_t {
    return Remote.TableRequest(RequestNo, Handle, Write, Result32);
  };
}

// Runs Work on the statement of a local handle, Remote on a server's; -104
// for a handle that names none.
template <typename TWork>
int32_t Route(int16_t StmtHdl, TWork&& Work, const TRemoteStmtWork& Remote) {
  switch (StmtHdlKind(StmtHdl)) {
    case THdlKind::Invalid:
      return kTdbrInvalidStatement.Value();
    case THdlKind::Remote: {
      // The high byte of a server statement's handle is its session: 1283 (0x0503) gives session
      // 5. The division drops the low byte, yet the whole handle goes on to the request.
      TTdbRemoteSession* remote = GetRemoteSession(static_cast<int16_t>(StmtHdl / 256));
      if (remote == nullptr) return kTdbrInvalidStatement.Value();
      return Remote(*remote, StmtHdl);
    }
    case THdlKind::Local:
      break;
  }
  TTdbStatement* statement = TdbGetStatement(StmtHdl);
  TTdbServices* services = ServicesOf(StmtHdl);
  // Both lookups must succeed: a statement whose session is no longer found counts as an invalid
  // handle, since there would be no lock to work under.
  if (statement == nullptr || services == nullptr) return kTdbrInvalidStatement.Value();
  // Held until Work has returned, its result included.
  const TTdbWorkScope work(services->WorkLock());
  return Work(*statement);
}

// The same, any exception of the local work becoming last error 123 and
// -102.
template <typename TWork>
int32_t Guarded(int16_t StmtHdl, TWork&& Work, const TRemoteStmtWork& Remote) {
  return Route(
      StmtHdl,
      [&](TTdbStatement& Statement) -> int32_t {
        // The try sits inside the work that Route calls, so the error is recorded while the lock
        // is still held. Exceptions from the server form are not caught here.
        try {
          return Work(Statement);
        } catch (const std::exception& e) {
          if (TTdbServices* services = ServicesOf(StmtHdl))
            return TdbForeignException(*services, e).Value();
          return kTdbrUnexpected.Value();
        }
      },
      Remote);
}

// Cuts to the low 16 bits, so it suits only codes and handles: 70000 would come out as 4464.
// TdbStmtExecute does without it for that reason.
TTdbResult Result16(int32_t Value) {
  return TTdbResult(static_cast<int16_t>(Value));
}

}  // namespace

// Handles outside 1..kMaxLocalHandle are refused before the list is asked. No lock is taken, and
// the pointer is good only while the slot exists.
TTdbStatement* TdbGetStatement(int16_t StmtHdl) {
  if (StmtHdl < 1 || StmtHdl > TTdbHandleTable::kMaxLocalHandle) return nullptr;
  auto* slot = dynamic_cast<TTdbStatementSlot*>(TdbStatementList().Get(StmtHdl));
  return slot != nullptr ? &slot->Statement() : nullptr;
}

TTdbResult TdbSessCreateStatement(int16_t SessHdl) {
  switch (SessHdlKind(SessHdl)) {
    case THdlKind::Invalid:
      return kTdbrInvalidSession;
    case THdlKind::Remote: {
      TTdbRemoteSession* remote = GetRemoteSession(SessHdl);
      if (remote == nullptr || !remote->IsOpen()) return kTdbrInvalidSession;
      return TTdbResult(remote->CreateStatement());
    }
    case THdlKind::Local:
      break;
  }
  TTdbLocalSession* session = GetLocalSessionOf(SessHdl);
  // The session must be open as well as present, because the new statement is bound to its
  // catalog.
  if (session == nullptr || !session->IsOpen()) return kTdbrInvalidSession;
  const TTdbWorkScope work = TdbWorkOf(*session);
  try {
    // The answer is the new handle or the list's own failure code. The slot does not need its
    // number, so the argument is ignored.
    return TdbStatementList().Allocate([&](int16_t) -> std::unique_ptr<ITdbHandleObject> {
      return std::make_unique<TTdbStatementSlot>(
          SessHdl, std::make_unique<TTdbStatement>(session->Catalog()));
    });
  } catch (const std::exception& e) {
    return TdbForeignException(session->Services(), e);
  }
}

TTdbResult TdbStmtSetSqlText(int16_t StmtHdl, std::u16string_view SqlText) {
  return Result16(Guarded(
      StmtHdl, [&](TTdbStatement& S) -> int32_t { return S.SetText(SqlText); },
      Request(4004, [&](TTdbFormatter& F) { F.WriteLPWideString(SqlText); })));
}

// Uses Route with its own try: an exception gives the unexpected code without being recorded
// through TdbForeignException, as Guarded would do.
TTdbResult TdbStmtPrepare(int16_t StmtHdl, int16_t CursorType) {
  return Result16(Route(
      StmtHdl,
      [&](TTdbStatement& S) -> int32_t {
        // A value other than 0, 1 or 2 leaves the type requested earlier in place.
        switch (CursorType) {
          case 0:
            S.SetRequestedCursorType(tctStatic);
            break;
          case 1:
            S.SetRequestedCursorType(tctKeySet);
            break;
          case 2:
            S.SetRequestedCursorType(tctLiveResult);
            break;
          default:
            break;
        }
        try {
          // Every negative result becomes the one code for a failed prepare; zero and positive
          // results both become 0.
          return S.Prepare() < 0 ? kTdbrCannotPrepareSql.Value() : 0;
        } catch (const std::exception&) {
          return kTdbrUnexpected.Value();
        }
      },
      Request(4007, [&](TTdbFormatter& F) { F.WriteInt16(CursorType); })));
}

// The result keeps its full 32 bits on both paths, hence the true in the request.
int32_t TdbStmtExecute(int16_t StmtHdl) {
  return Guarded(
      StmtHdl, [](TTdbStatement& S) -> int32_t { return S.Execute(); }, Request(4008, {}, true));
}

TTdbResult TdbStmtCreateResultTableHdl(int16_t StmtHdl) {
  return Result16(Guarded(
      StmtHdl,
      [&](TTdbStatement& S) -> int32_t {
        const TTdbRltnIdx rltnIdx = S.ResultRltnIdx();
        // No result relation is not an error: 0 tells the caller that there is no cursor.
        if (rltnIdx <= 0) return 0;
        TTdbCatalog& catalog = S.Catalog();
        const TTdbResult handle = TdbTableCreate(catalog.CalcRltnHdl(rltnIdx), u"ResultTable");
        if (handle.Value() <= 0) return handle.Value();
        const int16_t indexNo = S.ResultIndexNo();
        // Checked before the cast to the index type; a number outside 0..127 leaves the cursor
        // without a chosen index.
        if (indexNo >= 0 && indexNo < 128) {
          TTdbRelation& result = *catalog.GetRelation(rltnIdx);
          // A grouped result that holds no row has an index without a
          // definition: there is no order to keep.
          TTdbIndexFile* file = result.GetIndexFile(static_cast<TTdbIndexNo>(indexNo));
          // Selects the result's index by name, so that the cursor walks the rows in the
          // statement's order.
          if (file && file->IndexDef())
            TdbGetCursor(handle.Value())->SetIndex(file->IndexDef()->Name(), false);
        }
        return handle.Value();
      },
      [](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.StmtCreateResultTableHdl(Handle);
      }));
}

TTdbResult TdbStmtDelete(int16_t StmtHdl) {
  return Result16(Route(
      StmtHdl,
      [&](TTdbStatement&) -> int32_t {
        // The statement reference is dead after this, so the work ignores it and Route does not
        // touch it again. The lock belongs to the session's services and outlives the release.
        TdbStatementList().Release(StmtHdl);
        return 0;
      },
      Request(4010)));
}

TTdbResult TdbStmtUnprepare(int16_t StmtHdl) {
  return Result16(Guarded(
      StmtHdl,
      [](TTdbStatement& S) -> int32_t {
        S.Unprepare();
        return 0;
      },
      Request(4003)));
}

TTdbResult TdbStmtClearParams(int16_t StmtHdl) {
  return Result16(Guarded(
      StmtHdl,
      [](TTdbStatement& S) -> int32_t {
        S.ClearParams();
        return 0;
      },
      Request(4011)));
}

TTdbResult TdbStmtAddParam(int16_t StmtHdl, std::u16string_view ParamName, int16_t ParamType,
                           int32_t ParamSpec) {
  return Result16(Guarded(
      StmtHdl,
      [&](TTdbStatement& S) -> int32_t {
        return S.AddParameter(ParamName, static_cast<int8_t>(ParamType), ParamSpec);
      },
      // The request carries the size in 16 bits: a larger one is refused
      // rather than cut, which would give the server a different parameter.
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        // Nothing is sent in that case: 32767 still passes, 40000 is refused here. Local
        // statements take the full 32 bits.
        if (ParamSpec < INT16_MIN || ParamSpec > INT16_MAX) return kTdbrNotSupportedRemote.Value();
        return Request(4005, [&](TTdbFormatter& F) {
          F.WriteZTWideString(ParamName);
          F.WriteInt16(ParamType);
          F.WriteInt16(static_cast<int16_t>(ParamSpec));
        })(Remote, Handle);
      }));
}

// The size travels as 32 bits here, so the server form needs no range check like that of
// TdbStmtAddParam.
TTdbResult TdbStmtSetParam(int16_t StmtHdl, std::u16string_view ParamName,
                           std::u16string_view ParamValue, int32_t ParamSize) {
  return Result16(Guarded(
      StmtHdl,
      [&](TTdbStatement& S) -> int32_t {
        return S.SetParamValue(ParamName, ParamValue, ParamSize);
      },
      Request(4006, [&](TTdbFormatter& F) {
        F.WriteZTWideString(ParamName);
        F.WriteZTWideString(ParamValue);
        F.WriteInt32(ParamSize);
      })));
}

// Row and Col stay as the caller set them when the handle is invalid.
TTdbResult TdbStmtGetErrorPos(int16_t StmtHdl, int32_t& Row, int32_t& Col) {
  return Result16(Route(
      StmtHdl,
      [&](TTdbStatement& S) -> int32_t {
        Row = S.LastErrorRow();
        Col = S.LastErrorCol();
        return 0;
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.StmtGetErrorPos(Handle, Row, Col);
      }));
}

}  // namespace tdb
