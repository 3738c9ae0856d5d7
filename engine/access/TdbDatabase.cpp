/*
 * Implements the connection component: it opens and closes an engine session, forwards operations
 * to it, and raises engine error codes as exceptions. A positive FSessionHdl means connected, and
 * DoConnect, DoDisconnect and WithOwnSession are what set it in normal use. Property setters store
 * their value, and DoConnect passes the stored values to each new session; some setters also
 * update a live session, while others refuse or close it. Data sets find their connection by name
 * through FindDatabase and EnsureDatabase, which scan one process-wide list under its lock.
 * OpenRelation is the central path for opening tables, used for TableDefs while connecting and by
 * OpenTable afterwards.
 */
#include "engine/access/TdbDatabase.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngJobs.h"
#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/access/TdbQuery.h"
#include "engine/access/TdbTable.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/dwUtils.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbRelation.h"

namespace tdb::components {

namespace db = tvl::db;

namespace {

// Field type codes of the columns whose SelectOrLink text names another table. OpenRelation opens
// those tables along with the one that holds the columns.
constexpr int16_t kDbColLink = 10;
constexpr int16_t kDbColRelation = 12;
// The module of the session's program that holds the stored procedures.
constexpr std::u16string_view kStoredProcsModule = u"StoredProcs";

// Connections made for data sets; one leaves when its last data set does.
std::vector<std::unique_ptr<TTdbDatabase>>& AutomaticConnections() {
  // The list owns its connections. EnsureDatabase adds to it, and a connection leaves either
  // there, after a failed open, or in UnRegisterClient.
  static std::vector<std::unique_ptr<TTdbDatabase>> list;
  return list;
}

// The directory part of a table path, with its separator.
std::u16string_view DirectoryOf(std::u16string_view Path) {
  // Both separators count, and the last one is kept: "a/b/Orders" gives "a/b/", and a bare
  // "Orders" gives an empty view. The result points into Path, so it must not outlive it.
  const size_t pos = Path.find_last_of(u"/\\");
  return pos == std::u16string_view::npos ? std::u16string_view() : Path.substr(0, pos + 1);
}

}  // namespace

// The list is built on first use and does not own its items. Connections belong to their owner
// component, to the automatic list or to their creator, so an owning list would delete them a
// second time.
TdwSynchronizedObjectList<TTdbDatabase>& ConnectionList() {
  struct TList : TdwSynchronizedObjectList<TTdbDatabase> {
    TList() { SetOwnsObjects(false); }
  };
  static TList list;
  return list;
}

// Returns a snapshot. The lock is released on return, so a caller that follows the pointers must
// hold the lock itself around the call and the loop; this works because the lock is re-entrant.
std::vector<TTdbDatabase*> AllConnections() {
  TdwSynchronizedObjectList<TTdbDatabase>& list = ConnectionList();
  std::lock_guard lock(list);
  std::vector<TTdbDatabase*> result;
  for (int32_t i = 0; i < list.Count(); ++i)
    result.push_back(list.GetItem(i));
  return result;
}

// --- table definitions

void TTdbBaseTableDef::SetUseEditLocks(bool Value) {
  if (Value == FUseEditLocks) return;
  FUseEditLocks = Value;
  // A definition outside a collection has no database, and a disconnected database only keeps the
  // value: DoConnect applies it when it opens the tables of TableDefs.
  auto* owner = static_cast<TTdbBaseTableDefs*>(Collection());
  auto* database = owner ? static_cast<TTdbDatabase*>(owner->Owner()) : nullptr;
  // SetTableProperties raises when the table is not open in the session; the new value is already
  // stored by then.
  if (database != nullptr && database->Connected())
    database->SetTableProperties(DisplayName(), FUseEditLocks);
}

void TTdbBaseTableDef::Assign(const db::TCollectionItem& Source) {
  TNamedItem::Assign(Source);
  // A source of another item type hands over only what TNamedItem::Assign takes, and the edit lock
  // setting stays as it was.
  if (const auto* from = dynamic_cast<const TTdbBaseTableDef*>(&Source))
    FUseEditLocks = from->FUseEditLocks;
}

TTdbBaseTableDefs::TTdbBaseTableDefs(TTdbDatabase* AOwner) : TOwnedCollection(AOwner) {}

TTdbBaseTableDef& TTdbBaseTableDefs::AddTableDef(std::u16string_view Name) {
  auto& def = static_cast<TTdbBaseTableDef&>(Add());
  def.SetName(Name);
  return def;
}

int32_t TTdbBaseTableDefs::IndexOf(std::u16string_view Name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (db::SameText(Items(i).DisplayName(), Name)) return i;
  return -1;
}

TTdbBaseTableDef* TTdbBaseTableDefs::Find(std::u16string_view Name) const {
  const int32_t index = IndexOf(Name);
  return index < 0 ? nullptr : &Items(index);
}

// --- TTdbDatabase

TTdbDatabase::TTdbDatabase(db::TComponent* AOwner) : TCustomConnection(AOwner), FTableDefs(this) {
  // Registered from construction on, so lookups by name also see connections that are not
  // connected yet.
  ConnectionList().Add(this);
}

TTdbDatabase::~TTdbDatabase() {
  // Marks the component first, because closing the data sets below can unregister the last one,
  // and UnRegisterClient must not free a connection that is already being destroyed.
  SetDestroying();
  try {
    // No connect events from a connection being destroyed.
    if (Connected()) DoDisconnect();
  } catch (...) {
    // A destructor never throws; the session is gone below in any case.
  }
  // Still positive only when DoDisconnect threw before it cleared the handle. The session is then
  // deleted here so that it does not outlive the component.
  if (FSessionHdl > 0) {
    TdbSessDelete(FSessionHdl);
    FSessionHdl = 0;
  }
  // Taken out last, so that the connection can still be found in the list while its data sets and
  // session close. Extract removes the entry without deleting the object.
  ConnectionList().Extract(this);
}

void TTdbDatabase::CheckConnected() const {
  if (FSessionHdl <= 0) db::DatabaseError(u"Cannot perform this action on a disconnected database");
}

void TTdbDatabase::CheckDisconnectedFor(std::u16string_view Message) const {
  if (FSessionHdl > 0) db::DatabaseError(Message);
}

void TTdbDatabase::DoConnect() {
  TCustomConnection::DoConnect();
  {
    // Only connected connections clash, so several components may share a name as long as one of
    // them at most is connected. The lock is held here because the loop follows the pointers of
    // the snapshot.
    std::lock_guard lock(ConnectionList());
    for (TTdbDatabase* other : AllConnections())
      if (other != this && other->FDatabaseName == FDatabaseName && other->Connected())
        db::DatabaseError(Format(u"Duplicate database name: \"%s\"", {Name()}));
  }
  const int16_t session = TdbCreateSession(FLocation).Value();
  if (session < 0) RaiseEngineErrorFmt(0, u"Connecting to database \"%s\"", {FLocation}, session);
  // Stored before the database is open, so Connected() is true from here on. A failed open must
  // therefore set it back to 0, as the handler below does.
  FSessionHdl = session;

  // Starts from the engine's defaults and replaces single fields, so the fields not named here
  // keep their default. Longer texts are cut to 255 characters.
  api::TTdbNetParams params{};
  TdbSessGetDefaultNetParams(session, params);
  TdbSetField(params.NetDirs, u"");
  TdbSetField(params.PrivateDir, std::u16string_view(FPrivateDir).substr(0, 255));
  TdbSetField(params.StationName, std::u16string_view(FConnectionName).substr(0, 255));
  FConnectionId = params.StationNo;
  // A server timeout of 0 means none was chosen: the engine's default is then taken over into the
  // property. Once read, that value is sent as if chosen on later connects.
  if (FServerTimeout != 0)
    params.ServerTimeout = FServerTimeout;
  else
    FServerTimeout = params.ServerTimeout;
  TdbSessSetNetParams(session, params);
  TdbSessSetPasswordCallback(session, DatabasePasswordCallback);
  TdbSessSetSystemSettings(session, FIndexPageSize, FBlobBlockSize);

  // The options add up as bits: read-only with secure flush gives 1 + 4 = 5.
  int32_t flags = (FReadOnly ? 1 : 0) | (FExclusive ? 2 : 0) |
                  (FFlushMode == TTdbFlushMode::tfmSecure ? 4 : 0) | (FSharedReadOnly ? 8 : 0);
  int16_t result =
      TdbSessOpenDb(session, FLocation, FUserName, FPassword, FCacheSize, flags).Value();
  // Here neither bit 1 nor bit 2 is set, so flags | 3 adds both: secure flush alone goes from 4 to
  // 7. The properties change only when this second try succeeds.
  if (result == kTdbrDatabaseNotFound.Value() && !FReadOnly && !FExclusive) {
    result = TdbSessOpenDb(session, FLocation, FUserName, FPassword, FCacheSize, flags | 3).Value();
    if (result == 0) {
      FReadOnly = true;
      FExclusive = true;
    }
  }
  if (result != 0) {
    // The reason is read before the session goes, so that the message keeps it.
    try {
      // This call raises, and the handler deletes the session before passing the exception on, so
      // a failed connect leaves no session behind.
      RaiseEngineErrorFmt(session, u"Opening database \"%s\"", {FLocation}, result);
    } catch (...) {
      TdbSessDelete(session);
      FSessionHdl = 0;
      throw;
    }
  }

  api::TTdbDatabaseInfo info{};
  // When the information cannot be read, the level and method set earlier stay in place and
  // connecting goes on.
  if (!TdbSessGetDbInfo(session, info).Failed()) {
    FManagementLevel = static_cast<TTdbManagementLevel>(info.ManagementLevel);
    FEncryptionMethod = static_cast<TTdbEncryptionMethod>(info.EncryptionMethod);
  }
  TdbSessSetSettings(session, FCaseSensitive, FCaretSwitch, FAutoCreateIndexes, FLockingTimeout);
  TdbSessSetLogLevel(session, static_cast<int16_t>(FLogLevel & 0xFFFF));
  // What the engine reports replaces the configured type, so DatabaseType can read differently
  // after connecting.
  FDatabaseType = TdbSessIsSingleFile(session).Value() == 1 ? TTdbDatabaseType::dbtSingleFile
                                                            : TTdbDatabaseType::dbtDirectory;
  // The result of OpenRelation is not tested here. A table that did not open has no handle, so
  // SetTableProperties raises for it and the loop ends.
  for (int32_t i = 0; i < FTableDefs.Count(); ++i) {
    const TTdbBaseTableDef& def = FTableDefs.Items(i);
    OpenRelation(def.DisplayName(), u"", false,
                 TableOpenMode(false, kTdbAllRights, TTdbFlushMode::tfmDefault));
    SetTableProperties(def.DisplayName(), def.UseEditLocks());
  }
}

void TTdbDatabase::DoDisconnect() {
  // Data sets go first, because their cursors belong to the session that is closed and deleted
  // next.
  CloseDataSets();
  if (FSessionHdl > 0) {
    TdbSessCloseDb(FSessionHdl);
    TdbSessDelete(FSessionHdl);
  }
  FSessionHdl = 0;
  TCustomConnection::DoDisconnect();
}

void TTdbDatabase::CloseDataSets() {
  // Runs backwards and tests the index again, since closing one data set may take others off the
  // list as well.
  for (int32_t i = DataSetCount() - 1; i >= 0; --i)
    if (i < DataSetCount()) DataSets(i)->Close();
}

void TTdbDatabase::UnRegisterClient(db::TDataSet* Client) {
  TCustomConnection::UnRegisterClient(Client);
  // Only an automatic connection frees itself, only after its last data set has gone, and not
  // while its destructor is already running.
  if (!FAutomatic || DataSetCount() != 0 || Destroying()) return;
  auto& automatic = AutomaticConnections();
  auto it = std::find_if(automatic.begin(), automatic.end(),
                         [this](const auto& held) { return held.get() == this; });
  if (it == automatic.end()) return;
  // Ownership moves to a local before the entry is erased, so the destructor runs when the list is
  // already consistent. Callers must not use the connection after this method returns.
  std::unique_ptr<TTdbDatabase> self = std::move(*it);
  automatic.erase(it);
  // This connection ends here: nothing of it is touched after the reset.
  self.reset();
}

void TTdbDatabase::Loaded() {
  TCustomConnection::Loaded();
  if (FAutoDatabaseName) ApplyAutoNameToDataSets();
}

void TTdbDatabase::SetName(std::u16string_view NewName) {
  TCustomConnection::SetName(NewName);
  // The component name serves as the database name only until one is set; later renames leave
  // DatabaseName alone.
  if (FDatabaseName.empty()) FDatabaseName = NewName;
}

// --- setters

void TTdbDatabase::SetDatabaseName(std::u16string_view Value) {
  CheckDisconnectedFor(u"Cannot change the database name when connected");
  FDatabaseName = Value;
  // The flag is dropped first because SetAutoDatabaseName returns at once when the value does not
  // change. The call then adds a fresh number to the new name and passes it to the data sets.
  if (FAutoDatabaseName) {
    FAutoDatabaseName = false;
    SetAutoDatabaseName(true);
  }
}

void TTdbDatabase::SetLocation(std::u16string_view Value) {
  CheckDisconnectedFor(u"Cannot change location while database is open");
  FLocation = Value;
}

void TTdbDatabase::SetPrivateDir(std::u16string_view Value) {
  CheckDisconnectedFor(u"Cannot change private directory while database is open");
  FPrivateDir = Value;
}

void TTdbDatabase::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  // Like the next setters, this closes an open connection, because the option takes effect only
  // when the database is opened. The connection is not opened again here.
  if (Connected()) Close();
  FExclusive = Value;
}

