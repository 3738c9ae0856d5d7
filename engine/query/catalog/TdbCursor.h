// The table cursor: what a table handle of the procedural interface stands
// for. One open view of one relation of a local session with its own record
// accessor, sort order, active filter, background filter, user range and
// marks.
//
// Filters. The active filter decides what the cursor walks: none, an
// incremental condition (the accessor's filter, tested at every move), a
// static list (the records a condition or a word search selected, walked as
// the accessor's bookmark list) or an explicit bookmark list. The
// background filter is prepared beside it; its result is the marks list,
// which doubles as the caller's marked records. ActivateFilter moves the
// background filter to the front, DeactivateFilter moves it back.
// A posted record joins or leaves a static list as its condition and its
// words say, so a word filter never shows a record without its words.
//
// Static lists are computed once and recomputed only when the dirty flag is
// set (a record was deleted, or the relation saw a change of another
// session) and First, Last or Refresh run; Next and MoveBy never refresh.
//
// Results are those of the procedural interface: 0 or more for success;
// -10 unknown column, -11 no record, -15 invalid access, -16 unknown index,
// -18 invalid index definition, -19 not possible here, -20 record not
// deleted, -25 record not written, -31 table not accessible, -57 record not
// in edit mode, -100 engine error, -201 read error. The engine error behind
// such a code stays the session's last error.
//
// Marks stay unique: AddMark and the mark modes skip a record already
// marked, so that after a deletion that moved another record into the freed
// number no mark names a record the caller never marked.
//
// Master/detail. A linked cursor walks the detail records of one record of
// its master cursor: the catalog's link model (automatic links, or the
// static link given) hangs its relation below the master's, and a plan
// with the master's record fixed collects the details into the accessor's
// bookmark list (an active static filter). The list is built again on
// every full rebuild. Links, alias and primary relation set up for the
// build are taken back on every path. A detail whose master alone hangs
// above it keeps the key range of the link's index: a master move along
// the same link works the master's key out once, keeps everything for the
// same key and, for another, lists the new range in place of the old when
// nothing else narrows the list.
//
// Threads: a cursor is used by the thread that calls the interface for its
// handle; it holds no lock of its own. Multi-record operations take the
// relation's read or write lock for their duration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

class TTdbAccessor;
class TTdbAccessorSet;
class TTdbAdlModel;
class TTdbBookmarkList;
class TTdbCatalog;
class TTdbCondition;
class TTdbLocalSession;

enum TTdbFilterKind : uint8_t { tfkNone, tfkIncremental, tfkStatic, tfkBookmarks };

// Called after a record of the cursor's relation was deleted: the session
// and table handles, the deleted record number and the number of the record
// moved into its place (0 when none).
using TTdbTableCallback = void (*)(int16_t SessHdl, int16_t TableHdl, int32_t TRecNo1,
                                   int32_t RecNo2);

class TTdbCursor {
 public:
  static constexpr int32_t kListCapacity = 10000;

  // A cursor with handle ATableHdl on relation RltnIdx of Session's
  // catalog; its accessor is tagged Name. requires: the relation is open
  // and outlives the cursor.
  TTdbCursor(int16_t ATableHdl, TTdbLocalSession& Session, TTdbRltnIdx RltnIdx,
             std::u16string_view Name);
  // A cursor on Source's relation whose accessor is a clone of Source's.
  static std::unique_ptr<TTdbCursor> CreateClone(int16_t ATableHdl, const TTdbCursor& Source);
  virtual ~TTdbCursor();
  TTdbCursor(const TTdbCursor&) = delete;
  TTdbCursor& operator=(const TTdbCursor&) = delete;

  // ---- Lifetime.

  // No filter, the relation and its direct links as base relations, then
  // the full rebuild. Raises ETdbEngine when the rebuild fails.
  virtual void Open();
  // Cancels a pending edit, moves the active filter into the background
  // and empties the background filter and the marks.
  virtual void Close();

