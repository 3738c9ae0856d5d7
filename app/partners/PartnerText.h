// Text helpers the partner windows share.
#pragma once

#include <string_view>

namespace tvl::app::partners {

// Text without leading and trailing blanks and control characters.
inline std::u16string_view TrimBlanks(std::u16string_view Text) {
  size_t first = 0;
  size_t last = Text.size();
  while (first < last && Text[first] <= u' ')
    ++first;
  while (last > first && Text[last - 1] <= u' ')
    --last;
  return Text.substr(first, last - first);
}

}  // namespace tvl::app::partners
