// Operators on values: result types and the arithmetic of the value types.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDataInternal.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwTextUtils.h"

namespace tdb {

using namespace data_internal;

namespace {

// The null type's code is -1, so the marker has to be another value; the callers turn it into a
// null type pointer or a false answer.
constexpr int16_t kNoResult = -2;  // no type has this code

bool IsDateOrStamp(int16_t Code) {
  return Code == kTdbColDate || Code == kTdbColDateTime;
}

// Writes N1 characters at P1 and then N2 at P2 into ResultValue, cut to
// Result's maximum length; a reference result becomes an inline value.
// Requires: neither operand lies in ResultValue's buffer.
template <typename Char>
void StoreConcatenation(const TTdbStringType* Result, TTdbDataValue& ResultValue, const Char* P1,
                        int32_t N1, const Char* P2, int32_t N2) {
  if (TTdbDataType::IsReference(ResultValue)) Result->DoneValue(ResultValue);
  // The sum is taken in 64 bits because two int32 lengths can add up past the int32 range before
  // the limit cuts them.
  int32_t n = static_cast<int32_t>(std::min<int64_t>(int64_t{N1} + N2, Result->MaxLength()));
  uint8_t* dest = Result->BeginText(ResultValue, n);
  // The first text has priority when the limit cuts: with N1 = 6, N2 = 7 and a maximum of 10, n is
  // 10, all 6 characters of P1 are copied and then 4 of P2.
  const int32_t first = std::min(N1, n);
  if (first > 0) std::memcpy(dest, P1, static_cast<size_t>(first) * sizeof(Char));
  // Skipped when P1 already fills the result or P2 is empty, so memcpy never gets a possibly null
  // P2 for zero bytes.
  if (n > first)
    std::memcpy(dest + static_cast<size_t>(first) * sizeof(Char), P2,
                static_cast<size_t>(n - first) * sizeof(Char));
  Result->EndText(ResultValue, n);
}

// "a is larger than b" among the integer types; not a total order (Int64 is
// not larger than RecordId or Link).
bool IntegerLarger(int16_t A, int16_t B) {
  // RecordId, Link and LongInt share one row and are not larger than one another, so between two
  // of them the type that was asked keeps the decision.
  switch (A) {
    case kTdbColByte:
      return B == kTdbColBoolean;
    case kTdbColInt16:
      return B == kTdbColByte || B == kTdbColBoolean;
    case kTdbColRecordId:
    case kTdbColLink:
    case kTdbColLongInt:
      return B == kTdbColInt16 || B == kTdbColByte || B == kTdbColBoolean;
    case kTdbColInt64:
      return B == kTdbColInt16 || B == kTdbColByte || B == kTdbColBoolean || B == kTdbColLongInt;
    default:
      return false;
  }
}

// The code of Op's result by the rule of the deciding integer type.
int16_t IntegerResultCode(TTdbDataBinaryOperator Op, int16_t Decider) {
  const bool additive = Op == dboPlus || Op == dboMinus;
  // Division is fractional even between integers, whichever type decides: 7 divided by 2 gives
  // 3.5, while dboDiv gives 3.
  if (Op == dboDivide) return kTdbColFloat;
  if (Op != dboPlus && Op != dboMinus && Op != dboMultiply && Op != dboDiv && Op != dboMod &&
      Op != dboAnd && Op != dboOr)
    return kNoResult;
  // These operators keep the deciding type's width; plus, minus and multiply move to a wider one
  // where there is one. Two bytes of 200 and 100 add up to 300, which needs Int16, and 255 * 255 =
  // 65025 is past Int16 too, hence LongInt for a byte product.
  const bool bitwise = !additive && Op != dboMultiply;  // div, mod, and, or
  switch (Decider) {
    case kTdbColByte:
      return bitwise ? kTdbColByte : (additive ? kTdbColInt16 : kTdbColLongInt);
    case kTdbColInt16:
      return bitwise ? kTdbColInt16 : kTdbColLongInt;
    // Two Booleans cannot be added or multiplied. Boolean plus Byte still works, because Byte is
    // the larger type and decides, giving Int16.
    case kTdbColBoolean:
      return bitwise ? kTdbColBoolean : kNoResult;
    case kTdbColRecordId:
    case kTdbColLink:
    case kTdbColLongInt:
      return bitwise ? kTdbColLongInt : kTdbColInt64;
    // Nothing wider exists, so the sum, difference or product of Int64 values can overflow;
    // CalculateWith checks for that when it computes.
    case kTdbColInt64:
      return kTdbColInt64;
    default:
      return kNoResult;
  }
}

// The result code for integer operands, kNoResult when none. Asked is the
// type whose rule applies unless the other operand's type is larger.
int16_t IntegerResult(TTdbDataBinaryOperator Op, const TTdbDataType* Asked,
                      const TTdbDataType* DataType1, const TTdbDataType* DataType2) {
  // A float, text or date on either side ends the integer rule here, which leaves the operation to
  // the other operand's class.
  if (!DataType1 || !DataType2 || !IsIntegerCode(DataType1->ColumnType()) ||
      !IsIntegerCode(DataType2->ColumnType()))
    return kNoResult;
  const TTdbDataType* other = Asked == DataType1 ? DataType2 : DataType1;
  const int16_t asked = Asked->ColumnType();
  // Byte + Int16 asked of the Byte type: Int16 is larger than Byte, so Int16 decides and the
  // result is LongInt. Asked of the Int16 type, Byte is not larger and the decision is the same.
  const int16_t decider = IntegerLarger(other->ColumnType(), asked) ? other->ColumnType() : asked;
  return IntegerResultCode(Op, decider);
}

// Both types must be non-null; the callers have checked that before they get here.
bool EitherNullable(const TTdbDataType* DataType1, const TTdbDataType* DataType2) {
  return DataType1->Nullable() || DataType2->Nullable();
}

// The decimal text of a 128-bit number (overflowed 64-bit results).
std::u16string Int128Text(__int128 X) {
  const bool negative = X < 0;
  // The magnitude is formed in unsigned arithmetic, where negating even the smallest 128-bit
  // number is defined.
  unsigned __int128 m = negative
                            ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(X)
                            : static_cast<unsigned __int128>(X);
  std::u16string digits;
  // Digits come out last one first and the sign is appended behind them, so -12 is built as "21-"
  // and then reversed. The loop tests at its end so that zero still yields one digit.
  do {
    digits.push_back(static_cast<char16_t>(u'0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (negative) digits.push_back(u'-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

[[noreturn]] void RaiseDivisionByZero() {
  TdbRaise(kTdbeDivisionByZero);
}

// The date of a day number; ETdbEngine 81 outside the calendar.
int32_t DateOfDay(int64_t Day) {
  // Both ends of the range are valid days. The check also comes before the narrowing cast below,
  // so a huge day number raises an error and does not wrap into a plausible date.
  if (Day < 0 || Day > kTdbMaxDayNumber)
    TdbRaise(kTdbeValueExceedsRange,
             {dwIntToStr(Day), u"Date", u"0", dwIntToStr(kTdbMaxDayNumber)});
  return TdbDayNumberToDate(static_cast<int32_t>(Day));
}

}  // namespace

// ---------------------------------------------------------------------------
// Class operations and base behaviours.

const TTdbDataType* TTdbDataType::GetResultDataType(TTdbDataBinaryOperator Op,
                                                    const TTdbDataType* DataType1,
                                                    const TTdbDataType* DataType2) {
  // The first operand's class is asked before the second's. For Int16 + Float the integer class
  // declines and the float class answers; for a number plus a date both decline, since dates
  // answer only as the first operand, and the result is null.
  if (!DataType1 || !DataType2) return nullptr;
  const TTdbDataType* result = DataType1->GetResultDataTypeWith(Op, DataType1, DataType2);
  return result ? result : DataType2->GetResultDataTypeWith(Op, DataType1, DataType2);
}

// Asks the operands in the same order as GetResultDataType, so the class that chose the result
// type also does the computing. Changing the order in one of the two means changing it in the
// other. A null type pointer or a refusal by both operands raises an error.
void TTdbDataType::Calculate(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                             const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                             const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                             const TTdbDataType* ResultType) {
  if (DataType1 && DataType2 && ResultType) {
    if (DataType1->AnswersBinaryOp(Op, DataType1, DataType2))
      return DataType1->CalculateWith(Op, DataValue1, DataValue2, ResultValue, DataType1, DataType2,
                                      ResultType);
    if (DataType2->AnswersBinaryOp(Op, DataType1, DataType2))
      return DataType2->CalculateWith(Op, DataValue1, DataValue2, ResultValue, DataType1, DataType2,
                                      ResultType);
  }
  RaisePlain(u"Cannot perform this operation on these data types.");
}

// The default derives the answer from GetResultDataTypeWith. Classes that override it do so to
// answer without building a result type, and their answer must stay the same as whether
// GetResultDataTypeWith returns a type.
bool TTdbDataType::AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                                   const TTdbDataType* DataType2) const {
  return GetResultDataTypeWith(Op, DataType1, DataType2) != nullptr;
}

const TTdbDataType* TTdbDataType::GetResultDataType(TTdbDataUnaryOperator) const {
  return nullptr;
}

// A type class without an override takes part in no binary operation, unless the other operand's
// class accepts it.
const TTdbDataType* TTdbDataType::GetResultDataTypeWith(TTdbDataBinaryOperator, const TTdbDataType*,
                                                        const TTdbDataType*) const {
  return nullptr;
}

// Reached when a class answers for an operator but does not override the calculation; it raises
// and leaves ResultValue untouched.
void TTdbDataType::CalculateWith(TTdbDataBinaryOperator, const TTdbDataValue&, const TTdbDataValue&,
                                 TTdbDataValue&, const TTdbDataType*, const TTdbDataType*,
                                 const TTdbDataType*) const {
  RaiseCannotCalculate();
}

void TTdbDataType::CalculateWith(TTdbDataUnaryOperator, TTdbDataValue&, const TTdbDataValue&,
                                 const TTdbDataType*) const {
  RaiseCannotCalculate();
}

// ---------------------------------------------------------------------------
// TTdbNullType

const TTdbDataType* TTdbNullType::GetResultDataType(TTdbDataUnaryOperator) const {
  return this;
}

// An operation with an untyped null has the null type as its result. As the second operand this
// class is asked only after the first one has declined, so a date plus null also ends here.
const TTdbDataType* TTdbNullType::GetResultDataTypeWith(TTdbDataBinaryOperator, const TTdbDataType*,
                                                        const TTdbDataType*) const {
  return this;
}

bool TTdbNullType::AnswersBinaryOp(TTdbDataBinaryOperator, const TTdbDataType*,
                                   const TTdbDataType*) const {
  return true;
}

void TTdbNullType::CalculateWith(TTdbDataBinaryOperator, const TTdbDataValue&, const TTdbDataValue&,
                                 TTdbDataValue& ResultValue, const TTdbDataType*,
                                 const TTdbDataType*, const TTdbDataType* ResultType) const {
  // The null is written in the form of ResultType, not of this type, because the result value may
  // belong to a typed column or expression.
  ResultType->SetNull(ResultValue);
}

void TTdbNullType::CalculateWith(TTdbDataUnaryOperator, TTdbDataValue& Value, const TTdbDataValue&,
                                 const TTdbDataType*) const {
  SetNull(Value);
}

// ---------------------------------------------------------------------------
// TTdbIntegerType

const TTdbDataType* TTdbIntegerType::GetResultDataType(TTdbDataUnaryOperator Op) const {
  // Minus is the one unary operator with a result type here. CalculateWith also carries out duoNot
  // and duoInc for a caller that already has an integer type to store into.
  if (Op != duoMinus) return nullptr;
  // The negation of a byte leaves its range.
  if (ColumnType() == kTdbColByte) return GetDataType(kTdbColInt16, Nullable(), Level());
  return this;
}

const TTdbDataType* TTdbIntegerType::GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                                           const TTdbDataType* DataType1,
                                                           const TTdbDataType* DataType2) const {
  // The rule yields a code only; nullability is taken from both operands and the level from this
  // type, so Byte + nullable Byte becomes a nullable Int16.
  const int16_t code = IntegerResult(Op, this, DataType1, DataType2);
  if (code == kNoResult) return nullptr;
  return GetDataType(code, EitherNullable(DataType1, DataType2), Level());
}

// Takes the same decision as GetResultDataTypeWith but skips the type lookup, as Calculate asks
// this for each value it computes.
bool TTdbIntegerType::AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                                      const TTdbDataType* DataType2) const {
  return IntegerResult(Op, this, DataType1, DataType2) != kNoResult;
}

void TTdbIntegerType::CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                                    const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                                    const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                                    const TTdbDataType* ResultType) const {
  if (!DataType1 || !DataType2 || !ResultType || !IsIntegerCode(DataType1->ColumnType()) ||
      !IsIntegerCode(DataType2->ColumnType()))
    RaiseCannotCalculate();
  // Integer types answer without a virtual call; a type of another class
  // with an integer code answers through its own operations.
  const TTdbIntegerType* i1 = DataType1->AsIntegerType();
  const TTdbIntegerType* i2 = DataType2->AsIntegerType();
  // Nulls are settled before the operator is looked at, so null divided by zero is null and raises
  // no error.
  if ((i1 ? i1->NullOf(DataValue1) : DataType1->IsNull(DataValue1)) ||
      (i2 ? i2->NullOf(DataValue2) : DataType2->IsNull(DataValue2)))
    return ResultType->SetNull(ResultValue);
  // Operands of any width are widened to 64 bits, so one switch serves every integer pair; the
  // result type takes over the value only at the end.
  const int64_t a = i1 ? i1->IntegerOf(DataValue1) : DataType1->GetInteger(DataValue1);
  const int64_t b = i2 ? i2->IntegerOf(DataValue2) : DataType2->GetInteger(DataValue2);
  int64_t r;
  switch (Op) {
    case dboPlus:
      // On overflow r holds a wrapped value and is not used. The true result is computed again in
      // 128 bits, which hold any sum, difference or product of two 64-bit numbers, so that the
      // message can show it.
      if (__builtin_add_overflow(a, b, &r))
        RaiseOutOfRange(Int128Text(static_cast<__int128>(a) + b), ResultType);
      break;
    case dboMinus:
      if (__builtin_sub_overflow(a, b, &r))
        RaiseOutOfRange(Int128Text(static_cast<__int128>(a) - b), ResultType);
      break;
    case dboMultiply:
      if (__builtin_mul_overflow(a, b, &r))
        RaiseOutOfRange(Int128Text(static_cast<__int128>(a) * b), ResultType);
      break;
    case dboDivide:
      if (b == 0) RaiseDivisionByZero();
      // Leaves the method here because the quotient is a double and must not pass through the
      // integer store below.
      return ResultType->SetDouble(ResultValue, static_cast<double>(a) / static_cast<double>(b));
    case dboDiv:
      if (b == 0) RaiseDivisionByZero();
      // The one quotient that does not fit: -2^63 / -1 is 2^63, one more than the largest int64,
      // and the division itself would be undefined behaviour.
      if (a == std::numeric_limits<int64_t>::min() && b == -1)
        RaiseOutOfRange(Int128Text(-static_cast<__int128>(a)), ResultType);
      // Division truncates toward zero and the remainder takes the sign of a: -7 div 2 is -3 and
      // -7 mod 2 is -1, so that b * div + mod gives a again.
      r = a / b;
      break;
    case dboMod:
      if (b == 0) RaiseDivisionByZero();
      // Every number divides by -1 without remainder (and INT64_MIN % -1
      // would trap).
      r = b == -1 ? 0 : a % b;
      break;
    case dboAnd:
      r = a & b;
      break;
    case dboOr:
      r = a | b;
      break;
    default:
      RaiseCannotCalculate();
  }
  if (const TTdbIntegerType* result = ResultType->AsIntegerType())
    result->StoreInteger(ResultValue, r);
  else
    ResultType->SetInteger(ResultValue, r);
}

// This type is the result's and ArgumentType the operand's; they differ when a byte is negated,
// where the result type is Int16. The argument is read completely before Value is written, so both
// may be the same value.
void TTdbIntegerType::CalculateWith(TTdbDataUnaryOperator Op, TTdbDataValue& Value,
                                    const TTdbDataValue& ArgumentValue,
                                    const TTdbDataType* ArgumentType) const {
  if (!ArgumentType || !IsIntegerCode(ArgumentType->ColumnType())) RaiseCannotCalculate();
  if (ArgumentType->IsNull(ArgumentValue)) return SetNull(Value);
  const int64_t x = ArgumentType->GetInteger(ArgumentValue);
  int64_t r;
  switch (Op) {
    case duoMinus:
      if (x == std::numeric_limits<int64_t>::min())
        RaiseOutOfRange(Int128Text(-static_cast<__int128>(x)), this);
      r = -x;
      break;
    case duoNot:
      // A bitwise complement, not a logical negation: 5 becomes -6 and 0 becomes -1.
      r = ~x;
      break;
    case duoInc:
      if (x == std::numeric_limits<int64_t>::max())
        RaiseOutOfRange(Int128Text(static_cast<__int128>(x) + 1), this);
      r = x + 1;
      break;
    default:
      RaiseCannotCalculate();
  }
  SetInteger(Value, r);
}

// ---------------------------------------------------------------------------
// TTdbFloatType

namespace {

// CalculateWith treats whatever passes here and is not plus, minus or multiply as a division, so
// an operator added here needs a case of its own there.
bool FloatOperator(TTdbDataBinaryOperator Op) {
  return Op == dboPlus || Op == dboMinus || Op == dboMultiply || Op == dboDivide;
}

// A null type counts as not numeric, which spares the callers a separate check.
bool Numeric(const TTdbDataType* Type) {
  return Type && IsNumericCode(Type->ColumnType());
}

}  // namespace

const TTdbDataType* TTdbFloatType::GetResultDataType(TTdbDataUnaryOperator Op) const {
  return Op == duoMinus ? this : nullptr;
}

const TTdbDataType* TTdbFloatType::GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                                         const TTdbDataType* DataType1,
                                                         const TTdbDataType* DataType2) const {
  // Integer operands are accepted beside a float, and the result is this float type itself, made
  // nullable if needed. With two floats the first operand is asked first, so its type is the one
  // that carries over.
  if (!AnswersBinaryOp(Op, DataType1, DataType2)) return nullptr;
  return NullableForm(this, EitherNullable(DataType1, DataType2));
}

