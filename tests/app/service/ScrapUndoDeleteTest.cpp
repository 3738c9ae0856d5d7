// Undoing the scrapped flag and deleting the scrapped motors for good,
// driven from the main menu; checked on the motor and coil rows stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/TableEvents.h"
#include "platform/ui/ComCtrls.h"
#include "tests/app/service/ScrapFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::TForm;

// Drives the undo and deletion windows of the scrapped motors through their menu items and checks
// the tables afterwards. Each test adds motors, and coils where it needs them, then lets Show open
// one window and run its checks while that window is up. Answers to message boxes are queued in
// Script before the press or click that raises them, and TakeBoxes then yields the texts that came
// up. What was stored is read back with Scrapped or Coils once the window is done.
class ScrapUndoDelete : public ScrapFixture {
 protected:
  TForm& Undo() { return tvl::app::Forms().Form(u"TForm142"); }
  TForm& Deletion() { return tvl::app::Forms().Form(u"TForm143"); }
  // The menu path follows from the form's name: Form142 is reached by the undo item, and whatever
  // other form is passed goes by the deletion item.
  void Show(TForm& F, std::function<void()> Work) {
    WhileShown(F,
               {u"Selejtezés",
                F.Name() == u"Form142" ? u"Jelölés visszavonása" : u"Jelölt motorok törlése"},
               std::move(Work));
  }
  // "NYSZAM=stator/rotor" coil counts of every motor.
  std::vector<std::u16string> Coils() {
    // The user's filter is lifted for the walk, so motors it would hide are listed too, and put
    // back at the end. Both coil counts are read while the cursor stands on a motor and belong to
    // that motor: two stator coils and one rotor coil on M2 give "M2=2/1".
    auto& motor = T(u"Motor");
    const bool filtered = motor.Filtered();
    motor.SetFiltered(false);
    std::vector<std::u16string> rows;
    for (motor.First(); !motor.Eof(); motor.Next())
      rows.push_back(motor.FieldByName(u"NYSZAM").AsString() + u"=" +
                     tvl::db::IntToStr(tvl::app::TrueRecordCount(T(u"Motor_Allr_tek"))) + u"/" +
                     tvl::db::IntToStr(tvl::app::TrueRecordCount(T(u"Motor_Fr_Tek"))));
    motor.SetFiltered(filtered);
    return rows;
  }
  // BitBtn2 starts the work in both windows. It stays enabled after a refused or interrupted run
  // and is disabled after a completed one.
  bool StartEnabled(TForm& F) { return Get<tvl::ui::TButton>(F, u"BitBtn2").Enabled(); }
};

TEST_F(ScrapUndoDelete, UndoClearsEveryFlagShowingEachPercentage) {
  for (int i = 1; i <= 8; ++i)
    AddMotor(u"M" + std::u16string(1, char16_t(u'0' + i)), {{u"SELEJT", true}});
  // N1 carries no flag, so the window must count 8 motors out of the nine stored.
  AddMotor(u"N1", {});
  auto& motor = T(u"Motor");
  motor.SetFilterText(u"RAKTBAN = 'True'");
  motor.SetFiltered(true);
  std::vector<std::u16string> shown;
  // BeforeEdit fires before a motor is changed, so each reading shows the share done by the motors
  // before it: 0% for the first, 88% for the eighth. The closing 100% is read after the press.
  // Halves go to the even number: 1/8 is 12.5 and shows 12%, 3/8 is 37.5 and shows 38%.
  Chain(motor.BeforeEdit, [&](tvl::db::TDataSet&) { shown.push_back(Caption(Undo(), u"Label5")); });
  Show(Undo(), [&] {
    EXPECT_EQ(Undo().Caption(), u" Selejtezett jelölés visszavonása:");
    EXPECT_EQ(Caption(Undo(), u"Label6"), u"8");
    Press(Undo(), u"BitBtn2");
    shown.push_back(Caption(Undo(), u"Label5"));
    EXPECT_EQ(Caption(Undo(), u"Label3"), u"8");
    EXPECT_EQ(Get<tvl::ui::TProgressBar>(Undo(), u"ProgressBar1").Position(), 8);
    EXPECT_FALSE(StartEnabled(Undo()));
  });
  // The handler refers to the local vector, so it is taken off before the test ends.
  motor.BeforeEdit = nullptr;
  EXPECT_THAT(shown,
              ElementsAre(u"0%", u"12%", u"25%", u"38%", u"50%", u"62%", u"75%", u"88%", u"100%"));
  EXPECT_THAT(Scrapped(), IsEmpty());
  EXPECT_EQ(motor.Filter(), u"RAKTBAN = 'True'");
  EXPECT_TRUE(motor.Filtered());
  // With no flag left, the menu item answers with a message box, whose answer has to be waiting
  // before the click.
  Script.QueueAnswer(tvl::ui::IDOK);
  MenuItem({u"Selejtezés", u"Jelölés visszavonása"}).Click();
  EXPECT_THAT(TakeBoxes(), ElementsAre("Figyelem: Nincs selejtezett motor az adatbázisban !!!"));
  EXPECT_THAT(Failures, IsEmpty());
}

