// Statistics as a clerk asks for them: the motors by manufacturer with a
// double click into the pie against the whole; then the invoices in date
// categories typed into the set-up window, the run, and its bar chart.
// Each window goes quiet once the clerk stops.
#include <QTableView>

#include <string>
#include <vector>

#include "app/statistics/StatisticsForms.h"
#include "platform/chart/Series.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

// Follows two chains of windows from the menu down to a chart and checks the points of its series.
// SetUp stores four motors of two makers and three invoices, chosen so that the chart figures can
// be counted by hand. Within a chain the handler of one window registers the handler of the next
// before the click that opens it. Flags set in the innermost handlers prove that each chain
// reached its chart.
class StatisticsJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    int number = 0;
    // std::pair turns both literals into plain pointers, so names of different length still make
    // one list type. The number runs on across the makers: Ganz gets M-1 to M-3, Tungsram M-4.
    for (auto [maker, count] : {std::pair{u"Ganz", 3}, std::pair{u"Tungsram", 1}})
      for (int i = 0; i < count; ++i) {
        auto& motor = T(u"Motor");
        motor.Append();
        motor.FieldByName(u"NYSZAM").SetAsString(u"M-" + tvl::db::IntToStr(++number));
        motor.FieldByName(u"GYART").SetAsString(maker);
        motor.Post();
      }
    // One date lies in January and two in May, which gives the two categories typed in the test
    // different counts.
    for (auto [invoice, date] : {std::pair{u"S1", u"2024.01.10"}, std::pair{u"S2", u"2024.05.05"},
                                 std::pair{u"S3", u"2024.05.20"}}) {
      auto& szamla = T(u"Szamla");
      szamla.Append();
      szamla.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
      szamla.FieldByName(u"SZLASZ").SetAsString(invoice);
      szamla.FieldByName(u"SZLAKELET").SetAsString(date);
      szamla.FieldByName(u"SUMNETT").SetAsInteger(100);
      szamla.Post();
    }
  }
  static void DoubleClickRow(TForm& Form, std::u16string_view Key) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(Form, u"DBGrid1");
    for (int row = 0; row < grid.RowCount(); ++row)
      if (grid.CellText(row, 0) == Key) {
        // The cell's rectangle is in viewport coordinates, so both clicks must be sent to the
        // viewport and not to the view itself.
        const QRect cell = grid.View()->visualRect(grid.View()->model()->index(row, 0));
        QTest::mouseClick(grid.View()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid.View()->viewport(), Qt::LeftButton, {}, cell.center());
        return;
      }
    // Reached only when no row matched, as a match returns above. The failure does not stop the
    // test, but no chart opens and the flag checked later fails as well.
    ADD_FAILURE() << "no row " << tvl::ui::test::Utf8(Key);
  }
};

TEST_F(StatisticsJourney, PieOfTheMakersAndBarsOfTheInvoiceDates) {
  bool pie = false;
  WhenShown(u"TForm207", [&](TForm& form) {
    Shot(form, "statistics-makers");
    WhenShown(u"TForm178", [&](TForm& shown) {
      pie = true;
      auto& share = *tvl::app::Forms().Coupling<tvl::app::statistics::IShareOfWhole>(u"TForm178");
      // Ganz has three of the four motors; the other point stands for what is left.
      EXPECT_EQ(share.Series1().Count(), 2) << "the maker against the rest";
      Shot(shown, "statistics-pie");
      ExpectGoesQuiet();
    });
    DoubleClickRow(form, u"Ganz");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Statisztika", u"Motor adatok", u"Megoszlás", u"Gyártó"});
  EXPECT_TRUE(pie);

  bool bars = false;
  WhenShown(u"TForm181", [&](TForm& setup) {
    // Two date categories, each end clicked into and typed.
    const char* ends[] = {"20240101", "20240131", "20240501", "20240531"};
    for (int i = 0; i < 4; ++i) {
      auto& edit = Ctl<tvl::ui::TMaskEdit>(setup, u"MaskEdit" + tvl::db::IntToStr(i + 1));
      Click(edit);
      TypeText(QString::fromLatin1(ends[i]));
      EXPECT_EQ(edit.Text().substr(0, 4), u"2024");
    }
    Shot(setup, "statistics-categories");
    // The name of the result window is looked up in the application's own table. If TForm181 had
    // no entry there, no handler would be set and bars would stay false.
    for (const auto& desc : tvl::app::statistics::CategoryWindows())
      if (desc.ClassName == std::u16string_view(u"TForm181")) {
        // This handler runs at the click after the loop, when desc is out of scope, so its body
        // must not use desc.
        WhenShown(desc.ResultWindow, [&](TForm& shown) {
          Shot(shown, "statistics-category-result");
          WhenShown(u"TForm183", [&](TForm& chart) {
            bars = true;
            auto& coupling =
                *tvl::app::Forms().Coupling<tvl::app::statistics::ICategoryChart>(u"TForm183");
            // The size is asserted because the two points are read next: S1 falls into January and
            // gives 1, S2 and S3 fall into May and give 2.
            ASSERT_EQ(coupling.Series1().Count(), 2);
            EXPECT_EQ(coupling.Series1().Point(0).Value, 1);
            EXPECT_EQ(coupling.Series1().Point(1).Value, 2);
            Shot(chart, "statistics-bars");
            ExpectGoesQuiet();
          });
          Click(Ctl<tvl::ui::TButton>(shown, u"BitBtn2"));
        });
      }
    // The click has to come last, after the four dates are typed and the handler for the result
    // window is registered.
    Click(Ctl<tvl::ui::TButton>(setup, u"BitBtn2"));
  });
  ClickCommand({u"Statisztika", u"Számla adatok", u"Megoszlás", u"Számla kelte"});
  EXPECT_TRUE(bars);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
