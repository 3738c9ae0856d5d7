// The statistics windows' work over 100,000 motors beside SQLite on the
// same rows:
// - the motors-by-manufacturer grouping query, run through the query
//   component and walked under the window's condition (SQLite: the same
//   GROUP BY with HAVING);
// - the motor summary's one scan of the table component (SQLite: one
//   aggregate query of the same counts, sums, averages and dates).
//
// The grouping runs both sides in turn, a query at a time; the summary's
// SQLite row runs first. The engine's rows carry "vs_sqlite", its time per
// motor divided by SQLite's (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/shell/DataModel.h"
#include "app/shell/TableDefs.h"
#include "app/statistics/StatisticsForms.h"
#include "bench/ComponentBench.h"
#include "bench/SqliteRatio.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbQuery.h"
#include "engine/access/TdbTable.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "platform/dataset/Fields.h"

namespace {

using namespace tdb;
using tdb::components::TTdbQuery;
using tdb::components::TTdbTable;
namespace stats = tvl::app::statistics;

constexpr int32_t kMotors = 100000;

struct TMotor {
  std::string Maker, State, LastInspection, NextInspection;
  double Price;
  int Efficiency;
  bool Running, Stored, Faulty;
};

const std::vector<TMotor>& Motors() {
  static const std::vector<TMotor> motors = [] {
    std::mt19937 rng(7);
    const char* makers[] = {"Ganz", "Elektromos", "Siemens", "VEM", "Tatabanya", "Csepel", ""};
    std::vector<TMotor> rows(kMotors);
    for (TMotor& m : rows) {
      char date[16];
      std::snprintf(date, sizeof date, "%04u.%02u.%02u", 1990 + static_cast<unsigned>(rng() % 30),
                    1 + static_cast<unsigned>(rng() % 12), 1 + static_cast<unsigned>(rng() % 28));
      m = {makers[rng() % 7],
           std::to_string(rng() % 5),
           date,
           std::string(date).replace(0, 1, "2"),
           static_cast<double>(rng() % 200000) / 2,
           static_cast<int>(rng() % 100),
           rng() % 2 == 0,
           rng() % 3 == 0,
           rng() % 10 == 0};
    }
    return rows;
  }();
  return motors;
}

const stats::TGroupDesc& Manufacturers() {
  for (const stats::TGroupDesc& desc : stats::GroupWindows())
    if (desc.ClassName == u"TForm207") return desc;
  std::abort();
}

struct TSqliteTimes {
  double Summary = 0;
};
TSqliteTimes& SqliteTimes() {
  static TSqliteTimes times;
  return times;
}

// The same motors in a SQLite file, filled once.
class TSqliteMotors {
 public:
  TSqliteMotors() {
    FFile.Exec(
        "CREATE TABLE Motor(GYART TEXT, ALLAP TEXT, UTBEV TEXT, TERVKBEV TEXT, UTKARB TEXT, "
        "TERVKKARB TEXT, AR REAL, HATF INTEGER, UZEMEL INTEGER, RAKTBAN INTEGER, HIBAS INTEGER)");
    sqlite3_stmt* insert = FFile.Prepare("INSERT INTO Motor VALUES (?,?,?,?,?,?,?,?,?,?,?)");
    FFile.Exec("BEGIN");
    for (const TMotor& m : Motors()) {
      if (m.Maker.empty())
        sqlite3_bind_null(insert, 1);
      else
        sqlite3_bind_text(insert, 1, m.Maker.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, m.State.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, m.LastInspection.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, m.NextInspection.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, m.LastInspection.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 6, m.NextInspection.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 7, m.Price);
      sqlite3_bind_int(insert, 8, m.Efficiency);
      sqlite3_bind_int(insert, 9, m.Running);
      sqlite3_bind_int(insert, 10, m.Stored);
      sqlite3_bind_int(insert, 11, m.Faulty);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    FFile.Exec("COMMIT");
    sqlite3_finalize(insert);
  }
  tdb_bench::TSqliteFile& File() { return FFile; }

 private:
  tdb_bench::TSqliteFile FFile{"motor.db"};
};

tdb_bench::TSqliteFile& Sqlite() {
  static TSqliteMotors motors;
  return motors.File();
}

// The motor table of the data model in a directory database, filled once.
class TEngine : public tdb_bench::TComponentBench {
 public:
  TEngine() : TComponentBench("tvl_statistics", u"TdbDatabase1", u"TdbDatabase1") {
    const tvl::app::TTableDesc& desc = *tvl::app::FindTable(u"Motor");
    FTable = std::make_unique<TTdbTable>(nullptr);
    FTable->SetDatabaseName(u"TdbDatabase1");
    FTable->SetTableName(u"Motor");
    tvl::app::SetFieldDefs(desc, *FTable);
    tvl::app::SetIndexDefs(desc, *FTable);
    FTable->CreateTable();
    FTable->Open();
    int n = 0;
    for (const TMotor& m : Motors()) {
      FTable->Append();
      FTable->FieldByName(u"NYSZAM").SetAsString(u"N" + dwUtf8ToUtf16(std::to_string(n++)));
      if (!m.Maker.empty()) FTable->FieldByName(u"GYART").SetAsString(dwUtf8ToUtf16(m.Maker));
      FTable->FieldByName(u"ALLAP").SetAsString(dwUtf8ToUtf16(m.State));
      FTable->FieldByName(u"UTBEV").SetAsString(dwUtf8ToUtf16(m.LastInspection));
      FTable->FieldByName(u"TERVKBEV").SetAsString(dwUtf8ToUtf16(m.NextInspection));
      FTable->FieldByName(u"UTKARB").SetAsString(dwUtf8ToUtf16(m.LastInspection));
      FTable->FieldByName(u"TERVKKARB").SetAsString(dwUtf8ToUtf16(m.NextInspection));
      FTable->FieldByName(u"AR").SetAsFloat(m.Price);
      FTable->FieldByName(u"HATF").SetAsInteger(m.Efficiency);
      FTable->FieldByName(u"UZEMEL").SetAsBoolean(m.Running);
      FTable->FieldByName(u"RAKTBAN").SetAsBoolean(m.Stored);
      FTable->FieldByName(u"HIBAS").SetAsBoolean(m.Faulty);
      FTable->Post();
    }
  }

