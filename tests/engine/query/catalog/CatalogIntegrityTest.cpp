#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbLockFile.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/query/catalog/CatalogIntegrityFixture.h"

namespace tdb::catalog_test {
namespace {

using ReferentialIntegrity = IntegrityTables;
using V = std::vector<int32_t>;

// What a change of maker 7 asks of its motors by rule: their key carried
// over (to 9) or set null, or, when the maker goes, their deletion or key
// set null.
struct TRuleCase {
  const char* Name;
  TRules Rules;
  bool Delete;
};
const TRuleCase kRuleCases[] = {{"key carried over", {traCascade, traNone, traNone}, false},
                                {"key set null", {traSetNull, traNone, traNone}, false},
                                {"children deleted", {traNone, traCascade, traNone}, true},
                                {"children set null", {traNone, traSetNull, traNone}, true}};

TEST_F(ReferentialIntegrity, ChildrenNeedTheirParentUnlessTheKeyIsNull) {
  Make({});
  EXPECT_EQ(AppendMotor(7), -179);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeParentRowMissing);
  EXPECT_EQ(AppendMotor(0), 1) << LastError();
  ASSERT_EQ(AppendMaker(7), 1);
  EXPECT_EQ(AppendMotor(7), 2);
  EXPECT_EQ(Column(*Motors, kMotorMaker), (V{-1, 7}));
}

TEST_F(ReferentialIntegrity, RestrictingRulesRefuseKeyChangesAndDeletes) {
  Make({});
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMaker(8), 2);
  ASSERT_EQ(AppendMotor(7), 1);
  EXPECT_EQ(Rekey(1, 9), -180);
  EXPECT_EQ(DeleteMaker(1), -180);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeIntegrityRuleViolated);
  EXPECT_EQ(Column(*Makers, kMakerCode), (V{7, 8}));
  // An unreferenced parent changes and goes freely.
  EXPECT_EQ(Rekey(2, 9), 0) << LastError();
  EXPECT_EQ(DeleteMaker(2), 0) << LastError();
}

// Changing a parent's other columns touches no child, whatever the rule.
TEST_F(ReferentialIntegrity, NonKeyChangesLeaveChildrenAlone) {
  for (const TTdbReferentialAction action : {traNone, traCascade, traSetNull}) {
    SCOPED_TRACE(action);
    Reset();
    Make({action, traNone, traNone});
    ASSERT_EQ(AppendMaker(7), 1);
    ASSERT_EQ(AppendMotor(7), 1);
    std::vector<uint8_t> old(static_cast<size_t>(Makers->RecordSize()), 0);
    ASSERT_EQ(Makers->ReadRecord(1, old), 0);
    std::vector<uint8_t> rec = old;
    Makers->SetInt32(rec, kMakerRank, 3, false);
    ASSERT_EQ(Makers->ReplaceRecord(rec, old, nullptr, 1), 0) << LastError();
    EXPECT_EQ(Column(*Makers, kMakerRank), (V{3}));
    EXPECT_EQ(Column(*Motors, kMotorMaker), (V{7}));
  }
}

TEST_F(ReferentialIntegrity, CascadingDeleteReachesGrandchildren) {
  Make({traNone, traCascade, traCascade});
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMaker(8), 2);
  // A parent without children goes as well.
  EXPECT_EQ(DeleteMaker(2), 0) << LastError();
  ASSERT_EQ(AppendMaker(8), 2);
  for (const int32_t maker : {7, 8, 7, 7})
    ASSERT_GE(AppendMotor(maker), 1) << LastError();
  for (const int32_t motor : {1, 2, 3, 4, 4})
    ASSERT_GE(AppendPart(motor), 1) << LastError();
  EXPECT_EQ(DeleteMaker(1), 0) << LastError();
  EXPECT_EQ(Column(*Makers, kMakerCode), (V{8}));
  EXPECT_EQ(Column(*Motors, kMotorMaker), (V{8}));
  EXPECT_EQ(Column(*Parts, kPartMotor), (V{2}));
}

