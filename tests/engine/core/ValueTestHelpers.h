// Helpers of the value type tests: shared types, owned values and the
// errors an operation raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"

namespace tdb::testing {

using Bytes = std::vector<uint8_t>;

inline const TTdbDataType* Type(int16_t Code, bool Nullable = true, int16_t Level = 6) {
  const TTdbDataType* t = TTdbDataType::GetDataType(Code, Nullable, Level);
  EXPECT_NE(t, nullptr) << Code;
  return t;
}

inline const TTdbStringType* Str(int32_t MaxLength, bool Nullable = true, int16_t Level = 6,
                                 std::u16string_view Collation = u"") {
  return TTdbDataType::GetStringType(kTdbColString, Nullable, MaxLength, Collation, Level);
}

inline const TTdbStringType* WStr(int32_t MaxLength, bool Nullable = true, int16_t Level = 6,
                                  std::u16string_view Collation = u"") {
  return TTdbDataType::GetStringType(kTdbColWideString, Nullable, MaxLength, Collation, Level);
}

// A value that releases what it owns at the end of its scope (DoneValue of
// a string or binary type frees any string or binary buffer).
struct TOwnedValue : TTdbDataValue {
  TOwnedValue() = default;
  TOwnedValue(const TOwnedValue&) = delete;
  TOwnedValue& operator=(const TOwnedValue&) = delete;
  ~TOwnedValue() { TTdbDataType::GetDataType(kTdbColMemo, true, 6)->DoneValue(*this); }
};

// The engine error code an operation raises, 0 when none; Message receives
// the text.
inline int16_t ErrorCode(const std::function<void()>& F, std::u16string* Message = nullptr) {
  try {
    F();
  } catch (const ETdbEngine& e) {
    if (Message) *Message = e.Message();
    return e.Code();
  }
  return 0;
}

// The message of a non-engine exception, empty when none.
inline std::u16string PlainMessage(const std::function<void()>& F) {
  try {
    F();
  } catch (const ETdbEngine&) {
    return u"<engine error>";
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

// The packed date of a calendar day; a time stamp of it with a time.
inline int32_t Day(int32_t Y, int32_t M, int32_t D) {
  return TdbEncodeDate(Y, M, D);
}
inline TTdbTimeStamp Stamp(int32_t Y, int32_t M, int32_t D, int32_t H = 0, int32_t N = 0,
                           int32_t S = 0, int32_t Ms = 0) {
  return {TdbEncodeDate(Y, M, D), TdbEncodeTime(H, N, S, Ms)};
}
// 100-ns time of day.
inline int64_t Clock(int32_t H, int32_t N, int32_t S = 0) {
  return int64_t{TdbEncodeTime(H, N, S, 0)} * 10000;
}

inline std::string Utf8(std::u16string_view S) {
  return dwUtf16ToUtf8(S);
}

}  // namespace tdb::testing
