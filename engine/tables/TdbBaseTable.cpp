#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbWriteScope.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/core/TdbBlobFile.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDataFile.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/TdbRedoLog.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Error.h"

namespace tdb {

uint32_t TdbTickCount() {
  // Read by the unlock thread's every round: the coarse clock costs a memory
  // read where the fine one costs a time-stamp counter read and a
  // conversion. Its few milliseconds of grain are finer than the tick count
  // of the original platform, and the idle time only decides when a kept
  // lock goes back.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

namespace {

// The session holds a lock-file lock and the header, read under it, shows
// no change the session has not followed (a follow that was skipped, an
// update already running, leaves it behind).
bool CaughtUpUnderLock(TTdbTableLockType Held, bool Rejoined, const TTdbLockFile& LockFile,
                       int32_t IndexSlots) {
  return Held != tltNone && !Rejoined &&
         LockFile.TableChangeCount() == LockFile.SessionChangeCount() &&
         IndexSlots >= LockFile.TableIndexCount();
}

constexpr int32_t kRandomReleaseRange = 3000;
// A table whose changes fill this part of the cache limit or more flushes
// them once the cache is over its limit.
constexpr int64_t kCacheShareForFlush = 8;
// The lock file's pause range: how long a random release lets others in.
constexpr int32_t kReleasePauseMs = 5;
// A write that changed pages of more than this goes to the files itself
// rather than through a redo record: such a record would carry nearly as
// much as the flush writes.
constexpr int64_t kMaxRedoRecord = int64_t{1} << 20;
// A redo file holding more records than this is written out: a replay reads
// it whole. A flush costs as many writes as pages changed since the last
// one, so the bound lets a steady writer flush seldom.
constexpr int64_t kMaxRedoFile = int64_t{16} << 20;
// The largest change a write scope over several tables puts into one record
// so that it can take it back: far below what a replay reads.
constexpr int64_t kMaxStagedRecord = int64_t{256} << 20;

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
    : TTdbRelation(Services),
      FTicks(TdbTickCount),
      FRandom(std::random_device{}()),
      FEarlyRelease(Services.EarlyRelease()) {}

TTdbBaseTable::~TTdbBaseTable() {
  TTdbWriteScope::Forget(*this);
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

int64_t TTdbBaseTable::GetMemoStorageSize() const {
  return FMemo ? FMemo->GetFileSize() : 0;
}

int64_t TTdbBaseTable::GetBlobStorageSize() const {
  return FBlob ? FBlob->GetFileSize() : 0;
}

bool TTdbBaseTable::IsMemoDamaged() const {
  return FMemo && FMemo->Damaged();
}

bool TTdbBaseTable::IsBlobDamaged() const {
  return FBlob && FBlob->Damaged();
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

bool TTdbBaseTable::OtherSessionEditsRecord() {
  TMutexScope scope(*this);
  return FLockFile && FLockFile->OtherSessionEditsRecord();
}

void TTdbBaseTable::GetFileNames(TStringList& FileList) {
  FileList.Add(FFileName);
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (TTdbIndexFile* index = GetIndexFile(static_cast<TTdbIndexNo>(i)))
      FileList.Add(index->FileName());
  AddFullTextFileNames(FileList);
  if (FHasMemo) FileList.Add(MemoFileName());
  if (FHasBlob) FileList.Add(BlobFileName());
}

void TTdbBaseTable::GetSideFileNames(TStringList& FileList) {
  for (const TTdbSideFile kind : {TTdbSideFile::Log, TTdbSideFile::Journal, TTdbSideFile::Redo})
    FileList.Add(TTdbSideFileName(RedoLogBaseName(), FLevel, IsRelFile, kind).Path());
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
  IntegrityRulesChanged();
  FTypes.Clear();
  TTdbRelation::ClearDefinitions();
}

std::u16string TTdbBaseTable::GetIndexDirectory(TTdbIndexKind) {
  // Index file names are this directory followed by a file name.
  std::u16string dir = dwExtractFileDir(FFileName);
  if (!dir.empty() && dir.back() != u'/' && dir.back() != u'\\') dir += u'/';
  return dir;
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
  // A reader counts before it takes a lock: the mend due is tried under a
  // read lock of its own, which makes it.
  if (FMendDue.load(std::memory_order_relaxed)) [[unlikely]] {
    FMendDue = false;
    if (FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FExclusiveLocks == 0 &&
        BeginRead(true) == 0)
      EndRead();
  }
  return FDataFile ? FDataFile->RecordCount() : 0;
}

TTdbCheckDef* TTdbBaseTable::GetConstraint(int32_t Index) {
  if (Index < 0 || Index >= FChecks.Count()) return nullptr;
  return dynamic_cast<TTdbCheckDef*>(FChecks.GetNamedDef(Index));
}

TTdbCandidateKeyDef* TTdbBaseTable::GetCandidateKeyDef(int32_t Index) {
  if (Index < 0 || Index >= FKeyDefs.Count()) return nullptr;
  return dynamic_cast<TTdbCandidateKeyDef*>(FKeyDefs.GetNamedDef(Index));
}

TTdbForeignKeyDef* TTdbBaseTable::GetIntegrityRule(int32_t Index) {
  if (Index < 0 || Index >= FForeignKeyDefs.Count()) return nullptr;
  // The list holds foreign keys alone (its reader and SetDefinitions make
  // no other kind): every delete and replace of any table asks each rule
  // of the open tables, twice, and needs no type check for it.
  return static_cast<TTdbForeignKeyDef*>(FForeignKeyDefs.GetNamedDef(Index));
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
  if (FDataFile) return &FDataFile->FileSystem();
  return FServices->DetermineFileSystem(dwExtractFileDir(FFileName));
}

// ---------------------------------------------------------------------------
// Opening and closing

int16_t TTdbBaseTable::LoginLockFile() {
  if ((FRights & (kTdbRightExclusive | kTdbRightNoLockFile)) != 0) return 0;
  if (FServices->StationId() == 0) return FServices->SetLastError(kTdbeInvalidConnectionId, u"");
  if (FServices->StationName().empty()) {
    std::uniform_int_distribution<int> pick(1, 999);
    FServices->SetStationName(u"Conn" + dwUtf8ToUtf16(std::to_string(pick(FRandom))));
  }
  TdwFileSystem* fs = FServices->LockFileSystem();
  if (fs == nullptr) return FServices->SetLastError(kTdbeNoWriteAccess, FFileName);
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
    // The sweep runs inside a lock-file operation: the roll-back waits for
    // this session's next write, which takes its locks afresh.
    lock->SetOnHijack([this](TTdbLockFile&) {
      FLeftoverCheck = true;
      FRecoverPending = true;
    });
    // The lock file system of a single-file database is the container's
    // directory on disk; a table inside the container lies at no path
    // there, and its lock file goes beside the container.
    const bool inContainer =
        FServices->DatabaseType() == dbtSingleFile &&
        FServices->DetermineFileSystem(dwExtractFileDir(FFileName)) == FServices->DataFileSystem();
    lock->LogIn(inContainer ? Name() : PhysicalDirectory() + Name(), level, isRel);
    FLockFile = std::move(lock);
  } catch (const ETdbEngine& E) {
    // A table only to be read, in a directory this user may not write to:
    // its lock file can be neither made nor opened, and only the directory's
    // rights can put that right. A shared read-only table needs none.
    const int32_t denied = fs->GetLastError();
    if (ReadOnly() && (E.Code() == kTdbeNoWriteAccess || E.Code() == kTdbeLoginError) &&
        (denied == tvl::os::kErrorAccessDenied || denied == tvl::os::kErrorWriteProtect))
      return FServices->SetLastError(kTdbeNoWriteAccess,
                                     dwExtractFileDir(PhysicalDirectory() + Name()));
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
  if (fs == nullptr || !fs->FileExists(FFileName))
    return FServices->SetLastError(kTdbeFileNotFoundOrDenied, FFileName);
  if (const int16_t login = LoginLockFile(); login < 0)
    return login == TdbFailure(kTdbeFileWriteError)
               ? FServices->SetLastError(kTdbeNoWriteAccess, FFileName)
               : login;

  ClearDefinitions();
  TMutexScope scope(*this);
  try {
    // Not BeginRead: the data file, which it asks for, is not there yet.
    if (TakeReadLock(true) != 0) throw *FServices->CreateLastErrorExc();
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), *fs,
                                                       FServices->SessionHdl(), nullptr);
    storage->SetName(FFileName);
    storage->SetPageSize(kTdbDataFilePageSize);
    int32_t magic = 0;
    try {
      storage->Open(ReadOnly(), Exclusive());
      magic = storage->ReadPage(0)->ReadInt32(0);
    } catch (const ETdbEngine&) {
      TdbRaise(fs->FileExists(FFileName) ? kTdbeNoWriteAccess : kTdbeFileNotFoundOrDenied,
               FFileName);
    } catch (const ETdbPMStorageAccessDenied&) {
      // Held exclusively by another, or asked exclusively while another has
      // it open: a failure of the open like any other, which gives up what
      // it took (the lock file's entry, the read lock), not an exception
      // past it.
      TdbRaise(kTdbeNoWriteAccess, FFileName);
    } catch (const ETdbPMStorageNotFound&) {
      TdbRaise(kTdbeFileNotFoundOrDenied, FFileName);
    } catch (const ETdbPageManager&) {
      TdbRaise(kTdbeCannotOpenFile, FFileName);
    }
    DropRun();
    if (magic == kTdbBPlusDataFileMagic)
      FDataFile = std::make_unique<TTdbBPlusDataFile>(*FServices, std::move(storage));
    else
      FDataFile = std::make_unique<TTdbHeapDataFile>(*FServices, std::move(storage));
    FDataFile->Open(ReadOnly(), Exclusive(), FCryptor, FCapacity, FCollationName, FTypes,
                    FColumnDefs, FChecks, FKeyDefs, FForeignKeyDefs);
    IntegrityRulesChanged();
    FLevel = FDataFile->Version();
    IsRelFile = FLevel < 6 ? SameText(Extension(FFileName), u".rel") : IsRelTableName(FFileName);
    // A count past the file's end is damage. A killed writer's page journal
    // beside the table puts the check off: a flush sets the file's length
    // before it writes the count, and the journal, which puts the count
    // right, is written back only once the table is set up.
    FCountUnchecked =
        fs->FileExists(TTdbPageJournal(*fs, RedoLogBaseName(), FLevel, IsRelFile).FileName());
    if (!FCountUnchecked && FDataFile->CheckRecordCount() < 0)
      throw *FServices->CreateLastErrorExc();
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
    // The header may have given some of its rules before it failed.
    IntegrityRulesChanged();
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
  // Record 1 may lie past the end of a file that a writer killed inside a
  // flush cut short: its page journal puts the pages back once the table
  // is set up (see FCountUnchecked). That is no wrong key.
  if (!plausible && FCountUnchecked) return;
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
  if (!plausible) TdbRaise(kTdbeInvalidCredentials);
}

int16_t TTdbBaseTable::Setup(bool Force) {
  // The catalog lists the table before its indexes are open, and the unlock
  // thread may flush a listed table at any time: it must not walk the index
  // files while they are being closed and opened here.
  TMutexScope scope(*this);
  FSetUp = false;
  if (const int16_t result = TTdbRelation::Setup(Force); result < 0) return result;
  try {
    for (int32_t i = 0; i < FKeyDefs.Count(); ++i) {
      auto* key = GetCandidateKeyDef(i);
      if (key == nullptr) continue;
      std::unique_ptr<TTdbSortDef> def;
      if (CalcIndexDefinition(key->ColumnNamesTdb(), true, def) < 0) throw CreatePendingError();
      key->SetIndexDef(std::move(def));
    }
    SetUpIndexes(Force);
    // A log that a dead session left is rolled back once the indexes are
    // there to follow the replayed writes.
    const TStringList named = FDataFile ? FDataFile->IndexNames() : TStringList();
    RecoverTransaction();
    // What the dead session left may have made, renamed or dropped an
    // index: the indexes are those of the header as recovered, or this
    // session would keep a slot without a file, or write no keys into an
    // index the others keep.
    if (FDataFile && FDataFile->ReadIndexNames() < 0) throw CreatePendingError();
    if (FDataFile && !SameNames(named, FDataFile->IndexNames())) SetUpIndexes(Force);
    // Whatever journal lay beside the table has had its chance to put the
    // count right.
    if (CheckPutOffCount(true) < 0) throw CreatePendingError();
    FSetUp = true;
  } catch (const ETdbEngine& E) {
    // A pending error: the last error says what failed.
    if (E.Code() == kTdbeNonCritical && FServices->LastErrorCode() > 0)
      return static_cast<int16_t>(-FServices->LastErrorCode());
    return FServices->SetLastError(E);
  }
  return 0;
}

void TTdbBaseTable::SetUpIndexes(bool Force) {
  CloseIndexes();
  InitIndexesFromHeader();
  // A system index with the definition of a user index shares its file,
  // and the definition is known only once that index is open. Opening
  // them under one read lock keeps a busy table from hiding one: this
  // session would make a file of its own that no other session keeps in
  // step.
  if (WaitRead() != 0) throw CreatePendingError();
  // Under the read lock no writer is at work: a flush left torn is a dead
  // writer's, put right by its page journal and redo file. Opened from torn
  // files (a header that counts pages the file does not hold yet), an index
  // would be taken for damaged and lost to this session. So the files are
  // made whole first; a dead transaction's log waits for the indexes, which
  // its roll-back keeps in step (Setup). A session that holds locks of its
  // own is in the middle of its own work: what it left is its own.
  if (ReadOnly()) {
    // A table that may not write cannot make them whole, and opened from
    // them its indexes would be lost to it: it is refused until a writer
    // has put them right.
    if (RefuseLeftovers() < 0) {
      EndRead();
      throw CreatePendingError();
    }
  } else if (FReadLocks == 1 && FUpgradeLocks == 0 && FWriteLocks == 0 && PagesLeftOnDisk()) {
    EndRead();
    MakeFilesWhole();
    if (WaitRead() != 0) throw CreatePendingError();
  }
  int16_t made = 0;
  try {
    for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i)
      CheckIndexOpen(static_cast<TTdbIndexNo>(i), false);
    made = InitSystemIndexes(FKeyDefs);
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
  if (made < 0) throw CreatePendingError();
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    const auto slot = static_cast<TTdbIndexNo>(i);
    TTdbIndexFile* file = GetIndexFile(slot);
    if (file == nullptr || !file->IsAutomatic() || file->IsOpen()) continue;
    // A rebuilt index is left closed: it opens on the second try.
    if (OpenIndex(slot) >= 0 && (file->IsOpen() || OpenIndex(slot) >= 0)) continue;
    if (slot == FIdIndexNo && slot != FInrIndexNo && Force) {
      FIdIndexNo = FInrIndexNo;
      continue;
    }
    throw CreatePendingError();
  }
  if (!Force) ResolveForeignKeys(Force);
}

bool TTdbBaseTable::SameNames(const TStringList& A, const TStringList& B) {
  if (A.Count() != B.Count()) return false;
  for (int32_t i = 0; i < A.Count(); ++i)
    if (A[i] != B[i]) return false;
  return true;
}

void TTdbBaseTable::InitIndexesFromHeader() {
  if (!FDataFile) return;
  const TStringList& names = FDataFile->IndexNames();
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::u16string& stored = names[i];
    const std::u16string ext = Extension(stored);
    if (InitFullTextIndexFromHeader(stored)) continue;
    const TTdbIndexKind kind = GetIndexKind(stored);
    if (kind != tikUser && kind != tikTemporary) continue;
    std::u16string name = stored;
    if (SameText(ext, u".ind") || SameText(ext, u".tdbi")) name.resize(name.size() - ext.size());
    if (GetIndexNo(name) >= 0) continue;
    if (const int16_t slot = InitIndex(name, nullptr); slot < 0) throw CreatePendingError();
  }
}

int16_t TTdbBaseTable::DoClose() {
  // The close writes the files directly: what the write scope of this
  // thread holds of the table is stored first, with the scope's other
  // tables, or dropped with them.
  int16_t result = TTdbWriteScope::StoreBefore(*this);
  TTdbWriteScope::Forget(*this);
  // Whole under the mutex: the unlock thread must not meet half-closed
  // files.
  TMutexScope scope(*this);
  FSetUp = false;
  // The flush of the release removes the redo file: nobody else can have
  // records in it while this session holds the write lock.
  FClosing = true;
  struct TClosed {
    bool& Closing;
    ~TClosed() { Closing = false; }
  } closed{FClosing};
  if (Active()) MendFailedFlush();
  // The flushes of the release must not hide a failed one still pending.
  const int16_t pendingWriteError = FWriteError;
  // A transaction still running keeps its log: the next open rolls it back.
  // Its changes go to the files first, or the log would not cover them.
  if (FRedoLog) {
    if (Active()) Flush(false);
    FRedoLog->Close();
    FRedoLog.reset();
  }
  if (Active()) {
    // Not over files that still wait for records: an index dropped or a
    // file cut now would not match them.
    if (!FRedoLeft && !FJournalLeft) ReleaseUnused();
    if (FWriteError == 0) FWriteError = pendingWriteError;
    StopUnlockTimer();
    try {
      AdjustTableLock();
      if (FLockFile && !FLockFile->Abandoned() && FEditLocks > 0) {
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
    // A flush that failed and was not yet reported must not pass silently,
    // nor a lock file given up.
    if (FWriteError > 0 && result == 0) result = FServices->SetLastError(FWriteError, FStdName);
    if (FLockError > 0 && result == 0) result = FServices->SetLastError(FLockError, FStdName);
    if (FLockFile && FLockFile->Abandoned() && result == 0)
      result = FServices->SetLastError(kTdbeTableLocked, FStdName);
    FWriteError = 0;
    FLockError = 0;
  }
  // Given up with the write lock above; here too when the lock was lost.
  ReleasePageJournal();
  CloseFiles();
  LogoutLockFile();
  FCryptor.Reset();
  return result;
}

void TTdbBaseTable::ReleaseUnused() {
  try {
    if (ReadOnly()) {
      DropUnusedIndexes();
      return;
    }
    // Another session still reading keeps its indexes and the file size;
    // that is no failure of the close, so it leaves no last error either.
    if (TryBeginExclusive() != 0) return;
    DropUnusedIndexes();
    FDataFile->Truncate();
    EndExclusive();
  } catch (const ETdbEngine& E) {
    // The close goes on; the files are closed all the same.
    FServices->SetLastError(E);
  }
}

void TTdbBaseTable::CloseIndexes() {
  for (auto& slot : FIndexFiles) {
    // Another session's pending changes stay in the shared cache for its
    // own flush: this session's changes reached the file when its write
    // lock ended, and its view of the tree's size may be stale.
    if (slot && slot->IsOpen()) slot->Close(!slot->Storage().HasOthersChanges());
    slot.reset();
  }
  FLastIndexNo = -1;
  FIndexSetChanges = TdbNewDefinitionStamp();
  CloseFullTextIndexes();
}

void TTdbBaseTable::CloseFiles() {
  // No lock outlives the files: the next Begin goes the whole way, which
  // refuses a table without them, instead of only counting.
  FUnlockAction = tltNone;
  FCurrentUnderLock = false;
  DropRun();
  FMemo.reset();
  FBlob.reset();
  CloseIndexes();
  if (FDataFile) FDataFile->Close();
  FDataFile.reset();
  FNetworkAsked = nullptr;
}

// ---------------------------------------------------------------------------
// Locks

class TTdbBaseTable::TLockFileScope {
 public:
  explicit TLockFileScope(TTdbBaseTable& Table) : FTable(Table), FLocked(!Table.LockPinned()) {
    if (FLocked) FTable.EnterLockingMutex();
  }
  ~TLockFileScope() {
    if (FLocked) FTable.LeaveLockingMutex();
  }
  TLockFileScope(const TLockFileScope&) = delete;
  TLockFileScope& operator=(const TLockFileScope&) = delete;

 private:
  TTdbBaseTable& FTable;
  const bool FLocked;
};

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

void TTdbBaseTable::AdjustTableLock(bool Concurrent) {
  // Said before the counters are read: a read counted meanwhile without the
  // mutex either is seen here and keeps its lock, or sees this and takes
  // the mutex (CountQuickly). The count is stored without a full barrier
  // (dwStoreBeforeLoads): the heavy one here orders it against the flag.
  // On the session's own thread nothing is counted meanwhile.
  struct TAdjusting {
    std::atomic<bool>& Flag;
    const bool Was;
    explicit TAdjusting(std::atomic<bool>& F) : Flag(F), Was(F.exchange(true)) {}
    ~TAdjusting() { Flag.store(Was); }
  } adjusting(FAdjusting);
  FLockLowerings.fetch_add(1);
  if (Concurrent) dwHeavyBarrier();
  TTdbTableLockType needed = NeededLock();
  const TTdbTableLockType held = FUnlockAction;
  if (held == tltWrite && needed < tltWrite && FScopeHolds.load(std::memory_order_acquire)) {
    // Rows a write scope holds leave the cache only as the scope stores
    // them. With other tables of the session in the scope they wait for
    // its end, which stores them all or none. Alone in it they are stored
    // now as its end would (in a redo record, or dropped), so that an idle
    // scope does not keep other sessions out; a failure fails the scope.
    // Stored, they are no longer the scope's: the table leaves it, or the
    // tables written after it would keep their write locks for it while
    // the session waits for another table, and a session waiting for one
    // of them, holding that table, would wait for good. A table whose store
    // failed stays, for the scope's end to answer the failure.
    if (TTdbWriteScope::HeldWithOthers(*this))
      needed = tltWrite;
    else if (FlushWrites() < 0)
      FScopeStoreFailed.store(true, std::memory_order_release);
    else if (!FScopeStoreFailed.load(std::memory_order_acquire))
      TTdbWriteScope::Forget(*this);
  }
  if (held == tltWrite && needed < tltWrite && Flush(false) == 0) SyncNetworkFiles();
  if (needed < tltWrite) ReleasePageJournal();
  if (needed == tltNone) FCurrentUnderLock = false;
  if (needed < held && FLockFile && !FLockFile->Abandoned()) {
    try {
      FLockFile->UnlockTable(held, needed);
    } catch (const ETdbEngine& E) {
      // The lock goes with a given-up file (one that could not be written
      // gives it up too); an End, the unlock thread or a close cannot say
      // so, the next Begin does, and the one after it logs in afresh.
      if (FLockFile->Abandoned()) {
        FLockError = E.Code();
      } else {
        FServices->SetLastError(E);
        FWriteError = kTdbeFileWriteError;
      }
    }
  }
  FUnlockAction = needed;
}

void TTdbBaseTable::SyncNetworkFiles() {
  try {
    for (TTdbClientStorage* storage : Storages())
      if (!storage->ReadOnly() && storage->IsOnNetwork()) storage->SyncDirect();
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
    FWriteError = kTdbeFileWriteError;
  }
}

int16_t TTdbBaseTable::PublishRecordMoves() {
  if (!FLockFile || FLockFile->Abandoned()) return 0;
  // Nothing to write, nor an earlier failure to clear: the End of a write
  // that moved no record.
  if (!FMovesFailed && !FLockFile->HasGatheredMoves()) return 0;
  try {
    FLockFile->FlushRecordMoves();
  } catch (const ETdbEngine& E) {
    if (FLockError == 0) {
      FLockError = E.Code();
      FMovesFailed = true;
    }
    return E.Code();
  }
  // An earlier attempt's failure is mended: the moves are in the file.
  if (FMovesFailed) {
    FLockError = 0;
    FMovesFailed = false;
  }
  return 0;
}

int16_t TTdbBaseTable::CheckLockFile() {
  if (FLockError > 0) {
    const int16_t code = FLockError;
    FLockError = 0;
    return FServices->SetLastError(code, FStdName);
  }
  if (!FLockFile || !FLockFile->Abandoned()) return 0;
  if (FReadLocks > 0 || FUpgradeLocks > 0 || FWriteLocks > 0 || FExclusiveLocks > 0 ||
      FEditLocks > 0)
    return FServices->SetLastError(kTdbeTableLocked, FStdName);
  ReleasePageJournal();
  FUnlockAction = tltNone;
  FCurrentUnderLock = false;
  DropRun();
  // Refused, the given-up file stays, and with it the refusal of every Begin.
  if (const int16_t login = LoginLockFile(); login < 0) return login;
  // The others may have written meanwhile, even through a lock file made
  // anew since.
  FRejoined = true;
  return 0;
}

bool TTdbBaseTable::IsTableChanged() {
  if (!FLockFile) return false;
  // Until the change is followed: logged in afresh, the session's count
  // starts anew and may match a lock file made anew since, whatever others
  // wrote meanwhile. Asked again by the follow itself, it must still say so.
  if (FRejoined) return true;
  // The count wraps, so any difference is a change.
  if (FLockFile->TableChangeCount() != FLockFile->SessionChangeCount()) return true;
  return LastIndexNo() - FirstIndexNo() + 1 < FLockFile->TableIndexCount();
}

int16_t TTdbBaseTable::FollowChange() {
  if (!IsTableChanged()) return 0;
  return CatchUp(FLockFile->TableChangeCount(), FLockFile->TableIndexCount());
}

void TTdbBaseTable::StartUnlockTimer() {
  FUnlockTime = FTicks();
  FUnlockActive = true;
}

bool TTdbBaseTable::DrawRelease() {
  if (FEarlyRelease) return FEarlyRelease();
  // Every End releases with the same chance, whatever the Ends before it
  // did: the number of Ends up to the next release is drawn once per
  // release instead of a draw at each End.
  if (FEndsToRelease == 0)
    FEndsToRelease = std::geometric_distribution<int32_t>(1.0 / kRandomReleaseRange)(FRandom) + 1;
  return --FEndsToRelease == 0;
}

bool TTdbBaseTable::ReleaseDue() {
  // Not inside a step of a roll-back: its pages go out in one flush, whose
  // journal stays until the step is cut from the log.
  if (FRollingBack) return false;
  if (FRecordWrites == 0) return RandomRelease();
  // Nor inside a record write: a flush there would store half of it. The
  // release is owed instead and made up when the write is over (see
  // MakeUpRelease); under a caller's write lock every End falls inside a
  // record write.
  if (RandomRelease()) FReleaseOwed = true;
  return false;
}

void TTdbBaseTable::ReleaseEarly(bool LevelsLeft) {
  if (LevelsLeft) {
    // Inside a write scope the scope's end writes this table with its
    // others, all or none: a flush now would store part of the scope.
    if (WritesThrough() && TTdbWriteScope::Defer(*this)) return;
    Flush(false);
    return;
  }
  const TTdbTableLockType held = FUnlockAction;
  AdjustTableLock();
  // The pause lets a waiting session in before this one locks again.
  // With nobody waiting it would only stall this session: a long walk
  // pauses every few thousand records.
  if (FUnlockAction < held && FLockFile && FLockFile->TableLockWaiters() > 0)
    dwSleep(kReleasePauseMs);
}

void TTdbBaseTable::AfterEnd(bool Due, bool LevelsLeft) {
  // Under a level the caller still holds (a transaction's write lock, a
  // lock of its own) a release lets no other session in and can only
  // flush. One drawn at random is then made only when the cache needs it,
  // as a record write's (MakeUpRelease): otherwise each such flush writes
  // every page changed since the last one, with a journal of each that the
  // files held already, and a long transaction over a large index wrote
  // that index again and again. A release the session chose is made.
  if (Due && LevelsLeft && !FEarlyRelease && !CacheNeedsFlush()) Due = false;
  if (Due) ReleaseEarly(LevelsLeft);
  CountLevelEnd();
}

int16_t TTdbBaseTable::RaiseLock(TTdbTableLockType To, bool TryFromRead, bool Wait, bool& Changed) {
  const bool wasCurrent = FCurrentUnderLock;
  FCurrentUnderLock = false;
  try {
    if (TryFromRead && FUnlockAction == tltRead) {
      // Granted at once from a held read lock: nobody can have written.
      if (FLockFile->LockTable(tltRead, To, true)) {
        FCurrentUnderLock = wasCurrent;
        return 0;
      }
      // Give the deferred read lock up before waiting, or two sessions that
      // both read would wait for each other.
      AdjustTableLock();
    }
    // Before waiting, the session's other tables give up what it no longer
    // uses: a session that waits for this one may wait for those.
    auto releaseOthers = [this] {
      if (FServices->OnReleaseIdleLocks)
        FServices->OnReleaseIdleLocks(dynamic_cast<const void*>(this));
    };
    if (!FLockFile->LockTable(FUnlockAction, To, !Wait, releaseOthers))
      return FServices->SetLastError(kTdbeTableLocked, FStdName);
  } catch (const ETdbEngine& E) {
    if (!FLockFile->Abandoned()) return FServices->SetLastError(E);
    // Said here, not again by the next Begin: a write the file refused as
    // itself, a header lock not had in time as this table's lock.
    FLockError = 0;
    if (E.Code() != kTdbeTableLocked) return FServices->SetLastError(E);
    return FServices->SetLastError(kTdbeTableLocked, FStdName);
  }
  Changed = IsTableChanged();
  FCurrentUnderLock = !Changed;
  return 0;
}

int16_t TTdbBaseTable::CountLock(std::atomic<int32_t>& Counter, bool Changed) {
  ++Counter;
  if (Changed) {
    int16_t followed = 0;
    try {
      CheckHeldRedo();
      followed = FollowChange();
    } catch (const ETdbEngine& E) {
      followed = FServices->SetLastError(E);
    }
    if (followed < 0) {
      --Counter;
      // The lock the file granted goes back with the refusal: kept, the
      // next Begin would count on it without looking for the change again,
      // and read and write by the cache of the files as they were.
      const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
      AdjustTableLock();
      if (error) FServices->SetLastError(*error);
      return followed;
    }
    FCurrentUnderLock =
        CaughtUpUnderLock(FUnlockAction, FRejoined, *FLockFile, LastIndexNo() - FirstIndexNo() + 1);
  }
  // A live writer's journal lay beside the table at open: its flush is over
  // once its journal is gone.
  if (const int16_t damaged = CheckPutOffCount(false); damaged < 0) {
    --Counter;
    return damaged;
  }
  return 0;
}

// Inlined into the record read: a walk pays the count on every record.
[[gnu::always_inline]] inline bool TTdbBaseTable::CountQuickly(std::atomic<int32_t>& Counter,
                                                               TTdbTableLockType Level) {
  // A lower lock is still to be taken. Read with acquire: what the unlock
  // thread wrote before it came down to this lock is seen below.
  const TTdbTableLockType action = FUnlockAction.load(std::memory_order_acquire);
  if (action < Level) return false;
  // What the whole way would report, mend or look for first.
  const auto nothingPending = [this]() __attribute__((always_inline)) {
    return FLockError == 0 && !FJournalLeft && !FRedoLeft && !FRollBackLeft &&
           !FCountUnchecked.load(std::memory_order_relaxed) &&
           !(FLockFile && FLockFile->Abandoned());
  };
  const int32_t held = Counter.load(std::memory_order_relaxed);
  // Nested in counted levels that need the lock the file holds: the unlock
  // thread keeps it and, with nothing above them, has nothing to give up.
  // Against the lock read above: one the thread lowered since is below what
  // they need, which it never does.
  if (NeededLock() >= action) {
    if (!nothingPending()) return false;
    Counter.store(held + 1, std::memory_order_relaxed);
    return true;
  }
  // A deferred lock, or one above what the counted levels need. Counted
  // first, then the lock looked at again: an unlock thread that lowers it
  // says so before it reads the counters, so either it sees this count and
  // keeps the lock at Level at least, or this sees it at work (or done)
  // and goes the whole way. What is read after that is the session's own
  // or was written before the thread said it was done.
  dwStoreBeforeLoads(Counter, held + 1);
  if (!FAdjusting.load() && FUnlockAction.load() == action && nothingPending()) return true;
  Counter.store(held);
  return false;
}

int16_t TTdbBaseTable::BeginRead(bool Wait) {
  // What the whole way does for a lock already held: the count.
  if (CountQuickly(FReadLocks, tltRead)) return 0;
  if (!FDataFile) return RefuseWithoutFiles();
  return TakeReadLock(Wait);
}

int16_t TTdbBaseTable::RefuseWithoutFiles() {
  return FServices->SetLastError(kTdbeTableNotFound, {FormatArg(Name())});
}

int16_t TTdbBaseTable::TakeReadLock(bool Wait) {
  TMutexScope scope(*this);
  DropRun();
  // Files a failed flush left half written are taken back for readers too
  // while this session still holds the write lock they were written under.
  // A try that failed left them readable as they are: reads go on without
  // trying again, which the next write or upgrade does, or a full disk
  // would make every read of this session replay the whole redo file.
  if (FReadLocks == 0 && FUnlockAction == tltWrite && (!FMendFailed || FFailedPagesLeft))
    MendFailedFlush();
  if (const int16_t lost = CheckLockFile(); lost < 0) return lost;
  // A roll-back that a failed write stopped (that of a commit that failed)
  // left pages of its transaction in the files, which the write lock this
  // session still holds keeps from any other session: read as they are,
  // they show rows the caller was told were never stored. Finished here as
  // the next write lock would; where it fails again, reads go on and the
  // next lock tries once more.
  if (FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction == tltWrite &&
      FRollBackLeft) {
    if (const int16_t r = TakeUpLeftoversUnder(tltRead, Wait); r < 0) return r;
  }
  bool changed = false;
  if (FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction == tltNone) {
    if (FLockFile) {
      if (const int16_t refused = RaiseLock(tltRead, false, Wait, changed); refused < 0)
        return refused;
    }
    FUnlockAction = tltRead;
    // A writer that died holding the write lock leaves its acknowledged
    // writes in its redo file (perhaps a torn flush, a transaction's log):
    // a reader must see the table as that writer was told it stands, not
    // wait for someone to write. Looked for when the lock shows a change
    // (the sweep of a dead writer counts as one) and once after the open.
    // This session's own flush that failed as it let the write lock go
    // left them there too, and its files perhaps torn: no change shows
    // that to the session itself.
    if (FLockFile && (changed || FLeftoverCheck || OwnFlushLeft())) {
      if (const int16_t r = TakeUpLeftoversUnder(tltRead, Wait); r < 0) return r;
    }
  }
  return CountLock(FReadLocks, changed);
}

int16_t TTdbBaseTable::TakeUpLeftoversUnder(TTdbTableLockType Lock, bool Wait) {
  // Before Setup has the indexes, its own recovery does it.
  if (!FSetUp || FRollingBack) return 0;
  // A table that may not write leaves it to the next writer, and reads
  // nothing until then.
  if (ReadOnly()) {
    const int16_t refused = RefuseLeftovers();
    // Not counted yet: the lock goes with the refusal, or the next read
    // would count on it without looking again.
    if (refused < 0 && Lock == tltRead && FUnlockAction > NeededLock()) AdjustTableLock();
    return refused;
  }
  // Under a read or upgrade lock no other writer is alive: whatever lies
  // there is left.
  if (!LeftoversOnDisk()) {
    FLeftoverCheck = false;
    return 0;
  }
  // Putting them into the files writes them, which takes the write lock. A
  // session that may not wait for it is refused as by any lock it cannot
  // have at once: a read lock is given up then, and nothing is read
  // without those writes.
  const int16_t result = TakeUpLeftovers(Wait);
  if (result == 0 || FUnlockAction == tltNone || Lock != tltRead) return result;
  // Held, but the files refuse the writes (a full disk): they stay whole
  // without them, and wait in the redo file for the next lock, as the
  // writes of this session's own failed flush do. Reading goes on; a
  // writer's would be refused anyway.
  return 0;
}

int16_t TTdbBaseTable::BeginUpgrade(bool Wait) {
  DropRun();
  // A read level alone refuses it (below); else, under an upgrade or write
  // lock the file holds, the whole way only counts.
  if (!(FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0) &&
      CountQuickly(FUpgradeLocks, tltUpgrade))
    return 0;
  if (!FDataFile) return RefuseWithoutFiles();
  TMutexScope scope(*this);
  if (const int16_t lost = CheckLockFile(); lost < 0) return lost;
  if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
    return FServices->SetLastError(kTdbeTableLocked, FStdName);
  bool changed = false;
  // A lock the file granted for this first level, under which the caller
  // looks up what its write then goes by.
  bool granted = false;
  if (FUpgradeLocks == 0 && FWriteLocks == 0 && (FRedoLeft || FJournalLeft)) {
    // Files a failed flush left waiting for their journal or their redo
    // records are mended before the caller reads anything to write: done
    // later, at its write lock, they would change under what it read (the
    // number of a new record, a key's place). Mending writes the files, so
    // it takes the write lock.
    if (FUnlockAction != tltWrite && FLockFile) {
      if (const int16_t refused = RaiseLock(tltWrite, true, Wait, changed); refused < 0)
        return refused;
    }
    FUnlockAction = tltWrite;
    if (!MendFailedFlush()) return TdbFailure(kTdbeFileWriteError);
    granted = true;
  }
  if (FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction <= tltRead) {
    if (FLockFile) {
      if (const int16_t refused = RaiseLock(tltUpgrade, Wait, Wait, changed); refused < 0)
        return refused;
    }
    FUnlockAction = tltUpgrade;
    granted = true;
  }
  if (const int16_t r = CountLock(FUpgradeLocks, changed); r != 0) return r;
  // The caller looks up under this lock what its write then goes by (a
  // record's number, the next record id, a key's place). A writer that died
  // holding the write lock left acknowledged writes in its redo file, and
  // perhaps a torn flush or a transaction's log: put into the files only
  // at the write lock, they would change under what was looked up. Looked
  // for as a reader does, also where the mend above took the write lock:
  // that puts in the redo file, not a dead transaction's log.
  if (granted && FLockFile && (changed || FLeftoverCheck)) {
    if (const int16_t r = TakeUpLeftoversUnder(tltUpgrade, Wait); r < 0) {
      --FUpgradeLocks;
      // Refused the write lock, the lock granted goes too: kept, the next
      // upgrade would only count, without taking them up.
      if (FUnlockAction > NeededLock()) AdjustTableLock();
      return r;
    }
  }
  return 0;
}

int16_t TTdbBaseTable::BeginWrite(bool Wait) {
  DropRun();
  // Under the write lock the file holds, the whole way only counts, unless
  // it has a failure to report or a read level to refuse, a first level
  // that looks for what a dead writer left or settles the redo file before
  // a write that does not go through it, or a level in a transaction that
  // starts the log.
  const bool onlyCounts =
      FWriteError == 0 && !(FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0) &&
      (FWriteLocks > 0 ? FRedoLog || !InTransaction() : WritesThrough() && !FLeftoverCheck);
  if (onlyCounts && CountQuickly(FWriteLocks, tltWrite)) return 0;
  if (!FDataFile) return RefuseWithoutFiles();
  if (InTransaction() && !FRedoLog)
    if (const int16_t stored = StoreScopeBeforeLog(); stored < 0) return stored;
  TMutexScope scope(*this);
  if (FWriteError > 0) {
    const int16_t code = FWriteError;
    FWriteError = 0;
    return FServices->SetLastError(code, FStdName);
  }
  if (const int16_t lost = CheckLockFile(); lost < 0) return lost;
  if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
    return FServices->SetLastError(kTdbeTableLocked, FStdName);
  bool changed = false;
  const bool raised = FWriteLocks == 0 && FUnlockAction != tltWrite;
  if (FWriteLocks == 0) {
    if (FUnlockAction != tltWrite && FLockFile) {
      if (const int16_t refused = RaiseLock(tltWrite, true, Wait, changed); refused < 0)
        return refused;
    }
    FUnlockAction = tltWrite;
    // Nothing is written over files that a failed flush left half written.
    if (!MendFailedFlush()) return TdbFailure(kTdbeFileWriteError);
  }
  const bool first = FWriteLocks == 0;
  // A writer that died may have left its files half flushed: they are made
  // whole before anything of them is read.
  const bool leftovers = first && !FRollingBack && (FLeftoverCheck || changed);
  if (leftovers) FLinkCheck = true;
  bool recovered = true;
  try {
    if (leftovers && RecoverPageJournal() && !changed) ReloadFiles();
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
    recovered = false;
  }
  // And its acknowledged writes may wait in the redo file: looked for at
  // each write lock the lock file grants.
  if ((leftovers || raised) && !FRollingBack && !ReplayPageRedo()) {
    // The next write lock looks again, or a dead transaction's log below
    // would never be taken back.
    if (leftovers) FLeftoverCheck = true;
    return TdbFailure(kTdbeFileWriteError);
  }
  if (leftovers && recovered) FLeftoverCheck = false;
  if (first && !WritesThrough()) {
    if (const int16_t r = SettleRedo(); r < 0) return r;
  }
  const int16_t result = CountLock(FWriteLocks, changed);
  if (result != 0) return result;
  // A write lock held since before the transaction began starts the log on
  // its first write inside it: without one a roll-back would keep the write.
  if (!first && (FRedoLog || !InTransaction())) return 0;
  try {
    if (leftovers && !FLogWaits) ReplayLeftLog();
    // A first level settled the redo file above when it had to; a write
    // through the redo file leaves it alone, or every write would flush.
    if (leftovers && FRollBackLeft) {
      FServices->SetLastError(kTdbeFileWriteError, FStdName);
    } else if ((first || SettleRedo() == 0) && StartRedoLog() == 0) {
      return 0;
    }
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
  }
  EndWrite();
  return kTdbErrorAlreadySet;
}

int16_t TTdbBaseTable::BeginExclusive() {
  const int16_t result = TryBeginExclusive();
  return result > 0 ? FServices->SetLastError(kTdbeTableInUse, FStdName) : result;
}

int16_t TTdbBaseTable::TryBeginExclusive() {
  DropRun();
  if (!FDataFile) return RefuseWithoutFiles();
  // The exclusive use writes the files directly (the release of the write
  // lock below flushes, and so does its end), where the write scope of this
  // thread could no longer take back what it holds of the table: that is
  // stored first, with the scope's other tables, or the use is refused.
  if (FExclusiveLocks == 0)
    if (const int16_t stored = TTdbWriteScope::StoreBefore(*this); stored < 0) return stored;
  TMutexScope scope(*this);
  if (const int16_t lost = CheckLockFile(); lost < 0) return lost;
  bool changed = false;
  const bool fresh = FExclusiveLocks == 0;
  if (fresh) {
    if (FLockFile) {
      if (!FLockFile->LockExclusive())
        return FLockFile->Abandoned() ? FServices->SetLastError(kTdbeTableLocked, FStdName) : 1;
      changed = IsTableChanged();
    }
    StopUnlockTimer();
    AdjustTableLock();
  }
  // A change is followed under a read lock. With no lock counted, the one
  // above has just been given up, so that read lock is taken afresh and,
  // as every first read lock does, puts what a dead writer left into the
  // files before the caller reads or writes anything. With a lock counted,
  // this session held it all along: no writer can have died since.
  int16_t result = CountLock(FExclusiveLocks, changed);
  // This session's own flush that failed as it let the write lock go is
  // taken up as such a read lock would, before the caller reads: without a
  // change, no read lock is taken here.
  if (result == 0 && fresh && !changed && FLockFile && OwnFlushLeft()) {
    result = TakeUpLeftoversUnder(tltRead, true);
    if (result < 0) --FExclusiveLocks;
  }
  if (result < 0 && FExclusiveLocks == 0) {
    // The change could not be followed, or what was left not taken up: the
    // lock goes back with the refusal.
    if (FLockFile) FLockFile->UnlockExclusive();
    StartUnlockTimer();
  }
  return result;
}

[[gnu::always_inline]] inline void TTdbBaseTable::DropReadCount() {
  const int32_t held = FReadLocks.load(std::memory_order_relaxed);
  const bool keep = held == 1 && FWriteLocks == 0 && FLockFile &&
                    FServices->IsolationLevel() == tilRepeatableRead;
  // Release: what the read looked at is done before the unlock thread can
  // see the count fall. Seen late, the count only keeps the lock longer.
  if (!keep && held > 0) FReadLocks.store(held - 1, std::memory_order_release);
}

int16_t TTdbBaseTable::EndRead() {
  EndReadCount();
  return 0;
}

[[gnu::always_inline]] inline void TTdbBaseTable::EndReadCount() {
  // Only an early release needs the mutex. The count is the session's own;
  // the unlock thread, reading it, finds it before or after the End, as it
  // could under the mutex.
  if (ReleaseDue()) [[unlikely]] {
    TMutexScope scope(*this);
    DropReadCount();
    ReleaseEarly(false);
  } else {
    DropReadCount();
  }
  CountLevelEnd();
}

int16_t TTdbBaseTable::EndUpgrade() {
  const bool due = ReleaseDue();
  const bool keepsRead = FUpgradeLocks == 1 && FWriteLocks == 0 && FLockFile &&
                         FServices->IsolationLevel() == tilRepeatableRead;
  if (!due && !keepsRead) {
    // Only the count goes down. The unlock thread, reading it, finds it
    // before or after the End, as it could under the mutex. Release: what
    // the level did is done before the thread can see the count fall.
    if (const int32_t held = FUpgradeLocks.load(std::memory_order_relaxed); held > 0)
      FUpgradeLocks.store(held - 1, std::memory_order_release);
    AfterEnd(false, false);
    return 0;
  }
  TMutexScope scope(*this);
  if (keepsRead) ++FReadLocks;
  if (FUpgradeLocks > 0) --FUpgradeLocks;
  AfterEnd(due, FUpgradeLocks > 0);
  return 0;
}

bool TTdbBaseTable::EndWriteQuickly() {
  const int32_t held = FWriteLocks.load(std::memory_order_relaxed);
  if (held < 1) return false;
  const TTdbIsolationLevel level = FServices->IsolationLevel();
  const bool outermost = held == 1 && FLockFile;
  // A transaction keeps its write level to its end; a dirty read turns it
  // into a read level, which the whole way counts.
  const bool keeps = outermost && (level == tilReadCommited || level == tilRepeatableRead);
  if (outermost && level == tilDirtyRead) return false;
  // A level whose end flushes (or defers the flush to the write scope)
  // goes under the mutex: the unlock thread must not release the write
  // lock, flushing, between the count and that flush.
  const bool ends = held == 1 && !keeps;
  if (ends && WritesThrough() && FRecordWrites == 0) return false;
  // The counted level pins the write lock: the moves and the record lock go
  // to the lock file without the mutex.
  if (outermost) PublishRecordMoves();
  if (keeps) return true;
  // Release: what the level wrote is done before the unlock thread can see
  // the count fall. Inside a record write, with its changes not yet in a
  // redo record, the thread keeps the lock all the same.
  FWriteLocks.store(held - 1, std::memory_order_release);
  if (ends) WriteLevelEnded();
  return true;
}

int16_t TTdbBaseTable::EndWrite() {
  const bool due = ReleaseDue();
  if (!due && EndWriteQuickly()) {
    AfterEnd(false, false);
    return 0;
  }
  TMutexScope scope(*this);
  if (FWriteLocks == 1 && FLockFile) {
    // The lock file gathers the moves of a held write lock; an answered
    // write has them in the file, should this process die holding it.
    PublishRecordMoves();
    const TTdbIsolationLevel level = FServices->IsolationLevel();
    if (level == tilDirtyRead)
      ++FReadLocks;
    else if (level == tilReadCommited || level == tilRepeatableRead)
      ++FWriteLocks;
  }
  if (FWriteLocks > 0) --FWriteLocks;
  if (FWriteLocks == 0) WriteLevelEnded();
  AfterEnd(due, FWriteLocks > 0);
  return 0;
}

bool TTdbBaseTable::WritesThrough() {
  return !InTransaction() && !FRollingBack && !Temporary && FExclusiveLocks == 0 && !ReadOnly();
}

void TTdbBaseTable::WriteLevelEnded() {
  if (!WritesThrough()) return;
  if (FRecordWrites > 0) {
    FThroughPending = true;
    return;
  }
  if (TTdbWriteScope::Defer(*this)) return;
  // A caller's own write lock: nobody to report to but the next BeginWrite.
  if (const int16_t r = FlushWrites(); r < 0) FWriteError = static_cast<int16_t>(-r);
}

int16_t TTdbBaseTable::EndRecordWrite(bool Succeeded) {
  // The count and the pending flush are the session's own; the unlock
  // thread reads the count only to keep a record write's changes from a
  // flush until the write is over. Without the mutex, then, when the End
  // only counts down, or hands a write that succeeded to the write scope:
  // a release the thread makes after the count fell writes what the scope
  // would. A failed write's drop, and a flush of its own, must not meet
  // one of the thread's.
  const int32_t running = FRecordWrites.load(std::memory_order_relaxed);
  if (running > 1 || !FThroughPending) {
    if (running > 0) FRecordWrites.store(running - 1, std::memory_order_release);
    if (running == 1 && (FReleaseOwed || CacheFoundOverLimit())) [[unlikely]]
      return MakeUpRelease(Succeeded);
    return 0;
  }
  // The write's own flush follows: nothing is owed any more.
  if (running == 1) FReleaseOwed = false;
  if (running == 1 && Succeeded && TTdbWriteScope::Defer(*this)) {
    FThroughPending = false;
    FRecordWrites.store(0, std::memory_order_release);
    return 0;
  }
  TMutexScope scope(*this);
  if (FRecordWrites > 0) --FRecordWrites;
  if (FRecordWrites > 0 || !FThroughPending) return 0;
  FThroughPending = false;
  if (!Succeeded) {
    // Everything acknowledged before is in the files already: what the
    // cache holds is this write's, half done. Inside a write scope it holds
    // the scope's earlier writes of this table too, which are gone now: the
    // scope keeps none of its tables' writes.
    DropWrites();
    TTdbWriteScope::Fail();
    return 0;
  }
  if (TTdbWriteScope::Defer(*this)) return 0;
  return FlushWrites();
}

bool TTdbBaseTable::CacheFoundOverLimit() const {
  return FDataFile && FDataFile->Storage().IsOpen() &&
         FDataFile->Storage().PageManager().OverLimitCount() != FOverLimitSeen;
}

bool TTdbBaseTable::CacheNeedsFlush() {
  if (!CacheFoundOverLimit()) return false;
  // Asked once each time the cache finds itself over its limit: a table
  // whose share is small leaves it to the tables that hold the rest, and
  // does not walk its tiles at every record until they have.
  TTdbPageManager& pm = FDataFile->Storage().PageManager();
  FOverLimitSeen = pm.OverLimitCount();
  const int64_t share = std::max<int64_t>(pm.CacheLimit() / kCacheShareForFlush, 1);
  int64_t modified = 0;
  for (TTdbClientStorage* storage : Storages())
    if ((modified += storage->ModifiedBytes(share - modified)) >= share) return true;
  return false;
}

int16_t TTdbBaseTable::MakeUpRelease(bool Succeeded) {
  // A write that failed has taken back what it could; the next one that
  // succeeds makes the release up.
  if (!Succeeded) return 0;
  // Only a level the caller holds keeps the pages from the files: without
  // one the level's end has written them already.
  if (FRollingBack || FWriteLocks == 0) {
    FReleaseOwed = false;
    return 0;
  }
  // Under the caller's level a release can only flush: it lets no other
  // session in. A release the session chose is made as it asked; one drawn
  // at random is made only when the cache needs it, over its limit with
  // this table's changes, and then without a draw too: a flush of a cache
  // under its limit costs the writes, a journal of every page the flush
  // overwrites and the reads of the tiles it lets go, and buys nothing.
  const bool chosen = FReleaseOwed && FEarlyRelease;
  if (!chosen && !CacheNeedsFlush()) return 0;
  FReleaseOwed = false;
  TMutexScope scope(*this);
  // The cache's flush keeps its page journal for the lock's later ones (see
  // WriteFiles). A release the session chose, as any flush asked for, stores
  // what the cache holds: a kill after it keeps that.
  FEarlyFlush = !chosen;
  ReleaseEarly(true);
  FEarlyFlush = false;
  // A flush that failed dropped what the caller's lock wrote and no redo
  // record carries, this write with it: the write fails, so that the
  // caller's statement (a copy, a batch, a transaction) stands whole or
  // not at all. Reported here, the next BeginWrite need not report it.
  if (FWriteError == 0) return 0;
  FWriteError = 0;
  return FServices->SetLastError(kTdbeFileWriteError, FStdName);
}

int16_t TTdbBaseTable::FlushWrites() {
  TMutexScope scope(*this);
  bool staged = false;
  const int16_t result = StageWrites(true, staged);
  if (result == 0 && staged) SettleWrites();
  return result;
}

int16_t TTdbBaseTable::StageWrites(bool Direct, bool& Staged) {
  TMutexScope scope(*this);
  Staged = false;
  if (!Active()) return 0;
  // Writes into a file nobody can find any more would be lost: this one and
  // every later one fails. Asked of the files this write changed, once each.
  auto lostFile = [this](std::span<TTdbClientStorage* const> Written) -> int16_t {
    const TdwSameFileRound round;
    for (TTdbClientStorage* storage : Written)
      if (!storage->IsAtName()) {
        DropWrites();
        return FServices->SetLastError(kTdbeFileNotFoundOrDenied, storage->Name());
      }
    return 0;
  };
  const std::vector<TTdbClientStorage*> storages = Storages();
  TTdbPageRedo* redo = PageRedo();
  if (redo == nullptr) {
    if (!Direct) return 1;
    if (const int16_t lost = lostFile(storages); lost < 0) return lost;
    return FlushOrDrop();
  }
  // A change larger than a record may be goes to the files at once, before
  // a record of it is built: such a record would carry nearly as much as the
  // flush writes, and the flush at the lock's release would write it again.
  // Only while the redo file holds no records, though: a writer killed after
  // that flush's page journal went and before the redo file was emptied
  // leaves records that a replay would write over the large change's pages
  // (a data page back at its old key, an index at the new one).
  // Pages that early flushes of the caller's lock period wrote are kept by
  // the page journal as they were at its start: a record built now would
  // carry the changes since the last of those flushes only, and a replay
  // over the pages the journal puts back would miss the earlier ones. The
  // whole lock period goes to the files instead, and the journal with it.
  // Staged with other tables, it goes to the files too, but so that it
  // stands with them (StageByFlush).
  if (KeepsFlushedPages()) {
    if (const int16_t lost = lostFile(storages); lost < 0) return lost;
    return Direct ? FlushOrDrop() : StageByFlush(*redo, Staged);
  }
  std::vector<TTdbClientStorage*> written;
  int64_t unlogged = 0;
  for (TTdbClientStorage* storage : storages)
    if (const int64_t bytes = storage->UnloggedBytes(); bytes > 0) {
      unlogged += bytes;
      written.push_back(storage);
    }
  // Staged with other tables, a change goes into a record unless it is too
  // large for one: a record is taken back at a word, a flush only through
  // its journal.
  if (unlogged > (Direct ? kMaxRedoRecord : kMaxStagedRecord) && redo->Size() == 0) {
    if (const int16_t lost = lostFile(written); lost < 0) return lost;
    return Direct ? FlushOrDrop() : StageByFlush(*redo, Staged);
  }
  written.clear();
  int16_t result = 0;
  redo->Begin();
  try {
    for (TTdbClientStorage* storage : storages) {
      const size_t before = redo->PendingSize();
      storage->LogChanges(*redo);
      if (redo->PendingSize() != before) written.push_back(storage);
    }
  } catch (const ETdbEngine& E) {
    result = FServices->SetLastError(E);
  } catch (const Exception&) {
    result = FServices->SetLastError(kTdbeFileWriteError, redo->FileName());
  }
  if (result == 0 && redo->Empty()) return 0;
  if (result == 0) {
    if (const int16_t lost = lostFile(written); lost < 0) return lost;
  }
  // The record moves of a heap's deletes reach the lock file before the
  // redo record that acknowledges the deletes (the write lock's end has
  // published them already unless a caller holds it). Killed between the
  // two, the moves stand published for deletes the cache lost: another
  // session's cursor on the last record follows it to a place that still
  // holds another record, which costs a position, never a row. The other
  // order would leave a replayed delete whose moved record nobody follows.
  if (result == 0) {
    if (const int16_t code = PublishRecordMoves(); code != 0) {
      // This write fails and reports it: its moves never happen.
      FLockFile->DropGatheredMoves();
      if (FMovesFailed) {
        FLockError = 0;
        FMovesFailed = false;
      }
      result = FServices->SetLastError(code, FStdName);
    }
  }
  if (result == 0 && redo->Append((FRights & kTdbRightDeepFlush) != 0) < 0)
    result = FServices->SetLastError(kTdbeFileWriteError, redo->FileName());
  if (result < 0) {
    // Not acknowledged: the cache forgets it, and what was acknowledged
    // before comes back from the redo file.
    const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
    DropWrites();
    if (error) FServices->SetLastError(*error);
    return result;
  }
  Staged = true;
  return 0;
}

int16_t TTdbBaseTable::StageByFlush(TTdbPageRedo& Redo, bool& Staged) {
  if (!Redo.TiePending() || !FlushMayKeepJournal()) return 1;
  // The record of the flush goes first: the journal the flush keeps counts
  // as done once it stands, and the records before it then count as
  // written. Until the scope's marker stands, a kill takes the flush back
  // and replays those records over the files as they were.
  if (Redo.AppendFlushed(FlushesDeep()) < 0) {
    const int16_t result = FServices->SetLastError(kTdbeFileWriteError, Redo.FileName());
    const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
    DropWrites();
    if (error) FServices->SetLastError(*error);
    return result;
  }
  FTiedFlush = true;
  const int16_t result = FlushOrDrop();
  FTiedFlush = false;
  if (result < 0) return result;
  // A flush that wrote nothing kept no journal, and emptied the redo file.
  FFlushedTied = KeepsFlushedPages();
  Staged = true;
  return 0;
}

void TTdbBaseTable::SettleWrites() {
  TMutexScope scope(*this);
  TTdbPageRedo* redo = PageRedo();
  if (std::exchange(FFlushedTied, false)) {
    // The scope stands, and the flush with it. The journal goes before the
    // redo file is emptied: a kill between finds the record of the flush
    // standing, which passes over every record before it.
    DropPageJournal();
    if (FUnlockAction != tltWrite) ReleasePageJournal();
    // Left for the next flush, which replays (passes over) it first.
    if (Active() && redo != nullptr && redo->Drop(FClosing) < 0) FRedoLeft = true;
    return;
  }
  // A long lock period's records go to the files now and then: a replay
  // reads the whole redo file.
  if (Active() && redo != nullptr && redo->Size() > kMaxRedoFile && Flush(false) < 0)
    FWriteError = 0;
}

void TTdbBaseTable::WithdrawWrites(bool Staged) {
  TMutexScope scope(*this);
  // A flush of the scope goes back through its journal with the rest.
  FFlushedTied = false;
  if (!Active()) return;
  const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
  // The replay that DropWrites makes passes over a record that could not be
  // withdrawn.
  if (TTdbPageRedo* redo = PageRedo(); Staged && redo != nullptr)
    redo->Withdraw((FRights & kTdbRightDeepFlush) != 0);
  DropWrites();
  if (error) FServices->SetLastError(*error);
}

void TTdbBaseTable::TieWrites(uint64_t Id, std::u16string_view Marker) {
  TMutexScope scope(*this);
  if (TTdbPageRedo* redo = PageRedo(); redo != nullptr) redo->TieNext(Id, Marker);
}

bool TTdbBaseTable::WritesTied() {
  TMutexScope scope(*this);
  TTdbPageRedo* redo = PageRedo();
  return redo != nullptr && redo->LastTied();
}

int16_t TTdbBaseTable::SettleTie() {
  TMutexScope scope(*this);
  TTdbPageRedo* redo = PageRedo();
  if (redo == nullptr || redo->Settle(FlushesDeep()) == 0) return 0;
  return FServices->SetLastError(kTdbeFileWriteError, redo->FileName());
}

std::u16string TTdbBaseTable::PageRedoFileName() {
  TMutexScope scope(*this);
  TTdbPageRedo* redo = PageRedo();
  return redo != nullptr ? redo->FileName() : std::u16string();
}

bool TTdbBaseTable::FlushesDeep() const {
  return (FRights & kTdbRightDeepFlush) != 0;
}

bool TTdbBaseTable::ForcesSideFiles() const {
  if (FlushesDeep()) return true;
  // The side files lie beside the data file: its file system answers for
  // them, asked once while the file stays open.
  if (!FDataFile || !FDataFile->Storage().IsOpen()) return true;
  const TTdbClientStorage* storage = &FDataFile->Storage();
  if (FNetworkAsked != storage) {
    try {
      FOnNetwork = storage->IsOnNetwork();
    } catch (const ETdbEngine&) {
      // A file that cannot tell: forced, as on a network.
      return true;
    }
    FNetworkAsked = storage;
  }
  return FOnNetwork;
}

bool TTdbBaseTable::HasUnloggedChanges() const {
  for (TTdbClientStorage* storage : Storages())
    if (storage->UnloggedBytes(1) > 0) return true;
  return false;
}

bool TTdbBaseTable::NothingToWrite() const {
  // Left over by a failed flush, or due at the close: the full path runs.
  if (FRedoLeft || FJournalLeft || FClosing) return false;
  // Early flushes of the lock period wrote what a kill would take back
  // until a flush that keeps nothing drops their journal.
  if (KeepsFlushedPages()) return false;
  if (FRedoLog && FRedoLog->HasUnsealed()) return false;
  if (FPageRedo && (FPageRedo->Size() > 0 || FPageRedo->PendingSize() > 0)) return false;
  // A full-text index writes its settings at every flush.
  for (const auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) return false;
  for (TTdbClientStorage* storage : Storages())
    if (!storage->ReadOnly() && !storage->IsFlushed()) return false;
  return true;
}

int16_t TTdbBaseTable::FlushOrDrop() {
  const int16_t result = Flush(false);
  if (result >= 0) return 0;
  // Reported here: the next BeginWrite need not report it again.
  FWriteError = 0;
  // A write failure, whichever file's layer noticed it first.
  if (FServices->LastErrorCode() != kTdbeFileWriteError)
    FServices->SetLastError(kTdbeFileWriteError, FStdName);
  const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
  // A journal that could not be written kept every page back; one that was
  // written put back what the flush wrote. Either way the files are as
  // before the writes, and the cache must forget them.
  DropWrites();
  if (error) FServices->SetLastError(*error);
  return result;
}

void TTdbBaseTable::DropWrites() {
  try {
    ReloadFiles();
    RestartFullTextScans();
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
  }
  // What was acknowledged before is in the redo file, not yet in the files.
  ReplayPageRedo();
  NotifyTableChanged();
}

bool TTdbBaseTable::KeepsFlushedPages() const {
  return FPageJournal && FPageJournal->Kept();
}

bool TTdbBaseTable::TakeKeptPagesBack() {
  if (!KeepsFlushedPages()) return true;
  // What the caller's lock period flushed goes back to the files as at its
  // start; the records acknowledged before it are replayed over them.
  try {
    std::vector<std::unique_ptr<TTdbClientStorage>> opened;
    FPageJournal->Restore(JournalTarget(opened));
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
    FJournalLeft = true;
    FFailedPagesLeft = true;
  }
  try {
    ReloadFiles();
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
  }
  return !FJournalLeft;
}

bool TTdbBaseTable::ReplayPageRedo() {
  // Records replayed over pages of a lock period that no record carries
  // would mix the two: those pages go back first.
  if (!TakeKeptPagesBack()) {
    FRedoLeft = PageRedo() != nullptr;
    return false;
  }
  TTdbPageRedo* redo = PageRedo();
  if (redo == nullptr || (redo->Size() == 0 && !redo->Exists())) {
    FRedoLeft = false;
    // Records held over the files went there by another's replay.
    if (DropHeldRedo()) ReloadFiles();
    return true;
  }
  try {
    // A journal of an earlier replay that could not be taken back holds the
    // files as they were: it goes back first, or the new journal would keep
    // the torn files in its place.
    if (RecoverPageJournal()) ReloadFiles();
    FJournalLeft = false;
    FFailedPagesLeft = false;
    std::vector<std::unique_ptr<TTdbClientStorage>> opened;
    const int16_t replayed = redo->Replay(RedoTarget(opened), PageJournal());
    // Where the records were held over the files, the cache holds what the
    // files hold now already, and over it whatever was written since: a
    // reload would only read it again. Otherwise the cache still holds the
    // files as they were before.
    if (!DropHeldRedo() && replayed > 0) ReloadFiles();
    FRedoLeft = false;
    return true;
  } catch (const ETdbEngine& E) {
    // Kept on the disk, and nothing is written until it is replayed. The
    // files are as before the replay, or its journal takes them back.
    FServices->SetLastError(E);
    FRedoLeft = true;
    FJournalLeft = true;
    if (E.Code() == kTdbeFileWriteError) HoldPageRedo(*redo);
  }
  return false;
}

void TTdbBaseTable::HoldPageRedo(TTdbPageRedo& Redo) {
  const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
  // Only the files the table reads: an index it has not opened would miss
  // its part, and then nothing is held.
  const TTdbPageRedo::TTarget target = [&](std::u16string_view Name) -> TTdbClientStorage* {
    for (TTdbClientStorage* storage : Storages())
      if (Redo.StoredName(storage->Name()) == Name) return storage;
    return nullptr;
  };
  try {
    // A replay cut short and not taken back tore only what the records
    // write: the images cover it.
    if (Redo.Hold(target)) ReloadFiles();
  } catch (const ETdbEngine&) {
    // Reads go on without the records, as before they were held.
    if (DropHeldRedo()) {
      try {
        ReloadFiles();
      } catch (const ETdbEngine&) {
      }
    }
  }
  if (error) FServices->SetLastError(*error);
}

bool TTdbBaseTable::DropHeldRedo() {
  bool dropped = false;
  for (TTdbClientStorage* storage : Storages())
    if (storage->IsOpen() && storage->DropHeldImage()) dropped = true;
  return dropped;
}

void TTdbBaseTable::CheckHeldRedo() {
  if (!FDataFile || !FDataFile->Storage().IsOpen()) return;
  const std::shared_ptr<const TTdbHeldImage> held = FDataFile->Storage().HeldImage();
  if (!held) return;
  TTdbPageRedo* redo = PageRedo();
  if (redo != nullptr && redo->StillHolds(held->Mark)) return;
  // The change followed next reads the files again.
  DropHeldRedo();
}

int16_t TTdbBaseTable::StoreScopeBeforeLog() {
  // The scope's writes are not the transaction's: they are stored as
  // outside it, under their own write levels, tied to the scope's other
  // tables. No table of the scope has written in a transaction yet: its
  // first lock in one would have stored the scope already.
  const TTdbIsolationLevel level = FServices->IsolationLevel();
  FServices->SetIsolationLevel(tilNone);
  const int16_t result = TTdbWriteScope::StoreBefore(*this);
  FServices->SetIsolationLevel(level);
  return result;
}

int16_t TTdbBaseTable::SettleRedo() {
  if (!FPageRedo || FPageRedo->Size() == 0) return 0;
  // Changes that no redo record will carry (a transaction's, a roll-back's,
  // an exclusive writer's) may reach the files only once the records before
  // them did: a replay would otherwise write older pages over them.
  const int16_t result = Flush(false);
  if (result < 0) FWriteError = 0;
  return result;
}

bool TTdbBaseTable::MendFailedFlush() {
  if (!FJournalLeft && !FRedoLeft) return true;
  FMendFailed = !MendFailedFlushNow();
  return !FMendFailed;
}

bool TTdbBaseTable::MendFailedFlushNow() {
  try {
    if (FJournalLeft) {
      RecoverPageJournal();
      ReloadFiles();
      FJournalLeft = false;
      FFailedPagesLeft = false;
    }
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
    return false;
  }
  if (!FRedoLeft) return true;
  // The failure of the flush that left it stays: where everything it lost
  // was in the redo file, the flush cleared it already; what stands was
  // lost, and is the next write's to report (or the caller's own flush).
  return ReplayPageRedo();
}

int16_t TTdbBaseTable::EndExclusive() {
  TMutexScope scope(*this);
  int16_t result = 0;
  if (FExclusiveLocks == 1) {
    // A failure that lost changes is reported to the holder, and stays for
    // the next write; one whose changes the redo file keeps loses nothing.
    if (Flush(false) < 0 && FWriteError != 0)
      result = FServices->SetLastError(kTdbeFileWriteError, FStdName);
    // Acknowledged writes that the use's flushes could not put into the
    // files wait in the redo file, and its reads found them refused: left
    // so, this session's reads would miss them until its next write lock.
    // Its next read, or count, tries once more.
    if (FRedoLeft || FJournalLeft) {
      FMendFailed = false;
      FMendDue = true;
    }
    if (FLockFile) FLockFile->UnlockExclusive();
    StartUnlockTimer();
  }
  if (FExclusiveLocks > 0) --FExclusiveLocks;
  return result;
}

void TTdbBaseTable::CheckUnlock(uint32_t Ticks, bool Now) {
  if (!FUnlockActive || FUnlockAction == tltNone) return;
  // Levels ended since the last look: the idle time starts now.
  if (const uint32_t ends = FLevelEnds.load(std::memory_order_relaxed);
      ends != FLevelEndsSeen.load(std::memory_order_relaxed)) {
    FLevelEndsSeen.store(ends, std::memory_order_relaxed);
    // Dated no later than the round: a clock read that moved on since the
    // round took Ticks would lie after it, and the unsigned difference below
    // would count that as long elapsed.
    const uint32_t now = FTicks();
    FUnlockTime = static_cast<int32_t>(now - Ticks) > 0 ? Ticks : now;
  }
  // Unsigned difference: a clock that wrapped or lies before the last End
  // counts as elapsed.
  if (!Now && Ticks - FUnlockTime < kUnlockDelayMs) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (TryEnterLockingMutex()) {
      // Held already by this thread (the session's own, releasing before it
      // waits): the table is in the middle of an operation. A record write
      // that changed pages has its own record still to come, which may find
      // that the write must fail and be dropped: a flush here would store
      // it. One that changed nothing yet (it waits for another table's
      // lock) lets the table go, or two writers could wait for each other.
      if (FLockingMutexCounter > 1 || (FRecordWrites > 0 && HasUnloggedChanges())) {
        LeaveLockingMutex();
        return;
      }
      try {
        // The table may have closed meanwhile.
        if (FUnlockActive) AdjustTableLock(true);
      } catch (const ETdbEngine& E) {
        // This thread has nobody to tell: the session's next Begin does.
        if (FLockError == 0) FLockError = E.Code();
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
  if (!FLockFile || FLockFile->Abandoned()) return 0;
  TMutexScope scope(*this);
  if (FCurrentUnderLock && FUnlockAction != tltNone) return 0;
  if (!FLockFile->CheckUpdate()) return 0;
  UpdateTable(FLockFile->TableChangeCount(), FLockFile->TableRecordCount(),
              FLockFile->TableIndexCount());
  FCurrentUnderLock =
      CaughtUpUnderLock(FUnlockAction, FRejoined, *FLockFile, LastIndexNo() - FirstIndexNo() + 1);
  return 1;
}

void TTdbBaseTable::UpdateTable(int64_t TableChangeCount, int32_t, int16_t IndexCount) {
  // A refused read lock leaves the change to the next lock, which follows
  // it or is refused.
  CatchUp(TableChangeCount, IndexCount);
}

int16_t TTdbBaseTable::CatchUp(int64_t TableChangeCount, int16_t IndexCount) {
  if (!Active() || FUpdating) return 0;
  // Set before the read lock: the lock itself sees the change and would
  // follow it a second time.
  FUpdating = true;
  DropRun();
  if (const int16_t refused = BeginRead(true); refused != 0) {
    FUpdating = false;
    return refused;
  }
  struct TDone {
    TTdbBaseTable& T;
    ~TDone() {
      T.EndRead();
      T.FUpdating = false;
    }
  } done{*this};
  FDataFile->Invalidate();
  if (FDataFile->IndexNames().Count() < IndexCount) {
    FDataFile->ReadIndexNames();
    InitIndexesFromHeader();
  }
  for (auto& slot : FIndexFiles)
    if (slot && slot->IsOpen()) slot->Update();
  UpdateFullTextIndexes();
  if (FMemo) FMemo->Update();
  if (FBlob) FBlob->Update();
  if (FLockFile) {
    FLockFile->SetSessionChangeCount(TableChangeCount);
    FRejoined = false;
    int32_t from = 0;
    int32_t to = 0;
    while (FLockFile->ReadRecordMove(from, to)) {
      if (from < 1 || to < 1) TdbRaise(kTdbeUnknownError, u"record move");
      NotifyRecordMove(to, from);
    }
  }
  NotifyTableChanged();
  return 0;
}

int16_t TTdbBaseTable::Flush(bool) {
  TMutexScope scope(*this);
  // Every change the flush writes is in a redo record already.
  const bool inRedo = FPageRedo && (FPageRedo->Size() > 0 || FRedoLeft) && !HasUnloggedChanges();
  const int16_t result = WriteFiles();
  // A failed flush's changes are gone (taken back or dropped): a later
  // flush that succeeds does not make up for them, and the failure stays
  // until it is reported. Unless they were acknowledged writes, which the
  // redo file still holds: written from there, nothing is lost. While they
  // cannot be written (a full disk), the redo file keeps them and every
  // lock for a write tries again first, refusing the write while it fails.
  if (result < 0) {
    FWriteError = kTdbeFileWriteError;
    const bool replayed = FPageRedo && FPageRedo->Size() > 0 && ReplayPageRedo();
    // Changes that no redo record carried (a caller's write lock still
    // held) are lost all the same: the failure stays for their owner.
    if (inRedo && (replayed || FRedoLeft)) FWriteError = 0;
    return result;
  }
  // An earlier flush (an early release, the unlock thread's) failed and lost
  // changes that nobody has been told of: this one wrote what came after
  // them, no success for a caller who asks. The failure stays for the next
  // lock for a write as well.
  if (FWriteError != 0) return FServices->SetLastError(FWriteError, FStdName);
  return result;
}

bool TTdbBaseTable::FlushMayKeepJournal() {
  // A full-text index is one more file of the table: its settings, which
  // every flush writes again, go through the journal with its pages. A
  // transaction whose log has not begun on the table has changed nothing of
  // it: the cache holds what was written outside it (a write scope's rows,
  // stored as the scope ends).
  return (!InTransaction() || !FRedoLog) && !FRollingBack && !Temporary && FExclusiveLocks == 0 &&
         !ReadOnly() && !FClosing && (!FRedoLog || !FRedoLog->HasUnsealed());
}

int16_t TTdbBaseTable::WriteFiles() {
  // Pages that reach their files keep what a death of this process leaves:
  // the moves they hold are published first.
  PublishRecordMoves();
  if (NothingToWrite()) return 0;
  int16_t result = 0;
  auto step = [&](int16_t R) {
    if (R < 0 && result == 0) result = TdbFailure(kTdbeFileWriteError);
  };
  // Records that the cache no longer holds go to the files first, or the
  // flush would end by dropping them.
  if (FRedoLeft && !ReplayPageRedo()) return TdbFailure(kTdbeFileWriteError);
  // An early flush under the caller's write lock for the cache (over its
  // limit with this table's changes) writes changes that no redo record
  // carries and that nobody was told are stored: the lock period's end
  // acknowledges them, as one. Its page journal is kept and the period's
  // next flushes add to it, so that each page's bytes are kept once a
  // period, as they were at its start, instead of at every flush (each of
  // which overwrites the same index leaves again). The redo file, too, is
  // kept whole until the journal goes, so that after a kill the journal
  // puts the files back as at the period's start and the records
  // acknowledged before the period replay over them: every acknowledged
  // record stays and nothing of the period does, which no caller was told
  // of. A flush that fails takes the whole period back the same way
  // (TakeFlushBack), and so does a drop of the cache's changes
  // (ReplayPageRedo). The period's end writes everything, empties the redo
  // file and then drops the journal (see below).
  // Only where the period's changes reach the files through flushes alone:
  // not in a transaction, a roll-back or an exclusive use (WritesThrough).
  // A write scope's flush keeps it until the scope stands (StageByFlush).
  const bool keep = (FTiedFlush || (FEarlyFlush && FWriteLocks > 0)) && FlushMayKeepJournal();
  const bool kept = KeepsFlushedPages();
  int16_t refused = SyncRedoLog();
  if (refused == 0) refused = JournalPages();
  if (refused < 0) {
    // A kept journal that could not take this flush's pages still holds
    // the period's earlier flushes: they go back, or the files would keep
    // part of a period whose write fails. The failed write may have closed
    // its stream, the batch staying on the disk only: taken back from
    // there, or left for every later lock to try until it is.
    if (KeepsFlushedPages())
      TakeFlushBack();
    else if (kept && !FPageJournal->Held())
      TakeFlushBack(true);
    else
      ForgetRefusedFlush();
    return refused;
  }
  try {
    if (FDataFile) step(FDataFile->Flush());
    if (FBlob && FBlob->IsOpen()) step(FBlob->Flush());
    if (FMemo && FMemo->IsOpen()) step(FMemo->Flush());
    for (auto& index : FIndexFiles)
      if (index && index->IsOpen()) step(index->Flush());
    const bool updateDir = (FRights & kTdbRightDeepFlush) != 0 || FFlushCounter >= 1000;
    FlushFullTextIndexes(updateDir);
    if (updateDir) {
      if (FDataFile) step(FDataFile->UpdateDir());
      for (auto& index : FIndexFiles)
        if (index && index->IsOpen()) index->UpdateDir();
      if (FBlob && FBlob->IsOpen()) step(FBlob->UpdateDir());
      if (FMemo && FMemo->IsOpen()) step(FMemo->UpdateDir());
      FFlushCounter = 0;
    } else {
      ++FFlushCounter;
    }
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
    result = TdbFailure(kTdbeFileWriteError);
  }
  if (result == 0) result = SealRedoLog();
  if (result < 0) {
    TakeFlushBack();
    return result;
  }
  if (keep && FPageJournal && FPageJournal->Written()) {
    FPageJournal->Keep();
    return 0;
  }
  // The last flush of a kept journal's lock period, or a flush over records
  // acknowledged before it (whose journal's rule waits for them): the redo
  // file's records go before the journal, which counts as done once they
  // are gone; dropped the other way round, a kill between would replay
  // them over pages that no record carries (the caller's write lock
  // period's). Where they cannot be emptied the flush is taken back, and
  // they are replayed over the files as before it (Flush): the flush
  // fails, and with it whatever of the period no record carries.
  if (KeepsFlushedPages() || (FPageJournal && FPageJournal->Written() &&
                              FPageJournal->Rule() == TTdbPageJournal::jcrRedoEmptied)) {
    if (FPageRedo && FPageRedo->Drop(FClosing) < 0) {
      FServices->SetLastError(kTdbeFileWriteError, FPageRedo->FileName());
      TakeFlushBack();
      return TdbFailure(kTdbeFileWriteError);
    }
    DropPageJournal();
    if (FUnlockAction != tltWrite) ReleasePageJournal();
    return 0;
  }
  // A roll-back drops it once the action is cut from the log.
  if (!FRollingBack) DropPageJournal();
  // Kept for the next flush only while the write lock keeps other writers,
  // who would make their own, out.
  if (FUnlockAction != tltWrite) ReleasePageJournal();
  // Without a journal of the flush, or under a log's rule (the records
  // were settled before the log began): emptied last. Kept, empty and
  // open, for the next lock period; removed at the close.
  if (FPageRedo && FPageRedo->Drop(FClosing) < 0)
    return FServices->SetLastError(kTdbeFileWriteError, FPageRedo->FileName());
  return 0;
}

int16_t TTdbBaseTable::CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) {
  if (!FUseEditLocks) {
    ++FEditLocks;
    return 0;
  }
  for (int32_t i = 0; i < GetCountAccessors(); ++i) {
    IRelationListener* accessor = GetClientAccessor(i);
    if (accessor != nullptr && accessor != ExcludedAccessor && accessor->IsRecordEdited(RecordNo))
      return FServices->SetLastError(kTdbeRecordLocked, u"");
  }
  if (FLockFile) {
    if (FEditLocks > 0) {
      if (FLockFile->GetLockedRecord() != RecordNo)
        return FServices->SetLastError(kTdbeRecordLocked, u"");
    } else {
      TLockFileScope scope(*this);
      try {
        if (!FLockFile->LockRecord(RecordNo))
          return FServices->SetLastError(kTdbeRecordLocked, u"");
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
    TLockFileScope scope(*this);
    FLockFile->SwitchRecordLock(RecNoFrom, RecNoTo);
  }
  return 0;
}

int16_t TTdbBaseTable::EndEdit(int32_t RecordNo) {
  if (FEditLocks == 1 && FUseEditLocks && FLockFile && !FLockFile->Abandoned()) {
    TLockFileScope scope(*this);
    try {
      FLockFile->UnlockRecord(RecordNo);
    } catch (const ETdbEngine& E) {
      if (FLockError == 0) FLockError = E.Code();
    }
  }
  if (FEditLocks > 0) --FEditLocks;
  return 0;
}

bool TTdbBaseTable::RecordsInEdit() {
  if (!FUseEditLocks) return false;
  // Each edit of this session's accessors holds an edit lock.
  if (FEditLocks > 0) return true;
  if (!FLockFile) return false;
  TLockFileScope scope(*this);
  try {
    return FLockFile->OtherSessionMayEditRecord();
  } catch (const ETdbEngine&) {
    // CheckEdit reports what the lock file cannot tell now.
    return true;
  }
}

int16_t TTdbBaseTable::NetUsers() {
  if (!FLockFile) return 0;
  TTdbTableUsage usage;
  GetUsage(usage);
  return static_cast<int16_t>(usage.UserCount);
}

// ---------------------------------------------------------------------------
// Index slots

TTdbIndexFile* TTdbBaseTable::GetIndexFile(TTdbIndexNo Index) {
  if (Index < 0 || Index >= kMaxIndexSlots) return nullptr;
  return FIndexFiles[Index].get();
}

int16_t TTdbBaseTable::InitIndex(std::u16string_view IndexName, const TTdbSortDef* IndexDef) {
  std::unique_ptr<TTdbSortDef> def;
  if (IndexDef != nullptr) {
    def = std::make_unique<TTdbSortDef>(*IndexDef);
    try {
      if (def->IsCalculated() && def->Calculation() != nullptr)
        def->Calculation()->Prepare(FRltnIdx, 0);
    } catch (const ETdbEngine& E) {
      return FServices->SetLastError(E);
    }
    def->SetSize(TdbSortKeySize(*def, FLevel));
  }
  const TTdbIndexNo slot = FirstFreeIndexNo();
  if (slot < 0) return FServices->SetLastError(kTdbeTooManyIndexes, u"");
  TdwFileSystem* fs = GetIndexFileSystem(GetIndexKind(IndexName));
  if (fs == nullptr) return FServices->SetLastError(kTdbeFileNotFoundOrDenied, FFileName);
  auto storage = std::make_unique<TTdbClientStorage>(
      TdbGetPageManager(), *fs, FServices->SessionHdl(), FLevel >= 6 ? &FCryptor : nullptr);
  auto file =
      std::make_unique<TTdbIndexFile>(FServices, std::move(storage), static_cast<uint16_t>(FLevel));
  file->SetName(std::u16string(IndexName));
  file->SetKind(GetIndexKind(IndexName));
  file->SetFileName(CalcIndexFileName(IndexName));
  file->SetReadOnly(ReadOnly() && file->Kind() != tikTemporary);
  file->SetExclusive(Exclusive());
  file->SetCompareFunction(IndexCompareFunction());
  // Each record stands in an index once, and the comparison orders equal
  // keys by record number.
  file->SetDistinctKeys(true);
  if (def) file->SetIndexDefinition(std::move(def));
  FIndexFiles[slot] = std::move(file);
  if (slot > FLastIndexNo) FLastIndexNo = slot;
  FIndexSetChanges = TdbNewDefinitionStamp();
  return slot;
}

int16_t TTdbBaseTable::FindOrInitIndex(const std::u16string& IndexName, const TTdbSortDef& Def) {
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (const TTdbIndexFile* file = GetIndexFile(static_cast<TTdbIndexNo>(i));
        file != nullptr && file->IsSameName(IndexName))
      return i;
  bool reverse = false;
  const TTdbSortNo found = FindIndex(
      Def, TdbOptionBit(tifoExact) | TdbOptionBit(tifoNoOpen) | TdbOptionBit(tifoNoReverse),
      reverse);
  if (found >= 0 && found < kTdbNativeSortNo) return found;
  return InitIndex(IndexName, &Def);
}

int16_t TTdbBaseTable::InitSystemIndexes(TTdbNamedDefs& KeyDefs) {
  FPrimIndexNo = -1;
  FInrIndexNo = -1;
  FIdIndexNo = -1;
  for (int32_t i = 0; i < KeyDefs.Count(); ++i) {
    auto* key = dynamic_cast<TTdbCandidateKeyDef*>(KeyDefs.GetNamedDef(i));
    if (key == nullptr) continue;
    if (key->Name().empty())
      key->SetName(key->IsPrimaryKey() ? std::u16string(u"sys_Primary")
                                       : u"sys_Unique" + dwIntToStr(i));
    if (key->IndexDef() == nullptr) {
      std::unique_ptr<TTdbSortDef> def;
      if (const int16_t made = CalcIndexDefinition(key->ColumnNamesTdb(), true, def); made < 0)
        return made;
      key->SetIndexDef(std::move(def));
    }
    const int16_t slot = FindOrInitIndex(key->Name(), *key->IndexDef());
    if (slot < 0) return slot;
    if (key->IsPrimaryKey()) {
      FPrimIndexNo = static_cast<TTdbIndexNo>(slot);
      FIndexFiles[slot]->SetPrimary(true);
    } else {
      FIndexFiles[slot]->SetUnique(true);
    }
  }
  if (HasAuto()) {
    if (std::unique_ptr<TTdbSortDef> inr = SystemIndexDef(-1)) {
      const int16_t slot = FindOrInitIndex(SystemIndexName(-1), *inr);
      if (slot < 0) return slot;
      FInrIndexNo = static_cast<TTdbIndexNo>(slot);
    }
    if (std::unique_ptr<TTdbSortDef> id = SystemIndexDef(-2)) {
      const int16_t slot = FindOrInitIndex(SystemIndexName(-2), *id);
      if (slot < 0) return slot;
      FIdIndexNo = static_cast<TTdbIndexNo>(slot);
    } else {
      FIdIndexNo = FPrimIndexNo >= 0 ? FPrimIndexNo : FInrIndexNo;
    }
  }
  const TTdbIndexFindOptions matching = TdbOptionBit(tifoNoOpen) | TdbOptionBit(tifoNoReverse);
  for (int16_t n = 1; n <= 9; ++n) {
    std::unique_ptr<TTdbSortDef> link = SystemIndexDef(n);
    if (link == nullptr) break;
    bool reverse = false;
    if (FindIndex(*link, matching, reverse) >= 0) continue;
    if (const int16_t slot = InitIndex(SystemIndexName(n), link.get()); slot < 0) return slot;
  }
  for (int32_t i = 0; i < FForeignKeyDefs.Count(); ++i) {
    const TTdbForeignKeyDef* fk = GetIntegrityRule(i);
    if (fk == nullptr) continue;
    std::unique_ptr<TTdbSortDef> def;
    if (const int16_t made = CalcIndexDefinition(fk->ColumnNamesTdb(), false, def); made < 0)
      return made;
    bool reverse = false;
    if (FindIndex(*def, matching, reverse) >= 0) continue;
    if (const int16_t slot = InitIndex(u"sys_FK" + fk->Name(), def.get()); slot < 0) return slot;
  }
  return 0;
}

void TTdbBaseTable::ResolveForeignKeys(bool Force) {
  const TTdbIndexFindOptions noReverse = TdbOptionBit(tifoNoReverse);
  for (int32_t i = 0; i < FForeignKeyDefs.Count(); ++i) {
    TTdbForeignKeyDef* fk = GetIntegrityRule(i);
    if (fk == nullptr) continue;
    const std::u16string columns = fk->ColumnNamesTdb();
    TTdbSortNo child = FindIndex(columns, noReverse);
    if (child < 0 || child >= kTdbNativeSortNo) {
      CreateUserIndex(u"IR_" + fk->Name(), columns, false, 0, {});
      child = FindIndex(columns, noReverse);
    }
    if (child < 0 || child >= kTdbNativeSortNo)
      TdbRaise(kTdbeNoSuitableIndex, fk->ColumnNamesStr());
    fk->SetChildIndexNo(static_cast<TTdbIndexNo>(child));

    TTdbRltnIdx parent = FCatalog ? FCatalog->FindRltnIdx(fk->ParentTableName()) : 0;
    if (parent <= 0 && FCatalog) {
      // A bare parent name lies beside this table.
      std::u16string parentPath = fk->ParentTableName();
      if (dwExtractFileDir(parentPath).empty()) parentPath = PhysicalDirectory() + parentPath;
      const int16_t opened = FCatalog->OpenTable(parentPath, u"", FRights, true, Force, false);
      parent = opened > 0 ? opened : FCatalog->FindRltnIdx(fk->ParentTableName());
    }
    TTdbRelation* parentTable = FCatalog && parent > 0 ? FCatalog->GetRelation(parent) : nullptr;
    if (parentTable == nullptr) TdbRaise(kTdbeParentTableNotFound, fk->ParentTableName());
    fk->SetParentRltnIdx(parent);
    const TTdbSortNo parentIndex = parentTable->FindIndex(fk->ParentColumnNamesTdb(), noReverse);
    if (parentIndex < 0 || parentIndex >= kTdbNativeSortNo)
      TdbRaise(kTdbeNoSuitableIndex, fk->ParentTableName() + u"." + fk->ParentColumnNamesStr());
    fk->SetParentIndexNo(static_cast<TTdbIndexNo>(parentIndex));
  }
}

int16_t TTdbBaseTable::NewIndex(std::u16string_view IndexName, const TTdbSortDef& IndexDef,
                                int32_t Capacity, const TTdbProgressFunc& ProgFun) {
  if (GetIndexKind(IndexName) != tikTemporary && (FRights & kTdbRightIndex) == 0)
    return FServices->SetLastError(kTdbeCreateIndexDenied, IndexName);
  if (FirstFreeIndexNo() < 0 && !DropUnusedIndexes())
    return FServices->SetLastError(kTdbeTooManyIndexes, u"");
  if (!CheckIndexDefinition(IndexDef)) return kTdbErrorAlreadySet;
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (const TTdbIndexFile* file = GetIndexFile(static_cast<TTdbIndexNo>(i));
        file != nullptr && file->IsSameName(IndexName))
      return FServices->SetLastError(kTdbeIndexAlreadyOpen, IndexName);
  const std::u16string fileName = CalcIndexFileName(IndexName);
  TdwFileSystem* fs = GetIndexFileSystem(GetIndexKind(IndexName));
  const bool fileThere = fs != nullptr && fs->FileExists(fileName);
  // A user index's file may be one that its maker did not live to name
  // (below), or one whose deleter died between its name and its file: the
  // write lock tells.
  if (fileThere && GetIndexKind(IndexName) != tikUser)
    return FServices->SetLastError(kTdbeIndexFileExists, fileName);
  if (const int16_t locked = WaitWrite(); locked < 0) return locked;
  if (fileThere) {
    if (const int16_t taken = TakeLeftIndexFile(IndexName, *fs, fileName); taken < 0) {
      EndWrite();
      return taken;
    }
  }
  int16_t result = InitIndex(IndexName, &IndexDef);
  if (result >= 0) {
    const auto slot = static_cast<TTdbIndexNo>(result);
    if (IndexDef.IsUnique()) FIndexFiles[slot]->SetUnique(true);
    // Made only once the header names it: a file the header does not name
    // would refuse the name for good, and one it names without a whole file
    // is lost at the next open.
    int16_t made = ErzeugeIndexFile(slot, Capacity, false, ProgFun);
    if (made >= 0) made = IndexAdded();
    if (made < 0) {
      DeleteIndexFile(slot);
      result = made;
    }
  }
  EndWrite();
  return result;
}

int16_t TTdbBaseTable::TakeLeftIndexFile(std::u16string_view IndexName, TdwFileSystem& Fs,
                                         const std::u16string& FileName) {
  // Indexes are made, named and deleted under the write lock: holding it,
  // no live session is about to name this file, and the header as it stands
  // says whether the file is an index's. Its names are read afresh, with a
  // slot for each: another session's index under this name would otherwise
  // be taken for a file nobody names, and lose its name with the next
  // names this session stores.
  try {
    if (FDataFile && FDataFile->ReadIndexNames() < 0) return kTdbErrorAlreadySet;
    InitIndexesFromHeader();
  } catch (const ETdbEngine& E) {
    return FServices->SetLastError(E);
  }
  if (GetIndexNo(IndexName) >= 0 || GetFullTextIndexNo(IndexName) > 0 || !Fs.DeleteFile(FileName))
    return FServices->SetLastError(kTdbeIndexFileExists, FileName);
  return 0;
}

int16_t TTdbBaseTable::CreateUserIndex(std::u16string_view IndexName, std::u16string_view IndexSpec,
                                       bool Unique, int32_t Capacity,
                                       const TTdbProgressFunc& ProgFun) {
  std::u16string name(IndexName);
  const std::u16string ext = Extension(name);
  if (SameText(ext, u".ind") || SameText(ext, u".tdbi")) name.resize(name.size() - ext.size());
  if (GetIndexKind(name) != tikUser) return FServices->SetLastError(kTdbeInvalidIndexName, name);
  return CreateIndex(name, IndexSpec, Unique, Capacity, ProgFun);
}

void TTdbBaseTable::RemoveInd(TTdbIndexNo IndexNo) {
  if (IndexNo < 0 || IndexNo >= kMaxIndexSlots) return;
  FIndexFiles[IndexNo].reset();
  while (FLastIndexNo >= 0 && !FIndexFiles[FLastIndexNo])
    --FLastIndexNo;
  FIndexSetChanges = TdbNewDefinitionStamp();
}

void TTdbBaseTable::MoveIndex(TTdbIndexNo IndexNoFrom, TTdbIndexNo IndexNoTo) {
  if (IndexNoFrom < 0 || IndexNoFrom >= kMaxIndexSlots || IndexNoTo < 0 ||
      IndexNoTo >= kMaxIndexSlots || IndexNoFrom == IndexNoTo)
    return;
  auto first = FIndexFiles.begin();
  if (IndexNoFrom < IndexNoTo)
    std::rotate(first + IndexNoFrom, first + IndexNoFrom + 1, first + IndexNoTo + 1);
  else
    std::rotate(first + IndexNoTo, first + IndexNoFrom, first + IndexNoFrom + 1);
  FLastIndexNo = -1;
  for (int16_t i = 0; i < kMaxIndexSlots; ++i)
    if (FIndexFiles[i]) FLastIndexNo = i;
  FIndexSetChanges = TdbNewDefinitionStamp();
}

int16_t TTdbBaseTable::WriteIndNames(bool) {
  if (!FDataFile) return 0;
  TStringList& names = FDataFile->IndexNames();
  names.Clear();
  CollectIndNames(names);
  return FDataFile->WriteIndexNames();
}

void TTdbBaseTable::CollectIndNames(TStringList& Names) {
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (const TTdbIndexFile* file = GetIndexFile(static_cast<TTdbIndexNo>(i));
        file != nullptr && (file->Kind() == tikUser || file->Kind() == tikTemporary))
      Names.Add(file->Name());
  AddFullTextIndexNames(Names);
}

int16_t TTdbBaseTable::StoreIndNames(bool Added) {
  int16_t result = WriteIndNames(false);
  // Other sessions learn of a new index by the lock file's count, told before
  // the names stand: a count above the header's costs them a look at the
  // header, one below lets them write records the new index never gets. A
  // lock file that cannot be written (given up, too) refuses the index.
  if (result >= 0 && Added && FLockFile) {
    TMutexScope scope(*this);
    try {
      FLockFile->WriteIndexCount(static_cast<int16_t>(FDataFile->IndexNames().Count()));
    } catch (const ETdbEngine& E) {
      result = FServices->SetLastError(E);
    }
  }
  if (result >= 0)
    result = FlushWrites();
  else
    DropWrites();
  // Refused: the cache forgot the new names, and the header's are read back.
  if (result < 0 && FDataFile) FDataFile->ReadIndexNames();
  return result;
}

int16_t TTdbBaseTable::IndexAdded() {
  TTdbRelation::IndexAdded();
  if (ReadOnly()) return 0;
  return StoreIndNames(true);
}

void TTdbBaseTable::IndexDeleted(TTdbIndexNo IndexNo) {
  if (!ReadOnly()) WriteIndNames(false);
  ForEachAccessor([IndexNo](IRelationListener& L) { L.IndexRemoved(IndexNo); });
}

TTdbSortNo TTdbBaseTable::FindIndex(const TTdbSortDef& IndexDef, TTdbIndexFindOptions Options,
                                    bool& Reverse) {
  Reverse = false;
  if (TdbHasOption(Options, tifoIncludeSpecial) &&
      TTdbRelation::FindIndex(IndexDef, Options, Reverse) == kTdbNativeSortNo)
    return -1;
  const bool allowReverse = !TdbHasOption(Options, tifoNoReverse);
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    const auto slot = static_cast<TTdbIndexNo>(i);
    TTdbIndexFile* file = GetIndexFile(slot);
    if (file == nullptr) continue;
    if (!file->IsOpen() && !TdbHasOption(Options, tifoNoOpen)) CheckIndexOpen(slot, false);
    const TTdbSortDef* def = file->IndexDef();
    if (def == nullptr) continue;
    bool reverse = false;
    const bool match = TdbHasOption(Options, tifoExact)
                           ? def->Equals(IndexDef, allowReverse, reverse)
                           : def->Covers(IndexDef, allowReverse, reverse);
    if (match) {
      Reverse = reverse;
      return slot;
    }
  }
  if (TdbHasOption(Options, tifoCreate) && !ReadOnly()) {
    const int16_t made = CreateTempIndex(std::make_unique<TTdbSortDef>(IndexDef));
    return made >= 0 ? static_cast<TTdbSortNo>(made) : TTdbSortNo{-1};
  }
  return -1;
}

std::u16string TTdbBaseTable::GetRealIndexName(std::u16string_view IndexName) {
  auto nameOf = [this](TTdbIndexNo Slot) {
    const TTdbIndexFile* file = GetIndexFile(Slot);
    return file != nullptr ? file->Name() : std::u16string();
  };
  const TTdbIndexKind kind = GetIndexKind(IndexName);
  const int16_t type = SystemIndexType(IndexName);
  if (kind == tikAdl || (kind == tikConstraint && type == -3)) {
    if (type == -3) return nameOf(FPrimIndexNo);
    if (kind == tikConstraint) return {};
    if (type == -2) return nameOf(FIdIndexNo);
    if (type == -1) return nameOf(FInrIndexNo);
    if (type >= 1 && type <= 9) {
      std::unique_ptr<TTdbSortDef> def = SystemIndexDef(type);
      bool reverse = false;
      const TTdbSortNo found =
          def ? FindIndex(*def, TdbOptionBit(tifoNoReverse), reverse) : TTdbSortNo{-1};
      return found >= 0 && found < kTdbNativeSortNo ? nameOf(static_cast<TTdbIndexNo>(found))
                                                    : std::u16string();
    }
    return {};
  }
  if (kind == tikConstraint) return {};
  return std::u16string(IndexName);
}

// ---------------------------------------------------------------------------
// Defining a new table

namespace {

bool IsValidColumnName(std::u16string_view Name, int16_t Level) {
  if (Name.empty()) return false;
  for (char16_t c : Name)
    if (!TdbIsPrintableChar(c)) return false;
  if (Level >= 4) return true;
  if (!TdbIsLetter(Name.front())) return false;
  for (char16_t c : Name.substr(1))
    if (!dwIsIdentCharW(c)) return false;
  return true;
}

std::vector<std::u16string_view> SplitAtComma(std::u16string_view Text) {
  std::vector<std::u16string_view> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = Text.find(u',', start);
    items.push_back(Text.substr(start, comma == std::u16string_view::npos ? comma : comma - start));
    if (comma == std::u16string_view::npos) return items;
    start = comma + 1;
  }
}

// Time precision from the column size.
int16_t TimePrecision(int32_t Size, int16_t Level) {
  if (Size == 0) return Level >= 4 ? 3 : 2;
  if (Size <= 2) return 2;
  return Size == 3 ? 3 : 4;
}

}  // namespace

int16_t TTdbBaseTable::AddColumn(std::u16string_view Name, int8_t ColumnType, int32_t Size,
                                 uint32_t Options, std::u16string_view TypeDetail,
                                 std::u16string_view RangeOrFormula) {
  const int16_t level = FLevel;
  const std::u16string name(Name);
  auto refuse = [&](int16_t Code, std::initializer_list<FormatArg> Args) -> int16_t {
    FServices->SetLastError(Code, Args);
    return kTdbErrorAlreadySet;
  };
  auto unsupported = [&](std::u16string_view Feature) {
    return refuse(117, {FormatArg(Name), FormatArg(Feature)});
  };
  const bool nullable = (Options & kTdbColOptNullable) != 0;
  const bool isFormula = !RangeOrFormula.empty() && (Options & kTdbColOptRange) == 0;
  const bool isText = ColumnType == kTdbColString || ColumnType == kTdbColMemo ||
                      ColumnType == kTdbColWideString || ColumnType == kTdbColWideMemo;

  if (ColumnCount() >= 1000) return refuse(59, {});
  if (!IsValidColumnName(Name, level)) return refuse(173, {FormatArg(Name)});
  if (nullable && !TTdbColumnDef::MayBeNullable(ColumnType, level)) return unsupported(u"Nullable");
  if (isText && !TypeDetail.empty()) {
    if (level < 6) return unsupported(u"Collation");
    if (!TTdbStringType::IsSupportedCollation(TypeDetail))
      return refuse(138, {FormatArg(TypeDetail)});
  }
  if (ColumnType >= 16 && ColumnType <= 21 && level <= 2) return unsupported(u"Data type");
  if (ColumnType == kTdbColLink) {
    int32_t indexed = 0;
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (FColumnDefs[i]->ColumnType() == kTdbColLink &&
          (FColumnDefs[i]->Options() & kTdbColOptUniqueId) == 0)
        ++indexed;
    if (indexed >= 9) return refuse(73, {});
  }
  for (int32_t i = 0; i < ColumnCount(); ++i)
    if (SameText(FColumnDefs[i]->Name(), Name)) return refuse(71, {FormatArg(Name)});
  if (!RangeOrFormula.empty() && level <= 3 && (Options & kTdbColOptComputed) == 0)
    return unsupported(u"Default value");
  if (isFormula && (ColumnType == kTdbColMemo || ColumnType == kTdbColBlob ||
                    ColumnType == kTdbColRelation || ColumnType == kTdbColWideMemo))
    return unsupported(u"Default value");

  const auto options = static_cast<uint16_t>(Options);
  const std::u16string collation(TypeDetail);
  std::unique_ptr<TTdbColumnDef> def;
  try {
    switch (ColumnType) {
      case kTdbColString:
      case kTdbColWideString: {
        if (Size <= 0) return refuse(143, {FormatArg(Name)});
        const int32_t limit = ColumnType == kTdbColWideString ? 16382 : (level >= 4 ? 32764 : 255);
        if (Size > limit) return unsupported(u"String length");
        def = TTdbColumnDef::CreateStringColumnDef(
            name, TTdbDataType::GetStringType(ColumnType, nullable, Size, collation, level),
            options, collation);
        break;
      }
      case kTdbColMemo:
      case kTdbColWideMemo:
        def = TTdbColumnDef::CreateStringColumnDef(
            name, TTdbDataType::GetStringType(ColumnType, nullable, 0, collation, level), options,
            collation);
        break;
      case kTdbColFloat:
        def = TTdbColumnDef::CreateColumnDef(
            name,
            TTdbDataType::GetFloatType(ColumnType, nullable, static_cast<int16_t>(Size), level),
            options);
        break;
      case kTdbColEnum: {
        const std::vector<std::u16string_view> values = SplitAtComma(TypeDetail);
        const size_t maxCount = level >= 6 ? 255 : 15;
        const size_t maxLength = level >= 6 ? 40 : 20;
        if (values.size() > maxCount) return unsupported(u"Enum value count");
        for (std::u16string_view value : values)
          if (value.size() > maxLength)
            return level >= 6 ? refuse(173, {FormatArg(value)}) : unsupported(u"Enum value length");
        def = std::make_unique<TTdbEnumColumnDef>(name, TypeDetail, Options, level);
        break;
      }
      case kTdbColRecordId: {
        if (Size < 1) return unsupported(u"Start value");
        auto id = std::make_unique<TTdbRecordIdColumnDef>(
            name, TTdbDataType::GetDataType(kTdbColRecordId, false, level),
            Options & ~kTdbColOptNullable, std::u16string(TypeDetail));
        id->SetStartValue(Size);
        def = std::move(id);
        break;
      }
      case kTdbColLink:
      case kTdbColRelation:
        if (TypeDetail.empty()) return refuse(65, {});
        def = std::make_unique<TTdbAdlColumnDef>(
            name, TTdbDataType::GetDataType(ColumnType, nullable, level), Options,
            std::u16string(TypeDetail));
        break;
      case kTdbColTime: {
        const int16_t precision = TimePrecision(Size, level);
        if (level < 4 && precision != 2) return unsupported(u"Time precision");
        def = TTdbColumnDef::CreateColumnDef(
            name, TTdbDataType::GetDateTimeType(kTdbColTime, nullable, precision, level), options);
        break;
      }
      default:
        // The shared type of the code; the definition factory makes none
        // for 14, 15 and above 21.
        if (ColumnType > kTdbColChar)
          def = TTdbColumnDef::CreateColumnDef(
              name, TTdbDataType::GetDataType(ColumnType, nullable, level), options);
        break;
    }
    // Char, 14, 15, 22 and above and internal types have no column here.
    if (def == nullptr) return unsupported(u"Data type");
    if (isFormula) def->SetCalculation(FServices->CreateCalculation(RangeOrFormula, level));
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
    return kTdbErrorAlreadySet;
  }
  if (RecordSize() + def->Size() > 32767) return refuse(59, {});
  const bool isRecordId = ColumnType == kTdbColRecordId;
  // A record made before the table is set up starts with its value too.
  if (IsPresetColumn(*def)) FHasPresetColumns = true;
  FColumnDefs.Add(std::move(def));
  FColumnDefs.ColumnDefChanged();
  if (isRecordId) FRecordIdFieldNo = static_cast<int16_t>(ColumnCount());
  return 0;
}

TTdbEncryptionMethod TTdbBaseTable::EncryptionMethod() const {
  return TdbEncryptionMethodFromDw(FCryptor.EncryptionMethod());
}

void TTdbBaseTable::SetEncryptionMethod(TTdbEncryptionMethod Value) {
  if (Value == temClassic && FLevel < 5)
    FCryptor.SetEncryptionMethod(emClassic1);
  else
    FCryptor.SetEncryptionMethod(TdbEncryptionMethodToDw(Value));
}

int16_t TTdbBaseTable::NewFile(TdwFileSystem& FileSystem, const TTdbNamedDefs& CheckDefs,
                               const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& ForeignKeyDefs) {
  auto copyDefs = [](const TTdbNamedDefs& From, TTdbNamedDefs& To) {
    if (&From == &To) return;
    To.Clear();
    for (int32_t i = 0; i < From.Count(); ++i)
      To.Add(From.GetNamedDef(i)->Clone());
  };
  copyDefs(CheckDefs, FChecks);
  copyDefs(KeyDefs, FKeyDefs);
  copyDefs(ForeignKeyDefs, FForeignKeyDefs);
  IntegrityRulesChanged();
  // The memo and blob flags follow the columns added since.
  AnalyzeColumns();

  auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), FileSystem,
                                                     FServices->SessionHdl(), nullptr);
  storage->SetName(FFileName);
  const bool bplus = FLevel >= 6 && ColumnCount() > 0 &&
                     FColumnDefs[0]->ColumnType() == kTdbColRecordId && RecordSize() <= 16384 &&
                     FColumnDefs[0]->Name() == u"_XXX";
  DropRun();
  if (bplus)
    FDataFile = std::make_unique<TTdbBPlusDataFile>(*FServices, std::move(storage));
  else
    FDataFile = std::make_unique<TTdbHeapDataFile>(*FServices, std::move(storage));
  int16_t result = FDataFile->NewFile(FLevel, FCryptor, FCapacity, FCollationName, FTypes,
                                      FColumnDefs, FChecks, FKeyDefs, FForeignKeyDefs);
  FRights = kNewTableRights;
  auto newBlocks = [&](auto& File, std::unique_ptr<TTdbClientStorage> Blocks,
                       const std::u16string& BlockFileName) {
    Blocks->SetName(BlockFileName);
    using TFile = typename std::remove_reference_t<decltype(File)>::element_type;
    if constexpr (std::is_same_v<TFile, TTdbBlobFile>)
      File = std::make_unique<TFile>(std::move(Blocks), FServices->DefBlobBlockSize());
    else
      File = std::make_unique<TFile>(std::move(Blocks));
    File->SetVersion(FLevel);
    File->SetEncryption(FCryptor.Encryption());
    const int16_t made = File->NewFile();
    if (made < 0) result = FServices->SetLastError(static_cast<int16_t>(-made), Name());
  };
  auto blocks = [&] {
    return std::make_unique<TTdbClientStorage>(TdbGetPageManager(), FileSystem,
                                               FServices->SessionHdl(), nullptr);
  };
  if (result == 0 && FHasMemo) newBlocks(FMemo, blocks(), MemoFileName());
  if (result == 0 && FHasBlob) newBlocks(FBlob, blocks(), BlobFileName());
  if (result < 0) {
    if (FDataFile && FDataFile->IsOpen()) FDataFile->Undo();
    CloseFiles();
    return result;
  }
  FNativeSortDef = std::make_unique<TTdbSortDef>(u"Table_Default");
  TdbClearRltnIdxSet(FBaseRelations);
  TdbIncludeRltnIdx(FBaseRelations, FRltnIdx);
  FRecBuffer.assign(static_cast<size_t>(RecordSize()), 0);
  return Flush(false);
}

// ---------------------------------------------------------------------------
// Reading records

int16_t TTdbBaseTable::ReadRecord(int32_t RecNo, std::span<uint8_t> RecBuffer) {
  if (ReadFromRun(RecNo, RecBuffer)) return 0;
  return ReadRecordCounted(RecNo, RecBuffer);
}

int16_t TTdbBaseTable::ReadRecordCounted(int32_t RecNo, std::span<uint8_t> RecBuffer) {
  // Without its files the table holds no records to look for: refused, and
  // named, as its locks are.
  if (!FDataFile) return RefuseWithoutFiles();
  // BeginRead (WaitRead) and EndRead with their counts inlined: a walk reads
  // every record through here that it does not find in the run.
  if (!CountQuickly(FReadLocks, tltRead))
    if (const int16_t locked = TakeReadLock(true); locked < 0) return locked;
  int16_t result = 0;
  try {
    result = FDataFile->ReadRecord(RecNo, RecBuffer);
  } catch (const ETdbEngine& E) {
    result = FServices->SetLastError(E);
  }
  // Still under the count: the run is what the table holds now.
  if (result == 0) KeepRun(RecNo);
  EndReadCount();
  return result;
}

// A walk's read of record after record pays the count of the read level
// once per page: the records the page holds after the one read are copied
// under its count, and each read of them is answered from that copy for as
// long as the counted read would find the same bytes. The lock-file lock
// has stayed since (FLockLowerings: only AdjustTableLock lowers it, and
// until it does no other session writes), the session has written,
// reloaded or locked nothing the whole way (each drops the run), and
// nothing waits to be reported or mended. What is not sure goes the
// counted way, which also draws the early release and keeps a repeatable
// read's level: neither is ever answered from the run.
[[gnu::always_inline]] inline bool TTdbBaseTable::ReadFromRun(int32_t RecNo,
                                                              std::span<uint8_t> RecBuffer) {
  if (RecNo < FRun.First || RecNo > FRun.Last) return false;
  if (FLockLowerings.load(std::memory_order_acquire) != FRun.Lowerings ||
      FUnlockAction.load(std::memory_order_acquire) < tltRead || FAdjusting.load() ||
      FLockError != 0 || FJournalLeft || FRedoLeft || FRollBackLeft ||
      FCountUnchecked.load(std::memory_order_relaxed) || FMendDue.load(std::memory_order_relaxed) ||
      (FLockFile && FLockFile->Abandoned()) || FUpgradeLocks != 0 || FWriteLocks != 0 ||
      FExclusiveLocks != 0 || FRecordWrites != 0 || FRollingBack ||
      FServices->IsolationLevel() != tilNone || FEarlyRelease || FEndsToRelease <= 1 ||
      RecBuffer.size() < static_cast<size_t>(FRun.RecordSize))
    return false;
  const auto size = static_cast<size_t>(FRun.RecordSize);
  std::memcpy(RecBuffer.data(), FRun.Bytes.data() + static_cast<size_t>(RecNo - FRun.First) * size,
              size);
  FRun.LastReadNo = RecNo;
  // The End it stands for: one nearer the random release, and the idle
  // time starts anew, as the counted read's End would.
  --FEndsToRelease;
  CountLevelEnd();
  return true;
}

void TTdbBaseTable::KeepRun(int32_t RecNo) {
  FRun.Sequential = RecNo == FRun.LastReadNo + 1 ? std::min(FRun.Sequential + 1, 2) : 0;
  FRun.LastReadNo = RecNo;
  FRun.Last = 0;
  // A walk: the third record in a row. A read here and there copies
  // nothing.
  if (FRun.Sequential < 2 || RecNo == INT32_MAX) return;
  // Under a level or a transaction every read goes the counted way.
  if (FUpgradeLocks != 0 || FWriteLocks != 0 || FExclusiveLocks != 0 || FRecordWrites != 0 ||
      FRollingBack || FServices->IsolationLevel() != tilNone)
    return;
  const int32_t size = FDataFile->RecordSize();
  if (size < 1 || size > kTdbDataFilePageSize) return;
  // Read before the copy: a lowering from now on drops the run.
  const uint64_t lowerings = FLockLowerings.load(std::memory_order_acquire);
  if (FUnlockAction.load(std::memory_order_acquire) < tltRead) return;
  FRun.Bytes.resize(static_cast<size_t>(kTdbDataFilePageSize));
  const int32_t count =
      FDataFile->CopyCachedRecords(RecNo + 1, kTdbDataFilePageSize / size, FRun.Bytes);
  if (count < 1) return;
  FRun.First = RecNo + 1;
  FRun.Last = RecNo + count;
  FRun.RecordSize = size;
  FRun.Lowerings = lowerings;
}

int16_t TTdbBaseTable::StepIndexInfo(TTdbIndexNo IndexNo, const TTdbLongIndexInfo& From,
                                     TTdbLongIndexInfo& To, bool Up) {
  if (!CountQuickly(FReadLocks, tltRead)) {
    if (!FDataFile) return RefuseWithoutFiles();
    if (const int16_t locked = TakeReadLock(true); locked < 0) return locked;
  }
  // Looked up under the lock: a change followed there may refill the slots.
  TTdbIndexFile* file =
      IndexNo >= 0 && IndexNo < kMaxIndexSlots ? FIndexFiles[IndexNo].get() : nullptr;
  if (file == nullptr || !file->IsOpen()) {
    // Opened on demand, or named in the error, the whole way.
    EndReadCount();
    return TTdbRelation::StepIndexInfo(IndexNo, From, To, Up);
  }
  const int16_t result = file->StepKey(From.Data(), To.Data(), Up);
  EndReadCount();
  return result;
}

// Memo and blob values

int32_t TTdbBaseTable::BlockValue(TTdbBlockedBinaryFile* File,
                                  const std::function<int32_t(void)>& Read) {
  // A block file left out by a forced open holds no values.
  if (File == nullptr) return 0;
  if (const int16_t locked = WaitRead(); locked < 0) return locked;
  int32_t result = 0;
  try {
    result = Read();
  } catch (const ETdbEngine& E) {
    result = FServices->SetLastError(E);
  }
  EndRead();
  if (result < 0 && FServices->LastErrorCode() != -result)
    FServices->SetLastError(static_cast<int16_t>(-result), FStdName);
  return result;
}

int32_t TTdbBaseTable::GetMemoLength(int16_t, int32_t BlockIdx) {
  return BlockValue(FMemo.get(), [&] { return FMemo->CalcMemoLength(BlockIdx); });
}

int32_t TTdbBaseTable::GetBlobLength(int16_t, int32_t BlockIdx) {
  return BlockValue(FBlob.get(), [&] { return FBlob->CalcBlobLength(BlockIdx); });
}

int16_t TTdbBaseTable::GetBlobType(int16_t, int32_t BlockIdx) {
  return static_cast<int16_t>(
      BlockValue(FBlob.get(), [&] { return FBlob->ReadBlobType(BlockIdx); }));
}

int16_t TTdbBaseTable::ReadMemoString(int16_t, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                                      std::string& MemoStr) {
  MemoStr.clear();
  if (!FMemo) return 0;
  const int16_t result = FMemo->ReadMemo(BlockIdx, MemoStr, SupressCrLf, MaxLen);
  return result < 0 ? FServices->SetLastError(static_cast<int16_t>(-result), FStdName) : int16_t{0};
}

int16_t TTdbBaseTable::ReadBlobData(int16_t, int32_t BlockIdx, std::string& BlobData) {
  BlobData.clear();
  if (!FBlob) return 0;
  const int32_t result = FBlob->ReadString(BlockIdx, BlobData);
  return result < 0 ? FServices->SetLastError(static_cast<int16_t>(-result), FStdName) : int16_t{0};
}

int16_t TTdbBaseTable::ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx,
                                        std::u16string& BlobData) {
  std::string bytes;
  const int16_t result = ReadBlobData(FieldNo, BlockIdx, bytes);
  BlobData.clear();
  if (result < 0) {
    BlobData = u"Error in Blob";
    return result;
  }
  BlobData.resize(bytes.size() / 2);
  for (size_t i = 0; i < BlobData.size(); ++i)
    BlobData[i] = static_cast<char16_t>(
        static_cast<uint16_t>(TdwMemory::ReadInt16(bytes.data(), static_cast<int32_t>(2 * i))));
  return 0;
}

int32_t TTdbBaseTable::GetFirstRecordNo() {
  return FDataFile ? FDataFile->GetFirstRecordNo() : 0;
}
int32_t TTdbBaseTable::GetNextRecordNo(int32_t RecNo) {
  return FDataFile ? FDataFile->GetNextRecordNo(RecNo) : 0;
}
int32_t TTdbBaseTable::GetPrevRecordNo(int32_t RecNo) {
  return FDataFile ? FDataFile->GetPrevRecordNo(RecNo) : 0;
}
int32_t TTdbBaseTable::GetLastRecordNo() {
  return FDataFile ? FDataFile->GetLastRecordNo() : 0;
}

}  // namespace tdb
