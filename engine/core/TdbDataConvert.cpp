// Comparison and conversion of values of two types, super types and the
// text forms of the value types.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDataInternal.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"
#include "platform/locale/CodePages.h"

namespace tdb {

using namespace data_internal;

namespace {

using R = TTdbCompareResult;

// Marked noreturn so that a CompareTo can end with this call and need no return value after it.
[[noreturn]] void RaiseCannotCompare() {
  RaisePlain(u"Cannot compare these types");
}

// Three-way order for plain numbers. It tests less, then equal, and takes what is left as greater:
// Order(3, 5) gives crLess and Order(5, 5) gives crEqual. It knows nothing of nulls, so callers
// have to test for them first.
template <typename N>
R Order(N A, N B) {
  return A < B ? R::crLess : (A == B ? R::crEqual : R::crGreater);
}

// A missing type (nullptr) does not count as the null type. Callers that must refuse nullptr test
// for it separately.
bool IsNullType(const TTdbDataType* Type) {
  return Type && Type->ColumnType() == kTdbColNull;
}

bool IsDateOrStamp(int16_t Code) {
  return Code == kTdbColDate || Code == kTdbColDateTime;
}

// The rules every conversion starts with: a null source gives null (the
// default of a type that is not nullable), a source of the same code is
// assigned. True when one applied.
bool ConvertCommon(const TTdbDataValue& From, TTdbDataValue& To, const TTdbDataType* FromType,
                   const TTdbDataType* ToType) {
  // The null test comes before the code test, so a null never reaches Assign or the getters of the
  // later steps. SetNullOrDefault leaves it to the target type whether the result is null or a
  // default.
  if (FromType->IsNull(From)) {
    ToType->SetNullOrDefault(To);
    return true;
  }
  // Equal column codes are enough here; the type objects may still differ, for instance in length
  // or nullability. That is why Assign also gets the source type. Code after a false return can
  // rely on a source that is not null and has another code than the target.
  if (FromType->ColumnType() == ToType->ColumnType()) {
    ToType->Assign(To, From, FromType);
    return true;
  }
  // False means that nothing has been written to To and the caller has to do the conversion
  // itself.
  return false;
}

// X rounded half to even as an integer of Target; ETdbEngine 81 naming
// Target when no 64-bit integer holds it.
int64_t RoundToInt64(double X, const TTdbDataType* Target) {
  const double r = dwRoundHalfEven(X);
  // The upper bound is exclusive because 2^63 is a double while 2^63 - 1 is not; "<=" would let
  // 2^63 through and overflow the cast. The test is written as a negated "in range" so that NaN,
  // for which both comparisons are false, raises too.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    RaiseOutOfRange(dwFloatToInvariantStr(X), Target);
  return static_cast<int64_t>(r);
}

// 1 for a number that rounds to anything but 0.
int64_t RoundToBoolean(double X, const TTdbDataType* Target) {
  // Boolean has its own rounding because the size of the number does not matter: 1e300 gives 1,
  // where RoundToInt64 would raise. 0.5 rounds to 0 and gives 0, while 1.5 rounds to 2 and gives
  // 1.
  const double r = dwRoundHalfEven(X);
  // Only NaN differs from itself. Without this line it would pass as true, because NaN != 0 holds.
  if (r != r) RaiseOutOfRange(dwFloatToInvariantStr(X), Target);
  return r != 0 ? 1 : 0;
}

// Raised for day numbers outside 0 to kTdbMaxDayNumber. Text is the number before rounding, so the
// message shows what the caller passed.
[[noreturn]] void RaiseDayNumber(std::u16string_view Text) {
  TdbRaise(kTdbeValueExceedsRange, {Text, u"Date", u"0", dwIntToStr(kTdbMaxDayNumber)});
}

// The packed date of day number X rounded.
int32_t DateOfDayNumber(double X) {
  // Rounding comes before the range test, so -0.4 is still accepted as day 0, while -0.6 becomes
  // -1 and raises. The negated test catches NaN as well, and after it the cast to int32_t cannot
  // overflow.
  const double r = dwRoundHalfEven(X);
  if (!(r >= 0 && r <= kTdbMaxDayNumber)) RaiseDayNumber(dwFloatToInvariantStr(X));
  return TdbDayNumberToDate(static_cast<int32_t>(r));
}

// Writes the form that TryStringToGuid reads back: 32 upper-case hex digits, 4 hyphens and 2
// braces, 38 characters in total. The buffer of 40 leaves room for the terminating zero, which is
// not copied.
std::u16string GuidToString(const TGUID& G) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(G.D1), static_cast<unsigned>(G.D2),
                static_cast<unsigned>(G.D3), G.D4[0], G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5],
                G.D4[6], G.D4[7]);
  // The text is pure ASCII, so widening each char to char16_t yields the same characters.
  return std::u16string(text, text + 38);
}

