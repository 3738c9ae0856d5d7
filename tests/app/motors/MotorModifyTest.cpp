// The motor modification window: the leave rule of the motor and coil
// navigators and of closing, the power conversion, the photo, the coil
// name rule and the field messages of the failure handler.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "app/motors/MotorModify.h"
#include "app/motors/PhotoFiles.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Graphics.h"
#include "tests/app/motors/MotorChangeFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::ui::TForm;

// Drives the motor modification window through its navigators, edits and buttons, and then reads
// the tables to see what was really stored. Typing puts the row of the motor or of a coil in edit,
// and from then on moving, refreshing or closing is refused with a box until the row is posted or
// cancelled. The box texts here and below are what those refusals must say, one for each of the
// three tables. Answers to boxes are queued before the action that raises them, and the boxes
// taken afterwards are compared as a complete list.
constexpr const char* kMotorPending =
    "Hiba történt: A motor adatok módosítás alatt állnak, előbb zárja le ezt (tárolás vagy "
    "elvetés) !!!";
constexpr const char* kStatorPending =
    "Hiba történt: Az állórész tekercs adatok módosítás alatt állnak, előbb zárja le ezt (tárolás "
    "vagy elvetés) !!!";
constexpr const char* kRotorPending =
    "Hiba történt: A forgórész tekercs adatok módosítás alatt állnak, előbb zárja le ezt "
    "(tárolás vagy elvetés) !!!";

class MotorModify : public MotorChangeFixture {};

// Typing into one field starts the edit. The three buttons that would leave or reload the row are
// refused, while Post and Cancel end the edit without a box.
TEST_F(MotorModify, TypingKeepsTheUserOnTheMotorUntilPostOrCancel) {
  AddMotor(u"M1");
  AddMotor(u"M2");
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm15", [&](TForm& form) {
    EXPECT_EQ(MotorText(u"NYSZAM"), u"M1");
    EXPECT_TRUE(Get<tvl::ui::TDBEdit>(form, u"DBEdit1").ReadOnly());
    Keys(form, u"DBEdit3", u"GY-77");
    EXPECT_TRUE(Editing(u"Motor"));
    for (B button : {B::nbNext, B::nbFirst, B::nbRefresh}) {
      // One answer for each refused press, queued first because the box opens inside the press.
      Ok();
      Press(form, u"DBNavigator1", button);
      EXPECT_THAT(TakeBoxes(), ElementsAre(kMotorPending));
      EXPECT_TRUE(Editing(u"Motor"));
      EXPECT_EQ(MotorText(u"NYSZAM"), u"M1");
    }
    Press(form, u"DBNavigator1", B::nbPost);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_FALSE(Editing(u"Motor"));

    // This second edit is thrown away, so the box must return to the GY-77 posted before and not
    // to the empty field the test began with.
    Keys(form, u"DBEdit3", u"elvetett");
    Press(form, u"DBNavigator1", B::nbCancel);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(BoxText(form, u"DBEdit3"), u"GY-77");
    Press(form, u"DBNavigator1", B::nbNext);
    EXPECT_EQ(MotorText(u"NYSZAM"), u"M2");
    EXPECT_EQ(BoxText(form, u"DBEdit1"), u"M2");
  });
  // The window was left on M2, so M1 is looked up again before its stored value is read.
  ASSERT_TRUE(FindMotor(u"M1"));
  EXPECT_EQ(MotorText(u"GYARSZ"), u"GY-77");
}

