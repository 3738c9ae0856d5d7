// The base table's write path: records, memo and blob chains, index keys,
// record ids, computed columns, checks and the transaction log.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <limits>

#include "engine/core/TdbBTree.h"
#include "engine/core/TdbBlobFile.h"
#include "engine/core/TdbCommitMarker.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDataFile.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/TdbStream.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwMemory.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbTransactionCommit.h"
#include "engine/tables/TdbWriteScope.h"

namespace tdb {

namespace {

// Day 1 of month 1 of year 1, packed.
constexpr int32_t kFirstDate = 545;
// Bytes of unsealed log after which a write flushes the table. Each such
// flush writes every page the transaction changed since the last one (an
// index filled in no order: nearly all of it) with a journal of those the
// files held, so a long transaction's flushes cost its size over this bound
// times the index. Opening a log left by a crash searches its unsealed tail
// byte by byte, a few tens of milliseconds at this bound. It stays below
// the log's copy of unsealed actions (TdbRedoLog.cpp), so that sealing them
// is one write.
constexpr int64_t kMaxUnsealedLog = int64_t{512} << 10;

bool IsChainColumn(int16_t Type) {
  return Type == kTdbColMemo || Type == kTdbColBlob || Type == kTdbColWideMemo;
}

// Ends a lock taken with Begin when the scope ends.
class TLockScope {
 public:
  TLockScope(TTdbRelation& Table, int16_t (TTdbRelation::*End)()) : FTable(Table), FEnd(End) {}
  ~TLockScope() {
    if (FHeld) (FTable.*FEnd)();
  }
  void Hold() { FHeld = true; }
  void End() {
    if (FHeld) (FTable.*FEnd)();
    FHeld = false;
  }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

