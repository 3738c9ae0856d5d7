// A second workstation that writes motors: opens the data directory DIR as
// its database and appends motors numbered "P000001", "P000002", ... to
// Motor one after the other, retrying a post that finds the table locked.
// Without COUNT it prints "ready" after the first row and then runs until it
// is killed (the backup's and the acknowledged writes' multi-process tests).
// With COUNT it appends that many, prints "done" and keeps the database
// open, as an idle workstation does, until its standard input ends.
//
//   tvl_appender DIR [COUNT]
//   tvl_appender DIR ACKS [post|sql] [FIRST]
//
// With ACKS every row, once the call that wrote it returned success, is
// acknowledged by its number on a line of its own appended to the file
// ACKS. The rows are posted through the Motor table component ("post", the
// default) or inserted by an SQL statement through the engine's interface
// ("sql"), numbered from FIRST (default 1).
//
// Exit status 1 when the database does not open, 64 for a wrong call.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app/shell/DataModule.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/core/dwUnicode.h"

namespace {

// Appends Line to the acknowledgement file in one write, after the call.
void Acknowledge(int Acks, const std::string& Line) {
  const std::string text = Line + "\n";
  if (Acks >= 0 && ::write(Acks, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    std::abort();
}

bool IsCount(const char* Text) {
  return *Text != '\0' && std::strspn(Text, "0123456789") == std::strlen(Text) &&
         std::atoi(Text) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool counted = argc == 3 && IsCount(argv[2]);
  const int count = counted ? std::atoi(argv[2]) : 0;
  if (argc < 2 || argc > 5 ||
      (argc >= 4 && std::strcmp(argv[3], "post") != 0 && std::strcmp(argv[3], "sql") != 0)) {
    std::fprintf(stderr, "usage: tvl_appender DIR [COUNT | ACKS [post|sql] [FIRST]]\n");
    return 64;
  }
  const int acks =
      argc >= 3 && !counted ? ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
  if (argc >= 3 && !counted && acks < 0) return 64;
  const bool sql = argc >= 4 && std::strcmp(argv[3], "sql") == 0;
  const int first = argc == 5 ? std::atoi(argv[4]) : 1;
  tdb::TdbStartInterface();
  tvl::app::TDataModule2 data(tdb::dwUtf8ToUtf16(argv[1]));
  try {
    data.OpenTables();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvl_appender: %s\n", e.what());
    return 1;
  }
  auto& motor = data.tbl(u"Motor");
  const int16_t statement = tdb::TdbSessCreateStatement(data.TdbDatabase1().Handle()).Value();
  if (sql && statement < 0) return 1;
  for (int number = first; count == 0 || number < first + count; ++number) {
    char key[16];
    std::snprintf(key, sizeof key, "P%06d", number);
    for (;;) {
      if (sql) {
        const std::u16string text =
            u"INSERT INTO Motor (NYSZAM) VALUES ('" + tdb::dwUtf8ToUtf16(key) + u"')";
        if (!tdb::TdbStmtSetSqlText(statement, text).Failed() &&
            !tdb::TdbStmtPrepare(statement, 0).Failed() && tdb::TdbStmtExecute(statement) >= 0)
          break;
        continue;
      }
      try {
        motor.Append();
        motor.FieldByName(u"NYSZAM").SetAsString(tdb::dwUtf8ToUtf16(key));
        motor.Post();
        break;
      } catch (const std::exception&) {
        // Another station holds the table: wait for it.
        if (motor.State() != tvl::db::TDataSetState::dsBrowse) motor.Cancel();
      }
    }
    Acknowledge(acks, key);
    if (number == first && count == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  std::printf("done\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
