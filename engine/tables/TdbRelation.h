// The relation: the abstract table through which every upper layer reads
// and writes records, indexes, memo and blob values and table locks. Its
// implementations are the base table over its files, the alias relation and
// the query engine's result sets.
//
// A relation belongs to one session: it keeps that session's services (last
// error, file systems, session handle) and a relation index (1..254) in the
// session's catalog, from which its relation handle is formed.
//
// Results. Operations answering int16 follow the engine convention: 0 or
// positive on success, the negated engine error code on failure with code
// and message stored as the last error of the services, unless a contract
// below says that nothing is stored. -9999 means that the last error already
// says what failed.
//
// Numbering. Column numbers count from 1, index numbers are slots from 0,
// record numbers count from 1 (0 = none), sort numbers of 100 and above name
// the relation's native order.
//
// Abstract operations. The operations declared "= 0" have no version of the
// relation's own: every implementation gives one.
//
// Listeners. Client accessors register as IRelationListener. Notifications
// (record moved, record changed, table changed, table cleared) reach every
// listener in registration order while notifications are enabled; disabling
// nests, and the last enabling sends one TableChanged. The asking
// operations (IsIndexUsed, IndexRemoved, IsRecordEdited) are called directly
// by the operations that need them and are never suppressed.
//
// Threads. A relation is used by one thread at a time and holds no lock of
// its own; listeners are added and removed by that thread only. The global
// relation handle table (TRelationList) may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbBitArray.h"
#include "engine/core/TdbCommon.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"

namespace tdb {

class TTdbRelation;
class TTdbServices;
class TTdbEncryption;
class TdwFileSystem;
class TTdbIndexFile;
struct TTdbLongIndexInfo;

// Kinds of index by their names.
enum TTdbIndexKind : uint8_t { tikUnknown, tikUser, tikTemporary, tikAdl, tikConstraint };

// An index slot, or from kTdbNativeSortNo on the relation's native order;
// negative: none.
using TTdbSortNo = int16_t;
inline constexpr TTdbSortNo kTdbNativeSortNo = 100;

// Column numbers (from 1) of a full-text index or search.
using TTdbColumnNoList = std::vector<int16_t>;
using TTdbColumnArray = std::vector<int16_t>;

// Progress of a long operation: Achieved of Total; a result of 1 asks to
// stop where the operation can stop. Empty: no progress is told.
using TTdbProgressFunc = std::function<int16_t(int32_t Achieved, int32_t Total)>;

// Referential-integrity hooks that the catalog installs; 0 or a negative
// result with the last error set.
using TCheckReferentialIntegrityEvent = std::function<int16_t(
    TTdbRelation& Relation, const TTdbForeignKeyDef& Rule, std::span<const uint8_t> NewRecBuffer)>;
using TExecuteReferentialIntegrityRulesEvent =
    std::function<int16_t(TTdbRelation& Relation, std::span<const uint8_t> NewRecBuffer,
                          std::span<const uint8_t> OrigRecBuffer, bool Before)>;

// ---------------------------------------------------------------------------
// What a relation tells its client accessors. Implementers are not owned by
// the relation and must unregister before they are destroyed.

class IRelationListener {
 public:
  // A name of the listener for diagnostics.
  virtual std::u16string GetTag() = 0;
  // Record RecNo was deleted; when FromRecNo > 0 the record that was at
  // FromRecNo now lives at RecNo.
  virtual void RecordMoved(int32_t RecNo, int32_t FromRecNo) = 0;
  // Record RecNo was replaced.
  virtual void RecordChanged(int32_t RecNo) = 0;
  // Records were added or another session changed the table: cached records
  // are stale.
  virtual void TableChanged() = 0;
  // All records were deleted.
  virtual void TableCleared() = 0;
  // A listener that reads through index IndexNo sets CanDelete to false; the
  // others leave it.
  virtual void IsIndexUsed(TTdbIndexNo IndexNo, bool& CanDelete) = 0;
  // Slot IndexNo was removed; the slots above it moved down by one.
  virtual void IndexRemoved(TTdbIndexNo IndexNo) = 0;
  // The listener holds record RecNo in edit.
  virtual bool IsRecordEdited(int32_t RecNo) = 0;