 private:
  TTdbRelation& FTable;
  int16_t (TTdbRelation::*FEnd)();
  bool FHeld = false;
};

std::string WideBytes(std::u16string_view Text) {
  std::string bytes(Text.size() * 2, '\0');
  for (size_t i = 0; i < Text.size(); ++i)
    TdwMemory::WriteInt16(bytes.data(), static_cast<int32_t>(i * 2), static_cast<int16_t>(Text[i]));
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Memo and blob chains

int16_t TTdbBaseTable::WriteChain(std::span<uint8_t> Rec, int32_t FieldNo,
                                  TTdbBlockedBinaryFile* File, std::string_view Bytes) {
  if (FieldNo < 1 || FieldNo > ColumnCount())
    return FServices->SetLastError(kTdbeNotADataField, Name());
  const TTdbColumnDef& col = *GetColumnDef(static_cast<int16_t>(FieldNo));
  if (static_cast<size_t>(col.Position()) + 4 > Rec.size())
    return FServices->SetLastError(kTdbeIndexCorrupt, Name());
  if (File == nullptr)
    return FServices->SetLastError(
        col.ColumnType() == kTdbColMemo ? kTdbeCannotOpenMemoFile : kTdbeCannotOpenBlobStorage,
        Name());
  const int32_t block = TdwMemory::ReadInt32(Rec.data(), col.Position());
  const int32_t result = File->WriteString(std::max(block, 0), Bytes);
  if (result < 0) return FServices->SetLastError(static_cast<int16_t>(-result), Name());
  TdwMemory::WriteInt32(Rec.data(), col.Position(), result);
  return 0;
}

int16_t TTdbBaseTable::WriteMemoString(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                                       std::string_view MemoStr) {
  return WriteChain(ARecordPtr, FieldNo, FMemo.get(), MemoStr);
}

int16_t TTdbBaseTable::WriteBlobData(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                                     std::string_view BlobData) {
  return WriteChain(ARecordPtr, FieldNo, FBlob.get(), BlobData);
}

int16_t TTdbBaseTable::WriteBlobDataWide(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                                         std::u16string_view BlobData) {
  return WriteChain(ARecordPtr, FieldNo, FBlob.get(), WideBytes(BlobData));
}

int16_t TTdbBaseTable::WriteBlobs(std::span<uint8_t> RecBuffer, const TTdbBlobDataList* Blobs) {
  if (Blobs == nullptr) return 0;
  for (const TTdbBlobData& b : *Blobs) {
    if (b.FieldNo <= 0 || b.FieldNo > ColumnCount()) continue;
    int16_t result = 0;
    switch (GetDataType(static_cast<int16_t>(b.FieldNo))) {
      case kTdbColMemo:
        result = WriteMemoString(RecBuffer, b.FieldNo, b.AnsiData);
        break;
      case kTdbColBlob:
        result = WriteBlobData(RecBuffer, b.FieldNo, b.AnsiData);
        break;
      case kTdbColWideMemo:
        result = WriteBlobDataWide(RecBuffer, b.FieldNo, b.WideData);
        break;
      default:
        break;
    }
    if (result < 0) return result;
  }
  return 0;
}

TTdbBlockedBinaryFile* TTdbBaseTable::ChainFile(int16_t ColumnType) {
  if (ColumnType == kTdbColMemo) return FMemo.get();
  return FBlob.get();
}

void TTdbBaseTable::FreeChains(std::span<uint8_t> Rec, const TTdbBlobDataList* Blobs) {
  if (Blobs == nullptr) return;
  for (const TTdbBlobData& b : *Blobs) {
    if (b.FieldNo <= 0 || b.FieldNo > ColumnCount()) continue;
    const int16_t type = GetDataType(static_cast<int16_t>(b.FieldNo));
    if (!IsChainColumn(type)) continue;
    WriteChain(Rec, b.FieldNo, ChainFile(type), {});
  }
}

void TTdbBaseTable::CollectBlobData(std::span<const uint8_t> RecBuffer, bool ForFullTextOnly,
                                    TTdbBlobDataList& List, const TTdbBlobDataList* Written,
                                    bool OnlyWritten) {
  // Readers of the list skip entries without a column: a table without
  // chain columns, as most are, gets an empty list, and no entry is made
  // and freed for each of its columns at every write.
  List.clear();
  for (int16_t c = 1; c <= ColumnCount(); ++c) {
    const int16_t type = GetDataType(c);
    if (!IsChainColumn(type)) continue;
    if (List.empty()) List.resize(static_cast<size_t>(ColumnCount()));
    bool changed = !OnlyWritten;
    if (OnlyWritten && Written != nullptr)
      changed = std::any_of(Written->begin(), Written->end(),
                            [c](const TTdbBlobData& b) { return b.FieldNo == c; });
    const bool needed = !ForFullTextOnly || FullTextCovers(c);
    if (!changed || !needed) continue;
    TTdbBlobData& entry = List[static_cast<size_t>(c - 1)];
    entry.FieldNo = c;
    int16_t result = 0;
    if (type == kTdbColMemo)
      result = ReadRecordMemoString(RecBuffer, c, entry.AnsiData, -1, false);
    else if (type == kTdbColBlob)
      result = ReadRecordBlobData(RecBuffer, c, entry.AnsiData);
    else
      result = ReadRecordBlobDataWide(RecBuffer, c, entry.WideData);
    if (result < 0) throw CreatePendingError();
  }
}

// ---------------------------------------------------------------------------
// Index keys

TTdbIndexFile* TTdbBaseTable::OpenIndexSlot(int16_t Slot) {
  const auto no = static_cast<TTdbIndexNo>(Slot);
  if (GetIndexFile(no) == nullptr || !CheckIndexOpen(no, false)) return nullptr;
  return GetIndexFile(no);
}

uint8_t* TTdbBaseTable::KeyOf(TTdbIndexFile& File, std::span<const uint8_t> Rec, int32_t RecNo,
                              int32_t Work) {
  uint8_t* key = File.GetWorkInfo(Work);
  CalcIndexInfo(Rec, *File.IndexDef(), RecNo, {key, static_cast<size_t>(File.IndSize())});
  return key;
}

int16_t TTdbBaseTable::AddRecordToIndexes(std::span<const uint8_t> RecBuffer, int32_t RecNo) {
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TTdbIndexFile* file = OpenIndexSlot(i);
    if (file == nullptr) continue;
    uint8_t* key = KeyOf(*file, RecBuffer, RecNo, 0);
    if (const int16_t result = file->Add_Index(key, static_cast<uint16_t>(file->IndSize()));
        result != 0) {
      RemoveRecordFromIndexes(RecBuffer, RecNo, i);
      FServices->SetLastError(kTdbeIndexInsertError, {FormatArg(file->Name())});
      return result < 0 ? result : TdbFailure(kTdbeIndexInsertError);
    }
  }
  return 0;
}

int16_t TTdbBaseTable::RemoveRecordFromIndexes(std::span<const uint8_t> RecBuffer, int32_t RecNo,
                                               int16_t Below) {
  int16_t failed = 0;
  for (int16_t i = FirstIndexNo(); i < Below && i <= LastIndexNo(); ++i) {
    TTdbIndexFile* file = OpenIndexSlot(i);
    if (file == nullptr) continue;
    if (file->Loesche_Index(KeyOf(*file, RecBuffer, RecNo, 0)) != 0 && failed == 0)
      failed = FServices->SetLastError(kTdbeIndexDeleteError, {FormatArg(file->Name())});
  }
  return failed;
}

int16_t TTdbBaseTable::MoveKey(TTdbIndexNo IndexNo, std::span<const uint8_t> From,
                               std::span<const uint8_t> To, int32_t RecNo) {
  TTdbIndexFile& file = *GetIndexFile(IndexNo);
  // A change of other columns leaves the key as it is: an update of a
  // column no index holds makes no key at all.
  if (SameKeySource(From, To, *file.IndexDef())) return 0;
  const auto size = static_cast<size_t>(file.IndSize());
  uint8_t* oldKey = KeyOf(file, From, RecNo, 0);
  uint8_t* newKey = KeyOf(file, To, RecNo, 1);
  if (IsSameIndexInfo(oldKey, newKey, *file.IndexDef())) return 0;
  if (file.Loesche_Index(oldKey) != 0) return TdbFailure(kTdbeIndexDeleteError);
  if (file.Add_Index(newKey, static_cast<uint16_t>(size)) != 0) {
    file.Add_Index(oldKey, static_cast<uint16_t>(size));
    return TdbFailure(kTdbeIndexInsertError);
  }
  return 0;
}

int16_t TTdbBaseTable::ReplaceRecordToIndexes(std::span<const uint8_t> RecBuffer,
                                              std::span<const uint8_t> OrigRecBuffer,
                                              int32_t RecordNo) {
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    const auto no = static_cast<TTdbIndexNo>(i);
    if (GetIndexFile(no) == nullptr || !CheckIndexOpen(no, false)) continue;
    const int16_t result = MoveKey(no, OrigRecBuffer, RecBuffer, RecordNo);
    if (result == 0) continue;
    for (int16_t j = FirstIndexNo(); j < i; ++j) {
      const auto back = static_cast<TTdbIndexNo>(j);
      if (GetIndexFile(back) != nullptr && CheckIndexOpen(back, false))
        MoveKey(back, RecBuffer, OrigRecBuffer, RecordNo);
    }
    FServices->SetLastError(
        result == TdbFailure(kTdbeIndexInsertError) ? kTdbeIndexInsertError : kTdbeIndexDeleteError,
        {FormatArg(GetIndexFile(no)->Name())});
    return result;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Records

// One record write, from its start: the end of its write level leaves the
// flush to it. Without Done it failed, and what it left is dropped.
class TTdbBaseTable::TThroughWrite {
 public:
  explicit TThroughWrite(TTdbBaseTable& Table) : FTable(Table) { ++FTable.FRecordWrites; }
  ~TThroughWrite() {
    if (!FDone) FTable.EndRecordWrite(false);
  }
  TThroughWrite(const TThroughWrite&) = delete;
  TThroughWrite& operator=(const TThroughWrite&) = delete;
  // After the write's locks ended: 0, or the failure of its flush.
  int16_t Done() {
    FDone = true;
    return FTable.EndRecordWrite(true);
  }

 private:
  TTdbBaseTable& FTable;
  bool FDone = false;
};

int16_t TTdbBaseTable::InitRecord(std::span<uint8_t> RecBuffer, bool Preset) {
  std::fill(RecBuffer.begin(), RecBuffer.end(), 0);
  // Columns are looked at only when one starts with a value: every record
  // an append makes begins here.
  for (int16_t c = 1; FHasPresetColumns && c <= ColumnCount(); ++c) {
    const TTdbColumnDef& col = *GetColumnDef(c);
    if (!IsPresetColumn(col)) continue;
    if (col.ColumnType() == kTdbColDate) SetInt32(RecBuffer, c, kFirstDate, false);
    if (col.ColumnType() == kTdbColDateTime)
      SetTimeStamp(RecBuffer, c, TTdbTimeStamp{kFirstDate, 0}, false);
  }
  if (Preset && HasRecordId()) return SetAutoNum(RecBuffer);
  return 0;
}

int32_t TTdbBaseTable::NewRecordNo(std::span<const uint8_t> RecBuffer) {
  // A data file that deletes in place numbers its records by their ids.
  if (!FDataFile->CanDelete()) return RecordCount() + 1;
  int32_t id = 0;
  GetRecordId(RecBuffer, id);
  return id;
}

bool TTdbBaseTable::RecordExists(int32_t RecNo) {
  if (RecNo < 1) return false;
  if (!FDataFile->CanDelete()) return RecNo <= RecordCount();
  FMoveBuffer.assign(static_cast<size_t>(RecordSize()), 0);
  return FDataFile->ReadRecord(RecNo, FMoveBuffer) == 0;
}

bool TTdbBaseTable::InTransaction() const {
  return FServices->IsolationLevel() != tilNone && !Temporary;
}

int32_t TTdbBaseTable::AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) {
  if (const int16_t r = RecoverPending(); r < 0) return r;
  TThroughWrite through(*this);
  if (WaitUpgrade() != 0) return kTdbErrorAlreadySet;
  TLockScope upgrade(*this, &TTdbRelation::EndUpgrade);
  upgrade.Hold();
  TLockScope write(*this, &TTdbRelation::EndWrite);
  try {
    if (!FDataFile->CanAppend())
      return FServices->SetLastError(kTdbeCapacityReached, {FormatArg(FullName())});
    const int32_t recNo = NewRecordNo(RecBuffer);
    if (recNo < 1) return FServices->SetLastError(kTdbeRecordNotFound, FStdName);
    if (!FRollingBack) {
      if (const int16_t r = CheckUniqueKeys(RecBuffer, recNo); r < 0) return r;
      if (const int16_t r = CheckConstraints(RecBuffer); r < 0) return r;
      if (const int16_t r = CheckForeignKeys(RecBuffer); r < 0) return r;
    }
    if (WaitWrite() != 0) return kTdbErrorAlreadySet;
    write.Hold();
    if (const int16_t r = WriteBlobs(RecBuffer, Blobs); r < 0) {
      FreeChains(RecBuffer, Blobs);
      return r;
    }
    if (const int16_t r = AddRecordToIndexes(RecBuffer, recNo); r < 0) {
      FreeChains(RecBuffer, Blobs);
      return r;
    }
    if (const int16_t r = AppendFullTextEntries(RecBuffer, Blobs, recNo); r < 0) {
      RemoveRecordFromIndexes(RecBuffer, recNo, static_cast<int16_t>(LastIndexNo() + 1));
      FreeChains(RecBuffer, Blobs);
      return r;
    }
    TWrittenWords words(*this);
    const int32_t inserted = FDataFile->InsertRecord(RecBuffer);
    if (inserted != recNo) {
      RemoveRecordFromIndexes(RecBuffer, recNo, static_cast<int16_t>(LastIndexNo() + 1));
      FreeChains(RecBuffer, Blobs);
      if (inserted >= 0) return FServices->SetLastError(kTdbeIndexCorrupt, Name());
      return FServices->SetLastError(static_cast<int16_t>(-inserted), Name());
    }
    words.Keep();
    // A record that brings an id of its own moves the counter past it here,
    // under the write lock and in the same write: once the lock is gone
    // another session could draw that id, and a header changed without the
    // lock could later overwrite that session's own drawing.
    AdjustRecordId(RecBuffer);
    NotifyTableChanged();
    LogModification(takInsert, recNo, {}, RecBuffer);
    write.End();
    upgrade.End();
    if (const int16_t r = through.Done(); r < 0) return r;
    return recNo;
  } catch (const ETdbEngine& E) {
    return FServices->SetLastError(E);
  }
}

int16_t TTdbBaseTable::ReplaceRecord(std::span<uint8_t> RecBuffer,
                                     std::span<const uint8_t> OrigRecBuffer,
                                     TTdbBlobDataList* Blobs, int32_t RecNo) {
  if (FRollingBack || !FOnExecuteUpdateIntegrityRules)
    return ReplaceOwnRecord(RecBuffer, OrigRecBuffer, Blobs, RecNo);
  TTdbWriteScope writes;
  const int16_t result = ReplaceOwnRecord(RecBuffer, OrigRecBuffer, Blobs, RecNo);
  if (const int16_t flushed = writes.Close(); flushed < 0 && result >= 0) return flushed;
  return result;
}

int16_t TTdbBaseTable::ReplaceOwnRecord(std::span<uint8_t> RecBuffer,
                                        std::span<const uint8_t> OrigRecBuffer,
                                        TTdbBlobDataList* Blobs, int32_t RecNo) {
  if ((FRights & kTdbRightEdit) == 0)
    return FServices->SetLastError(kTdbeNoWritePermission, {FormatArg(FullName())});
  if (const int16_t r = RecoverPending(); r < 0) return r;
  TThroughWrite through(*this);
  if (WaitUpgrade() != 0) return kTdbErrorAlreadySet;
  TLockScope upgrade(*this, &TTdbRelation::EndUpgrade);
  upgrade.Hold();
  TLockScope write(*this, &TTdbRelation::EndWrite);
  try {
    if (!FRollingBack) {
      if (const int16_t r = CheckUniqueKeys(RecBuffer, RecNo, OrigRecBuffer); r < 0) return r;
      if (const int16_t r = CheckConstraints(RecBuffer); r < 0) return r;
      if (const int16_t r = CheckForeignKeys(RecBuffer); r < 0) return r;
      if (FOnExecuteUpdateIntegrityRules)
        if (const int16_t r = FOnExecuteUpdateIntegrityRules(*this, RecBuffer, OrigRecBuffer, true);
            r < 0)
          return r;
    }
    TTdbBlobDataList oldValues;
    const bool logs = InTransaction();
    // Chain values the write overwrites go back with the record when the
    // rules after it fail.
    const bool rules = !FRollingBack && FOnExecuteUpdateIntegrityRules && Blobs != nullptr &&
                       std::any_of(Blobs->begin(), Blobs->end(),
                                   [](const TTdbBlobData& b) { return b.FieldNo > 0; });
    if (logs || rules || HasFullTextIndexes())
      CollectBlobData(OrigRecBuffer, !logs && !rules, oldValues, Blobs, true);
    if (WaitWrite() != 0) return kTdbErrorAlreadySet;
    write.Hold();
    // The words go first: when they cannot be written, nothing is.
    RestartFullTextScans();
    UpdateFullTextEntries(OrigRecBuffer, RecBuffer, RecNo, Blobs, oldValues);
    if (const int16_t r = ApplyFullTextScans(); r < 0) return r;
    TWrittenWords words(*this);
    // Then the keys: they never depend on the chains, and a move that fails
    // is taken back before anything else was written.
    int16_t r = ReplaceRecordToIndexes(RecBuffer, OrigRecBuffer, RecNo);
    if (r == 0) {
      r = WriteBlobs(RecBuffer, Blobs);
      if (r == 0) {
        r = FDataFile->WriteRecord(RecNo, RecBuffer);
        if (r < 0) FServices->SetLastError(static_cast<int16_t>(-r), Name());
      }
      if (r < 0) ReplaceRecordToIndexes(OrigRecBuffer, RecBuffer, RecNo);
    }
    if (r < 0) return r;
    words.Keep();
    NotifyRecordChanged(RecNo);
    LogModification(takUpdate, RecNo, oldValues, OrigRecBuffer);
    write.End();
    if (const int16_t f = through.Done(); f < 0) return f;
    if (!FRollingBack && FOnExecuteUpdateIntegrityRules)
      if (const int16_t after =
              FOnExecuteUpdateIntegrityRules(*this, RecBuffer, OrigRecBuffer, false);
          after < 0) {
        // The children the rules changed are back already: the change
        // goes whole or not at all.
        TakeBackReplace(RecBuffer, OrigRecBuffer, oldValues, RecNo);
        return after;
      }
    return 0;
  } catch (const ETdbEngine& E) {
    RestartFullTextScans();
    return FServices->SetLastError(E);
  }
}

void TTdbBaseTable::TakeBackReplace(std::span<const uint8_t> Written,
                                    std::span<const uint8_t> OrigRecBuffer,
                                    TTdbBlobDataList& OldValues, int32_t RecNo) {
  const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
  std::vector<uint8_t> image(OrigRecBuffer.begin(), OrigRecBuffer.end());
  // The old values go into the chains the record uses now.
  for (int16_t c = 1; c <= ColumnCount(); ++c)
    if (IsChainColumn(GetDataType(c)))
      TdwMemory::WriteInt32(image.data(), GetFieldPos(c),
                            TdwMemory::ReadInt32(Written.data(), GetFieldPos(c)));
  FRollingBack = true;
  ReplaceRecord(image, Written, &OldValues, RecNo);
  FRollingBack = false;
  if (error) FServices->SetLastError(*error);
}

int16_t TTdbBaseTable::DeleteRecord(std::span<uint8_t> RecBuffer, int32_t RecNo) {
  if (FRollingBack || !FOnExecuteDeleteIntegrityRules) return DeleteOwnRecord(RecBuffer, RecNo);
  TTdbWriteScope writes;
  const int16_t result = DeleteOwnRecord(RecBuffer, RecNo);
  if (const int16_t flushed = writes.Close(); flushed < 0 && result >= 0) return flushed;
  return result;
}

int16_t TTdbBaseTable::DeleteOwnRecord(std::span<uint8_t> RecBuffer, int32_t RecNo) {
  if (const int16_t r = RecoverPending(); r < 0) return r;
  TThroughWrite through(*this);
  if (WaitUpgrade() != 0) return kTdbErrorAlreadySet;
  TLockScope upgrade(*this, &TTdbRelation::EndUpgrade);
  upgrade.Hold();
  TLockScope write(*this, &TTdbRelation::EndWrite);
  try {
    if (!RecordExists(RecNo)) return FServices->SetLastError(kTdbeRecordNotFound, FStdName);
    if (const int16_t r = CheckEdit(RecNo, nullptr); r != 0)
      return r < 0 ? r : TdbFailure(kTdbeRecordLocked);
    EndEdit(RecNo);
    TTdbBlobDataList values;
    const bool logs = InTransaction();
    if (!FRollingBack && FOnExecuteDeleteIntegrityRules)
      if (const int16_t r = FOnExecuteDeleteIntegrityRules(*this, {}, RecBuffer, true); r < 0)
        return r;
    if (logs || HasFullTextIndexes()) CollectBlobData(RecBuffer, !logs, values, nullptr, false);
    if (WaitWrite() != 0) return kTdbErrorAlreadySet;
    write.Hold();

    // A heap fills the hole with its last record.
    const int32_t last = RecordCount();
    const bool moves = !FDataFile->CanDelete() && RecNo < last;
    if (moves) {
      const uint64_t loads = FDataFile->Storage().PageManager().LoadCount();
      FMoveBuffer.assign(static_cast<size_t>(RecordSize()), 0);
      const int16_t r = FDataFile->ReadRecord(last, FMoveBuffer);
      FMoveCosts.Loads += FDataFile->Storage().PageManager().LoadCount() - loads;
      if (r != 0)
        return FServices->SetLastError(r < 0 ? static_cast<TdbErrorCode>(-r) : kTdbeRecordNotFound,
                                       Name());
    }
    // The words go first: when they cannot be written, nothing is.
    if (HasFullTextIndexes()) {
      RestartFullTextScans();
      if (moves) {
        TTdbBlobDataList moved;
        CollectBlobData(FMoveBuffer, true, moved, nullptr, false);
        UpdateFullTextEntries(RecBuffer, FMoveBuffer, RecNo, &moved, values);
        RemoveFullTextEntries(FMoveBuffer, moved, last);
      } else {
        RemoveFullTextEntries(RecBuffer, values, RecNo);
      }
      if (const int16_t r = ApplyFullTextScans(); r < 0) return r;
    }
    TWrittenWords words(*this);
    if (const int16_t r = RemoveKeysForDelete(RecBuffer, RecNo, moves, last); r < 0) return r;
    // The data file last of all: a step that fails puts the keys back, so
    // the files stay as they were. Chains are freed only once the record is
    // gone; a chain that cannot be freed costs space, never a value.
    int16_t r = 0;
    if (moves) r = FDataFile->WriteRecord(RecNo, FMoveBuffer);
    if (r >= 0) {
      r = FDataFile->DeleteRecord(RecNo);
      if (r < 0 && moves) FDataFile->WriteRecord(RecNo, RecBuffer);
    }
    if (r < 0) {
      FServices->SetLastError(static_cast<int16_t>(-r), Name());
      RestoreKeysAfterDelete(RecBuffer, RecNo, moves, last);
      return r;
    }
    for (int16_t c = 1; c <= ColumnCount(); ++c) {
      const int16_t type = GetDataType(c);
      if (IsChainColumn(type)) WriteChain(RecBuffer, c, ChainFile(type), {});
    }
    words.Keep();
    LogModification(takDelete, RecNo, values, RecBuffer);
    const int32_t count = RecordCount();
    const bool heap = !FDataFile->CanDelete();
    NotifyRecordMove(RecNo, heap && RecNo <= count ? count + 1 : 0);
    if (FLockFile && heap) {
      if (count >= RecNo) SwitchEdit(count + 1, RecNo);
      FLockFile->AddRecordMove(count + 1, RecNo);
    }
    write.End();
    if (const int16_t f = through.Done(); f < 0) return f;
    if (!FRollingBack && FOnExecuteDeleteIntegrityRules)
      if (const int16_t after = FOnExecuteDeleteIntegrityRules(*this, {}, RecBuffer, false);
          after < 0) {
        // The record is gone and some of the rows its rules reach are
        // changed: none of it is kept (the cache drops it at the end of
        // the write scope this delete runs in).
        TTdbWriteScope::Fail();
        return after;
      }
    return 0;
  } catch (const ETdbEngine& E) {
    RestartFullTextScans();
    return FServices->SetLastError(E);
  }
}

// Adds what the index work of a moved record cost to the table's
// MoveCosts when it ends.
class TTdbBaseTable::TMoveCostScope {
 public:
  TMoveCostScope(TTdbBaseTable& Table, TTdbIndexFile& File)
      : FCosts(Table.FMoveCosts),
        FPageManager(File.Storage().PageManager()),
        FTree(File.Tree()),
        FLoads(FPageManager.LoadCount()),
        FDescents(FTree != nullptr ? FTree->Descents() : 0) {}
  ~TMoveCostScope() {
    FCosts.Loads += FPageManager.LoadCount() - FLoads;
    if (FTree != nullptr) FCosts.Descents += FTree->Descents() - FDescents;
  }
  TMoveCostScope(const TMoveCostScope&) = delete;
  TMoveCostScope& operator=(const TMoveCostScope&) = delete;

