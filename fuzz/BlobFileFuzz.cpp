// Memo and blob files from arbitrary bytes. The first byte chooses the kind
// (bit 0: memo) and the table level (bit 1: 6, else 4); the rest is the
// file. Every value is read, the block list built and checked, and values
// written. Damage must end in the engine's error codes, never in a crash, a
// hang or an allocation without bound.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbBlobFile.h"
#include "fuzz/FuzzFileEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static tdb_fuzz::FileEnv Env;
  if (Size < 1) return 0;
  const bool memo = (Data[0] & 1) != 0;
  Env.Write("f.blk", Data + 1, Size - 1);
  std::unique_ptr<tdb::TTdbBlockedBinaryFile> file;
  tdb::TTdbMemoFile* memoFile = nullptr;
  tdb::TTdbBlobFile* blobFile = nullptr;
  if (memo) {
    auto m = std::make_unique<tdb::TTdbMemoFile>(Env.Client(u"f.blk"));
    memoFile = m.get();
    file = std::move(m);
  } else {
    auto b = std::make_unique<tdb::TTdbBlobFile>(Env.Client(u"f.blk"), 512);
    blobFile = b.get();
    file = std::move(b);
  }
  file->SetVersion((Data[0] & 2) != 0 ? 6 : 4);
  if (file->Open(false, false) != 0) return 0;

  std::vector<tdb::TBlobBlockListItem> list;
  int32_t count = 0;
  int32_t firstFree = 0;
  (void)file->CreateBlockList(list, count, firstFree);
  (void)file->Check();
  std::string value;
  for (int32_t b = 0; b <= std::min(count, 64) + 1; ++b) {
    (void)file->ReadString(b, value);
    if (memoFile != nullptr) {
      (void)memoFile->CalcMemoLength(b);
      (void)memoFile->ReadMemo(b, value, true, 100);
    } else {
      (void)blobFile->CalcBlobLength(b);
      (void)blobFile->ReadBlobType(b);
    }
  }
  const int32_t first = file->WriteString(1, std::string(700, 'w'));
  (void)file->WriteString(0, "a\r\nb\nc");
  if (first > 0) (void)file->WriteString(first, "");
  (void)file->Undo();
  file->Close();
  return 0;
}
