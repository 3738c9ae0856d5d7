// A variant: the value type of fields, parameters and lookups. It is empty
// (unassigned), Null, or holds one boolean, 32- or 64-bit integer, double,
// date-time, wide text or an array of variants. Conversions between them follow the text
// conventions of SysUtils.h and raise EConvertError where a value does not fit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/dataset/SysUtils.h"

namespace tvl::db {

enum class TVarType : uint8_t {
  varEmpty,
  varNull,
  varBoolean,
  varInteger,
  varInt64,
  varDouble,
  varDate,
  varString,
  varArray
};

class TVariant {
 public:
  struct TNull {};
  struct TDate {
    TDateTime Value;
  };

  TVariant() = default;
  TVariant(TNull) : FValue(TNull{}) {}
  TVariant(bool Value) : FValue(Value) {}
  TVariant(int32_t Value) : FValue(Value) {}
  TVariant(int64_t Value) : FValue(Value) {}
  TVariant(double Value) : FValue(Value) {}
  TVariant(TDate Value) : FValue(Value) {}
  TVariant(std::u16string Value) : FValue(std::move(Value)) {}
  TVariant(const char16_t* Value) : FValue(std::u16string(Value)) {}

  static TVariant Null() { return TVariant(TNull{}); }
  // An array of values (several key values, several lookup results).
  static TVariant Array(std::vector<TVariant> Items);
  static TVariant FromDate(TDateTime Value) { return TVariant(TDate{Value}); }

  TVarType VarType() const { return static_cast<TVarType>(FValue.index()); }
  bool IsEmpty() const { return VarType() == TVarType::varEmpty; }
  bool IsNull() const { return VarType() == TVarType::varNull; }
  // Empty or Null.
  bool IsClear() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return VarType() == TVarType::varArray; }
  // requires: IsArray().
  int32_t ArrayCount() const;
  const TVariant& ArrayItem(int32_t Index) const;

  // Conversions; Empty and Null give "" / 0 / False for text and numbers.
  std::u16string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  // Same type and value; Null equals only Null.
  bool operator==(const TVariant& Other) const { return FValue == Other.FValue; }

 private:
  using TItems = std::shared_ptr<const std::vector<TVariant>>;
  std::variant<std::monostate, TNull, bool, int32_t, int64_t, double, TDate, std::u16string, TItems>
      FValue;

  friend bool operator==(TNull, TNull) { return true; }
  friend bool operator==(TDate A, TDate B) { return A.Value == B.Value; }
  friend bool operator==(const TItems& A, const TItems& B) {
    return A.get() == B.get() || (A && B && *A == *B);
  }
};

}  // namespace tvl::db
