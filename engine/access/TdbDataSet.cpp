/*
 * Implements a data set over an engine table handle: it moves the engine's cursor, copies rows
 * into record buffers and writes edited, appended and deleted rows back. A buffer holds the
 * engine's record, the calculated fields, two cache slot numbers and a record information block,
 * at offsets that InternalOpen works out. FOutOfTableState tells whether the cursor counts as
 * before the first row, past the last or on a row, and decides how the next fetch moves. Bulk
 * copies bypass the window of buffers through the stored-row methods, whose End calls bring the
 * window back in line.
 */
#include "engine/access/TdbDataSet.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngJobs.h"
#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/dwTextUtils.h"

namespace tdb::components {

namespace db = tvl::db;
using db::TBookmarkFlag;
using db::TDataSetState;
using db::TGetMode;
using db::TGetResult;
using db::TRecordBuffer;

namespace {

// The one failure that FetchRecord and ReadStoredRow treat as the end of the rows instead of an
// error.
constexpr int32_t kNoRecord = kTdbrNoSuchRecord.Value();
// The action of a row's read, measured once here rather than at every row.
constexpr std::u16string_view kFetchingRecords = u"Fetching records";
constexpr int16_t kColString = 1, kColFloat = 3, kColEnum = 8, kColRecordId = 9, kColLink = 10,
                  kColRelation = 12, kColTime = 13, kColWideString = 18, kColGuid = 21;
constexpr size_t kFieldBufferSize = 512;

// Copied byte by byte because the numbers sit at unaligned places, such as the record number 5
// bytes into the record information.
int32_t ReadInt32(const uint8_t* At) {
  int32_t value = 0;
  std::memcpy(&value, At, sizeof value);
  return value;
}

void WriteInt32(uint8_t* At, int32_t Value) {
  std::memcpy(At, &Value, sizeof Value);
}

}  // namespace

TTdbDataSet::TTdbDataSet(db::TComponent* AOwner)
    : TDataSet(AOwner),
      FFieldDefsTdb(std::make_unique<TTdbFieldDefs>(this, FieldDefs())),
      FForeignKeyDefs(std::make_unique<TTdbForeignKeyDefs>(this)) {}

// Closing has to happen here: once this destructor has ended, the base class can no longer reach
// this class's InternalClose. The definition lists go last because the close still works with the
// fields.
TTdbDataSet::~TTdbDataSet() {
  SetDestroying();
  try {
    Close();
  } catch (...) {
    // A destructor never throws; the cursor went with the close's own steps.
  }
  // InternalClose already clears FDatabase, so this is for a connection that was looked up without
  // the data set having been open.
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
  FForeignKeyDefs.reset();
  FFieldDefsTdb.reset();
}

void TTdbDataSet::Notification(db::TComponent* AComponent, db::TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  // The connection is being destroyed, so the pointer must go; GetDatabase looks it up again by
  // name when it is next needed.
  if (Operation == db::TOperation::opRemove && AComponent == FDatabase) FDatabase = nullptr;
}

// The build number is split by its decimal digits: 2304 puts 2.3.4 after the slash.
std::u16string TTdbDataSet::Version() const {
  const int16_t build = TdbGetVersion();
  return Format(u"%d.%d.%d/%d.%d.%d", {6, 1, 8, build / 1000, build % 1000 / 100, build % 10});
}

// --- connection

void TTdbDataSet::SetDatabaseName(std::u16string_view Value) {
  if (Value == FDatabaseName) return;
  // While the component is still loading, the data set is neither closed nor reopened; only the
  // name is taken over.
  const bool reopen = Active() && !Loading();
  if (reopen) Close();
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
  FDatabase = nullptr;
  // One trailing backslash is dropped, so a directory given with or without it is stored under the
  // same name.
  if (!Value.empty() && Value.back() == u'\\') Value.remove_suffix(1);
  FDatabaseName = Value;
  if (reopen) Open();
}

// The connection is found lazily by name. The free notification registered here is what lets
// Notification clear the pointer; a connection already known is only asked to open, as it may have
// been closed meanwhile.
TTdbDatabase& TTdbDataSet::GetDatabase() {
  if (FDatabase == nullptr) {
    FDatabase = &TTdbDatabase::EnsureDatabase(FDatabaseName);
    FDatabase->FreeNotification(this);
  } else {
    FDatabase->Open();
  }
  return *FDatabase;
}

void TTdbDataSet::RaiseError(std::u16string_view Action, int32_t Code) {
  // Limited to the 16-bit range first, so that a large negative status cannot turn positive when
  // narrowed.
  RaiseEngineError(SessionHdl(), Action, static_cast<int16_t>(std::max<int32_t>(Code, INT16_MIN)));
}

void TTdbDataSet::Check(int32_t Result, std::u16string_view Action) {
  if (Result < 0) RaiseError(Action, Result);
}

// --- record information

int32_t TTdbDataSet::SequenceNoOf(TRecordBuffer Buffer) const {
  // The record information block holds the sequence number in bytes 0 to 3, the bookmark flag in
  // byte 4, the record number in bytes 5 to 8 and the deleted mark in byte 9. The accessors below
  // and the bookmark methods all depend on these places.
  return ReadInt32(Buffer + FRecInfoOfs);
}
int32_t TTdbDataSet::RecordNoOf(TRecordBuffer Buffer) const {
  return ReadInt32(Buffer + FRecInfoOfs + 5);
}
bool TTdbDataSet::DeletedOf(TRecordBuffer Buffer) const {
  return Buffer[FRecInfoOfs + 9] != 0;
}
void TTdbDataSet::SetSequenceNo(TRecordBuffer Buffer, int32_t Value) {
  WriteInt32(Buffer + FRecInfoOfs, Value);
}
void TTdbDataSet::SetRecordNoOf(TRecordBuffer Buffer, int32_t Value) {
  WriteInt32(Buffer + FRecInfoOfs + 5, Value);
}
void TTdbDataSet::SetDeleted(TRecordBuffer Buffer, bool Value) {
  Buffer[FRecInfoOfs + 9] = Value ? 1 : 0;
}

// --- buffers

std::unique_ptr<uint8_t[]> TTdbDataSet::AllocRecordBuffer() {
  // The memory starts zeroed, but 0 is a valid slot in the cache lists, so both slot numbers are
  // set to -1 for none. The sizes used here are known only after InternalOpen.
  auto buffer = std::make_unique<uint8_t[]>(FRecBufSize);
  WriteInt32(buffer.get() + FBlobCacheOfs, -1);
  WriteInt32(buffer.get() + FRelationsOfs, -1);
  return buffer;
}

void TTdbDataSet::FreeRecordBuffer(std::unique_ptr<uint8_t[]>& Buffer) {
  // The cached values live in the data set's lists and not in the buffer, so they must be released
  // while the slot numbers can still be read.
  if (Buffer) ReleaseCaches(Buffer.get());
  Buffer.reset();
}

// Empties the buffer's two cache entries without erasing them from the lists, because other
// buffers refer to their entries by index. A slot beyond the list's end is ignored, which covers a
// list that has been cleared while a buffer still carried its number.
void TTdbDataSet::ReleaseCaches(TRecordBuffer Buffer) {
  const int32_t slot = ReadInt32(Buffer + FBlobCacheOfs);
  if (slot >= 0 && static_cast<size_t>(slot) < FBlobInfoList.size())
    FBlobInfoList[static_cast<size_t>(slot)].reset();
  WriteInt32(Buffer + FBlobCacheOfs, -1);
  const int32_t relations = ReadInt32(Buffer + FRelationsOfs);
  if (relations >= 0 && static_cast<size_t>(relations) < FRelationInfoList.size())
    FRelationInfoList[static_cast<size_t>(relations)].reset();
  WriteInt32(Buffer + FRelationsOfs, -1);
}

// Leaves the buffer as one that shows no row: zeroed data, no caches, sequence and record number
// -1 and the flag at end of file. FetchRecord calls it on failure so that the former row's values
// cannot be taken for current ones.
void TTdbDataSet::ClearBuffer(TRecordBuffer Buffer) {
  std::memset(Buffer, 0, FRecordSize);
  ClearCalcFields(Buffer);
  ReleaseCaches(Buffer);
  SetSequenceNo(Buffer, -1);
  Buffer[FRecInfoOfs + 4] = static_cast<uint8_t>(TBookmarkFlag::bfEOF);
  SetRecordNoOf(Buffer, -1);
  SetDeleted(Buffer, false);
}

void TTdbDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  std::memset(Buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TTdbDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  ClearBuffer(Buffer);
}

// Reads the row under the cursor without moving it; FetchRecord uses this after an absolute move
// to the first or last row.
void TTdbDataSet::ReadRecord(TRecordBuffer Buffer) {
  int32_t recordNo = 0;
  const TTdbResult read = TdbTableGetRecordAndNo(FTableHdl, std::span<uint8_t>(Buffer, FRecordSize),
                                                 FRecordSize, recordNo);
  TakeRecord(Buffer, read, recordNo);
}

void TTdbDataSet::TakeRecord(TRecordBuffer Buffer, TTdbResult Read, int32_t RecordNo) {
  // The caches belong to the row the buffer held; the engine wrote only its
  // record part.
  ReleaseCaches(Buffer);
  Check(Read.Value(), kFetchingRecords);
  SetRecordNoOf(Buffer, RecordNo);
  // 0 means not known yet. Asking the engine at every row is avoided; UpdateSequenceNumbers fills
  // in the numbers when GetRecNo needs one.
  SetSequenceNo(Buffer, 0);
  // Record number 0 belongs to a row not yet appended. A cursor state outside the table overrides
  // this flag in the next two lines, which is why FetchRecord resets the state before it takes a
  // row.
  TBookmarkFlag flag = RecordNo != 0 ? TBookmarkFlag::bfCurrent : TBookmarkFlag::bfInserted;
  if (FOutOfTableState == TOutOfTableState::ootBOT) flag = TBookmarkFlag::bfBOF;
  if (FOutOfTableState == TOutOfTableState::ootEOT) flag = TBookmarkFlag::bfEOF;
  Buffer[FRecInfoOfs + 4] = static_cast<uint8_t>(flag);
  SetDeleted(Buffer, false);
  // Comes last, so the calculation sees the new row's data and numbers.
  GetCalcFields(Buffer);
}

// --- bookmarks

void TTdbDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  // A bookmark is just the 4-byte record number, in line with the bookmark size set in
  // InternalOpen.
  std::memcpy(Data, Buffer + FRecInfoOfs + 5, 4);
}

void TTdbDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  if (Data != nullptr) std::memcpy(Buffer + FRecInfoOfs + 5, Data, 4);
}

TBookmarkFlag TTdbDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecInfoOfs + 4]);
}

void TTdbDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecInfoOfs + 4] = static_cast<uint8_t>(Value);
}

void TTdbDataSet::InternalGotoBookmark(const void* Bookmark) {
  int32_t recordNo = 0;
  std::memcpy(&recordNo, Bookmark, 4);
  Check(TdbTableSetRecNo(FTableHdl, recordNo), u"Going to bookmark");
  // A successful jump puts the cursor on a row, so the next fetch steps from there instead of
  // starting at an end of the table.
  FOutOfTableState = TOutOfTableState::ootNone;
}

// Tests only that the number lies between 1 and the record count of the underlying relation; a
// record inside that range may still be missing from the rows the data set shows.
bool TTdbDataSet::BookmarkValid(const db::TBookmark& Bookmark) {
  if (Bookmark.size() < 4 || FTableHdl <= 0) return false;
  const int32_t recordNo = ReadInt32(Bookmark.data());
  return recordNo >= 1 && recordNo <= TdbRltnRecordCount(TdbTableGetRltnHdl(FTableHdl).Value());
}

int32_t TTdbDataSet::CompareBookmarks(const db::TBookmark& Bookmark1,
                                      const db::TBookmark& Bookmark2) {
  const bool missing1 = Bookmark1.size() < 4, missing2 = Bookmark2.size() < 4;
  if (missing1 && missing2) return 0;
  // A missing bookmark counts as the greater one, so it sorts behind any real position, and two
  // missing ones are equal.
  if (missing1) return 1;
  if (missing2) return -1;
  const int16_t result = TdbTableCompareBookmarks(FTableHdl, u"", ReadInt32(Bookmark1.data()),
                                                  ReadInt32(Bookmark2.data()))
                             .Value();
  // Failures must be caught before the subtraction, which turns the answers 0, 1 and 2 into -1, 0
  // and 1.
  Check(result, u"Comparing bookmarks");
  return result - 1;
}

