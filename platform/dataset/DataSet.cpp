/*
 * Keeps a movable window of record buffers over a cursor that derived classes drive, and tells
 * sources and links what changed in it. A data set fills the window through GetRecord, and its
 * events run from the data set to its sources, from there to their links, and on to the controls.
 * FRecordCount, FActiveRecord and FCurrentRecord describe the window: how many rows it holds,
 * which one the user is on, and which one the cursor stands on. Editing methods first bring the
 * cursor to the active row, then do the work, then rebuild the window with Resync. The window is
 * as large as the most demanding link asks for, and a smaller link shows a slice of it. Master
 * links and connections at the end build on the same notifications.
 */
#include "platform/dataset/DataSet.h"

#include <algorithm>
#include <atomic>

namespace tvl::db {

namespace {

constexpr std::u16string_view kNotEditing = u"Dataset not in edit or insert mode";

// Counts the buffers held by all data sets together, hence atomic. SetBufListSize and the
// destructor keep it in step.
std::atomic<int64_t> GLiveRecordBuffers{0};

bool InEditModes(TDataSetState State) {
  return State == TDataSetState::dsEdit || State == TDataSetState::dsInsert ||
         State == TDataSetState::dsSetKey;
}

}  // namespace

// --- TDataSet: life and state

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner), FFields(this), FFieldDefs(this), FConstraints(this) {}

TDataSet::~TDataSet() {
  SetDestroying();
  // The derived part is gone: no virtual call may run here. A derived data
  // set closes itself in its own destructor; what is left is only memory.
  GLiveRecordBuffers -= static_cast<int64_t>(FBuffers.size());
  FBuffers.clear();
  // Written directly, so no deUpdateState goes out here. The sources learn of the end as each is
  // detached below, and every detach shortens FDataSources, which is what ends the loop.
  FState = TDataSetState::dsInactive;
  while (!FDataSources.empty())
    FDataSources.back()->SetDataSet(nullptr);
  FFields.Clear();
}

// While the component is still loading, the wish is only remembered and Loaded carries it out.
// Otherwise opening runs OpenCursor, then OpenComplete, and closing turns the state inactive
// before the cursor goes.
void TDataSet::SetActive(bool Value) {
  if (Loading()) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  if (Value) {
    Fire(BeforeOpen);
    try {
      OpenCursor(false);
    } catch (...) {
      if (FState == TDataSetState::dsOpening) SetState(TDataSetState::dsInactive);
      // What the open made before it failed (a cursor, a client registered
      // with its connection) must not outlive the data set.
      try {
        CloseCursor();
      } catch (...) {
        // The open's own error is the one to report.
      }
      throw;
    }
    // Stands outside the try block because OpenComplete undoes a failed open by itself.
    OpenComplete();
    Fire(AfterOpen);
    DoAfterScroll();
  } else {
    if (!Destroying()) Fire(BeforeClose);
    // The state changes before CloseCursor so that links let go of the rows while the buffers
    // still exist.
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    if (!Destroying()) Fire(AfterClose);
  }
}

// The base call comes first: as long as Loading() holds, SetActive would merely store the wish
// again.
void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
    FStreamedActive = false;
    SetActive(true);
  }
}

// With InfoQuery the derived class just reads its field definitions; the state stays as it was and
// no rows are fetched.
void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) return InternalInitFieldDefs();
  SetState(TDataSetState::dsOpening);
  InternalOpen();
}

void TDataSet::OpenComplete() {
  try {
    if (!IsCursorOpen()) DatabaseError(u"Cannot open the dataset: the cursor did not open", this);
    // The window is filled before the state turns to browse, so that links
    // waking up then see the first rows.
    UpdateBufferCount();
    // The state is still dsOpening here, so the SetBufferCount call just made allocated buffers
    // without fetching. The rows come from the two calls below.
    ClearBuffers();
    InternalFirst();
    GetNextRecords();
    // Fetching a first row clears both flags through ActivateBuffers, so they are set again here:
    // the set stands at its start, and also at its end if no row came.
    FBOF = true;
    FEOF = FRecordCount == 0;
    SetState(TDataSetState::dsBrowse);
    DataEvent(TDataEvent::deDataSetChange);
  } catch (...) {
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    throw;
  }
}

// Also cleans up after an open that stopped halfway, which is why InternalClose depends on
// IsCursorOpen. Buffers are released while the cursor is still open.
void TDataSet::CloseCursor() {
  SetBufListSize(0);
  if (IsCursorOpen()) InternalClose();
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
  FModified = false;
}

