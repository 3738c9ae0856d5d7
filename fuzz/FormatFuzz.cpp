// Format over arbitrary templates: the first bytes choose the arguments, the
// rest is the template. Nothing may crash or hang, and the text stays in
// proportion to the template: widths and precisions are bounded, whatever
// the template or the "*" arguments say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/dwFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 6) return 0;
  int32_t Wide;
  std::memcpy(&Wide, Data, 4);
  // Mostly small numbers, sometimes any int32 (a width of a billion).
  const int64_t Number = (Data[4] & 0x80) ? Wide : static_cast<int8_t>(Data[0]) * 1000 + Data[1];
  const std::u16string Text(Data[4] % 8, u'x');
  std::vector<tdb::FormatArg> Args;
  for (uint8_t Pick = Data[5], i = 0; i < 4; ++i, Pick >>= 2) {
    switch (Pick & 3) {
      case 0:
        Args.emplace_back(Number);
        break;
      case 1:
        Args.emplace_back(static_cast<double>(Number) / 7);
        break;
      case 2:
        Args.emplace_back(std::u16string_view(Text));
        break;
      default:
        Args.emplace_back(static_cast<uint64_t>(Number));
        break;
    }
  }
  std::u16string Template;
  for (size_t i = 6; i < Size; ++i)
    Template.push_back(static_cast<char16_t>(Data[i]));
  const std::u16string Result = tdb::Format(Template, Args);
  // A directive takes two characters at least and gives at most 4096 of
  // padding or digits, or a number's 330.
  if (Result.size() > Template.size() * 4096 + 1024) std::abort();
  return 0;
}
