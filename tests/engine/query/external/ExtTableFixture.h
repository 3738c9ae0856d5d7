// Files for the external-table suites: a fresh directory and byte-exact
// reading and writing of its files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "engine/query/external/TdbExtTable.h"
#include "tests/TempDir.h"

namespace tdb::exttable_test {

using Row = std::vector<std::u16string>;

// Opens T for reading and returns every row (at most 100) with every
// column; closes it.
inline std::vector<Row> ReadRows(TExternalTable& T) {
  T.Open();
  std::vector<Row> rows;
  for (T.First(); !T.Eof() && rows.size() < 100; T.Next()) {
    Row r;
    for (int32_t i = 0; i < T.ColumnCount(); ++i)
      r.push_back(T.GetFieldString(i));
    rows.push_back(r);
  }
  T.Close();
  return rows;
}

// Opens T for writing, appends Rows and closes it.
inline void WriteRows(TExternalTable& T, const std::vector<Row>& Rows) {
  T.SetWriting(true);
  T.Open();
  for (const Row& r : Rows) {
    T.Append();
    for (size_t i = 0; i < r.size(); ++i)
      T.SetFieldString(static_cast<int32_t>(i), r[i]);
    T.Post();
  }
  T.Close();
}

class ExtTableFixture : public testing::Test {
 protected:
  std::string PathOf(std::string_view Name) const { return FTemp.Path() + "/" + std::string(Name); }
  std::u16string NameOf(std::string_view Name) const { return dwUtf8ToUtf16(PathOf(Name)); }

  void WriteFile(std::string_view Name, std::string_view Bytes) const {
    std::ofstream f(PathOf(Name), std::ios::binary | std::ios::trunc);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }
  std::string ReadFile(std::string_view Name) const {
    std::ifstream f(PathOf(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  tvl_test::TempDir FTemp{"tdb_exttable"};
};

}  // namespace tdb::exttable_test
