// TTdbDatabase: the connection component. It owns one engine session while
// connected (Handle > 0) and every data set reaches the engine through the
// connection whose DatabaseName it names.
//
// Connecting, in order: refuse a duplicate DatabaseName (compared with case)
// of another connected connection, naming this component; create the
// session on Location; hand over the network parameters (PrivateDir,
// ConnectionName, ServerTimeout) and take the station number as
// ConnectionId; install the password call-back; system settings; open the
// database with flags 1 ReadOnly, 2 Exclusive, 4 secure flush, 8 shared
// read-only. A database answering -58 without either ReadOnly or Exclusive
// asked is tried once more read-only and exclusive, which both then read
// True. Any other failure deletes the session, leaves Handle 0 and raises
// "Opening database "%s"". Then the database information, the session
// settings, the database type and the tables of TableDefs.
//
// All connections of the process are in one list guarded by a re-entrant
// lock (ConnectionList); the engine's call-backs and the lookups by name
// scan it under that lock. An automatic connection (made for a data set
// whose DatabaseName names none) frees itself when its last data set
// unregisters.
//
// A connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dwCrypt.h"
#include "engine/core/dwUtils.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Params.h"

namespace tdb {
enum TTdbManagementLevel : uint8_t;
}

namespace tdb::components {
class TTdbDataSet;
class TTdbTable;
class TTdbDatabase;

enum class TTdbDatabaseType : uint8_t { dbtDirectory, dbtSingleFile };
enum class TTdbFlushMode : uint8_t { tfmDefault, tfmSecure, tfmFast };
enum class TTdbTransIsolation : uint8_t { ttiDirtyRead, ttiReadCommitted, ttiRepeatableRead };
enum class TTdbAccessRight : uint8_t { tarAppend, tarEdit, tarDelete, tarIndex };
using TTdbAccessRights = tvl::db::TSet<TTdbAccessRight>;
inline constexpr TTdbAccessRights kTdbAllRights{
    TTdbAccessRight::tarAppend, TTdbAccessRight::tarEdit, TTdbAccessRight::tarDelete,
    TTdbAccessRight::tarIndex};

using TTdbPasswordEvent = std::function<void(
    tvl::db::TComponent* Sender, std::u16string_view TableName, std::u16string& Key, bool& Retry)>;

// A table opened together with the database; its display name is the
// table name.
class TTdbBaseTableDef : public tvl::db::TNamedItem {
 public:
  bool UseEditLocks() const { return FUseEditLocks; }
  // Applied at once on a connected database.
  void SetUseEditLocks(bool Value);
  void Assign(const tvl::db::TCollectionItem& Source) override;

 private:
  bool FUseEditLocks = true;
};

class TTdbBaseTableDefs : public tvl::db::TOwnedCollection {
 public:
  explicit TTdbBaseTableDefs(TTdbDatabase* AOwner);
  TTdbBaseTableDef& Items(int32_t Index) const {
    return static_cast<TTdbBaseTableDef&>(*TCollection::Items(Index));
  }
  TTdbBaseTableDef& AddTableDef(std::u16string_view Name);
  // Compared ignoring case; -1 / nullptr when none.
  int32_t IndexOf(std::u16string_view Name) const;
  TTdbBaseTableDef* Find(std::u16string_view Name) const;

 protected:
  std::unique_ptr<tvl::db::TCollectionItem> NewItem() override {
    return std::make_unique<TTdbBaseTableDef>();
  }
};

// The list of all connections (it owns none). Scans hold its re-entrant
// lock: std::lock_guard on the list.
TdwSynchronizedObjectList<TTdbDatabase>& ConnectionList();
// The connections in the list, read under its lock.
std::vector<TTdbDatabase*> AllConnections();

class TTdbDatabase : public tvl::db::TCustomConnection {
 public:
  explicit TTdbDatabase(tvl::db::TComponent* AOwner);
  ~TTdbDatabase() override;

