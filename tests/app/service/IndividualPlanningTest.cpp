// Individual planning driven as a user would: a date typed into the one
// editable control and stored through the navigator, checked against
// today, the last date and 500 days ahead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "app/service/IndividualPlanning.h"
#include "platform/ui/DBCtrls.h"
#include "tests/app/service/ScrapFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::TDBNavigator;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;

// Drives the window for planning single motors: a date is typed into the planned date field and
// stored, moved away from or cancelled through the navigator. Storing checks the date against
// today, then the last date, then 500 days ahead; the first two refuse it, the third warns and
// lets it through. Form picks the inspection window or its maintenance twin, Show opens it from
// the matching menu, and Type and Nav act inside it. Results are read from the motor table after
// closing, which drops a change not yet stored.
class IndividualPlanning : public ScrapFixture {
 protected:
  TForm& Form(std::u16string_view Name = u"TForm155") { return tvl::app::Forms().Form(Name); }
  void Show(TForm& F, std::function<void()> Work) {
    WhileShown(F,
               {F.Name() == u"Form155" ? u"Bevizsgálás" : u"Karbantartás", u"Tervezés", u"Egyedi"},
               std::move(Work));
  }
  // Types Text over the planned date as the user would.
  static void Type(TForm& F, const std::u16string& Text) {
    tvl::ui::test::Retype(Get<tvl::ui::TDBEdit>(F, u"DBEdit123"), Text);
  }
  static void Nav(TForm& F, TNavigateBtn Button) {
    tvl::ui::test::Press(Get<TDBNavigator>(F, u"DBNavigator1"), Button);
  }
  // Counts from the day the tests take as today, so Days(500) is 2015.08.15, the last date that
  // passes without a warning.
  static std::u16string Days(int Ahead) {
    return tvl::db::DateToStr(tvl::db::StrToDate(u"2014.04.02") + Ahead);
  }
};

// The last inspection, 2014.04.10, lies after today, which separates the two lower limits.
// 2014.04.05 is past today but before the last date. 2014.04.01 is before both, yet gives just the
// message about today, so that check comes first and ends the checking.
TEST_F(IndividualPlanning, ChecksThePlannedDateBeforeEveryStore) {
  AddMotor(u"M1", {{u"UTBEV", u"2014.04.10"}, {u"TERVKBEV", u"2014.06.01"}});
  const std::string before = "Hiba történt: A tervezett következő bevizsgálás dátuma kisebb, mint ";
  // Boxes lists the messages expected for the typed text. DateError marks a text that raises a
  // conversion error instead of a message. Stored is what the table must hold after closing: the
  // typed text if it passed, otherwise the date from before.
  struct Case {
    std::u16string Typed;
    std::vector<std::string> Boxes;
    bool DateError;
    std::u16string Stored;
  } cases[] = {
      // The last date, 500 days ahead and the empty texts pass silently.
      {u"2014.04.10", {}, false, u"2014.04.10"},
      {Days(500), {}, false, Days(500)},
      {Days(501),
       {"Figyelem: A tervezett következő bevizsgálás dátuma nagyobb, mint mától számított 500 nap "
        "!!!"},
       false,
       Days(501)},
      {u"    .  .  ", {}, false, u"    .  .  "},
      {u"   ", {}, false, u"   "},
      {u"2014.0a.20",
       {"Hiba történt: Hibás a tervezett következő bevizsgálás dátuma !!!"},
       false,
       u"2014.06.01"},
      {u"2014.02.30", {}, true, u"2014.06.01"},
      {u"2014.5.30", {}, true, u"2014.06.01"},
      {u"2014.04.01", {before + "a mai nap !!!"}, false, u"2014.06.01"},
      {u"2014.04.05", {before + "az utolsó bevizsgálás dátuma !!!"}, false, u"2014.06.01"},
  };
  TForm& form = Form();
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Typed));
    auto& motor = T(u"Motor");
    // Each case starts from the same stored date, so a refused text is recognised by 2014.06.01
    // still being there. The write goes straight to the table while the window is closed.
    motor.First();
    motor.Edit();
    motor.FieldByName(u"TERVKBEV").SetAsString(u"2014.06.01");
    motor.Post();
    Show(form, [&] {
      Type(form, c.Typed);
      // One answer per expected box, queued before the post that raises them.
      for (size_t i = 0; i < c.Boxes.size(); ++i)
        Script.QueueAnswer(tvl::ui::IDOK);
      Nav(form, TNavigateBtn::nbPost);
      EXPECT_EQ(TakeBoxes(), c.Boxes);
      if (c.DateError) {
        // A failed assertion here leaves just this lambda, so the window is still closed and the
        // loop goes on with the next case.
        ASSERT_EQ(Failures.size(), 1u);
        EXPECT_THAT(Failures[0], ::testing::EndsWith("is not a valid date"));
        Failures.clear();
      }
    });
    EXPECT_THAT(Motors(u"TERVKBEV"), ElementsAre(u"M1=" + c.Stored));
    EXPECT_EQ(tvl::app::Forms().Flags(u"TForm155").v_hiba, 0) << "closing leaves no flag";
  }
  EXPECT_THAT(Failures, IsEmpty());
}

