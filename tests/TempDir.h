// A fresh directory for one test, below the system's temporary directory.
// Header-only: every test suite may include it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tvl_test {

// Made when constructed, removed with everything in it when destroyed
// (directories a test made unwritable too). Path() is empty when the
// directory could not be made.
class TempDir {
 public:
  explicit TempDir(std::string_view Prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(Prefix) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~TempDir() {
    if (FPath.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(FPath, ec))
      if (entry.is_directory(ec) && !entry.is_symlink(ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

}  // namespace tvl_test
