/*
 * Exercises the engine's session routines through small integer handles: a session handle leads to
 * a database, and the database to table, statement and cursor handles. Calls answer with a result
 * value that is either a handle or count, or a kTdbr code, while the detailed engine code and
 * message stay behind in the session and are read back through LastError. The tests therefore
 * check the result first, then the last error, then what is left on disk or in the handle tables.
 * Sessions, handle tables and the page manager are shared by the whole process, so several tests
 * also check that closing gives everything back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "tests/engine/access/InterfaceFixture.h"

namespace tdb {
namespace {

using session_test::FakeHandleObject;

class SessionRoutines : public session_test::InterfaceFixture {
 protected:
  // The session's last error as TdbSessGetLastError reports it.
  std::pair<int16_t, std::u16string> LastError(int16_t Session, int16_t MaxLen = 200) {
    // Code 1 and the '#' filling are values no test expects, so an output the routine leaves
    // untouched shows up as a mismatch instead of passing for "no error".
    int16_t code = 1;
    std::vector<char16_t> text(256, u'#');
    EXPECT_EQ(TdbSessGetLastError(Session, code, text, MaxLen), kTdbrOk);
    // The text is read up to its first null, so the routine has to terminate what it writes, even
    // when MaxLen cuts the message short.
    return {code, std::u16string(text.data())};
  }
};

// One hundred sessions fill every slot, so both kinds of session are refused until one is deleted.
TEST_F(SessionRoutines, SessionSlotsEndAt100) {
  const int32_t before = GlobalSessionList.Count();
  for (int32_t i = 0; i < 100; ++i)
    NewSession();
  EXPECT_EQ(TdbCreateSession(u""), kTdbrCannotCreateSession);
  // A server session needs a slot as well.
  EXPECT_EQ(TdbCreateSession(u"db@server"), kTdbrCannotCreateSession);
  ASSERT_EQ(TdbSessDelete(FSessions[41]), kTdbrOk);
  // A deleted handle is refused at once; deleting twice is an error and not a silent success.
  EXPECT_EQ(TdbSessDelete(FSessions[41]), kTdbrInvalidSession);
  // The slot just freed is the only one open, so the new session must get the same handle. The
  // entry in FSessions thereby names a live session again.
  EXPECT_EQ(TdbCreateSession(u""), TTdbResult(FSessions[41]));
  EXPECT_GE(GlobalSessionList.Count(), before);
  EXPECT_LE(GlobalSessionList.Count(), 100);
}

// Walks one session through failed opens, a flagged open and a reopen. The result code is coarse;
// the precise cause is in the last error, as with -37 for a missing file and -130 for one in use.
TEST_F(SessionRoutines, OpenDbMapsEngineFailuresAndKeepsTheLastError) {
  std::filesystem::create_directory(Disk("db"));
  MakeCompound("one.tdbd");
  const int16_t session = NewSession();
  const int16_t other = NewSession();
  EXPECT_EQ(LastError(session), std::make_pair(int16_t(0), std::u16string()));

  EXPECT_EQ(TdbSessOpenDb(session, Path("gone.xyz"), u"", u"", 4096, 0), kTdbrDatabaseNotFound);
  EXPECT_EQ(LastError(session),
            std::make_pair(int16_t(-37),
                           u"File not found or access denied: \"" + Path("gone.xyz") + u"\""));
  // MaxLen counts characters without the terminator: a limit of 4 yields the four letters "File"
  // and then a null.
  EXPECT_EQ(LastError(session, 4).second, u"File");

  ASSERT_EQ(TdbSessOpenDb(other, Path("one.tdbd"), u"", u"", 4096, 0), kTdbrOk);
  // The other session already holds the file open, so asking for it with flag 2 has to fail,
  // although a plain open with flags 0 works further down while that session still has it.
  EXPECT_EQ(TdbSessOpenDb(session, Path("one.tdbd"), u"", u"", 4096, 2), kTdbrCannotCreateSession);
  EXPECT_EQ(LastError(session),
            std::make_pair(int16_t(-130), std::u16string(u"The file is in use by another user")));
  // A failed open leaves the session without a database, and routines that need one answer
  // kTdbrInvalidSession.
  EXPECT_EQ(TdbSessIsSingleFile(session), kTdbrInvalidSession);

  // The flags add up to 13, which is every bit up to 8 except 2. The catalog then reports
  // read-only, deep flush and shared read-only as on, and exclusive as the only one off.
  ASSERT_EQ(TdbSessOpenDb(session, Path("db"), u"user", u"secret", 1024, 1 | 4 | 8), kTdbrOk);
  TTdbCatalog& catalog = GetLocalSession(session)->Catalog();
  EXPECT_TRUE(catalog.ReadOnly());
  EXPECT_FALSE(catalog.Exclusive());
  EXPECT_TRUE(catalog.DeepFlush());
  EXPECT_TRUE(catalog.SharedReadOnly());
  EXPECT_EQ(catalog.Key(), u"secret");
  EXPECT_EQ(catalog.CacheSize(), 1024);
  EXPECT_EQ(TdbSessIsSingleFile(session), TTdbResult(0));

  // Opening again over the open database gives its file systems back.
  ASSERT_EQ(TdbSessOpenDb(session, Path("one.tdbd"), u"", u"", 4096, 0), kTdbrOk);
  EXPECT_EQ(TdbSessIsSingleFile(session), TTdbResult(1));
  TdbSessCloseDb(session);
  TdbSessCloseDb(other);
  // Both sessions are closed by now, so the page manager should no longer know the directory. Had
  // the reopen above kept its old file system, it would still be found here.
  TdwFileSystem* left = TdbGetPageManager().GetFileSystem(TdbResolvePath(Path("db")));
  EXPECT_EQ(left, nullptr);
  // A file system obtained from GetFileSystem is handed back with ReleaseFileSystem, so a failure
  // here does not add one more holder.
  if (left != nullptr) TdbGetPageManager().ReleaseFileSystem(left);
}

// Type 0 makes a directory and type 1 a single file, to whose name the routine adds .tdbd. That is
// why "single" is later deleted as "single.tdbd" and why "taken" collides with the file
// taken.tdbd.
TEST_F(SessionRoutines, CreateAndDeleteDatabases) {
  WriteFile("taken.tdbd", "mine");
  const int16_t session = NewSession();
  EXPECT_EQ(TdbSessCreateDatabase(session, 0, Path("dir"), 0, 1, u""), kTdbrOk);
  EXPECT_EQ(TdbSessCreateDatabase(session, 1, Path("single"), 0, 1, u""), kTdbrOk);
  EXPECT_EQ(TdbSessCreateDatabase(session, 1, Path("taken"), 0, 1, u""), kTdbrCannotCreateDatabase);
  EXPECT_EQ(LastError(session).first, -72);
  // The refused creation must not have truncated or replaced the file that was already there.
  EXPECT_EQ(ReadFile("taken.tdbd"), "mine");

  MakeTable("dir/motors.tdbt");
  WriteFile("dir/foreign.txt", "not the database's");
  EXPECT_EQ(TdbSessDeleteDatabase(session, Path("dir"), u""), kTdbrOk);
  // Deleting removes the database's own table files only. A foreign file survives and so does its
  // directory, which the open further down relies on.
  EXPECT_EQ(Listing("dir"), std::set<std::string>{"foreign.txt"});
  EXPECT_EQ(TdbSessDeleteDatabase(session, Path("single.tdbd"), u""), kTdbrOk);
  EXPECT_FALSE(Exists("single.tdbd"));
  // A missing database is reported with the same code as a table that cannot be deleted; only the
  // last error, -37, tells that the file was not found.
  EXPECT_EQ(TdbSessDeleteDatabase(session, Path("gone.xyz"), u""), kTdbrCannotDeleteTable);
  EXPECT_EQ(LastError(session).first, -37);

  // A database of a closed session cannot be created while another is open.
  ASSERT_EQ(TdbSessOpenDb(session, Path("dir"), u"", u"", 4096, 0), kTdbrOk);
  // This failure leaves the routine as a C++ exception, unlike the name collision above, which
  // comes back as a result code.
  EXPECT_THROW(TdbSessCreateDatabase(session, 0, Path("more"), 0, 1, u""), Exception);
}

// Password call-back: 0 means a key was written to Key, 1 means there is none to offer. The name
// is searched for "secret" rather than compared, so a name with a path or extension matches too.
int16_t GiveKey(int16_t, const char16_t* TableName, char16_t* Key) {
  if (std::u16string_view(TableName).find(u"secret") == std::u16string_view::npos) return 1;
  std::u16string_view key = u"key";
  std::copy(key.begin(), key.end(), Key);
  return 0;
}

TEST_F(SessionRoutines, TablesOpenFindAndDelete) {
  std::filesystem::create_directory(Disk("db"));
  MakeTable("db/motors.tdbt");
  MakeTable("db/secret.tdbt", u"key");
  MakeCompound("one.tdbd");
  const int16_t session = NewSession();
  ASSERT_EQ(TdbSessOpenDb(session, Path("db"), u"", u"", 4096, 0), kTdbrOk);
  // Each session owns a block of 256 table handles, the first table getting base + 1. Session 1
  // starts at handle 1, session 2 at 257; for session 100 the base is 25344, which still fits an
  // int16_t.
  const int16_t base = static_cast<int16_t>((session - 1) * 256);

  EXPECT_EQ(TdbSessOpenTable(session, u"motors", u"", 15, false, false), TTdbResult(base + 1));
  EXPECT_EQ(TdbSessFindRltnHdl(session, u"motors"), TTdbResult(base + 1));
  // Zero means that no open table has this name. It is an answer, not a failure, and no table
  // handle can equal it because the lowest is 1.
  EXPECT_EQ(TdbSessFindRltnHdl(session, u"parts"), TTdbResult(0));
  EXPECT_EQ(TdbSessOpenTable(session, u"secret", u"", 15, false, false), kTdbrWrongPassword);
  EXPECT_EQ(LastError(session).first, -38);
  EXPECT_EQ(TdbSessAddTable(session, u"missing"), kTdbrCannotOpenTable);
  EXPECT_EQ(LastError(session).first, -37);

  std::vector<char16_t> names(64);
  // The answer is the full length, 6 + 1 + 6 = 13, whatever the limit, so a caller can ask with 0
  // first and size its buffer from the result.
  EXPECT_EQ(TdbSessGetTableNames(session, names, 0), 13);  // "motors,secret"
  EXPECT_EQ(names[0], u'\0');
  // A limit of 9 cuts the list inside the second name: six letters, the semicolon that joins the
  // names, and "se".
  EXPECT_EQ(TdbSessGetTableNames(session, names, 9), 13);
  EXPECT_EQ(std::u16string(names.data()), u"motors;se");

  EXPECT_EQ(TdbSessDeleteTable(session, u"secret", u"wrong"), kTdbrWrongPassword);
  // Deleting opens the table with the password call-back's help.
  ASSERT_EQ(TdbSessSetPasswordCallback(session, GiveKey), kTdbrOk);
  // The empty password alone would not open the table; GiveKey supplies "key" because the table's
  // name contains "secret".
  EXPECT_EQ(TdbSessDeleteTable(session, u"secret", u""), kTdbrOk);
  EXPECT_FALSE(Exists("db/secret.tdbt"));
  // The table is still open in this session from the first call of the test. Deleting it also
  // retires that handle, as the look-up below confirms.
  EXPECT_EQ(TdbSessDeleteTable(session, u"motors", u""), kTdbrOk);
  EXPECT_FALSE(Exists("db/motors.tdbt"));
  EXPECT_EQ(TdbSessFindRltnHdl(session, u"motors"), TTdbResult(0));
  EXPECT_EQ(TdbSessDeleteTable(session, u"motors", u""), kTdbrCannotDeleteTable);
  EXPECT_EQ(TdbSessRegisterModifications(session), TTdbResult(0));

  // The compound file cannot lock its files exclusively.
  ASSERT_EQ(TdbSessOpenDb(session, Path("one.tdbd"), u"", u"", 4096, 0), kTdbrOk);
  // 0x10F is the 15 used above with bit 0x100 added. The expected cause is -117, which sets this
  // refusal apart from the -37 of a missing table.
  EXPECT_EQ(TdbSessOpenTable(session, u"motors", u"", 0x10F, false, false), kTdbrEngineError);
  EXPECT_EQ(LastError(session).first, -117);
  TdbSessCloseDb(session);
  // After the close, the missing database is reported before the table is even considered, hence
  // kTdbrInvalidSession and not kTdbrCannotDeleteTable.
  EXPECT_EQ(TdbSessDeleteTable(session, u"motors", u""), kTdbrInvalidSession);
}

// The call-back is a plain function without a context argument, so its count has to live in a
// global, reset before each check.
int32_t gProgressCalls = 0;
int16_t CountProgress(int32_t, int32_t) {
  ++gProgressCalls;
  return 0;
}

// Goes through check, backup, compress and remove on a directory database. The steps build on each
// other: the backups open the tables that the removal at the end looks up.
TEST_F(SessionRoutines, TableMaintenanceOfAnOpenDatabase) {
  std::filesystem::create_directory(Disk("db"));
  MakeTable("db/motors.tdbt");
  MakeTable("db/parts.tdbt");
  const int16_t session = NewSession();
  // Without an open database there is nothing to work on.
  EXPECT_EQ(TdbSessCheckTable(session, 0, nullptr), kTdbrInvalidSession);
  EXPECT_EQ(TdbSessCompressDatabase(session), kTdbrInvalidSession);
  EXPECT_EQ(TdbSessBackupDatabase(session, 0, Path("saved")), kTdbrInvalidSession);
  EXPECT_EQ(TdbSessExistsTable(session, u"motors"), kTdbrInvalidSession);
  EXPECT_EQ(TdbSessRemoveTable(session, u"motors"), kTdbrInvalidSession);
  // The refused backup must not have created any part of its target.
  EXPECT_FALSE(Exists("saved"));
  ASSERT_EQ(TdbSessOpenDb(session, Path("db"), u"", u"", 4096, 0), kTdbrOk);
  const int16_t base = static_cast<int16_t>((session - 1) * 256);

  // A name matches with or without its extension, in any case, and with the database's full path.
  // Another extension or another directory gives 0, even though a table called motors exists in
  // the database.
  const struct {
    std::u16string Name;
    int16_t Expected;
  } exists[] = {{u"motors", 1},          {u"motors.tdbt", 1}, {u"MOTORS", 1},
                {Path("db/parts"), 1},   {u"motors.dat", 0},  {u"gone", 0},
                {Path("gone/motors"), 0}};
  for (const auto& c : exists)
    EXPECT_EQ(TdbSessExistsTable(session, c.Name), TTdbResult(c.Expected)) << dwUtf16ToUtf8(c.Name);

  // A check answers a cursor on its report; deleting the cursor closes the
  // report, which is temporary.
  const int16_t motors = TdbSessOpenTable(session, u"motors", u"", 15, false, false).Value();
  ASSERT_EQ(motors, base + 1);
  // Zero is not a table handle, so the second round runs the check without naming a table; it has
  // to deliver the same kind of report.
  for (const int16_t which : {motors, int16_t(0)}) {
    gProgressCalls = 0;
    const TTdbResult report = TdbSessCheckTable(session, which, CountProgress);
    ASSERT_GT(report.Value(), 0) << which;
    EXPECT_EQ(TableHdlKind(report.Value()), THdlKind::Local);
    EXPECT_GT(gProgressCalls, 0) << which;
    EXPECT_EQ(TdbTableGetRowCount(report.Value()), 0) << which;
    std::vector<char16_t> name(64, u'#');
    ASSERT_FALSE(TdbTableGetRltnName(report.Value(), name, 60, false).Failed());
    const std::u16string reportName(name.data());
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // name begins with "CheckResults"; whatever follows is left open.
    EXPECT_EQ(reportName.rfind(u"CheckResults", 0), 0u) << dwUtf16ToUtf8(reportName);
    EXPECT_EQ(TdbTableDelete(report.Value()), kTdbrOk);
    EXPECT_EQ(TdbSessFindRltnHdl(session, reportName), TTdbResult(0));
  }
  // The handle lies within this session's block but no table was opened under it, so the failure
  // is an engine error and not an invalid session.
  EXPECT_EQ(TdbSessCheckTable(session, static_cast<int16_t>(base + 99), nullptr), kTdbrEngineError);

  // Backups: an unmanaged database's tables are all copied, open or not; an
  // existing target is refused with its cause as the last error.
  EXPECT_EQ(TdbSessBackupDatabase(session, 0, Path("saved/dir")), kTdbrOk);
  EXPECT_TRUE(Exists("saved/dir/motors.tdbt"));
  EXPECT_TRUE(Exists("saved/dir/parts.tdbt"));
  EXPECT_EQ(TdbSessBackupDatabase(session, 1, Path("saved/box")), kTdbrOk);
  EXPECT_TRUE(Exists("saved/box.tdbd"));
  for (const int16_t type : {int16_t(0), int16_t(1)}) {
    // The same targets as before. For type 1 the name is given without .tdbd, so the routine has
    // to add the extension before it can notice the existing file. The cause, -72, is the one a
    // refused database creation gives.
    EXPECT_EQ(TdbSessBackupDatabase(session, type, Path(type == 0 ? "saved/dir" : "saved/box")),
              kTdbrEngineError);
    EXPECT_EQ(LastError(session).first, -72) << type;
  }
  EXPECT_EQ(TdbSessCompressDatabase(session), kTdbrOk);

  // Removing takes the table out of the database, never off the disk; one
  // that a cursor still uses stays.
  // The backups opened every table.
  const int16_t parts = TdbSessFindRltnHdl(session, u"parts").Value();
  ASSERT_GT(parts, 0);
  const TTdbResult cursor = TdbTableCreate(parts, u"busy");
  ASSERT_GT(cursor.Value(), 0);
  EXPECT_EQ(TdbSessRemoveTable(session, u"parts"), kTdbrEngineError);
  EXPECT_EQ(LastError(session).first, -175);
  // The refused removal must leave the table open under its old handle, since the cursor still
  // depends on it.
  EXPECT_EQ(TdbSessFindRltnHdl(session, u"parts"), TTdbResult(parts));
  EXPECT_EQ(TdbSessRemoveTable(session, u"motors"), kTdbrOk);
  EXPECT_EQ(TdbSessFindRltnHdl(session, u"motors"), TTdbResult(0));
  EXPECT_TRUE(Exists("db/motors.tdbt"));
  EXPECT_EQ(TdbTableDelete(cursor.Value()), kTdbrOk);
}

// A single-file database can be compressed only while none of its tables is held open by a cursor,
// so the same call is made once with a cursor and once without.
TEST_F(SessionRoutines, CompressingASingleFileDatabase) {
  const int16_t session = NewSession();
  ASSERT_EQ(TdbSessCreateDatabase(session, 1, Path("one"), 0, 1, u""), kTdbrOk);
  ASSERT_EQ(TdbSessOpenDb(session, Path("one.tdbd"), u"", u"", 4096, 0), kTdbrOk);
  const int16_t stmt = TdbSessCreateStatement(session).Value();
  ASSERT_GT(stmt, 0);
  ASSERT_EQ(TdbStmtSetSqlText(stmt, u"CREATE TABLE t (A INTEGER)"), kTdbrOk);
  ASSERT_EQ(TdbStmtPrepare(stmt, 0), kTdbrOk);
  ASSERT_EQ(TdbStmtExecute(stmt), 0);
  // The statement goes first, so that the cursor made below is the only thing that can stand in
  // the way of compressing.
  ASSERT_EQ(TdbStmtDelete(stmt), kTdbrOk);

  // A table a cursor holds open keeps its file open in the container.
  const int16_t rltn = TdbSessFindRltnHdl(session, u"t").Value();
  ASSERT_GT(rltn, 0);
  const TTdbResult cursor = TdbTableCreate(rltn, u"open");
  ASSERT_GT(cursor.Value(), 0);
  EXPECT_EQ(TdbSessCompressDatabase(session), kTdbrEngineError);
  // The error names the container file and not the table, because the container is what
  // compressing has to rewrite.
  EXPECT_EQ(LastError(session), std::make_pair(int16_t(-3), u"Error while writing to file \"" +
                                                                Path("one.tdbd") + u"\""));
  ASSERT_EQ(TdbTableDelete(cursor.Value()), kTdbrOk);
  EXPECT_EQ(TdbSessCompressDatabase(session), kTdbrOk);
  EXPECT_EQ(TdbSessExistsTable(session, u"t"), TTdbResult(1));
  // Compressing must keep the contents reachable: the table is still listed and can be opened
  // again in the same session.
  EXPECT_FALSE(TdbSessOpenTable(session, u"t", u"", 15, false, false).Failed());
}

// A close may fail at an optional step without the caller learning of it. Both sessions hold the
// same table here, so the first one to close meets exactly that case.
TEST_F(SessionRoutines, ClosingATableAnotherSessionHoldsIsNoFailure) {
  std::filesystem::create_directory(Disk("db"));
  MakeTable("db/motors.tdbt");
  const int16_t session = NewSession();
  const int16_t other = NewSession();
  // A first open builds the record-number index, noting the missing file.
  ASSERT_EQ(TdbSessOpenDb(other, Path("db"), u"", u"", 4096, 0), kTdbrOk);
  ASSERT_FALSE(TdbSessOpenTable(other, u"motors", u"", 15, false, false).Failed());
  ASSERT_EQ(TdbSessCloseDb(other), kTdbrOk);
  for (const int16_t s : {session, other}) {
    ASSERT_EQ(TdbSessOpenDb(s, Path("db"), u"", u"", 4096, 0), kTdbrOk);
    ASSERT_FALSE(TdbSessOpenTable(s, u"motors", u"", 15, false, false).Failed());
  }
  // The close cannot have the table to itself, which it only wanted for
  // tidying; that must not read as the session's last failure.
  ASSERT_EQ(TdbSessCloseDb(session), kTdbrOk);
  EXPECT_EQ(LastError(session), std::make_pair(int16_t(0), std::u16string()));
}

// Fake objects stand in for cursors and statements, since releasing goes by the session number an
// object reports. Closing the first session's database and deleting the second session must each
// clear both tables of their own entries only.
TEST_F(SessionRoutines, CloseAndDeleteReleaseOnlyTheSessionsHandles) {
  const int16_t first = NewSession();
  const int16_t second = NewSession();
  // Puts a fake owned by Session into the table and returns its handle. The maker is passed the
  // new handle but ignores it, because only the owner matters here.
  auto add = [](TTdbHandleTable& Table, int16_t Session) {
    return Table.Allocate([&](int16_t) { return std::make_unique<FakeHandleObject>(Session); })
        .Value();
  };
  const int16_t cursor1 = add(TdbCursorTable(), first);
  const int16_t cursor2 = add(TdbCursorTable(), second);
  const int16_t stmt1 = add(TdbStatementList(), first);
  const int16_t stmt2 = add(TdbStatementList(), second);

  ASSERT_EQ(TdbSessCloseDb(first), kTdbrOk);
  EXPECT_EQ(TableHdlKind(cursor1), THdlKind::Invalid);
  EXPECT_EQ(StmtHdlKind(stmt1), THdlKind::Invalid);
  EXPECT_EQ(TableHdlKind(cursor2), THdlKind::Local);

  ASSERT_EQ(TdbSessDelete(second), kTdbrOk);
  // The second session was made last and has just been deleted, so its handle is taken off the
  // fixture's list.
  FSessions.pop_back();
  EXPECT_EQ(TableHdlKind(cursor2), THdlKind::Invalid);
  EXPECT_EQ(StmtHdlKind(stmt2), THdlKind::Invalid);
}

// A cursor handle names a cursor only when its slot holds one: another
// object in the cursor table is no table to the routines, not a cursor read
// out of memory of another kind.
TEST_F(SessionRoutines, ASlotHoldingNoCursorIsNoTable) {
  const int16_t session = NewSession();
  const int16_t handle =
      TdbCursorTable()
          .Allocate([&](int16_t) { return std::make_unique<FakeHandleObject>(session); })
          .Value();
  ASSERT_GT(handle, 0);
  // The slot is occupied, yet the look-up gives null because the object in it is not a cursor. The
  // routines below depend on that null to answer kTdbrInvalidTable.
  EXPECT_EQ(TdbGetCursor(handle), nullptr);
  EXPECT_EQ(TdbTableFirst(handle), kTdbrInvalidTable.Value());
  EXPECT_EQ(TdbTableMoveBy(handle, 1), kTdbrInvalidTable.Value());
  TdbCursorTable().Release(handle);
}

// A look-up reads its slot without the table's lock, as every routine of a
// walk makes one: an object made on one thread is whole when another thread
// finds its handle, and the slots already taken read the same meanwhile.
TEST_F(SessionRoutines, HandlesMadeOnOneThreadAreFoundWholeOnAnother) {
  for (TTdbHandleTable* table : {&TdbCursorTable(), &TdbStatementList()}) {
    // Handle 1 shows that the table was empty at the start. Its session number, 77, differs from
    // its handle, so it is checked apart from the others, whose number equals their handle.
    const int16_t steady = table->Allocate([](int16_t) { return session_test::Fake(77); }).Value();
    ASSERT_EQ(steady, 1);
    std::atomic<bool> made{false};
    std::thread maker([&] {
      for (int16_t handle = 2; handle <= TTdbHandleTable::kMaxLocalHandle; ++handle)
        table->Allocate([](int16_t Handle) { return session_test::Fake(Handle); });
      made = true;
    });
    int32_t found = 0;
    bool steadyHeld = true;
    bool whole = true;
    for (bool last = false; !last;) {
      // The flag is read before the sweep, not after it. A sweep that begins with made already
      // true must find every object, which guarantees one complete pass; the earlier sweeps run
      // alongside the maker and are the ones that test the race.
      last = made;
      for (int16_t handle = 2; handle <= TTdbHandleTable::kMaxLocalHandle; ++handle)
        if (const ITdbHandleObject* object = table->Get(handle)) {
          // An object seen before it was fully built could report another number than its own
          // handle.
          whole = whole && object->SessionHdl() == handle;
          ++found;
        }
      const ITdbHandleObject* object = table->Get(steady);
      steadyHeld = steadyHeld && object != nullptr && object->SessionHdl() == 77;
    }
    // The join comes before the checks, and nothing between the thread's start and here may leave
    // the test early: destroying a thread that was not joined ends the program.
    maker.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(steadyHeld);
    // The maker adds one object for each handle from 2 up, so the last sweep alone finds
    // kMaxLocalHandle - 1. Earlier sweeps may count the same objects again, hence "at least".
    EXPECT_GE(found, TTdbHandleTable::kMaxLocalHandle - 1);
    table->Clear();
    EXPECT_EQ(table->Get(steady), nullptr);
  }
}

// Changes settings through the session routines and reads them back from the session's services
// object. Plain settings and net parameters work without a database; system settings and
// transactions need an open one.
TEST_F(SessionRoutines, SettingsAndNetParams) {
  const int16_t session = NewSession();
  const int16_t other = NewSession();
  TTdbServices& services = GetLocalSession(session)->Services();

  ASSERT_EQ(TdbSessSetSettings(session, true, false, false, 250), kTdbrOk);
  EXPECT_TRUE(services.CaseSensitive());
  EXPECT_FALSE(services.AutoCreateIndexes());
  EXPECT_EQ(services.LockingTimeout(), 250);
  EXPECT_EQ(TdbSessSetSystemSettings(session, 8192, 1024), kTdbrInvalidSession);  // not open
  EXPECT_EQ(TdbSessGetIsolationLevel(session), kTdbrInvalidSession);
  EXPECT_EQ(TdbSessBeginTransaction(session), kTdbrInvalidSession);

  api::TTdbNetParams params;
  ASSERT_EQ(TdbSessGetDefaultNetParams(session, params), kTdbrOk);
  EXPECT_EQ(std::u16string(params.NetDirs), u"AUTO");
  EXPECT_EQ(std::u16string(params.StationName), u"Undefined");
  EXPECT_EQ(params.ServerTimeout, 20000);
  // The station number is unsigned but also serves as the signed connection id, so it has to stay
  // within the range of an int32_t.
  EXPECT_LT(params.StationNo, 2147483647u);

  // Another live session's station number is refused.
  params.StationNo = static_cast<uint32_t>(GetLocalSession(other)->ConnectionId());
  EXPECT_EQ(TdbSessSetNetParams(session, params), kTdbrEngineError);
  EXPECT_EQ(LastError(session).first, -49);

  params.StationNo = 123456;
  const std::u16string privateDir = Path("private/dir");
  std::copy(privateDir.begin(), privateDir.end(), params.PrivateDir);
  // The terminator is written by hand because the copy above brings over only the characters of
  // the path.
  params.PrivateDir[privateDir.size()] = u'\0';
  ASSERT_EQ(TdbSessSetNetParams(session, params), kTdbrOk);
  EXPECT_EQ(services.StationId(), 123456u);
  // Setting the station number changes the connection id along with it, which is why a number held
  // by another live session had to be refused above.
  EXPECT_EQ(GetLocalSession(session)->ConnectionId(), 123456);
  EXPECT_EQ(services.StationName(), u"Undefined");
  // Neither level of the path existed before; the routine creates the whole private directory.
  EXPECT_TRUE(std::filesystem::is_directory(Disk("private/dir")));

  std::filesystem::create_directory(Disk("db"));
  ASSERT_EQ(TdbSessOpenDb(session, Path("db"), u"", u"", 4096, 0), kTdbrOk);
  ASSERT_EQ(TdbSessSetSystemSettings(session, 8192, 1024), kTdbrOk);
  EXPECT_EQ(services.DefIndPageSize(), 8192);
  EXPECT_EQ(services.DefBlobBlockSize(), 1024);
  ASSERT_EQ(TdbSessBeginTransaction(session), kTdbrOk);
  EXPECT_EQ(TdbSessGetIsolationLevel(session), TTdbResult(2));
  // A transaction cannot be started inside another. The refused call leaves the first one running,
  // so a single end is enough to bring the level from 2 back to 0.
  EXPECT_EQ(TdbSessBeginTransaction(session), kTdbrTransaction);
  EXPECT_EQ(TdbSessEndTransaction(session), kTdbrOk);
  EXPECT_EQ(TdbSessGetIsolationLevel(session), TTdbResult(0));

  api::TTdbDatabaseInfo info{};
  ASSERT_EQ(TdbSessGetDbInfo(session, info), kTdbrOk);
  EXPECT_EQ(info.ManagementLevel, 0);
  EXPECT_EQ(info.EncryptionMethod, 1);
}

// The first opens race to build the table's missing record-number index.
TEST_F(SessionRoutines, SessionsMadeAndDeletedFromSeveralThreads) {
  std::filesystem::create_directory(Disk("db"));
  MakeTable("db/motors.tdbt");
  const std::u16string location = Path("db");
  std::atomic<int32_t> failures{0};
  std::vector<std::thread> threads;
  // Four threads make 25 sessions each, 100 in all, but hold at most four at a time, so the limit
  // on slots is not what is tested here.
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int32_t i = 0; i < 25; ++i) {
        // The routine is called directly and not through NewSession, so the threads do not share
        // the fixture's list of sessions.
        const TTdbResult session = TdbCreateSession(u"");
        if (session.Failed()) {
          ++failures;
          continue;
        }
        const int16_t hdl = session.Value();
        if (TdbSessOpenDb(hdl, location, u"", u"", 1024, 0) != kTdbrOk) ++failures;
        if (TdbSessOpenTable(hdl, u"motors", u"", 15, false, false).Failed()) ++failures;
        // The session is deleted with its database still open, so the deletion itself has to close
        // the table and let go of the file system. The look-up after the join shows whether any of
        // the 100 rounds kept it.
        if (TdbSessDelete(hdl) != kTdbrOk) ++failures;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  TdwFileSystem* left = TdbGetPageManager().GetFileSystem(TdbResolvePath(location));
  EXPECT_EQ(left, nullptr);
  if (left != nullptr) TdbGetPageManager().ReleaseFileSystem(left);
}

}  // namespace
}  // namespace tdb
