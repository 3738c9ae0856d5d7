/*
 * Compares, prefix-matches, wildcard-matches and case-maps ANSI and UTF-16 text, either by
 * built-in tables computed at compile time or through the platform's locale services. The exported
 * functions are mostly thin wrappers over templates shared by both character widths. CompareStr
 * settles lengths and terminated keys, then hands over to CompareBuiltIn or CompareOther;
 * ComparePrefix chooses how much text to compare and calls back into CompareStr, and MatchWildcard
 * uses it for literal stretches. The fold tables are the only data shared between calls, and they
 * are constant. Collation names are parsed into the locale and options that the comparisons take,
 * while TdwWideText holds widened text for the platform calls.
 */
#include "engine/core/dwStrUtils.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "platform/locale/CodePages.h"
#include "platform/locale/Collation.h"
#include "platform/locale/Locales.h"

namespace tdb {

namespace {

// ---------------------------------------------------------------------------
// The built-in collation's tables. For each of the eight option sets, what
// every code below 256 compares as (low 16 bits) and two marks: the code
// counts for the accent position, or it is a sharp s read twice. Codes from
// 256 on compare as themselves.

constexpr uint32_t kAccentMark = 1u << 16;
constexpr uint32_t kSharpSMark = 1u << 17;
constexpr uint32_t kCharBits = 0xFFFF;
constexpr int32_t kNoAccent = INT32_MAX;  // larger than any position

// What 0x80..0xFF compare as, named by their Windows-1252 characters.
constexpr uint8_t Fold(uint32_t C) {
  // Case is kept here, so é gives 'e' and É gives 'E'; MakeFoldTables removes it later if the
  // options ask for that. Codes with no entry below, such as 0xD7 and 0xF7, come back unchanged.
  switch (C) {
    case 0x8A:
      return 'S';  // Š
    case 0x9A:
      return 's';
    case 0x8C:
      return 'O';  // Œ
    case 0x9C:
      return 'o';
    case 0x9F:
      return 'Y';  // Ÿ
    case 0xC7:
      return 'C';
    case 0xD0:
      return 'D';  // Ð
    case 0xD1:
      return 'N';
    case 0xD8:
      return 'O';
    case 0xDD:
      return 'Y';
    case 0xDF:
      return 's';  // ß, when ligature-sensitive
    case 0xE7:
      return 'c';
    case 0xF0:
      return 'd';  // ð
    case 0xF1:
      return 'n';
    case 0xF8:
      return 'o';
    case 0xFD:
    case 0xFF:
      return 'y';
    default:
      break;
  }
  if (C >= 0xC0 && C <= 0xC6) return 'A';
  if (C >= 0xC8 && C <= 0xCB) return 'E';
  if (C >= 0xCC && C <= 0xCF) return 'I';
  if (C >= 0xD2 && C <= 0xD6) return 'O';
  if (C >= 0xD9 && C <= 0xDC) return 'U';
  if (C >= 0xE0 && C <= 0xE6) return 'a';
  if (C >= 0xE8 && C <= 0xEB) return 'e';
  if (C >= 0xEC && C <= 0xEF) return 'i';
  if (C >= 0xF2 && C <= 0xF6) return 'o';
  if (C >= 0xF9 && C <= 0xFC) return 'u';
  return static_cast<uint8_t>(C);
}

// The array sits in a struct because a constexpr function cannot return a bare array. The first
// index is the option set, the second the character code.
struct FoldTables {
  uint32_t T[8][256];
};

constexpr FoldTables MakeFoldTables() {
  FoldTables t{};
  for (uint32_t opts = 0; opts < 8; ++opts) {
    for (uint32_t c = 0; c < 256; ++c) {
      uint32_t m = c;
      uint32_t marks = 0;
      if (c == '^') {
        m = ' ';
      } else if (c == 0xDF && !(opts & scoLigatureSensitive)) {
        m = 's';
        marks |= kSharpSMark;
      } else if (c == 0x7F) {
        m = 0xFFFF;  // after every other character
      } else if (c >= 0x80) {
        m = Fold(c);
        if (opts & scoAccentSensitive) marks |= kAccentMark;
      }
      // This must follow the accent folding, which yields lower-case letters: é becomes 'e' above
      // and only then 'E'. A sharp s likewise ends up as 'S' and keeps its mark.
      if (!(opts & scoCaseSensitive) && m >= 'a' && m <= 'z') m -= 0x20;
      t.T[opts][c] = m | marks;
    }
  }
  return t;
}

constexpr FoldTables kFold = MakeFoldTables();

inline uint32_t Unit(char16_t C) {
  return C;
}
// Going through uint8_t keeps codes from 0x80 up positive where char is signed; otherwise they
// would be negative before the conversion and miss the table.
inline uint32_t Unit(char C) {
  return static_cast<uint8_t>(C);
}

// A negative length means zero-terminated, and a null pointer then counts as empty. A length of
// zero or more is taken as given, so embedded and trailing zeros stay part of the text.
template <typename C>
int32_t Measure(const C* S, int32_t Len) {
  if (Len >= 0) return Len;
  if (!S) return 0;
  int32_t n = 0;
  while (S[n] != 0)
    ++n;
  return n;
}

// Length of the common prefix of two buffers, compared eight bytes at a
// time: keys in an index share long prefixes.
template <typename C>
int32_t CommonPrefix(const C* S1, const C* S2, int32_t Len) {
  if constexpr (sizeof(C) == 1) return dwCommonPrefixA(S1, S2, Len);
  constexpr int32_t kStep = static_cast<int32_t>(sizeof(uint64_t) / sizeof(C));
  int32_t k = 0;
  while (k + kStep <= Len) {
    uint64_t a, b;
    // Copying into integers avoids any alignment demand on the buffers, since keys may start at
    // any address.
    std::memcpy(&a, S1 + k, sizeof a);
    std::memcpy(&b, S2 + k, sizeof b);
    if (a != b) break;
    k += kStep;
  }
  // Finds the exact place inside the block that differed, and handles a tail shorter than a full
  // block.
  while (k < Len && S1[k] == S2[k])
    ++k;
  return k;
}

// Walks both strings by their folded values; the first difference decides, then the length, and
// the accents only last. With options 0, "straße" equals "strasse": the walk starts at index 4,
// the ß is read as 'S' against the first s without advancing, then again against the second s,
// after which both sides stand at their final e. Both lengths must already be measured.
template <typename C>
int32_t CompareBuiltIn(const C* S1, const C* S2, int32_t Len1, TStrCmpOptions Options,
                       int32_t Len2) {
  const uint32_t* table = kFold.T[Options & 7];
  // Identical leading units fold alike, record their accents at the same
  // places (which cancel) and read a sharp s twice on both sides, so the
  // walk may start after them.
  int32_t i = CommonPrefix(S1, S2, std::min(Len1, Len2));
  int32_t j = i;
  int32_t accent1 = kNoAccent, accent2 = kNoAccent;
  bool again1 = false, again2 = false;  // on the second reading of a sharp s
  while (i < Len1 && j < Len2) {
    uint32_t c1 = Unit(S1[i]);
    uint32_t c2 = Unit(S2[j]);
    uint32_t e1 = c1 < 256 ? table[c1] : c1;
    uint32_t e2 = c2 < 256 ? table[c2] : c2;
    // The usual case: neither code carries a mark, so no accent or sharp s bookkeeping is needed.
    if (((e1 | e2) & ~kCharBits) == 0) {
      if (e1 != e2) return e1 < e2 ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    int32_t step1 = 1, step2 = 1;
    if (e1 & kSharpSMark) {
      // The first reading stays on the character and the second moves past it. If the other side
      // runs out in between, the index is still below the length, so "ß" sorts after a single "s".
      step1 = again1 ? 1 : 0;
      again1 = !again1;
    }
    if (e2 & kSharpSMark) {
      step2 = again2 ? 1 : 0;
      again2 = !again2;
    }
    // Only the first accent not yet cancelled is kept for each side. Its index is the one before
    // stepping, so this has to come before i and j move.
    if ((e1 & kAccentMark) && accent1 == kNoAccent) accent1 = i;
    if ((e2 & kAccentMark) && accent2 == kNoAccent) accent2 = j;
    // Accents at the same place cancel out; a later pair may decide.
    if (accent1 == accent2) accent1 = accent2 = kNoAccent;
    e1 &= kCharBits;
    e2 &= kCharBits;
    if (e1 != e2) return e1 < e2 ? -1 : 1;
    i += step1;
    j += step2;
  }
  // Leftover text outranks any accent: with accents sensitive, "é" still sorts before "ea".
  if (i < Len1) return 1;
  if (j < Len2) return -1;
  // The string whose uncancelled accent comes first is the greater. For "é" against "e" the
  // positions are 0 and kNoAccent, which gives 1, so the plain form sorts first.
  if (accent1 < accent2) return 1;
  if (accent1 > accent2) return -1;
  return 0;
}

// The locale id is widened to a signed 64-bit value so that large ids are not printed as negative
// numbers.
[[noreturn]] void RaiseUnsupportedLocale(uint32_t Locale) {
  throw Exception(Format(u"Locale %d (%s) is not supported on this computer.",
                         {static_cast<int64_t>(Locale), dwLocaleName(Locale)}));
}

[[noreturn]] void RaisePlatformError(tvl::locale::Status S) {
  throw Exception(tvl::locale::StatusText(S));
}

int32_t ComparePlatform(std::u16string_view A, std::u16string_view B, TStrCmpOptions Options,
                        uint32_t Locale) {
  // Indexed by (case-sensitive ? 2 : 0) + (accent-sensitive ? 1 : 0).
  static constexpr uint32_t kFlags[4] = {tvl::locale::kIgnoreCase | tvl::locale::kIgnoreNonSpace,
                                         tvl::locale::kIgnoreCase, tvl::locale::kIgnoreNonSpace, 0};
  // Case-sensitive but accent-insensitive gives index 2, which is kIgnoreNonSpace alone. The
  // ligature option has no flag here; ComparePrefix deals with it through the lengths it chooses.
  int32_t index = ((Options & scoCaseSensitive) ? 2 : 0) + ((Options & scoAccentSensitive) ? 1 : 0);
  int32_t result;
  // Every status other than Ok is reported as an unsupported locale, whatever the cause.
  if (tvl::locale::Compare(Locale, kFlags[index], A, B, result) != tvl::locale::Status::Ok)
    RaiseUnsupportedLocale(Locale);
  return result;
}

int32_t CompareOther(const char16_t* S1, const char16_t* S2, int32_t Len1, TStrCmpOptions Options,
                     uint32_t Locale, int32_t Len2) {
  return ComparePlatform(std::u16string_view(S1, Len1), std::u16string_view(S2, Len2), Options,
                         Locale);
}

int32_t CompareOther(const char* S1, const char* S2, int32_t Len1, TStrCmpOptions Options,
                     uint32_t Locale, int32_t Len2) {
  // ANSI text is in the system's ANSI code page; the platform compares UTF-16.
  TdwWideText a, b;
  // Each side needs its own TdwWideText, because the returned view points into the object that
  // loaded it and both must last until the comparison ends.
  return ComparePlatform(a.LoadAnsi(reinterpret_cast<const uint8_t*>(S1), Len1),
                         b.LoadAnsi(reinterpret_cast<const uint8_t*>(S2), Len2), Options, Locale);
}

// Length of S after ligature expansion; the built-in collation expands
// nothing.
int32_t ExpandedLength(const char16_t* S, int32_t Len, uint32_t Locale) {
  if (Locale == kBuiltInLocale) return Len;
  int32_t n = 0;
  for (int32_t i = 0; i < Len; ++i)
    n += tvl::locale::LigatureLength(S[i]);
  return n;
}

// Ligatures are looked up by their UTF-16 code, so each byte goes through the system code page
// first.
int32_t ExpandedLength(const char* S, int32_t Len, uint32_t Locale) {
  if (Locale == kBuiltInLocale) return Len;
  const tvl::locale::SingleByteCodePage& cp = tvl::locale::SystemAnsiCodePage();
  int32_t n = 0;
  for (int32_t i = 0; i < Len; ++i)
    n += tvl::locale::LigatureLength(cp.ToUnicode(static_cast<uint8_t>(S[i])));
  return n;
}

// Declared ahead because CompareStr and ComparePrefix call each other.
template <typename C>
int32_t ComparePrefix(const C* X, const C* K, int32_t LenX, int32_t& Used, TStrCmpOptions Options,
                      uint32_t Locale, int32_t LenK);

// Entry point for full comparisons. A key "ab" plus a zero, set against "abc", matches as a
// prefix: the result is 0 for UTF-16, while for ANSI the key counts as the greater.
template <typename C>
int32_t CompareStr(const C* S1, const C* S2, int32_t Len1, TStrCmpOptions Options, uint32_t Locale,
                   int32_t Len2) {
  constexpr bool kWide = sizeof(C) == 2;
  Len1 = Measure(S1, Len1);
  Len2 = Measure(S2, Len2);
  // Terminated keys: a search key ending in a zero character stands for
  // every string that begins with it.
  while (Len1 > 0 && Len2 > 0 && S1[Len1 - 1] == 0 && S2[Len2 - 1] == 0) {
    // When both sides end in a zero neither acts as a prefix key, so the zeros are dropped in
    // pairs and the rest is compared as ordinary text.
    --Len1;
    --Len2;
  }
  // Accents are ignored in a prefix search, even if the caller asked for them to count.
  const TStrCmpOptions prefixOptions = Options & ~scoAccentSensitive;
  if (Len1 > 0 && S1[Len1 - 1] == 0) {
    int32_t used;
    // The key is passed as K without its final zero, and the other string as X. That swaps the
    // operands, which is why the result is negated below.
    int32_t r = ComparePrefix(S2, S1, Len2, used, prefixOptions, Locale, Len1 - 1);
    // The ANSI key sorts after every string it begins.
    if (!kWide && r == 0) return 1;
    return -r;
  }
  if (Len2 > 0 && S2[Len2 - 1] == 0) {
    int32_t used;
    int32_t r = ComparePrefix(S1, S2, Len1, used, prefixOptions, Locale, Len2 - 1);
    if (!kWide && r == 0) return -1;
    return r;
  }
  if (Locale == kBuiltInLocale) return CompareBuiltIn(S1, S2, Len1, Options, Len2);
  return CompareOther(S1, S2, Len1, Options, Locale, Len2);
}

template <typename C>
int32_t ComparePrefix(const C* X, const C* K, int32_t LenX, int32_t& Used, TStrCmpOptions Options,
                      uint32_t Locale, int32_t LenK) {
  LenX = Measure(X, LenX);
  LenK = Measure(K, LenK);
  const TStrCmpOptions options = Options & ~scoLigatureSensitive;
  if (Options & scoLigatureSensitive) {
    // With ligatures kept apart, one unit of X stands against one unit of K, so equal counts are
    // compared.
    int32_t m = std::min(LenX, LenK);
    int32_t r = CompareStr(X, K, m, options, Locale, m);
    // X ran out before the key did: "ab" against the key "abc" matches over two units but still
    // sorts before it.
    if (r == 0 && LenK > m) r = -1;
    Used = m;
    return r;
  }
  // Compare as many characters of X as K stands for once its ligatures and
  // those of X are expanded.
  int32_t e = ExpandedLength(K, LenK, Locale);
  // Each extra unit that ligatures add to X shortens the part to take. If K expands to 3 and the
  // first three characters of X expand to 4, then 2 * 3 - 4 = 2 characters of X are compared.
  int32_t f = ExpandedLength(X, std::min(LenX, e), Locale);
  // The clamp covers an X shorter than the key: with the built-in collation, lengths 2 and 3 give
  // 2 * 3 - 2 = 4, cut back to 2.
  Used = std::clamp(2 * e - f, 0, LenX);
  return CompareStr(X, K, Used, options, Locale, LenK);
}

// A joker of zero is switched off, so a zero character in the pattern stays literal.
template <typename C>
bool IsJoker(C Ch, C Joker) {
  return Joker != 0 && Ch == Joker;
}

// Matches from text position t and pattern position p, looping over single jokers and literal
// segments and recursing only for a multi joker. With '!' as escape, the pattern "a!*b*" matches
// "a*bc": segment "a" uses one character, segment "*b" two, and the final joker takes the rest.
template <typename C>
bool MatchWildcard(const C* Text, int32_t TextLen, int32_t t, const C* Pattern, int32_t PatternLen,
                   int32_t p, C Escape, C MultiJoker, C SingleJoker, TStrCmpOptions Options,
                   uint32_t Locale) {
  for (;;) {
    // The whole text has to be consumed; matching just its beginning is not enough.
    if (p >= PatternLen) return t >= TextLen;
    C pc = Pattern[p];
    if (IsJoker(pc, SingleJoker)) {
      if (t >= TextLen) return false;
      ++t;
      ++p;
      continue;
    }
    if (IsJoker(pc, MultiJoker)) {
      if (p == PatternLen - 1) return true;
      // Tries the rest of the pattern at each remaining position, shortest skip first. Every
      // further multi joker nests another such search, so patterns with many of them can be slow
      // on long text.
      for (int32_t k = t; k < TextLen; ++k)
        if (MatchWildcard(Text, TextLen, k, Pattern, PatternLen, p + 1, Escape, MultiJoker,
                          SingleJoker, Options, Locale))
          return true;
      return false;
    }
    if (t >= TextLen) return false;
    // A literal segment; its first character is literal even when escaped.
    int32_t start = IsJoker(pc, Escape) ? p + 1 : p;
    // The segment takes its first character unseen, so an escaped joker cannot end it. The limit
    // matters when the escape is the last character of the pattern.
    int32_t end = std::min(start + 1, PatternLen);
    while (end < PatternLen && !IsJoker(Pattern[end], Escape) &&
           !IsJoker(Pattern[end], SingleJoker) && !IsJoker(Pattern[end], MultiJoker))
      ++end;
    // The ligature option is forced on so that the comparison takes one text unit for each pattern
    // unit. A zero result then means the whole segment was matched, and used is its length.
    int32_t used = 0;
    if (ComparePrefix(Text + t, Pattern + start, TextLen - t, used,
                      static_cast<TStrCmpOptions>(Options | scoLigatureSensitive), Locale,
                      end - start) != 0)
      return false;
    t += used;
    p = end;
  }
}

// Simple mask matching with fixed jokers, '*' for a run and '?' for one character. Other
// characters are compared by the built-in upper-casing, independent of any locale.
bool MatchMask(std::u16string_view Text, size_t t, std::u16string_view Mask, size_t m) {
  for (;;) {
    // The subtraction is reached only when m is below the mask's size, so it cannot wrap around
    // for an empty mask.
    if (t >= Text.size()) return m >= Mask.size() || (m == Mask.size() - 1 && Mask[m] == u'*');
    if (m >= Mask.size()) return false;
    char16_t c = Mask[m];
    if (c == u'*') {
      if (m == Mask.size() - 1) return true;
      for (size_t k = t; k < Text.size(); ++k)
        if (MatchMask(Text, k, Mask, m + 1)) return true;
      return false;
    }
    if (c != u'?' && dwUpCaseCharW(c) != dwUpCaseCharW(Text[t])) return false;
    ++t;
    ++m;
  }
}

// Returns the number of units written and adds no terminating zero. The result is limited to
// DestLen, and a negative DestLen writes nothing.
template <bool Upper>
int32_t CaseBufW(char16_t* Dest, const char16_t* Src, int32_t DestLen, uint32_t Locale,
                 int32_t SrcLen) {
  SrcLen = Measure(Src, SrcLen);
  int32_t n = std::min(SrcLen, std::max(DestLen, 0));
  if (Locale == kBuiltInLocale) {
    for (int32_t i = 0; i < n; ++i)
      Dest[i] = Upper ? dwUpCaseCharW(Src[i]) : dwLowCaseCharW(Src[i]);
    return n;
  }
  int32_t written = 0;
  // Source and destination are both limited to n units, so text beyond DestLen is never offered to
  // the platform.
  std::u16string_view src(Src, n);
  std::span<char16_t> dest(Dest, n);
  tvl::locale::Status s = Upper ? tvl::locale::ToUpper(Locale, src, dest, written)
                                : tvl::locale::ToLower(Locale, src, dest, written);
  if (s != tvl::locale::Status::Ok) RaisePlatformError(s);
  return written;
}

// For other locales the text is widened, mapped as UTF-16 and narrowed again. The code page is
// single-byte, so n bytes give exactly n UTF-16 units.
template <bool Upper>
int32_t CaseBufA(char* Dest, const char* Src, int32_t DestLen, uint32_t Locale, int32_t SrcLen) {
  SrcLen = Measure(Src, SrcLen);
  int32_t n = std::min(SrcLen, std::max(DestLen, 0));
  if (Locale == kBuiltInLocale) {
    for (int32_t i = 0; i < n; ++i)
      Dest[i] = Upper ? dwUpCaseCharA(Src[i]) : dwLowCaseCharA(Src[i]);
    return n;
  }
  TdwWideText wide;
  wide.LoadAnsi(reinterpret_cast<const uint8_t*>(Src), n);
  // Sized in advance because the platform writes into a fixed span and reports the count in
  // written.
  std::u16string mapped(n, u'\0');
  int32_t written = 0;
  tvl::locale::Status s = Upper ? tvl::locale::ToUpper(Locale, wide.View(), mapped, written)
                                : tvl::locale::ToLower(Locale, wide.View(), mapped, written);
  if (s != tvl::locale::Status::Ok) RaisePlatformError(s);
  const tvl::locale::SingleByteCodePage& cp = tvl::locale::SystemAnsiCodePage();
  for (int32_t i = 0; i < written; ++i)
    Dest[i] = static_cast<char>(cp.FromUnicode(mapped[i]));
  return written;
}

bool EndsWithIgnoringCase(std::u16string_view S, std::u16string_view Suffix) {
  // Without this check the subtraction below would wrap around for a short string and substr would
  // throw.
  if (S.size() < Suffix.size()) return false;
  std::u16string_view tail = S.substr(S.size() - Suffix.size());
  for (size_t i = 0; i < Suffix.size(); ++i)
    if (dwUpCaseCharW(tail[i]) != dwUpCaseCharW(Suffix[i])) return false;
  return true;
}

bool SameIgnoringCase(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() && EndsWithIgnoringCase(A, B);
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t dwCompareStrW(const char16_t* S1, const char16_t* S2, int32_t Len1, TStrCmpOptions Options,
                      uint32_t Locale, int32_t Len2) {
  return CompareStr(S1, S2, Len1, Options, Locale, Len2);
}

int32_t dwCompareStrA(const char* S1, const char* S2, int32_t Len1, TStrCmpOptions Options,
                      uint32_t Locale, int32_t Len2) {
  return CompareStr(S1, S2, Len1, Options, Locale, Len2);
}

// Goes straight to the table walk, so a trailing zero is an ordinary character here and does not
// turn the string into a prefix key as it does in dwCompareStrW.
int32_t dwCompareBuiltInW(const char16_t* S1, const char16_t* S2, int32_t Len1,
                          TStrCmpOptions Options, int32_t Len2) {
  return CompareBuiltIn(S1, S2, Measure(S1, Len1), Options, Measure(S2, Len2));
}

int32_t dwCompareBuiltInA(const char* S1, const char* S2, int32_t Len1, TStrCmpOptions Options,
                          int32_t Len2) {
  return CompareBuiltIn(S1, S2, Measure(S1, Len1), Options, Measure(S2, Len2));
}

// Gives the 256 entries for one option set. The marks are still present above the low 16 bits, so
// a caller has to mask them off before comparing characters.
const uint32_t* dwBuiltInFoldTable(TStrCmpOptions Options) {
  return kFold.T[Options & 7];
}

int32_t dwComparePrefixW(const char16_t* X, const char16_t* K, int32_t LenX, int32_t& Used,
                         TStrCmpOptions Options, uint32_t Locale, int32_t LenK) {
  return ComparePrefix(X, K, LenX, Used, Options, Locale, LenK);
}

int32_t dwComparePrefixA(const char* X, const char* K, int32_t LenX, int32_t& Used,
                         TStrCmpOptions Options, uint32_t Locale, int32_t LenK) {
  return ComparePrefix(X, K, LenX, Used, Options, Locale, LenK);
}

// Options of 0 ignore case and accents and read ß as two s. The views carry their own lengths, so
// they need no terminating zero.
int32_t dwCompareText(std::u16string_view A, std::u16string_view B) {
  return CompareBuiltIn(A.data(), B.data(), static_cast<int32_t>(A.size()), 0,
                        static_cast<int32_t>(B.size()));
}

int32_t dwCompareShortText(std::string_view A, std::string_view B) {
  return CompareBuiltIn(A.data(), B.data(), static_cast<int32_t>(A.size()), 0,
                        static_cast<int32_t>(B.size()));
}

// Lengths are measured once here; the recursive matcher relies on them being zero or more.
bool dwMatchWildcardW(const char16_t* Text, const char16_t* Pattern, int32_t TextLen,
                      char16_t Escape, char16_t MultiJoker, char16_t SingleJoker,
                      TStrCmpOptions Options, uint32_t Locale, int32_t PatternLen) {
  return MatchWildcard(Text, Measure(Text, TextLen), 0, Pattern, Measure(Pattern, PatternLen), 0,
                       Escape, MultiJoker, SingleJoker, Options, Locale);
}

bool dwMatchWildcardA(const char* Text, const char* Pattern, int32_t TextLen, char Escape,
                      char MultiJoker, char SingleJoker, TStrCmpOptions Options, uint32_t Locale,
                      int32_t PatternLen) {
  return MatchWildcard(Text, Measure(Text, TextLen), 0, Pattern, Measure(Pattern, PatternLen), 0,
                       Escape, MultiJoker, SingleJoker, Options, Locale);
}

bool TdbMatchesMask(std::u16string_view Text, std::u16string_view Mask) {
  // An empty mask means no filter. MatchMask itself would accept it only for empty text.
  if (Mask.empty()) return true;
  return MatchMask(Text, 0, Mask, 0);
}

// Covers ASCII and Latin-1 letters and leaves everything else alone. The gap at 0xF7 is the
// division sign, and ß at 0xDF has no single capital in this range.
char16_t dwUpCaseCharW(char16_t C) {
  if ((C >= u'a' && C <= u'z') || (C >= 0xE0 && C <= 0xF6) || (C >= 0xF8 && C <= 0xFE))
    return static_cast<char16_t>(C - 0x20);
  // ÿ cannot follow the 0x20 rule, which would turn it into 0xDF, the ß. Its capital lies outside
  // Latin-1.
  if (C == 0xFF) return 0x0178;
  return C;
}

char dwUpCaseCharA(char C) {
  // The range tests need an unsigned value, since codes from 0x80 up are negative where char is
  // signed.
  uint8_t b = static_cast<uint8_t>(C);
  if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xF6) || (b >= 0xF8 && b <= 0xFE))
    return static_cast<char>(b - 0x20);
  // In Windows-1252 the capital Ÿ is at 0x9F, not at 0x178 as in UTF-16.
  if (b == 0xFF) return static_cast<char>(0x9F);
  return C;
}

char16_t dwLowCaseCharW(char16_t C) {
  // Mirrors the upper-casing ranges: 0xD7 is the multiplication sign and is skipped, and 0xDF is
  // already a small letter.
  if ((C >= u'A' && C <= u'Z') || (C >= 0xC0 && C <= 0xD6) || (C >= 0xD8 && C <= 0xDE))
    return static_cast<char16_t>(C + 0x20);
  if (C == 0x0178) return 0xFF;
  return C;
}

char dwLowCaseCharA(char C) {
  uint8_t b = static_cast<uint8_t>(C);
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xDE))
    return static_cast<char>(b + 0x20);
  if (b == 0x9F) return static_cast<char>(0xFF);
  return C;
}