bool TTdbFloatType::AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                                    const TTdbDataType* DataType2) const {
  return FloatOperator(Op) && Numeric(DataType1) && Numeric(DataType2);
}

void TTdbFloatType::CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                                  const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                                  const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                                  const TTdbDataType* ResultType) const {
  if (!ResultType || !Numeric(DataType1) || !Numeric(DataType2) || !FloatOperator(Op))
    RaiseCannotCalculate();
  // As with integers, a null operand wins over a zero divisor.
  if (DataType1->IsNull(DataValue1) || DataType2->IsNull(DataValue2))
    return ResultType->SetNull(ResultValue);
  const double a = DataType1->GetDouble(DataValue1);
  const double b = DataType2->GetDouble(DataValue2);
  double r;
  switch (Op) {
    case dboPlus:
      r = a + b;
      break;
    case dboMinus:
      r = a - b;
      break;
    case dboMultiply:
      r = a * b;
      break;
    default:
      // Floating-point division would quietly give an infinity or NaN here; the comparison also
      // catches negative zero.
      if (b == 0) RaiseDivisionByZero();
      r = a / b;
      break;
  }
  ResultType->SetDouble(ResultValue, r);
}

void TTdbFloatType::CalculateWith(TTdbDataUnaryOperator Op, TTdbDataValue& Value,
                                  const TTdbDataValue& ArgumentValue,
                                  const TTdbDataType* ArgumentType) const {
  if (!Numeric(ArgumentType)) RaiseCannotCalculate();
  // The negation of null is null, not whatever Value held before.
  if (ArgumentType->IsNull(ArgumentValue)) return SetNull(Value);
  const double x = ArgumentType->GetDouble(ArgumentValue);
  switch (Op) {
    case duoMinus:
      return SetDouble(Value, -x);
    case duoInc:
      return SetDouble(Value, x + 1);
    default:
      RaiseCannotCalculate();
  }
}

