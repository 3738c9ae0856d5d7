// Data sets, data sources, data links and connections.
//
// TDataSet keeps a window of record buffers over a cursor that a derived
// class supplies. The window holds up to BufferCount records (the largest
// buffer count any link asks for, at least 1) plus one spare buffer; FRecordCount
// buffers are filled, FActiveRecord is the one fields read and write, and
// FCurrentRecord is the buffer the cursor stands on (-1 when unknown;
// CursorPosChanged forgets it, UpdateCursorPos puts the cursor back on the
// active buffer through InternalSetToRecord, or InternalFirst/InternalLast for
// a buffer flagged bfBOF/bfEOF).
//
// Fetching: GetRecord(Buffer, Mode, DoCheck) fills a buffer with the row at
// the cursor (gmCurrent), after it (gmNext) or before it (gmPrior) and moves
// the cursor there; it answers grOK, grBOF, grEOF or grError, and raises on an
// error only when DoCheck is set. Moving beyond the window fetches one record
// and rotates the buffers; a link learns through deDataSetScroll how far the
// kept buffers' indexes shifted (Info, negative when the window moved on).
// Resync rebuilds the window around the cursor's row: with rmExact that row
// must still exist ("Record not found"), otherwise the nearest one is taken
// (current, next, then prior); with rmCenter the row lands in the middle of
// the window, otherwise at the active record's old index.
//
// Bof is true after First, after Prior failed at the first row and for an
// empty data set; Eof after Last, after Next failed at the last row and for an
// empty data set. A move clears both when it succeeds.
//
// Events, per operation (each Before... may raise to stop it, EAbort quietly):
//   Open     BeforeOpen, AfterOpen, AfterScroll
//   Close    BeforeClose, AfterClose
//   First, Last, Next, Prior, MoveBy, GotoBookmark, RecNo/SetRecNo
//            (CheckBrowseMode first) BeforeScroll, AfterScroll
//   Insert, Append
//            BeforeInsert, BeforeScroll, OnNewRecord, AfterInsert, AfterScroll
//   Edit     BeforeEdit, AfterEdit
//   Post     BeforePost, AfterPost
//   Cancel   BeforeCancel, AfterCancel, and AfterScroll when an insert ended
//   Delete   BeforeDelete, BeforeScroll, AfterDelete, AfterScroll
//   Refresh  BeforeRefresh, AfterRefresh
// InternalEdit, InternalPost and InternalDelete run under OnEditError,
// OnPostError and OnDeleteError: on an EDatabaseError the handler chooses
// daFail (raise it), daAbort (raise EAbort) or daRetry (run the operation
// again). CheckBrowseMode ends a pending edit: posted when modified, else
// cancelled.
//
// DisableControls stops data events to the links (deCheckBrowseMode and
// deUpdateRecord still go, since links must save pending values); the
// outermost EnableControls sends deUpdateState when the state changed
// meanwhile and deDataSetChange, or deLayoutChange when the set was closed
// meanwhile (its fields may be others now).
//
// Bookmarks are BookmarkSize bytes that the derived class gives for a buffer
// (GetBookmarkData); GetBookmark is empty when no row is current.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/Classes.h"
#include "platform/dataset/DB.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/Variant.h"

namespace tvl::db {

class TDataSet;
class TDataSource;
class TDataLink;

using TDataSetNotifyEvent = std::function<void(TDataSet& DataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet& DataSet, bool& Accept)>;
using TNotifyEvent = std::function<void(TComponent& Sender)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  // requires: closed, or a derived class whose destructor closes it (the
  // cursor cannot be reached from here; SetDestroying first keeps the close
  // events quiet). Data sources lose the data set.
  ~TDataSet() override;

  // --- state
  TDataSetState State() const { return FState; }
  bool Active() const {
    return FState != TDataSetState::dsInactive && FState != TDataSetState::dsOpening;
  }
  // While loading from a form the value waits for Loaded.
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool Modified() const { return FModified; }
  bool IsEmpty() const { return FRecordCount == 0 && FState != TDataSetState::dsInsert; }
  virtual bool CanModify() { return GetCanModify(); }
  void Loaded() override;

