// Master/detail links of a cursor: detail lists that follow the master,
// static, self and relation-column links, linked appends and exporting a
// cursor's records into another table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/LockSessionProcess.h"
#include "tests/engine/query/catalog/LinksFixture.h"

namespace tdb::links_test {
namespace {

class CursorLinks : public LinksFixture {
 protected:
  void SetUp() override {
    LinksFixture::SetUp();
    FMotors = OpenTable("motors");
    FParts = OpenTable("parts");
    FMakers = Idx("makers");
    FAcme = Add(FMakers, u"acme");
    FOther = Add(FMakers, u"other");
    Add(FMakers, u"idle");
    FM1 = Add(FMotors, u"m1", kMaker, FAcme, kQty, 5);
    Add(FMotors, u"m2", kMaker, FOther, kQty, 7);
    Add(FMotors, u"m3", kMaker, FAcme, kQty, 5);
    Add(FMotors, u"m0", kMaker, FAcme, kQty, 9);
  }
  // The model as the tests found it: no links, no primary, no alias.
  void ExpectModelRestored() {
    EXPECT_EQ(Model().LinkCount(), 0);
    EXPECT_EQ(Model().PrimaryRltnIdx(), 0);
    for (TTdbRltnIdx i = 1; i <= Catalog().MaxRltnIdx(); ++i)
      EXPECT_EQ(Rel(i).Name().rfind(u"Alias", 0), std::u16string::npos);
  }