// ---------------------------------------------------------------------------
// TTdbDateTimeType

namespace {

// The code of the result of Op with a date-time first operand of code First
// and a second operand of code Second; kNoResult when none. Stamp marks a
// DateTime result of precision 4.
int16_t DateTimeResult(TTdbDataBinaryOperator Op, int16_t First, int16_t Second, bool& Stamp) {
  // Set before any return, so the caller can read it whichever way the function leaves.
  Stamp = false;
  if (Op != dboPlus && Op != dboMinus) return kNoResult;
  // Adding or subtracting a whole number keeps the kind of the first operand: a Date stays a Date,
  // a Time a Time.
  if (IsIntegerCode(Second)) return First;
  if (Second == kTdbColFloat) {
    // A fraction fits a Time, but a Date cannot hold half a day, so Date + 0.5 has to become a
    // DateTime.
    if (First == kTdbColTime) return First;
    Stamp = true;
    return kTdbColDateTime;
  }
  // From here on the second operand is no number; two points in time can be subtracted but not
  // added.
  if (Op != dboMinus) return kNoResult;
  // Must come before the next test, which also accepts two dates and would turn their whole-day
  // difference into a Float.
  if (First == kTdbColDate && Second == kTdbColDate) return kTdbColLongInt;
  if (IsDateOrStamp(First) && IsDateOrStamp(Second)) return kTdbColFloat;
  if (First == kTdbColTime && Second == kTdbColTime) return kTdbColFloat;
  return kNoResult;
}

}  // namespace

