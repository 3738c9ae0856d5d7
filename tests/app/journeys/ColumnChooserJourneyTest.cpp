// The columns of the tabular motor overview as a clerk chooses them: a right
// click on the motor grid opens the menu of its 108 columns, a click on an
// item at its top, in its middle or at its very end hides that column and
// a second click brings it back in its place. The window goes quiet.
#include <string>

#include <QTableView>

#include "platform/ui/DBGrids.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Utf8;

class ColumnChooserJourney : public JourneyFixture {};

TEST_F(ColumnChooserJourney, EveryItemOfTheLongMenuHidesAndShowsItsColumn) {
  StoreMotors({u"M-1"}, [](tdb::components::TTdbTable&) {});
  struct Case {
    std::u16string_view Item, Field;
  };
  const Case cases[] = {
      {u"Szllt1", u"NYSZAM"}, {u"Szablyzegysg1", u"SZABEGYS"}, {u"Felvev1", u"FELVEV"}};
  bool shown = false;
  WhenShown(u"TForm111", [&](TForm& form) {
    shown = true;
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    for (const Case& c : cases) {
      SCOPED_TRACE(Utf8(c.Item));
      const int column = ColumnOf(grid, c.Field);
      ASSERT_GE(column, 0);
      tvl::ui::test::ChooseFromPopup(grid, c.Item);
      EXPECT_FALSE(grid.Column(column).Visible());
      EXPECT_TRUE(grid.View()->isColumnHidden(column)) << "the grid still shows it";
      tvl::ui::test::ChooseFromPopup(grid, c.Item);
      EXPECT_TRUE(grid.Column(column).Visible());
      EXPECT_EQ(ColumnOf(grid, c.Field), column) << "back in its place";
    }
    Shot(form, "column-chooser");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Táblázatos"});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
