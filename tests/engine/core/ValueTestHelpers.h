// Helpers of the value type tests: shared types, owned values, setters and
// checks for tables of cases, and the errors an operation raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"

namespace tdb::valuetest {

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

inline const TGUID kGuid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
inline const std::u16string kGuidText = u"{11223344-5566-7788-0102-030405060708}";
// "Árvíztűrő tükörfúrógép": every accented letter of Hungarian.
inline const std::u16string kHungarian =
    u"\u00C1rv\u00EDzt\u0171r\u0151 t\u00FCk\u00F6rf\u00FAr\u00F3g\u00E9p";

// ---------------------------------------------------------------------------
// Tables of cases: a setter writes a value through a type's setter, a check
// tells whether a value of a type is not null and reads back as X.

using Setter = std::function<void(const TTdbDataType*, TTdbDataValue&)>;
using Check = std::function<bool(const TTdbDataType*, const TTdbDataValue&)>;

inline Setter Int(int64_t X) {
  return [X](const TTdbDataType* t, TTdbDataValue& v) { t->SetInteger(v, X); };
}
inline Setter Real(double X) {
  return [X](const TTdbDataType* t, TTdbDataValue& v) { t->SetDouble(v, X); };
}
inline Setter Text(std::u16string X) {
  return [X](const TTdbDataType* t, TTdbDataValue& v) { t->SetWideString(v, X); };
}
inline Setter Ansi(std::string X) {
  return [X](const TTdbDataType* t, TTdbDataValue& v) { t->SetAnsiString(v, X); };
}
inline Setter DateOf(int32_t X) {
  return [X](const TTdbDataType* t, TTdbDataValue& v) { t->SetDate(v, X); };
}
inline Setter StampOf(TTdbTimeStamp X) {
  return [X](const TTdbDataType* t, TTdbDataValue& v) { t->SetTimeStamp(v, X); };
}
inline Setter TimeOf(int64_t X) {
  return [X](const TTdbDataType* t, TTdbDataValue& v) { t->SetTime(v, X); };
}
inline Setter GuidOf(TGUID X) {
  return [X](const TTdbDataType* t, TTdbDataValue& v) { t->SetGuid(v, X); };
}
inline Setter Null() {
  return [](const TTdbDataType* t, TTdbDataValue& v) { t->SetNull(v); };
}

// A check of a value that is not null and whose getter gives X.
template <typename V, typename Get>
Check IsValue(V X, Get Getter) {
  return [X, Getter](const TTdbDataType* t, const TTdbDataValue& v) {
    return !t->IsNull(v) && Getter(t, v) == X;
  };
}
inline Check IsInt(int64_t X) {
  return IsValue(X, [](auto t, const auto& v) { return t->GetInteger(v); });
}
inline Check IsReal(double X) {
  return IsValue(X, [](auto t, const auto& v) { return t->GetDouble(v); });
}
inline Check IsText(std::u16string X) {
  return IsValue(X, [](auto t, const auto& v) { return t->GetWideString(v); });
}
inline Check IsAnsi(std::string X) {
  return IsValue(X, [](auto t, const auto& v) { return t->GetAnsiString(v); });
}
inline Check IsDate(int32_t X) {
  return IsValue(X, [](auto t, const auto& v) { return t->GetDate(v); });
}
inline Check IsStamp(TTdbTimeStamp X) {
  return IsValue(X, [](auto t, const auto& v) { return t->GetTimeStamp(v); });
}
inline Check IsTime(int64_t X) {
  return IsValue(X, [](auto t, const auto& v) { return t->GetTime(v); });
}
inline Check IsGuid(TGUID X) {
  return IsValue(X, [](auto t, const auto& v) { return t->GetGuid(v); });
}
inline Check IsNull() {
  return [](const TTdbDataType* t, const TTdbDataValue& v) { return t->IsNull(v); };
}

// Two owned values, each written by its setter with its type.
struct TOperands {
  TOwnedValue A, B;
  TOperands(const TTdbDataType* TypeA, const Setter& SetA, const TTdbDataType* TypeB,
            const Setter& SetB) {
    SetA(TypeA, A);
    SetB(TypeB, B);
  }
};

// How Op ends. With Expect: it succeeds and Expect holds for Result of
// ResultType. Without: it raises engine error Error (0: a plain exception)
// and, when Message is given, that message.
inline void ExpectOutcome(const std::function<void()>& Op, const Check& Expect,
                          const TTdbDataType* ResultType, const TTdbDataValue& Result,
                          int16_t Error, const std::u16string& Message) {
  if (Expect) {
    Op();
    EXPECT_TRUE(Expect(ResultType, Result));
    return;
  }
  std::u16string message;
  if (Error) {
    EXPECT_EQ(ErrorCode(Op, &message), Error);
  } else {
    message = PlainMessage(Op);
  }
  if (!Message.empty()) {
    EXPECT_EQ(message, Message);
  }
}

}  // namespace tdb::valuetest