  // Checks the relations for changes of other sessions (CheckNet), forgets
  // the record buffer and, when the dirty flag is set, recomputes the
  // static lists: 1; else 0.
  int16_t Refresh(bool CheckNet);
  // Refresh(true).
  int16_t CheckModifications() { return Refresh(true); }

  // ---- Navigation.

  // Refresh(true), then the move: 1, -11 no record, -201 other failures.
  int16_t First();
  int16_t Last();
  // Without refreshing: 0, -11, -201.
  int16_t Next() { return MoveBy(1); }
  int16_t MoveBy(int32_t Delta);
  // -1 before the first record (0); a record valid for the cursor: its
  // number; else -11, position kept.
  int32_t SetRecordNo(int32_t ARecordNo);
  int32_t GetRecordNo() const;
  int32_t GetSequenceNo();
  // SequenceNo, or -11.
  int32_t SetSequenceNo(int32_t SequenceNo);
  int16_t IsSequenced() const { return 1; }
  int32_t GetPhysicalRecordNo() const { return GetRecordNo(); }
  int32_t GetRowCount();

  // ---- Access and sorting.

  // "" or "Nummer" record order, "Markierung" the marks (requires
  // SwitchMarks), else an index name: 0 or -15.
  int16_t SetAccess(std::u16string_view Name, bool SwitchMarks);
  // The sort order of an index (-16 unknown); the same order again does
  // nothing. The rebuild's engine error negated.
  int16_t SetIndex(std::u16string_view IndexName, bool Reverse);
  // An index for SortOrder, created when needed (-18 none); then SetIndex,
  // whose result is answered.
  int16_t SetSortOrder(std::u16string_view SortOrder);
  const std::u16string& Sorting() const { return FSorting; }

  // ---- Filters and ranges.

  // Mode (low four bits): 1 static, 3 unmark, 6 keep marked, 7 mark (3, 6
  // and 7 in the background only), 15 incremental; bits 0x10 case
  // insensitive, 0x20 jokers, 0x40 local formats. Raises ETdbEngine when
  // the condition cannot be built or applied.
  void SetUserSqlFilter(std::u16string_view FilterExpression, TTdbExpressionSyntax Syntax,
                        int16_t Mode, bool Background);
  // A static filter of the records whose words match AFilter, searched in
  // the columns of the first full-text index (level 6; below, every
  // indexed column), narrowed by the condition the filter holds already.
  // Background: the marks; else the accessor's list, its path unchanged.
  // Empty words change nothing. Mode is not used. Raises ETdbEngine when
  // the search fails, the filters unchanged.
  void SetWordFilter(std::u16string_view AFilter, int16_t Mode, bool Background);
  // The background filter becomes the active one. 0.
  int16_t ActivateFilter();
  // The active filter goes into the background.
  void DeactivateFilter();
  TTdbFilterKind ActiveFilterKind() const { return FActiveFilterKind; }
  TTdbFilterKind UserFilterKind() const { return FUserFilterKind; }
  // Requires index access (-15). RangeLower and RangeUpper are record
  // buffers holding the bounds' values; a count <= 0 means every level.
  // requires: both hold RecordSize() bytes.
  int16_t SetUserRange(std::span<const uint8_t> RangeLower, std::span<const uint8_t> RangeUpper,
                       int32_t FieldCountStart, int32_t FieldCountEnd);
  void ClearUserRange();

  // ---- Marks.

