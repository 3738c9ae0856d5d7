/*
 * Runs aggregate functions over small groups of records and checks their results, result types,
 * errors and call syntax. Group parses and prepares an expression, resets it, feeds it one record
 * at a time and reads the value at the end; that order is needed, since the sums and counts build
 * up inside the tree. The syntax test uses only the parser, so its column names need not exist in
 * a table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/dwUtils.h"
#include "engine/query/TdbSqlCommand.h"
#include "engine/query/TdbSqlParser.h"
#include "tests/engine/query/ExprTreeFixture.h"

using namespace tdb;
using namespace tdb_test;

namespace {

std::string N(std::u16string_view s) {
  return dwUtf16ToUtf8(s);
}

// The whole text has to be one expression; ParseEnd runs after it, so the arity cases cover what
// follows the closing parenthesis as well.
Expr ParseExpr(std::u16string Text) {
  TSqlParser p;
  p.SetStatementText(std::move(Text));
  p.InitParsing(nullptr);
  auto expression = p.ParseExpression();
  p.ParseEnd();
  return expression;
}

using Rows = std::vector<std::vector<const char16_t*>>;

class SqlFunctions : public ExprTreeFixture {
 protected:
  // The expression's value over the rows as one group.
  std::u16string Group(std::u16string Text, const Rows& Records) {
    auto expression = ParseExpr(std::move(Text));
    Prepare(*expression);
    // The reset comes before the first record and the value is read after the last. With no
    // records the value is that of a freshly reset tree.
    expression->ResetAggregations();
    for (const auto& record : Records) {
      Row(record);
      expression->CalcAggregations();
    }
    return Value(*expression);
  }
};

}  // namespace

TEST_F(SqlFunctions, AggregatesOverAGroup) {
  // Values stand in the table's column order; the cases use Name (first), Qty (second), Price
  // (third) and Big (sixth). NULLs are passed over: SUM(Qty) is 3 + 7 + 7 = 17, and AVG(Price) is
  // 4 / 2 = 2, not 4 / 4.
  const Rows numbers = {{u"b", u"3", u"1.5", nullptr, u"01.05.2024", u"7"},
                        {u"a", u"7", nullptr, nullptr, u"01.05.2024", nullptr},
                        {u"c", u"7", u"2.5", nullptr, u"01.05.2024", u"1"},
                        {u"a", nullptr, nullptr, nullptr, u"01.05.2024", nullptr}};
  // In a group of NULLs the other functions give NULL, but COUNT(Qty) gives 0 and COUNT(*) still
  // counts both records.
  const Rows nulls = {{nullptr, nullptr, nullptr, nullptr, u"01.05.2024", nullptr},
                      {nullptr, nullptr, nullptr, nullptr, u"01.05.2024", nullptr}};
  const Rows pair = {{u"x", u"1", nullptr, nullptr, u"01.05.2024", nullptr},
                     {u"y", u"2", nullptr, nullptr, u"01.05.2024", nullptr}};
  // COUNT without parentheses counts records like COUNT(*). LAST(Price) is 2.5 because the NULL in
  // the fourth record does not replace it, and AVG of 1 and 2 keeps its fraction.
  const struct {
    std::u16string Text;
    const Rows* Records;
    std::u16string Value;
  } cases[] = {
      {u"SUM(Qty)", &numbers, u"17"},
      {u"MAX(Qty)", &numbers, u"7"},
      {u"MIN(Name)", &numbers, u"a"},
      {u"MAX(Name)", &numbers, u"c"},
      {u"COUNT(Qty)", &numbers, u"3"},
      {u"COUNT(*)", &numbers, u"4"},
      {u"COUNT", &numbers, u"4"},
      {u"SUM(Price)", &numbers, u"4"},
      {u"AVG(Price)", &numbers, u"2"},
      {u"FIRST(Price)", &numbers, u"1.5"},
      {u"LAST(Price)", &numbers, u"2.5"},
      {u"LAST(Big)", &numbers, u"1"},
      {u"SUM(Qty) * 2 + 1", &numbers, u"35"},
      {u"AVG(Qty)", &pair, u"1.5"},
      {u"SUM(Qty)", &nulls, u"NULL"},
      {u"MAX(Qty)", &nulls, u"NULL"},
      {u"MIN(Name)", &nulls, u"NULL"},
      {u"AVG(Qty)", &nulls, u"NULL"},
      {u"FIRST(Qty)", &nulls, u"NULL"},
      {u"COUNT(Qty)", &nulls, u"0"},
      {u"COUNT(*)", &nulls, u"2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    EXPECT_EQ(N(Group(c.Text, *c.Records)), N(c.Value));
  }
}

TEST_F(SqlFunctions, TypesAndErrors) {
  // Types are known only after Prepare. SUM over Qty is widened to Int64, AVG is Float even for
  // whole numbers, and COUNT cannot be NULL because it answers 0 when there is nothing to count.
  auto sum = ParseExpr(u"SUM(Qty)");
  Prepare(*sum);
  EXPECT_EQ(sum->DataType()->ColumnType(), kTdbColInt64);
  auto avg = ParseExpr(u"AVG(Qty)");
  Prepare(*avg);
  EXPECT_EQ(avg->DataType()->ColumnType(), kTdbColFloat);
  auto count = ParseExpr(u"COUNT(Name)");
  Prepare(*count);
  EXPECT_EQ(count->DataType()->ColumnType(), kTdbColLongInt);
  EXPECT_FALSE(count->DataType()->Nullable());
  EXPECT_TRUE(count->IsAggregated());

  // Adding up text is refused while preparing, before any record is read, and the message names
  // the function.
  auto text = ParseExpr(u"SUM(Name)");
  try {
    Prepare(*text);
    FAIL();
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), 44);
    EXPECT_NE(N(e.Message()).find("SUM"), std::string::npos);
  }

  // An Int64 sum that leaves its range is an overflow, never a wrap.
  try {
    // The first Big is the largest Int64, so adding the 1 of the second record leaves the range.
    // Group then throws instead of returning a value, and the message quotes the call as generated
    // SQL.
    Group(u"SUM(Big)", {{u"x", u"1", nullptr, nullptr, u"01.05.2024", u"9223372036854775807"},
                        {u"y", u"1", nullptr, nullptr, u"01.05.2024", u"1"}});
    FAIL();
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), 43);
    EXPECT_NE(N(e.Message()).find("SUM([Big])"), std::string::npos) << N(e.Message());
  }
}

TEST(SqlFunctionsSyntax, CallsAndArity) {
  // Function names are written back in upper case, and a function call on the right of a plus gets
  // parentheses of its own. A function here takes exactly one argument, so a comma fails where the
  // closing parenthesis is due.
  const struct {
    std::u16string Text;
    std::string Sql;  // empty: fails with Error
    std::string Error;
  } cases[] = {
      {u"count(*)", "COUNT(*)", ""},
      {u"Sum(A) + max(B)", "SUM([A]) + (MAX([B]))", ""},
      {u"COUNT", "COUNT", ""},
      {u"SUM()", "", "\"<identifier>\" expected but \")\" found"},
      {u"SUM(A, B)", "", "\")\" expected but \"B\" found"},
      {u"SUM(A", "", "\")\" expected but \"<end of statement>\" found"},
      {u"COUNT(*, A)", "", "\")\" expected but \",\" found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    try {
      auto expression = ParseExpr(c.Text);
      // Either outcome is checked against the same row: the SQL if the text parses, the message if
      // it throws.
      EXPECT_EQ(N(expression->SqlText()), c.Sql);
    } catch (const ESqlParser& e) {
      EXPECT_EQ(N(e.Message()), c.Error);
    }
  }
}
