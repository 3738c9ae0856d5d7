/*
 * Drives SQL statements through numeric handles, from creation over text, prepare and execute to
 * deletion. SetUp fills a small table T that the tests query and update, and query results are
 * read through a separate table handle, which Walk turns into comparable strings. The tests also
 * check what happens when steps are taken out of order, when texts or parameters are wrong, and
 * when a handle has outlived its statement or database.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbRelation.h"
#include "tests/engine/access/InterfaceFixture.h"

namespace tdb {
namespace {

class StatementApi : public session_test::InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    // The directory has to exist first, as the session opens it as its database and then also gets
    // it as its private directory.
    std::filesystem::create_directory(Disk("db"));
    FSession = NewSession();
    ASSERT_EQ(TdbSessOpenDb(FSession, Path("db"), u"", u"", 4096, 0), kTdbrOk);
    GetLocalSessionOf(FSession)->Services().SetPrivateDir(Path("db"));
    Run(u"CREATE TABLE T (K VARCHAR(10), N INTEGER)");
    Run(u"INSERT INTO T VALUES ('b', 2); INSERT INTO T VALUES ('a', 1); "
        u"INSERT INTO T VALUES ('b', 3)");
  }
  // Runs a text, which may hold several statements parted by semicolons, through a temporary
  // handle. A failed ASSERT returns from Run alone, so the caller goes on to its next line with
  // the test already marked as failed.
  void Run(std::u16string_view Sql) {
    const int16_t stmt = TdbSessCreateStatement(FSession).Value();
    ASSERT_GT(stmt, 0);
    ASSERT_EQ(TdbStmtSetSqlText(stmt, Sql), kTdbrOk);
    ASSERT_EQ(TdbStmtPrepare(stmt, 2), kTdbrOk);
    ASSERT_GE(TdbStmtExecute(stmt), 0);
    ASSERT_EQ(TdbStmtDelete(stmt), kTdbrOk);
  }
  int16_t LastErrorCode() {
    int16_t code = 0;
    std::vector<char16_t> text(256);
    TdbSessGetLastError(FSession, code, text, 200);
    return code;
  }
  // The rows of a table handle as "K|N", in the cursor's order.
  std::vector<std::string> Walk(int16_t Table) {
    std::vector<std::string> rows;
    TTdbRelation& relation = TdbGetCursor(Table)->Relation();
    std::vector<uint8_t> record(static_cast<size_t>(relation.RecordSize()));
    // A negative value from First or MoveBy means that there is no row, so an empty table gives an
    // empty list. The limit of 100 rows ends the loop if the cursor never reports its end.
    for (int32_t r = TdbTableFirst(Table); r >= 0 && rows.size() < 100;
         r = TdbTableMoveBy(Table, 1)) {
      EXPECT_EQ(TdbTableGetRecord(Table, record, relation.RecordSize()), kTdbrOk);
      std::string row;
      // Fields are numbered from 1, and the bar goes in front of the second one only.
      for (int16_t field = 1; field <= 2; ++field) {
        std::u16string text;
        relation.GetAsStringW(record, field, text);
        row += (field > 1 ? "|" : "") + dwUtf16ToUtf8(text);
      }
      rows.push_back(row);
    }
    return rows;
  }

  int16_t FSession = 0;
};

// Also a range without rows: its grouped result opens empty.
TEST_F(StatementApi, GroupedQueryReadThroughItsResultTable) {
  const int16_t stmt = TdbSessCreateStatement(FSession).Value();
  ASSERT_GT(stmt, 0);
  ASSERT_EQ(TdbStmtSetSqlText(stmt, u"SELECT K, SUM(N) FROM T WHERE K >= :From GROUP BY K"),
            kTdbrOk);
  ASSERT_EQ(TdbStmtAddParam(stmt, u"From", 1, 10), kTdbrOk);
  // Executing before the prepare is an error, but the statement stays usable: the same handle is
  // prepared and run next.
  EXPECT_EQ(TdbStmtExecute(stmt), -46);
  ASSERT_EQ(TdbStmtPrepare(stmt, 0), kTdbrOk);
  // One prepare serves three runs. From 'a' every row passes and the b group sums to 2 + 3 = 5,
  // from 'b' only that group is left, and from 'c' there is none.
  for (const auto& [from, expected] :
       std::vector<std::pair<std::u16string, std::vector<std::string>>>{
           {u"a", {"a|1", "b|5"}}, {u"b", {"b|5"}}, {u"c", {}}}) {
    ASSERT_EQ(TdbStmtSetParam(stmt, u"From", from, static_cast<int32_t>(from.size())), kTdbrOk);
    ASSERT_GE(TdbStmtExecute(stmt), 0);
    // Each run gives a new table handle that the caller has to delete, apart from the statement
    // itself.
    const int16_t table = TdbStmtCreateResultTableHdl(stmt).Value();
    ASSERT_GT(table, 0);
    EXPECT_EQ(Walk(table), expected);
    EXPECT_EQ(TdbTableDelete(table), kTdbrOk);
  }
  EXPECT_EQ(TdbStmtDelete(stmt), kTdbrOk);
}

TEST_F(StatementApi, HandlesAndOutcomes) {
  const int16_t stmt = TdbSessCreateStatement(FSession).Value();
  ASSERT_GT(stmt, 0);
  EXPECT_EQ(TdbSessCreateStatement(999), kTdbrInvalidSession);

  // A write has no result table.
  ASSERT_EQ(TdbStmtSetSqlText(stmt, u"UPDATE T SET N = N + 1 WHERE K = 'b'"), kTdbrOk);
  ASSERT_EQ(TdbStmtPrepare(stmt, 2), kTdbrOk);
  // The result of a write is the number of rows changed, and two rows have K = 'b'.
  EXPECT_EQ(TdbStmtExecute(stmt), 2);
  EXPECT_EQ(TdbStmtCreateResultTableHdl(stmt), kTdbrOk);

  // A syntax error keeps its place.
  EXPECT_EQ(TdbStmtSetSqlText(stmt, u"SELECT K\nFROM T WHERE"), kTdbrSqlErrorAt);
  int32_t row = 0, col = 0;
  EXPECT_EQ(TdbStmtGetErrorPos(stmt, row, col), kTdbrOk);
  // Rows count from 1, so the unfinished WHERE after the line break is in row 2.
  EXPECT_EQ(row, 2);
  EXPECT_GT(col, 0);
  // An unknown column is no syntax error: the text is accepted and only the prepare fails.
  ASSERT_EQ(TdbStmtSetSqlText(stmt, u"SELECT Nothing FROM T"), kTdbrOk);
  EXPECT_EQ(TdbStmtPrepare(stmt, 2), kTdbrCannotPrepareSql);

  // Cursor type 5 keeps the type asked for before.
  ASSERT_EQ(TdbStmtSetSqlText(stmt, u"SELECT K FROM T"), kTdbrOk);
  // Type 0 asks for a static cursor. The request has to outlast the unprepare for type 5 to find
  // it.
  ASSERT_EQ(TdbStmtPrepare(stmt, 0), kTdbrOk);
  ASSERT_EQ(TdbStmtUnprepare(stmt), kTdbrOk);
  ASSERT_EQ(TdbStmtPrepare(stmt, 5), kTdbrOk);
  EXPECT_EQ(TdbGetStatement(stmt)->RequestedCursorType(), tctStatic);

  // Parameters.
  EXPECT_EQ(TdbStmtAddParam(stmt, u"P", 16, 0), kTdbrOk);
  // Parameter names ignore case, so p is a duplicate of P. A value for Q is refused because no
  // such parameter was added.
  EXPECT_EQ(TdbStmtAddParam(stmt, u"p", 16, 0), TTdbResult(-71));
  EXPECT_EQ(TdbStmtSetParam(stmt, u"Q", u"1", 1), kTdbrInvalidIdentifier);
  EXPECT_EQ(TdbStmtSetParam(stmt, u"P", u"", -1), kTdbrOk);
  EXPECT_EQ(TdbStmtClearParams(stmt), kTdbrOk);

  // A deleted handle is invalid; its number comes back.
  EXPECT_EQ(TdbStmtDelete(stmt), kTdbrOk);
  EXPECT_EQ(TdbStmtExecute(stmt), -104);
  EXPECT_EQ(TdbStmtSetSqlText(stmt, u"TABLE T"), kTdbrInvalidStatement);
  EXPECT_EQ(TdbStmtGetErrorPos(stmt, row, col), kTdbrInvalidStatement);
  // Because numbers are used again, a handle kept after its deletion can come to name a different
  // statement.
  EXPECT_EQ(TdbSessCreateStatement(FSession), TTdbResult(stmt));
}

TEST_F(StatementApi, ClosingTheDatabaseDeletesItsStatements) {
  const int16_t stmt = TdbSessCreateStatement(FSession).Value();
  ASSERT_GT(stmt, 0);
  // This also ends a statement that never got a text, and its handle then answers like a deleted
  // one.
  ASSERT_EQ(TdbSessCloseDb(FSession), kTdbrOk);
  EXPECT_EQ(TdbStmtExecute(stmt), -104);
}

}  // namespace
}  // namespace tdb
