// Search and replace over a cursor: procedural statements on the records a
// condition selects, under the write lock, with progress and cancelling.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/core/TdbError.h"
#include "tests/engine/query/catalog/CursorFixture.h"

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
