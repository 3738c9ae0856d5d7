// The lookup tables kept as a clerk keeps them: each of the ten dialogs
// from the main menu, "+" and the type typed without Enter, posted with the
// navigator's button; a second value typed after a click into the new cell;
// a third one cancelled. The stored rows are read back and every dialog goes
// quiet once the clerk stops.
#include "app/shell/LookupForms.h"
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
using tvl::ui::test::Utf8;

class LookupJourney : public JourneyFixture {
 protected:
  static void Press(TForm& Form, TNavigateBtn Button) {
    tvl::ui::test::Press(Ctl<TDBNavigator>(Form, u"DBNavigator1"), Button);
  }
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

}  // namespace
}  // namespace tvl_test