// On a closed set the cursor is opened just to read the definitions and closed again on success
// and on failure. SetUpdated comes last, so a failed attempt is tried again on the next call.
void TDataSet::InitFieldDefs() {
  if (FFieldDefs.Updated()) return;
  FFieldDefs.BeginUpdate();
  try {
    if (IsCursorOpen()) {
      InternalInitFieldDefs();
    } else {
      try {
        OpenCursor(true);
      } catch (...) {
        CloseCursor();
        throw;
      }
      CloseCursor();
    }
  } catch (...) {
    FFieldDefs.EndUpdate();
    throw;
  }
  FFieldDefs.EndUpdate();
  FFieldDefs.SetUpdated(true);
}

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  // Remembered for EnableControls, which must tell links to look up their fields again if the set
  // was closed and reopened while they heard nothing.
  if (FDisableCount != 0 && Value == TDataSetState::dsInactive) FClosedWhileDisabled = true;
  FState = Value;
  // Every real change of state starts with a clean modified flag; setting the same state again
  // returns earlier and keeps it.
  FModified = false;
  DataEvent(TDataEvent::deUpdateState);
}

// Switches the state without telling the links and holds back their events by raising
// FDisableCount. Each call needs a matching RestoreState with the returned value, also when an
// exception passes, or the links stay silent.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  TDataSetState Old = FState;
  FState = Value;
  ++FDisableCount;
  return Old;
}

void TDataSet::RestoreState(TDataSetState Value) {
  --FDisableCount;
  FState = Value;
}

void TDataSet::CheckActive() const {
  if (FState == TDataSetState::dsInactive || FState == TDataSetState::dsOpening)
    DatabaseError(u"Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(u"Cannot perform this operation on an open dataset", this);
}

void TDataSet::CheckEditing() const {
  if (!InEditModes(FState)) DatabaseError(kNotEditing, this);
}

// --- fields

void TDataSet::CreateFields() {
  // Marks the fields as made from the definitions, so that DestroyFields removes these and leaves
  // fields created by other means alone.
  FDefaultFields = true;
  for (int32_t I = 0; I < FFieldDefs.Count(); ++I) {
    TFieldDef* Def = FFieldDefs.Items(I);
    if (!Def->Attributes().Contains(TFieldAttribute::faHiddenCol)) Def->CreateField(*this);
  }
}

void TDataSet::DestroyFields() {
  if (!FDefaultFields) return;
  FFields.Clear();
  FDefaultFields = false;
}

// Ties fields to their definitions and lays out the calculated part of the record buffer. Each
// calculated field takes its data size plus one byte: sizes 4 and 8 get offsets 0 and 5, and
// FCalcFieldsSize ends at 14. With Binding false just that size is reset.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  for (int32_t I = 0; I < FFields.Count(); ++I) {
    TField* Field = FFields.Fields(I);
    if (!Binding) continue;
    if (Field->Calculated()) {
      Field->SetFieldNo(-1);
      Field->SetOffset(FCalcFieldsSize);
      FCalcFieldsSize += Field->DataSize() + 1;
      continue;
    }
    TFieldDef* Def = FFieldDefs.Find(Field->FieldName());
    if (!Def) DatabaseErrorFmt(u"Field '%s' not found", {Field->FieldName()}, this);
    Field->SetFieldNo(Def->FieldNo());
    if (Field->FieldKind() == TFieldKind::fkInternalCalc) {
      Field->SetOffset(FCalcFieldsSize);
      FCalcFieldsSize += Field->DataSize() + 1;
    }
  }
}

// Splits the names at semicolons, trims spaces and skips empty parts, so "Id; Name;" yields two
// fields. Results are added to List, which is not cleared first.
void TDataSet::GetFieldList(std::vector<TField*>& List, std::u16string_view FieldNames) const {
  size_t Pos = 0;
  while (Pos <= FieldNames.size()) {
    // Without a further semicolon find returns npos, which min turns into the text's length. Pos
    // then becomes length + 1 and the loop ends.
    size_t End = std::min(FieldNames.find(u';', Pos), FieldNames.size());
    std::u16string_view Name = FieldNames.substr(Pos, End - Pos);
    while (!Name.empty() && Name.front() == u' ')
      Name.remove_prefix(1);
    while (!Name.empty() && Name.back() == u' ')
      Name.remove_suffix(1);
    if (!Name.empty()) List.push_back(&FieldByName(Name));
    Pos = End + 1;
  }
}

// Recalculates the calculated fields inside Buffer, which need not be the active one. FCalcBuffer
// and the state are put back on both ways out, so a calculation started within another returns to
// the outer one's buffer.
void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize == 0 && !OnCalcFields) return;
  TDataSetState Old = SetTempState(TDataSetState::dsCalcFields);
  TRecordBuffer OldCalc = FCalcBuffer;
  FCalcBuffer = Buffer;
  try {
    ClearCalcFields(Buffer);
    RefreshInternalCalcFields(Buffer);
    if (FAutoCalcFields && OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    FCalcBuffer = OldCalc;
    RestoreState(Old);
    throw;
  }
  FCalcBuffer = OldCalc;
  RestoreState(Old);
}

// --- the window of buffers

