// The batch move component copying 100,000 rows shaped like the register's
// motors (record id, type text, maker text, power) from one engine table
// into an empty one, against SQLite's INSERT INTO ... SELECT of the same
// rows between two tables of one database. Each row runs once, SQLite's too:
// - tbmCopy: the target table is made anew from the source's columns and
//   filled;
// - tbmAppend: the rows are appended to an empty table of the same shape.
//
// The SQLite row runs first; the engine rows after it carry "vs_sqlite",
// their time per row divided by SQLite's (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "bench/ComponentBench.h"
#include "bench/SqliteRatio.h"
#include "engine/access/TdbBatchMove.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUnicode.h"
#include "platform/dataset/Fields.h"

namespace {

using namespace tdb;
using tdb::components::TTdbBatchMove;
using tdb::components::TTdbTable;
namespace db = tvl::db;

constexpr int32_t kRowCount = 100000;

double& SqlitePerRow() {
  static double time = 0;
  return time;
}

class TEngine : public tdb_bench::TComponentBench {
 public:
  TEngine() : TComponentBench("tdb_batchmove", u"Bench", u"Database1") {
    CreateTable("source");
    FSource = NewTable(u"Source", u"source");
    Fill();
  }

  TTdbTable& Source() { return *FSource; }

  void CreateTable(const std::string& Name) {
    TTdbColumnDefs columns;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    id->SetStartValue(1);
    columns.Add(std::move(id));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Tipus", TTdbDataType::GetStringType(kTdbColString, false, 20, u"", 6), 0, u""));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Gyarto", TTdbDataType::GetStringType(kTdbColString, true, 30, u"", 6), kTdbColOptNullable,
        u""));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Teljesitmeny", TTdbDataType::GetDataType(kTdbColFloat, true, 6), kTdbColOptNullable));
    CreateTableFile(dwUtf8ToUtf16(Name + ".tdbt"), kRowCount, columns);
  }

  std::unique_ptr<TTdbTable> NewTable(std::u16string_view Name, std::u16string_view TableName) {
    auto table = std::make_unique<TTdbTable>(nullptr);
    table->SetName(Name);
    table->SetDatabaseName(u"Bench");
    table->SetTableName(TableName);
    return table;
  }

 private:
  void Fill() {
    FSource->Open();
    std::mt19937 rng(11);
    const char16_t* makers[] = {u"Ganz", u"Elektromos", u"Siemens", u"VEM", u"Csepel"};
    db::TField& tipus = FSource->FieldByName(u"Tipus");
    db::TField& gyarto = FSource->FieldByName(u"Gyarto");
    db::TField& power = FSource->FieldByName(u"Teljesitmeny");
    for (int32_t i = 0; i < kRowCount; ++i) {
      FSource->Append();
      tipus.SetAsString(u"M" + dwIntToStr(static_cast<int32_t>(rng() % 1000000)));
      gyarto.SetAsString(makers[rng() % 5]);
      power.SetAsFloat(static_cast<double>(rng() % 5000) / 10);
      FSource->Post();
    }
  }

  std::unique_ptr<TTdbTable> FSource;
};

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

void BM_SqliteInsertSelect(benchmark::State& State) {
  tdb_bench::TSqliteFile sqlite("motor.db");
  sqlite.Exec(
      "CREATE TABLE source(id INTEGER PRIMARY KEY, tipus TEXT NOT NULL, gyarto TEXT, "
      "teljesitmeny REAL)");
  sqlite3_stmt* insert =
      sqlite.Prepare("INSERT INTO source(tipus, gyarto, teljesitmeny) VALUES (?, ?, ?)");
  std::mt19937 rng(11);
  const char* makers[] = {"Ganz", "Elektromos", "Siemens", "VEM", "Csepel"};
  sqlite.Exec("BEGIN");
  for (int32_t i = 0; i < kRowCount; ++i) {
    const std::string tipus = "M" + std::to_string(rng() % 1000000);
    sqlite3_bind_text(insert, 1, tipus.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, makers[rng() % 5], -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 3, static_cast<double>(rng() % 5000) / 10);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite.Exec("COMMIT");
  sqlite3_finalize(insert);
  int64_t items = 0;
  double seconds = 0;
  for (auto _ : State) {
    sqlite.Exec(
        "DROP TABLE IF EXISTS target; CREATE TABLE target(id INTEGER PRIMARY KEY, tipus TEXT NOT "
        "NULL, gyarto TEXT, teljesitmeny REAL)");
    tdb_bench::TStopwatch watch;
    sqlite.Exec(
        "BEGIN; INSERT INTO target(tipus, gyarto, teljesitmeny) SELECT tipus, gyarto, "
        "teljesitmeny FROM source; COMMIT");
    seconds += watch.Seconds();
    items += kRowCount;
  }
  SqlitePerRow() = items > 0 ? seconds / static_cast<double>(items) : 0;
  State.SetItemsProcessed(items);
}

// One move of every source row into Target in Mode, timed alone.
void MoveAll(benchmark::State& State, api::TTdbBatchMode Mode, const char* TargetPrefix) {
  TEngine& engine = Engine();
  TTdbTable& source = engine.Source();
  source.Open();
  int64_t items = 0;
  double seconds = 0;
  int run = 0;
  for (auto _ : State) {
    const std::string name = TargetPrefix + std::to_string(++run);
    if (Mode != api::tbmCopy) engine.CreateTable(name);
    auto target = engine.NewTable(u"Target", dwUtf8ToUtf16(name));
    TTdbBatchMove move(nullptr);
    move.SetTdbDataSet(target.get());
    move.SetDataSet(&source);
    move.SetMode(Mode);
    tdb_bench::TStopwatch watch;
    move.Execute();
    seconds += watch.Seconds();
    if (move.MovedCount() != kRowCount) State.SkipWithError("rows missing");
    items += move.MovedCount();
  }
  const double perRow = items > 0 ? seconds / static_cast<double>(items) : 0;
  tdb_bench::CompareWithSqlite(State, perRow, SqlitePerRow());
  State.counters["engine_s"] = seconds / static_cast<double>(State.iterations());
  State.counters["sqlite_s"] = SqlitePerRow() * kRowCount;
  State.SetItemsProcessed(items);
}

void BM_BatchMoveCopy(benchmark::State& State) {
  MoveAll(State, api::tbmCopy, "copy");
}

void BM_BatchMoveAppend(benchmark::State& State) {
  MoveAll(State, api::tbmAppend, "append");
}

}  // namespace

BENCHMARK(BM_SqliteInsertSelect)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMoveCopy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMoveAppend)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
