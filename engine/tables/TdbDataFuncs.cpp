/*
 * Implements the built-in functions that table expressions can call: arithmetic, text handling,
 * dates and times, and GUIDs. A registry, built on first use and not changed afterwards, ties
 * function names to TTdbDataFunc descriptors. A caller finds a descriptor with FindDataFunc, asks
 * CalcResultType for the type of the result, and passes values and types to Calculate, which picks
 * the matching free function by id. Those functions receive an argument as a value together with
 * its type, read it through that type and write the outcome through ResultType, so no value is
 * interpreted without its type. Others, such as DataFuncSubString or DataFuncRound, have no
 * registry entry and are called directly.
 */
#include "engine/tables/TdbDataFuncs.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "engine/core/TdbDate.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Random.h"

namespace tdb {

namespace {

bool IsNullArg(TTdbDataArg A) {
  return A.Type->IsNull(A.Value);
}

bool AnyNull(std::initializer_list<TTdbDataArg> Args) {
  for (const TTdbDataArg& a : Args)
    if (IsNullArg(a)) return true;
  return false;
}

// Numbers outside int32 stay outside every range the date and time encoders
// accept, instead of wrapping into it.
int32_t Saturate32(int64_t X) {
  // A plain cast would turn 4294967297 into 1, which is a valid hour or month; clamped it becomes
  // 2147483647, which the encoders reject.
  return static_cast<int32_t>(std::clamp<int64_t>(X, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A type that is not a string type counts as not ANSI, so callers go on to read it as wide text.
bool IsAnsiText(const TTdbDataType* Type) {
  const TTdbStringType* s = Type->AsStringType();
  return s && !s->IsWide();
}

// The most characters a result of ResultType holds; texts are never built
// longer than that.
int64_t ResultRoom(const TTdbDataType* ResultType) {
  const TTdbStringType* s = ResultType->AsStringType();
  // Without a string type there is no declared length, so the largest int32 stands in as the
  // limit.
  return s ? s->MaxLength() : std::numeric_limits<int32_t>::max();
}

// Edits Text in its own character width (ANSI text stays bytes of the code
// page, so no character is lost on a round trip) and writes the outcome.
template <typename Edit>
void EditText(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType, Edit&& E) {
  // The type of Text picks the branch, not ResultType. E is called with either std::string or
  // std::u16string, so it has to be a generic lambda, and the lengths it sees are bytes in the
  // first case and UTF-16 units in the second.
  if (IsAnsiText(Text.Type)) {
    std::string s = Text.Type->GetAnsiString(Text.Value);
    E(s);
    ResultType->SetAnsiString(Result, s);
  } else {
    std::u16string s = Text.Type->GetWideString(Text.Value);
    E(s);
    ResultType->SetWideString(Result, s);
  }
}

void SetAnsiResult(TTdbDataValue& Result, std::u16string_view Text,
                   const TTdbDataType* ResultType) {
  ResultType->SetAnsiString(Result, tvl::locale::ToSystemAnsi(Text));
}

template <typename F>
void UnaryDouble(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType, F&& Fn) {
  // Fn is not called for a null argument. There is no domain check here: a NaN or infinity that Fn
  // returns goes to SetDouble as it is. Functions with a limited domain use PartialDouble instead.
  if (IsNullArg(X)) return ResultType->SetNull(Result);
  ResultType->SetDouble(Result, Fn(X.Type->GetDouble(X.Value)));
}

// The date and time of day of a date or time argument: a DateTime gives its
// time stamp's parts.
int32_t DateOf(TTdbDataArg A) {
  return A.Type->ColumnType() == kTdbColDateTime ? A.Type->GetTimeStamp(A.Value).Date
                                                 : A.Type->GetDate(A.Value);
}
int64_t TimeOf(TTdbDataArg A) {
  // Time stamps count milliseconds, while time values count units of 100 ns, hence the factor
  // 10000. The widening to int64 has to come before the multiplication: 86,399,999 ms, the last
  // one of a day, becomes 863,999,990,000 units, far beyond int32.
  return A.Type->ColumnType() == kTdbColDateTime
             ? int64_t{A.Type->GetTimeStamp(A.Value).Time} * 10000
             : A.Type->GetTime(A.Value);
}
// Differs from TimeOf in the fallback: here a type other than Time is read as a time stamp,
// whereas TimeOf reads a type other than DateTime as a time. The two agree for Time and DateTime
// arguments.
int64_t ExtractTimeOf(TTdbDataArg A) {
  return A.Type->ColumnType() == kTdbColTime ? A.Type->GetTime(A.Value)
                                             : int64_t{A.Type->GetTimeStamp(A.Value).Time} * 10000;
}

// A part of a date or time; null for a null argument, whose parts would
// read as those of date 0 or midnight.
template <typename Part>
void DatePart(TTdbDataValue& Result, TTdbDataArg A, const TTdbDataType* ResultType, Part&& P) {
  // P receives the whole argument, not a number, so it chooses by itself whether to go through
  // DateOf, TimeOf or ExtractTimeOf.
  if (IsNullArg(A)) return ResultType->SetNull(Result);
  ResultType->SetInteger(Result, P(A));
}

int32_t WeekDayNo(int32_t Date) {
  // Maps day numbers to 1 through 7: day number 0 gives 4 % 7 + 1 = 5, and day number 3 gives 7 %
  // 7 + 1 = 1. It relies on day numbers of at least -4, because % keeps the sign of its left
  // operand.
  return (TdbDateToDayNumber(Date) + 4) % 7 + 1;
}

// Milliseconds of the day, or ETdbEngine 140 with the numbers as given.
int32_t EncodeTimeOrRaise(int64_t H, int64_t N, int64_t S, int64_t Ms) {
  const int32_t t = TdbEncodeTime(Saturate32(H), Saturate32(N), Saturate32(S), Saturate32(Ms));
  // The encoder signals an invalid combination with -1, which cannot be mistaken for a time of
  // day. The message is built from the int64 arguments, not from the saturated ones, so the user
  // sees the numbers that were entered.
  if (t == -1) TdbRaise(kTdbeInvalidTime, {FormatArg(Format(u"%d:%d:%d.%d", {H, N, S, Ms}))});
  return t;
}

int32_t EncodeDateOrRaise(int64_t Y, int64_t M, int64_t D) {
  const int32_t d = TdbEncodeDate(Saturate32(Y), Saturate32(M), Saturate32(D));
  if (d == -1) TdbRaise(kTdbeInvalidDate, {FormatArg(Format(u"%d-%d-%d", {Y, M, D}))});
  return d;
}

// Null and 0 both select 3. Other values are held within 2 to 4, so 1 and -5 give 2, and 9 gives
// 4.
int32_t TimePrecision(TTdbDataArg Precision) {
  const int64_t p = IsNullArg(Precision) ? 0 : Precision.Type->GetInteger(Precision.Value);
  if (p == 0) return 3;
  return static_cast<int32_t>(std::clamp<int64_t>(p, 2, 4));
}

// A whole-number argument. Float types have no integer getter: their value
// is truncated and held within int64 (NaN counts as 0).
int64_t IntOf(TTdbDataArg A) {
  if (A.Type->ColumnType() != kTdbColFloat) return A.Type->GetInteger(A.Value);
  const double x = std::trunc(A.Type->GetDouble(A.Value));
  // NaN has to be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it. The bounds are ±2^63 because 2^63 - 1 has no exact double. So -2.9 gives -2,
  // and 1e30 gives the largest int64.
  if (std::isnan(x)) return 0;
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(x);
}

// The first character of a text argument as a UTF-16 unit; Empty when the
// text is empty.
char16_t FirstChar(TTdbDataArg A, char16_t Empty) {
  // A character that needs a surrogate pair contributes just its first half.
  const std::u16string s = A.Type->GetWideString(A.Value);
  return s.empty() ? Empty : s[0];
}

// The first character as an ANSI byte; Empty when the text is empty. A
// character the code page cannot hold becomes "?".
char FirstAnsiChar(TTdbDataArg A, char Empty) {
  // ANSI text gives its first byte unconverted; other text is converted through the system code
  // page, one UTF-16 unit at a time.
  if (IsAnsiText(A.Type)) {
    const std::string s = A.Type->GetAnsiString(A.Value);
    return s.empty() ? Empty : s[0];
  }
  const std::u16string s = A.Type->GetWideString(A.Value);
  return s.empty() ? Empty : static_cast<char>(tvl::locale::SystemAnsiCodePage().FromUnicode(s[0]));
}

template <typename S>
void TrimChar(S& Text, typename S::value_type C, bool Trailing, bool Leading) {
  // The end is cut before the beginning, and begin stops at end, so a text made up of C alone
  // becomes empty and the length below cannot go negative. For "xxabx" with C = 'x' and both flags
  // set, end becomes 4 and begin 2, which leaves "ab".
  size_t end = Text.size();
  if (Trailing)
    while (end > 0 && Text[end - 1] == C)
      --end;
  size_t begin = 0;
  if (Leading)
    while (begin < end && Text[begin] == C)
      ++begin;
  Text = Text.substr(begin, end - begin);
}

// A number 0 <= r < N for N above 32 bits: 63 random bits, drawn again
// while they fall into the incomplete last span of N (no bias).
uint64_t Random64(uint64_t N) {
  // N must lie in 1 to 2^63: zero would divide by zero, and above 2^63 the limit would be 0 and
  // the loop would not end. The limit is the largest multiple of N within 2^63, so every remainder
  // is equally likely. It is more than half of 2^63, so on average fewer than two draws are
  // needed.
  constexpr uint64_t kSpan = uint64_t{1} << 63;
  const uint64_t limit = kSpan - kSpan % N;
  for (;;) {
    uint64_t x = 0;
    // Three draws of 21 bits fill exactly the 63 bits that kSpan covers.
    for (int i = 0; i < 3; ++i)
      x = (x << 21) | tvl::os::Random(uint32_t{1} << 21);
    if (x < limit) return x % N;
  }
}

TGUID NewGuid() {
  TGUID g;
  auto* bytes = reinterpret_cast<uint8_t*>(&g);
  size_t got = 0;
  // getrandom may deliver fewer bytes than requested or be interrupted by a signal, so the loop
  // continues from the bytes already received. Any other error throws, so a partly filled GUID is
  // not returned.
  while (got < sizeof g) {
    const ssize_t n = getrandom(bytes + got, sizeof g - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception(u"The system's random source failed.");
    }
    got += static_cast<size_t>(n);
  }
  // Six of the 128 random bits are overwritten: a D3 of 0xABCD becomes 0x4BCD, and a first D4 byte
  // of 0xFF becomes 0xBF. The remaining 122 bits stay random.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);   // version 4
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // variant 1
  return g;
}

const TTdbDataType* NullableType(int16_t Code) {
  return TTdbDataType::GetDataType(Code, true, 6);
}
const TTdbDataType* TextType(int16_t Code, int32_t Length) {
  return TTdbDataType::GetStringType(Code, true, Length, u"", 6);
}

using Registry = std::vector<std::unique_ptr<TTdbDataFunc>>;

// The static local is initialised once, even when several threads arrive together. Since the
// vector is not modified afterwards, pointers to its entries stay valid until the program ends.
const Registry& DataFuncs() {
  static const Registry kRegistry = [] {
    constexpr int16_t F = kTdbColFloat, W = kTdbColWideString, L = kTdbColLongInt,
                      I64 = kTdbColInt64, D = kTdbColDate, DT = kTdbColDateTime, T = kTdbColTime,
                      B = kTdbColByte, I16 = kTdbColInt16, S = kTdbColString;
    const std::u16string math = u"Math", str = u"String", dt = u"DateTime";
    Registry r;
    // Params lists the column type of every parameter, and Min says how many a call has to name.
    // Calculate still wants the full list, so the caller supplies values for omitted ones. What a
    // null does there depends on the function: HexStr and TimeStr treat it as a default, whereas
    // MakeTime and DateTimeStr return null.
    auto add = [&r](TTdbDataFuncId Id, const std::u16string& Class, std::u16string Name,
                    std::vector<int16_t> Params, int16_t Min, int16_t Res) {
      r.push_back(
          std::make_unique<TTdbDataFunc>(Id, Class, std::move(Name), std::move(Params), Min, Res));
    };
    add(dfiSin, math, u"Sin", {F}, 1, F);
    add(dfiCos, math, u"Cos", {F}, 1, F);
    add(dfiAtan, math, u"ArcTan", {F}, 1, F);
    add(dfiAscii, str, u"Ascii", {W}, 1, L);
    add(dfiPos, str, u"Pos", {W, W}, 2, L);
    add(dfiScan, str, u"Scan", {W, W}, 2, L);
    add(dfiLeftStr, str, u"LeftStr", {W, L}, 2, W);
    add(dfiRightStr, str, u"RightStr", {W, L}, 2, W);
    add(dfiFillStr, str, u"FillStr", {W, W, L}, 2, W);
    add(dfiHexStr, str, u"HexStr", {L, I64}, 1, W);
    add(dfiYear, dt, u"Year", {D}, 1, I16);
    add(dfiMonth, dt, u"Month", {D}, 1, B);
    add(dfiWeek, dt, u"Week", {D}, 1, B);
    add(dfiDay, dt, u"Day", {D}, 1, B);
    add(dfiDayOfWeek, dt, u"DayOfWeek", {D}, 1, S);
    add(dfiWeekDayNo, dt, u"WeekDayNo", {D}, 1, B);
    add(dfiHour, dt, u"Hour", {DT}, 1, B);
    add(dfiMinute, dt, u"Minute", {DT}, 1, B);
    add(dfiSecond, dt, u"Second", {DT}, 1, B);
    add(dfiMillisecond, dt, u"Millisecond", {DT}, 1, I16);
    add(dfiCombineDateTime, dt, u"CombineDateTime", {D, T}, 2, DT);
    add(dfiMakeTime, dt, u"MakeTime", {B, B, B, I16}, 2, T);
    add(dfiMakeDate, dt, u"MakeDate", {I16, B, B}, 3, D);
    add(dfiMakeTimeStamp, dt, u"MakeDateTime", {I16, B, B, B, B, B, I16}, 5, DT);
    add(dfiTimeStr, dt, u"TimeStr", {T, B}, 1, S);
    add(dfiDateStr, dt, u"DateStr", {D}, 1, S);
    add(dfiDateTimeStr, dt, u"DateTimeStr", {DT, B}, 1, S);
    add(dfiNewGuid, u"", u"NewGuid", {}, 0, kTdbColGuid);
    return r;
  }();
  return kRegistry;
}

}  // namespace

// ---------------------------------------------------------------------------
// TTdbDataFunc

TTdbDataFunc::TTdbDataFunc(TTdbDataFuncId Id, std::u16string ClassName, std::u16string Name,
                           std::vector<int16_t> ParameterColumnTypes, int16_t MinParameters,
                           int16_t ResultColumnType)
    : FId(Id),
      FClassName(std::move(ClassName)),
      FName(std::move(Name)),
      FParameterColumnTypes(std::move(ParameterColumnTypes)),
      FMinParameters(MinParameters),
      FResultColumnType(ResultColumnType) {}

// Searches the registry linearly and returns the first entry whose name dwCompareText finds equal.
// The registry keeps ownership of the descriptor, so callers must not delete it. On a miss
// DataFunc is set to nullptr, so an old pointer does not survive a failed lookup.
bool TTdbDataFunc::FindDataFunc(std::u16string_view Name, const TTdbDataFunc*& DataFunc) {
  for (const auto& f : DataFuncs()) {
    if (dwCompareText(f->Name(), Name) == 0) {
      DataFunc = f.get();
      return true;
    }
  }
  DataFunc = nullptr;
  return false;
}

int16_t TTdbDataFunc::GetParameterColumnType(int32_t ParamIndex) const {
  // The check covers negative indexes as well, which the cast to size_t below would turn into huge
  // ones.
  dwRequire(ParamIndex >= 0 && ParamIndex < MaxParams(), u"Parameter index out of range");
  return FParameterColumnTypes[static_cast<size_t>(ParamIndex)];
}

// Determines the type with which Calculate's result should be stored. Apart from the functions
// that edit a text, the answer depends on the function id alone. A new id needs a case here as
// well as in Calculate and an entry in the registry; without one the result is nullptr.
const TTdbDataType* TTdbDataFunc::CalcResultType(
    std::span<const TTdbDataType* const> ParameterTypes) const {
  switch (FId) {
    case dfiSin:
    case dfiCos:
    case dfiAtan:
      return TTdbDataType::GetFloatType(kTdbColFloat, true, 4, 6);
    case dfiAscii:
    case dfiPos:
    case dfiScan:
      return NullableType(kTdbColLongInt);
    case dfiLeftStr:
    case dfiRightStr:
    case dfiFillStr:
      dwRequire(!ParameterTypes.empty() && ParameterTypes[0], u"Missing parameter type");
      // The result takes over the type of the text argument, and with it the maximum length that
      // ResultRoom later reads in DataFuncFillStr.
      return ParameterTypes[0];
    case dfiHexStr:
      // 16 hexadecimal digits cover 64 bits, the same limit as the buffer in DataFuncHexStr.
      return TextType(kTdbColWideString, 16);
    case dfiYear:
    case dfiMillisecond:
      return NullableType(kTdbColInt16);
    case dfiMonth:
    case dfiWeek:
    case dfiDay:
    case dfiWeekDayNo:
    case dfiHour:
    case dfiMinute:
    case dfiSecond:
      return NullableType(kTdbColByte);
    case dfiDayOfWeek:
      return TextType(kTdbColWideString, 20);
    case dfiCombineDateTime:
    case dfiMakeTimeStamp:
      return NullableType(kTdbColDateTime);
    case dfiMakeTime:
      return NullableType(kTdbColTime);
    case dfiMakeDate:
      return NullableType(kTdbColDate);
    case dfiTimeStr:
      return TextType(kTdbColString, 20);
    case dfiDateStr:
      return TextType(kTdbColString, 40);
    case dfiDateTimeStr:
      return TextType(kTdbColString, 60);
    case dfiNewGuid:
      // The flag is false here, where NullableType passes true: DataFuncNewGuid has no path that
      // yields null, it stores a GUID or throws.
      return TTdbDataType::GetDataType(kTdbColGuid, false, 6);
  }
  return nullptr;
}

// Evaluates the function for one set of arguments. It demands as many values and types as the
// function declares, not just the required minimum, and ignores surplus ones. An id without a case
// would leave Result untouched.
void TTdbDataFunc::Calculate(std::span<const TTdbDataValue* const> Parameters,
                             std::span<const TTdbDataType* const> ParameterTypes,
                             TTdbDataValue& Result, const TTdbDataType* ResultType) const {
  const size_t n = FParameterColumnTypes.size();
  dwRequire(Parameters.size() >= n && ParameterTypes.size() >= n, u"Too few parameters");
  // The pointer is dereferenced before any null test, so a null argument must be passed as a value
  // that its type recognises as null, not as a null pointer.
  auto arg = [&](size_t i) { return TTdbDataArg{*Parameters[i], ParameterTypes[i]}; };
  TTdbDataValue& r = Result;
  const TTdbDataType* rt = ResultType;
  switch (FId) {
    case dfiSin:
      return DataFuncSin(r, arg(0), rt);
    case dfiCos:
      return DataFuncCos(r, arg(0), rt);
    case dfiAtan:
      return DataFuncArcTan(r, arg(0), rt);
    case dfiAscii:
      return DataFuncAscii(r, arg(0), rt);
    case dfiPos:
      return DataFuncPos(r, arg(0), arg(1), rt);
    case dfiScan:
      return DataFuncScan(r, arg(0), arg(1), rt);
    case dfiLeftStr:
      return DataFuncLeftStr(r, arg(0), arg(1), rt);
    case dfiRightStr:
      return DataFuncRightStr(r, arg(0), arg(1), rt);
    case dfiFillStr:
      return DataFuncFillStr(r, arg(0), arg(1), arg(2), rt);
    case dfiHexStr:
      return DataFuncHexStr(r, arg(0), arg(1), rt);
    case dfiYear:
      return DataFuncExtractYear(r, arg(0), rt);
    case dfiMonth:
      return DataFuncExtractMonth(r, arg(0), rt);
    case dfiWeek:
      return DataFuncExtractWeek(r, arg(0), rt);
    case dfiDayOfWeek:
      return DataFuncExtractWeekDayName(r, arg(0), rt);
    case dfiWeekDayNo:
      return DataFuncExtractWeekDay(r, arg(0), rt);
    case dfiDay:
      return DataFuncExtractDay(r, arg(0), rt);
    case dfiHour:
      // This case and the three after it read the time with TimeOf, not through
      // DataFuncExtractHour and its relatives, which use ExtractTimeOf and so treat types other
      // than Time and DateTime differently.
      return DatePart(r, arg(0), rt, [](TTdbDataArg A) { return TdbHourOf(TimeOf(A)); });
    case dfiMinute:
      return DatePart(r, arg(0), rt, [](TTdbDataArg A) { return TdbMinuteOf(TimeOf(A)); });
    case dfiSecond:
      return DatePart(r, arg(0), rt, [](TTdbDataArg A) { return TdbSecondOf(TimeOf(A)); });
    case dfiMillisecond:
      return DatePart(r, arg(0), rt, [](TTdbDataArg A) { return TdbMilliSecondOf(TimeOf(A)); });
    case dfiCombineDateTime:
      return DataFuncCombineDateTime(r, arg(0), arg(1), rt);
    case dfiMakeTime:
      return DataFuncMakeTime(r, arg(0), arg(1), arg(2), arg(3), rt);
    case dfiMakeDate:
      return DataFuncMakeDate(r, arg(0), arg(1), arg(2), rt);
    case dfiMakeTimeStamp:
      return DataFuncMakeDateTime(r, arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), rt);
    case dfiTimeStr:
      return DataFuncTimeStr(r, arg(0), arg(1), rt);
    case dfiDateStr:
      return DataFuncDateStr(r, arg(0), rt);
    case dfiDateTimeStr:
      return DataFuncDateTimeStr(r, arg(0), arg(1), rt);
    case dfiNewGuid:
      return DataFuncNewGuid(r, rt);
  }
}

// ---------------------------------------------------------------------------
// Numbers

void DataFuncSin(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  // The argument is in radians. An infinite argument gives NaN, which is stored rather than turned
  // into null.
  UnaryDouble(Result, X, ResultType, [](double x) { return std::sin(x); });
}

void DataFuncCos(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  UnaryDouble(Result, X, ResultType, [](double x) { return std::cos(x); });
}

void DataFuncArcTan(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  // The result is an angle in radians between -pi/2 and pi/2.
  UnaryDouble(Result, X, ResultType, [](double x) { return std::atan(x); });
}

void DataFuncAbs(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  // Unlike its neighbours, this asks for SetNullOrDefault, so the result type decides what a null
  // argument turns into.
  if (IsNullArg(X)) return ResultType->SetNullOrDefault(Result);
  ResultType->SetDouble(Result, std::fabs(X.Type->GetDouble(X.Value)));
}

namespace {
// Fn of X, null when X lies outside the domain In.
template <typename D, typename F>
void PartialDouble(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType, D&& In,
                   F&& Fn) {
  if (IsNullArg(X)) return ResultType->SetNull(Result);
  const double x = X.Type->GetDouble(X.Value);
  // A value outside the domain gives null instead of an error or NaN, so the square root of -1 is
  // null.
  if (!In(x)) return ResultType->SetNull(Result);
  ResultType->SetDouble(Result, Fn(x));
}

// Written so that NaN falls outside too.
bool InInt32(double X) {
  // DataFuncCeiling and DataFuncFloor apply this to the argument before rounding it. 2147483647.5
  // is therefore outside and gives null, although its floor would fit in int32.
  return X >= -2147483648.0 && X <= 2147483647.0;
}
}  // namespace

void DataFuncCeiling(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  PartialDouble(Result, X, ResultType, InInt32, [](double x) { return std::ceil(x); });
}

void DataFuncFloor(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  PartialDouble(Result, X, ResultType, InInt32, [](double x) { return std::floor(x); });
}

void DataFuncExp(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  UnaryDouble(Result, X, ResultType, [](double x) { return std::exp(x); });
}

void DataFuncFrac(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  // The fraction keeps the sign of the argument: -2.75 gives -0.75.
  UnaryDouble(Result, X, ResultType, [](double x) { return x - std::trunc(x); });
}

void DataFuncInt(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  if (IsNullArg(X)) return ResultType->SetNull(Result);
  // Truncates towards zero, so -2.9 gives -2. A value beyond int64 raises an error, where
  // DataFuncCeiling and DataFuncFloor give null for one beyond int32. The condition is a negated
  // range test so that NaN, which fails every comparison, raises as well.
  const double t = std::trunc(X.Type->GetDouble(X.Value));
  // -2^63 is exact as a double, 2^63 - 1 is not: compare with 2^63.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
    TdbRaise(kTdbeValueExceedsRange, {FormatArg(X.Type->SqlName()), FormatArg(u"function Int")});
  ResultType->SetInteger(Result, static_cast<int64_t>(t));
}

void DataFuncLog(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  // Natural logarithm. Zero, negative numbers and NaN all fail x > 0 and give null.
  PartialDouble(
      Result, X, ResultType, [](double x) { return x > 0; }, [](double x) { return std::log(x); });
}

void DataFuncSqrt(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  // Written as a negation so that NaN counts as inside the domain and comes back as NaN, while
  // DataFuncLog turns it into null.
  PartialDouble(
      Result, X, ResultType, [](double x) { return !(x < 0); },
      [](double x) { return std::sqrt(x); });
}

void DataFuncRound(TTdbDataValue& Result, TTdbDataArg X, TTdbDataArg Decimals,
                   const TTdbDataType* ResultType) {
  if (IsNullArg(X)) return ResultType->SetNull(Result);
  const double x = X.Type->GetDouble(X.Value);
  // Negative decimals round to the left of the point. For x = 1250 and d = -2 the scale is 0.01,
  // the scaled value 12.5 rounds half to even to 12, and dividing by the scale gives 1200.
  const int64_t d = IsNullArg(Decimals) ? 0 : IntOf(Decimals);
  // Beyond these a double has no digit left to round, or none left at all.
  if (d > 400 || !std::isfinite(x)) return ResultType->SetDouble(Result, x);
  if (d < -400) return ResultType->SetDouble(Result, 0.0);
  const double scale = std::pow(10.0, static_cast<double>(d));
  const double scaled = x * scale;
  // The power can still leave the range of a double for d within ±400. With d = 350 the scale is
  // infinite and x comes back unchanged; with d = -350 it is 0 and so is the result. With x =
  // 1e300 and d = 20 the scale is finite but the product overflows, and x is kept again.
  if (scale == 0 || !std::isfinite(scaled) || !std::isfinite(scale))
    return ResultType->SetDouble(Result, std::isfinite(scaled) ? 0.0 : x);
  ResultType->SetDouble(Result, dwRoundHalfEven(scaled) / scale);
}

// Gives a whole number from 0 to N - 1. Zero or a negative N gives 0, not an error.
void DataFuncRandom(TTdbDataValue& Result, TTdbDataArg N, const TTdbDataType* ResultType) {
  if (IsNullArg(N)) return ResultType->SetNull(Result);
  const int64_t n = IntOf(N);
  int64_t r = 0;
  // The system helper takes a 32-bit bound, so larger ones go to Random64. The order of the two
  // tests matters: negative numbers must not reach either cast to unsigned.
  if (n > 0 && n <= int64_t{std::numeric_limits<uint32_t>::max()})
    r = tvl::os::Random(static_cast<uint32_t>(n));
  else if (n > 0)
    r = static_cast<int64_t>(Random64(static_cast<uint64_t>(n)));
  ResultType->SetInteger(Result, r);
}

void DataFuncRealVal(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType) {
  if (IsNullArg(Text)) return ResultType->SetNull(Result);
  ResultType->SetDouble(Result, dwStrToDouble(Text.Type->GetWideString(Text.Value)));
}

void DataFuncDigitStr(TTdbDataValue& Result, TTdbDataArg X, const TTdbDataType* ResultType) {
  if (IsNullArg(X)) return ResultType->SetNull(Result);
  // The fraction is dropped before the conversion, so 12.9 is spelled as 12 and not rounded to 13.
  const int32_t n = TdbDoubleToInt32(std::trunc(X.Type->GetDouble(X.Value)));
  ResultType->SetAnsiString(Result, TdbSpellDigits(n));
}

void DataFuncStr(TTdbDataValue& Result, TTdbDataArg Value, TTdbDataArg Width, TTdbDataArg Decimals,
                 TTdbDataArg Thousands, TTdbDataArg Fill, TTdbDataArg DecimalChar,
                 const TTdbDataType* ResultType) {
  // The three character arguments are not part of this test. An empty text in them falls back to
  // character 0 for Thousands, a point for DecimalChar and a blank for Fill; of a longer text just
  // the first character counts.
  if (AnyNull({Value, Width, Decimals})) return ResultType->SetNull(Result);
  // An enum value is written as its text, without padding or number formatting. A null Width or
  // Decimals still makes the result null, because that test comes first.
  if (Value.Type->ColumnType() == kTdbColEnum)
    return ResultType->SetWideString(Result, Value.Type->GetWideString(Value.Value));
  std::string text;
  // A fill of character 0 would pad the text with zero bytes: pad with
  // blanks instead.
  TdbFormatNumber(Saturate32(IntOf(Width)), Saturate32(IntOf(Decimals)),
                  FirstAnsiChar(Thousands, '\0'), text, FirstAnsiChar(DecimalChar, '.'),
                  FirstAnsiChar(Fill, ' '), Value.Type->GetDouble(Value.Value));
  ResultType->SetAnsiString(Result, text);
}

void DataFuncHexStr(TTdbDataValue& Result, TTdbDataArg Value, TTdbDataArg Digits,
                    const TTdbDataType* ResultType) {
  if (IsNullArg(Value)) return ResultType->SetNull(Result);
  // The cast to unsigned shows negative numbers in two's complement, so -1 gives sixteen F digits.
  // It also makes the shift below bring in zeros, without which the loop would not end for
  // negative values.
  auto x = static_cast<uint64_t>(IntOf(Value));
  const int64_t minDigits = IsNullArg(Digits) ? 0 : std::clamp<int64_t>(IntOf(Digits), 0, 16);
  char16_t buf[16];
  int32_t n = 0;
  // Digits are written from the right end of the buffer. The loop runs at least once, so 0 gives
  // "0". Digits is a minimum and does not cut anything off: 255 with 4 digits writes "FF" into the
  // last two places, and the padding makes it "00FF".
  do {
    buf[15 - n++] = u"0123456789ABCDEF"[x & 15];
    x >>= 4;
  } while (x != 0);
  while (n < minDigits)
    buf[15 - n++] = u'0';
  ResultType->SetWideString(Result, std::u16string_view(buf + 16 - n, static_cast<size_t>(n)));
}

// ---------------------------------------------------------------------------
// Text

void DataFuncAscii(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType) {
  if (IsNullArg(Text)) return ResultType->SetNull(Result);
  const std::u16string s = Text.Type->GetWideString(Text.Value);
  // An empty text has no first character and gives null, so a result of 0 means a real character
  // 0.
  if (s.empty()) return ResultType->SetNull(Result);
  ResultType->SetInteger(Result, s[0]);
}

void DataFuncPos(TTdbDataValue& Result, TTdbDataArg Sub, TTdbDataArg Text,
                 const TTdbDataType* ResultType) {
  if (AnyNull({Sub, Text})) return ResultType->SetNull(Result);
  // The type of Sub decides the width in which both texts are read and searched. The position
  // counts bytes for ANSI and UTF-16 units otherwise.
  const int32_t pos =
      IsAnsiText(Sub.Type)
          ? dwPosExA(Sub.Type->GetAnsiString(Sub.Value), Text.Type->GetAnsiString(Text.Value))
          : dwPosEx(Sub.Type->GetWideString(Sub.Value), Text.Type->GetWideString(Text.Value));
  ResultType->SetInteger(Result, pos);
}

void DataFuncScan(TTdbDataValue& Result, TTdbDataArg Sub, TTdbDataArg Text,
                  const TTdbDataType* ResultType) {
  if (IsNullArg(Sub)) return ResultType->SetNull(Result);
  ResultType->SetInteger(Result, dwCountSubStr(Sub.Type->GetWideString(Sub.Value),
                                               Text.Type->GetWideString(Text.Value)));
}

void DataFuncLeftStr(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Count,
                     const TTdbDataType* ResultType) {
  if (IsNullArg(Text)) return ResultType->SetNull(Result);
  const int64_t count = IntOf(Count);
  // The clamp stops resize from lengthening the text with zero characters: "abc" stays "abc" for a
  // count of 5, and a negative count gives an empty text.
  EditText(Result, Text, ResultType, [count](auto& s) {
    s.resize(static_cast<size_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(s.size()))));
  });
}

void DataFuncRightStr(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Count,
                      const TTdbDataType* ResultType) {
  if (AnyNull({Text, Count})) return ResultType->SetNull(Result);
  const int64_t count = IntOf(Count);
  EditText(Result, Text, ResultType, [count](auto& s) {
    const auto keep =
        static_cast<size_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(s.size())));
    // What is erased is the front: for "abcde" and a count of 2, keep is 2 and the first three
    // characters go, leaving "de".
    s.erase(0, s.size() - keep);
  });
}