  TTdbRltnIdx FMotors = 0, FParts = 0, FMakers = 0;
  int32_t FAcme = 0, FOther = 0, FM1 = 0;
};

TEST_F(CursorLinks, TheDetailsFollowTheMaster) {
  TTdbCursor& makers = Open(FMakers);
  TTdbCursor& motors = Open(FMotors);
  struct Case {
    int32_t Master;  // record number
    const char16_t* Details;
  } cases[] = {{1, u"m1,m3,m0"}, {2, u"m2"}, {3, u""}, {1, u"m1,m3,m0"}};
  for (const Case& c : cases) {
    ASSERT_EQ(makers.SetRecordNo(c.Master), c.Master);
    ASSERT_EQ(motors.SetLink(makers.TableHdl(), c.Master, u"", u""), 0)
        << dwUtf16ToUtf8(Services().LastErrorMsg());
    EXPECT_EQ(Walk(motors), c.Details) << "master " << c.Master;
    EXPECT_EQ(motors.PrimHdl(), makers.TableHdl());
  }
  ExpectModelRestored();
  // No master record: no details, before the first row.
  ASSERT_EQ(motors.SetLink(makers.TableHdl(), 0, u"", u""), 0);
  EXPECT_EQ(motors.GetRecordNo(), -1);
  EXPECT_EQ(Walk(motors), u"");
  // Unlinked: the whole table again.
  ASSERT_EQ(motors.SetLink(0, 0, u"", u""), 0);
  EXPECT_EQ(Walk(motors), u"m1,m2,m3,m0");
}

// A detail keeps the key range of its link from one master row to the next;
// whatever changes the tree of the links in between is followed at once.
TEST_F(CursorLinks, TheKeptRangeGoesWhenTheLinksChange) {
  TTdbCursor& makers = Open(FMakers);
  TTdbCursor& motors = Open(FMotors);
  Add(FMakers, u"m2");
  Create("extra", {});
  TTdbRltnIdx extra = 0;
  struct Case {
    const char* Change;
    const char16_t* Details;  // of maker 1, then of maker 4 ("m2")
  } cases[] = {
      {"none", u"m1,m3,m0 | "},
      // A join of the names comes before the link column.
      {"static link by name", u" | m2"},
      {"static link removed", u"m1,m3,m0 | "},
      {"outer relations", u"m1,m3,m0 | "},
      {"table opened", u"m1,m3,m0 | "},
      {"table closed", u"m1,m3,m0 | "},
  };
  for (const Case& c : cases) {
    const std::string change = c.Change;
    if (change == "static link by name") {
      ASSERT_EQ(Model().SetStaticLink(u"motors[Name]=makers[Name]", false), 0);
    } else if (change == "static link removed") {
      Model().ClearStaticLinks();
    } else if (change == "outer relations") {
      TTdbRltnIdxSet outer{};
      TdbIncludeRltnIdx(outer, FMotors);
      ASSERT_EQ(Model().SetOuterRelations(outer), 0);
    } else if (change == "table opened") {
      TTdbRltnIdxSet none{};
      ASSERT_EQ(Model().SetOuterRelations(none), 0);
      extra = OpenTable("extra");
    } else if (change == "table closed") {
      ASSERT_EQ(Catalog().TryCloseRelation(extra, false, true), 0);
    }
    std::u16string seen;
    for (const int32_t master : {1, 4}) {
      ASSERT_EQ(makers.SetRecordNo(master), master);
      ASSERT_EQ(motors.SetLink(makers.TableHdl(), master, u"", u""), 0)
          << dwUtf16ToUtf8(Services().LastErrorMsg());
      seen += (master == 1 ? u"" : u" | ") + Walk(motors);
    }
    EXPECT_EQ(seen, c.Details) << change;
  }
}

// A master move to another link value lists that value's rows through
// whatever else narrows, marks or orders the detail, as the first listing
// did.
TEST_F(CursorLinks, AMoveToAnotherValueKeepsWhatNarrowsAndOrdersTheDetails) {
  TTdbCursor& makers = Open(FMakers);
  const auto sql = [](const char16_t* Text, int16_t Mode, bool Background) {
    return [=](TTdbCursor& C) { C.SetUserSqlFilter(Text, tesZidarAZE, Mode, Background); };
  };
  struct Case {
    const char* What;
    const char16_t* SortBy;
    std::function<void(TTdbCursor&)> Narrow;
    const char16_t* Details;  // of acme, other, acme again: "names/marks"
  };
  const std::vector<Case> cases = {
      {"nothing", u"", nullptr, u"m1,m3,m0/0 | m2/0 | m1,m3,m0/0"},
      {"a sort order", u"Name", nullptr, u"m0,m1,m3/0 | m2/0 | m0,m1,m3/0"},
      {"a static filter", u"", sql(u"Qty=5", 1, false), u"m1,m3/0 | /0 | m1,m3/0"},
      {"an incremental filter", u"", sql(u"Qty=5", 15, false), u"m1,m3/0 | /0 | m1,m3/0"},
      {"marks of a condition", u"", sql(u"Qty=5", 1, true), u"m1,m3,m0/2 | m2/0 | m1,m3,m0/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TTdbCursor& motors = Open(FMotors);
    std::u16string seen;
    for (const int32_t master : {1, 2, 1}) {
      ASSERT_EQ(makers.SetRecordNo(master), master);
      ASSERT_EQ(motors.SetLink(makers.TableHdl(), master, u"", c.SortBy), 0)
          << dwUtf16ToUtf8(Services().LastErrorMsg());
      if (c.Narrow && seen.empty()) c.Narrow(motors);
      seen += (seen.empty() ? u"" : u" | ") + Walk(motors) + u"/" +
              dwUtf8ToUtf16(std::to_string(motors.CountMarks()));
    }
    EXPECT_EQ(seen, c.Details);
  }
}

// Masters enough that their details fill several pages of the link's
// index, reached one after the other, back again and at random: each lists
// its own rows and no neighbour's.
TEST_F(CursorLinks, EachOfManyMastersListsItsOwnDetails) {
  TTdbCursor& makers = Open(FMakers);
  const int32_t first = Rel(FMakers).RecordCount() + 1;
  constexpr int32_t kMakers = 300;
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < kMakers; ++i)
    ids.push_back(Add(FMakers, u"k" + dwUtf8ToUtf16(std::to_string(i))));
  // Each maker's rows come in three rounds over the makers in a scattered
  // order, so that a range holds rows far apart in the table.
  std::vector<std::u16string> expected(kMakers);
  for (int32_t round = 0; round < 3; ++round)
    for (int32_t j = 0; j < kMakers; ++j) {
      const int32_t i = (j * 7 + round * 11) % kMakers;
      const std::u16string name =
          u"d" + dwUtf8ToUtf16(std::to_string(i) + "." + std::to_string(round));
      Add(FMotors, name, kMaker, ids[static_cast<size_t>(i)]);
      expected[static_cast<size_t>(i)] += (round == 0 ? u"" : u",") + name;
    }
  TTdbCursor& motors = Open(FMotors);
  std::vector<int32_t> order;
  for (int32_t i = 0; i < kMakers; ++i)
    order.push_back(i);
  for (int32_t i = kMakers - 1; i >= 0; --i)
    order.push_back(i);
  for (int32_t i = 0; i < kMakers; ++i)
    order.push_back((i * 37) % kMakers);
  for (const int32_t i : order) {
    const int32_t master = first + i;
    ASSERT_EQ(makers.SetRecordNo(master), master);
    ASSERT_EQ(motors.SetLink(makers.TableHdl(), master, u"", u""), 0)
        << dwUtf16ToUtf8(Services().LastErrorMsg());
    ASSERT_EQ(Walk(motors), expected[static_cast<size_t>(i)]) << "maker " << i;
  }
}

TEST_F(CursorLinks, ASortOrderSortsTheDetailsEachOnce) {
  TTdbCursor& makers = Open(FMakers);
  TTdbCursor& motors = Open(FMotors);
  ASSERT_EQ(motors.SetLink(makers.TableHdl(), 1, u"", u"Name"), 0);
  EXPECT_EQ(Walk(motors), u"m0,m1,m3");
  ASSERT_EQ(motors.SetLink(makers.TableHdl(), 1, u"", u"-Name"), 0);
  EXPECT_EQ(Walk(motors), u"m3,m1,m0");
  ExpectModelRestored();
}

TEST_F(CursorLinks, AStaticLinkAndALinkToItselfThroughAnAlias) {
  TTdbCursor& makers = Open(FMakers);
  TTdbCursor& motors = Open(FMotors);
  Add(FMakers, u"m2");
  // Motors named like the master maker.
  ASSERT_EQ(motors.SetLink(makers.TableHdl(), 4, u"motors[Name]=makers[Name]", u""), 0)
      << dwUtf16ToUtf8(Services().LastErrorMsg());
  EXPECT_EQ(Walk(motors), u"m2");
  ExpectModelRestored();
  // Motors of the master motor's quantity, the master among them.
  TTdbCursor& master = Open(FMotors);
  ASSERT_EQ(master.SetRecordNo(3), 3);
  ASSERT_EQ(motors.SetLink(master.TableHdl(), 3, u"motors[Qty]=motors[Qty]", u""), 0)
      << dwUtf16ToUtf8(Services().LastErrorMsg());
  EXPECT_EQ(Walk(motors), u"m1,m3");
  ExpectModelRestored();
}

TEST_F(CursorLinks, ARelationColumnLinksThroughItsPairs) {
  Create("kits", {{u"Tags", kTdbColRelation, u"makers"}});
  const TTdbRltnIdx kits = OpenTable("kits");
  const auto* column = dynamic_cast<const TTdbAdlColumnDef*>(Rel(kits).GetColumnDef(3));
  ASSERT_NE(column, nullptr);
  const TTdbRltnIdx pairs = column->LinkedRltnIdx();
  const int32_t kit = Add(kits, u"kit");
  // Acme twice: listed once all the same.
  for (int32_t maker : {FOther, FAcme, FAcme}) {
    TTdbAccessor fill(Rel(pairs), u"pairs");
    ASSERT_EQ(fill.Append(), 0);
    Rel(pairs).SetLink(fill.RecordPtr(), 1, kit, false);
    Rel(pairs).SetLink(fill.RecordPtr(), 2, maker, false);
    ASSERT_EQ(fill.Post(), 0);
  }
  TTdbCursor& master = Open(kits);
  TTdbCursor& makers = Open(FMakers);
  struct Case {
    const char16_t* Link;
    const char16_t* Sort;
    const char16_t* Details;
  } cases[] = {{u"makers[]=kits[$Tags]", u"Name", u"acme,other"},
               {u"makers[]=kits[Tags]", u"-Name", u"other,acme"},
               {u"makers[]=kits[Tags]", u"", u"acme,other"}};
  for (const Case& c : cases) {
    ASSERT_EQ(makers.SetLink(master.TableHdl(), 1, c.Link, c.Sort), 0)
        << dwUtf16ToUtf8(Services().LastErrorMsg());
    EXPECT_EQ(Walk(makers), c.Details) << dwUtf16ToUtf8(c.Link) << " " << dwUtf16ToUtf8(c.Sort);
    ExpectModelRestored();
  }
  // A column that is no relation column.
  EXPECT_EQ(makers.SetLink(master.TableHdl(), 1, u"makers[]=kits[Name]", u""), -154);
  ExpectModelRestored();
}

TEST_F(CursorLinks, FailuresLeaveTheModelAsItWas) {
  TTdbCursor& makers = Open(FMakers);
  TTdbCursor& motors = Open(FMotors);
  struct Case {
    int16_t Master;
    const char16_t* Link;
    int16_t Result;
  } cases[] = {
      {99, u"", -16},                           // no such master
      {1, u"motors[Qty]=makers[Name]", -146},   // incompatible
      {1, u"motors[Name]makers[Name]", -56},    // no "="
      {1, u"motors[Name]=nowhere[Name]", -88},  // not open
  };
  for (const Case& c : cases) {
    EXPECT_EQ(motors.SetLink(c.Master, 1, c.Link, u""), c.Result) << dwUtf16ToUtf8(c.Link);
    ExpectModelRestored();
  }
  EXPECT_EQ(Services().LastErrorCode(), kTdbeTableNotFound);
  (void)makers;
}

TEST_F(CursorLinks, ALinkedAppendTakesTheMastersKey) {
  TTdbCursor& motors = Open(FMotors);
  TTdbCursor& parts = Open(FParts);
  ASSERT_EQ(motors.SetRecordNo(1), 1);
  ASSERT_EQ(parts.SetLink(motors.TableHdl(), 1, u"", u""), 0);
  EXPECT_EQ(Walk(parts), u"");
  ASSERT_EQ(parts.AppendLinked(motors.TableHdl()), 0);
  const std::u16string name = u"new";
  Rel(FParts).SetAsStringW(parts.GetRecordPtr(), kName, false, name.c_str());
  ASSERT_EQ(parts.AppendConfirm(), 0);
  int32_t motor = 0;
  ASSERT_TRUE(Rel(FParts).GetLink(parts.GetRecordPtr(), kMotor, motor));
  EXPECT_EQ(motor, FM1);
  EXPECT_EQ(Walk(parts), u"new");
  ExpectModelRestored();
}

TEST_F(CursorLinks, ExportCopiesTheCursorsRecords) {
  Create("copies", {{u"Qty", kTdbColLongInt, u""}});
  const TTdbRltnIdx copies = OpenTable("copies");
  TTdbCursor& motors = Open(FMotors);
  TTdbAccessor target(Rel(copies), u"export");
  // Destination columns: Id (left), Name from Name, Qty from Qty.
  const std::vector<int16_t> map = {1, kName, kQty};
  std::vector<std::pair<int32_t, int32_t>> progress;
  const auto report = [&](int32_t Done, int32_t Total) {
    progress.emplace_back(Done, Total);
    return int16_t{0};
  };
  EXPECT_EQ(motors.ExportInto(target, u"", map, 2, false, report), 0);
  EXPECT_EQ(Rel(copies).RecordCount(), 0);
  EXPECT_EQ(motors.ExportInto(target, u"", map, 1, false, report), 4);
  ASSERT_EQ(Rel(copies).RecordCount(), 4);
  TTdbCursor& check = Open(copies);
  EXPECT_EQ(Walk(check), u"m1,m2,m3,m0");
  int32_t qty = 0;
  ASSERT_EQ(check.SetRecordNo(4), 4);
  EXPECT_TRUE(Rel(copies).GetInt32(check.GetRecordPtr(), kQty, qty));
  EXPECT_EQ(qty, 9);
  EXPECT_EQ(progress,
            (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {100, 100}, {0, 4}, {100, 100}}));
  // Cancelled before the first record: nothing more, 114 recorded.
  const auto cancel = [&](int32_t, int32_t) {
    FSession->CtrlU = true;
    return int16_t{0};
  };
  EXPECT_EQ(motors.ExportInto(target, u"", map, 1, false, cancel), 0);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeOperationCanceled);
  EXPECT_FALSE(FSession->CtrlU);
  EXPECT_EQ(Rel(copies).RecordCount(), 4);
  // The user breaks before the third record: two are posted and answered.
  class TBreakAtThird : public TTdbBreakSource {
   public:
    bool TakeBreakKey() override { return ++FAsked == 3; }
    int32_t FAsked = 0;
  } user;
  TTdbBreakSource* before = TdbSetBreakSource(&user);
  Services().ClearLastError();
  EXPECT_EQ(motors.ExportInto(target, u"", map, 1, false, nullptr), 2);
  TdbSetBreakSource(before);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeOperationCanceled);
  EXPECT_EQ(Rel(copies).RecordCount(), 6);
}