  // Raises ETdbEngine 19 for a record number outside the table.
  void AddMark(int32_t RecNo);
  void RemoveMark(int32_t RecNo);
  int16_t ToggleMark(int32_t RecNo);
  bool IsMarked(int32_t RecNo) const;
  int16_t Unmark();
  void ClearMarks();
  int32_t CountMarks() const;
  // Writes the live marks in order; their count. requires: Buffer holds
  // CountMarks() entries.
  int32_t GetMarks(std::span<int32_t> Buffer) const;
  void GetMarks(TTdbBookmarkList& Bookmarks) const;
  int16_t SortMarks(std::u16string_view SortOrder);
  // The marks and the accessor's bookmark list change places.
  void ExchangeMarks(TTdbAccessor& Accessor);
  // Walks from the current record (from an end with Restart) in Delta's
  // direction to the next mark: 1, -11 none, -31 no lock.
  int32_t GotoMark(int32_t Delta, bool Restart);
  // Deletes the marked records under the write lock; ProgressFunc is told
  // every count / 100 marks and stops the run by answering 1. 0 or the
  // first failure.
  int16_t DeleteMarkedRecords(const TTdbProgressFunc& ProgressFunc, bool Transaction);
  // Runs the procedural statements ReplacementText on every record that
  // satisfies the procedural ConditionText (every record when empty), under
  // the write lock; ProgressFunc is told every 1000 records and stops the
  // run by answering non-zero. Answers the records visited; compile, edit
  // and post failures raise.
  int32_t SearchAndReplace(std::u16string_view ConditionText, std::u16string_view ReplacementText,
                           const TTdbProgressFunc& ProgressFunc, bool Transaction);

  // ---- Locate, links and export.

  // Searches the first record of the cursor that satisfies the condition
  // (syntax Syntax; Mode bits 0x10 case insensitive, 0x20 jokers, 0x40
  // local formats) through the catalog's accessor, by the best index the
  // condition names: 1 found, 0 none, -44 for any failure (an engine
  // error recorded). Mode's low four bits 5 move the cursor there; 4 keep
  // its position.
  int16_t Locate(std::u16string_view FilterExpression, TTdbExpressionSyntax Syntax, int16_t Mode);
  // Shows the detail records of record ParentRecNo of the master cursor
  // ParentHdl (found through OnFindCursor), linked by StaticLink
  // ("detail[cols]=master[cols]"; "[]" on one side names a relation
  // column, with or without "$", on the other) or by the automatic links
  // when empty, sorted by SortBy. ParentHdl <= 0 removes the link. 0, or
  // the negated engine error: 16 a master of another session, 154 no
  // relation column, a lock error (the list is then empty and the cursor
  // before the first record). With KeepRecNo > 0 and Kept given, the cursor
  // stays on record KeepRecNo where that is among the detail rows, and Kept
  // tells whether it is (where not, the cursor stands on any row).
  int16_t SetLink(int16_t ParentHdl, int32_t ParentRecNo, std::u16string_view StaticLink,
                  std::u16string_view SortBy, int32_t KeepRecNo = 0, bool* Kept = nullptr);
  int16_t ParentTableHdl() const { return FParentTableHdl; }
  // Appends (-25 when refused) and fills the link columns from the current
  // record of the cursor PrimaryHdl when the link model makes its relation
  // this one's parent. 0.
  virtual int16_t AppendLinked(int16_t PrimaryHdl);
  // Appends (-25 when refused) with the Id index's columns set from
  // IdInfo (items separated by ","). 0.
  virtual int16_t AppendWithIdInfo(std::u16string_view IdInfo);
  // The record id of the record of column FieldNo's linked table (Link) or
  // related table (Relation) whose Id text is IdInfo: -10 for another
  // column, -1 when that table is not open, -11 when not found.
  int32_t FindLinkedRecordId(int16_t FieldNo, std::u16string_view IdInfo, int16_t& MatchKind);
  // The text that shows the linked record RecordId of column FieldNo; -10
  // when the relation refuses.
  int16_t GetLinkInfo(int16_t FieldNo, int32_t RecordId, std::u16string& Str);
  // With Mode 1, appends to Destination one record per record of the
  // cursor: destination column n takes, as text, source column
  // SourceColumns[n - 1] when that is positive (record-id columns are
  // left). Under the destination's write and the cursor's read lock. The
  // records posted, or the first append or post failure. The session's
  // cancel flag stops it between records: 114 is recorded and the records
  // posted so far are answered; so does the user's break (Ctrl+U).
  // Selection and Transaction are not used.
  int32_t ExportInto(TTdbAccessor& Destination, std::u16string_view Selection,
                     std::span<const int16_t> SourceColumns, int32_t Mode, bool Transaction,
                     const TTdbProgressFunc& ProgressFunc);
  // The cursor's accessor takes the state of the catalog's accessor.
  void AttachTable();
  // Context's accessor of the relation takes the cursor's state.
  void RestoreTable(TTdbAccessorSet& Context);

