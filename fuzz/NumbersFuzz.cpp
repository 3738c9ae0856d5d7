// The number parsers over arbitrary text. Input: the text, one character
// per byte. Whatever parses has a text of the engine's own that reads back
// to itself.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/dwTextUtils.h"
#include "fuzz/FuzzSupport.h"

using namespace tdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string ansi(reinterpret_cast<const char*>(Data), Size);
  const std::u16string wide(ansi.begin(), ansi.end());
  double d = 0;
  if (dwTryStrToDouble(wide, d)) {
    // 15 significant digits: the text of the text's value is the text.
    const std::u16string text = dwFloatToInvariantStr(d);
    double back = 0;
    if (!dwTryStrToDouble(text, back) || dwFloatToInvariantStr(back) != text) std::abort();
    (void)dwFloatToTrimmedStr(d);
  }
  double a = 0;
  dwTryStrToDoubleA(ansi, a);
  tdb_fuzz::Tolerate([&] { dwValFloatA(ansi); });
  tdb_fuzz::Tolerate([&] { dwStrToDouble(wide); });
  int32_t i32 = 0;
  if (dwTryStrToInt(wide, i32)) {
    int32_t back = 0;
    const std::string text = std::to_string(i32);
    if (!dwTryShortStrToInt(text, back) || back != i32) std::abort();
  }
  dwTryShortStrToInt(ansi, i32);
  int64_t i64 = 0;
  if (dwTryStrToInt64(wide, i64)) {
    int64_t back = 0;
    const std::string text = std::to_string(i64);
    if (!dwTryStrToInt64(std::u16string(text.begin(), text.end()), back) || back != i64)
      std::abort();
  }
  return 0;
}
