#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/TdbServices.h"
#include "engine/core/TdbStack.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using namespace tdb_test;

// A catalog of three memory tables:
//   1 Parts  (Name String(20), Qty LongInt)
//   2 Stock  (Qty LongInt, Place String(10))
//   3 Result (Total LongInt taken from Parts.Qty, Label String(10))
class AccessorFixture : public ::testing::Test {
 protected:
  AccessorFixture() {
    Parts = Add(u"Parts.dat", [](MemoryRelation& R) {
      R.Schema.Add(TextColumn(u"Name", kTdbColString, 20, 6, true));
      R.Schema.Add(LevelColumn(u"Qty", kTdbColLongInt, 6, true));
    });
    Stock = Add(u"Stock.dat", [](MemoryRelation& R) {
      R.Schema.Add(LevelColumn(u"Qty", kTdbColLongInt, 6, true));
      R.Schema.Add(TextColumn(u"Place", kTdbColString, 10, 6, true));
    });
    Result = Add(u"Result.dat", [](MemoryRelation& R) {
      auto total = LevelColumn(u"Total", kTdbColLongInt, 6, true);
      total->SetBaseRltnIdx(1);
      total->SetBaseFieldNo(2);
      R.Schema.Add(std::move(total));
      R.Schema.Add(TextColumn(u"Label", kTdbColString, 10, 6, true));
    });
  }

  template <typename F>
  MemoryRelation* Add(std::u16string Name, F Schema) {
    auto table = std::make_unique<IndexedRelation>(Services, std::move(Name));
    Schema(*table);
    EXPECT_EQ(table->Open(false), 0);
    MemoryRelation* raw = table.get();
    std::unique_ptr<TTdbRelation> relation = std::move(table);
    EXPECT_GT(Catalog.AddRelation(relation), 0);
    return raw;
  }

  // Appends a record of the column texts (nullptr: null).
  static void Append(MemoryRelation& Table, std::vector<const char16_t*> Values) {
    std::vector<uint8_t> record(static_cast<size_t>(Table.RecordSize()), 0);
    for (size_t i = 0; i < Values.size(); ++i)
      EXPECT_EQ(
          Table.SetAsStringW(record, static_cast<int16_t>(i + 1), Values[i] == nullptr, Values[i]),
          0);
    Table.AppendRecord(record, nullptr);
  }

  // Accessors beyond the catalog's own one.
  static int32_t Users(const TTdbRelation* Table) { return Table->GetCountAccessors() - 1; }

  std::unique_ptr<TTdbAccessor> On(MemoryRelation* Table) {
    return std::make_unique<TTdbAccessor>(*Table, u"t");
  }

  TTdbServices Services{1};
  TTdbCatalog Catalog{Services};
  MemoryRelation* Parts = nullptr;
  MemoryRelation* Stock = nullptr;
  MemoryRelation* Result = nullptr;
};

// ---------------------------------------------------------------------------
// The accessor set.

class AccessorSet : public AccessorFixture {};

TEST_F(AccessorSet, KeepsOrderPrimaryAndPositions) {
  TTdbAccessorSet set(&Catalog, false);
  EXPECT_EQ(set.PrimaryAccessor(), nullptr);
  set.AddAccessor(On(Stock));
  set.AddAccessor(On(Parts));
  set.AddAccessor(On(Result));
  EXPECT_EQ(set.AccessorCount(), 3);
  EXPECT_EQ(set.PrimaryRltnIdx(), 2);
  EXPECT_EQ(set.PrimaryAccessor()->Relation(), Stock);
  EXPECT_EQ(set.PrimaryRltnHdl(), 2);
  EXPECT_EQ(set.GetAccessorAt(1)->Relation(), Parts);
  EXPECT_EQ(set.GetAccessorAt(3), nullptr);
  EXPECT_EQ(set.RltnPosFromRltnIdx(3), 2);
  EXPECT_EQ(set.RltnPosFromRltnIdx(7), 3);
  TTdbRltnIdxSet expected;
  for (int32_t i : {1, 2, 3})
    TdbIncludeRltnIdx(expected, i);
  EXPECT_TRUE(set.RltnIdxSet() == expected);

  // Deleting the primary leaves it the primary; later entries move down.
  set.DeleteAccessor(2);
  EXPECT_EQ(set.AccessorCount(), 2);
  EXPECT_EQ(set.PrimaryRltnIdx(), 2);
  EXPECT_EQ(set.PrimaryAccessor(), nullptr);
  EXPECT_EQ(set.RltnIdxVector()[0], 1);
  EXPECT_EQ(set.RltnIdxVector()[1], 3);
  EXPECT_EQ(set.RltnIdxVector()[2], 0);
  EXPECT_EQ(Users(Stock), 0);

  set.Clear();
  EXPECT_EQ(set.AccessorCount(), 0);
  EXPECT_EQ(set.PrimaryRltnIdx(), 0);
  EXPECT_EQ(Users(Parts) + Users(Result), 0);
  EXPECT_EQ(set.RltnIdxVector()[0], 1);  // the vector stays
}

