// The automatic planning windows driven as a user would, checked on the
// planned dates stored in the motor table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "app/service/AutoPlanning.h"
#include "app/service/ServiceForms.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/MainForm.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Clock.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/LockHolder.h"
#include "tests/app/shell/ScriptParts.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using tvl::app::service::PlanMotor;
using tvl::app::service::TPlanCounter;
using tvl::ui::TButton;
using tvl::ui::TCheckBox;
using tvl::ui::TForm;
using tvl::ui::TLabel;
using tvl::ui::TMaskEdit;
using tvl::ui::test::ClickOn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::SaveScreenshot;

// Checks the date rule of PlanMotor by itself, then runs the inspection window and its maintenance
// twin from the main menu over a real motor table. A fixed clock makes 2014.04.02 today, so the
// expected dates are constants. A windowed test adds its motors first, then opens the window
// through WhileShown, whose work types an interval, starts the run and reads the labels while the
// window is up. Afterwards Planned reads the stored dates back. Answers to message boxes are
// queued before the click that raises them, and exceptions reaching the application handler
// collect in Failures.
int32_t Day(std::u16string_view Text) {
  return static_cast<int32_t>(tvl::db::StrToDate(Text));
}

// The Part's worked example and the edges around it, T = 2014.04.02.
TEST(PlanDecision, FollowsTheTableOfLastAndPlannedDates) {
  // An empty Last or Planned means that the motor has no such date. Interval is the number of days
  // between two inspections, the N of the notes in the table.
  struct Case {
    const char16_t* Last;
    const char16_t* Planned;
    int32_t Interval;
    TPlanCounter Counter;
    const char16_t* NewDate;  // empty: unchanged
  } cases[] = {
      {u"", u"", 30, TPlanCounter::pcScheduled, u"2014.05.02"},
      {u"2014.03.20", u"", 30, TPlanCounter::pcScheduled, u"2014.04.19"},
      {u"2014.01.10", u"", 30, TPlanCounter::pcScheduled, u"2014.04.09"},
      {u"", u"2014.05.01", 30, TPlanCounter::pcValid, u""},
      {u"", u"2014.04.02", 30, TPlanCounter::pcScheduled, u"2014.04.09"},
      {u"", u"2014.03.01", 30, TPlanCounter::pcScheduled, u"2014.04.09"},
      {u"2014.03.20", u"2014.04.01", 30, TPlanCounter::pcScheduled, u"2014.04.19"},
      {u"2014.01.10", u"2014.04.01", 30, TPlanCounter::pcScheduled, u"2014.04.09"},
      {u"2014.01.10", u"2014.06.01", 30, TPlanCounter::pcValid, u""},
      // L + N on today itself is due: a week from today.
      {u"2014.03.03", u"", 30, TPlanCounter::pcScheduled, u"2014.04.09"},
      // N = 0: never inspected gives today, a past last date a week ahead,
      // a future one itself.
      {u"", u"", 0, TPlanCounter::pcScheduled, u"2014.04.02"},
      {u"2014.03.20", u"", 0, TPlanCounter::pcScheduled, u"2014.04.09"},
      {u"2014.04.10", u"", 0, TPlanCounter::pcScheduled, u"2014.04.10"},
  };
  // The rule, with the numbers of the rows: a planned date after today stands. Otherwise last date
  // plus interval is taken if it lies after today, as 2014.03.20 + 30 = 2014.04.19. If it does
  // not, as 2014.01.10 + 30 = 2014.02.09, the motor gets today + 7 = 2014.04.09. Without a last
  // date, a planned date of today or earlier also gives today + 7, and a motor with neither date
  // gets today + 30 = 2014.05.02.
  const int32_t today = Day(u"2014.04.02");
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Last) + " / " + tvl::ui::test::Utf8(c.Planned));
    // Turns an empty text into "no date", so that PlanMotor is not handed a day number for a date
    // that does not exist.
    auto Opt = [](std::u16string_view Text) -> std::optional<int32_t> {
      if (Text.empty()) return std::nullopt;
      return Day(Text);
    };
    const auto outcome = PlanMotor(Opt(c.Last), Opt(c.Planned), today, c.Interval);
    EXPECT_EQ(outcome.Counter, c.Counter);
    // A planned date that still holds must come back without a new day, so there is nothing to
    // write. In the other branch value_or(0) makes a missing day fail the comparison with a
    // readable date instead of throwing.
    if (std::u16string_view(c.NewDate).empty())
      EXPECT_FALSE(outcome.NewDay.has_value());
    else
      EXPECT_EQ(tvl::db::DateToStr(outcome.NewDay.value_or(0)), c.NewDate);
  }
}

