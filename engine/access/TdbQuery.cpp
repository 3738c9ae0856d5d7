#include "engine/access/TdbQuery.h"

#include <cmath>
#include <cstdio>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/dataset/Fields.h"

namespace tdb::components {

namespace db = tvl::db;

namespace {

// The engine's column type code of a parameter's data type; -99 for a type
// the engine takes as it comes.
int16_t EngineType(db::TFieldType Type) {
  using enum db::TFieldType;
  switch (Type) {
    case ftString:
      return 1;
    case ftSmallint:
    case ftWord:
      return 2;
    case ftInteger:
      return 16;
    case ftBoolean:
      return 5;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return 3;
    case ftDate:
      return 6;
    case ftTime:
      return 13;
    case ftDateTime:
      return 17;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
      return 11;
    case ftAutoInc:
      return 9;
    case ftMemo:
      return 7;
    case ftWideString:
      return 18;
    case ftLargeint:
      return 20;
    case ftGuid:
      return 21;
    case ftWideMemo:
      return 19;
    default:
      return -99;
  }
}

std::u16string Digits(int Value, int Width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", Width, Value);
  return dwUtf8ToUtf16(text);
}

std::u16string DateText(db::TDateTime Value, bool Padded) {
  int year = 0, month = 0, day = 0;
  db::DecodeDate(Value, year, month, day);
  return Digits(day, Padded ? 2 : 1) + u"." + Digits(month, Padded ? 2 : 1) + u"." +
         Digits(year, 4);
}

std::u16string TimeText(db::TDateTime Value) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  db::DecodeTime(Value, hour, minute, second, msec);
  return Digits(hour, 2) + u":" + Digits(minute, 2) + u":" + Digits(second, 2) + u"." +
         Digits(msec, 3);
}

}  // namespace

std::u16string TdbParamText(const db::TParam& Param, int32_t& Length) {
  const db::TVariant& value = Param.Value();
  std::u16string text;
  switch (value.VarType()) {
    case db::TVarType::varEmpty:
    case db::TVarType::varNull:
      Length = -1;
      return {};
    case db::TVarType::varBoolean:
      text = value.AsBoolean() ? u"true" : u"false";
      break;
    case db::TVarType::varInteger:
    case db::TVarType::varInt64:
      text = dwUtf8ToUtf16(std::to_string(value.AsInt64()));
      break;
    case db::TVarType::varDouble:
      text = dwFloatToTrimmedStr(value.AsFloat());
      break;
    case db::TVarType::varDate: {
      const db::TDateTime v = value.AsDateTime();
      const double days = std::trunc(v);
      if (Param.DataType() == db::TFieldType::ftTime)
        text = TimeText(v);
      else if (Param.DataType() == db::TFieldType::ftDate)
        text = DateText(v, true);
      else if (days == 0)
        text = TimeText(v);
      else if (v != days)
        text = DateText(v, false) + u"_" + TimeText(v);
      else
        text = DateText(v, true);
      break;
    }
    case db::TVarType::varString:
      text = value.AsString();
      break;
    default:
      throw db::EDatabaseError(u"Unknown SQL parameter type.");
  }
  Length = static_cast<int32_t>(text.size());
  return text;
}

// ---------------------------------------------------------------------------
// Master link.

void TQueryDataLink::ActiveChanged() {
  if (Active()) FQuery.RefreshParams();
}

void TQueryDataLink::RecordChanged(db::TField* Field) {
  if (Field == nullptr) FQuery.RefreshParams();
}

