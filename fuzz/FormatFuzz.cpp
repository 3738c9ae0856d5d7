// Format over arbitrary templates: the first bytes choose the arguments, the
// rest is the template. Nothing may crash, hang or allocate without bound.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/dwFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  const int64_t Number = static_cast<int8_t>(Data[0]) * 1000 + Data[1];
  const std::u16string Text(Data[2] % 8, u'x');
  std::vector<tdb::FormatArg> Args;
  for (uint8_t Pick = Data[3], i = 0; i < 4; ++i, Pick >>= 2) {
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
  for (size_t i = 4; i < Size; ++i)
    Template.push_back(static_cast<char16_t>(Data[i]));
  (void)tdb::Format(Template, Args);
  return 0;
}
