// The supplier windows driven as a user would, checked on the stored rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/EditMask.h"
#include "tests/app/partners/PartnerFixture.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::ui::TDBNavigator;
using tvl::ui::TForm;
using tvl::ui::TLabel;
using tvl::ui::TMaskEdit;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::SaveScreenshot;

// Lets the tests put rows straight into the tables, past the checks of the windows, then drives
// the entry, modification, rename and deletion windows and reads the stored rows back. What a
// window reports and what it stores are checked separately, because a message does not always keep
// the value out of the table.
class SupplierWindows : public PartnerFixture {
 protected:
  // The default tax number is one the entry window accepts; the same number with 7 in place of the
  // 6 before the first dash is refused.
  void AddSupplier(std::u16string_view Name, std::u16string_view Tax = u"12345676-1-23") {
    auto& szall = Table(u"Szall");
    szall.Append();
    szall.FieldByName(u"SZALL").SetAsString(Name);
    szall.FieldByName(u"ADOSZ").SetAsString(Tax);
    szall.Post();
  }
  // The key column differs between the tables, NYSZAM for motors and SZLASZ for invoices, while
  // both name their supplier in SZALL.
  void AddNamedRow(std::u16string_view TableName, std::u16string_view KeyField,
                   std::u16string_view Key, std::u16string_view Supplier) {
    auto& table = Table(TableName);
    table.Append();
    table.FieldByName(KeyField).SetAsString(Key);
    table.FieldByName(u"SZALL").SetAsString(Supplier);
    table.Post();
  }
};

TEST_F(SupplierWindows, EntryRefusesBlankDuplicateAndBadNumbersAndStoresAsTyped) {
  TForm& form = Form(u"TForm29");
  EXPECT_EQ(form.Caption(), u" Szállító adatok felvétele:");
  WhileShown(form, [&] {
    // Blanks alone count as no name.
    Type(form, u"Edit1", u"   ");
    AnswerOk();
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Szállító nevének megadása kötelező !!!"));

    // The leading space is part of the name and is stored with it, which makes this a different
    // supplier from the one entered last in this test.
    Type(form, u"Edit1", u" Kovács Kft");
    // Each attempt corrects one fault and leaves the next, so that every refusal is seen alone:
    // first the name, then the tax number, then the bank account number.
    tvl::ui::test::Retype(Get<TMaskEdit>(form, u"MaskEdit1"), u"12345677-1-23");
    AnswerOk();
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Hibás az adószám !!!"));
    EXPECT_EQ(Text(form, u"Edit1"), u" Kovács Kft") << "the boxes keep their text";

    tvl::ui::test::Retype(Get<TMaskEdit>(form, u"MaskEdit1"), u"12345676-1-23");
    // The third group has four of its eight digits, which is refused. Left wholly empty, as in the
    // next attempt, it is accepted and stored as eight blanks after the dash.
    tvl::ui::test::Retype(Get<TMaskEdit>(form, u"MaskEdit2"), u"12345676-11111111-1111");
    AnswerOk();
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Hibás a bankszámla szám !!!"));

    tvl::ui::test::Retype(Get<TMaskEdit>(form, u"MaskEdit2"), u"12345676-11111111-");
    Type(form, u"Edit4", u"Fő utca");
    Type(form, u"Edit6", u"(76) 123-456");
    Type(form, u"Edit8", u"iroda@kovacs.hu");
    SaveScreenshot(form, "partners", "TForm29");
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre());
    EXPECT_EQ(Text(form, u"Edit1"), u"") << "emptied for the next supplier";
    // An emptied mask box still holds its dashes, with a blank for each digit, and this text
    // passes the number check. The second supplier is stored with it.
    EXPECT_EQ(Get<TMaskEdit>(form, u"MaskEdit1").Text(), u"        - -  ");
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"1");

    Type(form, u"Edit1", u" Kovács Kft");
    AnswerOk();
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(),
                ElementsAre("Hiba történt: Már szerepel ilyen nevű szállító az adatbázisban !!!"));

    // Another text is another name; untouched number boxes store their mask.
    Type(form, u"Edit1", u"Kovács Kft");
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre());
  });

  auto& szall = Table(u"Szall");
  szall.Refresh();
  ASSERT_EQ(szall.RecordCount(), 2);
  ASSERT_TRUE(szall.FindKey({tvl::db::TVariant(u" Kovács Kft")}));
  EXPECT_EQ(szall.FieldByName(u"ADOSZ").AsString(), u"12345676-1-23");
  EXPECT_EQ(szall.FieldByName(u"BANKSZLA").AsString(), u"12345676-11111111-        ");
  EXPECT_EQ(szall.FieldByName(u"UTCA").AsString(), u"Fő utca");
  EXPECT_EQ(szall.FieldByName(u"TEL").AsString(), u"(76) 123-456");
  EXPECT_EQ(szall.FieldByName(u"EMAIL").AsString(), u"iroda@kovacs.hu");
  ASSERT_TRUE(szall.FindKey({tvl::db::TVariant(u"Kovács Kft")}));
  EXPECT_EQ(szall.FieldByName(u"ADOSZ").AsString(), u"        - -  ");
}