// A coil row being edited or inserted is never left behind by a move or a
// refresh of the motor.
TEST_F(MotorModify, APendingCoilRowBlocksTheMotorAndClosing) {
  // Four combinations: a stator or a rotor coil, in edit or newly inserted. The message must name
  // the table concerned.
  struct Case {
    bool Rotor;
    bool Insert;
    const char* Message;
  };
  // ZZ comes after each case's number, so a Next that was wrongly let through would have a motor
  // to move to.
  AddMotor(u"ZZ");
  for (const Case& c : {Case{false, false, kStatorPending}, Case{false, true, kStatorPending},
                        Case{true, false, kRotorPending}, Case{true, true, kRotorPending}}) {
    SCOPED_TRACE(std::string(c.Rotor ? "rotor" : "stator") + (c.Insert ? " insert" : " edit"));
    // Every case has a motor of its own with one coil of each kind, so no case sees the rows of
    // another.
    const std::u16string number =
        c.Rotor ? (c.Insert ? u"R-I" : u"R-E") : (c.Insert ? u"S-I" : u"S-E");
    AddMotor(number, 1, 1);
    ASSERT_TRUE(FindMotor(number));
    const std::u16string_view table = c.Rotor ? u"Motor_Fr_Tek" : u"Motor_Allr_tek";
    const std::u16string_view navigator = c.Rotor ? u"DBNavigator3" : u"DBNavigator2";
    const std::u16string_view wire = c.Rotor ? u"DBEdit118" : u"DBEdit116";
    While(u"TForm15", [&](TForm& form) {
      EXPECT_EQ(BoxText(form, c.Rotor ? u"DBEdit82" : u"DBEdit8"), c.Rotor ? u"R1" : u"S1");
      // Insert opens a new row through the coil's navigator; the other way puts the existing row
      // in edit by typing into it.
      if (c.Insert)
        Press(form, navigator, B::nbInsert);
      else
        Keys(form, wire, u"Cu 0,5");
      ASSERT_TRUE(Editing(table));
      Ok(2);
      Press(form, u"DBNavigator1", B::nbNext);
      Press(form, u"DBNavigator1", B::nbRefresh);
      EXPECT_THAT(TakeBoxes(), ElementsAre(c.Message, c.Message));
      EXPECT_EQ(MotorText(u"NYSZAM"), number);
      EXPECT_TRUE(Editing(table));
      // The row has to be cancelled before the steps end, as a pending coil row would also keep
      // the window from closing.
      Press(form, navigator, B::nbCancel);
      EXPECT_FALSE(Editing(table));
    });
    EXPECT_TRUE(TakeBoxes().empty());
    // Still the one coil added at the start: neither the refused moves nor the cancelled insert
    // left a row behind.
    EXPECT_EQ(CoilsOf(table, number), 1);
  }
}

// Closes the window three times. The first attempt is refused for the stator row, the second for
// the motor, and the third goes through. The test scripts the showing itself because the window
// has to stay open after a Close.
TEST_F(MotorModify, ClosingWaitsForEveryPendingChange) {
  AddMotor(u"M1", 1, 0);
  ASSERT_TRUE(FindMotor(u"M1"));
  tvl::ui::TForm& form = Window(u"TForm15");
  Script.OnShowForm(u"Form15", [&](TForm& F) {
    QApplication::setActiveWindow(F.Dialog());
    Keys(F, u"DBEdit116", u"Cu");
    Ok();
    F.Close();
    // The checks are put off to a later turn of the event loop, so that the refused Close has
    // finished before they look at the window.
    tvl::ui::test::Later([&] {
      EXPECT_THAT(TakeBoxes(), ElementsAre(kStatorPending));
      EXPECT_TRUE(F.Showing());
      Press(F, u"DBNavigator2", B::nbCancel);
      Keys(F, u"DBEdit3", u"GY");
      Ok();
      F.Close();
      tvl::ui::test::Later([&] {
        EXPECT_THAT(TakeBoxes(), ElementsAre(kMotorPending));
        EXPECT_TRUE(F.Showing());
        Press(F, u"DBNavigator1", B::nbCancel);
        F.Close();
      });
    });
  });
  // ShowModal returns once the window is closed, so getting past this line already shows that the
  // third attempt worked.
  form.ShowModal();
  EXPECT_FALSE(form.Showing());
  EXPECT_TRUE(TakeBoxes().empty());
}