// Gives 0 to 15, or -1 for a character that is no hex digit. Both letter cases are read, although
// GuidToString writes upper case.
int HexDigit(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

// The braced form "{8-4-4-4-12}" exactly.
bool TryStringToGuid(std::u16string_view S, TGUID& G) {
  // The length is tested first, which makes the fixed positions below valid indexes. With the
  // hyphens at 9, 14, 19 and 24 the digit groups start at 1, 10, 15, 20 and 25.
  if (S.size() != 38 || S[0] != u'{' || S[37] != u'}' || S[9] != u'-' || S[14] != u'-' ||
      S[19] != u'-' || S[24] != u'-')
    return false;
  // Reads Digits hex characters from position At, most significant first: "1F" gives 1, then 1 <<
  // 4 | 15 = 31. It stops with false at the first character that is no digit.
  auto hex = [&](size_t At, int Digits, uint64_t& Out) {
    Out = 0;
    for (int i = 0; i < Digits; ++i) {
      const int d = HexDigit(S[At + i]);
      if (d < 0) return false;
      Out = Out << 4 | static_cast<uint64_t>(d);
    }
    return true;
  };
  // The groups are collected in 64 bits and then narrowed. Nothing is lost, as 8 digits fill 32
  // bits and 4 digits fill 16.
  uint64_t d1, d2, d3, b;
  if (!hex(1, 8, d1) || !hex(10, 4, d2) || !hex(15, 4, d3)) return false;
  G.D1 = static_cast<uint32_t>(d1);
  G.D2 = static_cast<uint16_t>(d2);
  G.D3 = static_cast<uint16_t>(d3);
  // Start of the two digits of each D4 byte. The first two bytes are in the group at 20; the step
  // from 22 to 25 skips the hyphen at 24.
  static constexpr size_t kBytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    // A bad digit here returns false after D1 to D3 have been stored, so G may be partly filled
    // and must not be used unless the result is true.
    if (!hex(kBytes[i], 2, b)) return false;
    G.D4[i] = static_cast<uint8_t>(b);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Class operations.

bool TTdbDataType::CanCompare(const TTdbDataType* DataType1, const TTdbDataType* DataType2) {
  // One side knowing the other is enough, since Compare can turn the operands round. A missing
  // type makes the answer false rather than an error.
  return DataType1 && DataType2 &&
         (DataType1->CanCompareTo(DataType2) || DataType2->CanCompareTo(DataType1));
}

// Lets the first type compare if it can, otherwise the second type with the operands swapped, and
// then turns the result back. For an integer 3 against a float 3.5 the integer type declines, the
// float type finds 3.5 greater than 3, and the swapped result is crLess.
TTdbCompareResult TTdbDataType::Compare(const TTdbDataValue& Value1, const TTdbDataValue& Value2,
                                        const TTdbDataType* DataType1,
                                        const TTdbDataType* DataType2, TStrCmpOptions Options) {
  if (!DataType1 || !DataType2) RaiseCannotCompare();
  if (DataType1->CanCompareTo(DataType2))
    return DataType1->CompareTo(Value1, Value2, DataType2, Options);
  // The second type is not asked beforehand. If it cannot compare either, its own CompareTo
  // settles that: the implementations here give crNull when a value is null and raise otherwise.
  return TdbSwapCompareResult(DataType2->CompareTo(Value2, Value1, DataType1, Options));
}

// Either side may permit the conversion: the source through CanConvertTo or the target through
// CanConvertFrom. A type can therefore leave a pair to its partner, as the integer types do with a
// Float target.
bool TTdbDataType::CanConvert(const TTdbDataType* FromDataType, const TTdbDataType* ToDataType,
                              bool Explicitly) {
  return FromDataType && ToDataType &&
         (FromDataType->CanConvertTo(ToDataType, Explicitly) ||
          ToDataType->CanConvertFrom(FromDataType, Explicitly));
}

// Picks the side that does the work by asking in the same order as CanConvert, and raises a type
// mismatch if none agrees. Permission is checked here; the ConvertTo and ConvertFrom methods do
// not ask for Explicitly again, so code that calls them directly skips that check.
void TTdbDataType::Convert(const TTdbDataValue& FromValue, TTdbDataValue& ToValue,
                           const TTdbDataType* FromDataType, const TTdbDataType* ToDataType,
                           bool Explicitly) {
  if (!FromDataType || !ToDataType)
    RaiseTypeMismatch(FromDataType ? FromDataType->GetTplName() : std::u16string(),
                      ToDataType ? ToDataType->GetTplName() : std::u16string());
  // What CanConvert promises is what converts. A source that only accepts
  // the target the other way round still converts, as it always did.
  if (FromDataType->CanConvertTo(ToDataType, Explicitly))
    FromDataType->ConvertTo(FromValue, ToValue, ToDataType);
  else if (ToDataType->CanConvertFrom(FromDataType, Explicitly))
    ToDataType->ConvertFrom(ToValue, FromValue, FromDataType);
  else if (FromDataType->CanConvertFrom(ToDataType, Explicitly))
    FromDataType->ConvertTo(FromValue, ToValue, ToDataType);
  else
    RaiseTypeMismatch(FromDataType->GetTplName(), ToDataType->GetTplName());
}

// Converts in place by way of a separate result. Value stays as it was until the conversion has
// succeeded, so an exception leaves the caller with the original value.
void TTdbDataType::Convert(TTdbDataValue& Value, const TTdbDataType* FromDataType,
                           const TTdbDataType* ToDataType, bool Explicitly) {
  TTdbDataValue result;
  try {
    Convert(Value, result, FromDataType, ToDataType, Explicitly);
  } catch (...) {
    // The failed result may already hold something, so it is handed to its type before the
    // exception goes on. ToDataType can be null here, because the inner Convert raises for a
    // missing type.
    if (ToDataType) ToDataType->DoneValue(result);
    throw;
  }
  // The old value is given up only now, after it has been read. FromDataType needs no test: with a
  // null one the inner Convert has already raised.
  FromDataType->DoneValue(Value);
  // A fresh result is always inline: take it over, buffer and all.
  Value = result;
}

// Finds a type that can take values of both, or nullptr if there is none. The types are asked in
// turn, so an override may return nullptr for a partner it does not know and rely on the partner
// being asked next.
const TTdbDataType* TTdbDataType::GetSuperType(const TTdbDataType* DataType1,
                                               const TTdbDataType* DataType2) {
  if (!DataType1 || !DataType2) return nullptr;
  // A null literal adds no type of its own, only the need to hold null: null with an integer type
  // gives the nullable form of that integer type. Two null types end here as well.
  if (IsNullType(DataType1)) return NullableForm(DataType2, true);
  if (IsNullType(DataType2)) return NullableForm(DataType1, true);
  const TTdbDataType* super = DataType1->GetSuperType(DataType2);
  if (!super) super = DataType2->GetSuperType(DataType1);
  // A value of the nullable side must not lose its null on the way.
  if (super) super = NullableForm(super, DataType1->Nullable() || DataType2->Nullable());
  return super;
}

// ---------------------------------------------------------------------------
// TTdbDataType: base rules.

bool TTdbDataType::CanCompareTo(const TTdbDataType* OtherType) const {
  // The base rule is equality of the column codes. Types that can also compare with other codes
  // override it.
  return OtherType && OtherType->FColumnType == FColumnType;
}

TTdbCompareResult TTdbDataType::CompareTo(const TTdbDataValue& Value,
                                          const TTdbDataValue& OtherValue,
                                          const TTdbDataType* OtherType, TStrCmpOptions) const {
  // Null is settled before the types are looked at, so a null against an incompatible type gives
  // crNull and no exception. The overrides keep this order. Two values that are not null raise, as
  // the base class has no order of its own.
  if (IsNull(Value) || (OtherType && OtherType->IsNull(OtherValue))) return R::crNull;
  RaiseCannotCompare();
}

// The base permits a type to itself and, when asked explicitly, to the string types. The null type
// is refused as a target. Overrides fall back on this rule for what they do not handle themselves.
bool TTdbDataType::CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const {
  if (!OtherType || IsNullType(OtherType)) return false;
  return OtherType == this || (Explicitly && IsStringCode(OtherType->ColumnType()));
}

bool TTdbDataType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  if (!OtherType) return false;
  // A source of the null type carries nothing but null, so it is accepted only where null can be
  // stored.
  if (IsNullType(OtherType)) return FNullable;
  return OtherType == this || (Explicitly && IsStringCode(OtherType->ColumnType()));
}

// The common way into text: after null and equal codes are dealt with, ConvertToString of the
// concrete type makes the text and the string type stores it. Overrides end here for targets they
// do not know, which gives either text or a type mismatch.
void TTdbDataType::ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                             const TTdbDataType* OtherType) const {
  if (ConvertCommon(Value, OtherValue, this, OtherType)) return;
  if (!IsStringCode(OtherType->ColumnType()))
    RaiseTypeMismatch(GetTplName(), OtherType->GetTplName());
  std::u16string text;
  ConvertToString(Value, text);
  OtherType->SetWideString(OtherValue, text);
}

