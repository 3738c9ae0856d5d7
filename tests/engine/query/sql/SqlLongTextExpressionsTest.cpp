// Expressions over long texts (LONGVARCHAR, LONGVARWCHAR) whose value is a
// text of unbounded length: in a result column, a sub-query, a view or
// derived table, the ordering and the rows written by INSERT and UPDATE.
// The whole text arrives, as it was computed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "tests/engine/query/sql/SqlStatementFixture.h"

namespace tdb::statement_test {
namespace {

struct ExprCase {
  const char16_t* Sql;
  Rows Expected;
};

// N: three rows whose M is longer than any bounded text (300 characters
// for K = 1), W a wide long text with a Hungarian letter.
class SqlLongTextExpressions : public SqlStatementFixture {
 protected:
  void SetUp() override {
    SqlStatementFixture::SetUp();
    ASSERT_EQ(Exec(u"CREATE TABLE N (K INTEGER, M LONGVARCHAR, W LONGVARWCHAR)"), 0) << LastError();
    ASSERT_EQ(Exec(u"CREATE TABLE T (K INTEGER, M LONGVARCHAR, S VARCHAR(5))"), 0) << LastError();
    ASSERT_EQ(Exec(u"INSERT INTO N VALUES (1, :Long, 'győr');"
                   u"INSERT INTO N VALUES (2, '  körte ', 'Eger');"
                   u"INSERT INTO N VALUES (3, 'alma', NULL)",
                   {{u"Long", Long()}}),
              3)
        << LastError();
  }

  static std::u16string Long() { return std::u16string(299, u'a') + u"z"; }
  static std::string LongUtf8() { return std::string(299, 'a') + "z"; }

  void RunCases(const std::vector<ExprCase>& Cases) {
    for (const ExprCase& c : Cases) {
      SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
      EXPECT_EQ(Query(c.Sql), c.Expected);
    }
  }
};

// Each had failed at prepare with error 189: no bounded text column is
// wide enough for the value. The rows are copied whole, in the order of the
// ORDER BY, its numbers counting the long column too, and cut to TOP.
TEST_F(SqlLongTextExpressions, ComputedLongTextsInAResult) {
  RunCases({
      {u"SELECT M || 'x' FROM N WHERE K = 3", {"almax"}},
      {u"SELECT M || 'x' FROM N WHERE K = 1", {LongUtf8() + "x"}},
      {u"SELECT UPPER(M), LOWER(W) FROM N WHERE K = 2", {"  KÖRTE |eger"}},
      {u"SELECT SUBSTRING(M FROM 290 FOR 20) FROM N WHERE K = 1", {"aaaaaaaaaaz"}},
      {u"SELECT TRIM(M) || '!' FROM N WHERE K = 2", {"körte!"}},
      {u"SELECT CASE WHEN K = 3 THEN M ELSE 'y' END FROM N", {"y", "y", "alma"}},
      {u"SELECT CAST(M AS VARCHAR(20)) FROM N WHERE K = 3", {"alma"}},
      {u"SELECT K, CASE WHEN K > 2 THEN M ELSE 'kő' END FROM N WHERE K > 1", {"2|kő", "3|alma"}},
      {u"SELECT W || M FROM N WHERE K = 3", {"alma"}},
      {u"SELECT K, M || '!' AS X FROM N WHERE K > 1 ORDER BY K DESC", {"3|alma!", "2|  körte !"}},
      {u"SELECT TOP 1 M || '!', K FROM N ORDER BY 2 DESC", {"alma!|3"}},
      {u"SELECT K FROM N WHERE 'almax' IN (SELECT M || 'x' FROM N) AND K < 3", {"1", "2"}},
      // Made again for every outer row.
      {u"SELECT K FROM N WHERE 'almax' IN (SELECT x.M || 'x' FROM N x WHERE x.K = N.K)", {"3"}},
      {u"SELECT K FROM N WHERE EXISTS (SELECT UPPER(x.M) FROM N x WHERE x.K = N.K + 1)",
       {"1", "2"}},
      {u"SELECT K, UPPER(M) FROM N WHERE K = 3 UNION SELECT K, M FROM N WHERE K = 3", {"3|ALMA"}},
  });
}

// A column named by its text holds it in a table of the rows: a character
// beyond the 8-bit range there had refused the table (error 173).
TEST_F(SqlLongTextExpressions, ColumnsNamedByAnyText) {
  RunCases({
      {u"SELECT COUNT(*), CHAR_LENGTH(MAX(W) || 'ő') FROM N", {"3|5"}},
      {u"SELECT DISTINCT CHAR_LENGTH(W || 'ő') FROM N", {"1", "5"}},
  });
}

// DISTINCT over a computed long text is refused as over the column itself:
// a long text is no key.
TEST_F(SqlLongTextExpressions, DistinctOverAComputedLongTextIsRefused) {
  const Rows rows = Query(u"SELECT DISTINCT M || 'x' FROM N");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().substr(0, 4), "-60:");
}

// The copied rows are made again at every execution of one statement.
TEST_F(SqlLongTextExpressions, ExecutedAgainTheRowsAreMadeAgain) {
  TTdbStatement statement(Catalog());
  ASSERT_GE(statement.SetText(u"SELECT K, M || '!' FROM N WHERE K > 1"), 0) << LastError();
  ASSERT_GE(statement.Prepare(), 0) << LastError();
  ASSERT_GE(statement.Execute(), 0) << LastError();
  EXPECT_EQ(Result(statement), (Rows{"2|  körte !", "3|alma!"}));
  ASSERT_EQ(Exec(u"UPDATE N SET M = 'dió' WHERE K = 3"), 1) << LastError();
  ASSERT_GE(statement.Execute(), 0) << LastError();
  EXPECT_EQ(Result(statement), (Rows{"2|  körte !", "3|dió!"}));
}

// INSERT ... SELECT writes the whole computed text; a bounded column takes
// the part it asked for. The copy had failed with error 189.
TEST_F(SqlLongTextExpressions, InsertSelectWritesTheWholeText) {
  ASSERT_EQ(Exec(u"INSERT INTO T (K, M) SELECT K, M || 'x' FROM N"), 3) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO T (K, S) SELECT K + 10, SUBSTRING(M FROM 1 FOR 4) FROM N"), 3)
      << LastError();
  EXPECT_EQ(Query(u"SELECT K, M, S FROM T"),
            (Rows{"1|" + LongUtf8() + "x|-", "2|  körte x|-", "3|almax|-", "11||aaaa", "12||  kö",
                  "13||alma"}));
}
}  // namespace
}  // namespace tdb::statement_test
