#include "engine/core/TdbStream.h"

#include <limits>
#include <utility>

#include "engine/core/dwCrypt.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "platform/os/Error.h"
#include "platform/os/Random.h"

namespace tdb {

namespace {

// The file system's last error for a transfer that touched bytes another
// holder has locked.
constexpr int32_t kLockViolation = 33;
// How often Lock asks for byte 0 before it gives up.
constexpr int32_t kLockTries = 1000;

// The file system counts bytes in 32 bits.
bool FitsATransfer(size_t Count) {
  return Count <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

// StartPos + Length, false when it does not fit.
bool RangeEnd(int64_t StartPos, int64_t Length, int64_t& End) {
  return !__builtin_add_overflow(StartPos, Length, &End);
}

}  // namespace

TdwFileSystemTdbStream::TdwFileSystemTdbStream(TdwFileSystem& FileSystem)
    : FFileSystem(&FileSystem) {}

TdwFileSystemTdbStream::~TdwFileSystemTdbStream() {
  CloseHandle();
}

bool TdwFileSystemTdbStream::IsAtName() const {
  return IsOpen() && FFileSystem->IsSameFile(FHandle, FFileName);
}

bool TdwFileSystemTdbStream::EnsureOpen() {
  if (IsOpen()) return true;
  FHandle = FFileSystem->OpenFile(FFileName, FFileMode);
  if (TdwFileSystem::IsValidHandle(FHandle)) return true;
  FHandle = -1;
  FError = kTdbStreamOpenFailed;
  return false;
}

void TdwFileSystemTdbStream::CloseHandle() {
  if (IsOpen()) FFileSystem->CloseFile(FHandle);
  FHandle = -1;
  FLockCount = 0;
  FMadeAsWritten = false;
}

int16_t TdwFileSystemTdbStream::Reset(std::u16string_view Name, uint8_t Access) {
  // Opening over a handle still open would leak it, and an exclusive open
  // would be refused by the stream's own handle.
  CloseHandle();
  FFileName = Name;
  FFileMode = Access;
  FError = kTdbStreamOk;
  return EnsureOpen() ? 0 : -kTdbStreamOpenFailed;
}

int16_t TdwFileSystemTdbStream::Rewrite(std::u16string_view Name, uint8_t Access,
                                        TTdbLowFileRights Rights) {
  (void)Rights;
  CloseHandle();
  FFileName = Name;
  FFileMode = Access;
  FError = kTdbStreamOk;
  int32_t created = FFileSystem->CreateFile(FFileName);
  if (!TdwFileSystem::IsValidHandle(created)) {
    FError = kTdbStreamWriteFailed;
    return -kTdbStreamWriteFailed;
  }
  // The creating handle reads and writes exclusively: kept where that is
  // the mode asked, else opened again with the caller's mode.
  if (Access == (kFmOpenReadWrite | kFmShareExclusive)) {
    FHandle = created;
    return 0;
  }
  FFileSystem->CloseFile(created);
  return EnsureOpen() ? 0 : -kTdbStreamOpenFailed;
}

int16_t TdwFileSystemTdbStream::RewriteAsWritten(std::u16string_view Name) {
  constexpr uint8_t kMode = kFmOpenReadWrite | kFmShareExclusive;
  CloseHandle();
  FFileName = Name;
  FFileMode = kMode;
  FError = kTdbStreamOk;
  const int32_t made = FFileSystem->CreateNewFile(FFileName);
  if (!TdwFileSystem::IsValidHandle(made)) {
    // Left there under this name (an erasure that failed): emptied as
    // Rewrite empties it.
    if (FFileSystem->GetLastError() == tvl::os::kErrorFileExists) return Rewrite(Name, kMode, 0);
    FError = kTdbStreamWriteFailed;
    return -kTdbStreamWriteFailed;
  }
  FHandle = made;
  FMadeAsWritten = true;
  return 0;
}

int16_t TdwFileSystemTdbStream::EraseHeld() {
  if (!FMadeAsWritten) {
    CloseHandle();
    return Erase();
  }
  FError = kTdbStreamOk;
  const int32_t handle = std::exchange(FHandle, -1);
  FLockCount = 0;
  FMadeAsWritten = false;
  if (FFileSystem->DeleteHeldFile(handle, FFileName)) return 0;
  FError = kTdbStreamWriteFailed;
  return -kTdbStreamWriteFailed;
}

int16_t TdwFileSystemTdbStream::Close() {
  CloseHandle();
  FError = kTdbStreamOk;
  return 0;
}

int16_t TdwFileSystemTdbStream::TransferFailed(int32_t LastError, int16_t ErrorNo) {
  if (LastError == kLockViolation) {
    FError = kTdbStreamLockViolation;
    return -kTdbStreamLockViolation;
  }
  FError = ErrorNo;
  // A fresh handle may succeed where this one failed; but the whole-file lock
  // lives on this one.
  if (FLockCount == 0) CloseHandle();
  return static_cast<int16_t>(-ErrorNo);
}

int16_t TdwFileSystemTdbStream::ReadNBytes(int64_t Ab, std::span<std::byte> V, bool Encrypted) {
  FError = kTdbStreamOk;
  if (!EnsureOpen()) return -kTdbStreamOpenFailed;
  if (!FitsATransfer(V.size())) {
    FError = kTdbStreamReadFailed;
    return -kTdbStreamReadFailed;
  }
  int32_t done = FFileSystem->FileRead(FHandle, Ab, V);
  if (done != static_cast<int32_t>(V.size()))
    return TransferFailed(FFileSystem->GetLastError(), kTdbStreamReadFailed);
  if (Encrypted && FEncryption != nullptr)
    FEncryption->DecryptBlock(V.data(), static_cast<int32_t>(V.size()));
  return 0;
}

int16_t TdwFileSystemTdbStream::WriteNBytes(int64_t Ab, std::span<const std::byte> V,
                                            bool Encrypted) {
  FError = kTdbStreamOk;
  if (!EnsureOpen()) return -kTdbStreamOpenFailed;
  if (!FitsATransfer(V.size())) {
    FError = kTdbStreamWriteFailed;
    return -kTdbStreamWriteFailed;
  }
  std::span<const std::byte> data = V;
  if (Encrypted && FEncryption != nullptr && !V.empty()) {
    // The caller's bytes stay plain: they may be a record it keeps using.
    if (FEncryptBuffer.size() < V.size()) FEncryptBuffer.resize(V.size());
    std::span<uint8_t> copy(FEncryptBuffer.data(), V.size());
    FEncryption->EncryptTo({reinterpret_cast<const uint8_t*>(V.data()), V.size()}, copy);
    data = std::as_bytes(copy);
  }
  int32_t done = FFileSystem->FileWrite(FHandle, Ab, data);
  if (done == static_cast<int32_t>(V.size())) return 0;
  int32_t lastError = FFileSystem->GetLastError();
  if (done > 0) DropPartialRecord(Ab, done);
  return TransferFailed(lastError, kTdbStreamWriteFailed);
}

void TdwFileSystemTdbStream::DropPartialRecord(int64_t Ab, int32_t Done) {
  // Readers of appended records take the file's end for a record boundary;
  // half a record there would shift every record written after it. A file
  // that goes on past the record keeps its length: nothing can be undone there.
  try {
    int64_t size = FFileSystem->GetFileSize(FHandle);
    if (size > Ab && size <= Ab + Done) FFileSystem->SetFileSize(FHandle, Ab);
  } catch (const Exception&) {
    // The write is reported failed anyway.
  }
}

int16_t TdwFileSystemTdbStream::TestNBytes(int64_t Ab, std::span<const std::byte> V) {
  return WriteNBytes(Ab, V, false);
}

int64_t TdwFileSystemTdbStream::Size() {
  FError = kTdbStreamOk;
  if (!EnsureOpen()) return -kTdbStreamOpenFailed;
  try {
    return FFileSystem->GetFileSize(FHandle);
  } catch (const Exception&) {
    FError = kTdbStreamReadFailed;
    if (FLockCount == 0) CloseHandle();
    return -kTdbStreamReadFailed;
  }
}

int16_t TdwFileSystemTdbStream::Cut(int64_t Pos) {
  return CutAt(Pos, &TdwFileSystem::SetFileSize);
}

int16_t TdwFileSystemTdbStream::CutLonger(int64_t Pos) {
  return CutAt(Pos, &TdwFileSystem::CutLongerFile);
}

int16_t TdwFileSystemTdbStream::CutAt(int64_t Pos,
                                      void (TdwFileSystem::*Cutter)(int32_t, int64_t)) {
  FError = kTdbStreamOk;
  // Without a handle the file system's answer for the invalid one decides.
  EnsureOpen();
  try {
    (FFileSystem->*Cutter)(FHandle, Pos);
  } catch (const Exception&) {
    FError = kTdbStreamWriteFailed;
  }
  return static_cast<int16_t>(-FError);
}

int16_t TdwFileSystemTdbStream::Sync() {
  FError = FFileSystem->SyncFile(FHandle) ? kTdbStreamOk : kTdbStreamWriteFailed;
  return static_cast<int16_t>(-FError);
}

int16_t TdwFileSystemTdbStream::Erase() {
  FError = kTdbStreamOk;
  if (FFileSystem->DeleteFile(FFileName)) return 0;
  FError = kTdbStreamWriteFailed;
  return -kTdbStreamWriteFailed;
}

int16_t TdwFileSystemTdbStream::Lock() {
  FError = kTdbStreamOk;
  // A held lock implies an open handle: nothing closes it while counted.
  if (FLockCount > 0) {
    ++FLockCount;
    return 1;
  }
  // Without a handle the file system's answer for the invalid one decides.
  EnsureOpen();
  for (int32_t tries = 1;; ++tries) {
    int32_t result = FFileSystem->LockFile(FHandle, 0, 1, LockForWrite());
    if (result > 0) {
      // Counted only now: a failed Lock must not make the next one answer 1
      // without holding anything.
      FLockCount = 1;
      return 1;
    }
    if (result < 0) {
      FError = kTdbStreamLockFailed;
      return -kTdbStreamLockFailed;
    }
    if (tries >= kLockTries) {
      FError = kTdbStreamLockViolation;
      return -kTdbStreamLockViolation;
    }
    dwSleep(tvl::os::Random(100) + 100);
  }
}

int16_t TdwFileSystemTdbStream::Unlock() {
  FError = kTdbStreamOk;
  // An Unlock without its Lock must not drive the count below 0: the lock of
  // the next Lock would then never be released.
  if (FLockCount <= 0) return 0;
  if (--FLockCount == 0) FFileSystem->UnlockFile(FHandle, 0, 1, LockForWrite());
  return 0;
}

bool TdwFileSystemTdbStream::LockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  int64_t end;
  if (!RangeEnd(StartPos, Length, end)) return false;
  return FFileSystem->LockFile(FHandle, StartPos, end, ForWrite) == 1;
}

void TdwFileSystemTdbStream::UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  int64_t end;
  if (RangeEnd(StartPos, Length, end)) FFileSystem->UnlockFile(FHandle, StartPos, end, ForWrite);
}

bool TdwFileSystemTdbStream::IsRangeLocked(int64_t StartPos, int64_t Length) {
  int64_t end;
  if (!RangeEnd(StartPos, Length, end)) return true;
  if (FFileSystem->LockFile(FHandle, StartPos, end, true) <= 0) return true;
  FFileSystem->UnlockFile(FHandle, StartPos, end, true);
  return false;
}

}  // namespace tdb
