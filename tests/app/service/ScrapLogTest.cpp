// The scrapping log: the grid and its count, the date search, the print,
// and the date-range filter with its condition text, its bounds and its
// fresh start at every opening.
#include "app/service/ScrapLog.h"
#include "tests/app/service/ServiceViewFixture.h"

namespace tvl_test {
namespace {

using tvl::app::service::ScrapLogCondition;
using tvl::ui::TDBGrid;
using tvl::ui::TEdit;
using tvl::ui::TRadioButton;

// The log has no kind; the fixture's parameter is not used.
class ScrapLog : public ServiceViewFixture {
 protected:
  void SetUp() override {
    ServiceViewFixture::SetUp();
    AddLogRow(u"2014.05.02", u"Hibásak", 2);
    AddLogRow(u"2013.11.30", u"Nem üzemelnek", 4);
    AddLogRow(u"2014.12.31", u"", 1, true);
    AddLogRow(u"2014.05.02", u"", 1, true);
    Log().First();
  }
  tdb::components::TTdbTable& Log() { return T(u"S_naplo"); }
  std::u16string Current() { return Log().FieldByName(u"SDAT").AsString(); }

  // Sets the range through the dialog; the log window's count afterwards.
  std::u16string Filter(TForm& LogForm, std::u16string_view From, std::u16string_view To, bool On) {
    TForm& dialog = Window(u"TForm145");
    Script.OnShowForm(dialog.Name(), [&](TForm& Form) {
      tvl::ui::test::Retype(In<TEdit>(Form, u"Edit1"), From);
      tvl::ui::test::Retype(In<TEdit>(Form, u"Edit2"), To);
      tvl::ui::test::Tick(In<TRadioButton>(Form, On ? u"RadioButton1" : u"RadioButton2"));
      Click(Form, u"BitBtn2");
      EXPECT_EQ(LabelText(Form, u"Label2"), On ? u"Bekapcsolva" : u"Kikapcsolva");
      Form.Close();
    });
    Click(LogForm, u"SpeedButton2");
    return LabelText(LogForm, u"Label2");
  }
};

TEST_F(ScrapLog, ConditionTextJoinsTheBoundsUntrimmedWithQuotesDoubled) {
  EXPECT_EQ(ScrapLogCondition(u"2014.01.01", u"2014.12.31"),
            u"SDAT >= '2014.01.01'AND SDAT <= '2014.12.31'");
  EXPECT_EQ(ScrapLogCondition(u" 2014", u""), u"SDAT >= ' 2014'AND SDAT <= ''");
  EXPECT_EQ(ScrapLogCondition(u"a'b", u"c"), u"SDAT >= 'a''b'AND SDAT <= 'c'");
}

TEST_F(ScrapLog, GridCountSearchAndFilter) {
  TForm& log = Window(u"TForm144");
  WhileShown(log, [&] {
    EXPECT_EQ(LabelText(log, u"Label2"), u"4");
    auto& grid = In<TDBGrid>(log, u"DBGrid1");
    ASSERT_EQ(grid.ColumnCount(), 8);
    EXPECT_EQ(grid.CellText(0, 0), u"2013.11.30") << "in date order";
    tvl::ui::test::SaveScreenshot(log, "service", "TForm144");

    // The date search goes to the nearest date.
    auto& edit = In<TEdit>(log, u"Edit1");
    const struct {
      std::u16string_view Typed, Found;
    } searches[] = {{u"2014.05", u"2014.05.02"}, {u"2015", u"2014.12.31"}, {u"", u"2013.11.30"}};
    for (const auto& s : searches) {
      tvl::ui::test::Retype(edit, s.Typed);
      EXPECT_EQ(Current(), s.Found) << U(s.Typed);
    }

    // Ranges: the whole year, one day, an open bound, switched off.
    EXPECT_EQ(Filter(log, u"2014.01.01", u"2014.12.31", true), u"3");
    EXPECT_EQ(Log().Filter(), u"SDAT >= '2014.01.01'AND SDAT <= '2014.12.31'");
    EXPECT_EQ(Filter(log, u"2014.05.02", u"2014.05.02", true), u"2");
    EXPECT_EQ(Filter(log, u"2014.01.01", u"", true), u"0");
    EXPECT_EQ(Filter(log, u"", u"", true), u"0");
    EXPECT_EQ(Filter(log, u"2014.01.01", u"2014.12.31", false), u"4");
    EXPECT_FALSE(Log().Filtered());

    // The print takes the rows the filter passes.
    Filter(log, u"2014.05.02", u"2014.05.02", true);
    const TPrinted printed = Previewed([&] { Click(log, u"SpeedButton1"); });
    EXPECT_EQ(Occurrences(printed.Dump, ">2014.05.02<"), 2u);
    EXPECT_EQ(Occurrences(printed.Dump, ">2013.11.30<"), 0u);
  });
  // The filter stays on after the window closes; the dialog starts empty
  // and switched off, showing the table's state.
  EXPECT_TRUE(Log().Filtered());
  TForm& dialog = Window(u"TForm145");
  WhileShown(dialog, [&] {
    EXPECT_EQ(LabelText(dialog, u"Label2"), u"Bekapcsolva");
    EXPECT_EQ(In<TEdit>(dialog, u"Edit1").Text(), u"");
    EXPECT_TRUE(In<TRadioButton>(dialog, u"RadioButton2").Checked());
    // "Beállít" unchanged switches the filter off.
    Click(dialog, u"BitBtn2");
    EXPECT_FALSE(Log().Filtered());
    EXPECT_EQ(LabelText(dialog, u"Label2"), u"Kikapcsolva");
  });
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_F(ScrapLog, AFilterPassingNoRowEmptiesTheMenusLog) {
  Log().SetFilterText(ScrapLogCondition(u"2020.01.01", u"2020.12.31"));
  Log().SetFiltered(true);
  TakeBoxes();
  Answer(tvl::ui::IDOK);
  Item({u"Selejtezés", u"Selejtezési napló"}).Click();
  EXPECT_FALSE(tvl::app::Forms().Built(u"TForm144")) << "the log did not open";
  EXPECT_THAT(TakeBoxes(),
              ::testing::ElementsAre("Figyelem: Üres a selejtezési napló adattábla !!!"));
}

}  // namespace
}  // namespace tvl_test