 protected:
  ~IRelationListener() = default;
};

// ---------------------------------------------------------------------------
// The hit set of a full-text search: bit i of the hit list set = record
// number i + 1 is a hit. Relevance is not kept: every hit has relevance 0.
// Record numbers outside 1..MaxRecordCount are never hits and writes to them
// are ignored.

class TTdbFulltextResult {
 public:
  // No columns, empty search text, MaxRecordCount clear bits.
  explicit TTdbFulltextResult(int32_t MaxRecordCount);
  TTdbFulltextResult(TTdbColumnArray Columns, std::u16string SearchExpression,
                     int32_t MaxRecordCount);
  TTdbFulltextResult(const TTdbFulltextResult&) = delete;
  TTdbFulltextResult& operator=(const TTdbFulltextResult&) = delete;

  // Columns, search text and hit list copied.
  static std::unique_ptr<TTdbFulltextResult> CreateCopy(const TTdbFulltextResult& Source);
  std::unique_ptr<TTdbFulltextResult> Clone() const { return CreateCopy(*this); }

  const TTdbColumnArray& Columns() const { return FColumns; }
  const std::u16string& SearchExpression() const { return FSearchText; }
  const TTdbBitArray& HitList() const { return *FHitList; }
  int32_t MaxRecordCount() const { return FHitList->Length(); }
  // New bits are clear; a shorter length drops the hits beyond it.
  void SetMaxRecordCount(int32_t Value) { FHitList->SetLength(Value); }

  void Clear() { FHitList->Clear(); }
  void Fill() { FHitList->Fill(); }
  // Marks RecordNo as a hit; Relevance is ignored. Always 0.
  int32_t AppendReference(int32_t RecordNo, int32_t Relevance);
  void RemoveReference(int32_t RecordNo);
  bool IsIncluded(int32_t RecordNo) const {
    return RecordNo >= 1 && FHitList->TestBit(RecordNo - 1);
  }
  int8_t GetRelevance(int32_t) const { return 0; }

  // Hits := hits and R's, hits or R's, hits or not R's, over the common
  // length (TTdbBitArray's byte-wise operations).
  void AndFTResult(const TTdbFulltextResult& R) {
    TTdbBitArray::AndBitArray(*FHitList, *R.FHitList);
  }
  void OrFTResult(const TTdbFulltextResult& R) { TTdbBitArray::OrBitArray(*FHitList, *R.FHitList); }
  void OrNotFTResult(const TTdbFulltextResult& R) {
    TTdbBitArray::OrNotBitArray(*FHitList, *R.FHitList);
  }
  // Hits := hits and B; hits := B (over the common length).
  void IntersectWithBitArray(const TTdbBitArray& B) { TTdbBitArray::AndBitArray(*FHitList, B); }
  void CopyFromBitArray(const TTdbBitArray& B) { TTdbBitArray::AssignBitArray(*FHitList, B); }

  // Applies the hits to a bookmark list (an ordered list of record numbers
  // with holes: Clear, Append, Flip, Delete, Size, GetItem, DeleteAt):
  //   1 replace: the list becomes the hits in ascending order;
  //   2 toggle:  each hit is removed when listed, appended otherwise;
  //   3 remove:  each hit loses its first entry;
  //   6 keep:    each record number 1..MaxRecordCount that is no hit loses
  //              its first entry (numbers beyond MaxRecordCount stay).
  // Any other mode changes nothing.
  template <typename TBookmarks>
  void ApplyToBookmarks(TBookmarks& Bookmarks, int16_t Mode) const;

 private:
  TTdbColumnArray FColumns;
  std::u16string FSearchText;
  std::unique_ptr<TTdbBitArray> FHitList;
};

// ---------------------------------------------------------------------------
// The relation.

class TTdbRelation {
 public:
  // Services belong to the session and must outlive the relation. No
  // columns, no listeners, no index (LastIndexNo -1), notifications on,
  // edit locks on.
  explicit TTdbRelation(TTdbServices& Services);
  TTdbRelation(const TTdbRelation&) = delete;
  TTdbRelation& operator=(const TTdbRelation&) = delete;
  // The listeners stay alive; they are only forgotten.
  virtual ~TTdbRelation();