// --- fetching

TGetResult TTdbDataSet::FetchRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  // The mark left by InternalFirst is good for one fetch and is taken away whatever the mode,
  // since any later move makes it stale. Comparing it with the handle also rejects a mark from
  // another cursor.
  const bool firstPlaced = std::exchange(FFirstPlaced, 0) == FTableHdl && FTableHdl > 0;
  int32_t status = 0;
  int32_t delta = 0;
  switch (GetMode) {
    case TGetMode::gmCurrent:
      break;
    case TGetMode::gmNext:
      // Right after InternalFirst the cursor already stands on the first
      // row: it is read without being placed there a second time.
      if (FOutOfTableState == TOutOfTableState::ootBOT)
        status = firstPlaced ? 0 : TdbTableFirst(FTableHdl);
      else
        delta = 1;
      break;
    case TGetMode::gmPrior:
      // Past the end, the prior row is the last one, so it is reached absolutely; a relative step
      // back would skip it if the cursor already stood there.
      if (FOutOfTableState == TOutOfTableState::ootEOT)
        status = TdbTableLast(FTableHdl);
      else
        delta = -1;
      break;
  }
  // gmCurrent is a move by 0, which rereads the row where the cursor stands.
  const bool relative = GetMode == TGetMode::gmCurrent || delta != 0;
  TTdbResult read;
  int32_t recordNo = 0;
  // A relative move reads the row it lands on in the same call.
  if (relative)
    status = TdbTableMoveByAndGetRecord(FTableHdl, delta, std::span<uint8_t>(Buffer, FRecordSize),
                                        FRecordSize, read, recordNo);
  // Reaching the row and reading it are separate results: status covers the move, and a failed
  // read raises in TakeRecord whatever DoCheck says.
  if (status >= 0) {
    FOutOfTableState = TOutOfTableState::ootNone;
    if (relative)
      TakeRecord(Buffer, read, recordNo);
    else
      ReadRecord(Buffer);
    return TGetResult::grOK;
  }
  TGetResult result = TGetResult::grError;
  if (status == kNoRecord) {
    switch (GetMode) {
      case TGetMode::gmNext:
        result = TGetResult::grEOF;
        break;
      case TGetMode::gmPrior:
        result = TGetResult::grBOF;
        break;
      case TGetMode::gmCurrent:
        // With no current row, the side on which the cursor was last known to stand decides
        // between the two ends.
        result =
            FOutOfTableState == TOutOfTableState::ootBOT ? TGetResult::grBOF : TGetResult::grEOF;
        break;
    }
  }
  ClearBuffer(Buffer);
  // Reaching an end is a normal result and is never raised; other failures are, unless the caller
  // asked to get grError instead.
  if (result == TGetResult::grError && DoCheck) RaiseError(u"Fetching record", status);
  return result;
}

// Repeats the step in the same direction until OnFilterRecord accepts a row or the rows end. A
// current row that is refused gives grError, because moving on would answer with a row the caller
// did not ask for.
TGetResult TTdbDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  for (;;) {
    TGetResult result = FetchRecord(Buffer, GetMode, DoCheck);
    if (result != TGetResult::grOK || !Filtered() || !OnFilterRecord()) return result;
    if (AcceptedByHandler(Buffer)) return result;
    if (GetMode == TGetMode::gmCurrent) {
      ClearBuffer(Buffer);
      return TGetResult::grError;
    }
  }
}

// In state dsFilter GetActiveRecBuf answers FFilterBuffer, so the fields the handler reads come
// from the candidate row and not from the active one. The former state must return on both paths,
// or later field reads would use the wrong buffer.
bool TTdbDataSet::AcceptedByHandler(TRecordBuffer Buffer) {
  const TDataSetState old = SetTempState(TDataSetState::dsFilter);
  FFilterBuffer = Buffer;
  bool accept = true;
  try {
    OnFilterRecord()(*this, accept);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return accept;
}

void TTdbDataSet::InternalFirst() {
  // Keeps the handle only if the engine found a first row. For an empty table it stays 0, and
  // FetchRecord asks again and gets the end of the rows.
  FFirstPlaced = TdbTableFirst(FTableHdl) >= 0 ? FTableHdl : 0;
  FOutOfTableState = TOutOfTableState::ootBOT;
}

// Marks the position as past the end, so the next gmPrior fetch takes the last row itself. During
// an insert the cursor goes to record number 0, the new row, instead.
void TTdbDataSet::InternalLast() {
  if (State() == TDataSetState::dsBrowse || State() == TDataSetState::dsBlockRead)
    TdbTableLast(FTableHdl);
  else if (State() == TDataSetState::dsInsert)
    TdbTableSetRecNo(FTableHdl, 0);
  FOutOfTableState = TOutOfTableState::ootEOT;
}

void TTdbDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  const int32_t target = RecordNoOf(Buffer);
  // When the cursor already stands on the row, only the state needs correcting and no move is
  // made.
  if (TdbTableGetRecNo(FTableHdl) == target) {
    FOutOfTableState = TOutOfTableState::ootNone;
    return;
  }
  int32_t reached = -1;
  if (target == 0) {
    reached = TdbTableSetRecNo(FTableHdl, 0);
  } else {
    // A relative move is a guess from the window; the record number decides.
    int32_t distance = FActiveRecord - FCurrentRecord;
    if (FCurrentRecord < 0)
      distance = FActiveRecord;
    else if (FCurrentRecord >= FRecordCount)
      distance = FActiveRecord - FRecordCount;
    // With the cursor at window row 2 and the active row at 5, the guess is 3 rows forward. If
    // another row is reached there, the jump by number below settles it.
    if (distance != 0 && TdbTableMoveBy(FTableHdl, distance) >= 0)
      reached = TdbTableGetRecNo(FTableHdl);
    if (reached != target) reached = TdbTableSetRecNo(FTableHdl, target);
  }
  FOutOfTableState = reached == target ? TOutOfTableState::ootNone : TOutOfTableState::ootEOT;
}

// --- editing