void TTdbDatabase::SetReadOnly(bool Value) {
  if (Connected()) Close();
  FReadOnly = Value;
}

void TTdbDatabase::SetDatabaseType(TTdbDatabaseType Value) {
  if (Value == FDatabaseType) return;
  if (Connected()) Close();
  FDatabaseType = Value;
}

void TTdbDatabase::SetSharedReadOnly(bool Value) {
  if (Value == FSharedReadOnly) return;
  if (Connected()) Close();
  FSharedReadOnly = Value;
}

// The engine takes these four settings in one call, so a change to one sends all of them. Without
// a session nothing is sent, and DoConnect passes them on later.
void TTdbDatabase::ApplySettings() {
  if (FSessionHdl > 0)
    TdbSessSetSettings(FSessionHdl, FCaseSensitive, FCaretSwitch, FAutoCreateIndexes,
                       FLockingTimeout);
}

void TTdbDatabase::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  ApplySettings();
}

void TTdbDatabase::SetCaretSwitch(bool Value) {
  if (Value == FCaretSwitch) return;
  FCaretSwitch = Value;
  ApplySettings();
}

void TTdbDatabase::SetAutoCreateIndexes(bool Value) {
  if (Value == FAutoCreateIndexes) return;
  FAutoCreateIndexes = Value;
  ApplySettings();
}

