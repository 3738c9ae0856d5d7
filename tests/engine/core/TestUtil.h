// Small helpers shared by the engine's test suites.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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
  constexpr std::streamoff kEndRecord = 17;
  std::ifstream in(Path, std::ios::binary | std::ios::ate);
  const std::streamoff at = in ? static_cast<std::streamoff>(in.tellg()) - kEndRecord : -1;
  if (at < 0) return false;
  std::array<uint8_t, kEndRecord> end{};
  in.seekg(at);
  if (!in.read(reinterpret_cast<char*>(end.data()), kEndRecord)) return false;
  uint64_t position = 0;
  for (size_t i = 0; i < 8; ++i)
    position |= uint64_t{end[1 + i]} << (8 * i);
  return end[0] == 3 && position == static_cast<uint64_t>(at);
}

}  // namespace tdb_test
