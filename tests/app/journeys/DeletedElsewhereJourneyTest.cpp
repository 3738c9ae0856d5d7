// A row another workstation deleted while the clerk's deletion window still
// shows it. The clerk's delete must not take the row that slid into its
// place: the supplier, manufacturer, address-book and motor windows show
// the row now current and the new count, and delete nothing; in the motor
// window a coil row's delete is refused with the retry question, No ending
// it. The rows the clerk never chose stay, each window goes quiet.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;

class DeletedElsewhereJourney : public JourneyFixture {};

TEST_F(DeletedElsewhereJourney, TheClerksDeleteNeverTakesTheRowThatSlidIntoThePlaceOfTheGoneOne) {
  struct Case {
    const char* What;
    std::initializer_list<std::u16string_view> Menu;
    // The row shown afterwards, and the record count (empty: not checked).
    std::u16string_view Window, Table, Key, Navigator, Shown, Count;
    std::vector<int> Answers;
    std::vector<std::string> Boxes;
  };
  const Case cases[] = {
      {"a supplier",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Törlés"},
       u"TForm31",
       u"Szall",
       u"SZALL",
       u"DBNavigator1",
       u"B",
       u"2",
       {},
       {}},
      {"a manufacturer",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Törlés"},
       u"TForm36",
       u"T_Gyarto",
       u"GYART",
       u"DBNavigator1",
       u"B",
       u"2",
       {},
       {}},
      {"an address-book entry",
       {u"Címtár", u"Karbantartás", u"Törlés"},
       u"TForm234",
       u"Cimtar",
       u"NEV",
       u"DBNavigator1",
       u"B",
       u"2",
       {},
       {}},
      {"a motor",
       {u"Adatbázis karbantartás", u"Motor", u"Törlés"},
       u"TForm14",
       u"Motor",
       u"NYSZAM",
       u"DBNavigator1",
       u"B",
       u"2",
       {},
       {}},
      {"a coil of the motor",
       {u"Adatbázis karbantartás", u"Motor", u"Módosítás"},
       u"TForm15",
       u"Motor_Allr_tek",
       u"TEKMEGN",
       u"DBNavigator2",
       u"B",
       u"",
       {IDYES, IDNO},
       {"Törlés jóváhagyás: Biztosan törölhető (a tekercs adatok nem visszaállíthatók) ?",
        "Figyelem: Adatrekord nem törölhető (másik felhasználó zárolta) ! Megpróbáljuk újra ?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Rows A, B and C (a motor M with the coils A, B and C for the coil).
    if (c.Table == u"Motor_Allr_tek") StoreMotors({u"M"}, [](tdb::components::TTdbTable&) {});
    for (const char16_t* key : {u"A", u"B", u"C"}) {
      auto& table = T(c.Table);
      table.Append();
      table.FieldByName(c.Key).SetAsString(key);
      if (c.Table == u"Motor_Allr_tek") table.FieldByName(u"NYSZAM").SetAsString(u"M");
      table.Post();
    }
    // The coils' motor is the last by its number (after the motors B and C).
    if (c.Table == u"Motor_Allr_tek") T(u"Motor").Last();
    T(c.Table).First();
    WhenShown(c.Window, [&](TForm& form) {
      auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, c.Navigator);
      tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
      {
        OtherStation other;
        auto& theirs = other.Open(c.Table);
        theirs.First();
        ASSERT_EQ(theirs.FieldByName(c.Key).AsString(), u"A");
        theirs.Delete();
      }
      const size_t seen = Script.Boxes().size();
      for (int answer : c.Answers)
        Script.QueueAnswer(answer);
      tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
      size_t from = seen;
      EXPECT_EQ(tvl::app::test::BoxesSince(Script, from), c.Boxes);
      EXPECT_EQ(T(c.Table).FieldByName(c.Key).AsString(), c.Shown);
      if (!c.Count.empty()) {
        EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), c.Count);
      }
      Shot(form, "deleted-elsewhere-" + tvl::ui::test::Utf8(c.Table));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Menu);
    // In file order, where the last row may have filled the gone one's place.
    std::vector<std::u16string> left = Stored(c.Table, c.Key);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::u16string>{u"B", u"C"}))
        << "the rows the clerk never chose stay";
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
