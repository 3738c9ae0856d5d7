// dBase table files of any content, read with every field of every row.
// Byte 0 bit 0 picks the OEM character set, bit 1 names the memo file
// .FPT instead of .DBT; bytes 1-2 (little-endian) are the length of the
// table file, which follows; the rest is the memo file.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/external/TdbDBase.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempDir.h"

namespace {

void WriteFile(const std::string& Path, const uint8_t* Data, size_t Size) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3) return 0;
  const std::string dir = tdb_fuzz::TempDirectory("tdb_fuzz_dbase");
  const size_t dbfSize = std::min<size_t>(Data[1] | (Data[2] << 8), Size - 3);
  const bool fpt = Data[0] & 2;
  std::error_code ec;
  std::filesystem::remove(dir + "/t.dbt", ec);
  std::filesystem::remove(dir + "/t.fpt", ec);
  WriteFile(dir + "/t.dbf", Data + 3, dbfSize);
  WriteFile(dir + (fpt ? "/t.fpt" : "/t.dbt"), Data + 3 + dbfSize, Size - 3 - dbfSize);
  static tdb::TdwOSFileSystem fs;
  tdb_fuzz::Tolerate([&] {
    tdb::TDBaseTable t(fs);
    t.SetCharSet((Data[0] & 1) ? tdb::tcsOem : tdb::tcsAnsi);
    t.SetTableName(tdb::dwUtf8ToUtf16(dir + "/t.dbf"));
    t.Open();
    int64_t rows = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      for (int32_t i = 0; i < t.ColumnCount(); ++i) {
        t.GetColumnName(i);
        t.GetFieldString(i);
      }
      tdb_fuzz::Bound(++rows, static_cast<int64_t>(dbfSize), "dBase rows");
    }
    t.Close();
  });
  return 0;
}
