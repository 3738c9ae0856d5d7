// The one scratch directory of a fuzz run, below the system's temporary
// directory; each input overwrites the files it needs there.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tdb_fuzz {

inline const std::string& TempDirectory(const char* Prefix) {
  static const std::string dir = [Prefix] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(Prefix) + "_XXXXXX")).string();
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string(".");
  }();
  return dir;
}

}  // namespace tdb_fuzz
