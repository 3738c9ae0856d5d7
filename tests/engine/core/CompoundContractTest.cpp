// The compound file system keeps the contract of every file system.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"
#include "tests/engine/core/FileSystemContract.h"

namespace {

// A compound file system over a fresh container in a temporary directory.
// Its files have no disk path of their own, so the cases that need another
// process to open a file are skipped.
class CompoundFileSystemFactory : public tdb::contract::FileSystemFactory {
 public:
  std::unique_ptr<tdb::TdwFileSystem> Create() override {
    if (FTemp.Path().empty()) return nullptr;
    auto fileSystem = std::make_unique<tdb::TdwCompoundFileIntf>();
    fileSystem->SetFileName(
        tdb::dwUtf8ToUtf16(FTemp.Path() + "/db" + std::to_string(FCount++) + ".tdbd"));
    fileSystem->NewFile();
    fileSystem->Open();
    return fileSystem;
  }
  std::string DiskPath(std::u16string_view) override { return {}; }

 private:
  tvl_test::TempDir FTemp{"tdb_cfs"};
  int FCount = 0;
};

}  // namespace

namespace tdb::contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Compound, FileSystemContract,
                               ::testing::Types<CompoundFileSystemFactory>);
}  // namespace tdb::contract
