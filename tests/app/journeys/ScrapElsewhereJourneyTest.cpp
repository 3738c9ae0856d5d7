// Two workstations on one motor while the clerk's individual scrapping
// window shows it: the other station (another process) deletes the motor,
// scraps it itself, or plans its maintenance and stores that. The clerk
// then presses "Selejtezés" and confirms. A motor gone is refused with the
// question and nothing is scrapped or logged; a motor the other station
// already scrapped is not scrapped and logged a second time; a motor with a
// planned maintenance is scrapped with the plan kept. The log and the
// motors stored afterwards say what happened, and the window goes quiet.
#include <string>
#include <vector>

#include "engine/access/TdbQuery.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class ScrapElsewhereJourney : public JourneyFixture {};

TEST_F(ScrapElsewhereJourney, TheClerksScrapFollowsWhatTheOtherStationStored) {
  struct Case {
    const char* What;
    // The motor the window shows and what the other station does to it:
    // its field and value, or "delete".
    std::string Motor, Field, Value;
    std::vector<int> Answers;
    std::vector<std::string> Boxes;
    // The motor the window shows afterwards, and its count of motors
    // (empty: not checked).
    std::u16string_view Shown, Count;
    // Motors stored afterwards as "NYSZAM|SELEJT|TERVKKARB", and the
    // number of log rows.
    std::vector<std::string> Motors;
    size_t LogRows;
  };
  const std::string question = "Figyelem: Biztosan megjelöli seljtezettként a motort ?";
  const std::string held =
      "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";
  const std::string done = "Figyelem: Motor selejtezettként megjelölve !!!";
  const Case cases[] = {
      {"deleted",
       "M-2",
       "delete",
       "",
       {IDYES, IDNO},
       {question, held},
       u"M-3",
       u"",
       {"M-1|False|", "M-3|False|"},
       0},
      {"scrapped there",
       "M-2",
       "SELEJT",
       "True",
       {IDYES},
       {question},
       u"M-3",
       u"2",
       {"M-1|False|", "M-2|True|", "M-3|False|"},
       0},
      {"the last scrapped there",
       "M-3",
       "SELEJT",
       "True",
       {IDYES},
       {question},
       u"M-2",
       u"2",
       {"M-1|False|", "M-2|False|", "M-3|True|"},
       0},
      {"maintenance planned there",
       "M-2",
       "TERVKKARB",
       "2031.03.04",
       {IDYES, IDYES},
       {question, done},
       u"M-3",
       u"2",
       {"M-1|False|", "M-2|True|2031.03.04", "M-3|False|"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    StoreMotors({u"M-1", u"M-2", u"M-3"}, [](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"SELEJT").SetAsBoolean(false);
    });
    WhenShown(u"TForm138", [&](TForm& form) {
      Press(form, tvl::ui::TNavigateBtn::nbFirst);
      Press(form, tvl::ui::TNavigateBtn::nbNext);
      if (c.Motor == "M-3") Press(form, tvl::ui::TNavigateBtn::nbNext);
      ASSERT_EQ(tvl::ui::test::Utf8(T(u"Motor").FieldByName(u"NYSZAM").AsString()), c.Motor);
      {
        LockHolder other(DataDir(), "Motor", "NYSZAM", c.Motor, c.Field, c.Value);
        ASSERT_TRUE(other.Holding());
        ASSERT_TRUE(other.Release());
      }
      size_t seen = Script.Boxes().size();
      for (int answer : c.Answers)
        Script.QueueAnswer(answer);
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      EXPECT_EQ(BoxesSince(seen), c.Boxes);
      EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), c.Shown);
      if (!c.Count.empty()) {
        EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), c.Count);
      }
      Shot(form, "scrap-elsewhere-" + c.Motor + "-" + c.Field);
      ExpectGoesQuiet();
    });
    ClickCommand({u"Selejtezés", u"Végrehajtás", u"Egyedi"});
    EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, SELEJT, TERVKKARB", u"NYSZAM"), c.Motors);
    EXPECT_EQ(EngineRows(u"S_naplo", u"DB").size(), c.LogRows);
    // The next case starts from empty tables.
    for (std::u16string_view table : {u"Motor", u"S_naplo"}) {
      tdb::components::TTdbQuery empty(nullptr);
      empty.SetDatabaseName(u"TdbDatabase1");
      empty.SetSQL(u"DELETE FROM " + std::u16string(table));
      empty.ExecSQL();
      T(table).Refresh();
    }
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
