#include "engine/core/TdbBTree.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"

namespace tdb {

namespace {

// 2N and the item count are stored in 16 bits.
constexpr int32_t kMaxOrder = 32767;
// Above this many pages CalcItemSequenceNo estimates instead of counting.
constexpr int32_t kExactSequencePages = 1000;

// A header word: 32 bits in the wide layout (versions 4 to 6), else an
// unsigned 16-bit word. Free functions: as members they kept the compiler
// from inlining PageCount into every descent step.
inline int32_t ReadWord(TTdbStoragePageSite& Site, bool Wide, int32_t Offset) {
  return Wide ? Site.ReadInt32(Offset) : static_cast<uint16_t>(Site.ReadInt16(Offset));
}

inline void WriteWord(TTdbStoragePageSite& Site, bool Wide, int32_t Offset, int32_t Value) {
  if (Wide)
    Site.WriteInt32(Offset, Value);
  else
    Site.WriteInt16(Offset, static_cast<int16_t>(Value));
}

}  // namespace

TTdbBTree::TTdbBTree(TTdbClientStorage& Storage, uint16_t Version, uint16_t Offset,
                     TVglFun CompareFunc)
    : TTdbTreeBase(Storage, Offset), FVersion(Version), Less(CompareFunc) {
  SetLayout();
}

std::unique_ptr<TTdbBTree> TTdbBTree::CreateCopy(const TTdbBTree& BTree,
                                                 TTdbClientStorage& Storage) {
  return std::make_unique<TTdbBTree>(Storage, BTree.FVersion, BTree.FOffset, BTree.Less);
}

TTdbBTree::~TTdbBTree() = default;

std::unique_ptr<TTdbTreeBase> TTdbBTree::Clone(TTdbClientStorage& Storage) const {
  return CreateCopy(*this, Storage);
}

// ---------------------------------------------------------------------------
// What both trees share

void TTdbTreeBase::RaiseCorrupt() const {
  TdbRaise(kTdbeIndexCorrupt, FStorage->Name());
}

void TTdbTreeBase::WalkFrom(const void* Lower, TTdbItemSink& Sink, uint16_t ItemSize) {
  FWalkItem.resize(ItemSize);
  uint8_t* item = FWalkItem.data();
  if (Find(Lower, item, ItemSize) != 0) return;
  for (;;) {
    if (!Sink.Take(item, ItemSize)) return;
    const int16_t next = FindNext(item, item, ItemSize);
    if (next > 0) return;
    // The item just delivered is gone: the tree is not what it was.
    if (next < 0) RaiseCorrupt();
  }
}

void TTdbTreeBase::RaiseLimit() const {
  TdbRaise(kTdbeCapacityReached, FStorage->Name());
}

bool TTdbTreeBase::SetStoragePageSize(int32_t PageSize) {
  if (FStorage->PageSize() == PageSize) return true;
  try {
    FStorage->SetPageSize(PageSize);
  } catch (const ETdbPageManager&) {
    return false;
  }
  return true;
}

void TTdbTreeBase::AdoptStoredPageSize(int32_t PageSize, int32_t MaxPageSize) {
  if (!PageSizeFits(PageSize, MaxPageSize) || !SetStoragePageSize(PageSize)) RaiseCorrupt();
}

// ---------------------------------------------------------------------------
// Layout and header

void TTdbBTree::SetLayout() {
  const bool wide = FVersion > 3;
  FChildWidth = wide ? 4 : 2;
  FItemCountOffset = wide ? 4 : 2;
  FDataOffset = wide ? 6 : 4;
  FHeightOffset = static_cast<uint16_t>(FOffset + (wide ? 8 : 6));
  FPageCountOffset = static_cast<uint16_t>(FOffset + (wide ? 10 : 8));
  if (wide)
    FNextPageOffset = static_cast<uint16_t>(FOffset + 18);
  else if (FVersion == 3 && FPageSize >= 2)
    FNextPageOffset = static_cast<uint16_t>(FPageSize - 2);
  else
    FNextPageOffset = 0;  // no free pages
}

int32_t TTdbBTree::GetMaxPageSize(uint16_t Version) {
  return Version > 3 ? 16777216 : 16384;
}

int32_t TTdbBTree::CalcPageSizeFor(uint16_t Version, uint16_t MaxKeySize, int32_t Capacity) {
  const int64_t item = int64_t{MaxKeySize} + (Version <= 3 ? 2 : 4);
  const int64_t dataOffset = Version <= 3 ? 4 : 6;
  const int64_t maxSize = GetMaxPageSize(Version);
  int64_t size = 4096;
  while (size < item + 8)
    size *= 2;
  while (size / item < 39 && 2 * size <= maxSize)
    size *= 2;
  auto capacity = [&](int64_t Size) -> int64_t {
    return Version <= 3 ? ((Size - dataOffset) / item) * 65535 : 2147483647;
  };
  while (capacity(size) < 2 * int64_t{Capacity} && 2 * size <= maxSize)
    size *= 2;
  return static_cast<int32_t>(size);
}

uint16_t TTdbBTree::GetHeaderSize() const {
  if (FVersion <= 3) return 14;
  return FVersion <= 6 ? 24 : 0;
}

int64_t TTdbBTree::GetSize() const {
  return FStorage->Size();
}

int32_t TTdbBTree::CalcCapacity() const {
  if (FVersion <= 3) return int32_t{FPageCapacity} * 65535;
  return 2147483647;
}

int64_t TTdbBTree::MaxItemCount() const {
  return FStorage->PageCount() * FPageCapacity;
}

int32_t TTdbBTree::GetItemCount() {
  return static_cast<int32_t>(
      std::min<int64_t>(MaxItemCount(), std::numeric_limits<int32_t>::max()));
}

uint16_t TTdbBTree::GetHeight() {
  return IsOpen() ? static_cast<uint16_t>(Height()) : 0;
}

bool TTdbBTree::IsOpen() const {
  return FHeaderPage != nullptr && FStorage->IsOpen();
}

void TTdbBTree::CheckOpen() const {
  // Asked at every insert and search: the message is made only when it is
  // raised.
  if (!IsOpen()) [[unlikely]]
    dwPreconditionFailed(u"The B-tree is not open");
}

int32_t TTdbBTree::Height() {
  return CheckedHeight(FHeaderPage->ReadInt16(FHeightOffset));
}

void TTdbBTree::SetHeight(int32_t Value) {
  FHeaderPage->WriteInt16(FHeightOffset, static_cast<int16_t>(Value));
}

int32_t TTdbBTree::MaxPageCount() const {
  return FVersion > 3 ? 1073741822 : 32766;
}

int32_t TTdbBTree::PageCount() {
  if (!IsOpen()) return 0;
  const int32_t count = ReadWord(*FHeaderPage, FVersion > 3, FPageCountOffset);
  if (count < 0 || count > MaxPageCount()) RaiseCorrupt();
  return count;
}

void TTdbBTree::SetPageCount(int32_t Value) {
  WriteWord(*FHeaderPage, FVersion > 3, FPageCountOffset, Value);
}

int32_t TTdbBTree::FreePageHead() {
  if (!IsOpen() || FNextPageOffset == 0) return 0;
  return ReadWord(*FHeaderPage, FVersion > 3, FNextPageOffset);
}

int32_t TTdbBTree::CheckedFreePageHead(int32_t PageCount) {
  const int32_t head = FreePageHead();
  // Page 1 is always the root.
  if (head < 0 || head == 1 || head > PageCount) RaiseCorrupt();
  return head;
}

void TTdbBTree::SetFreePageHead(int32_t Value) {
  if (FNextPageOffset == 0) return;
  WriteWord(*FHeaderPage, FVersion > 3, FNextPageOffset, Value);
}

// ---------------------------------------------------------------------------
// Page fields

int32_t TTdbBTree::ReadPageNo(const uint8_t* At) const {
  if (FChildWidth == 4) return TdwMemory::ReadInt32(At, 0);
  return static_cast<uint16_t>(TdwMemory::ReadInt16(At, 0));
}

void TTdbBTree::WritePageNo(uint8_t* At, int32_t Value) const {
  if (FChildWidth == 4)
    TdwMemory::WriteInt32(At, 0, Value);
  else
    TdwMemory::WriteInt16(At, 0, static_cast<int16_t>(Value));
}

int64_t TTdbBTree::NextFreePage(const uint8_t* Page) const {
  // Read signed and negated in 64 bits: a damaged link may be INT32_MIN.
  if (FChildWidth == 4) return -int64_t{TdwMemory::ReadInt32(Page, 0)};
  return -int64_t{TdwMemory::ReadInt16(Page, 0)};
}

int32_t TTdbBTree::Count(const uint8_t* Page) const {
  return static_cast<uint16_t>(TdwMemory::ReadInt16(Page, FItemCountOffset));
}

void TTdbBTree::SetCount(uint8_t* Page, int32_t Value) const {
  TdwMemory::WriteInt16(Page, FItemCountOffset, static_cast<int16_t>(Value));
}

// ---------------------------------------------------------------------------
// Path slots

uint8_t* TTdbBTree::LoadSlot(int32_t Slot, int32_t PageNo) {
  auto& site = FPath[Slot];
  if (!site) site = FStorage->CreatePageSite();
  site->LoadPage(PageNo);
  return site->Memory();
}

uint8_t* TTdbBTree::LoadChecked(int32_t Slot, int32_t PageNo, int32_t Depth, int32_t Height) {
  return CheckedPage(LoadSlot(Slot, PageNo), Depth, Height);
}

uint8_t* TTdbBTree::CheckedPage(uint8_t* Page, int32_t Depth, int32_t Height) {
  const int32_t n = Count(Page);
  if (n > FPageCapacity) RaiseCorrupt();
  if (Depth == Height) {
    // A leaf; only the root may be empty.
    if (FirstChild(Page) != 0 || (n == 0 && Depth > 1)) RaiseCorrupt();
  } else if (n == 0 || FirstChild(Page) <= 0) {
    RaiseCorrupt();
  }
  return Page;
}

uint8_t* TTdbBTree::InitSlot(int32_t Slot, int32_t PageNo) {
  auto& site = FPath[Slot];
  if (!site) site = FStorage->CreatePageSite();
  site->InitPage(PageNo);
  return site->Memory();
}

uint8_t* TTdbBTree::SlotMemory(int32_t Slot) {
  return FPath[Slot]->Memory();
}

void TTdbBTree::ModifySlot(int32_t Slot) {
  FPath[Slot]->ModifyBefore();
}

void TTdbBTree::ModifySlot(int32_t Slot, const uint8_t* From, int32_t Length) {
  FPath[Slot]->ModifyBefore(static_cast<int32_t>(From - SlotMemory(Slot)), Length);
}

void TTdbBTree::UnloadPath() {
  for (auto& site : FPath)
    if (site) site->UnloadPage();
  if (FRenumberLeaf) FRenumberLeaf->UnloadPage();
}

int32_t TTdbBTree::ChildOf(uint8_t* Page, int32_t Position) {
  return ChildOf(Page, Position, PageCount());
}

int32_t TTdbBTree::ChildOf(uint8_t* Page, int32_t Position, int32_t Pages) {
  const int32_t child = Position == 0 ? FirstChild(Page) : ItemChild(ItemAt(Page, Position));
  if (child < 1 || child > Pages) RaiseCorrupt();
  return child;
}

// ---------------------------------------------------------------------------
// Searching

int32_t TTdbBTree::SearchPage(uint8_t* Page, const void* Key, bool& Found, TVglFun::Direct Direct) {
  auto isLess = [&](const void* X, const void* Y) { return IsLess(Direct, X, Y); };
  Found = false;
  const int32_t n = Count(Page);
  if (n == 0) return 0;
  int32_t lo = 1;
  int32_t hi = n;
  int32_t steps = 0;
  while (lo < hi) {
    if (++steps > 100) {
      FTreeError = 1;
      return 0;
    }
    const int32_t mid = (lo + hi) / 2;
    if (isLess(KeyOf(ItemAt(Page, mid)), Key))
      lo = mid + 1;
    else
      hi = mid;
  }
  const uint8_t* key = KeyOf(ItemAt(Page, hi));
  if (isLess(Key, key)) return hi - 1;
  Found = !isLess(key, Key);
  return hi;
}

int32_t TTdbBTree::AgainstEdgeItem(const void* Key, int32_t Height, bool Last) {
  // The edge's pages mostly stay bound in the path's slots from the key
  // before: each is taken where its slot still holds it and read as it is
  // now, with the checks of a load, since another session may have split or
  // filled it since; the page count is read once for the whole edge.
  const int32_t pages = PageCount();
  int32_t pageNo = 1;
  uint8_t* leaf = nullptr;
  for (int32_t d = 1; d <= Height; ++d) {
    const auto& site = FPath[d];
    uint8_t* page =
        CheckedPage(site && site->Holds(pageNo) ? site->Memory() : LoadSlot(d, pageNo), d, Height);
    if (d == Height) {
      leaf = page;
      break;
    }
    pageNo = ChildOf(page, Last ? Count(page) : 0, pages);
  }
  const int32_t n = Count(leaf);
  if (n == 0) return kNoEdgeItem;
  const uint8_t* edge = KeyOf(ItemAt(leaf, Last ? n : 1));
  // The key's own comparison where it offers one, as the search below
  // uses it: no dispatch on the key's definition for each of the two.
  const TVglFun::Direct direct = Less.DirectFor(FCompareParam);
  if (IsLess(direct, edge, Key)) return 1;
  return IsLess(direct, Key, edge) ? -1 : 0;
}

int32_t TTdbBTree::SearchPath(const void* Key, int32_t& Depth, int32_t& Pos, bool LeftEdge) {
  FTreeError = 0;
  Depth = 0;
  Pos = 0;
  FPastEnd = false;
  const int32_t height = Height();
  if (height == 0) return 1;
  // Keys in ascending order, as a register numbers what it appends, land
  // behind the tree's last item time after time, and a set delete that
  // goes from the last record back takes the last item time after time:
  // the right edge, which the path's sites still hold, and at most two
  // comparisons find the place instead of a search on every page, whose
  // comparisons grow with the tree's height. Tried only while the searches
  // before ended there.
  if (FAppending) {
    try {
      if (const int32_t against = AgainstEdgeItem(Key, height, true);
          against >= 0 && against != kNoEdgeItem) {
        Depth = height;
        Pos = Count(SlotMemory(height));
        FPastEnd = against > 0;
        return against > 0 ? 1 : 0;
      }
    } catch (const ETdbPageManager&) {
      FTreeError = 2;
      return 2;
    }
  }
  // The same on the left edge: deletes in the order of the key take the
  // first item time after time, and a cascade finds the first child of a
  // range there and deletes it. Keys there come between searches elsewhere
  // (a moved record's renumbered key), so a miss only lowers the credit the
  // edge earned by its hits.
  if (LeftEdge && FLeftEdgeCredit > 0) {
    try {
      if (const int32_t against = AgainstEdgeItem(Key, height, false); against <= 0) {
        FLeftEdgeCredit = std::min(FLeftEdgeCredit + 1, kMaxLeftEdgeCredit);
        Depth = height;
        Pos = against == 0 ? 1 : 0;
        FAppending = height == 1 && Pos == Count(SlotMemory(height));
        return against == 0 ? 0 : 1;
      }
      --FLeftEdgeCredit;
    } catch (const ETdbPageManager&) {
      FTreeError = 2;
      return 2;
    }
  }
  ++FDescents;
  // Asked once: the search's comparisons, several on every page, then need
  // no dispatch on the key's definition each.
  const TVglFun::Direct direct = Less.DirectFor(FCompareParam);
  int32_t pageNo = 1;
  bool rightEdge = true;
  bool leftEdge = true;
  for (int32_t d = 1; d <= height; ++d) {
    uint8_t* page;
    try {
      page = LoadChecked(d, pageNo, d, height);
    } catch (const ETdbPageManager&) {
      FTreeError = 2;
      return 2;
    }
    bool found;
    const int32_t pos = SearchPage(page, Key, found, direct);
    if (FTreeError != 0) return 2;
    // Found above the leaves, the item has a subtree to its right.
    rightEdge = rightEdge && pos == Count(page) && (!found || d == height);
    leftEdge = leftEdge && (pos == 0 || (found && pos == 1 && d == height));
    if (found || d == height) {
      Depth = d;
      Pos = pos;
      FAppending = rightEdge;
      if (leftEdge) FLeftEdgeCredit = std::max(FLeftEdgeCredit, 1);
      FPastEnd = rightEdge && !found;
      return found ? 0 : 1;
    }
    pageNo = ChildOf(page, pos);
  }
  return 1;  // not reached
}

uint8_t* TTdbBTree::DescendFrom(int32_t Depth, int32_t PageNo, int32_t Height, bool Last) {
  uint8_t* page = nullptr;
  for (int32_t d = Depth + 1; d <= Height; ++d) {
    page = LoadChecked(d, PageNo, d, Height);
    if (d < Height) PageNo = ChildOf(page, Last ? Count(page) : 0);
  }
  return page;
}

int16_t TTdbBTree::Deliver(const uint8_t* Candidate, const void* Key, bool Above, void* Out) {
  // A walk over damaged pages must not turn back or stand still: the
  // caller's loop would never end.
  if (Above ? !IsLess(Key, Candidate) : !IsLess(Candidate, Key)) RaiseCorrupt();
  std::memmove(Out, Candidate, FKeySize);
  return 0;
}

void TTdbBTree::RememberLeafItem(int32_t Depth, int32_t Pos) {
  FWalkDepth = Depth;
  FWalkPage = FPath[Depth]->PageNo();
  FWalkPos = Pos;
}

uint8_t* TTdbBTree::WalkLeaf(const void* Item) {
  if (FWalkPage == 0) return nullptr;
  const auto& site = FPath[FWalkDepth];
  if (site->PageNo() != FWalkPage || Height() != FWalkDepth) return nullptr;
  uint8_t* page = site->Memory();
  // The page is read anew: another session may have changed it meanwhile.
  const int32_t n = Count(page);
  if (FWalkPos > n || n > FPageCapacity || FirstChild(page) != 0 ||
      std::memcmp(KeyOf(ItemAt(page, FWalkPos)), Item, FKeySize) != 0)
    return nullptr;
  return page;
}

int16_t TTdbBTree::NextOf(const void* Key, int32_t Depth, int32_t Pos, void* Out) {
  const int32_t height = Height();
  uint8_t* page = SlotMemory(Depth);
  FWalkPage = 0;
  if (Depth < height) {
    // The smallest key of the subtree right of the item.
    uint8_t* leaf = DescendFrom(Depth, ChildOf(page, Pos), height, false);
    Deliver(KeyOf(ItemAt(leaf, 1)), Key, true, Out);
    RememberLeafItem(height, 1);
    return 0;
  }
  if (Pos < Count(page)) {
    Deliver(KeyOf(ItemAt(page, Pos + 1)), Key, true, Out);
    RememberLeafItem(Depth, Pos + 1);
    return 0;
  }
  for (int32_t d = Depth - 1; d >= 1; --d) {
    uint8_t* parent = SlotMemory(d);
    bool found;
    const int32_t pos = SearchPage(parent, Key, found) + 1;
    if (pos <= Count(parent)) return Deliver(KeyOf(ItemAt(parent, pos)), Key, true, Out);
  }
  return 1;
}

int16_t TTdbBTree::PrevOf(const void* Key, int32_t Depth, int32_t Pos, void* Out) {
  const int32_t height = Height();
  uint8_t* page = SlotMemory(Depth);
  FWalkPage = 0;
  if (Depth < height) {
    // The largest key of the subtree left of the item.
    uint8_t* leaf = DescendFrom(Depth, ChildOf(page, Pos - 1), height, true);
    const int32_t n = Count(leaf);
    Deliver(KeyOf(ItemAt(leaf, n)), Key, false, Out);
    RememberLeafItem(height, n);
    return 0;
  }
  if (Pos > 1) {
    Deliver(KeyOf(ItemAt(page, Pos - 1)), Key, false, Out);
    RememberLeafItem(Depth, Pos - 1);
    return 0;
  }
  for (int32_t d = Depth - 1; d >= 1; --d) {
    uint8_t* parent = SlotMemory(d);
    bool found;
    const int32_t pos = SearchPage(parent, Key, found);
    if (pos >= 1) return Deliver(KeyOf(ItemAt(parent, pos)), Key, false, Out);
  }
  return 1;
}

int16_t TTdbBTree::Find(const void* Item, void* FoundItem, uint16_t) {
  CheckOpen();
  try {
    if (Height() == 0) return 1;
    int32_t d, k;
    const int32_t r = SearchPath(Item, d, k);
    if (r == 2) return -1;
    uint8_t* page = SlotMemory(d);
    FWalkPage = 0;
    if (r == 0) {
      std::memmove(FoundItem, KeyOf(ItemAt(page, k)), FKeySize);
      if (d == Height()) RememberLeafItem(d, k);
      return 0;
    }
    const int32_t n = Count(page);
    if (k < n) {
      std::memmove(FoundItem, KeyOf(ItemAt(page, k + 1)), FKeySize);
      RememberLeafItem(d, k + 1);
      return 0;
    }
    if (n == 0) return 1;
    // Nothing above Item in this leaf: its last item, then what follows it.
    std::memcpy(KeyOf(w), KeyOf(ItemAt(page, n)), FKeySize);
    std::memmove(FoundItem, KeyOf(w), FKeySize);
    // Behind the right edge nothing follows: the pages above hold no item
    // above Item either, and asking them would be a search on each.
    if (FPastEnd) return 1;
    return NextOf(KeyOf(w), d, n, FoundItem);
  } catch (const ETdbPageManager&) {
    throw Exception(u"Find");
  }
}

int16_t TTdbBTree::FindEdge(bool Last, void* Item) {
  CheckOpen();
  const int32_t height = Height();
  if (height == 0) return 1;
  uint8_t* leaf;
  try {
    leaf = LoadChecked(1, 1, 1, height);
    if (height > 1) leaf = DescendFrom(1, ChildOf(leaf, Last ? Count(leaf) : 0), height, Last);
  } catch (const ETdbPageManager&) {
    throw Exception(Last ? u"FindLast" : u"FindFirst");
  }
  const int32_t n = Count(leaf);
  FWalkPage = 0;
  if (n == 0) return 1;
  std::memmove(Item, KeyOf(ItemAt(leaf, Last ? n : 1)), FKeySize);
  RememberLeafItem(height, Last ? n : 1);
  return 0;
}

int16_t TTdbBTree::FindFirst(void* Item, uint16_t) {
  return FindEdge(false, Item);
}

int16_t TTdbBTree::FindLast(void* Item, uint16_t) {
  return FindEdge(true, Item);
}

int16_t TTdbBTree::FindNext(const void* Item, void* SuccItem, uint16_t) {
  CheckOpen();
  try {
    // A walk's step inside a leaf: the successor is the leaf's next item.
    if (uint8_t* leaf = WalkLeaf(Item); leaf != nullptr && FWalkPos < Count(leaf)) {
      Deliver(KeyOf(ItemAt(leaf, FWalkPos + 1)), Item, true, SuccItem);
      ++FWalkPos;
      return 0;
    }
    int32_t d, k;
    const int32_t r = SearchPath(Item, d, k);
    if (r == 2) throw Exception(u"FindNext");
    if (r == 1) return -1;
    return NextOf(Item, d, k, SuccItem);
  } catch (const ETdbPageManager&) {
    throw Exception(u"FindNext");
  }
}

int16_t TTdbBTree::FindPrev(const void* Item, void* PrevItem, uint16_t) {
  CheckOpen();
  try {
    if (uint8_t* leaf = WalkLeaf(Item); leaf != nullptr && FWalkPos > 1) {
      Deliver(KeyOf(ItemAt(leaf, FWalkPos - 1)), Item, false, PrevItem);
      --FWalkPos;
      return 0;
    }
    int32_t d, k;
    const int32_t r = SearchPath(Item, d, k);
    if (r == 2) throw Exception(u"FindPrev");
    if (r == 1) return -1;
    return PrevOf(Item, d, k, PrevItem);
  } catch (const ETdbPageManager&) {
    throw Exception(u"FindPrev");
  }
}

int32_t TTdbBTree::SubtreeItemCount(int32_t PageNo, int32_t Depth, int32_t Height,
                                    int32_t& PageBudget) {
  // Children shared by damaged pages would be counted again and again.
  if (--PageBudget < 0) RaiseCorrupt();
  uint8_t* page = LoadChecked(Depth, PageNo, Depth, Height);
  const int32_t n = Count(page);
  if (Depth == Height) return n;
  std::vector<int32_t> children(static_cast<size_t>(n) + 1);
  for (int32_t j = 0; j <= n; ++j)
    children[j] = ChildOf(page, j);
  int64_t count = n;
  for (int32_t child : children)
    count += SubtreeItemCount(child, Depth + 1, Height, PageBudget);
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

int32_t TTdbBTree::CalcItemSequenceNo(const void* Item) {
  CheckOpen();
  const int32_t height = Height();
  if (height == 0) return 0;
  try {
    const int32_t pageCount = PageCount();
    if (pageCount > kExactSequencePages) {
      uint8_t* root = LoadChecked(1, 1, 1, height);
      const int32_t n = Count(root);
      bool found;
      const int32_t pos = SearchPage(root, Item, found);
      if (n == 0) return 0;
      // Held below the int32 range before the conversion: a large tree's
      // estimate may exceed it.
      const double estimate =
          std::min(dwRoundHalfEven(pageCount * 1.5 * FOrder * pos / static_cast<double>(n)),
                   static_cast<double>(std::numeric_limits<int32_t>::max() - 1));
      return static_cast<int32_t>(estimate) + 1;
    }
    int32_t d, k;
    if (SearchPath(Item, d, k) != 0) return 0;
    // Items before Item: on each page of the path the items left of the way
    // down, and every subtree left of it.
    std::vector<std::pair<int32_t, int32_t>> leftSubtrees;  // page, depth
    int64_t count = 0;
    for (int32_t depth = 1; depth <= d; ++depth) {
      uint8_t* page = SlotMemory(depth);
      int32_t before;
      if (depth == d) {
        before = k - 1;
      } else {
        bool found;
        before = SearchPage(page, Item, found);
      }
      count += before;
      if (depth < height) {
        const int32_t children = depth == d ? k : before;
        for (int32_t j = 0; j < children; ++j)
          leftSubtrees.emplace_back(ChildOf(page, j), depth + 1);
      }
    }
    int32_t budget = PageCount() - d;
    for (const auto& [pageNo, depth] : leftSubtrees)
      count += SubtreeItemCount(pageNo, depth, height, budget);
    return static_cast<int32_t>(std::min<int64_t>(count + 1, std::numeric_limits<int32_t>::max()));
  } catch (const ETdbPageManager&) {
    FTreeError = 2;
    return 0;
  }
}

void TTdbBTree::CheckWalk(int32_t PageNo, int32_t Depth, int32_t Height, int32_t& ItemCount,
                          int32_t& WrongSortCount, bool& HasPrev, std::vector<bool>& Reached) {
  // Every page is reached once; a page reached again is shared by damage.
  if (Reached[PageNo]) RaiseCorrupt();
  Reached[PageNo] = true;
  uint8_t* page = LoadChecked(Depth, PageNo, Depth, Height);
  const int32_t n = Count(page);
  if (Depth < Height)
    CheckWalk(ChildOf(page, 0), Depth + 1, Height, ItemCount, WrongSortCount, HasPrev, Reached);
  for (int32_t i = 1; i <= n; ++i) {
    page = SlotMemory(Depth);
    const uint8_t* key = KeyOf(ItemAt(page, i));
    ++ItemCount;
    if (HasPrev && !IsLess(KeyOf(w), key)) ++WrongSortCount;
    std::memcpy(KeyOf(w), key, FKeySize);
    HasPrev = true;
    if (Depth < Height)
      CheckWalk(ChildOf(page, i), Depth + 1, Height, ItemCount, WrongSortCount, HasPrev, Reached);
  }
}

void TTdbBTree::Check(int32_t& ItemCount, int32_t& WrongSortCount) {
  CheckOpen();
  ItemCount = 0;
  WrongSortCount = 0;
  const int32_t height = Height();
  if (height == 0) return;
  bool hasPrev = false;
  std::vector<bool> reached(static_cast<size_t>(PageCount()) + 1);
  CheckWalk(1, 1, height, ItemCount, WrongSortCount, hasPrev, reached);
}

// ---------------------------------------------------------------------------
// Changing the tree

int32_t TTdbBTree::TakeNewPage() {
  const int32_t pageCount = PageCount();
  const int32_t head = CheckedFreePageHead(pageCount);
  if (head != 0) {
    // A free page still in use has items.
    uint8_t* page = LoadSlot(0, head);
    const int64_t next = NextFreePage(page);
    if (Count(page) != 0 || next < 0 || next == 1 || next > pageCount) RaiseCorrupt();
    SetFreePageHead(static_cast<int32_t>(next));
    return head;
  }
  if (pageCount >= MaxPageCount()) RaiseLimit();
  SetPageCount(pageCount + 1);
  return pageCount + 1;
}

void TTdbBTree::FreePage(uint8_t* Page, int32_t PageNo) {
  SetCount(Page, 0);
  if (FNextPageOffset == 0) return;  // versions 1 and 2 forget freed pages
  SetFirstChild(Page, -CheckedFreePageHead(PageCount()));
  SetFreePageHead(PageNo);
}

bool TTdbBTree::Insert(const void* Item, uint16_t) {
  CheckOpen();
  FWalkPage = 0;
  std::memcpy(KeyOf(u), Item, FKeySize);
  SetItemChild(u, 0);
  const int32_t height = Height();
  if (height == 0) {
    try {
      uint8_t* root = InitSlot(0, 1);
      ModifySlot(0);
      SetFirstChild(root, 0);
      SetCount(root, 1);
      std::memcpy(ItemAt(root, 1), u, FItemSize);
    } catch (const ETdbPageManager&) {
      FTreeError = 2;
      throw Exception(u"BTree error while inserting item in root page");
    }
    SetPageCount(1);
    SetHeight(1);
    return true;
  }
  try {
    int32_t d, k;
    const int32_t r = SearchPath(KeyOf(u), d, k);
    if (r == 2) throw Exception(u"BTree error while searching start node for insertion");
    if (r == 0) return false;  // an equal key is in the tree

    // A split climbs through the full pages above the leaf; refuse before
    // anything changes when the pages or the height would run out midway.
    int32_t fullPages = 0;
    while (fullPages < d && Count(SlotMemory(d - fullPages)) == FPageCapacity)
      ++fullPages;
    if (fullPages == d && height == kTdbMaxTreeHeight) RaiseLimit();
    const int32_t needed = fullPages + (fullPages == d ? 1 : 0);
    const int32_t pageCount = PageCount();
    if (needed > 0 && pageCount > MaxPageCount() - needed) {
      int32_t available = MaxPageCount() - pageCount;
      for (int64_t head = CheckedFreePageHead(pageCount); head != 0 && available < needed;
           ++available) {
        if (head < 2 || head > pageCount) RaiseCorrupt();
        uint8_t* page = LoadSlot(0, static_cast<int32_t>(head));
        head = NextFreePage(page);
      }
      if (available < needed) RaiseLimit();
    }

    for (;;) {
      uint8_t* page = SlotMemory(d);
      const int32_t n = Count(page);
      if (n < FPageCapacity) {
        // Only the items from k + 1 on and the count change: the next redo
        // record carries them alone, not the page (an append, the commonest
        // insert, writes one item).
        ModifySlot(d, ItemAt(page, k + 1), (n - k + 1) * FItemSize);
        ModifySlot(d, page + FItemCountOffset, 2);
        std::memmove(ItemAt(page, k + 2), ItemAt(page, k + 1), (n - k) * FItemSize);
        std::memcpy(ItemAt(page, k + 1), u, FItemSize);
        SetCount(page, n + 1);
        return true;
      }
      // Split the 2N items and u into N, the middle one (v) and N.
      const int32_t N = FOrder;
      const int32_t newPage = TakeNewPage();
      uint8_t* right = InitSlot(0, newPage);
      page = SlotMemory(d);
      ModifySlot(0);
      ModifySlot(d);
      if (k > N) {
        std::memcpy(v, ItemAt(page, N + 1), FItemSize);
        std::memcpy(ItemAt(right, 1), ItemAt(page, N + 2), (k - N - 1) * FItemSize);
        std::memcpy(ItemAt(right, k - N), u, FItemSize);
        std::memcpy(ItemAt(right, k - N + 1), ItemAt(page, k + 1), (2 * N - k) * FItemSize);
      } else if (k == N) {
        std::memcpy(v, u, FItemSize);
        std::memcpy(ItemAt(right, 1), ItemAt(page, N + 1), N * FItemSize);
      } else {
        std::memcpy(v, ItemAt(page, N), FItemSize);
        std::memcpy(ItemAt(right, 1), ItemAt(page, N + 1), N * FItemSize);
        std::memmove(ItemAt(page, k + 2), ItemAt(page, k + 1), (N - 1 - k) * FItemSize);
        std::memcpy(ItemAt(page, k + 1), u, FItemSize);
      }
      SetCount(page, N);
      SetCount(right, N);
      SetFirstChild(right, d == height ? 0 : ItemChild(v));
      SetItemChild(v, newPage);
      std::memcpy(u, v, FItemSize);

      if (d == 1) {
        // The old root moves to a new page; page 1 becomes the new root.
        const int32_t copyPage = TakeNewPage();
        LoadSlot(0, 1);
        FPath[0]->MovePage(copyPage);
        uint8_t* root = SlotMemory(1);
        ModifySlot(1);
        SetFirstChild(root, copyPage);
        SetCount(root, 1);
        std::memcpy(ItemAt(root, 1), u, FItemSize);
        SetHeight(height + 1);
        return true;
      }
      --d;
      bool found;
      k = SearchPage(SlotMemory(d), KeyOf(u), found);
    }
  } catch (const ETdbPageManager&) {
    FTreeError = 2;
    TdbRaise(kTdbeIndexWriteError);
  }
}

TTdbReplaced TTdbBTree::ReplaceInPlace(const void* Old, const void* New) {
  CheckOpen();
  FWalkPage = 0;
  try {
    if (FRenumberCredit > 0) {
      if (RenumberInLastLeaf(Old, New)) {
        FRenumberCredit = std::min(FRenumberCredit + 1, kMaxRenumberCredit);
        return TTdbReplaced::InPlace;
      }
      --FRenumberCredit;
    }
    const int32_t lastLeaf = FRenumberLeaf ? FRenumberLeaf->PageNo() : -1;
    int32_t d, k;
    // Old is a renumbered record's key, which lies anywhere in the tree:
    // seldom at the left edge, where the deletes and finds of a cascade
    // keep working meanwhile.
    if (SearchPath(Old, d, k, false) != 0) return TTdbReplaced::Unchanged;
    if (d == Height() && MoveInLeaf(*FPath[d], k, New)) {
      // Two renumbers in one leaf earn it a trial. The leaf stays with the
      // renumbers; the path's slot takes the site that held the one before,
      // and binds a page when it is next used.
      if (FPath[d]->PageNo() == lastLeaf) FRenumberCredit = std::max(FRenumberCredit, 1);
      std::swap(FPath[d], FRenumberLeaf);
      return TTdbReplaced::InPlace;
    }
    // Old is found: it goes from the path this search holds, and only New's
    // insert searches again.
    RemoveAt(d, k);
    return TTdbReplaced::OldDeleted;
  } catch (const ETdbPageManager&) {
    FTreeError = 2;
    TdbRaise(kTdbeIndexDeleteError, FStorage->Name());
  }
}

bool TTdbBTree::RenumberInLastLeaf(const void* Old, const void* New) {
  // The records a delete moves are the table's last ones, one after the
  // other, and their keys often lie close together (appended in the key's
  // order, or the largest record ids): the leaf of the last renumbered key
  // then holds the next one. The page is read as it is now, and taken only
  // while it is still a leaf of the tree: an item found in it is then the
  // tree's only item equal to Old.
  if (!FRenumberLeaf) return false;
  TTdbStoragePageSite& site = *FRenumberLeaf;
  const int32_t pageNo = site.PageNo();
  if (pageNo < 1 || !site.Holds(pageNo) || pageNo > PageCount()) return false;
  uint8_t* leaf = site.Memory();
  const int32_t n = Count(leaf);
  if (n == 0 || n > FPageCapacity || FirstChild(leaf) != 0) return false;
  bool found;
  const int32_t pos = SearchPage(leaf, Old, found, Less.DirectFor(FCompareParam));
  return found && FTreeError == 0 && MoveInLeaf(site, pos, New);
}

bool TTdbBTree::MoveInLeaf(TTdbStoragePageSite& Leaf, int32_t Pos, const void* New) {
  uint8_t* page = Leaf.Memory();
  const int32_t n = Count(page);
  const TVglFun::Direct direct = Less.DirectFor(FCompareParam);
  // A renumbered key mostly keeps its place: its neighbours bound it, and
  // two comparisons say so instead of a search of the page.
  uint8_t* old = KeyOf(ItemAt(page, Pos));
  const bool below = IsLess(direct, New, old);
  if (below ? Pos > 1 && IsLess(direct, KeyOf(ItemAt(page, Pos - 1)), New)
            : Pos < n && IsLess(direct, old, New) &&
                  IsLess(direct, New, KeyOf(ItemAt(page, Pos + 1)))) {
    Leaf.ModifyBefore(static_cast<int32_t>(old - page), FKeySize);
    std::memcpy(old, New, FKeySize);
    return true;
  }
  bool found;
  const int32_t notAbove = SearchPage(page, New, found, direct);
  if (found || FTreeError != 0) return false;
  // New needs a bound in this page on either side, Old itself on its own
  // side: at the page's edge the bound is a separator in a parent.
  if (notAbove < 1 || notAbove >= n) return false;
  // Old leaves its place and the items between it and New's place close
  // up: as many items as before, in order, so nothing splits or merges.
  const int32_t to = notAbove < Pos ? notAbove + 1 : notAbove;
  const int32_t from = std::min(Pos, to);
  Leaf.ModifyBefore(static_cast<int32_t>(ItemAt(page, from) - page),
                    (std::max(Pos, to) - from + 1) * FItemSize);
  if (to < Pos)
    std::memmove(ItemAt(page, to + 1), ItemAt(page, to), (Pos - to) * FItemSize);
  else if (to > Pos)
    std::memmove(ItemAt(page, Pos), ItemAt(page, Pos + 1), (to - Pos) * FItemSize);
  uint8_t* item = ItemAt(page, to);
  SetItemChild(item, 0);
  std::memcpy(KeyOf(item), New, FKeySize);
  return true;
}

bool TTdbBTree::Delete(const void* Item) {
  CheckOpen();
  FWalkPage = 0;
  try {
    int32_t d, k;
    const int32_t r = SearchPath(Item, d, k);
    if (r == 2) TdbRaise(kTdbeIndexDeleteError, FStorage->Name());
    if (r == 1) return false;
    RemoveAt(d, k);
    return true;
  } catch (const ETdbPageManager&) {
    FTreeError = 2;
    TdbRaise(kTdbeIndexDeleteError, FStorage->Name());
  }
}

void TTdbBTree::RemoveAt(int32_t Depth, int32_t Pos) {
  int32_t d = Depth;
  int32_t k = Pos;
  const int32_t height = Height();
  uint8_t* page = SlotMemory(d);
  std::memcpy(u, ItemAt(page, k), FItemSize);
  if (d < height) {
    // Replace the item by its in-order successor and delete that instead.
    uint8_t* leaf = DescendFrom(d, ChildOf(page, k), height, false);
    std::memcpy(KeyOf(u), KeyOf(ItemAt(leaf, 1)), FKeySize);
    page = SlotMemory(d);
    ModifySlot(d, ItemAt(page, k), FItemSize);
    std::memcpy(ItemAt(page, k), u, FItemSize);
    d = height;
    k = 1;
  }
  page = SlotMemory(d);
  const int32_t n = Count(page);
  // The items after k move down over it, and the count changes.
  if (n > k) ModifySlot(d, ItemAt(page, k), (n - k) * FItemSize);
  ModifySlot(d, page + FItemCountOffset, 2);
  std::memmove(ItemAt(page, k), ItemAt(page, k + 1), (n - k) * FItemSize);
  SetCount(page, n - 1);

  const int32_t N = FOrder;
  // The key's own comparison for the parents' searches, asked once.
  const TVglFun::Direct direct =
      d > 1 && Count(page) < N ? Less.DirectFor(FCompareParam) : TVglFun::Direct{nullptr};
  while (d > 1 && Count(SlotMemory(d)) < N) {
    uint8_t* parent = SlotMemory(d - 1);
    bool found;
    k = SearchPage(parent, KeyOf(u), found, direct);
    int32_t sep, leftSlot, rightSlot;
    if (k == 0) {  // the first child: its right neighbour
      sep = 1;
      LoadChecked(0, ChildOf(parent, 1), d, height);
      leftSlot = d;
      rightSlot = 0;
    } else {
      sep = k;
      LoadChecked(0, ChildOf(parent, k - 1), d, height);
      leftSlot = 0;
      rightSlot = d;
    }
    parent = SlotMemory(d - 1);
    uint8_t* left = SlotMemory(leftSlot);
    uint8_t* right = SlotMemory(rightSlot);
    const int32_t rightNo = FPath[rightSlot]->PageNo();
    const int32_t nl = Count(left);
    const int32_t nr = Count(right);
    ModifySlot(0);
    ModifySlot(d);
    ModifySlot(d - 1);
    if (nl + nr < FPageCapacity) {
      // Merge: the separator comes down between the two pages.
      std::memcpy(w, ItemAt(parent, sep), FItemSize);
      SetItemChild(w, FirstChild(right));
      std::memcpy(ItemAt(left, nl + 1), w, FItemSize);
      std::memcpy(ItemAt(left, nl + 2), ItemAt(right, 1), nr * FItemSize);
      SetCount(left, nl + 1 + nr);
      FreePage(right, rightNo);
      const int32_t np = Count(parent);
      std::memmove(ItemAt(parent, sep), ItemAt(parent, sep + 1), (np - sep) * FItemSize);
      SetCount(parent, np - 1);
      if (d - 1 > 1) {
        --d;
        continue;
      }
      if (np - 1 == 0) {
        // The root lost its last item: its only child becomes the root.
        const int32_t childNo = FPath[leftSlot]->PageNo();
        FPath[leftSlot]->MovePage(1);
        uint8_t* child = LoadSlot(leftSlot, childNo);
        ModifySlot(leftSlot);
        FreePage(child, childNo);
        SetHeight(height - 1);
      }
      break;
    }
    // Borrow through the parent half of what the neighbour holds beyond
    // the short page: deletes that go on at the same place (a cascade or a
    // set delete at the front, deletes at the end) then find items to
    // spare there for a while, instead of borrowing one each time.
    if (leftSlot == d) {
      const int32_t m = std::max(1, (nr - nl) / 2);
      // The separator and the right page's first m - 1 items go left, its
      // item m up.
      std::memcpy(w, ItemAt(parent, sep), FItemSize);
      SetItemChild(w, FirstChild(right));
      std::memcpy(ItemAt(left, nl + 1), w, FItemSize);
      std::memcpy(ItemAt(left, nl + 2), ItemAt(right, 1), (m - 1) * FItemSize);
      SetCount(left, nl + m);
      std::memcpy(v, ItemAt(right, m), FItemSize);
      const int32_t oldChild = ItemChild(v);
      SetItemChild(v, rightNo);
      std::memcpy(ItemAt(parent, sep), v, FItemSize);
      SetFirstChild(right, oldChild);
      std::memmove(ItemAt(right, 1), ItemAt(right, m + 1), (nr - m) * FItemSize);
      SetCount(right, nr - m);
    } else {
      const int32_t m = std::max(1, (nl - nr) / 2);
      // The left page's last m - 1 items and the separator go right, its
      // item nl - m + 1 up.
      std::memcpy(v, ItemAt(left, nl - m + 1), FItemSize);
      const int32_t raisedChild = ItemChild(v);
      std::memcpy(w, ItemAt(parent, sep), FItemSize);
      SetItemChild(w, FirstChild(right));
      std::memmove(ItemAt(right, m + 1), ItemAt(right, 1), nr * FItemSize);
      std::memcpy(ItemAt(right, 1), ItemAt(left, nl - m + 2), (m - 1) * FItemSize);
      std::memcpy(ItemAt(right, m), w, FItemSize);
      SetCount(right, nr + m);
      SetFirstChild(right, raisedChild);
      SetItemChild(v, rightNo);
      std::memcpy(ItemAt(parent, sep), v, FItemSize);
      SetCount(left, nl - m);
    }
    break;
  }
}

void TTdbBTree::Clear() {
  CheckOpen();
  FWalkPage = 0;
  UnloadPath();
  SetPageCount(0);
  SetHeight(0);
  SetFreePageHead(0);
}

// ---------------------------------------------------------------------------
// Life cycle

void TTdbBTree::New(int32_t PageSize, void* CompareParam) {
  UnloadPath();
  FWalkPage = 0;
  FCompareParam = CompareParam;
  FTreeError = 0;
  auto refuse = [this]() {
    FTreeError = kTdbeInvalidIndexSpec;
    TdbRaise(kTdbeInvalidIndexSpec, FStorage->Name());
  };
  if (FVersion > 6 || !PageSizeFits(PageSize, GetMaxPageSize(FVersion))) refuse();
  FPageSize = PageSize;
  SetLayout();
  if (FKeySize == 0 || FKeySize + FChildWidth > 65535) refuse();
  FItemSize = static_cast<uint16_t>(FKeySize + FChildWidth);
  const int32_t order = std::min(((PageSize - FDataOffset) / FItemSize) / 2, kMaxOrder);
  if (order == 0) refuse();
  FOrder = static_cast<int16_t>(order);
  FPageCapacity = static_cast<uint16_t>(2 * order);
  try {
    if (!SetStoragePageSize(PageSize)) refuse();
    FStorage->SetPageCount(1);
    FHeaderPage = FStorage->CreatePageSite();
    FHeaderPage->InitPage(0);
    FWorkItems.assign(3 * static_cast<size_t>(FItemSize), 0);
    u = FWorkItems.data();
    v = u + FItemSize;
    w = v + FItemSize;
    const bool wide = FVersion > 3;
    WriteWord(*FHeaderPage, wide, FOffset, PageSize);
    const int32_t o = FOffset + (wide ? 4 : 2);
    FHeaderPage->WriteInt16(o, static_cast<int16_t>(FKeySize));
    FHeaderPage->WriteInt16(o + 2, static_cast<int16_t>(FItemSize));
    SetHeight(0);
    SetPageCount(0);
    FHeaderPage->WriteInt16(FPageCountOffset + (wide ? 4 : 2), FOrder);
    FHeaderPage->WriteInt16(FPageCountOffset + (wide ? 6 : 4), static_cast<int16_t>(FPageCapacity));
    SetFreePageHead(0);
  } catch (const ETdbEngine& e) {
    if (e.Code() != kTdbeInvalidIndexSpec) FTreeError = 3;
    throw;
  } catch (const Exception&) {
    FTreeError = 3;
    throw;
  }
}

void TTdbBTree::Open(void* CompareParam) {
  UnloadPath();
  FWalkPage = 0;
  FCompareParam = CompareParam;
  FTreeError = 0;
  if (FVersion > 6) TdbRaise(kTdbeInvalidIndexSpec, FStorage->Name());
  FHeaderPage = FStorage->CreatePageSite();
  try {
    FHeaderPage->LoadPage(0);
  } catch (const ETdbPageManager&) {
    FHeaderPage.reset();
    FTreeError = 2;
    return;
  }
  try {
    const bool wide = FVersion > 3;
    if (FOffset + GetHeaderSize() > FStorage->PageSize()) RaiseCorrupt();
    const int32_t pageSize = ReadWord(*FHeaderPage, wide, FOffset);
    AdoptStoredPageSize(pageSize, GetMaxPageSize(FVersion));
    FPageSize = pageSize;
    SetLayout();
    const int32_t o = FOffset + (wide ? 4 : 2);
    FKeySize = static_cast<uint16_t>(FHeaderPage->ReadInt16(o));
    FItemSize = static_cast<uint16_t>(FHeaderPage->ReadInt16(o + 2));
    const int32_t order = FHeaderPage->ReadInt16(FPageCountOffset + (wide ? 4 : 2));
    const int32_t capacity =
        static_cast<uint16_t>(FHeaderPage->ReadInt16(FPageCountOffset + (wide ? 6 : 4)));
    // The order follows from the page and item sizes: a smaller one would
    // spread a few items over many large pages.
    if (FKeySize == 0 || FItemSize != FKeySize + FChildWidth || capacity != 2 * order ||
        order != std::min(((pageSize - FDataOffset) / FItemSize) / 2, kMaxOrder) || order < 1)
      RaiseCorrupt();
    FOrder = static_cast<int16_t>(order);
    FPageCapacity = static_cast<uint16_t>(capacity);
    const int32_t height = Height();
    const int32_t pageCount = PageCount();
    // Tree pages are 1 to page count: a file that ends before them is
    // damaged, whatever of it a walk might still read.
    if (height > pageCount || FStorage->PageCount() < int64_t{pageCount} + 1) RaiseCorrupt();
    CheckedFreePageHead(pageCount);
    FWorkItems.assign(3 * static_cast<size_t>(FItemSize), 0);
    u = FWorkItems.data();
    v = u + FItemSize;
    w = v + FItemSize;
  } catch (...) {
    FHeaderPage.reset();
    throw;
  }
}

void TTdbBTree::Preload() {
  CheckOpen();
  const int32_t pageCount = PageCount();
  for (int32_t p = 1; p <= pageCount; ++p)
    LoadSlot(0, p);
  FPath[0]->UnloadPage();
}

void TTdbBTree::Flush() {
  CheckOpen();
  if (FStorage->ReadOnly()) return;
  try {
    // The file ends at the last tree page; pages cut off are never written.
    if (FTreeError == 0) FStorage->SetPageCount(int64_t{PageCount()} + 1);
    FStorage->Flush();
    FTreeError = 0;
  } catch (const Exception&) {
    FTreeError = 3;
    throw;
  }
}

void TTdbBTree::Undo() {
  CheckOpen();
  FWalkPage = 0;
  FStorage->Undo();
}

void TTdbBTree::Update() {
  CheckOpen();
  FWalkPage = 0;
  UnloadPath();
  FStorage->Invalidate();
}

void TTdbBTree::UpdateDir() {
  CheckOpen();
  FStorage->UpdateDir();
}

void TTdbBTree::Close() {
  FTreeError = 0;
  FWalkPage = 0;
  for (auto& site : FPath)
    site.reset();
  FHeaderPage.reset();
  FWorkItems.clear();
  FWorkItems.shrink_to_fit();
  u = v = w = nullptr;
}

int32_t TTdbBTree::UserDataPos(int32_t Offset, int32_t Size) const {
  CheckOpen();
  const int64_t pos = int64_t{FOffset} + GetHeaderSize() + Offset;
  dwRequire(Offset >= 0 && Size >= 0 && pos + Size <= FPageSize,
            u"User data lies outside the header page");
  return static_cast<int32_t>(pos);
}

void TTdbBTree::ReadUserData(int32_t Offset, void* Data, int32_t Size) {
  const int32_t pos = UserDataPos(Offset, Size);
  FHeaderPage->CopyTo(pos, Data, 0, Size);
}

void TTdbBTree::WriteUserData(int32_t Offset, const void* Data, int32_t Size) {
  const int32_t pos = UserDataPos(Offset, Size);
  FHeaderPage->CopyFrom(Data, 0, pos, Size);
}

}  // namespace tdb

namespace tdb {

// ---------------------------------------------------------------------------
// Bulk load

// Writes a B-tree bottom-up as the keys stream in: each level fills its
// current page to 2N items; the item that finds it full goes up to the
// level above as the separator before the level's next page. Pages are
// numbered from 1 as they will finally stand and written Shift pages
// further on.
class TTdbBTreeBuilder {
 public:
  TTdbBTreeBuilder(TTdbBTree& Tree, int32_t Shift) : FTree(Tree), FShift(Shift) {}

