/*
 * Gathers the words of record fields with the references a full-text index needs, and answers
 * search expressions against the word list of such an index. The scanner takes field text one
 * character at a time through four states; a finished word passes through EndWord to AddWord,
 * which files the record under that word. The search is a recursive descent over FText and FPos:
 * Expression calls Term, Term calls Factor, and Factor hands words to Pattern, which walks the
 * word list and sets a bit for each matching record. Both halves share IsLetter and compare words
 * with dwCompareText.
 */
#include "engine/tables/TdbRelTableFullText.h"

#include <fstream>
#include <iterator>

#include "engine/core/TdbBitArray.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

bool IsDigit(char16_t C) {
  return C >= u'0' && C <= u'9';
}

char16_t FullTextAsciiLower(char16_t C) {
  return C >= u'A' && C <= u'Z' ? C + 32 : C;
}

bool SameIgnoringCase(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (FullTextAsciiLower(A[i]) != FullTextAsciiLower(B[i])) return false;
  return true;
}

// The letter for First in a row of an entity table; First itself when the
// row does not list it.
char16_t Pick(char16_t First, std::u16string_view From, std::initializer_list<char16_t> To) {
  const size_t at = From.find(First);
  // To must hold at least as many letters as From, since the position found in one is used
  // unchecked in the other.
  return at == std::u16string_view::npos ? First : *(To.begin() + at);
}

}  // namespace

// Words that dwCompareText rates as equal count as one key. Pattern compares with the same
// function, so a change of order here must be matched there.
bool TFullTextScanner::TWordLess::operator()(const std::u16string& A,
                                             const std::u16string& B) const {
  return dwCompareText(A, B) < 0;
}

TFullTextScanner::TFullTextScanner() = default;

