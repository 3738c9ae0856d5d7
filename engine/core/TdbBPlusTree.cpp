#include "engine/core/TdbBPlusTree.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUtils.h"

namespace tdb {

namespace {

// Header fields, from the tree's offset.
constexpr int32_t kHdrPageCount = 0;
constexpr int32_t kHdrHeight = 4;
constexpr int32_t kHdrRoot = 6;
constexpr int32_t kHdrFreeHead = 10;
constexpr int32_t kHdrPageSize = 14;
constexpr int32_t kHdrItemCount = 18;
constexpr int32_t kHeaderSize = 22;

constexpr int32_t kMaxPageSize = 65536;  // end offsets are 16 bits
constexpr int32_t kInnerItemOffset = 4;
constexpr int32_t kLeafItemOffset = 8;
// Fill percentages below which pages look for a neighbour to merge with.
constexpr int32_t kLeafMergeFill = 30;
constexpr int32_t kInnerMergeFill = 50;

uint16_t Load16(const uint8_t* P, int32_t Offset) {
  return static_cast<uint16_t>(TdwMemory::ReadInt16(P, Offset));
}
void Store16(uint8_t* P, int32_t Offset, int32_t Value) {
  TdwMemory::WriteInt16(P, Offset, static_cast<int16_t>(Value));
}

// A slotted page in memory. Every count and end offset taken from it is
// checked against the page; damage raises ETdbEngine 95.
struct TSlots {
  uint8_t* P;
  int32_t S;   // page size
  int32_t Io;  // item offset
  const TTdbClientStorage* Storage;

  [[noreturn, gnu::cold]] void Corrupt() const { TdbRaise(kTdbeIndexCorrupt, Storage->Name()); }

  // The readers a walk's step takes for every item are always inlined: the
  // compiler otherwise leaves them as calls in a unit this large.
  [[gnu::always_inline]] int32_t SlotPos(int32_t I) const { return S - 4 - 2 * I; }
  [[gnu::always_inline]] int32_t Count() const {
    const int32_t n = Load16(P, S - 2);
    if (n > (S - 2 - Io) / 2) Corrupt();
    return n;
  }
  void SetCount(int32_t N) { Store16(P, S - 2, N); }
  // End of item I of N: inside the item area.
  [[gnu::always_inline]] int32_t End(int32_t I, int32_t N) const {
    const int32_t e = Load16(P, SlotPos(I));
    if (e < Io || e > S - 2 - 2 * N) Corrupt();
    return e;
  }
  [[gnu::always_inline]] int32_t Start(int32_t I, int32_t N) const {
    return I == 0 ? Io : End(I - 1, N);
  }
  int32_t DataEnd(int32_t N) const { return N == 0 ? Io : End(N - 1, N); }
  // Start and size of item I of N.
  [[gnu::always_inline]] int32_t Item(int32_t I, int32_t N, int32_t& Size) const {
    const int32_t s = Start(I, N);
    const int32_t e = End(I, N);
    if (e < s) Corrupt();
    Size = e - s;
    return s;
  }
  int32_t FreeSpace(int32_t N) const { return S - 2 * N - DataEnd(N) - 2; }

