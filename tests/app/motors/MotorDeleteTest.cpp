// The motor deletion window: one question removes the motor with all its
// coil rows, No keeps them, an empty table gets its notice, and nothing
// shown can be typed over.
#include <gmock/gmock.h>

#include "platform/ui/ComCtrls.h"
#include "tests/app/motors/MotorChangeFixture.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::ui::TForm;

constexpr const char* kSure = "Törlés jóváhagyás: Biztosan törölhető ?";

class MotorDelete : public MotorChangeFixture {};

TEST_F(MotorDelete, OneQuestionRemovesTheMotorWithItsCoils) {
  AddMotor(u"M1", 2, 1);
  AddMotor(u"M2", 1, 1);
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm14", [&](TForm& form) {
    EXPECT_EQ(Caption(form, u"Label2"), u"2");
    EXPECT_EQ(Caption(form, u"Label78"), u"2");
    EXPECT_EQ(Caption(form, u"Label100"), u"1");
    EXPECT_EQ(BoxText(form, u"DBEdit1"), u"M1");
    EXPECT_EQ(BoxText(form, u"DBEdit2"), u"Kiss Motor");
    EXPECT_TRUE(tvl::ui::test::SaveScreenshot(form, "motors", "TForm14-p1"));

    Script.QueueAnswer(tvl::ui::IDNO);
    Press(form, u"DBNavigator1", B::nbDelete);
    EXPECT_THAT(TakeBoxes(), ElementsAre(kSure));
    EXPECT_EQ(MotorText(u"NYSZAM"), u"M1");

    Script.QueueAnswer(tvl::ui::IDYES);
    Press(form, u"DBNavigator1", B::nbDelete);
    EXPECT_THAT(TakeBoxes(), ElementsAre(kSure));
    EXPECT_EQ(Caption(form, u"Label2"), u"1");
    EXPECT_EQ(BoxText(form, u"DBEdit1"), u"M2");
  });
  EXPECT_FALSE(FindMotor(u"M1"));
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M1"), 0);
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"M1"), 0);
  EXPECT_EQ(CoilsOf(u"Motor_Allr_tek", u"M2"), 1);
  EXPECT_EQ(CoilsOf(u"Motor_Fr_Tek", u"M2"), 1);
}

// Once the last motor is gone the navigator offers no delete; a delete
// clicked while another workstation removed the last motor refreshes the
// table and gets the notice.
TEST_F(MotorDelete, ADeleteAfterTheLastMotorGetsTheNotice) {
  AddMotor(u"M1", 1, 0);
  AddMotor(u"M2", 0, 0);
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm14", [&](TForm& form) {
    auto& navigator = Get<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
    Script.QueueAnswer(tvl::ui::IDYES);
    Press(form, u"DBNavigator1", B::nbDelete);
    Ok();
    EXPECT_TRUE(navigator.ButtonEnabled(B::nbDelete)) << "M2 is still shown";
    OtherStation().Open(u"Motor").Delete();
    Press(form, u"DBNavigator1", B::nbDelete);
    EXPECT_THAT(TakeBoxes(), ElementsAre(kSure, "Figyelem: Üres a motor adattábla !"));
    EXPECT_EQ(Caption(form, u"Label2"), u"0");
    EXPECT_FALSE(navigator.ButtonEnabled(B::nbDelete));
  });
  EXPECT_EQ(MotorCount(), 0);
}

TEST_F(MotorDelete, OnlyTheNavigatorChangesWhatIsShown) {
  AddMotor(u"M1", 1, 0);
  ASSERT_TRUE(FindMotor(u"M1"));
  While(u"TForm14", [&](TForm& form) {
    for (std::u16string_view box : {u"DBEdit1", u"DBEdit3", u"DBEdit14", u"DBEdit58"}) {
      Keys(form, box, u"9");
      EXPECT_FALSE(Editing(u"Motor")) << tvl::ui::test::Utf8(box);
    }
    // Only the photo's display can be toggled.
    auto& photo = dynamic_cast<tvl::app::TForm14&>(form).Control<tvl::ui::TDBImage>(u"DBImage1");
    Push(form, u"BitBtn11");
    Push(form, u"BitBtn12");
    EXPECT_TRUE(photo.Center());
    EXPECT_TRUE(photo.Stretch());
    EXPECT_FALSE(Editing(u"Motor"));
  });
  ASSERT_TRUE(FindMotor(u"M1"));
  EXPECT_EQ(MotorText(u"GYARSZ"), u"");
}

}  // namespace
}  // namespace tvl_test
