// The interface's table routines for filters, word filters, marks, links,
// relation tables and emptying a table, on real engine tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/access/InterfaceFixture.h"
#include "tests/engine/access/LinkTables.h"
#include "tests/engine/query/catalog/CursorFixture.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb {
namespace {

using cursor_test::kName;
using cursor_test::kQty;

class ApiTableExtras : public session_test::InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    FSess = NewSession();
    ASSERT_EQ(TdbSessOpenDb(FSess, Path(""), u"", u"", 1024, 0), kTdbrOk);
    ASSERT_EQ(cursor_test::CreateMotorsTable(Catalog(), Path("motors.tdbt")), 0);
    FMotors = Open(u"motors");
  }
  TTdbCatalog& Catalog() { return GetLocalSessionOf(FSess)->Catalog(); }
  int16_t Open(std::u16string_view Table, uint16_t Rights = 15, int16_t Sess = 0) {
    const int16_t rltn =
        TdbSessOpenTable(Sess != 0 ? Sess : FSess, Table, u"", Rights, false, false).Value();
    EXPECT_GT(rltn, 0) << dwUtf16ToUtf8(Table);
    const int16_t handle = TdbTableCreate(rltn, u"test").Value();
    EXPECT_GT(handle, 0);
    return handle;
  }
  TTdbCursor& Cursor(int16_t Handle) { return *TdbGetCursor(Handle); }
  // Appends motors named "a", "b", ... with the quantities.
  void Build(const std::vector<int32_t>& Quantities) {
    char16_t name = u'a';
    for (int32_t qty : Quantities) {
      ASSERT_EQ(TdbTableAppend(FMotors), kTdbrOk);
      TTdbCursor& cursor = Cursor(FMotors);
      ASSERT_EQ(cursor.SetFieldAsStringW({}, u"Name", std::u16string(1, name++)), 0);
      cursor.Relation().SetInt32(cursor.GetRecordPtr(), kQty, qty, false);
      ASSERT_EQ(TdbTableAppendConfirm(FMotors), kTdbrOk);
    }
  }
  std::u16string Text(int16_t Handle, int16_t Column = kName) {
    std::u16string text;
    Cursor(Handle).Relation().GetAsStringW(Cursor(Handle).GetRecordPtr(), Column, text);
    return text;
  }
  // The names the handle walks, joined by ",".
  std::u16string Walk(int16_t Handle) {
    std::u16string names;
    for (int32_t r = TdbTableFirst(Handle); r >= 0; r = TdbTableMoveBy(Handle, 1))
      names += (names.empty() ? u"" : u",") + Text(Handle);
    return names;
  }
  int16_t LastError(std::u16string* Message = nullptr) {
    int16_t code = 0;
    std::vector<char16_t> text(512);
    TdbSessGetLastError(FSess, code, text, 511);
    if (Message != nullptr) *Message = text.data();
    return code;
  }

  int16_t FSess = 0;
  int16_t FMotors = 0;
};

TEST_F(ApiTableExtras, SqlFiltersRunInTheBackgroundUntilActivated) {
  Build({3, 7, 1, 9});
  ASSERT_EQ(TdbTableSetSQLFilter(FMotors, u"Qty > 2", 1, true), kTdbrOk);
  EXPECT_EQ(Walk(FMotors), u"a,b,c,d");
  ASSERT_EQ(TdbTableActivateFilter(FMotors, true), kTdbrOk);
  EXPECT_EQ(Walk(FMotors), u"a,b,d");
  ASSERT_EQ(TdbTableActivateFilter(FMotors, false), kTdbrOk);
  EXPECT_EQ(Walk(FMotors), u"a,b,c,d");
  // The filter went into the background and comes back.
  ASSERT_EQ(TdbTableActivateFilter(FMotors, true), kTdbrOk);
  EXPECT_EQ(Walk(FMotors), u"a,b,d");
  // An incremental filter in front, then none.
  ASSERT_EQ(TdbTableSetSQLFilter(FMotors, u"Qty < 5", 15, false), kTdbrOk);
  EXPECT_EQ(Walk(FMotors), u"a,c");
  ASSERT_EQ(TdbTableSetSQLFilter(FMotors, u"", 15, false), kTdbrOk);
  EXPECT_EQ(Walk(FMotors), u"a,b,c,d");
  // A text that is no condition.
  EXPECT_EQ(TdbTableSetSQLFilter(FMotors, u"Qty >", 1, true).Value(), -44);
  EXPECT_LT(LastError(), 0);
}