// Starting state of one motor. The four flags are the kinds that can be ticked in the window; a
// motor with none of them set is left out whatever is ticked, and one with several is taken if one
// of its kinds is ticked. Last and Planned are texts, so a test can also store a date that does
// not exist.
struct TMotorRow {
  std::u16string RegNumber;
  bool Uzemel, Raktban, Hibas, Selejt;
  std::u16string Last, Planned;
};

// Fixture with the data opened, the main form built and the clock fixed. Its helpers find controls
// by name and act on them with clicks and keys, so the handlers of the window run as they would
// for a user.
class AutoPlanning : public ShellFixture {
 protected:
  // The data and the window registrations come before the main form, whose menu later opens the
  // planning windows.
  void SetUp() override {
    ShellFixture::SetUp();
    OpenData();
    tvl::app::service::RegisterServiceWindows();
    Main = &tvl::ui::Application().CreateForm<tvl::app::TForm1>();
    // The registry hands out the form built here when asked for TForm1, so the windows and the
    // test share one main form.
    tvl::app::Forms().SetFactory(u"TForm1", [this]() -> TForm& { return *Main; });
    // Collects exceptions raised in event handlers. A test expecting an error checks the text
    // here, and one expecting none checks that the list is empty.
    tvl::ui::Application().OnException = [this](tvl::ui::TComponent*, const std::exception& E) {
      Failures.push_back(E.what());
    };
  }
  void TearDown() override { ShellFixture::TearDown(); }

  tdb::components::TTdbTable& Motor() { return FData->tbl(u"Motor"); }

  // Motors with the inspection dates or, with Maintenance, the maintenance
  // dates given.
  void AddMotors(const std::vector<TMotorRow>& Rows, bool Maintenance = false) {
    auto& motor = Motor();
    for (const TMotorRow& row : Rows) {
      motor.Append();
      motor.FieldByName(u"NYSZAM").SetAsString(row.RegNumber);
      motor.FieldByName(u"UZEMEL").SetAsBoolean(row.Uzemel);
      motor.FieldByName(u"RAKTBAN").SetAsBoolean(row.Raktban);
      motor.FieldByName(u"HIBAS").SetAsBoolean(row.Hibas);
      motor.FieldByName(u"SELEJT").SetAsBoolean(row.Selejt);
      // The same row feeds either pair of fields: last and planned inspection, or last and planned
      // maintenance. The other pair is not written, so a test can see whether a run touched it.
      motor.FieldByName(Maintenance ? u"UTKARB" : u"UTBEV").SetAsString(row.Last);
      motor.FieldByName(Maintenance ? u"TERVKKARB" : u"TERVKBEV").SetAsString(row.Planned);
      motor.Post();
    }
  }

  // Reads every motor as "number=date" in the order of the table's current index. The filter is
  // switched off for the walk, because a filter on the planned date would hide the motors just
  // planned, and is put back as it was. The table's cursor ends up past the last motor.
  std::vector<std::u16string> Planned(std::u16string_view Field = u"TERVKBEV") {
    auto& motor = Motor();
    const bool filtered = motor.Filtered();
    motor.SetFiltered(false);
    std::vector<std::u16string> dates;
    for (motor.First(); !motor.Eof(); motor.Next())
      dates.push_back(motor.FieldByName(u"NYSZAM").AsString() + u"=" +
                      motor.FieldByName(Field).AsString());
    motor.SetFiltered(filtered);
    return dates;
  }

