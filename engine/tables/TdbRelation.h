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

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbBitArray.h"
#include "engine/core/TdbCommon.h"
#include "engine/core/TdbDate.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUtils.h"

namespace tdb {

class TTdbRelation;
class TTdbServices;
class TTdbEncryption;
class TdwFileSystem;
class TTdbIndexFile;
struct TTdbDataValue;
class TTdbBookmarkList;

// The rights word of a relation, given by the catalog (SetRights).
inline constexpr uint16_t kTdbRightAppend = 1;  // new records and record ids
inline constexpr uint16_t kTdbRightEdit = 2;    // replacing records
inline constexpr uint16_t kTdbRightDelete = 4;
inline constexpr uint16_t kTdbRightIndex = 8;  // making, deleting and rebuilding indexes
// Without any of them the relation is read-only.
inline constexpr uint16_t kTdbWriteRights =
    kTdbRightAppend | kTdbRightEdit | kTdbRightDelete | kTdbRightIndex;
inline constexpr uint16_t kTdbRightExclusive = 0x100;  // no lock file
inline constexpr uint16_t kTdbRightDeepFlush = 0x200;  // every flush updates the directories
inline constexpr uint16_t kTdbRightNoLockFile = 0x400;

// SystemIndexType of a name that belongs to no system index.
inline constexpr int16_t kTdbNotASystemIndex = -9999;

// A key as the index files store it: the int32 record number the key
// belongs to (0: none), little-endian, then the key bytes. An index file
// keeps the first TdbSortKeySize bytes. At 32 KB it is made on the heap
// (Create), never on a thread's stack.
struct TTdbLongIndexInfo {
  static constexpr int32_t kKeySize = 32768;
  static constexpr int32_t kSize = 4 + kKeySize;

  static std::unique_ptr<TTdbLongIndexInfo> Create() {
    return std::make_unique<TTdbLongIndexInfo>();
  }
  // Read on every step of a walk, several times: no call.
  int32_t DateiVerweis() const { return TdwMemory::ReadInt32(Bytes.data(), 0); }
  void SetDateiVerweis(int32_t RecordNo) { TdwMemory::WriteInt32(Bytes.data(), 0, RecordNo); }
  uint8_t* Key() { return Bytes.data() + 4; }
  const uint8_t* Key() const { return Bytes.data() + 4; }
  uint8_t* Data() { return Bytes.data(); }
  const uint8_t* Data() const { return Bytes.data(); }

  std::array<uint8_t, kSize> Bytes{};
};

// A column as the procedural interface describes it. Texts are cut to their
// array and always zero-terminated.
struct TTdbFieldSpec {
  int16_t No = 0;
  char16_t Name[41] = {};
  uint8_t Options = 0;  // the low byte of the column's options
  // The source of a computed column ("@" in front for the procedural
  // language from table level 5); empty otherwise.
  char16_t RangeOrFormula[256] = {};
  // The collation of text columns, the names of an enumeration joined by
  // ",", the id index of a record id, the linked table of a link.
  char16_t SelectOrLink[2001] = {};
  int16_t FldType = 0;  // the column type; Char is 1
  // The length of a text, the scale of a Float, the precision of a Time, 1
  // for Char and record id, 0 for memos; other types keep what was there.
  int32_t Param = 0;
  int16_t InternalPosition = 0;
  int16_t InternalSize = 0;
};

// An accessor's path: record order, its bookmark list, an index, or none.
// A range bound names its records by record number on record order, by key
// otherwise.
enum TTdbAccessType : uint8_t { tatRecordNo, tatBookmarks, tatIndex, tatNone };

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

// How a key level of a table of level 6 and up compares when it holds a
// number or a single byte: straight from its bytes, without the dispatch
// over every kind of level.
enum class TTdbKeyNumber : uint8_t { None, Byte, Int16, Int32, Int64, Double, DateTime };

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
  // A relation known by another name than its file's (a virtual system
  // table built in a file of a temporary name).
  void SetStdName(std::u16string Value) { FStdName = std::move(Value); }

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
  static ETdbEngine CreatePendingError() { return ETdbEngine(kTdbeNonCritical); }
  // Stores Code with Args as the last error; -9999.
  int16_t SetErrorResult(int16_t Code, std::initializer_list<FormatArg> Args);

  // ---- Names.

  // The file name without directory; an extension ".dat" or ".tdbt" (ASCII
  // case ignored) is dropped, any other stays.
  static std::u16string CalcStdTableName(std::u16string_view TableName);
  // Above level 5: TableStdName without extension + kRelTableMark +
  // ColumnName + ".tdbt"; otherwise ColumnName + ".rel".
  static std::u16string CalcRelTableFileName(std::u16string_view TableStdName,
                                             std::u16string_view ColumnName, int16_t Level);
  static constexpr std::u16string_view kRelTableMark = u"!rel_";
  // True when the file Path is named as a relation table above level 5:
  // its name, not its directory, holds kRelTableMark in any case of ASCII
  // letters, as a file is found whatever the case its name is given in.
  static bool IsRelTableName(std::u16string_view Path);
  // The kind that an index name gives at this relation's level.
  TTdbIndexKind GetIndexKind(std::u16string_view IndexName);

