/*
 * Tests the life of a database component: opening and closing its session, naming, transactions,
 * open modes, table definitions, passwords and the creation of databases. The tests make
 * components of their own, change properties and watch the handle, which is 0 while disconnected
 * and positive while connected. Many expected failures go through a helper that turns a raised
 * database error into its message, so that the wording is checked as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "tests/engine/access/ComponentFixture.h"

namespace tdb::components::test {
namespace {

// Extends the shared fixture with a file that can be made immutable. Such a file cannot be
// deleted, so TearDown clears the flag before the base class tears down.
class DatabaseConnection : public ComponentFixture {
 protected:
  void TearDown() override {
    if (!FImmutable.empty()) Chattr("-i", FImmutable);
    ComponentFixture::TearDown();
  }
  // The message of what Call raises as an EDatabaseError.
  template <typename TCall>
  static std::u16string Raised(TCall&& Call) {
    // Gives a fixed text when nothing is raised, so that a comparison with an expected message
    // fails; exceptions of other types pass through.
    try {
      Call();
    } catch (const db::EDatabaseError& e) {
      return e.Message();
    }
    return u"(nothing raised)";
  }
  static bool Chattr(const char* Flag, const std::string& Path) {
    const std::string command = std::string("chattr ") + Flag + " '" + Path + "' 2>/dev/null";
    // True only if chattr exits with 0. It needs rights and a file system that supports the flag,
    // so callers must be ready for false.
    return std::system(command.c_str()) == 0;
  }

  std::string FImmutable;
};

// The four events are gathered in one list, which checks their order over the whole cycle and that
// each fires once.
TEST_F(DatabaseConnection, ConnectsAndDisconnects) {
  TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
  std::vector<std::string> events;
  database.BeforeConnect = [&](db::TComponent&) { events.push_back("BeforeConnect"); };
  database.AfterConnect = [&](db::TComponent&) { events.push_back("AfterConnect"); };
  database.BeforeDisconnect = [&](db::TComponent&) { events.push_back("BeforeDisconnect"); };
  database.AfterDisconnect = [&](db::TComponent&) { events.push_back("AfterDisconnect"); };
  EXPECT_EQ(database.Handle(), 0);
  database.Open();
  EXPECT_TRUE(database.Connected());
  EXPECT_GT(database.Handle(), 0);
  EXPECT_EQ(database.DatabaseType(), TTdbDatabaseType::dbtDirectory);
  EXPECT_FALSE(database.ReadOnly());
  EXPECT_NE(database.ConnectionId(), 0u);
  database.Close();
  EXPECT_EQ(database.Handle(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect",
                                              "AfterDisconnect"}));

  TTdbDatabase defaults(nullptr);
  EXPECT_EQ(defaults.IndexPageSize(), 4096);
  EXPECT_EQ(defaults.BlobBlockSize(), 512);
  EXPECT_EQ(defaults.CacheSizeKB(), 40960);
  EXPECT_EQ(defaults.LockingTimeout(), 20000);
  EXPECT_TRUE(defaults.AutoCreateIndexes());
  defaults.SetName(u"Named");
  EXPECT_EQ(defaults.DatabaseName(), u"Named");  // an empty name takes the component's
  // The database name was taken over at the first SetName, so it is no longer empty and a later
  // renaming leaves it alone.
  defaults.SetName(u"Renamed");
  EXPECT_EQ(defaults.DatabaseName(), u"Named");
}

// Opening tells names apart by case, FindDatabase does not: Db and DB may both be open, but a
// search for db then matches two components and raises.
TEST_F(DatabaseConnection, ADuplicateNameNamesTheSecondComponent) {
  TTdbDatabase& first = NewDatabase(u"Db", u"Database1");
  TTdbDatabase& second = NewDatabase(u"Db", u"Database2");
  first.Open();
  EXPECT_EQ(Raised([&] { second.Open(); }), u"Duplicate database name: \"Database2\"");
  EXPECT_EQ(second.Handle(), 0);
  second.SetDatabaseName(u"DB");  // another case is another name
  second.Open();
  EXPECT_TRUE(second.Connected());

  // Data sets ignore case: two candidates are one too many.
  EXPECT_EQ(Raised([&] { TTdbDatabase::FindDatabase(u"db"); }),
            u"Database name \"db\" is not unique");
  // The component passed second is left out of the search, so one match remains. A name that no
  // component has gives a null pointer, not an error.
  EXPECT_EQ(TTdbDatabase::FindDatabase(u"db", &first), &second);
  EXPECT_EQ(TTdbDatabase::FindDatabase(u"Elsewhere"), nullptr);
}

TEST_F(DatabaseConnection, AMissingDatabaseLeavesTheConnectionClosed) {
  TTdbDatabase& database = NewDatabase(u"Db");
  database.SetLocation(Path("missing.tdbd"));
  const std::u16string message = Raised([&] { database.Open(); });
  EXPECT_EQ(message.substr(0, 17), u"Opening database ");
  EXPECT_NE(message.find(TdbFindErrorMsg(-58)), std::u16string::npos);
  // The session's reason is read before the session goes.
  EXPECT_NE(message.find(u". "), std::u16string::npos);
  // The positions differ only if the file name occurs at least twice in the message; were it
  // absent, both would be npos and the check would fail.
  EXPECT_NE(message.rfind(u"missing.tdbd"), message.find(u"missing.tdbd"));
  EXPECT_EQ(database.Handle(), 0);
  EXPECT_FALSE(database.ReadOnly());
  EXPECT_FALSE(database.Exclusive());
}

// The test sets neither ReadOnly nor Exclusive: opening a file that refuses writes turns both on.
TEST_F(DatabaseConnection, ADatabaseRefusingWritesOpensReadOnlyAndExclusive) {
  MakeCompound("single.tdbd");
  if (!Chattr("+i", Disk("single.tdbd"))) GTEST_SKIP() << "no immutable files here";
  // Stored only once the flag is set, so TearDown clears it even if a check below fails.
  FImmutable = Disk("single.tdbd");
  TTdbDatabase& database = NewDatabase(u"Db");
  database.SetLocation(Path("single.tdbd"));
  database.Open();
  EXPECT_TRUE(database.Connected());
  EXPECT_TRUE(database.ReadOnly());
  EXPECT_TRUE(database.Exclusive());
  EXPECT_EQ(database.DatabaseType(), TTdbDatabaseType::dbtSingleFile);
  EXPECT_EQ(TTdbDatabase::DataSetDirectory(&database, u"Db"), u"\\");
}

// Listing leaves a closed database closed and an open one open. Empty files are enough for a name
// to be listed.
TEST_F(DatabaseConnection, TableNamesComeWholeAndLeaveTheConnectionAsItWas) {
  std::vector<std::u16string> expected;
  for (int32_t i = 0; i < 45; ++i) {
    // Each name has 8 + 95 = 103 characters, so 45 of them make 4,635. Counting from 100 keeps the
    // numbers at three digits, so the expected names are already in sorted order.
    std::string name = "table" + std::to_string(100 + i) + std::string(95, 'x');
    WriteFile(name + ".tdbt", "");
    expected.push_back(dwUtf8ToUtf16(name));
  }
  TTdbDatabase& database = NewDatabase(u"Db");
  db::TStringList list;
  list.Add(u"stale");
  database.GetTableNames(list, true);
  EXPECT_EQ(list.Count(), 0);
  database.GetTableNames(list, false);
  EXPECT_FALSE(database.Connected());
  ASSERT_EQ(list.Count(), 45);  // more than 4,095 characters
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < list.Count(); ++i)
    names.push_back(list.Strings(i));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  database.Open();
  EXPECT_EQ(database.CreateTableNameList()->Count(), 45);
  EXPECT_TRUE(database.Connected());
}

// A table definition opens its table together with the database, without a table component.
// IndexOf ignores case, and Find answers an unknown name with a null pointer.
TEST_F(DatabaseConnection, TableDefsAreOpenedWithTheDatabase) {
  MakeTable("known.tdbt");
  TTdbDatabase& database = NewDatabase(u"Db");
  database.TableDefs().AddTableDef(u"known").SetUseEditLocks(false);
  database.Open();
  EXPECT_GT(TdbSessFindRltnHdl(database.Handle(), u"known").Value(), 0);
  EXPECT_EQ(database.TableDefs().IndexOf(u"KNOWN"), 0);
  EXPECT_EQ(database.TableDefs().Find(u"other"), nullptr);
  database.TableDefs().Items(0).SetUseEditLocks(true);  // applied at once
  database.Close();

  // A definition may name a table that does not exist; the error comes only with the next Open,
  // and its text says which stage failed.
  database.TableDefs().AddTableDef(u"missing");
  const std::u16string message = Raised([&] { database.Open(); });
  EXPECT_EQ(message.substr(0, 26), u"Setting table properties: ");
  database.Close();
}

// AddTable leaves its table open in the session with no cursor on it, while the cursor made here
// holds the other one in use. Closing the cached tables therefore drops only the first, whose
// lookup then gives 0.
TEST_F(DatabaseConnection, CachedTablesCloseUnlessInUse) {
  MakeTable("kept.tdbt");
  MakeTable("cached.tdbt");
  TTdbDatabase& database = NewDatabase(u"Db");
  database.Open();
  database.AddTable(u"cached");
  const int16_t kept =
      database.OpenTable(u"kept", u"", TTdbFlushMode::tfmDefault, kTdbAllRights, false);
  const int16_t cursor = TdbTableCreate(kept, u"user").Value();
  ASSERT_GT(cursor, 0);
  EXPECT_GT(TdbSessFindRltnHdl(database.Handle(), u"cached").Value(), 0);
  database.CloseCachedTables();
  EXPECT_EQ(TdbSessFindRltnHdl(database.Handle(), u"cached").Value(), 0);
  EXPECT_EQ(TdbSessFindRltnHdl(database.Handle(), u"kept").Value(), kept);
  EXPECT_EQ(TdbSessCloseUnneededTables(0), kTdbrInvalidSession);
  EXPECT_THROW(database.AddTable(u"missing"), EDuzudOZError);
}

// Without a handler the open fails with -12. With one, the handler supplies a key and asks for a
// retry: the wrong key brings a second call, the right one ends the asking.
TEST_F(DatabaseConnection, AnEncipheredTableAsksOnPassword) {
  MakeTable("secret.tdbt", u"sesame");
  TTdbDatabase& database = NewDatabase(u"Db");
  database.Open();
  try {
    database.OpenTable(u"secret", u"", TTdbFlushMode::tfmDefault, kTdbAllRights, false);
    FAIL() << "opened without its key";
  } catch (const EDuzudOZError& e) {
    EXPECT_EQ(e.TdbError(), -12);
    EXPECT_EQ(e.Message().substr(0, 24), u"Opening table \"secret\": ");
  }
  std::vector<std::u16string> offered;
  database.OnPassword = [&](db::TComponent* Sender, std::u16string_view TableName,
                            std::u16string& Key, bool& Retry) {
    EXPECT_EQ(Sender, &database);
    EXPECT_EQ(TableName, u"secret");
    offered.push_back(Key);
    Key = offered.size() == 1 ? u"wrong" : u"sesame";
    Retry = true;
  };
  EXPECT_GT(database.OpenTable(u"secret", u"", TTdbFlushMode::tfmDefault, kTdbAllRights, false), 0);
  EXPECT_EQ(offered, (std::vector<std::u16string>{u"", u""}));
}

// The mode is worked out without opening the database. From 0xF8F0 up, the rights fill the lowest
// four bits (edit and index give A, all give F), exclusive use adds 0x0100 and secure flushing
// 0x0200. Exclusive on either table or database is enough. For flushing the table's setting wins,
// and only its default falls back to the database's, so a fast table in a secure database stays at
// 0xF8F0.
TEST_F(DatabaseConnection, TableOpenModes) {
  TTdbDatabase& database = NewDatabase(u"Db");
  using F = TTdbFlushMode;
  using R = TTdbAccessRight;
  struct Case {
    const char* What;
    bool DatabaseExclusive;
    F DatabaseFlush;
    bool Exclusive;
    TTdbAccessRights Rights;
    F Flush;
    uint16_t Mode;
  };
  for (const Case& c : {
           Case{"nothing", false, F::tfmDefault, false, {}, F::tfmDefault, 0xF8F0},
           Case{"all rights", false, F::tfmDefault, false, kTdbAllRights, F::tfmDefault, 0xF8FF},
           Case{"edit and index",
                false,
                F::tfmDefault,
                false,
                {R::tarEdit, R::tarIndex},
                F::tfmDefault,
                0xF8FA},
           Case{"exclusive table", false, F::tfmDefault, true, {}, F::tfmDefault, 0xF9F0},
           Case{"exclusive database", true, F::tfmDefault, false, {}, F::tfmDefault, 0xF9F0},
           Case{"secure table", false, F::tfmDefault, false, {}, F::tfmSecure, 0xFAF0},
           Case{"secure database", false, F::tfmSecure, false, {}, F::tfmDefault, 0xFAF0},
           Case{"fast table in a secure database",
                false,
                F::tfmSecure,
                false,
                {},
                F::tfmFast,
                0xF8F0},
       }) {
    SCOPED_TRACE(c.What);
    // Set anew for each case, since the one component keeps the values of the case before.
    database.SetExclusive(c.DatabaseExclusive);
    database.SetFlushMode(c.DatabaseFlush);
    EXPECT_EQ(database.TableOpenMode(c.Exclusive, c.Rights, c.Flush), c.Mode);
  }
}

// Setters behave in three ways on an open connection: some refuse with a message, some are
// accepted and leave it open, and others close it.
TEST_F(DatabaseConnection, SettersOnAConnectedDatabase) {
  TTdbDatabase& database = NewDatabase(u"Db");
  database.Open();
  EXPECT_EQ(Raised([&] { database.SetDatabaseName(u"Other"); }),
            u"Cannot change the database name when connected");
  EXPECT_EQ(Raised([&] { database.SetLocation(u"/elsewhere"); }),
            u"Cannot change location while database is open");
  EXPECT_EQ(Raised([&] { database.SetPrivateDir(u"/elsewhere"); }),
            u"Cannot change private directory while database is open");
  EXPECT_EQ(Raised([&] { database.CreateDatabase(); }),
            u"Cannot change the database name when connected");
  database.SetCaseSensitive(true);
  database.SetIndexPageSize(8192);
  database.SetLogLevel(0x10002);
  database.SetExclusive(false);  // unchanged: stays connected
  EXPECT_TRUE(database.Connected());
  database.SetReadOnly(false);  // disconnects even though nothing changed
  EXPECT_FALSE(database.Connected());
  database.Open();
  // A real change closes the connection, and the new value is kept.
  database.SetExclusive(true);
  EXPECT_FALSE(database.Connected());
  EXPECT_TRUE(database.Exclusive());
}

// Asking whether a transaction runs is allowed on a closed database and gives false, while the
// calls that need a session raise one common message. Commit and Rollback both end the
// transaction.
TEST_F(DatabaseConnection, TransactionsNeedAConnection) {
  TTdbDatabase& database = NewDatabase(u"Db");
  const std::u16string disconnected = u"Cannot perform this action on a disconnected database";
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(Raised([&] { database.StartTransaction(); }), disconnected);
  EXPECT_EQ(Raised([&] { database.Commit(); }), disconnected);
  EXPECT_EQ(Raised([&] { database.Rollback(); }), disconnected);
  EXPECT_EQ(Raised([&] { database.CloseCachedTables(); }), disconnected);
  EXPECT_EQ(Raised([&] { database.SetTableProperties(u"t", true); }), disconnected);
  database.Open();
  database.StartTransaction();
  EXPECT_TRUE(database.InTransaction());
  database.Commit();
  EXPECT_FALSE(database.InTransaction());
  database.StartTransaction();
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());
  database.CloseCachedTables();
}

// Creating and deleting are called on a disconnected component and leave it so: the handle is 0
// after both, and using the new database takes an Open of its own.
TEST_F(DatabaseConnection, CreatesAndDeletesADatabaseWithASessionOfItsOwn) {
  TTdbDatabase& database = NewDatabase(u"New");
  database.SetLocation(Path("made"));
  database.CreateDatabase();
  EXPECT_EQ(database.Handle(), 0);
  EXPECT_TRUE(Exists("made"));
  database.Open();
  database.Close();
  database.DeleteDatabase();
  EXPECT_EQ(database.Handle(), 0);
}

// Numbers run on across owners: if the unowned component has 4, the next gets 5 and becomes
// Shared_5. A data set under the same owner follows the new name, although it named another
// database.
TEST_F(DatabaseConnection, AutomaticNamesNumberTheConnectionsOfAnOwner) {
  db::TComponent module(nullptr);
  TTdbDatabase first(&module);
  first.SetDatabaseName(u"Shared");
  TTdbDataSet table(&module);
  table.SetDatabaseName(u"Other");
  TTdbDatabase elsewhere(nullptr);
  elsewhere.SetDatabaseName(u"Far");
  elsewhere.SetAutoDatabaseName(true);
  const int32_t taken = elsewhere.SessionNumber();
  first.SetAutoDatabaseName(true);
  EXPECT_EQ(first.SessionNumber(), taken + 1);
  EXPECT_EQ(first.DatabaseName(), u"Shared_" + dwUtf8ToUtf16(std::to_string(taken + 1)));
  EXPECT_EQ(table.DatabaseName(), first.DatabaseName());

  // The owner now has two databases, so the automatic name is refused and the property stays
  // false. The unowned component did not count against the first one.
  TTdbDatabase second(&module);
  second.SetDatabaseName(u"Second");
  EXPECT_EQ(Raised([&] { second.SetAutoDatabaseName(true); }),
            u"Cannot enable AutoSessionName property with more than one session on a form or "
            u"data-module");
  EXPECT_FALSE(second.AutoDatabaseName());
}

// A null list is accepted. Otherwise there is one line per property, in the form
// Class.Property=Text, and the checks by position fix their order too.
TEST_F(DatabaseConnection, PropertyDescriptions) {
  TTdbDatabase& database = NewDatabase(u"Db");
  database.GetPropertyDescriptions(nullptr);
  db::TStringList lines;
  database.GetPropertyDescriptions(&lines);
  ASSERT_EQ(lines.Count(), 16);
  EXPECT_EQ(lines.Strings(0), u"TTdbDataBase.AutoDatabaseName=X");
  EXPECT_EQ(lines.Strings(2), u"TTdbDataBase.DatabaseName=Name der Datenbank");
  EXPECT_EQ(lines.Strings(15), u"TTdbDataBase.OnPassword=X");
}

}  // namespace
}  // namespace tdb::components::test
