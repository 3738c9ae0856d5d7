// The manufacturer windows driven as a user would, checked on T_Gyarto.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/partners/PartnerFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::ui::TDBNavigator;
using tvl::ui::TForm;
using tvl::ui::TLabel;
using tvl::ui::TMemo;
using tvl::ui::TNavigateBtn;

// Plays a user entering, taking over, renaming and editing manufacturers, then checks T_Gyarto and
// the neighbouring tables. Each test fills the tables it needs, shows a window modally and works
// in it from a callback; a window opened from there gets its own script, registered before the
// click. Messages are answered by a queued OK and collected with TakeBoxes, so the expected texts
// are compared right after the click that causes them.
class ManufacturerWindows : public PartnerFixture {
 protected:
  // The country is the same for each record, so a later edit of one row stands out against the
  // others.
  void AddManufacturer(std::u16string_view Name) {
    auto& table = Table(u"T_Gyarto");
    table.Append();
    table.FieldByName(u"GYART").SetAsString(Name);
    table.FieldByName(u"ORSZ").SetAsString(u"Magyarország");
    table.Post();
  }
};

TEST_F(ManufacturerWindows, EntryStoresTheDescriptionWithItsLineBreaksAndRefusesTakenNames) {
  TForm& form = Form(u"TForm33");
  EXPECT_EQ(form.Caption(), u" Gyártó adatok felvétele:");
  WhileShown(form, [&] {
    AnswerOk();
    // Nothing has been typed yet, so the store button must refuse the empty name.
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Gyártó nevének megadása kötelező !!!"));

    // The text has 26 characters; the box keeps the first 20 and drops "vek Rt".
    Type(form, u"Edit1", u"Ganz Villamossagi Muvek Rt");
    EXPECT_EQ(Text(form, u"Edit1"), u"Ganz Villamossagi Mu") << "at most 20 characters";
    Type(form, u"Edit1", u"Ganz");
    Type(form, u"Edit2", u"Magyarország");
    Type(form, u"Edit6", u"Kiss Péter");
    tvl::ui::test::Retype(Get<TMemo>(form, u"Memo1"), u"Villamos gépek\nMotorok");
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre());
    // A successful store empties the form for the next entry and raises the count, which is why
    // the name has to be typed again below.
    EXPECT_EQ(Get<TMemo>(form, u"Memo1").Text(), u"");
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"1");

    Type(form, u"Edit1", u"Ganz");
    AnswerOk();
    Click(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(),
                ElementsAre("Hiba történt: Már szerepel ilyen nevű gyártó az adatbázisban !!!"));
  });
  auto& table = Table(u"T_Gyarto");
  // Reread the table before the lookup, so that it sees the record the window stored.
  table.Refresh();
  ASSERT_TRUE(table.FindKey({tvl::db::TVariant(u"Ganz")}));
  // The memo was typed with a bare line feed; the stored field holds carriage return and line
  // feed.
  EXPECT_EQ(table.FieldByName(u"LEIR").AsString(), u"Villamos gépek\r\nMotorok");
  EXPECT_EQ(table.FieldByName(u"UINT").AsString(), u"Kiss Péter");
  EXPECT_EQ(table.FieldByName(u"ORSZ").AsString(), u"Magyarország");
}

