// The invoice entry window driven as a user would, checked on the stored
// invoice, item and link rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/partners/InvoiceFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::TForm;
using tvl::ui::test::SaveScreenshot;

// Drives the invoice entry window from typing to storing and checks the labels, messages and
// stored rows. Header fills the invoice's own fields, Item adds one item with its amounts, and
// LinkMotor ties a motor to the current grid row. These rows stay pending until BitBtn2 stores
// them in Szamla, Szamla_Tet and Szamla_Tet_Mtars. The order matters: an item needs a header, and
// a store needs at least one item. Answers to message boxes are queued before the step that raises
// them.
class InvoiceEntry : public InvoiceFixture {};

TEST_F(InvoiceEntry, ItemArithmeticFillsNetVatRateAndGross) {
  struct Case {
    const char16_t *Quantity, *Unit, *Net, *Rate, *Vat, *Gross;  // typed
    const char16_t *WantNet, *WantRate, *WantVat, *WantGross;    // shown after leaving
  };
  // With net 1000, VAT 270 alone gives rate 27 and gross 1270, and gross 1270 alone gives VAT 270
  // and rate 27.
  const Case cases[] = {
      // 12.5 and 7.5 go to the even neighbour.
      {u"", u"", u"50", u"25", u"", u"", u"50", u"25", u"12", u"62"},
      {u"", u"", u"150", u"5", u"", u"", u"150", u"5", u"8", u"158"},
      // The extended product of 3750 and 0.27 lies just above 1012.5.
      {u"3", u"1250", u"", u"27", u"", u"", u"3750", u"27", u"1013", u"4763"},
      {u"", u"", u"1000", u"", u"270", u"", u"1000", u"27", u"270", u"1270"},
      {u"", u"", u"1000", u"", u"", u"1270", u"1000", u"27", u"270", u"1270"},
      // A rate given wins over the VAT typed.
      {u"", u"", u"1000", u"27", u"999", u"", u"1000", u"27", u"270", u"1270"},
      // A net of 0 leaves the rate alone rather than dividing by it.
      {u"", u"", u"0", u"", u"10", u"", u"0", u"", u"10", u"10"},
  };
  TForm& form = Form(u"TForm53");
  WhileShown(form, [&] {
    for (const Case& c : cases) {
      const char16_t* typed[] = {c.Quantity, c.Unit, c.Net, c.Rate, c.Vat, c.Gross};
      // MaskEdit4 to MaskEdit9 follow the order of the struct, so index 0 puts the quantity into
      // MaskEdit4 and index 5 the gross into MaskEdit9. Empty strings are written too, which
      // clears the previous case.
      for (int i = 0; i < 6; ++i)
        Mask(form, u"MaskEdit" + tvl::db::IntToStr(i + 4), typed[i]);
      Leave(form, u"MaskEdit9");
      const std::string label =
          tvl::ui::test::Utf8(std::u16string(c.Quantity) + u"x" + c.Unit + u" net " + c.Net +
                              u" rate " + c.Rate + u" vat " + c.Vat + u" gross " + c.Gross);
      EXPECT_EQ(MaskText(form, u"MaskEdit6"), c.WantNet) << label;
      EXPECT_EQ(MaskText(form, u"MaskEdit7"), c.WantRate) << label;
      EXPECT_EQ(MaskText(form, u"MaskEdit8"), c.WantVat) << label;
      EXPECT_EQ(MaskText(form, u"MaskEdit9"), c.WantGross) << label;
    }
    EXPECT_THAT(TakeBoxes(), IsEmpty());

    for (int i = 4; i <= 9; ++i)
      Mask(form, u"MaskEdit" + tvl::db::IntToStr(i), u"");
    // 999 times 999999999 is 998999999001, twelve digits, so the product is refused when the unit
    // price is left.
    Mask(form, u"MaskEdit4", u"999");
    Mask(form, u"MaskEdit5", u"999999999");
    AnswerOk();
    Leave(form, u"MaskEdit5");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Túl nagy összeg !!!"));
    EXPECT_EQ(MaskText(form, u"MaskEdit6"), u"") << "nothing written";
  });
}

