// What the fuzz targets of readers share: the rule for what a reader may
// throw, and the stop for a walk that goes on too long.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwUtils.h"

namespace tdb_fuzz {

// Runs Step; the engine's own errors are the expected answers to damaged
// input. A broken precondition is a fault of the engine and stops the run.
template <typename F>
void Tolerate(F&& Step) {
  try {
    Step();
  } catch (const tdb::EdwPreconditionFailed& e) {
    std::fprintf(stderr, "precondition failed: %s\n", e.what());
    std::abort();
  } catch (const tdb::Exception&) {
  }
}

// Stops the run when a walk has gone further than its tree can hold.
inline void Bound(int64_t Steps, int64_t Limit, const char* What) {
  if (Steps > Limit) {
    std::fprintf(stderr, "%s: %lld steps, the tree holds at most %lld\n", What,
                 static_cast<long long>(Steps), static_cast<long long>(Limit));
    std::abort();
  }
}

}  // namespace tdb_fuzz