void TTdbDataSet::InternalEdit() {
  TRecordBuffer buffer = ActiveBuffer();
  if (DeletedOf(buffer)) db::DatabaseError(u"This record has been deleted");
  TdbTableSetRecNo(FTableHdl, RecordNoOf(buffer));
  Check(TdbTableEdit(FTableHdl).Value(), u"Entering record");
  // Taking the lock is where the engine learns of another workstation's
  // deletes: the row shown may be gone (its buffer flagged) and the lock
  // then stands on a row the user never saw, which the edit would
  // overwrite.
  if (DeletedOf(buffer) || TdbTableGetRecNo(FTableHdl) != RecordNoOf(buffer)) {
    TdbTableEditCancel(FTableHdl);
    db::DatabaseError(u"This record has been deleted");
  }
  // Calls FetchRecord and not GetRecord, so OnFilterRecord is not asked and cannot refuse the row
  // being edited.
  FetchRecord(buffer, TGetMode::gmCurrent, true);
  ReleaseCaches(buffer);
}

void TTdbDataSet::InternalInsert() {
  int16_t status = 0;
  // Set only while AppendCopy runs; the engine then duplicates that record instead of starting an
  // empty one.
  if (FCopyBaseRecordNo > 0) {
    TdbTableSetRecNo(FTableHdl, FCopyBaseRecordNo);
    status = TdbTableAppendDuplicate(FTableHdl).Value();
  } else {
    status = TdbTableAppend(FTableHdl).Value();
  }
  if (status < 0) RaiseError(Format(u"Inserting record into dataset %s", {Name()}), status);
  TRecordBuffer buffer = ActiveBuffer();
  // Brings the values the engine gave the new record into the buffer, the copied ones included.
  // Only the record part is overwritten; the numbers after it are set by hand, with 0 marking a
  // row not yet appended.
  TdbTableGetRecord(FTableHdl, std::span<uint8_t>(buffer, FRecordSize), FRecordSize);
  SetSequenceNo(buffer, 0);
  SetRecordNoOf(buffer, 0);
  SetDeleted(buffer, false);
  GetCalcFields(buffer);
}

// Hands over only the record part of the active buffer; calculated fields and record information
// stay behind. The engine's row is not confirmed by this.
int16_t TTdbDataSet::WriteRecord() {
  // Blobs and relation lists of the buffer follow the record once fields
  // carry them.
  return TdbTableSetRecord(FTableHdl, std::span<const uint8_t>(ActiveBuffer(), FRecordSize),
                           FRecordSize)
      .Value();
}

// The record and its blobs are written before the confirmation and the relations after it, so a
// refused confirmation leaves the relations unwritten. Each step runs only if the ones before it
// succeeded, and status keeps the first failure the engine reported for the record.
void TTdbDataSet::InternalPost() {
  // Changed values can alter what OnFilterRecord accepts, so the cached count is dropped; -1 makes
  // GetRecordCount count again.
  FFilteredRecordCount = -1;
  if (State() == TDataSetState::dsEdit) {
    // The cursor may have moved since the edit began, and the write goes to the row under it.
    TdbTableSetRecNo(FTableHdl, RecordNoOf(ActiveBuffer()));
    int16_t status = WriteRecord();
    if (status >= 0) WriteBlobs();
    if (status >= 0) status = TdbTableEditConfirm(FTableHdl).Value();
    if (status < 0) RaiseError(Format(u"Writing record to dataset %s", {Name()}), status);
    WriteRelations();
    return;
  }
  int16_t status = WriteRecord();
  if (status >= 0) WriteBlobs();
  if (status >= 0) status = TdbTableAppendConfirm(FTableHdl).Value();
  if (status < 0) RaiseError(Format(u"Appending record to dataset %s", {Name()}), status);
  WriteRelations();
  FOutOfTableState = TOutOfTableState::ootNone;
}

// Decides whether rows may be appended by AppendStoredRow, which runs no insert, post or scroll
// events and does not update the window at each row. Anything that would notice the difference,
// such as a handler, a data source, a filter or a calculated field, answers false and leaves the
// ordinary way to the caller.
bool TTdbDataSet::CanAppendStoredRows(std::span<const TStoredCopy> Copies) {
  if (!Active() || State() != TDataSetState::dsBrowse || !CanModify() || HasDataSources() ||
      Filtered() || CalcFieldsSize() > 0 || FCopyBaseRecordNo > 0)
    return false;
  if (BeforeInsert || AfterInsert || OnNewRecord || BeforePost || AfterPost || OnPostError ||
      BeforeCancel || AfterCancel || BeforeScroll || AfterScroll || OnCalcFields)
    return false;
  // All copies must come from one source other than this data set, because AppendStoredRow gets a
  // single source record. An empty list passes, as front() is reached only inside the loop.
  for (const TStoredCopy& copy : Copies)
    if (copy.Field->DataSet() != this || copy.Source == this ||
        copy.Source != Copies.front().Source || copy.Field->OnChange ||
        !CanCopyStoredValue(*copy.Field, *copy.Source, *copy.SourceField))
      return false;
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    db::TField* field = Fields().Fields(i);
    if (field->FieldKind() != db::TFieldKind::fkData) return false;
    // Only required fields that can be written matter here; an optional one may stay at the
    // engine's own value.
    if (!field->Required() || field->ReadOnly()) continue;
    // A required field that no copy fills must be one the engine fills.
    const bool copied = std::any_of(Copies.begin(), Copies.end(),
                                    [&](const TStoredCopy& C) { return C.Field == field; });
    const TDefOfField* kept = KeptDefOf(*field);
    if (!copied && (kept == nullptr || kept->Type != TTdbDataType::dtAutoInc)) return false;
  }
  return true;
}

void TTdbDataSet::AppendStoredRow(std::span<const TStoredCopy> Copies,
                                  std::span<const uint8_t> SourceRecord) {
  FFilteredRecordCount = -1;
  // The new record is filled where the append made it, in the same call
  // that appends and posts it.
  // Two pointers at most: the call holds the fill without allocating it.
  const struct {
    std::span<const TStoredCopy> Copies;
    std::span<const uint8_t> SourceRecord;
  } args{Copies, SourceRecord};
  // Runs inside the engine call below, so args and the spans it refers to need to live only until
  // that call returns.
  auto fill = [this, &args](std::span<uint8_t> Row) {
    FillStoredRow(args.Copies, Row, args.SourceRecord);
  };
  bool started = false;
  int16_t status = 0;
  try {
    // started tells whether a new row exists. A failure before that leaves nothing to cancel and
    // is raised at the end as an insert error; a later one is raised here, so that the handler
    // below removes the row.
    status = TdbTableAppendFilled(FTableHdl, FRecordSize, fill, started).Value();
    if (status < 0 && started)
      RaiseError(Format(u"Appending record to dataset %s", {Name()}), status);
  } catch (...) {
    if (!started) throw;
    // As a cancelled insert: the row and its automatic number go, and the
    // data set stands on the last row.
    FStoredRowsAppended = true;
    try {
      TdbTableAppendCancel(FTableHdl);
      FOutOfTableState =
          TdbTableLast(FTableHdl) < 0 ? TOutOfTableState::ootEOT : TOutOfTableState::ootNone;
      EndStoredRows();
    } catch (...) {
      // The row's own error is the one to report.
    }
    throw;
  }
  if (status < 0) RaiseError(Format(u"Inserting record into dataset %s", {Name()}), status);
  // The window is not refreshed for each row; EndStoredRows does that once after the last one.
  FStoredRowsAppended = true;
  FOutOfTableState = TOutOfTableState::ootNone;
}

