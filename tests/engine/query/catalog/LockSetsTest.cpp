#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbLockFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "tests/engine/core/LockSessionProcess.h"
#include "tests/engine/tables/BaseTableFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using tdb_test::StubRelation;
using Trace = std::vector<std::string>;

// Writes every lock and end into one trace shared by the relations, as
// "R2" (read lock of relation 2), "W2", "r2" (its end), "w2".
class TracedRelation : public StubRelation {
 public:
  TracedRelation(TTdbServices& Services, Trace& Sink)
      : StubRelation(Services, u"t.tdbt"), FSink(Sink) {}
  int16_t BeginRead(bool) override { return Note("R"); }
  int16_t BeginWrite(bool) override { return Note("W"); }
  int16_t EndRead() override { return Note("r"); }
  int16_t EndWrite() override { return Note("w"); }

 private:
  int16_t Note(const char* Kind) {
    FSink.push_back(Kind + std::to_string(RltnIdx()));
    return Answer;
  }
  Trace& FSink;
};

class LockSets : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 9; ++i) {
      std::unique_ptr<TTdbRelation> r = std::make_unique<TracedRelation>(FServices, FTrace);
      ASSERT_EQ(FCatalog.AddRelation(r), i + 1);
    }
  }
  TracedRelation& At(TTdbRltnIdx Idx) {
    return *static_cast<TracedRelation*>(FCatalog.GetRelation(Idx));
  }
  static TTdbRltnIdxSet Set(std::initializer_list<TTdbRltnIdx> Members) {
    TTdbRltnIdxSet set;
    for (TTdbRltnIdx m : Members)
      TdbIncludeRltnIdx(set, m);
    return set;
  }
  static TTdbRltnIdxVector Vector(std::initializer_list<TTdbRltnIdx> Entries) {
    TTdbRltnIdxVector v{};
    std::copy(Entries.begin(), Entries.end(), v.begin());
    return v;
  }

  TTdbServices FServices{5};
  TTdbCatalog FCatalog{FServices};
  Trace FTrace;
};

// A set locks in ascending order; a refusal gives back what the call took,
// the nearest first, and the refused member gets no end.
TEST_F(LockSets, SetsAreAllOrNothing) {
  struct Case {
    bool Write;
    TTdbRltnIdx Refusing;
    int16_t Result;
    Trace Expected;
  } cases[] = {
      {false, 0, 0, {"R2", "R5", "R9"}},
      {true, 0, 0, {"W2", "W5", "W9"}},
      {false, 9, -104, {"R2", "R5", "R9", "r5", "r2"}},
      {true, 9, -104, {"W2", "W5", "W9", "w5", "w2"}},
      {true, 2, -104, {"W2"}},
  };
  for (const Case& c : cases) {
    FTrace.clear();
    if (c.Refusing > 0) At(c.Refusing).Answer = -104;
    const TTdbRltnIdxSet set = Set({9, 5, 2});
    EXPECT_EQ(c.Write ? FCatalog.WaitWriteFiles(set) : FCatalog.WaitReadFiles(set), c.Result);
    EXPECT_EQ(FTrace, c.Expected) << c.Write << " " << c.Refusing;
    if (c.Refusing > 0) At(c.Refusing).Answer = 0;
  }
}

// Members are found in every byte of the set, the first and the last one
// included; indexes outside 1..254 and indexes without a relation are no
// lock.
TEST_F(LockSets, EveryMemberOfTheSetIsFoundInAscendingOrder) {
  for (int i = 10; i <= 254; ++i) {
    std::unique_ptr<TTdbRelation> r = std::make_unique<TracedRelation>(FServices, FTrace);
    ASSERT_EQ(FCatalog.AddRelation(r), i);
  }
  const TTdbRltnIdxSet set = Set({255, 254, 128, 127, 9, 8, 7, 1, 0});
  EXPECT_EQ(FCatalog.WaitReadFiles(set), 0);
  EXPECT_EQ(FCatalog.EndReadFiles(set), 0);
  EXPECT_EQ(FTrace, (Trace{"R1", "R7", "R8", "R9", "R127", "R128", "R254", "r1", "r7", "r8", "r9",
                           "r127", "r128", "r254"}));
}

// Ending a set ends every member even after one fails; the first failure
// is answered.
TEST_F(LockSets, EndingASetEndsEveryMember) {
  At(5).Answer = -9;
  At(9).Answer = -8;
  EXPECT_EQ(FCatalog.EndReadFiles(Set({2, 5, 9})), -9);
  EXPECT_EQ(FCatalog.EndWriteFiles(Set({2, 5, 9})), -9);
  EXPECT_EQ(FTrace, (Trace{"r2", "r5", "r9", "w2", "w5", "w9"}));
}

