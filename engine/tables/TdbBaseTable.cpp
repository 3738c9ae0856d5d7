#include "engine/tables/TdbBaseTable.h"

#include <chrono>
#include <thread>

#include "engine/core/TdbBlobFile.h"
#include "engine/core/TdbDataFile.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwStrUtils.h"

namespace tdb {

uint32_t TdbTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

namespace {

constexpr int32_t kRandomReleaseRange = 3000;
// The lock file's pause range: how long a random release lets others in.
constexpr int32_t kReleasePauseMs = 5;

bool SameText(std::u16string_view A, std::u16string_view B) {
  return dwCompareText(A, B) == 0;
}

std::u16string Extension(std::u16string_view Path) {
  std::u16string dir, base, ext;
  dwSplitFileName(Path, dir, base, ext);
  return ext;
}

}  // namespace

TTdbBaseTable::TTdbBaseTable(TTdbServices& Services)
    : TTdbRelation(Services), FTicks(TdbTickCount), FRandom(std::random_device{}()) {}

TTdbBaseTable::~TTdbBaseTable() {
  if (Active()) Close();
  CloseFiles();
  LogoutLockFile();
}

void TTdbBaseTable::SetFileName(std::u16string Value) {
  FFileName = std::move(Value);
  FStdName = CalcStdTableName(FullName());
}

std::u16string TTdbBaseTable::GetCollationName() const {
  return FCollationName.empty() ? std::u16string(kBuiltInCollationName) : FCollationName;
}

void TTdbBaseTable::SetCollationName(std::u16string Value) {
  FCollationName = Value == kBuiltInCollationName ? std::u16string() : std::move(Value);
}

std::u16string TTdbBaseTable::PhysicalDirectory() const {
  std::u16string dir = dwExtractFileDir(FFileName);
  if (TdwFileSystem* fs = FServices->DetermineFileSystem(dir); fs != nullptr && !dir.empty())
    dir = dwExtractFileDir(fs->ExpandFileName(FFileName));
  if (!dir.empty() && dir.back() != u'/' && dir.back() != u'\\') dir += u'/';
  return dir;
}

std::u16string TTdbBaseTable::MemoFileName() const {
  return dwComposeFileName(dwExtractFileDir(FFileName), FFileName,
                           FLevel >= 6 ? u".tdbm" : u".mmo");
}

std::u16string TTdbBaseTable::BlobFileName() const {
  return dwComposeFileName(dwExtractFileDir(FFileName), FFileName,
                           FLevel >= 6 ? u".tdbb" : u".blb");
}

int64_t TTdbBaseTable::StorageSize() {
  return FDataFile ? FDataFile->StorageSize() : 0;
}

int16_t TTdbBaseTable::GetUsage(TTdbTableUsage& TableUsage) {
  TMutexScope scope(*this);
  if (FLockFile) {
    FLockFile->GetLockInfo(TableUsage);
  } else {
    TableUsage = TTdbTableUsage();
    TableUsage.UserCount = 1;
  }
  return 0;
}

void TTdbBaseTable::GetFileNames(TStringList& FileList) {
  FileList.Add(FFileName);
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (TTdbIndexFile* index = GetIndexFile(static_cast<TTdbIndexNo>(i)))
      FileList.Add(index->FileName());
  if (FHasMemo) FileList.Add(MemoFileName());
  if (FHasBlob) FileList.Add(BlobFileName());
}

bool TTdbBaseTable::HasRelTable(std::u16string_view RelTableName) {
  for (int16_t no = 1; no <= ColumnCount(); ++no)
    if (GetColumnDef(no)->ColumnType() == kTdbColRelation &&
        SameText(CalcRelTableFileName(GetFieldName(no)), RelTableName))
      return true;
  return false;
}

// ---------------------------------------------------------------------------
// Identity and schema

void TTdbBaseTable::ClearDefinitions() {
  FKeyDefs.Clear();
  FChecks.Clear();
  FForeignKeyDefs.Clear();
  FTypes.Clear();
  TTdbRelation::ClearDefinitions();
}

std::u16string TTdbBaseTable::GetIndexDirectory(TTdbIndexKind) {
  return dwExtractFileDir(FFileName);
}

bool TTdbBaseTable::Active() {
  return FDataFile != nullptr && FDataFile->IsOpen();
}

std::u16string TTdbBaseTable::FullName() {
  std::u16string dir, base, ext;
  dwSplitFileName(FFileName, dir, base, ext);
  return base + ext;
}

std::u16string TTdbBaseTable::Name() {
  return dwExtractFileBaseName(FFileName);
}

int32_t TTdbBaseTable::RecordCount() {
  return FDataFile ? FDataFile->RecordCount() : 0;
}

TTdbCheckDef* TTdbBaseTable::GetConstraint(int32_t Index) {
  if (Index < 0 || Index >= FChecks.Count()) return nullptr;
  return dynamic_cast<TTdbCheckDef*>(FChecks.GetNamedDef(Index));
}

TTdbForeignKeyDef* TTdbBaseTable::GetIntegrityRule(int32_t Index) {
  if (Index < 0 || Index >= FForeignKeyDefs.Count()) return nullptr;
  return dynamic_cast<TTdbForeignKeyDef*>(FForeignKeyDefs.GetNamedDef(Index));
}

bool TTdbBaseTable::IsSameTableName(std::u16string_view TableName) {
  if (!TTdbRelation::IsSameTableName(TableName)) return false;
  std::u16string dir, base, ext;
  dwSplitFileName(TableName, dir, base, ext);
  if (!dir.empty() && !SameText(dwExtractFileDir(TableName), dwExtractFileDir(FFileName)))
    return false;
  return ext.empty() || SameText(ext, Extension(FFileName));
}

int16_t TTdbBaseTable::GetBaseField(int16_t AFieldNo, std::u16string& TableName,
                                    std::u16string& ColumnName) {
  TableName = FStdName;
  ColumnName = GetFieldName(AFieldNo);
  return 0;
}

TdwFileSystem* TTdbBaseTable::GetIndexFileSystem(TTdbIndexKind) {
  return FDataFile ? &FDataFile->FileSystem() : nullptr;
}

// ---------------------------------------------------------------------------
// Opening and closing

int16_t TTdbBaseTable::LoginLockFile() {
  if ((FRights & (256 | 1024)) != 0) return 0;
  if (FServices->StationId() == 0) return FServices->SetLastError(107, u"");
  if (FServices->StationName().empty()) {
    std::uniform_int_distribution<int> pick(1, 999);
    FServices->SetStationName(u"Conn" + dwUtf8ToUtf16(std::to_string(pick(FRandom))));
  }
  TdwFileSystem* fs = FServices->LockFileSystem();
  if (fs == nullptr) return FServices->SetLastError(115, FFileName);
  const std::u16string ext = Extension(FFileName);
  int32_t level = 0;
  bool isRel = false;
  if (SameText(ext, u".tdbt")) {
    level = 6;
  } else if (SameText(ext, u".dat")) {
    level = 2;
  } else if (SameText(ext, u".rel")) {
    level = 2;
    isRel = true;
  }
  try {
    auto lock = std::make_unique<TTdbLockFile>(*fs);
    lock->SetSessionId(FServices->StationId());
    lock->SetSessionName(FServices->StationName());
    lock->LogIn(PhysicalDirectory() + Name(), level, isRel);
    FLockFile = std::move(lock);
  } catch (const ETdbEngine& E) {
    return FServices->SetLastError(E);
  }
  return 0;
}

void TTdbBaseTable::LogoutLockFile() {
  if (!FLockFile) return;
  FLockFile->LogOut();
  FLockFile.reset();
}

int16_t TTdbBaseTable::DoOpen(bool Force) {
  TdwFileSystem* fs = FServices->DetermineFileSystem(dwExtractFileDir(FFileName));
  if (fs == nullptr || !fs->FileExists(FFileName)) return FServices->SetLastError(37, FFileName);
  if (const int16_t login = LoginLockFile(); login < 0)
    return login == -3 ? FServices->SetLastError(115, FFileName) : login;

  ClearDefinitions();
  TMutexScope scope(*this);
  try {
    if (BeginRead(true) != 0) throw *FServices->CreateLastErrorExc();
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), *fs,
                                                       FServices->SessionHdl(), nullptr);
    storage->SetName(FFileName);
    storage->SetPageSize(kTdbDataFilePageSize);
    int32_t magic = 0;
    try {
      storage->Open(ReadOnly(), Exclusive());
      magic = storage->ReadPage(0)->ReadInt32(0);
    } catch (const ETdbEngine&) {
      TdbRaise(fs->FileExists(FFileName) ? 115 : 37, FFileName);
    }
    if (magic == kTdbBPlusDataFileMagic)
      FDataFile = std::make_unique<TTdbBPlusDataFile>(*FServices, std::move(storage));
    else
      FDataFile = std::make_unique<TTdbHeapDataFile>(*FServices, std::move(storage));
    FDataFile->Open(ReadOnly(), Exclusive(), FCryptor, FCapacity, FCollationName, FTypes,
                    FColumnDefs, FChecks, FKeyDefs, FForeignKeyDefs);
    FLevel = FDataFile->Version();
    IsRelFile = FLevel < 6 ? SameText(Extension(FFileName), u".rel")
                           : FFileName.find(u"!rel_") != std::u16string::npos;
    AnalyzeColumns();
    FNativeSortDef = std::make_unique<TTdbSortDef>(u"Table_Default");
    TdbClearRltnIdxSet(FBaseRelations);
    TdbIncludeRltnIdx(FBaseRelations, FRltnIdx);
    FRecBuffer.assign(static_cast<size_t>(RecordSize()), 0);
    CheckFirstRecord();

