// What the benchmarks compare with SQLite by: CPU seconds of the calling
// thread, as the benchmark library measures its rows (the machine may be
// shared), and the ratio of a row's figure to SQLite's.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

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
