#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/query/catalog/CatalogIntegrityFixture.h"
#include "tests/engine/query/sql/SqlScriptFixture.h"

namespace tdb {
namespace {

// A motor register of Id, Name, Power (indexed) and Maker.
class SqlWriteCommands : public SqlScriptFixture {
 protected:
  void SetUp() override {
    SqlScriptFixture::SetUp();
    ASSERT_EQ(Run(u"CREATE TABLE Motors (Id AUTOINC, Name VARCHAR(20), Power INTEGER, "
                  u"Maker VARCHAR(10))"),
              0)
        << LastError();
    ASSERT_EQ(Run(u"CREATE INDEX ByPower ON Motors (Power)"), 0) << LastError();
  }

  // Rows of a table Rated (K INTEGER, V INTEGER) whose keys in record
  // order go up, back, repeat, are NULL (with V 7), then 4 and 3.
  void FillRated() {
    for (const char16_t* text :
         {u"INSERT INTO Rated (K) VALUES (2)", u"INSERT INTO Rated (K) VALUES (5)",
          u"INSERT INTO Rated (K) VALUES (1)", u"INSERT INTO Rated (K) VALUES (1)",
          u"INSERT INTO Rated (V) VALUES (7)", u"INSERT INTO Rated (K) VALUES (4)",
          u"INSERT INTO Rated (K) VALUES (3)"})
      ASSERT_EQ(Run(text), 1) << LastError();
  }
};

TEST_F(SqlWriteCommands, InsertWithAndWithoutColumnList) {
  EXPECT_EQ(Run(u"INSERT INTO Motors (Name, Power) VALUES ('M1', 10)"), 1) << LastError();
  // Without a list the values fill the first columns in order.
  EXPECT_EQ(Run(u"INSERT INTO Motors VALUES (7, 'M2')"), 1) << LastError();
  EXPECT_EQ(Rows(u"Motors"), (std::vector<std::string>{"1|M1|10|", "7|M2||"}));

  EXPECT_EQ(Run(u"INSERT INTO Motors (Name, Power, Maker) VALUES ('M3', 30)"), -64);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeColumnCountMismatch);
  EXPECT_EQ(Rows(u"Motors").size(), 2u);
}

TEST_F(SqlWriteCommands, UpdateChangesEachChosenRowOnce) {
  EXPECT_EQ(Run(u"UPDATE Motors SET Power = 1"), 0);  // no records
  for (const char16_t* text : {u"INSERT INTO Motors (Name, Power) VALUES ('M1', 10)",
                               u"INSERT INTO Motors (Name, Power) VALUES ('M2', 20)",
                               u"INSERT INTO Motors (Name, Power) VALUES ('M3', 3)"})
    ASSERT_EQ(Run(text), 1) << LastError();
  // The key of the condition's index moves up: each row still changes once.
  EXPECT_EQ(Run(u"UPDATE Motors SET Power = Power + 100 WHERE Power > 5"), 2) << LastError();
  EXPECT_EQ(Rows(u"Motors"), (std::vector<std::string>{"1|M1|110|", "2|M2|120|", "3|M3|3|"}));
  EXPECT_EQ(Run(u"UPDATE Motors SET Maker = 'X'"), 3) << LastError();
  EXPECT_EQ(Run(u"UPDATE Motors SET Maker = 'Y' WHERE Power > 1000"), 0);
}

// Values from sub-queries, correlated or not, over a table of makers by
// power: each row takes its own, and an empty sub-query gives NULL.
TEST_F(SqlWriteCommands, UpdateTakesValuesFromSubQueries) {
  ASSERT_EQ(Run(u"CREATE TABLE Makers (Name VARCHAR(10), Power INTEGER)"), 0) << LastError();
  for (const char16_t* text : {u"INSERT INTO Makers (Name, Power) VALUES ('Ganz', 10)",
                               u"INSERT INTO Makers (Name, Power) VALUES ('Csepel', 20)",
                               u"INSERT INTO Motors (Name, Power) VALUES ('M1', 10)",
                               u"INSERT INTO Motors (Name, Power) VALUES ('M2', 20)",
                               u"INSERT INTO Motors (Name, Power) VALUES ('M3', 30)"})
    ASSERT_EQ(Run(text), 1) << LastError();
  struct Case {
    const char16_t* Text;
    int16_t Changed;
    std::vector<std::string> Expected;  // the motors after it, in turn
  };
  const std::vector<Case> cases = {
      {u"UPDATE Motors SET Maker = (SELECT Name FROM Makers WHERE Makers.Power = Motors.Power)",
       3,
       {"1|M1|10|Ganz", "2|M2|20|Csepel", "3|M3|30|"}},
      {u"UPDATE Motors SET Maker = (SELECT Name FROM Makers WHERE Power = 20)",
       3,
       {"1|M1|10|Csepel", "2|M2|20|Csepel", "3|M3|30|Csepel"}},
      {u"UPDATE Motors SET Power = (SELECT MAX(Power) FROM Makers WHERE Makers.Power < "
       u"Motors.Power) WHERE Power > 10",
       2,
       {"1|M1|10|Csepel", "2|M2|10|Csepel", "3|M3|20|Csepel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Text));
    EXPECT_EQ(Run(c.Text), c.Changed) << LastError();
    EXPECT_EQ(Rows(u"Motors"), c.Expected);
  }
}

// Correlated sub-queries over an indexed table of grades, for outer rows
// whose keys go up, go back, repeat, are NULL or match nothing; a grade
// that several rows give, and a sub-query over the changed table itself.
TEST_F(SqlWriteCommands, CorrelatedUpdatesGiveEachRowItsOwnValue) {
  ASSERT_EQ(Run(u"CREATE TABLE Grades (K INTEGER, G INTEGER)"), 0) << LastError();
  ASSERT_EQ(Run(u"CREATE INDEX ByK ON Grades (K)"), 0) << LastError();
  ASSERT_EQ(Run(u"CREATE TABLE Rated (K INTEGER, V INTEGER)"), 0) << LastError();
  for (const char16_t* text :
       {u"INSERT INTO Grades (K, G) VALUES (3, 30)", u"INSERT INTO Grades (K, G) VALUES (1, 10)",
        u"INSERT INTO Grades (K, G) VALUES (2, 20)", u"INSERT INTO Grades (K, G) VALUES (2, 20)",
        u"INSERT INTO Grades (K, G) VALUES (5, 50)", u"INSERT INTO Grades (G) VALUES (99)"})
    ASSERT_EQ(Run(text), 1) << LastError();
  FillRated();
  struct Case {
    const char16_t* Text;
    int16_t Changed;
    std::vector<std::string> Expected;  // Rated after it, in record order
  };
  const std::vector<Case> cases = {
      {u"UPDATE Rated SET V = (SELECT G FROM Grades WHERE Grades.K = Rated.K)",
       7,
       {"2|20", "5|50", "1|10", "1|10", "|", "4|", "3|30"}},
      // A key whose every row fails the rest of the condition gives NULL.
      {u"UPDATE Rated SET V = (SELECT G FROM Grades WHERE Grades.K = Rated.K AND G > 25) "
       u"WHERE K >= 2",
       4,
       {"2|", "5|50", "1|10", "1|10", "|", "4|", "3|30"}},
      {u"UPDATE Rated SET V = (SELECT G FROM Grades WHERE Grades.K > Rated.K AND G < 25) "
       u"WHERE K < 3",
       3,
       {"2|", "5|50", "1|20", "1|20", "|", "4|", "3|30"}},
      // The sub-query reads the table it changes, row by row and grouped.
      {u"UPDATE Rated SET V = (SELECT K FROM Rated R2 WHERE R2.K = Rated.K - 1)",
       7,
       {"2|1", "5|4", "1|", "1|", "|", "4|3", "3|2"}},
      {u"UPDATE Rated SET V = (SELECT MAX(K) FROM Rated R2 WHERE R2.K < Rated.K)",
       7,
       {"2|1", "5|4", "1|", "1|", "|", "4|3", "3|2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Text));
    EXPECT_EQ(Run(c.Text), c.Changed) << LastError();
    EXPECT_EQ(Rows(u"Rated"), c.Expected);
  }
}

// A correlated sub-query's equality over an index of the sub-query's
// table, for keys of each type and for an outer value of another type than
// the key: each row finds the first row of its own key, a key with
// duplicates the first of them, a key without rows or a NULL gets NULL.
TEST_F(SqlWriteCommands, CorrelatedUpdatesFindTheirKeyOfEveryType) {
  const struct {
    const char16_t* OuterType;
    const char16_t* KeyType;
    const char16_t* Keys[3];  // ascending
  } cases[] = {
      {u"INTEGER", u"INTEGER", {u"-5", u"0", u"70000"}},
      {u"SMALLINT", u"SMALLINT", {u"-3", u"1", u"2"}},
      // Beyond the key column's range: no key, no value.
      {u"INTEGER", u"SMALLINT", {u"-3", u"1", u"70000"}},
      {u"DOUBLE", u"DOUBLE", {u"-2.25", u"0.0", u"1.5"}},
      {u"INTEGER", u"DOUBLE", {u"-2", u"0", u"3"}},
      {u"DATE", u"DATE", {u"DATE '1999-01-02'", u"DATE '2023-12-31'", u"DATE '2024-05-01'"}},
      {u"VARCHAR(10)", u"VARCHAR(10)", {u"'alma'", u"'b'", u"'körte'"}},
      {u"VARCHAR(4)", u"VARCHAR(10)", {u"'a'", u"'abcd'", u"'b'"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::u16string grades = u"Grades" + dwUtf8ToUtf16(std::to_string(++n));
    const std::u16string rated = u"Rated" + dwUtf8ToUtf16(std::to_string(n));
    SCOPED_TRACE(dwUtf16ToUtf8(rated + u": " + c.OuterType + u" = " + c.KeyType));
    ASSERT_EQ(Run(u"CREATE TABLE " + grades + u" (K " + c.KeyType + u", G INTEGER)"), 0)
        << LastError();
    ASSERT_EQ(Run(u"CREATE INDEX ByK ON " + grades + u" (K)"), 0) << LastError();
    ASSERT_EQ(Run(u"CREATE TABLE " + rated + u" (K " + c.OuterType + u", V INTEGER)"), 0)
        << LastError();
    // Key 1 twice, key 0 once, key 2 not at all, and a NULL key.
    const std::vector<std::pair<const char16_t*, const char16_t*>> gradeRows = {
        {c.Keys[1], u"11"}, {c.Keys[0], u"10"}, {u"NULL", u"99"}, {c.Keys[1], u"12"}};
    for (const auto& [key, grade] : gradeRows)
      ASSERT_EQ(Run(u"INSERT INTO " + grades + u" (K, G) VALUES (" + key + u", " + grade + u")"), 1)
          << LastError();
    for (const char16_t* key : {c.Keys[2], c.Keys[1], u"NULL", c.Keys[0], c.Keys[1]})
      ASSERT_EQ(Run(u"INSERT INTO " + rated + u" (K) VALUES (" + key + u")"), 1) << LastError();
    // The rows' keys as the table shows them, V still NULL.
    std::vector<std::string> expected = Rows(rated);
    ASSERT_EQ(expected.size(), 5U);
    for (const auto& [row, grade] : {std::pair{1, "11"}, std::pair{3, "10"}, std::pair{4, "11"}})
      expected[static_cast<size_t>(row)] += grade;
    EXPECT_EQ(Run(u"UPDATE " + rated + u" SET V = (SELECT G FROM " + grades + u" WHERE " + grades +
                  u".K = " + rated + u".K)"),
              5)
        << LastError();
    EXPECT_EQ(Rows(rated), expected);
  }
}

// A sub-query over a child table whose rule carries the parent's new key
// over to it: the UPDATE writes that table too, row by row.
TEST_F(SqlWriteCommands, CorrelatedUpdateOfAParentKeyCarriesItToTheChildItReads) {
  ASSERT_EQ(Run(u"CREATE TABLE Parents (K INTEGER, CONSTRAINT PK PRIMARY KEY (K))"), 0)
      << LastError();
  ASSERT_EQ(Run(u"CREATE TABLE Children (P INTEGER, N INTEGER, CONSTRAINT FK FOREIGN KEY (P) "
                u"REFERENCES Parents (K) ON UPDATE CASCADE)"),
            0)
      << LastError();
  for (const char16_t* text :
       {u"INSERT INTO Parents (K) VALUES (1)", u"INSERT INTO Parents (K) VALUES (2)",
        u"INSERT INTO Children (P, N) VALUES (1, 11)",
        u"INSERT INTO Children (P, N) VALUES (2, 12)"})
    ASSERT_EQ(Run(text), 1) << LastError();
  EXPECT_EQ(Run(u"UPDATE Parents SET K = (SELECT N FROM Children WHERE Children.P = Parents.K)"), 2)
      << LastError();
  EXPECT_EQ(Rows(u"Parents"), (std::vector<std::string>{"11", "12"}));
  EXPECT_EQ(Rows(u"Children"), (std::vector<std::string>{"11|11", "12|12"}));
}

// Key changes of the parents between which the child table gets a rule
// (ALTER TABLE) and is closed and opened again: each change after the rule
// came carries the new key over to the child, none before it does.
TEST_F(SqlWriteCommands, AKeyChangeFollowsRulesAddedAndTablesReopenedSinceTheLastOne) {
  for (const char16_t* text : {u"CREATE TABLE Parents (K INTEGER, CONSTRAINT PK PRIMARY KEY (K))",
                               u"CREATE TABLE Children (P INTEGER, N INTEGER)"})
    ASSERT_EQ(Run(text), 0) << LastError();
  for (const char16_t* text :
       {u"INSERT INTO Parents (K) VALUES (1)", u"INSERT INTO Parents (K) VALUES (2)",
        u"INSERT INTO Parents (K) VALUES (3)", u"INSERT INTO Children (P, N) VALUES (2, 20)",
        u"INSERT INTO Children (P, N) VALUES (3, 30)"})
    ASSERT_EQ(Run(text), 1) << LastError();
  EXPECT_EQ(Run(u"UPDATE Parents SET K = 11 WHERE K = 1"), 1) << LastError();
  ASSERT_EQ(Run(u"ALTER TABLE Children ADD CONSTRAINT FK FOREIGN KEY (P) REFERENCES Parents (K) "
                u"ON UPDATE CASCADE"),
            0)
      << LastError();
  EXPECT_EQ(Run(u"UPDATE Parents SET K = 12 WHERE K = 2"), 1) << LastError();
  EXPECT_EQ(Rows(u"Children"), (std::vector<std::string>{"12|20", "3|30"}));
  TTdbRltnIdxSet children{};
  TdbIncludeRltnIdx(children, FCatalog.FindRltnIdx(u"Children"));
  FCatalog.CloseRelations(children);
  ASSERT_GE(FCatalog.OpenTable(Path(u"Children.tdbt"), u"", 15, true, false, false), 1)
      << LastError();
  EXPECT_EQ(Run(u"UPDATE Parents SET K = 13 WHERE K = 3"), 1) << LastError();
  EXPECT_EQ(Rows(u"Parents"), (std::vector<std::string>{"11", "12", "13"}));
  EXPECT_EQ(Rows(u"Children"), (std::vector<std::string>{"12|20", "13|30"}));
}

// A key change that the rule cannot carry over to a child, a grandchild
// restricting the child's key, stops the UPDATE at that row with the
// refusal: the row before it keeps its change and its child's, the refused
// parent and its child stay as they were.
TEST_F(SqlWriteCommands, AKeyChangeAChildRefusesStopsTheUpdateAtItsRow) {
  for (const char16_t* text :
       {u"CREATE TABLE Parents (K INTEGER, CONSTRAINT PK PRIMARY KEY (K))",
        u"CREATE TABLE Children (P INTEGER, CONSTRAINT PK PRIMARY KEY (P), CONSTRAINT FK "
        u"FOREIGN KEY (P) REFERENCES Parents (K) ON UPDATE CASCADE)",
        u"CREATE TABLE Grand (Q INTEGER, CONSTRAINT FG FOREIGN KEY (Q) REFERENCES Children (P))"})
    ASSERT_EQ(Run(text), 0) << LastError();
  for (const char16_t* text :
       {u"INSERT INTO Parents (K) VALUES (1)", u"INSERT INTO Parents (K) VALUES (9)",
        u"INSERT INTO Children (P) VALUES (1)", u"INSERT INTO Children (P) VALUES (9)",
        u"INSERT INTO Grand (Q) VALUES (9)"})
    ASSERT_EQ(Run(text), 1) << LastError();
  EXPECT_EQ(Run(u"UPDATE Parents SET K = K + 10"), -25);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeIntegrityRuleViolated) << LastError();
  EXPECT_EQ(Rows(u"Parents"), (std::vector<std::string>{"11", "9"}));
  EXPECT_EQ(Rows(u"Children"), (std::vector<std::string>{"11", "9"}));
  EXPECT_EQ(Rows(u"Grand"), (std::vector<std::string>{"9"}));
}

// The n-th write of a statement whose rule carries each parent's change to
// its children fails, for every n the statement reaches: the statement
// fails and leaves parents and children as they were, or it succeeds whole,
// in this session and in the files opened afresh.
TEST_F(SqlWriteCommands, AWriteFailingInAStatementOverParentsAndChildrenLeavesAllOrNothing) {
  using Texts = std::vector<std::string>;
  const struct {
    const char16_t* Rule;
    const char16_t* Text;
    Texts Parents;
    Texts Children;
  } cases[] = {
      {u"ON UPDATE CASCADE", u"UPDATE Parents SET K = 9 WHERE K = 1", {"9", "3"}, {"3", "9", "9"}},
      {u"ON DELETE CASCADE", u"DELETE FROM Parents WHERE K = 1", {"3"}, {"3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Rule));
    int64_t failed = 0;
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE("write " + std::to_string(n));
      FCatalog.CloseUnneededTables(false, false);
      for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
        if (const std::string name = entry.path().filename().string();
            name.starts_with("Parents") || name.starts_with("Children"))
          std::filesystem::remove_all(entry.path());
      ASSERT_EQ(Run(u"CREATE TABLE Parents (K INTEGER, CONSTRAINT PK PRIMARY KEY (K))"), 0)
          << LastError();
      ASSERT_EQ(Run(u"CREATE TABLE Children (P INTEGER, CONSTRAINT FK FOREIGN KEY (P) "
                    u"REFERENCES Parents (K) " +
                    std::u16string(c.Rule) + u")"),
                0)
          << LastError();
      for (const char16_t* text :
           {u"INSERT INTO Parents (K) VALUES (1)", u"INSERT INTO Parents (K) VALUES (3)",
            u"INSERT INTO Children (P) VALUES (3)", u"INSERT INTO Children (P) VALUES (1)",
            u"INSERT INTO Children (P) VALUES (1)"})
        ASSERT_EQ(Run(text), 1) << LastError();
      TTdbStatement statement(FCatalog);
      ASSERT_EQ(statement.SetText(c.Text), 0) << LastError();
      ASSERT_EQ(statement.Prepare(), 0) << LastError();
      tvl::os::ArmFault({tvl::os::FaultOperation::Write, n, EIO, false, false});
      const int32_t result = statement.Execute();
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      if (result < 0) {
        ++failed;
        EXPECT_TRUE(injected) << LastError();
      }
      const Texts parents = result < 0 ? Texts{"1", "3"} : c.Parents;
      const Texts children = result < 0 ? Texts{"3", "1", "1"} : c.Children;
      EXPECT_EQ(Rows(u"Parents"), parents);
      EXPECT_EQ(Rows(u"Children"), children);
      statement.Unprepare();
      FCatalog.CloseUnneededTables(false, false);
      ASSERT_GE(FCatalog.OpenTable(Path(u"Children.tdbt"), u"", 15, false, false, false), 1)
          << LastError();
      EXPECT_EQ(Rows(u"Parents"), parents) << "in the files";
      EXPECT_EQ(Rows(u"Children"), children) << "in the files";
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the statement keeps writing";
    }
    EXPECT_GT(failed, 0) << "no write of the statement failed";
  }
}

// The rows a condition chooses through an index on a column with NULLs
// and repeated keys: the range alone decides where it implies the whole
// condition, the rest is tested on each row of the range.
TEST_F(SqlWriteCommands, UpdateChoosesTheRowsOfItsConditionThroughAnIndex) {
  ASSERT_EQ(Run(u"CREATE TABLE Rated (K INTEGER, V INTEGER)"), 0) << LastError();
  ASSERT_EQ(Run(u"CREATE INDEX ByK ON Rated (K)"), 0) << LastError();
  FillRated();
  const struct {
    const char16_t* Where;
    int32_t Changed;
  } cases[] = {
      {u"K >= 2 AND K <= 4", 3},
      {u"K <= 2", 3},  // not the NULL, which sorts first
      {u"K < 2", 2},
      {u"K = 1", 2},
      {u"K >= 2 AND K <= 4 AND K <> 3", 2},
      {u"K >= 2 AND V IS NULL", 4},
      {u"K BETWEEN 2 AND 4 OR K IS NULL", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Where));
    EXPECT_EQ(Run(u"UPDATE Rated SET V = NULL WHERE " + std::u16string(c.Where)), c.Changed)
        << LastError();
  }
}

// A correlated UPDATE lets go of the tables its sub-query read when it
// ends: another process changes them at once, and the next UPDATE reads
// that change.
TEST_F(SqlWriteCommands, CorrelatedUpdateLetsGoOfItsSubQueryTablesMultiProcess) {
  FCatalog.StartUnlockThread();
  ASSERT_EQ(Run(u"CREATE TABLE Grades (K INTEGER, G INTEGER)"), 0) << LastError();
  ASSERT_EQ(Run(u"CREATE INDEX ByK ON Grades (K)"), 0) << LastError();
  ASSERT_EQ(Run(u"CREATE TABLE Rated (K INTEGER, V INTEGER)"), 0) << LastError();
  for (const char16_t* text :
       {u"INSERT INTO Grades (K, G) VALUES (1, 10)", u"INSERT INTO Grades (K, G) VALUES (2, 20)",
        u"INSERT INTO Rated (K) VALUES (1)", u"INSERT INTO Rated (K) VALUES (2)"})
    ASSERT_EQ(Run(text), 1) << LastError();
  const char16_t* update = u"UPDATE Rated SET V = (SELECT G FROM Grades WHERE Grades.K = Rated.K)";
  ASSERT_EQ(Run(update), 2) << LastError();
  EXPECT_EQ(Rows(u"Rated"), (std::vector<std::string>{"1|10", "2|20"}));

  catalog_test::CatalogProcess other(77);
  ASSERT_TRUE(other.Ready());
  ASSERT_EQ(other.Ask("open " + dwUtf16ToUtf8(Path(u"Grades.tdbt"))), "ok 1");
  ASSERT_EQ(other.Ask("set Grades 2 2 21"), "ok");
  ASSERT_EQ(other.Ask("close Grades"), "ok");
  EXPECT_EQ(Run(update), 2) << LastError();
  EXPECT_EQ(Rows(u"Rated"), (std::vector<std::string>{"1|10", "2|21"}));
  FCatalog.StopUnlockThread();
}

// A prepared UPDATE run again and again chooses its rows anew at every
// run: with its new range (also below the last one, empty or with a NULL
// bound), after another process moved a key into the range and appended a
// row there, after the statement was prepared again, and after the index
// of its range was dropped and made again under another number.
TEST_F(SqlWriteCommands, APreparedUpdateChoosesItsRowsAnewAtEveryRunMultiProcess) {
  FCatalog.StartUnlockThread();
  ASSERT_EQ(Run(u"CREATE TABLE Rated (K INTEGER, V INTEGER)"), 0) << LastError();
  ASSERT_EQ(Run(u"CREATE INDEX ByK ON Rated (K)"), 0) << LastError();
  FillRated();
  TTdbStatement update(FCatalog);
  ASSERT_EQ(update.SetText(u"UPDATE Rated SET V = :V WHERE K >= :Kezd AND K <= :Zar"), 0);
  for (const char16_t* name : {u"V", u"Kezd", u"Zar"})
    ASSERT_EQ(update.AddParameter(name, kTdbColLongInt, 0), 0);
  ASSERT_EQ(update.Prepare(), 0) << LastError();
  catalog_test::CatalogProcess other(77);
  ASSERT_TRUE(other.Ready());
  ASSERT_EQ(other.Ask("open " + dwUtf16ToUtf8(Path(u"Rated.tdbt"))), "ok 1");

  enum class Before {
    kNothing,
    kOtherMovesAKey,
    kOtherAppends,
    kPrepareAgain,
    kIndexDropped,
    kIndexesMade,
  };
  const struct {
    Before Step;
    const char16_t* Kezd;  // nullptr: NULL
    const char16_t* Zar;
    const char16_t* V;
    int32_t Changed;
    const char* Expected;  // the rows of Rated, one "K|V" after the other
  } runs[] = {
      {Before::kNothing, u"2", u"4", u"1", 3, "2|1 5| 1| 1| |7 4|1 3|1"},
      {Before::kNothing, u"1", u"1", u"2", 2, "2|1 5| 1|2 1|2 |7 4|1 3|1"},
      // The second row's key 5 becomes 3.
      {Before::kOtherMovesAKey, u"3", u"3", u"3", 2, "2|1 3|3 1|2 1|2 |7 4|1 3|3"},
      {Before::kOtherAppends, u"3", u"3", u"4", 3, "2|1 3|4 1|2 1|2 |7 4|1 3|4 3|4"},
      {Before::kNothing, u"5", u"9", u"5", 0, "2|1 3|4 1|2 1|2 |7 4|1 3|4 3|4"},
      {Before::kNothing, u"1", nullptr, u"6", 0, "2|1 3|4 1|2 1|2 |7 4|1 3|4 3|4"},
      {Before::kPrepareAgain, u"2", u"3", u"7", 4, "2|7 3|7 1|2 1|2 |7 4|1 3|7 3|7"},
      // The index of the range goes, then comes back in another place
      // behind an index over V.
      {Before::kIndexDropped, u"1", u"2", u"8", 3, "2|8 3|7 1|8 1|8 |7 4|1 3|7 3|7"},
      {Before::kIndexesMade, u"3", u"4", u"9", 4, "2|8 3|9 1|8 1|8 |7 4|9 3|9 3|9"},
  };
  for (size_t i = 0; i < std::size(runs); ++i) {
    const auto& run = runs[i];
    SCOPED_TRACE("run " + std::to_string(i + 1));
    switch (run.Step) {
      case Before::kNothing:
        break;
      case Before::kOtherMovesAKey:
        ASSERT_EQ(other.Ask("set Rated 2 1 3"), "ok");
        break;
      case Before::kOtherAppends:
        ASSERT_EQ(other.Ask("append Rated 1 3"), "ok 8");
        break;
      case Before::kPrepareAgain:
        update.Unprepare();
        ASSERT_EQ(update.Prepare(), 0) << LastError();
        break;
      case Before::kIndexDropped:
        // An index goes only while no other process has the table open.
        ASSERT_EQ(other.Ask("close Rated"), "ok");
        ASSERT_EQ(Run(u"DROP INDEX Rated.ByK"), 0) << LastError();
        break;
      case Before::kIndexesMade:
        ASSERT_EQ(Run(u"CREATE INDEX ByV ON Rated (V)"), 0) << LastError();
        ASSERT_EQ(Run(u"CREATE INDEX ByK ON Rated (K)"), 0) << LastError();
        ASSERT_EQ(other.Ask("open " + dwUtf16ToUtf8(Path(u"Rated.tdbt"))), "ok 1");
        break;
    }
    for (const auto& [name, value] :
         {std::pair{u"Kezd", run.Kezd}, std::pair{u"Zar", run.Zar}, std::pair{u"V", run.V}})
      ASSERT_EQ(value != nullptr ? update.SetParamValue(name, value, 1)
                                 : update.SetParamValue(name, u"", -1),
                0);
    EXPECT_EQ(update.Execute(), run.Changed) << LastError();
    std::string rows;
    for (const std::string& row : Rows(u"Rated"))
      rows += (rows.empty() ? "" : " ") + row;
    EXPECT_EQ(rows, run.Expected);
  }
  ASSERT_EQ(other.Ask("close Rated"), "ok");
  FCatalog.StopUnlockThread();
}

TEST_F(SqlWriteCommands, UpdateStopsAtARecordAnotherProcessLockedMultiProcess) {
  FCatalog.StartUnlockThread();
  ASSERT_EQ(Run(u"INSERT INTO Motors (Name, Power) VALUES ('M1', 10)"), 1);
  ASSERT_EQ(Run(u"INSERT INTO Motors (Name, Power) VALUES ('M2', 20)"), 1);
  catalog_test::CatalogProcess other(77);
  ASSERT_TRUE(other.Ready());
  const std::string path = dwUtf16ToUtf8(Path(u"Motors.tdbt"));
  ASSERT_EQ(other.Ask("open " + path), "ok 1");
  ASSERT_EQ(other.Ask("edit Motors 2"), "granted");

  FSession.Services.SetLockingTimeout(0);
  EXPECT_EQ(Run(u"UPDATE Motors SET Maker = 'X'"), -31);
  // The row before the locked one kept its change.
  EXPECT_EQ(Rows(u"Motors"), (std::vector<std::string>{"1|M1|10|X", "2|M2|20|"}));

  // A table another process has open is not restructured, and stays as it
  // was.
  EXPECT_EQ(Run(u"ALTER TABLE Motors DROP Maker"), -103);
  EXPECT_EQ(Table(u"Motors")->ColumnCount(), 4);
  EXPECT_FALSE(OnDisk(u"~Motors.tdbt"));
  ASSERT_EQ(other.Ask("cancel Motors"), "ok");
  ASSERT_EQ(other.Ask("close Motors"), "ok");
  EXPECT_EQ(Run(u"ALTER TABLE Motors DROP Maker"), 0) << LastError();
  FCatalog.StopUnlockThread();
}

TEST_F(SqlWriteCommands, DeleteCountsTheRecords) {
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(
        Run(u"INSERT INTO Motors (Power) VALUES (" + dwUtf8ToUtf16(std::to_string(i * 10)) + u")"),
        1);
  EXPECT_EQ(Run(u"DELETE FROM Motors WHERE Power > 1000"), 0) << LastError();
  EXPECT_EQ(Run(u"DELETE FROM Motors WHERE Power > 25"), 2) << LastError();
  EXPECT_EQ(Rows(u"Motors"), (std::vector<std::string>{"1||10|", "2||20|"}));
  EXPECT_EQ(Run(u"DELETE FROM Motors"), 2) << LastError();
  EXPECT_TRUE(Rows(u"Motors").empty());
}

// A long transaction whose pages the cache holds writes none of them before
// its commit, however many statements it runs: the write lock it keeps lets
// nobody in, so an early release can only flush, and a flush the cache does
// not need wrote every page changed so far, the index's again and again,
// with a journal of each page the files held already.
TEST_F(SqlWriteCommands, ALongTransactionWritesItsPagesAtItsCommitOnly) {
  constexpr int32_t kRows = 20000;
  auto stored = [this] {
    uintmax_t bytes = 0;
    for (const char16_t* name : {u"Motors.tdbt", u"Motors!ByPower.tdbi"})
      bytes += std::filesystem::file_size(dwUtf16ToUtf8(Path(name)));
    return bytes;
  };
  TTdbStatement insert(FCatalog);
  ASSERT_EQ(insert.SetText(u"INSERT INTO Motors (Name, Power) VALUES ('M', :Power)"), 0);
  ASSERT_EQ(insert.AddParameter(u"Power", kTdbColLongInt, 0), 0);
  ASSERT_EQ(insert.Prepare(), 0) << LastError();
  const uintmax_t before = stored();
  ASSERT_EQ(FCatalog.BeginTransaction(), 0);
  for (int32_t i = 0; i < kRows; ++i) {
    // Powers out of order: every statement changes some leaf of the index.
    const std::u16string power = dwUtf8ToUtf16(std::to_string(i * 7919 % kRows));
    ASSERT_EQ(insert.SetParamValue(u"Power", power, static_cast<int32_t>(power.size())), 0);
    ASSERT_EQ(insert.Execute(), 1) << LastError();
  }
  EXPECT_EQ(stored(), before) << "pages written before the commit";
  ASSERT_EQ(FCatalog.EndTransaction(true), 0) << LastError();
  EXPECT_GT(stored(), before);
  EXPECT_EQ(Rows(u"Motors").size(), static_cast<size_t>(kRows));
}

// A whole script, then its files read by a session of their own.
TEST_F(SqlWriteCommands, ScriptResultsReopen) {
  for (const char16_t* text : {u"INSERT INTO Motors (Name, Power, Maker) VALUES ('M1', 10, 'A')",
                               u"INSERT INTO Motors (Name, Power, Maker) VALUES ('M2', 20, 'B')",
                               u"ALTER TABLE Motors DROP Maker, RENAME Name TO Title",
                               u"UPDATE Motors SET Power = Power * 2 WHERE Title = 'M2'",
                               u"CREATE TABLE Makers (Nr AUTOINC, Name VARCHAR(10))",
                               u"INSERT INTO Makers (Name) VALUES ('A')", u"DROP TABLE Makers"})
    ASSERT_GE(Run(text), 0) << dwUtf16ToUtf8(text) << ": " << LastError();
  FCatalog.CloseUnneededTables(false, false);
  ASSERT_EQ(FCatalog.FindRltnIdx(u"Motors"), 0);

  basetable_test::TSession other(2, 2);
  TTdbCatalog reader(other.Services);
  const int16_t idx = reader.OpenTable(Path(u"Motors.tdbt"), u"", 15, true, false, false);
  ASSERT_GE(idx, 1) << dwUtf16ToUtf8(other.Services.LastErrorMsg());
  TTdbRelation& motors = *reader.GetRelation(static_cast<TTdbRltnIdx>(idx));
  EXPECT_EQ(motors.ColumnCount(), 3);
  EXPECT_EQ(motors.GetFieldName(2), u"Title");
  TTdbAccessor acc(motors, u"Read");
  ASSERT_EQ(acc.GotoRecord(2), 0);
  std::u16string power;
  acc.GetAsString(3, power);
  EXPECT_EQ(power, u"40");
  EXPECT_FALSE(OnDisk(u"Makers.tdbt"));
}

}  // namespace
}  // namespace tdb
