// The share-of-the-whole pie opened from the grouping windows: its figures,
// slices, rendered chart, view buttons and what the opener restores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "platform/dataset/SysUtils.h"
#include "tests/app/statistics/StatisticsFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::ui::TForm;

// Opens the pie by double-clicking a row of a grouping window and checks its figures, slices,
// drawn pixels and view buttons, then what is left behind once it closes. The rows are added
// first, since the grouping window counts them when it shows. Inside WhileShown, the work for the
// pie is registered with OnShown before the double click, because the click is what opens the pie.
// Shows counts the windows that really appeared, which proves that the nested checks ran.
class ShareOfWhole : public StatisticsFixture {
 protected:
  // Adds Count motors that differ only in NYSZAM. An empty Maker leaves GYART unfilled, since
  // AddRow skips empty texts.
  void AddMotors(std::u16string_view Maker, int Count) {
    for (int i = 0; i < Count; ++i)
      AddRow(u"Motor",
             {{u"NYSZAM", u"M" + tvl::db::IntToStr(FNext++)}, {u"GYART", std::u16string(Maker)}});
  }
  void AddInvoice(std::u16string_view Supplier, int64_t Net, int64_t Vat, int64_t Gross) {
    AddRow(u"Szamla", {{u"SZLASZ", u"S" + tvl::db::IntToStr(FNext++)},
                       {u"SZALL", std::u16string(Supplier)},
                       {u"SUMNETT", tvl::db::IntToStr(Net)},
                       {u"SUMAFA", tvl::db::IntToStr(Vat)},
                       {u"SUMBR", tvl::db::IntToStr(Gross)}});
  }
  static std::u16string PieLabel(std::u16string_view Name) { return Pie().Label(Name).Caption(); }
  static bool Enabled(std::u16string_view Button) { return Pie().Button(Button).Enabled(); }

  int FNext = 0;
};

// Pixels of the rendered chart near pure blue and near pure red.
std::pair<int, int> BlueAndRed(const QImage& Image) {
  int blue = 0, red = 0;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) {
      const QColor c = Image.pixelColor(x, y);
      // Both tests demand one strong channel and two weak ones, so white background, dark text and
      // blended edge pixels count for neither colour.
      if (c.blue() > 150 && c.red() < 90 && c.green() < 90) ++blue;
      if (c.red() > 150 && c.blue() < 90 && c.green() < 90) ++red;
    }
  return {blue, red};
}

