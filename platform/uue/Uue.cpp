/*
 * Encodes in one pass: each run gives its count character, then its units are packed three at a
 * time into 24 bits and read out six bits at a time.
 */
#include "platform/uue/Uue.h"

#include <algorithm>
#include <cstdint>

namespace tvl::uue {

namespace {

char UueChar(uint32_t Value) {
  return Value == 0 ? '`' : static_cast<char>(32 + Value);
}

}  // namespace

std::string UueEncode(std::u16string_view Text) {
  std::string out;
  // Rounds up: 64 units give (64 + 62) / 63 = 2 lines.
  const size_t lines = (Text.size() + kUueLineBytes - 1) / kUueLineBytes;
  // Per line: length, four characters per started group, CR LF.
  out.reserve(lines * 3 + (Text.size() + 2) / 3 * 4);
  for (size_t start = 0; start < Text.size(); start += kUueLineBytes) {
    const size_t count = std::min(kUueLineBytes, Text.size() - start);
    out.push_back(UueChar(static_cast<uint32_t>(count)));
    for (size_t i = 0; i < count; i += 3) {
      uint32_t group = 0;
      for (size_t k = 0; k < 3; ++k) {
        // Places past the run's end count as zero, so "A" alone packs to 0x410000 and its line
        // reads "!00``".
        const char16_t unit = i + k < count ? Text[start + i + k] : u'\0';
        group = group << 8 | (unit <= 0xFF ? unit : static_cast<uint32_t>('?'));
      }
      for (int shift = 18; shift >= 0; shift -= 6)
        out.push_back(UueChar(group >> shift & 0x3F));
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace tvl::uue
