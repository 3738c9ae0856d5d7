// The engine's one text formatting routine, with the directive syntax of the
// original run-time library's Format:
//
//   "%" [index ":"] ["-"] [width] ["." precision] type
//
// type d (signed decimal; precision = minimum digits), u (unsigned decimal),
// x (upper-case hex; precision = minimum digits), e (scientific, precision
// 15 by default, three exponent digits), f (fixed, 2 decimals by default),
// g (general, 15 significant digits by default), n (fixed with thousands
// separators), m (as n), s (text; precision = maximum characters), p
// (pointer as 16 hex digits); "%%" is a percent sign. Width and precision may
// be "*" to take them from the argument list. Width pads with blanks on the
// left, or on the right after "-". Numbers use "." and "," whatever the
// user's locale.
//
// Formatting is tolerant: a directive without a matching argument, or whose
// argument has the wrong kind, or a width, precision or index above 4096
// (written or through "*"), makes TryFormat fail and Format return the
// template unchanged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tdb {

class FormatArg {
 public:
  enum class Kind : uint8_t { Int, UInt, Float, Str, Char, Pointer };

  template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char16_t> &&
           !std::is_same_v<I, char>) FormatArg(I v) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<I>) {
      FKind = Kind::Int;
      FInt = v;
    } else {
      FKind = Kind::UInt;
      FUInt = v;
    }
  }
  FormatArg(double v) : FKind(Kind::Float), FFloat(v) {}                 // NOLINT
  FormatArg(float v) : FKind(Kind::Float), FFloat(v) {}                  // NOLINT
  FormatArg(char16_t c) : FKind(Kind::Char), FChar(c) {}                 // NOLINT
  FormatArg(std::u16string_view s) : FKind(Kind::Str), FStr(s) {}        // NOLINT
  FormatArg(const std::u16string& s) : FKind(Kind::Str), FStr(s) {}      // NOLINT
  FormatArg(const char16_t* s) : FKind(Kind::Str), FStr(s ? s : u"") {}  // NOLINT
  FormatArg(const void* p) : FKind(Kind::Pointer), FPtr(p) {}            // NOLINT
  FormatArg(bool) = delete;

  Kind GetKind() const { return FKind; }
  int64_t AsInt() const { return FInt; }
  uint64_t AsUInt() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  char16_t AsChar() const { return FChar; }
  std::u16string_view AsStr() const { return FStr; }
  const void* AsPointer() const { return FPtr; }

 private:
  Kind FKind;
  union {
    int64_t FInt;
    uint64_t FUInt;
    double FFloat;
    char16_t FChar;
    const void* FPtr;
  };
  std::u16string_view FStr;
};

// Formats Template; false (and Result unspecified) when the arguments do not
// fit the directives.
bool TryFormat(std::u16string_view Template, std::span<const FormatArg> Args,
               std::u16string& Result);

// Formats Template; the template itself when the arguments do not fit.
std::u16string Format(std::u16string_view Template, std::span<const FormatArg> Args);
inline std::u16string Format(std::u16string_view Template, std::initializer_list<FormatArg> Args) {
  return Format(Template, std::span<const FormatArg>(Args.begin(), Args.size()));
}

// Plain number texts with the engine's fixed settings ("." as decimal point).
std::u16string dwIntToStr(int64_t Value);

}  // namespace tdb
