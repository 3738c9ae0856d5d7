// SQL text and SQL expressions against SQLite: reading the statistics'
// condition into a tree, and computing a row's value of built-in functions
// over a bound parameter.
//
// Reading: the engine parses the condition alone into its tree; SQLite
// prepares the whole SELECT around it (parsing, planning and compiling),
// then finalizes it. SQLite has no parse apart from its planning, so the
// two are shown side by side without a ratio; the prepare benchmark of
// whole statements compares like with like. Computing: the engine evaluates
// the prepared expression with the parameter's value set; SQLite binds the
// parameter, steps its prepared SELECT once and reads the column. SQLite's
// rows run first; the engine's computing row carries "vs_sqlite", its time
// per item over SQLite's for the same work (below 1: the engine is faster).
// Both sides run the same number of times.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/SqliteRatio.h"
#include "engine/core/TdbData.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/tpl/TplBase.h"

namespace {

using namespace tdb;
using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

constexpr char16_t kCondition[] = u"(K >= :Kezd) AND (K <= :Zar)";
constexpr char kSqliteSelect[] = "SELECT K FROM T WHERE (K >= :Kezd) AND (K <= :Zar)";
constexpr char16_t kFunctions[] =
    u"ROUND(:X * 3.7, 2) + ABS(-:X) + CHAR_LENGTH(UPPER(TRIM(LEADING ' ' FROM '  motor')))";
constexpr char kSqliteFunctions[] =
    "SELECT round(?1 * 3.7, 2) + abs(-?1) + length(upper(ltrim('  motor', ' ')))";

constexpr int kRuns = 200000;

double& SqliteComputeFigure() {
  static double figure = 0;
  return figure;
}

sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(db, "CREATE TABLE T (K INTEGER)", nullptr, nullptr, nullptr) != SQLITE_OK)
    std::abort();
  return db;
}

sqlite3_stmt* Prepare(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(Db, Sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  return stmt;
}

void BM_SqliteParseCondition(benchmark::State& State) {
  sqlite3* db = OpenSqlite();
  for (auto _ : State)
    sqlite3_finalize(Prepare(db, kSqliteSelect));
  sqlite3_close(db);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SqliteParseCondition)->Iterations(kRuns);

void BM_ParseCondition(benchmark::State& State) {
  for (auto _ : State) {
    TSqlParser parser;
    parser.SetStatementText(kCondition);
    auto condition = parser.ParseCondition(nullptr);
    parser.ParseEnd();
    benchmark::DoNotOptimize(condition.get());
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_ParseCondition)->Iterations(kRuns);

void BM_SqliteComputeFunctions(benchmark::State& State) {
  sqlite3* db = OpenSqlite();
  sqlite3_stmt* select = Prepare(db, kSqliteFunctions);
  double x = 2.5;
  const TStopwatch watch;
  for (auto _ : State) {
    sqlite3_bind_double(select, 1, x);
    if (sqlite3_step(select) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_double(select, 0));
    sqlite3_reset(select);
    x += 0.25;
  }
  SqliteComputeFigure() = watch.PerItem(State.iterations());
  sqlite3_finalize(select);
  sqlite3_close(db);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SqliteComputeFunctions)->Iterations(kRuns);

// Hands the variable list to every simple factor, as a statement does.
struct TBinder : TTdbSyntaxNodeVisitor {
  TTdbSqlVariableList* List = nullptr;
  bool PerformOperation(TTdbSyntaxNode& Node) override {
    if (auto* factor = dynamic_cast<TTdbSimpleFactor*>(&Node)) factor->SetVariables(List);
    return true;
  }
};

void BM_ComputeFunctions(benchmark::State& State) {
  const TTdbDataType* real = TTdbDataType::GetDataType(kTdbColFloat, true, 6);
  TTdbSqlVariableList variables;
  TTdbSqlVariable& x = *variables.AddVariable(std::make_unique<TTdbSqlVariable>(u"X", real));
  TSqlParser parser;
  parser.SetStatementText(kFunctions);
  parser.InitParsing(nullptr);
  auto expression = parser.ParseExpression();
  parser.ParseEnd();
  TBinder binder;
  binder.List = &variables;
  expression->TraverseDepthFirst(binder);
  TTplContext context(nullptr, nullptr);
  expression->Prepare(context, 0, {});
  TTdbDataValue value;
  double number = 2.5;
  const TStopwatch watch;
  for (auto _ : State) {
    real->SetDouble(value, number);
    x.SetValue(value, real);
    TTdbRltnIdxSet set;
    benchmark::DoNotOptimize(real->GetDouble(expression->CalculateResult(set)));
    number += 0.25;
  }
  CompareWithSqlite(State, watch.PerItem(State.iterations()), SqliteComputeFigure());
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_ComputeFunctions)->Iterations(kRuns);

}  // namespace
