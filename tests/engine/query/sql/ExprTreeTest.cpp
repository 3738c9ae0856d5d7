#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbDataFuncs.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"

namespace {

using namespace tdb;
using namespace tdb_test;

class ExprTree : public ExprTreeFixture {
 protected:
  explicit ExprTree(std::u16string_view NameCollation = kBuiltInCollationName)
      : ExprTreeFixture(NameCollation) {}
  // Name 'Smith', Qty 3, Price null, Flag true, Day 1 May 2024, Big null.
  void SmithRow() { Row({u"Smith", u"3", nullptr, u"True", u"01.05.2024", nullptr}); }

  // A comparison operator, the one that gives the same truth with its
  // operands swapped, and its text.
  struct Turnable {
    TTdbComparisonOperator Written, Turned;
    const char* Text;
  };
  // Every comparison a text meets a constant with, null-safe equality too.
  static constexpr Turnable kTextOps[] = {{tcoEqual, tcoEqual, "="},
                                          {tcoEqualNull, tcoEqualNull, "<=>"},
                                          {tcoUnequal, tcoUnequal, "<>"},
                                          {tcoLess, tcoGreater, "<"},
                                          {tcoLessOrEqual, tcoGreaterOrEqual, "<="},
                                          {tcoGreater, tcoLess, ">"},
                                          {tcoGreaterOrEqual, tcoLessOrEqual, ">="}};

  // `Column op constant` as written, which may be compared where the column
  // lies, and turned round (`constant op' Column`), which takes the general
  // comparison: negated alike and both prepared.
  std::pair<Cond, Cond> WrittenAndTurned(const char16_t* Column, const Turnable& Op,
                                         const std::function<Expr()>& Constant, bool Negated) {
    BFactor written = Cmp(Col(Column), Op.Written, Constant());
    BFactor turned = Cmp(Constant(), Op.Turned, Col(Column));
    if (Negated) {
      written = Not(std::move(written));
      turned = Not(std::move(turned));
    }
    std::pair<Cond, Cond> pair{Where(std::move(written)), Where(std::move(turned))};
    Prepare(*pair.first);
    Prepare(*pair.second);
    return pair;
  }

