// The full-text index: one file per index holding a B-tree of entries that
// say "word W occurs in record R", the word identified by the record of a
// dictionary table that lists every keyword once. Up to 64 columns of a
// table feed one index; at table level 6 every entry also records in which
// of them the word occurs, so that a search can be limited to columns.
//
// Index file (".ift" below level 6, ".tdbf" at level 6), pages of 4096
// bytes through the page cache, all integers little-endian. Page 0:
//   0    uint32  magic 0x00E537AF
//   4    int16   table level of the index (4..6)
//   6    H       header of the B-tree (TdbBTree.h; version = the level)
//   6+H  int16   n = number of indexed columns (0..64)
//   8+H  2n      the column numbers, int16 each
//   then         level 6 only: separators, int16 count s, then s UTF-16
//                units (with the fixed control-character prefix)
//   then         dictionary table name, int16 length d, then d ANSI bytes
//   then int16   flags: bit 0 = AutoInsert
// Tree pages are pages 1 and up.
//
// Entry (the B-tree key, fixed size per file):
//   0    int32   record number of the table's record
//   4    int32   word id (the dictionary record's id)
//   8    F       occurrences of the word in the record (unsigned)
//   8+F  M       level 6 only: the low M bytes of the 64-bit column mask
// Below level 6 F = 2, M = 0 (10 bytes). At level 6 F = 1 for n <= 8, else
// 2; M = 1, 2, 4 or 8 for n up to 8, 16, 32 or 64. Entries are ordered by
// word id, then record number (signed); one entry per (word, record).
//
// Column bits: the j-th indexed column (from 0) owns bit j of the mask.
//
// Changes are collected in memory (the keyword buffer) per word and record
// while records are written, and ApplyScan writes each (word, record)
// change once: a record replaced with mostly the same words touches only
// the entries whose count or columns changed in sum.
//
// Threads: one thread at a time; the owning table calls every operation
// under its own write lock. ApplyScan also holds the dictionary's write
// lock while it reads and appends dictionary records.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/dwStrUtils.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

class TTdbBTree;
class TTdbClientStorage;
class TTdbStoragePageSite;
class TTdbFulltextResult;
class TTdbBookmarkList;

// The dictionary table as the index needs it: column 1 is the keyword (an
// ANSI or wide string column) and an ascending index on it gives the words
// in the column's collation, ties by record number. The dictionary is only
// appended to and emptied as a whole, so a word's record id equals its
// record number. Texts cross this interface as UTF-16; an ANSI dictionary
// holds them in the system's ANSI code page.
class ITdbFullTextDictionary {
 public:
  virtual ~ITdbFullTextDictionary() = default;
  // Whether the keyword column is a wide string (column type 18).
  virtual bool IsWide() = 0;
  // Characters the keyword column holds.
  virtual int32_t KeywordWidth() = 0;
  // Collation of the keyword column.
  virtual uint32_t Locale() = 0;
  virtual TStrCmpOptions StrCmpOptions() = 0;
  // Whether an ascending index serves the keyword column.
  virtual bool HasKeywordIndex() = 0;
  // Table write lock; 0 or a negative result.
  virtual int16_t WaitWrite() = 0;
  virtual int16_t EndWrite() = 0;
  // Opens the keyword index on demand; false when it cannot.
  virtual bool OpenKeywordIndex() = 0;
  // The first keyword-index entry not below (Word, RecNo): its record
  // number, Keyword := its keyword; 0 when none.
  virtual int32_t Seek(std::u16string_view Word, int32_t RecNo, std::u16string& Keyword) = 0;
  // The entry after the one Seek or Next delivered last; 0 when none.
  virtual int32_t Next(std::u16string& Keyword) = 0;
  // The record id of record RecNo.
  virtual int32_t RecordId(int32_t RecNo) = 0;
  // Appends a record with Word in column 1 (cut to the column); its record
  // number, or a negative result.
  virtual int32_t Append(std::u16string_view Word) = 0;
  // Empties the table; record ids start at 1 again.
  virtual void Clear() = 0;
};

// One entry of the index as a search reads it. Mask is all ones below
// level 6.
struct TTdbFulltextEntry {
  int32_t RecordNo = 0;
  int32_t WordId = 0;
  int32_t Frequency = 0;
  uint64_t Mask = 0;
};

