// Index files from arbitrary bytes: open, walk both ways, search, insert and
// delete. Damage must end in the engine's error codes, never in a crash, a
// hang or an allocation without bound.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/TdbIndexFile.h"
#include "engine/core/dwMemory.h"
#include "fuzz/FuzzFileEnv.h"

namespace {

// Orders by the record number alone: the keys' other bytes are the index
// owner's business, and a damaged page may end an item anywhere.
bool RecordLess(const void* X, const void* Y, void*, const void*, bool&) {
  return tdb::TdwMemory::ReadInt32(X, 0) < tdb::TdwMemory::ReadInt32(Y, 0);
}

// Steps of a walk: a damaged tree may lead in circles.
constexpr int32_t kMaxSteps = 2000;
// Keys of the bulk insert: more than a run that is inserted key by key.
constexpr int32_t kBulkKeys = 4200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static tdb_fuzz::FileEnv Env;
  Env.Write("f.ind", Data, Size);
  tdb::TTdbIndexFile index(nullptr, Env.Client(u"f.ind"), 6);
  index.SetName(u"f");
  index.SetFileName(u"f.ind");
  index.SetCompareFunction(&RecordLess);
  if (index.Open() != 0) return 0;
  (void)index.ItemCount();
  std::vector<uint8_t> key(static_cast<size_t>(index.IndSize()), 0);
  int32_t steps = 0;
  for (int16_t r = index.Erster_Index(key.data()); r == 0 && steps < kMaxSteps; ++steps)
    r = index.Naechster_Index(key.data());
  steps = 0;
  for (int16_t r = index.Letzter_Index(key.data()); r == 0 && steps < kMaxSteps; ++steps)
    r = index.Vorheriger_Index(key.data());
  for (int32_t recNo : {0, 5, 1000}) {
    std::fill(key.begin(), key.end(), uint8_t{0});
    if (key.size() >= 4) tdb::TdwMemory::WriteInt32(key.data(), 0, recNo);
    (void)index.Suche_Index(key.data());
  }
  for (int32_t recNo : {3, 77, 2}) {
    std::fill(key.begin(), key.end(), uint8_t{0x41});
    if (key.size() >= 4) tdb::TdwMemory::WriteInt32(key.data(), 0, recNo);
    (void)index.Add_Index(key.data(), static_cast<uint16_t>(key.size()));
  }
  std::fill(key.begin(), key.end(), uint8_t{0x41});
  if (key.size() >= 4) tdb::TdwMemory::WriteInt32(key.data(), 0, 77);
  (void)index.Loesche_Index(key.data());
  // A run long enough to be merged with the (maybe damaged) tree bottom-up.
  int32_t next = 0;
  (void)index.BulkInsert(nullptr, kBulkKeys, nullptr,
                         [&](void*, uint8_t* Item, int32_t& ItemSize, bool&) {
                           if (next == kBulkKeys || key.size() < 4) return false;
                           std::fill(key.begin(), key.end(), uint8_t{0x42});
                           tdb::TdwMemory::WriteInt32(key.data(), 0, 2 * next++);
                           std::copy(key.begin(), key.end(), Item);
                           ItemSize = static_cast<int32_t>(key.size());
                           return true;
                         });
  index.Undo();
  index.Close(false);
  return 0;
}