TEST_F(ManufacturerWindows, TakeOverFillsFiveBoxesAndLeavesTheRest) {
  auto& cimtar = Table(u"Cimtar");
  cimtar.Append();
  cimtar.FieldByName(u"NEV").SetAsString(u"Halmos Motor Kft");
  // The address record has a postal code too, yet Edit3 is expected to stay empty: the code is not
  // carried over.
  cimtar.FieldByName(u"IRSZ").SetAsString(u"6000");
  cimtar.FieldByName(u"TEL").SetAsString(u"76/111-222");
  cimtar.FieldByName(u"FAX").SetAsString(u"76/111-223");
  cimtar.FieldByName(u"EMAIL").SetAsString(u"info@halmos.hu");
  cimtar.FieldByName(u"WWW").SetAsString(u"www.halmos.hu");
  cimtar.Post();

  TForm& form = Form(u"TForm33");
  WhileShown(form, [&] {
    // Country and description are typed beforehand to show that the take-over leaves existing
    // input alone.
    Type(form, u"Edit2", u"Ausztria");
    tvl::ui::test::Retype(Get<TMemo>(form, u"Memo1"), u"Saját");
    OnShown(u"Form247", [&] {
      TForm& takeOver = Form(u"TForm247");
      // Only the beginning of the name is typed; the window has to find the record from these
      // three letters.
      Type(takeOver, u"Edit1", u"Hal");
      Click(takeOver, u"BitBtn3");
    });
    Click(form, u"BitBtn4");
    EXPECT_EQ(Text(form, u"Edit1"), u"Halmos Motor Kft");
    EXPECT_EQ(Text(form, u"Edit4"), u"76/111-222");
    EXPECT_EQ(Text(form, u"Edit5"), u"76/111-223");
    EXPECT_EQ(Text(form, u"Edit7"), u"info@halmos.hu");
    EXPECT_EQ(Text(form, u"Edit8"), u"www.halmos.hu");
    EXPECT_EQ(Text(form, u"Edit2"), u"Ausztria");
    EXPECT_EQ(Text(form, u"Edit3"), u"");
    EXPECT_EQ(Get<TMemo>(form, u"Memo1").Text(), u"Saját");
  });
}

TEST_F(ManufacturerWindows, RenameKeepsMotorsAndModificationStoresEdits) {
  AddManufacturer(u"Ganz");
  AddManufacturer(u"Tungsram");
  auto& motor = Table(u"Motor");
  motor.Append();
  motor.FieldByName(u"NYSZAM").SetAsString(u"M1");
  motor.FieldByName(u"GYART").SetAsString(u"Ganz");
  motor.Post();
  auto& table = Table(u"T_Gyarto");
  // The record added last is current, so the one to be renamed has to be looked up first.
  ASSERT_TRUE(table.FindKey({tvl::db::TVariant(u"Ganz")}));

  TForm& form = Form(u"TForm34");
  WhileShown(form, [&] {
    OnShown(u"Form35", [&] {
      TForm& rename = Form(u"TForm35");
      AnswerOk();
      // The box is left unchanged, and the manufacturer's own current name already counts as
      // taken.
      Click(rename, u"BitBtn2");
      EXPECT_THAT(TakeBoxes(),
                  ElementsAre("Hiba történt: Már szerepel ilyen nevű gyártó az adatbázisban !!!"));
      EXPECT_EQ(table.FieldByName(u"GYART").AsString(), u"Ganz");
      Type(rename, u"Edit1", u"Ganz Holding");
      Click(rename, u"BitBtn2");
    });
    Click(form, u"SpeedButton1");
    EXPECT_EQ(Text(form, u"DBEdit1"), u"Ganz Holding");
    Type(form, u"DBEdit2", u"Ausztria");
    // The country typed into the data-bound box reaches the table through the navigator's post
    // button.
    tvl::ui::test::Press(Get<TDBNavigator>(form, u"DBNavigator1"), TNavigateBtn::nbPost);
  });
  EXPECT_THAT(Rows(u"T_Gyarto", u"GYART"), ElementsAre(u"Ganz Holding", u"Tungsram"));
  EXPECT_THAT(Rows(u"T_Gyarto", u"ORSZ"), ElementsAre(u"Ausztria", u"Magyarország"));
  // Renaming does not reach into the motor table: the motor keeps the name it was stored with.
  EXPECT_THAT(Rows(u"Motor", u"GYART"), ElementsAre(u"Ganz"));
}

}  // namespace
}  // namespace tvl_test