    // A block file that does not open is left out with Force.
    auto openBlocks = [&](auto& File, auto Make, const std::u16string& Name, int16_t Code) {
      auto blocks = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), *fs,
                                                        FServices->SessionHdl(), nullptr);
      blocks->SetName(Name);
      File = Make(std::move(blocks));
      File->SetVersion(FLevel);
      File->SetEncryption(FCryptor.Encryption());
      if (File->Open(ReadOnly(), Exclusive()) == 0) return;
      File.reset();
      if (!Force) TdbRaise(Code, Name);
    };
    if (FHasMemo)
      openBlocks(
          FMemo, [](auto S) { return std::make_unique<TTdbMemoFile>(std::move(S)); },
          MemoFileName(), 31);
    if (FHasBlob)
      openBlocks(
          FBlob,
          [this](auto S) {
            return std::make_unique<TTdbBlobFile>(std::move(S), FServices->DefBlobBlockSize());
          },
          BlobFileName(), 111);

    EndRead();
    AdjustTableLock();
    StartUnlockTimer();
  } catch (const ETdbEngine& E) {
    FReadLocks = 0;
    try {
      AdjustTableLock();
    } catch (const ETdbEngine&) {
      // The open failed already; the lock goes with the logout.
    }
    CloseFiles();
    LogoutLockFile();
    return FServices->SetLastError(E);
  }
  return 0;
}

