// The other workstation deletes the motor a clerk's window shows and then
// stores a new motor, which the table file may keep where the deleted one
// stood. The clerk's action on the motor shown (a keystroke in the
// modification window, a planned maintenance date, a scrapping) must not
// land on the new motor the clerk never saw: it is refused with the retry
// question, and the new motor stays as the other station stored it.
#include <string>
#include <vector>

#include "engine/access/TdbQuery.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

constexpr const char* kEditRefused =
    "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";

class TakenPlaceJourney : public JourneyFixture {};

TEST_F(TakenPlaceJourney, TheClerksActionNeverLandsOnTheMotorStoredInTheGoneOnesPlace) {
  struct Case {
    const char* What;
    std::initializer_list<std::u16string_view> Menu;
    std::u16string_view Window;
    // The clerk's action on the motor shown.
    std::function<void(TForm&)> Act;
    std::vector<int> Answers;
    std::vector<std::string> Boxes;
  };
  auto typeInto = [this](std::u16string_view Field, const QString& Text) {
    return [this, Field, Text](TForm& form) {
      Click(EditOf(form, u"Motor", Field));
      Key(Qt::Key_End);
      TypeText(Text);
      Press(form, TNavigateBtn::nbPost);
    };
  };
  const Case cases[] = {
      {"a keystroke in the modification window",
       {u"Adatbázis karbantartás", u"Motor", u"Módosítás"},
       u"TForm15",
       typeInto(u"GYARSZ", QStringLiteral("9")),
       {IDNO},
       {kEditRefused}},
      {"a planned maintenance",
       {u"Karbantartás", u"Tervezés", u"Egyedi"},
       u"TForm117",
       typeInto(u"TERVKKARB", QStringLiteral("2")),
       {IDNO},
       {kEditRefused}},
      {"a scrapping",
       {u"Selejtezés", u"Végrehajtás", u"Egyedi"},
       u"TForm138",
       [](TForm& form) { Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2")); },
       {IDYES, IDNO},
       {"Figyelem: Biztosan megjelöli seljtezettként a motort ?", kEditRefused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    StoreMotors({u"M-1"}, [](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"GYARSZ").SetAsString(u"GY-1");
      Motor.FieldByName(u"SELEJT").SetAsBoolean(false);
    });
    WhenShown(c.Window, [&](TForm& form) {
      ASSERT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"M-1");
      {
        OtherStation other;
        auto& theirs = other.Open(u"Motor");
        theirs.First();
        theirs.Delete();
        theirs.Append();
        theirs.FieldByName(u"NYSZAM").SetAsString(u"N-1");
        theirs.FieldByName(u"GYARSZ").SetAsString(u"NEW");
        theirs.FieldByName(u"SELEJT").SetAsBoolean(false);
        theirs.Post();
      }
      size_t seen = Script.Boxes().size();
      for (int answer : c.Answers)
        Script.QueueAnswer(answer);
      c.Act(form);
      EXPECT_EQ(BoxesSince(seen), c.Boxes);
      Shot(form, "taken-place-" + tvl::ui::test::Utf8(c.Window));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Menu);
    EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, GYARSZ, SELEJT, TERVKKARB"),
              std::vector<std::string>{"N-1|NEW|False|"});
    EXPECT_TRUE(EngineRows(u"S_naplo", u"DB").empty());
    // The next case starts from an empty motor table.
    tdb::components::TTdbQuery empty(nullptr);
    empty.SetDatabaseName(u"TdbDatabase1");
    empty.SetSQL(u"DELETE FROM Motor");
    empty.ExecSQL();
    T(u"Motor").Refresh();
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