  // ---- Index definitions and keys. Keys (IndexInfo) are spans of at least
  // the definition's Size() bytes: the int32 record number, then the key
  // bytes (TTdbLongIndexInfo).

  // Memo, Blob, Relation and WideMemo columns cannot be index levels.
  static bool CanIndexColumnType(int16_t ColumnType);
  // 10 / 256 levels, 512 / 32767 key bytes, 40 / 255 expression characters
  // at table levels 1..3 / 4..6.
  int32_t GetMaxIndLevelCount();
  int32_t GetMaxIndSize();
  int32_t GetMaxIndexExpressionLength();
  // A definition from index text: "(expression)" is a calculated index,
  // any other text a list of fields "[-]name-or-number[:length]". On failure
  // IndexDef is none and the negated error is returned (98 bad text or
  // column, 61 too many levels, or the calculation factory's error).
  int16_t CalcIndexDefinition(std::u16string_view IndexSpecification, bool Unique,
                              std::unique_ptr<TTdbSortDef>& IndexDef);
  // Fills the levels (or the calculation) of a definition whose source is
  // set. A field that fails records its error and reading goes on; the last
  // error's negated code is returned then.
  int16_t CalcIndexDefinition(TTdbSortDef& IndexDef);
  // The definition fits this relation's columns and level; false with the
  // last error set (98, 117, 11) otherwise. The definition is not changed.
  bool CheckIndexDefinition(const TTdbSortDef& IndexDefinition);
  // The key text of IndexDef with this relation's column names.
  std::u16string CalcIndexSpecification(const TTdbSortDef& IndexDef, bool Readable,
                                        bool FieldNumbers, int16_t WithSize, bool Reverse);
  // The same for slot IndexNo after opening it; empty when it cannot open.
  std::u16string GetIndexSpecification(TTdbIndexNo IndexNo, bool Readable, bool FieldNumbers,
                                       int16_t WithSize, bool Reverse);
  // Builds the key of RecBuffer for IndexDef with RecordNo; the key data
  // length. requires: IndexInfo holds IndexDef.Size() bytes.
  int16_t CalcIndexInfo(std::span<const uint8_t> RecBuffer, const TTdbSortDef& IndexDef,
                        int32_t RecordNo, std::span<uint8_t> IndexInfo);
  int16_t CalcIndexInfoC(std::span<const uint8_t> RecBuffer, const TTdbSortDef& IndexDef,
                         int32_t RecordNo, std::span<uint8_t> IndexInfo);
  int16_t CalcIndexInfoH(std::span<const uint8_t> RecBuffer, const TTdbSortDef& IndexDef,
                         int32_t RecordNo, std::span<uint8_t> IndexInfo);
  // True when two records of this relation give IndexDef the same key under
  // one record number because every byte its levels read is the same in
  // both; false where the bytes cannot tell (a calculated key, a level out
  // of the record), and then the keys themselves must be compared.
  bool SameKeySource(std::span<const uint8_t> Record1, std::span<const uint8_t> Record2,
                     const TTdbSortDef& IndexDef) const;
  // Where a key of IndexDef holds column ColumnNo as the record stores it
  // (for a text, its length and characters): the offset past the record
  // number, or -1 when no level does (a calculated key, a level narrower
  // than the column, a null indicator the key does not keep, a text key
  // of variable size, a level behind one of variable width).
  int32_t ExactKeyLevelOffset(const TTdbSortDef& IndexDef, int16_t ColumnNo);
  // Record number RecordNo, key RecordId; 0.
  static int16_t CalcRecordIdIndexInfo(int32_t RecordId, int32_t RecordNo,
                                       std::span<uint8_t> IndexInfo);
  // X sorts before Y in the order of Z. Equal keys are ordered by record
  // number and clear Unique; Unique is untouched when the keys differ.
  bool IndexLess(const uint8_t* X, const uint8_t* Y, const TTdbSortDef& Z, TStrCmpOptions Options,
                 bool& Unique);
  // The same as the comparison of trees and sorts: Z points at the
  // TTdbSortDef* of the keys, Options at a TStrCmpOptions byte (or is none).
  bool IndexLess(const void* X, const void* Y, void* Z, const void* Options, bool& Unique);
  // IndexLess above for an index file or a sorter of this relation.
  TCompareFunction IndexCompareFunction();
  // What IndexLess compares as with the definition behind Z (as a tree
  // passes it) and empty options, as one function; nullptr when the key
  // has none.
  TCompareFunction::Direct DirectIndexLess(void* Z);
  // A stamp (TdbNewDefinitionStamp) that changes whenever an index of the
  // relation is registered, removed, moved or opened (its definition read)
  // and whenever its columns change, and never comes back: what was worked
  // out from an index's definition, such as its description, holds while it
  // stays. 0 before the first change.
  virtual uint64_t DefinitionChanges() { return std::max(FIndexSetChanges, FColumnDefs.Changes()); }
  // Two stored values of one level: negative, 0 or positive. A null sorts
  // before every value (levels 4..6).
  int16_t CompareFields(const uint8_t* Value1, const uint8_t* Value2, int16_t DataType,
                        int16_t DataSize1, int16_t DataSize2, int16_t FieldSize, bool HasNullByte,
                        uint32_t LocaleId, TStrCmpOptions Options);
  // The same at table level TableLevel (Level() costs a call per comparison).
  static int16_t CompareFieldsAt(int16_t TableLevel, const uint8_t* Value1, const uint8_t* Value2,
                                 int16_t DataType, int16_t DataSize1, int16_t DataSize2,
                                 int16_t FieldSize, bool HasNullByte, uint32_t LocaleId,
                                 TStrCmpOptions Options);
  // The number of leading levels in which the two keys agree.
  int32_t FindSortKeyDiff(const uint8_t* Value1, const uint8_t* Value2, const TTdbSortDef& SortDef);
  bool IsSameIndexKey(const uint8_t* Value1, const uint8_t* Value2, const TTdbSortDef& IndexDef) {
    return FindSortKeyDiff(Value1, Value2, IndexDef) >= IndexDef.LevelCount();
  }
  // All levels agree and Value2 names a record.
  bool IsSameIndexInfo(const uint8_t* Value1, const uint8_t* Value2, const TTdbSortDef& IndexDef);
  // Every level's column is null in the record.
  bool IsSortInfoNull(std::span<const uint8_t> RecordPtr, const TTdbSortDef& SortDef);
  // 1 when Test lies outside the inclusive bounds (either may be none), 0
  // inside or when the index cannot open.
  int16_t TestFilterRange(TTdbIndexNo IndexNo, const uint8_t* RangeLowerIndexInfo,
                          const uint8_t* RangeUpperIndexInfo, const uint8_t* TestIndexInfo,
                          TStrCmpOptions Options);
  // A range bound: by key (StringToIndex with record number 1 for the
  // first bound, 2147483647 for the last), or by record number from the
  // decimal IndStr (the positive 46, nothing stored, when it is none). A
  // key that cannot be built is reported with its negative result.
  int16_t CalcRangeInfo(TTdbAccessType AccessType, TTdbIndexNo IndexNo, std::u16string_view IndStr,
                        std::span<uint8_t> IndexInfo, char16_t Separator, bool First);
  // The key of Str's items (separated by Separator) in index IndexNo;
  // missing trailing levels get their type's minimum or maximum by
  // RecordNo and direction. -28 when the index cannot open; an item that
  // does not convert raises its type's error.
  int16_t StringToIndex(TTdbIndexNo IndexNo, std::u16string_view Str, int32_t RecordNo,
                        char16_t Separator, std::span<uint8_t> IndexInfo);
  // Completes a key of which only the first LevelCount levels count: the
  // other levels get their column's minimum, or its maximum (Upper for an
  // ascending level, not Upper for a descending one).
  void CompleteIndexInfo(std::span<uint8_t> IndexInfo, TTdbIndexNo IndexNo, int16_t LevelCount,
                         bool Upper);
  // The key of RecBuffer in index IndexNo as text: the levels' values
  // joined by ", "; a calculated key by its result. Empty when the index
  // cannot open.
  void IndString(std::span<const uint8_t> RecBuffer, TTdbIndexNo IndexNo, std::u16string& Str);
  // The value of column FieldNo read from a key of index IndexNo; false when
  // the index cannot open, the column is no full-size level or (below level
  // 4) carries an indicator.
  bool GetValueFromIndex(TTdbIndexNo IndexNo, std::span<const uint8_t> IndexInfo,
                         TTdbDataValue& Value, int16_t FieldNo);
  // Where GetValueFromIndex finds a column in the keys of an index, worked
  // out from the definitions alone: it holds while DefinitionChanges()
  // stays, so that a walk reading the column from every key looks it up
  // once.
  struct TKeyValueSource {
    int32_t Pos = 0;      // past the record number; -1: measured in each key
    int32_t KeySize = 0;  // the key's bytes (record number included)
    int16_t LevelNo = 0;  // 1-based
    int16_t ColumnSize = 0;
    int16_t TableLevel = 0;
    bool NullByte = false;
    bool AnsiText = false;  // a String column: its characters are copied
    TTdbSlotFrame Frame;    // of the String column's slot
    const TTdbDataType* Type = nullptr;
  };
  // Source for column FieldNo of index IndexNo; false where
  // GetValueFromIndex answers false whatever the key. Opens the index.
  bool FindKeyValueSource(TTdbIndexNo IndexNo, int16_t FieldNo, TKeyValueSource& Source);
  // GetValueFromIndex for a Source found with no key measure (Pos >= 0).
  static bool ReadKeyValue(const TKeyValueSource& Source, std::span<const uint8_t> IndexInfo,
                           TTdbDataValue& Value);
  // The 1-based level of the first full-size level on FieldNo and its byte
  // offset in the key data; -1 (Pos -1 for a calculated index) when none.
  int16_t FindIndexField(int16_t FieldNo, TTdbIndexNo IndexNo, int16_t& Pos);
  // The same in the open index of definition Def.
  int16_t IndexFieldLevel(const TTdbSortDef& Def, int16_t FieldNo, int16_t& Pos);
  // Signed int32 at the two offsets.
  static int16_t DataFileOnCompareKeys(const uint8_t* Key1, int16_t Offset1, const uint8_t* Key2,
                                       int16_t Offset2);
  // At each offset a uint16 length n, n UTF-16 units and an int32: the
  // texts compared ignoring case, ties by the int32s.
  static int16_t CompareFTKeys(const uint8_t* Key1, int16_t Offset1, const uint8_t* Key2,
                               int16_t Offset2);

