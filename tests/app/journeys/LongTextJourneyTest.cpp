// Texts longer than their column, with the Hungarian letters the tables
// keep in their code page (őűŐŰ among them), typed into each lookup dialog
// as a clerk types them: the row stores as much of the text as its column
// holds, every letter intact, and the dialog then shows exactly what is
// stored. Another dialog shown afterwards finds the same text.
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

class LongTextJourney : public JourneyFixture {};

TEST_F(LongTextJourney, ALookupRowKeepsWhatItsColumnHoldsAndShowsIt) {
  const QString typed =
      QStringLiteral("Őrlőmű hűtőventilátor ŰRTARTÁLY fűtőszál ötödik öblítő égő áramkör");
  for (const tvl::app::TLookupDesc& desc : tvl::app::LookupTables()) {
    SCOPED_TRACE(Utf8(desc.Title));
    const int width = T(desc.Table).FieldByName(desc.Field).Size();
    ASSERT_LT(width, typed.size()) << "the text is longer than the column";
    const std::u16string kept = typed.left(width).toStdU16String();
    bool walked = false;
    WhenShown(desc.DialogClass, [&](TForm& form) {
      walked = true;
      Press(form, TNavigateBtn::nbInsert);
      TypeText(typed);
      Press(form, TNavigateBtn::nbPost);
      auto& grid = Ctl<TDBGrid>(form, u"DBGrid1");
      EXPECT_EQ(Utf8(grid.CellText(grid.Row(), 0)), Utf8(kept)) << "shown as stored";
      Shot(form, "long-text-" + Utf8(desc.Table));
      ExpectGoesQuiet();
    });
    ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", desc.Title});
    EXPECT_TRUE(walked);
    EXPECT_EQ(Stored(desc.Table, desc.Field), std::vector<std::u16string>{kept});

    // Shown again, the dialog reads the row back from the table.
    WhenShown(desc.DialogClass, [&](TForm& form) {
      auto& grid = Ctl<TDBGrid>(form, u"DBGrid1");
      EXPECT_EQ(Utf8(grid.CellText(0, 0)), Utf8(kept));
      ExpectGoesQuiet();
    });
    ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", desc.Title});
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