  // A wrong name throws out_of_range and a control of another type throws bad_cast from the
  // reference cast, so a mistaken lookup fails the test rather than returning something unusable.
  template <class T>
  static T& Get(TForm& Form, std::u16string_view Name) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (control->Name() == Name) return dynamic_cast<T&>(*control);
    throw std::out_of_range("no control " + tvl::ui::test::Utf8(Name));
  }
  static std::u16string Caption(TForm& Form, std::u16string_view Label) {
    return Get<TLabel>(Form, Label).Caption();
  }
  // In this order: percentage done, motors scheduled in this run, motors whose planned date still
  // holds, and motors left out because none of their kinds is ticked. At the end of a full run the
  // last three add up to the motors walked.
  std::vector<std::u16string> Counts(TForm& Form) {
    return {Caption(Form, u"Label5"), Caption(Form, u"Label8"), Caption(Form, u"Label9"),
            Caption(Form, u"Label10")};
  }

  // Opens the window from the main menu, runs Work from its event loop,
  // then closes it.
  void WhileShown(TForm& Form, std::function<void()> Work) {
    // Work and the closing must be registered before the click, as the click is what opens the
    // window and Work runs while it is up.
    tvl::app::test::CloseAfter(Script, Form, std::move(Work));
    // The window is recognised by its instance name, Form154, without the T of the name used to
    // ask the registry for it. Another name selects the maintenance menu.
    MenuItem(Form.Name() == u"Form154" ? u"Bevizsgálás" : u"Karbantartás").Click();
  }
  // "Tervezés" > "Automata" under the main menu's Menu.
  tvl::ui::TMenuItem& MenuItem(std::u16string_view Menu) {
    return tvl::app::test::MenuCommand(
        Main->MainMenu1->Items(),
        {Menu, std::u16string_view(u"Tervezés"), std::u16string_view(u"Automata")});
  }
  // Runs Extra after the data module's own handler of Event.
  static void Chain(tvl::db::TDataSetNotifyEvent& Event, tvl::db::TDataSetNotifyEvent Extra) {
    // The initialiser copies the old handler into the lambda before the assignment replaces it; a
    // reference to Event would make the new handler call itself. Callers whose Extra refers to
    // their local variables put the old handler back before those go out of scope.
    Event = [Own = Event, Extra](tvl::db::TDataSet& DataSet) {
      if (Own) Own(DataSet);
      Extra(DataSet);
    };
  }
  // Types the interval over the one in its field and clicks "Indul".
  void Start(TForm& Form, std::u16string_view Interval) {
    tvl::ui::test::Retype(Get<TMaskEdit>(Form, u"MaskEdit1"), Interval);
    ClickOn(Get<TButton>(Form, u"BitBtn2"));
  }
  // A click on the check box, which it unticks.
  static void Untick(TForm& Form, std::u16string_view Box) {
    // The box has to be ticked beforehand. A click on an unticked one would tick it, and the check
    // below would report that.
    auto& box = Get<TCheckBox>(Form, Box);
    ClickOn(box);
    EXPECT_FALSE(box.Checked()) << tvl::ui::test::Utf8(Box);
  }
  // Queued ahead of the action, since the box appears while the click that causes it is still
  // being handled.
  void AnswerOk() { Script.QueueAnswer(tvl::ui::IDOK); }

  // Noon rather than midnight, so the planning has to work with the whole day and drop the time.
  // It is declared before FScope, which takes it in its constructor and is destroyed first.
  tvl::os::FixedDateTime FToday{tvl::db::StrToDate(u"2014.04.02") + 0.5};
  tvl::os::ScopedDateTimeSource FScope{FToday};
  std::vector<std::string> Failures;
  tvl::app::TForm1* Main = nullptr;
};