// Counterpart of ConvertTo, called on the target. Integers go through SetInteger and text through
// the ConvertFromString of the concrete type; other sources raise a type mismatch.
void TTdbDataType::ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                               const TTdbDataType* OtherType) const {
  if (ConvertCommon(OtherValue, Value, OtherType, this)) return;
  const int16_t code = OtherType->ColumnType();
  if (IsIntegerCode(code)) {
    SetInteger(Value, OtherType->GetInteger(OtherValue));
  } else if (IsStringCode(code)) {
    ConvertFromString(Value, OtherType->GetWideString(OtherValue));
  } else {
    RaiseTypeMismatch(OtherType->GetTplName(), GetTplName());
  }
}

const TTdbDataType* TTdbDataType::GetSuperType(const TTdbDataType*) const {
  // No answer by default. The class-level GetSuperType then asks the other type.
  return nullptr;
}

// ---------------------------------------------------------------------------
// TTdbNullType, TTdbNumericType

const TTdbDataType* TTdbNullType::GetSuperType(const TTdbDataType* OtherType) const {
  // Needed for a direct call; the class-level GetSuperType handles null types before it gets here.
  return IsNullType(OtherType) ? this : nullptr;
}

// Uses the implicit conversions as the measure of width. Int16 with LongInt: LongInt does not go
// into Int16, but Int16 goes into LongInt, so LongInt results. With Float the answer is Float,
// since it takes every numeric code implicitly.
const TTdbDataType* TTdbNumericType::GetSuperType(const TTdbDataType* OtherType) const {
  if (!OtherType || !IsNumericCode(OtherType->ColumnType()) || !IsNumericCode(ColumnType()))
    return nullptr;
  // The wider of the two: the one the other converts into implicitly.
  if (CanConvert(OtherType, this, false)) return this;
  // Asked second, so when both directions work, as between RecordId and LongInt, the type the
  // method was called on wins.
  if (CanConvert(this, OtherType, false)) return OtherType;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TTdbIntegerType

namespace {

// Whether a value of From converts implicitly into To (both integer codes).
bool IntegerConvertsImplicitly(int16_t From, int16_t To) {
  switch (To) {
    case kTdbColInt16:
      return From == kTdbColInt16 || From == kTdbColByte || From == kTdbColBoolean;
    case kTdbColByte:
      return From == kTdbColByte || From == kTdbColBoolean;
    case kTdbColBoolean:
      return From == kTdbColBoolean;
    case kTdbColRecordId:
    case kTdbColLink:
    case kTdbColLongInt:
      // Relies on both codes being integer codes: of those, only Int64 does not fit. A caller
      // passing another code would get a wrong true here.
      return From != kTdbColInt64;
    case kTdbColInt64:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TTdbIntegerType::CanCompareTo(const TTdbDataType* OtherType) const {
  return OtherType && IsIntegerCode(OtherType->ColumnType());
}

TTdbCompareResult TTdbIntegerType::CompareTo(const TTdbDataValue& Value,
                                             const TTdbDataValue& OtherValue,
                                             const TTdbDataType* OtherType, TStrCmpOptions) const {
  // Two integer types take the direct path through CompareInteger. The rest of the method serves
  // types that have an integer code but no TTdbIntegerType behind them.
  if (const TTdbIntegerType* other = OtherType ? OtherType->AsIntegerType() : nullptr)
    return CompareInteger(Value, OtherValue, other);
  if (IsNull(Value) || (OtherType && OtherType->IsNull(OtherValue))) return R::crNull;
  if (!CanCompareTo(OtherType)) RaiseCannotCompare();
  return Order(GetInteger(Value), OtherType->GetInteger(OtherValue));
}

bool TTdbIntegerType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  if (!OtherType) return false;
  const int16_t code = OtherType->ColumnType();
  // Wider than the base rule, which asks for a nullable type: here null is accepted regardless,
  // and ConvertCommon stores the default if the target cannot hold null.
  if (code == kTdbColNull) return true;
  // Explicitly, any integer type may be turned into any other, even a narrower one. Whether the
  // number fits is decided per value in ConvertFrom.
  if (IsIntegerCode(code)) return Explicitly || IntegerConvertsImplicitly(code, ColumnType());
  return TTdbDataType::CanConvertFrom(OtherType, Explicitly);
}

// Between integer types the target decides, so the width rules stay in one place. A Float target
// is not granted here; CanConvert gets that from TTdbFloatType::CanConvertFrom.
bool TTdbIntegerType::CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const {
  if (OtherType && IsIntegerCode(OtherType->ColumnType()))
    return OtherType->CanConvertFrom(this, Explicitly);
  return TTdbDataType::CanConvertTo(OtherType, Explicitly);
}

void TTdbIntegerType::ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                                  const TTdbDataType* OtherType) const {
  if (ConvertCommon(OtherValue, Value, OtherType, this)) return;
  const int16_t code = OtherType->ColumnType();
  // Everything but integers and Float goes to the base method, which brings text back to
  // ConvertFromString of this class and rejects the rest.
  if (!IsIntegerCode(code) && code != kTdbColFloat)
    return TTdbDataType::ConvertFrom(Value, OtherValue, OtherType);
  const bool boolean = ColumnType() == kTdbColBoolean;
  int64_t x;
  // A Float source is rounded half to even first: 2.5 becomes 2 and 3.5 becomes 4. Boolean uses
  // its own rounding so that huge numbers count as true instead of being out of range.
  if (code == kTdbColFloat) {
    const double d = OtherType->GetDouble(OtherValue);
    x = boolean ? RoundToBoolean(d, this) : RoundToInt64(d, this);
  } else {
    x = OtherType->GetInteger(OtherValue);
  }
  // Narrowing keeps the number or fails (ETdbEngine 81 from SetInteger);
  // only Boolean takes every other number than 0 as true.
  if (boolean) x = x != 0 ? 1 : 0;
  // Value and OtherValue may be the same slot. The number is already in x, so the old type mark of
  // a slot that is no reference can be cleared before SetInteger writes the new content. Moving
  // this above the reads would destroy the source.
  if (&Value == &OtherValue && !IsReference(Value)) Value.ColumnType = 0;
  SetInteger(Value, x);
}

void TTdbIntegerType::ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                                const TTdbDataType* OtherType) const {
  // Float takes the number directly. Other integer targets go through their ConvertFrom, which
  // holds the narrowing and Boolean rules: 300 into a Boolean gives 1 there, while a plain
  // SetInteger would be handed 300.
  if (ConvertCommon(Value, OtherValue, this, OtherType)) return;
  const int16_t code = OtherType->ColumnType();
  if (code == kTdbColFloat)
    OtherType->SetInteger(OtherValue, GetInteger(Value));
  else if (IsIntegerCode(code))
    OtherType->ConvertFrom(OtherValue, Value, this);
  else
    TTdbDataType::ConvertTo(Value, OtherValue, OtherType);
}

// Null becomes empty text and ConvertFromString turns empty text into null, so the two are
// inverse. Boolean is written as the words True and False, which are also what is read back.
void TTdbIntegerType::ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const {
  if (IsNull(Value))
    Str.clear();
  else if (ColumnType() == kTdbColBoolean)
    Str = GetInteger(Value) ? u"True" : u"False";
  else
    Str = dwIntToStr(GetInteger(Value));
}

void TTdbIntegerType::ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const {
  if (Str.empty()) return SetNull(Value);
  // Boolean text must be one of the two words, in either letter case. Digits such as "1" are
  // refused, although the integer 1 converts.
  if (ColumnType() == kTdbColBoolean) {
    if (dwSameText(Str, u"True")) return SetInteger(Value, 1);
    if (dwSameText(Str, u"False")) return SetInteger(Value, 0);
    TdbRaise(kTdbeValueExceedsRange, {Str, u"Boolean", u"0", u"1"});
  }
  int64_t x;
  // Two different errors are possible: text that is no 64-bit integer raises EConvertError here,
  // while a number too large for this type is left to SetInteger.
  if (!dwTryStrToInt64(Str, x))
    throw EConvertError(Format(u"'%s' is not a valid integer value", {Str}));
  SetInteger(Value, x);
}

// ---------------------------------------------------------------------------
// TTdbFloatType

bool TTdbFloatType::CanCompareTo(const TTdbDataType* OtherType) const {
  // Takes the null type as well as numbers. CompareTo never reads a null value as a number, since
  // it returns crNull first.
  return OtherType && (IsNullType(OtherType) || IsNumericCode(OtherType->ColumnType()));
}

TTdbCompareResult TTdbFloatType::CompareTo(const TTdbDataValue& Value,
                                           const TTdbDataValue& OtherValue,
                                           const TTdbDataType* OtherType, TStrCmpOptions) const {
  if (IsNull(Value) || (OtherType && OtherType->IsNull(OtherValue))) return R::crNull;
  if (!CanCompareTo(OtherType)) RaiseCannotCompare();
  const double a = GetDouble(Value);
  const double b = OtherType->GetDouble(OtherValue);
  // Equality within FPrecision is tested before the order. Two numbers that differ by less than
  // dwSameFloat tolerates are equal, even though a < b may hold for them.
  if (dwSameFloat(FPrecision, a, b)) return R::crEqual;
  return a < b ? R::crLess : R::crGreater;
}

// Every numeric source is accepted without Explicitly. This also makes Float the super type of any
// integer type.
bool TTdbFloatType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  if (OtherType && IsNumericCode(OtherType->ColumnType())) return true;
  return TTdbDataType::CanConvertFrom(OtherType, Explicitly);
}

