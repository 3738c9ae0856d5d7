#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplDatabase.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"

namespace tdb_test {
namespace {

class SqlConditions : public ExprTreeFixture {
 protected:
  // A prepared condition over the fixture's table.
  std::unique_ptr<TTdbSqlCondition> Condition(Cond Tree) {
    Prepare(*Tree);
    return std::make_unique<TTdbSqlCondition>(std::move(Tree), &Context);
  }
  // A record of the table with the column texts.
  std::vector<uint8_t> Record(std::vector<const char16_t*> Values) {
    std::vector<uint8_t> record(static_cast<size_t>(Table->RecordSize()), 0);
    for (size_t i = 0; i < Values.size(); ++i)
      EXPECT_EQ(Table->SetAsStringW(record, static_cast<int16_t>(i + 1), !Values[i], Values[i]), 0);
    return record;
  }
  // A condition's answer for the accessor's row, which must be its tree's,
  // with the same relations (At names the row in a failure).
  static bool AnswerAsTree(TTdbSqlCondition& Condition, const std::string& At) {
    TTdbRltnIdxSet flat, tree;
    const bool answer = Condition.Evaluate(flat);
    EXPECT_EQ(answer, Condition.SearchCondition()->Evaluate(tree)) << At;
    EXPECT_EQ(flat, tree) << At;
    return answer;
  }
};

TEST_F(SqlConditions, EmptyAndUnpreparedSources) {
  TTplDbEnvironment env(nullptr, &Catalog);
  TTdbSqlCondition empty(u"", &env, &Context);
  TTdbRltnIdxSet set;
  set.Bits[0] = 0xFF;
  EXPECT_TRUE(empty.Evaluate(set));
  EXPECT_EQ(set, TTdbRltnIdxSet{});
  EXPECT_EQ(empty.Syntax(), tesZidarAZE);

  TTdbSqlCondition unprepared(u"Qty = 1", &env, &Context);
  EXPECT_EQ(ErrorCodeOf([&] { unprepared.Evaluate(); }), kTdbeInvalidSearchCondition);
}

TEST_F(SqlConditions, PrepareRestoresThePrimaryRelationOnEveryPath) {
  TTplDbEnvironment env(nullptr, &Catalog);
  for (const char16_t* source : {u"Qty = 1", u"Qty = "}) {
    TTdbSqlCondition c(source, &env, &Context);
    Accessors.SetPrimaryRltnIdx(7);
    ErrorCodeOf([&] { c.Prepare(TTdbRltnIdxSet{}, RltnIdx, 0); });
    EXPECT_EQ(Accessors.PrimaryRltnIdx(), 7) << dwUtf16ToUtf8(source);
  }
  // An empty set of relations means all the catalog's.
  EXPECT_EQ(env.AvailableRltnIdxs(), Catalog.LegalFiles());
}

// Conditions read from text: the whole text must be one condition.
TEST_F(SqlConditions, SourceTextIsReadWholeOrRefused) {
  Row({u"Kovács", u"5"});
  TTplDbEnvironment env(nullptr, &Catalog);
  struct Case {
    const char16_t* Source;
    int16_t Code;  // of Prepare; 0: prepared, then Holds is the answer
    bool Holds;
  } cases[] = {
      {u"Qty = 5", 0, true},
      {u"Qty > 5 OR Name = 'Kovács'", 0, true},
      {u"NOT (Qty BETWEEN 1 AND 10)", 0, false},
      {u"Qty = 5 ANDD Name = 'x'", 25, false},
      {u"Qty = 5 Name", 25, false},
      {u"Qty >", 25, false},
      {u"Qty = :p", 50, false},
      {u"Nope = 1", 50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Source));
    TTdbSqlCondition condition(c.Source, &env, &Context);
    EXPECT_EQ(ErrorCodeOf([&] { condition.Prepare(TTdbRltnIdxSet{}, RltnIdx, 0); }), c.Code);
    if (c.Code == 0)
      EXPECT_EQ(condition.Evaluate(), c.Holds);
    else  // a failed preparation leaves no tree behind
      EXPECT_EQ(ErrorCodeOf([&] { condition.Evaluate(); }), kTdbeInvalidSearchCondition);
  }
  // The parser's message is kept, so the user sees where the text went
  // wrong.
  TTdbSqlCondition trailing(u"Qty = 1 ANDD Name = 'x'", &env, &Context);
  try {
    trailing.Prepare(TTdbRltnIdxSet{}, RltnIdx, 0);
    ADD_FAILURE() << "prepared";
  } catch (const ETdbEngine& E) {
    EXPECT_NE(dwUtf16ToUtf8(E.Message()).find("ANDD"), std::string::npos)
        << dwUtf16ToUtf8(E.Message());
  }
}

// A condition bound to a relation the context has no accessor of (a check
// read with its table) works through an accessor of its own that does not
// outlive the call: the relation is not held in use.
TEST_F(SqlConditions, ConditionOfARelationWithoutContextAccessor) {
  TTplContext bare(nullptr, nullptr);
  TTplDbEnvironment env(nullptr, &Catalog);
  TTdbSqlCondition check(u"Qty > 0 AND Name <> 'x'", &env, &bare);
  const int32_t listeners = Table->GetCountAccessors();
  check.Prepare(TTdbRltnIdxSet{}, RltnIdx, 0);
  EXPECT_EQ(Table->GetCountAccessors(), listeners);
  EXPECT_EQ(bare.AccessorSet(), nullptr);
  EXPECT_TRUE(check.Evaluate(RltnIdx, Record({u"Nagy", u"3"})));
  EXPECT_FALSE(check.Evaluate(RltnIdx, Record({u"Nagy", u"0"})));
  EXPECT_FALSE(check.Evaluate(RltnIdx, Record({u"x", u"3"})));
  EXPECT_EQ(Table->GetCountAccessors(), listeners);
  EXPECT_EQ(bare.AccessorSet(), nullptr);
  // A copy carries the source tree along.
  auto copy = check.Clone();
  check.Unprepare();
  EXPECT_TRUE(copy->Evaluate(RltnIdx, Record({u"Nagy", u"3"})));
  // No such relation: no accessor to read the record with.
  EXPECT_EQ(ErrorCodeOf([&] {
              copy->Evaluate(RltnIdx + 1, Record({u"Nagy", u"3"}));
            }),
            kTdbeNonCritical);
}

TEST_F(SqlConditions, EvaluatesAForeignRecordAndRestoresTheAccessor) {
  Row({u"Kovács", u"5"});
  auto c = Condition(Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"10"))));
  EXPECT_FALSE(c->Evaluate());
  const std::vector<uint8_t> own(Accessor().RecordPtr().begin(), Accessor().RecordPtr().end());

  EXPECT_TRUE(c->Evaluate(RltnIdx, Record({u"Nagy", u"20"})));
  EXPECT_FALSE(c->Evaluate());
  EXPECT_TRUE(std::equal(own.begin(), own.end(), Accessor().RecordPtr().begin()));

  // A copy evaluates at once, with a tree of its own.
  auto copy = c->Clone();
  EXPECT_TRUE(copy->Evaluate(RltnIdx, Record({u"Nagy", u"11"})));
  c.reset();
  EXPECT_FALSE(copy->Evaluate());

  // Failures leave the accessor's record as it was.
  auto failing =
      Condition(Where(Cmp(Product(Col(u"Qty"), dboDivide, Col(u"Qty")), tcoGreater, Int(u"0"))));
  const std::vector<uint8_t> zero = Record({u"Nulla", u"0"});
  EXPECT_NE(ErrorCodeOf([&] { failing->Evaluate(RltnIdx, zero); }), 0);
  EXPECT_TRUE(std::equal(own.begin(), own.end(), Accessor().RecordPtr().begin()));
  std::vector<uint8_t> shorter(zero.begin(), zero.end() - 1);
  EXPECT_EQ(ErrorCodeOf([&] { failing->Evaluate(RltnIdx, shorter); }), kTdbeNonCritical);
  EXPECT_EQ(ErrorCodeOf([&] { failing->Evaluate(RltnIdx + 1, zero); }), kTdbeNonCritical);
  EXPECT_TRUE(std::equal(own.begin(), own.end(), Accessor().RecordPtr().begin()));
}