  // ---- Index management and naming.

  // "sys_Primary", "sys_Id", "sys_Inr", "sys_In" + n (levels 4..6); the base
  // name, + ".id", ".inr", ".in" + n below.
  std::u16string SystemIndexName(int16_t IndexType);
  // -3, -2, -1, 1..9; kTdbNotASystemIndex for any other name.
  int16_t SystemIndexType(std::u16string_view IndexName);
  // The definition of a system index; none when the table has no such
  // column.
  std::unique_ptr<TTdbSortDef> SystemIndexDef(int16_t IndexType);
  TTdbIndexNo GetSysIndexNo(int32_t IndexType);
  // The slot of an index name; error 36 when none.
  int16_t GetIndexNo(std::u16string_view IndexName);
  // The lowest empty slot; -1 when every slot holds an index.
  TTdbIndexNo FirstFreeIndexNo();
  // "tmp%.3d" at levels 4..6; "<file name of StdName>.$%.2d" below.
  std::u16string TempIndexName(int32_t Number);
  // The number of a temporary index name; -1 when it is none.
  int32_t TempIndexNumber(std::u16string_view IndexName);
  // Creates a user index from text, or from a definition (61 too many
  // levels, 11 key too large, else NewIndex's result).
  int16_t CreateIndex(std::u16string_view IndexName, std::u16string_view IndexSpecification,
                      bool Unique, int32_t Capacity, const TTdbProgressFunc& ProgFun);
  int16_t CreateIndex(const TTdbSortDef& IndexDef, int32_t Capacity,
                      const TTdbProgressFunc& ProgFun);
  // Creates it under the first free name tmp001..tmp099; the last result.
  int16_t CreateTempIndex(std::unique_ptr<TTdbSortDef> IndexDef);
  // Fills the index file of slot IndexNo from every record, in sorted
  // batches of at most 40 MiB of keys; the file is left closed. Repair
  // empties an existing file instead of making new storage. A new unique
  // index over records that share a key is refused with 30.
  int16_t ErzeugeIndexFile(TTdbIndexNo IndexNo, int32_t Capacity, bool Repair,
                           const TTdbProgressFunc& ProgFun);
  // Opens slot IndexNo on demand: 0 when open; a bad system index is
  // rebuilt (and left closed), a bad user index is marked lost (95 on the
  // next try).
  int16_t OpenIndex(TTdbIndexNo IndexNo);
  int16_t OpenIndexNow(TTdbIndexNo IndexNo);
  // OpenIndex's rebuild of a system index, under the caller's write lock; a
  // Missing file that another session built meanwhile is opened instead.
  int16_t RebuildAutomaticIndex(TTdbIndexNo IndexNo, bool Missing);
  // The slot holds an index that is open now (opening it when needed).
  bool CheckIndexOpen(TTdbIndexNo IndexNo, bool CheckSize);
  // The same; raises the pending error (9999) when it is not.
  void CheckIndexOpen(TTdbIndexNo IndexNo);
  // 0 when the index may go; -34 automatic, or no right to delete a
  // non-temporary index; -116 a listener reads through it. Nothing stored.
  int16_t CanDeleteIndex(TTdbIndexNo IndexNo);
  // Closes the index without update, removes the slot, deletes the file.
  void DeleteIndexFile(TTdbIndexNo IndexNo);
  // Deletes unused temporary indexes and lost system indexes under an
  // exclusive lock; false when there was none, no lock, or the deletion
  // failed (the last error; every index stays then).
  bool DropUnusedIndexes();
  // The slot (or native sort number) serving the order of SortOrder; -6
  // (nothing stored) when none, or the definition's failure.
  int16_t FindIndex(std::u16string_view SortOrder, TTdbIndexFindOptions Options, bool Check,
                    bool& Reverse);
  // The same; -1 for any failure.
  TTdbSortNo FindIndex(std::u16string_view SortOrder, TTdbIndexFindOptions Options, bool& Reverse);
  TTdbSortNo FindIndex(std::u16string_view SortOrder, TTdbIndexFindOptions Options);
  // The key equal to RecBuffer's names this record number; 0 when none.
  int32_t LocateRecord(std::span<const uint8_t> RecBuffer, TTdbIndexNo IndexNo);
  // Sorts the list by the index expression.
  int16_t SortBookmarks(std::u16string_view IndexExpression, TTdbBookmarkList& Bookmarks);
  // Inserts RecNo behind the last entry whose key does not sort after its.
  void InsertRecordIntoBookmarks(int32_t RecNo, TTdbBookmarkList& Bookmarks, TTdbIndexNo IndexNo);