// With the first kind unticked, M1 and M5 are left out, M3 keeps its later date, and M2, M4 and M6
// are scheduled: 3 + 1 + 2 = 6 motors. M6 belongs to two kinds but adds one to the count.
TEST_F(AutoPlanning, PlansTheTickedKindsAndCountsEachMotorOnce) {
  AddMotors({{u"M1", true, false, false, false, u"2014.03.20", u""},
             {u"M2", false, true, false, false, u"2014.01.10", u""},
             {u"M3", false, false, true, false, u"", u"2014.05.01"},
             {u"M4", false, false, false, true, u"2014.03.20", u"2014.04.01"},
             {u"M5", false, false, false, false, u"", u""},
             {u"M6", true, true, false, false, u"", u""}});
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  EXPECT_EQ(form.Caption(), u" Bevizsgálás tervezés - Automata:");
  WhileShown(form, [&] {
    Untick(form, u"CheckBox1");
    // A leading blank in the three-character field is accepted, whereas a blank between digits is
    // refused in a later test.
    Start(form, u" 30");
    EXPECT_THAT(Counts(form), ElementsAre(u"100%", u"3", u"1", u"2"));
    // The bar advances for motors left out or still valid too, so it ends at the number of motors
    // walked, not at the 3 scheduled.
    EXPECT_EQ(Get<tvl::ui::TProgressBar>(form, u"ProgressBar1").Position(), 6);
    SaveScreenshot(form, "service", "TForm154");
    ExpectGoesQuiet();
  });
  // M1 is only in operation, which is not ticked; M6 is also in store.
  EXPECT_THAT(Planned(), ElementsAre(u"M1=", u"M2=2014.04.09", u"M3=2014.05.01", u"M4=2014.04.19",
                                     u"M5=", u"M6=2014.05.02"));
  EXPECT_TRUE(Failures.empty());
}

// K1 gets last date plus 30 days. K2 has no last date and a planned date gone by, so it gets a
// week from today. The inspection field must stay empty, which shows that the twin writes its own
// field.
TEST_F(AutoPlanning, MaintenanceTwinPlansTheMaintenanceFields) {
  AddMotors({{u"K1", true, false, false, false, u"2014.03.20", u""},
             {u"K2", true, false, false, false, u"", u"2014.03.01"}},
            true);
  TForm& form = tvl::app::Forms().Form(u"TForm116");
  EXPECT_EQ(form.Caption(), u" Karbantartás tervezés - Automata:");
  WhileShown(form, [&] {
    EXPECT_EQ(Caption(form, u"Label6"), u"Most ütemezett karbantartás:");
    AnswerOk();
    Start(form, u"");
    EXPECT_THAT(
        TakeBoxes(),
        ElementsAre("Figyelem: Nincs megadva, hány naponként szükséges a karbantartás !!!"));
    // A leading zero is read as decimal 30, as the 2014.04.19 of K1 below confirms.
    Start(form, u"030");
    EXPECT_THAT(Counts(form), ElementsAre(u"100%", u"2", u"0", u"0"));
    SaveScreenshot(form, "service", "TForm116");
    ExpectGoesQuiet();
  });
  EXPECT_THAT(Planned(u"TERVKKARB"), ElementsAre(u"K1=2014.04.19", u"K2=2014.04.09"));
  EXPECT_THAT(Planned(u"TERVKBEV"), ElementsAre(u"K1=", u"K2="));
}

// One reason for refusal at a time: a blank interval, a blank inside the number, then a good
// interval with no kind ticked. The boxes are collected together, so their order is checked as
// well, and the single motor must keep its empty date.
TEST_F(AutoPlanning, RefusesBadInputInOrderAndChangesNothing) {
  AddMotors({{u"M1", true, false, false, false, u"", u""}});
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  WhileShown(form, [&] {
    AnswerOk();
    Start(form, u"   ");
    AnswerOk();
    Start(form, u"1 2");
    for (const char16_t* box : {u"CheckBox1", u"CheckBox2", u"CheckBox3", u"CheckBox4"})
      Untick(form, box);
    AnswerOk();
    Start(form, u"10");
    EXPECT_THAT(
        TakeBoxes(),
        ElementsAre("Figyelem: Nincs megadva, hány naponként szükséges a bevizsgálás !!!",
                    "Figyelem: Hibás adat (Hány naponként szükséges bevizsgálás) !!!",
                    "Figyelem: Nincs kiválasztva, mely motorok esetében legyen ütemezés !!!"));
    // A refused start must not leave the wait cursor behind.
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
    // "Alaphelyzet" ticks the boxes again and clears the interval.
    ClickOn(Get<TButton>(form, u"BitBtn3"));
    EXPECT_TRUE(Get<TCheckBox>(form, u"CheckBox4").Checked());
    EXPECT_EQ(Get<TMaskEdit>(form, u"MaskEdit1").Text(), u"   ");
    AnswerOk();
    // The reset interval is blank again, so a plain click on the start button must raise one box,
    // as the first attempt did.
    ClickOn(Get<TButton>(form, u"BitBtn2"));
    EXPECT_EQ(TakeBoxes().size(), 1u);
    ExpectGoesQuiet();
  });
  EXPECT_THAT(Planned(), ElementsAre(u"M1="));
}

