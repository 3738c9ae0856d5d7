// The registration-number generator: the prefix from the motor's data, the
// random tail, the checks in order, redrawing on a taken number, the bound
// on the draws and a failing look-up; through the entry window's button
// and the renumbering window's, which starts from an empty field.
#include <gmock/gmock.h>

#include <optional>

#include "app/motors/NumberGenerator.h"
#include "tests/app/motors/MotorChangeFixture.h"

namespace tvl_test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using tvl::app::GenerateRegNumber;
using tvl::app::TNumberInputs;
using tvl::ui::TForm;

class NumberGenerator : public MotorChangeFixture {
 protected:
  // Installed after the data module's sessions drew their own numbers.
  void SetUp() override {
    MotorChangeFixture::SetUp();
    Installed.emplace(Random);
  }
  void TearDown() override {
    Installed.reset();
    MotorChangeFixture::TearDown();
  }
  ScriptedRandom Random;
  std::optional<tvl::os::ScopedRandomSource> Installed;
};

TEST_F(NumberGenerator, TheEntryWindowProposesPrefixDashAndDigitsBelowNine) {
  Run([&](tvl::app::TForm13&) {
    Random.Ranges.clear();
    Random.Queue("012345678");
    Choose(u"DBLookupComboBox1", u"Kiss Motor");
    Type(u"MaskEdit2", u"3");
    Type(u"MaskEdit3", u"0400");
    Type(u"MaskEdit6", u"    5,5 ");
    Type(u"MaskEdit8", u" 1450");
    Click(u"SpeedButton2");
    EXPECT_EQ(Shown(u"Edit1"), u"K340061450-012345678");
    EXPECT_TRUE(Script.Boxes().empty());
  });
  EXPECT_THAT(Random.Ranges, Each(9u)) << "the digit 9 is never drawn";
  EXPECT_EQ(Random.Ranges.size(), 9u);
}

TEST_F(NumberGenerator, PowerRoundsHalfToEven) {
  struct Case {
    std::u16string_view Power, Number;
  };
  for (const Case& c :
       {Case{u"0,5", u"K340000-000000000000"}, Case{u"1,5", u"K340020-000000000000"},
        Case{u"2,5", u"K340020-000000000000"}, Case{u"2,51", u"K340030-000000000000"}}) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Power));
    const auto number =
        GenerateRegNumber({u"Kiss", u"3", u"0400", std::u16string(c.Power), u"0"}, true);
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(*number, c.Number);
  }
}