void TTdbDatabase::SetIndexPageSize(int32_t Value) {
  FIndexPageSize = Value;
  // Page size and block size travel together, so each of the two setters also sends the other's
  // current value.
  if (FSessionHdl > 0) TdbSessSetSystemSettings(FSessionHdl, FIndexPageSize, FBlobBlockSize);
}

void TTdbDatabase::SetBlobBlockSize(int32_t Value) {
  FBlobBlockSize = Value;
  if (FSessionHdl > 0) TdbSessSetSystemSettings(FSessionHdl, FIndexPageSize, FBlobBlockSize);
}

void TTdbDatabase::SetLogLevel(int32_t Value) {
  FLogLevel = Value;
  // Only the low 16 bits reach the engine, here as in DoConnect; the property keeps the full
  // value.
  if (FSessionHdl > 0) TdbSessSetLogLevel(FSessionHdl, static_cast<int16_t>(Value & 0xFFFF));
}

void TTdbDatabase::SetAutoDatabaseName(bool Value) {
  if (Value == FAutoDatabaseName) return;
  // Switching off keeps the generated name, number included.
  if (!Value) {
    FAutoDatabaseName = false;
    return;
  }
  CheckDisconnectedFor(u"Cannot change the database name when connected");
  // Data sets are renamed by owner, so a second connection under the same owner would leave it
  // unclear which one they belong to. Without an owner there is nothing to compare.
  if (db::TComponent* owner = Owner()) {
    for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
      db::TComponent* other = owner->Components(i);
      if (other != this && dynamic_cast<TTdbDatabase*>(other) != nullptr)
        db::DatabaseError(
            u"Cannot enable AutoSessionName property with more than one session on a form or "
            u"data-module");
    }
  }
  // Ends one above the highest number among the other connections. Those without a generated name
  // count with 0: if the others hold 0 and 2, the number becomes 3 and "Db" turns into "Db_3".
  // With no other connection it is "Db_0".
  FSessionNumber = 0;
  {
    std::lock_guard lock(ConnectionList());
    for (TTdbDatabase* other : AllConnections())
      if (other != this && other->FSessionNumber >= FSessionNumber)
        FSessionNumber = other->FSessionNumber + 1;
  }
  FDatabaseName = Format(u"%s_%d", {FDatabaseName, FSessionNumber});
  FAutoDatabaseName = true;
  ApplyAutoNameToDataSets();
}

