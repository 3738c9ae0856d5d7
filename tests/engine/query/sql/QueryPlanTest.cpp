#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/sql/TdbResultSet.h"
#include "engine/query/sql/TdbSqlPlan.h"
#include "engine/query/tpl/TplBase.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"
#include "tests/engine/query/sql/PlanFixture.h"

namespace tdb::plan_test {
namespace {

class QueryPlan : public PlanFixture {
 protected:
  // Every row of the plan as the V values of Rels joined by "/", "-" for a
  // relation without a record.
  std::vector<std::string> Walk(TTdbQueryExecutionPlan& Plan, std::vector<TTdbRltnIdx> Rels) {
    std::vector<std::string> rows;
    Plan.Reset();
    while (Plan.FindNext()) {
      std::string row;
      for (TTdbRltnIdx r : Rels) {
        const int32_t v = Value(r, kV);
        row += (row.empty() ? "" : "/") + (v == kNull ? std::string("-") : std::to_string(v));
      }
      rows.push_back(row);
    }
    return rows;
  }
  // An ON or WHERE condition "L.K = R.K" that names both relations.
  FnCondition SameKey(TTdbRltnIdx L, TTdbRltnIdx R) {
    return FnCondition([this, L, R](TTdbRltnIdxSet& Used) {
      TdbIncludeRltnIdx(Used, L);
      TdbIncludeRltnIdx(Used, R);
      const int32_t l = Value(L, kK);
      return l != kNull && l == Value(R, kK);
    });
  }
};

using Rows = std::vector<std::string>;

TEST_F(QueryPlan, OneRelationWithoutConditionDeliversEveryRecord) {
  const TTdbRltnIdx a = Table("a", {{3, 30}, {1, 10}, {2, 20}});
  TTdbQueryExecutionPlan plan(Catalog());
  plan.InitFromRelation(*FContext, a);
  EXPECT_EQ(Walk(plan, {a}), (Rows{"30", "10", "20"}));
  ASSERT_TRUE(plan.SetIndex(a, 0));
  EXPECT_EQ(Walk(plan, {a}), (Rows{"10", "20", "30"}));
  EXPECT_EQ(plan.GetRltnPos(a), 0);
  EXPECT_EQ(plan.GetAccessor(a), &Accessor(a));
}

TEST_F(QueryPlan, JoinTypesDeliverMatchesAndUnmatchedRowsOnce) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}, {3, 30}});
  const TTdbRltnIdx b = Table("b", {{1, 100}, {3, 300}, {3, 301}, {4, 400}});
  FnCondition on = SameKey(a, b);
  struct Case {
    TTdbJoinType Join;
    Rows Expected;
  };
  const Case cases[] = {
      {tjtInnerJoin, {"10/100", "30/300", "30/301"}},
      {tjtLeftOuterJoin, {"10/100", "20/-", "30/300", "30/301"}},
      {tjtRightOuterJoin, {"10/100", "30/300", "30/301", "-/400"}},
      {tjtFullOuterJoin, {"10/100", "20/-", "30/300", "30/301", "-/400"}},
  };
  for (const Case& c : cases) {
    TTdbQueryExecutionPlan plan(Catalog());
    plan.BeginBuild(*FContext);
    plan.AddRelation(a);
    plan.AddRelation(b);
    plan.AddOperator(c.Join, &on);
    plan.EndBuild();
    EXPECT_EQ(Walk(plan, {a, b}), c.Expected) << int(c.Join);
    // A second run gives the same rows: the visited marks start afresh.
    EXPECT_EQ(Walk(plan, {a, b}), c.Expected) << int(c.Join);
  }
}