TEST_F(ApiTableExtras, WordFiltersAndFullTextMarks) {
  TTdbCursor& cursor = Cursor(FMotors);
  ASSERT_EQ(cursor_test::CreateFullTextIndex(Catalog(), cursor.Relation(), Path("words.tdbt")), 0);
  for (const char16_t* name : {u"a red pump", u"b blue fan", u"c red-fan", u"d pump"}) {
    ASSERT_EQ(TdbTableAppend(FMotors), kTdbrOk);
    ASSERT_EQ(cursor.SetFieldAsStringW({}, u"Name", name), 0);
    ASSERT_EQ(TdbTableAppendConfirm(FMotors), kTdbrOk);
  }
  // No filter active: the words go into the background, as marks.
  ASSERT_EQ(TdbTableSetWordFilter(FMotors, u"Text", u"pump", 0), kTdbrOk);
  EXPECT_EQ(TdbTableIsMarked(FMotors, 1).Value(), 1);
  EXPECT_EQ(TdbTableIsMarked(FMotors, 2).Value(), 0);
  EXPECT_EQ(TdbTableIsMarked(FMotors, 4).Value(), 1);
  ASSERT_EQ(TdbTableActivateFilter(FMotors, true), kTdbrOk);
  EXPECT_EQ(Walk(FMotors), u"a red pump,d pump");
  // A filter is active: the words narrow it in front.
  api::TTdbFullTextSearch search{};
  TdbSetField(search.Expression, u"red");
  ASSERT_EQ(TdbTableMarkFullText(FMotors, search, false, nullptr), 0);
  EXPECT_EQ(Walk(FMotors), u"a red pump,c red-fan");
}

TEST_F(ApiTableExtras, MarksThroughTheRoutines) {
  Build({3, 7, 1, 9, 4});
  for (int32_t no : {4, 2, 5})
    ASSERT_EQ(TdbTableAddMark(FMotors, no), kTdbrOk);
  EXPECT_EQ(TdbTableAddMark(FMotors, 6).Value(), -100);  // outside the table
  EXPECT_EQ(LastError(), -19);
  ASSERT_EQ(TdbTableRemoveMark(FMotors, 5), kTdbrOk);
  EXPECT_EQ(TdbTableIsMarked(FMotors, 5).Value(), 0);
  EXPECT_EQ(TdbTableIsMarked(FMotors, 4).Value(), 1);
  // From the first record forwards: b, then d.
  ASSERT_EQ(TdbTableGotoMark(FMotors, 1, true), 1);
  EXPECT_EQ(Text(FMotors), u"b");
  ASSERT_EQ(TdbTableGotoMark(FMotors, 1, false), 1);
  EXPECT_EQ(Text(FMotors), u"d");
  EXPECT_EQ(TdbTableGotoMark(FMotors, 1, false), -11);
  ASSERT_EQ(TdbTableDeleteMarkedRecs(FMotors, nullptr, false), kTdbrOk);
  EXPECT_EQ(Walk(FMotors), u"a,e,c");
  ASSERT_EQ(TdbTableAddMark(FMotors, 1), kTdbrOk);
  ASSERT_EQ(TdbTableUnmark(FMotors), kTdbrOk);
  EXPECT_EQ(TdbTableIsMarked(FMotors, 1).Value(), 0);
}