void TDataSet::SetBufListSize(int32_t Value) {
  // One spare buffer beyond the window: fetches land there before rotating.
  size_t Wanted = Value > 0 ? static_cast<size_t>(Value) + 1 : 0;
  // Value 5 gives six buffers, Value 0 gives none. FBufferCount changes last, after the
  // allocations have succeeded.
  while (FBuffers.size() > Wanted) {
    FreeRecordBuffer(FBuffers.back());
    FBuffers.pop_back();
    --GLiveRecordBuffers;
  }
  while (FBuffers.size() < Wanted) {
    FBuffers.push_back(AllocRecordBuffer());
    ++GLiveRecordBuffers;
  }
  FBufferCount = Value;
}

int64_t TDataSet::LiveRecordBuffers() {
  return GLiveRecordBuffers;
}

void TDataSet::SetBufferCount(int32_t Value) {
  if (Value == FBufferCount) return;
  // Shrinking rotates leading rows out until the active one fits. With 10 rows, active index 7 and
  // Value 5, Drop is 3: rows 3 to 7 stay and the active index becomes 4.
  if (Value < FBufferCount && FRecordCount > Value) {
    // Keep the active record: drop rows before it first, then after it.
    int32_t Drop = std::max(0, FActiveRecord - (Value - 1));
    for (int32_t I = 0; I < Drop; ++I)
      MoveBuffer(0, FRecordCount - 1);
    FActiveRecord -= Drop;
    if (FCurrentRecord >= 0) FCurrentRecord -= Drop;
    FRecordCount = std::min(FRecordCount, Value);
    // The row the cursor stood on has left the window, so its index no longer says anything about
    // the cursor.
    if (FCurrentRecord < 0 || FCurrentRecord >= FRecordCount) CursorPosChanged();
  }
  SetBufListSize(Value);
  // A grown window is filled with following rows first, and with earlier ones if the end of the
  // data comes too soon.
  if (FState == TDataSetState::dsBrowse && FRecordCount > 0 && FRecordCount < FBufferCount) {
    GetNextRecords();
    GetPriorRecords();
    DataEvent(TDataEvent::deDataSetChange);
  }
}

// The window serves all links of all sources, so it takes the largest request, and at least one
// row when there are no links.
void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int32_t Count = 1;
  for (TDataSource* Source : FDataSources)
    for (TDataLink* Link : Source->FDataLinks)
      Count = std::max(Count, Link->BufferCount());
  SetBufferCount(Count);
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Declares that buffer 0 holds the one known row. Clearing both end flags is right because a row
// was found; callers that know they stand at an end set the flag afterwards.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Takes one buffer out and puts it in at NewIndex, shifting those between by one; no record data
// is copied. For A B C D, moving 0 to 3 gives B C D A, and moving 3 to 0 gives D A B C.
void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  auto Cur = FBuffers.begin() + CurIndex;
  auto New = FBuffers.begin() + NewIndex;
  if (CurIndex < NewIndex)
    std::rotate(Cur, Cur + 1, New + 1);
  else
    std::rotate(New, Cur, Cur + 1);
}