TEST_F(AccessorSet, DeleteFreesAnUnlistedAccessorAndForgetAllFreesNone) {
  TTdbAccessorSet set(&Catalog, false);
  set.AddAccessor(On(Parts));
  set.AddAccessor(On(Stock));
  // The vector no longer lists Stock, but its accessor is still freed.
  TTdbRltnIdxVector order{};
  order[0] = 1;
  set.SetOrder(order);
  set.DeleteAccessor(2);
  EXPECT_EQ(Users(Stock), 0);
  EXPECT_EQ(set.AccessorCount(), 2);  // nothing was removed from the vector

  auto owned = std::unique_ptr<TTdbAccessor>(set.GetAccessor(1));
  set.ForgetAll();
  EXPECT_EQ(set.GetAccessor(1), nullptr);
  EXPECT_EQ(Users(Parts), 1);
  EXPECT_EQ(set.PrimaryRltnIdx(), 1);
}

TEST_F(AccessorSet, ReplacedAccessorsAreFreedOrForgottenByOwnership) {
  TTdbAccessorSet set(&Catalog, false);
  TTdbAccessor borrowed(*Parts, u"b");
  set.AddAccessor(On(Parts));
  set.AddBorrowedAccessor(borrowed);  // the owned one is freed
  EXPECT_EQ(Users(Parts), 1);
  EXPECT_EQ(set.GetAccessor(1), &borrowed);
  set.AddAccessor(On(Parts));  // the borrowed one is only forgotten
  EXPECT_EQ(Users(Parts), 2);
  set.DeleteAccessor(1);
  EXPECT_EQ(Users(Parts), 1);
  set.AddBorrowedAccessor(borrowed);
  set.Clear();
  EXPECT_EQ(borrowed.Relation(), Parts);
  EXPECT_EQ(Users(Parts), 1);
  // After Clear the old vector entries no longer count.
  EXPECT_EQ(set.RltnPosFromRltnIdx(1), 0);
}

TEST_F(AccessorSet, PopulateFollowsTheCatalogsOwnAccessors) {
  Append(*Parts, {u"bolt", u"4"});
  Append(*Parts, {u"nut", u"9"});
  Append(*Stock, {u"1", u"A"});
  // Every registered relation has its own catalog accessor; freeing the
  // relation frees it.
  EXPECT_TRUE(Catalog.AccessorSet().IsDefault());
  ASSERT_NE(Catalog.GetAccessor(1), nullptr);
  EXPECT_EQ(Catalog.GetAccessor(1)->Tag(), u"Session_Default");
  Catalog.FreeRelation(3);
  EXPECT_EQ(Catalog.GetAccessor(3), nullptr);
  EXPECT_EQ(Catalog.AccessorSet().AccessorCount(), 2);

  TTdbAccessorSet set(&Catalog, false);
  set.AddAccessor(On(Stock));  // dropped by Populate
  set.Populate(2, u"stmt");
  EXPECT_EQ(set.AccessorCount(), 2);
  EXPECT_EQ(set.RltnIdxVector()[0], 1);
  EXPECT_EQ(set.RltnIdxVector()[1], 2);
  EXPECT_EQ(set.PrimaryRltnIdx(), 2);
  EXPECT_EQ(Users(Stock), 1);
  for (TTdbRltnIdx idx : {1, 2}) {
    EXPECT_EQ(set.GetAccessor(idx)->Tag(), u"stmt");
    EXPECT_EQ(set.GetAccessor(idx)->RecordNo(), 1);  // on the first record
  }

  ASSERT_EQ(Catalog.GetAccessor(1)->GotoRecord(2), 0);
  Catalog.GetAccessor(2)->ToBoT();
  set.Initialize();
  EXPECT_EQ(set.GetAccessor(1)->RecordNo(), 2);
  EXPECT_EQ(set.GetAccessor(2)->RecordNo(), -1);
}

