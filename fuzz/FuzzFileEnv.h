// What the fuzz targets of stored files share: a private directory on the
// operating-system file system and a page cache of their own, made on first
// use and removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/TdbPageMan.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"

namespace tdb_fuzz {

class FileEnv {
 public:
  FileEnv() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tdb_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) FDir = pattern;
    FFs.SetBaseDirectory(tdb::dwUtf8ToUtf16(FDir));
    FPm.RegisterClient(1, 4096);
  }
  ~FileEnv() {
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }

  // Writes Size bytes of Data as the file Name of the directory.
  void Write(std::string_view Name, const uint8_t* Data, size_t Size) const {
    std::ofstream(FDir + "/" + std::string(Name), std::ios::binary)
        .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  tdb::TdwFileSystem& FileSystem() { return FFs; }
  const std::string& Dir() const { return FDir; }
  // A client storage of the directory's file Name, not open.
  std::unique_ptr<tdb::TTdbClientStorage> Client(std::u16string_view Name) {
    auto client = std::make_unique<tdb::TTdbClientStorage>(FPm, FFs, 1);
    client->SetName(Name);
    return client;
  }

 private:
  std::string FDir;
  tdb::TdwOSFileSystem FFs;
  tdb::TTdbPageManager FPm;
};

}  // namespace tdb_fuzz