void TTdbDatabase::ApplyAutoNameToDataSets() {
  db::TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
    // Each data set under the same owner is switched to this connection's name, whatever name it
    // had before.
    auto* dataSet = dynamic_cast<TTdbDataSet*>(owner->Components(i));
    if (dataSet != nullptr && !db::SameText(dataSet->DatabaseName(), FDatabaseName))
      dataSet->SetDatabaseName(FDatabaseName);
  }
}

// --- operations

void TTdbDatabase::AddTable(std::u16string_view TableName) {
  CheckEngineResult(TdbSessAddTable(FSessionHdl, TableName).Value(), FSessionHdl, u"Adding table");
}

void TTdbDatabase::RemoveTable(std::u16string_view TableName) {
  CheckEngineResult(TdbSessRemoveTable(FSessionHdl, TableName).Value(), FSessionHdl,
                    u"Removing table");
}

void TTdbDatabase::Backup(std::u16string_view TargetLocation, TTdbDatabaseType DatabaseType) {
  CheckEngineResult(
      TdbSessBackupDatabase(FSessionHdl, DatabaseType == TTdbDatabaseType::dbtSingleFile ? 1 : 0,
                            TargetLocation)
          .Value(),
      FSessionHdl, u"Backing up database %s", {FLocation});
}