 private:
  TMoveCosts& FCosts;
  TTdbPageManager& FPageManager;
  const TTdbTreeBase* FTree;
  uint64_t FLoads;
  uint64_t FDescents;
};

int16_t TTdbBaseTable::RemoveKeysForDelete(std::span<const uint8_t> RecBuffer, int32_t RecNo,
                                           bool Moves, int32_t Last) {
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TTdbIndexFile* file = OpenIndexSlot(i);
    if (file == nullptr) continue;
    const auto size = static_cast<uint16_t>(file->IndSize());
    std::optional<TdbErrorCode> failed;
    if (file->Loesche_Index(KeyOf(*file, RecBuffer, RecNo, 0)) != 0) {
      failed = kTdbeIndexDeleteError;
    } else if (Moves) {
      TMoveCostScope cost(*this, *file);
      // The moved record's key changes only in its number, and the last
      // number is the largest: the key mostly stays where it stands. Where
      // it does not, the old key may be gone already (2).
      // A key holds its record's number in its first four bytes alone: the
      // new key is the old one with the number changed, not built again.
      const uint8_t* moved = KeyOf(*file, FMoveBuffer, Last, 0);
      uint8_t* renumberedKey = file->GetWorkInfo(1);
      std::memcpy(renumberedKey, moved, size);
      TdwMemory::WriteInt32(renumberedKey, 0, RecNo);
      const int16_t renumbered = file->ReplaceKeyInPlace(moved, renumberedKey);
      if (renumbered < 0 ||
          (renumbered == 1 && file->Loesche_Index(KeyOf(*file, FMoveBuffer, Last, 0)) != 0)) {
        failed = kTdbeIndexDeleteError;
      } else if (renumbered > 0 &&
                 file->Add_Index(KeyOf(*file, FMoveBuffer, RecNo, 0), size) != 0) {
        failed = kTdbeIndexInsertError;
        file->Add_Index(KeyOf(*file, FMoveBuffer, Last, 0), size);
      }
      if (failed) file->Add_Index(KeyOf(*file, RecBuffer, RecNo, 0), size);
    }
    if (failed) {
      FServices->SetLastError(*failed, {FormatArg(file->Name())});
      RestoreKeysAfterDelete(RecBuffer, RecNo, Moves, Last, i);
      return TdbFailure(*failed);
    }
  }
  return 0;
}

void TTdbBaseTable::RestoreKeysAfterDelete(std::span<const uint8_t> RecBuffer, int32_t RecNo,
                                           bool Moves, int32_t Last, int16_t Below) {
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo() && i < Below; ++i) {
    TTdbIndexFile* file = OpenIndexSlot(i);
    if (file == nullptr) continue;
    const auto size = static_cast<uint16_t>(file->IndSize());
    if (const int16_t back = Moves ? file->ReplaceKeyInPlace(KeyOf(*file, FMoveBuffer, RecNo, 0),
                                                             KeyOf(*file, FMoveBuffer, Last, 1))
                                   : 0;
        back != 0) {
      if (back != 2) file->Loesche_Index(KeyOf(*file, FMoveBuffer, RecNo, 0));
      file->Add_Index(KeyOf(*file, FMoveBuffer, Last, 0), size);
    }
    file->Add_Index(KeyOf(*file, RecBuffer, RecNo, 0), size);
  }
}

