// What the fuzz targets of stored formats share: a scratch directory of the
// process with an operating-system file system and a page manager, the
// input written there as a file, and the rule for what a reader may throw.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/TdbError.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUtils.h"

namespace tdb_fuzz {

// The scratch directory, in memory where the machine has one; removed at
// exit.
class TScratch {
 public:
  TScratch() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    FDir = base / ("tdb_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
    FFs.SetBaseDirectory(tdb::dwUtf8ToUtf16(FDir.string()));
    FPm.RegisterClient(1, 4096);
  }
  ~TScratch() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  // Writes Size bytes as the file Name of the directory.
  void WriteFile(const char* Name, const uint8_t* Data, size_t Size) {
    std::ofstream out(FDir / Name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }

  tdb::TdwOSFileSystem& Fs() { return FFs; }
  tdb::TTdbPageManager& Pm() { return FPm; }

 private:
  std::filesystem::path FDir;
  tdb::TdwOSFileSystem FFs;
  tdb::TTdbPageManager FPm;
};

inline TScratch& Scratch() {
  static TScratch scratch;
  return scratch;
}

// Runs Step; the engine's own errors are the expected answers to damaged
// input. A broken precondition is a fault of the engine and stops the run.
template <typename F>
void Tolerate(F&& Step) {
  try {
    Step();
  } catch (const tdb::EdwPreconditionFailed& e) {
    std::fprintf(stderr, "precondition failed: %s\n", e.what());
    std::abort();
  } catch (const tdb::Exception&) {
  }
}

// Stops the run when a walk has gone further than its tree can hold.
inline void Bound(int64_t Steps, int64_t Limit, const char* What) {
  if (Steps > Limit) {
    std::fprintf(stderr, "%s: %lld steps, the tree holds at most %lld\n", What,
                 static_cast<long long>(Steps), static_cast<long long>(Limit));
    std::abort();
  }
}

}  // namespace tdb_fuzz
