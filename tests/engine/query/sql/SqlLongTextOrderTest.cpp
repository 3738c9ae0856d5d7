// ORDER BY a long text (LONGVARCHAR, LONGVARWCHAR), bare or computed: the
// rows sort by the whole text under its collation, as a short text of its
// kind sorts, also where texts agree far beyond their first characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/query/sql/SqlStatementFixture.h"

namespace tdb::statement_test {
namespace {

struct OrderCase {
  const char16_t* Sql;
  Rows Expected;
};

// L: texts that agree in their first 70 characters and differ after them
// (by a letter, by case, by an accent, by a Hungarian letter of its own),
// short texts with accents, and the empty text that a NULL written
// becomes. Q: keys for an outer join, one of them without a row of L.
class SqlLongTextOrder : public SqlStatementFixture {
 protected:
  void SetUp() override {
    SqlStatementFixture::SetUp();
    ASSERT_EQ(Exec(u"CREATE TABLE L (K INTEGER, G INTEGER, M LONGVARCHAR, W LONGVARWCHAR)"), 0)
        << LastError();
    ASSERT_EQ(Exec(u"CREATE TABLE Q (K INTEGER)"), 0) << LastError();
    const std::u16string p(70, u'a');
    ASSERT_EQ(Exec(u"INSERT INTO L VALUES (1, 1, :P || 'c', :P || 'ő');"
                   u"INSERT INTO L VALUES (2, 2, :P || 'bzzz', :P || 'o');"
                   u"INSERT INTO L VALUES (3, 1, 'Körte', 'körte');"
                   u"INSERT INTO L VALUES (4, 2, 'alma', 'álom');"
                   u"INSERT INTO L VALUES (5, 1, NULL, 'Alma');"
                   u"INSERT INTO L VALUES (6, 2, :P || 'B', :P || 'ö');"
                   u"INSERT INTO L VALUES (7, 1, :P || 'éa', :P || 'Ö');"
                   u"INSERT INTO L VALUES (8, 2, :P || 'eb', :P || 'ü');"
                   u"INSERT INTO Q VALUES (1);"
                   u"INSERT INTO Q VALUES (4);"
                   u"INSERT INTO Q VALUES (9)",
                   {{u"P", p}}),
              11)
        << LastError();
  }

