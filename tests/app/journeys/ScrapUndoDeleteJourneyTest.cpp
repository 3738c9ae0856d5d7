// Motors scrapped one by one from "Egyedi" after stepping to them, one
// scrapping taken back with "Jelölés visszavonása", the rest deleted for
// good with "Jelölt motorok törlése" (No first, then Yes), while a motor
// filter of the clerk's own is in force. The scrapping log lists its rows
// in date order with their texts. The motors, coils and log rows are read
// back through the engine after each step; every window goes quiet.
#include <string>
#include <vector>

#include "app/shell/ShellUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;

// Five motors priced 100 to 500; M-2 has two stator coils and a rotor
// coil, M-3 a stator coil. The log holds an automatic run of 2019.
class ScrapUndoDeleteJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    int price = 100;
    StoreMotors({u"M-1", u"M-2", u"M-3", u"M-4", u"M-5"}, [&](tdb::components::TTdbTable& motor) {
      motor.FieldByName(u"AR").SetAsFloat(price);
      motor.FieldByName(u"SELEJT").SetAsBoolean(false);
      price += 100;
    });
    struct Coil {
      const char16_t* Table;
      const char16_t* Motor;
      const char16_t* Name;
    };
    for (const Coil& coil :
         {Coil{u"Motor_Allr_tek", u"M-2", u"A"}, Coil{u"Motor_Allr_tek", u"M-2", u"B"},
          Coil{u"Motor_Fr_Tek", u"M-2", u"R"}, Coil{u"Motor_Allr_tek", u"M-3", u"C"}}) {
      auto& coils = T(coil.Table);
      coils.Append();
      coils.FieldByName(u"NYSZAM").SetAsString(coil.Motor);
      coils.FieldByName(u"TEKMEGN").SetAsString(coil.Name);
      coils.Post();
    }
    auto& log = T(u"S_naplo");
    log.Append();
    log.FieldByName(u"SDAT").SetAsString(u"2019.03.04");
    log.FieldByName(u"EGYEDI").SetAsBoolean(false);
    log.FieldByName(u"FELTA").SetAsString(u"Nem üzemelnek");
    log.FieldByName(u"EXPALL").SetAsString(u"selejt.txt");
    log.FieldByName(u"DB").SetAsInteger(3);
    log.FieldByName(u"AR").SetAsInteger(900);
    log.Post();
  }

  // Scraps the motors Steps presses of "Következő" apart, from the first
  // motor not scrapped, with the questions answered Yes.
  void ScrapEach(std::vector<int> Steps) {
    WhenShown(u"TForm138", [&, Steps](TForm& form) {
      auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
      tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
      for (int steps : Steps) {
        for (int i = 0; i < steps; ++i)
          tvl::ui::test::Press(navigator, TNavigateBtn::nbNext);
        Script.QueueAnswer(IDYES);
        Script.QueueAnswer(IDOK);
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      }
      ExpectGoesQuiet();
    });
    ClickCommand({u"Selejtezés", u"Végrehajtás", u"Egyedi"});
  }

  std::string Label(const TForm& Form, std::u16string_view Name) {
    return tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(Form, Name).Caption());
  }
};

