#include "engine/core/TdbLockFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <span>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbStream.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Error.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Random.h"

namespace tdb {

namespace {

std::atomic<int32_t> gPauseRange{5};
std::atomic<int32_t> gTableLockTries{4000};
std::atomic<int32_t> gHeaderLockTimeoutMs{kTdbHeaderLockTimeoutMs};

// A lock wait sweeps dead sessions at its first refused try and then once in
// this many rounds (about 0.4 s of pauses): often enough that a workstation
// killed while holding a lock stops nobody for long, seldom enough that the
// per-slot tests, each a round trip on a network file system, stay cheap.
constexpr int32_t kSweepRounds = 100;

// A session that let the write or upgrade lock go while readers waited
// leaves the table to them for at most this many pauses: a live reader
// tries again within one or two, and one that cannot take the table must
// not hold the writer back for long.
constexpr int32_t kGiveWayRounds = 25;

// Opening a lock or record-move file that keeps being refused (another
// process holding it exclusively) gives up after this many pauses.
constexpr int32_t kOpenTries = 4000;

constexpr int32_t kSlotBytes = 55;  // bytes 0-54: all but the owner's locked byte
constexpr int32_t kVitalSignOffset = 55;
constexpr int32_t kNameOffset = 8;
constexpr int32_t kNameMax = 40;
constexpr int32_t kMoveEntrySize = 8;
constexpr int32_t kLockFileMode = kFmOpenReadWrite | kFmShareDenyNone;

int64_t SlotPos(int32_t Index) {
  return kTdbLockHeaderSize + static_cast<int64_t>(kTdbSessionSlotSize) * Index;
}

void Pause() {
  dwSleep(tvl::os::Random(static_cast<uint32_t>(std::max(0, gPauseRange.load()))) + 2);
}

void EncodeHeader(const TTdbTableLockData& H, uint8_t* B) {
  TdwMemory::WriteInt32(B, 0, static_cast<int32_t>(H.Tag));
  TdwMemory::WriteInt16(B, 4, H.Version);
  TdwMemory::WriteInt64(B, 6, H.ChangeCount);
  TdwMemory::WriteInt16(B, 14, H.IndexCount);
  TdwMemory::WriteInt16(B, 16, H.ReadLocks);
  TdwMemory::WriteInt16(B, 18, H.UpgradeLocks);
  TdwMemory::WriteInt16(B, 20, H.WriteLocks);
  TdwMemory::WriteInt16(B, 22, H.LockWaiters);
  TdwMemory::WriteInt16(B, 24, H.WriteWaiters);
  TdwMemory::WriteInt16(B, 26, H.ItemCount);
  TdwMemory::WriteInt16(B, 28, H.SessionCount);
}

void DecodeHeader(const uint8_t* B, TTdbTableLockData& H) {
  H.Tag = static_cast<uint32_t>(TdwMemory::ReadInt32(B, 0));
  H.Version = TdwMemory::ReadInt16(B, 4);
  H.ChangeCount = TdwMemory::ReadInt64(B, 6);
  H.IndexCount = TdwMemory::ReadInt16(B, 14);
  H.ReadLocks = TdwMemory::ReadInt16(B, 16);
  H.UpgradeLocks = TdwMemory::ReadInt16(B, 18);
  H.WriteLocks = TdwMemory::ReadInt16(B, 20);
  H.LockWaiters = TdwMemory::ReadInt16(B, 22);
  H.WriteWaiters = TdwMemory::ReadInt16(B, 24);
  H.ItemCount = TdwMemory::ReadInt16(B, 26);
  H.SessionCount = TdwMemory::ReadInt16(B, 28);
}

// Bytes 0-54 of a slot (the name's length byte is trusted only up to 40).
void DecodeSlot(const uint8_t* B, TTdbSessionLockData& S) {
  S.Id = TdwMemory::ReadInt64(B, 0);
  uint8_t n = std::min<uint8_t>(B[kNameOffset], kNameMax);
  S.Name.assign(reinterpret_cast<const char*>(B + kNameOffset + 1), n);
  S.TableLock = B[49];
  S.DesiredLock = B[50];
  S.EditRecNo = TdwMemory::ReadInt32(B, 51);
}

void EncodeSlot(const TTdbSessionLockData& S, uint8_t* B) {
  std::fill_n(B, kTdbSessionSlotSize, uint8_t{0});
  TdwMemory::WriteInt64(B, 0, S.Id);
  TdwMemory::WriteBPAnsiString(B, kNameOffset, S.Name, kNameMax);
  B[49] = S.TableLock;
  B[50] = S.DesiredLock;
  TdwMemory::WriteInt32(B, 51, S.EditRecNo);
  B[kVitalSignOffset] = S.VitalSign;
}

bool ChangesTable(uint8_t Lock) {
  return Lock == tltUpgrade || Lock == tltWrite;
}

std::u16string ReplaceExtension(std::u16string_view Path, std::u16string_view Ext) {
  std::u16string dir, base, oldExt;
  dwSplitFileName(Path, dir, base, oldExt);
  return dir + base + std::u16string(Ext);
}

}  // namespace

// Holds the header lock for a scope.
class TTdbLockFile::THeaderScope {
 public:
  explicit THeaderScope(TTdbLockFile& Owner) : FOwner(Owner) { FOwner.EnterHeader(); }
  ~THeaderScope() { FOwner.LeaveHeader(); }
  THeaderScope(const THeaderScope&) = delete;
  THeaderScope& operator=(const THeaderScope&) = delete;

