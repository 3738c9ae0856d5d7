// Engine errors. Every failure inside the engine carries a code 1..190 that
// selects a message template of one table; at an operation's boundary the
// code travels negated as a signed 16-bit result (-N always means message N).
// Code 9999 marks a non-critical internal exception with a fixed message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"

namespace tdb {

inline constexpr int16_t kTdbMaxErrorCode = 190;

// The template of an engine error code; empty for empty slots and for codes
// outside 1..190 (9999 gives the fixed non-critical text).
std::u16string_view TdbErrorTemplate(int32_t Code);

class ETdbEngine : public Exception {
 public:
  // Message: template ACode formatted with Args, or the raw template when the
  // arguments do not fit it.
  ETdbEngine(int16_t ACode, std::span<const FormatArg> Args);
  ETdbEngine(int16_t ACode, std::initializer_list<FormatArg> Args)
      : ETdbEngine(ACode, std::span<const FormatArg>(Args.begin(), Args.size())) {}
  // The template formatted with the single argument ADescription.
  ETdbEngine(int16_t ACode, std::u16string_view ADescription)
      : ETdbEngine(ACode, {FormatArg(ADescription)}) {}
  explicit ETdbEngine(int16_t ACode) : ETdbEngine(ACode, std::span<const FormatArg>()) {}

  // Message given ready.
  static ETdbEngine CreateMsg(int16_t ACode, std::u16string AMessage);

  int16_t Code() const noexcept { return FCode; }

 protected:
  struct ReadyMessage {};
  ETdbEngine(ReadyMessage, int16_t ACode, std::u16string AMessage)
      : Exception(std::move(AMessage)), FCode(ACode) {}

 private:
  int16_t FCode;
};

// Language errors: the engine error plus where in which source it happened.
class ETdbCompilerError : public ETdbEngine {
 public:
  ETdbCompilerError(int16_t Code, std::u16string UnitName, std::u16string Line, int32_t LineNo,
                    int32_t CharNo, std::span<const FormatArg> Args);
  ETdbCompilerError(int16_t Code, std::u16string UnitName, std::u16string Line, int32_t LineNo,
                    int32_t CharNo, std::initializer_list<FormatArg> Args)
      : ETdbCompilerError(Code, std::move(UnitName), std::move(Line), LineNo, CharNo,
                          std::span<const FormatArg>(Args.begin(), Args.size())) {}

  const std::u16string& ErrorUnitName() const noexcept { return FErrorUnitName; }
  const std::u16string& ErrorLine() const noexcept { return FErrorLine; }
  int32_t ErrorLineNo() const noexcept { return FErrorLineNo; }
  int32_t ErrorCharNo() const noexcept { return FErrorCharNo; }

 private:
  std::u16string FErrorUnitName;
  std::u16string FErrorLine;  // the text of the source line
  int32_t FErrorLineNo;
  int32_t FErrorCharNo;
};

[[noreturn]] void TdbRaise(int16_t ACode, std::u16string_view ADescription);
[[noreturn]] void TdbRaise(int16_t ACode, std::initializer_list<FormatArg> Args = {});

// Result when 0 or positive; a negative Result raises ETdbEngine(-Result, Args).
int16_t TdbCheck(int16_t Result, std::initializer_list<FormatArg> Args = {});
// Result when 0 or positive; a negative Result raises code 9999 (the last
// error already says what failed).
int16_t TdbCheckNonCritical(int16_t Result);
// Result when negative, else 0.
inline int32_t TdbErrorPart(int32_t Result) {
  return Result < 0 ? Result : 0;
}

}  // namespace tdb
