// A fresh single-file database per test, with helpers to put and get files,
// to read and patch the container's bytes on disk, and to run the helper
// process tools/tdb_compoundhelper on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"
#include "tests/TestProcess.h"
#include "tests/engine/core/FileSystemContract.h"

// The contract's helpers bring its typed tests along; the contract tests
// instantiate them in their own program, not in every one that uses this.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FileSystemContract);

namespace tdb::compound_test {

using contract::GetFile;
using contract::Pattern;
using contract::PutFile;
using contract::TextBytes;

// Waits (up to a generous limit that only a fault reaches) until Done.
inline bool Eventually(const std::function<bool()>& Done) {
  for (int i = 0; i < 1000; ++i) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Done();
}

class CompoundTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FTemp.Path().empty()); }

  std::string Dir() const { return FTemp.Path(); }
  std::string Path() const { return FTemp.Path() + "/db.tdbd"; }
  std::u16string Name() const { return dwUtf8ToUtf16(Path()); }

  // A file system on the container; Create makes the container first.
  std::unique_ptr<TdwCompoundFileIntf> Fs(bool Create = false, bool Shared = true) {
    auto fs = std::make_unique<TdwCompoundFileIntf>();
    fs->SetFileName(Name());
    fs->SetSharedAccess(Shared);
    if (Create) fs->NewFile();
    fs->Open();
    return fs;
  }

  std::vector<uint8_t> Disk() const {
    std::ifstream in(Path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  int32_t DiskInt32(int64_t Offset) const {
    std::vector<uint8_t> disk = Disk();
    int32_t value = 0;
    std::memcpy(&value, disk.data() + Offset, 4);
    return value;
  }
  void Patch(int64_t Offset, std::span<const uint8_t> Data) const {
    std::fstream file(Path(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(Offset);
    file.write(reinterpret_cast<const char*>(Data.data()),
               static_cast<std::streamsize>(Data.size()));
  }
  void PatchInt32(int64_t Offset, int32_t Value) const {
    Patch(Offset, std::span(reinterpret_cast<const uint8_t*>(&Value), 4));
  }
  void PatchInt64(int64_t Offset, int64_t Value) const {
    Patch(Offset, std::span(reinterpret_cast<const uint8_t*>(&Value), 8));
  }

  // The helper process on this container.
  tvl_test::HelperProcess Helper(std::vector<std::string> Args) const {
    Args.insert(Args.begin() + 1, Path());
    return tvl_test::HelperProcess("tdb_compoundhelper", std::move(Args));
  }

  tvl_test::TempDir FTemp{"tdb_compound"};
};

}  // namespace tdb::compound_test
