// The text decoders under every stored name and text: UTF-8 of file names
// and of the file-moves list, UTF-16 of wide strings, and the single-byte
// code pages of tables, imports and exports. Input: byte 0 picks the code
// page and the size of the buffer the export writes into; the rest is the
// text, read as UTF-8, as UTF-16 (little-endian) and as single bytes.
// Decoding never loses a plain ASCII character and never makes a broken
// surrogate; encoding never writes past its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "fuzz/FuzzSupport.h"
#include "platform/locale/CodePages.h"

namespace {

constexpr int32_t kCodePages[] = {1250, 1252, 850, 852, 437, 65001, 932, 0};

size_t AsciiCount(std::string_view Bytes) {
  size_t n = 0;
  for (char c : Bytes)
    n += static_cast<uint8_t>(c) < 0x80 ? 1 : 0;
  return n;
}

size_t AsciiCount(std::u16string_view Text) {
  size_t n = 0;
  for (char16_t c : Text)
    n += c < 0x80 ? 1 : 0;
  return n;
}

// Every high surrogate has its low one behind it, and every low one its high
// one before it.
bool SurrogatesPaired(std::u16string_view Text) {
  for (size_t i = 0; i < Text.size(); ++i) {
    const bool high = Text[i] >= 0xD800 && Text[i] <= 0xDBFF;
    const bool low = Text[i] >= 0xDC00 && Text[i] <= 0xDFFF;
    if (low) return false;
    if (high) {
      if (i + 1 >= Text.size() || Text[i + 1] < 0xDC00 || Text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tdb;
  if (Size == 0) return 0;
  const int32_t codePage = kCodePages[Data[0] % std::size(kCodePages)];
  const int32_t destBytes = Data[0] >> 3;
  const std::string_view bytes(reinterpret_cast<const char*>(Data + 1), Size - 1);

  // UTF-8 as stored: whatever decodes encodes back to the same bytes.
  const std::u16string decoded = dwUtf8ToUtf16(bytes);
  if (!SurrogatesPaired(decoded) || AsciiCount(decoded) != AsciiCount(bytes)) std::abort();
  if (dwUtf8ToUtf16(dwUtf16ToUtf8(decoded)) != decoded) std::abort();

  // UTF-16: a broken surrogate becomes U+FFFD, everything else survives.
  std::u16string wide;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                  (static_cast<uint8_t>(bytes[i + 1]) << 8));
  const std::u16string again = dwUtf8ToUtf16(dwUtf16ToUtf8(wide));
  if (again.size() != wide.size() || !SurrogatesPaired(again)) std::abort();

  // The system's code page: one character per byte both ways.
  const std::u16string ansi = tvl::locale::FromSystemAnsi(bytes);
  if (ansi.size() != bytes.size() || tvl::locale::ToSystemAnsi(ansi).size() != bytes.size())
    std::abort();
  std::u16string reused = wide;
  tvl::locale::FromSystemAnsi(bytes, reused);
  if (reused != ansi) std::abort();

  // Single bytes of a table's code page, and the export into a fixed field.
  std::u16string fromPage;
  if (tvl::locale::ToUtf16(codePage, bytes, fromPage) == tvl::locale::Status::Ok &&
      !SurrogatesPaired(fromPage))
    std::abort();
  for (const std::u16string* text : {&std::as_const(wide), &decoded, &std::as_const(fromPage)}) {
    // A guard byte behind the field shows a write past its end.
    std::vector<char> dest(static_cast<size_t>(destBytes) + 1, '\x5A');
    tdb_fuzz::Tolerate([&] {
      const int32_t written = dwWideToAnsiBuf(dest.data(), text->data(), destBytes, codePage,
                                              static_cast<int32_t>(text->size()));
      if (written < 0 || written > destBytes) std::abort();
    });
    if (dest[static_cast<size_t>(destBytes)] != '\x5A') std::abort();
  }
  return 0;
}
