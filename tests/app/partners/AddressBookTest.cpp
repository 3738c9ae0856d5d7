// The address-book windows and the take-over into the entry windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "tests/app/partners/PartnerFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::ui::TComboBox;
using tvl::ui::TDBNavigator;
using tvl::ui::TForm;
using tvl::ui::TLabel;
using tvl::ui::TMaskEdit;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::SaveScreenshot;

// Drives the address-book windows through their controls and compares what they show and report
// with the rows left in Cimtar. Tests that need existing entries add them with AddEntry, then open
// a form and run their steps inside WhileShown. Message answers and the steps of nested windows
// are queued before the click that needs them. TakeBoxes hands over the messages gathered since
// its last call, and the row lists are compared after WhileShown has returned.
class AddressBook : public PartnerFixture {
 protected:
  // All entries share one address, phone and fax, so a test tells them apart by name, and any
  // other value in those fields comes from the window under test.
  void AddEntry(std::u16string_view Name, std::u16string_view Type = u"Gyártó") {
    auto& cimtar = Table(u"Cimtar");
    cimtar.Append();
    cimtar.FieldByName(u"NEV").SetAsString(Name);
    cimtar.FieldByName(u"TIP").SetAsString(Type);
    cimtar.FieldByName(u"IRSZ").SetAsString(u"6000");
    cimtar.FieldByName(u"TELEP").SetAsString(u"Kecskemét");
    cimtar.FieldByName(u"UTCA").SetAsString(u"Rákóczi út");
    cimtar.FieldByName(u"HAZSZ").SetAsString(u"12");
    cimtar.FieldByName(u"TEL").SetAsString(u"76/111-222");
    cimtar.FieldByName(u"FAX").SetAsString(u"76/111-223");
    cimtar.FieldByName(u"EMAIL").SetAsString(u"info@example.hu");
    cimtar.FieldByName(u"WWW").SetAsString(u"www.example.hu");
    cimtar.Post();
  }
};

TEST_F(AddressBook, EntryLooksUpOnLeavingAndStoresTheTypedType) {
  TForm& form = Form(u"TForm230");
  EXPECT_EQ(form.Caption(), u" Címtár adatok felvétele:");
  WhileShown(form, [&] {
    Type(form, u"Edit1", u"  ");
    AnswerOk();
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Címtár adatok felvétele: Név megadása kötelező !!!"));

    Type(form, u"Edit1", u"Halmos Motor Kft");
    tvl::ui::test::Retype(Get<TComboBox>(form, u"ComboBox1"), u"Nagykereskedő");
    Type(form, u"Edit3", u"Budapest");
    // The town is looked up when Edit3 loses the focus. Clicking Edit3 itself leaves Edit2 empty;
    // clicking Edit4 then brings 1011 and puts the prefix (1) into the phone field.
    tvl::ui::test::ClickOn(Get<tvl::ui::TControl>(form, u"Edit3"));
    EXPECT_EQ(Text(form, u"Edit2"), u"") << "no look-up on entering";
    tvl::ui::test::ClickOn(Get<tvl::ui::TControl>(form, u"Edit4"));
    EXPECT_EQ(Text(form, u"Edit2"), u"1011");
    EXPECT_EQ(Text(form, u"Edit6"), u"(1) - ");
    // Only Edit6 is typed over, so the stored TEL becomes 1/222-333 while FAX keeps the bare
    // prefix.
    Type(form, u"Edit6", u"1/222-333");
    SaveScreenshot(form, "partners", "TForm230");
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre());
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"1");

    Type(form, u"Edit1", u"Halmos Motor Kft");
    AnswerOk();
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Címtár adatok felvétele: Már szerepel ilyen nevű címtár "
                                         "adat az adatbázisban !!!"));
  });
  EXPECT_THAT(Rows(u"Cimtar", u"TIP"), ElementsAre(u"Nagykereskedő"));
  EXPECT_THAT(Rows(u"Cimtar", u"TEL"), ElementsAre(u"1/222-333"));
  EXPECT_THAT(Rows(u"Cimtar", u"FAX"), ElementsAre(u"(1) - "));
}