// Brings the cursor to the row in a window slot. A buffer flagged bfBOF or bfEOF stands for an end
// of the data, not a stored record, so the cursor goes to that end instead.
void TDataSet::SetCurrentRecord(int32_t Index) {
  if (FCurrentRecord == Index) return;
  TRecordBuffer Buffer = Buffers(Index);
  switch (GetBookmarkFlag(Buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted:
      InternalSetToRecord(Buffer);
      break;
    case TBookmarkFlag::bfBOF:
      InternalFirst();
      break;
    case TBookmarkFlag::bfEOF:
      InternalLast();
      break;
  }
  // Recorded after the move, so a failed positioning does not leave the index claiming a place the
  // cursor never reached.
  FCurrentRecord = Index;
}

// Moves within the window change just FActiveRecord, so the cursor may lag behind. Operations that
// work on the active row call this first.
void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the row after the window's last one into the spare buffer at index FRecordCount, then
// takes that buffer into the window. On failure the window's rows and counts are unchanged.
bool TDataSet::GetNextRecord() {
  TGetMode Mode = TGetMode::gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    if (FState == TDataSetState::dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
      Mode = TGetMode::gmCurrent;
  }
  if (GetRecord(Buffers(FRecordCount), Mode, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // In a full window the first row rotates into the spare place. With A B C and D fetched, the
    // window becomes B C D, and an active index of 2 drops to 1 to stay on C.
    MoveBuffer(0, FRecordCount);
    if (FActiveRecord > 0) --FActiveRecord;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  if (GetRecord(Buffers(FRecordCount), TGetMode::gmPrior, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The fetched row goes in front and the others move down by one, so the active index rises
    // with its row. When the window is full and the last row was active, that row falls out and
    // the index stays on the new last row.
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    } else if (FActiveRecord < FRecordCount - 1) {
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

// Runs until the window is full or no further row comes, and returns how many were added.
int32_t TDataSet::GetNextRecords() {
  int32_t Count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord())
    ++Count;
  return Count;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t Count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord())
    ++Count;
  return Count;
}

// Rebuilds the window around the row the cursor stands on. With rmExact a missing row is an error;
// otherwise the next row and then the previous one stand in, which is how a neighbour becomes
// active after Delete.
void TDataSet::Resync(TResyncMode Mode) {
  TRecordBuffer Spare = Buffers(FRecordCount);
  if (Mode.Contains(TResyncModeItem::rmExact)) {
    CursorPosChanged();
    if (GetRecord(Spare, TGetMode::gmCurrent, true) != TGetResult::grOK)
      DatabaseError(u"Record not found", this);
  } else if (GetRecord(Spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(Spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(Spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // The number of rows wanted above the active one: 4 of 10 with rmCenter, otherwise as many as
  // before, so the row keeps its place on screen. It must be read before ActivateBuffers resets
  // FActiveRecord.
  int32_t Count = Mode.Contains(TResyncModeItem::rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (Count > 0 && GetPriorRecord())
      --Count;
    // If too few rows follow, the second call fills what is left with earlier ones.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
}

// --- navigation

void TDataSet::First() {
  MoveToEnd(false);
}

void TDataSet::Last() {
  MoveToEnd(true);
}

// Empties the window and refills it from one end. Without any row both flags stay true from
// ClearBuffers; with rows the first fetch clears both, and just the flag of the end reached is set
// again.
void TDataSet::MoveToEnd(bool ToLast) {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    if (ToLast) {
      InternalLast();
      GetPriorRecord();
      GetPriorRecords();
    } else {
      InternalFirst();
      GetNextRecord();
      GetNextRecords();
    }
  } catch (...) {
    (ToLast ? FEOF : FBOF) = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  (ToLast ? FEOF : FBOF) = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

// Steps the active index inside the window and fetches a row when it would leave it. Returns the
// signed number of steps made, which is smaller than Distance when an end is met. An end flag is
// set by a failed fetch, not by standing on the last or first row.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t Result = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    int32_t OldRecordCount = FRecordCount;
    int32_t Shift = 0;  // how far the kept buffers' indexes moved
    try {
      while (Distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          // Read before the fetch, because a window with room just grows and its kept rows do not
          // shift. In a full window of 5 with index 4 active, moving by 2 gives Shift -2 and
          // leaves index 4 active.
          bool Full = FRecordCount == FBufferCount;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          if (Full) --Shift;
          FActiveRecord = FRecordCount - 1;
        }
        --Distance;
        ++Result;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          bool Full = FRecordCount == FBufferCount;
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          ++Shift;
          (void)Full;
          FActiveRecord = 0;
        }
        ++Distance;
        --Result;
      }
    } catch (...) {
      DataEvent(FRecordCount != OldRecordCount ? TDataEvent::deDataSetChange
                                               : TDataEvent::deDataSetScroll,
                Shift);
      throw;
    }
    // A changed row count means links must redraw everything; otherwise they can scroll by Shift.
    if (FRecordCount != OldRecordCount)
      DataEvent(TDataEvent::deDataSetChange);
    else
      DataEvent(TDataEvent::deDataSetScroll, Shift);
  }
  DoAfterScroll();
  return Result;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  Fire(AfterRefresh);
}

// --- editing

void TDataSet::CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent) {
  // Repeats the operation for as long as the handler answers daRetry, bringing the cursor back to
  // the active row each time. Without a handler the action stays daFail and the error goes on to
  // the caller. Exceptions of other types are not caught here.
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*Operation)();
      return;
    } catch (EDatabaseError& E) {
      TDataAction Action = TDataAction::daFail;
      if (ErrorEvent) ErrorEvent(*this, E, Action);
      if (Action == TDataAction::daFail) throw;
      if (Action == TDataAction::daAbort) Abort();
    }
  }
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(*this);
}

void TDataSet::BeginInsertAppend() {
  // Ends a pending edit first, since both the right to modify and BeforeInsert concern a set at
  // rest. An exception up to here leaves the window untouched by the insert.
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(u"Cannot modify a read-only dataset", this);
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing OnNewRecord gives up the new row: the cursor is placed while the window still
    // describes it, then the rows are read again.
    UpdateCursorPos();
    SetState(TDataSetState::dsBrowse);
    Resync({});
    throw;
  }
  // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels a new row the
  // user did not touch instead of posting it.
  FModified = false;
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Must be taken before the rotation, as it reads the active buffer. The new row then carries the
  // bookmark of the row it pushed down, which gives the cursor a place for it.
  TBookmark OldCurrent = GetBookmark();
  // The spare buffer takes the active slot; a full window pushes its last
  // row out into the spare place.
  MoveBuffer(FRecordCount, FActiveRecord);
  CursorPosChanged();
  TRecordBuffer Buffer = ActiveBuffer();
  InitRecord(Buffer);
  if (FRecordCount == 0)
    SetBookmarkFlag(Buffer, TBookmarkFlag::bfBOF);
  else if (!OldCurrent.empty())
    SetBookmarkData(Buffer, OldCurrent.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  try {
    InternalInsert();
  } catch (...) {
    MoveBuffer(FActiveRecord, FRecordCount);
    CursorPosChanged();
    Resync({});
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer Buffer = Buffers(0);
  InitRecord(Buffer);
  // The flag sends the cursor to the end of the data when GetPriorRecords asks for slot 0, so the
  // last rows are fetched above the new one. With a window of 5 and enough data, the new row ends
  // up at index 4.
  SetBookmarkFlag(Buffer, TBookmarkFlag::bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  try {
    InternalInsert();
  } catch (...) {
    CursorPosChanged();
    Resync({});
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  // There is no row to edit in an empty set, so editing starts a new one.
  if (FRecordCount == 0) return Insert();
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(u"Cannot modify a read-only dataset", this);
  Fire(BeforeEdit);
  CheckOperation(&TDataSet::CallInternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  // The state turns to edit after the derived class has accepted, so a refused edit leaves the set
  // browsing.
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::CheckRequiredFields() {
  for (int32_t I = 0; I < FFields.Count(); ++I) {
    TField* Field = FFields.Fields(I);
    if (Field->Required() && !Field->ReadOnly() && Field->FieldKind() == TFieldKind::fkData &&
        Field->IsNull()) {
      // The focus moves before the error is raised, so that the user is already at the field to
      // fill in.
      Field->FocusControl();
      DatabaseErrorFmt(u"Field '%s' must have a value", {Field->DisplayName()});
    }
  }
}

// UpdateRecord comes first to collect what controls still hold, and raises outside the editing
// states. BeforePost runs ahead of the required check, so a handler can supply missing values. If
// storing fails, the state stays dsEdit or dsInsert and the input is kept.
void TDataSet::Post() {
  UpdateRecord();
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforePost);
  CheckRequiredFields();
  CheckOperation(&TDataSet::CallInternalPost, OnPostError);
  SetState(TDataSetState::dsBrowse);
  Resync({});
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforeCancel);
  // Read before the state changes; giving up an inserted row moves the user to another row, so
  // that case also reports a scroll.
  bool WasInsert = FState == TDataSetState::dsInsert;
  UpdateCursorPos();
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  Resync({});
  Fire(AfterCancel);
  if (WasInsert) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // An inserted row is not stored yet, so deleting it means cancelling it.
  if (FState == TDataSetState::dsInsert || FState == TDataSetState::dsSetKey) return Cancel();
  if (FRecordCount == 0) DatabaseError(u"Cannot perform this operation on an empty dataset", this);
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation(&TDataSet::CallInternalDelete, OnDeleteError);
  SetState(TDataSetState::dsBrowse);
  Resync({});
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  switch (FState) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Pending control values are written first, since they may be what sets FModified and so
      // decides between Post and Cancel.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!InEditModes(FState)) DatabaseError(kNotEditing, this);
  DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::AddRecord(std::span<const TVariant> Values, bool Append) {
  BeginInsertAppend();
  if (!Append) UpdateCursorPos();
  DisableControls();
  try {
    MoveBuffer(FRecordCount, FActiveRecord);
    CursorPosChanged();
    try {
      TRecordBuffer Buffer = ActiveBuffer();
      InitRecord(Buffer);
      // Assigned directly rather than through SetState: the insert is over before controls are
      // enabled again, so links see a finished change and no passing insert state.
      FState = TDataSetState::dsInsert;
      try {
        DoOnNewRecord();
        Fire(AfterInsert);
        // Values go to fields by position. Empty ones leave the field as OnNewRecord set it, and
        // values beyond the last field are ignored.
        for (size_t I = 0; I < Values.size() && I < static_cast<size_t>(FFields.Count()); ++I)
          if (!Values[I].IsEmpty())
            FFields.Fields(static_cast<int32_t>(I))->SetAsVariant(Values[I]);
        Fire(BeforePost);
        InternalAddRecord(Buffer, Append);
      } catch (...) {
        FState = TDataSetState::dsBrowse;
        FModified = false;
        throw;
      }
      FState = TDataSetState::dsBrowse;
      FModified = false;
    } catch (...) {
      // FRecordCount was not raised, so this undoes the rotation exactly and returns the buffer to
      // the spare place.
      MoveBuffer(FActiveRecord, FRecordCount);
      throw;
    }
    CursorPosChanged();
    Resync({});
    Fire(AfterPost);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// --- bookmarks

TBookmark TDataSet::GetBookmark() {
  // The result stays empty when the window holds no row, the active row is not a stored one, the
  // state is another, or the set has no bookmarks. Callers must expect that.
  TBookmark Result;
  if ((FState == TDataSetState::dsBrowse || FState == TDataSetState::dsEdit ||
       FState == TDataSetState::dsInsert) &&
      FRecordCount > 0 && GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent &&
      FBookmarkSize > 0) {
    Result.resize(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(ActiveBuffer(), Result.data());
  }
  return Result;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  // With rmExact a vanished record raises an error instead of landing on a neighbour.
  Resync({TResyncModeItem::rmExact, TResyncModeItem::rmCenter});
  DoAfterScroll();
}

// --- reading every row

void TDataSet::ForEachRow(const std::function<void()>& Visit) {
  CheckActive();
  if (FState != TDataSetState::dsBrowse) DatabaseError(u"Dataset not in browse mode", this);
  // The window the links see is put aside whole and the walk gets one
  // buffer of its own; afterwards the cursor stands elsewhere, which the
  // next operation's UpdateCursorPos mends as after any lost position.
  std::vector<std::unique_ptr<uint8_t[]>> Kept;
  Kept.swap(FBuffers);
  const int32_t KeptBufferCount = FBufferCount;
  const int32_t KeptRecordCount = FRecordCount;
  const int32_t KeptActiveRecord = FActiveRecord;
  const bool KeptBOF = FBOF;
  const bool KeptEOF = FEOF;
  // Raised without DisableControls, so lowering it in Restore sends no event: for the links
  // nothing has happened.
  ++FDisableCount;
  // The walk's own buffers are released before the kept ones come back, since SetBufListSize works
  // on FBuffers. The index -1 makes the next positioning move the cursor for real.
  auto Restore = [&] {
    SetBufListSize(0);
    FBuffers.swap(Kept);
    FBufferCount = KeptBufferCount;
    FRecordCount = KeptRecordCount;
    FActiveRecord = KeptActiveRecord;
    FBOF = KeptBOF;
    FEOF = KeptEOF;
    FCurrentRecord = -1;
    --FDisableCount;
  };
  try {
    SetBufListSize(1);
    ClearBuffers();
    InternalFirst();
    // With a window of one row, each fetch swaps the row with the spare buffer, so the visited row
    // is the active record at index 0.
    while (GetNextRecord())
      Visit();
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
}

// --- controls and links

void TDataSet::DisableControls() {
  // Nested calls just count; the state before the outermost one is what EnableControls compares
  // with.
  if (FDisableCount == 0) FDisableState = FState;
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // A call without a matching DisableControls is ignored, and just the last of nested calls
  // reports to the links.
  if (FDisableCount == 0) return;
  if (--FDisableCount != 0) return;
  // Closed and opened again meanwhile, the set may have other fields: the
  // links look theirs up again, as a grid that kept the closed set's
  // fields would read through them.
  const bool reopened = std::exchange(FClosedWhileDisabled, false);
  if (FDisableState != FState) DataEvent(TDataEvent::deUpdateState);
  if (FDisableState != TDataSetState::dsInactive && FState != TDataSetState::dsInactive)
    DataEvent(reopened ? TDataEvent::deLayoutChange : TDataEvent::deDataSetChange);
}

void TDataSet::DataEvent(TDataEvent Event, int32_t Info, TField* Field) {
  if (Event == TDataEvent::deFieldChange && Field) {
    // Changes of calculated and lookup fields do not make the record modified, as there is nothing
    // in them to store.
    if (Field->FieldKind() == TFieldKind::fkData ||
        Field->FieldKind() == TFieldKind::fkInternalCalc)
      FModified = true;
    Field->Change();
    if (FState != TDataSetState::dsSetKey && FCalcFieldsSize > 0 && FAutoCalcFields &&
        FRecordCount > 0)
      GetCalcFields(ActiveBuffer());
  }
  // These two pass even while controls are disabled, because a post must still collect the input
  // that controls hold.
  bool Always = Event == TDataEvent::deCheckBrowseMode || Event == TDataEvent::deUpdateRecord;
  if (FDisableCount != 0 && !Always) return;
  // A source may leave the list while it handles the event; one alone
  // needs no copy of the list (every move of every row passes here).
  if (FDataSources.size() == 1) return FDataSources.front()->DataEvent(Event, Info, Field);
  std::vector<TDataSource*> Sources = FDataSources;
  for (TDataSource* Source : Sources)
    if (std::find(FDataSources.begin(), FDataSources.end(), Source) != FDataSources.end())
      Source->DataEvent(Event, Info, Field);
}

// --- TDataSource

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  SetDestroying();
  SetDataSet(nullptr);
  while (!FDataLinks.empty())
    FDataLinks.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet) {
    auto& List = FDataSet->FDataSources;
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
    TDataSet* Old = FDataSet;
    // Cleared, and the source taken off the list, before the old set counts again, so its window
    // can shrink without this source's links.
    FDataSet = nullptr;
    if (Old->Active()) Old->UpdateBufferCount();
  }
  FDataSet = Value;
  if (FDataSet) {
    FDataSet->FDataSources.push_back(this);
    if (FDataSet->Active()) FDataSet->UpdateBufferCount();
  }
  NotifyState();
}

void TDataSource::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  NotifyState();
}

void TDataSource::Edit() {
  if (FAutoEdit && FDataSet && FState == TDataSetState::dsBrowse) FDataSet->Edit();
}

// Derives the state links should see and passes it on if it differs from the last one. A disabled
// source therefore looks closed to its links while the data set itself stays open.
void TDataSource::NotifyState() {
  // An opening data set has no fields bound yet: links see it inactive.
  TDataSetState New =
      FDataSet && FEnabled && FDataSet->Active() ? FDataSet->State() : TDataSetState::dsInactive;
  if (New == FState) return;
  bool WasEditing = FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert;
  FState = New;
  std::vector<TDataLink*> Links = FDataLinks;
  for (TDataLink* Link : Links)
    Link->UpdateState();
  (void)WasEditing;
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent Event, int32_t Info, TField* Field) {
  if (Event == TDataEvent::deUpdateState) return NotifyState();
  // Events on rows mean nothing to links that see a closed set. State changes were handled above,
  // so the source can still wake up.
  if (FState == TDataSetState::dsInactive) return;
  if (FDataLinks.size() == 1) {
    FDataLinks.front()->DataEvent(Event, Info, Field);
  } else if (!FDataLinks.empty()) {
    std::vector<TDataLink*> Links = FDataLinks;
    for (TDataLink* Link : Links)
      if (std::find(FDataLinks.begin(), FDataLinks.end(), Link) != FDataLinks.end())
        Link->DataEvent(Event, Info, Field);
  }
  // The source's own handlers run after its links, so they find the links already up to date.
  switch (Event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, Event == TDataEvent::deFieldChange ? Field : nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

// --- TDataLink

TDataLink::~TDataLink() {
  if (FDataSource) {
    auto& List = FDataSource->FDataLinks;
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
    // Links are told nothing here, as the derived part that would react is gone; the set just
    // recomputes its window size without this one.
    if (TDataSet* Set = FDataSource->DataSet(); Set && Set->Active() && !Set->Destroying())
      Set->UpdateBufferCount();
  }
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource) {
    auto& List = FDataSource->FDataLinks;
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
    TDataSet* Old = FDataSource->DataSet();
    FDataSource = nullptr;
    if (Old && Old->Active() && !Old->Destroying()) Old->UpdateBufferCount();
  }
  FDataSource = Value;
  if (FDataSource) {
    FDataSource->FDataLinks.push_back(this);
    if (TDataSet* Set = FDataSource->DataSet(); Set && Set->Active()) Set->UpdateBufferCount();
  }
  // Runs after both lists are settled, so the link compares itself with the new source and reports
  // at most one change of activity and one of editing.
  UpdateState();
}

void TDataLink::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  FReadOnly = Value;
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t Value) {
  Value = std::max(Value, 1);
  if (Value == FBufferCount) return;
  FBufferCount = Value;
  if (TDataSet* Set = DataSet(); Set && Set->Active()) {
    Set->UpdateBufferCount();
    // The set's window is shared and may not have changed size at all, so the link's slice is
    // fitted separately.
    UpdateRange();
  }
}

int32_t TDataLink::ActiveRecord() const {
  TDataSet* Set = DataSet();
  if (!Set || !FActive || Set->State() == TDataSetState::dsSetKey) return 0;
  // Converts a window index into a row of this link's slice: with FFirstRecord 3 and window index
  // 5 the link's row is 2. SetActiveRecord does the reverse.
  return Set->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int32_t Value) {
  // Changes the index without an event or a cursor move, so a control can read another visible
  // row. Unless the old index is put back, the user's position has changed.
  if (TDataSet* Set = DataSet(); Set && FActive && Set->State() != TDataSetState::dsSetKey)
    Set->FActiveRecord = Value + FFirstRecord;
}

int32_t TDataLink::RecordCount() const {
  TDataSet* Set = DataSet();
  if (!Set || !FActive) return 0;
  // With 8 rows in the window, the slice starting at 3 and 4 rows shown, the difference 5 is cut
  // to 4.
  return std::clamp(Set->FRecordCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Bof() const {
  TDataSet* Set = DataSet();
  return !Set || Set->Bof();
}

bool TDataLink::Eof() const {
  TDataSet* Set = DataSet();
  return !Set || Set->Eof();
}

int32_t TDataLink::MoveBy(int32_t Distance) {
  TDataSet* Set = DataSet();
  return Set ? Set->MoveBy(Distance) : 0;
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  // The data set's change of state has come back through UpdateState by now, so FEditing tells
  // whether the edit really began.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  if (FUpdating) return;
  // While set, DataEvent does not pass field changes to RecordChanged, so a control is not
  // reloaded by the value it is just writing. It also stops a nested call.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateState() {
  // Activity is settled first because the editing flag below depends on it.
  SetActive(FDataSource && FDataSource->State() != TDataSetState::dsInactive);
  TDataSetState State = FDataSource ? FDataSource->State() : TDataSetState::dsInactive;
  SetEditing(FActive && !FReadOnly && InEditModes(State));
}

void TDataLink::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  // The slice is fitted before ActiveChanged, so overrides already read the right rows.
  if (Value)
    UpdateRange();
  else
    FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (Value == FEditing) return;
  FEditing = Value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  TDataSet* Set = DataSet();
  if (!Set) return;
  FFirstRecord = FittedFirst(FFirstRecord);
}

// Limits the first row shown. With 4 rows shown, index 5 active and 7 rows in the window, Lowest
// is 2 and Highest 3, so 0 becomes 2 and 6 becomes 3. Callers make sure there is a data set.
int32_t TDataLink::FittedFirst(int32_t First) const {
  TDataSet* Set = DataSet();
  const int32_t Active = std::max(Set->FActiveRecord, 0);
  // The active record in view, and no room left empty at the end while the
  // window holds rows before the first one shown.
  const int32_t Lowest = std::max(0, Active - FBufferCount + 1);
  const int32_t Highest = std::max(Lowest, std::min(Active, Set->FRecordCount - FBufferCount));
  return std::clamp(First, Lowest, Highest);
}

void TDataLink::DataEvent(TDataEvent Event, int32_t Info, TField* Field) {
  if (Event == TDataEvent::deUpdateState) return UpdateState();
  if (!FActive) return;
  switch (Event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!FUpdating) RecordChanged(Field);
      break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange: {
      int32_t Count = 0;
      TDataSet* Set = DataSet();
      if (Set && FDataSource->State() != TDataSetState::dsSetKey) {
        int32_t Active = Set->FActiveRecord;
        // First may fall below 0 when the rows the link showed first left
        // the window; the link's rows then moved by the difference.
        int32_t First = FFirstRecord + (Event == TDataEvent::deDataSetScroll ? Info : 0);
        int32_t Last = First + FBufferCount - 1;
        // Count is how far the link's view moves over the rows. If 5 rows are shown from 0, index
        // 4 is active and Info is -2, First is -2 and Last 2, so Count is 2 and the slice starts
        // at 0 again.
        if (Active > Last)
          Count = Active - Last;
        else if (Active < First)
          Count = Active - First;
        const int32_t Fitted = FittedFirst(First + Count);
        // Fitting may move the slice further, and the control must scroll by that part too.
        Count += Fitted - (First + Count);
        FFirstRecord = Fitted;
      }
      if (Event == TDataEvent::deDataSetChange)
        DataSetChanged();
      else if (Event == TDataEvent::deDataSetScroll)
        DataSetScrolled(Count);
      else
        LayoutChanged();
      break;
    }
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(Field);
      break;
    default:
      break;
  }
}

// --- TMasterDataLink

void TMasterDataLink::SetFieldNames(std::u16string_view Value) {
  if (Value == FFieldNames) return;
  FFieldNames = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // The field pointers belong to the master's current fields, so they are dropped and looked up
  // again whenever the link's activity or names change.
  FFields.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  if (FDataSet && FDataSet->Active() && !FDataSet->Destroying()) {
    // Without usable master fields the detail set is told to stop following rather than to follow
    // nothing. A closed detail set hears neither.
    if (Active() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange(*this);
    } else if (OnMasterDisable) {
      OnMasterDisable(*this);
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // The master is about to leave its row, so the detail's pending edit is posted or cancelled
  // while its master row is still current.
  if (FDataSet && FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource()->State() == TDataSetState::dsSetKey || !FDataSet || !FDataSet->Active() ||
      FFields.empty())
    return;
  // A null Field means the record as a whole changed and passes. A change in a field that does not
  // link the two sets leaves the detail rows as they are.
  if (Field && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange(*this);
}

// --- TCustomConnection

TCustomConnection::~TCustomConnection() = default;

// Follows the pattern of TDataSet::SetActive: stored while loading, ignored when nothing changes.
// An exception in a Before handler stops the change, and one in DoConnect or DoDisconnect skips
// the After handler.
void TCustomConnection::SetConnected(bool Value) {
  if (Loading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) {
    FStreamedConnected = false;
    SetConnected(true);
  }
}

void TCustomConnection::RegisterClient(TDataSet* Client) {
  // A data set that registers twice is listed once, so one UnRegisterClient is enough to remove
  // it.
  if (std::find(FDataSets.begin(), FDataSets.end(), Client) == FDataSets.end())
    FDataSets.push_back(Client);
}

void TCustomConnection::UnRegisterClient(TDataSet* Client) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), Client), FDataSets.end());
}

}  // namespace tvl::db
