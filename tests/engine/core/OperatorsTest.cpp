/*
 * Tests the operators of the engine's data values: which type a result gets, what the calculation
 * gives and when it fails. A binary operation takes two steps: GetResultDataType picks a result
 * type or gives nullptr, then Calculate computes into a value of that type. RunCalculations drives
 * both steps from tables, while the unary tests call CalculateWith on a result type they name
 * themselves. The replaced new and delete feed gAllocations, which the last test reads around its
 * loop to show that fixed-size values stay off the heap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwUtils.h"
#include "tests/engine/core/ValueTestHelpers.h"

// Counts the heap allocations of the whole test program, so that a test can
// tell that an operation made none. Every plain form of new and delete is
// replaced, so that they all pair up (the aligned forms stay the library's).
namespace {
// Relaxed order is enough: the counter guards no other data, and the test that reads it does its
// work on the same thread.
std::atomic<int64_t> gAllocations{0};

// A size of 0 becomes 1, since malloc(0) may return null, which operator new would take for a lack
// of memory. Failed requests are counted too.
void* CountedAlloc(std::size_t Size) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(Size ? Size : 1);
}
// Out of line, so that the compiler does not pair an inlined new with free.
[[gnu::noinline]] void CountedFree(void* P) noexcept {
  std::free(P);
}
}  // namespace

// The throwing form may not return null, so a failed malloc becomes bad_alloc; the nothrow forms
// hand the null to their caller.
void* operator new(std::size_t Size) {
  if (void* p = CountedAlloc(Size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size) {
  if (void* p = CountedAlloc(Size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  return CountedAlloc(Size);
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept {
  return CountedAlloc(Size);
}
void operator delete(void* P) noexcept {
  CountedFree(P);
}
void operator delete[](void* P) noexcept {
  CountedFree(P);
}
void operator delete(void* P, std::size_t) noexcept {
  CountedFree(P);
}
void operator delete[](void* P, std::size_t) noexcept {
  CountedFree(P);
}
void operator delete(void* P, const std::nothrow_t&) noexcept {
  CountedFree(P);
}
void operator delete[](void* P, const std::nothrow_t&) noexcept {
  CountedFree(P);
}

using namespace tdb;
using namespace tdb::valuetest;

namespace {

using T = TTdbDataType;
const TTdbDataType* I(int16_t Code, bool Nullable = false) {
  return Type(Code, Nullable);
}
const TTdbDataType* Time4() {
  return T::GetDateTimeType(kTdbColTime, false, 4, 6);
}

// ---------------------------------------------------------------------------
// Result types.

TEST(Operators, BinaryResultTypes) {
  const TTdbDataType* byte = I(kTdbColByte);
  const TTdbDataType* boolean = I(kTdbColBoolean);
  const TTdbDataType* i16 = I(kTdbColInt16);
  const TTdbDataType* i32 = I(kTdbColLongInt);
  const TTdbDataType* i64 = I(kTdbColInt64);
  const TTdbDataType* id = I(kTdbColRecordId);
  const TTdbDataType* real = I(kTdbColFloat);
  const TTdbDataType* date = I(kTdbColDate);
  const TTdbDataType* stamp = I(kTdbColDateTime);
  const TTdbDataType* memo = T::GetStringType(kTdbColMemo, false, 0, u"", 6);
  const TTdbDataType* stamp4 = T::GetDateTimeType(kTdbColDateTime, false, 4, 6);
  // Result is compared by address, so the test counts on getting one shared type object for equal
  // arguments. nullptr means that the operator is not defined for the two types in this order.
  struct Case {
    TTdbDataBinaryOperator Op;
    const TTdbDataType* A;
    const TTdbDataType* B;
    const TTdbDataType* Result;
  };
  // Sums and products move to a wider integer type: 255 + 255 = 510 needs Int16, and 255 * 255 =
  // 65025 is past its maximum of 32767, so Byte times Byte gives LongInt. String lengths add up to
  // a cap: 20000 + 20000 gives 32764, and in wide strings 10000 + 10000 gives 16382.
  const Case cases[] = {
      {dboPlus, byte, byte, i16},
      {dboMultiply, byte, byte, i32},
      {dboMod, byte, byte, byte},
      {dboPlus, i16, i16, i32},
      {dboDiv, i16, byte, i16},
      {dboPlus, boolean, boolean, nullptr},
      {dboDivide, boolean, boolean, real},
      {dboOr, boolean, boolean, boolean},
      {dboAnd, boolean, byte, byte},
      {dboMultiply, i32, i16, i64},
      {dboDiv, i32, i16, i32},
      // Int64 is not larger than RecordId: the first operand's rule holds.
      {dboDiv, i64, id, i64},
      {dboDiv, id, i64, i32},
      {dboDivide, i64, i64, real},
      {dboPlus, i16, real, real},
      {dboDivide, real, i16, real},
      {dboDiv, real, real, nullptr},
      {dboPlus, date, i16, date},
      {dboPlus, date, real, stamp4},
      {dboMinus, stamp, real, stamp4},
      {dboPlus, Time4(), real, Time4()},
      {dboMinus, date, date, i32},
      {dboMinus, stamp, date, real},
      {dboMinus, Time4(), Time4(), real},
      {dboPlus, date, date, nullptr},
      {dboPlus, i16, date, nullptr},  // only as the first operand
      {dboMultiply, date, i16, nullptr},
      {dboPlus, Str(10, false), Str(10, false), Str(20, false)},
      {dboPlus, Str(20000, false), Str(20000, false), Str(32764, false)},
      {dboPlus, memo, Str(10, false), memo},
      {dboPlus, Str(10, false), WStr(5, false), WStr(15, false)},
      {dboPlus, WStr(10000, false), WStr(10000, false), WStr(16382, false)},
      {dboMinus, Str(10, false), Str(10, false), nullptr},
      {dboPlus, T::GetNullType(6), i16, T::GetNullType(6)},
      {dboPlus, i16, T::GetNullType(6), T::GetNullType(6)},
      // Either nullable operand makes the result nullable.
      {dboPlus, I(kTdbColByte, true), byte, Type(kTdbColInt16, true)},
      {dboPlus, real, I(kTdbColInt16, true), Type(kTdbColFloat, true)},
      {dboPlus, date, I(kTdbColInt16, true), Type(kTdbColDate, true)},
      {dboPlus, Str(10, false), Str(10, true), Str(20, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.A->SqlName() + u" op " + dwIntToStr(c.Op) + u" " + c.B->SqlName()));
    EXPECT_EQ(T::GetResultDataType(c.Op, c.A, c.B), c.Result);
  }
}

// Minus turns Byte into Int16, as a negative number has no place in a Byte, and the nullable flag
// carries over. A nullptr does not mean that the arithmetic is missing: UnaryOperators computes
// not and inc on Int64 by naming the result type itself.
TEST(Operators, UnaryResultTypes) {
  EXPECT_EQ(I(kTdbColByte, true)->GetResultDataType(duoMinus), Type(kTdbColInt16, true));
  EXPECT_EQ(I(kTdbColInt16)->GetResultDataType(duoMinus), I(kTdbColInt16));
  EXPECT_EQ(I(kTdbColInt64)->GetResultDataType(duoNot), nullptr);
  EXPECT_EQ(I(kTdbColInt64)->GetResultDataType(duoInc), nullptr);
  EXPECT_EQ(I(kTdbColFloat)->GetResultDataType(duoMinus), I(kTdbColFloat));
  EXPECT_EQ(I(kTdbColFloat)->GetResultDataType(duoNot), nullptr);
  EXPECT_EQ(Str(5)->GetResultDataType(duoStringUpper), Str(5));
  EXPECT_EQ(WStr(5)->GetResultDataType(duoStringLower), WStr(5));
  EXPECT_EQ(Str(5)->GetResultDataType(duoMinus), nullptr);
  EXPECT_EQ(I(kTdbColDate)->GetResultDataType(duoMinus), nullptr);
  EXPECT_EQ(T::GetNullType(6)->GetResultDataType(duoNot), T::GetNullType(6));
}

// ---------------------------------------------------------------------------
// Arithmetic.

struct CalcCase {
  const char* Name;
  TTdbDataBinaryOperator Op;
  const TTdbDataType* A;
  Setter SetA;
  const TTdbDataType* B;
  Setter SetB;
  Check Expect;       // nullptr: the operation fails
  int16_t Error = 0;  // the engine error of a failure
  std::u16string Message = {};
};

// A case has no result type of its own: it comes from GetResultDataType and goes on to Calculate,
// so a type that is too narrow shows up here as an unexpected failure.
void RunCalculations(const std::vector<CalcCase>& Cases) {
  for (const CalcCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TOperands v(c.A, c.SetA, c.B, c.SetB);
    TOwnedValue r;
    const TTdbDataType* type = T::GetResultDataType(c.Op, c.A, c.B);
    ASSERT_NE(type, nullptr);
    ExpectOutcome([&] { T::Calculate(c.Op, v.A, v.B, r, c.A, c.B, type); }, c.Expect, type, r,
                  c.Error, c.Message);
  }
}

// The limits are those of the result type, not of the operands: Byte 200 + 100 gives 300 in Int16,
// but Int16 -32768 div -1 stays Int16, where 32768 does not fit, and raises 81. Div rounds toward
// zero and mod takes the sign of the first operand: 7 div -2 is -3, which leaves 7 - 6 = 1.
TEST(Operators, IntegerArithmeticNeverWrapsOrTraps) {
  const TTdbDataType* byte = I(kTdbColByte);
  const TTdbDataType* i16 = I(kTdbColInt16);
  const TTdbDataType* i32 = I(kTdbColLongInt);
  const TTdbDataType* i64 = I(kTdbColInt64);
  const TTdbDataType* boolean = I(kTdbColBoolean);
  // In C++ the smallest Int64 divided by -1 is undefined, remainder included, and the processor
  // may trap, so this divisor needs handling of its own: div raises 81 and mod gives 0. The first
  // overflow message names 9223372036854775808 exactly, which a sum wrapped to a negative could
  // not show. A null divisor gives null and not 178, so null has to be decided before the check
  // for zero.
  RunCalculations({
      {"Byte 200 + 100", dboPlus, byte, Int(200), byte, Int(100), IsInt(300)},
      {"Int16 30000 + 30000", dboPlus, i16, Int(30000), i16, Int(30000), IsInt(60000)},
      {"Byte 1 - 2", dboMinus, byte, Int(1), byte, Int(2), IsInt(-1)},
      {"7 div -2", dboDiv, i32, Int(7), i32, Int(-2), IsInt(-3)},
      {"7 mod -2", dboMod, i32, Int(7), i32, Int(-2), IsInt(1)},
      {"-7 mod 2", dboMod, i32, Int(-7), i32, Int(2), IsInt(-1)},
      {"7 / 2", dboDivide, i32, Int(7), i32, Int(2), IsReal(3.5)},
      {"and", dboAnd, i32, Int(12), i32, Int(10), IsInt(8)},
      {"or", dboOr, i32, Int(12), i32, Int(10), IsInt(14)},
      {"Boolean or", dboOr, boolean, Int(0), boolean, Int(1), IsInt(1)},
      {"Int64 maximum + 1", dboPlus, i64, Int(INT64_MAX), i64, Int(1), nullptr, 81,
       u"Value 9223372036854775808 of type BigInt exceeds the allowed range from "
       u"-9223372036854775808 to 9223372036854775807"},
      {"Int64 minimum - 1", dboMinus, i64, Int(INT64_MIN), i64, Int(1), nullptr, 81},
      {"Int64 product", dboMultiply, i64, Int(INT64_MAX / 2), i64, Int(3), nullptr, 81},
      {"LongInt product fits Int64", dboMultiply, i32, Int(INT32_MAX), i32, Int(INT32_MAX),
       IsInt(int64_t{INT32_MAX} * INT32_MAX)},
      {"Int64 minimum div -1", dboDiv, i64, Int(INT64_MIN), i64, Int(-1), nullptr, 81},
      {"Int64 minimum mod -1", dboMod, i64, Int(INT64_MIN), i64, Int(-1), IsInt(0)},
      {"Int16 minimum div -1", dboDiv, i16, Int(-32768), i16, Int(-1), nullptr, 81},
      {"LongInt minimum mod -1", dboMod, i32, Int(INT32_MIN), i32, Int(-1), IsInt(0)},
      {"div by zero", dboDiv, i32, Int(7), i32, Int(0), nullptr, 178, u"Division by zero"},
      {"mod by zero", dboMod, i64, Int(7), i64, Int(0), nullptr, 178},
      {"divide by zero", dboDivide, i16, Int(7), i16, Int(0), nullptr, 178},
      {"Boolean div by false", dboDiv, boolean, Int(1), boolean, Int(0), nullptr, 178},
      {"Byte or past the byte", dboOr, byte, Int(255), i16, Int(256), IsInt(511)},
      {"a null operand", dboPlus, I(kTdbColInt16, true), Null(), i16, Int(1), IsNull()},
      {"a null divisor", dboDiv, i16, Int(1), I(kTdbColInt16, true), Null(), IsNull()},
  });
}

// A Float on either side makes the result Float. A zero divisor raises 178, where floating-point
// hardware would give infinity, and an Int16 zero does the same. The numbers are exact in binary,
// so rounding cannot blur the expected values.
TEST(Operators, FloatArithmetic) {
  const TTdbDataType* real = I(kTdbColFloat);
  const TTdbDataType* i16 = I(kTdbColInt16);
  RunCalculations({
      {"plus", dboPlus, real, Real(1.5), i16, Int(2), IsReal(3.5)},
      {"minus", dboMinus, i16, Int(2), real, Real(0.5), IsReal(1.5)},
      {"times", dboMultiply, real, Real(1.5), real, Real(-2), IsReal(-3)},
      {"divide", dboDivide, real, Real(1), real, Real(4), IsReal(0.25)},
      {"divide by zero", dboDivide, real, Real(1.0), real, Real(0.0), nullptr, 178},
      {"divide by integer zero", dboDivide, real, Real(1.0), i16, Int(0), nullptr, 178},
      {"a null operand", dboPlus, real, Real(1), I(kTdbColFloat, true), Null(), IsNull()},
  });
}

// Numbers count days with Date and DateTime but minutes with Time: 0.25 moves a Date to 6:00, and
// 18:00 on 2 April less 1 April is 1.75. Adding to a Time goes round midnight, 23:30 + 45 giving
// 0:15, while a difference keeps its sign: 1:00 less 2:30 is -90.
TEST(Operators, DateAndTimeArithmetic) {
  const TTdbDataType* date = I(kTdbColDate);
  const TTdbDataType* stamp = I(kTdbColDateTime);
  const TTdbDataType* i32 = I(kTdbColLongInt);
  const TTdbDataType* real = I(kTdbColFloat);
  // The failures start at different points. 9999-12-31 + 1 just passes the last day, but INT64_MAX
  // days can overflow the sum itself and 1e300 fits no integer type, so a number has to be checked
  // before it is added or converted.
  RunCalculations({
      {"Date - Date", dboMinus, date, DateOf(Day(2014, 3, 1)), date, DateOf(Day(2014, 2, 28)),
       IsInt(1)},
      {"DateTime - DateTime", dboMinus, stamp, StampOf(Stamp(2014, 4, 1, 6)), stamp,
       StampOf(Stamp(2014, 3, 31, 18)), IsReal(0.5)},
      {"DateTime - Date", dboMinus, stamp, StampOf(Stamp(2014, 4, 2, 18)), date,
       DateOf(Day(2014, 4, 1)), IsReal(1.75)},
      {"Date + 1", dboPlus, date, DateOf(Day(2014, 1, 31)), i32, Int(1), IsDate(Day(2014, 2, 1))},
      {"Date - 365", dboMinus, date, DateOf(Day(2014, 1, 31)), i32, Int(365),
       IsDate(Day(2013, 1, 31))},
      {"Date + 0.25", dboPlus, date, DateOf(Day(2014, 1, 31)), real, Real(0.25),
       IsStamp(Stamp(2014, 1, 31, 6))},
      {"DateTime - 0.5", dboMinus, stamp, StampOf(Stamp(2014, 1, 1, 0, 10)), real, Real(0.5),
       IsStamp(Stamp(2013, 12, 31, 12, 10))},
      {"DateTime + 2 days", dboPlus, stamp, StampOf(Stamp(2014, 1, 1, 0, 10)), i32, Int(2),
       IsStamp(Stamp(2014, 1, 3, 0, 10))},
      {"Time + 45 minutes", dboPlus, Time4(), TimeOf(Clock(23, 30)), i32, Int(45),
       IsTime(Clock(0, 15))},
      {"Time - 20 minutes", dboMinus, Time4(), TimeOf(Clock(0, 10)), i32, Int(20),
       IsTime(Clock(23, 50))},
      {"Time - Time", dboMinus, Time4(), TimeOf(Clock(1, 0)), Time4(), TimeOf(Clock(2, 30)),
       IsReal(-90)},
      {"Date beyond the calendar", dboPlus, date, DateOf(Day(9999, 12, 31)), i32, Int(1), nullptr,
       81},
      {"Date + the largest number", dboPlus, date, DateOf(Day(2014, 1, 1)), I(kTdbColInt64),
       Int(INT64_MAX), nullptr, 81},
      {"DateTime + a huge number", dboPlus, stamp, StampOf(Stamp(2014, 1, 1)), real, Real(1e300),
       nullptr, 81},
      {"a null date", dboPlus, I(kTdbColDate, true), Null(), i32, Int(1), IsNull()},
  });
}

// The texts have 8 and 5 characters, so their 13 fit the summed length of 20 but neither operand's
// own 10. Accented letters would show a loss between Ansi and wide strings.
TEST(Operators, ConcatenationIsCutToTheResultType) {
  const std::u16string eight = u"\u00E1rv\u00EDzt\u0171r", five = u"\u0151 t\u00FCk";
  RunCalculations({
      {"String(10) 8 + 5 characters", dboPlus, Str(10), Text(eight), Str(10), Text(five),
       IsText(eight + five)},
      {"wide and Ansi", dboPlus, Str(10), Text(eight), WStr(10), Text(five), IsText(eight + five)},
      {"a null operand", dboPlus, Str(10), Null(), Str(10), Text(five), IsNull()},
  });
  // Cut to a result type shorter than the sum.
  TOwnedValue a, b, r;
  // The result type is chosen by hand here, and Calculate cuts to it without an error: length 9
  // keeps one character of the second text, length 12 keeps four.
  Str(10)->SetWideString(a, eight);
  WStr(10)->SetWideString(b, five);
  T::Calculate(dboPlus, a, b, r, Str(10), WStr(10), WStr(9));
  EXPECT_EQ(WStr(9)->GetWideString(r), (eight + five).substr(0, 9));
  T::Calculate(dboPlus, a, a, r, Str(10), Str(10), Str(12));
  EXPECT_EQ(Str(12)->GetWideString(r), (eight + eight).substr(0, 12));
}

// The result may be the same object as an operand, so the old text must stay readable until the
// new one is complete; freeing or overwriting it first would lose the beginning.
TEST(Operators, ConcatenationIntoOneOfItsOperands) {
  const TTdbStringType* memo = T::GetStringType(kTdbColMemo, false, 0, u"", 6);
  TOwnedValue a, b;
  memo->SetAnsiString(a, std::string(70, 'a'));
  memo->SetAnsiString(b, std::string(50, 'b'));
  // The result needs a larger buffer than the first operand it replaces.
  T::Calculate(dboPlus, a, b, a, memo, memo, memo);
  EXPECT_EQ(memo->GetAnsiString(a), std::string(70, 'a') + std::string(50, 'b'));
  T::Calculate(dboPlus, b, a, b, memo, memo, memo);
  EXPECT_EQ(memo->GetAnsiString(b),
            std::string(50, 'b') + std::string(70, 'a') + std::string(50, 'b'));
  // A reference result becomes an inline value; the record stays.
  const TTdbStringType* s = Str(10);
  // Plays the part of a record field. After SetReference, setting the text of ref writes into
  // these bytes.
  Bytes slot(s->DataSize(), 0);
  TOwnedValue ref, x;
  s->SetReference(ref, slot.data());
  s->SetAnsiString(ref, std::string_view("rec"));
  s->SetAnsiString(x, std::string_view("ord"));
  T::Calculate(dboPlus, ref, x, ref, s, s, Str(20));
  EXPECT_FALSE(T::IsReference(ref));
  EXPECT_EQ(Str(20)->GetAnsiString(ref), "record");
  EXPECT_EQ(slot[2], 'r');
  // The length of "rec", still 3. This is the check that tells, since "record" starts with r as
  // well, while a write through the reference would have stored 6.
  EXPECT_EQ(slot[1], 3);
}

TEST(Operators, UnaryOperators) {
  const TTdbDataType* i64 = I(kTdbColInt64);
  const TTdbDataType* i16 = I(kTdbColInt16, true);
  struct Case {
    const char* Name;
    TTdbDataUnaryOperator Op;
    // Chosen by the case and decisive for the range: Byte 200 negated into Int16 gives -200, but
    // 32767 plus one into Int16 fails.
    const TTdbDataType* Result;  // the type that computes
    const TTdbDataType* Arg;
    Setter Set;
    Check Expect;  // nullptr: ETdbEngine 81
  };
  const Case cases[] = {
      {"minus", duoMinus, i64, i64, Int(5), IsInt(-5)},
      {"minus of the smallest Int64", duoMinus, i64, i64, Int(INT64_MIN), nullptr},
      {"Byte minus into Int16", duoMinus, i16, I(kTdbColByte), Int(200), IsInt(-200)},
      {"not", duoNot, i64, i64, Int(0), IsInt(-1)},
      {"inc", duoInc, i64, i64, Int(41), IsInt(42)},
      {"inc of the largest Int64", duoInc, i64, i64, Int(INT64_MAX), nullptr},
      {"inc past Int16", duoInc, i16, i16, Int(32767), nullptr},
      {"minus null", duoMinus, i16, i16, Null(), IsNull()},
      {"Float minus", duoMinus, Type(kTdbColFloat), I(kTdbColFloat), Real(2.5), IsReal(-2.5)},
      {"Float minus null", duoMinus, Type(kTdbColFloat), Type(kTdbColFloat), Null(), IsNull()},
      {"upper, built-in", duoStringUpper, Str(30), Str(30), Text(u"\u00E1rv\u00EDzt\u0171r\u0151"),
       IsText(u"\u00C1RV\u00CDZT\u0170R\u0150")},
      {"lower, built-in", duoStringLower, Str(30), Str(30), Text(u"\u00C1RV\u00CDZT\u0170R\u0150"),
       IsText(u"\u00E1rv\u00EDzt\u0171r\u0151")},
      {"upper, Hungarian", duoStringUpper, WStr(30, true, 6, u"Hungarian"), WStr(30),
       Text(u"t\u0171r\u0151"), IsText(u"T\u0170R\u0150")},
      {"upper, null", duoStringUpper, WStr(30), WStr(30), Null(), IsNull()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwnedValue arg, v;
    c.Set(c.Arg, arg);
    // Value held something before: the result replaces it.
    if (c.Result->AsStringType())
      c.Result->SetWideString(v, u"old");
    else if (c.Result->ColumnType() == kTdbColFloat)
      c.Result->SetDouble(v, 9);
    else
      c.Result->SetInteger(v, 9);
    ExpectOutcome([&] { c.Result->CalculateWith(c.Op, v, arg, c.Arg); }, c.Expect, c.Result, v, 81,
                  {});
  }
  // In place on a string.
  TOwnedValue s;
  Str(10)->SetAnsiString(s, std::string_view("abc"));
  Str(10)->CalculateWith(duoStringUpper, s, s, Str(10));
  EXPECT_EQ(Str(10)->GetAnsiString(s), "ABC");
}

// The wording tells which check refused: Calculate objects to the pair of operands ("these data
// types"), CalculateWith to the type it is called on ("this data type"). Both must refuse on their
// own, as CalculateWith can be called without Calculate.
TEST(Operators, UndefinedOperationsRaise) {
  TOwnedValue a, b, r;
  I(kTdbColGuid)->SetGuid(a, TGUID{});
  I(kTdbColInt16)->SetInteger(b, 1);
  EXPECT_EQ(PlainMessage([&] {
              T::Calculate(dboPlus, a, b, r, I(kTdbColGuid), I(kTdbColInt16), I(kTdbColInt16));
            }),
            u"Cannot perform this operation on these data types.");
  // A null result into a type without null.
  TOwnedValue n;
  // By type the sum is defined, so the failure comes while computing: the null operand makes the
  // result null, and the LongInt passed does not accept null. GetResultDataType would have given a
  // nullable type.
  Type(kTdbColInt16, true)->SetNull(n);
  EXPECT_EQ(ErrorCode([&] {
              T::Calculate(dboPlus, n, b, r, Type(kTdbColInt16, true), I(kTdbColInt16),
                           I(kTdbColLongInt));
            }),
            47);
  EXPECT_EQ(
      PlainMessage([&] { I(kTdbColInt16)->CalculateWith(duoStringUpper, r, b, I(kTdbColInt16)); }),
      u"Cannot perform the operation on this data type.");
  EXPECT_EQ(PlainMessage([&] {
              I(kTdbColDate)
                  ->CalculateWith(dboMultiply, a, b, r, I(kTdbColDate), I(kTdbColInt16),
                                  I(kTdbColDate));
            }),
            u"Cannot perform the operation on this data type.");
}

// Calculate computes exactly what GetResultDataType gives a type for.
TEST(Operators, CalculateAgreesWithResultTypes) {
  // The loops try every ordered pair of these 14 entries, as order matters: Date plus Int16 is
  // defined, Int16 plus Date is not. Small numbers keep overflow out of the results.
  std::vector<std::pair<const TTdbDataType*, Setter>> operands = {
      {I(kTdbColByte), Int(3)},
      {I(kTdbColBoolean), Int(1)},
      {I(kTdbColInt16), Int(-4)},
      {I(kTdbColRecordId), Int(9)},
      {I(kTdbColLongInt), Int(7)},
      {I(kTdbColInt64), Int(11)},
      {I(kTdbColFloat), Real(2.5)},
      {I(kTdbColDate), DateOf(Day(2014, 4, 2))},
      {I(kTdbColDateTime), StampOf(Stamp(2014, 4, 2, 6))},
      {Time4(), TimeOf(Clock(6, 0))},
      {Str(10), Text(u"ab")},
      {WStr(10), Text(u"cd")},
      {I(kTdbColGuid), GuidOf(TGUID{})},
      {T::GetNullType(6), Null()},
  };
  for (const auto& first : operands) {
    for (const auto& second : operands) {
      // Plain names: lambdas below capture them.
      const TTdbDataType* ta = first.first;
      const TTdbDataType* tb = second.first;
      const Setter& sa = first.second;
      const Setter& sb = second.second;
      // Relies on the operators being numbered without gaps from dboPlus to dboOr; one added
      // outside that range would not be tried.
      for (int op = dboPlus; op <= dboOr; ++op) {
        const auto o = static_cast<TTdbDataBinaryOperator>(op);
        SCOPED_TRACE(Utf8(ta->SqlName() + u" op " + dwIntToStr(op) + u" " + tb->SqlName()));
        TOperands v(ta, sa, tb, sb);
        TOwnedValue r;
        const TTdbDataType* type = T::GetResultDataType(o, ta, tb);
        if (!type) {
          // There is no result type to pass, so the first operand's type fills the place; the
          // refusal has to come from the operands.
          EXPECT_EQ(PlainMessage([&] { T::Calculate(o, v.A, v.B, r, ta, tb, ta); }),
                    u"Cannot perform this operation on these data types.");
          continue;
        }
        // A defined operation gives a value of its type, or an engine error
        // of the arithmetic (none of these operands divides by zero).
        EXPECT_EQ(ErrorCode([&] { T::Calculate(o, v.A, v.B, r, ta, tb, type); }), 0);
        // Just the last entry is null, so this checks both ways: its null must reach the result,
        // and no other pair may give null.
        EXPECT_TRUE(type->IsNull(r) == (ta->IsNull(v.A) || tb->IsNull(v.B)));
      }
    }
  }
}

// Comparing, converting and computing with fixed-size values happens on
// every row of a query or an index: none of it may touch the heap.
TEST(Operators, FixedSizeValuesNeverAllocate) {
  const TTdbDataType* i16 = I(kTdbColInt16);
  const TTdbDataType* i32 = Type(kTdbColLongInt, true);
  const TTdbDataType* real = I(kTdbColFloat);
  const TTdbDataType* date = I(kTdbColDate);
  const TTdbDataType* stamp = I(kTdbColDateTime);
  const TTdbDataType* guid = I(kTdbColGuid);
  const TTdbDataType* sum = T::GetResultDataType(dboPlus, i16, i32);
  const TTdbDataType* ratio = T::GetResultDataType(dboDivide, i32, real);
  const TTdbDataType* later = T::GetResultDataType(dboPlus, date, real);
  TTdbDataValue a, b, c, d, e, g, r[8];
  i16->SetInteger(a, 7);
  i32->SetInteger(b, -3);
  real->SetDouble(c, 2.5);
  date->SetDate(d, Day(2014, 4, 2));
  stamp->SetTimeStamp(e, Stamp(2014, 4, 2, 13));
  guid->SetGuid(g, TGUID{1, 2, 3, {4}});
  // Read after the types are fetched and the values set, so whatever that allocates is not held
  // against the loop. The loop holds no test macros, as those may allocate themselves; the
  // comparisons are summed in equal and checked afterwards.
  const int64_t before = gAllocations.load();
  int32_t equal = 0;
  for (int i = 0; i < 100; ++i) {
    equal += T::Compare(a, b, i16, i32, 0) == TTdbCompareResult::crEqual;
    equal += T::Compare(a, c, i16, real, 0) == TTdbCompareResult::crEqual;
    equal += T::Compare(d, e, date, stamp, 0) == TTdbCompareResult::crEqual;
    equal += T::Compare(g, g, guid, guid, 0) == TTdbCompareResult::crEqual;
    T::Convert(c, r[0], real, i32, true);
    T::Convert(b, r[1], i32, real, false);
    T::Convert(e, r[2], stamp, date, false);
    T::Convert(d, r[3], date, real, true);
    T::Calculate(dboPlus, a, b, r[4], i16, i32, sum);
    T::Calculate(dboDivide, b, c, r[5], i32, real, ratio);
    T::Calculate(dboPlus, d, c, r[6], date, real, later);
    i32->CalculateWith(duoMinus, r[7], b, i32);
  }
  EXPECT_EQ(gAllocations.load(), before);
  // Two of the four comparisons hold in each of 100 rounds: the Guid with itself, and the Date
  // with 13:00 on the same day, so the time of day does not count there. 7 equals neither -3 nor
  // 2.5.
  EXPECT_EQ(equal, 200);
  // The count does see what allocates.
  std::u16string text;
  // This number has 20 characters as text, more than std::u16string usually keeps inside the
  // object, so the heap is needed. Without such a check the test would also pass if new were not
  // replaced.
  I(kTdbColInt64)->SetInteger(r[0], INT64_MIN);
  I(kTdbColInt64)->ConvertToString(r[0], text);
  EXPECT_GT(gAllocations.load(), before);
}

}  // namespace