TEST_F(AddressBook, ModificationLooksUpAndItsNameAndTypeWindowsChangeTheRow) {
  AddEntry(u"Alfa");
  AddEntry(u"Béta");
  auto& cimtar = Table(u"Cimtar");
  // The modification window works on the table's current row, so Alfa has to be found before the
  // form is shown.
  ASSERT_TRUE(cimtar.FindKey({tvl::db::TVariant(u"Alfa")}));
  TForm& form = Form(u"TForm231");
  WhileShown(form, [&] {
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"2");
    Type(form, u"DBEdit3", u"1012");
    tvl::ui::test::ClickOn(Get<tvl::ui::TControl>(form, u"DBEdit5"));
    EXPECT_EQ(Text(form, u"DBEdit4"), u"Budapest");
    EXPECT_EQ(Text(form, u"DBEdit7"), u"76/111-222") << "the phone is not touched";
    tvl::ui::test::Press(Get<TDBNavigator>(form, u"DBNavigator1"), TNavigateBtn::nbPost);

    // The steps for Form232 are registered before SpeedButton1 is clicked, because that click
    // opens the window and they run inside it. Béta belongs to the other entry and is refused; the
    // window stays open, so Alfa Bt can be tried in the same showing.
    OnShown(u"Form232", [&] {
      TForm& rename = Form(u"TForm232");
      Type(rename, u"Edit1", u"Béta");
      AnswerOk();
      Click(rename, u"BitBtn2");
      EXPECT_THAT(TakeBoxes(),
                  ElementsAre("Tárolási hiba: Már szerepel ilyen nevű adat az adatbázisban !!!"));
      Type(rename, u"Edit1", u"Alfa Bt");
      Click(rename, u"BitBtn2");
    });
    Click(form, u"SpeedButton1");
    OnShown(u"Form233", [&] {
      TForm& type = Form(u"TForm233");
      EXPECT_EQ(Get<TComboBox>(type, u"ComboBox1").Text(), u"Gyártó");
      tvl::ui::test::Retype(Get<TComboBox>(type, u"ComboBox1"), u"");
      Click(type, u"BitBtn2");
    });
    Click(form, u"SpeedButton2");
  });
  // The first value of each list belongs to the changed row and the second to Béta, which must
  // keep what AddEntry gave it.
  EXPECT_THAT(Rows(u"Cimtar", u"NEV"), ElementsAre(u"Alfa Bt", u"Béta"));
  EXPECT_THAT(Rows(u"Cimtar", u"TIP"), ElementsAre(u"", u"Gyártó"));
  EXPECT_THAT(Rows(u"Cimtar", u"IRSZ"), ElementsAre(u"1012", u"6000"));
  EXPECT_THAT(Rows(u"Cimtar", u"TELEP"), ElementsAre(u"Budapest", u"Kecskemét"));
}

TEST_F(AddressBook, TakeOverFindsByNameStartAndFillsTheSupplierEntryWithoutLookUps) {
  AddEntry(u"Alfa");
  AddEntry(u"Halmos Motor Kft");
  AddEntry(u"Zéta");
  TForm& form = Form(u"TForm29");
  WhileShown(form, [&] {
    tvl::ui::test::Retype(Get<TMaskEdit>(form, u"MaskEdit1"), u"12345676-1-23");
    OnShown(u"Form247", [&] {
      TForm& takeOver = Form(u"TForm247");
      Type(takeOver, u"Edit1", u"Hal");
      EXPECT_EQ(Table(u"Cimtar").FieldByName(u"NEV").AsString(), u"Halmos Motor Kft");
      SaveScreenshot(takeOver, "partners", "TForm247");
      Click(takeOver, u"BitBtn3");
    });
    Click(form, u"BitBtn4");
    const std::u16string expected[] = {
        u"Halmos Motor Kft", u"6000",       u"Kecskemét",       u"Rákóczi út",    u"12",
        u"76/111-222",       u"76/111-223", u"info@example.hu", u"www.example.hu"};
    // The control name ends in a single character, so i from 0 to 8 gives Edit1 to Edit9; a tenth
    // field could not be named this way.
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(Text(form, u"Edit" + std::u16string(1, char16_t(u'1' + i))), expected[i])
          << "Edit" << i + 1;
    EXPECT_EQ(Get<TMaskEdit>(form, u"MaskEdit1").Text(), u"12345676-1-23");
    // A mask field that was not filled reads as its separators with blanks around them, not as an
    // empty string.
    EXPECT_EQ(Get<TMaskEdit>(form, u"MaskEdit2").Text(), u"        -        -        ");
  });
}

TEST_F(AddressBook, TakeOverOpensTheViewAndCopiesNothingWithoutAnEntryWindow) {
  AddEntry(u"Alfa");
  TForm& takeOver = Form(u"TForm247");
  int views = 0;
  WhileShown(takeOver, [&] {
    // Each opening gets its own registration, so a count of 2 means that both the button and the
    // double click on the grid led to Form236.
    OnShown(u"Form236", [&] { ++views; });
    Click(takeOver, u"BitBtn2");
    OnShown(u"Form236", [&] { ++views; });
    tvl::ui::test::DoubleClickGrid(Get<tvl::ui::TDBGrid>(takeOver, u"DBGrid1"));
    Click(takeOver, u"BitBtn3");
  });
  EXPECT_EQ(views, 2);
  EXPECT_FALSE(tvl::app::Forms().Built(u"TForm29"));
  EXPECT_FALSE(tvl::app::Forms().Built(u"TForm33"));
}

TEST_F(AddressBook, DeletionWindowCountsAndDeletes) {
  AddEntry(u"Alfa");
  TForm& form = Form(u"TForm234");
  WhileShown(form, [&] {
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"1");
    // The data module writes the count after its own deletions.
    auto* labels = tvl::app::Forms().Coupling<tvl::app::ICountLabels>(u"TForm234");
    ASSERT_NE(labels, nullptr);
    // One row cannot give a count of 7, so seeing it proves that the label was written through the
    // interface. The deletion then turns it to 0 rather than 6, so the count is taken afresh and
    // not lowered by one.
    labels->SetCountLabel(u"Label2", 7);
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"7");
    Script.QueueAnswer(tvl::ui::IDYES);
    tvl::ui::test::Press(Get<TDBNavigator>(form, u"DBNavigator1"), TNavigateBtn::nbDelete);
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"0");
  });
  EXPECT_THAT(Rows(u"Cimtar", u"NEV"), ElementsAre());
  EXPECT_THAT(TakeBoxes(), ElementsAre("Törlés jóváhagyás: Biztosan törölhető ?"));
}

}  // namespace
}  // namespace tvl_test
