// Memo files of any content behind a sound dBase table. Byte 0 picks the
// table's version (dBase III, dBase IV or FoxPro, which reads an .FPT);
// bytes 1-8 are the memo block numbers of four rows (16-bit each); the rest
// is the memo file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/external/TdbDBase.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempDir.h"

namespace {

std::string Le(uint32_t V, int Bytes) {
  std::string s;
  for (int i = 0; i < Bytes; ++i)
    s.push_back(static_cast<char>((V >> (8 * i)) & 0xFF));
  return s;
}

// One memo column "M" of 10 characters; every row refers to a block.
std::string Table(uint8_t Version, const uint8_t* Blocks) {
  std::string s(1, static_cast<char>(Version));
  s += std::string("\x5A\x06\x1A", 3) + Le(4, 4) + Le(65, 2) + Le(11, 2) + std::string(20, '\0');
  s += std::string("M\0\0\0\0\0\0\0\0\0\0", 11) + "M" + Le(1, 4) + "\x0A" + std::string(15, '\0');
  s += "\x0D";
  for (int i = 0; i < 4; ++i) {
    std::string n = std::to_string(Blocks[2 * i] | (Blocks[2 * i + 1] << 8));
    s += " " + std::string(10 - n.size(), ' ') + n;
  }
  return s + "\x1A";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 9) return 0;
  const uint8_t versions[] = {tdb::kDbfVersion3Memo, tdb::kDbfVersion4Memo, tdb::kDbfVersionFoxPro};
  const uint8_t version = versions[Data[0] % 3];
  const std::string dir = tdb_fuzz::TempDirectory("tdb_fuzz_memo");
  std::error_code ec;
  std::filesystem::remove(dir + "/m.dbt", ec);
  std::filesystem::remove(dir + "/m.fpt", ec);
  std::ofstream(dir + "/m.dbf", std::ios::binary | std::ios::trunc) << Table(version, Data + 1);
  std::ofstream(dir + (version == tdb::kDbfVersionFoxPro ? "/m.fpt" : "/m.dbt"),
                std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Data + 9), static_cast<std::streamsize>(Size - 9));
  static tdb::TdwOSFileSystem fs;
  tdb::TDBaseTable t(fs);
  t.SetTableName(tdb::dwUtf8ToUtf16(dir + "/m.dbf"));
  tdb_fuzz::Tolerate([&] { t.Open(); });
  if (t.Eof() && t.ColumnCount() == 0) return 0;
  tdb_fuzz::Tolerate([&] { t.First(); });
  for (int32_t row = 0; row < 4 && !t.Eof(); ++row) {
    tdb_fuzz::Tolerate([&] { t.GetFieldString(0); });
    tdb_fuzz::Tolerate([&] { t.Next(); });
  }
  t.Close();
  return 0;
}