void TTdbDatabase::Check(TTdbTable* CheckTable, TTdbTable& ResultTable) {
  // Closed first, so that the table can be pointed at the new report further down.
  ResultTable.Close();
  TThreadProgressScope progress(CheckTable);
  const int16_t report =
      TdbSessCheckTable(FSessionHdl, CheckTable != nullptr ? CheckTable->RltnHdl() : int16_t{0},
                        TableProgressCallback)
          .Value();
  if (report <= 0) RaiseEngineError(FSessionHdl, u"Checking database", report);
  // The report is temporary: it lives while a cursor is on it, so the
  // check's own cursor goes only once ResultTable has one.
  struct TReportCursor {
    int16_t Hdl;
    ~TReportCursor() { TdbTableDelete(Hdl); }
  } cursor{report};
  // The report's file name is read through the check's cursor. If this raises, the cursor struct
  // still deletes the report's cursor on the way out.
  api::TTdbTableInfo info{};
  CheckEngineResult(TdbRltnGetTableInfo(TdbTableGetRltnHdl(report).Value(), info).Value(),
                    FSessionHdl, u"Checking database");
  ResultTable.SetTableName(TdbFieldText(info.FileName));
  ResultTable.Open();
}

void TTdbDatabase::Compress() {
  CheckConnected();
  CheckEngineResult(TdbSessCompressDatabase(FSessionHdl).Value(), FSessionHdl,
                    u"Compressing database");
}

int32_t TTdbDatabase::Execute(std::u16string_view SQL, const db::TParams* Params) {
  // The query has no owner and reaches this connection by name, so DatabaseName must be unique
  // among all connections.
  TTdbQuery query(nullptr);
  query.SetDatabaseName(FDatabaseName);
  query.SetSQL(SQL);
  if (Params != nullptr)
    query.SetParams(*Params);
  else
    query.Params().Clear();
  query.ExecSQL();
  return query.RowsAffected();
}

void TTdbDatabase::ExecuteProcedure(std::u16string_view ProcedureName) {
  std::vector<int16_t> tables;
  // A handle above 0 marks an open cursor; closed data sets and those of other classes are left
  // out.
  for (int32_t i = 0; i < DataSetCount(); ++i)
    if (const auto* set = dynamic_cast<const TTdbDataSet*>(DataSets(i));
        set != nullptr && set->Handle() > 0)
      tables.push_back(set->Handle());
  CheckEngineResult(
      TdbSessRunProcedure(FSessionHdl, 0, tables, kStoredProcsModule, ProcedureName, 0).Value(),
      FSessionHdl, u"Executing procedure \"%s\"", {std::u16string(ProcedureName)});
}

void TTdbDatabase::LoadProgram(std::u16string_view ProgramName) {
  TdbSessLoadProgram(FSessionHdl, ProgramName);
  TdbSessLoadModule(FSessionHdl, kStoredProcsModule);
}

void TTdbDatabase::CloseCachedTables() {
  CheckConnected();
  CheckEngineResult(TdbSessCloseUnneededTables(FSessionHdl).Value(), FSessionHdl,
                    u"Closing tables");
}

void TTdbDatabase::StartTransaction() {
  CheckConnected();
  CheckEngineResult(TdbSessBeginTransaction(FSessionHdl).Value(), FSessionHdl,
                    u"Starting transaction");
}

void TTdbDatabase::Commit() {
  CheckConnected();
  CheckEngineResult(TdbSessEndTransaction(FSessionHdl).Value(), FSessionHdl,
                    u"Committing transaction");
}

