// The deletion of the scrapped motors started while a second workstation
// (another process) has just taken back the scrapping of one of them: the
// run deletes the motors still flagged as it reaches them, and the motor
// the other station put back into service keeps its row and its coils.
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class ReinstatedElsewhereJourney : public JourneyFixture {
 protected:
  // M-1 to M-3, scrapped, each with a stator and a rotor coil.
  void StoreThree() {
    StoreMotors({u"M-1", u"M-2", u"M-3"}, [&](tdb::components::TTdbTable& motor) {
      motor.FieldByName(u"SELEJT").SetAsBoolean(true);
    });
    for (const char16_t* table : {u"Motor_Allr_tek", u"Motor_Fr_Tek"})
      for (const char16_t* number : {u"M-1", u"M-2", u"M-3"}) {
        auto& coils = T(table);
        coils.Append();
        coils.FieldByName(u"NYSZAM").SetAsString(number);
        coils.FieldByName(u"TEKMEGN").SetAsString(number);
        coils.Post();
      }
  }
};

TEST_F(ReinstatedElsewhereJourney, AMotorTakenBackIntoServiceIsNotDeleted) {
  StoreThree();
  WhenShown(u"TForm143", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label6").Caption(), u"3");
    {
      LockHolder other(DataDir(), "Motor", "NYSZAM", "M-2", "SELEJT", "False");
      ASSERT_TRUE(other.Holding());
      ASSERT_TRUE(other.Release());
    }
    Script.QueueAnswer(IDYES);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label3").Caption(), u"2") << "motors deleted";
    Shot(form, "reinstated-elsewhere-delete");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Jelölt motorok törlése"});
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, SELEJT"), std::vector<std::string>{"M-2|False"});
  for (const char16_t* table : {u"Motor_Allr_tek", u"Motor_Fr_Tek"})
    EXPECT_EQ(EngineRows(table, u"NYSZAM"), std::vector<std::string>{"M-2"})
        << tvl::ui::test::Utf8(table);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
