// What the benchmarks compare with SQLite by: CPU seconds of the calling
// thread, as the benchmark library measures its rows (the machine may be
// shared), the ratio of a row's figure to SQLite's, and a SQLite database
// of their own.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/TempDir.h"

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

// A database file in its own temporary directory, opened with Pragmas;
// every failure aborts the benchmark.
class TSqliteFile {
 public:
  TSqliteFile(const char* FileName, const std::string& Pragmas) {
    if (FDir.Path().empty() ||
        sqlite3_open((FDir.Path() + "/" + FileName).c_str(), &FDb) != SQLITE_OK)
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
  tvl_test::TempDir FDir{"tdb_sqlite"};
  sqlite3* FDb = nullptr;
};
