#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/access/ComponentFixture.h"

namespace tdb::components::test {
namespace {

using db::TDataSetState;

class DataSetBase : public ComponentFixture {
 protected:
  // The motors database with rows of the given quantities and an open data
  // set over it.
  TTestDataSet& Open(const std::vector<int32_t>& Quantities) {
    TTdbDatabase& database = MotorsDatabase();
    AddMotors(database, Quantities);
    TTestDataSet& dataSet = NewDataSet();
    dataSet.Open();
    // The motors' memo columns are not nullable, yet these rows leave them
    // empty.
    for (const char16_t* memo : {u"Notes", u"Remark"})
      dataSet.FieldByName(memo).SetRequired(false);
    return dataSet;
  }
  // Rows in quantity order: deleting moves the last record into the hole.
  static void ByQty(TTestDataSet& DataSet) {
    ASSERT_EQ(TdbTableSetIndex(DataSet.Handle(), u"ByQty", false), kTdbrOk);
    DataSet.First();
  }
  // The quantities of the rows from the first on, read through the data set.
  static std::vector<int32_t> Walk(TTestDataSet& DataSet) {
    std::vector<int32_t> rows;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
      rows.push_back(QtyOf(DataSet));
    return rows;
  }
};

TEST_F(DataSetBase, AnEmptyTableIsAtBothEnds) {
  TTestDataSet& dataSet = Open({});
  dataSet.First();
  EXPECT_TRUE(dataSet.Bof());
  EXPECT_TRUE(dataSet.Eof());
  EXPECT_EQ(dataSet.RecordNo(), -1);
  EXPECT_EQ(dataSet.RecordCount(), 0);
  EXPECT_EQ(dataSet.RecNo(), -1);
  EXPECT_TRUE(dataSet.GetBookmark().empty());
  EXPECT_THROW(dataSet.Delete(), db::EDatabaseError);
}

TEST_F(DataSetBase, FieldDefinitionsComeFromTheColumns) {
  TTestDataSet& dataSet = Open({});
  struct Case {
    const char16_t* Name;
    TTdbDataType Type;
    db::TFieldType Shown;
    int32_t Size;
    bool Required, ReadOnly;
  };
  const Case cases[] = {
      {u"Id", TTdbDataType::dtAutoInc, db::TFieldType::ftAutoInc, 0, false, true},
      {u"Name", TTdbDataType::dtString, db::TFieldType::ftString, 20, false, false},
      {u"Qty", TTdbDataType::dtInteger, db::TFieldType::ftInteger, 0, false, false},
      {u"Notes", TTdbDataType::dtMemo, db::TFieldType::ftMemo, 0, true, false},
      {u"Photo", TTdbDataType::dtBlob, db::TFieldType::ftBlob, 0, false, false},
      {u"Remark", TTdbDataType::dtWideMemo, db::TFieldType::ftWideMemo, 0, true, false},
  };
  ASSERT_EQ(dataSet.FieldDefsTdb().Count(), 6);
  for (int32_t i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(db::Utf8Of(c.Name));
    TTdbFieldDef& def = dataSet.FieldDefsTdb().FieldDefs(i);
    EXPECT_EQ(def.Name(), c.Name);
    EXPECT_EQ(def.DataTypeTdb(), c.Type);
    EXPECT_EQ(def.DataType(), c.Shown);
    EXPECT_EQ(def.FieldNo(), i + 1);
    EXPECT_EQ(def.InitialFieldNo(), i + 1);
    if (c.Size > 0) {
      EXPECT_EQ(def.Size(), c.Size);
    }
    EXPECT_EQ(def.Required(), c.Required);
    EXPECT_EQ(def.Attributes().Contains(db::TFieldAttribute::faReadonly), c.ReadOnly);
    EXPECT_NE(dataSet.FindField(c.Name), nullptr);
  }
  EXPECT_EQ(dataSet.Version(), u"6.1.8/8.1.2");
  dataSet.SetVersion(u"1.0");
  EXPECT_EQ(dataSet.Version(), u"6.1.8/8.1.2");
}

TEST_F(DataSetBase, NavigationNumbersAndEnds) {
  TTestDataSet& dataSet = Open({10, 20, 30, 40, 50});
  EXPECT_EQ(dataSet.RecordCount(), 5);
  EXPECT_EQ(Walk(dataSet), (std::vector<int32_t>{10, 20, 30, 40, 50}));
  EXPECT_TRUE(dataSet.Eof());
  dataSet.Last();
  EXPECT_EQ(dataSet.RecordNo(), 5);
  EXPECT_EQ(dataSet.RecNo(), 5);
  dataSet.Prior();
  dataSet.Prior();
  EXPECT_EQ(QtyOf(dataSet), 30);
  EXPECT_EQ(dataSet.RecNo(), 3);
  dataSet.SetRecNo(2);
  EXPECT_EQ(QtyOf(dataSet), 20);
  dataSet.SetRecordNo(4);
  EXPECT_EQ(QtyOf(dataSet), 40);
  try {
    dataSet.SetRecordNo(9);
    FAIL() << "record 9 does not exist";
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(e.Message().substr(0, 28), u"Setting to record number 9: ");
  }
  dataSet.First();
  dataSet.Prior();
  EXPECT_TRUE(dataSet.Bof());
  EXPECT_EQ(QtyOf(dataSet), 10);
}

TEST_F(DataSetBase, EditPostAndCancelWriteThroughTheEngine) {
  TTestDataSet& dataSet = Open({1, 2, 3});
  dataSet.First();
  dataSet.Next();
  dataSet.Edit();
  EXPECT_EQ(dataSet.State(), TDataSetState::dsEdit);
  SetQty(dataSet, 22);
  dataSet.Post();
  dataSet.Edit();
  SetQty(dataSet, 99);
  dataSet.Cancel();
  EXPECT_EQ(QtyOf(dataSet), 22);
  EXPECT_EQ(Walk(dataSet), (std::vector<int32_t>{1, 22, 3}));

  dataSet.Append();
  EXPECT_EQ(dataSet.RecordNo(), 0);
  SetQty(dataSet, 4);
  (void)dataSet.RecNo();  // numbering the window leaves the new row pending
  dataSet.Post();
  EXPECT_EQ(dataSet.RecordNo(), 4);
  EXPECT_EQ(dataSet.RecordCount(), 4);
  EXPECT_EQ(Walk(dataSet), (std::vector<int32_t>{1, 22, 3, 4}));
}

// The row a post leaves current is the record as stored, byte for byte:
// its automatic number and the places of its memos, and under an index its
// key, from which the walk goes on.
TEST_F(DataSetBase, APostedRowIsTheRecordAsStored) {
  TTestDataSet& dataSet = Open({5, 1, 9});
  TTdbRelation& relation = TdbGetCursor(dataSet.Handle())->Relation();
  struct TCase {
    bool ByQty;
    int32_t Qty;
    int32_t Id;
    int32_t Next, Prior;  // the quantities around the new row; 0: an end
  };
  const TCase cases[] = {
      {false, 4, 4, 0, 9},
      {true, 6, 5, 9, 5},
      {true, 0, 6, 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    if (c.ByQty) ByQty(dataSet);
    dataSet.Append();
    SetQty(dataSet, c.Qty);
    dataSet.FieldByName(u"Notes").SetAsString(u"note " + std::u16string(c.Qty + 1, u'n'));
    dataSet.FieldByName(u"Remark").SetAsString(u"\u0171 remark");
    dataSet.Post();
    std::vector<uint8_t> stored(dataSet.Record().size());
    ASSERT_EQ(relation.ReadRecord(dataSet.RecordNo(), stored), 0);
    const std::span<uint8_t> shown = dataSet.Record();
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), stored.begin(), stored.end()));
    EXPECT_EQ(dataSet.FieldByName(u"Id").AsInteger(), c.Id);
    EXPECT_EQ(dataSet.FieldByName(u"Notes").AsString(), u"note " + std::u16string(c.Qty + 1, u'n'));
    EXPECT_EQ(QtyOf(dataSet), c.Qty);
    dataSet.Next();
    EXPECT_EQ(dataSet.Eof() ? 0 : QtyOf(dataSet), c.Next);
    if (!dataSet.Eof()) dataSet.Prior();
    dataSet.Prior();
    EXPECT_EQ(dataSet.Bof() ? 0 : QtyOf(dataSet), c.Prior);
  }
}

