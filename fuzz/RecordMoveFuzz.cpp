// A session reading arbitrary record moves that another session appended:
// damage must end in the engine's error, never a crash or a hang.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/TdbError.h"
#include "engine/core/TdbLockFile.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "fuzz/FuzzTempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tdb;
  const std::string base = tdb_fuzz::TempDirectory("recordmovefuzz") + "/T";
  TdwOSFileSystem fileSystem;
  TTdbLockFile lock(fileSystem);
  lock.SetSessionId(1);
  try {
    lock.LogIn(dwUtf8ToUtf16(base), 6, false);
    {
      std::ofstream out(base + ".tdbv", std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    int32_t from, to;
    while (lock.ReadRecordMove(from, to)) {
      if (from < 1 || to < 1) __builtin_trap();
    }
  } catch (const ETdbEngine&) {
  } catch (const Exception&) {
  }
  lock.LogOut();
  return 0;
}
