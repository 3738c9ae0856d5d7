/*
 * Gives a session a small file system inside one container file: paths are opened to integer
 * handles, and reads, writes, range locks and directory calls go on to a TdwCompoundFileImpl.
 * Sessions with shared access that name the same container use one such object, found through a
 * process-wide list, each under its own client handle. After Open, a typical file call takes the
 * container's lock, turns the handle into a file and works inside a read or write bracket.
 * Expected failures come back as a return value plus the last error, while use of a closed
 * container throws.
 */
#include "engine/core/dwCompoundFileIntf.h"

#include <filesystem>
#include <mutex>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace tdb {

namespace {

// A handle is its index in FFileHandles plus this offset: the first file opened gets 32, the third
// 34. HandleOf subtracts it again, so smaller numbers are refused as invalid.
constexpr int32_t kFirstHandle = 32;

// The containers opened with shared access in this process.
struct TSharedContainers {
  // Guards List, and is held through the whole of Open and the leaving part of Close, so a session
  // cannot join a container that its last client is just closing.
  std::mutex Mutex;
  std::vector<std::shared_ptr<TdwCompoundFileImpl>> List;
};

TSharedContainers& SharedContainers() {
  // Never destroyed: sessions left open close at the process's end, after
  // the function-local statics (TSessionList).
  static TSharedContainers* containers = new TSharedContainers;
  return *containers;
}

// Two names of one container give the same key: the path as the disk
// spells it, made absolute.
std::string ContainerKey(std::u16string_view FileName) {
  std::string path;
  // If the name cannot be resolved, the name as given serves as the key, and two spellings of it
  // then no longer match.
  if (!tvl::os::ResolveNameCase(dwUtf16ToUtf8(FileName), path)) return dwUtf16ToUtf8(FileName);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // Normalising works on the text alone: "/data/x/../a.dat" becomes "/data/a.dat".
  return ec ? path : absolute.lexically_normal().string();
}

// Joins the parts without adding a separator or a dot, so dir and ext must bring their own: base
// "a", infix ".tmp" and ext ".x" give "a.tmp.x". The result stays in the directory of FileName.
std::u16string WithInfix(std::u16string_view FileName, std::u16string_view Infix) {
  std::u16string dir, base, ext;
  dwSplitFileName(FileName, dir, base, ext);
  return dir + base + std::u16string(Infix) + ext;
}

}  // namespace

TdwCompoundFileIntf::TdwCompoundFileIntf() = default;

// Close reports failures and brackets left open by throwing, and here that report is lost. A
// caller that needs it must call Close itself first.
TdwCompoundFileIntf::~TdwCompoundFileIntf() {
  try {
    Close();
  } catch (...) {
    // A destructor never throws; the container is left either way.
  }
}

void TdwCompoundFileIntf::SetSharedAccess(bool Value) {
  // Open reads the flag once to decide whether the list is searched and joined, so a change made
  // afterwards would not match the container already held.
  if (IsOpen()) throw EInOutError(u"Compound file is already open.", 0);
  FSharedAccess = Value;
}

bool TdwCompoundFileIntf::IsOpen() const {
  return FCompoundFileImpl && FCompoundFileImpl->IsOpen();
}

int32_t TdwCompoundFileIntf::FileMode() const {
  CheckOpen();
  return FCompoundFileImpl->FileMode();
}

void TdwCompoundFileIntf::CheckOpen() const {
  if (!IsOpen()) throw EInOutError(Format(u"Compound file \"%s\" not open.", {FFileName}), 0);
}

void TdwCompoundFileIntf::CheckWritable() const {
  // Must come first: the next test dereferences the container, which is null while the session is
  // closed.
  CheckOpen();
  if (FCompoundFileImpl->ReadOnly())
    throw EInOutError(Format(u"Compound file \"%s\" not open for writing.", {FFileName}), 5);
}

