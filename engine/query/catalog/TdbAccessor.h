// The record accessor: the engine's one way to read the records of a
// relation. It holds a position (a physical record number), a copy of the
// current record read lazily, a work record for editing, and one value per
// column that refers into the current record's slots.
//
// Positions: -1 before the first record, 0 the new record of an append in
// progress, > 0 a physical record number.
//
// Paths: record order (sort number 100), the accessor's bookmark list (101)
// or an index (its slot), each forwards or reversed, with an optional
// inclusive range (record numbers on record order, keys on an index; a
// bound is unset when its record number is 0) and an optional filter.
// Moves skip records the filter rejects; the sequence number counts every
// record of the path passed over, rejected ones included (-1 unknown, -2
// not computable). Moves answer -19 when there is no record.
//
// Keys: the current key and both bounds are TTdbLongIndexInfo blocks, of
// which the first IndexInfoSize() bytes count: 4 on bookmarks, the native
// sort key on record order, the index file's key size on an index.
//
// Position stack: Push writes, on the services' byte stack, the upper
// bound, the lower bound, the current key (IndexInfoSize() bytes each), the
// index number, the access type, the buffer flag (1 byte each), the
// sequence number and the record number (4 bytes each); Pop reads them
// back in reverse. Pushes and pops nest strictly.
//
// Threads: an accessor belongs to one session and is used by one thread at
// a time. It registers itself as a listener of its relation for its whole
// life; the relation must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbCommon.h"
#include "engine/core/TdbData.h"
#include "engine/core/dwUtils.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

// TTdbAccessType comes from the relation's unit (TdbRelation.h).

// Column pairs for copying records: FieldNos[0][i] the source column and
// FieldNos[1][i] the target column of pair i, for the first Size pairs.
struct TTdbTransferVector {
  static constexpr int32_t kMaxPairs = 1000;
  uint16_t Size = 0;
  std::array<std::array<int16_t, kMaxPairs>, 2> FieldNos{};
};

// Whether a column of type code Type keeps its value apart from the
// record (Memo, Blob, WideMemo): the record's slot holds only where the
// value is stored.
bool TdbIsLongColumn(int16_t Type);

// Long column FieldNo of Record, a record of Relation, read from where it
// is stored into DataType: a Memo as ANSI text, a WideMemo as wide text, a
// Blob as its bytes (null when empty). -52 for any other column type.
int16_t TdbGetLongValue(TTdbRelation& Relation, std::span<const uint8_t> Record, int16_t FieldNo,
                        TTdbDataValue& DataValue, const TTdbDataType* DataType);

enum TTdbEditState : uint8_t { esBrowse, esAppend, esEdit };
enum TTdbTakeOverMode : uint8_t { tomIgnore, tomMove, tomCopy };

// A key buffer of an accessor, made on first use. Most accessors never
// range, save a key or even step through an index, and four zeroed 32 KB
// buffers made for each one cost a cursor on a one-row result more than
// the look-up that filled it. Read before it is made it is the empty key.
class TTdbLazyIndexInfo {
 public:
  TTdbLongIndexInfo* get() {
    if (!FInfo) FInfo = TTdbLongIndexInfo::Create();
    return FInfo.get();
  }
  TTdbLongIndexInfo* operator->() { return get(); }
  TTdbLongIndexInfo& operator*() { return *get(); }
  const TTdbLongIndexInfo* operator->() const { return FInfo ? FInfo.get() : &Empty(); }
  const TTdbLongIndexInfo& operator*() const { return *operator->(); }
  // No record: what a made buffer would say after SetDateiVerweis(0).
  void ClearRecord() {
    if (FInfo) FInfo->SetDateiVerweis(0);
  }
  // Takes Info over as the buffer, instead of a copy into a made one.
  void Adopt(std::unique_ptr<TTdbLongIndexInfo> Info) { FInfo = std::move(Info); }
  // Gives the buffer up (null when none was made): the key reads as empty.
  std::unique_ptr<TTdbLongIndexInfo> Release() { return std::move(FInfo); }
  void Swap(TTdbLazyIndexInfo& Other) { FInfo.swap(Other.FInfo); }

 private:
  static const TTdbLongIndexInfo& Empty();
  std::unique_ptr<TTdbLongIndexInfo> FInfo;
};