 private:
  TTdbLockFile& FOwner;
};

void TTdbLockFile::SetTimings(int32_t PauseRange, int32_t TableLockTries) {
  gPauseRange.store(PauseRange);
  gTableLockTries.store(TableLockTries);
}

void TTdbLockFile::PauseBeforeRetry() {
  Pause();
}

void TTdbLockFile::SetHeaderLockTimeout(int32_t Millis) {
  gHeaderLockTimeoutMs.store(Millis);
}

TTdbLockFile::TTdbLockFile(TdwFileSystem& FileSystem) : FFileSystem(&FileSystem) {}

TTdbLockFile::~TTdbLockFile() {
  LogOut();
}

// ---------------------------------------------------------------------------
// Raw access

void TTdbLockFile::RaiseDamaged(int16_t Code) {
  TdbRaise(Code, FNetFileName);
}

void TTdbLockFile::ReadAt(int64_t Pos, std::span<uint8_t> Data) {
  FNetFile->Seek(Pos, 0);
  if (FNetFile->Read(Data.data(), static_cast<int32_t>(Data.size())) !=
      static_cast<int32_t>(Data.size()))
    RaiseDamaged(kTdbeFileReadError);
}

void TTdbLockFile::WriteAt(int64_t Pos, std::span<const uint8_t> Data) {
  FNetFile->Seek(Pos, 0);
  if (FNetFile->Write(Data.data(), static_cast<int32_t>(Data.size())) !=
      static_cast<int32_t>(Data.size()))
    RaiseDamaged(kTdbeFileWriteError);
}

void TTdbLockFile::ReadHeader() {
  std::array<uint8_t, kTdbLockHeaderSize> b;
  FNetFile->Seek(0, 0);
  if (FNetFile->Read(b.data(), kTdbLockHeaderSize) != kTdbLockHeaderSize)
    RaiseDamaged(kTdbeInvalidLockFile);
  DecodeHeader(b.data(), FTableLockData);
  if (FTableLockData.Tag != kTdbLockFileTag || FTableLockData.Version != kTdbLockFileVersion)
    RaiseDamaged(kTdbeInvalidLockFile);
}

void TTdbLockFile::WriteHeader() {
  std::array<uint8_t, kTdbLockHeaderSize> b;
  EncodeHeader(FTableLockData, b.data());
  WriteAt(0, b);
}

void TTdbLockFile::ReadSlot(int32_t Index, TTdbSessionLockData& Data) {
  std::array<uint8_t, kSlotBytes> b;
  ReadAt(SlotPos(Index), b);
  DecodeSlot(b.data(), Data);
  if (Index == FSessionDataPos) FFileEditRecNo = Data.EditRecNo;
}

void TTdbLockFile::WriteSlot(int32_t Index, const TTdbSessionLockData& Data, bool Whole) {
  std::array<uint8_t, kTdbSessionSlotSize> b;
  EncodeSlot(Data, b.data());
  WriteAt(SlotPos(Index), std::span<const uint8_t>(b.data(), Whole ? b.size() : kSlotBytes));
  if (Index == FSessionDataPos) FFileEditRecNo = Data.EditRecNo;
}

// ---------------------------------------------------------------------------
// Header lock

void TTdbLockFile::EnterHeader() {
  if (!FNetFile) TdbRaise(FAbandoned ? kTdbeTableLocked : kTdbeLoginError);  // not logged in
  if (FEntered == 0) {
    // A live holder keeps it only for a few reads and writes, and a dead
    // one's lock went with its process. One held for longer is a hung
    // process or a lock the network file system lost: waiting on would hang
    // this workstation for good.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gHeaderLockTimeoutMs.load());
    while (!FNetFile->LockRange(0, 4, true)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        Abandon();
        TdbRaise(kTdbeTableLocked);
      }
      Pause();
    }
    try {
      ReadHeader();
      if (FSessionDataPos >= 0) {
        const int32_t edit = FSessionLockData.EditRecNo;
        ReadSlot(FSessionDataPos, FSessionLockData);
        // Under this session's write lock nobody else writes its slot: the
        // record lock kept in memory is the true one.
        if (FEditGathered) FSessionLockData.EditRecNo = edit;
      }
    } catch (...) {
      FNetFile->UnlockRange(0, 4, true);
      throw;
    }
  }
  ++FEntered;
}

void TTdbLockFile::LeaveHeader() {
  if (FEntered <= 0) return;
  if (--FEntered == 0) FNetFile->UnlockRange(0, 4, true);
}

// ---------------------------------------------------------------------------
// Log in and out

