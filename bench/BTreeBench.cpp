// The trees on 4096-byte pages against std::multiset over the same keys:
// inserting 1,000,000 random 20-byte keys, point lookups of keys in the tree
// and a full ordered walk. Keys compare as bytes (memcmp); the Text variants
// insert 20-letter keys under the built-in collation.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/TdbBPlusTree.h"
#include "engine/core/TdbBTree.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUtils.h"

namespace {

using namespace tdb;

constexpr int32_t kKeyCount = 1000000;
constexpr int32_t kKeySize = 20;
constexpr int32_t kPageSize = 4096;

using TKey = std::array<uint8_t, kKeySize>;

bool BytesLess(const void* X, const void* Y, void*, const void*, bool&) {
  return std::memcmp(X, Y, kKeySize) < 0;
}
bool TextLess(const void* X, const void* Y, void*, const void*, bool&) {
  return dwCompareBuiltInA(static_cast<const char*>(X), static_cast<const char*>(Y), kKeySize, 0,
                           kKeySize) < 0;
}
struct TBytesOrder {
  bool operator()(const TKey& X, const TKey& Y) const {
    return std::memcmp(X.data(), Y.data(), kKeySize) < 0;
  }
};
struct TTextOrder {
  bool operator()(const TKey& X, const TKey& Y) const {
    return dwCompareBuiltInA(reinterpret_cast<const char*>(X.data()),
                             reinterpret_cast<const char*>(Y.data()), kKeySize, 0, kKeySize) < 0;
  }
};

std::vector<TKey> MakeKeys(bool Text) {
  std::mt19937_64 rng(Text ? 2 : 1);
  std::vector<TKey> keys(kKeyCount);
  for (TKey& key : keys)
    for (uint8_t& b : key)
      b = Text ? static_cast<uint8_t>('a' + rng() % 26) : static_cast<uint8_t>(rng());
  return keys;
}

// A temporary directory and a page cache large enough to hold the trees.
class TBenchFiles {
 public:
  TBenchFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tdb_tree_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    FDir = pattern;
    FFs.SetBaseDirectory(dwUtf8ToUtf16(FDir));
    FPm.RegisterClient(1, 512 * 1024);
  }
  ~TBenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::unique_ptr<TTdbClientStorage> NewStorage(std::u16string_view Name) {
    auto client = std::make_unique<TTdbClientStorage>(FPm, FFs, 1);
    client->SetName(Name);
    client->SetPageSize(kPageSize);
    client->NewStorage();
    return client;
  }

 private:
  std::string FDir;
  TdwOSFileSystem FFs;
  TTdbPageManager FPm;
};

// A tree over its own new file (the tree goes first).
struct TTreeFile {
  std::unique_ptr<TTdbClientStorage> Storage;
  std::unique_ptr<TTdbTreeBase> Tree;
};

TTreeFile NewTree(TBenchFiles& Files, bool BPlus, TVglFun Less) {
  TTreeFile file;
  file.Storage = Files.NewStorage(BPlus ? u"bplus.idx" : u"btree.idx");
  if (BPlus) {
    file.Tree = std::make_unique<TTdbBPlusTree>(*file.Storage, 6, 6, Less);
  } else {
    auto tree = std::make_unique<TTdbBTree>(*file.Storage, 6, 6, Less);
    tree->SetItemSize(kKeySize);
    file.Tree = std::move(tree);
  }
  file.Tree->New(kPageSize, nullptr);
  return file;
}

void InsertAll(TTdbTreeBase& Tree, const std::vector<TKey>& Keys) {
  for (const TKey& key : Keys)
    Tree.Insert(key.data(), kKeySize);
}

// Built once: the files, the keys, a tree of each kind and the multiset.
struct TFixture {
  TBenchFiles Files;
  std::vector<TKey> Keys = MakeKeys(false);
  TTreeFile BTree = NewTree(Files, false, BytesLess);
  TTreeFile BPlusTree = NewTree(Files, true, BytesLess);
  std::multiset<TKey, TBytesOrder> Set;