// Each power field is converted into the other when it is left, but only if the user typed into
// it. The starting pairs 1 and 2, and 3 and 4, don't fit the conversion, so an unwanted one would
// show up as a changed number.
TEST_F(MotorModify, PowerIsConvertedOnlyAfterTheUserTypedIt) {
  const auto power = [](double Kw, double Hp) {
    // Both numbers are captured by value, since the returned function is called after this one has
    // ended.
    return [Kw, Hp](tdb::components::TTdbTable& motor) {
      motor.FieldByName(u"TELJKW").SetAsFloat(Kw);
      motor.FieldByName(u"TELJHP").SetAsFloat(Hp);
    };
  };
  AddMotor(u"M1", 0, 0, power(1, 2));
  AddMotor(u"M2", 0, 0, power(3, 4));
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm15", [&](TForm& form) {
    // Leaving untouched fields, and stepping through the motors, which
    // rewrites both fields' texts, converts nothing.
    LeaveBox(form, u"DBEdit14");
    LeaveBox(form, u"DBEdit15");
    Press(form, u"DBNavigator1", B::nbNext);
    Press(form, u"DBNavigator1", B::nbPrior);
    LeaveBox(form, u"DBEdit14");
    LeaveBox(form, u"DBEdit15");
    EXPECT_FALSE(Editing(u"Motor"));
    EXPECT_EQ(BoxText(form, u"DBEdit15"), u"2");
    // Typing discarded with Cancel leaves nothing to convert either.
    Keys(form, u"DBEdit14", u"9");
    Press(form, u"DBNavigator1", B::nbCancel);
    LeaveBox(form, u"DBEdit14");
    EXPECT_FALSE(Editing(u"Motor"));
    EXPECT_EQ(BoxText(form, u"DBEdit15"), u"2");

    Keys(form, u"DBEdit14", u"75");
    LeaveBox(form, u"DBEdit14");
    // 75 divided by 0.74569987 is about 100.577, which appears as 100,58.
    EXPECT_EQ(BoxText(form, u"DBEdit15"), u"100,58");
    // The shown result is no typing of the user's.
    LeaveBox(form, u"DBEdit15");
    // Converting the rounded 100,58 back would give about 75,0025, so the untouched 75 shows that
    // a calculated value doesn't count as typed.
    EXPECT_EQ(BoxText(form, u"DBEdit14"), u"75");
    Press(form, u"DBNavigator1", B::nbPost);

    Keys(form, u"DBEdit15", u"100");
    LeaveBox(form, u"DBEdit15");
    EXPECT_EQ(BoxText(form, u"DBEdit14"), u"74,569987");
    Press(form, u"DBNavigator1", B::nbPost);
    EXPECT_TRUE(TakeBoxes().empty());
  });
  ASSERT_TRUE(FindMotor(u"M1"));
  // The product of 100 and 0.74569987 is stored with all its decimals.
  EXPECT_DOUBLE_EQ(MotorNumber(u"TELJKW"), 74.569987);
  EXPECT_DOUBLE_EQ(MotorNumber(u"TELJHP"), 100.0);
  ASSERT_TRUE(FindMotor(u"M2"));
  // M2 was only stepped over, so its ill-fitting pair must have survived.
  EXPECT_EQ(MotorNumber(u"TELJKW"), 3.0);
  EXPECT_EQ(MotorNumber(u"TELJHP"), 4.0);
}

// A bad number brings up a message that names its field and leaves the motor in edit, so the user
// can correct it without losing the rest.
TEST_F(MotorModify, FieldFailuresNameTheirFieldAndKeepTheEdit) {
  AddMotor(u"M1", 0, 0, [](tdb::components::TTdbTable& motor) {
    motor.FieldByName(u"TELJKW").SetAsFloat(5);
    motor.FieldByName(u"TELJHP").SetAsFloat(6);
  });
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm15", [&](TForm& form) {
    Keys(form, u"DBEdit7", u"abc");
    Ok();
    LeaveBox(form, u"DBEdit7");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Hibás az ár adat !!!"));
    EXPECT_TRUE(Editing(u"Motor"));
    // An erased power has nothing to convert: its own message, no result.
    Keys(form, u"DBEdit7", u"12");
    // The price was put right just before, so the only failure left is the erased power.
    Keys(form, u"DBEdit14", u"");
    Ok();
    LeaveBox(form, u"DBEdit14");
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Hibás a teljesítmény adat !!!"));
    // The other power keeps its stored 6: a failed conversion writes no result.
    EXPECT_EQ(BoxText(form, u"DBEdit15"), u"6");
    Press(form, u"DBNavigator1", B::nbCancel);
  });
}