// The right side of a RIGHT or FULL join may be a join itself: its rows
// are the combinations of its relations, each delivered once, either with
// the left rows it joins or, when it joins none, with an empty left side.
TEST_F(QueryPlan, OuterJoinsOverAJoinedRightSide) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}, {3, 30}});
  const TTdbRltnIdx b = Table("b", {{1, 100}, {3, 300}, {3, 301}, {4, 400}});
  const TTdbRltnIdx c = Table("c", {{1, 1000}, {4, 4000}, {4, 4001}, {5, 5000}});
  FnCondition ab = SameKey(a, b), bc = SameKey(b, c);
  struct Case {
    TTdbJoinType Outer, Inner;
    Rows Expected;
  };
  const Case cases[] = {
      {tjtRightOuterJoin, tjtInnerJoin, {"10/100/1000", "-/400/4000", "-/400/4001"}},
      {tjtFullOuterJoin,
       tjtInnerJoin,
       {"10/100/1000", "20/-/-", "30/-/-", "-/400/4000", "-/400/4001"}},
      // Right rows with an empty part of their own are rows all the same.
      {tjtRightOuterJoin,
       tjtLeftOuterJoin,
       {"10/100/1000", "30/300/-", "30/301/-", "-/400/4000", "-/400/4001"}},
      {tjtFullOuterJoin,
       tjtFullOuterJoin,
       {"10/100/1000", "20/-/-", "30/300/-", "30/301/-", "-/400/4000", "-/400/4001", "-/-/5000"}},
      {tjtLeftOuterJoin, tjtInnerJoin, {"10/100/1000", "20/-/-", "30/-/-"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.Outer) + " over " + std::to_string(k.Inner));
    TTdbQueryExecutionPlan plan(Catalog());
    plan.BeginBuild(*FContext);
    plan.AddRelation(a);
    plan.AddRelation(b);
    plan.AddRelation(c);
    plan.AddOperator(k.Inner, &bc);
    plan.AddOperator(k.Outer, &ab);
    plan.EndBuild();
    EXPECT_EQ(Walk(plan, {a, b, c}), k.Expected);
    EXPECT_EQ(Walk(plan, {a, b, c}), k.Expected);
  }
}

// A row condition that fails for the left row alone must not keep the
// join from meeting the right rows that left row joins: they are joined,
// and so never delivered with an empty left side.
TEST_F(QueryPlan, RightJoinMeetsEveryJoinedRightRowDespiteRejectedLeftRows) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}, {3, 30}});
  const TTdbRltnIdx b = Table("b", {{1, 100}, {3, 300}, {3, 301}, {4, 400}});
  const TTdbRltnIdx c = Table("c", {{3, 1}, {4, 2}});
  FnCondition ab = SameKey(a, b), bc = SameKey(b, c);
  FnCondition leftEmpty([&](TTdbRltnIdxSet& Used) {
    TdbIncludeRltnIdx(Used, a);
    return Value(a, kV) == kNull;
  });
  for (const bool joinedRight : {false, true}) {
    SCOPED_TRACE(joinedRight);
    TTdbQueryExecutionPlan plan(Catalog());
    plan.BeginBuild(*FContext);
    plan.AddRelation(a);
    plan.AddRelation(b);
    if (joinedRight) {
      plan.AddRelation(c);
      plan.AddOperator(tjtInnerJoin, &bc);
    }
    plan.AddOperator(tjtRightOuterJoin, &ab);
    plan.EndBuild();
    plan.SetSearchCondition(&leftEmpty);
    EXPECT_EQ(Walk(plan, {a, b}), Rows{"-/400"});
  }
}

TEST_F(QueryPlan, RejectedFirstRelationSkipsAllInnerCombinations) {
  const TTdbRltnIdx a = Table("a", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  const TTdbRltnIdx b = Table("b", {{1, 1}, {2, 2}, {3, 3}, {4, 4}});
  const TTdbRltnIdx c = Table("c", {{1, 1}, {2, 2}, {3, 3}});
  FnCondition where([&](TTdbRltnIdxSet& Used) {
    TdbIncludeRltnIdx(Used, a);
    return Value(a, kV) == 3;
  });
  TTdbQueryExecutionPlan plan(Catalog());
  plan.BeginBuild(*FContext);
  plan.AddRelation(a);
  plan.AddRelation(b);
  plan.AddOperator(tjtCrossJoin, nullptr);
  plan.AddRelation(c);
  plan.AddOperator(tjtCrossJoin, nullptr);
  plan.EndBuild();
  plan.SetSearchCondition(&where);
  int32_t outerCalls = 0;
  plan.SetOnNeedOuterReferences([&] { ++outerCalls; });
  EXPECT_EQ(Walk(plan, {a, b, c}).size(), 12u);
  // Four rejected first rows cost one row each, not twelve.
  EXPECT_EQ(plan.RowAccessCount(), 4 + 12);
  EXPECT_EQ(outerCalls, plan.RowAccessCount());
}

TEST_F(QueryPlan, KeyLinkReadsOneRangePerOuterRow) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}, {9, 90}});
  std::vector<std::pair<int32_t, int32_t>> many;
  for (int32_t i = 0; i < 30; ++i)
    many.push_back({i % 10 + 1, 100 + i});
  const TTdbRltnIdx b = Table("b", many);
  const TTdbSortDef va = KeyVector(a), vb = KeyVector(b);
  for (bool swapped : {false, true}) {
    TTdbQueryExecutionPlan plan(Catalog());
    plan.BeginBuild(*FContext);
    plan.AddRelation(a);
    plan.AddRelation(b);
    // Given the wrong way round, the link is turned to the sides.
    if (swapped)
      plan.AddOperator(tjtInnerJoin, b, a, &vb, &va);
    else
      plan.AddOperator(tjtInnerJoin, a, b, &va, &vb);
    plan.EndBuild();
    EXPECT_TRUE(plan.HasLink(b, a));
    EXPECT_EQ(Walk(plan, {a, b}), (Rows{"10/100", "10/110", "10/120", "20/101", "20/111", "20/121",
                                        "90/108", "90/118", "90/128"}));
    // Only the rows of each range are produced, not 3 x 30.
    EXPECT_EQ(plan.RowAccessCount(), 9);
  }
}

