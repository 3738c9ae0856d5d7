/*
 * Manages one index file: a paged storage, a tree of keys in it, and a sort definition kept on
 * page 0 behind the tree header. NewStorage and Open set up storage, page site, tree and page 0
 * offsets in that order and FIsOpen last; if a step throws, DropTree takes the partial state down.
 * Single-key calls go through ChangeKeys or FindKey, which refuse a closed file and turn
 * exceptions into negative codes. The key count also lives on page 0, so code that changes the
 * tree adjusts it in the same step. BulkInsert hands sorted stretches of its input to the tree's
 * bulk load where it can.
 */
#include "engine/core/TdbIndexFile.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>

#include "engine/core/TdbBPlusTree.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"

namespace tdb {

namespace {

// Where the tree header starts behind the magic and version.
constexpr uint16_t kTreeOffset = 6;
// Page size Open sets before it has read anything of the file; NewStorage takes its size from the
// caller.
constexpr int32_t kOpenPageSize = 4096;
constexpr int32_t kProgressStep = 1000;
// A bulk insert writes its pages out every so many items. Otherwise a large
// build fills the page cache with modified pages that cannot be dropped, and
// every further page makes the cache recount all of them in vain.
constexpr int32_t kBulkFlushStep = 32768;
constexpr uint8_t kNoOptions = 0;

// Levels a definition may have in an index file of Version.
int32_t MaxLevels(uint16_t Version) {
  return Version < 4 ? kTdbSortVectorLevels : kTdbMaxSortLevels;
}

char16_t AsciiLower(char16_t C) {
  return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C - u'A' + u'a') : C;
}

// Name without a trailing ".ind" or ".tdbi" (compared in lower case).
std::u16string_view WithoutIndexExtension(std::u16string_view Name) {
  // At most one extension goes: "a.ind.tdbi" becomes "a.ind". Only the tail of Name is lowered for
  // the comparison, so the entries here must be in lower case.
  for (std::u16string_view ext : {std::u16string_view(u".ind"), std::u16string_view(u".tdbi")}) {
    if (Name.size() < ext.size()) continue;
    const std::u16string_view tail = Name.substr(Name.size() - ext.size());
    if (std::equal(tail.begin(), tail.end(), ext.begin(),
                   [](char16_t A, char16_t B) { return AsciiLower(A) == B; }))
      return Name.substr(0, Name.size() - ext.size());
  }
  return Name;
}

}  // namespace

TTdbIndexFile::TTdbIndexFile(TTdbServices* Services, std::unique_ptr<TTdbClientStorage> Storage,
                             uint16_t Version)
    : FServices(Services), FVersion(Version), FStorage(std::move(Storage)) {}

// The copy gets its own definition and a tree cloned onto its own storage, so the storage must be
// in place before Clone runs. FIsOpen and FPageSite are not carried over.
std::unique_ptr<TTdbIndexFile> TTdbIndexFile::CreateCopy(
    const TTdbIndexFile& IndexFile, std::unique_ptr<TTdbClientStorage> Storage) {
  auto copy =
      std::make_unique<TTdbIndexFile>(IndexFile.FServices, std::move(Storage), IndexFile.FVersion);
  if (IndexFile.FIndexDef) copy->SetDefinition(std::make_unique<TTdbSortDef>(*IndexFile.FIndexDef));
  if (IndexFile.FTree) copy->FTree = IndexFile.FTree->Clone(*copy->FStorage);
  copy->FBPlus = IndexFile.FBPlus;
  copy->FName = IndexFile.FName;
  copy->FFileName = IndexFile.FFileName;
  copy->FReadOnly = IndexFile.FReadOnly;
  copy->FExclusive = IndexFile.FExclusive;
  copy->FKind = IndexFile.FKind;
  copy->FIsPrimary = IndexFile.FIsPrimary;
  copy->FCompareFunction = IndexFile.FCompareFunction;
  copy->FDistinctKeys = IndexFile.FDistinctKeys;
  copy->FOnError = IndexFile.FOnError;
  copy->FEncryption = IndexFile.FEncryption;
  return copy;
}

TTdbIndexFile::~TTdbIndexFile() {
  DropTree();
}

// Keeps FIndexDefRef, a plain pointer into the owned definition, in step with it. Pointers handed
// out by GetWorkInfo end here.
void TTdbIndexFile::SetDefinition(std::unique_ptr<TTdbSortDef> IndexDef) {
  FIndexDef = std::move(IndexDef);
  FIndexDefRef = FIndexDef.get();
  FWorkInfos.reset();  // their size follows the definition
}