bool TTdbLockFile::OpenOrCreateLockFile() {
  for (int32_t created = 0; created < 2; ++created) {
    try {
      FNetFile = std::make_unique<TdwFileSystemStream>(FNetFileName, kLockFileMode, *FFileSystem);
      return true;
    } catch (const EdwFileNotFoundError&) {
    } catch (const EFOpenError& E) {
      const int32_t error = FFileSystem->GetLastError();
      // Held exclusively for a moment: being deleted, or probed by a delete.
      if (error == tvl::os::kErrorSharingViolation) return false;
      // A missing directory: creating the file tells what is wrong.
      if (error != tvl::os::kErrorPathNotFound)
        throw ETdbEngine::CreateMsg(
            kTdbeLoginError,
            std::u16string(TdbErrorTemplate(kTdbeLoginError)) + u": " + E.Message());
    }
    // Made whole under a name of its own, then named without replacing: no
    // session ever sees a lock file without its header, and a racing
    // creator never empties one that is in use.
    FFileSystem->ForcePath(dwExtractFileDir(FNetFileName));
    // The process id keeps the names of processes apart; a name taken all
    // the same (held by another creator) is drawn again.
    std::u16string temp;
    int32_t handle = -1;
    for (int32_t draw = 0; draw < 100 && !TdwFileSystem::IsValidHandle(handle); ++draw) {
      temp = FNetFileName + u"." + dwUtf8ToUtf16(std::to_string(tvl::os::ProcessId())) + u"." +
             dwUtf8ToUtf16(std::to_string(tvl::os::Random(0x7FFFFFFF))) + u".tmp";
      if (FFileSystem->FileExists(temp)) continue;
      handle = FFileSystem->CreateFile(temp);
      if (!TdwFileSystem::IsValidHandle(handle) &&
          FFileSystem->GetLastError() != tvl::os::kErrorSharingViolation)
        break;
    }
    if (!TdwFileSystem::IsValidHandle(handle)) TdbRaise(kTdbeNoWriteAccess, FNetFileName);
    TTdbTableLockData header;
    header.Tag = kTdbLockFileTag;
    header.Version = kTdbLockFileVersion;
    std::array<uint8_t, kTdbLockHeaderSize> b;
    EncodeHeader(header, b.data());
    bool written =
        FFileSystem->FileWrite(handle, 0, std::as_bytes(std::span(b))) == kTdbLockHeaderSize;
    FFileSystem->CloseFile(handle);
    if (!written) {
      FFileSystem->DeleteFile(temp);
      TdbRaise(kTdbeNoWriteAccess, FNetFileName);
    }
    if (!FFileSystem->RenameFile(temp, FNetFileName)) {
      int32_t error = FFileSystem->GetLastError();
      FFileSystem->DeleteFile(temp);
      // Named by a racing creator, or the name was taken from under it: the
      // next round opens or makes the lock file again.
      if (error != tvl::os::kErrorAlreadyExists && error != tvl::os::kErrorFileNotFound)
        TdbRaise(kTdbeNoWriteAccess, FNetFileName);
    }
  }
  return false;
}

void TTdbLockFile::OpenMoveFile() {
  FMovFile = std::make_unique<TdwFileSystemTdbStream>(*FFileSystem);
  for (int32_t tries = 0;; ++tries) {
    if (FMovFile->Reset(FMovFileName, kLockFileMode) == 0) break;
    // An existing file is never recreated here: only one nobody has open
    // could be emptied, but its moves may still be unread by a session
    // between its login and this step.
    if (!FFileSystem->FileExists(FMovFileName) &&
        FMovFile->Rewrite(FMovFileName, kLockFileMode, 0) == 0)
      break;
    if (tries >= kOpenTries) TdbRaise(kTdbeLoginError);
    Pause();
  }
  int64_t size = FMovFile->Size();
  if (size < 0) TdbRaise(kTdbeLoginError);
  FMovePos = size;
  FOwnMoves.clear();
}

void TTdbLockFile::TakeSlot() {
  const int32_t items = FTableLockData.ItemCount;
  int32_t pos = -1;
  TTdbSessionLockData slot;
  for (int32_t i = 0; i < items && pos < 0; ++i) {
    ReadSlot(i, slot);
    if (slot.Id == 0 && FNetFile->LockRange(SlotPos(i) + kVitalSignOffset, 1, true)) pos = i;
  }
  if (pos < 0) {
    if (items >= INT16_MAX) TdbRaise(kTdbeLoginError);
    if (!FNetFile->LockRange(SlotPos(items) + kVitalSignOffset, 1, true)) TdbRaise(kTdbeLoginError);
    pos = items;
    FTableLockData.ItemCount = static_cast<int16_t>(items + 1);
  }
  try {
    FSessionLockData = TTdbSessionLockData{};
    FSessionLockData.Id = FSessionId;
    FSessionLockData.Name = tvl::locale::ToSystemAnsi(FSessionName).substr(0, kNameMax);
    FSessionLockData.VitalSign = 255;
    WriteSlot(pos, FSessionLockData, true);
    ++FTableLockData.SessionCount;
    WriteHeader();
  } catch (...) {
    FNetFile->UnlockRange(SlotPos(pos) + kVitalSignOffset, 1, true);
    throw;
  }
  FSessionDataPos = pos;
  FFileEditRecNo = 0;
  SetTableLock(tltNone);
  FChangeCount = 0;
}