// Moving on with Next stores a pending change, so it runs the same check as the post button:
// today's date lets the cursor go on to M2, an earlier date holds it there.
TEST_F(IndividualPlanning, TodayPassesAndARefusedPostBlocksNothingElsewhere) {
  AddMotor(u"M1", {});
  AddMotor(u"M2", {});
  TForm& form = Form();
  Show(form, [&] {
    EXPECT_EQ(form.Caption(), u" Bevizsgálás tervezés - Egyedi:");
    EXPECT_EQ(Caption(form, u"Label2"), u"2");
    // Adding the motors moved the table's cursor, so the test goes to M1 explicitly before typing.
    Nav(form, TNavigateBtn::nbFirst);
    Type(form, u"2014.04.02");
    Nav(form, TNavigateBtn::nbNext);
    EXPECT_THAT(TakeBoxes(), IsEmpty());
    EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"M2");
    // Next with a date before today stays on the motor, in edit.
    Type(form, u"2014.03.01");
    Script.QueueAnswer(tvl::ui::IDOK);
    Nav(form, TNavigateBtn::nbNext);
    EXPECT_EQ(TakeBoxes().size(), 1u);
    EXPECT_EQ(T(u"Motor").State(), tvl::db::TDataSetState::dsEdit);
    EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"M2");
    // Cancel drops it without a check.
    Nav(form, TNavigateBtn::nbCancel);
    EXPECT_THAT(TakeBoxes(), IsEmpty());
    // The error flag of the refused move must be cleared, or it could still count against the next
    // action in the window.
    EXPECT_EQ(tvl::app::Forms().Flags(u"TForm155").v_hiba, 0);
    // Closing drops a pending change without a question.
    Type(form, u"2014.07.07");
  });
  EXPECT_THAT(Motors(u"TERVKBEV"), ElementsAre(u"M1=2014.04.02", u"M2="));
  // With the window closed, a date long before today can be written directly. The check belongs to
  // the open window and must not stay attached to the shared table.
  auto& motor = T(u"Motor");
  motor.Last();
  motor.Edit();
  motor.FieldByName(u"TERVKBEV").SetAsString(u"2000.01.01");
  motor.Post();
  EXPECT_THAT(Motors(u"TERVKBEV"), ElementsAre(u"M1=2014.04.02", u"M2=2000.01.01"));
}

// A date field left with nothing but the dots of its mask is not empty as text. It must be taken
// as no date, since converting it would raise an error and block a good planned date.
TEST_F(IndividualPlanning, ALastDateOfTheBareMaskCountsAsNotGiven) {
  AddMotor(u"M1", {{u"UTBEV", u"    .  .  "}});
  TForm& form = Form();
  Show(form, [&] {
    Type(form, u"2014.05.05");
    Nav(form, TNavigateBtn::nbPost);
  });
  EXPECT_THAT(Motors(u"TERVKBEV"), ElementsAre(u"M1=2014.05.05"));
  EXPECT_THAT(Failures, IsEmpty());
}

