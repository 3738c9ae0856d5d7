/*
 * Keeps an inverted index from words to table records: a B-tree file whose entries hold a record
 * number, a word id, a count and a column mask. The words themselves live in a dictionary behind
 * an accessor, which also decides collation and text width. Writing has two stages: texts are
 * split at separators and their counts gathered in a keyword buffer, then ApplyScan turns the net
 * changes into tree entries. Reading goes from pattern to dictionary word to entries. A batch runs
 * StartScan, insert, remove or update calls, then ApplyScan, with file open and dictionary set;
 * TakeBackScan reverses it if StartScan asked for a log.
 */
#include "engine/tables/TdbFullText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "engine/core/TdbBTree.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// Page 0 starts with a 4-byte magic and a 2-byte level, so the tree header begins at byte 6.
constexpr uint16_t kTreeOffset = 6;
constexpr int32_t kFullTextPageSize = 4096;
// A column is one bit in a 64-bit mask, which sets this limit.
constexpr int32_t kMaxColumns = 64;
constexpr int16_t kMinLevel = 4;  // older levels keep no full-text index files

// Entries sort by word id, then record number.
bool EntryLess(const void* X, const void* Y, void*, const void*, bool&) {
  const auto* x = static_cast<const uint8_t*>(X);
  const auto* y = static_cast<const uint8_t*>(Y);
  // The word id lies at offset 4 and the record number at 0. Count and mask take no part in the
  // order, so a key encoded with zeros there still finds the stored entry.
  const int32_t wx = TdwMemory::ReadInt32(x, 4), wy = TdwMemory::ReadInt32(y, 4);
  if (wx != wy) return wx < wy;
  return TdwMemory::ReadInt32(x, 0) < TdwMemory::ReadInt32(y, 0);
}

int16_t SaturatedAdd(int16_t A, int32_t B) {
  // The sum is formed in 32 bits and then clamped, so 32767 + 1 stays 32767 instead of turning
  // negative.
  return static_cast<int16_t>(std::clamp<int32_t>(A + B, INT16_MIN, INT16_MAX));
}

// ANSI words travel through the keyword buffer one unit per byte.
std::string Narrow(std::u16string_view S) {
  std::string out(S.size(), '\0');
  // The cast drops the high byte, so each unit must already hold a single ANSI byte; real UTF-16
  // text has to be converted first.
  for (size_t i = 0; i < S.size(); ++i)
    out[i] = static_cast<char>(S[i]);
  return out;
}
std::u16string Widen(std::string_view S) {
  std::u16string out(S.size(), u'\0');
  // Going through uint8_t keeps bytes above 0x7F positive: 0xE4 becomes 0x00E4, where a signed
  // char would give 0xFFE4.
  for (size_t i = 0; i < S.size(); ++i)
    out[i] = static_cast<uint8_t>(S[i]);
  return out;
}

bool Contains(std::u16string_view Set, char16_t C) {
  return Set.find(C) != std::u16string_view::npos;
}