TEST_F(CursorLinks, ALockedDetailTableGivesTheLockErrorAndNoRowsMultiProcess) {
  TTdbCursor& makers = Open(FMakers);
  TTdbCursor& motors = Open(FMotors);
  ASSERT_EQ(motors.SetLink(makers.TableHdl(), 1, u"", u""), 0);
  ASSERT_EQ(Walk(motors), u"m1,m3,m0");
  {
    tdb_test::LockSessionProcess writer(Disk("motors"), 77);
    ASSERT_TRUE(writer.Ready()) << writer.FirstLine();
    // Granted once this session has let its lazily kept read lock go.
    ASSERT_EQ(writer.Ask("lock 0 3 0"), "granted");
    const int16_t result = motors.SetLink(makers.TableHdl(), 2, u"", u"");
    EXPECT_LT(result, 0);
    EXPECT_EQ(result, -Services().LastErrorCode());
    // Not the whole table in place of the details.
    EXPECT_EQ(motors.GetRecordNo(), -1);
    EXPECT_EQ(motors.MoveBy(1), -11);
    ExpectModelRestored();
    ASSERT_EQ(writer.Ask("unlock 3 0"), "ok");
  }
  ASSERT_EQ(motors.SetLink(makers.TableHdl(), 2, u"", u""), 0);
  EXPECT_EQ(Walk(motors), u"m2");
}