// Float to Float is implicit. The other numeric targets need Explicitly, because the fraction is
// rounded away.
bool TTdbFloatType::CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const {
  if (OtherType && (OtherType->ColumnType() == kTdbColFloat ||
                    (Explicitly && IsNumericCode(OtherType->ColumnType()))))
    return true;
  return TTdbDataType::CanConvertTo(OtherType, Explicitly);
}

void TTdbFloatType::ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                                const TTdbDataType* OtherType) const {
  if (ConvertCommon(OtherValue, Value, OtherType, this)) return;
  if (IsIntegerCode(OtherType->ColumnType()))
    SetInteger(Value, OtherType->GetInteger(OtherValue));
  else
    TTdbDataType::ConvertFrom(Value, OtherValue, OtherType);
}

void TTdbFloatType::ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                              const TTdbDataType* OtherType) const {
  if (ConvertCommon(Value, OtherValue, this, OtherType)) return;
  const int16_t code = OtherType->ColumnType();
  // Boolean has to be tested before IsIntegerCode, which covers it too. In the other order 1e300
  // would raise as out of 64-bit range instead of giving true.
  if (code == kTdbColBoolean)
    OtherType->SetInteger(OtherValue, RoundToBoolean(GetDouble(Value), OtherType));
  else if (IsIntegerCode(code))
    OtherType->SetInteger(OtherValue, RoundToInt64(GetDouble(Value), OtherType));
  else
    TTdbDataType::ConvertTo(Value, OtherValue, OtherType);
}

void TTdbFloatType::ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const {
  // A null is no number: "0" would come back as a value.
  if (IsNull(Value))
    Str.clear();
  else
    Str = dwFloatToInvariantStr(GetDouble(Value));
}

void TTdbFloatType::ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const {
  // Empty text stands for null, matching what ConvertToString writes for a null, and is kept away
  // from the number parser.
  if (Str.empty()) return SetNull(Value);
  SetDouble(Value, dwStrToDouble(Str));
}

// ---------------------------------------------------------------------------
// TTdbEnumType

bool TTdbEnumType::CanCompareTo(const TTdbDataType* OtherType) const {
  // Enumerations compare with integers and with each other by the stored number. Item names play
  // no part, so equal numbers of two different enumerations are equal.
  return OtherType &&
         (IsIntegerCode(OtherType->ColumnType()) || OtherType->ColumnType() == kTdbColEnum);
}