const TTdbDataType* TTdbDateTimeType::GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                                            const TTdbDataType* DataType1,
                                                            const TTdbDataType* DataType2) const {
  // Only as the first operand.
  if (DataType1 != this || !DataType2) return nullptr;
  bool stamp;
  const int16_t code = DateTimeResult(Op, ColumnType(), DataType2->ColumnType(), stamp);
  if (code == kNoResult) return nullptr;
  const bool nullable = EitherNullable(DataType1, DataType2);
  // Tested before the comparison of codes: a DateTime plus a float has the code of this type as
  // well, and would otherwise keep this type's own precision.
  if (stamp) return GetDateTimeType(kTdbColDateTime, nullable, 4, Level());
  if (code == ColumnType()) return NullableForm(this, nullable);
  // What remains are the differences: LongInt for two dates, Float for the others.
  return GetDataType(code, nullable, Level());
}

bool TTdbDateTimeType::AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                                       const TTdbDataType* DataType2) const {
  bool stamp;
  return DataType1 == this && DataType2 &&
         DateTimeResult(Op, ColumnType(), DataType2->ColumnType(), stamp) != kNoResult;
}

void TTdbDateTimeType::CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                                     const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                                     const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                                     const TTdbDataType* ResultType) const {
  if (!DataType1 || !DataType2 || !ResultType || !IsDateTimeCode(DataType1->ColumnType()))
    RaiseCannotCalculate();
  if (DataType1->IsNull(DataValue1) || DataType2->IsNull(DataValue2))
    return ResultType->SetNull(ResultValue);
  const int16_t first = DataType1->ColumnType();
  const int16_t second = DataType2->ColumnType();
  // A second operand that is not numeric can only mean a difference between two points in time.
  if (!IsNumericCode(second)) {
    if (Op != dboMinus) RaiseCannotCalculate();
    // Counts calendar days through day numbers, so 1 March minus 28 February is 2 in a leap year
    // and 1 otherwise. The result is negative when the first date is the earlier one.
    if (first == kTdbColDate && second == kTdbColDate)
      return ResultType->SetInteger(ResultValue,
                                    int64_t{TdbDateToDayNumber(DataType1->GetDate(DataValue1))} -
                                        TdbDateToDayNumber(DataType2->GetDate(DataValue2)));
    // Reached when at least one side is a DateTime. The difference in milliseconds becomes days
    // with a fraction: stamps 36 hours apart give 1.5.
    if (IsDateOrStamp(first) && IsDateOrStamp(second))
      return ResultType->SetDouble(
          ResultValue, static_cast<double>(TdbTimeStampDiff(DataType1->GetTimeStamp(DataValue1),
                                                            DataType2->GetTimeStamp(DataValue2))) /
                           kTdbMSecsPerDay);
    // Two times differ in minutes, not days, the same unit that is added to a Time below: 08:00
    // minus 09:30 is -90.
    if (first == kTdbColTime && second == kTdbColTime)
      return ResultType->SetDouble(ResultValue, TdbTimeToMinutes(DataType1->GetTime(DataValue1) -
                                                                 DataType2->GetTime(DataValue2)));
    RaiseCannotCalculate();
  }
  // Only plus and minus move a date or a time.
  if (Op != dboPlus && Op != dboMinus) RaiseCannotCalculate();
  const int64_t sign = Op == dboPlus ? 1 : -1;
  if (first == kTdbColDate && IsIntegerCode(second)) {
    const int64_t days = DataType2->GetInteger(DataValue2);
    int64_t day;
    // Negating the smallest int64 or adding the day number can overflow. Day is then set to -1, a
    // value outside the calendar, so that DateOfDay raises the range error for this case too.
    if (__builtin_mul_overflow(days, sign, &day) ||
        __builtin_add_overflow(day, int64_t{TdbDateToDayNumber(DataType1->GetDate(DataValue1))},
                               &day))
      day = -1;
    return ResultType->SetDate(ResultValue, DateOfDay(day));
  }
  // For a Time the number counts minutes, whether it is an integer or a float; for Date and
  // DateTime it counts days.
  if (first == kTdbColTime)
    return ResultType->SetTime(
        ResultValue,
        TdbAddMinutesToTime(static_cast<double>(sign) * DataType2->GetDouble(DataValue2),
                            DataType1->GetTime(DataValue1)));
  // Date or DateTime and a number of days.
  const double days = DataType2->GetDouble(DataValue2);
  // Half a day becomes 43200000 ms. Rounding to whole milliseconds first keeps a product that
  // falls just short of a whole number from losing a millisecond in the integer cast.
  const double ms = dwRoundHalfEven(days * kTdbMSecsPerDay);
  // The bound lies just inside the int64 range, since casting a larger double is undefined.
  // Written as a negated range test it also rejects NaN, for which both comparisons are false.
  if (!(ms > -9.2e18 && ms < 9.2e18))
    TdbRaise(kTdbeValueExceedsRange,
             {dwFloatToInvariantStr(days), u"DateTime", u"0", dwIntToStr(kTdbMaxDayNumber)});
  TTdbTimeStamp stamp;
  TdbAddToTimeStamp(DataType1->GetTimeStamp(DataValue1), stamp, sign * static_cast<int64_t>(ms));
  ResultType->SetTimeStamp(ResultValue, stamp);
}

