// The run-time basics the data-set framework and the windows share: the
// exception base with a wide message, the silent abort, conversion errors and
// the text forms of numbers and dates.
//
// Text conventions are the Hungarian ones, fixed here rather than read from
// the Linux locale: dates "YYYY.MM.DD", times "HH:MM:SS", a decimal comma and
// no thousands separator. A date-time (TDateTime) is a double of days since
// 1899-12-30 with the fraction as the time of day.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace tvl::db {

using TDateTime = double;

// Milliseconds in a day: the unit of a TDateTime's fraction.
inline constexpr double kMSecsPerDay = 86400000.0;

// Base of every exception the framework raises. what() gives the message in
// UTF-8; Message() the wide text as stored.
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string AMessage);
  const std::u16string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  std::u16string FMessage;
  std::string FWhat;
};

// The silent abort: ends the current operation or handler without a message.
class EAbort : public Exception {
 public:
  EAbort() : Exception(u"Operation aborted") {}
};

// Raises EAbort.
[[noreturn]] void Abort();

// A text that does not convert to the wanted value.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Input/output failure with the operating system's error code.
class EInOutError : public Exception {
 public:
  EInOutError(std::u16string AMessage, int32_t AErrorCode)
      : Exception(std::move(AMessage)), ErrorCode(AErrorCode) {}
  int32_t ErrorCode;
};

// Replaces each "%s" of Template by the next argument in order ("%%" gives
// "%"); surplus "%s" stay as they are.
std::u16string FormatMessage(std::u16string_view Template,
                             std::initializer_list<std::u16string_view> Args);

std::u16string IntToStr(int64_t Value);
// The nearest integer, halves to the even one. Raises EConvertError
// "Invalid floating point operation" for a value no 64-bit integer holds.
int64_t Round(double Value);
// Decimal with optional sign; leading and trailing blanks are ignored. False
// when the text is no integer or does not fit.
bool TryStrToInt64(std::u16string_view Text, int64_t& Value);
bool TryStrToInt(std::u16string_view Text, int32_t& Value);

// Up to 15 significant digits with a decimal comma; exponent form only where
// the plain form would need more than 15 digits ("1,5E20").
std::u16string FloatToStr(double Value);
// Accepts the decimal comma only (a "." is refused, so that "1.5" is not
// silently read as 15 or 1,5) and an optional exponent.
bool TryStrToFloat(std::u16string_view Text, double& Value);

// Calendar dates of the proleptic Gregorian calendar, 0001-01-01 to 9999-12-31.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec);

// "YYYY.MM.DD"
std::u16string DateToStr(TDateTime Date);
// "HH:MM:SS"
std::u16string TimeToStr(TDateTime Time);
// "YYYY.MM.DD" for a whole day, else "YYYY.MM.DD HH:MM:SS".
std::u16string DateTimeToStr(TDateTime Value);
// "YYYY.MM.DD", a trailing dot allowed ("2024.03.05."), one- or two-digit
// month and day. Raises EConvertError "'%s' is not a valid date".
TDateTime StrToDate(std::u16string_view Text);
bool TryStrToDate(std::u16string_view Text, TDateTime& Date);
// "HH:MM" or "HH:MM:SS"; raises EConvertError "'%s' is not a valid time".
TDateTime StrToTime(std::u16string_view Text);
// A date, optionally followed by a blank and a time; raises EConvertError
// "'%s' is not a valid date and time".
TDateTime StrToDateTime(std::u16string_view Text);

// UTF-8 of a wide text (for what()).
std::string Utf8Of(std::u16string_view Text);

}  // namespace tvl::db
