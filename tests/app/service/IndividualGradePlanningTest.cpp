// Maintenance planning from inspection grades driven as a user would;
// checked on the planned maintenance dates stored in the motor table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/EditMask.h"
#include "tests/app/service/ScrapFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::TForm;
using tvl::ui::TMaskEdit;

// Plans maintenance from the grades of past inspections and checks the dates this leaves in the
// motor table. Tests add motors and inspections, open the window through Show, set the from-date
// and the days belonging to a grade, and start the run with Start. A run treats the inspections
// dated on or after the from-date and gives the motor of each today plus the days of its grade.
// Counts reads the result while the window is up, and Motors the stored dates.
class GradePlanning : public ScrapFixture {
 protected:
  TForm& Form() { return tvl::app::Forms().Form(u"TForm115"); }
  void Show(std::function<void()> Work) {
    WhileShown(Form(), {u"Karbantartás", u"Tervezés", u"Automata - Vizsg. eredm"}, std::move(Work));
  }
  void AddInspection(std::u16string_view RegNumber, std::u16string_view Date,
                     std::u16string_view Grade) {
    auto& inspections = T(u"Bevizsg");
    inspections.Append();
    inspections.FieldByName(u"NYSZAM").SetAsString(RegNumber);
    inspections.FieldByName(u"VDAT").SetAsString(Date);
    // The registration number and the date joined, as "M12014.03.01", so two inspections of one
    // motor on different days get different values.
    inspections.FieldByName(u"NYSZPVD")
        .SetAsString(std::u16string(RegNumber) + std::u16string(Date));
    // An empty grade leaves the field unset, while a grade of one blank is stored. The two are
    // separate cases, and neither may plan a motor.
    if (!Grade.empty()) inspections.FieldByName(u"OSZT").SetAsString(Grade);
    inspections.Post();
  }
  void Start(std::u16string_view From) {
    tvl::ui::test::Retype(Get<TMaskEdit>(Form(), u"MaskEdit1"), From);
    Press(Form(), u"BitBtn2");
  }
  // Percentage done, planned dates written, and motors left out, in this order.
  std::vector<std::u16string> Counts() {
    return {Caption(Form(), u"Label5"), Caption(Form(), u"Label8"), Caption(Form(), u"Label10")};
  }
};

// M1 has grade 0 and gets today + 7 = 2014.04.09; M3 has grade 9 and gets today + 500 =
// 2015.08.15. M2 falls a day before the from-date, and M4 to M6 have no digit as grade, so these
// four keep their old date and count as left out. X9 has an inspection but no motor and adds to
// neither count.
TEST_F(GradePlanning, PlansFromTodayByTheGradeOfEachInspectionSinceTheDay) {
  for (const char16_t* number : {u"M1", u"M2", u"M3", u"M4", u"M5", u"M6"})
    AddMotor(number, {{u"TERVKKARB", u"2000.01.01"}});
  AddInspection(u"M1", u"2014.03.01", u"0");  // on the from-date
  AddInspection(u"M2", u"2014.02.28", u"9");  // a day earlier
  AddInspection(u"M3", u"2014.03.05", u"9");
  AddInspection(u"M4", u"2014.03.05", u"");
  AddInspection(u"M5", u"2014.03.05", u" ");
  AddInspection(u"M6", u"2014.03.05", u"x");
  AddInspection(u"X9", u"2014.03.05", u"3");  // no such motor
  Show([&] {
    EXPECT_EQ(Form().Caption(), u" Bevizsgálás tervezés - Automata - vizsg. er.:");
    EXPECT_EQ(Get<TMaskEdit>(Form(), u"MaskEdit2").Text(), u"7  ");
    Start(u"2014.03.01");
    EXPECT_THAT(Counts(), ElementsAre(u"100%", u"2", u"4"));
    tvl::ui::test::SaveScreenshot(Form(), "service", "TForm115");
  });
  EXPECT_THAT(Motors(u"TERVKKARB"),
              ElementsAre(u"M1=2014.04.09", u"M2=2000.01.01", u"M3=2015.08.15", u"M4=2000.01.01",
                          u"M5=2000.01.01", u"M6=2000.01.01"));
  // The run must leave the motor table on its usual index.
  EXPECT_EQ(T(u"Motor").IndexName(), u"NYSZAM");
  EXPECT_THAT(Failures, IsEmpty());
}