  // The outcome as text: the truth and its relations, or the error's code.
  std::string Outcome(TTdbSearchCondition& Condition);
};

TTdbRltnIdxSet SetOf(std::initializer_list<int32_t> Members) {
  TTdbRltnIdxSet set;
  for (int32_t m : Members)
    TdbIncludeRltnIdx(set, m);
  return set;
}

const char* TruthName(TTdbTruth T) {
  return T == kTdbTrue ? "true" : T == kTdbFalse ? "false" : "unknown";
}

std::string ExprTree::Outcome(TTdbSearchCondition& Condition) {
  try {
    TTdbRltnIdxSet set;
    const TTdbTruth truth = Truth(Condition, &set);
    return std::string(TruthName(truth)) + (set == SetOf({RltnIdx}) ? " by R" : " by none");
  } catch (const ETdbEngine& E) {
    return "error " + std::to_string(E.Code());
  }
}

// A row's text for a trace: quoted, or NULL.
std::string NameText(const char16_t* Name) {
  return Name ? "'" + dwUtf16ToUtf8(Name) + "'" : "NULL";
}

// ---------------------------------------------------------------------------
// Truth values with nulls, and the relations that decided them.

TEST_F(ExprTree, TruthTableOfConditionsWithNulls) {
  SmithRow();
  // Conditions over the table (relation R) and over literals only (no
  // relation). Decided: true when the set is {R}, false when empty.
  struct Case {
    const char* Text;
    std::function<Cond()> Make;
    TTdbTruth Truth;
    bool Decided;
  };
  const std::vector<Case> cases = {
      {"Qty = 3", [] { return Where(Cmp(Col(u"Qty"), tcoEqual, Int(u"3"))); }, kTdbTrue, true},
      {"Qty = NULL", [] { return Where(Cmp(Col(u"Qty"), tcoEqual, Null())); }, kTdbUnknown, true},
      {"NULL = NULL", [] { return Where(Cmp(Null(), tcoEqual, Null())); }, kTdbUnknown, false},
      {"NOT Qty = NULL", [] { return Where(Not(Cmp(Col(u"Qty"), tcoEqual, Null()))); }, kTdbUnknown,
       true},
      {"Price = 1", [] { return Where(Cmp(Col(u"Price"), tcoEqual, Int(u"1"))); }, kTdbUnknown,
       true},
      {"Price <> 1", [] { return Where(Cmp(Col(u"Price"), tcoUnequal, Int(u"1"))); }, kTdbUnknown,
       true},
      {"Qty < 4", [] { return Where(Cmp(Col(u"Qty"), tcoLess, Int(u"4"))); }, kTdbTrue, true},
      {"Qty >= 4", [] { return Where(Cmp(Col(u"Qty"), tcoGreaterOrEqual, Int(u"4"))); }, kTdbFalse,
       true},
      {"Price <=> NULL", [] { return Where(Cmp(Col(u"Price"), tcoEqualNull, Null())); }, kTdbTrue,
       true},
      {"Qty <=> NULL", [] { return Where(Cmp(Col(u"Qty"), tcoEqualNull, Null())); }, kTdbFalse,
       true},
      {"Price IS NULL", [] { return Where(Cmp(Col(u"Price"), tcoIsNull)); }, kTdbTrue, true},
      {"Qty IS NULL", [] { return Where(Cmp(Col(u"Qty"), tcoIsNull)); }, kTdbFalse, true},
      {"Price IS NOT NULL", [] { return Where(Cmp(Col(u"Price"), tcoIsNotNull)); }, kTdbFalse,
       true},
      {"NOT Price IS NULL", [] { return Where(Not(Cmp(Col(u"Price"), tcoIsNull))); }, kTdbFalse,
       true},
      {"Qty BETWEEN 1 AND 3", [] { return Where(Between(Col(u"Qty"), Int(u"1"), Int(u"3"))); },
       kTdbTrue, true},
      {"Qty BETWEEN 3 AND 5", [] { return Where(Between(Col(u"Qty"), Int(u"3"), Int(u"5"))); },
       kTdbTrue, true},
      {"Qty BETWEEN 4 AND 5", [] { return Where(Between(Col(u"Qty"), Int(u"4"), Int(u"5"))); },
       kTdbFalse, true},
      {"Qty BETWEEN 1 AND 2", [] { return Where(Between(Col(u"Qty"), Int(u"1"), Int(u"2"))); },
       kTdbFalse, true},
      {"Price BETWEEN 1 AND 5", [] { return Where(Between(Col(u"Price"), Int(u"1"), Int(u"5"))); },
       kTdbUnknown, true},
      {"Qty BETWEEN NULL AND 5", [] { return Where(Between(Col(u"Qty"), Null(), Int(u"5"))); },
       kTdbUnknown, true},
      {"Qty IN (1, 3)", [] { return Where(In(Col(u"Qty"), Items(Int(u"1"), Int(u"3")))); },
       kTdbTrue, true},
      {"Qty IN (1, 2)", [] { return Where(In(Col(u"Qty"), Items(Int(u"1"), Int(u"2")))); },
       kTdbFalse, true},
      {"Qty IN (1, NULL)", [] { return Where(In(Col(u"Qty"), Items(Int(u"1"), Null()))); },
       kTdbUnknown, true},
      {"Qty IN (NULL, 1)", [] { return Where(In(Col(u"Qty"), Items(Null(), Int(u"1")))); },
       kTdbUnknown, true},
      {"Qty IN (NULL, 3)", [] { return Where(In(Col(u"Qty"), Items(Null(), Int(u"3")))); },
       kTdbTrue, true},
      {"Qty IN ()", [] { return Where(In(Col(u"Qty"), {})); }, kTdbFalse, true},
      {"Price IN (1)", [] { return Where(In(Col(u"Price"), Items(Int(u"1")))); }, kTdbUnknown,
       true},
      {"Name LIKE 'Sm%'", [] { return Where(Cmp(Col(u"Name"), tcoLike, Str(u"Sm%"))); }, kTdbTrue,
       true},
      {"Name LIKE 'Sm_th'", [] { return Where(Cmp(Col(u"Name"), tcoLike, Str(u"Sm_th"))); },
       kTdbTrue, true},
      {"Name LIKE 'X%'", [] { return Where(Cmp(Col(u"Name"), tcoLike, Str(u"X%"))); }, kTdbFalse,
       true},
      {"Name LIKE NULL", [] { return Where(Cmp(Col(u"Name"), tcoLike, Null())); }, kTdbFalse, true},
      {"NOT Name LIKE NULL", [] { return Where(Not(Cmp(Col(u"Name"), tcoLike, Null()))); },
       kTdbTrue, true},
      {"Name HAS 'mit'", [] { return Where(Cmp(Col(u"Name"), tcoHas, Str(u"mit"))); }, kTdbTrue,
       true},
      {"Name HAS 'MIT'", [] { return Where(Cmp(Col(u"Name"), tcoHas, Str(u"MIT"))); }, kTdbFalse,
       true},
      {"Name HAS ''", [] { return Where(Cmp(Col(u"Name"), tcoHas, Str(u""))); }, kTdbFalse, true},
      {"Name HAS NULL", [] { return Where(Cmp(Col(u"Name"), tcoHas, Null())); }, kTdbFalse, true},
      // AND: unknown AND false is false, unknown AND true unknown.
      {"Qty = 3 AND Price = 1",
       [] {
         return And(Cmp(Col(u"Qty"), tcoEqual, Int(u"3")), Cmp(Col(u"Price"), tcoEqual, Int(u"1")));
       },
       kTdbUnknown, true},
      {"Price = 1 AND Qty = 4",
       [] {
         return And(Cmp(Col(u"Price"), tcoEqual, Int(u"1")), Cmp(Col(u"Qty"), tcoEqual, Int(u"4")));
       },
       kTdbFalse, true},
      {"Qty = 4 AND Price = 1",
       [] {
         return And(Cmp(Col(u"Qty"), tcoEqual, Int(u"4")), Cmp(Col(u"Price"), tcoEqual, Int(u"1")));
       },
       kTdbFalse, true},
      // A false second branch decides alone: its (empty) set replaces the
      // first one's; a true one joins it.
      {"Qty = 3 AND 1 = 2",
       [] {
         return And(Cmp(Col(u"Qty"), tcoEqual, Int(u"3")), Cmp(Int(u"1"), tcoEqual, Int(u"2")));
       },
       kTdbFalse, false},
      {"Qty = 3 AND 2 = 2",
       [] {
         return And(Cmp(Col(u"Qty"), tcoEqual, Int(u"3")), Cmp(Int(u"2"), tcoEqual, Int(u"2")));
       },
       kTdbTrue, true},
      // OR: unknown OR false is unknown, unknown OR true true.
      {"Price = 1 OR Qty = 4",
       [] {
         return Or(Where(Cmp(Col(u"Price"), tcoEqual, Int(u"1"))),
                   Where(Cmp(Col(u"Qty"), tcoEqual, Int(u"4"))));
       },
       kTdbUnknown, true},
      {"Price = 1 OR Qty = 3",
       [] {
         return Or(Where(Cmp(Col(u"Price"), tcoEqual, Int(u"1"))),
                   Where(Cmp(Col(u"Qty"), tcoEqual, Int(u"3"))));
       },
       kTdbTrue, true},
      {"Qty = 4 OR 1 = 1",
       [] {
         return Or(Where(Cmp(Col(u"Qty"), tcoEqual, Int(u"4"))),
                   Where(Cmp(Int(u"1"), tcoEqual, Int(u"1"))));
       },
       kTdbTrue, false},
      {"Qty = 4 OR 1 = 2",
       [] {
         return Or(Where(Cmp(Col(u"Qty"), tcoEqual, Int(u"4"))),
                   Where(Cmp(Int(u"1"), tcoEqual, Int(u"2"))));
       },
       kTdbFalse, true},
      {"NOT (Price = 1 OR Qty = 4)",
       [] {
         return Where(Group(Or(Where(Cmp(Col(u"Price"), tcoEqual, Int(u"1"))),
                               Where(Cmp(Col(u"Qty"), tcoEqual, Int(u"4")))),
                            true));
       },
       kTdbUnknown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Cond condition = c.Make();
    Prepare(*condition);
    TTdbRltnIdxSet set;
    EXPECT_STREQ(TruthName(Truth(*condition, &set)), TruthName(c.Truth));
    EXPECT_EQ(set == SetOf({RltnIdx}), c.Decided);
    EXPECT_EQ(condition->Evaluate(), c.Truth == kTdbTrue);
  }
}

// An AND chain of any length is false at its first false factor, with
// that factor's relations alone; else unknown where a factor was, with the
// relations of all. Number comparisons (read in place, naming the table)
// and others (the general path; a comparison of constants names no
// relation) stand in every order of three, each also negated, and the
// chain must give what its factors alone say.
TEST_F(ExprTree, AndChainsAreDecidedByTheirFirstFalseFactor) {
  SmithRow();  // Qty 3, Price NULL
  struct Factor {
    const char* Text;
    std::function<BFactor()> Make;
  };
  const Factor factors[] = {
      {"Qty = 3", [] { return Cmp(Col(u"Qty"), tcoEqual, Int(u"3")); }},
      {"Qty > 3", [] { return Cmp(Col(u"Qty"), tcoGreater, Int(u"3")); }},
      {"Price < 1", [] { return Cmp(Col(u"Price"), tcoLess, Int(u"1")); }},
      {"Qty = NULL", [] { return Cmp(Col(u"Qty"), tcoEqual, Null()); }},
      {"2 = 2", [] { return Cmp(Int(u"2"), tcoEqual, Int(u"2")); }},
      {"1 = 2", [] { return Cmp(Int(u"1"), tcoEqual, Int(u"2")); }},
  };
  const auto make = [&](size_t Index, bool Negated) {
    BFactor factor = factors[Index].Make();
    return Negated ? Not(std::move(factor)) : std::move(factor);
  };
  const size_t count = std::size(factors);
  for (size_t a = 0; a < count; ++a)
    for (size_t b = 0; b < count; ++b)
      for (size_t c = 0; c < count; ++c)
        for (int negations = 0; negations < 8; ++negations) {
          const size_t chain[] = {a, b, c};
          std::string text;
          // What the factors alone say, in the chain's order.
          TTdbTruth expected = kTdbTrue;
          TTdbRltnIdxSet expectedSet;
          for (size_t i = 0; i < 3; ++i) {
            const bool negated = (negations >> i & 1) != 0;
            text +=
                std::string(i ? " AND " : "") + (negated ? "NOT " : "") + factors[chain[i]].Text;
            if (expected == kTdbFalse) continue;
            Cond alone = Where(make(chain[i], negated));
            Prepare(*alone);
            TTdbRltnIdxSet set;
            const TTdbTruth truth = Truth(*alone, &set);
            if (truth == kTdbFalse) {
              expected = kTdbFalse;
              expectedSet = set;
            } else {
              if (truth == kTdbUnknown) expected = kTdbUnknown;
              TdbRltnIdxSetUnion(expectedSet, set);
            }
          }
          SCOPED_TRACE(text);
          Cond whole = TTdbSearchCondition::CreateSimple(std::make_unique<TTdbBooleanTerm>(
              make(a, (negations & 1) != 0),
              std::make_unique<TTdbBooleanTerm>(
                  make(b, (negations & 2) != 0),
                  TTdbBooleanTerm::CreateSimple(make(c, (negations & 4) != 0)))));
          Prepare(*whole);
          TTdbRltnIdxSet set;
          EXPECT_STREQ(TruthName(Truth(*whole, &set)), TruthName(expected));
          EXPECT_EQ(set, expectedSet);
        }
}

// A number column compared with a number constant is read and compared
// as a number; written the other way round ("3 > Qty") the comparison takes
// the general path. Both must give the same truth and the same deciding
// relations for every operator, NOT, a NULL column and values beyond 32
// bits or below zero. A float meets a whole number exactly (2147483647 is
// below 2147483647.000001) and another float to 15 digits (100 equals
// 100.00000000000001).
TEST_F(ExprTree, NumberColumnAgainstAConstantMatchesTheGeneralComparison) {
  const Turnable ops[] = {{tcoEqual, tcoEqual, "="},  {tcoUnequal, tcoUnequal, "<>"},
                          {tcoLess, tcoGreater, "<"}, {tcoLessOrEqual, tcoGreaterOrEqual, "<="},
                          {tcoGreater, tcoLess, ">"}, {tcoGreaterOrEqual, tcoLessOrEqual, ">="}};
  struct Column {
    const char16_t* Name;
    int16_t Type;
    std::vector<const char16_t*> Constants;
  };
  const Column columns[] = {
      {u"Qty", kTdbColLongInt, {u"-5", u"0", u"3", u"4", u"2147483647"}},
      {u"Qty", kTdbColFloat, {u"-5", u"2.5", u"3.0000000000000004", u"2147483647.000001"}},
      {u"Big", kTdbColInt64, {u"-9000000000", u"0", u"3", u"9000000000"}},
      {u"Flag", kTdbColBoolean, {u"True", u"False"}},
      {u"Price", kTdbColFloat, {u"-0.5", u"99.5", u"100", u"100.00000000000001", u"1e300"}},
      {u"Price", kTdbColLongInt, {u"-1", u"0", u"100", u"2147483647"}},
      {u"Price", kTdbColInt64, {u"-9000000000", u"9000000000"}},
  };
  // Name, Qty, Price, Flag, Day, Big per row; nullptr is NULL.
  const std::vector<std::vector<const char16_t*>> rows = {
      {u"a", u"3", u"100", u"True", u"01.05.2024", u"9000000000"},
      {u"b", u"-5", u"-0.5", u"False", u"01.05.2024", u"-9000000000"},
      {u"c", nullptr, nullptr, nullptr, u"01.05.2024", nullptr},
      {u"d", u"2147483647", u"2147483647.000001", u"True", u"01.05.2024", u"3"},
      {u"e", u"0", u"100.00000000000001", u"False", u"01.05.2024", u"0"},
  };
  for (const auto& row : rows) {
    Row(row);
    for (const Column& column : columns)
      for (const char16_t* constant : column.Constants)
        for (const Turnable& op : ops)
          for (const bool negated : {false, true}) {
            SCOPED_TRACE(dwUtf16ToUtf8(std::u16string(row[0]) + u": " + (negated ? u"NOT " : u"") +
                                       column.Name + u" ") +
                         op.Text + " " + dwUtf16ToUtf8(constant));
            auto [fast, general] = WrittenAndTurned(
                column.Name, op, [&] { return Lit(constant, column.Type); }, negated);
            TTdbRltnIdxSet fastSet, generalSet;
            EXPECT_STREQ(TruthName(Truth(*fast, &fastSet)),
                         TruthName(Truth(*general, &generalSet)));
            EXPECT_EQ(fastSet, generalSet);
          }
  }
  // A copy of a prepared comparison reads its own tree's column.
  Row({u"e", u"7", nullptr, nullptr, u"01.05.2024", nullptr});
  Cond original = Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"5")));
  Prepare(*original);
  Cond copy = original->Clone();
  original.reset();
  EXPECT_STREQ(TruthName(Truth(*copy)), "true");
}