// A definition with too many levels is not just refused: the one held before is dropped as well.
int16_t TTdbIndexFile::SetIndexDefinition(std::unique_ptr<TTdbSortDef> IndexDef) {
  if (IndexDef && IndexDef->LevelCount() > MaxLevels(FVersion)) {
    SetDefinition(nullptr);
    return Error(kTdbeTooManyIndexLevels);
  }
  SetDefinition(std::move(IndexDef));
  return 0;
}

// ---------------------------------------------------------------------------
// Page 0.

void TTdbIndexFile::SetLayout() {
  // The definition area starts right behind the tree header, so the tree must exist and know its
  // version and header size first. From version 4 on the count takes the first four bytes of the
  // area; before that it follows the sort vector, at bytes 51 to 54.
  FDefinitionOffset = FTree->GetOffset() + FTree->GetHeaderSize();
  if (FTree->GetVersion() >= 4) {
    FItemCountOffset = FDefinitionOffset;
    FIsUniqueOffset = FDefinitionOffset + 4;
  } else {
    FItemCountOffset = FDefinitionOffset + 51;
    FIsUniqueOffset = FDefinitionOffset + 50;
  }
}

void TTdbIndexFile::RaiseInconsistent() const {
  TdbRaise(kTdbeInconsistentIndexDefinition, FFileName);
}

void TTdbIndexFile::WriteDefinition() {
  const TTdbSortDef& def = *FIndexDef;
  TTdbStoragePageSite& page = *FPageSite;
  const int32_t pageSize = FStorage->PageSize();
  const int32_t t = FDefinitionOffset;
  // The old layout needs 59 bytes: the sort vector at the front, the count at 51 and the key size
  // as four bytes at 55.
  if (FTree->GetVersion() < 4) {
    if (t + 59 > pageSize) TdbRaise(kTdbeIndexInsertError, FName);
    std::array<uint8_t, kTdbSortVectorSize> vector{};
    def.GetVectorData(vector);
    page.CopyFrom(vector.data(), 0, t, kTdbSortVectorSize);
    page.WriteInt32(t + 55, def.Size());
    return;
  }
  // The newer layout stores the key size in two bytes that ReadDefinition reads as a signed
  // number, so a larger size would come back negative.
  if (def.Size() > INT16_MAX) TdbRaise(kTdbeIndexInsertError, FName);
  int32_t end;
  std::u16string text;
  if (def.IsCalculated()) {
    text = def.Calculation() != nullptr
               ? TTdbServices::GetCalculationDef(def.Calculation(), FTree->GetVersion())
               : def.Source();
    // The text starts at t + 12 with a two-byte length and takes two bytes per character, so a
    // text of 10 characters ends at t + 34, where the key size goes.
    end = t + 14 + 2 * static_cast<int32_t>(text.size());
    if (text.size() > UINT16_MAX) TdbRaise(kTdbeIndexInsertError, FName);
  } else {
    // Each level takes five bytes: column 2, size 2, type 1. Two levels fill t + 9 to t + 18 and
    // put the key size at t + 19.
    end = t + 9 + 5 * def.LevelCount();
  }
  // Checked before the first write, with two more bytes for the key size behind the variable part,
  // so that a definition that does not fit leaves page 0 unchanged.
  if (end + 2 > pageSize) TdbRaise(kTdbeIndexInsertError, FName);
  page.WriteInt8(t + 5, def.IsCalculated() ? 1 : 0);
  page.WriteInt8(t + 6, def.IsUnique() ? 1 : 0);
  if (def.IsCalculated()) {
    const TTdbSortLevel level = def.LevelCount() > 0 ? def.Items(0) : TTdbSortLevel{};
    page.WriteInt16(t + 7, 1);
    page.WriteInt8(t + 9, static_cast<int8_t>(level.Type));
    page.WriteInt16(t + 10, level.Size);
    page.WriteWPWideString(t + 12, text);
  } else {
    page.WriteInt16(t + 7, static_cast<int16_t>(def.LevelCount()));
    for (int32_t i = 0; i < def.LevelCount(); ++i) {
      const TTdbSortLevel& level = def.Items(i);
      // The top bit of the column number carries the direction: column 3 is stored as 0x0003
      // ascending and 0x8003 descending.
      uint16_t column = static_cast<uint16_t>(level.ColumnNo) & 0x7FFF;
      if (level.Descending) column |= 0x8000;
      page.WriteInt16(t + 9 + 5 * i, static_cast<int16_t>(column));
      page.WriteInt16(t + 11 + 5 * i, level.Size);
      page.WriteInt8(t + 13 + 5 * i, static_cast<int8_t>(level.Type));
    }
  }
  page.WriteInt16(end, static_cast<int16_t>(def.Size()));
}