void TTdbDatabase::Rollback() {
  CheckConnected();
  CheckEngineResult(TdbSessCancelTransaction(FSessionHdl).Value(), FSessionHdl,
                    u"Rolling-back transaction");
}

bool TTdbDatabase::InTransaction() {
  // Answers false without a connection, where the other transaction methods raise. With one, an
  // isolation level above 0 means that a transaction is active.
  if (FSessionHdl <= 0) return false;
  return CheckEngineResult(TdbSessGetIsolationLevel(FSessionHdl).Value(), FSessionHdl,
                           u"Checking transaction state") > 0;
}

// Runs one engine call in a session made just for it, for work where no database is open yet.
// Action is a message format whose %s receives the location.
void TTdbDatabase::WithOwnSession(std::u16string_view Action,
                                  const std::function<int16_t(int16_t SessHdl)>& Call) {
  CheckDisconnectedFor(u"Cannot change the database name when connected");
  const int16_t session = TdbCreateSession(FLocation).Value();
  if (session < 0) RaiseEngineErrorFmt(0, u"Establishing session \"%s\"", {FLocation}, session);
  // The connection counts as connected while Call runs. Both ways out below delete the session and
  // set the handle back to 0.
  FSessionHdl = session;
  const int16_t result = Call(session);
  try {
    // The check comes before the session is deleted, because the error is raised with that
    // session's handle.
    CheckEngineResult(result, session, Action, {FLocation});
  } catch (...) {
    TdbSessDelete(session);
    FSessionHdl = 0;
    throw;
  }
  TdbSessDelete(session);
  FSessionHdl = 0;
}

void TTdbDatabase::CreateDatabase() {
  WithOwnSession(u"Creating database \"%s\"", [this](int16_t Session) {
    return TdbSessCreateDatabase(Session, static_cast<int16_t>(FDatabaseType), FLocation,
                                 static_cast<int16_t>(FManagementLevel),
                                 static_cast<int16_t>(FEncryptionMethod), FPassword)
        .Value();
  });
}

void TTdbDatabase::DeleteDatabase() {
  WithOwnSession(u"Deleting database \"%s\"", [this](int16_t Session) {
    return TdbSessDeleteDatabase(Session, FLocation, FPassword).Value();
  });
}

void TTdbDatabase::GetTableNames(db::TStringList& List, bool SystemTables) {
  List.Clear();
  if (SystemTables) return;
  const bool wasConnected = Connected();
  // Calls DoConnect directly instead of Open, so this temporary connection raises no connect
  // events; DoDisconnect below matches it.
  if (!wasConnected) DoConnect();
  std::u16string names;
  // Sized first, so that a long list is never cut.
  const int32_t length = TdbSessGetTableNames(FSessionHdl, {}, 0);
  if (length > 0) {
    // One extra zeroed element guarantees the terminator that the assignment from buffer.data()
    // relies on.
    std::vector<char16_t> buffer(static_cast<size_t>(length) + 1);
    TdbSessGetTableNames(FSessionHdl, buffer, length);
    names = buffer.data();
  }
  if (!wasConnected) DoDisconnect();
  // The engine separates names with semicolons and SetCommaText expects commas: "Orders;Items"
  // becomes "Orders,Items", giving two entries.
  std::replace(names.begin(), names.end(), u';', u',');
  List.SetCommaText(names);
}

std::unique_ptr<db::TStringList> TTdbDatabase::CreateTableNameList() {
  auto list = std::make_unique<db::TStringList>();
  GetTableNames(*list, false);
  return list;
}

uint16_t TTdbDatabase::TableOpenMode(bool Exclusive, TTdbAccessRights AccessRights,
                                     TTdbFlushMode FlushMode) const {
  // Rights and options are added as bits. With the values the header gives, an exclusive open with
  // secure flush is F8F0 + 100 + 200 = FBF0, plus the write rights.
  uint16_t mode = 0xF8F0;
  mode |= static_cast<uint16_t>(AccessRights.Bits() & kTdbWriteRights);
  if (Exclusive || FExclusive) mode |= kTdbRightExclusive;
  // The table's own mode wins: tfmDefault follows the connection, while tfmFast leaves the bit out
  // even on a secure connection.
  if (FlushMode == TTdbFlushMode::tfmSecure ||
      (FlushMode == TTdbFlushMode::tfmDefault && FFlushMode == TTdbFlushMode::tfmSecure))
    mode |= kTdbRightDeepFlush;
  return mode;
}