TEST_F(LockSets, VectorsFollowTheirOrder) {
  EXPECT_EQ(FCatalog.AcquireWriteLocks(Vector({7, 0, 3, -1, 4})), 0);
  EXPECT_EQ(FCatalog.ReleaseWriteLocks(Vector({7, 0, 3, -1, 4})), 0);
  EXPECT_EQ(FTrace, (Trace{"W7", "W3", "w7", "w3"}));

  // A refusal gives back the entries before it, the nearest first.
  FTrace.clear();
  At(3).Answer = -104;
  EXPECT_EQ(FCatalog.AcquireReadLocks(Vector({7, 0, 5, 3, 1, -1})), -104);
  EXPECT_EQ(FTrace, (Trace{"R7", "R5", "R3", "r5", "r7"}));

  // Releasing ignores failures; a full vector has no end marker.
  FTrace.clear();
  TTdbRltnIdxVector full{};
  full.fill(1);
  EXPECT_EQ(FCatalog.ReleaseReadLocks(Vector({3, 1})), 0);
  EXPECT_EQ(FCatalog.AcquireReadLocks(full), 0);
  EXPECT_EQ(FTrace.size(), 2u + full.size());
}

// Nine tables on disk opened through the catalog, whose unlock thread
// gives idle locks back on the real clock; other processes lock them
// through their lock files.
class LockSetsOnDisk : public tdb::basetable_test::BaseTableFixture {
 protected:
  void SetUp() override {
    BaseTableFixture::SetUp();
    // A waiting lock gives up after some 50 tries instead of 4000.
    TTdbLockFile::SetTimings(5, 50);
    for (int i = 1; i <= 9; ++i) {
      CreateTable(tdb::basetable_test::TTableSpec(), Name(i) + u".tdbt");
      ASSERT_EQ(FCatalog.OpenTable(Path(Name(i) + u".tdbt"), u"", 15, false, false, false), i);
    }
    FCatalog.StartUnlockThread();
  }
  void TearDown() override {
    FCatalog.StopUnlockThread();
    TTdbLockFile::SetTimings(5, 4000);
  }
  static std::u16string Name(int I) { return u"t" + dwUtf8ToUtf16(std::to_string(I)); }
  // Another process's session on table I's lock file.
  std::unique_ptr<tdb_test::LockSessionProcess> Other(int I) {
    auto other =
        std::make_unique<tdb_test::LockSessionProcess>(dwUtf16ToUtf8(Path(Name(I))), 30 + I);
    EXPECT_TRUE(other->Ready()) << other->FirstLine();
    return other;
  }
  TTdbRelation& At(TTdbRltnIdx Idx) { return *FCatalog.GetRelation(Idx); }
  static TTdbRltnIdxSet Set(std::initializer_list<TTdbRltnIdx> Members) {
    TTdbRltnIdxSet set;
    for (TTdbRltnIdx m : Members)
      TdbIncludeRltnIdx(set, m);
    return set;
  }

  TTdbCatalog FCatalog{FSession.Services};
};

// Another process write-locks table 9: the read set {2, 5, 9} is refused
// with the lock's error, and what it took of 2 and 5 goes back so that the
// other process can write them.
TEST_F(LockSetsOnDisk, ReadSetRefusedByAnotherProcessLeavesNothingLockedMultiProcess) {
  // Waiting: the catalog's accessor read the first record at the open, and
  // the unlock thread gives that lock back a little later.
  auto holder = Other(9);
  ASSERT_EQ(holder->Ask("lock 0 3 0"), "granted");

  EXPECT_EQ(FCatalog.WaitReadFiles(Set({2, 5, 9})), -104);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTableLocked);
  for (TTdbRltnIdx i : {2, 5, 9})
    EXPECT_EQ(At(i).CountReadLocks(), 0) << i;

  // Waiting write locks of the other process on 2 and 5 are granted once
  // the unlock thread has let the read locks go.
  auto second = Other(2);
  auto fifth = Other(5);
  EXPECT_EQ(second->Ask("lock 0 3 0"), "granted");
  EXPECT_EQ(fifth->Ask("lock 0 3 0"), "granted");
  EXPECT_EQ(holder->Ask("info").substr(0, 8), "2 0 0 1 ") << "the holder keeps its lock";

  for (auto* other : {second.get(), fifth.get(), holder.get()})
    EXPECT_EQ(other->Ask("unlock 3 0"), "ok");
  EXPECT_EQ(FCatalog.WaitReadFiles(Set({2, 5, 9})), 0);
  for (TTdbRltnIdx i : {2, 5, 9})
    EXPECT_EQ(At(i).CountReadLocks(), 1) << i;
  EXPECT_EQ(holder->Ask("lock 0 3 1"), "refused");
  EXPECT_EQ(FCatalog.EndReadFiles(Set({2, 5, 9})), 0);
  EXPECT_EQ(holder->Ask("lock 0 3 0"), "granted");
  EXPECT_EQ(holder->Ask("unlock 3 0"), "ok");
}

}  // namespace