  void Add(const uint8_t* Key) {
    if (FLevels.empty()) OpenLevel(0);
    Push(0, Key, 0);
  }

  // Evens out the right edge, puts the root on page 1; the height and the
  // last page, as finally numbered.
  void Finish(int32_t& Height, int32_t& LastPage) {
    const int32_t top = static_cast<int32_t>(FLevels.size()) - 1;
    for (int32_t h = top - 1; h >= 0; --h)
      EvenOutRightEdge(h);
    const int32_t root = FLevels[top].PageNo;
    if (root != 1) {
      // The first leaf is page 1 and child 0 of the leftmost page above it.
      TTdbStoragePageSite& a = Site(0);
      TTdbStoragePageSite& b = Site(1);
      Load(a, 1);
      Load(b, root);
      a.Modify();
      b.Modify();
      std::vector<uint8_t> swap(a.Memory(), a.Memory() + FTree.FPageSize);
      std::memcpy(a.Memory(), b.Memory(), static_cast<size_t>(FTree.FPageSize));
      std::memcpy(b.Memory(), swap.data(), swap.size());
      const int32_t parent = FLevels[1].First == root ? 1 : FLevels[1].First;
      Load(a, parent);
      a.Modify();
      FTree.SetFirstChild(a.Memory(), root);
    }
    for (TLevel& level : FLevels)
      level.Site->UnloadPage();
    Height = top + 1;
    LastPage = FNextPage - 1;
  }