// Every box the failure handler knows by name is a box of this window: a
// letter typed into it and left gives the box's own message; a failure of
// a navigator's action gives the general one.
TEST_F(MotorModify, FailuresReachTheHandlerWithTheirSender) {
  // One coil of each kind is needed because some of the boxes belong to the coil tables, as the
  // cancelling at the end of the loop reflects.
  AddMotor(u"M1", 1, 1);
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm15", [&](TForm& form) {
    auto& modify = dynamic_cast<tvl::app::TForm15&>(form);
    int boxes = 0;
    // The handler's own table supplies the cases, so a new field message for this window is tested
    // without a new case here, though the count after the loop has to be raised.
    for (const tvl::app::THandlerEntry& entry : tvl::app::HandlerTable()) {
      if (entry.Window != u"Form15" || entry.Rule != tvl::app::THandlerRule::hrFieldMessage)
        continue;
      SCOPED_TRACE(tvl::ui::test::Utf8(entry.Control));
      ++boxes;
      auto& box = modify.Control<tvl::ui::TDBEdit>(entry.Control);
      EXPECT_FALSE(box.DataField().empty());
      Keys(form, entry.Control, u"x");
      Ok();
      LeaveBox(form, entry.Control);
      EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: " + tvl::ui::test::Utf8(entry.Text)));
      // Typing has put one of the three tables in edit. It is cancelled so that the bad letter
      // doesn't fail again at the next box.
      for (std::u16string_view table : {u"Motor_Allr_tek", u"Motor_Fr_Tek", u"Motor"})
        if (Editing(table)) T(table).Cancel();
    }
    // Guards the loop against passing idly: if no entry matched the window and rule, no check
    // inside would have run.
    EXPECT_EQ(boxes, 34);

    Keys(form, u"DBEdit11", u"4x");
    Ok();
    // The bad text is met by Post here and not by leaving the box, so the navigator is the sender
    // and the general message appears.
    Press(form, u"DBNavigator1", B::nbPost);
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Hibás a mező értéke !!!"));
    EXPECT_TRUE(Editing(u"Motor"));
    Press(form, u"DBNavigator1", B::nbCancel);
  });
}

// Neither picking from a list nor loading a photo is typing, yet both must put the motor in edit,
// and both results must be stored by Post.
TEST_F(MotorModify, ListsAndPhotoFilesChangeTheMotorInEdit) {
  AddMotor(u"M1");
  tvl::ui::TBitmap picture;
  picture.SetSize(50, 25);
  {
    // The stream has its own block, so the file is closed and completely written before the window
    // loads it.
    std::ofstream out(DataPath("photo.bmp"), std::ios::binary);
    picture.SaveToStream(out);
  }
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm15", [&](TForm& form) {
    auto& type = dynamic_cast<tvl::app::TForm15&>(form).Control<tvl::ui::TDBLookupComboBox>(
        u"DBLookupComboBox3");
    ASSERT_EQ(type.Items(), std::vector<std::u16string>{u"Aszinkron"});
    type.Choose(0);
    EXPECT_TRUE(Editing(u"Motor"));
    Press(form, u"DBNavigator1", B::nbPost);

    // The file name is queued as the answer to the file dialog that the button opens.
    Script.QueueFile(std::filesystem::path(DataPath("photo.bmp")).u16string());
    Push(form, u"BitBtn4");
    EXPECT_TRUE(Editing(u"Motor"));
    Press(form, u"DBNavigator1", B::nbPost);
    EXPECT_TRUE(TakeBoxes().empty());
  });
  ASSERT_TRUE(FindMotor(u"M1"));
  EXPECT_EQ(MotorText(u"TIP"), u"Aszinkron");
  auto& photo = dynamic_cast<tvl::db::TBlobField&>(T(u"Motor").FieldByName(u"FOTO"));
  tvl::ui::TBitmap stored;
  // Decoding the stored bytes shows that the field holds a usable bitmap; the width of 50 ties it
  // to the file written above.
  stored.LoadFromBytes(photo.AsBytes());
  EXPECT_EQ(stored.Width(), 50);
}

// Without a named coil row, Insert and even Refresh are refused on the coil navigators. A first
// row therefore starts with typing into the edits, and once it is posted, Insert works. The new
// unnamed row then can't be posted, and Cancel is the way out.
TEST_F(MotorModify, CoilRowsNeedANameForEveryButtonButCancel) {
  AddMotor(u"M1");
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm15", [&](TForm& form) {
    Ok(2);
    Press(form, u"DBNavigator2", B::nbInsert);
    Press(form, u"DBNavigator3", B::nbRefresh);
    EXPECT_THAT(
        TakeBoxes(),
        ElementsAre("Hiba történt: Az állórész tekercs megnevezésének megadása kötelező !!!",
                    "Hiba történt: A forgórész tekercs megnevezésének megadása kötelező !!!"));
    // The first row begins with its name typed into the row edits.
    Keys(form, u"DBEdit8", u"Fo tekercs");
    Keys(form, u"DBEdit9", u"120");
    Press(form, u"DBNavigator2", B::nbPost);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(Caption(form, u"Label78"), u"1");
    Press(form, u"DBNavigator2", B::nbInsert);
    EXPECT_TRUE(Editing(u"Motor_Allr_tek"));
    Ok();
    Press(form, u"DBNavigator2", B::nbPost);
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: Az állórész tekercs megnevezésének "
                                         "megadása kötelező !!!"));
    Press(form, u"DBNavigator2", B::nbCancel);
    EXPECT_FALSE(Editing(u"Motor_Allr_tek"));
  });
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 1);
  auto& coils = T(u"Motor_Allr_tek");
  // The coil table follows the motor, so M1 is made current again before the first coil is read.
  ASSERT_TRUE(FindMotor(u"M1"));
  coils.First();
  EXPECT_EQ(coils.FieldByName(u"TEKMEGN").AsString(), u"Fo tekercs");
  EXPECT_EQ(coils.FieldByName(u"MENETSZ").AsInteger(), 120);
}