  // --- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Returns the number of rows moved (negative backwards).
  int32_t MoveBy(int32_t Distance);
  void Refresh();
  void Resync(TResyncMode Mode);
  // The number of rows of the cursor; -1 when the data set cannot tell.
  int32_t RecordCount() {
    CheckActive();
    return GetRecordCount();
  }
  // Position of the current row, 1-based; -1 when the data set cannot tell.
  int32_t RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int32_t Value) { (void)Value; }

  // --- editing
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Ends a pending edit (see the top).
  void CheckBrowseMode();
  // Tells the links to write their pending values into the fields.
  void UpdateRecord();
  // A new row with the given values in field order (a Null or Empty value
  // leaves the field as initialised); posted at once.
  void InsertRecord(std::span<const TVariant> Values) { AddRecord(Values, false); }
  void AppendRecord(std::span<const TVariant> Values) { AddRecord(Values, true); }
  // Reads the current row into Buffer; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer Buffer) {
    (void)Buffer;
    return false;
  }

  // --- searching
  // The first row whose KeyFields (";"-separated) hold KeyValues (an array
  // for several fields) becomes current; false when none. The base finds
  // nothing.
  virtual bool Locate(std::u16string_view KeyFields, const TVariant& KeyValues,
                      TLocateOptions Options) {
    (void)KeyFields;
    (void)KeyValues;
    (void)Options;
    return false;
  }
  // The values of ResultFields (an array for several) of the first row
  // matching, without moving; Null when none. The base finds nothing.
  virtual TVariant Lookup(std::u16string_view KeyFields, const TVariant& KeyValues,
                          std::u16string_view ResultFields) {
    (void)KeyFields;
    (void)KeyValues;
    (void)ResultFields;
    return TVariant::Null();
  }
  // Moves to the first, next, prior or last row that the filter accepts;
  // false when there is none. The base finds nothing.
  virtual bool FindRecord(bool Restart, bool GoForward) {
    (void)Restart;
    (void)GoForward;
    return false;
  }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }

  // --- bookmarks
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark) {
    (void)Bookmark;
    return false;
  }
  // Negative, 0 or positive for Bookmark1 before, at or after Bookmark2.
  virtual int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
    (void)Bookmark1;
    (void)Bookmark2;
    return 0;
  }

  // Calls Visit once per row of the cursor, first to last, with the fields
  // reading that row, on a window of its own: the data set does not move
  // (its window, active record, Bof and Eof stay), no link hears of the walk
  // and no scroll event fires. Only in browse state, where no pending edit
  // could be lost.
  void ForEachRow(const std::function<void()>& Visit);

  // --- controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }

  // Record buffers held by all open data sets now (their windows and the
  // walks of ForEachRow), for tests that show a window left alone does not
  // grow.
  static int64_t LiveRecordBuffers();

  // --- fields
  TFields& Fields() { return FFields; }
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TCheckConstraints& Constraints() { return FConstraints; }
  int32_t FieldCount() const { return FFields.Count(); }
  TField* FindField(std::u16string_view FieldName) const { return FFields.FindField(FieldName); }
  TField& FieldByName(std::u16string_view FieldName) const {
    return FFields.FieldByName(FieldName);
  }
  // The fields named in ";"-separated FieldNames; raises for a missing one.
  void GetFieldList(std::vector<TField*>& List, std::u16string_view FieldNames) const;
  // Fills FieldDefs from the cursor (InternalInitFieldDefs) unless they
  // are up to date; a closed data set opens its cursor for the definitions
  // only (OpenCursor(true)) and closes it again.
  void InitFieldDefs();
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  // The class of field the data set makes for a type.
  virtual TFieldClass GetFieldClass(TFieldType FieldType) { return DefaultFieldClass(FieldType); }
  // Native field access (Fields.h); the base has no data.
  virtual bool GetFieldData(const TField& Field, void* Buffer) {
    (void)Field;
    (void)Buffer;
    return false;
  }
  virtual void SetFieldData(TField& Field, const void* Buffer) {
    (void)Field;
    (void)Buffer;
  }
  // A stream over a blob field's value of the current record; nullptr when
  // the data set has none.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
    (void)Field;
    (void)Mode;
    return nullptr;
  }

  // --- filters
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  const std::u16string& Filter() const { return FFilterText; }
  virtual void SetFilterText(std::u16string_view Value) { FFilterText = Value; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

  // --- links
  // The master source of a detail data set; nullptr for none.
  virtual TDataSource* GetDataSource() { return nullptr; }
  // Called with the data event for every data source of the set.
  void DataEvent(TDataEvent Event, int32_t Info = 0, TField* Field = nullptr);
  // Whether any data source shows the set.
  bool HasDataSources() const { return !FDataSources.empty(); }

  // --- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields,
      OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

 protected:
  // --- what a derived data set supplies
  virtual std::unique_ptr<uint8_t[]> AllocRecordBuffer() = 0;
  // Releases what the buffer refers to; the memory goes with the pointer.
  virtual void FreeRecordBuffer(std::unique_ptr<uint8_t[]>& Buffer) { Buffer.reset(); }
  virtual void GetBookmarkData(TRecordBuffer Buffer, void* Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const void* Data) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int32_t GetRecordSize() { return 0; }
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* Bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  // Adds the row held in Buffer (InsertRecord/AppendRecord).
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException() {}
  virtual bool IsCursorOpen() = 0;
  virtual bool GetCanModify() { return true; }
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual bool IsSequenced() { return true; }
  // Opens the cursor (InternalOpen); InfoQuery asks only for the field
  // definitions (InternalInitFieldDefs) of a cursor that is not open.
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  // Resets a new buffer: InternalInitRecord and the flag bfInserted.
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void ClearCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  // Recomputes internally calculated fields of Buffer before OnCalcFields.
  virtual void RefreshInternalCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  virtual void DoOnNewRecord();

  // --- services for derived data sets
  TRecordBuffer ActiveBuffer() const { return FBuffers[static_cast<size_t>(FActiveRecord)].get(); }
  // The spare buffer after the window: scratch space for one fetch.
  TRecordBuffer TempBuffer() const { return FBuffers[static_cast<size_t>(FRecordCount)].get(); }
  TRecordBuffer Buffers(int32_t Index) const { return FBuffers[static_cast<size_t>(Index)].get(); }
  int32_t BufferCount() const { return FBufferCount; }
  int32_t BookmarkSize() const { return FBookmarkSize; }
  void SetBookmarkSize(int32_t Value) { FBookmarkSize = Value; }
  void CheckActive() const;
  void CheckInactive() const;
  void CheckEditing() const;
  void CursorPosChanged() { FCurrentRecord = -1; }
  void UpdateCursorPos();
  void SetState(TDataSetState Value);
  // Switches to a temporary state without telling the links; returns the
  // state to give RestoreState.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  // Runs OnCalcFields for Buffer in calculated-fields state.
  void GetCalcFields(TRecordBuffer Buffer);
  void SetModified(bool Value) { FModified = Value; }
  // The links' buffer count changed.
  void UpdateBufferCount();
  // For InternalOpen: one field per visible field definition (when the
  // data set has no persistent fields; FDefaultFields then set).
  void CreateFields();
  // Gives each data field its column number and each calculated field its
  // place in the calculated-field area (CalcFieldsSize); raises "Field '%s'
  // not found" for a persistent field the cursor lacks.
  void BindFields(bool Binding);
  // For InternalClose: destroys fields made by CreateFields.
  void DestroyFields();

  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  int32_t FRecordCount = 0;
  TRecordBuffer FCalcBuffer = nullptr;
  int32_t FCalcFieldsSize = 0;
  bool FDefaultFields = false;

 private:
  friend class TDataSource;
  friend class TDataLink;

  void DoAfterScroll() {
    if (AfterScroll) AfterScroll(*this);
  }
  void DoBeforeScroll() {
    if (BeforeScroll) BeforeScroll(*this);
  }
  void Fire(const TDataSetNotifyEvent& Event) {
    if (Event) Event(*this);
  }
  void CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent);
  void CallInternalEdit() { InternalEdit(); }
  void CallInternalPost() { InternalPost(); }
  void CallInternalDelete() { InternalDelete(); }
  void OpenComplete();
  // First (ToLast false) or Last.
  void MoveToEnd(bool ToLast);
  void SetBufListSize(int32_t Value);
  void SetBufferCount(int32_t Value);
  void ClearBuffers();
  void ActivateBuffers();
  // Moves the buffer at CurIndex to NewIndex, shifting those between.
  void MoveBuffer(int32_t CurIndex, int32_t NewIndex);
  void SetCurrentRecord(int32_t Index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecord(std::span<const TVariant> Values, bool Append);
  void CheckRequiredFields();

  TFields FFields;
  TFieldDefs FFieldDefs;
  TCheckConstraints FConstraints;
  std::vector<TDataSource*> FDataSources;
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;  // FBufferCount + 1 while open
  int32_t FBufferCount = 0;
  int32_t FBookmarkSize = 0;
  int32_t FDisableCount = 0;
  TDataSetState FDisableState = TDataSetState::dsInactive;
  // Closed while the controls were disabled: the links may hold fields
  // that went with the close.
  bool FClosedWhileDisabled = false;
  TDataSetState FState = TDataSetState::dsInactive;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FStreamedActive = false;
  bool FAutoCalcFields = true;
  bool FFiltered = false;
  std::u16string FFilterText;
  TFilterOptions FFilterOptions;
  TFilterRecordEvent FOnFilterRecord;
};

