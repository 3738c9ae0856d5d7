// The writing side of the record accessor: edit states, record locks,
// appending with reserved record ids, posting, cancelling and deleting.
#include <algorithm>
#include <optional>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "platform/os/Clock.h"

namespace tdb {

namespace {

// Calculation purposes of the computed columns at each step.
constexpr TTdbCalculationPurposes kPurposesNew = 7;
constexpr TTdbCalculationPurposes kPurposesAppend = 6;
constexpr TTdbCalculationPurposes kPurposesReplace = 4;
constexpr uint32_t kEditRetryMs = 100;

// Whether an edit attempt's failure is a lock that another holder may give
// up, worth waiting for: the record's edit lock, or the table's lock behind
// the read lock. Anything else (a lock file that cannot be written on a
// full or failing disk) answers the same on every attempt.
bool LockRefusal(int16_t Result) {
  return Result == -kTdbeRecordLocked || Result == -kTdbeTableLocked || Result == -kTdbeTableInUse;
}

int32_t RecordIdOf(TTdbRelation& Relation, std::span<const uint8_t> Buffer) {
  int32_t id = 0;
  if (Relation.HasRecordId() && Relation.GetRecordId(Buffer, id) < 0) return 0;
  return id;
}

}  // namespace

int16_t TTdbAccessor::InitNewRecord(std::span<uint8_t> Buffer) {
  const int32_t saved = FCurrentRecordNo;
  FCurrentRecordNo = 0;
  int16_t result = 0;
  try {
    result = FRelation->InitRecord(Buffer, true);
    if (result >= 0) result = FRelation->BerechneFormeln(Buffer, kPurposesNew);
  } catch (const ETdbEngine& e) {
    result = static_cast<int16_t>(-e.Code());
  }
  if (result < 0) {
    FCurrentRecordNo = saved;
    FCurrentRecBufUpdated = false;
    return result;
  }
  FCurrentRecBufUpdated = true;
  return 0;
}

int16_t TTdbAccessor::InitRecord(bool Preset) {
  if (Preset) {
    const int16_t result = InitNewRecord(FCurrentRecBuf);
    if (result < 0) return result;
    FWorkRecordId = RecordIdOf(*FRelation, FCurrentRecBuf);
    return 0;
  }
  TdbClearBlobDataList(FPendingBlobs);
  const int16_t result = FRelation->InitRecord(FCurrentRecBuf, false);
  FCurrentRecBufUpdated = true;
  FCurrentRecordNo = 0;
  FWorkRecordId = -1;
  return result;
}

int16_t TTdbAccessor::Append() {
  if ((FRelation->Rights() & kTdbRightAppend) == 0)
    Services().SetLastError(kTdbePermissionDenied, std::span<const FormatArg>());
  else if (FCurrentEditState != esBrowse)
    Cancel();
  FSavedRecordNo = FCurrentRecordNo;
  FCurrentRecBufUpdated = false;
  const int16_t result = InitNewRecord(FWorkRecBuf);
  if (result < 0) return result;
  FWorkRecordNo = 0;
  FWorkRecordId = RecordIdOf(*FRelation, FWorkRecBuf);
  FCurrentEditState = esAppend;
  return 0;
}

int16_t TTdbAccessor::Edit() {
  if ((FRelation->Rights() & kTdbRightEdit) == 0) {
    const std::u16string name = FRelation->Name();
    return Services().SetLastError(kTdbeNoWritePermission, {FormatArg(name)});
  }
  if (FCurrentEditState != esBrowse) Cancel();
  // Before the first record, or on a new one, there is no stored record to
  // edit.
  if (FCurrentRecordNo < 1)
    return Services().SetLastError(kTdbeRecordNotFound, {FormatArg(FCurrentRecordNo)});
  const uint32_t start = tvl::os::GetTickCount();
  int16_t result = 0;
  for (;;) {
    result = FRelation->BeginRead(true);
    if (result >= 0) {
      result = FRelation->CheckEdit(FCurrentRecordNo, this);
      FRelation->EndRead();
    }
    if (result >= 0) break;
    if (!LockRefusal(result)) return result;
    tvl::os::Sleep(kEditRetryMs);
    if (static_cast<int64_t>(tvl::os::GetTickCount() - start) >= Services().LockingTimeout())
      return result;
  }
  FCurrentRecBufUpdated = false;
  result = UpdateRecBuf();
  if (result < 0) {
    // No edit lock outside esEdit.
    FRelation->EndEdit(FCurrentRecordNo);
    return result;
  }
  std::copy(FCurrentRecBuf.begin(), FCurrentRecBuf.end(), FWorkRecBuf.begin());
  FWorkRecordNo = FCurrentRecordNo;
  FCurrentEditState = esEdit;
  return 0;
}

int16_t TTdbAccessor::Post() {
  switch (FCurrentEditState) {
    case esEdit: {
      if (FWorkRecordNo <= 0 || FWorkRecordNo > FRelation->RecordCount() ||
          FWorkRecordNo != FCurrentRecordNo)
        return Services().SetLastError(kTdbeRecordNotFound, {FormatArg(FCurrentRecordNo)});
      // The stored copy: the current buffer, read again when stale.
      if (!FCurrentRecBufUpdated) {
        const int16_t read = FRelation->ReadRecord(FCurrentRecordNo, FCurrentRecBuf);
        if (read < 0) return read;
        FCurrentRecBufUpdated = true;
      }
      const int16_t result = ReplaceRecord(FCurrentRecBuf);
      if (result < 0) return result;
      FRelation->EndEdit(FWorkRecordNo);
      // The current buffer still holds the record as it was.
      FCurrentRecBufUpdated = false;
      break;
    }
    case esAppend: {
      const int16_t result = AppendRecord();
      if (result < 0) return result;
      break;
    }
    case esBrowse:
      return TdbFailure(kTdbeRecordNotFound);
  }
  TdbClearBlobDataList(FPendingBlobs);
  FWorkRecordNo = -1;
  FCurrentEditState = esBrowse;
  return 0;
}

int16_t TTdbAccessor::AppendRecord() {
  if ((FRelation->Rights() & kTdbRightAppend) == 0)
    return Services().SetLastError(kTdbePermissionDenied, std::span<const FormatArg>());
  const std::span<uint8_t> record = RecordPtr();
  const int16_t calculated = FRelation->BerechneFormeln(record, kPurposesAppend);
  if (calculated < 0) return calculated;
  const int32_t no = FRelation->AppendRecord(record, &FPendingBlobs);
  if (no <= 0) return static_cast<int16_t>(no);
  // A larger id than the one reserved moved the counter past it in the
  // append itself, under its lock; a smaller one leaves the reserved id
  // unused.
  if (FRelation->HasRecordId() && FWorkRecordId > 0 &&
      RecordIdOf(*FRelation, record) < FWorkRecordId)
    FRelation->CancelAutoNum(FWorkRecordId);
  FWorkRecordId = 0;
  FCurrentRecordNo = no;
  FCurrentSequenceNo = -1;
  FCurrentRecBufUpdated = false;
  // The record as stored is the one just written: whoever looks at it next
  // (the cursor's filter test, the data set taking the posted row) finds it
  // without reading it back.
  if (FRelation->AppendStoresBuffer() && record.size() == FCurrentRecBuf.size()) {
    if (record.data() != FCurrentRecBuf.data())
      std::copy(record.begin(), record.end(), FCurrentRecBuf.begin());
    CurrentRecBufTaken();
  }
  return 0;
}

int16_t TTdbAccessor::ReplaceRecord(std::span<const uint8_t> OrigRecBuffer) {
  const int16_t lock = FRelation->BeginUpgrade(true);
  if (lock < 0) return lock;
  int16_t result = FRelation->BerechneFormeln(RecordPtr(), kPurposesReplace);
  if (result >= 0)
    result = FRelation->ReplaceRecord(FWorkRecBuf, OrigRecBuffer, &FPendingBlobs, FCurrentRecordNo);
  FRelation->EndUpgrade();
  return result;
}

void TTdbAccessor::Cancel() {
  switch (FCurrentEditState) {
    case esEdit:
      FRelation->EndEdit(FWorkRecordNo);
      break;
    case esAppend:
      if (FRelation->HasRecordId()) {
        const int32_t id = RecordIdOf(*FRelation, FWorkRecBuf);
        if (id > 0) FRelation->CancelAutoNum(id);
      }
      FCurrentRecordNo = FSavedRecordNo;
      FCurrentSequenceNo = -1;
      FCurrentRecBufUpdated = false;
      break;
    case esBrowse:
      return;
  }
  TdbClearBlobDataList(FPendingBlobs);
  FWorkRecordNo = -1;
  FCurrentEditState = esBrowse;
}

int16_t TTdbAccessor::DeleteRecord() {
  // Taking the lock is where another workstation's deletes become known:
  // the record the caller stands on may be gone, and the position then
  // shows its neighbour or the record moved into its place, which is not
  // the one to delete.
  FRecordDeleted = false;
  const int32_t shown = FCurrentRecordNo;
  const int16_t lock = FRelation->BeginUpgrade(true);
  if (lock < 0) return lock;
  int16_t result;
  if (FRecordDeleted || FCurrentRecordNo != shown) {
    result = Services().SetLastError(kTdbeRecordNotFound, {FormatArg(FCurrentRecordNo)});
  } else {
    FSavedRecordNo = FCurrentRecordNo;
    const std::span<uint8_t> record = RecordPtr();
    if (record.data() != FWorkRecBuf.data())
      std::copy(record.begin(), record.end(), FWorkRecBuf.begin());
    result = FRelation->DeleteRecord(FWorkRecBuf, FCurrentRecordNo);
    if (result < 0) GotoRecord(FSavedRecordNo);
  }
  FRelation->EndUpgrade();
  return result;
}

}  // namespace tdb

