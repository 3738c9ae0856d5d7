// Inspections planned over several motors and then recorded, as a clerk
// works through them: "Bevizsgálás" > "Tervezés" > "Automata" with the
// interval typed; one motor planned by hand in "Egyedi" after stepping to
// it with the navigator; the results recorded for two motors with their
// items; then the planned list, printed to PDF, and each motor's history
// in the grid of the results. The stored rows are read back through the
// engine after each step, and every window goes quiet.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

// Four motors: one in operation never inspected, one in store inspected
// long ago, one faulty with a plan still ahead, one with no flag set.
class PlanRecordJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StorePlannedMotors({{u"M-1", u"UZEMEL", {}, {}},
                        {u"M-2", u"RAKTBAN", Day(-400), {}},
                        {u"M-3", u"HIBAS", {}, Day(20)},
                        {u"M-4", nullptr, {}, {}}},
                       u"UTBEV", u"TERVKBEV");
    auto& operations = T(u"T_Vizsgmuv");
    for (const char16_t* name : {u"Szigetelésmérés", u"Rezgésmérés"}) {
      operations.Append();
      operations.FieldByName(u"MUVELET").SetAsString(name);
      operations.Post();
    }
  }

  // Records an inspection of Number in the open entry window: the number,
  // date and result typed, each item's operation picked and its grade
  // typed, then "Tárol".
  void Record(TForm& Form, const QString& Number, const QString& Date, const QString& Result,
              const std::vector<std::pair<const char16_t*, const char*>>& Items) {
    Click(Ctl<tvl::ui::TEdit>(Form, u"Edit1"));
    TypeText(Number);
    Click(Ctl<tvl::ui::TMaskEdit>(Form, u"MaskEdit1"));
    TypeText(Date);
    Click(Ctl<tvl::ui::TEdit>(Form, u"Edit2"));
    TypeText(Result);
    for (auto [operation, grade] : Items) {
      tvl::ui::test::Choose(Ctl<tvl::ui::TDBLookupComboBox>(Form, u"DBLookupComboBox1"), operation);
      Click(Ctl<tvl::ui::TEdit>(Form, u"Edit3"));
      TypeText(QStringLiteral("rendben"));
      tvl::ui::test::Retype(Ctl<tvl::ui::TControl>(Form, u"ComboBox1"), QString::fromLatin1(grade));
      Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn4"));
    }
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(Form, u"Label12").Caption(),
              tvl::db::IntToStr(static_cast<int>(Items.size())));
    Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn2"));
  }
};

