// The file system in memory keeps what every file system keeps, held in
// memory and, past its bound, in unnamed files on disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"
#include "tests/engine/core/FileSystemContract.h"

using namespace tdb;
using namespace tdb::contract;

namespace {

constexpr std::u16string_view kMemoryTestDirectory = u"/proc/self/tdb-memory-test";

// Bound bytes in memory; the rest spills into a fresh temporary directory.
template <int64_t Bound>
class MemoryFileSystemFactory : public FileSystemFactory {
 public:
  std::unique_ptr<TdwFileSystem> Create() override {
    if (FSpill.Path().empty()) return nullptr;
    return std::make_unique<TdwMemoryFileSystem>(kMemoryTestDirectory, dwUtf8ToUtf16(FSpill.Path()),
                                                 Bound);
  }
  // Files in memory have no path another process could open.
  std::string DiskPath(std::u16string_view) override { return {}; }

 private:
  tvl_test::TempDir FSpill{"tdb_memfs"};
};

}  // namespace

namespace tdb::contract {
// Every file held in memory, and every file spilled to disk at its first
// byte.
using HeldInMemory = MemoryFileSystemFactory<int64_t{1} << 20>;
using SpilledAtOnce = MemoryFileSystemFactory<0>;
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, FileSystemContract, ::testing::Types<HeldInMemory>);
INSTANTIATE_TYPED_TEST_SUITE_P(Spilled, FileSystemContract, ::testing::Types<SpilledAtOnce>);
}  // namespace tdb::contract

namespace {

class MemoryFileSystem : public ::testing::Test {
 protected:
  std::u16string Spill() const { return dwUtf8ToUtf16(FSpill.Path()); }
  size_t FilesInSpillDirectory() const {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(FSpill.Path()))
      ++count;
    return count;
  }

  tvl_test::TempDir FSpill{"tdb_memfs"};
};

TEST_F(MemoryFileSystem, AFilePastTheBoundSpillsWithItsBytesAndLeavesNoName) {
  TdwMemoryFileSystem fs(kMemoryTestDirectory, Spill(), 10000);
  const std::string first = Pattern(6000, 1), second = Pattern(6000, 2);
  PutFile(fs, u"a.tdbt", first);
  EXPECT_EQ(fs.BytesInMemory(), 6000);
  // The second file does not fit beside the first: it moves to disk.
  PutFile(fs, u"b.tdbt", second.substr(0, 3000));
  int32_t h = fs.OpenFile(u"b.tdbt", kFmOpenReadWrite | kFmShareDenyNone);
  ASSERT_TRUE(TdwFileSystem::IsValidHandle(h));
  EXPECT_EQ(fs.FileWrite(h, 3000, TextBytes(second.substr(3000))), 3000);
  fs.CloseFile(h);
  EXPECT_EQ(fs.BytesInMemory(), 6000);
  EXPECT_EQ(GetFile(fs, u"a.tdbt"), first);
  EXPECT_EQ(GetFile(fs, u"b.tdbt"), second);
  EXPECT_EQ(FilesInSpillDirectory(), 0u);

  // Cutting and deleting give the memory back.
  h = fs.OpenFile(u"a.tdbt", kFmOpenReadWrite | kFmShareDenyNone);
  fs.SetFileSize(h, 1000);
  fs.CloseFile(h);
  EXPECT_EQ(fs.BytesInMemory(), 1000);
  EXPECT_TRUE(fs.DeleteFile(u"a.tdbt"));
  EXPECT_TRUE(fs.DeleteFile(u"b.tdbt"));
  EXPECT_EQ(fs.BytesInMemory(), 0);
}

TEST_F(MemoryFileSystem, ASpillThatCannotBeMadeFailsTheWriteAndKeepsTheFile) {
  std::ofstream(FSpill.Path() + "/plain") << "x";
  TdwMemoryFileSystem fs(kMemoryTestDirectory, Spill() + u"/plain/below", 100);
  PutFile(fs, u"a.tdbt", "kept");
  int32_t h = fs.OpenFile(u"a.tdbt", kFmOpenReadWrite | kFmShareDenyNone);
  ASSERT_TRUE(TdwFileSystem::IsValidHandle(h));
  EXPECT_EQ(fs.FileWrite(h, 4, TextBytes(Pattern(200))), -1);
  EXPECT_NE(fs.GetLastError(), 0);
  fs.CloseFile(h);
  EXPECT_EQ(GetFile(fs, u"a.tdbt"), "kept");
}

TEST_F(MemoryFileSystem, OnlyItsOwnDirectoryAndThoseBelowAreHeld) {
  const TdwMemoryFileSystem fs(kMemoryTestDirectory, Spill(), 100);
  struct Case {
    std::u16string_view Directory;
    bool Held;
  } const cases[] = {
      {u"/proc/self/tdb-memory-test", true},
      {u"/proc/self/tdb-memory-test/", true},
      {u"\\proc\\self\\tdb-memory-test", true},
      {u"/proc/self/tdb-memory-test/Sub", true},
      {u"/proc/self/tdb-memory-testing", false},
      {u"/proc/self", false},
      {u"", false},
      {u"/tmp/data", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fs.Holds(c.Directory), c.Held) << dwUtf16ToUtf8(c.Directory);
}

}  // namespace
