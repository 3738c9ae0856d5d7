/*
 * Parses CASE expressions and CONTAINS predicates from text and checks the trees that result:
 * their values, column types, regenerated SQL and template text, error codes and syntax messages.
 * The helpers run a TSqlParser over the text, Prepare binds the tree to the fixture's table, and
 * Value or Truth evaluates it on the record that Row supplied. Preparation has to come before
 * evaluation, while SQL text, table names and column names are read from trees that are only
 * parsed. No full-text search runs here: the test of its evaluation fills the predicate's result
 * list by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/dwUtils.h"
#include "engine/query/TdbSqlCommand.h"
#include "engine/query/TdbSqlParser.h"
#include "engine/tables/TdbRelation.h"
#include "tests/engine/query/ExprTreeFixture.h"

using namespace tdb;
using namespace tdb_test;

namespace {

// Results become UTF-8 here so that they can be compared with narrow literals and passed to
// SCOPED_TRACE.
std::string N(std::u16string_view s) {
  return dwUtf16ToUtf8(s);
}

// The parser is local and gone on return, so the tree has to stand on its own. An ESqlParser from
// any of the steps passes through to the caller.
Expr ParseExpr(std::u16string Text) {
  TSqlParser p;
  p.SetStatementText(std::move(Text));
  p.InitParsing(nullptr);
  auto expression = p.ParseExpression();
  p.ParseEnd();
  return expression;
}

// Unlike ParseExpr this makes no InitParsing call; the null argument goes to ParseCondition
// itself.
Cond ParseCond(std::u16string Text) {
  TSqlParser p;
  p.SetStatementText(std::move(Text));
  auto condition = p.ParseCondition(nullptr);
  p.ParseEnd();
  return condition;
}

// Only ESqlParser is turned into a message. Other exceptions pass through, and a text that parses
// yields no message, so a test that expects one fails.
std::string SyntaxError(std::u16string Text, bool AsCondition) {
  try {
    if (AsCondition)
      ParseCond(std::move(Text));
    else
      ParseExpr(std::move(Text));
  } catch (const ESqlParser& e) {
    return N(e.Message());
  }
  return "";
}

// The reference points into Expression's tree, so that tree has to outlive it. Term() and Factor()
// must lead straight to the CASE, as they do when it is the whole expression.
TTdbSqlCaseOperation& CaseOf(TTdbExpression& Expression) {
  auto* operation = dynamic_cast<TTdbSqlCaseOperation*>(Expression.Term()->Factor());
  EXPECT_NE(operation, nullptr);
  return *operation;
}

// NOT CONTAINS is found here too, because the negation is kept in the predicate as IsNot() and not
// as a node around it.
TTdbSqlFulltextPredicate& ContainsOf(TTdbSearchCondition& Condition) {
  auto* predicate =
      dynamic_cast<TTdbSqlFulltextPredicate*>(Condition.BooleanTerm()->BooleanFactor());
  EXPECT_NE(predicate, nullptr);
  return *predicate;
}

class SqlCaseFulltext : public ExprTreeFixture {
 protected:
  // Row has to be called first, since the value is taken from the fixture's current record. A new
  // tree is parsed and prepared on each call, so nothing carries over between cases.
  std::u16string ValueOf(std::u16string Text) {
    auto expression = ParseExpr(std::move(Text));
    Prepare(*expression);
    return Value(*expression);
  }
};

}  // namespace

TEST_F(SqlCaseFulltext, CaseValues) {
  // A NULL Qty makes the comparison not true, so ELSE answers, and without an ELSE the result is
  // NULL. The first true branch wins: Qty 3 against > 5, > 2, > 1 gives 2, not 3. In the signed
  // case 3 > 2 yields 3, which is negated and doubled to -6.
  const struct {
    const char16_t* Qty;
    std::u16string Text;
    std::u16string Value;
  } cases[] = {
      {u"0", u"CASE WHEN Qty > 0 THEN 'p' END", u"NULL"},
      {u"0", u"CASE WHEN Qty > 0 THEN 'p' ELSE 'n' END", u"n"},
      {u"5", u"CASE WHEN Qty > 0 THEN 'p' ELSE 'n' END", u"p"},
      {nullptr, u"CASE WHEN Qty > 0 THEN 'p' ELSE 'n' END", u"n"},
      {u"2", u"CASE Qty WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", u"two"},
      {u"9", u"CASE Qty WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", u"many"},
      {u"1", u"CASE WHEN Qty > 0 THEN 1 ELSE 2.5 END", u"1"},
      {u"0", u"CASE WHEN Qty > 0 THEN 1 ELSE 2.5 END", u"2.5"},
      {u"3", u"-CASE WHEN Qty > 2 THEN Qty END * 2", u"-6"},
      {u"3", u"CASE WHEN Qty > 2 OR Name = 'x' THEN Qty + 1 ELSE NULL END", u"4"},
      {u"3", u"CASE WHEN Qty > 5 THEN 1 WHEN Qty > 2 THEN 2 WHEN Qty > 1 THEN 3 END", u"2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    // Name is "a" in all cases, so Name = 'x' is false and the OR case rests on Qty > 2 alone,
    // giving 3 + 1 = 4.
    Row({u"a", c.Qty});
    EXPECT_EQ(N(ValueOf(c.Text)), N(c.Value));
  }
}

TEST_F(SqlCaseFulltext, CaseTypesAndTrees) {
  // The type covers all branches: 1 and 2.5 together make the CASE a Float, whichever branch is
  // taken later.
  auto mixed = ParseExpr(u"CASE WHEN Qty > 0 THEN 1 ELSE 2.5 END");
  Prepare(*mixed);
  EXPECT_EQ(mixed->DataType()->ColumnType(), kTdbColFloat);
  // With no ELSE the CASE can yield NULL, so its type has to be nullable even though the only
  // branch is a literal.
  auto noElse = ParseExpr(u"CASE WHEN Qty > 0 THEN 'x' END");
  Prepare(*noElse);
  EXPECT_TRUE(noElse->DataType()->Nullable());

  // A number and a string have no common type. The text parses, and only Prepare, which works out
  // the types, refuses it with 44.
  auto clash = ParseExpr(u"CASE WHEN Qty > 0 THEN 1 ELSE 'x' END");
  try {
    Prepare(*clash);
    // FAIL returns from the test function, so the checks further down run only if Prepare has
    // thrown.
    FAIL();
  } catch (const ESqlCommand& e) {
    EXPECT_EQ(e.Code(), 44);
  }

  // The simple form is rewritten during parsing: operand A and WHEN 1 become the condition [A] =
  // 1. The tree is not prepared, so A need not be a column of the table.
  auto simple = ParseExpr(u"CASE A WHEN 1 THEN 'x' ELSE 'y' END");
  TTdbSqlCaseOperation& operation = CaseOf(*simple);
  ASSERT_EQ(operation.WhenCount(), 1);
  // ELSE is stored as one more THEN branch, which is why a single WHEN goes with two THENs.
  ASSERT_EQ(operation.ThenCount(), 2);
  EXPECT_EQ(N(operation.GetWhenCondition(0)->SqlText()), "[A] = 1");
  EXPECT_TRUE(operation.IsCaseOperation());
  EXPECT_FALSE(operation.IsConstant());

  // The template text nests one Choice per WHEN, with the next WHEN in the third argument. A
  // missing ELSE becomes NULL in the innermost call, while the SQL text leaves it out.
  const struct {
    std::u16string Text;
    std::string Sql;
    std::string Tpl;
  } texts[] = {
      {u"CASE WHEN Qty > 0 THEN 'p' ELSE 'n' END", "CASE WHEN [Qty] > 0 THEN 'p' ELSE 'n' END",
       "Choice(Sel(${Qty} > 0), 'p', 'n')"},
      {u"case Qty when 1 then 2 when 3 then 4 end",
       "CASE WHEN [Qty] = 1 THEN 2 WHEN [Qty] = 3 THEN 4 END",
       "Choice(Sel(${Qty} = 1), 2, Choice(Sel(${Qty} = 3), 4, NULL))"},
      {u"-CASE WHEN A = 1 THEN B END", "-CASE WHEN [A] = 1 THEN [B] END",
       "-Choice(Sel(${A} = 1), ${B}, NULL)"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(N(t.Text));
    auto expression = ParseExpr(t.Text);
    EXPECT_EQ(N(expression->SqlText()), t.Sql);
    EXPECT_EQ(N(expression->TplText()), t.Tpl);
    // Generated SQL has to parse back to the same text, so a stored statement does not change when
    // it is read and written again.
    EXPECT_EQ(N(ParseExpr(expression->SqlText())->SqlText()), t.Sql);
    EXPECT_EQ(N(expression->Clone()->SqlText()), t.Sql);
  }
  // Tables are gathered from the branches T.B and U.C; the unqualified A adds none.
  EXPECT_EQ(N(ParseExpr(u"CASE WHEN A = 1 THEN T.B ELSE U.C END")->InvolvedTables()), "T,U");
}

TEST_F(SqlCaseFulltext, CaseInConditionsAndGroups) {
  Row({u"a", u"7"});
  // A leading parenthesis may open an expression or a condition, so both forms are tried, as well
  // as a CASE compared without parentheses. In the last text Qty 7 gives 'x', IS NULL is false and
  // NOT makes it true.
  for (const std::u16string text :
       {u"(CASE WHEN Qty > 5 THEN 1 ELSE 0 END) = 1", u"CASE WHEN Qty > 5 THEN 1 ELSE 0 END = 1",
        u"NOT (CASE Qty WHEN 7 THEN 'x' END IS NULL)"}) {
    SCOPED_TRACE(N(text));
    auto condition = ParseCond(text);
    Prepare(*condition);
    EXPECT_EQ(Truth(*condition), kTdbTrue);
  }

  // Aggregates inside the branches see the whole group.
  auto grouped = ParseExpr(u"CASE WHEN COUNT(*) > 1 THEN SUM(Qty) ELSE 0 END");
  Prepare(*grouped);
  EXPECT_TRUE(grouped->IsAggregated());
  // The same tree serves both groups, so a missing reset would carry the first group's count and
  // sum into the second. One row gives COUNT 1, which is not > 1, hence 0; three rows of 2 give 6.
  for (const int rows : {1, 3}) {
    grouped->ResetAggregations();
    for (int i = 0; i < rows; ++i) {
      Row({u"a", u"2"});
      // Row has to come first, because the aggregates take their input from the current record.
      grouped->CalcAggregations();
    }
    EXPECT_EQ(N(Value(*grouped)), rows > 1 ? "6" : "0");
  }
}

TEST_F(SqlCaseFulltext, CaseSyntaxErrors) {
  // The messages name the token the parser needed and the one it met. A bare column A is no
  // condition, so a comparison is asked for at THEN, and the end of the text is reported as a
  // token of its own.
  const struct {
    std::u16string Text;
    std::string Message;
  } cases[] = {
      {u"CASE WHEN A THEN 1 END", "\"=\" expected but \"THEN\" found"},
      {u"CASE WHEN A = 1 1 END", "\"THEN\" expected but \"1\" found"},
      {u"CASE A WHEN 1 THEN 2", "\"END\" expected but \"<end of statement>\" found"},
      {u"CASE A THEN 2 END", "\"WHEN\" expected but \"THEN\" found"},
      {u"CASE END", "\"<identifier>\" expected but \"END\" found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    EXPECT_EQ(SyntaxError(c.Text, false), c.Message);
  }
}

TEST_F(SqlCaseFulltext, ContainsTrees) {
  // The qualifier of the last column counts for the whole list: "[T].[C], D" has no table name,
  // while "D, [T].[C]" writes T before both columns. A star is held as a single unnamed column,
  // and an empty column list is read as a star.
  const struct {
    std::u16string Text;
    bool IsNot;
    std::string Table;
    std::vector<std::u16string> Columns;
    std::string Sql;
  } cases[] = {
      {u"CONTAINS('pump' IN *)", false, "", {u""}, "CONTAINS('pump' IN *)"},
      {u"NOT CONTAINS('x' IN Name, Note)",
       true,
       "",
       {u"Name", u"Note"},
       "NOT CONTAINS('x' IN [Name], [Note])"},
      {u"CONTAINS(:P IN Parts.*)", false, "Parts", {u""}, "CONTAINS(:P IN [Parts].*)"},
      {u"CONTAINS('a' IN [T].[C], D)", false, "", {u"C", u"D"}, "CONTAINS('a' IN [C], [D])"},
      {u"CONTAINS('a' IN D, [T].[C])",
       false,
       "T",
       {u"D", u"C"},
       "CONTAINS('a' IN [T].[D], [T].[C])"},
      {u"CONTAINS('x' IN )", false, "", {u""}, "CONTAINS('x' IN *)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    auto condition = ParseCond(c.Text);
    TTdbSqlFulltextPredicate& predicate = ContainsOf(*condition);
    EXPECT_EQ(predicate.IsNot(), c.IsNot);
    EXPECT_EQ(predicate.ComparisonOperator(), tcoContains);
    EXPECT_TRUE(predicate.IsFullText());
    EXPECT_EQ(N(predicate.FullTextTableName()), c.Table);
    EXPECT_EQ(predicate.SearchColumnNames(), c.Columns);
    EXPECT_EQ(N(condition->SqlText()), c.Sql);
    // Both the reparsed text and the clone must keep the NOT, the parameter and the table name, as
    // all three show up in the SQL.
    EXPECT_EQ(N(ParseCond(condition->SqlText())->SqlText()), c.Sql);
    EXPECT_EQ(N(condition->Clone()->SqlText()), c.Sql);
  }
  // The search text may be a string literal or a parameter such as :P, but not a column.
  EXPECT_EQ(SyntaxError(u"CONTAINS(A IN *)", true), "\"<string>\" expected but \"A\" found");
  EXPECT_EQ(SyntaxError(u"CONTAINS('x' Name)", true), "\"IN\" expected but \"Name\" found");
  EXPECT_EQ(SyntaxError(u"CONTAINS('x' IN * AND", true), "\")\" expected but \"AND\" found");
}

TEST_F(SqlCaseFulltext, ContainsResolvesItsTableAndColumns) {
  // Both texts parse, since names are looked up in Prepare. An unknown table and an unknown column
  // share code 50, so only the message tells them apart.
  for (const std::u16string text :
       {u"CONTAINS('x' IN Nowhere.*)", u"CONTAINS('x' IN Parts.Nothing)"}) {
    SCOPED_TRACE(N(text));
    auto condition = ParseCond(text);
    try {
      Prepare(*condition);
      FAIL();
    } catch (const ESqlCommand& e) {
      EXPECT_EQ(e.Code(), 50);
      EXPECT_NE(N(e.Message())
                    .find(text.find(u"Nowhere") != std::u16string::npos ? "Nowhere" : "Nothing"),
                std::string::npos);
    }
  }

  // The rows have to be there before Prepare, as the predicate's result list is expected to have
  // room for the three records.
  Row({u"pump"});
  Row({u"valve"});
  Row({u"pump housing"});
  for (const bool negated : {false, true}) {
    SCOPED_TRACE(negated);
    // The two spellings, Parts.Name and a lower-case name, have to resolve to the same column 1.
    auto condition =
        ParseCond(negated ? u"NOT CONTAINS('pump' IN Parts.Name)" : u"CONTAINS('pump' IN name)");
    Prepare(*condition);
    TTdbSqlFulltextPredicate& predicate = ContainsOf(*condition);
    EXPECT_EQ(predicate.FullTextSearchColumns(), std::vector<int16_t>{1});
    EXPECT_EQ(predicate.RltnIdx(), RltnIdx);
    EXPECT_EQ(N(predicate.FulltextExpression()), "pump");
    ASSERT_NE(predicate.FulltextResult(), nullptr);
    EXPECT_EQ(predicate.FulltextResult()->MaxRecordCount(), 3);
    // The statement's search found records 1 and 3.
    predicate.FulltextResult()->AppendReference(1, 0);
    predicate.FulltextResult()->AppendReference(3, 0);
    for (int32_t record = 1; record <= 3; ++record) {
      ASSERT_EQ(Accessor().GotoRecord(record), 0);
      TTdbRltnIdxSet set;
      // NOT turns the answer round, which found != negated expresses: record 2 is not found, so it
      // is false for CONTAINS and true for NOT CONTAINS.
      const bool found = record != 2;
      EXPECT_EQ(Truth(*condition, &set), found != negated ? kTdbTrue : kTdbFalse) << record;
      TTdbRltnIdxSet expected;
      TdbIncludeRltnIdx(expected, RltnIdx);
      // The relation is reported whether the answer is true or false.
      EXPECT_EQ(set, expected);
    }
  }
  // After Prepare a star leaves the list of column numbers empty, although the list of names has
  // one entry.
  auto all = ParseCond(u"CONTAINS('x' IN *)");
  Prepare(*all);
  EXPECT_TRUE(ContainsOf(*all).FullTextSearchColumns().empty());
}
