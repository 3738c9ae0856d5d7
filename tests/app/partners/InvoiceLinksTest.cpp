// The link window of an invoice item: which motors it refuses, which it
// links, and the item's price against the linked motors' prices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/partners/InvoiceFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using tvl::ui::TForm;
using tvl::ui::test::SaveScreenshot;

// Drives the link window from the invoice entry and modification windows and checks which motors
// it accepts, the sums it shows and the link rows finally stored. A test registers what to do in
// the link window first and then runs the grid's menu item that opens it for the current item.
// Links stay pending until the invoice window's BitBtn2 writes them, so the stored rows are
// compared after that click.
class InvoiceLinks : public InvoiceFixture {
 protected:
  // Picks Motor from the list (none for an empty Motor) and links it.
  void Choose(TForm& Links, std::u16string_view Motor) {
    // An empty Motor leaves the box as it is and does not clear it, so it tests a missing choice
    // only before a motor has been picked.
    if (!Motor.empty())
      tvl::ui::test::Choose(Get<tvl::ui::TDBLookupComboBox>(Links, u"DBLookupComboBox1"), Motor);
    Click(Links, u"BitBtn2");
  }
};

TEST_F(InvoiceLinks, RefusesTakenMotorsAndComparesPrices) {
  // M-5 is taken by a stored invoice of another supplier, which makes it one of the motors to be
  // refused.
  AddInvoice(u"Szabó Bt", u"S-1", {{u"Régi", 10, 0, 0, 10}}, {{1, u"M-5"}});
  TForm& form = Form(u"TForm53");
  TForm& links = Form(u"TForm54");
  WhileShown(form, [&] {
    Header(form, u"Kovács Kft", u"A-1");
    Item(form, u"Első", u"1", u"1000", u"27");
    Item(form, u"Második", u"1", u"10", u"0");
    LinkMotor(form, u"Film1", u"M-2");
    // The item stored last is the current one and has just received M-2; moving up makes Első the
    // item to link.
    RowUp(form);
    OnShown(links.Name(), [&] {
      EXPECT_EQ(links.Caption(), u" Számla tétel motor (ok)-hoz társaítása:");
      EXPECT_EQ(Text(links, u"Edit2"), u"Első");
      // One piece at 1000 with 27 % tax is 1270 gross, the amount the linked motors are compared
      // with.
      EXPECT_EQ(Text(links, u"Edit8"), u"1270");
      EXPECT_EQ(Caption(links, u"StaticText2"), u"1270");
      EXPECT_EQ(Caption(links, u"StaticText3"), u">");
      // Four of the six choices below are refused, each with a box that needs its answer queued
      // beforehand.
      AnswerOk(4);
      Choose(links, u"");     // nothing chosen
      Choose(links, u"M-5");  // stored on another invoice
      Choose(links, u"M-2");  // pending on the other item
      Choose(links, u"M-100");
      EXPECT_EQ(Caption(links, u"StaticText5"), u"1000");
      EXPECT_EQ(Caption(links, u"StaticText3"), u">");
      Choose(links, u"M-100");  // pending on this item
      // An exact match only: M-1 is not M-100.
      Choose(links, u"M-1");
      // M-100 at 1000 and M-1 at 270 add up to the item's 1270, so the sign turns from > to =.
      EXPECT_EQ(Caption(links, u"StaticText5"), u"1270");
      EXPECT_EQ(Caption(links, u"StaticText3"), u"=");
      EXPECT_EQ(Caption(links, u"Label2"), u"2");
      SaveScreenshot(links, "partners", "TForm54");
    });
    Menu(form, u"Film1");
    EXPECT_THAT(
        TakeBoxes(),
        ElementsAre("Hiba történt: Nincs megadva a társítandó motor nyilvántartási száma !!!",
                    "Hiba történt: Ez a motor már lett társítva számlához !!!",
                    "Hiba történt: Ez a motor már lett társítva számlához !!!",
                    "Hiba történt: Ez a motor már lett társítva számlához !!!"));
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(LinkRows(), UnorderedElementsAre("Szabó Bt|S-1|1|M-5", "Kovács Kft|A-1|2|M-2",
                                               "Kovács Kft|A-1|1|M-100", "Kovács Kft|A-1|1|M-1"));
}

TEST_F(InvoiceLinks, ResetDropsOnlyTheCurrentItemsLinks) {
  TForm& form = Form(u"TForm53");
  TForm& links = Form(u"TForm54");
  WhileShown(form, [&] {
    Header(form, u"Kovács Kft", u"A-1");
    Item(form, u"Első", u"1", u"100", u"0");
    LinkMotor(form, u"Film1", u"M-1");
    // The new item becomes the current one, so M-2 goes to item 2 while M-1 stays on item 1.
    Item(form, u"Második", u"1", u"100", u"0");
    LinkMotor(form, u"Film1", u"M-2");
    OnShown(links.Name(), [&] {
      Choose(links, u"M-3");
      EXPECT_EQ(Caption(links, u"Label2"), u"2");
      Script.QueueAnswer(tvl::ui::IDYES);
      Click(links, u"BitBtn3");
      EXPECT_EQ(Caption(links, u"Label2"), u"0");
      EXPECT_EQ(Caption(links, u"StaticText5"), u"0");
    });
    Menu(form, u"Film1");
    // Clears the recorded confirmation without checking its words; the modification test below
    // does that.
    TakeBoxes();
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(LinkRows(), ElementsAre("Kovács Kft|A-1|1|M-1"));
}

TEST_F(InvoiceLinks, ModificationLetsAMotorMoveBetweenTheInvoicesOwnItems) {
  AddInvoice(u"Kovács Kft", u"A-1", {{u"Első", 100, 0, 0, 100}, {u"Második", 200, 0, 0, 200}},
             {{1, u"M-1"}});
  PositionOn(u"A-1");
  TForm& form = Form(u"TForm56");
  TForm& links = Form(u"TForm54");
  WhileShown(form, [&] {
    OnShown(links.Name(), [&] {
      EXPECT_EQ(Caption(links, u"Label2"), u"1");
      Script.QueueAnswer(tvl::ui::IDYES);
      Click(links, u"BitBtn3");
    });
    Menu(form, u"Filmekheztrsts1");
    // M-1 is still stored on item 1 at this point, but its pending link was dropped, so item 2 may
    // take it. A refusal would add a box to the two expected below.
    OnShown(links.Name(), [&] { Choose(links, u"M-1"); });
    QTest::keyClick(Get<tvl::ui::TDBGrid>(form, u"DBGrid1").View(), Qt::Key_Down);
    Menu(form, u"Filmekheztrsts1");
    AnswerOk();
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(
      TakeBoxes(),
      ElementsAre("Adatok elvetése: A számla tételhez társított motor adatok el fognak "
                  "veszni ! Biztosan folytatja ?",
                  "Számla adatok módosítása: A számla adatainak módosítása megtörtént !!!"));
  EXPECT_THAT(LinkRows(), ElementsAre("Kovács Kft|A-1|2|M-1"));
}

}  // namespace
}  // namespace tvl_test