// Collected changes since the last ApplyScan: per word (in the dictionary
// column's collation) a chain of per-record references.
class TKeywordBuffer {
 public:
  // One change of a word in one record. A rebuild holds one per word and
  // record of a whole batch, so the fields are ordered to fill 32 bytes.
  struct TReference {
    uint64_t ChangedMask = 0;
    uint64_t NewMembershipMask = 0;  // for each changed column: word now in it
    int32_t RecordNo = 0;
    int32_t Previous = -1;        // older reference of the same word
    int16_t FrequencyChange = 0;  // saturating
    int16_t LastColumn = 0;
    int16_t ColumnCount = 0;  // of the word in LastColumn
  };
  struct TKeywordNode {
    int32_t FFrequency = 0;
    int32_t FLastReference = -1;
  };

  TKeywordBuffer();

  void SetCollation(uint32_t Locale, TStrCmpOptions Options, bool Ansi);
  uint32_t Locale() const { return FLocaleId; }
  // Empties the buffer.
  void Reset();
  int32_t NodeCount() const { return static_cast<int32_t>(FKeywords.size()); }
  // Records Change for Word (in the dictionary's width: ANSI bytes widened
  // one unit per byte for an ANSI dictionary) in RecordNo's column
  // ColumnNo, whose mask bit is ColumnBit.
  void ChangeWordFrequency(std::u16string_view Word, int32_t Change, int16_t ColumnNo,
                           uint64_t ColumnBit, int32_t RecordNo);
  void EliminateFrequentWords(int32_t Limit);
  // Starts the changes of another write. A reference takes only changes of
  // its own write: the merge rules hold for one write's removals followed
  // by its insertions, not for two writes of a record in one batch.
  void NextOperation() { FOperationStart = FReferenceList.Size(); }

 private:
  friend class TTdbFulltextIndex;

  struct TLess {
    bool operator()(const std::u16string& A, const std::u16string& B) const;
    uint32_t Locale = kBuiltInLocale;
    TStrCmpOptions Options = 0;
    bool Ansi = false;
  };

  uint32_t FLocaleId = kBuiltInLocale;
  TStrCmpOptions FStrCmpOptions = 0;
  // Sorted by the collation; the in-order walk is the apply order.
  std::map<std::u16string, TKeywordNode, TLess> FKeywords;
  // The references in blocks that never move: a batch of a rebuild holds
  // one per word and record, and a list that grows by copying itself into
  // ever larger fresh memory costs more than the references themselves.
  // Emptying keeps the blocks for the next batch.
  class TReferenceList {
   public:
    int32_t Size() const { return FSize; }
    TReference& operator[](int32_t I) { return FBlocks[I >> kBlockBits][I & (kBlock - 1)]; }
    // Appends Ref; its index.
    int32_t Add(const TReference& Ref) {
      if (static_cast<size_t>(FSize >> kBlockBits) == FBlocks.size())
        FBlocks.push_back(std::make_unique<TReference[]>(kBlock));
      (*this)[FSize] = Ref;
      return FSize++;
    }
    void Clear() { FSize = 0; }

   private:
    static constexpr int32_t kBlockBits = 12;
    static constexpr int32_t kBlock = 1 << kBlockBits;
    std::vector<std::unique_ptr<TReference[]>> FBlocks;
    int32_t FSize = 0;
  };
  TReferenceList FReferenceList;
  // The references from this one on belong to the current write.
  int32_t FOperationStart = 0;
};

class TTdbFulltextIndex {
 public:
  // Takes Storage over (not open); AutoInsert on, the level's default
  // separators, no tree yet.
  TTdbFulltextIndex(std::u16string Name, std::unique_ptr<TTdbClientStorage> Storage,
                    int16_t TableLevel);
  ~TTdbFulltextIndex();
  TTdbFulltextIndex(const TTdbFulltextIndex&) = delete;
  TTdbFulltextIndex& operator=(const TTdbFulltextIndex&) = delete;

  // ---- File.
  // Creates FFileName: page 0, an empty tree, the column map. The caller
  // sets the columns, dictionary name and separators before. On failure the
  // storage's changes are undone and the exception passes on.
  void NewFile();
  // Opens FFileName. A wrong magic or level, a header that does not fit
  // page 0 or more than 64 columns: closed again and ETdbEngine 28 with the
  // file name.
  void Open();
  void Close();
  // Rewrites the settings behind the tree header, then flushes the tree.
  void Flush();
  void Clear();
  void CheckTree(int32_t& ItemCount, int32_t& WrongSortCount);
  void Preload();
  void Undo();
  void Update();
  void UpdateDir();
  // Empties the dictionary table.
  void ClearDictionary();