 private:
  struct TLevel {
    std::unique_ptr<TTdbStoragePageSite> Site;  // the level's current page
    int32_t PageNo = 0;
    int32_t Count = 0;
    int32_t First = 0;  // the level's leftmost page
  };

  int32_t NewPage() {
    if (FNextPage > FTree.MaxPageCount() - FShift) FTree.RaiseLimit();
    return FNextPage++;
  }
  void Load(TTdbStoragePageSite& S, int32_t PageNo) { S.LoadPage(PageNo + FShift); }
  TTdbStoragePageSite& Site(int32_t Level) { return *FLevels[static_cast<size_t>(Level)].Site; }

  void OpenLevel(int32_t FirstChild) {
    if (FLevels.size() >= static_cast<size_t>(kTdbMaxTreeHeight)) FTree.RaiseLimit();
    TLevel level;
    level.Site = FTree.FStorage->CreatePageSite();
    FLevels.push_back(std::move(level));
    StartPage(static_cast<int32_t>(FLevels.size()) - 1, FirstChild);
    FLevels.back().First = FLevels.back().PageNo;
  }
  void StartPage(int32_t H, int32_t FirstChild) {
    TLevel& level = FLevels[static_cast<size_t>(H)];
    level.PageNo = NewPage();
    level.Count = 0;
    level.Site->InitPage(level.PageNo + FShift);
    level.Site->Modify();
    uint8_t* page = level.Site->Memory();
    FTree.SetFirstChild(page, FirstChild);
    FTree.SetCount(page, 0);
  }

