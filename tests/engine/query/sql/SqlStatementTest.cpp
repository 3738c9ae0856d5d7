#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbLockFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/sql/TdbResultSet.h"
#include "engine/query/sql/TdbSqlSelect.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/core/LockSessionProcess.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"
#include "tests/engine/query/sql/SqlStatementFixture.h"

namespace tdb::statement_test {
namespace {

using tdb_test::WideTextTruth;

struct QueryCase {
  const char16_t* Sql;
  Rows Expected;
};

// Two small tables: T (K, SUMNETT, NAME) and U (K, CITY).
class SqlTables : public SqlStatementFixture {
 protected:
  static constexpr const char16_t* kRows =
      u"INSERT INTO T VALUES ('b', 1.5, 'x'); INSERT INTO T VALUES ('a', NULL, 'y');"
      u"INSERT INTO T VALUES ('b', 2, 'z'); INSERT INTO T VALUES (NULL, 4, 'w');"
      u"INSERT INTO U VALUES ('a', 'Pécs'); INSERT INTO U VALUES ('b', 'Győr');"
      u"INSERT INTO U VALUES ('c', 'Eger')";

  void SetUp() override {
    SqlStatementFixture::SetUp();
    ASSERT_EQ(Exec(u"CREATE TABLE T (K VARCHAR(10), SUMNETT DOUBLE, NAME VARCHAR(20))"), 0)
        << LastError();
    ASSERT_EQ(Exec(u"CREATE TABLE U (K VARCHAR(10), CITY VARCHAR(20))"), 0) << LastError();
    ASSERT_EQ(Exec(kRows), 7) << LastError();
  }

  // The statistics query over Table with its range parameters of Type,
  // prepared.
  void PrepareStatistics(TTdbStatement& Statement, std::u16string_view Table, int8_t Type) {
    ASSERT_EQ(Statement.SetText(u"SELECT K, COUNT(K) AS CK, SUM(SUMNETT) AS SNETT FROM " +
                                std::u16string(Table) +
                                u" WHERE (K >= :Kezd) AND (K <= :Zar) GROUP BY K"),
              0);
    ASSERT_EQ(Statement.AddParameter(u"Kezd", Type, 10), 0);
    ASSERT_EQ(Statement.AddParameter(u"Zar", Type, 10), 0);
    ASSERT_EQ(Statement.Prepare(), 0) << LastError();
  }

  void RunCases(const std::vector<QueryCase>& Cases) {
    for (const QueryCase& c : Cases) {
      SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
      EXPECT_EQ(Query(c.Sql), c.Expected);
    }
  }
};

class SqlStatement : public SqlTables {};
class SqlSelect : public SqlTables {};
class SqlGrouping : public SqlTables {};

TEST_F(SqlStatement, TwoStatementsGiveTheSumOfTheirResults) {
  EXPECT_EQ(Exec(u"INSERT INTO U VALUES ('d', 'Ózd'); INSERT INTO U VALUES ('e', 'Vác')"), 2);
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM U"), (Rows{"5"}));
}

TEST_F(SqlStatement, SyntaxErrorKeepsTheCommandsBeforeIt) {
  TTdbStatement statement(Catalog());
  EXPECT_EQ(statement.SetText(u"INSERT INTO U VALUES ('d', 'x');\nSELECT K FROM U WHERE"), -59);
  EXPECT_EQ(statement.Commands().CommandCount(), 1);
  EXPECT_EQ(statement.LastErrorRow(), 2);
  EXPECT_GT(statement.LastErrorCol(), 1);
  EXPECT_GT(LastErrorCode(), 0);
}

TEST_F(SqlStatement, ExecuteBeforePrepareTakesNoLock) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT K FROM T"), 0);
  EXPECT_EQ(statement.Execute(), -46);
  TTdbRelation* t = Catalog().FindRelation(u"T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->CountReadLocks(), 0);
  EXPECT_EQ(t->CountWriteLocks(), 0);
}

TEST_F(SqlStatement, ParametersAreTypedDeclaredOnceAndNullable) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.AddParameter(u"S", kTdbColString, 0), 0);
  ASSERT_EQ(statement.AddParameter(u"M", kTdbColString, 40000), 0);
  ASSERT_EQ(statement.AddParameter(u"X", 0, 0), 0);
  ASSERT_EQ(statement.AddParameter(u"Y", 0, 0), 0);
  EXPECT_EQ(statement.AddParameter(u"s", kTdbColLongInt, 0), -71);

  TTdbSqlVariableList& params = statement.Parameters();
  EXPECT_EQ(params.FindVariable(u"S")->DataType()->AsStringType()->MaxLength(), 255);
  EXPECT_EQ(params.FindVariable(u"M")->ColumnType(), kTdbColMemo);
  EXPECT_EQ(params.FindVariable(u"X")->ColumnType(), -99);

  EXPECT_EQ(statement.SetParamValue(u"X", u"12", 2), 0);
  EXPECT_EQ(params.FindVariable(u"X")->ColumnType(), kTdbColLongInt);
  EXPECT_EQ(statement.SetParamValue(u"Y", u"abc", 3), 0);
  EXPECT_EQ(params.FindVariable(u"Y")->ColumnType(), kTdbColWideString);
  EXPECT_EQ(statement.SetParamValue(u"S", u"text", 4), 0);
  EXPECT_EQ(statement.SetParamValue(u"S", u"", -1), 0);
  EXPECT_TRUE(params.FindVariable(u"S")->DataType()->IsNull(params.FindVariable(u"S")->Value()));
  EXPECT_EQ(statement.SetParamValue(u"Nope", u"1", 1), -43);
  EXPECT_EQ(LastErrorCode(), kTdbeUnknownIdentifier);
}

TEST_F(SqlStatement, PreparedOnceExecutedWithNewParameters) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT NAME FROM T WHERE K = :Key ORDER BY NAME"), 0);
  ASSERT_EQ(statement.AddParameter(u"Key", kTdbColString, 10), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  ASSERT_EQ(statement.SetParamValue(u"Key", u"b", 1), 0);
  ASSERT_EQ(statement.Execute(), 0) << LastError();
  EXPECT_EQ(Result(statement), (Rows{"x", "z"}));
  ASSERT_EQ(statement.SetParamValue(u"Key", u"a", 1), 0);
  ASSERT_EQ(statement.Execute(), 0) << LastError();
  EXPECT_EQ(Result(statement), (Rows{"y"}));
}

// A correlated sub-query that reads a parameter is computed again when the
// parameter changes, not only when its outer row does: the outer row of a
// run may well be the one the run before ended with.
TEST_F(SqlStatement, ACorrelatedSubQueryAnswersForEachRunsParameters) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT CITY FROM U WHERE K = 'b' AND EXISTS (SELECT * FROM T "
                              u"WHERE T.K = U.K AND T.SUMNETT > :S)"),
            0);
  ASSERT_EQ(statement.AddParameter(u"S", kTdbColFloat, 0), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  const std::pair<const char16_t*, Rows> runs[] = {
      {u"1.8", {"Győr"}}, {u"3", {}}, {u"1", {"Győr"}}, {u"2", {}}};
  for (const auto& [value, expected] : runs) {
    SCOPED_TRACE(dwUtf16ToUtf8(value));
    ASSERT_EQ(statement.SetParamValue(u"S", value,
                                      static_cast<int32_t>(std::u16string_view(value).size())),
              0);
    ASSERT_EQ(statement.Execute(), 0) << LastError();
    EXPECT_EQ(Result(statement), expected);
  }
}

// A prepared INSERT sets its text parameter again for every row: each row
// keeps exactly the text given for it, whatever longer, shorter, empty or
// null text came before it, and a text longer than the declared size is
// cut to it. The name matches in any case.
TEST_F(SqlStatement, ATextParameterSetAgainHoldsOnlyItsNewText) {
  ASSERT_EQ(Exec(u"CREATE TABLE P (ID INTEGER, NAME VARCHAR(8))"), 0) << LastError();
  TTdbStatement insert(Catalog());
  ASSERT_EQ(insert.SetText(u"INSERT INTO P (ID, NAME) VALUES (:ID, :NAME)"), 0);
  ASSERT_EQ(insert.AddParameter(u"ID", kTdbColLongInt, 0), 0);
  ASSERT_EQ(insert.AddParameter(u"NAME", kTdbColString, 8), 0);
  ASSERT_EQ(insert.Prepare(), 0) << LastError();
  struct TCase {
    const char16_t* Name;
    const char16_t* Text;
    int32_t Size;  // -1: NULL
    const char* Stored;
  };
  const TCase cases[] = {
      {u"NAME", u"abcdefgh", 8, "abcdefgh"},
      {u"NAME", u"xy", 2, "xy"},
      {u"NAME", u"", 0, ""},
      {u"NAME", u"", -1, "-"},
      {u"NAME", u"q", 1, "q"},
      {u"NAME", u"Békéscsaba", 10, "Békéscsa"},
      {u"name", u"Tolna", 5, "Tolna"},
      {u"Name", u"abcdefghijk", 11, "abcdefgh"},
  };
  Rows expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    const std::u16string id = dwUtf8ToUtf16(std::to_string(i + 1));
    ASSERT_EQ(insert.SetParamValue(u"ID", id, static_cast<int32_t>(id.size())), 0);
    ASSERT_EQ(insert.SetParamValue(c.Name, c.Text, c.Size), 0);
    ASSERT_EQ(insert.Execute(), 1) << LastError();
    expected.push_back(std::to_string(i + 1) + "|" + c.Stored);
  }
  EXPECT_EQ(Query(u"SELECT ID, NAME FROM P ORDER BY ID"), expected);
}

TEST_F(SqlStatement, AFailedPrepareLeavesNothingPrepared) {
  const TTdbRltnIdx before = Catalog().MaxRltnIdx();
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT NAME, COUNT(*) FROM T GROUP BY K"), 0);
  EXPECT_EQ(statement.Prepare(), -172);
  EXPECT_EQ(LastErrorCode(), kTdbeGroupByMismatch);
  EXPECT_FALSE(statement.IsPrepared());
  EXPECT_EQ(Catalog().MaxRltnIdx(), before);
  EXPECT_EQ(statement.Execute(), -46);
}

// Each way a query's preparation can fail part way answers a status with
// the engine's error stored, leaves no relation and no lock behind, and
// the same query prepares again once the cause is gone.
TEST_F(SqlStatement, FailedPreparationsAnswerAndLeaveNothingBehind) {
  struct TFailure {
    const char* Cause;
    const char16_t* Sql;
    int16_t Code;         // the stored error; 0: any
    bool NoTemporaryDir;  // a result table can be made neither in memory nor on disk
  };
  // A private directory below a plain file: no table can spill into it,
  // whatever the user the tests run as; a bound of nothing makes every
  // result table spill.
  WriteFile("plain", "x");
  const std::u16string unusable = Path("plain") + u"/temp/";
  // A table file that holds no table.
  WriteFile("Broken.tdbt", std::string(100, 'Z'));
  const std::vector<TFailure> failures = {
      {"group key", u"SELECT NAME FROM T GROUP BY K", kTdbeGroupByMismatch, false},
      {"damaged table", u"SELECT K FROM Broken", 0, false},
      {"grouped result", u"SELECT K, COUNT(*) FROM T GROUP BY K", 0, true},
      {"distinct result", u"SELECT DISTINCT K FROM T", 0, true},
      {"set result", u"SELECT K FROM T UNION SELECT K FROM U", 0, true},
  };
  const std::u16string privateDir = Services().PrivateDir();
  const int64_t bound = Services().MemoryFileSystem().Bound();
  for (const TFailure& f : failures) {
    SCOPED_TRACE(f.Cause);
    const TTdbRltnIdx before = Catalog().MaxRltnIdx();
    if (f.NoTemporaryDir) {
      Services().SetPrivateDir(unusable);
      Services().MemoryFileSystem().SetBound(0);
    }
    TTdbStatement statement(Catalog());
    ASSERT_EQ(statement.SetText(f.Sql), 0);
    Services().ClearLastError();
    EXPECT_LT(statement.Prepare(), 0);
    EXPECT_NE(LastErrorCode(), 0);
    if (f.Code != 0) {
      EXPECT_EQ(LastErrorCode(), f.Code) << LastError();
    }
    EXPECT_FALSE(statement.IsPrepared());
    EXPECT_EQ(Catalog().MaxRltnIdx(), before);
    EXPECT_EQ(Catalog().FindRelation(u"T")->CountReadLocks(), 0);
    Services().SetPrivateDir(privateDir);
    Services().MemoryFileSystem().SetBound(bound);
    if (!f.NoTemporaryDir) continue;
    EXPECT_EQ(statement.Prepare(), 0) << LastError();
    EXPECT_GE(statement.Execute(), 0) << LastError();
  }
}

// Grouped, DISTINCT and set results are tables of their own: they live in
// memory and leave no file in the private directory, and past the bound
// they go on in unnamed files with the same rows. Dropping the statement
// gives their memory back.
TEST_F(SqlStatement, ResultTablesLeaveNoFileWhereverTheyLive) {
  const std::vector<const char16_t*> queries = {
      u"SELECT K, COUNT(*), SUM(SUMNETT) FROM T GROUP BY K",
      u"SELECT DISTINCT K FROM T",
      u"SELECT K FROM T UNION SELECT K FROM U",
  };
  TdwMemoryFileSystem& memory = Services().MemoryFileSystem();
  const int64_t bound = memory.Bound();
  // The set-up's writes reach the files now, not in a flush of the unlock
  // thread that a listing below would catch with its page journal.
  Catalog().ReleaseDeferredLocks(nullptr, true);
  const std::set<std::string> files = Listing("");
  for (const char16_t* sql : queries) {
    SCOPED_TRACE(dwUtf16ToUtf8(sql));
    Rows inMemory;
    for (const int64_t b : {bound, int64_t{0}}) {
      memory.SetBound(b);
      {
        TTdbStatement statement(Catalog());
        ASSERT_EQ(statement.SetText(sql), 0);
        ASSERT_EQ(statement.Prepare(), 0) << LastError();
        ASSERT_GE(statement.Execute(), 0) << LastError();
        const Rows rows = Result(statement);
        if (b == bound) {
          inMemory = rows;
          EXPECT_GT(memory.BytesInMemory(), 0);
        } else {
          EXPECT_EQ(rows, inMemory);
          EXPECT_EQ(memory.BytesInMemory(), 0);
        }
        EXPECT_EQ(Listing(""), files);
      }
      Catalog().CloseUnneededTables(true, false);
      EXPECT_EQ(memory.BytesInMemory(), 0);
    }
  }
  memory.SetBound(bound);
}

TEST_F(SqlStatement, ResultOfTheLastSelectBeforeAWrite) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT CITY FROM U; INSERT INTO U VALUES ('f', 'Ajka')"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  ASSERT_EQ(statement.Execute(), 1) << LastError();
  ASSERT_GT(statement.ResultRltnIdx(), 0);
  // The query ran before the insert.
  EXPECT_EQ(Result(statement).size(), 3u);
}

TEST_F(SqlStatement, TableWrittenByAnotherProcessRunsNothingMultiProcess) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"INSERT INTO U VALUES ('g', 'Tata'); SELECT NAME FROM T"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  {
    // Short waits for the refused lock; the defaults come back after.
    struct TShortLockWaits {
      TShortLockWaits() { TTdbLockFile::SetTimings(5, 50); }
      ~TShortLockWaits() { TTdbLockFile::SetTimings(5, 4000); }
    } shortWaits;
    tdb_test::LockSessionProcess writer(Disk("T"), 77);
    ASSERT_TRUE(writer.Ready()) << writer.FirstLine();
    ASSERT_EQ(writer.Ask("lock 0 3 0"), "granted");
    EXPECT_EQ(statement.Execute(), -47);
    ASSERT_EQ(writer.Ask("unlock 3 0"), "ok");
  }
  TTdbRelation* u = Catalog().FindRelation(u"U");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->CountWriteLocks(), 0);
  EXPECT_EQ(u->RecordCount(), 3);
  EXPECT_EQ(Catalog().FindRelation(u"T")->CountReadLocks(), 0);
}

TEST_F(SqlStatement, ResultsOutliveTheClosingOfUnneededTables) {
  for (const char16_t* sql : {u"SELECT K, COUNT(*) FROM T GROUP BY K", u"SELECT NAME FROM T",
                              u"SELECT K FROM T UNION SELECT K FROM U"}) {
    TTdbStatement statement(Catalog());
    ASSERT_EQ(statement.SetText(sql), 0);
    ASSERT_EQ(statement.Prepare(), 0) << LastError();
    ASSERT_GE(statement.Execute(), 0) << LastError();
    const Rows first = Result(statement);
    // What closing a temporary result's cursor does.
    Catalog().CloseUnneededTables(true, false);
    ASSERT_GE(statement.Execute(), 0) << LastError();
    EXPECT_EQ(Result(statement), first) << dwUtf16ToUtf8(sql);
  }
}

TEST_F(SqlStatement, AFailingExpressionLeavesNoLock) {
  for (const char16_t* sql : {u"SELECT K FROM T WHERE K > -:P", u"SELECT -:P FROM T",
                              u"SELECT K, COUNT(*) FROM T WHERE K > -:P GROUP BY K"}) {
    EXPECT_LT(Exec(sql, {{u"P", u"b"}}), 0) << dwUtf16ToUtf8(sql);
    EXPECT_EQ(Catalog().FindRelation(u"T")->CountReadLocks(), 0) << dwUtf16ToUtf8(sql);
  }
}

TEST_F(SqlStatement, DefinitionAndQueryOfOneTableInOneText) {
  EXPECT_EQ(Query(u"CREATE INDEX ByCity ON U (CITY); SELECT CITY FROM U ORDER BY CITY"),
            (Rows{"Eger", "Győr", "Pécs"}));
}

TEST_F(SqlSelect, StatementsAndTheirRows) {
  const std::vector<QueryCase> cases = {
      {u"SELECT NAME FROM T WHERE SUMNETT > 1.5", {"z", "w"}},
      {u"SELECT NAME FROM T ORDER BY NAME DESC", {"z", "y", "x", "w"}},
      {u"SELECT TOP 2 NAME FROM T", {"x", "y"}},
      {u"SELECT T.NAME, U.CITY FROM T JOIN U ON T.K = U.K ORDER BY NAME",
       {"x|Győr", "y|Pécs", "z|Győr"}},
      {u"SELECT a.K, b.K FROM U a, U b WHERE a.K < b.K ORDER BY 1, 2", {"a|b", "a|c", "b|c"}},
      {u"SELECT * FROM U WHERE K = 'a'", {"a|Pécs"}},
      {u"SELECT U.*, T.NAME FROM T, U WHERE T.K = U.K AND T.NAME = 'y'", {"a|Pécs|y"}},
      {u"SELECT * FROM T, U WHERE T.K = U.K AND U.K = 'a'", {"a|-|y|a|Pécs"}},
      {u"SELECT UPPER(CITY) FROM U WHERE K = 'c'", {"EGER"}},
      {u"SELECT NAME FROM T WHERE K IN (SELECT K FROM U WHERE CITY = 'Győr') ORDER BY NAME",
       {"x", "z"}},
      {u"SELECT NAME FROM T WHERE K IN (SELECT K FROM U WHERE CITY = 'none')", {}},
      {u"SELECT CITY FROM U WHERE EXISTS (SELECT * FROM T WHERE T.K = U.K) ORDER BY CITY",
       {"Győr", "Pécs"}},
      {u"SELECT CITY FROM U WHERE NOT EXISTS (SELECT * FROM T WHERE T.K = U.K)", {"Eger"}},
      {u"SELECT NAME FROM T WHERE NAME >= ALL (SELECT NAME FROM T WHERE K = 'b')", {"z"}},
      {u"SELECT NAME FROM T WHERE NAME < ANY (SELECT NAME FROM T WHERE K = 'b')", {"x", "y", "w"}},
      {u"SELECT NAME FROM T WHERE SUMNETT > ALL (SELECT SUMNETT FROM T WHERE K = 'none') "
       u"ORDER BY NAME",
       {"w", "x", "y", "z"}},
      {u"TABLE U", {"a|Pécs", "b|Győr", "c|Eger"}},
      {u"SELECT x.NAME FROM T x ORDER BY x.NAME DESC", {"z", "y", "x", "w"}},
      {u"SELECT NAME AS N FROM T ORDER BY NAME DESC", {"z", "y", "x", "w"}},
  };
  RunCases(cases);
}