TTdbCompareResult TTdbEnumType::CompareTo(const TTdbDataValue& Value,
                                          const TTdbDataValue& OtherValue,
                                          const TTdbDataType* OtherType, TStrCmpOptions) const {
  if (IsNull(Value) || (OtherType && OtherType->IsNull(OtherValue))) return R::crNull;
  if (!CanCompareTo(OtherType)) RaiseCannotCompare();
  return Order(GetInteger(Value), OtherType->GetInteger(OtherValue));
}

bool TTdbEnumType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  if (!OtherType) return false;
  // An integer source is accepted without Explicitly, but that promises no success: ConvertFrom
  // raises for a number that is no item.
  if (IsIntegerCode(OtherType->ColumnType())) return true;
  // Another enumeration converts implicitly if HasItems accepts its items. If not, the base rule
  // still allows the same type object, text when explicit, and null when this type is nullable.
  if (const auto* other = dynamic_cast<const TTdbEnumType*>(OtherType))
    if (HasItems(other->Items())) return true;
  return TTdbDataType::CanConvertFrom(OtherType, Explicitly);
}

bool TTdbEnumType::CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const {
  if (!OtherType) return false;
  if (IsIntegerCode(OtherType->ColumnType())) return true;
  // Between enumerations the target decides, as it is the one that has to know the items.
  if (OtherType->ColumnType() == kTdbColEnum) return OtherType->CanConvertFrom(this, Explicitly);
  return TTdbDataType::CanConvertTo(OtherType, Explicitly);
}

void TTdbEnumType::ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                               const TTdbDataType* OtherType) const {
  if (ConvertCommon(OtherValue, Value, OtherType, this)) return;
  if (!IsIntegerCode(OtherType->ColumnType()))
    return TTdbDataType::ConvertFrom(Value, OtherValue, OtherType);
  // The number is compared in 64 bits, before any narrowing, so a large source cannot wrap round
  // onto an item. With items 1, 2 and 3 the source 2 is stored and 5 raises EConvertError.
  const int64_t x = OtherType->GetInteger(OtherValue);
  const bool isItem = std::any_of(FEnumItems.begin(), FEnumItems.end(),
                                  [x](const TTdbEnumItem& i) { return i.Value == x; });
  if (!isItem)
    throw EConvertError(
        Format(u"\"%d\" is not a valid enumeration value for %s.", {x, GetSqlName()}));
  SetInteger(Value, x);
}

void TTdbEnumType::ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                             const TTdbDataType* OtherType) const {
  if (ConvertCommon(Value, OtherValue, this, OtherType)) return;
  const int16_t code = OtherType->ColumnType();
  // An integer target takes the item value (CanConvertTo promises it).
  if (IsIntegerCode(code))
    OtherType->SetInteger(OtherValue, GetInteger(Value));
  else if (code == kTdbColEnum)
    OtherType->ConvertFrom(OtherValue, Value, this);
  else
    TTdbDataType::ConvertTo(Value, OtherValue, OtherType);
}

// The text is the name of the item, not its number. ConvertFromString looks up names in the same
// way, so the number of an item written as text is not converted to that item by its value.
void TTdbEnumType::ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const {
  Str = FindEnumName(static_cast<int32_t>(GetInteger(Value)));
}

void TTdbEnumType::ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const {
  if (Str.empty()) return SetNull(Value);
  int32_t x;
  // A name that is not found raises and Value is left untouched, since SetInteger comes after the
  // lookup.
  if (!TryFindEnumValue(Str, x))
    throw EConvertError(
        Format(u"\"%s\" is not a valid enumeration value for %s.", {Str, GetSqlName()}));
  SetInteger(Value, x);
}

// ---------------------------------------------------------------------------
// TTdbGuidType

TTdbCompareResult TTdbGuidType::CompareTo(const TTdbDataValue& Value,
                                          const TTdbDataValue& OtherValue,
                                          const TTdbDataType* OtherType, TStrCmpOptions) const {
  if (IsNull(Value) || (OtherType && OtherType->IsNull(OtherValue))) return R::crNull;
  if (!CanCompareTo(OtherType)) RaiseCannotCompare();
  TGUID a, b;
  GetGuid(Value, a);
  OtherType->GetGuid(OtherValue, b);
  // Both sides are fetched into local copies and ordered by dwCompareGuids; the string options
  // have no meaning here and are ignored.
  return TdbCompareResultOf(dwCompareGuids(a, b));
}

bool TTdbGuidType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  // The base rule asks for the same type object. This accepts another Guid type object too, for
  // instance one that differs in nullability.
  if (OtherType && OtherType->ColumnType() == kTdbColGuid) return true;
  return TTdbDataType::CanConvertFrom(OtherType, Explicitly);
}

void TTdbGuidType::ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                               const TTdbDataType* OtherType) const {
  TTdbDataType::ConvertFrom(Value, OtherValue, OtherType);
}

void TTdbGuidType::ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const {
  if (IsNull(Value))
    Str.clear();
  else
    Str = GuidToString(GetGuid(Value));
}

void TTdbGuidType::ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const {
  if (Str.empty()) return SetNull(Value);
  TGUID g;
  // Text that is not exactly the braced form raises a type mismatch from String to Guid. g is used
  // only after the parse has succeeded.
  if (!TryStringToGuid(Str, g)) RaiseTypeMismatch(u"String", u"Guid");
  SetGuid(Value, g);
}

const TTdbDataType* TTdbGuidType::GetSuperType(const TTdbDataType* OtherType) const {
  // Nullability is ignored here, because the class-level GetSuperType adds it when either side is
  // nullable.
  return OtherType && OtherType->ColumnType() == kTdbColGuid ? this : nullptr;
}

// ---------------------------------------------------------------------------
// TTdbDateTimeType

bool TTdbDateTimeType::CanCompareTo(const TTdbDataType* OtherType) const {
  if (!OtherType) return false;
  const int16_t code = OtherType->ColumnType();
  // A time of day has no date, so it compares only with another time. Dates and time stamps
  // compare with each other.
  if (ColumnType() == kTdbColTime) return code == kTdbColTime;
  return IsDateOrStamp(code);
}

