// Building an index over 1,000,000 records: the relation's bulk build into
// an index file (keys computed, sorted in 40 MiB batches and bulk-inserted),
// beside std::sort of the same keys and SQLite's CREATE INDEX over the same
// data in a database file with the same 64 MiB of cache (SQLite's row runs
// first; the engine's carries the ratio). The keys (Name String(40), Id) take 49 bytes each, so the
// build runs in two batches and fills a B+ tree; the keys on Id alone are of a fixed size and fill
// a B-tree. Argument 0: Name, Id; 1: Id.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/SqliteRatio.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using tdb_test::IndexedRelation;

constexpr int32_t kRecords = 1000000;
constexpr int32_t kCacheKb = 65536;

// SQLite's seconds per key of each kind of index.
double& SqlitePerKey(int64_t Spec) {
  static double figures[2] = {0, 0};
  return figures[Spec];
}

struct Data {
  std::vector<std::pair<std::string, int32_t>> Rows;
  Data() {
    std::mt19937 random(11);
    Rows.reserve(kRecords);
    for (int32_t i = 1; i <= kRecords; ++i)
      Rows.emplace_back("motor-" + std::to_string(random() % 400000), i);
  }
};

const Data& TheData() {
  static const Data data;
  return data;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tdbbenchXXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  std::string Path;
};

const char16_t* const kSpecs[] = {u"Name,Id", u"Id"};
const char* const kSqlSpecs[] = {"name, id", "id"};

void BM_BulkIndexBuild(benchmark::State& State) {
  TempDir dir;
  TdwOSFileSystem fs;
  fs.SetBaseDirectory(dwUtf8ToUtf16(dir.Path));
  TTdbPageManager pm;
  pm.RegisterClient(1, kCacheKb);
  TTdbServices services(1);
  IndexedRelation table(services, u"Motor.tdbt");
  table.Schema.Add(tdb_test::TextColumn(u"Name", kTdbColString, 40, 6));
  table.Schema.Add(tdb_test::LevelColumn(u"Id", kTdbColLongInt, 6));
  table.Open(false);
  table.MakeIndexFile = [&](const std::u16string& FileName) {
    auto client = std::make_unique<TTdbClientStorage>(pm, fs, 1, nullptr);
    client->SetName(FileName);
    return std::make_unique<TTdbIndexFile>(&services, std::move(client), 6);
  };
  const TTdbColumnDef& name = *table.ColumnDefs()[0];
  const TTdbColumnDef& id = *table.ColumnDefs()[1];
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()), 0);
  table.Records.reserve(kRecords);
  for (const auto& [text, number] : TheData().Rows) {
    TdbSetFieldAnsiString(rec, name.Position(), name.Size(), false, 6, text, false);
    TdbSetFieldInt32(rec, id.Position(), id.Size(), false, 6, number, false);
    table.Records.push_back(rec);
  }
  double seconds = 0;
  for (auto _ : State) {
    table.Slots.clear();
    std::filesystem::remove(std::filesystem::path(dir.Path) / "Motor!ByName.tdbi");
    const tdb_bench::TStopwatch watch;
    if (table.CreateIndex(u"ByName", kSpecs[State.range(0)], false, kRecords, {}) != 0)
      State.SkipWithError("the build failed");
    seconds += watch.Seconds();
  }
  tdb_bench::CompareWithSqlite(State, seconds / static_cast<double>(State.iterations() * kRecords),
                               SqlitePerKey(State.range(0)));
  // Every record once: the second batch starts behind the first.
  if (!table.CheckIndexOpen(0, false) || table.GetIndexFile(0)->ItemCount() != kRecords)
    State.SkipWithError("the index does not hold every record once");
  State.SetItemsProcessed(State.iterations() * kRecords);
}

void BM_StdSortSameKeys(benchmark::State& State) {
  const auto& rows = TheData().Rows;
  for (auto _ : State) {
    State.PauseTiming();
    std::vector<std::pair<std::string, int32_t>> keys = rows;
    State.ResumeTiming();
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_StdSortSameKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteCreateIndex(benchmark::State& State) {
  tdb_bench::TSqliteFile db("motor.db", tdb_bench::SqlitePragmas(kCacheKb));
  db.Exec("CREATE TABLE motor(name TEXT, id INTEGER); BEGIN;");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO motor VALUES(?, ?)");
  for (const auto& [text, number] : TheData().Rows) {
    sqlite3_bind_text(insert, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, number);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db.Exec("COMMIT;");
  double seconds = 0;
  for (auto _ : State) {
    const std::string create =
        std::string("CREATE INDEX byname ON motor(") + kSqlSpecs[State.range(0)] + ");";
    const tdb_bench::TStopwatch watch;
    if (sqlite3_exec(db.Db(), create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      State.SkipWithError("CREATE INDEX failed");
    seconds += watch.Seconds();
    State.PauseTiming();
    db.Exec("DROP INDEX byname;");
    State.ResumeTiming();
  }
  SqlitePerKey(State.range(0)) = seconds / static_cast<double>(State.iterations() * kRecords);
  State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_SqliteCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BulkIndexBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
