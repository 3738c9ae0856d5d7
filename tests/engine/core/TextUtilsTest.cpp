/*
 * Checks the engine's text helpers: splitting and joining lists, searching and editing, quoting,
 * copying, code-page conversion, and turning numbers into text and back. Most tests run a table of
 * inputs and expected results through one function, with the input added to the failure message.
 * Small helpers collect the output of the token functions, which are called repeatedly with a
 * position that they move on themselves. Positions in strings count from 1, and 0 means not found.
 * The expected values also fix the edge cases, such as empty or null input, limits of a range and
 * text that does not fit.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwStringList.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Random.h"

using namespace tdb;

namespace {

// Failure messages go to a narrow stream, so UTF-16 text is turned into UTF-8 for them.
std::string U8(std::u16string_view s) {
  return dwUtf16ToUtf8(s);
}

// ---------------------------------------------------------------------------
// Lists

std::vector<std::u16string> Tokens(std::u16string_view text, char16_t sep, char16_t quote) {
  std::vector<std::u16string> items;
  std::u16string item;
  // The scan position counts from 1 and is advanced by dwNextToken itself; the loop only hands it
  // back.
  int32_t pos = 1;
  // The limit of 20 items ends the loop even if the function stopped advancing, so such an error
  // fails a comparison instead of hanging the test.
  while (dwNextToken(text, sep, quote, item, pos) && items.size() < 20)
    items.push_back(item);
  return items;
}

// Separators inside quotes do not split, and blanks around an item are dropped.
TEST(TextUtils, NextTokenSplitsQuotedLists) {
  struct Case {
    std::u16string_view Text;
    char16_t Quote;
    std::vector<std::u16string> Items;
  };
  // A separator at the very end adds no empty item, so "a," gives one item, while the gap in
  // "a,,b" does count. An opening bracket as quote character is closed by its partner, as in
  // "(x,y)", and 0 turns quoting off.
  const Case cases[] = {
      {u"a, 'b,c' ,d", u'\'', {u"a", u"b,c", u"d"}},
      {u"a,,b", u'\'', {u"a", u"", u"b"}},
      {u"a,", u'\'', {u"a"}},
      {u"a, ", u'\'', {u"a"}},
      {u"", u'\'', {}},
      {u" \t\r\n", u'\'', {}},
      {u"'it''s',b", u'\'', {u"it''s", u"b"}},  // a doubled closer reopens the quote
      {u"(x,y), z", u'(', {u"x,y", u"z"}},
      {u"{a,b}", u'{', {u"a,b"}},
      {u"'a,b", u'\'', {u"a,b"}},  // an unclosed quote runs to the end
      {u"x,'y'", 0, {u"x", u"'y'"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tokens(c.Text, u',', c.Quote), c.Items) << U8(c.Text);
}

// One call's outcome: 1 with an item, 0 at the end of the text, -1 for a bracket that is never
// closed.
struct Nested {
  int32_t Result;
  std::u16string Item;
  bool operator==(const Nested&) const = default;
};

// Also records the call that ends the scan, so each expected list finishes with a 0 or -1 entry.
// Ten calls are the upper limit.
std::vector<Nested> NestedTokens(std::u16string_view text, std::u16string_view openers) {
  std::vector<Nested> out;
  std::u16string item;
  int32_t pos = 1;
  for (int i = 0; i < 10; ++i) {
    int32_t r = dwNextNestedToken(text, u',', openers, item, pos);
    out.push_back({r, item});
    if (r != 1) break;
  }
  return out;
}

// Openers lists the characters that start a nested part. In "f(a,b),c" the comma inside the
// parentheses is passed over and the one behind them splits. Unlike dwNextToken, the brackets and
// quotes stay in the item.
TEST(TextUtils, NestedTokensSkipSeparatorsInBrackets) {
  EXPECT_EQ(NestedTokens(u"f(a,b),c", u"("),
            (std::vector<Nested>{{1, u"f(a,b)"}, {1, u"c"}, {0, u""}}));
  EXPECT_EQ(NestedTokens(u"x,'y,z'", u"'"),
            (std::vector<Nested>{{1, u"x"}, {1, u"'y,z'"}, {0, u""}}));
  EXPECT_EQ(NestedTokens(u"[a,(b,c)] , d ", u"[("),
            (std::vector<Nested>{{1, u"[a,(b,c)]"}, {1, u"d"}, {0, u""}}));
  // The bracket is still open at the end of the text, so the scan reports -1 and hands out no
  // partial item.
  EXPECT_EQ(NestedTokens(u"g(a", u"("), (std::vector<Nested>{{-1, u""}}));
  EXPECT_EQ(NestedTokens(u"", u"("), (std::vector<Nested>{{0, u""}}));
}

// Differs from dwNextToken: a trailing separator is followed by one empty item, so "a," gives two
// items and "," gives two empty ones.
TEST(TextUtils, NestedTokensYieldTheFinalEmptyItemOnce) {
  EXPECT_EQ(NestedTokens(u"a,", u"("), (std::vector<Nested>{{1, u"a"}, {1, u""}, {0, u""}}));
  EXPECT_EQ(NestedTokens(u"a, ", u"("), (std::vector<Nested>{{1, u"a"}, {1, u""}, {0, u""}}));
  EXPECT_EQ(NestedTokens(u",", u"("), (std::vector<Nested>{{1, u""}, {1, u""}, {0, u""}}));
  // Calls after the end keep answering 0.
  std::u16string item;
  // The position is kept after the loop, so the calls below start from the end of the text.
  int32_t pos = 1;
  while (dwNextNestedToken(u"a,", u',', u"(", item, pos) == 1) {
  }
  EXPECT_EQ(dwNextNestedToken(u"a,", u',', u"(", item, pos), 0);
  EXPECT_EQ(dwNextNestedToken(u"a,", u',', u"(", item, pos), 0);
}

// Inside quotes a bracket neither opens nor closes a level: in "f(')'),x" the quoted ")" is
// skipped and the next one ends the call. A doubled quote stays doubled in the item.
TEST(TextUtils, NestedTokensTakeBracketsInsideQuotesLiterally) {
  EXPECT_EQ(NestedTokens(u"'(',b", u"('"), (std::vector<Nested>{{1, u"'('"}, {1, u"b"}, {0, u""}}));
  EXPECT_EQ(NestedTokens(u"f(')'),x", u"('"),
            (std::vector<Nested>{{1, u"f(')')"}, {1, u"x"}, {0, u""}}));
  EXPECT_EQ(NestedTokens(u"'it''s',b", u"'"),
            (std::vector<Nested>{{1, u"'it''s'"}, {1, u"b"}, {0, u""}}));
}

TEST(TextUtils, ListItemsAndSortFields) {
  std::vector<std::u16string> items;
  std::u16string item;
  int32_t pos = 1;
  // Curly braces group and are removed, so "{a,b}" becomes "a,b" and "{}" an empty item.
  // Parentheses and quotes also protect their commas but stay in the item.
  while (TdbNextListItem(u"{a,b},'x,y',(1,2),{}, \"q,r\"", pos, item))
    items.push_back(item);
  EXPECT_EQ(items, (std::vector<std::u16string>{u"a,b", u"'x,y'", u"(1,2)", u"", u"\"q,r\""}));

  struct Field {
    std::u16string Name;
    int32_t Length;
    bool Descending;
    bool operator==(const Field&) const = default;
  };
  std::vector<Field> fields;
  Field f;
  pos = 1;
  // A leading "-" means descending and a leading "$" is dropped. A number behind the colon is the
  // length, as in "-Name:20"; with "Zip:x" the length stays 0. A "$" standing alone is kept as the
  // name.
  while (
      TdbNextSortField(u"-Name:20,$Age,{Upper(City)},Zip:x,$", pos, f.Name, f.Length, f.Descending))
    fields.push_back(f);
  EXPECT_EQ(fields, (std::vector<Field>{{u"Name", 20, true},
                                        {u"Age", 0, false},
                                        {u"Upper(City)", 0, false},
                                        {u"Zip", 0, false},
                                        {u"$", 0, false}}));
}

TEST(TextUtils, StringListCommaText) {
  TStringList list;
  for (const char16_t* s : {u"a", u"b c", u"d,e", u"say \"hi\"", u""})
    list.Add(s);
  // Items holding a blank, a comma or a quote are quoted, and inner quotes are doubled. The last
  // item is empty and shows only as the final comma, which reading back has to honour.
  EXPECT_EQ(list.CommaText(), u"a,\"b c\",\"d,e\",\"say \"\"hi\"\"\",");

  TStringList back;
  back.SetCommaText(list.CommaText());
  // The counts must agree before the loop indexes both lists.
  ASSERT_EQ(back.Count(), list.Count());
  for (int32_t i = 0; i < list.Count(); ++i)
    EXPECT_EQ(back[i], list[i]);

  // Outside quotes a blank separates items just like a comma, so "a b" becomes two items, while
  // ",," holds an empty one between its commas.
  back.SetCommaText(u"  a b,c ,, \"d\"\"e\" ");
  EXPECT_EQ(std::vector<std::u16string>(back.begin(), back.end()),
            (std::vector<std::u16string>{u"a", u"b", u"c", u"", u"d\"e"}));

  TStringList one;
  // A list with one empty item has to be written as a pair of quotes, because empty text already
  // stands for a list without items.
  one.Add(u"");
  EXPECT_EQ(one.CommaText(), u"\"\"");
  one.SetCommaText(u"\"\"");
  EXPECT_EQ(one.Count(), 1);
  one.SetCommaText(u"");
  EXPECT_EQ(one.Count(), 0);
  EXPECT_THROW(one.Strings(0), EListError);
}

TEST(TextUtils, SplitAndJoin) {
  TStringList list;
  // Blanks around items and the quotes themselves are removed; the quoted semicolon stays in its
  // item.
  dwSplitString(u"a; 'b;c' ;d", u';', u'\'', list);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(dwJoinStrings(list, u'|', 0), u"a|b;c|d");
  // A separator of 0 writes none, so the quoted items stand directly side by side.
  EXPECT_EQ(dwJoinStrings(list, 0, u'"'), u"\"a\"\"b;c\"\"d\"");
  dwSplitString(u"e", u';', 0, list);  // appends
  EXPECT_EQ(list.Count(), 4);
}

// ---------------------------------------------------------------------------
// Searching and editing

TEST(TextUtils, SearchingPositions) {
  EXPECT_EQ(dwCharPos(u'b', u"abcb", 1), 2);
  EXPECT_EQ(dwCharPos(u'b', u"abcb", 3), 4);
  // A start behind the last character finds nothing and is not an error.
  EXPECT_EQ(dwCharPos(u'b', u"abcb", 5), 0);
  EXPECT_EQ(dwCharPos(u'x', u"abcb", 1), 0);
  // A start of 0 is taken as the first character.
  EXPECT_EQ(dwCharPosA('c', "abc", 0), 3);
  // When the character is missing, the result is one past the end: length 3 gives 4.
  EXPECT_EQ(dwCharPosOrEndA('x', "abc", 1), 4);
  EXPECT_EQ(dwLastCharPos(u'b', u"abcb"), 4);
  EXPECT_EQ(dwLastCharPos(u'x', u"abcb"), 0);
  // The match at 3 lies before the start, so the one at 5 is found.
  EXPECT_EQ(dwPosEx(u"cd", u"abcdcd", 4), 5);
  // An empty pattern is never found, and it counts 0 times below.
  EXPECT_EQ(dwPosEx(u"", u"abc", 1), 0);
  EXPECT_EQ(dwPosExA("z", "abc", 1), 0);
  // Overlapping matches count, one at position 1 and one at position 2.
  EXPECT_EQ(dwCountSubStr(u"aa", u"aaa"), 2);
  EXPECT_EQ(dwCountSubStr(u"", u"aaa"), 0);
}

TEST(TextUtils, EditingInPlace) {
  std::u16string s = u"aaa";
  TdbReplaceAll(s, u"a", u"aa");  // inserted text is not scanned again
  EXPECT_EQ(s, u"aaaaaa");
  s = u"x.y.z";
  TdbReplaceAll(s, u".", u"");
  EXPECT_EQ(s, u"xyz");
  // An empty search text leaves the string unchanged; there would be no end to its matches.
  TdbReplaceAll(s, u"", u"q");
  EXPECT_EQ(s, u"xyz");
  dwReplaceChar(s, u'y', u'-');
  EXPECT_EQ(s, u"x-z");
  char16_t buf[] = u"a/b/c";
  dwReplaceCharBuf(buf, u'/', u'\\');
  EXPECT_EQ(std::u16string(buf), u"a\\b\\c");

  // Trimming takes off control characters as well as blanks: the right side loses the blank, CR
  // and LF, the left side the tab, the 0x01 and the blank.
  std::string a = "\t\x01 ab c \r\n";
  dwTrimRightA(a);
  EXPECT_EQ(a, "\t\x01 ab c");
  dwTrimA(a);
  EXPECT_EQ(a, "ab c");
  s = u"xxaxx";
  TdbTrimLeftChar(s, u'x');
  EXPECT_EQ(s, u"axx");
  TdbTrimRightChar(s, u'x');
  EXPECT_EQ(s, u"a");
  s = u"xxx";
  TdbTrimRightChar(s, u'x');
  EXPECT_EQ(s, u"");
}

TEST(TextUtils, LineAndColumnToPosition) {
  const std::u16string_view text = u"ab\r\ncd\ne\rf";
  struct Case {
    int32_t Line, Col, Pos;
  };
  // A column may point one past the last character of its line, as 1:3 does, but no further. Lines
  // and columns outside the text give -1.
  const Case cases[] = {
      {1, 1, 1}, {1, 3, 3},  {1, 4, -1}, {2, 1, 5},  {2, 3, 7},  {3, 1, 8},
      {3, 2, 9}, {4, 1, 10}, {4, 2, 11}, {5, 1, -1}, {0, 1, -1}, {1, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dwLineColToPos(text, c.Line, c.Col), c.Pos) << c.Line << ":" << c.Col;
  EXPECT_EQ(dwLineColToPos(u"", 1, 1), 1);
}

TEST(TextUtils, RandomNamesAreLowercaseLettersOfTheAskedLength) {
  std::set<size_t> lengths;
  // With three equally likely lengths the chance that 200 draws miss a given one is (2/3)^200,
  // about 6E-36, so the check for all three is stable.
  for (int i = 0; i < 200; ++i) {
    std::u16string n = dwRandomName(3, 5);
    lengths.insert(n.size());
    for (char16_t c : n)
      ASSERT_TRUE(c >= u'a' && c <= u'z');
  }
  EXPECT_EQ(lengths, (std::set<size_t>{3, 4, 5}));
  EXPECT_EQ(dwRandomNameA(4, 4).size(), 4u);
  // A maximum below the minimum is ignored and the minimum length is used.
  EXPECT_EQ(dwRandomNameA(4, 2).size(), 4u);
}

// Two sources with the same seed must give the same name, in length as well as in letters. Each
// source is in use only within its own block, so the second starts afresh and does not continue
// the first.
TEST(TextUtils, RandomNamesComeFromTheInstalledSource) {
  std::u16string first, second;
  {
    tvl::os::SeededRandom source(7);
    tvl::os::ScopedRandomSource use(source);
    first = dwRandomName(5, 30);
  }
  {
    tvl::os::SeededRandom source(7);
    tvl::os::ScopedRandomSource use(source);
    second = dwRandomName(5, 30);
  }
  EXPECT_EQ(first, second);
  EXPECT_GE(first.size(), 5u);
}

// The letter tests are narrower than Unicode: the German letters ö, ü and ß count, while é, ő and
// Ą do not. Identifiers may also hold "@" and "-".
TEST(TextUtils, CharacterClasses) {
  EXPECT_TRUE(dwIsIdentCharW(u'@'));
  EXPECT_TRUE(dwIsIdentCharW(u'-'));
  EXPECT_TRUE(dwIsIdentCharW(u'ö'));
  EXPECT_FALSE(dwIsIdentCharW(u'é'));
  EXPECT_FALSE(dwIsIdentCharW(u'ő'));
  EXPECT_FALSE(dwIsIdentCharW(u' '));
  EXPECT_TRUE(dwIsIdentCharA('\xE4'));
  EXPECT_TRUE(TdbIsLetter(u'ß'));
  EXPECT_TRUE(TdbIsLetter(u'ü'));
  EXPECT_FALSE(TdbIsLetter(u'é'));
  EXPECT_FALSE(TdbIsLetter(u'1'));
  EXPECT_FALSE(TdbIsLetter(u'Ą'));
  // Printable means the codes 32 to 255; both ends and their neighbours are checked.
  EXPECT_TRUE(TdbIsPrintableChar(32));
  EXPECT_TRUE(TdbIsPrintableChar(255));
  EXPECT_FALSE(TdbIsPrintableChar(31));
  EXPECT_FALSE(TdbIsPrintableChar(256));
  EXPECT_TRUE(TdbIsDigitChar(u'9'));
  EXPECT_FALSE(TdbIsDigitChar(u'a'));
}

TEST(TextUtils, DisplaySettingsAreHungarian) {
  EXPECT_EQ(dwDecimalSeparator(), u',');
  // Day numbers start with Sunday as 1 and end with Saturday as 7; a number outside that range
  // gives empty text.
  EXPECT_EQ(dwLongDayName(1), u"vasárnap");
  EXPECT_EQ(dwLongDayName(7), u"szombat");
  EXPECT_EQ(dwLongDayName(0), u"");
  EXPECT_EQ(dwShortDateFormat(), u"yyyy.MM.dd.");
}

// ---------------------------------------------------------------------------
// Quoting and encoding

TEST(TextUtils, SqlStringsNeverDoubleQuotes) {
  struct Case {
    std::u16string_view Text, Literal;
  };
  // A literal takes whichever quote its text does not contain. Text with both kinds is cut into
  // pieces joined by "+": a'b"c becomes "a'b" and '"c', the cut falling where the current quote
  // character would appear.
  const Case cases[] = {
      {u"", u"''"},
      {u"abc", u"'abc'"},
      {u"it's", u"\"it's\""},
      {u"say \"x\"", u"'say \"x\"'"},
      {u"a'b\"c", u"\"a'b\"+'\"c'"},
      {u"\"'\"", u"'\"'+\"'\"+'\"'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdbQuoteSqlString(c.Text), c.Literal) << U8(c.Text);
}

TEST(TextUtils, HtmlEntities) {
  struct Case {
    uint32_t Code;
    std::u16string_view Entity;
  };
  // Named entities exist for a few characters only; other codes from 128 to 255 become numeric,
  // such as 195. Characters above 255 are passed through unchanged.
  const Case cases[] = {
      {34, u"&quot;"},   {38, u"&amp;"},    {60, u"&lt;"},
      {65, u"A"},        {162, u"&cent;"},  {195, u"&#195;"},
      {196, u"&Auml;"},  {228, u"&auml;"},  {198, u"&AElig;"},
      {230, u"&aelig;"}, {223, u"&szlig;"}, {255, u"&#255;"},
      {128, u"&#128;"},  {0x151, u"ő"},     {0x1F600, u"\U0001F600"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdbHtmlCharEntity(c.Code), c.Entity) << c.Code;
  std::u16string text = u"<Ä> a&b";
  EXPECT_EQ(TdbHtmlEncode(text, u" ab"), 0);
  // The text is encoded in place, and the ampersands of inserted entities are not encoded a second
  // time.
  EXPECT_EQ(text, u"&lt;&Auml;&gt; a&amp;b");
}

// Each umlaut becomes two upper-case letters, whatever its own case, and the sharp s becomes "SS".
// Other letters keep their case, the blank stays, and the hyphen is dropped.
TEST(TextUtils, ExpandUmlauts) {
  std::string s = "M\xFCller-Gro\xDF \xC4\xD6\xDC\xE4\xF6";
  TdbExpandUmlauts(s);
  EXPECT_EQ(s, "MUEllerGroSS AEOEUEAEOE");
}

// ---------------------------------------------------------------------------
// Copying

TEST(TextUtils, WideCopies) {
  char16_t buf[8];
  EXPECT_EQ(dwStrLenW(u"abc"), 3);
  EXPECT_EQ(dwStrLenW(nullptr), 0);
  EXPECT_EQ(std::u16string(dwStrCopyW(buf, u"abc")), u"abc");
  // Four characters and the terminator take 5 of the 8 units in buf.
  EXPECT_EQ(std::u16string(dwStrLCopyW(buf, u"abcdef", 4)), u"abcd");
  EXPECT_EQ(std::u16string(dwStrPCopyW(buf, u"xy")), u"xy");
  EXPECT_EQ(std::u16string(dwStrPLCopyW(buf, u"xyz", 1)), u"x");
  EXPECT_TRUE(dwIsEmptyPWideChar(nullptr));
  EXPECT_TRUE(dwIsEmptyPWideChar(u""));
  EXPECT_FALSE(dwIsEmptyPWideChar(u"a"));
  // The start counts from 1, so start 2 with length 3 gives the second to the fourth character.
  EXPECT_EQ(dwCopyCharsW(u"abcdef", 2, 3), u"bcd");
  // Out-of-range requests stay within the source.
  EXPECT_EQ(dwCopyCharsW(u"abc", 2, 100), u"bc");
  EXPECT_EQ(dwCopyCharsA("abc", 10, 2), "");
  // A start of 0 is treated as 1, and a negative length below gives empty text.
  EXPECT_EQ(dwCopyCharsA("abc", 0, 2), "ab");
  EXPECT_EQ(dwCopyCharsA("abc", 1, -1), "");
}

TEST(TextUtils, AnsiCopiesStopAtMaxLenAndTerminate) {
  char buf[8];
  // Fills the buffer with a visible character so that bytes the copy does not touch can be
  // recognised.
  std::fill(std::begin(buf), std::end(buf), '#');
  dwPWideToPAnsiBuf(buf, u"abc", 2);
  // Two characters and the terminator are written; the "#" in the fourth byte shows that nothing
  // was written past them.
  EXPECT_EQ(std::string(buf, 4), std::string("ab\0#", 4));
  dwStrToPAnsiBuf(buf, std::u16string_view(u"a\0bc", 4), 5);  // stops at the terminator
  EXPECT_EQ(std::string(buf, 2), std::string("a\0", 2));
  dwStrToPAnsiChar(buf, u"xyz");
  EXPECT_EQ(std::string(buf), "xyz");

  std::string shortStr;
  std::u16string longText(300, u'q');
  dwPWideToShortStr(shortStr, longText.c_str(), 400);
  // A short string keeps its length in one byte, so 255 is the limit even though 400 were allowed.
  EXPECT_EQ(shortStr.size(), 255u);
  dwStrToShortStr(shortStr, u"hello", 3);
  EXPECT_EQ(shortStr, "hel");
  dwPWideToShortStr(shortStr, nullptr, 10);
  EXPECT_EQ(shortStr, "");
}

TEST(TextUtils, AnsiCopiesKeepHungarianLetters) {
  // ő and ű are 0xF5 and 0xFB in Windows-1250; the low bytes of their
  // UTF-16 units (0x51, 0x71) would be "Q" and "q".
  std::string s;
  dwStrToShortStr(s, u"tűrő€Ω", 10);
  EXPECT_EQ(s, "t\xFBr\xF5\x80?");  // Ω is not in the code page
  char buf[8];
  dwPWideToPAnsiBuf(buf, u"ŐŰ", 5);
  EXPECT_EQ(std::string(buf), "\xD5\xDB");
  dwStrToPAnsiChar(buf, u"árvíz");
  EXPECT_EQ(std::string(buf), "\xE1rv\xEDz");
}

// ---------------------------------------------------------------------------
// UTF-16 to UTF-8

TEST(TextUtils, Utf16ToUtf8KeepsEveryCharacterWhereverTheAsciiRunEnds) {
  // The leading ASCII run goes across apart from the rest: each row puts
  // the first other character at another place, or none at all.
  struct Case {
    std::u16string_view From;
    std::string_view To;
  };
  // Some literals are split because a hexadecimal escape takes in all hex digits that follow, so a
  // "b" or "A" directly behind it would become part of the number.
  const Case cases[] = {
      {u"", ""},
      {u"motors!ByName.tdbi", "motors!ByName.tdbi"},
      {u"\x7f", "\x7f"},
      {u"\x80", "\xc2\x80"},
      {u"Gy\u00e1rt\u00f3", "Gy\xc3\xa1rt\xc3\xb3"},
      {u"\u00e1bc",
       "\xc3\xa1"
       "bc"},
      {u"abc\u0151", "abc\xc5\x91"},
      {u"ab\u20ac.tdbt", "ab\xe2\x82\xac.tdbt"},
      {u"a\U0001F600z", "a\xf0\x9f\x98\x80z"},
      // A lone half of a pair is the replacement character.
      {u"ab\xd800", "ab\xef\xbf\xbd"},
      {u"\xdc00"
       u"ab",
       "\xef\xbf\xbd"
       "ab"},
      {u"ab\xd800\x41",
       "ab\xef\xbf\xbd"
       "A"},
  };
  // The row's index is worked out from its address, as c refers into the array; some of the texts
  // would not print usefully.
  for (const Case& c : cases)
    EXPECT_EQ(dwUtf16ToUtf8(c.From), c.To) << "case " << (&c - cases);
  // A long name: the run is more than any small buffer holds.
  const std::u16string longName = std::u16string(300, u'x') + u"\u00e9";
  EXPECT_EQ(dwUtf16ToUtf8(longName), std::string(300, 'x') + "\xc3\xa9");
}

// ---------------------------------------------------------------------------
// Code pages

TEST(TextUtils, OemTablesFollowTheCodePagesWhereBothHoldTheCharacter) {
  // Compares the OEM and ANSI tables with code pages 850 and 1252: a byte translated by the table
  // must mean the same character in the other page.
  const tvl::locale::SingleByteCodePage* oem = tvl::locale::SingleByteCodePageOf(850);
  const tvl::locale::SingleByteCodePage* ansi = tvl::locale::SingleByteCodePageOf(1252);
  ASSERT_TRUE(oem && ansi);
  int agreeing = 0;
  // Stops before 0xFF, which both tables map to itself although the two code pages hold different
  // characters there.
  for (int b = 0x80; b < 0xFF; ++b) {
    char16_t fromOem = oem->ToUnicode(static_cast<uint8_t>(b));
    // Characters missing from the other page have no exact translation; some of those bytes are
    // pinned in the next test.
    if (ansi->CanHold(fromOem)) {
      EXPECT_EQ(ansi->ToUnicode(dwOemToAnsiChar(static_cast<uint8_t>(b))), fromOem) << b;
      ++agreeing;
    }
    char16_t fromAnsi = ansi->ToUnicode(static_cast<uint8_t>(b));
    if (oem->CanHold(fromAnsi)) {
      EXPECT_EQ(oem->ToUnicode(dwAnsiToOemChar(static_cast<uint8_t>(b))), fromAnsi) << b;
    }
  }
  // Guards the loop itself: if CanHold refused nearly everything, the comparisons above would pass
  // without testing much.
  EXPECT_GT(agreeing, 90);
  for (int b = 0x20; b < 0x80; ++b) {
    EXPECT_EQ(dwOemToAnsiChar(static_cast<uint8_t>(b)), b);
    EXPECT_EQ(dwAnsiToOemChar(static_cast<uint8_t>(b)), b);
  }
}

TEST(TextUtils, OemTableExceptions) {
  struct Case {
    uint8_t From, To;
  };
  // Not every pair can be turned back. OEM 0x81 and ANSI 0xFC map to each other, but ANSI 0x86
  // gives OEM 0xC5, and that returns as 0x2B.
  const Case oemToAnsi[] = {{0x0F, 0xA4}, {0x14, 0xB6}, {0x15, 0xA7}, {0x0E, 0x0E}, {0xB0, 0xA6},
                            {0xC5, 0x2B}, {0xC4, 0x2D}, {0xD5, 0x69}, {0xDC, 0x5F}, {0xDF, 0xAF},
                            {0xF2, 0x3D}, {0xFF, 0xFF}, {0x81, 0xFC}, {0x94, 0xF6}};
  // The int cast makes a failure show the number; a uint8_t would be printed as a character.
  for (const Case& c : oemToAnsi)
    EXPECT_EQ(dwOemToAnsiChar(c.From), c.To) << int(c.From);
  const Case ansiToOem[] = {{0x80, 0x5F}, {0x82, 0x27}, {0x84, 0x22}, {0x85, 0x2E}, {0x86, 0xC5},
                            {0x87, 0xCE}, {0x8A, 0x53}, {0x95, 0x07}, {0x97, 0x2D}, {0x9F, 0x59},
                            {0xFF, 0xFF}, {0x83, 0x9F}, {0xFC, 0x81}, {0xA4, 0xCF}};
  for (const Case& c : ansiToOem)
    EXPECT_EQ(dwAnsiToOemChar(c.From), c.To) << int(c.From);
}

TEST(TextUtils, OemConversionsOfStrings) {
  std::string s = "\x81\x94";  // üö in code page 850
  dwOemToAnsiShortStr(s);
  EXPECT_EQ(s, "\xFC\xF6");
  dwAnsiToOemStrA(s);
  EXPECT_EQ(s, "\x81\x94");
  char buf[] =
      "\x8E"
      "x";
  dwOemToAnsiBuf(buf);
  EXPECT_EQ(std::string(buf), "\xC4x");
  // In wide text, units up to 255 are treated as code-page bytes and converted. Ő lies above that
  // range and stays as it is in both directions.
  std::u16string w = u"\u0081\u0094Ő";
  dwOemToAnsiStr(w);
  EXPECT_EQ(w, u"üöŐ");
  dwAnsiToOemStr(w);
  EXPECT_EQ(w, u"\u0081\u0094Ő");
  // Checks that the given number of units all fit in a byte: ÿ is 255 and still fits, Ő does not.
  // A null pointer is accepted with length 0.
  EXPECT_TRUE(dwIsByteRange(u"ÿa", 2));
  EXPECT_FALSE(dwIsByteRange(u"aŐ", 2));
  EXPECT_TRUE(dwIsByteRange(nullptr, 0));
}

TEST(TextUtils, WideToAnsiBufferThroughCodePages) {
  char buf[16];
  // A decomposed é is composed first.
  EXPECT_EQ(dwWideToAnsiBuf(buf, u"e\u0301Ω", 16, 1250, -1), 2);
  // The length -1 reads up to the terminator. Three units give two bytes, since e and its accent
  // are joined, and Ω, which code page 1250 does not have, becomes "?".
  EXPECT_EQ(std::string(buf, 2), "\xE9?");
  EXPECT_EQ(dwWideToAnsiBuf(buf, u"ü", 16, 850, 1), 1);
  EXPECT_EQ(buf[0], '\x81');
  // No best fit: ő is not "o" in code page 1252.
  EXPECT_EQ(dwWideToAnsiBuf(buf, u"ő", 16, 1252, 1), 1);
  EXPECT_EQ(buf[0], '?');
  // The result counts bytes, not characters: each of the two characters takes two bytes in code
  // page 932.
  EXPECT_EQ(dwWideToAnsiBuf(buf, u"日本", 16, 932, 2), 4);
  // Six characters do not fit in 3 bytes; this is an error and not a shortened copy. An unknown
  // code page throws as well.
  EXPECT_THROW(dwWideToAnsiBuf(buf, u"abcdef", 3, 1250, 6), Exception);
  EXPECT_THROW(dwWideToAnsiBuf(buf, u"a", 16, 12345, 1), Exception);
}

// ---------------------------------------------------------------------------
// Numbers

TEST(TextUtils, InvariantFloatText) {
  struct Case {
    double Value;
    std::u16string_view Text;
  };
  // The text has at most 15 significant digits, with trailing zeros removed. Plain notation
  // reaches down to 0.00001 and up to below 1E15; outside that range an exponent is written.
  // Negative zero loses its sign.
  const Case cases[] = {
      {0.0, u"0"},
      {-0.0, u"0"},
      {1.5, u"1.5"},
      {-2.0, u"-2"},
      {0.1, u"0.1"},
      {1.0 / 3, u"0.333333333333333"},
      {2.0 / 3, u"0.666666666666667"},
      {123456789012345.0, u"123456789012345"},
      {999999999999999.9, u"1E15"},  // rounds up into the next decade
      {1e15, u"1E15"},
      {1e20, u"1E20"},
      {-1.25e100, u"-1.25E100"},
      {0.00001, u"0.00001"},
      {0.000015, u"0.000015"},
      {1.5e-7, u"1.5E-7"},
      {5e-324, u"4.94065645841247E-324"},
      {NAN, u"NAN"},
      {INFINITY, u"INF"},
      {-INFINITY, u"-INF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dwFloatToInvariantStr(c.Value), c.Text) << U8(c.Text);
}

TEST(TextUtils, InvariantFloatTextRoundTrips) {
  // Values of up to 15 significant digits come back exactly.
  const double values[] = {
      0.0,     1.5,       -2.0,    0.1,    123456789012345.0,   1e15,
      1e20,    -1.25e100, 0.00001, 1.5e-7, 1.7976931348623e308, 2.2250738585072e-308,
      123.456, -0.000123};
  for (double v : values)
    EXPECT_EQ(dwStrToDouble(dwFloatToInvariantStr(v)), v) << v;
  // Every text it writes reads back as the same text.
  const std::u16string_view texts[] = {u"0.333333333333333",
                                       u"4.94065645841247E-324",
                                       u"1E15",
                                       u"-1.25E100",
                                       u"1.5E-7",
                                       u"INF",
                                       u"-INF",
                                       u"NAN"};
  // Compares texts rather than values, which also lets NAN take part, as a NaN never equals
  // itself.
  for (std::u16string_view t : texts)
    EXPECT_EQ(dwFloatToInvariantStr(dwStrToDouble(t)), t) << U8(t);
}

TEST(TextUtils, InvariantFloatParsing) {
  struct Case {
    std::u16string_view Text;
    bool Ok;
    double Value;
  };
  // Blanks on either side are accepted, and a digit is needed on at least one side of the point.
  // Too small a number becomes 0, as with 1e-400, but too large a one is refused. A decimal comma,
  // hexadecimal and non-ASCII digits are refused.
  const Case cases[] = {
      {u"2.5", true, 2.5},    {u" -2.5 ", true, -2.5}, {u"+.5", true, 0.5},    {u"1.", true, 1.0},
      {u"1e3", true, 1000.0}, {u"1E-3", true, 0.001},  {u"1e-400", true, 0.0}, {u"1e400", false, 0},
      {u"1,5", false, 0},     {u"", false, 0},         {u".", false, 0},       {u"1e", false, 0},
      {u"0x10", false, 0},    {u"abc", false, 0},      {u"1 2", false, 0},     {u"١", false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(dwTryStrToDouble(c.Text, v), c.Ok) << U8(c.Text);
    // The value is looked at only after success, so the table says nothing about what a refused
    // text leaves in v.
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << U8(c.Text);
    }
  }
  double v;
  EXPECT_TRUE(dwTryStrToDoubleA(" 7.25", v));
  EXPECT_EQ(v, 7.25);
  // Caught by hand rather than with EXPECT_THROW, because the message is checked too; FAIL covers
  // the case that nothing is thrown.
  try {
    dwStrToDouble(u"1,5");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Invalid double: \"1,5\"");
  }
  EXPECT_THROW(dwStrToDoubleA("x"), EConvertError);
}

TEST(TextUtils, ValFloatScansStrictly) {
  EXPECT_EQ(dwValFloatA("  -1.5e2"), -150.0);
  try {
    dwValFloatA("1.5 ");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    // The two blanks are right: the first belongs to the quoted input "1.5 ", the second to the
    // message. Leading blanks are accepted, trailing ones are not.
    EXPECT_EQ(e.Message(), u"1.5  is not a valid floating point number");
  }
  // Stricter than dwStrToDouble, which reads "INF".
  EXPECT_THROW(dwValFloatA("INF"), EConvertError);
}

TEST(TextUtils, IntegerParsing) {
  int32_t i = 0;
  EXPECT_TRUE(dwTryShortStrToInt(" 42", i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(dwTryShortStrToInt("-2147483648", i));
  EXPECT_EQ(i, INT32_MIN);
  // One more than INT32_MAX is refused, not wrapped round.
  EXPECT_FALSE(dwTryShortStrToInt("2147483648", i));
  EXPECT_TRUE(dwTryShortStrToInt("$FF", i));
  EXPECT_EQ(i, 255);
  // The sign stands before the hexadecimal prefix; both "$" and "0x" are accepted.
  EXPECT_TRUE(dwTryShortStrToInt("-0x10", i));
  EXPECT_EQ(i, -16);
  EXPECT_FALSE(dwTryShortStrToInt("12a", i));
  EXPECT_FALSE(dwTryShortStrToInt("", i));
  EXPECT_FALSE(dwTryShortStrToInt("-", i));
  int64_t l = 0;
  EXPECT_TRUE(dwTryStrToInt64(u"9223372036854775807", l));
  EXPECT_EQ(l, INT64_MAX);
  EXPECT_TRUE(dwTryStrToInt64(u"-9223372036854775808", l));
  EXPECT_EQ(l, INT64_MIN);
  EXPECT_FALSE(dwTryStrToInt64(u"9223372036854775808", l));
  EXPECT_FALSE(dwTryStrToInt64(u"١٢", l));
}

TEST(TextUtils, HexadecimalIntegersAreBitPatternsOfTheirWidth) {
  // Eight hex digits fill all 32 bits, so $FFFFFFFF is -1 and 0x80000000 is INT32_MIN. $100000000
  // needs a 33rd bit and is refused, as is a decimal number below INT32_MIN.
  const struct {
    std::u16string_view Text;
    bool Valid;
    int32_t Value;
  } cases[] = {
      {u"$FFFFFFFF", true, -1},  {u"0x80000000", true, INT32_MIN}, {u"-$10", true, -16},
      {u"$100000000", false, 0}, {u"-2147483649", false, 0},       {u"9", true, 9},
      {u"\u0661", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(dwTryStrToInt(c.Text, v), c.Valid) << U8(c.Text);
    if (c.Valid) {
      EXPECT_EQ(v, c.Value) << U8(c.Text);
    }
    // Narrowing keeps the low byte of each unit. U+0661 turns into 0x61, the letter "a", which the
    // narrow parser has to refuse too.
    std::string ansi(c.Text.begin(), c.Text.end());
    EXPECT_EQ(dwTryShortStrToInt(ansi, v), c.Valid) << ansi;
  }
  int64_t l = 0;
  EXPECT_TRUE(dwTryStrToInt64(u"$FFFFFFFFFFFFFFFF", l));
  EXPECT_EQ(l, -1);
  // With 64 bits the same eight digits no longer reach the sign bit, so the value is 4294967295
  // and not -1.
  EXPECT_TRUE(dwTryStrToInt64(u"$FFFFFFFF", l));
  EXPECT_EQ(l, 0xFFFFFFFFll);
}

// É and é are not treated as equal, and blanks count, so "AM" differs from "AM ".
TEST(TextUtils, SameTextFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(dwSameText(u" pm", u" PM"));
  EXPECT_FALSE(dwSameText(u"é", u"É"));
  EXPECT_FALSE(dwSameText(u"AM", u"AM "));
  EXPECT_TRUE(dwSameTextA("nan", "NaN"));
}

TEST(TextUtils, TrimmedFloatText) {
  EXPECT_EQ(dwFloatToTrimmedStr(2.5), u"2.5");
  EXPECT_EQ(dwFloatToTrimmedStr(100), u"100");
  EXPECT_EQ(dwFloatToTrimmedStr(-100), u"-100");
  EXPECT_EQ(dwFloatToTrimmedStr(1e20), u"100000000000000000000");
  // At most 14 decimals are written. That is also why 1.000000000000001 below loses its last
  // digit, after which all its decimals are zeros and are trimmed.
  EXPECT_EQ(dwFloatToTrimmedStr(1.0 / 3), u"0.33333333333333");
  EXPECT_EQ(dwFloatToTrimmedStr(-1234.5678), u"-1234.5678");
  EXPECT_EQ(dwFloatToTrimmedStr(1.000000000000001), u"1.");  // the point stays
}

TEST(TextUtils, FixedPointTextRoundsHalfToEven) {
  EXPECT_EQ(TdbFloatToAnsiStr(-1, 0.1), "0.1");
  EXPECT_EQ(TdbFloatToAnsiStr(3, 1.0), "1.000");
  EXPECT_EQ(TdbFloatToAnsiStr(0, 2.5), "2");
  // A tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. 0.125 and 0.375 are exact in
  // binary and so are true ties: 12.5 hundredths become 12, 37.5 become 38.
  EXPECT_EQ(TdbFloatToAnsiStr(0, 3.5), "4");
  EXPECT_EQ(TdbFloatToAnsiStr(2, 0.125), "0.12");  // exactly half
  EXPECT_EQ(TdbFloatToAnsiStr(2, 0.375), "0.38");
  // A negative value that rounds to zero is written without its sign.
  EXPECT_EQ(TdbFloatToAnsiStr(2, -0.001), "0.00");
  char16_t buf[8];
  TdbFloatToPChar(buf, 5, 3.14159);
  // The text is cut after 5 characters and not rounded; rounding would give 3.142.
  EXPECT_EQ(std::u16string(buf), u"3.141");
}

TEST(TextUtils, FormatNumber) {
  struct Case {
    int32_t Width, Decimals;
    char Sep, Point, Fill;
    double Value;
    std::string Text;
  };
  // Width is a minimum filled from the left: "12,5" has 4 characters, so width 10 adds 6 stars.
  // Widths above 80 are treated as 80, and a separator of 0 leaves out the grouping. No separator
  // is placed between the minus sign and the first digits, as -123 shows.
  const Case cases[] = {
      {0, 2, '.', ',', ' ', 1234567.891, "1.234.567,89"},
      {0, 2, '.', ',', ' ', -1234567.891, "-1.234.567,89"},
      {0, 0, ' ', ',', ' ', 1234567.0, "1 234 567"},
      {0, 0, '.', ',', ' ', 123.0, "123"},
      {0, 0, '.', ',', ' ', -123.0, "-123"},
      {0, 1, 0, ',', ' ', 1234.56, "1234,6"},
      {10, 1, 0, ',', '*', 12.5, "******12,5"},
      {3, 0, 0, ',', ' ', 12345.0, "12345"},  // a wider number is not cut
      {200, 0, 0, ',', ' ', 1.0, std::string(79, ' ') + "1"},
      {0, 20, 0, '.', ' ', 1.0 / 3, "0.33333333333"},  // at most 11 decimals
      {0, 0, 0, ',', ' ', 2.5, "2"},
      {0, 0, 0, ',', ' ', 3.5, "4"},
  };
  for (const Case& c : cases) {
    std::string text;
    TdbFormatNumber(c.Width, c.Decimals, c.Sep, text, c.Point, c.Fill, c.Value);
    EXPECT_EQ(text, c.Text) << c.Value;
  }
}

TEST(TextUtils, DoubleToInt32RoundsHalfToEvenAndSaturates) {
  struct Case {
    double Value;
    int32_t Expected;
  };
  // Results outside the range stop at INT32_MAX and at -INT32_MAX, not at INT32_MIN. So
  // -2147483647.5, whose even neighbour would be -2147483648, ends at -2147483647. NaN gives 0.
  const Case cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {1.5, 2},
      {2.4999, 2},
      {-0.6, -1},
      {1e10, INT32_MAX},
      {-1e10, -INT32_MAX},
      {2147483646.5, 2147483646},
      {-2147483647.5, -2147483647},
      {NAN, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdbDoubleToInt32(c.Value), c.Expected) << c.Value;
  EXPECT_EQ(dwRoundHalfEven(-0.5), 0);
  // From 2^52 on a double has no fraction. Adding 0.5 and cutting off would move this odd value to
  // its even neighbour, so it must be returned unchanged.
  EXPECT_EQ(dwRoundHalfEven(4503599627370497.0), 4503599627370497.0);  // 2^52 + 1
  EXPECT_EQ(dwRoundHalfEven(INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(dwRoundHalfEven(NAN)));
}

TEST(TextUtils, SmallNumberHelpers) {
  EXPECT_EQ(TdbProgressInterval(50), 1);
  // A hundredth of the total, 1234 / 100 = 12, but never below 1, as the total of 50 shows.
  EXPECT_EQ(TdbProgressInterval(1234), 12);
  EXPECT_TRUE(dwSameFloat(2, 0.0, 0.001));
  EXPECT_FALSE(dwSameFloat(2, 1.0, 1.1));
  // The permitted difference grows with the values: 0.5 is accepted at 100, while 0.1 is too much
  // at 1.
  EXPECT_TRUE(dwSameFloat(2, 100.0, 100.5));
  EXPECT_EQ(TdbSpellDigits(-120), "one*two*zero");
  EXPECT_EQ(TdbSpellDigits(0), "zero");
  // The sign is dropped, but the magnitude of INT64_MIN does not fit in an int64_t, so simply
  // negating the value would not do.
  EXPECT_EQ(TdbSpellDigits(INT64_MIN).substr(0, 9), "nine*two*");
}

TEST(TextUtils, Padding) {
  // The pattern is repeated and cut off at the width: three places take "xyx". An empty pattern
  // adds nothing, and longer text is not shortened.
  EXPECT_EQ(TdbPadWithPattern(u"ab", u"xy", 5), u"abxyx");
  EXPECT_EQ(TdbPadWithPattern(u"ab", u"", 5), u"ab");
  EXPECT_EQ(TdbPadWithPattern(u"abcdef", u"x", 3), u"abcdef");
  std::string longer = "abc";
  // Unlike TdbPadWithPattern, this one also cuts text that is too long, keeping its beginning.
  TdbPadLeftAnsi(longer, 2, ' ');
  EXPECT_EQ(longer, "ab");
  std::string shorter = "a";
  TdbPadLeftAnsi(shorter, 3, '0');
  EXPECT_EQ(shorter, "00a");
}

TEST(TextUtils, ShortStringPaddingCountsPrintableBytes) {
  std::string s =
      "ab\x01"
      "c";
  // 0x01 takes no width: the four bytes count as 3, so two dots are added to reach 5.
  TdbPadRightShortStr(s, 5, '.');
  EXPECT_EQ(s,
            "ab\x01"
            "c..");
  s = "ab\x01"
      "cdef";
  // When the text is too wide it is cut after the third printable byte, and the unprintable one in
  // between is kept.
  TdbPadLeftShortStr(s, 3, ' ');
  EXPECT_EQ(s,
            "ab\x01"
            "c");
  s = "ab";
  TdbPadLeftShortStr(s, 4, '-');
  EXPECT_EQ(s, "--ab");
  // 0x1F is not counted, but the blank and 0xFF are.
  EXPECT_EQ(TdbPrintableLength("a\x1F\x20\xFF"), 3);
}

TEST(TextUtils, ShortStringPaddingEndsWithUnprintableFillOrWideWidth) {
  std::string s = "ab";
  TdbPadRightShortStr(s, 10, '\x01');  // can never reach the width
  EXPECT_EQ(s, "ab");
  s = "ab";
  // A short string cannot exceed 255 bytes, so filling ends there although the width asks for 300.
  TdbPadRightShortStr(s, 300, '.');
  EXPECT_EQ(s.size(), 255u);
  s = std::string(10, '\x02');
  // The ten unprintable bytes use up room without adding width, so the 255 bytes are full with 245
  // printable ones and the loop must end there.
  TdbPadLeftShortStr(s, 255, 'x');
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(TdbPrintableLength(s), 245);
  s = "abc";
  // A negative width is treated like 0 and leaves no text.
  TdbPadRightShortStr(s, -1, '.');
  EXPECT_EQ(s, "");
}

}  // namespace