// Mirrors WriteDefinition and must change together with it. Offsets and lengths depend on bytes
// from the file, so the reads are given the span of page 0 and the error to raise. The new
// definition replaces the held one only after all checks have passed.
void TTdbIndexFile::ReadDefinition() {
  const std::span<const uint8_t> page(FPageSite->Memory(),
                                      static_cast<size_t>(FStorage->PageSize()));
  const TdwDamage damage{kTdbeInconsistentIndexDefinition, FFileName};
  const int32_t t = FDefinitionOffset;
  const uint16_t version = FTree->GetVersion();
  auto def = std::make_unique<TTdbSortDef>(FName);
  int32_t keySize;
  auto makeCalculation = [this](std::u16string_view Source, int16_t Level) {
    std::unique_ptr<TTdbCalculation> calculation;
    // Without services or a handler for calculations the result is null, which is no error here.
    if (FServices != nullptr && FServices->OnCreateCalculation)
      calculation = FServices->CreateCalculation(Source, Level);
    return calculation;
  };
  if (version < 4) {
    if (t + kTdbSortVectorSize > static_cast<int64_t>(page.size())) damage.Raise();
    def->SetVectorData(page.subspan(static_cast<size_t>(t), kTdbSortVectorSize), makeCalculation,
                       static_cast<int16_t>(FVersion), damage);
    keySize = static_cast<uint16_t>(TdwMemory::ReadInt32Checked(page, t + 55, damage));
  } else {
    const bool calculated = TdwMemory::ReadUInt8Checked(page, t + 5, damage) == 1;
    def->SetIsUnique(TdwMemory::ReadUInt8Checked(page, t + 6, damage) == 1);
    const int16_t levels = TdwMemory::ReadInt16Checked(page, t + 7, damage);
    int64_t end;
    if (calculated) {
      const uint8_t type = TdwMemory::ReadUInt8Checked(page, t + 9, damage);
      const int16_t size = TdwMemory::ReadInt16Checked(page, t + 10, damage);
      std::u16string text = TdwMemory::ReadWPWideStringChecked(page, t + 12, damage);
      end = t + 14 + 2 * static_cast<int64_t>(text.size());
      def->SetIsCalculated(true);
      def->AddLevel({type, 0, size, false});
      def->SetCalculation(makeCalculation(text, static_cast<int16_t>(version)));
      // When no calculation could be made, its text is kept as the source, which is what
      // WriteDefinition falls back to.
      if (def->Calculation() == nullptr) def->SetSource(std::move(text));
    } else {
      // The level count is checked before the loop, since it sets both the number of levels added
      // and the place of the key size.
      if (levels < 0 || levels > kTdbMaxSortLevels) damage.Raise();
      for (int32_t i = 0; i < levels; ++i) {
        const auto column =
            static_cast<uint16_t>(TdwMemory::ReadInt16Checked(page, t + 9 + 5 * i, damage));
        const int16_t size = TdwMemory::ReadInt16Checked(page, t + 11 + 5 * i, damage);
        const uint8_t type = TdwMemory::ReadUInt8Checked(page, t + 13 + 5 * i, damage);
        def->AddLevel({type, static_cast<int16_t>(column & 0x7FFF), size, (column & 0x8000) != 0});
      }
      end = t + 9 + 5 * int64_t{levels};
    }
    keySize = TdwMemory::ReadInt16Checked(page, end, damage);
  }
  // The key size must be one the tree stores.
  if (keySize < 4) damage.Raise();
  // A B-tree has one fixed key size, which must agree with the definition. For a B+ tree the size
  // is only an upper limit. The file holds no flag for varying size; it follows from the kind of
  // tree.
  if (auto* btree = dynamic_cast<TTdbBTree*>(FTree.get())) {
    if (keySize != btree->KeySize()) damage.Raise();
  } else {
    if (keySize > TTdbBPlusTree::MaxItemSize(FTree->GetPageSize())) damage.Raise();
    def->SetIsVarSize(true);
  }
  def->SetSize(keySize);
  SetDefinition(std::move(def));
}

