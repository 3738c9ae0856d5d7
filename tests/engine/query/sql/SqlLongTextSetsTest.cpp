// Long texts (LONGVARCHAR, LONGVARWCHAR) where rows are copied into a
// table of their own: the aggregates that keep one of their values, the
// grouping key, and the set operations that drop duplicate rows. A long
// text compares as a text of its kind, case and accents folded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/query/sql/SqlStatementFixture.h"

namespace tdb::statement_test {
namespace {

struct LongCase {
  const char16_t* Sql;
  Rows Expected;
};

// N: five rows, two keys. M holds "alma" twice in two spellings, W a text
// with a Hungarian letter; a NULL written into a long text is the empty
// text.
class SqlLongTexts : public SqlStatementFixture {
 protected:
  void SetUp() override {
    SqlStatementFixture::SetUp();
    ASSERT_EQ(Exec(u"CREATE TABLE N (K INTEGER, M LONGVARCHAR, W LONGVARWCHAR)"), 0) << LastError();
    ASSERT_EQ(Exec(u"CREATE TABLE O (K INTEGER, M LONGVARCHAR, W LONGVARWCHAR)"), 0) << LastError();
    ASSERT_EQ(Exec(u"INSERT INTO N VALUES (1, 'körte', 'győr');"
                   u"INSERT INTO N VALUES (1, 'alma', 'Eger');"
                   u"INSERT INTO N VALUES (2, 'ALMA', 'pécs');"
                   u"INSERT INTO N VALUES (2, 'szilva', NULL);"
                   u"INSERT INTO N VALUES (1, 'Alma', 'eger');"
                   u"INSERT INTO O VALUES (7, 'szilva', 'Pécs');"
                   u"INSERT INTO O VALUES (8, 'dió', 'vác')"),
              7)
        << LastError();
  }

  void RunCases(const std::vector<LongCase>& Cases) {
    for (const LongCase& c : Cases) {
      SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
      EXPECT_EQ(Query(c.Sql), c.Expected);
    }
  }
};

// MIN and MAX of a long text compare its texts and give the text they
// keep, as FIRST and LAST give theirs; the empty text is the smallest.
// The grouped row had failed, or stood there without the text.
TEST_F(SqlLongTexts, AggregatesKeepTheTextTheyChose) {
  RunCases({
      {u"SELECT MIN(M), MAX(M) FROM N", {"alma|szilva"}},
      {u"SELECT MIN(W), MAX(W) FROM N", {"|pécs"}},
      {u"SELECT K, MIN(M), MAX(W), COUNT(*) FROM N GROUP BY K", {"1|alma|győr|3", "2|ALMA|pécs|2"}},
      {u"SELECT K, MAX(M) FROM N WHERE K = 2 GROUP BY K", {"2|szilva"}},
      {u"SELECT FIRST(M), LAST(M) FROM N WHERE K = 1", {"körte|Alma"}},
      // No value: NULL, which a long text holds as the empty text.
      {u"SELECT MAX(M) FROM N WHERE K > 5", {""}},
      {u"SELECT K, MAX(M) FROM N GROUP BY K HAVING MAX(M) > 'l'", {"2|szilva"}},
      {u"SELECT MAX(M), K FROM N GROUP BY K", {"körte|1", "szilva|2"}},
      {u"SELECT K, MAX(M) FROM N GROUP BY K HAVING MIN(M) = 'alma' AND MAX(W) < 'h'", {"1|körte"}},
      {u"SELECT CHAR_LENGTH(MAX(M)), MIN(M) || '!' FROM N", {"6|alma!"}},
  });
}

// A long text cannot be an index key: grouping by it is refused with the
// error that names the column, as DISTINCT over it is. Its groups had all
// been one.
TEST_F(SqlLongTexts, GroupingByALongTextIsRefused) {
  for (const char16_t* sql :
       {u"SELECT M, COUNT(*) FROM N GROUP BY M", u"SELECT K, W, COUNT(*) FROM N GROUP BY K, W",
        u"SELECT M FROM N GROUP BY M"}) {
    SCOPED_TRACE(dwUtf16ToUtf8(sql));
    const Rows rows = Query(sql);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().substr(0, 4), "-60:");
    EXPECT_EQ(LastErrorCode(), kTdbeWrongFieldType);
  }
}

// UNION without ALL drops a row only when every column equals, long texts
// compared as texts: rows that differ only there all stay, and long texts
// that are equal under the collation are one row, in the spelling read
// first; without ORDER BY the rows stay in the order they were read. Rows of long texts alone
// had all stayed, and rows differing only in their long text had been
// taken for one.
TEST_F(SqlLongTexts, UnionComparesTheLongTexts) {
  RunCases({
      {u"SELECT M FROM N UNION SELECT M FROM O", {"körte", "alma", "szilva", "dió"}},
      {u"SELECT W FROM N UNION SELECT W FROM O", {"győr", "Eger", "pécs", "", "vác"}},
      {u"SELECT M, W FROM N UNION SELECT M, W FROM O",
       {"körte|győr", "alma|Eger", "ALMA|pécs", "szilva|", "szilva|Pécs", "dió|vác"}},
      {u"SELECT K, M FROM N UNION SELECT K - 6, M FROM O",
       {"1|körte", "1|alma", "2|ALMA", "2|szilva", "1|szilva", "2|dió"}},
      {u"SELECT K, W FROM N UNION SELECT K, W FROM N WHERE K = 1",
       {"1|győr", "1|Eger", "2|pécs", "2|"}},
      {u"SELECT M FROM N UNION ALL SELECT M FROM O WHERE K = 7",
       {"körte", "alma", "ALMA", "szilva", "Alma", "szilva"}},
      {u"SELECT M FROM N WHERE K = 9 UNION SELECT M FROM O WHERE K = 9", {}},
  });
}

}  // namespace
}  // namespace tdb::statement_test
