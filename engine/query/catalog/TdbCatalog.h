// The catalog of a session: the relations it has open, by relation index
// 1..254, entered in the process-wide relation handle table under
// (session, index); read-lock sets over several relations; the session's
// transactions; and the unlock thread that releases idle table locks.
//
// Ownership: the catalog owns the relations it registers and frees them
// with FreeRelation or when it is destroyed; each has an accessor of the
// catalog's own (tagged "Session_Default"), freed before its relation.
//
// Threads: the session's thread calls every operation. The unlock thread
// runs every 5 ms: under the relation-list lock it reads the tick count
// once and calls CheckUnlock of every registered relation that implements
// ITdbDeferredUnlock, ignoring exceptions. AddRelation and FreeRelation
// take the same lock, so a relation is never freed while the unlock
// thread uses it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/dwCrypt.h"
#include "engine/tables/TdbFileMoves.h"
#include "engine/tables/TdbQueryServices.h"

namespace tdb {

class TTdbRelation;
class TTdbServices;
class TTdbColumnDefs;
class TTdbForeignKeyDef;
class TTdbAccessor;
class TTdbAccessorSet;
struct TTdbLongIndexInfo;
class TTdbCondition;
class TTdbBaseTable;
struct TTdbTransferVector;

// What deleting or creating a table does with the relation tables of its
// relation columns: none, all, or all but those of listed columns.
enum TRelFieldsMode : uint8_t { rfmNone, rfmAll, rfmList };

// Declared with the local session and the services.
enum TTdbManagementLevel : uint8_t;
enum TTdbDatabaseType : uint8_t;

// One step of a chain of direct links: a relation handle within the session
// (0..255) and a column number of that relation.
struct TDirektChainItem {
  uint8_t RltnHdl = 0;
  int16_t FieldNo = 0;
};
using TDirektChain = std::array<TDirektChainItem, 16>;

class TTdbAccessor;
class TTdbAccessorSet;
class TTdbAdlModel;

class TTdbCatalog final : public ITdbCatalog {
 public:
  static constexpr int32_t kUnlockPeriodMs = 5;

  // Services: the session's, outliving the catalog. The catalog installs
  // its FindRltnIdx and CalcRltnHdl there. Ticks: the clock of the unlock
  // thread (the process's tick count when empty).
  explicit TTdbCatalog(TTdbServices& Services, TTdbTickSource Ticks = {});
  // Ends the unlock thread, then frees every relation.
  ~TTdbCatalog();
  TTdbCatalog(const TTdbCatalog&) = delete;
  TTdbCatalog& operator=(const TTdbCatalog&) = delete;

  TTdbServices& Services() const { return FServices; }
  // The catalog's own accessors: one per registered relation, tagged
  // "Session_Default".
  TTdbAccessorSet& AccessorSet() const { return *FAccessorSet; }
  // The catalog's own accessor of the relation; nullptr when none.
  TTdbAccessor* GetAccessor(TTdbRltnIdx RltnIdx) const;
  // The automatic data-link model of the catalog's relations.
  TTdbAdlModel& AdlModel() const { return *FAdlModel; }

  // ---- Relation slots.

  // Look-ups read the slots without the lock: only the session's thread
  // changes them.
  TTdbRltnIdx FindRltnIdx(std::u16string_view TableName) override;
  TTdbRelation* FindRelation(std::u16string_view TableName) {
    return GetRelation(FindRltnIdx(TableName));
  }
  // (session handle - 1) * 256 + RltnIdx.
  int16_t CalcRltnHdl(TTdbRltnIdx RltnIdx) const;
  // The index part of a relation handle.
  static TTdbRltnIdx GetRltnIdx(int16_t RltnHdl) { return static_cast<TTdbRltnIdx>(RltnHdl & 255); }
  TTdbRelation* GetRelation(TTdbRltnIdx RltnIdx) override;
  bool IsValidRltnIdx(TTdbRltnIdx RltnIdx) { return GetRelation(RltnIdx) != nullptr; }
  bool IsActiveRltnIdx(TTdbRltnIdx RltnIdx);
  // The lowest index without a relation; 0 when all 254 are taken.
  TTdbRltnIdx GetFreeRltnIdx() const;
  // The highest index with a relation; 0 when none.
  TTdbRltnIdx MaxRltnIdx() const { return FMaxRltnIdx; }
  // The indexes, ascending, of the relations that held integrity rules when
  // the list was made; made again once a relation came, went or moved or
  // any table's rules changed, so that no rule is missed. Whether a listed
  // relation is open and which parents its rules name is for the caller to
  // ask: a table's rows change far more often than this list.
  const std::vector<TTdbRltnIdx>& RuleHolders();
  TTdbRltnIdxSet GetCurrentRltnSet() const { return FLegalFiles; }
  // RltnSet plus the linked relation of every link column of its members.
  TTdbRltnIdxSet LinkedRltnSet(const TTdbRltnIdxSet& RltnSet);
  // Set is a subset of the registered relations.
  bool TestFiles(const TTdbRltnIdxSet& Set) const;
  // Each of the first A + 1 steps names a registered relation having at
  // least that many columns, and a column other than 0.
  bool TestChain(const TDirektChain& Chain, uint16_t A);
  // How many virtual relations are based on the relation of RltnIdx.
  int32_t CountVirtualRelations(TTdbRltnIdx RltnIdx);
  // Registers Relation in the first free index, gives it that index,
  // enters it in the relation handle table, resolves the links again and
  // gives it a catalog accessor; the index. When all 254 are taken the
  // temporary, then all unneeded tables are closed first; -94 (error 94)
  // when still none is free (Relation then stays the caller's). A failure
  // of the link resolution or the accessor frees the relation again and
  // passes on.
  int16_t AddRelation(std::unique_ptr<TTdbRelation>& Relation);
  // Removes the relation from the handle table and the catalog and frees
  // it with its catalog accessor; nothing for an empty slot.
  void FreeRelation(TTdbRltnIdx RltnIdx);
  // The indexes of the registered relations.
  const TTdbRltnIdxSet& LegalFiles() const { return FLegalFiles; }
  // Resolves the link and relation columns of every relation from From on
  // against the open relations: the linked (and, for a relation column,
  // the related) relation index, the index serving the link and the
  // relation's HasLinkField and DirectLinkSet.
  void CheckFiles(TTdbRltnIdx From);
  // Forgets the linked and related relations of every link and relation
  // column of the relations from From on.
  void UncheckFiles(TTdbRltnIdx From);