void DataFuncFillStr(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Pattern,
                     TTdbDataArg Length, const TTdbDataType* ResultType) {
  if (AnyNull({Text, Pattern, Length})) return ResultType->SetNull(Result);
  // The length is limited to what the result holds before the padding is built, so a huge request
  // costs no more memory than the result type allows. Text and pattern are handled as wide text
  // here, whatever their types.
  const int64_t length = std::min(IntOf(Length), ResultRoom(ResultType));
  ResultType->SetWideString(
      Result, TdbPadWithPattern(Text.Type->GetWideString(Text.Value),
                                Pattern.Type->GetWideString(Pattern.Value), Saturate32(length)));
}

void DataFuncChr(TTdbDataValue& Result, TTdbDataArg Code, const TTdbDataType* ResultType) {
  if (IsNullArg(Code)) return ResultType->SetNull(Result);
  // Just the low 16 bits count, so 65601 gives the same "A" as 65. The explicit length of 1 below
  // lets code 0 produce a text of one zero character instead of an empty one.
  const auto c = static_cast<char16_t>(IntOf(Code) & 0xFFFF);
  ResultType->SetWideString(Result, std::u16string_view(&c, 1));
}

void DataFuncLen(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType) {
  if (IsNullArg(Text)) return ResultType->SetNull(Result);
  const TTdbStringType* s = Text.Type->AsStringType();
  // A string type reports the length itself, which avoids building a copy of the text. Other types
  // are converted to text first, and its UTF-16 units are counted.
  ResultType->SetInteger(Result,
                         s ? s->GetLength(Text.Value)
                           : static_cast<int64_t>(Text.Type->GetWideString(Text.Value).size()));
}