bool TFullTextScanner::IsLetter(char16_t C) {
  // Above 255 there is no further test, so 8482, the result for "trade", continues a word just as
  // an umlaut does.
  if (C > 255) return true;
  if ((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z')) return true;
  switch (C) {
    case 138:
    case 140:
    case 154:
    case 156:
    case 159:
    case 181:
      return true;
    default:
      // The gaps at 215 and 247 are the multiplication and division signs, which lie among the
      // accented letters.
      return (C >= 192 && C <= 214) || (C >= 216 && C <= 246) || C >= 248;
  }
}

bool TFullTextScanner::IsWordChar(char16_t C) const {
  return IsLetter(C) || FExtendedChars.find(C) != std::u16string::npos;
}

// Takes the text between '&' and ';'. A result of 0 means no usable character; as 0 is not a
// letter, ScanField then ends the word. The suffix is matched without regard to case, while the
// first letter keeps its own: "Auml" gives 196, "auml" gives 228.
char16_t TFullTextScanner::DecodeEntity(std::u16string_view Entity) {
  if (Entity.size() >= 2 && Entity[0] == u'#') {
    int32_t code = 0;
    for (char16_t c : Entity.substr(1)) {
      if (!IsDigit(c)) return 0;
      code = code * 10 + (c - u'0');
      // Tested after each digit, so code is at most 65535 before the next multiplication and
      // cannot overflow, however long the digit string. "#228" runs through 2, 22 and 228.
      if (code > 0xFFFF) return 0;
    }
    return static_cast<char16_t>(code);
  }
  if (SameIgnoringCase(Entity, u"trade")) return 8482;
  // Must come before Entity[0] is read; "&;" arrives here as an empty text.
  if (Entity.empty()) return 0;
  const char16_t first = Entity[0];
  const std::u16string_view tail = Entity.substr(1);
  if (SameIgnoringCase(tail, u"uml")) return Pick(first, u"AOUaou", {196, 214, 220, 228, 246, 252});
  if (SameIgnoringCase(tail, u"acute"))
    return Pick(first, u"AEIOUaeiou", {193, 201, 205, 211, 218, 225, 233, 237, 243, 250});
  if (SameIgnoringCase(tail, u"grave"))
    return Pick(first, u"AEIOUaeiou", {192, 200, 204, 210, 217, 224, 232, 236, 242, 249});
  if (SameIgnoringCase(tail, u"circ"))
    return Pick(first, u"AEIOUaeiou", {194, 202, 206, 212, 219, 226, 234, 238, 244, 251});
  if (SameIgnoringCase(tail, u"ring")) return Pick(first, u"Aa", {197, 229});
  if (SameIgnoringCase(tail, u"slash")) return Pick(first, u"Oco", {216, 162, 248});
  if (SameIgnoringCase(tail, u"tilde")) return Pick(first, u"Nn", {209, 241});
  if (Entity.size() == 5 && SameIgnoringCase(Entity.substr(2), u"lig")) {
    const std::u16string_view two = Entity.substr(0, 2);
    if (two == u"AE") return 198;
    if (two == u"ae") return 230;
    if (two == u"sz") return 223;
    return first == u'A' || first == u'a' || first == u's' ? 0 : first;
  }
  // "copy", "amp", "quot", "lt", "gt", "reg", "nbsp" and the unknown.
  return 0;
}

void TFullTextScanner::EndWord(int32_t RecNo, int32_t RecordId) {
  // The word can be empty here, for instance when "&amp;" follows a blank.
  if (!FScanWord.empty()) AddWord(FScanWord, RecNo, RecordId);
  FScanWord.clear();
}

// Splits Text into words. FScanState outlives the call only as s_html, so a tag opened in one text
// may be closed in the next; a word never runs on, as it is filed or dropped by the end. "a<br>b"
// files a at the '<', skips to the '>', and files b after the loop.
void TFullTextScanner::ScanField(std::u16string_view Text, bool ClearWord, int32_t RecNo,
                                 int32_t RecordId) {
  if (ClearWord) FScanWord.clear();
  const bool html = (GlobalModus & kFtScanHtml) != 0;
  for (char16_t c : Text) {
    switch (FScanState) {
      case s_read:
        if (IsWordChar(c)) {
          FScanWord.push_back(c);
        } else if (html && c == u'&') {
          FEntity.clear();
          // FScanWord is kept, so the decoded letter joins the word already begun: "f&uuml;r"
          // gives one word with 252 in the middle.
          FScanState = s_getss;
        } else {
          EndWord(RecNo, RecordId);
          FScanState = html && c == u'<' ? s_html : s_skip;
        }
        break;
      case s_skip:
        if (html && c == u'<') {
          FScanState = s_html;
        } else if (IsWordChar(c)) {
          FScanWord.assign(1, c);
          FScanState = s_read;
        } else if (html && c == u'&') {
          // No word is open here, so leftovers are removed before the entity's letter starts a new
          // one.
          FScanWord.clear();
          FEntity.clear();
          FScanState = s_getss;
        }
        break;
      case s_html:
        if (c == u'>') FScanState = s_skip;
        break;
      case s_getss:
        if (IsLetter(c) || IsDigit(c) || c == u'#') {
          FEntity.push_back(c);
        } else if (c == u';') {
          const char16_t decoded = DecodeEntity(FEntity);
          if (IsLetter(decoded)) {
            FScanWord.push_back(decoded);
            FScanState = s_read;
          } else {
            EndWord(RecNo, RecordId);
            FScanState = s_skip;
          }
        }
        break;
    }
  }
  if (FScanState == s_read) EndWord(RecNo, RecordId);
  if (FScanState != s_html) FScanState = s_skip;
}

// Files one occurrence of a word. Anzahl counts records, not occurrences, and goes on standing
// after the references are dropped, which keeps a too frequent word from collecting new ones.
void TFullTextScanner::AddWord(const std::u16string& Word, int32_t RecNo, int32_t RecordId) {
  // ContraIndex holds upper-case keys, so the word must go through TdbStopWordKey before the
  // lookup.
  if (ContraIndex != nullptr && ContraIndex->count(TdbStopWordKey(Word)) != 0) return;
  auto it = FWords.find(Word);
  if (it == FWords.end()) {
    if ((GlobalModus & kFtNoNewWords) != 0) return;
    it = FWords.emplace(Word, TWordEntry{gIndexAutoNum++, 0, {}}).first;
    IndexFileModified = true;
  }
  TWordEntry& entry = it->second;
  // Tested before the count is raised: with GlobalCut 2 a third record is still entered, and the
  // next occurrence drops all three references. On later calls Keys is empty and gMem loses
  // nothing more.
  if (GlobalCut < entry.Anzahl) {
    // Too frequent: its references are of no use any more.
    gMem -= 16 * static_cast<int64_t>(entry.Keys.size());
    entry.Keys.clear();
    entry.Keys.shrink_to_fit();
    return;
  }
  if (gDoCount) IndexFileModified = true;
  // Only the last reference is compared, so all fields of a record must be scanned before the next
  // record begins; otherwise a record is entered and counted twice.
  if (!entry.Keys.empty() && entry.Keys.back().RecNo == RecNo) return;
  entry.Keys.push_back(KeyEntry{RecNo, RecordId, static_cast<uint16_t>(gMaskField)});
  ++entry.Anzahl;
  gMem += 16;
}

// Enters a word that already has an id and a count, so that GlobalCut takes earlier records into
// account. An existing entry is left unchanged. gIndexAutoNum is not advanced; the caller must
// keep it clear of the ids entered here.
void TFullTextScanner::AddKnownWord(const std::u16string& Word, int32_t WordId, int32_t Count) {
  FWords.emplace(Word, TWordEntry{WordId, Count, {}});
}

// Words, ids and counts stay. Call it between records: with Keys empty, AddWord no longer
// recognizes the current record and would count it again.
void TFullTextScanner::FreeReferences() {
  for (auto& [word, entry] : FWords)
    entry.Keys.clear();
  gMem = 0;
}

// ---------------------------------------------------------------------------
// TRelTableFullTextSearch

TRelTableFullTextSearch::TRelTableFullTextSearch(ITdbRelTableWords& Words,
                                                 std::vector<ITdbRelTableLinks*> Relations)
    : FWords(Words), FRelations(std::move(Relations)) {}

void TRelTableFullTextSearch::SetOperators(std::u16string_view Operators) {
  // Any other length leaves the three operators as they were.
  if (Operators.size() != 3) return;
  AndOp = Operators[0];
  OrOp = Operators[1];
  NotOp = Operators[2];
}

// Needs the same extended characters as the scanner, or a query splits words differently from the
// index.
bool TRelTableFullTextSearch::IsWordChar(char16_t C) const {
  return TFullTextScanner::IsLetter(C) || FExtendedChars.find(C) != std::u16string::npos;
}

char16_t TRelTableFullTextSearch::At(int32_t Pos) const {
  // Positions are 1-based. Outside the text the answer is 0, so callers may look past the end.
  return Pos >= 1 && Pos <= static_cast<int32_t>(FText.size()) ? FText[Pos - 1] : u'\0';
}

bool TRelTableFullTextSearch::IsOperatorAt(char16_t Op) const {
  // The last character is never taken as an operator, since no operand could follow it.
  return FPos < static_cast<int32_t>(FText.size()) && At(FPos) == Op;
}

void TRelTableFullTextSearch::SkipBlanks() {
  while (FPos <= static_cast<int32_t>(FText.size()) && (At(FPos) == u' ' || At(FPos) == u'\t'))
    ++FPos;
}

// Answers the number of records found, or an error code. The length of Bits sets the highest
// record number that can be reported.
int32_t TRelTableFullTextSearch::Evaluate(std::u16string_view Expression, TTdbBitArray& Bits) {
  FText = Expression;
  FPos = 1;
  FError = 0;
  FDepth = 0;
  // The parameter hides the method of the same name, hence this->.
  this->Expression(Bits);
  if (FError != 0) return FError;
  // A single character left over is accepted: with '+' as AndOp, "Haus+" stops at position 5 and
  // gives the result of "Haus". "Haus Hof" has no operator between the words, leaves three
  // characters and is refused.
  if (static_cast<int32_t>(FText.size()) - FPos + 1 > 1) return kTdbFtTextLeftOver;
  return Bits.nBits();
}

void TRelTableFullTextSearch::Expression(TTdbBitArray& Result) {
  Term(Result);
  // Can be reused for each operand because Factor clears its result first.
  TTdbBitArray next(Result.Length(), false);
  while (FError == 0 && IsOperatorAt(OrOp)) {
    ++FPos;
    Term(next);
    TTdbBitArray::OrBitArray(Result, next);
  }
}

// AND and NOT have equal rank, bind tighter than OR and are applied from left to right.
void TRelTableFullTextSearch::Term(TTdbBitArray& Result) {
  Factor(Result);
  TTdbBitArray next(Result.Length(), false);
  while (FError == 0) {
    if (IsOperatorAt(NotOp)) {
      ++FPos;
      Factor(next);
      TTdbBitArray::AndNotBitArray(Result, next);
    } else if (IsOperatorAt(AndOp) && At(FPos + 1) == NotOp) {
      FPos += 2;
      Factor(next);
      TTdbBitArray::AndNotBitArray(Result, next);
    } else if (IsOperatorAt(AndOp)) {
      ++FPos;
      Factor(next);
      TTdbBitArray::AndBitArray(Result, next);
    } else {
      return;
    }
  }
}

// Reads a word, a pattern or a parenthesized expression. Anything else gives an empty set and,
// blanks apart, leaves FPos in place for Evaluate to judge.
void TRelTableFullTextSearch::Factor(TTdbBitArray& Result) {
  Result.Clear();
  SkipBlanks();
  const int32_t len = static_cast<int32_t>(FText.size());
  const char16_t c = At(FPos);
  if (FPos <= len && (IsWordChar(c) || c == u'*' || c == u'?')) {
    const int32_t start = FPos;
    // Word characters win over operators: an operator that is also an extended character is read
    // as part of the word.
    while (FPos <= len && IsWordChar(At(FPos)))
      ++FPos;
    const int32_t prefixEnd = FPos;
    while (FPos <= len && (IsWordChar(At(FPos)) || At(FPos) == u'*' || At(FPos) == u'?'))
      ++FPos;
    const std::u16string_view text(FText);
    // For "Ha*s" the prefix is "Ha", which limits the walk, and the pattern is the whole "Ha*s". A
    // leading joker leaves the prefix empty.
    Pattern(text.substr(start - 1, prefixEnd - start), text.substr(start - 1, FPos - start),
            Result);
  } else if (FPos <= len && c == u'(') {
    // Nesting is bounded so that a text of opening parentheses cannot
    // exhaust the stack; deeper nesting reads as an unclosed one.
    if (FDepth >= kMaxNesting) {
      FError = kTdbFtMissingParenthesis;
      return;
    }
    ++FPos;
    ++FDepth;
    Expression(Result);
    --FDepth;
    if (FError != 0) return;
    SkipBlanks();
    if (At(FPos) != u')' || FPos > len) {
      FError = kTdbFtMissingParenthesis;
      return;
    }
    ++FPos;
  }
  SkipBlanks();
}

// Adds the records of all matching words to Result, which Factor has cleared. The early exits rely
// on Seek and Next delivering words in the order of dwCompareText.
void TRelTableFullTextSearch::Pattern(std::u16string_view Prefix, std::u16string_view Pattern,
                                      TTdbBitArray& Result) {
  const bool jokers = Pattern.find_first_of(u"*?") != std::u16string_view::npos;
  // The prefix followed by the highest character the engine's strings hold.
  std::u16string upper(Prefix);
  upper.append(FText.size(), u'\x7F');
  std::u16string word;
  int32_t wordId = 0;
  for (bool ok = FWords.Seek(Prefix, word, wordId); ok; ok = FWords.Next(word, wordId)) {
    if (!jokers && dwCompareText(word, Prefix) > 0) break;
    if (dwCompareText(word, upper) > 0) break;
    if (!TdbMatchesMask(word, Pattern)) continue;
    for (ITdbRelTableLinks* relation : FRelations) {
      if (relation == nullptr) continue;
      relation->ForEachItem(wordId, [&](int32_t RecNr, uint16_t Mask) {
        // A gMaskField of 0 searches all fields; otherwise one common bit is enough.
        if (gMaskField != 0 && (gMaskField & Mask) == 0) return;
        // Record numbers start at 1 and bits at 0, so record 1 sets bit 0. Numbers beyond the
        // array are passed over.
        if (RecNr >= 1 && RecNr <= Result.Length()) Result.SetBit(RecNr - 1);
      });
    }
  }
}

// The list and the lookup in AddWord must both use this key, or stop words in another case would
// slip through.
std::u16string TdbStopWordKey(std::u16string_view Word) {
  std::u16string key(Word);
  for (char16_t& c : key)
    c = dwUpCaseCharW(c);
  return key;
}

// Reads one word per line in the system's ANSI code page. A file that cannot be opened gives an
// empty list, so no word is held back.
TStopWordList LoadStopWordList(std::u16string_view FileName) {
  TStopWordList list;
  if (FileName.empty()) return list;
  std::ifstream in(dwUtf16ToUtf8(FileName), std::ios::binary);
  if (!in) return list;
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode keeps the carriage return of CRLF line ends, which would otherwise become part
    // of the key.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) list.insert(TdbStopWordKey(tvl::locale::FromSystemAnsi(line)));
  }
  return list;
}

}  // namespace tdb