  // ---- Link texts (TdbAdlModel.cpp).

  // "Table[columns]=Table[columns]" into its four parts; a scanner error is
  // recorded and its negated code returned.
  int16_t SplitLink(std::u16string_view EquateJoin, std::u16string& LeftTableName,
                    std::u16string& RightTableName, std::u16string& LeftIndexSpec,
                    std::u16string& RightIndexSpec);
  // SplitLink, the open relations of both names (88 when one is not open)
  // and a non-unique index definition of each side's columns.
  int16_t ParseLink(std::u16string_view EquateJoin, TTdbRltnIdx& LeftRltnIdx,
                    TTdbRltnIdx& RightRltnIdx, std::unique_ptr<TTdbSortDef>& LeftIndexDef,
                    std::unique_ptr<TTdbSortDef>& RightIndexDef);
  static std::u16string ComposeLink(std::u16string_view LeftTableName,
                                    std::u16string_view RightTableName,
                                    std::u16string_view LeftColumnName,
                                    std::u16string_view RightColumnName);
  // FW plus every ancestor of its members in AdlModel's tree.
  static TTdbRltnIdxSet AllFiles(const TTdbAdlModel& AdlModel, const TTdbRltnIdxSet& FW);

  // ---- Names and columns.

  // FieldName is "column" (the first relation of RltnIdxSet having it) or
  // "table.column" (the open table of that name, which must be in the set).
  bool FindField(std::u16string_view FieldName, const TTdbRltnIdxSet& RltnIdxSet,
                 bool CaseSensitive, TTdbRltnIdx& RltnIdx, int16_t& FieldNo);
  // The value of an enumeration label: the enumeration columns of
  // PrimaryRltnIdx (when 1 or above) first, then those of the allowed
  // relations in ascending order; 0 when no column knows it.
  int32_t GetEnumValue(std::u16string_view Name, const TTdbRltnIdxSet& AllowedRltnIdxs,
                       TTdbRltnIdx PrimaryRltnIdx);
  // The table file exists: TablePath itself when it has an extension, else
  // with ".tdbt", then ".dat".
  bool ExistsTable(std::u16string_view TablePath);
  static bool IsTableNameEqual(std::u16string_view TableName1, std::u16string_view TableName2);
  // The file part of Name begins with "sys_" (any case or accent).
  static bool IsSystemTableName(std::u16string_view Name);
  // Name resolved against the database ("\" of a single file, Location,
  // else the working directory), with ".tdbt" from level 6, else ".rel" for
  // a relation table, else ".dat" when it has no extension.
  std::u16string CalcTableFileName(std::u16string_view Name, int16_t Level, bool IsRelFile);
  // BaseName, or BaseName followed by a random number, that no open
  // relation has.
  std::u16string CalcTemporaryTableName(std::u16string_view BaseName);
  bool IsSingleFile() const;
  int16_t Handle() const;

  // ---- Opening tables.

  // Opens the data file at StoragePath as a new base table in a free slot
  // (Open, its relation tables, the catalog's accessor on the first
  // record, then Setup) and answers its index. -35 when a table of that
  // name is open already. A refusal of write access (-115) is tried once
  // more without write rights. A failed open leaves no slot taken; a
  // failed set-up frees the table, and unless Force every table the call
  // opened: even forced, a table that did not set up is not answered.
  // WithRelTables and Internal are kept for relation tables.
  int16_t OpenTable(std::u16string_view StoragePath, std::u16string_view Key, uint16_t Rights,
                    bool WithRelTables, bool Force, bool Internal) override;
  // Registers an alias named Name over the open relation Base; its index
  // or a negative result. requires: Base stays registered while the alias
  // is.
  int16_t OpenVirtualRelation(std::u16string_view Name, TTdbRelation& Base);
  // The index of the open table of that name, else OpenTable. A missing
  // file (-37) is tried once more read-only unless MustBeWritable; while
  // the key is refused (-38) the services' PasswordCallback is asked for
  // another until it declines.
  int16_t TryOpenTable(std::u16string_view TableName, std::u16string_view Key, uint16_t Rights,
                       bool WithRelTables, bool MustBeWritable);
  // Opens the tables that the link and relation columns of RltnIdx need,
  // from the table's directory with its rights: a link target's failure
  // is ignored, a relation table's is answered. 0 or that error.
  int16_t OpenRelTables(TTdbRltnIdx RltnIdx);

  // ---- Closing.