// The marked records deleted on a disk that refuses its n-th write, for
// every n the deletion reaches. Answered as done, the marked records are
// gone; refused, the others are all there and each marked one is there or
// not, whole. So in this session and once the database was opened again;
// and with room again the same deletion succeeds.
TEST_F(ApiTableExtras, DeletingTheMarkedRecordsOnAFailingDiskIsAnsweredOnlyWhenDone) {
  const std::vector<std::u16string> kept = {u"a", u"c", u"f"};
  const std::vector<std::u16string> marked = {u"b", u"d", u"e"};
  // The names of the handle's table, sorted, read under a read lock: a
  // write to the lock file that failed on the way is the next lock's to
  // report, once.
  const auto names = [&](int16_t h) {
    if (TdbTableLock(h, 1, 1) != kTdbrOk) {
      EXPECT_EQ(TdbTableLock(h, 1, 1), kTdbrOk);
    }
    std::vector<std::u16string> all;
    for (int32_t r = TdbTableFirst(h); r >= 0; r = TdbTableMoveBy(h, 1))
      all.push_back(Text(h));
    EXPECT_EQ(TdbTableUnlock(h, 1), kTdbrOk);
    std::sort(all.begin(), all.end());
    return all;
  };
  // Marks the records of h whose names are in Names.
  const auto mark = [&](int16_t h, const std::vector<std::u16string>& Names) {
    for (int32_t r = TdbTableFirst(h); r >= 0; r = TdbTableMoveBy(h, 1))
      if (std::find(Names.begin(), Names.end(), Text(h)) != Names.end()) {
        ASSERT_EQ(TdbTableAddMark(h, TdbTableGetRecNo(h)), kTdbrOk);
      }
  };
  int made = 0;
  for (const basetable_test::TDiskFault& fault : basetable_test::kDiskFaults)
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(fault.Name) + ", write " + std::to_string(n));
      const std::u16string table = u"marks" + dwUtf8ToUtf16(std::to_string(++made));
      ASSERT_EQ(cursor_test::CreateMotorsTable(Catalog(), Path(dwUtf16ToUtf8(table) + ".tdbt")), 0);
      const int16_t h = Open(table);
      for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e", u"f"}) {
        ASSERT_EQ(TdbTableAppend(h), kTdbrOk);
        ASSERT_EQ(Cursor(h).SetFieldAsStringW({}, u"Name", name), 0);
        ASSERT_EQ(TdbTableAppendConfirm(h), kTdbrOk);
      }
      mark(h, marked);
      tvl::os::FaultPlan plan = fault.Plan;
      plan.Nth = n;
      tvl::os::ArmFault(plan);
      const TTdbResult result = TdbTableDeleteMarkedRecs(h, nullptr, false);
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      const std::vector<std::u16string> after = names(h);
      if (result == kTdbrOk) {
        EXPECT_EQ(after, kept);
      } else {
        EXPECT_TRUE(injected) << result.Value();
        for (const std::u16string& name : kept)
          EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << "lost";
        for (const std::u16string& name : after)
          EXPECT_TRUE(std::find(kept.begin(), kept.end(), name) != kept.end() ||
                      std::find(marked.begin(), marked.end(), name) != marked.end())
              << "a row never written";
      }
      ASSERT_EQ(TdbTableDelete(h), kTdbrOk);
      ASSERT_EQ(TdbSessCloseDb(FSess), kTdbrOk);
      ASSERT_EQ(TdbSessOpenDb(FSess, Path(""), u"", u"", 1024, 0), kTdbrOk);
      const int16_t again = Open(table);
      EXPECT_EQ(names(again), after) << "in the files";
      mark(again, marked);
      EXPECT_EQ(TdbTableDeleteMarkedRecs(again, nullptr, false), kTdbrOk) << "with room again";
      EXPECT_EQ(names(again), kept);
      ASSERT_EQ(TdbTableDelete(again), kTdbrOk);
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the deletion keeps writing";
    }
}

