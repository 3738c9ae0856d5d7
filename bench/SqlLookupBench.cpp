// A key look-up through a statement prepared once and executed with a new
// key on every run, against SQLite over the same rows: a table M of
// 100,000 motors (a unique number ID with an index, a name and a power)
// and one row read per run, as the register's windows fetch a motor.
// SQLite's row runs first; the engine's row carries "vs_sqlite", its time
// per run over SQLite's (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/SqlSession.h"
#include "bench/SqliteRatio.h"
#include "engine/core/TdbData.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbRelation.h"

namespace {

using namespace tdb;
using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

constexpr int32_t kRows = 100000;
constexpr char kSql[] = "SELECT ID, NAME, POWER FROM M WHERE ID = :Id";

// The keys visit the table in a scattered order.
int32_t KeyOfRun(int64_t Run) {
  return static_cast<int32_t>(Run * 7919 % kRows);
}

double& SqliteFigure() {
  static double figure = 0;
  return figure;
}

class TSqlite : public tdb_bench::TSqliteFile {
 public:
  TSqlite() : TSqliteFile("lookup.db") {
    Exec("CREATE TABLE M (ID INTEGER, NAME TEXT, POWER REAL); CREATE INDEX MI ON M(ID);");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO M VALUES (?, ?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      const std::string name = "Motor" + std::to_string(i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, i * 0.5);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
};

// The motors through the table's own accessor: the set-up is not measured.
class TEngine : public tdb_bench::TSqlSession {
 public:
  TEngine() : TSqlSession("tdb_bench_sqllookup") {
    Run(u"CREATE TABLE M (ID INTEGER, NAME VARCHAR(20), POWER DOUBLE)");
    Run(u"CREATE INDEX MI ON M (ID)");
    TTdbRelation& m = *Catalog().FindRelation(u"M");
    TTdbAccessor rows(m, u"Fill");
    for (int32_t i = 0; i < kRows; ++i) {
      if (rows.Append() != 0) std::abort();
      m.SetInt32(rows.RecordPtr(), 1, i, false);
      rows.SetAsStringW(2, dwUtf8ToUtf16("Motor" + std::to_string(i)), false);
      rows.SetAsStringW(3, dwUtf8ToUtf16(std::to_string(i * 0.5)), false);
      if (rows.Post() != 0) std::abort();
    }
  }
};

void BM_SqliteKeyLookup(benchmark::State& State) {
  static TSqlite db;
  sqlite3_stmt* stmt = db.Prepare(kSql);
  int64_t run = 0, rows = 0;
  const TStopwatch watch;
  for (auto _ : State) {
    sqlite3_bind_int(stmt, 1, KeyOfRun(run++));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(stmt, 2));
      ++rows;
    }
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  SqliteFigure() = watch.PerItem(State.iterations());
  if (rows != State.iterations()) State.SkipWithError("one row per key expected");
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SqliteKeyLookup);

void BM_EngineKeyLookup(benchmark::State& State) {
  static TEngine engine;
  TTdbCatalog& catalog = engine.Catalog();
  TTdbStatement statement(catalog);
  if (statement.SetText(dwUtf8ToUtf16(kSql)) < 0 ||
      statement.AddParameter(u"Id", kTdbColLongInt, 0) < 0 || statement.Prepare() < 0)
    std::abort();
  const TTdbDataType* integer = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
  int64_t run = 0, rows = 0;
  const TStopwatch watch;
  for (auto _ : State) {
    TTdbDataValue value{};
    integer->SetInteger(value, KeyOfRun(run++));
    statement.SetParamValue(u"Id", value, integer);
    if (statement.Execute() < 0) std::abort();
    TTdbRelation& result = *catalog.GetRelation(statement.ResultRltnIdx());
    TTdbAccessor reader(result, u"Read");
    std::u16string text;
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      reader.UpdateRecBuf();
      for (int16_t c = 1; c <= 3; ++c) {
        reader.GetAsString(c, text);
        benchmark::DoNotOptimize(text.data());
      }
      ++rows;
    }
  }
  CompareWithSqlite(State, watch.PerItem(State.iterations()), SqliteFigure());
  if (rows != State.iterations()) State.SkipWithError("one row per key expected");
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_EngineKeyLookup);

}  // namespace