  // ---- Identity and registration.

  TTdbServices& Services() const { return *FServices; }
  // Given by the catalog when it registers the relation.
  void SetRights(uint16_t Rights) { FRights = Rights; }
  void SetRltnIdx(TTdbRltnIdx RltnIdx) { FRltnIdx = RltnIdx; }
  uint16_t Rights() const { return FRights; }
  TTdbRltnIdx RltnIdx() const { return FRltnIdx; }
  // The handle of (the services' session, RltnIdx); 0 while RltnIdx is 0.
  int16_t GetRltnHdl() const;
  // Standard table name; set by Open and OpenForTranslate.
  const std::u16string& StdName() const { return FStdName; }

  // ---- Schema facts (valid between Open and Close).

  const TTdbColumnDefs& ColumnDefs() const { return FColumnDefs; }
  int32_t ColumnCount() const { return FColumnDefs.Count(); }
  // Positions and the record size recomputed after a definition changed.
  void ColumnDefChanged() { FColumnDefs.ColumnDefChanged(); }
  int16_t RecordIdFieldNo() const { return FRecordIdFieldNo; }  // 0: none
  bool HasRecordId() const { return FRecordIdFieldNo > 0; }
  bool HasAuto() const { return HasRecordId(); }
  bool HasMemo() const { return FHasMemo; }
  bool HasBlob() const { return FHasBlob; }  // blob or wide memo
  TTdbCalculationPurposes CalculationPurposes() const { return FCalculationPurposes; }
  // Purposes and the computed columns' purposes share a member.
  bool NeedsCalculation(TTdbCalculationPurposes Purposes) const {
    return (Purposes & FCalculationPurposes) != 0;
  }
  // The index text of the record-id column; empty without one.
  std::u16string IdIndexExpression() const;
  // A record-id column with unique ids (option 0x40) exists.
  bool IdUnique() const;
  // System index slots; -1: none.
  TTdbIndexNo InrIndexNo() const { return FInrIndexNo; }
  TTdbIndexNo IdIndexNo() const { return FIdIndexNo; }
  TTdbIndexNo PrimIndexNo() const { return FPrimIndexNo; }
  const TTdbRltnIdxSet& BaseRelations() const { return FBaseRelations; }
  const TTdbSortDef* NativeSortDef() { return GetNativeSortDef(); }
  // The work record buffer: RecordSize bytes while open, empty otherwise.
  std::span<uint8_t> RecBuffer() { return FRecBuffer; }
  bool UseEditLocks() const { return FUseEditLocks; }
  // Edit locks on or off; 0.
  int16_t ActivateEditLocks(bool Value);

  // ---- Integrity hooks.

  const TCheckReferentialIntegrityEvent& OnCheckReferentialIntegrity() const {
    return FOnCheckReferentialIntegrity;
  }
  void SetOnCheckReferentialIntegrity(TCheckReferentialIntegrityEvent Value) {
    FOnCheckReferentialIntegrity = std::move(Value);
  }
  const TExecuteReferentialIntegrityRulesEvent& OnExecuteInsertIntegrityRules() const {
    return FOnExecuteInsertIntegrityRules;
  }
  void SetOnExecuteInsertIntegrityRules(TExecuteReferentialIntegrityRulesEvent Value) {
    FOnExecuteInsertIntegrityRules = std::move(Value);
  }
  const TExecuteReferentialIntegrityRulesEvent& OnExecuteUpdateIntegrityRules() const {
    return FOnExecuteUpdateIntegrityRules;
  }
  void SetOnExecuteUpdateIntegrityRules(TExecuteReferentialIntegrityRulesEvent Value) {
    FOnExecuteUpdateIntegrityRules = std::move(Value);
  }
  const TExecuteReferentialIntegrityRulesEvent& OnExecuteDeleteIntegrityRules() const {
    return FOnExecuteDeleteIntegrityRules;
  }
  void SetOnExecuteDeleteIntegrityRules(TExecuteReferentialIntegrityRulesEvent Value) {
    FOnExecuteDeleteIntegrityRules = std::move(Value);
  }

