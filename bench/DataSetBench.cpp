// The data-set base against SQLite over the same 100,000 rows (record id, an
// integer, a 20-letter name): a walk of every row in record order through
// First and Next, with the framework's one-row window and with a window of
// 20 rows as a grid asks for. SQLite steps a SELECT over its rowid table.
//
// SQLite's row runs first; every engine row then carries "vs_sqlite", its
// time per row divided by SQLite's (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ComponentBench.h"
#include "bench/SqliteRatio.h"
#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/tables/TdbRelation.h"

namespace {

using namespace tdb;
using tdb::components::kTdbAllRights;
using tdb::components::TTdbDatabase;
using tdb::components::TTdbDataSet;
using tdb::components::TTdbFlushMode;

// Both sides are filled from one set of generated names inside a lazily built static fixture, so
// the first benchmark to ask for it builds everything before its stopwatch starts. The SQLite walk
// leaves its time per row in a function-local static that the data-set walks read afterwards, so
// it must run before them. On the engine side the rows go in through a plain table cursor, which
// is deleted before the data set opens a cursor of its own. The timed walk then reads that data
// set through a linked window.
constexpr int32_t kRowCount = 100000;
// Column numbers count from 1 in the order CreateTable adds them: Id 1, Qty 2, Name 3. Reordering
// the definitions there means changing these.
constexpr int16_t kQtyColumn = 2, kNameColumn = 3;

// Written once BM_SqliteWalk has finished and still 0 before that, for instance when a benchmark
// filter leaves that row out.
double& SqliteWalk() {
  static double perRow = 0;
  return perRow;
}

std::vector<std::string> MakeNames() {
  // The fixed seed gives the same names on every run, so timings of separate runs cover the same
  // data.
  std::mt19937 rng(5);
  std::vector<std::string> names(kRowCount);
  for (std::string& name : names)
    for (int32_t c = 0; c < 20; ++c)
      name += static_cast<char>('a' + rng() % 26);
  return names;
}

// The same rows in a SQLite file.
class TSqlite : public tdb_bench::TSqliteFile {
 public:
  explicit TSqlite(const std::vector<std::string>& Names) : TSqliteFile("rows.db") {
    Exec("CREATE TABLE motors(id INTEGER PRIMARY KEY, qty INTEGER, name TEXT);");
    sqlite3_stmt* insert = Prepare("INSERT INTO motors(qty, name) VALUES (?, ?)");
    // One transaction spans all the inserts; without it SQLite would commit each row to the file
    // separately.
    Exec("BEGIN");
    for (int32_t i = 0; i < kRowCount; ++i) {
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_STATIC makes SQLite use the caller's bytes without copying them, so Names must stay
      // unchanged until the row is stepped.
      sqlite3_bind_text(insert, 2, Names[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }
};

// A data set over the motors table, opened as the table component will.
class TBenchDataSet : public TTdbDataSet {
 public:
  using TTdbDataSet::TTdbDataSet;
  // A view of the active record that owns nothing; the walk asks for it again on each row and
  // never keeps it across Next.
  std::span<uint8_t> Record() { return {ActiveBuffer(), static_cast<size_t>(GetRecordSize())}; }

 protected:
  void OpenHandle() override {
    TTdbDatabase& database = GetDatabase();
    const int16_t relation =
        database.OpenTable(u"motors", u"", TTdbFlushMode::tfmDefault, kTdbAllRights, false);
    SetHandle(TdbTableCreate(relation, u"bench").Value());
  }
};

class TWindowLink : public tvl::db::TDataLink {};

class TEngine : public tdb_bench::TComponentBench {
 public:
  explicit TEngine(const std::vector<std::string>& Names) : TComponentBench("tdb_dataset") {
    CreateTable();
    const int16_t relation =
        Database().OpenTable(u"motors", u"", TTdbFlushMode::tfmDefault, kTdbAllRights, false);
    const int16_t fill = TdbTableCreate(relation, u"fill").Value();
    TTdbCursor& cursor = *TdbGetCursor(fill);
    // All appends share one transaction, as the SQLite fill does.
    Database().StartTransaction();
    for (int32_t i = 0; i < kRowCount; ++i) {
      // Append and AppendConfirm form a pair: the column values have to be written into the
      // cursor's record between the two calls.
      if (TdbTableAppend(fill) != kTdbrOk) std::abort();
      cursor.Relation().SetInt32(cursor.GetRecordPtr(), kQtyColumn, i, false);
      cursor.Relation().SetAsStringA(cursor.GetRecordPtr(), kNameColumn, false,
                                     Names[static_cast<size_t>(i)].c_str());
      if (TdbTableAppendConfirm(fill) != kTdbrOk) std::abort();
    }
    Database().Commit();
    TdbTableDelete(fill);
    FDataSet = std::make_unique<TBenchDataSet>(nullptr);
    FDataSet->SetDatabaseName(u"Bench");
    FDataSet->Open();
    FSource.SetDataSet(FDataSet.get());
  }
  ~TEngine() {
    // The source is detached first, so it refers to no data set while FDataSet is being destroyed.
    FSource.SetDataSet(nullptr);
    FDataSet.reset();
  }

  TBenchDataSet& DataSet() { return *FDataSet; }
  tvl::db::TDataSource& Source() { return FSource; }

 private:
  void CreateTable() {
    TTdbColumnDefs columns;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    id->SetStartValue(1);
    columns.Add(std::move(id));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Qty", TTdbDataType::GetDataType(kTdbColLongInt, false, 6), 0));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Name", TTdbDataType::GetStringType(kTdbColString, false, 20, u"", 6), 0, u""));
    CreateTableFile(u"motors.tdbt", kRowCount, columns);
  }

  std::unique_ptr<TBenchDataSet> FDataSet;
  tvl::db::TDataSource FSource{nullptr};
};

// Member order matters: Names is built first because both sides are filled from it, and it is
// destroyed last.
struct TFixture {
  std::vector<std::string> Names = MakeNames();
  TSqlite Sqlite{Names};
  TEngine Engine{Names};
};
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_SqliteWalk(benchmark::State& State) {
  sqlite3_stmt* walk = Fixture().Sqlite.Prepare("SELECT id, qty, name FROM motors");
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    while (sqlite3_step(walk) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(walk, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(walk, 2));
      ++items;
    }
    // Rewinds the statement so the next iteration walks the table from its first row again.
    sqlite3_reset(walk);
  }
  sqlite3_finalize(walk);
  SqliteWalk() = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

// Walks the data set with a window of Range(0) rows.
void BM_DataSetWalk(benchmark::State& State) {
  TEngine& engine = Fixture().Engine;
  TBenchDataSet& dataSet = engine.DataSet();
  TWindowLink link;
  link.SetDataSource(&engine.Source());
  link.SetBufferCount(static_cast<int32_t>(State.range(0)));
  // Qty is decoded straight from the record's bytes by the relation, without going through a field
  // object.
  TTdbRelation& relation = TdbGetCursor(dataSet.Handle())->Relation();
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
      int32_t qty = 0;
      relation.GetInt32(dataSet.Record(), kQtyColumn, qty);
      benchmark::DoNotOptimize(qty);
      ++items;
    }
  }
  // Guards against a walk that ends early: five iterations have to count exactly 500,000 rows.
  if (items != State.iterations() * kRowCount) State.SkipWithError("walk missed rows");
  tdb_bench::CompareWithSqlite(State, watch.PerItem(items), SqliteWalk());
  State.SetItemsProcessed(items);
}

// Every row runs as often, SQLite's and the engine's.
constexpr int kRuns = 5;
// Benchmarks run in the order they are registered, which puts SQLite's time in place before the
// engine rows need it.
BENCHMARK(BM_SqliteWalk)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_DataSetWalk)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

BENCHMARK_MAIN();