void TTdbBaseTable::CheckFirstRecord() {
  if (FDataFile->RecordCount() < 1) return;
  bool plausible = FDataFile->ReadRecord(1, FRecBuffer) == 0;
  for (int32_t i = 0; plausible && i < FColumnDefs.Count(); ++i) {
    const TTdbColumnDef* def = FColumnDefs.GetColumnDef(i);
    const uint8_t* slot = FRecBuffer.data() + def->Position();
    switch (def->ColumnType()) {
      case kTdbColRecordId:
      case kTdbColLink:
      case kTdbColTime:
        // A slot of exactly four bytes carries no null indicator.
        if (def->Size() == 4) plausible = TdwMemory::ReadInt32(slot, 0) >= 0;
        break;
      default:
        break;
    }
  }
  if (!plausible) TdbRaise(38);
}

int16_t TTdbBaseTable::Setup(bool Force) {
  if (const int16_t result = TTdbRelation::Setup(Force); result < 0) return result;
  return 0;
}

int16_t TTdbBaseTable::DoClose() {
  int16_t result = 0;
  // Whole under the mutex: the unlock thread must not meet half-closed
  // files.
  TMutexScope scope(*this);
  if (Active()) {
    StopUnlockTimer();
    try {
      AdjustTableLock();
      if (FLockFile && FEditLocks > 0) {
        const int32_t locked = FLockFile->GetLockedRecord();
        if (locked > 0) FLockFile->UnlockRecord(locked);
      }
      FEditLocks = 0;
      FExclusiveLocks = 0;
      FWriteLocks = 0;
      FUpgradeLocks = 0;
      FReadLocks = 0;
      AdjustTableLock();
    } catch (const ETdbEngine& E) {
      result = FServices->SetLastError(E);
    }
    // A flush that failed and was not yet reported must not pass silently.
    if (FWriteError > 0 && result == 0) result = FServices->SetLastError(FWriteError, FStdName);
    FWriteError = 0;
  }
  CloseFiles();
  LogoutLockFile();
  FCryptor.Reset();
  return result;
}