  // -175 while an accessor besides the catalog's own uses the relation, it is
  // the base of a virtual relation, or is the relation table of a
  // relation column; else 0.
  int16_t CheckRelationInUse(TTdbRltnIdx RltnIdx);
  // Closes the relation (a temporary base table is deleted with its files
  // instead); WithRelFields also closes its relation tables that are not
  // in use; Remove frees the slot. 0 or the deletion's result.
  int16_t CloseRelation(TTdbRltnIdx RltnIdx, bool WithRelFields, bool Remove);
  // CloseRelation unless the relation stays in use after the temporary
  // tables were closed: then -175 (error 175).
  int16_t TryCloseRelation(TTdbRltnIdx RltnIdx, bool WithRelFields, bool Remove);
  // Closes and frees every member, in passes while one closes (a member
  // used by another member goes after it).
  void CloseRelations(const TTdbRltnIdxSet& Relations);
  // Closes every relation that is not in use, in passes until one closes
  // nothing: only temporary ones when TemporaryOnly; "sys_" tables only
  // with IncludeSystem.
  void CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem);

  // ---- Creating tables.

  // Writes the files of a new table at StoragePath and leaves it closed:
  // the columns (AddColumn each; types 14, 15 and 22 and above are left
  // out), the data, memo and blob files with the check, key and foreign-key
  // definitions, the user indexes of IndexDefs, the system indexes, each
  // index file, the index names. Level outside 1..6 becomes 6; temDefault
  // means no encryption. 0, or a negative result with the last error set:
  // 117 no columns, 35 a table of that name is open, 73 more than ten
  // relation columns, 138 an unknown collation, or the first failing step.
  int16_t CreateTable(std::u16string_view StoragePath, std::u16string_view Collation,
                      TTdbEncryptionMethod EncryptionMethod, std::u16string_view Key, int16_t Level,
                      int32_t Capacity, const TTdbColumnDefs& ColumnDefs,
                      const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& CheckDefs,
                      const TTdbNamedDefs& ForeignKeyDefs, const TTdbNamedDefs& IndexDefs,
                      TRelFieldsMode RelFieldsMode = rfmNone,
                      TTdbBaseTable* BaseRelation = nullptr);

  // The empty table FN with the columns of relation R, at level Version
  // (R's level when Version <= 0, at most 6), with a base table's collation
  // and capacity (the default and 1000000 for any other relation), the database's
  // key and no keys, checks, foreign keys or indexes. StartAuto is not
  // used. CreateTable's result; 17 for an R that is no open relation.
  int16_t CloneRelation(TTdbRltnIdx R, std::u16string_view FN, int32_t StartAuto, int16_t Version);

  // ---- Restructuring.

  // The source column's type converts to the target column's.
  bool CanTransferField(TTdbRltnIdx SrcRltnIdx, int16_t SrcFieldNo, TTdbRltnIdx TgtRltnIdx,
                        int16_t TgtFieldNo);
  // Pairs every column of Nach with the column of Von of the same name (any
  // case) whose type converts; record-id columns of Nach only with
  // TransferRecordId.
  void GetTakeOver(TTdbRltnIdx Von, TTdbRltnIdx Nach, TTdbTransferVector& Vector,
                   bool TransferRecordId);
  // Appends every record of Von passing Filter (all when null) to Nach
  // through Vector, under Von's read and Nach's write lock, flushing Nach
  // every 100 records. ProgFun hears (0, total), every total/100 records
  // read and (total, total); its 1 stops the copy. The number of records
  // appended, 0 when stopped, or the first error (a duplicate key counts
  // as copied with IgnoreDuplicates).
  int32_t TransferRelation(TTdbRltnIdx Von, TTdbRltnIdx Nach, const TTdbTransferVector* Vector,
                           TTdbCondition* Filter, bool IgnoreDuplicates,
                           const TTdbProgressFunc& ProgFun);
  // Rebuilds the open base table of RltnIdx with new columns, keys, checks
  // and foreign keys, carrying its records over through Transfer and its
  // user indexes under renamed columns; the table stays in its slot.
  // Refused before anything changes: 66 without the append, edit and index
  // rights, 94 with more than 252 relations, the exclusive-access error,
  // 175 while an accessor besides the catalog's uses the table.
  // The old files go only once the new table is complete: any failure or a
  // stop by ProgFun leaves the old table, open and unchanged, and answers
  // the error (a stop: 114).
  int16_t AlterTable(TTdbRltnIdx RltnIdx, std::u16string_view Language,
                     TTdbEncryptionMethod NewEncryptionMethod, std::u16string_view NewKey,
                     int16_t NewLevel, int32_t Capacity, const TTdbColumnDefs& ColumnDefs,
                     const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& CheckDefs,
                     const TTdbNamedDefs& ForeignKeyDefs, TTdbTransferVector& Transfer,
                     const TTdbProgressFunc& ProgFun);

  // ---- Full-text indexes of the relation-table kind (TdbCatalogFullText.cpp).

  // Builds the words of the relation column RelationFieldName of the base
  // table RltnIdx from the columns of Fields (names joined by ","), leaving
  // out the stop words of the file ContraIndex and words in Cut or more
  // records (0 keeps all); Mode and Step as the table's build. The three
  // counts are filled on success. The build's result, or negative with the
  // last error set: 17 no base table, 14 no such relation column, 117 a
  // mask column (items carry no mask).
  int32_t CreateFullTextIndex(TTdbRltnIdx RltnIdx, std::u16string_view RelationFieldName,
                              std::u16string_view Fields, std::u16string_view ExtendedCharSet,
                              uint16_t MaskFieldNo, int32_t Cut, std::u16string_view ContraIndex,
                              uint16_t Mode, int32_t Step, const TTdbProgressFunc& ProgressFunc,
                              int32_t& SizeRelTable, int32_t& SizeIndexTable,
                              int32_t& CountRecordsRead);