TEST_F(CursorLinks, ExportStopsAtTheFirstFailedPost) {
  Create("names", {}, true);
  const TTdbRltnIdx names = OpenTable("names");
  Add(names, u"m3");
  TTdbCursor& motors = Open(FMotors);
  TTdbAccessor target(Rel(names), u"export");
  const std::vector<int16_t> map = {1, kName};
  // m1 and m2 go in; m3 is there already.
  const int32_t result = motors.ExportInto(target, u"", map, 1, false, nullptr);
  EXPECT_LT(result, 0);
  EXPECT_EQ(result, -Services().LastErrorCode());
  EXPECT_EQ(Rel(names).RecordCount(), 3);
  EXPECT_EQ(target.EditState(), esBrowse);
  // Neither lock is left behind.
  ASSERT_GE(Rel(names).WaitWrite(), 0);
  Rel(names).EndWrite();
}

TEST_F(CursorLinks, AnAppendByIdTextFillsTheKeyColumns) {
  Create("names", {}, true);
  TTdbCursor& names = Open(OpenTable("names"));
  ASSERT_EQ(names.AppendWithIdInfo(u"zeta"), 0);
  EXPECT_EQ(NameOf(names), u"zeta");
  ASSERT_EQ(names.AppendConfirm(), 0);
  EXPECT_EQ(Walk(names), u"zeta");
}

}  // namespace
}  // namespace tdb::links_test
