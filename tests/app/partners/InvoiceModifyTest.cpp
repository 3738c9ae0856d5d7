// The invoice modification window: the stored invoice copied in, changed as
// pending rows and written back as a whole, or left as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/partners/InvoiceFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tvl::ui::TForm;
using tvl::ui::test::SaveScreenshot;

// Opens the modification window on a stored invoice, changes it as a user would and compares the
// three invoice tables with what they should hold afterwards. SetUp stores two invoices and keeps
// a snapshot, so a test that must change nothing can compare Now with Before. The window works on
// the invoice table's current row, which is why each test calls PositionOn before showing it.
// Changes stay pending until BitBtn2 writes them back, and the invoice record is held in edit
// state meanwhile.
class InvoiceModify : public InvoiceFixture {
 protected:
  void SetUp() override {
    InvoiceFixture::SetUp();
    // The three items add up to 700 net, 27 tax and 727 gross. Items 1 and 3 have a motor and item
    // 2 has none, so renumbering shows whether links follow their items.
    AddInvoice(
        u"Kovács Kft", u"A-1",
        {{u"Első", 100, 27, 27, 127}, {u"Második", 200, 0, 0, 200}, {u"Harmadik", 400, 0, 0, 400}},
        {{1, u"M-1"}, {3, u"M-3"}});
    AddInvoice(u"Szabó Bt", u"S-1", {{u"Más", 10, 0, 0, 10}}, {{1, u"M-5"}});
    // Must come after both invoices are stored, and in the same order of tables as Now returns
    // them.
    Before = {InvoiceRows(), ItemRows(), LinkRows()};
  }
  std::vector<std::vector<std::string>> Now() { return {InvoiceRows(), ItemRows(), LinkRows()}; }

  std::vector<std::vector<std::string>> Before;
};

TEST_F(InvoiceModify, ShowThenCloseChangesNothing) {
  // Left in the shared work table under the invoice's key: not joined.
  auto& work = Table(u"Szamla_Tet_Tmp");
  // The row bears this invoice's key and the next free item number, so taking it over would show
  // as a fourth item below.
  work.Append();
  work.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
  work.FieldByName(u"SZLASZ").SetAsString(u"A-1");
  work.FieldByName(u"TETSZ").SetAsInteger(4);
  work.Post();
  auto& items = Table(u"Szamla_Tet");
  // With this filter the table shows just item 2 of the invoice; the window must still load all
  // three and put the filter back on closing.
  items.SetFilterText(u"TETSZ=2");
  items.SetFiltered(true);
  PositionOn(u"A-1");
  TForm& form = Form(u"TForm56");
  EXPECT_EQ(form.Caption(), u" Számla adatok módosítása:");
  WhileShown(form, [&] {
    EXPECT_EQ(Text(form, u"Edit7"), u"A-1");
    EXPECT_EQ(Get<tvl::ui::TComboBox>(form, u"ComboBox1").Text(), u"Készpénz");
    EXPECT_EQ(Get<tvl::ui::TMaskEdit>(form, u"MaskEdit1").Text(), u"2026.03.01");
    EXPECT_EQ(Caption(form, u"Label30"), u"3");
    EXPECT_EQ(Caption(form, u"Label28"), u"0");
    // 127 + 200 + 400, the gross sum of the stored items.
    EXPECT_EQ(Caption(form, u"Label35"), u"727");
    EXPECT_EQ(Get<tvl::ui::TDBGrid>(form, u"DBGrid1").RowCount(), 3);
    EXPECT_EQ(Table(u"Szamla").State(), tvl::db::TDataSetState::dsEdit) << "the invoice is held";
    SaveScreenshot(form, "partners", "TForm56");
  });
  // Closing without writing gives the held record up again.
  EXPECT_EQ(Table(u"Szamla").State(), tvl::db::TDataSetState::dsBrowse);
  EXPECT_EQ(items.Filter(), u"TETSZ=2");
  EXPECT_TRUE(items.Filtered());
  EXPECT_FALSE(Table(u"Szamla").Filtered());
  EXPECT_EQ(Now(), Before);
  EXPECT_THAT(TakeBoxes(), IsEmpty());
}

