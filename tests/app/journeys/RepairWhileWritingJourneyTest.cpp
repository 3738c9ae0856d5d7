// The clerk repairs and then re-indexes the tables ("Adatbázis
// karbantartás" > "Helyreállítás", "Újraindexelés", "Indul" in each) while
// a second workstation (another process) keeps storing motors, and once
// more after that workstation was killed, when nothing may stand in the
// way. Every motor the other station was told was stored, and every motor
// and coil stored before, is in the tables afterwards and is found through
// the motor's index; each window goes quiet.
#include <QString>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class RepairWhileWritingJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"M-1", u"M-2", u"M-3"}, [](tdb::components::TTdbTable&) {});
    auto& coils = T(u"Motor_Allr_tek");
    for (const char16_t* motor : {u"M-1", u"M-2"}) {
      coils.Append();
      coils.FieldByName(u"NYSZAM").SetAsString(motor);
      coils.FieldByName(u"TEKMEGN").SetAsString(u"Főtekercs");
      coils.Post();
    }
  }

  // Runs the maintenance window of the menu command at Path once; the last
  // line of its memo.
  std::string RunOnce(std::initializer_list<std::u16string_view> Path, std::u16string_view Window,
                      const std::string& ShotName) {
    std::string last;
    WhenShown(Window, [&](TForm& form) {
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      const QString memo =
          QString::fromStdU16String(Ctl<tvl::ui::TMemo>(form, u"Memo1").Text()).trimmed();
      last = memo.section(QLatin1Char('\n'), -1).trimmed().toStdString();
      Shot(form, ShotName);
      ExpectGoesQuiet();
    });
    ClickCommand(Path);
    return last;
  }
};

TEST_F(RepairWhileWritingJourney, EveryAcknowledgedMotorSurvivesRepairAndReindexing) {
  const std::string acks = DataDir() + "/acks.txt";
  HelperProcess other("tvl_appender", {DataDir(), acks});
  ASSERT_EQ(other.ReadLine(), "ready");

  // While the other station writes, the engine may refuse to rebuild the
  // tables it holds, which the memo reports; once it is gone (killed, its
  // locks left behind), every table is rebuilt.
  for (const bool alive : {true, false}) {
    SCOPED_TRACE(alive ? "the other station writing" : "the other station killed");
    if (!alive) other.Kill();
    const std::string tag = alive ? "-while-writing" : "-after-kill";
    const std::string repaired =
        RunOnce({u"Adatbázis karbantartás", u"Helyreállítás"}, u"TForm258", "repair" + tag);
    const std::string reindexed =
        RunOnce({u"Adatbázis karbantartás", u"Újraindexelés"}, u"TForm257", "reindex" + tag);
    const std::string none = "Fellépett hibák száma: 0";
    if (alive) {
      EXPECT_EQ(repaired.rfind("Fellépett hibák száma: ", 0), 0u) << repaired;
      EXPECT_EQ(reindexed.rfind("Fellépett hibák száma: ", 0), 0u) << reindexed;
    } else {
      EXPECT_EQ(repaired, none);
      EXPECT_EQ(reindexed, none);
    }
  }

  std::set<std::string> acknowledged;
  {
    std::ifstream in(acks);
    for (std::string line; std::getline(in, line);)
      acknowledged.insert(line);
  }
  ASSERT_FALSE(acknowledged.empty());
  // In the order of the motor's index, through the engine.
  const std::vector<std::string> motors = EngineRows(u"Motor", u"NYSZAM", u"NYSZAM");
  const std::set<std::string> stored(motors.begin(), motors.end());
  EXPECT_EQ(stored.size(), motors.size()) << "a motor stored twice";
  for (const std::string& key : acknowledged)
    EXPECT_TRUE(stored.count(key)) << "the acknowledged motor " << key << " is lost";
  for (const char* key : {"M-1", "M-2", "M-3"})
    EXPECT_TRUE(stored.count(key)) << key << " is lost";
  EXPECT_EQ(EngineRows(u"Motor_Allr_tek", u"NYSZAM, TEKMEGN", u"NYSZAM"),
            (std::vector<std::string>{"M-1|Főtekercs", "M-2|Főtekercs"}));
  // Each motor found by its number through the table component's index.
  auto& motor = T(u"Motor");
  motor.Refresh();
  motor.SetIndexName(u"NYSZAM");
  for (const std::string& key : motors)
    EXPECT_TRUE(motor.FindKey({tvl::db::TVariant(QString::fromStdString(key).toStdU16String())}))
        << key << " is not found through the index";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