TEST_F(AutoPlanning, EnterTogglesTheBoxes) {
  AddMotors({{u"M1", true, false, false, false, u"", u""}});
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  WhileShown(form, [&] {
    // The click into the box toggles it once, each Enter again.
    auto& box = Get<TCheckBox>(form, u"CheckBox3");
    tvl::ui::test::ClickOn(box);
    EXPECT_FALSE(box.Checked());
    QTest::keyClick(box.Handle(), Qt::Key_Return);
    EXPECT_TRUE(box.Checked());
    QTest::keyClick(box.Handle(), Qt::Key_Return);
    EXPECT_FALSE(box.Checked());
  });
}

// Eight motors make steps of 12.5 percent, which puts exact halves at odd counts. One motor done
// is 12.5 and shows 12%, three done are 37.5 and show 38%; rounding halves up would give 13% for
// the first.
TEST_F(AutoPlanning, PercentageRoundsHalvesToEvenAfterEachMotor) {
  std::vector<TMotorRow> rows;
  for (int i = 1; i <= 8; ++i)
    rows.push_back(
        {u"M" + std::u16string(1, char16_t(u'0' + i)), true, false, false, false, u"", u""});
  AddMotors(rows);
  // A motor whose planned date is written is the one counted in the label
  // when its post fires; the after-post event reads the percentage shown.
  std::vector<std::u16string> shown;
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  const auto own = Motor().AfterPost;
  // Chained after AddMotors, so the posts that created the motors are not recorded.
  Chain(Motor().AfterPost, [&](tvl::db::TDataSet&) { shown.push_back(Caption(form, u"Label5")); });
  WhileShown(form, [&] { Start(form, u"30"); });
  // The extra handler refers to the local list, so it is removed before the list goes out of
  // scope.
  Motor().AfterPost = own;
  // Stops the test on a wrong count, as the checks below index into the list.
  ASSERT_EQ(shown.size(), 8u);
  // The label before motor k's post shows k - 1 motors done.
  EXPECT_EQ(shown[1], u"12%");
  EXPECT_EQ(shown[3], u"38%");
}

// Over many motors the progress is shown a percent at a time; the run
// still ends showing every motor done and the final counts.
TEST_F(AutoPlanning, ARunOverManyMotorsEndsShowingTheFinalState) {
  std::vector<TMotorRow> rows;
  for (int i = 0; i < 250; ++i) {
    // Out of each five motors one has no kind and is left out, one has a planned date in the
    // future and three are due, which gives 50, 50 and 150 of the 250.
    const bool left = i % 5 == 0, valid = i % 5 == 1;
    rows.push_back({u"M" + tvl::db::IntToStr(1000 + i), !left, false, false, false, u"",
                    valid ? u"2014.05.01" : u""});
  }
  AddMotors(rows);
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  WhileShown(form, [&] {
    Start(form, u"30");
    EXPECT_THAT(Counts(form), ElementsAre(u"100%", u"150", u"50", u"50"));
    EXPECT_EQ(Get<tvl::ui::TProgressBar>(form, u"ProgressBar1").Position(), 250);
    ExpectGoesQuiet();
  });
  // Motors due have neither date, so they get today + 30 = 2014.05.02. Those still valid keep
  // 2014.05.01 and are not counted here.
  int planned = 0;
  for (const std::u16string& row : Planned())
    planned += row.ends_with(u"=2014.05.02") ? 1 : 0;
  EXPECT_EQ(planned, 150);
  EXPECT_TRUE(Failures.empty());
}