// Each child deleted fills its hole with the table's last record, which
// may be another child of the same maker or one of another maker: exactly
// the maker's motors go, the others keep their ids, and the index still
// finds them all.
TEST_F(ReferentialIntegrity, CascadingDeleteTakesOnlyTheParentsChildrenWhateverMovesIn) {
  const struct {
    const char* Name;
    V Makers;  // of motors 1, 2, ...
  } cases[] = {{"alternating", {7, 8, 7, 8, 7}},
               {"the last ones the maker's", {8, 7, 7, 7}},
               {"the last ones another's", {7, 7, 8, 8, 8}},
               {"only the maker's", {7, 7, 7}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    Make({traNone, traCascade, traNone});
    ASSERT_EQ(AppendMaker(7), 1);
    ASSERT_EQ(AppendMaker(8), 2);
    V others;
    for (const int32_t maker : c.Makers) {
      const int32_t no = AppendMotor(maker);
      ASSERT_GE(no, 1) << LastError();
      if (maker == 8) others.push_back(Column(*Motors, kMotorId)[static_cast<size_t>(no) - 1]);
    }
    EXPECT_EQ(DeleteMaker(1), 0) << LastError();
    V left = Column(*Motors, kMotorId);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, others);
    EXPECT_EQ(Column(*Motors, kMotorMaker), V(others.size(), 8));
    EXPECT_EQ(DeleteMaker(1), 0) << LastError();
    EXPECT_EQ(Motors->RecordCount(), 0);
  }
}

// Makers deleted one after another, each reaching its motors and their
// parts: every cascade takes exactly its own maker's rows, whatever the
// cascades before it took.
TEST_F(ReferentialIntegrity, SuccessiveCascadesTakeOnlyTheirOwnMakersRows) {
  const struct {
    const char* Name;
    V Order;
  } cases[] = {{"in order", {7, 8, 9}}, {"backwards", {9, 8, 7}}, {"middle first", {8, 9, 7}}};
  const V motorMakers{9, 7, 8, 7, 9, 8, 7};  // of motors 1, 2, ...
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    Make({traNone, traCascade, traCascade});
    for (const int32_t code : {7, 8, 9})
      ASSERT_GE(AppendMaker(code), 1) << LastError();
    for (const int32_t maker : motorMakers)
      ASSERT_GE(AppendMotor(maker), 1) << LastError();
    for (int32_t motor = 1; motor <= static_cast<int32_t>(motorMakers.size()); ++motor)
      for (int32_t part = 0; part < 2; ++part)
        ASSERT_GE(AppendPart(motor), 1) << LastError();
    V kept{7, 8, 9};
    for (const int32_t code : c.Order) {
      const V codes = Column(*Makers, kMakerCode);
      const auto at = std::find(codes.begin(), codes.end(), code);
      ASSERT_NE(at, codes.end());
      ASSERT_EQ(DeleteMaker(static_cast<int32_t>(at - codes.begin()) + 1), 0) << LastError();
      kept.erase(std::find(kept.begin(), kept.end(), code));
      V motors;
      V parts;
      for (size_t i = 0; i < motorMakers.size(); ++i) {
        if (std::find(kept.begin(), kept.end(), motorMakers[i]) == kept.end()) continue;
        motors.push_back(motorMakers[i]);
        parts.insert(parts.end(), 2, static_cast<int32_t>(i) + 1);
      }
      V leftMotors = Column(*Motors, kMotorMaker);
      V leftParts = Column(*Parts, kPartMotor);
      std::sort(motors.begin(), motors.end());
      std::sort(leftMotors.begin(), leftMotors.end());
      std::sort(leftParts.begin(), leftParts.end());
      EXPECT_EQ(leftMotors, motors) << "after maker " << code;
      EXPECT_EQ(leftParts, parts) << "after maker " << code;
    }
  }
}