void TTdbLockFile::LogIn(std::u16string_view BaseFileName, int32_t TableLevel, bool IsRelTable) {
  LogOut();
  FAbandoned = false;
  const std::u16string_view netExt = TableLevel >= 6 ? u".tdbl" : IsRelTable ? u".rnt" : u".net";
  const std::u16string_view movExt = TableLevel >= 6 ? u".tdbv" : IsRelTable ? u".rmv" : u".mov";
  FNetFileName = std::u16string(BaseFileName) + std::u16string(netExt);
  FMovFileName = ReplaceExtension(BaseFileName, movExt);
  for (int32_t tries = 0;; ++tries) {
    if (OpenOrCreateLockFile()) {
      try {
        EnterHeader();
      } catch (...) {
        FNetFile.reset();
        throw;
      }
      // The file may have been deleted by the last session between our open
      // and our lock; a session on a deleted file would be alone with it.
      if (FNetFile->IsFileAt(FNetFileName)) break;
      LeaveHeader();
      FNetFile.reset();
    }
    if (tries >= kOpenTries) TdbRaise(kTdbeLoginError);
    Pause();
  }
  try {
    RemoveDeadSessions();
    TakeSlot();
  } catch (...) {
    LeaveHeader();
    FNetFile.reset();
    throw;
  }
  LeaveHeader();
  try {
    OpenMoveFile();
  } catch (...) {
    LogOut();
    throw;
  }
}

void TTdbLockFile::Abandon() {
  // Moves gathered under the write lock still go out: until this session's
  // byte-55 lock goes with the file, nobody else can take the write lock,
  // and only its holder appends.
  if (!FGatheredMoves.empty() && FMovFile) {
    const int64_t size = FMovFile->Size();
    if (size >= 0) FMovFile->WriteNBytes(size, std::as_bytes(std::span(FGatheredMoves)), false);
  }
  // Nothing of the lock file can be written without its header lock: closing
  // it drops this session's byte-55 lock, so the next sweep of any other
  // session clears the slot, its locks and its wish, and counts a write lock
  // it held as a change.
  CloseFiles();
  FAbandoned = true;
}

void TTdbLockFile::CloseFiles() {
  FEntered = 0;
  FMovFile.reset();
  FNetFile.reset();
  FSessionDataPos = -1;
  SetTableLock(tltNone);
  FGatheredMoves.clear();
  FEditGathered = false;
}

void TTdbLockFile::SetTableLock(TTdbTableLockType Lock) {
  FTableLock = Lock;
  // What the others edit is known only for as long as they cannot lock.
  FOthersEditsKnown = false;
}

void TTdbLockFile::LogOut() {
  if (!FNetFile) {
    FMovFile.reset();
    return;
  }
  bool last = false;
  // Logging out cannot fail: whatever goes wrong, closing the file drops the
  // session's byte-55 lock and the next sweep clears its slot.
  try {
    THeaderScope scope(*this);
    if (FSessionDataPos >= 0) {
      try {
        WriteGathered();
      } catch (const ETdbEngine&) {
      }
      // A lock still held is released properly, so that a write counts as
      // a change for the other sessions.
      Release(FTableLock);
      SetTableLock(tltNone);
      const int32_t pos = FSessionDataPos;
      FNetFile->UnlockRange(SlotPos(pos) + kVitalSignOffset, 1, true);
      FSessionDataPos = -1;
      WriteSlot(pos, TTdbSessionLockData{}, false);
      --FTableLockData.SessionCount;
      WriteHeader();
    }
    RemoveDeadSessions();
    last = FTableLockData.SessionCount <= 0;
    if (last && FMovFile) {
      // Under the header lock no other session can be logged in, nor come in.
      FMovFile->Close();
      FFileSystem->DeleteFile(FMovFileName);
    }
  } catch (...) {
    last = false;
  }
  CloseFiles();
  // Refused while another session still has the file open; it then stays.
  if (last) FFileSystem->DeleteFile(FNetFileName);
}

// ---------------------------------------------------------------------------
// Dead sessions

bool TTdbLockFile::RemoveDeadSessions() {
  TTdbTableLockData& h = FTableLockData;
  const int64_t size = FNetFile->GetSize();
  int32_t items = std::max<int32_t>(0, h.ItemCount);
  int32_t reads = 0, upgrades = 0, writes = 0, waiters = 0, writeWaiters = 0, sessions = 0;
  bool removed = false, changed = false;
  TTdbSessionLockData slot;
  ++FSweeps;
  for (int32_t i = 0; i < items; ++i) {
    if (size < SlotPos(i + 1)) {
      items = static_cast<int32_t>(std::max<int64_t>(0, (size - kTdbLockHeaderSize)) /
                                   kTdbSessionSlotSize);
      FNetFile->SetSize(SlotPos(items));
      break;
    }
    ReadSlot(i, slot);
    if (slot.Id == 0) continue;
    if (i != FSessionDataPos && !FNetFile->IsRangeLocked(SlotPos(i) + kVitalSignOffset, 1)) {
      // Its process ended without logging out. Writes it made under an
      // upgrade or write lock were never announced: announce them now.
      if (ChangesTable(slot.TableLock)) changed = true;
      WriteSlot(i, TTdbSessionLockData{}, false);
      removed = true;
      continue;
    }
    ++sessions;
    if (slot.DesiredLock != 0) ++waiters;
    if (slot.DesiredLock == tltWrite) ++writeWaiters;
    switch (slot.TableLock) {
      case tltRead:
        if (writes > 0)
          throw ETdbEngine::CreateMsg(kTdbeNetworkError, u"net file contains read and write locks");
        ++reads;
        break;
      case tltUpgrade:
        if (upgrades + writes > 0)
          throw ETdbEngine::CreateMsg(kTdbeNetworkError,
                                      u"net file contains upgrade and write locks");
        ++upgrades;
        break;
      case tltWrite:
        if (reads > 0)
          throw ETdbEngine::CreateMsg(kTdbeNetworkError, u"net file contains read and write locks");
        if (upgrades + writes > 0)
          throw ETdbEngine::CreateMsg(kTdbeNetworkError,
                                      u"net file contains upgrade and write locks");
        ++writes;
        break;
      default:
        break;
    }
  }
  // A holder that went between the two writes of its release (a process
  // killed, a header write refused) left its slot saying the lock is gone
  // and the header still counting it, with the count its release raised
  // never stored: its writes are announced here, or the others would go on
  // reading the table as it was before them.
  if (h.UpgradeLocks > upgrades || h.WriteLocks > writes) changed = true;
  bool differs = h.ReadLocks != reads || h.UpgradeLocks != upgrades || h.WriteLocks != writes ||
                 h.LockWaiters != waiters || h.WriteWaiters != writeWaiters ||
                 h.SessionCount != sessions || h.ItemCount != items || changed;
  if (differs) {
    h.ReadLocks = static_cast<int16_t>(reads);
    h.UpgradeLocks = static_cast<int16_t>(upgrades);
    h.WriteLocks = static_cast<int16_t>(writes);
    h.LockWaiters = static_cast<int16_t>(waiters);
    h.WriteWaiters = static_cast<int16_t>(writeWaiters);
    h.SessionCount = static_cast<int16_t>(sessions);
    h.ItemCount = static_cast<int16_t>(items);
    if (changed) RaiseChangeCount();
    WriteHeader();
  }
  if (removed && FOnHijack) FOnHijack(*this);
  return removed;
}