// An ORDER BY item must name a column of the result. One that does not is
// refused, and the message names the item as the statement wrote it, not
// the internal relation name its alias stands for while the query runs.
TEST_F(SqlSelect, AnOrderByItemOutsideTheResultIsRefusedAsWritten) {
  // A grouped query finds out while it runs, so its code is the failed pass.
  const std::vector<std::pair<const char16_t*, std::string>> cases = {
      {u"SELECT NAME FROM T ORDER BY K", "-50: Unknown identifier \"K\""},
      {u"SELECT x.NAME FROM T x ORDER BY x.K DESC", "-50: Unknown identifier \"x.K\""},
      {u"SELECT T.NAME FROM T ORDER BY T.SUMNETT", "-50: Unknown identifier \"T.SUMNETT\""},
      {u"SELECT NAME FROM T ORDER BY NAME, Nowhere", "-50: Unknown identifier \"Nowhere\""},
      {u"SELECT T.NAME, U.CITY FROM T JOIN U ON T.K = U.K ORDER BY U.K",
       "-50: Unknown identifier \"U.K\""},
      {u"SELECT DISTINCT x.NAME FROM T x ORDER BY x.K", "-60: Unknown identifier \"x.K\""},
      {u"SELECT x.K, COUNT(x.NAME) FROM T x GROUP BY x.K ORDER BY x.NAME",
       "-60: Unknown identifier \"x.NAME\""},
      {u"SELECT K FROM T UNION SELECT K FROM U ORDER BY CITY", "-50: Unknown identifier \"CITY\""},
      {u"TABLE U ORDER BY U.Nowhere", "-50: Unknown identifier \"U.Nowhere\""},
  };
  for (const auto& [sql, error] : cases)
    EXPECT_EQ(Query(sql), (Rows{error})) << dwUtf16ToUtf8(sql);
}

TEST_F(SqlSelect, ResultColumnsAreNamedAndTyped) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(
      statement.SetText(u"SELECT NAME, NAME, K || 'abcdefghijklmnopqrstuvwxyz0123456789ABCD', "
                        u"K || 'abcdefghijklmnopqrstuvwxyz0123456789ABCD' FROM T"),
      0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  TTdbRelation& result = *Catalog().GetRelation(statement.ResultRltnIdx());
  ASSERT_EQ(result.ColumnCount(), 4);
  EXPECT_EQ(dwUtf16ToUtf8(result.GetFieldName(1)), "NAME");
  EXPECT_EQ(dwUtf16ToUtf8(result.GetFieldName(2)), "NAME_1");
  EXPECT_EQ(result.GetFieldName(3).size(), 40u);
  EXPECT_EQ(result.GetFieldName(4), result.GetFieldName(3).substr(0, 38) + u"_1");
}