  // ---- Opening and closing.

  // DoOpen(Force); a negative result closes the relation again (Close) and
  // is returned, FStdName unchanged. Otherwise FStdName := the standard name
  // of FullName, the linked tables of link and relation columns become
  // standard names, and DoOpen's result (0 or a warning) is returned.
  int16_t Open(bool Force);
  // Only FStdName from FullName; 0.
  virtual int16_t OpenForTranslate();
  // Prepares every check condition for this relation; an engine error of
  // one condition is swallowed (it fails when a record is checked). 0.
  virtual int16_t Setup(bool Force);
  // DoClose; a non-zero result is returned with the schema and the work
  // record left in place. Otherwise the schema is cleared, the work record
  // freed, 0.
  virtual int16_t Close();
  virtual int16_t CloseForTranslate() { return 0; }

  // ---- Table locks. Every successful Begin is paired with its End by the
  // caller, also when the work between fails.

  int16_t CheckRead() { return BeginRead(false); }
  int16_t CheckUpgrade() { return BeginUpgrade(false); }
  int16_t CheckWrite() { return BeginWrite(false); }
  int16_t CheckExclusive() { return BeginExclusive(); }
  int16_t WaitRead() { return BeginRead(true); }
  int16_t WaitUpgrade() { return BeginUpgrade(true); }
  int16_t WaitWrite() { return BeginWrite(true); }

  // ---- Listeners.

  // Appends (duplicates allowed).
  void AddAccessor(IRelationListener* Accessor);
  // Removes the first occurrence; absent is no error.
  void RemoveAccessor(IRelationListener* Accessor);
  int32_t GetCountAccessors() const { return static_cast<int32_t>(FClientAccessors.size()); }
  // requires: 0 <= Idx < GetCountAccessors(). Inside a notification, a
  // listener removed during it reads as none until the notification ends.
  IRelationListener* GetClientAccessor(int32_t Idx) const { return FClientAccessors[Idx]; }
  // False disables (nesting); true undoes one disabling, and the one that
  // enables again sends TableChanged to every listener. Surplus enablings do
  // nothing.
  void EnableNotifications(bool Enabled);
  bool NotificationsEnabled() const { return FNotificationDisableCount == 0; }
  // While enabled: the call to every listener in registration order.
  void NotifyRecordMove(int32_t RecNo, int32_t FromRecNo);
  void NotifyRecordChanged(int32_t RecNo);
  void NotifyTableChanged();
  void NotifyTableCleared();

  // ---- Errors for the implementations.

  // An engine error of Code with its message formatted from Args (not
  // raised).
  static ETdbEngine CreateEngineError(int16_t Code, std::initializer_list<FormatArg> Args);
  // Code 9999: the last error already stored says what failed.
  static ETdbEngine CreatePendingError() { return ETdbEngine(kTdbNonCriticalError); }
  // Stores Code with Args as the last error; -9999.
  int16_t SetErrorResult(int16_t Code, std::initializer_list<FormatArg> Args);

  // ---- Names.

  // The file name without directory; an extension ".dat" or ".tdbt" (ASCII
  // case ignored) is dropped, any other stays.
  static std::u16string CalcStdTableName(std::u16string_view TableName);
  // Above level 5: TableStdName without extension + "!rel_" + ColumnName +
  // ".tdbt"; otherwise ColumnName + ".rel".
  static std::u16string CalcRelTableFileName(std::u16string_view TableStdName,
                                             std::u16string_view ColumnName, int16_t Level);
  // The kind that an index name gives at this relation's level.
  TTdbIndexKind GetIndexKind(std::u16string_view IndexName);

  // ---- Virtual operations.