// A closed file has no page site to read from, so its count is 0.
int32_t TTdbIndexFile::GetItemCount() {
  if (!FIsOpen) return 0;
  return FPageSite->ReadInt32(FItemCountOffset);
}

void TTdbIndexFile::SetItemCount(int32_t Value) {
  // An unchanged count is not written, which leaves page 0 untouched.
  if (FPageSite->ReadInt32(FItemCountOffset) != Value)
    FPageSite->WriteInt32(FItemCountOffset, Value);
}

// ---------------------------------------------------------------------------
// Life cycle.

void TTdbIndexFile::DropTree() {
  FIsOpen = false;
  FBPlus = false;
  FPageSite.reset();
  if (FTree) {
    try {
      FTree->Close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the storage closes below anyway
    }
    FTree.reset();
  }
  if (FStorage && FStorage->IsOpen()) {
    try {
      FStorage->Close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): never raised out of a close
    }
  }
}

void TTdbIndexFile::MakeBPlusTree(uint16_t Version) {
  auto tree = std::make_unique<TTdbBPlusTree>(*FStorage, Version, kTreeOffset, FCompareFunction);
  tree->SetDistinctItems(FDistinctKeys);
  FTree = std::move(tree);
  FBPlus = true;
}

// Makes the file anew from the definition already set. The version and the definition choose the
// tree: a B+ tree for keys of varying size above version 5, otherwise a B-tree with items of fixed
// size.
int16_t TTdbIndexFile::NewStorage(uint16_t Version, int32_t PageSize) {
  assert(FCompareFunction);
  DropTree();
  FVersion = Version;
  try {
    if (!FIndexDef) TdbRaise(kTdbeIndexInsertError, FName);
    if (FIndexDef->LevelCount() > MaxLevels(FVersion)) TdbRaise(kTdbeTooManyIndexLevels);
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(PageSize);
    FStorage->NewStorage();
    FPageSite = FStorage->NewPage(0);
    if (FVersion > 5 && FIndexDef->IsVarSize()) {
      if (FIndexDef->Size() > TTdbBPlusTree::MaxItemSize(PageSize))
        TdbRaise(kTdbeIndexInsertError, FName);
      FPageSite->WriteInt32(0, static_cast<int32_t>(kTdbBPlusIndexMagic));
      FPageSite->WriteInt16(4, static_cast<int16_t>(FVersion));
      MakeBPlusTree(FVersion);
    } else {
      // The upper limit is that of the 16-bit item size passed to the tree below.
      if (FIndexDef->Size() < 4 || FIndexDef->Size() > UINT16_MAX)
        TdbRaise(kTdbeIndexInsertError, FName);
      // Before version 4 there is no magic, so the tree header starts at byte 0.
      const uint16_t offset = FVersion >= 4 ? kTreeOffset : 0;
      if (FVersion >= 4) {
        FPageSite->WriteInt32(0, static_cast<int32_t>(kTdbBTreeIndexMagic));
        FPageSite->WriteInt16(4, static_cast<int16_t>(FVersion));
      }
      auto btree = std::make_unique<TTdbBTree>(*FStorage, FVersion, offset, FCompareFunction);
      btree->SetItemSize(static_cast<uint16_t>(FIndexDef->Size()));
      FTree = std::move(btree);
    }
    // The tree must be created before SetLayout, which asks it for its header size; the definition
    // and the count can be written only once the offsets are known.
    FTree->New(PageSize, CompareParam());
    SetLayout();
    WriteDefinition();
    FPageSite->WriteInt32(FItemCountOffset, 0);
    FIsOpen = true;
    FIsLost = false;
  } catch (const std::exception&) {
    // Whatever was raised above, even too many levels, reaches the caller as an insert error.
    DropTree();
    return Error(kTdbeIndexInsertError, {FName});
  }
  return 0;
}

