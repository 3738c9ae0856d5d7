// Taking back the moves that a list of arbitrary bytes names beside a table
// of four files. Damage must end in the list passed over or the engine's
// error, never a crash, a hang, or a file lost or moved out of the
// directory; half of the lists are taken back as a relation table's open
// does, within one listing of the directory's names.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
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
  // Catalog rows, when the list names any, are renamed as asked: each pair
  // of names as one line of the list holds it.
  const auto rows = [](std::span<const tdb::TTdbFileMoves::TCatalogNames> Renames) {
    if (Renames.empty()) __builtin_trap();
    for (const tdb::TTdbFileMoves::TCatalogNames& pair : Renames)
      for (const std::u16string& name : {pair.Old, pair.New})
        if (name.empty() || name.find_first_of(u"\t\n") != std::u16string::npos) __builtin_trap();
    return true;
  };
  if (Size % 2 == 0) {
    (void)tdb::TTdbFileMoves::Mend(Env.FileSystem(), u"a.tdbt", rows);
  } else {
    // As the open of a relation table by its own name takes it back: every
    // list of the directory, under one listing of its names, which must
    // still answer for each file where the moves left it, in any case.
    const tdb::TdwNameLookups lookups;
    (void)tdb::TTdbFileMoves::MendTable(Env.FileSystem(), u"a!rel_X.tdbt", rows);
    for (const auto& entry : fs::directory_iterator(Env.Dir(), ec)) {
      const std::u16string asked = tdb::dwUtf8ToUtf16(entry.path().filename().string());
      std::u16string upper = asked;
      for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      if (!Env.FileSystem().FileExists(asked) || !Env.FileSystem().FileExists(upper))
        __builtin_trap();
    }
  }
  int files = 0;
  for (const auto& entry : fs::directory_iterator(Env.Dir(), ec))
    if (entry.path().filename() != "a.tdbn") ++files;
  if (files != 4) __builtin_trap();
  return 0;
}