// ---------------------------------------------------------------------------
// Table locks

void TTdbLockFile::RaiseChangeCount() {
  // Wraps instead of overflowing; sessions compare for a difference.
  FTableLockData.ChangeCount =
      static_cast<int64_t>(static_cast<uint64_t>(FTableLockData.ChangeCount) + 1);
}

void TTdbLockFile::Release(TTdbTableLockType Lock) {
  TTdbTableLockData& h = FTableLockData;
  switch (Lock) {
    case tltRead:
      if (h.ReadLocks > 0) --h.ReadLocks;
      return;
    case tltUpgrade:
      h.UpgradeLocks = 0;
      break;
    case tltWrite:
      h.WriteLocks = 0;
      break;
    default:
      return;
  }
  const int64_t before = h.ChangeCount;
  RaiseChangeCount();
  // The session's own change needs no follow, but a change of another that
  // it has not followed yet must still show: a dead writer's that the sweep
  // announced under the read lock this lock was raised from, followed only
  // after what the writer left is taken up under it. Counted as followed,
  // the session would read the table for good from what it cached before.
  if (FChangeCount == before) FChangeCount = h.ChangeCount;
  // Taken again at once, the lock would pass waiting readers by as often
  // as this one comes back: it waits until they have had it. Waiting
  // writers are not waited for: they take it at their next try all the
  // same, and each hand-over to a sleeping process would cost a wake-up.
  FGiveWay = h.LockWaiters > h.WriteWaiters;
  FGivenWayAt = h.ChangeCount;
}

void TTdbLockFile::Take(TTdbTableLockType Lock) {
  TTdbTableLockData& h = FTableLockData;
  switch (Lock) {
    case tltRead:
      ++h.ReadLocks;
      break;
    case tltUpgrade:
      h.UpgradeLocks = 1;
      break;
    case tltWrite:
      h.WriteLocks = 1;
      break;
    default:
      break;
  }
}

bool TTdbLockFile::TryLock(TTdbTableLockType FromLock, TTdbTableLockType ToLock, bool ReadersTurn) {
  const TTdbTableLockData& h = FTableLockData;
  const int32_t held = h.ReadLocks + h.UpgradeLocks + h.WriteLocks;
  switch (ToLock) {
    case tltRead:
      if (h.WriteLocks != 0 || (h.WriteWaiters != 0 && !ReadersTurn)) return false;
      break;
    case tltUpgrade:
      if (FromLock == tltUpgrade || FromLock == tltWrite) return false;
      if (h.UpgradeLocks + h.WriteLocks != 0) return false;
      break;
    case tltWrite:
      if (FromLock == tltWrite) return false;
      // The lock this session holds itself is the one allowed.
      if (held > (FromLock == tltNone ? 0 : 1)) return false;
      break;
    default:
      return false;
  }
  // The held lock gives way to the new one, so that the header counts each
  // session's lock once, as its slot does.
  Release(FromLock);
  Take(ToLock);
  FSessionLockData.TableLock = ToLock;
  return true;
}