TTdbCompareResult TTdbDateTimeType::CompareTo(const TTdbDataValue& Value,
                                              const TTdbDataValue& OtherValue,
                                              const TTdbDataType* OtherType, TStrCmpOptions) const {
  if (IsNull(Value) || (OtherType && OtherType->IsNull(OtherValue))) return R::crNull;
  if (!CanCompareTo(OtherType)) RaiseCannotCompare();
  // The type the method is called on decides how the values are read. A date against a time stamp
  // of the same day is equal here, whatever the time. Called on the time stamp type, both sides
  // are read as time stamps instead.
  switch (ColumnType()) {
    case kTdbColDate:
      // A time stamp on the other side counts with its date only.
      return Order(TdbDateToDayNumber(GetDate(Value)),
                   TdbDateToDayNumber(OtherType->GetDate(OtherValue)));
    case kTdbColTime:
      return Order(GetTime(Value), OtherType->GetTime(OtherValue));
    default:
      return TdbCompareResultOf(
          TdbCompareTimeStamps(GetTimeStamp(Value), OtherType->GetTimeStamp(OtherValue)));
  }
}

// Numbers have a different meaning per type: minutes for Time, a day number for Date. They
// therefore need Explicitly, and each type lists its own codes. The break statements lead to the
// base rule, which adds the null type and the identical type object.
bool TTdbDateTimeType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  if (!OtherType) return false;
  const int16_t code = OtherType->ColumnType();
  if (Explicitly && IsStringCode(code)) return true;
  switch (ColumnType()) {
    case kTdbColTime:
      if (code == kTdbColTime) return true;
      if (Explicitly && (code == kTdbColInt16 || code == kTdbColFloat || code == kTdbColLongInt))
        return true;
      break;
    case kTdbColDate:
      if (code == kTdbColDate) return true;
      if (Explicitly && (code == kTdbColFloat || code == kTdbColLongInt || code == kTdbColInt64))
        return true;
      break;
    // A time stamp can hold a whole date or a time, so both are accepted implicitly, as is Float.
    default:
      if (code == kTdbColDateTime || code == kTdbColFloat || code == kTdbColDate ||
          code == kTdbColTime)
        return true;
      break;
  }
  return TTdbDataType::CanConvertFrom(OtherType, Explicitly);
}

// Not the mirror image of CanConvertFrom: Float goes into a time stamp implicitly, but a time
// stamp goes to a number only explicitly. A time stamp does convert implicitly to Date or Time,
// although half of it is dropped.
bool TTdbDateTimeType::CanConvertTo(const TTdbDataType* OtherType, bool Explicitly) const {
  if (!OtherType) return false;
  const int16_t code = OtherType->ColumnType();
  if (Explicitly && IsStringCode(code)) return true;
  // The codes that all three types share as explicit targets. Int16 is left out and added for Time
  // alone.
  const bool number = code == kTdbColFloat || code == kTdbColBoolean || code == kTdbColLongInt ||
                      code == kTdbColInt64;
  switch (ColumnType()) {
    case kTdbColTime:
      if (code == kTdbColTime) return true;
      if (Explicitly && (number || code == kTdbColInt16)) return true;
      break;
    case kTdbColDate:
      if (code == kTdbColDate) return true;
      if (Explicitly && number) return true;
      break;
    default:
      if (code == kTdbColDateTime || code == kTdbColDate || code == kTdbColTime) return true;
      if (Explicitly && number) return true;
      break;
  }
  return TTdbDataType::CanConvertTo(OtherType, Explicitly);
}

// Called on the target type. Cases that return have stored the value; those that break go to the
// base method, which handles text and rejects the remaining sources.
void TTdbDateTimeType::ConvertFrom(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                                   const TTdbDataType* OtherType) const {
  if (ConvertCommon(OtherValue, Value, OtherType, this)) return;
  const int16_t code = OtherType->ColumnType();
  const bool number = IsNumericCode(code);
  switch (ColumnType()) {
    case kTdbColDate:
      if (code == kTdbColDateTime) return SetDate(Value, OtherType->GetDate(OtherValue));
      // The number is a day number, rounded half to even: 45000.5 gives day 45000 and 45000.6
      // gives day 45001. Outside the valid days DateOfDayNumber raises.
      if (number) return SetDate(Value, DateOfDayNumber(OtherType->GetDouble(OtherValue)));
      break;
    case kTdbColTime:
      // A time stamp counts its time in milliseconds, a Time value in units of 100 ns, hence the
      // factor 10000. The widening to int64_t must come before the product: 10:00 is 36000000 ms,
      // which becomes 360000000000 and does not fit in 32 bits.
      if (code == kTdbColDateTime)
        return SetTime(Value, int64_t{OtherType->GetTimeStamp(OtherValue).Time} * 10000);
      if (number) return SetTime(Value, TdbMinutesToTime(OtherType->GetDouble(OtherValue)));
      break;
    default:
      // A time without a date is put on kDefaultDate. The division drops what is finer than a
      // millisecond: 12345678 units become 1234 ms.
      if (code == kTdbColTime) {
        const int64_t time = OtherType->GetTime(OtherValue);
        return SetTimeStamp(Value, {kDefaultDate, static_cast<int32_t>(time / 10000)});
      }
      // A date alone becomes the start of that day, with time 0.
      if (code == kTdbColDate) return SetTimeStamp(Value, {OtherType->GetDate(OtherValue), 0});
      if (number) {
        TTdbTimeStamp stamp;
        TdbFloatToTimeStamp(stamp, OtherType->GetDouble(OtherValue));
        return SetTimeStamp(Value, stamp);
      }
      break;
  }
  TTdbDataType::ConvertFrom(Value, OtherValue, OtherType);
}

