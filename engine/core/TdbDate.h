// The engine's calendar and clock arithmetic, independent of the platform's
// date type.
//
// Forms:
//   packed date     int32: year << 9 | month << 5 | day (day bits 0..4,
//                   month bits 5..8, year 0..9999 from bit 9); 0 = no date.
//                   Integer order is chronological order.
//   day number      int32: days from 1 January of year 0 = day 1, proleptic
//                   Gregorian with year 0 a leap year (1 January of year 1
//                   is day 367, 31 December 9999 is kTdbMaxDayNumber).
//   time of day     int32 milliseconds since midnight, 0..86399999.
//   time (100 ns)   int64 100-nanosecond units since midnight.
//   TTdbTimeStamp   packed date and time of day in milliseconds.
//   platform        TTimeStamp: day count (1 = 1 January of year 1) and
//                   milliseconds; date-time: double of days since
//                   1899-12-30, the fraction being the time of day.
//
// Results that would leave the forms (a day number below 0 or beyond
// 31 December 9999, overflowing arithmetic, non-finite numbers) raise
// ETdbEngine 81 instead of wrapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tdb {

inline constexpr int32_t kTdbMSecsPerDay = 86400000;
inline constexpr int64_t kTdbTicksPerDay = 864000000000;  // 100-ns units
inline constexpr int32_t kTdbMaxDayNumber = 3652425;      // 31 December 9999

struct TTdbTimeStamp {
  int32_t Date = 0;  // packed date
  int32_t Time = 0;  // milliseconds since midnight
  friend bool operator==(const TTdbTimeStamp&, const TTdbTimeStamp&) = default;
};

// The platform's timestamp record.
struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // day count, 1 = 1 January of year 1
  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};

// ---------------------------------------------------------------------------
// Clock and display settings (process-wide, thread-safe).

// A source of the current local date-time as a platform date-time.
using TdbClock = double (*)();
// Installs the clock that TdbToday and TdbCurrentTime read; nullptr restores
// the platform's date-time source (tvl::os::Now).
void TdbSetClock(TdbClock Clock);
// The current local date-time from the installed clock.
double TdbNow();

// Date format code: 0 dd.mm.yyyy, 1 d.mm.yy, 2 m/d/yy, 3 yyyy-mm-dd, -1 the
// user's short date format. Time format code: 0 hh:nn:ss.zzz, 1 h:nn:ss,zzz,
// 2 h:nn:ss.zzz am/pm, 3 h:nn:ss.zzz, -1 the user's time formats; each cut
// to the precision asked for. Both are 3 at start; other codes format as 3.
// The user's formats and weekday names are the Hungarian ones of
// dwTextUtils.h (short date "yyyy.MM.dd.", short time "H:mm", long time
// "H:mm:ss"), fixed rather than read from the machine's locale.
void TdbSetDateTimeFormats(int32_t DateFormat, int32_t TimeFormat);

// ---------------------------------------------------------------------------
// Dates.

// Packed date; -1 unless Year 1..9999, Month 1..12, Day 1..month length.
int32_t TdbEncodeDate(int32_t Year, int32_t Month, int32_t Day);
// Splits a packed date into its bit fields; 0 gives year 0, month 1, day 0.
void TdbDecodeDate(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day);
int32_t TdbYearOf(int32_t Date);
int32_t TdbMonthOf(int32_t Date);
int32_t TdbDayOf(int32_t Date);

bool TdbIsLeapYear(int32_t Year);
// 0 for a month outside 1..12.
int32_t TdbDaysInMonth(int32_t Year, int32_t Month);
// Leap years among years 0..Year-1 (0 for year 0).
int32_t TdbLeapDaysBefore(int32_t Year);

// 0 for 0. A negative packed date is taken by its absolute value; month
// fields above 12 count as 12 whole months.
int32_t TdbDateToDayNumber(int32_t Date);
// The inverse; 0 for 0. Requires 0..kTdbMaxDayNumber (ETdbEngine 81
// otherwise).
int32_t TdbDayNumberToDate(int32_t DayNumber);

// Today's packed date, from the installed clock.
int32_t TdbToday();
// ISO week number (the week of the date's Thursday); 0 for a date <= 0.
int32_t TdbWeekOfYear(int32_t Date);
// The long weekday name of the day (Hungarian).
std::u16string TdbDayName(int32_t DayNumber);

// Parses d.m.y (text holding "."), y-m-d (no "/") or m/d/y. A year of one
// or two digits is 20yy below 30, else 19yy. 0 on success, 1 on error (Date
// then 0); an empty text gives date 0 and success.
int32_t TdbStrToDate(std::u16string_view Text, int32_t& Date);
// Formatted with the date format code; empty for 0 and for dates outside
// 1 January 1 .. 31 December 9999 or with invalid fields.
std::u16string TdbDateToStr(int32_t Date);
// Always "dd.mm.yyyy"; empty when the year is 0 or negative.
std::u16string TdbDateToFixedStr(int32_t Date);

// ---------------------------------------------------------------------------
// Times.

// Milliseconds of the day; -1 unless 0..23, 0..59, 0..59, 0..999.
int32_t TdbEncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSec);
// Note the order of the parts: MSec before Second.
void TdbDecodeTimeMSec(int32_t MSecOfDay, int32_t& Hour, int32_t& Minute, int32_t& MSec,
                       int32_t& Second);
// Ticks: the remaining 0..9999 units of 100 ns.
void TdbDecodeTime100ns(int32_t& Hour, int32_t& Minute, int32_t& Second, int32_t& MSec,
                        int32_t& Ticks, int64_t Time);
