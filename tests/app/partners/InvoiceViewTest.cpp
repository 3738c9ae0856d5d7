// The invoice view and the invoice reports: items and links following the
// shown invoice, the filter, the supplier and motor double clicks, the
// sheet of one invoice and the lists with each invoice's own items.
#include "platform/report/ReportPreview.h"
#include "tests/app/partners/BrowseFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;

// Drives the invoice view TForm146 and the reports from MakeRegisterReport against two seeded
// invoices, K-1 with two items and two links, and S-1 with one of each. The window is modal, so
// the steps of a test run as a callback while it shows, and a script for a further window or an
// answer to a box is queued before the click that needs it. Checks read the controls and also the
// tables behind them, whose current record, filter and index are the state that view, grids and
// reports share. SetUp leaves K-1 current, and the tests start from there.
class InvoiceView : public BrowseFixture {
 protected:
  void SetUp() override {
    BrowseFixture::SetUp();
    // The numbers of an item are net, tax percent, tax and gross: 1000 at 27 percent gives 270 and
    // 1270. The sheet test adds these up.
    AddInvoice(u"Kovács Kft", u"K-1",
               {{u"Csapágy", 1000, 27, 270, 1270}, {u"Ék", 200, 27, 54, 254}},
               {{1, u"M-1"}, {1, u"M-2"}});
    AddInvoice(u"Szabó Bt", u"S-1", {{u"Tekercs", 500, 5, 25, 525}}, {{1, u"M-9"}});
    // Adding S-1 made it the current record, so without this step the address below would be
    // written to the wrong invoice.
    PositionOn(u"K-1");
    auto& invoices = Table(u"Szamla");
    invoices.Edit();
    // The four address fields are stored apart; the sheet test expects them joined as "6000
    // Kecskemét Fő u. 1".
    invoices.FieldByName(u"IRSZ").SetAsString(u"6000");
    invoices.FieldByName(u"TELEP").SetAsString(u"Kecskemét");
    invoices.FieldByName(u"UTCA").SetAsString(u"Fő u.");
    invoices.FieldByName(u"HAZSZ").SetAsString(u"1");
    invoices.Post();
    // In supplier order K-1 comes before S-1, which gives the navigator's next and first buttons a
    // fixed meaning in the tests.
    Table(u"Szamla").SetIndexName(u"SZALL");
    Table(u"Szamla").First();
  }
};

TEST_F(InvoiceView, NavigatingKeepsItemsAndLinksOnTheShownInvoice) {
  TForm& view = Form(u"TForm146");
  WhileShown(view, [&] {
    EXPECT_EQ(Label(view, u"Label2"), u"2");
    EXPECT_EQ(Text(view, u"DBEdit1"), u"Kovács Kft");
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), ElementsAre(u"Csapágy", u"Ék"));
    EXPECT_THAT(Shown(u"Szamla_Tet_Mtars", u"TMOTOR"), ElementsAre(u"M-1", u"M-2"));
    tvl::ui::test::SaveScreenshot(view, "partners", "TForm146");
    // Moving the invoice table must refilter both detail tables; the item and link names differ
    // between the invoices, so a stale filter would show.
    tvl::ui::test::Press(Navigator(view), TNavigateBtn::nbNext);
    EXPECT_EQ(Text(view, u"DBEdit8"), u"S-1");
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), ElementsAre(u"Tekercs"));
    EXPECT_THAT(Shown(u"Szamla_Tet_Mtars", u"TMOTOR"), ElementsAre(u"M-9"));
    tvl::ui::test::Press(Navigator(view), TNavigateBtn::nbFirst);
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), ElementsAre(u"Csapágy", u"Ék"));
    // An invoice stored meanwhile (it becomes current) counts after the
    // refresh button, and the items follow it.
    AddInvoice(u"Szabó Bt", u"S-2", {});
    tvl::ui::test::Press(Navigator(view), TNavigateBtn::nbRefresh);
    EXPECT_EQ(Label(view, u"Label2"), u"3");
    EXPECT_EQ(Text(view, u"DBEdit8"), u"S-2");
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), IsEmpty());
  });
  // Closing switches the link filter off; the items keep the last invoice.
  EXPECT_FALSE(Table(u"Szamla_Tet_Mtars").Filtered());
  // Links of both invoices are visible again, two of K-1 and one of S-1; S-2 brought none.
  EXPECT_THAT(Shown(u"Szamla_Tet_Mtars", u"TMOTOR"), ElementsAre(u"M-1", u"M-2", u"M-9"));
  // The item filter stays on and still points at S-2, which has no items, hence the empty list.
  EXPECT_TRUE(Table(u"Szamla_Tet").Filtered());
  EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), IsEmpty());
}

