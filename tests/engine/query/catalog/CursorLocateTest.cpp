// Locate: the first record of a cursor that satisfies an SQL condition,
// found through an index the condition names or by walking the table.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/dwUnicode.h"
#include "tests/engine/query/catalog/LinksFixture.h"

namespace tdb::links_test {
namespace {

class CursorLocate : public LinksFixture {
 protected:
  void SetUp() override {
    LinksFixture::SetUp();
    FMotors = OpenTable("motors");
    // Power: the name's length; Qty ten times that.
    TTdbAccessor fill(Rel(FMotors), u"fill");
    for (std::u16string name : {u"Pump", u"fan", u"Pumpe", u"drive"}) {
      ASSERT_EQ(fill.Append(), 0);
      const auto size = static_cast<int32_t>(name.size());
      Rel(FMotors).SetAsStringW(fill.RecordPtr(), kName, false, name.c_str());
      Rel(FMotors).SetInt32(fill.RecordPtr(), kPower, size, false);
      Rel(FMotors).SetInt32(fill.RecordPtr(), kQty, size * 10, false);
      ASSERT_EQ(fill.Post(), 0);
    }
  }
  TTdbRltnIdx FMotors = 0;
};

TEST_F(CursorLocate, FindsByConditionWithAndWithoutAnIndex) {
  TTdbCursor& cursor = Open(FMotors);
  struct Case {
    const char16_t* Condition;
    int16_t Mode;
    int16_t Result;
    int32_t RecordNo;  // where a mode-5 search leaves the cursor
  } cases[] = {
      {u"Name = 'fan'", 5, 1, 2},       // index ByName
      {u"Qty = 50", 5, 1, 3},           // index ByQty
      {u"Power = 5", 5, 1, 3},          // no index: walks the table
      {u"Name = 'FAN'", 0x15, 1, 2},    // whatever the case
      {u"Name = 'Pump*'", 0x25, 1, 1},  // a partial text
      {u"Power > 3 AND Name = 'drive'", 5, 1, 4},
      {u"Power = 99", 5, 0, 4},  // none: the cursor stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursor.Locate(c.Condition, tesZidarAZE, c.Mode), c.Result)
        << dwUtf16ToUtf8(c.Condition) << ": " << dwUtf16ToUtf8(Services().LastErrorMsg());
    EXPECT_EQ(cursor.GetRecordNo(), c.RecordNo) << dwUtf16ToUtf8(c.Condition);
  }
}

// A condition on a column no index holds walks the records: each is judged
// as it stands at the time of the search, after the edits and deletes of
// another accessor, and a NULL matches no number.
TEST_F(CursorLocate, WalkJudgesEveryRecordAsItStandsNow) {
  TTdbCursor& cursor = Open(FMotors);
  ASSERT_EQ(cursor.Locate(u"Power = 3", tesZidarAZE, 5), 1);
  ASSERT_EQ(NameOf(cursor), u"fan");
  TTdbAccessor other(Rel(FMotors), u"other");
  auto change = [&](int32_t RecordNo, int32_t Power, bool Null) {
    ASSERT_EQ(other.GotoRecord(RecordNo), 0);
    ASSERT_EQ(other.Edit(), 0);
    Rel(FMotors).SetInt32(other.RecordPtr(), kPower, Power, Null);
    ASSERT_EQ(other.Post(), 0);
  };
  change(2, 0, true);   // fan: no power
  change(4, 7, false);  // drive: 7
  ASSERT_EQ(other.GotoRecord(3), 0);
  ASSERT_EQ(other.DeleteRecord(), 0);  // Pumpe
  struct Case {
    const char16_t* Condition;
    int16_t Mode;
    int16_t Result;
    const char16_t* Name;  // where a found record leaves the cursor
  } cases[] = {
      {u"Power = 3", 5, 0, u""},
      {u"Power = 0", 5, 0, u""},
      {u"Power IS NULL", 5, 1, u"fan"},
      {u"Power = 5", 5, 0, u""},
      {u"Power = 7", 5, 1, u"drive"},
      {u"Power >= 4", 5, 1, u"Pump"},
      {u"Power > 4 AND Name = 'DRIVE'", 0x15, 1, u"drive"},
      {u"Power > 4 AND Name = 'dri*'", 0x25, 1, u"drive"},
      {u"Power < 7 AND Name = 'Pump*'", 0x25, 1, u"Pump"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursor.Locate(c.Condition, tesZidarAZE, c.Mode), c.Result)
        << dwUtf16ToUtf8(c.Condition) << ": " << dwUtf16ToUtf8(Services().LastErrorMsg());
    if (c.Result == 1) {
      EXPECT_EQ(NameOf(cursor), c.Name) << dwUtf16ToUtf8(c.Condition);
    }
  }
}

TEST_F(CursorLocate, ModeFourFindsWithoutMoving) {
  TTdbCursor& cursor = Open(FMotors);
  ASSERT_EQ(cursor.SetRecordNo(4), 4);
  EXPECT_EQ(cursor.Locate(u"Name = 'fan'", tesZidarAZE, 4), 1);
  EXPECT_EQ(cursor.GetRecordNo(), 4);
  EXPECT_EQ(NameOf(cursor), u"drive");
}

TEST_F(CursorLocate, OnlyRecordsTheCursorShows) {
  TTdbCursor& cursor = Open(FMotors);
  // The cursor walks Qty 45 and up: "Pump" (40) is not among them.
  std::vector<uint8_t> lower(static_cast<size_t>(Rel(FMotors).RecordSize()));
  std::vector<uint8_t> upper(lower.size());
  Rel(FMotors).SetInt32(lower, kQty, 45, false);
  Rel(FMotors).SetInt32(upper, kQty, 1000, false);
  ASSERT_EQ(cursor.SetIndex(u"ByQty", false), 0);
  ASSERT_EQ(cursor.SetUserRange(lower, upper, 1, 1), 0);
  EXPECT_EQ(cursor.Locate(u"Power >= 4", tesZidarAZE, 5), 1);
  EXPECT_EQ(NameOf(cursor), u"Pumpe");
}

TEST_F(CursorLocate, AnyFailureGivesMinus44AndResetsTheCatalogAccessor) {
  TTdbCursor& cursor = Open(FMotors);
  ASSERT_EQ(cursor.SetRecordNo(2), 2);
  for (const char16_t* text : {u"Name = ", u"Nothing = 1", u"Name = 'a' AND"}) {
    EXPECT_EQ(cursor.Locate(text, tesZidarAZE, 5), -44) << dwUtf16ToUtf8(text);
    EXPECT_NE(Services().LastErrorCode(), 0);
    EXPECT_EQ(cursor.GetRecordNo(), 2);
  }
  ASSERT_EQ(cursor.Locate(u"Qty = 50", tesZidarAZE, 5), 1);
  TTdbAccessor& shared = *Catalog().GetAccessor(FMotors);
  EXPECT_FALSE(shared.IsFiltered());
  EXPECT_EQ(shared.AccessType(), tatRecordNo);
  EXPECT_EQ(shared.RecordNo(), -1);
}

TEST_F(CursorLocate, AttachAndRestoreHandThePositionOver) {
  TTdbCursor& cursor = Open(FMotors);
  TTdbAccessor& shared = *Catalog().GetAccessor(FMotors);
  ASSERT_EQ(shared.GotoRecord(3), 0);
  cursor.AttachTable();
  EXPECT_EQ(cursor.GetRecordNo(), 3);
  EXPECT_EQ(NameOf(cursor), u"Pumpe");
  ASSERT_EQ(cursor.SetRecordNo(2), 2);
  cursor.RestoreTable(Catalog().AccessorSet());
  EXPECT_EQ(shared.RecordNo(), 2);
  shared.Reset();
}

}  // namespace
}  // namespace tdb::links_test