bool TTdbLockFile::LockTable(TTdbTableLockType FromLock, TTdbTableLockType ToLock, bool Immediate,
                             const std::function<void()>& BeforeWait) {
  THeaderScope scope(*this);
  // Nobody wrote since this session let the table go to waiting readers:
  // they get it first. Not while this session holds a lock, which keeps
  // them out anyway, nor for an immediate try. Until they have it, this
  // session is no waiter itself, so that it keeps none of them out.
  if (FGiveWay && !Immediate && FromLock == tltNone) {
    for (int32_t round = 0; round < kGiveWayRounds && FTableLockData.ChangeCount == FGivenWayAt &&
                            FTableLockData.LockWaiters > FTableLockData.WriteWaiters;
         ++round) {
      // Waiters that died wait for nothing.
      if (round == 0 && RemoveDeadSessions()) break;
      LeaveHeader();
      Pause();
      EnterHeader();
    }
  }
  FGiveWay = false;
  // A waiting writer keeps new readers out; a reader that waited while a
  // write went by is no longer new, and comes in before the next writer
  // that finds the table free, or a stream of writers would keep it out
  // for good.
  const int64_t waitedFrom = FTableLockData.ChangeCount;
  const auto tryLock = [&] {
    return TryLock(FromLock, ToLock, FTableLockData.ChangeCount != waitedFrom);
  };
  bool granted = tryLock();
  if (granted) {
    WriteLockState();
  } else if (!Immediate) {
    FSessionLockData.DesiredLock = ToLock;
    ++FTableLockData.LockWaiters;
    if (ToLock == tltWrite) ++FTableLockData.WriteWaiters;
    WriteLockState();
    if (BeforeWait) {
      LeaveHeader();
      BeforeWait();
      EnterHeader();
      granted = tryLock();
    }
    const int32_t tries = gTableLockTries.load();
    for (int32_t round = 0; round < tries && !granted; ++round) {
      // A holder that died is recognised at once, not after the whole wait.
      if (round % kSweepRounds == 0 && RemoveDeadSessions()) {
        granted = tryLock();
        if (granted) break;
      }
      LeaveHeader();
      Pause();
      EnterHeader();
      granted = tryLock();
    }
    if (!granted && RemoveDeadSessions()) granted = tryLock();
    FSessionLockData.DesiredLock = 0;
    if (ToLock == tltWrite && FTableLockData.WriteWaiters > 0) --FTableLockData.WriteWaiters;
    if (FTableLockData.LockWaiters > 0) --FTableLockData.LockWaiters;
    WriteLockState();
  }
  if (granted) SetTableLock(ToLock);
  return granted;
}

void TTdbLockFile::UnlockTable(TTdbTableLockType FromLock, TTdbTableLockType ToLock) {
  THeaderScope scope(*this);
  // The moves are in the file before the release lets anybody look. Moves
  // that cannot be written stay gathered for the next try (the failure was
  // reported where the write ended); the lock goes all the same, since a
  // session that keeps it stops every other workstation.
  try {
    WriteGathered();
  } catch (const ETdbEngine&) {
  }
  Release(FromLock);
  Take(ToLock);
  FSessionLockData.TableLock = ToLock;
  WriteLockState();
  SetTableLock(ToLock);
}

void TTdbLockFile::WriteLockState() {
  try {
    WriteOwnSlot();
    WriteHeader();
  } catch (const ETdbEngine&) {
    // The file goes on saying what it said before: a lock or a wish this
    // session no longer has. Every session, this one too, would wait on it
    // for good, since a live session's slot is never swept and each lock
    // reads the slot back from the file. Given up, the file drops this
    // session's byte-55 lock, so the next sweep clears the slot and counts
    // the header anew from the slots that live.
    Abandon();
    throw;
  }
}

bool TTdbLockFile::UnlockTableIfRequired(TTdbTableLockType FromLock, TTdbTableLockType ToLock) {
  THeaderScope scope(*this);
  if (FTableLockData.LockWaiters <= 0) return false;
  UnlockTable(FromLock, ToLock);
  return true;
}

bool TTdbLockFile::LockExclusive() {
  try {
    EnterHeader();
  } catch (...) {
    return false;
  }
  try {
    RemoveDeadSessions();
    if (FTableLockData.SessionCount == 1 && FSessionDataPos >= 0) return true;
  } catch (...) {
  }
  LeaveHeader();
  return false;
}

void TTdbLockFile::UnlockExclusive() {
  LeaveHeader();
}

// ---------------------------------------------------------------------------
// Record locks

bool TTdbLockFile::TryLockRecord(int32_t RecordNo) {
  if (FTableLockData.WriteLocks != 0 && FTableLock != tltWrite) return false;
  const int32_t items = std::max<int32_t>(0, FTableLockData.ItemCount);
  std::vector<uint8_t> slots(static_cast<size_t>(items) * kTdbSessionSlotSize);
  if (!slots.empty()) ReadAt(SlotPos(0), slots);
  if (HoldsWriteLock()) NoteOthersEdits(slots);
  for (int32_t i = 0; i < items; ++i) {
    const uint8_t* s = slots.data() + static_cast<size_t>(i) * kTdbSessionSlotSize;
    if (i != FSessionDataPos && TdwMemory::ReadInt64(s, 0) != 0 &&
        TdwMemory::ReadInt32(s, 51) == RecordNo)
      return false;
  }
  FSessionLockData.EditRecNo = RecordNo;
  WriteOwnSlot();
  return true;
}

void TTdbLockFile::NoteOthersEdits(std::span<const uint8_t> Slots) {
  FOthersEdits.clear();
  const auto items = static_cast<int32_t>(Slots.size() / kTdbSessionSlotSize);
  for (int32_t i = 0; i < items; ++i) {
    const uint8_t* s = Slots.data() + static_cast<size_t>(i) * kTdbSessionSlotSize;
    const int32_t edited = TdwMemory::ReadInt32(s, 51);
    if (i != FSessionDataPos && TdwMemory::ReadInt64(s, 0) != 0 && edited != 0)
      FOthersEdits.push_back(edited);
  }
  FOthersEditsKnown = true;
}

