// Automatic scrapping as a clerk runs it: "Selejtezés" > "Végrehajtás" >
// "Automata" with two criteria ticked, the state relation and value typed
// and an export file chosen; then its result wherever the clerk looks: the
// motors flagged and the log row stored, the export file, the scrapping
// log window, the motors left for individual scrapping, the scrapped list
// printed, the flagged motors counted for deletion, and the statistics.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/TempDir.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

// Six motors: one already scrapped, one out of operation, two in a state
// at or below 3 (one also out of operation), one faulty but running in a
// good state, one running in a good state.
class AutoScrapJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    struct Row {
      const char16_t* Number;
      bool Scrapped, Running, Faulty;
      const char16_t* State;
      double Price;
    };
    const Row rows[] = {
        {u"S-1", true, false, false, u"1", 100}, {u"S-2", false, false, false, u"7", 2.5},
        {u"S-3", false, true, false, u"3", 3.5}, {u"S-4", false, false, false, u"2", 1000},
        {u"S-5", false, true, true, u"8", 50},   {u"S-6", false, true, false, u"9", 70}};
    auto& motor = T(u"Motor");
    for (const Row& row : rows) {
      motor.Append();
      motor.FieldByName(u"NYSZAM").SetAsString(row.Number);
      motor.FieldByName(u"SELEJT").SetAsBoolean(row.Scrapped);
      motor.FieldByName(u"UZEMEL").SetAsBoolean(row.Running);
      motor.FieldByName(u"HIBAS").SetAsBoolean(row.Faulty);
      motor.FieldByName(u"ALLAP").SetAsString(row.State);
      motor.FieldByName(u"AR").SetAsFloat(row.Price);
      motor.FieldByName(u"GYART").SetAsString(u"Ganz");
      motor.Post();
    }
  }
  // Numbers of the motors flagged, read through the engine.
  static std::vector<std::string> Flagged() {
    std::vector<std::string> numbers;
    for (const std::string& row : EngineRows(u"Motor", u"NYSZAM, SELEJT", u"NYSZAM"))
      if (row.ends_with("|True")) numbers.push_back(row.substr(0, row.find('|')));
    return numbers;
  }
  TempDir FOut{"tvl_journey_autoscrap"};
};

TEST_F(AutoScrapJourney, TheMotorsScrappedShowAsScrappedWhereverTheClerkLooks) {
  const std::string exportFile = FOut.Path() + "/selejt";
  WhenShown(u"TForm137", [&](TForm& form) {
    auto& start = Ctl<tvl::ui::TButton>(form, u"BitBtn2");
    EXPECT_FALSE(start.Enabled()) << "no criterion yet";
    tvl::ui::test::Tick(Ctl<tvl::ui::TControl>(form, u"CheckBox1"));
    tvl::ui::test::Tick(Ctl<tvl::ui::TControl>(form, u"CheckBox2"));
    tvl::ui::test::Retype(Ctl<tvl::ui::TControl>(form, u"ComboBox2"), QStringLiteral("<="));
    tvl::ui::test::Retype(Ctl<tvl::ui::TControl>(form, u"ComboBox3"), QStringLiteral("3"));
    Script.QueueFile(std::filesystem::path(exportFile).u16string());
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton1"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label1").Caption(),
              std::filesystem::path(exportFile + ".txt").u16string());
    ASSERT_TRUE(start.Enabled());
    Click(start);
    EXPECT_TRUE(Script.Boxes().empty())
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label3").Caption(), u"3");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label5").Caption(), u"100%");
    Shot(form, "scrap-automatic");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Végrehajtás", u"Automata"});

  // Stored: S-2 (out of operation), S-3 (state 3), S-4 (both, once).
  EXPECT_EQ(Flagged(), (std::vector<std::string>{"S-1", "S-2", "S-3", "S-4"}));
  const std::vector<std::string> log =
      EngineRows(u"S_naplo", u"FELTA, FELTB, FELTC, EXPALL, DB, AR, EGYEDI");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Nem üzemelnek|Állapot <= 3||" + exportFile + ".txt|3|1006|")
      << "prices 2.5, 3.5 and 1000 taken as 2, 4 and 1000";
  EXPECT_FALSE(T(u"Motor").Filtered());
  {
    std::ifstream in(exportFile + ".txt", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    for (const char* number : {"S-2", "S-3", "S-4"})
      EXPECT_NE(text.find(std::string("Nyilv\xe1ntart\xe1si sz\xe1m      : ") + number + "\r\n"),
                std::string::npos)
          << number;
    for (const char* number : {"S-1", "S-5", "S-6"})
      EXPECT_EQ(text.find(std::string(": ") + number + "\r\n"), std::string::npos) << number;
    EXPECT_EQ(std::count(text.begin(), text.end(), '='), 3 * 135) << "one block per motor";
  }

  // The log window lists the run.
  bool logged = false;
  WhenShown(u"TForm144", [&](TForm& form) {
    logged = true;
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Selejtezési napló"});
  EXPECT_TRUE(logged);

  // Individual scrapping offers the two motors left.
  WhenShown(u"TForm138", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Végrehajtás", u"Egyedi"});

  // The deletion window counts the four flagged motors.
  WhenShown(u"TForm143", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label6").Caption(), u"4");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Jelölt motorok törlése"});
  EXPECT_FALSE(T(u"Motor").Filtered());

  // The scrapped list, printed to PDF, holds the four flagged motors only.
  QString printed;
  ASSERT_NO_FATAL_FAILURE(
      PrintList({u"Selejtezés", u"Selejtezési lista"}, FOut.Path() + "/scrapped.pdf", printed));
  for (const char* number : {"S-1", "S-2", "S-3", "S-4"})
    EXPECT_EQ(printed.count(QString::fromLatin1(number)), 1) << number;
  for (const char* number : {"S-5", "S-6"})
    EXPECT_FALSE(printed.contains(QString::fromLatin1(number))) << number;

  // The statistics still count every motor, scrapped or not.
  WhenShown(u"TForm207", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    ASSERT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.CellText(0, 1),
              tvl::db::IntToStr(static_cast<int>(EngineRows(u"Motor", u"NYSZAM").size())));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Statisztika", u"Motor adatok", u"Megoszlás", u"Gyártó"});
  WhenShown(u"TForm256", [&](TForm& form) {
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label9").Caption(), u"6");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label21").Caption(), u"3") << "not running";
    ExpectGoesQuiet();
  });
  ClickCommand({u"Statisztika", u"Motor adatok", u"Összesítő"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
