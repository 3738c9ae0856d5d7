// The lookup tables kept as a clerk keeps them: each of the ten dialogs
// from the main menu, "+" and the type typed without Enter, posted with the
// navigator's button; a second value typed after a click into the new cell;
// a third one cancelled. The stored rows are read back and every dialog goes
// quiet once the clerk stops.
//
// Escape as a clerk uses it in the editable grid of a lookup dialog: a
// stored value typed over, a new row begun with "+", each given up with
// Escape, in the cell editor or after Enter took the text into the row;
// the dialog is closed, and only what was there before is stored.
#include <QCoreApplication>

#include <string>
#include <vector>

#include "app/shell/LookupForms.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TDBGrid;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;
using tvl::ui::test::Utf8;

class LookupJourney : public JourneyFixture {
 protected:
  static void ClickCurrentCell(TForm& Form) {
    auto& grid = Ctl<TDBGrid>(Form, u"DBGrid1");
    tvl::ui::test::ClickCell(grid, grid.Row());
  }
};

TEST_F(LookupJourney, EveryLookupDialogStoresWhatIsTypedAndGoesQuiet) {
  for (const tvl::app::TLookupDesc& desc : tvl::app::LookupTables()) {
    SCOPED_TRACE(Utf8(desc.Title));
    bool walked = false;
    WhenShown(desc.DialogClass, [&](TForm& form) {
      walked = true;
      auto& close = Ctl<tvl::ui::TButton>(form, u"BitBtn1");
      // "+" and typing at once: the new row's cell has the focus.
      Press(form, TNavigateBtn::nbInsert);
      TypeText(QStringLiteral("Első érték"));
      Press(form, TNavigateBtn::nbPost);
      // "+", a click into the new cell, typing, the post button.
      Press(form, TNavigateBtn::nbInsert);
      ClickCurrentCell(form);
      TypeText(QStringLiteral("Második érték"));
      Press(form, TNavigateBtn::nbPost);
      // "+", typing, the cancel button: nothing is kept.
      Press(form, TNavigateBtn::nbInsert);
      TypeText(QStringLiteral("Elvetett"));
      Press(form, TNavigateBtn::nbCancel);
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
      Shot(form, "lookup-" + Utf8(desc.Table));
      ExpectGoesQuiet();
      Click(close);
    });
    ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", desc.Title});
    EXPECT_TRUE(walked);
    EXPECT_FALSE(tvl::app::Forms().Form(desc.DialogClass).Showing())
        << "Befejezés closed the dialog";
    EXPECT_EQ(Stored(desc.Table, desc.Field),
              (std::vector<std::u16string>{u"Első érték", u"Második érték"}));
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

class EscapeJourney : public LookupJourney {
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
        Press(form, TNavigateBtn::nbInsert);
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