// ---------------------------------------------------------------------------
// Record ids

int16_t TTdbBaseTable::SetAutoNum(std::span<uint8_t> RecBuffer) {
  if (!HasRecordId()) return FServices->SetLastError(kTdbeNoRecordIdColumn, {FormatArg(FStdName)});
  if ((FRights & kTdbRightAppend) == 0)
    return FServices->SetLastError(kTdbeNoWritePermission, {FormatArg(FStdName)});
  // An id drawn is no record written: it reaches the files with the record
  // that takes it or at the lock's release, not in a flush of its own.
  struct TNoFlush {
    TTdbBaseTable& T;
    explicit TNoFlush(TTdbBaseTable& Table) : T(Table) { ++T.FRecordWrites; }
    ~TNoFlush() {
      if (--T.FRecordWrites == 0) T.FThroughPending = false;
    }
  } noFlush(*this);
  if (const int16_t r = WaitWrite(); r != 0) return r;
  try {
    SetRecordId(RecBuffer, FDataFile->ObtainNewRecordId());
  } catch (const ETdbEngine& E) {
    EndWrite();
    return FServices->SetLastError(E);
  }
  return EndWrite();
}

int16_t TTdbBaseTable::AdjustRecordId(std::span<uint8_t> RecBuffer) {
  if (!HasRecordId()) return 0;
  int32_t id = 0;
  GetRecordId(RecBuffer, id);
  if (id >= FDataFile->ReadNextRecordId() && id < std::numeric_limits<int32_t>::max())
    FDataFile->WriteNextRecordId(id + 1);
  return 0;
}

void TTdbBaseTable::CancelAutoNum(int32_t RecordId) {
  if (!HasRecordId() || WaitWrite() != 0) return;
  try {
    FDataFile->RevokeRecordId(RecordId);
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
  }
  EndWrite();
}

int16_t TTdbBaseTable::DoGetLinkString(int32_t RecordId, std::u16string& Str) {
  Str.clear();
  if (const int16_t r = WaitRead(); r != 0) return r;
  // No record with the id: its own status, which callers have always known,
  // and no last error, since a link to a removed record is no failure.
  constexpr int16_t kNoRecordWithId = -98;
  int16_t result = kNoRecordWithId;
  if (const int32_t recNo = FindRecordId(RecordId); recNo > 0) {
    result = ReadRecord(recNo, FRecBuffer);
    if (result == 0) IndString(FRecBuffer, IdIndexNo(), Str);
  }
  EndRead();
  return result;
}

int32_t TTdbBaseTable::ReadNextRecordId() {
  return FDataFile ? FDataFile->ReadNextRecordId() : 0;
}

int16_t TTdbBaseTable::SetNextRecordId(int32_t Value) {
  if (const int16_t r = WaitWrite(); r != 0) return r;
  try {
    FDataFile->WriteNextRecordId(Value);
  } catch (const ETdbEngine& E) {
    EndWrite();
    return FServices->SetLastError(E);
  }
  return EndWrite();
}