// ---------------------------------------------------------------------------
// String types

namespace {

// The length of a concatenation result: the sum, at most Limit; 0
// (unbounded) when either operand is unbounded.
int32_t ConcatLength(const TTdbStringType* A, const TTdbStringType* B, int32_t Limit) {
  // A maximum length of 0 means unbounded, so it must not enter the sum: 0 + 20 would otherwise
  // limit the result to 20 characters.
  if (A->IsUnbounded() || B->IsUnbounded()) return 0;
  return static_cast<int32_t>(std::min<int64_t>(int64_t{A->MaxLength()} + B->MaxLength(), Limit));
}

}  // namespace

const TTdbDataType* TTdbStringType::GetResultDataType(TTdbDataUnaryOperator Op) const {
  // Changing case keeps the number of characters, so the argument's type also fits the result.
  return Op == duoStringUpper || Op == duoStringLower ? this : nullptr;
}

const TTdbDataType* TTdbStringType::GetResultDataTypeWith(TTdbDataBinaryOperator Op,
                                                          const TTdbDataType* DataType1,
                                                          const TTdbDataType* DataType2) const {
  // The collation comes from the class that answers. For Ansi + wide the Ansi type declines, so
  // the wide operand answers and its collation applies; for two texts of the same width it is the
  // first operand's.
  if (!AnswersBinaryOp(Op, DataType1, DataType2)) return nullptr;
  const TTdbStringType* a = DataType1->AsStringType();
  const TTdbStringType* b = DataType2->AsStringType();
  const bool nullable = EitherNullable(DataType1, DataType2);
  // One memo is enough to make the result a memo, which is created with length 0, that is without
  // a limit.
  const bool memo = IsMemoCode(a->ColumnType()) || IsMemoCode(b->ColumnType());
  if (!IsWide()) {
    if (memo) return GetStringType(kTdbColMemo, nullable, 0, CollationName(), Level());
    return GetStringType(kTdbColString, nullable, ConcatLength(a, b, kMaxAnsiLength),
                         CollationName(), Level());
  }
  if (memo) return GetStringType(kTdbColWideMemo, nullable, 0, CollationName(), Level());
  return GetStringType(kTdbColWideString, nullable, ConcatLength(a, b, kMaxWideLength),
                       CollationName(), Level());
}

