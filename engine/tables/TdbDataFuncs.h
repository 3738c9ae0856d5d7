// The engine's built-in scalar functions on typed values.
//
// Two faces:
//   - a registry of named functions (TTdbDataFunc) that the procedural
//     language finds by name, asks for parameter and result types and calls
//     through Calculate;
//   - the computing routines (DataFunc...), which the registry dispatches to
//     and which the SQL function node and the procedural library call
//     directly.
//
// Calling contract of every routine: it gets the result value, its
// arguments (each a value with the type it is read with) and the result
// type. It reads every argument only through that argument's own type and
// writes the result only through the result type. Unless a routine says
// otherwise, a null argument makes the result null (ResultType->SetNull, so
// the result type must be nullable then). Routines never read or write a
// value through any other type, so the caller may pass references into
// record buffers.
//
// ANSI text is in the system ANSI code page; a character moving between
// ANSI and wide text goes through that code page.
//
// Thread safety: the registry is built once, on first use, and only read
// afterwards; the routines keep no state (Random and NewGuid draw from the
// process's generators, which are safe from several threads).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbData.h"

namespace tdb {

// One argument of a routine.
struct TTdbDataArg {
  const TTdbDataValue& Value;
  const TTdbDataType* Type;
};

enum TTdbDataFuncId : uint8_t {
  dfiSin,
  dfiCos,
  dfiAtan,
  dfiAscii,
  dfiPos,
  dfiScan,
  dfiLeftStr,
  dfiRightStr,
  dfiFillStr,
  dfiHexStr,
  dfiYear,
  dfiMonth,
  dfiWeek,
  dfiDayOfWeek,
  dfiWeekDayNo,
  dfiDay,
  dfiHour,
  dfiMinute,
  dfiSecond,
  dfiMillisecond,
  dfiCombineDateTime,
  dfiMakeTime,
  dfiMakeDate,
  dfiMakeTimeStamp,
  dfiTimeStr,
  dfiDateStr,
  dfiDateTimeStr,
  dfiNewGuid,
};

// A named function of the registry. The registry owns every function for
// the whole run; callers hold plain pointers.
class TTdbDataFunc {
 public:
  TTdbDataFunc(TTdbDataFuncId Id, std::u16string ClassName, std::u16string Name,
               std::vector<int16_t> ParameterColumnTypes, int16_t MinParameters,
               int16_t ResultColumnType);
  TTdbDataFunc(const TTdbDataFunc&) = delete;
  TTdbDataFunc& operator=(const TTdbDataFunc&) = delete;

  TTdbDataFuncId Id() const { return FId; }
  // "Math", "String", "DateTime" or empty.
  const std::u16string& ClassName() const { return FClassName; }
  const std::u16string& Name() const { return FName; }
  // The fewest arguments a call gives; the procedural language fills the
  // missing ones with the default value of the parameter's column type.
  int16_t MinParams() const { return FMinParameters; }
  int16_t MaxParams() const { return static_cast<int16_t>(FParameterColumnTypes.size()); }
  // The registered result column type code.
  int16_t ResultColumnType() const { return FResultColumnType; }

  // The first function of the registry whose name equals Name under
  // dwCompareText (case- and accent-insensitive); false and nullptr when
  // none.
  static bool FindDataFunc(std::u16string_view Name, const TTdbDataFunc*& DataFunc);

  // The column type code of parameter ParamIndex (from 0).
  // requires: 0 <= ParamIndex < MaxParams (EdwPreconditionFailed otherwise).
  int16_t GetParameterColumnType(int32_t ParamIndex) const;
  // The result type for arguments of these types: nullable, level 6; for
  // LeftStr, RightStr and FillStr the type of the first argument.
  // requires: ParameterTypes holds MaxParams types.
  const TTdbDataType* CalcResultType(std::span<const TTdbDataType* const> ParameterTypes) const;
  // Computes the function of the arguments into Result, written through
  // ResultType (pass the type CalcResultType gave).
  // requires: Parameters and ParameterTypes hold MaxParams entries each
  // (EdwPreconditionFailed otherwise).
  void Calculate(std::span<const TTdbDataValue* const> Parameters,
                 std::span<const TTdbDataType* const> ParameterTypes, TTdbDataValue& Result,
                 const TTdbDataType* ResultType) const;

