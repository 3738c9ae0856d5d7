// The registration-number change window: the motor and exactly its coil
// rows take the new number in one step; existing, empty and unchanged
// numbers, a failing look-up and rows held by another workstation change
// nothing.
#include <gmock/gmock.h>

#include "tests/app/motors/MotorChangeFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::ui::TForm;

// Changes a motor's registration number through the window that the modification window opens,
// then checks the motor row, the coil rows and the message boxes. Renumber finds the motor, opens
// both windows and runs the test's steps in the inner one, where Set types a number and presses
// the button that applies it. Answers to boxes have to be queued before the push that raises them,
// and TakeBoxes hands over their texts afterwards. What is left in the tables is counted once the
// windows are closed.
constexpr const char* kExists =
    "Hiba történt: Már szerepel ilyen nyilvántartási számú motor az adatbázisban !!!";
constexpr const char* kNotDone = "Figyelem: Eljárás nem hajtható végre !";

class MotorRenumber : public MotorChangeFixture {
 protected:
  // Opens the change window from the modification window on Number and
  // runs Steps in it.
  void Renumber(std::u16string_view Number, const std::function<void(TForm&)>& Steps) {
    // A failed ASSERT here leaves only this helper; the test goes on with its own checks, without
    // the steps having run.
    ASSERT_TRUE(FindMotor(Number));
    While(u"TForm15", [&](TForm& modify) {
      // Registered before the push, which opens the window and returns only when it is closed.
      Script.OnShowForm(u"Form16", [&](TForm& form) {
        // Qt gives keyboard focus within the active window, so the dialog is made active before
        // the steps type into it.
        QApplication::setActiveWindow(form.Dialog());
        Steps(form);
        // Runs even when an ASSERT in Steps fails, since that only returns from the step function.
        // The window is thus closed and the push can return.
        form.Close();
      });
      Push(modify, u"SpeedButton1");
    });
  }
  void Set(TForm& Form, std::u16string_view Number) {
    Keys(Form, u"Edit1", Number);
    Push(Form, u"BitBtn2");
  }
  void AddInspection(std::u16string_view Number) {
    auto& inspections = T(u"Bevizsg");
    inspections.Append();
    inspections.FieldByName(u"NYSZAM").SetAsString(Number);
    inspections.Post();
  }
  // Reads the first row only, which is enough while a test adds a single inspection.
  std::u16string InspectionNumber() {
    auto& inspections = T(u"Bevizsg");
    inspections.Refresh();
    inspections.First();
    return inspections.FieldByName(u"NYSZAM").AsString();
  }
};

TEST_F(MotorRenumber, TheCoilsFollowTheMotorAndNothingElseChanges) {
  // Three stator and two rotor coils, so that mixing up the two tables would change the counts. M2
  // with its own coils shows whether rows of another motor are touched.
  AddMotor(u"M1", 3, 2);
  AddMotor(u"M2", 1, 1);
  AddInspection(u"M1");
  Renumber(u"M1", [&](TForm& form) {
    EXPECT_EQ(BoxText(form, u"Edit1"), u"M1");
    Set(form, u"M9");
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(MotorText(u"NYSZAM"), u"M9");
    EXPECT_EQ(T(u"Motor_Allr_tek").RecordCount(), 3) << "shown with the motor again";
    EXPECT_EQ(T(u"Motor_Fr_Tek").RecordCount(), 2);
    // The new number is the remembered one now.
    Ok();
    // Pressed again with M9 still in the edit. The number now belongs to the motor itself and is
    // refused like any existing one.
    Push(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre(kExists));
    EXPECT_TRUE(tvl::ui::test::SaveScreenshot(form, "motors", "TForm16"));
  });
  EXPECT_FALSE(FindMotor(u"M1"));
  EXPECT_TRUE(FindMotor(u"M9"));
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M9"), 3);
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"M9"), 2);
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 0);
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"M2"), 1);
  EXPECT_EQ(InspectionNumber(), u"M1") << "inspections keep the old number";
  EXPECT_FALSE(FData->TdbDatabase1().InTransaction());
}

