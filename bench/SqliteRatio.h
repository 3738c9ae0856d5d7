// What the benchmarks that run the same work through SQLite share: a
// stopwatch of the thread's CPU time, as the benchmark library measures
// its rows, and the "vs_sqlite" counter (time per item over SQLite's for
// the same work; below 1 the engine is faster).
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/TempDir.h"

namespace tdb_bench {

// CPU seconds of this thread since the watch started (the machine may be
// shared).
class TStopwatch {
 public:
  double Seconds() const { return Now() - FStart; }
  double PerItem(int64_t Items) const {
    return Items > 0 ? Seconds() / static_cast<double>(Items) : 0;
  }

 private:
  static double Now() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  double FStart = Now();
};

// The row's time per item over SQLite's for the same work.
inline void CompareWithSqlite(benchmark::State& State, double PerItem, double SqlitePerItem) {
  if (SqlitePerItem > 0) State.counters["vs_sqlite"] = PerItem / SqlitePerItem;
}

// SQLite's wall time for one run of the query Sql on Db in nanoseconds, the
// mean of Runs runs; every row is stepped through and its first column read.
inline double SqliteQueryNanos(sqlite3* Db, const char* Sql, int Runs) {
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(Db, Sql, -1, &query, nullptr) != SQLITE_OK) std::abort();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Runs; ++i) {
    while (sqlite3_step(query) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_int64(query, 0));
    sqlite3_reset(query);
  }
  sqlite3_finalize(query);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         Runs;
}

// The engine's wall time per iteration beside SQLite's for the same work:
// "sqlite_ns" and the multiple "x_sqlite".
inline void ReportBesideSqlite(benchmark::State& State, std::chrono::steady_clock::duration Engine,
                               double SqliteNanos) {
  const double engine = std::chrono::duration<double, std::nano>(Engine).count() /
                        static_cast<double>(State.iterations());
  State.counters["sqlite_ns"] = SqliteNanos;
  State.counters["x_sqlite"] = engine / SqliteNanos;
}

// How the engine's tables are measured: 4096-byte pages, a cache that holds
// it all, no journal, no syncs, one connection.
inline constexpr const char* kSqliteFastPragmas =
    "PRAGMA page_size = 4096; PRAGMA cache_size = -1000000; PRAGMA journal_mode = OFF;"
    "PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;";

// A SQLite database in a file of its own temporary directory, opened with
// Pragmas. Any failure aborts the benchmark.
class TSqliteFile {
 public:
  explicit TSqliteFile(const char* Name, const std::string& Pragmas = kSqliteFastPragmas) {
    if (FDir.Path().empty() || sqlite3_open((FDir.Path() + "/" + Name).c_str(), &FDb) != SQLITE_OK)
      std::abort();
    Exec(Pragmas.c_str());
  }
  ~TSqliteFile() { sqlite3_close(FDb); }
  TSqliteFile(const TSqliteFile&) = delete;
  TSqliteFile& operator=(const TSqliteFile&) = delete;

  void Exec(const char* Sql) {
    if (sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
  }

 private:
  tvl_test::TempDir FDir{"tdb_sqlite"};  // first: removed last
  sqlite3* FDb = nullptr;
};

}  // namespace tdb_bench
