// The motors counted by price, power and rated current categories as a
// clerk types them into the masked edits (blanks, commas, overlapping
// ranges, a range that holds nothing), the share of one category in its
// pie and every category in the bar chart; then a motor's power corrected
// in the modification window and the categories run again. The invoices
// counted and summed by their net totals, the pie and the bar chart shown
// by each amount. Every number shown equals the count or sum over the rows
// stored (read through the engine); the run's work rows go; every window
// goes quiet.
#include <QGraphicsTextItem>
#include <QGraphicsView>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/shell/FormRegistry.h"
#include "app/statistics/StatisticsForms.h"
#include "platform/chart/Chart.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

// A range as typed into its two masked edits, the text the category shows
// and its ends as numbers.
struct Range {
  // Lower and Upper are the keys typed, not the value meant. The comma is never typed and blanks
  // fill unused places, so "    150" stands for 1,50 in the power window.
  const char* Lower;
  const char* Upper;
  // Run uses this text as the key of its counts, so it must differ between the ranges of one
  // Member.
  const char* Shown;
  // The same ends written out by hand for CountIn, both inclusive. They must be kept in step with
  // Lower and Upper, as nothing derives one from the other.
  double From, To;
};

// Everything Run needs for one kind of category: windows, menu item, stored field, ranges and
// expected chart texts. The string views point at literals, which live as long as the program.
struct Member {
  const char* What;
  std::u16string_view SetupWindow, ResultWindow, MenuItem, Field;
  // The order here is the order of typing into the mask edits. The result grid may list the
  // categories differently.
  std::vector<Range> Ranges;
  // Texts of the pie and the bar chart.
  std::u16string_view PieLabel1, ChartCaption, ChartTitle, BarSuffix;
};

// Holds six stored motors and Run, which takes one Member from the menu through setup, result, pie
// and bar chart. The invoice test uses the same fixture but adds its own rows.
class MeasureCategoryJourney : public JourneyFixture {
 protected:
  // The texts the chart shows cut short ("..." in place of their end).
  static std::vector<std::string> CutTexts(const tvl::ui::TChart& Chart) {
    std::vector<std::string> cut;
    auto* view = qobject_cast<QGraphicsView*>(Chart.Handle());
    // The message makes the list non-empty, so callers that expect an empty list fail instead of
    // passing because there was no chart to look at.
    if (view == nullptr || view->scene() == nullptr) return {"no chart view"};
    for (QGraphicsItem* item : view->scene()->items())
      if (auto* text = dynamic_cast<QGraphicsTextItem*>(item))
        if (text->isVisible() && text->toPlainText().contains(QStringLiteral("...")))
          cut.push_back(text->toPlainText().toStdString());
    return cut;
  }

  void SetUp() override {
    JourneyFixture::SetUp();
    struct Row {
      const char16_t* Number;
      double Price, Power, Current;
    };
    // Many values sit exactly on a range's end, such as price 100, power 12.5 or current 25, to
    // prove that both ends count. P-3's current of 25.5 lies just outside 3.2 to 25.
    const Row rows[] = {{u"P-1", 100, 1.5, 3.2},     {u"P-2", 150, 12.5, 25},
                        {u"P-3", 150, 12.5, 25.5},   {u"P-4", 5000, 100, 180},
                        {u"P-5", 99, 250.75, 450.1}, {u"P-6", 4999, 0.75, 1.5}};
    auto& motor = T(u"Motor");
    for (const Row& row : rows) {
      motor.Append();
      motor.FieldByName(u"NYSZAM").SetAsString(row.Number);
      motor.FieldByName(u"AR").SetAsFloat(row.Price);
      motor.FieldByName(u"TELJKW").SetAsFloat(row.Power);
      motor.FieldByName(u"NEVLARAM").SetAsFloat(row.Current);
      motor.Post();
    }
  }