// The counterpart for reading: ReadStoredRow asks no filter handler, calculates no fields and
// fires no scroll events. A filter without OnFilterRecord is accepted, since no handler has to be
// asked then.
bool TTdbDataSet::CanReadStoredRows() {
  return Active() && State() == TDataSetState::dsBrowse && FTableHdl > 0 && !HasDataSources() &&
         !(Filtered() && OnFilterRecord()) && CalcFieldsSize() == 0 && FCopyBaseRecordNo == 0 &&
         !BeforeScroll && !AfterScroll && !OnCalcFields && !Eof() && GetActiveRecBuf() != nullptr;
}

// The first row comes from the active buffer without an engine call. FStoredReadNo 0 records that
// no further row has been read, which EndStoredRead uses to tell the two cases apart.
void TTdbDataSet::BeginStoredRead(std::vector<uint8_t>& Record) {
  db::TRecordBuffer buffer = GetActiveRecBuf();
  if (buffer == nullptr) db::DatabaseError(u"Dataset not in browse mode");
  Record.assign(buffer, buffer + FRecordSize);
  FStoredReadNo = 0;
}

bool TTdbDataSet::ReadStoredRow(std::vector<uint8_t>& Record) {
  // As FetchRecord's step to the next row, into Record instead of a buffer
  // of the window. A step that fails reads nothing.
  Record.resize(static_cast<size_t>(FRecordSize));
  TTdbResult read;
  int32_t recordNo = 0;
  const int32_t status =
      TdbTableMoveByAndGetRecord(FTableHdl, 1, Record, FRecordSize, read, recordNo);
  // FStoredReadNo keeps the last row that was read, so EndStoredRead can return to it after the
  // cursor has run off the end.
  if (status == kNoRecord) return false;
  if (status < 0) RaiseError(u"Fetching record", status);
  Check(read.Value(), kFetchingRecords);
  FStoredReadNo = recordNo;
  return true;
}

void TTdbDataSet::EndStoredRead() {
  const int32_t recordNo = std::exchange(FStoredReadNo, 0);
  // Still on the row the walk started at, the window is as it was (its
  // first row stays the first); only the cursor may have stepped to the end.
  if (recordNo == 0) {
    CursorPosChanged();
    return;
  }
  // The cursor may have stepped past the row read last, to the end.
  Check(TdbTableSetRecNo(FTableHdl, recordNo), u"Going to bookmark");
  FOutOfTableState = TOutOfTableState::ootNone;
  // The walk moved the cursor without touching the buffers, so they are filled anew around the row
  // read last.
  Resync({});
}

// The prepared copy data is dropped in any case, but the window is refreshed only if rows were
// appended since the last call; a second call does nothing more.
void TTdbDataSet::EndStoredRows() {
  FStoredDefs.clear();
  FStoredSlots.clear();
  if (!std::exchange(FStoredRowsAppended, false)) return;
  Resync({});
}

// An edit only gives up its lock. A cancelled insert leaves no row under the cursor, so it must be
// placed again: on the row the buffer's bookmark names, or on the last row if there is none.
void TTdbDataSet::InternalCancel() {
  if (State() == TDataSetState::dsEdit) {
    Check(TdbTableEditCancel(FTableHdl).Value(), u"Cancelling record");
    return;
  }
  if (State() != TDataSetState::dsInsert) return;
  TRecordBuffer buffer = ActiveBuffer();
  WriteRecord();
  Check(TdbTableAppendCancel(FTableHdl).Value(), u"Cancelling Record");
  FOutOfTableState = TOutOfTableState::ootNone;
  const TBookmarkFlag flag = GetBookmarkFlag(buffer);
  const int32_t recordNo = RecordNoOf(buffer);
  // Record number 0 is the row just cancelled and the end flags name no row, so neither can be
  // returned to.
  if (flag != TBookmarkFlag::bfEOF && flag != TBookmarkFlag::bfBOF && recordNo != 0) {
    InternalGotoBookmark(buffer + FRecInfoOfs + 5);
  } else if (TdbTableLast(FTableHdl) < 0) {
    // Not even a last row was found, so the cursor counts as past the end.
    FOutOfTableState = TOutOfTableState::ootEOT;
  }
}

// The engine deletes the row under its cursor and gets no record number, so the cursor must
// already stand on the active row. A pending edit is cancelled first to give up its lock.
void TTdbDataSet::InternalDelete() {
  if (!CanModify()) db::DatabaseError(u"Cannot modify a read-only dataset");
  if (DeletedOf(ActiveBuffer())) db::DatabaseError(u"This record has been deleted");
  if (State() == TDataSetState::dsEdit) TdbTableEditCancel(FTableHdl);
  Check(TdbTableDeleteRecord(FTableHdl).Value(), u"Deleting record");
  FFilteredRecordCount = -1;
  if (TdbTableGetRowCount(FTableHdl) == 0) FOutOfTableState = TOutOfTableState::ootEOT;
}