TEST_F(NumberGenerator, ChecksStopAtTheFirstFaultInOrder) {
  const std::u16string kNo = u"Nyilvántartási szám generálása nem lehetséges - ";
  struct Case {
    TNumberInputs Inputs;
    bool Characters;
    std::u16string Message;
  };
  const Case cases[] = {
      {{u"", u"", u"", u"", u""}, true, kNo + u"Gyártó nincs megadva !!!"},
      {{u"K", u" ", u"", u"", u""}, true, kNo + u"Fázis szám nincs megadva !!!"},
      {{u"K", u"3", u"    ", u"", u""}, true, kNo + u"Feszültség nincs megadva !!!"},
      {{u"K", u"3", u"400", u"     ,  ", u"1"}, true, kNo + u"Teljesítmény nincs megadva !!!"},
      {{u"K", u"3", u"400", u"5", u"     "}, true, kNo + u"Fordulatszám nincs megadva !!!"},
      {{u"K", u"x", u"4x0", u"5", u"1"}, true, u"Hibás a fázis szám adat !!!"},
      {{u"K", u"3", u"4 0", u"5", u"1"}, true, u"Hibás a feszültség adat !!!"},
      {{u"K", u"3", u"400", u"5.5", u"1"}, true, u"Hibás a teljesítmény adat !!!"},
      {{u"K", u"3", u"400", u"5", u"1 4"}, true, u"Hibás a fordulatszám adat !!!"},
      // Without the character checks the required ones still hold.
      {{u"K", u"3", u"400", u",", u"1"}, false, kNo + u"Teljesítmény nincs megadva !!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Message));
    Ok();
    EXPECT_FALSE(GenerateRegNumber(c.Inputs, c.Characters).has_value());
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: " + tvl::ui::test::Utf8(c.Message)));
  }
  // Unchecked, a text that is no number cannot be converted.
  EXPECT_THROW(GenerateRegNumber({u"K", u"3", u"4x0", u"5", u"1"}, false), tvl::db::EConvertError);
  EXPECT_THROW(GenerateRegNumber({u"K", u"3", u"400", u"5,5,5", u"1"}, false),
               tvl::db::EConvertError);
}

TEST_F(NumberGenerator, ATakenNumberIsDrawnAgainAndTheMotorStaysCurrent) {
  AddMotor(u"A-1");
  AddMotor(u"K340061450-000000000");
  ASSERT_TRUE(FindMotor(u"A-1"));
  Random.Queue("000000000111111111");
  const auto number = GenerateRegNumber({u"Kiss", u"3", u"400", u"5,5", u"1450"}, true);
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(*number, u"K340061450-111111111");
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(MotorText(u"NYSZAM"), u"A-1");
  EXPECT_EQ(T(u"Motor").IndexName(), u"NYSZAM");
}

TEST_F(NumberGenerator, GivesUpWhenNoNumberIsFree) {
  const std::string kNoFree =
      "Hiba történt: Nyilvántartási szám generálása nem lehetséges - nincs szabad szám !!!";
  // Every draw gives the taken tail.
  AddMotor(u"K340061450-000000000");
  Ok();
  EXPECT_FALSE(GenerateRegNumber({u"Kiss", u"3", u"400", u"5,5", u"1450"}, true).has_value());
  EXPECT_THAT(TakeBoxes(), ElementsAre(kNoFree));
  EXPECT_EQ(Random.Ranges.size(), 9u * tvl::app::kMaxNumberDraws);
  // A prefix that fills the number has nothing to draw.
  AddMotor(u"K340012345678145000-");
  Ok();
  EXPECT_FALSE(
      GenerateRegNumber({u"Kiss", u"3", u"400", u"12345678", u"145000"}, false).has_value());
  EXPECT_THAT(TakeBoxes(), ElementsAre(kNoFree));
  // A longer prefix is cut to the column's width before it is looked up.
  AddMotor(u"K3400123456789012314");
  Ok();
  EXPECT_FALSE(
      GenerateRegNumber({u"Kiss", u"3", u"400", u"1234567890123", u"1450"}, false).has_value());
  EXPECT_THAT(TakeBoxes(), ElementsAre(kNoFree));
  const auto cut = GenerateRegNumber({u"Kiss", u"3", u"400", u"1234567890124", u"1450"}, false);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(*cut, u"K3400123456789012414");
}

// A look-up the database refuses is reported, and the candidate is kept.
TEST_F(NumberGenerator, AFailingLookUpOfTheEntryWindowIsReported) {
  Run([&](tvl::app::TForm13&) {
    Choose(u"DBLookupComboBox1", u"Kiss Motor");
    Type(u"MaskEdit2", u"3");
    Type(u"MaskEdit3", u"400");
    Type(u"MaskEdit6", u"    5,5 ");
    Type(u"MaskEdit8", u" 1450");
    T(u"Motor").Close();
    Ok();
    Click(u"SpeedButton2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Motor adatok keresése: Hiba történt !!!"));
    EXPECT_EQ(Shown(u"Edit1"), u"K340061450-000000000");
    T(u"Motor").Open();
  });
}

TEST_F(NumberGenerator, TheChangeWindowStartsFromAnEmptyField) {
  AddMotor(u"M1", 0, 0, [](tdb::components::TTdbTable& motor) {
    motor.FieldByName(u"FAZIS").SetAsFloat(3);
    motor.FieldByName(u"FESZ").SetAsFloat(400);
    motor.FieldByName(u"TELJKW").SetAsFloat(5.5);
  });
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm15", [&](TForm& modify) {
    Random.Queue("876543210");
    Script.OnShowForm(u"Form16", [&](TForm& form) {
      EXPECT_EQ(BoxText(form, u"Edit1"), u"M1");
      // No speed: no number, and the field stays empty.
      Ok();
      Push(form, u"SpeedButton1");
      EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Nyilvántartási szám generálása nem "
                                           "lehetséges - Fordulatszám nincs megadva !!!"));
      EXPECT_EQ(BoxText(form, u"Edit1"), u"");
      Push(form, u"BitBtn3");
      EXPECT_EQ(BoxText(form, u"Edit1"), u"M1");
      // The window reads the modification window's fields as shown.
      T(u"Motor").Edit();
      T(u"Motor").FieldByName(u"FORDSZ").SetAsFloat(1450);
      Push(form, u"SpeedButton1");
      EXPECT_EQ(BoxText(form, u"Edit1"), u"K340061450-876543210");
      T(u"Motor").Cancel();
      form.Close();
    });
    Push(modify, u"SpeedButton1");
  });
  ASSERT_TRUE(FindMotor(u"M1")) << "generating stores nothing";
}

}  // namespace
}  // namespace tvl_test
