// A lookup value and an address-book entry a second workstation (another
// process) holds while the clerk types into them: in the lookup dialog's
// grid and in the address-book modification window. The first keystroke
// meets the retry question; No leaves the row as stored, the window out of
// edit mode and the control showing the stored value again, so that Enter
// after the other station let go stores nothing of the refused keystroke.
// Then the clerk's correction is stored. Each window goes quiet.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

constexpr const char* kHeld =
    "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";

class HeldLookupJourney : public JourneyFixture {};

TEST_F(HeldLookupJourney, AHeldRowTakesNoKeystrokeUntilTheOtherStationLetsGo) {
  struct Case {
    const char* What;
    std::initializer_list<std::u16string_view> Menu;
    std::u16string_view Window, Table;
    // The held row's key field (its value is "Alap"), for the window and
    // for the other station.
    std::u16string_view KeyField;
    const char* Key;
    std::u16string_view Field;
    // Puts the focus where the clerk types: the grid's cell, whose text
    // the keys replace, or the end of the edit's text.
    std::function<void(TForm&)> Into;
    // The field's stored value, and what the control shows of it: the open
    // cell editor's text, or the cell's, or the edit's.
    std::u16string_view Held;
    std::function<std::u16string(TForm&)> Shown;
    // The correction typed once the other station let go, and the value
    // then stored.
    const char* Typed;
    std::u16string_view Corrected;
  };
  const Case cases[] = {
      {"a motor type in its lookup dialog",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Motor típus"},
       u"TForm3",
       u"T_Mtip",
       u"TIP",
       "TIP",
       u"TIP",
       [](TForm& form) { tvl::ui::test::ClickCell(Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1"), 0); },
       u"Alap",
       [](TForm& form) {
         const auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
         auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
         if (editor != nullptr && grid.View()->isAncestorOf(editor))
           return editor->text().toStdU16String();
         return grid.CellText(0, 0);
       },
       "Aszinkron",
       u"Aszinkron"},
      {"an address-book entry's street",
       {u"Címtár", u"Karbantartás", u"Módosítás"},
       u"TForm231",
       u"Cimtar",
       u"NEV",
       "NEV",
       u"UTCA",
       [this](TForm& form) {
         Click(EditOf(form, u"Cimtar", u"UTCA"));
         Key(Qt::Key_End);
       },
       u"Fő utca",
       [this](TForm& form) { return EditOf(form, u"Cimtar", u"UTCA").Text(); },
       " 2",
       u"Fő utca 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto& table = T(c.Table);
    table.Append();
    table.FieldByName(c.KeyField).SetAsString(u"Alap");
    if (c.Field != u"TIP") table.FieldByName(c.Field).SetAsString(u"Fő utca");
    table.Post();
    bool shown = false;
    WhenShown(c.Window, [&](TForm& form) {
      shown = true;
      {
        LockHolder other(DataDir(), tvl::ui::test::Utf8(c.Table), c.Key, "Alap");
        ASSERT_TRUE(other.Holding());
        size_t seen = Script.Boxes().size();
        Script.QueueAnswer(IDNO);
        c.Into(form);
        TypeText(QStringLiteral("X"));
        EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{kHeld});
        EXPECT_EQ(table.State(), tvl::db::TDataSetState::dsBrowse);
        EXPECT_EQ(c.Shown(form), c.Held);
        Shot(form, "held-" + tvl::ui::test::Utf8(c.Window));
        ExpectGoesQuiet();
        ASSERT_TRUE(other.Release());
      }
      size_t seen = Script.Boxes().size();
      // Enter once the row is free: the refused keystroke is not stored.
      Key(Qt::Key_Return);
      ExpectGoesQuiet();
      EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
      EXPECT_EQ(Stored(c.Table, c.Field), std::vector<std::u16string>{std::u16string(c.Held)});
      EXPECT_EQ(c.Shown(form), c.Held);
      c.Into(form);
      TypeText(QString::fromUtf8(c.Typed));
      Press(form, TNavigateBtn::nbPost);
      EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
      ExpectGoesQuiet();
    });
    ClickCommand(c.Menu);
    ASSERT_TRUE(shown);
    EXPECT_EQ(Stored(c.Table, c.Field), std::vector<std::u16string>{std::u16string(c.Corrected)});
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
