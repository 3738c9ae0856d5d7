// Locale-aware text services: comparison, case mapping and ligature
// expansion for Windows locale ids, on ICU. Every operation is safe to call
// from several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tvl::locale {

enum class Status : uint8_t {
  Ok,
  UnsupportedLocale,  // ICU has no locale for the id
  UnknownCodePage,    // ICU has no converter for the code page
  BufferTooSmall,     // the destination cannot hold the result
  Failed,             // the converter or collator reported an error
};

// The platform's text for a failure, as a user sees it.
std::u16string StatusText(Status S);

// Flags of Compare, combinable.
inline constexpr uint32_t kIgnoreCase = 1;
inline constexpr uint32_t kIgnoreNonSpace = 2;  // ignore accents and other marks

// Compares A with B under the collation of Locale; Result is -1, 0 or 1.
// A collator per locale and flag set is opened on first use and kept.
Status Compare(uint32_t Locale, uint32_t Flags, std::u16string_view A, std::u16string_view B,
               int32_t& Result);

// Simple (length-keeping) case mapping of each character of Src into Dest
// under Locale's rules (Turkish and Azeri dotted and dotless i). Written is
// the number of units written: min(Src.size(), Dest.size()).
Status ToUpper(uint32_t Locale, std::u16string_view Src, std::span<char16_t> Dest,
               int32_t& Written);
Status ToLower(uint32_t Locale, std::u16string_view Src, std::span<char16_t> Dest,
               int32_t& Written);

// Number of units C becomes when ligatures are expanded (1 for any other
// character): æ to ae, œ to oe, ß to ss, ĳ to ij, ǆ to dž, ﬃ to ffi, ...
int32_t LigatureLength(char16_t C);
// Src with every ligature expanded.
std::u16string ExpandLigatures(std::u16string_view Src);

}  // namespace tvl::locale
