// Preparing whole SQL statements against SQLite's prepare: the statistics'
// grouped count with its two parameters, and a join with ORDER BY, over
// the same two tables in a database of each. A prepare on either side
// parses, resolves the names against the tables and plans, ready to
// execute; SQLite's prepare compiles as well, so the engine's row counts
// its whole Prepare. SQLite's rows run first; the engine's Prepare rows
// carry "vs_sqlite", their time per statement over SQLite's (below 1: the
// engine is faster). The engine's parse alone (text into its statement
// tree, optimised) is shown beside them without a pair: SQLite has no
// parse apart from its planning.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>

#include "bench/SqlSession.h"
#include "bench/SqliteRatio.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/sql/TdbSqlStatements.h"

namespace {

using namespace tdb;
using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

constexpr char kGrouped[] =
    "SELECT K, COUNT(K) as CK, SUM(SUMNETT) as SNETT FROM T WHERE (K >= :Kezd) AND (K <= :Zar) "
    "GROUP BY K";
constexpr char kJoin[] =
    "SELECT M.K, P.Name FROM T M JOIN P ON M.K = P.K WHERE M.SUMNETT > 10 ORDER BY P.Name";
constexpr const char* kStatements[] = {kGrouped, kJoin};

// Runs of every row, the same on both sides.
constexpr int kRuns = 2000;

double& SqliteFigure(int Which) {
  static double figures[2] = {0, 0};
  return figures[Which];
}

void BM_SqlitePrepare(benchmark::State& State) {
  const int which = static_cast<int>(State.range(0));
  static tdb_bench::TSqliteFile db("prepare.db");
  static const bool made = [] {
    db.Exec(
        "CREATE TABLE T (K INTEGER, SUMNETT REAL); CREATE TABLE P (K INTEGER, Name TEXT);"
        "CREATE INDEX TK ON T (K); CREATE INDEX PK ON P (K)");
    return true;
  }();
  (void)made;
  const TStopwatch watch;
  for (auto _ : State)
    sqlite3_finalize(db.Prepare(kStatements[which]));
  SqliteFigure(which) = watch.PerItem(State.iterations());
  State.SetItemsProcessed(State.iterations());
}

tdb_bench::TSqlSession& Session() {
  static tdb_bench::TSqlSession session("tdb_bench_prepare");
  static const bool made = [] {
    session.Run(u"CREATE TABLE T (K INTEGER, SUMNETT DOUBLE)");
    session.Run(u"CREATE TABLE P (K INTEGER, Name VARCHAR(20))");
    session.Run(u"CREATE INDEX TK ON T (K)");
    session.Run(u"CREATE INDEX PK ON P (K)");
    return true;
  }();
  (void)made;
  return session;
}

void BM_EnginePrepare(benchmark::State& State) {
  const int which = static_cast<int>(State.range(0));
  const std::u16string text = dwUtf8ToUtf16(kStatements[which]);
  const TStopwatch watch;
  for (auto _ : State) {
    TTdbStatement statement(Session().Catalog());
    if (statement.SetText(text) < 0) std::abort();
    if (which == 0 && (statement.AddParameter(u"Kezd", kTdbColLongInt, 0) < 0 ||
                       statement.AddParameter(u"Zar", kTdbColLongInt, 0) < 0))
      std::abort();
    if (statement.Prepare() < 0) std::abort();
    benchmark::DoNotOptimize(statement.IsPrepared());
  }
  CompareWithSqlite(State, watch.PerItem(State.iterations()), SqliteFigure(which));
  State.SetItemsProcessed(State.iterations());
}

void BM_EngineParse(benchmark::State& State) {
  const std::u16string text = dwUtf8ToUtf16(kStatements[State.range(0)]);
  for (auto _ : State) {
    TSqlParser parser;
    parser.SetStatementText(text);
    auto command = parser.ParseFirstStatement(nullptr);
    command->Optimize();
    benchmark::DoNotOptimize(command.get());
  }
  State.SetItemsProcessed(State.iterations());
}

// Argument 0: the grouped count; 1: the join.
BENCHMARK(BM_SqlitePrepare)->Arg(0)->Arg(1)->Iterations(kRuns);
BENCHMARK(BM_EnginePrepare)->Arg(0)->Arg(1)->Iterations(kRuns);
BENCHMARK(BM_EngineParse)->Arg(0)->Arg(1)->Iterations(kRuns);

}  // namespace
