// Individual scrapping driven as a user would: the motor shown flagged as
// scrapped with its own log row, the user's motor filter back on close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/service/ScrapFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::TForm;

// Drives the window that scraps one motor at a time and checks the stored flags and log rows
// afterwards. Show opens the form and runs a test's steps while it is up. Answers are queued
// before BitBtn2 is pressed, because the boxes come up during the press, and TakeBoxes then hands
// over the texts shown since it was last called. A refusal, a lock held elsewhere and a failing
// log post must leave flag and log in step.
class IndividualScrapping : public ScrapFixture {
 protected:
  TForm& Form() { return tvl::app::Forms().Form(u"TForm138"); }
  void Show(std::function<void()> Work) {
    WhileShown(Form(), {u"Selejtezés", u"Végrehajtás", u"Egyedi"}, std::move(Work));
  }
  std::u16string Shown() { return T(u"Motor").FieldByName(u"NYSZAM").AsString(); }
  const std::string kQuestion = "Figyelem: Biztosan megjelöli seljtezettként a motort ?";
  const std::string kDone = "Figyelem: Motor selejtezettként megjelölve !!!";
};

TEST_F(IndividualScrapping, FlagsTheMotorShownAndLogsItsOwnRoundedPrice) {
  AddMotor(u"M1", {{u"AR", 12.5}, {u"RAKTBAN", true}});
  AddMotor(u"M2", {{u"AR", 13.5}});
  AddMotor(u"M3", {{u"AR", 7.0}, {u"SELEJT", true}});
  auto& motor = T(u"Motor");
  // A filter text that is set but switched off. The window works under its own filter, so text and
  // state have to come back separately on close.
  motor.SetFilterText(u"RAKTBAN = 'True'");
  motor.SetFiltered(false);
  Show([&] {
    EXPECT_EQ(Form().Caption(), u" Selejtezési eljárás - Egyedi:");
    EXPECT_EQ(motor.Filter(), u"SELEJT <> 'True'");
    // Three motors are stored, but M3 already carries SELEJT, so the window's filter leaves two.
    EXPECT_EQ(Caption(Form(), u"Label2"), u"2");
    motor.First();
    Script.QueueAnswer(tvl::ui::IDNO);
    Press(Form(), u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre(kQuestion));
    EXPECT_EQ(Caption(Form(), u"Label2"), u"2");
    Script.QueueAnswer(tvl::ui::IDYES);
    Script.QueueAnswer(tvl::ui::IDOK);
    Press(Form(), u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre(kQuestion, kDone));
    EXPECT_EQ(Caption(Form(), u"Label2"), u"1");
    EXPECT_EQ(Shown(), u"M2");
    tvl::ui::test::SaveScreenshot(Form(), "service", "TForm138");
    Script.QueueAnswer(tvl::ui::IDYES);
    Script.QueueAnswer(tvl::ui::IDOK);
    Press(Form(), u"BitBtn2");
    EXPECT_EQ(Caption(Form(), u"Label2"), u"0");
    TakeBoxes();
    // With no motor shown the button does nothing.
    Press(Form(), u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), IsEmpty());
  });
  EXPECT_EQ(motor.Filter(), u"RAKTBAN = 'True'");
  EXPECT_FALSE(motor.Filtered());
  EXPECT_THAT(Scrapped(), ElementsAre(u"M1", u"M2", u"M3"));
  // One row for each motor scrapped here and none for M3, flagged beforehand. The prices pin the
  // rounding of halves to the even neighbour: 12.5 gives 12 and 13.5 gives 14, where plain half-up
  // would give 13 and 14.
  EXPECT_THAT(LogRows(), ElementsAre(u"2014.04.02||||Nem készült|1|12|True",
                                     u"2014.04.02||||Nem készült|1|14|True"));
  EXPECT_THAT(Failures, IsEmpty());
}

TEST_F(IndividualScrapping, ALockedMotorGivenUpWritesNothingMultiProcess) {
  AddMotor(u"M1", {{u"AR", 1.0}});
  LockHolder holder(DataDir(), "Motor", "NYSZAM", "M1");
  ASSERT_TRUE(holder.Holding());
  Show([&] {
    Script.QueueAnswer(tvl::ui::IDYES);
    // Yes to the scrapping question, then no to the box about the locked record, which gives the
    // motor up.
    Script.QueueAnswer(tvl::ui::IDNO);
    Press(Form(), u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre(kQuestion, ::testing::HasSubstr("nem szerkeszthető")));
    EXPECT_EQ(Caption(Form(), u"Label2"), u"1");
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
  });
  EXPECT_TRUE(holder.Release());
  EXPECT_THAT(Scrapped(), IsEmpty());
  EXPECT_THAT(LogRows(), IsEmpty());
  EXPECT_THAT(Failures, IsEmpty());
}

TEST_F(IndividualScrapping, ARefusedLogRowTakesTheFlagBack) {
  AddMotor(u"M1", {{u"AR", 1.0}});
  auto& log = T(u"S_naplo");
  // Breaks off the post of the log row. Abort brings up no box of its own, so the question is the
  // one text expected below, and the motor must end up unflagged and still shown.
  Chain(log.BeforePost, [](tvl::db::TDataSet&) { tvl::db::Abort(); });
  Show([&] {
    Script.QueueAnswer(tvl::ui::IDYES);
    Press(Form(), u"BitBtn2");
    EXPECT_THAT(TakeBoxes(), ElementsAre(kQuestion));
    EXPECT_EQ(Caption(Form(), u"Label2"), u"1");
    EXPECT_EQ(Shown(), u"M1");
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
  });
  log.BeforePost = nullptr;
  EXPECT_THAT(Scrapped(), IsEmpty());
  EXPECT_THAT(LogRows(), IsEmpty());
  EXPECT_THAT(Failures, IsEmpty());
}

}  // namespace
}  // namespace tvl_test
