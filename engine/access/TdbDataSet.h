// TTdbDataSet: the base of the table and query components. It keeps the
// framework's window of record buffers over one engine cursor (a table
// handle) and reaches the engine through the TTdbDatabase that its
// DatabaseName names. A derived class opens the cursor (OpenHandle) and
// stores its handle with SetHandle; the base does the rest.
//
// Record buffer, FRecBufSize bytes:
//   [0, FRecordSize)              the engine record as the cursor gives it
//   [FRecordSize, +CalcFieldsSize) calculated fields (framework layout)
//   FBlobCacheOfs                 int32 blob-cache slot, -1 none
//   FRelationsOfs                 int32 relations-cache slot, -1 none
//   FRecInfoOfs                   record information:
//     +0 int32 sequence number (RecNo; 0 not yet known, -1 none)
//     +4 uint8 bookmark flag (0 current, 1 before the first row, 2 after
//        the last row, 3 inserted)
//     +5 int32 record number: the engine's physical record number and the
//        bookmark (4 bytes)
//     +9 uint8 deleted flag: another cursor deleted this row
// in host byte order (the buffers never leave the process).
//
// The out-of-table state remembers that the engine cursor stands before the
// first row (ootBOT, after InternalFirst) or after the last (ootEOT, after
// InternalLast, after deleting the last row, after a failed positioning),
// so that the next fetch starts from that end.
//
// Engine failures raise through RaiseEngineError with the action texts of
// the operations ("Fetching record", "Going to bookmark", "Writing record
// to dataset %s", ...). A buffer whose row another cursor deleted refuses
// Edit and Delete with "This record has been deleted".
//
// A data set is used from one thread; the engine's change call-back reaches
// it under the connection list's lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/access/TdbBlobHeader.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEngRecords.h"
#include "engine/access/TdbFieldDefs.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/dwStreams.h"
#include "platform/dataset/DataSet.h"

namespace tdb::components {

class TTdbDataSet;

using TTdbProgressEvent = std::function<void(TTdbDataSet& Sender, int32_t PercentDone, bool& Stop)>;
// Called when converting a written value into the record fails; Action
// starts as daFail (raise), daAbort aborts silently, daRetry drops the error.
// Asked for a link text that names no record exactly (or always, with
// ResolveAlways): sets RecordId and clears Cancel to take the text.
using TResolveLinkEvent =
    std::function<void(TTdbDataSet& Sender, int32_t FieldNo, std::u16string_view LinkInfo,
                       int32_t& RecordId, bool& Cancel)>;
using TTdbWriteFieldErrorEvent = std::function<void(
    TTdbDataSet& Sender, tvl::db::TField& Field, std::exception& E, tvl::db::TDataAction& Action)>;

// One blob, memo or wide-memo value of a buffer. A blob's value starts
// with its 16-bit header: 2 x format embedded, 2 x format - 1 linked (then
// a 16-bit length, the ANSI file name and, once loaded, the file's bytes).
struct TBlobInfo {
  std::vector<uint8_t> Data;
  bool Loaded = false;
  bool Modified = false;
};

// One linked record of a relation field: as stored (-1 for a link added
// since loading) and as wanted (0: removed), with its display text.
struct TRelation {
  int32_t OldRecordId = -1;
  int32_t NewRecordId = 0;
  std::u16string Indication;
};

// The list of a relation field in one buffer; places of the list may be
// empty.
class TRelations {
 public:
  // Frees every entry, leaving empty places.
  void Clear();
  // Extends the list with empty places up to Index (from 0); a missing
  // entry is made as a new link (OldRecordId -1).
  void SetLink(int32_t Index, int32_t ARecordId, std::u16string_view AIndication);
  // Every entry is marked removed.
  void RemoveAllLinks();
  // The texts of the linked entries, joined by "/".
  std::u16string Text() const;
  std::vector<std::unique_ptr<TRelation>>& Entries() { return FRelationList; }

