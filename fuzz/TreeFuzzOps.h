// The operations both tree fuzz targets run on an opened tree: walks both
// ways, checks, searches, inserts, deletes, flushes and bursts of inserts,
// each chosen by one byte and given an item built from it; deletes are
// followed by renumbers of the items after them.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/TdbBTree.h"
#include "engine/core/TdbPageMan.h"
#include "fuzz/FuzzFileEnv.h"
#include "fuzz/FuzzSupport.h"

namespace tdb_fuzz {

struct TTreeItems {
  std::vector<uint8_t> Item;  // large enough for any item of the tree
  size_t Varying;             // the byte that tells the items of a burst apart
  std::function<uint16_t(uint8_t Op)> Size;
  std::function<int64_t()> MaxItems;  // what the tree's pages can hold
};

// Writes the input behind its ConfigBytes as the file and runs Use on a
// storage opened over it, with a first page size of 4096 when bit 3 of the
// first byte is set, else 256 (the tree sets the stored one).
template <typename F>
void WithTreeFile(const uint8_t* Data, size_t Size, size_t ConfigBytes, F&& Use) {
  static FileEnv env;
  env.Write("f.idx", Data + ConfigBytes, Size - ConfigBytes);
  auto storage = env.Client(u"f.idx");
  Tolerate([&] {
    storage->SetPageSize((Data[0] & 8) ? 4096 : 256);
    storage->Open(false, false);
    Use(*storage);
  });
}

// Takes the items of range walks up to a few at a time, and never more in
// all than the tree can hold.
class TTakeSome final : public tdb::TTdbItemSink {
 public:
  explicit TTakeSome(int64_t Limit) : FLimit(Limit) {}
  bool Take(const uint8_t*, int32_t) override {
    Bound(++FTaken, FLimit, "range walk");
    return FTaken % 64 != 0;
  }

 private:
  int64_t FTaken = 0;
  int64_t FLimit;
};

inline void RunTreeOps(tdb::TTdbTreeBase& Tree, const uint8_t* Ops, size_t Count, TTreeItems& I) {
  std::vector<uint8_t> out(I.Item.size());
  uint8_t* item = I.Item.data();
  for (size_t i = 0; i < Count; ++i) {
    const uint8_t op = Ops[i];
    const uint16_t size = I.Size(op);
    std::memset(item, op >> 3, I.Item.size());
    item[I.Varying] = static_cast<uint8_t>(op * 37);
    Tolerate([&] {
      switch (op & 7) {
        case 0:
        case 1: {
          const bool forward = (op & 7) == 0;
          int64_t steps = 0;
          int16_t r = forward ? Tree.FindFirst(item, 0) : Tree.FindLast(item, 0);
          for (; r == 0; ++steps) {
            Bound(steps, I.MaxItems(), forward ? "FindNext walk" : "FindPrev walk");
            r = forward ? Tree.FindNext(item, item, 0) : Tree.FindPrev(item, item, 0);
          }
          break;
        }
        case 2: {
          int32_t count, wrong;
          Tree.Check(count, wrong);
          break;
        }
        case 3: {
          Tree.Find(item, out.data(), 0);
          Tree.CalcItemSequenceNo(item);
          // The second range walk may start where the first stopped.
          TTakeSome some(2 * I.MaxItems());
          const auto size = static_cast<uint16_t>(I.Item.size());
          Tree.WalkFrom(item, some, size);
          item[I.Varying] = static_cast<uint8_t>(item[I.Varying] + 1);
          Tree.WalkFrom(item, some, size);
          break;
        }
        case 4:
          Tree.Insert(item, size);
          break;
        case 5:
          Tree.Delete(item);
          // Renumbers one after another, as the moves of a table's last
          // records make them: each tries the leaf of the one before first.
          for (int j = 0; j < 4; ++j) {
            item[I.Varying] = static_cast<uint8_t>(item[I.Varying] + 7);
            std::memcpy(out.data(), item, I.Item.size());
            out[I.Varying] = static_cast<uint8_t>(item[I.Varying] + 1);
            Tree.ReplaceInPlace(item, out.data());
          }
          break;
        case 6:
          Tree.Flush();
          Tree.Update();
          break;
        default:
          for (int j = 0; j < 40; ++j) {
            item[I.Varying] = static_cast<uint8_t>(item[I.Varying] + 7);
            Tree.Insert(item, size);
          }
          break;
      }
    });
  }
}

}  // namespace tdb_fuzz