class TTdbAccessor : public TdwObjectWithInterfaces, public IRelationListener {
 public:
  // Both record buffers zero-filled at the relation's record size, before
  // the first record, no work record, record order, browsing; registered
  // as a listener of Relation under Tag.
  TTdbAccessor(TTdbRelation& Relation, std::u16string Tag);
  // The same on Other's relation, copying the unidirectional flag; no tag.
  static std::unique_ptr<TTdbAccessor> CreateClone(const TTdbAccessor& Other);
  // Unregisters from the relation.
  ~TTdbAccessor() override;
  TTdbAccessor(const TTdbAccessor&) = delete;
  TTdbAccessor& operator=(const TTdbAccessor&) = delete;

  TTdbRelation* Relation() const { return FRelation; }
  TTdbRltnIdx RltnIdx() const { return FRelation->RltnIdx(); }
  TTdbServices& Services() const { return FRelation->Services(); }
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  const std::u16string& Tag() const { return FTag; }
  bool IsUnidirectional() const { return FIsUnidirectional; }
  void SetIsUnidirectional(bool Value) { FIsUnidirectional = Value; }
  TTdbAccessType AccessType() const { return FCurrentAccessType; }
  TTdbIndexNo CurrentIndexNo() const { return FCurrentIndexNo; }
  TTdbEditState EditState() const { return FCurrentEditState; }
  int32_t RecordNo() const { return FCurrentRecordNo; }
  int32_t WorkRecordNo() const { return FWorkRecordNo; }

  // ---- Record buffers.

  void InvalidateRecBuf() { FCurrentRecBufUpdated = false; }
  // Before the first record (or on the new record): the current buffer
  // becomes an empty record, 0. Otherwise the record is read; on success
  // the buffer is marked up to date. The read result.
  int16_t UpdateRecBuf();
  // The work buffer while the position is the work record; else the
  // current buffer, refreshed first when stale. A record that cannot be
  // read or computed raises ETdbEngine with its code; before the first
  // record a failed refresh leaves the empty record.
  std::span<uint8_t> RecordPtr();
  // As RecordPtr, but a failed refresh raises ETdbEngine with its code
  // before the first record too.
  std::span<uint8_t> RecordPtrExc();
  // Raises the failed refresh Result (negative) with the message the
  // relation recorded for it, arguments and all.
  [[noreturn]] void RaiseFailedRead(int16_t Result) const;
  // Whether RecBuffer is the record RecordPtr answers now, without a read:
  // a condition handed the accessor's own record reads it in place.
  bool IsCurrentRecord(std::span<const uint8_t> RecBuffer) const {
    if (FCurrentRecordNo < 0) return false;
    if (FCurrentRecordNo == FWorkRecordNo)
      return RecBuffer.data() == FWorkRecBuf.data() && RecBuffer.size() == FWorkRecBuf.size();
    return FCurrentRecBufUpdated && RecBuffer.data() == FCurrentRecBuf.data() &&
           RecBuffer.size() == FCurrentRecBuf.size();
  }

  // The value of column FieldNo (from 1) referring into the current record
  // buffer; an empty value for long columns. requires: 1 <= FieldNo <=
  // column count.
  TTdbDataValue* GetField(int16_t FieldNo) { return &FFields[FieldNo - 1]; }
  // The column's data type. requires: 1 <= ColumnNo <= column count.
  const TTdbDataType* GetDataType(int16_t ColumnNo) const {
    return FRelation->GetColumnDef(ColumnNo)->DataType();
  }

  // ---- Position.

  // Before the first record.
  void ToBoT();
  // Positions on a physical record without looking at path, range or
  // filter: -19 below -1 or above the record count, and for 0 unless an
  // append is under way.
  int16_t GotoRecord(int32_t RecordNo);
  // Filtered moves on the path: 0, -19, or an index or filter error. Next
  // from before the first record is First; past the path's end during an
  // append it lands on the new record (0).
  int16_t First();
  int16_t Last();
  int16_t Next();
  int16_t Prior();
  // Delta times Next or Prior; 0 checks the current record, moving on (or
  // to Last) when it is not valid.
  int16_t MoveBy(int32_t Delta);
  // The SequenceNo-th record of the path: its record number, or a negative
  // code. An index path starts from the nearest of first, last and current
  // record and walks under a read lock.
  int32_t GotoSequenceNo(int32_t SequenceNo);
  int32_t SequenceNo();
  // Records on the path; counted by walking under a read lock when a
  // filter or an index range is set, -1 (unknown) from 10,000 records on.
  int32_t RecordCount();
  static constexpr int32_t kMaxCountedRecords = 10000;
  // RecordNo (0..record count) lies on the path, inside the range (tested
  // with IndexBuffer on an index; without one the key is computed from
  // RecBuffer) and passes the filter (judged on this accessor's current
  // record).
  bool IsValidRecord(int32_t RecordNo, std::span<const uint8_t> RecBuffer,
                     const TTdbLongIndexInfo* IndexBuffer);
  bool IsValidRecord();

