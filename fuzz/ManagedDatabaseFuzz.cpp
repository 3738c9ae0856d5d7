// Damaged system tables of a managed single-file database: the input is a
// list of byte patches (a flag and offset, a value) applied to the catalog
// tables sys_UserTables and sys_UserColumns inside a good container with
// one user table. An input whose length is no multiple of three also lays
// a page journal beside one of them, as a killed writer would: its last
// byte picks the table (bit 0) and whether the journal is empty or holds
// the whole input (bit 1). The database is then opened through the
// procedural interface, its catalog and its table read and written, and
// closed.
// Nothing may crash or hang, and no file may appear beside the container's
// directory or at the root of the file system.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwUnicode.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kSystemTables[] = {u"\\sys_UserTables.tdbt", u"\\sys_UserColumns.tdbt"};
constexpr const char16_t* kJournals[] = {u"\\sys_UserTables.tdbj", u"\\sys_UserColumns.tdbj"};

void Run(int16_t Session, std::u16string_view Sql) {
  const int16_t stmt = tdb::TdbSessCreateStatement(Session).Value();
  if (stmt <= 0) return;
  if (!tdb::TdbStmtSetSqlText(stmt, Sql).Failed() && !tdb::TdbStmtPrepare(stmt, 0).Failed())
    tdb::TdbStmtExecute(stmt);
  tdb::TdbStmtDelete(stmt);
}

std::string ReadDisk(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The container of a managed database with the table T, made once.
const std::string& Template(const std::string& Dir) {
  static const std::string bytes = [&] {
    const int16_t session = tdb::TdbCreateSession(u"").Value();
    const std::u16string base = tdb::dwUtf8ToUtf16(Dir + "/template");
    if (session <= 0 || tdb::TdbSessCreateDatabase(session, 1, base, 1, 1, u"").Failed() ||
        tdb::TdbSessOpenDb(session, base + u".tdbd", u"", u"", 4096, 0).Failed())
      std::abort();
    Run(session, u"CREATE TABLE T (Name VARCHAR(20), N INTEGER)");
    Run(session, u"INSERT INTO T VALUES ('egy', 1)");
    tdb::TdbSessDelete(session);
    std::string made = ReadDisk(Dir + "/template.tdbd");
    if (made.empty()) std::abort();
    fs::remove(Dir + "/template.tdbd");
    return made;
  }();
  return bytes;
}

void Expect(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "%s\n", What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool started = [] {
    tdb::TdbStartInterface();
    return true;
  }();
  (void)started;
  static const std::string top = tdb_fuzz::TempDirectory("tdb_fuzz_managed");
  const std::string dir = top + "/db";
  const std::string& good = Template(top);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directory(dir);
  const std::string path = dir + "/db.tdbd";
  std::ofstream(path, std::ios::binary)
      .write(good.data(), static_cast<std::streamsize>(good.size()));

  {
    tdb::TdwCompoundFileIntf container;
    container.SetFileName(tdb::dwUtf8ToUtf16(path));
    container.SetSharedAccess(false);
    container.Open();
    for (int which = 0; which < 2; ++which) {
      const int32_t h = container.OpenFile(kSystemTables[which], tdb::kFmOpenReadWrite);
      Expect(h >= 0, "a system table of the template");
      std::vector<uint8_t> table(static_cast<size_t>(container.GetFileSize(h)));
      container.FileRead(h, 0, std::as_writable_bytes(std::span(table)));
      for (size_t i = 0; i + 3 <= Size && !table.empty(); i += 3) {
        if ((Data[i] & 1) != which) continue;
        const size_t at = ((static_cast<size_t>(Data[i]) >> 1) << 8 | Data[i + 1]) % table.size();
        table[at] = Data[i + 2];
      }
      container.FileWrite(h, 0, std::as_bytes(std::span(table)));
      container.CloseFile(h);
    }
    if (Size % 3 != 0) {
      const uint8_t pick = Data[Size - 1];
      const int32_t h = container.CreateFile(kJournals[pick & 1]);
      Expect(h >= 0, "a journal in the container");
      if ((pick & 2) != 0) container.FileWrite(h, 0, std::as_bytes(std::span(Data, Size)));
      container.CloseFile(h);
    }
    container.Close();
  }

  tdb_fuzz::Tolerate([&] {
    const int16_t session = tdb::TdbCreateSession(u"").Value();
    if (session <= 0) return;
    if (!tdb::TdbSessOpenDb(session, tdb::dwUtf8ToUtf16(path), u"", u"", 4096, 0).Failed()) {
      Run(session, u"SELECT * FROM sys_UserTables");
      Run(session, u"SELECT * FROM sys_UserColumns");
      Run(session, u"SELECT Name, N FROM T WHERE N > 0");
      Run(session, u"INSERT INTO T VALUES ('ketto', 2)");
      Run(session, u"CREATE TABLE U (K INTEGER)");
    }
    tdb::TdbSessDelete(session);
  });

  // Every file of the database lies beside the container.
  for (const auto& entry : fs::directory_iterator(top))
    Expect(entry.path().filename() == "db", "a file beside the database's directory");
  Expect(::access("/sys_UserTables.tdbl", F_OK) != 0, "a lock file at the root");
  return 0;
}