int16_t TTdbDatabase::OpenTable(std::u16string_view TableName, std::u16string_view Key,
                                TTdbFlushMode FlushMode, TTdbAccessRights AccessRights,
                                bool Exclusive) {
  CheckConnected();
  const int16_t result =
      OpenRelation(TableName, Key, false, TableOpenMode(Exclusive, AccessRights, FlushMode));
  CheckEngineResult(result, FSessionHdl, u"Opening table \"%s\"", {TableName});
  return result;
}

// Errors come back as negative results, so callers decide whether to raise.
int16_t TTdbDatabase::OpenRelation(std::u16string_view TableName, std::u16string_view Key,
                                   bool Force, uint16_t OpenMode) {
  if (const int16_t found = TdbSessFindRltnHdl(FSessionHdl, TableName).Value(); found > 0) {
    // Open in the session already, perhaps only kept since its data sets
    // closed. Opened for shared use it is no exclusive one: another process
    // may have the table open meanwhile. It is opened again exclusively,
    // which the files then grant or refuse; while the session uses it the
    // close is refused, and so is the exclusive open.
    if ((OpenMode & kTdbRightExclusive) == 0 || IsOpenExclusively(found)) return found;
    if (const int16_t closed = TdbRltnClose(found).Value(); closed < 0) return closed;
  }
  std::u16string key(Key);
  int16_t result = 0;
  for (;;) {
    result = TdbSessOpenTable(FSessionHdl, TableName, key, OpenMode, true, Force).Value();
    // Closes the tables the session only keeps cached and tries once more; the second result
    // stands, whatever it is.
    if (result == kTdbrOutOfMemory.Value()) {
      CloseCachedTables();
      result = TdbSessOpenTable(FSessionHdl, TableName, key, OpenMode, true, Force).Value();
      break;
    }
    // The handler gets an empty key to fill in and sets retry to ask for another attempt. There is
    // no limit on attempts; without a handler or a retry the wrong password result is returned.
    if (result == kTdbrWrongPassword.Value()) {
      key.clear();
      bool retry = false;
      if (OnPassword) OnPassword(this, TableName, key, retry);
      if (retry) continue;
    }
    break;
  }
  if (result <= 0) return result;

  // A temporary cursor gives access to the column definitions. If it cannot be made, the table
  // itself is still open, so its handle is returned without looking for linked tables.
  const int16_t cursor = TdbTableCreate(result, u"CheckRelationOpen_Temp").Value();
  if (cursor <= 0) return result;
  const int16_t count = TdbTableGetNumFields(cursor).Value();
  auto spec = std::make_unique<api::TTdbFieldSpec>();
  std::vector<std::u16string> linked;
  for (int16_t i = 1; i <= count; ++i) {
    if (TdbTableGetFieldSpec(cursor, i, *spec).Failed()) continue;
    // The name in the column is taken relative to the directory of this table: a link to "Items"
    // in "sub/Orders" becomes "sub/Items".
    if (spec->FldType == kDbColLink || spec->FldType == kDbColRelation)
      linked.push_back(std::u16string(DirectoryOf(TableName)) + TdbFieldText(spec->SelectOrLink));
  }
  TdbTableDelete(cursor);
  // Tables open already are skipped, which also ends the recursion when two tables link to each
  // other. Linked tables get the key that opened this one, and their failure does not change the
  // result.
  for (const std::u16string& path : linked)
    if (TdbSessFindRltnHdl(FSessionHdl, path).Value() <= 0)
      OpenRelation(path, std::u16string_view(key), Force, OpenMode);
  return result;
}

bool TTdbDatabase::IsOpenExclusively(int16_t RltnHdl) const {
  TTdbLocalSession* session = GetLocalSessionOf(FSessionHdl);
  if (session == nullptr) return false;
  // The handle is turned into a catalog index to read the rights. Where no local session is found
  // the answer is false, so OpenRelation closes and reopens the table for an exclusive request.
  const TTdbRelation* relation = session->Catalog().GetRelation(TTdbCatalog::GetRltnIdx(RltnHdl));
  return relation != nullptr && (relation->Rights() & kTdbRightExclusive) != 0;
}

void TTdbDatabase::SetTableProperties(std::u16string_view TableName, bool UseEditLocks) {
  CheckConnected();
  const int16_t relation = TdbSessFindRltnHdl(FSessionHdl, TableName).Value();
  // The interface answers 0 for a table that is not open: that is no handle.
  CheckEngineResult(relation > 0 ? relation : -17, FSessionHdl, u"Setting table properties");
  TdbRltnActivateEditLocks(relation, UseEditLocks);
}