  // ---- Columns and typed values.

  // The record number of the record with that id through the Inr index; 0
  // when RecordId < 1, without an Inr index or when no record has it.
  int32_t FindRecordId(int32_t RecordId);

  // Column facts by column number (from 1). requires: a column.
  const TTdbColumnDef* GetColumnDef(int16_t ColumnNo) const { return FColumnDefs[ColumnNo - 1]; }
  std::u16string GetFieldName(int16_t FieldNo) const { return GetColumnDef(FieldNo)->Name(); }
  int32_t GetFieldPos(int16_t FieldNo) const { return GetColumnDef(FieldNo)->Position(); }
  int16_t GetFieldSize(int16_t FieldNo) const { return GetColumnDef(FieldNo)->Size(); }
  int16_t GetDataType(int16_t FieldNo) const { return GetColumnDef(FieldNo)->ColumnType(); }
  bool GetHasNullByte(int16_t FieldNo) const { return GetColumnDef(FieldNo)->HasNullByte(); }
  bool GetCalculated(int16_t FieldNo) const {
    return (GetColumnDef(FieldNo)->Options() & kTdbColOptComputed) != 0;
  }
  bool IsOptionSet(int16_t FieldNo, uint32_t Option) const {
    return (GetColumnDef(FieldNo)->Options() & Option) != 0;
  }
  // The linked table of a Link or Relation column; empty for the others.
  std::u16string GetLinkedTableName(int16_t ColumnNo) const;
  // Describes column FieldNo; false (FieldSpec untouched) when there is none.
  bool GetFieldSpec(int16_t FieldNo, TTdbFieldSpec& FieldSpec);
  static void ConvertColumnDefToFieldSpec(int16_t FieldNo, const TTdbColumnDef& ColumnDef,
                                          int16_t TableLevel, TTdbFieldSpec& FieldSpec);
  // The record id of record RecordNo under a read lock; -64 (nothing
  // stored) without a record-id column.
  int32_t ReadRecordId(int32_t RecordNo);
  // Does nothing; 0.
  int16_t CopyField(std::span<const uint8_t> FromRecordPtr, const TTdbColumnDef& FromColumnDef,
                    int16_t FromTableLevel, std::span<uint8_t> ToRecordPtr, int16_t ToFieldNo) {
    (void)FromRecordPtr, (void)FromColumnDef, (void)FromTableLevel, (void)ToRecordPtr,
        (void)ToFieldNo;
    return 0;
  }
  // Every column compares equal (CompareFields with its slot).
  bool RecordFieldsEqual(std::span<const uint8_t> RecordPtr1, std::span<const uint8_t> RecordPtr2);
  // The text that shows the linked record RecordId of a Link or Relation
  // column: 162 another column, 88 the linked table not open, 64 it has no
  // record ids.
  int16_t GetLinkInfo(int16_t FieldNo, int32_t RecordId, std::u16string& LinkInfo);