  // The motors whose Field lies within the range, counted over the stored
  // rows.
  static int CountIn(std::u16string_view Field, const Range& R) {
    int count = 0;
    // Taken by value because the decimal comma is replaced in place below.
    for (std::string value : EngineRows(u"Motor", Field)) {
      // A motor without a value belongs to no category, and std::stod would throw on an empty
      // text.
      if (value.empty()) continue;
      // With a point as the decimal mark, std::stod stops at a comma and would read 12,5 as 12.
      for (char& c : value)
        if (c == ',') c = '.';
      const double v = std::stod(value);
      if (v >= R.From && v <= R.To) ++count;
    }
    return count;
  }

  // One run of Which: the ranges typed, "Elkészít", and every figure of
  // the result, the pie of its first row and the bar chart checked.
  void Run(const Member& Which, const std::string& Name) {
    // Keyed by text because the grid has its own order. A range that holds nothing still gets an
    // entry of 0, so the grid must show a row for it.
    std::map<std::u16string, int> expected;
    int whole = 0;
    for (const Range& r : Which.Ranges) {
      expected[QString::fromUtf8(r.Shown).toStdU16String()] = CountIn(Which.Field, r);
      // The whole is the sum of the categories, not the number of motors, so overlapping ranges
      // count a motor more than once. The price ranges give 3 + 2 + 1 + 3 + 0 = 9 for six motors.
      whole += expected[QString::fromUtf8(r.Shown).toStdU16String()];
    }
    // Set inside the handlers and checked after the menu command, so a window that never opened
    // fails the run.
    bool result = false, pie = false, chart = false;
    // The handlers nest as the windows do. Each inner one is set up before the click that opens
    // its window: the result before the setup's BitBtn2, the pie before the double click, the bar
    // chart before the result's BitBtn2.
    WhenShown(Which.SetupWindow, [&](TForm& setup) {
      int edit = 1;
      for (const Range& r : Which.Ranges)
        for (const char* end : {r.Lower, r.Upper}) {
          // Range n fills MaskEdit 2n-1 and 2n, so the third range goes into MaskEdit5 and
          // MaskEdit6. The click comes first because TypeText is given no control to type into.
          Click(Ctl<tvl::ui::TMaskEdit>(setup, u"MaskEdit" + tvl::db::IntToStr(edit++)));
          TypeText(QString::fromUtf8(end));
        }
      WhenShown(Which.ResultWindow, [&](TForm& form) {
        result = true;
        auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
        std::map<std::u16string, int> counted;
        // Keeps the counts in the order of the grid's rows, which the map loses. The pie uses the
        // first of them and the bars follow them all.
        std::vector<int> inOrder;
        for (int row = 0; row < grid.RowCount(); ++row) {
          const int tar =
              std::stoi(tvl::ui::test::Utf8(grid.CellText(row, ColumnOf(grid, u"TAR"))));
          counted[grid.CellText(row, ColumnOf(grid, u"SZOV"))] = tar;
          inOrder.push_back(tar);
        }
        EXPECT_EQ(counted, expected);
        EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), tvl::db::IntToStr(whole));
        Shot(form, "measure-" + Name);

        // The pie of the first category against all counted.
        WhenShown(u"TForm178", [&](TForm& shown) {
          pie = true;
          // The coupling gives the window's series, chart and buttons, which the test needs beside
          // the labels it finds by name.
          auto& share =
              *tvl::app::Forms().Coupling<tvl::app::statistics::IShareOfWhole>(u"TForm178");
          // Must be the row that is clicked below, which is row 0.
          const int mine = inOrder.front();
          // Halves round to the even number in the default rounding mode, so 1 of 8, or 12.5,
          // would give 12. The whole must not be 0, which means a Member needs at least one range
          // that holds a motor.
          const int percent = static_cast<int>(std::nearbyint(mine * 100.0 / whole));
          auto label = [&](std::u16string_view Name) {
            return Ctl<tvl::ui::TLabel>(shown, Name).Caption();
          };
          EXPECT_EQ(label(u"Label1"), Which.PieLabel1);
          EXPECT_EQ(label(u"Label4"), grid.CellText(0, ColumnOf(grid, u"SZOV")));
          // Label5 and Label6 repeat the figures of Label12 and Label13 here. They part only when
          // another amount is chosen, as the invoice test does.
          EXPECT_EQ(label(u"Label5"), tvl::db::IntToStr(mine));
          EXPECT_EQ(label(u"Label6"), tvl::db::IntToStr(percent));
          EXPECT_EQ(label(u"Label11"), tvl::db::IntToStr(whole));
          EXPECT_EQ(label(u"Label12"), tvl::db::IntToStr(mine));
          EXPECT_EQ(label(u"Label13"), tvl::db::IntToStr(percent));
          ASSERT_EQ(share.Series1().Count(), 2);
          // The slices hold percentages, not counts. The second is what remains to 100, so the two
          // always add up despite rounding: 1 of 6 gives 17 and 83.
          EXPECT_EQ(share.Series1().Point(0).Value, percent);
          EXPECT_EQ(share.Series1().Point(1).Value, 100 - percent);
          EXPECT_EQ(share.Series1().Point(1).Label, u"Egyéb");
          // Motors are only counted here and have no amounts to switch to, so all four buttons
          // stay disabled.
          for (const char16_t* button : {u"Button1", u"Button2", u"Button3", u"Button4"})
            EXPECT_FALSE(share.Button(button).Enabled()) << tvl::ui::test::Utf8(button);
          EXPECT_EQ(CutTexts(share.Chart1()), std::vector<std::string>{})
              << "the title is cut short";
          Shot(shown, "measure-pie-" + Name);
          ExpectGoesQuiet();
        });
        // Selects the first row, whose figures the pie is checked against, before the double click
        // opens it.
        tvl::ui::test::ClickCell(grid, 0, 0);
        tvl::ui::test::DoubleClickGrid(grid);

        // Every category a bar, numbered in the grid's order.
        WhenShown(u"TForm183", [&](TForm& shown) {
          chart = true;
          auto& bars =
              *tvl::app::Forms().Coupling<tvl::app::statistics::ICategoryChart>(u"TForm183");
          EXPECT_EQ(shown.Caption(), Which.ChartCaption);
          EXPECT_EQ(bars.Chart1().Title().Lines(),
                    std::vector<std::u16string>{std::u16string(Which.ChartTitle)});
          // An assertion rather than an expectation, since the loop uses the same index for
          // inOrder. A failure leaves this handler only, not the whole test.
          ASSERT_EQ(bars.Series1().Count(), static_cast<int>(inOrder.size()));
          for (int i = 0; i < bars.Series1().Count(); ++i) {
            EXPECT_EQ(bars.Series1().Point(i).Value, inOrder[static_cast<size_t>(i)]);
            // The bars carry numbers instead of the range texts, so the first price bar reads "1.
            // Árkat.".
            EXPECT_EQ(bars.Series1().Point(i).Label,
                      tvl::db::IntToStr(i + 1) + std::u16string(Which.BarSuffix));
          }
          for (const char16_t* button : {u"Button1", u"Button2", u"Button3", u"Button4"})
            EXPECT_FALSE(bars.Button(button).Enabled()) << tvl::ui::test::Utf8(button);
          EXPECT_EQ(CutTexts(bars.Chart1()), std::vector<std::string>{})
              << "the title is cut short";
          Shot(shown, "measure-chart-" + Name);
          ExpectGoesQuiet();
        });
        // Opens the bar chart, whose handler was set up just above.
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
        ExpectGoesQuiet();
      });
      Click(Ctl<tvl::ui::TButton>(setup, u"BitBtn2"));
      ExpectGoesQuiet();
    });
    ClickCommand({u"Statisztika", u"Motor adatok", u"Megoszlás", Which.MenuItem});
    EXPECT_TRUE(result && pie && chart);
    // Rows left behind in Stat_tmp could turn up in the next run, and the tests make several runs
    // on one database.
    EXPECT_TRUE(EngineRows(u"Stat_tmp", u"SZOV").empty()) << "the run's rows went";
  }
};

