/*
 * Pins down the locale layer with fixed expectations: the locale list, collation, case mapping,
 * conversion to and from code pages, and ligatures. The compare, case mapping and converter calls
 * return a Status and hand their result back through their last arguments. Many expectations use
 * Hungarian letters, and the system code page is taken to be 1250.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/locale/CodePages.h"
#include "platform/locale/Collation.h"
#include "platform/locale/Locales.h"

using namespace tvl::locale;

namespace {

TEST(PlatformLocale, SupportedLocalesAreSpecificAndOrdered) {
  std::span<const LocaleInfo> list = SupportedLocales();
  ASSERT_GT(list.size(), 100u);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const LocaleInfo& a, const LocaleInfo& b) { return a.Id < b.Id; }));
  // The low ten bits of an id are the language, so an id from 0x400 up also names a country or
  // script.
  EXPECT_TRUE(
      std::all_of(list.begin(), list.end(), [](const LocaleInfo& l) { return l.Id >= 0x400; }));
  auto hu =
      std::find_if(list.begin(), list.end(), [](const LocaleInfo& l) { return l.Id == 0x040E; });
  ASSERT_NE(hu, list.end());
  EXPECT_EQ(hu->LanguageName, u"Hungarian");
  EXPECT_EQ(hu->AnsiCodePage, 1250);
  EXPECT_TRUE(IsKnownLocale(0x040E));
  // Known although it is not in the list, whose ids all start at 0x400 or above.
  EXPECT_TRUE(IsKnownLocale(127));
  EXPECT_FALSE(IsKnownLocale(0x9999));
  EXPECT_FALSE(IsKnownLocale(0));
  EXPECT_EQ(AnsiCodePageOf(0x0C1A), 1251);  // Serbian in Cyrillic letters
  EXPECT_EQ(AnsiCodePageOf(0x081A), 1250);  // and in Latin letters
  EXPECT_EQ(AnsiCodePageOf(0x0404), 950);
  EXPECT_EQ(AnsiCodePageOf(0x0804), 936);
}

TEST(PlatformLocale, CompareWithTheFourFlagSets) {
  // Starts at a value no comparison gives, so the first check proves that r was written.
  int32_t r = 9;
  ASSERT_EQ(Compare(0x040E, kIgnoreCase | kIgnoreNonSpace, u"Ár", u"ar", r), Status::Ok);
  EXPECT_EQ(r, 0);
  Compare(0x040E, kIgnoreCase, u"Ár", u"ar", r);
  EXPECT_EQ(r, 1);
  Compare(0x040E, kIgnoreNonSpace, u"Ár", u"ar", r);
  EXPECT_EQ(r, 1);
  Compare(0x040E, kIgnoreNonSpace, u"ár", u"ar", r);
  EXPECT_EQ(r, 0);
  Compare(0x040E, 0, u"ár", u"ar", r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Compare(0x9999, 0, u"a", u"b", r), Status::UnsupportedLocale);
}

TEST(PlatformLocale, CompareFromSeveralThreads) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 500; ++i) {
        int32_t r;
        // In Hungarian "cs" is a letter of its own after "c", so csak sorts behind cukor; plain
        // letter order would give -1. The four threads cover both locale ids, each with and
        // without kIgnoreCase.
        Compare(0x040E + 0x400 * (t % 2), t & 2 ? kIgnoreCase : 0, u"csak", u"cukor", r);
        if (r != 1) ++wrong;
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(PlatformLocale, CaseMappingKeepsLength) {
  std::u16string dest(3, u'#');
  int32_t written = 0;
  // The mapping is one to one, so "ß" stays instead of becoming "SS" and the result fits a buffer
  // as long as the text.
  ASSERT_EQ(ToUpper(0x0407, u"aßz", dest, written), Status::Ok);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(dest, u"AßZ");
  ToLower(0x041F, u"IİX", dest, written);
  EXPECT_EQ(dest, u"ıix");
  ToLower(0x0409, u"IİX", dest, written);
  EXPECT_EQ(dest, u"iix");
  std::u16string pair(2, u'#');
  ToUpper(0x0409, u"\U00010428", pair, written);  // Deseret keeps its plane
  EXPECT_EQ(pair, u"\U00010400");
  EXPECT_EQ(ToUpper(0x9999, u"a", dest, written), Status::UnsupportedLocale);
}

TEST(PlatformLocale, SystemAnsiCodePageHoldsHungarianLetters) {
  const SingleByteCodePage& cp = SystemAnsiCodePage();
  EXPECT_EQ(cp.CodePage(), 1250);
  EXPECT_EQ(ToSystemAnsi(u"ÁÉÍÓÖŐÚÜŰáéíóöőúüű"),
            "\xC1\xC9\xCD\xD3\xD6\xD5\xDA\xDC\xDB\xE1\xE9\xED\xF3\xF6\xF5\xFA"
            "\xFC\xFB");
  EXPECT_EQ(FromSystemAnsi("\xD5\xDB\x80"), u"ŐŰ€");
  EXPECT_EQ(ToSystemAnsi(u"õΩ"), "??");  // no best fit to o
  EXPECT_TRUE(cp.CanHold(0));
  EXPECT_FALSE(cp.CanHold(u'õ'));
  EXPECT_EQ(SingleByteCodePageOf(932), nullptr);  // not single-byte
  EXPECT_EQ(SingleByteCodePageOf(99999), nullptr);
}

// The system code page's tables are built in: they must say what the
// converter says for every byte, and take every character back to its byte.
TEST(PlatformLocale, SystemAnsiCodePageAgreesWithTheConverter) {
  const SingleByteCodePage& cp = SystemAnsiCodePage();
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    bytes += static_cast<char>(b);
  std::u16string chars;
  ASSERT_EQ(ToUtf16(1250, bytes, chars), Status::Ok);
  ASSERT_EQ(chars.size(), 256u);
  // Characters that no byte maps to are expected to come back as '?'.
  std::vector<int> byteOf(0x10000, '?');
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(cp.ToUnicode(static_cast<uint8_t>(b)), chars[static_cast<size_t>(b)]) << b;
    byteOf[chars[static_cast<size_t>(b)]] = b;
  }
  // ASSERT ends the test at the first mismatch instead of reporting up to 65536.
  for (int c = 0; c < 0x10000; ++c)
    ASSERT_EQ(cp.FromUnicode(static_cast<char16_t>(c)), byteOf[static_cast<size_t>(c)]) << c;
}

TEST(PlatformLocale, ConvertersRoundTrip) {
  std::u16string text = u"Árvíztűrő tükörfúrógép";
  char buf[64];
  int32_t n = 0;
  ASSERT_EQ(FromUtf16(1250, text, buf, n), Status::Ok);
  std::u16string back;
  ASSERT_EQ(ToUtf16(1250, std::string_view(buf, n), back), Status::Ok);
  EXPECT_EQ(back, text);
  // The text needs 22 bytes, one per character, so 4 are too few.
  EXPECT_EQ(FromUtf16(1250, text, std::span<char>(buf, 4), n), Status::BufferTooSmall);
  EXPECT_EQ(FromUtf16(99999, text, buf, n), Status::UnknownCodePage);
}

TEST(PlatformLocale, Ligatures) {
  EXPECT_EQ(ExpandLigatures(u"Æther œuvre ĳs ﬃ ǆ"), u"AEther oeuvre ijs ffi dž");
  // The length is that of the expansion: "ffi" has three characters, and a character that is no
  // ligature counts as one.
  EXPECT_EQ(LigatureLength(u'ﬃ'), 3);
  EXPECT_EQ(LigatureLength(u'a'), 1);
}

}  // namespace