// The second coil and the second motor are added behind the open window, so the counts can only
// follow after a refresh.
TEST_F(IndividualPlanning, RefreshReReadsAndCounts) {
  AddMotor(u"M1", {});
  AddCoil(u"Motor_Allr_tek", u"M1", {{u"TEKMEGN", u"A"}});
  TForm& form = Form();
  Show(form, [&] {
    EXPECT_EQ(Caption(form, u"Label78"), u"1");
    EXPECT_EQ(Caption(form, u"Label100"), u"0");
    AddCoil(u"Motor_Fr_Tek", u"M1", {{u"TEKMEGN", u"B"}});
    AddMotor(u"M2", {});
    // Adding M2 left the cursor on it, so the test returns to M1, the motor that owns the new
    // coil, before refreshing.
    Nav(form, TNavigateBtn::nbFirst);
    Nav(form, TNavigateBtn::nbRefresh);
    EXPECT_EQ(Caption(form, u"Label2"), u"2");
    EXPECT_EQ(Caption(form, u"Label100"), u"1");
    tvl::ui::test::SaveScreenshot(form, "service", "TForm155");
  });
}

// A pending date is checked before the filter dialog opens. A bad one gives its message, keeps the
// dialog shut and leaves no error flag, so the second attempt with a good date gets through.
TEST_F(IndividualPlanning, TheFilterButtonChecksAPendingDateFirst) {
  AddMotor(u"M1", {});
  TForm& form = Form();
  Show(form, [&] {
    Type(form, u"2014.01.01");
    Script.QueueAnswer(tvl::ui::IDOK);
    Press(form, u"SpeedButton1");
    EXPECT_EQ(TakeBoxes().size(), 1u) << "the dialog does not open";
    EXPECT_EQ(tvl::app::Forms().Flags(u"TForm155").v_hiba, 0);
    Type(form, u"2014.06.01");
    // Registered before the press and closes the dialog as soon as it shows, so that the press can
    // return.
    Script.OnShowForm(u"Form59", [](TForm& F) { F.Close(); });
    Press(form, u"SpeedButton1");
    EXPECT_THAT(TakeBoxes(), IsEmpty());
    Nav(form, TNavigateBtn::nbPost);
  });
  EXPECT_THAT(Motors(u"TERVKBEV"), ElementsAre(u"M1=2014.06.01"));
}

// The last inspection is set later than the last maintenance to tell the two apart. 2014.04.20 is
// refused for lying before the maintenance of 2014.05.01. That day itself is accepted although it
// precedes the inspection of 2014.09.01, so the inspection date plays no part here.
TEST_F(IndividualPlanning, TheMaintenanceTwinChecksAgainstTheLastMaintenance) {
  AddMotor(u"M1", {{u"UTKARB", u"2014.05.01"}, {u"UTBEV", u"2014.09.01"}});
  TForm& form = Form(u"TForm117");
  Show(form, [&] {
    EXPECT_EQ(form.Caption(), u" Karbantartás tervezés - Egyedi:");
    Type(form, u"2014.04.20");
    Script.QueueAnswer(tvl::ui::IDOK);
    Nav(form, TNavigateBtn::nbPost);
    EXPECT_THAT(TakeBoxes(), ElementsAre("Hiba történt: A tervezett következő karbantartás dátuma "
                                         "kisebb, mint az utolsó karbantartás dátuma !!!"));
    Type(form, u"2014.05.01");
    Nav(form, TNavigateBtn::nbPost);
  });
  EXPECT_THAT(Motors(u"TERVKKARB"), ElementsAre(u"M1=2014.05.01"));
  // Storing in the twin must leave the planned inspection date alone.
  EXPECT_THAT(Motors(u"TERVKBEV"), ElementsAre(u"M1="));
}

}  // namespace
}  // namespace tvl_test