void DataFuncLower(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType) {
  // There is no null test here: the argument goes to the result type's own operator unexamined.
  // The same holds for DataFuncUpper.
  ResultType->CalculateWith(duoStringLower, Result, Text.Value, Text.Type);
}

void DataFuncUpper(TTdbDataValue& Result, TTdbDataArg Text, const TTdbDataType* ResultType) {
  ResultType->CalculateWith(duoStringUpper, Result, Text.Value, Text.Type);
}

void DataFuncNTimes(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg N,
                    const TTdbDataType* ResultType) {
  if (AnyNull({Text, N})) return ResultType->SetNull(Result);
  const int64_t n = IntOf(N);
  const int64_t room = ResultRoom(ResultType);
  EditText(Result, Text, ResultType, [n, room](auto& s) {
    // This test also protects the division below from a size of zero.
    if (s.empty() || n < 1) return s.clear();
    // Only as many copies as the result holds (and one to cut from).
    const int64_t copies = std::min(n, room / static_cast<int64_t>(s.size()) + 1);
    // The loop must append a fixed copy: s += s would double the text in each round. It starts at
    // 1 because s already holds the first copy. For "abc", n = 1000 and room for 10, copies is 10
    // / 3 + 1 = 4, so 12 characters are built instead of 3000.
    const auto one = s;
    s.reserve(static_cast<size_t>(copies) * one.size());
    for (int64_t i = 1; i < copies; ++i)
      s += one;
  });
}

