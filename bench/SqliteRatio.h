// What the benchmarks that run the same work through SQLite share: a
// stopwatch of the thread's CPU time, as the benchmark library measures
// its rows, and the "vs_sqlite" counter (time per item over SQLite's for
// the same work; below 1 the engine is faster).
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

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

}  // namespace tdb_bench
