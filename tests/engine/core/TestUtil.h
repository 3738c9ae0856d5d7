// Small helpers shared by the engine's test suites.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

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

// True when the page journal at Path ends with an end record holding its own
// position, as a batch that recovery would read does; a missing, empty or
// dropped journal holds nothing to take back.
inline bool PageJournalEndsWithABatch(const std::filesystem::path& Path) {
  constexpr size_t kEndRecord = 17;
  std::ifstream in(Path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  if (bytes.size() < kEndRecord) return false;
  const size_t at = bytes.size() - kEndRecord;
  uint64_t position = 0;
  for (size_t i = 0; i < 8; ++i)
    position |= uint64_t{bytes[at + 1 + i]} << (8 * i);
  return bytes[at] == 3 && position == at;
}

}  // namespace tdb_test
