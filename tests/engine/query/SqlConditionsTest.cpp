/*
 * Checks TTdbSqlCondition built from text, built from a prepared tree and copied with Clone. The
 * conditions share the fixture's Context, and with it the primary relation and the accessor's
 * record, so the main concern is that preparing or evaluating puts this shared state back, also
 * when it fails. A condition has to be prepared before it is evaluated; the Condition helper does
 * this on the tree before wrapping it. The last test works on bare trees and shows how parameters
 * get their variable list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplDatabase.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/query/ExprTreeFixture.h"

namespace tdb_test {
namespace {

class SqlConditions : public ExprTreeFixture {
 protected:
  // A prepared condition over the fixture's table.
  std::unique_ptr<TTdbSqlCondition> Condition(Cond Tree) {
    // Prepare has to come first, as the tree is moved away in the next statement. The condition
    // gets a pointer to Context, which therefore has to outlive it.
    Prepare(*Tree);
    return std::make_unique<TTdbSqlCondition>(std::move(Tree), &Context);
  }
  // A record of the table with the column texts.
  std::vector<uint8_t> Record(std::vector<const char16_t*> Values) {
    // The buffer starts zeroed, and columns beyond the given values stay that way. Values[0] goes
    // to column 1, and a nullptr is stored as NULL.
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
  // Bits are set beforehand so that the comparison below shows Evaluate clearing the set and not
  // just leaving it alone.
  set.Bits[0] = 0xFF;
  EXPECT_TRUE(empty.Evaluate(set));
  EXPECT_EQ(set, TTdbRltnIdxSet{});
  EXPECT_EQ(empty.Syntax(), tesZidarAZE);

  TTdbSqlCondition unprepared(u"Qty = 1", &env, &Context);
  // A condition that has text but was never prepared raises error 7 instead of answering false.
  EXPECT_EQ(ErrorCodeOf([&] { unprepared.Evaluate(); }), 7);
}

TEST_F(SqlConditions, PrepareRestoresThePrimaryRelationOnFailure) {
  TTplDbEnvironment env(nullptr, &Catalog);
  TTdbSqlCondition c(u"Qty = 1", &env, &Context);
  // The 7 is a marker: Prepare is given RltnIdx, and after its failure the marker has to be back.
  Accessors.SetPrimaryRltnIdx(7);
  EXPECT_NE(ErrorCodeOf([&] { c.Prepare(TTdbRltnIdxSet{}, RltnIdx, 0); }), 0);
  EXPECT_EQ(Accessors.PrimaryRltnIdx(), 7);
  // An empty set of relations means all the catalog's.
  EXPECT_EQ(env.AvailableRltnIdxs(), Catalog.LegalFiles());
}

TEST_F(SqlConditions, EvaluatesAForeignRecordAndRestoresTheAccessor) {
  Row({u"Kovács", u"5"});
  auto c = Condition(Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"10"))));
  EXPECT_FALSE(c->Evaluate());
  // The bytes are copied because RecordPtr is a view of the accessor's buffer, which a foreign
  // evaluation could overwrite.
  const std::vector<uint8_t> own(Accessor().RecordPtr().begin(), Accessor().RecordPtr().end());

  // The foreign Qty 20 is above 10, the accessor's own 5 is not, so the false that follows shows
  // that the own record is back.
  EXPECT_TRUE(c->Evaluate(RltnIdx, Record({u"Nagy", u"20"})));
  EXPECT_FALSE(c->Evaluate());
  EXPECT_TRUE(std::equal(own.begin(), own.end(), Accessor().RecordPtr().begin()));

  // A copy evaluates at once, with a tree of its own.
  auto copy = c->Clone();
  EXPECT_TRUE(copy->Evaluate(RltnIdx, Record({u"Nagy", u"11"})));
  // The original is destroyed while the copy is still in use; a shared tree would show here.
  c.reset();
  EXPECT_FALSE(copy->Evaluate());

  // Failures leave the accessor's record as it was.
  auto failing =
      Condition(Where(Cmp(Product(Col(u"Qty"), dboDivide, Col(u"Qty")), tcoGreater, Int(u"0"))));
  // A Qty of 0 makes Qty / Qty fail in the middle of evaluation, when the foreign record is
  // already in place.
  const std::vector<uint8_t> zero = Record({u"Nulla", u"0"});
  EXPECT_NE(ErrorCodeOf([&] { failing->Evaluate(RltnIdx, zero); }), 0);
  EXPECT_TRUE(std::equal(own.begin(), own.end(), Accessor().RecordPtr().begin()));
  // A buffer one byte short and a relation the condition does not use are both refused with 9999.
  std::vector<uint8_t> shorter(zero.begin(), zero.end() - 1);
  EXPECT_EQ(ErrorCodeOf([&] { failing->Evaluate(RltnIdx, shorter); }), 9999);
  EXPECT_EQ(ErrorCodeOf([&] { failing->Evaluate(RltnIdx + 1, zero); }), 9999);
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
    // The list exists in both cases, but only the second hands it to the visitor. The visitor has
    // to run before Prepare, which needs the variable behind p.
    TTdbInitNodesVisitor visitor(c.WithList ? &list : nullptr);
    tree->TraverseDepthFirst(visitor);
    EXPECT_EQ(ErrorCodeOf([&] { tree->Prepare(Context, 0, OuterReferences); }), c.Code) << c.Name;
  }
}

}  // namespace
}  // namespace tdb_test
