#include "platform/os/ReservedMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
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

class ReservedMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FMapping.Open(FPath)) GTEST_SKIP() << "this file system cannot reserve space ahead";
  }

  tvl_test::TempDir FDir{"tvl_mapping"};
  const std::string FPath = FDir.Path() + "/log";
  ReservedMapping FMapping;
};

// A log written far past the mapped front, then again from its start as a
// log emptied in place is: however long it grows, the process holds no more
// of it than the front, and every byte reaches the file, those copied into
// the mapping, those written past it and those of a piece that crosses from
// one to the other. Read gives the same bytes as the file, across the front
// too.
TEST_F(ReservedMappingTest, HoldsOnlyTheFrontAndLosesNoByte) {
  constexpr int64_t kLength = 3 * ReservedMapping::kMapped + 12345;
  constexpr int64_t kPiece = 60001;  // crosses steps, pages and the front anywhere
  for (int round = 0; round < 2; ++round) {
    const int64_t end = round == 0 ? kLength : kLength / 2;
    std::vector<std::byte> piece;
    for (int64_t pos = 16; pos < end; pos += kPiece) {
      const int64_t size = std::min(kPiece, end - pos);
      piece.resize(static_cast<size_t>(size));
      for (int64_t i = 0; i < size; ++i)
        piece[static_cast<size_t>(i)] = Pattern(pos + i, round);
      ASSERT_TRUE(FMapping.Reserve(pos + size));
      ASSERT_TRUE(FMapping.Write(pos, piece)) << "at " << pos;
      const int64_t present = PresentBytes(FMapping.WritableBytes().data());
      ASSERT_GE(present, 0);
      ASSERT_LE(present, ReservedMapping::kMapped) << "round " << round << " at " << pos;
    }
  }
  EXPECT_GE(FMapping.Reserved(), kLength);
  EXPECT_EQ(std::ssize(FMapping.WritableBytes()), ReservedMapping::kMapped);

  // Read back through another handle, as another process would.
  File reader;
  ASSERT_TRUE(reader.Open(FPath, FileAccess::Read));
  std::vector<std::byte> bytes(static_cast<size_t>(kLength));
  ASSERT_EQ(reader.Read(0, bytes), kLength);
  int64_t wrong = 0;
  for (int64_t pos = 16; pos < kLength; ++pos)
    wrong += bytes[static_cast<size_t>(pos)] != Pattern(pos, pos < kLength / 2 ? 1 : 0);
  EXPECT_EQ(wrong, 0);
  std::vector<std::byte> through(bytes.size());
  ASSERT_TRUE(FMapping.Read(0, through));
  EXPECT_TRUE(through == bytes);
  EXPECT_LE(PresentBytes(FMapping.WritableBytes().data()), ReservedMapping::kMapped)
      << "reading past the front mapped its pages in";
}

// Opening a file that holds a log already makes none of it present, and
// the writer makes present only the pieces it reaches: a table that writes
// little holds little.
TEST_F(ReservedMappingTest, MakesPresentOnlyWhatTheWriterReaches) {
  std::vector<std::byte> bytes(static_cast<size_t>(2 * ReservedMapping::kStep), std::byte{7});
  ASSERT_TRUE(FMapping.Reserve(std::ssize(bytes)));
  ASSERT_TRUE(FMapping.Write(0, bytes));
  FMapping.Close();

  ASSERT_TRUE(FMapping.Open(FPath));
  EXPECT_EQ(PresentBytes(FMapping.WritableBytes().data()), 0);
  const std::vector<std::byte> record(100, std::byte{9});
  ASSERT_TRUE(FMapping.Reserve(16 + std::ssize(record)));
  ASSERT_TRUE(FMapping.Write(16, record));
  EXPECT_LE(PresentBytes(FMapping.WritableBytes().data()), ReservedMapping::kPresentAhead);
  std::vector<std::byte> back(record.size());
  ASSERT_TRUE(FMapping.Read(16, back));
  EXPECT_TRUE(back == record);
}

// Writes and reads must lie inside the reserved bytes; a write past the
// front fails as a write of the file where the disk fails it.
TEST_F(ReservedMappingTest, RefusesWhatLiesOutsideAndReportsAFailingWrite) {
  ASSERT_TRUE(FMapping.Reserve(2 * ReservedMapping::kMapped));
  const int64_t reserved = FMapping.Reserved();
  std::vector<std::byte> bytes(100);
  const struct {
    const char* What;
    int64_t Pos;
  } outside[] = {
      {"before the start", -1}, {"across the end", reserved - 50}, {"past the end", reserved + 1}};
  for (const auto& c : outside) {
    SCOPED_TRACE(c.What);
    EXPECT_FALSE(FMapping.Write(c.Pos, bytes));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_FALSE(FMapping.Read(c.Pos, bytes));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }

  const struct {
    const char* Where;
    int64_t Pos;
  } places[] = {{"in the front", 4096},
                {"across the front", ReservedMapping::kMapped - 50},
                {"past the front", ReservedMapping::kMapped + 4096}};
  for (const auto& c : places) {
    SCOPED_TRACE(c.Where);
    ScopedFault failing({FaultOperation::Write, 1, EIO, false, false});
    EXPECT_FALSE(FMapping.Write(c.Pos, bytes));
    EXPECT_EQ(FaultsInjected(), 1);
  }
}

}  // namespace
