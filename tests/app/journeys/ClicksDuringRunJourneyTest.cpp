// A clerk's click on a criterion box that arrives while a run walks the
// motors (the windows repaint their progress motor by motor): the run
// keeps the criteria it started with, the box stays as it was, and the
// stored rows and the counts shown agree with those criteria.
#include <QCloseEvent>
#include <QString>

#include <map>
#include <string>
#include <vector>

#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class ClicksDuringRunJourney : public JourneyFixture {};

TEST_F(ClicksDuringRunJourney, AutomaticScrappingKeepsItsCriteria) {
  // One motor out of operation, then two faulty ones in operation.
  StoreMotors({u"S-1", u"S-2", u"S-3"}, [](tdb::components::TTdbTable& Motor) {
    const bool first = Motor.FieldByName(u"NYSZAM").AsString() == u"S-1";
    Motor.FieldByName(u"UZEMEL").SetAsBoolean(!first);
    Motor.FieldByName(u"HIBAS").SetAsBoolean(!first);
    Motor.FieldByName(u"SELEJT").SetAsBoolean(false);
    Motor.FieldByName(u"AR").SetAsFloat(10);
  });
  WhenShown(u"TForm137", [&](TForm& form) {
    tvl::ui::test::Tick(Ctl<tvl::ui::TControl>(form, u"CheckBox1"));
    auto& faulty = Ctl<tvl::ui::TCheckBox>(form, u"CheckBox3");
    ClickArrivingLater(faulty);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
    EXPECT_FALSE(faulty.Checked()) << "the click during the run is dropped";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label3").Caption(), u"1");
    EXPECT_TRUE(Ctl<tvl::ui::TButton>(form, u"BitBtn2").Enabled());
  });
  ClickCommand({u"Selejtezés", u"Végrehajtás", u"Automata"});
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, SELEJT", u"NYSZAM"),
            (std::vector<std::string>{"S-1|True", "S-2|False", "S-3|False"}));
  EXPECT_EQ(EngineRows(u"S_naplo", u"FELTA, FELTB, FELTC, DB"),
            std::vector<std::string>{"Nem üzemelnek|||1"});
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(ClicksDuringRunJourney, AutomaticPlanningKeepsItsCriteria) {
  // Four motors in operation, never maintained.
  StorePlannedMotors({{u"M-1", u"UZEMEL", {}, {}},
                      {u"M-2", u"UZEMEL", {}, {}},
                      {u"M-3", u"UZEMEL", {}, {}},
                      {u"M-4", u"UZEMEL", {}, {}}},
                     u"UTKARB", u"TERVKKARB");
  WhenShown(u"TForm116", [&](TForm& form) {
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    TypeText(QStringLiteral("30"));
    auto& running = Ctl<tvl::ui::TCheckBox>(form, u"CheckBox1");
    ASSERT_TRUE(running.Checked());
    ClickArrivingLater(running);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
    EXPECT_TRUE(running.Checked()) << "the click during the run is dropped";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label8").Caption(), u"4") << "planned now";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label10").Caption(), u"0") << "left out";
  });
  ClickCommand({u"Karbantartás", u"Tervezés", u"Automata"});
  const std::map<std::u16string, std::u16string> planned = ByMotor(u"TERVKKARB");
  for (const auto& [number, date] : planned)
    EXPECT_EQ(date, planned.begin()->second) << tvl::ui::test::Utf8(number);
  EXPECT_FALSE(planned.begin()->second.empty());
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The re-index and repair windows: a click on "Befejezés" or the window's
// close button while the run rebuilds the tables is dropped; the window
// stays open on the run's full report until the clerk closes it.
TEST_F(ClicksDuringRunJourney, MaintenanceRunsKeepTheirWindowOpen) {
  StoreMotors({u"M-1", u"M-2"}, [](tdb::components::TTdbTable&) {});
  struct TCase {
    std::initializer_list<std::u16string_view> Menu;
    const char16_t* Window;
    bool CloseButton;  // else a click on "Befejezés"
  };
  const TCase cases[] = {
      {{u"Adatbázis karbantartás", u"Helyreállítás"}, u"TForm258", false},
      {{u"Adatbázis karbantartás", u"Helyreállítás"}, u"TForm258", true},
      {{u"Adatbázis karbantartás", u"Újraindexelés"}, u"TForm257", false},
      {{u"Adatbázis karbantartás", u"Újraindexelés"}, u"TForm257", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Window) + (c.CloseButton ? " close button" : " Befejezés"));
    bool stayed = false;
    std::string last;
    WhenShown(c.Window, [&](TForm& form) {
      if (c.CloseButton)
        QCoreApplication::postEvent(form.Dialog(), new QCloseEvent);
      else
        ClickArrivingLater(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      ExpectGoesQuiet();
      stayed = form.ModalResult() == tvl::ui::mrNone;
      const QString memo =
          QString::fromStdU16String(Ctl<tvl::ui::TMemo>(form, u"Memo1").Text()).trimmed();
      last = memo.section(QLatin1Char('\n'), -1).trimmed().toStdString();
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
      EXPECT_NE(form.ModalResult(), tvl::ui::mrNone) << "Befejezés closes the window after the run";
    });
    ClickCommand(c.Menu);
    EXPECT_TRUE(stayed) << "the window was closed during the run";
    EXPECT_EQ(last, "Fellépett hibák száma: 0");
  }
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM", u"NYSZAM"), (std::vector<std::string>{"M-1", "M-2"}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
