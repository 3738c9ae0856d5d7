#include "platform/os/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OsInternal.h"

namespace tvl::os {

// The original platform refuses a lock over bytes the same handle holds and
// unlocks only ranges exactly as locked; POSIX would merge and split. Keeping
// the ranges here gives the original behaviour, so that probing a range (lock,
// then unlock at once) can never drop a lock the File already held.
struct File::LockTable {
  std::mutex Mutex;
  std::vector<std::pair<int64_t, int64_t>> Ranges;  // start, length
};

namespace {

// Parts of a scattered read whose vectors need no heap block: the page
// cache's longest read-ahead.
constexpr size_t kInlineReadParts = 32;

bool SetOfdLock(int Fd, short Type, int64_t Start, int64_t Length) {
  struct flock fl = {};
  fl.l_type = Type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(Start);
  fl.l_len = static_cast<off_t>(Length);
  fl.l_pid = 0;  // required for open-file-description locks
  for (;;) {
    if (::fcntl(Fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool CanRead(FileAccess Access) {
  return Access != FileAccess::Write;
}

bool CanWrite(FileAccess Access) {
  return Access != FileAccess::Read;
}

// True (with the last error set) when an armed fault fails the operation.
bool InjectFault(FaultOperation Operation, bool Growing) {
  const int e = detail::InjectedFault(Operation, Growing);
  if (e == 0) return false;
  errno = e;
  SetLastErrorFromErrno();
  return true;
}

}  // namespace

File::File() noexcept = default;

File::~File() {
  Close();
}

File::File(File&& Other) noexcept
    : FFd(std::exchange(Other.FFd, -1)), FAccess(Other.FAccess), FLocks(std::move(Other.FLocks)) {}

File& File::operator=(File&& Other) noexcept {
  if (this != &Other) {
    Close();
    FFd = std::exchange(Other.FFd, -1);
    FAccess = Other.FAccess;
    FLocks = std::move(Other.FLocks);
  }
  return *this;
}

bool File::Open(std::string_view Path, FileAccess Access, FileCreate Create, FileShare Share) {
  Close();
  std::string native;
  if (!ToNativePath(Path, native)) return false;
  int flags = O_CLOEXEC;
  if (Create != FileCreate::OpenExisting) flags |= O_CREAT;
  if (Create == FileCreate::CreateNew) flags |= O_EXCL;
  // Byte-range and sharing locks need a descriptor that may read and write,
  // whatever access the caller asked for; the access is enforced here
  // instead. Only a file this process may not write gets a narrower one.
  int mode = O_RDWR;
  int fd = ::open(native.c_str(), mode | flags, 0666);
  if (fd < 0 && Access != FileAccess::ReadWrite &&
      (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY ||
       errno == EISDIR)) {
    mode = Access == FileAccess::Read ? O_RDONLY : O_WRONLY;
    fd = ::open(native.c_str(), mode | flags, 0666);
  }
  if (fd < 0) {
    if (errno == EEXIST)
      SetLastError(kErrorFileExists);
    else
      detail::SetLastErrorForPath(native, errno);
    return false;
  }
  auto fail = [fd](int32_t Code) {
    ::close(fd);
    SetLastError(Code);
    return false;
  };
  // A directory opens only for reading, and a file made by this open is
  // empty: the status is asked only where it can tell something.
  struct stat st {};
  if ((mode != O_RDWR || Create == FileCreate::CreateAlways) && ::fstat(fd, &st) != 0)
    return fail(ErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return fail(kErrorAccessDenied);

  bool fdReads = mode != O_WRONLY;
  bool fdWrites = mode != O_RDONLY;
  // An exclusive open of a file this process may not write can only hold the
  // sharing byte for reading: it still excludes other exclusive opens.
  short shareType = F_UNLCK;
  if (Share == FileShare::Exclusive)
    shareType = fdWrites ? F_WRLCK : F_RDLCK;
  else if (fdReads)
    shareType = F_RDLCK;
  if (shareType != F_UNLCK && !SetOfdLock(fd, shareType, kShareLockPosition, 1)) {
    if (errno == EAGAIN || errno == EACCES) return fail(kErrorSharingViolation);
    // A file system without locks can still be shared, but not held alone.
    if (Share == FileShare::Exclusive) return fail(ErrorFromErrno(errno));
  }
  if (Create == FileCreate::CreateAlways && st.st_size != 0) {
    if (!fdWrites || !CanWrite(Access)) return fail(kErrorAccessDenied);
    if (::ftruncate(fd, 0) != 0) return fail(ErrorFromErrno(errno));
  }
  FFd = fd;
  FAccess = Access;
  FLocks = std::make_unique<LockTable>();
  return true;
}

bool File::Close() {
  if (FFd < 0) return true;
  int fd = std::exchange(FFd, -1);
  FLocks.reset();
  if (::close(fd) != 0 && errno != EINTR) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

int32_t File::Read(int64_t Pos, std::span<std::byte> Data) const {
  return ReadScattered(Pos, std::span(&Data, 1));
}

int32_t File::ReadScattered(int64_t Pos, std::span<const std::span<std::byte>> Parts) const {
  if (FFd < 0) {
    SetLastError(kErrorInvalidHandle);
    return -1;
  }
  if (!CanRead(FAccess)) {
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  if (Pos < 0) {
    SetLastError(kErrorNegativeSeek);
    return -1;
  }
  // The cache reads a page at a time, or a short run of them: their vectors
  // stay on the stack, since a heap block for each read cost as much as
  // the rest of the call outside the kernel.
  std::array<iovec, kInlineReadParts> inlineVectors;
  std::vector<iovec> heapVectors;
  if (Parts.size() > inlineVectors.size()) heapVectors.resize(Parts.size());
  const std::span<iovec> slots =
      heapVectors.empty() ? std::span<iovec>(inlineVectors) : std::span<iovec>(heapVectors);
  size_t total = 0;
  size_t used = 0;
  for (std::span<std::byte> part : Parts) {
    total += part.size();
    if (!part.empty()) slots[used++] = {part.data(), part.size()};
  }
  const std::span<iovec> vectors = slots.first(used);
  if (total > static_cast<size_t>(INT32_MAX)) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  size_t done = 0;
  size_t first = 0;  // the vector the next byte goes to
  while (first < vectors.size()) {
    const int count = static_cast<int>(std::min<size_t>(vectors.size() - first, IOV_MAX));
    // One part (a tile the cache misses) goes through pread: preadv would
    // copy and check the vector in the kernel first, on every miss.
    const off_t at = static_cast<off_t>(Pos + done);
    ssize_t n = count == 1 ? ::pread(FFd, vectors[first].iov_base, vectors[first].iov_len, at)
                           : ::preadv(FFd, vectors.data() + first, count, at);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      if (done == 0) return -1;
      break;
    }
    done += static_cast<size_t>(n);
    // A short read leaves the rest of a part and the parts after it.
    for (auto left = static_cast<size_t>(n); left > 0 && first < vectors.size();) {
      iovec& v = vectors[first];
      const size_t taken = std::min(left, v.iov_len);
      v.iov_base = static_cast<std::byte*>(v.iov_base) + taken;
      v.iov_len -= taken;
      left -= taken;
      if (v.iov_len == 0) ++first;
    }
  }
  return static_cast<int32_t>(done);
}

int32_t File::Write(int64_t Pos, std::span<const std::byte> Data) const {
  if (FFd < 0) {
    SetLastError(kErrorInvalidHandle);
    return -1;
  }
  if (!CanWrite(FAccess)) {
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  if (Pos < 0) {
    SetLastError(kErrorNegativeSeek);
    return -1;
  }
  if (Data.size() > static_cast<size_t>(INT32_MAX) ||
      Pos > INT64_MAX - static_cast<int64_t>(Data.size())) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  if (detail::FaultArmed() &&
      InjectFault(FaultOperation::Write, Pos + static_cast<int64_t>(Data.size()) > Size()))
    return -1;
  size_t done = 0;
  while (done < Data.size()) {
    ssize_t n =
        ::pwrite(FFd, Data.data() + done, Data.size() - done, static_cast<off_t>(Pos + done));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = ENOSPC;
      SetLastErrorFromErrno();
      if (done == 0) return -1;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

int64_t File::Size() const {
  if (FFd < 0) {
    SetLastError(kErrorInvalidHandle);
    return -1;
  }
  struct stat st;
  if (::fstat(FFd, &st) != 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

bool File::SetSize(int64_t Size) const {
  if (FFd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (!CanWrite(FAccess)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (Size < 0) {
    SetLastError(kErrorNegativeSeek);
    return false;
  }
  if (detail::FaultArmed() && InjectFault(FaultOperation::Write, Size > this->Size())) return false;
  for (;;) {
    if (::ftruncate(FFd, static_cast<off_t>(Size)) == 0) return true;
    if (errno != EINTR) break;
  }
  SetLastErrorFromErrno();
  return false;
}

bool File::Flush() const {
  if (FFd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (detail::FaultArmed() && InjectFault(FaultOperation::Sync, false)) return false;
  if (::fsync(FFd) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

bool File::IsAt(std::string_view Path) const {
  std::string native;
  struct stat own, named;
  // A file without a link was deleted, or another was renamed over it.
  if (FFd < 0 || !ToNativePath(Path, native) || ::fstat(FFd, &own) != 0 || own.st_nlink == 0 ||
      ::stat(native.c_str(), &named) != 0)
    return false;
  return own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

bool detail::IsNetworkFileSystemType(uint32_t Type) {
  // The kernel's magic numbers of NFS, SMB, CIFS and SMB2.
  constexpr uint32_t kNetworkMagics[] = {0x6969, 0x517B, 0xFF534D42, 0xFE534D42};
  return std::find(std::begin(kNetworkMagics), std::end(kNetworkMagics), Type) !=
         std::end(kNetworkMagics);
}

bool File::OnNetworkFileSystem() const {
  struct statfs fs;
  return FFd >= 0 && ::fstatfs(FFd, &fs) == 0 &&
         detail::IsNetworkFileSystemType(static_cast<uint32_t>(fs.f_type));
}

bool File::Lock(int64_t Start, int64_t Length) {
  if (FFd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (Start < 0 || Length <= 0 || Start > kShareLockPosition - Length) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::lock_guard guard(FLocks->Mutex);
  for (const auto& [start, length] : FLocks->Ranges) {
    if (Start < start + length && start < Start + Length) {
      SetLastError(kErrorLockViolation);
      return false;
    }
  }
  if (!SetOfdLock(FFd, F_WRLCK, Start, Length)) {
    if (errno == EAGAIN || errno == EACCES)
      SetLastError(kErrorLockViolation);
    else if (errno == EBADF)
      SetLastError(kErrorAccessDenied);  // a descriptor this process may not write
    else
      SetLastErrorFromErrno();
    return false;
  }
  FLocks->Ranges.emplace_back(Start, Length);
  return true;
}

bool File::Unlock(int64_t Start, int64_t Length) {
  if (FFd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard guard(FLocks->Mutex);
  auto it = std::find(FLocks->Ranges.begin(), FLocks->Ranges.end(), std::pair(Start, Length));
  if (it == FLocks->Ranges.end()) {
    SetLastError(kErrorNotLocked);
    return false;
  }
  if (!SetOfdLock(FFd, F_UNLCK, Start, Length)) {
    SetLastErrorFromErrno();
    return false;
  }
  FLocks->Ranges.erase(it);
  return true;
}

}  // namespace tvl::os