  // Forgets the schema: columns, memo, blob and record-id facts.
  virtual void ClearDefinitions();
  // Directory of index files of that kind; empty.
  virtual std::u16string GetIndexDirectory(TTdbIndexKind Kind);
  // Encryption of the storage for index files; none.
  virtual TTdbEncryption* GetEncryption() { return nullptr; }
  virtual bool Active() = 0;
  virtual bool ReadOnly() = 0;
  virtual bool Exclusive() = 0;
  // Full file name (or alias name).
  virtual std::u16string FullName() = 0;
  // Table name used in index file names.
  virtual std::u16string Name() = 0;
  // Table level 1..6.
  virtual int16_t Level() = 0;
  // Bytes of one record buffer.
  virtual int32_t RecordSize() = 0;
  virtual int32_t RecordCount() = 0;
  // Check constraints and foreign keys, by position from 0.
  virtual int32_t ConstraintCount() = 0;
  virtual TTdbCheckDef* GetConstraint(int32_t Index) = 0;
  virtual int32_t IntegrityRuleCount() = 0;
  virtual TTdbForeignKeyDef* GetIntegrityRule(int32_t Index) = 0;
  // Slot IndexNo was removed; nothing.
  virtual void IndexDeleted(TTdbIndexNo IndexNo);
  // Registers IndexDef (may be none: read when the file opens) under
  // IndexName in a new slot; the slot or a negative result.
  virtual int16_t InitIndex(std::u16string_view IndexName, const TTdbSortDef* IndexDef) = 0;
  // 0.
  virtual int16_t FirstIndexNo();
  // FLastIndexNo.
  virtual int16_t LastIndexNo();
  // FLastIndexNo + 1.
  virtual int16_t IndexCount();
  // The index file of a slot; none for an empty slot.
  virtual TTdbIndexFile* GetIndexFile(TTdbIndexNo Index) = 0;
  // Table locks; with Wait false they fail at once when the lock is held.
  virtual int16_t BeginRead(bool Wait) = 0;
  virtual int16_t BeginUpgrade(bool Wait) = 0;
  virtual int16_t BeginWrite(bool Wait) = 0;
  virtual int16_t BeginExclusive() = 0;
  // Creates, fills and registers a new index; IndexDef stays the caller's.
  // -22 when the file exists, -23 when an index of that name is open.
  virtual int16_t NewIndex(std::u16string_view IndexName, const TTdbSortDef& IndexDef,
                           int32_t Capacity, const TTdbProgressFunc& ProgFun) = 0;
  // Removes the slot (the caller deletes the file).
  virtual void RemoveInd(TTdbIndexNo IndexNo) = 0;
  // The index directory of the name's kind, then: level 6 Name "!"
  // IndexName ".tdbi"; levels 4 and 5 the same with ".ind"; levels 1..3
  // IndexName, given ".$$i" (Name beginning with "~") or ".ind" when it has
  // no extension.
  virtual std::u16string CalcIndexFileName(std::u16string_view IndexName);
  // An index was added; nothing.
  virtual void IndexAdded();
  // File system of index files of that kind; the services' lock file system.
  virtual TdwFileSystem* GetIndexFileSystem(TTdbIndexKind Kind);
  // Memo and blob values by block index.
  virtual int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) = 0;
  virtual int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) = 0;
  // At most MaxLen characters; line breaks replaced when SupressCrLf.
  virtual int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen,
                                 bool SupressCrLf, std::string& MemoStr) = 0;
  virtual int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) = 0;
  virtual int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, std::string& BlobData) = 0;
  virtual int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, std::u16string& BlobData) = 0;
  // The order in which record numbers run; may be none.
  virtual const TTdbSortDef* GetNativeSortDef() = 0;
  // The standard name of TableName equals StdName under the engine's name
  // comparison.
  virtual bool IsSameTableName(std::u16string_view TableName);
  // Checks the storage, writing findings as records into ReportRelation.
  virtual int16_t Check(TTdbRelation& ReportRelation, const TTdbProgressFunc& ProgFun) = 0;
  // Deleted records really go (the accessor then stands elsewhere).
  virtual bool CanRealDelete() = 0;
  // Deletes all records: the former record count or a negative result.
  virtual int32_t ClearDat() = 0;
  virtual int16_t Flush(bool NewFileSize) = 0;
  // Drops uncommitted changes.
  virtual void Undo() = 0;
  virtual std::u16string GetBlobBaseDir(int16_t FieldNo) = 0;
  // The table and column a column of this relation comes from.
  virtual int16_t GetBaseField(int16_t AFieldNo, std::u16string& TableName,
                               std::u16string& ColumnName) = 0;
  // Expected number of records.
  virtual int32_t GetCapacity() = 0;
  // The first column named S (exactly, or by the engine's name comparison);
  // 0 when none.
  virtual int16_t FindColumn(std::u16string_view S, bool CaseSensitive);
  // CalcRelTableFileName(StdName, RelFieldName, Level).
  virtual std::u16string CalcRelTableFileName(std::u16string_view RelFieldName);
  // The column's name. requires: 1 <= AFieldNo <= ColumnCount.
  virtual std::u16string GetPhysicalColumnName(int16_t AFieldNo);
  // Key work buffer WorkInfoIndex of the index AccessId. The relation's own
  // version reaches no index file: it raises error 187.
  virtual TTdbLongIndexInfo* GetIndexWorkInfo(TTdbSortNo AccessId, int32_t WorkInfoIndex);
  virtual void MoveIndex(TTdbIndexNo IndexNoFrom, TTdbIndexNo IndexNoTo) = 0;
  // Stepping through the keys of an index. The relation's own versions reach
  // no index file: error 187 with the operation's name.
  virtual int16_t FindFirstIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value);
  virtual int16_t FindNextIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value);
  virtual int16_t FindLastIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value);
  virtual int16_t FindPrevIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value);
  // Key search: AccessId of 100 or more is error 6 ("Index#" and the
  // number); below, the relation's own version reaches no index file: 187.
  virtual int16_t FindSortInfo(TTdbSortNo AccessId, const TTdbLongIndexInfo& SearchInfo,
                               TTdbLongIndexInfo& FoundInfo);
  // Key of a record in the native order; -187 with no last error stored.
  virtual int16_t GetNativeSortInfo(int32_t RecordNo, TTdbLongIndexInfo& SortInfo);
  // Record numbers in the relation's order; 0 when there is none.
  virtual int32_t GetFirstRecordNo() = 0;
  virtual int32_t GetNextRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetPrevRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetLastRecordNo() = 0;
  // Record ids: the next id into a new record, an id set by the caller, an
  // id given back.
  virtual int16_t SetAutoNum(std::span<uint8_t> RecBuffer) = 0;
  virtual int16_t AdjustRecordId(std::span<uint8_t> RecBuffer) = 0;
  virtual void CancelAutoNum(int32_t RecordId) = 0;
  // Record RecNo into RecBuffer; 0 when read.
  virtual int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> RecBuffer) = 0;
  // An empty record, with defaults when Preset.
  virtual int16_t InitRecord(std::span<uint8_t> RecBuffer, bool Preset) = 0;
  // The new record number or a negative result. Blobs may be none.
  virtual int32_t AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) = 0;
  // Replaces record RecNo whose former content is OrigRecBuffer; nothing, 0.
  virtual int16_t ReplaceRecord(std::span<uint8_t> RecBuffer,
                                std::span<const uint8_t> OrigRecBuffer, TTdbBlobDataList* Blobs,
                                int32_t RecNo);
  virtual int16_t DeleteRecord(std::span<uint8_t> RecBuffer, int32_t RecNo) = 0;
  // Computes the computed columns of those purposes.
  virtual int16_t BerechneFormeln(std::span<uint8_t> ARecordPtr,
                                  TTdbCalculationPurposes Purposes) = 0;
  // The record id the next new record would get.
  virtual int32_t ReadNextRecordId() = 0;
  // Store a memo or blob and put its block index into the record.
  virtual int16_t WriteMemoString(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                                  std::string_view MemoStr) = 0;
  virtual int16_t WriteBlobData(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                                std::string_view BlobData) = 0;
  virtual int16_t WriteBlobDataWide(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                                    std::u16string_view BlobData) = 0;
  // The text that shows the record with that id in links.
  virtual int16_t DoGetLinkString(int32_t RecordId, std::u16string& Str) = 0;
  // 100 (native order) when tifoIncludeSpecial is set and the native sort
  // definition covers IndexDef (reversed too, unless tifoNoReverse, which
  // sets Reverse); else -1.
  virtual TTdbSortNo FindIndex(const TTdbSortDef& IndexDef, TTdbIndexFindOptions Options,
                               bool& Reverse);
  // Full-text indexes and search.
  virtual int16_t FindFtIndexNo(const TTdbColumnNoList& ColumnNos) = 0;
  virtual std::u16string GetRealIndexName(std::u16string_view IndexName) = 0;
  virtual int16_t GetFullTextIndexNo(std::u16string_view IndexName) = 0;
  virtual int16_t SearchFullText(const TTdbColumnNoList& Columns,
                                 std::u16string_view SearchExpression,
                                 TTdbFulltextResult& FulltextResult, int16_t Mode,
                                 const TTdbProgressFunc& ProgressFun) = 0;
  // Users and lock counts of the table.
  virtual int16_t NetUsers() = 0;
  virtual int16_t CountReadLocks() = 0;
  virtual int16_t CountWriteLocks() = 0;
  // Follows changes made by other sessions (UpdateTable).
  virtual int16_t CheckUpdate() = 0;
  // Each ends one Begin of its kind.
  virtual int16_t EndRead() = 0;
  virtual int16_t EndUpgrade() = 0;
  virtual int16_t EndWrite() = 0;
  virtual int16_t EndExclusive() = 0;
  // Record edit locks. A listener other than ExcludedAccessor that holds
  // the record in edit blocks CheckEdit.
  virtual int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) = 0;
  virtual int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) = 0;
  virtual int16_t EndEdit(int32_t RecordNo) = 0;
  // Brings the in-memory state up to a change seen in the lock file.
  virtual void UpdateTable(int64_t TableChangeCount, int32_t RecordCount, int16_t IndexCount) = 0;

  // ---- Kept for the implementations and the catalog.

  bool IsRelFile = false;        // relation table of a relation column
  bool HasLinkField = false;     // the table has link columns
  bool Temporary = false;        // temporary table
  TTdbRltnIdxSet DirectLinkSet;  // directly linked tables

 protected:
  // Opens the storage, fills the column definitions and the work record.
  virtual int16_t DoOpen(bool Force) = 0;
  // Closes the storage; 0.
  virtual int16_t DoClose();
  // Recomputes the column facts from the definitions: purposes, the last
  // record-id column, memo (7) and blob (11, 19) columns.
  virtual void AnalyzeColumns();

  int32_t FNotificationDisableCount = 0;
  std::vector<IRelationListener*> FClientAccessors;  // not owned
  TCheckReferentialIntegrityEvent FOnCheckReferentialIntegrity;
  TExecuteReferentialIntegrityRulesEvent FOnExecuteInsertIntegrityRules;
  TExecuteReferentialIntegrityRulesEvent FOnExecuteUpdateIntegrityRules;
  TExecuteReferentialIntegrityRulesEvent FOnExecuteDeleteIntegrityRules;
  TTdbServices* FServices;  // not owned
  std::u16string FStdName;
  TTdbColumnDefs FColumnDefs;
  uint16_t FRights = 0;
  bool FUseEditLocks = true;
  int16_t FRecordIdFieldNo = 0;
  bool FHasMemo = false;
  bool FHasBlob = false;
  TTdbCalculationPurposes FCalculationPurposes = 0;
  std::vector<uint8_t> FRecBuffer;
  TTdbIndexNo FInrIndexNo = -1;
  TTdbIndexNo FIdIndexNo = -1;
  TTdbIndexNo FPrimIndexNo = -1;
  int16_t FLastIndexNo = -1;
  TTdbRltnIdxSet FBaseRelations;
  bool FUpdating = false;  // following another session's change
  TTdbRltnIdx FRltnIdx = 0;

  // Calls Call on every listener in registration order. A listener removed
  // during the loop is not called any more, and no other listener is
  // skipped for it.
  template <typename Notify>
  void ForEachAccessor(Notify&& Call) {
    TNotifyScope scope(*this);
    for (size_t i = 0; i < FClientAccessors.size(); ++i)
      if (IRelationListener* listener = FClientAccessors[i]) Call(*listener);
  }

 private:
  // While a notification runs, removed listeners leave a hole (none) that
  // the outermost notification squeezes out when it ends.
  struct TNotifyScope {
    explicit TNotifyScope(TTdbRelation& R) : Relation(R) { ++Relation.FNotifyDepth; }
    ~TNotifyScope() { Relation.EndNotify(); }
    TTdbRelation& Relation;
  };
  void EndNotify();

  int32_t FNotifyDepth = 0;
  bool FAccessorHoles = false;
};