// A condition read from its text that is one AND chain with number columns
// against constants answers every row of a walk in one step: its answers
// and relations are the tree's own, with NULLs, negations, a float
// constant, and factors of other kinds between the number comparisons.
TEST_F(SqlConditions, OneStepChainAnswersAsTheTree) {
  // Name, Qty, Price, Flag, Day, Big
  Row({u"a", u"3", u"1.5", u"True", nullptr, u"10"});
  Row({u"b", u"5", nullptr, u"False", nullptr, u"20"});
  Row({u"c", u"7", u"2.5", nullptr, nullptr, nullptr});
  Row({u"d", nullptr, u"0.5", u"True", nullptr, u"-4"});
  Row({u"b", u"-2147483648", u"3", u"True", nullptr, u"9223372036854775807"});
  struct TCase {
    const char16_t* Where;
    std::string Holds;  // the names of the rows it holds for
  } cases[] = {
      {u"Qty > 4", "bc"},
      {u"Qty >= 3 AND Qty < 7", "ab"},
      {u"NOT Qty = 5 AND Qty <> 7", "ab"},
      {u"Qty > 4.5 AND Big < 20", ""},
      {u"Qty < 6.5 AND Big >= -4", "abb"},
      {u"Qty < 6 AND Name <> 'b'", "a"},
      {u"Name <> 'b' AND Qty < 6", "a"},
      {u"Price > 1 AND Qty > 0", "ac"},
      {u"Qty > 0 AND Price > 1 AND Big > 0", "a"},
      {u"Flag IS NOT NULL AND Qty < 4", "ab"},
      {u"NOT Qty > 4 AND NOT Big > 15", "a"},
      {u"Qty IS NULL OR Qty > 6", "cd"},
      {u"Big = 9223372036854775807 AND Qty = -2147483648", "b"},
  };
  TTplDbEnvironment env(nullptr, &Catalog);
  Table->SetRights(kTdbWriteRights);
  for (const TCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Where));
    TTdbSqlCondition condition(c.Where, &env, &Context);
    condition.Prepare(TTdbRltnIdxSet{}, RltnIdx, 0);
    std::string holds;
    for (int32_t r = 1; r <= Table->RecordCount(); ++r) {
      ASSERT_EQ(Accessor().GotoRecord(r), 0);
      std::u16string name;
      Table->GetAsStringW(Accessor().RecordPtr(), 1, name);
      if (AnswerAsTree(condition, "row " + std::to_string(r))) holds += dwUtf16ToUtf8(name);
    }
    EXPECT_EQ(holds, c.Holds);
    // A record in edit answers with the values being edited, and no row
    // (the empty side of an outer join) as its NULLs do, as in the tree.
    ASSERT_EQ(Accessor().GotoRecord(1), 0);
    ASSERT_EQ(Accessor().Edit(), 0);
    ASSERT_EQ(Accessor().SetAsStringW(2, u"6", false), 0);
    ASSERT_EQ(Accessor().SetAsStringW(6, u"-1", false), 0);
    for (const bool edited : {true, false}) {
      if (!edited) Accessor().ToBoT();
      AnswerAsTree(condition, edited ? "edited" : "no row");
    }
    Accessor().Cancel();
  }
}