TEST_F(SqlSelect, RecordIdsStayRecordIdsFromOneTableOnly) {
  ASSERT_EQ(Exec(u"CREATE TABLE R (Id AUTOINC, K VARCHAR(10))"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO R (K) VALUES ('a')"), 1) << LastError();
  for (const auto& [sql, type] : std::vector<std::pair<const char16_t*, int16_t>>{
           {u"SELECT Id FROM R", kTdbColRecordId},
           {u"SELECT R.Id FROM R, U WHERE R.K = U.K", kTdbColLongInt}}) {
    TTdbStatement statement(Catalog());
    ASSERT_EQ(statement.SetText(sql), 0);
    ASSERT_EQ(statement.Prepare(), 0) << LastError();
    ASSERT_EQ(statement.Execute(), 0) << LastError();
    EXPECT_EQ(Catalog().GetRelation(statement.ResultRltnIdx())->GetDataType(1), type)
        << dwUtf16ToUtf8(sql);
    EXPECT_EQ(Result(statement), (Rows{"1"})) << dwUtf16ToUtf8(sql);
  }
}

TEST_F(SqlSelect, ATableNamedSplitQueryIsReadAsItself) {
  ASSERT_EQ(Exec(u"CREATE TABLE SplitQuery (K VARCHAR(10))"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO SplitQuery VALUES ('b')"), 1) << LastError();
  EXPECT_EQ(Query(u"SELECT K FROM SplitQuery"), (Rows{"b"}));
  // A name the file lookup would take as a pattern names no table.
  EXPECT_EQ(Query(u"TABLE *").front().substr(0, 4), "-88:");
  EXPECT_EQ(Query(u"SELECT K FROM \"?\"").front().substr(0, 4), "-88:");
  EXPECT_EQ(Query(u"SELECT CITY FROM U WHERE K IN (SELECT K FROM SplitQuery)"), (Rows{"Győr"}));
  EXPECT_EQ(Query(u"SELECT K FROM SplitQuery UNION SELECT K FROM U WHERE K = 'c'"),
            (Rows{"b", "c"}));
}

// Read live, a bare table is the table itself: its rows as they are at
// each read, in the ORDER BY's order. A static or key-set cursor keeps the
// rows it took until the statement runs again, which takes them anew (also
// for SELECT * FROM U, which is read as TABLE U).
TEST_F(SqlSelect, ABareTableIsLiveUnlessAStaticCursorIsAsked) {
  for (const char16_t* text :
       {u"TABLE U ORDER BY CITY DESC", u"SELECT * FROM U ORDER BY CITY DESC"})
    for (const TTdbCursorType type : {tctUnspecified, tctLiveResult, tctStatic, tctKeySet}) {
      SCOPED_TRACE(dwUtf16ToUtf8(text) + ", cursor type " + std::to_string(int(type)));
      const bool live = type != tctStatic && type != tctKeySet;
      TTdbStatement statement(Catalog());
      statement.SetRequestedCursorType(type);
      ASSERT_EQ(statement.SetText(text), 0);
      ASSERT_EQ(statement.Prepare(), 0) << LastError();
      ASSERT_EQ(statement.Execute(), 0) << LastError();
      EXPECT_EQ(Result(statement), (Rows{"a|Pécs", "b|Győr", "c|Eger"}));
      ASSERT_EQ(Exec(u"INSERT INTO U VALUES ('z', 'Zirc')"), 1);
      // Not even an execution is needed to see the new row.
      EXPECT_EQ(Result(statement).size(), live ? 4u : 3u);
      ASSERT_EQ(statement.Execute(), 0) << LastError();
      EXPECT_EQ(Result(statement), (Rows{"z|Zirc", "a|Pécs", "b|Győr", "c|Eger"}));
      ASSERT_EQ(Exec(u"DELETE FROM U WHERE K = 'z'"), 1);
      ASSERT_EQ(statement.Execute(), 0) << LastError();
      EXPECT_EQ(Result(statement).size(), 3u);
    }
  EXPECT_EQ(Query(u"TABLE U ORDER BY Nowhere").front(), "-50: Unknown identifier \"Nowhere\"");
}

TEST_F(SqlGrouping, TheStatisticsQueryReadsItsGroupsInKeyOrder) {
  TTdbStatement statement(Catalog());
  PrepareStatistics(statement, u"T", kTdbColString);
  ASSERT_EQ(statement.SetParamValue(u"Kezd", u"a", 1), 0);
  ASSERT_EQ(statement.SetParamValue(u"Zar", u"b", 1), 0);
  ASSERT_GE(statement.Execute(), 0) << LastError();
  EXPECT_EQ(Result(statement), (Rows{"a|1|-", "b|2|3.5"}));
  ASSERT_EQ(statement.SetParamValue(u"Kezd", u"b", 1), 0);
  ASSERT_GE(statement.Execute(), 0) << LastError();
  EXPECT_EQ(Result(statement), (Rows{"b|2|3.5"}));
  EXPECT_EQ(statement.ResultIndexNo(), 0);
}

TEST_F(SqlGrouping, StatementsAndTheirGroups) {
  const std::vector<QueryCase> cases = {
      {u"SELECT K, COUNT(K) FROM T GROUP BY K", {"-|0", "a|1", "b|2"}},
      {u"SELECT T.K, COUNT(*) FROM T GROUP BY K", {"-|1", "a|1", "b|2"}},
      {u"SELECT K, SUM(SUMNETT) FROM T GROUP BY K HAVING COUNT(*) > 1", {"b|3.5"}},
      {u"SELECT K, MIN(NAME) FROM T GROUP BY K ORDER BY 2 DESC", {"a|y", "b|x", "-|w"}},
      {u"SELECT TOP 2 K, MIN(NAME) FROM T GROUP BY K ORDER BY 2 DESC", {"a|y", "b|x"}},
      {u"SELECT TOP 2 K, MIN(NAME) FROM T GROUP BY K", {"-|w", "a|y"}},
      {u"SELECT COUNT(*), SUM(SUMNETT) FROM T WHERE K = 'none'", {"0|-"}},
      {u"SELECT K, COUNT(*) FROM T WHERE K = 'none' GROUP BY K", {}},
      {u"SELECT DISTINCT K FROM T", {"-", "a", "b"}},
      {u"SELECT TOP 2 DISTINCT K FROM T", {"a", "b"}},
      {u"SELECT K FROM T GROUP BY K", {"-", "a", "b"}},
      {u"SELECT COUNT(*) FROM T JOIN U ON T.K = U.K", {"3"}},
  };
  RunCases(cases);
}

// TOP with ORDER BY keeps every group in the result table and reads the
// first TOP of them through the index "sys_Restricted", which each run
// fills anew from its own groups.
TEST_F(SqlGrouping, TopWithOrderByReadsTheFirstGroupsThroughARestrictedIndex) {
  struct Run {
    const char16_t* Skip;
    int32_t Top;
    Rows Expected;
    int32_t Groups;
  };
  const std::vector<Run> runs = {
      {u"none", 2, {"b|z", "a|y"}, 3},     {u"z", 2, {"a|y", "b|x"}, 3},
      {u"y", 2, {"b|z", "-|w"}, 2},        {u"none", 2, {"b|z", "a|y"}, 3},
      {u"z", 5, {"a|y", "b|x", "-|w"}, 3}, {u"y", 1, {"b|z"}, 2},
  };
  for (const int32_t top : {1, 2, 5}) {
    TTdbStatement statement(Catalog());
    ASSERT_EQ(statement.SetText(u"SELECT TOP " + dwUtf8ToUtf16(std::to_string(top)) +
                                u" K, MAX(NAME) FROM T WHERE NAME <> :Skip GROUP BY K "
                                u"ORDER BY 2 DESC"),
              0);
    ASSERT_EQ(statement.AddParameter(u"Skip", kTdbColString, 10), 0);
    ASSERT_EQ(statement.Prepare(), 0) << LastError();
    for (const Run& run : runs) {
      if (run.Top != top) continue;
      SCOPED_TRACE(dwUtf16ToUtf8(run.Skip) + " TOP " + std::to_string(top));
      ASSERT_EQ(statement.SetParamValue(u"Skip", run.Skip, 1), 0);
      ASSERT_EQ(statement.Execute(), 0) << LastError();
      EXPECT_EQ(Result(statement), run.Expected);
      TTdbRelation& result = *Catalog().GetRelation(statement.ResultRltnIdx());
      EXPECT_EQ(result.RecordCount(), run.Groups);
      ASSERT_EQ(statement.ResultIndexNo(), 0);
      EXPECT_EQ(result.GetIndexFile(0)->Name(), u"sys_Restricted");
      // Asked for the ORDER BY's order, a reader finds the restricted index.
      bool reverse = false;
      EXPECT_EQ(result.FindIndex(result.GetIndexSpecification(0, false, false, 0, false),
                                 TdbOptionBit(tifoNoReverse), reverse),
                0);
    }
  }
}

TEST_F(SqlGrouping, EmptyTableCountsOneRowOnlyWithoutGroupBy) {
  ASSERT_EQ(Exec(u"CREATE TABLE E (K INTEGER)"), 0) << LastError();
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM E"), (Rows{"0"}));
  EXPECT_EQ(Query(u"SELECT K, COUNT(*) FROM E GROUP BY K"), (Rows{}));
}

TEST_F(SqlGrouping, DistinctRunsManyTimesOnItsOwnIndex) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT DISTINCT K FROM T WHERE K <> :Skip"), 0);
  ASSERT_EQ(statement.AddParameter(u"Skip", kTdbColString, 10), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  for (int32_t run = 0; run < 150; ++run) {
    ASSERT_EQ(statement.SetParamValue(u"Skip", run % 2 == 0 ? u"a" : u"b", 1), 0);
    ASSERT_GE(statement.Execute(), 0) << run << ": " << LastError();
    ASSERT_EQ(Result(statement), run % 2 == 0 ? Rows{"b"} : Rows{"a"}) << run;
  }
}

// MAX and MIN of an AUTOINC column give its largest and smallest record
// id as a number, NULL over no row; the result column was made a record-id
// column that may be NULL, which no table holds, and the query failed.
TEST_F(SqlGrouping, TheLargestRecordIdIsANumberThatMayBeMissing) {
  ASSERT_EQ(Exec(u"CREATE TABLE A (Id AUTOINC, N INTEGER)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO A (N) VALUES (1); INSERT INTO A (N) VALUES (1);"
                 u"INSERT INTO A (N) VALUES (2)"),
            3)
      << LastError();
  RunCases({
      {u"SELECT MAX(Id) FROM A", {"3"}},
      {u"SELECT MIN(Id), COUNT(*) FROM A", {"1|3"}},
      {u"SELECT N, MAX(Id), MIN(Id) FROM A GROUP BY N", {"1|2|1", "2|3|3"}},
      {u"SELECT MAX(Id) FROM A WHERE N > 5", {"-"}},
      {u"SELECT MAX(Id) + 1 FROM A", {"4"}},
  });
}

TEST_F(SqlGrouping, DistinctOverALongColumnIsRefused) {
  ASSERT_EQ(Exec(u"CREATE TABLE M (K INTEGER, Note LONGVARCHAR)"), 0) << LastError();
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT DISTINCT K, Note FROM M"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  EXPECT_EQ(statement.Execute(), -60);
  EXPECT_EQ(LastErrorCode(), kTdbeWrongFieldType);
}

TEST_F(SqlGrouping, SetOperations) {
  const std::vector<QueryCase> cases = {
      {u"SELECT K FROM T WHERE K = 'a' UNION SELECT K FROM U", {"a", "b", "c"}},
      {u"SELECT K FROM U WHERE K = 'a' UNION ALL SELECT K FROM U WHERE K < 'c'", {"a", "a", "b"}},
      {u"SELECT K FROM T INTERSECT SELECT K FROM U", {"a", "b"}},
      {u"SELECT K FROM T INTERSECT ALL SELECT K FROM U", {"a", "b", "b"}},
      {u"SELECT K FROM U EXCEPT SELECT K FROM T", {"c"}},
      {u"SELECT K, CITY FROM U UNION CORRESPONDING BY (K) SELECT K, NAME FROM T WHERE K = 'b'",
       {"a", "b", "c"}},
  };
  RunCases(cases);
  EXPECT_EQ(Query(u"SELECT K FROM U UNION SELECT K, NAME FROM T").front().substr(0, 4), "-57:");
  EXPECT_EQ(LastErrorCode(), kTdbeColumnCountMismatch);
}

// A long text in a set operation's result keeps its text, from either
// operand: the rows had been copied with an empty text in its place.
TEST_F(SqlGrouping, SetOperationsKeepLongTexts) {
  ASSERT_EQ(Exec(u"CREATE TABLE N (K INTEGER, M LONGVARCHAR, W LONGVARWCHAR)"), 0) << LastError();
  ASSERT_EQ(
      Exec(u"INSERT INTO N VALUES (1, 'PÉCS', 'győr'); INSERT INTO N VALUES (2, '', 'Eger ')"), 2)
      << LastError();
  RunCases({
      {u"SELECT M FROM N UNION ALL SELECT CITY FROM U WHERE K < 'c'", {"PÉCS", "", "Pécs", "Győr"}},
      {u"SELECT W, K FROM N UNION ALL SELECT CITY, 7 FROM U WHERE K = 'c'",
       {"győr|1", "Eger |2", "Eger|7"}},
      {u"SELECT CITY FROM U WHERE K = 'a' UNION ALL SELECT W FROM N", {"Pécs", "győr", "Eger "}},
  });
}

// CORRESPONDING without a list pairs every column of the left operand with
// the right operand's column of that name, wherever it stands there; only
// a set operation without CORRESPONDING pairs the columns by place.
TEST_F(SqlGrouping, CorrespondingAlonePairsTheColumnsByName) {
  RunCases({
      {u"SELECT K, CITY FROM U WHERE K = 'a' UNION CORRESPONDING SELECT CITY, K FROM U WHERE K = "
       u"'b'",
       {"a|Pécs", "b|Győr"}},
      {u"SELECT K, CITY FROM U INTERSECT CORRESPONDING SELECT CITY, K FROM U",
       {"a|Pécs", "b|Győr", "c|Eger"}},
      {u"SELECT K, CITY FROM U EXCEPT CORRESPONDING SELECT CITY, K FROM U WHERE K <> 'c'",
       {"c|Eger"}},
      {u"SELECT K FROM U WHERE K = 'a' UNION ALL CORRESPONDING SELECT NAME, K FROM T WHERE K = 'a'",
       {"a", "a"}},
  });
  EXPECT_EQ(Query(u"SELECT K, CITY FROM U UNION CORRESPONDING SELECT K, NAME FROM T")
                .front()
                .substr(0, 1),
            "-");
  EXPECT_EQ(LastErrorCode(), kTdbeUnknownIdentifier);
}

}  // namespace
}  // namespace tdb::statement_test

namespace tdb::statement_test {
namespace {

// The rows of an SQLite query, columns joined by "|", NULL as "-", REAL
// values as the engine prints them.
Rows SqliteRows(sqlite3* Db, const std::string& Sql) {
  Rows rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(Db);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      std::string text = "-";
      if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER)
        text = std::to_string(sqlite3_column_int64(stmt, c));
      else if (sqlite3_column_type(stmt, c) == SQLITE_FLOAT)
        text = std::to_string(sqlite3_column_double(stmt, c));
      row += (c > 0 ? "|" : "") + text;
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

TEST_F(SqlGrouping, TheStatisticsQueryGivesSqlitesGroupsOnRandomData) {
  ASSERT_EQ(Exec(u"CREATE TABLE R (K INTEGER, SUMNETT INTEGER)"), 0) << LastError();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE R (K INTEGER, SUMNETT INTEGER)", nullptr, nullptr, nullptr);
  std::mt19937 random(37);
  TTdbStatement insert(Catalog());
  ASSERT_EQ(insert.SetText(u"INSERT INTO R VALUES (:K, :S)"), 0);
  ASSERT_EQ(insert.AddParameter(u"K", kTdbColLongInt, 0), 0);
  ASSERT_EQ(insert.AddParameter(u"S", kTdbColLongInt, 0), 0);
  ASSERT_EQ(insert.Prepare(), 0) << LastError();
  for (int32_t i = 0; i < 600; ++i) {
    const int32_t k = static_cast<int32_t>(random() % 40);
    const int32_t s = static_cast<int32_t>(random() % 1000) - 300;
    // Every tenth key and sum is NULL.
    const bool nullK = random() % 10 == 0, nullS = random() % 10 == 0;
    const std::string kText = nullK ? "NULL" : std::to_string(k);
    const std::string sText = nullS ? "NULL" : std::to_string(s);
    ASSERT_EQ(insert.SetParamValue(u"K", dwUtf8ToUtf16(kText), nullK ? -1 : 1), 0);
    ASSERT_EQ(insert.SetParamValue(u"S", dwUtf8ToUtf16(sText), nullS ? -1 : 1), 0);
    ASSERT_EQ(insert.Execute(), 1) << LastError();
    sqlite3_exec(db, ("INSERT INTO R VALUES (" + kText + ", " + sText + ")").c_str(), nullptr,
                 nullptr, nullptr);
  }
  TTdbStatement statement(Catalog());
  PrepareStatistics(statement, u"R", kTdbColLongInt);
  for (const auto& [from, to] : std::vector<std::pair<int, int>>{{0, 39}, {5, 12}, {30, 100}}) {
    ASSERT_EQ(statement.SetParamValue(u"Kezd", dwUtf8ToUtf16(std::to_string(from)), 1), 0);
    ASSERT_EQ(statement.SetParamValue(u"Zar", dwUtf8ToUtf16(std::to_string(to)), 1), 0);
    ASSERT_GE(statement.Execute(), 0) << LastError();
    EXPECT_EQ(Result(statement),
              SqliteRows(
                  db, "SELECT K, COUNT(K), SUM(SUMNETT) FROM R WHERE K >= " + std::to_string(from) +
                          " AND K <= " + std::to_string(to) + " GROUP BY K ORDER BY K"))
        << from << ".." << to;
  }
  sqlite3_close(db);
}

// A look-up by the one level of a unique index finds one record at most,
// and the walk stops there; duplicates under a plain index or under the
// first of two unique levels, keys missing or null, the rows an outer join
// adds, a condition that rejects the one record, a self join, three tables
// and a correlated look-up must all keep SQLite's rows, run after run of
// one prepared statement.
TEST_F(SqlSelect, LookUpsByAUniqueKeyGiveSqlitesRows) {
  std::vector<std::string> setup = {
      "CREATE TABLE JO (ID INTEGER, K INTEGER)",
      "CREATE TABLE JU (P INTEGER NOT NULL, N INTEGER, Q INTEGER)",
      "CREATE TABLE JD (P INTEGER, N INTEGER)",
      "CREATE TABLE JT (P INTEGER NOT NULL, R INTEGER NOT NULL, N INTEGER)",
      "INSERT INTO JU VALUES (1, 101, 3)",
      "INSERT INTO JU VALUES (2, 102, NULL)",
      "INSERT INTO JU VALUES (3, 103, 1)",
      "INSERT INTO JU VALUES (4, 104, 8)",
      "INSERT INTO JU VALUES (5, 105, 5)",
      "INSERT INTO JU VALUES (-2147483647, 100, 2)",
      "INSERT INTO JU VALUES (2147483647, 199, 2147483647)",
      "INSERT INTO JD VALUES (1, 201)",
      "INSERT INTO JD VALUES (1, 202)",
      "INSERT INTO JD VALUES (3, 203)",
      "INSERT INTO JD VALUES (3, 204)",
      "INSERT INTO JD VALUES (3, 205)",
      "INSERT INTO JD VALUES (NULL, 206)",
      "INSERT INTO JD VALUES (5, 207)",
      "INSERT INTO JT VALUES (1, 1, 301)",
      "INSERT INTO JT VALUES (1, 2, 302)",
      "INSERT INTO JT VALUES (2, 1, 303)",
      "INSERT INTO JT VALUES (3, 3, 304)",
  };
  // 9 is no key of JU, 4 no K of JO.
  const char* const ks[] = {"NULL", "1", "2", "3", "5", "-2147483647", "2147483647", "9"};
  for (int id = 1; id <= 24; ++id)
    setup.push_back("INSERT INTO JO VALUES (" + std::to_string(id) + ", " + ks[id % 8] + ")");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (const std::string& sql : setup) {
    ASSERT_GE(Exec(dwUtf8ToUtf16(sql)), 0) << sql << ": " << LastError();
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  for (const char* sql : {"CREATE UNIQUE INDEX JUP ON JU (P)", "CREATE INDEX JDP ON JD (P)",
                          "CREATE UNIQUE INDEX JTPR ON JT (P, R)", "CREATE INDEX JOK ON JO (K)"})
    ASSERT_EQ(Exec(dwUtf8ToUtf16(sql)), 0) << sql << ": " << LastError();
  const char* const queries[] = {
      "SELECT JO.ID, JU.N FROM JO JOIN JU ON JO.K = JU.P "
      "WHERE JO.ID >= :A AND JO.ID < :B ORDER BY 1",
      "SELECT JO.ID, JU.N FROM JO LEFT JOIN JU ON JO.K = JU.P "
      "WHERE JO.ID >= :A AND JO.ID < :B ORDER BY 1",
      "SELECT JO.ID, JU.P FROM JU RIGHT JOIN JO ON JU.P = JO.K WHERE JO.ID < :B ORDER BY 1",
      "SELECT JO.ID, JU.P FROM JO FULL JOIN JU ON JO.K = JU.P "
      "WHERE JU.P IS NULL OR JU.P < :B ORDER BY 1, 2",
      "SELECT JO.ID, JD.N FROM JO JOIN JD ON JO.K = JD.P "
      "WHERE JO.ID >= :A AND JO.ID < :B ORDER BY 1, 2",
      "SELECT JO.ID, JT.N FROM JO JOIN JT ON JO.K = JT.P "
      "WHERE JO.ID >= :A AND JO.ID < :B ORDER BY 1, 2",
      "SELECT JO.ID, JU.N FROM JO JOIN JU ON JO.K = JU.P AND JU.Q > :A "
      "WHERE JO.ID < :B ORDER BY 1",
      "SELECT JO.ID, JU.N FROM JO JOIN JU ON JO.K = JU.P "
      "WHERE JU.Q <> JO.ID AND JO.ID >= :A ORDER BY 1",
      "SELECT a.P, b.N FROM JU a JOIN JU b ON a.Q = b.P WHERE a.Q >= :A AND a.Q < :B ORDER BY 1",
      // Bounds on the outer side's unique NOT NULL key.
      "SELECT a.P, b.N FROM JU a JOIN JU b ON a.Q = b.P WHERE a.P >= :A AND a.P < :B ORDER BY 1",
      "SELECT JO.ID, a.N, b.N FROM JO JOIN JU a ON JO.K = a.P JOIN JU b ON a.Q = b.P "
      "WHERE JO.ID >= :A AND JO.ID < :B ORDER BY 1",
      "SELECT N FROM JU WHERE P = :A",
      "SELECT N FROM JD WHERE P = :A ORDER BY 1",
      "SELECT N FROM JT WHERE P = :A ORDER BY 1",
      "SELECT ID FROM JO WHERE EXISTS (SELECT * FROM JU WHERE JU.P = JO.K AND JU.Q < :B) "
      "ORDER BY 1",
      "SELECT JU.N, COUNT(*) FROM JO JOIN JU ON JO.K = JU.P WHERE JO.ID > :A "
      "GROUP BY JU.N ORDER BY 1",
  };

  const std::pair<const char*, const char*> bounds[] = {
      {"0", "25"}, {"3", "11"},   {"1", "2147483647"}, {"2147483647", "-2147483647"},
      {"9", "9"},  {"NULL", "5"}, {"-2147483647", "4"}};
  for (const char* sql : queries) {
    TTdbStatement statement(Catalog());
    ASSERT_EQ(statement.SetText(dwUtf8ToUtf16(sql)), 0) << sql;
    ASSERT_EQ(statement.AddParameter(u"A", kTdbColLongInt, 0), 0);
    ASSERT_EQ(statement.AddParameter(u"B", kTdbColLongInt, 0), 0);
    ASSERT_EQ(statement.Prepare(), 0) << sql << ": " << LastError();
    for (const auto& [a, b] : bounds) {
      SCOPED_TRACE(std::string(sql) + " with " + a + ", " + b);
      std::string theirs = sql;
      for (const auto& [name, value] : {std::pair{u"A", a}, std::pair{u"B", b}}) {
        const std::u16string text = dwUtf8ToUtf16(value);
        const bool null = std::string(value) == "NULL";
        ASSERT_EQ(
            statement.SetParamValue(name, text, null ? -1 : static_cast<int32_t>(text.size())), 0);
        const std::string marker = name == std::u16string_view(u"A") ? ":A" : ":B";
        if (const size_t at = theirs.find(marker); at != std::string::npos)
          theirs.replace(at, 2, value);
      }
      ASSERT_GE(statement.Execute(), 0) << LastError();
      EXPECT_EQ(Result(statement), SqliteRows(db, theirs));
    }
  }
  sqlite3_close(db);
}

// Quantified comparisons follow the null rule: ANY is true when some row
// is, else unknown when some comparison is, else false; ALL is false when
// some row is, else unknown when some comparison is, else true; NOT keeps
// unknown. SQLite has no ALL or ANY, so they are spelled out there; it
// has IN with the same rule. A row shows in "cond" when cond is true and
// in "NOT (cond)" when it is false, in neither when it is unknown.
TEST_F(SqlSelect, QuantifiedComparisonsWithNullsGiveSqlitesRows) {
  const char* const setup[] = {
      "CREATE TABLE V (ID INTEGER, X INTEGER)",
      "CREATE TABLE S (G VARCHAR(1), E INTEGER)",
      "INSERT INTO V VALUES (1, 1)",
      "INSERT INTO V VALUES (2, 2)",
      "INSERT INTO V VALUES (3, 3)",
      "INSERT INTO V VALUES (4, NULL)",
      "INSERT INTO S VALUES ('n', NULL)",
      "INSERT INTO S VALUES ('a', 1)",
      "INSERT INTO S VALUES ('a', 2)",
      "INSERT INTO S VALUES ('m', 1)",
      "INSERT INTO S VALUES ('m', NULL)",
      "INSERT INTO S VALUES ('h', 3)",
      "INSERT INTO S VALUES ('h', NULL)",
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (const char* sql : setup) {
    ASSERT_GE(Exec(dwUtf8ToUtf16(sql)), 0) << sql << ": " << LastError();
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  for (const std::string group : {"e", "n", "a", "m", "h"}) {
    const std::string from = " FROM S WHERE G = '" + group + "'";
    for (const std::string op : {">", "<", "=", "<>", ">="}) {
      for (const std::string quantifier : {"ALL", "ANY", "SOME", "IN"}) {
        if (quantifier == "IN" && op != "=") continue;
        std::string ours, theirs;
        if (quantifier == "IN") {
          ours = theirs = "X IN (SELECT E" + from + ")";
        } else {
          ours = "X " + op + " " + quantifier + " (SELECT E" + from + ")";
          const std::string cmp = "(X " + op + " E)";
          theirs = quantifier == "ALL" ? "CASE WHEN EXISTS (SELECT 1" + from + " AND NOT " + cmp +
                                             ") THEN 0 WHEN EXISTS (SELECT 1" + from + " AND " +
                                             cmp + " IS NULL) THEN NULL ELSE 1 END"
                                       : "CASE WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                                             ") THEN 1 WHEN EXISTS (SELECT 1" + from + " AND " +
                                             cmp + " IS NULL) THEN NULL ELSE 0 END";
        }
        for (const bool negated : {false, true}) {
          const std::string where = negated ? "NOT (" + ours + ")" : ours;
          const std::string expected = negated ? "NOT (" + theirs + ")" : theirs;
          SCOPED_TRACE(where);
          EXPECT_EQ(Query(dwUtf8ToUtf16("SELECT ID FROM V WHERE " + where + " ORDER BY ID")),
                    SqliteRows(db, "SELECT ID FROM V WHERE " + expected + " ORDER BY ID"));
        }
      }
    }
  }
  sqlite3_close(db);
}

// A sub-query whose column is a long text compares that text, case and
// accents folded as every text is: IN, NOT IN, ANY, ALL and EXISTS, with
// the long text on either side. Its rows had been read as empty texts,
// and a quantified comparison read the column's reference as a text and
// crashed.
TEST_F(SqlSelect, SubQueriesOverALongTextCompareItsText) {
  ASSERT_EQ(Exec(u"CREATE TABLE N (K INTEGER, M LONGVARCHAR, W LONGVARWCHAR)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO N VALUES (1, 'PÉCS', 'győr'); INSERT INTO N VALUES (2, '', 'Eger ');"
                 u"INSERT INTO N VALUES (3, 'Eger', 'x')"),
            3)
      << LastError();
  RunCases({
      {u"SELECT K FROM U WHERE CITY IN (SELECT M FROM N)", {"a", "c"}},
      {u"SELECT K FROM U WHERE CITY NOT IN (SELECT M FROM N)", {"b"}},
      {u"SELECT K FROM U WHERE CITY IN (SELECT W FROM N)", {"b"}},
      {u"SELECT K FROM U WHERE CITY = ANY (SELECT W FROM N WHERE K > 1)", {}},
      {u"SELECT K FROM U WHERE CITY > ALL (SELECT M FROM N WHERE K > 1)", {"a", "b"}},
      {u"SELECT K FROM U WHERE CITY < ANY (SELECT W FROM N)", {"a", "b", "c"}},
      {u"SELECT K FROM U WHERE EXISTS (SELECT * FROM N WHERE N.M = U.CITY)", {"a", "c"}},
      {u"SELECT K FROM N WHERE M IN (SELECT CITY FROM U)", {"1", "3"}},
      {u"SELECT K FROM N WHERE W NOT IN (SELECT CITY FROM U)", {"2", "3"}},
  });
}

// A sub-query that groups or drops duplicates fills a table of its own,
// not a row set: IN looks its values up through an index made on that
// table, and a quantified comparison over a DISTINCT sub-query tests each
// of its rows.
TEST_F(SqlSelect, SubQueriesThatGroupOrDropDuplicates) {
  const std::vector<QueryCase> cases = {
      {u"SELECT NAME FROM T WHERE K IN (SELECT K FROM T GROUP BY K HAVING COUNT(*) > 1) "
       u"ORDER BY NAME",
       {"x", "z"}},
      {u"SELECT NAME FROM T WHERE K IN (SELECT DISTINCT K FROM U) ORDER BY NAME", {"x", "y", "z"}},
      {u"SELECT CITY FROM U WHERE K NOT IN (SELECT DISTINCT K FROM T WHERE K IS NOT NULL)",
       {"Eger"}},
      {u"SELECT NAME FROM T WHERE SUMNETT IN (SELECT MAX(x.SUMNETT) FROM T x WHERE x.K = T.K)",
       {"z"}},
      {u"SELECT NAME FROM T WHERE SUMNETT > ANY (SELECT DISTINCT x.SUMNETT FROM T x WHERE x.K = "
       u"T.K)",
       {"z"}},
      {u"SELECT NAME FROM T WHERE SUMNETT >= ALL (SELECT DISTINCT x.SUMNETT FROM T x WHERE x.K = "
       u"T.K) ORDER BY NAME",
       {"w", "z"}},
      {u"SELECT DISTINCT K FROM T HAVING K > 'a'", {"b"}},
  };
  RunCases(cases);
}

// A set operation as sub-query has no SELECT that a comparison could be
// moved into: IN of an expression, ANY and ALL compare with its rows.
TEST_F(SqlSelect, ComparisonsWithTheRowsOfASetOperation) {
  const std::vector<QueryCase> cases = {
      {u"SELECT NAME FROM T WHERE SUMNETT + 0 IN (SELECT SUMNETT FROM T WHERE K = 'b' UNION "
       u"SELECT SUMNETT FROM T WHERE K IS NULL) ORDER BY NAME",
       {"w", "x", "z"}},
      {u"SELECT NAME FROM T WHERE SUMNETT > ALL (SELECT SUMNETT FROM T WHERE K = 'b' UNION "
       u"SELECT SUMNETT FROM T WHERE K = 'none')",
       {"w"}},
      {u"SELECT NAME FROM T WHERE SUMNETT < ANY (SELECT SUMNETT FROM T WHERE K = 'b' UNION "
       u"SELECT SUMNETT FROM T WHERE K = 'a')",
       {"x"}},
      {u"SELECT NAME FROM T WHERE NOT (SUMNETT < ANY (SELECT SUMNETT FROM T WHERE K = 'b' "
       u"EXCEPT SELECT SUMNETT FROM T WHERE K = 'a')) ORDER BY NAME",
       {"w", "z"}},
  };
  RunCases(cases);
}

// A whole number and a real that differ only past the fifteenth digit are
// told apart in a comparison with the rows of a set operation as they are
// in one with the rows of a plain SELECT: either side may be the real.
TEST_F(SqlSelect, ComparisonsWithTheRowsOfASetOperationTellCloseNumbersApart) {
  ASSERT_EQ(Exec(u"CREATE TABLE D (I INTEGER, F DOUBLE)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO D VALUES (2147483647, 2147483647.000001)"), 1) << LastError();
  const std::pair<const char16_t*, Rows> cases[] = {
      {u"I < ANY (SELECT F FROM D", {"1"}},  {u"I >= ANY (SELECT F FROM D", {"0"}},
      {u"I <> ALL (SELECT F FROM D", {"1"}}, {u"I >= ALL (SELECT F FROM D", {"0"}},
      {u"F > ANY (SELECT I FROM D", {"1"}},  {u"F <= ALL (SELECT I FROM D", {"0"}},
  };
  for (const auto& [comparison, expected] : cases)
    for (const char16_t* rest : {u")", u" UNION SELECT 0 FROM D WHERE I = 0)"}) {
      const std::u16string sql =
          u"SELECT COUNT(*) FROM D WHERE " + std::u16string(comparison) + rest;
      SCOPED_TRACE(dwUtf16ToUtf8(sql));
      EXPECT_EQ(Query(sql), expected);
    }
}

// TOP with an ORDER BY keeps the first rows of that order also when the
// rows are DISTINCT; INTERSECT and EXCEPT tell texts apart as their
// collation does, as DISTINCT and UNION do.
TEST_F(SqlGrouping, DistinctTopAndSetOperationsFollowTheOrderAndTheCollation) {
  const std::vector<QueryCase> cases = {
      {u"SELECT TOP 2 DISTINCT NAME FROM T ORDER BY 1 DESC", {"z", "y"}},
      {u"SELECT TOP 1 DISTINCT K, NAME FROM T ORDER BY 2", {"-|w"}},
      {u"SELECT UPPER(K) FROM U INTERSECT SELECT K FROM T ORDER BY 1", {"A", "B"}},
      {u"SELECT UPPER(K) FROM U EXCEPT SELECT K FROM T", {"C"}},
      {u"(SELECT UPPER(K) FROM T UNION ALL SELECT K FROM T) EXCEPT SELECT K FROM U WHERE K = "
       u"'c' ORDER BY 1",
       {"-", "A", "B"}},
  };
  RunCases(cases);
}

// A key range over an indexed whole-number column answers some comparisons
// by itself, and the rows are not tested for them again: strict bounds
// step by one, bounds at or beyond a column's limits, null and fractional
// parameters, a nullable column's nulls below an upper bound only, a
// second bound of the same side, and comparisons in ON, in EXISTS and of
// a grouped query must all keep SQLite's rows.
TEST_F(SqlSelect, RangesOverWholeNumbersGiveSqlitesRows) {
  std::vector<std::string> setup = {
      "CREATE TABLE E (ID INTEGER, K INTEGER, S SMALLINT, B BYTE)",
      "CREATE TABLE F (K INTEGER, X INTEGER)",
  };
  const char* const ks[] = {"NULL", "-2147483647", "-5", "-1", "0",
                            "1",    "2",           "3",  "4",  "2147483647"};
  const char* const ss[] = {"NULL", "-32767", "-1", "0", "1", "32767"};
  const char* const bs[] = {"NULL", "0", "1", "254", "255"};
  for (int id = 1; id <= 40; ++id)
    setup.push_back("INSERT INTO E VALUES (" + std::to_string(id) + ", " + ks[id % 10] + ", " +
                    ss[id % 6] + ", " + bs[id % 5] + ")");
  for (int i = 0; i < 12; ++i)
    setup.push_back("INSERT INTO F VALUES (" + std::string(ks[i % 10]) + ", " + std::to_string(i) +
                    ")");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (const std::string& sql : setup) {
    ASSERT_GE(Exec(dwUtf8ToUtf16(sql)), 0) << sql << ": " << LastError();
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  for (const char* sql : {"CREATE INDEX EK ON E (K)", "CREATE INDEX ES ON E (S)",
                          "CREATE INDEX EB ON E (B)", "CREATE INDEX FK ON F (K)"})
    ASSERT_EQ(Exec(dwUtf8ToUtf16(sql)), 0) << sql << ": " << LastError();
  // The queries, each with the range of the compared column: the engine
  // refuses a parameter or literal outside it.
  struct RangeQuery {
    const char* Sql;
    int64_t Low, High;
  };
  constexpr int64_t kLong = 2147483647;
  const RangeQuery queries[] = {
      {"SELECT ID FROM E WHERE K >= :A AND K < :B ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE K > :A AND K <= :B ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE K > :A ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE K < :B ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE K <= :B AND ID > 2 ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE :A < K AND K <= :B ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE K = :A ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE K BETWEEN :A AND :B ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE K >= :A AND K > :B ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE NOT (K < :A) AND K < :B ORDER BY 1", -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE S > :A AND S < :B ORDER BY 1", -32768, 32767},
      {"SELECT ID FROM E WHERE B > :A AND B < :B ORDER BY 1", 0, 255},
      {"SELECT ID FROM E WHERE B >= :A AND B <= :B ORDER BY 1", 0, 255},
      {"SELECT E.ID, F.X FROM E JOIN F ON F.K = E.K WHERE E.K >= :A AND E.K < :B ORDER BY 1, 2",
       -kLong - 1, kLong},
      {"SELECT E.ID, F.X FROM E JOIN F ON F.K > E.K WHERE E.K = :A AND F.K < :B ORDER BY 1, 2",
       -kLong - 1, kLong},
      {"SELECT ID FROM E WHERE EXISTS (SELECT * FROM F WHERE F.K = E.K AND F.X > :A) AND K < :B "
       "ORDER BY 1",
       -kLong - 1, kLong},
      {"SELECT K, COUNT(*) FROM E WHERE K > :A AND K < :B GROUP BY K ORDER BY 1", -kLong - 1,
       kLong},
  };
  // Bounds as literals, as untyped parameters, which take the type of their
  // value, and as integer parameters of one statement prepared once.
  const std::vector<std::pair<const char*, const char*>> integers = {{"-1", "3"},
                                                                     {"-2147483647", "2147483647"},
                                                                     {"2147483647", "-2147483647"},
                                                                     {"NULL", "3"},
                                                                     {"0", "NULL"},
                                                                     {"-32767", "32767"},
                                                                     {"32767", "-32767"},
                                                                     {"254", "255"},
                                                                     {"-1", "256"},
                                                                     {"3", "3"}};
  // Bounds of parameters declared as 64-bit numbers.
  const TTdbDataType* int64 = TTdbDataType::GetDataType(kTdbColInt64, true, 6);
  const std::vector<std::pair<int64_t, int64_t>> wide = {
      {-2147483648, 2147483647}, {3, 3}, {-1, 256}};
  auto expected = [&](std::string Sql, const std::string& A, const std::string& B) {
    for (const auto& [name, value] : {std::pair{":A", A}, std::pair{":B", B}})
      if (const size_t at = Sql.find(name); at != std::string::npos) Sql.replace(at, 2, value);
    return SqliteRows(db, Sql);
  };
  auto prepare = [&](TTdbStatement& Statement, const char* Sql, int8_t Type) {
    ASSERT_EQ(Statement.SetText(dwUtf8ToUtf16(Sql)), 0) << Sql;
    ASSERT_EQ(Statement.AddParameter(u"A", Type, 0), 0);
    ASSERT_EQ(Statement.AddParameter(u"B", Type, 0), 0);
    ASSERT_EQ(Statement.Prepare(), 0) << Sql << ": " << LastError();
  };
  auto runTexts = [&](TTdbStatement& Statement, const char* Sql, const char* A, const char* B) {
    SCOPED_TRACE(std::string(Sql) + " with " + A + ", " + B);
    for (const auto& [name, value] : {std::pair{u"A", A}, std::pair{u"B", B}}) {
      const std::u16string text = dwUtf8ToUtf16(value);
      const bool null = std::string(value) == "NULL";
      ASSERT_EQ(Statement.SetParamValue(name, text, null ? -1 : static_cast<int32_t>(text.size())),
                0);
    }
    ASSERT_GE(Statement.Execute(), 0) << LastError();
    EXPECT_EQ(Result(Statement), expected(Sql, A, B));
  };
  auto fits = [](const RangeQuery& Query, const std::string& Value) {
    if (Value == "NULL") return true;
    const int64_t x = std::stoll(Value);
    return x >= Query.Low && x <= Query.High;
  };
  for (const RangeQuery& query : queries) {
    TTdbStatement once(Catalog());
    prepare(once, query.Sql, kTdbColLongInt);
    for (const auto& [a, b] : integers) {
      if (!fits(query, a) || !fits(query, b)) continue;
      // As literals, the same text on both sides.
      const Rows theirs = expected(query.Sql, a, b);
      {
        SCOPED_TRACE(std::string(query.Sql) + " with literals " + a + ", " + b);
        std::string ours = query.Sql;
        for (const auto& [name, value] : {std::pair{":A", a}, std::pair{":B", b}})
          if (const size_t at = ours.find(name); at != std::string::npos)
            ours.replace(at, 2, value);
        EXPECT_EQ(Query(dwUtf8ToUtf16(ours)), theirs);
      }
      TTdbStatement untyped(Catalog());
      prepare(untyped, query.Sql, 0);
      runTexts(untyped, query.Sql, a, b);
      runTexts(once, query.Sql, a, b);
    }
    for (const auto& [a, b] : wide) {
      const std::string lo = std::to_string(a), hi = std::to_string(b);
      if (!fits(query, lo) || !fits(query, hi)) continue;
      SCOPED_TRACE(std::string(query.Sql) + " with " + lo + ", " + hi);
      TTdbStatement statement(Catalog());
      prepare(statement, query.Sql, kTdbColInt64);
      for (const auto& [name, x] : {std::pair{u"A", a}, std::pair{u"B", b}}) {
        TTdbDataValue value{};
        int64->SetInteger(value, x);
        ASSERT_EQ(statement.SetParamValue(name, value, int64), 0);
      }
      ASSERT_GE(statement.Execute(), 0) << LastError();
      EXPECT_EQ(Result(statement), expected(query.Sql, lo, hi));
    }
  }
  sqlite3_close(db);
}

// A number column compared with a value of another type or beyond the
// column's range compares the numbers themselves: a fraction is not cut to
// a whole number and a value the column cannot hold is no error, also where
// IN looks the value up among a sub-query's rows. Each
// value as a literal, an untyped parameter (also one given a whole number
// before the statement is prepared), a 64-bit, a float and a text
// parameter, each statement prepared once, over whole-number and float
// columns with nulls, first without and then with an index on the column,
// must give SQLite's rows.
TEST_F(SqlSelect, ComparisonsWithAnyNumberGiveSqlitesRows) {
  std::vector<std::string> setup = {
      "CREATE TABLE N (ID INTEGER, B BYTE, S SMALLINT, I INTEGER, L BIGINT, F DOUBLE, "
      "J INTEGER NOT NULL)"};
  const char* const bs[] = {"NULL", "0", "1", "2", "3", "254", "255"};
  const char* const ss[] = {"NULL", "-32767", "-3", "2", "3", "32767"};
  const char* const is[] = {"NULL", "-2147483647", "-3", "2", "3", "2147483647"};
  const char* const ls[] = {"NULL", "-9007199254740993", "-3000000000",     "2",
                            "3",    "3000000000",        "9007199254740993"};
  const char* const fs[] = {"NULL", "-2.5", "2.0", "2.5", "3.0", "10000000000.0"};
  const char* const js[] = {"-2147483647", "-3", "2", "3", "2147483647"};
  for (int id = 1; id <= 14; ++id)
    setup.push_back("INSERT INTO N VALUES (" + std::to_string(id) + ", " + bs[id % 7] + ", " +
                    ss[id % 6] + ", " + is[(id + 1) % 6] + ", " + ls[id % 7] + ", " + fs[id % 6] +
                    ", " + js[id % 5] + ")");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (const std::string& sql : setup) {
    ASSERT_GE(Exec(dwUtf8ToUtf16(sql)), 0) << sql << ": " << LastError();
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // Values whole and fractional, inside and outside each column's range;
  // the last ones a double cannot hold exactly, given only where the
  // parameter's type holds them.
  const std::vector<std::string> values = {
      "NULL",       "2",           "3",          "2.5",         "-2.5",        "2.0",
      "-1",         "255",         "256",        "254.5",       "40000",       "-40000",
      "2147483648", "-2147483648", "3000000000", "-3000000000", "2147483647.5"};
  const std::vector<std::string> wide = {"9007199254740993", "-9007199254740993",
                                         "9223372036854775807"};
  const char* const conditions[] = {"X = :A",
                                    "X <> :A",
                                    "X < :A",
                                    "X <= :A",
                                    "X > :A",
                                    "X >= :A",
                                    ":A < X",
                                    "X <= :A AND X > :B",
                                    "X BETWEEN :A AND :B",
                                    "X IN (:A, :B)",
                                    "NOT (X >= :A)",
                                    ":A IN (SELECT X FROM N m WHERE m.ID <= N.ID)",
                                    ":A NOT IN (SELECT X FROM N m WHERE m.ID <= N.ID)",
                                    "X IN (SELECT m.I FROM N m WHERE m.I < :A)"};
  const char* const columns[] = {"B", "S", "I", "L", "F", "J"};
  auto sql = [](const std::string& Condition, const std::string& Column) {
    std::string text = "SELECT ID FROM N WHERE " + Condition + " ORDER BY ID";
    for (size_t at; (at = text.find('X')) != std::string::npos;)
      text.replace(at, 1, Column);
    return text;
  };
  auto substitute = [](std::string Sql, const std::string& A, const std::string& B) {
    for (const auto& [name, value] : {std::pair{":A", A}, std::pair{":B", B}})
      for (size_t at; (at = Sql.find(name)) != std::string::npos;)
        Sql.replace(at, 2, value);
    return Sql;
  };
  // A float parameter holds the double nearest to the text.
  auto asDouble = [](const std::string& Value) {
    if (Value == "NULL") return Value;
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", std::stod(Value));
    std::string out = text;
    return out.find_first_of(".e") == std::string::npos ? out + ".0" : out;
  };
  struct Form {
    const char* Name;
    int8_t Type;  // -1: a literal; 0: untyped, which takes each value's type
    bool Wide;    // holds the values beyond a double's exact whole numbers
    bool Whole;   // holds whole numbers only
    bool Early;   // given whole numbers before the statement is prepared
  };
  const Form forms[] = {{"literal", -1, true, false, false},
                        {"untyped", 0, false, false, false},
                        {"untyped, set before preparing", 0, false, false, true},
                        {"64-bit", kTdbColInt64, true, true, false},
                        {"float", kTdbColFloat, false, false, false},
                        {"text", kTdbColString, false, false, false}};
  auto set = [&](TTdbStatement& Statement, const char16_t* Name, const std::string& Value) {
    const std::u16string text = dwUtf8ToUtf16(Value);
    return Statement.SetParamValue(Name, text,
                                   Value == "NULL" ? -1 : static_cast<int32_t>(text.size()));
  };
  auto runAll = [&](const char* Stage) {
    for (const char* column : columns)
      for (const char* condition : conditions)
        for (const Form& form : forms) {
          const std::string query = sql(condition, column);
          // One statement for all values of a parameter form.
          TTdbStatement once(Catalog());
          if (form.Type >= 0) {
            ASSERT_EQ(once.SetText(dwUtf8ToUtf16(query)), 0);
            ASSERT_EQ(once.AddParameter(u"A", form.Type, 30), 0);
            ASSERT_EQ(once.AddParameter(u"B", form.Type, 30), 0);
            if (form.Early) {
              ASSERT_EQ(set(once, u"A", "2"), 0);
              ASSERT_EQ(set(once, u"B", "3"), 0);
            }
            ASSERT_EQ(once.Prepare(), 0) << query << ": " << LastError();
          }
          std::vector<std::string> given = values;
          if (form.Wide) given.insert(given.end(), wide.begin(), wide.end());
          for (size_t i = 0; i < given.size(); ++i) {
            const std::string& a = given[i];
            const std::string& b = given[(i + 5) % given.size()];
            if (form.Whole &&
                (a.find('.') != std::string::npos || b.find('.') != std::string::npos))
              continue;
            SCOPED_TRACE(std::string(Stage) + ": " + query + " with " + form.Name + " " + a + ", " +
                         b);
            const bool real = form.Type == kTdbColFloat;
            const Rows theirs =
                SqliteRows(db, substitute(query, real ? asDouble(a) : a, real ? asDouble(b) : b));
            if (form.Type < 0) {
              EXPECT_EQ(Query(dwUtf8ToUtf16(substitute(query, a, b))), theirs);
              continue;
            }
            ASSERT_EQ(set(once, u"A", a), 0) << LastError();
            ASSERT_EQ(set(once, u"B", b), 0) << LastError();
            ASSERT_GE(once.Execute(), 0) << LastError();
            EXPECT_EQ(Result(once), theirs);
          }
        }
  };
  runAll("without an index");
  for (const char* column : columns)
    ASSERT_EQ(
        Exec(dwUtf8ToUtf16(std::string("CREATE INDEX N") + column + " ON N (" + column + ")")), 0)
        << LastError();
  runAll("with an index");
  sqlite3_close(db);
}

// A row condition that fails on the outer table alone moves that table on
// at once. The outer row that comes next is joined as any other: a middle
// row without a partner further in gives way to the next middle row, not
// to the next outer row.
TEST_F(SqlSelect, AnOuterRowAfterASkippedOneMeetsEveryMiddleRow) {
  ASSERT_EQ(Exec(u"CREATE TABLE JM (ID INTEGER, K INTEGER, W VARCHAR(5))"), 0) << LastError();
  ASSERT_EQ(Exec(u"CREATE TABLE JL (P INTEGER, Q INTEGER)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO JM VALUES (1, 5, ''); INSERT INTO JM VALUES (2, 5, '');"
                 u"INSERT INTO JM VALUES (3, 6, '');"
                 u"INSERT INTO JL VALUES (5, 40); INSERT INTO JL VALUES (5, 4);"
                 u"INSERT INTO JL VALUES (4, 0); INSERT INTO JL VALUES (6, 41);"
                 u"INSERT INTO JL VALUES (6, 42); INSERT INTO JL VALUES (6, 5);"
                 u"CREATE INDEX JMW ON JM (W); CREATE INDEX JLP ON JL (P)"),
            9)
      << LastError();
  const Rows expected = {"2|4|0", "3|5|4", "3|5|40"};
  RunCases({
      {u"SELECT JM.ID, a.Q, b.Q FROM JM, JL a, JL b "
       u"WHERE JM.K = a.P AND b.P = a.Q AND JM.W = '' AND JM.ID > 1 ORDER BY 1, 2, 3",
       expected},
      {u"SELECT JM.ID, a.Q, b.Q FROM JM INNER JOIN JL a ON JM.K = a.P "
       u"CROSS JOIN JL b WHERE b.P = a.Q AND JM.W = '' AND JM.ID <> 1 ORDER BY 1, 2, 3",
       expected},
  });
}

// A FULL JOIN after a LEFT JOIN keeps every row of the left join that
// finds no partner on its right (JM 70 with JL 3|4), also when another row
// of the same outer row found one (JM 70 with JL 3|2). The rows the join
// did not meet are walked last, passing over those it met; the cut left
// by an outer row the row condition refused on its own (JM 393) moves the
// walk once, not again past each row met before.
TEST_F(SqlSelect, AFullJoinKeepsEachLeftRowWithoutAPartner) {
  ASSERT_EQ(Exec(u"CREATE TABLE JM (ID INTEGER, K INTEGER, A INTEGER)"), 0) << LastError();
  ASSERT_EQ(Exec(u"CREATE TABLE JL (P INTEGER, Q INTEGER)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO JM VALUES (393, 0, 284); INSERT INTO JM VALUES (70, 3, -282);"
                 u"INSERT INTO JL VALUES (3, 2); INSERT INTO JL VALUES (3, 4);"
                 u"INSERT INTO JL VALUES (2, 2)"),
            5)
      << LastError();
  RunCases({
      {u"SELECT JM.ID, a.P, a.Q, b.P, b.Q FROM JM LEFT JOIN JL a ON (JM.K = a.P OR JM.A = a.Q) "
       u"FULL JOIN JL b ON b.P = a.Q AND b.Q < 32 WHERE JM.ID < 100 OR JM.ID IS NULL "
       u"ORDER BY 1, 2, 3, 4",
       {"-|-|-|3|2", "-|-|-|3|4", "70|3|2|2|2", "70|3|4|-|-"}},
  });
}

// A descending index walks from a column's largest value to its smallest.
// A bound beyond the column's range takes the limit at the end of the walk
// it stands for, so that no row inside the range is left out.
TEST_F(SqlSelect, BoundsBeyondTheRangeOfADescendingIndexKeepEveryRow) {
  ASSERT_EQ(Exec(u"CREATE TABLE D (ID INTEGER, Y SMALLINT, B BYTE, I INTEGER)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO D VALUES (1, -32768, 0, -2147483648);"
                 u"INSERT INTO D VALUES (2, 0, 1, 0);"
                 u"INSERT INTO D VALUES (3, 32767, 255, 2147483647);"
                 u"INSERT INTO D VALUES (4, NULL, NULL, NULL);"
                 u"CREATE INDEX DY ON D (Y DESC); CREATE INDEX DB ON D (B DESC);"
                 u"CREATE INDEX DI ON D (I DESC)"),
            4)
      << LastError();
  const Rows all = {"1", "2", "3"};
  RunCases({
      {u"SELECT ID FROM D WHERE Y < 40000 ORDER BY ID", all},
      {u"SELECT ID FROM D WHERE Y <= 32767.5 ORDER BY ID", all},
      {u"SELECT ID FROM D WHERE Y > -40000 ORDER BY ID", all},
      {u"SELECT ID FROM D WHERE Y >= -32768.5 ORDER BY ID", all},
      {u"SELECT ID FROM D WHERE Y BETWEEN -40000 AND 40000 ORDER BY ID", all},
      {u"SELECT ID FROM D WHERE Y > -40000 AND Y < 1 ORDER BY ID", {"1", "2"}},
      {u"SELECT ID FROM D WHERE Y > 40000 ORDER BY ID", {}},
      {u"SELECT ID FROM D WHERE Y < -40000 ORDER BY ID", {}},
      {u"SELECT ID FROM D WHERE B < 256 ORDER BY ID", all},
      {u"SELECT ID FROM D WHERE B > -1 ORDER BY ID", all},
      {u"SELECT ID FROM D WHERE B <= 255.5 AND B > 0 ORDER BY ID", {"2", "3"}},
      {u"SELECT ID FROM D WHERE I < 3000000000 ORDER BY ID", all},
      {u"SELECT ID FROM D WHERE I > -3000000000 ORDER BY ID", all},
  });
}

}  // namespace
}  // namespace tdb::statement_test

namespace tdb::statement_test {
namespace {

TEST_F(SqlGrouping, AParameterRangeReadsOnlyItsIndexRange) {
  ASSERT_EQ(Exec(u"CREATE TABLE R (K INTEGER, SUMNETT INTEGER)"), 0) << LastError();
  ASSERT_EQ(Exec(u"CREATE INDEX RK ON R (K)"), 0) << LastError();
  TTdbStatement insert(Catalog());
  ASSERT_EQ(insert.SetText(u"INSERT INTO R VALUES (:K, 1)"), 0);
  ASSERT_EQ(insert.AddParameter(u"K", kTdbColLongInt, 0), 0);
  ASSERT_EQ(insert.Prepare(), 0);
  for (int i = 0; i < 1000; ++i) {
    insert.SetParamValue(u"K", dwUtf8ToUtf16(std::to_string(i % 100)), 1);
    ASSERT_EQ(insert.Execute(), 1);
  }
  TTdbStatement statement(Catalog());
  PrepareStatistics(statement, u"R", kTdbColLongInt);
  statement.SetParamValue(u"Kezd", u"10", 2);
  statement.SetParamValue(u"Zar", u"19", 2);
  ASSERT_GE(statement.Execute(), 0);
  EXPECT_EQ(Result(statement).size(), 10u);
  // The rows of the intermediate result: ten keys of ten rows each, read
  // along the index, not the whole table, and folded into their groups as
  // the plan finds them, none kept.
  int32_t resultSets = 0;
  for (TTdbRltnIdx r = 1; r <= Catalog().MaxRltnIdx(); ++r)
    if (auto* rows = dynamic_cast<TTdbResultSet*>(Catalog().GetRelation(r))) {
      ++resultSets;
      EXPECT_EQ(rows->RowCount(), 0);
      EXPECT_EQ(rows->QueryExecutionPlan()->RowAccessCount(), 100);
    }
  EXPECT_EQ(resultSets, 1);
}

}  // namespace
}  // namespace tdb::statement_test

namespace tdb::statement_test {
namespace {

// INSERT ... SELECT, sub-queries in UPDATE and DELETE through a live
// result, run as statements over T and U.
class SqlWriteStatements : public SqlTables {
 protected:
  struct WriteCase {
    const char16_t* Sql;
    int32_t Result;
    const char16_t* Check;  // a query read after the write
    Rows Expected;
  };

  // Each case on fresh tables.
  void RunWriteCases(const std::vector<WriteCase>& Cases) {
    for (const WriteCase& c : Cases) {
      SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
      ASSERT_GE(Exec(u"DELETE FROM T; DELETE FROM U"), 0) << LastError();
      ASSERT_EQ(Exec(kRows), 7) << LastError();
      EXPECT_EQ(Exec(c.Sql), c.Result) << LastError();
      EXPECT_EQ(Query(c.Check), c.Expected);
    }
  }
};

// An INSERT of a query's rows copies them through a cursor into the target
// and flushes it, on a disk whose n-th write fails (the source is only
// read): answered, every row is in the target, in this session and in the
// files; refused, the target holds none of them. A statement refused while
// its rows are stored would be a failure reported wrongly: the caller, told
// the rows are not there, makes the statement again and copies them twice.
TEST_F(SqlWriteStatements, AnInsertOfAQueryOnAFailingDiskCopiesAllOrNothing) {
  const Rows copied{"a|Pécs", "b|Győr", "c|Eger"};
  // A write to the lock file that failed on the way is the next lock's to
  // report, once: a query refused so is made again.
  auto rowsOf = [this](const std::u16string& Table) {
    const std::u16string text = u"SELECT K, CITY FROM " + Table + u" ORDER BY K";
    Rows rows = Query(text);
    return rows.size() == 1 && rows[0].starts_with("-") ? Query(text) : rows;
  };
  int64_t failed = 0;
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    const std::u16string table = u"C" + dwUtf8ToUtf16(std::to_string(n));
    ASSERT_EQ(Exec(u"CREATE TABLE " + table + u" (K VARCHAR(10), CITY VARCHAR(20))"), 0)
        << LastError();
    TTdbStatement statement(Catalog());
    ASSERT_EQ(statement.SetText(u"INSERT INTO " + table + u" SELECT K, CITY FROM U"), 0);
    ASSERT_EQ(statement.Prepare(), 0) << LastError();
    tvl::os::ArmFault({tvl::os::FaultOperation::Write, n, EIO, false, false});
    const int32_t result = statement.Execute();
    const bool injected = tvl::os::FaultsInjected() > 0;
    tvl::os::DisarmFault();
    statement.Unprepare();
    if (result < 0) {
      ++failed;
      EXPECT_TRUE(injected) << LastError();
    } else {
      EXPECT_EQ(result, 3);
    }
    const Rows now = rowsOf(table);
    EXPECT_EQ(now, result >= 0 ? copied : Rows{}) << result << ": " << LastError();
    Catalog().CloseUnneededTables(false, false);
    EXPECT_EQ(rowsOf(table), now) << "in the files";
    if (HasFailure() || !injected) break;
    ASSERT_LT(n, 500) << "the statement keeps writing";
  }
  EXPECT_GT(failed, 0) << "no write of the statement failed";
}

TEST_F(SqlWriteStatements, InsertFromAQuery) {
  ASSERT_EQ(Exec(u"CREATE TABLE C (K VARCHAR(10), CITY VARCHAR(20), N INTEGER)"), 0) << LastError();
  EXPECT_EQ(Exec(u"INSERT INTO C SELECT K, CITY FROM U WHERE K < 'c'"), 2) << LastError();
  // Listed columns take the source's columns in list order.
  EXPECT_EQ(Exec(u"INSERT INTO C (CITY, N, K) SELECT CITY, 7, UPPER(K) FROM U WHERE K = 'c'"), 1)
      << LastError();
  EXPECT_EQ(Query(u"SELECT * FROM C"), (Rows{"a|Pécs|-", "b|Győr|-", "C|Eger|7"}));

  // Two listed columns for one source column, one unlisted source column
  // too many for the table: refused before anything is copied.
  EXPECT_EQ(Exec(u"INSERT INTO C (K, CITY) SELECT K FROM U"), -64);
  EXPECT_EQ(LastErrorCode(), kTdbeColumnCountMismatch);
  EXPECT_EQ(Exec(u"INSERT INTO C SELECT K, CITY, 1, 2 FROM U"), -64);
  EXPECT_EQ(Exec(u"INSERT INTO C (K, NOPE) SELECT K, CITY FROM U"), -60);
  EXPECT_EQ(LastErrorCode(), kTdbeUnknownIdentifier);
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM C"), (Rows{"3"}));

  // A table copied into itself: its own locks are no obstacle, and the
  // copies are not read again.
  EXPECT_EQ(Exec(u"INSERT INTO U SELECT K, CITY FROM U"), 3) << LastError();
  EXPECT_EQ(Query(u"SELECT K, COUNT(*) FROM U GROUP BY K"), (Rows{"a|2", "b|2", "c|2"}));
}

// A copied NULL stays NULL and a copied empty text stays empty, in every
// kind of column: a NULL read as empty text had become an empty string.
TEST_F(SqlWriteStatements, InsertFromAQueryKeepsNullsApartFromEmptyTexts) {
  const char16_t* const kColumns =
      u" (T VARCHAR(10), W VARWCHAR(10), N INTEGER, F DOUBLE, D DATE, L BOOLEAN)";
  ASSERT_EQ(Exec(std::u16string(u"CREATE TABLE S") + kColumns), 0) << LastError();
  ASSERT_EQ(Exec(std::u16string(u"CREATE TABLE C") + kColumns), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO S VALUES (NULL, NULL, NULL, NULL, NULL, NULL)"), 1) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO S (T, W, N) VALUES ('', '', 0)"), 1) << LastError();
  EXPECT_EQ(Exec(u"INSERT INTO C SELECT * FROM S"), 2) << LastError();
  const char16_t* const kCounts =
      u"SELECT COUNT(*), COUNT(T), COUNT(W), COUNT(N), COUNT(F), "
      u"COUNT(D), COUNT(L) FROM ";
  EXPECT_EQ(Query(std::u16string(kCounts) + u"S"), (Rows{"2|1|1|1|0|0|0"}));
  EXPECT_EQ(Query(std::u16string(kCounts) + u"C"), (Rows{"2|1|1|1|0|0|0"}));
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM C WHERE T IS NULL AND W IS NULL"), (Rows{"1"}));
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM C WHERE T = '' AND W = ''"), (Rows{"1"}));
}

// Long text columns keep what INSERT and UPDATE write into them, from
// literals, from other columns and from their own stored text; conditions
// and functions read them back. The writes answered their rows while the
// texts were dropped.
TEST_F(SqlWriteStatements, LongTextColumnsKeepWhatIsWritten) {
  ASSERT_EQ(Exec(u"CREATE TABLE N (K INTEGER, M LONGVARCHAR, W LONGVARWCHAR, NAME VARCHAR(10))"), 0)
      << LastError();
  const char16_t* const kCheck =
      u"SELECT K, M, CHAR_LENGTH(M), W, CHAR_LENGTH(W) FROM N WHERE M <> 'x' ORDER BY K";
  const std::vector<WriteCase> cases = {
      {u"INSERT INTO N VALUES (1, 'csapágy', 'tekercs ő', 'Ganz')",
       1,
       kCheck,
       {"1|csapágy|7|tekercs ő|9"}},
      {u"INSERT INTO N (W, K, M) VALUES ('fék', 2, 'ék')",
       1,
       kCheck,
       {"1|csapágy|7|tekercs ő|9", "2|ék|2|fék|3"}},
      {u"INSERT INTO N (K, M, W) SELECT K + 10, NAME, M FROM N WHERE K = 1",
       1,
       kCheck,
       {"1|csapágy|7|tekercs ő|9", "2|ék|2|fék|3", "11|Ganz|4|csapágy|7"}},
      {u"UPDATE N SET M = M || ' kopott', W = W || NAME WHERE K = 1",
       1,
       u"SELECT K FROM N WHERE M = 'csapágy kopott' AND W LIKE '%őganz'",
       {"1"}},
      {u"UPDATE N SET M = 'új' WHERE W = 'fék' OR W = 'csapágy'",
       2,
       u"SELECT K FROM N WHERE M = 'új'",
       {"2", "11"}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
    EXPECT_EQ(Exec(c.Sql), c.Result) << LastError();
    EXPECT_EQ(Query(c.Check), c.Expected);
  }
}

// Integers of each width keep their extremes and their nulls when copied
// into a column of their own type, and go through the conversions into a
// column of another type: a number too large for it is refused there.
TEST_F(SqlWriteStatements, InsertFromAQueryCopiesIntegersByType) {
  const char16_t* const kColumns = u" (B BYTE, S SMALLINT, I INTEGER, L BIGINT)";
  ASSERT_EQ(Exec(std::u16string(u"CREATE TABLE S") + kColumns), 0) << LastError();
  ASSERT_EQ(Exec(std::u16string(u"CREATE TABLE C") + kColumns), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO S VALUES (255, -32767, -2147483647, 9223372036854775807)"), 1)
      << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO S VALUES (0, 32767, 2147483647, -9223372036854775807)"), 1)
      << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO S VALUES (NULL, NULL, NULL, NULL)"), 1) << LastError();
  EXPECT_EQ(Exec(u"INSERT INTO C SELECT * FROM S"), 3) << LastError();
  const Rows copied = Query(u"SELECT B, S, I, L FROM C");
  EXPECT_EQ(copied, Query(u"SELECT B, S, I, L FROM S"));
  EXPECT_EQ(copied.size(), 3u);
  EXPECT_EQ(Query(u"SELECT COUNT(B), COUNT(S), COUNT(I), COUNT(L) FROM C"), (Rows{"2|2|2|2"}));

  // Across types: a small integer into a byte column, a large one into a
  // small integer column.
  ASSERT_EQ(Exec(u"DELETE FROM C"), 3) << LastError();
  EXPECT_EQ(Exec(u"INSERT INTO C (B, S) SELECT S, I FROM S WHERE S = 32767"), 1) << LastError();
  EXPECT_EQ(Query(u"SELECT COUNT(*), COUNT(B), COUNT(S) FROM C"), (Rows{"1|0|0"}));
}

// All rows of the table written to: the rows to copy are those the table
// held when the statement ran, not the copies it adds (read live, these
// were copied again without end), and each run copies the rows of its own
// time, also when the statement stays prepared between the runs.
TEST_F(SqlWriteStatements, InsertOfAWholeTableIntoItselfCopiesEachRowOnce) {
  EXPECT_EQ(Exec(u"INSERT INTO U SELECT * FROM U"), 3) << LastError();
  EXPECT_EQ(Query(u"SELECT K, COUNT(*) FROM U GROUP BY K"), (Rows{"a|2", "b|2", "c|2"}));
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"INSERT INTO U SELECT * FROM U"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  EXPECT_EQ(statement.Execute(), 6) << LastError();
  EXPECT_EQ(statement.Execute(), 12) << LastError();
  statement.Unprepare();
  EXPECT_EQ(Query(u"SELECT K, COUNT(*) FROM U GROUP BY K"), (Rows{"a|8", "b|8", "c|8"}));
}

TEST_F(SqlWriteStatements, InsertFromAQueryPreparedAgainRunsAgain) {
  ASSERT_EQ(Exec(u"CREATE TABLE C (K VARCHAR(10))"), 0) << LastError();
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"INSERT INTO C SELECT K FROM U WHERE K > :From"), 0);
  ASSERT_EQ(statement.AddParameter(u"From", kTdbColString, 10), 0);
  for (const char16_t* from : {u"a", u"b"}) {
    ASSERT_EQ(statement.Prepare(), 0) << LastError();
    ASSERT_EQ(statement.SetParamValue(u"From", from, 1), 0);
    EXPECT_EQ(statement.Execute(), from == std::u16string(u"a") ? 2 : 1) << LastError();
    statement.Unprepare();
  }
  EXPECT_EQ(Query(u"SELECT K FROM C ORDER BY K"), (Rows{"b", "c", "c"}));
}

TEST_F(SqlWriteStatements, UpdateWithSubQueries) {
  RunWriteCases({
      // Correlated SET and WHERE: computed for every row.
      {u"UPDATE T SET NAME = (SELECT CITY FROM U WHERE U.K = T.K) "
       u"WHERE EXISTS (SELECT * FROM U WHERE U.K = T.K AND U.CITY <> 'Eger')",
       3, u"SELECT K, NAME FROM T ORDER BY NAME", Rows{"b|Győr", "b|Győr", "a|Pécs", "-|w"}},
      // A SET sub-query beside a WHERE sub-query takes its own value.
      {u"UPDATE U SET CITY = (SELECT NAME FROM T WHERE SUMNETT = 4) "
       u"WHERE K IN (SELECT K FROM T WHERE SUMNETT > 1.8)",
       1, u"SELECT * FROM U", Rows{"a|Pécs", "b|w", "c|Eger"}},
      // The first row of an ordered sub-query, after its sorting.
      {u"UPDATE U SET CITY = (SELECT NAME FROM T WHERE T.K = U.K ORDER BY NAME DESC) "
       u"WHERE K = 'b'",
       1, u"SELECT * FROM U", Rows{"a|Pécs", "b|z", "c|Eger"}},
      // A SET sub-query reads the row as it was before the statement's
      // assignments, whatever their order.
      {u"UPDATE U SET K = 'q', CITY = (SELECT NAME FROM T WHERE T.K = U.K ORDER BY NAME DESC) "
       u"WHERE K = 'b'",
       1, u"SELECT * FROM U", Rows{"a|Pécs", "q|z", "c|Eger"}},
      // An empty sub-query gives NULL.
      {u"UPDATE U SET CITY = (SELECT NAME FROM T WHERE NAME = 'none') WHERE K = 'a'", 1,
       u"SELECT * FROM U", Rows{"a|-", "b|Győr", "c|Eger"}},
      {u"UPDATE U SET CITY = 'x' WHERE NOT EXISTS (SELECT * FROM T WHERE T.K = U.K)", 1,
       u"SELECT * FROM U", Rows{"a|Pécs", "b|Győr", "c|x"}},
      {u"UPDATE T SET SUMNETT = SUMNETT + 1 WHERE SUMNETT < ALL (SELECT SUMNETT FROM T "
       u"WHERE NAME = 'w')",
       2, u"SELECT NAME, SUMNETT FROM T", Rows{"x|2.5", "y|-", "z|3", "w|4"}},
  });
}

// Motors by power (nullable, indexed) and makers by number: the rows an
// UPDATE changes are read from the range its condition gives the index,
// and a comparison the range holds exactly is not tested again for them.
class SqlRangedWrites : public SqlWriteStatements {
 protected:
  void SetUp() override {
    SqlWriteStatements::SetUp();
    for (const char16_t* sql : {u"CREATE TABLE M (NR INTEGER, POWER INTEGER, MAKER VARCHAR(10))",
                                u"CREATE INDEX MP ON M (POWER)",
                                u"CREATE TABLE K (NR INTEGER, NAME VARCHAR(10), SINCE INTEGER)",
                                u"CREATE INDEX KN ON K (NR)"})
      ASSERT_EQ(Exec(sql), 0) << dwUtf16ToUtf8(sql) << ": " << LastError();
    // Two motors without a power, two of power 4.
    const std::vector<std::pair<int, const char16_t*>> motors = {
        {1, u"NULL"}, {2, u"-1"},   {3, u"2"}, {4, u"3"}, {5, u"4"},
        {6, u"5"},    {7, u"NULL"}, {8, u"7"}, {9, u"4"}};
    for (const auto& [nr, power] : motors)
      ASSERT_EQ(Exec(u"INSERT INTO M (NR, POWER) VALUES (" + dwUtf8ToUtf16(std::to_string(nr)) +
                     u", " + power + u")"),
                1)
          << LastError();
  }
};

TEST_F(SqlRangedWrites, UpdateChangesTheRowsItsConditionAccepts) {
  struct Case {
    const char16_t* Where;
    Rows Changed;  // the numbers of the changed motors
  };
  const std::vector<Case> cases = {
      {u"POWER > 3", {"5", "6", "8", "9"}},
      {u"POWER >= 3", {"4", "5", "6", "8", "9"}},
      // Only a lower bound keeps the motors without a power out.
      {u"POWER < 4", {"2", "3", "4"}},
      {u"POWER <= 4", {"2", "3", "4", "5", "9"}},
      {u"POWER = 4", {"5", "9"}},
      {u"POWER BETWEEN 2 AND 4", {"3", "4", "5", "9"}},
      {u"POWER > 2 AND POWER < 7", {"4", "5", "6", "9"}},
      // A fraction bounds the whole numbers inward.
      {u"POWER > 2.5", {"4", "5", "6", "8", "9"}},
      {u"POWER < 4.5", {"2", "3", "4", "5", "9"}},
      {u"POWER <= 4 AND NR > 4", {"5", "9"}},
      // Bounds beyond the column's range widen to its limits.
      {u"POWER < 3000000000", {"2", "3", "4", "5", "6", "8", "9"}},
      {u"POWER > -3000000000 AND POWER < 3", {"2", "3"}},
      {u"NOT (POWER > 3)", {"2", "3", "4"}},
      {u"POWER < 4 OR NR = 1", {"1", "2", "3", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Where));
    ASSERT_EQ(Exec(u"UPDATE M SET MAKER = NULL"), 9) << LastError();
    EXPECT_EQ(Exec(std::u16string(u"UPDATE M SET MAKER = 'x' WHERE ") + c.Where),
              static_cast<int32_t>(c.Changed.size()))
        << LastError();
    EXPECT_EQ(Query(u"SELECT NR FROM M WHERE MAKER = 'x' ORDER BY NR"), c.Changed);
  }
}

// The value of each row from a correlated sub-query over an index range
// that the row's power bounds: the range is set anew for every row, up and
// down the index and to no range at all for a NULL, in each run of a
// statement prepared once.
TEST_F(SqlRangedWrites, UpdateTakesEachRowsValueFromItsOwnRange) {
  // The first maker of number 3 in the index does not pass the sub-query's
  // condition, the one of number 5 none does, number 2 has none.
  for (const char16_t* sql :
       {u"INSERT INTO K VALUES (3, 'Late', 2005)", u"INSERT INTO K VALUES (3, 'Ganz', 1990)",
        u"INSERT INTO K VALUES (4, 'Csepel', 1980)", u"INSERT INTO K VALUES (5, 'New', 2010)",
        u"INSERT INTO K VALUES (-1, 'Tungsram', 1950)", u"INSERT INTO K VALUES (7, 'Lang', 1970)"})
    ASSERT_EQ(Exec(sql), 1) << LastError();
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"UPDATE M SET MAKER = (SELECT NAME FROM K WHERE K.NR = M.POWER "
                              u"AND K.SINCE < 2000) WHERE NR >= :From"),
            0);
  ASSERT_EQ(statement.AddParameter(u"From", kTdbColLongInt, 0), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  const Rows all = {"1|-", "2|Tungsram", "3|-",    "4|Ganz",  "5|Csepel",
                    "6|-", "7|-",        "8|Lang", "9|Csepel"};
  // In record order the powers go up and down: 7 comes before 4.
  for (const char16_t* from : {u"8", u"1"}) {
    SCOPED_TRACE(dwUtf16ToUtf8(from));
    ASSERT_EQ(Exec(u"UPDATE M SET MAKER = 'old'"), 9) << LastError();
    ASSERT_EQ(statement.SetParamValue(u"From", from, 1), 0);
    const bool few = std::u16string(from) == u"8";
    EXPECT_EQ(statement.Execute(), few ? 2 : 9) << LastError();
    Rows expected = all;
    if (few)
      for (size_t i = 0; i < 7; ++i)
        expected[i] = std::to_string(i + 1) + "|old";
    EXPECT_EQ(Query(u"SELECT NR, MAKER FROM M ORDER BY NR"), expected);
  }
}

// A SET sub-query whose condition divides by zero for the motors of power
// 4 (the fifth and the ninth): the statement fails there, and the row it
// was changing is left as it was and free, so the next UPDATE changes every
// row. The motors before the fifth keep the change they got.
TEST_F(SqlRangedWrites, UpdateFailingInASetSubQueryLeavesNoRowUnderEdit) {
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (-12, 'Ganz', 1990)"), 1) << LastError();
  struct Case {
    const char16_t* Op;
    const char* Fourth;  // the fourth motor's maker (power 3: 12 op -1)
  };
  for (const Case& c : std::vector<Case>{{u"/", "4|Ganz"}, {u"DIV", "4|Ganz"}, {u"MOD", "4|-"}}) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Op));
    ASSERT_EQ(Exec(u"UPDATE M SET MAKER = 'old'"), 9) << LastError();
    EXPECT_LT(Exec(std::u16string(u"UPDATE M SET MAKER = (SELECT NAME FROM K WHERE K.NR = 12 ") +
                   c.Op + u" (M.POWER - 4))"),
              0);
    EXPECT_EQ(Query(u"SELECT NR, MAKER FROM M WHERE NR < 6 ORDER BY NR"),
              (Rows{"1|-", "2|-", "3|-", c.Fourth, "5|old"}));
    EXPECT_EQ(Exec(u"UPDATE M SET MAKER = 'new' WHERE POWER = 4"), 2) << LastError();
  }
}

// The value a SET sub-query's select list divides by zero for: the UPDATE
// fails at that row, which keeps its value instead of taking a NULL. The
// first case fails at the first row and changes nothing; the second, over
// the rows the first left, gives the first three motors no row (NULL) and
// fails at the fourth (power 3).
TEST_F(SqlRangedWrites, UpdateAssignsNoNullForASubQueryValueThatFailed) {
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (-12, 'Ganz', 1990)"), 1) << LastError();
  const std::vector<std::pair<const char16_t*, Rows>> cases = {
      {u"UPDATE M SET POWER = (SELECT SINCE / 0 FROM K WHERE NR = -12)",
       {"1|-", "2|-1", "3|2", "4|3", "5|4"}},
      {u"UPDATE M SET POWER = (SELECT SINCE / (NR + 12) FROM K WHERE K.NR = 12 * (M.POWER - 4))",
       {"1|-", "2|-", "3|-", "4|3", "5|4"}},
  };
  for (const auto& [sql, expected] : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(sql));
    EXPECT_LT(Exec(sql), 0);
    EXPECT_EQ(LastErrorCode(), kTdbeDivisionByZero);
    EXPECT_EQ(Query(u"SELECT NR, POWER FROM M WHERE NR < 6 ORDER BY NR"), expected);
  }
}

// A sorted result whose key divides by zero at a row: the query fails
// instead of sorting that row as NULL, and so does the UPDATE whose IN
// looks values up in such a result.
TEST_F(SqlRangedWrites, AKeyThatCouldNotBeComputedFailsTheSort) {
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (-12, 'Ganz', 1990)"), 1) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (4, 'Csepel', 1980)"), 1) << LastError();
  EXPECT_EQ(Query(u"SELECT NAME, SINCE / (NR + 12) AS Q FROM K ORDER BY Q"),
            (Rows{"-60: Division by zero"}));
  EXPECT_LT(Exec(u"UPDATE M SET MAKER = 'k' WHERE POWER IN (SELECT SINCE / (NR + 12) FROM K)"), 0);
  EXPECT_EQ(LastErrorCode(), kTdbeDivisionByZero);
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM M WHERE MAKER = 'k'"), (Rows{"0"}));
}

// A row whose select list divides by zero, read where no sort computed it
// beforehand: whoever reads the row gets the failure, not a NULL in its
// place. The program reading the result, and INSERT ... SELECT, which
// copied the NULL and reported the rows as inserted.
TEST_F(SqlRangedWrites, ARowThatCouldNotBeComputedFailsItsReader) {
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (-12, 'Ganz', 1990)"), 1) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (4, 'Csepel', 1980)"), 1) << LastError();
  ASSERT_EQ(Exec(u"CREATE TABLE X (V FLOAT)"), 0) << LastError();
  EXPECT_EQ(Query(u"SELECT NAME, SINCE / (NR + 12) AS Q FROM K"), (Rows{"-178: Division by zero"}));
  EXPECT_EQ(Query(u"SELECT NAME, SINCE / (NR + 12) AS Q FROM K WHERE NR > 0"),
            (Rows{"Csepel|123.75"}));
  EXPECT_LT(Exec(u"INSERT INTO X SELECT SINCE / (NR + 12) FROM K"), 0);
  EXPECT_EQ(LastErrorCode(), kTdbeDivisionByZero);
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM X WHERE V IS NULL"), (Rows{"0"}));
}

