#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbServices.h"
#include "engine/query/TdbCatalog.h"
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

}  // namespace