const std::vector<int32_t>& TTdbLockFile::OthersEdits() {
  if (!FOthersEditsKnown) {
    THeaderScope scope(*this);
    const int32_t items = std::max<int32_t>(0, FTableLockData.ItemCount);
    std::vector<uint8_t> slots(static_cast<size_t>(items) * kTdbSessionSlotSize);
    if (!slots.empty()) ReadAt(SlotPos(0), slots);
    NoteOthersEdits(slots);
  }
  return FOthersEdits;
}

bool TTdbLockFile::LockRecord(int32_t RecordNo) {
  if (HoldsWriteLock()) {
    // Nobody else can lock a record now, nor read this session's slot for
    // anything but information: the lock is kept in memory until the write
    // lock goes. A record another session edits (or edited: it may have
    // given it up since) is asked of the file.
    const std::vector<int32_t>& others = OthersEdits();
    if (std::find(others.begin(), others.end(), RecordNo) == others.end()) {
      FSessionLockData.EditRecNo = RecordNo;
      GatherEdit();
      return true;
    }
  }
  THeaderScope scope(*this);
  if (TryLockRecord(RecordNo)) return true;
  // A session that died editing the record or holding the write lock holds
  // nothing: recognised at the first refusal, not after the wait.
  if (RemoveDeadSessions() && TryLockRecord(RecordNo)) return true;
  const auto writeLockedElsewhere = [this] {
    return FTableLockData.WriteLocks != 0 && FTableLock != tltWrite;
  };
  if (writeLockedElsewhere()) {
    // Another session keeps its write lock a moment after its last change;
    // waiting as a table-lock waiter makes it let go, so that an edit right
    // after another workstation's post is not refused.
    ++FTableLockData.LockWaiters;
    WriteHeader();
    // An explicit table lock is not let go: after a second the edit is refused.
    bool granted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int32_t round = 1;
         !granted && writeLockedElsewhere() && std::chrono::steady_clock::now() < deadline;
         ++round) {
      LeaveHeader();
      Pause();
      EnterHeader();
      granted = TryLockRecord(RecordNo);
      if (!granted && round % kSweepRounds == 0 && RemoveDeadSessions())
        granted = TryLockRecord(RecordNo);
    }
    if (FTableLockData.LockWaiters > 0) --FTableLockData.LockWaiters;
    WriteHeader();
    if (granted) return true;
  } else {
    LeaveHeader();
    Pause();
    EnterHeader();
  }
  if (TryLockRecord(RecordNo)) return true;
  return RemoveDeadSessions() && TryLockRecord(RecordNo);
}

void TTdbLockFile::UnlockRecord(int32_t) {
  if (HoldsWriteLock()) {
    FSessionLockData.EditRecNo = 0;
    GatherEdit();
    return;
  }
  THeaderScope scope(*this);
  FSessionLockData.EditRecNo = 0;
  WriteOwnSlot();
}

bool TTdbLockFile::OtherSessionEditsRecord() {
  THeaderScope scope(*this);
  auto edited = [this] {
    const int32_t items = std::max<int32_t>(0, FTableLockData.ItemCount);
    TTdbSessionLockData slot;
    for (int32_t i = 0; i < items; ++i) {
      ReadSlot(i, slot);
      if (i != FSessionDataPos && slot.Id != 0 && slot.EditRecNo != 0) return true;
    }
    return false;
  };
  // A session that died editing holds nothing.
  return edited() && (!RemoveDeadSessions() || edited());
}

bool TTdbLockFile::OtherSessionMayEditRecord() {
  if (HoldsWriteLock()) return !OthersEdits().empty();
  return OtherSessionEditsRecord();
}

void TTdbLockFile::SwitchRecordLock(int32_t FromRecNo, int32_t ToRecNo) {
  const bool gathering = HoldsWriteLock();
  if (gathering) {
    if (FSessionLockData.EditRecNo == FromRecNo) {
      FSessionLockData.EditRecNo = ToRecNo;
      GatherEdit();
    }
    const std::vector<int32_t>& others = OthersEdits();
    if (std::find(others.begin(), others.end(), FromRecNo) == others.end()) return;
    std::replace(FOthersEdits.begin(), FOthersEdits.end(), FromRecNo, ToRecNo);
  }
  THeaderScope scope(*this);
  const int32_t items = std::max<int32_t>(0, FTableLockData.ItemCount);
  TTdbSessionLockData slot;
  for (int32_t i = 0; i < items; ++i) {
    if (gathering && i == FSessionDataPos) continue;
    ReadSlot(i, slot);
    if (slot.Id == 0 || slot.EditRecNo != FromRecNo) continue;
    slot.EditRecNo = ToRecNo;
    WriteSlot(i, slot, false);
    if (i == FSessionDataPos) FSessionLockData.EditRecNo = ToRecNo;
  }
}

// ---------------------------------------------------------------------------
// Counters and information

bool TTdbLockFile::CheckUpdate() {
  THeaderScope scope(*this);
  // A session that died holding the upgrade or write lock never released
  // it, so nothing it acknowledged raised the count: its writes wait in the
  // table's redo file. Only a sweep announces them, and sweeps come with
  // lock waits; a session that follows changes here without a lock (a
  // cursor before it walks, and an empty table is walked without one)
  // would read the table as it was until somebody else waits. Looked for
  // only while another session holds such a lock, a live one most often.
  if (FChangeCount == FTableLockData.ChangeCount && FTableLock < tltUpgrade &&
      FTableLockData.UpgradeLocks + FTableLockData.WriteLocks > 0)
    RemoveDeadSessions();
  return FChangeCount != FTableLockData.ChangeCount;
}