  // Typed accessors of the column FieldNo in Buffer, through the record
  // field codec at this table's level (indicator first at level 6, last
  // below). Getters answer true for a value; setters store null when
  // Undefined. requires: FieldNo is a column, Buffer a record buffer.
  bool GetAnsiString(std::span<const uint8_t> Buffer, int16_t FieldNo, std::string& Value);
  void SetAnsiString(std::span<uint8_t> Buffer, int16_t FieldNo, std::string_view Value,
                     bool Undefined);
  bool GetWideString(std::span<const uint8_t> Buffer, int16_t FieldNo, std::u16string& Value);
  void SetWideString(std::span<uint8_t> Buffer, int16_t FieldNo, std::u16string_view Value,
                     bool Undefined);
  bool GetBoolean(std::span<const uint8_t> Buffer, int16_t FieldNo, bool& Value);
  void SetBoolean(std::span<uint8_t> Buffer, int16_t FieldNo, bool Value, bool Undefined);
  bool GetUInt8(std::span<const uint8_t> Buffer, int16_t FieldNo, uint8_t& Value);
  void SetUInt8(std::span<uint8_t> Buffer, int16_t FieldNo, uint8_t Value, bool Undefined);
  bool GetInt16(std::span<const uint8_t> Buffer, int16_t FieldNo, int16_t& Value);
  void SetInt16(std::span<uint8_t> Buffer, int16_t FieldNo, int16_t Value, bool Undefined);
  bool GetInt32(std::span<const uint8_t> Buffer, int16_t FieldNo, int32_t& Value);
  void SetInt32(std::span<uint8_t> Buffer, int16_t FieldNo, int32_t Value, bool Undefined);
  bool GetInt64(std::span<const uint8_t> Buffer, int16_t FieldNo, int64_t& Value);
  void SetInt64(std::span<uint8_t> Buffer, int16_t FieldNo, int64_t Value, bool Undefined);
  bool GetDouble(std::span<const uint8_t> Buffer, int16_t FieldNo, double& Value);
  void SetDouble(std::span<uint8_t> Buffer, int16_t FieldNo, double Value, bool Undefined);
  bool GetTicks(std::span<const uint8_t> Buffer, int16_t FieldNo, int64_t& Value);
  void SetTicks(std::span<uint8_t> Buffer, int16_t FieldNo, int64_t Value, bool Undefined);
  bool GetTimeStamp(std::span<const uint8_t> Buffer, int16_t FieldNo, TTdbTimeStamp& Value);
  void SetTimeStamp(std::span<uint8_t> Buffer, int16_t FieldNo, const TTdbTimeStamp& Value,
                    bool Undefined);
  bool GetLink(std::span<const uint8_t> Buffer, int16_t FieldNo, int32_t& Value);
  void SetLink(std::span<uint8_t> Buffer, int16_t FieldNo, int32_t Value, bool Undefined);
  bool GetGuid(std::span<const uint8_t> Buffer, int16_t FieldNo, TGUID& Value);
  void SetGuid(std::span<uint8_t> Buffer, int16_t FieldNo, const TGUID& Value, bool Undefined);
  // The name of enumeration value Value (from 1); empty outside the names.
  std::u16string GetEnumString(int16_t ColumnNo, int32_t Value);
  // The value of an enumeration name; 0 when unknown.
  int32_t GetEnumValue(int16_t FieldNo, std::u16string_view Str);

