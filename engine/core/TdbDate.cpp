/*
 * Converts dates, times and timestamps between packed integers, running day numbers, millisecond
 * or 100 ns counts, floating-point values and text. Calendar arithmetic goes through the day
 * number: a packed date is unpacked to one, shifted, range-checked and packed again. Parsers
 * return 0 or 1 and the encoders return -1 for bad parts, while numeric conversions raise an error
 * when a result does not fit. The shared state is three atomics: two format codes read when text
 * is written by the settings, and an optional clock that replaces the platform's.
 */
#include "engine/core/TdbDate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"
#include "platform/os/Clock.h"

namespace tdb {

namespace {

// 1 January 1 is day number 367 here and day 1 for the platform, so the two counts differ by 366.
constexpr int32_t kSysDayOffset = 366;          // day number - platform day count
constexpr int32_t kDateTimeDayOffset = 693960;  // day number of 1899-12-30
constexpr int32_t kPacked0001_01_01 = (1 << 9) | (1 << 5) | 1;
// The platform's date-time holds 1 January 1 .. 31 December 9999.
constexpr int64_t kMinDateTimeDays = 1 - kDateTimeDayOffset + kSysDayOffset;  // -693593
constexpr int64_t kMaxDateTimeDays = kTdbMaxDayNumber - kDateTimeDayOffset;   // 2958465

// Code 3 picks "yyyy-mm-dd" in DatePattern and the last row of the table in TimePattern.
std::atomic<int32_t> gDateFormat{3};
std::atomic<int32_t> gTimeFormat{3};
std::atomic<TdbClock> gClock{nullptr};

// ---------------------------------------------------------------------------
// Arithmetic helpers.

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division truncates toward zero, so an inexact quotient of operands with different signs is
  // one too high: -1 / 4 gives 0 where the floor is -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// For a positive b the result lies in 0..b-1 even when a is negative: FloorMod(-1, 7) is 6. The
// weekday and time-of-day calculations rely on this.
int64_t FloorMod(int64_t a, int64_t b) {
  return a - FloorDiv(a, b) * b;
}

[[noreturn]] void RaiseRange(std::u16string_view Value, std::u16string_view Type,
                             std::u16string_view Min, std::u16string_view Max) {
  TdbRaise(kTdbeValueExceedsRange, {Value, Type, Min, Max});
}

[[noreturn]] void RaiseDayNumberRange(int64_t DayNumber) {
  RaiseRange(dwIntToStr(DayNumber), u"Date", u"0", dwIntToStr(kTdbMaxDayNumber));
}

std::u16string FloatText(double X) {
  return Format(u"%g", {X});
}

[[noreturn]] void RaiseDateTimeRange(double X) {
  RaiseRange(FloatText(X), u"DateTime", dwIntToStr(kMinDateTimeDays), dwIntToStr(kMaxDateTimeDays));
}

// Proleptic Gregorian calendar on unbounded years (year 0 is 1 BC), after
// H. Hinnant's civil algorithms shifted to the engine's day numbers.
constexpr int64_t kDayNumberOf1970 = 719529;

int64_t CivilToDayNumber(int64_t y, int64_t m, int64_t d) {
  // The year is taken to start in March, so January and February belong to the year before and the
  // leap day comes last, where it cannot shift the other months.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Counts days from 1 March. For 1970-01-01 the year is 1969, era 4 and yoe 369; doy is (153 * 10
  // + 2) / 5 = 306 and doe is 135080, which gives 584388 + 135080 - 719468 + 719529 = 719529.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kDayNumberOf1970;
}

void DayNumberToCivil(int64_t n, int64_t& y, int32_t& m, int32_t& d) {
  const int64_t z = n - kDayNumberOf1970 + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. Without them the last day of a
  // four-year group would fall into the next year: doe 1460 gives 1459 / 365 = 3, not 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  // Turns the March-based month back: mp 0..9 is March to December, 10 and 11 are January and
  // February, which then need the year raised by one.
  m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// The Thursday of the ISO week that holds day number x.
int64_t ThursdayOf(int64_t x) {
  // FloorMod(x + 4, 7) is 0 for Monday and 6 for Sunday, so subtracting it gives the week's Monday
  // and adding 3 its Thursday. Day 719529, a Thursday, yields 3 and maps to itself.
  return x - FloorMod(x + 4, 7) + 3;
}

// Five low bits hold the day, the next four the month and the rest the year, so for years from 0
// on packed dates sort in calendar order. 2024-02-29 becomes 1036288 + 64 + 29 = 1036381.
int32_t PackDate(int64_t y, int32_t m, int32_t d) {
  return static_cast<int32_t>((y << 9) | (m << 5) | d);
}

// Takes 64 bits so that callers can add a large day count first and have the sum checked here.
// Zero maps to zero, the counterpart of TdbDateToDayNumber; day 1 is 1 January of year 0 and packs
// to 33.
int32_t DayNumberToDate64(int64_t DayNumber) {
  if (DayNumber == 0) return 0;
  if (DayNumber < 0 || DayNumber > kTdbMaxDayNumber) RaiseDayNumberRange(DayNumber);
  int64_t y;
  int32_t m, d;
  DayNumberToCivil(DayNumber, y, m, d);
  return PackDate(y, m, d);
}

// A packed date the platform's date-time can hold.
bool IsPlatformDate(int32_t Date) {
  int32_t y, m, d;
  TdbDecodeDate(Date, y, m, d);
  // The bit fields can hold months 13 to 15, day 0 or 30 February, so the parts are checked and
  // not just the range of the packed value.
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= TdbDaysInMonth(y, m);
}

// ---------------------------------------------------------------------------
// Formatting with the run-time library's date-time letters, in either case:
// d dd m mm yy yyyy h hh n nn s ss z zzz and am/pm (12-hour clock); an m
// after an h stands for minutes, as in the user's "H:mm"; all else literal.

struct TParts {
  int32_t Year = 0, Month = 0, Day = 0;
  int32_t Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// Digits is a minimum width that does not count the sign: -5 with 2 digits gives "-05". Negating
// as unsigned keeps the lowest int64 value from overflowing.
void AppendNumber(std::u16string& Out, int64_t Value, int Digits) {
  // Written backwards into a buffer of its own: an export formats every
  // date and time it holds, and a string made for each number cost more
  // than the rest of the text.
  uint64_t magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  char16_t digits[20];
  int n = 0;
  // The test comes last so that zero still produces one digit.
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (Value < 0) Out += u'-';
  for (int i = n; i < Digits; ++i)
    Out += u'0';
  while (n > 0)
    Out += digits[--n];
}

std::u16string FormatParts(std::u16string_view Pattern, const TParts& P) {
  auto isAmPm = [&](size_t at) { return dwSameText(Pattern.substr(at, 5), u"am/pm"); };
  // The hour letter usually stands before the am/pm mark, so the pattern is searched for the mark
  // before anything is written.
  bool twelveHour = false;
  for (size_t k = 0; k < Pattern.size() && !twelveHour; ++k)
    twelveHour = isAmPm(k);
  std::u16string out;
  size_t i = 0;
  auto lower = [](char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  };
  auto run = [&](char16_t c) {
    size_t n = 0;
    while (i + n < Pattern.size() && lower(Pattern[i + n]) == c)
      ++n;
    return n;
  };
  char16_t lastLetter = 0;
  while (i < Pattern.size()) {
    char16_t c = lower(Pattern[i]);
    if (isAmPm(i)) {
      const bool upper = Pattern[i] == u'A';
      // A full day decodes to hour 24; the remainder makes it count as midnight and not as
      // afternoon.
      if ((P.Hour % 24) < 12)
        out += upper ? u"AM" : u"am";
      else
        out += upper ? u"PM" : u"pm";
      i += 5;
      lastLetter = u'a';
      continue;
    }
    // The run is measured before an m can be turned into n below, because it compares against the
    // letter that stands in the pattern. Zero marks a character to be copied as it is.
    size_t n =
        (c == u'd' || c == u'm' || c == u'y' || c == u'h' || c == u'n' || c == u's' || c == u'z')
            ? run(c)
            : 0;
    if (c >= u'a' && c <= u'z') {
      // Only letters and the am/pm mark update lastLetter, so the colon in "H:mm" keeps the h in
      // force, while another letter in between ends it and makes the m a month again.
      if (c == u'm' && lastLetter == u'h') c = u'n';
      lastLetter = c;
    }
    // A doubled letter asks for two digits.
    const int32_t width = n >= 2 ? 2 : 1;
    switch (n == 0 ? u'\0' : c) {
      case u'd':
        AppendNumber(out, P.Day, width);
        break;
      case u'm':
        AppendNumber(out, P.Month, width);
        break;
      case u'y':
        if (n <= 2) {
          AppendNumber(out, P.Year % 100, 2);
        } else {
          AppendNumber(out, P.Year, 4);
        }
        break;
      case u'h': {
        int32_t h = P.Hour;
        if (twelveHour) {
          h %= 12;
          // Hours 0 and 12 both read as 12 on a 12-hour clock, and 13 becomes 1.
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, width);
        break;
      }
      case u'n':
        AppendNumber(out, P.Minute, width);
        break;
      case u's':
        AppendNumber(out, P.Second, width);
        break;
      case u'z':
        // Fewer than three z letters write the number unpadded: 7 ms is "7" with z and "007" with
        // zzz.
        AppendNumber(out, P.MSec, n >= 3 ? 3 : 1);
        break;
      default:
        out += Pattern[i];
        n = 1;
        break;
    }
    i += n;
  }
  return out;
}

std::u16string DatePattern(int32_t Code) {
  switch (Code) {
    case -1:
      return dwShortDateFormat();
    case 0:
      return u"dd.mm.yyyy";
    case 1:
      return u"d.mm.yy";
    case 2:
      return u"m/d/yy";
    default:
      return u"yyyy-mm-dd";
  }
}

std::u16string TimePattern(int32_t Code, int32_t Precision) {
  static constexpr std::u16string_view kPatterns[4][4] = {
      {u"hh", u"hh:nn", u"hh:nn:ss", u"hh:nn:ss.zzz"},
      {u"h", u"h:nn", u"h:nn:ss", u"h:nn:ss,zzz"},
      {u"h am/pm", u"h:nn am/pm", u"h:nn:ss am/pm", u"h:nn:ss.zzz am/pm"},
      {u"h", u"h:nn", u"h:nn:ss", u"h:nn:ss.zzz"},
  };
  // Clamping keeps the column index p - 1 within 0..3 for whatever precision the caller passes.
  const int32_t p = std::clamp(Precision, 1, 4);
  // The user's settings offer just a short and a long time, so precisions 1 and 2 share the short
  // one, 3 and 4 the long one.
  if (Code == -1) return p <= 2 ? dwShortTimeFormat() : dwLongTimeFormat();
  if (Code < 0 || Code > 3) Code = 3;
  return std::u16string(kPatterns[Code][p - 1]);
}

// ---------------------------------------------------------------------------
// Parsing.

// A run of digits from Pos; the run stops after its value exceeds 9999, so
// no text can overflow it. False when there is no digit.
bool ReadNumber(std::u16string_view S, size_t& Pos, int32_t& Value, int32_t& Digits) {
  Value = 0;
  Digits = 0;
  while (Pos < S.size() && S[Pos] >= u'0' && S[Pos] <= u'9') {
    Value = Value * 10 + (S[Pos] - u'0');
    ++Digits;
    ++Pos;
    // Stopping here leaves Value at 99999 or less. Digits left over make the caller's next
    // separator or end-of-text check fail, and the callers' range checks reject the value itself.
    if (Value > 9999) break;
  }
  return Digits > 0;
}

bool Expect(std::u16string_view S, size_t& Pos, char16_t C) {
  if (Pos < S.size() && S[Pos] == C) {
    ++Pos;
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clock and settings.

void TdbSetClock(TdbClock Clock) {
  gClock.store(Clock);
}

double TdbNow() {
  // One load serves both the test and the call, so a clock changed by another thread in between
  // cannot lead to a call through null.
  TdbClock clock = gClock.load();
  return clock ? clock() : tvl::os::Now();
}

void TdbSetDateTimeFormats(int32_t DateFormat, int32_t TimeFormat) {
  gDateFormat.store(DateFormat);
  gTimeFormat.store(TimeFormat);
}

// ---------------------------------------------------------------------------
// Dates.

int32_t TdbEncodeDate(int32_t Year, int32_t Month, int32_t Day) {
  // Bad parts are reported as -1, which cannot clash with a packed date since those are positive
  // here.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
      Day > TdbDaysInMonth(Year, Month))
    return -1;
  return PackDate(Year, Month, Day);
}

void TdbDecodeDate(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day) {
  // Month 1 and day 0 of year 0 is the day before day number 1, in line with packed 0 being day
  // number 0. Callers that test for a positive year reject it as well.
  if (Date == 0) {
    Year = 0;
    Month = 1;
    Day = 0;
    return;
  }
  Year = Date >> 9;
  Month = (Date >> 5) & 15;
  Day = Date & 31;
}

int32_t TdbYearOf(int32_t Date) {
  int32_t y, m, d;
  TdbDecodeDate(Date, y, m, d);
  return y;
}

int32_t TdbMonthOf(int32_t Date) {
  int32_t y, m, d;
  TdbDecodeDate(Date, y, m, d);
  return m;
}

int32_t TdbDayOf(int32_t Date) {
  int32_t y, m, d;
  TdbDecodeDate(Date, y, m, d);
  return d;
}

bool TdbIsLeapYear(int32_t Year) {
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int32_t TdbDaysInMonth(int32_t Year, int32_t Month) {
  static constexpr int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A length of 0 makes every day from 1 up fail the callers' "day > length" tests.
  if (Month < 1 || Month > 12) return 0;
  return kLengths[Month - 1] + (Month == 2 && TdbIsLeapYear(Year) ? 1 : 0);
}

int32_t TdbLeapDaysBefore(int32_t Year) {
  // Floor division makes the count right for years before 0 as well; for
  // Year >= 1 it is (Year-1) div 4 + 1 + (Year-1) div 400 - (Year-1) div 100.
  const int64_t p = int64_t{Year} - 1;
  // The 1 counts year 0, itself a leap year. For 2000 the sum is 499 + 1 + 4 - 19 = 485.
  return static_cast<int32_t>(FloorDiv(p, 4) + 1 + FloorDiv(p, 400) - FloorDiv(p, 100));
}

int32_t TdbDateToDayNumber(int32_t Date) {
  if (Date == 0) return 0;
  // A negative value is read by its magnitude; widening first lets the lowest int32 be negated.
  const int64_t a = Date < 0 ? -int64_t{Date} : int64_t{Date};
  const auto year = static_cast<int32_t>(a >> 9);
  const auto month = static_cast<int32_t>((a >> 5) & 15);
  const auto day = static_cast<int32_t>(a & 31);
  int64_t before = 0;
  for (int32_t m = 1; m < month && m <= 12; ++m)
    before += TdbDaysInMonth(year, m);
  // At most 4194304 * 365 + leap days + 397: within int32.
  return static_cast<int32_t>(TdbLeapDaysBefore(year) + int64_t{year} * 365 + before + day);
}

int32_t TdbDayNumberToDate(int32_t DayNumber) {
  return DayNumberToDate64(DayNumber);
}

int32_t TdbToday() {
  TTdbTimeStamp ts;
  // The time is cut off first, because rounding to milliseconds just before midnight could
  // otherwise carry into tomorrow.
  TdbDateTimeToTimeStamp(ts, std::trunc(TdbNow()));
  return ts.Date;
}

int32_t TdbWeekOfYear(int32_t Date) {
  if (Date <= 0) return 0;
  // A week belongs to the year of its Thursday, and 4 January is in week 1 in any year. For
  // 2021-01-01, a Friday, the Thursday is 2020-12-31 and the first one of 2020 is 2 January: 364 /
  // 7 + 1 = week 53.
  const int64_t t = ThursdayOf(TdbDateToDayNumber(Date));
  int64_t year;
  int32_t m, d;
  DayNumberToCivil(t, year, m, d);
  const int64_t firstThursday = ThursdayOf(CivilToDayNumber(year, 1, 4));
  return static_cast<int32_t>((t - firstThursday) / 7 + 1);
}

std::u16string TdbDayName(int32_t DayNumber) {
  // Weekday index (x + 5) mod 7 + 1 with 1 = Sunday.
  return dwLongDayName(static_cast<int32_t>(FloorMod(int64_t{DayNumber} + 5, 7)) + 1);
}

int32_t TdbStrToDate(std::u16string_view Text, int32_t& Date) {
  Date = 0;
  // Empty text is accepted and gives date 0; the other paths that leave Date at 0 return 1.
  if (Text.empty()) return 0;
  char16_t sep;
  enum { kDMY, kYMD, kMDY } order;
  // The separator decides the order of the parts: a point means day first, a slash month first,
  // and anything else is tried as year-month-day.
  if (Text.find(u'.') != std::u16string_view::npos) {
    sep = u'.';
    order = kDMY;
  } else if (Text.find(u'/') == std::u16string_view::npos) {
    sep = u'-';
    order = kYMD;
  } else {
    sep = u'/';
    order = kMDY;
  }
  size_t pos = 0;
  int32_t n[3], digits[3];
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && !Expect(Text, pos, sep)) return 1;
    if (!ReadNumber(Text, pos, n[i], digits[i])) return 1;
  }
  if (pos != Text.size()) return 1;
  int yi, mi, di;
  switch (order) {
    case kDMY:
      di = 0, mi = 1, yi = 2;
      break;
    case kYMD:
      yi = 0, mi = 1, di = 2;
      break;
    default:
      mi = 0, di = 1, yi = 2;
      break;
  }
  int32_t year = n[yi];
  const int32_t month = n[mi], day = n[di];
  if (year > 9999) return 1;
  // The count of typed digits decides, not the value: "29" is 2029 and "30" is 1930, but "0029"
  // stays year 29. This has to come before the day check, since 29 February depends on the full
  // year.
  if (digits[yi] <= 2) year += year < 30 ? 2000 : 1900;
  if (month < 1 || month > 12 || day < 1 || day > TdbDaysInMonth(year, month)) return 1;
  Date = PackDate(year, month, day);
  return 0;
}

std::u16string TdbDateToStr(int32_t Date) {
  if (Date == 0 || !IsPlatformDate(Date)) return {};
  TParts p;
  TdbDecodeDate(Date, p.Year, p.Month, p.Day);
  return FormatParts(DatePattern(gDateFormat.load()), p);
}

std::u16string TdbDateToFixedStr(int32_t Date) {
  TParts p;
  TdbDecodeDate(Date, p.Year, p.Month, p.Day);
  // Also covers date 0, which decodes to year 0. Month and day are written without a check, unlike
  // in TdbDateToStr.
  if (p.Year <= 0) return {};
  // FormatParts' "dd.mm.yyyy" without reading the pattern, for every date
  // an export writes.
  std::u16string out;
  out.reserve(10);
  AppendNumber(out, p.Day, 2);
  out += u'.';
  AppendNumber(out, p.Month, 2);
  out += u'.';
  AppendNumber(out, p.Year, 4);
  return out;
}

// ---------------------------------------------------------------------------
// Times.

int32_t TdbEncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSec) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSec < 0 ||
      MSec > 999)
    return -1;
  // The result is in milliseconds; TdbMSecToTime turns it into the 100 ns units that the int64_t
  // times use.
  return ((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec;
}

void TdbDecodeTimeMSec(int32_t MSecOfDay, int32_t& Hour, int32_t& Minute, int32_t& MSec,
                       int32_t& Second) {
  // The hour is not reduced modulo 24, so 86400000 gives 24:00. Note the parameter order: MSec
  // comes before Second.
  Hour = MSecOfDay / 3600000;
  Minute = MSecOfDay / 60000 % 60;
  Second = MSecOfDay / 1000 % 60;
  MSec = MSecOfDay % 1000;
}

void TdbDecodeTime100ns(int32_t& Hour, int32_t& Minute, int32_t& Second, int32_t& MSec,
                        int32_t& Ticks, int64_t Time) {
  Hour = TdbHourOf(Time);
  Minute = TdbMinuteOf(Time);
  Second = TdbSecondOf(Time);
  MSec = TdbMilliSecondOf(Time);
  // What is left below a millisecond, 0..9999 units of 100 ns for a time that is not negative.
  Ticks = static_cast<int32_t>(Time % 10000);
}

int32_t TdbHourOf(int64_t Time) {
  return static_cast<int32_t>(Time / 36000000000);
}

int32_t TdbMinuteOf(int64_t Time) {
  return static_cast<int32_t>(Time / 600000000 % 60);
}

int32_t TdbSecondOf(int64_t Time) {
  return static_cast<int32_t>(Time / 10000000 % 60);
}

int32_t TdbMilliSecondOf(int64_t Time) {
  return static_cast<int32_t>(Time / 10000 % 1000);
}

int64_t TdbMSecToTime(int32_t MSec) {
  return int64_t{MSec} * 10000;
}

int32_t TdbTimeToMSec(int64_t Time) {
  return static_cast<int32_t>(Time / 10000);
}

int64_t TdbMinutesToTime(double Minutes) {
  const double units = dwRoundHalfEven(Minutes * 600000000.0);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!std::isfinite(units) || units >= 9223372036854775808.0 || units < -9223372036854775808.0)
    RaiseRange(FloatText(Minutes), u"Time", u"-15372286728", u"15372286728");
  return static_cast<int64_t>(units);
}

double TdbTimeToMinutes(int64_t Time) {
  return static_cast<double>(Time) / 600000000.0;
}

int64_t TdbTimeToMinutesInt(int64_t Time) {
  // Truncates toward zero, so a started minute is dropped: 90 seconds give 1 and -90 seconds give
  // -1.
  return Time / 10000 / 60000;
}

int64_t TdbAddMinutesToTime(double Minutes, int64_t Time) {
  if (!std::isfinite(Minutes))
    RaiseRange(FloatText(Minutes), u"Time", u"-15372286728", u"15372286728");
  // Whole days do not change a time of day; dropping them first keeps the
  // sum within int64 whatever the inputs.
  constexpr double kMinutesPerDay = 1440.0;
  if (std::fabs(Minutes) >= 1e9) Minutes = std::fmod(Minutes, kMinutesPerDay);
  // Both steps wrap around midnight: 00:30 less 60 minutes is 18000000000 - 36000000000, and
  // FloorMod turns the negative sum into 23:30.
  const int64_t r = FloorMod(Time, kTdbTicksPerDay) + TdbMinutesToTime(Minutes);
  return FloorMod(r, kTdbTicksPerDay);
}

int64_t TdbCurrentTime() {
  const double now = TdbNow();
  if (!std::isfinite(now)) RaiseDateTimeRange(now);
  // The fraction is the time of day on either side of zero, so its sign is dropped.
  const double fraction = std::fabs(now - std::trunc(now));
  const auto t =
      static_cast<int64_t>(dwRoundHalfEven(fraction * static_cast<double>(kTdbTicksPerDay)));
  // A fraction just below one day must not round to 24:00 of today.
  return std::min(t, kTdbTicksPerDay - 1);
}

int32_t TdbStrToTime(std::u16string_view Text, int32_t& MSecOfDay) {
  MSecOfDay = 0;
  size_t pos = 0;
  int32_t hour = 0, minute = 0, second = 0, fraction = 0, digits;
  if (!ReadNumber(Text, pos, hour, digits)) return 1;
  if (Expect(Text, pos, u':')) {
    if (!ReadNumber(Text, pos, minute, digits)) return 1;
    if (Expect(Text, pos, u':')) {
      if (!ReadNumber(Text, pos, second, digits)) return 1;
      // The digits after the point are taken as a number of milliseconds as they stand, so ".5" is
      // 5 ms; a point with no digits is an error.
      if (Expect(Text, pos, u'.') && !ReadNumber(Text, pos, fraction, digits)) return 1;
    }
  }
  if (pos == Text.size()) {
    // 24:00 is the one accepted text that yields a full day, so it is let through before the limit
    // of 23 hours applies.
    if (hour == 24 && minute == 0 && second == 0 && fraction == 0) {
      MSecOfDay = kTdbMSecsPerDay;
      return 0;
    }
    if (hour > 23 || minute > 59 || second > 59 || fraction > 999) return 1;
  } else {
    const std::u16string_view rest = Text.substr(pos);
    const bool am = dwSameText(rest, u" AM");
    if (!am && !dwSameText(rest, u" PM")) return 1;
    if (hour < 1 || hour > 12 || minute > 59 || second > 59 || fraction > 999) return 1;
    // 12 is the first hour of its half day: 12:30 AM becomes 00:30, and 12:30 PM becomes 0 + 12
    // and stays 12:30.
    if (hour == 12) hour = 0;
    if (!am) hour += 12;
  }
  MSecOfDay = ((hour * 60 + minute) * 60 + second) * 1000 + fraction;
  return 0;
}

int32_t TdbStrToTime100ns(std::u16string_view Text, int64_t& Time) {
  int32_t ms;
  // TdbStrToTime sets ms to 0 before it reads anything, so Time is defined, and 0, on failure too.
  const int32_t result = TdbStrToTime(Text, ms);
  Time = TdbMSecToTime(ms);
  return result;
}

std::u16string TdbTimeToStr(int32_t MSecOfDay, int32_t Precision) {
  if (MSecOfDay < 0) return {};
  TParts p;
  TdbDecodeTimeMSec(MSecOfDay, p.Hour, p.Minute, p.MSec, p.Second);
  return FormatParts(TimePattern(gTimeFormat.load(), Precision), p);
}

std::u16string TdbTimeToPrecisionStr(int32_t Precision, int64_t Time) {
  static constexpr std::u16string_view kPatterns[4] = {u"hh", u"hh:nn", u"hh:nn:ss",
                                                       u"hh:nn:ss.zzz"};
  // Negative times and precisions below 1 give empty text, while precisions above 4 are treated as
  // 4. The format settings play no part here.
  if (Time < 0 || Precision < 1) return {};
  TParts p;
  int32_t ticks;
  TdbDecodeTime100ns(p.Hour, p.Minute, p.Second, p.MSec, ticks, Time);
  return FormatParts(kPatterns[std::min(Precision, 4) - 1], p);
}

std::u16string TdbTimeMSecToPrecisionStr(int32_t MSecOfDay, int32_t Precision) {
  return TdbTimeToPrecisionStr(Precision, TdbMSecToTime(MSecOfDay));
}

// ---------------------------------------------------------------------------
// Timestamps.

void TdbSetTimeStamp(int32_t Date, int32_t MSec, TTdbTimeStamp& TimeStamp) {
  TimeStamp.Date = Date;
  TimeStamp.Time = MSec;
}

void TdbMakeTimeStamp(int32_t DayNumber, TTdbTimeStamp& TimeStamp, int64_t Time) {
  // Whole days in Time move the date, downward too: one unit below zero is the last millisecond of
  // the day before.
  const int64_t days = FloorDiv(Time, kTdbTicksPerDay);
  TimeStamp.Date = DayNumberToDate64(int64_t{DayNumber} + days);
  TimeStamp.Time = static_cast<int32_t>(FloorMod(Time, kTdbTicksPerDay) / 10000);
}

void TdbTimeToTimeStamp(TTdbTimeStamp& TimeStamp, int64_t Time) {
  TimeStamp.Date = 0;
  TimeStamp.Time = TdbTimeToMSec(Time);
}

int32_t TdbCompareTimeStamps(const TTdbTimeStamp& A, const TTdbTimeStamp& B) {
  dwRequire(A.Time >= 0 && A.Time < kTdbMSecsPerDay && B.Time >= 0 && B.Time < kTdbMSecsPerDay,
            u"Invalid time stamp in CompareTimeStamps");
  // Packed dates of years from 0 on sort by calendar, so they can be compared without unpacking.
  if (A.Date != B.Date) return A.Date < B.Date ? -1 : 1;
  if (A.Time != B.Time) return A.Time < B.Time ? -1 : 1;
  return 0;
}

void TdbAddToTimeStamp(const TTdbTimeStamp& TimeStamp, TTdbTimeStamp& Result, int64_t MSec) {
  int64_t total;
  if (__builtin_add_overflow(int64_t{TimeStamp.Time}, MSec, &total))
    RaiseRange(dwIntToStr(MSec), u"DateTime", u"0",
               dwIntToStr(int64_t{kTdbMaxDayNumber} * kTdbMSecsPerDay));
  // Flooring keeps the time within 0..86399999 for negative steps: 0 less 1 ms is day -1 with
  // 86399999, and 86399999 plus 2 is day 1 with 1.
  const int64_t days = FloorDiv(total, kTdbMSecsPerDay);
  const auto time = static_cast<int32_t>(FloorMod(total, kTdbMSecsPerDay));
  // The new time is already computed, so Result may be the same object as TimeStamp. If the date
  // is out of range the raise happens before Result is changed.
  Result.Date = DayNumberToDate64(TdbDateToDayNumber(TimeStamp.Date) + days);
  Result.Time = time;
}

int64_t TdbTimeStampDiff(const TTdbTimeStamp& A, const TTdbTimeStamp& B) {
  return (int64_t{TdbDateToDayNumber(A.Date)} - TdbDateToDayNumber(B.Date)) * kTdbMSecsPerDay +
         (int64_t{A.Time} - B.Time);
}

void TdbDateTimeToTimeStamp(TTdbTimeStamp& TimeStamp, double X) {
  const double ms = dwRoundHalfEven(X * kTdbMSecsPerDay);
  // The limits lie a full day outside the first and last day because the fraction of a negative
  // value points away from zero: -693593.75 is still 1 January 1, at 18:00.
  if (!std::isfinite(ms) || ms <= (kMinDateTimeDays - 1) * double{kTdbMSecsPerDay} ||
      ms >= (kMaxDateTimeDays + 1) * double{kTdbMSecsPerDay})
    RaiseDateTimeRange(X);
  const auto total = static_cast<int64_t>(ms);
  // Negative values count whole days toward zero, the fraction being the
  // time of that day.
  const int64_t days = total / kTdbMSecsPerDay;
  TimeStamp.Date = DayNumberToDate64(days + kDateTimeDayOffset);
  // -1.25 days is -108000000 ms: day -1, 1899-12-29, with 21600000 ms, which is 06:00 and not
  // 18:00.
  TimeStamp.Time = static_cast<int32_t>((total < 0 ? -total : total) % kTdbMSecsPerDay);
}

double TdbTimeStampToDateTime(const TTdbTimeStamp& TimeStamp) {
  double date = 0;
  // Date 0 adds no days, so the result is the time fraction alone.
  if (TimeStamp.Date != 0) {
    if (!IsPlatformDate(TimeStamp.Date)) throw EConvertError(u"Invalid argument to date encode");
    date = TdbDateToDayNumber(TimeStamp.Date) - kDateTimeDayOffset;
  }
  const double time = static_cast<double>(TimeStamp.Time) / kTdbMSecsPerDay;
  // Before 1899-12-30 the time is subtracted, to mirror TdbDateTimeToTimeStamp: day -1 at 06:00 is
  // -1.25.
  return date < 0 ? date - time : date + time;
}

void TdbFloatToTimeStamp(TTdbTimeStamp& TimeStamp, double X) {
  // X is a day number plus a fraction here, not a platform date-time. Writing the test as a
  // negation makes NaN fail it too.
  if (!(X >= 0 && X < kTdbMaxDayNumber + 1.0))
    RaiseRange(FloatText(X), u"DateTime", u"0", dwIntToStr(kTdbMaxDayNumber));
  const double whole = std::trunc(X);
  int64_t day = static_cast<int64_t>(whole);
  int64_t ms = static_cast<int64_t>(dwRoundHalfEven((X - whole) * kTdbMSecsPerDay));
  // Rounding can reach a full day, which moves on to the next date. On the last day this exceeds
  // the limit, and DayNumberToDate64 raises.
  if (ms >= kTdbMSecsPerDay) {
    ++day;
    ms -= kTdbMSecsPerDay;
  }
  TimeStamp.Date = DayNumberToDate64(day);
  TimeStamp.Time = static_cast<int32_t>(ms);
}

double TdbTimeStampToFloat(const TTdbTimeStamp& TimeStamp) {
  return TdbDateToDayNumber(TimeStamp.Date) + static_cast<double>(TimeStamp.Time) / kTdbMSecsPerDay;
}

void TdbTimeStampToSysTimeStamp(const TTdbTimeStamp& TimeStamp, TTimeStamp& SysTimeStamp) {
  SysTimeStamp.Date = TdbDayNumberToTimeStampDate(TdbDateToDayNumber(TimeStamp.Date));
  SysTimeStamp.Time = TimeStamp.Time;
}

void TdbSysTimeStampToTimeStamp(const TTimeStamp& SysTimeStamp, bool RoundToSeconds,
                                TTdbTimeStamp& TimeStamp) {
  int64_t day = int64_t{SysTimeStamp.Date} + kSysDayOffset;
  int32_t ms = SysTimeStamp.Time;
  if (RoundToSeconds) {
    // Rounds half a second up: 86399500 becomes 86400000, which then turns into 0 on the following
    // day.
    ms = (ms + 500) / 1000 * 1000;
    if (ms >= kTdbMSecsPerDay) {
      ++day;
      ms -= kTdbMSecsPerDay;
    }
  }
  TimeStamp.Date = DayNumberToDate64(day);
  TimeStamp.Time = ms;
}

int32_t TdbDayNumberToTimeStampDate(int32_t DayNumber) {
  // Day numbers up to 367 all become 1, the platform's 1 January 1, so date 0 does not survive a
  // round trip.
  return static_cast<int32_t>(std::max<int64_t>(int64_t{DayNumber} - kSysDayOffset, 1));
}

int32_t TdbTimeStampDateToDayNumber(int32_t DayCount) {
  const int64_t n = int64_t{DayCount} + kSysDayOffset;
  // The offset is positive, so only the upper end of int32 can be exceeded.
  if (n > std::numeric_limits<int32_t>::max())
    RaiseRange(dwIntToStr(DayCount), u"Date", dwIntToStr(std::numeric_limits<int32_t>::min()),
               dwIntToStr(std::numeric_limits<int32_t>::max() - kSysDayOffset));
  return static_cast<int32_t>(n);
}

int32_t TdbStrToTimeStamp(std::u16string_view Text, TTdbTimeStamp& TimeStamp) {
  TimeStamp = TTdbTimeStamp{};
  // The underscore is looked for first because a space may also stand before AM or PM, as in
  // "01.02.2024_3:00 PM".
  size_t sep = Text.find(u'_');
  if (sep == std::u16string_view::npos) sep = Text.find(u' ');
  if (sep == std::u16string_view::npos) {
    if (Text.find(u':') == std::u16string_view::npos) return TdbStrToDate(Text, TimeStamp.Date);
    // A time on its own is placed on 1 January 1 and not on date 0.
    TimeStamp.Date = kPacked0001_01_01;
    return TdbStrToTime(Text, TimeStamp.Time);
  }
  if (sep == 0) return 1;
  const int32_t result = TdbStrToDate(Text.substr(0, sep), TimeStamp.Date);
  // A separator at the very end is accepted and leaves the time at 0. If the time part fails, the
  // date already read stays in TimeStamp, so callers must look at the result.
  if (result != 0 || sep + 1 == Text.size()) return result;
  return TdbStrToTime(Text.substr(sep + 1), TimeStamp.Time);
}

std::u16string TdbTimeStampToStr(const TTdbTimeStamp& TimeStamp, int32_t Precision) {
  std::u16string result = TdbDateToStr(TimeStamp.Date);
  if (result.empty()) return result;
  // The underscore is used only when both settings are 0; TdbStrToTimeStamp splits at either
  // character.
  result += (gDateFormat.load() == 0 && gTimeFormat.load() == 0) ? u'_' : u' ';
  result += TdbTimeToStr(TimeStamp.Time, Precision);
  return result;
}

std::u16string TdbTimeStampToFixedStr(const TTdbTimeStamp& TimeStamp, int32_t Precision) {
  std::u16string result = TdbDateToFixedStr(TimeStamp.Date);
  // Without a date the text is the time alone, with no leading underscore.
  if (!result.empty()) result += u'_';
  result += TdbTimeMSecToPrecisionStr(TimeStamp.Time, Precision);
  return result;
}

}  // namespace tdb