// A row whose select list overflows fails its reader with the message that
// names the expression, whether the row is read as it comes or sorted
// first; the code alone would leave the message's "%s" unfilled.
TEST_F(SqlRangedWrites, AnOverflowInTheSelectListNamesItsExpression) {
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (4, 'Csepel', 1980)"), 1) << LastError();
  for (const char16_t* sql : {u"SELECT NAME, SINCE * 9223372036854775807 FROM K",
                              u"SELECT NAME, SINCE * 9223372036854775807 FROM K ORDER BY NAME",
                              u"SELECT NAME, 9223372036854775807 + NR FROM K WHERE NR > 0"}) {
    SCOPED_TRACE(dwUtf16ToUtf8(sql));
    const Rows rows = Query(sql);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.front().starts_with("-43: The value is outside the allowed range: \"") &&
                rows.front().find("9223372036854775807") != std::string::npos)
        << rows.front();
  }
}

// A sub-query that divides by zero at the Ganz row fails the statement with
// that error, whatever form the sub-query takes and wherever it stands; a
// correlated one, run again for each outer row, and a quantified one, which
// is run as a correlated EXISTS, reported an unknown error instead. No write
// keeps a change.
TEST_F(SqlRangedWrites, ASubQueryThatDividesByZeroFailsWithThatError) {
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (-12, 'Ganz', 1990)"), 1) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (4, 'Csepel', 1980)"), 1) << LastError();
  ASSERT_EQ(Exec(u"CREATE TABLE X (V INTEGER)"), 0) << LastError();
  const std::u16string q = u"(SELECT SINCE / (NR + 12) FROM K";
  const std::u16string correlated = u"(SELECT SINCE / (NR + 12) FROM K WHERE K.NR < M.POWER + 99";
  const std::u16string exists = u"EXISTS (SELECT * FROM K WHERE SINCE / (NR + 12) > ";
  const std::vector<std::u16string> queries = {
      u"SELECT NR FROM M WHERE POWER > ALL " + q + u")",
      u"SELECT NR FROM M WHERE POWER < ANY " + q + u")",
      u"SELECT NR FROM M WHERE POWER <> SOME " + q + u")",
      u"SELECT NR FROM M WHERE POWER = ANY " + q + u")",
      u"SELECT NR FROM M WHERE POWER IN " + q + u")",
      u"SELECT NR FROM M WHERE POWER NOT IN " + q + u")",
      u"SELECT NR FROM M WHERE " + exists + u"0)",
      u"SELECT NR FROM M WHERE NOT " + exists + u"0)",
      u"SELECT NR FROM M WHERE POWER > ALL " + correlated + u")",
      u"SELECT NR FROM M WHERE POWER < ANY " + correlated + u")",
      u"SELECT NR FROM M WHERE POWER IN " + correlated + u")",
      u"SELECT NR FROM M WHERE " + exists + u"M.POWER)",
      u"SELECT POWER, COUNT(*) FROM M GROUP BY POWER HAVING POWER > ALL " + q + u")",
      u"SELECT POWER, COUNT(*) FROM M GROUP BY POWER HAVING " + exists + u"0)",
  };
  for (const std::u16string& sql : queries) {
    SCOPED_TRACE(dwUtf16ToUtf8(sql));
    const Rows rows = Query(sql);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.front().ends_with(": Division by zero")) << rows.front();
  }
  const std::vector<std::u16string> writes = {
      u"UPDATE M SET MAKER = 'k' WHERE POWER > ALL " + q + u")",
      u"UPDATE M SET MAKER = 'k' WHERE POWER < ANY " + correlated + u")",
      u"UPDATE M SET MAKER = 'k' WHERE " + exists + u"M.POWER)",
      u"UPDATE M SET MAKER = 'k' WHERE NR > 1 AND POWER IN " + correlated + u")",
      u"UPDATE M SET POWER = " + correlated + u" AND NR = -12) WHERE NR > 1",
      u"DELETE FROM M WHERE POWER IN " + q + u")",
      u"DELETE FROM M WHERE POWER > ALL " + correlated + u")",
      u"DELETE FROM M WHERE " + exists + u"M.POWER)",
      u"INSERT INTO X SELECT NR FROM M WHERE POWER > ALL " + q + u")",
      u"INSERT INTO X SELECT NR FROM M WHERE " + exists + u"M.POWER)",
      u"INSERT INTO X SELECT POWER FROM M GROUP BY POWER HAVING POWER < ANY " + q + u")",
  };
  for (const std::u16string& sql : writes) {
    SCOPED_TRACE(dwUtf16ToUtf8(sql));
    EXPECT_LT(Exec(sql), 0);
    EXPECT_EQ(LastErrorCode(), kTdbeDivisionByZero);
    EXPECT_EQ(LastError(), "Division by zero");
  }
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM M WHERE MAKER = 'k' OR POWER IS NULL"), (Rows{"2"}));
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM M"), (Rows{"9"}));
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM X"), (Rows{"0"}));
}