TEST_F(AccessorSet, EasyStateRestoresVectorPrimaryAndPositions) {
  Append(*Parts, {u"bolt", u"4"});
  Append(*Parts, {u"nut", u"9"});
  Append(*Stock, {u"1", u"A"});
  TTdbAccessorSet set(&Catalog, false);
  set.AddAccessor(On(Stock));
  set.AddAccessor(On(Parts));
  ASSERT_EQ(set.GetAccessor(1)->GotoRecord(2), 0);
  ASSERT_EQ(set.GetAccessor(2)->GotoRecord(1), 0);
  TTdbStack& stack = Services.Stack();
  const auto depth = stack.GetStackPosition();
  set.PushEasyState(stack);
  TTdbRltnIdxVector order{};
  order[0] = 1;
  set.SetOrder(order);
  set.SetPrimaryRltnIdx(1);
  set.GetAccessor(1)->ToBoT();
  set.GetAccessor(2)->ToBoT();
  set.PopEasyState(stack);
  EXPECT_EQ(stack.GetStackPosition(), depth);
  EXPECT_EQ(set.PrimaryRltnIdx(), 2);
  EXPECT_EQ(set.RltnIdxVector()[0], 2);
  EXPECT_EQ(set.RltnIdxVector()[1], 1);
  EXPECT_EQ(set.RltnIdxVector()[2], 0);  // the vector as it was pushed
  EXPECT_EQ(set.GetAccessor(1)->RecordNo(), 2);
  EXPECT_EQ(set.GetAccessor(2)->RecordNo(), 1);
}

TEST_F(AccessorSet, FindsFieldsInItsRelationsAndThroughBaseColumns) {
  auto set = TTdbAccessorSet::CreateWithAccessor(&Catalog, On(Stock));
  set->AddAccessor(On(Parts));
  set->AddAccessor(On(Result));
  struct Case {
    const char16_t* Name;
    bool Deep;
    bool Found;
    TTdbRltnIdx RltnIdx;
    int16_t FieldNo;
  };
  const std::vector<Case> cases = {
      {u"qty", false, true, 1, 2},  // the lowest relation index first
      {u"Place", false, true, 2, 2},       {u"stock.Qty", false, true, 2, 1},
      {u"Stock.Name", false, false, 0, 0}, {u"Nowhere.Qty", false, false, 0, 0},
      {u"Missing", true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.Name));
    TTdbRltnIdx rltnIdx = 0;
    int16_t fieldNo = 0;
    EXPECT_EQ(set->FindField(c.Name, c.Deep, false, rltnIdx, fieldNo), c.Found);
    EXPECT_EQ(rltnIdx, c.RltnIdx);
    EXPECT_EQ(fieldNo, c.FieldNo);
  }

  // Only Result in the set: Parts.Qty is found through the column taken
  // from it, Parts.Name (taken by none) is not.
  TTdbAccessorSet result(&Catalog, false);
  result.AddAccessor(On(Result));
  TTdbRltnIdx rltnIdx = 0;
  int16_t fieldNo = 0;
  EXPECT_FALSE(result.FindField(u"Qty", false, false, rltnIdx, fieldNo));
  EXPECT_TRUE(result.FindField(u"Qty", true, false, rltnIdx, fieldNo));
  EXPECT_EQ(rltnIdx, 3);
  EXPECT_EQ(fieldNo, 1);
  EXPECT_FALSE(result.FindField(u"Parts.Name", true, false, rltnIdx, fieldNo));
  EXPECT_EQ(rltnIdx, 1);
  EXPECT_EQ(fieldNo, 1);
  EXPECT_FALSE(result.FindField(u"NAME", true, true, rltnIdx, fieldNo));
}

// ---------------------------------------------------------------------------
// Reading records.

class AccessorRead : public AccessorFixture {
 protected:
  void SetUp() override {
    Append(*Parts, {u"Bolt", u"10"});
    Append(*Parts, {u"Nut", u"20"});
    Append(*Parts, {u"Screw", nullptr});
  }

