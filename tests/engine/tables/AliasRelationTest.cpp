/*
 * Checks that a TTdbVirtualRelation works as a second name for another relation, its base. The
 * alias has its own name, open state, listeners and copy of the columns, while records, indexes,
 * locks and files stay with the base, which receives the calls. Being constructed registers the
 * alias as a listener of the base, so changes made through either one travel from the base to the
 * alias and on to the alias's own listeners. The early tests use the fixture's in-memory Table and
 * read the events from Heard; the last two use a StubRelation, the first of them to compare logged
 * calls. The base has to exist before the alias and outlive it, since the alias signs off from it
 * when destroyed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/tables/TdbAliasRelation.h"
#include "tests/engine/core/FakeExpressions.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using namespace tdb_test;

// Gives each test a freshly opened base with a record-id column and a number column. gtest builds
// a new fixture object for every test, so changed rights, columns or listeners don't carry over.
class AliasRelation : public MemoryTableTest {
 protected:
  AliasRelation() : MemoryTableTest(1, u"C:\\db\\Motor.tdbt") {
    Table.Schema.Add(Column(u"No", kTdbColRecordId));
    Table.Schema.Add(Column(u"Power", kTdbColLongInt));
    Table.SetRights(271);
    // An EXPECT, because the ASSERT macros return from the function on failure and can't be used
    // in a constructor.
    EXPECT_EQ(Table.Open(false), 0);
  }

  // A new alias named Name over Table.
  std::unique_ptr<TTdbVirtualRelation> MakeAlias(std::u16string Name) {
    // The alias refers to the fixture's Table. Aliases held in a test body are destroyed before
    // the fixture, so Table is still there when they sign off.
    return std::make_unique<TTdbVirtualRelation>(Services, std::move(Name), Table);
  }
};

TEST_F(AliasRelation, OpensAsItsOwnRelationWithACopyOfTheBaseSchema) {
  auto alias = MakeAlias(u"C:\\db\\Stock2.tdbt");
  EXPECT_FALSE(alias->Active());  // the base is open, the alias is not
  // The constructor alone registers the alias with the base; no Open is needed for that.
  EXPECT_EQ(Table.GetCountAccessors(), 1);
  EXPECT_EQ(Table.GetClientAccessor(0), alias.get());

  ASSERT_EQ(alias->Open(false), 0);
  EXPECT_TRUE(alias->Active());
  EXPECT_EQ(alias->FullName(), u"C:\\db\\Stock2.tdbt");
  EXPECT_EQ(alias->Name(), u"C:\\db\\Stock2.tdbt");
  // The standard name is the file name without folder and extension, and the tag is built from it.
  EXPECT_EQ(alias->StdName(), u"Stock2");
  EXPECT_EQ(alias->GetTag(), u"VirtualRelation_Stock2");
  EXPECT_EQ(alias->Rights(), 271);
  EXPECT_EQ(alias->RecordIdFieldNo(), 1);
  EXPECT_EQ(alias->RecBuffer().size(), size_t(Table.RecordSize()));
  ASSERT_EQ(alias->ColumnCount(), 2);
  // Copies: renaming the alias's column leaves the base's alone.
  EXPECT_NE(alias->ColumnDefs()[1], Table.ColumnDefs()[1]);
  // ColumnDefs counts from 0 but FindColumn counts from 1 and returns 0 for an unknown name. So
  // entry 1 is the column that FindColumn reports as 2, and the 0 from Table shows that the new
  // name did not reach the base.
  alias->ColumnDefs()[1]->SetName(u"Kw");
  EXPECT_EQ(Table.ColumnDefs()[1]->Name(), u"Power");
  EXPECT_EQ(alias->FindColumn(u"kw", false), 2);
  EXPECT_EQ(Table.FindColumn(u"kw", false), 0);

  EXPECT_TRUE(alias->IsSameTableName(u"stock2"));
  EXPECT_FALSE(alias->IsSameTableName(u"Motor"));

  // Closing drops the copied columns but neither closes the base nor touches its columns.
  EXPECT_EQ(alias->Close(), 0);
  EXPECT_FALSE(alias->Active());
  EXPECT_EQ(alias->ColumnCount(), 0);
  EXPECT_TRUE(Table.Active());
  EXPECT_EQ(Table.ColumnCount(), 2);
}

TEST_F(AliasRelation, UnregistersFromTheBaseWhenDestroyed) {
  auto first = MakeAlias(u"One");
  auto second = MakeAlias(u"Two");
  Table.AddAccessor(&A);
  // Destroying the first alias takes just its own entry out of the list. The others move up and
  // keep their order, so second goes from place 1 to place 0.
  first.reset();
  ASSERT_EQ(Table.GetCountAccessors(), 2);
  EXPECT_EQ(Table.GetClientAccessor(0), second.get());
  EXPECT_EQ(Table.GetClientAccessor(1), &A);
}

TEST_F(AliasRelation, RefusesIndexesAndLeavesChecksToTheBase) {
  auto alias = MakeAlias(u"Stock2");
  ASSERT_EQ(alias->Open(false), 0);
  // Cleared first, so that a 0 read below proves that InitIndex stored nothing. The refusal is
  // told by the return value alone.
  Services.ClearLastError();
  EXPECT_EQ(alias->InitIndex(u"ByPower", nullptr), -82);
  EXPECT_EQ(Services.LastErrorCode(), 0);  // no message stored
  // Opening may have left entries in the log. They are dropped so that whatever is found
  // afterwards must come from Setup.
  Table.Log.Calls.clear();
  EXPECT_EQ(alias->Setup(false), 0);
  EXPECT_TRUE(Table.Log.Calls.empty());  // no constraint asked for
}

TEST_F(AliasRelation, ChangesThroughBaseOrAliasReachTheAliasListeners) {
  auto alias = MakeAlias(u"Stock2");
  ASSERT_EQ(alias->Open(false), 0);
  // A listens to the alias and B to the base. The alias registered with the base in its
  // constructor, before B, so A hears every event first.
  alias->AddAccessor(&A);
  Table.AddAccessor(&B);

  Table.AppendRecord(Rec, nullptr);
  // Calls on the alias are carried out by the base, which then informs its listeners. The alias
  // therefore hears of its own change by the same way as of a foreign one, and A gets it once, not
  // twice.
  alias->AppendRecord(Rec, nullptr);
  alias->ReplaceRecord(Rec, Rec, nullptr, 1);
  // Two records were appended, so deleting record 1 is reported as RecordMoved(1,2).
  alias->DeleteRecord(Rec, 1);
  Table.ClearDat();
  EXPECT_EQ(Heard, (Strings{"A:TableChanged", "B:TableChanged", "A:TableChanged", "B:TableChanged",
                            "A:RecordChanged(1)", "B:RecordChanged(1)", "A:RecordMoved(1,2)",
                            "B:RecordMoved(1,2)", "A:TableCleared", "B:TableCleared"}));
}

TEST_F(AliasRelation, PassesNotificationsOnWhateverItsOwnNotificationState) {
  auto alias = MakeAlias(u"Stock2");
  alias->AddAccessor(&A);
  // Switching off notifications on the alias does not stop it from passing on those of the base.
  // The alias is not open here either, and A still hears the change.
  alias->EnableNotifications(false);
  Table.AppendRecord(Rec, nullptr);
  EXPECT_EQ(Heard, Strings{"A:TableChanged"});

  // The base's own state still counts: the base sends nothing to pass on.
  Heard.clear();
  Table.EnableNotifications(false);
  alias->AppendRecord(Rec, nullptr);
  EXPECT_TRUE(Heard.empty());
  // The change made while the base was silent is not lost: it is sent when notifications are
  // switched on again, and the alias then hands it to A.
  Table.EnableNotifications(true);
  EXPECT_EQ(Heard, Strings{"A:TableChanged"});
}

TEST_F(AliasRelation, PassesQuestionsToItsListenersInOrder) {
  auto alias = MakeAlias(u"Stock2");
  alias->AddAccessor(&A);
  alias->AddAccessor(&B);

  // Starts as true and is passed by reference, so a listener objects by clearing it. B objects to
  // index 3 only, which is why it is still true after the question about index 2.
  bool canDelete = true;
  B.UsedIndex = 3;
  alias->IsIndexUsed(2, canDelete);
  EXPECT_TRUE(canDelete);
  alias->IsIndexUsed(3, canDelete);
  EXPECT_FALSE(canDelete);
  alias->IndexRemoved(4);
  EXPECT_EQ(Heard, (Strings{"A:IsIndexUsed(2)", "B:IsIndexUsed(2)", "A:IsIndexUsed(3)",
                            "B:IsIndexUsed(3)", "A:IndexRemoved(4)", "B:IndexRemoved(4)"}));

  Heard.clear();
  // The first listener that says yes settles the question. For record 7 that is A, while for
  // record 8 nobody agrees and the whole list is asked.
  A.EditedRecNo = 7;
  EXPECT_TRUE(alias->IsRecordEdited(7));
  EXPECT_EQ(Heard, Strings{"A:IsRecordEdited(7)"});  // B is not asked
  Heard.clear();
  EXPECT_FALSE(alias->IsRecordEdited(8));
  EXPECT_EQ(Heard, (Strings{"A:IsRecordEdited(8)", "B:IsRecordEdited(8)"}));
}

TEST_F(AliasRelation, EditThroughTheAliasBlocksAnotherEditOnTheBase) {
  auto alias = MakeAlias(u"Stock2");
  ASSERT_EQ(alias->Open(false), 0);
  alias->AddAccessor(&A);
  // A is known to the alias only. The base asks its listener, the alias, which asks A, so the edit
  // of record 5 is found and refused with -105.
  A.EditedRecNo = 5;
  EXPECT_EQ(Table.CheckEdit(5, &B), -105);
  EXPECT_EQ(Table.CheckEdit(6, &B), 0);
  // The excluding listener passes through the alias unchanged.
  Table.AddAccessor(&B);
  // The second argument is the listener that wants to edit and must not block itself. B edits
  // record 6, so asking for B gives 0, while asking for A runs into B and gives -105.
  B.EditedRecNo = 6;
  EXPECT_EQ(alias->CheckEdit(6, &B), 0);
  EXPECT_EQ(alias->CheckEdit(6, &A), -105);
}

// Every operation that touches data, indexes, locks or files behaves on the
// alias exactly as on the base: the same call with the same arguments
// reaches the base, and its result (out arguments included) comes back.
TEST_F(AliasRelation, ForwardsEveryStorageOperationToTheBase) {
  // Declared before the alias, so it is destroyed after it, as the alias signs off from it at the
  // end.
  StubRelation base(Services, u"Base.tdbt");
  TTdbVirtualRelation alias(Services, u"Alias", base);
  // Different lengths make the two buffers distinguishable in the log, as buf5 and buf3, so
  // swapped arguments would show up.
  std::vector<uint8_t> buf(5), orig(3);
  TTdbBlobDataList blobs;
  TTdbSortDef def(u"ByPower");
  TTdbFulltextResult hits(9);
  TTdbColumnNoList columns{1, 2};
  // Its result doesn't matter; the log shows a given progress function as "fn", which tells
  // whether the alias passed it on.
  TTdbProgressFunc progress = [](int32_t, int32_t) -> int16_t { return 0; };

  using Call = std::function<std::string(TTdbRelation&)>;
  // The unary plus turns bool and narrow integers into int, so one helper serves flags, codes and
  // counts alike, and true becomes "1".
  auto num = [](auto V) { return std::to_string(+V); };
  const std::pair<const char*, Call> cases[] = {
      {"ReadOnly()", [&](TTdbRelation& R) { return num(R.ReadOnly()); }},
      {"Exclusive()", [&](TTdbRelation& R) { return num(R.Exclusive()); }},
      {"RecordCount()", [&](TTdbRelation& R) { return num(R.RecordCount()); }},
      {"ConstraintCount()", [&](TTdbRelation& R) { return num(R.ConstraintCount()); }},
      {"GetConstraint(2)", [&](TTdbRelation& R) { return num(R.GetConstraint(2) == nullptr); }},
      {"IntegrityRuleCount()", [&](TTdbRelation& R) { return num(R.IntegrityRuleCount()); }},
      {"GetIntegrityRule(1)",
       [&](TTdbRelation& R) { return num(R.GetIntegrityRule(1) == nullptr); }},
      {"GetIndexFile(4)", [&](TTdbRelation& R) { return num(R.GetIndexFile(4) == nullptr); }},
      {"BeginRead(1)", [&](TTdbRelation& R) { return num(R.BeginRead(true)); }},
      {"BeginUpgrade(0)", [&](TTdbRelation& R) { return num(R.BeginUpgrade(false)); }},
      {"BeginWrite(1)", [&](TTdbRelation& R) { return num(R.BeginWrite(true)); }},
      {"BeginExclusive()", [&](TTdbRelation& R) { return num(R.BeginExclusive()); }},
      {"NewIndex(Idx,ByPower,77,fn)",
       [&](TTdbRelation& R) { return num(R.NewIndex(u"Idx", def, 77, progress)); }},
      {"RemoveInd(3)",
       [&](TTdbRelation& R) {
         // Operations without a result return an empty text, so for them the log entry is the
         // whole check.
         R.RemoveInd(3);
         return std::string();
       }},
      {"GetBlobLength(3,9)", [&](TTdbRelation& R) { return num(R.GetBlobLength(3, 9)); }},
      {"GetMemoLength(2,8)", [&](TTdbRelation& R) { return num(R.GetMemoLength(2, 8)); }},
      {"ReadMemoString(2,8,100,1)",
       [&](TTdbRelation& R) {
         std::string memo;
         // The out argument is joined to the return code, so a result that the alias fails to hand
         // back makes the two texts differ.
         return num(R.ReadMemoString(2, 8, 100, true, memo)) + memo;
       }},
      {"GetBlobType(3,9)", [&](TTdbRelation& R) { return num(R.GetBlobType(3, 9)); }},
      {"ReadBlobData(3,9)",
       [&](TTdbRelation& R) {
         std::string blob;
         return num(R.ReadBlobData(3, 9, blob)) + blob;
       }},
      {"ReadBlobDataWide(3,9)",
       [&](TTdbRelation& R) {
         std::u16string blob;
         return num(R.ReadBlobDataWide(3, 9, blob)) + Text(blob);
       }},
      {"GetNativeSortDef()",
       [&](TTdbRelation& R) { return num(R.GetNativeSortDef() == nullptr); }},
      {"Check(Base,fn)", [&](TTdbRelation& R) { return num(R.Check(base, progress)); }},
      {"CanRealDelete()", [&](TTdbRelation& R) { return num(R.CanRealDelete()); }},
      {"ClearDat()", [&](TTdbRelation& R) { return num(R.ClearDat()); }},
      {"Flush(1)", [&](TTdbRelation& R) { return num(R.Flush(true)); }},
      {"Undo()",
       [&](TTdbRelation& R) {
         R.Undo();
         return std::string();
       }},
      {"GetBlobBaseDir(4)", [&](TTdbRelation& R) { return Text(R.GetBlobBaseDir(4)); }},
      {"GetBaseField(2)",
       [&](TTdbRelation& R) {
         std::u16string t, c;
         return num(R.GetBaseField(2, t, c)) + Text(t + c);
       }},
      {"GetCapacity()", [&](TTdbRelation& R) { return num(R.GetCapacity()); }},
      {"MoveIndex(1,4)",
       [&](TTdbRelation& R) {
         R.MoveIndex(1, 4);
         return std::string();
       }},
      {"GetFirstRecordNo()", [&](TTdbRelation& R) { return num(R.GetFirstRecordNo()); }},
      {"GetNextRecordNo(6)", [&](TTdbRelation& R) { return num(R.GetNextRecordNo(6)); }},
      {"GetPrevRecordNo(6)", [&](TTdbRelation& R) { return num(R.GetPrevRecordNo(6)); }},
      {"GetLastRecordNo()", [&](TTdbRelation& R) { return num(R.GetLastRecordNo()); }},
      {"SetAutoNum(buf5)", [&](TTdbRelation& R) { return num(R.SetAutoNum(buf)); }},
      {"AdjustRecordId(buf5)", [&](TTdbRelation& R) { return num(R.AdjustRecordId(buf)); }},
      {"CancelAutoNum(12)",
       [&](TTdbRelation& R) {
         R.CancelAutoNum(12);
         return std::string();
       }},
      {"ReadRecord(4,buf5)", [&](TTdbRelation& R) { return num(R.ReadRecord(4, buf)); }},
      {"InitRecord(buf5,1)", [&](TTdbRelation& R) { return num(R.InitRecord(buf, true)); }},
      {"AppendRecord(buf5,ptr)",
       [&](TTdbRelation& R) { return num(R.AppendRecord(buf, &blobs)); }},
      {"ReplaceRecord(buf5,buf3,null,6)",
       [&](TTdbRelation& R) { return num(R.ReplaceRecord(buf, orig, nullptr, 6)); }},
      {"DeleteRecord(buf5,6)", [&](TTdbRelation& R) { return num(R.DeleteRecord(buf, 6)); }},
      {"BerechneFormeln(buf5,4)", [&](TTdbRelation& R) { return num(R.BerechneFormeln(buf, 4)); }},
      {"ReadNextRecordId()", [&](TTdbRelation& R) { return num(R.ReadNextRecordId()); }},
      {"WriteMemoString(buf5,2,abc)",
       [&](TTdbRelation& R) { return num(R.WriteMemoString(buf, 2, "abc")); }},
      {"WriteBlobData(buf5,3,xy)",
       [&](TTdbRelation& R) { return num(R.WriteBlobData(buf, 3, "xy")); }},
      {"WriteBlobDataWide(buf5,3,wz)",
       [&](TTdbRelation& R) { return num(R.WriteBlobDataWide(buf, 3, u"wz")); }},
      {"DoGetLinkString(17)",
       [&](TTdbRelation& R) {
         std::u16string s;
         return num(R.DoGetLinkString(17, s)) + Text(s);
       }},
      {"FindFtIndexNo(2)", [&](TTdbRelation& R) { return num(R.FindFtIndexNo(columns)); }},
      {"GetRealIndexName(Ft)", [&](TTdbRelation& R) { return Text(R.GetRealIndexName(u"Ft")); }},
      {"GetFullTextIndexNo(Ft)",
       [&](TTdbRelation& R) { return num(R.GetFullTextIndexNo(u"Ft")); }},
      {"SearchFullText(2,motor,9,3,fn)",
       [&](TTdbRelation& R) {
         return num(R.SearchFullText(columns, u"motor", hits, 3, progress));
       }},
      {"NetUsers()", [&](TTdbRelation& R) { return num(R.NetUsers()); }},
      {"CountReadLocks()", [&](TTdbRelation& R) { return num(R.CountReadLocks()); }},
      {"CountWriteLocks()", [&](TTdbRelation& R) { return num(R.CountWriteLocks()); }},
      {"CheckUpdate()", [&](TTdbRelation& R) { return num(R.CheckUpdate()); }},
      {"EndRead()", [&](TTdbRelation& R) { return num(R.EndRead()); }},
      {"EndUpgrade()", [&](TTdbRelation& R) { return num(R.EndUpgrade()); }},
      {"EndWrite()", [&](TTdbRelation& R) { return num(R.EndWrite()); }},
      {"EndExclusive()", [&](TTdbRelation& R) { return num(R.EndExclusive()); }},
      {"CheckEdit(5,null)", [&](TTdbRelation& R) { return num(R.CheckEdit(5, nullptr)); }},
      {"SwitchEdit(5,2)", [&](TTdbRelation& R) { return num(R.SwitchEdit(5, 2)); }},
      {"EndEdit(5)", [&](TTdbRelation& R) { return num(R.EndEdit(5)); }},
      {"UpdateTable(99,3,2)",
       [&](TTdbRelation& R) {
         R.UpdateTable(99, 3, 2);
         return std::string();
       }},
  };
  // Raised before every row, so the first answer is 41 and no two rows share one. A value left
  // over from an earlier call can't pass for the right answer.
  int16_t answer = 40;
  for (const auto& [expected, call] : cases) {
    base.Answer = ++answer;
    base.Log.Calls.clear();
    // The alias is called first and the base second, with the same answer set. Entry 0 of the log
    // is therefore the forwarded call and entry 1 the direct one.
    const std::string viaAlias = call(alias);
    const std::string direct = call(base);
    // An ASSERT, because the next lines read both entries. It also fails when the alias answers by
    // itself or calls the base more than once.
    ASSERT_EQ(base.Log.Calls.size(), 2u) << expected;
    EXPECT_EQ(base.Log.Calls[0], expected);
    EXPECT_EQ(base.Log.Calls[1], expected);
    EXPECT_EQ(viaAlias, direct) << expected;
  }
}

// Index numbers, levels, sizes, the native order and the key operations are
// the base's; the base's errors land in the same session's services.
TEST_F(AliasRelation, ForwardsReadsOfTheBaseState) {
  StubRelation base(Services, u"Base.tdbt");
  base.FLevel = 4;
  base.Schema.Add(Column(u"No", kTdbColLongInt));
  // The base is opened first, with its schema filled, because the alias copies the columns when it
  // is opened.
  ASSERT_EQ(base.Open(false), 0);
  base.Native = std::make_unique<TTdbSortDef>(u"Native");
  base.Native->AddLevel({uint8_t(kTdbColLongInt), 1, 4, false});
  TTdbVirtualRelation alias(Services, u"Alias", base);
  ASSERT_EQ(alias.Open(false), 0);

  EXPECT_EQ(alias.Level(), 4);
  EXPECT_EQ(alias.RecordSize(), base.RecordSize());
  EXPECT_EQ(alias.IndexCount(), base.IndexCount());
  EXPECT_EQ(alias.LastIndexNo(), base.LastIndexNo());
  EXPECT_EQ(alias.FirstIndexNo(), 0);
  // The index file belongs to the base, so its name must not contain "Alias"; otherwise two names
  // would lead to two files for one index.
  EXPECT_EQ(alias.CalcIndexFileName(u"ByNo"), u"Base!ByNo.ind");  // the base's name
  bool reverse = false;
  TTdbSortDef asked(u"Asked");
  // Same column as the native order but with the last flag turned round. The native order then
  // fits when read backwards, which gives index number 100 and sets reverse.
  asked.AddLevel({uint8_t(kTdbColLongInt), 1, 4, true});
  EXPECT_EQ(alias.FindIndex(asked, TdbOptionBit(tifoIncludeSpecial), reverse), 100);
  EXPECT_TRUE(reverse);

  alignas(8) uint8_t keyBytes[8] = {};
  auto& key = *reinterpret_cast<TTdbLongIndexInfo*>(keyBytes);
  // These codes come from the base and must arrive unchanged.
  EXPECT_EQ(alias.FindFirstIndexInfo(0, key), -187);
  EXPECT_EQ(alias.GetNativeSortInfo(1, key), -187);
  EXPECT_EQ(alias.FindSortInfo(101, key, key), -6);
  // Both relations were built with the same Services, so a message stored by the base can be read
  // by a caller that knows the alias alone.
  EXPECT_EQ(Services.LastErrorMsg(), u"No suitable index found for \"Index#101\"");
}

}  // namespace