TEST_F(QueryPlan, LinkValueThatCannotBeStoredGivesNoRightRows) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {70000, 20}});
  // 70000 does not fit the narrow key; cut to 16 bits it would be 4464.
  const TTdbRltnIdx b = Table("b", {{1, 100}, {4464, 200}}, kTdbColInt16);
  const TTdbSortDef va = KeyVector(a), vb = KeyVector(b);
  for (TTdbJoinType join : {tjtInnerJoin, tjtLeftOuterJoin}) {
    TTdbQueryExecutionPlan plan(Catalog());
    plan.BeginBuild(*FContext);
    plan.AddRelation(a);
    plan.AddRelation(b);
    plan.AddOperator(join, a, b, &va, &vb);
    plan.EndBuild();
    EXPECT_EQ(Walk(plan, {a, b}), join == tjtInnerJoin ? Rows{"10/100"} : (Rows{"10/100", "20/-"}));
  }
}

TEST_F(QueryPlan, BuildingAndInitialisingRefuseBadPlans) {
  const TTdbRltnIdx a = Table("a", {{1, 10}});
  const TTdbRltnIdx b = Table("b", {{1, 100}});
  const TTdbRltnIdx c = Table("c", {{1, 1000}});
  const TTdbSortDef va = KeyVector(a), vb = KeyVector(b), vbv = KeyVector(b, u"V");
  auto message = [](const std::function<void()>& Fn) -> std::string {
    try {
      Fn();
    } catch (const ETdbEngine& e) {
      return "engine " + std::to_string(e.Code());
    } catch (const Exception& e) {
      return dwUtf16ToUtf8(e.Message());
    }
    return "";
  };
  TTdbQueryExecutionPlan plan(Catalog());
  EXPECT_EQ(message([&] {
              plan.BeginBuild(*FContext);
              plan.AddRelation(a);
              plan.AddRelation(b);
              plan.AddOperator(tjtInnerJoin, a, c, &va, &vb);
            }),
            "Invalid link");
  Services().SetAutoCreateIndexes(false);
  EXPECT_EQ(message([&] {
              plan.BeginBuild(*FContext);
              plan.AddRelation(a);
              plan.AddRelation(b);
              plan.AddOperator(tjtInnerJoin, a, b, &va, &vbv);
              plan.EndBuild();
              plan.Initialize();
            }),
            "Could not create index.");
  // With automatic indexes the missing link index is made.
  Services().SetAutoCreateIndexes(true);
  EXPECT_EQ(message([&] { plan.Initialize(); }), "");
}

TEST_F(QueryPlan, ReadFailureEndsTheSearchAsAnError) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}, {3, 30}});
  Accessor(a).SetFilter(std::make_unique<FailingFilter>(2));
  TTdbQueryExecutionPlan plan(Catalog());
  plan.InitFromRelation(*FContext, a);
  EXPECT_EQ(Walk(plan, {a}), (Rows{"10"}));
  EXPECT_EQ(plan.LastFindResult(), tqfError);
}

TEST_F(QueryPlan, FixedRecordAndCopyAndText) {
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}});
  const TTdbRltnIdx b = Table("b", {{1, 100}, {2, 200}});
  FnCondition on = SameKey(a, b);
  TTdbQueryExecutionPlan plan(Catalog());
  plan.BeginBuild(*FContext);
  plan.AddRelation(a);
  plan.AddRelation(b);
  plan.AddOperator(tjtLeftOuterJoin, &on);
  plan.EndBuild();
  EXPECT_NE(plan.GetExpressionText().find(u"\r\nLJ "), std::u16string::npos);
  // The hit list reaches the accessor, and the leaf then keeps its order.
  TTdbFulltextResult hits(10);
  ASSERT_TRUE(plan.SetFulltextResult(b, &hits));
  EXPECT_FALSE(plan.SetFulltextResult(b, &hits));
  EXPECT_FALSE(plan.SetIndex(b, 0));
  plan.Reset();
  EXPECT_NE(Accessor(b).FullTextResult(), nullptr);
  ASSERT_TRUE(plan.SetFixedRecord(a, 2));
  EXPECT_EQ(Walk(plan, {a, b}), (Rows{"20/200"}));
  auto copy = TTdbQueryExecutionPlan::CreateCopy(plan);
  EXPECT_EQ(Walk(*copy, {a, b}), (Rows{"20/200"}));
  EXPECT_EQ(copy->GetRltnPos(b), 1);
}

}  // namespace
}  // namespace tdb::plan_test

