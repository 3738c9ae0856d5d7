#include "platform/os/ReservedMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
  // Nothing is made present before the writer needs it: a table that
  // writes little holds little.
  const int64_t size = FFile.Size();
  if (size < 0 || !Extend(size)) {
    const int32_t error = GetLastError();
    FFile.Close();
    SetLastError(error);
    return false;
  }
  return true;
}

void ReservedMapping::Close() {
  if (FMemory != nullptr) ::munmap(FMemory, static_cast<size_t>(FMapped));
  FMemory = nullptr;
  FReserved = 0;
  FMapped = 0;
  FPresent = 0;
  FFile.Close();
}

bool ReservedMapping::Reserve(int64_t Size) {
  if (!Extend(Size)) return false;
  MakePresent(Size);
  return true;
}

bool ReservedMapping::Extend(int64_t Size) {
  if (FMemory != nullptr && Size <= FReserved) return true;
  const int64_t size = std::max(WholeSteps(Size), FReserved);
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
  if (!Map(std::min(size, kMapped))) return false;
  FReserved = size;
  return true;
}

bool ReservedMapping::Map(int64_t Size) {
  if (FMemory != nullptr && Size <= FMapped) return true;
  void* memory = FMemory == nullptr
                     ? ::mmap(nullptr, static_cast<size_t>(Size), PROT_READ | PROT_WRITE,
                              MAP_SHARED, FFile.Descriptor(), 0)
                     : ::mremap(FMemory, static_cast<size_t>(FMapped), static_cast<size_t>(Size),
                                MREMAP_MAYMOVE);
  if (memory == MAP_FAILED) {
    SetLastErrorFromErrno();
    return false;
  }
  FMemory = memory;
  FMapped = Size;
  return true;
}

void ReservedMapping::MakePresent(int64_t Size) {
  if (Size <= FPresent || FPresent == FMapped) return;
  const int64_t to = std::min((Size + kPresentAhead - 1) / kPresentAhead * kPresentAhead, FMapped);
  // Made present before the copies: one fault per page at the first copy
  // into it would cost more than the copies. Only a hint (older kernels
  // lack it).
  ::madvise(static_cast<std::byte*>(FMemory) + FPresent, static_cast<size_t>(to - FPresent),
            kPopulateWrite);
  FPresent = to;
}

bool ReservedMapping::Write(int64_t Pos, std::span<const std::byte> Data) {
  const auto size = static_cast<int64_t>(Data.size());
  if (FMemory == nullptr || Pos < 0 || Pos > FReserved || size > FReserved - Pos) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Past the front the file's own write, which the kernel's page cache
  // shares with the mapping; a fault armed for tests fails it too.
  if (size > FMapped - Pos) return FFile.Write(Pos, Data) == size;
  if (!WriteInPlace()) return false;
  if (!Data.empty()) std::memcpy(static_cast<std::byte*>(FMemory) + Pos, Data.data(), Data.size());
  return true;
}

bool ReservedMapping::Read(int64_t Pos, std::span<std::byte> Data) const {
  const auto size = static_cast<int64_t>(Data.size());
  if (FMemory == nullptr || Pos < 0 || Pos > FReserved || size > FReserved - Pos) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const int64_t mapped = std::clamp<int64_t>(FMapped - Pos, 0, size);
  if (mapped > 0)
    std::memcpy(Data.data(), static_cast<const std::byte*>(FMemory) + Pos,
                static_cast<size_t>(mapped));
  if (mapped == size) return true;
  // Read through the file, so that no page past the front is mapped in.
  const int32_t read = FFile.Read(Pos + mapped, Data.subspan(static_cast<size_t>(mapped)));
  if (read == size - mapped) return true;
  if (read >= 0) SetLastError(kErrorHandleEof);
  return false;
}

bool ReservedMapping::WriteInPlace() const {
  return !Injected(FaultOperation::Write, false);
}

bool ReservedMapping::Sync(int64_t Pos, int64_t Length) const {
  if (FMemory == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // Past the front the whole file is forced, as the file's own sync, which
  // a fault armed for tests fails too.
  if (Length > FMapped - Pos) return FFile.Flush();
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
