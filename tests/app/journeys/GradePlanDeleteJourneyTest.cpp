// Maintenance planned from the grades of the inspections on or after a day,
// with one grade's days typed over, then inspection results deleted in
// "Törlés" (No first, then Yes) until none is left, and the planning run
// again. The planned dates, the counts the windows show, the items left
// and the motors' last inspection dates are read back through the engine;
// every window goes quiet.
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

using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

std::string Day8(int FromToday) {
  return Day(FromToday).toStdString();
}

class GradePlanDeleteJourney : public JourneyFixture {
 protected:
  // Three motors inspected last on the same day; inspections of M-1 on the
  // from-day (grade 3, three items), of M-2 a day before it (grade 0) and a
  // day after it (grade 5, two items), and of a motor no longer stored.
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"M-1", u"M-2", u"M-3"}, [](tdb::components::TTdbTable& motor) {
      motor.FieldByName(u"UTBEV").SetAsString(u"2020.01.01");
    });
    struct Inspection {
      const char16_t* Number;
      int Day;
      const char16_t* Grade;
      int Items;
    };
    for (const Inspection& row :
         {Inspection{u"M-1", -10, u"3", 3}, Inspection{u"M-2", -11, u"0", 0},
          Inspection{u"M-2", -9, u"5", 2}, Inspection{u"X-9", -8, u"1", 1}}) {
      const std::u16string date = Day(row.Day).toStdU16String();
      auto& header = T(u"Bevizsg");
      header.Append();
      header.FieldByName(u"NYSZAM").SetAsString(row.Number);
      header.FieldByName(u"VDAT").SetAsString(date);
      header.FieldByName(u"NYSZPVD").SetAsString(row.Number + date);
      header.FieldByName(u"OSZT").SetAsString(row.Grade);
      header.FieldByName(u"TTSZ").SetAsInteger(row.Items);
      header.Post();
      auto& items = T(u"Bevizsg_tet");
      for (int item = 1; item <= row.Items; ++item) {
        items.Append();
        items.FieldByName(u"NYSZAM").SetAsString(row.Number);
        items.FieldByName(u"VDAT").SetAsString(date);
        items.FieldByName(u"NYSZPVD").SetAsString(row.Number + date);
        items.FieldByName(u"TETSZ").SetAsInteger(item);
        items.FieldByName(u"MUVELET").SetAsString(u"Szigetelésmérés");
        items.Post();
      }
    }
  }

  // One planning run from the day ten days back, the days of grade 3 typed
  // over with 2; the counts it shows afterwards.
  void PlanFromGrades(const char* Scheduled, const char* LeftOut) {
    WhenShown(u"TForm115", [&](TForm& form) {
      Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
      TypeText(Day(-10).remove(QChar(u'.')));
      tvl::ui::test::Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit5"), QStringLiteral("2"));
      size_t seen = Script.Boxes().size();
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      EXPECT_TRUE(tvl::app::test::BoxesSince(Script, seen).empty());
      EXPECT_EQ(tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(form, u"Label5").Caption()), "100%");
      EXPECT_EQ(tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(form, u"Label8").Caption()), Scheduled);
      EXPECT_EQ(tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(form, u"Label10").Caption()), LeftOut);
      Shot(form, std::string("grade-plan-") + Scheduled);
      ExpectGoesQuiet();
    });
    ClickCommand({u"Karbantartás", u"Tervezés", u"Automata - Vizsg. eredm"});
  }
};

