// The trees on 4096-byte pages against std::multiset and SQLite over the same
// keys: inserting 1,000,000 random 20-byte keys, point lookups of keys in the
// tree and a full ordered walk. Keys compare as bytes (memcmp); the Text
// variants insert 20-letter keys under the built-in collation.
//
// SQLite holds the keys as the primary key of a WITHOUT ROWID table in a file
// of 4096-byte pages with a cache large enough for all of it, filled in one
// transaction through prepared statements; its lookups run in one read
// transaction, as the tree's run without any lock. A tree's inserts end
// with its flush to the file, as SQLite's with its commit. Its rows run
// first; every tree row then carries "vs_sqlite", its time per item divided
// by SQLite's for the same work (below 1: the tree is faster). Both sides
// run each kind of work the same number of times.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <time.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/SqliteRatio.h"
#include "engine/core/TdbBPlusTree.h"
#include "engine/core/TdbBTree.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"

namespace {

using namespace tdb;
using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

constexpr int32_t kKeyCount = 1000000;
constexpr int32_t kKeySize = 20;
constexpr int32_t kPageSize = 4096;
constexpr int64_t kLookups = 1000000;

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
    if (FDir.Path().empty()) std::abort();
    FFs.SetBaseDirectory(dwUtf8ToUtf16(FDir.Path()));
    FPm.RegisterClient(1, 512 * 1024);
  }
  std::unique_ptr<TTdbClientStorage> NewStorage(std::u16string_view Name) {
    auto client = std::make_unique<TTdbClientStorage>(FPm, FFs, 1);
    client->SetName(Name);
    client->SetPageSize(kPageSize);
    client->NewStorage();
    return client;
  }

 private:
  tvl_test::TempDir FDir{"tdb_tree"};  // first: removed last
  TdwOSFileSystem FFs;
  TTdbPageManager FPm;
};

// ---------------------------------------------------------------------------
// SQLite

// A database file with one table of keys at a time.
class TSqlite : public tdb_bench::TSqliteFile {
 public:
  TSqlite() : TSqliteFile("keys.db") {}

