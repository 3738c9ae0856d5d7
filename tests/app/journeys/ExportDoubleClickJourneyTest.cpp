// An export started with a hurried double click: "Adatbázis karbantartás"
// > "Exportálás" > "Motor", the file chosen, "Indul" clicked, and a second
// click on "Indul" that arrives while the rows are written (the window
// repaints its progress row by row). The file holds each stored motor once,
// the clerk is asked only what one export asks, and the window goes quiet.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "tests/TempDir.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class ExportDoubleClickJourney : public JourneyFixture {
 protected:
  TempDir FOut{"tvl_journey_export_twice"};
};

TEST_F(ExportDoubleClickJourney, ASecondClickOnIndulDuringTheExportIsDropped) {
  StoreMotors({u"E-1", u"E-2", u"E-3", u"E-4"}, [](tdb::components::TTdbTable&) {});
  const std::string file = FOut.Path() + "/motorok";
  size_t seen = 0;
  WhenShown(u"TForm68", [&](TForm& form) {
    Script.QueueFile(std::filesystem::path(file).u16string(), 1);
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton1"));
    auto& run = Ctl<tvl::ui::TButton>(form, u"BitBtn2");
    // No coil files: the two questions of one export.
    Script.QueueAnswer(IDNO);
    Script.QueueAnswer(IDNO);
    ClickArrivingLater(run);
    Click(run);
    ExpectGoesQuiet();
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label10").Caption(), u"4");
    Shot(form, "export-double-click");
  });
  ClickCommand({u"Adatbázis karbantartás", u"Exportálás", u"Motor"});
  EXPECT_EQ(BoxesSince(seen),
            (std::vector<std::string>{"Folytatás: Motor adatok exportálása elkészült ! Kívánja "
                                      "exportálni az állórész tekercs adatokat is ?",
                                      "Folytatás: Kívánja exportálni a forgórész tekercs adatokat "
                                      "is ?"}));
  std::ifstream in(file + ".csv", std::ios::binary);
  std::vector<std::string> numbers;
  std::string line;
  std::getline(in, line);  // the titles
  while (std::getline(in, line))
    numbers.push_back(line.substr(0, line.find(';')));
  EXPECT_EQ(numbers, EngineRows(u"Motor", u"NYSZAM", u"NYSZAM"));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