// The container returns a failure as a negated error code: -5 sets the last error to 5 and gives
// false. Zero and positive results clear the last error and give true.
bool TdwCompoundFileIntf::Succeeded(int32_t Result) {
  dwSetLastError(Result < 0 ? -Result : 0);
  return Result >= 0;
}

// Always returns -1, which callers compare to get their own failure value in one statement:
// "Fail(x) == 0" is false, "Fail(x) != 0" is true.
int32_t TdwCompoundFileIntf::Fail(int32_t Error) {
  dwSetLastError(Error);
  return -1;
}

int32_t TdwCompoundFileIntf::GetPageSize() {
  // Before opening this is the configured size. Open copies the container's real size into
  // FPageSize, so that value is still reported after Close.
  return IsOpen() ? FCompoundFileImpl->PageSize() : FPageSize;
}

void TdwCompoundFileIntf::SetLastError(int32_t Value) {
  dwSetLastError(Value);
}

int32_t TdwCompoundFileIntf::GetLastError() {
  return dwGetLastError();
}

void TdwCompoundFileIntf::Open() {
  if (IsOpen()) return;
  TSharedContainers& shared = SharedContainers();
  std::lock_guard guard(shared.Mutex);
  std::shared_ptr<TdwCompoundFileImpl> impl;
  if (FSharedAccess) {
    std::string key = ContainerKey(FFileName);
    // Keys are worked out anew for each listed container, so different spellings of one path lead
    // to the same object.
    for (auto& candidate : shared.List)
      if (ContainerKey(candidate->FileName()) == key) impl = candidate;
  }
  if (impl) {
    // A joining session takes the container as its first opener set it up; FReadOnly and
    // FExclusive of this object are not applied to it.
    FClientHdl = impl->AddClient();
  } else {
    impl = std::make_shared<TdwCompoundFileImpl>();
    impl->SetFileName(FFileName);
    impl->SetReadOnly(FReadOnly);
    impl->SetExclusive(FExclusive || PhysicallyExclusive());
    // The client comes before the opening because Open needs its handle. If Open fails the client
    // is removed again, and an error from that removal is dropped so that the caller sees the
    // original one.
    int32_t client = impl->AddClient();
    try {
      impl->Open(client);
    } catch (...) {
      try {
        impl->RemoveClient(client);
      } catch (...) {
      }
      throw;
    }
    // Listed only once open, so other sessions do not find a container whose opening failed.
    if (FSharedAccess) shared.List.push_back(impl);
    FClientHdl = client;
  }
  // The members change last: when a new container fails to open, this object still counts as
  // closed and Open can be tried again.
  FCompoundFileImpl = std::move(impl);
  FPageSize = FCompoundFileImpl->PageSize();
  FFileHandles.clear();
}