// A sub-query runs only from a condition: in the select list, inside a
// CASE, it never ran and was false for every row. It is refused.
TEST_F(SqlRangedWrites, ASubQueryInTheSelectListIsRefused) {
  ASSERT_EQ(Exec(u"INSERT INTO K VALUES (4, 'Csepel', 1980)"), 1) << LastError();
  for (const char16_t* sql :
       {u"SELECT NR, CASE WHEN POWER IN (SELECT NR FROM K) THEN 1 ELSE 0 END FROM M",
        u"SELECT NR, CASE WHEN EXISTS (SELECT * FROM K WHERE K.NR = M.POWER) THEN 1 END FROM M",
        u"SELECT POWER, CASE WHEN POWER > ALL (SELECT NR FROM K) THEN 1 END FROM M "
        u"GROUP BY POWER"}) {
    SCOPED_TRACE(dwUtf16ToUtf8(sql));
    EXPECT_EQ(Query(sql), (Rows{"-" + std::to_string(kTdbeFeatureNotSupported) +
                                ": This feature is not supported: sub-query in the select list"}));
  }
  EXPECT_EQ(Query(u"SELECT NR FROM M WHERE POWER IN (SELECT NR FROM K) ORDER BY NR"),
            (Rows{"5", "9"}));
}

TEST_F(SqlWriteStatements, DeleteThroughALiveResult) {
  RunWriteCases({
      {u"DELETE FROM T WHERE SUMNETT > 1.5", 2, u"SELECT NAME FROM T ORDER BY NAME",
       Rows{"x", "y"}},
      {u"DELETE FROM T WHERE K IN (SELECT K FROM U WHERE CITY = 'Győr')", 2,
       u"SELECT NAME FROM T ORDER BY NAME", Rows{"w", "y"}},
      {u"DELETE FROM U WHERE NOT EXISTS (SELECT * FROM T WHERE T.K = U.K)", 1, u"SELECT K FROM U",
       Rows{"a", "b"}},
      {u"DELETE FROM T WHERE NAME = 'none'", 0, u"SELECT COUNT(*) FROM T", Rows{"4"}},
      {u"DELETE FROM T", 4, u"SELECT COUNT(*) FROM T", Rows{"0"}},
  });
}

