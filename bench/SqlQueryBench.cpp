// Whole SQL statements prepared once and executed with new parameters on
// every run, against SQLite over the same rows: a table T of 100,000 rows
// (K with 200 values, a float SUMNETT, two text columns, an index on K)
// and a partner table P of 1,000 rows (K, CITY, index on K). Each run
// binds a new K range of 40 values and reads every row of the result: the
// statistics' grouped count and sum, the indexed range itself, a key join
// of P and T, DISTINCT over the range and a grouping of the whole table.
// The grouped query also runs through the SQL query component, as the
// statistics windows run it. Writes run as well: a range copied into a
// table C by INSERT ... SELECT and deleted again by DELETE with WHERE (the
// rows of a live result), and an UPDATE of a range of P whose SET reads a
// correlated sub-query. SQLite's rows run first; the engine's rows
// carry "vs_sqlite", their time per run over SQLite's (below 1: the engine
// is faster). The writes run as a program runs them without a transaction,
// each statement acknowledged on its own: SQLite commits each, and the
// engine's statement has its changes in its files (through the table's redo
// file) before it returns, so that a process killed after it keeps it on
// both sides. The engine's statements hold the table's write lock a moment
// longer, so that a run's statements share it, and its tables' pages are
// written at the end of each run, within the time. Both sides of a row run
// the same number of times: 50, one side after the other, and 4,000 for the
// correlated EXISTS and the correlated UPDATE, whose runs take some forty and
// eighty microseconds: 50 of those take a few milliseconds, less than one
// time slice lost to another process or the first run's loading of pages, so
// their two sides run in turn (BM_Paired), long enough that neither decides
// the figure.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/SqlSession.h"
#include "bench/SqliteRatio.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbQuery.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"
#include "platform/dataset/Fields.h"
#include "tests/TempDir.h"

namespace {

using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

using namespace tdb;

constexpr int32_t kRows = 100000;
constexpr int32_t kKeys = 200;
constexpr int32_t kPartners = 1000;
constexpr int32_t kRange = 40;

int32_t KeyOf(int32_t Row) {
  return Row * 7919 % kKeys;
}

// Runs of a row on each side.
constexpr int kRuns = 50;

struct TQuery {
  const char* Name;
  const char* Sql;  // both sides; ":Kezd" and ":Zar" where a range is bound
  bool Ranged;
  // Runs of each side in turn (BM_Paired) for a query whose run is short;
  // 0: kRuns runs of SQLite's row, then as many of the engine's.
  int PairedRuns = 0;
};

constexpr TQuery kQueries[] = {
    {"Grouped",
     "SELECT K, COUNT(K) AS CK, SUM(SUMNETT) AS SNETT FROM T "
     "WHERE (K >= :Kezd) AND (K <= :Zar) GROUP BY K",
     true},
    {"Range", "SELECT K, SUMNETT, NAME FROM T WHERE K >= :Kezd AND K <= :Zar", true},
    {"Join",
     "SELECT T.SUMNETT, P.CITY FROM P JOIN T ON P.K = T.K "
     "WHERE P.K >= :Kezd AND P.K <= :Zar",
     true},
    {"Distinct", "SELECT DISTINCT NAME FROM T WHERE K >= :Kezd AND K <= :Zar", true},
    {"GroupAll", "SELECT K, COUNT(*), SUM(SUMNETT) FROM T GROUP BY K", false},
    {"Exists",
     "SELECT P.K, P.CITY FROM P WHERE P.K >= :Kezd AND P.K <= :Zar "
     "AND EXISTS (SELECT * FROM T WHERE T.K = P.K AND T.SUMNETT >= 0)",
     true, 4000},
};

std::map<std::string, double>& SqliteFigures() {
  static std::map<std::string, double> figures;
  return figures;
}

std::string NameOf(int32_t Row) {
  return "Name" + std::to_string(Row % 500);
}

class TSqlite : public tdb_bench::TSqliteFile {
 public:
  TSqlite() : TSqliteFile("query.db", tdb_bench::SqlitePragmas(tdb_bench::kSessionCacheKb)) {
    Exec(
        "CREATE TABLE T (K INTEGER, SUMNETT REAL, NAME TEXT, NOTE TEXT);"
        "CREATE INDEX TK ON T(K); CREATE TABLE P (K INTEGER, CITY TEXT);"
        "CREATE INDEX PK ON P(K); CREATE TABLE C (K INTEGER, NAME TEXT);");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO T VALUES (?, ?, ?, 'note')");
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, KeyOf(i));
      sqlite3_bind_double(insert, 2, i * 0.25);
      const std::string name = NameOf(i);
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    insert = Prepare("INSERT INTO P VALUES (?, 'City')");
    for (int32_t i = 0; i < kPartners; ++i) {
      sqlite3_bind_int(insert, 1, i);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
};

class TEngine : public tdb_bench::TSqlSession {
 public:
  TEngine() : TSqlSession("tdb_bench_sqlquery") {
    Run(u"CREATE TABLE T (K INTEGER, SUMNETT DOUBLE, NAME VARCHAR(20), NOTE VARCHAR(20))");
    Run(u"CREATE INDEX TK ON T (K)");
    Run(u"CREATE TABLE P (K INTEGER, CITY VARCHAR(20))");
    Run(u"CREATE INDEX PK ON P (K)");
    Run(u"CREATE TABLE C (K INTEGER, NAME VARCHAR(20))");
    Fill();
  }