 private:
  std::vector<std::unique_ptr<TRelation>> FRelationList;
};

enum class TOutOfTableState : uint8_t { ootNone, ootBOT, ootEOT };
enum class TKeyIndex : uint8_t { kiLookup, kiRangeStart, kiRangeEnd };
enum class TTdbFilterMethod : uint8_t { tfeDefault, tfeAuto, tfeStatic, tfeIncremental };

class TTdbBlobStream;

class TTdbDataSet : public tvl::db::TDataSet {
  friend class TTdbBlobStream;

 public:
  explicit TTdbDataSet(tvl::db::TComponent* AOwner);
  // Closes an open data set.
  ~TTdbDataSet() override;

  const std::u16string& DatabaseName() const { return FDatabaseName; }
  // A different name closes an open data set, forgets the connection,
  // stores the name without one trailing backslash and reopens.
  void SetDatabaseName(std::u16string_view Value);
  // The connection, looked up or made and connected.
  TTdbDatabase& GetDatabase();
  TTdbDatabase* Database() const { return FDatabase; }
  int16_t Handle() const { return FTableHdl; }
  TTdbFieldDefs& FieldDefsTdb() { return *FFieldDefsTdb; }
  TTdbForeignKeyDefs& ForeignKeyDefs() { return *FForeignKeyDefs; }
  TTdbFilterMethod FilterMethod() const { return FFilterMethod; }
  void SetFilterMethod(TTdbFilterMethod Value) { FFilterMethod = Value; }
  bool CacheBlobs() const { return FCacheBlobs; }
  void SetCacheBlobs(bool Value) { FCacheBlobs = Value; }
  int32_t TableLevel() const { return FTableLevel; }
  // "6.1.8/8.1.2"; written values are ignored.
  std::u16string Version() const;
  void SetVersion(std::u16string_view) {}

  // The engine record number of the current row: 0 while inserting, -1 for
  // an empty data set.
  int32_t RecordNo();
  void SetRecordNo(int32_t Value);
  void SetRecNo(int32_t Value) override;

  // Appends a copy of the current row (the engine copies it, long values
  // included) and leaves it for editing.
  void AppendCopy();
  void Invalidate() { SetModified(true); }
  // Sets Fields (a comma list) to Expressions (procedural expressions
  // split at the commas outside quotes) on every row the procedural
  // condition Filter accepts (all when empty), reporting progress through
  // OnProgress; the data set is resynchronised afterwards, also on failure.
  // Answers the engine's result (the rows changed).
  int32_t Replace(std::u16string_view Filter, std::u16string_view Fields,
                  std::u16string_view Expressions);
  // Puts the engine on the current row and, while editing, hands it the
  // record as the buffer holds it.
  void BeginStoredProcedure();
  // The value of the procedural expression Expression over this data set's
  // cursor (EvaluateExpression, TdbComponentErrors.h). requires: active.
  tvl::db::TVariant CalcExpression(std::u16string_view Expression);
  // Whether the active row satisfies Condition (the engine's procedural
  // condition syntax). requires: active. Raises "Evaluating condition
  // '%s'" when the condition does not compile or cannot be evaluated.
  bool IsConditionValid(std::u16string_view Condition);
  // Filtered from any data set; from a TTdbDataSet also the database name,
  // the blob-cache switch, the foreign keys, OnProgress and the filter
  // method.
  void Assign(const tvl::db::TDataSet& Source);
  // Exports every row into FileName as Format through a batch move in
  // tbmCopy mode with this data set's OnProgress; the rows written.
  int32_t SaveToFile(std::u16string_view FileName, api::TTdbTableFormat Format);
  void PSReset() {
    Open();
    First();
  }
  void Post() override;
  void Cancel() override;
  // ---- Filters, Locate and the selection (TdbDataSetFilters.cpp).
  //
  // The engine holds the filter condition in the background of the cursor
  // even while Filtered is off, so that the Find operations honour it;
  // Filtered on makes it the cursor's active filter. A filter is handed
  // over when the data set opens and, while Filtered is off, lazily before
  // the next Find.

