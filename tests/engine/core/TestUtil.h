// Small helpers shared by the engine's test suites.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/TdbError.h"

namespace tdb_test {

// The code of the engine error (ETdbEngine) that Action raises; 0 when it
// raises none. Other exceptions pass on.
inline int16_t ErrorCodeOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const tdb::ETdbEngine& E) {
    return E.Code();
  }
  return 0;
}

}  // namespace tdb_test