 private:
  // Rows through the tables' own accessors: the set-up is not measured.
  void Fill() {
    TTdbRelation& t = *Catalog().FindRelation(u"T");
    TTdbAccessor rows(t, u"Fill");
    for (int32_t i = 0; i < kRows; ++i) {
      if (rows.Append() != 0) std::abort();
      t.SetInt32(rows.RecordPtr(), 1, KeyOf(i), false);
      rows.SetAsStringW(2, dwUtf8ToUtf16(std::to_string(i * 0.25)), false);
      rows.SetAsStringW(3, dwUtf8ToUtf16(NameOf(i)), false);
      rows.SetAsStringW(4, u"note", false);
      if (rows.Post() != 0) std::abort();
    }
    TTdbRelation& p = *Catalog().FindRelation(u"P");
    TTdbAccessor partners(p, u"Fill");
    for (int32_t i = 0; i < kPartners; ++i) {
      if (partners.Append() != 0) std::abort();
      p.SetInt32(partners.RecordPtr(), 1, i, false);
      partners.SetAsStringW(2, u"City", false);
      if (partners.Post() != 0) std::abort();
    }
  }
};

TSqlite& Sqlite() {
  static TSqlite db;
  return db;
}

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

// One side's runs of a query, prepared once: each run binds the next range
// where the query takes one and reads every row; Run answers the rows.
class TSqliteRuns {
 public:
  explicit TSqliteRuns(const TQuery& Query) : FQuery(Query), FStmt(Sqlite().Prepare(Query.Sql)) {}
  ~TSqliteRuns() { sqlite3_finalize(FStmt); }
  TSqliteRuns(const TSqliteRuns&) = delete;
  TSqliteRuns& operator=(const TSqliteRuns&) = delete;

  int64_t Run() {
    if (FQuery.Ranged) {
      sqlite3_bind_int(FStmt, 1, FFrom);
      sqlite3_bind_int(FStmt, 2, FFrom + kRange - 1);
      FFrom = (FFrom + 17) % (kKeys - kRange);
    }
    int64_t rows = 0;
    while (sqlite3_step(FStmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_double(FStmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(FStmt, 1));
      ++rows;
    }
    sqlite3_reset(FStmt);
    return rows;
  }

 private:
  const TQuery& FQuery;
  sqlite3_stmt* FStmt;
  int32_t FFrom = 0;
};

class TEngineRuns {
 public:
  explicit TEngineRuns(const TQuery& Query)
      : FQuery(Query), FCatalog(Engine().Catalog()), FStatement(FCatalog) {
    if (FStatement.SetText(dwUtf8ToUtf16(Query.Sql)) < 0) std::abort();
    if (Query.Ranged && (FStatement.AddParameter(u"Kezd", kTdbColLongInt, 0) < 0 ||
                         FStatement.AddParameter(u"Zar", kTdbColLongInt, 0) < 0))
      std::abort();
    if (FStatement.Prepare() < 0) std::abort();
  }

  int64_t Run() {
    if (FQuery.Ranged) {
      TTdbDataValue value{};
      FInteger->SetInteger(value, FFrom);
      FStatement.SetParamValue(u"Kezd", value, FInteger);
      FInteger->SetInteger(value, FFrom + kRange - 1);
      FStatement.SetParamValue(u"Zar", value, FInteger);
      FFrom = (FFrom + 17) % (kKeys - kRange);
    }
    if (FStatement.Execute() < 0) std::abort();
    TTdbRelation& result = *FCatalog.GetRelation(FStatement.ResultRltnIdx());
    TTdbAccessor reader(result, u"Read");
    if (FStatement.ResultIndexNo() < 128)
      reader.SetAccess(tatIndex, static_cast<TTdbIndexNo>(FStatement.ResultIndexNo()), false);
    std::u16string text;
    int64_t rows = 0;
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      reader.UpdateRecBuf();
      reader.GetAsString(1, text);
      benchmark::DoNotOptimize(text.data());
      if (result.ColumnCount() > 1) {
        reader.GetAsString(2, text);
        benchmark::DoNotOptimize(text.data());
      }
      ++rows;
    }
    return rows;
  }

