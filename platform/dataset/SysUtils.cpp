/*
 * Converts numbers, dates and times to and from text with a decimal comma and year.month.day
 * order, and builds message texts. A TDateTime counts days from 1899-12-30 in its whole part and
 * holds the time of day in its fraction; dates pass through a day count from 1970-01-01, shifted
 * by kEpochOffset. The Try functions report bad text by returning false, while StrToDate,
 * StrToTime and StrToDateTime raise EConvertError quoting the text as it was given, blanks
 * included. Numbers are narrowed to ASCII and go through the standard library's to_chars and
 * from_chars, which ignore the locale.
 */
#include "platform/dataset/SysUtils.h"

#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tvl::db {

namespace {

// Days since 1970-01-01 of a civil date and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yoe then
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The -3 wraps when converted to unsigned, but the sum wraps back to m - 3.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& Year, int& Month, int& Day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days, so the last day of a cycle does not spill into the
  // next year. Day 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Year = static_cast<int>(y + (Month <= 2));
}

constexpr int64_t kEpochOffset = 25569;  // 1899-12-30 .. 1970-01-01

std::u16string_view Trim(std::u16string_view Text) {
  // Only blanks are removed; a tab stays and makes the conversions fail. The result is a view into
  // the caller's text.
  while (!Text.empty() && Text.front() == u' ')
    Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == u' ')
    Text.remove_suffix(1);
  return Text;
}

std::u16string Widen(std::string_view Ascii) {
  // Copies char by char, so it is right for ASCII only.
  return std::u16string(Ascii.begin(), Ascii.end());
}

std::u16string Two(int Value) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "%02d", Value);
  return Widen(Buf);
}

// Reads an unsigned decimal of 1..MaxDigits digits at Pos.
bool ReadNumber(std::u16string_view Text, size_t& Pos, size_t MaxDigits, int& Value) {
  size_t Start = Pos;
  Value = 0;
  // The digit limit also keeps Value from overflowing. Reading "12345" with a limit of 4 stops at
  // the 5, which the caller then meets where it expects a separator or the end.
  while (Pos < Text.size() && Text[Pos] >= u'0' && Text[Pos] <= u'9' && Pos - Start < MaxDigits) {
    Value = Value * 10 + (Text[Pos] - u'0');
    ++Pos;
  }
  return Pos > Start;
}

bool TryStrToTimeAt(std::u16string_view Text, TDateTime& Time) {
  size_t Pos = 0;
  int H = 0, M = 0, S = 0;
  // The order matters: Pos is checked against the size before the separator is read and stepped
  // over.
  if (!ReadNumber(Text, Pos, 2, H) || Pos >= Text.size() || Text[Pos++] != u':' ||
      !ReadNumber(Text, Pos, 2, M))
    return false;
  // Seconds are optional, but a second colon demands them: "7:05" passes, "7:05:" does not.
  if (Pos < Text.size()) {
    if (Text[Pos++] != u':' || !ReadNumber(Text, Pos, 2, S)) return false;
  }
  if (Pos != Text.size() || H > 23 || M > 59 || S > 59) return false;
  // Written only on success, as a fraction of a day: 12:00 gives 0.5.
  Time = (H * 3600000.0 + M * 60000.0 + S * 1000.0) / kMSecsPerDay;
  return true;
}

}  // namespace

std::string Utf8Of(std::u16string_view Text) {
  // A UTF-16 unit needs at most three bytes in UTF-8; a surrogate pair takes four for two units,
  // and U+FFFD, put in for an unpaired one, takes three.
  std::string Out(Text.size() * 3 + 1, '\0');
  int32_t Len = 0;
  UErrorCode Status = U_ZERO_ERROR;
  u_strToUTF8WithSub(Out.data(), static_cast<int32_t>(Out.size()), &Len, Text.data(),
                     static_cast<int32_t>(Text.size()), 0xFFFD, nullptr, &Status);
  Out.resize(U_SUCCESS(Status) ? static_cast<size_t>(Len) : 0);
  return Out;
}

// FWhat is made from FMessage because AMessage has been moved from. FMessage must therefore be
// declared before FWhat, as members are initialised in order of declaration.
Exception::Exception(std::u16string AMessage)
    : FMessage(std::move(AMessage)), FWhat(Utf8Of(FMessage)) {}

void Abort() {
  throw EAbort();
}

std::u16string FormatMessage(std::u16string_view Template,
                             std::initializer_list<std::u16string_view> Args) {
  // Arguments are used from left to right and not scanned again, so a "%s" inside an argument
  // stays as text. A "%s" with no argument left is copied unchanged, and surplus arguments are
  // ignored.
  std::u16string Out;
  auto Next = Args.begin();
  for (size_t I = 0; I < Template.size(); ++I) {
    if (Template[I] == u'%' && I + 1 < Template.size()) {
      if (Template[I + 1] == u'%') {
        Out += u'%';
        ++I;
        continue;
      }
      if (Template[I + 1] == u's' && Next != Args.end()) {
        Out += *Next++;
        ++I;
        continue;
      }
    }
    Out += Template[I];
  }
  return Out;
}

