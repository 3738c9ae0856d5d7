/*
 * Tests a local session against real files: how a location becomes a directory or single-file
 * database, how sessions share file systems through the page manager's registry, how databases are
 * created and deleted, and how tables, station numbers and the user break behave. NewSession
 * stores each session in the process-wide session table, and Open sets the catalog's location and
 * exclusive flag before OpenDb. Registered then looks up a resolved path in the registry, so a
 * reference left by a close or a refused open shows up as a failure. TearDown deletes the sessions
 * by handle, because the table outlives a single test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbLockFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbBaseTable.h"
#include "platform/os/Random.h"
#include "tests/TestProcess.h"
#include "tests/engine/access/DatabaseFixture.h"

namespace tdb {
namespace {

// Answers the numbers it is given, then 1, 2, 3, ...
class ScriptedRandom : public tvl::os::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<uint32_t> Values) : FValues(std::move(Values)) {}
  // The bound is ignored, so a script must hold numbers the caller can take as they are. Once the
  // script is used up the answers keep rising from 1, so a caller that draws until it finds an
  // unused number still ends.
  uint32_t Random(uint32_t) override {
    if (FNext < FValues.size()) return FValues[FNext++];
    return ++FAfter;
  }

 private:
  std::vector<uint32_t> FValues;
  size_t FNext = 0;
  uint32_t FAfter = 0;
};

// True when the registry holds a file system under Key (the look-up's
// reference is given back at once).
bool Registered(std::u16string_view Key) {
  TdwFileSystem* fs = TdbGetPageManager().GetFileSystem(Key);
  if (fs != nullptr) TdbGetPageManager().ReleaseFileSystem(fs);
  return fs != nullptr;
}

class LocalSession : public session_test::DatabaseFixture {
 protected:
  // A session stored in the process's session table, as the interface
  // makes them.
  TTdbLocalSession& NewSession() {
    // The typed reference is taken before ownership moves into a base-class pointer, the form
    // AddSession accepts. It is good only until the session is deleted from the table. Initialize
    // has to follow AddSession because it needs the handle given there.
    auto made = std::make_unique<TTdbLocalSession>();
    TTdbLocalSession& session = *made;
    std::unique_ptr<TTdbSession> stored = std::move(made);
    const int16_t handle = GlobalSessionList.AddSession(stored);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(session.Initialize(handle), 0);
    FHandles.push_back(handle);
    return session;
  }
  void TearDown() override {
    for (int16_t handle : FHandles)
      GlobalSessionList.DeleteSession(handle);
  }

  // Both settings are written on every call, so a session that was opened exclusively before goes
  // back to shared unless the caller asks again.
  int16_t Open(TTdbLocalSession& Session, std::u16string Location, bool Exclusive = false) {
    Session.Catalog().SetLocation(std::move(Location));
    Session.Catalog().SetExclusive(Exclusive);
    return Session.OpenDb();
  }

  std::vector<int16_t> FHandles;
};

// One session runs through all the cases in turn, so each open, whether refused or closed again,
// must leave the session fit for the next.
TEST_F(LocalSession, LocationDecidesKindAndPlace) {
  std::filesystem::create_directory(Disk("db"));
  WriteFile("db/db.tdbd", "anything");
  WriteFile("db/plain.txt", "x");
  MakeCompound("one.tdbd");
  struct Case {
    std::string Location;
    int16_t Result;
    TTdbDatabaseType Kind;
    std::string Place;  // the data file system's key
  };
  const Case cases[] = {
      {"db", 0, dbtDbDirectory, "db"},
      {"db/", 0, dbtDbDirectory, "db"},
      {"db/db.tdbd", 0, dbtDbDirectory, "db"},  // the control file opens its directory
      {"db/plain.txt", 0, dbtDbDirectory, "db"},
      {"one.tdbd", 0, dbtSingleFile, "one.tdbd"},
      {"one", 0, dbtSingleFile, "one.tdbd"},  // ".tdbd" appended
      {"missing.xyz", -37, dbtDbDirectory, ""},
      {"missing", -37, dbtDbDirectory, ""},  // missing.tdbd does not exist either
      {"db/new/sub.dat", -37, dbtDbDirectory, ""},
  };
  TTdbLocalSession& session = NewSession();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Location);
    ASSERT_EQ(Open(session, Path(c.Location)), c.Result);
    if (c.Result < 0) {
      EXPECT_EQ(session.Services().LastErrorCode(), kTdbeFileNotFoundOrDenied);
      // The message names the path that was finally tried. "missing" has no extension and is
      // reported as missing.tdbd, while missing.xyz and db/new/sub.dat are reported as given.
      EXPECT_EQ(session.Services().LastErrorMsg(),
                u"File not found or access denied: \"" + Path(c.Location) +
                    (c.Location == "missing" ? u".tdbd" : u"") + u"\"");
      EXPECT_FALSE(session.IsOpen());
      EXPECT_EQ(session.Services().OSFileSystem(), nullptr);
      continue;
    }
    EXPECT_TRUE(session.IsOpen());
    EXPECT_EQ(session.Services().DatabaseType(), c.Kind);
    // The key is built from Place, not Location: "db", "db/" and "db/plain.txt" must all end at
    // the entry of the directory db.
    const std::u16string key = TdbResolvePath(Path(c.Place));
    TdwFileSystem* data = TdbGetPageManager().GetFileSystem(key);
    EXPECT_EQ(data, session.Services().DataFileSystem());
    // The look-up took a reference of its own. Unless it is given back before CloseDb, the entry
    // would outlive the session and the check after the close would fail.
    if (data != nullptr) TdbGetPageManager().ReleaseFileSystem(data);
    EXPECT_EQ(session.CloseDb(), 0);
    EXPECT_FALSE(Registered(key)) << "references left after close";
    EXPECT_FALSE(Registered(u"")) << "references left after close";
  }
  // A refused open creates nothing on the way: the missing parent directory of sub.dat is still
  // missing.
  EXPECT_FALSE(Exists("db/new"));
}

TEST_F(LocalSession, OneEntryPerDirectoryWhateverTheSpelling) {
  // The subdirectory is needed for the spelling "db/sub/..", which leads back to db only if sub
  // exists.
  std::filesystem::create_directories(Disk("db/sub"));
  std::filesystem::create_directory_symlink(Disk("db"), Disk("link"));
  const std::string spellings[] = {"db", "db/./", "db/sub/..", "link", "db//"};
  std::vector<TTdbLocalSession*> sessions;
  for (const std::string& spelling : spellings) {
    TTdbLocalSession& session = NewSession();
    ASSERT_EQ(Open(session, Path(spelling)), 0) << spelling;
    sessions.push_back(&session);
  }
  for (TTdbLocalSession* session : sessions)
    EXPECT_EQ(session->Services().DataFileSystem(), sessions[0]->Services().DataFileSystem());
  const std::u16string key = TdbResolvePath(Path("db"));
  // Five sessions share one entry, which must last until the fifth closes. If the second CloseDb
  // gave back a reference too, the five would be used up during the third pass and the check in
  // the fourth would fail.
  for (TTdbLocalSession* session : sessions) {
    EXPECT_TRUE(Registered(key));
    session->CloseDb();
    session->CloseDb();  // harmless on a closed session
  }
  EXPECT_FALSE(Registered(key));
}

TEST_F(LocalSession, ControlFileWrittenOnceAndNeverRead) {
  std::filesystem::create_directory(Disk("Parts"));
  std::filesystem::create_directory(Disk("a.b"));
  TTdbLocalSession& session = NewSession();
  ASSERT_EQ(Open(session, Path("Parts")), 0);
  session.CloseDb();
  EXPECT_EQ(ReadFile("Parts/Parts.tdbd"),
            "DuzudOZ database control file for directory-based database");
  // 58 is the length of the text itself, so neither a line end nor a terminating zero follows it.
  EXPECT_EQ(ReadFile("Parts/Parts.tdbd").size(), 58u);

  // Foreign content shows both halves of the rule: the open succeeds without checking the text,
  // and an existing control file is not written again.
  WriteFile("Parts/Parts.tdbd", "left as it is");
  ASSERT_EQ(Open(session, Path("Parts")), 0);
  session.CloseDb();
  EXPECT_EQ(ReadFile("Parts/Parts.tdbd"), "left as it is");

  ASSERT_EQ(Open(session, Path("a.b")), 0);
  session.CloseDb();
  // The directory's own extension is dropped before ".tdbd" is added, so a.b gets a.tdbd and not
  // a.b.tdbd.
  EXPECT_EQ(Listing("a.b"), std::set<std::string>{"a.tdbd"});
}

TEST_F(LocalSession, SingleFileSharedInProcessButNotExclusively) {
  MakeCompound("one.tdbd");
  const std::u16string key = TdbResolvePath(Path("one.tdbd"));
  TTdbLocalSession& first = NewSession();
  TTdbLocalSession& second = NewSession();
  TTdbLocalSession& third = NewSession();
  ASSERT_EQ(Open(first, Path("one.tdbd")), 0);
  ASSERT_EQ(Open(second, Path("one")), 0);
  EXPECT_EQ(first.Services().DataFileSystem(), second.Services().DataFileSystem());

  // Within the process the refusal is -130 with its own "in use" error; a holder in another
  // process gives -37 instead, as the multi-process test shows.
  EXPECT_EQ(Open(third, Path("one.tdbd"), true), -130);
  EXPECT_EQ(third.Services().LastErrorCode(), kTdbeFileInUse);
  EXPECT_EQ(third.Services().LastErrorMsg(), u"The file is in use by another user");
  EXPECT_FALSE(third.IsOpen());

  first.CloseDb();
  second.CloseDb();
  EXPECT_FALSE(Registered(key));

  // Whoever holds it exclusively keeps it: a shared second open is refused
  // too, and the refusal gives back what it took.
  ASSERT_EQ(Open(first, Path("one.tdbd"), true), 0);
  EXPECT_EQ(Open(second, Path("one.tdbd")), -130);
  // Only first is closed here. A reference kept by second's refused open would leave the key
  // registered and fail the next check.
  first.CloseDb();
  EXPECT_FALSE(Registered(key));
  EXPECT_FALSE(Registered(u""));
}

TEST_F(LocalSession, ExclusiveOpenRefusedWhileAnotherProcessHoldsItMultiProcess) {
  MakeCompound("one.tdbd");
  tvl_test::HelperProcess helper("tdb_compoundhelper", {"open", Disk("one.tdbd")});
  // Reading this line makes the test wait until the helper really holds the file; without it the
  // exclusive open could come first and succeed.
  ASSERT_EQ(helper.ReadLine(), "opened");
  TTdbLocalSession& session = NewSession();
  EXPECT_EQ(Open(session, Path("one.tdbd"), true), -37);
  EXPECT_EQ(session.Services().LastErrorCode(), kTdbeFileNotFoundOrDenied);
  EXPECT_FALSE(Registered(TdbResolvePath(Path("one.tdbd"))));
  EXPECT_FALSE(Registered(u""));
  // Shared, both processes may use it.
  EXPECT_EQ(Open(session, Path("one.tdbd")), 0);
  session.CloseDb();
  // With the session's shared open closed and the helper gone, nobody holds the file, so the same
  // exclusive open that was refused above now works.
  helper.Kill();
  EXPECT_EQ(Open(session, Path("one.tdbd"), true), 0);
  session.CloseDb();
}

TEST_F(LocalSession, CreateDatabaseOfBothKinds) {
  std::filesystem::create_directory(Disk("existing"));
  WriteFile("taken.tdbd", "not a database");
  std::filesystem::create_directory(Disk("box.tdbd"));
  struct Case {
    TTdbDatabaseType Kind;
    std::string Name;
    int16_t Result;
    int16_t LastError;
  };
  // A single-file name without extension gets ".tdbd", so "taken" and "box" run into the entries
  // made above. Missing parent directories are created for both kinds. An existing directory is
  // accepted as a database directory, but a file of that name is not.
  const Case cases[] = {
      {dbtSingleFile, "new", 0, 0},
      {dbtSingleFile, "deep/down/new.tdbd", 0, 0},
      {dbtSingleFile, "taken", -54, 72},
      {dbtSingleFile, "box", -54, 72},  // box.tdbd is a directory
      {dbtDbDirectory, "existing", 0, 0},
      {dbtDbDirectory, "fresh/dir", 0, 0},
      {dbtDbDirectory, "taken.tdbd", -54, 141},
  };
  TTdbLocalSession& session = NewSession();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without this, the error of a refused case would still stand when the next good one is
    // checked: "existing" expects 0 right after "box" left 72.
    session.Services().ClearLastError();
    EXPECT_EQ(session.CreateDatabase(c.Kind, Path(c.Name), tmlUnmanaged, temNone, u""), c.Result);
    EXPECT_EQ(session.Services().LastErrorCode(), c.LastError);
  }
  EXPECT_TRUE(TdwCompoundFileIntf::IsCompoundFile(Path("new.tdbd")));
  EXPECT_TRUE(TdwCompoundFileIntf::IsCompoundFile(Path("deep/down/new.tdbd")));
  EXPECT_EQ(ReadFile("taken.tdbd"), "not a database");
  EXPECT_TRUE(std::filesystem::is_directory(Disk("fresh/dir")));

  // A managed database holds its two catalog tables.
  EXPECT_EQ(session.CreateDatabase(dbtDbDirectory, Path("managed"), tmlManaged, temNone, u""), 0);
  EXPECT_TRUE(Exists("managed/sys_UserTables.tdbt"));
  EXPECT_TRUE(Exists("managed/sys_UserColumns.tdbt"));
  EXPECT_FALSE(session.IsOpen());

  // Creating needs a closed session. On an open one the call throws instead of answering a
  // negative code, so callers cannot rely on the result alone.
  ASSERT_EQ(Open(session, Path("existing")), 0);
  EXPECT_THROW(session.CreateDatabase(dbtDbDirectory, Path("other"), tmlUnmanaged, temNone, u""),
               Exception);
  session.CloseDb();
}

TEST_F(LocalSession, DeleteDatabaseRemovesOnlyItsOwnFiles) {
  std::filesystem::create_directories(Disk("db/keep"));
  MakeTable("db/motors.tdbt");
  MakeTable("db/parts.tdbt");
  WriteFile("db/notes.txt", "mine");
  TTdbLocalSession& session = NewSession();
  ASSERT_EQ(Open(session, Path("db")), 0);  // writes the control file
  session.CloseDb();
  ASSERT_TRUE(Exists("db/db.tdbd"));

  ASSERT_EQ(session.DeleteDatabase(Path("db"), u""), 0)
      << dwUtf16ToUtf8(session.Services().LastErrorMsg());
  EXPECT_FALSE(session.IsOpen());
  // Both tables and the control file are gone, while the subdirectory, the foreign file and the
  // directory itself stay.
  EXPECT_EQ(Listing("db"), (std::set<std::string>{"keep", "notes.txt"}));

  MakeCompound("one.tdbd");
  // Deleting completes the name as opening does: "one" finds one.tdbd.
  ASSERT_EQ(session.DeleteDatabase(Path("one"), u""), 0);
  EXPECT_FALSE(Exists("one.tdbd"));
  EXPECT_FALSE(Registered(TdbResolvePath(Path("one.tdbd"))));

  EXPECT_EQ(session.DeleteDatabase(Path("gone.xyz"), u""), -37);
}

TEST_F(LocalSession, DeleteDatabaseFailsWhenATableStays) {
  std::filesystem::create_directory(Disk("db"));
  MakeTable("db/open.tdbt");
  MakeTable("db/secret.tdbt", u"key");
  TTdbLocalSession& session = NewSession();
  // The enciphered table does not open without its key: the database is
  // not deleted, and the failure names the table.
  EXPECT_LT(session.DeleteDatabase(Path("db"), u""), 0);
  EXPECT_EQ(session.Services().LastErrorCode(), kTdbeFileNotDeleted);
  EXPECT_TRUE(Exists("db/secret.tdbt"));
  session.CloseDb();
}

TEST_F(LocalSession, AddTableOpensByNameInTheDatabase) {
  std::filesystem::create_directory(Disk("db"));
  MakeTable("db/motors.tdbt");
  MakeTable("db/secret.tdbt", u"key");
  TTdbLocalSession& session = NewSession();
  ASSERT_EQ(Open(session, Path("db")), 0);
  const int16_t index = session.AddTable(u"motors", u"", 15, false);
  ASSERT_EQ(index, 1) << dwUtf16ToUtf8(session.Services().LastErrorMsg());
  EXPECT_EQ(session.Catalog().FindRltnIdx(u"motors"), 1);
  // The table logs into its lock file under the session's station number.
  TTdbTableUsage usage;
  // The cast to a reference throws if the relation is not a base table, so the test cannot go on
  // with a wrong type.
  ASSERT_EQ(dynamic_cast<TTdbBaseTable&>(*session.Catalog().GetRelation(1)).GetUsage(usage), 0);
  ASSERT_EQ(usage.UserCount, 1);
  bool found = false;
  // Slots not in use are skipped and the match may sit in any slot. The session name must be the
  // station number written in decimal.
  for (const TTdbUserLockInfo& user : usage.UserInfo)
    found = found || (user.InUse != 0 && user.SessionId == session.ConnectionId() &&
                      user.SessionName == std::to_string(session.ConnectionId()));
  EXPECT_TRUE(found);
  EXPECT_EQ(session.AddTable(u"secret", u"wrong", 15, false), -38);
  // The open with the wrong key took no place in the catalog: the next good one gets 2, directly
  // after motors.
  EXPECT_EQ(session.AddTable(u"secret", u"key", 15, false), 2);
  EXPECT_EQ(session.AddTable(u"missing", u"", 15, false), -37);
  session.CloseDb();
  EXPECT_EQ(session.Catalog().RelationCount(), 0);
}

TEST_F(LocalSession, StationNumbersAreUniqueAmongLiveSessions) {
  // The first session draws 0, which is no valid number, then 5. The second draws 5, which is
  // taken, then 0, then 7. The last 5 is for the third session, after the first has been deleted.
  ScriptedRandom random({0, 5, 5, 0, 7, 5});
  tvl::os::ScopedRandomSource scoped(random);
  TTdbLocalSession& first = NewSession();
  TTdbLocalSession& second = NewSession();
  EXPECT_EQ(first.ConnectionId(), 5);
  EXPECT_EQ(first.Services().StationId(), 5u);
  EXPECT_EQ(first.Services().StationName(), u"5");
  EXPECT_EQ(second.ConnectionId(), 7);
  // Deletes the first session, so its reference must not be used from here on.
  GlobalSessionList.DeleteSession(FHandles.front());
  // The number of a deleted session is free again.
  EXPECT_EQ(NewSession().ConnectionId(), 5);
}

class FakeBreakSource : public TTdbBreakSource {
 public:
  // Each press is answered once. A call without a press takes the counter below zero, which still
  // reads as no key, so the test assigns Pressed instead of adding to it.
  bool TakeBreakKey() override { return Pressed-- > 0; }
  int32_t Pressed = 0;
};

TEST_F(LocalSession, UserBreakReadsTheFlagThenTheBreakSource) {
  TTdbLocalSession& session = NewSession();
  EXPECT_FALSE(session.UserBreak());  // no source installed
  FakeBreakSource source;
  TTdbBreakSource* previous = TdbSetBreakSource(&source);
  EXPECT_FALSE(session.UserBreak());
  source.Pressed = 1;
  EXPECT_TRUE(session.UserBreak());
  EXPECT_FALSE(session.UserBreak());  // the key was taken
  // No press is left in the source at this point, so the break can only come from the session's
  // own flag.
  session.CtrlU = true;
  EXPECT_TRUE(session.UserBreak());
  // The source lives on this test's stack; left installed, the global pointer would dangle for
  // later tests.
  TdbSetBreakSource(previous);
}

}  // namespace
}  // namespace tdb