void TTdbBaseTable::CloseFiles() {
  FMemo.reset();
  FBlob.reset();
  if (FDataFile) FDataFile->Close();
  FDataFile.reset();
  FLastIndexNo = -1;
}

// ---------------------------------------------------------------------------
// Locks

void TTdbBaseTable::EnterLockingMutex() {
  FLockingMutex.Enter();
  ++FLockingMutexCounter;
}

void TTdbBaseTable::LeaveLockingMutex() {
  if (FLockingMutexCounter < 0) FLockingMutexCounter = 0;
  --FLockingMutexCounter;
  FLockingMutex.Leave();
}

bool TTdbBaseTable::TryEnterLockingMutex() {
  if (!FLockingMutex.TryEnter()) return false;
  ++FLockingMutexCounter;
  return true;
}

TTdbTableLockType TTdbBaseTable::NeededLock() const {
  if (FWriteLocks >= 1) return tltWrite;
  if (FUpgradeLocks >= 1) return tltUpgrade;
  if (FReadLocks > 0) return tltRead;
  return tltNone;
}

void TTdbBaseTable::AdjustTableLock() {
  const TTdbTableLockType needed = NeededLock();
  const TTdbTableLockType held = FUnlockAction;
  if (held == tltWrite && needed < tltWrite) Flush(false);
  if (needed < held && FLockFile) FLockFile->UnlockTable(held, needed);
  FUnlockAction = needed;
}

bool TTdbBaseTable::IsTableChanged() {
  if (!FLockFile) return false;
  // The count wraps, so any difference is a change.
  if (FLockFile->TableChangeCount() != FLockFile->SessionChangeCount()) return true;
  return LastIndexNo() - FirstIndexNo() + 1 < FLockFile->TableIndexCount();
}

void TTdbBaseTable::FollowChange() {
  if (IsTableChanged())
    UpdateTable(FLockFile->TableChangeCount(), FLockFile->TableRecordCount(),
                FLockFile->TableIndexCount());
}

void TTdbBaseTable::StartUnlockTimer() {
  FUnlockTime = FTicks();
  FUnlockActive = true;
}

bool TTdbBaseTable::RandomRelease() {
  return std::uniform_int_distribution<int32_t>(0, kRandomReleaseRange - 1)(FRandom) == 0;
}

void TTdbBaseTable::AfterEnd(bool LevelsLeft) {
  if (RandomRelease()) {
    if (LevelsLeft) {
      Flush(false);
    } else {
      AdjustTableLock();
      // Lets waiting sessions in before this one locks again.
      std::this_thread::sleep_for(std::chrono::milliseconds(kReleasePauseMs));
    }
  }
  FUnlockTime = FTicks();
}

bool TTdbBaseTable::RaiseLock(TTdbTableLockType To, bool TryFromRead, bool Wait, bool& Changed) {
  if (TryFromRead && FUnlockAction == tltRead) {
    // Granted at once from a held read lock: nobody can have written.
    if (FLockFile->LockTable(tltRead, To, true)) return true;
    // Give the deferred read lock up before waiting, or two sessions that
    // both read would wait for each other.
    AdjustTableLock();
  }
  if (!FLockFile->LockTable(FUnlockAction, To, !Wait)) return false;
  Changed = IsTableChanged();
  return true;
}

int16_t TTdbBaseTable::CountLock(int32_t& Counter, bool Changed) {
  ++Counter;
  if (!Changed) return 0;
  try {
    FollowChange();
  } catch (const ETdbEngine& E) {
    --Counter;
    return FServices->SetLastError(E);
  }
  return 0;
}

int16_t TTdbBaseTable::BeginRead(bool Wait) {
  TMutexScope scope(*this);
  bool changed = false;
  if (FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction == tltNone) {
    if (FLockFile && !RaiseLock(tltRead, false, Wait, changed))
      return FServices->SetLastError(104, FStdName);
    FUnlockAction = tltRead;
  }
  return CountLock(FReadLocks, changed);
}

