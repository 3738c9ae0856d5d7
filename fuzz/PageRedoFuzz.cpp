// Replaying a redo file of arbitrary bytes over a table file of one page.
// Bit 0 of the first byte asks for the file's magic and every record's
// magic, epoch, sequence number and checksum to be made right first
// (records found by their lengths), so that the contents of whole records
// are reached; the rest is the redo file. Damage must end in the engine's error or in records
// passed over, never a crash, a hang, or a file grown far beyond what the records hold.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbPageRedo.h"
#include "engine/core/dwMemory.h"
#include "fuzz/FuzzFileEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tdb;
  static tdb_fuzz::FileEnv Env;
  if (Size < 1) return 0;
  constexpr size_t kTableSize = 8192;
  std::vector<uint8_t> redo(Data + 1, Data + Size);
  if ((Data[0] & 1) != 0 && redo.size() >= kTdbPageRedoFileHead) {
    TdwMemory::WriteInt32(redo.data(), 0, static_cast<int32_t>(kTdbPageRedoFileMagic));
    const int64_t epoch = TdwMemory::ReadInt64(redo.data(), 8);
    constexpr size_t kShortest = kTdbPageRedoRecordHead + 4;
    uint64_t sequence = 0;
    for (size_t at = kTdbPageRedoFileHead; redo.size() - at >= kShortest;) {
      const auto length =
          static_cast<uint32_t>(TdwMemory::ReadInt32(redo.data(), static_cast<int32_t>(at + 4)));
      if (length < kShortest || length > redo.size() - at) break;
      TdwMemory::WriteInt32(redo.data(), static_cast<int32_t>(at),
                            static_cast<int32_t>(kTdbPageRedoMagic));
      TdwMemory::WriteInt64(redo.data(), static_cast<int32_t>(at + 8), epoch);
      TdwMemory::WriteInt64(redo.data(), static_cast<int32_t>(at + 16),
                            static_cast<int64_t>(++sequence));
      const uint32_t crc = TdbCrc32c(std::span(redo).subspan(at, length - 4));
      TdwMemory::WriteInt32(redo.data(), static_cast<int32_t>(at + length - 4),
                            static_cast<int32_t>(crc));
      at += length;
    }
  }
  const std::vector<uint8_t> table(kTableSize, 0x5A);
  Env.Write("T.tdbt", table.data(), table.size());
  Env.Write("T.tdbw", redo.data(), redo.size());
  TdwFileSystem& fs = Env.FileSystem();
  auto storage = Env.Client(u"T.tdbt");
  try {
    storage->Open(false, false);
  } catch (const ETdbPageManager&) {
    return 0;
  }
  TTdbPageRedo replay(fs, u"T", 6, false);
  try {
    (void)replay.Replay(
        [&](std::u16string_view Name) { return Name == u"T.tdbt" ? storage.get() : nullptr; });
  } catch (const ETdbEngine&) {
  }
  if (storage->FileSizeDirect() > static_cast<int64_t>(kTableSize + Size) + (int64_t{16} << 20))
    __builtin_trap();
  storage->Close();
  return 0;
}
