// A second workstation that writes motors: opens the data directory DIR as
// its database and appends motors numbered "P000001", "P000002", ... to
// Motor one after the other, retrying a post that finds the table locked.
// Without COUNT it prints "ready" after the first row and then runs until it
// is killed (the backup's and the acknowledged writes' multi-process tests).
// With COUNT it appends that many, prints "done" and keeps the database
// open, as an idle workstation does, until its standard input ends.
//
//   tvl_appender DIR [COUNT]
//   tvl_appender DIR ACKS [post|sql|pair|cascade] [FIRST]
//
// With ACKS every row, once the call that wrote it returned success, is
// acknowledged by its number on a line of its own appended to the file
// ACKS. The rows are posted through the Motor table component ("post", the
// default) or inserted by an SQL statement through the engine's interface
// ("sql"), numbered from FIRST (default 1). Two kinds write other tables
// too, which they make when missing, so that a kill between two tables'
// writes shows: "pair" inserts each motor and a row of the same number into
// KillPair (K) in one transaction; "cascade" inserts the motor, then a row
// into KillParents (K) and one into KillChildren (P) that refers to it, and
// then renames the parent from "P..." to "Q..." by a statement whose rule
// carries the new name to the child.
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
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/core/dwUnicode.h"

namespace {

// Appends Line to the acknowledgement file in one write, after the call.
void Acknowledge(int Acks, const std::string& Line) {
  const std::string text = Line + "\n";
  if (Acks >= 0 && ::write(Acks, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    std::abort();
}

bool IsKind(const char* Text) {
  for (const char* kind : {"post", "sql", "pair", "cascade"})
    if (std::strcmp(Text, kind) == 0) return true;
  return false;
}

// Runs Text on Statement until it succeeds, as a post retries a table
// another station holds. The result of the execution.
int32_t RunUntilDone(int16_t Statement, const std::u16string& Text) {
  // A statement that never goes through is no lock of another station's.
  for (int tries = 0; tries < 100000; ++tries) {
    if (tdb::TdbStmtSetSqlText(Statement, Text).Failed() ||
        tdb::TdbStmtPrepare(Statement, 0).Failed())
      continue;
    if (const int32_t result = tdb::TdbStmtExecute(Statement); result >= 0) return result;
  }
  std::fprintf(stderr, "tvl_appender: %s keeps failing\n", tdb::dwUtf16ToUtf8(Text).c_str());
  std::exit(2);
}

// One row of the kind "pair": the motor and its pair in one transaction,
// begun again whole after any failure.
void WritePair(int16_t Session, int16_t Statement, const std::u16string& Key) {
  for (;;) {
    if (tdb::TdbSessBeginTransaction(Session).Failed()) continue;
    const bool written =
        !tdb::TdbStmtSetSqlText(Statement, u"INSERT INTO Motor (NYSZAM) VALUES ('" + Key + u"')")
             .Failed() &&
        !tdb::TdbStmtPrepare(Statement, 0).Failed() && tdb::TdbStmtExecute(Statement) >= 0 &&
        !tdb::TdbStmtSetSqlText(Statement, u"INSERT INTO KillPair (K) VALUES ('" + Key + u"')")
             .Failed() &&
        !tdb::TdbStmtPrepare(Statement, 0).Failed() && tdb::TdbStmtExecute(Statement) >= 0;
    if (written && !tdb::TdbSessEndTransaction(Session).Failed()) return;
    tdb::TdbSessCancelTransaction(Session);
  }
}

// Runs Text once; its failure is the caller's to ignore.
void RunOnce(int16_t Statement, const std::u16string& Text) {
  if (!tdb::TdbStmtSetSqlText(Statement, Text).Failed() &&
      !tdb::TdbStmtPrepare(Statement, 0).Failed())
    tdb::TdbStmtExecute(Statement);
}

bool IsCount(const char* Text) {
  return *Text != '\0' && std::strspn(Text, "0123456789") == std::strlen(Text) &&
         std::atoi(Text) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool counted = argc == 3 && IsCount(argv[2]);
  const int count = counted ? std::atoi(argv[2]) : 0;
  if (argc < 2 || argc > 5 || (argc >= 4 && !IsKind(argv[3]))) {
    std::fprintf(stderr,
                 "usage: tvl_appender DIR [COUNT | ACKS [post|sql|pair|cascade] [FIRST]]\n");
    return 64;
  }
  const int acks =
      argc >= 3 && !counted ? ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
  if (argc >= 3 && !counted && acks < 0) return 64;
  const std::string kind = argc >= 4 ? argv[3] : "post";
  const bool sql = kind != "post";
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
  const int16_t session = data.TdbDatabase1().Handle();
  const int16_t statement = tdb::TdbSessCreateStatement(session).Value();
  if (sql && statement < 0) return 1;
  // Made by the first writer, before its first row is acknowledged; a
  // later one finds them there and its CREATE fails.
  if (kind == "pair") RunOnce(statement, u"CREATE TABLE KillPair (K CHAR(8))");
  if (kind == "cascade") {
    RunOnce(statement, u"CREATE TABLE KillParents (K CHAR(8), CONSTRAINT PK PRIMARY KEY (K))");
    RunOnce(statement,
            u"CREATE TABLE KillChildren (P CHAR(8), CONSTRAINT FK FOREIGN KEY (P) REFERENCES "
            u"KillParents (K) ON UPDATE CASCADE)");
  }
  for (int number = first; count == 0 || number < first + count; ++number) {
    char key[16];
    std::snprintf(key, sizeof key, "P%06d", number);
    const std::u16string key16 = tdb::dwUtf8ToUtf16(key);
    if (kind == "pair") {
      WritePair(session, statement, key16);
    } else if (kind == "cascade") {
      RunUntilDone(statement, u"INSERT INTO Motor (NYSZAM) VALUES ('" + key16 + u"')");
      RunUntilDone(statement, u"INSERT INTO KillParents (K) VALUES ('" + key16 + u"')");
      RunUntilDone(statement, u"INSERT INTO KillChildren (P) VALUES ('" + key16 + u"')");
      RunUntilDone(statement, u"UPDATE KillParents SET K = 'Q" + key16.substr(1) +
                                  u"' WHERE K = '" + key16 + u"'");
    }
    for (; kind == "post" || kind == "sql";) {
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
