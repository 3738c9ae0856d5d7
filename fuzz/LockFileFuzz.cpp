// A table session logging in to an arbitrary lock file and using it: every
// damage must end in the engine's error, never a crash, a hang or a giant
// allocation.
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
#include "platform/os/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tdb;
  // Pauses pass at once: the fuzzer's only session waits for nobody.
  static tvl::os::ManualClock clock;
  static tvl::os::ScopedClock useClock(clock);
  TTdbLockFile::SetTimings(1, 2);
  const std::string base = tdb_fuzz::TempDirectory("lockfilefuzz") + "/T";
  {
    std::ofstream out(base + ".tdbl", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  TdwOSFileSystem fileSystem;
  {
    TTdbLockFile lock(fileSystem);
    lock.SetSessionId(7);
    lock.SetSessionName(u"fuzz");
    try {
      lock.LogIn(dwUtf8ToUtf16(base), 6, false);
      TTdbTableUsage usage;
      lock.GetLockInfo(usage);
      if (lock.LockTable(tltNone, tltRead, true)) lock.UnlockTable(tltRead, tltNone);
      if (lock.LockTable(tltNone, tltWrite, false)) {
        lock.LockRecord(3);
        lock.SwitchRecordLock(3, 4);
        lock.UnlockTable(tltWrite, tltNone);
      }
      lock.CheckUpdate();
      if (lock.LockExclusive()) lock.UnlockExclusive();
    } catch (const ETdbEngine&) {
    } catch (const Exception&) {
    }
  }
  std::error_code ec;
  std::filesystem::remove(base + ".tdbl", ec);
  std::filesystem::remove(base + ".tdbv", ec);
  return 0;
}
