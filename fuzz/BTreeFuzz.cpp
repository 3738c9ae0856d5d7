// B-tree files as a damaged disk or a hostile file hands them over. Input:
// a configuration byte (version, first page size), eight operation bytes,
// then the file. The tree opens the file, walks, checks, searches and
// changes it; every failure must be the engine's error, and no walk may
// take more steps than the tree's pages can hold items.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/TdbBTree.h"
#include "fuzz/TreeFuzzOps.h"

using namespace tdb;

namespace {

bool KeyLess(const void* X, const void* Y, void* Z, const void*, bool&) {
  return std::memcmp(X, Y, *static_cast<const uint16_t*>(Z)) < 0;
}

constexpr size_t kConfigBytes = 9;

void Run(TTdbBTree& Tree, const uint8_t* Ops, uint16_t& KeySize) {
  KeySize = Tree.KeySize();
  tdb_fuzz::TTreeItems items{std::vector<uint8_t>(KeySize), KeySize - 1u,
                             [&](uint8_t) { return KeySize; },
                             // A walk longer than this never ends.
                             [&] { return int64_t{Tree.PageCount()} * Tree.PageCapacity() + 1; }};
  tdb_fuzz::RunTreeOps(Tree, Ops, kConfigBytes - 1, items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < kConfigBytes) return 0;
  const uint16_t version = static_cast<uint16_t>(1 + Data[0] % 6);
  uint16_t keySize = 0;
  tdb_fuzz::WithTreeFile(Data, Size, kConfigBytes, [&](TTdbClientStorage& Storage) {
    auto tree = std::make_unique<TTdbBTree>(Storage, version, version > 3 ? 6 : 0, KeyLess);
    tdb_fuzz::Tolerate([&] { tree->Open(&keySize); });
    if (tree->IsOpen()) Run(*tree, Data + 1, keySize);
  });
  return 0;
}
