// Databases on disk for the session suites: a fresh directory, table files
// made through the data-file creation routine, and the files' names and
// contents read back from the disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/core/TdbDataFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"
#include "tests/engine/core/DataFileFixture.h"

namespace tdb::session_test {

class DatabaseFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FDir.Path().empty()); }

  // Name below the test's directory, as UTF-8 and as engine text.
  std::string Disk(std::string_view Name) const { return FDir.Path() + "/" + std::string(Name); }
  std::u16string Path(std::string_view Name) const { return dwUtf8ToUtf16(Disk(Name)); }

  // A level-6 heap table (record id, name) at Name, enciphered with Key
  // when one is given.
  void MakeTable(std::string_view Name, std::u16string Key = {}) {
    TTdbServices services(1);
    TdwOSFileSystem fs;
    datafile_test::TSchema schema;
    datafile_test::AddRecordId(schema, u"Id", 6);
    datafile_test::AddString(schema, u"Name", 1, 40, u"", false, 6);
    TdwCryptor cryptor;
    cryptor.SetEncryptionMethod(Key.empty() ? emNone : emBlowfish);
    cryptor.SetKey(Key);
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), fs, 1);
    storage->SetName(Path(Name));
    TTdbHeapDataFile file(services, std::move(storage));
    ASSERT_EQ(file.NewFile(6, cryptor, schema.Capacity, schema.Collation, schema.Types,
                           schema.Columns, schema.Checks, schema.Keys, schema.ForeignKeys),
              0);
    ASSERT_EQ(file.Flush(), 0);
    file.Close();
  }

  // An empty single-file database.
  void MakeCompound(std::string_view Name) {
    TdwCompoundFileIntf compound;
    compound.SetFileName(Path(Name));
    compound.SetPageSize(8192);
    compound.NewFile();
  }

  void WriteFile(std::string_view Name, std::string_view Content) const {
    std::ofstream(Disk(Name), std::ios::binary) << Content;
  }
  std::string ReadFile(std::string_view Name) const {
    std::ifstream in(Disk(Name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool Exists(std::string_view Name) const { return std::filesystem::exists(Disk(Name)); }
  // The names in a directory below the test's directory.
  std::set<std::string> Listing(std::string_view Dir) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Disk(Dir)))
      names.insert(entry.path().filename().string());
    return names;
  }

  tvl_test::TempDir FDir{"tdb_session"};
};

}  // namespace tdb::session_test