bool TTdbStringType::AnswersBinaryOp(TTdbDataBinaryOperator Op, const TTdbDataType* DataType1,
                                     const TTdbDataType* DataType2) const {
  // Only plus joins texts, and both operands must be string types: a text plus a number is not
  // converted, it is declined.
  if (Op != dboPlus || !DataType1 || !DataType2) return false;
  const TTdbStringType* a = DataType1->AsStringType();
  const TTdbStringType* b = DataType2->AsStringType();
  // An Ansi type joins Ansi texts only; a wide type any two.
  return a && b && (IsWide() || (!a->IsWide() && !b->IsWide()));
}

void TTdbStringType::CalculateWith(TTdbDataBinaryOperator Op, const TTdbDataValue& DataValue1,
                                   const TTdbDataValue& DataValue2, TTdbDataValue& ResultValue,
                                   const TTdbDataType* DataType1, const TTdbDataType* DataType2,
                                   const TTdbDataType* ResultType) const {
  const TTdbStringType* a = DataType1 ? DataType1->AsStringType() : nullptr;
  const TTdbStringType* b = DataType2 ? DataType2->AsStringType() : nullptr;
  const TTdbStringType* result = ResultType ? ResultType->AsStringType() : nullptr;
  if (Op != dboPlus || !a || !b || !result) RaiseCannotCalculate();
  if (a->IsNull(DataValue1) || b->IsNull(DataValue2)) return ResultType->SetNull(ResultValue);
  // The branch follows the width of the result type, not of this type, so a wide operand can still
  // turn up here; it is converted to Ansi below.
  if (!result->IsWide()) {
    // Ansi texts: copy the operands apart when they lie in the result's own
    // buffer, which may move or be released below.
    int32_t n1, n2;
    const uint8_t* p1 = a->Chars(DataValue1, n1);
    const uint8_t* p2 = b->Chars(DataValue2, n2);
    std::string text1, text2;
    // Only an inline string result has a text buffer of its own that an operand could lie in, so
    // the address range is looked at in that case alone.
    const bool inResult = !IsReference(ResultValue) && IsStringCode(ResultValue.ColumnType);
    // Redirects P and N to a private copy where one is needed, and otherwise leaves the operand to
    // be read in place. An example is s = s + x with s as operand and result: its characters lie
    // in the buffer that BeginText is about to resize.
    auto keep = [&](const TTdbStringType* Type, const TTdbDataValue& Value, const uint8_t*& P,
                    int32_t& N, std::string& Text) {
      if (Type->IsWide()) {
        Text = Type->GetAnsiString(Value);
      } else if (inResult && P && P >= static_cast<const uint8_t*>(ResultValue.DataPtr()) &&
                 P < static_cast<const uint8_t*>(ResultValue.DataPtr()) + ResultValue.YSize()) {
        Text.assign(reinterpret_cast<const char*>(P), static_cast<size_t>(N));
      } else {
        return;
      }
      // P now points into Text, so text1 and text2 are declared outside the lambda and must live,
      // unchanged, until the result is stored.
      P = reinterpret_cast<const uint8_t*>(Text.data());
      N = static_cast<int32_t>(Text.size());
    };
    // Both operands have to be secured before anything is stored, since storing the first could
    // already destroy the second.
    keep(a, DataValue1, p1, n1, text1);
    keep(b, DataValue2, p2, n2, text2);
    StoreConcatenation(result, ResultValue, p1, n1, p2, n2);
  } else {
    // Wide: both operands are read as UTF-16 apart from the result first.
    TdwWideText w1, w2;
    const std::u16string_view t1 = LoadWideText(w1, DataValue1, a);
    const std::u16string_view t2 = LoadWideText(w2, DataValue2, b);
    StoreConcatenation(result, ResultValue, t1.data(), static_cast<int32_t>(t1.size()), t2.data(),
                       static_cast<int32_t>(t2.size()));
  }
  // Stores the plain code of the result type, without a reference bit, because the text now lies
  // in the value's own buffer.
  ResultValue.ColumnType = result->ColumnType();
}

