// The inspection and motor summaries: one press of "Adatgyűjtés" fills the
// rows from one scan of the table component.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dataset/SysUtils.h"
#include "tests/app/statistics/StatisticsFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TButton;
using tvl::ui::TForm;

// Fills the inspection or motor table, shows the matching summary window, presses its button and
// checks the label captions the scan leaves behind. AddRows must run before Collect, because the
// click is what reads the table. Collect copies the captions into a map while the window is open,
// and the tests assert on that map after it has closed. Averages and prices are chosen to fall on
// halves, so the rounding rule shows in the results.
class DataSummaries : public StatisticsFixture {
 protected:
  using Row = std::map<std::u16string, std::u16string>;
  // Rows is taken by value because the loop writes the key field into it. FNext runs on across
  // calls, so a test that fills the table several times still gets fresh keys: K0, K1, K2 and so
  // on.
  void AddRows(std::u16string_view Table, std::u16string_view Key, std::vector<Row> Rows) {
    for (Row& row : Rows) {
      row[std::u16string(Key)] = u"K" + tvl::db::IntToStr(FNext++);
      AddRow(Table, row);
    }
  }
  // Shows the window, presses "Adatgyűjtés" and returns the value labels.
  std::map<std::u16string, std::u16string> Collect(std::u16string_view ClassName,
                                                   bool Screenshot = false) {
    TForm& form = Form(ClassName);
    std::map<std::u16string, std::u16string> values;
    // WhileShown returns only after the modal showing has ended, so values is complete when
    // Collect returns it.
    WhileShown(form, [&] {
      auto& collect = Get<TButton>(form, u"BitBtn2");
      EXPECT_EQ(collect.Caption(), u"Adatgyűjtés");
      EXPECT_TRUE(collect.Enabled());
      tvl::ui::test::ClickOn(collect);
      EXPECT_FALSE(collect.Enabled()) << "one scan per showing";
      // The range spans the labels of both windows. A name that a window lacks makes Caption throw
      // out_of_range and is left out of the map, so a label missing by mistake surfaces later as a
      // throw from values.at.
      for (int n = 9; n <= 24; ++n) {
        const std::u16string name = u"Label" + tvl::db::IntToStr(n);
        try {
          values[name] = Caption(form, name);
        } catch (const std::out_of_range&) {
        }
      }
      if (Screenshot) {
        EXPECT_TRUE(
            tvl::ui::test::SaveScreenshot(form, "statistics", tvl::ui::test::Utf8(ClassName)));
      }
    });
    return values;
  }
  int FNext = 0;
};