void TdwCompoundFileIntf::Close() {
  if (!FCompoundFileImpl) return;
  // Holds the first failure while the remaining steps still run. It is rethrown at the end, when
  // the object has already been reset and can be opened again.
  std::exception_ptr failure;
  for (size_t i = FFileHandles.size(); i-- > 0;) {
    // Closed slots stay in the vector with a null File. The IsOpen test is repeated for each slot
    // because CloseFile throws once the container is no longer open.
    if (FFileHandles[i].File == nullptr || !IsOpen()) continue;
    try {
      CloseFile(static_cast<int32_t>(i) + kFirstHandle);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Brackets left open would keep the container's critical section; they
  // are ended, and the caller hears of them.
  const bool active = FOpenReads > 0 || FOpenWrites > 0;
  try {
    while (FOpenWrites > 0)
      EndWrite();
    while (FOpenReads > 0)
      EndRead();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  {
    TSharedContainers& shared = SharedContainers();
    std::lock_guard guard(shared.Mutex);
    try {
      // Comes after files and brackets, because ending a bracket still needs the client handle.
      FCompoundFileImpl->RemoveClient(FClientHdl);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // While other clients keep the container open it stays listed. For a container without shared
    // access the erase simply finds nothing.
    if (!FCompoundFileImpl->IsOpen()) std::erase(shared.List, FCompoundFileImpl);
  }
  FCompoundFileImpl.reset();
  FClientHdl = 0;
  FFileHandles.clear();
  FOpenReads = FOpenWrites = 0;
  // A real failure takes precedence over the complaint about open brackets.
  if (failure) std::rethrow_exception(failure);
  if (active) throw EInOutError(u"Closing compound file with active lock.", 0);
}

TdwCompoundFileIntf::THandle* TdwCompoundFileIntf::HandleOf(int32_t Handle) {
  // Computed in 64 bits, because subtracting 32 from a very low int32_t would overflow.
  int64_t position = int64_t{Handle} - kFirstHandle;
  if (position < 0 || position >= static_cast<int64_t>(FFileHandles.size()) ||
      FFileHandles[static_cast<size_t>(position)].File == nullptr) {
    dwSetLastError(tvl::os::kErrorInvalidHandle);
    return nullptr;
  }
  // Points into the vector, so it holds only until CreateFile or OpenFile appends a handle. A
  // closed slot is not reused before the next Open, so a stale number yields null rather than
  // another file.
  return &FFileHandles[static_cast<size_t>(position)];
}

int32_t TdwCompoundFileIntf::CreateFile(std::u16string_view FilePath) {
  CheckWritable();
  TdwCompoundFileImpl& impl = *FCompoundFileImpl;
  TdwCompoundBracket bracket(impl, FClientHdl, true);
  if (!bracket.Granted()) return Fail(tvl::os::kErrorSharingViolation);
  int32_t result = impl.CreateFile(FClientHdl, FilePath);
  if (result < 0) return Fail(-result);
  TdwVirtualFile* file = impl.ObjectOfPath(FilePath);
  if (file == nullptr) return Fail(tvl::os::kErrorFileNotFound);
  // The reference belongs to the new handle and is given back by ReleaseObject in CloseFile.
  file->AddRef();
  FFileHandles.push_back({file, {}});
  dwSetLastError(tvl::os::kErrorSuccess);
  return static_cast<int32_t>(FFileHandles.size()) - 1 + kFirstHandle;
}

int32_t TdwCompoundFileIntf::OpenFile(std::u16string_view FilePath, int32_t Mode) {
  (void)Mode;
  CheckOpen();
  TdwCompoundFileImpl& impl = *FCompoundFileImpl;
  TdwCompoundBracket bracket(impl, FClientHdl, false);
  if (!bracket.Granted()) return Fail(tvl::os::kErrorSharingViolation);
  TdwVirtualFile* file = impl.ObjectOfPath(FilePath);
  // A directory is reported as not found, so a handle from here stands for a plain file.
  if (file == nullptr || file->IsDirectory()) return Fail(tvl::os::kErrorFileNotFound);
  file->AddRef();
  FFileHandles.push_back({file, {}});
  dwSetLastError(tvl::os::kErrorSuccess);
  return static_cast<int32_t>(FFileHandles.size()) - 1 + kFirstHandle;
}

int32_t TdwCompoundFileIntf::FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) {
  CheckOpen();
  // Taken before the handle is looked up, so that a CloseFile on another thread, which needs the
  // same lock, cannot clear the slot while the file is being read.
  std::lock_guard guard(*FCompoundFileImpl);
  THandle* handle = HandleOf(Handle);
  if (handle == nullptr) return -1;
  TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, false);
  if (!bracket.Granted()) return Fail(tvl::os::kErrorSharingViolation);
  int32_t n =
      handle->File->FileRead(Pos, std::span(reinterpret_cast<uint8_t*>(Data.data()), Data.size()));
  dwSetLastError(tvl::os::kErrorSuccess);
  return n;
}

int32_t TdwCompoundFileIntf::FileWrite(int32_t Handle, int64_t Pos,
                                       std::span<const std::byte> Data) {
  CheckWritable();
  std::lock_guard guard(*FCompoundFileImpl);
  THandle* handle = HandleOf(Handle);
  if (handle == nullptr) return -1;
  TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, true);
  if (!bracket.Granted()) return Fail(tvl::os::kErrorSharingViolation);
  int32_t n = handle->File->FileWrite(
      Pos, std::span(reinterpret_cast<const uint8_t*>(Data.data()), Data.size()));
  dwSetLastError(tvl::os::kErrorSuccess);
  return n;
}

int64_t TdwCompoundFileIntf::GetFileSize(int32_t Handle) {
  CheckOpen();
  std::lock_guard guard(*FCompoundFileImpl);
  THandle* handle = HandleOf(Handle);
  if (handle == nullptr) return -1;
  TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, false);
  if (!bracket.Granted()) return Fail(tvl::os::kErrorSharingViolation);
  dwSetLastError(tvl::os::kErrorSuccess);
  return handle->File->Size();
}