int32_t dwUpperCaseBufW(char16_t* Dest, const char16_t* Src, int32_t DestLen, uint32_t Locale,
                        int32_t SrcLen) {
  return CaseBufW<true>(Dest, Src, DestLen, Locale, SrcLen);
}

int32_t dwUpperCaseBufA(char* Dest, const char* Src, int32_t DestLen, uint32_t Locale,
                        int32_t SrcLen) {
  return CaseBufA<true>(Dest, Src, DestLen, Locale, SrcLen);
}

int32_t dwLowerCaseBufW(char16_t* Dest, const char16_t* Src, int32_t DestLen, uint32_t Locale,
                        int32_t SrcLen) {
  return CaseBufW<false>(Dest, Src, DestLen, Locale, SrcLen);
}

int32_t dwLowerCaseBufA(char* Dest, const char* Src, int32_t DestLen, uint32_t Locale,
                        int32_t SrcLen) {
  return CaseBufA<false>(Dest, Src, DestLen, Locale, SrcLen);
}

std::u16string dwExpandLigaturesW(const char16_t* Src, int32_t Len, uint32_t Locale) {
  std::u16string_view src(Src, Measure(Src, Len));
  if (Locale == kBuiltInLocale) return std::u16string(src);
  return tvl::locale::ExpandLigatures(src);
}