// The runs of characters of Text that are not separators.
template <typename C, typename F>
void SplitWords(std::basic_string_view<C> Text, const std::vector<bool>& IsSeparator, F&& OnWord) {
  size_t start = 0;
  // The index runs one past the end so that the end of the text closes the last word. For "a, b"
  // the comma yields "a", the space yields nothing because start already equals i, and the end
  // yields "b".
  for (size_t i = 0; i <= Text.size(); ++i) {
    const bool sep = i == Text.size() || IsSeparator[static_cast<std::make_unsigned_t<C>>(Text[i])];
    if (!sep) continue;
    if (i > start) OnWord(Text.substr(start, i - start));
    start = i + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Separators.

std::u16string_view TdbFullTextSeparatorsOld() {
  static const std::u16string kSet = u" \t\n\r°^!\"§$%&/\\()[]{}=´`+-~'#,.;:@|";
  return kSet;
}

std::u16string_view TdbFullTextSeparatorPrefix() {
  // Holds 32 characters: the control codes 1 to 31 and the no-break space. Level 6 sets begin with
  // exactly this run, which lets Separators() cut it off by length.
  static const std::u16string kPrefix = [] {
    std::u16string s;
    for (char16_t c = 1; c <= 0x1F; ++c)
      s.push_back(c);
    s.push_back(u'\u00A0');
    return s;
  }();
  return kPrefix;
}

std::u16string_view TdbFullTextSeparators6() {
  static const std::u16string kSet =
      std::u16string(TdbFullTextSeparatorPrefix()) + u" °^!?'\"«»„“‚‘§$%&/\\()[]{}<>=´`+-*~#,.;:@|";
  return kSet;
}

// ---------------------------------------------------------------------------
// TKeywordBuffer

bool TKeywordBuffer::TLess::operator()(const std::u16string& A, const std::u16string& B) const {
  // Over the common length, then the shorter word first.
  const auto common = static_cast<int32_t>(std::min(A.size(), B.size()));
  // Words of equal length that the collation calls equal share one map node, and the node keeps
  // the spelling that was added first.
  int32_t r;
  if (Ansi) {
    // Keys up to 256 units are narrowed on the stack, since this runs for each comparison in the
    // map; longer ones take the allocating path below with the same result.
    std::array<char, 256> a, b;
    if (common <= 256) {
      for (int32_t i = 0; i < common; ++i) {
        a[i] = static_cast<char>(A[i]);
        b[i] = static_cast<char>(B[i]);
      }
      r = dwCompareStrA(a.data(), b.data(), common, Options, Locale, common);
    } else {
      const std::string na = Narrow(A), nb = Narrow(B);
      r = dwCompareStrA(na.data(), nb.data(), common, Options, Locale, common);
    }
  } else {
    r = dwCompareStrW(A.data(), B.data(), common, Options, Locale, common);
  }
  if (r != 0) return r < 0;
  // Without this tie-break "car" and "cart" would compare equal over three characters and fall
  // into one node.
  return A.size() < B.size();
}

TKeywordBuffer::TKeywordBuffer() : FKeywords(TLess{}) {}

void TKeywordBuffer::SetCollation(uint32_t Locale, TStrCmpOptions Options, bool Ansi) {
  FLocaleId = Locale;
  FStrCmpOptions = Options;
  // The comparator is part of the map, so a new collation needs a new map. Words collected so far
  // are dropped along with their references, which makes this a call to place before a scan.
  FKeywords = std::map<std::u16string, TKeywordNode, TLess>(TLess{Locale, Options, Ansi});
  FReferenceList.Clear();
  FOperationStart = 0;
}

void TKeywordBuffer::Reset() {
  FKeywords.clear();
  FReferenceList.Clear();
  FOperationStart = 0;
}

void TKeywordBuffer::ChangeWordFrequency(std::u16string_view Word, int32_t Change, int16_t ColumnNo,
                                         uint64_t ColumnBit, int32_t RecordNo) {
  // Each word node heads a chain of references, newest first, linked through Previous. A reference
  // gathers what one operation did to one record.
  auto it = FKeywords.find(std::u16string(Word));
  if (it == FKeywords.end()) it = FKeywords.emplace(std::u16string(Word), TKeywordNode{}).first;
  TKeywordNode& node = it->second;
  // A reference is reused when it belongs to the current operation and the same record. A later
  // operation on that record gets its own reference, and ApplyWord composes them in order.
  if (node.FLastReference >= FOperationStart &&
      FReferenceList[node.FLastReference].RecordNo == RecordNo) {
    TReference& ref = FReferenceList[node.FLastReference];
    ref.FrequencyChange = SaturatedAdd(ref.FrequencyChange, Change);
    if (Change < 0) {
      // ColumnCount is the running net change within LastColumn and starts afresh when another
      // column comes up, while FrequencyChange sums over all columns of the record.
      if (ColumnNo == ref.LastColumn) {
        ref.ColumnCount = SaturatedAdd(ref.ColumnCount, Change);
      } else {
        ref.LastColumn = ColumnNo;
        ref.ColumnCount = static_cast<int16_t>(Change);
        ref.ChangedMask |= ColumnBit;
        ref.NewMembershipMask &= ~ColumnBit;
      }
    } else if (ColumnNo == ref.LastColumn) {
      ref.ColumnCount = SaturatedAdd(ref.ColumnCount, Change);
      // Relies on removals coming before additions. A word once in column 1 before and after an
      // update goes -1, then +1, and lands here at 0. With two before and one after, the count
      // ends at -1 and the branch below marks the column as still holding the word.
      if (ref.ColumnCount == 0) {
        // Removed and added again in the same column: nothing changed there.
        ref.ChangedMask &= ~ColumnBit;
        ref.NewMembershipMask &= ~ColumnBit;
      } else {
        ref.ChangedMask |= ColumnBit;
        ref.NewMembershipMask |= ColumnBit;
      }
    } else {
      ref.LastColumn = ColumnNo;
      ref.ColumnCount = static_cast<int16_t>(Change);
      ref.ChangedMask |= ColumnBit;
      ref.NewMembershipMask |= ColumnBit;
    }
    return;
  }
  TReference ref;
  ref.RecordNo = RecordNo;
  ref.FrequencyChange = static_cast<int16_t>(std::clamp<int32_t>(Change, INT16_MIN, INT16_MAX));
  ref.LastColumn = ColumnNo;
  ref.ColumnCount = ref.FrequencyChange;
  ref.ChangedMask = ColumnBit;
  // A removal starts with the column marked as changed but not as holding the word; a later
  // addition in the same operation sets the membership bit again.
  ref.NewMembershipMask = Change >= 0 ? ColumnBit : 0;
  ref.Previous = node.FLastReference;
  node.FLastReference = FReferenceList.Add(ref);
}

void TKeywordBuffer::EliminateFrequentWords(int32_t Limit) {
  // The node stays in the map with its chain cut off, so ApplyWord finds no references and leaves
  // the word out.
  for (auto& [word, node] : FKeywords)
    if (node.FFrequency > Limit) node.FLastReference = -1;
}

// ---------------------------------------------------------------------------
// TTdbFulltextIndex: life cycle and file

TTdbFulltextIndex::TTdbFulltextIndex(std::u16string Name,
                                     std::unique_ptr<TTdbClientStorage> Storage, int16_t TableLevel)
    : FName(std::move(Name)), FTableLevel(TableLevel), FStorage(std::move(Storage)) {
  // Sets the default for the level; a later Open replaces it with what the file says.
  FSeparatorsW = TableLevel >= 6 ? TdbFullTextSeparators6() : TdbFullTextSeparatorsOld();
  SeparatorsChanged();
  SetLayout();
}

void TTdbFulltextIndex::SeparatorsChanged() {
  // The lookup tables are derived from FSeparatorsW, so this must run after each change to it, or
  // splitting would go by the old set.
  FSeparatorsA = tvl::locale::ToSystemAnsi(FSeparatorsW);
  // One flag for each possible UTF-16 unit, so SplitWords can index by character without a range
  // check.
  FSeparatorTableW.assign(65536, false);
  for (char16_t c : FSeparatorsW)
    FSeparatorTableW[c] = true;
  FSeparatorTableA.assign(256, false);
  for (char c : FSeparatorsA)
    FSeparatorTableA[static_cast<uint8_t>(c)] = true;
}

TTdbFulltextIndex::~TTdbFulltextIndex() {
  try {
    Close();
  } catch (...) {
    // A destructor never throws; the file stays as it was last flushed.
  }
}

void TTdbFulltextIndex::SetLayout() {
  // Entry size follows from level and column count. On level 6, 3 columns give 8 + 1 + 1 = 10
  // bytes, 10 columns 8 + 2 + 2 = 12 and 40 columns 8 + 2 + 8 = 18. Older levels have 8 + 2 = 10
  // and no mask.
  const auto n = static_cast<int32_t>(FColumns.size());
  if (FTableLevel >= 6) {
    FFreqSize = n <= 8 ? 1 : 2;
    FMaskSize = n <= 8 ? 1 : n <= 16 ? 2 : n <= 32 ? 4 : 8;
  } else {
    FFreqSize = 2;
    FMaskSize = 0;
  }
  FEntrySize = 8 + FFreqSize + FMaskSize;
  // Scratch keys shared by the methods that search or change the tree. They must match the entry
  // size, and a call to one such method overwrites what another left there.
  FKey.assign(static_cast<size_t>(FEntrySize), 0);
  FFound.assign(static_cast<size_t>(FEntrySize), 0);
}

void TTdbFulltextIndex::BuildColumnMap() {
  // Maps a column number to the bit of its position in FColumns. Columns {5, 2} give a map of five
  // slots where column 5 has bit 0, column 2 has bit 1 and the others hold 0, meaning not indexed.
  int32_t largest = 0;
  for (int16_t c : FColumns)
    largest = std::max<int32_t>(largest, c);
  FColumnMap.assign(static_cast<size_t>(largest), 0);
  for (size_t j = 0; j < FColumns.size(); ++j)
    if (FColumns[j] >= 1) FColumnMap[FColumns[j] - 1] = uint64_t{1} << j;
}

void TTdbFulltextIndex::WriteSettings() {
  const std::string dictionary = tvl::locale::ToSystemAnsi(FDictionaryName);
  // The settings follow the tree header on page 0, so the tree object must exist before they can
  // be located.
  int32_t pos = kTreeOffset + FTree->GetHeaderSize();
  // The size is summed before the first write, so an oversized definition is refused with the page
  // untouched. On level 6, 3 columns, 60 separators and a 4-byte dictionary name need 2 + 6 + 122
  // + 6 + 2 = 138 bytes.
  const int64_t need = pos + 2 + 2 * int64_t(FColumns.size()) +
                       (FTableLevel >= 6 ? 2 + 2 * int64_t(FSeparatorsW.size()) : 0) + 2 +
                       int64_t(dictionary.size()) + 2;
  if (need > FStorage->PageSize()) TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
  FPageSite->WriteInt16(pos, static_cast<int16_t>(FColumns.size()));
  pos += 2;
  for (int16_t c : FColumns) {
    FPageSite->WriteInt16(pos, c);
    pos += 2;
  }
  if (FTableLevel >= 6) FPageSite->WriteWPWideString(FSeparatorsW, pos);
  FPageSite->WriteWPAnsiString(dictionary, pos);
  FPageSite->WriteInt16(pos, FAutoInsert ? 1 : 0);
}

void TTdbFulltextIndex::ReadSettings() {
  const int32_t size = FStorage->PageSize();
  int32_t pos = kTreeOffset + FTree->GetHeaderSize();
  // Checks that the next field lies within the page before it is read, so a damaged count or
  // length raises an error.
  auto need = [&](int64_t Bytes) {
    if (pos + Bytes > size) TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
  };
  need(2);
  const int16_t n = FPageSite->ReadInt16(pos);
  pos += 2;
  if (n < 0 || n > kMaxColumns) TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
  need(2 * n);
  TTdbColumnNoList columns(static_cast<size_t>(n));
  for (auto& c : columns) {
    c = FPageSite->ReadInt16(pos);
    pos += 2;
    // Column numbers start at 1 and are used as index c - 1 elsewhere, so zero or a negative
    // number must not get through.
    if (c < 1) TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
  }
  // Levels below 6 store no separators and use the fixed old set.
  std::u16string separators(TdbFullTextSeparatorsOld());
  if (FTableLevel >= 6) {
    need(2);
    // ReadWPWideString checks the stored length against the page.
    separators = FPageSite->ReadWPWideString(pos);
    pos += 2 + 2 * static_cast<int32_t>(separators.size());
  }
  need(2);
  const std::string dictionary = FPageSite->ReadWPAnsiString(pos);
  pos += 2 + static_cast<int32_t>(dictionary.size());
  need(2);
  const int16_t flags = FPageSite->ReadInt16(pos);
  // Members change from here on, after the whole block has been read and checked, so a raise above
  // leaves the former settings in place.
  FColumns = std::move(columns);
  FSeparatorsW = std::move(separators);
  SeparatorsChanged();
  FDictionaryName = tvl::locale::FromSystemAnsi(dictionary);
  FAutoInsert = (flags & 1) != 0;
}

void TTdbFulltextIndex::NewFile() {
  // Tested before Close, so a refused level leaves a file that is already open as it is.
  if (FTableLevel < kMinLevel || FTableLevel > 6)
    TdbRaise(kTdbeNotSupportedByLevel, {FName, u"Full-text index"});
  Close();
  try {
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(kFullTextPageSize);
    FStorage->NewStorage();
    FPageSite = FStorage->NewPage(0);
    FPageSite->WriteInt32(0, static_cast<int32_t>(kTdbBTreeIndexMagic));
    FPageSite->WriteInt16(4, FTableLevel);
    // Columns may have been set since the last layout, and the tree needs the final entry size
    // before New.
    SetLayout();
    FTree = std::make_unique<TTdbBTree>(*FStorage, FTableLevel, kTreeOffset, EntryLess);
    FTree->SetItemSize(static_cast<uint16_t>(FEntrySize));
    FTree->New(kFullTextPageSize, nullptr);
    // Comes after the tree is created, because the position depends on its header, and before
    // Flush, so that settings and tree are written out together.
    WriteSettings();
    BuildColumnMap();
    FTree->Flush();
    FIsOpen = true;
  } catch (...) {
    // The page site and the tree work on the storage, so they are released before it is undone and
    // closed.
    FPageSite.reset();
    FTree.reset();
    if (FStorage->IsOpen()) {
      FStorage->Undo();
      FStorage->Close();
    }
    throw;
  }
}

void TTdbFulltextIndex::Open() {
  Close();
  try {
    FStorage->SetName(FFileName);
    if (!FStorage->FileSystem().FileExists(FFileName))
      TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
    FStorage->SetPageSize(kFullTextPageSize);
    FStorage->Open(FReadOnly, FExclusive);
    FPageSite = FStorage->CreatePageSite();
    FPageSite->LoadPage(0);
    if (static_cast<uint32_t>(FPageSite->ReadInt32(0)) != kTdbBTreeIndexMagic)
      TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
    const int16_t level = FPageSite->ReadInt16(4);
    if (level < kMinLevel || level > 6) TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
    // The level in the file overrides the one given to the constructor, and both settings and
    // entry layout are read by it.
    FTableLevel = level;
    FPageSite->UnloadPage();
    FTree = std::make_unique<TTdbBTree>(*FStorage, level, kTreeOffset, EntryLess);
    FTree->Open(nullptr);
    if (!FTree->IsOpen()) TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
    FPageSite->LoadPage(0);
    ReadSettings();
    SetLayout();
    // The size computed from the stored columns must equal the key size of the tree; otherwise
    // entries would be decoded at wrong offsets.
    if (FTree->KeySize() != FEntrySize) TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
    BuildColumnMap();
    // SetDictionaryAccessor sets this from the dictionary, so that call belongs after Open.
    FWideDictionary = false;
    FIsOpen = true;
  } catch (const std::exception&) {
    Close();
    // Whatever standard exception was raised above, the caller sees one error code, after
    // everything has been closed.
    TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
  }
}

void TTdbFulltextIndex::Close() {
  FIsOpen = false;
  // The member is emptied before the tree is closed, so a throw from there leaves no half-closed
  // tree behind. On a closed index each step finds nothing to do.
  std::unique_ptr<TTdbBTree> tree = std::move(FTree);
  if (tree) tree->Close();
  FPageSite.reset();
  if (FStorage && FStorage->IsOpen()) FStorage->Close();
}

void TTdbFulltextIndex::RequireOpen() const {
  if (!FIsOpen) TdbRaise(kTdbeIndexReadError, FName);
}

void TTdbFulltextIndex::Flush() {
  RequireOpen();
  if (FReadOnly) return;
  // Columns, separators, dictionary name and the auto-insert flag may have changed in memory since
  // opening; they reach the page here.
  WriteSettings();
  FTree->Flush();
}

void TTdbFulltextIndex::Clear() {
  RequireOpen();
  FTree->Clear();
}

void TTdbFulltextIndex::CheckTree(int32_t& ItemCount, int32_t& WrongSortCount) {
  RequireOpen();
  FTree->Check(ItemCount, WrongSortCount);
}

void TTdbFulltextIndex::Preload() {
  RequireOpen();
  FTree->Preload();
}

void TTdbFulltextIndex::Undo() {
  RequireOpen();
  // This takes back tree changes; columns or separators altered in memory keep their new values.
  FTree->Undo();
}

void TTdbFulltextIndex::Update() {
  RequireOpen();
  FTree->Update();
}

void TTdbFulltextIndex::UpdateDir() {
  RequireOpen();
  FTree->UpdateDir();
}

void TTdbFulltextIndex::ClearDictionary() {
  if (FDictionaryAccessor) FDictionaryAccessor->Clear();
}

// ---------------------------------------------------------------------------
// Settings

void TTdbFulltextIndex::SetColumns(const TTdbColumnNoList& Columns) {
  if (Columns.size() > kMaxColumns)
    TdbRaise(kTdbeNotSupportedByLevel, {FName, u"Full-text > 64 columns"});
  FColumns = Columns;
  // An open index keeps the entry size of its file.
  if (!FIsOpen) SetLayout();
  BuildColumnMap();
}

bool TTdbFulltextIndex::IncludesColumn(int32_t ColumnNo) const {
  // Any number may be passed: zero, negative numbers and numbers beyond the map all give false.
  // AddWords depends on this test having been made.
  return ColumnNo >= 1 && ColumnNo <= static_cast<int32_t>(FColumnMap.size()) &&
         FColumnMap[ColumnNo - 1] != 0;
}

uint64_t TTdbFulltextIndex::CalcColumnMask(const TTdbColumnNoList& ColumnNos) const {
  // An empty list means no restriction and yields all bits. A list that names just columns outside
  // the index yields 0, which matches no column.
  if (ColumnNos.empty()) return ~uint64_t{0};
  uint64_t mask = 0;
  for (int16_t c : ColumnNos)
    if (IncludesColumn(c)) mask |= FColumnMap[c - 1];
  return mask;
}

std::u16string TTdbFulltextIndex::Separators() const {
  const std::u16string_view prefix = TdbFullTextSeparatorPrefix();
  // Returns the configurable part. The old set does not begin with the prefix, so there the loop
  // below filters out tab, line feed and carriage return one by one.
  if (std::u16string_view(FSeparatorsW).starts_with(prefix))
    return FSeparatorsW.substr(prefix.size());
  std::u16string rest;
  for (char16_t c : FSeparatorsW)
    if (!Contains(prefix, c)) rest.push_back(c);
  return rest;
}

void TTdbFulltextIndex::SetSeparators(std::u16string_view Value) {
  if (FTableLevel < 6) TdbRaise(kTdbeNotSupportedByLevel, {FName, u"Configurable separators"});
  const std::u16string_view prefix = TdbFullTextSeparatorPrefix();
  // The prefix is put in front and its characters are skipped in Value, so a set read with
  // Separators() can be written back unchanged. Entries in the tree stay as they were split
  // before, so texts already indexed may count differently when removed.
  std::u16string set(prefix);
  for (char16_t c : Value)
    if (!Contains(prefix, c)) set.push_back(c);
  FSeparatorsW = std::move(set);
  SeparatorsChanged();
}

void TTdbFulltextIndex::SetDictionaryAccessor(std::unique_ptr<ITdbFullTextDictionary> Accessor) {
  FDictionaryAccessor = std::move(Accessor);
  // Null is accepted and detaches the dictionary.
  if (!FDictionaryAccessor) return;
  if (!FDictionaryAccessor->HasKeywordIndex())
    throw Exception(u"Full-text index needs index on keyword column in dictionary table");
  FWideDictionary = FDictionaryAccessor->IsWide();
  // This empties the keyword buffer, so the accessor has to be set before words are collected.
  FKeywordBuffer.SetCollation(FDictionaryAccessor->Locale(), FDictionaryAccessor->StrCmpOptions(),
                              !FWideDictionary);
}

// ---------------------------------------------------------------------------
// Collecting changes

void TTdbFulltextIndex::StartScan(bool CanTakeBack) {
  FKeywordBuffer.Reset();
  FApplied.clear();
  // When set, ApplyWord logs each entry before and after its change, at the cost of memory for the
  // whole batch; TakeBackScan needs that log.
  FRecordApplied = CanTakeBack;
}

void TTdbFulltextIndex::AddWords(std::u16string_view Text, int32_t Change, int16_t ColumnNo,
                                 int32_t RecordNo) {
  // There is no range check here: callers first make sure that IncludesColumn holds for the
  // column.
  const uint64_t bit = FColumnMap[ColumnNo - 1];
  const uint32_t locale = FKeywordBuffer.Locale();
  if (FWideDictionary) {
    SplitWords<char16_t>(Text, FSeparatorTableW, [&](std::u16string_view Word) {
      // Ligatures are expanded after splitting and before counting, so both spellings meet in one
      // node.
      const std::u16string w =
          dwExpandLigaturesW(Word.data(), static_cast<int32_t>(Word.size()), locale);
      FKeywordBuffer.ChangeWordFrequency(w, Change, ColumnNo, bit, RecordNo);
    });
  } else {
    // Text holds ANSI bytes one unit each.
    const std::string ansi = Narrow(Text);
    SplitWords<char>(ansi, FSeparatorTableA, [&](std::string_view Word) {
      const std::string w =
          dwExpandLigaturesA(Word.data(), static_cast<int32_t>(Word.size()), locale);
      FKeywordBuffer.ChangeWordFrequency(Widen(w), Change, ColumnNo, bit, RecordNo);
    });
  }
}

void TTdbFulltextIndex::AddText(const TTdbBlobData& Data, int32_t Change, int32_t RecordNo) {
  const auto column = static_cast<int16_t>(Data.FieldNo);
  // Texts are split in the dictionary's width.
  if (!Data.AnsiData.empty()) {
    // For an ANSI dictionary each byte is carried in one unit, as AddWords expects; for a wide one
    // the bytes are decoded to real characters.
    AddWords(FWideDictionary ? tvl::locale::FromSystemAnsi(Data.AnsiData) : Widen(Data.AnsiData),
             Change, column, RecordNo);
  }
  if (!Data.WideData.empty()) {
    AddWords(FWideDictionary ? Data.WideData : Widen(tvl::locale::ToSystemAnsi(Data.WideData)),
             Change, column, RecordNo);
  }
}

void TTdbFulltextIndex::InsertStrings(const TTdbBlobDataList& Strings, int32_t RecordNo) {
  // Starts a new group of references, so the changes of this call are not merged into those of an
  // earlier one.
  FKeywordBuffer.NextOperation();
  for (const TTdbBlobData& d : Strings)
    if (IncludesColumn(d.FieldNo)) AddText(d, +1, RecordNo);
}

void TTdbFulltextIndex::RemoveStrings(const TTdbBlobDataList& Strings, int32_t RecordNo) {
  FKeywordBuffer.NextOperation();
  for (const TTdbBlobData& d : Strings)
    if (IncludesColumn(d.FieldNo)) AddText(d, -1, RecordNo);
}

void TTdbFulltextIndex::UpdateStrings(const TTdbBlobDataList& OrigStrings,
                                      const TTdbBlobDataList& NewStrings, int32_t RecordNo) {
  // One operation covers both lists, so that a removal and an addition of the same word in the
  // same column can cancel out.
  FKeywordBuffer.NextOperation();
  int32_t n = 0;
  for (const auto& d : OrigStrings)
    n = std::max(n, d.FieldNo);
  for (const auto& d : NewStrings)
    n = std::max(n, d.FieldNo);
  // If a list names a field twice, the first entry counts here, whereas InsertStrings and
  // RemoveStrings take each of them.
  auto first = [](const TTdbBlobDataList& List, int32_t FieldNo) -> const TTdbBlobData* {
    for (const auto& d : List)
      if (d.FieldNo == FieldNo) return &d;
    return nullptr;
  };
  // All old texts are removed before the new ones are added; ChangeWordFrequency derives column
  // membership from that order.
  for (int32_t c = 1; c <= n; ++c)
    if (IncludesColumn(c))
      if (const TTdbBlobData* d = first(OrigStrings, c)) AddText(*d, -1, RecordNo);
  for (int32_t c = 1; c <= n; ++c)
    if (IncludesColumn(c))
      if (const TTdbBlobData* d = first(NewStrings, c)) AddText(*d, +1, RecordNo);
}

// ---------------------------------------------------------------------------
// Writing

void TTdbFulltextIndex::EncodeEntry(const TTdbFulltextEntry& Entry, uint8_t* Key) const {
  TdwMemory::WriteInt32(Key, 0, Entry.RecordNo);
  TdwMemory::WriteInt32(Key, 4, Entry.WordId);
  // Counts beyond the field are capped instead of wrapping: 300 is stored as 255 in a one-byte
  // field.
  const int32_t freqCap = FTableLevel < 6 ? 0xFFFF : FFreqSize == 1 ? 255 : 32767;
  const int32_t freq = std::clamp(Entry.Frequency, 0, freqCap);
  if (FFreqSize == 1)
    Key[8] = static_cast<uint8_t>(freq);
  else
    TdwMemory::WriteInt16(Key, 8, static_cast<int16_t>(static_cast<uint16_t>(freq)));
  // The mask is stored low byte first and cut to FMaskSize bytes: 0x0102 in two bytes becomes 02,
  // 01. With size 0 nothing is written.
  for (int32_t i = 0; i < FMaskSize; ++i)
    Key[8 + FFreqSize + i] = static_cast<uint8_t>(Entry.Mask >> (8 * i));
}

void TTdbFulltextIndex::DecodeEntry(const uint8_t* Key, TTdbFulltextEntry& Entry) const {
  Entry.RecordNo = TdwMemory::ReadInt32(Key, 0);
  Entry.WordId = TdwMemory::ReadInt32(Key, 4);
  // Read as unsigned, so a two-byte count of 40000 from an older level does not come back
  // negative.
  Entry.Frequency = FFreqSize == 1 ? Key[8] : static_cast<uint16_t>(TdwMemory::ReadInt16(Key, 8));
  if (FTableLevel < 6) {
    // Old entries keep no columns: present in all.
    Entry.Frequency = std::min(Entry.Frequency, 255);
    Entry.Mask = ~uint64_t{0};
    return;
  }
  Entry.Mask = 0;
  for (int32_t i = 0; i < FMaskSize; ++i)
    Entry.Mask |= uint64_t{Key[8 + FFreqSize + i]} << (8 * i);
}

int32_t TTdbFulltextIndex::CompareKeyword(std::u16string_view A, std::u16string_view B) const {
  ITdbFullTextDictionary& d = *FDictionaryAccessor;
  if (FWideDictionary) {
    return dwCompareStrW(A.data(), B.data(), static_cast<int32_t>(A.size()), d.StrCmpOptions(),
                         d.Locale(), static_cast<int32_t>(B.size()));
  }
  // An ANSI dictionary is compared in ANSI, so that the result agrees with the order the keyword
  // buffer uses.
  const std::string a = tvl::locale::ToSystemAnsi(A), b = tvl::locale::ToSystemAnsi(B);
  return dwCompareStrA(a.data(), b.data(), static_cast<int32_t>(a.size()), d.StrCmpOptions(),
                       d.Locale(), static_cast<int32_t>(b.size()));
}

int32_t TTdbFulltextIndex::LookupWord(std::u16string_view Word) {
  ITdbFullTextDictionary& d = *FDictionaryAccessor;
  // Words are cut to the width of the keyword column before the search. With a width of 4,
  // "window" and "windows" both look up "wind" and so share one word id.
  const std::u16string_view cut =
      Word.substr(0, static_cast<size_t>(std::max(0, d.KeywordWidth())));
  std::u16string keyword;
  for (int32_t rec = d.Seek(cut, 1, keyword); rec > 0; rec = d.Next(keyword)) {
    // The search has moved past the keywords equal to the word, so the rest cannot match.
    if (CompareKeyword(keyword, cut) != 0) break;
    const size_t n = std::min(keyword.size(), cut.size());
    if (CompareKeyword(std::u16string_view(keyword).substr(0, n), cut.substr(0, n)) == 0)
      return rec;
  }
  return 0;
}

void TTdbFulltextIndex::ApplyWord(const std::u16string& Word, TKeywordBuffer::TKeywordNode& Node) {
  auto& refs = FKeywordBuffer.FReferenceList;
  // Oldest first: a record changed twice in one batch, with changes of other
  // records between, holds two references of the word, and only their order
  // of making composes them into the record's final count and columns.
  FChain.clear();
  // A zero mask marks a reference that cancelled itself out or was already applied.
  for (int32_t r = Node.FLastReference; r >= 0; r = refs[r].Previous)
    if (refs[r].ChangedMask != 0) FChain.push_back(r);
  // A word whose columns and count are unchanged in sum touches nothing.
  if (FChain.empty()) return;

  ITdbFullTextDictionary& d = *FDictionaryAccessor;
  // Narrow keys hold ANSI bytes in their units and must be decoded before they go to the
  // dictionary, which takes real characters.
  const std::u16string word = FWideDictionary ? Word : tvl::locale::FromSystemAnsi(Narrow(Word));
  int32_t rec = LookupWord(word);
  if (rec == 0) {
    // Without auto-insert the dictionary acts as a fixed vocabulary: words it lacks are not
    // indexed.
    if (!FAutoInsert) return;
    rec = d.Append(word);
    if (rec <= 0) TdbRaise(kTdbeNonCritical);
  }
  const int32_t wordId = d.RecordId(rec);

  for (auto it = FChain.rbegin(); it != FChain.rend(); ++it) {
    TKeywordBuffer::TReference& ref = refs[*it];
    TTdbFulltextEntry old{ref.RecordNo, wordId, 0, 0};
    EncodeEntry(old, FKey.data());
    TTdbFulltextEntry found;
    if (FTree->Find(FKey.data(), FFound.data(), static_cast<uint16_t>(FEntrySize)) == 0) {
      DecodeEntry(FFound.data(), found);
      // Find may succeed on a neighbouring entry, so both parts of the key are compared before the
      // entry is taken as the old state.
      if (found.RecordNo == ref.RecordNo && found.WordId == wordId) {
        old = found;
        // Count and mask are part of the stored item, so a change is made by deleting the entry
        // and inserting a new one.
        FTree->Delete(FFound.data());
      }
    }
    const int32_t freq = old.Frequency + ref.FrequencyChange;
    TTdbFulltextEntry made{ref.RecordNo, wordId, 0, 0};
    // At zero or below the word no longer occurs in the record, and the deleted entry is not
    // replaced.
    if (freq > 0) {
      made.Frequency = freq;
      // Unchanged columns keep their bit and changed ones take the new one. A word moved from
      // column 1 to 2 has old mask 01, changed 11 and new 10, which gives 10 while the count stays
      // the same.
      made.Mask = (old.Mask & ~ref.ChangedMask) | (ref.NewMembershipMask & ref.ChangedMask);
      EncodeEntry(made, FKey.data());
      FTree->Insert(FKey.data(), static_cast<uint16_t>(FEntrySize));
    }
    if (FRecordApplied && (old.Frequency > 0 || made.Frequency > 0))
      FApplied.push_back({old, made});
    // Done: a retried apply must not add the change a second time.
    ref.ChangedMask = 0;
  }
}

void TTdbFulltextIndex::ApplyScan(const TTdbProgressFunc& ProgressFunc, int32_t ProgressFrom,
                                  int32_t ProgressTo, int32_t ProgressTotal) {
  // An empty batch returns before the checks, so it needs neither an open file nor a dictionary.
  if (FKeywordBuffer.NodeCount() == 0) return;
  RequireOpen();
  if (!FDictionaryAccessor) TdbRaise(kTdbeNonCritical);
  if (FDictionaryAccessor->WaitWrite() < 0) TdbRaise(kTdbeNonCritical);
  // Ends the write access on each way out, including a throw from ApplyWord. It is set up after
  // WaitWrite has succeeded, so a failed wait is not ended.
  struct TEndWrite {
    ITdbFullTextDictionary* D;
    ~TEndWrite() { D->EndWrite(); }
  } endWrite{FDictionaryAccessor.get()};
  if (!FDictionaryAccessor->OpenKeywordIndex()) TdbRaise(kTdbeNonCritical);

  const int64_t total = FKeywordBuffer.NodeCount();
  int64_t applied = 0;
  for (auto& [word, node] : FKeywordBuffer.FKeywords) {
    // Reports every 100 words, scaled in 64 bits. With a range of 0 to 50 and 200 of 400 words
    // done, it passes 25.
    if (ProgressFunc && applied % 100 == 0)
      ProgressFunc(static_cast<int32_t>(ProgressFrom +
                                        (int64_t{ProgressTo} - ProgressFrom) * applied / total),
                   ProgressTotal);
    ApplyWord(word, node);
    ++applied;
  }
  // Reached after the last word. If a word throws, the buffer remains, and a second call carries
  // on with the references not yet applied.
  FKeywordBuffer.Reset();
}

void TTdbFulltextIndex::TakeBackScan() {
  if (!FApplied.empty()) {
    RequireOpen();
    // Runs backwards because one entry can be logged twice. With 2 to 3 and then 3 to 5, it
    // deletes 5, restores 3, deletes 3 and restores 2. Words appended to the dictionary stay
    // there.
    for (auto it = FApplied.rbegin(); it != FApplied.rend(); ++it) {
      if (it->New.Frequency > 0) {
        EncodeEntry(it->New, FKey.data());
        FTree->Delete(FKey.data());
      }
      if (it->Old.Frequency > 0) {
        EncodeEntry(it->Old, FKey.data());
        FTree->Insert(FKey.data(), static_cast<uint16_t>(FEntrySize));
      }
    }
  }
  StartScan();
}

// ---------------------------------------------------------------------------
// Reading

int32_t TTdbFulltextIndex::FindWord(std::u16string_view Pattern, std::u16string& Word,
                                    int32_t& RecNo) {
  if (!FDictionaryAccessor) return 0;
  ITdbFullTextDictionary& d = *FDictionaryAccessor;
  const int32_t width = std::max(0, d.KeywordWidth());
  const std::u16string_view prefix =
      Pattern.substr(0, std::min(Pattern.find_first_of(u"*?"), Pattern.size()));
  if (Word.empty()) Word = prefix;
  // Word and RecNo carry the position between calls. Start with an empty Word and RecNo 0, then
  // pass both back unchanged to get the next match.
  RecNo = RecNo > 0 ? RecNo + 1 : 1;
  // Upper bound: the prefix as a terminated key, which every keyword that
  // begins with it matches, with the largest record reference.
  std::u16string upper(prefix.substr(0, static_cast<size_t>(width)));
  if (static_cast<int32_t>(prefix.size()) < width) upper.push_back(u'\0');
  // Taken before Word is overwritten: it is the keyword reached by the previous call, or the
  // prefix on the first.
  const std::u16string lower = Word.substr(0, static_cast<size_t>(width));
  Word = prefix;
  const std::u16string_view pattern = Pattern.substr(0, static_cast<size_t>(width));

  std::u16string keyword;
  for (int32_t rec = d.Seek(lower, RecNo, keyword); rec > 0; rec = d.Next(keyword)) {
    const int32_t c = CompareKeyword(keyword, upper);
    if (c > 0 || (c == 0 && rec == INT32_MAX)) break;
    // Updated for keywords that fail the pattern as well, so the next call does not test them
    // again.
    Word = keyword;
    RecNo = rec;
    bool match;
    if (FWideDictionary) {
      match = dwMatchWildcardW(keyword.data(), pattern.data(), static_cast<int32_t>(keyword.size()),
                               0, u'*', u'?', d.StrCmpOptions(), d.Locale(),
                               static_cast<int32_t>(pattern.size()));
    } else {
      const std::string k = tvl::locale::ToSystemAnsi(keyword),
                        p = tvl::locale::ToSystemAnsi(pattern);
      match = dwMatchWildcardA(k.data(), p.data(), static_cast<int32_t>(k.size()), 0, '*', '?',
                               d.StrCmpOptions(), d.Locale(), static_cast<int32_t>(p.size()));
    }
    if (match) return rec;
  }
  return 0;
}

bool TTdbFulltextIndex::FindEntry(int32_t WordId, int32_t RecordNo, TTdbFulltextEntry& Entry) {
  RequireOpen();
  EncodeEntry(TTdbFulltextEntry{RecordNo, WordId, 0, 0}, FKey.data());
  if (FTree->Find(FKey.data(), FFound.data(), static_cast<uint16_t>(FEntrySize)) != 0) return false;
  DecodeEntry(FFound.data(), Entry);
  // Checks the word id alone, so a true result may carry another record number than the one asked
  // for; callers must compare it themselves.
  return Entry.WordId == WordId;
}

bool TTdbFulltextIndex::NextEntry(TTdbFulltextEntry& Entry) {
  RequireOpen();
  const int32_t wordId = Entry.WordId;
  // Entry itself is the position, so other searches may run between two calls. When the word has
  // no more entries, the method returns false, and Entry may then hold one of the next word.
  EncodeEntry(Entry, FKey.data());
  if (FTree->FindNext(FKey.data(), FFound.data(), static_cast<uint16_t>(FEntrySize)) != 0)
    return false;
  DecodeEntry(FFound.data(), Entry);
  return Entry.WordId == wordId;
}

int32_t TTdbFulltextIndex::MaxRecordNo() {
  RequireOpen();
  int32_t largest = 0;
  if (FTree->FindFirst(FFound.data(), static_cast<uint16_t>(FEntrySize)) != 0) return 0;
  // Entries are ordered by word id first, so the last one need not have the largest record number,
  // and the whole tree is read. An empty tree gives 0.
  do {
    largest = std::max(largest, TdwMemory::ReadInt32(FFound.data(), 0));
  } while (FTree->FindNext(FFound.data(), FFound.data(), static_cast<uint16_t>(FEntrySize)) == 0);
  return largest;
}

}  // namespace tdb