namespace tdb {

int16_t TTdbAccessor::AppendDuplicate() {
  if ((FRelation->Rights() & kTdbRightAppend) == 0)
    return Services().SetLastError(kTdbePermissionDenied, std::span<const FormatArg>());
  if (!FCurrentRecBufUpdated) {
    const int16_t read = UpdateRecBuf();
    if (read < 0) return read;
  }
  int16_t result = Append();
  if (result < 0) return result;
  // The copy comes from the current buffer, which still holds the record
  // the append started from.
  std::optional<ReadLock> lock;
  int16_t failed = 0;
  for (int16_t no = 1; no <= FRelation->ColumnCount(); ++no) {
    const int16_t type = FRelation->GetDataType(no);
    if (type == kTdbColRecordId || type == kTdbColRelation) continue;
    try {
      if (type == kTdbColMemo || type == kTdbColBlob || type == kTdbColWideMemo) {
        if (!lock) {
          lock.emplace(*FRelation);
          if (lock->Result() < 0) return lock->Result();
        }
        TTdbBlobData& slot = TakePending(no);
        if (type == kTdbColMemo)
          result = FRelation->ReadRecordMemoString(FCurrentRecBuf, no, slot.AnsiData, -1, false);
        else if (type == kTdbColBlob)
          result = FRelation->ReadRecordBlobData(FCurrentRecBuf, no, slot.AnsiData);
        else
          result = FRelation->ReadRecordBlobDataWide(FCurrentRecBuf, no, slot.WideData);
      } else {
        const TTdbDataType* dataType = GetDataType(no);
        TTdbDataValue value;
        result = FRelation->GetValue(FCurrentRecBuf, no, dataType, value);
        if (result >= 0) result = FRelation->SetValue(FWorkRecBuf, no, dataType, value);
        dataType->DoneValue(value);
      }
    } catch (const ETdbEngine& E) {
      result = Services().SetLastError(E);
    }
    if (result < 0 && failed == 0) failed = result;
  }
  // A failed column is not hidden by the columns after it.
  return failed < 0 ? failed : result;
}

int16_t TTdbAccessor::WriteTo(int32_t RecordNo) {
  if (RecordNo < 0) return TdbFailure(kTdbeRecordNotFound);
  int16_t result = 0;
  if (RecordNo == 0) {
    result = AppendRecord();
  } else {
    if (RecordNo > FRelation->RecordCount()) return TdbFailure(kTdbeRecordNotFound);
    std::vector<uint8_t> stored(FCurrentRecStore.size(), 0);
    result = FRelation->ReadRecord(RecordNo, stored);
    if (result >= 0)
      result = FRelation->ReplaceRecord(RecordPtr(), stored, &FPendingBlobs, RecordNo);
  }
  TdbClearBlobDataList(FPendingBlobs);
  return result;
}

}  // namespace tdb
