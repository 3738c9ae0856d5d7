#include "platform/os/ReservedMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "tests/TempDir.h"

using namespace tvl::os;

namespace {

// The bytes of the mapping that starts at Address present in this process,
// from /proc/self/smaps; -1 when the mapping is not found.
int64_t PresentBytes(const void* Address) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t start = reinterpret_cast<uintptr_t>(Address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    const size_t dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && line.find(' ') > dash &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      inside = std::strtoull(line.substr(0, dash).c_str(), nullptr, 16) == start;
      continue;
    }
    if (inside && line.starts_with("Rss:"))
      return std::strtoll(line.c_str() + 4, nullptr, 10) * 1024;
  }
  return -1;
}

std::byte Pattern(int64_t Pos, int Round) {
  return static_cast<std::byte>((Pos * 131 + Pos / 4099 + Round * 7) & 0xFF);
}

// A log written far past the present window: only the window stays in the
// process's memory, and every byte written reaches the file, those written
// before their pages left and those written again into pages that had left.
TEST(ReservedMapping, KeepsOnlyTheWindowPresentAndLosesNoByte) {
  tvl_test::TempDir dir{"tvl_mapping"};
  const std::string path = dir.Path() + "/log";
  ReservedMapping mapping;
  ASSERT_TRUE(mapping.Open(path));
  constexpr int64_t kLength = 9 * ReservedMapping::kStep + 12345;
  constexpr int64_t kPiece = 60001;  // crosses steps and pages anywhere
  const int64_t window = 2 * ReservedMapping::kStep;
  // Round 0 writes the whole log; round 1 starts again at the front, as a
  // log emptied in place does, and overwrites half of it.
  for (int round = 0; round < 2; ++round) {
    const int64_t end = round == 0 ? kLength : kLength / 2;
    std::vector<std::byte> piece;
    for (int64_t pos = 16; pos < end; pos += kPiece) {
      const int64_t size = std::min(kPiece, end - pos);
      piece.resize(static_cast<size_t>(size));
      for (int64_t i = 0; i < size; ++i)
        piece[static_cast<size_t>(i)] = Pattern(pos + i, round);
      ASSERT_TRUE(mapping.Reserve(pos + size));
      ASSERT_TRUE(mapping.Write(pos, piece));
      mapping.KeepPresentNear(pos + size);
      const int64_t present = PresentBytes(mapping.Bytes().data());
      ASSERT_GE(present, 0);
      EXPECT_LE(present, window) << "round " << round << " at " << pos;
    }
    mapping.KeepPresentNear(16);
    EXPECT_LE(PresentBytes(mapping.Bytes().data()), window);
  }

  // Read back through another handle, as another process would.
  File reader;
  ASSERT_TRUE(reader.Open(path, FileAccess::Read));
  std::vector<std::byte> bytes(static_cast<size_t>(kLength));
  ASSERT_EQ(reader.Read(0, bytes), kLength);
  int64_t wrong = 0;
  for (int64_t pos = 16; pos < kLength; ++pos)
    wrong += bytes[static_cast<size_t>(pos)] != Pattern(pos, pos < kLength / 2 ? 1 : 0);
  EXPECT_EQ(wrong, 0);
  // And through the mapping, whose pages come back on demand.
  EXPECT_EQ(std::memcmp(mapping.Bytes().data() + 16, bytes.data() + 16,
                        static_cast<size_t>(kLength - 16)),
            0);
}

}  // namespace