// A text column compared with a constant is compared where it lies in the
// record, with the constant made once; written the other way round
// ("'b' > Name") the comparison takes the general path. Both must give the
// same truth, the same deciding relations and the same error for every
// operator, NOT, a NULL column, a NULL constant, letters in another case or
// with accents, trailing blanks, the empty text and a constant of another
// type.
TEST_F(ExprTree, TextColumnAgainstAConstantMatchesTheGeneralComparison) {
  const auto& ops = kTextOps;
  const std::function<Expr()> constants[] = {[] { return Str(u"smith"); },
                                             [] { return Str(u"Smith"); },
                                             [] { return Str(u"Smith "); },
                                             [] { return Str(u""); },
                                             [] { return Str(u"\u00c1rv\u00edz"); },
                                             [] { return Str(u"arviz"); },
                                             [] { return Null(); },
                                             [] { return Int(u"3"); }};
  const char16_t* names[] = {u"Smith", u"smith", u"\u00e1rv\u00edz", u"", u"Smith  ", nullptr};
  for (const char16_t* name : names) {
    Row({name, u"3", nullptr, nullptr, u"01.05.2024", nullptr});
    for (size_t k = 0; k < std::size(constants); ++k)
      for (const Turnable& op : ops)
        for (const bool negated : {false, true}) {
          SCOPED_TRACE(NameText(name) + ": " + (negated ? "NOT " : "") + "Name " + op.Text +
                       " constant " + std::to_string(k));
          auto [fast, general] = WrittenAndTurned(u"Name", op, constants[k], negated);
          EXPECT_EQ(Outcome(*fast), Outcome(*general));
        }
  }
  // A copy of a prepared comparison holds nothing of the original's.
  Row({u"Smith", u"3", nullptr, nullptr, u"01.05.2024", nullptr});
  Cond named = Where(Cmp(Col(u"Name"), tcoEqual, Str(u"Jones")));
  Prepare(*named);
  EXPECT_STREQ(TruthName(Truth(*named)), "false");
  Cond copy = named->Clone();
  named.reset();
  EXPECT_STREQ(TruthName(Truth(*copy)), "false");
}

