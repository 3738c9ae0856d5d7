// Sorting index-key-sized items through the session sorter: collecting,
// sorting and reading back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/TdbSorter.h"
#include "engine/core/TdbStack.h"

namespace {

// Times a full cycle of the sorter on random 64-bit keys. Each iteration runs InitSort, hands over
// the items with ToSort, sorts with SortStart and drains with FromSort until SortEmpty, then calls
// ExitSort. KeyLess orders items by their first 8 bytes as unsigned numbers, copied out so that
// alignment does not matter.
bool KeyLess(const void* X, const void* Y, void*, const void*, bool&) {
  uint64_t A, B;
  std::memcpy(&A, X, 8);
  std::memcpy(&B, Y, 8);
  return A < B;
}

void BM_SortKeys(benchmark::State& State) {
  const auto Count = static_cast<int32_t>(State.range(0));
  // The fixed seed gives each run the same keys.
  std::mt19937_64 Random(7);
  std::vector<uint64_t> Keys(static_cast<size_t>(Count));
  for (uint64_t& K : Keys)
    K = Random();
  tdb::TTdbStack Stack;
  tdb::TTdbSorter Sorter(&Stack);
  uint8_t Item[24] = {};
  for (auto _ : State) {
    Sorter.InitSort();
    for (uint64_t K : Keys) {
      std::memcpy(Item, &K, 8);
      Sorter.ToSort(Item, sizeof(Item));
    }
    Sorter.SortStart(KeyLess, 0);
    while (!Sorter.SortEmpty())
      benchmark::DoNotOptimize(Sorter.FromSort(Item));
    Sorter.ExitSort();
  }
  State.SetItemsProcessed(State.iterations() * Count);
}
BENCHMARK(BM_SortKeys)->Arg(1000)->Arg(100000);

}  // namespace