  TFixture() {
    InsertAll(*BTree.Tree, Keys);
    InsertAll(*BPlusTree.Tree, Keys);
    Set.insert(Keys.begin(), Keys.end());
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void TreeInsert(benchmark::State& State, bool BPlus, bool Text) {
  TBenchFiles files;
  const std::vector<TKey> keys = MakeKeys(Text);
  for (auto _ : State) {
    State.PauseTiming();
    {
      TTreeFile file = NewTree(files, BPlus, Text ? TVglFun(TextLess) : TVglFun(BytesLess));
      State.ResumeTiming();
      InsertAll(*file.Tree, keys);
      State.PauseTiming();
    }
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kKeyCount);
}

template <typename Order>
void SetInsert(benchmark::State& State, bool Text) {
  const std::vector<TKey> keys = MakeKeys(Text);
  for (auto _ : State) {
    std::multiset<TKey, Order> set;
    set.insert(keys.begin(), keys.end());
    benchmark::DoNotOptimize(set.size());
    State.PauseTiming();
    set.clear();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kKeyCount);
}

void BM_BTreeInsert(benchmark::State& State) {
  TreeInsert(State, false, false);
}
void BM_BPlusTreeInsert(benchmark::State& State) {
  TreeInsert(State, true, false);
}
void BM_MultisetInsert(benchmark::State& State) {
  SetInsert<TBytesOrder>(State, false);
}
void BM_BTreeInsertText(benchmark::State& State) {
  TreeInsert(State, false, true);
}
void BM_BPlusTreeInsertText(benchmark::State& State) {
  TreeInsert(State, true, true);
}
void BM_MultisetInsertText(benchmark::State& State) {
  SetInsert<TTextOrder>(State, true);
}

void TreeLookup(benchmark::State& State, TTdbTreeBase& Tree) {
  const std::vector<TKey>& keys = Fixture().Keys;
  std::mt19937 rng(3);
  TKey found{};
  for (auto _ : State) {
    const TKey& key = keys[rng() % kKeyCount];
    benchmark::DoNotOptimize(Tree.Find(key.data(), found.data(), kKeySize));
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_BTreeLookup(benchmark::State& State) {
  TreeLookup(State, *Fixture().BTree.Tree);
}
void BM_BPlusTreeLookup(benchmark::State& State) {
  TreeLookup(State, *Fixture().BPlusTree.Tree);
}
void BM_MultisetLookup(benchmark::State& State) {
  const std::vector<TKey>& keys = Fixture().Keys;
  const auto& set = Fixture().Set;
  std::mt19937 rng(3);
  for (auto _ : State)
    benchmark::DoNotOptimize(set.find(keys[rng() % kKeyCount]));
  State.SetItemsProcessed(State.iterations());
}

void TreeWalk(benchmark::State& State, TTdbTreeBase& Tree) {
  TKey key{};
  int64_t items = 0;
  for (auto _ : State) {
    for (int16_t r = Tree.FindFirst(key.data(), kKeySize); r == 0;
         r = Tree.FindNext(key.data(), key.data(), kKeySize))
      ++items;
  }
  if (items != State.iterations() * kKeyCount) State.SkipWithError("walk missed items");
  State.SetItemsProcessed(items);
}

void BM_BTreeWalk(benchmark::State& State) {
  TreeWalk(State, *Fixture().BTree.Tree);
}
void BM_BPlusTreeWalk(benchmark::State& State) {
  TreeWalk(State, *Fixture().BPlusTree.Tree);
}
void BM_MultisetWalk(benchmark::State& State) {
  const auto& set = Fixture().Set;
  int64_t items = 0;
  for (auto _ : State)
    for (const TKey& key : set) {
      benchmark::DoNotOptimize(key.data());
      ++items;
    }
  State.SetItemsProcessed(items);
}

constexpr auto kMs = benchmark::kMillisecond;

BENCHMARK(BM_BTreeInsert)->Iterations(2)->Unit(kMs);
BENCHMARK(BM_BPlusTreeInsert)->Iterations(2)->Unit(kMs);
BENCHMARK(BM_MultisetInsert)->Iterations(2)->Unit(kMs);
BENCHMARK(BM_BTreeInsertText)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_BPlusTreeInsertText)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_MultisetInsertText)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_BTreeLookup);
BENCHMARK(BM_BPlusTreeLookup);
BENCHMARK(BM_MultisetLookup);
BENCHMARK(BM_BTreeWalk)->Iterations(3)->Unit(kMs);
BENCHMARK(BM_BPlusTreeWalk)->Iterations(3)->Unit(kMs);
BENCHMARK(BM_MultisetWalk)->Iterations(3)->Unit(kMs);

}  // namespace