void TQueryDataLink::CheckBrowseMode() {
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

// ---------------------------------------------------------------------------
// Query.

TTdbQuery::TTdbQuery(db::TComponent* AOwner)
    : TTdbDataSet(AOwner),
      FParams(std::make_unique<db::TParams>(this)),
      FDataLink(std::make_unique<TQueryDataLink>(*this)) {
  FSQL.OnChange = [this] { SQLChanged(); };
}

TTdbQuery::~TTdbQuery() {
  try {
    CloseAndUnprepare();
  } catch (...) {
    // Destructors never throw; the statement is dropped with the session.
  }
  FSQL.OnChange = nullptr;
  FDataLink.reset();
}

void TTdbQuery::SQLChanged() {
  CloseAndUnprepare();
  if (FParamCheck) {
    auto params = std::make_unique<db::TParams>(this);
    FText = params->ParseSQL(FSQL.Text(), true);
    params->AssignValues(*FParams);
    FParams = std::move(params);
  } else {
    FText = FSQL.Text();
  }
  if (!FSQLWChanging) FSQLW = FSQL.Text();
}

void TTdbQuery::SetSQL(std::u16string_view Text) {
  if (FSQL.Text() == Text) return;
  CloseAndUnprepare();
  FSQL.SetText(Text);
}

void TTdbQuery::SetSQLW(std::u16string_view Value) {
  if (FSQLW == Value) return;
  CloseAndUnprepare();
  FSQLW = Value;
  FSQLWChanging = true;
  try {
    FSQL.SetText(Value);
  } catch (...) {
    FSQLWChanging = false;
    throw;
  }
  FSQLWChanging = false;
}

void TTdbQuery::SetDataSource(db::TDataSource* Value) {
  if (Value != nullptr && Value->DataSet() == this)
    db::DatabaseError(
        Format(u"DataSource property of query %s refers to a data source that is "
               u"itself linked to %s",
               {Name(), Name()}));
  FDataLink->SetDataSource(Value);
}

void TTdbQuery::Notification(db::TComponent* AComponent, db::TOperation Operation) {
  TTdbDataSet::Notification(AComponent, Operation);
  if (Operation == db::TOperation::opRemove && AComponent == DataSource())
    FDataLink->SetDataSource(nullptr);
}

void TTdbQuery::Prepare() {
  if (FPrepared) UnPrepare();
  const int16_t session = GetDatabase().Handle();
  const TTdbResult made = TdbSessCreateStatement(session);
  if (made.Value() <= 0) RaiseEngineError(session, u"Preparing SQL statement", made.Value());
  FStmtHandle = made.Value();
  auto fail = [&](TTdbResult Result) {
    if (Result == kTdbrSqlErrorAt) RaiseSqlError(session, FStmtHandle, FSQLW);
    RaiseEngineError(session, u"Preparing SQL statement", Result.Value());
  };
  try {
    if (const TTdbResult r = TdbStmtSetSqlText(FStmtHandle, FSQLW); r.Value() < 0) fail(r);
    for (int32_t i = 0; i < FParams->Count(); ++i) {
      const db::TParam& param = *FParams->Items(i);
      const int16_t type = EngineType(param.DataType());
      int32_t size = 0;
      if (type == 1 || type == 18)
        size = param.Size() >= 1 ? param.Size() : static_cast<int32_t>(param.AsString().size());
      TdbStmtAddParam(FStmtHandle, param.Name(), type, size);
    }
    const int16_t mode = !FRequestLive ? 0 : (FRequestStable ? 1 : 2);
    if (const TTdbResult r = TdbStmtPrepare(FStmtHandle, mode); r.Value() < 0) fail(r);
  } catch (...) {
    TdbStmtDelete(FStmtHandle);
    FStmtHandle = 0;
    throw;
  }
  FPrepared = true;
}

void TTdbQuery::UnPrepare() {
  if (FPrepared) {
    FPrepared = false;
    TdbStmtUnprepare(FStmtHandle);
  }
  if (FStmtHandle != 0) {
    TdbStmtDelete(FStmtHandle);
    FStmtHandle = 0;
  }
}

void TTdbQuery::CloseAndUnprepare() {
  Close();
  UnPrepare();
}

void TTdbQuery::BindParams() {
  TdbStmtClearParams(FStmtHandle);
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const db::TParam& param = *FParams->Items(i);
    int32_t length = 0;
    const std::u16string text = TdbParamText(param, length);
    if (TdbStmtSetParam(FStmtHandle, param.Name(), text, length).Value() < 0)
      db::DatabaseError(Format(u"Cannot set parameter \"%s\" to \"%s\"", {param.Name(), text}));
  }
}

void TTdbQuery::TakeMasterValues() {
  db::TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  db::TDataSet& master = *source->DataSet();
  master.FieldDefs().Update();
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    db::TParam& param = *FParams->Items(i);
    if (param.Bound()) continue;
    param.AssignField(master.FieldByName(param.Name()));
    param.SetBound(false);
  }
}

