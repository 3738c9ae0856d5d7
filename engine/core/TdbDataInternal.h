// Helpers shared by the units that implement the value types (TdbData*.cpp).
// Not for use outside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/TdbData.h"

namespace tdb::data_internal {

inline constexpr int32_t kDefaultDate = 545;        // 1 January of year 1
inline constexpr int32_t kMaxDate = 5119903;        // 31 December 9999
inline constexpr int32_t kMaxTimeOfDay = 86399999;  // milliseconds

inline bool IsNumericCode(int16_t Code) {
  return Code == kTdbColFloat || IsIntegerCode(Code);
}
inline bool IsDateTimeCode(int16_t Code) {
  return Code == kTdbColDate || Code == kTdbColTime || Code == kTdbColDateTime;
}
inline bool IsMemoCode(int16_t Code) {
  return Code == kTdbColMemo || Code == kTdbColWideMemo;
}
inline bool IsWideCode(int16_t Code) {
  return Code == kTdbColWideString || Code == kTdbColWideMemo;
}
inline bool IsAnsiStringCode(int16_t Code) {
  return Code == kTdbColString || Code == kTdbColMemo;
}
inline bool IsStringCode(int16_t Code) {
  return IsAnsiStringCode(Code) || IsWideCode(Code);
}
inline bool IsBinaryCode(int16_t Code) {
  return Code == kTdbColBlob || Code == kTdbColFixedBinary;
}
// The code of a value without its reference bit (the null type's -1 stays).
inline int16_t ValueCode(const TTdbDataValue& Value) {
  return Value.ColumnType == kTdbColNull ? kTdbColNull
                                         : static_cast<int16_t>(Value.ColumnType & 0x7FFF);
}

[[noreturn]] void RaiseTypeMismatch(std::u16string_view From, std::u16string_view To);
[[noreturn]] void RaisePlain(std::u16string_view Message);
// "Cannot perform the operation on this data type."
[[noreturn]] void RaiseCannotCalculate();
// ETdbEngine 81 for ValueText, which Type cannot hold; the range is Type's
// own for integer types, else that of Int64.
[[noreturn]] void RaiseOutOfRange(std::u16string_view ValueText, const TTdbDataType* Type);

// Type itself, or when Nullable asks for it and Type cannot hold null, its
// nullable form (a Time type then gets an indicator).
const TTdbDataType* NullableForm(const TTdbDataType* Type, bool Nullable);

// Frees the heap buffer an inline string or binary value owns (by its
// code); leaves the value record as it is.
void ReleaseOwnedBuffer(TTdbDataValue& Value);

// The text of Value of Type as UTF-16, loaded into Text: the characters of
// a string value (Ansi ones through the system ANSI code page), else what
// GetWideString gives. Type must not be null.
inline std::u16string_view LoadWideText(TdwWideText& Text, const TTdbDataValue& Value,
                                        const TTdbStringType* Type) {
  int32_t n;
  const uint8_t* chars = Type->Chars(Value, n);
  return Type->IsWide() ? Text.Load(chars, n) : Text.LoadAnsi(chars, n);
}
inline std::u16string_view LoadWideText(TdwWideText& Text, const TTdbDataValue& Value,
                                        const TTdbDataType* Type) {
  if (const TTdbStringType* str = Type->AsStringType()) return LoadWideText(Text, Value, str);
  return Text.Take(Type->GetWideString(Value));
}

// The Ansi text of Value of Type: the characters of an Ansi string value in
// place, else what GetAnsiString gives, kept in Keep. Type must not be null.
inline std::string_view AnsiTextOf(const TTdbDataValue& Value, const TTdbDataType* Type,
                                   std::string& Keep) {
  const TTdbStringType* str = Type->AsStringType();
  if (str && !str->IsWide()) {
    int32_t n;
    const uint8_t* chars = str->Chars(Value, n);
    return std::string_view(reinterpret_cast<const char*>(chars), static_cast<size_t>(n));
  }
  Keep = Type->GetAnsiString(Value);
  return Keep;
}

}  // namespace tdb::data_internal
