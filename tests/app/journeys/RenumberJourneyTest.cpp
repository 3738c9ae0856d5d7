// A motor renumbered as a clerk does it, from "Motor" > "Módosítás": the
// renumbering dialog from the window's button, the number of another motor
// typed first (refused), then a free one with Enter and "Beállít"; later a
// number drawn by the dialog's generator from the motor's data. The motor
// and all its coils carry each new number, the other motor keeps its own,
// the modification window shows the renamed motor with its coils, and
// every window goes quiet.
#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;
using tvl::ui::test::Utf8;

class RenumberJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMakers({u"ABC"});
    StoreMotors({u"M-1", u"M-2"}, [](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"GYART").SetAsString(u"ABC");
      Motor.FieldByName(u"FAZIS").SetAsInteger(3);
      Motor.FieldByName(u"FESZ").SetAsInteger(400);
      Motor.FieldByName(u"TELJKW").SetAsFloat(5.5);
      Motor.FieldByName(u"FORDSZ").SetAsFloat(1450);
    });
    for (auto [table, motor, name] : {std::tuple{u"Motor_Allr_tek", u"M-1", u"Fő"},
                                      std::tuple{u"Motor_Allr_tek", u"M-1", u"Segéd"},
                                      std::tuple{u"Motor_Fr_Tek", u"M-1", u"Kalickás"},
                                      std::tuple{u"Motor_Allr_tek", u"M-2", u"Másik"}}) {
      auto& coils = T(table);
      coils.Append();
      coils.FieldByName(u"NYSZAM").SetAsString(motor);
      coils.FieldByName(u"TEKMEGN").SetAsString(name);
      coils.Post();
    }
  }
  // Every stored coil row of Table, whichever motor is current.
  static std::vector<std::string> Coils(std::u16string_view Table) {
    return EngineRows(Table, u"NYSZAM, TEKMEGN", u"NYSZAM, TEKMEGN");
  }
  static std::string Label(const TForm& Form, std::u16string_view Name) {
    return Utf8(Ctl<tvl::ui::TLabel>(Form, Name).Caption());
  }
};

TEST_F(RenumberJourney, TheMotorAndItsCoilsTakeEveryNewNumber) {
  size_t seen = 0;
  std::u16string drawn;
  WhenShown(u"TForm15", [&](TForm& modify) {
    Press(modify, tvl::ui::TNavigateBtn::nbFirst);
    ASSERT_EQ(EditOf(modify, u"Motor", u"NYSZAM").Text(), u"M-1");
    EXPECT_EQ(Label(modify, u"Label78"), "2");
    EXPECT_EQ(Label(modify, u"Label100"), "1");
    WhenShown(u"TForm16", [&](TForm& renumber) {
      auto& edit = Ctl<tvl::ui::TEdit>(renumber, u"Edit1");
      EXPECT_EQ(edit.Text(), u"M-1");
      // Another motor's number is refused, and the motor stays current.
      Retype(edit, u"M-2");
      Script.QueueAnswer(tvl::ui::IDOK);
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn2"));
      EXPECT_EQ(
          BoxesSince(seen),
          std::vector<std::string>{"Hiba történt: Már szerepel ilyen nyilvántartási számú motor az "
                                   "adatbázisban !!!"});
      EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"M-1");
      // A free number, Enter, "Beállít".
      Retype(edit, u"M-10");
      Key(Qt::Key_Return);
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn2"));
      EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
      Shot(renumber, "renumber-set");
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TControl>(modify, u"SpeedButton1"));
    EXPECT_EQ(EditOf(modify, u"Motor", u"NYSZAM").Text(), u"M-10");
    EXPECT_EQ(Label(modify, u"Label78"), "2") << "the stator coils came along";
    EXPECT_EQ(Label(modify, u"Label100"), "1") << "the rotor coil came along";

    // The generator draws from the motor's maker, phases, voltage, power
    // and speed.
    WhenShown(u"TForm16", [&](TForm& renumber) {
      auto& edit = Ctl<tvl::ui::TEdit>(renumber, u"Edit1");
      EXPECT_EQ(edit.Text(), u"M-10");
      Click(Ctl<tvl::ui::TControl>(renumber, u"SpeedButton1"));
      drawn = edit.Text();
      EXPECT_TRUE(drawn.starts_with(u"A340061450-")) << Utf8(drawn);
      EXPECT_EQ(drawn.size(), 20u);
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn2"));
      EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TControl>(modify, u"SpeedButton1"));
    EXPECT_EQ(EditOf(modify, u"Motor", u"NYSZAM").Text(), drawn);
    EXPECT_EQ(Label(modify, u"Label78"), "2");
    EXPECT_EQ(Label(modify, u"Label100"), "1");
    Shot(modify, "renumber-modify");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(modify, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  const std::string number = Utf8(drawn);
  EXPECT_EQ(Stored(u"Motor", u"NYSZAM"), (std::vector<std::u16string>{drawn, u"M-2"}));
  EXPECT_EQ(Coils(u"Motor_Allr_tek"),
            (std::vector<std::string>{number + "|Fő", number + "|Segéd", "M-2|Másik"}));
  EXPECT_EQ(Coils(u"Motor_Fr_Tek"), std::vector<std::string>{number + "|Kalickás"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