TEST_F(ApiTableExtras, LocateWithAnSqlCondition) {
  Build({3, 7, 1, 9});
  ASSERT_EQ(TdbTableSetRecNo(FMotors, 1), 1);
  EXPECT_EQ(TdbTableLocateRec3(FMotors, u"Qty = 1", 4).Value(), 1);
  EXPECT_EQ(TdbTableGetRecNo(FMotors), 1);
  EXPECT_EQ(TdbTableLocateRec3(FMotors, u"Qty = 1", 5).Value(), 1);
  EXPECT_EQ(Text(FMotors), u"c");
  EXPECT_EQ(TdbTableLocateRec3(FMotors, u"Qty = 2", 5).Value(), 0);
  EXPECT_EQ(TdbTableLocateRec3(FMotors, u"Qty = = 2", 5).Value(), -44);
  EXPECT_EQ(Text(FMotors), u"c");
  // Every comparison of the number column with a constant finds the first
  // row the walk meets that satisfies it (a, b, c, d hold 3, 7, 1, 9): in
  // the order of the column's index where the condition bounds a range of
  // it, else in record order.
  const struct {
    const char16_t* Condition;
    const char16_t* Found;  // nullptr: none
  } cases[] = {
      {u"Qty > 7", u"d"},     {u"Qty >= 7", u"b"},          {u"Qty < 3", u"c"},
      {u"Qty <= 3", u"c"},    {u"Qty <> 3", u"b"},          {u"NOT Qty < 9", u"d"},
      {u"Qty = -1", nullptr}, {u"Qty > -2147483647", u"c"}, {u"Qty > 9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Condition));
    ASSERT_EQ(TdbTableSetRecNo(FMotors, 2), 2);
    EXPECT_EQ(TdbTableLocateRec3(FMotors, c.Condition, 5).Value(), c.Found ? 1 : 0);
    EXPECT_EQ(Text(FMotors), c.Found ? c.Found : u"b");
  }
}

TEST_F(ApiTableExtras, EmptyNeedsAHandleThatMayChangeTheTable) {
  Build({3, 7});
  const int16_t reader = NewSession();
  ASSERT_EQ(TdbSessOpenDb(reader, Path(""), u"", u"", 1024, 0), kTdbrOk);
  const int16_t readOnly = Open(u"motors", 0, reader);
  EXPECT_EQ(TdbTableEmpty(readOnly).Value(), -30);
  EXPECT_EQ(Walk(FMotors), u"a,b");
  EXPECT_EQ(TdbTableEmpty(FMotors), kTdbrOk);
  EXPECT_EQ(Walk(FMotors), u"");
  EXPECT_EQ(TdbTableGetRowCount(FMotors), 0);
  EXPECT_EQ(TdbTableEmpty(999).Value(), -101);
}

// Makers (key Name), stock whose Maker column links to a maker, and kits
// whose Tags relate to makers through a relation table.
class ApiTableExtrasLinks : public ApiTableExtras {
 protected:
  void SetUp() override {
    ApiTableExtras::SetUp();
    Make("makers", {});
    Make("stock", {{u"Maker", kTdbColLink}});
    Make("kits", {{u"Tags", kTdbColRelation}});
    FMakers = Open(u"makers");
    FStock = Open(u"stock");
    FKits = Open(u"kits");
    for (const char16_t* name : {u"acme", u"bolt", u"idle"})
      FIds.push_back(Add(FMakers, name));
    Add(FStock, u"s1", 3, FIds[0]);
    Add(FStock, u"s2", 3, FIds[1]);
    Add(FStock, u"s3", 3, FIds[0]);
    FKit1 = Add(FKits, u"k1");
    FKit2 = Add(FKits, u"k2");
  }
  void Make(const std::string& Name, const link_tables::TLinks& Links) {
    link_tables::CreateLinkTable(Catalog(), Path(Name + ".tdbt"), Name, Links);
  }
  // Appends a row; its record id.
  int32_t Add(int16_t Handle, std::u16string_view Name, int16_t LinkColumn = 0, int32_t Link = 0) {
    EXPECT_EQ(TdbTableAppend(Handle), kTdbrOk);
    TTdbCursor& cursor = Cursor(Handle);
    EXPECT_EQ(cursor.SetFieldAsStringW({}, u"Name", Name), 0);
    if (LinkColumn > 0) cursor.Relation().SetLink(cursor.GetRecordPtr(), LinkColumn, Link, false);
    EXPECT_EQ(TdbTableAppendConfirm(Handle), kTdbrOk);
    return TdbTableGetAutoNo(Handle);
  }
  // The linked ids of a relation-table cursor, joined by ",".
  std::string Pairs(int16_t Handle) {
    std::string ids;
    for (int32_t r = TdbTableFirst(Handle); r >= 0; r = TdbTableMoveBy(Handle, 1)) {
      int32_t owner = 0, linked = 0;
      Cursor(Handle).Relation().GetLink(Cursor(Handle).GetRecordPtr(), 1, owner);
      Cursor(Handle).Relation().GetLink(Cursor(Handle).GetRecordPtr(), 2, linked);
      ids += (ids.empty() ? "" : ",") + std::to_string(owner) + ":" + std::to_string(linked);
    }
    return ids;
  }

  int16_t FMakers = 0, FStock = 0, FKits = 0;
  std::vector<int32_t> FIds;
  int32_t FKit1 = 0, FKit2 = 0;
};

TEST_F(ApiTableExtrasLinks, DetailsOfAMasterAndOfAnotherSession) {
  ASSERT_EQ(TdbTableSetRecNo(FMakers, 1), 1);
  ASSERT_EQ(TdbTableLink(FStock, FMakers, 1, u"", u""), kTdbrOk);
  EXPECT_EQ(Walk(FStock), u"s1,s3");
  ASSERT_EQ(TdbTableLink(FStock, FMakers, 2, u"", u""), kTdbrOk);
  EXPECT_EQ(Walk(FStock), u"s2");
  // A master of another session.
  const int16_t other = NewSession();
  ASSERT_EQ(TdbSessOpenDb(other, Path(""), u"", u"", 1024, 0), kTdbrOk);
  const int16_t foreign = Open(u"makers", 15, other);
  EXPECT_EQ(TdbTableLink(FStock, foreign, 1, u"", u"").Value(), -50);
  std::u16string message;
  EXPECT_EQ(LastError(&message), -16);
  EXPECT_EQ(message, u"Cannot link tables in different databases");
  // Unlinked again.
  ASSERT_EQ(TdbTableLink(FStock, 0, 0, u"", u""), kTdbrOk);
  EXPECT_EQ(Walk(FStock), u"s1,s2,s3");
}

TEST_F(ApiTableExtrasLinks, LinkedAppendsTakeTheMastersRecord) {
  // The stock's link column takes the maker the makers' cursor stands on.
  ASSERT_EQ(TdbTableSetRecNo(FMakers, 2), 2);
  ASSERT_EQ(TdbTableAppendLinked(FStock, FMakers), kTdbrOk);
  ASSERT_EQ(TdbTableAppendConfirm(FStock), kTdbrOk);
  int32_t maker = 0;
  EXPECT_TRUE(Cursor(FStock).Relation().GetLink(Cursor(FStock).GetRecordPtr(), 3, maker));
  EXPECT_EQ(maker, FIds[1]);
  // A plain append, and one whose primary cursor is of another session,
  // leave the link empty.
  const int16_t other = NewSession();
  ASSERT_EQ(TdbSessOpenDb(other, Path(""), u"", u"", 1024, 0), kTdbrOk);
  const int16_t foreign = Open(u"makers", 15, other);
  ASSERT_EQ(TdbTableSetRecNo(foreign, 1), 1);
  for (const int16_t primary : {int16_t{0}, foreign}) {
    ASSERT_EQ(primary == 0 ? TdbTableAppend(FStock) : TdbTableAppendLinked(FStock, primary),
              kTdbrOk);
    ASSERT_EQ(TdbTableAppendConfirm(FStock), kTdbrOk);
    maker = 0;
    Cursor(FStock).Relation().GetLink(Cursor(FStock).GetRecordPtr(), 3, maker);
    EXPECT_EQ(maker, 0);
  }
  EXPECT_EQ(TdbTableAppendLinked(999, FMakers).Value(), -101);

  // A relation-table cursor appends pairs of the kit it was opened from.
  ASSERT_EQ(TdbTableSetRecNo(FKits, 2), 2);
  const int16_t pairs = TdbTableCreateRelTable(FKits, {}, u"Tags").Value();
  ASSERT_GT(pairs, 0);
  ASSERT_EQ(TdbTableAppend(pairs), kTdbrOk);
  Cursor(pairs).Relation().SetLink(Cursor(pairs).GetRecordPtr(), 2, FIds[2], false);
  ASSERT_EQ(TdbTableAppendConfirm(pairs), kTdbrOk);
  EXPECT_EQ(Pairs(pairs), std::to_string(FKit2) + ":" + std::to_string(FIds[2]));
}

TEST_F(ApiTableExtrasLinks, LinkTextsAndLinkedIds) {
  std::vector<char16_t> text(40);
  ASSERT_EQ(TdbTableGetLinkInfo1(FStock, 3, FIds[1], text, 39), kTdbrOk);
  EXPECT_EQ(std::u16string(text.data()), u"bolt");
  EXPECT_EQ(TdbTableGetLinkInfo1(FStock, 2, FIds[1], text, 39).Value(), -10);
  int16_t kind = 0;
  EXPECT_EQ(TdbTableFindLinkedRecordId(FStock, 3, u"idle", kind), FIds[2]);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(TdbTableFindLinkedRecordId(FKits, 3, u"bolt", kind), FIds[1]);
  EXPECT_EQ(TdbTableFindLinkedRecordId(FStock, 2, u"idle", kind), -10);
  EXPECT_EQ(LastError(), -49);
}

TEST_F(ApiTableExtrasLinks, RelationTableCursorsCoverTheirOwnersPairs) {
  ASSERT_EQ(TdbTableSetRecNo(FKits, 1), 1);
  const int16_t k1 = TdbTableCreateRelTable(FKits, {}, u"Tags").Value();
  ASSERT_GT(k1, 0);
  EXPECT_EQ(Cursor(k1).PrimHdl(), FKits);
  EXPECT_TRUE(Cursor(k1).IsRelTable);
  const std::string a = std::to_string(FIds[0]), b = std::to_string(FIds[1]),
                    c = std::to_string(FIds[2]), one = std::to_string(FKit1),
                    two = std::to_string(FKit2);
  // Appended pairs, one of them another kit's.
  EXPECT_EQ(TdbTableChangeRelEntry(k1, FKit1, 0, FIds[0]), kTdbrOk);
  EXPECT_EQ(TdbTableChangeRelEntry(k1, FKit2, 0, FIds[0]), kTdbrOk);
  EXPECT_EQ(TdbTableChangeRelEntry(k1, FKit1, 0, FIds[1]), kTdbrOk);
  EXPECT_EQ(Pairs(k1), one + ":" + a + "," + one + ":" + b);
  // Replaced, deleted, missing, unchanged.
  EXPECT_EQ(TdbTableChangeRelEntry(k1, FKit1, FIds[0], FIds[2]), kTdbrOk);
  EXPECT_EQ(TdbTableChangeRelEntry(k1, FKit1, FIds[1], 0), kTdbrOk);
  EXPECT_EQ(TdbTableChangeRelEntry(k1, FKit1, FIds[1], FIds[2]).Value(), -11);
  EXPECT_EQ(TdbTableChangeRelEntry(k1, FKit1, FIds[2], FIds[2]), kTdbrOk);
  EXPECT_EQ(Pairs(k1), one + ":" + c);
  // The second kit's pairs, from its record buffer.
  ASSERT_EQ(TdbTableSetRecNo(FKits, 2), 2);
  std::vector<uint8_t> record(static_cast<size_t>(TdbTableGetRecordSize(FKits).Value()));
  ASSERT_EQ(TdbTableGetRecord(FKits, record, static_cast<int32_t>(record.size())), kTdbrOk);
  ASSERT_EQ(TdbTableSetRecNo(FKits, 1), 1);
  const int16_t k2 = TdbTableCreateRelTable(FKits, record, u"Tags").Value();
  ASSERT_GT(k2, 0);
  EXPECT_EQ(Pairs(k2), two + ":" + a);
  // The detail list of a kit through its relation column.
  ASSERT_EQ(TdbTableLink(FMakers, FKits, 1, u"makers[]=kits[$Tags]", u""), kTdbrOk)
      << dwUtf16ToUtf8(Catalog().Services().LastErrorMsg());
  EXPECT_EQ(Walk(FMakers), u"idle");
  // Refusals.
  EXPECT_EQ(TdbTableCreateRelTable(FKits, {}, u"Nothing").Value(), -10);
  EXPECT_EQ(TdbTableCreateRelTable(FStock, {}, u"Maker").Value(), -10);  // a link column
}

}  // namespace
}  // namespace tdb
