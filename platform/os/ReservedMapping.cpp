#include "platform/os/ReservedMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"

namespace tvl::os {

namespace {

int64_t WholeSteps(int64_t Size) {
  const int64_t steps = (Size + ReservedMapping::kStep - 1) / ReservedMapping::kStep;
  return (steps < 1 ? 1 : steps) * ReservedMapping::kStep;
}

// True (with the last error set) when a fault armed for tests fails the
// operation.
bool Injected(FaultOperation Operation, bool Growing) {
  if (!detail::FaultArmed()) return false;
  const int e = detail::InjectedFault(Operation, Growing);
  if (e == 0) return false;
  errno = e;
  SetLastErrorFromErrno();
  return true;
}

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

}  // namespace

ReservedMapping::~ReservedMapping() {
  Close();
}

bool ReservedMapping::Open(std::string_view Path) {
  Close();
  // Opened as it is, or made: emptying it could cut it under another
  // process's mapping.
  if (!FFile.Open(Path, FileAccess::ReadWrite, FileCreate::OpenExisting) &&
      (GetLastError() != kErrorFileNotFound ||
       !FFile.Open(Path, FileAccess::ReadWrite, FileCreate::CreateNew)) &&
      !FFile.Open(Path, FileAccess::ReadWrite, FileCreate::OpenExisting))
    return false;
  if (FFile.OnNetworkFileSystem()) {
    FFile.Close();
    SetLastError(kErrorNotSupported);
    return false;
  }
  const int64_t size = FFile.Size();
  if (size < 0 || !Reserve(size)) {
    const int32_t error = GetLastError();
    FFile.Close();
    SetLastError(error);
    return false;
  }
  return true;
}

void ReservedMapping::Close() {
  if (FMemory != nullptr) ::munmap(FMemory, static_cast<size_t>(FReserved));
  FMemory = nullptr;
  FReserved = 0;
  FFile.Close();
}

bool ReservedMapping::Reserve(int64_t Size) {
  if (FMemory != nullptr && Size <= FReserved) return true;
  const int64_t size = WholeSteps(Size);
  if (Injected(FaultOperation::Write, true)) return false;
  // Ranges reserved before cost nothing to reserve again.
  for (;;) {
    const int r = ::fallocate(FFile.Descriptor(), 0, 0, static_cast<off_t>(size));
    if (r == 0) break;
    if (errno == EINTR) continue;
    const bool unsupported = errno == EOPNOTSUPP || errno == ENOSYS;
    SetLastErrorFromErrno();
    if (unsupported) SetLastError(kErrorNotSupported);
    return false;
  }
  return Map(size);
}

bool ReservedMapping::Map(int64_t Size) {
  void* memory = FMemory == nullptr
                     ? ::mmap(nullptr, static_cast<size_t>(Size), PROT_READ | PROT_WRITE,
                              MAP_SHARED, FFile.Descriptor(), 0)
                     : ::mremap(FMemory, static_cast<size_t>(FReserved), static_cast<size_t>(Size),
                                MREMAP_MAYMOVE);
  if (memory == MAP_FAILED) {
    SetLastErrorFromErrno();
    return false;
  }
  // The pages are made present at once: one fault per page at the first
  // copy into it would cost more than the copies. Only a hint (older
  // kernels lack it).
  ::madvise(static_cast<std::byte*>(memory) + FReserved, static_cast<size_t>(Size - FReserved),
            kPopulateWrite);
  FMemory = memory;
  FReserved = Size;
  return true;
}

bool ReservedMapping::Write(int64_t Pos, std::span<const std::byte> Data) {
  if (FMemory == nullptr || Pos < 0 || Pos > FReserved ||
      static_cast<int64_t>(Data.size()) > FReserved - Pos) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (!WriteInPlace()) return false;
  if (!Data.empty()) std::memcpy(static_cast<std::byte*>(FMemory) + Pos, Data.data(), Data.size());
  return true;
}

bool ReservedMapping::WriteInPlace() const {
  return !Injected(FaultOperation::Write, false);
}

bool ReservedMapping::Sync(int64_t Pos, int64_t Length) const {
  if (FMemory == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (Injected(FaultOperation::Sync, false)) return false;
  // msync wants a start on a page boundary.
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  const int64_t start = Pos / page * page;
  if (::msync(static_cast<std::byte*>(FMemory) + start, static_cast<size_t>(Pos + Length - start),
              MS_SYNC) == 0)
    return true;
  SetLastErrorFromErrno();
  return false;
}

}  // namespace tvl::os