TEST_F(ScrapUndoDeleteJourney, UndoneAndDeletedScrappingsLeaveTheLogAndTheOtherMotors) {
  ScrapEach({0});  // M-1
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM", u"NYSZAM"),
            (std::vector<std::string>{"M-1", "M-2", "M-3", "M-4", "M-5"}));
  WhenShown(u"TForm142", [&](TForm& form) {
    EXPECT_EQ(Label(form, u"Label6"), "1");
    auto& start = Ctl<tvl::ui::TButton>(form, u"BitBtn2");
    Click(start);
    EXPECT_EQ(Label(form, u"Label3"), "1");
    EXPECT_EQ(Label(form, u"Label5"), "100%");
    EXPECT_FALSE(start.Enabled());
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Jelölés visszavonása"});
  EXPECT_EQ(
      EngineRows(u"Motor", u"NYSZAM, SELEJT", u"NYSZAM"),
      (std::vector<std::string>{"M-1|False", "M-2|False", "M-3|False", "M-4|False", "M-5|False"}));

  // M-2, then M-4: once M-2 is scrapped the window shows M-3 next to it.
  ScrapEach({1, 1});
  EXPECT_EQ(
      EngineRows(u"Motor", u"NYSZAM, SELEJT", u"NYSZAM"),
      (std::vector<std::string>{"M-1|False", "M-2|True", "M-3|False", "M-4|True", "M-5|False"}));

  // The clerk's own motor filter, in force before and after the deletion.
  auto& motor = T(u"Motor");
  motor.SetFilterText(u"NYSZAM <> 'M-5'");
  motor.SetFiltered(true);
  WhenShown(u"TForm143", [&](TForm& form) {
    EXPECT_EQ(Label(form, u"Label6"), "2");
    auto& start = Ctl<tvl::ui::TButton>(form, u"BitBtn2");
    size_t seen = Script.Boxes().size();
    Script.QueueAnswer(IDNO);
    Click(start);
    EXPECT_EQ(tvl::app::test::BoxesSince(Script, seen),
              (std::vector<std::string>{"Törlés jóváhagyás: Biztosan végrehajtja a törlést (a "
                                        "törölt adatok nem visszaállíthatók) ?"}));
    EXPECT_EQ(Label(form, u"Label3"), "0");
    EXPECT_TRUE(start.Enabled());
    Script.QueueAnswer(IDYES);
    Click(start);
    EXPECT_EQ(tvl::app::test::BoxesSince(Script, seen).size(), 1u) << "only the question";
    EXPECT_EQ(Label(form, u"Label3"), "2");
    EXPECT_EQ(Label(form, u"Label5"), "100%");
    EXPECT_FALSE(start.Enabled());
    Shot(form, "scrap-deleted");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Jelölt motorok törlése"});
  EXPECT_EQ(motor.Filter(), u"NYSZAM <> 'M-5'");
  EXPECT_TRUE(motor.Filtered());
  motor.SetFiltered(false);
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, SELEJT", u"NYSZAM"),
            (std::vector<std::string>{"M-1|False", "M-3|False", "M-5|False"}));
  EXPECT_EQ(EngineRows(u"Motor_Allr_tek", u"NYSZAM, TEKMEGN"), std::vector<std::string>{"M-3|C"});
  EXPECT_TRUE(EngineRows(u"Motor_Fr_Tek", u"NYSZAM").empty());

  size_t from = Script.Boxes().size();
  Script.QueueAnswer(IDOK);
  Script.QueueAnswer(IDOK);
  ClickCommand({u"Selejtezés", u"Jelölés visszavonása"});
  ClickCommand({u"Selejtezés", u"Jelölt motorok törlése"});
  EXPECT_EQ(tvl::app::test::BoxesSince(Script, from),
            (std::vector<std::string>{"Figyelem: Nincs selejtezett motor az adatbázisban !!!",
                                      "Figyelem: Nincs selejtezett motor az adatbázisban !!!"}));

  // The log: the automatic run first, then the three individual scrappings
  // of today (the one taken back as well), each with its motor's price.
  const std::string today = tvl::ui::test::Utf8(tvl::app::TodayText());
  const std::vector<std::string> logged = {
      "2019.03.04|False|Nem üzemelnek|||selejt.txt|3|900",
      today + "|True||||Nem készült|1|100",
      today + "|True||||Nem készült|1|200",
      today + "|True||||Nem készült|1|400",
  };
  EXPECT_EQ(
      EngineRows(u"S_naplo", u"SDAT, EGYEDI, FELTA, FELTB, FELTC, EXPALL, DB, AR", u"SDAT, AR"),
      logged);
  WhenShown(u"TForm144", [&](TForm& form) {
    EXPECT_EQ(Label(form, u"Label2"), "4");
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    QAbstractItemModel* model = grid.View()->model();
    ASSERT_EQ(model->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
      std::string shown;
      for (std::u16string_view field :
           {u"SDAT", u"FELTA", u"FELTB", u"FELTC", u"EXPALL", u"DB", u"AR"})
        shown += model->index(row, ColumnOf(grid, field)).data().toString().toStdString() + "|";
      std::string want = logged[static_cast<size_t>(row)];
      want.erase(want.find('|'), want.find('|', want.find('|') + 1) - want.find('|'));
      EXPECT_EQ(shown, want + "|") << "row " << row;
    }
    // A date typed into the search moves to its first row.
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    tvl::ui::test::TypeText(QString::fromStdString(today));
    EXPECT_EQ(T(u"S_naplo").FieldByName(u"SDAT").AsString(), tvl::app::TodayText());
    Shot(form, "scrap-log-after-delete");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Selejtezési napló"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
