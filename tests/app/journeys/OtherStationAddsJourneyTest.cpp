// The clerk's lists stay open while a second workstation adds rows: a
// stator coil and a motor under the tabular motor overview, an item with
// its motor link and a second invoice under the invoice view. The refresh
// button brings them in: the counts, the motors, the coils of the motor
// shown, the invoice's items and links, and the next invoice with none of
// the first one's items. Each window goes quiet.
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Utf8;

// Each Add helper is handed the tables it writes, so the same code stores rows through the clerk's
// own tables, from T(), and through those opened by an OtherStation. The rows of both stations are
// therefore filled in alike.
class OtherStationAddsJourney : public JourneyFixture {
 protected:
  // The grid's column of Field, top to bottom.
  static std::vector<std::string> Column(const TForm& Form, std::u16string_view Grid,
                                         std::u16string_view Field) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(Form, Grid);
    const int col = ColumnOf(grid, Field);
    std::vector<std::string> cells;
    // A negative column stops the loop before its first cell, so a field without a column gives
    // the same empty list as a grid without rows. The empty lists expected for S2 mean something
    // because the same two columns gave rows for S1 just before.
    for (int row = 0; row < grid.RowCount() && col >= 0; ++row)
      cells.push_back(Utf8(grid.CellText(row, col)));
    return cells;
  }
  static void AddCoil(tdb::components::TTdbTable& Coils, std::u16string_view Motor,
                      std::u16string_view Name) {
    Coils.Append();
    Coils.FieldByName(u"NYSZAM").SetAsString(Motor);
    Coils.FieldByName(u"TEKMEGN").SetAsString(Name);
    Coils.Post();
  }
  static void AddInvoice(tdb::components::TTdbTable& Invoices, std::u16string_view Number) {
    Invoices.Append();
    Invoices.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
    Invoices.FieldByName(u"SZLASZ").SetAsString(Number);
    Invoices.Post();
  }
  // The item and its link carry the same supplier, invoice number and item number, which ties them
  // together. The invoice is fixed to S1, so an invoice stored under another number, such as S2,
  // has no items or links.
  static void AddItem(tdb::components::TTdbTable& Items, tdb::components::TTdbTable& Links,
                      int Item, std::u16string_view Name, std::u16string_view Motor) {
    Items.Append();
    Items.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
    Items.FieldByName(u"SZLASZ").SetAsString(u"S1");
    Items.FieldByName(u"TETSZ").SetAsInteger(Item);
    Items.FieldByName(u"MEGNEV").SetAsString(Name);
    Items.Post();
    Links.Append();
    Links.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
    Links.FieldByName(u"SZLASZ").SetAsString(u"S1");
    Links.FieldByName(u"TETSZ").SetAsInteger(Item);
    Links.FieldByName(u"TMOTOR").SetAsString(Motor);
    Links.Post();
  }
};

TEST_F(OtherStationAddsJourney, TheRefreshBringsInWhatTheOtherStationAdded) {
  StoreMotors({u"M-1"}, [](tdb::components::TTdbTable&) {});
  AddCoil(T(u"Motor_Allr_tek"), u"M-1", u"C-1");
  AddInvoice(T(u"Szamla"), u"S1");
  AddItem(T(u"Szamla_Tet"), T(u"Szamla_Tet_Mtars"), 1, u"Csapágy", u"M-1");

  // The checks sit in a callback that runs only if the window appears. Without this flag, a
  // command that opened nothing would skip them all and the test would still pass.
  bool listed = false;
  WhenShown(u"TForm111", [&](TForm& form) {
    listed = true;
    EXPECT_EQ(Column(form, u"DBGrid2", u"TEKMEGN"), std::vector<std::string>{"C-1"});
    {
      // The inner block ends the second station before the refresh is pressed, so its rows are
      // already posted and its tables are out of use by then.
      OtherStation other;
      AddCoil(other.Open(u"Motor_Allr_tek"), u"M-1", u"C-2");
      auto& motors = other.Open(u"Motor");
      motors.Append();
      motors.FieldByName(u"NYSZAM").SetAsString(u"M-2");
      motors.Post();
    }
    Press(form, TNavigateBtn::nbRefresh);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
    EXPECT_EQ(Column(form, u"DBGrid1", u"NYSZAM"), (std::vector<std::string>{"M-1", "M-2"}));
    // C-2 belongs to M-1, so seeing both coils shows that the refresh reread the dependent grid
    // too and stayed on M-1; M-2 has no coils.
    EXPECT_EQ(Column(form, u"DBGrid2", u"TEKMEGN"), (std::vector<std::string>{"C-1", "C-2"}));
    Shot(form, "other-station-adds-coil");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Táblázatos"});
  EXPECT_TRUE(listed);

  bool viewed = false;
  WhenShown(u"TForm146", [&](TForm& form) {
    viewed = true;
    EXPECT_EQ(Column(form, u"DBGrid1", u"MEGNEV"), std::vector<std::string>{"Csapágy"});
    {
      OtherStation other;
      // Item 2 follows the item 1 stored at the start, and its link names M-2, the motor added
      // during the first window.
      AddItem(other.Open(u"Szamla_Tet"), other.Open(u"Szamla_Tet_Mtars"), 2, u"Tekercs", u"M-2");
      AddInvoice(other.Open(u"Szamla"), u"S2");
    }
    Press(form, TNavigateBtn::nbRefresh);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
    // The count is now 2, yet S1 must still be the invoice shown, since the item checks below and
    // the step to S2 start from it.
    EXPECT_EQ(EditOf(form, u"Szamla", u"SZLASZ").Text(), u"S1");
    EXPECT_EQ(Column(form, u"DBGrid1", u"MEGNEV"),
              (std::vector<std::string>{"Csapágy", "Tekercs"}));
    EXPECT_EQ(Column(form, u"DBGrid2", u"TMOTOR"), (std::vector<std::string>{"M-1", "M-2"}));
    Shot(form, "other-station-adds-item");
    Press(form, TNavigateBtn::nbNext);
    EXPECT_EQ(EditOf(form, u"Szamla", u"SZLASZ").Text(), u"S2");
    EXPECT_EQ(Column(form, u"DBGrid1", u"MEGNEV"), std::vector<std::string>{});
    EXPECT_EQ(Column(form, u"DBGrid2", u"TMOTOR"), std::vector<std::string>{});
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Számla", u"Áttekintés", u"Normál"});
  EXPECT_TRUE(viewed);
  // Checked once at the end, this covers both windows: neither the refreshes nor the step to S2
  // may raise a message.
  EXPECT_TRUE(Script.Boxes().empty())
      << Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