int16_t TTdbBaseTable::BeginUpgrade(bool Wait) {
  TMutexScope scope(*this);
  if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
    return FServices->SetLastError(104, FStdName);
  bool changed = false;
  if (FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction <= tltRead) {
    if (FLockFile && !RaiseLock(tltUpgrade, Wait, Wait, changed))
      return FServices->SetLastError(104, FStdName);
    FUnlockAction = tltUpgrade;
  }
  return CountLock(FUpgradeLocks, changed);
}

int16_t TTdbBaseTable::BeginWrite(bool Wait) {
  TMutexScope scope(*this);
  if (FWriteError > 0) {
    const int16_t code = FWriteError;
    FWriteError = 0;
    return FServices->SetLastError(code, FStdName);
  }
  if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
    return FServices->SetLastError(104, FStdName);
  bool changed = false;
  if (FWriteLocks == 0) {
    if (FUnlockAction != tltWrite && FLockFile && !RaiseLock(tltWrite, true, Wait, changed))
      return FServices->SetLastError(104, FStdName);
    FUnlockAction = tltWrite;
  }
  return CountLock(FWriteLocks, changed);
}

int16_t TTdbBaseTable::BeginExclusive() {
  TMutexScope scope(*this);
  bool changed = false;
  if (FExclusiveLocks == 0) {
    if (FLockFile) {
      if (!FLockFile->LockExclusive()) return FServices->SetLastError(103, FStdName);
      changed = IsTableChanged();
    }
    StopUnlockTimer();
    AdjustTableLock();
  }
  return CountLock(FExclusiveLocks, changed);
}

int16_t TTdbBaseTable::EndRead() {
  TMutexScope scope(*this);
  const bool keep = FReadLocks == 1 && FWriteLocks == 0 && FLockFile &&
                    FServices->IsolationLevel() == tilRepeatableRead;
  if (!keep && FReadLocks > 0) --FReadLocks;
  AfterEnd(false);
  return 0;
}

int16_t TTdbBaseTable::EndUpgrade() {
  TMutexScope scope(*this);
  if (FUpgradeLocks == 1 && FWriteLocks == 0 && FLockFile &&
      FServices->IsolationLevel() == tilRepeatableRead)
    ++FReadLocks;
  if (FUpgradeLocks > 0) --FUpgradeLocks;
  AfterEnd(FUpgradeLocks > 0);
  return 0;
}

int16_t TTdbBaseTable::EndWrite() {
  TMutexScope scope(*this);
  if (FWriteLocks == 1 && FLockFile) {
    const TTdbIsolationLevel level = FServices->IsolationLevel();
    if (level == tilDirtyRead)
      ++FReadLocks;
    else if (level == tilReadCommited || level == tilRepeatableRead)
      ++FWriteLocks;
  }
  if (FWriteLocks > 0) --FWriteLocks;
  AfterEnd(FWriteLocks > 0);
  return 0;
}

int16_t TTdbBaseTable::EndExclusive() {
  TMutexScope scope(*this);
  if (FExclusiveLocks == 1) {
    Flush(false);
    if (FLockFile) FLockFile->UnlockExclusive();
    StartUnlockTimer();
  }
  if (FExclusiveLocks > 0) --FExclusiveLocks;
  return 0;
}