  void Push(int32_t H, const uint8_t* Key, int32_t Child) {
    TLevel& level = FLevels[static_cast<size_t>(H)];
    if (level.Count == FTree.FPageCapacity) {
      FinishPage(level);
      StartPage(H, Child);
      const int32_t page = FLevels[static_cast<size_t>(H)].PageNo;
      if (H + 1 == static_cast<int32_t>(FLevels.size()))
        OpenLevel(FLevels[static_cast<size_t>(H)].First);
      Push(H + 1, Key, page);
      return;
    }
    // A flush may have cleaned the page since it was started.
    level.Site->Modify();
    uint8_t* page = level.Site->Memory();
    uint8_t* item = FTree.ItemAt(page, ++level.Count);
    FTree.SetItemChild(item, Child);
    std::memcpy(FTree.KeyOf(item), Key, FTree.FKeySize);
    FTree.SetCount(page, level.Count);
  }
  // Every few full pages the written ones go to the file, so that the
  // cache can release them.
  void FinishPage(TLevel&) {
    if (++FFinished % kFlushPages == 0 && !FTree.FStorage->ReadOnly()) FTree.FStorage->Flush();
  }

  // The last page R of level H holds fewer than N items: it shares the
  // items of its full left neighbour S and the separator between them in
  // the parent (the parent's last item, the parent's own edge being even
  // already), so that each keeps N at least.
  void EvenOutRightEdge(int32_t H) {
    const int32_t n = FTree.FOrder;
    const int32_t capacity = FTree.FPageCapacity;
    const int32_t r = FLevels[static_cast<size_t>(H)].Count;
    if (r >= n) return;
    const int32_t itemSize = FTree.FItemSize;
    TTdbStoragePageSite& parentSite = Site(H + 1);
    Load(parentSite, FLevels[static_cast<size_t>(H) + 1].PageNo);
    parentSite.Modify();
    uint8_t* parent = parentSite.Memory();
    const int32_t m = FTree.Count(parent);
    uint8_t* separator = FTree.ItemAt(parent, m);
    const int32_t left =
        m == 1 ? FTree.FirstChild(parent) : FTree.ItemChild(FTree.ItemAt(parent, m - 1));
    auto leftSite = FTree.FStorage->CreatePageSite();
    Load(*leftSite, left);
    leftSite->Modify();
    uint8_t* s = leftSite->Memory();
    TTdbStoragePageSite& rightSite = Site(H);
    Load(rightSite, FLevels[static_cast<size_t>(H)].PageNo);
    rightSite.Modify();
    uint8_t* rp = rightSite.Memory();
    if (FTree.Count(s) != capacity) FTree.RaiseCorrupt();
    // S's items, the separator with R's child 0, R's items.
    std::vector<uint8_t> seq(static_cast<size_t>(capacity + 1 + r) * itemSize);
    std::memcpy(seq.data(), FTree.ItemAt(s, 1), static_cast<size_t>(capacity) * itemSize);
    uint8_t* middle = seq.data() + static_cast<size_t>(capacity) * itemSize;
    FTree.SetItemChild(middle, FTree.FirstChild(rp));
    std::memcpy(FTree.KeyOf(middle), FTree.KeyOf(separator), FTree.FKeySize);
    std::memcpy(middle + itemSize, FTree.ItemAt(rp, 1), static_cast<size_t>(r) * itemSize);
    const int32_t keep = (capacity + r) / 2;
    const uint8_t* up = seq.data() + static_cast<size_t>(keep) * itemSize;
    FTree.SetCount(s, keep);
    std::memcpy(FTree.KeyOf(separator), FTree.KeyOf(const_cast<uint8_t*>(up)), FTree.FKeySize);
    FTree.SetFirstChild(rp, FTree.ItemChild(up));
    const int32_t rest = capacity + r - keep;
    std::memcpy(FTree.ItemAt(rp, 1), up + itemSize, static_cast<size_t>(rest) * itemSize);
    FTree.SetCount(rp, rest);
    FLevels[static_cast<size_t>(H)].Count = rest;
  }

