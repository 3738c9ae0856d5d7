// The category result windows: their texts, the count total, the share of
// a double-clicked category in the pie, and the bar chart "Diagram" opens
// and puts back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRect>
#include <QString>
#include <QWidget>

#include "tests/app/statistics/CategoryFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::app::statistics::TCategoryResultDesc;
using tvl::ui::TDBGrid;
using tvl::ui::TForm;

class CategoryResults : public CategoryFixture {
 protected:
  static std::u16string PieLabel(std::u16string_view Name) { return Pie().Label(Name).Caption(); }
};

TEST_F(CategoryResults, EveryWindowShowsItsTextsColumnsAndHint) {
  for (const TCategoryResultDesc& desc : tvl::app::statistics::CategoryResults()) {
    SCOPED_TRACE(tvl::ui::test::Utf8(desc.ClassName));
    TForm& form = Form(desc.ClassName);
    EXPECT_EQ(form.Caption(), desc.Caption);
    EXPECT_EQ(Caption(form, u"Label1"), desc.Label1);
    EXPECT_EQ(Caption(form, u"Label2"), u"0");
    EXPECT_EQ(Get<tvl::ui::TButton>(form, u"BitBtn2").Caption(), u"Diagram");
    EXPECT_EQ(Get<tvl::ui::TButton>(form, u"BitBtn2").Hint(), u"Diagram készítése az adatokról !");
    auto& grid = Get<TDBGrid>(form, u"DBGrid1");
    EXPECT_EQ(grid.DataSource(), FData->dsr(u"Stat_tmp"));
    ASSERT_EQ(grid.ColumnCount(), desc.Amounts ? 5 : 2);
    EXPECT_EQ(grid.Column(0).Title(), desc.RangeTitle);
    EXPECT_EQ(grid.Column(1).Title(), u"Tárolva");
    if (desc.Amounts) {
      EXPECT_EQ(grid.Column(2).Title(), u"Nettó összesen");
      EXPECT_EQ(grid.Column(3).Title(), u"ÁFA összesen");
      EXPECT_EQ(grid.Column(4).Title(), u"Bruttó összesen");
    }
    const std::u16string hint =
        u"Dupla click: " + std::u16string(desc.HintWord) + u" az egészhez viszonyítva";
    EXPECT_EQ(grid.Hint(), hint + u"|" + hint + u" !");
    // The count must be readable: neither it nor its label sits under a
    // button, and the label's text fits its width.
    QWidget* label1 = Get<tvl::ui::TLabel>(form, u"Label1").Handle();
    QWidget* label2 = Get<tvl::ui::TLabel>(form, u"Label2").Handle();
    EXPECT_LE(label1->fontMetrics().horizontalAdvance(
                  QString::fromStdU16String(std::u16string(desc.Label1))),
              label1->width());
    EXPECT_FALSE(label1->geometry().intersects(label2->geometry()));
    for (std::u16string_view button : {u"BitBtn1", u"BitBtn2"}) {
      const QRect place = Get<tvl::ui::TButton>(form, button).Handle()->geometry();
      EXPECT_FALSE(place.intersects(label1->geometry())) << tvl::ui::test::Utf8(button);
      EXPECT_FALSE(place.intersects(label2->geometry())) << tvl::ui::test::Utf8(button);
    }
    EXPECT_LE(label2->geometry().right(), form.ClientWidth());
  }
  EXPECT_EQ(tvl::app::statistics::CategoryResults().size(), 13u);
}