TEST_F(SupplierWindows, NoNameIsStoredWhileAnotherWorkstationHoldsTheTable) {
  OtherStation station(10);
  auto& other = station.Open(u"Szall");
  // The lock covers writing to the whole table, so adding a new supplier fails although no record
  // is in dispute.
  other.LockTable(tdb::components::TTdbLockType::tltWriteLock);
  TForm& form = Form(u"TForm29");
  WhileShown(form, [&] {
    Type(form, u"Edit1", u"Alfa");
    // The shared question of a write another workstation keeps; No gives
    // up silently.
    Script.QueueAnswer(tvl::ui::IDNO);
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Figyelem: Adatok kiírása nem sikerült (másik "
                                         "felhasználó zárolta a táblát) ! Megpróbáljuk újra ?"));
    // Giving up ends with the question; no failure is reported besides it.
    EXPECT_TRUE(Failures.empty());
    EXPECT_EQ(Text(form, u"Edit1"), u"Alfa") << "kept for another try";
    other.UnlockTable(tdb::components::TTdbLockType::tltWriteLock);
    // The same click now succeeds with the text kept in the boxes. The single row checked at the
    // end shows that the first try left nothing behind.
    Click(form, u"BitBtn2");
  });
  EXPECT_THAT(Rows(u"Szall", u"SZALL"), ElementsAre(u"Alfa"));
}

TEST_F(SupplierWindows, PostalCodeAndTownFillEachOtherAndOnlyEmptyPhoneBoxes) {
  TForm& form = Form(u"TForm29");
  // The clerk leaves a box by clicking into the one for the street.
  const auto Leave = [&] { tvl::ui::test::ClickOn(Get<tvl::ui::TControl>(form, u"Edit4")); };
  WhileShown(form, [&] {
    // Typed before the code is looked up, so that one phone box is filled and the other empty when
    // the area prefix arrives.
    Type(form, u"Edit6", u"(76) 123-456");
    Type(form, u"Edit2", u"6000");
    Leave();
    EXPECT_EQ(Text(form, u"Edit3"), u"Kecskemét");
    EXPECT_EQ(Text(form, u"Edit6"), u"(76) 123-456") << "a typed number stays";
    EXPECT_EQ(Text(form, u"Edit7"), u"(76) - ");

    // A town of two codes takes the first; a prefix alone is replaced.
    Type(form, u"Edit3", u"Budapest");
    Leave();
    EXPECT_EQ(Text(form, u"Edit2"), u"1011");
    EXPECT_EQ(Text(form, u"Edit7"), u"(1) - ");

    Type(form, u"Edit2", u"9999");
    Leave();
    EXPECT_EQ(Text(form, u"Edit3"), u"Budapest") << "an unknown code changes nothing";

    // A failing search is reported and changes nothing either.
    Table(u"Irsz").Close();
    AnswerOk(2);  // on entering the box and on leaving it
    Type(form, u"Edit2", u"6000");
    Leave();
    EXPECT_EQ(Text(form, u"Edit3"), u"Budapest");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Irányítószám keresés: Hiba történt !!!",
                                         "Irányítószám keresés: Hiba történt !!!"));
  });
}

TEST_F(SupplierWindows, ModificationChecksArmedBoxesOnceAndStoresWhatWasTyped) {
  AddSupplier(u"Alfa");
  TForm& form = Form(u"TForm30");
  WhileShown(form, [&] {
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"1");
    auto& navigator = Get<TDBNavigator>(form, u"DBNavigator1");
    // Typing into the box arms its check. The next navigator button runs the check and disarms it,
    // so the refresh below raises no second message.
    Type(form, u"DBEdit2", u"12345677-1-23");
    AnswerOk();
    tvl::ui::test::Press(navigator, TNavigateBtn::nbPost);
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Hibás az adószám !!!"));
    tvl::ui::test::Press(navigator, TNavigateBtn::nbRefresh);
    EXPECT_THAT(TakeBoxes(), ElementsAre()) << "checked once per arming";

    // Both boxes are armed here, bank account first, yet the tax number is reported first: the
    // order of the messages does not follow the order of typing. An empty tax number also gets a
    // different text, with the expected format.
    Type(form, u"DBEdit3", u"");
    Type(form, u"DBEdit2", u"");
    AnswerOk(2);
    tvl::ui::test::Press(navigator, TNavigateBtn::nbPost);
    EXPECT_THAT(TakeBoxes(),
                ElementsAre("Hiba történt: Hibás az adószám !!! (helyes formátum: 99999999-9-99)",
                            "Hiba történt: Hibás a bankszámla szám !!!"));

    // Leaving the postal-code box takes the town of the code into the row.
    Type(form, u"DBEdit4", u"6000");
    // Clicking into another box takes the focus from the postal code, and this triggers the lookup
    // of the town.
    tvl::ui::test::ClickOn(Get<tvl::ui::TControl>(form, u"DBEdit6"));
    tvl::ui::test::Press(navigator, TNavigateBtn::nbPost);
  });
  // The empty tax number was reported and stored all the same: in this window the message does not
  // stop the post.
  EXPECT_THAT(Rows(u"Szall", u"ADOSZ"), ElementsAre(u""));
  EXPECT_THAT(Rows(u"Szall", u"TELEP"), ElementsAre(u"Kecskemét"));
  SaveScreenshot(form, "partners", "TForm30");
}