void TTdbDateTimeType::ConvertTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue,
                                 const TTdbDataType* OtherType) const {
  if (ConvertCommon(Value, OtherValue, this, OtherType)) return;
  const int16_t code = OtherType->ColumnType();
  switch (ColumnType()) {
    case kTdbColDate: {
      // A date turns into its day number, the same count that ConvertFrom takes, so a date sent to
      // Int64 and back is unchanged.
      const int32_t day = TdbDateToDayNumber(GetDate(Value));
      if (code == kTdbColFloat || code == kTdbColLongInt || code == kTdbColInt64)
        return OtherType->SetInteger(OtherValue, day);
      // Only day number 0 gives false.
      if (code == kTdbColBoolean) return OtherType->SetInteger(OtherValue, day != 0);
      break;
    }
    case kTdbColTime: {
      // Time is handed over as whole minutes, even to a Float target. Seconds therefore do not
      // survive a conversion to a number and back.
      const int64_t minutes = TdbTimeToMinutesInt(GetTime(Value));
      if (code == kTdbColInt16 || code == kTdbColFloat || code == kTdbColLongInt ||
          code == kTdbColInt64)
        return OtherType->SetInteger(OtherValue, minutes);
      if (code == kTdbColBoolean) return OtherType->SetInteger(OtherValue, minutes != 0);
      break;
    }
    default: {
      const TTdbTimeStamp stamp = GetTimeStamp(Value);
      // The number of a time stamp is its floating form. Float gets it as it is, the integer
      // targets get it rounded half to even, and Boolean is true if the rounded number is not 0.
      switch (code) {
        case kTdbColFloat:
          return OtherType->SetDouble(OtherValue, TdbTimeStampToFloat(stamp));
        case kTdbColBoolean:
          return OtherType->SetInteger(OtherValue,
                                       RoundToBoolean(TdbTimeStampToFloat(stamp), OtherType));
        // Date and Time each take their half of the stamp and drop the other. The time is scaled
        // from milliseconds to 100 ns units, in 64 bits as in ConvertFrom.
        case kTdbColDate:
          return OtherType->SetDate(OtherValue, stamp.Date);
        case kTdbColTime:
          return OtherType->SetTime(OtherValue, int64_t{stamp.Time} * 10000);
        case kTdbColLongInt:
        case kTdbColInt64:
          return OtherType->SetInteger(OtherValue,
                                       RoundToInt64(TdbTimeStampToFloat(stamp), OtherType));
        default:
          break;
      }
      break;
    }
  }
  // Reached for strings, which get the text of ConvertToString, and for codes without a rule
  // above, which raise a type mismatch.
  TTdbDataType::ConvertTo(Value, OtherValue, OtherType);
}

void TTdbDateTimeType::ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const {
  if (IsNull(Value)) {
    Str.clear();
    return;
  }
  // Date and time stamp use a fixed form; the time text depends on the FPrecision of the type, so
  // two Time types may write the same value differently.
  switch (ColumnType()) {
    case kTdbColDate:
      Str = TdbDateToFixedStr(GetDate(Value));
      break;
    case kTdbColTime:
      Str = TdbTimeToPrecisionStr(FPrecision, GetTime(Value));
      break;
    default:
      Str = TdbTimeStampToFixedStr(GetTimeStamp(Value), 4);
      break;
  }
}

// Each parser reports success as 0. The value is stored only after that test, so text that fails
// leaves Value unchanged and the message quotes it.
void TTdbDateTimeType::ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const {
  if (Str.empty()) return SetNull(Value);
  switch (ColumnType()) {
    case kTdbColDate: {
      int32_t date;
      if (TdbStrToDate(Str, date) != 0)
        throw EConvertError(Format(u"\"%s\" is not a valid date", {Str}));
      return SetDate(Value, date);
    }
    case kTdbColTime: {
      int64_t time;
      if (TdbStrToTime100ns(Str, time) != 0)
        throw EConvertError(Format(u"\"%s\" is not a valid time", {Str}));
      return SetTime(Value, time);
    }
    default: {
      TTdbTimeStamp stamp;
      if (TdbStrToTimeStamp(Str, stamp) != 0)
        throw EConvertError(Format(u"\"%s\" is not a valid time stamp", {Str}));
      return SetTimeStamp(Value, stamp);
    }
  }
}

const TTdbDataType* TTdbDateTimeType::GetSuperType(const TTdbDataType* OtherType) const {
  // The cast also covers a null OtherType, which gives a null other. Types that are not dates or
  // times have no common type with these.
  const auto* other = dynamic_cast<const TTdbDateTimeType*>(OtherType);
  if (!other) return nullptr;
  // With equal codes the higher precision wins, so that no digits are lost: precisions 3 and 6
  // give the type with 6. On a tie this type stays. Dates are left out because precision does not
  // distinguish them.
  if (other->ColumnType() == ColumnType()) {
    if (ColumnType() == kTdbColDate) return this;
    return other->Precision() > Precision() ? other : this;
  }
  // Two different codes, such as Date and Time, meet in a time stamp, which has room for both
  // halves. It is nullable if either side is and takes the larger precision.
  return GetDateTimeType(kTdbColDateTime, Nullable() || other->Nullable(),
                         std::max(Precision(), other->Precision()), 6);
}

// ---------------------------------------------------------------------------
// TTdbCharType

TTdbCompareResult TTdbCharType::CompareTo(const TTdbDataValue& Value,
                                          const TTdbDataValue& OtherValue,
                                          const TTdbDataType* OtherType, TStrCmpOptions) const {
  if (IsNull(Value) || (OtherType && OtherType->IsNull(OtherValue))) return R::crNull;
  if (!CanCompareTo(OtherType)) RaiseCannotCompare();
  // The ANSI characters, so that a level-1 slot in code page 850 compares
  // with the others.
  const std::string a = GetAnsiString(Value);
  const std::string b = OtherType->GetAnsiString(OtherValue);
  // The cast to uint8_t matters: where char is signed, a byte such as 0xE4 would be negative and
  // sort before the ASCII letters; here it counts as 228. An empty string counts as 0. The order
  // is that of the bytes, without collation.
  const uint8_t x = a.empty() ? 0 : static_cast<uint8_t>(a[0]);
  const uint8_t y = b.empty() ? 0 : static_cast<uint8_t>(b[0]);
  return Order(x, y);
}

// Ansi strings are accepted without Explicitly, whatever their length. Wide strings go to the base
// rule and need it.
bool TTdbCharType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  if (OtherType &&
      (OtherType->ColumnType() == kTdbColChar || IsAnsiStringCode(OtherType->ColumnType())))
    return true;
  return TTdbDataType::CanConvertFrom(OtherType, Explicitly);
}

void TTdbCharType::ConvertToString(const TTdbDataValue& Value, std::u16string& Str) const {
  Str.clear();
  if (IsNull(Value)) return;
  const std::string c = GetAnsiString(Value);
  // The character of the ANSI code page, not the Latin-1 code of its byte.
  Str.push_back(tvl::locale::SystemAnsiCodePage().ToUnicode(static_cast<uint8_t>(c[0])));
}

void TTdbCharType::ConvertFromString(TTdbDataValue& Value, std::u16string_view Str) const {
  // Unlike the other types, which call SetNull, empty text gives the default here if the type is
  // not nullable.
  if (Str.empty()) return SetNullOrDefault(Value);
  // The length counts UTF-16 units, so a character written as a surrogate pair is refused as well.
  if (Str.size() > 1) throw EConvertError(u"String too long");
  const char c = static_cast<char>(tvl::locale::SystemAnsiCodePage().FromUnicode(Str[0]));
  SetAnsiString(Value, &c, 1);
}