 private:
  const TQuery& FQuery;
  TTdbCatalog& FCatalog;
  TTdbStatement FStatement;
  const TTdbDataType* FInteger = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
  int32_t FFrom = 0;
};

// A row's runs on one side: SQLite's first, whose time per run the engine's
// row then compares with.
template <class TSqliteSide, class TItem>
void BM_Sqlite(benchmark::State& State, const TItem& Item) {
  TSqliteSide runs(Item);
  int64_t rows = 0;
  const TStopwatch watch;
  for (auto _ : State)
    rows += runs.Run();
  SqliteFigures()[Item.Name] = watch.PerItem(State.iterations());
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
  State.SetItemsProcessed(State.iterations());
}

template <class TEngineSide, class TItem>
void BM_Engine(benchmark::State& State, const TItem& Item) {
  TEngineSide runs(Item);
  int64_t rows = 0;
  const TStopwatch watch;
  for (auto _ : State)
    rows += runs.Run();
  CompareWithSqlite(State, watch.PerItem(State.iterations()), SqliteFigures()[Item.Name]);
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
  State.SetItemsProcessed(State.iterations());
}

// Runs of a row whose run is short, both sides in turn (RunInTurn): a
// block is kPairedBlock runs. Both sides must answer the same rows (read,
// or changed), or the program stops.
constexpr int kPairedBlock = 20;

template <class TSqliteSide, class TEngineSide, class TItem>
void BM_Paired(benchmark::State& State, const TItem& Item) {
  TSqliteSide sqlite(Item);
  TEngineSide engine(Item);
  int64_t sqliteRows = 0;
  int64_t engineRows = 0;
  auto block = [](auto& Runs, int64_t& Rows) {
    for (int i = 0; i < kPairedBlock; ++i)
      Rows += Runs.Run();
    return int64_t{kPairedBlock};
  };
  tdb_bench::RunInTurn(
      State, [&] { return block(sqlite, sqliteRows); }, [&] { return block(engine, engineRows); });
  if (sqliteRows != engineRows) {
    std::fprintf(stderr, "%s: SQLite answered %lld rows, the engine %lld\n", Item.Name,
                 static_cast<long long>(sqliteRows), static_cast<long long>(engineRows));
    std::abort();
  }
  const double runs = static_cast<double>(State.iterations()) * kPairedBlock;
  State.counters["rows"] = static_cast<double>(engineRows) / runs;
}

// The statistics' grouped query through the SQL query component, as the
// statistics windows run it: parameters set, opened, every row read, closed.
void BM_ComponentGrouped(benchmark::State& State) {
  namespace comp = tdb::components;
  const TEngine& engine = Engine();
  // Started once and left running: stopping would delete every session,
  // the other rows' included.
  static const bool started = [] {
    TdbStartInterface();
    return true;
  }();
  (void)started;
  {
    comp::TTdbDatabase database(nullptr);
    database.SetDatabaseName(u"Bench");
    database.SetLocation(dwUtf8ToUtf16(engine.Dir()));
    database.Open();
    comp::TTdbQuery query(nullptr);
    query.SetDatabaseName(u"Bench");
    query.SetRequestLive(false);
    query.SetSQL(dwUtf8ToUtf16(kQueries[0].Sql));
    int32_t from = 0;
    int64_t rows = 0;
    const TStopwatch watch;
    for (auto _ : State) {
      query.ParamByName(u"Kezd").SetAsInteger(from);
      query.ParamByName(u"Zar").SetAsInteger(from + kRange - 1);
      from = (from + 17) % (kKeys - kRange);
      query.Open();
      for (query.First(); !query.Eof(); query.Next()) {
        benchmark::DoNotOptimize(query.Fields().Fields(0)->AsInteger());
        benchmark::DoNotOptimize(query.Fields().Fields(2)->AsFloat());
        ++rows;
      }
      query.Close();
    }
    CompareWithSqlite(State, watch.PerItem(State.iterations()), SqliteFigures()["Grouped"]);
    State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
    State.SetItemsProcessed(State.iterations());
    database.Close();
  }
}

// Writes: statements run in order on each run, with a new range bound to
// those that name one.
struct TWrite {
  const char* Name;
  std::vector<const char*> Sqls;
  // As TQuery::PairedRuns.
  int PairedRuns = 0;
};

const std::vector<TWrite>& Writes() {
  static const std::vector<TWrite> writes = {
      {"CopyAndDelete",
       {"INSERT INTO C SELECT K, NAME FROM T WHERE K >= :Kezd AND K <= :Zar",
        "DELETE FROM C WHERE K >= :Kezd AND K <= :Zar"}},
      {"UpdateCorrelated",
       {"UPDATE P SET CITY = (SELECT NAME FROM T WHERE T.K = P.K AND T.SUMNETT < 100) "
        "WHERE K >= :Kezd AND K <= :Zar"},
       4000},
  };
  return writes;
}

// One side's runs of a write, its statements prepared once: each run binds
// the next range and executes them in order, each committed on its own;
// Run answers the rows changed.
class TSqliteWrites {
 public:
  explicit TSqliteWrites(const TWrite& Write) {
    for (const char* sql : Write.Sqls)
      FStmts.push_back(Sqlite().Prepare(sql));
  }
  ~TSqliteWrites() {
    for (sqlite3_stmt* stmt : FStmts)
      sqlite3_finalize(stmt);
  }
  TSqliteWrites(const TSqliteWrites&) = delete;
  TSqliteWrites& operator=(const TSqliteWrites&) = delete;