TEST_F(GradePlanDeleteJourney, PlannedFromGradesThenResultsDeletedToTheLast) {
  PlanFromGrades("2", "1");
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, TERVKKARB, UTBEV", u"NYSZAM"),
            (std::vector<std::string>{"M-1|" + Day8(2) + "|2020.01.01",
                                      "M-2|" + Day8(90) + "|2020.01.01", "M-3||2020.01.01"}));

  WhenShown(u"TForm162", [&](TForm& form) {
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
    auto label = [&](std::u16string_view Name) {
      return tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(form, Name).Caption());
    };
    auto& number = Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
    EXPECT_EQ(label(u"Label2"), "4");
    EXPECT_EQ(label(u"Label12"), "3");
    size_t seen = Script.Boxes().size();
    Script.QueueAnswer(IDNO);
    tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
    EXPECT_EQ(tvl::app::test::BoxesSince(Script, seen),
              (std::vector<std::string>{"Figyelem: Biztosan törli az adatokat ?"}));
    EXPECT_EQ(label(u"Label2"), "4") << "No deletes nothing";
    EXPECT_EQ(number.Text(), u"M-1");
    // Each Yes takes the result shown with its items; the window shows the
    // next result's items and the count left.
    struct Step {
      const char16_t* Shown;
      const char* Count;
      const char* Items;
    };
    for (const Step& step : {Step{u"M-2", "3", "0"}, Step{u"M-2", "2", "2"}, Step{u"X-9", "1", "1"},
                             Step{u"", "0", "0"}}) {
      Script.QueueAnswer(IDYES);
      tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
      EXPECT_EQ(tvl::app::test::BoxesSince(Script, seen),
                (std::vector<std::string>{"Figyelem: Biztosan törli az adatokat ?"}));
      EXPECT_EQ(number.Text(), step.Shown);
      EXPECT_EQ(label(u"Label2"), step.Count);
      EXPECT_EQ(label(u"Label12"), step.Items) << tvl::ui::test::Utf8(step.Shown);
      EXPECT_EQ(Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1").View()->model()->rowCount(),
                std::stoi(step.Items));
      if (std::string(step.Count) == "2") Shot(form, "grade-plan-deleting");
    }
    Shot(form, "grade-plan-deleted-all");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Törlés"});
  EXPECT_TRUE(EngineRows(u"Bevizsg", u"NYSZAM").empty());
  EXPECT_TRUE(EngineRows(u"Bevizsg_tet", u"NYSZAM").empty());
  // The last inspection dates stay; so do the planned dates.
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, TERVKKARB, UTBEV", u"NYSZAM"),
            (std::vector<std::string>{"M-1|" + Day8(2) + "|2020.01.01",
                                      "M-2|" + Day8(90) + "|2020.01.01", "M-3||2020.01.01"}));
  // With no result left the menu refuses the lists and the planning.
  const size_t before = Script.Boxes().size();
  Script.QueueAnswer(IDOK);
  Script.QueueAnswer(IDOK);
  ClickCommand({u"Bevizsgálás", u"Eredmények listázása", u"Áttekintés", u"Táblázatos"});
  ClickCommand({u"Karbantartás", u"Tervezés", u"Automata - Vizsg. eredm"});
  size_t from = before;
  EXPECT_EQ(tvl::app::test::BoxesSince(Script, from),
            (std::vector<std::string>{"Figyelem: Üres a bevizsgálás adattábla !!!",
                                      "Figyelem: Üres a bevizsgálás adattábla !!!"}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(GradePlanDeleteJourney, ADeletedResultNoLongerPlansAndLeavesTheOthersItems) {
  // M-1's inspection goes; the grid of the results lists what is left with
  // each one's items, and the planning counts only those.
  WhenShown(u"TForm162", [&](TForm& form) {
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
    Script.QueueAnswer(IDYES);
    tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Törlés"});
  EXPECT_EQ(EngineRows(u"Bevizsg_tet", u"NYSZAM, TETSZ", u"NYSZAM, TETSZ"),
            (std::vector<std::string>{"M-2|1", "M-2|2", "X-9|1"}));
  WhenShown(u"TForm166", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid2");
    QAbstractItemModel* model = grid.View()->model();
    std::vector<std::string> listed;
    for (int row = 0; row < model->rowCount(); ++row)
      listed.push_back(
          model->index(row, ColumnOf(grid, u"NYSZAM")).data().toString().toStdString() + "|" +
          model->index(row, ColumnOf(grid, u"VDAT")).data().toString().toStdString());
    EXPECT_EQ(listed,
              (std::vector<std::string>{"M-2|" + Day8(-11), "M-2|" + Day8(-9), "X-9|" + Day8(-8)}));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"3");
    // The items shown are those of the result clicked.
    tvl::ui::test::ClickCell(grid, 1);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"2");
    EXPECT_EQ(Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1").View()->model()->rowCount(), 2);
    tvl::ui::test::ClickCell(grid, 0);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"0");
    Shot(form, "grade-plan-left");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények listázása", u"Áttekintés", u"Táblázatos"});
  PlanFromGrades("1", "2");
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, TERVKKARB", u"NYSZAM"),
            (std::vector<std::string>{"M-1|", "M-2|" + Day8(90), "M-3|"}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