void DataFuncExchange(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Old, TTdbDataArg New,
                      const TTdbDataType* ResultType) {
  if (IsNullArg(Text)) return ResultType->SetNull(Result);
  std::u16string s = Text.Type->GetWideString(Text.Value);
  // A null in Old or New leaves the text as it was; only a null Text makes the result null.
  if (!IsNullArg(Old) && !IsNullArg(New))
    TdbReplaceAll(s, Old.Type->GetWideString(Old.Value), New.Type->GetWideString(New.Value));
  ResultType->SetWideString(Result, s);
}

void DataFuncSubString(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Start,
                       TTdbDataArg Length, const TTdbDataType* ResultType) {
  if (AnyNull({Text, Start, Length})) return ResultType->SetNull(Result);
  const int64_t start = IntOf(Start);
  const int64_t length = IntOf(Length);
  EditText(Result, Text, ResultType, [start, length](auto& s) {
    const auto size = static_cast<int64_t>(s.size());
    // Start counts from 1, and a start outside the text gives an empty text, not null. Checking it
    // first keeps rest at 1 or more. For "abcdef" and start 3, rest is 4: length 2 takes "cd", and
    // a negative length takes all of "cdef".
    if (start < 1 || start > size) return s.clear();
    const int64_t rest = size - start + 1;
    const int64_t take = length < 0 ? rest : std::min(length, rest);
    s = s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(take));
  });
}