TEST_F(ShareOfWhole, AValueOfTheMotorsIsShownAgainstTheVisibleWhole) {
  AddMotors(u"A", 4);
  AddMotors(u"B", 2);
  // These four motors have no maker, so they are missing from the grid and from the whole. The
  // share of A is therefore 4 of 6, or 67 percent, and not 4 of 10.
  AddMotors(u"", 4);
  TForm& form = Form(u"TForm207");
  WhileShown(form, [&] {
    EXPECT_EQ(Caption(form, u"Label2"), u"2");
    EXPECT_EQ(GridRows(form),
              (std::vector<std::vector<std::u16string>>{{u"A", u"4"}, {u"B", u"2"}}));
    EXPECT_TRUE(tvl::ui::test::SaveScreenshot(form, "statistics", "TForm207"));
    OnShown(u"Form178", [&] {
      TForm& pie = Form(u"TForm178");
      EXPECT_EQ(pie.Caption(), u" Egészhez viszonyítás:");
      EXPECT_EQ(PieLabel(u"Label1"), u"Gyártó:");
      EXPECT_EQ(PieLabel(u"Label4"), u"A");
      // Label4 to Label6 form the upper panel with the value, its count and its share. Label11 to
      // Label13 hold the whole, the part and the share of the current view.
      EXPECT_EQ(PieLabel(u"Label5"), u"4");
      EXPECT_EQ(PieLabel(u"Label6"), u"67");
      EXPECT_EQ(PieLabel(u"Label7"), u"Gyártó");
      EXPECT_EQ(PieLabel(u"Label11"), u"6");
      EXPECT_EQ(PieLabel(u"Label12"), u"4");
      EXPECT_EQ(PieLabel(u"Label13"), u"67");
      EXPECT_THAT(Slices(), ElementsAre("Gyártó=67", "Egyéb=33"));
      EXPECT_THAT(Pie().Chart1().Title().Lines(), ElementsAre(u"Motor adatok megoszlása /Gyártó/"));
      // Motors are grouped by count alone, so there is no amount view to switch to.
      for (auto button : {u"Button1", u"Button2", u"Button3", u"Button4"})
        EXPECT_FALSE(Enabled(button)) << tvl::ui::test::Utf8(button);
      EXPECT_EQ(Pie().Button(u"Button2").Caption(), u"Nettó összesen");
      EXPECT_TRUE(Pie().Fields().v_szamla);
      EXPECT_FALSE(Pie().Button(u"Button1").ShowHint()) << "hints go to the status line only";
      // Two thirds of the drawn pie is blue, one third red.
      const auto [blue, red] = BlueAndRed(Pie().Chart1().RenderToImage(400, 300));
      EXPECT_GT(red, 0);
      // The ratio is taken over blue and red pixels only, which makes it independent of the
      // chart's margins. The tolerance of 0.06 covers edge pixels that fit neither colour.
      EXPECT_NEAR(static_cast<double>(blue) / (blue + red), 0.67, 0.06);
      EXPECT_TRUE(tvl::ui::test::SaveScreenshot(pie, "statistics", "TForm178"));
    });
    DoubleClickRow(form, u"A");
  });
  EXPECT_EQ(Shows, 2) << "the window and the pie";
  // The opener puts back the flag and the buttons' plain texts.
  EXPECT_FALSE(Pie().Fields().v_szamla);
  // The amount captions seen while the pie was open are gone again, so the next opener starts from
  // the plain texts.
  EXPECT_EQ(Pie().Button(u"Button2").Caption(), u"Besz.-i Ár");
  EXPECT_EQ(Pie().Button(u"Button2").Hint(), u"Diagram beszerzési ár szerint !");
  EXPECT_EQ(Pie().Button(u"Button4").Caption(), u"Érték");
}