void TTdbQuery::OpenHandle() {
  if (FSQLW.empty()) db::DatabaseError(u"The SQL statement contains no text", this);
  const int16_t session = GetDatabase().Handle();
  const bool preparedHere = !FPrepared;
  if (preparedHere) Prepare();
  int32_t handle = 0;
  try {
    TakeMasterValues();
    BindParams();
    const int32_t executed = TdbStmtExecute(FStmtHandle);
    if (executed < 0) {
      FRowsAffected = -1;
      handle = executed;
    } else {
      FRowsAffected = executed;
      handle = TdbStmtCreateResultTableHdl(FStmtHandle).Value();
    }
  } catch (...) {
    if (preparedHere) UnPrepare();
    throw;
  }
  if (preparedHere) UnPrepare();
  if (handle < 0) RaiseEngineError(session, u"Opening DuzudOZ query", static_cast<int16_t>(handle));
  if (handle == 0) throw ENoResultSet(FSQLW);
  SetHandle(static_cast<int16_t>(handle));
  FOutOfTableState = TOutOfTableState::ootBOT;
}

void TTdbQuery::InternalOpen() {
  TTdbDataSet::InternalOpen();
  FOutOfTableState = TOutOfTableState::ootBOT;
}

void TTdbQuery::InternalClose() {
  if (FPrepared) UnPrepare();
  TTdbDataSet::InternalClose();
}

void TTdbQuery::ExecSQL() {
  CheckInactive();
  if (FSQLW.empty()) db::DatabaseError(u"The SQL statement contains no text", this);
  TTdbDatabase& database = GetDatabase();
  const int16_t session = database.Handle();
  const bool preparedHere = !FPrepared;
  if (preparedHere) Prepare();
  database.RegisterClient(this);
  int32_t executed = 0;
  try {
    BindParams();
    executed = TdbStmtExecute(FStmtHandle);
    FRowsAffected = executed < 0 ? -1 : executed;
    if (executed < 0)
      RaiseEngineError(session, u"Executing SQL statement", static_cast<int16_t>(executed));
  } catch (...) {
    database.UnRegisterClient(this);
    if (preparedHere) UnPrepare();
    throw;
  }
  database.UnRegisterClient(this);
  if (preparedHere) UnPrepare();
}

void TTdbQuery::RefreshParams() {
  if (!Active()) return;
  DisableControls();
  try {
    db::TDataSource* source = DataSource();
    if (source != nullptr && source->DataSet() != nullptr && source->DataSet()->Active() &&
        source->DataSet()->State() != db::TDataSetState::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

int32_t TTdbQuery::PSExecuteStatement(std::u16string_view ASQL, const db::TParams& AParams) {
  const bool wasActive = Active();
  const std::u16string oldSql = FSQLW;
  db::TParams oldParams(this);
  oldParams.Assign(*FParams);
  auto restore = [&] {
    SetSQLW(oldSql);
    FParams->Assign(oldParams);
    if (wasActive) Open();
  };
  try {
    std::u16string text(ASQL);
    size_t from = 0;
    for (int32_t i = 0; i < AParams.Count(); ++i) {
      const size_t mark = text.find(u'?', from);
      if (mark == std::u16string::npos)
        db::DatabaseError(u"The statement has fewer parameter marks than parameters", this);
      const std::u16string name = u":P" + dwUtf8ToUtf16(std::to_string(i));
      text.replace(mark, 1, name);
      from = mark + name.size();
    }
    Close();
    SetSQLW(text);
    for (int32_t i = 0; i < AParams.Count() && i < FParams->Count(); ++i) {
      db::TParam& target = *FParams->Items(i);
      const db::TParam& source = *AParams.Items(i);
      target.SetDataType(source.DataType());
      target.SetParamType(source.ParamType());
      target.SetValue(source.Value());
    }
    ExecSQL();
  } catch (...) {
    restore();
    throw;
  }
  const int32_t rows = FRowsAffected;
  restore();
  return rows;
}

}  // namespace tdb::components