void DataFuncTrim(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Char, bool Trailing,
                  bool Leading, const TTdbDataType* ResultType) {
  if (AnyNull({Text, Char})) return ResultType->SetNull(Result);
  // Just the first character of Char is trimmed, and an empty Char stands for a blank.
  const char16_t c = FirstChar(Char, u' ');
  if (IsAnsiText(Text.Type)) {
    std::string s = Text.Type->GetAnsiString(Text.Value);
    // The character goes through the code page; one it cannot hold occurs
    // nowhere in ANSI text.
    const auto& cp = tvl::locale::SystemAnsiCodePage();
    if (cp.CanHold(c)) TrimChar(s, static_cast<char>(cp.FromUnicode(c)), Trailing, Leading);
    return ResultType->SetAnsiString(Result, s);
  }
  std::u16string s = Text.Type->GetWideString(Text.Value);
  TrimChar(s, c, Trailing, Leading);
  ResultType->SetWideString(Result, s);
}

void DataFuncTrimBoth(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Char,
                      const TTdbDataType* ResultType) {
  DataFuncTrim(Result, Text, Char, true, true, ResultType);
}

// The flags are passed in the order Trailing, Leading, the reverse of how the text is read. Both
// are plain bools, so the compiler would not notice a swap.
void DataFuncTrimLeading(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Char,
                         const TTdbDataType* ResultType) {
  DataFuncTrim(Result, Text, Char, false, true, ResultType);
}

