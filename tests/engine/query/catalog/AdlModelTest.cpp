// The automatic data-link model: the trees Recalc builds from link
// columns, relation columns and static links, and the static links an
// operation appends and takes back.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/dwUnicode.h"
#include "engine/query/sql/TdbSqlPlan.h"
#include "tests/engine/query/catalog/LinksFixture.h"

namespace tdb::links_test {
namespace {

// Shared fixture for the link model cases, where a whole tree can be compared as one string
// instead of relation by relation.
class AdlModel : public LinksFixture {
 protected:
  // "parent/type/data" of each relation, joined by " ".
  std::string Tree(std::initializer_list<TTdbRltnIdx> Relations) {
    // The entries follow the order of the argument list, not the depth in the tree. A relation
    // without a parent, the primary included, reads "0/0/0".
    std::string text;
    for (TTdbRltnIdx i : Relations) {
      if (!text.empty()) text += " ";
      text += std::to_string(Model().GetParentRltnIdx(i)) + "/" +
              std::to_string(Model().GetLinkType(i)) + "/" + std::to_string(Model().GetLinkData(i));
    }
    return text;
  }
};

// The same two link columns are walked from each possible root. With makers as primary, motors
// hangs below makers and parts below motors, both by type 2; with parts as primary both links turn
// round and become type 3. The third number stays 3 for parts-motors and 4 for motors-makers in
// either direction.
TEST_F(AdlModel, LinkColumnsAndBackLinksHangTheTablesBelowThePrimary) {
  const TTdbRltnIdx motors = OpenTable("motors");
  const TTdbRltnIdx parts = OpenTable("parts");
  // Nothing here opens makers explicitly; opening motors, whose link column refers to it, has
  // already registered it.
  const TTdbRltnIdx makers = Idx("makers");
  ASSERT_GT(makers, 0);
  // Types: 2 link column of the child, 3 link column of the parent.
  struct Case {
    TTdbRltnIdx Primary;
    std::string Shape;  // motors, parts, makers
  } cases[] = {
      {motors, "0/0/0 " + std::to_string(motors) + "/2/3 " + std::to_string(motors) + "/3/4"},
      {parts, std::to_string(parts) + "/3/3 0/0/0 " + std::to_string(motors) + "/3/4"},
      {makers, std::to_string(makers) + "/2/4 " + std::to_string(motors) + "/2/3 0/0/0"},
      {0, "0/0/0 0/0/0 0/0/0"},
  };
  // No reset is needed between cases, since setting a primary rebuilds the tree. Primary 0 leaves
  // all three without a parent.
  for (const Case& c : cases) {
    ASSERT_EQ(Model().SetPrimaryRltnIdx(c.Primary), 0);
    EXPECT_EQ(Tree({motors, parts, makers}), c.Shape) << "primary " << c.Primary;
  }
  // The indexes that carry the links.
  ASSERT_EQ(Model().SetPrimaryRltnIdx(makers), 0);
  // The two index calls answer 1 when they succeed, while GetEquateJoinStr answers 0. The join
  // text puts the child's column on the left.
  std::u16string child, parent, join;
  EXPECT_EQ(Model().GetChildIndexDesc(parts, motors, child), 1);
  EXPECT_EQ(Model().GetParentIndexDesc(parts, motors, parent), 1);
  EXPECT_EQ(child, u"Motor");
  EXPECT_EQ(parent, u"Id");
  EXPECT_EQ(Model().GetEquateJoinStr(parts, motors, join), 0);
  EXPECT_EQ(join, u" parts[Motor]= motors[Id]");
  // Not the parent: nothing.
  EXPECT_EQ(Model().GetEquateJoinStr(parts, makers, join), 0);
  // The variable still held the join from the call before, so this also shows that the call clears
  // its output when there is no such parent.
  EXPECT_EQ(join, u"");
}

// By its Motor column parts would hang below motors as type 2. The static link ties it straight to
// makers instead: type 1, with the number of the link, 1, as its data, the same number
// GetStaticLinkStr takes. Motors keeps its link column.
TEST_F(AdlModel, AStaticJoinComesBeforeTheLinkColumns) {
  const TTdbRltnIdx motors = OpenTable("motors");
  const TTdbRltnIdx parts = OpenTable("parts");
  const TTdbRltnIdx makers = Idx("makers");
  ASSERT_EQ(Model().SetStaticLink(u"parts[Name]=makers[Name]", false), 0);
  ASSERT_EQ(Model().SetPrimaryRltnIdx(makers), 0);
  EXPECT_EQ(Tree({motors, parts}),
            std::to_string(makers) + "/2/4 " + std::to_string(makers) + "/1/1");
  EXPECT_EQ(Model().GetStaticLinkStr(1), u"$parts[Name]=$makers[Name]");
  // Link numbers start at 1; one past the last gives an empty string rather than an error.
  EXPECT_EQ(Model().GetStaticLinkStr(2), u"");
  std::u16string own;
  EXPECT_EQ(Model().GetChildIndexDesc(parts, makers, own), 1);
  EXPECT_EQ(own, u"Name");
}

// A relation column keeps its pairs in a table of its own, so makers is two steps away from kits:
// the pairs table is the child of kits through its column 1, and makers is reached from the pairs
// through column 2.
TEST_F(AdlModel, ARelationColumnChainsThroughItsRelationTable) {
  Create("kits", {{u"Tags", kTdbColRelation, u"makers"}});
  const TTdbRltnIdx kits = OpenTable("kits");
  const TTdbRltnIdx makers = Idx("makers");
  const auto* column = dynamic_cast<const TTdbAdlColumnDef*>(Rel(kits).GetColumnDef(3));
  ASSERT_NE(column, nullptr);
  const TTdbRltnIdx pairs = column->LinkedRltnIdx();
  ASSERT_GT(pairs, 0);
  ASSERT_EQ(column->RelatedRltnIdx(), makers);
  ASSERT_EQ(Model().SetPrimaryRltnIdx(kits), 0);
  EXPECT_EQ(Tree({pairs, makers}), std::to_string(kits) + "/2/1 " + std::to_string(pairs) + "/3/2");
}

// Only parts is passed in. The mark climbs the chain parts, motors, makers, so the primary ends up
// in the set as well.
TEST_F(AdlModel, OuterRelationsMarkTheirParents) {
  const TTdbRltnIdx motors = OpenTable("motors");
  const TTdbRltnIdx parts = OpenTable("parts");
  const TTdbRltnIdx makers = Idx("makers");
  ASSERT_EQ(Model().SetPrimaryRltnIdx(makers), 0);
  TTdbRltnIdxSet outer;
  TdbIncludeRltnIdx(outer, parts);
  ASSERT_EQ(Model().SetOuterRelations(outer), 0);
  EXPECT_TRUE(TdbRltnIdxInSet(Model().OuterRelations(), parts));
  EXPECT_TRUE(TdbRltnIdxInSet(Model().OuterRelations(), motors));
  EXPECT_TRUE(TdbRltnIdxInSet(Model().OuterRelations(), makers));
}

// The list grows to four links: motors-makers set for good, extra-parts, then after the mark
// parts-makers and extra-makers. Closing extra drops the second and fourth, and the release then
// drops parts-makers. A mark that was just the list length, 2, would release nothing here, because
// two links are left by then.
TEST_F(AdlModel, ReleaseRemovesExactlyTheLinksAppendedAfterTheMark) {
  Create("extra", {});
  OpenTable("motors");
  OpenTable("parts");
  const TTdbRltnIdx extra = OpenTable("extra");
  ASSERT_EQ(Model().SetStaticLink(u"motors[Name]=makers[Name]", false), 0);
  ASSERT_EQ(Model().AppendStaticLink(u"extra[Name]=parts[Name]"), 0);
  const int32_t mark = Model().MarkStaticLinks();
  ASSERT_EQ(Model().AppendStaticLink(u"parts[Name]=makers[Name]"), 0);
  ASSERT_EQ(Model().AppendStaticLink(u"extra[Name]=makers[Name]"), 0);
  // The link made with SetStaticLink is not counted, which is also why the release leaves it in
  // place.
  ASSERT_EQ(Model().AppendedCount(), 3);
  // Closing extra takes two links with it, one of them older than the mark.
  ASSERT_EQ(Catalog().TryCloseRelation(extra, false, true), 0);
  ASSERT_EQ(Model().LinkCount(), 2);
  Model().ReleaseLinks(mark);
  ASSERT_EQ(Model().LinkCount(), 1);
  EXPECT_EQ(Model().GetStaticLinkStr(1), u"$motors[Name]=$makers[Name]");
  EXPECT_EQ(Model().AppendedCount(), 0);
  Model().ClearStaticLinks();
  EXPECT_EQ(Model().LinkCount(), 0);
}

// An operation that appends its own links and restores the model gets the
// serial of the inputs back only when nothing else changed meanwhile.
TEST_F(AdlModel, RestoringTheLinksGivesTheSerialBackOnlyWhenNothingElseChanged) {
  OpenTable("motors");
  OpenTable("parts");
  const TTdbRltnIdx makers = Idx("makers");
  struct Case {
    const char* Between;
    bool SameSerial;
  } cases[] = {
      {"nothing", true},          {"appended link", true},        {"link set for good", false},
      {"outer relations", false}, {"relation registered", false},
  };
  for (const Case& c : cases) {
    // A link set for good may outlive its case, so each round starts from an empty list, and the
    // serial is read only after this clearing.
    Model().ClearStaticLinks();
    const uint64_t before = Model().InputSerial();
    // The saved state covers the primary as well as the links: it is moved to makers below and
    // expected back at 0 after the restore.
    const TTdbAdlModel::TSavedLinks saved = Model().SaveLinks();
    ASSERT_EQ(Model().AppendStaticLink(u"parts[Name]=makers[Name]"), 0);
    ASSERT_EQ(Model().SetPrimaryRltnIdx(makers), 0);
    EXPECT_NE(Model().InputSerial(), before);
    const std::string between = c.Between;
    // A further appended link is undone by the restore like the first one, so the old serial is
    // valid again.
    if (between == "appended link") {
      ASSERT_EQ(Model().AppendStaticLink(u"motors[Name]=makers[Name]"), 0);
    }
    if (between == "link set for good") {
      ASSERT_EQ(Model().SetStaticLink(u"motors[Name]=makers[Name]", false), 0);
    }
    if (between == "outer relations") {
      // Even an empty set counts as a change of the inputs.
      TTdbRltnIdxSet none{};
      ASSERT_EQ(Model().SetOuterRelations(none), 0);
    }
    if (between == "relation registered") Model().RelationsChanged();
    Model().RestoreLinks(saved);
    EXPECT_EQ(Model().PrimaryRltnIdx(), 0) << between;
    EXPECT_EQ(Model().InputSerial() == before, c.SameSerial) << between;
  }
}

TEST_F(AdlModel, RefusesLinksItCannotUse) {
  OpenTable("motors");
  struct Case {
    const char16_t* Link;
    int16_t Result;
  } cases[] = {
      {u"motors[Qty]=makers[Name]", -146},   // a number to a text
      {u"motors[Name]=nowhere[Name]", -88},  // a table that is not open
      {u"motors[Nothing]=makers[Name]", -98},
      {u"motors Name", -56},  // no bracket
  };
  for (const Case& c : cases) {
    // A refused link must leave the list as it was, so the count is checked after each case.
    EXPECT_EQ(Model().SetStaticLink(c.Link, false), c.Result) << dwUtf16ToUtf8(c.Link);
    EXPECT_EQ(Model().LinkCount(), 0);
  }
  EXPECT_EQ(Model().SetStaticLink(u"motors[Name]=makers[Name]", true), 0);
  EXPECT_EQ(Model().LinkCount(), 0);  // only tested
}

// Only parts is asked for, yet the plan has three leaves, because it needs motors and makers to
// get from the primary down to parts. With makers fixed on record 1, acme, it finds m1 and through
// it p1 and p2.
TEST_F(AdlModel, ThePlanOfTheLinksJoinsEachChildToItsParent) {
  const TTdbRltnIdx motors = OpenTable("motors");
  const TTdbRltnIdx parts = OpenTable("parts");
  const TTdbRltnIdx makers = Idx("makers");
  const int32_t acme = Add(makers, u"acme");
  Add(makers, u"other");
  const int32_t m1 = Add(motors, u"m1", kMaker, acme);
  Add(motors, u"m2", kMaker, acme + 1);
  Add(parts, u"p1", kMotor, m1);
  Add(parts, u"p2", kMotor, m1);
  ASSERT_EQ(Model().SetPrimaryRltnIdx(makers), 0);
  TTdbQueryExecutionPlan plan(Catalog());
  TTdbRltnIdxSet used;
  TdbIncludeRltnIdx(used, parts);
  plan.InitFromAdlModel(Model(), Catalog().AccessorSet(), used);
  EXPECT_EQ(plan.LeafCount(), 3);
  plan.SetFixedRecord(makers, 1);
  plan.Reset();
  std::u16string rows;
  while (plan.FindNext()) {
    std::u16string name;
    Rel(parts).GetAsStringW(plan.GetAccessor(parts)->RecordPtrExc(), kName, name);
    rows += name + u";";
  }
  EXPECT_EQ(rows, u"p1;p2;");
}

}  // namespace
}  // namespace tdb::links_test
