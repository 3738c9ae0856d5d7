/*
 * Checks how CASE, CONTAINS and sub-query comparisons are parsed, printed back as SQL, prepared
 * and evaluated. Most tests take the same path: text becomes a tree, the tree is prepared against
 * a table, and its value or three-valued truth is read for the current row. Sub-queries are played
 * by a fake query that a small parser subclass builds, so the rewriting of a comparison can be
 * seen on the query itself. The parsed condition only points at its queries, so both travel
 * together in one struct. The last tests use real index files, to show that IN and the bounds of
 * LIKE select the right keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbIndexFile.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/tables/TdbRelation.h"
#include "tests/engine/core/PageCacheFixture.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"
#include "tests/engine/query/sql/SqlParseHelpers.h"

using namespace tdb;
using namespace tdb_test;

namespace {

// Gives back the parser's message, or an empty text when the parse succeeds, so a case that
// wrongly parses shows up as a mismatch with its expected message. Exceptions other than
// ESqlParser pass through to the test.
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

// Reaches the CASE through the expression's first term and that term's factor. The reference
// points into the tree, so the expression must outlive it.
TTdbSqlCaseOperation& CaseOf(TTdbExpression& Expression) {
  auto* operation = dynamic_cast<TTdbSqlCaseOperation*>(Expression.Term()->Factor());
  EXPECT_NE(operation, nullptr);
  return *operation;
}

TTdbSqlFulltextPredicate& ContainsOf(TTdbSearchCondition& Condition) {
  auto* predicate =
      dynamic_cast<TTdbSqlFulltextPredicate*>(Condition.BooleanTerm()->BooleanFactor());
  EXPECT_NE(predicate, nullptr);
  return *predicate;
}

class SqlCaseFulltext : public ExprTreeFixture {
 protected:
  // Builds and prepares a new tree for each call, then evaluates it for the row that is current at
  // that moment; the caller has to set the row first.
  std::u16string ValueOf(std::u16string Text) {
    auto expression = ParseExpr(std::move(Text));
    Prepare(*expression);
    return Value(*expression);
  }
};

}  // namespace

TEST_F(SqlCaseFulltext, CaseValues) {
  // Branches are tried in order and the first true one wins: with Qty 3, "> 5" fails and "> 2"
  // holds, giving 2, and "> 1" no longer counts. A NULL Qty makes "Qty > 0" unknown, which is not
  // true, so ELSE gives 'n'. Without an ELSE the result is NULL. The sign applies to the whole
  // CASE: Qty 3 gives -3, times 2 is -6.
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
      {u"5", u"CASE WHEN Qty > 0 THEN NULL ELSE 'x' END", u"NULL"},
      {u"3", u"CASE WHEN Qty > 5 THEN 1 WHEN Qty > 2 THEN 2 WHEN Qty > 1 THEN 3 END", u"2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    // The row must be in place before ValueOf runs, as evaluation reads Qty from it; a null
    // pointer here makes the column NULL.
    Row({u"a", c.Qty});
    EXPECT_EQ(N(ValueOf(c.Text)), N(c.Value));
  }
}

TEST_F(SqlCaseFulltext, CaseTypesAndTrees) {
  auto mixed = ParseExpr(u"CASE WHEN Qty > 0 THEN 1 ELSE 2.5 END");
  Prepare(*mixed);
  // An integer and a fractional branch share one column type, float, whichever branch is taken at
  // run time.
  EXPECT_EQ(mixed->DataType()->ColumnType(), kTdbColFloat);
  auto noElse = ParseExpr(u"CASE WHEN Qty > 0 THEN 'x' END");
  Prepare(*noElse);
  // A missing ELSE can yield NULL, so the type is nullable even though the one branch is a
  // constant text.
  EXPECT_TRUE(noElse->DataType()->Nullable());

  auto clash = ParseExpr(u"CASE WHEN Qty > 0 THEN 1 ELSE 'x' END");
  // A number and a text have no common type. That is found in Prepare and not by the parser, which
  // is why ParseExpr stands outside the Raised call.
  const TRaised mismatch = Raised([&] { Prepare(*clash); });
  EXPECT_EQ(mismatch.Code, 44);
  EXPECT_TRUE(mismatch.ByCommand);

  auto simple = ParseExpr(u"CASE A WHEN 1 THEN 'x' ELSE 'y' END");
  TTdbSqlCaseOperation& operation = CaseOf(*simple);
  // ELSE is kept as a further THEN after the others, so there is one THEN more than there are
  // WHENs. The short form is turned into full conditions while parsing: the operand A and the
  // value 1 become "[A] = 1".
  ASSERT_EQ(operation.WhenCount(), 1);
  ASSERT_EQ(operation.ThenCount(), 2);
  EXPECT_EQ(N(operation.GetWhenCondition(0)->SqlText()), "[A] = 1");
  EXPECT_TRUE(operation.IsCaseOperation());
  EXPECT_FALSE(operation.IsConstant());

  // The template form has one Choice per WHEN, each later one nested in the third argument of the
  // one before. "when 1 then 2 when 3 then 4" becomes Choice(.., 2, Choice(.., 4, NULL)), where
  // the NULL stands for the missing ELSE.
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
    // The printed SQL must parse again and print the same text, so the short form settles as the
    // full one after a single pass. A clone has to print the same too.
    EXPECT_EQ(N(ParseExpr(expression->SqlText())->SqlText()), t.Sql);
    EXPECT_EQ(N(expression->Clone()->SqlText()), t.Sql);
  }
  // Tables are gathered from all branches; the unqualified A adds none.
  EXPECT_EQ(N(ParseExpr(u"CASE WHEN A = 1 THEN T.B ELSE U.C END")->InvolvedTables()), "T,U");
}

TEST_F(SqlCaseFulltext, CaseInConditionsAndGroups) {
  Row({u"a", u"7"});
  // With Qty 7 the first two texts compare 1 with 1, with and without parentheses around the CASE.
  // In the third the CASE gives 'x', so IS NULL is false and NOT makes it true.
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
  for (const int rows : {1, 3}) {
    // Without the reset the second group would go on from the first: four rows and a sum of 8 in
    // place of three rows and 6. The group of one row fails "COUNT(*) > 1" and takes the ELSE.
    grouped->ResetAggregations();
    for (int i = 0; i < rows; ++i) {
      Row({u"a", u"2"});
      grouped->CalcAggregations();
    }
    EXPECT_EQ(N(Value(*grouped)), rows > 1 ? "6" : "0");
  }
}

TEST_F(SqlCaseFulltext, CaseSyntaxErrors) {
  // Each message names the token the grammar needed and the one it met. In "CASE END" the word
  // after CASE is not WHEN, so it is read as the operand of the short form, and END is refused
  // where an identifier could stand.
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
  // The last column decides the table for the whole list: "[T].[C], D" ends without a qualifier
  // and drops T, while "D, [T].[C]" ends with one and prints T before both columns. A list with
  // nothing in it reads as "*".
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
    EXPECT_EQ(N(ParseCond(condition->SqlText())->SqlText()), c.Sql);
    EXPECT_EQ(N(condition->Clone()->SqlText()), c.Sql);
  }
  // The search text may be a string or a parameter, as in the cases above, but not a column.
  EXPECT_EQ(SyntaxError(u"CONTAINS(A IN *)", true), "\"<string>\" expected but \"A\" found");
  EXPECT_EQ(SyntaxError(u"CONTAINS('x' Name)", true), "\"IN\" expected but \"Name\" found");
  EXPECT_EQ(SyntaxError(u"CONTAINS('x' IN * AND", true), "\")\" expected but \"AND\" found");
}

TEST_F(SqlCaseFulltext, ContainsResolvesItsTableAndColumns) {
  // Both texts parse; the table and column names are looked up only in Prepare, which raises the
  // error and names the one it could not find.
  for (const auto& [text, name] : {std::pair{u"CONTAINS('x' IN Nowhere.*)", "Nowhere"},
                                   std::pair{u"CONTAINS('x' IN Parts.Nothing)", "Nothing"}}) {
    SCOPED_TRACE(name);
    auto condition = ParseCond(text);
    const TRaised unknown = Raised([&] { Prepare(*condition); });
    EXPECT_EQ(unknown.Code, 50);
    EXPECT_TRUE(unknown.ByCommand);
    EXPECT_NE(unknown.Message.find(name), std::string::npos);
  }

  Row({u"pump"});
  Row({u"valve"});
  Row({u"pump housing"});
  for (const bool negated : {false, true}) {
    SCOPED_TRACE(negated);
    auto condition =
        ParseCond(negated ? u"NOT CONTAINS('pump' IN Parts.Name)" : u"CONTAINS('pump' IN name)");
    Prepare(*condition);
    TTdbSqlFulltextPredicate& predicate = ContainsOf(*condition);
    // Column numbers start at 1, and the lower-case "name" finds the same column as "Parts.Name".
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
      const bool found = record != 2;
      // NOT flips the answer: record 1 is found, so the plain predicate is true and the negated
      // one false; for record 2 it is the other way round.
      EXPECT_EQ(Truth(*condition, &set), found != negated ? kTdbTrue : kTdbFalse) << record;
      TTdbRltnIdxSet expected;
      // The predicate reports its relation whatever the answer is, so the set is the same for
      // records found and not found.
      TdbIncludeRltnIdx(expected, RltnIdx);
      EXPECT_EQ(set, expected);
    }
  }
  // "*" is not expanded into a list of the table's columns; the list stays empty.
  auto all = ParseCond(u"CONTAINS('x' IN *)");
  Prepare(*all);
  EXPECT_TRUE(ContainsOf(*all).FullTextSearchColumns().empty());
}

namespace {

// A query as the statement trees will give it: its text, ORDER BY, TOP,
// first select element and conditions.
class FakeQuery : public TTdbSqlSubQuery {
 public:
  std::u16string Text;
  std::vector<std::pair<std::u16string, bool>> SortOrder;
  bool Top = false;
  bool Having = false;
  Expr First = Col(u"B");
  Cond Where;
  Cond HavingCondition;
  // While this is set the query asks to be recalculated. Recalc clears it and counts the call, so
  // a test can tell that an evaluation refreshed the query exactly once.
  bool Stale = false;
  int32_t Recalcs = 0;
  // Whether the query claims a result set of its own. On this depends if an IN stays a lookup or
  // is rewritten as EXISTS.
  bool ResultSet = false;
  int32_t TopCount = 0;

  void Optimize() override {}
  bool HasSortOrder() const override { return !SortOrder.empty(); }
  void ClearSortOrder() override { SortOrder.clear(); }
  void AddSortSpecification(std::u16string Column, bool Asc) override {
    SortOrder.emplace_back(std::move(Column), Asc);
  }
  bool IsSelectWithTop() const override { return Top; }
  const TTdbExpression* FirstSelectExpression() const override { return First.get(); }
  bool UsesHaving() const override { return Having; }
  // Ownership of the condition goes to the caller and the slot is left null, so a caller that
  // wants to extend the condition has to hand it back through SetCondition.
  std::unique_ptr<TTdbSearchCondition> DetachCondition(bool AHaving) override {
    return std::move(AHaving ? HavingCondition : Where);
  }
  void SetCondition(bool AHaving, std::unique_ptr<TTdbSearchCondition> Condition) override {
    (AHaving ? HavingCondition : Where) = std::move(Condition);
  }
  // Only the two conditions are visited; the first select element is not reached this way.
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override {
    if (Where) Where->TraverseDepthFirst(Visitor);
    if (HavingCondition) HavingCondition->TraverseDepthFirst(Visitor);
  }
  std::u16string TableExpressionText() const override { return Text; }
  bool MustRecalc() const override { return Stale; }
  void Recalc() override {
    ++Recalcs;
    Stale = false;
  }
  bool HasResultSet() const override { return ResultSet; }
  void SetResultTopCount(int32_t Count) override { TopCount = Count; }
};

// Reads a sub-query as its tokens up to the closing parenthesis; a WHERE
// in it becomes the query's condition.
class SubQueryParser : public TSqlParser {
 protected:
  // Stops at the parenthesis that closes the sub-query and leaves it unread for the caller, which
  // also reports it when the text ends too early. Inner pairs are counted: in "SELECT MAX(B) FROM
  // T)" the first ")" brings the depth from 1 back to 0 and is copied, the second is met at depth
  // 0 and ends the loop.
  std::unique_ptr<TTdbSqlSubQuery> ParseSubQuery() override {
    Expect(sqltSelect);
    auto query = std::make_unique<FakeQuery>();
    query->Text = u"SELECT";
    for (int depth = 0; TokenType() != sqltEndOfStatement;) {
      if (TokenType() == sqltWhere) {
        NextToken();
        // The search condition reads its own tokens, so neither WHERE nor what follows it gets
        // into Text. The loop goes on with the token at which the condition ended.
        query->Where = ParseSearchCondition();
        continue;
      }
      if (TokenType() == sqltRightParenthesis && depth-- == 0) break;
      if (TokenType() == sqltLeftParenthesis) ++depth;
      query->Text += u" " + TokenString();
      NextToken();
    }
    return query;
  }
};

// Queries owns the sub-queries, while the comparisons in Condition hold plain pointers to them.
// Keep the struct alive as long as the condition is used.
struct Parsed {
  Cond Condition;
  std::vector<std::unique_ptr<TTdbSqlSubQuery>> Queries;
};

Parsed ParseWithQueries(std::u16string Text) {
  SubQueryParser p;
  p.SetStatementText(std::move(Text));
  Parsed parsed;
  parsed.Condition = p.ParseCondition(nullptr);
  // Refuses text left over after the condition. The queries are taken after this, before the
  // parser that holds them goes out of scope.
  p.ParseEnd();
  parsed.Queries = p.TakeSubQueries();
  return parsed;
}

// Follows the first factor down through nested conditions, so "(A IN (SELECT ..)) AND C = 1" still
// gives the IN. The result is null when the innermost factor is no sub-query comparison, which a
// test uses for a plain value list.
TTdbSqlSubQueryComparison* SubQueryOf(TTdbSearchCondition& Condition) {
  TTdbBooleanFactor* factor = Condition.BooleanTerm()->BooleanFactor();
  while (factor->SearchCondition())
    factor = factor->SearchCondition()->BooleanTerm()->BooleanFactor();
  return dynamic_cast<TTdbSqlSubQueryComparison*>(factor);
}

// The static cast holds because SubQueryParser creates no other kind of query.
FakeQuery& QueryOf(TTdbSqlSubQueryComparison& Comparison) {
  return *static_cast<FakeQuery*>(Comparison.SubQuery());
}

}  // namespace

TEST_F(SqlCaseFulltext, SubQueryComparisonsParse) {
  // SOME means the same as ANY, so both leave IsAll false. NOT IN keeps the operator tcoIn and
  // sets IsNot, and EXISTS has no left side.
  const struct {
    std::u16string Text;
    TTdbComparisonOperator Op;
    bool IsAll;
    bool IsNot;
    std::string Left;
    std::string Query;
  } cases[] = {
      {u"A = ANY (SELECT B FROM T)", tcoEqual, false, false, "[A]", "SELECT B FROM T"},
      {u"A > ALL (SELECT B FROM T)", tcoGreater, true, false, "[A]", "SELECT B FROM T"},
      {u"A <> some (SELECT B FROM T)", tcoUnequal, false, false, "[A]", "SELECT B FROM T"},
      {u"A LIKE all (SELECT B FROM T)", tcoLike, true, false, "[A]", "SELECT B FROM T"},
      {u"A IN (SELECT B FROM T)", tcoIn, false, false, "[A]", "SELECT B FROM T"},
      {u"A NOT IN (SELECT MAX(B) FROM T)", tcoIn, false, true, "[A]", "SELECT MAX ( B ) FROM T"},
      {u"NOT EXISTS (SELECT B FROM T)", tcoExists, false, true, "", "SELECT B FROM T"},
      {u"(A IN (SELECT B FROM T)) AND C = 1", tcoIn, false, false, "[A]", "SELECT B FROM T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    Parsed parsed = ParseWithQueries(c.Text);
    TTdbSqlSubQueryComparison* comparison = SubQueryOf(*parsed.Condition);
    ASSERT_NE(comparison, nullptr);
    EXPECT_EQ(comparison->ComparisonOperator(), c.Op);
    EXPECT_EQ(comparison->IsAll(), c.IsAll);
    EXPECT_EQ(comparison->IsNot(), c.IsNot);
    EXPECT_EQ(comparison->ExpressionLeft() ? N(comparison->ExpressionLeft()->SqlText()) : "",
              c.Left);
    ASSERT_FALSE(parsed.Queries.empty());
    EXPECT_EQ(comparison->SubQuery(), parsed.Queries.back().get());
    EXPECT_EQ(N(QueryOf(*comparison).Text), c.Query);
    EXPECT_EQ(comparison->Clone()->SqlText(), comparison->SqlText());
    EXPECT_EQ(static_cast<TTdbSqlSubQueryComparison&>(*comparison->Clone()).IsAll(), c.IsAll);
  }
  // The Parsed temporary lives until the end of the full expression, long enough for the text to
  // be built from its tree.
  EXPECT_EQ(N(SubQueryOf(*ParseWithQueries(u"EXISTS (SELECT B FROM T)").Condition)->SqlText()),
            "Exists(SELECT B FROM T) ");
  EXPECT_EQ(N(SubQueryOf(*ParseWithQueries(u"A IN (SELECT B FROM T)").Condition)->SqlText()),
            "[A] IN (SELECT B FROM T) ");
  // The "(" is first read as a condition, which fails after the sub-query
  // was read; going back frees that query, the second reading keeps its own.
  Parsed nested = ParseWithQueries(u"(CASE WHEN A IN (SELECT B FROM U) THEN 1 ELSE 0 END) = 1");
  EXPECT_EQ(nested.Queries.size(), 1u);
  EXPECT_EQ(N(nested.Condition->SqlText()),
            "(CASE WHEN [A] IN (SELECT B FROM U)  THEN 1 ELSE 0 END) = 1");
  // A value list stays a plain comparison.
  EXPECT_EQ(SubQueryOf(*ParseWithQueries(u"A IN (1, 2)").Condition), nullptr);

  const struct {
    std::u16string Text;
    std::string Message;
  } errors[] = {
      {u"EXISTS SELECT B FROM T", "\"(\" expected but \"SELECT\" found"},
      {u"A = ANY SELECT", "\"(\" expected but \"SELECT\" found"},
      {u"A IN (SELECT B FROM T", "\")\" expected but \"<end of statement>\" found"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(N(e.Text));
    try {
      ParseWithQueries(e.Text);
      ADD_FAILURE() << "parsed";
    } catch (const ESqlParser& error) {
      EXPECT_EQ(N(error.Message()), e.Message);
    }
  }
  // A lone condition has no owner for a sub-query: the plain parser
  // refuses it (statements read them).
  EXPECT_EQ(SyntaxError(u"A IN (SELECT B FROM T)", true), "Syntax error in expression \"SELECT\"");
}

TEST_F(SqlCaseFulltext, SubQueryNormalisation) {
  // "= ANY" asks the same as IN, so it becomes tcoIn, and the query is sorted ascending on its
  // first column for the lookup.
  Parsed any = ParseWithQueries(u"A = ANY (SELECT B FROM T)");
  SubQueryOf(*any.Condition)->Normalize();
  EXPECT_EQ(SubQueryOf(*any.Condition)->ComparisonOperator(), tcoIn);
  EXPECT_EQ(QueryOf(*SubQueryOf(*any.Condition)).SortOrder,
            (std::vector<std::pair<std::u16string, bool>>{{u"1", true}}));

  Parsed ordered = ParseWithQueries(u"A IN (SELECT B FROM T)");
  TTdbSqlSubQueryComparison& in = *SubQueryOf(*ordered.Condition);
  // The order of the rows does not change whether a value is among them, so the query's own
  // descending sort may be replaced.
  QueryOf(in).SortOrder = {{u"B", false}};
  in.Normalize();
  EXPECT_EQ(QueryOf(in).SortOrder, (std::vector<std::pair<std::u16string, bool>>{{u"1", true}}));

  Parsed top = ParseWithQueries(u"A IN (SELECT B FROM T)");
  TTdbSqlSubQueryComparison& limited = *SubQueryOf(*top.Condition);
  QueryOf(limited).SortOrder = {{u"B", true}};
  // With TOP the sort order decides which rows are in the result at all. Replacing it would change
  // the answer, so normalising is refused.
  QueryOf(limited).Top = true;
  EXPECT_EQ(ErrorCodeOf([&] { limited.Normalize(); }), kTdbeFeatureNotSupported);

  // "= ALL" is no membership test, so both its operator and the unsorted query stay as they are.
  Parsed all = ParseWithQueries(u"A = ALL (SELECT B FROM T)");
  SubQueryOf(*all.Condition)->Normalize();
  EXPECT_EQ(SubQueryOf(*all.Condition)->ComparisonOperator(), tcoEqual);
  EXPECT_TRUE(QueryOf(*SubQueryOf(*all.Condition)).SortOrder.empty());
}

TEST_F(SqlCaseFulltext, SubQueryComparisonsBecomeExists) {
  // ANY looks for a row that fulfils the comparison, ALL for one that breaks it, with the sides
  // swapped so that B stands left. "Qty > ALL" fails on a row with B >= Qty, hence NOT EXISTS: for
  // Qty 5 and B values 3 and 5, the 5 is such a row and the answer is false. A NOT before ALL
  // cancels that negation. The IS NULL parts let rows through that make the answer unknown, and an
  // existing WHERE is kept behind an AND.
  const struct {
    std::u16string Text;
    bool Having;
    bool IsNot;
    std::string Condition;
  } cases[] = {
      {u"Qty > ALL (SELECT B FROM T)", false, true, "([B] >= Qty OR [B] IS NULL OR Qty IS NULL)"},
      {u"Qty < ANY (SELECT B FROM T WHERE C = 1)", false, false,
       "([B] > Qty OR [B] IS NULL OR Qty IS NULL) AND ([C] = 1)"},
      {u"NOT Qty <= ALL (SELECT B FROM T)", true, false,
       "([B] < Qty OR [B] IS NULL OR Qty IS NULL)"},
      {u"Qty IN (SELECT B FROM T)", false, false, "([B] = Qty OR [B] IS NULL OR Qty IS NULL)"},
      {u"Qty NOT IN (SELECT B FROM T)", false, true, "([B] = Qty OR [B] IS NULL OR Qty IS NULL)"},
      {u"Name LIKE ANY (SELECT B FROM T)", false, false,
       "([B] <unknown op> Name OR [B] IS NULL OR Name IS NULL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    Parsed parsed = ParseWithQueries(c.Text);
    TTdbSqlSubQueryComparison& comparison = *SubQueryOf(*parsed.Condition);
    // A query with HAVING takes the new condition there and not in its WHERE.
    QueryOf(comparison).Having = c.Having;
    QueryOf(comparison).ResultSet = true;
    // An IN over a query with its own result set would stay an IN, as the end of this test shows.
    // Without one it is rewritten like the others.
    if (comparison.ComparisonOperator() == tcoIn) QueryOf(comparison).ResultSet = false;
    Prepare(comparison);
    EXPECT_EQ(comparison.ComparisonOperator(), tcoExists);
    EXPECT_EQ(comparison.IsNot(), c.IsNot);
    // The left value stays for the null rule.
    EXPECT_NE(comparison.ExpressionLeft(), nullptr);
    EXPECT_LT(comparison.SubResultSetIndexNo(), 0);
    const FakeQuery& query = QueryOf(comparison);
    const Cond& condition = c.Having ? query.HavingCondition : query.Where;
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(N(condition->SqlText()), c.Condition);
    // Rows with a null come before a deciding one, so no TOP 1.
    EXPECT_EQ(query.TopCount, 0);
  }

  // IN over the query's own result set reads it in its order.
  Parsed in = ParseWithQueries(u"Qty IN (SELECT B FROM T)");
  TTdbSqlSubQueryComparison& lookup = *SubQueryOf(*in.Condition);
  QueryOf(lookup).ResultSet = true;
  Prepare(lookup);
  EXPECT_EQ(lookup.ComparisonOperator(), tcoIn);
  EXPECT_EQ(lookup.SubResultSetIndexNo(), 100);
  EXPECT_EQ(QueryOf(lookup).Where, nullptr);
}

TEST_F(SqlCaseFulltext, SubQueryEvaluation) {
  Row({u"a", u"1"});
  for (const bool negated : {false, true}) {
    Parsed parsed =
        ParseWithQueries(negated ? u"NOT EXISTS (SELECT B FROM T)" : u"EXISTS (SELECT B FROM T)");
    TTdbSqlSubQueryComparison& exists = *SubQueryOf(*parsed.Condition);
    Prepare(exists);
    // Puts the fixture's table in the place of the query's result. It holds the one row added
    // above, so EXISTS is true.
    exists.ReplaceSubSelect(Catalog, u"Parts");
    ASSERT_EQ(exists.SubResultSet(), Table);
    QueryOf(exists).Stale = true;
    TTdbRltnIdxSet set;
    EXPECT_EQ(Truth(*parsed.Condition, &set), negated ? kTdbFalse : kTdbTrue);
    EXPECT_EQ(set, kTdbFullRltnIdxSet);
    EXPECT_EQ(QueryOf(exists).Recalcs, 1);
  }
  // NULL compared with an existing row is neither equal nor unequal, and NOT of unknown is still
  // unknown.
  Parsed unknown = ParseWithQueries(u"NULL NOT IN (SELECT B FROM T)");
  TTdbSqlSubQueryComparison& in = *SubQueryOf(*unknown.Condition);
  QueryOf(in).ResultSet = true;
  Prepare(in);
  in.ReplaceSubSelect(Catalog, u"Parts");
  EXPECT_EQ(Truth(*unknown.Condition), kTdbUnknown);
}

namespace {

// A sub-query result in column B with a real index on B, which it offers
// for every index asked for.
class ResultTable : public IndexedRelation {
 public:
  using IndexedRelation::IndexedRelation;
  TTdbSortNo FindIndex(const TTdbSortDef& IndexDef, TTdbIndexFindOptions Options,
                       bool& Reverse) override {
    // Keeps what was asked for, so a test can check the request, and answers with index 0 whatever
    // the definition says. Fill must therefore have created that index before a lookup uses it.
    Requested = IndexDef.Name();
    RequestedOptions = Options;
    Reverse = false;
    return 0;
  }
  std::u16string Requested;
  TTdbIndexFindOptions RequestedOptions = 0;
};

// Sets up the result of a sub-query with a real index and an outer table whose current row gives
// the value to look up. The catalog owns both relations; only the outer one gets an accessor in
// the context.
class SqlInLookup : public pagecache_test::PageCacheFixture {
 protected:
  void SetUp() override {
    PageCacheFixture::SetUp();
    auto result = std::make_unique<ResultTable>(Services, u"Result.tdbt");
    result->Schema.Add(TextColumn(u"B", kTdbColString, 12, 6, true));
    ASSERT_EQ(result->Open(false), 0);
    result->MakeIndexFile = [this](const std::u16string& Name) {
      return std::make_unique<TTdbIndexFile>(&Services, Client(Name), uint16_t{6});
    };
    // The plain pointer has to be taken before the move below hands the relation over. AddRelation
    // needs a variable of the base type, so the same one serves both relations.
    Result = result.get();
    std::unique_ptr<TTdbRelation> owned = std::move(result);
    Catalog.AddRelation(owned);

    auto outer = std::make_unique<MemoryRelation>(Services, u"Outer.tdbt");
    outer->Schema.Add(TextColumn(u"A", kTdbColString, 12, 6, true));
    ASSERT_EQ(outer->Open(false), 0);
    Outer = outer.get();
    owned = std::move(outer);
    const TTdbRltnIdx rltnIdx = Catalog.AddRelation(owned);
    Accessors.AddAccessor(std::make_unique<TTdbAccessor>(*Outer, u"outer"));
    OuterIdx = rltnIdx;
  }
  // The result's rows, then its index 0 on B.
  void Fill(std::vector<std::u16string> Values) {
    for (const auto& value : Values) {
      std::vector<uint8_t> record(static_cast<size_t>(Result->RecordSize()), 0);
      EXPECT_EQ(Result->SetAsStringW(record, 1, false, value.c_str()), 0);
      Result->Records.push_back(record);
    }
    // The index comes after the rows, so that it is built from all of them.
    ASSERT_EQ(Result->CreateIndex(u"ByB", u"B", false, 0, {}), 0);
  }
  // The accessors go while the relations they read are still in the catalog.
  void TearDown() override { Accessors.Clear(); }

  void OuterRow(const char16_t* Value) {
    std::vector<uint8_t> record(static_cast<size_t>(Outer->RecordSize()), 0);
    EXPECT_EQ(Outer->SetAsStringW(record, 1, Value == nullptr, Value), 0);
    Outer->AppendRecord(record, nullptr);
    // Records count from 1, so the record count is also the number of the row just appended.
    ASSERT_EQ(Accessors.GetAccessor(OuterIdx)->GotoRecord(Outer->RecordCount()), 0);
  }

  // The order of these members matters: each of the catalog, the accessors and the context is
  // built on an earlier one, and they are destroyed in reverse.
  TTdbServices Services{1};
  TTdbCatalog Catalog{Services};
  ResultTable* Result = nullptr;
  MemoryRelation* Outer = nullptr;
  TTdbRltnIdx OuterIdx = 0;
  TTdbAccessorSet Accessors{&Catalog, false};
  TTplContext Context{nullptr, &Accessors};
};

}  // namespace

TEST_F(SqlInLookup, ValuesAreLookedUpInAnIndexOfTheResult) {
  // The rows are deliberately unsorted, so only the index brings them in order. "d" falls between
  // two keys and must not be taken for a match.
  Fill({u"e", u"a", u"c"});
  for (const bool negated : {false, true}) {
    SCOPED_TRACE(negated);
    Parsed parsed =
        ParseWithQueries(negated ? u"A NOT IN (SELECT B FROM T)" : u"A IN (SELECT B FROM T)");
    TTdbSqlSubQueryComparison& in = *SubQueryOf(*parsed.Condition);
    // This comes before Prepare, since Prepare is what asks the result for an index to look values
    // up in.
    in.ReplaceSubSelect(Catalog, u"Result");
    ASSERT_EQ(in.SubResultSet(), Result);
    in.Prepare(Context, 0, {});
    EXPECT_EQ(in.ComparisonOperator(), tcoIn);
    EXPECT_EQ(in.SubResultSetIndexNo(), 0);
    EXPECT_EQ(N(Result->Requested), "IN Sort Order");
    EXPECT_EQ(Result->RequestedOptions, TdbOptionBit(tifoCreate) | TdbOptionBit(tifoNoReverse));
    const struct {
      const char16_t* Value;
      TTdbTruth Truth;
    } rows[] = {{u"c", kTdbTrue}, {u"d", kTdbFalse}, {u"a", kTdbTrue}, {nullptr, kTdbUnknown}};
    for (const auto& row : rows) {
      OuterRow(row.Value);
      TTdbRltnIdxSet set;
      TTdbTruth truth = kTdbFalse;
      parsed.Condition->DoEvaluate(set, truth);
      // NOT IN swaps true and false but leaves unknown alone, so the NULL row expects unknown in
      // both rounds.
      const TTdbTruth expected = !negated || row.Truth == kTdbUnknown ? row.Truth
                                 : row.Truth == kTdbTrue              ? kTdbFalse
                                                                      : kTdbTrue;
      EXPECT_EQ(truth, expected) << (row.Value ? N(row.Value) : "null");
    }
  }
}

TEST_F(SqlInLookup, LikeBoundsSelectThroughAnIndexRange) {
  Fill({u"b", u"a%bc", u"a", u"abc", u"a_x", u"a%b", u"ab", u"a!", u"a%c"});
  // No LIKE is applied to the rows read, so the two bounds alone must keep out the wrong ones. In
  // "a!%b%" the escaped "%" is a plain character and the prefix is "a%b": "a%b" and "a%bc" are in,
  // "a%c" and "ab" are out. "b" has no wildcard and selects just itself.
  const struct {
    std::u16string Pattern;
    std::u16string Escape;
    std::vector<std::u16string> Selected;  // in index order
  } cases[] = {
      {u"ab%", u"", {u"ab", u"abc"}},
      {u"a!%b%", u"!", {u"a%b", u"a%bc"}},
      {u"a!_%", u"!", {u"a_x"}},
      {u"a!!%", u"!", {u"a!"}},
      {u"b", u"", {u"b"}},
  };
  TTdbAccessor accessor(*Result, u"range");
  accessor.SetAccess(TTdbSortNo{0}, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Pattern));
    std::u16string bounds[2];
    for (const TFunctionId id : {sftLikeLower, sftLikeUpper}) {
      auto function = std::make_unique<TSqlStdFunction>(id);
      function->AddArgument(Str(c.Pattern));
      function->AddArgument(Str(c.Escape));
      auto bound =
          TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateFunction(std::move(function)));
      bound->Prepare(Context, 0, {});
      TTdbRltnIdxSet set;
      // The comparison serves as the array index: the lower bound goes to 0, the upper to 1.
      bounds[id == sftLikeUpper] = bound->DataType()->GetWideString(bound->CalculateResult(set));
    }
    ASSERT_EQ(accessor.SetRange(0, bounds[0], bounds[1], u','), 0);
    std::vector<std::u16string> selected;
    // A result other than 0 ends the walk. The rows come in key order, so the comparison below
    // checks their order as well as the selection.
    for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
      std::u16string name;
      Result->GetAsStringW(accessor.RecordPtr(), 1, name);
      selected.push_back(name);
    }
    EXPECT_EQ(selected, c.Selected);
  }
}