void DataFuncTrimTrailing(TTdbDataValue& Result, TTdbDataArg Text, TTdbDataArg Char,
                          const TTdbDataType* ResultType) {
  DataFuncTrim(Result, Text, Char, true, false, ResultType);
}

// ---------------------------------------------------------------------------
// Dates and times

void DataFuncExtractYear(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType) {
  DatePart(Result, Date, ResultType, [](TTdbDataArg A) { return TdbYearOf(DateOf(A)); });
}

void DataFuncExtractMonth(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType) {
  DatePart(Result, Date, ResultType, [](TTdbDataArg A) { return TdbMonthOf(DateOf(A)); });
}

void DataFuncExtractDay(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType) {
  DatePart(Result, Date, ResultType, [](TTdbDataArg A) { return TdbDayOf(DateOf(A)); });
}

// This and the three functions after it go through ExtractTimeOf, so an argument that is not of
// type Time is read as a time stamp.
void DataFuncExtractHour(TTdbDataValue& Result, TTdbDataArg T, const TTdbDataType* ResultType) {
  DatePart(Result, T, ResultType, [](TTdbDataArg A) { return TdbHourOf(ExtractTimeOf(A)); });
}

void DataFuncExtractMinute(TTdbDataValue& Result, TTdbDataArg T, const TTdbDataType* ResultType) {
  DatePart(Result, T, ResultType, [](TTdbDataArg A) { return TdbMinuteOf(ExtractTimeOf(A)); });
}

