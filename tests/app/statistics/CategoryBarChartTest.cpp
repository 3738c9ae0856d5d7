// The category bar chart TForm183: its buttons redraw the opener's rows by
// count or by an amount, found through the caption the opener gave it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/statistics/CategoryFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::ui::TForm;

class CategoryBarChart : public CategoryFixture {
 protected:
  void SetUp() override {
    CategoryFixture::SetUp();
    AddInvoice(1, u"2024.01.10", 100, 27, 127);
    AddInvoice(2, u"2024.05.05", 300, 81, 381);
    AddInvoice(3, u"2024.05.20", 0, 0, 0);
  }
  static void Press(std::u16string_view Button) { tvl::ui::test::ClickOn(Chart().Button(Button)); }
};

TEST_F(CategoryBarChart, TheButtonsRedrawTheRunByCountOrAmount) {
  RunCategories(
      u"TForm181",
      {{1, {u"2024.01.01", u"2024.01.31"}},
       {2, {u"2024.05.01", u"2024.05.31"}},
       {3, {u"2025.01.01", u"2025.12.31"}}},
      [&](TForm& result) {
        OpenChart(result, [&] {
          EXPECT_THAT(Bars(), ElementsAre("1. dátum kat.=1", "2. dátum kat.=2", "3. dátum kat.=0"));
          Press(u"Button2");
          EXPECT_THAT(
              ChartTitle(),
              ElementsAre(u"Számla kelte dátum kategória szerinti megoszlás /Áfa végösszeg/"));
          EXPECT_THAT(Bars(),
                      ElementsAre("1. dátum kat.=27", "2. dátum kat.=81", "3. dátum kat.=0"));
          EXPECT_EQ(EnabledButtons(), "1011");
          Press(u"Button3");
          EXPECT_THAT(Bars(),
                      ElementsAre("1. dátum kat.=100", "2. dátum kat.=300", "3. dátum kat.=0"));
          EXPECT_THAT(ChartTitle(), ElementsAre(u"Számla kelte dátum kategória szerinti megoszlás "
                                                u"/Nettó végösszeg/"));
          EXPECT_EQ(EnabledButtons(), "1101");
          Press(u"Button4");
          EXPECT_THAT(Bars(),
                      ElementsAre("1. dátum kat.=127", "2. dátum kat.=381", "3. dátum kat.=0"));
          EXPECT_EQ(EnabledButtons(), "1110");
          Press(u"Button1");
          EXPECT_THAT(Bars(), ElementsAre("1. dátum kat.=1", "2. dátum kat.=2", "3. dátum kat.=0"));
          EXPECT_THAT(ChartTitle(), ElementsAre(u"Számla kelte dátum kategória szerinti megoszlás "
                                                u"/Előfordulás/"));
          EXPECT_EQ(EnabledButtons(), "0111");
        });
      });
}

// Each invoice opener by its caption: the title stem and label suffix the
// chart's own buttons use, which may differ from the opener's first chart.
TEST_F(CategoryBarChart, EveryInvoiceOpenerIsFoundByItsCaption) {
  struct Case {
    std::u16string_view Setup;
    CategoryFixture::Ranges Typed;
    std::u16string_view FirstTitle, Title;
    std::string FirstBar, Bar;
  } const cases[] = {
      {u"TForm181",
       {{1, {u"2024.01.01", u"2024.12.31"}}},
       u"Számla kelte dátum kategória szerinti megoszlás /Előfordulás/",
       u"Számla kelte dátum kategória szerinti megoszlás /Bruttó végösszeg/",
       "1. dátum kat.=3",
       "1. dátum kat.=508"},
      {u"TForm184",
       {{1, {u"2024.01.01", u"2024.12.31"}}},
       u"Teljesítés kelte dátum kategória szerinti megoszlás /Előfordulás/",
       u"Teljesítés kelte dátum kategória szerinti megoszlás /Bruttó végösszeg/",
       "1. dátum kat.=3",
       "1. dátum kat.=508"},
      {u"TForm186",
       {{1, {u"2024.01.01", u"2024.12.31"}}},
       u"Fizetési határidő dátum kategória szerinti megoszlás /Előfordulás/",
       u"Fizetési határido dátum kategória szerinti megoszlás /Bruttó végösszeg/",
       "1. dátum kat.=3",
       "1. dátum kat.=508"},
      {u"TForm188",
       {{1, {u"0", u"1000"}}},
       u"Nettó végösszeg összegkategória szerinti megoszlás /Előfordulás/",
       u"Nettó végösszeg kategória szerinti megoszlás /Bruttó végösszeg/",
       "1. összeg kat.=3",
       "1. össz. kat.=508"},
      {u"TForm190",
       {{1, {u"0", u"1000"}}},
       u"Áfa végösszeg összegkategória szerinti megoszlás /Előfordulás/",
       u"Áfa végösszeg kategória szerinti megoszlás /Bruttó végösszeg/",
       "1. összeg kat.=3",
       "1. össz. kat.=508"},
      {u"TForm192",
       {{1, {u"0", u"1000"}}},
       u"Bruttó végösszeg összegkategória szerinti megoszlás /Előfordulás/",
       u"Bruttó végösszeg kategória szerinti megoszlás /Bruttó végösszeg/",
       "1. összeg kat.=3",
       "1. össz. kat.=508"},
  };
  // The other two date fields hold the invoice date as well.
  auto& invoices = Table(u"Szamla");
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    invoices.Edit();
    const std::u16string date = invoices.FieldByName(u"SZLAKELET").AsString();
    invoices.FieldByName(u"TKELET").SetAsString(date);
    invoices.FieldByName(u"FIZHI").SetAsString(date);
    invoices.Post();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Setup));
    RunCategories(c.Setup, c.Typed, [&](TForm& result) {
      OpenChart(result, [&] {
        EXPECT_THAT(ChartTitle(), ElementsAre(c.FirstTitle));
        EXPECT_THAT(Bars(), ElementsAre(c.FirstBar));
        Press(u"Button4");
        EXPECT_THAT(ChartTitle(), ElementsAre(c.Title));
        EXPECT_THAT(Bars(), ElementsAre(c.Bar));
      });
    });
  }
}

TEST_F(CategoryBarChart, AnUnknownCaptionOnlyMovesTheDisabledButton) {
  TForm& chart = Form(u"TForm183");
  EXPECT_EQ(chart.Caption(), u" Számla adatok megoszlása /Dátumkategóriák szerint/ - Diagram:");
  EXPECT_THAT(ChartTitle(), ElementsAre(u"TDBChart"));
  EXPECT_EQ(Chart().Button(u"Button3").Caption(), u"Besz.-i ár");
  EXPECT_EQ(Chart().Button(u"Button1").Hint(), u"Tárolt mennyiség szerint !");
  // A run without amounts left its bars; its caption names no invoice grid.
  chart.SetCaption(u"Motor adatok megoszlása /árkategóriák szerint/ - Diagram: ");
  Chart().Series1().Add(4, u"1. Árkat.", tvl::ui::clRed);
  WhileShown(chart, [&] {
    Press(u"Button3");
    EXPECT_THAT(Bars(), ElementsAre("1. Árkat.=4"));
    EXPECT_THAT(ChartTitle(), ElementsAre(u"TDBChart"));
    EXPECT_EQ(EnabledButtons(), "1101");
  });
}

}  // namespace
}  // namespace tvl_test