TEST_F(PlanRecordJourney, PlannedAutomaticallyAndByHandThenRecordedAndListed) {
  WhenShown(u"TForm154", [&](TForm& form) {
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    TypeText(QStringLiteral("30"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_TRUE(Script.Boxes().empty())
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label5").Caption(), u"100%");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label8").Caption(), u"2");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label9").Caption(), u"1");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label10").Caption(), u"1");
    Shot(form, "plan-automatic");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Tervezés", u"Automata"});
  const std::map<std::u16string, std::u16string> afterRun = {{u"M-1", Day(30).toStdU16String()},
                                                             {u"M-2", Day(7).toStdU16String()},
                                                             {u"M-3", Day(20).toStdU16String()},
                                                             {u"M-4", u""}};
  EXPECT_EQ(ByMotor(u"TERVKBEV"), afterRun);

  // The motor left out is planned by hand: three steps forward with the
  // navigator, the date typed over and posted.
  WhenShown(u"TForm155", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"4");
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
    for (int i = 0; i < 3; ++i)
      tvl::ui::test::Press(navigator, tvl::ui::TNavigateBtn::nbNext);
    EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"M-4");
    tvl::ui::test::Retype(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit123"), Day(45));
    tvl::ui::test::Press(navigator, tvl::ui::TNavigateBtn::nbPost);
    EXPECT_TRUE(Script.Boxes().empty())
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
    Shot(form, "plan-by-hand");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Tervezés", u"Egyedi"});
  std::map<std::u16string, std::u16string> planned = afterRun;
  planned[u"M-4"] = Day(45).toStdU16String();
  EXPECT_EQ(ByMotor(u"TERVKBEV"), planned);

  // Two inspections recorded in one showing of the entry window.
  WhenShown(u"TForm157", [&](TForm& form) {
    Record(form, QStringLiteral("M-2"), Day(-1), QStringLiteral("Megfelelő"),
           {{u"Szigetelésmérés", "4"}, {u"Rezgésmérés", "3"}});
    Record(form, QStringLiteral("M-1"), Day(0), QStringLiteral("Javítandó"),
           {{u"Rezgésmérés", "2"}});
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
    EXPECT_TRUE(Script.Boxes().empty())
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
    Shot(form, "record-two");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  const std::string yesterday = Day(-1).toStdString(), today = Day(0).toStdString();
  EXPECT_EQ(EngineRows(u"Bevizsg", u"NYSZPVD, TTSZ, EREDM", u"NYSZPVD"),
            (std::vector<std::string>{"M-1" + today + "|1|Javítandó",
                                      "M-2" + yesterday + "|2|Megfelelő"}));
  EXPECT_EQ(EngineRows(u"Bevizsg_tet", u"NYSZPVD, TETSZ, MUVELET, OSZT", u"NYSZPVD, TETSZ"),
            (std::vector<std::string>{"M-1" + today + "|1|Rezgésmérés|2",
                                      "M-2" + yesterday + "|1|Szigetelésmérés|4",
                                      "M-2" + yesterday + "|2|Rezgésmérés|3"}));
  const std::map<std::u16string, std::u16string> last = {{u"M-1", Day(0).toStdU16String()},
                                                         {u"M-2", Day(-1).toStdU16String()},
                                                         {u"M-3", u""},
                                                         {u"M-4", u""}};
  EXPECT_EQ(ByMotor(u"UTBEV"), last);
  EXPECT_EQ(ByMotor(u"TERVKBEV"), planned) << "recording leaves the plans as they were";
  EXPECT_TRUE(Stored(u"Bevizsg_tet_tmp", u"AZ").empty()) << "no work row is left behind";

  // The planned list: every motor planned after today, printed to PDF.
  QString printed;
  ASSERT_NO_FATAL_FAILURE(
      PrintList({u"Bevizsgálás", u"Tervezés", u"Tervezett bevizsgálások listája"},
                (std::filesystem::current_path() / "planned.pdf").string(), printed));
  for (const auto& [number, date] : planned)
    EXPECT_TRUE(printed.contains(QString::fromStdU16String(number)) &&
                printed.contains(QString::fromStdU16String(date)))
        << tvl::ui::test::Utf8(number) << "\n"
        << printed.toStdString();
  EXPECT_FALSE(T(u"Motor").Filtered()) << "the list put the motors' filter back";

  // Each motor's history in the results' grid: its own rows, no other.
  WhenShown(u"TForm166", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid2");
    ASSERT_EQ(grid.RowCount(), 2);
    const int number = ColumnOf(grid, u"NYSZAM");
    ASSERT_GE(number, 0);
    std::vector<std::u16string> shown;
    for (int row = 0; row < grid.RowCount(); ++row)
      shown.push_back(grid.CellText(row, number));
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"M-1", u"M-2"}));
    // The second result's items: clicking its row shows its two items.
    tvl::ui::test::ClickCell(grid, 1, number);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"2");
    tvl::ui::test::ClickCell(grid, 0, number);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"1");
    Shot(form, "history-grid");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények listázása", u"Áttekintés", u"Táblázatos"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// Maintenance planned from the grades of the inspections just recorded:
// two inspections graded through the entry window, an older one stored
// before; "Karbantartás" > "Tervezés" > "Automata - Vizsg. eredm" with the
// from-date typed as digits takes only the recent two, each motor planned
// today plus its grade's days.
TEST_F(PlanRecordJourney, MaintenanceIsPlannedFromTheGradesRecorded) {
  auto& old = T(u"Bevizsg");
  old.Append();
  old.FieldByName(u"NYSZAM").SetAsString(u"M-3");
  old.FieldByName(u"VDAT").SetAsString(Day(-30).toStdU16String());
  old.FieldByName(u"NYSZPVD").SetAsString(u"M-3" + Day(-30).toStdU16String());
  old.FieldByName(u"OSZT").SetAsString(u"0");
  old.Post();
  WhenShown(u"TForm157", [&](TForm& form) {
    for (auto [number, grade] : {std::pair{"M-1", "2"}, std::pair{"M-2", "9"}}) {
      Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
      TypeText(QString::fromLatin1(number));
      Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
      TypeText(Day(-2).remove(QChar(u'.')));
      Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit2"));
      TypeText(QString::fromLatin1(grade));
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    }
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  ASSERT_EQ(EngineRows(u"Bevizsg", u"NYSZAM, OSZT", u"NYSZAM"),
            (std::vector<std::string>{"M-1|2", "M-2|9", "M-3|0"}));

  WhenShown(u"TForm115", [&](TForm& form) {
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    TypeText(Day(-7).remove(QChar(u'.')));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_TRUE(Script.Boxes().empty())
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label5").Caption(), u"100%");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label8").Caption(), u"2");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label10").Caption(), u"2") << "four motors, two planned";
    Shot(form, "plan-from-grades");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Tervezés", u"Automata - Vizsg. eredm"});
  const std::map<std::u16string, std::u16string> planned = {{u"M-1", Day(30).toStdU16String()},
                                                            {u"M-2", Day(500).toStdU16String()},
                                                            {u"M-3", u""},
                                                            {u"M-4", u""}};
  EXPECT_EQ(ByMotor(u"TERVKKARB"), planned);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