  // Filtered on or a new OnFilterRecord forget the counted rows.
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(tvl::db::TFilterRecordEvent Value) override;
  // The condition in the engine's SQL condition syntax; same as Filter.
  void SetFilterText(std::u16string_view Value) override;
  void SetFilterOptions(tvl::db::TFilterOptions Value) override;
  const std::u16string& FilterW() const { return Filter(); }
  void SetFilterW(std::u16string_view Value) { SetFilterText(Value); }
  // Words of the full-text index that the rows must hold as well.
  const std::u16string& WordFilter() const { return FWordFilter; }
  virtual void SetWordFilter(std::u16string_view Value);
  bool FindRecord(bool Restart, bool GoForward) override;
  // Options: loPartialKey compares texts by their start, loCaseInsensitive
  // ignores case. Raises "Locating in dataset %s" for an engine failure.
  bool Locate(std::u16string_view KeyFields, const tvl::db::TVariant& KeyValues,
              tvl::db::TLocateOptions Options) override;
  tvl::db::TVariant Lookup(std::u16string_view KeyFields, const tvl::db::TVariant& KeyValues,
                           std::u16string_view ResultFields) override;
  // The selection is the cursor's marks. Each requires an active data set.
  void ActivateSelection();
  void AddToSelection(int32_t RecordNo);
  void AddToSelection(std::u16string_view Filter);
  void RemoveFromSelection(int32_t RecordNo);
  void RemoveFromSelection(std::u16string_view Filter);
  void IntersectSelection(std::u16string_view Filter);
  void ClearSelection();
  bool IsSelected(int32_t RecordNo);
  // Value as a literal of the engine's condition syntax for a column of
  // Def's type: quoted text, invariant numbers, True/False, dd.mm.yyyy
  // dates, times cut to Def's precision.
  static std::u16string FormatConditionLiteral(const tvl::db::TVariant& Value, TTdbFieldDef& Def);

  bool GetCurrentRecord(tvl::db::TRecordBuffer Buffer) override;
  bool BookmarkValid(const tvl::db::TBookmark& Bookmark) override;
  int32_t CompareBookmarks(const tvl::db::TBookmark& Bookmark1,
                           const tvl::db::TBookmark& Bookmark2) override;

  // The engine's change call-back: buffers of record a are marked deleted,
  // buffers of record b now show record a.
  void RecordsChanged(int32_t RecNoA, int32_t RecNoB);
  // After the engine refreshed the cursor: puts it on the active row and
  // rebuilds the window.
  void ResyncAfterRefresh();

  TTdbProgressEvent OnProgress;
  TTdbWriteFieldErrorEvent OnWriteFieldError;
  TResolveLinkEvent OnResolveLink;
  // Asks OnResolveLink also for texts that name a record exactly.
  bool ResolveAlways = false;

  // The relation list of a relation field in Buffer, loaded from the
  // engine on first use (TdbRelationFields.cpp).
  TRelations& RelationsOf(tvl::db::TRecordBuffer Buffer, const tvl::db::TField& Field);

  // Field values between the engine record of the current state's buffer
  // and the framework's value formats (TdbFieldValues.cpp).
  // The states in which field values may be written.
  static bool IsWritableState(tvl::db::TDataSetState State);
  bool GetFieldData(const tvl::db::TField& Field, void* Buffer) override;
  void SetFieldData(tvl::db::TField& Field, const void* Buffer) override;
  // Whether CopyStoredValue can give Field the value of SourceField of
  // Source: both data fields of one plain type (text, whole number, floating
  // point) and one width, at the same table level, and the target without a
  // validation handler, whose value it would have to see in the framework's
  // format.
  bool CanCopyStoredValue(const tvl::db::TField& Field, TTdbDataSet& Source,
                          const tvl::db::TField& SourceField);
  // Writes the value SourceField holds in Source's current buffer into
  // Field, checked and announced as SetFieldData does, engine record to
  // engine record: a batch move of many rows skips the round trip through
  // the framework's value format. Only for pairs CanCopyStoredValue accepts.
  void CopyStoredValue(tvl::db::TField& Field, TTdbDataSet& Source,
                       const tvl::db::TField& SourceField);

