// A whole motor with its coils typed from the keyboard alone, as a clerk
// who does not leave the keys: Tab from the window's buttons into the
// first page, Enter from field to field, Ctrl+Tab to the next page, the
// maker picked by typing its first letters, each coil stored with Enter on
// its "Tárol", the motor with Enter on the window's "Tárol". After a store
// or a discard the next motor is typed at once, from its first field.
// Escape, in whichever control has the focus, gives up nothing and stores
// nothing; the window closed with Enter on "Befejezés" leaves no work rows
// behind.
#include <QApplication>

#include <string>
#include <vector>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class MotorKeysJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMakers({u"Ganz", u"Tatabánya"});
  }
  static void CtrlTab() {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "no widget has the focus";
    QTest::keyClick(target, Qt::Key_Tab, Qt::ControlModifier);
  }
  std::vector<std::string> Boxes() { return BoxesSince(FSeen); }
  size_t FSeen = 0;
};

TEST_F(MotorKeysJourney, AMotorWithCoilsTypedWithTabEnterAndCtrlTabIsStoredAsTyped) {
  WhenShown(u"TForm13", [&](TForm& form) {
    TabTo("Edit1");
    EnterFields({{"Edit1", "K-7"},
                 {"DBLookupComboBox1", "Ga"},
                 {"Edit2", "GS-1"},
                 {"Edit3", "T-9"},
                 {"DBLookupComboBox2", ""},
                 {"Edit4", "SZ/1"},
                 {"MaskEdit1", "125000"}});
    EXPECT_EQ(Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1").Text(), u"Ganz");
    // On to the stator page, into its coil group.
    // Ctrl+Tab from the type's list, which once took the key as a letter.
    ASSERT_EQ(Focused(), "DBLookupComboBox3");
    CtrlTab();
    EXPECT_EQ(Focused(), "DBLookupComboBox5");
    CtrlTab();
    EXPECT_EQ(Focused(), "Edit32");
    TabTo("Edit38");
    EnterFields({{"Edit38", "Főtekercs"},
                 {"MaskEdit22", "120"},
                 {"Edit39", "Cu"},
                 {"MaskEdit23", "0150"},
                 {"Edit40", "Y"},
                 {"MaskEdit24", "36"},
                 {"MaskEdit25", "6"},
                 {"MaskEdit26", "9"}});
    ASSERT_EQ(Focused(), "BitBtn4");
    Key(Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), u"1");
    // A second coil, typed straight away into the emptied name, begun and
    // given up with Escape is not stored.
    ASSERT_EQ(Focused(), "Edit38");
    TypeText(QStringLiteral("Segéd"));
    Key(Qt::Key_Escape);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), u"1");
    // The rotor page and its coil.
    CtrlTab();
    TabTo("Edit50");
    EnterFields({{"Edit50", "Forgórész"},
                 {"MaskEdit28", "48"},
                 {"Edit51", "Al"},
                 {"MaskEdit29", "0080"},
                 {"Edit52", "D"},
                 {"MaskEdit30", "24"},
                 {"MaskEdit31", "4"},
                 {"MaskEdit32", "7"},
                 {"MaskEdit33", "2"}});
    ASSERT_EQ(Focused(), "BitBtn6");
    Key(Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label100").Caption(), u"1");
    EXPECT_EQ(Focused(), "Edit50") << "the next rotor coil starts at its name";
    Shot(form, "motor-keys-rotor");
    EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM"), std::vector<std::string>{});
    TabTo("BitBtn2");
    Key(Qt::Key_Return);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), u"");
    ExpectGoesQuiet();
    TabTo("BitBtn1");
    Key(Qt::Key_Return);
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, GYART, GYARSZ, TIPSZ, SZALL, SZLASZ, AR, SELEJT"),
            std::vector<std::string>{"K-7|Ganz|GS-1|T-9||SZ/1|125000|False"});
  EXPECT_EQ(EngineRows(u"Motor_Allr_tek",
                       u"NYSZAM, TEKMEGN, MENETSZ, HUZTIP, HUZATM, KOTES, TEKSZ, TEKLSZ, LEPESK"),
            std::vector<std::string>{"K-7|Főtekercs|120|Cu|1,5|Y|36|6|9"});
  EXPECT_EQ(EngineRows(u"Motor_Fr_Tek",
                       u"NYSZAM, TEKMEGN, MENETSZ, HUZTIP, HUZATM, KOTES, "
                       u"TEKSZ, TEKLSZ, LEPESK, ELTOL"),
            std::vector<std::string>{"K-7|Forgórész|48|Al|0,8|D|24|4|7|2"});
  EXPECT_EQ(EngineRows(u"Motor_Allr_tek_tmp", u"NYSZAM"), std::vector<std::string>{});
  EXPECT_EQ(EngineRows(u"Motor_Fr_Tek_tmp", u"NYSZAM"), std::vector<std::string>{});
  EXPECT_EQ(EngineRows(u"AZ_tmp", u"AZ"), std::vector<std::string>{});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(MotorKeysJourney, AfterStoringOrDiscardingTheNextMotorIsTypedStraightAway) {
  // "Tárol" and "Elvet" pressed with Enter from the keyboard and with a
  // click of the mouse; what the clerk types next is the next motor,
  // whichever way the button was pressed.
  struct Case {
    const char* What;
    bool Mouse;
  };
  const Case cases[] = {{"Enter on the buttons", false}, {"clicks on the buttons", true}};
  // Motors stored as "NYSZAM|GYARSZ".
  std::vector<std::string> stored;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WhenShown(u"TForm13", [&](TForm& form) {
      const auto press = [&](const char* Name) {
        if (c.Mouse) {
          Click(Ctl<tvl::ui::TButton>(form, QString::fromLatin1(Name).toStdU16String()));
        } else {
          TabTo(Name);
          Key(Qt::Key_Return);
        }
      };
      // The number and the serial number (past the maker's list) of the
      // next motor.
      const auto typeMotor = [&number]() -> std::string {
        const std::string typed = "N-" + std::to_string(++number);
        const std::string serial = "GS-" + std::to_string(number);
        EnterFields(
            {{"Edit1", typed.c_str()}, {"DBLookupComboBox1", ""}, {"Edit2", serial.c_str()}});
        return typed + "|" + serial;
      };
      TabTo("Edit1");
      for (int motor = 0; motor < 2; ++motor) {
        const std::string typed = typeMotor();
        press("BitBtn2");
        ASSERT_EQ(Boxes(), std::vector<std::string>{});
        stored.push_back(typed);
        EXPECT_EQ(Focused(), "Edit1") << "after storing " << typed;
      }
      // An entry given up: the next one starts from the first field too.
      typeMotor();
      Script.QueueAnswer(tvl::ui::IDYES);
      press("BitBtn3");
      EXPECT_EQ(Boxes(),
                std::vector<std::string>{"Figyelem: Biztosan elveti az aktuális adatokat ?"});
      EXPECT_EQ(Focused(), "Edit1") << "after discarding";
      stored.push_back(typeMotor());
      press("BitBtn2");
      ASSERT_EQ(Boxes(), std::vector<std::string>{});
      EXPECT_EQ(tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption()),
                std::to_string(stored.size()));
      Shot(form, std::string("motor-keys-next-") + (c.Mouse ? "mouse" : "keys"));
      ExpectGoesQuiet();
    });
    ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
    EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, GYARSZ", u"NYSZAM"), stored);
  }
  EXPECT_EQ(EngineRows(u"AZ_tmp", u"AZ"), std::vector<std::string>{});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(MotorKeysJourney, EscapeAnywhereStoresNothingAndClosingLeavesNoWorkRows) {
  WhenShown(u"TForm13", [&](TForm& form) {
    TabTo("Edit1");
    EnterFields({{"Edit1", "K-8"}, {"DBLookupComboBox1", "Ta"}});
    CtrlTab();
    CtrlTab();
    TabTo("Edit38");
    EnterFields({{"Edit38", "Főtekercs"}});
    TabTo("BitBtn4");
    Key(Qt::Key_Return);
    ASSERT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), u"1");
    // Each control with the page it stands on.
    const std::pair<const char*, int> controls[] = {
        {"Edit1", 0},  {"DBLookupComboBox1", 0}, {"MaskEdit1", 0}, {"ComboBox1", 0},
        {"Edit38", 2}, {"DBGrid1", 2},           {"BitBtn2", 2},   {"PageControl1", 2}};
    auto& pages = Ctl<tvl::ui::TPageControl>(form, u"PageControl1");
    for (const auto& [name, page] : controls) {
      SCOPED_TRACE(name);
      for (int i = 0; i < 7 && pages.ActivePageIndex() != page; ++i)
        CtrlTab();
      TabTo(name);
      Key(Qt::Key_Escape);
      EXPECT_TRUE(form.Showing());
      EXPECT_EQ(Boxes(), std::vector<std::string>{});
      EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM"), std::vector<std::string>{});
    }
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), u"1");
    Shot(form, "motor-keys-escape");
    ExpectGoesQuiet();
    TabTo("BitBtn1");
    Key(Qt::Key_Return);
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM"), std::vector<std::string>{});
  EXPECT_EQ(EngineRows(u"Motor_Allr_tek", u"NYSZAM"), std::vector<std::string>{});
  EXPECT_EQ(EngineRows(u"Motor_Allr_tek_tmp", u"NYSZAM"), std::vector<std::string>{});
  EXPECT_EQ(EngineRows(u"AZ_tmp", u"AZ"), std::vector<std::string>{});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
