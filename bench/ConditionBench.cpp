// SQL conditions on every record: a filter walked over a table, the same
// filter walked along the range of the index it chooses, and a check
// evaluated on records handed in (as every write does), with and without
// the context's accessor of the table. The scans run the same query
// through SQLite (a database file, as many runs) and report the engine's
// time beside SQLite's and their ratio ("vs_sqlite").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/SqliteRatio.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/tables/TdbBaseTable.h"

using namespace tdb;

namespace {

constexpr int32_t kRecords = 20000;
constexpr const char* kWhere = "Qty >= 1000 AND Qty < 1200 AND Name <> 'x'";

// Motors (Id, Name, Qty; an index on Qty) with kRecords rows whose Qty
// runs 0..9999 twice, in a directory database below the temporary
// directory, and SQLite's copy of them in a database file.
struct TWorld {
  TWorld() {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("tdb_bench_condition_" + std::to_string(getpid())))
                                .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Directory = dir;
    Session.Initialize(1);
    Session.Catalog().SetLocation(dwUtf8ToUtf16(dir));
    Session.OpenDb();
    TTdbColumnDefs columns;
    columns.Add(std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u""));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Name", TTdbDataType::GetStringType(kTdbColString, true, 40, u"", 6), kTdbColOptNullable,
        u""));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Qty", TTdbDataType::GetDataType(kTdbColLongInt, true, 6), kTdbColOptNullable));
    TTdbNamedDefs none, indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByQty", u"Qty", false, false));
    Session.Catalog().CreateTable(dwUtf8ToUtf16(dir + "/motors.tdbt"), u"", temNone, u"", 6,
                                  kRecords, columns, none, none, none, indexes);
    RltnIdx = Session.AddTable(u"motors", u"", 15, false);
    Table = dynamic_cast<TTdbBaseTable*>(Session.Catalog().GetRelation(RltnIdx));

    Sqlite = SqliteFile.Db();
    sqlite3_exec(Sqlite,
                 "CREATE TABLE motors(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                 "CREATE INDEX byqty ON motors(qty); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Sqlite, "INSERT INTO motors(name, qty) VALUES(?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRecords; ++i) {
      const std::string name = "motor " + std::to_string(i);
      const int32_t qty = i % 10000;
      std::vector<uint8_t> rec(size_t(Table->RecordSize()), 0);
      Table->InitRecord(rec, true);
      Table->SetAsStringW(rec, 2, false, dwUtf8ToUtf16(name).c_str());
      Table->SetAsStringW(rec, 3, false, dwUtf8ToUtf16(std::to_string(qty)).c_str());
      Table->SetAutoNum(rec);
      Table->AppendRecord(rec, nullptr);
      sqlite3_bind_text(insert, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, qty);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Sqlite, "COMMIT;", nullptr, nullptr, nullptr);

    Accessors = std::make_unique<TTdbAccessorSet>(&Session.Catalog(), false);
    Accessors->AddAccessor(std::make_unique<TTdbAccessor>(*Table, u"bench"));
    Context = std::make_unique<TTplContext>(&GetSystemLibrary(), Accessors.get());
    Bare = std::make_unique<TTplContext>(&GetSystemLibrary(), nullptr);
    Environment = std::make_unique<TTplDbEnvironment>(&GetSystemLibrary(), &Session.Catalog());
  }
  ~TWorld() {
    Accessors.reset();
    Session.Uninitialize();
    std::filesystem::remove_all(Directory);
  }

  TTdbAccessor& Accessor() { return *Accessors->GetAccessor(RltnIdx); }
  std::unique_ptr<TTdbSqlCondition> Condition(const char* Where, TTplContext* In) {
    auto c = std::make_unique<TTdbSqlCondition>(dwUtf8ToUtf16(Where), Environment.get(), In);
    c->Prepare(TTdbRltnIdxSet{}, RltnIdx, 0);
    return c;
  }
  double SqliteNanos(const char* Sql) { return tdb_bench::SqliteQueryNanos(Sqlite, Sql); }

  std::string Directory;
  TTdbLocalSession Session;
  TTdbRltnIdx RltnIdx = 0;
  TTdbBaseTable* Table = nullptr;
  tdb_bench::TSqliteFile SqliteFile{"motors.db"};
  sqlite3* Sqlite = nullptr;
  std::unique_ptr<TTdbAccessorSet> Accessors;
  std::unique_ptr<TTplContext> Context;
  std::unique_ptr<TTplContext> Bare;
  std::unique_ptr<TTplDbEnvironment> Environment;
};

TWorld& World() {
  static TWorld world;
  return world;
}

using Clock = std::chrono::steady_clock;

// Every record read and the filter evaluated on it.
void BM_FilterScan(benchmark::State& State) {
  TWorld& w = World();
  auto filter = w.Condition(kWhere, w.Context.get());
  TTdbAccessor& a = w.Accessor();
  const auto start = Clock::now();
  for (auto _ : State) {
    a.SetAccess(tatRecordNo, -1, false);
    a.ClearRange();
    int32_t hits = 0;
    for (int16_t r = a.First(); r == 0; r = a.Next())
      hits += filter->Evaluate() ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  const auto engine = Clock::now() - start;
  State.SetItemsProcessed(State.iterations() * kRecords);
  tdb_bench::ReportBesideSqlite(
      State, engine,
      w.SqliteNanos("SELECT count(*) FROM motors NOT INDEXED WHERE qty >= 1000 AND qty < 1200 "
                    "AND name <> 'x'"));
}
BENCHMARK(BM_FilterScan)->Unit(benchmark::kMillisecond)->Iterations(tdb_bench::kQueryRuns);

// The index the filter chooses, walked along the range it gives.
void BM_FilterIndexRange(benchmark::State& State) {
  TWorld& w = World();
  auto filter = w.Condition(kWhere, w.Context.get());
  TTdbAccessor& a = w.Accessor();
  const auto start = Clock::now();
  for (auto _ : State) {
    a.SetBestAccess(*filter);
    int32_t hits = 0;
    for (int16_t r = a.First(); r == 0; r = a.Next())
      hits += filter->Evaluate() ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  const auto engine = Clock::now() - start;
  a.ClearRange();
  tdb_bench::ReportBesideSqlite(
      State, engine,
      w.SqliteNanos(
          "SELECT count(*) FROM motors WHERE qty >= 1000 AND qty < 1200 AND name <> 'x'"));
}
BENCHMARK(BM_FilterIndexRange)->Unit(benchmark::kMicrosecond)->Iterations(tdb_bench::kQueryRuns);

// A check on a record handed in: through the context's accessor (0) and
// through a private one, as a table's own check runs today (1).
void BM_CheckOnRecord(benchmark::State& State) {
  TWorld& w = World();
  auto check =
      w.Condition("Qty >= 0 AND Name <> 'x'", State.range(0) ? w.Bare.get() : w.Context.get());
  std::vector<uint8_t> rec(size_t(w.Table->RecordSize()), 0);
  w.Table->ReadRecord(7, rec);
  for (auto _ : State)
    benchmark::DoNotOptimize(check->Evaluate(w.RltnIdx, rec));
}
BENCHMARK(BM_CheckOnRecord)->Arg(0)->Arg(1)->ArgName("private");

}  // namespace