// ---------------------------------------------------------------------------
// The process-wide relation handle table: relations of every session by
// relation handle. Handle of relation index RltnIdx >= 1 of session SessHdl:
// (SessHdl - 1) * 256 + RltnIdx in 16 bits; a relation index of 0 or below
// is its own handle. Relation index = handle and 255, session = (handle shr
// 8) + 1.
//
// Entries are written only by the catalog of the owning session and read
// whole by anyone (atomically). The table does not own the relations.
// Handles outside 1..kMaxRltnHdl name no entry: writes to them are ignored
// and reads answer none.

class TRelationList {
 public:
  static constexpr int32_t kMaxRltnHdl = 25602;
  // CalcRltnHdl(100, 64): higher handles of session 100 are never valid.
  static constexpr int32_t kMaxValidRltnHdl = 25408;
  static constexpr TTdbRltnIdx kTemporaryRltnIdx = 254;

  constexpr TRelationList() = default;
  TRelationList(const TRelationList&) = delete;
  TRelationList& operator=(const TRelationList&) = delete;

  static int16_t CalcRltnHdl(int16_t SessHdl, TTdbRltnIdx RltnIdx);
  static TTdbRltnIdx GetRltnIdx(int16_t RltnHdl);
  static int16_t GetSessionHandle(int16_t RltnHdl);
  // The handle of relation index 254 of the session.
  static int16_t GetTemporaryHandle(int16_t SessHdl);