  // Out of line, as the engine's, so that a profiler can count each side's
  // runs alone (callgrind's --toggle-collect).
  [[gnu::noinline]] int64_t Run() {
    int64_t rows = 0;
    for (sqlite3_stmt* stmt : FStmts) {
      sqlite3_bind_int(stmt, 1, FFrom);
      sqlite3_bind_int(stmt, 2, FFrom + kRange - 1);
      if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
      rows += sqlite3_changes(Sqlite().Db());
      sqlite3_reset(stmt);
    }
    FFrom = (FFrom + 17) % (kKeys - kRange);
    return rows;
  }

 private:
  std::vector<sqlite3_stmt*> FStmts;
  int32_t FFrom = 0;
};

class TEngineWrites {
 public:
  explicit TEngineWrites(const TWrite& Write) {
    for (const char* sql : Write.Sqls) {
      auto& statement = FStatements.emplace_back(std::make_unique<TTdbStatement>(FCatalog));
      if (statement->SetText(dwUtf8ToUtf16(sql)) < 0) std::abort();
      if (statement->AddParameter(u"Kezd", kTdbColLongInt, 0) < 0 ||
          statement->AddParameter(u"Zar", kTdbColLongInt, 0) < 0 || statement->Prepare() < 0)
        std::abort();
    }
  }

  // The pages are written at the end of each run, within the time.
  [[gnu::noinline]] int64_t Run() {
    int64_t rows = 0;
    for (auto& statement : FStatements) {
      TTdbDataValue value{};
      FInteger->SetInteger(value, FFrom);
      statement->SetParamValue(u"Kezd", value, FInteger);
      FInteger->SetInteger(value, FFrom + kRange - 1);
      statement->SetParamValue(u"Zar", value, FInteger);
      const int32_t written = statement->Execute();
      if (written < 0) std::abort();
      rows += written;
    }
    Engine().FlushTables();
    FFrom = (FFrom + 17) % (kKeys - kRange);
    return rows;
  }

 private:
  TTdbCatalog& FCatalog = Engine().Catalog();
  std::vector<std::unique_ptr<TTdbStatement>> FStatements;
  const TTdbDataType* FInteger = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
  int32_t FFrom = 0;
};

// A row's benchmarks: its two sides in turn where it runs them so, else
// SQLite's row and then the engine's.
template <class TSqliteSide, class TEngineSide, class TItem>
void Register(const TItem& Item) {
  const std::string name = Item.Name;
  if (Item.PairedRuns > 0) {
    benchmark::RegisterBenchmark(("BM_Engine" + name).c_str(),
                                 BM_Paired<TSqliteSide, TEngineSide, TItem>, Item)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(Item.PairedRuns / kPairedBlock);
    return;
  }
  benchmark::RegisterBenchmark(("BM_Sqlite" + name).c_str(), BM_Sqlite<TSqliteSide, TItem>, Item)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kRuns);
  benchmark::RegisterBenchmark(("BM_Engine" + name).c_str(), BM_Engine<TEngineSide, TItem>, Item)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kRuns);
}

const bool kRegistered = [] {
  for (const TQuery& query : kQueries) {
    Register<TSqliteRuns, TEngineRuns>(query);
    if (std::string(query.Name) == "Grouped")
      benchmark::RegisterBenchmark("BM_ComponentGrouped", BM_ComponentGrouped)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kRuns);
  }
  for (const TWrite& write : Writes())
    Register<TSqliteWrites, TEngineWrites>(write);
  return true;
}();

}  // namespace