using TDataChangeEvent = std::function<void(TDataSource& Sender, TField* Field)>;

// Joins a data set to the links (controls, master/detail) that show it.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  // A disabled source shows its links an inactive data set.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool Value) { FAutoEdit = Value; }
  TDataSetState State() const { return FState; }
  // Puts a browsing data set into edit state when AutoEdit is on.
  void Edit();

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, int32_t Info, TField* Field);
  void NotifyState();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  TDataSetState FState = TDataSetState::dsInactive;
  bool FEnabled = true;
  bool FAutoEdit = true;
};

// What a control or a detail data set sees of a data source: active and
// editing flags, its own window of BufferCount records inside the data set's
// window (rows FirstRecord .. FirstRecord + RecordCount - 1 of it, always
// holding the active record), and the data events as virtual calls.
class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  int32_t BufferCount() const { return FBufferCount; }
  // At least 1; the data set's window grows to the largest of its links.
  void SetBufferCount(int32_t Value);
  // The active record's index in this link's window.
  int32_t ActiveRecord() const;
  // Makes row Value of this link's window the data set's active record
  // without events (to read several rows, as a grid paints); restore it.
  void SetActiveRecord(int32_t Value);
  int32_t FirstRecord() const { return FFirstRecord; }
  // Rows of this link's window that hold records.
  int32_t RecordCount() const;
  bool Bof() const;
  bool Eof() const;
  int32_t MoveBy(int32_t Distance);
  // Asks the data source to edit; true when the link is then editing.
  bool Edit();
  // Runs UpdateData once (a re-entrant call is ignored).
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t Distance) {
    (void)Distance;
    DataSetChanged();
  }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* Field) { (void)Field; }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) { (void)Field; }
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent Event, int32_t Info, TField* Field);
  void UpdateState();
  void SetActive(bool Value);
  void SetEditing(bool Value);
  void UpdateRange();
  // First as the nearest first row that shows the active record and leaves
  // no room empty that rows before it could fill.
  int32_t FittedFirst(int32_t First) const;

  TDataSource* FDataSource = nullptr;
  int32_t FFirstRecord = 0;
  int32_t FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// The link of a detail data set to its master: the master fields named by
// FieldNames; OnMasterChange when they may have changed, OnMasterDisable when
// the master stops offering them.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  TDataSet* DetailDataSet() const { return FDataSet; }
  const std::u16string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(std::u16string_view Value);
  const std::vector<TField*>& Fields() const { return FFields; }
  std::function<void(TMasterDataLink& Sender)> OnMasterChange;
  std::function<void(TMasterDataLink& Sender)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* Field) override;

 private:
  TDataSet* FDataSet;
  std::u16string FFieldNames;
  std::vector<TField*> FFields;
};

// A connection to a database that data sets register with while open.
class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}
  ~TCustomConnection() override;
  bool Connected() { return GetConnected(); }
  // While loading from a form the value waits for Loaded.
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  void Loaded() override;
  int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  TDataSet* DataSets(int32_t Index) const { return FDataSets[static_cast<size_t>(Index)]; }
  virtual void RegisterClient(TDataSet* Client);
  virtual void UnRegisterClient(TDataSet* Client);

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual bool GetConnected() { return false; }
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}

 private:
  std::vector<TDataSet*> FDataSets;
  bool FStreamedConnected = false;
};

}  // namespace tvl::db