void TdwCompoundFileIntf::SetFileSize(int32_t Handle, int64_t Size) {
  CheckOpen();
  std::lock_guard guard(*FCompoundFileImpl);
  THandle* handle = HandleOf(Handle);
  if (handle == nullptr) return;
  {
    // A first look under a read bracket: growing a file of 100 bytes to 150, or leaving it at 100,
    // returns here, without asking for write access and without touching the last error. The scope
    // ends this bracket before the write bracket is requested.
    TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, false);
    if (!bracket.Granted()) {
      Fail(tvl::os::kErrorSharingViolation);
      return;
    }
    // Only cuts, as every file system: grown tiles would show whatever a
    // freed tile held before.
    if (Size < 0 || Size >= handle->File->Size()) return;
  }
  CheckWritable();
  TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, true);
  if (!bracket.Granted()) {
    Fail(tvl::os::kErrorSharingViolation);
    return;
  }
  // Compared again because the size may have changed between the two brackets: if the file has
  // meanwhile shrunk to 30, setting 40 would grow it.
  if (Size < handle->File->Size()) FCompoundFileImpl->SetFileSize(*handle->File, Size);
  dwSetLastError(tvl::os::kErrorSuccess);
}

bool TdwCompoundFileIntf::EndOfFile(int32_t Handle, int64_t Pos) {
  CheckOpen();
  std::lock_guard guard(*FCompoundFileImpl);
  THandle* handle = HandleOf(Handle);
  // An invalid handle counts as the end, and so does a refused bracket below, so a loop that reads
  // until the end stops instead of spinning.
  if (handle == nullptr) return true;
  TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, false);
  if (!bracket.Granted()) return Fail(tvl::os::kErrorSharingViolation) != 0;
  return Pos >= handle->File->Size();
}

// Goes straight to the container and leaves FOpenReads and FOpenWrites alone. Those count the
// brackets of Begin and End, while a range lock's bracket is remembered in its handle's Ranges.
void TdwCompoundFileIntf::EndBracket(bool Write) {
  if (Write)
    FCompoundFileImpl->EndWrite(FClientHdl);
  else
    FCompoundFileImpl->EndRead(FClientHdl);
}

void TdwCompoundFileIntf::CloseFile(int32_t Handle) {
  CheckOpen();
  std::lock_guard guard(*FCompoundFileImpl);
  THandle* handle = HandleOf(Handle);
  if (handle == nullptr) return;
  TdwCompoundFileImpl& impl = *FCompoundFileImpl;
  TdwVirtualFile* file = handle->File;
  // The ranges are moved out and the slot is cleared before anything is ended, so if a later step
  // throws, the handle is already closed and Close will not process it twice.
  std::vector<TRange> ranges = std::move(handle->Ranges);
  handle->File = nullptr;
  // RangeLocks belongs to the file, which several sessions may have open. Handle numbers start at
  // 32 in each session, so the owner has to match as well.
  std::erase_if(file->RangeLocks,
                [&](const TdwRangeLock& r) { return r.Owner == this && r.Handle == Handle; });
  // The brackets the handle's locks opened end with it.
  for (const TRange& range : ranges)
    EndBracket(range.Write);
  impl.ReleaseObject(file);
}