TEST_F(InvoiceView, AFilterMatchingNothingEmptiesCountAndGrids) {
  TForm& view = Form(u"TForm146");
  WhileShown(view, [&] {
    TForm& filter = Form(u"TForm164");
    // The click below opens the filter window modally, so the script that fills it in has to be
    // waiting beforehand.
    OnShown(filter.Name(), [&] { SetFilter(filter, {{u"Szállító", u"=", u"Senki", u""}}); });
    Click(view, u"SpeedButton1");
    EXPECT_EQ(Label(view, u"Label2"), u"0");
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), IsEmpty());
    EXPECT_THAT(Shown(u"Szamla_Tet_Mtars", u"TMOTOR"), IsEmpty());
    // Back on: the items follow the invoice that becomes current.
    OnShown(filter.Name(), [&] { SetFilter(filter, {{u"Számla szám", u"=", u"S-1", u""}}); });
    Click(view, u"SpeedButton1");
    EXPECT_EQ(Label(view, u"Label2"), u"1");
    EXPECT_THAT(Shown(u"Szamla_Tet", u"MEGNEV"), ElementsAre(u"Tekercs"));
  });
  // An empty result is reported by the zero count and the empty grids alone, without a message
  // box.
  EXPECT_THAT(TakeBoxes(), IsEmpty());
}

TEST_F(InvoiceView, SupplierDoubleClickFindsTheSupplierOrSaysItIsGone) {
  TForm& view = Form(u"TForm146");
  WhileShown(view, [&] {
    std::u16string shown;
    // Read while Form133 is open, to catch the record the double click moved to. If the window
    // never opened, the string would stay empty and the comparison would fail.
    OnShown(u"Form133", [&] { shown = Table(u"Szall").FieldByName(u"SZALL").AsString(); });
    QTest::mouseDClick(Get<tvl::ui::TControl>(view, u"DBEdit1").Handle(), Qt::LeftButton);
    EXPECT_EQ(shown, u"Kovács Kft");
    EXPECT_THAT(TakeBoxes(), IsEmpty());
  });
  // The supplier is renamed in its register; the invoice keeps the old name.
  auto& suppliers = Table(u"Szall");
  // FindKey searches by the active index, so the name index has to be chosen before the lookup.
  suppliers.SetIndexName(u"SZALL");
  // An ASSERT, because going on after a failed search would rename whichever supplier happens to
  // be current.
  ASSERT_TRUE(suppliers.FindKey({tvl::db::TVariant(std::u16string(u"Kovács Kft"))}));
  suppliers.Edit();
  suppliers.FieldByName(u"SZALL").SetAsString(u"Kovács és Társa Kft");
  suppliers.Post();
  // Back to K-1, whose stored supplier name no longer has a match in the register.
  Table(u"Szamla").First();
  WhileShown(view, [&] {
    AnswerOk();
    QTest::mouseDClick(Get<tvl::ui::TControl>(view, u"DBEdit1").Handle(), Qt::LeftButton);
    EXPECT_THAT(TakeBoxes(),
                ElementsAre("Szállító keresés: Nincs ilyen szállító az adatbázisban !!!"));
  });
}

TEST_F(InvoiceView, LinkDoubleClickShowsTheMotorFoundOrSaysItIsGone) {
  TForm& view = Form(u"TForm146");
  WhileShown(view, [&] {
    auto& grid = Get<tvl::ui::TDBGrid>(view, u"DBGrid2");
    std::u16string shown;
    OnShown(u"Form74", [&] { shown = Table(u"Motor").FieldByName(u"NYSZAM").AsString(); });
    // The second link is chosen on purpose: a lookup that always took the first one would report
    // M-1.
    Table(u"Szamla_Tet_Mtars").Last();
    tvl::ui::test::DoubleClickGrid(grid);
    EXPECT_EQ(shown, u"M-2");
    // The next invoice links a motor the register does not hold.
    tvl::ui::test::Press(Navigator(view), TNavigateBtn::nbNext);
    AnswerOk();
    tvl::ui::test::DoubleClickGrid(grid);
    EXPECT_THAT(TakeBoxes(), ElementsAre("Motor keresés: Nincs ilyen motor az adatbázisban !!!"));
  });
}

