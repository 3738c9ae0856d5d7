// Collation and string comparison. A collation is a locale id with a set of
// sensitivity options. Locale 512, "DuzudOZ", is the engine's own collation:
// it folds raw bytes (ANSI forms) and UTF-16 units (wide forms) through one
// fixed table, so index order never depends on the platform; every other
// locale id goes to the platform's locale-aware comparison.
//
// Buffers are passed with their lengths in characters and need not be
// terminated. In the prefix routines a negative length means: measured up
// to the first zero character. ANSI buffers hold bytes of the system's ANSI
// code page; the built-in collation compares them as they are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tdb {

enum TStrCmpOption : uint8_t {
  scoCaseSensitive = 1,
  scoLigatureSensitive = 2,
  scoAccentSensitive = 4,
};
using TStrCmpOptions = uint8_t;  // a set of TStrCmpOption bits

inline constexpr uint32_t kBuiltInLocale = 512;
inline constexpr std::u16string_view kBuiltInCollationName = u"DuzudOZ";

// ---------------------------------------------------------------------------
// Comparison. Results are -1, 0 or 1.

// The engine's string comparison: the terminated-key rules when the last
// character of either operand is a zero character, else the built-in
// collation for locale 512, else the platform's comparison. Raises
// Exception "Locale %d (%s) is not supported on this computer." for a
// locale the platform does not know. Never allocates for locale 512.
int32_t dwCompareStrW(const char16_t* S1, const char16_t* S2, int32_t Len1, TStrCmpOptions Options,
                      uint32_t Locale, int32_t Len2);
int32_t dwCompareStrA(const char* S1, const char* S2, int32_t Len1, TStrCmpOptions Options,
                      uint32_t Locale, int32_t Len2);

// The built-in collation: one pass, table lookups, no allocation. Without
// scoAccentSensitive accented letters equal their base letters; with it the
// operand whose first accent comes earlier sorts later on an otherwise
// equal fold. Without scoLigatureSensitive sharp s compares as "ss". The
// caret compares as a blank and DEL after every other character.
int32_t dwCompareBuiltInW(const char16_t* S1, const char16_t* S2, int32_t Len1,
                          TStrCmpOptions Options, int32_t Len2);
int32_t dwCompareBuiltInA(const char* S1, const char* S2, int32_t Len1, TStrCmpOptions Options,
                          int32_t Len2);

// The built-in collation's table for Options: what each code below 256
// compares as, in the low 16 bits. A code with any higher bit set (an
// accent whose place counts, a sharp s read twice) needs the whole walk.
const uint32_t* dwBuiltInFoldTable(TStrCmpOptions Options);

// The number of leading bytes in which S1 and S2 agree, of their first Len.
inline int32_t dwCommonPrefixA(const char* S1, const char* S2, int32_t Len) {
  int32_t k = 0;
  while (k + 8 <= Len) {
    uint64_t a, b;
    std::memcpy(&a, S1 + k, sizeof a);
    std::memcpy(&b, S2 + k, sizeof b);
    if (a != b) {
      if constexpr (std::endian::native == std::endian::little)
        return k + std::countr_zero(a ^ b) / 8;
      break;
    }
    k += 8;
  }
  while (k < Len && S1[k] == S2[k])
    ++k;
  return k;
}

// dwCompareBuiltInA of two measured texts (lengths not negative), inline
// where they decide at their first difference, as keys in an index mostly
// do: equal up to the shorter one's end, or first differing in two codes
// that need no more than their fold. The rest takes the whole walk.
inline int32_t dwCompareBuiltInQuickA(const char* S1, const char* S2, int32_t Len1,
                                      TStrCmpOptions Options, int32_t Len2) {
  const int32_t n = Len1 < Len2 ? Len1 : Len2;
  const int32_t k = dwCommonPrefixA(S1, S2, n);
  if (k == n) return Len1 < Len2 ? -1 : (Len1 > Len2 ? 1 : 0);
  const uint32_t* fold = dwBuiltInFoldTable(Options);
  const uint32_t e1 = fold[static_cast<uint8_t>(S1[k])];
  const uint32_t e2 = fold[static_cast<uint8_t>(S2[k])];
  if (((e1 | e2) >> 16) == 0 && e1 != e2) return e1 < e2 ? -1 : 1;
  return dwCompareBuiltInA(S1, S2, Len1, Options, Len2);
}

// Compares the beginning of X with K: 0 when X starts with K under the
// collation. Used is the number of characters of X that were compared.
int32_t dwComparePrefixW(const char16_t* X, const char16_t* K, int32_t LenX, int32_t& Used,
                         TStrCmpOptions Options, uint32_t Locale, int32_t LenK);
int32_t dwComparePrefixA(const char* X, const char* K, int32_t LenX, int32_t& Used,
                         TStrCmpOptions Options, uint32_t Locale, int32_t LenK);

// Names of tables, columns, indexes and definitions: the built-in collation
// without options (case-, accent- and ligature-insensitive).
int32_t dwCompareText(std::u16string_view A, std::u16string_view B);
// The same on ANSI short strings (their bytes, without the length byte).
int32_t dwCompareShortText(std::string_view A, std::string_view B);

