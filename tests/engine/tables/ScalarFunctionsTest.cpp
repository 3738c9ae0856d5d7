/*
 * Checks the engine's scalar functions for numbers, text, dates, times and GUIDs, both through
 * their registry and by direct calls to the routines. Most tests are tables: a row's setters write
 * the arguments into owned values, a Call runs the function, and a Check reads the result with the
 * type the Call hands back. Rows without a Check expect an exception instead. Registered and
 * Routine give both ways of calling the same shape, so RunCases handles them alike. Display
 * formats and the clock are shared by the whole process, so the tests run in a fixture that resets
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbDate.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwUtils.h"
#include "engine/tables/TdbDataFuncs.h"
#include "platform/os/Random.h"
#include "tests/engine/core/ValueTestHelpers.h"

using namespace tdb;
using namespace tdb::valuetest;

namespace {

// ---------------------------------------------------------------------------
// A table row calls one routine on arguments written by their setters and
// checks the result, or the engine error (0: a plain exception) and message.

struct TArg {
  // The type goes with the value all the way: it is handed to the setter that writes the argument
  // and then to the routine that reads it.
  const TTdbDataType* Type;
  // Runs inside RunCases, once the value it writes to exists, so a row can be built without owning
  // any engine value.
  Setter Set;
};

// Calls a routine; answers the result type it wrote through.
using Call = std::function<const TTdbDataType*(TTdbDataValue&, const std::vector<TTdbDataArg>&,
                                               const TTdbDataType*)>;

// The index pack turns the argument vector into separate parameters: with I = 0, 1 the call
// becomes Fn(R, A[0], A[1], RT). The vector must hold at least as many arguments as there are
// indexes, because A[I] does no range check.
template <size_t... I, typename F>
Call RoutineOf(F Fn, std::index_sequence<I...>) {
  // Fn is captured by value, since the returned Call outlives this function's parameters.
  return [Fn](TTdbDataValue& R, const std::vector<TTdbDataArg>& A, const TTdbDataType* RT) {
    Fn(R, A[I]..., RT);
    return RT;
  };
}
// A routine of N arguments.
template <size_t N, typename F>
Call Routine(F Fn) {
  // N has to be given by the caller because F alone does not tell how many arguments come between
  // the result and the result type. Routine<2>(DataFuncRound) yields the indexes 0 and 1.
  return RoutineOf(Fn, std::make_index_sequence<N>{});
}

// A function of the registry, found by name and called through Calculate;
// without a result type it takes the one CalcResultType gives.
Call Registered(std::u16string Name) {
  // The name is looked up at each call and not when the Call is built, so a failed lookup is
  // reported under the trace label of the row being run.
  return [Name](TTdbDataValue& R, const std::vector<TTdbDataArg>& A, const TTdbDataType* RT) {
    const TTdbDataFunc* f = nullptr;
    // EXPECT is used here because the ASSERT macros return without a value, which a lambda that
    // answers a type cannot do.
    EXPECT_TRUE(TTdbDataFunc::FindDataFunc(Name, f)) << Utf8(Name);
    // Calculate takes values and types as two parallel lists, so both are filled in one loop to
    // keep the same order. The value pointers refer into A and are used only during this call.
    std::vector<const TTdbDataValue*> values;
    std::vector<const TTdbDataType*> types;
    for (const TTdbDataArg& a : A) {
      values.push_back(&a.Value);
      types.push_back(a.Type);
    }
    // Only a missing type is replaced. A row can therefore name its own result type to test a
    // limit, as the FillStr row with WStr(4) does. The type in use is returned so that the Check
    // reads the result with the type it was written with.
    if (!RT) RT = f->CalcResultType(types);
    f->Calculate(values, types, R, RT);
    return RT;
  };
}

// One row of a table. The constructor gives the error and message defaults, so a row for a normal
// result ends with its Check, and a row for an error writes {} in that place and then the error
// number.
struct TCase {
  TCase(const char* ALabel, Call AFn, std::vector<TArg> AArgs, const TTdbDataType* AResultType,
        Check AExpect, int16_t AError = 0, std::u16string AMessage = {})
      : Label(ALabel),
        Fn(std::move(AFn)),
        Args(std::move(AArgs)),
        ResultType(AResultType),
        Expect(std::move(AExpect)),
        Error(AError),
        Message(std::move(AMessage)) {}

  const char* Label;
  Call Fn;
  // The number of arguments must suit Fn: a Call made by Routine<N> indexes N of them.
  std::vector<TArg> Args;
  const TTdbDataType* ResultType;  // nullptr: the registry's
  Check Expect;                    // empty: an error is expected
  int16_t Error = 0;
  std::u16string Message;
};

// Runs the rows in order, each with fresh arguments and a fresh result, so nothing a routine
// writes can reach the next row. A failed EXPECT does not stop the loop, and the label in the
// trace tells which row it came from.
void RunCases(const std::vector<TCase>& Cases) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Label);
    // Each value is allocated on its own, so its address stays the same while the vector grows.
    // The vector is declared before args and is therefore destroyed after it.
    std::vector<std::unique_ptr<TOwnedValue>> values;
    std::vector<TTdbDataArg> args;
    for (const TArg& a : c.Args) {
      values.push_back(std::make_unique<TOwnedValue>());
      // The value has to be written before the argument is built from it in the next step.
      a.Set(a.Type, *values.back());
      args.push_back({*values.back(), a.Type});
    }
    TOwnedValue result;
    // An empty std::function tests as false, which is how a row written with {} reaches the error
    // branch.
    if (c.Expect) {
      // The returned type is used for the check, not c.ResultType, because that one is null in
      // rows that leave the choice to the registry.
      const TTdbDataType* resultType = c.Fn(result, args, c.ResultType);
      EXPECT_TRUE(c.Expect(resultType, result));
    } else {
      // The call is wrapped in a lambda so that ExpectOutcome makes it and can deal with the
      // exception itself.
      ExpectOutcome([&] { c.Fn(result, args, c.ResultType); }, {}, nullptr, result, c.Error,
                    c.Message);
    }
  }
}

// For results that are not exact in binary, such as the sine of pi/2 or a value rounded to 2.68.
// The tolerance is absolute, so it suits values of small size; rows with exact results use IsReal.
// A null fails at once, before GetDouble is asked for a number.
Check Near(double X) {
  return [X](const TTdbDataType* t, const TTdbDataValue& v) {
    return !t->IsNull(v) && std::fabs(t->GetDouble(v) - X) < 1e-12;
  };
}

// Argument and result types.
const TTdbDataType* const F = Type(kTdbColFloat);
// Serves the row where a null argument meets a result type that cannot hold null: Abs then gives 0
// instead of null.
const TTdbDataType* const FNotNull = Type(kTdbColFloat, false);
const TTdbDataType* const L = Type(kTdbColLongInt);
const TTdbDataType* const I64 = Type(kTdbColInt64);
const TTdbDataType* const B = Type(kTdbColByte);
const TTdbDataType* const D = Type(kTdbColDate);
const TTdbDataType* const DT = Type(kTdbColDateTime);
const TTdbDataType* const T = Type(kTdbColTime);
// The length 0 here and in A does not cut text to nothing: rows below read whole texts through
// these types. Rows about a length limit use a type with a real length, such as WStr(4) or
// Str(255).
const TTdbDataType* const W = WStr(0);
const TTdbDataType* const A = Str(0);

TArg Fl(double X) {
  return {F, Real(X)};
}
// Whole numbers are always passed as 64-bit values, even where the registry lists a byte or a
// 16-bit parameter. That lets rows pass numbers too large for the parameter, such as an hour of
// 2^32 + 5.
TArg In(int64_t X) {
  return {I64, Int(X)};
}
TArg Wi(std::u16string X) {
  return {W, Text(std::move(X))};
}
// The bytes are read in a code page, not as UTF-8: in the rows below the single byte F5 stands for
// the letter U+0151.
TArg An(std::string X) {
  return {A, Ansi(std::move(X))};
}
// The parameter hides the Type helper inside this function, so the braces hold the type that was
// passed in.
TArg NullOf(const TTdbDataType* Type) {
  return {Type, Null()};
}

// Thursday, 7 March 2024, 13:45:30.250.
const int32_t kDate = Day(2024, 3, 7);
const TTdbTimeStamp kStamp = Stamp(2024, 3, 7, 13, 45, 30, 250);
// The value is widened to 64 bits before the multiplication, so the product is not limited to the
// range of a 32-bit integer.
const int64_t kTime = int64_t{TdbEncodeTime(13, 45, 30, 250)} * 10000;

// Formats and clock are process-wide: every test leaves them as at start.
class ScalarFunctions : public ::testing::Test {
 protected:
  // Set again before each test as well, so the expected date and time texts do not depend on what
  // ran earlier in the process.
  void SetUp() override { TdbSetDateTimeFormats(3, 3); }
  void TearDown() override {
    TdbSetDateTimeFormats(3, 3);
    // Takes SteppingClock out again. TearDown also runs when an ASSERT has ended the test early,
    // so a failure cannot leave the stepping clock to later tests.
    TdbSetClock(nullptr);
  }
};

// ---------------------------------------------------------------------------
// Registry.

TEST_F(ScalarFunctions, RegistryNamesParametersAndResultTypes) {
  // Short names for the type codes keep each function on one table row.
  const int16_t f = kTdbColFloat, w = kTdbColWideString, l = kTdbColLongInt, i64 = kTdbColInt64,
                d = kTdbColDate, dt = kTdbColDateTime, t = kTdbColTime, b = kTdbColByte,
                i16 = kTdbColInt16, s = kTdbColString;
  // Each row is the full contract of one registered function. Params lists every parameter, and
  // Min is smaller where the last ones may be left out: MakeTime has four but needs only two.
  // Registered and Calculated differ for DayOfWeek, which is registered as ANSI text but
  // calculates a wide string of length 20.
  const struct {
    const char16_t* Name;
    TTdbDataFuncId Id;
    const char16_t* Class;
    std::vector<int16_t> Params;
    int16_t Min;
    int16_t Registered;
    int16_t Calculated;  // CalcResultType's code; for strings with Length
    // 0 means that no length is compared, either because the result is not text or because its
    // length follows from an argument, as with LeftStr.
    int32_t Length;
  } cases[] = {
      {u"Sin", dfiSin, u"Math", {f}, 1, f, f, 0},
      {u"Cos", dfiCos, u"Math", {f}, 1, f, f, 0},
      {u"ArcTan", dfiAtan, u"Math", {f}, 1, f, f, 0},
      {u"Ascii", dfiAscii, u"String", {w}, 1, l, l, 0},
      {u"Pos", dfiPos, u"String", {w, w}, 2, l, l, 0},
      {u"Scan", dfiScan, u"String", {w, w}, 2, l, l, 0},
      {u"LeftStr", dfiLeftStr, u"String", {w, l}, 2, w, w, 0},
      {u"RightStr", dfiRightStr, u"String", {w, l}, 2, w, w, 0},
      {u"FillStr", dfiFillStr, u"String", {w, w, l}, 2, w, w, 0},
      {u"HexStr", dfiHexStr, u"String", {l, i64}, 1, w, w, 16},
      {u"Year", dfiYear, u"DateTime", {d}, 1, i16, i16, 0},
      {u"Month", dfiMonth, u"DateTime", {d}, 1, b, b, 0},
      {u"Week", dfiWeek, u"DateTime", {d}, 1, b, b, 0},
      {u"Day", dfiDay, u"DateTime", {d}, 1, b, b, 0},
      {u"DayOfWeek", dfiDayOfWeek, u"DateTime", {d}, 1, s, w, 20},
      {u"WeekDayNo", dfiWeekDayNo, u"DateTime", {d}, 1, b, b, 0},
      {u"Hour", dfiHour, u"DateTime", {dt}, 1, b, b, 0},
      {u"Minute", dfiMinute, u"DateTime", {dt}, 1, b, b, 0},
      {u"Second", dfiSecond, u"DateTime", {dt}, 1, b, b, 0},
      {u"Millisecond", dfiMillisecond, u"DateTime", {dt}, 1, i16, i16, 0},
      {u"CombineDateTime", dfiCombineDateTime, u"DateTime", {d, t}, 2, dt, dt, 0},
      {u"MakeTime", dfiMakeTime, u"DateTime", {b, b, b, i16}, 2, t, t, 0},
      {u"MakeDate", dfiMakeDate, u"DateTime", {i16, b, b}, 3, d, d, 0},
      {u"MakeDateTime", dfiMakeTimeStamp, u"DateTime", {i16, b, b, b, b, b, i16}, 5, dt, dt, 0},
      {u"TimeStr", dfiTimeStr, u"DateTime", {t, b}, 1, s, s, 20},
      {u"DateStr", dfiDateStr, u"DateTime", {d}, 1, s, s, 40},
      {u"DateTimeStr", dfiDateTimeStr, u"DateTime", {dt, b}, 1, s, s, 60},
      {u"NewGuid", dfiNewGuid, u"", {}, 0, kTdbColGuid, kTdbColGuid, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.Name));
    const TTdbDataFunc* fn = nullptr;
    // ASSERT is needed here because the following lines use fn. It ends the whole test, so the
    // rows after a missing function are not looked at.
    ASSERT_TRUE(TTdbDataFunc::FindDataFunc(c.Name, fn));
    EXPECT_EQ(fn->Name(), c.Name);
    EXPECT_EQ(fn->Id(), c.Id);
    EXPECT_EQ(fn->ClassName(), c.Class);
    EXPECT_EQ(fn->MinParams(), c.Min);
    // Must hold before the loop below, which runs up to MaxParams and indexes c.Params with the
    // same counter.
    ASSERT_EQ(fn->MaxParams(), static_cast<int16_t>(c.Params.size()));
    std::vector<const TTdbDataType*> types;
    for (int32_t i = 0; i < fn->MaxParams(); ++i) {
      EXPECT_EQ(fn->GetParameterColumnType(i), c.Params[i]);
      // The arguments are built from the row's own codes, all nullable and at level 6, which is
      // the level the result is checked for further down.
      types.push_back(TTdbDataType::GetDataType(c.Params[i], true, 100, 6));
    }
    EXPECT_EQ(fn->ResultColumnType(), c.Registered);
    const TTdbDataType* result = fn->CalcResultType(types);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ColumnType(), c.Calculated);
    // NewGuid is the one function in the table whose result type cannot be null; the rest can
    // answer null.
    EXPECT_EQ(result->Nullable(), c.Id != dfiNewGuid);
    EXPECT_EQ(result->Level(), 6);
    // Rows with 0 are skipped, so AsStringType is only used on results that are text.
    if (c.Length) {
      EXPECT_EQ(result->AsStringType()->MaxLength(), c.Length);
    }
  }
}

TEST_F(ScalarFunctions, RegistryLookupAndResultTypeOfTextFunctions) {
  const TTdbDataFunc* fn = nullptr;
  // Names compare without case and accents.
  for (const char16_t* name : {u"sin", u"LEFTSTR", u"D\u00E1y", u"makedatetime"})
    EXPECT_TRUE(TTdbDataFunc::FindDataFunc(name, fn)) << Utf8(name);
  // Near misses that must not be found: a function that is not registered, an empty name, a name
  // that resembles the id dfiMakeTimeStamp although the function is registered as MakeDateTime,
  // and a name with a trailing blank.
  for (const char16_t* name : {u"Tan", u"", u"MakeTimeStamp", u"Sin "}) {
    // Gives fn a non-null value that is never dereferenced. Without it the null check below could
    // pass merely because fn was null already, and would not prove that a failed lookup clears it.
    fn = reinterpret_cast<const TTdbDataFunc*>(&name);
    EXPECT_FALSE(TTdbDataFunc::FindDataFunc(name, fn)) << Utf8(name);
    EXPECT_EQ(fn, nullptr);
  }
  // The text functions give the type of their first argument; the float
  // functions keep four decimals.
  for (const char16_t* name : {u"LeftStr", u"RightStr", u"FillStr"}) {
    ASSERT_TRUE(TTdbDataFunc::FindDataFunc(name, fn));
    // One list serves all three functions. The comparison below is between pointers, so it also
    // relies on Str(30) answering the same type object each time.
    const std::vector<const TTdbDataType*> types = {Str(30), L, L};
    EXPECT_EQ(fn->CalcResultType(types), Str(30)) << Utf8(name);
  }
  ASSERT_TRUE(TTdbDataFunc::FindDataFunc(u"Cos", fn));
  const std::vector<const TTdbDataType*> types = {F};
  // The cast relies on Cos giving a float type, which the registry table above checks.
  EXPECT_EQ(static_cast<const TTdbFloatType*>(fn->CalcResultType(types))->Scale(), 4);
}

// Pos needs two arguments and gets one, with values and types of equal length, so the only thing
// wrong with the call is the count.
TEST_F(ScalarFunctions, CalculateRefusesTooFewArguments) {
  const TTdbDataFunc* fn = nullptr;
  ASSERT_TRUE(TTdbDataFunc::FindDataFunc(u"Pos", fn));
  TOwnedValue sub;
  W->SetWideString(sub, u"a");
  const std::vector<const TTdbDataValue*> values = {&sub};
  const std::vector<const TTdbDataType*> types = {W};
  TOwnedValue result;
  EXPECT_THROW(fn->Calculate(values, types, result, L), EdwPreconditionFailed);
  // Parameter indexes start at 0, so the two parameters of Pos are 0 and 1, and 2 is the first
  // index out of range.
  EXPECT_THROW(fn->GetParameterColumnType(2), EdwPreconditionFailed);
}

// ---------------------------------------------------------------------------
// Numbers.

TEST_F(ScalarFunctions, NumberFunctions) {
  // These three go through the registry and pass nullptr as result type; the functions below are
  // called directly, so their rows must name one.
  const Call sin = Registered(u"Sin"), cos = Registered(u"Cos"), atan = Registered(u"ArcTan");
  // Ceiling and Floor answer null outside the 32-bit integer range: 3e9 is above 2147483647 and
  // gives null, while 2147483647 itself passes. Int covers 64 bits and raises error 81 instead.
  // Its limits are uneven: -2^63 is the smallest 64-bit integer and is accepted, but 2^63 is one
  // more than the largest and is refused.
  const Call abs = Routine<1>(DataFuncAbs), ceil = Routine<1>(DataFuncCeiling),
             floor = Routine<1>(DataFuncFloor), exp = Routine<1>(DataFuncExp),
             frac = Routine<1>(DataFuncFrac), intp = Routine<1>(DataFuncInt),
             log = Routine<1>(DataFuncLog), sqrt = Routine<1>(DataFuncSqrt),
             round = Routine<2>(DataFuncRound), realVal = Routine<1>(DataFuncRealVal);
  // Round sends halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Negative decimals round
  // left of the point, so 1250 with -2 is 12.5 hundreds and becomes 1200. A fractional count is
  // cut, so 2.9 works as 2, and a null count works as 0. Extreme counts must not overflow: 400
  // decimals leave 1e300 as it is, and -500 turns 123 into 0. Log and Sqrt answer null outside
  // their domain, whereas text that is not a number makes RealVal throw.
  RunCases({
      {"Sin 0", sin, {Fl(0)}, nullptr, IsReal(0)},
      {"Sin pi/2", sin, {Fl(std::numbers::pi / 2)}, nullptr, Near(1)},
      {"Sin of an integer", sin, {In(0)}, nullptr, IsReal(0)},
      {"Sin null", sin, {NullOf(F)}, nullptr, IsNull()},
      {"Cos 0", cos, {Fl(0)}, nullptr, IsReal(1)},
      {"ArcTan 1", atan, {Fl(1)}, nullptr, Near(std::numbers::pi / 4)},
      {"ArcTan null", atan, {NullOf(F)}, nullptr, IsNull()},
      {"Abs", abs, {Fl(-2.5)}, F, IsReal(2.5)},
      {"Abs of an integer", abs, {In(-7)}, F, IsReal(7)},
      {"Abs null, nullable result", abs, {NullOf(F)}, F, IsNull()},
      {"Abs null, result not nullable", abs, {NullOf(F)}, FNotNull, IsReal(0)},
      {"Ceiling up", ceil, {Fl(2.1)}, F, IsReal(3)},
      {"Ceiling negative", ceil, {Fl(-2.1)}, F, IsReal(-2)},
      {"Ceiling 3e9", ceil, {Fl(3e9)}, F, IsNull()},
      {"Ceiling at int32 max", ceil, {Fl(2147483647)}, F, IsReal(2147483647)},
      {"Ceiling null", ceil, {NullOf(F)}, F, IsNull()},
      {"Floor negative", floor, {Fl(-2.1)}, F, IsReal(-3)},
      {"Floor at int32 min", floor, {Fl(-2147483648.0)}, F, IsReal(-2147483648.0)},
      {"Floor below int32", floor, {Fl(-2147483649.0)}, F, IsNull()},
      {"Exp 0", exp, {Fl(0)}, F, IsReal(1)},
      {"Exp 1", exp, {Fl(1)}, F, Near(std::numbers::e)},
      {"Frac keeps the sign", frac, {Fl(-2.75)}, F, IsReal(-0.75)},
      {"Frac of a whole number", frac, {Fl(4)}, F, IsReal(0)},
      {"Int truncates", intp, {Fl(-2.9)}, I64, IsInt(-2)},
      {"Int into a float", intp, {Fl(7.9)}, F, IsReal(7)},
      {"Int at -2^63", intp, {Fl(-9223372036854775808.0)}, I64, IsInt(INT64_MIN)},
      {"Int at 2^63",
       intp,
       {Fl(9223372036854775808.0)},
       I64,
       {},
       81,
       u"Value %s of type %s exceeds the allowed range from %s to %s"},
      {"Int of 1e19", intp, {Fl(1e19)}, I64, {}, 81},
      {"Int null", intp, {NullOf(F)}, I64, IsNull()},
      {"Log e", log, {Fl(std::numbers::e)}, F, Near(1)},
      {"Log 0", log, {Fl(0)}, F, IsNull()},
      {"Log negative", log, {Fl(-1)}, F, IsNull()},
      {"Sqrt 9", sqrt, {Fl(9)}, F, IsReal(3)},
      {"Sqrt 0", sqrt, {Fl(0)}, F, IsReal(0)},
      {"Sqrt negative", sqrt, {Fl(-1)}, F, IsNull()},
      {"Round half to even down", round, {Fl(2.5), In(0)}, F, IsReal(2)},
      {"Round half to even up", round, {Fl(3.5), In(0)}, F, IsReal(4)},
      {"Round to decimals", round, {Fl(2.675), In(2)}, F, Near(2.68)},
      {"Round to hundreds", round, {Fl(1250), In(-2)}, F, IsReal(1200)},
      {"Round null decimals", round, {Fl(2.7), NullOf(I64)}, F, IsReal(3)},
      {"Round float decimals", round, {Fl(2.675), Fl(2.9)}, F, Near(2.68)},
      {"Round null value", round, {NullOf(F), In(2)}, F, IsNull()},
      {"Round too many decimals", round, {Fl(1e300), In(400)}, F, IsReal(1e300)},
      {"Round huge decimals", round, {Fl(1.5), In(INT64_MAX)}, F, IsReal(1.5)},
      {"Round nothing left", round, {Fl(123), In(-500)}, F, IsReal(0)},
      {"RealVal", realVal, {Wi(u" -1.5e2 ")}, F, IsReal(-150)},
      {"RealVal ANSI", realVal, {An("0.25")}, F, IsReal(0.25)},
      {"RealVal null", realVal, {NullOf(W)}, F, IsNull()},
      {"RealVal decimal comma", realVal, {Wi(u"1,5")}, F, {}, 0, u"Invalid double: \"1,5\""},
  });
}

TEST_F(ScalarFunctions, NumberTextFunctions) {
  // The digit count of HexStr is a minimum, not a width to cut to: ABCDE stays whole with a count
  // of 2. It is capped at 16, the digits of a 64-bit value, so a count of 20 gives 16 digits.
  // Negative numbers appear in two's complement, so -1 is sixteen times F.
  const Call hex = Registered(u"HexStr"), digits = Routine<1>(DataFuncDigitStr),
             str = Routine<6>(DataFuncStr);
  // Long enough for the rows that use it. The DigitStr row for 1e12 spells out 2147483647, the
  // largest 32-bit integer, which takes 50 characters, so that row brings a longer type.
  const TTdbDataType* const ansi = Str(40);
  // Members are numbered from 1, so the value 2 in the Str row reads as Green.
  const TTdbEnumType* colour = TTdbDataType::GetEnumType(true, false, u"Red,Green", u',', 0, 6);
  // After the value, Str takes width, decimals, thousands separator, fill and decimal separator.
  // Empty texts mean no thousands separator, a blank as fill and a point for decimals: 3.14159
  // with width 8 and 2 decimals is 3.14 after four blanks. Only the first character of the fill
  // counts, so "*x" pads 42 to ***42. DigitStr drops both the fraction and the sign.
  RunCases({
      {"HexStr padded", hex, {In(255), In(4)}, nullptr, IsText(u"00FF")},
      {"HexStr digits beyond 16", hex, {In(255), In(20)}, nullptr, IsText(u"00000000000000FF")},
      {"HexStr shorter than the value", hex, {In(0xABCDE), In(2)}, nullptr, IsText(u"ABCDE")},
      {"HexStr negative", hex, {In(-1), In(0)}, nullptr, IsText(u"FFFFFFFFFFFFFFFF")},
      {"HexStr zero", hex, {In(0), In(0)}, nullptr, IsText(u"0")},
      {"HexStr negative digits", hex, {In(10), In(-3)}, nullptr, IsText(u"A")},
      {"HexStr null digits", hex, {In(255), NullOf(I64)}, nullptr, IsText(u"FF")},
      {"HexStr null", hex, {NullOf(I64), In(4)}, nullptr, IsNull()},
      {"DigitStr", digits, {Fl(12.9)}, ansi, IsAnsi("one*two")},
      {"DigitStr negative", digits, {Fl(-305)}, ansi, IsAnsi("three*zero*five")},
      {"DigitStr beyond 32 bits",
       digits,
       {Fl(1e12)},
       Str(200),
       IsAnsi("two*one*four*seven*four*eight*three*six*four*seven")},
      {"DigitStr null", digits, {NullOf(F)}, ansi, IsNull()},
      {"Str with separators",
       str,
       {Fl(1234567.891), In(0), In(2), Wi(u"."), Wi(u""), Wi(u",")},
       ansi,
       IsAnsi("1.234.567,89")},
      {"Str padded with blanks by default",
       str,
       {Fl(3.14159), In(8), In(2), Wi(u""), Wi(u""), Wi(u"")},
       ansi,
       IsAnsi("    3.14")},
      {"Str of an integer with a fill",
       str,
       {In(42), In(5), In(0), An(""), An("*x"), An("")},
       ansi,
       IsAnsi("***42")},
      {"Str wide fill through the code page",
       str,
       {In(7), In(3), In(0), Wi(u""), Wi(u"\u0151"), Wi(u"")},
       ansi,
       IsAnsi("\xF5\xF5"
              "7")},
      {"Str of an enumeration",
       str,
       {{colour, Int(2)}, In(0), In(0), Wi(u""), Wi(u""), Wi(u"")},
       W,
       IsText(u"Green")},
      {"Str null width",
       str,
       {Fl(1), NullOf(I64), In(0), Wi(u""), Wi(u""), Wi(u"")},
       ansi,
       IsNull()},
      {"Str null value", str, {NullOf(F), In(5), In(0), Wi(u""), Wi(u""), Wi(u"")}, ansi, IsNull()},
  });
}

TEST_F(ScalarFunctions, RandomStaysBelowItsBound) {
  // A fixed seed keeps the draws repeatable, so a failure can be reproduced. The scope is declared
  // after the generator and so ends before it, which means the generator outlives its use as the
  // source.
  tvl::os::SeededRandom seeded(20260105);
  tvl::os::ScopedRandomSource scope(seeded);
  const int64_t kBig = int64_t{1} << 40;
  // The bounds cover the edges: 1 leaves 0 as the only result, 4294967295 is the largest 32-bit
  // value, 2^40 needs more than 32 bits, and INT64_MAX is the largest bound that can be passed.
  for (const int64_t bound : {int64_t{1}, int64_t{7}, int64_t{4294967295}, kBig, INT64_MAX}) {
    SCOPED_TRACE(bound);
    TOwnedValue n, r;
    I64->SetInteger(n, bound);
    bool beyond32 = false;
    for (int i = 0; i < 200; ++i) {
      DataFuncRandom(r, {n, I64}, I64);
      const int64_t x = I64->GetInteger(r);
      ASSERT_GE(x, 0);
      ASSERT_LT(x, bound);
      // With the bound 2^40 about one draw in 256 falls within 32 bits, so 200 even draws that all
      // do so are practically impossible. A generator that filled only the low 32 bits would leave
      // this flag false.
      beyond32 |= x > int64_t{UINT32_MAX};
    }
    // Bounds above 32 bits reach above 32 bits, not just their low part.
    if (bound >= kBig) {
      EXPECT_TRUE(beyond32);
    }
  }
  // A bound of zero or less has no valid range and gives 0 rather than an error; only a null bound
  // gives null.
  RunCases({
      {"Random 0", Routine<1>(DataFuncRandom), {In(0)}, I64, IsInt(0)},
      {"Random negative", Routine<1>(DataFuncRandom), {In(-5)}, I64, IsInt(0)},
      {"Random null", Routine<1>(DataFuncRandom), {NullOf(I64)}, I64, IsNull()},
  });
}

// ---------------------------------------------------------------------------
// Text.

TEST_F(ScalarFunctions, TextSearchFunctions) {
  // Pos answers a position counted from 1, so 0 is free to mean "not found", also for an empty
  // search text. Scan counts matches and moves on by one character after each, so "aa" occurs
  // twice in "aaa". They differ on a null text to search in: Pos gives null, Scan gives 0.
  const Call ascii = Registered(u"Ascii"), pos = Registered(u"Pos"), scan = Registered(u"Scan"),
             len = Routine<1>(DataFuncLen), chr = Routine<1>(DataFuncChr);
  // Room for exactly the one character that Chr produces.
  const TTdbDataType* const w1 = WStr(1);
  // ANSI arguments go through the code page before they are compared or measured: byte F5 has the
  // code 0x151 and is found in wide text as U+0151. Chr keeps only the low 16 bits, so 0x10151
  // becomes 0x151. Ascii has no character to report for an empty text and answers null, while Len
  // gives 0 for it.
  RunCases({
      {"Ascii", ascii, {Wi(u"AB")}, nullptr, IsInt(65)},
      {"Ascii of a wide letter", ascii, {Wi(u"\u0151")}, nullptr, IsInt(0x151)},
      {"Ascii of ANSI text reads the code page", ascii, {An("\xF5")}, nullptr, IsInt(0x151)},
      {"Ascii empty", ascii, {Wi(u"")}, nullptr, IsNull()},
      {"Ascii null", ascii, {NullOf(W)}, nullptr, IsNull()},
      {"Pos", pos, {Wi(u"b"), Wi(u"abcb")}, nullptr, IsInt(2)},
      {"Pos absent", pos, {Wi(u"x"), Wi(u"abc")}, nullptr, IsInt(0)},
      {"Pos empty", pos, {Wi(u""), Wi(u"abc")}, nullptr, IsInt(0)},
      {"Pos ANSI is exact", pos, {An("B"), Wi(u"abc")}, nullptr, IsInt(0)},
      {"Pos ANSI in wide text", pos, {An("\xF5r"), Wi(u"t\u0151r")}, nullptr, IsInt(2)},
      {"Pos null text", pos, {Wi(u"a"), NullOf(W)}, nullptr, IsNull()},
      {"Pos null sub", pos, {NullOf(W), Wi(u"a")}, nullptr, IsNull()},
      {"Scan overlapping", scan, {Wi(u"aa"), Wi(u"aaa")}, nullptr, IsInt(2)},
      {"Scan", scan, {Wi(u"ab"), Wi(u"abcabab")}, nullptr, IsInt(3)},
      {"Scan empty", scan, {Wi(u""), Wi(u"aaa")}, nullptr, IsInt(0)},
      {"Scan null text", scan, {Wi(u"a"), NullOf(W)}, nullptr, IsInt(0)},
      {"Scan null sub", scan, {NullOf(W), Wi(u"a")}, nullptr, IsNull()},
      {"Len", len, {Wi(u"abc")}, L, IsInt(3)},
      {"Len ANSI", len, {An("\xF5r")}, L, IsInt(2)},
      {"Len empty", len, {Wi(u"")}, L, IsInt(0)},
      {"Len null", len, {NullOf(W)}, L, IsNull()},
      {"Chr", chr, {In(65)}, w1, IsText(u"A")},
      {"Chr low 16 bits", chr, {In(0x10151)}, w1, IsText(u"\u0151")},
      {"Chr null", chr, {NullOf(I64)}, w1, IsNull()},
  });
}

TEST_F(ScalarFunctions, TextCuttingFunctions) {
  // Counts that are zero or negative give an empty text in LeftStr, and counts past the end give
  // the whole text. A null count is treated differently by the two sides: LeftStr gives an empty
  // text, RightStr gives null.
  const Call left = Registered(u"LeftStr"), right = Registered(u"RightStr"),
             fill = Registered(u"FillStr"), sub = Routine<3>(DataFuncSubString),
             ntimes = Routine<2>(DataFuncNTimes), exchange = Routine<3>(DataFuncExchange);
  // The expected text of the NTimes row that asks for 2^40 repetitions of "ab" in a result of 255
  // characters. As 255 is odd, it holds 127 full pairs and one more a, which shows that the last
  // repetition may be cut in the middle.
  std::string long255;
  for (int i = 0; i < 255; ++i)
    long255 += (i % 2) ? 'b' : 'a';
  // The number given to FillStr is the total length, not the count added: "x" filled with "ab" to
  // 4 becomes "xaba", the pattern starting at its first character. SubString counts from 1; a
  // start of 0 gives an empty text and a length of -1 takes the rest. Exchange goes on after the
  // replaced part, so "aaa" with "aa" changed to "a" gives "aa" and is not reduced again. A null
  // old or new text leaves the input unchanged.
  RunCases({
      {"LeftStr", left, {Wi(u"abcdef"), In(3)}, nullptr, IsText(u"abc")},
      {"LeftStr beyond the length", left, {Wi(u"abc"), In(10)}, nullptr, IsText(u"abc")},
      {"LeftStr 0", left, {Wi(u"abc"), In(0)}, nullptr, IsText(u"")},
      {"LeftStr negative", left, {Wi(u"abc"), In(-1)}, nullptr, IsText(u"")},
      {"LeftStr null count", left, {Wi(u"abc"), NullOf(I64)}, nullptr, IsText(u"")},
      {"LeftStr null", left, {NullOf(W), In(2)}, nullptr, IsNull()},
      {"LeftStr float count", left, {Wi(u"abc"), Fl(2.7)}, nullptr, IsText(u"ab")},
      {"LeftStr ANSI stays ANSI", left, {An("\xF5rs\xE9g"), In(2)}, nullptr, IsAnsi("\xF5r")},
      {"RightStr", right, {Wi(u"abcdef"), In(2)}, nullptr, IsText(u"ef")},
      {"RightStr beyond the length", right, {Wi(u"abc"), In(10)}, nullptr, IsText(u"abc")},
      {"RightStr negative", right, {Wi(u"abc"), In(-4)}, nullptr, IsText(u"")},
      {"RightStr null count", right, {Wi(u"abc"), NullOf(I64)}, nullptr, IsNull()},
      {"FillStr empty text", fill, {Wi(u""), Wi(u"ab"), In(5)}, nullptr, IsText(u"ababa")},
      {"FillStr from the pattern's start",
       fill,
       {Wi(u"x"), Wi(u"ab"), In(4)},
       nullptr,
       IsText(u"xaba")},
      {"FillStr long enough", fill, {Wi(u"abc"), Wi(u"-"), In(2)}, nullptr, IsText(u"abc")},
      {"FillStr empty pattern", fill, {Wi(u"a"), Wi(u""), In(5)}, nullptr, IsText(u"a")},
      {"FillStr to what the result holds",
       fill,
       {Wi(u"a"), Wi(u"b"), In(int64_t{1} << 40)},
       WStr(4),
       IsText(u"abbb")},
      {"FillStr null length", fill, {Wi(u"a"), Wi(u"b"), NullOf(I64)}, nullptr, IsNull()},
      {"SubString", sub, {Wi(u"abcdef"), In(2), In(3)}, W, IsText(u"bcd")},
      {"SubString start 0", sub, {Wi(u"abc"), In(0), In(2)}, W, IsText(u"")},
      {"SubString last character", sub, {Wi(u"abc"), In(3), In(10)}, W, IsText(u"c")},
      {"SubString beyond the end", sub, {Wi(u"abc"), In(4), In(1)}, W, IsText(u"")},
      {"SubString rest", sub, {Wi(u"abc"), In(2), In(-1)}, W, IsText(u"bc")},
      {"SubString length 0", sub, {Wi(u"abc"), In(1), In(0)}, W, IsText(u"")},
      {"SubString ANSI", sub, {An("a\xF5z"), In(2), In(1)}, A, IsAnsi("\xF5")},
      {"SubString null start", sub, {Wi(u"abc"), NullOf(I64), In(1)}, W, IsNull()},
      {"NTimes", ntimes, {Wi(u"ab"), In(3)}, W, IsText(u"ababab")},
      {"NTimes 0", ntimes, {Wi(u"ab"), In(0)}, W, IsText(u"")},
      {"NTimes empty", ntimes, {Wi(u""), In(5)}, W, IsText(u"")},
      {"NTimes to what the result holds",
       ntimes,
       {An("ab"), In(int64_t{1} << 40)},
       Str(255),
       IsAnsi(long255)},
      {"NTimes null count", ntimes, {Wi(u"ab"), NullOf(I64)}, W, IsNull()},
      {"Exchange", exchange, {Wi(u"a-b-c"), Wi(u"-"), Wi(u"+")}, W, IsText(u"a+b+c")},
      {"Exchange does not rescan", exchange, {Wi(u"aaa"), Wi(u"aa"), Wi(u"a")}, W, IsText(u"aa")},
      {"Exchange empty old", exchange, {Wi(u"abc"), Wi(u""), Wi(u"x")}, W, IsText(u"abc")},
      {"Exchange null old", exchange, {Wi(u"abc"), NullOf(W), Wi(u"x")}, W, IsText(u"abc")},
      {"Exchange null new", exchange, {Wi(u"abc"), Wi(u"b"), NullOf(W)}, W, IsText(u"abc")},
      {"Exchange null text", exchange, {NullOf(W), Wi(u"b"), Wi(u"x")}, W, IsNull()},
  });
}

TEST_F(ScalarFunctions, TextCaseAndTrimFunctions) {
  // The second argument names the character to trim. Only its first character is used, so "xyz"
  // trims x alone, and an empty text means a blank. A null there makes the result null.
  const Call both = Routine<2>(DataFuncTrimBoth), leading = Routine<2>(DataFuncTrimLeading),
             trailing = Routine<2>(DataFuncTrimTrailing), upper = Routine<1>(DataFuncUpper),
             lower = Routine<1>(DataFuncLower);
  // Text and trim character may be of different kinds, and the result keeps the kind of the text.
  // The letter has to be converted through the code page: U+0151 matches byte F5. A letter the
  // code page lacks must match nothing, so U+4E00 leaves the question marks in "?a?" alone,
  // although a question mark is a common substitute in such conversions.
  RunCases({
      {"TrimBoth blanks by default", both, {Wi(u"  ab  "), Wi(u"")}, W, IsText(u"ab")},
      {"TrimLeading", leading, {Wi(u"xxabxx"), Wi(u"x")}, W, IsText(u"abxx")},
      {"TrimTrailing first character only",
       trailing,
       {Wi(u"xxabxx"), Wi(u"xyz")},
       W,
       IsText(u"xxab")},
      {"TrimTrailing all blanks", trailing, {Wi(u"   "), Wi(u" ")}, W, IsText(u"")},
      {"TrimLeading all blanks", leading, {Wi(u"   "), Wi(u" ")}, W, IsText(u"")},
      {"TrimBoth all blanks", both, {Wi(u"   "), Wi(u"")}, W, IsText(u"")},
      {"Trim ANSI text stays ANSI", both, {An("  a "), Wi(u"")}, A, IsAnsi("a")},
      {"Trim ANSI text by a wide letter",
       both,
       {An("\xF5\xF5"
           "a\xF5"),
        Wi(u"\u0151")},
       A,
       IsAnsi("a")},
      // U+0151 shares its low byte with "Q": only the letter itself is trimmed.
      {"Trim ANSI text keeps other letters", both, {An("QaQ"), Wi(u"\u0151")}, A, IsAnsi("QaQ")},
      {"Trim wide text by an ANSI letter",
       both,
       {Wi(u"\u0151a\u0151"), An("\xF5")},
       W,
       IsText(u"a")},
      {"Trim by a character outside the code page",
       both,
       {An("?a?"), Wi(u"\u4E00")},
       A,
       IsAnsi("?a?")},
      {"Trim null character", both, {Wi(u" a "), NullOf(W)}, W, IsNull()},
      {"Trim null text", leading, {NullOf(W), Wi(u"")}, W, IsNull()},
      {"Upper", upper, {Wi(u"abc \u00E9")}, W, IsText(u"ABC \u00C9")},
      {"Lower", lower, {Wi(u"ABC \u00C9")}, W, IsText(u"abc \u00E9")},
      {"Lower ANSI", lower, {An("AB")}, A, IsAnsi("ab")},
      {"Upper null", upper, {NullOf(W)}, W, IsNull()},
  });
}

// ---------------------------------------------------------------------------
// Dates and times.

TEST_F(ScalarFunctions, DateAndTimeParts) {
  const auto reg = [](const char16_t* Name) { return Registered(Name); };
  // The same moment as a date, a time stamp and a time, so that rows can show one function reading
  // its part from different argument types.
  const TArg date{D, DateOf(kDate)}, stamp{DT, StampOf(kStamp)}, time{T, TimeOf(kTime)};
  // Weeks follow the ISO rule: 1 January 2021 is a Friday, its week's Thursday is 31 December
  // 2020, so it belongs to week 53 of 2020. Weekdays run from Monday as 1 to Sunday as 7, and
  // their names come out in Hungarian. A date without a time part has hour 0, which is not the
  // same as the null that a null argument gives.
  RunCases({
      {"Year", reg(u"Year"), {date}, nullptr, IsInt(2024)},
      {"Month", reg(u"Month"), {date}, nullptr, IsInt(3)},
      {"Day", reg(u"Day"), {date}, nullptr, IsInt(7)},
      {"Year of a time stamp", reg(u"Year"), {stamp}, nullptr, IsInt(2024)},
      {"Day of a time stamp", reg(u"Day"), {stamp}, nullptr, IsInt(7)},
      {"Week", reg(u"Week"), {date}, nullptr, IsInt(10)},
      {"Week belongs to the Thursday's year",
       reg(u"Week"),
       {{D, DateOf(Day(2021, 1, 1))}},
       nullptr,
       IsInt(53)},
      {"WeekDayNo Thursday", reg(u"WeekDayNo"), {date}, nullptr, IsInt(4)},
      {"WeekDayNo Monday", reg(u"WeekDayNo"), {{D, DateOf(Day(2024, 3, 4))}}, nullptr, IsInt(1)},
      {"WeekDayNo Sunday", reg(u"WeekDayNo"), {{D, DateOf(Day(2024, 3, 10))}}, nullptr, IsInt(7)},
      {"DayOfWeek", reg(u"DayOfWeek"), {date}, nullptr, IsText(u"cs\u00FCt\u00F6rt\u00F6k")},
      {"Hour of a time stamp", reg(u"Hour"), {stamp}, nullptr, IsInt(13)},
      {"Minute of a time stamp", reg(u"Minute"), {stamp}, nullptr, IsInt(45)},
      {"Second of a time stamp", reg(u"Second"), {stamp}, nullptr, IsInt(30)},
      {"Millisecond of a time stamp", reg(u"Millisecond"), {stamp}, nullptr, IsInt(250)},
      {"Hour of a time", reg(u"Hour"), {time}, nullptr, IsInt(13)},
      {"Millisecond of a time", reg(u"Millisecond"), {time}, nullptr, IsInt(250)},
      // A null date or time has no parts, not those of date 0 or midnight.
      {"Year null", reg(u"Year"), {NullOf(D)}, nullptr, IsNull()},
      {"Month null", reg(u"Month"), {NullOf(D)}, nullptr, IsNull()},
      {"Week null", reg(u"Week"), {NullOf(D)}, nullptr, IsNull()},
      {"WeekDayNo null", reg(u"WeekDayNo"), {NullOf(D)}, nullptr, IsNull()},
      {"DayOfWeek null", reg(u"DayOfWeek"), {NullOf(D)}, nullptr, IsNull()},
      {"Hour null", reg(u"Hour"), {NullOf(DT)}, nullptr, IsNull()},
      {"Hour null time", reg(u"Hour"), {NullOf(T)}, nullptr, IsNull()},
      {"Millisecond null", reg(u"Millisecond"), {NullOf(DT)}, nullptr, IsNull()},
      {"ExtractYear", Routine<1>(DataFuncExtractYear), {stamp}, L, IsInt(2024)},
      {"ExtractMonth", Routine<1>(DataFuncExtractMonth), {date}, L, IsInt(3)},
      {"ExtractDay", Routine<1>(DataFuncExtractDay), {date}, L, IsInt(7)},
      {"ExtractHour of a time", Routine<1>(DataFuncExtractHour), {time}, L, IsInt(13)},
      {"ExtractMinute of a time stamp", Routine<1>(DataFuncExtractMinute), {stamp}, L, IsInt(45)},
      {"ExtractSecond", Routine<1>(DataFuncExtractSecond), {time}, L, IsInt(30)},
      {"ExtractMillisecond", Routine<1>(DataFuncExtractMillisecond), {stamp}, L, IsInt(250)},
      {"ExtractHour of a date", Routine<1>(DataFuncExtractHour), {date}, L, IsInt(0)},
      {"ExtractWeek", Routine<1>(DataFuncExtractWeek), {stamp}, L, IsInt(10)},
      {"ExtractWeekDay", Routine<1>(DataFuncExtractWeekDay), {stamp}, L, IsInt(4)},
      {"ExtractWeekDayName",
       Routine<1>(DataFuncExtractWeekDayName),
       {date},
       WStr(20),
       IsText(u"cs\u00FCt\u00F6rt\u00F6k")},
      {"ExtractYear null", Routine<1>(DataFuncExtractYear), {NullOf(DT)}, L, IsNull()},
      {"ExtractSecond null", Routine<1>(DataFuncExtractSecond), {NullOf(T)}, L, IsNull()},
  });
}

TEST_F(ScalarFunctions, DateAndTimeConstruction) {
  // MakeTime and MakeDate refuse parts that form no real time or date, with error 140 for a time
  // and 137 for a date. The message repeats the parts as they were given, without leading zeros.
  const Call combine = Registered(u"CombineDateTime"), makeTime = Registered(u"MakeTime"),
             makeDate = Registered(u"MakeDate"), makeStamp = Registered(u"MakeDateTime");
  const TArg date{D, DateOf(kDate)}, time{T, TimeOf(kTime)};
  // The row that checks the date first has both month 13 and hour 24 wrong, so the expected 137
  // shows which check comes first. The 29 February rows differ only in the year: 2024 is a leap
  // year and 2023 is not. A null in one part makes the whole result null, even if it is only the
  // millisecond.
  RunCases({
      {"CombineDateTime", combine, {date, time}, nullptr, IsStamp(kStamp)},
      {"CombineDateTime null time", combine, {date, NullOf(T)}, nullptr, IsNull()},
      {"CombineDateTime null date", combine, {NullOf(D), time}, nullptr, IsNull()},
      {"MakeTime", makeTime, {In(13), In(45), In(30), In(250)}, nullptr, IsTime(kTime)},
      {"MakeTime hour 24",
       makeTime,
       {In(24), In(0), In(0), In(0)},
       nullptr,
       {},
       140,
       u"\"24:0:0.0\" is not a valid time"},
      // A number beyond 32 bits must not wrap into a valid hour.
      {"MakeTime hour beyond 32 bits",
       makeTime,
       {In((int64_t{1} << 32) + 5), In(0), In(0), In(0)},
       nullptr,
       {},
       140,
       u"\"4294967301:0:0.0\" is not a valid time"},
      {"MakeTime null", makeTime, {In(1), In(2), NullOf(I64), In(0)}, nullptr, IsNull()},
      {"MakeDate", makeDate, {In(2024), In(2), In(29)}, nullptr, IsDate(Day(2024, 2, 29))},
      {"MakeDate month 13",
       makeDate,
       {In(2014), In(13), In(1)},
       nullptr,
       {},
       137,
       u"\"2014-13-1\" is not a valid date"},
      {"MakeDate no leap day", makeDate, {In(2023), In(2), In(29)}, nullptr, {}, 137},
      {"MakeDate null", makeDate, {In(2023), NullOf(I64), In(1)}, nullptr, IsNull()},
      {"MakeDateTime",
       makeStamp,
       {In(2024), In(3), In(7), In(13), In(45), In(30), In(250)},
       nullptr,
       IsStamp(kStamp)},
      {"MakeDateTime checks the date first",
       makeStamp,
       {In(2014), In(13), In(1), In(24), In(0), In(0), In(0)},
       nullptr,
       {},
       137},
      {"MakeDateTime bad time",
       makeStamp,
       {In(2024), In(3), In(7), In(12), In(60), In(0), In(0)},
       nullptr,
       {},
       140,
       u"\"12:60:0.0\" is not a valid time"},
      {"MakeDateTime null millisecond",
       makeStamp,
       {In(2024), In(3), In(7), In(12), In(0), In(0), NullOf(I64)},
       nullptr,
       IsNull()},
  });
}

TEST_F(ScalarFunctions, DateAndTimeTexts) {
  // The precision picks how much of the time is shown. In TimeStr 0 and null mean seconds, 1 and
  // negative numbers mean minutes, and 4 and 7 both show milliseconds. DateTimeStr treats 0 the
  // same way, but a null precision makes its whole result null.
  const Call timeStr = Registered(u"TimeStr"), dateStr = Registered(u"DateStr"),
             stampStr = Registered(u"DateTimeStr");
  const TArg date{D, DateOf(kDate)}, stamp{DT, StampOf(kStamp)}, time{T, TimeOf(kTime)};
  // The expected texts depend on the formats that SetUp chooses; with other formats the same
  // values could read differently.
  RunCases({
      {"TimeStr precision 0 is seconds", timeStr, {time, In(0)}, nullptr, IsAnsi("13:45:30")},
      {"TimeStr null precision is seconds",
       timeStr,
       {time, NullOf(I64)},
       nullptr,
       IsAnsi("13:45:30")},
      {"TimeStr precision 1 is minutes", timeStr, {time, In(1)}, nullptr, IsAnsi("13:45")},
      {"TimeStr negative precision is minutes", timeStr, {time, In(-3)}, nullptr, IsAnsi("13:45")},
      {"TimeStr precision 4", timeStr, {time, In(4)}, nullptr, IsAnsi("13:45:30.250")},
      {"TimeStr precision 7 is milliseconds",
       timeStr,
       {time, In(7)},
       nullptr,
       IsAnsi("13:45:30.250")},
      {"TimeStr null", timeStr, {NullOf(T), In(3)}, nullptr, IsNull()},
      {"DateStr", dateStr, {date}, nullptr, IsAnsi("2024-03-07")},
      {"DateStr null", dateStr, {NullOf(D)}, nullptr, IsNull()},
      {"DateTimeStr", stampStr, {stamp, In(2)}, nullptr, IsAnsi("2024-03-07 13:45")},
      {"DateTimeStr precision 0", stampStr, {stamp, In(0)}, nullptr, IsAnsi("2024-03-07 13:45:30")},
      {"DateTimeStr null precision", stampStr, {stamp, NullOf(I64)}, nullptr, IsNull()},
  });
}

// A clock that steps through its readings, one per call.
double gReadings[2];
// Index of the next reading. It keeps counting across calls, so a test must set it to 0 before it
// relies on the first reading.
int gReading = 0;
double SteppingClock() {
  // The first call gives reading 0 and every later one reading 1, because the index is capped at
  // 1. However often a routine asks for the time, the array is not overrun.
  return gReadings[std::min(gReading++, 1)];
}

TEST_F(ScalarFunctions, CurrentDateAndTimeReadTheClockOnce) {
  // Both readings are the same here, so this part checks only the values, whatever the number of
  // times the clock is read.
  gReadings[0] = gReadings[1] = TdbTimeStampToDateTime(kStamp);
  gReading = 0;
  // The readings must be in place before the clock is installed and used. The fixture puts the
  // normal clock back afterwards.
  TdbSetClock(SteppingClock);
  // These types cannot hold null, while the midnight check below uses the nullable DT, so the time
  // stamp function is run with both kinds.
  const TTdbDataType* date = Type(kTdbColDate, false);
  const TTdbDataType* time = Type(kTdbColTime, false);
  const TTdbDataType* stamp = Type(kTdbColDateTime, false);
  TOwnedValue r, s, t;
  DataFuncCurrentDate(r, date);
  EXPECT_EQ(date->GetDate(r), kDate);
  DataFuncCurrentTime(s, time);
  // The clock's double carries the time to about a microsecond.
  EXPECT_NEAR(static_cast<double>(time->GetTime(s)), static_cast<double>(kTime), 10000);
  DataFuncCurrentTimestamp(t, stamp);
  EXPECT_EQ(stamp->GetTimeStamp(t), kStamp);

  // Midnight passes between two readings: the time stamp is one instant.
  const TTdbTimeStamp before = Stamp(2024, 3, 7, 23, 59, 59, 999);
  const TTdbTimeStamp after = Stamp(2024, 3, 8, 0, 0, 0, 1);
  gReadings[0] = TdbTimeStampToDateTime(before);
  gReadings[1] = TdbTimeStampToDateTime(after);
  // The calls above have already moved the counter on. Without this reset the routine would get
  // only the reading after midnight, and the test could no longer notice a second read.
  gReading = 0;
  DataFuncCurrentTimestamp(r, DT);
  const TTdbTimeStamp got = DT->GetTimeStamp(r);
  // Either instant is accepted, but not a mixture. Taking the date from one reading and the time
  // from the other would give 7 March 00:00:00.001 or 8 March 23:59:59.999, a whole day off, and
  // neither equals before or after.
  EXPECT_TRUE(got == before || got == after) << got.Date << " " << got.Time;
}

TEST_F(ScalarFunctions, NewGuidGivesDistinctVersion4Guids) {
  const TTdbDataFunc* fn = nullptr;
  ASSERT_TRUE(TTdbDataFunc::FindDataFunc(u"NewGuid", fn));
  // NewGuid has no parameters, so its result type is calculated from an empty list. One type
  // serves for writing, reading and converting all the values.
  const TTdbDataType* type = fn->CalcResultType({});
  std::set<std::u16string> seen;
  for (int i = 0; i < 50; ++i) {
    TOwnedValue r;
    fn->Calculate({}, {}, r, type);
    ASSERT_FALSE(type->IsNull(r));
    const TGUID g = type->GetGuid(r);
    // The top four bits of D3 hold the version, and 4 marks a random GUID.
    EXPECT_EQ(g.D3 >> 12, 4);
    // The top two bits of D4[0] hold the variant and must be 10 in binary. The mask C0 keeps just
    // these two bits, which leaves 80.
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    std::u16string text;
    type->ConvertToString(r, text);
    // The set drops duplicates, so its final size equals the number of rounds only if all 50 texts
    // differ.
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
