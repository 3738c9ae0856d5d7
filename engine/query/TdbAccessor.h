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

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbCommon.h"
#include "engine/core/TdbData.h"
#include "engine/core/dwUtils.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

// TTdbAccessType comes from the relation's unit (TdbRelation.h).
enum TTdbEditState : uint8_t { esBrowse, esAppend, esEdit };
enum TTdbTakeOverMode : uint8_t { tomIgnore, tomMove, tomCopy };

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
  // current buffer, refreshed first when stale (a read error leaves the old
  // content).
  std::span<uint8_t> RecordPtr();
  // As RecordPtr, but a failed refresh raises ETdbEngine with its code.
  std::span<uint8_t> RecordPtrExc();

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
  // Bounds from text (record numbers or key items split by Separator); an
  // empty text leaves its bound. 0 or the first failure.
  int16_t SetRange(TTdbIndexNo IndexNo, std::u16string_view LowerBound,
                   std::u16string_view UpperBound, char16_t Separator);
  void ClearRange();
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
  void BuildFields();
  void AllocKeys();
  void CalcCurrentKey();
  TTdbIndexFile* OpenCurrentIndex();
  bool HasLower() const { return FRangeLowerBound->DateiVerweis() > 0; }
  bool HasUpper() const { return FRangeUpperBound->DateiVerweis() > 0; }
  void Place(int32_t RecordNo);
  // Unfiltered steps in the path's own direction.
  int16_t StepFirst(bool Low);
  int16_t StepNext(bool Up);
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
  std::unique_ptr<TTdbLongIndexInfo> FCurrentIndexInfo;
  std::unique_ptr<TTdbLongIndexInfo> FRangeLowerBound;
  std::unique_ptr<TTdbLongIndexInfo> FRangeUpperBound;
  std::unique_ptr<TTdbLongIndexInfo> FSavedKey;
  int32_t FCurrentRecordNo = -1;
  int32_t FCurrentSequenceNo = -1;
  bool FCurrentRecBufUpdated = false;
  std::vector<uint8_t> FCurrentRecBuf;
  // References into FCurrentRecBuf: the buffer is never reallocated.
  std::vector<TTdbDataValue> FFields;
  int32_t FWorkRecordNo = -1;
  std::vector<uint8_t> FWorkRecBuf;
  int32_t FWorkRecordId = -1;
  int32_t FSavedRecordNo = -1;
  TTdbBlobDataList FPendingBlobs;
  TTdbEditState FCurrentEditState = esBrowse;
  bool FRecordDeleted = false;
};

}  // namespace tdb
