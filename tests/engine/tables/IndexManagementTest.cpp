/*
 * Exercises how a table names, creates, opens, searches, rebuilds and drops its indexes, with real
 * index files beneath a stub relation whose records sit in memory. The first fixture opens a fresh
 * table at a chosen level, tests append records or slots to it, and results are read back by
 * walking an index and collecting record numbers. Table, slots and files share one services
 * object, which also holds the last error code. The second fixture builds an index in bulk, fills
 * another key by key from the same records, and expects both to give the same order. Failures are
 * negative numbers that the tests compare literally.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/core/TdbBPlusTree.h"
#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/PageCacheFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb_test;

using Bytes = std::vector<uint8_t>;

// Columns 1 Id RecordId, 2 Name String(12), 3 Part Link, 4 Owner Link
// (option 0x40: no link index), 5 Lot Link, in a table of the test's level
// over real index files.
class IndexManagement : public pagecache_test::PageCacheFixture {
 protected:
  // Replaces the previous table, so a test may call this repeatedly and begin each time with no
  // records and no slots. The level is set before the columns are added, because each column is
  // built for that level. The assertion leaves only this helper when it fails, not the calling
  // test.
  void Open(int16_t Level, std::u16string FileName = u"Stock.tdbt") {
    table = std::make_unique<IndexedRelation>(Services, std::move(FileName));
    Table().FLevel = Level;
    Table().Schema.Add(LevelColumn(u"Id", kTdbColRecordId, Level));
    Table().Schema.Add(TextColumn(u"Name", kTdbColString, 12, Level));
    Table().Schema.Add(LevelColumn(u"Part", kTdbColLink, Level));
    auto owner = LevelColumn(u"Owner", kTdbColLink, Level);
    owner->SetOptions(owner->Options() | kTdbColOptUniqueId);
    Table().Schema.Add(std::move(owner));
    Table().Schema.Add(LevelColumn(u"Lot", kTdbColLink, Level));
    ASSERT_EQ(Table().Open(false), 0);
    // Level is captured by value because the function is stored in the table and runs long after
    // Open has returned.
    Table().MakeIndexFile = [this, Level](const std::u16string& Name) {
      return std::make_unique<TTdbIndexFile>(&Services, Client(Name), static_cast<uint16_t>(Level));
    };
  }
  IndexedRelation& Table() { return *table; }
  const TTdbColumnDef& Col(int16_t No) { return *Table().ColumnDefs()[No - 1]; }
  // The record number is the position in Records plus one, so the first call makes record 1. Id is
  // independent of that number, which lets a test make id order differ from record order. The link
  // columns keep their zero bytes.
  void Append(int32_t Id, std::u16string_view Name) {
    Bytes r(static_cast<size_t>(Table().RecordSize()), 0);
    TdbSetFieldInt32(r, Col(1).Position(), Col(1).Size(), false, Table().Level(), Id, false);
    TdbSetFieldAnsiString(r, Col(2).Position(), Col(2).Size(), Col(2).HasNullByte(),
                          Table().Level(), Name, false);
    Table().Records.push_back(r);
  }
  // Record numbers in the order of index IndexNo, walked forwards.
  std::vector<int32_t> Walk(TTdbIndexNo IndexNo) {
    // Any answer other than 0 ends the walk, whether it is the end of the index or an error, so
    // tests compare the length or the full contents of the result.
    std::vector<int32_t> out;
    auto info = TTdbLongIndexInfo::Create();
    for (int16_t r = Table().FindFirstIndexInfo(IndexNo, *info); r == 0;
         r = Table().FindNextIndexInfo(IndexNo, *info))
      out.push_back(info->DateiVerweis());
    return out;
  }
  std::filesystem::path OnDisk(const std::u16string& Name) {
    return std::filesystem::path(FDir) / dwUtf16ToUtf8(Name);
  }

  // Declared before the table so that it is destroyed after it: the relation and its index files
  // are handed this object.
  TTdbServices Services{1};
  std::unique_ptr<IndexedRelation> table;
};

TEST_F(IndexManagement, SystemIndexNamesAndTypesByLevel) {
  const struct {
    int16_t Level;
    int16_t Type;
    std::u16string Name;
  } cases[] = {
      {6, -3, u"sys_Primary"}, {6, -2, u"sys_Id"},   {6, -1, u"sys_Inr"},   {4, 3, u"sys_In3"},
      {3, -3, u"Stock"},       {3, -2, u"Stock.id"}, {3, -1, u"Stock.inr"}, {2, 9, u"Stock.in9"},
  };
  // Types run from -3 for the primary index over -2 (id) and -1 (Inr) to the link indexes, whose
  // digit is the type. Below level 4 the name comes from the file name without directory and
  // extension, so type 9 of /db/Stock.TDBT gives Stock.in9.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << " type " << c.Type);
    Open(c.Level, u"/db/Stock.TDBT");
    EXPECT_EQ(Table().SystemIndexName(c.Type), c.Name);
    // The way back from name to type is left out for the primary index below level 4, where the
    // name is merely the table's own base name.
    if (c.Type != -3 || c.Level >= 4) {
      EXPECT_EQ(Table().SystemIndexType(c.Name), c.Type);
    }
  }
  Open(6);
  // Names match regardless of case. Only one digit from 1 to 9 makes a link index name, so 0 and
  // 10 fall out, and -9999 means that the name belongs to no system index.
  EXPECT_EQ(Table().SystemIndexType(u"SYS_INR"), -1);
  EXPECT_EQ(Table().SystemIndexType(u"sys_In0"), -9999);
  EXPECT_EQ(Table().SystemIndexType(u"sys_In10"), -9999);
  EXPECT_EQ(Table().SystemIndexType(u"Name"), -9999);
  EXPECT_EQ(Table().SystemIndexName(10), u"");
}

TEST_F(IndexManagement, SystemIndexDefinitionsFollowTheColumns) {
  Open(6);
  auto inr = Table().SystemIndexDef(-1);
  ASSERT_NE(inr, nullptr);
  EXPECT_EQ(inr->Name(), u"sys_Inr");
  ASSERT_EQ(inr->LevelCount(), 1);
  EXPECT_EQ(inr->Items(0), (TTdbSortLevel{uint8_t(kTdbColRecordId), 1, 4, false}));
  // The key is larger than its 4-byte column because it also carries the record number, which
  // keeps keys with equal values apart.
  EXPECT_EQ(inr->Size(), 8);
  // The link indexes count the link columns that want one: Owner has none.
  auto first = Table().SystemIndexDef(1);
  auto second = Table().SystemIndexDef(2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Numbering goes over the eligible link columns and not over column numbers: Part (3) is the
  // first, Owner (4) is passed over, and Lot (5) becomes the second. A third does not exist, so
  // type 3 gives null.
  EXPECT_EQ(first->Items(0).ColumnNo, 3);
  EXPECT_EQ(second->Items(0).ColumnNo, 5);
  EXPECT_EQ(second->Name(), u"sys_In2");
  EXPECT_EQ(Table().SystemIndexDef(3), nullptr);
  EXPECT_EQ(Table().SystemIndexDef(-2), nullptr);  // the id column has no index text
  EXPECT_EQ(Table().SystemIndexDef(-3), nullptr);
}

TEST_F(IndexManagement, SlotsByNameAndSystemType) {
  Open(6);
  Table().AddSlot(u"sys_Inr", Table().SystemIndexDef(-1));
  Table().AddSlot(u"ByName", nullptr);
  Table().AddSlot(u"sys_In1", Table().SystemIndexDef(1));
  // The arguments are the slots of the Inr, id and primary index in that order, with -1 for one
  // the table does not have.
  Table().SetSystemSlots(0, -1, -1);
  EXPECT_EQ(Table().GetIndexNo(u"SYS_inr"), 0);
  EXPECT_EQ(Table().GetIndexNo(u"byname"), 1);
  EXPECT_EQ(Table().GetIndexNo(u"sys_In1"), 2);
  // Cleared first so that the error code checked below can only come from the failed lookups.
  Services.ClearLastError();
  EXPECT_EQ(Table().GetIndexNo(u"sys_Id"), -36);  // no id index
  EXPECT_EQ(Table().GetIndexNo(u"Missing"), -36);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeIndexNotFound);

  EXPECT_EQ(Table().GetSysIndexNo(0), -1);
  EXPECT_EQ(Table().GetSysIndexNo(-1), 0);
  EXPECT_EQ(Table().GetSysIndexNo(-2), -1);
  // A link index is found by position: type 2 lies two places behind slot 0, which gives slot 2,
  // although the slot there is named sys_In1.
  EXPECT_EQ(Table().GetSysIndexNo(2), 2);  // behind the last system index
  EXPECT_EQ(Table().FirstFreeIndexNo(), 3);
}

// The system indexes answer to fixed names from level 4 on and to names made
// from the table's file name before; the primary index has a name from level
// 4 on only.
TEST_F(IndexManagement, SystemIndexesByNameAtEachLevel) {
  struct Case {
    int16_t Level;
    std::u16string_view Name;
    int16_t Expected;
  };
  for (const Case& c : {Case{6, u"SYS_PRIMARY", 2}, Case{6, u"sys_id", 1}, Case{6, u"Sys_Inr", 0},
                        Case{4, u"sys_Primary", 2}, Case{6, u"Stock.inr", -36},
                        Case{3, u"stock.INR", 0}, Case{3, u"Stock.id", 1}, Case{3, u"Stock", -36},
                        Case{3, u"sys_Primary", -36}, Case{3, u"sys_Inr", -36}}) {
    Open(c.Level);
    // No slot is added here, so system names must resolve through these three numbers alone and
    // not through a search of slot names.
    Table().SetSystemSlots(0, 1, 2);
    EXPECT_EQ(Table().GetIndexNo(c.Name), c.Expected)
        << "level " << c.Level << " " << dwUtf16ToUtf8(c.Name);
  }
}

TEST_F(IndexManagement, FirstFreeSlotIsNoneWhenEverySlotHoldsAnIndex) {
  Open(3);
  // Fifteen indexes take slots 0 to 14, after which a table of this level has no number left to
  // give.
  for (int i = 0; i < 15; ++i)
    Table().AddSlot(u"I" + dwIntToStr(i), nullptr);
  EXPECT_EQ(Table().FirstFreeIndexNo(), -1);
}

TEST_F(IndexManagement, TemporaryIndexNames) {
  Open(6);
  // From a high level the name is tmp and three digits; at level 3 it is the table's base name, a
  // dollar sign and two digits. Reading a number back gives -1 for a name of neither form.
  EXPECT_EQ(Table().TempIndexName(7), u"tmp007");
  EXPECT_EQ(Table().TempIndexNumber(u"tmp042"), 42);
  EXPECT_EQ(Table().TempIndexNumber(u"Name"), -1);
  Open(3);
  EXPECT_EQ(Table().TempIndexName(1), u"Stock.$01");
  EXPECT_EQ(Table().TempIndexNumber(u"Stock.$12"), 12);
  EXPECT_EQ(Table().TempIndexNumber(u"Stock.ind"), -1);
}

TEST_F(IndexManagement, TemporaryIndexTakesTheFirstFreeName) {
  Open(6);
  // No slot uses these names, but files with them exist. The choice must therefore look at files
  // as well as slots, and 003 is the first number that collides with nothing.
  Table().ExistingFiles = {u"tmp001", u"tmp002"};
  std::unique_ptr<TTdbSortDef> def;
  ASSERT_EQ(Table().CalcIndexDefinition(u"Name", false, def), 0);
  EXPECT_EQ(Table().CreateTempIndex(std::move(def)), 0);
  ASSERT_EQ(Table().Slots.size(), 1u);
  EXPECT_EQ(Table().Slots[0]->Name(), u"tmp003");
  EXPECT_EQ(Table().Slots[0]->Kind(), tikTemporary);
}

TEST_F(IndexManagement, CreateRefusesKeysBeyondTheLimits) {
  Open(3);
  std::unique_ptr<TTdbSortDef> def;
  ASSERT_EQ(Table().CalcIndexDefinition(u"Name", false, def), 0);
  def->SetName(u"Wide");
  // Ten copies on top of the one parsed level make eleven, which is more than an index may have
  // and gives -61.
  for (int i = 0; i < 10; ++i)
    def->AddLevel(def->Items(0));
  EXPECT_EQ(Table().CreateIndex(*def, 0, {}), -61);
  // Back to a single level, so that the next refusal comes from the key width and not from the
  // level count.
  def->SetLevelCount(1);
  def->Items(0).Size = 600;
  EXPECT_EQ(Table().CreateIndex(*def, 0, {}), -11);
  // Both refusals must come before a slot is taken, otherwise a failed create would leave an entry
  // without a usable index.
  EXPECT_TRUE(Table().Slots.empty());
  EXPECT_EQ(Table().CreateIndex(u"Bad", u"Nope", false, 0, {}), -98);
}

TEST_F(IndexManagement, BuildSortsEveryRecordOnce) {
  Open(6);
  std::mt19937 random(7);
  const int32_t count = 3000;
  for (int32_t i = 1; i <= count; ++i)
    Append(i, u"k" + dwIntToStr(static_cast<int32_t>(random() % 500)));  // many equal keys
  int32_t lastProgress = -1;
  // The minus sign asks for descending order. The callback returns 0 to let the build go on, and
  // its last report must cover all 3000 records.
  ASSERT_EQ(Table().CreateIndex(u"ByName", u"-Name", false, 0,
                                [&](int32_t Achieved, int32_t) {
                                  lastProgress = Achieved;
                                  return int16_t{0};
                                }),
            0);
  EXPECT_EQ(lastProgress, count);
  EXPECT_FALSE(Table().Slots[0]->IsOpen());  // a built index is left closed

  // The index was just seen closed, so the first lookup of this walk has to open it.
  const std::vector<int32_t> order = Walk(0);
  ASSERT_EQ(order.size(), static_cast<size_t>(count));
  // The sorted copy must read 1, 2, 3 up to count, which shows that no record is missing and none
  // appears twice.
  std::vector<int32_t> seen = order;
  std::sort(seen.begin(), seen.end());
  for (int32_t i = 0; i < count; ++i)
    ASSERT_EQ(seen[i], i + 1);
  const TTdbSortDef& def = *Table().GetIndexFile(0)->IndexDef();
  Bytes a(static_cast<size_t>(def.Size())), b(a.size());
  // Keys are computed again from the records and each neighbouring pair must be strictly ascending
  // under the definition. With only 500 different names, equal names are common and the record
  // number decides between them.
  for (size_t i = 1; i < order.size(); ++i) {
    Table().CalcIndexInfo(Table().Records[order[i - 1] - 1], def, order[i - 1], a);
    Table().CalcIndexInfo(Table().Records[order[i] - 1], def, order[i], b);
    bool unique = true;
    ASSERT_TRUE(Table().IndexLess(a.data(), b.data(), def, 0, unique)) << i;
  }
  // Walking backwards from the end must meet the same last two records as the forward walk.
  auto info = TTdbLongIndexInfo::Create();
  ASSERT_EQ(Table().FindLastIndexInfo(0, *info), 0);
  EXPECT_EQ(info->DateiVerweis(), order.back());
  ASSERT_EQ(Table().FindPrevIndexInfo(0, *info), 0);
  EXPECT_EQ(info->DateiVerweis(), order[order.size() - 2]);
}

TEST_F(IndexManagement, SearchAndLocateByKey) {
  Open(6);
  Append(1, u"b");
  Append(2, u"d");
  Append(3, u"b");
  ASSERT_EQ(Table().CreateIndex(u"ByName", u"Name", false, 0, {}), 0);
  ASSERT_TRUE(Table().CheckIndexOpen(0, false));
  const TTdbSortDef& def = *Table().GetIndexFile(0)->IndexDef();
  auto search = TTdbLongIndexInfo::Create(), found = TTdbLongIndexInfo::Create();
  // The index holds b@1, b@3, d@2 in that order, and a search lands on the first key not below the
  // one sought. b@0 lands on b@1 and b@2 on b@3, both with result 3 because the name matches. c@0
  // lands on d@2 with result 1, a greater name. e@0 lies behind everything and gives 0, so nothing
  // found is checked.
  const struct {
    std::u16string Name;
    int32_t RecNo;
    int16_t Result;
    int32_t FoundRecNo;
  } cases[] = {{u"b", 0, 3, 1}, {u"b", 2, 3, 3}, {u"c", 0, 1, 2}, {u"e", 0, 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.Name) + "@" + std::to_string(c.RecNo));
    Bytes r(static_cast<size_t>(Table().RecordSize()), 0);
    TdbSetFieldAnsiString(r, Col(2).Position(), Col(2).Size(), Col(2).HasNullByte(), 6, c.Name,
                          false);
    // The record number goes into the search key too; 0 sorts before every real record and so
    // leads to the first of several equal names.
    Table().CalcIndexInfo(r, def, c.RecNo, {search->Data(), static_cast<size_t>(def.Size())});
    EXPECT_EQ(Table().FindSortInfo(0, *search, *found), c.Result);
    if (c.FoundRecNo >= 0) {
      EXPECT_EQ(found->DateiVerweis(), c.FoundRecNo);
    }
  }
  EXPECT_EQ(Table().LocateRecord(Table().Records[1], 0), 2);
  EXPECT_EQ(Table().LocateRecord(Table().Records[0], 0), 1);  // the first of the equal keys
  // A copy of a stored record with a name no record has: locating goes by the index key, and 0
  // means no match.
  Bytes absent = Table().Records[0];
  TdbSetFieldAnsiString(absent, Col(2).Position(), Col(2).Size(), false, 6, u"c", false);
  EXPECT_EQ(Table().LocateRecord(absent, 0), 0);
}

TEST_F(IndexManagement, MissingUserIndexIsLostSystemIndexRebuildsItself) {
  Open(6);
  // Ids fall from 99 to 50 while record numbers rise from 1 to 50. An index in id order therefore
  // starts with record 50, while one left in record order would start with record 1.
  for (int32_t i = 1; i <= 50; ++i)
    Append(100 - i, u"n");
  ASSERT_EQ(Table().CreateIndex(u"ByName", u"Name", false, 0, {}), 0);
  ASSERT_EQ(Table().NewIndex(u"sys_Inr", *Table().SystemIndexDef(-1), 0, {}), 0);
  // Both indexes were left closed after their build, so the next open has to look for files that
  // are gone.
  std::filesystem::remove(OnDisk(Table().Slots[0]->FileName()));
  std::filesystem::remove(OnDisk(Table().Slots[1]->FileName()));

  // The first attempt finds no file, answers -37 and marks the slot lost. The second meets that
  // mark and answers -95, which is recorded as a corrupt index.
  EXPECT_EQ(Table().OpenIndex(0), -37);
  EXPECT_TRUE(Table().Slots[0]->IsLost());
  EXPECT_EQ(Table().OpenIndex(0), -95);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeIndexCorrupt);

  // The rebuilt file is left closed: the first check answers false, the
  // next opens it.
  EXPECT_FALSE(Table().CheckIndexOpen(1, false));
  EXPECT_TRUE(Table().CheckIndexOpen(1, false));
  EXPECT_EQ(Walk(1).size(), 50u);
  EXPECT_EQ(Walk(1).front(), 50);  // id 50 is the smallest
}

TEST_F(IndexManagement, SystemIndexWithABadDefinitionRebuildsItself) {
  Open(6);
  Append(5, u"a");
  Append(3, u"b");
  // An Inr index whose file holds a level the columns do not have.
  auto wrong = Table().SystemIndexDef(-1);
  wrong->Items(0).Type = kTdbColInt16;
  // The slot keeps the same index file object through the rebuild, so this reference still shows
  // its state and definition afterwards.
  TTdbIndexFile& file = Table().AddSlot(u"sys_Inr", std::move(wrong));
  ASSERT_EQ(Table().ErzeugeIndexFile(0, 0, false, {}), -9999);
  file.Close(true);

  // An answer of 0 means the rebuild succeeded, not that the index is open; the following check
  // opens it.
  EXPECT_EQ(Table().OpenIndex(0), 0);  // rebuilt with the definition the columns give
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(Table().CheckIndexOpen(0, false));
  EXPECT_EQ(file.IndexDef()->Items(0).Type, kTdbColRecordId);
  // Record 2 has id 3 and record 1 has id 5, so id order puts record 2 first.
  EXPECT_EQ(Walk(0), (std::vector<int32_t>{2, 1}));

  // A user index in the same state stays lost.
  auto bad = std::make_unique<TTdbSortDef>(*file.IndexDef());
  bad->Items(0).Type = kTdbColInt16;
  TTdbIndexFile& user = Table().AddSlot(u"ById", std::move(bad));
  ASSERT_EQ(Table().ErzeugeIndexFile(1, 0, false, {}), -9999);
  user.Close(true);
  EXPECT_EQ(Table().OpenIndex(1), -28);
  EXPECT_TRUE(user.IsLost());
}

TEST_F(IndexManagement, WhoMayDeleteAnIndex) {
  Open(6);
  std::vector<std::string> heard;
  RecordingListener reader("R", heard);
  Table().AddAccessor(&reader);
  Table().AddSlot(u"sys_Inr", nullptr);
  Table().AddSlot(u"ByName", nullptr);
  Table().AddSlot(u"tmp001", nullptr);
  // The Inr index is refused with -34 in all three cases. The user index depends on the rights,
  // while the temporary one may go even with rights 0 but gives -116 once an accessor uses its
  // slot, number 2.
  const struct {
    uint16_t Rights;
    TTdbIndexNo Used;
    int16_t Inr, User, Temp;
  } cases[] = {
      {271, -1, -34, 0, 0},
      {0, -1, -34, -34, 0},
      {271, 2, -34, 0, -116},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rights " << c.Rights << " used " << int(c.Used));
    Table().SetRights(c.Rights);
    reader.UsedIndex = c.Used;
    EXPECT_EQ(Table().CanDeleteIndex(0), c.Inr);
    EXPECT_EQ(Table().CanDeleteIndex(1), c.User);
    EXPECT_EQ(Table().CanDeleteIndex(2), c.Temp);
  }
  // The reader is local to this test body while the table lives on in the fixture, so it must be
  // taken out before it goes out of scope.
  Table().RemoveAccessor(&reader);
}

TEST_F(IndexManagement, DroppingTakesUnusedTemporaryAndLostSystemIndexes) {
  Open(6);
  // Being lost is enough to drop a system index but not a user index: sys_Inr goes and ByName
  // stays. sys_In1 is a system index that is not lost, so it stays too.
  Table().AddSlot(u"sys_Inr", nullptr).SetIsLost(true);
  Table().AddSlot(u"ByName", nullptr).SetIsLost(true);
  Table().AddSlot(u"tmp001", nullptr);
  Table().AddSlot(u"sys_In1", nullptr);
  Table().AddSlot(u"tmp002", nullptr);
  Table().SetRights(271);

  Table().Log.Calls.clear();
  EXPECT_TRUE(Table().DropUnusedIndexes());
  std::vector<std::u16string> left;
  for (const auto& slot : Table().Slots)
    left.push_back(slot->Name());
  EXPECT_EQ(left, (std::vector<std::u16string>{u"ByName", u"sys_In1"}));
  // Slots are removed from the highest down because each removal shifts those behind it. Taking
  // slot 0 first would move tmp001 from 2 to 1 and make the remaining numbers wrong. The exclusive
  // lock encloses all removals.
  EXPECT_EQ(Table().Log.Calls, (Strings{"BeginExclusive()", "RemoveInd(4)", "RemoveInd(2)",
                                        "RemoveInd(0)", "EndExclusive()"}));

  Table().Log.Calls.clear();
  EXPECT_FALSE(Table().DropUnusedIndexes());  // nothing left to drop: no lock asked
  EXPECT_TRUE(Table().Log.Calls.empty());

  Table().AddSlot(u"tmp003", nullptr);
  Table().Answer = -7;  // the exclusive lock is refused
  // Without the lock nothing may be removed, so the temporary index survives beside ByName and
  // sys_In1.
  EXPECT_FALSE(Table().DropUnusedIndexes());
  EXPECT_EQ(Table().Slots.size(), 3u);
}

TEST_F(IndexManagement, BookmarksSortAndInsertByKey) {
  Open(6);
  Append(1, u"c");
  Append(2, u"a");
  Append(3, u"b");
  Append(4, u"a");
  TTdbBookmarkList marks;
  for (int32_t r : {1, 2, 3, 4})
    marks.Append(r);
  marks.DeleteAt(2);  // a hole is skipped
  ASSERT_EQ(Table().SortBookmarks(u"Name", marks), 0);
  std::vector<int32_t> sorted;
  for (int32_t i = 0; i < marks.Size(); ++i)
    sorted.push_back(marks.GetItem(i));
  // Records 2 and 4 both have name a and keep record number order, and record 1 with c follows.
  // The deleted entry for record 3 no longer counts in the size.
  EXPECT_EQ(sorted, (std::vector<int32_t>{2, 4, 1}));

  ASSERT_EQ(Table().CreateIndex(u"ByName", u"Name", false, 0, {}), 0);
  TTdbBookmarkList empty;
  Table().InsertRecordIntoBookmarks(3, empty, 0);
  ASSERT_EQ(empty.Size(), 1);
  EXPECT_EQ(empty.GetItem(0), 3);

  // Record 3 has name b, so by the keys of index 0 it belongs behind record 4 (a) and before
  // record 1 (c).
  Table().InsertRecordIntoBookmarks(3, marks, 0);
  sorted.clear();
  for (int32_t i = 0; i < marks.Size(); ++i)
    sorted.push_back(marks.GetItem(i));
  EXPECT_EQ(sorted, (std::vector<int32_t>{2, 4, 3, 1}));
}

TEST_F(IndexManagement, SortOrderTextFindsNoIndexAsMinusSix) {
  Open(6);
  bool reverse = false;
  // Finding no suitable index is an ordinary answer and must leave the error code at 0, which can
  // only be seen if it is cleared first. An unknown column gives -98 instead.
  Services.ClearLastError();
  EXPECT_EQ(Table().FindIndex(u"Name", 0, false, reverse), -6);
  EXPECT_EQ(Services.LastErrorCode(), 0);
  EXPECT_EQ(Table().FindIndex(u"Nope", 0, false, reverse), -98);
  // The forms that answer a sort number take any failure for "none".
  EXPECT_EQ(Table().FindIndex(u"Name", 0, reverse), -1);
  EXPECT_EQ(Table().FindIndex(u"Nope", 0, reverse), -1);
  EXPECT_EQ(Table().FindIndex(u"Nope", 0), -1);
}

}  // namespace

namespace {

// A bulk build must hold what inserting every key on its own holds: the same
// keys in the same order, both trees clean. Keys of random, often equal
// texts with NULLs and descending levels; the last case has keys wide
// enough to be sorted in several chunks and merged.
class IndexBulkBuild : public pagecache_test::PageCacheFixture {
 protected:
  TTdbServices Services{1};
};

TEST_F(IndexBulkBuild, HoldsWhatSingleInsertsHold) {
  const struct {
    int16_t Level;
    const char16_t* Spec;
    int32_t Records;
    bool BPlus;
  } cases[] = {
      {6, u"-Name,Id", 10000, true},    {6, u"Name,-Part", 10000, true},
      {6, u"-Part,-Name", 10000, true}, {5, u"-Name,Part", 10000, false},
      {6, u"Note,-Name", 40000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Spec));
    IndexedRelation table(Services, u"Bulk.tdbt");
    table.FLevel = c.Level;
    table.Schema.Add(LevelColumn(u"Id", kTdbColRecordId, c.Level));
    table.Schema.Add(TextColumn(u"Name", kTdbColString, 12, c.Level, true));
    table.Schema.Add(LevelColumn(u"Part", kTdbColLink, c.Level));
    table.Schema.Add(TextColumn(u"Note", kTdbColString, 250, c.Level, true));
    ASSERT_EQ(table.Open(false), 0);
    table.MakeIndexFile = [&](const std::u16string& Name) {
      return std::make_unique<TTdbIndexFile>(&Services, Client(Name),
                                             static_cast<uint16_t>(c.Level));
    };
    const auto& cols = table.ColumnDefs();
    // The seed depends only on the case, so a failing case can be repeated with the same records.
    std::mt19937 random(static_cast<uint32_t>(c.Records + c.Level));
    for (int32_t i = 1; i <= c.Records; ++i) {
      Bytes r(static_cast<size_t>(table.RecordSize()), 0);
      auto put = [&](int32_t No, std::string_view Text, bool Null) {
        const TTdbColumnDef& col = *cols[No - 1];
        TdbSetFieldAnsiString(r, col.Position(), col.Size(), col.HasNullByte(), c.Level, Text,
                              Null);
      };
      const TTdbColumnDef& id = *cols[0];
      const TTdbColumnDef& part = *cols[2];
      TdbSetFieldInt32(r, id.Position(), id.Size(), false, c.Level, i, false);
      // Only 40 values over 10000 or more records, so each link value is shared by hundreds of
      // keys and the later levels or the record number must settle the order.
      TdbSetFieldInt32(r, part.Position(), part.Size(), false, c.Level,
                       static_cast<int32_t>(random() % 40), false);
      put(2, "n" + std::to_string(random() % 300), random() % 10 == 0);
      // Texts of 0 to 239 characters from just two letters vary the length widely and often share
      // their beginning, so comparisons have to look past the first bytes.
      std::string note(static_cast<size_t>(random() % 240), 'x');
      for (char& ch : note)
        ch = static_cast<char>('a' + random() % 2);
      put(4, note, random() % 20 == 0);
      table.Records.push_back(r);
    }
    ASSERT_EQ(table.CreateIndex(u"Bulk", c.Spec, false, 0, {}), 0);
    ASSERT_TRUE(table.CheckIndexOpen(0, false));
    TTdbIndexFile& bulk = *table.GetIndexFile(0);
    // Counts as a B+ tree only if the version is 6 and the object is not a TTdbBTree; the level 5
    // case must fail this test.
    EXPECT_EQ(bulk.Tree()->GetVersion() == 6 && dynamic_cast<TTdbBTree*>(bulk.Tree()) == nullptr,
              c.BPlus);

    // A copy of the bulk definition gives both indexes identical keys. The new index lands in slot
    // 1, which the second walk below reads.
    TTdbIndexFile& single =
        table.AddSlot(u"Single", std::make_unique<TTdbSortDef>(*bulk.IndexDef()));
    ASSERT_EQ(single.NewStorage(static_cast<uint16_t>(c.Level), 4096), 0);
    std::vector<int32_t> recNos(static_cast<size_t>(c.Records));
    std::iota(recNos.begin(), recNos.end(), 1);
    // Keys arrive in shuffled record order, so the final order has to come from the tree and not
    // from the order of insertion.
    std::shuffle(recNos.begin(), recNos.end(), random);
    Bytes key(static_cast<size_t>(bulk.IndSize()));
    for (int32_t recNo : recNos) {
      table.CalcIndexInfo(table.Records[recNo - 1], *single.IndexDef(), recNo, key);
      ASSERT_EQ(single.Add_Index(key.data(), static_cast<uint16_t>(key.size())), 0);
    }

    for (TTdbIndexFile* file : {&bulk, &single}) {
      // Starting at -1 makes sure that Check really fills both values, since neither expectation
      // below holds for -1.
      int32_t count = -1, wrong = -1;
      file->Tree()->Check(count, wrong);
      EXPECT_EQ(count, c.Records);
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(file->ItemCount(), c.Records);
    }
    auto walk = [&](TTdbIndexNo No) {
      std::vector<int32_t> out;
      auto info = TTdbLongIndexInfo::Create();
      for (int16_t r = table.FindFirstIndexInfo(No, *info); r == 0;
           r = table.FindNextIndexInfo(No, *info))
        out.push_back(info->DateiVerweis());
      return out;
    };
    // Packed pages: a build that fell back to single inserts would not be.
    auto pages = [](TTdbIndexFile& File) {
      if (auto* tree = dynamic_cast<TTdbBTree*>(File.Tree())) return tree->PageCount();
      return dynamic_cast<TTdbBPlusTree&>(*File.Tree()).PageCount();
    };
    EXPECT_LT(pages(bulk), pages(single));
    const std::vector<int32_t> order = walk(0);
    // The length is checked on its own because two walks that both stopped early at the same place
    // would still compare equal.
    EXPECT_EQ(order.size(), static_cast<size_t>(c.Records));
    EXPECT_EQ(order, walk(1));
  }
}

}  // namespace
