#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"

using namespace tdb;

namespace {

constexpr uint32_t kHungarian = 0x040E;
constexpr uint32_t kGerman = 0x0407;
constexpr uint32_t kTurkish = 0x041F;
constexpr uint32_t kNoSuchLocale = 0x9999;

constexpr TStrCmpOptions kNone = 0;
constexpr TStrCmpOptions kCase = scoCaseSensitive;
constexpr TStrCmpOptions kLig = scoLigatureSensitive;
constexpr TStrCmpOptions kAcc = scoAccentSensitive;

int32_t CmpW(std::u16string_view a, std::u16string_view b, TStrCmpOptions o,
             uint32_t locale = kBuiltInLocale) {
  return dwCompareStrW(a.data(), b.data(), static_cast<int32_t>(a.size()), o, locale,
                       static_cast<int32_t>(b.size()));
}

int32_t CmpA(std::string_view a, std::string_view b, TStrCmpOptions o,
             uint32_t locale = kBuiltInLocale) {
  return dwCompareStrA(a.data(), b.data(), static_cast<int32_t>(a.size()), o, locale,
                       static_cast<int32_t>(b.size()));
}

// The built-in collation on wide text; every case is also checked with the
// operands swapped.
struct WideCase {
  std::u16string_view A, B;
  TStrCmpOptions Options;
  int32_t Expected;
};

const WideCase kBuiltInWide[] = {
    // case
    {u"abc", u"ABC", kNone, 0},
    {u"abc", u"ABC", kCase, 1},
    {u"äbc", u"ÄBC", kNone, 0},
    {u"ab", u"abc", kNone, -1},
    // accents
    {u"Müller", u"Muller", kNone, 0},
    {u"Muller", u"Müller", kAcc, -1},
    {u"Müller", u"Mullers", kAcc, -1},
    {u"Muller", u"Mullers", kAcc, -1},
    {u"cafe", u"café", kAcc, -1},
    {u"café", u"cafè", kAcc, 0},  // first accents at the same place
    {u"éa", u"eá", kAcc, 1},      // the earlier accent sorts later
    {u"Çà", u"CA", kNone, 0},
    {u"ÿ", u"Y", kNone, 0},
    // characters above U+00FF compare as they are
    {u"Ž", u"Z", kNone, 1},
    {u"ő", u"o", kNone, 1},
    {u"Šá", u"Sa", kNone, 1},
    // ligatures
    {u"straße", u"STRASSE", kNone, 0},
    {u"ßa", u"ssa", kNone, 0},
    {u"ß", u"s", kNone, 1},
    {u"ß", u"s", kLig, 0},
    {u"ß", u"ss", kLig, -1},
    {u"ß", u"s", kLig | kAcc, 1},
    {u"ßß", u"SSSS", kNone, 0},
    // caret and DEL
    {u"a^b", u"a b", kNone, 0},
    {u"abc", u"abc\x7F", kNone, -1},
    {u"ab\x7F", u"abz", kNone, 1},
    {u"a\x7F", u"a\uFFFE", kNone, 1},
    // terminated keys: the key stands for every string it begins
    {std::u16string_view(u"ab\0", 3), u"abc", kNone, 0},
    {std::u16string_view(u"ab\0", 3), u"aa", kNone, 1},
    {std::u16string_view(u"ac\0", 3), u"abc", kNone, 1},
    {std::u16string_view(u"ab\0", 3), std::u16string_view(u"ab\0", 3), kNone, 0},
    {std::u16string_view(u"ab\0", 3), std::u16string_view(u"abc\0", 4), kNone, -1},
    {std::u16string_view(u"cafe\0", 5), u"café au lait", kAcc, 0},  // accents drop
    {std::u16string_view(u"\0", 1), u"anything", kNone, 0},
};

TEST(Collation, BuiltInWideCases) {
  for (const WideCase& c : kBuiltInWide) {
    std::string label =
        dwUtf16ToUtf8(c.A) + " / " + dwUtf16ToUtf8(c.B) + " options " + std::to_string(c.Options);
    EXPECT_EQ(CmpW(c.A, c.B, c.Options), c.Expected) << label;
    EXPECT_EQ(CmpW(c.B, c.A, c.Options), -c.Expected) << "swapped " << label;
  }
}

// ANSI text in the system code page, compared byte by byte with the same
// table (so 0xF5, "ő" in Windows-1250, folds like the "õ" of Windows-1252).
struct AnsiCase {
  std::string_view A, B;
  TStrCmpOptions Options;
  int32_t Expected;
};

const AnsiCase kBuiltInAnsi[] = {
    {"stra\xDF"
     "e",
     "STRASSE", kNone, 0},
    {"M\xFCller", "Muller", kNone, 0},
    {"Muller", "M\xFCller", kAcc, -1},
    {"\xF5z", "oz", kNone, 0},
    {"\xF5z", "oz", kAcc, 1},
    {"\x8E", "Z", kNone, 1},  // Ž stays as it is
    {"\x8E"
     "a",
     "\x8E"
     "A",
     kAcc, 0},                     // and counts as an accent on both sides
    {"\x8A", "s", kNone, 0},       // Š folds to S
    {"a\x7F", "a\xFF", kNone, 1},  // DEL after ÿ, which folds to y
    {"a^b", "a b", kNone, 0},
    {"\xDF", "s", kLig, 0},
    {"\xDF", "s", kLig | kAcc, 1},
    // Signs between the cases: upper-cased, a sorts before the underscore.
    {"_", "a", kNone, 1},
    {"_", "a", kCase, -1},
    {"Elektromotor_1", "elektromotor_2", kNone, -1},  // past eight equal bytes
    {"Elektromotor_1", "elektromotor_1", kCase, -1},
    {"Elektromotor_1", "Elektromotor_1 ", kCase, -1},
    {"ab ", "ab", kNone, 1},
};

TEST(Collation, BuiltInAnsiCases) {
  for (const AnsiCase& c : kBuiltInAnsi) {
    std::string label = "case " + std::to_string(&c - kBuiltInAnsi);
    EXPECT_EQ(CmpA(c.A, c.B, c.Options), c.Expected) << label;
    EXPECT_EQ(CmpA(c.B, c.A, c.Options), -c.Expected) << "swapped " << label;
    EXPECT_EQ(dwCompareBuiltInQuickA(c.A.data(), c.B.data(), static_cast<int32_t>(c.A.size()),
                                     c.Options, static_cast<int32_t>(c.B.size())),
              c.Expected)
        << "quick " << label;
  }
}

// The built-in collation on ANSI text, walked one character at a time as
// its rules read, without shortcuts: what the engine's compares must say.
int32_t ReferenceBuiltInA(std::string_view S1, std::string_view S2, TStrCmpOptions O) {
  struct TFold {
    uint8_t From, To;
    char As;
  };
  static const TFold kFolds[] = {
      {0x8A, 0x8A, 'S'}, {0x9A, 0x9A, 's'}, {0x8C, 0x8C, 'O'}, {0x9C, 0x9C, 'o'}, {0x9F, 0x9F, 'Y'},
      {0xC0, 0xC6, 'A'}, {0xC7, 0xC7, 'C'}, {0xC8, 0xCB, 'E'}, {0xCC, 0xCF, 'I'}, {0xD0, 0xD0, 'D'},
      {0xD1, 0xD1, 'N'}, {0xD2, 0xD6, 'O'}, {0xD8, 0xD8, 'O'}, {0xD9, 0xDC, 'U'}, {0xDD, 0xDD, 'Y'},
      {0xDF, 0xDF, 's'}, {0xE0, 0xE6, 'a'}, {0xE7, 0xE7, 'c'}, {0xE8, 0xEB, 'e'}, {0xEC, 0xEF, 'i'},
      {0xF0, 0xF0, 'd'}, {0xF1, 0xF1, 'n'}, {0xF2, 0xF6, 'o'}, {0xF8, 0xF8, 'o'}, {0xF9, 0xFC, 'u'},
      {0xFD, 0xFD, 'y'}, {0xFF, 0xFF, 'y'}};
  constexpr size_t kUnset = SIZE_MAX;
  struct TSide {
    std::string_view S;
    size_t At = 0, Accent = kUnset;
    bool Again = false;  // on the second reading of a sharp s
    size_t Step = 1;
  };
  auto map = [&](TSide& Side) {
    const auto c = static_cast<uint8_t>(Side.S[Side.At]);
    uint32_t m = c;
    Side.Step = 1;
    if (c == '^') {
      m = ' ';
    } else if (c == 0xDF && !(O & kLig)) {
      m = 's';
      Side.Step = Side.Again ? 1 : 0;
      Side.Again = !Side.Again;
    } else if (c == 0x7F) {
      m = 0xFF;
    } else if (c >= 0x80) {
      for (const TFold& f : kFolds)
        if (c >= f.From && c <= f.To) m = static_cast<uint8_t>(f.As);
      if ((O & kAcc) && Side.Accent == kUnset) Side.Accent = Side.At;
    }
    if (!(O & kCase) && m >= 'a' && m <= 'z') m -= 0x20;
    return m;
  };
  TSide a{S1}, b{S2};
  while (a.At < S1.size() && b.At < S2.size()) {
    const uint32_t m1 = map(a), m2 = map(b);
    if (a.Accent == b.Accent) a.Accent = b.Accent = kUnset;
    if (m1 != m2) return m1 < m2 ? -1 : 1;
    a.At += a.Step;
    b.At += b.Step;
  }
  if (a.At < S1.size()) return 1;
  if (b.At < S2.size()) return -1;
  return a.Accent < b.Accent ? 1 : (a.Accent > b.Accent ? -1 : 0);
}

// Random texts of the characters the collation treats apart (cases and
// the signs between them, caret, DEL, sharp s, accented letters, Latin-1
// signs kept as they are, letters folded from Windows-1252 codes), many of
// them sharing a long start, under every set of options: the engine's
// compare, the built-in walk and its inline form agree with the reference.
TEST(Collation, BuiltInAnsiCompareAgreesWithACharacterWalk) {
  const std::string alphabet =
      "aAbBsSzZ0 ^_~\x7F\xDF\xE1\xC1\xE9\xF6\xD6\xF5\xFC\xFF\x9F\xD7\xB5\x8A\x9A\x8E";
  std::mt19937 random(20261215);
  std::vector<std::string> texts = {""};
  for (int32_t i = 0; i < 300; ++i) {
    std::string t = texts[random() % texts.size()];
    t.resize(std::min<size_t>(t.size(), random() % 20));
    for (size_t n = random() % 6; n > 0; --n)
      t += alphabet[random() % alphabet.size()];
    texts.push_back(t);
  }
  for (TStrCmpOptions o = 0; o < 8; ++o) {
    for (const std::string& x : texts) {
      for (const std::string& y : texts) {
        const int32_t expected = ReferenceBuiltInA(x, y, o);
        const auto nx = static_cast<int32_t>(x.size()), ny = static_cast<int32_t>(y.size());
        ASSERT_EQ(CmpA(x, y, o), expected) << x << " / " << y << " options " << int{o};
        ASSERT_EQ(dwCompareBuiltInA(x.data(), y.data(), nx, o, ny), expected) << x << " / " << y;
        ASSERT_EQ(dwCompareBuiltInQuickA(x.data(), y.data(), nx, o, ny), expected)
            << x << " / " << y << " options " << int{o};
      }
    }
  }
}

TEST(Collation, AnsiTerminatedKeySortsAfterWhatItBegins) {
  std::string_view key("ab\0", 3);
  EXPECT_EQ(CmpW(std::u16string_view(u"ab\0", 3), u"abc", kNone), 0);
  EXPECT_EQ(CmpA(key, "abc", kNone), 1);
  EXPECT_EQ(CmpW(u"abc", std::u16string_view(u"ab\0", 3), kNone), 0);
  EXPECT_EQ(CmpA("abc", key, kNone), -1);
  // A difference still decides as usual.
  EXPECT_EQ(CmpA(key, "aa", kNone), 1);
  EXPECT_EQ(CmpA("ac", key, kNone), 1);
}

TEST(Collation, DirectBuiltInCompareMatchesEngineCompare) {
  EXPECT_EQ(dwCompareBuiltInW(u"Muller", u"Müller", 6, kAcc, 6), -1);
  EXPECT_EQ(dwCompareBuiltInA("abc", "ABD", 3, kNone, 3), -1);
  // Negative lengths are measured up to the terminator.
  EXPECT_EQ(dwCompareBuiltInW(u"abc", u"ABC", -1, kNone, -1), 0);
  EXPECT_EQ(dwCompareText(u"Motor", u"MOTOR"), 0);
  EXPECT_EQ(dwCompareText(u"Motor", u"Motorok"), -1);
  EXPECT_EQ(dwCompareShortText("sz\xE1ml\xE1", "SZAMLA"), 0);
}

TEST(Collation, PrefixCompareCountsUsedCharacters) {
  int32_t used = -1;
  EXPECT_EQ(dwComparePrefixW(u"abcdef", u"ABC", 6, used, kNone, kBuiltInLocale, 3), 0);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(dwComparePrefixW(u"abcdef", u"abc", -1, used, kLig, kBuiltInLocale, -1), 0);
  EXPECT_EQ(used, 3);
  // X shorter than the key.
  EXPECT_EQ(dwComparePrefixW(u"ab", u"abc", 2, used, kLig, kBuiltInLocale, 3), -1);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(dwComparePrefixW(u"ab", u"abc", 2, used, kNone, kBuiltInLocale, 3), -1);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(dwComparePrefixA("abd", "abc", 3, used, kNone, kBuiltInLocale, 3), 1);
  // Ligature-insensitively in a locale, "Straß" stands for "strass": five
  // characters of X are used for six of the key.
  EXPECT_EQ(dwComparePrefixW(u"Straße", u"strass", 6, used, kNone, kGerman, 6), 0);
  EXPECT_EQ(used, 5);
  EXPECT_EQ(dwComparePrefixA("Stra\xDF"
                             "e",
                             "strass", 6, used, kNone, kGerman, 6),
            0);
  EXPECT_EQ(used, 5);
  // Ligatures in X that expand beyond twice the key leave nothing to compare
  // rather than a negative length.
  EXPECT_EQ(dwComparePrefixW(u"ﬃﬃx", u"f", 3, used, kNone, kGerman, 1), -1);
  EXPECT_EQ(used, 0);
}

bool MatchW(std::u16string_view text, std::u16string_view pattern, TStrCmpOptions o = kNone,
            char16_t escape = 0, uint32_t locale = kBuiltInLocale) {
  return dwMatchWildcardW(text.data(), pattern.data(), static_cast<int32_t>(text.size()), escape,
                          u'%', u'_', o, locale, static_cast<int32_t>(pattern.size()));
}

TEST(Collation, WildcardMatching) {
  struct Case {
    std::u16string_view Text, Pattern;
    TStrCmpOptions Options;
    bool Expected;
  };
  const Case cases[] = {
      {u"abc", u"a%", kNone, true},
      {u"a", u"a%", kNone, true},
      {u"a", u"a%%", kNone, false},  // an inner joker needs a character
      {u"ab", u"a%%", kNone, true},
      {u"abc", u"a_c", kNone, true},
      {u"ac", u"a_c", kNone, false},
      {u"", u"", kNone, true},
      {u"", u"%", kNone, true},
      {u"", u"_", kNone, false},
      {u"a", u"", kNone, false},
      {u"ABC", u"a%", kNone, true},
      {u"ABC", u"a%", kCase, false},
      {u"Müller", u"mul%", kNone, true},
      {u"Müller", u"mul%", kAcc, false},
      {u"xyzabc", u"%abc", kNone, true},
      {u"xyzabd", u"%abc", kNone, false},
      {u"abcabc", u"%b_a%", kNone, true},
      {u"straße", u"stras%", kNone, false},  // literal segments match character by character
      {u"straße", u"straß%", kNone, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchW(c.Text, c.Pattern, c.Options), c.Expected)
        << dwUtf16ToUtf8(c.Text) << " ~ " << dwUtf16ToUtf8(c.Pattern);
}

TEST(Collation, WildcardEscapeMakesJokersLiteral) {
  EXPECT_TRUE(MatchW(u"50%", u"50\\%", kNone, u'\\'));
  EXPECT_FALSE(MatchW(u"500", u"50\\%", kNone, u'\\'));
  EXPECT_TRUE(MatchW(u"a_b", u"a\\_b", kNone, u'\\'));
  EXPECT_FALSE(MatchW(u"axb", u"a\\_b", kNone, u'\\'));
  // Without an escape character the backslash is an ordinary one.
  EXPECT_TRUE(MatchW(u"50\\xyz", u"50\\%", kNone, 0));
  // An escape at the very end asks for a character that is not there.
  EXPECT_FALSE(MatchW(u"ab", u"ab\\", kNone, u'\\'));

  std::string text = "Gy\xF6ngy", pattern = "gy\xD6%";
  EXPECT_TRUE(dwMatchWildcardA(text.data(), pattern.data(), static_cast<int32_t>(text.size()), 0,
                               '%', '_', kNone, kBuiltInLocale,
                               static_cast<int32_t>(pattern.size())));
}

TEST(Collation, WildcardInHungarianLocale) {
  EXPECT_TRUE(MatchW(u"Őrség", u"ő%", kNone, 0, kHungarian));
  EXPECT_TRUE(MatchW(u"Őrség", u"ö%", kNone, 0, kHungarian));  // ő and ö differ by accent only
  EXPECT_FALSE(MatchW(u"Őrség", u"ö%", kAcc, 0, kHungarian));
  EXPECT_FALSE(MatchW(u"Őrség", u"o%", kNone, 0, kHungarian));  // ö is a letter of its own
}

TEST(Collation, MaskMatching) {
  struct Case {
    std::u16string_view Text, Mask;
    bool Expected;
  };
  const Case cases[] = {
      {u"", u"", true},       {u"abc", u"", true},      {u"", u"*", true},
      {u"", u"**", false},    {u"a", u"**", true},      {u"abc", u"a*", true},
      {u"abc", u"A?C", true}, {u"abc", u"*c", true},    {u"abc", u"*b", false},
      {u"abc", u"*b*", true}, {u"abc", u"abcd", false}, {u"abcd", u"abc", false},
      {u"ÿ", u"Ÿ", true},     {u"é", u"É", true},       {u"ő", u"Ő", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdbMatchesMask(c.Text, c.Mask), c.Expected)
        << dwUtf16ToUtf8(c.Text) << " ~ " << dwUtf16ToUtf8(c.Mask);
}

TEST(Collation, HungarianLocaleThroughPlatform) {
  // Hungarian sorts "cs" as a letter after every other c-word, ö and ő as a
  // letter between o and p, and á as a with an accent.
  EXPECT_EQ(CmpW(u"cukor", u"csak", kNone, kHungarian), -1);
  EXPECT_EQ(CmpW(u"cukor", u"csak", kNone), 1);  // built-in: s before u
  EXPECT_EQ(CmpW(u"öz", u"pa", kNone, kHungarian), -1);
  EXPECT_EQ(CmpW(u"oz", u"öz", kNone, kHungarian), -1);
  EXPECT_EQ(CmpW(u"oz", u"óz", kNone, kHungarian), 0);
  EXPECT_EQ(CmpW(u"oz", u"óz", kAcc, kHungarian), -1);
  EXPECT_EQ(CmpW(u"Alma", u"alma", kNone, kHungarian), 0);
  EXPECT_EQ(CmpW(u"alma", u"Alma", kCase, kHungarian), -1);
  EXPECT_EQ(CmpW(u"őz", u"öz", kNone, kHungarian), 0);
  EXPECT_EQ(CmpW(u"őz", u"öz", kAcc, kHungarian), 1);
  // ANSI text goes through Windows-1250: 0xF5 is ő.
  EXPECT_EQ(CmpA("\xF5z", "\xF6z", kAcc, kHungarian), 1);
  EXPECT_EQ(CmpA("\xF5z", "pa", kNone, kHungarian), -1);
  // Terminated keys work in locales too.
  EXPECT_EQ(CmpW(std::u16string_view(u"cs\0", 3), u"csak", kNone, kHungarian), 0);
}

TEST(Collation, UnsupportedLocaleRaises) {
  try {
    CmpW(u"a", u"b", kNone, kNoSuchLocale);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Locale 39321 () is not supported on this computer.");
  }
  EXPECT_THROW(CmpA("a", "b", kNone, kNoSuchLocale), Exception);
}

TEST(Collation, CaseOfSingleCharacters) {
  EXPECT_EQ(dwUpCaseCharW(u'a'), u'A');
  EXPECT_EQ(dwUpCaseCharW(u'é'), u'É');
  EXPECT_EQ(dwUpCaseCharW(u'þ'), u'Þ');
  EXPECT_EQ(dwUpCaseCharW(u'÷'), u'÷');
  EXPECT_EQ(dwUpCaseCharW(u'ß'), u'ß');
  EXPECT_EQ(dwUpCaseCharW(u'µ'), u'µ');
  EXPECT_EQ(dwUpCaseCharW(u'ÿ'), u'Ÿ');
  EXPECT_EQ(dwUpCaseCharW(u'ő'), u'ő');
  EXPECT_EQ(dwUpCaseCharA('\xFF'), '\x9F');
  EXPECT_EQ(dwUpCaseCharA('\xE4'), '\xC4');
  EXPECT_EQ(dwLowCaseCharW(u'Ÿ'), u'ÿ');
  EXPECT_EQ(dwLowCaseCharW(u'×'), u'×');
  EXPECT_EQ(dwLowCaseCharW(u'Z'), u'z');
  EXPECT_EQ(dwLowCaseCharA('\x9F'), '\xFF');
  EXPECT_EQ(dwLowCaseCharA('\xDE'), '\xFE');
}

TEST(Collation, CaseMappingOfBuffers) {
  std::u16string src = u"árvíztűrő";
  std::u16string dest(src.size(), u'#');
  EXPECT_EQ(dwUpperCaseBufW(dest.data(), src.data(), 9, kBuiltInLocale, 9), 9);
  EXPECT_EQ(dest, u"ÁRVÍZTűRő");  // the built-in rule stops at U+00FF
  EXPECT_EQ(dwUpperCaseBufW(dest.data(), src.data(), 9, kHungarian, 9), 9);
  EXPECT_EQ(dest, u"ÁRVÍZTŰRŐ");
  EXPECT_EQ(dwLowerCaseBufW(dest.data(), dest.data(), 9, kHungarian, -1), 9);  // in place
  EXPECT_EQ(dest, src);

  std::u16string turkish(1, u'#');
  EXPECT_EQ(dwUpperCaseBufW(turkish.data(), u"i", 1, kTurkish, 1), 1);
  EXPECT_EQ(turkish, u"İ");

  // Only DestLen characters are written.
  std::u16string shortDest(4, u'#');
  EXPECT_EQ(dwUpperCaseBufW(shortDest.data(), u"abcdef", 2, kHungarian, 6), 2);
  EXPECT_EQ(shortDest, u"AB##");

  char ansi[3] = {'\xF5', 'a', '#'};  // "őa" in Windows-1250
  EXPECT_EQ(dwUpperCaseBufA(ansi, ansi, 2, kHungarian, 2), 2);
  EXPECT_EQ(std::string(ansi, 3),
            "\xD5"
            "A#");
  EXPECT_EQ(dwLowerCaseBufA(ansi, ansi, 2, kBuiltInLocale, 2), 2);
  EXPECT_EQ(std::string(ansi, 3),
            "\xF5"
            "a#");

  try {
    dwUpperCaseBufW(dest.data(), src.data(), 9, kNoSuchLocale, 9);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The parameter is incorrect.");
  }
}

TEST(Collation, LigatureExpansion) {
  EXPECT_EQ(dwExpandLigaturesW(u"Æsop straße", -1, kBuiltInLocale), u"Æsop straße");
  EXPECT_EQ(dwExpandLigaturesW(u"Æsop straße", -1, kGerman), u"AEsop strasse");
  EXPECT_EQ(dwExpandLigaturesW(u"œuvre", 3, kGerman), u"oeuv");
  EXPECT_EQ(dwExpandLigaturesW(u"ﬁx", 2, kGerman), u"fix");
  EXPECT_EQ(dwExpandLigaturesA("Stra\xDF"
                               "e",
                               -1, kGerman),
            "Strasse");
  EXPECT_EQ(dwExpandLigaturesA("Stra\xDF"
                               "e",
                               -1, kBuiltInLocale),
            "Stra\xDF"
            "e");
}

TEST(Collation, ParseCollationNames) {
  struct Case {
    std::u16string_view Name;
    bool Ok;
    uint32_t Locale;
    TStrCmpOptions Options;
  };
  const Case cases[] = {
      {u"", true, kBuiltInLocale, kLig | kAcc},
      {u"DuzudOZ", true, kBuiltInLocale, kLig | kAcc},
      {u"DuzudOZ_CS", true, kBuiltInLocale, kCase | kAcc},
      {u"DuzudOZ_CI_AI", true, kBuiltInLocale, kNone},
      {u"German_CI_AS", true, kGerman, kAcc},
      {u"german_cs_ai", true, kGerman, kCase},
      {u"Hungarian", true, kHungarian, kAcc},
      {u"Hungarian_AI", true, kHungarian, kNone},
      {u"German_AS_CI", false, 0, 0},  // German_AS is no language
      {u"duzudoz", false, 0, 0},       // the built-in name is case-sensitive
      {u"Klingon", false, 0, 0},
      {u"_CS", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t locale = 12345;
    TStrCmpOptions options = 0xFF;
    EXPECT_EQ(TdbParseCollation(c.Name, locale, options), c.Ok) << dwUtf16ToUtf8(c.Name);
    EXPECT_EQ(locale, c.Locale) << dwUtf16ToUtf8(c.Name);
    if (c.Ok) {
      EXPECT_EQ(options, c.Options) << dwUtf16ToUtf8(c.Name);
    }
  }
}

TEST(Collation, LocaleNamesAndCodePages) {
  EXPECT_EQ(dwLocaleIdOfCollation(u"DuzudOZ"), kBuiltInLocale);
  EXPECT_EQ(dwLocaleIdOfCollation(u"GERMAN"), kGerman);  // the first German locale
  EXPECT_EQ(dwLocaleIdOfCollation(u"Nowhere"), 0u);
  EXPECT_EQ(dwLocaleName(kBuiltInLocale), u"DuzudOZ");
  EXPECT_EQ(dwLocaleName(kGerman), u"German");
  EXPECT_EQ(dwLocaleName(kHungarian), u"");  // "Hungarian" is longer than 8
  EXPECT_EQ(dwLocaleName(kNoSuchLocale), u"");
  EXPECT_EQ(dwLocaleAnsiCodePage(kBuiltInLocale), 1252);
  EXPECT_EQ(dwLocaleAnsiCodePage(kHungarian), 1250);
  EXPECT_EQ(dwLocaleAnsiCodePage(kGerman), 1252);
  EXPECT_EQ(dwLocaleAnsiCodePage(0x0419), 1251);  // Russian
  EXPECT_EQ(dwLocaleAnsiCodePage(0x0411), 932);   // Japanese
  EXPECT_EQ(dwLocaleAnsiCodePage(kNoSuchLocale), 0);
}

}  // namespace