TEST_F(MotorRenumber, MotorAndCoilsTakeTheNumberAsTyped) {
  struct Case {
    std::u16string_view Old, New;
    int Stator, Rotor;
  };
  // The first number ends in two blanks, which must be kept in the motor and the coils alike, or
  // the coils would no longer belong to it. The second motor has no coils, so the change must also
  // work with nothing to carry along.
  for (const Case& c : {Case{u"A1", u"A2  ", 2, 1}, Case{u"B1", u"B2", 0, 0}}) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.New));
    AddMotor(c.Old, c.Stator, c.Rotor);
    Renumber(c.Old, [&](TForm& form) {
      Set(form, c.New);
      EXPECT_TRUE(TakeBoxes().empty());
    });
    ASSERT_TRUE(FindMotor(c.New));
    EXPECT_EQ(MotorText(u"NYSZAM"), c.New);
    EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", c.New), c.Stator);
    EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", c.New), c.Rotor);
    EXPECT_FALSE(FindMotor(c.Old));
  }
}

TEST_F(MotorRenumber, RefusedNumbersChangeNothing) {
  AddMotor(u"M1", 2, 1);
  AddMotor(u"M2");
  Renumber(u"M1", [&](TForm& form) {
    // One answer for each of the three refusals below: the unchanged M1, the existing M2 and the
    // number made of blanks, which counts as empty.
    Ok(3);
    Push(form, u"BitBtn2");
    Set(form, u"M2");
    Set(form, u"   ");
    EXPECT_THAT(
        TakeBoxes(),
        ElementsAre(kExists, kExists, "Hiba történt: Nyilvántartási szám megadása kötelező !!!"));
    EXPECT_EQ(MotorText(u"NYSZAM"), u"M1") << "the motor being changed is current again";
    // The field takes no more than the column holds.
    Keys(form, u"Edit1", u"123456789012345678901234");
    // 24 digits are typed and the first 20 stay.
    EXPECT_EQ(BoxText(form, u"Edit1"), u"12345678901234567890");
    Push(form, u"BitBtn3");
    EXPECT_EQ(BoxText(form, u"Edit1"), u"M1");
  });
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 2);
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"M1"), 1);
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M2"), 0);
}

TEST_F(MotorRenumber, AFailingLookUpStopsAfterItsMessage) {
  AddMotor(u"M1", 1, 0);
  Renumber(u"M1", [&](TForm& form) {
    Keys(form, u"Edit1", u"M5");
    // Closed only after the number is typed, so that the failure meets the look-up started by the
    // push.
    T(u"Motor").Close();
    Ok();
    Push(form, u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Motor adatok módosítása: Hiba történt !!!"));
    // Opened again and put back on M1 before the windows close, as they still work on this table.
    T(u"Motor").Open();
    ASSERT_TRUE(FindMotor(u"M1"));
  });
  EXPECT_FALSE(FindMotor(u"M5"));
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 1);
}

// A row another workstation holds, the motor's or a coil's, leaves every
// row as it was.
TEST_F(MotorRenumber, ARowHeldElsewhereChangesNothingMultiProcess) {
  struct Case {
    const char* Table;
    const char* Field;
    const char* Value;
  };
  AddMotor(u"M1", 3, 1);
  // The lock is met at a different point in each round: on the motor, on a stator coil, on a rotor
  // coil. Rows changed before that point must have their old number again, which the counts after
  // the round check.
  for (const Case& c : {Case{"Motor", "NYSZAM", "M1"}, Case{"Motor_Allr_tek", "TEKMEGN", "S2"},
                        Case{"Motor_Fr_Tek", "TEKMEGN", "R1"}}) {
    SCOPED_TRACE(c.Table);
    LockHolder holder(DataDir(), c.Table, c.Field, c.Value);
    ASSERT_TRUE(holder.Holding());
    Renumber(u"M1", [&](TForm& form) {
      Keys(form, u"Edit1", u"M7");
      // The answers are used in the order of the boxes: No to the retry question, then OK to the
      // message that follows.
      Script.QueueAnswer(tvl::ui::IDNO);  // no retry
      Ok();
      Push(form, u"BitBtn2");
      const auto boxes = TakeBoxes();
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[0],
                "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk "
                "újra ?");
      EXPECT_EQ(boxes[1], kNotDone);
      EXPECT_EQ(MotorText(u"NYSZAM"), u"M1");
      // The typed number stays in the edit although the row keeps M1, so the user can try again
      // without retyping.
      EXPECT_EQ(BoxText(form, u"Edit1"), u"M7");
    });
    // Let go before the final checks, and before the next round takes a lock on another row.
    EXPECT_TRUE(holder.Release());
    EXPECT_FALSE(FData->TdbDatabase1().InTransaction());
    EXPECT_TRUE(FindMotor(u"M1"));
    EXPECT_FALSE(FindMotor(u"M7"));
    EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 3);
    EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"M1"), 1);
    EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M7"), 0);
  }
}

}  // namespace
}  // namespace tvl_test
