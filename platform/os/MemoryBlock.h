// Anonymous memory taken from the system in large aligned blocks, for a
// cache that keeps many pieces of one size. The first touch of fresh memory
// costs a fault for every system page, and on a virtual machine each costs
// tens of microseconds; a block asks for large pages, so that touching it
// faults once or a few times for the whole of it.
//
// Threads: safe from any thread; the parts of a block belong to whoever took
// them.
#pragma once

#include <cstddef>

namespace tvl::os {

// The size and alignment of a block: one large page where the system pages
// are 4 KB.
inline constexpr size_t kMemoryBlockSize = size_t{2} << 20;

// The system's page size: pieces of a block that start and end on its
// multiples fault in on their own.
size_t SystemPageSize();

// A zero-filled block of kMemoryBlockSize bytes aligned to its size; null
// when the system has no memory for it.
std::byte* AllocateMemoryBlock();
// Gives the whole block back. requires: Block came from AllocateMemoryBlock.
void FreeMemoryBlock(std::byte* Block);

// The gap a user of a block leaves after each piece, so that the address
// sanitizer reports a touch past a piece's end as it does for memory of the
// allocator: a system page under the sanitizer, else nothing.
size_t MemoryBlockGap();
// Marks the Bytes bytes from Part, inside a block, as memory nobody may
// touch (a gap, or a piece nobody holds) until UnguardMemory or the block is
// freed; nothing without the sanitizer.
void GuardMemory(std::byte* Part, size_t Bytes);
// Makes the Bytes bytes from Part usable again after GuardMemory.
void UnguardMemory(std::byte* Part, size_t Bytes);

}  // namespace tvl::os