  // The bytes an insert or a delete wrote: items From to To and the slots
  // from SlotsFrom to the end of the page, the free space between untouched.
  struct TWritten {
    int32_t From;
    int32_t To;
    int32_t SlotsFrom;
  };
  // What inserting Len bytes as item I writes, told before it writes.
  // Raises where the page cannot take them.
  TWritten InsertSpan(int32_t I, int32_t Len) const {
    const int32_t n = Count();
    if (I < 0 || I > n) Corrupt();
    const int32_t start = I == n ? DataEnd(n) : Start(I, n);
    const int32_t dataEnd = DataEnd(n);
    if (start > dataEnd || dataEnd + Len > SlotPos(n)) Corrupt();
    return {start, dataEnd + Len, SlotPos(n)};
  }
  // Inserts KeySize bytes of Key and TailSize bytes of Tail (zeros without
  // one) as item I. requires: room for them and a slot.
  TWritten Insert(int32_t I, const void* Key, int32_t KeySize, const void* Tail, int32_t TailSize) {
    const int32_t n = Count();
    const int32_t len = KeySize + TailSize;
    const TWritten written = InsertSpan(I, len);
    const int32_t start = written.From;
    const int32_t dataEnd = written.To - len;
    std::memmove(P + start + len, P + start, static_cast<size_t>(dataEnd - start));
    std::memcpy(P + start, Key, static_cast<size_t>(KeySize));
    if (Tail != nullptr)
      std::memcpy(P + start + KeySize, Tail, static_cast<size_t>(TailSize));
    else
      std::memset(P + start + KeySize, 0, static_cast<size_t>(TailSize));
    for (int32_t j = n; j > I; --j)
      Store16(P, SlotPos(j), Load16(P, SlotPos(j - 1)) + len);
    Store16(P, SlotPos(I), start + len);
    SetCount(n + 1);
    return written;
  }
  // What deleting item I writes, told before it writes. Raises where the
  // page does not hold the item.
  TWritten DeleteSpan(int32_t I) const {
    const int32_t n = Count();
    if (I < 0 || I >= n) Corrupt();
    int32_t size;
    const int32_t start = Item(I, n, size);
    const int32_t dataEnd = DataEnd(n);
    if (dataEnd < start + size) Corrupt();
    return {start, dataEnd - size, SlotPos(n - 1)};
  }
  TWritten Delete(int32_t I) {
    const int32_t n = Count();
    const TWritten written = DeleteSpan(I);
    const int32_t start = written.From;
    const int32_t size = End(I, n) - start;
    std::memmove(P + start, P + start + size, static_cast<size_t>(written.To - start));
    for (int32_t j = I; j < n - 1; ++j)
      Store16(P, SlotPos(j), Load16(P, SlotPos(j + 1)) - size);
    SetCount(n - 1);
    return written;
  }
  // Moves items Keep..n-1 into the empty page Dest of the same kind.
  void MoveTo(TSlots& Dest, int32_t Keep) {
    const int32_t n = Count();
    if (Keep < 0 || Keep > n) Corrupt();
    const int32_t start = Keep == n ? DataEnd(n) : Start(Keep, n);
    const int32_t dataEnd = DataEnd(n);
    if (start > dataEnd) Corrupt();
    std::memcpy(Dest.P + Dest.Io, P + start, static_cast<size_t>(dataEnd - start));
    for (int32_t j = 0; j < n - Keep; ++j)
      Store16(Dest.P, Dest.SlotPos(j), Load16(P, SlotPos(Keep + j)) - start + Dest.Io);
    Dest.SetCount(n - Keep);
    SetCount(Keep);
  }
  // Appends every item of Source (a page of the same kind).
  void Append(const TSlots& Source) {
    const int32_t n = Count();
    const int32_t m = Source.Count();
    const int32_t dataEnd = DataEnd(n);
    const int32_t len = Source.DataEnd(m) - Source.Io;
    if (dataEnd + len + 2 * (n + m) + 2 > S) Corrupt();
    std::memcpy(P + dataEnd, Source.P + Source.Io, static_cast<size_t>(len));
    for (int32_t j = 0; j < m; ++j)
      Store16(P, SlotPos(n + j), Load16(Source.P, Source.SlotPos(j)) - Source.Io + dataEnd);
    SetCount(n + m);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Page objects

class TTdbBPlusPage {
 public:
  TTdbBPlusPage(TTdbBPlusTree& Tree, int32_t ItemOffset)
      : FTree(Tree), FStoragePage(Tree.FStorage->CreatePageSite()), FItemOffset(ItemOffset) {}
  virtual ~TTdbBPlusPage() = default;
  TTdbBPlusPage(const TTdbBPlusPage&) = delete;
  TTdbBPlusPage& operator=(const TTdbBPlusPage&) = delete;

  bool IsLeaf() const { return FItemOffset == kLeafItemOffset; }
  int32_t PageNo() const { return FStoragePage->PageNo(); }
  TTdbStoragePageSite& Site() { return *FStoragePage; }

  void CreatePage(int32_t PageNo) {
    FStoragePage->InitPage(PageNo);
    InitializePage();
  }
  void LoadPage(int32_t PageNo) { FStoragePage->LoadPage(PageNo); }
  void UnloadPage() { FStoragePage->UnloadPage(); }

  [[gnu::always_inline]] TSlots Slots() { return SlotsOf(*FStoragePage); }
  [[gnu::always_inline]] TSlots SlotsOf(TTdbStoragePageSite& Site) const {
    return TSlots{Site.Memory(), FTree.FPageSize, FItemOffset, FTree.FStorage};
  }
  int32_t Count() { return Slots().Count(); }
  // Address and size of item KeyIndex; a size above the largest item a
  // page takes (a separator has its child number too) is damage.
  const uint8_t* ItemAddress(int32_t KeyIndex, int32_t& Size) {
    TSlots s = Slots();
    const int32_t start = s.Item(KeyIndex, s.Count(), Size);
    if (Size > TTdbBPlusTree::MaxItemSize(s.S) + (IsLeaf() ? 0 : 4)) s.Corrupt();
    return s.P + start;
  }
  const uint8_t* ItemAddress(int32_t KeyIndex) {
    int32_t size;
    return ItemAddress(KeyIndex, size);
  }
  // (data end + slots + count) in percent of the page.
  int32_t Fill() {
    TSlots s = Slots();
    const int32_t n = s.Count();
    return (s.DataEnd(n) + 2 * n + 2) * 100 / s.S;
  }

  virtual uint16_t GetKeySize(int32_t /*KeyIndex*/) { return 0; }
  virtual void MoveKeysTo(TTdbStoragePageSite& Dest, int32_t Keep) {
    TSlots dest = SlotsOf(Dest);
    Dest.ModifyBefore();
    FStoragePage->ModifyBefore();
    Slots().MoveTo(dest, Keep);
  }
  virtual void AppendPage(TTdbStoragePageSite& Source) {
    FStoragePage->ModifyBefore();
    Slots().Append(SlotsOf(Source));
  }
  virtual bool CanInsert(int32_t KeySize) = 0;
  virtual bool CanMerge(int32_t ParentKeySize, TTdbStoragePageSite& PageSite) = 0;
  virtual void InitializePage() {
    FStoragePage->ModifyBefore();
    Slots().SetCount(0);
  }
  virtual void InsertKey(int32_t KeyIndex, const void* Key, const void* Data, int32_t KeySize) = 0;

  // Copies item KeyIndex (all its bytes) into Item; its size.
  int32_t GetItem(int32_t KeyIndex, void* Item) {
    int32_t size;
    const uint8_t* item = ItemAddress(KeyIndex, size);
    std::memmove(Item, item, static_cast<size_t>(size));
    return size;
  }
  void DeleteKey(int32_t KeyIndex) {
    ModifyBefore(Slots().DeleteSpan(KeyIndex));
    Slots().Delete(KeyIndex);
  }
  // Size bytes of Item over item KeyIndex, which is Size bytes long.
  void OverwriteItem(int32_t KeyIndex, const void* Item, int32_t Size) {
    TSlots s = Slots();
    FStoragePage->CopyFrom(Item, 0, s.Start(KeyIndex, s.Count()), Size);
  }
  // The number of items not above Key.
  int32_t FindKeyIndex(const void* Key) {
    TSlots s = Slots();
    const int32_t n = s.Count();
    int32_t lo = -1;
    int32_t hi = n;
    while (lo + 1 < hi) {
      const int32_t mid = (lo + hi) / 2;
      if (FTree.IsLess(Key, s.P + s.Start(mid, n)))
        hi = mid;
      else
        lo = mid;
    }
    return hi;
  }
  // The number of items below Key.
  int32_t FindLowerKeyIndex(const void* Key) {
    TSlots s = Slots();
    const int32_t n = s.Count();
    int32_t lo = -1;
    int32_t hi = n;
    while (lo + 1 < hi) {
      const int32_t mid = (lo + hi) / 2;
      if (FTree.IsLess(s.P + s.Start(mid, n), Key))
        lo = mid;
      else
        hi = mid;
    }
    return hi;
  }

 protected:
  void Insert(int32_t KeyIndex, const void* Key, int32_t KeySize, const void* Tail,
              int32_t TailSize) {
    ModifyBefore(Slots().InsertSpan(KeyIndex, KeySize + TailSize));
    Slots().Insert(KeyIndex, Key, KeySize, Tail, TailSize);
  }
  // The bytes that are about to be written: their old bytes are kept.
  void ModifyBefore(const TSlots::TWritten& Written) {
    FStoragePage->ModifyBefore(Written.From, Written.To - Written.From);
    FStoragePage->ModifyBefore(Written.SlotsFrom, FTree.FPageSize - Written.SlotsFrom);
  }
  // A page number read from a page: 0 (when allowed) or a page of the tree.
  int32_t CheckedPageNo(int32_t PageNo, bool ZeroAllowed) {
    if ((PageNo == 0 && ZeroAllowed) || (PageNo >= 1 && PageNo < FTree.HeaderPageCount()))
      return PageNo;
    FTree.RaiseCorrupt();
  }

  TTdbBPlusTree& FTree;
  std::unique_ptr<TTdbStoragePageSite> FStoragePage;
  int32_t FItemOffset;
};

class TTdbBPlusInnerPage final : public TTdbBPlusPage {
 public:
  explicit TTdbBPlusInnerPage(TTdbBPlusTree& Tree) : TTdbBPlusPage(Tree, kInnerItemOffset) {}

  uint16_t GetKeySize(int32_t KeyIndex) override {
    int32_t size;
    ItemAddress(KeyIndex, size);
    if (size < 4) FTree.RaiseCorrupt();
    return static_cast<uint16_t>(size - 4);
  }
  // The new page's child 0 is the child behind item Keep - 1.
  void MoveKeysTo(TTdbStoragePageSite& Dest, int32_t Keep) override {
    Dest.WriteInt32(0, GetChildPageNo(Keep));
    TTdbBPlusPage::MoveKeysTo(Dest, Keep);
  }
  bool CanInsert(int32_t KeySize) override {
    TSlots s = Slots();
    return s.FreeSpace(s.Count()) >= KeySize + 6;
  }
  bool CanMerge(int32_t ParentKeySize, TTdbStoragePageSite& PageSite) override {
    TSlots s = Slots();
    TSlots o = SlotsOf(PageSite);
    const int32_t n = s.Count();
    const int32_t m = o.Count();
    return s.S >= ParentKeySize + s.DataEnd(n) + (o.DataEnd(m) - o.Io) + 2 * (n + m) + 8;
  }
  void InitializePage() override {
    TTdbBPlusPage::InitializePage();
    FStoragePage->WriteInt32(0, 0);
  }
  // Data: the 4 bytes of the child right of the key.
  void InsertKey(int32_t KeyIndex, const void* Key, const void* Data, int32_t KeySize) override {
    Insert(KeyIndex, Key, KeySize, Data, 4);
  }

  // Child KeyIndex: 0 below separator 0, else the child stored behind
  // separator KeyIndex - 1.
  int32_t GetChildPageNo(int32_t KeyIndex) {
    if (KeyIndex == 0) return CheckedPageNo(FStoragePage->ReadInt32(0), false);
    TSlots s = Slots();
    int32_t size;
    const int32_t start = s.Item(KeyIndex - 1, s.Count(), size);
    if (size < 4) s.Corrupt();
    return CheckedPageNo(TdwMemory::ReadInt32(s.P, start + size - 4), false);
  }
  void SetChildPageNo(int32_t PageNo) { FStoragePage->WriteInt32(0, PageNo); }
};

class TTdbBPlusLeafPage final : public TTdbBPlusPage {
 public:
  explicit TTdbBPlusLeafPage(TTdbBPlusTree& Tree)
      : TTdbBPlusPage(Tree, kLeafItemOffset),
        FValueSize(Tree.FValueSize),
        FWorkPageSite(Tree.FStorage->CreatePageSite()) {}

  uint16_t GetKeySize(int32_t KeyIndex) override {
    int32_t size;
    ItemAddress(KeyIndex, size);
    if (size < FValueSize) FTree.RaiseCorrupt();
    return static_cast<uint16_t>(size - FValueSize);
  }
  // Links the new leaf in behind this one.
  void MoveKeysTo(TTdbStoragePageSite& Dest, int32_t Keep) override {
    const int32_t next = NextPage();
    const int32_t dest = Dest.PageNo();
    Dest.WriteInt32(0, PageNo());
    Dest.WriteInt32(4, next);
    if (next != 0) {
      FWorkPageSite->LoadPage(next);
      FWorkPageSite->WriteInt32(0, dest);
      FWorkPageSite->UnloadPage();
    }
    FStoragePage->WriteInt32(4, dest);
    TTdbBPlusPage::MoveKeysTo(Dest, Keep);
  }
  // Takes over Source's next link; the leaf behind it points back here.
  void AppendPage(TTdbStoragePageSite& Source) override {
    TTdbBPlusPage::AppendPage(Source);
    const int32_t next = CheckedPageNo(Source.ReadInt32(4), true);
    FStoragePage->WriteInt32(4, next);
    if (next != 0) {
      FWorkPageSite->LoadPage(next);
      FWorkPageSite->WriteInt32(0, PageNo());
      FWorkPageSite->UnloadPage();
    }
  }
  bool CanInsert(int32_t KeySize) override {
    TSlots s = Slots();
    return s.FreeSpace(s.Count()) >= KeySize + FValueSize + 2;
  }
  bool CanMerge(int32_t /*ParentKeySize*/, TTdbStoragePageSite& PageSite) override {
    TSlots s = Slots();
    TSlots o = SlotsOf(PageSite);
    const int32_t n = s.Count();
    const int32_t m = o.Count();
    return s.S >= s.DataEnd(n) + (o.DataEnd(m) - o.Io) + 2 * (n + m) + 2;
  }
  void InitializePage() override {
    TTdbBPlusPage::InitializePage();
    FStoragePage->WriteInt32(0, 0);
    FStoragePage->WriteInt32(4, 0);
  }
  // Data: FValueSize value bytes (zeros when null).
  void InsertKey(int32_t KeyIndex, const void* Key, const void* Data, int32_t KeySize) override {
    Insert(KeyIndex, Key, KeySize, Data, FValueSize);
  }

  int32_t NextPage() { return CheckedPageNo(FStoragePage->ReadInt32(4), true); }
  int32_t PrevPage() { return CheckedPageNo(FStoragePage->ReadInt32(0), true); }

 private:
  uint16_t FValueSize;
  std::unique_ptr<TTdbStoragePageSite> FWorkPageSite;  // the neighbour leaf
};

// ---------------------------------------------------------------------------
// The tree

TTdbBPlusTree::TTdbBPlusTree(TTdbClientStorage& Storage, uint16_t /*Version*/, uint16_t Offset,
                             TVglFun CompareFunction)
    : TTdbTreeBase(Storage, Offset), FOnIsLess(CompareFunction) {}

TTdbBPlusTree::TTdbBPlusTree(TTdbClientStorage& Storage, const TTdbBPlusTree& Source)
    : TTdbTreeBase(Storage, Source.FOffset),
      FOnIsLess(Source.FOnIsLess),
      FDistinctItems(Source.FDistinctItems) {}

TTdbBPlusTree::~TTdbBPlusTree() {
  // Level objects first: their sites leave their tiles.
  FPages.clear();
}

std::unique_ptr<TTdbTreeBase> TTdbBPlusTree::Clone(TTdbClientStorage& Storage) const {
  return std::make_unique<TTdbBPlusTree>(Storage, *this);
}

int32_t TTdbBPlusTree::CalcPageSize(uint16_t, uint16_t MaxKeySize, int32_t) const {
  constexpr int32_t kPageSize = 4096;
  if (MaxKeySize > MaxItemSize(kPageSize))
    TdbRaise(kTdbeIndexDataTooLarge,
             Format(u"%d > %d", {int32_t{MaxKeySize}, MaxItemSize(kPageSize)}));
  return kPageSize;
}

void TTdbBPlusTree::RaiseNotOpen() {
  dwPreconditionFailed(u"The B+ tree is not open");
}

// ---------------------------------------------------------------------------
// Header

int32_t TTdbBPlusTree::PageCount() {
  const int32_t count = FHeaderPageSite->ReadInt32(FOffset + kHdrPageCount);
  if (count < 1 || count > FStorage->PageCount()) RaiseCorrupt();
  return count;
}

int32_t TTdbBPlusTree::RootPage() {
  return FHeaderPageSite->ReadInt32(FOffset + kHdrRoot);
}

int32_t TTdbBPlusTree::FreePageHead() {
  return FHeaderPageSite->ReadInt32(FOffset + kHdrFreeHead);
}

int32_t TTdbBPlusTree::Height() {
  const int32_t height = CheckedHeight(FHeaderPageSite->ReadInt16(FOffset + kHdrHeight));
  if (height > 0) {
    const int32_t root = RootPage();
    if (root < 1 || root >= PageCount()) RaiseCorrupt();
  }
  FHeight = height;
  return height;
}

int32_t TTdbBPlusTree::HeaderPageCount() {
  return FHeaderPageSite->ReadInt32(FOffset + kHdrPageCount);
}

void TTdbBPlusTree::SetHeight(int32_t Value) {
  FHeaderPageSite->WriteInt16(FOffset + kHdrHeight, static_cast<int16_t>(Value));
  FHeight = Value;
}
void TTdbBPlusTree::SetPageCount(int32_t Value) {
  FHeaderPageSite->WriteInt32(FOffset + kHdrPageCount, Value);
}
void TTdbBPlusTree::SetRootPage(int32_t Value) {
  FHeaderPageSite->WriteInt32(FOffset + kHdrRoot, Value);
}
void TTdbBPlusTree::SetFreePageHead(int32_t Value) {
  FHeaderPageSite->WriteInt32(FOffset + kHdrFreeHead, Value);
}
void TTdbBPlusTree::SetItemCount(int32_t Value) {
  FHeaderPageSite->WriteInt32(FOffset + kHdrItemCount, Value);
}

uint16_t TTdbBPlusTree::GetHeight() {
  return IsOpen() ? static_cast<uint16_t>(Height()) : 0;
}

int32_t TTdbBPlusTree::GetItemCount() {
  return IsOpen() ? FHeaderPageSite->ReadInt32(FOffset + kHdrItemCount) : 0;
}

bool TTdbBPlusTree::IsEmpty() {
  return Height() == 0;
}

// ---------------------------------------------------------------------------
// Levels and navigation

void TTdbBPlusTree::EnsureLevels(int32_t Count) {
  if (static_cast<int32_t>(FPages.size()) >= Count) return;
  FPages.resize(Count);
  FChildIndex.resize(Count, 0);
  FSeparators.resize(Count);
  for (auto& separator : FSeparators)
    separator.resize(MaxItemSize(FPageSize));
}

TTdbBPlusPage& TTdbBPlusTree::Level(int32_t Index, bool Leaf) {
  auto& page = FPages[Index];
  if (!page || page->IsLeaf() != Leaf) {
    if (Leaf)
      page = std::make_unique<TTdbBPlusLeafPage>(*this);
    else
      page = std::make_unique<TTdbBPlusInnerPage>(*this);
  }
  return *page;
}

TTdbBPlusInnerPage& TTdbBPlusTree::Inner(int32_t Index) {
  return static_cast<TTdbBPlusInnerPage&>(*FPages[Index]);
}

TTdbBPlusLeafPage& TTdbBPlusTree::Leaf() {
  return static_cast<TTdbBPlusLeafPage&>(*FPages[FHeight - 1]);
}

void TTdbBPlusTree::UnloadLevels() {
  for (auto& page : FPages)
    if (page) page->UnloadPage();
}

int32_t TTdbBPlusTree::Descend(const void* Key, bool Upper) {
  ++FDescents;
  FFoundHeight = 0;
  const int32_t height = Height();
  EnsureLevels(height);
  FLeafBudget = HeaderPageCount();
  int32_t pageNo = RootPage();
  for (int32_t level = 0;; ++level) {
    const bool leaf = level == height - 1;
    TTdbBPlusPage& page = Level(level, leaf);
    page.LoadPage(pageNo);
    const int32_t pos = Upper ? page.FindKeyIndex(Key) : page.FindLowerKeyIndex(Key);
    if (leaf) return pos;
    pageNo = Inner(level).GetChildPageNo(pos);
    FChildIndex[level + 1] = pos;
  }
}

int32_t TTdbBPlusTree::DescendEdge(bool Last) {
  ++FDescents;
  FFoundHeight = 0;
  const int32_t height = Height();
  EnsureLevels(height);
  FLeafBudget = HeaderPageCount();
  int32_t pageNo = RootPage();
  for (int32_t level = 0;; ++level) {
    const bool leaf = level == height - 1;
    TTdbBPlusPage& page = Level(level, leaf);
    page.LoadPage(pageNo);
    const int32_t pos = Last ? page.Count() : 0;
    if (leaf) return pos;
    pageNo = Inner(level).GetChildPageNo(pos);
    FChildIndex[level + 1] = pos;
  }
}

int32_t TTdbBPlusTree::DescendAfterFind(const void* Key, bool Upper) {
  const int32_t found = FFoundHeight;
  FFoundHeight = 0;
  // The path is checked as the pages are now, and Key must lie strictly
  // inside the leaf: then no separator above it equals Key, and a search
  // from the root would come down the same way.
  if (found > 0 && Height() == found && static_cast<int32_t>(FPages.size()) >= found &&
      FPages[found - 1] && FPages[found - 1]->IsLeaf() && PathHolds()) {
    TTdbBPlusLeafPage& leaf = Leaf();
    const int32_t n = leaf.Count();
    const int32_t at = FFoundPos;
    FLeafBudget = HeaderPageCount();
    // Mostly Key goes where the Find stopped: the item before lies below
    // Key, the Find's item above it (Upper) or not below it, and one of the
    // leaf's items above it.
    if (at >= 1 && at < n && IsLess(leaf.ItemAddress(at - 1), Key) &&
        (Upper ? IsLess(Key, leaf.ItemAddress(at))
               : !IsLess(leaf.ItemAddress(at), Key) && IsLess(Key, leaf.ItemAddress(n - 1))))
      return at;
    if (n >= 2 && IsLess(leaf.ItemAddress(0), Key) && IsLess(Key, leaf.ItemAddress(n - 1)))
      return Upper ? leaf.FindKeyIndex(Key) : leaf.FindLowerKeyIndex(Key);
  }
  return Descend(Key, Upper);
}

void TTdbBPlusTree::SpendLeafStep() {
  // A walk reaches no more leaves than the file has pages; pages shared
  // through damage would otherwise make it endless in practice.
  if (--FLeafBudget < 0) RaiseCorrupt();
}

bool TTdbBPlusTree::NextLeaf() {
  SpendLeafStep();
  const int32_t height = FHeight;
  int32_t level = height - 1;
  while (level > 0 && FChildIndex[level] >= FPages[level - 1]->Count())
    --level;
  if (level == 0) return false;
  int32_t pageNo = Inner(level - 1).GetChildPageNo(++FChildIndex[level]);
  for (;; ++level) {
    FPages[level]->LoadPage(pageNo);
    if (level == height - 1) return true;
    pageNo = Inner(level).GetChildPageNo(0);
    FChildIndex[level + 1] = 0;
  }
}

bool TTdbBPlusTree::PrevLeaf() {
  SpendLeafStep();
  const int32_t height = FHeight;
  int32_t level = height - 1;
  while (level > 0 && FChildIndex[level] == 0)
    --level;
  if (level == 0) return false;
  int32_t pageNo = Inner(level - 1).GetChildPageNo(--FChildIndex[level]);
  for (;; ++level) {
    FPages[level]->LoadPage(pageNo);
    if (level == height - 1) return true;
    const int32_t last = FPages[level]->Count();
    pageNo = Inner(level).GetChildPageNo(last);
    FChildIndex[level + 1] = last;
  }
}

bool TTdbBPlusTree::ItemAtOrAfter(int32_t& Pos) {
  const int32_t leafLevel = FHeight - 1;
  while (Pos >= FPages[leafLevel]->Count()) {
    if (!NextLeaf()) return false;
    Pos = 0;
  }
  return true;
}

bool TTdbBPlusTree::ItemBefore(int32_t& Pos) {
  const int32_t leafLevel = FHeight - 1;
  while (Pos == 0) {
    if (!PrevLeaf()) return false;
    Pos = FPages[leafLevel]->Count();
  }
  return true;
}

int32_t TTdbBPlusTree::CopyItem(int32_t Index, void* Buffer, uint16_t BufferSize, bool KeyOnly) {
  TTdbBPlusLeafPage& leaf = Leaf();
  int32_t size;
  const uint8_t* item = leaf.ItemAddress(Index, size);
  if (KeyOnly) size = leaf.GetKeySize(Index);
  CopyBytes(item, size, Buffer, BufferSize);
  return size;
}

void TTdbBPlusTree::RaiseTooLarge(int32_t Size, uint16_t BufferSize) {
  TdbRaise(kTdbeIndexDataTooLarge, Format(u"%d > %d", {Size, int32_t{BufferSize}}));
}

bool TTdbBPlusTree::WalkContinues(const void* Item) {
  if (FWalkPage == 0 || FWalkHeight != FHeight || static_cast<int32_t>(FPages.size()) < FHeight)
    return false;
  TTdbBPlusPage* leaf = FPages[FHeight - 1].get();
  // Another session's change shows in the item count: search again then.
  // A freed leaf holds no items, and one cut off the file lies beyond it.
  if (leaf == nullptr || !leaf->IsLeaf() || leaf->PageNo() != FWalkPage ||
      GetItemCount() != FWalkItemCount || FWalkPage >= PageCount())
    return false;
  TSlots s = leaf->Slots();
  const int32_t n = s.Count();
  if (FWalkPos >= n) return false;
  int32_t size;
  const int32_t start = s.Item(FWalkPos, n, size);
  // Bytes of another size are another item, and Item holds no more.
  return size == FWalkSize && std::memcmp(s.P + start, Item, static_cast<size_t>(size)) == 0;
}

bool TTdbBPlusTree::PathHolds() {
  // Each page is read as it is now: another session may have split,
  // merged or freed pages since the walk came down.
  if (FPages.empty() || !FPages[0] || FPages[0]->PageNo() != RootPage()) return false;
  for (int32_t level = 0; level + 1 < FHeight; ++level) {
    TTdbBPlusPage* parent = FPages[level].get();
    TTdbBPlusPage* child = FPages[level + 1].get();
    if (parent == nullptr || child == nullptr || parent->IsLeaf()) return false;
    const int32_t index = FChildIndex[level + 1];
    if (index < 0 || index > parent->Count() ||
        Inner(level).GetChildPageNo(index) != child->PageNo())
      return false;
  }
  return true;
}

void TTdbBPlusTree::RememberWalk(int32_t Pos, bool Continued) {
  Leaf().ItemAddress(Pos, FWalkSize);
  FWalkPage = Leaf().PageNo();
  FWalkHeight = FHeight;
  FWalkPos = Pos;
  FWalkItemCount = GetItemCount();
  FWalkPageCount = HeaderPageCount();
  CountWalkStep(Continued);
}

void TTdbBPlusTree::CountWalkStep(bool Continued) {
  FWalkSteps = Continued ? FWalkSteps + 1 : 1;
  // Items whose keys reach beyond their bytes can make each step look
  // larger than the last for ever; no walk delivers more items than the
  // pages can hold. The page count is read again only when the walk gets
  // there.
  if (FWalkSteps > FWalkStepLimit || !Continued) {
    FWalkStepLimit = int64_t{PageCount() - 1} * ((FPageSize - kLeafItemOffset - 2) / 2);
    if (FWalkSteps > FWalkStepLimit) RaiseCorrupt();
  }
}

bool TTdbBPlusTree::StepInLeaf(const void* Item, void* Dest, uint16_t DestSize, bool Up) {
  if (!FDistinctItems || FWalkPage == 0 || static_cast<int32_t>(FPages.size()) < FWalkHeight)
    return false;
  const uint8_t* header = FHeaderPageSite->Memory() + FOffset;
  if (TdwMemory::ReadInt16(header, kHdrHeight) != FWalkHeight ||
      TdwMemory::ReadInt32(header, kHdrItemCount) != FWalkItemCount ||
      TdwMemory::ReadInt32(header, kHdrPageCount) != FWalkPageCount)
    return false;
  TTdbBPlusPage* leaf = FPages[FWalkHeight - 1].get();
  if (leaf == nullptr || !leaf->IsLeaf() || leaf->PageNo() != FWalkPage) return false;
  TSlots s = leaf->Slots();
  const int32_t n = s.Count();
  if (FWalkPos >= n) return false;
  int32_t size;
  const int32_t start = s.Item(FWalkPos, n, size);
  if (size != FWalkSize || std::memcmp(s.P + start, Item, static_cast<size_t>(size)) != 0)
    return false;
  const int32_t to = Up ? FWalkPos + 1 : FWalkPos - 1;
  if (to < 0 || to >= n) return StepToSiblingLeaf(Item, Dest, DestSize, Up);
  // Every item differs from Item, and the leaf is in order: the item beside
  // it is the step. The two share a bound.
  const int32_t toStart = Up ? start + size : s.Start(to, n);
  const int32_t toSize = Up ? s.End(to, n) - toStart : start - toStart;
  if (toSize < 0 || toSize > MaxItemSize(FPageSize)) s.Corrupt();
  CopyBytes(s.P + toStart, toSize, Dest, DestSize);
  FHeight = FWalkHeight;
  FWalkPos = to;
  FWalkSize = toSize;
  CountWalkStep(true);
  return true;
}

bool TTdbBPlusTree::StepToSiblingLeaf(const void* Item, void* Dest, uint16_t DestSize, bool Up) {
  const int32_t leafLevel = FWalkHeight - 1;
  if (leafLevel == 0) return false;
  TTdbBPlusPage* parentPage = FPages[leafLevel - 1].get();
  if (parentPage == nullptr || parentPage->IsLeaf()) return false;
  TTdbBPlusInnerPage& parent = Inner(leafLevel - 1);
  // The parent still names the walk's leaf where the walk came down: a
  // page freed since holds no children, one that lost a child before the
  // leaf names another page there.
  const int32_t index = FChildIndex[leafLevel];
  const int32_t to = Up ? index + 1 : index - 1;
  const int32_t last = parent.Count();
  if (index < 0 || index > last || to < 0 || to > last || parent.GetChildPageNo(index) != FWalkPage)
    return false;
  TTdbBPlusPage& leaf = *FPages[leafLevel];
  leaf.LoadPage(parent.GetChildPageNo(to));
  const int32_t n = leaf.Count();
  const int32_t pos = Up ? 0 : n - 1;
  if (n > 0) {
    int32_t size;
    const uint8_t* item = leaf.ItemAddress(pos, size);
    // Only a step that goes on in the walk's direction is taken; anything
    // else is left to the walk along the whole path, which tells damage.
    if (Up ? IsLess(Item, item) : IsLess(item, Item)) {
      CopyBytes(item, size, Dest, DestSize);
      FChildIndex[leafLevel] = to;
      FHeight = FWalkHeight;
      FWalkPage = leaf.PageNo();
      FWalkPos = pos;
      FWalkSize = size;
      CountWalkStep(true);
      return true;
    }
  }
  leaf.LoadPage(FWalkPage);
  return false;
}

int16_t TTdbBPlusTree::Find(const void* Item, void* FoundItem, uint16_t FoundSize) {
  CheckOpen();
  FWalkPage = 0;
  if (Height() == 0) return 1;
  int32_t pos = Descend(Item, false);
  // A unique check or a lookup before a change of the same key: the
  // change finds the leaf on the path this search leaves.
  FFoundHeight = FHeight;
  if (ItemAtOrAfter(pos)) {
    FFoundPos = pos;
    CopyItem(pos, FoundItem, FoundSize, true);
    RememberWalk(pos, false);
    return 0;
  }
  // Nothing at or above Item: the buffer gets the last item.
  FFoundHeight = 0;
  if (ItemBefore(pos)) CopyItem(pos - 1, FoundItem, FoundSize, true);
  return 1;
}

int16_t TTdbBPlusTree::FindEdge(bool Last, void* Item, uint16_t MaxSize) {
  CheckOpen();
  FWalkPage = 0;
  if (Height() == 0) return 1;
  int32_t pos = DescendEdge(Last);
  if (!(Last ? ItemBefore(pos) : ItemAtOrAfter(pos))) return 1;
  if (Last) --pos;
  CopyItem(pos, Item, MaxSize, false);
  RememberWalk(pos, false);
  return 0;
}

int16_t TTdbBPlusTree::FindFirst(void* Item, uint16_t MaxSize) {
  return FindEdge(false, Item, MaxSize);
}

int16_t TTdbBPlusTree::FindLast(void* Item, uint16_t MaxSize) {
  return FindEdge(true, Item, MaxSize);
}

int16_t TTdbBPlusTree::FindNext(const void* Item, void* SuccItem, uint16_t SuccSize) {
  CheckOpen();
  if (StepInLeaf(Item, SuccItem, SuccSize, true)) return 0;
  if (Height() == 0) return 1;
  const bool continued = WalkContinues(Item);
  if (continued) {
    // A walk's step inside the leaf: the first item above Item behind it.
    TTdbBPlusLeafPage& leaf = Leaf();
    const int32_t n = leaf.Count();
    for (int32_t p = FWalkPos + 1; p < n; ++p)
      if (IsLess(Item, leaf.ItemAddress(p))) {
        CopyItem(p, SuccItem, SuccSize, false);
        RememberWalk(p, true);
        return 0;
      }
    // Off the leaf's end: while the levels still hold the path down to it,
    // the next leaf is one step along them rather than a search from the
    // root.
    if (FWalkPos == n - 1 && PathHolds()) {
      FLeafBudget = HeaderPageCount();
      // Items equal to Item may go on there; the step is the first above.
      for (int32_t pos = n;; ++pos) {
        if (!ItemAtOrAfter(pos)) return 1;
        const uint8_t* item = Leaf().ItemAddress(pos);
        if (IsLess(Item, item)) {
          CopyItem(pos, SuccItem, SuccSize, false);
          RememberWalk(pos, true);
          return 0;
        }
        if (IsLess(item, Item)) RaiseCorrupt();
      }
    }
  }
  FWalkPage = 0;
  // Behind every item equal to Item; the item before must equal it.
  int32_t pos = Descend(Item, true);
  if (!ItemBefore(pos) || IsLess(Leaf().ItemAddress(pos - 1), Item)) return -1;
  if (!ItemAtOrAfter(pos)) return 1;
  // A step that does not go up would let the caller's walk turn back or
  // stand still for ever.
  if (!IsLess(Item, Leaf().ItemAddress(pos))) RaiseCorrupt();
  CopyItem(pos, SuccItem, SuccSize, false);
  RememberWalk(pos, continued);
  return 0;
}

int16_t TTdbBPlusTree::FindPrev(const void* Item, void* PrevItem, uint16_t PrevSize) {
  CheckOpen();
  if (StepInLeaf(Item, PrevItem, PrevSize, false)) return 0;
  if (Height() == 0) return 1;
  const bool continued = WalkContinues(Item);
  if (continued) {
    TTdbBPlusLeafPage& leaf = Leaf();
    for (int32_t p = FWalkPos - 1; p >= 0; --p)
      if (IsLess(leaf.ItemAddress(p), Item)) {
        CopyItem(p, PrevItem, PrevSize, false);
        RememberWalk(p, true);
        return 0;
      }
    if (FWalkPos == 0 && PathHolds()) {
      FLeafBudget = HeaderPageCount();
      for (int32_t pos = 0;; --pos) {
        if (!ItemBefore(pos)) return 1;
        const uint8_t* item = Leaf().ItemAddress(pos - 1);
        if (IsLess(item, Item)) {
          CopyItem(pos - 1, PrevItem, PrevSize, false);
          RememberWalk(pos - 1, true);
          return 0;
        }
        if (IsLess(Item, item)) RaiseCorrupt();
      }
    }
  }
  FWalkPage = 0;
  // Before every item equal to Item; the item after must equal it.
  int32_t pos = Descend(Item, false);
  if (!ItemAtOrAfter(pos) || IsLess(Item, Leaf().ItemAddress(pos))) return -1;
  if (!ItemBefore(pos)) return 1;
  if (!IsLess(Leaf().ItemAddress(pos - 1), Item)) RaiseCorrupt();
  CopyItem(pos - 1, PrevItem, PrevSize, false);
  RememberWalk(pos - 1, continued);
  return 0;
}

int32_t TTdbBPlusTree::PlaceInLoadedLeaf(const void* Lower, TTdbItemSink& Sink) {
  if (FHeight < 1 || static_cast<int32_t>(FPages.size()) < FHeight) return -1;
  TTdbBPlusPage* loaded = FPages[FHeight - 1].get();
  // Only a leaf the root still leads to holds a run of the tree's items in
  // their order: one freed or cut off since holds none of them.
  if (loaded == nullptr || !loaded->IsLeaf() || !PathHolds()) return -1;
  TTdbBPlusPage& leaf = *loaded;
  const int32_t n = leaf.Count();
  if (n == 0) return -1;
  // The place lies between two items of the leaf, the one before it below
  // Lower and the one at it not: at the edges a neighbour may hold it.
  const int32_t hint = FRangePos;
  if (FRangePage == leaf.PageNo() && hint > 0 && hint < n) {
    int32_t beforeSize = 0, atSize = 0;
    const uint8_t* before = leaf.ItemAddress(hint - 1, beforeSize);
    const uint8_t* at = leaf.ItemAddress(hint, atSize);
    if (Sink.StartsBetween(before, beforeSize, at, atSize) ||
        (IsLess(before, Lower) && !IsLess(at, Lower)))
      return hint;
  }
  if (!IsLess(leaf.ItemAddress(0), Lower) || IsLess(leaf.ItemAddress(n - 1), Lower)) return -1;
  return leaf.FindLowerKeyIndex(Lower);
}

void TTdbBPlusTree::WalkFrom(const void* Lower, TTdbItemSink& Sink, uint16_t) {
  CheckOpen();
  FWalkPage = 0;
  if (Height() == 0) return;
  int32_t pos = PlaceInLoadedLeaf(Lower, Sink);
  FRangePage = 0;
  if (pos < 0)
    pos = Descend(Lower, false);
  else
    FLeafBudget = HeaderPageCount();
  for (; ItemAtOrAfter(pos); ++pos) {
    int32_t size;
    const uint8_t* item = Leaf().ItemAddress(pos, size);
    if (!Sink.Take(item, size)) break;
  }
  FRangePage = Leaf().PageNo();
  FRangePos = pos;
}

int32_t TTdbBPlusTree::CalcItemSequenceNo(const void* Item) {
  CheckOpen();
  if (Height() == 0) return 0;
  DescendEdge(false);
  int64_t rank = 0;
  do {
    TTdbBPlusLeafPage& leaf = Leaf();
    const int32_t n = leaf.Count();
    const int32_t below = leaf.FindLowerKeyIndex(Item);
    if (below < n) {
      if (IsLess(Item, leaf.ItemAddress(below))) return 0;
      return static_cast<int32_t>(
          std::min<int64_t>(rank + below + 1, std::numeric_limits<int32_t>::max()));
    }
    rank += n;
  } while (NextLeaf());
  return 0;
}

void TTdbBPlusTree::Check(int32_t& ItemCount, int32_t& WrongSortCount) {
  CheckOpen();
  ItemCount = 0;
  WrongSortCount = 0;
  const int32_t height = Height();
  if (height == 0) return;
  FCheckItem.resize(MaxItemSize(FPageSize));
  bool hasPrev = false;
  DescendEdge(false);
  // The leaf chain must name the leaves in the tree's order, each once.
  std::vector<bool> reached(static_cast<size_t>(PageCount()));
  int32_t prevLeaf = 0;
  int32_t expectedLeaf = 0;  // the previous leaf's next link
  do {
    {
      TTdbBPlusLeafPage& leaf = Leaf();
      const int32_t pageNo = leaf.PageNo();
      if (reached[pageNo] || leaf.PrevPage() != prevLeaf ||
          (prevLeaf != 0 && expectedLeaf != pageNo))
        RaiseCorrupt();
      reached[pageNo] = true;
      prevLeaf = pageNo;
      expectedLeaf = leaf.NextPage();
    }
    // The separators around this leaf on its path.
    const uint8_t* lower = nullptr;
    const uint8_t* upper = nullptr;
    for (int32_t level = height - 1; level > 0 && lower == nullptr; --level)
      if (FChildIndex[level] > 0) lower = FPages[level - 1]->ItemAddress(FChildIndex[level] - 1);
    for (int32_t level = height - 1; level > 0 && upper == nullptr; --level)
      if (FChildIndex[level] < FPages[level - 1]->Count())
        upper = FPages[level - 1]->ItemAddress(FChildIndex[level]);
    TTdbBPlusLeafPage& leaf = Leaf();
    const int32_t n = leaf.Count();
    const uint8_t* prev = hasPrev ? FCheckItem.data() : nullptr;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* item = leaf.ItemAddress(i);
      ++ItemCount;
      if ((prev != nullptr && IsLess(item, prev)) || (lower != nullptr && IsLess(item, lower)) ||
          (upper != nullptr && IsLess(upper, item)))
        ++WrongSortCount;
      prev = item;
    }
    if (n > 0) {
      leaf.GetItem(n - 1, FCheckItem.data());
      hasPrev = true;
    }
  } while (NextLeaf());
  if (expectedLeaf != 0) RaiseCorrupt();
}

// ---------------------------------------------------------------------------
// Changing the tree

int32_t TTdbBPlusTree::AllocatePage() {
  const int32_t pageCount = PageCount();
  if (pageCount == std::numeric_limits<int32_t>::max()) RaiseLimit();
  SetPageCount(pageCount + 1);
  return pageCount;
}

void TTdbBPlusTree::FreePage(int32_t PageNo) {
  const int32_t pageCount = PageCount();
  if (PageNo == pageCount - 1) {
    FWorkPageSite->UnloadPage();
    SetPageCount(pageCount - 1);
    FStorage->SetPageCount(pageCount - 1);
    return;
  }
  FWorkPageSite->LoadPage(PageNo);
  FWorkPageSite->WriteInt32(0, FreePageHead());
  // A walk of another tree object may still remember this page as its leaf;
  // with no items left it can never step on through the stale ones.
  FWorkPageSite->WriteInt16(FPageSize - 2, 0);
  SetFreePageHead(PageNo);
}

void TTdbBPlusTree::AddRootLevel() {
  const int32_t height = Height();
  if (height >= kTdbMaxTreeHeight) RaiseLimit();
  const int32_t oldRoot = FPages[0]->PageNo();
  const int32_t newRoot = AllocatePage();
  auto root = std::make_unique<TTdbBPlusInnerPage>(*this);
  root->CreatePage(newRoot);
  root->SetChildPageNo(oldRoot);
  FPages.insert(FPages.begin(), std::move(root));
  FChildIndex.insert(FChildIndex.begin(), 0);
  FChildIndex[1] = 0;
  FSeparators.insert(FSeparators.begin(), std::vector<uint8_t>(MaxItemSize(FPageSize)));
  SetHeight(height + 1);
  SetRootPage(newRoot);
}

void TTdbBPlusTree::InsertAtLevel(int32_t Index, int32_t Pos, const uint8_t* Key, int32_t KeySize,
                                  const uint8_t* Data) {
  TTdbBPlusPage& page = *FPages[Index];
  if (page.CanInsert(KeySize)) {
    page.InsertKey(Pos, Key, Data, KeySize);
    return;
  }
  if (Index == 0) {
    AddRootLevel();
    Index = 1;
  }
  SplitLevel(Index, Pos, Key, KeySize, Data);
}

int32_t TTdbBPlusTree::ChooseSplit(TTdbBPlusPage& Page, int32_t Pos, int32_t NewSize) {
  TSlots s = Page.Slots();
  const int32_t n = s.Count();
  const bool leaf = Page.IsLeaf();
  // Room of the page's items and the new one (Pos) in page bytes with
  // their slots, summed from the left.
  FSplitSums.assign(static_cast<size_t>(n) + 2, 0);
  // An item larger than any the tree writes could not go up as a separator.
  const int32_t maxSize = MaxItemSize(s.S) + (leaf ? 0 : 4);
  for (int32_t i = 0, old = 0; i <= n; ++i) {
    int32_t size = NewSize;
    if (i != Pos) s.Item(old++, n, size);
    if (size > maxSize) RaiseCorrupt();
    FSplitSums[i + 1] = FSplitSums[i] + size + 2;
  }
  const int32_t capacity = s.S - s.Io - 2;
  const int32_t total = FSplitSums[n + 1];
  // Left keeps J of the n + 1 items: a leaf sends a copy of item J up and
  // keeps one at least, an inner page sends item J itself up.
  auto fits = [&](int32_t J) {
    if (J < (leaf ? 1 : 0) || J > n || FSplitSums[J] > capacity) return false;
    return total - FSplitSums[leaf ? J : J + 1] <= capacity;
  };
  // Preferred: at the item holding the middle byte of the used area, moved
  // behind the new item when it would open the right page.
  const int32_t half = (s.Io + s.DataEnd(n)) / 2;
  int32_t k = n - 1;
  for (int32_t i = 0; i < n; ++i)
    if (s.End(i, n) >= half) {
      k = i;
      break;
    }
  if (k == Pos - 1) k = Pos;
  const int32_t preferred = k < Pos ? k : k + 1;
  for (int32_t d = 0; d <= n + 1; ++d) {
    if (fits(preferred - d)) return preferred - d;
    if (fits(preferred + d)) return preferred + d;
  }
  RaiseCorrupt();  // only items larger than a tree writes get here
}

void TTdbBPlusTree::SplitLevel(int32_t Index, int32_t Pos, const uint8_t* Key, int32_t KeySize,
                               const uint8_t* Data) {
  TTdbBPlusPage& page = *FPages[Index];
  const bool leaf = page.IsLeaf();
  const int32_t j = ChooseSplit(page, Pos, KeySize + (leaf ? FValueSize : 4));
  const int32_t newPageNo = AllocatePage();
  FWorkPageSite->InitPage(newPageNo);
  TSlots work = page.SlotsOf(*FWorkPageSite);
  FWorkPageSite->ModifyBefore();
  work.SetCount(0);
  FWorkPageSite->WriteInt32(0, 0);
  if (leaf) FWorkPageSite->WriteInt32(4, 0);

  uint8_t* separator = FSeparators[Index].data();
  int32_t separatorSize;
  if (leaf) {
    page.MoveKeysTo(*FWorkPageSite, j <= Pos ? j : j - 1);
    work = page.SlotsOf(*FWorkPageSite);
    if (j <= Pos)
      work.Insert(Pos - j, Key, KeySize, Data, FValueSize);
    else
      page.InsertKey(Pos, Key, Data, KeySize);
    // A copy of the new page's first key goes up.
    int32_t size;
    const int32_t start = work.Item(0, work.Count(), size);
    separatorSize = size - FValueSize;
    std::memcpy(separator, work.P + start, static_cast<size_t>(separatorSize));
  } else {
    auto takeKey = [&](int32_t Item) {
      separatorSize = page.GetKeySize(Item);
      std::memcpy(separator, page.ItemAddress(Item), static_cast<size_t>(separatorSize));
    };
    if (j < Pos) {
      takeKey(j);
      page.MoveKeysTo(*FWorkPageSite, j + 1);
      page.DeleteKey(j);
      page.SlotsOf(*FWorkPageSite).Insert(Pos - j - 1, Key, KeySize, Data, 4);
    } else if (j == Pos) {
      // The new key itself goes up; its child opens the new page.
      separatorSize = KeySize;
      std::memcpy(separator, Key, static_cast<size_t>(KeySize));
      page.MoveKeysTo(*FWorkPageSite, Pos);
      FWorkPageSite->CopyFrom(Data, 0, 0, 4);
    } else {
      takeKey(j - 1);
      page.MoveKeysTo(*FWorkPageSite, j);
      page.DeleteKey(j - 1);
      page.InsertKey(Pos, Key, Data, KeySize);
    }
  }
  uint8_t child[4];
  TdwMemory::WriteInt32(child, 0, newPageNo);
  InsertAtLevel(Index - 1, FChildIndex[Index], separator, separatorSize, child);
}

bool TTdbBPlusTree::Insert(const void* Item, uint16_t ItemSize) {
  CheckOpen();
  FWalkPage = 0;
  if (ItemSize < FValueSize || ItemSize > MaxItemSize(FPageSize))
    TdbRaise(kTdbeIndexDataTooLarge,
             Format(u"%d > %d", {int32_t{ItemSize}, MaxItemSize(FPageSize)}));
  const int32_t itemCount = GetItemCount();
  if (itemCount < 0) RaiseCorrupt();
  if (itemCount == std::numeric_limits<int32_t>::max()) RaiseLimit();
  const auto* key = static_cast<const uint8_t*>(Item);
  const int32_t keySize = ItemSize - FValueSize;
  const uint8_t* value = key + keySize;
  const int32_t height = Height();
  if (height == 0) {
    EnsureLevels(1);
    const int32_t pageNo = AllocatePage();
    TTdbBPlusPage& root = Level(0, true);
    root.CreatePage(pageNo);
    SetHeight(1);
    SetRootPage(pageNo);
    root.InsertKey(0, key, value, keySize);
  } else {
    const int32_t pos = DescendAfterFind(key, true);
    // A split may climb to the root: refuse before anything changes when
    // the tree cannot grow any more.
    if (!FPages[height - 1]->CanInsert(keySize) &&
        (height == kTdbMaxTreeHeight ||
         PageCount() > std::numeric_limits<int32_t>::max() - kTdbMaxTreeHeight - 1))
      RaiseLimit();
    InsertAtLevel(height - 1, pos, key, keySize, value);
  }
  SetItemCount(itemCount + 1);
  return true;
}

bool TTdbBPlusTree::Delete(const void* Item) {
  CheckOpen();
  FWalkPage = 0;
  const int32_t height = Height();
  if (height == 0) return false;
  int32_t pos = DescendAfterFind(Item, false);
  if (!ItemAtOrAfter(pos)) return false;
  if (IsLess(Item, Leaf().ItemAddress(pos))) return false;
  DeleteLeafItem(pos, height);
  return true;
}

void TTdbBPlusTree::DeleteLeafItem(int32_t Pos, int32_t Height) {
  TTdbBPlusLeafPage& leaf = Leaf();
  leaf.DeleteKey(Pos);
  if (leaf.Fill() < kLeafMergeFill) Rebalance(Height - 1);
  SetItemCount(std::max(GetItemCount() - 1, 0));
}

TTdbReplaced TTdbBPlusTree::ReplaceInPlace(const void* Old, const void* New) {
  CheckOpen();
  FWalkPage = 0;
  const int32_t height = Height();
  // Items with values are the data file's records, never renumbered.
  if (FValueSize != 0 || height == 0) return TTdbReplaced::Unchanged;
  int32_t pos = Descend(Old, false);
  // Old past the leaf's end lies in the next leaf, at its start.
  if (!ItemAtOrAfter(pos)) return TTdbReplaced::Unchanged;
  TTdbBPlusLeafPage& leaf = Leaf();
  const int32_t n = leaf.Count();
  int32_t size = 0;
  const uint8_t* at = leaf.ItemAddress(pos, size);
  if (IsLess(Old, at)) return TTdbReplaced::Unchanged;
  // Only the side New moves to needs a look. Its neighbour in the leaf
  // bounds it; at the leaf's edge the bound is a separator in a parent.
  const bool down = IsLess(New, Old);
  if (down ? pos == 0 || !IsLess(leaf.ItemAddress(pos - 1), New)
           : pos + 1 >= n || !IsLess(New, leaf.ItemAddress(pos + 1))) {
    // Old is found: it goes here, and only New's insert searches again.
    DeleteLeafItem(pos, height);
    return TTdbReplaced::OldDeleted;
  }
  leaf.OverwriteItem(pos, New, size);
  return TTdbReplaced::InPlace;
}

void TTdbBPlusTree::Rebalance(int32_t Index) {
  if (Index == 0) {
    TTdbBPlusPage& root = *FPages[0];
    if (root.Count() > 0) return;
    // An empty root goes; an inner root's only child takes its place.
    const int32_t height = Height();
    const int32_t rootNo = root.PageNo();
    const int32_t newRoot = height > 1 ? Inner(0).GetChildPageNo(0) : 0;
    UnloadLevels();
    FreePage(rootNo);
    SetHeight(height - 1);
    SetRootPage(newRoot);
    return;
  }
  const int32_t j = FChildIndex[Index];
  if (j < FPages[Index - 1]->Count() && MergeChildren(Index - 1, j)) return;
  if (j > 0) MergeChildren(Index - 1, j - 1);
}

bool TTdbBPlusTree::MergeChildren(int32_t ParentIndex, int32_t ChildIndex) {
  TTdbBPlusInnerPage& parent = Inner(ParentIndex);
  const int32_t level = ParentIndex + 1;
  TTdbBPlusPage& child = *FPages[level];
  const int32_t leftNo = parent.GetChildPageNo(ChildIndex);
  const int32_t rightNo = parent.GetChildPageNo(ChildIndex + 1);
  child.LoadPage(leftNo);
  FChildIndex[level] = ChildIndex;
  FWorkPageSite->LoadPage(rightNo);
  const int32_t separatorSize = parent.GetKeySize(ChildIndex);
  if (!child.CanMerge(separatorSize, *FWorkPageSite)) return false;
  if (!child.IsLeaf()) {
    // The separator comes down in front of the right page's items.
    uint8_t rightChild0[4];
    FWorkPageSite->CopyTo(0, rightChild0, 0, 4);
    child.InsertKey(child.Count(), parent.ItemAddress(ChildIndex), rightChild0, separatorSize);
  }
  child.AppendPage(*FWorkPageSite);
  FreePage(rightNo);
  parent.DeleteKey(ChildIndex);
  if (parent.Fill() < kInnerMergeFill) Rebalance(ParentIndex);
  return true;
}

void TTdbBPlusTree::Clear() {
  CheckOpen();
  FWalkPage = 0;
  UnloadLevels();
  FWorkPageSite->UnloadPage();
  SetHeight(0);
  SetRootPage(0);
  SetFreePageHead(0);
  SetPageCount(1);
  SetItemCount(0);
  FStorage->SetPageCount(1);
}

// ---------------------------------------------------------------------------
// Life cycle

void TTdbBPlusTree::New(int32_t PageSize, void* CompareParam) {
  if (!PageSizeFits(PageSize, kMaxPageSize) || !SetStoragePageSize(PageSize))
    TdbRaise(kTdbeInvalidIndexSpec, FStorage->Name());
  Close();
  {
    auto header = FStorage->CreatePageSite();
    header->InitPage(0);
    header->WriteInt32(FOffset + kHdrPageCount, 1);
    header->WriteInt16(FOffset + kHdrHeight, 0);
    header->WriteInt32(FOffset + kHdrRoot, 0);
    header->WriteInt32(FOffset + kHdrFreeHead, 0);
    header->WriteInt32(FOffset + kHdrPageSize, PageSize);
    header->WriteInt32(FOffset + kHdrItemCount, 0);
  }
  FStorage->Flush();
  Open(CompareParam);
}

void TTdbBPlusTree::Open(void* CompareParam) {
  Close();
  FIsLessParam = CompareParam;
  FValueSize = 0;
  try {
    FHeaderPageSite = FStorage->CreatePageSite();
    FWorkPageSite = FStorage->CreatePageSite();
    if (FOffset + kHeaderSize > FStorage->PageSize()) RaiseCorrupt();
    try {
      FHeaderPageSite->LoadPage(0);
    } catch (const ETdbPageManager&) {
      RaiseCorrupt();  // no page 0: an empty or cut file
    }
    const int32_t pageSize = FHeaderPageSite->ReadInt32(FOffset + kHdrPageSize);
    AdoptStoredPageSize(pageSize, kMaxPageSize);
    FPageSize = pageSize;
    const int32_t height = Height();  // checks root and page count
    const int32_t pageCount = PageCount();
    const int32_t root = RootPage();
    const int32_t head = FreePageHead();
    const int32_t itemCount = GetItemCount();
    // A leaf holds at most (S - 10) / 2 items (a 2-byte slot each); a tree
    // of height h has h pages at least; an empty tree has no root or items.
    const int64_t maxItems = int64_t{pageCount - 1} * ((FPageSize - kLeafItemOffset - 2) / 2);
    if (head < 0 || head >= pageCount || itemCount < 0 || itemCount > maxItems ||
        height > pageCount - 1 || (height == 0 && (root != 0 || itemCount != 0)) ||
        (height > 0 && head == root))
      RaiseCorrupt();
  } catch (...) {
    Close();
    throw;
  }
}

void TTdbBPlusTree::Close() {
  FWalkPage = 0;
  FPages.clear();
  FChildIndex.clear();
  FSeparators.clear();
  FWorkPageSite.reset();
  FHeaderPageSite.reset();
}

void TTdbBPlusTree::Preload() {
  CheckOpen();
  const int32_t pageCount = PageCount();
  for (int32_t p = 1; p < pageCount; ++p)
    FWorkPageSite->LoadPage(p);
  FWorkPageSite->UnloadPage();
}

void TTdbBPlusTree::Flush() {
  CheckOpen();
  if (FStorage->ReadOnly()) return;
  // The file ends at the last page; pages cut off are never written.
  FStorage->SetPageCount(PageCount());
  FStorage->Flush();
}

void TTdbBPlusTree::Undo() {
  CheckOpen();
  FWalkPage = 0;
  FStorage->Undo();
}

void TTdbBPlusTree::Update() {
  CheckOpen();
  FWalkPage = 0;
  FWorkPageSite->UnloadPage();
  FHeaderPageSite->UnloadPage();
  FPages.clear();
  FStorage->Invalidate();
  FHeaderPageSite->LoadPage(0);
}

void TTdbBPlusTree::UpdateDir() {
  CheckOpen();
  FStorage->UpdateDir();
}

}  // namespace tdb

namespace tdb {

// ---------------------------------------------------------------------------
// Bulk load

// The leaves of the tree as it stands, read along their chain, so that a
// bulk load can merge them with new items while it writes behind them.
class TTdbBPlusLeafReader {
 public:
  explicit TTdbBPlusLeafReader(TTdbBPlusTree& Tree)
      : FTree(Tree), FSite(Tree.FStorage->CreatePageSite()) {
    const int32_t height = Tree.Height();
    if (height == 0) return;
    FPageCount = Tree.PageCount();
    FBudget = FPageCount - 1;
    int32_t pageNo = Tree.RootPage();
    for (int32_t level = 0; level < height - 1; ++level) {
      FSite->LoadPage(pageNo);
      pageNo = CheckedPage(FSite->ReadInt32(0));
    }
    EnterLeaf(pageNo);
  }