  // The int32 of the record-id column (4), or -1 and -2147483648 without one.
  int32_t GetRecordId(std::span<const uint8_t> Buffer, int32_t& RecordId);
  // Stores it (null below 1); 0, or -1 without a record-id column.
  int32_t SetRecordId(std::span<uint8_t> Buffer, int32_t RecordId);

  // Stores Value of DataType into a slot of ColumnType: 0, or -81 (nothing
  // stored, nothing recorded) when it lies outside the column's range.
  static int16_t WriteTypedValue(std::span<uint8_t> Buffer, int16_t ColumnType, int32_t Position,
                                 const TTdbDataType* DataType, const TTdbDataValue& Value,
                                 int16_t TableLevel, bool HasIndicator, int32_t Size);
  // The column's value converted to DataType; 0.
  int16_t GetValue(std::span<uint8_t> Buffer, int16_t ColumnNo, const TTdbDataType* DataType,
                   TTdbDataValue& Value);
  // WriteTypedValue with the column's layout; -81 is recorded.
  int16_t SetValue(std::span<uint8_t> Buffer, int16_t FieldNo, const TTdbDataType* DataType,
                   const TTdbDataValue& Value);
  // Stores a value of any type into any column: 47 null into a column that
  // refuses it, 50 an unknown enumeration name, 44 a value that does not
  // convert, -81 out of range. Memo and blob columns take nothing (0).
  int16_t PutValue(std::span<uint8_t> Buffer, int16_t FieldNo, const TTdbDataType* DataType,
                   const TTdbDataValue& Value);
  // Both are text, both integers, Float from a number but Enum, or the same
  // Boolean, Date, Blob, Time, DateTime or Guid type.
  static bool IsCompatibleColumnType(int16_t TypeA, int16_t TypeB);
  // Looks IdInfo up in the Id index: the record id of the record found at
  // or after it (read into the work record), 0 when none; MatchKind 2 for
  // an equal key, 1 for a later one. 64 without an Id index, 19 when the
  // text does not make a key.
  int32_t FindIdInfo(std::u16string_view IdInfo, int16_t& MatchKind);
  // Links the column to the linked record whose Id text equals Str, or to a
  // new linked record made from Str; never to the record of another key.
  // The record id, 0 for an empty Str (null), or a negative result (88 the
  // linked table is not open) with the link null.
  int32_t SetLinkFromText(std::span<uint8_t> Buffer, int16_t ColumnNo, std::u16string_view Str);
  // Relates the current record (the work record's id) to every item of Str
  // ("/" between items): an item names a record of the related table by
  // its Id text, made when no record carries exactly that text, and the
  // pair of ids is appended to the relation table unless its index slot 3
  // (levels 2 and 3 on the pair) already holds it. 0 when done or when
  // either table is not open; a negative result when an item fails, with
  // the items before it kept. Buffer is not used.
  int32_t SetRelationFromText(std::span<uint8_t> Buffer, int16_t ColumnNo, std::u16string_view Str);
  // Copies the levels of a key into the columns of Buffer.
  void WriteIndexInfo(TTdbIndexNo IndexNo, std::span<const uint8_t> IndexInfo,
                      std::span<uint8_t> Buffer);

  // ---- Column values as text.