// The step works out where the columns lie once for the relation's
// definitions: a condition prepared before the relation was defined anew
// under the same accessor reads the column as the tree does, never by
// the place worked out before.
TEST_F(SqlConditions, OneStepChainFollowsADefinitionChange) {
  Row({u"a", u"3"});
  Row({u"b", u"300"});
  TTplDbEnvironment env(nullptr, &Catalog);
  TTdbSqlCondition condition(u"Qty > 4 AND Qty < 1000", &env, &Context);
  condition.Prepare(TTdbRltnIdxSet{}, RltnIdx, 0);
  const auto answers = [&] {
    std::string seen;
    for (int32_t r = 1; r <= Table->RecordCount(); ++r) {
      EXPECT_EQ(Accessor().GotoRecord(r), 0);
      seen += AnswerAsTree(condition, "row " + std::to_string(r)) ? '1' : '0';
    }
    return seen;
  };
  EXPECT_EQ(answers(), "01");
  // Qty becomes a column that holds no NULL: its slot loses the indicator
  // and the records' bytes read as other numbers.
  ASSERT_EQ(Table->Close(), 0);
  Table->Schema.Replace(1, LevelColumn(u"Qty", kTdbColLongInt, 6, false));
  ASSERT_EQ(Table->Open(false), 0);
  const std::string after = answers();
  EXPECT_NE(after, "01");
}

}  // namespace
}  // namespace tdb_test

namespace tdb_test {
namespace {

// A condition gets no parameter list: a parameter fails at preparation
// unless the init-nodes visitor handed its factors one.
TEST_F(SqlConditions, ParametersNeedAVariableList) {
  struct Case {
    const char* Name;
    bool WithList;
    int16_t Code;
  } cases[] = {{"no list", false, 50}, {"list with p", true, 0}};
  for (const auto& c : cases) {
    TTdbSqlVariableList list;
    list.AddVariable(std::make_unique<TTdbSqlVariable>(u"p", nullptr));
    Cond tree = Where(Cmp(Col(u"Qty"), tcoEqual, Param(u"p")));
    TTdbInitNodesVisitor visitor(c.WithList ? &list : nullptr);
    tree->TraverseDepthFirst(visitor);
    EXPECT_EQ(ErrorCodeOf([&] { tree->Prepare(Context, 0, OuterReferences); }), c.Code) << c.Name;
  }
}

}  // namespace
}  // namespace tdb_test

namespace tdb_test {
namespace {

// An accessor before its first record reads an empty record of its own
// whenever asked: the record handed in must still be the one evaluated.
TEST_F(SqlConditions, ForeignRecordOfAnAccessorWithoutPosition) {
  Row({u"Kovács", u"5"});
  Accessor().ToBoT();
  auto c = Condition(Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"10"))));
  EXPECT_TRUE(c->Evaluate(RltnIdx, Record({u"Nagy", u"20"})));
  EXPECT_FALSE(c->Evaluate(RltnIdx, Record({u"Nagy", u"2"})));
  EXPECT_EQ(Accessor().RecordNo(), -1);
  ASSERT_EQ(Accessor().GotoRecord(1), 0);
  EXPECT_FALSE(c->Evaluate());
}

}  // namespace
}  // namespace tdb_test
