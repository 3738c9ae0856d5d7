/*
 * Tests what a relation does by itself, on stubs that keep their records in memory and log the
 * storage calls they receive. Listeners write what they hear into one shared list, so the order
 * across several listeners can be compared as well as the content. Columns are added to a stub's
 * schema first and take effect on opening, which is why most column tests call Open before they
 * look. The later parts cover index lookup, file names derived from table level and index kind,
 * and the full-text result with its set operations and its use on a bookmark list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/FakeExpressions.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using namespace tdb_test;

class Relation : public MemoryTableTest {
 protected:
  Relation() : MemoryTableTest(2, u"C:\\db\\Stock.tdbt") {
    Table.Schema.Add(Column(u"Id", kTdbColLongInt));
    Table.Schema.Add(Column(u"Name", kTdbColInt16));
  }

  // The relation stores the listener's address, not a copy.
  void Listen(RecordingListener& L) { Table.AddAccessor(&L); }
};

// ---------------------------------------------------------------------------
// Listeners and notifications

TEST_F(Relation, NotificationsReachListenersInRegistrationOrder) {
  ASSERT_EQ(Table.Open(false), 0);
  Listen(A);
  Listen(B);
  Table.AppendRecord(Rec, nullptr);
  Table.AppendRecord(Rec, nullptr);
  Table.ReplaceRecord(Rec, Rec, nullptr, 2);
  Table.DeleteRecord(Rec, 1);
  Table.ClearDat();
  // Every event reaches A before B. An append sends TableChanged, while deleting record 1 of two
  // is reported as a move involving records 1 and 2 and not as a general change.
  EXPECT_EQ(Heard, (Strings{"A:TableChanged", "B:TableChanged", "A:TableChanged", "B:TableChanged",
                            "A:RecordChanged(2)", "B:RecordChanged(2)", "A:RecordMoved(1,2)",
                            "B:RecordMoved(1,2)", "A:TableCleared", "B:TableCleared"}));
}

// Each row: a sequence of EnableNotifications calls (1 enable, 0 disable)
// and how many TableChanged each listener hears in all.
struct NestingCase {
  std::vector<int> Calls;
  int TableChanged;
  bool EnabledAfter;
};

TEST_F(Relation, EnablingNotificationsNestsAndSendsOneTableChanged) {
  // Disabling counts up and only the enabling that brings the count back to zero sends. {0, 0, 1}
  // leaves one level open and stays silent, {0, 0, 1, 1} sends once, and {0, 1, 0, 1} closes two
  // separate pairs and sends twice.
  const NestingCase cases[] = {
      {{0, 0, 1}, 0, false},
      {{0, 0, 1, 1}, 1, true},
      {{0, 0, 1, 1, 1}, 1, true},  // a surplus enabling sends nothing
      {{1}, 0, true},
      {{0, 1, 0, 1}, 2, true},
  };
  for (const NestingCase& c : cases) {
    // A new relation for each row keeps the nesting depth and the listeners of the last row out.
    StubRelation r(Services, u"T.tdbt");
    std::vector<std::string> heard;
    RecordingListener a("A", heard), b("B", heard);
    r.AddAccessor(&a);
    r.AddAccessor(&b);
    for (int call : c.Calls)
      r.EnableNotifications(call == 1);
    std::string calls;
    for (int call : c.Calls)
      calls += std::to_string(call);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "A:TableChanged"), c.TableChanged) << calls;
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "B:TableChanged"), c.TableChanged) << calls;
    EXPECT_EQ(r.NotificationsEnabled(), c.EnabledAfter) << calls;
  }
}

TEST_F(Relation, DisabledNotificationsSuppressWritesUntilOneTableChanged) {
  ASSERT_EQ(Table.Open(false), 0);
  Table.AppendRecord(Rec, nullptr);
  Table.AppendRecord(Rec, nullptr);
  Listen(A);
  Table.EnableNotifications(false);
  Table.EnableNotifications(false);
  Table.AppendRecord(Rec, nullptr);
  Table.ReplaceRecord(Rec, Rec, nullptr, 1);
  Table.DeleteRecord(Rec, 1);
  Table.ClearDat();
  // A notification called directly is held back just like one that comes from a write.
  Table.NotifyRecordMove(1, 0);
  // Lifts one of the two levels, so nothing may be heard yet. The second enabling sends one
  // TableChanged in place of all that was held back.
  Table.EnableNotifications(true);
  EXPECT_TRUE(Heard.empty());
  Table.EnableNotifications(true);
  EXPECT_EQ(Heard, Strings{"A:TableChanged"});
}

TEST_F(Relation, RegistrationKeepsDuplicatesAndRemovesFirstOccurrence) {
  Listen(A);
  Listen(B);
  Listen(A);
  Table.AddAccessor(nullptr);
  // The null listener was not taken, so the list holds A, B, A.
  EXPECT_EQ(Table.GetCountAccessors(), 3);
  // Takes out the first A only, which leaves B in slot 0 and the later A in slot 1.
  Table.RemoveAccessor(&A);
  ASSERT_EQ(Table.GetCountAccessors(), 2);
  EXPECT_EQ(Table.GetClientAccessor(0), &B);
  EXPECT_EQ(Table.GetClientAccessor(1), &A);
  Table.RemoveAccessor(&A);
  Table.RemoveAccessor(&A);  // absent: harmless
  Table.NotifyTableCleared();
  EXPECT_EQ(Heard, Strings{"B:TableCleared"});
}

TEST_F(Relation, ListenerRemovedDuringNotificationSkipsNoOther) {
  RecordingListener c("C", Heard);
  Listen(A);
  Listen(B);
  Listen(c);
  // A drops itself and B as it hears the change; C must still hear it.
  A.OnTableChanged = [&] {
    // The loop stands at slot 0 while slots 0 and 1 are given up. If the list closed up at once, C
    // would move into slot 0 and the loop would pass it by.
    Table.RemoveAccessor(&A);
    Table.RemoveAccessor(&B);
  };
  Table.NotifyTableChanged();
  EXPECT_EQ(Heard, (Strings{"A:TableChanged", "C:TableChanged"}));
  // The freed slots are gone once the notification has ended.
  ASSERT_EQ(Table.GetCountAccessors(), 1);
  EXPECT_EQ(Table.GetClientAccessor(0), &c);
}

TEST_F(Relation, ListenerRemovedDuringNestedNotificationIsSqueezedOutAfterwards) {
  Listen(A);
  Listen(B);
  bool inner = false;
  A.OnTableChanged = [&] {
    // A hears the nested notification too, and without this flag it would start another one each
    // time.
    if (inner) return;
    inner = true;
    Table.NotifyTableChanged();  // nested: B removes itself inside
  };
  B.OnTableChanged = [&] { Table.RemoveAccessor(&B); };
  Table.NotifyTableChanged();
  // A hears the outer call, then A and B hear the nested one, in which B leaves. The outer loop
  // then comes to B's slot and must find nobody there, so B is heard once.
  EXPECT_EQ(Heard, (Strings{"A:TableChanged", "A:TableChanged", "B:TableChanged"}));
  EXPECT_EQ(Table.GetCountAccessors(), 1);
}

// ---------------------------------------------------------------------------
// Column facts

struct ColumnsCase {
  const char* What;
  std::vector<int16_t> Types;
  int16_t RecordIdFieldNo;
  bool HasMemo;
  bool HasBlob;
};

TEST_F(Relation, AnalyzeColumnsDerivesColumnFacts) {
  // Field numbers count from 1 and 0 means that there is no record id. With record ids in columns
  // 1 and 3 the result is 3.
  const ColumnsCase cases[] = {
      {"plain", {kTdbColInt16, kTdbColLongInt}, 0, false, false},
      {"two record ids: the later wins",
       {kTdbColRecordId, kTdbColInt16, kTdbColRecordId},
       3,
       false,
       false},
      {"memo", {kTdbColMemo}, 0, true, false},
      {"blob", {kTdbColBlob}, 0, false, true},
      {"wide memo is a blob", {kTdbColWideMemo}, 0, false, true},
  };
  for (const ColumnsCase& c : cases) {
    StubRelation r(Services, u"T.tdbt");
    for (size_t i = 0; i < c.Types.size(); ++i)
      r.Schema.Add(Column(u"C" + dwUtf8ToUtf16(std::to_string(i)), c.Types[i]));
    ASSERT_EQ(r.Open(false), 0) << c.What;
    EXPECT_EQ(r.RecordIdFieldNo(), c.RecordIdFieldNo) << c.What;
    EXPECT_EQ(r.HasRecordId(), c.RecordIdFieldNo > 0) << c.What;
    EXPECT_EQ(r.HasMemo(), c.HasMemo) << c.What;
    EXPECT_EQ(r.HasBlob(), c.HasBlob) << c.What;
  }
}

TEST_F(Relation, AnalyzeColumnsStartsAfreshAndCollectsCalculationPurposes) {
  auto computed = Column(u"Total", kTdbColLongInt, kTdbColOptComputed | kTdbColOptAppendOnly);
  computed->SetCalculation(std::make_unique<FakeCalculation>(tesZidarAZE, u"1"));
  auto initial = Column(u"Start", kTdbColLongInt);
  initial->SetCalculation(std::make_unique<FakeCalculation>(tesZidarAZE, u"2"));
  Table.Schema.Add(std::move(computed));
  Table.Schema.Add(std::move(initial));
  Table.Schema.Add(Column(u"Notes", kTdbColMemo));
  ASSERT_EQ(Table.Open(false), 0);
  // The computed column with the append-only option asks for calculation on appending, and the
  // plain column with a calculation for initialization. Nothing here asks for it on updating.
  const auto expected = TdbOptionBit(clpAppending) | TdbOptionBit(clpInitialization);
  EXPECT_EQ(Table.CalculationPurposes(), expected);
  EXPECT_TRUE(Table.NeedsCalculation(TdbOptionBit(clpAppending)));
  EXPECT_FALSE(Table.NeedsCalculation(TdbOptionBit(clpUpdating)));

  // A second analysis over fewer columns forgets what the first found.
  Table.ClearDefinitions();
  EXPECT_FALSE(Table.HasMemo());
  Table.AnalyzeColumns();
  EXPECT_EQ(Table.CalculationPurposes(), 0);
}

TEST_F(Relation, IdIndexExpressionAndUniquenessComeFromTheRecordIdColumn) {
  // The added record id column is not there yet, so both answers are the defaults.
  EXPECT_EQ(Table.IdIndexExpression(), u"");
  EXPECT_FALSE(Table.IdUnique());
  Table.Schema.Add(std::make_unique<TTdbRecordIdColumnDef>(u"No", Simple(kTdbColRecordId),
                                                           kTdbColOptUniqueId, u"$Name"));
  ASSERT_EQ(Table.Open(false), 0);
  EXPECT_EQ(Table.IdIndexExpression(), u"$Name");
  EXPECT_TRUE(Table.IdUnique());
}

TEST_F(Relation, FindColumnByExactOrEngineComparison) {
  ASSERT_EQ(Table.Open(false), 0);
  // The flag asks for an exact match; without it case is ignored. Columns count from 1, so 0 means
  // not found.
  EXPECT_EQ(Table.FindColumn(u"Name", true), 2);
  EXPECT_EQ(Table.FindColumn(u"NAME", true), 0);
  EXPECT_EQ(Table.FindColumn(u"NAME", false), 2);
  EXPECT_EQ(Table.FindColumn(u"Missing", false), 0);
  EXPECT_EQ(Table.GetPhysicalColumnName(1), u"Id");
}

// ---------------------------------------------------------------------------
// Opening and closing

TEST_F(Relation, OpenSetsStandardNamesOfTableAndLinkedTables) {
  Table.Schema.Add(
      std::make_unique<TTdbAdlColumnDef>(u"Part", Simple(kTdbColLink), 0, u"C:\\db\\Parts.DAT"));
  // Set to true beforehand so that the test sees Open reset it.
  Table.IsRelFile = true;
  ASSERT_EQ(Table.Open(true), 0);
  EXPECT_EQ(Table.Log.Calls.front(), "DoOpen(1)");
  EXPECT_TRUE(Table.Active());
  EXPECT_FALSE(Table.IsRelFile);
  EXPECT_EQ(Table.StdName(), u"Stock");
  EXPECT_EQ(Table.RecBuffer().size(), size_t(Table.RecordSize()));
  // ColumnDefs counts from 0, so index 2 is the link column behind Id and Name.
  auto* link = dynamic_cast<TTdbAdlColumnDef*>(Table.ColumnDefs()[2]);
  ASSERT_NE(link, nullptr);
  // Opening cuts folder and extension off the linked name as well, not just off the table's own.
  EXPECT_EQ(link->LinkedTable(), u"Parts");
}

TEST_F(Relation, OpenWhoseStorageFailsClosesAgainAndKeepsTheStandardName) {
  // Gives this table its standard name without a normal opening, so that the failed Open at the
  // end has a name to keep.
  ASSERT_EQ(Table.OpenForTranslate(), 0);
  ASSERT_EQ(Table.StdName(), u"Stock");
  StubRelation other(Services, u"Other.tdbt");
  other.DoOpenResult = -37;
  ASSERT_EQ(other.Open(false), -37);
  EXPECT_FALSE(other.Active());
  EXPECT_EQ(other.StdName(), u"");
  // DoClose is called even though DoOpen failed, so a storage class must be able to close what it
  // has opened only in part.
  EXPECT_EQ(other.Log.Calls, (Strings{"DoOpen(0)", "DoClose()"}));
  EXPECT_EQ(other.ColumnCount(), 0);

  Table.DoOpenResult = -2;
  EXPECT_EQ(Table.Open(false), -2);
  // A failed Open does not clear a name set earlier; the other relation had none and stays
  // without.
  EXPECT_EQ(Table.StdName(), u"Stock");
}

TEST_F(Relation, OpenPassesOnAPositiveWarning) {
  // Only negative results count as failure. A positive one leaves the table open and is handed to
  // the caller.
  Table.DoOpenResult = 3;
  EXPECT_EQ(Table.Open(false), 3);
  EXPECT_TRUE(Table.Active());
}

TEST_F(Relation, CloseThatFailsKeepsSchemaAndWorkRecord) {
  ASSERT_EQ(Table.Open(false), 0);
  Table.DoCloseResult = -10;
  EXPECT_EQ(Table.Close(), -10);
  // A failed close must leave the table usable, so the columns and the work record go only after
  // DoClose has succeeded.
  EXPECT_EQ(Table.ColumnCount(), 2);
  EXPECT_FALSE(Table.RecBuffer().empty());

  Table.DoCloseResult = 0;
  EXPECT_EQ(Table.Close(), 0);
  EXPECT_FALSE(Table.Active());
  EXPECT_EQ(Table.ColumnCount(), 0);
  EXPECT_TRUE(Table.RecBuffer().empty());
  // Opened again after a close (restructuring, repair).
  EXPECT_EQ(Table.Open(false), 0);
  // The columns are read in afresh from the schema on each opening.
  EXPECT_EQ(Table.ColumnCount(), 2);
}

// A condition whose preparation fails with the given exception.
class FailingCondition : public FakeCondition {
 public:
  FailingCondition(int Kind, int& Prepared)
      : FakeCondition(tesZidarAZE, u"x"), FKind(Kind), FPrepared(Prepared) {}
  // Also checks the arguments: no other relation is available to a check condition, and the
  // primary one is index 9, which the test gives its relation.
  void Prepare(const TTdbRltnIdxSet& Available, TTdbRltnIdx Primary, TTdbPrepareOptions) override {
    EXPECT_TRUE(TdbIsEmptyRltnIdxSet(Available));
    EXPECT_EQ(Primary, 9);
    // Counted before the throw, so failing conditions are counted too.
    ++FPrepared;
    if (FKind == 1) throw ETdbEngine(44, {u"A", u"B"});
    if (FKind == 2) throw std::runtime_error("not an engine error");
  }

 private:
  int FKind;  // 0 prepares, 1 raises an engine error, 2 another one
  int& FPrepared;
};

class ChecksRelation : public StubRelation {
 public:
  using StubRelation::StubRelation;
  std::vector<std::unique_ptr<TTdbCheckDef>> Checks;
  int32_t ConstraintCount() override { return static_cast<int32_t>(Checks.size()); }
  // The pointer is only lent; Checks keeps ownership.
  TTdbCheckDef* GetConstraint(int32_t Index) override { return Checks[Index].get(); }
};

TEST_F(Relation, SetupSwallowsEngineErrorsOfCheckConditionsOnly) {
  int prepared = 0;
  ChecksRelation r(Services, u"T.tdbt");
  r.SetRltnIdx(9);
  // The failing condition comes first, because only then does a count of 2 prove that the loop
  // went on after the error.
  for (int kind : {1, 0})
    r.Checks.push_back(
        std::make_unique<TTdbCheckDef>(u"C", std::make_unique<FailingCondition>(kind, prepared)));
  EXPECT_EQ(r.Setup(false), 0);
  EXPECT_EQ(prepared, 2);  // the failing one did not stop the next

  r.Checks.push_back(
      std::make_unique<TTdbCheckDef>(u"D", std::make_unique<FailingCondition>(2, prepared)));
  // The engine error of the first condition is swallowed again, but the runtime_error of the third
  // gets through to the caller.
  EXPECT_THROW(r.Setup(false), std::runtime_error);
}

// ---------------------------------------------------------------------------
// Lock wrappers, handles, errors, base versions

TEST_F(Relation, LockWrappersChooseWaitingOrNot) {
  // The Check wrappers pass 0 and do not wait, the Wait wrappers pass 1. The exclusive lock has no
  // such argument.
  const std::pair<int16_t (TTdbRelation::*)(), const char*> cases[] = {
      {&TTdbRelation::CheckRead, "BeginRead(0)"},
      {&TTdbRelation::CheckUpgrade, "BeginUpgrade(0)"},
      {&TTdbRelation::CheckWrite, "BeginWrite(0)"},
      {&TTdbRelation::CheckExclusive, "BeginExclusive()"},
      {&TTdbRelation::WaitRead, "BeginRead(1)"},
      {&TTdbRelation::WaitUpgrade, "BeginUpgrade(1)"},
      {&TTdbRelation::WaitWrite, "BeginWrite(1)"},
  };
  // An unusual result, to show that each wrapper hands back the storage's answer unchanged.
  Table.Answer = -30;
  for (const auto& [wrapper, expected] : cases) {
    EXPECT_EQ((Table.*wrapper)(), -30) << expected;
    EXPECT_EQ(Table.Log.Last(), expected);
  }
}

TEST_F(Relation, RelationHandleFollowsSessionAndRelationIndex) {
  EXPECT_EQ(Table.GetRltnHdl(), 0);
  Table.SetRltnIdx(3);
  // 259 is 256 + 3: the relation index fills the low byte and the session's part stands above it.
  // Without an index the handle is 0.
  EXPECT_EQ(Table.GetRltnHdl(), 259);
}

TEST_F(Relation, ErrorRoutinesStoreOrMakeEngineErrors) {
  // The fixed result -9999 only says that an error was stored; its code and text have to be
  // fetched from the services.
  EXPECT_EQ(Table.SetErrorResult(36, {u"Idx"}), -9999);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeIndexNotFound);
  EXPECT_NE(Services.LastErrorMsg().find(u"Idx"), std::u16string::npos);
  const ETdbEngine e = TTdbRelation::CreateEngineError(36, {u"Other"});
  EXPECT_EQ(e.Code(), kTdbeIndexNotFound);
  EXPECT_NE(e.Message().find(u"Other"), std::u16string::npos);
  EXPECT_EQ(TTdbRelation::CreatePendingError().Code(), kTdbeNonCritical);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeIndexNotFound);  // making an error stores nothing
}

TEST_F(Relation, KeyOperationsWithoutIndexFilesRefuse) {
  Services.ClearLastError();
  auto keyInfo = TTdbLongIndexInfo::Create();
  auto& key = *keyInfo;
  EXPECT_EQ(Table.GetNativeSortInfo(1, key), -187);
  // This refusal is reported by the result alone, unlike the next one, which also stores a
  // message.
  EXPECT_EQ(Services.LastErrorCode(), 0);  // no last error

  // 100 is the number under which FindIndex offers the native order.
  EXPECT_EQ(Table.FindSortInfo(100, key, key), -6);
  EXPECT_EQ(Services.LastErrorMsg(), u"No suitable index found for \"Index#100\"");
  EXPECT_EQ(Table.FindFirstIndexInfo(0, key), -95);  // no index file in slot 0
  // This routine throws instead of returning a code.
  EXPECT_EQ(ErrorCodeOf([&] { Table.GetIndexWorkInfo(0, 0); }),
            kTdbeIndexNotFound);  // no index in slot 0
}

// Native order on column 1 ascending, the order asked for in Levels (a
// negative column is descending).
TTdbSortDef Order(std::vector<int> Levels) {
  TTdbSortDef def(u"K");
  // The sign carries the direction and its absolute value the column: -1 becomes column 1
  // descending.
  for (int c : Levels)
    def.AddLevel({uint8_t(kTdbColLongInt), int16_t(std::abs(c)), 4, c < 0});
  return def;
}

TEST_F(Relation, FindIndexOffersTheNativeOrderOnlyWhenAskedFor) {
  const uint8_t special = TdbOptionBit(tifoIncludeSpecial);
  const uint8_t noReverse = TdbOptionBit(tifoNoReverse);
  struct Case {
    std::vector<int> Asked;
    uint8_t Options;
    TTdbSortNo Result;
    bool Reverse;
  };
  // The native order is columns 1 and 2 ascending. Asking for column 1 matches its beginning, and
  // column 1 descending matches it read backwards unless that is ruled out. Column 2 does not lead
  // the order, so it finds nothing, and without the special option the native order is not offered
  // at all.
  const Case cases[] = {
      {{1}, 0, -1, false},        {{1}, special, 100, false},
      {{-1}, special, 100, true}, {{-1}, uint8_t(special | noReverse), -1, false},
      {{2}, special, -1, false},
  };
  Table.Native = std::make_unique<TTdbSortDef>(Order({1, 2}));
  for (const Case& c : cases) {
    // Starts with the opposite of the expected value, so the call has to write the flag even when
    // it finds no index.
    bool reverse = !c.Reverse;
    EXPECT_EQ(Table.FindIndex(Order(c.Asked), c.Options, reverse), c.Result)
        << c.Asked[0] << " " << int(c.Options);
    EXPECT_EQ(reverse, c.Reverse) << c.Asked[0] << " " << int(c.Options);
  }
  Table.Native.reset();
  bool reverse = true;
  EXPECT_EQ(Table.FindIndex(Order({1}), special, reverse), -1);
}

TEST_F(Relation, BaseVersionsOfIndexSlots) {
  EXPECT_EQ(Table.FirstIndexNo(), 0);
  // First 0 and last -1 make a loop over the index slots run zero times.
  EXPECT_EQ(Table.LastIndexNo(), -1);
  EXPECT_EQ(Table.IndexCount(), 0);
  EXPECT_EQ(Table.GetIndexFileSystem(tikUser), Services.LockFileSystem());
  EXPECT_EQ(Table.GetEncryption(), nullptr);
  // The qualified name calls the base version, whatever the stub overrides.
  EXPECT_EQ(Table.TTdbRelation::ReplaceRecord(Rec, Rec, nullptr, 1), 0);
}

// ---------------------------------------------------------------------------
// Names

TEST_F(Relation, StandardTableNames) {
  // Only .tdbt and .dat are cut off, in any case, so "Stock.bak" keeps its ending. Both kinds of
  // slash end the folder part.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\db\\Stock.TDBT", u"Stock"},
      {u"Stock.dat", u"Stock"},
      {u"Stock.DaT", u"Stock"},
      {u"Stock.bak", u"Stock.bak"},
      {u"Stock", u"Stock"},
      {u"dir/sub/Stock.tdbt", u"Stock"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(TTdbRelation::CalcStdTableName(name), expected) << Text(name);
}

TEST_F(Relation, RelationTableFileNames) {
  EXPECT_EQ(TTdbRelation::CalcRelTableFileName(u"Stock.tdbt", u"Parts", 6),
            u"Stock!rel_Parts.tdbt");
  EXPECT_EQ(TTdbRelation::CalcRelTableFileName(u"Stock", u"Parts", 6), u"Stock!rel_Parts.tdbt");
  // Below level 6 the name is built from the linked table alone, so the owning table does not
  // appear in it.
  EXPECT_EQ(TTdbRelation::CalcRelTableFileName(u"Stock.tdbt", u"Parts", 5), u"Parts.rel");
}

TEST_F(Relation, SameTableNameComparesStandardNamesWithoutCase) {
  ASSERT_EQ(Table.Open(false), 0);
  EXPECT_TRUE(Table.IsSameTableName(u"stock"));
  EXPECT_TRUE(Table.IsSameTableName(u"D:\\other\\STOCK.dat"));
  // Since .bak is not cut off, the standard names differ.
  EXPECT_FALSE(Table.IsSameTableName(u"Stock.bak"));
  EXPECT_FALSE(Table.IsSameTableName(u"Stocks"));
  EXPECT_EQ(Table.CalcRelTableFileName(u"Parts"), u"Stock!rel_Parts.tdbt");
}

TEST_F(Relation, IndexKindsByNameAndLevel) {
  struct Case {
    int16_t Level;
    const char16_t* Name;
    TTdbIndexKind Kind;
  };
  // At level 6 the name's beginning decides. "sys_" counts in any case, and "sys_In" makes a link
  // index only with "r" or a number from 1 after it, so "sys_In0" is a constraint. "tmp" must be
  // in small letters. At level 3 the extension decides instead, and one that is not recognized
  // gives the unknown kind.
  const Case cases[] = {
      {6, u"sys_In3", tikAdl},
      {6, u"SYS_inr", tikAdl},
      {6, u"sys_Id", tikAdl},
      {6, u"sys_In12", tikAdl},
      {6, u"sys_In", tikConstraint},
      {6, u"sys_In0", tikConstraint},
      {6, u"sys_Unique2", tikConstraint},
      {6, u"sys_Primary", tikConstraint},
      {6, u"tmp007", tikTemporary},
      {6, u"TMP007", tikUser},
      {6, u"Name.x", tikUser},
      {4, u"ByName", tikUser},
      {3, u"stock.$01", tikTemporary},
      {3, u"stock.in4", tikAdl},
      {3, u"stock.in0", tikUnknown},
      {3, u"stock.INR", tikAdl},
      {3, u"stock.id", tikAdl},
      {3, u"byname", tikUser},
      {3, u"byname.IND", tikUser},
      {3, u"~w.$$i", tikUser},
      {3, u"stock.xyz", tikUnknown},
  };
  for (const Case& c : cases) {
    Table.FLevel = c.Level;
    EXPECT_EQ(Table.GetIndexKind(c.Name), c.Kind) << c.Level << " " << Text(c.Name);
  }
}

class DirRelation : public StubRelation {
 public:
  using StubRelation::StubRelation;
  // Two different folders make the chosen index kind visible in the file name.
  std::u16string GetIndexDirectory(TTdbIndexKind Kind) override {
    return Kind == tikTemporary ? u"T/" : u"D/";
  }
};

TEST_F(Relation, IndexFileNamesByLevel) {
  struct Case {
    const char16_t* Table;
    int16_t Level;
    const char16_t* Index;
    const char16_t* File;
  };
  // From level 4 on the table name goes before the index name, and level 6 changes the extension.
  // At level 3 the index name stands alone and keeps an extension of its own, as "Name.x" does. A
  // table whose name begins with "~" gets .$$i in place of .ind.
  const Case cases[] = {
      {u"Stock.tdbt", 6, u"Name", u"D/Stock!Name.tdbi"},
      {u"Stock.dat", 5, u"Name", u"D/Stock!Name.ind"},
      {u"Stock.dat", 4, u"tmp001", u"T/Stock!tmp001.ind"},
      {u"Stock.dat", 3, u"Name", u"D/Name.ind"},
      {u"Stock.dat", 3, u"Name.x", u"D/Name.x"},
      {u"~Work.dat", 2, u"Name", u"D/Name.$$i"},
  };
  for (const Case& c : cases) {
    DirRelation r(Services, c.Table);
    r.FLevel = c.Level;
    EXPECT_EQ(r.CalcIndexFileName(c.Index), c.File) << Text(c.Table) << " " << c.Level;
  }
}

// ---------------------------------------------------------------------------
// Full-text result

// A bookmark list as the engine keeps one: record numbers with holes (0)
// that keep positions stable; trailing holes are cut.
class FakeBookmarks {
 public:
  explicit FakeBookmarks(std::vector<int32_t> Items) : Items(std::move(Items)) {}
  void Clear() { Items.clear(); }
  void Append(int32_t RecNo) { Items.push_back(RecNo); }
  int32_t Size() const { return static_cast<int32_t>(Items.size()); }
  int32_t GetItem(int32_t Index) const { return Items[Index]; }
  // Finds the first occurrence only. Numbers below 1 are refused at once, since a search for 0
  // would find a hole.
  int32_t Find(int32_t RecNo) const {
    if (RecNo <= 0) return -1;
    auto it = std::find(Items.begin(), Items.end(), RecNo);
    return it == Items.end() ? -1 : int32_t(it - Items.begin());
  }
  // Leaves a hole so that the items behind it keep their positions, and does nothing for a hole or
  // an index out of range. Deleting the last item also cuts the holes before it: {0, 1, 0, 7}
  // without the 7 becomes {0, 1}.
  void DeleteAt(int32_t Index) {
    if (Index < 0 || Index >= Size() || Items[Index] <= 0) return;
    Items[Index] = 0;
    while (!Items.empty() && Items.back() <= 0)
      Items.pop_back();
  }
  void Delete(int32_t RecNo) { DeleteAt(Find(RecNo)); }
  // A record flipped off and on again does not return to its old position but goes to the end.
  void Flip(int32_t RecNo) {
    if (Find(RecNo) >= 0)
      Delete(RecNo);
    else
      Append(RecNo);
  }
  std::vector<int32_t> Items;
};

std::unique_ptr<TTdbFulltextResult> Hits(int32_t Max, std::vector<int32_t> RecNos) {
  auto r = std::make_unique<TTdbFulltextResult>(Max);
  for (int32_t n : RecNos)
    r->AppendReference(n, 99);
  return r;
}

TEST_F(Relation, ReferencesOutsideTheRecordRangeAreIgnored) {
  TTdbFulltextResult r({2, 3}, u"motor*", 10);
  // Only 1 and 10 lie in the range 1 to 10. The result is 0 for ignored numbers too, so just the
  // hit count tells them apart. The extremes are there because subtracting 1 from INT32_MIN would
  // overflow.
  for (int32_t n : {0, -1, 11, INT32_MIN, INT32_MAX, 1, 10})
    EXPECT_EQ(r.AppendReference(n, 5), 0) << n;
  EXPECT_EQ(r.HitList().nBits(), 2);
  EXPECT_TRUE(r.IsIncluded(1));
  EXPECT_TRUE(r.IsIncluded(10));
  EXPECT_FALSE(r.IsIncluded(0));
  EXPECT_FALSE(r.IsIncluded(INT32_MIN));
  EXPECT_EQ(r.GetRelevance(0), 0);
  r.RemoveReference(0);
  r.RemoveReference(11);
  // Of the three removals only this one hits a stored reference, so the count falls from 2 to 1.
  r.RemoveReference(10);
  EXPECT_EQ(r.HitList().nBits(), 1);
  EXPECT_EQ(r.Columns(), (TTdbColumnArray{2, 3}));
  EXPECT_EQ(r.SearchExpression(), u"motor*");
}

TEST_F(Relation, GrowingKeepsHitsAndAddsNoneShrinkingDropsThem) {
  auto r = Hits(10, {3, 9});
  r->SetMaxRecordCount(100);
  EXPECT_EQ(r->MaxRecordCount(), 100);
  EXPECT_EQ(r->HitList().nBits(), 2);
  // Drops record 9 for good: growing back to 10 must not bring the old bit back.
  r->SetMaxRecordCount(5);
  EXPECT_EQ(r->HitList().nBits(), 1);
  r->SetMaxRecordCount(10);
  EXPECT_FALSE(r->IsIncluded(9));
  // Fill marks as many records as the current maximum, here 10, and nothing beyond.
  r->Fill();
  EXPECT_EQ(r->HitList().nBits(), 10);
  r->Clear();
  EXPECT_EQ(r->HitList().nBits(), 0);
}

TEST_F(Relation, CopiesAreIndependent) {
  TTdbFulltextResult r({1}, u"x", 10);
  r.AppendReference(4, 0);
  auto copy = r.Clone();
  copy->AppendReference(5, 0);
  EXPECT_FALSE(r.IsIncluded(5));
  EXPECT_TRUE(copy->IsIncluded(4));
  EXPECT_EQ(copy->Columns(), r.Columns());
  EXPECT_EQ(copy->SearchExpression(), u"x");
  EXPECT_EQ(copy->MaxRecordCount(), 10);
}

TEST_F(Relation, SetOperationsCombineHits) {
  auto hitsOf = [](const TTdbFulltextResult& R) {
    std::vector<int32_t> v;
    for (int32_t n = 1; n <= R.MaxRecordCount(); ++n)
      if (R.IsIncluded(n)) v.push_back(n);
    return v;
  };
  auto owned = Hits(8, {1, 2, 5});
  TTdbFulltextResult& a = *owned;
  a.AndFTResult(*Hits(8, {2, 3}));
  EXPECT_EQ(hitsOf(a), (std::vector<int32_t>{2}));
  a.OrFTResult(*Hits(8, {7}));
  EXPECT_EQ(hitsOf(a), (std::vector<int32_t>{2, 7}));
  // Adds the records that the other result lacks. Of 8 records it lacks 7 and 8, and 7 is already
  // there, so 8 is new.
  a.OrNotFTResult(*Hits(8, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(hitsOf(a), (std::vector<int32_t>{2, 7, 8}));

  TTdbBitArray bits(8, false);
  // Bit n stands for record n + 1, so bits 6 and 0 are records 7 and 1. Cut with {2, 7, 8} they
  // leave 7, while the copy takes both over.
  bits.SetBit(6);
  bits.SetBit(0);
  a.IntersectWithBitArray(bits);
  EXPECT_EQ(hitsOf(a), (std::vector<int32_t>{7}));
  a.CopyFromBitArray(bits);
  EXPECT_EQ(hitsOf(a), (std::vector<int32_t>{1, 7}));
}

// Mode 1 replaces the list with the hits, 2 flips each hit, 3 deletes the hits and 6 deletes the
// non-hits; 0 and 4 change nothing. Flipping {4, 1, 5} by 2, 4 and 6 appends 2, turns 4 into a
// hole and appends 6, which gives {0, 1, 5, 2, 6}.
TEST_F(Relation, ApplyToBookmarksByMode) {
  struct Case {
    int16_t Mode;
    std::vector<int32_t> Before;
    std::vector<int32_t> After;
  };
  // Hits 2, 4 and 6 of 6 records.
  const Case cases[] = {
      {1, {9, 1}, {2, 4, 6}},
      {2, {4, 1, 5}, {0, 1, 5, 2, 6}},
      {3, {4, 1, 2, 9}, {0, 1, 0, 9}},
      {3, {1, 3}, {1, 3}},
      {6, {1, 2, 3, 9, 1}, {0, 2, 0, 9, 1}},  // only the first 1 goes; 9 lies beyond
      {6, {5, 5}, {0, 5}},
      {4, {1, 2}, {1, 2}},
      {0, {1}, {1}},
  };
  // One result serves all rows, since applying it changes just the bookmarks.
  const auto r = Hits(6, {2, 4, 6});
  for (const Case& c : cases) {
    FakeBookmarks b(c.Before);
    r->ApplyToBookmarks(b, c.Mode);
    EXPECT_EQ(b.Items, c.After) << "mode " << c.Mode;
  }
}

TEST_F(Relation, KeepingHitsOfAnEmptyResultDeletesEveryRecordNumber) {
  FakeBookmarks b({3, 1, 2, 7});
  // The maximum of 5 bounds the deletion: 3, 1 and 2 become holes and 7 stays, which also keeps
  // the holes before it from being cut.
  TTdbFulltextResult(5).ApplyToBookmarks(b, 6);
  EXPECT_EQ(b.Items, (std::vector<int32_t>{0, 0, 0, 7}));
  // Now 7 lies in the range too. Deleting it leaves nothing but holes, and all of them are cut.
  TTdbFulltextResult(7).ApplyToBookmarks(b, 6);
  EXPECT_TRUE(b.Items.empty());  // trailing holes cut
}

}  // namespace
