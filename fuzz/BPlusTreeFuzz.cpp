// B+ tree files as a damaged disk or a hostile file hands them over. Input:
// a configuration byte (first page size), eight operation bytes, then the
// file. Every failure must be the engine's error; no walk may take more
// steps than the header's page count allows items.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/TdbBPlusTree.h"
#include "fuzz/FuzzSupport.h"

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
  std::vector<uint8_t> item(TTdbBPlusTree::MaxItemSize(Tree.GetPageSize()) + 4);
  std::vector<uint8_t> out(item.size());
  // A leaf of S bytes holds at most (S - 10) / 2 items.
  auto limit = [&] { return int64_t{Tree.PageCount()} * ((Tree.GetPageSize() - 10) / 2) + 1; };
  for (size_t i = 0; i < kConfigBytes - 1; ++i) {
    const uint8_t op = Ops[i];
    const uint16_t size = static_cast<uint16_t>(4 + (op >> 3) % 29);
    std::memset(item.data(), op >> 3, item.size());
    item[3] = static_cast<uint8_t>(op * 37);
    tdb_fuzz::Tolerate([&] {
      switch (op & 7) {
        case 0:
        case 1: {
          const bool forward = (op & 7) == 0;
          int64_t steps = 0;
          int16_t r = forward ? Tree.FindFirst(item.data(), 0) : Tree.FindLast(item.data(), 0);
          for (; r == 0; ++steps) {
            tdb_fuzz::Bound(steps, limit(), forward ? "FindNext walk" : "FindPrev walk");
            r = forward ? Tree.FindNext(item.data(), item.data(), 0)
                        : Tree.FindPrev(item.data(), item.data(), 0);
          }
          break;
        }
        case 2: {
          int32_t count, wrong;
          Tree.Check(count, wrong);
          break;
        }
        case 3:
          Tree.Find(item.data(), out.data(), 0);
          Tree.CalcItemSequenceNo(item.data());
          break;
        case 4:
          Tree.Insert(item.data(), size);
          break;
        case 5:
          Tree.Delete(item.data());
          break;
        case 6:
          Tree.Flush();
          Tree.Update();
          break;
        default:
          for (int j = 0; j < 40; ++j) {
            item[3] = static_cast<uint8_t>(item[3] + 7);
            Tree.Insert(item.data(), size);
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
  auto storage = std::make_unique<TTdbClientStorage>(scratch.Pm(), scratch.Fs(), 1);
  storage->SetName(u"f.idx");
  tdb_fuzz::Tolerate([&] {
    storage->SetPageSize((Data[0] & 8) ? 4096 : 256);
    storage->Open(false, false);
    // Behind the index file's magic and version, or the data file's 11 bytes.
    auto tree = std::make_unique<TTdbBPlusTree>(*storage, 6, (Data[0] & 1) ? 11 : 6, ItemLess);
    tree->Open(nullptr);
    Run(*tree, Data + 1);
  });
  return 0;
}
