/*
 * Drives the table and connection components over real table files and checks what a program using
 * them sees: rows, their order, messages and files on disk. A test builds its connection first,
 * because NewTable ties its tables to the connection name "Db", then acts on the tables and reads
 * them back with Walk or field by field. Refusals mostly go through MessageOf, which turns an
 * exception into its text. Tests with a second process start this same program again with a filter
 * and a directory in the environment; where both sides must overlap, they wait for each other
 * through .ready and .done files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/dwFiles.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "tests/engine/access/TableFixture.h"

namespace tdb::components::test {
namespace {

using ::testing::HasSubstr;
using V = db::TVariant;

// The rows are stored in this order, sorted neither by type nor by maker, so three walks can be
// told apart: without an index M4, M1, M3, M2, M5, by type M1 to M5, and by maker and type M3, M5,
// M1, M2, M4.
const std::vector<TMotorRow> kComponentMotors = {
    {u"M4", u"Ganz", 4.0}, {u"M1", u"Ganz", 1.5},       {u"M3", u"Elektromos", 3.0},
    {u"M2", u"Ganz", 2.2}, {u"M5", u"Elektromos", 5.5},
};

class TableComponent : public TableFixture {};

TEST_F(TableComponent, OpensOnTheFirstRowAndReadsTheIndexDefinitions) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.Open();
  EXPECT_EQ(table.FieldByName(u"Tipus").AsString(), u"M4");
  EXPECT_EQ(table.RecordCount(), 5);
  EXPECT_GT(table.RltnHdl(), 0);
  std::vector<std::u16string> names;
  table.GetIndexNames(names);
  EXPECT_THAT(names, ::testing::IsSupersetOf({u"ByTipus", u"ByGyarto"}));
  const db::TIndexDef& two = table.IndexDefs().FindIndex(u"ByGyarto");
  EXPECT_EQ(two.Fields(), u"Gyarto;Tipus");
}

TEST_F(TableComponent, IndexNameDropsTheExtensionAndKeepsTheCurrentRow) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.Open();
  table.Next();  // M1
  table.SetIndexName(u"ByTipus.ind");
  EXPECT_EQ(table.IndexName(), u"ByTipus");
  EXPECT_EQ(table.FieldByName(u"Tipus").AsString(), u"M1");
  EXPECT_EQ(Walk(table), (std::vector<std::u16string>{u"M1", u"M2", u"M3", u"M4", u"M5"}));

  // Choosing the order by fields empties IndexName. Elektromos sorts before Ganz, so M3 and M5
  // come first.
  table.SetIndexFieldNames(u"Gyarto;Tipus");
  EXPECT_EQ(table.IndexName(), u"");
  EXPECT_EQ(Walk(table), (std::vector<std::u16string>{u"M3", u"M5", u"M1", u"M2", u"M4"}));

  EXPECT_THAT(MessageOf([&] { table.SetIndexName(u"Nope"); }),
              HasSubstr("The index Nope does not exist"));
}

TEST_F(TableComponent, FindKeyAndFindNearest) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.SetIndexName(u"ByTipus");
  table.Open();
  EXPECT_TRUE(table.FindKey({V(u"M3")}));
  EXPECT_EQ(table.FieldByName(u"Teljesitmeny").AsFloat(), 3.0);
  // A search without a hit returns false and leaves the table on the row it had.
  EXPECT_FALSE(table.FindKey({V(u"M9")}));
  EXPECT_EQ(table.FieldByName(u"Tipus").AsString(), u"M3");

  // Keys compare as text, so M25 lies between M2 and M3 and the search stops on the next greater
  // key, M3. Z lies behind the last key, and the table then stands on the last row, M5.
  table.FindNearest({V(u"M25")});
  EXPECT_EQ(table.FieldByName(u"Tipus").AsString(), u"M3");
  table.FindNearest({V(u"Z")});
  EXPECT_EQ(table.FieldByName(u"Tipus").AsString(), u"M5");

  // After SetKey the assignment fills the search key and not the current row. GotoKey then looks
  // for M2, and the power 2.2 shows that its row was read.
  table.SetKey();
  table.FieldByName(u"Tipus").SetAsString(u"M2");
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(table.FieldByName(u"Teljesitmeny").AsFloat(), 2.2);
}

TEST_F(TableComponent, KeySearchesNeedASuitableIndex) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  // An order chosen by fields is not enough for a key search: FindKey is refused until an index is
  // chosen by name, although both sort by Tipus.
  table.SetIndexFieldNames(u"Tipus");
  table.Open();
  EXPECT_THAT(MessageOf([&] { table.FindKey({V(u"M1")}); }),
              HasSubstr("GotoKey needs an active index"));
  table.SetIndexName(u"ByTipus");
  EXPECT_THAT(MessageOf([&] {
                table.FindKey({V(u"M1"), V(u"x")});
              }),
              HasSubstr("Active index has only 1 fields"));
  TTdbTable& none = NewTable(u"None");
  none.Open();
  EXPECT_THAT(MessageOf([&] { none.FindNearest({V(u"M1")}); }),
              HasSubstr("This operation requires an active index."));
}

TEST_F(TableComponent, RangesOnATwoFieldIndex) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.SetIndexName(u"ByGyarto");
  table.Open();
  // From (Ganz, M2) to every row of Ganz.
  table.SetRange({V(u"Ganz"), V(u"M2")}, {V(u"Ganz")});
  EXPECT_EQ(Walk(table), (std::vector<std::u16string>{u"M2", u"M4"}));
  table.CancelRange();
  EXPECT_EQ(Walk(table).size(), 5u);

  // The same kind of range built step by step: the assignments after SetRangeStart and SetRangeEnd
  // fill the bounds, Post ends the entry of a bound, and ApplyRange puts both into force. Both
  // bounds belong to the range: in the order M3, M5, M1, M2, M4 it runs from (Elektromos, M5) to
  // (Ganz, M1) and yields M5 and M1.
  table.SetRangeStart();
  table.FieldByName(u"Gyarto").SetAsString(u"Elektromos");
  table.FieldByName(u"Tipus").SetAsString(u"M5");
  table.Post();
  table.SetRangeEnd();
  table.FieldByName(u"Gyarto").SetAsString(u"Ganz");
  table.FieldByName(u"Tipus").SetAsString(u"M1");
  table.Post();
  table.ApplyRange();
  EXPECT_EQ(Walk(table), (std::vector<std::u16string>{u"M5", u"M1"}));
  table.CancelRange();
  EXPECT_EQ(Walk(table).size(), 5u);
}

TEST_F(TableComponent, GotoCurrentFollowsAnotherTableOnTheSameFile) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& a = NewTable(u"A");
  TTdbTable& b = NewTable(u"B", u"motor.tdbt");
  a.SetIndexName(u"ByTipus");
  a.Open();
  b.Open();
  b.Next();
  b.Next();  // M3
  // Takes over the row of b but keeps the order of a: after M3 the index ByTipus leads to M4,
  // while the file order that b walks would lead to M2.
  a.GotoCurrent(b);
  EXPECT_EQ(a.FieldByName(u"Tipus").AsString(), u"M3");
  a.Next();
  EXPECT_EQ(a.FieldByName(u"Tipus").AsString(), u"M4");
}

TEST_F(TableComponent, LevelsNamesAndFiles) {
  RegisterDatabase({});
  TTdbTable& table = NewTable();
  for (int32_t level : {0, 7})
    EXPECT_THROW(table.SetTableLevel(level), db::EDatabaseError) << level;
  table.SetTableLevel(6);
  EXPECT_EQ(table.TableLevel(), 6);

  EXPECT_EQ(table.ShortName(), u"MOTOR");
  // Closed, the name comes from the connection's directory.
  const std::u16string fileName = table.TableFileName();
  EXPECT_THAT(dwUtf16ToUtf8(fileName), ::testing::EndsWith("motor.tdbt"));
  EXPECT_TRUE(dwIsExistingFile(fileName));
  EXPECT_TRUE(table.Exists());
  TTdbTable& missing = NewTable(u"Missing", u"nincs");
  EXPECT_FALSE(missing.Exists());
  // An empty table name makes Exists answer false without raising. The error comes with Open,
  // which names the component and leaves it inactive.
  TTdbTable& nameless = NewTable(u"Nameless", u"");
  EXPECT_FALSE(nameless.Exists());
  EXPECT_THAT(MessageOf([&] { nameless.Open(); }),
              HasSubstr("No table name defined for \"Nameless\"."));
  EXPECT_FALSE(nameless.Active());

  table.Open();
  EXPECT_THAT(dwUtf16ToUtf8(table.TableFileName()), ::testing::EndsWith("motor.tdbt"));
  EXPECT_THROW(table.SetExclusive(true), db::EDatabaseError);
}

TEST_F(TableComponent, TheConnectionChecksBacksUpCompressesAndRemovesTables) {
  TTdbDatabase& database = RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.Open();
  // A check's report opens in the result table; a sound table gives no rows.
  TTdbTable& result = NewTable(u"Result", u"");
  int32_t progress = 0;
  table.OnProgress = [&](TTdbDataSet&, int32_t, bool&) { ++progress; };
  // The cast gives both entries one type; with a bare nullptr the element type of the list could
  // not be deduced.
  for (TTdbTable* checked : {&table, static_cast<TTdbTable*>(nullptr)}) {
    progress = 0;
    database.Check(checked, result);
    // Only a checked table hears of the progress.
    EXPECT_EQ(progress > 0, checked != nullptr);
    ASSERT_TRUE(result.Active());
    EXPECT_EQ(result.RecordCount(), 0);
    EXPECT_NE(result.FindField(u"Description"), nullptr);
  }
  result.Close();
  EXPECT_TRUE(table.Active());

  database.Backup(Path("saved"), TTdbDatabaseType::dbtDirectory);
  EXPECT_TRUE(Exists("saved/motor.tdbt"));
  // The target exists from the first backup, so a second one into it is refused. The message names
  // the database being backed up, not the target.
  EXPECT_THAT(MessageOf([&] { database.Backup(Path("saved"), TTdbDatabaseType::dbtDirectory); }),
              HasSubstr("Backing up database " + dwUtf16ToUtf8(database.Location())));
  database.Backup(Path("box"), TTdbDatabaseType::dbtSingleFile);
  EXPECT_TRUE(Exists("box.tdbd"));
  database.Compress();  // a directory database stays as it is

  // A table in use stays in the database; removed, its file stays on disk.
  EXPECT_THAT(MessageOf([&] { database.RemoveTable(u"motor"); }), HasSubstr("Removing table"));
  // RemoveTable works once the table is closed. Afterwards the session finds no handle for the
  // name, while Exists still answers true because the file is there.
  table.Close();
  database.RemoveTable(u"motor");
  EXPECT_EQ(TdbSessFindRltnHdl(database.Handle(), u"motor"), TTdbResult(0));
  EXPECT_TRUE(Exists("motor.tdbt"));
  EXPECT_TRUE(table.Exists());

  database.Close();
  EXPECT_THAT(MessageOf([&] { database.Compress(); }),
              HasSubstr("Cannot perform this action on a disconnected database"));
  EXPECT_THAT(MessageOf([&] { database.Check(nullptr, result); }), HasSubstr("Checking database"));
}

TEST_F(TableComponent, TheConnectionExecutesStatementsThroughAQuery) {
  TTdbDatabase& database = RegisterDatabase(kComponentMotors);
  EXPECT_EQ(database.Execute(u"UPDATE motor SET Gyarto = 'Tatra' WHERE Gyarto = 'Ganz'"), 3);
  db::TParams params;
  params.CreateParam(db::TFieldType::ftString, u"t", db::TParamType::ptInput).SetAsString(u"M3");
  EXPECT_EQ(database.Execute(u"DELETE FROM motor WHERE Tipus = :t", &params), 1);
  // A statement the engine refuses raises and changes nothing.
  EXPECT_THAT(MessageOf([&] { database.Execute(u"DELETE FROM motor WHERE"); }),
              HasSubstr("The SQL command has an error"));
  TTdbTable& table = NewTable();
  table.SetIndexName(u"ByTipus");
  table.Open();
  EXPECT_EQ(Walk(table), (std::vector<std::u16string>{u"M1", u"M2", u"M4", u"M5"}));
  EXPECT_EQ(Walk(table, u"Gyarto"),
            (std::vector<std::u16string>{u"Tatra", u"Tatra", u"Tatra", u"Elektromos"}));
}

TEST_F(TableComponent, TheConnectionRunsStoredProceduresOfTheSessionsProgram) {
  TTdbDatabase& database = RegisterDatabase(kComponentMotors);
  TTdbLocalSession& session = *GetLocalSessionOf(database.Handle());
  TTplUnitList units{{u"StoredProcs.tpl", u"", u"",
                      u"vardef calls: integer;\nprocedure Count\n  calls := calls + 1;\nendproc\n",
                      false}};
  session.CompileProgram(units, u"", u"");
  database.LoadProgram(u"StoredProcs");
  // Reads the first variable of the first module, so calls has to stay the first declaration in
  // the source text above.
  auto calls = [&] {
    TTplVariable* v = session.TplProgram().GetModule(0)->GetVariable(0);
    return v->DataType()->GetInteger(*v->DataValuePtr());
  };
  // The procedure works on the tables of the open data sets; without one
  // the engine refuses it.
  EXPECT_THAT(MessageOf([&] { database.ExecuteProcedure(u"Count"); }),
              HasSubstr("Executing procedure \"Count\""));
  EXPECT_EQ(calls(), 0);
  TTdbTable& table = NewTable();
  table.Open();
  database.ExecuteProcedure(u"Count");
  database.ExecuteProcedure(u"count");
  EXPECT_EQ(calls(), 2);
  EXPECT_THAT(MessageOf([&] { database.ExecuteProcedure(u"Missing"); }),
              HasSubstr("Executing procedure \"Missing\""));
}

TEST_F(TableComponent, CalcExpressionGivesTheValueInTheVariantOfItsType) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.Open();
  struct Case {
    std::u16string_view Expression;
    V Expected;
  };
  const Case cases[] = {
      {u"6 * 7", V(int64_t{42})},
      {u"1.5 * 3", V(4.5)},
      {u"'ab' + 'c'", V(u"abc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Expression));
    EXPECT_EQ(table.CalcExpression(c.Expression), c.Expected);
  }
  // Columns read the row the data set stands on.
  EXPECT_EQ(table.CalcExpression(u"Teljesitmeny * 2"), V(8.0));
  table.Next();
  EXPECT_EQ(table.CalcExpression(u"Teljesitmeny * 2"), V(3.0));
  // An expression that does not compile, and one that fails on evaluation,
  // raise the expression's error with the expression in it.
  for (std::u16string_view failing : {u"6 *", u"1 / 0"}) {
    // Caught by hand and not through MessageOf, because the checks read the expression and the
    // negative code from the exception object. An exception of another type passes this handler
    // and fails the test.
    try {
      table.CalcExpression(failing);
      ADD_FAILURE() << dwUtf16ToUtf8(failing) << " gave a value";
    } catch (const EDuzudOZExpressionError& e) {
      EXPECT_EQ(e.Expression(), failing);
      EXPECT_LT(e.TdbError(), 0);
    }
  }
}

TEST_F(TableComponent, ReplaceSetsFieldsOnTheRowsTheFilterAccepts) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.Open();
  int32_t reports = 0;
  table.OnProgress = [&](TTdbDataSet&, int32_t, bool&) { ++reports; };
  // The comma inside the quoted text does not split the expressions.
  EXPECT_EQ(table.Replace(u"Teljesitmeny > 3", u"Gyarto, Tipus", u"'Ganz, Bp', Tipus + \"x\""), 2);
  // The filter accepts M4 with 4.0 and M5 with 5.5; M3 has exactly 3.0, which is not greater than
  // 3. In file order these are the first and the last row. Fields and expressions pair up by
  // position, so Gyarto gets the quoted text and Tipus its own old value with an x.
  EXPECT_EQ(
      Walk(table, u"Gyarto"),
      (std::vector<std::u16string>{u"Ganz, Bp", u"Ganz", u"Elektromos", u"Ganz", u"Ganz, Bp"}));
  EXPECT_EQ(Walk(table), (std::vector<std::u16string>{u"M4x", u"M1", u"M3", u"M2", u"M5x"}));
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(MessageOf([&] { table.Replace(u"", u"Gyarto, Tipus", u"'a'"); }),
            "Number of fields differs from number of expressions");
  EXPECT_THAT(MessageOf([&] { table.Replace(u"Tipus = ", u"Tipus", u"'a'"); }),
              HasSubstr("Checking filter expression Tipus = "));
  // An empty filter lets the rows through, so the division by zero is met while replacing. The
  // message shows the assignment as field:=expression;.
  EXPECT_THAT(MessageOf([&] { table.Replace(u"", u"Teljesitmeny", u"Teljesitmeny / 0"); }),
              HasSubstr("Replacing Teljesitmeny:=Teljesitmeny / 0;"));
  EXPECT_EQ(Walk(table), (std::vector<std::u16string>{u"M4x", u"M1", u"M3", u"M2", u"M5x"}));
}

TEST_F(TableComponent, LocksTheTable) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.Open();
  table.LockTable(TTdbLockType::tltWriteLock);
  table.UnlockTable(TTdbLockType::tltWriteLock);
  table.LockTable(TTdbLockType::tltTotalLock);
  table.UnlockTable(TTdbLockType::tltTotalLock);
  TTdbTable& closed = NewTable(u"Closed");
  EXPECT_THROW(closed.LockTable(TTdbLockType::tltWriteLock), db::EDatabaseError);
}

TEST_F(TableComponent, AFileThatRefusesWritingOpensReadOnly) {
  // The superuser is not bound by permission bits, so the table would open for writing and the
  // check below could not hold.
  if (geteuid() == 0) GTEST_SKIP() << "root writes any file";
  RegisterDatabase(kComponentMotors);
  // The right is taken away after RegisterDatabase, since filling the table has to write the file.
  // The right to read stays, and Open falls back to it.
  std::filesystem::permissions(Disk("motor.tdbt"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  TTdbTable& table = NewTable();
  table.Open();
  EXPECT_EQ(Walk(table).size(), 5u);
  EXPECT_FALSE(table.CanModify());
}

}  // namespace
}  // namespace tdb::components::test

// ---------------------------------------------------------------------------
// Other processes.

namespace tdb::components::test {
namespace {

// A photo of a few hundred kilobytes.
std::vector<uint8_t> Photo() {
  // 307217 bytes are no multiple of 1024, so the end of the photo falls inside a block. The
  // formula gives both processes the same bytes without passing them on: they begin with 7, 38 and
  // 69, and the pattern repeats after 251 bytes, out of step with block sizes that are powers of
  // two.
  std::vector<uint8_t> bytes(300 * 1024 + 17);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>((i * 31 + 7) % 251);
  return bytes;
}

// The child's connection and register table on the parent's directory.
struct TChildTable {
  // ChildDirectory must not be null here, which is why the child tests look at it before they
  // create this object. The connection is named and open before the table opens on it as Db.
  TChildTable() {
    TdbStartInterface();
    Database.SetName(u"ChildDatabase");
    Database.SetDatabaseName(u"Db");
    Database.SetLocation(dwUtf8ToUtf16(ChildDirectory()));
    Database.SetLockingTimeout(10);
    Database.Open();
    Table.SetName(u"Motor");
    Table.SetDatabaseName(u"Db");
    Table.SetTableName(u"motor");
    Table.Open();
  }
  // Closes in the reverse order of opening. The members are destroyed only after this body has
  // run, so both are closed by hand before TdbStopInterface.
  ~TChildTable() {
    Table.Close();
    Database.Close();
    TdbStopInterface();
  }
  TTdbDatabase Database{nullptr};
  TTdbTable Table{nullptr};
};

// In an ordinary run of the program this test skips itself; SpawnChild selects it by filter and
// sets the directory. It reads the row the table opens on, which is the one the parent wrote to.
TEST(TableComponentMultiProcessChild, ReadsThePhoto) {
  if (ChildDirectory() == nullptr) GTEST_SKIP() << "runs as the child of another test";
  TChildTable child;
  auto& photo = static_cast<db::TBlobField&>(child.Table.FieldByName(u"Foto"));
  EXPECT_TRUE(photo.AsBytes() == Photo());
}

TEST(TableComponentMultiProcessChild, HoldsTheFirstRowInEdit) {
  if (ChildDirectory() == nullptr) GTEST_SKIP() << "runs as the child of another test";
  const std::string dir = ChildDirectory();
  TChildTable child;
  child.Table.Edit();
  // Written after Edit, so the parent goes on once the row is held. The temporary stream closes
  // its file at the end of the statement.
  std::ofstream(dir + "/edit.ready").put('1');
  EXPECT_TRUE(AwaitFile(dir + "/edit.done"));
  child.Table.Cancel();
}

TEST(TableComponentMultiProcessChild, HoldsTheTableOpen) {
  if (ChildDirectory() == nullptr) GTEST_SKIP() << "runs as the child of another test";
  const std::string dir = ChildDirectory();
  TChildTable child;
  std::ofstream(dir + "/open.ready").put('1');
  EXPECT_TRUE(AwaitFile(dir + "/open.done"));
}

// While another process has the table open, an exclusive open is refused,
// also where this connection opened the table for shared use and closed it
// (the connection keeps it cached); and a refused exclusive open keeps
// nobody out: a shared open goes on, here and in the other process's
// absence an exclusive one too.
TEST_F(TableComponent, AnExclusiveOpenIsRefusedWhileAnotherProcessHasTheTableMultiProcess) {
  RegisterDatabase(kComponentMotors);
  const pid_t child = SpawnChild("TableComponentMultiProcessChild.HoldsTheTableOpen", FDir.Path());
  ASSERT_GT(child, 0);
  // Kept in a variable and asserted further down: leaving the test here would skip writing
  // open.done and waiting for the child to end.
  const bool ready = AwaitFile(Disk("open.ready"));
  TTdbTable& table = NewTable();
  const struct {
    const char* Name;
    bool SharedFirst;
  } cases[] = {{"cached by the filling", false}, {"opened shared and closed", true}};
  for (const auto& c : cases) {
    if (!ready) break;
    SCOPED_TRACE(c.Name);
    if (c.SharedFirst) {
      table.SetExclusive(false);
      table.Open();
      table.Close();
    }
    table.SetExclusive(true);
    EXPECT_THROW(table.Open(), std::exception);
    EXPECT_FALSE(table.Active());
    table.SetExclusive(false);
    EXPECT_NO_THROW(table.Open());
    EXPECT_EQ(table.RecordCount(), 5);
    table.Close();
  }
  // ChildPassed waits for the child to end, so its hold on the table is gone before the exclusive
  // open below.
  std::ofstream(Disk("open.done")).put('1');
  EXPECT_TRUE(ChildPassed(child));
  ASSERT_TRUE(ready);
  table.SetExclusive(true);
  EXPECT_NO_THROW(table.Open()) << "the other process is gone";
  EXPECT_EQ(table.RecordCount(), 5);
  table.Close();
}

TEST_F(TableComponent, APhotoWrittenHereReadsBackInAnotherProcessMultiProcess) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.Open();
  table.Edit();
  static_cast<db::TBlobField&>(table.FieldByName(u"Foto")).SetAsBytes(Photo());
  // Post and Close come before the child starts, so that it finds the photo in the file.
  table.Post();
  table.Close();
  EXPECT_TRUE(
      ChildPassed(SpawnChild("TableComponentMultiProcessChild.ReadsThePhoto", FDir.Path())));
}

TEST_F(TableComponent, EditingARowAnotherProcessEditsGoesToOnEditErrorMultiProcess) {
  RegisterDatabase(kComponentMotors, 10);
  TTdbTable& table = NewTable();
  table.Open();
  const pid_t child =
      SpawnChild("TableComponentMultiProcessChild.HoldsTheFirstRowInEdit", FDir.Path());
  ASSERT_GT(child, 0);
  const bool ready = AwaitFile(Disk("edit.ready"));
  std::vector<std::string> messages;
  table.OnEditError = [&](db::TDataSet&, db::EDatabaseError& E, db::TDataAction& Action) {
    messages.push_back(E.what());
    // The first error asks for another attempt and the second gives up. Two messages therefore
    // prove that daRetry tried again, and daAbort ends Edit with EAbort.
    Action = messages.size() == 1 ? db::TDataAction::daRetry : db::TDataAction::daAbort;
  };
  if (ready) {
    table.First();
    EXPECT_THROW(table.Edit(), db::EAbort);
  }
  std::ofstream(Disk("edit.done")).put('1');
  EXPECT_TRUE(ChildPassed(child));
  ASSERT_TRUE(ready);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_THAT(messages[0], HasSubstr("Entering record"));
  EXPECT_EQ(table.State(), db::TDataSetState::dsBrowse);
  // Free again.
  table.Edit();
  table.Cancel();
}

}  // namespace
}  // namespace tdb::components::test

namespace tdb::components::test {
namespace {

TEST_F(TableComponent, OpeningReadsFullTextIndexesAndUsage) {
  TTdbDatabase& database = MotorsDatabase();
  TTdbTable& table = NewTable(u"Motors", u"motors");
  table.Open();
  EXPECT_EQ(table.FulltextIndexDefs().Count(), 0);
  // The index is made in the catalog beneath the component, which reads its definitions when it
  // opens. That is why the table is closed and opened again before the count becomes 1.
  ASSERT_EQ(cursor_test::CreateFullTextIndex(GetLocalSessionOf(database.Handle())->Catalog(),
                                             TdbGetCursor(table.Handle())->Relation(),
                                             Path("words.tdbt")),
            0);
  table.Close();
  table.Open();
  ASSERT_EQ(table.FulltextIndexDefs().Count(), 1);
  const TTdbFulltextIndexDef& def = table.FulltextIndexDefs().Items(0);
  EXPECT_EQ(def.Name(), u"Text");
  EXPECT_EQ(def.Fields, u"Name");
  EXPECT_THAT(dwUtf16ToUtf8(def.Dictionary), HasSubstr("words"));
  EXPECT_EQ(table.ForeignKeyDefs().Count(), 0);

  api::TTdbTableUsage usage{};
  table.GetUsage(usage);
  EXPECT_GE(usage.UserCount, 1);
}

}  // namespace
}  // namespace tdb::components::test

namespace tdb::components::test {
namespace {

TEST_F(TableComponent, AReadOnlyTableRefusesChangesAndAssignCopiesTheSettings) {
  RegisterDatabase(kComponentMotors);
  TTdbTable& table = NewTable();
  table.SetReadOnly(true);
  table.SetIndexName(u"ByTipus");
  table.SetCapacity(500);
  table.Open();
  EXPECT_FALSE(table.CanModify());
  EXPECT_THROW(table.Edit(), db::EDatabaseError);

  TTdbTable& copy = NewTable(u"Copy", u"");
  // The settings go onto a closed component with an empty table name. M1 as its first row after
  // Open shows the copied index at work, since the file order begins with M4.
  copy.Assign(table);
  EXPECT_EQ(copy.TableName(), u"motor");
  EXPECT_EQ(copy.IndexName(), u"ByTipus");
  EXPECT_TRUE(copy.ReadOnly());
  EXPECT_EQ(copy.IndexDefs().Count(), table.IndexDefs().Count());
  copy.Open();
  EXPECT_EQ(copy.FieldByName(u"Tipus").AsString(), u"M1");
}

}  // namespace
}  // namespace tdb::components::test