TEST_F(InvoiceModify, NewNumberMovesAllThreeRowKinds) {
  PositionOn(u"A-1");
  TForm& form = Form(u"TForm56");
  WhileShown(form, [&] {
    Type(form, u"Edit7", u"A-9");
    Leave(form, u"Edit7");
    Menu(form, u"Mdosts1");
    Type(form, u"Edit15", u"Első javítva");
    Click(form, u"BitBtn4");
    EXPECT_EQ(Caption(form, u"Label28"), u"0");
    // The answer is queued before the click, because the closing message appears while the click
    // is being handled.
    AnswerOk();
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(
      TakeBoxes(),
      ElementsAre("Számla adatok módosítása: A számla adatainak módosítása megtörtént !!!"));
  // The order is left open, since a new key may move a row within its table. The number of rows is
  // still exact, so a row left behind under A-9's old number would fail the test.
  EXPECT_THAT(InvoiceRows(), UnorderedElementsAre("Szabó Bt|S-1|Készpénz|10|0|10",
                                                  "Kovács Kft|A-9|Készpénz|700|27|727"));
  EXPECT_THAT(ItemRows(), UnorderedElementsAre("Szabó Bt|S-1|1|Más|10|0|10",
                                               "Kovács Kft|A-9|1|Első javítva|100|27|127",
                                               "Kovács Kft|A-9|2|Második|200|0|200",
                                               "Kovács Kft|A-9|3|Harmadik|400|0|400"));
  EXPECT_THAT(LinkRows(), UnorderedElementsAre("Szabó Bt|S-1|1|M-5", "Kovács Kft|A-9|1|M-1",
                                               "Kovács Kft|A-9|3|M-3"));
}

TEST_F(InvoiceModify, DeletingItemOneRenumbersAndResetGivesTheStoredInvoiceBack) {
  PositionOn(u"A-1");
  TForm& form = Form(u"TForm56");
  WhileShown(form, [&] {
    // Answers the confirmation that the menu item brings up; the grid stands on item 1 when the
    // window opens.
    Script.QueueAnswer(tvl::ui::IDYES);
    Menu(form, u"rls1");
    EXPECT_EQ(Caption(form, u"Label30"), u"2");
    Script.QueueAnswer(tvl::ui::IDYES);
    Click(form, u"BitBtn3");
    EXPECT_EQ(Caption(form, u"Label30"), u"3") << "the stored items again";
    EXPECT_EQ(Caption(form, u"Label2"), u"1") << "the invoice table selects this invoice";
    EXPECT_EQ(Table(u"Szamla").State(), tvl::db::TDataSetState::dsEdit) << "held again";
    // The same deletion again, this time on the reloaded items, so that the write back starts from
    // the stored state plus one change.
    Script.QueueAnswer(tvl::ui::IDYES);
    Menu(form, u"rls1");
    AnswerOk();
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(
      TakeBoxes(),
      ElementsAre("Számla adatok módosítása: Biztosan törli a kijelölt tételt és a hozzá "
                  "társított motor adatokat (tétel szám: 1) ?",
                  "Adatok elvetése: A számla eddig módosított minden adata elfog veszni (a "
                  "rögzített tételek és a társított motorok módosításai is). Biztosan "
                  "folytatja ?",
                  "Számla adatok módosítása: Biztosan törli a kijelölt tételt és a hozzá "
                  "társított motor adatokat (tétel szám: 1) ?",
                  "Számla adatok módosítása: A számla adatainak módosítása megtörtént !!!"));
  // Második moves from 2 to 1 and Harmadik from 3 to 2. M-3 follows its item to number 2, M-1 goes
  // with the deleted item, and the sums fall to 200 + 400 = 600 with no tax.
  EXPECT_THAT(Dump(u"Szamla_Tet", {u"SZLASZ", u"TETSZ", u"MEGNEV"}),
              UnorderedElementsAre("S-1|1|Más", "A-1|1|Második", "A-1|2|Harmadik"));
  EXPECT_THAT(LinkRows(), UnorderedElementsAre("Szabó Bt|S-1|1|M-5", "Kovács Kft|A-1|2|M-3"));
  EXPECT_THAT(InvoiceRows(), UnorderedElementsAre("Szabó Bt|S-1|Készpénz|10|0|10",
                                                  "Kovács Kft|A-1|Készpénz|600|0|600"));
}

TEST_F(InvoiceModify, KeyOfAnotherInvoiceAndNoItemsAreRefused) {
  PositionOn(u"A-1");
  TForm& form = Form(u"TForm56");
  WhileShown(form, [&] {
    // Supplier and number are both changed, so that together they form the key of the other stored
    // invoice.
    ChooseSupplier(form, u"Szabó Bt");
    Type(form, u"Edit7", u"S-1");
    Leave(form, u"Edit7");
    AnswerOk();
    Click(form, u"BitBtn2");
    // Each deletion takes the current row, so three rounds empty the pending invoice; the stored
    // items stay untouched.
    for (int i = 0; i < 3; ++i) {
      Script.QueueAnswer(tvl::ui::IDYES);
      Menu(form, u"rls1");
    }
    AnswerOk();
    Click(form, u"BitBtn2");
  });
  auto boxes = TakeBoxes();
  // One refusal, three confirmations and a second refusal. The key is still that of S-1 at the
  // second attempt, yet the box speaks of the missing items, so that check comes before the one
  // for the key.
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0], "Hiba történt: Már szerepel ilyen számla az adatbázisban !!!");
  EXPECT_EQ(boxes[4], "Hiba történt: Nincs tétel rögzítve a számla adatokhoz !!!");
  EXPECT_EQ(Now(), Before);
}

TEST_F(InvoiceModify, SecondWorkstationHoldingTheInvoiceMakesTheWriteBackChangeNothing) {
  // Locks the invoice's record as another workstation would, before the window tries to hold it.
  LockHolder holder(DataDir(), "Szamla", "SZLASZ", "A-1");
  ASSERT_TRUE(holder.Holding());
  PositionOn(u"A-1");
  TForm& form = Form(u"TForm56");
  // Queued before the window is shown, because the first question about the lock comes up during
  // showing. Declining the retry still lets the window open.
  Script.QueueAnswer(tvl::ui::IDNO);
  WhileShown(form, [&] {
    Type(form, u"Edit7", u"A-9");
    Leave(form, u"Edit7");
    Script.QueueAnswer(tvl::ui::IDNO);
    Click(form, u"BitBtn2");
  });
  const std::vector<std::string> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u) << "asked when shown and when writing back";
  EXPECT_EQ(boxes[1],
            "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk "
            "újra ?");
  EXPECT_TRUE(holder.Release());
  // The new number A-9 was typed but reached none of the three tables.
  EXPECT_EQ(Now(), Before);
}

}  // namespace
}  // namespace tvl_test