  const uint8_t* Item(int32_t& Size) {
    if (FPos == FCount) return nullptr;
    const TSlots s = Slots();
    const int32_t start = s.Item(FPos, FCount, Size);
    if (Size > TTdbBPlusTree::MaxItemSize(s.S)) s.Corrupt();
    return s.P + start;
  }
  void Advance() {
    ++FRead;
    if (++FPos < FCount) return;
    // Past the last item of this leaf: the next leaf with items, if any.
    while (FPos == FCount) {
      const int32_t next = FSite->ReadInt32(4);
      if (next == 0) return;
      EnterLeaf(CheckedPage(next));
    }
  }
  // Items delivered so far.
  int32_t Read() const { return FRead; }

 private:
  TSlots Slots() {
    return TSlots{FSite->Memory(), FTree.FPageSize, kLeafItemOffset, FTree.FStorage};
  }
  int32_t CheckedPage(int32_t PageNo) const {
    if (PageNo < 1 || PageNo >= FPageCount) FTree.RaiseCorrupt();
    return PageNo;
  }
  // Every leaf is entered once at most: a chain longer than the pages is
  // damage, not an endless walk.
  void EnterLeaf(int32_t PageNo) {
    if (--FBudget < 0) FTree.RaiseCorrupt();
    FSite->LoadPage(PageNo);
    FPos = 0;
    FCount = Slots().Count();
  }

