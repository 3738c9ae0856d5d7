// Full-text search conditions: the search language, its parse into terms
// and their evaluation against one full-text index (TdbFullText.h).
//
// Language. Words are runs of characters that are not separators of the
// index ("*" and "?" always stay in words, as jokers for any run and for
// one character). "," or a plain separator between words joins terms with
// AND; "+" or "/" joins words with OR inside a term (a "+" before a term's
// first word is ignored); "-" before a word excludes it (AND NOT). The
// characters ",+/-" are operators at the start of a token whatever the
// separators; inside a word they belong to it unless they are separators.
// Parentheses have no meaning. Every text parses; a word that matches no
// dictionary word, and an empty word, match nothing.
//
// A search evaluates either into a hit set (one bit per record number) or
// into a list of record numbers in the order the first term meets them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/TdbFullText.h"

namespace tdb {

class TTdbFulltextResult;

// A term of a condition. Prepare binds it to an index (not owned) until
// Unprepare. Reset and FindNext enumerate the records it holds; RecordNo
// and Rank describe the current one.
class TTdbFullTextTerm {
 public:
  virtual ~TTdbFullTextTerm() = default;
  virtual int32_t GetRecordNo() = 0;
  virtual int32_t GetRank() = 0;
  virtual void Prepare(TTdbFulltextIndex& FulltextIndex) = 0;
  virtual void Unprepare() = 0;
  virtual bool TestRecord(int32_t RecordNo) = 0;
  virtual void Reset() = 0;
  virtual bool FindNext() = 0;
  // Result (sized by the caller) := the records of the term whose entries
  // lie in a column of ColumnMask.
  virtual void Evaluate(uint64_t ColumnMask, TTdbFulltextResult& Result) = 0;
};

// One word, possibly with jokers, matching every dictionary word it fits.
class TTdbFullTextAtom final : public TTdbFullTextTerm {
 public:
  TTdbFullTextAtom(int16_t Version, bool Excluded, std::u16string Word);

  bool Excluded() const { return FExcluded; }
  const std::u16string& Word() const { return FWord; }
  int16_t Version() const { return FVersion; }
  // Makes an excluded atom enumerate the records 1..RecordCount that do not
  // hold the word (a first term of a record-list search). requires: an
  // excluded atom.
  void EnumerateAbsent(int32_t RecordCount);

  int32_t GetRecordNo() override { return FRecordNo; }
  int32_t GetRank() override { return 1; }
  void Prepare(TTdbFulltextIndex& FulltextIndex) override { FFulltextIndex = &FulltextIndex; }
  void Unprepare() override { FFulltextIndex = nullptr; }
  // Whether the record holds a matching word; inverted when excluded.
  bool TestRecord(int32_t RecordNo) override;
  void Reset() override;
  bool FindNext() override;
  void Evaluate(uint64_t ColumnMask, TTdbFulltextResult& Result) override;

 private:
  bool Holds(int32_t RecordNo);
  int32_t NextWord();

  int16_t FVersion;
  bool FExcluded;
  std::u16string FWord;
  int32_t FWordId = 0;
  std::u16string FCurrentWord;
  int32_t FCurrentRecNo = 0;
  TTdbFulltextIndex* FFulltextIndex = nullptr;  // not owned
  TTdbFulltextEntry FEntry;
  bool FHasEntry = false;
  int32_t FRecordNo = 0;
  // Enumeration of absent records: the records that hold the word.
  int32_t FAbsentLimit = -1;
  std::vector<int32_t> FPresent;  // ascending
  size_t FNextPresent = 0;
};

// Words joined by OR.
class TTdbFullTextOrList final : public TTdbFullTextTerm {
 public:
  void AddWord(int16_t Version, std::u16string Word);
  const std::vector<std::unique_ptr<TTdbFullTextAtom>>& Words() const { return FWords; }

  int32_t GetRecordNo() override;
  int32_t GetRank() override;
  void Prepare(TTdbFulltextIndex& FulltextIndex) override;
  void Unprepare() override;
  bool TestRecord(int32_t RecordNo) override;
  void Reset() override;
  // Atom by atom: a record holding two of the words is met twice.
  bool FindNext() override;
  void Evaluate(uint64_t ColumnMask, TTdbFulltextResult& Result) override;

 private:
  std::vector<std::unique_ptr<TTdbFullTextAtom>> FWords;
  int32_t FCurrentWordIdx = 0;
};

// Terms joined by AND.
class TTdbFullTextSearchCondition {
 public:
  void AddTerm(std::unique_ptr<TTdbFullTextTerm> Term);
  const std::vector<std::unique_ptr<TTdbFullTextTerm>>& Terms() const { return FTerms; }

  int32_t RecordNo();
  // The mean of the terms' ranks (integer division).
  int32_t Rank();
  void Prepare(TTdbFulltextIndex& FulltextIndex);
  void Unprepare();
  bool TestRecord(int32_t RecordNo);
  void Reset();
  // The first term's next record that every other term accepts.
  bool FindNext();
  void Evaluate(uint64_t ColumnMask, TTdbFulltextResult& Result);

 private:
  std::vector<std::unique_ptr<TTdbFullTextTerm>> FTerms;
};

class TTdbFullTextSearchConditionParser {
 public:
  // Separators: the index's whole set, prefix included.
  TTdbFullTextSearchConditionParser(int16_t Version, std::u16string Separators);

  void SetSearchConditionText(std::u16string Text);
  // A new condition of at least one term.
  std::unique_ptr<TTdbFullTextSearchCondition> ParseSearchCondition();
  std::unique_ptr<TTdbFullTextTerm> ParseTerm();
  // The current token: a word, ",", "+" or "-"; empty at the end.
  const std::u16string& Token() const { return FLastTokenString; }
  void NextToken();

 private:
  bool IsSeparator(char16_t C) const;

  int16_t FVersion;
  std::u16string FSeparators;
  std::u16string FSearchConditionText;
  int32_t FPosition = 1;
  std::u16string FLastTokenString;
};

}  // namespace tdb
