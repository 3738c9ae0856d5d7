// Scrapping as a clerk does it: "Selejtezés" > "Végrehajtás" > "Egyedi" flags
// the motor shown after the question, and "Selejtezési napló" lists the log
// row with its picture buttons showing. Each window goes quiet.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

// Two motors, neither scrapped.
class ScrapJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"M-1", u"M-2"}, [](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"AR").SetAsFloat(1000);
      Motor.FieldByName(u"SELEJT").SetAsBoolean(false);
    });
  }
};

TEST_F(ScrapJourney, TheMotorShownIsFlaggedAndItsLogRowListed) {
  WhenShown(u"TForm138", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
    Script.QueueAnswer(IDYES);
    Script.QueueAnswer(IDOK);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ASSERT_FALSE(Script.Boxes().empty());
    EXPECT_EQ(Script.Boxes().back().Text, u"Motor selejtezettként megjelölve !!!");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    Shot(form, "scrap-individual");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Végrehajtás", u"Egyedi"});
  const std::vector<std::u16string> flags = Stored(u"Motor", u"SELEJT");
  EXPECT_EQ(std::count(flags.begin(), flags.end(), u"True"), 1) << "one motor flagged";

  WhenShown(u"TForm144", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    for (const char16_t* name : {u"SpeedButton1", u"SpeedButton2"})
      EXPECT_TRUE(Ctl<tvl::ui::TButton>(form, name).HasGlyph()) << tvl::ui::test::Utf8(name);
    Shot(form, "scrap-log");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Selejtezési napló"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// "Jelölés visszavonása" > "Indul" takes back the flag of the motor scrapped
// above; the log keeps its row, the motors show unfiltered again, and the
// command then finds nothing to take back.
TEST_F(ScrapJourney, AScrappingUndoneClearsTheFlagAndKeepsTheLog) {
  WhenShown(u"TForm138", [&](TForm& form) {
    Script.QueueAnswer(IDYES);
    Script.QueueAnswer(IDOK);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
  });
  ClickCommand({u"Selejtezés", u"Végrehajtás", u"Egyedi"});

  WhenShown(u"TForm142", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label6").Caption(), u"1");
    auto& start = Ctl<tvl::ui::TButton>(form, u"BitBtn2");
    Click(start);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label3").Caption(), u"1");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label5").Caption(), u"100%");
    EXPECT_FALSE(start.Enabled()) << "no flagged motor is left";
    Shot(form, "scrap-undo");
    ExpectGoesQuiet();
    // Left alone for a while, nothing keeps working.
    QTest::qWait(1000);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Jelölés visszavonása"});
  const std::vector<std::u16string> flags = Stored(u"Motor", u"SELEJT");
  EXPECT_EQ(flags, (std::vector<std::u16string>{u"False", u"False"}));
  EXPECT_EQ(Stored(u"S_naplo", u"DB"), std::vector<std::u16string>{u"1"})
      << "the log keeps the scrapping";

  WhenShown(u"TForm138",
            [&](TForm& form) { EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2"); });
  ClickCommand({u"Selejtezés", u"Végrehajtás", u"Egyedi"});

  Script.QueueAnswer(IDOK);
  ClickCommand({u"Selejtezés", u"Jelölés visszavonása"});
  ASSERT_FALSE(Script.Boxes().empty());
  EXPECT_EQ(Script.Boxes().back().Text, u"Nincs selejtezett motor az adatbázisban !!!");
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