  // Finds the cursor of a table handle for links; the interface installs
  // it. Without it, links to other cursors fail with 16.
  std::function<TTdbCursor*(int16_t TableHdl)> OnFindCursor;

  // Has no effect; nothing calls it.
  int16_t Mark(std::u16string_view Expression, int16_t Mode, const TTdbProgressFunc& ProgressFunc);

  // ---- Editing.

  virtual int16_t Append();
  // Append, then a copy of the current record without its record id; its
  // long values become pending values of the new record. -25 when the
  // accessor refuses.
  virtual int16_t AppendDuplicate();
  virtual int16_t AppendConfirm();
  virtual int16_t AppendCancel();
  virtual int16_t Edit();
  virtual int16_t EditConfirm();
  virtual int16_t EditCancel();
  virtual int16_t DeleteRecord();

  // ---- Long values in chunks, through the accessor's pending values. Sizes
  // and offsets are bytes (a wide memo's characters count two). A blob's
  // 2-byte type is not part of the value read (it comes back in BlobType)
  // but leads the value written.
  //
  // A read left open (InitGetBlob without PerformGetBlob or DoneGetBlob) is
  // ended by the next InitGetBlob and before an append or edit starts, so a
  // value loaded for it never stands for another record's.

  // Prepares column FieldNo of the current record for reading: the size of
  // its value (0 for an empty one: nothing to read), -10 for a column
  // outside 1..count, -100 when the accessor refuses (a column that is no
  // long one). MaxSize is not used.
  int32_t InitGetBlob(int16_t FieldNo, int32_t MaxSize, uint16_t& BlobType);
  // Blob.size() bytes of the prepared value from Start: 0, or -100 for a
  // chunk outside it.
  int16_t GetBlobChunk(int32_t Start, std::span<uint8_t> Blob);
  // Copies the first Size bytes of the prepared value into Blob, never more
  // than the value or Blob holds, and ends the read: 0, or -100.
  int16_t PerformGetBlob(std::span<uint8_t> Blob, int32_t Size);
  void DoneGetBlob();
  // Starts writing a value of Size bytes into column FieldNo of the record
  // being appended or edited: 0; -10 for a column outside 1..count, one
  // that is no long one, or an odd Size for a wide memo; -57 outside an
  // append or edit; -100 when the accessor refuses.
  int16_t InitSetBlob(int16_t FieldNo, int32_t Size);
  // Copies Blob into the value at Start: 0, or -100 for a chunk outside it.
  int16_t SetBlobChunk(int32_t Start, std::span<const uint8_t> Blob);
  void DoneSetBlob();
  // The whole value Blob in one transfer: the result of InitSetBlob, else
  // that of the one chunk.
  int16_t SetBlob(int16_t FieldNo, std::span<const uint8_t> Blob);

  // ---- Records and columns.