// Needs no definition beforehand, since it is read from page 0. On failure nothing stays open and
// FIsLost is set; a missing file and a damaged one give different codes.
int16_t TTdbIndexFile::Open() {
  assert(FCompareFunction);
  DropTree();
  FStorage->SetName(FFileName);
  if (!FStorage->FileSystem().FileExists(FFileName)) {
    FIsLost = true;
    return Error(kTdbeFileNotFoundOrDenied, {FFileName});
  }
  try {
    FStorage->SetPageSize(kOpenPageSize);
    FStorage->Open(FReadOnly, FExclusive);
    FPageSite = FStorage->CreatePageSite();
    FPageSite->LoadPage(0);
    const auto magic = static_cast<uint32_t>(FPageSite->ReadInt32(0));
    const auto version = static_cast<uint16_t>(FPageSite->ReadInt16(4));
    if (magic == kTdbBPlusIndexMagic) {
      // Only level-6 files have keys of varying size.
      if (version != 6) RaiseInconsistent();
      MakeBPlusTree(version);
    } else if (magic == kTdbBTreeIndexMagic) {
      // A magic is written from version 4 on; older layouts have none.
      if (version < 4 || version > 6) RaiseInconsistent();
      FTree = std::make_unique<TTdbBTree>(*FStorage, version, kTreeOffset, FCompareFunction);
    } else {
      // Neither magic means an old file, whose tree header starts at byte 0. The six bytes read
      // above then belong to that header and say nothing about the version.
      FTree = std::make_unique<TTdbBTree>(*FStorage, 1, 0, FCompareFunction);
    }
    FPageSite->UnloadPage();
    FTree->Open(CompareParam());
    // The tree can come back from Open without an exception and still not be open, so this is
    // tested separately.
    if (auto* btree = dynamic_cast<TTdbBTree*>(FTree.get()); btree && !btree->IsOpen())
      RaiseInconsistent();
    // Page 0 was released for the tree's own open. ReadDefinition and later GetItemCount read it
    // through FPageSite, so it is loaded again here and kept.
    FPageSite->LoadPage(0);
    SetLayout();
    ReadDefinition();
    // The key count must lie inside page 0 as well.
    if (FItemCountOffset + 4 > FStorage->PageSize()) RaiseInconsistent();
    FIsOpen = true;
    FIsLost = false;
  } catch (const ETdbPMStorageNotFound&) {
    DropTree();
    FIsLost = true;
    return Error(kTdbeFileNotFoundOrDenied, {FFileName});
  } catch (const std::exception&) {
    DropTree();
    FIsLost = true;
    return Error(kTdbeInconsistentIndexDefinition, {FFileName});
  }
  return 0;
}

// Closing a closed file is a success. The definition is dropped too, so a later NewStorage needs a
// new one, while Open reads its own. With Update false no flush is asked for here.
int16_t TTdbIndexFile::Close(bool Update) {
  if (!FIsOpen) return 0;
  FWorkInfos.reset();
  SetDefinition(nullptr);
  try {
    if (Update && !FReadOnly) FTree->Flush();
    // The page site and the tree both work on the storage, so they go before it is closed.
    FPageSite.reset();
    FTree->Close();
    FTree.reset();
    FStorage->Close();
  } catch (const std::exception&) {
    DropTree();
    return Error(kTdbeFileCloseError, {FName});
  }
  FIsOpen = false;
  return 0;
}

// ---------------------------------------------------------------------------
// Keys.

void TTdbIndexFile::CheckOpen() const {
  if (!FIsOpen) TdbRaise(kTdbeIndexReadError, FName);
}

void TTdbIndexFile::Insert(const void* Item, uint16_t ItemSize) {
  // The B-tree drops an item equal to one it holds, which must not count.
  if (FTree->Insert(Item, ItemSize)) SetItemCount(GetItemCount() + 1);
}

template <typename TChange>
int16_t TTdbIndexFile::ChangeKeys(TChange&& Change) {
  try {
    CheckOpen();
    Change();
  } catch (const std::exception&) {
    return Error(kTdbeIndexWriteError);
  }
  return 0;
}

template <typename TFind>
int16_t TTdbIndexFile::FindKey(TFind&& Find) {
  try {
    CheckOpen();
    return Find(static_cast<uint16_t>(FIndexDef->Size()));
  } catch (const std::exception&) {
    return Error(kTdbeIndexReadError, {FName});
  }
}

int16_t TTdbIndexFile::Add_Index(const void* Item, uint16_t ItemSize) {
  return ChangeKeys([&] { Insert(Item, ItemSize); });
}

int16_t TTdbIndexFile::Loesche_Index(const void* Key) {
  return ChangeKeys([&] {
    // The count drops only if the tree really removed a key, so deleting an absent key leaves it
    // right.
    if (FTree->Delete(Key)) SetItemCount(GetItemCount() - 1);
  });
}

// Returns 0 if the key was replaced in place, 1 if nothing changed and 2 if only Old was removed.
// In the last case the count has dropped by one and New is not counted, so it still has to be
// added.
int16_t TTdbIndexFile::ReplaceKeyInPlace(const void* Old, const void* New) {
  TTdbReplaced done = TTdbReplaced::Unchanged;
  const int16_t r = ChangeKeys([&] {
    done = FTree->ReplaceInPlace(Old, New);
    if (done == TTdbReplaced::OldDeleted) SetItemCount(GetItemCount() - 1);
  });
  if (r != 0) return r;
  return done == TTdbReplaced::InPlace ? 0 : (done == TTdbReplaced::Unchanged ? 1 : 2);
}