  // ---- Managed databases and system tables (TdbSystemTables.cpp).

  // Opens the table (OpenTable(TableFileName, Key, Rights, true, Force,
  // false)) and registers it in the catalog tables; the index, or the
  // opening error. A table that cannot be registered is closed again and
  // the registration's error answered.
  int16_t AddTable(std::u16string_view TableFileName, std::u16string_view Key, uint16_t Rights,
                   bool Force);
  // Removes the table from the catalog tables and closes it when open; its
  // files stay. 0 or the first error.
  int16_t RemoveTable(std::u16string_view TableName);
  // The catalog-table side of adding, deleting and renaming a table; the
  // virtual system tables are closed first. Nothing to do in an unmanaged
  // database (0). A write that fails is answered.
  int16_t RegisterInCatalog(TTdbRelation& Table);
  int16_t RemoveFromCatalog(std::u16string_view Name);
  // Renames: every pair's rows at once, in each catalog table that still
  // holds rows of the last pair's Old table (one that holds none has them
  // renamed already, by a try that stopped half way). So each Old table
  // must have rows when the first try starts.
  int16_t RenameInCatalog(std::span<const TTdbFileMoves::TCatalogNames> Renames);
  // Whether a row of sys_UserTables has that Name (built-in collation): 1
  // when one has, 0 when none has, or the failure to read the table (a
  // refused write of it is reported by its next lock), the last error set.
  int16_t FindInCatalog(std::u16string_view Name);
  // The Name of every row of sys_UserTables, in record order.
  void GetCatalogTableNames(std::vector<std::u16string>& TableNames);
  // Closes the cached virtual system tables (in a managed database all but
  // the two real ones), so that the next open builds them afresh.
  void CloseVirtualSystemTables();
  // The name is one of the eight virtual system tables (any case).
  static bool IsVirtualSystemTableName(std::u16string_view Name);
  // Builds the virtual table of that name (or answers the open one); its
  // index or the error of creating it. -37 for another name.
  int16_t OpenVirtualSystemTable(std::u16string_view Name);
  int16_t OpenUserTablesTable() { return OpenVirtualSystemTable(u"sys_UserTables"); }
  int16_t OpenUserColumnsTable() { return OpenVirtualSystemTable(u"sys_UserColumns"); }
  int16_t OpenUserTableConstraintsTable() {
    return OpenVirtualSystemTable(u"sys_UserTableConstraints");
  }
  int16_t OpenUserKeyColumnsTable() { return OpenVirtualSystemTable(u"sys_UserKeyColumns"); }
  int16_t OpenUserCheckConstraintsTable() {
    return OpenVirtualSystemTable(u"sys_UserCheckConstraints");
  }
  int16_t OpenUserReferentialConstraintsTable() {
    return OpenVirtualSystemTable(u"sys_UserReferentialConstraints");
  }
  int16_t OpenUserIndexesTable() { return OpenVirtualSystemTable(u"sys_UserIndexes"); }
  int16_t OpenUserIndexColumnsTable() { return OpenVirtualSystemTable(u"sys_UserIndexColumns"); }

  // ---- Referential integrity.

  // Puts the three handlers below (and an insert handler that does
  // nothing) into the relation's integrity hooks.
  void InstallIntegrityHooks(TTdbRelation& Relation);
  // A record about to be stored in Child: 0 when its foreign-key columns
  // are all null or the parent holds the key; 179 no parent row; 6 an
  // index of the key does not open; the parent's open failure when it
  // could not be had.
  int16_t CheckReferentialIntegrity(TTdbRelation& Child, const TTdbForeignKeyDef& ForeignKey,
                                    std::span<const uint8_t> RecBuffer);
  // Before a parent row's key changes (Check) or it is deleted: 180 when a
  // restricting rule of an open child still has rows on the old key; for
  // the other rules the child's write lock must be had (else its error),
  // so that nothing changes when the rule could not be carried out. After
  // it (not Check): cascading rules delete the children or give them the
  // new key, SET NULL and SET DEFAULT rules give them null or the value a
  // new record gets; the first child row that fails ends it with its
  // error. Look-ups run under the other table's read lock.
  int16_t ExecuteUpdateIntegrityRules(TTdbRelation& Parent, std::span<const uint8_t> NewRecBuffer,
                                      bool Check, std::span<const uint8_t> OldRecBuffer);
  int16_t ExecuteDeleteIntegrityRules(TTdbRelation& Parent, bool Check,
                                      std::span<const uint8_t> RecBuffer);
  // Some open relation has a rule whose parent is Parent: a change of its
  // rows may write other tables.
  bool IsReferenced(TTdbRelation& Parent);
  // An accessor tagged "ChildAccessor" on Child, on its index ChildIndexNo,
  // ranged to the rows whose key is the parent key of ParentRec.
  // Its key buffers come from the spare ones; the accessor gives them back
  // with KeepSpareKeys before it goes.
  std::unique_ptr<TTdbAccessor> CreateChildAccessor(TTdbRelation& Parent, TTdbIndexNo ParentIndexNo,
                                                    std::span<const uint8_t> ParentRec,
                                                    TTdbIndexNo ChildIndexNo, TTdbRelation& Child);
  // A spare key buffer (all bytes zero), or a new one.
  std::unique_ptr<TTdbLongIndexInfo> TakeSpareKey();
  // Takes the key buffers of Children, a child accessor that is about to
  // go, back among the spare ones, cleared.
  void KeepSpareKeys(TTdbAccessor& Children);

