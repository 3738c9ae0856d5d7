// Taking back the moves that a list of arbitrary bytes names beside a table
// of four files. Damage must end in the list passed over or the engine's
// error, never a crash, a hang, or a file lost or moved out of the
// directory.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/tables/TdbFileMoves.h"
#include "fuzz/FuzzFileEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  namespace fs = std::filesystem;
  static tdb_fuzz::FileEnv Env;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Env.Dir(), ec))
    fs::remove_all(entry.path(), ec);
  const uint8_t content[] = {'x'};
  for (const char* name : {"a.tdbt", "a.tdbm", "a!X.tdbi", "~~a.tdbt"})
    Env.Write(name, content, sizeof content);
  Env.Write("a.tdbn", Data, Size);
  // Catalog rows, when the list names any, are renamed as asked.
  (void)tdb::TTdbFileMoves::Mend(Env.FileSystem(), u"a.tdbt",
                                 [](std::u16string_view, std::u16string_view) { return true; });
  int files = 0;
  for (const auto& entry : fs::directory_iterator(Env.Dir(), ec))
    if (entry.path().filename() != "a.tdbn") ++files;
  if (files != 4) __builtin_trap();
  return 0;
}
