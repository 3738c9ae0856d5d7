#include "engine/access/TdbEngStmt.h"

#include <exception>
#include <memory>

#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbServices.h"
#include "engine/query/TdbCatalog.h"
#include "engine/query/TdbCursor.h"
#include "engine/query/TdbLocSess.h"
#include "engine/query/TdbSqlStatement.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"

namespace tdb {

namespace {

class TTdbStatementSlot final : public ITdbHandleObject {
 public:
  TTdbStatementSlot(int16_t SessHdl, std::unique_ptr<TTdbStatement> Statement)
      : FSessHdl(SessHdl), FStatement(std::move(Statement)) {}
  int16_t SessionHdl() const override { return FSessHdl; }
  TTdbStatement& Statement() const { return *FStatement; }

 private:
  int16_t FSessHdl;
  std::unique_ptr<TTdbStatement> FStatement;
};

TTdbServices* ServicesOf(int16_t StmtHdl) {
  auto* slot = dynamic_cast<TTdbStatementSlot*>(TdbStatementList().Get(StmtHdl));
  if (slot == nullptr) return nullptr;
  TTdbLocalSession* session = GetLocalSessionOf(slot->SessionHdl());
  return session != nullptr ? &session->Services() : nullptr;
}

// Runs Work on the statement of a local handle; -104 for a handle that
// names none, -107 for a server's.
template <typename TWork>
int32_t Route(int16_t StmtHdl, TWork&& Work) {
  switch (StmtHdlKind(StmtHdl)) {
    case THdlKind::Invalid:
      return kTdbrInvalidStatement.Value();
    case THdlKind::Remote:
      return kTdbrNotSupportedRemote.Value();
    case THdlKind::Local:
      break;
  }
  TTdbStatement* statement = TdbGetStatement(StmtHdl);
  if (statement == nullptr) return kTdbrInvalidStatement.Value();
  return Work(*statement);
}

// The same, any exception becoming last error 123 and -102.
template <typename TWork>
int32_t Guarded(int16_t StmtHdl, TWork&& Work) {
  return Route(StmtHdl, [&](TTdbStatement& Statement) -> int32_t {
    try {
      return Work(Statement);
    } catch (const std::exception& e) {
      if (TTdbServices* services = ServicesOf(StmtHdl))
        return TdbForeignException(*services, e).Value();
      return kTdbrUnexpected.Value();
    }
  });
}

TTdbResult Result16(int32_t Value) {
  return TTdbResult(static_cast<int16_t>(Value));
}

}  // namespace

TTdbStatement* TdbGetStatement(int16_t StmtHdl) {
  if (StmtHdl < 1 || StmtHdl > TTdbHandleTable::kMaxLocalHandle) return nullptr;
  auto* slot = dynamic_cast<TTdbStatementSlot*>(TdbStatementList().Get(StmtHdl));
  return slot != nullptr ? &slot->Statement() : nullptr;
}

TTdbResult TdbSessCreateStatement(int16_t SessHdl) {
  switch (SessHdlKind(SessHdl)) {
    case THdlKind::Invalid:
      return kTdbrInvalidSession;
    case THdlKind::Remote:
      return kTdbrNotSupportedRemote;
    case THdlKind::Local:
      break;
  }
  TTdbLocalSession* session = GetLocalSessionOf(SessHdl);
  if (session == nullptr || !session->IsOpen()) return kTdbrInvalidSession;
  try {
    return TdbStatementList().Allocate([&](int16_t) -> std::unique_ptr<ITdbHandleObject> {
      return std::make_unique<TTdbStatementSlot>(
          SessHdl, std::make_unique<TTdbStatement>(session->Catalog()));
    });
  } catch (const std::exception& e) {
    return TdbForeignException(session->Services(), e);
  }
}

TTdbResult TdbStmtSetSqlText(int16_t StmtHdl, std::u16string_view SqlText) {
  return Result16(
      Guarded(StmtHdl, [&](TTdbStatement& S) -> int32_t { return S.SetText(SqlText); }));
}

TTdbResult TdbStmtPrepare(int16_t StmtHdl, int16_t CursorType) {
  return Result16(Route(StmtHdl, [&](TTdbStatement& S) -> int32_t {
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
      return S.Prepare() < 0 ? -64 : 0;
    } catch (const std::exception&) {
      return kTdbrUnexpected.Value();
    }
  }));
}

int32_t TdbStmtExecute(int16_t StmtHdl) {
  return Guarded(StmtHdl, [](TTdbStatement& S) -> int32_t { return S.Execute(); });
}

TTdbResult TdbStmtCreateResultTableHdl(int16_t StmtHdl) {
  return Result16(Guarded(StmtHdl, [&](TTdbStatement& S) -> int32_t {
    const TTdbRltnIdx rltnIdx = S.ResultRltnIdx();
    if (rltnIdx <= 0) return 0;
    TTdbCatalog& catalog = S.Catalog();
    const TTdbResult handle = TdbTableCreate(catalog.CalcRltnHdl(rltnIdx), u"ResultTable");
    if (handle.Value() <= 0) return handle.Value();
    const int16_t indexNo = S.ResultIndexNo();
    if (indexNo >= 0 && indexNo < 128) {
      TTdbRelation& result = *catalog.GetRelation(rltnIdx);
      if (TTdbIndexFile* file = result.GetIndexFile(static_cast<TTdbIndexNo>(indexNo)))
        TdbGetCursor(handle.Value())->SetIndex(file->IndexDef()->Name(), false);
    }
    return handle.Value();
  }));
}

TTdbResult TdbStmtDelete(int16_t StmtHdl) {
  return Result16(Route(StmtHdl, [&](TTdbStatement&) -> int32_t {
    TdbStatementList().Release(StmtHdl);
    return 0;
  }));
}

TTdbResult TdbStmtUnprepare(int16_t StmtHdl) {
  return Result16(Guarded(StmtHdl, [](TTdbStatement& S) -> int32_t {
    S.Unprepare();
    return 0;
  }));
}

TTdbResult TdbStmtClearParams(int16_t StmtHdl) {
  return Result16(Guarded(StmtHdl, [](TTdbStatement& S) -> int32_t {
    S.ClearParams();
    return 0;
  }));
}

TTdbResult TdbStmtAddParam(int16_t StmtHdl, std::u16string_view ParamName, int16_t ParamType,
                           int32_t ParamSpec) {
  return Result16(Guarded(StmtHdl, [&](TTdbStatement& S) -> int32_t {
    return S.AddParameter(ParamName, static_cast<int8_t>(ParamType), ParamSpec);
  }));
}

TTdbResult TdbStmtSetParam(int16_t StmtHdl, std::u16string_view ParamName,
                           std::u16string_view ParamValue, int32_t ParamSize) {
  return Result16(Guarded(StmtHdl, [&](TTdbStatement& S) -> int32_t {
    return S.SetParamValue(ParamName, ParamValue, ParamSize);
  }));
}

TTdbResult TdbStmtGetErrorPos(int16_t StmtHdl, int32_t& Row, int32_t& Col) {
  return Result16(Route(StmtHdl, [&](TTdbStatement& S) -> int32_t {
    Row = S.LastErrorRow();
    Col = S.LastErrorCol();
    return 0;
  }));
}

}  // namespace tdb