  // ---- Settings.
  const std::u16string& Name() const { return FName; }
  int16_t TableLevel() const { return FTableLevel; }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string Value) { FFileName = std::move(Value); }
  void SetOpenMode(bool ReadOnly, bool Exclusive) {
    FReadOnly = ReadOnly;
    FExclusive = Exclusive;
  }
  bool IsOpen() const { return FIsOpen; }
  TTdbClientStorage& Storage() const { return *FStorage; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  const std::u16string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(std::u16string Value) { FFieldNames = std::move(Value); }
  const std::u16string& DictionaryName() const { return FDictionaryName; }
  void SetDictionaryName(std::u16string Value) { FDictionaryName = std::move(Value); }
  bool AutoInsert() const { return FAutoInsert; }
  void SetAutoInsert(bool Value) { FAutoInsert = Value; }
  bool WideDictionary() const { return FWideDictionary; }

  // More than 64 columns: ETdbEngine 117 (index name, "Full-text > 64
  // columns"), the list unchanged.
  void SetColumns(const TTdbColumnNoList& Columns);
  const TTdbColumnNoList& Columns() const { return FColumns; }
  int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  bool IncludesColumn(int32_t ColumnNo) const;
  // OR of the bits of the columns (the caller checked them with
  // IncludesColumn); all 64 bits for an empty list.
  uint64_t CalcColumnMask(const TTdbColumnNoList& ColumnNos) const;

  // The separators without the fixed control-character prefix. Setting
  // them below level 6 raises ETdbEngine 117 (index name, "Configurable
  // separators"); at level 6 they become the prefix followed by the
  // characters of Value not in it.
  std::u16string Separators() const;
  void SetSeparators(std::u16string_view Value);
  // The whole set, prefix included.
  const std::u16string& FullSeparators() const { return FSeparatorsW; }

  // Takes the dictionary over. Without an ascending index on its keyword
  // column: Exception "Full-text index needs index on keyword column in
  // dictionary table".
  void SetDictionaryAccessor(std::unique_ptr<ITdbFullTextDictionary> Accessor);
  ITdbFullTextDictionary* DictionaryAccessor() const { return FDictionaryAccessor.get(); }
  uint32_t Locale() const { return FKeywordBuffer.Locale(); }

  // ---- Collecting changes (no file access).
  // Empties the buffer and forgets what ApplyScan wrote. Without
  // CanTakeBack the applies up to the next StartScan keep no record of the
  // entries they change (a rebuild, which is never taken back, would hold
  // one per word and record of the table) and TakeBackScan cannot undo them.
  void StartScan(bool CanTakeBack = true);
  // Words of the indexed columns' texts of RecordNo, +1 each.
  void InsertStrings(const TTdbBlobDataList& Strings, int32_t RecordNo);
  void RemoveStrings(const TTdbBlobDataList& Strings, int32_t RecordNo);
  // Per column number 1..N (the largest FieldNo of either list): the
  // first old text of the column removed; then per column the first new
  // text inserted.
  void UpdateStrings(const TTdbBlobDataList& OrigStrings, const TTdbBlobDataList& NewStrings,
                     int32_t RecordNo);
  void EliminateFrequentWords(int32_t Limit) { FKeywordBuffer.EliminateFrequentWords(Limit); }
  int32_t GetCurrentWordCount() const { return FKeywordBuffer.NodeCount(); }

  // ---- Writing.
  // Writes the collected changes and empties the buffer. Nothing with an
  // empty buffer. The dictionary cannot be locked or its keyword index not
  // opened: ETdbEngine 9999, the buffer unchanged. An exception while
  // applying leaves the changes written so far in the tree and marks them
  // done in the buffer, so that a retried ApplyScan writes only the rest.
  // ProgressFunc(Position, ProgressTotal) at every 100th word.
  void ApplyScan(const TTdbProgressFunc& ProgressFunc, int32_t ProgressFrom, int32_t ProgressTo,
                 int32_t ProgressTotal);
  // Puts back the entries as they were before the applies since the last
  // StartScan (a retried apply included), so that a record write that fails
  // after its words were written leaves the index as it was; words added to
  // the dictionary stay unused. Then StartScan. Raises on a tree failure.
  void TakeBackScan();

  // ---- Reading.
  // The dictionary record number of the next keyword matching Pattern
  // ("*" any run, "?" one character) after (Word, RecNo), with Word and
  // RecNo moved on to it; 0 when there is none. Start with Word empty and
  // RecNo 0.
  int32_t FindWord(std::u16string_view Pattern, std::u16string& Word, int32_t& RecNo);
  // The first entry at or after (WordId, RecordNo) that belongs to WordId;
  // false when none.
  bool FindEntry(int32_t WordId, int32_t RecordNo, TTdbFulltextEntry& Entry);
  // The entry after Entry if it belongs to the same word; false when none.
  bool NextEntry(TTdbFulltextEntry& Entry);
  // The largest record number of any entry; 0 for an empty index.
  int32_t MaxRecordNo();

  // ---- Searching (the condition language is in TdbFullTextSearch.h).
  // Hit-set search: Result (sized by the caller) gets the records that
  // satisfy SearchExpression in the columns of ColumnMask.
  void Search(std::u16string_view SearchExpression, uint64_t ColumnMask,
              TTdbFulltextResult& FulltextResult);
  // Record-list search: the records in the order the first term meets
  // them, each once; RelevanceList (may be null) gets their ranks.
  // RecordCount bounds a first term that excludes a word (-1: the largest
  // record number in the index).
  void Search(std::u16string_view SearchExpression, uint64_t ColumnMask,
              TTdbBookmarkList& Bookmarks, std::vector<int32_t>* RelevanceList,
              int32_t RecordCount = -1);

  // Bytes of one entry.
  int32_t EntrySize() const { return FEntrySize; }

 private:
  void RequireOpen() const;
  void SetLayout();
  void BuildColumnMap();
  // The ANSI copy and the lookup tables of the separators.
  void SeparatorsChanged();
  void WriteSettings();
  void ReadSettings();
  void AddWords(std::u16string_view Text, int32_t Change, int16_t ColumnNo, int32_t RecordNo);
  void AddText(const TTdbBlobData& Data, int32_t Change, int32_t RecordNo);
  // The dictionary record of Word (stored cut to the keyword width), 0
  // when none.
  int32_t LookupWord(std::u16string_view Word);
  void ApplyWord(const std::u16string& Word, TKeywordBuffer::TKeywordNode& Node);
  void EncodeEntry(const TTdbFulltextEntry& Entry, uint8_t* Key) const;
  void DecodeEntry(const uint8_t* Key, TTdbFulltextEntry& Entry) const;
  int32_t CompareKeyword(std::u16string_view A, std::u16string_view B) const;

  std::u16string FName;
  int16_t FTableLevel;
  std::u16string FFileName;
  std::unique_ptr<TTdbClientStorage> FStorage;
  std::unique_ptr<TTdbStoragePageSite> FPageSite;
  bool FReadOnly = false;
  bool FExclusive = false;
  int32_t FPageSize = 4096;
  std::u16string FFieldNames;
  std::u16string FDictionaryName;
  bool FWideDictionary = false;
  bool FIsOpen = false;
  std::unique_ptr<ITdbFullTextDictionary> FDictionaryAccessor;
  std::unique_ptr<TTdbBTree> FTree;
  TKeywordBuffer FKeywordBuffer;
  std::string FSeparatorsA;
  std::u16string FSeparatorsW;
  std::vector<bool> FSeparatorTableW, FSeparatorTableA;
  bool FAutoInsert = true;
  std::vector<uint64_t> FColumnMap;
  TTdbColumnNoList FColumns;
  // Entry layout.
  int32_t FFreqSize = 2;
  int32_t FMaskSize = 0;
  int32_t FEntrySize = 10;
  std::vector<uint8_t> FKey, FFound;
  std::vector<int32_t> FChain;  // references of the word being applied
  // Each entry change written since StartScan: the entry before and after
  // (Frequency 0: none).
  struct TAppliedChange {
    TTdbFulltextEntry Old, New;
  };
  std::vector<TAppliedChange> FApplied;
  bool FRecordApplied = true;
};

// The fixed separator sets: below level 6, the prefix of every level-6 set
// and the level-6 default.
std::u16string_view TdbFullTextSeparatorsOld();
std::u16string_view TdbFullTextSeparatorPrefix();
std::u16string_view TdbFullTextSeparators6();

}  // namespace tdb