  // Rows appended straight through the cursor, for a batch move: the
  // data set's window, state and events stay as they are for every row, and
  // EndStoredRows shows the cursor's row once at the end.
  //
  // One value of such a row: Field takes SourceField's stored value in
  // Source's current buffer (a pair CanCopyStoredValue accepts).
  struct TStoredCopy {
    tvl::db::TField* Field;
    TTdbDataSet* Source;
    const tvl::db::TField* SourceField;
  };
  // Whether AppendStoredRow gives the same rows and the same end as Append,
  // the assignments and Post would, for copies from one data set: nothing
  // watches a single row (no event
  // handler of the data set or of a copied field, no data source, no
  // calculated field, no filter), the data set is browsing, and every field
  // that Post would find required is copied or an automatic number.
  virtual bool CanAppendStoredRows(std::span<const TStoredCopy> Copies);
  // Appends one row of Copies' values with the engine's initial values
  // elsewhere. A failing row is taken back, the data set shows the cursor's
  // row, and the error raised is the one Post would raise. The values are
  // read from SourceRecord when given (a record ReadStoredRow read), else
  // from the source's current buffer.
  void AppendStoredRow(std::span<const TStoredCopy> Copies,
                       std::span<const uint8_t> SourceRecord = {});
  // After AppendStoredRow: the window shows the cursor's row, as after the
  // last Post.
  void EndStoredRows();

  // Rows read straight through the cursor, for a batch move that copies
  // them: the data set's window, state and events stay on the row the walk
  // started at, and EndStoredRead puts them on the row read last, as Next
  // would have for every row.
  //
  // Whether that gives the same rows and the same end as Next: nothing
  // watches a single row (no data source, no scroll, filter or calculation
  // handler, no calculated field) and the data set is browsing.
  virtual bool CanReadStoredRows();
  // Starts a walk at the current row: Record takes its record.
  void BeginStoredRead(std::vector<uint8_t>& Record);
  // Moves the cursor to the next row and reads its record into Record;
  // false at the end, where Record keeps the row read last.
  bool ReadStoredRow(std::vector<uint8_t>& Record);
  // The window shows the row read last, with the cursor on it.
  void EndStoredRead();
  std::unique_ptr<tvl::db::TStream> CreateBlobStream(tvl::db::TField& Field,
                                                     tvl::db::TBlobStreamMode Mode) override;
  // Makes Field a link to FileName, kept relative to the database
  // directory.
  void LinkBlob(tvl::db::TField& Field, std::u16string_view FileName);
  // The linked file's name of the active buffer's value; empty when the
  // value is embedded or empty.
  std::u16string GetLinkedBlobFileName(tvl::db::TField& Field);
  // The cached value of Field in Buffer, read from the engine on first use.
  TBlobInfo& BlobInfo(tvl::db::TRecordBuffer Buffer, const tvl::db::TField& Field);
  // The directory that linked blob names are relative to.
  std::u16string BlobDirectory();
  tvl::db::TFieldClass GetFieldClass(tvl::db::TFieldType FieldType) override;
  // The record id a link field holds in the current state's buffer; raises
  // "Field %s is not a link field" for any other field.
  int32_t GetLinkData(const tvl::db::TField& Field);
  void SetLinkData(tvl::db::TField& Field, int32_t RecordId);
  // The engine definition of a data field; nullptr for none.
  TTdbFieldDef* TdbDefOf(const tvl::db::TField& Field);

  // Record information of a buffer.
  int32_t SequenceNoOf(tvl::db::TRecordBuffer Buffer) const;
  int32_t RecordNoOf(tvl::db::TRecordBuffer Buffer) const;
  bool DeletedOf(tvl::db::TRecordBuffer Buffer) const;