  // A temporary table of ColumnDefs named TableName, "_" and eight random
  // lower-case letters in the services' private directory, opened with
  // rights 0x109 and marked Temporary; its index, or a negative result
  // (-60 when the created table does not open).
  int16_t CreateAndOpenTempTable(std::u16string_view TableName, const TTdbColumnDefs& ColumnDefs);
  // Checks relation RltnIdx (every relation for 0) into a new temporary
  // table "CheckResults" (TableName, ObjectType, ObjectName, Severity,
  // Description); the report's index. 0 and no report for an index that
  // names no relation. A relation whose check fails gives that check's
  // result instead (with RltnIdx 0 the last such), and the report is
  // closed.
  int16_t CheckTable(TTdbRltnIdx RltnIdx, const TTdbProgressFunc& ProgFun);

  // ---- Read-lock sets.

  // Sets are locked in ascending index order, vectors in their order (a
  // negative entry ends one, zeros are skipped), so that sessions meet the
  // tables in one order. A refused lock gives back those taken by the call
  // (the nearest first) and is answered; the refused member gets none.
  int16_t WaitReadFiles(const TTdbRltnIdxSet& Set) override;
  int16_t WaitWriteFiles(const TTdbRltnIdxSet& Set);
  // Ends one lock of every member, even after a failure; the first failure.
  int16_t EndReadFiles(const TTdbRltnIdxSet& Set) override;
  int16_t EndWriteFiles(const TTdbRltnIdxSet& Set);
  int16_t AcquireReadLocks(const TTdbRltnIdxVector& Relations);
  int16_t AcquireWriteLocks(const TTdbRltnIdxVector& Relations);
  // End one lock per entry; results are ignored. 0.
  int16_t ReleaseReadLocks(const TTdbRltnIdxVector& Relations);
  int16_t ReleaseWriteLocks(const TTdbRltnIdxVector& Relations);

  // ---- Transactions.

  // -183 when one runs already; else the isolation level becomes
  // tilReadCommited. 0.
  int16_t BeginTransaction();
  // Nothing at tilNone. -170 while a relation holds read locks or more
  // than one write lock; the transaction stays open. Else the level goes
  // back to tilNone, every active base table commits (Commit) or undoes its
  // changes and every relation's remaining write lock is ended, all of
  // them even when one fails; the first failure is answered.
  int16_t EndTransaction(bool Commit);

  // ---- The database. The settings are set by the session before Open.

  const std::u16string& Location() const { return FLocation; }
  void SetLocation(std::u16string Value) { FLocation = std::move(Value); }
  // The stored key; while a managed database is open the key of its table
  // list (relation 1).
  std::u16string Key();
  void SetKey(std::u16string Value) { FKey = std::move(Value); }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool SharedReadOnly() const { return FSharedReadOnly; }
  void SetSharedReadOnly(bool Value) { FSharedReadOnly = Value; }
  bool DeepFlush() const { return FDeepFlush; }
  void SetDeepFlush(bool Value) { FDeepFlush = Value; }
  // Share of the process's page cache in KB; 40960 at first.
  int32_t CacheSize() const { return FCacheSize; }
  void SetCacheSize(int32_t Value) { FCacheSize = Value; }
  bool IsOpen() const { return FOpen; }
  // Managed when Open found the two system tables.
  TTdbManagementLevel DbManagementLevel() const { return FManagementLevel; }
  // temNone unless the database is managed; then the method of relation 1
  // (the table list), temNone for temDefault.
  TTdbEncryptionMethod DbEncryptionMethod();
  // The services' decimal character.
  char16_t GetDecimalChar() const;
  void SetDecimalChar(char16_t ADecimalChar);

  // Opens the system tables of a managed database (raising error 9999 when
  // they fail to open), and all its tables; registers the cache share and
  // starts the unlock thread. requires: the services hold the database's
  // file systems.
  void Open();
  // Stops the unlock thread before any relation closes, closes every
  // relation (CloseRelations) and gives the cache share back. Nothing when
  // not open.
  void Close();
  // The standard names of the table files of the data file system (".dat",
  // ".tdbt" and ".rel", any case; "sys_" names left out), as listed; in a
  // managed database the names its sys_UserTables lists.
  void GetTableNames(std::vector<std::u16string>& TableNames);
  // TryOpenTable(name, no key, 15, true, false) for every name of
  // GetTableNames (in a managed database the listed names, in its
  // directory); failures are ignored.
  void OpenAllTables();
  // Number of registered relations.
  int32_t RelationCount();
  // Deletes the base table of RltnIdx with its files: refused while it is
  // not a base table (155) or exclusive access cannot be had (103). Unless
  // RelFieldsMode is rfmNone the relation tables of its relation columns go
  // too (with rfmList all but those of the columns in RelFieldsToSave). The
  // relation is closed first (its slot freed with Remove). A file that
  // cannot be deleted gives 155 with its name after the others are tried.
  int16_t DeleteTable(TTdbRltnIdx RltnIdx, TRelFieldsMode RelFieldsMode,
                      std::span<const int16_t> RelFieldsToSave, bool Remove);
  // By name: the open table of that name, else opened first (its opening
  // error answered); then deleted with Remove.
  int16_t DeleteTable(std::u16string_view TableName, std::u16string_view Key,
                      TRelFieldsMode RelFieldsMode, std::span<const int16_t> RelFieldsToSave);

