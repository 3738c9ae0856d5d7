// Conversion between UTF-16 and Windows code pages on ICU's converters.
// No best-fit mappings: a character a code page cannot hold becomes "?".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/locale/Collation.h"

namespace tvl::locale {

// The ANSI code page of the system: Windows-1250, which holds every
// Hungarian letter.
inline constexpr int32_t kSystemAnsiCodePage = 1250;

// A single-byte code page as two lookup tables taken from ICU (the system's
// own is built in), for conversions that must not allocate. Only round-trip
// mappings are kept in the direction from Unicode.
class SingleByteCodePage {
 public:
  explicit SingleByteCodePage(int32_t CodePage);  // requires: IsValid after construction
  SingleByteCodePage(const SingleByteCodePage&) = delete;
  SingleByteCodePage& operator=(const SingleByteCodePage&) = delete;

  bool IsValid() const { return FValid; }
  int32_t CodePage() const { return FCodePage; }

  char16_t ToUnicode(uint8_t B) const { return FToUnicode[B]; }
  // The byte of C; '?' when the code page cannot hold C.
  uint8_t FromUnicode(char16_t C) const {
    uint8_t b = (*FFromUnicode)[C];
    return (b != 0 || C == 0) ? b : static_cast<uint8_t>('?');
  }
  bool CanHold(char16_t C) const { return C == 0 || (*FFromUnicode)[C] != 0; }
  // Whether every unit of Text has a byte of its own: converted, no
  // character of it becomes "?".
  bool CanHold(std::u16string_view Text) const {
    for (const char16_t c : Text)
      if (!CanHold(c)) return false;
    return true;
  }

 private:
  int32_t FCodePage;
  bool FValid = false;
  std::array<char16_t, 256> FToUnicode{};
  // 0 marks characters without a byte (U+0000 alone maps to 0).
  std::unique_ptr<std::array<uint8_t, 65536>> FFromUnicode;
};

// The table of a single-byte code page, built on first use and kept for the
// whole run; nullptr when the code page is unknown or not single-byte.
const SingleByteCodePage* SingleByteCodePageOf(int32_t CodePage);
// The table of kSystemAnsiCodePage.
const SingleByteCodePage& SystemAnsiCodePage();

// True when ICU has a converter for the code page.
bool IsKnownCodePage(int32_t CodePage);

// Converts Src into Dest in CodePage, composing decomposed sequences first;
// Written is the number of bytes written. BufferTooSmall when the result
// does not fit (Dest then holds what fitted).
Status FromUtf16(int32_t CodePage, std::u16string_view Src, std::span<char> Dest, int32_t& Written);
// Converts Src from CodePage to UTF-16.
Status ToUtf16(int32_t CodePage, std::string_view Src, std::u16string& Dest);

// Whole-string conversions through the system ANSI code page, one byte per
// UTF-16 unit.
std::string ToSystemAnsi(std::u16string_view Src);
std::u16string FromSystemAnsi(std::string_view Src);
// The same into Dest, whose memory is reused when it has room: for callers
// that convert a text per row.
void FromSystemAnsi(std::string_view Src, std::u16string& Dest);

}  // namespace tvl::locale