namespace tdb::plan_test {
namespace {

using tdb_test::And;
using tdb_test::Cmp;
using tdb_test::Col;
using tdb_test::Int;
using tdb_test::Where;

TEST_F(QueryPlan, SelectPlanOrdersByRatingAndReadsKeyRanges) {
  Services().SetAutoCreateIndexes(false);
  const TTdbRltnIdx b = Table("b", [] {
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (int32_t i = 0; i < 30; ++i)
      rows.push_back({i % 10 + 1, 100 + i});
    return rows;
  }());
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}, {3, 30}});
  TTdbSqlSelectExpression select(&Catalog());
  // FROM b, a: the better rated a goes first all the same.
  select.TableReferenceList().Add(std::make_unique<TTdbSqlTableReference>(u"b"));
  select.TableReferenceList().Add(std::make_unique<TTdbSqlTableReference>(u"a"));
  select.SetSearchCondition(
      And(Cmp(Col(u"a.K"), tcoEqual, Col(u"b.K")), Cmp(Col(u"a.V"), tcoEqual, Int(u"20"))));
  TTplContext context(nullptr, FContext.get());
  select.SearchCondition()->Prepare(context, 0, {});
  TTdbResultSet result(Catalog(), u"SimpleResultSet1");
  result.SetAccessors(FContext.get());
  TTdbQueryExecutionPlan::BuildPlan(Catalog(), select, context, result);
  TTdbQueryExecutionPlan& plan = *result.QueryExecutionPlan();
  EXPECT_EQ(plan.GetRltnPos(a), 0);
  EXPECT_EQ(plan.GetRltnPos(b), 1);
  EXPECT_EQ(Walk(plan, {a, b}), (Rows{"20/101", "20/111", "20/121"}));
  // b is read by its key range only; each rejected a row costs one row.
  EXPECT_EQ(plan.RowAccessCount(), 1 + 3 + 1);
}

TEST_F(QueryPlan, SelectPlanSwapsJoinSidesButNeverALeftJoin) {
  Services().SetAutoCreateIndexes(false);
  const TTdbRltnIdx a = Table("a", {{1, 10}, {2, 20}});
  const TTdbRltnIdx b = Table("b", {{1, 100}, {3, 300}});
  struct Case {
    TTdbJoinType Join;
    bool RateB;  // a WHERE on b.V makes b the better rated side
    TTdbRltnIdx First;
    Rows Expected;
  };
  const Case cases[] = {
      // Equal ratings: RIGHT turns into b LEFT JOIN a.
      {tjtRightOuterJoin, false, b, {"10/100", "-/300"}},
      {tjtLeftOuterJoin, true, a, {"10/100"}},
      {tjtInnerJoin, true, b, {"10/100"}},
  };
  for (const Case& c : cases) {
    // A leaf without a range leaves its accessor's path and range alone:
    // start from plain accessors.
    Accessor(a).Reset();
    Accessor(b).Reset();
    TTdbSqlSelectExpression select(&Catalog());
    auto join = std::make_unique<TTdbSqlTableReference>();
    join->SetJoinType(c.Join);
    join->SetTableReferenceLeft(std::make_unique<TTdbSqlTableReference>(u"a"));
    join->SetTableReferenceRight(std::make_unique<TTdbSqlTableReference>(u"b"));
    join->SetJoinCondition(Where(Cmp(Col(u"a.K"), tcoEqual, Col(u"b.K"))));
    TTplContext context(nullptr, FContext.get());
    join->JoinCondition()->Prepare(context, 0, {});
    select.TableReferenceList().Add(std::move(join));
    if (c.RateB) {
      select.SetSearchCondition(Where(Cmp(Col(u"b.V"), tcoEqual, Int(u"100"))));
      select.SearchCondition()->Prepare(context, 0, {});
    }
    TTdbResultSet result(Catalog(), u"SimpleResultSet1");
    result.SetAccessors(FContext.get());
    TTdbQueryExecutionPlan::BuildPlan(Catalog(), select, context, result);
    TTdbQueryExecutionPlan& plan = *result.QueryExecutionPlan();
    EXPECT_EQ(plan.GetRltnPos(c.First), 0) << int(c.Join);
    EXPECT_EQ(Walk(plan, {a, b}), c.Expected) << int(c.Join);
  }
}

}  // namespace
}  // namespace tdb::plan_test
