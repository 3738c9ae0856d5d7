// Grouped queries whose rows come in no key order: every group keeps its
// own running values while the rows of other groups pass between its own,
// groups are told apart exactly as the key comparison tells them apart
// (texts through their collation, a zero of either sign as one number,
// NULL as a group of its own), and they come out in key order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "tests/engine/query/sql/SqlStatementFixture.h"

namespace tdb::statement_test {
namespace {

struct GroupCase {
  const char16_t* Sql;
  Rows Expected;
};

// G: six rows whose keys alternate. Row 2 holds -0.0 in F, rows 1 and 6
// hold 0.0; S differs between rows in case (one group under the default
// collation) or in an accent (two groups).
class SqlGroupTable : public SqlStatementFixture {
 protected:
  void SetUp() override {
    SqlStatementFixture::SetUp();
    ASSERT_EQ(Exec(u"CREATE TABLE G (I INTEGER, F DOUBLE, S VARCHAR(10), V DOUBLE, "
                   u"N VARCHAR(10))"),
              0)
        << LastError();
    ASSERT_EQ(Exec(u"INSERT INTO G VALUES (1, 0.0, 'alma', 1.0, 'p');"
                   u"INSERT INTO G VALUES (2, -0.0, 'ALMA', 2.0, 'q');"
                   u"INSERT INTO G VALUES (1, 1.5, 'Alma', NULL, 'r');"
                   u"INSERT INTO G VALUES (NULL, 1.5, 'körte', 4.0, 's');"
                   u"INSERT INTO G VALUES (2, NULL, 'korte', 5.0, 't');"
                   u"INSERT INTO G VALUES (1, 0.0, NULL, 6.0, 'u')"),
              6)
        << LastError();
  }