  TTdbTable& Table() { return *FTable; }

 private:
  std::unique_ptr<TTdbTable> FTable;
};

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

// The grouping on both sides in turn, one query a block: a run takes a few
// milliseconds, so that runs timed one after the other would each see only
// their own moment's load. Both must count as many motors.
void BM_QueryGroupBy(benchmark::State& State) {
  Engine();
  sqlite3_stmt* sqlite = Sqlite().Prepare(
      "SELECT GYART, COUNT(GYART) as CGYART FROM Motor GROUP BY GYART "
      "HAVING GYART <> '' and CGYART > 0");
  TTdbQuery query(nullptr);
  query.SetDatabaseName(u"TdbDatabase1");
  query.SetRequestLive(false);
  query.SetSQL(stats::GroupSql(Manufacturers()));
  int64_t sqliteTotal = 0;
  int64_t engineTotal = 0;
  tdb_bench::RunInTurn(
      State,
      [&] {
        while (sqlite3_step(sqlite) == SQLITE_ROW)
          sqliteTotal += sqlite3_column_int64(sqlite, 1);
        sqlite3_reset(sqlite);
        return int64_t{kMotors};
      },
      [&] {
        query.Open();
        for (query.First(); !query.Eof(); query.Next()) {
          const int64_t count = query.FieldByName(u"CGYART").AsInteger();
          if (count > 0 && !query.FieldByName(u"GYART").AsString().empty()) engineTotal += count;
        }
        query.Close();
        return int64_t{kMotors};
      });
  sqlite3_finalize(sqlite);
  if (sqliteTotal != engineTotal) State.SkipWithError("the groupings counted other motors");
}

void BM_SqliteSummary(benchmark::State& State) {
  sqlite3_stmt* query = Sqlite().Prepare(
      "SELECT COUNT(*), SUM(CASE WHEN round(AR) > 0 THEN round(AR) ELSE 0 END), "
      "AVG(CASE WHEN HATF > 0 THEN HATF END), MAX(UTBEV), MIN(TERVKBEV), MAX(UTKARB), "
      "MIN(TERVKKARB), SUM(UZEMEL = 1), SUM(UZEMEL IS NOT 1), SUM(RAKTBAN = 1), "
      "AVG(CASE WHEN ALLAP <> '' THEN CAST(ALLAP AS INTEGER) END), SUM(HIBAS = 1) FROM Motor");
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    while (sqlite3_step(query) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_int64(query, 1));
    sqlite3_reset(query);
    items += kMotors;
  }
  sqlite3_finalize(query);
  SqliteTimes().Summary = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

void BM_MotorSummaryScan(benchmark::State& State) {
  TTdbTable& table = Engine().Table();
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(stats::SummaryValues(u"TForm256", table));
    items += kMotors;
  }
  tdb_bench::CompareWithSqlite(State, watch.PerItem(items), SqliteTimes().Summary);
  State.SetItemsProcessed(items);
}

// Every row runs as often, SQLite's and the engine's.
constexpr int kRuns = 10;
BENCHMARK(BM_QueryGroupBy)->Unit(benchmark::kMillisecond)->Iterations(4 * kRuns);
BENCHMARK(BM_SqliteSummary)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_MotorSummaryScan)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