  // Renames the table OldName and its files, with the relation tables of
  // its relation columns, to NewName. Needs exclusive access: 103 while
  // another session has the table open, and nothing changes. 35 when a
  // table named NewName is open. A table open (not exclusively) before is
  // open again afterwards under its new name with its old rights. A
  // failing step renames what was renamed back and is answered.
  int16_t RenameTable(std::u16string_view OldName, std::u16string_view NewName,
                      std::u16string_view Key);
  // Gives the table Name's name to the table Fresh, made beside it, and
  // the old table's files (its relation tables' too) the name Kept, under
  // one list of moves named after Name: whichever way it fails, the table
  // opened as Name is wholly the old one or wholly Fresh. Once Fresh stands
  // the old table goes (one that will not go stays as a spare). Both are
  // closed afterwards. 0, or the failure: everything taken back, or, when a
  // move cannot be, the list left to the next open of Name.
  int16_t ReplaceTable(std::u16string_view Name, std::u16string_view Fresh,
                       std::u16string_view Kept, std::u16string_view Key);
  // Clears the way for ReplaceTable: what an earlier one left listed for
  // Name is taken back or let stand, then the tables left under Fresh and
  // Kept (an empty name: none) are deleted. 0, or the failure (a list that
  // cannot be mended deletes nothing).
  int16_t ClearSpareTables(std::u16string_view Name, std::u16string_view Fresh,
                           std::u16string_view Kept, std::u16string_view Key);
  // Copies the files of every base table (an unmanaged database opens all
  // its tables first; temporary tables are left out) into a new directory
  // or single-file database (".tdbd" added to a name without extension),
  // flushed first and under the read locks of all relations. Raises
  // ETdbEngine: 9999 when the locks cannot be had, 72 when the target
  // exists, 3 or 2 when a file cannot be written or read; a failure removes
  // the target it created.
  void BackupDatabase(TTdbDatabaseType DatabaseType, std::u16string_view BackupFilePath);
  // Compacts a single-file database after closing every relation nothing
  // uses; 0 for a directory database. -100 with the cause as last error (3
  // and the container's name for a file failure, e.g. while another
  // process has it open).
  int16_t CompressDatabase();

  // ---- Unlock thread.

  // Starts the thread (nothing when it runs).
  void StartUnlockThread();
  // Ends it and waits for it (nothing when it does not run).
  void StopUnlockThread();
  // Whether a started thread's loop has not returned yet: it turns false
  // only as the thread's last act, so once it reads false no round can
  // follow. Lets a test prove that nothing hears the thread any more.
  bool UnlockThreadRunning() const { return FUnlockThreadRunning; }
  // One round of the thread: nothing while a routine of the session holds
  // its work lock; else the tick count once, then CheckUnlock of every
  // relation that takes it.
  void CheckUnlockRound();
  // CheckUnlock of every relation but Except (its most derived object),
  // Now: without waiting for the release delay.
  void ReleaseDeferredLocks(const void* Except, bool Now);

 private:
  // Where the database's tables lie: "\\" in a single file, else the data
  // file system's directory; empty without one.
  std::u16string DataDirectory() const;
  // TransferRelation's copy; Stopped tells a stop by ProgFun from an
  // empty source.
  int32_t CopyRecords(TTdbRltnIdx Von, TTdbRltnIdx Nach, const TTdbTransferVector& Vector,
                      TTdbCondition* Filter, bool IgnoreDuplicates, const TTdbProgressFunc& ProgFun,
                      bool& Stopped);
  // Puts the registered relation of From into the empty slot To, with a
  // new catalog accessor.
  void MoveRelation(TTdbRltnIdx From, TTdbRltnIdx To);
  // Registers Relation at the lowest free index under the lock; 0 when
  // none is free.
  TTdbRltnIdx Register(std::unique_ptr<TTdbRelation>& Relation);
  // Gives the registered relation its catalog accessor, on the first
  // record when ToFirst.
  void AttachCatalogAccessor(TTdbRltnIdx RltnIdx, bool ToFirst);
  // Frees every relation registered since Before (the set of an earlier
  // moment).
  void CloseOpenedSince(const TTdbRltnIdxSet& Before);
  template <bool Write>
  int16_t LockSet(const TTdbRltnIdxSet& Set);
  template <bool Write>
  int16_t EndSet(const TTdbRltnIdxSet& Set);
  template <bool Write>
  int16_t LockVector(const TTdbRltnIdxVector& Relations);
  template <bool Write>
  void EndVector(const TTdbRltnIdxVector& Relations);
  // Closes the relation; the last error stays the one set before.
  void CloseKeepingLastError(TTdbRltnIdx RltnIdx);
  // 103 when the table cannot be had exclusively now; with FilesStay (its
  // files are to be renamed or read whole) the failure of the flush made
  // under that lock; the failure of giving the lock back (its flush lost
  // changes); 0 when it can or is open exclusively.
  int16_t TakeExclusive(TTdbRelation& Table, bool FilesStay);
  // Deletes the files named Base (any extension) or Base!... in Dir (which
  // ends in a delimiter), those of the table named Base and its side
  // files; whether none is left.
  static bool DeleteFilesOf(TdwFileSystem& Fs, const std::u16string& Dir,
                            const std::u16string& Base);
  // Adds Table, to be renamed NewName, to Group after the relation tables
  // named after it (taken exclusively), each with its new name: 0 or the
  // failure to take one.
  int16_t AddRenaming(TTdbBaseTable& Table, std::u16string_view NewName,
                      std::vector<std::pair<TTdbBaseTable*, std::u16string>>& Group);
  // Flushes Table before its files change hands: 0, or the write error
  // (set as the last error).
  int16_t Flushed(TTdbRelation& Table);
  // RenameInCatalog, with the catalog tables flushed.
  int16_t RenameCatalogRows(std::span<const TTdbFileMoves::TCatalogNames> Renames);
  // RenameCatalogRows for renames that take back others after a failure.
  int16_t RenameCatalogRowsBack(std::span<const TTdbFileMoves::TCatalogNames> Renames);
  // Flushes the catalog tables of a managed database: 0, or the first
  // write error.
  int16_t FlushCatalogTables();
  // What renames the catalog rows that a list of file moves beside the
  // table TablePath names: none but for a table of this managed database.
  TTdbFileMoves::TRowsRenamer CatalogRowsRenamer(std::u16string_view TablePath);
  // 180 when Child has a row whose key of Rule equals ParentRec's parent
  // key; 6 when an index of the rule does not open.
  int16_t RefuseWhenReferenced(TTdbRelation& Parent, TTdbRelation& Child,
                               const TTdbForeignKeyDef& Rule, std::span<const uint8_t> ParentRec);
  // 0 when Child's write lock can be had now (it is given back); else the
  // lock's error.
  int16_t ProbeChildWriteLock(TTdbRelation& Child, const TTdbForeignKeyDef& Rule,
                              TTdbRelation& Parent);
  // The children a delete of ParentRec changes or takes with it must be
  // free to change: none in edit elsewhere, and those it takes deletable by
  // their own rules; checked under Child's read lock, before the parent
  // goes, which no failure of the rule's action could bring back. 0 or the
  // first refusal.
  int16_t CheckCascadedDeletes(TTdbRelation& Parent, TTdbRelation& Child,
                               const TTdbForeignKeyDef& Rule, std::span<const uint8_t> ParentRec);
  // Carries a parent change over to the children of Rule that referenced
  // OldRec, under Child's write lock. A rewrite that fails puts the rows
  // rewritten before it back, so that the parent's change can be taken
  // back whole.
  int16_t ApplyChildRule(TTdbRelation& Parent, TTdbRelation& Child, const TTdbForeignKeyDef& Rule,
                         TTdbReferentialAction Action, bool Deleted,
                         std::span<const uint8_t> OldRec, std::span<const uint8_t> NewRec);
  // Writes the key columns of ChildDef in each row of Done (record number,
  // row before the rule's rewrite) back, last first, through Children.
  // Best effort: the failure that asked for it stays the last error.
  void PutChildrenBack(TTdbAccessor& Children, TTdbRelation& Child, TTdbRelation& Parent,
                       const TTdbSortDef& ChildDef,
                       const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& Done);