// A delete finds the rules of relations opened after the parent's last
// delete, in slots beyond any taken then, and those of relations freed and
// opened again.
TEST_F(ReferentialIntegrity, RulesOfRelationsOpenedLaterAreHonoured) {
  Make({});
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMaker(8), 2);
  ASSERT_EQ(AppendMaker(9), 3);
  ASSERT_EQ(AppendMotor(7), 1);
  ASSERT_EQ(AppendMotor(8), 2);
  FCatalog.CloseRelations(FCatalog.LegalFiles());
  ASSERT_EQ(FCatalog.OpenTable(Path(u"makers.tdbt"), u"", 15, false, false, false), 1)
      << LastError();
  Makers = Table(u"makers");
  ASSERT_NE(Makers, nullptr);
  // Nothing refers to the makers while only they are open.
  EXPECT_EQ(DeleteMaker(3), 0) << LastError();
  ASSERT_GE(FCatalog.OpenTable(Path(u"motors.tdbt"), u"", 15, false, false, false), 2)
      << LastError();
  EXPECT_EQ(DeleteMaker(1), -180);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeIntegrityRuleViolated);
  // Closed and opened again, the motors still hold on to their makers.
  TTdbRltnIdxSet motors{};
  TdbIncludeRltnIdx(motors, FCatalog.FindRltnIdx(u"motors"));
  FCatalog.CloseRelations(motors);
  ASSERT_GE(FCatalog.OpenTable(Path(u"motors.tdbt"), u"", 15, false, false, false), 2)
      << LastError();
  EXPECT_EQ(DeleteMaker(2), -180);
  EXPECT_EQ(Column(*Makers, kMakerCode), (V{7, 8}));
}

// A grandchild under a restricting rule refuses the whole delete with 180
// before anything goes: no child is left without its parent.
TEST_F(ReferentialIntegrity, ARestrictedGrandchildRefusesTheCascadeBeforehand) {
  Make({traNone, traCascade, traNone});
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMotor(7), 1);
  ASSERT_EQ(AppendMotor(7), 2);
  ASSERT_EQ(AppendPart(2), 1);
  EXPECT_EQ(DeleteMaker(1), -180);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeIntegrityRuleViolated);
  EXPECT_EQ(Column(*Makers, kMakerCode), (V{7}));
  EXPECT_EQ(Column(*Motors, kMotorMaker), (V{7, 7}));
  EXPECT_EQ(Column(*Parts, kPartMotor), (V{2}));
}

TEST_F(ReferentialIntegrity, KeyChangesCarryOverByRule) {
  struct Case {
    TTdbReferentialAction Action;
    V Expected;
  };
  for (const Case& c : {Case{traCascade, V{9, 8, 9}}, Case{traSetNull, V{-1, 8, -1}},
                        Case{traSetDefault, V{-1, 8, -1}}}) {
    SCOPED_TRACE(c.Action);
    Reset();
    Make({c.Action, c.Action, traNone});
    ASSERT_EQ(AppendMaker(7), 1);
    ASSERT_EQ(AppendMaker(8), 2);
    for (const int32_t maker : {7, 8, 7})
      ASSERT_GE(AppendMotor(maker), 1);
    EXPECT_EQ(Rekey(1, 9), 0) << LastError();
    EXPECT_EQ(Column(*Makers, kMakerCode), (V{9, 8}));
    EXPECT_EQ(Column(*Motors, kMotorMaker), c.Expected);
  }
}

TEST_F(ReferentialIntegrity, SetNullOnDeleteKeepsTheChildren) {
  Make({traNone, traSetNull, traNone});
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMotor(7), 1);
  EXPECT_EQ(DeleteMaker(1), 0) << LastError();
  EXPECT_EQ(Makers->RecordCount(), 0);
  EXPECT_EQ(Column(*Motors, kMotorMaker), (V{-1}));
}

// A child row held in edit by another accessor ends the rule's action with
// the edit lock's error rather than leaving it behind silently, whether the
// parent's key changes or the parent goes, and whatever the rule does to
// the children: the parent and every child stay as they were, the child
// met before the edited one included.
TEST_F(ReferentialIntegrity, ARuleMeetingAnEditedChildReportsItAndChangesNothing) {
  for (const TRuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.Name);
    Reset();
    Make(c.Rules);
    FSession.Services.SetLockingTimeout(50);
    AppendMakerWithTwoMotors();
    TTdbAccessor other(*Motors, u"other");
    ASSERT_EQ(other.GotoRecord(2), 0);
    ASSERT_EQ(other.Edit(), 0);
    EXPECT_LT(c.Delete ? DeleteMaker(1) : Rekey(1, 9), 0);
    const int16_t code = FSession.Services.LastErrorCode();
    other.Cancel();
    EXPECT_EQ(code, kTdbeRecordLocked) << LastError();
    EXPECT_EQ(Column(*Makers, kMakerCode), (V{7}));
    EXPECT_EQ(Column(*Motors, kMotorMaker), (V{7, 7}));
  }
}

