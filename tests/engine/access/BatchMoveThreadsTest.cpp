// Batch moves on several threads: run under ThreadSanitizer too.
#include <thread>

#include "tests/engine/access/BatchMoveFixture.h"

namespace tdb::components::test {
namespace {

TEST_F(BatchMove, MovesOnTwoThreadsReportToTheirOwnHandlers) {
  std::vector<TPart> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({u"k" + dwIntToStr(i), u"n", i, u""});
  MakeParts("parts.tdbt", rows);
  MakeParts("parts2.tdbt", rows);
  TTdbDatabase& second = NewDatabase(u"Db2", u"Database2");
  second.Open();
  TTdbTable& one = Parts(u"parts", u"One");
  TTdbTable& two = Parts(u"parts2", u"Two");
  // Set while the table is still closed, so that Open goes through the second database.
  two.SetDatabaseName(u"Db2");
  one.Open();
  two.Open();
  // Runs five exports in a row on the calling thread, each with a move and a file name of its own:
  // "one" gives one0 to one4, so the two threads name different files.
  auto run = [this](TTdbTable& Table, const std::string& File, int32_t& Reports, bool& Foreign) {
    for (int round = 0; round < 5; ++round) {
      auto move = TextMove(Table, TBatchMoveDirection::bmdExport, File + std::to_string(round));
      TTdbBatchMove* mine = move.get();
      move->OnProgress = [&, mine](TTdbBatchMove& Sender, uint8_t, bool&) {
        // Reports and Foreign belong to one thread, so plain variables do; Foreign turns true when
        // the event names a move other than the one the handler was set on.
        ++Reports;
        if (&Sender != mine) Foreign = true;
      };
      move->Execute();
    }
  };
  int32_t reportsOne = 0, reportsTwo = 0;
  bool foreignOne = false, foreignTwo = false;
  std::string failure;
  auto guarded = [&](TTdbTable& Table, const std::string& File, int32_t& Reports, bool& Foreign) {
    try {
      run(Table, File, Reports, Foreign);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  };
  std::thread a([&] { guarded(one, "one", reportsOne, foreignOne); });
  std::thread b([&] { guarded(two, "two", reportsTwo, foreignTwo); });
  // The counters and flags are read after both joins, when neither thread can still write them.
  a.join();
  b.join();
  EXPECT_EQ(failure, "");
  EXPECT_GT(reportsOne, 0);
  EXPECT_GT(reportsTwo, 0);
  EXPECT_FALSE(foreignOne);
  EXPECT_FALSE(foreignTwo);
}

}  // namespace
}  // namespace tdb::components::test