// Returns 1 when locked, 0 when the range or the container is taken, and -1 for a bad handle or an
// empty or negative range.
int32_t TdwCompoundFileIntf::LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos,
                                      bool WriteLock) {
  CheckOpen();
  std::lock_guard guard(*FCompoundFileImpl);
  THandle* handle = HandleOf(Handle);
  if (handle == nullptr) return -1;
  if (StartPos < 0 || EndPos <= StartPos) return Fail(tvl::os::kErrorInvalidParameter);
  TdwCompoundFileImpl& impl = *FCompoundFileImpl;
  for (const TdwRangeLock& range : handle->File->RangeLocks) {
    // Ranges exclude their end: 0 to 10 and 10 to 20 do not collide, 0 to 10 and 9 to 20 do.
    // WriteLock plays no part, so overlapping read locks collide too, even on the same handle.
    if (range.Start < EndPos && StartPos < range.End) {
      dwSetLastError(tvl::os::kErrorLockViolation);
      return 0;
    }
  }
  // Asked for after the overlap test, so a collision leaves nothing to undo. The bracket covers
  // the container and stays open until UnlockFile or CloseFile ends it.
  bool granted = WriteLock ? impl.BeginWrite(FClientHdl) : impl.BeginRead(FClientHdl);
  if (!granted) {
    dwSetLastError(tvl::os::kErrorSharingViolation);
    return 0;
  }
  // Recorded twice: on the file, where other sessions check for overlaps, and in the handle, which
  // remembers the kind of bracket to end.
  handle->File->RangeLocks.push_back({this, Handle, StartPos, EndPos});
  handle->Ranges.push_back({StartPos, EndPos, WriteLock});
  dwSetLastError(tvl::os::kErrorSuccess);
  return 1;
}

void TdwCompoundFileIntf::UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos,
                                     bool WriteLock) {
  (void)WriteLock;  // the bracket is the one LockFile opened
  CheckOpen();
  std::lock_guard guard(*FCompoundFileImpl);
  THandle* handle = HandleOf(Handle);
  if (handle == nullptr) return;
  // Both bounds must match a lock exactly: after locking 0 to 100, unlocking 0 to 50 reports "not
  // locked" and changes nothing.
  auto it = std::find_if(handle->Ranges.begin(), handle->Ranges.end(),
                         [&](const TRange& r) { return r.Start == StartPos && r.End == EndPos; });
  if (it == handle->Ranges.end()) {
    dwSetLastError(tvl::os::kErrorNotLocked);
    return;
  }
  // Copied out first, because the erase invalidates the iterator.
  bool write = it->Write;
  handle->Ranges.erase(it);
  auto& locks = handle->File->RangeLocks;
  auto lock = std::find_if(locks.begin(), locks.end(), [&](const TdwRangeLock& r) {
    return r.Owner == this && r.Handle == Handle && r.Start == StartPos && r.End == EndPos;
  });
  if (lock != locks.end()) locks.erase(lock);
  EndBracket(write);
  dwSetLastError(tvl::os::kErrorSuccess);
}

bool TdwCompoundFileIntf::CreateDir(std::u16string_view DirPath) {
  CheckWritable();
  return Succeeded(FCompoundFileImpl->CreateDir(FClientHdl, DirPath));
}

bool TdwCompoundFileIntf::RemoveDir(std::u16string_view DirPath) {
  CheckWritable();
  return Succeeded(FCompoundFileImpl->RemoveDir(FClientHdl, DirPath));
}

bool TdwCompoundFileIntf::FindFirstFile(std::u16string_view Path, int32_t Attr,
                                        TdwFindFileRec& FindFileRec) {
  CheckOpen();
  int32_t result = FCompoundFileImpl->FindFirstFile(FClientHdl, Path, Attr, FindFileRec);
  if (result < 0) return Fail(-result) == 0;
  // Zero means no match. An empty search and the end of a search set different errors, so a caller
  // can tell them apart.
  if (result == 0) return Fail(tvl::os::kErrorFileNotFound) == 0;
  dwSetLastError(tvl::os::kErrorSuccess);
  return true;
}