 protected:
  // Raises when a data field may not take a value (null: IsNull) in the
  // current state.
  void CheckDataFieldWrite(const tvl::db::TField& Field, bool IsNull);
  // Tells the field and the data set's links that Field's value changed.
  void AnnounceFieldChange(tvl::db::TField& Field);
  // Opens the engine cursor (SetHandle); the base opens none.
  virtual void OpenHandle() {}
  // Hands the engine Condition (and, for a table, WordFilter) as the
  // cursor's background filter, active while Filtered is on. Raises
  // "Setting filter".
  virtual void ApplyFilter(std::u16string_view Condition, std::u16string_view WordFilter,
                           tvl::db::TFilterOptions Options);
  // ApplyFilter with the current texts unless the engine holds them.
  void ApplyPendingFilter();
  void SetHandle(int16_t Value) { FTableHdl = Value; }
  void SetTableLevelValue(int32_t Value) { FTableLevel = Value; }
  int16_t SessionHdl() const { return FDatabase ? FDatabase->Handle() : 0; }
  [[noreturn]] void RaiseError(std::u16string_view Action, int32_t Code);
  void Check(int32_t Result, std::u16string_view Action);
  // The buffer the current state works on; nullptr for none.
  tvl::db::TRecordBuffer GetActiveRecBuf();

  void Notification(tvl::db::TComponent* AComponent, tvl::db::TOperation Operation) override;
  std::unique_ptr<uint8_t[]> AllocRecordBuffer() override;
  void FreeRecordBuffer(std::unique_ptr<uint8_t[]>& Buffer) override;
  void GetBookmarkData(tvl::db::TRecordBuffer Buffer, void* Data) override;
  tvl::db::TBookmarkFlag GetBookmarkFlag(tvl::db::TRecordBuffer Buffer) override;
  void SetBookmarkData(tvl::db::TRecordBuffer Buffer, const void* Data) override;
  void SetBookmarkFlag(tvl::db::TRecordBuffer Buffer, tvl::db::TBookmarkFlag Value) override;
  tvl::db::TGetResult GetRecord(tvl::db::TRecordBuffer Buffer, tvl::db::TGetMode GetMode,
                                bool DoCheck) override;
  int32_t GetRecordSize() override { return FRecordSize; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* Bookmark) override;
  void InternalSetToRecord(tvl::db::TRecordBuffer Buffer) override;
  void InternalInitRecord(tvl::db::TRecordBuffer Buffer) override;
  void InternalAddRecord(tvl::db::TRecordBuffer Buffer, bool Append) override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override { return FTableHdl > 0; }
  void OpenCursor(bool InfoQuery) override;
  bool GetCanModify() override { return FCanModify; }
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  bool IsSequenced() override;
  void ClearCalcFields(tvl::db::TRecordBuffer Buffer) override;

  TOutOfTableState FOutOfTableState = TOutOfTableState::ootNone;
  // The handle InternalFirst placed on its first row, until the next fetch
  // (0: none); a state of ootBOT set without placing the cursor clears it.
  int16_t FFirstPlaced = 0;
  bool FFilterUpdated = false;
  TKeyIndex FCurrentKeyIndex = TKeyIndex::kiLookup;
  tvl::db::TRecordBuffer FKeyBuffers[3] = {nullptr, nullptr, nullptr};  // owned by the subclass

 private:
  static constexpr uint16_t kRecInfoSize = 10;