  std::span<uint8_t> GetRecordPtr();
  // Copies the current record; pending long values show -1 in their slot.
  // requires: ARecordPtr holds RecordSize() bytes.
  int16_t GetRecord(std::span<uint8_t> ARecordPtr);
  // Copies the caller's record over the accessor's; negative long slots
  // become 0. requires: ARecordPtr holds RecordSize() bytes.
  int16_t SetRecord(std::span<const uint8_t> ARecordPtr);
  // What SetRecord does to a record after the copy: a negative long slot
  // (a pending value's mark) becomes 0.
  void ClearNegativeLongSlots(std::span<uint8_t> ARecordPtr);
  // With an empty ARecordPtr the accessor's record is used.
  int32_t GetRecordField(std::span<const uint8_t> ARecordPtr, int32_t AFieldNo, int16_t ADataType,
                         std::span<uint8_t> Buffer, int32_t& Indicator);
  int16_t SetFieldAsString(std::span<uint8_t> ARecordPtr, std::u16string_view AFieldName,
                           const char* AString);
  int16_t SetFieldAsStringW(std::span<uint8_t> ARecordPtr, std::u16string_view AFieldName,
                            std::u16string_view AString);
  int16_t GetCountFields() const;
  int32_t GetRecordSize() const;
  // -10 for a column outside 1..count.
  int16_t GetFieldSpec(int16_t AFieldNo, TTdbFieldSpec& AFieldSpec);
  std::u16string GetFieldName(int16_t AFieldNo) const;
  std::u16string GetPhysicalColumnName(int16_t AFieldNo);
  int16_t GetDataType(int16_t AFieldNo) const;
  int16_t GetEnumValue(int16_t AFieldNo, std::u16string_view AEnumStr);
  int16_t GetBaseField(int16_t AFieldNo, std::u16string& TableName, std::u16string& ColumnName);
  bool CanModify() const;
  bool IsEditingRecord(TTdbRltnIdx ARltnIdx, int32_t ARecordNo) const;
  const TTdbRltnIdxSet& GetBrowseFiles() const { return TableBrowseFiles; }
  bool RecordFieldsEqual(std::span<const uint8_t>, std::span<const uint8_t>) const { return false; }

  // ---- Properties.

  TTdbLocalSession& Session() const { return FSession; }
  TTdbCatalog& Catalog() const;
  TTdbRelation& Relation() const;
  TTdbAccessor& Accessor() const { return *FAccessor; }
  TTdbRltnIdx RltnIdx() const { return FRltnIdx; }
  int16_t DFNo() const { return FDFNo; }
  int16_t TableHdl() const { return FTableHdl; }
  int16_t PrimHdl() const { return FPrimaryTableHdl; }
  void SetPrimHdl(int16_t Value) { FPrimaryTableHdl = Value; }
  const TTdbRltnIdxSet& BaseFiles() const { return FBaseFiles; }
  int32_t RecordSize() const { return GetRecordSize(); }
  int32_t RecordCount();
  // A key buffer of the cursor's own for searches by key.
  TTdbLongIndexInfo& WorkKey();
  bool DirtyFlag() const { return FDirtyFlag; }
  TTdbTableCallback OnChangeProc() const { return FOnChangeProc; }
  void SetOnChangeProc(TTdbTableCallback Value) { FOnChangeProc = Value; }

  // ---- Handlers of the accessor's notifications.

  void RecordDeleted(TTdbAccessor& Sender, int32_t DeletedRecordNo, int32_t MovedRecordNo);
  void RelationChanged() { FDirtyFlag = true; }
  void RelationEmptied();

  TTdbRltnIdxSet TableSelFiles{};
  TTdbRltnIdxSet TableBrowseFiles{};
  bool IsRelTable = false;
  TTdbRltnIdxSet LockedFiles{};

