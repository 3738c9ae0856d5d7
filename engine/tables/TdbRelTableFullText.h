// The relation-table full-text scheme: words kept in ordinary tables (an
// index table listing each word once and a relation table pairing records
// with words) instead of a full-text index file. This unit holds the word
// splitter and the word tree of a build: texts of plain text or HTML (tags
// skipped, character entities decoded) are split into words, stop words
// and words found in too many records are left out, and each word keeps the
// records it occurs in.
//
// Letters: codes above 255, A-Z, a-z, 138, 140, 154, 156, 159, 181,
// 192-214, 216-246 and 248-255. Word characters are the letters and the
// scanner's extended characters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tdb {

// Results of a search expression that does not parse. They are no engine
// codes and store no last error: the values are what callers of the
// search have always been given, so they stay as they are.
inline constexpr int16_t kTdbFtMissingParenthesis = -203;
inline constexpr int16_t kTdbFtTextLeftOver = -204;

class TTdbBitArray;

// Mode bits of a build.
enum : uint16_t {
  kFtUseExistingIndexTable = 1,  // load the known words first, keeping their ids
  kFtNoNewWords = 2,             // words not already known are not added
  kFtMinimalMode = 4,            // relation entries only in the relation index
  kFtScanHtml = 8,               // skip tags, decode character entities
  kFtScanRtf = 16,               // scan nothing; only rewrite the index table
};

// Stop words, upper-cased (dwUpCaseCharW) so that they match without
// regard to case.
using TStopWordList = std::set<std::u16string>;

class TFullTextScanner {
 public:
  enum TScanState { s_read, s_skip, s_html, s_getss };

  // One record of a word.
  struct KeyEntry {
    int32_t RecNo = 0;   // in the scanned table
    int32_t AutoNo = 0;  // its record id; 0 without a record-id column
    uint16_t Mask = 0;
  };
  struct TWordEntry {
    int32_t A02 = 0;             // word id
    int32_t Anzahl = 0;          // records containing the word
    std::vector<KeyEntry> Keys;  // oldest first (the newest is the last)
  };
  // Words in the built-in collation's order without regard to case and
  // accents (dwCompareText).
  struct TWordLess {
    bool operator()(const std::u16string& A, const std::u16string& B) const;
  };
  using TWordTree = std::map<std::u16string, TWordEntry, TWordLess>;

  TFullTextScanner();

  static bool IsLetter(char16_t C);
  bool IsWordChar(char16_t C) const;
  // The character an HTML entity (without "&" and ";") stands for; a
  // character that is no letter when it stands for none.
  static char16_t DecodeEntity(std::u16string_view Entity);

  // Settings of a build.
  int32_t GlobalCut = 2147483647;  // words in this many records are left out
  uint16_t GlobalModus = 0;
  std::u16string FExtendedChars;
  // Stop words; not owned, may be null.
  const TStopWordList* ContraIndex = nullptr;
  bool gDoCount = false;  // the index table counts the records of a word
  int32_t gIndexAutoNum = 1;
  int32_t gMaskField = 0;

  // Splits one field of record RecNo (record id RecordId) into words.
  // ClearWord drops a word pending from the previous field (string
  // columns); memo texts carry it on. An unterminated tag carries over into
  // the next field.
  void ScanField(std::u16string_view Text, bool ClearWord, int32_t RecNo, int32_t RecordId);
  // Notes Word for the record (stop words, GlobalCut and mode bit 2 apply).
  void AddWord(const std::u16string& Word, int32_t RecNo, int32_t RecordId);
  // Loads a known word with its id and count (mode bit 1).
  void AddKnownWord(const std::u16string& Word, int32_t WordId, int32_t Count);

  const TWordTree& Words() const { return FWords; }
  // Words found in GlobalCut or more records are written nowhere.
  bool IsLeftOut(const TWordEntry& Entry) const { return Entry.Anzahl >= GlobalCut; }
  TScanState ScanState() const { return FScanState; }
  // A word was added or a count changed since the build began.
  bool IndexFileModified = false;
  // Bytes of references held (16 each).
  int64_t gMem = 0;
  // Forgets every reference; the words stay.
  void FreeReferences();

 private:
  void EndWord(int32_t RecNo, int32_t RecordId);

  TWordTree FWords;
  TScanState FScanState = s_skip;
  std::u16string FScanWord;
  std::u16string FEntity;
};