void TTdbBaseTable::RecalcAutoInc() {
  const TTdbIndexNo inr = InrIndexNo();
  if (inr < 0 || GetIndexFile(inr) == nullptr || !CheckIndexOpen(inr, false)) return;
  TTdbIndexFile& file = *GetIndexFile(inr);
  uint8_t* key = file.GetWorkInfo(0);
  int32_t next = 1;
  if (file.Letzter_Index(key) == 0) next = TdwMemory::ReadInt32(key, 4) + 1;
  SetNextRecordId(next);
}

// ---------------------------------------------------------------------------
// Computed columns and checks

int16_t TTdbBaseTable::BerechneFormeln(std::span<uint8_t> ARecordPtr,
                                       TTdbCalculationPurposes Purposes) {
  if (!NeedsCalculation(Purposes)) return 0;
  auto computed = [&](const TTdbColumnDef& col) {
    return col.Calculation() != nullptr && (col.CalculationPurposes() & Purposes) != 0;
  };
  TTdbRltnIdxSet locks;
  TdbClearRltnIdxSet(locks);
  TdbIncludeRltnIdx(locks, FRltnIdx);
  bool locked = false;
  try {
    for (int16_t c = 1; c <= ColumnCount(); ++c) {
      const TTdbColumnDef& col = *GetColumnDef(c);
      if (!computed(col)) continue;
      TTdbCalculation& calc = *col.Calculation();
      calc.Unprepare();
      calc.Prepare(FRltnIdx, 0);
      for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
        if (TdbRltnIdxInSet(calc.UsedRelations(), i)) TdbIncludeRltnIdx(locks, i);
      if (!TTdbDataType::CanConvert(calc.ResultType(), col.DataType(), false))
        TdbRaise(kTdbeTypeMismatch,
                 {FormatArg((calc.ResultType() ? calc.ResultType()->SqlName() : u"") + u"->" +
                            col.DataType()->SqlName())});
    }
    if (FCatalog != nullptr) {
      if (const int16_t r = FCatalog->WaitReadFiles(locks); r != 0) return r;
      locked = true;
    }
    std::vector<uint8_t> previous(ARecordPtr.begin(), ARecordPtr.end());
    std::u16string before, after;
    for (int32_t pass = 0; pass < ColumnCount(); ++pass) {
      for (int16_t c = 1; c <= ColumnCount(); ++c) {
        const TTdbColumnDef& col = *GetColumnDef(c);
        if (!computed(col)) continue;
        TTdbCalculation& calc = *col.Calculation();
        TTdbDataValue value;
        calc.Calculate(FRltnIdx, ARecordPtr, value);
        const TTdbDataType* type = calc.ResultType();
        const bool isNull = type == nullptr || type->IsNull(value);
        if (isNull && !col.Nullable()) {
          if (type != nullptr) type->DoneValue(value);
          TdbRaise(kTdbeNullNotAccepted, {FormatArg(col.Name())});
        }
        const int16_t put = PutValue(ARecordPtr, c, type, value);
        if (type != nullptr) type->DoneValue(value);
        if (put < 0) throw CreatePendingError();
      }
      bool changed = false;
      for (int16_t c = 1; c <= ColumnCount() && !changed; ++c) {
        if (!computed(*GetColumnDef(c))) continue;
        GetAsStringW(ARecordPtr, c, after);
        GetAsStringW(previous, c, before);
        changed = after != before;
      }
      if (!changed) break;
      std::copy(ARecordPtr.begin(), ARecordPtr.end(), previous.begin());
    }
  } catch (const ETdbEngine& E) {
    if (locked) FCatalog->EndReadFiles(locks);
    return FServices->SetLastError(E);
  }
  if (locked) FCatalog->EndReadFiles(locks);
  return 0;
}

int16_t TTdbBaseTable::CheckUniqueKeys(std::span<const uint8_t> RecBuffer, int32_t RecordNo,
                                       std::span<const uint8_t> OrigRecBuffer) {
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    const auto no = static_cast<TTdbIndexNo>(i);
    if (GetIndexFile(no) == nullptr) continue;
    if (!CheckIndexOpen(no, false))
      return FServices->SetLastError(kTdbeIndexCorrupt, {FormatArg(GetIndexFile(no)->Name())});
    TTdbIndexFile& file = *GetIndexFile(no);
    if (!file.MustBeUnique()) continue;
    // A replace that leaves the key's columns as they were keeps the entry
    // the record has (the key moves as little, see MoveKey): no other
    // record can hold that key, and the search would only walk the tree
    // down to the record itself.
    if (!OrigRecBuffer.empty() && SameKeySource(OrigRecBuffer, RecBuffer, *file.IndexDef()))
      continue;
    const auto size = static_cast<size_t>(file.IndSize());
    uint8_t* own = file.GetWorkInfo(0);
    uint8_t* probe = file.GetWorkInfo(1);
    CalcIndexInfo(RecBuffer, *file.IndexDef(), RecordNo, {own, size});
    std::copy_n(own, size, probe);
    TdwMemory::WriteInt32(probe, 0, 0);
    const int16_t found = file.Suche_Index(probe);
    if (found < 0) return found;
    if (found == 0 && IsSameIndexInfo(own, probe, *file.IndexDef()) &&
        TdwMemory::ReadInt32(probe, 0) != RecordNo)
      return FServices->SetLastError(
          kTdbeRecordsNotUnique,
          {FormatArg(CalcIndexSpecification(*file.IndexDef(), true, false, 0, false))});
  }
  return 0;
}

int16_t TTdbBaseTable::CheckConstraints(std::span<const uint8_t> RecBuffer) {
  try {
    for (int32_t i = 0; i < FChecks.Count(); ++i) {
      auto* check = static_cast<TTdbCheckDef*>(FChecks[i]);
      TTdbCondition* condition = check->Condition();
      if (condition == nullptr) continue;
      if (!condition->Evaluate(FRltnIdx, RecBuffer))
        return FServices->SetLastError(kTdbeConstraintViolated, {FormatArg(condition->Source())});
    }
  } catch (const ETdbEngine& E) {
    return FServices->SetLastError(E);
  }
  return 0;
}