TEST_F(InvoiceEntry, StoreWritesTheExactRowsAndLeavesNothingPending) {
  // A row another workstation left in the shared work table under the same
  // key is neither stored nor deleted.
  auto& work = Table(u"Szamla_Tet_Tmp");
  // Supplier, number and item number equal those of the first item entered below; MEGNEV is what
  // tells the two rows apart at the end.
  work.Append();
  work.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
  work.FieldByName(u"SZLASZ").SetAsString(u"A-1");
  work.FieldByName(u"TETSZ").SetAsInteger(1);
  work.FieldByName(u"MEGNEV").SetAsString(u"Másik gép");
  work.Post();
  TForm& form = Form(u"TForm53");
  EXPECT_EQ(form.Caption(), u" Számla adatok felvétele:");
  WhileShown(form, [&] {
    Header(form, u"Kovács Kft", u"A-1", u"Átutalás");
    EXPECT_EQ(Text(form, u"Edit1"), u"12345676-1-23") << "the supplier's data";
    EXPECT_EQ(Text(form, u"Edit4"), u"Kecskemét");
    Mask(form, u"MaskEdit1", u"2026.03.01");
    Type(form, u"Edit8", u"R-7");
    Item(form, u"Motor tekercselés", u"3", u"1250", u"27");
    // Edit11 is filled for the second item only, so CIKKSZ must be empty in the first stored row
    // and C-9 in the second.
    Type(form, u"Edit11", u"C-9");
    Item(form, u"Csapágy", u"1", u"50", u"25");
    // Label28 holds the number the next item will get and Label30 the count of items. The totals
    // add the rounded item amounts: 3750 + 50 = 3800, 1013 + 12 = 1025 and 4763 + 62 = 4825.
    EXPECT_EQ(Caption(form, u"Label28"), u"3");
    EXPECT_EQ(Caption(form, u"Label30"), u"2");
    EXPECT_EQ(Caption(form, u"Label31"), u"3800");
    EXPECT_EQ(Caption(form, u"Label33"), u"1025");
    EXPECT_EQ(Caption(form, u"Label35"), u"4825");
    // The item added last is current, so one step up makes the motor link belong to item 1.
    RowUp(form);
    LinkMotor(form, u"Film1", u"M-2");
    SaveScreenshot(form, "partners", "TForm53");
    EXPECT_THAT(TakeBoxes(), IsEmpty());
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), IsEmpty()) << "no message confirms the store";
    EXPECT_EQ(Caption(form, u"Label2"), u"1");
    EXPECT_EQ(Caption(form, u"Label28"), u"1");
    EXPECT_EQ(Caption(form, u"Label30"), u"0");
    EXPECT_EQ(Caption(form, u"Label35"), u"0");
    EXPECT_EQ(Text(form, u"Edit7"), u"");
  });
  EXPECT_THAT(InvoiceRows(), ElementsAre("Kovács Kft|A-1|Átutalás|3800|1025|4825"));
  // TKELET was not typed and is stored as the bare mask, not as an empty string.
  EXPECT_THAT(Dump(u"Szamla", {u"ADOSZ", u"TELEP", u"SZLAKELET", u"TKELET", u"RENDSZAM"}),
              ElementsAre("12345676-1-23|Kecskemét|2026.03.01|    .  .  |R-7"));
  EXPECT_THAT(ItemRows(), ElementsAre("Kovács Kft|A-1|1|Motor tekercselés|3750|1013|4763",
                                      "Kovács Kft|A-1|2|Csapágy|50|12|62"));
  EXPECT_THAT(Dump(u"Szamla_Tet", {u"CIKKSZ", u"MENNY", u"EGYSAR", u"AFASZ"}),
              ElementsAre("|3|1250|27", "C-9|1|50|25"));
  EXPECT_THAT(LinkRows(), ElementsAre("Kovács Kft|A-1|1|M-2"));
  EXPECT_THAT(Dump(u"Szamla_Tet_Tmp", {u"MEGNEV"}), ElementsAre("Másik gép"))
      << "the shared work tables";
  EXPECT_THAT(Dump(u"Szamla_Tet_Mtars_tmp", {u"SZALL"}), IsEmpty());
}