  TTdbServices& FServices;
  TTdbTickSource FTicks;
  // Guards the slots against the unlock thread; re-entrant because freeing
  // a relation may close tables that free further relations.
  std::recursive_mutex FRelationsLock;
  std::array<std::unique_ptr<TTdbRelation>, kTdbMaxRltnIdx + 1> FRelations;  // by index
  // Kept with the slots: a delete asks every relation up to it for rules on
  // its table, and few of the 254 slots are taken.
  TTdbRltnIdx FMaxRltnIdx = 0;
  void SlotsChanged();
  // A parent's every change of a row asks for the rules on it: without the
  // list it asked every relation for its rules.
  std::vector<TTdbRltnIdx> FRuleHolders;
  uint64_t FSlotsVersion = 0;  // moves with every SlotsChanged
  uint64_t FHoldersSlotsVersion = UINT64_MAX;
  uint64_t FHoldersRulesVersion = 0;
  // Declared after the relations: an accessor must go before its relation.
  std::unique_ptr<TTdbAccessorSet> FAccessorSet;
  std::unique_ptr<TTdbAdlModel> FAdlModel;
  TTdbRltnIdxSet FLegalFiles;

  std::u16string FLocation;
  std::u16string FKey;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FSharedReadOnly = false;
  bool FDeepFlush = false;
  int32_t FCacheSize = 40960;
  bool FOpen = false;
  TTdbManagementLevel FManagementLevel{};
  // OpenRelTables opens a relation table whose owner's open has just
  // mended the moves that name it.
  bool FOwnerMended = false;

  int32_t FCascadeCheckDepth = 0;
  // The key and the found key of CheckReferentialIntegrity, kept between
  // checks: each is 32 KB, and made anew they were cleared at every row a
  // child table gets. Taken out while a check runs.
  std::unique_ptr<TTdbLongIndexInfo> FCheckKey;
  std::unique_ptr<TTdbLongIndexInfo> FCheckFound;
  // The key buffers of the child accessors that went, all bytes zero again,
  // for the next ones: three of 32 KB each, made zeroed for every parent
  // row a rule reaches, cost a cascade over few children more than its
  // searches. A few, for the accessors of nested rules.
  std::vector<std::unique_ptr<TTdbLongIndexInfo>> FSpareKeys;
  // While children go back to a parent key that is being taken back, their
  // rows refer to a key the parent gets again only after them.
  const TTdbRelation* FParentPutBack = nullptr;

  // The unlock thread with what stops it, while it runs; destroying it stops
  // the thread and waits for it.
  struct TUnlockThread;
  struct TUnlockThreadStopper {
    void operator()(TUnlockThread* Thread) const;
  };
  std::unique_ptr<TUnlockThread, TUnlockThreadStopper> FUnlockThread;
  std::atomic<bool> FUnlockThreadRunning{false};
};

// ---------------------------------------------------------------------------
// The accessor set: at most one record accessor per relation index of a
// catalog, the order in which they were added (which doubles as the set's
// lock vector) and a primary relation. The catalog keeps one as its own
// accessors; statements, contexts of the procedural language and cursor
// contexts own further sets through which expressions reach the current
// record of each table they name.
//
// Ownership: the set owns the accessors stored in it (ForgetAll drops them
// without freeing); the catalog is shared and outlives the set.

