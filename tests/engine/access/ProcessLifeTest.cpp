// Databases used by whole processes: one that ends with its session open,
// forked children that open one table at the same moment, and a user who
// may write nowhere but in the database's own directory.
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/tables/TdbRelation.h"
#include "platform/os/Random.h"
#include "tests/engine/access/InterfaceFixture.h"

extern char** environ;

namespace tdb {
namespace {

namespace fs = std::filesystem;

// The statement's outcome: the rows written, or a negative result.
int32_t Execute(int16_t Session, std::u16string_view Sql) {
  const int16_t stmt = TdbSessCreateStatement(Session).Value();
  if (stmt <= 0) return stmt;
  int32_t result = TdbStmtSetSqlText(stmt, Sql).Value();
  if (result >= 0) result = TdbStmtPrepare(stmt, 2).Value();
  if (result >= 0) result = TdbStmtExecute(stmt);
  TdbStmtDelete(stmt);
  return result;
}

// The first column of the query's rows as text, in the result's order.
std::vector<std::string> Rows(int16_t Session, std::u16string_view Sql) {
  std::vector<std::string> rows;
  const int16_t stmt = TdbSessCreateStatement(Session).Value();
  EXPECT_GT(stmt, 0);
  EXPECT_EQ(TdbStmtSetSqlText(stmt, Sql), kTdbrOk);
  EXPECT_EQ(TdbStmtPrepare(stmt, 0), kTdbrOk);
  EXPECT_GE(TdbStmtExecute(stmt), 0);
  const int16_t table = TdbStmtCreateResultTableHdl(stmt).Value();
  EXPECT_GT(table, 0);
  if (table > 0) {
    TTdbRelation& relation = TdbGetCursor(table)->Relation();
    std::vector<uint8_t> record(static_cast<size_t>(relation.RecordSize()));
    for (int32_t r = TdbTableFirst(table); r >= 0 && rows.size() < 1000;
         r = TdbTableMoveBy(table, 1)) {
      EXPECT_EQ(TdbTableGetRecord(table, record, relation.RecordSize()), kTdbrOk);
      std::u16string text;
      relation.GetAsStringW(record, 1, text);
      rows.push_back(dwUtf16ToUtf8(text));
    }
    TdbTableDelete(table);
  }
  TdbStmtDelete(stmt);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Runs a helper program of the tools folder to its end: its exit status as
// waitpid gives it, and what it printed.
int RunToEnd(const std::string& Tool, std::vector<std::string> Args, std::string& Output) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = std::string(TDB_TOOLS_DIR) + "/" + Tool;
  Args.insert(Args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : Args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
    if (n > 0)
      Output.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  ::close(out[0]);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits for a forked child: its exit code, or 128 + the signal that ended it.
int ExitCode(pid_t Pid) {
  int status = 0;
  while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Names in Directory (not below it).
std::set<std::string> NamesIn(const std::string& Directory) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Directory, ec))
    names.insert(entry.path().filename().string());
  return names;
}

class ProcessLife : public session_test::InterfaceFixture {
 protected:
  // A managed database (DbType 0 directory, 1 single file) at Name with a
  // table T of names, closed again; its location.
  std::string MakeDatabase(int16_t DbType, const std::string& Name) {
    const int16_t session = NewSession();
    EXPECT_EQ(TdbSessCreateDatabase(session, DbType, Path(Name), 1, 1, u""), kTdbrOk);
    const std::string location = Disk(DbType == 1 ? Name + ".tdbd" : Name);
    EXPECT_EQ(TdbSessOpenDb(session, dwUtf8ToUtf16(location), u"", u"", 4096, 0), kTdbrOk);
    EXPECT_GE(Execute(session, u"CREATE TABLE T (Name VARCHAR(20))"), 0);
    TdbSessCloseDb(session);
    return location;
  }
  // The names in T of the database at Location.
  std::vector<std::string> Names(const std::string& Location) {
    const int16_t session = NewSession();
    EXPECT_EQ(TdbSessOpenDb(session, dwUtf8ToUtf16(Location), u"", u"", 4096, 0), kTdbrOk);
    std::vector<std::string> names = Rows(session, u"SELECT Name FROM T");
    TdbSessCloseDb(session);
    return names;
  }
};

// A program that returns from main on an error path, its session and tables
// open and just written to, ends cleanly and loses nothing it wrote.
TEST_F(ProcessLife, MultiProcessEndingWithSessionsOpenKeepsWhatItWrote) {
  for (const int16_t dbType : {0, 1}) {
    SCOPED_TRACE(dbType == 1 ? "single file" : "directory");
    const std::string location = MakeDatabase(dbType, "db" + std::to_string(dbType));
    std::string output;
    const int status = RunToEnd(
        "tdb_exithelper",
        {location, "INSERT INTO T VALUES ('egy')", "INSERT INTO T VALUES ('ketto')"}, output);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output, "done\n");
    EXPECT_EQ(Names(location), (std::vector<std::string>{"egy", "ketto"}));
  }
}

// Children forked from one parent inherit its random numbers; the lock file
// of a table none of them has opened yet is still made once, and each child
// may write. Three tables give three such races.
TEST_F(ProcessLife, MultiProcessForkedChildrenOpenATableAtOnce) {
  const std::string location = MakeDatabase(0, "db");
  {
    const int16_t session = NewSession();
    ASSERT_EQ(TdbSessOpenDb(session, dwUtf8ToUtf16(location), u"", u"", 4096, 0), kTdbrOk);
    ASSERT_GE(Execute(session, u"CREATE TABLE T1 (Name VARCHAR(20))"), 0);
    ASSERT_GE(Execute(session, u"CREATE TABLE T2 (Name VARCHAR(20))"), 0);
    TdbSessCloseDb(session);
  }
  tvl::os::Random(100);  // the parent's generator is in use before the forks
  constexpr int kChildren = 8;
  for (const std::u16string table : {u"T", u"T1", u"T2"}) {
    SCOPED_TRACE(dwUtf16ToUtf8(table));
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(start[1]);
        char go;
        while (::read(start[0], &go, 1) < 0 && errno == EINTR) {
        }
        const int16_t session = TdbCreateSession(u"").Value();
        int code = 0;
        if (session <= 0 ||
            TdbSessOpenDb(session, dwUtf8ToUtf16(location), u"", u"", 4096, 0) != kTdbrOk)
          code = 2;
        else if (Execute(session, u"INSERT INTO " + table + u" VALUES ('child')") != 1)
          code = 3;
        if (session > 0) TdbSessDelete(session);
        ::_exit(code);
      }
      children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);  // every child starts now
    for (pid_t pid : children)
      EXPECT_EQ(ExitCode(pid), 0);
  }
  EXPECT_EQ(Names(location).size(), static_cast<size_t>(kChildren));
}