// The ranges overlap (150 lies in the first and the fourth), stand out of order, and end with one
// that holds no motor. Their counts are 3, 2, 1, 3 and 0.
const Member kPrice{"price",
                    u"TForm250",
                    u"TForm251",
                    u"Ár",
                    u"AR",
                    {{"100", "150", "100 - 150", 100, 150},
                     {"151", "5000", "151 - 5000", 151, 5000},
                     {"0", "99", "0 - 99", 0, 99},
                     {"150", "4999", "150 - 4999", 150, 4999},
                     {"6000", "9000", "6000 - 9000", 6000, 9000}},
                    u"Árkategória:",
                    u"Motor adatok megoszlása /árkategóriák szerint/ - Diagram: ",
                    u"Árkategória szerinti megoszlás /Előfordulás/",
                    u". Árkat."};
// Seven places are typed, five before the comma and two after it: "  25075" becomes 250,75.
// Stopping after "  100" leaves the decimals blank, and the category then shows "100," with a bare
// comma.
const Member kPower{"power",
                    u"TForm252",
                    u"TForm253",
                    u"Teljesítmény [kw]",
                    u"TELJKW",
                    {{"    150", "   1250", "1,50 - 12,50", 1.5, 12.5},
                     {"  100", "  25075", "100, - 250,75", 100, 250.75},
                     {"    050", "    099", "0,50 - 0,99", 0.5, 0.99}},
                    u"Teljesítmény kategória:",
                    u"Motor adatok megoszlása /telj. kategóriák szerint/ - Diagram: ",
                    u"Teljesítmény kategória szerinti megoszlás /Előfordulás/",
                    u". Telj. kat."};