// Clearing the photo changes only the row in edit. Cancel must bring the picture back on screen,
// and the width of 40 shows that it is the stored one.
TEST_F(MotorModify, AClearedPhotoComesBackOnCancel) {
  tvl::ui::TBitmap picture;
  picture.SetSize(40, 20);
  const std::vector<uint8_t> bytes = tvl::app::PhotoBytes(picture);
  AddMotor(u"M1", 0, 0, [&](tdb::components::TTdbTable& motor) {
    dynamic_cast<tvl::db::TBlobField&>(motor.FieldByName(u"FOTO")).SetAsBytes(bytes);
  });
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm15", [&](TForm& form) {
    auto& photo = Get<tvl::ui::TDBImage>(form, u"DBImage1");
    EXPECT_FALSE(photo.Picture().Empty());
    Push(form, u"BitBtn2");
    EXPECT_TRUE(Editing(u"Motor"));
    EXPECT_TRUE(photo.Picture().Empty());
    Press(form, u"DBNavigator1", B::nbCancel);
    EXPECT_FALSE(photo.Picture().Empty());
    EXPECT_EQ(photo.Picture().Width(), 40);
  });
}

// Takes the way a picture comes from another window: the form is found through its IPhotoTarget
// coupling and is handed a bitmap directly.
TEST_F(MotorModify, TheScannerPictureIsTakenIntoTheMotorInEdit) {
  AddMotor(u"M1");
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm15", [&](TForm&) {
    auto* target = tvl::app::Forms().Coupling<tvl::app::IPhotoTarget>(u"TForm15");
    // Asserted because the pointer is used right after.
    ASSERT_NE(target, nullptr);
    tvl::ui::TBitmap picture;
    picture.SetSize(30, 30);
    target->TakePhoto(picture);
    EXPECT_TRUE(Editing(u"Motor"));
    // TakePhoto leaves the row in edit, so it is posted here; a pending motor would otherwise
    // refuse to let the window close.
    T(u"Motor").Post();
  });
  ASSERT_TRUE(FindMotor(u"M1"));
  EXPECT_FALSE(T(u"Motor").FieldByName(u"FOTO").IsNull());
}

// With no motor at all, the coil navigator reports the empty motor table and not the missing coil
// name, so that check comes before the name rule.
TEST_F(MotorModify, AnEmptyTableRefusesTheNavigators) {
  While(u"TForm15", [&](TForm& form) {
    Ok(2);
    Press(form, u"DBNavigator1", B::nbRefresh);
    Press(form, u"DBNavigator2", B::nbInsert);
    EXPECT_THAT(TakeBoxes(), ElementsAre("Figyelem: Üres a motor adattábla !",
                                         "Figyelem: Üres a motor adattábla !"));
    EXPECT_EQ(Caption(form, u"Label2"), u"0");
    EXPECT_FALSE(Editing(u"Motor_Allr_tek"));
  });
}

TEST_F(MotorModify, Screenshots) {
  AddMotor(u"K340061450-012345678", 2, 1, [](tdb::components::TTdbTable& motor) {
    motor.FieldByName(u"FAZIS").SetAsFloat(3);
    motor.FieldByName(u"FESZ").SetAsFloat(400);
    motor.FieldByName(u"TELJKW").SetAsFloat(5.5);
    motor.FieldByName(u"FORDSZ").SetAsFloat(1450);
  });
  ASSERT_TRUE(FindMotor(u"K340061450-012345678"));
  While(u"TForm15", [&](TForm& form) {
    auto& pages = Get<tvl::ui::TPageControl>(form, u"PageControl1");
    // Page indexes start at 0 while the picture names count from 1, so index 6 is saved as p7.
    for (auto [page, name] :
         {std::pair{0, "TForm15-p1"}, std::pair{2, "TForm15-p3"}, std::pair{6, "TForm15-p7"}}) {
      pages.SetActivePageIndex(page);
      EXPECT_TRUE(tvl::ui::test::SaveScreenshot(form, "motors", name));
    }
  });
}

}  // namespace
}  // namespace tvl_test
