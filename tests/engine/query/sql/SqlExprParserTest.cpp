/*
 * Checks how SQL expression and condition text is read, by three kinds of evidence: the text a
 * parsed tree renders back to, the error raised for bad input, and the value a tree yields. The
 * shape and error tests need no fixture, since they only parse. The others go through the fixture,
 * where a tree must be parsed, then prepared, then evaluated, and column names take their values
 * from the current row. Several tests also render a tree to SQL, parse that text again and expect
 * the same result, so rendering and parsing are held to agree with each other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"
#include "tests/engine/query/sql/SqlParseHelpers.h"

using namespace tdb;
using namespace tdb_test;

namespace {

// The defaults mean that parsing raised no error, so a case that parses by mistake shows up as
// code 0 against the expected one.
struct Failure {
  int16_t Code = 0;
  std::string Message;
  int32_t Column = 0;
};

// Turns a parser exception into plain values that outlive the handler. Only ESqlParser is caught;
// another exception type leaves the function and fails the running test.
Failure ConditionFailure(std::u16string Text) {
  try {
    ParseCond(std::move(Text));
  } catch (const ESqlParser& e) {
    return {e.Code(), N(e.Message()), e.ErrorCharNo()};
  }
  return {};
}

class SqlExprParser : public ExprTreeFixture {
 protected:
  // Each call builds and prepares its own tree, so nothing carries over between cases except the
  // fixture's row. Local is handed to the parser and lets a number such as 1,5 be read with a
  // decimal comma.
  std::u16string ValueOf(std::u16string Text, bool Local = false) {
    auto expression = ParseExpr(std::move(Text), Local);
    Prepare(*expression);
    return Value(*expression);
  }
  // The result has three states, so a comparison with a null column can be told apart from a false
  // one.
  TTdbTruth TruthOf(std::u16string Text) {
    auto condition = ParseCond(std::move(Text));
    Prepare(*condition);
    return Truth(*condition);
  }
};

}  // namespace

// Rendering normalises the text, so the expected strings differ from the input: names gain
// brackets, || becomes +, and the right operand of + is put in parentheses. An inner NOT moves in
// front of its comparison, and two of them cancel, which is why NOT A NOT LIKE 'x%' comes back
// without any.
TEST(SqlExprParserShape, PrecedenceAndNegation) {
  const struct {
    std::u16string Text;
    std::u16string Sql;
  } cases[] = {
      {u"A = 1 OR B = 2 AND C = 3", u"[A] = 1 OR [B] = 2 AND [C] = 3"},
      {u"NOT A = 1", u"NOT [A] = 1"},
      {u"A NOT IN (1, 2)", u"NOT [A] IN (1, 2)"},
      {u"A NOT BETWEEN 1 AND 5", u"NOT [A] BETWEEN 1 AND 5"},
      {u"A NOT LIKE 'x%'", u"NOT [A] LIKE 'x%'"},
      {u"NOT A NOT LIKE 'x%'", u"[A] LIKE 'x%'"},
      {u"A IS NOT NULL", u"[A] IS NOT NULL"},
      {u"NOT A IS NULL", u"NOT [A] IS NULL"},
      {u"(A = 1) AND (B <= :Zar)", u"([A] = 1) AND ([B] <= :Zar)"},
      {u"(A + 1) * 2 > 3", u"([A] + (1))*2 > 3"},
      {u"((A = 1) OR (B + 1) > 2) AND C = 3", u"(([A] = 1) OR ([B] + (1)) > 2) AND [C] = 3"},
      {u"-A * 2 = +B", u"-[A]*2 = +[B]"},
      {u"A LIKE 'x!%' ESCAPE '!'", u"[A] LIKE 'x!%' ESCAPE '!'"},
      {u"A HAS 'b' AND [Date] = DATE '2.4.2014'", u"[A] HAS 'b' AND [Date] = DATE'2.4.2014'"},
      {u"T.C = \"C:\\dir\\Parts.dat\".Qty AND x.datum = $Count",
       u"[T.C] = [Parts.Qty] AND [x.datum] = [Count]"},
      // Only a trailing ".dat" is cut from a table name.
      {u"[my.data].Qty = [D:Parts.DAT].Qty", u"[my.data.Qty] = [Parts.Qty]"},
      {u"a || b = 'ab' AND c = TRUE AND d = NULL AND e = NUMERIC",
       u"[a] + ([b]) = 'ab' AND [c] = TRUE AND [d] = NULL AND [e] = NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    EXPECT_EQ(N(ParseCond(c.Text)->SqlText()), N(c.Sql));
  }
}

TEST(SqlExprParserShape, BetweenAndEscapeParts) {
  auto condition = ParseCond(u"A BETWEEN 1 AND 5");
  // The factor is taken from the tree held in condition, so it is not used again once condition is
  // given the next tree.
  TTdbBooleanFactor* factor = condition->BooleanTerm()->BooleanFactor();
  EXPECT_EQ(factor->ComparisonOperator(), tcoBetween);
  // The lower bound sits in ExpressionRightEx and the upper one in ExpressionRight; swapping them
  // would turn the range into 5 to 1.
  EXPECT_EQ(factor->ExpressionRightEx()->SqlText(), u"1");
  EXPECT_EQ(factor->ExpressionRight()->SqlText(), u"5");

  condition = ParseCond(u"A LIKE 'x!%' ESCAPE '!'");
  EXPECT_EQ(condition->BooleanTerm()->BooleanFactor()->LikeEscapeChar(), u'!');

  condition = ParseCond(u"(A = 1) AND (B <= :Zar)");
  // An opening parenthesis can start a nested condition or an arithmetic operand. A set
  // SearchCondition marks the first reading, and a null one, as for (A + 1) * 2 > 3 below, marks
  // the second.
  EXPECT_NE(condition->BooleanTerm()->BooleanFactor()->SearchCondition(), nullptr);
  // The inner BooleanTerm is the right side of the AND, so this looks at (B <= :Zar).
  EXPECT_NE(condition->BooleanTerm()->BooleanTerm()->BooleanFactor()->SearchCondition(), nullptr);
  condition = ParseCond(u"(A + 1) * 2 > 3");
  EXPECT_EQ(condition->BooleanTerm()->BooleanFactor()->SearchCondition(), nullptr);
  EXPECT_EQ(condition->BooleanTerm()->BooleanFactor()->ComparisonOperator(), tcoGreater);
}

TEST(SqlExprParserShape, ErrorsNameTheTokenAndPlace) {
  const struct {
    std::u16string Text;
    int16_t Code;
    std::string Message;
  } cases[] = {
      {u"A IS 5", 56, "\"NULL\" expected but \"5\" found"},
      {u"A > ", 56, "\"<identifier>\" expected but \"<end of statement>\" found"},
      {u"A", 56, "\"=\" expected but \"<end of statement>\" found"},
      {u"A LIKE 'x' ESCAPE '!!'", 25, ""},
      {u"A LIKE 'x' ESCAPE 1", 56, "\"<string>\" expected but \"1\" found"},
      {u"A = DATE 5", 56, "\"<string>\" expected but \"5\" found"},
      {u"A BETWEEN 1 OR 2", 56, "\"AND\" expected but \"OR\" found"},
      {u"A IN 1", 56, "\"(\" expected but \"1\" found"},
      {u"A IN (1, 2", 56, "\")\" expected but \"<end of statement>\" found"},
      // Both readings of "(" fail: the expression's error is reported.
      {u"(A = 1", 56, "\")\" expected but \"=\" found"},
      {u"T. = 1", 56, "\"<name of table, index, column etc.>\" expected but \"=\" found"},
      {u"a |b + c = 1", 56, "\"=\" expected but \"|\" found"},
      {u"A = 7.5.1.2", 41, ""},
      {u"A = 2014.04.02", 158, ""},
      {u"A = 1e999", 46, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    const Failure f = ConditionFailure(c.Text);
    EXPECT_EQ(f.Code, c.Code) << f.Message;
    // An empty Message in the table means that only the code is checked for that case.
    if (!c.Message.empty()) {
      EXPECT_EQ(f.Message, c.Message);
    }
  }
  // A number's conversion error is placed at the number.
  EXPECT_EQ(ConditionFailure(u"A =  7.5.1.2").Column, 6);
}

// Most cases give another result if grouped from the right. 8 / 4 / 2 is 1 but would be 4, and 100
// DIV 7 MOD 4 is 14 MOD 4 = 2 but would be 100 DIV 3 = 33.
TEST_F(SqlExprParser, ArithmeticAssociatesToTheLeft) {
  const struct {
    std::u16string Text;
    std::u16string Value;
  } cases[] = {
      {u"8 / 4 / 2", u"1"},          {u"8 / 4 * 2", u"4"},    {u"8 - 4 - 2", u"2"},
      {u"8 - 4 + 2", u"6"},          {u"2 * 3 + 4", u"10"},   {u"2 + 3 * 4", u"14"},
      {u"100 DIV 7 MOD 4", u"2"},    {u"100 % 7 * 3", u"6"},  {u"-2 * 3", u"-6"},
      {u"(1 + 2) * 3", u"9"},        {u"10 - (4 - 1)", u"7"}, {u"20 - 2 * 3 - 4", u"10"},
      {u"64 / 2 / 2 / 2 / 2", u"4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    EXPECT_EQ(N(ValueOf(c.Text)), N(c.Value));
    // The rendered text reads back to the same value.
    auto tree = ParseExpr(c.Text);
    EXPECT_EQ(N(ValueOf(tree->SqlText())), N(c.Value)) << N(tree->SqlText());
  }
}

// A string literal stays narrow only if every character allows it: ä alone does, but in 'Smätà'
// the à makes the whole literal wide.
TEST_F(SqlExprParser, LiteralsTakeTheirTypes) {
  const struct {
    std::u16string Text;
    bool Local;
    int16_t ColumnType;
  } cases[] = {
      {u"7", false, kTdbColInt64},
      {u"7.5", false, kTdbColFloat},
      {u"2.4.2014", false, kTdbColDate},
      {u"12:30:00", false, kTdbColTime},
      {u"'abc'", false, kTdbColString},
      {u"'\u00e4'", false, kTdbColString},
      {u"'\u0151'", false, kTdbColWideString},
      // Below U+0100, but no letter of Windows-1250.
      {u"'\u00f1'", false, kTdbColWideString},
      {u"'Sm\u00e4t\u00e0'", false, kTdbColWideString},
      {u"TRUE", false, kTdbColBoolean},
      {u"TIME '12:30'", false, kTdbColTime},
      {u"1,5", true, kTdbColFloat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    auto expression = ParseExpr(c.Text, c.Local);
    Prepare(*expression);
    EXPECT_EQ(expression->DataType()->ColumnType(), c.ColumnType);
  }
  // With the decimal comma this is 1.5 * 2.
  EXPECT_EQ(N(ValueOf(u"1,5 * 2", true)), "3");
  // Its own text, not a "?".
  EXPECT_EQ(N(ValueOf(u"'Sm\u00e4t\u00e0'")), "Sm\u00e4t\u00e0");
}

TEST_F(SqlExprParser, ConditionsEvaluateOverARow) {
  // The values belong to Name, Qty, Price, Flag, Day and Big in that order. The nullptr leaves Big
  // null, so Big IS NULL is true while Big = 1 is unknown.
  Row({u"pump", u"5", u"2.5", u"True", u"02.04.2014", nullptr});
  // Some cases depend on fine points. Parts.Qty - 1 - 1 is 3 only when grouped from the left. The
  // pattern 'p!%' with escape '!' matches just the text p%, so pump fails, while pump with a
  // percent sign appended matches 'pump!%'.
  const struct {
    std::u16string Text;
    TTdbTruth Truth;
  } cases[] = {
      {u"Qty = 5", kTdbTrue},
      {u"Qty = 1 OR Qty = 5 AND Name = 'pump'", kTdbTrue},
      {u"(Qty = 1 OR Qty = 5) AND Name = 'x'", kTdbFalse},
      {u"NOT Qty = 5", kTdbFalse},
      {u"Qty NOT IN (1, 2)", kTdbTrue},
      {u"Qty BETWEEN 1 AND 5", kTdbTrue},
      {u"Qty NOT BETWEEN 1 AND 4", kTdbTrue},
      {u"Name LIKE 'p%'", kTdbTrue},
      {u"NOT Name NOT LIKE 'p%'", kTdbTrue},
      {u"Big IS NULL", kTdbTrue},
      {u"Big = 1", kTdbUnknown},
      {u"(Qty + 1) * 2 > 11", kTdbTrue},
      {u"(Qty = 5) AND Price = 2.5", kTdbTrue},
      {u"Parts.Qty - 1 - 1 = 3", kTdbTrue},
      // DAY names a data function: the column needs brackets.
      {u"[Day] = DATE '2.4.2014'", kTdbTrue},
      {u"$Day = 2.4.2014", kTdbTrue},
      {u"Name LIKE 'p!%' ESCAPE '!'", kTdbFalse},
      {u"Name || '%' LIKE 'pump!%' ESCAPE '!'", kTdbTrue},
      {u"Flag = TRUE", kTdbTrue},
      {u"Name || 's' = 'pumps'", kTdbTrue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    EXPECT_EQ(TruthOf(c.Text), c.Truth);
    // The rendered condition reads back to the same truth.
    auto condition = ParseCond(c.Text);
    EXPECT_EQ(TruthOf(condition->SqlText()), c.Truth) << N(condition->SqlText());
  }
}

// Trees built node by node render to SQL text that reads back as a tree of
// the same value.
TEST_F(SqlExprParser, TreesReadBackFromTheirTextWithTheirValues) {
  // The apostrophe in the name, like those in the literals it's and O'B%, makes the round trip
  // depend on quotes being escaped when rendered.
  Row({u"O'Brien", u"5", u"2.5", u"True", u"02.04.2014", nullptr});
  // Wraps a standard function as a complete expression. The arguments are moved in one by one, so
  // their order in the list is their order in the call.
  const auto sqlFunction = [](TFunctionId Id, std::vector<Expr> Arguments) {
    auto function = std::make_unique<TSqlStdFunction>(Id);
    for (auto& argument : Arguments)
      function->AddArgument(std::move(argument));
    return TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateFunction(std::move(function)));
  };
  // The entries are builders, so each tree is made fresh in the loop. The nested ones lose their
  // value if rendering drops the grouping: 5 - (1 + 5) is -1 but flat gives 9, 8 / (4 / 2) is 4
  // but flat gives 1, and 7 DIV (2 MOD 3) is 3 but flat gives 0.
  const std::vector<std::function<Expr()>> expressions = {
      [] { return Sum(Col(u"Qty"), dboMinus, Sum(Int(u"1"), dboPlus, Col(u"Qty"))); },
      [] { return Negated(Paren(Sum(Col(u"Price"), dboPlus, Int(u"1")))); },
      [] { return Product(Int(u"8"), dboDivide, Product(Int(u"4"), dboDivide, Int(u"2"))); },
      [] { return Product(Int(u"7"), dboDiv, Product(Int(u"2"), dboMod, Int(u"3"))); },
      [] { return Str(u"it's"); },
      [] { return Lit(u"2.4.2014", kTdbColDate); },
      [] { return Lit(u"12:30", kTdbColTime); },
      [] { return Lit(u"1.50", kTdbColFloat); },
      [] { return Negated(Int(u"5")); },
      [] { return Col(u"Parts.Name"); },
      [&] { return sqlFunction(sftSubString, Items(Col(u"Name"), Int(u"2"), Int(u"3"))); },
      [&] { return sqlFunction(sftTrimLeading, Items(Col(u"Name"), Str(u"O"))); },
      [&] { return sqlFunction(sftExtractMonth, Items(Col(u"Day"))); },
      [&] { return sqlFunction(sftRound, Items(Col(u"Price"), Int(u"0"))); },
      [&] { return sqlFunction(sftLen, Items(Col(u"Name"))); },
      [&] { return sqlFunction(sftUpper, Items(Col(u"Name"))); },
      [] {
        auto operation = std::make_unique<TTdbSqlCaseOperation>();
        operation->AddWhenCondition(Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"3"))));
        operation->AddThenExpression(Str(u"big"));
        // This second result has no WHEN condition of its own. With Qty at 5 the condition Qty > 3
        // holds, so the value is big.
        operation->AddThenExpression(Str(u"small"));
        return TTdbExpression::CreateSimple(std::move(operation));
      },
  };
  for (const auto& make : expressions) {
    Expr tree = make();
    // The text is taken before Prepare, so it reflects the tree exactly as it was built.
    const std::u16string sql = tree->SqlText();
    SCOPED_TRACE(N(sql));
    Prepare(*tree);
    Expr read = ParseExpr(sql);
    Prepare(*read);
    // The built tree supplies the expected value, so a new entry needs no result written down.
    EXPECT_EQ(N(Value(*read)), N(Value(*tree)));
  }
  const std::vector<std::function<Cond()>> conditions = {
      [] { return Where(In(Col(u"Qty"), Items(Int(u"1"), Int(u"5")))); },
      [] { return Where(Between(Col(u"Qty"), Int(u"1"), Int(u"4"))); },
      [] { return Where(Cmp(Col(u"Name"), tcoLike, Str(u"O'B%"))); },
      [] {
        auto like = Cmp(Col(u"Name"), tcoLike, Str(u"O!%%"));
        // With this escape the pattern means O, a literal percent sign, then anything, which
        // O'Brien does not match.
        like->SetLikeEscapeChar(u'!');
        return Where(std::move(like));
      },
      [] { return Where(Cmp(Col(u"Name"), tcoHas, Str(u"Bri"))); },
      [] { return Where(Cmp(Col(u"Big"), tcoIsNull)); },
      [] { return Where(Not(Cmp(Col(u"Qty"), tcoGreaterOrEqual, Int(u"5")))); },
      [] { return Where(Cmp(Col(u"Big"), tcoEqualNull, Null())); },
      [] {
        // Group keeps the OR together as the left side of the AND. Without parentheses in the
        // text, AND would bind to Qty = 5 first and the tree read back would have another shape.
        return And(Group(Or(Where(Cmp(Col(u"Qty"), tcoEqual, Int(u"1"))),
                            Where(Cmp(Col(u"Qty"), tcoEqual, Int(u"5"))))),
                   Cmp(Col(u"Flag"), tcoEqual, Lit(u"True", kTdbColBoolean)));
      },
      [] { return Where(Group(Where(Cmp(Col(u"Big"), tcoIsNull)), true)); },
  };
  for (const auto& make : conditions) {
    Cond tree = make();
    const std::u16string sql = tree->SqlText();
    SCOPED_TRACE(N(sql));
    Prepare(*tree);
    Cond read = ParseCond(sql);
    Prepare(*read);
    // Agreement is what counts here, whatever the truth: BETWEEN 1 AND 4 is false for Qty 5 in
    // both trees.
    EXPECT_EQ(Truth(*read), Truth(*tree));
  }
}
