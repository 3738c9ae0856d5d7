// The data-set framework on an in-memory data set: the window of buffers,
// navigation, the edit cycle with its events and error actions, links and
// field conversions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MemDataSet.h"
#include "platform/dataset/DataSet.h"

namespace tvl::db::test {
namespace {

using Ids = std::vector<int32_t>;

// Turns UTF-16 into UTF-8, so that texts can be compared with plain string literals and show
// readably in failure messages.
std::string Narrow(std::u16string_view S) {
  return Utf8Of(S);
}

// A link's log without the notices that every move sends.
std::vector<std::string> Notices(const std::vector<std::string>& Log) {
  // Keeps the order of the remaining lines, since the tests compare whole sequences of notices.
  std::vector<std::string> Out;
  for (const auto& Line : Log)
    if (Line != "checkbrowse") Out.push_back(Line);
  return Out;
}

// A data set with rows 1..Rows, a grid link of GridRows rows and every data
// set event written into Events.
struct Fixture {
  // Events is declared first, so it is destroyed last and outlives the data set whose handlers
  // write into it. Grid goes first on the way down, before the source it is attached to.
  std::vector<std::string> Events;
  TMemDataSet DataSet;
  TDataSource Source{nullptr};
  TRecordingLink Grid;

  // Leaves the data set closed, with rows and links in place, so each test decides when to open it
  // and the first entry in Events is BeforeOpen.
  explicit Fixture(int32_t Rows, int32_t GridRows = 4) {
    DataSet.AddRows(1, Rows);
    Source.SetDataSet(&DataSet);
    Grid.SetBufferCount(GridRows);
    Grid.SetDataSource(&Source);
    // Each call makes a handler that adds its own name to Events. The handler holds the address of
    // this fixture, so a fixture must not be copied or moved. The name is kept as a pointer, which
    // is fine for the string literals passed here.
    auto Log = [this](const char* Name) {
      return [this, Name](TDataSet&) { Events.push_back(Name); };
    };
    DataSet.BeforeOpen = Log("BeforeOpen");
    DataSet.AfterOpen = Log("AfterOpen");
    DataSet.BeforeClose = Log("BeforeClose");
    DataSet.AfterClose = Log("AfterClose");
    DataSet.BeforeInsert = Log("BeforeInsert");
    DataSet.AfterInsert = Log("AfterInsert");
    DataSet.BeforeEdit = Log("BeforeEdit");
    DataSet.AfterEdit = Log("AfterEdit");
    DataSet.BeforePost = Log("BeforePost");
    DataSet.AfterPost = Log("AfterPost");
    DataSet.BeforeCancel = Log("BeforeCancel");
    DataSet.AfterCancel = Log("AfterCancel");
    DataSet.BeforeDelete = Log("BeforeDelete");
    DataSet.AfterDelete = Log("AfterDelete");
    DataSet.BeforeScroll = Log("BeforeScroll");
    DataSet.AfterScroll = Log("AfterScroll");
    DataSet.BeforeRefresh = Log("BeforeRefresh");
    DataSet.AfterRefresh = Log("AfterRefresh");
    DataSet.OnNewRecord = Log("OnNewRecord");
  }

  // Reads through the field of the current record, so inside ForEachRow it gives the row being
  // walked and not the one the window stands on.
  int32_t Id() { return DataSet.FieldByName(u"ID").AsInteger(); }