  // ---- Path, range, filter, bookmarks.

  // 100 record order, 101 bookmarks (on the first bookmark when the
  // current record is not listed), else an index; an index that cannot
  // open raises ETdbEngine 95 with its name. Clears the range.
  void SetAccess(TTdbSortNo AccessId, bool Reverse);
  void SetAccess(TTdbAccessType AccessType, TTdbIndexNo IndexNo, bool Reverse);
  // The index and bounds the condition names, forwards; else unchanged.
  void SetBestAccess(TTdbCondition& Condition);
  int32_t GetIndexInfoSize() const { return FIndexInfoSize; }
  // Copies the given bounds (nullptr unsets one); effective on the next
  // move.
  void SetRange(TTdbIndexNo IndexNo, const TTdbLongIndexInfo* LowerBound,
                const TTdbLongIndexInfo* UpperBound);
  // The same with bounds made for this accessor, taken over instead of
  // copied (both required).
  void SetRange(TTdbIndexNo IndexNo, std::unique_ptr<TTdbLongIndexInfo> LowerBound,
                std::unique_ptr<TTdbLongIndexInfo> UpperBound);
  // Bounds from text (record numbers or key items split by Separator); an
  // empty text leaves its bound. 0 or the first failure.
  int16_t SetRange(TTdbIndexNo IndexNo, std::u16string_view LowerBound,
                   std::u16string_view UpperBound, char16_t Separator);
  void ClearRange();
  // Takes Info (all bytes zero) over as the buffer of the current key,
  // which would be made zeroed at its first use.
  void AdoptKeyBuffer(std::unique_ptr<TTdbLongIndexInfo> Info) {
    FCurrentIndexInfo.Adopt(std::move(Info));
  }
  // Gives up the buffers of the current and the next key and of the
  // bounds, those that were made, into Into; the accessor then has neither
  // key nor range.
  void ReleaseKeyBuffers(std::vector<std::unique_ptr<TTdbLongIndexInfo>>& Into);
  void GetRange(TTdbLongIndexInfo& LowerBound, TTdbLongIndexInfo& UpperBound) const;
  bool HasRange() const;
  bool IsReverse() const { return FReverse; }
  // Owns the filter; the old one is freed.
  void SetFilter(std::unique_ptr<TTdbCondition> Filter) { FFilter = std::move(Filter); }
  // Swaps without freeing: the caller owns the returned filter.
  std::unique_ptr<TTdbCondition> ExchangeFilter(std::unique_ptr<TTdbCondition> Filter) {
    std::swap(FFilter, Filter);
    return Filter;
  }
  bool IsFiltered() const { return FFilter != nullptr; }
  TTdbBookmarkList& Bookmarks() { return *FBookmarks; }
  void SetBookmarks(std::unique_ptr<TTdbBookmarkList> Bookmarks);
  std::unique_ptr<TTdbBookmarkList> ExchangeBookmarks(std::unique_ptr<TTdbBookmarkList> Bookmarks);
  // The sequence number becomes unknown on the bookmark path.
  void BookmarksChanged();
  // By the relation's order SortOrder, or by record number when empty.
  int16_t SortBookmarks(std::u16string_view SortOrder);
  // Walks the relation under a read lock (SetBestAccess(Condition) for the
  // first two) and ends on record order forwards, lock released, also on
  // an exception. Append adds every record the condition holds for and
  // ReferenceAccessor (when given) accepts; Remove deletes them from
  // Bookmarks; Intersect keeps only those among Bookmarks. The lock error,
  // or 0.
  int16_t AppendBookmarks(TTdbCondition& Condition, TTdbAccessor* ReferenceAccessor,
                          TTdbBookmarkList& Bookmarks);
  int16_t RemoveBookmarks(TTdbCondition& Condition, TTdbBookmarkList& Bookmarks);
  int16_t IntersectBookmarks(TTdbCondition& Condition, TTdbBookmarkList& Bookmarks);
  const TTdbLongIndexInfo& CurrentIndexInfo() const { return *FCurrentIndexInfo; }
  const TTdbSortDef* CurrentSortDef();

