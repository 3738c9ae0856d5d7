// The result overviews, grids and searches of both kinds on stored
// results: columns and counts, the motor overview from the number, the
// one-result print through private copies, and the nearest-number search.
#include "app/service/ResultViews.h"
#include "tests/app/service/ServiceViewFixture.h"

namespace tvl_test {
namespace {

using tvl::app::Forms;
using tvl::app::service::ResultViewNames;
using tvl::ui::TDBGrid;
using tvl::ui::TDBNavigator;
using tvl::ui::TNavigateBtn;

// Stores three results that differ in what hangs on them: M1 has two items and a motor, M2 has
// neither, and O'B-1 has one item and a quote in its number. The tests open windows on these rows,
// act through the controls and compare labels, grids and the shared header cursor. Current() reads
// that cursor and Go() moves it, so a window shows whichever row was selected before it opened.
class ResultViews : public ServiceViewFixture {
 protected:
  void SetUp() override {
    ServiceViewFixture::SetUp();
    AddWholeResult(Kind(), u"M1", u"2014.01.10", u"hibás",
                   {{u"Tekercs", u"zárlat", u"1"}, {u"Csapágy", u"jó", u"5"}}, u"Megjegyzés M1");
    AddWholeResult(Kind(), u"M2", u"2014.02.20", u"jó", {});
    AddWholeResult(Kind(), u"O'B-1", u"2014.03.30", u"idézőjel", {{u"Festés", u"kopott", u"3"}});
    // Only M1 gets a motor, which leaves M2 as the number without one for the double-click test.
    AddMotorWith(u"M1", {{u"GYART", u"Kiss"}});
    // Appending left the cursor on a new row; the windows are expected to open on M1.
    Header().First();
  }
  tdb::components::TTdbTable& Header() { return T(Kind().Header); }
  std::u16string Current() { return Header().FieldByName(u"NYSZAM").AsString(); }
  // Changes the shared table for good: the NYSZAM index stays set, so later browsing runs in
  // number order. Returns false if the number is not stored.
  bool Go(std::u16string_view Number) {
    Header().SetIndexName(u"NYSZAM");
    return Header().FindKey({tvl::db::TVariant(std::u16string(Number))});
  }
};

TEST_P(ResultViews, RecordFormAndGridShowTheirColumnsAndCounts) {
  const auto& names = ResultViewNames(Kind());
  TForm& record = Window(names.Record);
  WhileShown(record, [&] {
    EXPECT_EQ(LabelText(record, u"Label2"), u"3");
    EXPECT_EQ(LabelText(record, u"Label12"), u"2");
    EXPECT_EQ(In<tvl::ui::TDBEdit>(record, u"DBEdit1").Text(), u"M1");
    EXPECT_EQ(In<tvl::ui::TDBEdit>(record, u"DBEdit2").Text(), u"2014.01.10");
    auto& items = In<TDBGrid>(record, u"DBGrid1");
    EXPECT_EQ(items.ColumnCount(), Graded() ? 3 : 2);
    // CellText takes row and then column, both from 0, so this is the first column of M1's second
    // item.
    EXPECT_EQ(items.CellText(1, 0), u"Csapágy");
    tvl::ui::test::SaveScreenshot(record, "service", U(names.Record));
    // Moving on: the data module keeps the item count current.
    tvl::ui::test::Press(In<TDBNavigator>(record, u"DBNavigator1"), TNavigateBtn::nbNext);
    EXPECT_EQ(In<tvl::ui::TDBEdit>(record, u"DBEdit1").Text(), u"M2");
    EXPECT_EQ(LabelText(record, u"Label12"), u"0");
  });

  TForm& grid = Window(names.Grid);
  WhileShown(grid, [&] {
    EXPECT_EQ(LabelText(grid, u"Label2"), u"3");
    auto& headers = In<TDBGrid>(grid, u"DBGrid2");
    // Asserted rather than expected, because the cell check below needs the columns; a failure
    // leaves only this lambda.
    ASSERT_EQ(headers.ColumnCount(), Graded() ? 7 : 5);
    EXPECT_EQ(headers.CellText(0, 0), u"M1");
    tvl::ui::test::SaveScreenshot(grid, "service", U(names.Grid));
    // A row added elsewhere shows after the navigator's refresh.
    AddWholeResult(Kind(), u"M9", u"2014.05.05", u"új", {});
    tvl::ui::test::Press(In<TDBNavigator>(grid, u"DBNavigator1"), TNavigateBtn::nbRefresh);
    EXPECT_EQ(LabelText(grid, u"Label2"), u"4");
    // "Normál nézet" opens the record form on the grid's row.
    ASSERT_TRUE(Go(u"M2"));
    // The checks in the hook run only if the window opens, so the flag is what catches a click
    // that opens nothing.
    bool shown = false;
    // Set up before the click, and it closes the form itself, since the click does not return
    // while a modal window is open.
    Script.OnShowForm(record.Name(), [&](TForm& Form) {
      shown = true;
      EXPECT_EQ(In<tvl::ui::TDBEdit>(Form, u"DBEdit1").Text(), u"M2");
      Form.Close();
    });
    Click(grid, u"SpeedButton2");
    EXPECT_TRUE(shown);
  });
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_P(ResultViews, DoubleClickOnTheNumberOpensTheMotorOverview) {
  TForm& record = Window(ResultViewNames(Kind()).Record);
  // Starts on another index on purpose, so that NYSZAM found afterwards shows that the double
  // click changed it.
  T(u"Motor").SetIndexName(u"RAKTTH");
  WhileShown(record, [&] {
    int overviews = 0;
    Script.OnShowForm(u"Form74", [&](TForm& Form) {
      ++overviews;
      EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"M1");
      Form.Close();
    });
    tvl::ui::test::DoubleClickOn(In<tvl::ui::TDBEdit>(record, u"DBEdit1"));
    EXPECT_EQ(overviews, 1);
    EXPECT_EQ(T(u"Motor").IndexName(), u"NYSZAM") << "the index is left set";
    // No such motor: the message, and no overview.
    tvl::ui::test::Press(In<TDBNavigator>(record, u"DBNavigator1"), TNavigateBtn::nbNext);
    // Drops earlier messages, so the list checked below holds only the one from this double click.
    TakeBoxes();
    Answer(tvl::ui::IDOK);
    tvl::ui::test::DoubleClickOn(In<tvl::ui::TDBEdit>(record, u"DBEdit1"));
    // Still 1 from the first double click: the count would be 2 if an overview had opened for M2.
    EXPECT_EQ(overviews, 1);
    EXPECT_THAT(TakeBoxes(),
                ::testing::ElementsAre("Hiba történt: Nincs ilyen nyilvántartási számú motor az "
                                       "adatbázisban !!!"));
  });
}

TEST_P(ResultViews, PrintCopiesOnlyTheShownResultIntoPrivateCopies) {
  // Work rows of an entry window wait in the shared item print table.
  auto& work = T(Kind().Work);
  // This row belongs to no stored result. It must neither appear in the print nor be lost by it.
  work.Append();
  work.FieldByName(u"AZ").SetAsInteger(77);
  work.FieldByName(u"MUVELET").SetAsString(u"várakozó");
  work.Post();
  // Taken before printing and compared after both attempts, so a row added, changed or removed in
  // the work table would show.
  const std::vector<std::string> workRows = WorkRows();
  TForm& record = Window(ResultViewNames(Kind()).Record);
  // Selects the number with a quote, which would break a condition that put the value between
  // quotes without doubling it.
  ASSERT_TRUE(Go(u"O'B-1"));
  WhileShown(record, [&] {
    const TPrinted printed = Previewed([&] { Click(record, u"SpeedButton2"); });
    ASSERT_EQ(printed.Previews, 1);
    // The dump is markup, where the quote appears as &apos;, while the page text checked further
    // down has the plain character.
    EXPECT_TRUE(InOrder(printed.Dump,
                        {Graded() ? "Tárolt bevizsgálás adatai" : "Tárolt karbantartás adatai",
                         ">O&apos;B-1<", ">idézőjel<", ">Festés<", ">kopott<"}));
    // Tekercs is an item of M1, so finding it would mean that the items were not limited to the
    // shown result.
    EXPECT_EQ(Occurrences(printed.Dump, ">Tekercs<"), 0u) << "another result's item";
    EXPECT_EQ(Occurrences(printed.Dump, ">várakozó<"), 0u) << "a work row";
    EXPECT_EQ(Occurrences(printed.Dump, "type=\"SubDetail\""), 1u);
    EXPECT_TRUE(InOrder(printed.Text, {"O'B-1", "1. oldal"}));
  });
  EXPECT_EQ(WorkRows(), workRows) << "the entry window's rows survive";
  // The header print table must also be left without rows, whichever kind was printed.
  EXPECT_TRUE(Rows(Graded() ? u"Bevizsg_tmp" : u"Karbant_tmp", u"NYSZAM").empty());
  EXPECT_FALSE(T(Kind().Work).Filtered());

  // Nothing shown under the filter: nothing copied, no preview.
  Header().SetFilterText(u"EREDM = 'nincs'");
  Header().SetFiltered(true);
  WhileShown(record, [&] {
    // A preview would wait for a user here; none shows.
    Click(record, u"SpeedButton2");
    EXPECT_EQ(tvl::ui::Application().FindForm(tvl::report::TReport::PreviewFormName), nullptr);
  });
  EXPECT_EQ(WorkRows(), workRows);
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_P(ResultViews, SearchMovesToTheNearestNumberAndOpensTheRecordForm) {
  const auto& names = ResultViewNames(Kind());
  TForm& search = Window(names.Search);
  // Puts the cursor on the last row, so the first typed number has to move it.
  Header().Last();
  WhileShown(search, [&] {
    auto& edit = In<tvl::ui::TEdit>(search, u"Edit1");
    EXPECT_EQ(edit.Text(), u"");
    EXPECT_EQ(In<TDBGrid>(search, u"DBGrid1").ColumnCount(), Graded() ? 7 : 5);
    // A number that is not stored lands on the next higher one: M15 sorts between M1 and M2 and
    // finds M2. Past the end, ZZZ stays on the last row, and an empty text goes back to the first.
    const struct {
      std::u16string_view Typed, Found;
    } cases[] = {
        {u"M2", u"M2"}, {u"M15", u"M2"}, {u"O", u"O'B-1"}, {u"ZZZ", u"O'B-1"}, {u"", u"M1"},
    };
    for (const auto& c : cases) {
      tvl::ui::test::Retype(edit, c.Typed);
      EXPECT_EQ(Current(), c.Found) << U(c.Typed);
    }
    EXPECT_EQ(Header().IndexName(), u"NYSZAM");
    tvl::ui::test::Retype(edit, u"M2");
    bool shown = false;
    // The names hold class names while the hook waits for a form's instance name, hence the
    // conversion.
    Script.OnShowForm(tvl::app::TFormRegistry::InstanceName(names.Record), [&](TForm& Form) {
      shown = true;
      EXPECT_EQ(In<tvl::ui::TDBEdit>(Form, u"DBEdit1").Text(), u"M2");
      Form.Close();
    });
    tvl::ui::test::DoubleClickGrid(In<TDBGrid>(search, u"DBGrid1"));
    EXPECT_TRUE(shown);
  });
  // Shown again: the edit starts empty.
  WhileShown(search, [&] { EXPECT_EQ(In<tvl::ui::TEdit>(search, u"Edit1").Text(), u""); });
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

// A result whose items stand in the table file out of their numbers'
// order, as deletions and later additions leave them: every window that
// shows the result lists its items by number, two items of one number in
// the file's order, also after browsing away and back.
TEST_P(ResultViews, ItemGridsListTheItemsInTheOrderOfTheirNumbers) {
  // Added in the order b, a, a2, which the loop below numbers 2, 1, 1. By number the list is
  // therefore a, a2, b, with the two equal numbers in the order they were added.
  AddWholeResult(Kind(), u"M5", u"2014.05.05", u"vegyes",
                 {{u"Második", u"b", u"3"}, {u"Első", u"a", u"1"}, {u"Első bis", u"a2", u"2"}});
  auto& items = T(Kind().Items);
  for (items.First(); !items.Eof(); items.Next()) {
    // The table holds the items of the other results too; their numbers must stay as they are.
    if (items.FieldByName(u"NYSZAM").AsString() != u"M5") continue;
    const std::u16string result = items.FieldByName(u"MUVEREDM").AsString();
    items.Edit();
    items.FieldByName(u"TETSZ").SetAsInteger(result == u"b" ? 2 : 1);
    items.Post();
  }
  const std::vector<std::u16string> byNumber = {u"Első", u"Első bis", u"Második"};
  // Reads the first column of the item grid, which is DBGrid1 in the four windows visited below.
  const auto shown = [](TForm& Form) {
    auto& grid = In<TDBGrid>(Form, u"DBGrid1");
    std::vector<std::u16string> rows;
    for (int row = 0; row < grid.RowCount(); ++row)
      rows.push_back(grid.CellText(row, 0));
    return rows;
  };
  const auto& names = ResultViewNames(Kind());
  for (std::u16string_view name :
       {names.Record, names.Grid, Kind().DeleteClass, Kind().ModifyClass}) {
    SCOPED_TRACE(U(name));
    // Besides selecting the row, this sets the number order that the browsing relies on: M5 was
    // added last, but sorts just before O'B-1.
    ASSERT_TRUE(Go(u"M5"));
    TForm& form = Window(name);
    WhileShown(form, [&] {
      EXPECT_EQ(shown(form), byNumber);
      if (name == names.Record)
        tvl::ui::test::SaveScreenshot(form, "service", U(name) + "-items-by-number");
      auto& navigator = In<TDBNavigator>(form, u"DBNavigator1");
      tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
      // Tekercs is M1's first item, so the grid has really moved off M5 before it is brought back.
      EXPECT_EQ(shown(form).front(), u"Tekercs");
      tvl::ui::test::Press(navigator, TNavigateBtn::nbLast);
      // Makes sure that one step back leads to M5; from another row the last check would compare
      // the wrong result.
      ASSERT_EQ(Current(), u"O'B-1");
      tvl::ui::test::Press(navigator, TNavigateBtn::nbPrior);
      EXPECT_EQ(shown(form), byNumber) << "browsed back";
    });
  }
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ResultViews, ::testing::Bool(), KindName);

}  // namespace
}  // namespace tvl_test