TEST_F(CategoryResults, ADoubleClickedCategoryIsShownAgainstTheRunsWhole) {
  AddInvoice(1, u"2024.01.10", 100, 27, 127);
  AddInvoice(2, u"2024.05.05", 300, 81, 381);
  AddInvoice(3, u"2024.05.20", 500, 135, 635);
  TForm& setup = Form(u"TForm181");
  RunCategories(
      u"TForm181", {{1, {u"2024.01.01", u"2024.01.31"}}, {3, {u"2024.05.01", u"2024.05.31"}}},
      [&](TForm& result) {
        EXPECT_TRUE(tvl::ui::test::SaveScreenshot(setup, "statistics", "TForm181"));
        EXPECT_EQ(Caption(result, u"Label2"), u"3");
        EXPECT_EQ(GridRows(result),
                  (Rows{{u"2024.01.01 - 2024.01.31", u"1", u"100", u"27", u"127"},
                        {u"2024.05.01 - 2024.05.31", u"2", u"800", u"216", u"1016"}}));
        EXPECT_TRUE(tvl::ui::test::SaveScreenshot(result, "statistics", "TForm182"));
        OnShown(u"Form178", [&] {
          EXPECT_EQ(PieLabel(u"Label1"), u"Dátum kategória:");
          EXPECT_EQ(PieLabel(u"Label4"), u"2024.01.01 - 2024.01.31");
          EXPECT_EQ(PieLabel(u"Label5"), u"1");
          EXPECT_EQ(PieLabel(u"Label6"), u"33");
          EXPECT_EQ(PieLabel(u"Label7"), u"Előfordulás");
          EXPECT_EQ(PieLabel(u"Label11"), u"3");
          EXPECT_EQ(PieLabel(u"Label12"), u"1");
          EXPECT_EQ(PieLabel(u"Label13"), u"33");
          EXPECT_THAT(Slices(), ElementsAre("Dátum kat.=33", "Egyéb=67"));
          EXPECT_THAT(Pie().Chart1().Title().Lines(),
                      ElementsAre(u"Dátum kategória szerinti megoszlás /Előfordulás/"));
          const auto& fields = Pie().Fields();
          EXPECT_EQ(fields.v_dcsz, u"Dátum kat.");
          EXPECT_EQ(fields.v_all_bar, 900);
          EXPECT_EQ(fields.v_all_ar, 243);
          EXPECT_EQ(fields.v_all_ert, 1143);
          EXPECT_EQ(fields.v_bar, 100);
          EXPECT_EQ(fields.v_t_ar, u"Dátum kategória szerinti megoszlás /Áfa összesen/");
          EXPECT_TRUE(Pie().Button(u"Button2").Enabled());
          EXPECT_FALSE(Pie().Button(u"Button1").Enabled());
          EXPECT_EQ(Pie().Button(u"Button4").Hint(), u"Diagram bruttó végösszeg szerint !");
          // The amount view of the category against the run's whole.
          tvl::ui::test::ClickOn(Pie().Button(u"Button3"));
          EXPECT_EQ(PieLabel(u"Label11"), u"243");
          EXPECT_EQ(PieLabel(u"Label13"), u"11");
        });
        DoubleClickRow(result, u"2024.01.01 - 2024.01.31");
      });
  EXPECT_EQ(Shows, 3) << "the set-up window, the result and the pie";
  EXPECT_FALSE(Pie().Fields().v_szamla);
  EXPECT_EQ(Pie().Button(u"Button3").Caption(), u"Ár");
  EXPECT_EQ(Pie().Button(u"Button3").Hint(), u"Diagram ár szerint !");
}

