// Building an index over 1,000,000 records: the relation's bulk build into
// an index file (keys computed, sorted in 40 MiB batches and bulk-inserted),
// beside std::sort of the same keys and SQLite's CREATE INDEX over the same
// data. The keys (Name String(40), Id) take 49 bytes each, so the build runs
// in two batches and fills a B+ tree; the keys on Id alone are of a fixed
// size and fill a B-tree. Argument 0: Name, Id; 1: Id.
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
  pm.RegisterClient(1, 65536);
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
  for (auto _ : State) {
    table.Slots.clear();
    std::filesystem::remove(std::filesystem::path(dir.Path) / "Motor!ByName.tdbi");
    if (table.CreateIndex(u"ByName", kSpecs[State.range(0)], false, kRecords, {}) != 0)
      State.SkipWithError("the build failed");
  }
  // Every record once: the second batch starts behind the first.
  if (!table.CheckIndexOpen(0, false) || table.GetIndexFile(0)->ItemCount() != kRecords)
    State.SkipWithError("the index does not hold every record once");
  State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_BulkIndexBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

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
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE motor(name TEXT, id INTEGER); BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO motor VALUES(?, ?)", -1, &insert, nullptr);
  for (const auto& [text, number] : TheData().Rows) {
    sqlite3_bind_text(insert, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, number);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  for (auto _ : State) {
    const std::string create =
        std::string("CREATE INDEX byname ON motor(") + kSqlSpecs[State.range(0)] + ");";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      State.SkipWithError("CREATE INDEX failed");
    State.PauseTiming();
    sqlite3_exec(db, "DROP INDEX byname;", nullptr, nullptr, nullptr);
    State.ResumeTiming();
  }
  sqlite3_close(db);
  State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_SqliteCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
