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
