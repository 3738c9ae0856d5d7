// Escape as a clerk uses it in the editable grid of a lookup dialog: a
// stored value typed over, a new row begun with "+", each given up with
// Escape, in the cell editor or after Enter took the text into the row;
// the dialog is closed, and only what was there before is stored.
#include <QCoreApplication>

#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TDBGrid;
using tvl::ui::TDBNavigator;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class EscapeJourney : public JourneyFixture {
 protected:
  // A key, then what it set going in the event loop, as before the next
  // key a clerk presses (Enter hands the cell's text on from there).
  static void KeyAndWait(Qt::Key Which) {
    Key(Which);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
};

TEST_F(EscapeJourney, EscapeInTheGridGivesUpTheChangeOfTheRow) {
  struct Case {
    const char* Name;
    bool NewRow;      // begun with "+", else the stored row typed over
    bool EnterFirst;  // Enter took the text into the row before Escape
  };
  const Case cases[] = {{"typed over, Escape in the cell", false, false},
                        {"typed over, Enter, Escape", false, true},
                        {"new row, Escape in the cell", true, false},
                        {"new row, Enter, Escape", true, true}};
  auto& types = T(u"T_Mtip");
  types.Append();
  types.FieldByName(u"TIP").SetAsString(u"Alap");
  types.Post();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool shown = false;
    WhenShown(u"TForm3", [&](TForm& form) {
      shown = true;
      auto& grid = Ctl<TDBGrid>(form, u"DBGrid1");
      if (c.NewRow)
        tvl::ui::test::Press(Ctl<TDBNavigator>(form, u"DBNavigator1"), TNavigateBtn::nbInsert);
      else
        tvl::ui::test::ClickCell(grid, 0);
      TypeText(QStringLiteral("Átírt"));
      if (c.EnterFirst) KeyAndWait(Qt::Key_Return);
      KeyAndWait(Qt::Key_Escape);
      EXPECT_EQ(types.State(), tvl::db::TDataSetState::dsBrowse);
      EXPECT_EQ(grid.RowCount(), 1);
      EXPECT_EQ(grid.CellText(0, 0), u"Alap");
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
    });
    ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Motor típus"});
    EXPECT_TRUE(shown);
    EXPECT_EQ(Stored(u"T_Mtip", u"TIP"), std::vector<std::u16string>{u"Alap"});
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