TEST_F(ScrapUndoDelete, DeletesTheFlaggedMotorsWithTheirCoilsAfterOneQuestion) {
  AddMotor(u"M1", {{u"SELEJT", true}});
  AddCoil(u"Motor_Allr_tek", u"M1", {{u"TEKMEGN", u"A1"}});
  AddCoil(u"Motor_Allr_tek", u"M1", {{u"TEKMEGN", u"A2"}});
  AddCoil(u"Motor_Fr_Tek", u"M1", {{u"TEKMEGN", u"F1"}});
  AddMotor(u"M2", {{u"SELEJT", true}});
  AddMotor(u"M3", {});
  AddCoil(u"Motor_Allr_tek", u"M3", {{u"TEKMEGN", u"A3"}});
  Show(Deletion(), [&] {
    EXPECT_EQ(Deletion().Caption(), u" Selejtezett motorok törlése:");
    // Refusing must leave the window ready for another try: the button still enabled and the count
    // at 0. The second press then asks again, and a single yes covers both motors.
    Script.QueueAnswer(tvl::ui::IDNO);
    Press(Deletion(), u"BitBtn2");
    EXPECT_TRUE(StartEnabled(Deletion()));
    EXPECT_EQ(Caption(Deletion(), u"Label3"), u"0");
    Script.QueueAnswer(tvl::ui::IDYES);
    Press(Deletion(), u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Törlés jóváhagyás: Biztosan végrehajtja a törlést (a "
                                         "törölt adatok nem visszaállíthatók) ?",
                                         "Törlés jóváhagyás: Biztosan végrehajtja a törlést (a "
                                         "törölt adatok nem visszaállíthatók) ?"));
    EXPECT_EQ(Caption(Deletion(), u"Label3"), u"2");
    EXPECT_EQ(Caption(Deletion(), u"Label5"), u"100%");
    EXPECT_FALSE(StartEnabled(Deletion()));
    tvl::ui::test::SaveScreenshot(Deletion(), "service", "TForm143");
  });
  EXPECT_THAT(Coils(), ElementsAre(u"M3=1/0"));
  EXPECT_THAT(Failures, IsEmpty());
}

// M1 goes, then M2 meets the lock on its second coil. Declining the retry ends the run, so M3
// stays although nobody holds it, and M2 keeps even coil A1, which is not locked.
TEST_F(ScrapUndoDelete, AHeldCoilRowKeepsThatMotorWholeMultiProcess) {
  AddMotor(u"M1", {{u"SELEJT", true}});
  AddMotor(u"M2", {{u"SELEJT", true}});
  AddCoil(u"Motor_Allr_tek", u"M2", {{u"TEKMEGN", u"A1"}});
  AddCoil(u"Motor_Allr_tek", u"M2", {{u"TEKMEGN", u"A2"}});
  AddCoil(u"Motor_Fr_Tek", u"M2", {{u"TEKMEGN", u"F1"}});
  AddMotor(u"M3", {{u"SELEJT", true}});
  LockHolder holder(DataDir(), "Motor_Allr_tek", "TEKMEGN", "A2");
  ASSERT_TRUE(holder.Holding());
  Show(Deletion(), [&] {
    // The answers are used in the order of the boxes: yes to the deletion, then no to the retry.
    Script.QueueAnswer(tvl::ui::IDYES);
    Script.QueueAnswer(tvl::ui::IDNO);
    Press(Deletion(), u"BitBtn2");
    EXPECT_THAT(TakeBoxes(),
                ElementsAre(::testing::HasSubstr("Biztosan végrehajtja a törlést"),
                            "Figyelem: Adatrekord nem törölhető (másik felhasználó zárolta) ! "
                            "Megpróbáljuk újra ?"));
    EXPECT_EQ(Caption(Deletion(), u"Label3"), u"1");
    EXPECT_TRUE(StartEnabled(Deletion()));
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
  });
  EXPECT_TRUE(holder.Release());
  EXPECT_THAT(Coils(), ElementsAre(u"M2=2/1", u"M3=0/0"));
  EXPECT_THAT(Failures, IsEmpty());
}

}  // namespace
}  // namespace tvl_test