// Expansion works on UTF-16, so the bytes are widened and then converted back. The result can be
// longer than the source.
std::string dwExpandLigaturesA(const char* Src, int32_t Len, uint32_t Locale) {
  std::string_view src(Src, Measure(Src, Len));
  if (Locale == kBuiltInLocale) return std::string(src);
  return tvl::locale::ToSystemAnsi(tvl::locale::ExpandLigatures(tvl::locale::FromSystemAnsi(src)));
}

// Splits a name into locale and options. "German_CS_AI" loses "_AI", then "_CS", leaving "German"
// to look up with only case sensitivity set. Both outputs are written even when the result is
// false, so a caller must not rely on them keeping their old values.
bool TdbParseCollation(std::u16string_view Name, uint32_t& Locale, TStrCmpOptions& Options) {
  if (Name.empty() || Name == kBuiltInCollationName) {
    Locale = kBuiltInLocale;
    Options = scoLigatureSensitive | scoAccentSensitive;
    return true;
  }
  // Without suffixes a named collation is accent-sensitive and case-insensitive.
  Options = scoAccentSensitive;
  if (EndsWithIgnoringCase(Name, u"_AS")) {
    Name.remove_suffix(3);
  } else if (EndsWithIgnoringCase(Name, u"_AI")) {
    Name.remove_suffix(3);
    Options = 0;
  }
  // The case suffix is looked for after the accent suffix is gone, so it has to stand before it.
  // In "German_AI_CS" the "_AI" would remain part of the name.
  if (EndsWithIgnoringCase(Name, u"_CS")) {
    Name.remove_suffix(3);
    Options |= scoCaseSensitive;
  } else if (EndsWithIgnoringCase(Name, u"_CI")) {
    Name.remove_suffix(3);
  }
  Locale = dwLocaleIdOfCollation(Name);
  return Locale != 0;
}

