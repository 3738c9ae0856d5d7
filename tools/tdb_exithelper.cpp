// Helper process for the tests of a process's end: opens a database through
// the procedural interface, runs SQL statements on it and then returns from
// main with the session, its statements and its tables still open, as a
// program that ends on an error path would.
//
//   tdb_exithelper LOCATION SQL...
//
// Prints "done" when every statement ran, else "failed N" with the number
// of the first statement that failed (1-based) and exits with status 1.
#include <cstdio>
#include <string>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/core/dwUnicode.h"

int main(int argc, char** argv) {
  using namespace tdb;
  if (argc < 2) {
    std::fprintf(stderr, "usage: tdb_exithelper LOCATION SQL...\n");
    return 2;
  }
  TdbStartInterface();
  const int16_t session = TdbCreateSession(u"").Value();
  if (session <= 0 || TdbSessOpenDb(session, dwUtf8ToUtf16(argv[1]), u"", u"", 4096, 0).Failed()) {
    std::printf("failed 0\n");
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const int16_t stmt = TdbSessCreateStatement(session).Value();
    if (stmt <= 0 || TdbStmtSetSqlText(stmt, dwUtf8ToUtf16(argv[i])).Failed() ||
        TdbStmtPrepare(stmt, 2).Failed() || TdbStmtExecute(stmt) < 0) {
      std::printf("failed %d\n", i - 1);
      return 1;
    }
  }
  std::printf("done\n");
  return 0;
}