  // A new table of Keys, in one transaction.
  void Fill(const char* Table, const std::vector<TKey>& Keys) {
    Exec((std::string("DROP TABLE IF EXISTS ") + Table).c_str());
    Exec((std::string("CREATE TABLE ") + Table + "(k BLOB PRIMARY KEY) WITHOUT ROWID").c_str());
    sqlite3_stmt* insert = Prepare((std::string("INSERT INTO ") + Table + " VALUES (?)").c_str());
    Exec("BEGIN");
    for (const TKey& key : Keys) {
      sqlite3_bind_blob(insert, 1, key.data(), kKeySize, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }
};

// SQLite's time per item of each kind of work, as its rows measured it.
struct TSqliteFigures {
  double Insert = 0, Lookup = 0, Walk = 0, WalkUnread = 0;
};
TSqliteFigures& SqliteFigures() {
  static TSqliteFigures figures;
  return figures;
}

// ---------------------------------------------------------------------------
// Trees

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
  TSqlite Sqlite;

  TFixture() {
    InsertAll(*BTree.Tree, Keys);
    InsertAll(*BPlusTree.Tree, Keys);
    Set.insert(Keys.begin(), Keys.end());
    Sqlite.Fill("keys", Keys);
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_SqliteInsert(benchmark::State& State) {
  const std::vector<TKey> keys = MakeKeys(false);
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    {
      TSqlite sqlite;
      State.ResumeTiming();
      const TStopwatch watch;
      sqlite.Fill("fresh", keys);
      seconds += watch.Seconds();
      State.PauseTiming();
    }
    State.ResumeTiming();
  }
  SqliteFigures().Insert = seconds / static_cast<double>(State.iterations() * kKeyCount);
  State.SetItemsProcessed(State.iterations() * kKeyCount);
}

void BM_SqliteLookup(benchmark::State& State) {
  const std::vector<TKey>& keys = Fixture().Keys;
  sqlite3_stmt* find = Fixture().Sqlite.Prepare("SELECT k FROM keys WHERE k = ?");
  std::mt19937 rng(3);
  const TStopwatch watch;
  Fixture().Sqlite.Exec("BEGIN");
  for (auto _ : State) {
    const TKey& key = keys[rng() % kKeyCount];
    sqlite3_bind_blob(find, 1, key.data(), kKeySize, SQLITE_STATIC);
    if (sqlite3_step(find) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_blob(find, 0));
    sqlite3_reset(find);
  }
  Fixture().Sqlite.Exec("COMMIT");
  SqliteFigures().Lookup = watch.PerItem(State.iterations());
  sqlite3_finalize(find);
  State.SetItemsProcessed(State.iterations());
}

// An ordered walk of the index; Read: each key is read as a blob.
void SqliteWalk(benchmark::State& State, bool Read, double& Figure) {
  sqlite3_stmt* walk = Fixture().Sqlite.Prepare("SELECT k FROM keys ORDER BY k");
  int64_t items = 0;
  const TStopwatch watch;
  for (auto _ : State) {
    while (sqlite3_step(walk) == SQLITE_ROW) {
      if (Read) benchmark::DoNotOptimize(sqlite3_column_blob(walk, 0));
      ++items;
    }
    sqlite3_reset(walk);
  }
  Figure = watch.PerItem(items);
  sqlite3_finalize(walk);
  if (items != State.iterations() * kKeyCount) State.SkipWithError("walk missed items");
  State.SetItemsProcessed(items);
}
void BM_SqliteWalk(benchmark::State& State) {
  SqliteWalk(State, true, SqliteFigures().Walk);
}
void BM_SqliteWalkKeysUnread(benchmark::State& State) {
  SqliteWalk(State, false, SqliteFigures().WalkUnread);
}

void TreeInsert(benchmark::State& State, bool BPlus, bool Text) {
  TBenchFiles files;
  const std::vector<TKey> keys = MakeKeys(Text);
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    {
      TTreeFile file = NewTree(files, BPlus, Text ? TVglFun(TextLess) : TVglFun(BytesLess));
      State.ResumeTiming();
      const TStopwatch watch;
      InsertAll(*file.Tree, keys);
      file.Tree->Flush();
      seconds += watch.Seconds();
      State.PauseTiming();
    }
    State.ResumeTiming();
  }
  const int64_t items = State.iterations() * kKeyCount;
  State.SetItemsProcessed(items);
  if (!Text) CompareWithSqlite(State, seconds / static_cast<double>(items), SqliteFigures().Insert);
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
  const TStopwatch watch;
  for (auto _ : State) {
    const TKey& key = keys[rng() % kKeyCount];
    benchmark::DoNotOptimize(Tree.Find(key.data(), found.data(), kKeySize));
  }
  State.SetItemsProcessed(State.iterations());
  CompareWithSqlite(State, watch.PerItem(State.iterations()), SqliteFigures().Lookup);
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
  const TStopwatch watch;
  for (auto _ : State) {
    for (int16_t r = Tree.FindFirst(key.data(), kKeySize); r == 0;
         r = Tree.FindNext(key.data(), key.data(), kKeySize))
      ++items;
  }
  if (items != State.iterations() * kKeyCount) State.SkipWithError("walk missed items");
  State.SetItemsProcessed(items);
  CompareWithSqlite(State, watch.PerItem(items), SqliteFigures().Walk);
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

// SQLite first: the tree rows compare with its figures.
BENCHMARK(BM_SqliteInsert)->Iterations(2)->Unit(kMs);
BENCHMARK(BM_SqliteLookup)->Iterations(kLookups);
BENCHMARK(BM_SqliteWalk)->Iterations(3)->Unit(kMs);
BENCHMARK(BM_SqliteWalkKeysUnread)->Iterations(3)->Unit(kMs);
BENCHMARK(BM_BTreeInsert)->Iterations(2)->Unit(kMs);
BENCHMARK(BM_BPlusTreeInsert)->Iterations(2)->Unit(kMs);
BENCHMARK(BM_MultisetInsert)->Iterations(2)->Unit(kMs);
BENCHMARK(BM_BTreeInsertText)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_BPlusTreeInsertText)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_MultisetInsertText)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_BTreeLookup)->Iterations(kLookups);
BENCHMARK(BM_BPlusTreeLookup)->Iterations(kLookups);
BENCHMARK(BM_MultisetLookup)->Iterations(kLookups);
BENCHMARK(BM_BTreeWalk)->Iterations(3)->Unit(kMs);
BENCHMARK(BM_BPlusTreeWalk)->Iterations(3)->Unit(kMs);
BENCHMARK(BM_MultisetWalk)->Iterations(3)->Unit(kMs);

}  // namespace