int16_t TTdbIndexFile::Clear_Index() {
  return ChangeKeys([&] {
    FTree->Clear();
    SetItemCount(0);
  });
}

int16_t TTdbIndexFile::Suche_Index(void* Key) {
  // Key serves as both the search key and the buffer for the key found.
  return FindKey([&](uint16_t Size) { return FTree->Find(Key, Key, Size); });
}

int16_t TTdbIndexFile::Erster_Index(void* Key) {
  // Any result of the tree other than 0 is folded into 1.
  return FindKey([&](uint16_t Size) { return FTree->FindFirst(Key, Size) == 0 ? 0 : 1; });
}

int16_t TTdbIndexFile::Letzter_Index(void* Key) {
  return FindKey([&](uint16_t Size) { return FTree->FindLast(Key, Size); });
}

int16_t TTdbIndexFile::Naechster_Index(void* Key) {
  return StepKey(Key, Key, true);
}

int16_t TTdbIndexFile::Vorheriger_Index(void* Key) {
  return StepKey(Key, Key, false);
}

// From and To may be the same buffer, as in the two callers above, which replace the current key
// by its neighbour.
int16_t TTdbIndexFile::StepKey(const void* From, void* To, bool Up) {
  return FindKey([&](uint16_t Size) {
    return Up ? FTree->FindNext(From, To, Size) : FTree->FindPrev(From, To, Size);
  });
}

int16_t TTdbIndexFile::WalkKeys(const void* Lower, TTdbItemSink& Sink) {
  return FindKey([&](uint16_t Size) {
    FTree->WalkFrom(Lower, Sink, Size);
    return int16_t{0};
  });
}

namespace {

// The items of a bulk insert as runs in index order: a run ends before an
// item that sorts below the one delivered before it. Counts the items and
// tells the progress function.
class TBulkRuns final : public TTdbSortedItems {
 public:
  // Fetches the first item at once, so Item can be called right after construction. The two
  // functions are held by reference and must outlive this object.
  TBulkRuns(void* Param, int32_t KeySize, int32_t Count, const TTdbProgressFunc& ProgressFunc,
            const TTdbGetIndexItemFunc& GetIndexItemFunc, TVglFun Less, void* CompareParam)
      : FParam(Param),
        FCount(Count),
        FProgressFunc(ProgressFunc),
        FGetIndexItemFunc(GetIndexItemFunc),
        FLess(Less),
        FCompareParam(CompareParam),
        FItem(static_cast<size_t>(KeySize), 0),
        FPrev(static_cast<size_t>(KeySize), 0) {
    Fetch();
  }

  const uint8_t* Item(int32_t& Size) override {
    // At the end of a run the next item is already fetched but held back until NextRun, so none is
    // lost between runs.
    if (!FHas || FRunEnded) return nullptr;
    Size = FSize;
    return FItem.data();
  }
  void Advance() override {
    // Swapping keeps the last item for the comparison without copying it. Keys 3, 5, 5, 2, 9 give
    // the runs 3, 5, 5 and 2, 9: an equal key does not end a run, a smaller one does.
    std::swap(FItem, FPrev);
    Fetch();
    bool unique = false;
    FRunEnded = FHas && FLess(FItem.data(), FPrev.data(), FCompareParam, &kNoOptions, unique);
  }
  // Items are left after the run just read: start the next run.
  bool NextRun() {
    FRunEnded = false;
    return FHas;
  }
  int32_t Done() const { return FDone; }

 private:
  void Fetch() {
    bool ordered = false;
    FHas = FGetIndexItemFunc(FParam, FItem.data(), FSize, ordered);
    if (!FHas) return;
    // The buffers have the key size of the definition, so an item reported as longer cannot be
    // valid.
    if (FSize < 0 || FSize > static_cast<int32_t>(FItem.size())) TdbRaise(kTdbeValueOutOfRange);
    if (++FDone % kProgressStep == 0 && FProgressFunc) FProgressFunc(FDone, FCount);
  }

