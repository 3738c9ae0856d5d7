// Reading an arbitrary commit marker or link: the first byte picks which.
// Damage must read as no marker, never a crash, a hang or a giant
// allocation; what reads back whole must encode to the same bytes.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/TdbCommitMarker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tdb;
  if (Size < 1) return 0;
  const std::span<const uint8_t> bytes(Data + 1, Size - 1);
  if (Data[0] % 2 == 0) {
    TTdbCommitMarker marker;
    if (TdbDecodeCommitMarker(bytes, marker) &&
        TdbEncodeCommitMarker(marker) != std::vector<uint8_t>(bytes.begin(), bytes.end()))
      __builtin_trap();
  } else {
    TTdbCommitLink link;
    if (TdbDecodeCommitLink(bytes, link) &&
        TdbEncodeCommitLink(link) != std::vector<uint8_t>(bytes.begin(), bytes.end()))
      __builtin_trap();
  }
  return 0;
}