// Shorter waits for a table lock, for the tests that are meant to be
// refused one.
struct TShortLockWaits {
  TShortLockWaits() { TTdbLockFile::SetTimings(5, 100); }
  ~TShortLockWaits() { TTdbLockFile::SetTimings(5, 4000); }
};

// The other process reads the parent and child rows a cascade changed.
TEST_F(ReferentialIntegrity, CascadesShowInAnotherProcessMultiProcess) {
  Share({traCascade, traCascade, traCascade});
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMaker(8), 2);
  for (const int32_t maker : {7, 8, 7})
    ASSERT_GE(AppendMotor(maker), 1);
  ASSERT_EQ(AppendPart(3), 1);
  EXPECT_EQ(FOther->Ask("values motors 2"), "7 8 7");
  ASSERT_EQ(Rekey(1, 9), 0) << LastError();
  EXPECT_EQ(FOther->Ask("values motors 2"), "9 8 9");
  ASSERT_EQ(DeleteMaker(1), 0) << LastError();
  EXPECT_EQ(FOther->Ask("values makers 2"), "8");
  EXPECT_EQ(FOther->Ask("values motors 2"), "8");
  EXPECT_EQ(FOther->Ask("values parts 2"), "");
}

// A child appended right after another process appended its parent finds
// it: the parent is searched under its read lock.
TEST_F(ReferentialIntegrity, ChildFindsAParentJustAppendedElsewhereMultiProcess) {
  Share({});
  for (int32_t code = 1; code <= 5; ++code) {
    ASSERT_EQ(FOther->Ask("append makers 2 " + std::to_string(code)), "ok " + std::to_string(code));
    EXPECT_EQ(AppendMotor(code), code) << LastError();
  }
  // And a parent whose child another process just appended is refused.
  ASSERT_EQ(FOther->Ask("append motors 2 1"), "ok 6");
  EXPECT_EQ(AppendMaker(6), 6);
  EXPECT_EQ(FOther->Ask("append motors 2 6"), "ok 7");
  EXPECT_EQ(DeleteMaker(6), -180);
}

// While another process reads the child table, a cascading delete cannot
// lock it: the parent delete is refused with the lock error and nothing
// changes.
TEST_F(ReferentialIntegrity, CascadeRefusedWhileAnotherProcessReadsTheChildMultiProcess) {
  Share({traCascade, traCascade, traNone});
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(AppendMotor(7), 1);
  ASSERT_EQ(FOther->Ask("read motors"), "granted");
  {
    TShortLockWaits shortWaits;
    EXPECT_LT(DeleteMaker(1), 0);
    EXPECT_LT(Rekey(1, 9), 0);
  }
  EXPECT_NE(FSession.Services.LastErrorCode(), kTdbeIntegrityRuleViolated);
  EXPECT_EQ(FOther->Ask("endread motors"), "ok");
  EXPECT_EQ(Column(*Makers, kMakerCode), (V{7}));
  EXPECT_EQ(Column(*Motors, kMotorMaker), (V{7}));
  // Free again, the cascade runs.
  EXPECT_EQ(DeleteMaker(1), 0) << LastError();
  EXPECT_EQ(FOther->Ask("values motors 2"), "");
}

// Another process has the second child in edit: the rule's action, having
// changed the first child already where it gets that far, stops with the
// edit lock's error, and the parent and both children stay as they were,
// here and for the other process.
TEST_F(ReferentialIntegrity, ARuleMeetingARowInEditElsewhereChangesNothingMultiProcess) {
  for (const TRuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.Name);
    FOther.reset();
    FCatalog.StopUnlockThread();
    Reset();
    Share(c.Rules);
    AppendMakerWithTwoMotors();
    ASSERT_EQ(FOther->Ask("edit motors 2"), "granted");
    EXPECT_LT(c.Delete ? DeleteMaker(1) : Rekey(1, 9), 0);
    EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeRecordLocked) << LastError();
    EXPECT_EQ(Column(*Makers, kMakerCode), (V{7}));
    EXPECT_EQ(Column(*Motors, kMotorMaker), (V{7, 7}));
    EXPECT_EQ(FOther->Ask("cancel motors"), "ok");
    EXPECT_EQ(FOther->Ask("values makers 2"), "7");
    EXPECT_EQ(FOther->Ask("values motors 2"), "7 7");
  }
}