// The same comparisons with Name under each collation, each against the
// column in parentheses (the general path, which copies the column out and
// compares it under its own collation). Identical characters are equal
// without the collation's walk; text equal only by case or accent, a
// prefix, text beyond the column's room and a NULL on either side must all
// still come out as the general path has them.
class CollatedText : public ExprTree, public ::testing::WithParamInterface<const char16_t*> {
 protected:
  CollatedText() : ExprTree(GetParam()) {}
};

TEST_P(CollatedText, ColumnAgainstAConstantMatchesTheGeneralComparison) {
  const TTdbComparisonOperator ops[] = {tcoEqual,       tcoEqualNull, tcoUnequal,       tcoLess,
                                        tcoLessOrEqual, tcoGreater,   tcoGreaterOrEqual};
  const std::function<Expr()> constants[] = {
      [] { return Str(u"Smith"); },
      [] { return Str(u"smith"); },
      [] { return Str(u"Smit"); },
      [] { return Str(u"Smith "); },
      [] { return Str(u""); },
      [] { return Str(u"\u00c1rv\u00edz"); },
      [] { return Str(u"arviz"); },
      [] { return Str(u"twenty characters..."); },
      [] { return Str(u"twenty characters... and more"); },
      [] { return Null(); },
  };
  const char16_t* names[] = {u"Smith", u"smith", u"\u00e1rv\u00edz", u"", u"twenty characters...",
                             nullptr};
  for (const char16_t* name : names) {
    Row({name, u"3", nullptr, nullptr, u"01.05.2024", nullptr});
    for (size_t k = 0; k < std::size(constants); ++k)
      for (const TTdbComparisonOperator op : ops)
        for (const bool negated : {false, true}) {
          SCOPED_TRACE(NameText(name) + ": " + (negated ? "NOT " : "") + "Name op " +
                       std::to_string(op) + " constant " + std::to_string(k));
          BFactor direct = Cmp(Col(u"Name"), op, constants[k]());
          BFactor general = Cmp(Paren(Col(u"Name")), op, constants[k]());
          if (negated) {
            direct = Not(std::move(direct));
            general = Not(std::move(general));
          }
          Cond fast = Where(std::move(direct));
          Cond slow = Where(std::move(general));
          Prepare(*fast);
          Prepare(*slow);
          const std::string expected = Outcome(*slow);
          EXPECT_EQ(Outcome(*fast), expected);
        }
  }
}

// A wide constant meets the Ansi column under the column's collation, as
// the Ansi constant of the same text does, whether the column is written
// bare or in parentheses. The texts are ordered one way by bytes and
// another by case or accents, so that a comparison under the constant's
// own collation, or a sign turned round once too often, shows.
TEST_P(CollatedText, WideConstantComparesUnderTheColumnsCollation) {
  const auto& ops = kTextOps;
  const char16_t* texts[] = {u"Smith",
                             u"smith",
                             u"Smit",
                             u"Smith ",
                             u"",
                             u"\u00e1rv\u00edz",
                             u"\u00c1rv\u00edz",
                             u"arviz",
                             u"Zebra",
                             u"twenty characters... and more"};
  const char16_t* names[] = {u"Smith", u"smith", u"\u00e1rv\u00edz", u"", u"twenty characters...",
                             nullptr};
  // Each form against `Name op 'text'`; turned round, the constant stands
  // on the left with the turned operator.
  struct Form {
    const char* Text;
    bool Bracketed, Wide, Turned;
  };
  const Form forms[] = {
      {"Name op N'text'", false, true, false},  {"(Name) op N'text'", true, true, false},
      {"(Name) op 'text'", true, false, false}, {"'text' op' Name", false, false, true},
      {"N'text' op' Name", false, true, true},  {"N'text' op' (Name)", true, true, true},
      {"'text' op' (Name)", true, false, true}};
  const auto outcome = [this](const Form& F, const Turnable& Op, const char16_t* Text,
                              bool Negated) {
    Expr column = F.Bracketed ? Paren(Col(u"Name")) : Col(u"Name");
    Expr constant = F.Wide ? Lit(Text, kTdbColWideString) : Str(Text);
    BFactor factor = F.Turned ? Cmp(std::move(constant), Op.Turned, std::move(column))
                              : Cmp(std::move(column), Op.Written, std::move(constant));
    if (Negated) factor = Not(std::move(factor));
    Cond condition = Where(std::move(factor));
    Prepare(*condition);
    return Outcome(*condition);
  };
  const Form written{"Name op 'text'", false, false, false};
  for (const char16_t* name : names) {
    Row({name, u"3", nullptr, nullptr, u"01.05.2024", nullptr});
    for (const char16_t* text : texts)
      for (const Turnable& op : ops)
        for (const bool negated : {false, true}) {
          const std::string expected = outcome(written, op, text, negated);
          for (const Form& form : forms) {
            SCOPED_TRACE(NameText(name) + ": " + (negated ? "NOT " : "") + form.Text + ", op " +
                         op.Text + ", text " + NameText(text));
            EXPECT_EQ(outcome(form, op, text, negated), expected);
          }
        }
  }
}