// ---------------------------------------------------------------------------
// The search: an expression over words with AND, AND NOT, OR, parentheses
// and jokers, evaluated against the index table's words and one or more
// relation tables into one bit per record number of the searched table.
//
// Grammar (blanks, space and tab, are skipped around every factor; an
// operator counts only when at least one more character follows it):
//   Expression = Term { Or Term }
//   Term       = Factor { Not Factor | And Not Factor | And Factor }
//   Factor     = "(" Expression ")" | pattern | nothing
// A pattern is a run of word characters, "*" and "?" that starts with one
// of them; it matches words whole, without regard to case. Any other
// character makes an empty factor and is not consumed.

// The index table's words in the order of its Id index (the built-in
// collation without regard to case and accents).
class ITdbRelTableWords {
 public:
  virtual ~ITdbRelTableWords() = default;
  // The first word not below Prefix; false when none.
  virtual bool Seek(std::u16string_view Prefix, std::u16string& Word, int32_t& WordId) = 0;
  // The word after the one delivered last; false when none.
  virtual bool Next(std::u16string& Word, int32_t& WordId) = 0;
};

// The items of a relation table's relation index for one word id.
class ITdbRelTableLinks {
 public:
  virtual ~ITdbRelTableLinks() = default;
  // Calls Item(Rec_Nr, Mask) for every item whose ADL_Nr is WordId.
  virtual void ForEachItem(int32_t WordId,
                           const std::function<void(int32_t RecNr, uint16_t Mask)>& Item) = 0;
};

class TRelTableFullTextSearch {
 public:
  static constexpr int32_t kMaxNesting = 256;

  // Relations: up to 10 relation tables (not owned; null entries are
  // passed over).
  TRelTableFullTextSearch(ITdbRelTableWords& Words, std::vector<ITdbRelTableLinks*> Relations);

  char16_t AndOp = u',';
  char16_t OrOp = u'+';
  char16_t NotOp = u'-';
  std::u16string FExtendedChars;
  uint16_t gMaskField = 0;  // items must share a bit with it; 0: all

  // Takes the three operators (AND, OR, NOT) when Operators has exactly
  // three characters.
  void SetOperators(std::u16string_view Operators);
  // Bits := the records of Expression (a record number beyond Bits' length
  // gets no bit). The number of bits set; kTdbFtMissingParenthesis for a
  // missing ")", kTdbFtTextLeftOver when more than one character is left
  // over (Bits as far as evaluated). Parentheses nest at most kMaxNesting
  // deep; deeper ones give kTdbFtMissingParenthesis.
  int32_t Evaluate(std::u16string_view Expression, TTdbBitArray& Bits);

 private:
  bool IsWordChar(char16_t C) const;
  char16_t At(int32_t Pos) const;
  // An operator at FPos that has a character behind it.
  bool IsOperatorAt(char16_t Op) const;
  void SkipBlanks();
  void Expression(TTdbBitArray& Result);
  void Term(TTdbBitArray& Result);
  void Factor(TTdbBitArray& Result);
  void Pattern(std::u16string_view Prefix, std::u16string_view Pattern, TTdbBitArray& Result);

  ITdbRelTableWords& FWords;
  std::vector<ITdbRelTableLinks*> FRelations;
  std::u16string FText;
  int32_t FPos = 1;
  int32_t FError = 0;
  int32_t FDepth = 0;
};

class TTdbRelation;

// The search over the tables of one session (the caller's): the index
// table's words through an ascending index on its word column, and the
// items of each relation table's index on its link to the index table
// (first level the word id; a second level of the linked record numbers
// gives Rec_Nr and a third the mask). The relation record's other link, a
// record id of Table, names the record: a number in the key that no longer
// holds that id (records moved by deletes since the build) is looked up
// again by the id, and a record deleted since is passed over. Bits as
// TRelTableFullTextSearch::Evaluate. The number of bits set; -201 when the
// index table has no record ids; error 190 (last error set) for a relation
// table that is no relation table of two links; -203, -204 as Evaluate;
// an engine failure on the way as its negated code (last error set).
int32_t SearchRelTableFullText(TTdbRelation& Table, TTdbRelation& IndexTable,
                               const std::vector<TTdbRelation*>& RelationTables,
                               std::u16string_view Expression, TTdbBitArray& Bits,
                               uint16_t MaskFilter, std::u16string_view Operators,
                               std::u16string_view ExtendedChars);

// A stop-word file (one ANSI word a line, in the operating system's file
// system) as a list. No name, or a file that cannot be read, gives an empty
// list.
TStopWordList LoadStopWordList(std::u16string_view FileName);
// Word as the stop-word list keeps it.
std::u16string TdbStopWordKey(std::u16string_view Word);

}  // namespace tdb