// Another process has a child in edit, taken while this one kept the child
// table's write lock after its last write, or before this one holds that
// lock on purpose: a delete of the parent finds it either way, is refused
// with the edit lock's error and changes nothing; let go, the delete goes
// through.
TEST_F(ReferentialIntegrity, ADeleteFindsAChildInEditElsewhereUnderTheChildsWriteLockMultiProcess) {
  for (const TRuleCase& c : kRuleCases) {
    if (!c.Delete) continue;
    SCOPED_TRACE(c.Name);
    FOther.reset();
    FCatalog.StopUnlockThread();
    Reset();
    Share(c.Rules);
    ASSERT_EQ(AppendMaker(7), 1);
    ASSERT_EQ(AppendMotor(0), 1);
    ASSERT_EQ(AppendMotor(7), 2);
    ASSERT_EQ(FOther->Ask("edit motors 2"), "granted");
    EXPECT_LT(DeleteMaker(1), 0);
    EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeRecordLocked) << LastError();
    ASSERT_EQ(Motors->WaitWrite(), 0) << LastError();
    EXPECT_LT(DeleteMaker(1), 0);
    EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeRecordLocked) << LastError();
    Motors->EndWrite();
    EXPECT_EQ(Column(*Makers, kMakerCode), (V{7}));
    EXPECT_EQ(Column(*Motors, kMotorMaker), (V{-1, 7}));
    EXPECT_EQ(FOther->Ask("cancel motors"), "ok");
    EXPECT_EQ(DeleteMaker(1), 0) << LastError();
    const bool taken = c.Rules.MotorDelete == traCascade;
    EXPECT_EQ(Column(*Motors, kMotorMaker), taken ? V{-1} : (V{-1, -1}));
    EXPECT_EQ(FOther->Ask("values motors 2"), taken ? "-" : "- -");
  }
}

// The n-th write of a parent's change that a rule carries over to its
// children (a new key, a delete) fails, for every n the change reaches: the
// change goes whole, or the parent and every child stay as they were, in
// this session and in the files opened afresh.
TEST_F(ReferentialIntegrity, AWriteFailingInAChangeARuleCarriesOverLeavesAllOrNothing) {
  struct Case {
    const char* Name;
    TRules Rules;
    bool Delete;
    V MakerCodes;
    V MotorMakers;
  };
  for (const Case& c :
       {Case{"key carried over", {traCascade, traNone, traNone}, false, V{9, 8}, V{9, 8, 9}},
        Case{"key set null", {traSetNull, traNone, traNone}, false, V{9, 8}, V{-1, 8, -1}},
        Case{"children deleted", {traNone, traCascade, traNone}, true, V{8}, V{8}},
        Case{"children set null", {traNone, traSetNull, traNone}, true, V{8}, V{-1, 8, -1}}}) {
    SCOPED_TRACE(c.Name);
    int64_t failed = 0;
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE("write " + std::to_string(n));
      Reset();
      Make(c.Rules);
      ASSERT_EQ(AppendMaker(7), 1);
      ASSERT_EQ(AppendMaker(8), 2);
      for (const int32_t maker : {7, 8, 7})
        ASSERT_GE(AppendMotor(maker), 1);
      tvl::os::ArmFault({tvl::os::FaultOperation::Write, n, EIO, false, false});
      const int16_t result = c.Delete ? DeleteMaker(1) : Rekey(1, 9);
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      if (result < 0) {
        ++failed;
        EXPECT_TRUE(injected) << LastError();
      }
      const V makers = result < 0 ? V{7, 8} : c.MakerCodes;
      const V motors = result < 0 ? V{7, 8, 7} : c.MotorMakers;
      EXPECT_EQ(Column(*Makers, kMakerCode), makers);
      EXPECT_EQ(Column(*Motors, kMotorMaker), motors);
      Reopen();
      EXPECT_EQ(Column(*Makers, kMakerCode), makers) << "in the files";
      EXPECT_EQ(Column(*Motors, kMotorMaker), motors) << "in the files";
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the change keeps writing";
    }
    EXPECT_GT(failed, 0) << "no write of the change failed";
  }
}

