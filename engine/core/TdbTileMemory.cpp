/*
 * Carves equal pieces out of large memory blocks, each block serving one piece size. Take picks an
 * open block of the size or maps a new one, and Give finds the block again from the piece's
 * address alone. Both work under one lock and keep the list of open blocks and the single empty
 * spare in step with what each block has lent.
 */
#include "engine/core/TdbTileMemory.h"

#include <algorithm>

#include "platform/os/MemoryBlock.h"

namespace tdb {

namespace os = tvl::os;

// Lent plus the length of Free equals Carved, which never exceeds Count. The block is in FOpen
// exactly while Free has a piece or Carved is below Count.
struct TTdbTileMemory::TBlock {
  std::byte* Memory = nullptr;
  int32_t Size = 0;              // of its pieces
  int32_t Stride = 0;            // from one piece to the next: the size and the gap
  int32_t Count = 0;             // pieces it has room for
  int32_t Carved = 0;            // pieces handed out at least once, from the start
  int32_t Lent = 0;              // pieces handed out now
  std::vector<std::byte*> Free;  // given back, to be handed out again
};

TTdbTileMemory::TTdbTileMemory() = default;

TTdbTileMemory::~TTdbTileMemory() {
  for (auto& [start, block] : FBlocks)
    if (block->Lent == 0)
      os::FreeMemoryBlock(block->Memory);
    else
      static_cast<void>(block.release());  // its pieces' holders outlive the cache
}

TTdbTileMemory::TPiece TTdbTileMemory::Take(int32_t Size) {
  const auto blockSize = static_cast<int64_t>(os::kMemoryBlockSize);
  const auto page = static_cast<int64_t>(os::SystemPageSize());
  if (Size <= 0 || Size % page != 0 || Size > blockSize / 8) return {};
  std::lock_guard lock(FLock);
  TBlock* block = nullptr;
  // Of two open blocks lending 5 and 60 pieces, the one with 60 is taken, which lets the other
  // drain and be released.
  for (TBlock* open : FOpen)
    if (open->Size == Size && (block == nullptr || open->Lent > block->Lent)) block = open;
  if (block == nullptr) {
    // The empty block kept for another size is no use to this one.
    if (FSpare != nullptr) FreeBlock(FSpare);
    std::byte* memory = os::AllocateMemoryBlock();
    if (memory == nullptr) return {};
    auto made = std::make_unique<TBlock>();
    block = made.get();
    block->Memory = memory;
    block->Size = Size;
    block->Stride = Size + static_cast<int32_t>(os::MemoryBlockGap());
    block->Count = static_cast<int32_t>(blockSize / block->Stride);
    FBlocks.emplace(memory, std::move(made));
    FOpen.push_back(block);
  }
  // A block about to lend is no longer empty; left as the spare, it could be freed under its
  // holder.
  if (block == FSpare) FSpare = nullptr;
  TPiece piece;
  if (!block->Free.empty()) {
    std::byte* at = block->Free.back();
    block->Free.pop_back();
    os::UnguardMemory(at, static_cast<size_t>(Size));
    piece.Memory = reinterpret_cast<uint8_t*>(at);
  } else {
    // With two pieces carved, the next starts at 2 * Stride, past both pieces and their gaps.
    std::byte* at = block->Memory + static_cast<ptrdiff_t>(block->Carved) * block->Stride;
    ++block->Carved;
    os::GuardMemory(at + Size, static_cast<size_t>(block->Stride - Size));
    piece.Memory = reinterpret_cast<uint8_t*>(at);
    piece.Zeroed = true;
  }
  ++block->Lent;
  ++FPieces;
  if (block->Free.empty() && block->Carved == block->Count)
    FOpen.erase(std::find(FOpen.begin(), FOpen.end(), block));
  return piece;
}

void TTdbTileMemory::Give(uint8_t* Memory) {
  auto* at = reinterpret_cast<std::byte*>(Memory);
  // Blocks start at multiples of kMemoryBlockSize, so clearing the low address bits gives the key
  // in FBlocks.
  const auto start = reinterpret_cast<std::byte*>(reinterpret_cast<uintptr_t>(at) &
                                                  ~uintptr_t{os::kMemoryBlockSize - 1});
  std::lock_guard lock(FLock);
  TBlock* block = FBlocks.at(start).get();
  // Asked before the piece joins Free, since afterwards the block always counts as open and a full
  // one would never return to FOpen.
  const bool wasOpen = !block->Free.empty() || block->Carved < block->Count;
  --block->Lent;
  --FPieces;
  if (block->Lent == 0 && FSpare != nullptr) {
    FreeBlock(block);
    return;
  }
  os::GuardMemory(at, static_cast<size_t>(block->Size));
  block->Free.push_back(at);
  if (!wasOpen) FOpen.push_back(block);
  if (block->Lent == 0) FSpare = block;
}

// The caller holds FLock. Erasing from FBlocks destroys Block, so that step comes last.
void TTdbTileMemory::FreeBlock(TBlock* Block) {
  if (Block == FSpare) FSpare = nullptr;
  const auto open = std::find(FOpen.begin(), FOpen.end(), Block);
  if (open != FOpen.end()) FOpen.erase(open);
  os::FreeMemoryBlock(Block->Memory);
  FBlocks.erase(Block->Memory);
}

int32_t TTdbTileMemory::BlockCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int32_t>(FBlocks.size());
}

int32_t TTdbTileMemory::PieceCount() const {
  std::lock_guard lock(FLock);
  return FPieces;
}

}  // namespace tdb