std::u16string IntToStr(int64_t Value) {
  return Widen(std::to_string(Value));
}

int64_t Round(double Value) {
  // The default floating-point environment rounds halves to even; 2^63 is
  // the first value no 64-bit integer holds.
  const double rounded = std::nearbyint(Value);
  // Written as a negated range test so that NaN, for which every comparison is false, raises too.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    throw EConvertError(u"Invalid floating point operation");
  return static_cast<int64_t>(rounded);
}

bool TryStrToInt64(std::u16string_view Text, int64_t& Value) {
  Text = Trim(Text);
  std::string Ascii;
  for (char16_t C : Text) {
    if (C > 0x7F) return false;
    Ascii += static_cast<char>(C);
  }
  const char* First = Ascii.data();
  const char* Last = First + Ascii.size();
  // from_chars accepts a leading minus but no plus.
  if (First != Last && *First == '+') ++First;
  if (First == Last) return false;
  // Value counts only when the result is true: "12a" stores 12 and still returns false because
  // text is left over.
  auto [Ptr, Ec] = std::from_chars(First, Last, Value);
  return Ec == std::errc() && Ptr == Last;
}

bool TryStrToInt(std::u16string_view Text, int32_t& Value) {
  int64_t Wide = 0;
  // Going through 64 bits leaves Value untouched when the number does not fit.
  if (!TryStrToInt64(Text, Wide) || Wide < INT32_MIN || Wide > INT32_MAX) return false;
  Value = static_cast<int32_t>(Wide);
  return true;
}

std::u16string FloatToStr(double Value) {
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value > 0 ? u"INF" : u"-INF";
  // Zero has no sign in the text, as -0 reads back as 0 anyway.
  if (Value == 0) return u"0";
  // 15 significant digits rounded once, trailing zeros dropped; the
  // fixed form from 1E-5 up to 15 integer digits, the scientific one
  // outside.
  char Buf[48];
  // One digit and 14 decimals make the 15 significant digits. Rounding here, before the form is
  // chosen, lets a carry reach the exponent: 999999999999999.9 becomes 1.00000000000000e+15 and is
  // written "1E15".
  const auto R =
      std::to_chars(Buf, Buf + sizeof Buf, std::fabs(Value), std::chars_format::scientific, 14);
  const std::string_view S(Buf, static_cast<size_t>(R.ptr - Buf));
  const size_t EPos = S.find('e');
  // The point is left out: 1234.5 gives the digits 12345 and exponent 3, from which the fixed form
  // below puts the comma after four digits, "1234,5".
  std::string Digits(1, S[0]);
  Digits.append(S.substr(2, EPos - 2));
  int Exponent = 0;
  std::from_chars(S.data() + EPos + 1 + (S[EPos + 1] == '+' ? 1 : 0), S.data() + S.size(),
                  Exponent);
  while (Digits.size() > 1 && Digits.back() == '0')
    Digits.pop_back();
  std::string Out = Value < 0 ? "-" : "";
  if (Exponent < -5 || Exponent >= 15) {
    Out += Digits[0];
    if (Digits.size() > 1) {
      Out += ',';
      Out.append(Digits, 1);
    }
    Out += 'E';
    Out += std::to_string(Exponent);
  } else if (Exponent >= 0) {
    const size_t IntDigits = static_cast<size_t>(Exponent) + 1;
    // Dropped zeros before the comma are put back: 1500 has the digits 15 and needs four, so two
    // zeros follow.
    if (Digits.size() <= IntDigits) {
      Out += Digits;
      Out.append(IntDigits - Digits.size(), '0');
    } else {
      Out.append(Digits, 0, IntDigits);
      Out += ',';
      Out.append(Digits, IntDigits);
    }
  } else {
    Out += "0,";
    // 0.05 has exponent -2, which gives one zero after the comma and then the digit: "0,05".
    Out.append(static_cast<size_t>(-Exponent - 1), '0');
    Out += Digits;
  }
  return std::u16string(Out.begin(), Out.end());
}

