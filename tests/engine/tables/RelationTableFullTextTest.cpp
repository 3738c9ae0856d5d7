#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/dwUtils.h"
#include "engine/tables/TdbRelTableFullText.h"
#include "tests/TempDir.h"

namespace tdb {
namespace {

// Each word with the records it was noted for, in tree order.
using TNoted = std::vector<std::pair<std::u16string, std::vector<int32_t>>>;

TNoted Noted(const TFullTextScanner& Scanner) {
  TNoted out;
  for (const auto& [word, entry] : Scanner.Words()) {
    std::vector<int32_t> records;
    for (const auto& k : entry.Keys)
      records.push_back(k.RecNo);
    out.emplace_back(word, records);
  }
  return out;
}

TEST(RelationTableFullText, SplitterCases) {
  struct Case {
    const char* Name;
    uint16_t Mode;
    std::u16string Extended;
    std::vector<std::u16string> Fields;  // string columns of record 1
    std::vector<std::u16string> Words;
  };
  const Case cases[] = {
      {"plain text", 0, u"", {u"Hello, world! foo_bar 42"}, {u"bar", u"foo", u"Hello", u"world"}},
      {"extended characters", 0, u"_0123456789", {u"foo_bar 42"}, {u"42", u"foo_bar"}},
      {"letters of the upper half", 0, u"", {u"a×b÷c µŠ"}, {u"a", u"b", u"c", u"µŠ"}},
      {"tags and an entity in a word",
       kFtScanHtml,
       u"",
       {u"<b>Gr&uuml;n</b> &amp; Blau"},
       {u"Blau", u"Grün"}},
      {"numeric entity", kFtScanHtml, u"", {u"Gr&#252;n"}, {u"Grün"}},
      {"amp splits a word", kFtScanHtml, u"", {u"ab&amp;cd"}, {u"ab", u"cd"}},
      {"ligature and trade mark continue a word",
       kFtScanHtml,
       u"",
       {u"&AElig;on Brand&trade;X"},
       {u"Æon", u"Brand™X"}},
      {"empty entity ends a word", kFtScanHtml, u"", {u"ab&;cd"}, {u"ab", u"cd"}},
      {"unterminated tag skips into the next field",
       kFtScanHtml,
       u"",
       {u"x <a href", u"skipped> kept"},
       {u"kept", u"x"}},
      {"without HTML mode tags are text", 0, u"", {u"a<b>c&amp;"}, {u"a", u"amp", u"b", u"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFullTextScanner scanner;
    scanner.GlobalModus = c.Mode;
    scanner.FExtendedChars = c.Extended;
    for (const auto& f : c.Fields)
      scanner.ScanField(f, true, 1, 0);
    std::vector<std::u16string> words;
    for (const auto& [word, records] : Noted(scanner))
      words.push_back(word);
    EXPECT_EQ(words, c.Words);
  }
}

TEST(RelationTableFullText, EntitiesDecode) {
  struct Case {
    std::u16string Entity;
    char16_t Char;
  };
  const Case cases[] = {
      {u"Ouml", 214},   {u"uUML", 252},  {u"xuml", u'x'},  {u"eacute", 233}, {u"Agrave", 192},
      {u"icirc", 238},  {u"Aring", 197}, {u"oslash", 248}, {u"ntilde", 241}, {u"szlig", 223},
      {u"aelig", 230},  {u"axlig", 0},   {u"xylig", u'x'}, {u"#65", u'A'},   {u"#9x", 0},
      {u"TRADE", 8482}, {u"nbsp", 0},    {u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Entity));
    EXPECT_EQ(TFullTextScanner::DecodeEntity(c.Entity), c.Char);
  }
}

TEST(RelationTableFullText, RecordsOfAWord) {
  TFullTextScanner scanner;
  scanner.gDoCount = true;
  scanner.ScanField(u"w w v", true, 1, 11);
  scanner.ScanField(u"W", true, 2, 12);
  // A word of several records counts each once, without regard to case.
  EXPECT_EQ(Noted(scanner), (TNoted{{u"v", {1}}, {u"w", {1, 2}}}));
  EXPECT_EQ(scanner.Words().at(u"w").Anzahl, 2);
  EXPECT_EQ(scanner.Words().at(u"w").Keys[1].AutoNo, 12);
  EXPECT_EQ(scanner.Words().at(u"v").A02, 2);
  EXPECT_EQ(scanner.gMem, 48);
  EXPECT_TRUE(scanner.IndexFileModified);
}

TEST(RelationTableFullText, FrequentWordsAreLeftOut) {
  for (int32_t cut : {2, 3}) {
    SCOPED_TRACE(cut);
    TFullTextScanner scanner;
    scanner.GlobalCut = cut;
    for (int32_t r = 1; r <= 4; ++r)
      scanner.ScanField(r <= 2 ? u"two all" : u"all", true, r, 0);
    const auto& words = scanner.Words();
    EXPECT_TRUE(scanner.IsLeftOut(words.at(u"all")));
    EXPECT_EQ(scanner.IsLeftOut(words.at(u"two")), cut == 2);
  }
}

TEST(RelationTableFullText, StopWordsMatchWithoutRegardToCase) {
  tvl_test::TempDir dir("stopwords");
  const std::string path = dir.Path() + "/stop.txt";
  std::ofstream(path, std::ios::binary) << "der\r\nUND\r\n\r\nder\n";
  const TStopWordList stop = LoadStopWordList(dwUtf8ToUtf16(path));
  EXPECT_EQ(stop.size(), 2u);
  EXPECT_TRUE(LoadStopWordList(u"").empty());
  EXPECT_TRUE(LoadStopWordList(dwUtf8ToUtf16(path + ".missing")).empty());

  TFullTextScanner scanner;
  scanner.ContraIndex = &stop;
  scanner.ScanField(u"Der Motor und dEr Stator", true, 1, 0);
  EXPECT_EQ(Noted(scanner), (TNoted{{u"Motor", {1}}, {u"Stator", {1}}}));
}

TEST(RelationTableFullText, WithoutNewWordsOnlyKnownWordsAreNoted) {
  TFullTextScanner scanner;
  scanner.GlobalModus = kFtNoNewWords;
  scanner.ScanField(u"alpha beta", true, 1, 0);
  EXPECT_TRUE(scanner.Words().empty());
  EXPECT_FALSE(scanner.IndexFileModified);
  scanner.AddKnownWord(u"beta", 7, 3);
  scanner.ScanField(u"alpha BETA", true, 2, 0);
  EXPECT_EQ(Noted(scanner), (TNoted{{u"beta", {2}}}));
  EXPECT_EQ(scanner.Words().at(u"beta").Anzahl, 4);
  EXPECT_EQ(scanner.Words().at(u"beta").A02, 7);
}

}  // namespace
}  // namespace tdb
