// A local session on a fresh directory database in the run's scratch
// directory, for the targets that read tables made by SQL.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "fuzz/FuzzTempDir.h"

namespace tdb_fuzz {

// A set-up that cannot fail on good input: the run stops.
[[noreturn]] inline void Fail(const char* What) {
  std::fprintf(stderr, "%s\n", What);
  std::abort();
}

// Opens Session on the empty database "db" below the scratch directory
// of Prefix.
inline void OpenScratchDatabase(tdb::TTdbLocalSession& Session, const char* Prefix) {
  const std::string dir = TempDirectory(Prefix) + "/db";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (Session.Initialize(1) != 0) Fail("session");
  Session.Catalog().SetLocation(tdb::dwUtf8ToUtf16(dir));
  if (Session.OpenDb() != 0) Fail("open database");
  Session.Services().SetPrivateDir(tdb::dwUtf8ToUtf16(dir));
}

// Runs the statements of the set-up in order.
inline void RunSql(tdb::TTdbCatalog& Catalog, std::initializer_list<std::u16string_view> Texts) {
  for (const std::u16string_view sql : Texts) {
    tdb::TTdbStatement statement(Catalog);
    if (statement.SetText(sql) < 0 || statement.Prepare() < 0 || statement.Execute() < 0)
      Fail("set-up statement");
  }
}

}  // namespace tdb_fuzz