TEST_F(DataSummaries, InspectionsGiveDatesFlagsAndTheGradeAverage) {
  // The averages round halves to even: 2 and 3 give 2.5 and show 2, while 3 and 4 give 3.5 and
  // show 4. 1, 2 and 4 give 2.33 and show 2, and a lone empty grade shows 0.
  struct Case {
    std::vector<std::u16string> Grades;
    std::u16string Average;
  } const cases[] = {
      {{u"2", u"3"}, u"2"}, {{u"3", u"4"}, u"4"}, {{u"1", u"2", u"4"}, u"2"}, {{u""}, u"0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Average));
    // The cases share one table, so rows of the case before would otherwise enter the count and
    // the average.
    Table(u"Bevizsg").DeleteAll();
    std::vector<Row> rows;
    // Deliberately out of order: the earliest date is in the second row and the latest in the
    // third, so taking the first or last row would not pass.
    const std::u16string dates[] = {u"2003.05.01", u"2001.02.03", u"2004.11.30"};
    for (size_t i = 0; i < c.Grades.size(); ++i)
      rows.push_back({{u"VDAT", dates[i % 3]},
                      {u"OSZT", c.Grades[i]},
                      {u"TERV", i == 0 ? u"True" : u""},
                      {u"KARBSZ", i == 1 ? u"True" : u"False"}});
    AddRows(u"Bevizsg", u"NYSZPVD", rows);
    const auto values = Collect(u"TForm196");
    EXPECT_EQ(values.at(u"Label9"), tvl::db::IntToStr(static_cast<int64_t>(c.Grades.size())));
    EXPECT_EQ(values.at(u"Label10"), c.Grades.size() == 1 ? u"2003.05.01" : u"2001.02.03");
    EXPECT_EQ(values.at(u"Label11"), c.Grades.size() == 3 ? u"2004.11.30" : u"2003.05.01");
    EXPECT_EQ(values.at(u"Label12"), u"1");
    EXPECT_EQ(values.at(u"Label13"), tvl::db::IntToStr(static_cast<int64_t>(c.Grades.size()) - 1))
        << "an empty planned flag counts as not planned";
    EXPECT_EQ(values.at(u"Label14"), c.Average);
    EXPECT_EQ(values.at(u"Label15"), c.Grades.size() > 1 ? u"1" : u"0");
  }
  EXPECT_EQ(Caption(Form(u"TForm196"), u"Label6"), u"Osztályzatok átlaga:");
  EXPECT_EQ(Form(u"TForm196").Caption(), u" Bevizsgálás adatok - összesítés:");
}

TEST_F(DataSummaries, MotorsGivePriceSumAveragesDatesAndFlags) {
  AddRows(u"Motor", u"NYSZAM",
          {{{u"AR", u"1000,5"},
            {u"HATF", u"80"},
            {u"ALLAP", u"3"},
            {u"UTBEV", u"2003.01.01"},
            {u"TERVKBEV", u"2005.01.01"},
            {u"UTKARB", u"2002.06.01"},
            {u"TERVKKARB", u"2006.01.01"},
            {u"UZEMEL", u"True"},
            {u"RAKTBAN", u"True"}},
           {{u"AR", u"2000,5"},
            {u"HATF", u"0"},
            {u"ALLAP", u"4"},
            {u"UTBEV", u"2004.01.01"},
            {u"TERVKBEV", u""},
            {u"UTKARB", u"2001.06.01"},
            {u"TERVKKARB", u"2005.03.01"},
            {u"HIBAS", u"True"}},
           {{u"AR", u"-5"}, {u"HATF", u"91"}, {u"UZEMEL", u"False"}}});
  const auto values = Collect(u"TForm256", true);
  EXPECT_EQ(values.at(u"Label9"), u"3");
  // Prices are rounded one by one before adding: 1000,5 gives 1000 and 2000,5 gives 2000. Rounding
  // the sum instead would give 3001. The -5 adds nothing.
  EXPECT_EQ(values.at(u"Label10"), u"3000") << "halves to even; no price below 0";
  // 80 and 91 average to 85.5, which goes to the even 86.
  EXPECT_EQ(values.at(u"Label11"), u"86") << "an efficiency of 0 is left out";
  EXPECT_EQ(values.at(u"Label12"), u"2004.01.01");
  EXPECT_EQ(values.at(u"Label13"), u"") << "an empty date is smaller than every date";
  EXPECT_EQ(values.at(u"Label14"), u"2002.06.01");
  EXPECT_EQ(values.at(u"Label15"), u"");
  // The three flags are each True on one of the three motors, so a count of set flags is 1. A
  // count of 2 takes in the motor where the flag was never filled.
  EXPECT_EQ(values.at(u"Label16"), u"1");
  EXPECT_EQ(values.at(u"Label21"), u"2");
  EXPECT_EQ(values.at(u"Label22"), u"1");
  EXPECT_EQ(values.at(u"Label23"), u"4") << "3 and 4 average to 4";
  EXPECT_EQ(values.at(u"Label24"), u"1");
  // Reopening starts over at "0".
  TForm& form = Form(u"TForm256");
  WhileShown(form, [&] {
    EXPECT_EQ(Caption(form, u"Label10"), u"0");
    EXPECT_TRUE(Get<TButton>(form, u"BitBtn2").Enabled());
  });
}

// With no efficiency and no grade stored, both averages have nothing to divide by. They show 0,
// and the labels after them still get their values.
TEST_F(DataSummaries, AnAverageOverNoRowShowsZeroAndTheRestIsFilled) {
  AddRows(u"Motor", u"NYSZAM", {{{u"AR", u"10"}, {u"UTBEV", u"2001.01.01"}}});
  const auto values = Collect(u"TForm256");
  EXPECT_EQ(values.at(u"Label11"), u"0");
  EXPECT_EQ(values.at(u"Label23"), u"0");
  EXPECT_EQ(values.at(u"Label10"), u"10");
  EXPECT_EQ(values.at(u"Label12"), u"2001.01.01");
  EXPECT_EQ(values.at(u"Label24"), u"0");
}

TEST_F(DataSummaries, AGradeThatIsNoNumberStopsTheScanThroughTheHandler) {
  AddRows(u"Bevizsg", u"NYSZPVD", {{{u"VDAT", u"2001.01.01"}, {u"OSZT", u"x"}}});
  Collect(u"TForm196");
  // The exception reaches the fixture's OnException, which stores it in Failures. The list has to
  // be cleared here because TearDown fails the test on entries left in it.
  ASSERT_EQ(Failures.size(), 1u);
  Failures.clear();
  // The cursor is back to the default even though the scan was cut short.
  EXPECT_EQ(tvl::ui::Screen().Cursor(), tvl::ui::TCursor::crDefault);
}

}  // namespace
}  // namespace tvl_test