TEST_F(ShareOfWhole, SharesRoundHalfToEven) {
  // 1 of 8 is 12.5 and goes down to 12, 3 of 8 is 37.5 and goes up to 38, and 1 of 250 is 0.4 and
  // shows as 0. In each case the two slices still add up to 100.
  struct Case {
    int Item, Others;
    std::string Blue, Red;
  } const cases[] = {{1, 7, "Gyártó=12", "Egyéb=88"},
                     {3, 5, "Gyártó=38", "Egyéb=62"},
                     {1, 249, "Gyártó=0", "Egyéb=100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Blue);
    Table(u"Motor").DeleteAll();
    AddMotors(u"A", c.Item);
    // The other motors are spread over up to three makers, X0 to X2, so the whole has to be summed
    // over several groups.
    for (int i = 0; i < c.Others; ++i)
      AddMotors(u"X" + tvl::db::IntToStr(i % 3), 1);
    TForm& form = Form(u"TForm207");
    WhileShown(form, [&] {
      OnShown(u"Form178", [&] { EXPECT_THAT(Slices(), ElementsAre(c.Blue, c.Red)); });
      DoubleClickRow(form, u"A");
    });
  }
  // 30,000,000 times 100 does not fit in 32 bits, so a percentage computed in a plain int would
  // come out wrong here.
  EXPECT_EQ(tvl::app::statistics::SharePercent(30'000'000, 90'000'000), 33);
  // A whole of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(tvl::app::statistics::SharePercent(5, 0), 0);
}

TEST_F(ShareOfWhole, AnInvoiceValueShowsItsAmountViewsWithNineDigitTotals) {
  // Three times 999,999,999 is 2,999,999,997, above the 32-bit limit of 2,147,483,647, so sums,
  // wholes and labels must all carry 64 bits.
  for (int i = 0; i < 3; ++i)
    AddInvoice(u"Ganz", 999'999'999, 300, 999'999'999);
  AddInvoice(u"Tungsram", 0, 500, 1);
  TForm& form = Form(u"TForm177");
  WhileShown(form, [&] {
    EXPECT_EQ(GridRows(form), (std::vector<std::vector<std::u16string>>{
                                  {u"Ganz", u"3", u"2999999997", u"900", u"2999999997"},
                                  {u"Tungsram", u"1", u"0", u"500", u"1"}}));
    EXPECT_TRUE(tvl::ui::test::SaveScreenshot(form, "statistics", "TForm177"));
    OnShown(u"Form178", [&] {
      // The pie opens on the count view: 3 of 4 invoices are 75 percent.
      EXPECT_EQ(PieLabel(u"Label6"), u"75");
      EXPECT_EQ(PieLabel(u"Label7"), u"Előfordulás");
      EXPECT_TRUE(Enabled(u"Button2"));
      EXPECT_EQ(Pie().Button(u"Button2").Hint(), u"Diagram nettó végösszeg szerint !");
      tvl::ui::test::ClickOn(Pie().Button(u"Button2"));
      EXPECT_EQ(PieLabel(u"Label7"), u"Nettó összesen");
      EXPECT_EQ(PieLabel(u"Label11"), u"2999999997");
      EXPECT_EQ(PieLabel(u"Label12"), u"2999999997");
      // Tungsram's net sum is 0, so Ganz makes up the entire net whole.
      EXPECT_EQ(PieLabel(u"Label13"), u"100");
      EXPECT_THAT(Slices(), ElementsAre("Szállító=100", "Egyéb=0"));
      EXPECT_THAT(Pie().Chart1().Title().Lines(),
                  ElementsAre(u"Szállító szerinti megoszlás /Nettó összesen/"));
      // The button of the view on display is disabled, and the one for the count view becomes
      // available.
      EXPECT_FALSE(Enabled(u"Button2"));
      EXPECT_TRUE(Enabled(u"Button1"));
      tvl::ui::test::ClickOn(Pie().Button(u"Button3"));
      EXPECT_EQ(PieLabel(u"Label11"), u"1400");
      // The tax view: 900 of 1400 is 64.3, shown as 64.
      EXPECT_EQ(PieLabel(u"Label13"), u"64");
      tvl::ui::test::ClickOn(Pie().Button(u"Button1"));
      EXPECT_EQ(PieLabel(u"Label7"), u"Előfordulás");
      EXPECT_EQ(PieLabel(u"Label13"), u"75");
      EXPECT_EQ(PieLabel(u"Label6"), u"75") << "the upper panel keeps the opening figures";
    });
    DoubleClickRow(form, u"Ganz");
    // A value whose net sum is 0 within a whole of 0 on its own view.
    OnShown(u"Form178", [&] {
      // The real net whole is 2,999,999,997, so it is overwritten to reach the case of 0 within 0.
      // This has to happen after the pie has opened and before the click that switches to the net
      // view.
      Pie().Fields().v_all_bar = 0;
      tvl::ui::test::ClickOn(Pie().Button(u"Button2"));
      EXPECT_EQ(PieLabel(u"Label13"), u"0");
      EXPECT_THAT(Slices(), ElementsAre("Szállító=0", "Egyéb=100"));
    });
    DoubleClickRow(form, u"Tungsram");
  });
  // One grouping window and two pies.
  EXPECT_EQ(Shows, 3);
}

TEST_F(ShareOfWhole, TheResellerGridShowsNoTooltip) {
  EXPECT_FALSE(Get<tvl::ui::TDBGrid>(Form(u"TForm180"), u"DBGrid1").ShowHint());
  EXPECT_TRUE(Get<tvl::ui::TDBGrid>(Form(u"TForm179"), u"DBGrid1").ShowHint());
}

}  // namespace
}  // namespace tvl_test
