// The batch move component copying 100,000 rows shaped like the register's
// motors (record id, type text, maker text, power) from one engine table
// into an empty one, against SQLite's INSERT INTO ... SELECT of the same
// rows between two tables of one database:
// - tbmCopy: the target table is made anew from the source's columns and
//   filled; SQLite makes its table in the timed transaction too;
// - tbmAppend: the rows are appended to an empty table of the same shape.
//
// The four moves run in rounds, SQLite's two, the copy and the append one
// after the other in each round, every one into a new empty target; each row
// reports the median of its rounds. A move takes a tenth of a second, and
// the speed of a shared machine changes over seconds: one run of each side
// at its own moment put one side's slow moment against the other's fast one
// and made the ratio jump between two values. Alternating gives both sides
// the same moments; the median drops the rounds a neighbour slowed down.
//
// The SQLite rows come first; the engine rows carry "vs_sqlite", their
// median time per row divided by that of SQLite's move of the same kind
// (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

constexpr int kRounds = 5;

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

// SQLite's database with the same source rows, made once.
class TSqlite {
 public:
  TSqlite() {
    FDb.Exec(
        "CREATE TABLE source(id INTEGER PRIMARY KEY, tipus TEXT NOT NULL, gyarto TEXT, "
        "teljesitmeny REAL)");
    sqlite3_stmt* insert =
        FDb.Prepare("INSERT INTO source(tipus, gyarto, teljesitmeny) VALUES (?, ?, ?)");
    std::mt19937 rng(11);
    const char* makers[] = {"Ganz", "Elektromos", "Siemens", "VEM", "Csepel"};
    FDb.Exec("BEGIN");
    for (int32_t i = 0; i < kRowCount; ++i) {
      const std::string tipus = "M" + std::to_string(rng() % 1000000);
      sqlite3_bind_text(insert, 1, tipus.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, makers[rng() % 5], -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, static_cast<double>(rng() % 5000) / 10);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    FDb.Exec("COMMIT");
    sqlite3_finalize(insert);
  }

  // Seconds of one INSERT ... SELECT of every source row into a new empty
  // table of its own, as the engine's move fills a new file: a target
  // dropped and made again would take the pages its predecessor freed, and
  // SQLite's file would no longer grow with the rows as the engine's does.
  // Its log is warm after the first round, as in a program that has run a
  // while; the median leaves the first round out. With MakeTable the
  // table's creation is timed too, as the engine's copy makes its target.
  double Move(const std::string& Target, bool MakeTable) {
    const std::string create =
        "CREATE TABLE " + Target +
        "(id INTEGER PRIMARY KEY, tipus TEXT NOT NULL, gyarto TEXT, teljesitmeny REAL);";
    const std::string insert = "INSERT INTO " + Target +
                               "(tipus, gyarto, teljesitmeny) SELECT tipus, gyarto, "
                               "teljesitmeny FROM source;";
    if (!MakeTable) FDb.Exec(create.c_str());
    tdb_bench::TStopwatch watch;
    FDb.Exec(("BEGIN;" + (MakeTable ? create : std::string()) + insert + "COMMIT;").c_str());
    const double seconds = watch.Seconds();
    if (sqlite3_changes(FDb.Db()) != kRowCount) std::abort();
    return seconds;
  }

 private:
  tdb_bench::TSqliteFile FDb{"motor.db"};
};

// Seconds of one move of every source row into a new target in Mode; only
// the move is timed.
double MoveOnce(TEngine& Engine, api::TTdbBatchMode Mode, const std::string& TargetName) {
  TTdbTable& source = Engine.Source();
  source.Open();
  if (Mode != api::tbmCopy) Engine.CreateTable(TargetName);
  auto target = Engine.NewTable(u"Target", dwUtf8ToUtf16(TargetName));
  TTdbBatchMove move(nullptr);
  move.SetTdbDataSet(target.get());
  move.SetDataSet(&source);
  move.SetMode(Mode);
  tdb_bench::TStopwatch watch;
  move.Execute();
  const double seconds = watch.Seconds();
  if (move.MovedCount() != kRowCount) std::abort();
  return seconds;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t n = Values.size();
  return n % 2 == 1 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

// Every round's seconds of each side, the rounds run on first use.
struct TRounds {
  std::vector<double> SqliteCopy, SqliteAppend, Copy, Append;
};

const TRounds& Rounds() {
  static const TRounds rounds = [] {
    TSqlite sqlite;
    TEngine& engine = Engine();
    TRounds r;
    for (int i = 1; i <= kRounds; ++i) {
      const std::string round = std::to_string(i);
      // SQLite's two moves change places every round: the first after the
      // engine's moves meets colder caches.
      if (i % 2 == 1) r.SqliteCopy.push_back(sqlite.Move("copy" + round, true));
      r.SqliteAppend.push_back(sqlite.Move("append" + round, false));
      if (i % 2 == 0) r.SqliteCopy.push_back(sqlite.Move("copy" + round, true));
      r.Copy.push_back(MoveOnce(engine, api::tbmCopy, "copy" + round));
      r.Append.push_back(MoveOnce(engine, api::tbmAppend, "append" + round));
    }
    return r;
  }();
  return rounds;
}

// The row's median seconds of its rounds as its time, per row beside the
// median of SQLite's rounds Sqlite when given.
void Report(benchmark::State& State, const std::vector<double>& Seconds,
            const std::vector<double>* Sqlite) {
  const double median = Median(Seconds);
  for (auto _ : State)
    State.SetIterationTime(median);
  if (Sqlite != nullptr) {
    const double sqlite = Median(*Sqlite);
    tdb_bench::CompareWithSqlite(State, median / kRowCount, sqlite / kRowCount);
    State.counters["engine_s"] = median;
    State.counters["sqlite_s"] = sqlite;
  }
  State.counters["rounds"] = static_cast<double>(Seconds.size());
  State.SetItemsProcessed(int64_t{kRowCount} * State.iterations());
}

void BM_SqliteCreateAndInsertSelect(benchmark::State& State) {
  Report(State, Rounds().SqliteCopy, nullptr);
}

void BM_SqliteInsertSelect(benchmark::State& State) {
  Report(State, Rounds().SqliteAppend, nullptr);
}

void BM_BatchMoveCopy(benchmark::State& State) {
  Report(State, Rounds().Copy, &Rounds().SqliteCopy);
}

void BM_BatchMoveAppend(benchmark::State& State) {
  Report(State, Rounds().Append, &Rounds().SqliteAppend);
}

}  // namespace

BENCHMARK(BM_SqliteCreateAndInsertSelect)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsertSelect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMoveCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMoveAppend)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