TEST_F(SupplierWindows, EmptyTableRefusesNavigatorAndRenameWithTheNotice) {
  TForm& form = Form(u"TForm30");
  WhileShown(form, [&] {
    // One answer for the navigator button and one for the rename button, as each raises its own
    // notice.
    AnswerOk(2);
    tvl::ui::test::Press(Get<TDBNavigator>(form, u"DBNavigator1"), TNavigateBtn::nbRefresh);
    Click(form, u"SpeedButton1");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Figyelem: Üres a szállító adattábla !",
                                         "Figyelem: Üres a szállító adattábla !"));
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"0");
  });
}

TEST_F(SupplierWindows, RenameRefusesTakenNamesAndLeavesMotorsAndInvoices) {
  AddSupplier(u"Alfa");
  AddSupplier(u"Béta");
  AddNamedRow(u"Motor", u"NYSZAM", u"M1", u"Alfa");
  AddNamedRow(u"Szamla", u"SZLASZ", u"SZ1", u"Alfa");
  auto& szall = Table(u"Szall");
  // The rename window works on the current record, so Alfa has to be selected before it shows.
  ASSERT_TRUE(szall.FindKey({tvl::db::TVariant(u"Alfa")}));

  TForm& form = Form(u"TForm32");
  WhileShown(form, [&] {
    EXPECT_EQ(Text(form, u"Edit1"), u"Alfa");
    // The first refusal is for the unchanged name, which counts as taken by the record itself; the
    // second is for the name of the other supplier.
    AnswerOk(2);
    Click(form, u"BitBtn2");
    Type(form, u"Edit1", u"Béta");
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(),
                ElementsAre("Hiba történt: Már szerepel ilyen nevű szállító az adatbázisban !!!",
                            "Hiba történt: Már szerepel ilyen nevű szállító az adatbázisban !!!"));
    // Looking for the name Béta must not leave the table on that record, or the next rename would
    // change the wrong supplier.
    EXPECT_EQ(szall.FieldByName(u"SZALL").AsString(), u"Alfa") << "back on the row";
    Click(form, u"BitBtn3");
    EXPECT_EQ(Text(form, u"Edit1"), u"Alfa");
    Type(form, u"Edit1", u"Gamma");
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre());
  });
  EXPECT_THAT(Rows(u"Szall", u"SZALL"), ElementsAre(u"Béta", u"Gamma"));
  // Motors and invoices keep the old name as text: renaming Alfa to Gamma changes the supplier
  // table alone.
  EXPECT_THAT(Rows(u"Motor", u"SZALL"), ElementsAre(u"Alfa"));
  EXPECT_THAT(Rows(u"Szamla", u"SZALL"), ElementsAre(u"Alfa"));
}

// The last supplier deleted, the navigator offers no delete; a delete
// clicked after another workstation removed the last supplier gets the
// notice.
TEST_F(SupplierWindows, DeletionAsksAndCountsAndRefusesAnEmptyTable) {
  AddSupplier(u"Alfa");
  AddSupplier(u"Béta");
  TForm& form = Form(u"TForm31");
  WhileShown(form, [&] {
    auto& navigator = Get<TDBNavigator>(form, u"DBNavigator1");
    // Answering No leaves both suppliers, so the count stays at 2 until the second press.
    Script.QueueAnswer(tvl::ui::IDNO);
    tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"2");
    Script.QueueAnswer(tvl::ui::IDYES);
    tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"1");
    // The last record goes while the window still counts 1 and offers the button. The press then
    // brings the notice in place of the question, which is why only two questions are expected,
    // and it brings the count and the button up to date.
    OtherStation().Open(u"Szall").Delete();
    AnswerOk();
    tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"0");
    EXPECT_FALSE(navigator.ButtonEnabled(TNavigateBtn::nbDelete));
    EXPECT_THAT(TakeBoxes(), ElementsAre("Törlés jóváhagyás: Biztosan törölhető ?",
                                         "Törlés jóváhagyás: Biztosan törölhető ?",
                                         "Figyelem: Üres a szállító adattábla !"));
  });
  EXPECT_THAT(Rows(u"Szall", u"SZALL"), ElementsAre());
}

}  // namespace
}  // namespace tvl_test