int32_t TdbHourOf(int64_t Time);
int32_t TdbMinuteOf(int64_t Time);
int32_t TdbSecondOf(int64_t Time);
int32_t TdbMilliSecondOf(int64_t Time);

int64_t TdbMSecToTime(int32_t MSec);
// Requires a time of day.
int32_t TdbTimeToMSec(int64_t Time);
// Minutes * 600000000, rounded half to even; ETdbEngine 81 when that leaves
// int64 or Minutes is not finite.
int64_t TdbMinutesToTime(double Minutes);
double TdbTimeToMinutes(int64_t Time);
int64_t TdbTimeToMinutesInt(int64_t Time);
// Time plus Minutes, wrapped into one day: the result is 0..day-1 (a sum
// that is a whole number of days, negative or not, gives 0).
// ETdbEngine 81 when Minutes is not finite.
int64_t TdbAddMinutesToTime(double Minutes, int64_t Time);
// The current time of day in 100-ns units, from the installed clock.
int64_t TdbCurrentTime();

// Parses hour[:minutes[:seconds[.fraction]]] with an optional " AM" or
// " PM" (12-hour clock, any case). The fraction is a count of milliseconds as
// written (".5" is 5 ms). 24:00:00 is accepted as 86400000. 0 on success, 1
// on error (MSecOfDay then 0).
int32_t TdbStrToTime(std::u16string_view Text, int32_t& MSecOfDay);
int32_t TdbStrToTime100ns(std::u16string_view Text, int64_t& Time);
// Formatted with the time format code and Precision (1 hours, 2 minutes, 3
// seconds, 4 milliseconds; others clamped to 1..4); empty for a negative
// time.
std::u16string TdbTimeToStr(int32_t MSecOfDay, int32_t Precision);
// "hh", "hh:nn", "hh:nn:ss", "hh:nn:ss.zzz" for precision 1, 2, 3, 4 and
// more; empty for a negative time or a precision below 1.
std::u16string TdbTimeToPrecisionStr(int32_t Precision, int64_t Time);
std::u16string TdbTimeMSecToPrecisionStr(int32_t MSecOfDay, int32_t Precision);

// ---------------------------------------------------------------------------
// Timestamps.

void TdbSetTimeStamp(int32_t Date, int32_t MSec, TTdbTimeStamp& TimeStamp);
// Date from the day number, Time from the 100-ns time; a time outside one
// day moves the date by its whole days.
void TdbMakeTimeStamp(int32_t DayNumber, TTdbTimeStamp& TimeStamp, int64_t Time);
// Date 0 and the time in milliseconds.
void TdbTimeToTimeStamp(TTdbTimeStamp& TimeStamp, int64_t Time);
// -1, 0, 1 by Date (signed), then Time. Requires both times 0..86399999
// (EdwPreconditionFailed otherwise).
int32_t TdbCompareTimeStamps(const TTdbTimeStamp& A, const TTdbTimeStamp& B);
// Adds MSec, keeping Time within the day and moving Date by whole days.
void TdbAddToTimeStamp(const TTdbTimeStamp& TimeStamp, TTdbTimeStamp& Result, int64_t MSec);
// Milliseconds from B to A.
int64_t TdbTimeStampDiff(const TTdbTimeStamp& A, const TTdbTimeStamp& B);

// Requires X within 1 January 1 .. 31 December 9999 (ETdbEngine 81).
void TdbDateTimeToTimeStamp(TTdbTimeStamp& TimeStamp, double X);
// Date 0 gives 0 plus the time; EConvertError "Invalid argument to date
// encode" for a date the platform cannot hold.
double TdbTimeStampToDateTime(const TTdbTimeStamp& TimeStamp);
// Day number = whole part of X, Time = its fraction of a day rounded to
// milliseconds (a fraction that rounds to a whole day moves to the next
// day). Requires 0 <= X < kTdbMaxDayNumber + 1 (ETdbEngine 81).
void TdbFloatToTimeStamp(TTdbTimeStamp& TimeStamp, double X);
double TdbTimeStampToFloat(const TTdbTimeStamp& TimeStamp);
// Day count = day number - 366, at least 1; milliseconds unchanged.
void TdbTimeStampToSysTimeStamp(const TTdbTimeStamp& TimeStamp, TTimeStamp& SysTimeStamp);
// Day number = day count + 366; Time unchanged or rounded to whole seconds
// (half up), a rounding that reaches midnight moving to the next day.
void TdbSysTimeStampToTimeStamp(const TTimeStamp& SysTimeStamp, bool RoundToSeconds,
                                TTdbTimeStamp& TimeStamp);
// Day number - 366, at least 1.
int32_t TdbDayNumberToTimeStampDate(int32_t DayNumber);
// Day count + 366 (ETdbEngine 81 when that overflows).
int32_t TdbTimeStampDateToDayNumber(int32_t DayCount);

// The date and time parts are separated by the first "_" or, when there is
// none, the first blank. Without separator: a date alone, or, when the text
// holds ":", a time alone on 1 January of year 1. The result is that of the
// last parse (0 success, 1 error).
int32_t TdbStrToTimeStamp(std::u16string_view Text, TTdbTimeStamp& TimeStamp);
// Date by the date format code; when that is not empty, a separator ("_"
// when both format codes are 0, else a blank) and the time by the time
// format code.
std::u16string TdbTimeStampToStr(const TTdbTimeStamp& TimeStamp, int32_t Precision);
// TdbDateToFixedStr, "_" when the date is not empty, TdbTimeToPrecisionStr.
std::u16string TdbTimeStampToFixedStr(const TTdbTimeStamp& TimeStamp, int32_t Precision);

}  // namespace tdb