  // Column FieldNo of the current record as text ("NULL" for null).
  static std::string Read(TTdbAccessor& Accessor, int16_t FieldNo) {
    const TTdbDataType* type =
        TTdbDataType::GetStringType(kTdbColWideString, true, 40, kBuiltInCollationName, 6);
    TTdbDataValue value;
    EXPECT_EQ(Accessor.GetValue(FieldNo, value, type), 0);
    const std::string text = type->IsNull(value) ? "NULL" : Text(type->GetWideString(value));
    type->DoneValue(value);
    return text;
  }
};

TEST_F(AccessorRead, GotoRecordStaysWithinTheRelation) {
  TTdbAccessor accessor(*Parts, u"t");
  struct Case {
    int32_t Target;
    int16_t Result;
    int32_t Position;
  };
  const std::vector<Case> cases = {
      {2, 0, 2}, {-2, -19, 2}, {4, -19, 2}, {0, -19, 2}, {-1, 0, -1}, {3, 0, 3}, {3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    EXPECT_EQ(accessor.GotoRecord(c.Target), c.Result);
    EXPECT_EQ(accessor.RecordNo(), c.Position);
  }
}

TEST_F(AccessorRead, ReadsTheCurrentRecordAndFollowsItsRelation) {
  auto accessor = std::make_unique<TTdbAccessor>(*Parts, u"reader");
  EXPECT_EQ(Users(Parts), 1);
  EXPECT_EQ(Text(Parts->GetClientAccessor(1)->GetTag()), "reader");

  ASSERT_EQ(accessor->GotoRecord(2), 0);
  EXPECT_EQ(Read(*accessor, 1), "Nut");
  EXPECT_EQ(Read(*accessor, 2), "20");
  // The field values refer into the current record.
  const TTdbDataType* qty = accessor->GetDataType(2);
  EXPECT_EQ(qty->GetInteger(*accessor->GetField(2)), 20);
  ASSERT_EQ(accessor->GotoRecord(3), 0);
  EXPECT_EQ(Read(*accessor, 2), "NULL");

  // A replaced record is read again.
  std::vector<uint8_t> record(static_cast<size_t>(Parts->RecordSize()), 0);
  Parts->SetAsStringW(record, 1, false, u"Washer");
  Parts->ReplaceRecord(record, {}, nullptr, 3);
  EXPECT_EQ(Read(*accessor, 1), "Washer");

  // Deleting record 1 moves the last record (the current one) into it.
  Parts->DeleteRecord({}, 1);
  EXPECT_EQ(accessor->RecordNo(), 1);
  EXPECT_EQ(Read(*accessor, 1), "Washer");
  // Deleting the current last record keeps the position within the table.
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  Parts->DeleteRecord({}, 2);
  EXPECT_EQ(accessor->RecordNo(), 1);

  Parts->ClearDat();
  EXPECT_EQ(accessor->RecordNo(), -1);
  accessor.reset();
  EXPECT_EQ(Users(Parts), 0);
}

// A column is read from whatever stands for the record: the stored record
// (read into the accessor's own buffer), a buffer switched in from outside,
// or the work record of an edit. Qty is read both in its own type and as
// text, which take different ways out of the record, and as a plain number,
// which only the accessor's own record answers (else it declines, and the
// caller reads the value).
TEST_F(AccessorRead, ReadsAColumnFromWhatStandsForTheRecord) {
  Parts->SetRights(15);
  TTdbAccessor accessor(*Parts, u"t");
  const TTdbDataType* qty = accessor.GetDataType(2);
  auto own = [&] {
    TTdbDataValue value;
    EXPECT_EQ(accessor.GetValue(2, value, qty), 0);
    const std::string text = qty->IsNull(value) ? "NULL" : std::to_string(qty->GetInteger(value));
    qty->DoneValue(value);
    return text;
  };
  const TTdbIntegerType& qtyNumber = *qty->AsIntegerType();
  auto number = [&](int16_t FieldNo) -> std::string {
    int64_t n = -1;
    bool null = false;
    if (!accessor.GetOwnInteger(FieldNo, qtyNumber, n, null)) return "declined";
    return null ? "NULL" : std::to_string(n);
  };
  std::vector<uint8_t> outside(static_cast<size_t>(Parts->RecordSize()), 0);
  ASSERT_EQ(Parts->SetAsStringW(outside, 2, false, u"77"), 0);
  std::span<uint8_t> replaced;
  struct Case {
    const char* What;
    std::function<void()> Step;
    std::string Qty;
    bool OwnRecord;  // the accessor's own buffer holds the record
  };
  const std::vector<Case> cases = {
      {"stored record", [&] { ASSERT_EQ(accessor.GotoRecord(2), 0); }, "20", true},
      {"stored null", [&] { ASSERT_EQ(accessor.GotoRecord(3), 0); }, "NULL", true},
      {"another stored record", [&] { ASSERT_EQ(accessor.GotoRecord(1), 0); }, "10", true},
      {"buffer switched in", [&] { replaced = accessor.SwitchRecBuffer(outside); }, "77", false},
      {"own buffer back, read again", [&] { accessor.UnswitchRecBuffer(replaced); }, "10", true},
      {"work record of an edit",
       [&] {
         ASSERT_EQ(accessor.Edit(), 0);
         accessor.WriteInt32(2, 99, false);
       },
       "99", false},
      {"edit cancelled", [&] { accessor.Cancel(); }, "10", true},
      {"replaced by another writer",
       [&] {
         std::vector<uint8_t> record(static_cast<size_t>(Parts->RecordSize()), 0);
         ASSERT_EQ(Parts->SetAsStringW(record, 2, false, u"15"), 0);
         Parts->ReplaceRecord(record, {}, nullptr, 1);
       },
       "15", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    c.Step();
    // The plain number first, while the record may still be unread, and
    // again once the other ways have read it.
    const std::string plain = c.OwnRecord ? c.Qty : "declined";
    EXPECT_EQ(number(2), plain);
    EXPECT_EQ(own(), c.Qty);
    EXPECT_EQ(Read(accessor, 2), c.Qty);
    EXPECT_EQ(number(2), plain);
    // Name is no column of that type.
    EXPECT_EQ(number(1), "declined");
  }
}

// A float column read into its own type is the stored double, a null
// staying null; into another type it is converted: into a whole number
// rounded half to even, into text written out.
TEST_F(AccessorRead, ReadsAFloatColumnIntoItsOwnTypeAndIntoOthers) {
  MemoryRelation* prices = Add(u"Prices.dat", [](MemoryRelation& R) {
    R.Schema.Add(LevelColumn(u"Price", kTdbColFloat, 6, true));
    R.Schema.Add(LevelColumn(u"Weight", kTdbColFloat, 6, false));
  });
  Append(*prices, {u"2.5", u"-0.125"});
  Append(*prices, {nullptr, u"1e15"});
  Append(*prices, {u"-3.5", u"0"});
  TTdbAccessor accessor(*prices, u"t");
  const TTdbDataType* whole = TTdbDataType::GetDataType(kTdbColInt64, true, 6);
  auto own = [&](int16_t FieldNo) {
    const TTdbDataType* type = accessor.GetDataType(FieldNo);
    TTdbDataValue value;
    EXPECT_EQ(accessor.GetValue(FieldNo, value, type), 0);
    std::u16string text = u"NULL";
    if (!type->IsNull(value)) type->ConvertToString(value, text);
    type->DoneValue(value);
    return Text(text);
  };
  auto rounded = [&](int16_t FieldNo) {
    TTdbDataValue value;
    EXPECT_EQ(accessor.GetValue(FieldNo, value, whole), 0);
    return whole->IsNull(value) ? "NULL" : std::to_string(whole->GetInteger(value));
  };
  struct Case {
    int32_t Record;
    int16_t FieldNo;
    const char* Own;
    const char* Whole;
  };
  const Case cases[] = {
      {1, 1, "2.5", "2"},
      {1, 2, "-0.125", "0"},
      {2, 1, "NULL", "NULL"},
      {3, 1, "-3.5", "-4"},
      {2, 2, "1E15", "1000000000000000"},
      {3, 2, "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Record) + "/" + std::to_string(c.FieldNo));
    ASSERT_EQ(accessor.GotoRecord(c.Record), 0);
    EXPECT_EQ(own(c.FieldNo), c.Own);
    EXPECT_EQ(rounded(c.FieldNo), c.Whole);
    EXPECT_EQ(Read(accessor, c.FieldNo), c.Own);
  }
}

TEST_F(AccessorRead, LongColumnsOnlyAnswerTheLongRead) {
  TTdbAccessor accessor(*Parts, u"t");
  ASSERT_EQ(accessor.GotoRecord(1), 0);
  TTdbDataValue value;
  EXPECT_EQ(accessor.GetLongValue(1, value, accessor.GetDataType(1)), -52);
  EXPECT_TRUE(TTdbDataType::IsEmpty(value));
}

}  // namespace