  TTdbBPlusTree& FTree;
  std::unique_ptr<TTdbStoragePageSite> FSite;
  int32_t FPageCount = 0;
  int32_t FBudget = 0;
  int32_t FPos = 0;
  int32_t FCount = 0;
  int32_t FRead = 0;
};

// Writes a tree bottom-up: leaves as the items stream in, each packed until
// the next item does not fit, then the inner levels over the first keys of
// the pages below. Pages are numbered from 1 as they will finally stand and
// written Shift pages further on.
class TTdbBPlusBuilder {
 public:
  TTdbBPlusBuilder(TTdbBPlusTree& Tree, int32_t Shift)
      : FTree(Tree), FSite(Tree.FStorage->CreatePageSite()), FShift(Shift), FS(Tree.FPageSize) {}

  void Add(const uint8_t* Item, int32_t Size) {
    if (FLeaf == 0 || FFree < Size + 2) {
      const int32_t leaf = NewPage();
      if (FLeaf != 0) {
        TdwMemory::WriteInt32(FPage, 4, leaf);
        FinishPage();
      }
      Start(leaf, kLeafItemOffset);
      TdwMemory::WriteInt32(FPage, 0, FLeaf);
      TdwMemory::WriteInt32(FPage, 4, 0);
      FLeaf = leaf;
      // The key that leads to this leaf from above.
      AddEntry(FLevelKeys, FLevelEnds, FLevelChildren, Item, Size - FTree.FValueSize, leaf);
    }
    Append(Item, Size);
  }

