/*
 * Parses a search text into a condition of terms joined by AND, each an excluded word or an OR
 * list of words, and runs it against the full-text index. A hit-set search calls Evaluate, which
 * computes each term's whole result and folds the results together. A record-list search calls
 * Reset and FindNext, which walk the records of the first term and probe the other terms with
 * TestRecord. Both paths need Prepare first, because the atoms reach the index through the pointer
 * it sets.
 */
#include "engine/tables/TdbFullTextSearch.h"

#include <algorithm>
#include <unordered_set>

#include "engine/core/TdbBookmarkList.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

constexpr std::u16string_view kOperators = u",+/-";

bool IsOperator(char16_t C) {
  return kOperators.find(C) != std::u16string_view::npos;
}
bool IsJoker(char16_t C) {
  return C == u'*' || C == u'?';
}

// The first term evaluates into Result; each further one into a temporary
// result of the same size, which Join then folds into Result.
template <typename TTerm>
void EvaluateJoined(const std::vector<std::unique_ptr<TTerm>>& Terms, uint64_t ColumnMask,
                    TTdbFulltextResult& Result,
                    void (TTdbFulltextResult::*Join)(const TTdbFulltextResult&)) {
  // Without terms the result is emptied, so an empty list matches nothing rather than everything.
  if (Terms.empty()) {
    Result.Clear();
    return;
  }
  Terms[0]->Evaluate(ColumnMask, Result);
  if (Terms.size() < 2) return;
  TTdbFulltextResult temp(Result.MaxRecordCount());
  for (size_t i = 1; i < Terms.size(); ++i) {
    // The temporary result is reused without clearing, since every Evaluate starts by overwriting
    // what its Result held.
    Terms[i]->Evaluate(ColumnMask, temp);
    (Result.*Join)(temp);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TTdbFullTextAtom

TTdbFullTextAtom::TTdbFullTextAtom(int16_t Version, bool Excluded, std::u16string Word)
    : FVersion(Version), FExcluded(Excluded), FWord(std::move(Word)) {}

// Takes effect through Reset, which gathers the records holding the word up to this limit, so it
// has to be called before Reset. A limit of 0 enumerates nothing.
void TTdbFullTextAtom::EnumerateAbsent(int32_t RecordCount) {
  FAbsentLimit = RecordCount;
}

// FindWord moves FCurrentWord and FCurrentRecNo on to the match it returns, so repeated calls walk
// all words fitting the pattern until 0. The dictionary record number it returns serves directly
// as the word id.
int32_t TTdbFullTextAtom::NextWord() {
  // An empty word matches nothing; no dictionary walk for it.
  if (FWord.empty() || FFulltextIndex == nullptr) return 0;
  return FFulltextIndex->FindWord(FWord, FCurrentWord, FCurrentRecNo);
}

// Walks the matching words with a cursor of its own, so that a test leaves the enumeration
// position in FCurrentWord and FCurrentRecNo alone.
bool TTdbFullTextAtom::Holds(int32_t RecordNo) {
  if (FWord.empty() || FFulltextIndex == nullptr) return false;
  std::u16string word;
  int32_t recNo = 0;
  TTdbFulltextEntry e;
  for (int32_t id = FFulltextIndex->FindWord(FWord, word, recNo); id >= 1;
       id = FFulltextIndex->FindWord(FWord, word, recNo)) {
    // FindEntry delivers the first entry at or after RecordNo, so the number must be compared: for
    // a word in records 3 and 9, asking for 5 delivers 9, which is no hit.
    if (FFulltextIndex->FindEntry(id, RecordNo, e) && e.RecordNo == RecordNo) return true;
  }
  return false;
}

// The inequality inverts the answer for an excluded atom. An excluded empty word therefore accepts
// every record, as Holds is false for it.
bool TTdbFullTextAtom::TestRecord(int32_t RecordNo) {
  return Holds(RecordNo) != FExcluded;
}

void TTdbFullTextAtom::Reset() {
  FCurrentWord.clear();
  FCurrentRecNo = 0;
  FHasEntry = false;
  FRecordNo = 0;
  if (FExcluded && FAbsentLimit >= 0) {
    // Every record that holds a matching word, once, in ascending order.
    FPresent.clear();
    FNextPresent = 0;
    for (int32_t id = NextWord(); id >= 1; id = NextWord()) {
      TTdbFulltextEntry e;
      for (bool ok = FFulltextIndex->FindEntry(id, 0, e); ok; ok = FFulltextIndex->NextEntry(e))
        if (e.RecordNo >= 1 && e.RecordNo <= FAbsentLimit) FPresent.push_back(e.RecordNo);
    }
    // Entries ascend only within one word, and two matching words can share a record: 2, 7
    // followed by 3, 7 becomes 2, 3, 7. FindNext relies on this order.
    std::sort(FPresent.begin(), FPresent.end());
    FPresent.erase(std::unique(FPresent.begin(), FPresent.end()), FPresent.end());
    return;
  }
  // Only the first word is looked up here; with FHasEntry false, FindNext begins at that word's
  // first entry.
  FWordId = NextWord();
}

bool TTdbFullTextAtom::FindNext() {
  if (FExcluded && FAbsentLimit >= 0) {
    // Steps through the record numbers and FPresent in parallel, returning the numbers missing
    // from the list. With a limit of 5 and FPresent 2, 3 the calls deliver 1, 4 and 5, then false.
    while (FRecordNo < FAbsentLimit) {
      ++FRecordNo;
      while (FNextPresent < FPresent.size() && FPresent[FNextPresent] < FRecordNo)
        ++FNextPresent;
      if (FNextPresent == FPresent.size() || FPresent[FNextPresent] != FRecordNo) return true;
    }
    return false;
  }
  while (FWordId >= 1) {
    const bool found = FHasEntry ? FFulltextIndex->NextEntry(FEntry)
                                 : FFulltextIndex->FindEntry(FWordId, 0, FEntry);
    if (found) {
      FHasEntry = true;
      FRecordNo = FEntry.RecordNo;
      return true;
    }
    // The word has no more entries, so the next matching word starts with a fresh FindEntry. A
    // record holding several matching words is thus delivered once for each.
    FHasEntry = false;
    FWordId = NextWord();
  }
  return false;
}

// An excluded atom starts from the full set and takes records out; a plain one starts empty and
// adds them. The word cursor is restarted here, so no Reset is needed before.
void TTdbFullTextAtom::Evaluate(uint64_t ColumnMask, TTdbFulltextResult& Result) {
  if (FExcluded)
    Result.Fill();
  else
    Result.Clear();
  FCurrentWord.clear();
  FCurrentRecNo = 0;
  for (FWordId = NextWord(); FWordId >= 1; FWordId = NextWord()) {
    TTdbFulltextEntry e;
    for (bool ok = FFulltextIndex->FindEntry(FWordId, 0, e); ok;
         ok = FFulltextIndex->NextEntry(e)) {
      // An entry outside the wanted columns counts as absent: with entry mask 4 and ColumnMask 3
      // the AND is 0, so an excluded word leaves that record in the result.
      if ((e.Mask & ColumnMask) == 0) continue;
      if (FExcluded)
        Result.RemoveReference(e.RecordNo);
      else
        Result.AppendReference(e.RecordNo, 100);
    }
  }
}

// ---------------------------------------------------------------------------
// TTdbFullTextOrList

void TTdbFullTextOrList::AddWord(int16_t Version, std::u16string Word) {
  FWords.push_back(std::make_unique<TTdbFullTextAtom>(Version, false, std::move(Word)));
}

// FindNext leaves the index on the atom that delivered the record. Once all atoms are used up
// there is no current one, and the result is 0.
int32_t TTdbFullTextOrList::GetRecordNo() {
  return FCurrentWordIdx < static_cast<int32_t>(FWords.size())
             ? FWords[FCurrentWordIdx]->GetRecordNo()
             : 0;
}

int32_t TTdbFullTextOrList::GetRank() {
  return FCurrentWordIdx < static_cast<int32_t>(FWords.size()) ? FWords[FCurrentWordIdx]->GetRank()
                                                               : 0;
}

void TTdbFullTextOrList::Prepare(TTdbFulltextIndex& FulltextIndex) {
  for (auto& w : FWords)
    w->Prepare(FulltextIndex);
}

void TTdbFullTextOrList::Unprepare() {
  for (auto& w : FWords)
    w->Unprepare();
}

bool TTdbFullTextOrList::TestRecord(int32_t RecordNo) {
  for (auto& w : FWords)
    if (w->TestRecord(RecordNo)) return true;
  return false;
}

// All atoms are reset up front, because FindNext moves from one to the next without resetting it.
void TTdbFullTextOrList::Reset() {
  for (auto& w : FWords)
    w->Reset();
  FCurrentWordIdx = 0;
}

bool TTdbFullTextOrList::FindNext() {
  while (FCurrentWordIdx < static_cast<int32_t>(FWords.size())) {
    if (FWords[FCurrentWordIdx]->FindNext()) return true;
    ++FCurrentWordIdx;
  }
  return false;
}

void TTdbFullTextOrList::Evaluate(uint64_t ColumnMask, TTdbFulltextResult& Result) {
  EvaluateJoined(FWords, ColumnMask, Result, &TTdbFulltextResult::OrFTResult);
}

// ---------------------------------------------------------------------------
// TTdbFullTextSearchCondition

void TTdbFullTextSearchCondition::AddTerm(std::unique_ptr<TTdbFullTextTerm> Term) {
  FTerms.push_back(std::move(Term));
}

int32_t TTdbFullTextSearchCondition::RecordNo() {
  return FTerms.empty() ? 0 : FTerms[0]->GetRecordNo();
}

int32_t TTdbFullTextSearchCondition::Rank() {
  if (FTerms.empty()) return 0;
  int32_t sum = 0;
  for (auto& t : FTerms)
    sum += t->GetRank();
  return sum / static_cast<int32_t>(FTerms.size());
}

void TTdbFullTextSearchCondition::Prepare(TTdbFulltextIndex& FulltextIndex) {
  for (auto& t : FTerms)
    t->Prepare(FulltextIndex);
}

void TTdbFullTextSearchCondition::Unprepare() {
  for (auto& t : FTerms)
    t->Unprepare();
}

bool TTdbFullTextSearchCondition::TestRecord(int32_t RecordNo) {
  for (auto& t : FTerms)
    if (!t->TestRecord(RecordNo)) return false;
  return true;
}

// Only the first term is enumerated. The others are asked through TestRecord, which needs no
// position.
void TTdbFullTextSearchCondition::Reset() {
  if (!FTerms.empty()) FTerms[0]->Reset();
}

// The first term fixes the order of the records and how many are probed. A record it delivers
// twice is also returned twice here.
bool TTdbFullTextSearchCondition::FindNext() {
  if (FTerms.empty()) return false;
  while (FTerms[0]->FindNext()) {
    const int32_t r = FTerms[0]->GetRecordNo();
    bool accepted = true;
    for (size_t i = 1; i < FTerms.size() && accepted; ++i)
      accepted = FTerms[i]->TestRecord(r);
    if (accepted) return true;
  }
  return false;
}

void TTdbFullTextSearchCondition::Evaluate(uint64_t ColumnMask, TTdbFulltextResult& Result) {
  EvaluateJoined(FTerms, ColumnMask, Result, &TTdbFulltextResult::AndFTResult);
}

// ---------------------------------------------------------------------------
// TTdbFullTextSearchConditionParser

TTdbFullTextSearchConditionParser::TTdbFullTextSearchConditionParser(int16_t Version,
                                                                     std::u16string Separators)
    : FVersion(Version), FSeparators(std::move(Separators)) {}

bool TTdbFullTextSearchConditionParser::IsSeparator(char16_t C) const {
  return FSeparators.find(C) != std::u16string::npos;
}

void TTdbFullTextSearchConditionParser::SetSearchConditionText(std::u16string Text) {
  FSearchConditionText = std::move(Text);
  FPosition = 1;
  // Reads the first token ahead, since ParseTerm looks at the current token before it fetches
  // another.
  NextToken();
}

void TTdbFullTextSearchConditionParser::NextToken() {
  FLastTokenString.clear();
  const auto len = static_cast<int32_t>(FSearchConditionText.size());
  auto at = [&](int32_t Pos) { return FSearchConditionText[Pos - 1]; };
  // Operators and jokers stop the skipping even when they are in the separator set; otherwise a
  // "," or "*" listed there would be lost.
  while (FPosition <= len && IsSeparator(at(FPosition)) && !IsOperator(at(FPosition)) &&
         !IsJoker(at(FPosition)))
    ++FPosition;
  if (FPosition > len) return;
  const char16_t c = at(FPosition);
  if (IsOperator(c)) {
    // "/" is turned into "+", so ParseTerm has just one OR sign to test for.
    FLastTokenString = c == u'/' ? u'+' : c;
    ++FPosition;
    return;
  }
  // Takes at least one character, so an empty token occurs only at the end of the text. An
  // operator inside a word ends it only if it is a separator: "a-b" is one word when "-" is not,
  // otherwise a, "-" and b.
  while (FPosition <= len && (!IsSeparator(at(FPosition)) || IsJoker(at(FPosition))))
    FLastTokenString.push_back(at(FPosition++));
}

std::unique_ptr<TTdbFullTextTerm> TTdbFullTextSearchConditionParser::ParseTerm() {
  if (FLastTokenString == u"-") {
    NextToken();
    auto atom = std::make_unique<TTdbFullTextAtom>(FVersion, true, FLastTokenString);
    NextToken();
    return atom;
  }
  auto list = std::make_unique<TTdbFullTextOrList>();
  if (FLastTokenString == u"+") NextToken();
  // Stops with the first token after the term as the current one. For "a+b c" the list gets a and
  // b, and c is left to start the next term.
  for (;;) {
    list->AddWord(FVersion, FLastTokenString);
    NextToken();
    if (FLastTokenString != u"+") break;
    NextToken();
  }
  return list;
}

std::unique_ptr<TTdbFullTextSearchCondition>
TTdbFullTextSearchConditionParser::ParseSearchCondition() {
  auto condition = std::make_unique<TTdbFullTextSearchCondition>();
  // The body runs before the test, so even an empty text yields one term, holding an empty word
  // that matches nothing. A trailing "," adds no term, because the token after it is empty and
  // ends the loop.
  do {
    condition->AddTerm(ParseTerm());
    if (FLastTokenString == u",") NextToken();
  } while (!FLastTokenString.empty());
  return condition;
}

// ---------------------------------------------------------------------------
// TTdbFulltextIndex: the searches

namespace {

std::unique_ptr<TTdbFullTextSearchCondition> ParseFor(TTdbFulltextIndex& Index,
                                                      std::u16string_view SearchExpression) {
  // The same ligature expansion the indexed words went through.
  TTdbFullTextSearchConditionParser parser(Index.TableLevel(), Index.FullSeparators());
  parser.SetSearchConditionText(dwExpandLigaturesW(
      SearchExpression.data(), static_cast<int32_t>(SearchExpression.size()), Index.Locale()));
  return parser.ParseSearchCondition();
}

// Unprepares the condition also when the search fails.
struct TPrepared {
  TPrepared(TTdbFullTextSearchCondition& C, TTdbFulltextIndex& Index) : Condition(C) {
    Condition.Prepare(Index);
  }
  ~TPrepared() { Condition.Unprepare(); }
  TTdbFullTextSearchCondition& Condition;
};

}  // namespace

void TTdbFulltextIndex::Search(std::u16string_view SearchExpression, uint64_t ColumnMask,
                               TTdbFulltextResult& FulltextResult) {
  RequireOpen();
  auto condition = ParseFor(*this, SearchExpression);
  // Declared after the condition and so destroyed before it, which lets the destructor still call
  // Unprepare on it.
  TPrepared prepared(*condition, *this);
  condition->Evaluate(ColumnMask, FulltextResult);
}

void TTdbFulltextIndex::Search(std::u16string_view SearchExpression, uint64_t,
                               TTdbBookmarkList& Bookmarks, std::vector<int32_t>* RelevanceList,
                               int32_t RecordCount) {
  RequireOpen();
  auto condition = ParseFor(*this, SearchExpression);
  TPrepared prepared(*condition, *this);
  // A first term that excludes a word lists the records without it.
  auto* first = dynamic_cast<TTdbFullTextAtom*>(condition->Terms().front().get());
  if (first != nullptr && first->Excluded())
    first->EnumerateAbsent(RecordCount >= 0 ? RecordCount : MaxRecordNo());
  condition->Reset();
  std::unordered_set<int32_t> reported;
  while (condition->FindNext()) {
    const int32_t r = condition->RecordNo();
    // An OR list or a word with jokers can meet a record more than once. Only the first meeting is
    // kept, and it decides the record's place in the list.
    if (!reported.insert(r).second) continue;
    Bookmarks.Append(r);
    // One rank is added per appended bookmark, in the same order.
    if (RelevanceList != nullptr) RelevanceList->push_back(condition->Rank());
  }
}

}  // namespace tdb