TEST_F(DataSetBase, ACancelledInsertIsBackOnTheLastRow) {
  TTestDataSet& dataSet = Open({1, 2, 3});
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "insert");
    dataSet.First();
    append ? dataSet.Append() : dataSet.Insert();
    EXPECT_EQ(dataSet.State(), TDataSetState::dsInsert);
    dataSet.Cancel();
    EXPECT_EQ(dataSet.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(dataSet.RecordNo(), 3);
    EXPECT_EQ(dataSet.RecordCount(), 3);
  }
}

TEST_F(DataSetBase, AppendRecordKeepsTheEnginesAutomaticNumber) {
  TTestDataSet& dataSet = Open({1, 2});
  // The values carry record id 77; the engine's next number wins.
  dataSet.OnNewRecord = [](db::TDataSet& Sender) {
    auto& self = static_cast<TTestDataSet&>(Sender);
    TdbGetCursor(self.Handle())->Relation().SetInt32(self.Record(), cursor_test::kId, 77, false);
  };
  dataSet.AppendRecord({});
  dataSet.Last();
  int32_t id = 0;
  TdbGetCursor(dataSet.Handle())->Relation().GetInt32(dataSet.Record(), cursor_test::kId, id);
  EXPECT_EQ(id, 3);
}

TEST_F(DataSetBase, DeletingAtBothEndsOfAWindowKeepsRowsEndsAndLinks) {
  TTestDataSet& dataSet = Open({1, 2, 3, 4, 5, 6});
  db::TDataSource source(nullptr);
  source.SetDataSet(&dataSet);
  TWindowLink link(source, 3);
  ByQty(dataSet);
  EXPECT_EQ(dataSet.WindowRecordNos(), (std::vector<int32_t>{1, 2, 3}));
  dataSet.Delete();
  EXPECT_EQ(QtyOf(dataSet), 2);
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(dataSet.WindowRecords(), 3);

  dataSet.Last();
  EXPECT_TRUE(dataSet.Eof());
  EXPECT_EQ(QtyOf(dataSet), 6);
  EXPECT_EQ(link.ActiveRecord(), 2);
  dataSet.Delete();
  EXPECT_EQ(QtyOf(dataSet), 5);
  EXPECT_EQ(dataSet.RecordCount(), 4);
  EXPECT_EQ(Walk(dataSet), (std::vector<int32_t>{2, 3, 4, 5}));

  // The inserted row takes the active slot; cancelled, the window is whole.
  dataSet.First();
  dataSet.Insert();
  EXPECT_EQ(dataSet.WindowRecords(), 3);
  EXPECT_EQ(link.ActiveRecord(), 0);
  SetQty(dataSet, 7);
  dataSet.Post();
  EXPECT_EQ(dataSet.RecordCount(), 5);
  EXPECT_EQ(QtyOf(dataSet), 7);
  dataSet.Last();
  EXPECT_EQ(link.ActiveRecord(), 2);
}

