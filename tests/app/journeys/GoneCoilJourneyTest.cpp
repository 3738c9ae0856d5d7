// A coil that another workstation deleted while the clerk's motor
// modification window still lists it. The clerk's delete of it is refused
// (the retry question, answered No); afterwards the window lists the coils
// as stored, with their count, and the clerk's next delete takes the coil
// the clerk chose. The window goes quiet.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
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

class GoneCoilJourney : public JourneyFixture {
 protected:
  // The names the coil grid shows, sorted (a gone row's place in the file
  // may be taken by the last one).
  static std::vector<std::string> Listed(const tvl::ui::TDBGrid& Grid) {
    std::vector<std::string> names;
    QAbstractItemModel* model = Grid.View()->model();
    const int col = ColumnOf(Grid, u"TEKMEGN");
    for (int row = 0; row < model->rowCount(); ++row)
      names.push_back(model->index(row, col).data().toString().toStdString());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(GoneCoilJourney, ARefusedDeleteOfACoilGoneElsewhereShowsTheCoilsAsStored) {
  struct Case {
    const char* What;
    std::u16string_view Table, Grid, Navigator, CountLabel;
  };
  const Case cases[] = {
      {"a stator coil", u"Motor_Allr_tek", u"DBGrid1", u"DBNavigator2", u"Label78"},
      {"a rotor coil", u"Motor_Fr_Tek", u"DBGrid2", u"DBNavigator3", u"Label100"},
  };
  StoreMotors({u"M"}, [](tdb::components::TTdbTable&) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    for (const char16_t* name : {u"A", u"B", u"C"}) {
      auto& coils = T(c.Table);
      coils.Append();
      coils.FieldByName(u"NYSZAM").SetAsString(u"M");
      coils.FieldByName(u"TEKMEGN").SetAsString(name);
      coils.Post();
    }
    std::string chosen;
    WhenShown(u"TForm15", [&](TForm& form) {
      auto& grid = Ctl<tvl::ui::TDBGrid>(form, c.Grid);
      auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, c.Navigator);
      tvl::ui::test::ShowPageOf(grid);
      tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
      EXPECT_EQ(Listed(grid), (std::vector<std::string>{"A", "B", "C"}));
      {
        OtherStation other;
        auto& theirs = other.Open(c.Table);
        theirs.First();
        ASSERT_EQ(theirs.FieldByName(u"TEKMEGN").AsString(), u"A");
        theirs.Delete();
      }
      size_t from = Script.Boxes().size();
      Script.QueueAnswer(IDYES);
      Script.QueueAnswer(IDNO);
      tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
      EXPECT_EQ(tvl::app::test::BoxesSince(Script, from),
                (std::vector<std::string>{
                    "Törlés jóváhagyás: Biztosan törölhető (a tekercs adatok nem "
                    "visszaállíthatók) ?",
                    "Figyelem: Adatrekord nem törölhető (másik felhasználó zárolta) ! "
                    "Megpróbáljuk újra ?"}));
      EXPECT_EQ(Listed(grid), (std::vector<std::string>{"B", "C"}))
          << "the gone coil is still listed";
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, c.CountLabel).Caption(), u"2");
      chosen = tvl::ui::test::Utf8(T(c.Table).FieldByName(u"TEKMEGN").AsString());
      EXPECT_TRUE(chosen == "B" || chosen == "C") << chosen;
      Shot(form, "gone-coil-" + tvl::ui::test::Utf8(c.Table));
      ExpectGoesQuiet();
      // The next delete takes the coil now shown, and only it.
      Script.QueueAnswer(IDYES);
      tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
      EXPECT_EQ(Listed(grid), (std::vector<std::string>{chosen == "B" ? "C" : "B"}));
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, c.CountLabel).Caption(), u"1");
      ExpectGoesQuiet();
    });
    ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
    EXPECT_EQ(EngineRows(c.Table, u"NYSZAM, TEKMEGN"),
              (std::vector<std::string>{chosen == "B" ? "M|C" : "M|B"}));
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