TEST_F(InvoiceView, SheetPrintsTheShownInvoiceItemsLinksAndTotals) {
  TForm& view = Form(u"TForm146");
  // Stays 0 if the preview never opens, so the last check of the test also proves that it did.
  int pages = 0;
  WhileShown(view, [&] {
    OnShown(tvl::report::TReport::PreviewFormName, [&] {
      auto& preview =
          dynamic_cast<tvl::report::TReportPreview&>(*tvl::ui::Application().ActiveForm());
      pages = preview.PageCount();
      tvl::ui::test::SaveScreenshot(preview, "partners", "Sheet147-p1");
    });
    Click(view, u"SpeedButton2");
    // The same sheet as the preview's, from the captions the view set.
    auto sheet = tvl::app::partners::MakeRegisterReport(147);
    const std::string text = ReportText(*sheet);
    EXPECT_EQ(Count(text, "name=\"SubDetailBand1\""), 2) << "two item lines";
    EXPECT_EQ(Count(text, "name=\"SubDetailBand3\""), 2) << "two link lines";
    EXPECT_THAT(text, HasSubstr("Tárolt számla adatai"));
    EXPECT_THAT(text, HasSubstr(">Kovács Kft<"));
    EXPECT_THAT(text, HasSubstr("name=\"QRLabel9\">6000 Kecskemét Fő u. 1<"));
    // Net total of the two items: 1000 + 200 = 1200. In the same way the tax is 270 + 54 = 324 and
    // the gross 1270 + 254 = 1524.
    EXPECT_THAT(text, HasSubstr("name=\"QRLabel45\">1200<"));
    EXPECT_THAT(text, HasSubstr("name=\"QRLabel47\">324<"));
    EXPECT_THAT(text, HasSubstr("name=\"QRLabel49\">1524<"));
    EXPECT_THAT(text, HasSubstr(">M-2<"));
    // This item belongs to S-1, so finding it would mean the sheet ignored the invoice filter.
    EXPECT_THAT(text, Not(HasSubstr("Tekercs")));
    EXPECT_THAT(text, HasSubstr("1. oldal"));
  });
  EXPECT_EQ(pages, 1);
}

TEST_F(InvoiceView, ListsPrintEachInvoiceWithItsOwnItems) {
  Table(u"Szamla").Refresh();
  struct Case {
    int Number;
    // Expected numbers of printed bands over both invoices: 2 + 1 items, 2 + 1 links, and one
    // totals band for each invoice.
    int Items, Links, Totals;
    const char* Subtitle;
  };
  const Case cases[] = {
      {149, 0, 0, 0, " /Egyszerűsített lista/"},
      {150, 3, 0, 2, " /Középszintű lista/"},
      {151, 3, 3, 2, " /Teljes lista/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Number);
    // The flag is set before the report is made and holds until its text is produced; 149, the
    // list without items, runs with 0.
    FData->v_qr150 = c.Number == 149 ? 0 : 1;
    auto list = tvl::app::partners::MakeRegisterReport(c.Number);
    const std::string text = ReportText(*list);
    // Put back before the checks, since a failing ASSERT_NE leaves the test at once and would keep
    // the flag set.
    FData->v_qr150 = 0;
    EXPECT_THAT(text, HasSubstr(c.Subtitle));
    EXPECT_EQ(Count(text, "name=\"DetailBand1\""), 2);
    EXPECT_EQ(Count(text, "name=\"SubDetailBand1\""), c.Items);
    EXPECT_EQ(Count(text, "name=\"SubDetailBand3\""), c.Links);
    EXPECT_EQ(Count(text, "name=\"SubDetailBand4\""), c.Totals);
    if (c.Number == 149) continue;
    // Each invoice's items under it, not the other's.
    const size_t second = text.find(">Szabó Bt<");
    // Without this a missing name would give npos, the largest size_t, and the "less than" check
    // below would pass for nothing.
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(text.find(">Ék<"), second);
    EXPECT_GT(text.find(">Tekercs<"), second);
  }
}

TEST_F(InvoiceView, RegisterListsPrintEveryRecordOfTheirTable) {
  const std::string text = ReportText(*tvl::app::partners::MakeRegisterReport(103));
  EXPECT_THAT(text, HasSubstr("Szállító adatok listája"));
  EXPECT_EQ(Count(text, "name=\"DetailBand1\""), 2);
  EXPECT_THAT(text, HasSubstr(">Szabó Bt<"));
  // A number without a register report is refused with an exception rather than an empty report.
  EXPECT_THROW(tvl::app::partners::MakeRegisterReport(148), std::out_of_range);
}

}  // namespace
}  // namespace tvl_test
