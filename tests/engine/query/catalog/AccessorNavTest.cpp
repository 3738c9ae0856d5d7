/*
 * Moves a TTdbAccessor over an in-memory table along its three kinds of path, record order (100),
 * the bookmark list (101) and an index (by its number), and checks position, sequence number,
 * count, range and filter. Build makes the table, its records, index 0 and the accessor, in that
 * order, and most tests then choose a path with SetAccess before they walk. A move answers 0 when
 * it reaches a record and -19 when there is none. NavTable counts the read locks held, and many
 * tests end by checking that the count is back at zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/TdbStack.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "tests/engine/core/PageCacheFixture.h"
#include "tests/engine/query/catalog/AccessorTestCondition.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using namespace tdb_test;
using tdb_accessor_test::TestCondition;

// A memory table walked in record order both ways, removing records for
// real, with read locks counted.
class NavTable : public IndexedRelation {
 public:
  using IndexedRelation::IndexedRelation;
  // Record numbers start at 1, so 0 says that there is no record before.
  int32_t GetPrevRecordNo(int32_t RecNo) override { return RecNo > 1 ? RecNo - 1 : 0; }
  // Deleting fills holes with the last record, so the numbers stay dense and the last number
  // equals the count.
  int32_t GetLastRecordNo() override { return RecordCount(); }
  bool CanRealDelete() override { return true; }
  // A negative ReadResult plays a refused lock and is not counted. A caller that still calls
  // EndRead after a refusal drives Reads below zero and fails the check for 0.
  int16_t BeginRead(bool) override {
    if (ReadResult >= 0) ++Reads;
    return ReadResult;
  }
  int16_t EndRead() override {
    --Reads;
    return 0;
  }
  // A native order's key: the record number, and the Qty the record holds.
  int16_t GetNativeSortInfo(int32_t RecordNo, TTdbLongIndexInfo& SortInfo) override {
    // The key is 8 bytes long: the record number and, from offset 4, the four bytes of Qty.
    // Records is indexed from 0, hence RecordNo - 1.
    SortInfo.SetDateiVerweis(RecordNo);
    std::copy_n(Records[RecordNo - 1].begin() + GetColumnDef(2)->Position(), 4,
                SortInfo.Data() + 4);
    return 0;
  }
  int32_t Reads = 0;
  int16_t ReadResult = 0;
};

// Records 1 "d" 4, 2 "b" 2, 3 "e" 5, 4 "a" 1, 5 "c" 3 (Name, Qty); index 0
// on Name orders them 4 2 5 1 3. The bookmark list is 3 1 5.
class AccessorNav : public pagecache_test::PageCacheFixture {
 protected:
  // Some tests call this once per case, so it replaces whatever an earlier call has built.
  void Build(const std::vector<std::pair<std::u16string, int32_t>>& Rows) {
    accessor.reset();  // before the table it listens to
    table = std::make_unique<NavTable>(Services, u"Nav.tdbt");
    table->Schema.Add(TextColumn(u"Name", kTdbColString, 12, 6, true));
    table->Schema.Add(LevelColumn(u"Qty", kTdbColLongInt, 6, true));
    ASSERT_EQ(table->Open(false), 0);
    // This has to be set before CreateIndex below, so that the index file is made on the fixture's
    // page cache.
    table->MakeIndexFile = [this](const std::u16string& Name) {
      return std::make_unique<TTdbIndexFile>(&Services, Client(Name), uint16_t{6});
    };
    // The records go straight into the table's vector, past any index upkeep. The index is
    // therefore created after them, so that it takes them all in.
    for (const auto& [name, qty] : Rows) {
      std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()), 0);
      EXPECT_EQ(table->SetAsStringW(record, 1, false, name.c_str()), 0);
      EXPECT_EQ(table->SetAsStringW(record, 2, false, dwIntToStr(qty).c_str()), 0);
      table->Records.push_back(record);
    }
    ASSERT_EQ(table->CreateIndex(u"ByName", u"Name", false, 0, {}), 0);
    accessor = std::make_unique<TTdbAccessor>(*table, u"nav");
    // The list order 3 1 5 differs from both record order and index order, so a walk on the wrong
    // path shows. For an empty table the entries name no record.
    for (int32_t no : {3, 1, 5})
      accessor->Bookmarks().Append(no);
  }
  void BuildFive() { Build({{u"d", 4}, {u"b", 2}, {u"e", 5}, {u"a", 1}, {u"c", 3}}); }

  std::u16string Name() {
    std::u16string text;
    table->GetAsStringW(accessor->RecordPtr(), 1, text);
    return text;
  }
  // Takes the record's bytes and not the accessor's current record, because filters are handed the
  // bytes they have to judge.
  int32_t Qty(std::span<const uint8_t> Record) {
    std::u16string text;
    table->GetAsStringW(Record, 2, text);
    return std::stoi(dwUtf16ToUtf8(text));
  }
  std::vector<int32_t> Forwards() { return tdb_accessor_test::Forwards(*accessor); }
  std::vector<int32_t> Backwards() { return tdb_accessor_test::Backwards(*accessor); }
  // The accessor takes ownership. The returned pointer is for reading Evaluations and is good only
  // while the accessor holds this filter.
  TestCondition* SetFilter(std::function<bool(std::span<const uint8_t>)> Accept) {
    auto filter = std::make_unique<TestCondition>(std::move(Accept));
    TestCondition* raw = filter.get();
    accessor->SetFilter(std::move(filter));
    return raw;
  }
  // Builds a key of index 0 in which the record number orders equal texts, so 1 gives the low end
  // and 2147483647 the high end. The length is that of the accessor's current path, so index 0 has
  // to be selected before the call.
  std::unique_ptr<TTdbLongIndexInfo> Key(std::u16string_view Text, int32_t RecordNo) {
    auto key = TTdbLongIndexInfo::Create();
    EXPECT_EQ(table->StringToIndex(0, Text, RecordNo, u',',
                                   std::span<uint8_t>(key->Data(), accessor->GetIndexInfoSize())),
              0);
    return key;
  }

  // Deletes record No as a table with index 0 does: its key goes, and the
  // key of the record moved into the hole follows it.
  void DeleteKeepingIndex(int32_t No) {
    ASSERT_TRUE(table->CheckIndexOpen(0, false));
    TTdbIndexFile& file = *table->GetIndexFile(0);
    const int32_t size = file.IndSize();
    // The key is worked out from the bytes now stored at RecordNo, but carries AsNo as its record
    // number.
    auto keyOf = [&](int32_t RecordNo, int32_t AsNo) {
      std::vector<uint8_t> key(static_cast<size_t>(size), 0);
      table->CalcIndexInfo(table->Records[RecordNo - 1], *file.IndexDef(), AsNo, key);
      return key;
    };
    const int32_t last = table->RecordCount();
    // The old keys have to go before DeleteRecord, while the bytes they are computed from are
    // still in place. Deleting 2 of the five records removes the keys of "b" as 2 and of "c" as 5.
    ASSERT_EQ(file.Loesche_Index(keyOf(No, No).data()), 0);
    if (last != No) {
      ASSERT_EQ(file.Loesche_Index(keyOf(last, last).data()), 0);
    }
    std::vector<uint8_t> none;
    ASSERT_EQ(table->DeleteRecord(none, No), 0);
    if (last != No) {
      // The last record now lies at No, so its key is built from there and added under its new
      // number: "c" comes back as 2.
      ASSERT_EQ(file.Add_Index(keyOf(No, No).data(), static_cast<uint16_t>(size)), 0);
    }
  }
  // Goes by FindFirst and FindNext, not by counting positions, so only the entries these report
  // are listed; a negative position ends the walk.
  std::vector<int32_t> LiveBookmarks() {
    std::vector<int32_t> out;
    const TTdbBookmarkList& list = accessor->Bookmarks();
    for (int32_t i = list.FindFirst(); i >= 0; i = list.FindNext(i))
      out.push_back(list.GetItem(i));
    return out;
  }

  // The order matters: members are destroyed from the last to the first, so the accessor goes
  // before the table it listens to, and both go before Services.
  TTdbServices Services{1};
  std::unique_ptr<NavTable> table;
  std::unique_ptr<TTdbAccessor> accessor;
};

// Path is a sort number: 100 for record order, 101 for the bookmarks, otherwise the number of an
// index. Order lists the record numbers as a forward walk of that path meets them.
struct PathCase {
  const char* Label;
  TTdbSortNo Path;
  bool Reverse;
  std::vector<int32_t> Order;
};

// A reversed path is the exact mirror of its partner, so First on it lands where Last lands on the
// other.
const PathCase kPaths[] = {
    {"record order", 100, false, {1, 2, 3, 4, 5}},
    {"record order reversed", 100, true, {5, 4, 3, 2, 1}},
    {"bookmarks", 101, false, {3, 1, 5}},
    {"bookmarks reversed", 101, true, {5, 1, 3}},
    {"index", 0, false, {4, 2, 5, 1, 3}},
    {"index reversed", 0, true, {3, 1, 5, 2, 4}},
};

TEST_F(AccessorNav, EveryPathWalksBothWaysWithSequenceNumbers) {
  BuildFive();
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.Label);
    // A change of path keeps the current record where it can, so the position left by the previous
    // case is dropped first.
    accessor->ToBoT();
    accessor->SetAccess(c.Path, c.Reverse);
    EXPECT_EQ(accessor->RecordCount(), static_cast<int32_t>(c.Order.size()));
    std::vector<int32_t> sequence;
    std::vector<int32_t> seen;
    for (int16_t r = accessor->First(); r == 0; r = accessor->Next()) {
      seen.push_back(accessor->RecordNo());
      sequence.push_back(accessor->SequenceNo());
    }
    // Sequence numbers count along the walk, so a reversed path starts at 1 as well.
    EXPECT_EQ(seen, c.Order);
    for (size_t i = 0; i < sequence.size(); ++i)
      EXPECT_EQ(sequence[i], static_cast<int32_t>(i + 1));
    // A move past the end stays on the last record.
    EXPECT_EQ(accessor->RecordNo(), c.Order.back());
    EXPECT_EQ(accessor->Next(), -19);
    EXPECT_EQ(accessor->RecordNo(), c.Order.back());
    std::vector<int32_t> back(c.Order.rbegin(), c.Order.rend());
    EXPECT_EQ(Backwards(), back);
    EXPECT_EQ(accessor->RecordNo(), c.Order.front());
    // Next from before the first record is First, Prior is Last.
    accessor->ToBoT();
    EXPECT_EQ(accessor->Next(), 0);
    EXPECT_EQ(accessor->RecordNo(), c.Order.front());
    accessor->ToBoT();
    EXPECT_EQ(accessor->Prior(), 0);
    EXPECT_EQ(accessor->RecordNo(), c.Order.back());
    // The n-th record of the path, from wherever the accessor is. Record
    // order numbers by record number and bookmarks by list place, whatever
    // the direction.
    for (int32_t n = static_cast<int32_t>(c.Order.size()); n >= 1; --n)
      EXPECT_EQ(accessor->GotoSequenceNo(n),
                c.Reverse && c.Path != 0 ? c.Order[c.Order.size() - n] : c.Order[n - 1])
          << n;
    // MoveBy counts from the record it stands on: two steps from the first reach the third entry,
    // Order[2].
    ASSERT_EQ(accessor->First(), 0);
    EXPECT_EQ(accessor->MoveBy(2), 0);
    EXPECT_EQ(accessor->RecordNo(), c.Order[2]);
    // The walks, jumps and counts above may take read locks, but none may still be held
    // afterwards.
    EXPECT_EQ(table->Reads, 0);
  }
}

// Record order on a relation with a native order carries the key of the
// record reached by every kind of step, which a heap's steps go without.
TEST_F(AccessorNav, RecordOrderKeepsTheNativeKeyOfEachRecord) {
  BuildFive();
  // Setting a native order after Build turns plain record order into a path with a key. The size
  // of 8 matches what GetNativeSortInfo writes.
  table->Native = std::make_unique<TTdbSortDef>(u"native");
  table->Native->AddLevel({uint8_t(kTdbColLongInt), 2, 4, false});
  table->Native->SetSize(8);
  // Compares the key with the accessor's own record, both its number and its Qty bytes, so a key
  // left over from the previous step is noticed.
  auto keyMatches = [&]() {
    const TTdbLongIndexInfo& key = accessor->CurrentIndexInfo();
    const uint8_t* qty = accessor->RecordPtr().data() + table->GetColumnDef(2)->Position();
    return key.DateiVerweis() == accessor->RecordNo() && std::equal(qty, qty + 4, key.Data() + 4);
  };
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reversed" : "forwards");
    accessor->SetAccess(TTdbSortNo{100}, reverse);
    ASSERT_EQ(accessor->GetIndexInfoSize(), 8);
    int32_t steps = 0;
    for (int16_t r = accessor->First(); r == 0; r = accessor->Next(), ++steps)
      EXPECT_TRUE(keyMatches()) << accessor->RecordNo();
    // Guards against a walk that ends at once, in which case no key would have been compared.
    EXPECT_EQ(steps, 5);
    for (int16_t r = accessor->Last(); r == 0; r = accessor->Prior())
      EXPECT_TRUE(keyMatches()) << accessor->RecordNo();
  }
}

TEST_F(AccessorNav, EmptyRelationHasNoRecordOnAnyPath) {
  Build({});
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.Label);
    accessor->SetAccess(c.Path, c.Reverse);
    EXPECT_EQ(accessor->First(), -19);
    EXPECT_EQ(accessor->Last(), -19);
    EXPECT_EQ(accessor->Next(), -19);
    // The failed moves leave the accessor before the first record, which is position -1.
    EXPECT_EQ(accessor->RecordNo(), -1);
    EXPECT_EQ(accessor->RecordCount(), c.Path == 101 ? 3 : 0);  // the list is kept as given
  }
}

TEST_F(AccessorNav, RangesAreInclusiveAndTakeEffectOnTheNextMove) {
  BuildFive();
  accessor->SetAccess(TTdbSortNo{100}, false);
  // In record order the bounds are record numbers given as text, and -1 takes the place of an
  // index number.
  ASSERT_EQ(accessor->SetRange(-1, u"2", u"4", u','), 0);
  EXPECT_EQ(Forwards(), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(Backwards(), (std::vector<int32_t>{4, 3, 2}));

  accessor->SetAccess(TTdbSortNo{0}, false);
  // Both ends belong to the range: "b", "c" and "d" are records 2, 5 and 1.
  ASSERT_EQ(accessor->SetRange(0, u"b", u"d", u','), 0);
  EXPECT_TRUE(accessor->HasRange());
  EXPECT_EQ(Forwards(), (std::vector<int32_t>{2, 5, 1}));
  EXPECT_EQ(Backwards(), (std::vector<int32_t>{1, 5, 2}));
  EXPECT_EQ(accessor->RecordCount(), 3);  // walked under a read lock
  EXPECT_EQ(table->Reads, 0);
  accessor->SetAccess(TTdbSortNo{0}, true);
  // The bounds are given from low to high on a reversed path too; only the walk turns round.
  ASSERT_EQ(accessor->SetRange(0, u"b", u"d", u','), 0);
  EXPECT_EQ(Forwards(), (std::vector<int32_t>{1, 5, 2}));

  // A lower bound above every key: no record, although there are records.
  accessor->SetAccess(TTdbSortNo{0}, false);
  ASSERT_EQ(accessor->SetRange(0, u"x", u"", u','), 0);
  EXPECT_EQ(accessor->First(), -19);
  EXPECT_EQ(accessor->Last(), -19);
  EXPECT_EQ(accessor->RecordCount(), 0);
  accessor->ClearRange();
  EXPECT_FALSE(accessor->HasRange());
  EXPECT_EQ(Forwards().size(), 5u);
}

TEST_F(AccessorNav, FiltersSkipRecordsWhileSequenceNumbersCountThem) {
  BuildFive();
  accessor->SetAccess(TTdbSortNo{0}, false);
  SetFilter([this](std::span<const uint8_t> R) { return Qty(R) % 2 == 1; });  // a, c, e
  EXPECT_EQ(Forwards(), (std::vector<int32_t>{4, 5, 3}));
  // The walk stopped on "e", the fifth key, although it is only the third record the filter
  // accepts.
  EXPECT_EQ(accessor->SequenceNo(), 5);
  ASSERT_EQ(accessor->First(), 0);
  ASSERT_EQ(accessor->Next(), 0);
  EXPECT_EQ(accessor->SequenceNo(), 3);  // "b" was passed over
  EXPECT_EQ(accessor->RecordCount(), 3);
  EXPECT_TRUE(accessor->IsValidRecord());
  // Going to a record by number does not ask the filter, so the accessor can stand on "b", which
  // is not valid.
  EXPECT_EQ(accessor->GotoRecord(2), 0);
  EXPECT_FALSE(accessor->IsValidRecord());
  EXPECT_EQ(accessor->MoveBy(0), 0);  // on to the next valid record
  EXPECT_EQ(accessor->RecordNo(), 5);

  TestCondition* none = SetFilter([](std::span<const uint8_t>) { return false; });
  EXPECT_EQ(accessor->First(), -19);
  // First tries each of the five records once before giving up. This is checked before
  // RecordCount, because counting runs the filter again.
  EXPECT_EQ(none->Evaluations, 5);
  EXPECT_EQ(accessor->RecordCount(), 0);
  EXPECT_EQ(table->Reads, 0);
}

TEST_F(AccessorNav, CountingStopsAtTenThousandRecords) {
  std::vector<std::pair<std::u16string, int32_t>> rows;
  // The numbers have five digits throughout, so the text order of the keys is the record order,
  // and the third key belongs to record 3.
  for (int32_t i = 0; i < TTdbAccessor::kMaxCountedRecords; ++i)
    rows.emplace_back(u"k" + dwIntToStr(10000 + i), i);
  Build(rows);
  accessor->SetAccess(TTdbSortNo{0}, false);
  EXPECT_EQ(accessor->RecordCount(), TTdbAccessor::kMaxCountedRecords);
  TestCondition* none = SetFilter([](std::span<const uint8_t>) { return false; });
  EXPECT_EQ(accessor->First(), -19);
  EXPECT_EQ(none->Evaluations, TTdbAccessor::kMaxCountedRecords);
  // The count gives up after kMaxCountedRecords records, even when these are all there are, and -1
  // says that it is unknown.
  EXPECT_EQ(accessor->RecordCount(), -1);
  // With the count unknown the walk goes forward to the asked record.
  SetFilter([](std::span<const uint8_t>) { return true; });
  EXPECT_EQ(accessor->GotoSequenceNo(3), 3);
  EXPECT_EQ(accessor->SequenceNo(), 3);
  EXPECT_EQ(table->Reads, 0);

  // With one record fewer the walk reaches the end within the limit, so the count is a known 0.
  // The highest number is deleted, so no record has to move.
  DeleteKeepingIndex(TTdbAccessor::kMaxCountedRecords);
  TestCondition* again = SetFilter([](std::span<const uint8_t>) { return false; });
  EXPECT_EQ(accessor->RecordCount(), 0);
  EXPECT_EQ(again->Evaluations, TTdbAccessor::kMaxCountedRecords - 1);
}

TEST_F(AccessorNav, DeletesRepositionEveryPath) {
  // At is where the accessor stands, Deleted the record removed, and Expected the number it shows
  // after renumbering. In the last case "e" (3) goes and "c" (5) moves to 3; the key before "e"
  // was "d", so the accessor shows record 1.
  const struct {
    const char* Label;
    TTdbSortNo Path;
    int32_t At;
    int32_t Deleted;
    int32_t Expected;
    std::u16string Shown;
    std::vector<int32_t> Bookmarks;
  } cases[] = {
      // 5 "c" fills the hole at 2 and is shown there.
      {"record order", 100, 2, 2, 2, u"c", {3, 1, 2}},
      {"record order, last record", 100, 5, 5, 4, u"a", {3, 1}},
      {"other record", 100, 4, 2, 4, u"a", {3, 1, 2}},
      {"moved record renumbered", 100, 5, 2, 2, u"c", {3, 1, 2}},
      // The following bookmark (5) has moved to 1.
      {"bookmarks, to the following one", 101, 1, 1, 1, u"c", {3, 1}},
      {"bookmarks, the last one goes back", 101, 5, 5, 1, u"d", {3, 1}},
      {"index, to the next key", 0, 5, 5, 1, u"d", {3, 1}},
      {"index, the last key goes back", 0, 3, 3, 1, u"d", {1, 3}},  // 5 moved to 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // A deletion changes the table, the index and the bookmarks, so each case needs a new set.
    BuildFive();
    accessor->SetAccess(c.Path, false);
    ASSERT_EQ(accessor->GotoRecord(c.At), 0);
    DeleteKeepingIndex(c.Deleted);
    EXPECT_EQ(accessor->RecordNo(), c.Expected);
    EXPECT_EQ(Name(), c.Shown);
    // The bookmark of the deleted record disappears and that of the moved record follows it: 3 1 5
    // becomes 3 1 2 when record 2 is deleted.
    EXPECT_EQ(LiveBookmarks(), c.Bookmarks);
  }
}

// An index step knows the key of the record it lands on, and its reading
// takes that key as it is. A record whose key changed between the step and
// the reading is walked on from its new key, as the index now has it.
TEST_F(AccessorNav, ARecordChangedAfterAnIndexStepWalksOnFromItsNewKey) {
  const struct {
    const char* Label;
    bool Changed;
    std::vector<std::u16string> Walk;  // the names read from First on
  } cases[] = {
      {"unchanged", false, {u"a", u"b", u"c", u"d", u"e"}},
      // "a" (record 4) becomes "cc": after it come "d" and "e" only.
      {"changed before its reading", true, {u"cc", u"d", u"e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    BuildFive();
    accessor->SetAccess(TTdbSortNo{0}, false);
    ASSERT_EQ(accessor->First(), 0);
    ASSERT_EQ(accessor->RecordNo(), 4);
    if (c.Changed) {
      TTdbIndexFile& file = *table->GetIndexFile(0);
      std::vector<uint8_t> key(static_cast<size_t>(file.IndSize()), 0);
      // The old key has to be computed from the old bytes, before the record is replaced;
      // otherwise the index would be asked to remove a key it does not hold.
      table->CalcIndexInfo(table->Records[3], *file.IndexDef(), 4, key);
      ASSERT_EQ(file.Loesche_Index(key.data()), 0);
      // A copy is changed, because ReplaceRecord gets both the new bytes and the old ones.
      std::vector<uint8_t> record = table->Records[3];
      ASSERT_EQ(table->SetAsStringW(record, 1, false, u"cc"), 0);
      table->CalcIndexInfo(record, *file.IndexDef(), 4, key);
      ASSERT_EQ(file.Add_Index(key.data(), static_cast<uint16_t>(key.size())), 0);
      ASSERT_EQ(table->ReplaceRecord(record, table->Records[3], nullptr, 4), 0);
    }
    std::vector<std::u16string> walk;
    // First has already moved, so the loop starts by reading the name at that place and steps
    // afterwards. After the change it reads "cc"; "b" and "c" sort before that key and are not
    // met.
    for (int16_t r = 0; r == 0; r = accessor->Next())
      walk.push_back(Name());
    EXPECT_EQ(walk, c.Walk);
  }
}

TEST_F(AccessorNav, ClearingTheTableGoesBeforeTheFirstRecord) {
  BuildFive();
  int32_t emptied = 0;
  accessor->OnRelationEmptied = [&] { ++emptied; };
  ASSERT_EQ(accessor->GotoRecord(3), 0);
  // Nothing is called on the accessor itself: it learns of the clearing from the table, drops its
  // position and bookmarks and runs its callback once.
  table->ClearDat();
  EXPECT_EQ(accessor->RecordNo(), -1);
  EXPECT_EQ(accessor->Bookmarks().Count(), 0);
  EXPECT_EQ(emptied, 1);
}

TEST_F(AccessorNav, PushAndPopRestorePathRangeAndPosition) {
  BuildFive();
  TTdbStack& stack = Services.Stack();
  // The depth is noted to show that two Push calls and two Pop calls leave nothing on the shared
  // stack.
  const auto depth = stack.GetStackPosition();
  accessor->SetAccess(TTdbSortNo{0}, false);
  ASSERT_EQ(accessor->SetRange(0, u"b", u"d", u','), 0);
  ASSERT_EQ(accessor->First(), 0);
  ASSERT_EQ(accessor->Next(), 0);  // 5 "c"
  accessor->Push();
  accessor->SetAccess(TTdbSortNo{100}, false);
  ASSERT_EQ(accessor->Last(), 0);
  accessor->Push();  // nested
  accessor->SetAccess(TTdbSortNo{101}, false);
  // Saved states come back last in, first out: first record order on record 5, then the index.
  // Both stand on record 5, so the access type tells which one was restored.
  accessor->Pop();
  EXPECT_EQ(accessor->AccessType(), tatRecordNo);
  EXPECT_EQ(accessor->RecordNo(), 5);
  accessor->Pop();
  EXPECT_EQ(stack.GetStackPosition(), depth);
  EXPECT_EQ(accessor->AccessType(), tatIndex);
  EXPECT_EQ(accessor->CurrentIndexNo(), 0);
  EXPECT_EQ(accessor->RecordNo(), 5);
  // "c" is the second key within the range "b" to "d", so the number counts from the lower bound
  // and not from the start of the index.
  EXPECT_EQ(accessor->SequenceNo(), 2);
  EXPECT_TRUE(accessor->HasRange());
  EXPECT_EQ(Name(), u"c");
  EXPECT_EQ(accessor->Next(), 0);  // the key was restored too
  EXPECT_EQ(accessor->RecordNo(), 1);
  EXPECT_EQ(accessor->Next(), -19);  // and the range
}

TEST_F(AccessorNav, ChoosingPaths) {
  BuildFive();
  // Bookmarks from a record that is not listed: the first bookmark.
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  accessor->SetAccess(TTdbSortNo{101}, false);
  EXPECT_EQ(accessor->RecordNo(), 3);
  EXPECT_EQ(accessor->SequenceNo(), 1);
  // A listed record keeps its place and its sequence number.
  ASSERT_EQ(accessor->GotoRecord(5), 0);
  accessor->SetAccess(tatBookmarks, -1, false);  // record order wins for index -1
  EXPECT_EQ(accessor->AccessType(), tatRecordNo);
  // Record 5 is the third entry of the list 3 1 5, hence sequence number 3.
  accessor->SetAccess(tatBookmarks, 3, false);
  EXPECT_EQ(accessor->RecordNo(), 5);
  EXPECT_EQ(accessor->SequenceNo(), 3);
  // An index that is not there.
  try {
    // Only index 0 exists. A bad path is reported by an exception, as SetAccess has no result to
    // check; ADD_FAILURE lets the rest of the test run on, unlike FAIL.
    accessor->SetAccess(TTdbSortNo{7}, false);
    ADD_FAILURE() << "no error";
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeIndexCorrupt);
  }
  // The best index of a condition, with its bounds as the range.
  TestCondition best([](std::span<const uint8_t>) { return true; });
  best.BestIndex = 0;
  accessor->SetAccess(TTdbSortNo{100}, true);
  // Index 0 is selected only for the next lines, because Key and GetIndexInfoSize go by the
  // current path. Record order is set again before SetBestAccess, so that there is a path for it
  // to change.
  accessor->SetAccess(TTdbSortNo{0}, false);
  // Record number 1 below and the largest number above take in all the records named "c" to "e",
  // which gives 5 1 3.
  auto lower = Key(u"c", 1);
  auto upper = Key(u"e", 2147483647);
  best.BestLower.assign(lower->Data(), lower->Data() + accessor->GetIndexInfoSize());
  best.BestUpper.assign(upper->Data(), upper->Data() + accessor->GetIndexInfoSize());
  accessor->SetAccess(TTdbSortNo{100}, true);
  accessor->SetBestAccess(best);
  EXPECT_EQ(accessor->AccessType(), tatIndex);
  // The accessor was set to a reversed path just before, so choosing the best index also turns the
  // direction forwards.
  EXPECT_FALSE(accessor->IsReverse());
  EXPECT_EQ(Forwards(), (std::vector<int32_t>{5, 1, 3}));
  // An index of -1 means that none suits the condition, and the accessor falls back to record
  // order.
  best.BestIndex = -1;
  accessor->SetAccess(TTdbSortNo{100}, false);
  accessor->SetBestAccess(best);
  EXPECT_EQ(accessor->AccessType(), tatRecordNo);
}

TEST_F(AccessorNav, LocatingRecords) {
  BuildFive();
  // The result 1 means found and 0 not found, in which case the position stays on 3. A negative
  // result is an error, here for index 4, which does not exist.
  EXPECT_EQ(accessor->LocateRecord(0, u"e", u','), 1);
  EXPECT_EQ(accessor->RecordNo(), 3);
  EXPECT_EQ(accessor->LocateRecord(0, u"bb", u','), 0);
  EXPECT_EQ(accessor->RecordNo(), 3);
  EXPECT_EQ(accessor->LocateRecord(4, u"e", u','), -95);

  // From "b" on, the first record the filter passes; the position comes
  // back when there is none.
  accessor->SetAccess(TTdbSortNo{0}, false);
  SetFilter([this](std::span<const uint8_t> R) { return Qty(R) >= 4; });
  bool exact = false;
  // From "b" on, quantities 2 and 3 fail the filter and "d" with 4 passes. The flag comes back
  // false, because that is not the key asked for.
  EXPECT_EQ(accessor->LocateRecord2(0, *Key(u"b", 1), 1, exact), 1);  // "d"
  EXPECT_FALSE(exact);
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  // Set to true on entry, the flag asks for the key itself. "b" exists but fails the filter, so
  // nothing is found and the accessor stays on record 2.
  exact = true;
  EXPECT_EQ(accessor->LocateRecord2(0, *Key(u"b", 1), 1, exact), 0);
  EXPECT_EQ(accessor->RecordNo(), 2);
  // A refused read lock comes back as the result, and no EndRead may follow it.
  table->ReadResult = -104;
  EXPECT_EQ(accessor->LocateRecord2(0, *Key(u"b", 1), 1, exact), -104);
  table->ReadResult = 0;
  EXPECT_EQ(table->Reads, 0);

  // The first record of another walk that this accessor accepts.
  TTdbAccessor other(*table, u"other");
  other.SetAccess(TTdbSortNo{0}, true);  // e d c b a
  ASSERT_EQ(accessor->GotoRecord(4), 0);
  SetFilter([this](std::span<const uint8_t> R) { return Qty(R) <= 3; });
  // With false the accessor stays on record 4, whose Qty of 1 it accepts. With true the other walk
  // is taken from its start: "e" with 5 and "d" with 4 are rejected, and "c" with 3 is the first
  // to pass.
  EXPECT_TRUE(accessor->FindFirstCommonRecord(other, false));
  EXPECT_EQ(accessor->RecordNo(), 4);
  EXPECT_TRUE(accessor->FindFirstCommonRecord(other, true));
  EXPECT_EQ(accessor->RecordNo(), 5);  // "c"
  table->ReadResult = -104;
  // A refused lock is thrown here, since the bool result has no room for an error code.
  EXPECT_THROW(accessor->FindFirstCommonRecord(other, true), ETdbEngine);
  table->ReadResult = 0;
  EXPECT_EQ(table->Reads, 0);
}

TEST_F(AccessorNav, TakeOverModes) {
  BuildFive();
  accessor->SetAccess(TTdbSortNo{0}, false);
  ASSERT_EQ(accessor->SetRange(0, u"b", u"d", u','), 0);
  ASSERT_EQ(accessor->First(), 0);
  ASSERT_EQ(accessor->Next(), 0);  // 5
  // Position and sequence number come over in all three modes. With tomIgnore the taker keeps its
  // own path and bookmarks, tomCopy leaves the source's list alone, and tomMove empties it.
  const struct {
    TTdbTakeOverMode Mode;
    TTdbAccessType Type;
    int32_t OwnBookmarks;
    int32_t LeftBookmarks;
  } cases[] = {
      {tomIgnore, tatRecordNo, 1, 3}, {tomCopy, tatIndex, 3, 3}, {tomMove, tatIndex, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    TTdbAccessor taker(*table, u"taker");
    // One bookmark of its own lets the count tell a kept list (1) from one taken over (3).
    taker.Bookmarks().Append(2);
    taker.TakeOver(*accessor, c.Mode);
    EXPECT_EQ(taker.RecordNo(), 5);
    EXPECT_EQ(taker.SequenceNo(), 2);
    EXPECT_EQ(taker.AccessType(), c.Type);
    EXPECT_EQ(taker.Bookmarks().Count(), c.OwnBookmarks);
    EXPECT_EQ(accessor->Bookmarks().Count(), c.LeftBookmarks);
    if (c.Mode != tomIgnore) {
      EXPECT_EQ(taker.Next(), 0);
      EXPECT_EQ(taker.RecordNo(), 1);
      EXPECT_EQ(taker.Next(), -19);  // the range came along
    }
  }
}

TEST_F(AccessorNav, BookmarkWalksEndOnRecordOrderWithoutTheLock) {
  BuildFive();
  TestCondition odd([this](std::span<const uint8_t> R) { return Qty(R) % 2 == 1; });  // 3 4 5
  // Throws from within the evaluation, when the walk has already changed the path and may hold the
  // read lock.
  TestCondition failing([](std::span<const uint8_t>) -> bool { throw ETdbEngine(43); });
  // The reference accessor judges by the key of its own index range.
  TTdbAccessor reference(*table, u"ref");
  reference.SetAccess(TTdbSortNo{0}, false);
  ASSERT_EQ(reference.SetRange(0, u"a", u"d", u','), 0);  // a b c d: 4 2 5 1
  // The path is the reversed index, so the odd quantities turn up as 3 5 4. Append adds them
  // without looking for duplicates, hence 3 twice. The reference's range ends at "d", so it
  // rejects record 3 ("e") and leaves 5 4.
  const struct {
    const char* Label;
    std::function<int16_t(TTdbBookmarkList&)> Walk;
    std::vector<int32_t> Start, Expected;
  } cases[] = {
      {"append",
       [&](TTdbBookmarkList& L) { return accessor->AppendBookmarks(odd, nullptr, L); },
       {3},
       {3, 3, 5, 4}},  // in the order of the path left as it was
      {"append, judged by the reference",
       [&](TTdbBookmarkList& L) { return accessor->AppendBookmarks(odd, &reference, L); },
       {},
       {5, 4}},
      {"remove",
       [&](TTdbBookmarkList& L) { return accessor->RemoveBookmarks(odd, L); },
       {5, 4, 2, 1},
       {2, 1}},
      {"intersect",
       [&](TTdbBookmarkList& L) { return accessor->IntersectBookmarks(odd, L); },
       {5, 4, 2, 1},
       {5, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // This is set for each case, because every walk leaves the accessor in forward record order.
    accessor->SetAccess(TTdbSortNo{0}, true);
    TTdbBookmarkList list;
    for (int32_t no : c.Start)
      list.Append(no);
    // Remove takes the odd records 5 and 4 out of 5 4 2 1, and intersect keeps just these two;
    // both leave the order of the list as it was.
    EXPECT_EQ(c.Walk(list), 0);
    std::vector<int32_t> live;
    for (int32_t i = list.FindFirst(); i >= 0; i = list.FindNext(i))
      live.push_back(list.GetItem(i));
    EXPECT_EQ(live, c.Expected);
    EXPECT_EQ(accessor->AccessType(), tatRecordNo);
    EXPECT_FALSE(accessor->IsReverse());
    EXPECT_EQ(LiveBookmarks(), (std::vector<int32_t>{3, 1, 5}));  // its own list is back
    EXPECT_EQ(table->Reads, 0);
  }
  TTdbBookmarkList list;
  list.Append(2);
  // An exception has to leave the same state as a finished walk: record order, the accessor's own
  // bookmarks and no lock held.
  EXPECT_THROW(accessor->IntersectBookmarks(failing, list), ETdbEngine);
  EXPECT_THROW(accessor->AppendBookmarks(failing, nullptr, list), ETdbEngine);
  EXPECT_EQ(accessor->AccessType(), tatRecordNo);
  EXPECT_EQ(LiveBookmarks(), (std::vector<int32_t>{3, 1, 5}));
  EXPECT_EQ(table->Reads, 0);
  table->ReadResult = -104;
  // A refused lock is returned as a code, while the condition's exception above reaches the caller
  // as it is.
  EXPECT_EQ(accessor->RemoveBookmarks(odd, list), -104);
}

}  // namespace