  void* FParam;
  int32_t FCount;
  const TTdbProgressFunc& FProgressFunc;
  const TTdbGetIndexItemFunc& FGetIndexItemFunc;
  TVglFun FLess;
  void* FCompareParam;
  std::vector<uint8_t> FItem;
  std::vector<uint8_t> FPrev;
  int32_t FSize = 0;
  int32_t FDone = 0;
  bool FHas = false;
  bool FRunEnded = false;
};

// The first items of a run, held back, then the rest of it.
class TPrefixedRun final : public TTdbSortedItems {
 public:
  // Ends holds running totals: items of 4, 6 and 5 bytes give 4, 10, 15, so the second starts at 4
  // and is 10 - 4 = 6 long. All three arguments are held by reference and must stay unchanged in
  // the meantime, apart from Rest moving on.
  TPrefixedRun(const std::vector<uint8_t>& Bytes, const std::vector<int32_t>& Ends,
               TTdbSortedItems& Rest)
      : FBytes(Bytes), FEnds(Ends), FRest(Rest) {}
  const uint8_t* Item(int32_t& Size) override {
    if (FNext == FEnds.size()) return FRest.Item(Size);
    const int32_t start = FNext == 0 ? 0 : FEnds[FNext - 1];
    Size = FEnds[FNext] - start;
    return FBytes.data() + start;
  }
  void Advance() override {
    if (FNext == FEnds.size())
      FRest.Advance();
    else
      ++FNext;
  }

 private:
  const std::vector<uint8_t>& FBytes;
  const std::vector<int32_t>& FEnds;
  TTdbSortedItems& FRest;
  size_t FNext = 0;
};

// A run this short goes into a tree that holds items by single inserts:
// rewriting the whole tree for it would cost more.
constexpr size_t kShortRun = 4096;

}  // namespace

// Splits the input into sorted runs and picks a way for each: bulk load into an empty tree, merge
// of a long run, or single inserts. Keys that went in before an exception stay in the tree.
int16_t TTdbIndexFile::BulkInsert(void* Param, int32_t Count, const TTdbProgressFunc& ProgressFunc,
                                  const TTdbGetIndexItemFunc& GetIndexItemFunc) {
  try {
    CheckOpen();
    if (ProgressFunc) ProgressFunc(0, Count);
    TBulkRuns runs(Param, FIndexDef->Size(), Count, ProgressFunc, GetIndexItemFunc,
                   FCompareFunction, CompareParam());
    // Trees of 16-bit page numbers take their keys one by one.
    const bool bulk = FBPlus || FTree->GetVersion() > 3;
    auto load = [&](TTdbSortedItems& Items) {
      return FBPlus ? static_cast<TTdbBPlusTree*>(FTree.get())->BulkLoad(Items)
                    : static_cast<TTdbBTree*>(FTree.get())->BulkLoad(Items);
    };
    std::vector<uint8_t> heldBytes;
    std::vector<int32_t> heldEnds;
    int32_t inserted = 0;
    do {
      int32_t size = 0;
      // An empty tree takes a run of any length by bulk load, since there is nothing to rewrite.
      if (bulk && GetItemCount() == 0) {
        SetItemCount(load(runs));
        // In a do loop, continue goes to the condition, so NextRun is still called and moves on to
        // the next run.
        continue;
      }
      // Hold the run's first items back: a short run is inserted item by
      // item, a long one merged with the tree.
      heldBytes.clear();
      heldEnds.clear();
      // Items are copied because the source reuses its two buffers as it advances. With 4096 items
      // in a run all are held and inserted singly; with 4097 the last one is still in runs, which
      // marks the run as long.
      for (const uint8_t* item = runs.Item(size); item != nullptr && heldEnds.size() < kShortRun;
           item = runs.Item(size)) {
        heldBytes.insert(heldBytes.end(), item, item + size);
        heldEnds.push_back(static_cast<int32_t>(heldBytes.size()));
        runs.Advance();
      }
      if (bulk && runs.Item(size) != nullptr) {
        TPrefixedRun run(heldBytes, heldEnds, runs);
        // The result of the load is added to the count, so it has to be the number of items
        // gained, not the total.
        SetItemCount(GetItemCount() + load(run));
        continue;
      }
      // Also reached by a long run when the tree has no bulk load. NextRun then simply carries on
      // with the same run, 4096 items at a time.
      for (size_t i = 0; i < heldEnds.size(); ++i) {
        const int32_t start = i == 0 ? 0 : heldEnds[i - 1];
        Insert(heldBytes.data() + start, static_cast<uint16_t>(heldEnds[i] - start));
        if (++inserted % kBulkFlushStep == 0 && !FReadOnly) FTree->Flush();
      }
    } while (runs.NextRun());
    if (ProgressFunc) ProgressFunc(Count, Count);
  } catch (const ETdbEngine& E) {
    // An engine error keeps its own code, unlike in the other methods; its handler must therefore
    // stand before the general ones.
    return FServices != nullptr ? FServices->SetLastError(E) : static_cast<int16_t>(-E.Code());
  } catch (const Exception& E) {
    return Error(kTdbeUnknownError, {E.Message()});
  } catch (const std::exception& E) {
    return Error(kTdbeUnknownError, {dwUtf8ToUtf16(E.what())});
  }
  return 0;
}