 private:
  TTdbDataFuncId FId;
  std::u16string FClassName;
  std::u16string FName;
  std::vector<int16_t> FParameterColumnTypes;
  int16_t FMinParameters;
  int16_t FResultColumnType;
};

// ---------------------------------------------------------------------------
// Numbers.

// The sine, cosine and arc tangent of X (radians) as a double.
void DataFuncSin(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
void DataFuncCos(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
void DataFuncArcTan(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
// Absolute value; a null X gives ResultType's null or, when it is not
// nullable, its default.
void DataFuncAbs(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
// The smallest whole number not below X / the largest not above it, as a
// double; null when X lies outside -2147483648..2147483647.
void DataFuncCeiling(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
void DataFuncFloor(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
void DataFuncExp(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
// X minus its whole part (the sign kept).
void DataFuncFrac(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
// X truncated toward zero, set as a 64-bit integer; ETdbEngine 81 when that
// leaves the 64-bit range.
void DataFuncInt(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
// Natural logarithm; null for X <= 0.
void DataFuncLog(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
// Square root; null for X < 0.
void DataFuncSqrt(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
// X rounded to Decimals decimal places, halves to even (a null Decimals
// counts as 0). A value too large to carry that many decimals stays as it
// is; so many negative decimals that nothing is left give 0.
void DataFuncRound(TTdbDataValue& Result, TTdbDataArg X, TTdbDataArg Decimals,
                   const TTdbDataType* ResultType);
// A pseudo-random integer 0 <= r < N from the process's random source; 0
// for N <= 0.
void DataFuncRandom(TTdbDataValue& Result, TTdbDataArg N, const TTdbDataType* ResultType);
// The number of the text (invariant form, "." as decimal point); a bad
// text raises EConvertError "Invalid double: "%s"".
void DataFuncRealVal(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType);
// X truncated, limited to 32 bits (TdbDoubleToInt32) and spelled digit by
// digit ("one*two"), as ANSI text.
void DataFuncDigitStr(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType);
// Value as ANSI number text by TdbFormatNumber with Width and Decimals;
// Thousands, Fill and DecimalChar give their first character (Thousands:
// none when empty; Fill: a blank when empty; DecimalChar: "." when empty).
// An enumeration value gives its item name as wide text. Null when Value,
// Width or Decimals is null.
void DataFuncStr(TTdbDataValue& Result, TTdbDataArg Value, TTdbDataArg Width, TTdbDataArg Decimals,
                 TTdbDataArg Thousands, TTdbDataArg Fill, TTdbDataArg DecimalChar,
                 const TTdbDataType* ResultType);
// Value (a 64-bit integer) in upper-case hexadecimal with at least
// min(Digits, 16) digits; a negative value gives its 16-digit two's
// complement. Null when Value is null (a null Digits counts as 0).
void DataFuncHexStr(TTdbDataValue& Result, TTdbDataArg Value, TTdbDataArg Digits,
                    const TTdbDataType* ResultType);

// ---------------------------------------------------------------------------
// Text. Positions and counts are in characters (UTF-16 units for wide
// text). Results keep the character width of the text argument where the
// text is cut or rearranged; a result longer than ResultType holds is cut.

// The code of the first character (UTF-16 unit); null for an empty text.
void DataFuncAscii(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType);
// The position (from 1) of the first Sub in Text, 0 when absent; ANSI
// comparison when Sub is ANSI text.
void DataFuncPos(TTdbDataValue& Result, TTdbDataArg Sub, TTdbDataArg Text,
                 const TTdbDataType* ResultType);
// The occurrences of Sub in Text, overlapping ones counted; 0 for an empty
// Sub. Null only when Sub is null.
void DataFuncScan(TTdbDataValue& Result, TTdbDataArg Sub, TTdbDataArg Text,
                  const TTdbDataType* ResultType);
// The first / last Count characters: all when Count exceeds the length,
// none when Count < 1. LeftStr is null only when Text is null.
void DataFuncLeftStr(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Count,
                     const TTdbDataType* ResultType);
void DataFuncRightStr(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Count,
                      const TTdbDataType* ResultType);
// Text extended to Length characters by repeating Pattern from its first
// character; unchanged when it is that long already or Pattern is empty.
void DataFuncFillStr(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Pattern,
                     TTdbDataArg Length, const TTdbDataType* ResultType);
// The one-character wide text of the low 16 bits of Code.
void DataFuncChr(TTdbDataValue& Result, TTdbDataArg Code, const TTdbDataType* ResultType);
// The length in characters.
void DataFuncLen(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType);
// ResultType's unary operator duoStringLower / duoStringUpper applied to
// Text; a null Text is the operator's business.
void DataFuncLower(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType);
void DataFuncUpper(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType);
// Text repeated N times; empty for N < 1 or an empty Text.
void DataFuncNTimes(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg N,
                    const TTdbDataType* ResultType);
// Every occurrence of Old replaced by New, left to right; Text unchanged
// when Old or New is null. Null only when Text is null.
void DataFuncExchange(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Old, TTdbDataArg New,
                      const TTdbDataType* ResultType);
// At most Length characters from Start (from 1); a negative Length means
// the rest of the text; empty when Start lies outside 1..length.
void DataFuncSubString(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Start,
                       TTdbDataArg Length, const TTdbDataType* ResultType);
// Text without the first character of Char (a blank when Char is empty) at
// both ends / at the start / at the end.
void DataFuncTrimBoth(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Char,
                      const TTdbDataType* ResultType);
void DataFuncTrimLeading(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Char,
                         const TTdbDataType* ResultType);
void DataFuncTrimTrailing(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Char,
                          const TTdbDataType* ResultType);
void DataFuncTrim(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Char, bool Trailing,
                  bool Leading, const TTdbDataType* ResultType);

// ---------------------------------------------------------------------------
// Dates and times. The parts of a date or time argument: a DateTime
// argument gives its time stamp's date and time; ExtractHour to
// ExtractMillisecond read a Time argument's time and any other argument's
// time stamp.

// Year, month and day of the packed date.
void DataFuncExtractYear(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType);
void DataFuncExtractMonth(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType);
void DataFuncExtractDay(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType);
void DataFuncExtractHour(TTdbDataValue& Result, TTdbDataArg T, const TTdbDataType* ResultType);
void DataFuncExtractMinute(TTdbDataValue& Result, TTdbDataArg T, const TTdbDataType* ResultType);
void DataFuncExtractSecond(TTdbDataValue& Result, TTdbDataArg T, const TTdbDataType* ResultType);
void DataFuncExtractMillisecond(TTdbDataValue& Result, TTdbDataArg T,
                                const TTdbDataType* ResultType);
// ISO week number (the week of the date's Thursday).
void DataFuncExtractWeek(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType);
// 1 Monday .. 7 Sunday.
void DataFuncExtractWeekDay(TTdbDataValue& Result, TTdbDataArg Date,
                            const TTdbDataType* ResultType);
// The long (Hungarian) weekday name as wide text.
void DataFuncExtractWeekDayName(TTdbDataValue& Result, TTdbDataArg Date,
                                const TTdbDataType* ResultType);
// The time stamp of Date's date and Time's time of day.
void DataFuncCombineDateTime(TTdbDataValue& Result, TTdbDataArg Date, TTdbDataArg Time,
                             const TTdbDataType* ResultType);
// The time of day; ETdbEngine 140 with the text "h:m:s.ms" of the numbers
// when they are no valid time.
void DataFuncMakeTime(TTdbDataValue& Result, TTdbDataArg Hour, TTdbDataArg Minute,
                      TTdbDataArg Second, TTdbDataArg Millisecond, const TTdbDataType* ResultType);
// The packed date; ETdbEngine 137 with the text "y-m-d" of the numbers when
// they are no valid date.
void DataFuncMakeDate(TTdbDataValue& Result, TTdbDataArg Year, TTdbDataArg Month, TTdbDataArg Day,
                      const TTdbDataType* ResultType);
// The time stamp; the date is checked first (137), then the time (140).
void DataFuncMakeDateTime(TTdbDataValue& Result, TTdbDataArg Year, TTdbDataArg Month,
                          TTdbDataArg Day, TTdbDataArg Hour, TTdbDataArg Minute, TTdbDataArg Second,
                          TTdbDataArg Millisecond, const TTdbDataType* ResultType);
// The time by TdbTimeToStr as ANSI text. Precision: null or 0 means 3,
// below 2 means 2, above 4 means 4.
void DataFuncTimeStr(TTdbDataValue& Result, TTdbDataArg Time, TTdbDataArg Precision,
                     const TTdbDataType* ResultType);
// The date by TdbDateToStr as ANSI text.
void DataFuncDateStr(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType);
// The time stamp by TdbTimeStampToStr as ANSI text; precision as TimeStr,
// but a null Precision makes the result null.
void DataFuncDateTimeStr(TTdbDataValue& Result, TTdbDataArg Stamp, TTdbDataArg Precision,
                         const TTdbDataType* ResultType);
// Today's date, the current time of day, and both from one reading of the
// installed clock (so the date and the time never straddle midnight).
void DataFuncCurrentDate(TTdbDataValue& Result, const TTdbDataType* ResultType);
void DataFuncCurrentTime(TTdbDataValue& Result, const TTdbDataType* ResultType);
void DataFuncCurrentTimestamp(TTdbDataValue& Result, const TTdbDataType* ResultType);

// A new random (version 4) GUID from the system's random bytes.
void DataFuncNewGuid(TTdbDataValue& Result, const TTdbDataType* ResultType);

}  // namespace tdb
