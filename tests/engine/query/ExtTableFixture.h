// Files for the external-table suites: a fresh directory and byte-exact
// reading and writing of its files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/core/dwUtils.h"
#include "tests/TempDir.h"

namespace tdb::exttable_test {

// Tests use bare file names, which PathOf places under the test's directory for writing, reading
// and the UTF-16 NameOf alike.
class ExtTableFixture : public testing::Test {
 protected:
  std::string PathOf(std::string_view Name) const { return FTemp.Path() + "/" + std::string(Name); }
  std::u16string NameOf(std::string_view Name) const { return dwUtf8ToUtf16(PathOf(Name)); }

  void WriteFile(std::string_view Name, std::string_view Bytes) const {
    // Binary mode stops Windows from turning "\n" into "\r\n".
    std::ofstream f(PathOf(Name), std::ios::binary | std::ios::trunc);
    // The length comes from the view, so zero bytes are written too.
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }
  std::string ReadFile(std::string_view Name) const {
    std::ifstream f(PathOf(Name), std::ios::binary);
    // Stream-buffer iterators keep whitespace; a file that fails to open reads as empty.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  tvl_test::TempDir FTemp{"tdb_exttable"};
};

}  // namespace tdb::exttable_test
