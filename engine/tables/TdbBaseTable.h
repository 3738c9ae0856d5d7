// The base table: the relation that lives in files of its own. The data
// file (heap or B+, told apart by the first four bytes of page 0) holds the
// records and, in its header, the definitions; memo and blob values live in
// block files beside it ("<table>.tdbm" / ".tdbb" at level 6, ".mmo" /
// ".blb" below); sessions of all processes share the table through its lock
// file ("<physical directory><table>", extensions by the lock file).
//
// Rights: the kTdbRight... bits of TdbRelation.h; without write rights the
// table is read-only, exclusive or no-lock-file rights open it without a
// lock file, deep flush brings the file directories up to date at every
// flush.
//
// Table locks. Every operation brackets its work with a nested Begin/End of
// read, upgrade, write or exclusive. Only the outermost level takes a lock
// in the lock file, and that lock is kept after the last End: the catalog's
// unlock thread releases it through CheckUnlock once it has been idle for
// 10 ms; it also goes once in 3000 Ends at random and when another level is
// needed. A lock-file lock that is granted tells whether another session
// changed the table (its change count moved, or it has more indexes than
// this session knows); the table then drops its cached pages, lets its
// block files re-read their state, replays the record moves the other
// sessions published and tells its client accessors.
//
// Indexes. Slots 0..49 (0..14 below level 4) hold index files; the data
// file header lists the names of the user and temporary indexes, from
// which Setup makes the slots again. Setup then gives the candidate keys,
// the record id, the link columns and the foreign keys their system
// indexes ("sys_Primary", "sys_Unique<n>", "sys_Inr", "sys_Id", "sys_In<n>",
// "sys_FK<name>"), making the missing ones, and resolves every foreign key
// to its child index, its parent table (opened through the catalog) and
// the parent's index.
//
// A flush that fails is remembered and reported (error 3) by the next
// BeginWrite, or by Close when the table closes first.
//
// Threads: the session's thread calls everything; the catalog's unlock
// thread calls only CheckUnlock. The locking mutex serialises the lock
// counters, the lock file and the opening steps between the two. A Begin or
// End that only counts a level the lock file already holds goes without it
// (CountQuickly), and so does the session's own work on the lock file while
// its counted levels pin the lock there (LockPinned): the unlock thread only
// ever lowers that lock to what the counters need.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/TdbLockFile.h"
#include "engine/core/TdbPageRedo.h"
#include "engine/core/TdbRedoLog.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwStringList.h"
#include "engine/core/dwUtils.h"
#include "engine/tables/TdbFileMoves.h"
#include "engine/tables/TdbFullText.h"
#include "engine/tables/TdbQueryServices.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

class TTdbDataFile;
class TTdbMemoFile;
class TTdbBlobFile;
class TTdbBlockedBinaryFile;

class TTdbBaseTable final : public TTdbRelation, public ITdbDeferredUnlock {
 public:
  // Rights of a table made by NewFile.
  static constexpr uint16_t kNewTableRights = kTdbWriteRights | kTdbRightExclusive;
  // Idle time after which the unlock thread releases the lock-file lock.
  static constexpr uint32_t kUnlockDelayMs = 10;
  // Index slots 0..49 (0..14 below level 4).
  static constexpr int32_t kMaxIndexSlots = 50;

  explicit TTdbBaseTable(TTdbServices& Services);
  // Closes the table when it is open.
  ~TTdbBaseTable() override;