TEST_F(DataSetBase, DeletingTheLastRemainingRowLeavesAnEmptyDataSet) {
  TTestDataSet& dataSet = Open({1});
  dataSet.Delete();
  EXPECT_TRUE(dataSet.IsEmpty());
  EXPECT_TRUE(dataSet.Bof());
  EXPECT_TRUE(dataSet.Eof());
  EXPECT_EQ(dataSet.RecordNo(), -1);
  EXPECT_EQ(dataSet.RecordCount(), 0);
}

TEST_F(DataSetBase, BookmarksAreRecordNumbers) {
  TTestDataSet& dataSet = Open({1, 2, 3, 4});
  dataSet.First();
  const db::TBookmark first = dataSet.GetBookmark();
  dataSet.Next();
  const db::TBookmark second = dataSet.GetBookmark();
  const db::TBookmark none;
  struct Case {
    const char* What;
    const db::TBookmark &A, &B;
    int32_t Result;
  };
  for (const Case& c : {Case{"both missing", none, none, 0}, Case{"first missing", none, first, 1},
                        Case{"second missing", first, none, -1}, Case{"before", first, second, -1},
                        Case{"same", second, second, 0}, Case{"after", second, first, 1}}) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(dataSet.CompareBookmarks(c.A, c.B), c.Result);
  }
  dataSet.Last();
  dataSet.GotoBookmark(second);
  EXPECT_EQ(QtyOf(dataSet), 2);

  auto bookmark = [](int32_t RecordNo) {
    db::TBookmark b(4);
    std::memcpy(b.data(), &RecordNo, 4);
    return b;
  };
  dataSet.Delete();  // record 4 moves into the place of record 2
  for (int32_t recordNo : {1, 2, 3})
    EXPECT_TRUE(dataSet.BookmarkValid(bookmark(recordNo))) << recordNo;
  for (int32_t recordNo : {0, 4, -1})
    EXPECT_FALSE(dataSet.BookmarkValid(bookmark(recordNo))) << recordNo;
  EXPECT_FALSE(dataSet.BookmarkValid(none));
}