bool TdwCompoundFileIntf::FindNextFile(TdwFindFileRec& FindFileRec) {
  CheckOpen();
  int32_t result = FCompoundFileImpl->FindNextFile(FClientHdl, FindFileRec);
  if (result < 0) return Fail(-result) == 0;
  if (result == 0) return Fail(tvl::os::kErrorNoMoreFiles) == 0;
  dwSetLastError(tvl::os::kErrorSuccess);
  return true;
}

void TdwCompoundFileIntf::FindFileClose(TdwFindFileRec& FindFileRec) {
  // Nothing to free; the record forgets its directory.
  FindFileRec.VirtDir = nullptr;
}

bool TdwCompoundFileIntf::DeleteFile(std::u16string_view FileName) {
  CheckWritable();
  return Succeeded(FCompoundFileImpl->DeleteFile(FClientHdl, FileName));
}

bool TdwCompoundFileIntf::RenameFile(std::u16string_view OldName, std::u16string_view NewName) {
  CheckWritable();
  return Succeeded(FCompoundFileImpl->RenameFile(FClientHdl, OldName, NewName));
}

std::u16string TdwCompoundFileIntf::ExpandFileName(std::u16string_view FileName) {
  // A bare name is placed in the root: "a.dat" becomes "\a.dat". One with a separator or colon,
  // such as "sub\a.dat", is returned unchanged.
  for (char16_t c : FileName)
    if (c == u'\\' || c == u'/' || c == u':') return std::u16string(FileName);
  return u"\\" + std::u16string(FileName);
}

void TdwCompoundFileIntf::NewFile() {
  // Written through a local container object, so this session stays closed and needs Open before
  // the new file can be used.
  TdwCompoundFileImpl impl;
  impl.SetFileName(FFileName);
  impl.NewFile();
}

bool TdwCompoundFileIntf::IsCompoundFile(std::u16string_view FileName) {
  std::string path = dwUtf16ToUtf8(FileName);
  // Ruled out first, since a failure to open a directory could otherwise pass for a container in
  // use.
  if (dwDirectoryExists(FileName)) return false;
  tvl::os::File file;
  if (!file.Open(path, tvl::os::FileAccess::Read, tvl::os::FileCreate::OpenExisting,
                 tvl::os::FileShare::DenyNone)) {
    // Held exclusively by someone: a container in use, as far as one can
    // tell; a missing file is none.
    int32_t error = tvl::os::GetLastError();
    return error != tvl::os::kErrorFileNotFound && error != tvl::os::kErrorPathNotFound;
  }
  uint8_t magic[4];
  // A file shorter than four bytes fails the length test, so the unfilled buffer is not compared.
  return file.Read(0, std::as_writable_bytes(std::span(magic))) == 4 &&
         TdwMemory::ReadInt32(magic, 0) == kdwCompoundMagic;
}

bool TdwCompoundFileIntf::HasOpenFiles() {
  CheckOpen();
  std::lock_guard guard(*FCompoundFileImpl);
  return FCompoundFileImpl->HasOpenFiles();
}

bool TdwCompoundFileIntf::Begin(bool Write) {
  CheckOpen();
  dwSetLastError(tvl::os::kErrorSuccess);
  if (!(Write ? FCompoundFileImpl->BeginWrite(FClientHdl)
              : FCompoundFileImpl->BeginRead(FClientHdl)))
    return false;
  // Counted only when granted, so that Close knows how many brackets to end.
  ++(Write ? FOpenWrites : FOpenReads);
  return true;
}

