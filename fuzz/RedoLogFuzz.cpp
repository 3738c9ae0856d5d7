// Rolling back an arbitrary transaction log: the first byte picks the record
// size, the rest is the file. Damage must end in the engine's error or in a
// shorter log, never a crash, a hang or a giant allocation.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/TdbError.h"
#include "engine/core/TdbRedoLog.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "fuzz/FuzzTempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tdb;
  if (Size < 1) return 0;
  const std::string table = tdb_fuzz::TempDirectory("redologfuzz") + "/T.tdbt";
  {
    std::ofstream out(tdb_fuzz::TempDirectory("redologfuzz") + "/T.tdbr",
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data + 1), static_cast<std::streamsize>(Size - 1));
  }
  TdwOSFileSystem fileSystem;
  TTdbRedoLog log(fileSystem, dwUtf8ToUtf16(table), 6, false, Data[0] % 64);
  if (log.Open() != 0) return 0;
  try {
    while (log.ReadPriorAction()) {
      for (const TTdbBlobData& blob : log.LastActionBlobs())
        if (blob.FieldNo < 0 || blob.FieldNo > kTdbRedoLogMaxColumn) __builtin_trap();
    }
  } catch (const ETdbEngine&) {
  }
  log.Close();
  return 0;
}
