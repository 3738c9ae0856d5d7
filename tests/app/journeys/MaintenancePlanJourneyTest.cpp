// Maintenance planned over several motors from the keyboard, as a clerk
// does it: "Karbantartás" > "Tervezés" > "Automata", the interval typed,
// Enter on to the first box and Enter again to untick it (the motors in
// operation are left out), the run started; then the list of the planned
// maintenance printed to PDF shows exactly the motors planned ahead, with
// their dates. The window goes quiet.
#include <filesystem>
#include <map>
#include <string>

#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class MaintenancePlanJourney : public JourneyFixture {};

TEST_F(MaintenancePlanJourney, PlannedFromTheKeyboardAndListed) {
  // One motor in operation never maintained, one in store maintained long
  // ago, one faulty with a plan still ahead, one with no flag set.
  StorePlannedMotors({{u"M-1", u"UZEMEL", {}, {}},
                      {u"M-2", u"RAKTBAN", Day(-400), {}},
                      {u"M-3", u"HIBAS", {}, Day(20)},
                      {u"M-4", nullptr, {}, Day(-3)}},
                     u"UTKARB", u"TERVKKARB");

  WhenShown(u"TForm116", [&](TForm& form) {
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    TypeText(QStringLiteral("30"));
    Key(Qt::Key_Return);
    ASSERT_EQ(Focused(), "CheckBox1");
    Key(Qt::Key_Return);
    EXPECT_FALSE(Ctl<tvl::ui::TCheckBox>(form, u"CheckBox1").Checked()) << "Enter unticks it";
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_TRUE(Script.Boxes().empty())
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label5").Caption(), u"100%");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label8").Caption(), u"1") << "planned now";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label9").Caption(), u"1") << "still valid";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label10").Caption(), u"2") << "left out";
    Shot(form, "maintenance-plan-keys");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Tervezés", u"Automata"});
  const std::map<std::u16string, std::u16string> expected = {{u"M-1", u""},
                                                             {u"M-2", Day(7).toStdU16String()},
                                                             {u"M-3", Day(20).toStdU16String()},
                                                             {u"M-4", Day(-3).toStdU16String()}};
  EXPECT_EQ(ByMotor(u"TERVKKARB"), expected);

  QString printed;
  ASSERT_NO_FATAL_FAILURE(
      PrintList({u"Karbantartás", u"Tervezés", u"Tervezett karbantartások listája"},
                (std::filesystem::current_path() / "planned-maintenance.pdf").string(), printed));
  for (const auto& [number, date] : expected) {
    const bool ahead = !date.empty() && date > Day(0).toStdU16String();
    EXPECT_EQ(printed.contains(QString::fromStdU16String(number)), ahead)
        << tvl::ui::test::Utf8(number) << " in the list:\n"
        << printed.toStdString();
    if (ahead) {
      EXPECT_TRUE(printed.contains(QString::fromStdU16String(date)));
    }
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
