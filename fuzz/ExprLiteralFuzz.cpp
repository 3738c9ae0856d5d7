// Literal texts of the expression tree under every column type code, in
// the invariant forms and in the display settings. Input: one byte that
// picks the code (bit 7: local formats), then the text, one UTF-16 unit per
// byte. A literal that reads back from its formatted text (integers,
// Booleans, dates) must give the same text again; rendering never fails.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/query/sql/TdbExpression.h"
#include "fuzz/FuzzSupport.h"

using namespace tdb;

namespace {

constexpr std::array<int16_t, 24> kCodes = {-1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                            11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23};

bool ReadsBack(int16_t Code) {
  switch (Code) {
    case kTdbColInt16:
    case kTdbColByte:
    case kTdbColLongInt:
    case kTdbColInt64:
    case kTdbColBoolean:
    case kTdbColDate:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const int16_t code = kCodes[(Data[0] & 0x7F) % kCodes.size()];
  const bool local = (Data[0] & 0x80) != 0;
  std::u16string text;
  for (size_t i = 1; i < Size; ++i)
    text.push_back(static_cast<char16_t>(Data[i]));

  tdb_fuzz::Tolerate([&] {
    const TTdbDataType* type = nullptr;
    TTdbDataValue raw;
    ConvertLiteral(text, code, local, type, raw);
    TTdbWorkValue value;
    value.For(type) = raw;
    const std::u16string formatted = FormatLiteral(value.Value(), type);
    if (!ReadsBack(code) || value.IsEmpty() || type->IsNull(value.Value())) return;
    const TTdbDataType* againType = nullptr;
    TTdbDataValue againRaw;
    ConvertLiteral(formatted, code, false, againType, againRaw);
    TTdbWorkValue again;
    again.For(againType) = againRaw;
    if (FormatLiteral(again.Value(), againType) != formatted) std::abort();
  });
  tdb_fuzz::Tolerate([&] {
    auto factor = TTdbSimpleFactor::CreateLiteral(text, code);
    (void)factor->SqlText();
    (void)factor->EasyText();
  });
  return 0;
}