// A condition no index serves: each run walks the whole table again.
// A condition comparing two columns of the row being changed, one of them
// indexed: the other column bounds no range, since its value is each
// row's own, and every row whose two columns compare so is changed.
TEST_F(SqlWriteStatements, UpdateComparingTwoColumnsOfItsRowChangesEveryRowThatHolds) {
  ASSERT_EQ(Exec(u"CREATE TABLE C (ID INTEGER, X BIGINT, Y SMALLINT)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO C VALUES (1, 0, 0); INSERT INTO C VALUES (2, 5, 5);"
                 u"INSERT INTO C VALUES (3, 1, 2); INSERT INTO C VALUES (4, NULL, NULL);"
                 u"INSERT INTO C VALUES (5, 9, 3)"),
            5)
      << LastError();
  ASSERT_EQ(Exec(u"CREATE INDEX CX ON C (X)"), 0) << LastError();
  const std::vector<std::pair<const char16_t*, Rows>> cases = {
      {u"X = Y", {"1", "2"}}, {u"Y = X", {"1", "2"}},       {u"X < Y", {"3"}},
      {u"Y < X", {"5"}},      {u"X >= Y", {"1", "2", "5"}}, {u"X = Y AND ID > 1", {"2"}},
  };
  for (const auto& [condition, ids] : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(condition));
    EXPECT_EQ(Exec(u"UPDATE C SET ID = ID + 10 WHERE " + std::u16string(condition)),
              static_cast<int32_t>(ids.size()))
        << LastError();
    Rows changed;
    for (const std::string& id : Query(u"SELECT ID - 10 FROM C WHERE ID > 10 ORDER BY 1"))
      changed.push_back(id);
    EXPECT_EQ(changed, ids);
    ASSERT_GE(Exec(u"UPDATE C SET ID = ID - 10 WHERE ID > 10"), 0) << LastError();
  }
}

TEST_F(SqlWriteStatements, UpdatePreparedOnceChangesTheRowsOfEachRun) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"UPDATE T SET SUMNETT = :D WHERE NAME = :N OR SUMNETT = 4"), 0);
  ASSERT_EQ(statement.AddParameter(u"D", kTdbColFloat, 0), 0);
  ASSERT_EQ(statement.AddParameter(u"N", kTdbColString, 10), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  ASSERT_EQ(statement.SetParamValue(u"D", u"7", 1), 0);
  ASSERT_EQ(statement.SetParamValue(u"N", u"x", 1), 0);
  EXPECT_EQ(statement.Execute(), 2) << LastError();
  ASSERT_EQ(statement.SetParamValue(u"D", u"4", 1), 0);
  ASSERT_EQ(statement.SetParamValue(u"N", u"y", 1), 0);
  EXPECT_EQ(statement.Execute(), 1) << LastError();
  EXPECT_EQ(Query(u"SELECT NAME, SUMNETT FROM T"), (Rows{"x|7", "y|4", "z|2", "w|7"}));
}

TEST_F(SqlWriteStatements, DeletePreparedOnceRemovesTheRowsOfEachRun) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"DELETE FROM T WHERE NAME = :N OR SUMNETT = 4"), 0);
  ASSERT_EQ(statement.AddParameter(u"N", kTdbColString, 10), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  ASSERT_EQ(statement.SetParamValue(u"N", u"x", 1), 0);
  EXPECT_EQ(statement.Execute(), 2) << LastError();
  ASSERT_EQ(statement.SetParamValue(u"N", u"z", 1), 0);
  EXPECT_EQ(statement.Execute(), 1) << LastError();
  EXPECT_EQ(Query(u"SELECT NAME FROM T"), (Rows{"y"}));
}

// Counts past what 16 bits hold, each compared with the rows the table
// really has: 40,960 rows numbered 1.. by doubling five.
// A value written into a column is converted to the column's type, unlike
// one compared with it: a number beyond the column's range is refused, the
// limits themselves (a negative one written with its sign) are taken.
TEST_F(SqlWriteStatements, WrittenNumbersMustFitTheirColumn) {
  ASSERT_EQ(Exec(u"CREATE TABLE W (B BYTE, S SMALLINT, I INTEGER)"), 0) << LastError();
  struct Write {
    const char16_t* Sql;
    Params Values;
    bool Taken;
  };
  const Write writes[] = {
      {u"INSERT INTO W (I) VALUES (-2147483648)", {}, true},
      {u"INSERT INTO W (I) VALUES (2147483647)", {}, true},
      {u"INSERT INTO W (S) VALUES (-32768)", {}, true},
      {u"INSERT INTO W (B) VALUES (255)", {}, true},
      {u"INSERT INTO W (I) VALUES (2147483648)", {}, false},
      {u"INSERT INTO W (I) VALUES (-2147483649)", {}, false},
      {u"INSERT INTO W (S) VALUES (40000)", {}, false},
      {u"INSERT INTO W (B) VALUES (256)", {}, false},
      {u"INSERT INTO W (B) VALUES (-1)", {}, false},
      {u"INSERT INTO W (I) VALUES (:V)", {{u"V", u"3000000000"}}, false},
      {u"INSERT INTO W (B) VALUES (:V)", {{u"V", u"300"}}, false},
      {u"UPDATE W SET B = 300", {}, false},
      {u"UPDATE W SET I = :V", {{u"V", u"-3000000000"}}, false},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(dwUtf16ToUtf8(write.Sql));
    const int32_t r = Exec(write.Sql, write.Values);
    if (write.Taken)
      EXPECT_EQ(r, 1) << LastError();
    else
      EXPECT_LT(r, 0);
  }
  EXPECT_EQ(Query(u"SELECT B, S, I FROM W ORDER BY I, S, B"),
            (Rows{"255|-|-", "-|-32768|-", "-|-|-2147483648", "-|-|2147483647"}));
}