void TTdbLockFile::WriteIndexCount(int16_t IndexCount) {
  THeaderScope scope(*this);
  FTableLockData.IndexCount = IndexCount;
  WriteHeader();
}

int16_t TTdbLockFile::ReadLockWaiters() {
  THeaderScope scope(*this);
  return FTableLockData.LockWaiters;
}

void TTdbLockFile::GetLockInfo(TTdbTableUsage& TableUsage) {
  THeaderScope scope(*this);
  const TTdbTableLockData& h = FTableLockData;
  TableUsage.ItemCount = h.ItemCount;
  TableUsage.UserCount = h.SessionCount;
  TableUsage.ReadCount = h.ReadLocks;
  TableUsage.UpgradeCount = h.UpgradeLocks;
  TableUsage.WriteCount = h.WriteLocks;
  TableUsage.WaitCount = h.LockWaiters;
  TableUsage.WaitWriteCount = h.WriteWaiters;
  TableUsage.UpdateCount = static_cast<uint32_t>(h.ChangeCount);
  TableUsage.UserInfo.clear();
  const int64_t size = FNetFile->GetSize();
  const int32_t items = std::min<int32_t>(std::max<int32_t>(0, h.ItemCount), kTdbMaxUserInfo);
  TTdbSessionLockData slot;
  for (int32_t i = 0; i < items && SlotPos(i + 1) <= size; ++i) {
    ReadSlot(i, slot);
    TTdbUserLockInfo& info = TableUsage.UserInfo.emplace_back();
    info.SessionName = slot.Name;
    info.SessionId = static_cast<int32_t>(slot.Id);
    info.InUse = slot.Id != 0 ? 1 : 0;
    info.TableLock = slot.TableLock == tltWrite     ? -1
                     : slot.TableLock <= tltUpgrade ? slot.TableLock
                                                    : 0;
    // Its own record lock may be kept in memory under its write lock.
    info.EditRecNo = i == FSessionDataPos ? FSessionLockData.EditRecNo : slot.EditRecNo;
  }
}

// ---------------------------------------------------------------------------
// Record moves

void TTdbLockFile::AddRecordMove(int32_t FromRecNo, int32_t ToRecNo) {
  std::array<uint8_t, kMoveEntrySize> b;
  TdwMemory::WriteInt32(b.data(), 0, ToRecNo);
  TdwMemory::WriteInt32(b.data(), 4, FromRecNo);
  FGatheredMoves.insert(FGatheredMoves.end(), b.begin(), b.end());
  if (HoldsWriteLock()) return;
  THeaderScope scope(*this);
  WriteGathered();
}

void TTdbLockFile::FlushRecordMoves() {
  if (FGatheredMoves.empty() && !FEditGathered) return;
  THeaderScope scope(*this);
  WriteGathered();
}

void TTdbLockFile::WriteGathered() {
  if (FEditGathered) WriteOwnSlot();
  if (FGatheredMoves.empty()) return;
  // Appends of several sessions must not land on one another: the header
  // lock keeps them apart.
  const int64_t size = FMovFile->Size();
  if (size < 0) TdbRaise(kTdbeFileWriteError, FMovFileName);
  if (FMovFile->WriteNBytes(size, std::as_bytes(std::span(FGatheredMoves)), false) != 0)
    TdbRaise(kTdbeFileWriteError, FMovFileName);
  const auto written = static_cast<int64_t>(FGatheredMoves.size());
  FGatheredMoves.clear();
  // Moves of others not read yet stay readable; only these entries are
  // skipped.
  if (FMovePos == size) {
    FMovePos = size + written;
  } else {
    FOwnMoves.emplace_back(size, size + written);
  }
}

bool TTdbLockFile::ReadRecordMove(int32_t& FromRecNo, int32_t& ToRecNo) {
  if (!FMovFile) return false;
  const int64_t size = FMovFile->Size();
  if (size < 0) TdbRaise(kTdbeFileReadError, FMovFileName);
  while (FMovePos + kMoveEntrySize <= size) {
    const int64_t pos = FMovePos;
    FMovePos += kMoveEntrySize;
    auto own = std::find_if(FOwnMoves.begin(), FOwnMoves.end(),
                            [pos](const auto& R) { return pos >= R.first && pos < R.second; });
    if (own != FOwnMoves.end()) {
      FMovePos = own->second;
      FOwnMoves.erase(own);
      continue;
    }
    std::array<uint8_t, kMoveEntrySize> b;
    if (FMovFile->ReadNBytes(pos, std::as_writable_bytes(std::span(b)), false) != 0)
      TdbRaise(kTdbeFileReadError, FMovFileName);
    ToRecNo = TdwMemory::ReadInt32(b.data(), 0);
    FromRecNo = TdwMemory::ReadInt32(b.data(), 4);
    if (ToRecNo < 1 || FromRecNo < 1) TdbRaise(kTdbeFileReadError, FMovFileName);
    return true;
  }
  return false;
}

}  // namespace tdb
