#include "platform/os/MemoryBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define TVL_OS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVL_OS_ASAN 1
#endif
#endif
#ifdef TVL_OS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace tvl::os {

size_t MemoryBlockGap() {
#ifdef TVL_OS_ASAN
  return SystemPageSize();
#else
  return 0;
#endif
}

void GuardMemory([[maybe_unused]] std::byte* Part, [[maybe_unused]] size_t Bytes) {
#ifdef TVL_OS_ASAN
  ASAN_POISON_MEMORY_REGION(Part, Bytes);
#endif
}

void UnguardMemory([[maybe_unused]] std::byte* Part, [[maybe_unused]] size_t Bytes) {
#ifdef TVL_OS_ASAN
  ASAN_UNPOISON_MEMORY_REGION(Part, Bytes);
#endif
}

size_t SystemPageSize() {
  static const size_t size = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
  }();
  return size;
}

std::byte* AllocateMemoryBlock() {
  // Mapped with room to spare and cut to an aligned block: the system lays
  // a large page only on an aligned range.
  const size_t mapped = 2 * kMemoryBlockSize;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::byte*>(raw);
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const size_t lead = (kMemoryBlockSize - address % kMemoryBlockSize) % kMemoryBlockSize;
  if (lead > 0) munmap(start, lead);
  if (mapped - lead > kMemoryBlockSize)
    munmap(start + lead + kMemoryBlockSize, mapped - lead - kMemoryBlockSize);
  std::byte* block = start + lead;
  // Only advice: without large pages the block works with small ones.
  madvise(block, kMemoryBlockSize, MADV_HUGEPAGE);
  return block;
}

void FreeMemoryBlock(std::byte* Block) {
  if (Block == nullptr) return;
#ifdef TVL_OS_ASAN
  // The range may be mapped again for anyone: its marks go with it.
  ASAN_UNPOISON_MEMORY_REGION(Block, kMemoryBlockSize);
#endif
  munmap(Block, kMemoryBlockSize);
}

}  // namespace tvl::os