// A user who may write only in the directory of a single-file database
// opens it, writes to it, and leaves no file anywhere else.
TEST_F(ProcessLife, MultiProcessUnprivilegedUserUsesAManagedSingleFileDatabase) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a child as an unprivileged user";
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  fs::create_directory(Disk("own"));
  const std::string location = MakeDatabase(1, "own/db");
  // The test's directory may be passed through, not written.
  ASSERT_EQ(::chmod(FDir.Path().c_str(), 0755), 0);
  for (const auto& entry : fs::recursive_directory_iterator(Disk("own")))
    ASSERT_EQ(::chown(entry.path().c_str(), uid, gid), 0);
  ASSERT_EQ(::chown(Disk("own").c_str(), uid, gid), 0);
  const std::set<std::string> root = NamesIn("/");
  const std::set<std::string> above = NamesIn(FDir.Path());
  const std::set<std::string> own = NamesIn(Disk("own"));

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(9);
    const int16_t session = TdbCreateSession(u"").Value();
    int code = 0;
    if (session <= 0 ||
        TdbSessOpenDb(session, dwUtf8ToUtf16(location), u"", u"", 4096, 0) != kTdbrOk)
      code = 2;
    else if (Execute(session, u"INSERT INTO T VALUES ('nobody')") != 1)
      code = 3;
    if (session > 0) TdbSessDelete(session);
    ::_exit(code);
  }
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_EQ(NamesIn("/"), root);
  EXPECT_EQ(NamesIn(FDir.Path()), above);
  EXPECT_EQ(NamesIn(Disk("own")), own);  // its lock files went with it
  EXPECT_EQ(Names(location), std::vector<std::string>{"nobody"});
}

}  // namespace
}  // namespace tdb
