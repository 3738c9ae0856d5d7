// What the benchmarks that run the same work through SQLite share: a
// stopwatch, the counters a paired row carries and a SQLite database set up
// as a program with data to keep sets it up.
//
// Each paired engine row carries "engine_us" and "sqlite_us" (microseconds
// per item, or per run where the row says so) and "vs_sqlite", the first
// over the second (below 1: the engine is faster). scripts/bench-ratios.sh
// collects exactly these three counters.
//
// Both sides are timed by the wall clock: a commit's writes and syncs, and
// work the engine hands to another thread, are part of the price a program
// pays, and a thread's CPU time would hide them.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/TempDir.h"

namespace tdb_bench {

// Wall-clock seconds since the watch started.
class TStopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  }
  double PerItem(int64_t Items) const {
    return Items > 0 ? Seconds() / static_cast<double>(Items) : 0;
  }

 private:
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

// The whole number in the environment variable Name, Default when unset;
// outside Min..Max the program stops.
inline int32_t EnvNumber(const char* Name, long Default, long Min, long Max) {
  const char* text = std::getenv(Name);
  const long value = text != nullptr ? std::strtol(text, nullptr, 10) : Default;
  if (value < Min || value > Max) {
    std::fprintf(stderr, "%s must lie between %ld and %ld\n", Name, Min, Max);
    std::exit(2);
  }
  return static_cast<int32_t>(value);
}

// The row's seconds per item beside SQLite's for the same work.
inline void CompareWithSqlite(benchmark::State& State, double PerItem, double SqlitePerItem) {
  State.counters["engine_us"] = PerItem * 1e6;
  if (SqlitePerItem <= 0) return;
  State.counters["sqlite_us"] = SqlitePerItem * 1e6;
  State.counters["vs_sqlite"] = PerItem / SqlitePerItem;
}

// The two sides of a row in turn, for work whose whole run is short enough
// that one lost time slice, or a moment of the machine's load, would decide
// a row timed alone: each iteration times a block of the one side and then
// a block of the other (which side goes first alternates), so that a rise
// of the load meets both alike. A block returns the items it did; both
// sides must have done as many, or the program stops. The row's figures are
// per item.
template <class TSqliteBlock, class TEngineBlock>
void RunInTurn(benchmark::State& State, TSqliteBlock&& Sqlite, TEngineBlock&& Engine) {
  std::chrono::steady_clock::duration sqliteTime{}, engineTime{};
  int64_t sqliteItems = 0;
  int64_t engineItems = 0;
  auto block = [](auto& Run, std::chrono::steady_clock::duration& Time, int64_t& Items) {
    const auto start = std::chrono::steady_clock::now();
    Items += Run();
    Time += std::chrono::steady_clock::now() - start;
  };
  bool sqliteFirst = true;
  for (auto _ : State) {
    if (sqliteFirst) block(Sqlite, sqliteTime, sqliteItems);
    block(Engine, engineTime, engineItems);
    if (!sqliteFirst) block(Sqlite, sqliteTime, sqliteItems);
    sqliteFirst = !sqliteFirst;
  }
  if (sqliteItems != engineItems || engineItems == 0) {
    std::fprintf(stderr, "Run in turn: SQLite did %lld items, the engine %lld\n",
                 static_cast<long long>(sqliteItems), static_cast<long long>(engineItems));
    std::abort();
  }
  const auto items = static_cast<double>(engineItems);
  CompareWithSqlite(State, std::chrono::duration<double>(engineTime).count() / items,
                    std::chrono::duration<double>(sqliteTime).count() / items);
  State.SetItemsProcessed(engineItems);
}

// Runs of a query that the engine's row and SQLite's both time: the same
// count on both sides, so that neither gets a longer warm cache.
inline constexpr int kQueryRuns = 20;

// SQLite's wall time for one run of the query Sql on Db in nanoseconds, the
// mean of Runs runs; every row is stepped through and its first column read.
inline double SqliteQueryNanos(sqlite3* Db, const char* Sql, int Runs = kQueryRuns) {
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(Db, Sql, -1, &query, nullptr) != SQLITE_OK) std::abort();
  const TStopwatch watch;
  for (int i = 0; i < Runs; ++i) {
    while (sqlite3_step(query) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_int64(query, 0));
    sqlite3_reset(query);
  }
  const double nanos = watch.Seconds() * 1e9 / Runs;
  sqlite3_finalize(query);
  return nanos;
}

// The engine's wall time per iteration beside SQLite's for the same work.
inline void ReportBesideSqlite(benchmark::State& State, std::chrono::steady_clock::duration Engine,
                               double SqliteNanos) {
  const double engine =
      std::chrono::duration<double>(Engine).count() / static_cast<double>(State.iterations());
  CompareWithSqlite(State, engine, SqliteNanos * 1e-9);
}

// A SQLite database as a program that keeps its data and shares it with
// other processes runs it: 4096-byte pages, a write-ahead log synced at its
// checkpoints, normal locking; CacheKb of page cache (the engine's cache
// size where the benchmark sets one).
inline std::string SqlitePragmas(int64_t CacheKb = 1000000) {
  return "PRAGMA page_size = 4096; PRAGMA cache_size = -" + std::to_string(CacheKb) +
         "; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
         " PRAGMA locking_mode = NORMAL;";
}

// A SQLite database in a file of its own temporary directory, opened with
// Pragmas. Any failure aborts the benchmark.
class TSqliteFile {
 public:
  explicit TSqliteFile(const char* Name, const std::string& Pragmas = SqlitePragmas()) {
    if (FDir.Path().empty() || sqlite3_open((FDir.Path() + "/" + Name).c_str(), &FDb) != SQLITE_OK)
      std::abort();
    Exec(Pragmas.c_str());
  }
  ~TSqliteFile() { sqlite3_close(FDb); }
  TSqliteFile(const TSqliteFile&) = delete;
  TSqliteFile& operator=(const TSqliteFile&) = delete;

  sqlite3* Db() const { return FDb; }
  const std::string& Dir() const { return FDir.Path(); }
  void Exec(const char* Sql) {
    char* message = nullptr;
    if (sqlite3_exec(FDb, Sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite refused %s: %s\n", Sql, message ? message : "");
      std::abort();
    }
  }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql, -1, &stmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite refused %s: %s\n", Sql, sqlite3_errmsg(FDb));
      std::abort();
    }
    return stmt;
  }

 private:
  tvl_test::TempDir FDir{"tdb_sqlite"};  // first: removed last
  sqlite3* FDb = nullptr;
};

}  // namespace tdb_bench