  // ---- Searching.

  // The first record whose key in index IndexNo equals the key built from
  // IndexString: 1 positioned, 0 none, -95 when the index cannot open. No
  // lock; range and filter are not consulted.
  int16_t LocateRecord(TTdbIndexNo IndexNo, std::u16string_view IndexString, char16_t Separator);
  // Under a read lock, from IndexInfo on in index IndexNo, the first valid
  // record (with Exact set: only while IndexItemCount leading levels
  // agree); Exact := whether they agree. The record number, 0 (position
  // restored), or the lock error.
  int32_t LocateRecord2(TTdbIndexNo IndexNo, const TTdbLongIndexInfo& IndexInfo,
                        int32_t IndexItemCount, bool& Exact);
  // Walks Accessor from its first record until one is valid for this
  // accessor; stays there when Move, else returns to where it was. Lock
  // failure or a walk error raise ETdbEngine 9999.
  bool FindFirstCommonRecord(TTdbAccessor& Accessor, bool Move);

  // ---- State.

  void Push();
  void Pop();
  // Record order forwards, before the first record, no filter, no
  // bookmarks, no full-text result.
  void Reset();
  // Takes over Accessor's position and record (same relation); tomMove and
  // tomCopy also its work record, edit state, path, keys and bounds, and
  // its bookmarks (moved, or copied).
  void TakeOver(TTdbAccessor& Accessor, TTdbTakeOverMode Mode);

  std::function<void(TTdbAccessor& Sender, int32_t DeletedRecordNo, int32_t MovedRecordNo)>
      OnRecordDeleted;
  std::function<void()> OnRelationChanged;
  std::function<void()> OnRelationEmptied;

  // ---- Field values.

  // Column FieldNo of the current record converted into DataType (written
  // into DataValue through DataType). Long columns answer through
  // GetLongValue.
  int16_t GetValue(int16_t FieldNo, TTdbDataValue& DataValue, const TTdbDataType* DataType);
  // Column FieldNo of an integer type as GetValue into that very type gives
  // it, as a number (Null: NULL, Number 0), without a value to write and
  // decode again: a condition comparing a column with a number on every
  // record. False, nothing read, for a column of another type, or where
  // GetValue reads through the relation (a work record, a buffer switched
  // in): GetValue answers then.
  bool GetOwnInteger(int16_t FieldNo, const TTdbIntegerType& Type, int64_t& Number, bool& Null) {
    // Only the column's own type: a NULL of it is NULL (never a default),
    // and every number of it is in its range.
    const TTdbDataValue* field = GetOwnValue(FieldNo, Type);
    if (field == nullptr) return false;
    Null = Type.NullOf(*field);
    Number = Null ? 0 : Type.IntegerOf(*field);
    return true;
  }
  // Column FieldNo as GetValue into its own type Type gives it, referring
  // into the current record instead of copied: a condition comparing a
  // text column with a constant on every record reads it in place. nullptr,
  // nothing read, for a column of another type or where GetValue reads
  // through the relation (a work record, a buffer switched in). A NULL
  // slot of a type that is not nullable is GetValue's default, not this.
  const TTdbDataValue* GetOwnValue(int16_t FieldNo, const TTdbDataType& Type) {
    // In its own type GetValue makes a copy of the slot, which the slot
    // itself already is; only a NULL read by a type that is not nullable
    // becomes the type's default there.
    if (FRelation->GetColumnDef(FieldNo)->DataType() != &Type) return nullptr;
    const std::span<const uint8_t> record = OwnRecord(FieldNo);
    return record.empty() ? nullptr : OwnField(record, FieldNo);
  }
  // Where GetOwnValue(FieldNo, Type) finds the column in the record
  // OwnRecord gives: its slot's offset there; -1 where it reads elsewhere.
  // It holds while the relation's definitions stay (DefinitionChanges).
  int32_t OwnSlot(int16_t FieldNo, const TTdbDataType& Type) const {
    if (FieldNo < 1 || static_cast<size_t>(FieldNo) > FFields.size() ||
        FRelation->GetColumnDef(FieldNo)->DataType() != &Type)
      return -1;
    const TTdbDataValue& field = FFields[static_cast<size_t>(FieldNo - 1)];
    if (!TTdbDataType::IsReference(field)) return -1;
    return static_cast<int32_t>(static_cast<const uint8_t*>(field.DataPtr()) -
                                FCurrentRecStore.data());
  }
  // The accessor's own current record, read if it was not, as GetValue
  // reads column FieldNo from it; empty where GetValue reads elsewhere (a
  // work record, a buffer switched in, a key's copy). A filter comparing
  // several columns of every record reads them where they lie. It refers
  // into the accessor's own store.
  std::span<const uint8_t> OwnRecord(int16_t FieldNo) {
    // A record already read, not the work record, is what ColumnRecord
    // gives: every column after a row's first finds it without a call.
    const bool read =
        FCurrentRecBufUpdated && (FCurrentRecordNo < 0 || FCurrentRecordNo != FWorkRecordNo);
    const std::span<const uint8_t> record = read ? FCurrentRecBuf : ColumnRecord(FieldNo);
    if (record.data() != FCurrentRecStore.data()) return {};
    return record;
  }
  // While set, GetValue answers a column that the key of the index walked
  // holds exactly (TTdbRelation::ExactKeyLevelOffset) from that key, so
  // that a walk reading only such columns reads no record. A change of the
  // relation ends it: the key in hand may no longer be the record's.
  void SetKeyValuesServed(bool Value) { FKeyValuesServed = Value; }
  // A record whose slot of column FieldNo holds the current record's
  // value: the key's copy where GetValue would answer from the key, else
  // the record itself (RecordPtr).
  std::span<uint8_t> ColumnRecord(int16_t FieldNo);
  // Memo, Blob and WideMemo columns; -52 for any other column type.
  int16_t GetLongValue(int16_t FieldNo, TTdbDataValue& DataValue, const TTdbDataType* DataType);