  void SetRelation(int16_t RltnHdl, TTdbRelation* Relation);
  void RemoveRelation(int16_t RltnHdl) { SetRelation(RltnHdl, nullptr); }
  TTdbRelation* GetRelation(int16_t RltnHdl) const;
  TTdbRelation* GetSessionRelation(int16_t SessHdl, TTdbRltnIdx RltnIdx) const {
    return GetRelation(CalcRltnHdl(SessHdl, RltnIdx));
  }
  // 1 <= RltnHdl <= kMaxValidRltnHdl, a relation stored there, and Active.
  bool IsValidRltnHdl(int16_t RltnHdl) const;
  bool IsValidRelation(int16_t SessHdl, TTdbRltnIdx RltnIdx) const {
    return IsValidRltnHdl(CalcRltnHdl(SessHdl, RltnIdx));
  }

 private:
  std::array<std::atomic<TTdbRelation*>, kMaxRltnHdl + 1> FRelations{};  // by handle
};

extern TRelationList GlobalRelationList;

// ---------------------------------------------------------------------------

template <typename TBookmarks>
void TTdbFulltextResult::ApplyToBookmarks(TBookmarks& Bookmarks, int16_t Mode) const {
  const int32_t max = MaxRecordCount();
  switch (Mode) {
    case 1:
      Bookmarks.Clear();
      for (int32_t r = 1; r <= max; ++r)
        if (IsIncluded(r)) Bookmarks.Append(r);
      break;
    case 2:
      for (int32_t r = 1; r <= max; ++r)
        if (IsIncluded(r)) Bookmarks.Flip(r);
      break;
    case 3:
      for (int32_t r = 1; r <= max; ++r)
        if (IsIncluded(r)) Bookmarks.Delete(r);
      break;
    case 6: {
      // One walk over the list instead of a search per record number: each
      // non-hit loses only its first entry, as a Delete per number would.
      TTdbBitArray seen(max, false);
      for (int32_t i = 0; i < Bookmarks.Size(); ++i) {
        const int32_t r = Bookmarks.GetItem(i);
        if (r < 1 || r > max || IsIncluded(r) || seen.TestBit(r - 1)) continue;
        seen.SetBit(r - 1);
        Bookmarks.DeleteAt(i);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace tdb