  static constexpr int32_t kFlushPages = 2048;

  TTdbBTree& FTree;
  int32_t FShift;
  int32_t FNextPage = 1;
  int64_t FFinished = 0;
  std::vector<TLevel> FLevels;  // 0 the leaves
};

int32_t TTdbBTree::BulkLoad(TTdbSortedItems& Items) {
  CheckOpen();
  dwRequire(FVersion > 3, u"Bulk load needs a B-tree of version 4 or above");
  FWalkPage = 0;
  int32_t size = 0;
  const uint8_t* b = Items.Item(size);
  if (b == nullptr) return 0;
  const int32_t pageCount = PageCount();
  int32_t loaded = 0;
  int32_t height = 0;
  int32_t lastPage = 0;
  try {
    TTdbBTreeBuilder builder(*this, pageCount);
    std::vector<uint8_t> old(FKeySize);
    std::vector<uint8_t> last(FKeySize);
    bool hasLast = false;
    bool hasOld = FindFirst(old.data(), FKeySize) == 0;
    // Keeps the key unless it equals the one before.
    auto add = [&](const uint8_t* Key) {
      if (hasLast && !IsLess(last.data(), Key)) return false;
      builder.Add(Key);
      std::memcpy(last.data(), Key, FKeySize);
      hasLast = true;
      return true;
    };
    while (hasOld || b != nullptr) {
      if (b != nullptr && (!hasOld || IsLess(b, old.data()))) {
        if (size != FKeySize) TdbRaise(kTdbeValueOutOfRange, dwIntToStr(size));
        if (add(b)) ++loaded;
        Items.Advance();
        b = Items.Item(size);
      } else {
        add(old.data());
        hasOld = FindNext(old.data(), old.data(), FKeySize) == 0;
      }
    }
    builder.Finish(height, lastPage);
  } catch (...) {
    FStorage->SetPageCount(int64_t{pageCount} + 1);
    throw;
  }
  UnloadPath();
  if (pageCount > 0) {
    auto site = FStorage->CreatePageSite();
    for (int32_t page = 1; page <= lastPage; ++page) {
      site->LoadPage(page + pageCount);
      site->MovePage(page);
    }
  }
  FStorage->SetPageCount(int64_t{lastPage} + 1);
  SetPageCount(lastPage);
  SetHeight(height);
  SetFreePageHead(0);
  return loaded;
}

}  // namespace tdb