void TTdbDatabase::RefreshDataSets() {
  CheckConnected();
  // Comes before the loop, so that the refreshes below work from modifications the session has
  // registered.
  TdbSessRegisterModifications(FSessionHdl);
  for (int32_t i = 0; i < DataSetCount(); ++i) {
    // Data sets in another state than browsing, such as editing, are passed over, so a record
    // being changed is not moved. Only a positive refresh result leads to a resync.
    auto* dataSet = dynamic_cast<TTdbDataSet*>(DataSets(i));
    if (dataSet == nullptr || !dataSet->Active() || dataSet->State() != db::TDataSetState::dsBrowse)
      continue;
    if (TdbTableRefresh(dataSet->Handle(), true).Value() > 0) dataSet->ResyncAfterRefresh();
  }
}

void TTdbDatabase::GetPropertyDescriptions(db::TStringList* PropDescr) {
  if (PropDescr == nullptr) return;
  // Each line has the form Class.Property=Text. The lines are appended, and what the list held
  // before stays.
  for (const char16_t* line : {
           u"TTdbDataBase.AutoDatabaseName=X",
           u"TTdbDataBase.Connected=X",
           u"TTdbDataBase.DatabaseName=Name der Datenbank",
           u"TTdbDataBase.Location=X",
           u"TTdbDataBase.PrivateDir=X",
           u"TTdbDataBase.Exclusive=X",
           u"TTdbDataBase.ReadOnly=X",
           u"TTdbDataBase.DatabaseType=X",
           u"TTdbDataBase.FlushMode=X",
           u"TTdbDataBase.IndexPageSize=X",
           u"TTdbDataBase.BlobBlockSize=X",
           u"TTdbDataBase.AfterConnect=X",
           u"TTdbDataBase.BeforeConnect=X",
           u"TTdbDataBase.AfterDisconnect=X",
           u"TTdbDataBase.BeforeDisconnect=X",
           u"TTdbDataBase.OnPassword=X",
       })
    PropDescr->Add(line);
}

// --- lookup for data sets

TTdbDatabase* TTdbDatabase::FindDatabase(std::u16string_view Name, const TTdbDatabase* Asking) {
  std::lock_guard lock(ConnectionList());
  TTdbDatabase* match = nullptr;
  int32_t count = 0;
  for (TTdbDatabase* database : AllConnections()) {
    // Case is ignored here, while DoConnect compares it: connections named "Orders" and "ORDERS"
    // can both be connected, but looking up either name then raises. Disconnected connections
    // count as matches too.
    if (database == Asking || !db::SameText(database->FDatabaseName, Name)) continue;
    match = database;
    ++count;
  }
  if (count > 1) db::DatabaseError(Format(u"Database name \"%s\" is not unique", {Name}));
  return match;
}

TTdbDatabase& TTdbDatabase::EnsureDatabase(std::u16string_view Name) {
  TTdbDatabase* database = FindDatabase(Name);
  if (database == nullptr) {
    // Name serves as both database name and location, so a data set can name a database location
    // directly without a connection component. The constructor has already put the new connection
    // in the common list.
    auto made = std::make_unique<TTdbDatabase>(nullptr);
    made->FDatabaseName = Name;
    made->FLocation = Name;
    made->FAutomatic = true;
    database = made.get();
    AutomaticConnections().push_back(std::move(made));
  }
  try {
    database->Open();
  } catch (...) {
    // An automatic connection that never connected serves nobody.
    if (database->FAutomatic && database->DataSetCount() == 0) {
      // Erasing the entry destroys the connection, so the pointer is not used again before the
      // exception goes on. An automatic connection that still has data sets is kept.
      auto& automatic = AutomaticConnections();
      automatic.erase(
          std::remove_if(automatic.begin(), automatic.end(),
                         [database](const auto& held) { return held.get() == database; }),
          automatic.end());
    }
    throw;
  }
  return *database;
}

std::u16string TTdbDatabase::DataSetDirectory(const TTdbDatabase* Database,
                                              std::u16string_view DataSetDatabaseName) {
  // An unnamed connection counts as no connection, and this is decided before the database type is
  // looked at.
  if (Database == nullptr || Database->FDatabaseName.empty())
    return std::u16string(DataSetDatabaseName);
  if (Database->FDatabaseType == TTdbDatabaseType::dbtSingleFile) return u"\\";
  return Database->FLocation;
}

}  // namespace tdb::components
