// The stop-word list of a full-text index: a text file, one word per line in
// the system's code page, read when the index is rebuilt. Input: the file.
// Every line read becomes one key of the list, in upper case, never empty
// and never holding a line end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbRelTableFullText.h"
#include "fuzz/FuzzFileEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static tdb_fuzz::FileEnv env;
  env.Write("stop.txt", Data, Size);
  const tdb::TStopWordList list =
      tdb::LoadStopWordList(tdb::dwUtf8ToUtf16(env.Dir() + "/stop.txt"));
  size_t lines = 1;
  for (size_t i = 0; i < Size; ++i)
    lines += Data[i] == '\n' ? 1 : 0;
  if (list.size() > lines) std::abort();
  for (const std::u16string& key : list) {
    if (key.empty() || key.find(u'\n') != std::u16string::npos) std::abort();
    if (tdb::TdbStopWordKey(key) != key) std::abort();
  }
  return 0;
}