  // Writes the inner levels; the root's page and the tree's height.
  void Finish(int32_t& Root, int32_t& Height) {
    FinishPage();
    Height = 1;
    std::vector<uint8_t> keys;
    std::vector<int32_t> ends;
    std::vector<int32_t> children;
    while (FLevelChildren.size() > 1) {
      BuildInnerLevel(keys, ends, children);
      std::swap(keys, FLevelKeys);
      std::swap(ends, FLevelEnds);
      std::swap(children, FLevelChildren);
      ++Height;
    }
    Root = FLevelChildren.front();
    FSite->UnloadPage();
  }

  // The last page written, as finally numbered.
  int32_t LastPage() const { return FNextPage - 1; }

 private:
  static void AddEntry(std::vector<uint8_t>& Keys, std::vector<int32_t>& Ends,
                       std::vector<int32_t>& Children, const uint8_t* Key, int32_t KeySize,
                       int32_t Child) {
    Keys.insert(Keys.end(), Key, Key + KeySize);
    Ends.push_back(static_cast<int32_t>(Keys.size()));
    Children.push_back(Child);
  }

  int32_t NewPage() {
    if (FNextPage > std::numeric_limits<int32_t>::max() - 1 - FShift) FTree.RaiseLimit();
    return FNextPage++;
  }
  void Start(int32_t PageNo, int32_t ItemOffset) {
    FSite->InitPage(PageNo + FShift);
    FSite->Modify();
    FPage = FSite->Memory();
    FCount = 0;
    FDataEnd = ItemOffset;
    FFree = FS - ItemOffset - 2;
  }
  void Append(const uint8_t* Bytes, int32_t Size) {
    std::memcpy(FPage + FDataEnd, Bytes, static_cast<size_t>(Size));
    FDataEnd += Size;
    Store16(FPage, FS - 4 - 2 * FCount, FDataEnd);
    ++FCount;
    FFree -= Size + 2;
  }
  // Drops the last item appended.
  void DropLast() {
    --FCount;
    const int32_t end = FCount == 0 ? kInnerItemOffset : Load16(FPage, FS - 4 - 2 * (FCount - 1));
    std::memset(FPage + end, 0, static_cast<size_t>(FDataEnd - end));
    Store16(FPage, FS - 4 - 2 * FCount, 0);
    FFree += FDataEnd - end + 2;
    FDataEnd = end;
  }
  // Stores the count; every few pages the written ones go to the file, so
  // that the cache can release them.
  void FinishPage() {
    Store16(FPage, FS - 2, FCount);
    if (++FWritten % kFlushPages == 0 && !FTree.FStorage->ReadOnly()) FTree.FStorage->Flush();
  }

