/*
 * Tests the two handle tables of the engine: one maps 16-bit relation handles to relations, the
 * other hands out session handles and owns the sessions behind them. The tests are tied together
 * by arithmetic, since a relation handle packs a session handle and a relation index into one
 * number. Single-threaded cases pin down exact values, limits and slot reuse; threaded cases then
 * run registration, lookup and removal side by side. The last test of each group goes through the
 * global table and takes its entry out again, because that table outlives the test.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/TdbFieldCodec.h"
#include "engine/tables/TdbSession.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using namespace tdb_test;

// Gives each test a fresh relation table plus one opened and one unopened relation, the two states
// that validity checks tell apart. Services is declared before the relations because both are
// constructed from it. Tables hold plain pointers to these members, so removing an entry must not
// free the relation.
class HandleTables : public ::testing::Test {
 protected:
  HandleTables() {
    // The column goes into the schema before the table is opened.
    Active.Schema.Add(Column(u"A", kTdbColInt16));
    EXPECT_EQ(Active.Open(false), 0);
  }

  TTdbServices Services{1};
  std::unique_ptr<TRelationList> List = std::make_unique<TRelationList>();
  StubRelation Active{Services, u"Open.tdbt"};
  StubRelation Closed{Services, u"Closed.tdbt"};
};

// ---------------------------------------------------------------------------
// Handle arithmetic

TEST_F(HandleTables, RelationHandlesFromSessionAndRelationIndex) {
  struct Case {
    int16_t SessHdl;
    TTdbRltnIdx RltnIdx;
    int16_t Handle;
  };
  // For a positive index the handle is (session - 1) * 256 + index: session 100 with index 254
  // gives 99 * 256 + 254 = 25598. Zero and negative indexes come back unchanged, whatever the
  // session. Session 129 with index 1 gives 32769, which does not fit in 16 bits and becomes
  // -32767.
  const Case cases[] = {
      {1, 1, 1}, {2, 1, 257}, {100, 254, 25598}, {100, 64, 25408}, {99, 255, 25343},
      {7, 0, 0}, {7, -1, -1}, {7, -300, -300},   {129, 1, -32767},  // 16-bit arithmetic wraps
  };
  for (const Case& c : cases)
    EXPECT_EQ(TRelationList::CalcRltnHdl(c.SessHdl, c.RltnIdx), c.Handle)
        << c.SessHdl << "/" << c.RltnIdx;
  EXPECT_EQ(TRelationList::GetSessionHandle(257), 2);
  EXPECT_EQ(TRelationList::GetRltnIdx(257), 1);
  // A temporary handle is index 254 within the session's block: 2 * 256 + 254 = 766 for session 3.
  EXPECT_EQ(TRelationList::GetTemporaryHandle(3), 766);
  EXPECT_EQ(TRelationList::GetTemporaryHandle(1), 254);
}

TEST_F(HandleTables, EveryHandleDecodesToItsSessionAndRelationIndex) {
  // Index 255 is the last that survives the round trip; 256 would yield the same handle as index 0
  // of the next session's block.
  for (int16_t s = 1; s <= 100; ++s)
    for (TTdbRltnIdx r = 1; r <= 255; ++r) {
      const int16_t h = TRelationList::CalcRltnHdl(s, r);
      ASSERT_EQ(TRelationList::GetSessionHandle(h), s) << s << "/" << r;
      ASSERT_EQ(TRelationList::GetRltnIdx(h), r) << s << "/" << r;
    }
}

TEST_F(HandleTables, ValidHandlesNameActiveRelationsUpToTheBound) {
  // The bound is 25408, which is session 100 with index 64. Storage reaches further, to 25602, so
  // a relation can be retrievable by handle and still not count as valid.
  const int16_t bound = TRelationList::kMaxValidRltnHdl;
  for (int16_t h : {int16_t(1), int16_t(25408), int16_t(25409), int16_t(25602)})
    List->SetRelation(h, &Active);
  EXPECT_TRUE(List->IsValidRltnHdl(1));
  EXPECT_TRUE(List->IsValidRltnHdl(bound));
  EXPECT_TRUE(List->IsValidRelation(100, 64));
  EXPECT_FALSE(List->IsValidRltnHdl(bound + 1));  // stored, but above the bound
  EXPECT_EQ(List->GetRelation(bound + 1), &Active);
  EXPECT_EQ(List->GetRelation(25602), &Active);
  EXPECT_FALSE(List->IsValidRltnHdl(0));
  EXPECT_FALSE(List->IsValidRltnHdl(-1));
  EXPECT_FALSE(List->IsValidRltnHdl(2));  // empty

  // Handle 300 is 1 * 256 + 44, hence session 2 with index 44. The unopened relation is found by
  // lookup but fails the validity check, which also requires it to be active.
  List->SetRelation(300, &Closed);
  EXPECT_FALSE(List->IsValidRltnHdl(300));
  EXPECT_EQ(List->GetSessionRelation(2, 44), &Closed);

  List->RemoveRelation(1);
  EXPECT_FALSE(List->IsValidRltnHdl(1));
  EXPECT_EQ(List->GetRelation(1), nullptr);
}

TEST_F(HandleTables, HandlesOutsideTheTableNameNothing) {
  // 25603 is the first handle past the storage. Setting and removing with such handles must be
  // silently ignored, not index out of range.
  for (int16_t h : {int16_t(0), int16_t(-1), int16_t(-32768), int16_t(25603), int16_t(32767)}) {
    List->SetRelation(h, &Active);
    EXPECT_EQ(List->GetRelation(h), nullptr) << h;
    EXPECT_FALSE(List->IsValidRltnHdl(h)) << h;
    List->RemoveRelation(h);
  }
  // A session whose handles wrap below 0 finds nothing either.
  EXPECT_EQ(List->GetSessionRelation(200, 1), nullptr);
}

TEST_F(HandleTables, RelationsOfSessionsLiveSideBySideAcrossThreads) {
  // Each thread registers and removes relations under its own session's
  // handles while all of them read every handle.
  constexpr int kThreads = 6;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Yields sessions 1, 18, 35, 52, 69 and 86, so the threads write to disjoint handle blocks
      // and every handle stays below the validity bound.
      const int16_t session = static_cast<int16_t>(t * 17 + 1);
      for (int round = 0; round < 200; ++round) {
        for (TTdbRltnIdx r = 1; r <= 254; r += 23)
          List->SetRelation(TRelationList::CalcRltnHdl(session, r), &Active);
        for (TTdbRltnIdx r = 1; r <= 254; r += 23)
          if (!List->IsValidRelation(session, r)) failed = true;
        // The result is ignored because another thread may be adding or removing index 24 at that
        // moment; the call is there to make reads overlap writes.
        for (int other = 0; other < kThreads; ++other)
          List->IsValidRelation(static_cast<int16_t>(other * 17 + 1), 24);
        for (TTdbRltnIdx r = 1; r <= 254; r += 23)
          List->RemoveRelation(TRelationList::CalcRltnHdl(session, r));
        if (List->GetSessionRelation(session, 1) != nullptr) failed = true;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_FALSE(failed);
}

TEST_F(HandleTables, GlobalTableServesTheRelationsOwnHandle) {
  Active.SetRltnIdx(5);
  const int16_t handle = Active.GetRltnHdl();
  ASSERT_EQ(handle, 5);
  GlobalRelationList.SetRelation(handle, &Active);
  EXPECT_TRUE(GlobalRelationList.IsValidRelation(Services.SessionHdl(), 5));
  // Without this the global table would keep a pointer to a relation that dies with the fixture.
  GlobalRelationList.RemoveRelation(handle);
  EXPECT_EQ(GlobalRelationList.GetRelation(handle), nullptr);
}

// ---------------------------------------------------------------------------
// Session table

class FakeSession : public TTdbSession {
 public:
  // A null Log makes the session silent, which suits tests that don't check the order of teardown.
  // Open fixes what IsOpen reports for the whole life of the object.
  FakeSession(std::vector<std::string>* Log, std::string Name, bool Open = true)
      : FLog(Log), FName(std::move(Name)), FOpen(Open) {}
  ~FakeSession() override {
    if (FLog) FLog->push_back("free " + FName);
  }
  bool IsOpen() override { return FOpen; }
  int16_t Initialize(int16_t) override { return 0; }
  void Uninitialize() override {
    if (FLog) FLog->push_back("uninit " + FName);
  }

 private:
  std::vector<std::string>* FLog;
  std::string FName;
  bool FOpen;
};

// Takes ownership by value so callers can pass a temporary, while AddSession needs an lvalue it
// can empty. If the table refuses the session, it is destroyed on return from here.
int16_t Add(TSessionList& List, std::unique_ptr<TTdbSession> Session) {
  return List.AddSession(Session);
}

TEST_F(HandleTables, FreedSessionSlotsKeepTheirPlaceAndAreReused) {
  std::vector<std::string> log;
  TSessionList list;
  EXPECT_EQ(Add(list, std::make_unique<FakeSession>(&log, "a")), 1);
  EXPECT_EQ(Add(list, std::make_unique<FakeSession>(&log, "b")), 2);
  EXPECT_EQ(Add(list, std::make_unique<FakeSession>(&log, "c")), 3);
  list.DeleteSession(2);
  EXPECT_EQ(log, (std::vector<std::string>{"uninit b", "free b"}));
  // Count reports slots, including emptied ones, so handles of later sessions don't shift when one
  // is deleted.
  EXPECT_EQ(list.Count(), 3);
  EXPECT_FALSE(list.ExistsSessionHdl(2));
  EXPECT_EQ(list.GetSession(2), nullptr);
  EXPECT_EQ(Add(list, std::make_unique<FakeSession>(&log, "d")), 2);
  EXPECT_EQ(list.Count(), 3);
  list.DeleteSession(3);
  EXPECT_EQ(list.Count(), 3);  // the last slot stays too
  EXPECT_EQ(Add(list, std::make_unique<FakeSession>(&log, "e")), 3);
}

TEST_F(HandleTables, SessionTableRefusesTheHundredAndFirstSession) {
  std::vector<std::string> log;  // outlives the list, whose sessions write to it
  TSessionList list;
  for (int i = 1; i <= 100; ++i)
    ASSERT_EQ(Add(list, std::make_unique<FakeSession>(nullptr, "s")), i);
  std::unique_ptr<TTdbSession> extra = std::make_unique<FakeSession>(&log, "x");
  EXPECT_EQ(list.AddSession(extra), -1);
  ASSERT_NE(extra, nullptr);  // still the caller's
  EXPECT_EQ(list.Count(), 100);
  // In a full table this leaves 57 as the one free slot, so the retry must return exactly that
  // handle.
  list.DeleteSession(57);
  EXPECT_EQ(list.AddSession(extra), 57);
  EXPECT_EQ(extra, nullptr);
}

TEST_F(HandleTables, ValidSessionsExistAndAreOpen) {
  TSessionList list;
  Add(list, std::make_unique<FakeSession>(nullptr, "open", true));
  Add(list, std::make_unique<FakeSession>(nullptr, "closed", false));
  struct Case {
    int16_t Handle;
    bool Exists;
    bool Valid;
  };
  // Handle 2 exists but is closed, so it is not valid. 3 lies past the used slots, and 101 past
  // the capacity.
  const Case cases[] = {{1, true, true},   {2, true, false},   {3, false, false},
                        {0, false, false}, {-1, false, false}, {101, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(list.ExistsSessionHdl(c.Handle), c.Exists) << c.Handle;
    EXPECT_EQ(list.ValidSessionHdl(c.Handle), c.Valid) << c.Handle;
    EXPECT_EQ(list.GetSession(c.Handle) != nullptr, c.Exists) << c.Handle;
  }
  list.DeleteSession(0);  // names no session: nothing happens
  list.DeleteSession(3);
  list.DeleteSession(-5);
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(HandleTables, DestroyingTheTableUninitializesSessionsInSlotOrder) {
  std::vector<std::string> log;
  {
    TSessionList list;
    Add(list, std::make_unique<FakeSession>(&log, "a"));
    Add(list, std::make_unique<FakeSession>(&log, "b"));
    Add(list, std::make_unique<FakeSession>(&log, "c"));
    list.DeleteSession(2);
    // Drops the entries logged for b, leaving just what the list's destructor writes at the end of
    // this scope. All remaining sessions are uninitialized before the first one is freed.
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"uninit a", "uninit c", "free a", "free c"}));
}

TEST_F(HandleTables, SessionsMadeOnSeveralThreadsGetDistinctHandles) {
  TSessionList list;
  constexpr int kThreads = 8;
  // Owner of each handle while its session lives: two live sessions never
  // share a handle.
  std::array<std::atomic<int>, 101> owner{};
  // Threads count problems here, and the main thread checks the totals after joining.
  std::atomic<int> clashes{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        std::vector<int16_t> mine;
        for (int i = 0; i < 10; ++i) {
          const int16_t h = Add(list, std::make_unique<FakeSession>(nullptr, "s"));
          if (h < 1 || h > 100) {
            ++refused;
            continue;
          }
          // A nonzero previous value means another live session already holds this handle.
          if (owner[h].exchange(t) != 0) ++clashes;
          mine.push_back(h);
        }
        for (int16_t h : mine) {
          if (!list.ValidSessionHdl(h)) ++clashes;
          // The mark must be cleared before the deletion. Once the slot is free, another thread
          // may receive the same handle at once and would see a stale owner, or have its own mark
          // wiped.
          owner[h].store(0);
          list.DeleteSession(h);
        }
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(clashes, 0);
  EXPECT_EQ(refused, 0);  // never more than 80 alive at once
  // Emptied slots are reused before new ones are added, so the slot count can't exceed the peak of
  // 8 * 10 live sessions.
  EXPECT_LE(list.Count(), kThreads * 10);
  for (int16_t h = 1; h <= list.Count(); ++h)
    EXPECT_FALSE(list.ExistsSessionHdl(h));
}

TEST_F(HandleTables, GlobalSessionTableRoutines) {
  std::unique_ptr<TTdbSession> session = std::make_unique<FakeSession>(nullptr, "g", false);
  // Taken before AddSession, which empties the unique_ptr when it succeeds.
  TTdbSession* raw = session.get();
  const int16_t h = GlobalSessionList.AddSession(session);
  // Checks for a positive handle, not a fixed one, because the global table is shared across the
  // whole process.
  ASSERT_GT(h, 0);
  EXPECT_TRUE(SessionExists(h));
  EXPECT_EQ(GetSessionByHandle(h), raw);
  EXPECT_FALSE(IsValidSession(h));
  GlobalSessionList.DeleteSession(h);
  EXPECT_FALSE(SessionExists(h));
}

}  // namespace