 private:
  void InstallHandlers();
  std::unique_ptr<TTdbCondition> BuildCondition(std::u16string_view Text,
                                                TTdbExpressionSyntax Syntax, int16_t Mode);
  TTdbAccessor& Walker();
  void FullRebuild();
  // The detail list of a linked cursor; raises ETdbEngine.
  void BuildDetailRows();
  // Lists the rows of a link whose only parent is the master Master straight
  // from the index the link uses, and keeps that range; false when no index
  // serves and the query plan must. Raises ETdbEngine.
  bool ListLinkedRange(TTdbAdlModel& Model, TTdbRelation& Master, TTdbRltnIdx MasterIdx,
                       TTdbBookmarkList& List);
  // The range of the kept index for the master's present record.
  void WalkLinkRange(TTdbRelation& Master, TTdbBookmarkList& List);
  // Appends the records of the kept range's bounds to List, in index order.
  void ListKeptRange(TTdbBookmarkList& List);
  // The detail list of the kept range again, without the tree, while the
  // link, the tree's inputs and the index are those it was found with;
  // false when they are not.
  bool ListLinkedRangeAgain(TTdbCursor& Master);
  // Empties the detail list and lets Fill make it under read locks of this
  // table and MasterRelation; the cursor then stands on its first row.
  void ListDetailRows(TTdbRelation& MasterRelation,
                      const std::function<void(TTdbBookmarkList&)>& Fill);
  // Lists the rows of the link through a query plan over Model.
  void ListThroughPlan(TTdbAdlModel& Model, TTdbCursor& Master, TTdbRltnIdx MasterIdx,
                       TTdbRltnIdx AliasIdx, TTdbBookmarkList& List);
  // The key range of index IndexNo holding the rows that record MasterRecNo
  // of Master joins through MasterColumns (its upper end only when Last is
  // given); false when it joins none. The records it works with are the
  // kept range's. requires: FLinkRange.
  bool LinkBounds(TTdbRelation& Master, int32_t MasterRecNo, const TTdbSortDef& MasterColumns,
                  TTdbIndexNo IndexNo, TTdbLongIndexInfo& First, TTdbLongIndexInfo* Last);
  // The upper end of the range whose key levels LinkBounds filled last, and
  // whose lower end it gave in First.
  void LinkUpperBound(const TTdbSortDef& IndexDef, TTdbIndexNo IndexNo,
                      const TTdbLongIndexInfo& First, TTdbLongIndexInfo& Last);
  // The range listed last is already in the order of SortDef: the link's
  // index keys the same levels, and both order equal keys by record number.
  bool InLinkIndexOrder(const TTdbSortDef* SortDef);
  // What a move of the master along the same link needed.
  enum class TFollow : uint8_t { Rebuild, Unchanged, Listed };
  // Follows the master to record MasterRecNo through the kept range, under
  // one pair of read locks: Unchanged when the record joins the range
  // listed last and nothing changed the list since (rows, order and
  // position stay); Listed when a detail list nothing else narrows took the
  // record's range in place of the old one (the cursor on record KeepRecNo,
  // or its own where 0, while that is in the new list, else on its first
  // row); Rebuild when only a full rebuild knows.
  TFollow FollowKeptRange(int32_t MasterRecNo, int32_t KeepRecNo);
  // The detail list is the kept range alone: no condition, words, marks
  // list, incremental filter or user range to apply over it.
  bool PlainDetailList() const;
  // Adds the two links of relation column ColumnText of TableName.
  void AppendRelationColumnLinks(std::u16string_view TableName, std::u16string_view ColumnText);
  // Fills List from empty (or, when Intersect, narrows it) by a condition
  // and words; sorted by the sort order when Sort.
  void ComputeList(TTdbBookmarkList& List, TTdbCondition* Condition, std::u16string_view Words,
                   const TTdbColumnNoList& Columns, bool Intersect,
                   TTdbAccessor* ReferenceAccessor);
  void SortList(TTdbBookmarkList& List);
  void SortAccessorList();
  void ApplyWords(TTdbBookmarkList& List, std::u16string_view Words,
                  const TTdbColumnNoList& Columns, bool Intersect);
  // Whether the full-text search for Words finds record RecNo.
  bool WordsMatch(std::u16string_view Words, const TTdbColumnNoList& Columns, int32_t RecNo);
  void RecomputeMarks();
  void RecomputeActiveList();
  void SetSortPath();
  void ApplyUserRange();
  void ClearUserFilter();
  // Activates a filter of Kind; with MoveActive the active filter goes
  // into the background first.
  void Activate(TTdbFilterKind Kind, std::unique_ptr<TTdbCondition> Condition, std::u16string Words,
                TTdbColumnNoList Columns, std::unique_ptr<TTdbBookmarkList> List, bool MoveActive);
  void SetIncrementalFilter(std::unique_ptr<TTdbCondition> Condition);
  void MarksToStatic();
  void AfterPost(bool Appended, int32_t OldRecordNo);
  void InsertIntoList(TTdbBookmarkList& List, int32_t RecNo, bool Edited);
  void RemoveFromAccessorList(int32_t RecNo);
  TTdbColumnNoList WordColumns();
  void AppendUnique(TTdbBookmarkList& List, int32_t RecNo);
  void EndOpenRead();

