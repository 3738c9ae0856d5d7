// B+ tree files as a damaged disk or a hostile file hands them over. Input:
// a configuration byte (first page size), eight operation bytes, then the
// file. Every failure must be the engine's error; no walk may take more
// steps than the header's page count allows items.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/TdbBPlusTree.h"
#include "fuzz/TreeFuzzOps.h"

using namespace tdb;

namespace {

// Items compare by their first 4 bytes: an item inside a page is always
// followed by its slot and the count, so those bytes lie inside the page
// however short the item is.
bool ItemLess(const void* X, const void* Y, void*, const void*, bool&) {
  return std::memcmp(X, Y, 4) < 0;
}

constexpr size_t kConfigBytes = 9;

void Run(TTdbBPlusTree& Tree, const uint8_t* Ops) {
  tdb_fuzz::TTreeItems items{
      std::vector<uint8_t>(TTdbBPlusTree::MaxItemSize(Tree.GetPageSize()) + 4), 3,
      [](uint8_t Op) { return static_cast<uint16_t>(4 + (Op >> 3) % 29); },
      // A leaf of S bytes holds at most (S - 10) / 2 items.
      [&] { return int64_t{Tree.PageCount()} * ((Tree.GetPageSize() - 10) / 2) + 1; }};
  tdb_fuzz::RunTreeOps(Tree, Ops, kConfigBytes - 1, items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < kConfigBytes) return 0;
  tdb_fuzz::WithTreeFile(Data, Size, kConfigBytes, [&](TTdbClientStorage& Storage) {
    // Behind the index file's magic and version, or the data file's 11 bytes.
    auto tree = std::make_unique<TTdbBPlusTree>(Storage, 6, (Data[0] & 1) ? 11 : 6, ItemLess);
    // Told its items are distinct, the tree steps by position inside a leaf
    // and through the parent to the next one, whatever the file holds.
    tree->SetDistinctItems((Data[0] & 2) != 0);
    tree->Open(nullptr);
    Run(*tree, Data + 1);
  });
  return 0;
}