void TTdbBaseTable::CheckUnlock(uint32_t Ticks) {
  if (!FUnlockActive || FUnlockAction == tltNone) return;
  // Unsigned difference: a clock that wrapped or lies before the last End
  // counts as elapsed.
  if (Ticks - FUnlockTime < kUnlockDelayMs) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (TryEnterLockingMutex()) {
      try {
        // The table may have closed meanwhile.
        if (FUnlockActive) AdjustTableLock();
      } catch (...) {
        LeaveLockingMutex();
        throw;
      }
      LeaveLockingMutex();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int16_t TTdbBaseTable::CheckUpdate() {
  if (!FLockFile) return 0;
  TMutexScope scope(*this);
  if (!FLockFile->CheckUpdate()) return 0;
  UpdateTable(FLockFile->TableChangeCount(), FLockFile->TableRecordCount(),
              FLockFile->TableIndexCount());
  return 1;
}

void TTdbBaseTable::UpdateTable(int64_t TableChangeCount, int32_t, int16_t IndexCount) {
  if (!Active() || FUpdating) return;
  // Set before the read lock: the lock itself sees the change and would
  // follow it a second time.
  FUpdating = true;
  if (BeginRead(true) != 0) {
    FUpdating = false;
    return;
  }
  struct TDone {
    TTdbBaseTable& T;
    ~TDone() {
      T.EndRead();
      T.FUpdating = false;
    }
  } done{*this};
  FDataFile->Invalidate();
  if (FDataFile->IndexNames().Count() < IndexCount) FDataFile->ReadIndexNames();
  if (FMemo) FMemo->Update();
  if (FBlob) FBlob->Update();
  if (FLockFile) {
    FLockFile->SetSessionChangeCount(TableChangeCount);
    int32_t from = 0;
    int32_t to = 0;
    while (FLockFile->ReadRecordMove(from, to)) {
      if (from < 1 || to < 1) TdbRaise(52, u"record move");
      NotifyRecordMove(to, from);
    }
  }
  NotifyTableChanged();
}

int16_t TTdbBaseTable::Flush(bool) {
  TMutexScope scope(*this);
  int16_t result = 0;
  auto step = [&](int16_t R) {
    if (R < 0 && result == 0) result = -3;
  };
  try {
    if (FDataFile) step(FDataFile->Flush());
    if (FBlob && FBlob->IsOpen()) step(FBlob->Flush());
    if (FMemo && FMemo->IsOpen()) step(FMemo->Flush());
    if ((FRights & 512) != 0 || FFlushCounter >= 1000) {
      if (FDataFile) step(FDataFile->UpdateDir());
      if (FBlob && FBlob->IsOpen()) step(FBlob->UpdateDir());
      if (FMemo && FMemo->IsOpen()) step(FMemo->UpdateDir());
      FFlushCounter = 0;
    } else {
      ++FFlushCounter;
    }
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
    result = -3;
  }
  FWriteError = result < 0 ? 3 : 0;
  return result;
}

int16_t TTdbBaseTable::CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) {
  if (!FUseEditLocks) {
    ++FEditLocks;
    return 0;
  }
  for (int32_t i = 0; i < GetCountAccessors(); ++i) {
    IRelationListener* accessor = GetClientAccessor(i);
    if (accessor != nullptr && accessor != ExcludedAccessor && accessor->IsRecordEdited(RecordNo))
      return FServices->SetLastError(105, u"");
  }
  if (FLockFile) {
    if (FEditLocks > 0) {
      if (FLockFile->GetLockedRecord() != RecordNo) return FServices->SetLastError(105, u"");
    } else {
      TMutexScope scope(*this);
      try {
        if (!FLockFile->LockRecord(RecordNo)) return FServices->SetLastError(105, u"");
      } catch (const ETdbEngine& E) {
        return FServices->SetLastError(E);
      }
    }
  }
  ++FEditLocks;
  return 0;
}

int16_t TTdbBaseTable::SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) {
  if (FLockFile) {
    TMutexScope scope(*this);
    FLockFile->SwitchRecordLock(RecNoFrom, RecNoTo);
  }
  return 0;
}

int16_t TTdbBaseTable::EndEdit(int32_t RecordNo) {
  if (FEditLocks == 1 && FUseEditLocks && FLockFile) {
    TMutexScope scope(*this);
    FLockFile->UnlockRecord(RecordNo);
  }
  if (FEditLocks > 0) --FEditLocks;
  return 0;
}

int16_t TTdbBaseTable::NetUsers() {
  if (!FLockFile) return 0;
  TTdbTableUsage usage;
  GetUsage(usage);
  return static_cast<int16_t>(usage.UserCount);
}

// ---------------------------------------------------------------------------
// Not built on this table yet

int16_t TTdbBaseTable::NotBuilt(std::u16string_view Operation) {
  return FServices->SetLastError(187, Operation);
}