void TTdbStringType::CalculateWith(TTdbDataUnaryOperator Op, TTdbDataValue& Value,
                                   const TTdbDataValue& ArgumentValue,
                                   const TTdbDataType* ArgumentType) const {
  if ((Op != duoStringUpper && Op != duoStringLower) || !ArgumentType) RaiseCannotCalculate();
  // Read the argument before Value changes: they may be one value.
  const bool null = ArgumentType->IsNull(ArgumentValue);
  if (!IsWide()) {
    std::string text;
    if (!null) text = ArgumentType->GetAnsiString(ArgumentValue);
    // A reference is dropped only now that the text is copied, and before the null or the new text
    // is stored, so the value ends up inline.
    if (IsReference(Value)) DoneValue(Value);
    if (null) return SetNull(Value);
    const auto n = static_cast<int32_t>(text.size());
    // Converts in place: source and destination are the same buffer with the same length n, under
    // the locale of this type's collation.
    if (Op == duoStringUpper)
      dwUpperCaseBufA(text.data(), text.data(), n, LocaleId(), n);
    else
      dwLowerCaseBufA(text.data(), text.data(), n, LocaleId(), n);
    StoreAnsi(Value, text.data(), n);
  } else {
    std::u16string text;
    if (!null) ArgumentType->GetWideString(ArgumentValue, text);
    // Same order as in the Ansi branch: copy the argument, release the reference, then store.
    if (IsReference(Value)) DoneValue(Value);
    if (null) return SetNull(Value);
    const auto n = static_cast<int32_t>(text.size());
    if (Op == duoStringUpper)
      dwUpperCaseBufW(text.data(), text.data(), n, LocaleId(), n);
    else
      dwLowerCaseBufW(text.data(), text.data(), n, LocaleId(), n);
    StoreWide(Value, reinterpret_cast<const uint8_t*>(text.data()), n);
  }
}

}  // namespace tdb