  // ---- Editing. Appending needs the append right (34 is recorded at once,
  // the post refused with -34), editing the edit right (-160). Edit polls
  // for the record's edit lock every 100 ms of the process clock until the
  // services' LockingTimeout, holding the read lock only per attempt; the
  // last refusal (-105) is returned. No edit lock is kept outside esEdit.

  // Preset: a new record with defaults and a reserved record id in the
  // current buffer, position 0; else an empty record, no reserved id.
  int16_t InitRecord(bool Preset);
  int16_t Append();
  int16_t Edit();
  // Stores the work record: replaces the edited one, or appends.
  int16_t Post();
  // Gives back the edit lock, or the reserved id and the old position.
  void Cancel();
  // Deletes the current record under the upgrade lock.
  int16_t DeleteRecord();
  int16_t AppendRecord();
  int16_t ReplaceRecord(std::span<const uint8_t> OrigRecBuffer);
  int32_t WorkRecordId() const { return FWorkRecordId; }
  TTdbBlobDataList& PendingBlobs() { return FPendingBlobs; }
  // Append, then a copy of the current record without its record id; long
  // values become pending. -34 without the append right.
  int16_t AppendDuplicate();
  // Writes RecordPtr with the pending values to record RecordNo (0
  // appends) without lock or edit state: -19 below 0 or above the record
  // count. The pending values are dropped afterwards.
  int16_t WriteTo(int32_t RecordNo);

  // ---- Field values (FieldNo from 1). Long columns (Memo, Blob, WideMemo)
  // are pending values of the work record until it is written.

  int16_t SetValue(int16_t FieldNo, const TTdbDataValue& DataValue, const TTdbDataType* DataType);
  // As SetValue, through the relation's conversions of any type.
  int16_t PutFieldValue(int16_t FieldNo, const TTdbDataValue& Value, const TTdbDataType* DataType);
  // From the current key when the column is a level of the current index
  // (0; not for Test 3), else read from the record (1; for Test 3 the read
  // result).
  int16_t GetFieldValue(int16_t Test, int16_t FieldNo, TTdbDataValue& Value);
  // The column as text: 1 for a value, 0 for null or empty, or the negative
  // read error.
  int16_t GetAsString(int16_t FieldNo, std::string& S);
  int16_t GetAsString(int16_t FieldNo, std::u16string& S);
  // Undefined stores null; long columns take the text as it is.
  int16_t SetAsStringA(int16_t FieldNo, std::string_view S, bool Undefined);
  int16_t SetAsStringW(int16_t FieldNo, std::u16string_view S, bool Undefined);
  // A 4-byte integer slot; false for null.
  bool ReadInt32(int16_t FieldNo, int32_t& Value);
  void WriteInt32(int16_t FieldNo, int32_t Value, bool IsNull);
  // The record id in RecordPtr, or the negative error.
  int32_t GetRecordId();
  int16_t GetRecordId(int32_t& RecordId);
  int16_t SetRecordId(int32_t RecordId);
  // Whole records of the relation's record size. GetRecord reads a stored
  // record that the accessor holds no up-to-date copy of straight into
  // RecBuffer (the record's size), leaving its own copy to be read when
  // needed; ETdbEngine when the record cannot be read.
  void GetRecord(std::span<uint8_t> RecBuffer);
  void SetRecord(std::span<const uint8_t> RecBuffer);