  // The value as ANSI text (Windows-1250); true when the text is not empty,
  // and for a Char, String or WideString value that is not null.
  bool GetAsStringA(std::span<const uint8_t> Buffer, int16_t FieldNo, std::string& S);
  // 1 with the type's text, 0 with an empty text for null.
  int32_t GetAsStringW(std::span<const uint8_t> Buffer, int16_t ColumnNo, std::u16string& S);
  // Column FieldNo of ARecordPtr into Buffer in the generic form
  // GenericType: 0 the column's own form, 1 int32, 2 8-byte float, 3
  // zero-terminated ANSI text, 4 length-prefixed ANSI text, 5
  // zero-terminated UTF-16 text, 6 int64. Indicator: 1 for a value, 0 for
  // null. 0, or -14 (nothing stored, Buffer untouched) for a pair that has
  // no generic form, an unknown column and a buffer too short for the form.
  int16_t GetRecordField(std::span<const uint8_t> ARecordPtr, int32_t FieldNo, int16_t GenericType,
                         std::span<uint8_t> Buffer, int32_t& Indicator);
  // The memo or blob of column FieldNo by the block index in ARecordPtr's
  // slot. A block index of 0 or below names no chain: lengths and types 0,
  // texts and data empty, result 0, and the storage is not asked; only the
  // memo length asks it for block 0 as well. A record too short for the
  // slot raises 95.
  int32_t GetRecordMemoLength(std::span<const uint8_t> ARecordPtr, int16_t FieldNo);
  int32_t GetRecordBlobLength(std::span<const uint8_t> ARecordPtr, int16_t FieldNo);
  int16_t GetRecordBlobType(std::span<const uint8_t> ARecordPtr, int16_t FieldNo);
  int16_t ReadRecordBlobData(std::span<const uint8_t> ARecordPtr, int16_t FieldNo,
                             std::string& BlobData);
  int16_t ReadRecordBlobDataWide(std::span<const uint8_t> ARecordPtr, int16_t FieldNo,
                                 std::u16string& BlobData);
  int16_t ReadRecordMemoString(std::span<const uint8_t> ARecordPtr, int16_t FieldNo,
                               std::string& MemoStr, int32_t MaxLen, bool SupressCrLf);
  // Parses P (none: null) into the column; the slot is untouched and 55
  // stored when it does not parse or does not fit the column.
  int16_t SetAsStringA(std::span<uint8_t> Buffer, int16_t FieldNo, bool Undefined, const char* P);
  int16_t SetAsStringW(std::span<uint8_t> Buffer, int16_t FieldNo, bool Undefined,
                       const char16_t* P);

  // ---- Virtual operations.