// Appends in one go, without the insert state. When a later step fails, the started row is
// cancelled before the error is raised, so no half-filled record remains pending.
void TTdbDataSet::InternalAddRecord(TRecordBuffer Buffer, bool Append) {
  (void)Append;
  Check(TdbTableAppend(FTableHdl).Value(), u"Adding record");
  // Read before the buffer is written, because that write replaces the whole record including the
  // number the append has just assigned.
  const int32_t autoNo = TdbTableGetAutoNo(FTableHdl);
  int16_t status =
      TdbTableSetRecord(FTableHdl, std::span<const uint8_t>(Buffer, FRecordSize), FRecordSize)
          .Value();
  // The engine's automatic number wins over whatever the values carried.
  if (status >= 0) TdbTableSetAutoNo(FTableHdl, autoNo);
  // The values' memos and blobs sit in the active buffer's cache, as in a post.
  if (status >= 0 && Buffer == ActiveBuffer()) WriteBlobs();
  if (status >= 0) status = TdbTableAppendConfirm(FTableHdl).Value();
  if (status < 0) {
    TdbTableAppendCancel(FTableHdl);
    Check(status, u"Adding record");
  }
  // Only the active buffer's relations are written, after the record has been confirmed, as in
  // InternalPost.
  if (Buffer == ActiveBuffer()) WriteRelations();
  FOutOfTableState = TOutOfTableState::ootNone;
}

// Ends the key-entry state as well, which is left by returning to browsing. The first event goes
// out while that state still holds, the second once browsing is back. Cancel does the same.
void TTdbDataSet::Post() {
  TDataSet::Post();
  if (State() == TDataSetState::dsSetKey) {
    DataEvent(db::TDataEvent::deCheckBrowseMode);
    SetState(TDataSetState::dsBrowse);
    DataEvent(db::TDataEvent::deDataSetChange);
  }
}

void TTdbDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == TDataSetState::dsSetKey) {
    DataEvent(db::TDataEvent::deCheckBrowseMode);
    SetState(TDataSetState::dsBrowse);
    DataEvent(db::TDataEvent::deDataSetChange);
  }
}

void TTdbDataSet::InternalRefresh() {
  // Other sessions' rows may have come or gone.
  FFilteredRecordCount = -1;
  // Dropping the cached count beforehand means the next GetRecordCount walks the refreshed rows.
  TdbTableRefresh(FTableHdl, true);
}

// Passes the current record's number to InternalInsert through FCopyBaseRecordNo. It has to be
// cleared on every path, or the next ordinary insert would duplicate that record too.
void TTdbDataSet::AppendCopy() {
  FCopyBaseRecordNo = TdbTableGetRecNo(FTableHdl);
  try {
    Append();
    // The copy counts as changed although no field has been edited yet.
    SetModified(true);
  } catch (...) {
    FCopyBaseRecordNo = 0;
    throw;
  }
  FCopyBaseRecordNo = 0;
}

// Places the cursor on the active row and puts pending field values into the engine's record
// without confirming them, so the engine works on the row as it is being edited.
void TTdbDataSet::BeginStoredProcedure() {
  CheckActive();
  UpdateCursorPos();
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) WriteRecord();
}

// Evaluated on the engine's row under the cursor, hence the cursor update. Unlike
// BeginStoredProcedure, it does not hand over the pending values of an edit first.
db::TVariant TTdbDataSet::CalcExpression(std::u16string_view Expression) {
  CheckActive();
  UpdateCursorPos();
  const int16_t handle[] = {FTableHdl};
  return EvaluateExpression(SessionHdl(), handle, 0, Expression);
}

bool TTdbDataSet::IsConditionValid(std::u16string_view Condition) {
  CheckActive();
  const int16_t handle[] = {FTableHdl};
  std::vector<uint8_t> tokens(1024);
  const int16_t result =
      TdbSessTokenizeSelection(SessionHdl(), handle, 0, tokens, Condition, 1024).Value();
  // Only 0 stands for a usable condition. A positive answer is not an error code, so it is
  // reported as an invalid search condition.
  if (result != 0)
    RaiseEngineErrorFmt(SessionHdl(), u"Evaluating condition '%s'", {std::u16string(Condition)},
                        result > 0 ? kTdbrInvalidSearchCondition.Value() : result);
  UpdateCursorPos();
  const int16_t holds = TdbSessEvaluateSelection(SessionHdl(), 0, handle, tokens).Value();
  if (holds < 0)
    RaiseEngineErrorFmt(SessionHdl(), u"Evaluating condition '%s'", {std::u16string(Condition)},
                        holds);
  // The engine answers 0 when the row meets the condition and a positive value when it does not.
  return holds == 0;
}

// Any data set passes on its filtered state; the rest is taken only from one of this class. Taking
// over the database name can close and reopen this data set.
void TTdbDataSet::Assign(const db::TDataSet& Source) {
  SetFiltered(Source.Filtered());
  const auto* from = dynamic_cast<const TTdbDataSet*>(&Source);
  if (from == nullptr) return;
  SetDatabaseName(from->FDatabaseName);
  FCacheBlobs = from->FCacheBlobs;
  FForeignKeyDefs->Assign(*from->FForeignKeyDefs);
  OnProgress = from->OnProgress;
  FFilterMethod = from->FFilterMethod;
}

// --- open and close

void TTdbDataSet::OpenCursor(bool InfoQuery) {
  // A query for field information needs a table handle but does not go through InternalOpen, so
  // the handle is opened here unless one exists.
  if (InfoQuery && FTableHdl <= 0) OpenHandle();
  TDataSet::OpenCursor(InfoQuery);
}

// The order matters: the handle comes first, the definitions are read from it, fields are made and
// bound from them, and only then is the size of the calculated fields asked for to lay out the
// buffer.
void TTdbDataSet::InternalOpen() {
  OpenHandle();
  FCanModify = TdbTableCanModify(FTableHdl).Value() > 0;
  TdbTableSetChangeCallback(FTableHdl, DatabaseChangeCallback);
  GetDatabase().RegisterClient(this);
  SetBookmarkSize(4);
  // Forces the definitions to be read again, since the table may have changed since the last open.
  FieldDefs().SetUpdated(false);
  InitFieldDefs();
  if (FieldCount() == 0) CreateFields();
  BindFields(true);
  FTableLevel = TdbTableGetRltnVersion(FTableHdl).Value();
  FRecordSize =
      static_cast<uint16_t>(std::max<int16_t>(TdbTableGetRecordSize(FTableHdl).Value(), 0));
  // With a record of 100 bytes and 20 bytes of calculated fields, the blob slot is at 120, the
  // relation slot at 124 and the record information at 128. The offsets are 16 bits wide, so the
  // whole buffer must fit that range.
  FBlobCacheOfs = static_cast<uint16_t>(FRecordSize + CalcFieldsSize());
  FRelationsOfs = static_cast<uint16_t>(FBlobCacheOfs + 4);
  FRecInfoOfs = static_cast<uint16_t>(FBlobCacheOfs + 8);
  FRecBufSize = static_cast<uint16_t>(FRecInfoOfs + kRecInfoSize);
  FFieldBuffer = std::make_unique<uint8_t[]>(kFieldBufferSize);
  FOutOfTableState = TOutOfTableState::ootNone;
  FFilteredRecordCount = -1;
  FFilterUpdated = false;
  // Comes last because a filter set before opening needs the handle and the bound fields.
  ApplyPendingFilter();
}