  // ---- Long values in chunks. A read transfer serves a pending value, or
  // one loaded under a read lock for the transfer only; sizes and offsets
  // are bytes (a wide memo's characters count two). A Blob's 2-byte type
  // lies before offset 0 when read (start -2 includes it) and at offset 0
  // when written. Chunks outside the value are refused with -43.

  // The size, 0 for an empty value (no transfer then), or a negative
  // error (-168 for a column that is no long one).
  int32_t InitGetBlob(int16_t FieldNo, int32_t MaxSize, uint16_t& BlobType);
  int16_t GetBlobChunk(int32_t Start, int32_t Size, void* Data);
  void DoneGetBlob();
  // A pending value of Size bytes to be filled by SetBlobChunk.
  int16_t InitSetBlob(int16_t FieldNo, int32_t Size);
  int16_t SetBlobChunk(int32_t Start, int32_t Size, const void* Data);
  void DoneSetBlob();
  // The whole value; MaxLen >= 0 caps it (characters for the wide memo, the
  // blob's type included for the blob).
  int16_t GetMemo(int16_t FieldNo, std::string& Memo, int32_t MaxLen);
  int16_t GetBlob(int16_t FieldNo, std::string& Data, int32_t MaxLen);
  int16_t GetWideMemo(int16_t FieldNo, std::u16string& Memo, int32_t MaxLen);
  int16_t SetMemo(int16_t FieldNo, std::string_view Memo);
  // Data starts with the 2-byte blob type.
  int16_t SetBlob(int16_t FieldNo, std::string_view Data) { return SetMemo(FieldNo, Data); }
  int16_t SetWideMemo(int16_t FieldNo, std::u16string_view Memo);
  int16_t GetBlobType(int16_t FieldNo);
  // Bytes, a blob's type included; -144 for a column that is no long one.
  int64_t GetBlobSize(int16_t FieldNo);
  // The position is the work record and the column has a pending value.
  bool HasPendingBlob(int16_t FieldNo);

  // ---- Copying records between accessors. A column copies by the target's
  // type: long columns as text, others as values the target converts from
  // (-44 when it cannot). The first failed read or write is answered.

  int16_t AssignRecordFrom(TTdbAccessor& Source, bool CopyRecordId);
  int16_t AssignRecordFrom(TTdbAccessor& Source, const TTdbTransferVector& Mapping,
                           bool CopyRecordId);
  // Column pairs copied as text, except Float to Float (value), Relation to
  // Relation (nothing) and texts, numbers, dates and Guids into Link or
  // Relation columns (a wide text put as a value).
  int16_t TransferRecordFrom(TTdbAccessor& Source, const TTdbTransferVector& Mapping);

  // ---- Outside buffers and results.

  // Lets RecBuffer (the relation's record size) stand in for the work
  // record while it is the position, else for the current record (then up
  // to date). The buffer replaced is returned; UnswitchRecBuffer puts it
  // back. The column values keep referring to the accessor's own buffer.
  std::span<uint8_t> SwitchRecBuffer(std::span<uint8_t> RecBuffer);
  void UnswitchRecBuffer(std::span<uint8_t> RecBuffer);
  // Before the first record, with no new record under way: a copy of
  // RecBuffer (the relation's record size) is the current record, standing
  // as a new one (position 0), until the accessor moves; ToBoT drops it.
  // False, nothing done, otherwise.
  bool HoldRecordBeforeFirst(std::span<const uint8_t> RecBuffer);
  // Key work buffer Index (from 0), made at the current key size on first
  // use; a change of path drops them.
  TTdbLongIndexInfo* GetIndexWorkInfo(int32_t Index);
  // Keeps the result of a full-text search (the old one is freed).
  void AddFullTextResult(std::unique_ptr<TTdbFulltextResult> FullTextResult) {
    FFullTextResult = std::move(FullTextResult);
  }
  void ClearFullTextResults() { FFullTextResult.reset(); }
  TTdbFulltextResult* FullTextResult() const { return FFullTextResult.get(); }

