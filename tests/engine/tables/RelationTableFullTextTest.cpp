/*
 * Checks full-text indexing from both ends: a scanner cuts fields into words and notes the records
 * of each, and a search turns an expression into a bit array of matching records. The scanner
 * tests feed fields straight to ScanField and read the collected words back; a scanner keeps its
 * words and an open tag between calls, so the order of the fields matters. The search tests put
 * two in-memory fakes in place of the index tables. One walks a sorted word list with a cursor,
 * the other hands out the record numbers and masks stored for a word id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbBitArray.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbRelTableFullText.h"
#include "tests/TempDir.h"

namespace tdb {
namespace {

// Each word with the records it was noted for, in tree order.
using TNoted = std::vector<std::pair<std::u16string, std::vector<int32_t>>>;

// Copies the scanner's word map into plain vectors in map order, so that one comparison covers the
// words, their order and their record numbers. Counts and AutoNo are dropped and have to be
// checked on the entries themselves.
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
  // The expected words stand in tree order, which ignores case, not in text order. Digits and the
  // underscore separate words unless they are listed as extended characters: "foo_bar 42" gives
  // bar and foo without the list, and 42 and foo_bar with it.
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
    // Words pile up in a scanner, so each case needs a new one.
    TFullTextScanner scanner;
    scanner.GlobalModus = c.Mode;
    scanner.FExtendedChars = c.Extended;
    // The fields go through the same scanner as parts of record 1. In the unterminated tag case
    // the tag opened in the first field is still open in the second, so "skipped" is swallowed up
    // to the ">" and only "kept" is noted there.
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
  // The first letter decides between the capital and the small character, while the rest of the
  // name matches in either case: uUML gives 252. An umlaut on a letter that has none falls back to
  // the bare letter, as xuml gives x. A result of 0 means that the entity yields no character.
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
  // Anzahl counts records, not occurrences: w stands three times in the texts but in two records.
  EXPECT_EQ(scanner.Words().at(u"w").Anzahl, 2);
  EXPECT_EQ(scanner.Words().at(u"w").Keys[1].AutoNo, 12);
  // v was the second new word met and so carries 2, although it comes first in tree order.
  EXPECT_EQ(scanner.Words().at(u"v").A02, 2);
  EXPECT_EQ(scanner.gMem, 48);
  EXPECT_TRUE(scanner.IndexFileModified);
}

TEST(RelationTableFullText, FrequentWordsAreLeftOut) {
  // "all" occurs in four records and "two" in two. A word is left out as soon as its count reaches
  // the cut, so a cut of 2 drops both and a cut of 3 only "all".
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
  // Mixes both kinds of line end with an empty line and a repeated word, which leaves two entries.
  // The stream is a temporary, so the file is closed before it is loaded.
  std::ofstream(path, std::ios::binary) << "der\r\nUND\r\n\r\nder\n";
  const TStopWordList stop = LoadStopWordList(dwUtf8ToUtf16(path));
  EXPECT_EQ(stop.size(), 2u);
  // No file name and a missing file both give an empty list instead of an error.
  EXPECT_TRUE(LoadStopWordList(u"").empty());
  EXPECT_TRUE(LoadStopWordList(dwUtf8ToUtf16(path + ".missing")).empty());

  TFullTextScanner scanner;
  // The scanner is given the list's address, so the list must outlive the scanning.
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
  // The known word brings its number 7 and a count of 3. Scanning record 2 raises the count to 4
  // and keeps the number, and only the newly scanned record appears among the keys.
  scanner.AddKnownWord(u"beta", 7, 3);
  scanner.ScanField(u"alpha BETA", true, 2, 0);
  EXPECT_EQ(Noted(scanner), (TNoted{{u"beta", {2}}}));
  EXPECT_EQ(scanner.Words().at(u"beta").Anzahl, 4);
  EXPECT_EQ(scanner.Words().at(u"beta").A02, 7);
}

}  // namespace
}  // namespace tdb

// ---------------------------------------------------------------------------
// The search.

namespace tdb {
namespace {

// The index table's words in Id-index order.
class TFakeWords final : public ITdbRelTableWords {
 public:
  explicit TFakeWords(std::vector<std::u16string> Words) : FWords(std::move(Words)) {
    // Seek stops at the first word not below the prefix, which is right only while the list is
    // sorted by the same comparison.
    std::sort(FWords.begin(), FWords.end(),
              [](const auto& A, const auto& B) { return dwCompareText(A, B) < 0; });
  }
  // Puts the cursor on the first word not below Prefix, which need not begin with it; the caller
  // has to test that. "alphab" skips alpha and stops at alphabet. The result is false only when
  // every word lies below Prefix.
  bool Seek(std::u16string_view Prefix, std::u16string& Word, int32_t& WordId) override {
    FAt = 0;
    while (FAt < FWords.size() && dwCompareText(FWords[FAt], Prefix) < 0)
      ++FAt;
    return Current(Word, WordId);
  }
  // Goes on from where Seek or the last Next stopped, so a Seek has to come first.
  bool Next(std::u16string& Word, int32_t& WordId) override {
    ++FAt;
    return Current(Word, WordId);
  }
  // Ids are the words' positions in the list given, from 1.
  int32_t Id(std::u16string_view Word) const {
    // The comparison is exact, case included. A word not in the list gets the list size plus 1, an
    // id that belongs to no given word.
    return static_cast<int32_t>(std::find(FGiven.begin(), FGiven.end(), Word) - FGiven.begin()) + 1;
  }
  void SetGiven(std::vector<std::u16string> Given) { FGiven = std::move(Given); }

 private:
  // Past the end the two output arguments keep their old values.
  bool Current(std::u16string& Word, int32_t& WordId) {
    if (FAt >= FWords.size()) return false;
    Word = FWords[FAt];
    WordId = Id(Word);
    return true;
  }
  // FWords is sorted for the cursor, while FGiven keeps the order of the test, from which the ids
  // are taken. Without SetGiven every word would get id 1.
  std::vector<std::u16string> FWords, FGiven;
  size_t FAt = 0;
};

// Items (word id, record number, mask).
class TFakeLinks final : public ITdbRelTableLinks {
 public:
  struct Item {
    int32_t WordId;
    int32_t RecNr;
    uint16_t Mask;
  };
  explicit TFakeLinks(std::vector<Item> Items) : FItems(std::move(Items)) {}
  // Reports the items in list order and filters nothing but the word id, so masks and record
  // numbers out of range are left to the search.
  void ForEachItem(int32_t WordId,
                   const std::function<void(int32_t, uint16_t)>& Callback) override {
    for (const Item& i : FItems)
      if (i.WordId == WordId) Callback(i.RecNr, i.Mask);
  }

 private:
  std::vector<Item> FItems;
};

class RelationTableSearch : public ::testing::Test {
 protected:
  RelationTableSearch() : FWords(Given()) { FWords.SetGiven(Given()); }
  static std::vector<std::u16string> Given() {
    return {u"alpha", u"alphabet", u"beta", u"Gamma", u"delta", u"motor_1"};
  }
  // Records 1..6 of the searched table: bits for 0..6 (record count + 1).
  std::pair<int32_t, std::vector<int32_t>> Run(std::u16string_view Expression,
                                               std::vector<ITdbRelTableLinks*> Relations,
                                               uint16_t Mask = 0, std::u16string_view Ops = u"") {
    TRelTableFullTextSearch search(FWords, std::move(Relations));
    search.FExtendedChars = u"_0123456789";
    search.gMaskField = Mask;
    search.SetOperators(Ops);
    TTdbBitArray bits(7, false);
    const int32_t result = search.Evaluate(Expression, bits);
    std::vector<int32_t> records;
    // Record r is read from bit r - 1.
    for (int32_t r = 1; r <= 7; ++r)
      if (bits.TestBit(r - 1)) records.push_back(r);
    return {result, records};
  }
  int32_t Id(std::u16string_view Word) const { return FWords.Id(Word); }

  TFakeWords FWords;
};

TEST_F(RelationTableSearch, ExpressionCases) {
  TFakeLinks links({{Id(u"alpha"), 1, 1},
                    {Id(u"alpha"), 5, 2},
                    {Id(u"alphabet"), 3, 1},
                    {Id(u"beta"), 1, 1},
                    {Id(u"beta"), 2, 1},
                    {Id(u"beta"), 3, 2},
                    {Id(u"Gamma"), 1, 1},
                    {Id(u"Gamma"), 4, 1},
                    {Id(u"delta"), 2, 1},
                    {Id(u"delta"), 4, 2},
                    {Id(u"delta"), 9, 1},
                    {Id(u"motor_1"), 6, 1}});
  struct Case {
    std::u16string Expression;
    int32_t Result;
    std::vector<int32_t> Records;
  };
  // The comma is "and", the plus "or", the minus "and not", and the comma binds tighter than the
  // plus. In "alpha+delta,beta" delta and beta share record 2, which joins 1 and 5 of alpha; with
  // brackets {1, 2, 4, 5} is cut with {1, 2, 3} and leaves 1 and 2. Delta's record 9 lies beyond
  // the bits and is not counted. One surplus closing bracket is tolerated, a second gives -204,
  // and a missing one -203.
  const Case cases[] = {
      {u"alpha", 2, {1, 5}},
      {u"ALPHA", 2, {1, 5}},
      {u"alpha*", 3, {1, 3, 5}},
      {u"*a", 5, {1, 2, 3, 4, 5}},
      {u"?eta", 3, {1, 2, 3}},
      {u"alpha,beta", 1, {1}},
      {u" alpha , beta ", 1, {1}},
      {u"beta-alpha", 2, {2, 3}},
      {u"beta,-alpha", 2, {2, 3}},
      {u"alpha+delta", 4, {1, 2, 4, 5}},
      {u"alpha+delta,beta", 3, {1, 2, 5}},
      {u"(alpha+delta),beta", 2, {1, 2}},
      {u"((gamma))", 2, {1, 4}},
      {u"motor_1", 1, {6}},
      {u"alpha,", 2, {1, 5}},
      {u"alpha )", 2, {1, 5}},
      {u"alpha,,beta", 0, {}},
      {u"omega", 0, {}},
      {u"", 0, {}},
      {u"(alpha", -203, {}},
      {std::u16string(256, u'(') + u"alpha" + std::u16string(256, u')'), 2, {1, 5}},
      {std::u16string(100000, u'('), -203, {}},
      {u"alpha ))", -204, {1, 5}},
  };
  for (const Case& c : cases) {
    // Shortened because one expression consists of 100000 brackets.
    SCOPED_TRACE(dwUtf16ToUtf8(c.Expression.substr(0, 40)));
    const auto [result, records] = Run(c.Expression, {&links});
    EXPECT_EQ(result, c.Result);
    // After an error the bits are compared only where the row names records, as the -204 row does.
    if (c.Result >= 0 || !c.Records.empty()) {
      EXPECT_EQ(records, c.Records);
    }
  }
}

TEST_F(RelationTableSearch, MasksOperatorsAndSeveralRelationTables) {
  TFakeLinks first({{Id(u"alpha"), 1, 1}, {Id(u"alpha"), 5, 2}, {Id(u"beta"), 2, 3}});
  TFakeLinks second({{Id(u"alpha"), 3, 2}});
  // A null entry among the relation tables is skipped, and the hits of the others are united.
  EXPECT_EQ(Run(u"alpha", {&first, nullptr, &second}).second, (std::vector<int32_t>{1, 3, 5}));
  // Only items whose mask shares a bit with the given one count: record 5 of the first table and 3
  // of the second. A mask of 0 takes them all.
  EXPECT_EQ(Run(u"alpha", {&first, &second}, 2).second, (std::vector<int32_t>{3, 5}));
  // The three characters stand for and, or and not, in this order. Beta without alpha is record 2,
  // which joins alpha's 1 and 5.
  EXPECT_EQ(Run(u"alpha|beta&!alpha", {&first}, 0, u"&|!").second, (std::vector<int32_t>{1, 2, 5}));
  // Operators are taken only as a set of three.
  EXPECT_EQ(Run(u"alpha+beta", {&first}, 0, u"&|").second, (std::vector<int32_t>{1, 2, 5}));
}

}  // namespace
}  // namespace tdb
