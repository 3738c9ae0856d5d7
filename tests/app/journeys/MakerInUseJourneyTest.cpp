// Manufacturers and a supplier changed while motors name them, as a clerk
// keeps the registers: "Gyártó" > "Módosítás" renames one maker through
// "GY", "Gyártó" > "Törlés" deletes the other, "Szállító" > "Törlés"
// deletes the supplier. The motors keep the names they were stored with;
// the motor modification window, whose lists no longer offer those names,
// posts a correction of another field without taking them away.
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;

// Stores two makers, one supplier and two motors before the test starts. M-1 names Ganz and the
// supplier, M-2 names Tatabánya, so the rename and both deletions each hit a name that a motor
// holds.
class MakerInUseJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMakers({u"Ganz", u"Tatabánya"});
    StoreSuppliers({u"Kovács Kft"}, u"Kecskemét");
    StoreMotors({u"M-1"}, [](tdb::components::TTdbTable& motor) {
      motor.FieldByName(u"GYART").SetAsString(u"Ganz");
      motor.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
      motor.FieldByName(u"GYARSZ").SetAsString(u"G-100");
    });
    // M-2 gets neither supplier nor serial number, which is why its final row has an empty place
    // between two bars.
    StoreMotors({u"M-2"}, [](tdb::components::TTdbTable& motor) {
      motor.FieldByName(u"GYART").SetAsString(u"Tatabánya");
    });
  }
};

TEST_F(MakerInUseJourney, MotorsKeepTheNamesOfRenamedAndDeletedPartners) {
  bool renamed = false;
  WhenShown(u"TForm34", [&](TForm& form) {
    Press(form, TNavigateBtn::nbFirst);
    // Each handler is set up before the click that opens its window, so the one for the rename
    // window has to stand before SpeedButton1 is clicked.
    WhenShown(u"TForm35", [&](TForm& rename) {
      renamed = true;
      EXPECT_EQ(Ctl<tvl::ui::TEdit>(rename, u"Edit1").Text(), u"Ganz");
      Retype(Ctl<tvl::ui::TEdit>(rename, u"Edit1"), u"Ganz Villamos");
      Click(Ctl<tvl::ui::TControl>(rename, u"BitBtn2"));
      Click(Ctl<tvl::ui::TControl>(rename, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TControl>(form, u"SpeedButton1"));
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Módosítás"});
  // The checks inside a handler count for nothing if it never runs, so the flag shows that the
  // rename window did open.
  EXPECT_TRUE(renamed);

  WhenShown(u"TForm36", [&](TForm& form) {
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbLast);
    // Makes sure the navigator stands on the maker meant for deletion, as the next press removes
    // whatever record is current.
    EXPECT_EQ(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1").Text(), u"Tatabánya");
    // The answer must be waiting before the delete is pressed, because the question comes up
    // during that press.
    Script.QueueAnswer(IDYES);
    tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Törlés"});

  WhenShown(u"TForm31", [&](TForm& form) {
    Script.QueueAnswer(IDYES);
    tvl::ui::test::Press(Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1"), TNavigateBtn::nbDelete);
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Törlés"});
  // From here on M-1 names a maker and a supplier, and M-2 a maker, that no register holds.
  EXPECT_EQ(EngineRows(u"T_Gyarto", u"GYART"), std::vector<std::string>{"Ganz Villamos"});
  EXPECT_EQ(EngineRows(u"Szall", u"SZALL"), std::vector<std::string>{});

  // The first motor's serial number corrected and posted.
  WhenShown(u"TForm15", [&](TForm& form) {
    Press(form, TNavigateBtn::nbFirst);
    EXPECT_EQ(EditOf(form, u"Motor", u"NYSZAM").Text(), u"M-1");
    auto& maker = Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1");
    // The list offers one name, and neither motor stores it. Posting must therefore leave GYART as
    // it was, not blank it or take the list's entry.
    EXPECT_EQ(maker.Items(), std::vector<std::u16string>{u"Ganz Villamos"});
    Retype(EditOf(form, u"Motor", u"GYARSZ"), u"G-101");
    Press(form, TNavigateBtn::nbPost);
    Shot(form, "maker-in-use-motor");
    ExpectGoesQuiet();
    // The second motor covers the deleted maker, the first having covered the renamed one.
    Press(form, TNavigateBtn::nbNext);
    Retype(EditOf(form, u"Motor", u"GYARSZ"), u"T-7");
    Press(form, TNavigateBtn::nbPost);
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  // Compared with SetUp only GYARSZ differs: G-100 became G-101, and the empty one became T-7.
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, GYART, SZALL, GYARSZ", u"NYSZAM"),
            (std::vector<std::string>{"M-1|Ganz|Kovács Kft|G-101", "M-2|Tatabánya||T-7"}));
  EXPECT_EQ(Script.Boxes().size(), 2u) << "the two delete questions only";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