void DataFuncExtractSecond(TTdbDataValue& Result, TTdbDataArg T, const TTdbDataType* ResultType) {
  DatePart(Result, T, ResultType, [](TTdbDataArg A) { return TdbSecondOf(ExtractTimeOf(A)); });
}

void DataFuncExtractMillisecond(TTdbDataValue& Result, TTdbDataArg T,
                                const TTdbDataType* ResultType) {
  DatePart(Result, T, ResultType, [](TTdbDataArg A) { return TdbMilliSecondOf(ExtractTimeOf(A)); });
}

void DataFuncExtractWeek(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType) {
  DatePart(Result, Date, ResultType, [](TTdbDataArg A) { return TdbWeekOfYear(DateOf(A)); });
}

void DataFuncExtractWeekDay(TTdbDataValue& Result, TTdbDataArg Date,
                            const TTdbDataType* ResultType) {
  DatePart(Result, Date, ResultType, [](TTdbDataArg A) { return WeekDayNo(DateOf(A)); });
}

void DataFuncExtractWeekDayName(TTdbDataValue& Result, TTdbDataArg Date,
                                const TTdbDataType* ResultType) {
  // The null test is made here because DatePart stores its part as an integer, while this result
  // is a name.
  if (IsNullArg(Date)) return ResultType->SetNull(Result);
  ResultType->SetWideString(Result, TdbDayName(TdbDateToDayNumber(DateOf(Date))));
}

