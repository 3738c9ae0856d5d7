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
#include "fuzz/FuzzSupport.h"

using namespace tdb;

namespace {

bool KeyLess(const void* X, const void* Y, void* Z, const void*, bool&) {
  return std::memcmp(X, Y, *static_cast<const uint16_t*>(Z)) < 0;
}

constexpr size_t kConfigBytes = 9;

void Run(TTdbBTree& Tree, const uint8_t* Ops, uint16_t& KeySize) {
  KeySize = Tree.KeySize();
  std::vector<uint8_t> key(KeySize);
  std::vector<uint8_t> out(KeySize);
  // Items the tree can hold at most: a walk longer than this never ends.
  auto limit = [&] { return int64_t{Tree.PageCount()} * Tree.PageCapacity() + 1; };
  for (size_t i = 0; i < kConfigBytes - 1; ++i) {
    const uint8_t op = Ops[i];
    std::memset(key.data(), op >> 3, key.size());
    if (!key.empty()) key.back() = static_cast<uint8_t>(op * 37);
    tdb_fuzz::Tolerate([&] {
      switch (op & 7) {
        case 0:
        case 1: {
          const bool forward = (op & 7) == 0;
          int64_t steps = 0;
          int16_t r = forward ? Tree.FindFirst(key.data(), 0) : Tree.FindLast(key.data(), 0);
          for (; r == 0; ++steps) {
            tdb_fuzz::Bound(steps, limit(), forward ? "FindNext walk" : "FindPrev walk");
            r = forward ? Tree.FindNext(key.data(), key.data(), 0)
                        : Tree.FindPrev(key.data(), key.data(), 0);
          }
          break;
        }
        case 2: {
          int32_t count, wrong;
          Tree.Check(count, wrong);
          break;
        }
        case 3:
          Tree.Find(key.data(), out.data(), 0);
          Tree.CalcItemSequenceNo(key.data());
          break;
        case 4:
          Tree.Insert(key.data(), KeySize);
          break;
        case 5:
          Tree.Delete(key.data());
          break;
        case 6:
          Tree.Flush();
          Tree.Update();
          break;
        default:
          for (int j = 0; j < 40; ++j) {
            key.back() = static_cast<uint8_t>(key.back() + 7);
            Tree.Insert(key.data(), KeySize);
          }
          break;
      }
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < kConfigBytes) return 0;
  auto& scratch = tdb_fuzz::Scratch();
  scratch.WriteFile("f.idx", Data + kConfigBytes, Size - kConfigBytes);
  const uint16_t version = static_cast<uint16_t>(1 + Data[0] % 6);
  const uint16_t offset = version > 3 ? 6 : 0;
  uint16_t keySize = 0;
  auto storage = std::make_unique<TTdbClientStorage>(scratch.Pm(), scratch.Fs(), 1);
  storage->SetName(u"f.idx");
  tdb_fuzz::Tolerate([&] {
    storage->SetPageSize((Data[0] & 8) ? 4096 : 256);
    storage->Open(false, false);
    auto tree = std::make_unique<TTdbBTree>(*storage, version, offset, KeyLess);
    tdb_fuzz::Tolerate([&] { tree->Open(&keySize); });
    if (tree->IsOpen()) Run(*tree, Data + 1, keySize);
  });
  return 0;
}