// A wide constant with characters Windows-1250 lacks (n with tilde, a
// with grave, a Chinese character, a surrogate pair) is no text of "?"s,
// and neither is a parameter given such a text: against the Ansi column,
// bare or in parentheses, before or after it, in BETWEEN, IN and LIKE, it
// answers as the general comparison of the stored text with the wide one,
// where those characters are letters of their own. Stored "?"s, their
// neighbours in every order and a NULL show a constant read into the
// column's type.
TEST_P(CollatedText, WideConstantOutsideTheCodePageIsNoReplacedText) {
  const char16_t* texts[] = {u"\u00f1",    u"\u00f1\u00f1", u"\u00e0rv\u00edz", u"Smit\u00f1",
                             u"\u4e2d",    u"\U0001F600",   u"N\u00f1",         u"?",
                             u"?rv\u00edz"};
  const char16_t* names[] = {u"?", u"??",    u"?rv\u00edz", u"\u00e1rv\u00edz", u"arviz", u"n",
                             u"N", u"Smit?", u"Smith",      u"Smitn",           u"",      nullptr};
  struct Form {
    const char* Text;
    bool Bracketed, Turned;
  };
  const Form forms[] = {{"Name op N'text'", false, false},
                        {"(Name) op N'text'", true, false},
                        {"N'text' op' Name", false, true},
                        {"N'text' op' (Name)", true, true}};
  const auto column = [](bool Bracketed) { return Bracketed ? Paren(Col(u"Name")) : Col(u"Name"); };
  const auto expected = [](TTdbTruth Truth, bool Negated) {
    if (Negated && Truth != kTdbUnknown) Truth = Truth == kTdbTrue ? kTdbFalse : kTdbTrue;
    return std::string(TruthName(Truth)) + " by R";
  };
  // The constant as a wide literal, or as parameter :p given the text once
  // the condition is prepared.
  for (const bool parameter : {false, true}) {
    const auto constant = [parameter](const char16_t* Text) {
      return parameter ? Param(u"p") : Lit(Text, kTdbColWideString);
    };
    const auto outcome = [this](BFactor Factor, bool Negated, std::u16string_view Text) {
      if (Negated) Factor = Not(std::move(Factor));
      Cond condition = Where(std::move(Factor));
      Prepare(*condition);
      if (TTdbSqlVariable* p = Variables.FindVariable(u"p")) p->SetText(Text);
      return Outcome(*condition);
    };
    for (const char16_t* name : names) {
      Row({name, u"3", nullptr, nullptr, u"01.05.2024", nullptr});
      const TTdbDataType& type = *Accessor().GetDataType(1);
      for (const char16_t* text : texts)
        for (const bool negated : {false, true}) {
          const std::string trace = NameText(name) + ": " + (negated ? "NOT, " : "") +
                                    (parameter ? "parameter " : "") + "text " + NameText(text);
          for (const Turnable& op : kTextOps)
            for (const Form& form : forms) {
              SCOPED_TRACE(trace + ", " + form.Text + ", op " + op.Text);
              BFactor factor = form.Turned
                                   ? Cmp(constant(text), op.Turned, column(form.Bracketed))
                                   : Cmp(column(form.Bracketed), op.Written, constant(text));
              EXPECT_EQ(outcome(std::move(factor), negated, text),
                        expected(WideTextTruth(type, name, op.Written, text), negated));
            }
          // A range and a list of the one text hold where it is equal; the
          // pattern of the text, and of the text followed by anything,
          // matches as wide text.
          const std::u16string prefix = std::u16string(text) + u"%";
          const TTdbTruth equal = WideTextTruth(type, name, tcoEqual, text);
          for (const bool bracketed : {false, true}) {
            SCOPED_TRACE(trace + (bracketed ? ", bracketed" : ", bare"));
            EXPECT_EQ(
                outcome(Between(column(bracketed), constant(text), constant(text)), negated, text),
                expected(equal, negated))
                << "BETWEEN";
            EXPECT_EQ(outcome(In(column(bracketed), Items(constant(text), constant(text))), negated,
                              text),
                      expected(equal, negated))
                << "IN";
            EXPECT_EQ(outcome(Cmp(column(bracketed), tcoLike, constant(text)), negated, text),
                      expected(WideTextTruth(type, name, tcoLike, text), negated))
                << "LIKE";
            EXPECT_EQ(
                outcome(Cmp(column(bracketed), tcoLike, constant(prefix.c_str())), negated, prefix),
                expected(WideTextTruth(type, name, tcoLike, prefix), negated))
                << "LIKE prefix";
          }
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Collations, CollatedText,
                         ::testing::Values(kBuiltInCollationName.data(), u"DuzudOZ_CS",
                                           u"Hungarian", u"Hungarian_CS", u"Hungarian_CI_AI"));

// ---------------------------------------------------------------------------
// Arithmetic.

TEST_F(ExprTree, RightNestedArithmeticKeepsTheWrittenGrouping) {
  SmithRow();
  struct Case {
    const char* Text;
    std::function<Expr()> Make;
    std::u16string Value;
  };
  const std::vector<Case> cases = {
      // 10 - 3 - 2 as the parser stores it: 10 - (3 + 2).
      {"10 - 3 - 2", [] { return Sum(Int(u"10"), dboMinus, Sum(Int(u"3"), dboPlus, Int(u"2"))); },
       u"5"},
      // 10 - 3 + 2: 10 - (3 - 2).
      {"10 - 3 + 2", [] { return Sum(Int(u"10"), dboMinus, Sum(Int(u"3"), dboMinus, Int(u"2"))); },
       u"9"},
      {"8 / (4 / 2)",
       [] { return Product(Int(u"8"), dboDivide, Product(Int(u"4"), dboDivide, Int(u"2"))); },
       u"4"},
      {"Qty * 2 + 1",
       [] { return Sum(Product(Col(u"Qty"), dboMultiply, Int(u"2")), dboPlus, Int(u"1")); }, u"7"},
      {"7 MOD 4", [] { return Product(Int(u"7"), dboMod, Int(u"4")); }, u"3"},
      {"-Qty", [] { return Negated(Col(u"Qty")); }, u"-3"},
      {"-(Qty + 1)", [] { return Negated(Paren(Sum(Col(u"Qty"), dboPlus, Int(u"1")))); }, u"-4"},
      {"Price + 1", [] { return Sum(Col(u"Price"), dboPlus, Int(u"1")); }, u"NULL"},
      {"Qty * Big", [] { return Product(Col(u"Qty"), dboMultiply, Col(u"Big")); }, u"NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Expr expression = c.Make();
    Prepare(*expression);
    EXPECT_EQ(Text(Value(*expression)), Text(c.Value));
  }
}

TEST_F(ExprTree, OverflowIsReportedWithTheExpressionText) {
  Row({u"B", u"2", nullptr, nullptr, u"01.05.2024", nullptr});
  Row({u"A", u"1", nullptr, nullptr, u"01.05.2024", u"9223372036854775807"});
  Expr expression = Sum(Col(u"Big"), dboPlus, Int(u"1"));
  Prepare(*expression);
  try {
    Value(*expression);
    FAIL() << "no overflow";
  } catch (const ETdbEngine& E) {
    EXPECT_EQ(E.Code(), kTdbeValueOutOfRange);
    EXPECT_NE(Text(E.Message()).find("[Big] + (1)"), std::string::npos) << Text(E.Message());
  }
  // The tree stays usable.
  ASSERT_EQ(Accessor().GotoRecord(1), 0);
  EXPECT_EQ(Text(Value(*expression)), "NULL");
}

TEST_F(ExprTree, MismatchedOperandTypesAreRefusedAtPreparation) {
  SmithRow();
  struct Case {
    const char* Text;
    std::function<Cond()> Make;
    int16_t Code;
  };
  const std::vector<Case> cases = {
      {"Day = Qty", [] { return Where(Cmp(Col(u"Day"), tcoEqual, Col(u"Qty"))); }, 44},
      {"Qty LIKE Name", [] { return Where(Cmp(Col(u"Qty"), tcoLike, Col(u"Name"))); }, 44},
      // A literal compared with a number column is read as a number first.
      {"Qty LIKE 'x'", [] { return Where(Cmp(Col(u"Qty"), tcoLike, Str(u"x"))); }, 46},
      {"Name HAS Qty", [] { return Where(Cmp(Col(u"Name"), tcoHas, Col(u"Qty"))); }, 44},
      {"Qty BETWEEN Day AND 5", [] { return Where(Between(Col(u"Qty"), Col(u"Day"), Int(u"5"))); },
       44},
      {"Day + Day = 1",
       [] { return Where(Cmp(Sum(Col(u"Day"), dboPlus, Col(u"Day")), tcoEqual, Int(u"1"))); }, 44},
      {"Nothing = 1", [] { return Where(Cmp(Col(u"Nothing"), tcoEqual, Int(u"1"))); }, 50},
      {":a = :b", [] { return Where(Cmp(Param(u"a"), tcoEqual, Param(u"b"))); }, 144},
      {"Qty = 'x'", [] { return Where(Cmp(Col(u"Qty"), tcoEqual, Str(u"x"))); }, 46},
      {"Flag = 'yes'", [] { return Where(Cmp(Col(u"Flag"), tcoEqual, Str(u"yes"))); }, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Cond condition = c.Make();
    EXPECT_EQ(ErrorCodeOf([&] { Prepare(*condition); }), c.Code);
  }
}

// ---------------------------------------------------------------------------
// Literals compared with columns take the column's type.

TEST_F(ExprTree, LiteralsTakeTheTypeOfTheirColumn) {
  SmithRow();
  struct Case {
    const char* Text;
    std::function<Cond()> Make;
    bool Holds;
  };
  const std::vector<Case> cases = {
      {"Flag = 'Ja'", [] { return Where(Cmp(Col(u"Flag"), tcoEqual, Str(u"Ja"))); }, true},
      {"Flag = 'true'", [] { return Where(Cmp(Col(u"Flag"), tcoEqual, Str(u"true"))); }, true},
      {"'Nein' = Flag", [] { return Where(Cmp(Str(u"Nein"), tcoEqual, Col(u"Flag"))); }, false},
      {"Day = '1.5.2024'", [] { return Where(Cmp(Col(u"Day"), tcoEqual, Str(u"1.5.2024"))); },
       true},
      {"Day BETWEEN '2024-04-30' AND '2024-05-01'",
       [] { return Where(Between(Col(u"Day"), Str(u"2024-04-30"), Str(u"2024-05-01"))); }, true},
      {"Qty IN ('2', '3')", [] { return Where(In(Col(u"Qty"), Items(Str(u"2"), Str(u"3")))); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Cond condition = c.Make();
    Prepare(*condition);
    EXPECT_EQ(condition->Evaluate(), c.Holds);
  }
}

TEST_F(ExprTree, JokersRewriteOnlyATrailingStar) {
  Row({u"*th", u"1", nullptr, nullptr, u"01.05.2024", nullptr});
  SmithRow();
  struct Case {
    const char16_t* Pattern;
    TTdbPrepareOptions Options;
    TTdbComparisonOperator Op;
    bool OnSmith;
    bool OnStarTh;
  };
  const uint8_t jokers = TdbOptionBit(tpoUseJokers);
  const std::vector<Case> cases = {
      {u"Sm*", jokers, tcoLike, true, false},
      {u"*th", jokers, tcoEqual, false, true},
      {u"Sm*", 0, tcoEqual, false, false},
      {u"*", jokers, tcoLike, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.Pattern));
    Cond condition = Where(Cmp(Col(u"Name"), tcoEqual, Str(c.Pattern)));
    Prepare(*condition, c.Options);
    EXPECT_EQ(condition->BooleanTerm()->BooleanFactor()->ComparisonOperator(), c.Op);
    ASSERT_EQ(Accessor().GotoRecord(2), 0);
    EXPECT_EQ(condition->Evaluate(), c.OnSmith);
    ASSERT_EQ(Accessor().GotoRecord(1), 0);
    EXPECT_EQ(condition->Evaluate(), c.OnStarTh);
  }
}

// ---------------------------------------------------------------------------
// Parameters and outer references.

// Compared with a number column, a parameter keeps the type of its value:
// the column's would cut a fraction or refuse a value beyond its range.
TEST_F(ExprTree, ParameterComparedWithANumberNeedsAValueOnlyAtEvaluation) {
  SmithRow();
  Cond condition = Where(Cmp(Col(u"Qty"), tcoEqual, Param(u"p")));
  Prepare(*condition);
  TTdbSqlVariable* p = Variables.FindVariable(u"P");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ColumnType(), -99);

  EXPECT_EQ(ErrorCodeOf([&] { condition->Evaluate(); }), kTdbeNoValue);
  TTdbWorkValue three;
  const TTdbDataType* type = TTdbDataType::GetDataType(kTdbColInt16, true, 6);
  type->SetInteger(three.For(type), 3);
  p->SetValue(three.Value(), type);
  EXPECT_TRUE(condition->Evaluate());
  p->SetNull();
  EXPECT_FALSE(condition->Evaluate());

  // Re-preparing keeps the value.
  p->SetValue(three.Value(), type);
  Prepare(*condition);
  EXPECT_TRUE(condition->Evaluate());
  EXPECT_EQ(p->ColumnType(), kTdbColInt16);
}

TEST_F(ExprTree, ParameterComparedWithAnExpressionTakesItsType) {
  SmithRow();
  // The variable exists already, untyped: the date sum types it; a number
  // sum leaves its variable to the type of its value.
  Variables.AddVariable(std::make_unique<TTdbSqlVariable>(u"p", nullptr));
  Cond condition = Where(Cmp(Sum(Col(u"Day"), dboPlus, Int(u"1")), tcoEqual, Param(u"p")));
  Prepare(*condition);
  const TTdbExpression* sum = condition->BooleanTerm()->BooleanFactor()->ExpressionLeft();
  EXPECT_EQ(Variables.GetVariable(0)->ColumnType(), kTdbColDate);
  EXPECT_EQ(Variables.GetVariable(0)->DataType(), sum->DataType());
  Cond number = Where(Cmp(Sum(Col(u"Qty"), dboPlus, Int(u"1")), tcoEqual, Param(u"n")));
  Prepare(*number);
  EXPECT_EQ(Variables.FindVariable(u"n")->ColumnType(), -99);
  // A lone parameter without a variable list is unknown.
  Cond lone = Where(Cmp(Col(u"Qty"), tcoEqual, Param(u"q")));
  EXPECT_EQ(ErrorCodeOf([&] { lone->Prepare(Context, 0, nullptr); }), kTdbeUnknownIdentifier);
}

TEST_F(ExprTree, UnknownColumnsResolveThroughTheOuterReferenceCallback) {
  SmithRow();
  TTdbSqlVariable outer(u"Outer.Qty", TTdbDataType::GetDataType(kTdbColLongInt, true, 6));
  std::vector<std::string> asked;
  OuterReferences = [&](std::u16string_view Name, TTdbSqlVariable*& Variable) {
    asked.push_back(Text(Name));
    if (Name != u"OQty") return false;
    Variable = &outer;
    return true;
  };
  Cond condition = Where(Cmp(Col(u"Qty"), tcoLess, Col(u"OQty")));
  Prepare(*condition);
  EXPECT_EQ(asked, (std::vector<std::string>{"OQty"}));
  TTdbWorkValue five;
  const TTdbDataType* type = outer.DataType();
  type->SetInteger(five.For(type), 5);
  outer.SetValue(five.Value(), type);
  EXPECT_TRUE(condition->Evaluate());
  EXPECT_EQ(Text(condition->SqlText()), "[Qty] < Outer.Qty");

  Cond unknown = Where(Cmp(Col(u"Qty"), tcoLess, Col(u"Other")));
  EXPECT_EQ(ErrorCodeOf([&] { Prepare(*unknown); }), kTdbeUnknownIdentifier);

  // Columns turned into outer references are resolved by the callback.
  Cond converted = Where(Cmp(Col(u"OQty"), tcoEqual, Int(u"5")));
  converted->BooleanTerm()->BooleanFactor()->ExpressionLeft()->ConvertColumnsToOuterRefs();
  Prepare(*converted);
  EXPECT_TRUE(converted->Evaluate());
}

// ---------------------------------------------------------------------------
// Copies, traversal and structure.

TEST_F(ExprTree, DeepCopiesShareVariablesAndAccessors) {
  SmithRow();
  Cond condition =
      And(Cmp(Col(u"Qty"), tcoEqual, Param(u"p")), Cmp(Col(u"Name"), tcoLike, Str(u"Sm%")));
  Prepare(*condition);
  Cond copy = condition->Clone();
  condition.reset();

  TTdbWorkValue three;
  const TTdbDataType* type = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
  type->SetInteger(three.For(type), 3);
  Variables.GetVariable(0)->SetValue(three.Value(), type);
  EXPECT_TRUE(copy->Evaluate());
  auto* left = copy->BooleanTerm()->BooleanFactor()->ExpressionLeft()->LoneFactor();
  EXPECT_EQ(left->Accessor(), &Accessor());
  EXPECT_EQ(copy->BooleanTerm()->BooleanFactor()->ExpressionRight()->LoneFactor()->Variable(),
            Variables.GetVariable(0));
}

TEST_F(ExprTree, TraversalVisitsParentsBeforeChildrenInOrder) {
  struct Recorder : TTdbSyntaxNodeVisitor {
    std::vector<std::string> Seen;
    bool PerformOperation(TTdbSyntaxNode& Node) override {
      if (auto* f = dynamic_cast<TTdbSimpleFactor*>(&Node))
        Seen.push_back(f->IsLiteral() ? Text(f->LiteralValue()) : Text(f->ColumnNameOrLiteral()));
      else if (dynamic_cast<TTdbSearchCondition*>(&Node))
        Seen.push_back("C");
      else if (dynamic_cast<TTdbBooleanTerm*>(&Node))
        Seen.push_back("T");
      else if (dynamic_cast<TTdbBooleanFactor*>(&Node))
        Seen.push_back("F");
      else if (dynamic_cast<TTdbExpression*>(&Node))
        Seen.push_back("e");
      else if (dynamic_cast<TTdbTerm*>(&Node))
        Seen.push_back("t");
      else if (dynamic_cast<TTdbSqlValueSet*>(&Node))
        Seen.push_back("set");
      return false;
    }
  } recorder;
  Cond condition =
      Or(And(Between(Col(u"a"), Int(u"1"), Int(u"2")), In(Col(u"b"), Items(Int(u"3")))),
         Where(Cmp(Sum(Col(u"c"), dboPlus, Int(u"4")), tcoIsNull)));
  condition->TraverseDepthFirst(recorder);
  // Left, upper bound, lower bound; value sets after the operands.
  EXPECT_EQ(recorder.Seen,
            (std::vector<std::string>{"C", "T", "F", "e", "t", "a", "e", "t",   "2", "e",
                                      "t", "1", "T", "F", "e", "t", "b", "set", "e", "t",
                                      "3", "C", "T", "F", "e", "t", "c", "e",   "t", "4"}));
}

TEST_F(ExprTree, ReplaceAliasRewritesQualifiedColumnsOnly) {
  Cond condition = Or(And(Cmp(Col(u"t.Qty"), tcoEqual, Col(u"T.Name")),
                          Between(Col(u"tx.Qty"), Col(u"t.a"), Col(u"Qty"))),
                      Where(Group(Where(Cmp(Col(u"t.b"), tcoIsNull)))));
  condition->ReplaceAlias(u"T", u"Parts");
  EXPECT_EQ(Text(condition->SqlText()),
            "[Parts.Qty] = [Parts.Name] AND [tx.Qty] BETWEEN [Parts.a] AND [Qty] OR "
            "([Parts.b] IS NULL)");
  condition->ReplaceAlias(u"", u"X");
  EXPECT_EQ(Text(condition->BooleanTerm()->BooleanFactor()->ExpressionLeft()->InvolvedTables()),
            "Parts");
  Expr sum = Sum(Col(u"b.x"), dboPlus, Product(Col(u"a.y"), dboMultiply, Col(u"b.z")));
  EXPECT_EQ(Text(sum->InvolvedTables()), "a,b");
}

TEST_F(ExprTree, DeleteFactorTakesFactorsOutOfTheChains) {
  // a = 1 AND b = 2 OR c = 3
  auto make = [] {
    return Or(And(Cmp(Col(u"a"), tcoEqual, Int(u"1")), Cmp(Col(u"b"), tcoEqual, Int(u"2"))),
              Where(Cmp(Col(u"c"), tcoEqual, Int(u"3"))));
  };
  struct Case {
    const char* Deleted;
    std::function<TTdbBooleanFactor*(TTdbSearchCondition&)> Pick;
    bool Empty;
    const char* Rest;
  };
  const std::vector<Case> cases = {
      {"a = 1", [](TTdbSearchCondition& C) { return C.BooleanTerm()->BooleanFactor(); }, false,
       "[b] = 2 OR [c] = 3"},
      {"b = 2",
       [](TTdbSearchCondition& C) { return C.BooleanTerm()->BooleanTerm()->BooleanFactor(); },
       false, "[a] = 1 OR [c] = 3"},
      {"c = 3",
       [](TTdbSearchCondition& C) { return C.SearchCondition()->BooleanTerm()->BooleanFactor(); },
       false, "[a] = 1 AND [b] = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Deleted);
    Cond condition = make();
    EXPECT_EQ(condition->DeleteFactor(c.Pick(*condition)), c.Empty);
    EXPECT_EQ(Text(condition->SqlText()), c.Rest);
  }
  // A factor that is not in the chains changes nothing; the last one
  // empties the condition.
  Cond single = Where(Cmp(Col(u"a"), tcoIsNull));
  auto stranger = Cmp(Col(u"x"), tcoIsNull);
  EXPECT_FALSE(single->DeleteFactor(stranger.get()));
  EXPECT_EQ(Text(single->SqlText()), "[a] IS NULL");
  EXPECT_TRUE(single->DeleteFactor(single->BooleanTerm()->BooleanFactor()));
  // The first term emptied: the OR tail moves up.
  Cond two = Or(Where(Cmp(Col(u"a"), tcoIsNull)), Where(Cmp(Col(u"b"), tcoIsNull)));
  EXPECT_FALSE(two->DeleteFactor(two->BooleanTerm()->BooleanFactor()));
  EXPECT_EQ(Text(two->SqlText()), "[b] IS NULL");
}

TEST_F(ExprTree, FullTextFactorsAreCountedFromOne) {
  // x CONTAINS 'a' AND (y = 1 OR y CONTAINS 'b') OR z CONTAINS 'c'
  Cond condition = Or(And(Cmp(Col(u"x"), tcoContains, Str(u"a")),
                          Group(Or(Where(Cmp(Col(u"y"), tcoEqual, Int(u"1"))),
                                   Where(Cmp(Col(u"y"), tcoContains, Str(u"b")))))),
                      Where(Cmp(Col(u"z"), tcoFullTextRank, Str(u"c"))));
  const std::vector<const char*> expected = {"'a'", "'b'", "'c'"};
  for (int32_t index = 1; index <= 4; ++index) {
    SCOPED_TRACE(index);
    int32_t current = 0;
    TTdbBooleanFactor* factor = condition->GetFullTextSearchCondition(index, current);
    if (index > 3) {
      EXPECT_EQ(factor, nullptr);
      continue;
    }
    ASSERT_NE(factor, nullptr);
    EXPECT_EQ(Text(factor->ExpressionRight()->SqlText()), expected[index - 1]);
  }
}

TEST_F(ExprTree, SyntacticEqualityComparesStructureTextAndFunction) {
  const TTdbDataFunc *sinFn = nullptr, *cosFn = nullptr;
  ASSERT_TRUE(TTdbDataFunc::FindDataFunc(u"Sin", sinFn));
  ASSERT_TRUE(TTdbDataFunc::FindDataFunc(u"Cos", cosFn));
  auto call = [](const TTdbDataFunc* Fn, Expr Argument) {
    auto function = std::make_unique<TVuzezIvFunction>(Fn);
    function->AddArgument(std::move(Argument));
    return TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateFunction(std::move(function)));
  };
  struct Case {
    const char* Text;
    Expr A;
    Expr B;
    bool Equal;
  };
  Case cases[] = {
      {"columns ignore case", Col(u"Qty"), Col(u"QTY"), true},
      {"column and literal", Col(u"Qty"), Str(u"Qty"), false},
      {"signs", Negated(Col(u"Qty")), Col(u"Qty"), false},
      {"tails", Sum(Col(u"a"), dboPlus, Col(u"b")), Col(u"a"), false},
      {"operators", Sum(Col(u"a"), dboPlus, Col(u"b")), Sum(Col(u"a"), dboMinus, Col(u"b")), false},
      {"terms", Product(Col(u"a"), dboMultiply, Col(u"b")),
       Product(Col(u"a"), dboMultiply, Col(u"b")), true},
      {"same function", call(sinFn, Col(u"a")), call(sinFn, Col(u"A")), true},
      {"other function", call(sinFn, Col(u"a")), call(cosFn, Col(u"a")), false},
      {"other argument", call(sinFn, Col(u"a")), call(sinFn, Col(u"b")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.A->IsSyntacticallyEqual(*c.B), c.Equal);
    EXPECT_EQ(c.B->IsSyntacticallyEqual(*c.A), c.Equal);
  }
}

TEST_F(ExprTree, FunctionsAreTypedAndFilledWithDefaults) {
  SmithRow();
  auto call = [](const char16_t* Name, std::vector<Expr> Arguments) {
    const TTdbDataFunc* fn = nullptr;
    EXPECT_TRUE(TTdbDataFunc::FindDataFunc(Name, fn));
    auto function = std::make_unique<TVuzezIvFunction>(fn);
    for (auto& argument : Arguments)
      function->AddArgument(std::move(argument));
    return TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateFunction(std::move(function)));
  };
  // A lone parameter takes the parameter type of its position.
  Expr left = call(u"LeftStr", Items(Col(u"Name"), Param(u"n")));
  Prepare(*left);
  TTdbSqlVariable& n = *Variables.FindVariable(u"n");
  EXPECT_EQ(n.ColumnType(), kTdbColInt64);
  EXPECT_FALSE(left->IsConstant());
  TTdbWorkValue two;
  n.DataType()->SetInteger(two.For(n.DataType()), 2);
  n.SetValue(two.Value(), n.DataType());
  EXPECT_EQ(Text(Value(*left)), "Sm");
  // A null argument gives null without calling the function.
  n.SetNull();
  EXPECT_EQ(Text(Value(*left)), "NULL");

  // Missing arguments get the default of their parameter's type.
  Expr fill = call(u"FillStr", Items(Str(u"ab"), Str(u"-")));
  Prepare(*fill);
  EXPECT_EQ(Text(fill->SqlText()), "FILLSTR('ab', '-', 0)");
  EXPECT_TRUE(fill->IsConstant());

  // A parameter beyond the function's parameters has no type.
  Expr extra = call(u"Sin", Items(Int(u"1"), Param(u"x")));
  EXPECT_EQ(ErrorCodeOf([&] { Prepare(*extra); }), kTdbeTypeMismatch);
}

}  // namespace