int16_t TTdbBaseTable::InitIndex(std::u16string_view, const TTdbSortDef*) {
  return NotBuilt(u"InitIndex");
}
TTdbIndexFile* TTdbBaseTable::GetIndexFile(TTdbIndexNo) {
  return nullptr;
}
int16_t TTdbBaseTable::NewIndex(std::u16string_view, const TTdbSortDef&, int32_t,
                                const TTdbProgressFunc&) {
  return NotBuilt(u"NewIndex");
}
void TTdbBaseTable::RemoveInd(TTdbIndexNo) {}
int32_t TTdbBaseTable::GetBlobLength(int16_t, int32_t) {
  return NotBuilt(u"GetBlobLength");
}
int32_t TTdbBaseTable::GetMemoLength(int16_t, int32_t) {
  return NotBuilt(u"GetMemoLength");
}
int16_t TTdbBaseTable::ReadMemoString(int16_t, int32_t, int32_t, bool, std::string&) {
  return NotBuilt(u"ReadMemoString");
}
int16_t TTdbBaseTable::GetBlobType(int16_t, int32_t) {
  return NotBuilt(u"GetBlobType");
}
int16_t TTdbBaseTable::ReadBlobData(int16_t, int32_t, std::string&) {
  return NotBuilt(u"ReadBlobData");
}
int16_t TTdbBaseTable::ReadBlobDataWide(int16_t, int32_t, std::u16string&) {
  return NotBuilt(u"ReadBlobDataWide");
}
int16_t TTdbBaseTable::Check(TTdbRelation&, const TTdbProgressFunc&) {
  return NotBuilt(u"Check");
}
int32_t TTdbBaseTable::ClearDat() {
  return NotBuilt(u"ClearDat");
}
void TTdbBaseTable::Undo() {}
void TTdbBaseTable::MoveIndex(TTdbIndexNo, TTdbIndexNo) {}
int32_t TTdbBaseTable::GetFirstRecordNo() {
  return NotBuilt(u"GetFirstRecordNo");
}
int32_t TTdbBaseTable::GetNextRecordNo(int32_t) {
  return NotBuilt(u"GetNextRecordNo");
}
int32_t TTdbBaseTable::GetPrevRecordNo(int32_t) {
  return NotBuilt(u"GetPrevRecordNo");
}
int32_t TTdbBaseTable::GetLastRecordNo() {
  return NotBuilt(u"GetLastRecordNo");
}
int16_t TTdbBaseTable::SetAutoNum(std::span<uint8_t>) {
  return NotBuilt(u"SetAutoNum");
}
int16_t TTdbBaseTable::AdjustRecordId(std::span<uint8_t>) {
  return NotBuilt(u"AdjustRecordId");
}
void TTdbBaseTable::CancelAutoNum(int32_t) {}
int16_t TTdbBaseTable::ReadRecord(int32_t, std::span<uint8_t>) {
  return NotBuilt(u"ReadRecord");
}
int16_t TTdbBaseTable::InitRecord(std::span<uint8_t>, bool) {
  return NotBuilt(u"InitRecord");
}
int32_t TTdbBaseTable::AppendRecord(std::span<uint8_t>, TTdbBlobDataList*) {
  return NotBuilt(u"AppendRecord");
}
int16_t TTdbBaseTable::DeleteRecord(std::span<uint8_t>, int32_t) {
  return NotBuilt(u"DeleteRecord");
}
int16_t TTdbBaseTable::BerechneFormeln(std::span<uint8_t>, TTdbCalculationPurposes) {
  return NotBuilt(u"BerechneFormeln");
}
int32_t TTdbBaseTable::ReadNextRecordId() {
  return NotBuilt(u"ReadNextRecordId");
}
int16_t TTdbBaseTable::WriteMemoString(std::span<uint8_t>, int32_t, std::string_view) {
  return NotBuilt(u"WriteMemoString");
}
int16_t TTdbBaseTable::WriteBlobData(std::span<uint8_t>, int32_t, std::string_view) {
  return NotBuilt(u"WriteBlobData");
}
int16_t TTdbBaseTable::WriteBlobDataWide(std::span<uint8_t>, int32_t, std::u16string_view) {
  return NotBuilt(u"WriteBlobDataWide");
}
int16_t TTdbBaseTable::DoGetLinkString(int32_t, std::u16string&) {
  return NotBuilt(u"DoGetLinkString");
}
int16_t TTdbBaseTable::FindFtIndexNo(const TTdbColumnNoList&) {
  return -1;
}
std::u16string TTdbBaseTable::GetRealIndexName(std::u16string_view IndexName) {
  return std::u16string(IndexName);
}
int16_t TTdbBaseTable::GetFullTextIndexNo(std::u16string_view) {
  return 0;
}
int16_t TTdbBaseTable::SearchFullText(const TTdbColumnNoList&, std::u16string_view,
                                      TTdbFulltextResult&, int16_t, const TTdbProgressFunc&) {
  return NotBuilt(u"SearchFullText");
}

}  // namespace tdb