void DataFuncCombineDateTime(TTdbDataValue& Result, TTdbDataArg Date, TTdbDataArg Time,
                             const TTdbDataType* ResultType) {
  if (AnyNull({Date, Time})) return ResultType->SetNull(Result);
  TTdbTimeStamp ts;
  // Dividing by 10000 turns units of 100 ns into the milliseconds a time stamp holds and drops
  // anything finer. The last unit of a day, 863,999,999,999, gives 86,399,999, so the result fits
  // in int32.
  TdbSetTimeStamp(Date.Type->GetDate(Date.Value),
                  static_cast<int32_t>(Time.Type->GetTime(Time.Value) / 10000), ts);
  ResultType->SetTimeStamp(Result, ts);
}

void DataFuncMakeTime(TTdbDataValue& Result, TTdbDataArg Hour, TTdbDataArg Minute,
                      TTdbDataArg Second, TTdbDataArg Millisecond, const TTdbDataType* ResultType) {
  // Nulls are sorted out before encoding, so a null part gives a null result even if another part,
  // such as an hour of 99, is invalid.
  if (AnyNull({Hour, Minute, Second, Millisecond})) return ResultType->SetNull(Result);
  const int32_t ms =
      EncodeTimeOrRaise(IntOf(Hour), IntOf(Minute), IntOf(Second), IntOf(Millisecond));
  // The product needs int64: 1:30:00 is 5,400,000 ms and 54,000,000,000 units.
  ResultType->SetTime(Result, int64_t{ms} * 10000);
}

void DataFuncMakeDate(TTdbDataValue& Result, TTdbDataArg Year, TTdbDataArg Month, TTdbDataArg Day,
                      const TTdbDataType* ResultType) {
  if (AnyNull({Year, Month, Day})) return ResultType->SetNull(Result);
  ResultType->SetDate(Result, EncodeDateOrRaise(IntOf(Year), IntOf(Month), IntOf(Day)));
}

void DataFuncMakeDateTime(TTdbDataValue& Result, TTdbDataArg Year, TTdbDataArg Month,
                          TTdbDataArg Day, TTdbDataArg Hour, TTdbDataArg Minute, TTdbDataArg Second,
                          TTdbDataArg Millisecond, const TTdbDataType* ResultType) {
  if (AnyNull({Year, Month, Day, Hour, Minute, Second, Millisecond}))
    return ResultType->SetNull(Result);
  // The date is encoded before the time, so when both are invalid the date error is the one
  // reported.
  const int32_t date = EncodeDateOrRaise(IntOf(Year), IntOf(Month), IntOf(Day));
  const int32_t ms =
      EncodeTimeOrRaise(IntOf(Hour), IntOf(Minute), IntOf(Second), IntOf(Millisecond));
  TTdbTimeStamp ts;
  TdbSetTimeStamp(date, ms, ts);
  ResultType->SetTimeStamp(Result, ts);
}

void DataFuncTimeStr(TTdbDataValue& Result, TTdbDataArg Time, TTdbDataArg Precision,
                     const TTdbDataType* ResultType) {
  if (IsNullArg(Time)) return ResultType->SetNull(Result);
  const auto ms = static_cast<int32_t>(Time.Type->GetTime(Time.Value) / 10000);
  // A null Precision is allowed here and counts as 3, through TimePrecision.
  SetAnsiResult(Result, TdbTimeToStr(ms, TimePrecision(Precision)), ResultType);
}

void DataFuncDateStr(TTdbDataValue& Result, TTdbDataArg Date, const TTdbDataType* ResultType) {
  if (IsNullArg(Date)) return ResultType->SetNull(Result);
  SetAnsiResult(Result, TdbDateToStr(Date.Type->GetDate(Date.Value)), ResultType);
}

void DataFuncDateTimeStr(TTdbDataValue& Result, TTdbDataArg Stamp, TTdbDataArg Precision,
                         const TTdbDataType* ResultType) {
  // Unlike in DataFuncTimeStr, a null Precision makes the whole result null; the default of 3 is
  // reached with a precision of 0.
  if (AnyNull({Stamp, Precision})) return ResultType->SetNull(Result);
  SetAnsiResult(Result,
                TdbTimeStampToStr(Stamp.Type->GetTimeStamp(Stamp.Value), TimePrecision(Precision)),
                ResultType);
}

void DataFuncCurrentDate(TTdbDataValue& Result, const TTdbDataType* ResultType) {
  ResultType->SetDate(Result, TdbToday());
}

void DataFuncCurrentTime(TTdbDataValue& Result, const TTdbDataType* ResultType) {
  ResultType->SetTime(Result, TdbCurrentTime());
}

void DataFuncCurrentTimestamp(TTdbDataValue& Result, const TTdbDataType* ResultType) {
  TTdbTimeStamp ts;
  // Date and time come from a single TdbNow call, so they belong to the same moment, which
  // separate calls for date and time around midnight would not ensure.
  TdbDateTimeToTimeStamp(ts, TdbNow());
  ResultType->SetTimeStamp(Result, ts);
}

void DataFuncNewGuid(TTdbDataValue& Result, const TTdbDataType* ResultType) {
  // The GUID is complete before SetGuid is called, so a failing random source throws with Result
  // still unchanged.
  ResultType->SetGuid(Result, NewGuid());
}

}  // namespace tdb