// ---------------------------------------------------------------------------
// Matching.

// True when Text matches Pattern under the collation. MultiJoker matches any
// run of characters, SingleJoker exactly one; Escape makes the following
// pattern character literal. A zero character is never a joker, so 0 as
// Escape switches escaping off.
bool dwMatchWildcardW(const char16_t* Text, const char16_t* Pattern, int32_t TextLen,
                      char16_t Escape, char16_t MultiJoker, char16_t SingleJoker,
                      TStrCmpOptions Options, uint32_t Locale, int32_t PatternLen);
bool dwMatchWildcardA(const char* Text, const char* Pattern, int32_t TextLen, char Escape,
                      char MultiJoker, char SingleJoker, TStrCmpOptions Options, uint32_t Locale,
                      int32_t PatternLen);

// True when Text matches Mask with the jokers "*" (any run) and "?" (one
// character), ignoring case by the Latin-1 rule of dwUpCaseCharW.
bool TdbMatchesMask(std::u16string_view Text, std::u16string_view Mask);

// ---------------------------------------------------------------------------
// Case and ligatures.

// a..z, U+00E0..U+00F6 and U+00F8..U+00FE to upper case; ÿ to U+0178 (wide)
// or 0x9F (ANSI); every other character stays (ß and µ too).
char16_t dwUpCaseCharW(char16_t C);
char dwUpCaseCharA(char C);
// The reverse: A..Z, U+00C0..U+00D6 and U+00D8..U+00DE to lower case;
// U+0178 (wide) or 0x9F (ANSI) to ÿ.
char16_t dwLowCaseCharW(char16_t C);
char dwLowCaseCharA(char C);

// Case-maps min(SrcLen, DestLen) characters of Src into Dest (Dest may be
// Src): the rules above for locale 512, the platform's rules otherwise.
// Returns the number of characters written. Raises Exception with the
// platform's error text when the locale is not supported.
int32_t dwUpperCaseBufW(char16_t* Dest, const char16_t* Src, int32_t DestLen, uint32_t Locale,
                        int32_t SrcLen);
int32_t dwUpperCaseBufA(char* Dest, const char* Src, int32_t DestLen, uint32_t Locale,
                        int32_t SrcLen);
int32_t dwLowerCaseBufW(char16_t* Dest, const char16_t* Src, int32_t DestLen, uint32_t Locale,
                        int32_t SrcLen);
int32_t dwLowerCaseBufA(char* Dest, const char* Src, int32_t DestLen, uint32_t Locale,
                        int32_t SrcLen);

// Len characters of Src with ligatures expanded (æ to ae, ß to ss, ...);
// for locale 512 a plain copy.
std::u16string dwExpandLigaturesW(const char16_t* Src, int32_t Len, uint32_t Locale);
std::string dwExpandLigaturesA(const char* Src, int32_t Len, uint32_t Locale);

// ---------------------------------------------------------------------------
// Locales and collation names.

// Parses a collation name: empty or exactly "DuzudOZ" gives locale 512 with
// ligature and accent sensitivity. Any other name is a language name
// followed by an optional case suffix "_CS"/"_CI" (default insensitive) and
// an optional accent suffix "_AS"/"_AI" (default sensitive), in that order.
// False (Locale 0) when the language is unknown.
bool TdbParseCollation(std::u16string_view Name, uint32_t& Locale, TStrCmpOptions& Options);

// 512 for "DuzudOZ"; else the first supported locale whose English language
// name equals Name ignoring case; 0 when none.
uint32_t dwLocaleIdOfCollation(std::u16string_view Name);
// "DuzudOZ" for 512; else the English language name when it has at most 8
// characters; else empty.
std::u16string dwLocaleName(uint32_t Locale);
// 1252 for 512; else the locale's default ANSI code page; 0 when unknown.
int32_t dwLocaleAnsiCodePage(uint32_t Locale);

// ---------------------------------------------------------------------------
// Text as aligned UTF-16 for the comparisons above: ANSI text converted from
// the system ANSI code page, or wide text from images that keep their units
// at any byte offset. Keys are short, so the stack nearly always holds them.

class TdwWideText {
 public:
  TdwWideText() = default;
  TdwWideText(const TdwWideText&) = delete;
  TdwWideText& operator=(const TdwWideText&) = delete;

  // Each load replaces the text; nullptr or Len <= 0 gives the empty text.
  // Len units from little-endian bytes at Units.
  std::u16string_view Load(const uint8_t* Units, int32_t Len);
  // Len system ANSI bytes at Chars.
  std::u16string_view LoadAnsi(const uint8_t* Chars, int32_t Len);
  // Takes the text over.
  std::u16string_view Take(std::u16string Text);
  // The text last loaded; its data is never null.
  std::u16string_view View() const { return FView; }

 private:
  // Room for Len units: on the stack when they fit.
  char16_t* Room(int32_t Len) { return Len <= kLocal ? FLocal : GrowHeap(Len); }
  char16_t* GrowHeap(int32_t Len);

  static constexpr int32_t kLocal = 256;
  char16_t FLocal[kLocal];
  std::u16string FHeap;
  std::u16string_view FView{FLocal, 0};
};

}  // namespace tdb