  // ---- IRelationListener.

  std::u16string GetTag() override { return FTag; }
  void RecordMoved(int32_t RecNo, int32_t FromRecNo) override;
  void RecordChanged(int32_t RecNo) override;
  void TableChanged() override;
  void TableCleared() override;
  void IsIndexUsed(TTdbIndexNo IndexNo, bool& CanDelete) override;
  void IndexRemoved(TTdbIndexNo IndexNo) override;
  bool IsRecordEdited(int32_t RecNo) override;

 private:
  // A record holding column FieldNo as the current key has it, when
  // GetValue may answer from the key; empty when the record must be read.
  std::span<uint8_t> KeyValueRecord(int16_t FieldNo);
  // Column FieldNo's value referring into Record, what ColumnRecord gave,
  // when that is the accessor's own current record; nullptr otherwise.
  const TTdbDataValue* OwnField(std::span<const uint8_t> Record, int16_t FieldNo) const {
    // A filter or a calculation reads a few columns of every record: the
    // column values made at construction already refer into the accessor's
    // own current record. A work record or a buffer switched in from
    // outside is read through the relation.
    const TTdbDataValue& field = FFields[static_cast<size_t>(FieldNo - 1)];
    if (Record.data() != FCurrentRecStore.data() || TTdbDataType::IsEmpty(field)) return nullptr;
    return &field;
  }
  // Where the current index's keys hold column FieldNo for GetFieldValue;
  // nullptr when its value is read from the record. Every row of a walk
  // asks again: the answer kept for the walk's index and definitions is
  // given without a call.
  const TTdbRelation::TKeyValueSource* KeyValueSource(int16_t FieldNo) {
    if (FKeyValueIndexNo == FCurrentIndexNo && FKeyValueChanges == FRelation->DefinitionChanges() &&
        FieldNo >= 1 && static_cast<size_t>(FieldNo) <= FKeyValueColumns.size())
      if (const TKeyValueColumn& column = FKeyValueColumns[static_cast<size_t>(FieldNo - 1)];
          column.State != 0)
        return column.State > 0 ? &column.Source : nullptr;
    return LookUpKeyValueSource(FieldNo);
  }
  // The current key is the key of the stored current record.
  bool KeyIsCurrentRecords() const;
  // GetFieldValue where the key does not hold the column at a fixed place:
  // measured in the key, or read from the record. Out of line, so that the
  // read from the key on every row of a walk stays short.
  [[gnu::noinline]] int16_t FieldValueBeyondKey(int16_t Test, int16_t FieldNo,
                                                TTdbDataValue& Value);
  // KeyValueSource when nothing is kept for the column yet.
  const TTdbRelation::TKeyValueSource* LookUpKeyValueSource(int16_t FieldNo);

  // Holds a read lock of the relation until the end of the scope.
  class ReadLock {
   public:
    explicit ReadLock(TTdbRelation& Relation) : FRelation(Relation) {
      FResult = FRelation.BeginRead(true);
    }
    ~ReadLock() {
      if (FResult >= 0) FRelation.EndRead();
    }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;
    int16_t Result() const { return FResult; }

   private:
    TTdbRelation& FRelation;
    int16_t FResult;
  };