// Of two Char types the nullable one is returned. With a string type the string wins, since it can
// hold the one character; the string types themselves do not have to know Char for that.
const TTdbDataType* TTdbCharType::GetSuperType(const TTdbDataType* OtherType) const {
  if (!OtherType) return nullptr;
  if (OtherType->ColumnType() == kTdbColChar)
    return OtherType->Nullable() && !Nullable() ? OtherType : this;
  if (OtherType->AsStringType()) return OtherType;
  return nullptr;
}

// ---------------------------------------------------------------------------
// String types

bool TTdbAnsiStringType::CanCompareTo(const TTdbDataType* OtherType) const {
  // Wide strings are declined on purpose of the type rules: Compare then turns the operands round
  // and the wide type, which accepts both kinds, compares them.
  return OtherType && IsAnsiStringCode(OtherType->ColumnType());
}

TTdbCompareResult TTdbAnsiStringType::CompareTo(const TTdbDataValue& Value,
                                                const TTdbDataValue& OtherValue,
                                                const TTdbDataType* OtherType,
                                                TStrCmpOptions Options) const {
  if (IsNull(Value) || (OtherType && OtherType->IsNull(OtherValue))) return R::crNull;
  if (!CanCompareTo(OtherType)) RaiseCannotCompare();
  // Room for the other text in case AnsiTextOf has to build it. The view passed on may point into
  // it, so it must live until CompareText has returned.
  std::string keep;
  return TdbCompareResultOf(CompareText(Value, AnsiTextOf(OtherValue, OtherType, keep), Options));
}

// Expects a value that is not null; CompareTo has tested that. Other is given with its length and
// need not end with a zero.
int32_t TTdbAnsiStringType::CompareText(const TTdbDataValue& Value, std::string_view Other,
                                        TStrCmpOptions Options) const {
  int32_t n1;
  const auto* s1 = reinterpret_cast<const char*>(Chars(Value, n1));
  // Identical characters are equal under every collation (a trailing zero
  // character on both sides stands for the same prefix), so the common
  // case of a filter's equality or inequality with a constant that the
  // value matches needs no collation walk.
  if (static_cast<size_t>(n1) == Other.size() &&
      (n1 == 0 || std::memcmp(s1, Other.data(), Other.size()) == 0))
    return 0;
  // Empty texts may come with a null pointer, which is replaced by "" for the call. The options of
  // the type and of the caller are joined, so a caller can add an option but not switch off one
  // the type has.
  return dwCompareStrA(s1 ? s1 : "", Other.data() ? Other.data() : "", n1,
                       StrCmpOptions() | Options, LocaleId(), static_cast<int32_t>(Other.size()));
}

bool TTdbAnsiStringType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  if (TTdbDataType::CanConvertFrom(OtherType, Explicitly)) return true;
  const TTdbStringType* other = OtherType ? OtherType->AsStringType() : nullptr;
  // Without Explicitly the locales must match, because another locale may mean another code page
  // or order. Lengths are not compared, so a longer source type is permitted too.
  return other && !other->IsWide() && (Explicitly || other->LocaleId() == LocaleId());
}

const TTdbDataType* TTdbAnsiStringType::GetSuperType(const TTdbDataType* OtherType) const {
  const TTdbStringType* other = OtherType ? OtherType->AsStringType() : nullptr;
  // For a wide partner there is no answer here; the class-level GetSuperType then asks the wide
  // type. Between Ansi types the longer one wins and a tie keeps this one.
  if (!other || other->IsWide()) return nullptr;
  return other->MaxLength() > MaxLength() ? other : this;
}

bool TTdbWideStringType::CanCompareTo(const TTdbDataType* OtherType) const {
  return OtherType && IsStringCode(OtherType->ColumnType());
}

TTdbCompareResult TTdbWideStringType::CompareTo(const TTdbDataValue& Value,
                                                const TTdbDataValue& OtherValue,
                                                const TTdbDataType* OtherType,
                                                TStrCmpOptions Options) const {
  if (IsNull(Value) || (OtherType && OtherType->IsNull(OtherValue))) return R::crNull;
  if (!CanCompareTo(OtherType)) RaiseCannotCompare();
  // The buffers behind the views x and y. They must stay declared before the views and alive until
  // dwCompareStrW has returned.
  TdwWideText a, b;
  const std::u16string_view x = LoadWideText(a, Value, this);
  const std::u16string_view y = LoadWideText(b, OtherValue, OtherType);
  // The collation is that of this type, even if the other side is a string of another locale.
  // Options are joined as in the Ansi comparison.
  return TdbCompareResultOf(dwCompareStrW(x.data(), y.data(), static_cast<int32_t>(x.size()),
                                          StrCmpOptions() | Options, LocaleId(),
                                          static_cast<int32_t>(y.size())));
}

bool TTdbWideStringType::CanConvertFrom(const TTdbDataType* OtherType, bool Explicitly) const {
  const TTdbStringType* other = OtherType ? OtherType->AsStringType() : nullptr;
  // Ansi and wide sources are treated alike: an equal locale is enough for an implicit conversion,
  // and Explicitly lifts that condition.
  if (other && (Explicitly || other->LocaleId() == LocaleId())) return true;
  return TTdbDataType::CanConvertFrom(OtherType, Explicitly);
}

const TTdbDataType* TTdbWideStringType::GetSuperType(const TTdbDataType* OtherType) const {
  const TTdbStringType* other = OtherType ? OtherType->AsStringType() : nullptr;
  // A partner that is no longer than this type fits into it, whether Ansi or wide, so this type is
  // the answer. A partner that is no string type gives nullptr.
  if (!other || other->MaxLength() <= MaxLength()) return other ? this : nullptr;
  // A longer wide type can be used as it stands. For a longer Ansi type a new wide one is made
  // below: wide 20 with Ansi 50 gives wide 50, cut at kMaxWideLength, with the collation and level
  // of this type.
  if (other->IsWide()) return other;
  // A longer Ansi type: its length, but wide, so that no character is lost.
  return GetStringType(ColumnType(), Nullable(),
                       other->IsUnbounded() ? 0 : std::min(other->MaxLength(), kMaxWideLength),
                       CollationName(), Level());
}

}  // namespace tdb
