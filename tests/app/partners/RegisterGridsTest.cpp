// The grid views of the partner and invoice registers: menu positions that
// count separators against columns that do not, hidden columns kept across
// showings, "Normál", and the invoice grid's items and links following the
// selected invoice.
#include "platform/ui/Menus.h"
#include "tests/app/partners/BrowseFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::TAlignment;
using tvl::ui::TDBGrid;
using tvl::ui::TForm;

class RegisterGrids : public BrowseFixture {
 protected:
  TDBGrid& Grid(TForm& Form, std::u16string_view Name) { return Get<TDBGrid>(Form, Name); }
  // Chooses the item at Position of the grid's menu, separators counted.
  void Choose(TDBGrid& Grid, int Position) { tvl::ui::test::ChooseFromPopup(Grid, u"", Position); }
};

TEST_F(RegisterGrids, MenuPositionsCountSeparatorsColumnsDoNot) {
  struct Case {
    std::u16string_view Form, Grid;
    int Columns, MenuItems, Centred;
    int Position, Column;
    std::u16string_view Item, Title;
  };
  const Case cases[] = {
      {u"TForm135", u"DBGrid1", 11, 15, 3, 8, 6, u"Ház szám", u"Ház szám"},
      {u"TForm135", u"DBGrid1", 11, 15, 3, 14, 10, u"Internet", u"Internet"},
      {u"TForm136", u"DBGrid1", 8, 11, 0, 7, 5, u"Ügyintéző", u"Ügyintéző"},
      {u"TForm238", u"DBGrid1", 10, 14, 2, 2, 1, u"Típus", u"Típus"},
      {u"TForm148", u"DBGrid1", 18, 25, 7, 5, 3, u"Irányító szám", u"Ir. sz."},
      {u"TForm148", u"DBGrid1", 18, 25, 7, 24, 17, u"Bruttó összesen", u"Bruttó összesen"},
      {u"TForm148", u"DBGrid2", 10, 13, 7, 12, 9, u"Megjegyzés", u"Megjegyzés"},
  };
  AddInvoice(u"Kovács Kft", u"K-1", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Form) + " " + std::to_string(c.Position));
    TForm& form = Form(c.Form);
    TDBGrid& grid = Grid(form, c.Grid);
    ASSERT_EQ(grid.ColumnCount(), c.Columns);
    auto& items = grid.PopupMenu()->Items();
    ASSERT_EQ(items.Count(), c.MenuItems);
    int centred = 0;
    for (int i = 0; i < grid.ColumnCount(); ++i)
      centred += grid.Column(i).Alignment() == TAlignment::taCenter ? 1 : 0;
    EXPECT_EQ(centred, c.Centred);
    EXPECT_EQ(items.Item(c.Position).Caption(), c.Item);
    EXPECT_EQ(grid.Column(c.Column).Title(), c.Title);
    WhileShown(form, [&] {
      Choose(grid, c.Position);
      EXPECT_FALSE(items.Item(c.Position).Checked());
      for (int i = 0; i < grid.ColumnCount(); ++i)
        EXPECT_EQ(grid.Column(i).Visible(), i != c.Column) << i;
    });
    // Kept for the next showing, then shown again.
    WhileShown(form, [&] {
      EXPECT_FALSE(grid.Column(c.Column).Visible());
      Choose(grid, c.Position);
      EXPECT_TRUE(grid.Column(c.Column).Visible());
    });
  }
  // The links grid has no menu.
  EXPECT_EQ(Grid(Form(u"TForm148"), u"DBGrid3").PopupMenu(), nullptr);
}

TEST_F(RegisterGrids, PartnerGridCountsAndSwitchesToTheViewOnTheSelectedRow) {
  TForm& grid = Form(u"TForm135");
  auto& suppliers = Table(u"Szall");
  suppliers.SetIndexName(u"SZALL");
  WhileShown(grid, [&] {
    EXPECT_EQ(Label(grid, u"Label2"), u"2");
    suppliers.Last();
    std::u16string shown;
    OnShown(u"Form133", [&] {
      shown = Text(Form(u"TForm133"), u"DBEdit1");
      tvl::ui::test::Press(Navigator(Form(u"TForm133")), tvl::ui::TNavigateBtn::nbFirst);
    });
    Click(grid, u"BitBtn2");
    EXPECT_EQ(shown, u"Szabó Bt");
    EXPECT_EQ(suppliers.FieldByName(u"SZALL").AsString(), u"Kovács Kft")
        << "the grid shows the record last shown in the view";
    AddSupplier(u"Új Kft", u"", u"Pécs");
    tvl::ui::test::Press(Navigator(grid), tvl::ui::TNavigateBtn::nbRefresh);
    EXPECT_EQ(Label(grid, u"Label2"), u"3");
  });
}

TEST_F(RegisterGrids, InvoiceItemsFollowTheSelectedInvoiceWhileTheGridIsActive) {
  AddSupplier(u"O'Brien Kft", u"", u"Győr");
  AddInvoice(u"Kovács Kft", u"K-1", {{u"Csapágy", 1000, 27, 270, 1270}}, {{1, u"M-1"}});
  AddInvoice(u"O'Brien Kft", u"O-1", {{u"Ék", 200, 27, 54, 254}, {u"Szíj", 100, 27, 27, 127}},
             {{2, u"M-2"}});
  AddInvoice(u"Szabó Bt", u"S-1", {});
  auto& invoices = Table(u"Szamla");
  invoices.SetIndexName(u"SZALL");
  invoices.First();
  TForm& grid = Form(u"TForm148");
  WhileShown(grid, [&] {
    EXPECT_EQ(Label(grid, u"Label2"), u"3");
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), ElementsAre(u"Csapágy"));
    // Each move refills the item and link grids at once; a supplier with
    // an apostrophe still selects its own rows.
    invoices.Next();
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), ElementsAre(u"Ék", u"Szíj"));
    EXPECT_THAT(Shown(u"Szamla_Tet_Mtars", u"TMOTOR"), ElementsAre(u"M-2"));
    tvl::ui::test::SaveScreenshot(grid, "partners", "TForm148");
    invoices.Next();
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), IsEmpty());
    EXPECT_THAT(Shown(u"Szamla_Tet_Mtars", u"TMOTOR"), IsEmpty());
    // The filter hides the current invoice: the items follow the new one.
    TForm& filter = Form(u"TForm164");
    OnShown(filter.Name(), [&] { SetFilter(filter, {{u"Számla szám", u"=", u"K-1", u""}}); });
    Click(grid, u"SpeedButton1");
    EXPECT_EQ(Label(grid, u"Label2"), u"1");
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), ElementsAre(u"Csapágy"));
    // The print button publishes the current invoice on the sheet.
    bool previewed = false;
    OnShown(tvl::report::TReport::PreviewFormName, [&] { previewed = true; });
    Click(grid, u"SpeedButton2");
    EXPECT_TRUE(previewed);
    EXPECT_EQ(tvl::app::Reports().LabelCaption(u"TQuickReport147", u"QRLabel15"), u"K-1");
    EXPECT_EQ(tvl::app::Reports().LabelCaption(u"TQuickReport147", u"QRLabel49"), u"1270");
  });
  // Not active any more: moving leaves the items where the grid left them.
  invoices.SetFiltered(false);
  invoices.Last();
  EXPECT_TRUE(Table(u"Szamla_Tet_Mtars").Filtered());
  EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), ElementsAre(u"Csapágy"));
  EXPECT_THAT(TakeBoxes(), IsEmpty());
}

}  // namespace
}  // namespace tvl_test