  void LoadBlob(tvl::db::TRecordBuffer Buffer, const tvl::db::TField& Field, TBlobInfo& Info);
  // Hands the active buffer's modified blobs to the engine.
  void WriteBlobs();
  // The record id that a link text names in column FieldNo; Cancel when it
  // stays unresolved.
  int32_t ResolveLink(const tvl::db::TField& Field, std::u16string_view Text, bool& Cancel);
  struct TPairsCursor;
  void LoadRelations(tvl::db::TRecordBuffer Buffer, const tvl::db::TField& Field,
                     TRelations& Relations);
  // Hands the active buffer's loaded relation lists to the engine.
  void WriteRelations();
  // The display text of a linked record, "(id)" when the engine has none;
  // false when it fails otherwise.
  bool LinkText(int16_t Handle, int16_t FieldNo, int32_t RecordId, std::u16string& Text);
  // Buffer's cached values, when it has any.
  std::vector<TBlobInfo>* CachedBlobs(tvl::db::TRecordBuffer Buffer);
  // The cached value of Field in Buffer when one is there; never reads.
  const TBlobInfo* CachedBlobInfo(tvl::db::TRecordBuffer Buffer, const tvl::db::TField& Field);
  // Type and DefSize are Def's DataTypeTdb and Size, which the caller may
  // have kept (they hold while the definitions' counts stand).
  bool ReadFieldValue(TTdbFieldDef& Def, TTdbDataType Type, int32_t DefSize,
                      tvl::db::TRecordBuffer Record, void* Buffer);
  void WriteFieldValue(TTdbFieldDef& Def, tvl::db::TField& Field, tvl::db::TRecordBuffer Record,
                       const void* Buffer);

  // Reads the cursor's row into Buffer.
  void ReadRecord(tvl::db::TRecordBuffer Buffer);
  // The rest of ReadRecord once the engine read the row into Buffer with
  // the result Read.
  void TakeRecord(tvl::db::TRecordBuffer Buffer, TTdbResult Read, int32_t RecordNo);
  tvl::db::TGetResult FetchRecord(tvl::db::TRecordBuffer Buffer, tvl::db::TGetMode GetMode,
                                  bool DoCheck);
  void ClearBuffer(tvl::db::TRecordBuffer Buffer);
  void ReleaseCaches(tvl::db::TRecordBuffer Buffer);
  // OnFilterRecord's verdict on the row in Buffer. requires: a handler.
  bool AcceptedByHandler(tvl::db::TRecordBuffer Buffer);
  // Steps the cursor in Direction (+1, -1) to the next row that the
  // filter and OnFilterRecord accept, through the marks with UseMarks.
  int32_t MoveWithFilter(int32_t Direction, bool Restart, bool UseMarks);
  // Builds the condition for KeyFields = KeyValues and finds its first
  // row; with Move the data set's position follows.
  bool LocateRecord(std::u16string_view KeyFields, const tvl::db::TVariant& KeyValues,
                    tvl::db::TLocateOptions Options, bool Move);
  void SelectionCall(int32_t Result, std::u16string_view Action);
  // Hands the active buffer's record to the cursor; the cursor's result.
  int16_t WriteRecord();
  // Renumbers the window's sequence numbers when one is not known.
  void UpdateSequenceNumbers();
  void SetSequenceNo(tvl::db::TRecordBuffer Buffer, int32_t Value);
  void SetRecordNoOf(tvl::db::TRecordBuffer Buffer, int32_t Value);
  void SetDeleted(tvl::db::TRecordBuffer Buffer, bool Value);
  // Leaves edit mode, puts the engine on sequence or record number Value
  // and shows the window around it.
  void MoveToRecord(int32_t Value, bool BySequence);