class TTdbStack;

class TTdbAccessorSet {
 public:
  TTdbAccessorSet(TTdbCatalog* Catalog, bool IsDefault);
  // Not default, with Accessor added.
  static std::unique_ptr<TTdbAccessorSet> CreateWithAccessor(
      TTdbCatalog* Catalog, std::unique_ptr<TTdbAccessor> Accessor);
  // Frees the accessors (Clear).
  ~TTdbAccessorSet();
  TTdbAccessorSet(const TTdbAccessorSet&) = delete;
  TTdbAccessorSet& operator=(const TTdbAccessorSet&) = delete;

  TTdbCatalog* Catalog() const { return FCatalog; }
  bool IsDefault() const { return FDefault; }
  const TTdbRltnIdxVector& RltnIdxVector() const { return FRltnIdxVector; }
  int32_t AccessorCount() const { return FAccessorCount; }
  TTdbRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  void SetPrimaryRltnIdx(TTdbRltnIdx RltnIdx) { FPrimaryRltnIdx = RltnIdx; }
  // While set, FindField takes an unqualified name from the primary
  // relation first: an expression bound for one relation's records.
  bool PrimaryFirst() const { return FPrimaryFirst; }
  void SetPrimaryFirst(bool Value) { FPrimaryFirst = Value; }
  // The accessor of the primary relation; nullptr when the primary is 0 or
  // below.
  TTdbAccessor* PrimaryAccessor() const;
  // The catalog's relation handle of the primary.
  int16_t PrimaryRltnHdl() const;
  // The first AccessorCount entries of the vector.
  TTdbRltnIdxSet RltnIdxSet() const;

  // Stores Accessor under its relation index, owned by the set (an
  // accessor the set owned there already is freed, a borrowed one
  // forgotten), appends the index to the vector, makes it the primary when
  // the set was empty. The same index may appear twice in the vector.
  void AddAccessor(std::unique_ptr<TTdbAccessor> Accessor);
  // The same for an accessor owned elsewhere: the set only forgets it.
  void AddBorrowedAccessor(TTdbAccessor& Accessor);
  // Removes the first used vector entry equal to RltnIdx (later entries
  // move down), then frees the accessor of RltnIdx, listed or not.
  void DeleteAccessor(TTdbRltnIdx RltnIdx);
  // Frees every owned accessor and forgets the borrowed ones; count and
  // primary 0, the vector stays.
  void Clear();
  // Forgets every accessor without freeing it (their owners are
  // elsewhere, or took them back); count 0, vector and primary stay.
  void ForgetAll();
  // nullptr outside 1..254 or for an empty place.
  TTdbAccessor* GetAccessor(TTdbRltnIdx RltnIdx) const;
  // The accessor of vector entry Index (from 0); nullptr outside the used
  // entries.
  TTdbAccessor* GetAccessorAt(int32_t Index) const;
  // The first used vector entry equal to RltnIdx (from 0); AccessorCount
  // when there is none.
  int32_t RltnPosFromRltnIdx(TTdbRltnIdx RltnIdx) const;
  // Replaces all 254 entries; the count stays.
  void SetOrder(const TTdbRltnIdxVector& Vector) { FRltnIdxVector = Vector; }
  // Clear, then a new accessor tagged AccessorTag on its first record for
  // every relation with a catalog accessor, in ascending index order; the
  // primary becomes PrimaryRltnIdx.
  void Populate(TTdbRltnIdx PrimaryRltnIdx, const std::u16string& AccessorTag);
  // Every accessor takes over position, path and range of the catalog's
  // accessor of its relation.
  void Initialize();

  // The column FieldName ("column" or "table.column") among the set's own
  // relations (ascending index; a named table must be one of them).
  // Otherwise, with DeepSearch, among all the catalog's relations: a base
  // column (B, F) found there is mapped to the first column, in vector
  // order of the set's accessors, that is taken from it; when none is,
  // false with RltnIdx and FieldNo left at the base column.
  bool FindField(std::u16string_view FieldName, bool DeepSearch, bool CaseSensitive,
                 TTdbRltnIdx& RltnIdx, int16_t& FieldNo) const;

  // On Stack: the primary (2 bytes), the whole vector (508 bytes), each
  // accessor's Push from index 1 up, the count (4 bytes). PopEasyState
  // takes them back in reverse and keeps the current count; the two pair
  // up over the same accessors.
  void PushEasyState(TTdbStack& Stack);
  void PopEasyState(TTdbStack& Stack);

 private:
  void Store(TTdbAccessor* Accessor, std::unique_ptr<TTdbAccessor> Owned);
  // The search of one relation set.
  bool FindFieldIn(std::u16string_view FieldName, const TTdbRltnIdxSet& Set, bool CaseSensitive,
                   TTdbRltnIdx& RltnIdx, int16_t& FieldNo) const;
  TTdbRelation* RelationOf(TTdbRltnIdx RltnIdx) const;

  TTdbCatalog* FCatalog;
  bool FDefault;
  // By relation index: every accessor, and those the set owns.
  std::array<TTdbAccessor*, kTdbMaxRltnIdx + 1> FAccessors{};
  std::array<std::unique_ptr<TTdbAccessor>, kTdbMaxRltnIdx + 1> FOwned;
  TTdbRltnIdxVector FRltnIdxVector{};
  int32_t FAccessorCount = 0;
  TTdbRltnIdx FPrimaryRltnIdx = 0;
  bool FPrimaryFirst = false;
};

}  // namespace tdb
