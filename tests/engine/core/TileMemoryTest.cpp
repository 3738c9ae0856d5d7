#include "engine/core/TdbTileMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/os/MemoryBlock.h"

using namespace tdb;

namespace {

constexpr int32_t kTile = 8192;
// Pieces of kTile bytes one block lends; fewer under the sanitizer, which
// leaves a gap after each.
const int32_t kPerBlock =
    static_cast<int32_t>(tvl::os::kMemoryBlockSize / (kTile + tvl::os::MemoryBlockGap()));

bool AllZeros(const uint8_t* Memory, int32_t Size) {
  return std::all_of(Memory, Memory + Size, [](uint8_t b) { return b == 0; });
}

TEST(TileMemory, SizesNoBlockSuitsAreLeftToTheAllocator) {
  TTdbTileMemory pool;
  const auto page = static_cast<int32_t>(tvl::os::SystemPageSize());
  const auto eighth = static_cast<int32_t>(tvl::os::kMemoryBlockSize / 8);
  for (const int32_t size : {0, -page, page / 2, page + 512, eighth + page})
    EXPECT_EQ(pool.Take(size).Memory, nullptr) << size;
  EXPECT_EQ(pool.BlockCount(), 0);
  const TTdbTileMemory::TPiece largest = pool.Take(eighth);
  ASSERT_NE(largest.Memory, nullptr);
  pool.Give(largest.Memory);
}

TEST(TileMemory, FreshPiecesAreZerosAndGivenBackOnesAreHandedOutFirst) {
  // A fresh piece is known to be zeros, which spares a new page its fill; a
  // piece handed out again holds what its last tile wrote and must say so.
  TTdbTileMemory pool;
  std::vector<uint8_t*> pieces;
  for (int32_t i = 0; i < kPerBlock + 1; ++i) {
    const TTdbTileMemory::TPiece piece = pool.Take(kTile);
    ASSERT_NE(piece.Memory, nullptr);
    ASSERT_TRUE(piece.Zeroed) << i;
    ASSERT_TRUE(AllZeros(piece.Memory, kTile)) << i;
    std::memset(piece.Memory, 0xA0 + i % 16, kTile);  // the whole piece is its own
    pieces.push_back(piece.Memory);
  }
  EXPECT_EQ(pool.BlockCount(), 2);  // one full block and one more piece
  EXPECT_EQ(pool.PieceCount(), kPerBlock + 1);
  for (size_t i = 0; i < pieces.size(); ++i)  // no two overlap
    ASSERT_EQ(pieces[i][0], 0xA0 + i % 16) << i;

  pool.Give(pieces[3]);
  pool.Give(pieces[5]);
  // The fuller block lends again before the other one hands out fresh pieces.
  std::vector<uint8_t*> again;
  for (int i = 0; i < 2; ++i) {
    const TTdbTileMemory::TPiece piece = pool.Take(kTile);
    EXPECT_FALSE(piece.Zeroed);
    again.push_back(piece.Memory);
  }
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<uint8_t*>{pieces[3], pieces[5]}));
  const TTdbTileMemory::TPiece fresh = pool.Take(kTile);
  EXPECT_TRUE(fresh.Zeroed);
  EXPECT_EQ(pool.BlockCount(), 2);
  pool.Give(fresh.Memory);
  for (uint8_t* piece : pieces)
    pool.Give(piece);
  EXPECT_EQ(pool.PieceCount(), 0);
}

TEST(TileMemory, BlocksGoBackWithTheirLastPieceButOneIsKept) {
  // Memory held stays bounded by the pieces in use: an empty block goes back
  // to the system, except one kept so that a tile coming and going does not
  // map a block each time. A block kept for one size gives way to another.
  struct Case {
    const char* Name;
    int32_t NextSize;     // taken after every piece went back
    int32_t BlocksAfter;  // blocks held once it is taken
    bool Zeroed;
  };
  const Case cases[] = {
      {"the same size reuses the kept block", kTile, 1, false},
      {"another size replaces it", 2 * kTile, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTdbTileMemory pool;
    std::vector<uint8_t*> pieces;
    for (int32_t i = 0; i < 3 * kPerBlock; ++i)
      pieces.push_back(pool.Take(kTile).Memory);
    ASSERT_EQ(pool.BlockCount(), 3);
    for (uint8_t* piece : pieces)
      pool.Give(piece);
    EXPECT_EQ(pool.BlockCount(), 1);
    EXPECT_EQ(pool.PieceCount(), 0);
    for (int round = 0; round < 3; ++round) {
      const TTdbTileMemory::TPiece piece = pool.Take(c.NextSize);
      ASSERT_NE(piece.Memory, nullptr);
      EXPECT_EQ(piece.Zeroed, c.Zeroed && round == 0);
      EXPECT_EQ(pool.BlockCount(), c.BlocksAfter);
      pool.Give(piece.Memory);
      EXPECT_EQ(pool.BlockCount(), 1);
    }
  }
}

TEST(TileMemory, PiecesGoBackFromAnyThread) {
  TTdbTileMemory pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&pool, t] {
      for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t*> pieces;
        for (int i = 0; i < 40; ++i) {
          pieces.push_back(pool.Take(kTile * (1 + t % 2)).Memory);
          pieces.back()[0] = static_cast<uint8_t>(t);
        }
        for (uint8_t* piece : pieces) {
          ASSERT_EQ(piece[0], t);
          pool.Give(piece);
        }
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(pool.PieceCount(), 0);
  EXPECT_LE(pool.BlockCount(), 1);
}

}  // namespace