  // One inner level over the entries of the level below (each the first
  // key under a child and the child). A page takes entries until the next
  // does not fit; that entry's child becomes the next page's child 0 and
  // its key goes up. No page is left with child 0 alone when its neighbour
  // can spare a separator.
  void BuildInnerLevel(std::vector<uint8_t>& Keys, std::vector<int32_t>& Ends,
                       std::vector<int32_t>& Children) {
    Keys.clear();
    Ends.clear();
    Children.clear();
    const size_t m = FLevelChildren.size();
    size_t i = 0;
    while (i < m) {
      const int32_t page = NewPage();
      Start(page, kInnerItemOffset);
      TdwMemory::WriteInt32(FPage, 0, FLevelChildren[i]);
      AddEntry(Keys, Ends, Children, KeyOf(i), KeySize(i), page);
      size_t j = i + 1;
      uint8_t child[4];
      for (; j < m && FFree >= KeySize(j) + 6; ++j) {
        TdwMemory::WriteInt32(child, 0, FLevelChildren[j]);
        std::memcpy(FPage + FDataEnd, KeyOf(j), static_cast<size_t>(KeySize(j)));
        std::memcpy(FPage + FDataEnd + KeySize(j), child, 4);
        FDataEnd += KeySize(j) + 4;
        Store16(FPage, FS - 4 - 2 * FCount, FDataEnd);
        ++FCount;
        FFree -= KeySize(j) + 6;
      }
      if (j + 1 == m && FCount >= 2) {
        DropLast();
        --j;
      }
      FinishPage();
      i = j;
    }
  }
  const uint8_t* KeyOf(size_t I) const {
    return FLevelKeys.data() + (I == 0 ? 0 : FLevelEnds[I - 1]);
  }
  int32_t KeySize(size_t I) const { return FLevelEnds[I] - (I == 0 ? 0 : FLevelEnds[I - 1]); }