TEST_F(CategoryResults, ARunOfEmptyCategoriesRefusesThePieAndDrawsFlatBars) {
  AddRow(u"Motor", {{u"NYSZAM", u"M1"}, {u"TELJKW", u"7,5"}});
  TForm& setup = Form(u"TForm252");
  Script.QueueAnswer(tvl::ui::IDOK);
  RunCategories(u"TForm252", {{1, {u"   20,  ", u"   30,  "}}, {2, {u"   40,5 ", u"   50,  "}}},
                [&](TForm& result) {
                  EXPECT_TRUE(tvl::ui::test::SaveScreenshot(setup, "statistics", "TForm252"));
                  EXPECT_EQ(Caption(result, u"Label2"), u"0");
                  EXPECT_EQ(GridRows(result), (Rows{{u"20, - 30,", u"0"}, {u"40,5 - 50,", u"0"}}));
                  tvl::ui::test::DoubleClickGrid(Get<TDBGrid>(result, u"DBGrid1"));
                  OpenChart(result, [&] {
                    EXPECT_THAT(Bars(), ElementsAre("1. Telj. kat.=0", "2. Telj. kat.=0"));
                    EXPECT_EQ(EnabledButtons(), "0000");
                  });
                });
  EXPECT_THAT(BoxTexts(), ElementsAre("Egészhez viszonyítás: Az eljárás nem hajtható végre !!!"));
  EXPECT_FALSE(tvl::app::Forms().Built(u"TForm178"));
  // The chart's buttons are put back for the next opener.
  EXPECT_EQ(EnabledButtons(), "0111");
}

TEST_F(CategoryResults, DiagramDrawsTheCountsAndPutsTheChartsButtonsBack) {
  AddInvoice(1, u"2024.01.10", 100, 27, 127);
  for (int i = 0; i < 3; ++i)
    AddInvoice(2 + i, u"2024.05.05", 300, 81, 381);
  RunCategories(
      u"TForm181", {{2, {u"2024.05.01", u"2024.05.31"}}, {4, {u"2024.01.01", u"2024.01.31"}}},
      [&](TForm& result) {
        OpenChart(result, [&] {
          TForm& chart = Form(u"TForm183");
          EXPECT_EQ(chart.Caption(),
                    u"Számla adatok megoszlása /dátum kategóriák szerint/ - Diagram: ");
          EXPECT_THAT(
              ChartTitle(),
              ElementsAre(u"Számla kelte dátum kategória szerinti megoszlás /Előfordulás/"));
          // Bars follow the grid's order, the order of the labels.
          EXPECT_THAT(Bars(), ElementsAre("1. dátum kat.=1", "2. dátum kat.=3"));
          EXPECT_EQ(EnabledButtons(), "0111");
          EXPECT_EQ(Chart().Button(u"Button3").Caption(), u"Nettó összesen");
          EXPECT_EQ(Chart().Button(u"Button2").Caption(), u"Áfa összesen");
          EXPECT_EQ(Chart().Button(u"Button4").Hint(), u"Bruttó végösszeg szerint !");
          // The drawn bars stand in the counts' proportion.
          const QImage image = Chart().Chart1().RenderToImage(600, 400);
          std::vector<int> heights;
          int previous = 0;
          for (int x = 0; x < image.width(); ++x) {
            int red = 0;
            for (int y = 0; y < image.height(); ++y) {
              const QColor c = image.pixelColor(x, y);
              if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++red;
            }
            if (red > 0 && previous == 0) heights.push_back(0);
            if (red > 0) heights.back() = std::max(heights.back(), red);
            previous = red;
          }
          ASSERT_EQ(heights.size(), 2u);
          EXPECT_NEAR(static_cast<double>(heights[1]) / heights[0], 3.0, 0.3);
          EXPECT_TRUE(tvl::ui::test::SaveScreenshot(chart, "statistics", "TForm183"));
        });
        // The grid is left on its last row.
        EXPECT_EQ(FData->tbl(u"Stat_tmp").FieldByName(u"SZOV").AsString(),
                  u"2024.05.01 - 2024.05.31");
      });
  EXPECT_EQ(Chart().Button(u"Button3").Caption(), u"Besz.-i Ár");
  EXPECT_EQ(Chart().Button(u"Button3").Hint(), u"Besz.-i Ár szerint !");
  EXPECT_EQ(Chart().Button(u"Button2").Caption(), u"Ár");
  EXPECT_EQ(Chart().Button(u"Button4").Hint(), u"Érték szerint !");
  EXPECT_EQ(EnabledButtons(), "0111");
}

}  // namespace
}  // namespace tvl_test