int16_t TTdbIndexFile::Flush() {
  // A file that is read-only or closed has nothing to write, which counts as success.
  if (FReadOnly || !FIsOpen) return 0;
  try {
    FTree->Flush();
  } catch (const std::exception&) {
    return Error(kTdbeIndexWriteError);
  }
  return 0;
}

// Unlike Flush, this and the next two methods let exceptions pass to the caller.
void TTdbIndexFile::Undo() {
  if (FTree) FTree->Undo();
}

void TTdbIndexFile::Update() {
  if (FTree) FTree->Update();
}

void TTdbIndexFile::UpdateDir() {
  if (FStorage->IsOpen()) FStorage->UpdateDir();
}

// ---------------------------------------------------------------------------
// Properties and helpers.

int32_t TTdbIndexFile::CalcPageSizeForCapacity(int32_t Capacity) const {
  return TTdbBTree::CalcPageSizeFor(FVersion, static_cast<uint16_t>(IndSize()), Capacity);
}

// The buffer belongs to the caller; without a definition it is empty.
std::vector<uint8_t> TTdbIndexFile::CreateLongIndexInfo() const {
  return std::vector<uint8_t>(static_cast<size_t>(IndSize()), 0);
}

// Buffers are made on first use and keep their content between calls. The pointer holds until the
// definition is replaced or the file is closed. A bad index or a missing definition gives null.
uint8_t* TTdbIndexFile::GetWorkInfo(int32_t Index) {
  if (Index < 0 || Index >= kTdbIndexWorkInfos || !FIndexDef) return nullptr;
  if (!FWorkInfos)
    FWorkInfos = std::make_unique<std::array<std::vector<uint8_t>, kTdbIndexWorkInfos>>();
  std::vector<uint8_t>& info = (*FWorkInfos)[static_cast<size_t>(Index)];
  if (info.empty()) info.assign(static_cast<size_t>(FIndexDef->Size()), 0);
  return info.data();
}

bool TTdbIndexFile::IsSameName(std::u16string_view Name) const {
  // Only the name passed in may carry an extension; FName is compared as it stands.
  return dwCompareText(WithoutIndexExtension(Name), FName) == 0;
}

bool TTdbIndexFile::MustBeUnique() const {
  return FIsPrimary || Unique();
}

bool TTdbIndexFile::Unique() const {
  return FIndexDef && FIndexDef->IsUnique();
}

// Changes the definition in memory only; page 0 gets the flag when NewStorage writes the
// definition. Without a definition the call has no effect.
void TTdbIndexFile::SetUnique(bool Value) {
  if (FIndexDef) FIndexDef->SetIsUnique(Value);
}

void TTdbIndexFile::SetPrimary(bool Value) {
  FIsPrimary = Value;
  // Taking the primary mark away again leaves the definition unique.
  if (Value) SetUnique(true);
}

bool TTdbIndexFile::Calculated() const {
  return FIsOpen && FIndexDef && FIndexDef->IsCalculated();
}

uint16_t TTdbIndexFile::Version() const {
  // The tree's version comes first, because Open picks it by the file and leaves FVersion as it
  // was.
  return FTree ? FTree->GetVersion() : FVersion;
}

int32_t TTdbIndexFile::IndSize() const {
  return FIndexDef ? FIndexDef->Size() : 0;
}

// FOnError, if set, takes the place of the services. The result is the negated code, so code 5
// returns -5. The arguments live only for the duration of the call, so a handler must copy what it
// wants to keep.
int16_t TTdbIndexFile::Error(int16_t Code, std::initializer_list<FormatArg> Args) {
  const std::span<const FormatArg> params(Args.begin(), Args.size());
  if (FOnError)
    FOnError(Code, params);
  else if (FServices != nullptr)
    FServices->SetLastError(Code, params);
  return static_cast<int16_t>(-Code);
}

}  // namespace tdb