bool TryStrToFloat(std::u16string_view Text, double& Value) {
  Text = Trim(Text);
  std::string Ascii;
  size_t I = 0;
  auto Digits = [&] {
    size_t Start = I;
    while (I < Text.size() && Text[I] >= u'0' && Text[I] <= u'9')
      Ascii += static_cast<char>(Text[I++]);
    return I - Start;
  };
  if (I < Text.size() && (Text[I] == u'+' || Text[I] == u'-')) {
    if (Text[I] == u'-') Ascii += '-';
    ++I;
  }
  // Digits on both sides of the comma are counted together, so ",5" and "5," pass but a lone ","
  // does not.
  size_t Count = Digits();
  if (I < Text.size() && Text[I] == u',') {
    Ascii += '.';
    ++I;
    Count += Digits();
  }
  if (Count == 0) return false;
  if (I < Text.size() && (Text[I] == u'E' || Text[I] == u'e')) {
    Ascii += 'e';
    ++I;
    if (I < Text.size() && (Text[I] == u'+' || Text[I] == u'-'))
      Ascii += static_cast<char>(Text[I++]);
    if (Digits() == 0) return false;
  }
  // Anything unread fails here, a decimal point included, since only the comma is taken as
  // separator.
  if (I != Text.size()) return false;
  auto [Ptr, Ec] = std::from_chars(Ascii.data(), Ascii.data() + Ascii.size(), Value);
  // A number too large for a double, such as "1E999", makes from_chars report an error.
  return Ec == std::errc() && Ptr == Ascii.data() + Ascii.size() && std::isfinite(Value);
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return false;
  bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  int Max = kDays[Month - 1] + (Month == 2 && Leap ? 1 : 0);
  if (Day > Max) return false;
  // 1970-01-01 is day 0 of the civil count and becomes 25569; 1899-12-30 becomes 0.
  Date = static_cast<double>(
      DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) + kEpochOffset);
  return true;
}

void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day) {
  // Truncating toward zero pairs with the absolute fraction in DecodeTime: -1.25 is 1899-12-29 at
  // 06:00.
  CivilFromDays(static_cast<int64_t>(std::trunc(Date)) - kEpochOffset, Year, Month, Day);
}

void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec) {
  double Frac = std::fabs(Time - std::trunc(Time));
  auto Ms = static_cast<int64_t>(std::llround(Frac * kMSecsPerDay));
  // Rounding can reach a full day for a fraction just below 1. The date is decoded separately and
  // could not take the carry, so the time stops at 23:59:59.999.
  if (Ms >= 86400000) Ms = 86399999;
  Hour = static_cast<int>(Ms / 3600000);
  Min = static_cast<int>(Ms / 60000 % 60);
  Sec = static_cast<int>(Ms / 1000 % 60);
  MSec = static_cast<int>(Ms % 1000);
}

std::u16string DateToStr(TDateTime Date) {
  int Y = 0, M = 0, D = 0;
  DecodeDate(Date, Y, M, D);
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%04d", Y);
  return Widen(Buf) + u"." + Two(M) + u"." + Two(D);
}

std::u16string TimeToStr(TDateTime Time) {
  int H = 0, M = 0, S = 0, Ms = 0;
  DecodeTime(Time, H, M, S, Ms);
  // Milliseconds are dropped, not rounded, so the text never runs ahead of the value.
  return Two(H) + u":" + Two(M) + u":" + Two(S);
}

std::u16string DateTimeToStr(TDateTime Value) {
  // Midnight is written as the date alone, which StrToDateTime reads back with time 0.
  if (Value == std::trunc(Value)) return DateToStr(Value);
  return DateToStr(Value) + u" " + TimeToStr(Value);
}

bool TryStrToDate(std::u16string_view Text, TDateTime& Date) {
  Text = Trim(Text);
  size_t Pos = 0;
  int Y = 0, M = 0, D = 0;
  // The year needs exactly four digits, while month and day may have one. With the final point
  // allowed below, "2024.3.5." passes.
  if (!ReadNumber(Text, Pos, 4, Y) || Pos != 4 || Pos >= Text.size() || Text[Pos++] != u'.' ||
      !ReadNumber(Text, Pos, 2, M) || Pos >= Text.size() || Text[Pos++] != u'.' ||
      !ReadNumber(Text, Pos, 2, D))
    return false;
  if (Pos < Text.size() && Text[Pos] == u'.') ++Pos;
  return Pos == Text.size() && TryEncodeDate(Y, M, D, Date);
}

TDateTime StrToDate(std::u16string_view Text) {
  TDateTime Date = 0;
  if (!TryStrToDate(Text, Date))
    throw EConvertError(FormatMessage(u"'%s' is not a valid date", {Text}));
  return Date;
}

TDateTime StrToTime(std::u16string_view Text) {
  TDateTime Time = 0;
  if (!TryStrToTimeAt(Trim(Text), Time))
    throw EConvertError(FormatMessage(u"'%s' is not a valid time", {Text}));
  return Time;
}

TDateTime StrToDateTime(std::u16string_view Text) {
  std::u16string_view T = Trim(Text);
  size_t Blank = T.find(u' ');
  TDateTime Date = 0, Time = 0;
  // The first blank parts date from time, and further blanks before the time are trimmed. Without
  // a blank, Time stays 0.
  bool Ok = Blank == std::u16string_view::npos
                ? TryStrToDate(T, Date)
                : TryStrToDate(T.substr(0, Blank), Date) &&
                      TryStrToTimeAt(Trim(T.substr(Blank + 1)), Time);
  if (!Ok) throw EConvertError(FormatMessage(u"'%s' is not a valid date and time", {Text}));
  // Before day zero the whole part is still the day and the fraction counts
  // forward from its start, as DecodeDate and DecodeTime read it.
  return Date < 0 ? Date - Time : Date + Time;
}

}  // namespace tvl::db