int16_t TTdbBaseTable::CheckForeignKeys(std::span<const uint8_t> RecBuffer) {
  int16_t result = 0;
  if (!FOnCheckReferentialIntegrity) return 0;
  for (int32_t i = 0; i < FForeignKeyDefs.Count(); ++i) {
    result = FOnCheckReferentialIntegrity(
        *this, *static_cast<const TTdbForeignKeyDef*>(FForeignKeyDefs[i]), RecBuffer);
    if (result < 0) return result;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Transactions

int16_t TTdbBaseTable::StartRedoLog() {
  if (Temporary || FServices->IsolationLevel() == tilNone || FRedoLog) return 0;
  // The last commit's log, emptied and held since, unless a link of that
  // commit is left to settle first.
  if (FIdleRedoLog && !FLinkCheck) {
    FRedoLog = std::move(FIdleRedoLog);
    return 0;
  }
  DropIdleRedoLog();
  TdwFileSystem* fs = FServices->DetermineFileSystem(dwExtractFileDir(FFileName));
  if (fs == nullptr) return 0;
  auto log = std::make_unique<TTdbRedoLog>(*fs, RedoLogBaseName(), FLevel, IsRelFile, RecordSize());
  // A link left by a transaction over several tables that is done (its
  // writer died after erasing this table's log) must not tie the new log to
  // that transaction's marker.
  const bool look = std::exchange(FLinkCheck, false);
  if (look && fs->FileExists(TdbCommitLinkName(log->FileName())))
    TdbSettleCommitLink(*FServices, *fs, log->FileName());
  // Otherwise no log of a dead writer can be left under another spelling
  // either: the log is made as its name is written.
  if (const int16_t r = log->NewFile(!look); r < 0)
    return FServices->SetLastError(static_cast<int16_t>(-r), log->FileName());
  FRedoLog = std::move(log);
  return 0;
}

void TTdbBaseTable::LogModification(TTdbTableActionKind Kind, int32_t RecordNo,
                                    const TTdbBlobDataList& BlobData,
                                    std::span<const uint8_t> RecBuffer) {
  if (!InTransaction() || !FRedoLog) return;
  switch (Kind) {
    case takInsert:
      FRedoLog->LogInsert(RecordNo);
      break;
    case takUpdate:
      FRedoLog->LogUpdate(RecordNo, RecBuffer, BlobData);
      break;
    case takDelete:
      FRedoLog->LogDelete(RecordNo, RecBuffer, BlobData);
      break;
    default:
      break;
  }
  // Opening a log searches its unsealed tail byte by byte for the last
  // sealed action: a flush now and then keeps that tail short.
  if (FRedoLog->UnsealedSize() >= kMaxUnsealedLog) Flush(false);
}

int16_t TTdbBaseTable::SyncRedoLog() {
  if (!FRedoLog || !FRedoLog->HasUnsealed()) return 0;
  if (const int16_t r = ForcesSideFiles() ? FRedoLog->Sync() : FRedoLog->WritePending(); r < 0)
    return FServices->SetLastError(static_cast<int16_t>(-r), FRedoLog->FileName());
  return 0;
}

int16_t TTdbBaseTable::SealRedoLog() {
  if (!FRedoLog) return 0;
  if (const int16_t r = FRedoLog->Seal(); r < 0)
    return FServices->SetLastError(static_cast<int16_t>(-r), FRedoLog->FileName());
  return 0;
}

int16_t TTdbBaseTable::CommitModifications() {
  const int16_t result = PrepareCommit();
  if (result == 0) FinishCommit();
  return result;
}

std::u16string TTdbBaseTable::RedoLogFileName() const {
  return FRedoLog ? FRedoLog->FileName() : std::u16string();
}

bool TTdbBaseTable::FinishCommit() {
  if (!FRedoLog) return true;
  std::unique_ptr<TTdbRedoLog> log = std::move(FRedoLog);
  TMutexScope scope(*this);
  // Cutting the log to its start commits as its erasure does. While the
  // write lock keeps other writers, who would make their own, out, the
  // emptied log stays held for this session's next transaction: no file to
  // delete now and none to make then. Where the side files are forced to
  // the disk it goes as ever.
  if (FUnlockAction == tltWrite && !ForcesSideFiles() && log->Restart() == 0) {
    FIdleRedoLog = std::move(log);
    return true;
  }
  return log->Erase();
}

void TTdbBaseTable::DropIdleRedoLog() {
  if (!FIdleRedoLog) return;
  FIdleRedoLog->Erase();
  FIdleRedoLog.reset();
}

int16_t TTdbBaseTable::PrepareCommit() {
  if (!FRedoLog) return 0;
  // Erasing the log first would leave pages of the transaction that never
  // reached their files without any way back.
  int16_t result = 0;
  const TdwSameFileRound round;
  for (TTdbClientStorage* storage : Storages())
    if (result == 0 && !storage->IsAtName())
      result = FServices->SetLastError(kTdbeFileNotFoundOrDenied, storage->Name());
  if (result == 0) result = Flush(false);
  if (result == 0) return 0;
  // Not committed: what the files hold of the transaction is taken back as
  // a roll-back would, and the commit reports the failure.
  FWriteError = 0;
  const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
  DropWrites();
  FRedoLog->DropUnsealed();
  UndoModifications();
  if (error) FServices->SetLastError(*error);
  return result;
}

int16_t TTdbBaseTable::UndoModifications() {
  if (!FRedoLog) return 0;
  // The replay reads only sealed actions. Once the pages are written every
  // action is; when they cannot be, the unwritten changes are dropped with
  // the actions that made them. Those were the transaction's own, which the
  // roll-back takes back anyway: their loss is no failure for the next
  // write or the close to report.
  const int16_t pendingWriteError = FWriteError;
  if (FRedoLog->HasUnsealed() && Flush(false) < 0) {
    Undo();
    FRedoLog->DropUnsealed();
    FWriteError = pendingWriteError;
  }
  FRollingBack = true;
  int16_t result = 0;
  std::vector<uint8_t> current(static_cast<size_t>(RecordSize()), 0);
  try {
    while (result >= 0 && FRedoLog->ReadPriorAction()) {
      const int32_t recNo = FRedoLog->LastActionRecordNo();
      std::vector<uint8_t> image(FRedoLog->LastActionRecBuffer().begin(),
                                 FRedoLog->LastActionRecBuffer().end());
      TTdbBlobDataList blobs = FRedoLog->LastActionBlobs();
      switch (FRedoLog->LastActionKind()) {
        case takInsert:
          // Gone already when a replay stopped after writing its undoing
          // and before cutting it from the log.
          if (!RecordExists(recNo)) break;
          result = ReadRecord(recNo, current);
          if (result == 0) result = DeleteRecord(current, recNo);
          break;
        case takUpdate:
          result = ReadRecord(recNo, current);
          if (result != 0) break;
          // The logged values go into the chains the record uses now.
          for (int16_t c = 1; c <= ColumnCount(); ++c)
            if (IsChainColumn(GetDataType(c)))
              TdwMemory::WriteInt32(image.data(), GetFieldPos(c),
                                    TdwMemory::ReadInt32(current.data(), GetFieldPos(c)));
          result = ReplaceRecord(image, current, &blobs, recNo);
          break;
        case takDelete: {
          // Back already, the same way, where records keep their numbers.
          if (FDataFile->CanDelete() && RecordExists(recNo)) break;
          // The chains of the deleted record were freed: the values come
          // back into new ones.
          for (int16_t c = 1; c <= ColumnCount(); ++c)
            if (IsChainColumn(GetDataType(c)))
              TdwMemory::WriteInt32(image.data(), GetFieldPos(c), 0);
          int32_t appended = 0;
          // A data file that deletes in place moved nothing.
          if (FDataFile->CanDelete() || recNo > RecordCount()) {
            appended = AppendRecord(image, &blobs);
          } else {
            // The record the delete moved here goes back to the end.
            result = ReadRecord(recNo, current);
            if (result == 0) result = ReplaceRecord(image, current, &blobs, recNo);
            if (result == 0) appended = AppendRecord(current, nullptr);
          }
          if (result == 0) result = appended < 0 ? static_cast<int16_t>(appended) : 0;
          break;
        }
        default:
          result = FServices->SetLastError(kTdbeFileReadError, FRedoLog->FileName());
      }
      if (result > 0) result = FServices->SetLastError(kTdbeRecordNotFound, FStdName);
      if (result < 0) break;
      if (const int16_t f = Flush(false); f < 0) {
        // A write failure, whichever file's layer noticed it first: the
        // roll-back is then left for the next lock to finish (below).
        if (FServices->LastErrorCode() != kTdbeFileWriteError)
          FServices->SetLastError(kTdbeFileWriteError, FStdName);
        result = f;
        break;
      }
      FRedoLog->CutAtPosition();
      DropPageJournal();
    }
  } catch (const ETdbEngine& E) {
    result = FServices->SetLastError(E);
  }
  FRollingBack = false;
  if (result < 0) {
    // The step that failed is dropped whole; the ones before it are in
    // the files and cut from the log. The log is let go first: the journal
    // of the failed step's flush counts as done once the log no longer
    // holds the step's action, and the look that tells opens the log
    // beside this table's own, exclusive handle: held, the log looks gone,
    // and the journal would be dropped with the step's torn pages left in
    // the files.
    FRedoLog->Close();
    const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
    DropWrites();
    if (error) FServices->SetLastError(*error);
  } else {
    FRedoLog->Erase();
  }
  FRedoLog.reset();
  // A roll-back that stopped stays on the disk, and the next write lock
  // takes it up again; one that could not write keeps every other write
  // out until it is done.
  if (result < 0) FLeftoverCheck = true;
  FRollBackLeft = result < 0 && FServices->LastErrorCode() == kTdbeFileWriteError;
  // Reported by the answer (the commit's, where a failed commit rolls
  // back): the lock that finishes the roll-back, a read's too, must not
  // stop at it.
  if (result < 0) FWriteError = 0;
  return result;
}

int16_t TTdbBaseTable::RecoverPending() {
  DropRun();
  if (!FRecoverPending.exchange(false) || FRollingBack) return 0;
  // The record writes answer a status; a failed roll-back is theirs to
  // report, not an exception escaping past them.
  try {
    RecoverTransaction();
  } catch (const ETdbEngine& E) {
    return FServices->SetLastError(E);
  }
  return 0;
}

void TTdbBaseTable::RecoverTransaction() {
  // A table that may not write leaves it to the next writer; until then its
  // reads are refused (RefuseLeftovers).
  if (!Active() || FRedoLog || FRollingBack || ReadOnly()) return;
  if (!LeftoversOnDisk()) return;
  if (FWriteLocks > 0) {
    RecoverLeftovers();
    return;
  }
  TakeUpLeftovers(true);
}

bool TTdbBaseTable::LeftoversOnDisk() {
  return !LeftoverFile(true).empty();
}

bool TTdbBaseTable::PagesLeftOnDisk() {
  return !LeftoverFile(false).empty();
}

std::u16string TTdbBaseTable::LeftoverFile(bool WithLog) {
  TdwFileSystem* fs = FServices->DetermineFileSystem(dwExtractFileDir(FFileName));
  if (fs == nullptr) return {};
  const std::u16string base = RedoLogBaseName();
  // A live writer holds its journal. A redo file is not held: one that is
  // there belongs to a live writer, whose write lock the look waits for, or
  // to a dead one. An empty journal holds nothing to take back.
  const TTdbPageJournal journal(*fs, base, FLevel, IsRelFile);
  if (SideFileAt(*fs, journal.FileName()) == TSideFile::Left) return journal.FileName();
  if (const TTdbPageRedo redo(*fs, base, FLevel, IsRelFile); redo.HasRecords())
    return redo.FileName();
  if (!WithLog) return {};
  // A live writer holds its log; waiting for its write lock would only slow
  // this look. A log left behind is taken up whatever its size.
  const std::u16string log = TTdbRedoLog(*fs, base, FLevel, IsRelFile, 0).FileName();
  const TSideFile at = SideFileAt(*fs, log);
  return at == TSideFile::Empty || at == TSideFile::Left ? log : std::u16string();
}

int16_t TTdbBaseTable::RefuseLeftovers() {
  if (!FLockFile) return 0;
  const std::u16string left = LeftoverFile(true);
  if (left.empty()) {
    FLeftoverCheck = false;
    return 0;
  }
  // Read as they lie, the files would show a torn flush, miss acknowledged
  // writes, or show a dead transaction's records: the reads wait for a
  // writer to put them right, and every lock looks again until one has.
  FLeftoverCheck = true;
  return FServices->SetLastError(kTdbeNoWriteAccess, left);
}

void TTdbBaseTable::MakeFilesWhole() {
  if (Temporary || ReadOnly() || FRollingBack) return;
  // A failure (a full disk, say) leaves the files as they are: the indexes
  // open from them as they lie, and Setup's recovery tries again.
  FLogWaits = true;
  try {
    TakeUpLeftovers(true);
  } catch (const ETdbEngine&) {
  }
  FLogWaits = false;
}

int16_t TTdbBaseTable::TakeUpLeftovers(bool Wait) {
  // The first write lock looks for them. Outside a transaction: its write
  // lock would be kept to its end, and its log started.
  const TTdbIsolationLevel level = FServices->IsolationLevel();
  FServices->SetIsolationLevel(tilNone);
  FLeftoverCheck = true;
  int16_t result = 0;
  try {
    result = BeginWrite(Wait);
    if (result == 0) EndWrite();
  } catch (...) {
    FServices->SetIsolationLevel(level);
    throw;
  }
  FServices->SetIsolationLevel(level);
  return result;
}

TTdbBaseTable::TSideFile TTdbBaseTable::SideFileAt(TdwFileSystem& Fs, const std::u16string& Name) {
  if (!Fs.FileExists(Name)) return TSideFile::None;
  TdwFileSystemTdbStream probe(Fs);
  if (probe.Reset(Name, kFmOpenRead | kFmShareExclusive) != 0) return TSideFile::Held;
  const int64_t size = probe.Size();
  probe.Close();
  return size == 0 ? TSideFile::Empty : TSideFile::Left;
}

int16_t TTdbBaseTable::CheckPutOffCount(bool AfterRecovery) {
  if (!FCountUnchecked || !FDataFile) return 0;
  TdwFileSystem* fs = FServices->DetermineFileSystem(dwExtractFileDir(FFileName));
  if (fs == nullptr) return 0;
  const std::u16string journal =
      TTdbPageJournal(*fs, RedoLogBaseName(), FLevel, IsRelFile).FileName();
  // A writer that holds its journal may be in the middle of a flush; one
  // that died left it to recovery, which has had its chance after Setup.
  // The holder may be this session, whose recovery keeps the journal it
  // emptied: that one holds nothing.
  const TSideFile at = FPageJournal && FPageJournal->Held() && !FPageJournal->Written()
                           ? TSideFile::Empty
                           : SideFileAt(*fs, journal);
  if (at == TSideFile::Held || (at == TSideFile::Left && !AfterRecovery)) return 0;
  if (const int16_t damaged = FDataFile->CheckRecordCount(); damaged < 0) return damaged;
  FCountUnchecked = false;
  return 0;
}

void TTdbBaseTable::RecoverLeftovers() {
  try {
    if (RecoverPageJournal()) ReloadFiles();
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
  }
  ReplayPageRedo();
  ReplayLeftLog();
}

void TTdbBaseTable::ReplayLeftLog() {
  if (!Active() || FRedoLog || FRollingBack) return;
  TdwFileSystem* fs = FServices->DetermineFileSystem(dwExtractFileDir(FFileName));
  if (fs == nullptr) return;
  auto log = std::make_unique<TTdbRedoLog>(*fs, RedoLogBaseName(), FLevel, IsRelFile, RecordSize());
  if (!fs->FileExists(log->FileName()) || log->Open() != 0) {
    // Gone (another session finished it) or not a log: nothing left to do.
    FRollBackLeft = false;
    return;
  }
  // The dead session wrote the files under its write lock, and may have
  // made an index first. Rolled back before this session follows that
  // change, the replay would read the records through the pages it cached
  // before, pass over the ones the log names as missing, and leave their
  // keys in every index it has no slot for: the dead transaction's records
  // would stay, and the log be erased. A lock taken from a read lock has
  // not followed it yet.
  if (FollowChange() < 0) {
    // Left for the next write lock, which looks again.
    FLeftoverCheck = true;
    throw CreatePendingError();
  }
  // A transaction over several tables whose marker stands was committed:
  // its pages are in the files, and only the log's erasure was left.
  if (TdbLogCommitted(*FServices, *fs, log->FileName())) {
    log->Erase();
    if (!fs->FileExists(log->FileName())) TdbSettleCommitLink(*FServices, *fs, log->FileName());
    FRollBackLeft = false;
    return;
  }
  const std::u16string logName = log->FileName();
  FRedoLog = std::move(log);
  const TTdbIsolationLevel level = FServices->IsolationLevel();
  FServices->SetIsolationLevel(tilNone);
  UndoModifications();
  FServices->SetIsolationLevel(level);
  // Rolled back whole: a link of a marker that never stood goes with it.
  if (!FRedoLog && !fs->FileExists(logName) && fs->FileExists(TdbCommitLinkName(logName)))
    TdbSettleCommitLink(*FServices, *fs, logName);
}

// ---------------------------------------------------------------------------
// Page journal

std::vector<TTdbClientStorage*> TTdbBaseTable::Storages() const {
  std::vector<TTdbClientStorage*> all;
  if (FDataFile && FDataFile->Storage().IsOpen()) all.push_back(&FDataFile->Storage());
  if (FBlob && FBlob->IsOpen()) all.push_back(&FBlob->Storage());
  if (FMemo && FMemo->IsOpen()) all.push_back(&FMemo->Storage());
  for (const auto& index : FIndexFiles)
    if (index && index->IsOpen()) all.push_back(&index->Storage());
  for (const auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) all.push_back(&index->Storage());
  return all;
}

void TTdbBaseTable::AccessorsChanged() {
  const bool idle = GetCountAccessors() <= 1;
  for (TTdbClientStorage* storage : Storages())
    storage->SetIdle(idle);
}

TTdbPageJournal::TTarget TTdbBaseTable::JournalTarget(
    std::vector<std::unique_ptr<TTdbClientStorage>>& Opened) const {
  return [this, &Opened](std::u16string_view Name) {
    return SideFileTarget(*FPageJournal, Name, Opened);
  };
}

TTdbPageRedo* TTdbBaseTable::PageRedo() {
  if (!FPageRedo) {
    if (Temporary || ReadOnly()) return nullptr;
    TdwFileSystem* fs = FServices->DetermineFileSystem(dwExtractFileDir(FFileName));
    if (fs == nullptr) return nullptr;
    FPageRedo = std::make_unique<TTdbPageRedo>(*fs, RedoLogBaseName(), FLevel, IsRelFile);
  }
  return FPageRedo.get();
}

TTdbPageRedo::TTarget TTdbBaseTable::RedoTarget(
    std::vector<std::unique_ptr<TTdbClientStorage>>& Opened) const {
  return [this, &Opened](std::u16string_view Name) {
    return SideFileTarget(*FPageRedo, Name, Opened);
  };
}

template <typename TSide>
TTdbClientStorage* TTdbBaseTable::SideFileTarget(
    const TSide& Side, std::u16string_view Name,
    std::vector<std::unique_ptr<TTdbClientStorage>>& Opened) const {
  for (TTdbClientStorage* storage : Storages())
    if (Side.StoredName(storage->Name()) == Name) return storage;
  for (const auto& storage : Opened)
    if (Side.StoredName(storage->Name()) == Name) return storage.get();
  // A file of the table that is not open (indexes open on demand, and not
  // at all before Setup or once found damaged): opened for the recovery
  // alone, or its pages would be passed over.
  if (!FDataFile || !FDataFile->Storage().IsOpen()) return nullptr;
  std::u16string dir, base, ext;
  dwSplitFileName(Side.FileName(), dir, base, ext);
  const std::u16string path = Name.find_first_of(u"/\\") == std::u16string_view::npos
                                  ? dir + std::u16string(Name)
                                  : std::u16string(Name);
  auto storage = TTdbClientStorage::CreateSibling(FDataFile->Storage());
  storage->SetName(path);
  if (!storage->FileSystem().FileExists(path)) return nullptr;
  try {
    storage->Open(false, false);
  } catch (const Exception&) {
    return nullptr;
  }
  Opened.push_back(std::move(storage));
  return Opened.back().get();
}

TTdbPageJournal* TTdbBaseTable::PageJournal() {
  if (!FPageJournal) {
    TdwFileSystem* fs = FServices->DetermineFileSystem(dwExtractFileDir(FFileName));
    if (fs == nullptr) return nullptr;
    FPageJournal = std::make_unique<TTdbPageJournal>(*fs, RedoLogBaseName(), FLevel, IsRelFile);
  }
  return FPageJournal.get();
}

int16_t TTdbBaseTable::JournalPages() {
  if (Temporary || ReadOnly()) return 0;
  TTdbPageJournal* journal = PageJournal();
  if (journal == nullptr) return 0;
  // Held since the last flush of this write lock, it is empty.
  if (!journal->Held() && journal->FileSystem().FileExists(journal->FileName())) {
    // A dead writer's journal that no lock caught, or one whose write-back
    // failed: a new one must not replace it before its files are whole, and
    // changes made over files that were not whole cannot be written.
    try {
      if (RecoverPageJournal()) {
        ReloadFiles();
        if (FRedoLog) FRedoLog->DropUnsealed();
        return FServices->SetLastError(kTdbeFileWriteError, journal->FileName());
      }
    } catch (const ETdbEngine& E) {
      return FServices->SetLastError(E);
    }
    // Still there and not taken up by the look (which keeps one it emptied):
    // another session of this process holds it.
    if (!journal->Held() && journal->FileSystem().FileExists(journal->FileName()))
      return FServices->SetLastError(kTdbeFileWriteError, journal->FileName());
  }
  TTdbPageJournal::TCommitRule rule = TTdbPageJournal::jcrNever;
  int64_t logPosition = 0;
  if (FRedoLog && FRollingBack) {
    // Done once the undone action is cut from the log.
    rule = TTdbPageJournal::jcrCut;
    logPosition = FRedoLog->Position();
  } else if (FRedoLog && FRedoLog->HasUnsealed()) {
    // Done once the first action of the flush is sealed.
    rule = TTdbPageJournal::jcrSealed;
    logPosition = FRedoLog->UnsealedStart();
  } else if (FPageRedo && FPageRedo->Size() > 0) {
    // Over acknowledged records that wait in the redo file: done once they
    // are emptied, which WriteFiles does before it drops the journal. The
    // flush may write changes that no record carries (a caller's write
    // lock period's, kept for its later flushes or not), and a replay of
    // the records over those pages would mix the two.
    rule = TTdbPageJournal::jcrRedoEmptied;
    logPosition = static_cast<int64_t>(FPageRedo->Epoch());
  }
  // A journal kept by the early flushes of the caller's write lock takes
  // this flush's pages too. Under a log's rule it cannot: dropped, it
  // leaves those flushes' pages in the files as an early flush did before
  // journals were kept. This happens only where a transaction starts under
  // the lock with no acknowledged record waiting (else the start flushed),
  // so no record is replayed over them.
  if (journal->Kept() && rule != TTdbPageJournal::jcrNever &&
      rule != TTdbPageJournal::jcrRedoEmptied)
    journal->Drop();
  journal->Begin(rule, logPosition, true);
  // The files' own flushes, each telling the journal instead of writing.
  const std::vector<TTdbClientStorage*> storages = Storages();
  int16_t result = 0;
  try {
    for (TTdbClientStorage* storage : storages)
      storage->SetPreImageSink(journal);
    auto step = [&](int16_t R) {
      if (R < 0 && result == 0) result = TdbFailure(kTdbeFileWriteError);
    };
    if (FDataFile) step(FDataFile->Flush());
    if (FBlob && FBlob->IsOpen()) step(FBlob->Flush());
    if (FMemo && FMemo->IsOpen()) step(FMemo->Flush());
    for (auto& index : FIndexFiles)
      if (index && index->IsOpen()) step(index->Flush());
    FlushFullTextIndexes(false);
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
    result = TdbFailure(kTdbeFileWriteError);
  } catch (const Exception&) {
    FServices->SetLastError(kTdbeFileWriteError, journal->FileName());
    result = TdbFailure(kTdbeFileWriteError);
  }
  for (TTdbClientStorage* storage : storages)
    storage->SetPreImageSink(nullptr);
  if (result == 0) result = journal->Finish();
  if (result < 0) {
    // A kept journal keeps the parts before this one.
    journal->DropPart();
    return FServices->SetLastError(kTdbeFileWriteError, journal->FileName());
  }
  return 0;
}

void TTdbBaseTable::DropPageJournal() {
  if (FPageJournal) FPageJournal->Drop();
}

void TTdbBaseTable::ReleasePageJournal() {
  if (FPageJournal) FPageJournal->Release();
  DropIdleRedoLog();
}

void TTdbBaseTable::TakeFlushBack(bool LeftOnDisk) {
  if (!FPageJournal || (!FPageJournal->Written() && !LeftOnDisk)) return;
  try {
    std::vector<std::unique_ptr<TTdbClientStorage>> opened;
    if (FPageJournal->Written())
      FPageJournal->Restore(JournalTarget(opened));
    else
      RecoverPageJournal();
  } catch (const ETdbEngine&) {
    // Left on the disk: the next lock of this session or the next flush
    // takes it back first.
    FJournalLeft = true;
    FFailedPagesLeft = true;
  }
  try {
    ReloadFiles();
  } catch (const ETdbEngine&) {
  }
  if (FRedoLog) FRedoLog->DropUnsealed();
}

void TTdbBaseTable::ForgetRefusedFlush() {
  // All of them acknowledged: the cache keeps them for this session's
  // reads, and the redo file for the files.
  if (!HasUnloggedChanges()) return;
  const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
  try {
    ReloadFiles();
  } catch (const ETdbEngine&) {
  }
  if (FRedoLog) FRedoLog->DropUnsealed();
  if (error) FServices->SetLastError(*error);
}

bool TTdbBaseTable::RecoverPageJournal() {
  TTdbPageJournal* journal = PageJournal();
  if (journal == nullptr || journal->Written()) return false;
  std::vector<std::unique_ptr<TTdbClientStorage>> opened;
  return journal->Recover(
             TTdbRedoLog(journal->FileSystem(), RedoLogBaseName(), FLevel, IsRelFile, 0).FileName(),
             JournalTarget(opened)) > 0;
}

void TTdbBaseTable::ReloadFiles() {
  DropRun();
  if (!FDataFile) return;
  FDataFile->Invalidate();
  for (auto& slot : FIndexFiles)
    if (slot && slot->IsOpen()) slot->Update();
  UpdateFullTextIndexes();
  if (FMemo) FMemo->Update();
  if (FBlob) FBlob->Update();
}

void TTdbBaseTable::Undo() {
  DropRun();
  if (!FDataFile) return;
  FDataFile->Undo();
  if (FBlob) FBlob->Undo();
  if (FMemo) FMemo->Undo();
  for (auto& file : FIndexFiles)
    if (file && file->IsOpen()) file->Undo();
  UndoFullTextIndexes();
}

}  // namespace tdb
