// Taking back a page journal of arbitrary bytes over a table file of one
// page. The first byte shapes the transaction log beside it (bit 0: there
// is one; the rest: its length in bytes, each a sealed kind); the rest is
// the journal. Damage must end in the engine's error or in a journal passed
// over, never a crash, a hang, or a file grown beyond what the journal
// holds.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbRedoLog.h"
#include "fuzz/FuzzFileEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tdb;
  static tdb_fuzz::FileEnv Env;
  if (Size < 1) return 0;
  constexpr size_t kTableSize = 8192;
  const std::vector<uint8_t> table(kTableSize, 0x5A);
  Env.Write("T.tdbt", table.data(), table.size());
  Env.Write("T.tdbj", Data + 1, Size - 1);
  TdwFileSystem& fs = Env.FileSystem();
  fs.DeleteFile(u"T.tdbr");
  if ((Data[0] & 1) != 0) {
    const std::vector<uint8_t> log(Data[0] >> 1, 0);
    Env.Write("T.tdbr", log.data(), log.size());
  }
  auto storage = Env.Client(u"T.tdbt");
  try {
    storage->Open(false, false);
  } catch (const ETdbPageManager&) {
    return 0;
  }
  TTdbPageJournal journal(fs, u"T", 6, false);
  try {
    (void)journal.Recover(u"T.tdbr", [&](std::u16string_view Name) {
      return Name == u"T.tdbt" ? storage.get() : nullptr;
    });
  } catch (const ETdbEngine&) {
  }
  if (storage->FileSizeDirect() > static_cast<int64_t>(kTableSize + Size)) __builtin_trap();
  storage->Close();
  return 0;
}