  // Forgets the schema: columns, memo, blob and record-id facts.
  virtual void ClearDefinitions();
  // Directory of index files of that kind; empty.
  virtual std::u16string GetIndexDirectory(TTdbIndexKind Kind);
  // Encryption of the storage for index files; none.
  virtual TTdbEncryption* GetEncryption() { return nullptr; }
  // Runs a change of which files are open (an index opened when first
  // used) where no other thread of the process walks them; at once here.
  virtual int16_t ChangingFiles(const std::function<int16_t()>& Change) { return Change(); }
  // After a listener came or went (a removal inside a notification: once
  // the notification is over).
  virtual void AccessorsChanged() {}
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
  // Moves whenever a table of any session in the process clears, reads or
  // replaces its integrity rules: what was gathered from the rules of
  // open tables is stale once it moved.
  static uint64_t IntegrityRulesVersion() {
    return FIntegrityRulesVersion.load(std::memory_order_acquire);
  }
  static void IntegrityRulesChanged() {
    FIntegrityRulesVersion.fetch_add(1, std::memory_order_acq_rel);
  }
  // Slot IndexNo was removed; nothing.
  virtual void IndexDeleted(TTdbIndexNo IndexNo);
  // Deletes the indexes of Slots, each removed with its file
  // (DeleteIndexFile) and announced (IndexDeleted); 0, or the failure, which
  // leaves every one of them where it was.
  virtual int16_t DeleteIndexes(std::span<const TTdbIndexNo> Slots);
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
  // An index was added; 0 (it stands), or the failure that leaves the
  // relation without it.
  virtual int16_t IndexAdded();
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
  // Key work buffer WorkInfoIndex (0 to 4; nullptr outside) of the index
  // AccessId, opened on demand (raising when it cannot open); the same
  // buffer on every call, one apart from every other index's and slot's.
  virtual TTdbLongIndexInfo* GetIndexWorkInfo(TTdbSortNo AccessId, int32_t WorkInfoIndex);
  virtual void MoveIndex(TTdbIndexNo IndexNoFrom, TTdbIndexNo IndexNoTo) = 0;
  // Stepping through the keys of an index under a read lock, opening it on
  // demand: the index file's answer (0, 1 at the end), or error 95 when the
  // index cannot open.
  virtual int16_t FindFirstIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value);
  virtual int16_t FindNextIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value);
  virtual int16_t FindLastIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value);
  virtual int16_t FindPrevIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value);
  // The key after (Up) or before From into To, which may be From; Next and
  // Prev step through it.
  virtual int16_t StepIndexInfo(TTdbIndexNo IndexNo, const TTdbLongIndexInfo& From,
                                TTdbLongIndexInfo& To, bool Up);
  // Key search in an open index without a lock: 3 found a key equal in all
  // levels naming a record, 1 found another key, 0 none. AccessId of 100 or
  // more is error 6 ("Index#" and the number); an index that is not open
  // error 95; a failing search its negative result.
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
  // True when a record AppendRecord stored reads back as the very bytes it
  // left in RecBuffer, so that its writer may keep them as the record
  // instead of reading it again.
  virtual bool AppendStoresBuffer() const { return false; }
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
  // Whether CheckEdit could refuse a record now: one is in edit through an
  // accessor of this session or by another session. False promises every
  // record free to edit; true only that one may not be.
  virtual bool RecordsInEdit() { return true; }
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
  // record-id column, memo (7) and blob (11, 19) columns, columns that a
  // new record starts with a value in.
  virtual void AnalyzeColumns();
  // Whether a new record starts with a value in the column of Def: a Date
  // or DateTime that may not be null.
  static bool IsPresetColumn(const TTdbColumnDef& Def);

  int32_t FNotificationDisableCount = 0;
  std::vector<IRelationListener*> FClientAccessors;  // not owned
  // GetIndexWorkInfo's buffers by index, made on first use.
  std::map<TTdbSortNo, std::array<std::unique_ptr<TTdbLongIndexInfo>, kTdbIndexWorkInfos>>
      FIndexKeyWorkInfos;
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
  // A column IsPresetColumn holds for.
  bool FHasPresetColumns = false;
  TTdbCalculationPurposes FCalculationPurposes = 0;
  std::vector<uint8_t> FRecBuffer;
  TTdbIndexNo FInrIndexNo = -1;
  TTdbIndexNo FIdIndexNo = -1;
  TTdbIndexNo FPrimIndexNo = -1;
  int16_t FLastIndexNo = -1;
  uint64_t FIndexSetChanges = 0;  // see DefinitionChanges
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
  inline static std::atomic<uint64_t> FIntegrityRulesVersion{0};
  // The type a calculated index keeps its result as: strings cut to 255
  // characters (127 wide), numbers widened below level 6; none when an
  // index cannot keep that type.
  static const TTdbDataType* ForcedIndexType(const TTdbDataType* Result, int16_t Level);
  // The block index in column FieldNo's slot; 95 when the record is too
  // short for it.
  int32_t BlockIndexOf(std::span<const uint8_t> ARecordPtr, int16_t FieldNo);
  // Compares two keys of Def level by level: the first non-zero level
  // result (negated for a descending level when Directed), Agreeing the
  // number of leading levels that compare equal.
  int16_t CompareKeys(const uint8_t* X, const uint8_t* Y, const TTdbSortDef& Def,
                      TStrCmpOptions Options, bool Directed, int32_t& Agreeing);
  // CompareKeys for a calculated Def: one level of its result type.
  int16_t CompareCalculatedKeys(const uint8_t* X, const uint8_t* Y, const TTdbSortDef& Def,
                                TStrCmpOptions Options, int32_t& Agreeing);
  // How the keys of one definition compare, worked out from its levels and
  // columns once rather than at every comparison of a sort or a tree: per
  // level the column's size, null byte and collation, and whether its text
  // takes the built-in collation's direct path.
  struct TKeyLevelPlan {
    TTdbSortLevel Level;  // as planned: a changed definition is planned anew
    int16_t ColumnSize = 0;
    bool NullByte = false;
    TTdbKeyNumber Number = TTdbKeyNumber::None;  // None: compared by type
    bool Text = false;                           // a string level of a string type: collated
    bool AnsiBuiltIn = false;                    // ANSI text of locale 512 at level 6 and up
    bool ShortAnsi = false;  // AnsiBuiltIn counted by one byte in a key of varying size
    uint32_t Locale = 0;
    TStrCmpOptions Options = 0;  // the column's own
  };
  struct TKeyPlan;
  // Compares the levels of two keys (behind their record numbers) that
  // leave Room bytes, as CompareKeys describes.
  using TKeyCompare = int16_t (*)(const TKeyPlan& Plan, const uint8_t* X, const uint8_t* Y,
                                  size_t Room, TStrCmpOptions Options, bool Directed,
                                  int32_t& Agreeing);
  struct TKeyPlan {
    const TTdbSortDef* Def = nullptr;  // none: a free place
    uint64_t DefChanges = 0;           // Def's stamp when planned
    uint64_t ColumnChanges = 0;
    int16_t TableLevel = 0;
    bool VarSize = false;
    bool Numbers = false;  // every level compares as a number (Number)
    std::vector<TKeyLevelPlan> Levels;
    // Chosen by the levels' types: a key of one number level, the common
    // key of a tree, compares without a loop or a dispatch per level.
    TKeyCompare Compare = nullptr;
    // IndexLess of such a key with the record number after it as one
    // function, for a tree's search; none for other keys.
    TCompareFunction::Direct IndexLess = nullptr;
  };
  // Def's plan, made when Def (by its stamp), the columns or the table
  // level differ from what a kept plan was made of. requires: Def not
  // calculated.
  const TKeyPlan& KeyPlanOf(const TTdbSortDef& Def, int16_t TableLevel);
  // Plans of the definitions compared lately: inserting a record compares
  // in each index in turn, so several are kept.
  std::array<TKeyPlan, 8> FKeyPlans;
  size_t FNextKeyPlan = 0;
  // The plan KeyPlanOf gave last: a tree search compares in one index only.
  size_t FLastKeyPlan = 0;
  // The bulk build's key source (Param: its state).
  bool NextBulkKey(void* Param, uint8_t* Item, int32_t& ItemSize);
  // 0 when no two keys of the open index File agree; else 30 naming its
  // key columns.
  int16_t RefuseDuplicateKeys(TTdbIndexFile& File);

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