  // --- published
  bool AutoCreateIndexes() const { return FAutoCreateIndexes; }
  void SetAutoCreateIndexes(bool Value);
  bool AutoDatabaseName() const { return FAutoDatabaseName; }
  void SetAutoDatabaseName(bool Value);
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::u16string_view Value);
  const std::u16string& Location() const { return FLocation; }
  void SetLocation(std::u16string_view Value);
  const std::u16string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(std::u16string_view Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TTdbDatabaseType DatabaseType() const { return FDatabaseType; }
  void SetDatabaseType(TTdbDatabaseType Value);
  TTdbFlushMode FlushMode() const { return FFlushMode; }
  void SetFlushMode(TTdbFlushMode Value) { FFlushMode = Value; }
  int32_t IndexPageSize() const { return FIndexPageSize; }
  void SetIndexPageSize(int32_t Value);
  int32_t BlobBlockSize() const { return FBlobBlockSize; }
  void SetBlobBlockSize(int32_t Value);
  TTdbBaseTableDefs& TableDefs() { return FTableDefs; }
  TTdbPasswordEvent OnPassword;

  // --- public
  int16_t Handle() const { return FSessionHdl; }
  uint32_t ConnectionId() const { return FConnectionId; }
  const std::u16string& ConnectionName() const { return FConnectionName; }
  void SetConnectionName(std::u16string_view Value) { FConnectionName = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  bool CaretSwitch() const { return FCaretSwitch; }
  void SetCaretSwitch(bool Value);
  TTdbTransIsolation TransIsolation() const { return FTransIsolation; }
  void SetTransIsolation(TTdbTransIsolation Value) { FTransIsolation = Value; }
  bool InTransaction();
  int32_t LogLevel() const { return FLogLevel; }
  void SetLogLevel(int32_t Value);
  TTdbManagementLevel ManagementLevel() const { return FManagementLevel; }
  void SetManagementLevel(TTdbManagementLevel Value) { FManagementLevel = Value; }
  TTdbEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(TTdbEncryptionMethod Value) { FEncryptionMethod = Value; }
  const std::u16string& UserName() const { return FUserName; }
  void SetUserName(std::u16string_view Value) { FUserName = Value; }
  const std::u16string& Password() const { return FPassword; }
  void SetPassword(std::u16string_view Value) { FPassword = Value; }
  int32_t CacheSizeKB() const { return FCacheSize; }
  void SetCacheSizeKB(int32_t Value) { FCacheSize = Value; }
  int32_t LockingTimeout() const { return FLockingTimeout; }
  void SetLockingTimeout(int32_t Value) { FLockingTimeout = Value; }
  int32_t ServerTimeout() const { return FServerTimeout; }
  void SetServerTimeout(int32_t Value) { FServerTimeout = Value; }
  bool SharedReadOnly() const { return FSharedReadOnly; }
  void SetSharedReadOnly(bool Value);
  bool Automatic() const { return FAutomatic; }
  int32_t SessionNumber() const { return FSessionNumber; }

  // --- operations
  void AddTable(std::u16string_view TableName);
  // Takes the table out of the database (its files stay).
  void RemoveTable(std::u16string_view TableName);
  // Copies the database's tables into a new database at TargetLocation.
  void Backup(std::u16string_view TargetLocation, TTdbDatabaseType DatabaseType);
  // Checks CheckTable's relation (every table without one) and opens
  // ResultTable on the report; CheckTable hears of the progress.
  void Check(TTdbTable* CheckTable, TTdbTable& ResultTable);
  // Compacts a single-file database.
  void Compress();
  void CloseCachedTables();
  void CloseDataSets();
  void StartTransaction();
  void Commit();
  void Rollback();
  void CreateDatabase();
  void DeleteDatabase();
  // The table names; with SystemTables only clears List. A disconnected
  // database connects for the call.
  void GetTableNames(tvl::db::TStringList& List, bool SystemTables);
  std::unique_ptr<tvl::db::TStringList> CreateTableNameList();
  // Opens the table with the open mode of (Exclusive, AccessRights,
  // FlushMode); its relation handle.
  int16_t OpenTable(std::u16string_view TableName, std::u16string_view Key, TTdbFlushMode FlushMode,
                    TTdbAccessRights AccessRights, bool Exclusive);
  void RefreshDataSets();
  // Runs SQL through a query of this connection, with the values of Params
  // (without them the query's parameters are cleared); the rows it changed.
  int32_t Execute(std::u16string_view SQL, const tvl::db::TParams* Params = nullptr);
  // Runs the procedure ProcedureName of the session's program, found in its
  // module "StoredProcs", with the cursors of this connection's open data
  // sets as its tables; without an open data set the engine refuses the
  // call. The procedure gets no arguments. "Executing procedure "%s"".
  void ExecuteProcedure(std::u16string_view ProcedureName);
  // Announces the program and its module "StoredProcs" to the session.
  void LoadProgram(std::u16string_view ProgramName);
  void GetPropertyDescriptions(tvl::db::TStringList* PropDescr);

  // The open mode of a table: F8F0 plus the rights, 100 exclusive, 200
  // secure flush.
  uint16_t TableOpenMode(bool Exclusive, TTdbAccessRights AccessRights,
                         TTdbFlushMode FlushMode) const;
  // Finds an open table or opens it (retrying after -2 and -12), then the
  // tables its link and relation columns name. The relation handle or the
  // negative interface result.
  int16_t OpenRelation(std::u16string_view TableName, std::u16string_view Key, bool Force,
                       uint16_t OpenMode);
  // True when the session's relation RltnHdl holds its table exclusively
  // (a remote session's relations are not known: false).
  bool IsOpenExclusively(int16_t RltnHdl) const;
  // Requires a connection: switches the edit locks of an open table.
  void SetTableProperties(std::u16string_view TableName, bool UseEditLocks);

  // --- for data sets
  // The one connection other than Asking named Name (ignoring case),
  // nullptr when none; "Database name "%s" is not unique" for several.
  static TTdbDatabase* FindDatabase(std::u16string_view Name, const TTdbDatabase* Asking = nullptr);
  // The connection of Name, made (automatic, Location = Name) when none
  // exists, and connected.
  static TTdbDatabase& EnsureDatabase(std::u16string_view Name);
  // The directory of a data set's database: the connection's Location, "\"
  // for a single-file database, the data set's own DatabaseName without a
  // connection or when the connection has no name.
  static std::u16string DataSetDirectory(const TTdbDatabase* Database,
                                         std::u16string_view DataSetDatabaseName);

  void Loaded() override;
  void SetName(std::u16string_view NewName) override;
  void UnRegisterClient(tvl::db::TDataSet* Client) override;

 protected:
  bool GetConnected() override { return FSessionHdl > 0; }
  void DoConnect() override;
  void DoDisconnect() override;

 private:
  // Raises "Cannot perform this action on a disconnected database".
  void CheckConnected() const;
  void CheckDisconnectedFor(std::u16string_view Message) const;
  void ApplySettings();
  void ApplyAutoNameToDataSets();
  void WithOwnSession(std::u16string_view Action,
                      const std::function<int16_t(int16_t SessHdl)>& Call);

  int16_t FSessionHdl = 0;
  bool FAutomatic = false;
  std::u16string FConnectionName;
  uint32_t FConnectionId = 0;
  std::u16string FPrivateDir;
  std::u16string FDatabaseName;
  int32_t FSessionNumber = 0;
  std::u16string FLocation;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FCaseSensitive = false;
  bool FCaretSwitch = false;
  bool FAutoCreateIndexes = true;
  TTdbFlushMode FFlushMode = TTdbFlushMode::tfmDefault;
  bool FSharedReadOnly = false;
  TTdbDatabaseType FDatabaseType = TTdbDatabaseType::dbtDirectory;
  TTdbManagementLevel FManagementLevel{};
  TTdbEncryptionMethod FEncryptionMethod{};
  std::u16string FUserName;
  std::u16string FPassword;
  bool FAutoDatabaseName = false;
  int32_t FBlobBlockSize = 512;
  int32_t FIndexPageSize = 4096;
  TTdbTransIsolation FTransIsolation = TTdbTransIsolation::ttiDirtyRead;
  int32_t FLogLevel = 0;
  int32_t FCacheSize = 40960;
  int32_t FLockingTimeout = 20000;
  int32_t FServerTimeout = 0;
  TTdbBaseTableDefs FTableDefs;
};

}  // namespace tdb::components
