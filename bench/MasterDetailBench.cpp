// A detail table component following its master against SQLite over the
// same data: 2,000 motors and five coils each (10,000 rows), both keyed by
// the motor's registration number. One item is one master row: the master
// moves on, the detail shows that motor's coils, and every coil's number of
// turns is read (SQLite: the motors in key order and, for each, a prepared
// SELECT of its coils through the index on the number).
//
// The SQLite row runs first; the engine row after it carries "vs_sqlite",
// its time per master row over SQLite's (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/ComponentBench.h"
#include "bench/SqliteRatio.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/dwUnicode.h"
#include "platform/dataset/Fields.h"

namespace {

using namespace tdb;
using tdb::components::TTdbTable;
namespace db = tvl::db;

constexpr int32_t kMotors = 2000;
constexpr int32_t kCoilsPerMotor = 5;

std::string Number(int32_t Motor) {
  char text[16];
  std::snprintf(text, sizeof text, "M%06d", Motor);
  return text;
}

double& SqlitePerMotor() {
  static double time = 0;
  return time;
}

class TEngine : public tdb_bench::TComponentBench {
 public:
  TEngine() : TComponentBench("tdb_masterdetail") {
    Create(u"motor", false);
    Create(u"coil", true);
    FMotors = Open(u"motor");
    FCoils = Open(u"coil");
    for (int32_t m = 0; m < kMotors; ++m) {
      const std::u16string number = dwUtf8ToUtf16(Number(m));
      FMotors->Append();
      FMotors->FieldByName(u"NYSZAM").SetAsString(number);
      FMotors->Post();
      for (int32_t c = 0; c < kCoilsPerMotor; ++c) {
        FCoils->Append();
        FCoils->FieldByName(u"NYSZAM").SetAsString(number);
        FCoils->FieldByName(u"MENETSZ").SetAsInteger(c + 1);
        FCoils->Post();
      }
    }
    FSource = std::make_unique<db::TDataSource>(nullptr);
    FSource->SetDataSet(FMotors.get());
    FCoils->SetMasterSource(FSource.get());
    FCoils->SetMasterFields(u"NYSZAM");
  }

  TTdbTable& Motors() { return *FMotors; }
  TTdbTable& Coils() { return *FCoils; }

 private:
  void Create(std::u16string_view Name, bool WithTurns) {
    TTdbColumnDefs columns;
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"NYSZAM", TTdbDataType::GetStringType(kTdbColString, true, 20, u"", 6), kTdbColOptNullable,
        u""));
    if (WithTurns)
      columns.Add(TTdbColumnDef::CreateColumnDef(
          u"MENETSZ", TTdbDataType::GetDataType(kTdbColInt16, true, 6), kTdbColOptNullable));
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"NYSZAM", u"NYSZAM", false, false));
    CreateTableFile(std::u16string(Name) + u".tdbt", kMotors * kCoilsPerMotor, columns, indexes);
  }
  std::unique_ptr<TTdbTable> Open(std::u16string_view Name) {
    auto table = std::make_unique<TTdbTable>(nullptr);
    table->SetDatabaseName(u"Bench");
    table->SetTableName(Name);
    table->SetIndexName(u"NYSZAM");
    table->Open();
    return table;
  }

  // Destroyed in reverse: the detail, its master source, then the master.
  std::unique_ptr<TTdbTable> FMotors;
  std::unique_ptr<db::TDataSource> FSource;
  std::unique_ptr<TTdbTable> FCoils;
};

void BM_SqliteMotorsAndCoils(benchmark::State& State) {
  tdb_bench::TSqliteFile sqlite("coils.db");
  sqlite.Exec(
      "CREATE TABLE motor(nyszam TEXT); CREATE INDEX motor_nyszam ON motor(nyszam);"
      "CREATE TABLE coil(nyszam TEXT, menetsz INTEGER); CREATE INDEX coil_nyszam ON coil(nyszam);"
      "BEGIN");
  sqlite3_stmt* motor = sqlite.Prepare("INSERT INTO motor VALUES (?)");
  sqlite3_stmt* coil = sqlite.Prepare("INSERT INTO coil VALUES (?, ?)");
  for (int32_t m = 0; m < kMotors; ++m) {
    const std::string number = Number(m);
    sqlite3_bind_text(motor, 1, number.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(motor) != SQLITE_DONE) std::abort();
    sqlite3_reset(motor);
    for (int32_t c = 0; c < kCoilsPerMotor; ++c) {
      sqlite3_bind_text(coil, 1, number.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(coil, 2, c + 1);
      if (sqlite3_step(coil) != SQLITE_DONE) std::abort();
      sqlite3_reset(coil);
    }
  }
  sqlite3_finalize(motor);
  sqlite3_finalize(coil);
  sqlite.Exec("COMMIT");
  sqlite3_stmt* motors = sqlite.Prepare("SELECT nyszam FROM motor ORDER BY nyszam");
  sqlite3_stmt* coils = sqlite.Prepare("SELECT menetsz FROM coil WHERE nyszam = ?");
  tdb_bench::TStopwatch watch;
  int64_t items = 0, turns = 0;
  for (auto _ : State) {
    while (sqlite3_step(motors) == SQLITE_ROW) {
      sqlite3_bind_text(coils, 1, reinterpret_cast<const char*>(sqlite3_column_text(motors, 0)), -1,
                        SQLITE_TRANSIENT);
      while (sqlite3_step(coils) == SQLITE_ROW)
        turns += sqlite3_column_int(coils, 0);
      sqlite3_reset(coils);
      ++items;
    }
    sqlite3_reset(motors);
  }
  benchmark::DoNotOptimize(turns);
  sqlite3_finalize(motors);
  sqlite3_finalize(coils);
  SqlitePerMotor() = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

void BM_DetailFollowsMaster(benchmark::State& State) {
  TEngine engine;
  TTdbTable& motors = engine.Motors();
  TTdbTable& coils = engine.Coils();
  db::TField& menetsz = coils.FieldByName(u"MENETSZ");
  tdb_bench::TStopwatch watch;
  int64_t items = 0, turns = 0;
  for (auto _ : State) {
    for (motors.First(); !motors.Eof(); motors.Next()) {
      for (coils.First(); !coils.Eof(); coils.Next())
        turns += menetsz.AsInteger();
      ++items;
    }
  }
  if (turns != items * 15) State.SkipWithError("a motor showed other coils than its own");
  tdb_bench::CompareWithSqlite(State, watch.PerItem(items), SqlitePerMotor());
  State.SetItemsProcessed(items);
}

// Every row runs as often, SQLite's and the engine's.
constexpr int kRuns = 5;
BENCHMARK(BM_SqliteMotorsAndCoils)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_DetailFollowsMaster)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