void TdwCompoundFileIntf::End(bool Write) {
  CheckOpen();
  dwSetLastError(tvl::os::kErrorSuccess);
  // If this throws, the count stays as it was and Close still sees the bracket as open.
  EndBracket(Write);
  int32_t& open = Write ? FOpenWrites : FOpenReads;
  if (open > 0) --open;
}

int32_t TdwCompoundFileIntf::PageCount() {
  return InReadBracket([&] { return FCompoundFileImpl->TileCount(); });
}

int32_t TdwCompoundFileIntf::FreePagesCount() {
  return InReadBracket([&] { return FCompoundFileImpl->FreePagesCount(); });
}

// ---------------------------------------------------------------------------
// Maintenance

void TdwCompoundFileIntf::Compress() {
  CheckOpen();
  // Asks the container rather than this object's own handle list. Handles would not survive the
  // Close and Open further down.
  if (HasOpenFiles()) throw EdwCompoundFileError(0, u"Cannot compress with open files.");
  const std::u16string work = WithInfix(FFileName, u".tmp");
  const std::u16string backup = WithInfix(FFileName, u".bak");
  const std::string diskName = dwUtf16ToUtf8(FFileName);
  const std::string diskWork = dwUtf16ToUtf8(work);
  const std::string diskBackup = dwUtf16ToUtf8(backup);
  {
    TdwCompoundFileIntf copy;
    copy.SetPhysicallyExclusive(true);
    // Keeps the working copy out of the process-wide list.
    copy.SetSharedAccess(false);
    copy.SetFileName(work);
    copy.SetPageSize(FPageSize);
    try {
      copy.NewFile();
    } catch (const EInOutError& E) {
      // A copy the disk stopped as it began goes too; one that another
      // program holds is its own.
      if (E.ErrorCode != tvl::os::kErrorSharingViolation) tvl::os::DeleteFile(diskWork);
      throw;
    }
    try {
      copy.Open();
      try {
        copy.CopyFrom(*this, u"\\", u"\\");
      } catch (...) {
        // Closed here and not left to the destructor, which would run only after the outer handler
        // has tried to delete the file.
        copy.Close();
        throw;
      }
      copy.Close();
    } catch (...) {
      tvl::os::DeleteFile(diskWork);
      throw;
    }
  }
  // Clears the name for the new link or rename. An earlier backup is thus kept until the new copy
  // is complete.
  tvl::os::DeleteFile(diskBackup);
  Close();
  std::exception_ptr failure;
  try {
    // Held exclusively across both renames: no other process may have the
    // container open while it is replaced.
    tvl::os::File guard;
    if (!guard.Open(diskName, tvl::os::FileAccess::Read, tvl::os::FileCreate::OpenExisting,
                    tvl::os::FileShare::Exclusive))
      throw EdwCompoundFileError(0, u"Cannot compress with open files.");
    // The database never leaves its name, so that a program killed here
    // finds it at the next open: the old container takes the backup name
    // as a second name, and the copy then replaces it in one step. Only a
    // file system without hard links moves it aside first.
    if (tvl::os::LinkFile(diskName, diskBackup)) {
      if (!tvl::os::ReplaceFile(diskWork, diskName)) {
        // The backup name would go on naming the database in use, not a
        // copy of it.
        tvl::os::DeleteFile(diskBackup);
        throw EdwCompoundFileError::CreateTdbFmt(0, u"Cannot rename compound file \"%s\".",
                                                 {FFileName});
      }
    } else {
      if (!tvl::os::RenameFile(diskName, diskBackup))
        throw EdwCompoundFileError::CreateTdbFmt(0, u"Cannot rename compound file \"%s\".",
                                                 {backup});
      if (!tvl::os::RenameFile(diskWork, diskName)) {
        // The database stays under its own name.
        tvl::os::RenameFile(diskBackup, diskName);
        throw EdwCompoundFileError::CreateTdbFmt(0, u"Cannot rename compound file \"%s\".",
                                                 {FFileName});
      }
    }
  } catch (...) {
    // Kept until after Open, so the caller gets the session back open on the container under its
    // own name even when the swap failed, and then hears of the error.
    failure = std::current_exception();
    tvl::os::DeleteFile(diskWork);
  }
  Open();
  if (failure) std::rethrow_exception(failure);
}

