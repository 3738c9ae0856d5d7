/*
 * Checks calendar arithmetic, parsing, display and the replaceable clock of the date functions
 * against tables of known values. A date travels as a packed integer, as a day number or inside a
 * stamp with milliseconds, and times also occur as 100-nanosecond ticks; the tests convert between
 * these forms and often check the way back. Depending on the function, bad input shows as a result
 * code, -1, an empty text or an exception. Display formats and clock are shared state, so the
 * fixture resets both after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

#include "engine/core/TdbDate.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Packed date without range checks, so that year 0 can be written too.
constexpr int32_t P(int32_t y, int32_t m, int32_t d) {
  // The year starts at bit 9, the month takes bits 5 to 8 and the day bits 0 to 4, so 2024-03-05
  // is 2024 * 512 + 3 * 32 + 5 = 1036389. The fields stay apart only while the month is at most 15
  // and the day at most 31.
  return (y << 9) | (m << 5) | d;
}

// Milliseconds since midnight: Ms(10, 30) is 630 * 60 * 1000 = 37800000. Nothing is checked, so
// Ms(24, 0) gives a whole day, one more than the last valid time.
constexpr int32_t Ms(int32_t h, int32_t n, int32_t s = 0, int32_t z = 0) {
  return ((h * 60 + n) * 60 + s) * 1000 + z;
}

std::string Narrow(std::u16string_view s) {
  return dwUtf16ToUtf8(s);
}

// Formats and clock are process-wide: every test leaves them as at start.
class Dates : public testing::Test {
 protected:
  // Runs after a failed assertion too, so a test that stops early cannot pass its format codes or
  // fixed clock on to the next one.
  void TearDown() override {
    TdbSetDateTimeFormats(3, 3);
    TdbSetClock(nullptr);
  }
};

// ---------------------------------------------------------------------------
// Calendar.

TEST_F(Dates, EncodeDateAcceptsOnlyCalendarDates) {
  // The rows set limits beside their neighbours: years 1 and 9999 pass while 0 and 10000 fail, and
  // 1900 has no 29 February because a century is a leap year only when 400 divides it.
  const struct {
    int32_t y, m, d;
    bool valid;
  } cases[] = {
      {2023, 2, 29, false}, {2024, 2, 29, true},  {1900, 2, 29, false}, {2000, 2, 29, true},
      {2024, 4, 31, false}, {2024, 4, 30, true},  {2024, 13, 1, false}, {2024, 0, 1, false},
      {2024, 1, 0, false},  {2024, 1, 32, false}, {0, 1, 1, false},     {1, 1, 1, true},
      {9999, 12, 31, true}, {10000, 1, 1, false}, {-5, 1, 1, false},
  };
  // A refused date gives -1 and not 0, since 0 is what an empty text parses to.
  for (const auto& c : cases)
    EXPECT_EQ(TdbEncodeDate(c.y, c.m, c.d), c.valid ? P(c.y, c.m, c.d) : -1)
        << c.y << "-" << c.m << "-" << c.d;
}

TEST_F(Dates, DecodeDateSplitsTheBitFields) {
  int32_t y, m, d;
  TdbDecodeDate(P(2024, 3, 5), y, m, d);
  EXPECT_EQ((std::tuple{y, m, d}), (std::tuple{2024, 3, 5}));
  // Zero is a special case: its month bits are 0, yet the month reads as 1 while the day stays 0.
  TdbDecodeDate(0, y, m, d);
  EXPECT_EQ((std::tuple{y, m, d}), (std::tuple{0, 1, 0}));
  EXPECT_EQ(TdbYearOf(P(1999, 12, 31)), 1999);
  EXPECT_EQ(TdbMonthOf(P(1999, 12, 31)), 12);
  EXPECT_EQ(TdbDayOf(P(1999, 12, 31)), 31);
  EXPECT_EQ(TdbMonthOf(0), 1);
  // Chronological order is integer order.
  EXPECT_LT(P(2023, 12, 31), P(2024, 1, 1));
  // The month sits above the day, so the step from 31 January (32 + 31 = 63) to 1 February (64 + 1
  // = 65) still goes up.
  EXPECT_LT(P(2024, 1, 31), P(2024, 2, 1));
}

TEST_F(Dates, LeapYearsMonthLengthsAndLeapDays) {
  for (int32_t y : {0, 4, 400, 2000, 2024, -4})
    EXPECT_TRUE(TdbIsLeapYear(y)) << y;
  for (int32_t y : {1, 100, 1900, 2023, 2100})
    EXPECT_FALSE(TdbIsLeapYear(y)) << y;
  EXPECT_EQ(TdbDaysInMonth(2024, 2), 29);
  EXPECT_EQ(TdbDaysInMonth(2023, 2), 28);
  EXPECT_EQ(TdbDaysInMonth(2023, 9), 30);
  EXPECT_EQ(TdbDaysInMonth(2023, 12), 31);
  // A month outside 1 to 12 has length 0, so no day from 1 up can fit into it.
  EXPECT_EQ(TdbDaysInMonth(2023, 0), 0);
  EXPECT_EQ(TdbDaysInMonth(2023, 13), 0);
  // Leap days are counted from year 0 up to, but not including, the given year. For 401 there are
  // 101 multiples of 4 from 0 to 400, less 100, 200 and 300, which gives 98.
  const struct {
    int32_t year, leapDays;
  } cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {101, 25}, {401, 98}, {2024, 491}, {2025, 492}};
  for (const auto& c : cases)
    EXPECT_EQ(TdbLeapDaysBefore(c.year), c.leapDays) << c.year;
}

TEST_F(Dates, DayNumbersOfKnownDates) {
  // Day 1 is 1 January of year 0. That year is a leap year of 366 days, so year 1 begins at 367.
  const struct {
    int32_t date, dayNumber;
  } cases[] = {
      {P(0, 1, 1), 1},
      {P(0, 12, 31), 366},
      {P(1, 1, 1), 367},
      {P(1899, 12, 30), 693960},
      {P(1970, 1, 1), 719529},
      {P(2000, 3, 1), 730546},
      {P(9999, 12, 31), kTdbMaxDayNumber},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TdbDateToDayNumber(c.date), c.dayNumber) << c.dayNumber;
    EXPECT_EQ(TdbDayNumberToDate(c.dayNumber), c.date) << c.dayNumber;
  }
  // Zero maps to zero both ways, so the empty date survives conversion although it is no calendar
  // day.
  EXPECT_EQ(TdbDateToDayNumber(0), 0);
  EXPECT_EQ(TdbDayNumberToDate(0), 0);
}

TEST_F(Dates, DayNumbersRoundTripOverTheWholeRange) {
  int32_t previous = 0;
  // Rising dates and a correct way back for each number together prove that no two days share a
  // date. ASSERT stops at the first failure, which spares the output millions of messages.
  for (int32_t n = 1; n <= kTdbMaxDayNumber; ++n) {
    const int32_t date = TdbDayNumberToDate(n);
    ASSERT_GT(date, previous) << n;
    ASSERT_EQ(TdbDateToDayNumber(date), n);
    previous = date;
  }
}

TEST_F(Dates, DayNumbersOutsideTheDateRangeRaise) {
  for (int32_t n : {-1, -366, kMin, kTdbMaxDayNumber + 1, kMax})
    EXPECT_EQ(ErrorCodeOf([&] { TdbDayNumberToDate(n); }), kTdbeValueExceedsRange) << n;
  // This block checks the wording only and relies on the loop above for the proof that -1 raises.
  try {
    TdbDayNumberToDate(-1);
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Message(), u"Value -1 of type Date exceeds the allowed range from 0 to 3652425");
  }
}

TEST_F(Dates, PackedDatesOfAnySignOrSizeGiveADayNumber) {
  EXPECT_EQ(TdbDateToDayNumber(-P(2024, 3, 5)), TdbDateToDayNumber(P(2024, 3, 5)));
  // Bit patterns that are no dates still give a number, without overflow.
  EXPECT_GT(TdbDateToDayNumber(kMax), 0);
  // The smallest integer has no positive counterpart in 32 bits, so a plain negation would
  // overflow here.
  EXPECT_GT(TdbDateToDayNumber(kMin), 0);
  // Month 15 fits into the four month bits. Its first day counts as the day after 31 December, not
  // as a day three months later.
  EXPECT_EQ(TdbDateToDayNumber(P(2023, 15, 1)), TdbDateToDayNumber(P(2023, 12, 31)) + 1);
}

TEST_F(Dates, WeekOfYearBelongsToTheWeeksThursday) {
  // A week starts on Monday and belongs to the year that holds its Thursday. 1 January 2021 is a
  // Friday whose Thursday is 31 December 2020, hence week 53; 30 December 2024 is a Monday whose
  // Thursday is 2 January 2025, hence week 1. Zero and negative dates give week 0.
  const struct {
    int32_t date, week;
  } cases[] = {
      {P(2021, 1, 1), 53},
      {P(2021, 1, 4), 1},
      {P(2021, 1, 3), 53},
      {P(2020, 12, 31), 53},
      {P(2024, 12, 30), 1},
      {P(2026, 1, 1), 1},
      {P(2010, 1, 3), 53},
      {P(2024, 6, 15), 24},
      {P(2024, 12, 29), 52},
      {P(0, 1, 1), 52},
      {0, 0},
      {-P(2024, 1, 1), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TdbWeekOfYear(c.date), c.week)
        << TdbYearOf(c.date) << "-" << TdbMonthOf(c.date) << "-" << TdbDayOf(c.date);
}

TEST_F(Dates, DayNamesAreHungarian) {
  const int32_t monday = TdbDateToDayNumber(P(2021, 1, 4));
  const char16_t* names[7] = {u"hétfő",  u"kedd",    u"szerda",  u"csütörtök",
                              u"péntek", u"szombat", u"vasárnap"};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(TdbDayName(monday + i), names[i]) << i;
  // Day 1 (1 January of year 0) is a Saturday; the count goes on below it.
  EXPECT_EQ(TdbDayName(1), u"szombat");
  // Day 0 is a Friday and day -1 a Thursday. The remainder of a negative number is negative in
  // C++, so it has to be shifted before it can pick a name.
  EXPECT_EQ(TdbDayName(-1), u"csütörtök");
  EXPECT_EQ(TdbDayName(kMin), TdbDayName(kMin + 7));
}

// ---------------------------------------------------------------------------
// Parsing.

TEST_F(Dates, StrToDateReadsTheThreeForms) {
  // The separator picks the order: points mean day, month, year; hyphens year, month, day; slashes
  // month, day, year. Two-digit years turn at 30, so 29 is 2029 and 30 is 1930, while 0007 stays
  // year 7. Mixed separators, outer blanks and missing parts fail.
  const struct {
    const char16_t* text;
    int32_t date;  // -1: error
  } cases[] = {
      {u"5.3.07", P(2007, 3, 5)},
      {u"5.3.30", P(1930, 3, 5)},
      {u"5.3.29", P(2029, 3, 5)},
      {u"05.03.0007", P(7, 3, 5)},
      {u"31.12.99", P(1999, 12, 31)},
      {u"29.2.2024", P(2024, 2, 29)},
      {u"29.2.2023", -1},
      {u"31.4.2024", -1},
      {u"30.4.2024", P(2024, 4, 30)},
      {u"1.13.2024", -1},
      {u"0.1.2024", -1},
      {u"1.1.10000", -1},
      {u"1.1.123456", -1},
      {u"1.1.2024x", -1},
      {u"5.3.", -1},
      {u"5..2024", -1},
      {u" 5.3.2024", -1},
      {u"5.3.2024 ", -1},
      {u"5/3.2024", -1},
      {u"12345678901234567890.1.1", -1},
      {u"2024-03-05", P(2024, 3, 5)},
      {u"24-3-5", P(2024, 3, 5)},
      {u"2024-02-30", -1},
      {u"2024-02-29", P(2024, 2, 29)},
      {u"2024.03.05", -1},
      {u"2024-03", -1},
      {u"3/5/2024", P(2024, 3, 5)},
      {u"12/31/85", P(1985, 12, 31)},
      {u"2024/03/05", -1},
      {u"abc", -1},
  };
  for (const auto& c : cases) {
    // The odd start value shows that the output is written in either case: a failed parse returns
    // 1 and sets it to 0.
    int32_t date = 12345;
    const int32_t result = TdbStrToDate(c.text, date);
    EXPECT_EQ(result, c.date == -1 ? 1 : 0) << Narrow(c.text);
    EXPECT_EQ(date, c.date == -1 ? 0 : c.date) << Narrow(c.text);
  }
  int32_t date = 12345;
  // Empty text is no error for a date, whereas StrToTime refuses it.
  EXPECT_EQ(TdbStrToDate(u"", date), 0);
  EXPECT_EQ(date, 0);
}

TEST_F(Dates, StrToTimeReadsClockAndTwelveHourTimes) {
  // The digits after the point count milliseconds and are no decimal fraction: .5 and .0005 both
  // mean 5, .500 means 500, and .1000 is refused as above 999. 24:00 is accepted as a whole day,
  // but nothing past it.
  const struct {
    const char16_t* text;
    int32_t ms;  // -1: error
  } cases[] = {
      {u"0", 0},
      {u"7", Ms(7, 0)},
      {u"10:30", Ms(10, 30)},
      {u"23:59:59.999", Ms(23, 59, 59, 999)},
      {u"1:00:00.5", 3600005},
      {u"1:00:00.500", 3600500},
      {u"1:00:00.0005", 3600005},
      {u"24:00", kTdbMSecsPerDay},
      {u"24:00:00.000", kTdbMSecsPerDay},
      {u"24:00:01", -1},
      {u"24:00:00.1", -1},
      {u"25:00", -1},
      {u"10:60", -1},
      {u"10:00:60", -1},
      {u"1:00:00.1000", -1},
      {u"99999:00", -1},
      {u"12:30 AM", Ms(0, 30)},
      {u"12:30 PM", Ms(12, 30)},
      {u"1:00 pm", Ms(13, 0)},
      {u"11:59:59.999 Pm", Ms(23, 59, 59, 999)},
      {u"7 am", Ms(7, 0)},
      {u"13:00 PM", -1},
      {u"0:30 AM", -1},
      {u"24:00 PM", -1},
      {u"10:00AM", -1},
      {u"10:00  AM", -1},
      {u"10:00 AMX", -1},
      {u"10:00 XM", -1},
      {u"10:", -1},
      {u"10:00:", -1},
      {u"10:00:00.", -1},
      {u"10.30", -1},
      {u":30", -1},
      {u"", -1},
  };
  // With AM or PM the hour must lie from 1 to 12 and a single blank must come before the mark:
  // 12:30 AM is 00:30, and 12:30 PM stays 12:30.
  for (const auto& c : cases) {
    int32_t ms = 12345;
    EXPECT_EQ(TdbStrToTime(c.text, ms), c.ms == -1 ? 1 : 0) << Narrow(c.text);
    EXPECT_EQ(ms, c.ms == -1 ? 0 : c.ms) << Narrow(c.text);
  }
  int64_t ticks;
  EXPECT_EQ(TdbStrToTime100ns(u"1:00:00.5", ticks), 0);
  // 3600005 milliseconds times 10000 ticks each.
  EXPECT_EQ(ticks, 36000050000);
  EXPECT_EQ(TdbStrToTime100ns(u"x", ticks), 1);
}

TEST_F(Dates, StrToTimeStampSplitsAtUnderscoreOrBlank) {
  // A time alone gets 1 January of year 1 as its date, and a date alone gets midnight. When the
  // date is good but the time is not, the result is 1 and the date stays in the stamp:
  // 2024-01-31_25:00 leaves 31 January at 0.
  const struct {
    const char16_t* text;
    int32_t result;
    TTdbTimeStamp stamp;
  } cases[] = {
      {u"2024-01-31_10:00", 0, {P(2024, 1, 31), Ms(10, 0)}},
      {u"2024-01-31 10:00", 0, {P(2024, 1, 31), Ms(10, 0)}},
      {u"31.01.2024 10:00 PM", 0, {P(2024, 1, 31), Ms(22, 0)}},
      {u"1/31/2024_10:00:05.25", 0, {P(2024, 1, 31), Ms(10, 0, 5, 25)}},
      {u"10:00", 0, {P(1, 1, 1), Ms(10, 0)}},
      {u"2024-01-31", 0, {P(2024, 1, 31), 0}},
      {u"2024-01-31_", 0, {P(2024, 1, 31), 0}},
      {u"", 0, {0, 0}},
      {u"_10:00", 1, {0, 0}},
      {u" 10:00", 1, {0, 0}},
      {u"2024-02-30 10:00", 1, {0, 0}},
      {u"2024-01-31_25:00", 1, {P(2024, 1, 31), 0}},
      {u"10:00:99", 1, {P(1, 1, 1), 0}},
      // The first blank splits, so a twelve-hour time needs its date.
      {u"10:00 PM", 1, {0, 0}},
  };
  for (const auto& c : cases) {
    TTdbTimeStamp ts{7, 7};
    EXPECT_EQ(TdbStrToTimeStamp(c.text, ts), c.result) << Narrow(c.text);
    EXPECT_EQ(ts, c.stamp) << Narrow(c.text);
  }
}

// ---------------------------------------------------------------------------
// Times.

TEST_F(Dates, TimePartsEncodeAndDecode) {
  EXPECT_EQ(TdbEncodeTime(23, 59, 59, 999), 86399999);
  EXPECT_EQ(TdbEncodeTime(0, 0, 0, 0), 0);
  for (auto [h, n, s, z] : {std::tuple{24, 0, 0, 0},
                            {0, 60, 0, 0},
                            {0, 0, 60, 0},
                            {0, 0, 0, 1000},
                            {-1, 0, 0, 0},
                            {0, 0, 0, -1}})
    EXPECT_EQ(TdbEncodeTime(h, n, s, z), -1) << h << ":" << n << ":" << s << "." << z;

  int32_t h, n, s, z, ticks;
  // The milliseconds come before the seconds in this argument list, and the tick variant below
  // takes its input last. The values all differ, so a swap would show.
  TdbDecodeTimeMSec(Ms(13, 5, 9, 7), h, n, z, s);
  EXPECT_EQ((std::tuple{h, n, s, z}), (std::tuple{13, 5, 9, 7}));
  // 1234 ticks are less than the 10000 of one millisecond, so they must come back as the remainder
  // and leave the other parts alone.
  const int64_t t = TdbMSecToTime(Ms(23, 59, 58, 999)) + 1234;
  TdbDecodeTime100ns(h, n, s, z, ticks, t);
  EXPECT_EQ((std::tuple{h, n, s, z, ticks}), (std::tuple{23, 59, 58, 999, 1234}));
  EXPECT_EQ(TdbHourOf(t), 23);
  EXPECT_EQ(TdbMinuteOf(t), 59);
  EXPECT_EQ(TdbSecondOf(t), 58);
  EXPECT_EQ(TdbMilliSecondOf(t), 999);
  EXPECT_EQ(TdbTimeToMSec(t), Ms(23, 59, 58, 999));
  EXPECT_EQ(TdbMSecToTime(1), 10000);
}

TEST_F(Dates, MinutesConvertWithRounding) {
  EXPECT_EQ(TdbMinutesToTime(1), 600000000);
  EXPECT_EQ(TdbMinutesToTime(-2.5), -1500000000);
  // This is 0.4 of a tick, which rounds to 0.
  EXPECT_EQ(TdbMinutesToTime(1.0 / 600000000 * 0.4), 0);
  EXPECT_EQ(TdbTimeToMinutes(900000000), 1.5);
  // The integer form cuts instead of rounding: 1.5 minutes give 1.
  EXPECT_EQ(TdbTimeToMinutesInt(900000000), 1);
  EXPECT_EQ(TdbTimeToMinutesInt(TdbMSecToTime(Ms(10, 30))), 630);
  // These values have to be caught before the conversion to an integer, which C++ leaves undefined
  // for NaN, infinity and numbers that do not fit.
  for (double bad : {1e300, -1e300, std::nan(""), kInf})
    EXPECT_EQ(ErrorCodeOf([&] { TdbMinutesToTime(bad); }), kTdbeValueExceedsRange) << bad;
}

TEST_F(Dates, AddMinutesWrapsIntoOneDay) {
  const auto T = [](int32_t h, int32_t n) { return TdbMSecToTime(Ms(h, n)); };
  // The sum is reduced to one day of 1440 minutes. 1e12 minutes leave a remainder of 640, so
  // midnight becomes 10:40; -1e12 leaves -640, and adding a day gives 800, which is 13:20.
  const struct {
    double minutes;
    int64_t time, result;
  } cases[] = {
      {-30, T(0, 10), T(23, 40)},
      {30, T(23, 40), T(0, 10)},
      {90, T(10, 0), T(11, 30)},
      {1440, T(10, 0), T(10, 0)},
      {-1440 * 3 - 1, T(10, 0), T(9, 59)},
      {0.5, T(0, 0), 300000000},
      // A sum of whole days, negative or not, is midnight, never 24:00.
      {-1440, T(0, 0), 0},
      {-10, T(0, 10), 0},
      {-2880, T(0, 0), 0},
      {1440, T(0, 0), 0},
      {1e12, T(0, 0), T(10, 40)},
      {-1e12, T(0, 0), T(13, 20)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TdbAddMinutesToTime(c.minutes, c.time), c.result) << c.minutes;
  EXPECT_EQ(ErrorCodeOf([] { TdbAddMinutesToTime(std::nan(""), 0); }), kTdbeValueExceedsRange);
}

// ---------------------------------------------------------------------------
// Time stamps.

TEST_F(Dates, TimeStampArithmetic) {
  const TTdbTimeStamp lateJan{P(2024, 1, 31), Ms(23, 0)};
  const TTdbTimeStamp earlyFeb{P(2024, 2, 1), Ms(1, 0)};
  EXPECT_EQ(TdbTimeStampDiff(earlyFeb, lateJan), 7200000);
  EXPECT_EQ(TdbTimeStampDiff(lateJan, earlyFeb), -7200000);

  // 366 days back from 1 March 2024 is 1 March 2023, because 29 February 2024 lies between them.
  const struct {
    TTdbTimeStamp from;
    int64_t msec;
    TTdbTimeStamp to;
  } cases[] = {
      {lateJan, 7200000, earlyFeb},
      {earlyFeb, -7200000, lateJan},
      {{P(2024, 2, 28), Ms(23, 0)}, 7200000, {P(2024, 2, 29), Ms(1, 0)}},
      {{P(2023, 12, 31), Ms(23, 59, 59, 999)}, 1, {P(2024, 1, 1), 0}},
      {{P(2024, 1, 1), 0}, -1, {P(2023, 12, 31), Ms(23, 59, 59, 999)}},
      {{P(2024, 3, 1), Ms(12, 0)}, -366LL * kTdbMSecsPerDay, {P(2023, 3, 1), Ms(12, 0)}},
      {{P(2024, 3, 1), Ms(12, 0)}, -kTdbMSecsPerDay, {P(2024, 2, 29), Ms(12, 0)}},
  };
  for (const auto& c : cases) {
    TTdbTimeStamp r;
    TdbAddToTimeStamp(c.from, r, c.msec);
    EXPECT_EQ(r, c.to) << c.msec;
    // The difference must undo the addition, so both have to count days alike across month ends,
    // year ends and leap days.
    EXPECT_EQ(TdbTimeStampDiff(r, c.from), c.msec);
  }
}

TEST_F(Dates, TimeStampArithmeticOutOfRangeRaises) {
  TTdbTimeStamp r;
  const TTdbTimeStamp last{P(9999, 12, 31), Ms(23, 0)};
  const TTdbTimeStamp first{P(0, 1, 1), Ms(1, 0)};
  EXPECT_EQ(ErrorCodeOf([&] { TdbAddToTimeStamp(last, r, Ms(1, 0)); }), kTdbeValueExceedsRange);
  // 01:00 on day 1 less 26 hours is 23:00 on day -1. Day 0 would not do as a bad case, since it
  // maps to date 0.
  EXPECT_EQ(ErrorCodeOf([&] { TdbAddToTimeStamp(first, r, -int64_t{kTdbMSecsPerDay} - Ms(2, 0)); }),
            kTdbeValueExceedsRange);
  // Adding the stamp's own time to the largest 64-bit value would overflow, so the range has to be
  // settled without forming that sum.
  EXPECT_EQ(ErrorCodeOf([&] { TdbAddToTimeStamp(last, r, std::numeric_limits<int64_t>::max()); }),
            kTdbeValueExceedsRange);
  EXPECT_EQ(ErrorCodeOf([&] { TdbAddToTimeStamp(last, r, std::numeric_limits<int64_t>::min()); }),
            kTdbeValueExceedsRange);
}

TEST_F(Dates, CompareTimeStampsOrdersByDateThenTime) {
  // The time decides only between equal dates. The date itself is not checked, so -1 sorts before
  // 0.
  const struct {
    TTdbTimeStamp a, b;
    int32_t result;
  } cases[] = {
      {{P(2024, 1, 1), 5}, {P(2024, 1, 1), 5}, 0},
      {{P(2024, 1, 1), 5}, {P(2024, 1, 1), 6}, -1},
      {{P(2024, 1, 2), 0}, {P(2024, 1, 1), 86399999}, 1},
      {{-1, 0}, {0, 0}, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TdbCompareTimeStamps(c.a, c.b), c.result);
  // A valid time lies from 0 to kTdbMSecsPerDay - 1; these are the values just outside both ends.
  for (int32_t badTime : {-1, kTdbMSecsPerDay}) {
    try {
      TdbCompareTimeStamps({0, 0}, {0, badTime});
      FAIL() << badTime;
    } catch (const EdwPreconditionFailed& e) {
      EXPECT_EQ(e.Message(), u"Invalid time stamp in CompareTimeStamps");
    }
  }
}

TEST_F(Dates, MakeTimeStampFromDayNumberAndTicks) {
  TTdbTimeStamp ts;
  const int32_t dn = TdbDateToDayNumber(P(2024, 3, 5));
  // The extra 9999 ticks are one short of a millisecond and are cut, not rounded.
  TdbMakeTimeStamp(dn, ts, TdbMSecToTime(Ms(13, 5)) + 9999);
  EXPECT_EQ(ts, (TTdbTimeStamp{P(2024, 3, 5), Ms(13, 5)}));
  TdbMakeTimeStamp(0, ts, TdbMSecToTime(Ms(13, 5)));
  EXPECT_EQ(ts, (TTdbTimeStamp{0, Ms(13, 5)}));
  // A time of a whole day or more moves the date instead of leaving an
  // invalid time in the stamp.
  TdbMakeTimeStamp(dn, ts, kTdbTicksPerDay);
  EXPECT_EQ(ts, (TTdbTimeStamp{P(2024, 3, 6), 0}));
  // A bare time clears the date that the stamp still held.
  TdbTimeToTimeStamp(ts, TdbMSecToTime(Ms(8, 0)));
  EXPECT_EQ(ts, (TTdbTimeStamp{0, Ms(8, 0)}));
  TdbSetTimeStamp(P(2024, 3, 5), 17, ts);
  EXPECT_EQ(ts, (TTdbTimeStamp{P(2024, 3, 5), 17}));
}

TEST_F(Dates, PlatformDateTimeConversions) {
  // The whole part counts from 30 December 1899, day 693960: 45000 + 693960 = 738960 is 15 March
  // 2023. The lowest value, -693593, reaches day 367, the first of year 1; year 0 is refused here
  // although a packed date can hold it.
  const struct {
    double x;
    TTdbTimeStamp ts;
  } cases[] = {
      {0.0, {P(1899, 12, 30), 0}},
      {45000.5, {P(2023, 3, 15), Ms(12, 0)}},
      {2.75, {P(1900, 1, 1), Ms(18, 0)}},
      // Before 1899-12-30 the whole part counts days back and the fraction
      // is the time of that day.
      {-1.25, {P(1899, 12, 29), Ms(6, 0)}},
      {-693593.0, {P(1, 1, 1), 0}},
      {2958465.5, {P(9999, 12, 31), Ms(12, 0)}},
  };
  for (const auto& c : cases) {
    TTdbTimeStamp ts;
    TdbDateTimeToTimeStamp(ts, c.x);
    EXPECT_EQ(ts, c.ts) << c.x;
    EXPECT_DOUBLE_EQ(TdbTimeStampToDateTime(c.ts), c.x) << c.x;
  }
  for (double bad : {-693594.0, 2958466.0, 1e300, std::nan(""), -kInf}) {
    TTdbTimeStamp ts;
    EXPECT_EQ(ErrorCodeOf([&] { TdbDateTimeToTimeStamp(ts, bad); }), kTdbeValueExceedsRange) << bad;
  }
  // Date 0 is the time alone; a date the platform cannot hold is refused.
  EXPECT_DOUBLE_EQ(TdbTimeStampToDateTime({0, Ms(6, 0)}), 0.25);
  for (int32_t bad : {P(0, 5, 1), P(2024, 13, 1), P(2023, 2, 29)}) {
    try {
      TdbTimeStampToDateTime({bad, 0});
      FAIL() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"Invalid argument to date encode");
    }
  }
}

TEST_F(Dates, FloatsAreDayNumbersWithAFraction) {
  // The whole part is the day number itself, without the 1899 offset, so values below 1 carry date
  // 0. 367.9999999999 is about 0.009 ms short of day 368 and rounds up to it.
  const struct {
    double x;
    TTdbTimeStamp ts;
  } cases[] = {
      {0.0, {0, 0}},
      {0.5, {0, Ms(12, 0)}},
      {367.5, {P(1, 1, 1), Ms(12, 0)}},
      {739316.25, {P(2024, 3, 5), Ms(6, 0)}},
      // A fraction that rounds up to a whole day is the next midnight.
      {367.9999999999, {P(1, 1, 2), 0}},
  };
  for (const auto& c : cases) {
    TTdbTimeStamp ts;
    TdbFloatToTimeStamp(ts, c.x);
    EXPECT_EQ(ts, c.ts) << c.x;
  }
  EXPECT_DOUBLE_EQ(TdbTimeStampToFloat({P(2024, 3, 5), Ms(6, 0)}), 739316.25);
  for (double bad : {-0.5, -1.0, kTdbMaxDayNumber + 1.0, std::nan(""), kInf}) {
    TTdbTimeStamp ts;
    EXPECT_EQ(ErrorCodeOf([&] { TdbFloatToTimeStamp(ts, bad); }), kTdbeValueExceedsRange) << bad;
  }
}

TEST_F(Dates, SystemTimeStampsCountFromYearOne) {
  TTimeStamp sys;
  // TTimeStamp holds the time first and the date second, the reverse of TTdbTimeStamp. Its date is
  // the day number less 366, and anything before year 1 is raised to 1.
  TdbTimeStampToSysTimeStamp({P(1, 1, 1), 5}, sys);
  EXPECT_EQ(sys, (TTimeStamp{5, 1}));
  TdbTimeStampToSysTimeStamp({P(0, 6, 1), 5}, sys);
  EXPECT_EQ(sys.Date, 1);
  TdbTimeStampToSysTimeStamp({0, 0}, sys);
  EXPECT_EQ(sys.Date, 1);

  // With round set, the time goes to the nearest full second and a half goes up: 1499 becomes
  // 1000, 1500 becomes 2000. Otherwise the milliseconds stay.
  const struct {
    TTimeStamp sys;
    bool round;
    TTdbTimeStamp ts;
  } cases[] = {
      {{1499, 1}, false, {P(1, 1, 1), 1499}},
      {{1499, 1}, true, {P(1, 1, 1), 1000}},
      {{1500, 1}, true, {P(1, 1, 1), 2000}},
      {{Ms(12, 0), 738950}, false, {P(2024, 3, 5), Ms(12, 0)}},
      // Rounding that reaches midnight moves to the next day.
      {{86399500, 1}, true, {P(1, 1, 2), 0}},
      {{86399499, 1}, true, {P(1, 1, 1), 86399000}},
  };
  for (const auto& c : cases) {
    TTdbTimeStamp ts;
    TdbSysTimeStampToTimeStamp(c.sys, c.round, ts);
    EXPECT_EQ(ts, c.ts) << c.sys.Time;
  }

  EXPECT_EQ(TdbDayNumberToTimeStampDate(367), 1);
  EXPECT_EQ(TdbDayNumberToTimeStampDate(366), 1);
  // Subtracting 366 from the smallest integer would overflow, so the lower bound must apply first.
  EXPECT_EQ(TdbDayNumberToTimeStampDate(kMin), 1);
  EXPECT_EQ(TdbDayNumberToTimeStampDate(1000), 634);
  EXPECT_EQ(TdbTimeStampDateToDayNumber(1), 367);
  EXPECT_EQ(ErrorCodeOf([] { TdbTimeStampDateToDayNumber(kMax); }), kTdbeValueExceedsRange);
  EXPECT_EQ(ErrorCodeOf([] {
              TTdbTimeStamp ts;
              TdbSysTimeStampToTimeStamp({0, kMax}, false, ts);
            }),
            81);
}

// ---------------------------------------------------------------------------
// Display.

TEST_F(Dates, DatesFollowTheDateFormatCode) {
  // Code 7 gives the same text as code 3, while -1 has a form of its own with a point after the
  // day.
  const struct {
    int32_t code;
    const char16_t* text;
  } cases[] = {
      {0, u"05.03.2024"}, {1, u"5.03.24"},      {2, u"3/5/24"},
      {3, u"2024-03-05"}, {-1, u"2024.03.05."}, {7, u"2024-03-05"},
  };
  for (const auto& c : cases) {
    TdbSetDateTimeFormats(c.code, 3);
    EXPECT_EQ(TdbDateToStr(P(2024, 3, 5)), c.text) << c.code;
  }
  TdbSetDateTimeFormats(3, 3);
  EXPECT_EQ(TdbDateToStr(P(1, 1, 1)), u"0001-01-01");
  EXPECT_EQ(TdbDateToStr(P(9999, 12, 31)), u"9999-12-31");
  for (int32_t none : {0, P(0, 5, 1), P(2024, 13, 1), P(2023, 2, 29), P(10000, 1, 1), -1})
    EXPECT_EQ(TdbDateToStr(none), u"") << none;
}

TEST_F(Dates, TimesFollowTheTimeFormatCodeAndPrecision) {
  // Each step of precision adds a part: minutes, seconds, milliseconds. Code -1 narrows this,
  // showing minutes even at precision 1 and no milliseconds at 4.
  const struct {
    int32_t code;
    const char16_t* text[4];  // precision 1..4
  } cases[] = {
      {0, {u"13", u"13:05", u"13:05:09", u"13:05:09.007"}},
      {1, {u"13", u"13:05", u"13:05:09", u"13:05:09,007"}},
      {2, {u"1 pm", u"1:05 pm", u"1:05:09 pm", u"1:05:09.007 pm"}},
      {3, {u"13", u"13:05", u"13:05:09", u"13:05:09.007"}},
      {-1, {u"13:05", u"13:05", u"13:05:09", u"13:05:09"}},
  };
  for (const auto& c : cases) {
    TdbSetDateTimeFormats(3, c.code);
    for (int p = 1; p <= 4; ++p)
      EXPECT_EQ(TdbTimeToStr(Ms(13, 5, 9, 7), p), c.text[p - 1]) << c.code << " " << p;
  }
  TdbSetDateTimeFormats(3, 0);
  EXPECT_EQ(TdbTimeToStr(Ms(9, 5), 2), u"09:05");
  TdbSetDateTimeFormats(3, 2);
  EXPECT_EQ(TdbTimeToStr(Ms(0, 30), 2), u"12:30 am");
  EXPECT_EQ(TdbTimeToStr(Ms(12, 0), 2), u"12:00 pm");
  TdbSetDateTimeFormats(3, 3);
  // A precision outside 1 to 4 moves to the nearer limit, so 0 acts as 1 and 9 as 4.
  EXPECT_EQ(TdbTimeToStr(Ms(13, 5, 9, 7), 0), u"13");
  EXPECT_EQ(TdbTimeToStr(Ms(13, 5, 9, 7), 9), u"13:05:09.007");
  EXPECT_EQ(TdbTimeToStr(-1, 3), u"");
}

TEST_F(Dates, TimeStampsJoinDateAndTime) {
  const TTdbTimeStamp ts{P(2024, 3, 5), Ms(13, 5, 9, 7)};
  // The date code stays 0 in the first two checks, so the change from underscore to blank comes
  // from the time code.
  TdbSetDateTimeFormats(0, 0);
  EXPECT_EQ(TdbTimeStampToStr(ts, 2), u"05.03.2024_13:05");
  TdbSetDateTimeFormats(0, 3);
  EXPECT_EQ(TdbTimeStampToStr(ts, 2), u"05.03.2024 13:05");
  TdbSetDateTimeFormats(3, 3);
  EXPECT_EQ(TdbTimeStampToStr(ts, 3), u"2024-03-05 13:05:09");
  // Without a date the whole text is empty, although the time is valid; the fixed format shows the
  // time alone instead.
  EXPECT_EQ(TdbTimeStampToStr({0, Ms(13, 5)}, 2), u"");
}

TEST_F(Dates, FixedFormatsIgnoreTheFormatCodes) {
  EXPECT_EQ(TdbDateToFixedStr(P(2024, 3, 5)), u"05.03.2024");
  EXPECT_EQ(TdbDateToFixedStr(P(7, 3, 5)), u"05.03.0007");
  // Year 12345 is printed with five digits here, while TdbDateToStr leaves year 10000 empty.
  EXPECT_EQ(TdbDateToFixedStr(P(12345, 12, 31)), u"31.12.12345");
  EXPECT_EQ(TdbDateToFixedStr(0), u"");
  EXPECT_EQ(TdbDateToFixedStr(P(0, 3, 5)), u"");
  EXPECT_EQ(TdbDateToFixedStr(-P(2024, 3, 5)), u"");

  const int64_t t = TdbMSecToTime(Ms(13, 5, 9, 7));
  const char16_t* byPrecision[] = {u"",         u"13",           u"13:05",
                                   u"13:05:09", u"13:05:09.007", u"13:05:09.007"};
  // Precision 0 gives an empty text here, unlike in TdbTimeToStr, and 5 acts as 4. The two
  // functions take their arguments in opposite order but must agree.
  for (int p = 0; p <= 5; ++p) {
    EXPECT_EQ(TdbTimeToPrecisionStr(p, t), byPrecision[p]) << p;
    EXPECT_EQ(TdbTimeMSecToPrecisionStr(Ms(13, 5, 9, 7), p), byPrecision[p]) << p;
  }
  EXPECT_EQ(TdbTimeToPrecisionStr(1, TdbMSecToTime(Ms(3, 0))), u"03");
  EXPECT_EQ(TdbTimeToPrecisionStr(4, -1), u"");

  EXPECT_EQ(TdbTimeStampToFixedStr({P(2024, 3, 5), Ms(13, 5, 9, 7)}, 4),
            u"05.03.2024_13:05:09.007");
  EXPECT_EQ(TdbTimeStampToFixedStr({0, Ms(13, 5)}, 2), u"13:05");
}

TEST_F(Dates, FixedTextsParseBack) {
  // What the value types write must read back the same.
  for (int32_t date : {P(1, 1, 1), P(1999, 12, 31), P(2024, 2, 29), P(9999, 12, 31)}) {
    int32_t back;
    EXPECT_EQ(TdbStrToDate(TdbDateToFixedStr(date), back), 0);
    EXPECT_EQ(back, date);
  }
  const TTdbTimeStamp ts{P(2024, 2, 29), Ms(23, 59, 59, 999)};
  TTdbTimeStamp back;
  // Precision 4 is needed, as a lower one would drop the 999 ms. The underscore in the text is one
  // of the two characters the parser splits at.
  EXPECT_EQ(TdbStrToTimeStamp(TdbTimeStampToFixedStr(ts, 4), back), 0);
  EXPECT_EQ(back, ts);
}

// ---------------------------------------------------------------------------
// Clock.

double gFixedNow = 0;

TEST_F(Dates, TodayAndCurrentTimeComeFromTheInstalledClock) {
  // The lambda reads the global on each call, so the test moves time by assigning to it.
  TdbSetClock([] { return gFixedNow; });
  gFixedNow = 45000.75;
  EXPECT_EQ(TdbNow(), 45000.75);
  EXPECT_EQ(TdbToday(), P(2023, 3, 15));
  EXPECT_EQ(TdbCurrentTime(), TdbMSecToTime(Ms(18, 0)));

  // The last instant before midnight stays on its day.
  gFixedNow = std::nextafter(1.0, 0.0);
  EXPECT_EQ(TdbToday(), P(1899, 12, 30));
  EXPECT_EQ(TdbCurrentTime(), kTdbTicksPerDay - 1);

  TdbSetClock(nullptr);
  const int32_t today = TdbToday();
  // No exact value can be expected from the real clock, so the date only has to be plausible and
  // survive encoding, which gives -1 for a date off the calendar.
  EXPECT_GE(TdbYearOf(today), 2024);
  EXPECT_EQ(TdbEncodeDate(TdbYearOf(today), TdbMonthOf(today), TdbDayOf(today)), today);
  const int64_t now = TdbCurrentTime();
  EXPECT_GE(now, 0);
  EXPECT_LT(now, kTdbTicksPerDay);
}

}  // namespace