// Returns 0 for an unknown or empty name. The built-in name must match exactly, while platform
// language names match in any case and the first hit wins.
uint32_t dwLocaleIdOfCollation(std::u16string_view Name) {
  if (Name == kBuiltInCollationName) return kBuiltInLocale;
  if (Name.empty()) return 0;
  for (const tvl::locale::LocaleInfo& info : tvl::locale::SupportedLocales())
    if (SameIgnoringCase(info.LanguageName, Name)) return info.Id;
  return 0;
}

std::u16string dwLocaleName(uint32_t Locale) {
  if (Locale == kBuiltInLocale) return std::u16string(kBuiltInCollationName);
  std::u16string name = tvl::locale::LanguageName(Locale);
  // Names longer than 8 units are given back as empty, so callers have to cope with a missing
  // name.
  if (name.size() > 8) return {};
  return name;
}

int32_t dwLocaleAnsiCodePage(uint32_t Locale) {
  if (Locale == kBuiltInLocale) return 1252;
  return tvl::locale::AnsiCodePageOf(Locale);
}

// ---------------------------------------------------------------------------
// TdwWideText

std::u16string_view TdwWideText::Load(const uint8_t* Units, int32_t Len) {
  // The bytes are copied as they stand, which gives correct UTF-16 only if the machine stores
  // units in the same little-endian order.
  static_assert(std::endian::native == std::endian::little);
  // Even the empty view points at the local buffer, so its data pointer is not null.
  if (!Units || Len <= 0) return FView = std::u16string_view(FLocal, 0);
  char16_t* dest = Room(Len);
  // Len counts UTF-16 units, hence the doubling. A byte copy also accepts a source at an odd
  // address.
  std::memcpy(dest, Units, static_cast<size_t>(Len) * 2);
  return FView = std::u16string_view(dest, static_cast<size_t>(Len));
}

// Resizing may move the storage, so views taken earlier from FHeap must not be used afterwards.
char16_t* TdwWideText::GrowHeap(int32_t Len) {
  FHeap.resize(static_cast<size_t>(Len));
  return FHeap.data();
}

std::u16string_view TdwWideText::LoadAnsi(const uint8_t* Chars, int32_t Len) {
  if (!Chars || Len <= 0) return FView = std::u16string_view(FLocal, 0);
  char16_t* dest = Room(Len);
  const tvl::locale::SingleByteCodePage& cp = tvl::locale::SystemAnsiCodePage();
  for (int32_t i = 0; i < Len; ++i)
    dest[i] = cp.ToUnicode(Chars[i]);
  return FView = std::u16string_view(dest, static_cast<size_t>(Len));
}

// The view is formed after the move and from FHeap itself, because a short string's characters can
// live inside the string object and do not keep their address when it is moved.
std::u16string_view TdwWideText::Take(std::u16string Text) {
  FHeap = std::move(Text);
  return FView = FHeap;
}

}  // namespace tdb
