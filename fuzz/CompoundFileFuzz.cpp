// A damaged single-file database: the input is the container. It is opened,
// its directory tree listed, its files read at a few places and, when the
// first byte asks for it, written to; then the closed container is checked.
// Nothing may crash, hang or allocate without bound.
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwUnicode.h"
#include "fuzz/FuzzTempDir.h"

namespace {

void Walk(tdb::TdwCompoundFileIntf& Fs, const std::u16string& Dir, int Depth, int& Budget) {
  std::vector<std::pair<std::u16string, bool>> entries;
  tdb::TdwFindFileRec rec;
  for (bool found = Fs.FindFirstFile(Dir + u"*", tdb::kFaAnyFile, rec); found && Budget > 0;
       found = Fs.FindNextFile(rec), --Budget)
    entries.emplace_back(rec.Name, (rec.Attr & tdb::kFaDirectory) != 0);
  Fs.FindFileClose(rec);
  for (auto& [name, isDir] : entries) {
    if (isDir) {
      if (Depth < 8) Walk(Fs, Dir + name + u"\\", Depth + 1, Budget);
      continue;
    }
    int32_t h = Fs.OpenFile(Dir + name, tdb::kFmOpenRead);
    if (h < 0) continue;
    std::vector<std::byte> buffer(9000);
    int64_t size = Fs.GetFileSize(h);
    for (int64_t pos : {int64_t{0}, size / 2, size - 100})
      Fs.FileRead(h, pos, buffer);
    Fs.CloseFile(h);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 28) return 0;
  static const std::string path = tdb_fuzz::TempDirectory("tdb_fuzz_compound") + "/db.tdbd";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  tdb::TdwCompoundFileIntf fs;
  fs.SetFileName(tdb::dwUtf8ToUtf16(path));
  fs.SetSharedAccess(false);
  try {
    fs.Open();
    int budget = 300;
    Walk(fs, u"", 0, budget);
    if ((Data[Size - 1] & 1) != 0) {
      int32_t h = fs.CreateFile(u"Sub\\new.dat");
      if (h < 0) h = fs.CreateFile(u"new.dat");
      std::vector<std::byte> bytes(10000, std::byte{7});
      fs.FileWrite(h, 0, bytes);
      fs.SetFileSize(h, 10);
      fs.CloseFile(h);
      fs.DeleteFile(u"a.dat");
      fs.RenameFile(u"b.dat", u"c.dat");
    }
  } catch (const std::exception&) {
  }
  try {
    fs.Close();
  } catch (const std::exception&) {
  }
  try {
    fs.PerformCheck(nullptr);
  } catch (const std::exception&) {
  }
  return 0;
}