// Four inspections give four updates although they belong to two motors, while the left-out count
// is taken over motors and is 1, for M3. Updates and left-out motors therefore need not add up to
// the size of the table.
TEST_F(GradePlanning, LeftOutCountsMotorsNotUpdatesAndTheLastInspectionDecides) {
  for (const char16_t* number : {u"M1", u"M2", u"M3"})
    AddMotor(number, {});
  AddInspection(u"M1", u"2014.03.01", u"9");
  AddInspection(u"M1", u"2014.03.02", u"0");
  AddInspection(u"M2", u"2014.03.01", u"1");
  AddInspection(u"M2", u"2014.03.03", u"2");
  Show([&] {
    // Zero days is a valid value and plans for today itself: M2 ends with 2014.04.02.
    tvl::ui::test::Retype(Get<TMaskEdit>(Form(), u"MaskEdit4"), u"0");
    Start(u"2014.01.01");
    EXPECT_THAT(Counts(), ElementsAre(u"100%", u"4", u"1"));
  });
  // Index order by registration number, then as stored: the grade "0" of
  // M1 and the grade "2" of M2 (days set to 0) are treated last.
  EXPECT_THAT(Motors(u"TERVKKARB"), ElementsAre(u"M1=2014.04.09", u"M2=2014.04.02", u"M3="));
}

TEST_F(GradePlanning, RefusesBadInputAndConvertsEveryDaysValueFirst) {
  AddMotor(u"M1", {});
  AddInspection(u"M1", u"2014.03.01", u"0");
  Show([&] {
    // An empty from-date and one with a blank inside are refused with different messages, as the
    // expected texts show.
    for (const char16_t* from : {u"", u"2014.3 .01"}) {
      Script.QueueAnswer(tvl::ui::IDOK);
      Start(from);
    }
    // The last of the days fields belongs to grade 9. It must be filled even though the only
    // inspection here has grade 0.
    tvl::ui::test::Retype(Get<TMaskEdit>(Form(), u"MaskEdit11"), u"");
    Script.QueueAnswer(tvl::ui::IDOK);
    Start(u"2014.03.01");
    EXPECT_THAT(TakeBoxes(),
                ElementsAre("Figyelem: Nincs megadva, vagy hibás a vizsgálati eredmények dátuma "
                            "!!!",
                            "Figyelem: Hibás a vizsgálati eredmények dátuma !!!",
                            "Figyelem: Vizsgálati eredmények függvényébeni napok számának "
                            "megadása kötelező !!!"));
    // A bad value of grade 9 stops the run before grade 0's motor.
    tvl::ui::test::Retype(Get<TMaskEdit>(Form(), u"MaskEdit11"), u"1 2");
    // A blank inside the number raises a conversion error instead of a box. M1 would be due by
    // grade 0 with its good value of 7, so its empty date at the end proves that the days are
    // converted before the first motor is written.
    Start(u"2014.03.01");
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_THAT(Failures[0], ::testing::HasSubstr("is not a valid integer value"));
    Failures.clear();
    // "Alaphelyzet" brings the defaults back.
    Press(Form(), u"BitBtn3");
    EXPECT_EQ(Get<TMaskEdit>(Form(), u"MaskEdit11").Text(), u"500");
    EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
  });
  EXPECT_THAT(Motors(u"TERVKKARB"), ElementsAre(u"M1="));
}

}  // namespace
}  // namespace tvl_test
