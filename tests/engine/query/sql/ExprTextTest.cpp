/*
 * Builds expression and condition trees by hand, without a parser, and checks how they are written
 * as SQL and in the template syntax. Later tests run Optimize on conditions and compare the
 * resulting text and, against a row, the truth value with those of the condition as written. The
 * last test covers the operator tables by themselves.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/tables/TdbDataFuncs.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"

namespace {

using namespace tdb;
using namespace tdb_test;

class ExprText : public ExprTreeFixture {};

Expr Call(std::u16string Name, std::vector<Expr> Arguments) {
  const TTdbDataFunc* fn = nullptr;
  // EXPECT is used since the ASSERT macros only work in functions that return void. The spelling
  // in the output does not come from Name: sin is found and then written as SIN in SQL and Sin in
  // the template.
  EXPECT_TRUE(TTdbDataFunc::FindDataFunc(Name, fn)) << Text(Name);
  auto function = std::make_unique<TVuzezIvFunction>(fn);
  for (auto& argument : Arguments)
    function->AddArgument(std::move(argument));
  return TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateFunction(std::move(function)));
}

TEST_F(ExprText, ExpressionsInBothSyntaxes) {
  struct Case {
    std::function<Expr()> Make;
    const char* Sql;
    const char* Tpl;
  };
  // The right side of a sum is put in parentheses even when it is a lone column, while a product
  // does so for a nested product. They matter there: 8/(4/2) is 4, but 8/4/2 would be 1. For
  // literals SQL keeps the given text, whereas the template form is normalised, so 1.50 becomes
  // 1.5 and an empty number null. Template strings switch to double quotes when the text has a
  // single one, and are joined from pieces when it has both.
  const std::vector<Case> cases = {
      {[] { return Sum(Col(u"a"), dboPlus, Col(u"b")); }, "[a] + ([b])", "${a} + (${b})"},
      {[] { return Sum(Col(u"a"), dboMinus, Sum(Col(u"b"), dboPlus, Col(u"c"))); },
       "[a] - ([b] + ([c]))", "${a} - (${b} + (${c}))"},
      {[] { return Negated(Paren(Sum(Col(u"a"), dboPlus, Col(u"b")))); }, "-([a] + ([b]))",
       "-(${a} + (${b}))"},
      {[] { return Negated(Call(u"sin", Items(Col(u"x")))); }, "-SIN([x])", "-Sin(${x})"},
      {[] { return Call(u"LeftStr", Items(Col(u"x"), Int(u"2"))); }, "LEFTSTR([x], 2)",
       "LeftStr(${x}, 2)"},
      {[] { return Call(u"NewGuid", {}); }, "NEWGUID", "NewGuid"},
      {[] { return Product(Int(u"8"), dboDivide, Product(Int(u"4"), dboDivide, Int(u"2"))); },
       "8/(4/2)", "8 / (4 / 2)"},
      {[] { return Product(Int(u"2"), dboMultiply, Int(u"3")); }, "2*3", "2 * 3"},
      {[] { return Product(Int(u"7"), dboDiv, Product(Int(u"2"), dboMod, Int(u"3"))); },
       "7 DIV (2 MOD 3)", "7 div (2 mod 3)"},
      {[] { return Str(u"O'Brien"); }, "'O''Brien'", "\"O'Brien\""},
      {[] { return Str(u"it's \"x\""); }, "'it''s \"x\"'", "\"it's \"+'\"x\"'"},
      {[] { return Str(u""); }, "''", "''"},
      {[] { return Lit(u"2024-05-01", kTdbColDate); }, "DATE'2024-05-01'", "01.05.2024"},
      {[] { return Lit(u"12:30", kTdbColTime); }, "TIME'12:30'", "12:30:00.000"},
      {[] { return Lit(u"01.05.2024 12:30", kTdbColDateTime); }, "TIMESTAMP'01.05.2024 12:30'",
       "01.05.2024_12:30:00.000"},
      {[] { return Lit(u"1.50", kTdbColFloat); }, "1.50", "1.5"},
      {[] { return Lit(u"Ja", kTdbColBoolean); }, "Ja", "True"},
      {[] { return Lit(u"", kTdbColLongInt); }, "", "null"},
      {[] { return Negated(Null()); }, "NULL", "null"},
      {[] { return Negated(Int(u"5")); }, "-5", "-5"},
      {[] { return Param(u"p"); }, ":p", ""},
      {[] { return Col(u"t.a"); }, "[t.a]", "${t.a}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    // The tree is made inside the loop, so a failure while building it is reported under this
    // case's trace.
    Expr expression = c.Make();
    EXPECT_EQ(Text(expression->SqlText()), c.Sql);
    EXPECT_EQ(Text(expression->TplText()), c.Tpl);
  }
}

TEST_F(ExprText, ConditionsInBothSyntaxes) {
  struct Case {
    std::function<Cond()> Make;
    const char* Sql;
    const char* Tpl;  // nullptr: engine error 44
  };
  // The template form has its own spelling for several conditions: null tests become IsUndef
  // calls, and the LIKE wildcards % and _ become * and ?. With a lone parameter on either side, =
  // turns into NOT of the column and <> into the column itself. An ordering comparison has no such
  // reading and raises the error. The null-safe operator is spelled out in SQL but has no template
  // operator.
  const std::vector<Case> cases = {
      {[] { return Where(In(Col(u"x"), Items(Int(u"1"), Int(u"2")))); }, "[x] IN (1, 2)",
       "${x} in [1, 2]"},
      {[] { return Where(Between(Col(u"x"), Int(u"1"), Int(u"5"))); }, "[x] BETWEEN 1 AND 5",
       "${x} VON 1 BIS 5"},
      {[] { return Where(Cmp(Col(u"Name"), tcoLike, Str(u"Sm%_"))); }, "[Name] LIKE 'Sm%_'",
       "${Name} LIKE 'Sm*?'"},
      {[] { return Where(Cmp(Col(u"Name"), tcoHas, Str(u"it"))); }, "[Name] HAS 'it'",
       "${Name} HAS 'it'"},
      {[] { return Where(Cmp(Col(u"x"), tcoIsNull)); }, "[x] IS NULL", "IsUndef(${x})"},
      {[] { return Where(Cmp(Col(u"x"), tcoIsNotNull)); }, "[x] IS NOT NULL", "NOT IsUndef (${x})"},
      {[] { return Where(Not(Cmp(Col(u"x"), tcoGreaterOrEqual, Int(u"1")))); }, "NOT [x] >= 1",
       "NOT ${x} >= 1"},
      // A lone parameter renders empty: the comparison tests the column.
      {[] { return Where(Cmp(Col(u"x"), tcoEqual, Param(u"p"))); }, "[x] = :p", "NOT ${x}"},
      {[] { return Where(Cmp(Col(u"x"), tcoUnequal, Param(u"p"))); }, "[x] <> :p", "${x}"},
      {[] { return Where(Not(Cmp(Col(u"x"), tcoEqual, Param(u"p")))); }, "NOT [x] = :p",
       "NOT NOT ${x}"},
      {[] { return Where(Cmp(Param(u"p"), tcoEqual, Col(u"x"))); }, ":p = [x]", "NOT ${x}"},
      {[] { return Where(Cmp(Col(u"x"), tcoLess, Param(u"p"))); }, "[x] < :p", nullptr},
      {[] { return Where(Cmp(Param(u"p"), tcoGreater, Col(u"x"))); }, ":p > [x]", nullptr},
      {[] { return Where(Cmp(Col(u"x"), tcoIn, nullptr)); }, "[x] IN", "${x} IN"},
      {[] {
         return And(Group(Or(Where(Cmp(Col(u"a"), tcoEqual, Int(u"1"))),
                             Where(Cmp(Col(u"b"), tcoEqual, Int(u"2"))))),
                    Cmp(Col(u"c"), tcoEqual, Int(u"3")));
       },
       "([a] = 1 OR [b] = 2) AND [c] = 3", "(${a} = 1 OR ${b} = 2) AND ${c} = 3"},
      {[] { return Where(Group(Where(Cmp(Col(u"a"), tcoIsNull)), true)); }, "NOT ([a] IS NULL)",
       "NOT (IsUndef(${a}))"},
      {[] { return Where(Cmp(nullptr, tcoExists)); }, " <unknown op>", "Exists(1)"},
      {[] { return Where(Cmp(Col(u"a"), tcoEqualNull, Col(u"b"))); },
       "([a] = [b] OR ([a] IS NULL AND [b] IS NULL))", "${a} <unknown op> ${b}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    Cond condition = c.Make();
    // The SQL text is checked for the failing cases too, since only the template form raises.
    EXPECT_EQ(Text(condition->SqlText()), c.Sql);
    if (c.Tpl) {
      EXPECT_EQ(Text(condition->EasyText()), c.Tpl);
    } else {
      EXPECT_EQ(ErrorCodeOf([&] { condition->EasyText(); }), kTdbeTypeMismatch);
    }
  }
}

TEST_F(ExprText, TextParameterIsNoEmptySide) {
  // Compared with a text column, the parameter is a String: an empty text
  // is a value of its own, so the comparison stays a comparison.
  Cond condition = Where(Cmp(Col(u"Name"), tcoEqual, Param(u"p")));
  // The conditions in the table above are not prepared, and there the parameter vanishes together
  // with the operator. Here the operator stays, with nothing after it.
  Prepare(*condition);
  EXPECT_EQ(Text(condition->EasyText()), "${Name} = ");
}

// ---------------------------------------------------------------------------
// Rewriting.

TEST_F(ExprText, OptimizeUnwrapsAndMergesNullSafeEquality) {
  // Builds a null test, or with Negate its NOT form, which must not be mistaken for half of a
  // null-safe equality.
  auto isNull = [](const char16_t* Name, bool Negate = false) {
    auto factor = Cmp(Col(Name), tcoIsNull);
    factor->SetIsNot(Negate);
    return factor;
  };
  struct Case {
    const char* Text;
    std::function<Cond()> Make;
    const char* Optimized;
    bool NullSafe;
  };
  // Parentheses go where the meaning allows it and two NOTs cancel out. The NOT of a group with
  // one comparison moves to that comparison, but a group of two keeps its parentheses, as NOT
  // would otherwise apply to a = 1 alone. An equality joined by OR to null tests of both its
  // columns becomes one null-safe comparison. The order of the tests does not matter, and NOT a <>
  // b counts as an equality.
  const std::vector<Case> cases = {
      {"((a = 1 OR b = 2))",
       [] {
         return Where(Group(Where(Group(Or(Where(Cmp(Col(u"a"), tcoEqual, Int(u"1"))),
                                           Where(Cmp(Col(u"b"), tcoEqual, Int(u"2"))))))));
       },
       "[a] = 1 OR [b] = 2", false},
      {"NOT (NOT (x > 1))",
       [] {
         return Where(
             Group(Where(Group(Where(Cmp(Col(u"x"), tcoGreater, Int(u"1"))), true)), true));
       },
       "[x] > 1", false},
      {"(a = 1) AND NOT (b = 2)",
       [] {
         return And(Group(Where(Cmp(Col(u"a"), tcoEqual, Int(u"1")))),
                    Group(Where(Cmp(Col(u"b"), tcoEqual, Int(u"2"))), true));
       },
       "[a] = 1 AND NOT [b] = 2", false},
      {"NOT (a = 1 AND b = 2)",
       [] {
         return Where(Group(
             And(Cmp(Col(u"a"), tcoEqual, Int(u"1")), Cmp(Col(u"b"), tcoEqual, Int(u"2"))), true));
       },
       "NOT ([a] = 1 AND [b] = 2)", false},
      {"a = 1 OR b = 2 OR (c = 3)",
       [] {
         return Or(Where(Cmp(Col(u"a"), tcoEqual, Int(u"1"))),
                   Or(Where(Cmp(Col(u"b"), tcoEqual, Int(u"2"))),
                      Where(Group(Where(Cmp(Col(u"c"), tcoEqual, Int(u"3")))))));
       },
       "[a] = 1 OR [b] = 2 OR [c] = 3", false},
      {"a = b OR (b IS NULL AND a IS NULL)",
       [&] {
         return Or(Where(Cmp(Col(u"a"), tcoEqual, Col(u"b"))),
                   Where(Group(And(isNull(u"b"), isNull(u"a")))));
       },
       "([a] = [b] OR ([a] IS NULL AND [b] IS NULL))", true},
      {"NOT a <> b OR (a IS NULL AND b IS NULL)",
       [&] {
         return Or(Where(Not(Cmp(Col(u"a"), tcoUnequal, Col(u"b")))),
                   Where(Group(And(isNull(u"a"), isNull(u"b")))));
       },
       "([a] = [b] OR ([a] IS NULL AND [b] IS NULL))", true},
      {"a = b OR (NOT a IS NULL AND NOT b IS NULL)",
       [&] {
         // Both tests are negated here, so this holds when neither side is null and must not be
         // merged. Dropping the parentheses is harmless, because AND binds more tightly than OR.
         return Or(Where(Cmp(Col(u"a"), tcoEqual, Col(u"b"))),
                   Where(Group(And(isNull(u"a", true), isNull(u"b", true)))));
       },
       "[a] = [b] OR NOT [a] IS NULL AND NOT [b] IS NULL", false},
      {"a = b OR (a IS NULL AND c IS NULL)",
       [&] {
         // The second test names c instead of b, so the pair says nothing about b being null.
         return Or(Where(Cmp(Col(u"a"), tcoEqual, Col(u"b"))),
                   Where(Group(And(isNull(u"a"), isNull(u"c")))));
       },
       "[a] = [b] OR [a] IS NULL AND [c] IS NULL", false},
      {"a < b OR (a IS NULL AND b IS NULL)",
       [&] {
         return Or(Where(Cmp(Col(u"a"), tcoLess, Col(u"b"))),
                   Where(Group(And(isNull(u"a"), isNull(u"b")))));
       },
       "[a] < [b] OR [a] IS NULL AND [b] IS NULL", false},
      {"a = b OR a IS NULL",
       [&] { return Or(Where(Cmp(Col(u"a"), tcoEqual, Col(u"b"))), Where(isNull(u"a"))); },
       "[a] = [b] OR [a] IS NULL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Cond condition = c.Make();
    condition->Optimize();
    EXPECT_EQ(Text(condition->SqlText()), c.Optimized);
    // After a merge the whole condition is a single comparison, so looking at the first factor is
    // enough.
    const TTdbBooleanFactor* first = condition->BooleanTerm()->BooleanFactor();
    EXPECT_EQ(first->ComparisonOperator() == tcoEqualNull, c.NullSafe);
    if (c.NullSafe) {
      // The case NOT a <> b needs this: its NOT is absorbed into the equality, and one left behind
      // would reverse the result.
      EXPECT_FALSE(first->IsNot());
    }
  }
}

TEST_F(ExprText, NullSafeEqualityHoldsAsWrittenAndReadsBack) {
  // Price and Big null, Qty 3.
  Row({u"x", u"3", nullptr, nullptr, u"01.05.2024", nullptr});
  // Called twice for each case, because Optimize changes the tree it is called on and the written
  // form is needed for comparison.
  auto make = [](const char16_t* A, const char16_t* B) {
    return Or(Where(Cmp(Col(A), tcoEqual, Col(B))),
              Where(Group(And(Cmp(Col(A), tcoIsNull), Cmp(Col(B), tcoIsNull)))));
  };
  struct Case {
    const char16_t* A;
    const char16_t* B;
    bool Holds;
  };
  // Two nulls hold only through the null tests, 3 against null fails both branches, and a column
  // compared with itself holds by plain equality.
  for (const Case& c : std::vector<Case>{
           {u"Price", u"Big", true}, {u"Qty", u"Big", false}, {u"Qty", u"Qty", true}}) {
    SCOPED_TRACE(Text(c.A) + " " + Text(c.B));
    Cond written = make(c.A, c.B);
    Cond optimized = make(c.A, c.B);
    // Optimize runs before Prepare, so what is evaluated below is the merged form.
    optimized->Optimize();
    Prepare(*written);
    Prepare(*optimized);
    EXPECT_EQ(written->Evaluate(), c.Holds);
    EXPECT_EQ(optimized->Evaluate(), c.Holds);
    // The optimised text states the written condition.
    EXPECT_EQ(Text(optimized->SqlText()), "([" + Text(c.A) + "] = [" + Text(c.B) + "] OR ([" +
                                              Text(c.A) + "] IS NULL AND [" + Text(c.B) +
                                              "] IS NULL))");
  }
}

TEST_F(ExprText, ComparisonTables) {
  struct Case {
    TTdbComparisonOperator Op;
    TTdbComparisonOperator Negated;
    TTdbComparisonOperator Mirrored;
    const char* Sql;
    const char* Tpl;
  };
  // Negating and mirroring differ: the opposite of < is >=, but with the sides exchanged a < b
  // reads b > a. tcoNone stands where no single operator would do, as for IN or LIKE. The null
  // tests have no template operator because that syntax writes them as IsUndef calls.
  const std::vector<Case> cases = {
      {tcoNone, tcoNone, tcoNone, "<unknown op>", "<unknown op>"},
      {tcoIsNull, tcoIsNotNull, tcoNone, "IS NULL", "<unknown op>"},
      {tcoIsNotNull, tcoIsNull, tcoNone, "IS NOT NULL", "<unknown op>"},
      {tcoEqual, tcoUnequal, tcoEqual, "=", "="},
      {tcoEqualNull, tcoNone, tcoEqualNull, "<unknown op>", "<unknown op>"},
      {tcoUnequal, tcoEqual, tcoUnequal, "<>", "<>"},
      {tcoLess, tcoGreaterOrEqual, tcoGreater, "<", "<"},
      {tcoLessOrEqual, tcoGreater, tcoGreaterOrEqual, "<=", "<="},
      {tcoGreater, tcoLessOrEqual, tcoLess, ">", ">"},
      {tcoGreaterOrEqual, tcoLess, tcoLessOrEqual, ">=", ">="},
      {tcoIn, tcoNone, tcoNone, "IN", "IN"},
      {tcoBetween, tcoNone, tcoNone, "BETWEEN", "BETWEEN"},
      {tcoLike, tcoNone, tcoNone, "LIKE", "LIKE"},
      {tcoHas, tcoNone, tcoNone, "HAS", "HAS"},
      {tcoContains, tcoNone, tcoNone, "CONTAINS", "CONTAINS"},
      {tcoFullTextRank, tcoNone, tcoNone, "FULLTEXTRANK", "FULLTEXTRANK"},
      {tcoExists, tcoNone, tcoNone, "<unknown op>", "<unknown op>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Op);
    // Every lookup must give the same answer with the high bit set, so the tables have to ignore
    // that bit.
    for (uint8_t op : {uint8_t(c.Op), uint8_t(c.Op | 0x80)}) {
      EXPECT_EQ(NegatedComparison(op), c.Negated);
      EXPECT_EQ(MirroredComparison(op), c.Mirrored);
      EXPECT_EQ(Text(ComparisonSqlText(op)), c.Sql);
      EXPECT_EQ(Text(ComparisonTplText(op)), c.Tpl);
    }
  }
}

}  // namespace