  void BuildFields();
  void AllocKeys();
  void CalcCurrentKey();
  // The current key on record order, for the current record (> 0).
  void CalcNativeKey();
  // The current buffer holds the current record: marked up to date, with
  // its key under an index path.
  void CurrentRecBufTaken();
  TTdbIndexFile* OpenCurrentIndex();
  bool HasLower() const { return FRangeLowerBound->DateiVerweis() > 0; }
  bool HasUpper() const { return FRangeUpperBound->DateiVerweis() > 0; }
  void Place(int32_t RecordNo);
  // Place for the record of the key an index step just found in
  // FCurrentIndexInfo.
  void PlaceFromIndex();
  // Unfiltered steps in the path's own direction.
  int16_t StepFirst(bool Low);
  int16_t StepNext(bool Up);
  int16_t StepRecordNo(bool Up);
  // Unfiltered steps, reverse applied.
  int16_t RawFirst() { return StepFirst(!FReverse); }
  int16_t RawLast() { return StepFirst(FReverse); }
  int16_t RawNext();
  int16_t RawPrior();
  // 0 passes, 1 rejected, negative an error of the filter.
  int16_t TestFilter();
  int16_t TestFilter(std::span<const uint8_t> Record);
  int16_t Filtered(int16_t Result, bool Forward);
  int32_t CountByWalking();
  int16_t InitNewRecord(std::span<uint8_t> Buffer);
  // The column's pending entry, or nullptr.
  TTdbBlobData* FindPending(int16_t FieldNo);
  // The column's pending entry, else a free one taken over (emptied), else
  // a new one.
  TTdbBlobData& TakePending(int16_t FieldNo);
  int16_t SetLongValue(int16_t FieldNo, const TTdbDataValue& Value, const TTdbDataType* DataType);
  int16_t RefuseChunk(int32_t Start, int32_t Size);
  // The whole long value read in one chunk from -Prefix: at most MaxLen
  // (when >= 0) units of Unit bytes.
  int16_t ReadWhole(int16_t FieldNo, int32_t MaxLen, int32_t Prefix, int32_t Unit,
                    std::string& Bytes);
  int16_t CopyColumn(TTdbAccessor& Source, int16_t SourceNo, int16_t TargetNo);
  int16_t TransferColumn(TTdbAccessor& Source, int16_t SourceNo, int16_t TargetNo);
  // Copy for each pair of Mapping naming columns of both relations, until
  // one fails; the last result.
  int16_t ForEachPair(TTdbAccessor& Source, const TTdbTransferVector& Mapping,
                      const std::function<int16_t(int16_t SourceNo, int16_t TargetNo)>& Copy);

  TTdbRelation* FRelation;
  std::u16string FName;
  std::u16string FTag;
  bool FIsUnidirectional = false;
  TTdbAccessType FCurrentAccessType = tatRecordNo;
  TTdbIndexNo FCurrentIndexNo = -1;
  bool FReverse = false;
  std::unique_ptr<TTdbCondition> FFilter;
  std::unique_ptr<TTdbBookmarkList> FBookmarks;
  int32_t FIndexInfoSize = 4;
  TTdbLazyIndexInfo FCurrentIndexInfo;
  TTdbLazyIndexInfo FRangeLowerBound;
  TTdbLazyIndexInfo FRangeUpperBound;
  // Where an index step puts the key it finds: taken for the current key
  // when the step lands, so that a step that fails leaves the current key
  // as it was without a copy kept of it.
  TTdbLazyIndexInfo FNextKey;
  int32_t FCurrentRecordNo = -1;
  int32_t FCurrentSequenceNo = -1;
  bool FCurrentRecBufUpdated = false;
  // The record whose key FCurrentIndexInfo holds as the index step found
  // it, until that record is read: its reading need not work the key out
  // again (0: none).
  int32_t FKeyFromIndexNo = 0;
  bool FKeyValuesServed = false;
  // The columns GetValue took from the key, each at its place in a record.
  std::vector<uint8_t> FKeyValueStore;
  // KeyValueSource's answers by column, for index FKeyValueIndexNo as its
  // definitions stood at stamp FKeyValueChanges: a walk reading a column
  // from every key looks it up in the index definition once.
  struct TKeyValueColumn {
    int8_t State = 0;  // 0 not looked up, 1 in the key, -1 read from the record
    TTdbRelation::TKeyValueSource Source;
  };
  std::vector<TKeyValueColumn> FKeyValueColumns;
  TTdbIndexNo FKeyValueIndexNo = -1;
  uint64_t FKeyValueChanges = 0;
  // The record buffers are views: of the accessor's own storage, or of a
  // buffer switched in from outside.
  std::vector<uint8_t> FCurrentRecStore;
  std::span<uint8_t> FCurrentRecBuf;
  // References into FCurrentRecStore: the storage is never reallocated.
  std::vector<TTdbDataValue> FFields;
  int32_t FWorkRecordNo = -1;
  std::vector<uint8_t> FWorkRecStore;
  std::span<uint8_t> FWorkRecBuf;
  int32_t FWorkRecordId = -1;
  int32_t FSavedRecordNo = -1;
  TTdbBlobDataList FPendingBlobs;
  TTdbEditState FCurrentEditState = esBrowse;
  bool FRecordDeleted = false;
  std::unique_ptr<TTdbFulltextResult> FFullTextResult;
  std::vector<std::unique_ptr<TTdbLongIndexInfo>> FSortInfoWorkBuffers;
  // The running chunk transfer: its column (0 none), direction, and whether
  // its value was loaded only for it.
  int16_t FBlobTransferFieldNo = 0;
  bool FBlobTransferWriting = false;
  bool FBlobTransferTransient = false;
};

}  // namespace tdb