// Writing a planned date makes a motor drop out of the filter during the walk. Stepping on in the
// shrinking filtered set could pass over M3 or M4, so all three motors without a date must be
// planned. M2 is outside the filter and adds to none of the counts.
TEST_F(AutoPlanning, WalksEveryMotorOfTheFilterInForceAndKeepsIt) {
  AddMotors({{u"M1", true, false, false, false, u"", u""},
             {u"M2", true, false, false, false, u"", u"2014.06.01"},
             {u"M3", true, false, false, false, u"", u""},
             {u"M4", true, false, false, false, u"", u""}});
  auto& motor = Motor();
  motor.SetFilterText(u"TERVKBEV = ''");
  motor.SetFiltered(true);
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  WhileShown(form, [&] {
    Start(form, u"30");
    EXPECT_THAT(Counts(form), ElementsAre(u"100%", u"3", u"0", u"0"));
  });
  EXPECT_THAT(Planned(),
              ElementsAre(u"M1=2014.05.02", u"M2=2014.06.01", u"M3=2014.05.02", u"M4=2014.05.02"));
  // The run must leave the filter text, its switch and the index as the user had them.
  EXPECT_EQ(motor.Filter(), u"TERVKBEV = ''");
  EXPECT_TRUE(motor.Filtered());
  EXPECT_EQ(motor.IndexName(), u"NYSZAM");
}

// M2 has month 13 as its last date, which is converted when its turn comes. M1 is already stored
// by then and stays so, giving 1 of 3 = 33%, and M3 is not reached.
TEST_F(AutoPlanning, ABadDateEndsTheRunThereKeepingEarlierMotors) {
  AddMotors({{u"M1", true, false, false, false, u"", u""},
             {u"M2", true, false, false, false, u"2014.13.45", u""},
             {u"M3", true, false, false, false, u"", u""}});
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  WhileShown(form, [&] {
    Start(form, u"30");
    EXPECT_THAT(Counts(form), ElementsAre(u"33%", u"1", u"0", u"0"));
    EXPECT_TRUE(Get<TButton>(form, u"BitBtn2").Enabled()) << "the buttons come back";
  });
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_THAT(Failures[0], ::testing::HasSubstr("is not a valid date"));
  Failures.clear();
  EXPECT_THAT(Planned(), ElementsAre(u"M1=2014.05.02", u"M2=", u"M3="));
  // The failed motor must not leave the table in edit, or later work on the shared table would
  // start with a pending change.
  EXPECT_EQ(Motor().State(), tvl::db::TDataSetState::dsBrowse);
}

TEST_F(AutoPlanning, ARefusedPostCancelsThatMotorsEditAndEndsTheRun) {
  AddMotors({{u"M1", true, false, false, false, u"", u""},
             {u"M2", true, false, false, false, u"", u""},
             {u"M3", true, false, false, false, u"", u""}});
  int posts = 0;
  const auto own = Motor().BeforePost;
  // The counter starts after the motors were added, so the second post is that of M2. Abort in
  // BeforePost refuses it before anything is written.
  Chain(Motor().BeforePost, [&](tvl::db::TDataSet&) {
    if (++posts == 2) tvl::db::Abort();
  });
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  WhileShown(form, [&] {
    Start(form, u"30");
    EXPECT_THAT(Counts(form), ElementsAre(u"33%", u"1", u"0", u"0"));
  });
  Motor().BeforePost = own;
  EXPECT_EQ(Motor().State(), tvl::db::TDataSetState::dsBrowse);
  EXPECT_THAT(Planned(), ElementsAre(u"M1=2014.05.02", u"M2=", u"M3="));
}

// Looks at the window from inside the run, after each post. Each motor adds three disabled buttons
// and then true for the window still showing after Close, hence eight values for two motors.
TEST_F(AutoPlanning, ButtonsAndCloseBoxAreHeldOffDuringARun) {
  AddMotors(
      {{u"M1", true, false, false, false, u"", u""}, {u"M2", true, false, false, false, u"", u""}});
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  std::vector<bool> enabled;
  const auto own = Motor().AfterPost;
  Chain(Motor().AfterPost, [&](tvl::db::TDataSet&) {
    for (const char16_t* b : {u"BitBtn1", u"BitBtn2", u"BitBtn3"})
      enabled.push_back(Get<TButton>(form, b).Enabled());
    form.Close();
    enabled.push_back(form.Showing());
  });
  WhileShown(form, [&] { Start(form, u"30"); });
  Motor().AfterPost = own;
  EXPECT_THAT(enabled, ElementsAre(false, false, false, true, false, false, false, true));
  EXPECT_THAT(Planned(), ElementsAre(u"M1=2014.05.02", u"M2=2014.05.02"));
}