int32_t TdwCompoundFileIntf::PerformCheck(const TdwCompoundFileDefectEvent& OnCompoundFileDefect) {
  if (IsOpen())
    throw EInOutError(
        Format(u"Compound file %s must not be open in order to perform check.", {FFileName}), 0);
  // The check runs on a container object of its own, which is why this session must be closed.
  TdwCompoundFileImpl impl;
  impl.SetFileName(FFileName);
  return impl.PerformCheck(OnCompoundFileDefect);
}

void TdwCompoundFileIntf::ExportFile(std::u16string_view FilePath, std::u16string_view Target) {
  CheckOpen();
  TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, false);
  if (!bracket.Granted())
    throw EInOutError(u"Sharing violation in export", tvl::os::kErrorSharingViolation);
  FCompoundFileImpl->ExportFile(FilePath, Target);
}

void TdwCompoundFileIntf::ExportFiles(std::u16string_view Mask, std::u16string_view DirName,
                                      bool Recurse) {
  (void)Recurse;
  CheckOpen();
  TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, false);
  if (!bracket.Granted()) return;
  // Finds the end of the directory part: for "\data\*.x" cut stops at 6 and dirPart is "\data".
  // For "*.x" and "\*.x" dirPart is empty, and names are then exported without a prefix.
  size_t cut = Mask.size();
  while (cut > 0 && Mask[cut - 1] != u'\\' && Mask[cut - 1] != u'/')
    --cut;
  std::u16string dirPart(Mask.substr(0, cut > 0 ? cut - 1 : 0));
  if (FCompoundFileImpl->DirectoryOfPath(Mask) == nullptr)
    throw EInOutError(Format(u"Directory \"%s\" not found.", {dirPart}), 3);
  // The names are gathered first, so the search is finished before the first export begins.
  std::vector<std::u16string> names;
  TdwFindFileRec rec;
  for (int32_t found = FCompoundFileImpl->FindFirstFile(FClientHdl, Mask, 0, rec); found == 1;
       found = FCompoundFileImpl->FindNextFile(FClientHdl, rec))
    names.push_back(rec.Name);
  // No separator is put between DirName and the name: "out\" gives "out\a.x", but "out" gives
  // "outa.x".
  for (const std::u16string& name : names)
    FCompoundFileImpl->ExportFile(dirPart.empty() ? name : dirPart + u"\\" + name,
                                  std::u16string(DirName) + name);
}

void TdwCompoundFileIntf::GetPageData(int32_t PageNo, std::vector<uint8_t>& Data) {
  CheckOpen();
  TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, false);
  // Emptied before the bracket is tested, so a refusal does not leave an earlier page's bytes in
  // the caller's buffer.
  Data.clear();
  if (!bracket.Granted()) {
    Fail(tvl::os::kErrorSharingViolation);
    return;
  }
  FCompoundFileImpl->GetPageData(PageNo, Data);
}

int32_t TdwCompoundFileIntf::GetFirstPageNo(std::u16string_view FilePath) {
  CheckOpen();
  TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, false);
  // A refused bracket and an unknown path both give -1, and the last error is not set here to tell
  // them apart.
  if (!bracket.Granted()) return -1;
  TdwVirtualFile* file = FCompoundFileImpl->ObjectOfPath(FilePath);
  return file == nullptr ? -1 : file->StartPageNo();
}

int32_t TdwCompoundFileIntf::GetFreeListPage() {
  return InReadBracket([&] { return FCompoundFileImpl->FreeListHead(); });
}

int32_t TdwCompoundFileIntf::GetSuccessorPage(int32_t PageNo) {
  return InReadBracket([&] { return FCompoundFileImpl->GetEntry(PageNo); });
}

}  // namespace tdb
