/*
 * Checks a search expression at three stages: the tokens the parser reads, the terms it builds
 * from them, and the records a search finds. Blanks and commas join terms that must all hold, "+"
 * and "/" join alternatives within one term, and "-" excludes a word. The searches run on a small
 * corpus that must be applied before it is queried. Results come either as a set of included
 * records or as an ordered bookmark list with ranks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbFullTextSearch.h"
#include "tests/engine/tables/FullTextFixture.h"

namespace tdb::fulltext_test {
namespace {

// Five records of two indexed columns (column 1 owns bit 0, column 3 bit 1)
// and a result of six records, the last one without words.
class FullTextSearch : public FullTextFixture {
 protected:
  static constexpr int32_t kRecords = 6;

  // Both levels get the same texts under different file names, so one test can hold the two
  // indexes open side by side and compare their answers.
  TTdbFulltextIndex& Corpus(int16_t Level) {
    TTdbFulltextIndex& ix = NewIndex(Level == 6 ? u"s6.tdbf" : u"s5.ift", Level, {1, 3});
    ix.StartScan();
    ix.InsertStrings(Texts({{1, u"alpha beta"}, {3, u"gamma"}}), 1);
    ix.InsertStrings(Texts({{1, u"beta delta"}}), 2);
    ix.InsertStrings(Texts({{1, u"alphabet"}, {3, u"beta"}}), 3);
    ix.InsertStrings(Texts({{1, u"gamma ray"}, {3, u"delta"}}), 4);
    ix.InsertStrings(Texts({{3, u"alpha"}}), 5);
    ix.ApplyScan({}, 0, 0, 0);
    return ix;
  }

  static std::vector<int32_t> Hits(TTdbFulltextIndex& Index, std::u16string_view Expression,
                                   uint64_t Mask) {
    // The result covers records 1 to 6, so an exclusion can also include record 6, which has no
    // entry in the index.
    TTdbFulltextResult result(kRecords);
    Index.Search(Expression, Mask, result);
    std::vector<int32_t> hits;
    for (int32_t r = 1; r <= kRecords; ++r)
      if (result.IsIncluded(r)) hits.push_back(r);
    return hits;
  }
};

using TRecs = std::vector<int32_t>;
constexpr uint64_t kEveryColumn = ~uint64_t{0};

TEST_F(FullTextSearch, TokensOfTheLanguage) {
  struct Case {
    std::u16string Text;
    std::vector<std::u16string> Tokens;
  };
  // "/" is read as "+", so later stages know one sign for alternatives. Brackets, U+0001 and
  // U+00A0 only separate and yield no token.
  const Case cases[] = {
      {u"", {}},
      {u"  alpha   beta ", {u"alpha", u"beta"}},
      {u"a,b+c/d-e", {u"a", u",", u"b", u"+", u"c", u"+", u"d", u"-", u"e"}},
      {u",,", {u",", u","}},
      {u"al*a? *", {u"al*a?", u"*"}},
      {u"(x)[y]", {u"x", u"y"}},
      {u"x\u0001y\u00A0z", {u"x", u"y", u"z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Text));
    TTdbFullTextSearchConditionParser parser(6, std::u16string(TdbFullTextSeparators6()));
    parser.SetSearchConditionText(c.Text);
    std::vector<std::u16string> tokens;
    // Setting the text already reads the first token, and an empty token marks the end. The empty
    // text therefore gives no tokens at all.
    for (; !parser.Token().empty(); parser.NextToken())
      tokens.push_back(parser.Token());
    EXPECT_EQ(tokens, c.Tokens);
  }
}

TEST_F(FullTextSearch, OperatorsThatAreNoSeparatorsStayInsideWords) {
  // Only blanks separate here: "-" and "," inside a word are part of it,
  // at a word's start they are operators.
  TTdbFullTextSearchConditionParser parser(6, std::u16string(TdbFullTextSeparatorPrefix()) + u" ");
  parser.SetSearchConditionText(u"gamma-ray x,y -z");
  std::vector<std::u16string> tokens;
  for (; !parser.Token().empty(); parser.NextToken())
    tokens.push_back(parser.Token());
  // The "-" in "gamma-ray" is inside a word and stays there, whereas the one before "z" opens a
  // word and becomes a token of its own.
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"gamma-ray", u"x,y", u"-", u"z"}));
}

TEST_F(FullTextSearch, ShapeOfParsedConditions) {
  struct Case {
    std::u16string Text;
    // Per term: "-" and the word for an exclusion, else the OR'ed words
    // joined by "|".
    std::vector<std::u16string> Terms;
  };
  // An operator that finds no place is kept and not dropped: in "a,,b" the first comma joins and
  // the second becomes a word. An empty text still gives one term, with an empty word.
  const Case cases[] = {
      {u"", {u""}},
      {u"a b", {u"a", u"b"}},
      {u"a, b", {u"a", u"b"}},
      {u"a+b/c", {u"a|b|c"}},
      {u"+a", {u"a"}},
      {u"a,-b", {u"a", u"-b"}},
      {u"-b a", {u"-b", u"a"}},
      {u"a,,b", {u"a", u",", u"b"}},
      {u"a-", {u"a", u"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Text));
    TTdbFullTextSearchConditionParser parser(6, std::u16string(TdbFullTextSeparators6()));
    parser.SetSearchConditionText(c.Text);
    auto condition = parser.ParseSearchCondition();
    std::vector<std::u16string> terms;
    for (const auto& t : condition->Terms()) {
      // A term is either a single word or a list of alternatives. The pointer cast gives null for
      // a list, and the reference cast below throws if the term is neither.
      if (auto* atom = dynamic_cast<TTdbFullTextAtom*>(t.get())) {
        terms.push_back((atom->Excluded() ? u"-" : u"") + atom->Word());
        continue;
      }
      std::u16string words;
      for (const auto& w : dynamic_cast<TTdbFullTextOrList&>(*t).Words())
        words += (words.empty() ? u"" : u"|") + w->Word();
      terms.push_back(words);
    }
    EXPECT_EQ(terms, c.Terms);
  }
}

TEST_F(FullTextSearch, HitSetsOfExpressions) {
  struct Case {
    std::u16string Expression;
    uint64_t Mask;
    TRecs Level6;
    TRecs Level5;  // without columns in the entries
  };
  // "gamma-ray" finds gamma in records 1 and 4 and drops 4, which has ray. "alpha,,beta" finds
  // nothing, as no record holds the word ",". With mask 2, "-alpha" excludes only record 5, the
  // one with alpha in column 3. Level 5 ignores the mask and excludes record 1 too.
  const Case cases[] = {
      {u"alpha", kEveryColumn, {1, 5}, {1, 5}},
      {u"ALPHA", kEveryColumn, {1, 5}, {1, 5}},
      {u"alpha beta", kEveryColumn, {1}, {1}},
      {u"alpha, beta", kEveryColumn, {1}, {1}},
      {u"alpha+delta", kEveryColumn, {1, 2, 4, 5}, {1, 2, 4, 5}},
      {u"alpha/delta", kEveryColumn, {1, 2, 4, 5}, {1, 2, 4, 5}},
      {u"+alpha", kEveryColumn, {1, 5}, {1, 5}},
      {u"-alpha", kEveryColumn, {2, 3, 4, 6}, {2, 3, 4, 6}},
      {u"beta,-alpha", kEveryColumn, {2, 3}, {2, 3}},
      {u"gamma-ray", kEveryColumn, {1}, {1}},
      {u"alpha*", kEveryColumn, {1, 3, 5}, {1, 3, 5}},
      {u"a?pha", kEveryColumn, {1, 5}, {1, 5}},
      {u"*", kEveryColumn, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {u"?", kEveryColumn, {}, {}},
      {u"alpha,,beta", kEveryColumn, {}, {}},
      {u"", kEveryColumn, {}, {}},
      {u"omega", kEveryColumn, {}, {}},
      {u"-omega", kEveryColumn, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      // Column 1 only (bit 0), column 3 only (bit 1).
      {u"alpha", 1, {1}, {1, 5}},
      {u"beta", 2, {3}, {1, 2, 3}},
      {u"-alpha", 2, {1, 2, 3, 4, 6}, {2, 3, 4, 6}},
      {u"delta+gamma", 2, {1, 4}, {1, 2, 4}},
  };
  TTdbFulltextIndex& ix6 = Corpus(6);
  TTdbFulltextIndex& ix5 = Corpus(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Expression) + " mask " + std::to_string(c.Mask));
    EXPECT_EQ(Hits(ix6, c.Expression, c.Mask), c.Level6);
    EXPECT_EQ(Hits(ix5, c.Expression, c.Mask), c.Level5);
  }
}

TEST_F(FullTextSearch, RecordListsInTheOrderOfTheFirstTerm) {
  struct Case {
    std::u16string Expression;
    int32_t RecordCount;
    TRecs Records;
  };
  // Alternatives are listed one after another and a record appears once. "alpha*+beta" lists 1 and
  // 5 for alpha, 3 for alphabet, then only 2 for beta, as 1 and 3 are already there. For "-alpha"
  // a count of -1 stops at record 5, the highest in the index, while a count of 6 adds record 6.
  const Case cases[] = {
      {u"beta", -1, {1, 2, 3}},
      {u"delta+alpha", -1, {2, 4, 1, 5}},
      {u"alpha*+beta", -1, {1, 5, 3, 2}},
      {u"beta,-alpha", -1, {2, 3}},
      {u"beta gamma", -1, {1}},
      // A first term that excludes lists the records without the word.
      {u"-alpha", -1, {2, 3, 4}},
      {u"-alpha", kRecords, {2, 3, 4, 6}},
      {u"-alpha,delta", -1, {2, 4}},
      {u"omega", -1, {}},
  };
  TTdbFulltextIndex& ix = Corpus(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Expression));
    TTdbBookmarkList bookmarks;
    std::vector<int32_t> ranks;
    ix.Search(c.Expression, kEveryColumn, bookmarks, &ranks, c.RecordCount);
    TRecs records;
    for (int32_t i = 0; i < bookmarks.Count(); ++i)
      records.push_back(bookmarks.GetItem(i));
    EXPECT_EQ(records, c.Records);
    // One rank per listed record, each equal to 1.
    EXPECT_EQ(ranks, std::vector<int32_t>(c.Records.size(), 1));
  }
}

TEST_F(FullTextSearch, SearchesSplitWithTheIndexSeparators) {
  TTdbFulltextIndex& ix = NewIndex(u"sep.tdbf", 6, {1});
  // The separators must be set before the texts are inserted, because they decide how the texts
  // are split. Here "gamma-ray" is stored as one word.
  ix.SetSeparators(u" ;");
  ix.StartScan();
  ix.InsertStrings(Texts({{1, u"gamma-ray;x"}}), 1);
  ix.ApplyScan({}, 0, 0, 0);
  TTdbFulltextResult result(2);
  // Under separators that include "-" this would mean gamma without ray. The search splits with
  // the index's own separators and looks for the single word.
  ix.Search(u"gamma-ray", kEveryColumn, result);
  EXPECT_TRUE(result.IsIncluded(1));
  // The same result object is used again, so the second search must also clear record 1 left from
  // the first.
  ix.Search(u"gamma", kEveryColumn, result);
  EXPECT_FALSE(result.IsIncluded(1));
}

}  // namespace
}  // namespace tdb::fulltext_test
