// The invoice deletion window: one invoice with its items and links goes,
// the others stay whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/partners/InvoiceFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using tvl::ui::TForm;
using tvl::ui::test::SaveScreenshot;

// Opens the invoice deletion window on the current row of Szamla and checks that it removes that
// invoice with its items and links, or nothing when it is only closed. SetUp stores three
// invoices; each test positions the table before showing the form and compares the invoice, item
// and link rows afterwards.
class InvoiceDelete : public InvoiceFixture {
 protected:
  // Two invoices share the supplier and two share the number A-2, so a deletion keyed on one field
  // alone would also take a neighbour.
  void SetUp() override {
    InvoiceFixture::SetUp();
    AddInvoice(u"Kovács Kft", u"A-1", {{u"Egy", 10, 0, 0, 10}}, {{1, u"M-1"}});
    AddInvoice(
        u"Kovács Kft", u"A-2",
        {{u"Első", 100, 27, 27, 127}, {u"Második", 200, 0, 0, 200}, {u"Harmadik", 400, 0, 0, 400}},
        {{1, u"M-2"}, {3, u"M-3"}});
    AddInvoice(u"Szabó Bt", u"A-2", {{u"Más", 20, 0, 0, 20}});
  }
};

TEST_F(InvoiceDelete, DeletingOneInvoiceLeavesTheOthersWhole) {
  auto& links = Table(u"Szamla_Tet_Mtars");
  // This filter would hide M-2, the link of item 1, yet the window must list both links of the
  // invoice.
  links.SetFilterText(u"TETSZ=3");
  links.SetFiltered(true);
  auto& invoices = Table(u"Szamla");
  invoices.Refresh();
  ASSERT_TRUE(invoices.Locate(
      u"SZALL;SZLASZ",
      tvl::db::TVariant::Array({tvl::db::TVariant(u"Kovács Kft"), tvl::db::TVariant(u"A-2")}), {}));
  TForm& form = Form(u"TForm58");
  EXPECT_EQ(form.Caption(), u" Számla adatok törlése:");
  WhileShown(form, [&] {
    EXPECT_EQ(Text(form, u"Edit1"), u"Kovács Kft");
    EXPECT_EQ(Text(form, u"Edit8"), u"A-2");
    EXPECT_EQ(Caption(form, u"Label2"), u"3");
    // The gross amounts 127, 200 and 400 add up to 727.
    EXPECT_EQ(Caption(form, u"Label22"), u"727");
    EXPECT_EQ(Get<tvl::ui::TDBGrid>(form, u"DBGrid1").RowCount(), 3);
    EXPECT_EQ(Get<tvl::ui::TDBGrid>(form, u"DBGrid2").RowCount(), 2);
    SaveScreenshot(form, "partners", "TForm58");
    AnswerOk();
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(TakeBoxes(),
              ElementsAre("Számla adatok törlése: A számla adatainak törlése megtörtént !!!"));
  EXPECT_EQ(links.Filter(), u"TETSZ=3") << "the link table's filter is given back";
  EXPECT_TRUE(links.Filtered());
  EXPECT_THAT(InvoiceRows(), UnorderedElementsAre("Kovács Kft|A-1|Készpénz|10|0|10",
                                                  "Szabó Bt|A-2|Készpénz|20|0|20"));
  EXPECT_THAT(ItemRows(),
              UnorderedElementsAre("Kovács Kft|A-1|1|Egy|10|0|10", "Szabó Bt|A-2|1|Más|20|0|20"));
  EXPECT_THAT(LinkRows(), ElementsAre("Kovács Kft|A-1|1|M-1"));
}

TEST_F(InvoiceDelete, ClosingDeletesNothing) {
  // The rows are copied before the window opens, so that any change made by showing or closing it
  // stands out in the final comparison.
  const auto before = std::vector{InvoiceRows(), ItemRows(), LinkRows()};
  PositionOn(u"A-1");
  TForm& form = Form(u"TForm58");
  WhileShown(form, [&] { EXPECT_EQ(Get<tvl::ui::TDBGrid>(form, u"DBGrid2").RowCount(), 1); });
  EXPECT_FALSE(Table(u"Szamla_Tet").Filtered());
  EXPECT_FALSE(Table(u"Szamla_Tet_Mtars").Filtered());
  EXPECT_EQ((std::vector{InvoiceRows(), ItemRows(), LinkRows()}), before);
  EXPECT_THAT(TakeBoxes(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tvl_test