// First reads the first row wherever the engine's cursor stood before,
// also when a filter handler turns that row down or a filtered count walked
// the rows meanwhile.
TEST_F(DataSetBase, FirstShowsTheFirstRowFromWhereverTheCursorStood) {
  TTestDataSet& dataSet = Open({10, 20, 30, 40, 50});
  const struct {
    const char* From;
    std::function<void(TTestDataSet&)> Move;
  } cases[] = {
      {"the last row", [](TTestDataSet& D) { D.Last(); }},
      {"a row in the middle", [](TTestDataSet& D) { D.SetRecordNo(3); }},
      {"after the end",
       [](TTestDataSet& D) {
         D.Last();
         D.Next();
       }},
      {"the first row", [](TTestDataSet& D) { D.First(); }},
      {"a filtered count",
       [](TTestDataSet& D) {
         D.SetRecordNo(4);
         D.SetOnFilterRecord([](db::TDataSet&, bool& Accept) { Accept = true; });
         D.SetFiltered(true);
         EXPECT_EQ(D.RecordCount(), 5);
         D.SetFiltered(false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.From);
    c.Move(dataSet);
    dataSet.First();
    EXPECT_TRUE(dataSet.Bof());
    EXPECT_EQ(QtyOf(dataSet), 10);
    EXPECT_EQ(dataSet.RecordNo(), 1);
    dataSet.Next();
    EXPECT_EQ(QtyOf(dataSet), 20);
  }
  // A handler that turns the first row down: First lands on the next one.
  dataSet.SetOnFilterRecord([](db::TDataSet& Sender, bool& Accept) {
    Accept = QtyOf(static_cast<TTestDataSet&>(Sender)) != 10;
  });
  dataSet.SetFiltered(true);
  dataSet.Last();
  dataSet.First();
  EXPECT_EQ(QtyOf(dataSet), 20);
  dataSet.Next();
  EXPECT_EQ(QtyOf(dataSet), 30);
}

TEST_F(DataSetBase, ARecordMovedByAnotherCursorIsFollowed) {
  std::vector<int32_t> rows(9);
  for (int32_t i = 0; i < 9; ++i)
    rows[static_cast<size_t>(i)] = i + 1;
  TTestDataSet& dataSet = Open(rows);
  db::TDataSource source(nullptr);
  source.SetDataSet(&dataSet);
  TWindowLink link(source, 10);
  dataSet.First();
  ASSERT_EQ(dataSet.WindowRecordNos(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Another data set of the session deletes record 5; the engine moves
  // record 9 into its place and calls back with (5, 9).
  TTestDataSet& other = NewDataSet(u"Other");
  other.Open();
  other.SetRecordNo(5);
  other.Delete();
  EXPECT_EQ(dataSet.WindowRecordNos(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 5}));
  EXPECT_EQ(dataSet.ActiveIndex(), 0);

  dataSet.MoveBy(4);  // the buffer that showed record 5
  try {
    dataSet.Edit();
    FAIL() << "a deleted row was edited";
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"This record has been deleted");
  }
  EXPECT_EQ(dataSet.State(), TDataSetState::dsBrowse);
  EXPECT_THROW(dataSet.Delete(), db::EDatabaseError);
  // Another handle, or another session, leaves the data set alone.
  DatabaseChangeCallback(dataSet.Database()->Handle(), dataSet.Handle() + 1, 1, 2);
  DatabaseChangeCallback(dataSet.Database()->Handle() + 1, dataSet.Handle(), 1, 2);
  EXPECT_EQ(dataSet.WindowRecordNos(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 5}));
}

// Another session (another workstation) deletes the row the data set shows;
// the data set learns of it only when Edit takes the lock. Whether another
// row then fills the deleted one's place in the file (the first row) or
// not (the last), Edit refuses instead of locking a row never shown; the
// row that moved is still edited where it went.
TEST_F(DataSetBase, ARowAnotherSessionDeletedIsNotEdited) {
  TTestDataSet& dataSet = Open({10, 20, 30, 40});
  NewDatabase(u"Other").Open();
  TTestDataSet& other = NewDataSet(u"OtherMotors");
  other.SetDatabaseName(u"Other");
  other.Open();
  struct Case {
    int32_t RecordNo, Qty;
    std::vector<int32_t> Left;
  };
  for (const Case& c : {Case{1, 10, {40, 20, 30}}, Case{3, 30, {40, 20}}}) {
    SCOPED_TRACE(c.Qty);
    dataSet.Refresh();
    dataSet.SetRecordNo(c.RecordNo);
    ASSERT_EQ(QtyOf(dataSet), c.Qty);
    other.Refresh();
    other.SetRecordNo(c.RecordNo);
    other.Delete();
    try {
      dataSet.Edit();
      ADD_FAILURE() << "the edit stands on the row of quantity " << QtyOf(dataSet);
      dataSet.Cancel();
    } catch (const db::EDatabaseError& e) {
      EXPECT_EQ(e.Message(), u"This record has been deleted");
    }
    EXPECT_EQ(dataSet.State(), TDataSetState::dsBrowse);
    // No row is left locked: the other session edits every one.
    other.Refresh();
    for (other.First(); !other.Eof(); other.Next()) {
      other.Edit();
      other.Cancel();
    }
    dataSet.Refresh();
    EXPECT_EQ(Walk(dataSet), c.Left);
  }
  // The row shown is the one moved into a deleted row's place: the edit
  // follows it there.
  dataSet.Refresh();
  dataSet.SetRecordNo(2);
  ASSERT_EQ(QtyOf(dataSet), 20);
  other.Refresh();
  other.SetRecordNo(1);
  other.Delete();
  dataSet.Edit();
  EXPECT_EQ(QtyOf(dataSet), 20);
  SetQty(dataSet, 21);
  dataSet.Post();
  dataSet.Refresh();
  EXPECT_EQ(Walk(dataSet), std::vector<int32_t>{21});
}

// The same for Delete, which takes its lock and deletes in one call: the
// row another session deleted is not replaced by the one that slid into
// its place in the file (the first row) or by its neighbour (the last);
// the row the data set shows afterwards, when it did not move, is deleted.
TEST_F(DataSetBase, ARowAnotherSessionDeletedIsNotDeletedAgainInItsPlace) {
  TTestDataSet& dataSet = Open({10, 20, 30, 40});
  NewDatabase(u"Other").Open();
  TTestDataSet& other = NewDataSet(u"OtherMotors");
  other.SetDatabaseName(u"Other");
  other.Open();
  struct Case {
    int32_t RecordNo, Qty;
    std::vector<int32_t> Left;
  };
  for (const Case& c : {Case{1, 10, {40, 20, 30}}, Case{3, 30, {40, 20}}}) {
    SCOPED_TRACE(c.Qty);
    dataSet.Refresh();
    dataSet.SetRecordNo(c.RecordNo);
    ASSERT_EQ(QtyOf(dataSet), c.Qty);
    other.Refresh();
    other.SetRecordNo(c.RecordNo);
    other.Delete();
    EXPECT_THROW(dataSet.Delete(), db::EDatabaseError);
    dataSet.Refresh();
    EXPECT_EQ(Walk(dataSet), c.Left);
  }
  dataSet.First();
  dataSet.Delete();
  dataSet.Refresh();
  EXPECT_EQ(Walk(dataSet), std::vector<int32_t>{20});
}

TEST_F(DataSetBase, OnFilterRecordSkipsRowsAndCountsOnce) {
  TTestDataSet& dataSet = Open({1, 2, 3, 4, 5, 6});
  int32_t calls = 0;
  dataSet.SetOnFilterRecord([&calls](db::TDataSet& Sender, bool& Accept) {
    ++calls;
    Accept = QtyOf(static_cast<TTestDataSet&>(Sender)) % 2 == 0;
  });
  dataSet.SetFiltered(true);
  EXPECT_EQ(Walk(dataSet), (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(dataSet.RecordCount(), 3);
  const int32_t counted = calls;
  EXPECT_EQ(dataSet.RecordCount(), 3);  // the count is kept
  EXPECT_EQ(calls, counted);
  dataSet.Last();
  dataSet.Prior();
  EXPECT_EQ(QtyOf(dataSet), 4);
  dataSet.SetFiltered(false);
  EXPECT_EQ(dataSet.RecordCount(), 6);
}

TEST_F(DataSetBase, AFilteredCountFollowsDeletesAndRefreshes) {
  TTestDataSet& dataSet = Open({1, 2, 3, 4, 5, 6});
  dataSet.SetOnFilterRecord([](db::TDataSet& Sender, bool& Accept) {
    Accept = QtyOf(static_cast<TTestDataSet&>(Sender)) % 2 == 0;
  });
  dataSet.SetFiltered(true);
  EXPECT_EQ(dataSet.RecordCount(), 3);
  dataSet.First();
  dataSet.Delete();
  EXPECT_EQ(dataSet.RecordCount(), 2);
  dataSet.Refresh();
  EXPECT_EQ(dataSet.RecordCount(), 2);
}

TEST_F(DataSetBase, AFailedPostNamesTheActionAndKeepsTheEdit) {
  TTestDataSet& dataSet = Open({1, 2});
  dataSet.First();
  dataSet.Next();
  dataSet.Edit();
  // Record id 1 is taken by the first row: the primary key refuses it.
  TdbGetCursor(dataSet.Handle())->Relation().SetInt32(dataSet.Record(), cursor_test::kId, 1, false);
  try {
    dataSet.Post();
    FAIL() << "a duplicate key was posted";
  } catch (const EDuzudOZError& e) {
    EXPECT_EQ(e.Message().substr(0, 30), u"Writing record to dataset Moto");
    EXPECT_LT(e.TdbError(), 0);
  }
  EXPECT_EQ(dataSet.State(), TDataSetState::dsEdit);

  // The error handler may abort quietly, or mend the row and retry.
  std::vector<db::TDataAction> actions{db::TDataAction::daAbort, db::TDataAction::daRetry};
  dataSet.OnPostError = [&](db::TDataSet& Sender, db::EDatabaseError& E, db::TDataAction& Action) {
    EXPECT_NE(dynamic_cast<EDuzudOZError*>(&E), nullptr);
    Action = actions.front();
    actions.erase(actions.begin());
    if (Action == db::TDataAction::daRetry) {
      auto& self = static_cast<TTestDataSet&>(Sender);
      TdbGetCursor(self.Handle())->Relation().SetInt32(self.Record(), cursor_test::kId, 2, false);
      SetQty(self, 20);
    }
  };
  EXPECT_THROW(dataSet.Post(), db::EAbort);
  EXPECT_EQ(dataSet.State(), TDataSetState::dsEdit);
  dataSet.Post();
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(Walk(dataSet), (std::vector<int32_t>{1, 20}));
}

TEST_F(DataSetBase, AppendCopyDuplicatesTheCurrentRow) {
  TTestDataSet& dataSet = Open({5, 6});
  dataSet.First();
  dataSet.AppendCopy();
  EXPECT_EQ(dataSet.State(), TDataSetState::dsInsert);
  EXPECT_TRUE(dataSet.Modified());
  EXPECT_EQ(QtyOf(dataSet), 5);
  dataSet.Post();
  EXPECT_EQ(Walk(dataSet), (std::vector<int32_t>{5, 6, 5}));
  dataSet.Append();  // the copy base is gone
  EXPECT_EQ(QtyOf(dataSet), 0);
  dataSet.Cancel();

  // A pending edit reaches the engine's record before a procedure runs.
  dataSet.First();
  dataSet.Edit();
  SetQty(dataSet, 50);
  dataSet.BeginStoredProcedure();
  std::vector<uint8_t> record(dataSet.Record().size());
  ASSERT_EQ(TdbTableGetRecord(dataSet.Handle(), record, static_cast<int32_t>(record.size())),
            kTdbrOk);
  int32_t qty = 0;
  TdbGetCursor(dataSet.Handle())->Relation().GetInt32(record, cursor_test::kQty, qty);
  EXPECT_EQ(qty, 50);
  dataSet.Cancel();
}

TEST_F(DataSetBase, AssignTakesTheSettingsOfAnotherDataSet) {
  TTestDataSet& source = NewDataSet(u"Source");
  source.SetDatabaseName(u"Elsewhere\\");  // one trailing backslash goes
  EXPECT_EQ(source.DatabaseName(), u"Elsewhere");
  source.SetFiltered(true);
  source.SetCacheBlobs(false);
  source.SetFilterMethod(TTdbFilterMethod::tfeStatic);
  source.ForeignKeyDefs().Add().SetName(u"Key");
  TTestDataSet& target = NewDataSet(u"Target");
  target.Assign(source);
  EXPECT_TRUE(target.Filtered());
  EXPECT_EQ(target.DatabaseName(), source.DatabaseName());
  EXPECT_FALSE(target.CacheBlobs());
  EXPECT_EQ(target.FilterMethod(), TTdbFilterMethod::tfeStatic);
  EXPECT_EQ(target.ForeignKeyDefs().Count(), 1);
}

TEST_F(DataSetBase, TheConnectionRefreshesAndClosesItsDataSets) {
  TTestDataSet& dataSet = Open({1, 2});
  TTestDataSet& other = NewDataSet(u"Other");
  other.Open();
  TTdbDatabase& database = *dataSet.Database();
  EXPECT_EQ(database.DataSetCount(), 2);

  // Rows appended by another session appear once the cursor refreshes.
  TTdbDatabase& second = NewDatabase(u"Second");
  second.Open();
  AddMotors(second, {3});
  database.RefreshDataSets();
  EXPECT_EQ(Walk(dataSet), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(dataSet.RecordCount(), 3);

  std::vector<std::u16string> closed;
  dataSet.BeforeClose = [&](db::TDataSet& Sender) { closed.push_back(Sender.Name()); };
  other.BeforeClose = dataSet.BeforeClose;
  database.Close();
  EXPECT_EQ(closed, (std::vector<std::u16string>{u"Other", u"Motors"}));
  EXPECT_FALSE(dataSet.Active());
  EXPECT_EQ(database.DataSetCount(), 0);

  // A new name closes the data set and opens it on the new connection.
  dataSet.Open();
  dataSet.SetDatabaseName(u"Second");
  EXPECT_TRUE(dataSet.Active());
  EXPECT_EQ(dataSet.Database(), &second);
  EXPECT_EQ(dataSet.RecordCount(), 3);
}

TEST_F(DataSetBase, ClosingFreesTheCursorAndTheAutomaticConnection) {
  TTdbDatabase& database = MotorsDatabase();
  AddMotors(database, {1});
  database.Close();
  TTestDataSet& dataSet = NewDataSet();
  dataSet.SetDatabaseName(Path(""));  // a directory that names no connection
  const size_t before = AllConnections().size();
  dataSet.Open();
  ASSERT_NE(dataSet.Database(), nullptr);
  EXPECT_TRUE(dataSet.Database()->Automatic());
  EXPECT_EQ(dataSet.Database()->Location(), Path(""));
  EXPECT_EQ(AllConnections().size(), before + 1);
  const int16_t handle = dataSet.Handle();
  dataSet.Close();
  EXPECT_EQ(dataSet.Handle(), 0);
  EXPECT_EQ(dataSet.Database(), nullptr);
  EXPECT_EQ(AllConnections().size(), before);
  EXPECT_EQ(TdbTableGetRecNo(handle), -101);
}

TEST_F(DataSetBase, AnAutomaticConnectionThatCannotConnectIsNotKept) {
  TTestDataSet& dataSet = NewDataSet();
  dataSet.SetDatabaseName(Path("nowhere"));
  const size_t before = AllConnections().size();
  EXPECT_THROW(dataSet.Open(), EDuzudOZError);
  EXPECT_FALSE(dataSet.Active());
  EXPECT_EQ(dataSet.Database(), nullptr);
  EXPECT_EQ(AllConnections().size(), before);
}

}  // namespace
}  // namespace tdb::components::test