// One process appends children while the other appends and re-keys their
// parents: both get through.
TEST_F(ReferentialIntegrity, ParentAndChildChangedAtOnceBothFinishMultiProcess) {
  Share({traCascade, traNone, traNone});
  ASSERT_EQ(AppendMaker(7), 1);
  ASSERT_EQ(FOther->Ask("appendmany motors 2 7 40"), "started");
  for (int32_t code = 100; code < 140; ++code) {
    ASSERT_GE(AppendMaker(code), 1) << LastError();
    ASSERT_EQ(Rekey(static_cast<int32_t>(Makers->RecordCount()), code + 1000), 0) << LastError();
  }
  EXPECT_EQ(FOther->ReadLine(), "done 40");
  // The read lock brings in what the other process wrote.
  ASSERT_EQ(Motors->WaitRead(), 0);
  EXPECT_EQ(Motors->RecordCount(), 40);
  Motors->EndRead();
  EXPECT_EQ(Makers->RecordCount(), 41);
}

// Deletes made under one write lock move records that another process has
// in edit: once the lock is given up, that process finds its record and
// its edit lock where the moves took them, a record moved twice included,
// and a later delete under a held write lock still meets its edit lock.
using SharedDeletes = IntegrityTables;

TEST_F(SharedDeletes, MovesOfASetDeleteReachAnotherProcessesEditMultiProcess) {
  Share({});
  for (int32_t code = 1; code <= 6; ++code)
    ASSERT_EQ(AppendMaker(code * 10), code);
  ASSERT_EQ(FOther->Ask("edit makers 6"), "granted");
  ASSERT_EQ(Makers->WaitWrite(), 0);
  // The last record goes to 5, then from 5 to 2.
  EXPECT_EQ(DeleteMaker(5), 0) << LastError();
  EXPECT_EQ(DeleteMaker(2), 0) << LastError();
  // Moved, the record another session edits is still not to be deleted.
  EXPECT_LT(DeleteMaker(2), 0);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeRecordLocked) << LastError();
  EXPECT_EQ(Makers->EndWrite(), 0);
  EXPECT_EQ(Column(*Makers, kMakerCode), (V{10, 60, 30, 40}));
  EXPECT_EQ(FOther->Ask("where makers 2"), "2 60");

  // Its edit lock came along: this session cannot edit the record, a
  // record the other session does not hold it can.
  TTdbAccessor accessor(*Makers, u"here");
  ASSERT_EQ(accessor.GotoRecord(2), 0);
  EXPECT_LT(accessor.Edit(), 0);
  ASSERT_EQ(accessor.GotoRecord(3), 0);
  EXPECT_EQ(accessor.Edit(), 0) << LastError();
  accessor.Cancel();

  // Under a write lock again: the last records go without moving, then the
  // edited record, last now, moves into the first place.
  ASSERT_EQ(Makers->WaitWrite(), 0);
  for (const int32_t record : {4, 3, 1})
    EXPECT_EQ(DeleteMaker(record), 0) << record << LastError();
  EXPECT_EQ(Makers->EndWrite(), 0);
  EXPECT_EQ(Column(*Makers, kMakerCode), (V{60}));
  EXPECT_EQ(FOther->Ask("where makers 2"), "1 60");
  ASSERT_EQ(accessor.GotoRecord(1), 0);
  EXPECT_LT(accessor.Edit(), 0);
  EXPECT_EQ(FOther->Ask("cancel makers"), "ok");
  ASSERT_EQ(accessor.GotoRecord(1), 0);
  EXPECT_EQ(accessor.Edit(), 0) << LastError();
  accessor.Cancel();
}

}  // namespace
}  // namespace tdb::catalog_test
