// The program's empty tables for application tests: each test gets a fresh
// directory holding its own copy of the 96 data files that the build made
// once (tools/tvl_tablebuilder), so no test builds tables itself.
//
// A suite that includes this links app_shell and is given the built set's
// directory as TVL_DATA_FILES_DIR (see tests/app/shell/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/shell/DataModel.h"
#include "tests/TempDir.h"

#ifndef TVL_DATA_FILES_DIR
#error "TVL_DATA_FILES_DIR must name the directory of the built tables"
#endif

namespace tvl_test {

// The directory of the tables the build made.
inline std::string BuiltDataFilesDir() {
  return TVL_DATA_FILES_DIR;
}

// Copies the 96 data files of the built set into Directory (never the
// built database's control file); false when one of them could not be
// copied.
inline bool CopyDataFiles(const std::string& Directory) {
  namespace fs = std::filesystem;
  for (const std::string& name : tvl::app::DataFileNames()) {
    std::error_code ec;
    fs::copy_file(fs::path(BuiltDataFilesDir()) / name, fs::path(Directory) / name, ec);
    if (ec) {
      ADD_FAILURE() << "cannot copy " << name << ": " << ec.message();
      return false;
    }
  }
  return true;
}

// A test on a working directory of its own with all 39 empty tables.
class DataFilesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FDataDir.Path().empty());
    ASSERT_TRUE(CopyDataFiles(FDataDir.Path()));
  }

  const std::string& DataDir() const { return FDataDir.Path(); }
  std::string DataPath(const std::string& Name) const { return FDataDir.Path() + "/" + Name; }

 private:
  TempDir FDataDir{"tvl_data"};
};

}  // namespace tvl_test
