/*
 * Builds array variants and converts a variant's held value to text, numbers, booleans and
 * date-times. AsInt64 and AsFloat carry the numeric conversions and call each other: AsInt64 sends
 * doubles and dates to AsFloat, which sends the types it doesn't handle back to AsInt64. The two
 * sets don't overlap, so the calls end. AsInteger, AsBoolean and AsDateTime build on these two.
 */
#include "platform/dataset/Variant.h"

#include <cmath>

namespace tvl::db {

TVariant TVariant::Array(std::vector<TVariant> Items) {
  TVariant V;
  // The list is const and shared, so copying an array variant copies a pointer and no copy can
  // alter another's items.
  V.FValue = std::make_shared<const std::vector<TVariant>>(std::move(Items));
  return V;
}

int32_t TVariant::ArrayCount() const {
  return static_cast<int32_t>(std::get<TItems>(FValue)->size());
}

const TVariant& TVariant::ArrayItem(int32_t Index) const {
  // A negative Index becomes a huge size_t, so at() throws std::out_of_range for it as for one
  // past the end.
  return std::get<TItems>(FValue)->at(static_cast<size_t>(Index));
}

std::u16string TVariant::AsString() const {
  switch (VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return {};
    case TVarType::varBoolean:
      return std::get<bool>(FValue) ? u"True" : u"False";
    case TVarType::varInteger:
      return IntToStr(std::get<int32_t>(FValue));
    case TVarType::varInt64:
      return IntToStr(std::get<int64_t>(FValue));
    case TVarType::varDouble:
      return FloatToStr(std::get<double>(FValue));
    case TVarType::varDate:
      return DateTimeToStr(std::get<TDate>(FValue).Value);
    case TVarType::varString:
      return std::get<std::u16string>(FValue);
    case TVarType::varArray:
      throw EConvertError(u"Could not convert variant of type (Array) into type (String)");
  }
  return {};
}

int64_t TVariant::AsInt64() const {
  switch (VarType()) {
    case TVarType::varBoolean:
      // True is -1 as a number, also through AsInteger and AsFloat.
      return std::get<bool>(FValue) ? -1 : 0;
    case TVarType::varInteger:
      return std::get<int32_t>(FValue);
    case TVarType::varInt64:
      return std::get<int64_t>(FValue);
    case TVarType::varDouble:
    case TVarType::varDate: {
      double D = AsFloat();
      // 9.2e18 lies just below 2^63, so llrint's result always fits; NaN and infinities are
      // refused first.
      if (!std::isfinite(D) || std::fabs(D) >= 9.2e18)
        throw EConvertError(u"Could not convert variant of type (Double) into type (Int64)");
      // In the default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
      return std::llrint(D);
    }
    case TVarType::varString: {
      int64_t Value = 0;
      const auto& S = std::get<std::u16string>(FValue);
      if (!TryStrToInt64(S, Value))
        throw EConvertError(FormatMessage(u"'%s' is not a valid integer value", {S}));
      return Value;
    }
    case TVarType::varArray:
      throw EConvertError(u"Could not convert variant of type (Array) into type (Int64)");
    default:
      return 0;
  }
}

int32_t TVariant::AsInteger() const {
  int64_t Value = AsInt64();
  if (Value < INT32_MIN || Value > INT32_MAX)
    throw EConvertError(FormatMessage(u"'%s' is not a valid integer value", {IntToStr(Value)}));
  return static_cast<int32_t>(Value);
}

double TVariant::AsFloat() const {
  switch (VarType()) {
    case TVarType::varDouble:
      return std::get<double>(FValue);
    case TVarType::varDate:
      return std::get<TDate>(FValue).Value;
    case TVarType::varString: {
      double Value = 0;
      const auto& S = std::get<std::u16string>(FValue);
      if (!TryStrToFloat(S, Value))
        throw EConvertError(FormatMessage(u"'%s' is not a valid floating point value", {S}));
      return Value;
    }
    default:
      // Integers beyond 2^53 may lose their last digits here.
      return static_cast<double>(AsInt64());
  }
}

bool TVariant::AsBoolean() const {
  if (VarType() == TVarType::varString) {
    const auto& S = std::get<std::u16string>(FValue);
    if (S == u"True" || S == u"true" || S == u"TRUE") return true;
    if (S == u"False" || S == u"false" || S == u"FALSE") return false;
    throw EConvertError(FormatMessage(u"'%s' is not a valid boolean value", {S}));
  }
  // No rounding takes place, so 0.5 is True although AsInteger gives 0 for it.
  return AsFloat() != 0;
}

TDateTime TVariant::AsDateTime() const {
  if (VarType() == TVarType::varString) return StrToDateTime(std::get<std::u16string>(FValue));
  // Numbers count as days: integer 2 is 1900-01-01, and Null gives day 0, 1899-12-30.
  return AsFloat();
}

}  // namespace tvl::db