  static constexpr int32_t kFlushPages = 2048;

  TTdbBPlusTree& FTree;
  std::unique_ptr<TTdbStoragePageSite> FSite;
  int32_t FShift;
  int32_t FS;
  int32_t FNextPage = 1;
  int32_t FLeaf = 0;  // the leaf being filled
  uint8_t* FPage = nullptr;
  int32_t FCount = 0;
  int32_t FDataEnd = 0;
  int32_t FFree = 0;
  int64_t FWritten = 0;
  // The level just built: the first key under each page, and the page.
  std::vector<uint8_t> FLevelKeys;
  std::vector<int32_t> FLevelEnds;
  std::vector<int32_t> FLevelChildren;
};

int32_t TTdbBPlusTree::BulkLoad(TTdbSortedItems& Items) {
  CheckOpen();
  FWalkPage = 0;
  UnloadLevels();
  FWorkPageSite->UnloadPage();
  const int32_t oldCount = GetItemCount();
  if (oldCount < 0) RaiseCorrupt();
  const int32_t pageCount = PageCount();
  const int32_t maxItem = MaxItemSize(FPageSize);
  int32_t loaded = 0;
  int32_t root = 0;
  int32_t height = 0;
  int32_t lastPage = 0;
  try {
    TTdbBPlusLeafReader old(*this);
    TTdbBPlusBuilder builder(*this, pageCount - 1);
    int32_t oldSize = 0;
    int32_t newSize = 0;
    const uint8_t* a = old.Item(oldSize);
    const uint8_t* b = Items.Item(newSize);
    if (b == nullptr) return 0;
    while (a != nullptr || b != nullptr) {
      if (b != nullptr && (a == nullptr || IsLess(b, a))) {
        if (newSize < FValueSize || newSize > maxItem)
          TdbRaise(kTdbeIndexDataTooLarge, Format(u"%d > %d", {newSize, maxItem}));
        if (loaded == std::numeric_limits<int32_t>::max() - oldCount) RaiseLimit();
        builder.Add(b, newSize);
        ++loaded;
        Items.Advance();
        b = Items.Item(newSize);
      } else {
        builder.Add(a, oldSize);
        old.Advance();
        a = old.Item(oldSize);
      }
    }
    if (old.Read() != oldCount) RaiseCorrupt();
    builder.Finish(root, height);
    lastPage = builder.LastPage();
  } catch (...) {
    // The pages behind the old tree are all there is to take back.
    FStorage->SetPageCount(pageCount);
    throw;
  }
  // Into place at page 1 over the old tree; ascending, a page is never
  // overwritten before it has been moved.
  if (pageCount > 1) {
    for (int32_t page = 1; page <= lastPage; ++page) {
      FWorkPageSite->LoadPage(page + pageCount - 1);
      FWorkPageSite->MovePage(page);
    }
    FWorkPageSite->UnloadPage();
  }
  FStorage->SetPageCount(lastPage + 1);
  SetPageCount(lastPage + 1);
  SetFreePageHead(0);
  SetRootPage(root);
  SetHeight(height);
  SetItemCount(oldCount + loaded);
  return loaded;
}

}  // namespace tdb