TEST_F(SqlWriteStatements, CountsOfManyRowsAreWhole) {
  ASSERT_EQ(Exec(u"CREATE TABLE B (N INTEGER, M INTEGER); CREATE TABLE C (N INTEGER, M INTEGER)"),
            0)
      << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO B VALUES (1, 0); INSERT INTO B VALUES (2, 0);"
                 u"INSERT INTO B VALUES (3, 0); INSERT INTO B VALUES (4, 0);"
                 u"INSERT INTO B VALUES (5, 0)"),
            5)
      << LastError();
  for (int32_t count = 5; count < 40960; count *= 2)
    ASSERT_EQ(
        Exec(u"INSERT INTO B SELECT N + " + dwUtf8ToUtf16(std::to_string(count)) + u", M FROM B"),
        count)
        << LastError();
  ASSERT_EQ(Query(u"SELECT COUNT(*), MIN(N), MAX(N) FROM B"), (Rows{"40960|1|40960"}));

  EXPECT_EQ(Exec(u"INSERT INTO C SELECT * FROM B"), 40960) << LastError();
  EXPECT_EQ(Exec(u"UPDATE B SET M = 1"), 40960) << LastError();
  EXPECT_EQ(Exec(u"UPDATE B SET M = 2 WHERE N > 5000"), 35960) << LastError();
  EXPECT_EQ(Query(u"SELECT M, COUNT(*) FROM B GROUP BY M"), (Rows{"1|5000", "2|35960"}));
  EXPECT_EQ(Exec(u"DELETE FROM B WHERE N > 2960"), 38000) << LastError();
  EXPECT_EQ(Query(u"SELECT COUNT(*), MAX(N) FROM B"), (Rows{"2960|2960"}));
  EXPECT_EQ(Exec(u"DELETE FROM C"), 40960) << LastError();
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM C"), (Rows{"0"}));
}

}  // namespace
}  // namespace tdb::statement_test

