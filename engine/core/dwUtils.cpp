/*
 * Implements the process-wide memory barrier over the Linux membarrier system call, the growable
 * memory stream, and GUID constants and ordering. The stream's reads, writes and seeks share one
 * position. Writes and size changes obtain room through SetCapacity, while FSize marks the end of
 * the data inside the larger block.
 */
#include "engine/core/dwUtils.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace tdb {

namespace {

long Membarrier(int Command) {
  return syscall(SYS_membarrier, Command, 0, 0);
}

}  // namespace

// The kernel refuses the private expedited command to an unregistered process. A false result here
// makes dwStoreBeforeLoads fall back to sequentially consistent stores.
bool dwRegisterHeavyBarrier() {
  // Registered once per process, before any thread relies on it.
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

void dwHeavyBarrier() {
  if (!dwHeavyBarrierAvailable()) return;
  // Registered, the call cannot fail; if it did, the hot sides' stores
  // would go unordered and a lock could go from under a reader.
  if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) std::abort();
}

// The whole block counts as data and the position starts at 0. Growth passes the block to realloc,
// so it must be one that realloc and free accept.
TdwMemoryStream::TdwMemoryStream(void* Memory, int32_t Size)
    : FMemory(Memory), FSize(Size), FCapacity(Size) {}

TdwMemoryStream::~TdwMemoryStream() {
  std::free(FMemory);
}

int32_t TdwMemoryStream::Read(void* Buffer, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  // With 10 bytes stored and the position at 8, a request for 5 returns 2; at or past the end it
  // returns 0.
  int32_t n = FSize - FPosition;
  if (n <= 0) return 0;
  if (n > Count) n = Count;
  std::memcpy(Buffer, static_cast<const char*>(FMemory) + FPosition, n);
  FPosition += n;
  return n;
}

int32_t TdwMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  // Summed in 64 bits, so that a position near INT32_MAX cannot overflow before the check.
  int64_t end = int64_t{FPosition} + Count;
  if (end > INT32_MAX) throw EWriteError(u"Stream write error");
  if (end > FCapacity) SetCapacity(static_cast<int32_t>(end));
  std::memcpy(static_cast<char*>(FMemory) + FPosition, Buffer, Count);
  FPosition = static_cast<int32_t>(end);
  if (FPosition > FSize) FSize = FPosition;
  return Count;
}

// Origin counts from the start (0), the position (1) or the end (2); another value leaves the
// position alone. A negative position makes Read and Write return 0.
int64_t TdwMemoryStream::Seek(int64_t Offset, uint16_t Origin) {
  int64_t p;
  switch (Origin) {
    case 0:
      p = Offset;
      break;
    case 1:
      p = int64_t{FPosition} + Offset;
      break;
    case 2:
      p = int64_t{FSize} + Offset;
      break;
    default:
      return FPosition;
  }
  FPosition = static_cast<int32_t>(p);
  return FPosition;
}

void TdwMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || NewSize > INT32_MAX) throw EStreamError(u"Invalid stream size");
  int32_t n = static_cast<int32_t>(NewSize);
  if (n > FCapacity) SetCapacity(n);
  FSize = n;
  if (FPosition > n) FPosition = n;
}

void TdwMemoryStream::SetCapacity(int32_t Value) {
  if (Value <= FCapacity) return;
  // Rounds up to whole 4096-byte steps: 1 gives 4096, 4097 gives 8192. Requests above 2147479552
  // round past INT32_MAX and are refused.
  int64_t rounded = (int64_t{Value} + 4095) / 4096 * 4096;
  if (rounded > INT32_MAX) throw EOutOfMemory(u"Out of memory");
  // Kept in a local first: when realloc fails, the old block is still valid and FMemory must go on
  // owning it.
  void* p = std::realloc(FMemory, static_cast<size_t>(rounded));
  if (!p) throw EOutOfMemory(u"Out of memory");
  FMemory = p;
  FCapacity = static_cast<int32_t>(rounded);
}

void TdwMemoryStream::DetachMemory() {
  // The null pointer keeps the destructor from freeing the block; zero capacity makes the next
  // write allocate a new one.
  FMemory = nullptr;
  FPosition = FSize = FCapacity = 0;
}

// ---------------------------------------------------------------------------

TGUID dwNullGuid() {
  return TGUID{};
}

TGUID dwAllOnesGuid() {
  TGUID g;
  g.D1 = 0xFFFFFFFFu;
  g.D2 = g.D3 = 0xFFFF;
  for (auto& b : g.D4)
    b = 0xFF;
  return g;
}

int32_t dwCompareGuids(const TGUID& A, const TGUID& B) {
  // Compares instead of subtracting, since the difference of two 32-bit unsigned values may not
  // fit an int.
  auto cmp = [](uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (int r = cmp(A.D1, B.D1)) return r;
  if (int r = cmp(A.D2, B.D2)) return r;
  if (int r = cmp(A.D3, B.D3)) return r;
  // Bytes 8 and 9 of the GUID are D4[0] and D4[1]; byte 9 is the high byte.
  if (int r = cmp(A.D4[0] | (A.D4[1] << 8), B.D4[0] | (B.D4[1] << 8))) return r;
  for (int i = 7; i >= 2; --i)
    if (int r = cmp(A.D4[i], B.D4[i])) return r;
  return 0;
}

void dwPreconditionFailed(std::u16string_view Message) {
  throw EdwPreconditionFailed(std::u16string(Message));
}

}  // namespace tdb