  // ---- Set before Open.

  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string Value);
  const std::u16string& Key() const { return FCryptor.Key(); }
  void SetKey(std::u16string Value) { FCryptor.SetKey(std::move(Value)); }
  // The catalog that opens parent tables and read-locks the tables that
  // computed columns read; none (tables made outside a catalog): a foreign
  // key's parent is then never found (184).
  void SetCatalog(ITdbCatalog* Catalog) { FCatalog = Catalog; }
  ITdbCatalog* Catalog() const { return FCatalog; }
  // The clock of FUnlockTime; must be the catalog's (the process's tick
  // count by default).
  void SetTickSource(TTdbTickSource Ticks) { FTicks = std::move(Ticks); }
  // Whether an End lets its lock go early (a flush while levels are left);
  // the session's choice when it has one (TTdbServices::EarlyRelease),
  // else once in 3000 at random, unless set.
  void SetEarlyRelease(std::function<bool()> Release) { FEarlyRelease = std::move(Release); }

  // ---- Facts of the open table.

  // Level 1..6 (of the data file once open).
  void SetLevel(int16_t Value) { FLevel = Value; }
  int32_t Capacity() const { return FCapacity; }
  void SetCapacity(int32_t Value) { FCapacity = Value; }
  // The stored name, or the built-in collation's when none is stored.
  std::u16string GetCollationName() const;
  // The built-in collation's name (exactly) is stored as none.
  void SetCollationName(std::u16string Value);
  // The directory of the data file, with a trailing delimiter.
  std::u16string PhysicalDirectory() const;
  std::u16string MemoFileName() const;
  std::u16string BlobFileName() const;
  int64_t StorageSize();
  // The sizes in bytes of the memo and blob files (0 without one), and
  // whether reading them met damage since they were opened.
  int64_t GetMemoStorageSize() const;
  int64_t GetBlobStorageSize() const;
  bool IsMemoDamaged() const;
  bool IsBlobDamaged() const;
  bool HasLockFile() const { return FLockFile != nullptr; }
  TTdbLockFile* LockFile() const { return FLockFile.get(); }
  int32_t CandidateKeyCount() const { return FKeyDefs.Count(); }
  TTdbCandidateKeyDef* GetCandidateKeyDef(int32_t Index);
  // The candidate keys (InitSystemIndexes names and completes them).
  TTdbNamedDefs& KeyDefs() { return FKeyDefs; }
  // Adds the data file, every present index slot in order, the memo file
  // (with memo columns) and the blob file (with blob columns).
  void GetFileNames(TStringList& FileList);
  // Adds the files that the table's writes keep beside it while they run,
  // and after one failed (redo log, page journal, page redo file): those of
  // a table that was never made go with its files, or the next table of its
  // name would take them for its own and write their pages into its files.
  void GetSideFileNames(TStringList& FileList);
  // RelTableName (case-insensitive) is the relation table of one of the
  // relation columns.
  bool HasRelTable(std::u16string_view RelTableName);
  // All counts 0 and one user without lock file. 0.
  int16_t GetUsage(TTdbTableUsage& TableUsage);
  // True when another session or workstation has a record of the table in
  // edit.
  bool OtherSessionEditsRecord();
  // The lock-file lock held right now (it may be more than the counters
  // need: the deferred part).
  TTdbTableLockType UnlockAction() const { return FUnlockAction.load(); }
  bool UnlockActive() const { return FUnlockActive.load(); }

  // ---- Relation: identity and schema.

  void ClearDefinitions() override;
  std::u16string GetIndexDirectory(TTdbIndexKind Kind) override;
  TTdbEncryption* GetEncryption() override { return FCryptor.Encryption(); }
  // Under the locking mutex: the unlock thread walks the open files.
  int16_t ChangingFiles(const std::function<int16_t()>& Change) override {
    TMutexScope scope(*this);
    return Change();
  }
  // With no listener but the catalog's own accessor nothing reads the
  // files of its own accord: the cache may reuse their clean tiles first.
  void AccessorsChanged() override;
  bool Active() override;
  bool ReadOnly() override { return (FRights & kTdbWriteRights) == 0; }
  bool Exclusive() override { return (FRights & kTdbRightExclusive) != 0; }
  std::u16string FullName() override;
  std::u16string Name() override;
  int16_t Level() override { return FLevel; }
  int32_t RecordSize() override { return FColumnDefs.RecordSize(); }
  int32_t RecordCount() override;
  int32_t ConstraintCount() override { return FChecks.Count(); }
  TTdbCheckDef* GetConstraint(int32_t Index) override;
  int32_t IntegrityRuleCount() override { return FForeignKeyDefs.Count(); }
  TTdbForeignKeyDef* GetIntegrityRule(int32_t Index) override;
  const TTdbSortDef* GetNativeSortDef() override { return FNativeSortDef.get(); }
  bool IsSameTableName(std::u16string_view TableName) override;
  bool CanRealDelete() override { return false; }
  std::u16string GetBlobBaseDir(int16_t) override { return PhysicalDirectory(); }
  int16_t GetBaseField(int16_t AFieldNo, std::u16string& TableName,
                       std::u16string& ColumnName) override;
  int32_t GetCapacity() override { return FCapacity; }
  TdwFileSystem* GetIndexFileSystem(TTdbIndexKind Kind) override;

  // ---- Opening and closing.

  // Opens the indexes named in the data file header, makes the system
  // indexes and, unless Force, resolves the foreign keys. 0 or the negated
  // error (6 no index for a foreign key, 184 its parent not to be had).
  int16_t Setup(bool Force) override;

  // ---- Indexes.

  // Names the unnamed candidate keys ("sys_Primary", "sys_Unique<i>") and
  // gives each key, the record id (Inr and Id), every indexed link column
  // and every foreign key an index slot: an existing index of that name or
  // definition, else a new slot whose file is not made yet. Sets the
  // primary, Inr and Id slots. 0 or a negative result of InitIndex.
  int16_t InitSystemIndexes(TTdbNamedDefs& KeyDefs);
  // InitIndex(IndexDef's name, IndexDef).
  int16_t AddIndex(const TTdbSortDef& IndexDef) { return InitIndex(IndexDef.Name(), &IndexDef); }
  // A user index from its text. The name loses a ".ind" or ".tdbi"
  // extension; a name that is no user index name is error 176.
  int16_t CreateUserIndex(std::u16string_view IndexName, std::u16string_view IndexSpec, bool Unique,
                          int32_t Capacity, const TTdbProgressFunc& ProgFun);
  // Rebuilds the header's list of index names from the user and temporary
  // slots in slot order and stores it; the data file's result.
  int16_t WriteIndNames(bool NewFile);
  // Adds the names WriteIndNames stores to Names.
  void CollectIndNames(TStringList& Names);
  // The header's index names as the slots hold them, acknowledged before the
  // change they describe stands; refused, the header keeps the names it had.
  // Added: the lock file's index count is raised to them first.
  int16_t StoreIndNames(bool Added);
  int16_t IndexAdded() override;
  void IndexDeleted(TTdbIndexNo IndexNo) override;
  // The slots go from the header's names before their files go.
  int16_t DeleteIndexes(std::span<const TTdbIndexNo> Slots) override;
  using TTdbRelation::FindIndex;
  // The first slot (opened unless tifoNoOpen) whose definition equals
  // (tifoExact) or covers IndexDef, reversed too unless tifoNoReverse; with
  // tifoCreate on a writable table a new temporary index; else -1.
  TTdbSortNo FindIndex(const TTdbSortDef& IndexDef, TTdbIndexFindOptions Options,
                       bool& Reverse) override;

  // ---- Defining a new table (before NewFile).

  // Appends a column after checking it against the table level. TypeDetail
  // is what the type needs besides its size: the collation of a text column,
  // the values of an enumeration, the linked table of a link or relation
  // column. 0, or -9999 with the last error set and the columns unchanged.
  int16_t AddColumn(std::u16string_view Name, int8_t ColumnType, int32_t Size, uint32_t Options,
                    std::u16string_view TypeDetail, std::u16string_view RangeOrFormula);
  void AddCheck(std::unique_ptr<TTdbCheckDef> Check) { FChecks.Add(std::move(Check)); }
  TTdbEncryptionMethod EncryptionMethod() const;
  void SetEncryptionMethod(TTdbEncryptionMethod Value);
  // Writes the data file (a B+ data file for a level-6 table whose first
  // column is a record id named "_XXX" and whose record is at most 16384
  // bytes, else a heap data file) with the definitions (copied), then the
  // memo and blob files the columns need. The table is then open with
  // rights 271 (exclusive, no lock file). 0, or the negated error with no
  // file left open.
  int16_t NewFile(TdwFileSystem& FileSystem, const TTdbNamedDefs& CheckDefs,
                  const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& ForeignKeyDefs);

  // ---- Locks, change detection and deferred unlock.

  // Every Begin of a table without its files (its open failed, or it was
  // closed) is refused with error 88: whatever locks it would reach them.
  int16_t BeginRead(bool Wait) override;
  int16_t BeginUpgrade(bool Wait) override;
  int16_t BeginWrite(bool Wait) override;
  int16_t BeginExclusive() override;
  int16_t EndRead() override;
  int16_t EndUpgrade() override;
  int16_t EndWrite() override;
  int16_t EndExclusive() override;
  void CheckUnlock(uint32_t Ticks, bool Now) override;
  int16_t CheckUpdate() override;
  void UpdateTable(int64_t TableChangeCount, int32_t RecordCount, int16_t IndexCount) override;
  // All files' cached pages; 0, or -3 (the next BeginWrite reports it).
  int16_t Flush(bool NewFileSize) override;
  // What the table's writes left in the cache goes to its files now, after
  // a check that the files are still the ones at their names. 0; -3 when
  // they cannot be written (the changes are dropped: the files are as they
  // were before them); -29 when a file was deleted or replaced under the
  // table. The last error says which.
  int16_t FlushWrites();
  // FlushWrites in steps, for a write scope over several tables that
  // stores all of their writes or none. StageWrites writes the redo record
  // (Staged then true) but leaves it to SettleWrites to make it the table's
  // for good, or to WithdrawWrites to take it back with every change of the
  // cache not yet written. Without Direct a change that cannot go into a
  // record (too large, or early flushes of the caller's lock period wrote
  // part of it) goes to the files, under a page journal kept until
  // SettleWrites, with a record of the flush tied as any other
  // (TTdbPageRedo::AppendFlushed); where the journal cannot be kept that
  // long it is left in the cache (the result 1), for a FlushWrites after
  // every other table staged. On a failure the changes are dropped, as
  // FlushWrites drops them.
  int16_t StageWrites(bool Direct, bool& Staged);
  void SettleWrites();
  // Staged tells whether StageWrites wrote a record; the last error stays.
  void WithdrawWrites(bool Staged);
  // For a write scope over several tables, around StageWrites: the record
  // it writes stands only with the commit marker Marker of the call Id (an
  // Id of 0 unties it). WritesTied tells whether the record written last
  // is tied; SettleTie makes it stand alone (0, or -3 when it cannot). The
  // redo file's name, empty when the table has none.
  void TieWrites(uint64_t Id, std::u16string_view Marker);
  bool WritesTied();
  int16_t SettleTie();
  std::u16string PageRedoFileName();
  // True when the table's writes are forced to the device.
  bool FlushesDeep() const;
  // True when the files that order a write against a crash (the
  // transaction log, the links and marker of a commit over several tables,
  // the marker of a write scope over several) are forced to the device:
  // with FlushesDeep, and on a network file system, where another
  // workstation reads what the server took. Elsewhere the operating
  // system's cache keeps them, in order, for a process that dies.
  bool ForcesSideFiles() const;
  // A commit over several tables could not remove this table's link: the
  // next transaction log looks for it first.
  void CommitLinkLeft() { FLinkCheck = true; }
  // The unlock thread keeps away from the table between the two: a
  // release there would write the pages of a record still to be taken
  // back.
  void HoldForFlush() { EnterLockingMutex(); }
  void EndHoldForFlush() { LeaveLockingMutex(); }
  // For the write scope: true while the table's writes wait for the end of
  // a scope, which stores them all or none. A release of the write lock
  // meanwhile (the unlock thread's, an early one) stores them as the
  // scope's end would, or leaves the lock held while the scope holds other
  // tables too; ScopeStoreFailed then tells the scope that such a store
  // failed (and clears it): the scope fails.
  void SetScopeHolds(bool Holds) { FScopeHolds.store(Holds, std::memory_order_release); }
  bool ScopeStoreFailed() { return FScopeStoreFailed.exchange(false); }
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override;
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override;
  int16_t EndEdit(int32_t RecordNo) override;
  bool RecordsInEdit() override;
  int16_t NetUsers() override;
  int16_t CountReadLocks() override { return static_cast<int16_t>(FReadLocks); }
  int16_t CountWriteLocks() override { return static_cast<int16_t>(FWriteLocks); }

  // ---- Index slots.

  // A new slot for IndexName; its file is opened or built later. A
  // calculated definition is prepared for this table. The slot, or -67
  // when none is free.
  int16_t InitIndex(std::u16string_view IndexName, const TTdbSortDef* IndexDef) override;
  TTdbIndexFile* GetIndexFile(TTdbIndexNo Index) override;
  // Creates and builds an index file: -149 without index rights (not for a
  // temporary index), -67 no free slot, -23 the name is open, -22 the file
  // exists, -9999 a definition that does not fit the table.
  int16_t NewIndex(std::u16string_view IndexName, const TTdbSortDef& IndexDef, int32_t Capacity,
                   const TTdbProgressFunc& ProgFun) override;
  void RemoveInd(TTdbIndexNo IndexNo) override;
  void MoveIndex(TTdbIndexNo IndexNoFrom, TTdbIndexNo IndexNoTo) override;
  // The relation's step, with the read lock counted inline as the record
  // read counts it: a walk by an index steps once for every record.
  int16_t StepIndexInfo(TTdbIndexNo IndexNo, const TTdbLongIndexInfo& From, TTdbLongIndexInfo& To,
                        bool Up) override;

  // ---- Reading records.

  // Under a waiting read lock; -19 when there is no such record.
  int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> RecBuffer) override;
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override;

  // ---- Memo and blob values by block index. A block file left out by a
  // forced open reads as empty. Lengths and types under a waiting read
  // lock; a failure is stored with the table's name. A wide blob that
  // cannot be read reads as "Error in Blob".

  int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) override;
  int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) override;
  int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                         std::string& MemoStr) override;
  int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) override;
  int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, std::string& BlobData) override;
  int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, std::u16string& BlobData) override;

  // ---- Maintenance of the table as a whole.
  //
  // Check writes its findings as rows of ReportRelation, whose columns are
  // table name (text), object type (enumeration "Meta,Table,Index,Blob": 3
  // index, 4 memo or blob), object name (text), severity (byte: 0
  // cancelled, 1 warning, 2 error) and description (text). One step for the
  // memo file, one for the blob file, one per index slot; ProgFun answering
  // 1 after a step ends the check with a severity-0 row. 0, or the read
  // lock's refusal.
  int16_t Check(TTdbRelation& ReportRelation, const TTdbProgressFunc& ProgFun) override;
  // Checks the memo file (DataType 7) or the blob file (11, 19) block by
  // block against the records' chains, writing rows as Check does. 2 when
  // nothing was found or there is no such file, 8 a file marked damaged,
  // 1 a warning, 3 an error in a chain, or a negative read failure.
  int16_t CheckBlockedBinaryFile(TTdbRelation& Relation, int16_t DataType);
  // Rebuilds every index in place; only with index rights (bit 8), else 0.
  // The first failure is returned.
  int16_t RegenIndex(const TTdbProgressFunc& ProgFun);
  // Deletes the index and its file under an exclusive lock; -34 automatic
  // or no right, -116 in use (the last error names the index).
  int16_t DeleteIndex(TTdbIndexNo IndexNo);
  // Renames the index file to the name NewName gives; 0, -3 when the file
  // could not be renamed, or the exclusive lock's refusal.
  int16_t RenameIndex(TTdbIndexNo IndexNo, std::u16string_view NewName);
  // "Markierung" -2, "Nummer" -1 (case ignored), else the index number of
  // that name.
  int16_t DecodeAccessName(std::u16string_view Access);
  // Closes (without update) and frees every index slot.
  void EntladeIndex();
  // Renames the table and all its files to the base name of NewName. The
  // caller holds the table exclusively. 0; when the flush or close before
  // fails, a file cannot be renamed, or the table will not open and set up
  // under the new name, the files renamed so far get their old names back,
  // the table opens under its old name again (where the disk lets it) and
  // the failure is returned (-3 for a file that would not move).
  int16_t Rename(std::u16string_view NewName);
  // A table renamed with others, and its new name.
  struct TRenaming {
    TTdbBaseTable* Table;
    std::u16string NewName;
  };
  // Renames Tables together, as Rename does one, under one list of moves
  // beside the last of them (whose data file moves last): a process killed
  // among the moves leaves every table under its old name or every one
  // under its new. Rows names the catalog rows listed with the moves;
  // Catalog, when given, renames them (Back false) once every table opened
  // under its new name, before the moves stand, and takes them back (Back
  // true) before the moves go back when anything failed after it was
  // called. ListedBeside: the table the list is named after, when not the
  // last of them (one that gives its name to another: its next open finds
  // the list). The callers hold every table exclusively.
  static int16_t RenameTogether(std::span<const TRenaming> Tables,
                                TTdbFileMoves::TCatalogRenames Rows,
                                const std::function<int16_t(bool Back)>& Catalog,
                                std::u16string_view ListedBeside = {});
  // (old, new) names of files, in the order they are renamed.
  using TFileRenames = std::vector<std::pair<std::u16string, std::u16string>>;
  // The first half of Rename: the table takes NewName's base name and
  // flushes and closes, and Renames are the moves that give its files their
  // new names; nothing is moved yet. IndexNames: the header's index names
  // before, which an undone rename puts back. 0, or the failure of the
  // header's write, the flush or the close (the table is closed all the
  // same): its files must then not move.
  int16_t CloseForRename(std::u16string_view NewName, TFileRenames& Renames,
                         TStringList& IndexNames);
  // Deletes every record, empties the memo and blob files, restarts the
  // record ids at 1 and rebuilds every index (whatever the rights: an
  // emptied table must not keep keys of records that are gone). The former
  // record count, or a negative result.
  int32_t ClearDat() override;
  // Makes a damaged table sound again without losing a record: the memo
  // and blob values whose chains are sound are written anew into emptied
  // block files (a value whose chain is broken is dropped and its column
  // emptied), then every index and full-text index is rebuilt from the
  // records, whatever the rights. Under the write lock; the number of
  // values dropped, or a negative result (160 a read-only table).
  int32_t Repair(const TTdbProgressFunc& ProgFun);

  // ---- Writing records. Every write runs under the upgrade lock and takes
  // the write lock only for the part that changes files. A failed append
  // leaves no key and no memo or blob chain behind; a replace whose keys
  // cannot all be moved is taken back and fails. Deleting a record of a heap
  // file moves the last record into its place: the indexes, the accessors
  // (RecordMoved) and the other sessions (the lock file's record moves)
  // follow. Inside a transaction every write is logged for roll-back.

  // Zeros; a date or date-time column that takes no null gets day 1 of
  // month 1 of year 1; with Preset a record id is drawn.
  int16_t InitRecord(std::span<uint8_t> RecBuffer, bool Preset) override;
  // The new record number (in a file that deletes in place the record's
  // id), or the negated error: 171 the file is full, 19 no record id there,
  // 30 unique key, 167 constraint, a foreign key's refusal, 4 index insert.
  // A record id at or above the counter moves the counter past it.
  int32_t AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) override;
  // The data file keeps a record's bytes as written, blob references
  // included.
  bool AppendStoresBuffer() const override { return true; }
  // 0, or the negated error: 160 no write right, 30, 167, a foreign key's
  // or an update rule's refusal, 4/5 a key that could not be moved. When
  // the rules after the write fail, the record is written back as it was.
  int16_t ReplaceRecord(std::span<uint8_t> RecBuffer, std::span<const uint8_t> OrigRecBuffer,
                        TTdbBlobDataList* Blobs, int32_t RecNo) override;
  // RecBuffer holds the record's current image. 0, or the negated error: 19
  // no such record, 105 edited elsewhere, a delete rule's refusal, 5 index
  // delete. The result of the rules after the delete is reported too: the
  // delete and what the rules changed are then not kept, unless a
  // transaction holds them.
  int16_t DeleteRecord(std::span<uint8_t> RecBuffer, int32_t RecNo) override;
  // The value is written into the column's chain (reused, extended or
  // freed) and the chain's first block stored into the record. No lock.
  int16_t WriteMemoString(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                          std::string_view MemoStr) override;
  int16_t WriteBlobData(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                        std::string_view BlobData) override;
  int16_t WriteBlobDataWide(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                            std::u16string_view BlobData) override;
  // Every entry with FieldNo > 0 into its memo, blob or wide-memo column;
  // the first negative result.
  int16_t WriteBlobs(std::span<uint8_t> RecBuffer, const TTdbBlobDataList* Blobs);
  // The record's key under RecNo into every index that opens. A refused
  // insert is error 4; the keys already inserted are taken out again.
  int16_t AddRecordToIndexes(std::span<const uint8_t> RecBuffer, int32_t RecNo);
  // Moves the keys of record RecordNo that changed. A move that fails is
  // taken back with those before it: -4 (insert) or -5 (delete) with the
  // error set, the indexes as they were.
  int16_t ReplaceRecordToIndexes(std::span<const uint8_t> RecBuffer,
                                 std::span<const uint8_t> OrigRecBuffer, int32_t RecordNo);

  // ---- Record ids, computed columns and checks.

  // The key text in the Id index of the record with RecordId; -98 without a
  // last error when there is none.
  int16_t DoGetLinkString(int32_t RecordId, std::u16string& Str) override;
  // A new record id into the record: 64 no record-id column, 160 no right.
  int16_t SetAutoNum(std::span<uint8_t> RecBuffer) override;
  // The counter passes the record's id. Caller holds the write lock.
  int16_t AdjustRecordId(std::span<uint8_t> RecBuffer) override;
  void CancelAutoNum(int32_t RecordId) override;
  int32_t ReadNextRecordId() override;
  int16_t SetNextRecordId(int32_t Value);
  // The largest id of the Inr index + 1 becomes the counter.
  void RecalcAutoInc();
  // Computes the computed columns of those purposes in passes until a pass
  // changes nothing (at most one pass per column), under read locks on
  // every table they read. 0, or the negated error (44, 47).
  int16_t BerechneFormeln(std::span<uint8_t> ARecordPtr, TTdbCalculationPurposes Purposes) override;
  // 0, -30 (another record has the key of a unique index) or -95. For a
  // replace, OrigRecBuffer is the record as it is stored: an index whose
  // key columns it shares with RecBuffer is not searched.
  int16_t CheckUniqueKeys(std::span<const uint8_t> RecBuffer, int32_t RecordNo,
                          std::span<const uint8_t> OrigRecBuffer = {});
  // 0 or -167 (the first check that fails), or an evaluation's error.
  int16_t CheckConstraints(std::span<const uint8_t> RecBuffer);
  // The first negative answer of the foreign-key hook, else 0.
  int16_t CheckForeignKeys(std::span<const uint8_t> RecBuffer);

  // ---- Transactions.

  // Makes the log of a transaction on the first write lock of it.
  int16_t StartRedoLog();
  void LogModification(TTdbTableActionKind Kind, int32_t RecordNo, const TTdbBlobDataList& BlobData,
                       std::span<const uint8_t> RecBuffer);
  // Flushes the table, then erases the log. 0, or the flush's result (the
  // log is erased all the same: the changes stand).
  int16_t CommitModifications();
  // The two halves of CommitModifications, for a transaction over several
  // tables that commits them all or none between the two: the flush
  // (0; or, having failed, the table rolled back and the failure), and the
  // log's erasure: true when the log is known to be gone or emptied (false
  // also when its erasure failed, though another may have taken it).
  int16_t PrepareCommit();
  bool FinishCommit();
  // The running transaction's log, empty without one.
  std::u16string RedoLogFileName() const;
  // Replays the log backwards through the writes. After each action the
  // table files are flushed and the action cut from the log, so a replay
  // that stops (an error, a crash) can be run again; the log is erased only
  // when every action was taken back. 0 or the first negative result.
  int16_t UndoModifications();
  // Writes OrigRecBuffer back over the record RecNo that was just replaced
  // by Written, without checks or rules; OldValues holds the chain values
  // the replace overwrote. The error that asked for it stays the last one.
  void TakeBackReplace(std::span<const uint8_t> Written, std::span<const uint8_t> OrigRecBuffer,
                       TTdbBlobDataList& OldValues, int32_t RecNo);
  // Rolls back a log that a dead session left: at Setup, once the indexes
  // are there, and at the next write after the lock file swept a dead
  // session.
  void RecoverTransaction();
  bool HasRedoLog() const { return FRedoLog != nullptr; }
  // The log's name before its extension: the physical directory and the
  // table name.
  std::u16string RedoLogBaseName() { return PhysicalDirectory() + Name(); }
  // Drops the page changes not yet written.
  void Undo() override;
  // Write-ahead around Flush: the log reaches its file before the pages its
  // unsealed actions changed, and the disk too where ForcesSideFiles (a
  // negative result: the pages must not be written), and those actions are
  // sealed once the pages are written.
  int16_t SyncRedoLog();
  int16_t SealRedoLog();
  // The pages a flush is about to overwrite go to the page journal first:
  // a flush cut short is then taken back whole. 0, or negative when the
  // journal cannot be written (no page is written then).
  int16_t JournalPages();
  // After a flush that failed part way: the files are written back from the
  // journal and the changes of the flush are dropped with their actions.
  // With LeftOnDisk, the journal's batch went with its stream when the
  // flush could not add to it, and is taken back from the disk.
  void TakeFlushBack(bool LeftOnDisk = false);
  // After a flush refused before it wrote a page (its log or its journal
  // could not be written): changes that no redo record acknowledged are
  // dropped with their actions, or a later flush would store what this one
  // reported as failed.
  void ForgetRefusedFlush();
  void DropPageJournal();
  // The journal kept between flushes, and the emptied log kept between
  // transactions, are given up with the write lock under which they were
  // written: another session's writer makes its own.
  void ReleasePageJournal();
  // Gives up the emptied log kept for the next transaction: deleted.
  void DropIdleRedoLog();

  // ---- Full-text indexes (TdbBaseTableFullText.cpp), numbered from 1, in
  // files of their own ("<table>!<name>.ift", ".tdbf" at level 6) over up
  // to 64 columns, each with a dictionary table of words that the catalog
  // opens. Tables of level 4 and up.

  int32_t FullTextIndexCount() const { return static_cast<int32_t>(FFullTextIndexes.size()); }
  // requires: 1 <= IndexNo <= FullTextIndexCount(); null for an empty entry.
  TTdbFulltextIndex* GetFullTextIndex(int16_t IndexNo) const {
    return FFullTextIndexes[static_cast<size_t>(IndexNo) - 1].get();
  }
  std::u16string CalcFullTextIndexFileName(std::u16string_view IndexName);
  // A new (not open) index object in the first empty entry or at the end;
  // its number.
  int16_t AddFullTextIndex(std::u16string_view Name);
  // Opens the index and its dictionary on demand; 0 or the negated error
  // (28 a column beyond the table's, the dictionary's refusal).
  int16_t OpenFullTextIndex(int16_t IndexNo);
  bool CheckFullTextIndexOpen(int16_t IndexNo);
  // Makes the file of a new index over Fields (names joined by ",") with
  // Dictionary's words (opened through the catalog) and builds it. The
  // index number, or the negated error: 22 the file exists, 23 the name is
  // taken, 88 no dictionary, 14 an unknown column, 117 the level.
  int16_t NewFullTextIndex(std::u16string_view Name, std::u16string_view Fields,
                           std::u16string_view Dictionary, std::u16string_view Separators,
                           const TTdbProgressFunc& ProgFun);
  // NewFullTextIndex: 0, -18 when it made no index, -32 when the new index
  // does not open (the last error says why).
  int16_t CreateFullTextIndex(std::u16string_view Name, std::u16string_view Fields,
                              std::u16string_view Dictionary, std::u16string_view Separators,
                              const TTdbProgressFunc& ProgFun);
  // Under an exclusive lock: closes the index, deletes its file and its
  // entry (later numbers move down by one) and rewrites the header list.
  int16_t DeleteFulltextIndex(int16_t IndexNo);
  // Rebuilds one index from every record, applying the words in batches of
  // more than 10000, and stores it in one flush of the table's files: a
  // failure or a kill leaves the index as it was. ProgFun(0, records)
  // first, then as the batches are applied. 0 or negative.
  int16_t RefreshFullTextIndex(int16_t IndexNo, const TTdbProgressFunc& ProgFun);
  // Every index, stored together in one flush; the first failure. The
  // caller holds the write lock.
  int16_t RefreshAllFulltextIndexes();
  // The first index with that name (case ignored), else 0.
  int16_t GetFullTextIndexNo(std::u16string_view IndexName) override;
  // The first index covering every listed column; -1 when none; -9999
  // when an index on the way does not open.
  int16_t FindFtIndexNo(const TTdbColumnNoList& ColumnNos) override;
  // Level 4 and up: SearchFullText4; below, SearchFullText3 over the first
  // relation column (-6 without one).
  int16_t SearchFullText(const TTdbColumnNoList& Columns, std::u16string_view SearchExpression,
                         TTdbFulltextResult& FulltextResult, int16_t Mode,
                         const TTdbProgressFunc& ProgressFun) override;
  // Gives the index of the first or the second link column (IndexNo) a
  // second key level: the record number of the other link's record (level
  // type 25), so that its items name the linked records directly; rebuilt
  // in place when it has that form already. -13 for another index, -117
  // for a MaskNr other than 0 (keys have no mask field), -9999 when it does
  // not open, else the rebuild's result.
  int16_t CreateFastRelIndex(TTdbIndexNo IndexNo, int16_t MaskNr);
  // Counts a relation-table build reports.
  struct TRelTableBuildSizes {
    int32_t RecordsRead = 0;       // records of this table
    int32_t SizeOfIndexTable = 0;  // words in the index table
    int32_t SizeOfRelTable = 0;    // the build's result
  };
  // Builds the relation-table scheme's words of the relation column
  // LinkColumn from the columns of FieldList (names separated by ","),
  // holding write locks on its index and relation tables and a read lock on
  // this table: the relation table is emptied and gets one record (this
  // table's record id, word id) per record and word, and the index table
  // is rewritten with every word kept. MaxReference: words in that many
  // records or more are left out (0 keeps all). Mode bits: kFtUseExisting-
  // IndexTable, kFtNoNewWords, kFtScanHtml, kFtScanRtf (nothing scanned,
  // only the index table rewritten); kFtMinimalMode builds as without it.
  // Progress(Position, Total), Total = records + 2 * max(1, records / 100).
  // The relation table's record count (0 with kFtScanRtf); -104 when a lock
  // is refused or nothing changed; -50 (last error) for an unknown column
  // of FieldList; -190 a relation table of other than two links; -201 an
  // index table without record ids; -14, -88 as SearchFullText3.
  int32_t GenerateRelTableFullTextIndex(std::u16string_view LinkColumn, TRelTableBuildSizes& Sizes,
                                        const TTdbProgressFunc& Progress, int32_t WorkStep,
                                        uint16_t Mode, int32_t MaxReference,
                                        const std::set<std::u16string>* StopWords,
                                        std::u16string_view ExtendedChars,
                                        std::u16string_view FieldList);
  // The relation-table scheme: the words of the relation column
  // RelationName (its relation table and word list) as bits of RecordCount
  // + 1 records; Mode 1 puts them into the result, 6 keeps only the
  // result's records among them, others leave it. The search's result
  // (bits set, or negative); -14 no such relation column, -88 its tables
  // are not open.
  int16_t SearchFullText3(std::u16string_view RelationName, std::u16string_view SearchExpression,
                          TTdbFulltextResult& FulltextResult, int16_t Mode);
  // Index 1 for no columns, else the first covering them: -6 none, -117 a
  // column list below level 6, -9999 the index does not open. The result
  // holds RecordCount records.
  int16_t SearchFullText4(const TTdbColumnNoList& Columns, std::u16string_view SearchExpression,
                          TTdbFulltextResult& FulltextResult);
  // The texts of the covered columns other than memo and blob columns:
  // wide-string columns as wide text, others as ANSI text.
  void CollectFullTextStrings(std::span<const uint8_t> RecBuffer, TTdbBlobDataList& List);

  std::u16string GetRealIndexName(std::u16string_view IndexName) override;

  // What the deletes of this table spent on moving the heap's last record
  // into the hole, as a share of what a delete costs: the tile groups the
  // page cache loaded and the index searches made while the moved record
  // was read and its keys renumbered. For measurements; nothing acts on it.
  struct TMoveCosts {
    uint64_t Loads = 0;
    uint64_t Descents = 0;
  };
  const TMoveCosts& MoveCosts() const { return FMoveCosts; }

 protected:
  int16_t DoOpen(bool Force) override;
  int16_t DoClose() override;

 private:
  // Visit(record number, column, column number, first block) for every
  // value of a column of DataType's file that a record holds. A record that
  // cannot be read ends the walk with its error when StopOnReadError, else
  // is passed over. 0 or negative.
  using TChainVisitor = std::function<void(int32_t, const TTdbColumnDef&, int16_t, int32_t)>;
  int16_t ForEachChain(int16_t DataType, bool StopOnReadError, const TChainVisitor& Visit);
  // Repair's work on the memo file (DataType 7) or the blob file (11);
  // Dropped counts the values that could not be kept. 0 or negative.
  int16_t RepairBlockedBinaryFile(int16_t DataType, int32_t& Dropped);
  // The locking mutex with its nesting count.
  void EnterLockingMutex();
  void LeaveLockingMutex();
  bool TryEnterLockingMutex();
  struct TMutexScope {
    explicit TMutexScope(TTdbBaseTable& T) : Table(T) { Table.EnterLockingMutex(); }
    ~TMutexScope() { Table.LeaveLockingMutex(); }
    TTdbBaseTable& Table;
  };

  // 0, or the negated code of a refused login (stored).
  int16_t LoginLockFile();
  void LogoutLockFile();
  // The lock the counters need.
  TTdbTableLockType NeededLock() const;
  // Gives up what the counters no longer need (flushing when it leaves a
  // write lock). Concurrent: called on the unlock thread, while the
  // session's thread may count a level without the mutex (CountQuickly).
  void AdjustTableLock(bool Concurrent = false);
  bool IsTableChanged();
  // Takes To in the lock file from the lock held there, first at once from
  // a deferred read lock when TryFromRead. 0 when granted, else the negated
  // error (104 when refused or when the lock file had to be given up);
  // Changed tells whether another session changed the table.
  int16_t RaiseLock(TTdbTableLockType To, bool TryFromRead, bool Wait, bool& Changed);
  // Before a Begin: a lock-file failure met where none could be reported is
  // reported now; a lock file given up because its header lock was not had
  // in time is logged into afresh once no level is counted any more (the
  // levels still counted rest on locks that went with it). 0 or the
  // negated error.
  int16_t CheckLockFile();
  // Writes the record moves the lock file gathered under the write lock: 0,
  // or the failure's engine code, which the next Begin reports unless a
  // later attempt succeeds or the write that made the moves reports it.
  int16_t PublishRecordMoves();
  // Counts a granted level and follows a change the lock revealed; a
  // failure to follow it undoes the count. 0 or the negated error.
  int16_t CountLock(std::atomic<int32_t>& Counter, bool Changed);
  // A Begin's count of Counter, a level of Level, without the mutex: when
  // the lock file holds Level or more already and nothing waits to be
  // reported or mended, the whole way would only count. The step of every
  // record a walk, a plan or a set write reads or writes. False (nothing
  // counted): the caller goes the whole way.
  bool CountQuickly(std::atomic<int32_t>& Counter, TTdbTableLockType Level);
  // The lock file's lock is what this session's counted levels need: the
  // unlock thread, which lowers it only to that, leaves it and the lock
  // file alone for as long as they stay counted. Session thread only.
  bool LockPinned() const { return NeededLock() >= FUnlockAction.load(); }
  // The locking mutex unless LockPinned, for the session's own work on the
  // lock file.
  class TLockFileScope;
  // EndWrite without the mutex when the End only counts down (or keeps the
  // level for the transaction) and at most leaves the flush to the record
  // write it is part of. False: nothing done.
  bool EndWriteQuickly();
  // BeginRead the whole way, under the mutex.
  int16_t TakeReadLock(bool Wait);
  // A Begin's refusal of a table without its files: 88 with its name.
  int16_t RefuseWithoutFiles();
  // EndRead's count: the last read lock stays at repeatable read (until
  // the transaction ends).
  void DropReadCount();
  // EndRead's work, for the record read to inline.
  void EndReadCount();
  // A record of the run the last counted read copied (FRun), read as that
  // read would read it now: true where it may be, false (nothing done)
  // where the read goes the counted way.
  bool ReadFromRun(int32_t RecNo, std::span<uint8_t> RecBuffer);
  // ReadRecord under a counted read level, out of line: the read from the
  // run saves no registers for it.
  [[gnu::noinline]] int16_t ReadRecordCounted(int32_t RecNo, std::span<uint8_t> RecBuffer);
  // After record RecNo was read under the counted read level: a walk that
  // reads record after record gets the next records of the page copied.
  void KeepRun(int32_t RecNo);
  // The run may no longer be what the table holds: the session itself
  // changed, reloaded or closed something, or took a lock the whole way.
  void DropRun() { FRun.Last = 0; }
  // Every End's last step: the idle time starts anew (see FLevelEnds).
  void CountLevelEnd() {
    FLevelEnds.store(FLevelEnds.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  // After a Begin granted a lock-file lock: follows another session's
  // change. 0, or the negated error of the read lock it is followed under;
  // an engine error of the update is raised.
  int16_t FollowChange();
  // UpdateTable's work, which a refused read lock leaves undone: 0 or the
  // lock's negated error.
  int16_t CatchUp(int64_t TableChangeCount, int16_t IndexCount);
  void StartUnlockTimer();
  void StopUnlockTimer() { FUnlockActive = false; }
  // Once in 3000 calls, at random, unless SetEarlyRelease chose.
  bool RandomRelease() {
    // The End of nearly every record of a walk only counts down.
    if (FEndsToRelease > 1 && !FEarlyRelease) {
      --FEndsToRelease;
      return false;
    }
    return DrawRelease();
  }
  bool DrawRelease();
  // Whether this End lets its lock go early: once in 3000 at random, not
  // inside a roll-back.
  bool ReleaseDue();
  // An early release: a flush when LevelsLeft, else the lock-file lock the
  // counters no longer need goes back.
  void ReleaseEarly(bool LevelsLeft);
  // Set while the cache's early release flushes under the caller's write
  // lock (MakeUpRelease).
  bool FEarlyFlush = false;
  // Set while a write scope's flush writes this table's change to the files
  // under a journal kept until the scope stands (StageByFlush); then set
  // until SettleWrites or WithdrawWrites ends it.
  bool FTiedFlush = false;
  bool FFlushedTied = false;
  // True when a flush now could keep its page journal for later: the
  // table's changes reach its files through flushes alone.
  bool FlushMayKeepJournal();
  // A transaction's first write lock on the table, before its log begins:
  // what this thread's write scope holds of the table is stored now, with
  // the scope's other tables, all or none; the transaction's commit would
  // otherwise take it to the files alone, before the scope stands. 0, or
  // the failure (the last error set, the scope failing at its end).
  int16_t StoreScopeBeforeLog();
  // StageWrites for a change that goes to the files before the scope's
  // marker stands (see there): 1 when it cannot.
  int16_t StageByFlush(TTdbPageRedo& Redo, bool& Staged);
  // The tail of every End: the early release when Due (drawn by
  // ReleaseDue before the count went down); then the idle time starts anew.
  void AfterEnd(bool Due, bool LevelsLeft);
  // True when a write that no lock level of a caller encloses must reach
  // the files before it is acknowledged: not in a transaction, a roll-back,
  // an exclusive lock or a temporary table.
  bool WritesThrough();
  // The outermost write level ended: the changes go to the files (or to the
  // end of the thread's write scope), or, inside a record write, wait for
  // it to end.
  void WriteLevelEnded();
  // Ends a record write (TThroughWrite): a write that succeeded goes to the
  // files when nothing encloses it; one that failed is dropped whole.
  // 0 or the flush's failure.
  int16_t EndRecordWrite(bool Succeeded);
  // The early release that an End inside the record write just ended owed,
  // or the one the cache needs: the flush a level left to the caller makes,
  // for a release the session chose, or once the cache is over its limit
  // with this table's changes. 0, or the flush's failure, which fails the
  // write.
  int16_t MakeUpRelease(bool Succeeded);
  // The cache found itself over its limit since this table last asked.
  bool CacheFoundOverLimit() const;
  // True when the cache, over its limit, needs this table's changes
  // flushed: they fill a good part of it.
  bool CacheNeedsFlush();
  // The body of Flush: 0, or -3 (the last error set).
  int16_t WriteFiles();
  // True when pages changed since the last redo record (or flush).
  bool HasUnloggedChanges() const;
  // True when a flush has nothing to write, seal, empty or take back: it
  // then touches no file, not even to look for a journal.
  bool NothingToWrite() const;
  // Flush for FlushWrites: 0, or the failure (the changes dropped).
  int16_t FlushOrDrop();
  // Drops every change not yet written, reads the files again and gives
  // them what the redo file holds.
  void DropWrites();
  // A redo file left over (by a dead writer, or by a flush that failed)
  // goes to the files. False (the last error set) while it cannot.
  bool ReplayPageRedo();
  // Where the files refused the replay of the redo file, its records are
  // held over them in the cache (TTdbPageRedo::Hold), and the files read
  // again through them: reads show every acknowledged write meanwhile.
  void HoldPageRedo(TTdbPageRedo& Redo);
  // Drops the records held over the table's files; true when any were.
  bool DropHeldRedo();
  // Records held over the files that another process has replayed or
  // emptied since are dropped: the files hold them, or what came after.
  void CheckHeldRedo();
  // True while the page journal keeps the early flushes of the caller's
  // write lock (see WriteFiles).
  bool KeepsFlushedPages() const;
  // Puts the files back as at the start of the lock period whose early
  // flushes the journal keeps, and reloads them; false when they could not
  // be written back (the journal stays on the disk, FJournalLeft).
  bool TakeKeptPagesBack();
  // The redo file is emptied (by a flush) before changes that no redo
  // record carries are made. 0, or the flush's failure.
  int16_t SettleRedo();
  // A flush that failed left files that its journal could not take back,
  // or a redo file not yet replayed: they are mended now. False (last error
  // set) while they cannot be.
  bool MendFailedFlush();
  bool MendFailedFlushNow();
  // A failed flush of this session waits to be mended, and a lock that
  // finds no change may try it: once until a write mends it, or a full disk
  // would make every read replay the whole redo file; not while its error
  // waits for the next write lock, which must report it.
  bool OwnFlushLeft() const {
    return (FRedoLeft || FJournalLeft) && (!FMendFailed || FFailedPagesLeft) && FWriteError == 0;
  }
  // A network file system may report a full disk only when a file is
  // synchronised: the release of a write lock synchronises the files there,
  // and a failure is reported by the next BeginWrite.
  void SyncNetworkFiles();
  class TThroughWrite;
  class TMoveCostScope;
  // With rules, a replace or a delete and the rows its rules change reach
  // the files together (a write scope of their own) or not at all.
  int16_t ReplaceOwnRecord(std::span<uint8_t> RecBuffer, std::span<const uint8_t> OrigRecBuffer,
                           TTdbBlobDataList* Blobs, int32_t RecNo);
  int16_t DeleteOwnRecord(std::span<uint8_t> RecBuffer, int32_t RecNo);
  // The keys of the record RecNo leave every index; when the heap moves its
  // last record Last into the hole, that record's keys move too. On a
  // failure the indexes are put back as they were: 0 or the negated error
  // (4, 5).
  int16_t RemoveKeysForDelete(std::span<const uint8_t> RecBuffer, int32_t RecNo, bool Moves,
                              int32_t Last);
  // Puts back what RemoveKeysForDelete did in the indexes below Below.
  void RestoreKeysAfterDelete(std::span<const uint8_t> RecBuffer, int32_t RecNo, bool Moves,
                              int32_t Last, int16_t Below = kMaxIndexSlots);
  // The number a record appended from RecBuffer gets: the next place of a
  // heap file, the record id in a file that deletes in place.
  int32_t NewRecordNo(std::span<const uint8_t> RecBuffer);
  bool RecordExists(int32_t RecNo);
  // Error 38 when record 1 holds values that a wrong key deciphers into.
  void CheckFirstRecord();
  void CloseFiles();
  // Closes (with update) and frees every index slot.
  void CloseIndexes();
  // Read (a value of File) under a waiting read lock; 0 without File.
  int32_t BlockValue(TTdbBlockedBinaryFile* File, const std::function<int32_t(void)>& Read);
  // Slots for the user and temporary index names of the header.
  void InitIndexesFromHeader();
  // Under the write lock, for the file of a new user or full-text index
  // found at its name: removes it when the header names no index of that
  // name (a maker or a deleter died before it was done with it). 0, else 22
  // (the file is an index's or stays) or the failure to read the header's
  // names.
  int16_t TakeLeftIndexFile(std::u16string_view IndexName, TdwFileSystem& Fs,
                            const std::u16string& FileName);
  // Every index slot made afresh from the header and the key definitions,
  // each index open; raises the pending error when one cannot be had.
  void SetUpIndexes(bool Force);
  static bool SameNames(const TStringList& A, const TStringList& B);
  // The slot of IndexName, else of an index whose definition equals Def,
  // else a new slot InitIndex(IndexName, Def). The slot or a negative
  // result.
  int16_t FindOrInitIndex(const std::u16string& IndexName, const TTdbSortDef& Def);
  // Child index, parent table and parent index of every foreign key.
  void ResolveForeignKeys(bool Force);
  // Drops unused indexes and truncates the data file when it can have the
  // table to itself.
  void ReleaseUnused();
  // BeginExclusive that answers 1 for a table other sessions hold, without
  // recording that as the last error; below zero for a recorded failure.
  int16_t TryBeginExclusive();
  // Write path helpers (TdbBaseTableWrite.cpp).
  int16_t WriteChain(std::span<uint8_t> Rec, int32_t FieldNo, TTdbBlockedBinaryFile* File,
                     std::string_view Bytes);
  // The memo file for memo columns, else the blob file; none when left out.
  TTdbBlockedBinaryFile* ChainFile(int16_t ColumnType);
  // Frees the chains the entries of Blobs wrote into Rec.
  void FreeChains(std::span<uint8_t> Rec, const TTdbBlobDataList* Blobs);
  // Deletes the key of every index below Below (all: LastIndexNo + 1) that
  // opens; the first failing result (not stopping).
  int16_t RemoveRecordFromIndexes(std::span<const uint8_t> RecBuffer, int32_t RecNo, int16_t Below);
  // The index file of Slot when the slot is there and its file opens.
  TTdbIndexFile* OpenIndexSlot(int16_t Slot);
  // The key of Rec under RecNo, made in the work buffer Work of File.
  uint8_t* KeyOf(TTdbIndexFile& File, std::span<const uint8_t> Rec, int32_t RecNo, int32_t Work);
  // Moves one index's key; 0, -4 or -5.
  int16_t MoveKey(TTdbIndexNo IndexNo, std::span<const uint8_t> From, std::span<const uint8_t> To,
                  int32_t RecNo);
  // The current values of the memo and blob columns that are changed
  // (Written, or all) and needed (full text, or all), at the column's
  // place; empty for a table without such columns.
  void CollectBlobData(std::span<const uint8_t> RecBuffer, bool ForFullTextOnly,
                       TTdbBlobDataList& List, const TTdbBlobDataList* Written, bool OnlyWritten);
  // Full-text steps of the writes (TdbBaseTableFullText.cpp): each touches
  // the full-text indexes that are there and open (opening them on demand).
  bool HasFullTextIndexes() const { return !FFullTextIndexes.empty(); }
  // A full-text index that opens covers Column.
  bool FullTextCovers(int16_t Column);
  void InsertFullTextEntries(std::span<const uint8_t> RecBuffer, const TTdbBlobDataList* Blobs,
                             int32_t RecNo);
  void RemoveFullTextEntries(std::span<const uint8_t> RecBuffer, const TTdbBlobDataList& BlobData,
                             int32_t RecNo);
  void UpdateFullTextEntries(std::span<const uint8_t> OldRecBuffer,
                             std::span<const uint8_t> NewRecBuffer, int32_t RecNo,
                             const TTdbBlobDataList* NewBlobs, const TTdbBlobDataList& OldBlobs);
  // Writes what the indexes buffered, all or nothing: the first failure
  // takes back what every index wrote and gives its negated code (last
  // error set), else 0. A record write applies its words before it changes
  // anything else, and then ends with RestartFullTextScans when it stands or
  // TakeBackFullTextScans when it fails.
  int16_t ApplyFullTextScans();
  void RestartFullTextScans();
  void TakeBackFullTextScans();
  // The numbers of the columns named in Names (separated by ",", blanks
  // around a name ignored); an unknown name is error UnknownCode.
  int16_t ColumnNumbers(std::u16string_view Names, int16_t UnknownCode, TTdbColumnNoList& Columns);
  // The relation table and the index table of the relation column Name:
  // 0, -14 no such relation column, -88 its tables are not open.
  int16_t RelationColumnTables(std::u16string_view Name, TTdbRelation*& Pairs,
                               TTdbRelation*& Words);
  // The words of a record being appended, buffered and written.
  int16_t AppendFullTextEntries(std::span<const uint8_t> RecBuffer, const TTdbBlobDataList* Blobs,
                                int32_t RecNo);
  // A record write's words, once written: they stay when the write calls
  // Keep and are taken back when it leaves otherwise (a failure, a raise).
  class TWrittenWords {
   public:
    explicit TWrittenWords(TTdbBaseTable& ATable) : FTable(ATable) {}
    ~TWrittenWords() {
      if (FKeep)
        FTable.RestartFullTextScans();
      else
        FTable.TakeBackFullTextScans();
    }
    TWrittenWords(const TWrittenWords&) = delete;
    TWrittenWords& operator=(const TWrittenWords&) = delete;
    void Keep() { FKeep = true; }

   private:
    TTdbBaseTable& FTable;
    bool FKeep = false;
  };
  // The full-text indexes' part of closing, flushing, following another
  // session's change, dropping page changes, the header's name list, the
  // file list and the check.
  void CloseFullTextIndexes();
  // Builds index IndexNo anew from every record in the cache, under the
  // caller's write lock; raises on failure. The table's flush stores it.
  void BuildFullTextIndex(int16_t IndexNo, const TTdbProgressFunc& ProgFun);
  // Every index built so, in number order; 0 or the first failure (the
  // last error set), the indexes after it not built.
  int16_t BuildAllFullTextIndexes();
  // Failure 0: the write lock's period, the indexes built in the cache with
  // it, goes to the files in one flush; 0 or the flush's failure. Else
  // every change of the period is dropped and the result is Failure.
  int16_t StoreBuiltFullTextIndexes(int16_t Failure);
  void FlushFullTextIndexes(bool UpdateDir);
  void UpdateFullTextIndexes();
  void UndoFullTextIndexes();
  void AddFullTextIndexNames(TStringList& Names);
  void AddFullTextFileNames(TStringList& FileList);
  // Slot for a full-text name of the header list (with its extension);
  // false for a name of another kind.
  bool InitFullTextIndexFromHeader(const std::u16string& StoredName);
  // Row(object, severity, text) for each finding of the full-text indexes'
  // tree checks.
  void CheckFullTextIndexes(
      const std::function<void(std::u16string_view, int16_t, std::u16string_view)>& Row);
  // Gives every full-text index its file name under the table's current
  // name, adding (old, new) to Renames where it changes.
  void RenameFullTextIndexes(std::vector<std::pair<std::u16string, std::u16string>>& Renames);
  int16_t OpenDictionary(int16_t IndexNo);
  int16_t ResolveFullTextColumns(int16_t IndexNo);
  // The column names of Columns joined by ",".
  std::u16string ColumnListText(const TTdbColumnNoList& Columns);
  bool InTransaction() const;
  // RecoverTransaction when the lock file's sweep asked for it; its failure
  // as a status (the error set).
  int16_t RecoverPending();
  // True when a page journal or a transaction log that nobody holds, or a
  // redo file with records, lies beside the table.
  bool LeftoversOnDisk();
  // True when a page journal that nobody holds, or a redo file with
  // records, lies beside the table: pages a dead writer left to put in.
  bool PagesLeftOnDisk();
  // The first of those files, and WithLog of a transaction log that nobody
  // holds; empty when none lies there.
  std::u16string LeftoverFile(bool WithLog);
  // For a table that may not write, under a read lock of the lock file just
  // granted: 0 when nothing of a dead writer lies beside the table, else
  // error 115 naming what does (a writer puts it into the files).
  int16_t RefuseLeftovers();
  // Puts them into the files under the write lock, leaving a dead
  // transaction's log for later: before Setup opens the indexes, which its
  // roll-back needs.
  void MakeFilesWhole();
  // Takes the write lock (Wait as for BeginWrite) and gives it up again
  // outside any transaction, so that its first level puts what a dead
  // writer left into the files. 0 or the lock's failure.
  int16_t TakeUpLeftovers(bool Wait);
  // The same for a first read or upgrade Lock just granted, when there is
  // anything to take up. 0 or the failure (a read lock may be given up);
  // files that refuse the writes fail an upgrade lock, not a read lock.
  int16_t TakeUpLeftoversUnder(TTdbTableLockType Lock, bool Wait);
  // What a dead writer left, under this session's write lock: its page
  // journal first (the files whole again), then its log.
  void RecoverLeftovers();
  // True when a page journal was written back.
  bool RecoverPageJournal();
  // What lies at a side file's name: nothing, a file a live session holds,
  // or one nobody holds (a dead writer's), empty or not.
  enum class TSideFile : uint8_t { None, Held, Empty, Left };
  static TSideFile SideFileAt(TdwFileSystem& Fs, const std::u16string& Name);
  // The record count's check against the data file's end, put off at open
  // because a page journal lay beside the table. It runs once no live
  // writer holds that journal: after Setup's recovery (AfterRecovery), when
  // the journal was written back or could not be, and at a later lock once
  // the journal is gone or empty. 0, or -134 (stored) while the count runs
  // past the end.
  int16_t CheckPutOffCount(bool AfterRecovery);
  void ReplayLeftLog();
  // Every open file of the table, for the page journal.
  std::vector<TTdbClientStorage*> Storages() const;
  // The files of the page journal and of the redo file (null without a file
  // system); a file not open is opened into Opened.
  TTdbPageJournal::TTarget JournalTarget(
      std::vector<std::unique_ptr<TTdbClientStorage>>& Opened) const;
  TTdbPageRedo* PageRedo();
  TTdbPageRedo::TTarget RedoTarget(std::vector<std::unique_ptr<TTdbClientStorage>>& Opened) const;
  // The storage of the table's file that Side (the page journal or the redo
  // file) keeps under Name; null when the table has no such file.
  template <typename TSide>
  TTdbClientStorage* SideFileTarget(const TSide& Side, std::u16string_view Name,
                                    std::vector<std::unique_ptr<TTdbClientStorage>>& Opened) const;
  TTdbPageJournal* PageJournal();
  // The files changed under the cache: every cached page is read again.
  void ReloadFiles();

  std::u16string FFileName;
  int16_t FLevel = 6;
  int32_t FCapacity = 0;
  std::u16string FCollationName;
  TdwCryptor FCryptor;
  TTdbNamedDefs FTypes;
  TTdbNamedDefs FKeyDefs;
  TTdbNamedDefs FChecks;
  TTdbNamedDefs FForeignKeyDefs;
  std::unique_ptr<TTdbSortDef> FNativeSortDef;
  std::unique_ptr<TTdbDataFile> FDataFile;
  std::array<std::unique_ptr<TTdbIndexFile>, kMaxIndexSlots> FIndexFiles;
  std::unique_ptr<TTdbMemoFile> FMemo;
  std::unique_ptr<TTdbBlobFile> FBlob;
  int32_t FFlushCounter = 0;
  // ForcesSideFiles' answer for the data file's storage it was asked of.
  mutable const TTdbClientStorage* FNetworkAsked = nullptr;
  mutable bool FOnNetwork = false;
  int32_t FEditLocks = 0;
  TdwCriticalSection FLockingMutex;
  int32_t FLockingMutexCounter = 0;
  std::unique_ptr<TTdbLockFile> FLockFile;
  // Atomic: the unlock thread reads them under the mutex while a level is
  // counted without it (CountQuickly, the Ends).
  std::atomic<int32_t> FReadLocks{0};
  std::atomic<int32_t> FUpgradeLocks{0};
  std::atomic<int32_t> FWriteLocks{0};
  std::atomic<int32_t> FExclusiveLocks{0};
  // Set while AdjustTableLock runs: the lock-file lock may go under a level
  // counted without the mutex.
  std::atomic<bool> FAdjusting{false};
  // Read by the unlock thread before it takes the mutex.
  std::atomic<TTdbTableLockType> FUnlockAction{tltNone};
  std::atomic<bool> FUnlockActive{false};
  std::atomic<uint32_t> FUnlockTime{0};
  // Raised by every End of a level instead of a clock read at each: the
  // unlock thread dates the End when it first sees the count move. It looks
  // every few milliseconds, so the lock goes in the same round as by the
  // End's own time, and a walk or a run of appends reads no clock per record.
  std::atomic<uint32_t> FLevelEnds{0};
  std::atomic<uint32_t> FLevelEndsSeen{0};
  // Raised whenever the lock-file lock may go down (AdjustTableLock, on
  // either thread): a run copied under another count is no longer sure to
  // be what the table holds.
  std::atomic<uint64_t> FLockLowerings{0};
  // Records First..Last, RecordSize bytes each, copied from the cached page
  // under a counted read level while FLockLowerings was Lowerings (see
  // ReadFromRun); the last record read, and how many reads before it were
  // each of the record after the one before (a walk). Session thread only.
  struct TReadRun {
    std::vector<uint8_t> Bytes;
    int32_t First = 1;
    int32_t Last = 0;
    int32_t RecordSize = 0;
    uint64_t Lowerings = 0;
    int32_t LastReadNo = 0;
    int32_t Sequential = 0;
  } FRun;
  // Atomic, as FLockError, FJournalLeft and FRedoLeft: a Begin without the
  // mutex reads them while the unlock thread may set them in a release.
  std::atomic<int16_t> FWriteError{0};
  // See SetScopeHolds. Set before the End that hands the writes to the
  // scope lets the unlock thread see the table idle.
  std::atomic<bool> FScopeHolds{false};
  std::atomic<bool> FScopeStoreFailed{false};
  // A lock-file failure in an End, the unlock thread or a close, which may
  // not raise: the next Begin reports it.
  std::atomic<int16_t> FLockError{0};
  // FLockError is a failure to publish record moves.
  bool FMovesFailed = false;
  // Logged into the lock file afresh: a change until UpdateTable has
  // followed it, and everything is read again then.
  bool FRejoined = false;
  // The lock-file lock has been held without a break since this session
  // last caught up with the table: another session writes only under a
  // write lock, granted only while no other session holds any, so nothing
  // can have changed and a change test need not ask the file.
  bool FCurrentUnderLock = false;
  TTdbTickSource FTicks;
  ITdbCatalog* FCatalog = nullptr;  // not owned
  std::minstd_rand FRandom;
  std::function<bool()> FEarlyRelease;
  // Ends left up to the next random early release; 0: not yet drawn.
  int32_t FEndsToRelease = 0;
  std::unique_ptr<TTdbRedoLog> FRedoLog;
  // The log of the last transaction committed, emptied and still held, for
  // the next one under the same write lock: a commit then cuts its log
  // instead of deleting it, and the next transaction makes none.
  std::unique_ptr<TTdbRedoLog> FIdleRedoLog;
  bool FRollingBack = false;
  // While MakeFilesWhole takes up a dead writer's pages: its log waits.
  bool FLogWaits = false;
  // A dead session was swept from the lock file: its log may be left.
  std::atomic<bool> FRecoverPending{false};
  // The next first write lock looks for what a dead writer left.
  std::atomic<bool> FLeftoverCheck{true};
  // A commit link may lie beside the transaction log's name: one left by a
  // writer that died (seen at a write lock that looked for leftovers) or
  // by this program's commit that could not remove it; and a dead writer's
  // log that its roll-back left, perhaps under another spelling. The next
  // log looks for them once; otherwise none can be there, and a look that
  // misses costs a listing of the directory.
  bool FLinkCheck = true;
  // Setup has made the indexes: a reader may take up what a dead writer
  // left (before, Setup's own recovery does).
  bool FSetUp = false;
  // The record count is not yet checked against the data file's end.
  std::atomic<bool> FCountUnchecked{false};
  std::unique_ptr<TTdbPageJournal> FPageJournal;  // made at the first flush
  std::atomic<int32_t> FRecordWrites{0};          // record writes running (nested)
  bool FThroughPending = false;                   // their write level ended unflushed
  bool FReleaseOwed = false;                      // an early release skipped inside one
  uint64_t FOverLimitSeen = 0;                    // the cache's OverLimitCount last asked
  bool FRollBackLeft = false;                     // a roll-back stopped for a failed write
  std::atomic<bool> FJournalLeft{false};          // a failed flush's journal not yet written back
  std::atomic<bool> FRedoLeft{false};             // a redo file not yet replayed
  bool FMendFailed = false;                       // the last mend failed
  // The files still hold pages of a write that failed and was reported so,
  // their journal not yet written back: read as they are, they show rows
  // never stored. Every lock tries the journal again, a failed mend or not.
  std::atomic<bool> FFailedPagesLeft{false};
  // The end of an exclusive use left acknowledged writes in the redo file
  // that its mends could not put into the files: the next read or count
  // tries once more. Atomic: read by every count.
  std::atomic<bool> FMendDue{false};
  bool FClosing = false;                    // DoClose runs
  std::unique_ptr<TTdbPageRedo> FPageRedo;  // made at the first record
  std::vector<uint8_t> FMoveBuffer;         // the record a delete moves
  TMoveCosts FMoveCosts;
  std::vector<std::unique_ptr<TTdbFulltextIndex>> FFullTextIndexes;
};

}  // namespace tdb
