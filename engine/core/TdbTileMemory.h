// Memory for the page cache's tiles.
//
// A new table's tiles were each fresh memory of the allocator, faulted in a
// system page at a time at their first touch; on a virtual machine that was
// a large part of filling a table. Tiles whose size suits are carved from
// blocks of large pages instead (platform/os/MemoryBlock.h), which fault once
// for hundreds of tiles.
//
// A piece given back stays in its block, resident, and is handed out again
// before any fresh one: giving each piece's pages back to the system made a
// cache at its limit fault its tiles in again on every pass, and deletes
// twice as slow. A block goes back to the system with its last piece, except
// one empty block kept for the next piece, so that a single tile coming and
// going does not map and unmap a block each time. So the memory held is the
// pieces in use, the free pieces between them and at most one empty block.
//
// Threads: safe from any thread (a tile may end outside the cache's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tdb {

class TTdbTileMemory {
 public:
  struct TPiece {
    uint8_t* Memory = nullptr;  // null: the size suits no block, or no block could be had
    bool Zeroed = false;        // never handed out before: all zeros
  };

  TTdbTileMemory();
  TTdbTileMemory(const TTdbTileMemory&) = delete;
  TTdbTileMemory& operator=(const TTdbTileMemory&) = delete;
  // Blocks that still lend pieces stay mapped: their holders outlive this.
  ~TTdbTileMemory();

  // A piece of Size bytes; a given-back piece of that size first, from the
  // block that lends the most, then a fresh one.
  TPiece Take(int32_t Size);
  // requires: Memory came from Take and was not given back since.
  void Give(uint8_t* Memory);

  // Blocks held from the system, and pieces handed out and not given back.
  int32_t BlockCount() const;
  int32_t PieceCount() const;

 private:
  struct TBlock;

  void FreeBlock(TBlock* Block);

  mutable std::mutex FLock;
  std::unordered_map<const std::byte*, std::unique_ptr<TBlock>> FBlocks;  // by start
  std::vector<TBlock*> FOpen;  // blocks with a piece to hand out
  TBlock* FSpare = nullptr;    // the one empty block kept, if any
  int32_t FPieces = 0;
};

}  // namespace tdb
