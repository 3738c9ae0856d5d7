// Scrapping as a clerk does it: "Selejtezés" > "Végrehajtás" > "Egyedi" flags
// the motor shown after the question, and "Selejtezési napló" lists the log
// row with its picture buttons showing. Each window goes quiet.
#include <algorithm>
#include <string>
#include <vector>

#include <filesystem>

#include "platform/ui/DBGrids.h"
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

// The motor scrapped above in the printed list: "Selejtezés" >
// "Selejtezési lista" previews the scrapped motors only, saved as PDF with
// the preview's button; the motor window afterwards shows both motors
// again, and the makers' statistics count both.
TEST_F(ScrapJourney, TheScrappedMotorAloneIsPrintedAndStillCounted) {
  T(u"Motor").First();
  T(u"Motor").Edit();
  T(u"Motor").FieldByName(u"GYART").SetAsString(u"Ganz");
  T(u"Motor").Post();
  WhenShown(u"TForm138", [&](TForm& form) {
    Script.QueueAnswer(IDYES);
    Script.QueueAnswer(IDOK);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
  });
  ClickCommand({u"Selejtezés", u"Végrehajtás", u"Egyedi"});
  const std::vector<std::u16string> numbers = Stored(u"Motor", u"NYSZAM"),
                                    flags = Stored(u"Motor", u"SELEJT");
  ASSERT_EQ(flags.size(), 2u);
  const std::u16string scrapped = flags[0] == u"True" ? numbers[0] : numbers[1];
  const std::u16string kept = flags[0] == u"True" ? numbers[1] : numbers[0];

  QString printed;
  ASSERT_NO_FATAL_FAILURE(PrintList({u"Selejtezés", u"Selejtezési lista"},
                                    (std::filesystem::current_path() / "scrapped.pdf").string(),
                                    printed));
  EXPECT_TRUE(printed.contains(QString::fromStdU16String(scrapped))) << printed.toStdString();
  EXPECT_FALSE(printed.contains(QString::fromStdU16String(kept))) << printed.toStdString();
  EXPECT_FALSE(T(u"Motor").Filtered()) << "the list put the motors' filter back";

  WhenShown(u"TForm15",
            [&](TForm& form) { EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2"); });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});

  bool counted = false;
  WhenShown(u"TForm207", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    ASSERT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.CellText(0, 0), u"Ganz");
    EXPECT_EQ(grid.CellText(0, 1), u"1");
    counted = true;
    ExpectGoesQuiet();
  });
  ClickCommand({u"Statisztika", u"Motor adatok", u"Megoszlás", u"Gyártó"});
  EXPECT_TRUE(counted);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