TEST_F(InvoiceEntry, ReKeyingCarriesItemsAndLinks) {
  TForm& form = Form(u"TForm53");
  WhileShown(form, [&] {
    Header(form, u"Kovács Kft", u"A-1");
    Item(form, u"Első", u"1", u"100", u"27");
    LinkMotor(form, u"Film1", u"M-1");
    // Number and supplier change after item 1 and its link exist, so the pending rows have to move
    // to the new key. Item 2 is entered under the new key, and the store must find both: 100 + 200
    // net and 27 + 54 VAT.
    Type(form, u"Edit7", u"B-2");
    Leave(form, u"Edit7");
    ChooseSupplier(form, u"Szabó Bt");
    Item(form, u"Második", u"1", u"200", u"27");
    EXPECT_EQ(Caption(form, u"Label30"), u"2") << "the grid still shows both";
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(InvoiceRows(), ElementsAre("Szabó Bt|B-2|Készpénz|300|81|381"));
  EXPECT_THAT(ItemRows(),
              ElementsAre("Szabó Bt|B-2|1|Első|100|27|127", "Szabó Bt|B-2|2|Második|200|54|254"));
  EXPECT_THAT(LinkRows(), ElementsAre("Szabó Bt|B-2|1|M-1"));
}

TEST_F(InvoiceEntry, DeletingTheMiddleOfThreeRenumbersItemsAndLinks) {
  TForm& form = Form(u"TForm53");
  WhileShown(form, [&] {
    Header(form, u"Kovács Kft", u"A-1");
    Item(form, u"Első", u"1", u"100", u"0");
    LinkMotor(form, u"Film1", u"M-1");
    Item(form, u"Második", u"1", u"200", u"0");
    LinkMotor(form, u"Film1", u"M-2");
    Item(form, u"Harmadik", u"1", u"400", u"0");
    LinkMotor(form, u"Film1", u"M-3");
    RowUp(form);
    Script.QueueAnswer(tvl::ui::IDYES);
    Menu(form, u"rls1");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Számla adatok felvétele: Biztosan törli a kijelölt "
                                         "tételt és a hozzá társított motor adatokat(tétel "
                                         "szám: 2) ?"));
    // Harmadik moves from 3 to 2, so two items remain, the next number is 3 and the gross is 100 +
    // 400 = 500. Its link M-3 has to move along, while M-2 goes with the deleted item.
    EXPECT_EQ(Caption(form, u"Label30"), u"2");
    EXPECT_EQ(Caption(form, u"Label28"), u"3");
    EXPECT_EQ(Caption(form, u"Label35"), u"500");
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(ItemRows(), ElementsAre("Kovács Kft|A-1|1|Első|100|0|100",
                                      "Kovács Kft|A-1|2|Harmadik|400|0|400"));
  EXPECT_THAT(LinkRows(), ElementsAre("Kovács Kft|A-1|1|M-1", "Kovács Kft|A-1|2|M-3"));
}

TEST_F(InvoiceEntry, ModifiedItemChangesOnlyThatItem) {
  TForm& form = Form(u"TForm53");
  WhileShown(form, [&] {
    Header(form, u"Kovács Kft", u"A-1");
    Item(form, u"Első", u"1", u"100", u"0");
    Item(form, u"Második", u"1", u"200", u"0");
    RowUp(form);
    Menu(form, u"Mdosts1");
    // While an item is being modified the grid is disabled, so the user cannot move to another
    // row. Label28 shows that item's number, 1, instead of the next free one, and BitBtn4 writes
    // the change back and enables the grid.
    EXPECT_FALSE(Get<tvl::ui::TDBGrid>(form, u"DBGrid1").Enabled()) << "the item stays current";
    EXPECT_EQ(Text(form, u"Edit12"), u"Első");
    EXPECT_EQ(Caption(form, u"Label28"), u"1");
    Type(form, u"Edit12", u"Javított");
    Click(form, u"BitBtn4");
    EXPECT_TRUE(Get<tvl::ui::TDBGrid>(form, u"DBGrid1").Enabled());
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(ItemRows(), ElementsAre("Kovács Kft|A-1|1|Javított|100|0|100",
                                      "Kovács Kft|A-1|2|Második|200|0|200"));
}

TEST_F(InvoiceEntry, ChecksRefuseWithTheirMessagesAndWriteNothing) {
  AddInvoice(u"Kovács Kft", u"A-1", {{u"Régi", 10, 0, 0, 10}});
  TForm& form = Form(u"TForm53");
  WhileShown(form, [&] {
    // The three clicks meet the checks in turn: an item without a header, an item without data,
    // and a store without items.
    AnswerOk();
    Click(form, u"BitBtn4");
    Header(form, u"Kovács Kft", u"A-2");
    AnswerOk();
    Click(form, u"BitBtn4");
    AnswerOk();
    Click(form, u"BitBtn2");
    EXPECT_THAT(
        TakeBoxes(),
        ElementsAre(
            "Hiba történt: A szállító, a számla szám és a fizetés módja kötelezően megadandó !!!",
            "Hiba történt: Nincsenek megadva a számla tétel szükséges adatai !!!",
            "Hiba történt: Nincs tétel rögzítve a számla adatokhoz !!!"));

    // Totals beyond nine digits are refused before a row opens.
    Item(form, u"Nagy", u"1", u"600000000", u"0");
    // Each amount alone has nine digits, but together they make 1200000000, which has ten. The
    // count stays at 1 because the second item is not added.
    AnswerOk();
    Item(form, u"Még egy", u"1", u"600000000", u"0");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Túl nagy összeg !!!"));
    EXPECT_EQ(Caption(form, u"Label30"), u"1");

    // Each fault is put right before the next one is made, so a refusal points to the one check
    // under test: a blank payment mode, an unfinished date, month 13 and 30 February.
    tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(form, u"ComboBox1"), u" ");
    AnswerOk();
    Click(form, u"BitBtn2");
    tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(form, u"ComboBox1"), u"Készpénz");
    Mask(form, u"MaskEdit1", u"2026.03.  ");
    AnswerOk();
    Click(form, u"BitBtn2");
    Mask(form, u"MaskEdit1", u"2026.03.01");
    Mask(form, u"MaskEdit2", u"2026.13.01");
    AnswerOk();
    Click(form, u"BitBtn2");
    Mask(form, u"MaskEdit2", u"");
    Mask(form, u"MaskEdit3", u"2026.02.30");
    AnswerOk();
    Click(form, u"BitBtn2");
    Mask(form, u"MaskEdit3", u"");
    // A-1 of this supplier was stored by AddInvoice above, so the number changes from A-2 to a
    // taken one.
    Type(form, u"Edit7", u"A-1");
    Leave(form, u"Edit7");
    AnswerOk();
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(),
                ElementsAre("Hiba történ: Nincsenek megadva a számla szükséges adatai !!!",
                            "Hiba történ: Hibás a számla kelte !!!",
                            "Hiba történt: Hibás a teljesítés kelte !!!",
                            "Hiba történt: Hibás a fizetési határidő !!!",
                            "Hiba történt: Már szerepel ilyen számla az adatbázisban !!!"));
    EXPECT_EQ(Caption(form, u"Label30"), u"1") << "the fields keep their contents";
  });
  EXPECT_THAT(InvoiceRows(), ElementsAre("Kovács Kft|A-1|Készpénz|10|0|10"));
  EXPECT_THAT(ItemRows(), ElementsAre("Kovács Kft|A-1|1|Régi|10|0|10"));
}

TEST_F(InvoiceEntry, ClosingDropsPendingRowsAndGivesFiltersBack) {
  auto& invoices = Table(u"Szamla");
  // One filter is switched on and the other only has its text, so both the text and the switch
  // have to come back for each table.
  invoices.SetFilterText(u"SZALL='Senki'");
  invoices.SetFiltered(true);
  auto& links = Table(u"Szamla_Tet_Mtars");
  links.SetFilterText(u"TETSZ=7");
  TForm& form = Form(u"TForm53");
  WhileShown(form, [&] {
    Header(form, u"Kovács Kft", u"A-1");
    Item(form, u"Első", u"1", u"100", u"0");
    Script.QueueAnswer(tvl::ui::IDYES);
    Click(form, u"BitBtn3");
    EXPECT_EQ(Caption(form, u"Label30"), u"0") << "Alaphelyzet drops the items";
    EXPECT_EQ(Text(form, u"Edit7"), u"");
    // This second round is left unstored, so its item is still pending when the window closes; the
    // next showing must start with none.
    Header(form, u"Kovács Kft", u"A-1");
    Item(form, u"Második", u"1", u"100", u"0");
  });
  EXPECT_EQ(invoices.Filter(), u"SZALL='Senki'");
  EXPECT_TRUE(invoices.Filtered());
  EXPECT_EQ(links.Filter(), u"TETSZ=7");
  EXPECT_FALSE(links.Filtered());
  WhileShown(form, [&] { EXPECT_EQ(Caption(form, u"Label30"), u"0") << "the next showing"; });
  EXPECT_THAT(InvoiceRows(), IsEmpty());
  EXPECT_THAT(ItemRows(), IsEmpty());
}

TEST_F(InvoiceEntry, TableKeptByAnotherWorkstationStoresNothingUntilFree) {
  LockHolder holder(DataDir(), "Szamla", "*", "-");
  ASSERT_TRUE(holder.Holding());
  TForm& form = Form(u"TForm53");
  WhileShown(form, [&] {
    Header(form, u"Kovács Kft", u"A-1");
    Item(form, u"Első", u"1", u"100", u"0");
    LinkMotor(form, u"Film1", u"M-1");
    // Declining the retry ends the attempt with all three tables unchanged, and the entered rows
    // stay in the window.
    Script.QueueAnswer(tvl::ui::IDNO);
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Figyelem: Adatok kiírása nem sikerült (másik "
                                         "felhasználó zárolta a táblát) ! Megpróbáljuk újra ?"));
    EXPECT_EQ(Caption(form, u"Label30"), u"1") << "the invoice waits in the window";
    EXPECT_THAT(InvoiceRows(), IsEmpty());
    EXPECT_THAT(ItemRows(), IsEmpty());
    EXPECT_THAT(LinkRows(), IsEmpty());
    ASSERT_TRUE(holder.Release());
    // The same click stores the waiting invoice once the lock is gone, with nothing typed again.
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(InvoiceRows(), ElementsAre("Kovács Kft|A-1|Készpénz|100|0|100"));
  EXPECT_THAT(LinkRows(), ElementsAre("Kovács Kft|A-1|1|M-1"));
}

}  // namespace
}  // namespace tvl_test
