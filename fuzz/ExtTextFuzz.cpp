// Delimited text files of any content. Byte 0 picks the options (bit 0 the
// column row, bit 1 OEM, bit 2 no quote byte, bits 4-5 the separator); the
// rest is the file. Reading must end: every read consumes at least one byte.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "engine/query/external/TdbExtTable.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const std::string path = tdb_fuzz::TempDirectory("tdb_fuzz_text") + "/in.txt";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Data + 1), static_cast<std::streamsize>(Size - 1));
  const uint8_t options = Data[0];
  const uint8_t separators[] = {';', ',', '\t', '"'};
  tdb_fuzz::Tolerate([&] {
    tdb::TPlainTextTable t;
    t.SetTableName(tdb::dwUtf8ToUtf16(path));
    t.SetColumnRow(options & 1);
    t.SetCharSet((options & 2) ? tdb::tcsOem : tdb::tcsAnsi);
    t.SetQuote((options & 4) ? 0 : '"');
    t.SetSeparator(separators[(options >> 4) & 3]);
    t.Open();
    int64_t reads = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      for (int32_t i = 0; i < t.ColumnCount(); ++i)
        t.GetFieldString(i);
      tdb_fuzz::Bound(++reads, static_cast<int64_t>(Size) + 1, "text rows");
    }
    t.Close();
  });
  return 0;
}