namespace tdb::statement_test {
namespace {

// A join's result columns take NULL even where the joined column does not:
// an outer join's missing side and the rows of the intermediate result.
TEST_F(SqlSelect, JoinToANotNullColumn) {
  ASSERT_EQ(Exec(u"CREATE TABLE E (ID INTEGER, P INTEGER)"), 0) << LastError();
  ASSERT_EQ(Exec(u"CREATE TABLE F (P INTEGER NOT NULL, N VARCHAR(10))"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO E VALUES (1, 7); INSERT INTO F VALUES (7, 'x')"), 2) << LastError();
  RunCases({
      {u"SELECT E.ID, F.N FROM E INNER JOIN F ON E.P = F.P", {"1|x"}},
      {u"SELECT E.ID, F.N FROM E LEFT JOIN F ON E.P = F.P", {"1|x"}},
      {u"SELECT E.ID, F.P FROM E LEFT JOIN F ON E.P = F.P + 1", {"1|-"}},
      {u"SELECT F.P, E.ID FROM F INNER JOIN E ON E.P = F.P", {"7|1"}},
      {u"SELECT E.ID, F.N FROM E, F WHERE E.P = F.P", {"1|x"}},
  });
}

// The inner side of a join is looked up through its key, which is made from
// a record built for each outer row: records of a few bytes and records
// wider than a kilobyte find the same partners.
TEST_F(SqlSelect, AJoinLooksUpNarrowAndWideInnerRecordsByTheirKey) {
  for (const int32_t width : {4, 3000}) {
    SCOPED_TRACE(width);
    const std::u16string n = dwUtf8ToUtf16(std::to_string(width));
    ASSERT_EQ(Exec(u"CREATE TABLE WO (ID INTEGER, K INTEGER)"), 0) << LastError();
    ASSERT_EQ(Exec(u"CREATE TABLE WI (P INTEGER NOT NULL, N VARCHAR(" + n + u"), PRIMARY KEY (P))"),
              0)
        << LastError();
    ASSERT_EQ(Exec(u"INSERT INTO WO VALUES (1, 7); INSERT INTO WO VALUES (2, 9); "
                   u"INSERT INTO WO VALUES (3, 7); INSERT INTO WO VALUES (4, 8); "
                   u"INSERT INTO WI VALUES (7, 'x'); INSERT INTO WI VALUES (8, 'y'); "
                   u"INSERT INTO WI VALUES (6, 'z')"),
              7)
        << LastError();
    RunCases({
        {u"SELECT WO.ID, WI.N FROM WO JOIN WI ON WO.K = WI.P ORDER BY WO.ID",
         {"1|x", "3|x", "4|y"}},
        {u"SELECT WO.ID, WI.N FROM WO JOIN WI ON WO.K = WI.P WHERE WO.ID >= 2 AND WO.ID < 4 "
         u"ORDER BY WO.ID",
         {"3|x"}},
    });
    ASSERT_EQ(Exec(u"DROP TABLE WO"), 0) << LastError();
    ASSERT_EQ(Exec(u"DROP TABLE WI"), 0) << LastError();
  }
}

// The side an outer join leaves empty is NULL in every column, NOT NULL
// ones included, wherever the column is used: a value there (the blank
// record's zero or empty text) joins, compares, computes and counts.
// An outer join delivers every row of its preserved side: a comparison of
// the ON condition that holds only a preserved relation's column decides
// which rows of the other side match, never which preserved rows are read.
TEST_F(SqlSelect, TheOnConditionOfAnOuterJoinKeepsEveryPreservedRow) {
  RunCases({
      {u"SELECT T.NAME, U.CITY FROM T LEFT JOIN U ON T.K = U.K AND T.SUMNETT > 1.6 ORDER BY 1",
       {"w|-", "x|-", "y|-", "z|Győr"}},
      {u"SELECT T.NAME, U.CITY FROM T LEFT JOIN U ON T.K = U.K AND T.NAME = 'x' ORDER BY 1",
       {"w|-", "x|Győr", "y|-", "z|-"}},
      {u"SELECT T.NAME, U.CITY FROM T LEFT JOIN U ON T.NAME >= 'y' AND U.K = 'c' ORDER BY 1",
       {"w|-", "x|-", "y|Eger", "z|Eger"}},
      // A RIGHT join whose preserved side is read first.
      {u"SELECT T.NAME, U.CITY FROM U RIGHT JOIN T ON T.K = U.K AND T.SUMNETT > 1.6 ORDER BY 1",
       {"w|-", "x|-", "y|-", "z|Győr"}},
      {u"SELECT T.NAME, U.CITY FROM T FULL JOIN U ON T.K = U.K AND T.SUMNETT > 1.6 "
       u"AND U.CITY > 'F' ORDER BY 1, 2",
       {"-|Eger", "-|Pécs", "w|-", "x|-", "y|-", "z|Győr"}},
      // The same comparison in the WHERE condition, or in the ON condition of
      // an inner join, leaves the rows out.
      {u"SELECT T.NAME, U.CITY FROM T LEFT JOIN U ON T.K = U.K WHERE T.SUMNETT > 1.6 ORDER BY 1",
       {"w|-", "z|Győr"}},
      {u"SELECT T.NAME, U.CITY FROM T JOIN U ON T.K = U.K AND T.SUMNETT > 1.6", {"z|Győr"}},
  });
}

// A sub-query runs as a command of its own only in the WHERE and HAVING
// conditions; one in an ON condition never ran, and its comparison held
// for no row, so that the join answered as if nothing matched. It is
// refused.
TEST_F(SqlSelect, ASubQueryInAnOnConditionIsRefused) {
  const std::string refused = "-" + std::to_string(kTdbeFeatureNotSupported) +
                              ": This feature is not supported: sub-query in the ON condition "
                              "of a join";
  for (const char16_t* sql :
       {u"SELECT T.NAME, U.CITY FROM T LEFT JOIN U ON T.K = U.K AND U.K IN (SELECT K FROM T)",
        u"SELECT T.NAME FROM T JOIN U ON T.K = U.K AND EXISTS (SELECT * FROM U x WHERE x.K = "
        u"T.K)",
        u"SELECT a.NAME FROM T a LEFT JOIN (U JOIN T b ON U.K = b.K AND b.K IN (SELECT K FROM U)) "
        u"ON a.K = U.K"}) {
    SCOPED_TRACE(dwUtf16ToUtf8(sql));
    EXPECT_EQ(Query(sql), (Rows{refused}));
  }
  EXPECT_EQ(Query(u"SELECT T.NAME, U.CITY FROM T LEFT JOIN U ON T.K = U.K "
                  u"WHERE U.K IN (SELECT K FROM T WHERE NAME = 'x') ORDER BY 1"),
            (Rows{"x|Győr", "z|Győr"}));
}

TEST_F(SqlSelect, EmptySideOfAnOuterJoinIsNull) {
  ASSERT_EQ(Exec(u"CREATE TABLE M (ID INTEGER NOT NULL, K INTEGER)"), 0) << LastError();
  ASSERT_EQ(Exec(u"CREATE TABLE L (P INTEGER NOT NULL, N VARCHAR(10) NOT NULL)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO M VALUES (1, 7); INSERT INTO M VALUES (2, 9); "
                 u"INSERT INTO L VALUES (7, 'x'); INSERT INTO L VALUES (8, 'y')"),
            4)
      << LastError();
  RunCases({
      // LEFT: M 2 has no partner.
      {u"SELECT M.ID, b.P, b.N FROM M LEFT JOIN L b ON M.K = b.P ORDER BY M.ID",
       {"1|7|x", "2|-|-"}},
      {u"SELECT M.ID FROM M LEFT JOIN L b ON M.K = b.P WHERE b.P IS NULL", {"2"}},
      {u"SELECT M.ID FROM M LEFT JOIN L b ON M.K = b.P WHERE b.N IS NULL", {"2"}},
      {u"SELECT M.ID FROM M LEFT JOIN L b ON M.K = b.P WHERE b.P IS NOT NULL", {"1"}},
      {u"SELECT M.ID FROM M LEFT JOIN L b ON M.K = b.P WHERE b.P < 8", {"1"}},
      {u"SELECT M.ID FROM M LEFT JOIN L b ON M.K = b.P WHERE b.N < 'y'", {"1"}},
      {u"SELECT M.ID, b.P + 1 FROM M LEFT JOIN L b ON M.K = b.P ORDER BY M.ID", {"1|8", "2|-"}},
      {u"SELECT M.ID, -b.P FROM M LEFT JOIN L b ON M.K = b.P ORDER BY M.ID", {"1|-7", "2|-"}},
      {u"SELECT M.ID, CASE WHEN b.P IS NULL THEN 0 ELSE b.P END "
       u"FROM M LEFT JOIN L b ON M.K = b.P ORDER BY M.ID",
       {"1|7", "2|0"}},
      {u"SELECT COUNT(b.P), COUNT(*), SUM(b.P + 1) FROM M LEFT JOIN L b ON M.K = b.P", {"1|2|8"}},
      {u"SELECT b.P, COUNT(*) FROM M LEFT JOIN L b ON M.K = b.P GROUP BY b.P", {"-|1", "7|1"}},
      // RIGHT: the empty side is the left one.
      {u"SELECT M.ID, b.P + 1 FROM L b RIGHT JOIN M ON b.P = M.K WHERE b.P IS NULL", {"2|-"}},
      // FULL: each side is empty once, M's NOT NULL ID as well.
      {u"SELECT M.ID FROM M FULL JOIN L b ON M.K = b.P WHERE b.P IS NULL", {"2"}},
      {u"SELECT M.ID, b.P FROM M FULL JOIN L b ON M.K = b.P WHERE M.ID IS NULL", {"-|8"}},
      {u"SELECT b.P FROM M FULL JOIN L b ON M.K = b.P WHERE M.ID + 1 IS NULL", {"8"}},
  });
}

// A minus sign before a bare column negates it wherever it stands.
// A range read through an index reaches every row its condition accepts:
// the open side of a float level lies at the largest double, not at the
// type's limits of 1e16, which values may pass; a text bound longer than
// the column keeps the rows it begins.
TEST_F(SqlSelect, AnIndexRangeReachesEveryRowItsConditionAccepts) {
  ASSERT_EQ(Exec(u"CREATE TABLE F (D DOUBLE NOT NULL, E DOUBLE, A VARCHAR(3))"), 0) << LastError();
  for (const char16_t* index :
       {u"CREATE INDEX FD ON F (D)", u"CREATE INDEX FE ON F (E)", u"CREATE INDEX FA ON F (A)"})
    ASSERT_EQ(Exec(index), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO F VALUES (1.5, 1.5, 'b'); INSERT INTO F VALUES (1E300, 1E300, 'z');"
                 u"INSERT INTO F VALUES (-1E300, -1E300, 'abc');"
                 u"INSERT INTO F VALUES (-2E16, NULL, NULL)"),
            4)
      << LastError();
  const std::vector<QueryCase> cases = {
      {u"SELECT COUNT(*) FROM F WHERE D >= 1", {"2"}},
      {u"SELECT COUNT(*) FROM F WHERE D <= 5", {"3"}},
      {u"SELECT COUNT(*) FROM F WHERE D > -1E17 AND D < 1E17", {"2"}},
      {u"SELECT COUNT(*) FROM F WHERE E > 1", {"2"}},
      {u"SELECT COUNT(*) FROM F WHERE E < 2", {"2"}},
      {u"SELECT COUNT(*) FROM F WHERE A > 'abcd'", {"2"}},
      {u"SELECT COUNT(*) FROM F WHERE A <= 'abcd'", {"1"}},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
    EXPECT_EQ(Query(c.Sql), c.Expected);
  }
}

TEST_F(SqlSelect, UnaryMinusBeforeAColumn) {
  ASSERT_EQ(Exec(u"CREATE TABLE N (X INTEGER)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO N VALUES (3); INSERT INTO N VALUES (-2); "
                 u"INSERT INTO N VALUES (NULL)"),
            3)
      << LastError();
  RunCases({
      {u"SELECT -X FROM N", {"-3", "2", "-"}},
      {u"SELECT X FROM N WHERE -X < 0", {"3"}},
      {u"SELECT X FROM N WHERE 0 > -X", {"3"}},
      {u"SELECT X FROM N WHERE -X BETWEEN 1 AND 5", {"-2"}},
      {u"SELECT -X, COUNT(*) FROM N GROUP BY -X", {"-|1", "-3|1", "2|1"}},
      {u"SELECT -X FROM N ORDER BY 1", {"-", "-3", "2"}},
  });
}

// The minus of a byte is a 16-bit number: -200 is no byte, yet a value.
// Of a 16-bit number it stays one, so its smallest value has no negation.
TEST_F(SqlSelect, UnaryMinusBeforeAByteGivesASmallInteger) {
  ASSERT_EQ(Exec(u"CREATE TABLE NB (ID INTEGER, Z BYTE, Y SMALLINT)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO NB VALUES (1, 5, 3); INSERT INTO NB VALUES (2, 0, 0);"
                 u"INSERT INTO NB VALUES (3, 255, -32768); INSERT INTO NB VALUES (4, NULL, NULL)"),
            4)
      << LastError();
  RunCases({
      {u"SELECT ID, -Z FROM NB ORDER BY 1", {"1|-5", "2|0", "3|-255", "4|-"}},
      {u"SELECT ID FROM NB WHERE -Z < -100 ORDER BY 1", {"3"}},
      {u"SELECT ID, -Z * 2 + 1 FROM NB WHERE ID < 4 ORDER BY 1", {"1|-9", "2|1", "3|-509"}},
      {u"SELECT SUM(-Z), MIN(-Z) FROM NB", {"-260|-255"}},
      {u"SELECT ID, -Y FROM NB WHERE ID < 3 ORDER BY 1", {"1|-3", "2|0"}},
  });
  EXPECT_EQ(Query(u"SELECT -Y FROM NB WHERE ID = 3"),
            (Rows{"-43: The value is outside the allowed range: \"-[Y]\""}));
}

// A range on a wide-text column beside an upper bound on another column,
// on a fresh table and again once the earlier queries left their
// automatic indexes behind.
TEST_F(SqlSelect, WideTextRangeBesideAnUpperBound) {
  ASSERT_EQ(Exec(u"CREATE TABLE U2 (ID INTEGER, W VARWCHAR(20))"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO U2 VALUES (18, 'bb'); INSERT INTO U2 VALUES (23, 'ba')"), 2)
      << LastError();
  FSession->Services().SetAutoCreateIndexes(true);
  const std::vector<QueryCase> cases = {
      {u"SELECT ID FROM U2 WHERE W >= 'b' AND ID <= 20", {"18"}},
      {u"SELECT ID FROM U2 WHERE W LIKE 'b%' AND ID <= 20", {"18"}},
      {u"SELECT ID FROM U2 WHERE W <= 'bz' AND ID >= 20", {"23"}},
      {u"SELECT ID FROM U2 WHERE W LIKE '_a' AND ID <= 30", {"23"}},
      {u"SELECT ID FROM U2 WHERE W > 'a' AND ID < 30 ORDER BY ID", {"18", "23"}},
  };
  RunCases(cases);
  RunCases(cases);
  EXPECT_EQ(Exec(u"UPDATE U2 SET ID = ID + 100 WHERE W LIKE 'b%' AND ID <= 20"), 1) << LastError();
  EXPECT_EQ(Query(u"SELECT ID FROM U2 ORDER BY ID"), (Rows{"23", "118"}));
}

// A constant with characters Windows-1250 lacks (n with tilde, a with
// grave, Cyrillic, Chinese, a surrogate pair), a wide text, against an
// Ansi column of each collation, selects the rows for which the general
// comparison of the stored text with the wide one holds, whether an index
// range reads them or the table is walked: neither the condition nor the
// range takes the constant as its "?"s. A parameter given the text answers
// as the constant does, and so does a column of one character.
TEST_F(SqlSelect, WideConstantOutsideTheCodePageSelectsByTheWideText) {
  const char16_t* names[] = {u"?", u"??",    u"?rv\u00edz", u"\u00e1rv\u00edz", u"arviz", u"n",
                             u"N", u"Smit?", u"Smith",      u"Smitn",           u"",      nullptr};
  const char16_t* texts[] = {u"\u00f1",  u"\u00f1\u00f1", u"\u00e0rv\u00edz", u"Smit\u00f1",
                             u"N\u00f1", u"\u0416",       u"\u0416rv\u00edz", u"Smit\u0416",
                             u"\u4e2d",  u"\U0001F600"};
  struct Op {
    TTdbComparisonOperator Written;
    const char16_t *Text, *Turned;
  };
  const Op ops[] = {{tcoEqual, u"=", u"="},   {tcoUnequal, u"<>", u"<>"},
                    {tcoLess, u"<", u">"},    {tcoLessOrEqual, u"<=", u">="},
                    {tcoGreater, u">", u"<"}, {tcoGreaterOrEqual, u">=", u"<="}};
  // The column of the names and the column of their first characters.
  struct Column {
    const char16_t* Name;
    int16_t ColumnNo;
  };
  const Column columns[] = {{u"NAME", 2}, {u"INITIAL", 3}};
  const auto stored = [](const char16_t* Name, int16_t ColumnNo) -> std::optional<std::u16string> {
    if (Name == nullptr) return std::nullopt;
    return ColumnNo == 2 ? std::u16string(Name) : std::u16string(Name).substr(0, 1);
  };
  // Walked means walked: no index made on the fly.
  FSession->Services().SetAutoCreateIndexes(false);
  for (const char16_t* collation :
       {u"DuzudOZ", u"DuzudOZ_CS", u"Hungarian", u"Hungarian_CS", u"Hungarian_CI_AI"}) {
    SCOPED_TRACE(dwUtf16ToUtf8(collation));
    ASSERT_EQ(Exec(u"CREATE TABLE W COLLATE " + std::u16string(collation) +
                   u" (K INTEGER, NAME VARCHAR(20), INITIAL CHAR(1))"),
              0)
        << LastError();
    for (size_t i = 0; i < std::size(names); ++i) {
      const std::u16string key = dwUtf8ToUtf16(std::to_string(i + 1));
      const auto quoted = [&](int16_t ColumnNo) {
        const auto text = stored(names[i], ColumnNo);
        return text ? u"'" + *text + u"'" : std::u16string(u"NULL");
      };
      ASSERT_EQ(
          Exec(u"INSERT INTO W VALUES (" + key + u", " + quoted(2) + u", " + quoted(3) + u")"), 1)
          << LastError();
    }
    for (const bool indexed : {false, true}) {
      if (indexed) {
        ASSERT_EQ(Exec(u"CREATE INDEX ByName ON W (NAME)"), 0) << LastError();
        ASSERT_EQ(Exec(u"CREATE INDEX ByInitial ON W (INITIAL)"), 0) << LastError();
      }
      for (const Column& c : columns) {
        const TTdbDataType& type =
            *Catalog().FindRelation(u"W")->GetColumnDef(c.ColumnNo)->DataType();
        // The keys of the rows for which Truth holds, in order.
        const auto keys = [&](const std::function<TTdbTruth(const char16_t*)>& Truth) {
          Rows rows;
          for (size_t i = 0; i < std::size(names); ++i) {
            const auto text = stored(names[i], c.ColumnNo);
            if (Truth(text ? text->c_str() : nullptr) == kTdbTrue)
              rows.push_back(std::to_string(i + 1));
          }
          return rows;
        };
        const auto notOf = [](TTdbTruth T) {
          return T == kTdbUnknown ? T : T == kTdbTrue ? kTdbFalse : kTdbTrue;
        };
        for (const char16_t* text : texts) {
          // Condition with "?" where the text stands, as a constant and as
          // parameter :p given Value.
          const auto query = [&](const std::u16string& Condition, std::u16string_view Value,
                                 const Rows& Expected) {
            for (const bool parameter : {false, true}) {
              std::u16string condition = Condition;
              for (size_t at; (at = condition.find(u'?')) != std::u16string::npos;)
                condition.replace(at, 1, parameter ? u":p" : u"'" + std::u16string(Value) + u"'");
              const std::u16string sql = u"SELECT K FROM W WHERE " + condition + u" ORDER BY K";
              SCOPED_TRACE((indexed ? "indexed: " : "walked: ") + dwUtf16ToUtf8(sql) +
                           (parameter ? ", :p = " + dwUtf16ToUtf8(Value) : ""));
              EXPECT_EQ(parameter ? Query(sql, {{u"p", std::u16string(Value)}}) : Query(sql),
                        Expected);
            }
          };
          const std::u16string name = c.Name;
          for (const std::u16string& column : {name, u"(" + name + u")"}) {
            for (const Op& op : ops) {
              const auto truth = [&](const char16_t* Name) {
                return WideTextTruth(type, Name, op.Written, text);
              };
              query(column + u" " + op.Text + u" ?", text, keys(truth));
              query(u"? " + std::u16string(op.Turned) + u" " + column, text, keys(truth));
              query(u"NOT " + column + u" " + op.Text + u" ?", text,
                    keys([&](const char16_t* Name) { return notOf(truth(Name)); }));
            }
            const auto equal = [&](const char16_t* Name) {
              return WideTextTruth(type, Name, tcoEqual, text);
            };
            query(column + u" BETWEEN ? AND ?", text, keys(equal));
            query(column + u" IN (?, ?)", text, keys(equal));
            const std::u16string prefix = std::u16string(text) + u"%";
            query(column + u" LIKE ?", prefix, keys([&](const char16_t* Name) {
                    return WideTextTruth(type, Name, tcoLike, prefix);
                  }));
          }
        }
      }
    }
    ASSERT_EQ(Exec(u"DROP TABLE W"), 0) << LastError();
  }
}

// Values set before the statement is prepared are the values it runs with.
TEST_F(SqlStatement, ParametersSetBeforePrepare) {
  const std::vector<QueryCase> cases = {
      {u"UPDATE T SET NAME = :N WHERE NAME = :Old", {"1"}},
      {u"SELECT NAME FROM T WHERE NAME = :N OR NAME = :Old", {"v"}},
      {u"DELETE FROM T WHERE NAME = :Old OR NAME = :N", {"1"}},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
    TTdbStatement statement(Catalog());
    ASSERT_EQ(statement.SetText(c.Sql), 0);
    ASSERT_EQ(statement.AddParameter(u"N", kTdbColString, 10), 0);
    ASSERT_EQ(statement.AddParameter(u"Old", kTdbColString, 10), 0);
    ASSERT_EQ(statement.SetParamValue(u"N", u"v", 1), 0);
    ASSERT_EQ(statement.SetParamValue(u"Old", u"x", 1), 0);
    ASSERT_EQ(statement.Prepare(), 0) << LastError();
    const int32_t result = statement.Execute();
    ASSERT_GE(result, 0) << LastError();
    if (statement.ResultRltnIdx() > 0)
      EXPECT_EQ(Result(statement), c.Expected);
    else
      EXPECT_EQ(Rows{std::to_string(result)}, c.Expected);
  }
  EXPECT_EQ(Query(u"SELECT NAME FROM T ORDER BY NAME"), (Rows{"w", "y", "z"}));
}

// A prepared statement run again with each text in turn compares every
// text as the same text written as a constant does, in WHERE, ON and
// HAVING, walked or through an index: a text with characters Windows-1250
// lacks (n with tilde, Cyrillic) is no text of "?"s, also after a text the
// code page holds and before one again. What a parameter stores into an
// Ansi column is still that column's text, "?"s and all, also where the
// same parameter is compared in the same statement.
TEST_F(SqlStatement, AParameterRunAgainComparesEachTextAsTheConstantOfIt) {
  for (const char16_t* table : {u"W", u"V"}) {
    ASSERT_EQ(Exec(u"CREATE TABLE " + std::u16string(table) + u" (K INTEGER, NAME VARCHAR(20))"), 0)
        << LastError();
    int32_t key = 0;
    for (const char16_t* name :
         {u"'?'", u"'n'", u"'N'", u"'\u00f1'", u"'Smith'", u"NULL", u"'\u0151'", u"'\u0416'"})
      ASSERT_EQ(Exec(u"INSERT INTO " + std::u16string(table) + u" VALUES (" +
                     dwUtf8ToUtf16(std::to_string(++key)) + u", " + name + u")"),
                1)
          << LastError();
  }
  // With "?" where the text stands.
  const char16_t* queries[] = {
      u"SELECT K FROM W WHERE NAME = ? ORDER BY K",
      u"SELECT K FROM W WHERE ? <> NAME ORDER BY K",
      u"SELECT K FROM W WHERE NAME < ? ORDER BY K",
      u"SELECT K FROM W WHERE NAME BETWEEN ? AND 'zzz' ORDER BY K",
      u"SELECT K FROM W WHERE NAME IN ('Smith', ?) ORDER BY K",
      u"SELECT K FROM W WHERE NAME LIKE ? ORDER BY K",
      u"SELECT W.K FROM W JOIN V ON V.K = W.K AND V.NAME >= ? ORDER BY W.K",
      u"SELECT NAME, COUNT(*) FROM W GROUP BY NAME HAVING NAME = ? ORDER BY NAME",
  };
  const char16_t* texts[] = {u"n", u"\u00f1", u"?", u"\u0416", u"\u0151", u"\u00f1", u"N"};
  const auto with = [](std::u16string Sql, std::u16string_view Text) {
    Sql.replace(Sql.find(u'?'), 1, Text);
    return Sql;
  };
  for (const bool indexed : {false, true}) {
    if (indexed) {
      ASSERT_EQ(Exec(u"CREATE INDEX WN ON W (NAME)"), 0) << LastError();
      ASSERT_EQ(Exec(u"CREATE INDEX VN ON V (NAME)"), 0) << LastError();
    }
    for (const char16_t* sql : queries) {
      TTdbStatement statement(Catalog());
      ASSERT_EQ(statement.SetText(with(sql, u":p")), 0);
      ASSERT_EQ(statement.AddParameter(u"p", 0, 0), 0);
      ASSERT_EQ(statement.Prepare(), 0) << LastError();
      for (const char16_t* text : texts) {
        const std::u16string constant = with(sql, u"'" + std::u16string(text) + u"'");
        SCOPED_TRACE((indexed ? "indexed: " : "walked: ") + dwUtf16ToUtf8(constant));
        ASSERT_EQ(statement.SetParamValue(u"p", text,
                                          static_cast<int32_t>(std::u16string_view(text).size())),
                  0);
        ASSERT_GE(statement.Execute(), 0) << LastError();
        EXPECT_EQ(Result(statement), Query(constant));
      }
    }
  }
  // Stored, the text is the column's; compared beside it, the given one.
  EXPECT_EQ(Exec(u"UPDATE W SET NAME = :p WHERE NAME = :p", {{u"p", u"\u0416"}}), 0);
  EXPECT_EQ(Exec(u"UPDATE W SET NAME = :p WHERE K = 2 AND NAME <> :p", {{u"p", u"\u0416"}}), 1);
  EXPECT_EQ(Exec(u"INSERT INTO W VALUES (9, :p)", {{u"p", u"\u00f1"}}), 1);
  EXPECT_EQ(Query(u"SELECT K, NAME FROM W WHERE K IN (2, 9) ORDER BY K"), (Rows{"2|?", "9|?"}));
}

// An ORDER BY that an index of the table serves reads the rows that index's
// walk gives, and they must be the rows a sort gives: the same table
// without indexes answers every query alike, equal keys in record order,
// also once a deletion moved the last record into the hole.
TEST_F(SqlSelect, OrderedRowsThroughAnIndexAreTheSortedRows) {
  for (const char16_t* table : {u"I", u"P"}) {
    ASSERT_EQ(Exec(u"CREATE TABLE " + std::u16string(table) +
                   u" (K INTEGER, N VARCHAR(10), D DOUBLE NOT NULL)"),
              0)
        << LastError();
    for (const char16_t* row : {u"(2, 'b', 1)", u"(1, 'A', 2)", u"(NULL, 'a', 3)", u"(2, 'B', 4)",
                                u"(3, NULL, 5)", u"(1, 'a', 6)", u"(2, 'c', 7)"})
      ASSERT_EQ(Exec(u"INSERT INTO " + std::u16string(table) + u" VALUES " + row), 1)
          << LastError();
  }
  for (const char16_t* index : {u"CREATE INDEX IK ON I (K)", u"CREATE INDEX INM ON I (N)",
                                u"CREATE INDEX IKN ON I (K, N)", u"CREATE INDEX ID ON I (D)"})
    ASSERT_EQ(Exec(index), 0) << LastError();
  const std::vector<std::u16string> queries = {
      u"SELECT K, N FROM $ ORDER BY K",
      u"SELECT N, K FROM $ ORDER BY N",
      u"SELECT K, N FROM $ ORDER BY K DESC",
      u"SELECT K, N FROM $ ORDER BY K, N",
      u"SELECT K, N, D FROM $ ORDER BY N, K",
      u"SELECT TOP 3 K, N FROM $ ORDER BY K",
      u"SELECT K, N FROM $ WHERE K >= 2 ORDER BY K",
      u"SELECT K, N FROM $ WHERE N >= 'b' ORDER BY K",
      u"SELECT K, N FROM $ WHERE D > 2 ORDER BY N",
      u"SELECT D FROM $ ORDER BY D",
      u"SELECT $.K, Q.N FROM $, P Q WHERE $.D = Q.D ORDER BY 1",
  };
  auto runAll = [&] {
    for (const std::u16string& q : queries) {
      auto on = [&](std::u16string_view Table) {
        std::u16string text = q;
        for (size_t at = text.find(u'$'); at != std::u16string::npos; at = text.find(u'$'))
          text.replace(at, 1, Table);
        return Query(text);
      };
      SCOPED_TRACE(dwUtf16ToUtf8(q));
      const Rows plain = on(u"P");
      EXPECT_EQ(on(u"I"), plain);
      EXPECT_GE(plain.size(), 3u);
    }
  };
  runAll();
  EXPECT_EQ(Query(u"SELECT K, N FROM I ORDER BY K"),
            (Rows{"-|a", "1|A", "1|a", "2|b", "2|B", "2|c", "3|-"}));
  for (const char16_t* table : {u"I", u"P"})
    ASSERT_EQ(Exec(u"DELETE FROM " + std::u16string(table) + u" WHERE D = 2"), 1) << LastError();
  runAll();
}

}  // namespace
}  // namespace tdb::statement_test

namespace tdb::statement_test {
namespace {

// Comparisons with a null value as the bound of an index range: no record
// can satisfy =, <, <=, >, >= or BETWEEN against a null, so the range is
// not walked at all, while a null-safe equality still finds the nulls.
// N holds nulls in its indexed K and an indexed ID that refuses them.
class SqlNullBounds : public SqlStatementFixture {
 protected:
  void SetUp() override {
    SqlStatementFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Exec(u"CREATE TABLE N (ID INTEGER NOT NULL, K INTEGER)"), 0) << LastError();
    for (const char16_t* row : {u"(1, 1)", u"(2, 1)", u"(3, 2)", u"(4, NULL)", u"(5, NULL)",
                                u"(6, NULL)", u"(7, 3)", u"(8, NULL)"})
      ASSERT_EQ(Exec(std::u16string(u"INSERT INTO N VALUES ") + row), 1) << LastError();
    ASSERT_EQ(Exec(u"CREATE INDEX NK ON N (K)"), 0) << LastError();
    ASSERT_EQ(Exec(u"CREATE INDEX NID ON N (ID)"), 0) << LastError();
  }

  // Text run with the integer parameter P (null when Value is empty); its
  // rows, and in Accessed the rows its plan produced.
  Rows Run(std::u16string_view Text, std::u16string_view Value, int32_t& Accessed) {
    Accessed = -1;
    TTdbStatement statement(Catalog());
    if (statement.SetText(Text) < 0) return {"<text> " + LastError()};
    if (Text.find(u":P") != std::u16string_view::npos)
      statement.AddParameter(u"P", kTdbColLongInt, 0);
    if (statement.Prepare() < 0) return {"<prepare> " + LastError()};
    if (Text.find(u":P") != std::u16string_view::npos)
      statement.SetParamValue(u"P", Value, Value.empty() ? -1 : static_cast<int32_t>(Value.size()));
    if (statement.Execute() < 0) return {"<execute> " + LastError()};
    if (auto* rows = dynamic_cast<TTdbResultSet*>(Catalog().GetRelation(statement.ResultRltnIdx()));
        rows != nullptr && rows->QueryExecutionPlan() != nullptr)
      Accessed = rows->QueryExecutionPlan()->RowAccessCount();
    return Result(statement);
  }
};

TEST_F(SqlNullBounds, ANullBoundReadsNothingAndANullSafeEqualityFindsTheNulls) {
  struct Case {
    const char16_t* Sql;
    const char16_t* Value;
    Rows Expected;
    int32_t Accessed;  // -1: not checked
  };
  const Case cases[] = {
      {u"SELECT ID FROM N WHERE K = :P", u"", {}, 0},
      {u"SELECT ID FROM N WHERE K >= :P", u"", {}, 0},
      {u"SELECT ID FROM N WHERE K < :P", u"", {}, 0},
      {u"SELECT ID FROM N WHERE K BETWEEN 1 AND :P", u"", {}, 0},
      {u"SELECT ID FROM N WHERE K BETWEEN :P AND 3", u"", {}, 0},
      // A NOT NULL column cannot hold the null in its key at all.
      {u"SELECT ID FROM N WHERE ID = :P", u"", {}, 0},
      {u"SELECT ID FROM N WHERE K = :P", u"1", {"1", "2"}, 2},
      {u"SELECT ID FROM N WHERE K = :P OR (K IS NULL AND :P IS NULL) ORDER BY ID",
       u"",
       {"4", "5", "6", "8"},
       -1},
      {u"SELECT ID FROM N WHERE K = :P OR (K IS NULL AND :P IS NULL)", u"2", {"3"}, -1},
      // Correlated: the outer row's null key matches no other row.
      {u"SELECT ID FROM N WHERE EXISTS (SELECT * FROM N x WHERE x.K = N.K AND x.ID <> N.ID) "
       u"ORDER BY ID",
       u"",
       {"1", "2"},
       -1},
      {u"SELECT ID FROM N WHERE NOT EXISTS (SELECT * FROM N x WHERE x.K = N.K AND x.ID <> N.ID) "
       u"ORDER BY ID",
       u"",
       {"3", "4", "5", "6", "7", "8"},
       -1},
      {u"SELECT ID FROM N WHERE EXISTS (SELECT * FROM N x WHERE x.K >= N.K AND x.ID > N.ID) "
       u"ORDER BY ID",
       u"",
       {"1", "2", "3"},
       -1},
      // A constant bound beside the key: null, it empties every range; known,
      // it leaves each outer row's key to decide.
      {u"SELECT ID FROM N WHERE K = 1 AND ID < NULL", u"", {}, 0},
      {u"SELECT ID FROM N WHERE K = 1 AND ID > 1", u"", {"2"}, -1},
      {u"SELECT ID FROM N WHERE EXISTS (SELECT * FROM N x WHERE x.K = N.K AND x.ID < NULL)",
       u"",
       {},
       -1},
      {u"SELECT ID FROM N WHERE EXISTS (SELECT * FROM N x WHERE x.K = N.K AND x.ID < 5 "
       u"AND x.ID <> N.ID) ORDER BY ID",
       u"",
       {"1", "2"},
       -1},
      {u"SELECT ID FROM N WHERE NOT EXISTS (SELECT * FROM N x WHERE x.K = N.K AND x.ID < 5) "
       u"ORDER BY ID",
       u"",
       {"4", "5", "6", "7", "8"},
       -1},
      // The key's value bounds another column too: null, it reads nothing.
      {u"SELECT ID FROM N WHERE K = :P AND ID >= :P", u"", {}, 0},
      {u"SELECT ID FROM N WHERE K = :P AND ID >= :P ORDER BY ID", u"1", {"1", "2"}, -1},
      {u"SELECT ID FROM N WHERE EXISTS (SELECT * FROM N x WHERE x.K = N.K AND x.ID >= N.K "
       u"AND x.ID <> N.ID) ORDER BY ID",
       u"",
       {"1", "2"},
       -1},
      // An outer join still delivers the rows whose key is null, once.
      {u"SELECT a.ID, b.ID FROM N a LEFT JOIN N b ON b.K = a.K AND b.ID <> a.ID ORDER BY 1",
       u"",
       {"1|2", "2|1", "3|-", "4|-", "5|-", "6|-", "7|-", "8|-"},
       -1},
      {u"SELECT a.ID, b.ID FROM N a RIGHT JOIN N b ON a.K = b.K AND b.ID <> a.ID ORDER BY 2",
       u"",
       {"2|1", "1|2", "-|3", "-|4", "-|5", "-|6", "-|7", "-|8"},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Sql) + " with " +
                 (*c.Value != 0 ? dwUtf16ToUtf8(c.Value) : std::string("NULL")));
    int32_t accessed = -1;
    EXPECT_EQ(Run(c.Sql, c.Value, accessed), c.Expected);
    if (c.Accessed >= 0) {
      EXPECT_EQ(accessed, c.Accessed);
    }
  }
}

}  // namespace
}  // namespace tdb::statement_test