void TTdbDataSet::InternalClose() {
  // The cursor goes before the connection is let go: an automatic
  // connection ends with its last data set, and its session with it.
  if (FTableHdl > 0) {
    TdbTableDelete(FTableHdl);
    FTableHdl = 0;
  }
  FFirstPlaced = 0;
  if (TTdbDatabase* database = FDatabase) {
    database->RemoveFreeNotification(this);
    // Cleared before unregistering, which may end the connection, so that no stale pointer is left
    // behind.
    FDatabase = nullptr;
    database->UnRegisterClient(this);
  }
  FFieldBuffer.reset();
  FBlobInfoList.clear();
  BindFields(false);
  // Fields made by InternalOpen are destroyed and made again at the next open; fields defined
  // beforehand are kept.
  if (FDefaultFields) DestroyFields();
}

// Builds one definition for each column the engine describes. Columns count from 1 and one without
// a readable description is skipped, so a definition's field number can differ from its place in
// the list.
void TTdbDataSet::InternalInitFieldDefs() {
  FFieldDefsTdb->ClearAll();
  FieldDefs().Clear();
  const int16_t count = TdbTableGetNumFields(FTableHdl).Value();
  auto spec = std::make_unique<api::TTdbFieldSpec>();
  for (int16_t column = 1; column <= count; ++column) {
    *spec = {};
    if (TdbTableGetFieldSpec(FTableHdl, column, *spec).Failed()) continue;
    TTdbFieldDef& def =
        FFieldDefsTdb->Add(TdbFieldText(spec->Name), TdbColumnTypeToDataType(spec->FldType));
    def.SetFieldNo(column);
    def.SetInitialFieldNo(column);
    db::TFieldAttributes attributes;
    if (spec->Options & 1) {
      def.SetInternalCalcField(true);
      attributes.Include(db::TFieldAttribute::faReadonly);
    }
    // The rule is reversed for record-id columns: they are required when bit 64 is set, others
    // when bit 32 is clear. With Options 0 a string column is required and a record-id column is
    // not.
    const bool required =
        spec->FldType == kColRecordId ? (spec->Options & 64) != 0 : (spec->Options & 32) == 0;
    if (required) attributes.Include(db::TFieldAttribute::faRequired);
    def.SetBufPlace(spec->InternalPosition, spec->InternalSize);
    def.SetOptions(spec->Options);
    const std::u16string selectOrLink = TdbFieldText(spec->SelectOrLink);
    switch (spec->FldType) {
      case kColString:
      case kColWideString:
        def.SetSize(spec->Param);
        def.SetSpecification(selectOrLink);
        break;
      case kColFloat:
      case kColTime:
        def.SetPrecision(spec->Param);
        break;
      case kColEnum:
        def.SetSpecification(selectOrLink);
        def.SetSize(40);
        break;
      case kColRecordId: {
        // The engine separates the column names with commas, the specification with semicolons:
        // A,B becomes A;B.
        std::u16string joined, item;
        int32_t pos = 1;
        while (dwNextToken(selectOrLink, u',', u'"', item, pos)) {
          if (!joined.empty()) joined += u';';
          joined += item;
        }
        def.SetSpecification(joined);
        attributes.Include(db::TFieldAttribute::faReadonly);
        break;
      }
      case kColLink:
        def.SetSize(255);
        def.SetSpecification(selectOrLink);
        break;
      case kColRelation:
        def.SetSize(8192);
        def.SetSpecification(selectOrLink);
        break;
      case kColGuid:
        def.SetSize(38);
        break;
      default:
        break;
    }
    // Set after the switch because the record-id case still adds to the attributes.
    def.SetAttributes(attributes);
    def.SetCalcExpression(TdbFieldText(spec->RangeOrFormula));
  }
}

// --- counts and numbers

int32_t TTdbDataSet::GetRecordCount() {
  CheckActive();
  if (!Filtered() || !OnFilterRecord()) return TdbTableGetRowCount(FTableHdl);
  if (FFilteredRecordCount >= 0) return FFilteredRecordCount;
  // A separate buffer keeps the window's rows untouched during the count.
  std::unique_ptr<uint8_t[]> scratch = AllocRecordBuffer();
  const int32_t recordNo = TdbTableGetRecNo(FTableHdl);
  const TOutOfTableState state = FOutOfTableState;
  // The count starts at the first row wherever the cursor stands.
  FFirstPlaced = 0;
  FOutOfTableState = TOutOfTableState::ootBOT;
  int32_t count = 0;
  try {
    while (GetRecord(scratch.get(), TGetMode::gmNext, true) == TGetResult::grOK)
      ++count;
  } catch (...) {
    // The cursor and its state must be put back even when the handler raises, and no partial count
    // is stored.
    TdbTableSetRecNo(FTableHdl, recordNo);
    FOutOfTableState = state;
    FreeRecordBuffer(scratch);
    throw;
  }
  TdbTableSetRecNo(FTableHdl, recordNo);
  FOutOfTableState = state;
  FreeRecordBuffer(scratch);
  FFilteredRecordCount = count;
  return count;
}

bool TTdbDataSet::IsSequenced() {
  return TdbTableIsSequenced(FTableHdl).Value() == 1;
}

// Chooses the buffer that field reads use in the current state. The result is nullptr in states
// without a row, so callers have to test it.
TRecordBuffer TTdbDataSet::GetActiveRecBuf() {
  switch (State()) {
    case TDataSetState::dsBrowse:
      // An empty data set still has an active buffer; clearing it keeps a former row's values from
      // showing through the fields.
      if (IsEmpty()) ClearBuffer(ActiveBuffer());
      return ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return ActiveBuffer();
    case TDataSetState::dsSetKey:
      return FKeyBuffers[static_cast<size_t>(FCurrentKeyIndex)];
    case TDataSetState::dsCalcFields:
      return FCalcBuffer;
    case TDataSetState::dsFilter:
      return FFilterBuffer;
    default:
      return nullptr;
  }
}