// Both menu commands check the motor table before opening a window, so each gives one message and
// neither window is built.
TEST_F(AutoPlanning, TheMenuOpensNothingOnAnEmptyMotorTable) {
  for (const char16_t* menu : {u"Bevizsgálás", u"Karbantartás"}) {
    AnswerOk();
    MenuItem(menu).Click();
    EXPECT_THAT(TakeBoxes(), ElementsAre("Figyelem: Üres a motor adattábla !!!"));
  }
  EXPECT_FALSE(tvl::app::Forms().Built(u"Form154"));
  EXPECT_FALSE(tvl::app::Forms().Built(u"Form116"));
}

TEST_F(AutoPlanning, ALockedMotorAskedAgainThenGivenUpEndsTheRunMultiProcess) {
  AddMotors({{u"M1", true, false, false, false, u"", u""},
             {u"M2", true, false, false, false, u"", u""},
             {u"M3", true, false, false, false, u"", u""},
             {u"M4", true, false, false, false, u"", u""}});
  // The lock covers the record of M3 alone, so M1 and M2 are planned before the run meets it.
  LockHolder holder(DataDir(), "Motor", "NYSZAM", "M3");
  ASSERT_TRUE(holder.Holding());
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  WhileShown(form, [&] {
    // Yes repeats the attempt and brings the same question again, No gives up, and the OK answers
    // the closing message about a partly done run. M4 is not locked but stays unplanned, because
    // giving up ends the whole run at 2 of 4 = 50%.
    Script.QueueAnswer(tvl::ui::IDYES);
    Script.QueueAnswer(tvl::ui::IDNO);
    AnswerOk();
    Start(form, u"30");
    const std::string question =
        "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";
    EXPECT_THAT(TakeBoxes(),
                ElementsAre(question, question,
                            "Figyelem Az eljárás nem, vagy csak részben hajtódott végre (hajtsa "
                            "végre újra) !"));
    EXPECT_THAT(Counts(form), ElementsAre(u"50%", u"2", u"0", u"0"));
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
  });
  EXPECT_EQ(Motor().State(), tvl::db::TDataSetState::dsBrowse);
  EXPECT_THAT(Planned(), ElementsAre(u"M1=2014.05.02", u"M2=2014.05.02", u"M3=", u"M4="));
  // The message part is evaluated when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_F(AutoPlanning, APostRefusedByATableLockAskedAgainThenGivenUpEndsTheRunMultiProcess) {
  AddMotors(
      {{u"M1", true, false, false, false, u"", u""}, {u"M2", true, false, false, false, u"", u""}});
  // Here the whole table is locked. A motor can still be put into edit, and it is the writing that
  // is refused, hence a different question from the one for a locked record.
  LockHolder holder(DataDir(), "Motor", "*", "");
  ASSERT_TRUE(holder.Holding());
  TForm& form = tvl::app::Forms().Form(u"TForm154");
  WhileShown(form, [&] {
    // Yes asks once more and No ends the run. No closing message follows, so two answers are
    // enough, and M1 does not count as done: 0%.
    Script.QueueAnswer(tvl::ui::IDYES);
    Script.QueueAnswer(tvl::ui::IDNO);
    Start(form, u"30");
    const std::string question =
        "Figyelem: Adatok kiírása nem sikerült (másik felhasználó zárolta a táblát) ! "
        "Megpróbáljuk újra ?";
    EXPECT_THAT(TakeBoxes(), ElementsAre(question, question));
    EXPECT_THAT(Counts(form), ElementsAre(u"0%", u"0", u"0", u"0"));
  });
  EXPECT_EQ(Motor().State(), tvl::db::TDataSetState::dsBrowse);
  // The lock is given back before the dates are read, and both motors must have stayed without
  // one.
  EXPECT_TRUE(holder.Release());
  EXPECT_THAT(Planned(), ElementsAre(u"M1=", u"M2="));
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

}  // namespace
}  // namespace tvl_test