// Only three places stand before the comma here, so "  320" is 3,20 and " 25" is shown as "25,".
// P-4's current of 180 and P-6's of 1.5 fall in neither range.
const Member kCurrent{
    "current",
    u"TForm254",
    u"TForm255",
    u"Névl. áramfelvétel",
    u"NEVLARAM",
    {{"  320", " 25", "3,20 - 25,", 3.2, 25}, {"45010", "99999", "450,10 - 999,99", 450.1, 999.99}},
    u"Névl. áramf. kategória:",
    u"Motor adatok megoszlása /Névl. áramf. kategóriák szerint/ - Diagram: ",
    u"Névleges áramf. kategória szerinti megoszlás /Előfordulás/",
    u". Névl. áramf. kat."};

TEST_F(MeasureCategoryJourney, EveryFigureEqualsTheStoredRowsBeforeAndAfterAnEdit) {
  // All three runs share one database, so each also checks that the one before it left nothing
  // that changes its figures.
  for (const Member* m : {&kPrice, &kPower, &kCurrent}) {
    SCOPED_TRACE(m->What);
    Run(*m, m->What);
  }

  // P-2's power corrected from 12,5 to 250 in the modification window.
  WhenShown(u"TForm15", [&](TForm& form) {
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
    tvl::ui::test::Press(navigator, TNavigateBtn::nbNext);
    // Stops before the edit if the navigator stands on another motor, whose power would otherwise
    // be overwritten.
    ASSERT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"P-2");
    tvl::ui::TDBEdit* power = nullptr;
    // Finds the edit by the table and field it is bound to, so the test does not depend on the
    // control's name.
    for (tvl::ui::TControl* control : form.TabOrderList())
      if (auto* edit = dynamic_cast<tvl::ui::TDBEdit*>(control))
        if (edit->DataSource() == Data->dsr(u"Motor") && edit->DataField() == u"TELJKW")
          power = edit;
    ASSERT_NE(power, nullptr);
    tvl::ui::test::Retype(*power, QStringLiteral("250"));
    tvl::ui::test::Press(navigator, TNavigateBtn::nbPost);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  // Index 1 is P-2 because the rows are read in the order of NYSZAM.
  ASSERT_EQ(EngineRows(u"Motor", u"NYSZAM, TELJKW", u"NYSZAM")[1], "P-2|250");
  // The power counts move from 3, 2, 1 to 2, 3, 1, as 250 lies between 100 and 250,75. The whole
  // stays 6. The separate name tells these pictures from those of the first run.
  Run(kPower, "power-after-edit");
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// Invoices counted and summed by net-total categories: the pie of one
// category by count and then by each amount, the bar chart by count and
// by the VAT totals. Every figure equals the sums over the stored invoices.
TEST_F(MeasureCategoryJourney, InvoiceAmountCategoriesShowTheStoredSumsInPieAndBars) {
  struct Invoice {
    const char16_t* Number;
    int Net, Vat, Gross;
  };
  auto& invoices = T(u"Szamla");
  // Each gross is net plus VAT. The nets 100, 300, 400 and 5000 each lie on an end of some range.
  for (const Invoice& i : {Invoice{u"I-1", 100, 27, 127}, Invoice{u"I-2", 300, 81, 381},
                           Invoice{u"I-3", 5000, 1350, 6350}, Invoice{u"I-4", 400, 108, 508}}) {
    invoices.Append();
    invoices.FieldByName(u"SZALL").SetAsString(u"Ganz");
    invoices.FieldByName(u"SZLASZ").SetAsString(i.Number);
    invoices.FieldByName(u"SUMNETT").SetAsInteger(i.Net);
    invoices.FieldByName(u"SUMAFA").SetAsInteger(i.Vat);
    invoices.FieldByName(u"SUMBR").SetAsInteger(i.Gross);
    invoices.Post();
  }
  // The ranges in the grid's order (by their texts), each with its count
  // and sums over the stored invoices.
  struct Sums {
    // Typed as it stands and shown unchanged, leading zeros included, unlike the number in From.
    const char* Lower;
    const char* Upper;
    int From, To;
    int Count = 0, Net = 0, Vat = 0, Gross = 0;
  };
  // Must stay sorted by text, as row i of the grid is compared with entry i. "000100 - 300"
  // therefore comes before "100 - 400".
  std::vector<Sums> ranges = {{"000100", "300", 100, 300},
                              {"100", "400", 100, 400},
                              {"5000", "5000", 5000, 5000},
                              {"6000", "9000", 6000, 9000}};
  // Adds up the categories, not the invoices. I-1 and I-2 lie in two ranges, so four invoices give
  // a count of 6 and a net of 400 + 800 + 5000 + 0 = 6200.
  Sums all{"", "", 0, 0};
  for (Sums& r : ranges) {
    for (const std::string& row : EngineRows(u"Szamla", u"SUMNETT, SUMAFA, SUMBR")) {
      // Splits a row such as "100|27|127" at its two bars, here at positions 3 and 6.
      const size_t a = row.find('|'), b = row.find('|', a + 1);
      const int net = std::stoi(row.substr(0, a)), vat = std::stoi(row.substr(a + 1, b - a - 1)),
                gross = std::stoi(row.substr(b + 1));
      if (net < r.From || net > r.To) continue;
      ++r.Count;
      r.Net += net;
      r.Vat += vat;
      r.Gross += gross;
    }
    all.Count += r.Count;
    all.Net += r.Net;
    all.Vat += r.Vat;
    all.Gross += r.Gross;
  }
  // Same rounding as in Run, returned as text. The first category has 2 of 6 by count, so 33, and
  // 400 of 6200 by net, so 6. Whole must not be 0.
  auto percent = [](int Value, int Whole) {
    return tvl::db::IntToStr(static_cast<int>(std::nearbyint(Value * 100.0 / Whole)));
  };
  bool pie = false, chart = false;
  WhenShown(u"TForm188", [&](TForm& setup) {
    int edit = 1;
    for (const Sums& r : ranges)
      for (const char* end : {r.Lower, r.Upper}) {
        Click(Ctl<tvl::ui::TMaskEdit>(setup, u"MaskEdit" + tvl::db::IntToStr(edit++)));
        TypeText(QString::fromLatin1(end));
      }
    WhenShown(u"TForm189", [&](TForm& form) {
      auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
      // Guards the index into ranges in the loop below.
      ASSERT_EQ(grid.RowCount(), static_cast<int>(ranges.size()));
      for (int row = 0; row < grid.RowCount(); ++row) {
        const Sums& r = ranges[static_cast<size_t>(row)];
        auto cell = [&](std::u16string_view Field) {
          return tvl::ui::test::Utf8(grid.CellText(row, ColumnOf(grid, Field)));
        };
        EXPECT_EQ(cell(u"SZOV"), std::string(r.Lower) + " - " + r.Upper);
        // The comparison fixes what each column carries: TAR the count, BAR the net, AR the VAT
        // and ERT the gross sum.
        EXPECT_EQ(cell(u"TAR") + " " + cell(u"BAR") + " " + cell(u"AR") + " " + cell(u"ERT"),
                  std::to_string(r.Count) + " " + std::to_string(r.Net) + " " +
                      std::to_string(r.Vat) + " " + std::to_string(r.Gross))
            << r.Lower;
      }
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), tvl::db::IntToStr(all.Count));

      WhenShown(u"TForm178", [&](TForm& shown) {
        pie = true;
        auto& share = *tvl::app::Forms().Coupling<tvl::app::statistics::IShareOfWhole>(u"TForm178");
        // The first range, matching the click on row 0 further down.
        const Sums& mine = ranges.front();
        struct View {
          const char16_t* Button;
          const char16_t* Name;
          int Value, Whole;
          const char16_t* Title;
        };
        // The count view comes last, so Button1 is tested as a way back from an amount, and the
        // picture taken after the loop shows the counts.
        for (const View& v : {View{u"Button2", u"Nettó összesen", mine.Net, all.Net,
                                   u"Összeg kategória szerinti megoszlás /Nettó összesen/"},
                              View{u"Button4", u"Bruttó összesen", mine.Gross, all.Gross,
                                   u"Összeg kategória szerinti megoszlás /Bruttó összesen/"},
                              View{u"Button3", u"Áfa összesen", mine.Vat, all.Vat,
                                   u"Összeg kategória szerinti megoszlás /Áfa összesen/"},
                              View{u"Button1", u"Előfordulás", mine.Count, all.Count,
                                   u"Összeg kategória szerinti megoszlás /Előfordulás/"}}) {
          SCOPED_TRACE(tvl::ui::test::Utf8(v.Name));
          Click(share.Button(v.Button));
          auto label = [&](std::u16string_view Name) {
            return tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(shown, Name).Caption());
          };
          EXPECT_EQ(label(u"Label7"), tvl::ui::test::Utf8(v.Name));
          EXPECT_EQ(label(u"Label11"), std::to_string(v.Whole));
          EXPECT_EQ(label(u"Label12"), std::to_string(v.Value));
          EXPECT_EQ(label(u"Label13"), tvl::ui::test::Utf8(percent(v.Value, v.Whole)));
          // The upper panel keeps the count figures of the opening.
          EXPECT_EQ(label(u"Label5"), std::to_string(mine.Count));
          // These stay at 2 and 33 while Label12 and Label13 change with each button.
          EXPECT_EQ(label(u"Label6"), tvl::ui::test::Utf8(percent(mine.Count, all.Count)));
          EXPECT_EQ(share.Chart1().Title().Lines(), std::vector<std::u16string>{v.Title});
          ASSERT_EQ(share.Series1().Count(), 2);
          EXPECT_EQ(share.Series1().Point(0).Value, std::stoi(label(u"Label13")));
          EXPECT_EQ(share.Series1().Point(0).Label, u"Összeg kat.");
          EXPECT_EQ(share.Series1().Point(1).Value, 100 - std::stoi(label(u"Label13")));
          // Only the button of the view on display is disabled, while the other three can be
          // pressed.
          for (const char16_t* button : {u"Button1", u"Button2", u"Button3", u"Button4"})
            EXPECT_EQ(share.Button(button).Enabled(), std::u16string_view(button) != v.Button)
                << tvl::ui::test::Utf8(button);
          EXPECT_EQ(CutTexts(share.Chart1()), std::vector<std::string>{});
        }
        Shot(shown, "measure-pie-invoices");
        ExpectGoesQuiet();
      });
      tvl::ui::test::ClickCell(grid, 0, 0);
      tvl::ui::test::DoubleClickGrid(grid);

      WhenShown(u"TForm183", [&](TForm& shown) {
        chart = true;
        auto& bars = *tvl::app::Forms().Coupling<tvl::app::statistics::ICategoryChart>(u"TForm183");
        EXPECT_EQ(shown.Caption(),
                  u"Számla adatok megoszlása /összeg kategóriák szerint-NVÖ/ - Diagram:");
        struct Redraw {
          const char16_t* Button;  // empty: as the chart opens
          const char16_t* Title;
          const char16_t* Suffix;
          // A pointer to a member of Sums, so each redraw names which total its bars must show.
          int Sums::*Value;
        };
        // The first entry checks the chart as it opens, without a click. Going back to the counts
        // with Button1 gives another title and label suffix than the opening does, so the two have
        // entries of their own.
        for (const Redraw& r :
             {Redraw{u"", u"Nettó végösszeg összegkategória szerinti megoszlás /Előfordulás/",
                     u". összeg kat.", &Sums::Count},
              Redraw{u"Button2", u"Nettó végösszeg kategória szerinti megoszlás /Áfa végösszeg/",
                     u". össz. kat.", &Sums::Vat},
              Redraw{u"Button4", u"Nettó végösszeg kategória szerinti megoszlás /Bruttó végösszeg/",
                     u". össz. kat.", &Sums::Gross},
              Redraw{u"Button3", u"Nettó végösszeg kategória szerinti megoszlás /Nettó végösszeg/",
                     u". össz. kat.", &Sums::Net},
              Redraw{u"Button1", u"Nettó végösszeg kategória szerinti megoszlás /Előfordulás/",
                     u". össz. kat.", &Sums::Count}}) {
          SCOPED_TRACE(tvl::ui::test::Utf8(r.Title));
          // On opening, the chart counts as if Button1 had been pressed, so that button is the
          // disabled one.
          const std::u16string_view pressed = *r.Button ? r.Button : u"Button1";
          if (*r.Button) Click(bars.Button(r.Button));
          EXPECT_EQ(bars.Chart1().Title().Lines(), std::vector<std::u16string>{r.Title});
          ASSERT_EQ(bars.Series1().Count(), static_cast<int>(ranges.size()));
          for (int i = 0; i < bars.Series1().Count(); ++i) {
            // Bars show the sums themselves, not percentages: 400, 800, 5000 and 0 for the net.
            // The empty range keeps its place as a bar of 0.
            EXPECT_EQ(bars.Series1().Point(i).Value, ranges[static_cast<size_t>(i)].*r.Value);
            EXPECT_EQ(bars.Series1().Point(i).Label, tvl::db::IntToStr(i + 1) + r.Suffix);
          }
          for (const char16_t* button : {u"Button1", u"Button2", u"Button3", u"Button4"})
            EXPECT_EQ(bars.Button(button).Enabled(), std::u16string_view(button) != pressed)
                << tvl::ui::test::Utf8(button);
          EXPECT_EQ(CutTexts(bars.Chart1()), std::vector<std::string>{});
        }
        Shot(shown, "measure-chart-invoices");
        ExpectGoesQuiet();
      });
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      ExpectGoesQuiet();
    });
    Click(Ctl<tvl::ui::TButton>(setup, u"BitBtn2"));
  });
  ClickCommand({u"Statisztika", u"Számla adatok", u"Megoszlás", u"Nettó összesen"});
  // One flag for each window at the end of the chain, and both can be reached only through the
  // result window.
  EXPECT_TRUE(pie && chart);
  EXPECT_TRUE(EngineRows(u"Stat_tmp", u"SZOV").empty()) << "the run's rows went";
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
