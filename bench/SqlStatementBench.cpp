// Whole SQL statements against SQLite: the statistics' grouped count read
// into its statement tree and optimised, and a join with ORDER BY. SQLite
// prepares the same text over in-memory tables (parsing and compiling)
// and finalizes it. SQLite's rows run first; the engine's rows carry
// "vs_sqlite", their time per item over SQLite's (below 1: the engine is
// faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>

#include "bench/SqliteRatio.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/sql/TdbSqlStatements.h"

namespace {

using namespace tdb;
using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

constexpr char16_t kGrouped[] =
    u"SELECT K, COUNT(K) as CK, SUM(SUMNETT) as SNETT FROM T WHERE (K >= :Kezd) AND (K <= :Zar) "
    u"GROUP BY K";
constexpr char kSqliteGrouped[] =
    "SELECT K, COUNT(K) as CK, SUM(SUMNETT) as SNETT FROM T WHERE (K >= :Kezd) AND (K <= :Zar) "
    "GROUP BY K";
constexpr char16_t kJoin[] =
    u"SELECT M.K, P.Name FROM T M JOIN P ON M.K = P.K WHERE M.SUMNETT > 10 ORDER BY P.Name";
constexpr char kSqliteJoin[] =
    "SELECT M.K, P.Name FROM T M JOIN P ON M.K = P.K WHERE M.SUMNETT > 10 ORDER BY P.Name";

double& SqliteFigure(int Which) {
  static double figures[2] = {0, 0};
  return figures[Which];
}

void SqlitePrepare(benchmark::State& State, const char* Sql, int Which) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(
          db, "CREATE TABLE T (K INTEGER, SUMNETT REAL); CREATE TABLE P (K INTEGER, Name TEXT)",
          nullptr, nullptr, nullptr) != SQLITE_OK)
    std::abort();
  const TStopwatch watch;
  for (auto _ : State) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, Sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    sqlite3_finalize(stmt);
  }
  SqliteFigure(Which) = watch.PerItem(State.iterations());
  sqlite3_close(db);
  State.SetItemsProcessed(State.iterations());
}

void Parse(benchmark::State& State, const char16_t* Text, int Which) {
  const TStopwatch watch;
  for (auto _ : State) {
    TSqlParser parser;
    parser.SetStatementText(Text);
    auto command = parser.ParseFirstStatement(nullptr);
    command->Optimize();
    benchmark::DoNotOptimize(command.get());
  }
  CompareWithSqlite(State, watch.PerItem(State.iterations()), SqliteFigure(Which));
  State.SetItemsProcessed(State.iterations());
}

void BM_SqlitePrepareGrouped(benchmark::State& State) {
  SqlitePrepare(State, kSqliteGrouped, 0);
}
BENCHMARK(BM_SqlitePrepareGrouped);

void BM_ParseGrouped(benchmark::State& State) {
  Parse(State, kGrouped, 0);
}
BENCHMARK(BM_ParseGrouped);

void BM_SqlitePrepareJoin(benchmark::State& State) {
  SqlitePrepare(State, kSqliteJoin, 1);
}
BENCHMARK(BM_SqlitePrepareJoin);

void BM_ParseJoin(benchmark::State& State) {
  Parse(State, kJoin, 1);
}
BENCHMARK(BM_ParseJoin);

}  // namespace
