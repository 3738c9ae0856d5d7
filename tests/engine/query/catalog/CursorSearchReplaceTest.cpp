// Search and replace over a cursor: procedural statements on the records a
// condition selects, under the write lock, with progress and cancelling.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbError.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/query/catalog/CursorFixture.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::cursor_test {
namespace {

class CursorSearchReplace : public CursorFixture {
 protected:
  std::vector<int32_t> Quantities() {
    std::vector<int32_t> q;
    std::vector<uint8_t> record(static_cast<size_t>(Relation().RecordSize()));
    for (int32_t no = 1; no <= Relation().RecordCount(); ++no) {
      EXPECT_EQ(Relation().ReadRecord(no, record), 0);
      q.push_back(QtyOf(record));
    }
    return q;
  }
};

TEST_F(CursorSearchReplace, ReplacesTheSelectedRecords) {
  Build({3, 7, 1, 9});
  TTdbCursor& cursor = Open();
  std::vector<std::pair<int32_t, int32_t>> progress;
  auto report = [&](int32_t Done, int32_t Total) {
    progress.emplace_back(Done, Total);
    return int16_t{0};
  };
  EXPECT_EQ(cursor.SearchAndReplace(u"Qty>5", u"Qty := Qty * 10;", report, false), 2);
  EXPECT_EQ(Quantities(), (std::vector<int32_t>{3, 70, 1, 90}));
  EXPECT_EQ(cursor.SearchAndReplace(u"", u"Qty := Qty + 1; Name := 'z';", nullptr, false), 4);
  EXPECT_EQ(Quantities(), (std::vector<int32_t>{4, 71, 2, 91}));
  EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{10000, 10000}}));
  EXPECT_TRUE(cursor.DirtyFlag());
}

TEST_F(CursorSearchReplace, FailuresReleaseTheLock) {
  Build({3, 7});
  TTdbCursor& cursor = Open();
  // A replacement that does not compile, and one that fails on a record.
  EXPECT_THROW(cursor.SearchAndReplace(u"", u"Qty := ;", nullptr, false), ETdbEngine);
  int32_t reports = 0;
  auto count = [&](int32_t, int32_t) {
    ++reports;
    return int16_t{0};
  };
  EXPECT_THROW(cursor.SearchAndReplace(u"", u"Qty := Qty / 0;", count, false), ETdbEngine);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Quantities(), (std::vector<int32_t>{3, 7}));
  ASSERT_GE(Relation().WaitWrite(), 0);
  Relation().EndWrite();
}

// A replacement over every record on a disk that refuses its n-th write,
// for every n it reaches. Answered with a count, every record holds the new
// value; refused by an engine error, each holds the old one or the new one,
// none a third. With room again the same replacement succeeds.
TEST_F(CursorSearchReplace, AReplacementOnAFailingDiskIsAnsweredOnlyWhenStored) {
  Build({1, 1, 1, 1});
  TTdbCursor& cursor = Open();
  // Read under a read lock: a write to the lock file that failed on the
  // way is the next lock's to report, once.
  const auto stored = [&] {
    if (Relation().BeginRead(true) != 0) {
      EXPECT_EQ(Relation().BeginRead(true), 0);
    }
    const std::vector<int32_t> q = Quantities();
    Relation().EndRead();
    return q;
  };
  for (const basetable_test::TDiskFault& fault : basetable_test::kDiskFaults)
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(fault.Name) + ", write " + std::to_string(n));
      tvl::os::FaultPlan plan = fault.Plan;
      plan.Nth = n;
      tvl::os::ArmFault(plan);
      int32_t replaced = -1;
      try {
        replaced = cursor.SearchAndReplace(u"", u"Qty := 2;", nullptr, false);
      } catch (const ETdbEngine&) {
        // refused
      }
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      const std::vector<int32_t> q = stored();
      if (replaced >= 0) {
        EXPECT_EQ(replaced, 4);
        EXPECT_EQ(q, (std::vector<int32_t>{2, 2, 2, 2}));
      } else {
        EXPECT_TRUE(injected);
        EXPECT_EQ(q.size(), 4u);
        for (const int32_t v : q)
          EXPECT_TRUE(v == 1 || v == 2) << v;
      }
      // With room again; a write to the lock file that failed on the way is
      // the next lock's to report, once.
      int32_t again = -1;
      for (int i = 0; i < 2 && again < 0; ++i)
        try {
          again = cursor.SearchAndReplace(u"", u"Qty := 1;", nullptr, false);
        } catch (const ETdbEngine& E) {
          if (i == 1) ADD_FAILURE() << "with room again: " << E.what();
        }
      EXPECT_EQ(again, 4);
      EXPECT_EQ(stored(), (std::vector<int32_t>{1, 1, 1, 1}));
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the replacement keeps writing";
    }
}

TEST_F(CursorSearchReplace, StopsWhenProgressAsksAndStillReportsTheEnd) {
  std::vector<int32_t> q(2500, 1);
  Build(q);
  TTdbCursor& cursor = Open();
  std::vector<std::pair<int32_t, int32_t>> progress;
  auto stop = [&](int32_t Done, int32_t Total) {
    progress.emplace_back(Done, Total);
    return int16_t{1};
  };
  EXPECT_EQ(cursor.SearchAndReplace(u"", u"Qty := 2;", stop, false), 1000);
  EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{1000, 10000}, {10000, 10000}}));
  const std::vector<int32_t> after = Quantities();
  EXPECT_EQ(std::count(after.begin(), after.end(), 2), 1000);
}

}  // namespace
}  // namespace tdb::cursor_test