  void RunCases(const std::vector<OrderCase>& Cases) {
    for (const OrderCase& c : Cases) {
      SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
      EXPECT_EQ(Query(c.Sql), c.Expected);
    }
  }
};

// The 70 characters the long texts of L begin with, then Tail.
std::string A(const std::string& Tail) {
  return std::string(70, 'a') + Tail;
}

// The rows had come in the order they were written: the result sorted by
// the long text's reference, not by its text. ORDER BY names columns of
// the result only.
TEST_F(SqlLongTextOrder, RowsSortByTheWholeText) {
  RunCases({
      // The empty text first; case folded (B before bzzz, the shorter);
      // letters before accents (éa before eb), whole texts beyond 64
      // characters.
      {u"SELECT K, M FROM L ORDER BY M",
       {"5|", "6|" + A("B"), "2|" + A("bzzz"), "1|" + A("c"), "7|" + A("éa"), "8|" + A("eb"),
        "4|alma", "3|Körte"}},
      {u"SELECT K, M FROM L WHERE K > 4 ORDER BY M DESC",
       {"8|" + A("eb"), "7|" + A("éa"), "6|" + A("B"), "5|"}},
      // ö ties with Ö and follows o under the collation (6 and 7 by K);
      // ü sorts as u, and ő is a letter of its own after every Latin one.
      {u"SELECT K, W FROM L ORDER BY W, K",
       {"2|" + A("o"), "6|" + A("ö"), "7|" + A("Ö"), "8|" + A("ü"), "1|" + A("ő"), "5|Alma",
        "4|álom", "3|körte"}},
      {u"SELECT K, W FROM L WHERE K IN (1, 2, 5, 6, 7) ORDER BY W DESC, K DESC",
       {"5|Alma", "1|" + A("ő"), "7|" + A("Ö"), "6|" + A("ö"), "2|" + A("o")}},
      // With other levels before and after it.
      {u"SELECT G, K, M FROM L WHERE K IN (1, 2, 3, 4, 5) ORDER BY G, M",
       {"1|5|", "1|1|" + A("c"), "1|3|Körte", "2|2|" + A("bzzz"), "2|4|alma"}},
      {u"SELECT G, W, K FROM L WHERE K IN (2, 3, 4, 5, 6) ORDER BY G DESC, W DESC",
       {"2|álom|4", "2|" + A("ö") + "|6", "2|" + A("o") + "|2", "1|körte|3", "1|Alma|5"}},
      {u"SELECT M, K FROM L WHERE K IN (6, 7, 8) ORDER BY M, K",
       {A("B") + "|6", A("éa") + "|7", A("eb") + "|8"}},
      // By its alias and number; TOP keeps the first rows of the order.
      {u"SELECT K, M AS T FROM L WHERE K IN (3, 4, 5) ORDER BY T", {"5|", "4|alma", "3|Körte"}},
      {u"SELECT K, M FROM L WHERE K IN (3, 4, 5) ORDER BY 2 DESC", {"3|Körte", "4|alma", "5|"}},
      {u"SELECT TOP 3 K, W FROM L ORDER BY W DESC", {"3|körte", "4|álom", "5|Alma"}},
  });
}

// A long text computed in the result (its rows are copied whole) sorts by
// its text too, named by its alias or its number.
TEST_F(SqlLongTextOrder, ComputedLongTextsSortByTheirText) {
  RunCases({
      {u"SELECT K, M || 'x' AS T FROM L WHERE K IN (3, 4, 5) ORDER BY T",
       {"4|almax", "3|Körtex", "5|x"}},
      {u"SELECT K, UPPER(W) FROM L WHERE K > 4 ORDER BY 2 DESC, 1",
       {"5|ALMA", "8|" + std::string(70, 'A') + "Ü", "6|" + std::string(70, 'A') + "Ö",
        "7|" + std::string(70, 'A') + "Ö"}},
      // The same letters up to the 141st character: the shorter first.
      {u"SELECT TOP 2 K, W || M AS T FROM L ORDER BY T",
       {"6|" + A("ö") + A("B"), "2|" + A("o") + A("bzzz")}},
      {u"SELECT K, CASE WHEN K > 3 THEN M ELSE 'zz' END AS T FROM L WHERE K < 6 ORDER BY T DESC, K",
       {"1|zz", "2|zz", "3|zz", "4|alma", "5|"}},
  });
}

// Joined rows: the long text of either side, and NULL (read as the empty
// text) for the row an outer join found no partner for, first as NULL
// sorts.
TEST_F(SqlLongTextOrder, JoinedRowsSortByTheText) {
  RunCases({
      {u"SELECT Q.K, L.M FROM Q INNER JOIN L ON L.K = Q.K ORDER BY L.M DESC",
       {"4|alma", "1|" + A("c")}},
      {u"SELECT Q.K, L.W FROM Q LEFT OUTER JOIN L ON L.K = Q.K ORDER BY L.W",
       {"9|", "1|" + A("ő"), "4|álom"}},
      {u"SELECT Q.K, L.M FROM Q LEFT OUTER JOIN L ON L.K = Q.K ORDER BY 2 DESC",
       {"4|alma", "1|" + A("c"), "9|"}},
  });
}

// A table read whole as a static or key-set cursor keeps its rows in a
// key set, which sorts by the text as a SELECT of its columns does.
TEST_F(SqlLongTextOrder, ATableKeptAsAKeySetSortsByTheText) {
  for (const TTdbCursorType type : {tctStatic, tctKeySet}) {
    SCOPED_TRACE(static_cast<int>(type));
    TTdbStatement statement(Catalog());
    ASSERT_EQ(statement.SetText(u"SELECT * FROM L ORDER BY W DESC"), 0) << LastError();
    statement.SetRequestedCursorType(type);
    ASSERT_EQ(statement.Prepare(), 0) << LastError();
    ASSERT_GE(statement.Execute(), 0) << LastError();
    EXPECT_EQ(Result(statement),
              (Rows{"3|1|Körte|körte", "4|2|alma|álom", "5|1||Alma", "1|1|" + A("c") + "|" + A("ő"),
                    "8|2|" + A("eb") + "|" + A("ü"), "6|2|" + A("B") + "|" + A("ö"),
                    "7|1|" + A("éa") + "|" + A("Ö"), "2|2|" + A("bzzz") + "|" + A("o")}));
  }
}

// Where the order would be kept by an index of the result table, which no
// long text can be a level of, the statement is refused, as DISTINCT and
// grouping over a long text are: never rows in another order.
TEST_F(SqlLongTextOrder, OrdersAnIndexWouldKeepAreRefused) {
  const struct {
    const char16_t* Sql;
    int16_t Error;
  } kCases[] = {
      {u"SELECT DISTINCT K, M FROM L ORDER BY M", kTdbeWrongFieldType},
      {u"SELECT G, MAX(M) AS X FROM L GROUP BY G ORDER BY X", kTdbeInvalidIndexSpec},
      {u"SELECT K, M FROM L UNION ALL SELECT K, M FROM L ORDER BY 2", kTdbeInvalidIndexSpec},
      {u"SELECT K, W FROM L EXCEPT SELECT K, W FROM L WHERE K = 3 ORDER BY W",
       kTdbeInvalidIndexSpec},
      // The table itself, read live through an index of the order.
      {u"SELECT * FROM L ORDER BY M", kTdbeInvalidIndexSpec},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Sql));
    const Rows rows = Query(c.Sql);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().substr(0, 1), "-");
    EXPECT_EQ(LastErrorCode(), c.Error);
  }
}

}  // namespace
}  // namespace tdb::statement_test