  TTdbLocalSession& FSession;
  TTdbRltnIdx FRltnIdx;
  int16_t FDFNo;
  std::unique_ptr<TTdbAccessor> FAccessor;
  // Walks the relation for the static filters and the marks, beside the
  // cursor's own accessor.
  std::unique_ptr<TTdbAccessor> FWalker;
  TTdbTableCallback FOnChangeProc = nullptr;
  // The memo and blob columns ClearNegativeLongSlots looks at, found once
  // for the stamp of the relation's column definitions they were found
  // under: every appended or written record goes through it.
  std::vector<int16_t> FLongColumns;
  uint64_t FLongColumnsStamp = 0;
  bool FLongColumnsFound = false;
  bool FDirtyFlag = false;
  int16_t FTableHdl;
  int16_t FParentTableHdl = 0;
  int16_t FPrimaryTableHdl = 0;
  int32_t FParentRecNo = 0;
  std::u16string FStaticLink;
  std::u16string FSorting;
  // The range of the link index the detail list was read from.
  struct TLinkRange {
    bool Valid = false;
    TTdbRltnIdx MasterIdx = 0;
    TTdbIndexNo IndexNo = 0;
    std::unique_ptr<TTdbSortDef> MasterColumns;
    std::unique_ptr<TTdbLongIndexInfo> First;
    std::unique_ptr<TTdbLongIndexInfo> Last;
    std::unique_ptr<TTdbLongIndexInfo> Probe;  // the master's key now
    // The master's record and the detail record its values make the key
    // from, kept from one move to the next.
    std::vector<uint8_t> MasterRecord, Record;
    std::vector<uint8_t> Taken;  // the key a listing compared with the upper end last
    // The key a listing found above its upper end (empty: none), and the
    // Taken and Refused of the listing before: the next range may start
    // between the two.
    std::vector<uint8_t> Refused, LastTaken, LastRefused;
    int16_t Levels = 0;  // key levels of Record the link fills
    bool Linked = false;
    // The index's definition, the tree's input serial and whether the list
    // needs no sort beyond the index: the range holds while they do.
    const TTdbSortDef* IndexDef = nullptr;
    uint64_t ModelSerial = 0;
    bool InSortOrder = false;
    bool Reusable = false;
  };
  std::unique_ptr<TLinkRange> FLinkRange;
  // The static link text split into its tables and columns.
  struct TSplitLink {
    std::u16string Text, LeftTable, RightTable, LeftSpec, RightSpec;
  };
  TSplitLink FSplitLink;
  // The detail list was left in the sort order by the last rebuild.
  bool FDetailsSorted = false;
  TTdbFilterKind FActiveFilterKind = tfkNone;
  std::unique_ptr<TTdbCondition> FActiveCondition;
  std::u16string FActiveWordFilter;
  TTdbColumnNoList FActiveWordFilterColumns;
  TTdbFilterKind FUserFilterKind = tfkNone;
  std::unique_ptr<TTdbCondition> FUserCondition;
  std::u16string FUserWordFilter;
  TTdbColumnNoList FUserWordFilterColumns;
  std::unique_ptr<TTdbBookmarkList> FUserBookmarks;
  std::unique_ptr<TTdbLongIndexInfo> FUserRangeLower;
  std::unique_ptr<TTdbLongIndexInfo> FUserRangeUpper;
  TTdbRltnIdxSet FBaseFiles{};
  std::unique_ptr<TTdbLongIndexInfo> FWorkKey;
  // Bytes of the value a running read prepared; -1 when no read is open.
  int32_t FPreparedBlobSize = -1;
};

}  // namespace tdb