  void RunCases(const std::vector<GroupCase>& Cases) {
    for (const GroupCase& c : Cases) {
      SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
      EXPECT_EQ(Query(c.Sql), c.Expected);
    }
  }
};

TEST_F(SqlGroupTable, AlternatingRowsKeepEachGroupsOwnValues) {
  RunCases({
      {u"SELECT I, COUNT(*), COUNT(V), SUM(V), MIN(N), MAX(N), AVG(V) FROM G GROUP BY I",
       {"-|1|1|4|s|s|4", "1|3|2|7|p|u|3.5", "2|2|2|7|q|t|3.5"}},
      {u"SELECT I, COUNT(*) FROM G GROUP BY I HAVING SUM(V) > 5", {"1|3", "2|2"}},
      {u"SELECT I, COUNT(*) FROM G GROUP BY I HAVING MAX(N) < 't'", {"-|1"}},
      {u"SELECT I, CASE WHEN COUNT(*) > 2 THEN 'many' ELSE 'few' END FROM G GROUP BY I",
       {"-|few", "1|many", "2|few"}},
      {u"SELECT TOP 2 I, COUNT(*) FROM G GROUP BY I", {"-|1", "1|3"}},
      {u"SELECT TOP 1 I, SUM(V) FROM G GROUP BY I ORDER BY 2 DESC, 1", {"1|7"}},
      {u"SELECT COUNT(*), SUM(V), MIN(I), MAX(F) FROM G", {"6|18|1|1.5"}},
      {u"SELECT COUNT(*), SUM(V) FROM G WHERE I > 5", {"0|-"}},
      {u"SELECT I, COUNT(*) FROM G WHERE I > 5 GROUP BY I", {}},
  });
}

// COUNT of a column counts the rows whose value is not NULL, whatever the
// column's type; the columns of an outer join's empty side are NULL even
// where the table holds no NULL.
TEST_F(SqlGroupTable, CountOfAColumnSkipsItsNulls) {
  ASSERT_EQ(Exec(u"CREATE TABLE H (I INTEGER NOT NULL, W VARCHAR(5) NOT NULL)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO H VALUES (1, 'x'); INSERT INTO H VALUES (1, 'y')"), 2)
      << LastError();
  RunCases({
      {u"SELECT I, COUNT(F), COUNT(S), COUNT(V), COUNT(N) FROM G GROUP BY I",
       {"-|1|1|1|1", "1|3|2|2|3", "2|1|2|2|2"}},
      {u"SELECT S, COUNT(I), COUNT(F), COUNT(S), COUNT(V) FROM G GROUP BY S",
       {"-|1|1|0|1", "Alma|3|3|3|2", "korte|1|0|1|1", "körte|0|1|1|1"}},
      {u"SELECT COUNT(I), COUNT(S), COUNT(NULL), COUNT(*) FROM G", {"5|5|0|6"}},
      {u"SELECT G.N, COUNT(H.W), COUNT(H.I), COUNT(*) FROM G LEFT JOIN H ON G.I = H.I "
       u"GROUP BY G.N",
       {"p|2|2|2", "q|0|0|1", "r|2|2|2", "s|0|0|1", "t|0|0|1", "u|2|2|2"}},
  });
}

TEST_F(SqlGroupTable, KeysEqualUnderTheirComparisonFormOneGroup) {
  RunCases({
      // Each group shows the key of its last row.
      {u"SELECT F, COUNT(*), SUM(V) FROM G GROUP BY F", {"-|1|5", "0|3|9", "1.5|2|4"}},
      {u"SELECT S, COUNT(*), MIN(N) FROM G GROUP BY S",
       {"-|1|u", "Alma|3|p", "korte|1|t", "körte|1|s"}},
      {u"SELECT I, S, COUNT(*) FROM G GROUP BY I, S",
       {"-|körte|1", "1|-|1", "1|Alma|2", "2|ALMA|1", "2|korte|1"}},
      {u"SELECT S, I, SUM(V) FROM G GROUP BY S, I ORDER BY 3 DESC",
       {"-|1|6", "korte|2|5", "körte|-|4", "ALMA|2|2", "Alma|1|1"}},
  });
}

// A sub-query of HAVING that reads the group's key is answered for each
// group with that group's key, not with the key of whichever row the
// grouping read last.
TEST_F(SqlGroupTable, HavingSubQueryReadsEachGroupsKey) {
  ASSERT_EQ(Exec(u"CREATE TABLE H (I INTEGER NOT NULL, W VARCHAR(5) NOT NULL)"), 0) << LastError();
  ASSERT_EQ(Exec(u"INSERT INTO H VALUES (1, 'x'); INSERT INTO H VALUES (3, 'y')"), 2)
      << LastError();
  RunCases({
      {u"SELECT I, COUNT(*) FROM G GROUP BY I HAVING EXISTS (SELECT * FROM H WHERE H.I = G.I)",
       {"1|3"}},
      {u"SELECT I, COUNT(*) FROM G GROUP BY I "
       u"HAVING NOT EXISTS (SELECT * FROM H WHERE H.I = G.I)",
       {"-|1", "2|2"}},
      {u"SELECT I, SUM(V) FROM G GROUP BY I "
       u"HAVING EXISTS (SELECT * FROM H WHERE H.I = G.I OR G.I IS NULL)",
       {"-|4", "1|7"}},
      {u"SELECT I, COUNT(*) FROM G WHERE V > 1 GROUP BY I "
       u"HAVING SUM(V) > 4 AND NOT EXISTS (SELECT * FROM H WHERE H.I = G.I)",
       {"2|2"}},
  });
}

// Many groups whose rows interleave, read by a statement prepared once and
// run again: each run starts its groups from nothing.
TEST_F(SqlGroupTable, InterleavedGroupsOfEveryRunAddUpAlone) {
  constexpr int32_t kGroups = 37;
  constexpr int32_t kRows = 1000;
  ASSERT_EQ(Exec(u"CREATE TABLE M (R INTEGER, K INTEGER, V INTEGER)"), 0) << LastError();
  std::u16string insert;
  for (int32_t r = 0; r < kRows; ++r)
    insert += u"INSERT INTO M VALUES (" + dwUtf8ToUtf16(std::to_string(r)) + u", " +
              dwUtf8ToUtf16(std::to_string(r * 11 % kGroups)) + u", " +
              dwUtf8ToUtf16(std::to_string(r)) + u");";
  insert.pop_back();
  ASSERT_EQ(Exec(insert), kRows) << LastError();
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT K, COUNT(*), SUM(V), MIN(V), MAX(V) FROM M "
                              u"WHERE R >= :Low GROUP BY K"),
            0);
  ASSERT_EQ(statement.AddParameter(u"Low", kTdbColLongInt, 0), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  for (const int32_t low : {0, 500, 990}) {
    SCOPED_TRACE(low);
    Rows expected;
    for (int32_t k = 0; k < kGroups; ++k) {
      int64_t count = 0, sum = 0, min = -1, max = -1;
      for (int32_t r = low; r < kRows; ++r) {
        if (r * 11 % kGroups != k) continue;
        ++count;
        sum += r;
        if (min < 0) min = r;
        max = r;
      }
      if (count > 0)
        expected.push_back(std::to_string(k) + "|" + std::to_string(count) + "|" +
                           std::to_string(sum) + "|" + std::to_string(min) + "|" +
                           std::to_string(max));
    }
    ASSERT_EQ(statement.SetParamValue(u"Low", dwUtf8ToUtf16(std::to_string(low)), 3), 0);
    ASSERT_GE(statement.Execute(), 0) << LastError();
    EXPECT_EQ(Result(statement), expected);
  }
}

// A statement prepared once and run again after the rows changed reads them
// as they are now: a record number that a delete gave another record (the
// heap moves its last record into the gap), or whose values an update
// changed, must not answer the values read for it in the run before.
TEST_F(SqlGroupTable, ARunAfterChangesReadsTheRecordsAsTheyAreNow) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"SELECT I, COUNT(*), SUM(V), MIN(N) FROM G GROUP BY I"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << LastError();
  ASSERT_GE(statement.Execute(), 0) << LastError();
  ASSERT_EQ(Result(statement), (Rows{"-|1|4|s", "1|3|7|p", "2|2|7|q"}));
  const struct {
    const char16_t* Change;
    int32_t Changed;
    Rows Expected;
  } cases[] = {
      {u"DELETE FROM G WHERE N = 'p'", 1, {"-|1|4|s", "1|2|6|r", "2|2|7|q"}},
      {u"UPDATE G SET V = 10 WHERE N = 'u'", 1, {"-|1|4|s", "1|2|10|r", "2|2|7|q"}},
      {u"UPDATE G SET I = 2 WHERE N = 's'", 1, {"1|2|10|r", "2|3|11|q"}},
      {u"DELETE FROM G WHERE I = 2", 3, {"1|2|10|r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Change));
    ASSERT_EQ(Exec(c.Change), c.Changed) << LastError();
    ASSERT_GE(statement.Execute(), 0) << LastError();
    EXPECT_EQ(Result(statement), c.Expected);
  }
}

}  // namespace
}  // namespace tdb::statement_test