// Fills in sequence numbers for the whole window as soon as one of them is unknown (0). Without a
// sequence the record number takes its place.
void TTdbDataSet::UpdateSequenceNumbers() {
  bool unknown = false;
  for (int32_t i = 0; i < FRecordCount && !unknown; ++i)
    unknown = SequenceNoOf(Buffers(i)) == 0;
  if (!unknown) return;
  if (!IsSequenced()) {
    for (int32_t i = 0; i < FRecordCount; ++i)
      SetSequenceNo(Buffers(i), RecordNoOf(Buffers(i)));
    return;
  }
  UpdateCursorPos();
  const int32_t first = TdbTableGetSequenceNo(FTableHdl);
  // One engine call is enough, as the window's rows follow each other: if the active row is at
  // index 2 and has number 10, index 0 gets 8 and index 4 gets 12.
  for (int32_t i = 0; i < FRecordCount; ++i)
    SetSequenceNo(Buffers(i), first + (i - FActiveRecord));
}

int32_t TTdbDataSet::GetRecNo() {
  CheckActive();
  UpdateSequenceNumbers();
  TRecordBuffer buffer = GetActiveRecBuf();
  return buffer ? SequenceNoOf(buffer) : -1;
}

// The engine's own record number, where GetRecNo gives the position in the sequence. A row being
// inserted has 0 and an empty data set -1.
int32_t TTdbDataSet::RecordNo() {
  CheckActive();
  if (State() == TDataSetState::dsInsert) return 0;
  if (IsEmpty()) return -1;
  TRecordBuffer buffer = GetActiveRecBuf();
  return buffer ? RecordNoOf(buffer) : -1;
}

void TTdbDataSet::MoveToRecord(int32_t Value, bool BySequence) {
  CheckActive();
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  const int32_t reached =
      BySequence ? TdbTableSetSequenceNo(FTableHdl, Value) : TdbTableSetRecNo(FTableHdl, Value);
  // The engine answers the number it reached. A negative one is an error code; any other number
  // than the one asked for means the record is not among the rows.
  if (reached != Value) {
    if (reached < 0) RaiseError(Format(u"Setting to record number %d", {Value}), reached);
    db::DatabaseError(Format(u"Record %d not found", {Value}));
  }
  FOutOfTableState = TOutOfTableState::ootNone;
  // Fills the window around the new row. AfterScroll follows only now, so its handler sees the new
  // row, and it does not run when the move fails.
  Resync({db::TResyncModeItem::rmCenter});
  if (AfterScroll) AfterScroll(*this);
}

void TTdbDataSet::SetRecNo(int32_t Value) {
  MoveToRecord(Value, IsSequenced());
}

void TTdbDataSet::SetRecordNo(int32_t Value) {
  MoveToRecord(Value, false);
}

// --- the engine's notices

bool TTdbDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  // A row being inserted or an empty data set has no stored record to read, so the answer is false
  // and Buffer stays untouched.
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
  UpdateCursorPos();
  return TdbTableGetRecord(FTableHdl, std::span<uint8_t>(Buffer, FRecordSize), FRecordSize) ==
         kTdbrOk;
}

// If record 4 of 10 is deleted and record 10 takes its place, the call is (4, 10): a buffer
// showing 4 is marked deleted and one showing 10 becomes 4. InternalEdit relies on this mark after
// taking its lock.
void TTdbDataSet::RecordsChanged(int32_t RecNoA, int32_t RecNoB) {
  if (!Active()) return;
  const bool sequenced = IsSequenced();
  for (int32_t i = 0; i < FRecordCount; ++i) {
    TRecordBuffer buffer = Buffers(i);
    const int32_t recordNo = RecordNoOf(buffer);
    // Tested first, so that when both numbers are equal the row counts as deleted and not as
    // moved.
    if (recordNo == RecNoA) {
      SetDeleted(buffer, true);
    } else if (recordNo == RecNoB) {
      SetRecordNoOf(buffer, RecNoA);
      // Without a sequence the two numbers are the same, so both must change; true sequence
      // numbers do not depend on the record number.
      if (!sequenced) SetSequenceNo(buffer, RecNoA);
    }
  }
}

void TTdbDataSet::ResyncAfterRefresh() {
  UpdateCursorPos();
  Resync({});
}

// --- search and replace

int32_t TTdbDataSet::Replace(std::u16string_view Filter, std::u16string_view Fields,
                             std::u16string_view Expressions) {
  CheckActive();
  auto split = [](std::u16string_view Text, std::u16string_view Quotes) {
    std::vector<std::u16string> items;
    std::u16string item;
    int32_t pos = 1;
    while (dwNextNestedToken(Text, u',', Quotes, item, pos) > 0)
      items.push_back(item);
    return items;
  };
  // Field names are split without regard to quotes, while commas inside quoted texts must not
  // split an expression.
  const std::vector<std::u16string> fields = split(Fields, u"");
  const std::vector<std::u16string> expressions = split(Expressions, u"'\"");
  if (fields.size() != expressions.size())
    db::DatabaseError(u"Number of fields differs from number of expressions");
  // Fields A,B with expressions 1,2 give the text A:=1;B:=2;.
  std::u16string text;
  for (size_t i = 0; i < fields.size(); ++i)
    text += fields[i] + u":=" + expressions[i] + u";";
  CheckEngineResult(TdbTableCheckReplacement(FTableHdl, text).Value(), SessionHdl(),
                    u"Checking replacement expression %s", {text});
  std::vector<uint8_t> tokens(1024);
  const int16_t handles[] = {FTableHdl};
  CheckEngineResult(
      TdbSessTokenizeSelection(SessionHdl(), handles, 0, tokens, Filter, 1024).Value(),
      SessionHdl(), u"Checking filter expression %s", {Filter});
  int32_t result = 0;
  {
    TThreadProgressScope progress(this);
    try {
      result = TdbTableReplace(FTableHdl, Filter, text, TableProgressCallback, false);
    } catch (...) {
      ResyncAfterRefresh();
      throw;
    }
  }
  // Done before the result is checked, so that rows already changed are shown even when the
  // replacement ended with an error.
  ResyncAfterRefresh();
  return CheckEngineResult(result, SessionHdl(), u"Replacing %s", {text});
}

}  // namespace tdb::components