  // The window holds consecutive stored rows around the active one and the
  // grid shows consecutive rows of it that include the active one.
  void ExpectConsistent() {
    // Call this with no unposted new row in the window: such a row is not among the stored ones,
    // and the search for a stored run would fail. An empty data set fails too, at the first
    // ASSERT. The ASSERTs here leave only this helper, so the calling test goes on.
    Ids Stored = DataSet.StoredIds();
    Ids Window = DataSet.WindowIds();
    ASSERT_FALSE(Window.empty());
    // Finds where the window begins in the table. The length check must come before the
    // comparison, which would otherwise build a range reaching past the end of Stored.
    auto Start = std::find(Stored.begin(), Stored.end(), Window.front());
    ASSERT_NE(Start, Stored.end());
    ASSERT_LE(Window.size(), static_cast<size_t>(Stored.end() - Start));
    EXPECT_EQ(Ids(Start, Start + static_cast<ptrdiff_t>(Window.size())), Window);
    Ids Visible = Grid.VisibleIds();
    // An empty list of visible rows would be found at once by this search; the size check after it
    // catches that case. The grid must show as many rows as it has room for, or the whole window
    // if that is smaller.
    auto In = std::search(Window.begin(), Window.end(), Visible.begin(), Visible.end());
    EXPECT_NE(In, Window.end()) << "grid rows are not a run of the window";
    EXPECT_EQ(Visible.size(),
              std::min<size_t>(Window.size(), static_cast<size_t>(Grid.BufferCount())));
    // ActiveRecord counts within the rows of the grid, not within the window, so the two differ
    // when the grid shows a later part of a larger window.
    EXPECT_EQ(Visible.at(static_cast<size_t>(Grid.ActiveRecord())), Id());
  }
};

TEST(DataSetFramework, EventOrderPerOperation) {
  // Prepare brings the data set into the state the operation starts from, and its events are
  // thrown away; only those of Run are compared with Expected.
  struct Case {
    const char* Name;
    std::function<void(TDataSet&)> Prepare;
    std::function<void(TDataSet&)> Run;
    std::vector<std::string> Expected;
  };
  auto Nothing = [](TDataSet&) {};
  // Sets a field as well as calling Edit, because an edit without a change is cancelled instead of
  // posted when the data set has to leave it. "Next while editing" would then see the cancel
  // events.
  auto EditName = [](TDataSet& D) {
    D.Edit();
    D.FieldByName(u"NAME").SetAsString(u"x");
  };
  const std::vector<Case> Cases = {
      {"Next", Nothing, [](TDataSet& D) { D.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"Last", Nothing, [](TDataSet& D) { D.Last(); }, {"BeforeScroll", "AfterScroll"}},
      {"Insert",
       Nothing,
       [](TDataSet& D) { D.Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"Append",
       Nothing,
       [](TDataSet& D) { D.Append(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"Edit", Nothing, [](TDataSet& D) { D.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"Post", EditName, [](TDataSet& D) { D.Post(); }, {"BeforePost", "AfterPost"}},
      {"Cancel edit", EditName, [](TDataSet& D) { D.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
      {"Cancel insert",
       [](TDataSet& D) { D.Insert(); },
       [](TDataSet& D) { D.Cancel(); },
       {"BeforeCancel", "AfterCancel", "AfterScroll"}},
      {"Delete",
       Nothing,
       [](TDataSet& D) { D.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"Refresh", Nothing, [](TDataSet& D) { D.Refresh(); }, {"BeforeRefresh", "AfterRefresh"}},
      // A pending change is posted before the move.
      {"Next while editing",
       EditName,
       [](TDataSet& D) { D.Next(); },
       {"BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"Close", Nothing, [](TDataSet& D) { D.Close(); }, {"BeforeClose", "AfterClose"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new fixture for each case keeps the state left by one operation, such as a closed set or a
    // pending insert, away from the next.
    Fixture F(5);
    F.DataSet.Open();
    // Opening ends with AfterScroll but has no BeforeScroll, as there is no row to leave.
    EXPECT_EQ(F.Events, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll"}));
    C.Prepare(F.DataSet);
    F.Events.clear();
    C.Run(F.DataSet);
    EXPECT_EQ(F.Events, C.Expected);
  }
}

TEST(DataSetFramework, WalkingTheTableKeepsWindowAndGridAligned) {
  Fixture F(10, 4);
  F.DataSet.Open();
  EXPECT_TRUE(F.DataSet.Bof());
  EXPECT_EQ(F.DataSet.WindowIds(), (Ids{1, 2, 3, 4}));
  // Standing on the last row is not yet Eof. In the tenth round the ID is 10 and Eof is still
  // false; only the Next at the end of that round, which finds no further row, sets the flag and
  // leaves row 10 active.
  for (int32_t Expected = 1; Expected <= 10; ++Expected) {
    SCOPED_TRACE(Expected);
    EXPECT_EQ(F.Id(), Expected);
    EXPECT_FALSE(F.DataSet.Eof());
    F.ExpectConsistent();
    F.DataSet.Next();
  }
  EXPECT_TRUE(F.DataSet.Eof());
  EXPECT_EQ(F.Id(), 10);
  EXPECT_EQ(F.DataSet.MoveBy(1), 0);
  EXPECT_EQ(F.Grid.VisibleIds(), (Ids{7, 8, 9, 10}));
  // MoveBy returns the distance really moved, with its sign. From row 10 there are nine rows
  // above, so asking for -20 gives -9 and sets Bof.
  EXPECT_EQ(F.DataSet.MoveBy(-20), -9);
  EXPECT_TRUE(F.DataSet.Bof());
  EXPECT_EQ(F.Id(), 1);
  F.ExpectConsistent();
  EXPECT_EQ(F.DataSet.RecNo(), 1);
  F.DataSet.Last();
  EXPECT_TRUE(F.DataSet.Eof());
  // Last fills the window backwards from the end of the table, so the last row stands at the
  // bottom and not alone.
  EXPECT_EQ(F.DataSet.WindowIds(), (Ids{7, 8, 9, 10}));
  EXPECT_EQ(F.DataSet.RecNo(), 10);
}

TEST(DataSetFramework, GridHearsScrollsByHowFarItsRowsMoved) {
  Fixture F(10, 3);
  F.DataSet.Open();
  // Goes from row 1 to row 3, the last one in the window of 1, 2 and 3, so that the next single
  // step has to move the window.
  F.DataSet.MoveBy(2);  // inside the window
  F.Grid.Log.clear();
  F.DataSet.Next();  // one row beyond: the window and the grid move by one
  EXPECT_EQ(F.Grid.Log, (std::vector<std::string>{"checkbrowse", "scrolled 1"}));
  EXPECT_EQ(F.Grid.VisibleIds(), (Ids{2, 3, 4}));
  F.Grid.Log.clear();
  // Goes from row 4 back to row 3, which the grid already shows. The link still gets a notice,
  // with a distance of 0, since the active row has changed.
  F.DataSet.Prior();  // inside the grid: no scroll of its rows
  EXPECT_EQ(F.Grid.Log, (std::vector<std::string>{"checkbrowse", "scrolled 0"}));
}

// Inserts and deletes at both ends of the window and of the table: the
// stored rows, Bof/Eof, the window and the grid must agree afterwards.
TEST(DataSetFramework, InsertAndDeleteAtTheEndsOfTheWindow) {
  struct Case {
    const char* Name;
    int32_t MoveTo;  // ID to stand on before the operation (0: Last)
    std::function<void(Fixture&)> Run;
    Ids Stored;
    int32_t ActiveId;
    bool Bof, Eof;
  };
  // Insert puts the new row before the active one. ID 99 lies outside the stored range 1 to 8, so
  // the row can be recognised wherever it lands.
  auto InsertAndPost = [](Fixture& F) {
    F.DataSet.Insert();
    F.DataSet.FieldByName(u"ID").SetAsInteger(99);
    F.DataSet.Post();
  };
  // Append puts the row at the end of the table no matter where the data set stood.
  auto AppendAndPost = [](Fixture& F) {
    F.DataSet.Append();
    F.DataSet.FieldByName(u"ID").SetAsInteger(99);
    F.DataSet.Post();
  };
  auto Delete = [](Fixture& F) { F.DataSet.Delete(); };
  // After a delete the following row becomes active, so deleting 4 leads to 5; after deleting the
  // last row, 8, it is the one before, 7. Bof and Eof are false in all cases, even on the first or
  // last row, because no move has run against an end.
  const std::vector<Case> Cases = {
      {"insert at first row", 1, InsertAndPost, {99, 1, 2, 3, 4, 5, 6, 7, 8}, 99, false, false},
      {"insert at bottom of a full window",
       4,
       InsertAndPost,
       {1, 2, 3, 99, 4, 5, 6, 7, 8},
       99,
       false,
       false},
      {"insert at last row", 0, InsertAndPost, {1, 2, 3, 4, 5, 6, 7, 99, 8}, 99, false, false},
      {"append at first row", 1, AppendAndPost, {1, 2, 3, 4, 5, 6, 7, 8, 99}, 99, false, false},
      {"delete first row", 1, Delete, {2, 3, 4, 5, 6, 7, 8}, 2, false, false},
      {"delete at bottom of the window", 4, Delete, {1, 2, 3, 5, 6, 7, 8}, 5, false, false},
      {"delete last row", 0, Delete, {1, 2, 3, 4, 5, 6, 7}, 7, false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Fixture F(8, 4);
    F.DataSet.Open();
    // Opening stands on row 1, whose ID is 1, so reaching ID 4 takes a move of 3. Last is used for
    // the end because it also fills the window from there.
    if (C.MoveTo == 0)
      F.DataSet.Last();
    else
      F.DataSet.MoveBy(C.MoveTo - 1);
    // The active row and the flags are checked before the walk below, which moves the data set and
    // would overwrite them.
    C.Run(F);
    EXPECT_EQ(F.DataSet.StoredIds(), C.Stored);
    EXPECT_EQ(F.Id(), C.ActiveId);
    EXPECT_EQ(F.DataSet.Bof(), C.Bof);
    EXPECT_EQ(F.DataSet.Eof(), C.Eof);
    EXPECT_EQ(F.DataSet.RecordCount(), static_cast<int32_t>(C.Stored.size()));
    F.ExpectConsistent();
    // The neighbours are reachable in both directions.
    F.DataSet.First();
    // Reads the table from the first row by single steps. A row lost, doubled or misplaced at the
    // border of the window shows here even if the stored rows are right.
    Ids Walked;
    while (!F.DataSet.Eof()) {
      Walked.push_back(F.Id());
      F.DataSet.Next();
    }
    EXPECT_EQ(Walked, C.Stored);
  }
}

TEST(DataSetFramework, DeletingEveryRowLeavesAnEmptyWindow) {
  Fixture F(3, 2);
  F.DataSet.Open();
  F.DataSet.Last();
  // Starting on row 3, the first two deletes fall back to rows 2 and 1, and the third leaves
  // nothing to stand on. With a window of 2, the row above has to be fetched along the way.
  for (int I = 0; I < 3; ++I)
    F.DataSet.Delete();
  EXPECT_TRUE(F.DataSet.IsEmpty());
  EXPECT_TRUE(F.DataSet.Bof());
  EXPECT_TRUE(F.DataSet.Eof());
  EXPECT_TRUE(F.Grid.VisibleIds().empty());
  EXPECT_TRUE(F.DataSet.FieldByName(u"ID").IsNull());
}

TEST(DataSetFramework, InsertBeforeARowOfAFullWindowAndCancelReturnsToIt) {
  Fixture F(8, 4);
  F.DataSet.Open();
  // Stands on row 4 at the bottom of the full window, so the new row takes the last place and
  // there is no room left for the row it was put before.
  F.DataSet.MoveBy(3);
  F.DataSet.Insert();
  EXPECT_EQ(F.DataSet.WindowIds(), (Ids{1, 2, 3, -1}));  // row 4 pushed out
  // A row that has not been posted has no place in the table to return to, so its bookmark is
  // empty. WindowIds shows its missing ID as -1.
  EXPECT_TRUE(F.DataSet.GetBookmark().empty());
  // Row 4 is no longer in the window at this point, so Cancel has to fetch it again to make it
  // active.
  F.DataSet.Cancel();
  EXPECT_EQ(F.Id(), 4);
  EXPECT_EQ(F.DataSet.StoredIds(), (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
  F.ExpectConsistent();
}

TEST(DataSetFramework, CancelledAppendIsBackOnTheLastRow) {
  Fixture F(6, 3);
  F.DataSet.Open();
  F.DataSet.Next();
  F.DataSet.Append();
  F.DataSet.FieldByName(u"ID").SetAsInteger(50);
  // Append moves the window to the end of the table: the three places hold the last two stored
  // rows and the new one, not the rows around row 2 where the append began.
  EXPECT_EQ(F.DataSet.WindowIds(), (Ids{5, 6, 50}));
  F.DataSet.Cancel();
  EXPECT_EQ(F.DataSet.State(), TDataSetState::dsBrowse);
  // Cancelling leads to the last stored row, not back to row 2.
  EXPECT_EQ(F.Id(), 6);
  EXPECT_EQ(F.DataSet.StoredIds(), (Ids{1, 2, 3, 4, 5, 6}));
  F.ExpectConsistent();
  // Eof is not set by the cancel; it takes this move past the last row.
  F.DataSet.Next();
  EXPECT_TRUE(F.DataSet.Eof());
}

TEST(DataSetFramework, EmptyDataSet) {
  Fixture F(0);
  F.DataSet.Open();
  EXPECT_TRUE(F.DataSet.Bof());
  EXPECT_TRUE(F.DataSet.Eof());
  EXPECT_TRUE(F.DataSet.IsEmpty());
  EXPECT_EQ(F.DataSet.RecordCount(), 0);
  // With no row to stand on, the record number is -1, while the count is 0.
  EXPECT_EQ(F.DataSet.RecNo(), -1);
  EXPECT_TRUE(F.DataSet.GetBookmark().empty());
  F.DataSet.First();
  F.DataSet.Last();
  EXPECT_TRUE(F.DataSet.Bof() && F.DataSet.Eof());
  EXPECT_EQ(F.DataSet.MoveBy(1), 0);
  EXPECT_EQ(F.DataSet.MoveBy(-1), 0);
  // Fields exist without a row: they can be looked up and read as null, and as text they give an
  // empty string.
  TField& Id = F.DataSet.FieldByName(u"ID");
  EXPECT_TRUE(Id.IsNull());
  EXPECT_EQ(Id.AsString(), u"");
  EXPECT_TRUE(F.Grid.VisibleIds().empty());
  try {
    F.DataSet.Delete();
    FAIL() << "Delete on an empty data set";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(Narrow(E.Message()), "Cannot perform this operation on an empty dataset");
  }
  // Edit on an empty data set starts an insert; cancelling leaves it empty.
  F.DataSet.Edit();
  EXPECT_EQ(F.DataSet.State(), TDataSetState::dsInsert);
  // The row being inserted counts, so the set is not empty during the insert although nothing has
  // been stored; after the cancel below it is empty again.
  EXPECT_FALSE(F.DataSet.IsEmpty());
  F.DataSet.Cancel();
  EXPECT_TRUE(F.DataSet.IsEmpty() && F.DataSet.Bof() && F.DataSet.Eof());
  // The first row of an empty table.
  F.DataSet.Insert();
  F.DataSet.FieldByName(u"ID").SetAsInteger(1);
  F.DataSet.Post();
  EXPECT_EQ(F.DataSet.StoredIds(), (Ids{1}));
  EXPECT_EQ(F.Id(), 1);
  EXPECT_FALSE(F.DataSet.IsEmpty());
}

// The error event of an operation decides: daFail raises the error, daAbort
// raises the silent abort, daRetry runs the operation again.
TEST(DataSetFramework, ErrorEventsFailAbortRetry) {
  // Runs each of three operations with each of three answers, nine cases in all. Every operation
  // fails exactly once, and the handler chooses what happens then.
  enum class Op { Edit, Post, Delete };
  struct Case {
    Op Operation;
    TDataAction Action;
  };
  for (Op Operation : {Op::Edit, Op::Post, Op::Delete}) {
    for (TDataAction Action : {TDataAction::daFail, TDataAction::daAbort, TDataAction::daRetry}) {
      // Packs both values into one number for failure messages: the operation in the tens and the
      // action in the units.
      SCOPED_TRACE(static_cast<int>(Operation) * 10 + static_cast<int>(Action));
      Fixture F(3);
      F.DataSet.Open();
      int32_t Calls = 0;
      std::string Seen;
      // The handler answers through its last parameter, which it gets by reference. It also counts
      // its calls and keeps the message, to prove that it was asked once and given the real error.
      TDataSetErrorEvent Handler = [&](TDataSet&, EDatabaseError& E, TDataAction& A) {
        ++Calls;
        Seen = Narrow(E.Message());
        A = Action;
      };
      std::function<void()> Run;
      switch (Operation) {
        case Op::Edit:
          // One failure is enough to reach the handler, and it is used up by the first attempt. A
          // retry therefore succeeds at once and the handler is still called only once; with more
          // failures it would be asked again.
          F.DataSet.EditFailures = 1;
          F.DataSet.OnEditError = Handler;
          Run = [&] { F.DataSet.Edit(); };
          break;
        case Op::Post:
          // The edit and the change are made before Run, so an error from them could not be
          // mistaken for one from Post.
          F.DataSet.Edit();
          F.DataSet.FieldByName(u"NAME").SetAsString(u"changed");
          F.DataSet.PostFailures = 1;
          F.DataSet.OnPostError = Handler;
          Run = [&] { F.DataSet.Post(); };
          break;
        case Op::Delete:
          F.DataSet.DeleteFailures = 1;
          F.DataSet.OnDeleteError = Handler;
          Run = [&] { F.DataSet.Delete(); };
          break;
      }
      bool Failed = false, Aborted = false;
      try {
        Run();
      } catch (const EAbort&) {
        Aborted = true;
      } catch (const EDatabaseError&) {
        Failed = true;
      }
      EXPECT_EQ(Calls, 1);
      EXPECT_FALSE(Seen.empty());
      EXPECT_EQ(Failed, Action == TDataAction::daFail);
      EXPECT_EQ(Aborted, Action == TDataAction::daAbort);
      // Only a retry completes the operation. After fail and abort the data set must be as it was
      // before, and the two differ only in the exception that arrives.
      bool Done = Action == TDataAction::daRetry;
      switch (Operation) {
        case Op::Edit:
          EXPECT_EQ(F.DataSet.State(), Done ? TDataSetState::dsEdit : TDataSetState::dsBrowse);
          break;
        case Op::Post:
          EXPECT_EQ(F.DataSet.State(), Done ? TDataSetState::dsBrowse : TDataSetState::dsEdit);
          // Drops the edit that is still pending after fail or abort, so that NAME shows the
          // stored text "row1" again. After a retry the change has been posted, and cancelling
          // cannot take it back.
          F.DataSet.Cancel();
          EXPECT_EQ(F.DataSet.FieldByName(u"NAME").AsString(), Done ? u"changed" : u"row1");
          break;
        case Op::Delete:
          EXPECT_EQ(F.DataSet.StoredIds(), Done ? (Ids{2, 3}) : (Ids{1, 2, 3}));
          break;
      }
    }
  }
}

TEST(DataSetFramework, FailureWithoutHandlerKeepsTheEdit) {
  Fixture F(2);
  F.DataSet.Open();
  F.DataSet.Edit();
  F.DataSet.FieldByName(u"NAME").SetAsString(u"kept");
  F.DataSet.PostFailures = 1;
  EXPECT_THROW(F.DataSet.Post(), EDatabaseError);
  EXPECT_EQ(F.DataSet.State(), TDataSetState::dsEdit);
  EXPECT_EQ(F.DataSet.FieldByName(u"NAME").AsString(), u"kept");
  // The one simulated failure has been used up, so the same edit can be posted now without typing
  // the value again.
  F.DataSet.Post();
  EXPECT_EQ(F.DataSet.FieldByName(u"NAME").AsString(), u"kept");
}

TEST(DataSetFramework, ConversionsAndTheirMessages) {
  struct Case {
    const char16_t* Field;
    const char16_t* Text;
    const char* Error;      // nullptr: converts
    const char16_t* Shown;  // AsString afterwards when it converts
  };
  // A message names the field by its display label if one is set, as for ID, and otherwise by its
  // name, as for AMOUNT. 99999999999 is made of digits only but is above 2147483647, the largest
  // 32-bit integer. Numbers take a decimal comma, so "1.5" is refused. Dates run year, month, day
  // and must exist: 29 February passes in 2024 but not in 2023. A closing dot and single digits
  // are accepted and shown as 2024.03.05.
  const std::vector<Case> Cases = {
      {u"ID", u"12a", "'12a' is not a valid integer value for field 'Sorszám'", nullptr},
      {u"ID", u"99999999999", "'99999999999' is not a valid integer value for field 'Sorszám'",
       nullptr},
      {u"ID", u" 42", nullptr, u"42"},
      {u"ID", u"-7", nullptr, u"-7"},
      {u"AMOUNT", u"1.5", "'1.5' is not a valid floating point value for field 'AMOUNT'", nullptr},
      {u"AMOUNT", u"abc", "'abc' is not a valid floating point value for field 'AMOUNT'", nullptr},
      {u"AMOUNT", u"1234,5", nullptr, u"1234,5"},
      {u"AMOUNT", u"-0,25", nullptr, u"-0,25"},
      {u"DAY", u"2024.13.01", "'2024.13.01' is not a valid date", nullptr},
      {u"DAY", u"2023.02.29", "'2023.02.29' is not a valid date", nullptr},
      {u"DAY", u"05.03.2024", "'05.03.2024' is not a valid date", nullptr},
      {u"DAY", u"2024.02.29", nullptr, u"2024.02.29"},
      {u"DAY", u"2024.3.5.", nullptr, u"2024.03.05"},
      {u"NAME", u"árvíztűrő tükörfúrógép", nullptr, u"árvíztűrő tükörfúróg"},  // cut to 20 bytes
  };
  Fixture F(1);
  F.DataSet.Open();
  F.DataSet.FieldByName(u"ID").SetDisplayLabel(u"Sorszám");
  for (const Case& C : Cases) {
    SCOPED_TRACE(Narrow(C.Text));
    // Each case has its own edit, cancelled at the end, so a value that was accepted does not
    // carry over to the next case.
    F.DataSet.Edit();
    TField& Field = F.DataSet.FieldByName(C.Field);
    // A conversion that wrongly succeeds is reported with ADD_FAILURE, which lets the loop go on
    // to the Cancel; a fatal failure would end the test and skip the remaining cases.
    if (C.Error) {
      try {
        Field.SetAsString(C.Text);
        ADD_FAILURE() << "converted";
      } catch (const EConvertError& E) {
        EXPECT_EQ(Narrow(E.Message()), C.Error);
      }
    } else {
      Field.SetAsString(C.Text);
      EXPECT_EQ(Narrow(Field.AsString()), Narrow(C.Shown));
    }
    F.DataSet.Cancel();
  }
}

TEST(DataSetFramework, FieldValuesRoundTripThroughTheRecord) {
  Fixture F(1);
  F.DataSet.Open();
  F.DataSet.Edit();
  // The sum is a double slightly above 0.3, about 0.30000000000000004. Its text must still be
  // "0,3", so the conversion has to round away the last digits.
  F.DataSet.FieldByName(u"AMOUNT").SetAsFloat(0.1 + 0.2);
  F.DataSet.FieldByName(u"DAY").SetAsString(u"1999.12.31");
  F.DataSet.FieldByName(u"NAME").Clear();
  F.DataSet.Post();
  EXPECT_EQ(F.DataSet.FieldByName(u"AMOUNT").AsString(), u"0,3");
  // Dates are counted in days from 30 December 1899, which makes 1 January 2000 day 36526 and the
  // day before it 36525.
  EXPECT_EQ(F.DataSet.FieldByName(u"DAY").AsDateTime(), 36525.0);
  EXPECT_TRUE(F.DataSet.FieldByName(u"NAME").IsNull());
  EXPECT_TRUE(F.DataSet.FieldByName(u"NAME").AsVariant().IsNull());
  // An empty text clears a number.
  F.DataSet.Edit();
  F.DataSet.FieldByName(u"AMOUNT").SetAsString(u"");
  EXPECT_TRUE(F.DataSet.FieldByName(u"AMOUNT").IsNull());
  F.DataSet.Cancel();
  // Writing outside edit mode is refused by the data set.
  EXPECT_THROW(F.DataSet.FieldByName(u"ID").SetAsInteger(5), EDatabaseError);
}

TEST(DataSetFramework, ValidateSeesTheNewValueAndCanRefuseIt) {
  Fixture F(1);
  F.DataSet.Open();
  TField& Id = F.DataSet.FieldByName(u"ID");
  std::vector<int32_t> Seen, Changed;
  // During validation the field already reads as the new value, although it has not been accepted.
  // Throwing refuses it: -1 shows up in Seen, but the field keeps 5 and OnChange does not run for
  // it.
  Id.OnValidate = [&](TField& Field) {
    Seen.push_back(Field.AsInteger());
    if (Field.AsInteger() < 0) DatabaseError(u"Negative");
  };
  Id.OnChange = [&](TField& Field) { Changed.push_back(Field.AsInteger()); };
  F.DataSet.Edit();
  Id.SetAsInteger(5);
  EXPECT_THROW(Id.SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(Id.AsInteger(), 5);
  EXPECT_EQ(Seen, (Ids{5, -1}));
  EXPECT_EQ(Changed, (Ids{5}));
  // The accepted 5 has marked the record as changed, and the refused value does not undo that.
  EXPECT_TRUE(F.DataSet.Modified());
}

TEST(DataSetFramework, BookmarksFindTheirRowsAgain) {
  Fixture F(20, 5);
  F.DataSet.Open();
  F.DataSet.MoveBy(2);
  // Taken on row 3, two steps from the first row. The second bookmark is taken ten rows further,
  // on row 13, well outside the window of 5, so that going back needs a fetch.
  TBookmark Three = F.DataSet.GetBookmark();
  ASSERT_EQ(Three.size(), 4u);
  F.DataSet.MoveBy(10);
  TBookmark Thirteen = F.DataSet.GetBookmark();
  EXPECT_LT(F.DataSet.CompareBookmarks(Three, Thirteen), 0);
  EXPECT_GT(F.DataSet.CompareBookmarks(Thirteen, Three), 0);
  EXPECT_EQ(F.DataSet.CompareBookmarks(Three, Three), 0);
  // Two empty bookmarks are equal, and an empty one sorts after a filled one. Swapping the
  // arguments turns the sign, as a comparison must.
  EXPECT_EQ(F.DataSet.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(F.DataSet.CompareBookmarks({}, Three), 1);
  EXPECT_EQ(F.DataSet.CompareBookmarks(Three, {}), -1);
  F.DataSet.Last();
  F.Events.clear();
  F.DataSet.GotoBookmark(Three);
  EXPECT_EQ(F.Events, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  EXPECT_EQ(F.Id(), 3);
  // The index counts from 0, so 2 is the middle of five places: the window holds rows 1 to 5 with
  // row 3 active.
  EXPECT_EQ(F.DataSet.ActiveIndex(), 2);  // centred in the window of 5
  F.ExpectConsistent();
  // A bookmark of a deleted row no longer leads anywhere.
  F.DataSet.GotoBookmark(Thirteen);
  F.DataSet.Delete();
  // BookmarkValid only answers, while GotoBookmark throws. Deleting one row must leave the
  // bookmarks of others usable.
  EXPECT_FALSE(F.DataSet.BookmarkValid(Thirteen));
  EXPECT_THROW(F.DataSet.GotoBookmark(Thirteen), EDatabaseError);
  EXPECT_TRUE(F.DataSet.BookmarkValid(Three));
}

TEST(DataSetFramework, ControlsDisabledHearNothingUntilEnabled) {
  Fixture F(10, 3);
  F.DataSet.Open();
  F.Grid.Log.clear();
  // Calls to DisableControls are counted, so two of them need two calls of EnableControls. The
  // first one below changes nothing for the links yet.
  F.DataSet.DisableControls();
  F.DataSet.DisableControls();
  F.DataSet.MoveBy(5);
  F.DataSet.Edit();
  F.DataSet.EnableControls();
  EXPECT_TRUE(Notices(F.Grid.Log).empty());
  EXPECT_TRUE(F.DataSet.ControlsDisabled());
  F.DataSet.EnableControls();
  EXPECT_FALSE(F.DataSet.ControlsDisabled());
  // The last EnableControls makes up for what was missed in two notices: the state went from
  // browsing to editing, and the rows may be different. The single steps in between are not
  // repeated.
  EXPECT_EQ(Notices(F.Grid.Log), (std::vector<std::string>{"editing", "changed"}));
  F.ExpectConsistent();
}

// Closed and opened again while the controls are disabled (a query that
// reopens for its master's new row), the set may have other fields: the
// links hear of a new layout, not only of new rows, and look up their
// fields again. From a closed set to an open one they hear of the state.
TEST(DataSetFramework, ReopenedWhileDisabledTheLinksHearOfANewLayout) {
  // Three cases of what EnableControls reports: "layout" when the set was closed and opened again,
  // "changed" when it stayed open and only moved, and "active" when it was closed at
  // DisableControls and open at the end.
  Fixture F(10, 3);
  F.DataSet.Open();
  F.Grid.Log.clear();
  F.DataSet.DisableControls();
  F.DataSet.Close();
  F.DataSet.Open();
  F.DataSet.EnableControls();
  EXPECT_EQ(Notices(F.Grid.Log), (std::vector<std::string>{"layout"}));
  F.Grid.Log.clear();
  F.DataSet.DisableControls();
  F.DataSet.MoveBy(2);
  F.DataSet.EnableControls();
  EXPECT_EQ(Notices(F.Grid.Log), (std::vector<std::string>{"changed"}));
  // The log is cleared after the Close, so that the notice about closing does not mix with what
  // EnableControls sends.
  F.DataSet.Close();
  F.Grid.Log.clear();
  F.DataSet.DisableControls();
  F.DataSet.Open();
  F.DataSet.EnableControls();
  EXPECT_EQ(Notices(F.Grid.Log), (std::vector<std::string>{"active"}));
  F.ExpectConsistent();
}

TEST(DataSetFramework, CheckBrowseModeSavesWhatTheControlsHold) {
  Fixture F(3);
  F.DataSet.Open();
  F.DataSet.Edit();
  F.Grid.Log.clear();
  // Stands for text typed into a control that has not yet reached the field. The data set is in
  // edit state but has no change of its own, so the post depends on the link handing over the
  // text.
  F.Grid.PendingName = u"typed";
  F.DataSet.CheckBrowseMode();
  EXPECT_EQ(F.DataSet.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(F.DataSet.FieldByName(u"NAME").AsString(), u"typed");
  EXPECT_EQ(F.Grid.Log.at(0), "checkbrowse");
  // Only the first entry has a fixed place: the links hear "checkbrowse" before anything else. For
  // "updatedata" it is enough that it came, as other notices may stand around it.
  EXPECT_NE(std::find(F.Grid.Log.begin(), F.Grid.Log.end(), "updatedata"), F.Grid.Log.end());
  // Nothing typed: the edit is cancelled, not posted.
  F.DataSet.Edit();
  // Clears the event of the Edit just made, so only the way out of it is compared.
  F.Events.clear();
  F.DataSet.CheckBrowseMode();
  EXPECT_EQ(F.Events, (std::vector<std::string>{"BeforeCancel", "AfterCancel"}));
}

TEST(DataSetFramework, StateAndFieldChangesReachTheLinks) {
  Fixture F(3);
  // Declared after the fixture and so destroyed before the source it is attached to.
  TRecordingLink Other;
  Other.SetDataSource(&F.Source);
  EXPECT_FALSE(Other.Active());
  F.DataSet.Open();
  EXPECT_TRUE(Other.Active());
  Other.Log.clear();
  F.DataSet.Edit();
  F.DataSet.FieldByName(u"NAME").SetAsString(u"n");
  // Edit sends "editing" for the new state and "record" for the whole record; setting the value
  // then sends "record NAME", which names the one field.
  EXPECT_EQ(Notices(Other.Log), (std::vector<std::string>{"editing", "record", "record NAME"}));
  Other.SetReadOnly(true);
  // The data set itself is still in edit state; a read-only link just does not take part in the
  // edit.
  EXPECT_FALSE(Other.Editing());
  // Disabling the source makes its links inactive although the data set stays open, and leaves the
  // pending edit alone, so it can be cancelled afterwards.
  F.Source.SetEnabled(false);
  EXPECT_FALSE(Other.Active());
  F.Source.SetEnabled(true);
  F.DataSet.Cancel();
  F.DataSet.Close();
  EXPECT_FALSE(Other.Active());
}

TEST(DataSetFramework, WindowFollowsTheLargestLink) {
  // With a grid of one row the window holds a single record, so the growth and the shrinking below
  // come from the second link alone.
  Fixture F(10, 1);
  F.DataSet.Open();
  F.DataSet.MoveBy(4);
  {
    // The second link lives only inside this block. Attaching it makes the window grow to 5 rows
    // around the active one; its destruction at the closing brace must shrink the window again.
    TRecordingLink Grid;
    Grid.SetBufferCount(5);
    Grid.SetDataSource(&F.Source);
    EXPECT_EQ(F.DataSet.WindowIds().size(), 5u);
    EXPECT_EQ(F.Id(), 5);
    EXPECT_EQ(Grid.VisibleIds().size(), 5u);
    EXPECT_EQ(Grid.VisibleIds().at(static_cast<size_t>(Grid.ActiveRecord())), 5);
  }
  // Of the five rows the active one has to be kept, not simply the first.
  EXPECT_EQ(F.DataSet.WindowIds(), (Ids{5}));
  EXPECT_EQ(F.Id(), 5);
  // Shows that reading goes on from row 5 after the shrinking, and not from wherever the larger
  // window had last read.
  F.DataSet.Next();
  EXPECT_EQ(F.Id(), 6);
}

// A lookup list reads every row of its data set while other controls show
// it: the walk must leave their window, row and flags alone and tell no
// link, or each reading would start the next one.
TEST(DataSetFramework, ReadingEveryRowMovesNothingAndTellsNoOne) {
  Fixture F(10, 4);
  F.DataSet.Open();
  F.DataSet.MoveBy(5);
  // The window, the visible rows and the number of live buffers are recorded before the walk, so
  // that any trace it leaves shows in a comparison afterwards.
  const Ids Window = F.DataSet.WindowIds();
  const Ids Visible = F.Grid.VisibleIds();
  const int64_t Buffers = TDataSet::LiveRecordBuffers();
  F.Events.clear();
  F.Grid.Log.clear();
  Ids Read;
  F.DataSet.ForEachRow([&] { Read.push_back(F.Id()); });
  EXPECT_EQ(Read, (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(F.Events.empty()) << "no scroll events";
  EXPECT_TRUE(F.Grid.Log.empty()) << "no data events";
  EXPECT_EQ(F.DataSet.WindowIds(), Window);
  EXPECT_EQ(F.Grid.VisibleIds(), Visible);
  EXPECT_EQ(F.Id(), 6);
  EXPECT_FALSE(F.DataSet.Bof());
  EXPECT_FALSE(F.DataSet.Eof());
  // An equal count means that the walk has released every record buffer it took.
  EXPECT_EQ(TDataSet::LiveRecordBuffers(), Buffers);
  // The walk has read to the end of the table, so the data set has to find its place again before
  // it can fetch the row after 6.
  F.DataSet.Next();
  EXPECT_EQ(F.Id(), 7) << "the cursor finds its row again";
  F.ExpectConsistent();
  F.DataSet.Edit();
  // Refused with an exception even though the callback does nothing, so the state is checked
  // regardless of what the caller means to do.
  EXPECT_THROW(F.DataSet.ForEachRow([] {}), EDatabaseError) << "a pending edit is never walked";
  F.DataSet.Cancel();
}

// A grid that starts with room for one row while another link keeps a larger
// window, and then gets its full height: it shows the current row and as many
// rows before it as fit, not the current row alone.
TEST(DataSetFramework, GrownLinkShowsTheRowsBeforeTheActiveOne) {
  Fixture F(10, 1);
  TRecordingLink Other;
  // This link alone makes the window 8 rows high. After Last it holds rows 3 to 10, while the grid
  // shows only row 10.
  Other.SetBufferCount(8);
  Other.SetDataSource(&F.Source);
  F.DataSet.Open();
  F.DataSet.Last();
  EXPECT_EQ(F.Grid.VisibleIds(), (Ids{10}));
  // The window needs no new rows for this: the grid just has to start five rows earlier in it, on
  // row 5, with row 10 at its bottom.
  F.Grid.SetBufferCount(6);
  EXPECT_EQ(F.Grid.VisibleIds(), (Ids{5, 6, 7, 8, 9, 10}));
  F.DataSet.First();
  EXPECT_EQ(F.Grid.VisibleIds(), (Ids{1, 2, 3, 4, 5, 6})) << "on the first row, the first page";
  F.ExpectConsistent();
}

TEST(DataSetFramework, StateChecks) {
  Fixture F(2);
  EXPECT_THROW(F.DataSet.Next(), EDatabaseError);  // closed
  // Makes NAME a field that must have a value, so the insert below, which fills in nothing, cannot
  // be posted.
  F.DataSet.Required = true;
  F.DataSet.Open();
  F.DataSet.Insert();
  try {
    F.DataSet.Post();
    FAIL() << "posted without a required value";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(Narrow(E.Message()), "Field 'NAME' must have a value");
  }
  // The refused post leaves the insert pending. It has to be cancelled here, or the next Post
  // would complain about the missing value again and not about the state.
  F.DataSet.Cancel();
  try {
    F.DataSet.Post();
    FAIL() << "posted in browse state";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(Narrow(E.Message()), "Dataset not in edit or insert mode");
  }
  // Set while the data set is open, and still both ways into a change are refused and the state
  // stays at browsing.
  F.DataSet.ReadOnlyCursor = true;
  EXPECT_THROW(F.DataSet.Insert(), EDatabaseError);
  EXPECT_THROW(F.DataSet.Edit(), EDatabaseError);
  EXPECT_EQ(F.DataSet.State(), TDataSetState::dsBrowse);
  try {
    F.DataSet.FieldByName(u"NOPE");
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(Narrow(E.Message()), "Field 'NOPE' not found");
  }
}

TEST(DataSetFramework, InsertAndAppendRecordTakeValuesInFieldOrder) {
  Fixture F(3);
  F.DataSet.Open();
  F.DataSet.Next();
  // The values go to the fields by position: ID, NAME, AMOUNT. There may be fewer values than
  // fields; DAY gets none here, and the second row below gives only two.
  const TVariant Row[] = {TVariant(int32_t{70}), TVariant(u"seventy"), TVariant(1.5)};
  // Inserts before the active row, which is 2, and posts in the same call, so the row is stored at
  // once.
  F.DataSet.InsertRecord(Row);
  EXPECT_EQ(F.DataSet.StoredIds(), (Ids{1, 70, 2, 3}));
  EXPECT_EQ(F.Id(), 70);
  EXPECT_EQ(F.DataSet.FieldByName(u"NAME").AsString(), u"seventy");
  const TVariant Tail[] = {TVariant(int32_t{80}), TVariant::Null()};
  F.DataSet.AppendRecord(Tail);
  EXPECT_EQ(F.DataSet.StoredIds(), (Ids{1, 70, 2, 3, 80}));
  EXPECT_EQ(F.Id(), 80);
  EXPECT_TRUE(F.DataSet.FieldByName(u"NAME").IsNull());
  EXPECT_EQ(F.DataSet.State(), TDataSetState::dsBrowse);
}

TEST(DataSetFramework, OpenWaitsForTheEndOfLoading) {
  Fixture F(2);
  // While loading, Open is only remembered. Loaded carries it out, after which the set stands on
  // its first row as after a normal Open.
  F.DataSet.BeginLoading();
  F.DataSet.Open();
  EXPECT_FALSE(F.DataSet.Active());
  F.DataSet.Loaded();
  EXPECT_TRUE(F.DataSet.Active());
  EXPECT_EQ(F.Id(), 1);
}

TEST(DataSetFramework, MasterLinkFollowsTheMasterRow) {
  Fixture Master(3);
  // The detail set has no rows; the link needs it only as its owner, and the test watches the
  // events of the link.
  TMemDataSet Detail;
  Detail.Open();
  // The link is declared after the master fixture, so it is destroyed before the source it listens
  // to.
  TMasterDataLink Link(&Detail);
  Link.SetFieldNames(u"ID");
  int32_t Changes = 0, Disables = 0;
  std::vector<int32_t> Seen;
  // Reads the master field at the moment of the event, which proves that the new value is already
  // in place when a detail set would look it up.
  Link.OnMasterChange = [&](TMasterDataLink& L) {
    ++Changes;
    Seen.push_back(L.Fields().at(0)->AsInteger());
  };
  Link.OnMasterDisable = [&](TMasterDataLink&) { ++Disables; };
  Link.SetDataSource(&Master.Source);
  Master.DataSet.Open();
  EXPECT_EQ(Seen, (Ids{1, 1}));  // the link wakes up, then the window fills
  Master.DataSet.Next();
  Master.DataSet.Edit();
  // Adds no entry to Seen, because NAME is not among the field names given to the link. ID is, so
  // setting it is reported before the post.
  Master.DataSet.FieldByName(u"NAME").SetAsString(u"not a master field");
  Master.DataSet.FieldByName(u"ID").SetAsInteger(20);
  Master.DataSet.Post();
  EXPECT_EQ(Seen, (Ids{1, 1, 2, 2, 20, 20}));  // scroll, edit begin, ID set, post
  Master.DataSet.Close();
  // Closing the master calls the disable event once and adds no further change, as there is no
  // master row left to follow.
  EXPECT_EQ(Disables, 1);
  (void)Changes;
}

}  // namespace
}  // namespace tvl::db::test