  bool FCacheBlobs = true;
  uint16_t FRecordSize = 0;
  uint16_t FBlobCacheOfs = 0;
  uint16_t FRelationsOfs = 0;
  uint16_t FRecInfoOfs = 0;
  uint16_t FRecBufSize = 0;
  int32_t FFilteredRecordCount = -1;
  std::vector<std::unique_ptr<std::vector<TBlobInfo>>> FBlobInfoList;
  // By relations-cache slot: one list per relation field (field number - 1).
  std::vector<std::unique_ptr<std::vector<std::unique_ptr<TRelations>>>> FRelationInfoList;
  std::unique_ptr<TTdbFieldDefs> FFieldDefsTdb;
  // TdbDefOf's answers by field number, each with the field it was for and
  // the definition's type and size, which every value read needs; they hold
  // while neither definition list nor the fields' names change (the three
  // counts they were found under): changing a definition's type or size
  // moves the framework list's count.
  struct TDefOfField {
    const tvl::db::TField* Field = nullptr;
    TTdbFieldDef* Def = nullptr;
    TTdbDataType Type{};
    int32_t Size = 0;
  };
  std::vector<TDefOfField> FDefsOfFields;
  // Writes Source's stored value of a column (From, read from In) into
  // this data set's record Out as Field's value (To).
  void CopyStoredColumn(tvl::db::TField& Field, const TDefOfField& To, std::span<uint8_t> Out,
                        const TTdbDataSet& Source, const TDefOfField& From,
                        std::span<const uint8_t> In);
  // Where a copied value lies in the source's record and in this data
  // set's, worked out once for the rows of a batch move: each side's
  // indicator (-1 without one), value bytes and their count, and a number's
  // width (0 for a text). Direct is false for slots that do not fit their
  // records, which CopyStoredColumn then reports row by row.
  struct TStoredSlot {
    int32_t InInd = -1, InValue = 0, InN = 0;
    int32_t OutInd = -1, OutValue = 0, OutN = 0;
    int32_t Width = 0;
    int32_t Chars = 0;  // a text's characters the target field takes
    bool Direct = false;
  };
  TStoredSlot StoredSlotOf(const TDefOfField& To, const TTdbDataSet& Source,
                           const TDefOfField& From) const;
  // CopyStoredColumn for a Direct slot: the same bytes, without working out
  // the layout again.
  void CopyStoredSlot(tvl::db::TField& Field, const TStoredSlot& Slot, std::span<uint8_t> Out,
                      std::span<const uint8_t> In);
  // AppendStoredRow's fill of the new record Row: every copy's value from
  // SourceRecord, or from the source's current buffer when that is empty,
  // with the definitions and slots kept while they hold.
  void FillStoredRow(std::span<const TStoredCopy> Copies, std::span<uint8_t> Row,
                     std::span<const uint8_t> SourceRecord);
  // AppendStoredRow's definitions of each copy's target and source field,
  // their slots, and the definition counts of both data sets they were
  // found under.
  std::vector<std::pair<TDefOfField, TDefOfField>> FStoredDefs;
  std::vector<TStoredSlot> FStoredSlots;
  std::array<std::array<uint32_t, 3>, 2> FStoredDefsCounts{};
  // Rows AppendStoredRow appended since EndStoredRows.
  bool FStoredRowsAppended = false;
  // The record number of the row a walk of ReadStoredRow read last; 0
  // outside a walk and before its first step.
  int32_t FStoredReadNo = 0;
  std::array<uint32_t, 3> FDefsOfFieldsCounts{};
  std::array<uint32_t, 3> DefinitionCounts();
  // The kept answer for Field, found (and kept) first when there is none;
  // nullptr when Field has no definition or its answer cannot be kept.
  const TDefOfField* KeptDefOf(const tvl::db::TField& Field);
  // The index of Field's definition in FieldDefs; -1 for none.
  int32_t DefIndexOf(const tvl::db::TField& Field);
  std::unique_ptr<TTdbForeignKeyDefs> FForeignKeyDefs;
  TTdbFilterMethod FFilterMethod = TTdbFilterMethod::tfeDefault;
  std::u16string FWordFilter;
  tvl::db::TRecordBuffer FFilterBuffer = nullptr;
  std::unique_ptr<uint8_t[]> FFieldBuffer;
  int32_t FCopyBaseRecordNo = 0;
  int32_t FTableLevel = 0;
  bool FCanModify = false;
  int16_t FTableHdl = 0;
  std::u16string FDatabaseName;
  TTdbDatabase* FDatabase = nullptr;
};

}  // namespace tdb::components
