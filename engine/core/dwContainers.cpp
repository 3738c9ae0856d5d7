/*
 * Stores fixed-size byte items in two forms: one contiguous block that grows by doubling, and
 * separately allocated nodes linked both ways. In the array, Append, InsertAt and sorted insertion
 * go through Grow, and capacity changes end in SetCapacity, so the limits on size are enforced
 * there and in BlockSize. FindItem supplies the place that a sorted Insert uses, which holds only
 * while the array is already in CompareProc's order. The list's editing and stepping methods keep
 * FCurrent and FPosition in step: with no current node, FPosition equals FCount. Sorting relinks
 * nodes and moves no item bytes.
 */
#include "engine/core/dwContainers.h"

#include <algorithm>
#include <cstring>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUtils.h"

namespace tdb {

namespace {

// Bytes of Items items of ItemSize bytes, within what the allocator takes.
int32_t BlockSize(int64_t Items, int32_t ItemSize) {
  // The product is formed in 64 bits, so two large 32-bit factors cannot wrap before the limit is
  // tested.
  int64_t bytes = Items * ItemSize;
  if (bytes > INT32_MAX) throw EOutOfMemory(u"Out of memory");
  return static_cast<int32_t>(bytes);
}

}  // namespace

void TDynArray::TFree::operator()(uint8_t* p) const {
  void* block = p;
  TdwMemory::FreeMemory(block);
}

// FList is still null here, so the first allocation is simply a reallocation of a null block.
TDynArray::TDynArray(int32_t ACapacity, int32_t AItemSize) : FItemSize(AItemSize) {
  dwRequire(AItemSize >= 1, u"TDynArray: the item size must be at least 1");
  SetCapacity(std::max(ACapacity, 1));
}

TDynArray::~TDynArray() = default;

void TDynArray::SetCapacity(int32_t Value) {
  Value = std::max({Value, FCount, 1});
  if (Value == FCapacity && FList) return;
  // Reallocation may move the block, so the smart pointer gives it up first. Both the normal and
  // the throwing path hand the resulting pointer back, and FCapacity changes only after success.
  void* block = FList.release();
  try {
    TdwMemory::ReallocMemory(block, BlockSize(Value, FItemSize));
  } catch (...) {
    FList.reset(static_cast<uint8_t*>(block));
    throw;
  }
  FList.reset(static_cast<uint8_t*>(block));
  FCapacity = Value;
}

void TDynArray::Grow() {
  if (FCount == FCapacity) {
    // Doubling a larger capacity would overflow int32_t. FCount is raised only after SetCapacity
    // returns, so a failed growth leaves the count unchanged.
    if (FCapacity > INT32_MAX / 2) throw EOutOfMemory(u"Out of memory");
    SetCapacity(FCapacity * 2);
  }
  ++FCount;
}

// Limit is inclusive: callers pass FCount where an insertion may go at the end and FCount - 1
// where an item must exist. On an empty array the latter is -1, which rejects every index.
void TDynArray::CheckIndex(int32_t Index, int32_t Limit) const {
  if (Index < 0 || Index > Limit) dwListIndexError(Index);
}

int32_t TDynArray::Append() {
  Grow();
  return FCount - 1;
}

void TDynArray::InsertAt(int32_t Index, const void* Item) {
  CheckIndex(Index, FCount);
  Grow();
  // Grow has already raised FCount, hence the - 1. With 5 items and Index 2, FCount is now 6 and
  // the 3 items at 2..4 move to 3..5; inserting at the end moves nothing.
  std::memmove(Addr(Index + 1), Addr(Index), size_t(FCount - 1 - Index) * size_t(FItemSize));
  std::memcpy(Addr(Index), Item, size_t(FItemSize));
}

void TDynArray::Delete(int32_t Index) {
  CheckIndex(Index, FCount - 1);
  std::memmove(Addr(Index), Addr(Index + 1), size_t(FCount - 1 - Index) * size_t(FItemSize));
  --FCount;
}

void TDynArray::GetItem(int32_t Index, void* Item) const {
  CheckIndex(Index, FCount - 1);
  std::memcpy(Item, Addr(Index), size_t(FItemSize));
}

void TDynArray::PutItem(int32_t Index, const void* Item) {
  CheckIndex(Index, FCount - 1);
  // memmove, because Item may point into the array, even at this same slot.
  std::memmove(Addr(Index), Item, size_t(FItemSize));
}

void* TDynArray::GetItemAddr(int32_t Index) const {
  CheckIndex(Index, FCount - 1);
  return Addr(Index);
}

int32_t TDynArray::IndexOf(const void* Item) const {
  dwRequire(FCompareProc != nullptr, u"TDynArray: no compare procedure");
  for (int32_t i = 0; i < FCount; ++i)
    if (FCompareProc(Addr(i), Item) == 0) return i;
  return -1;
}

bool TDynArray::FindItem(int32_t& Index, const void* Item) const {
  if (FSortOrder == dasoNone) {
    Index = IndexOf(Item);
    if (Index >= 0) return true;
    Index = FCount;
    return false;
  }
  dwRequire(FCompareProc != nullptr, u"TDynArray: no compare procedure");
  int32_t lo = 0;
  int32_t hi = FCount - 1;
  // The place sought stays within lo..hi + 1. Looking for 25 in 10, 20, 30: mid 1 compares less,
  // so lo becomes 2; mid 2 compares greater, so hi becomes 1; the answer is false with Index 2.
  // Among several equal items the one found need not be the first.
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t c = FCompareProc(Addr(mid), Item);
    if (c == 0) {
      Index = mid;
      return true;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  // lo is where Item belongs: every item before it compares less.
  Index = lo;
  return false;
}

void TDynArray::Insert(const void* Item) {
  if (FSortOrder == dasoNone) {
    InsertAt(FCount, Item);
    return;
  }
  int32_t index;
  // FindItem must stand first in the condition, since it also sets index when duplicates are
  // allowed. A permitted duplicate goes directly before the equal item that was found.
  if (FindItem(index, Item) && !FDuplicates) throw EListError(u"Duplicates not allowed.");
  InsertAt(index, Item);
}

void TdwStack::Pop() {
  // On an empty stack the index is -1, which Delete rejects.
  Delete(Count() - 1);
}

// ---------------------------------------------------------------------------

TDoubleLinkedList::TDoubleLinkedList(int32_t AItemSize) : FItemSize(AItemSize) {
  dwRequire(AItemSize >= 1, u"TDoubleLinkedList: the item size must be at least 1");
}

TDoubleLinkedList::~TDoubleLinkedList() {
  Clear();
}

void TDoubleLinkedList::First() {
  FCurrent = FFirst;
  FPosition = 0;
}

void TDoubleLinkedList::Last() {
  FCurrent = FLast;
  FPosition = FCount > 0 ? FCount - 1 : 0;
}

void TDoubleLinkedList::Next() {
  if (!FCurrent) {
    First();
    return;
  }
  FCurrent = FCurrent->Next;
  ++FPosition;
}

void TDoubleLinkedList::Previous() {
  if (!FCurrent) {
    Last();
    return;
  }
  FCurrent = FCurrent->Prev;
  // Stepping back from the first node leaves no current node, so the position becomes FCount
  // rather than -1.
  FPosition = FCurrent ? FPosition - 1 : FCount;
}

void TDoubleLinkedList::SetPosition(int32_t Value) {
  // Outside 0..Count the stepping below would never meet Value.
  if (Value < 0 || Value > FCount) dwListIndexError(Value);
  if (Value == FPosition) return;
  if (Value == 0) {
    First();
  } else if (Value == FCount - 1) {
    Last();
  } else {
    while (FPosition != Value) {
      if (Value > FPosition)
        Next();
      else
        Previous();
    }
  }
}

void TDoubleLinkedList::Insert(const void* Item) {
  // Links and item share one block, so one free releases both. Allocation comes before any
  // relinking, so an exception from it leaves the list as it was.
  auto* node = static_cast<TNode*>(
      TdwMemory::AllocMemory(BlockSize(1, FItemSize) + int32_t{sizeof(TNode)}, false));
  std::memcpy(ItemOf(node), Item, size_t(FItemSize));
  if (FCurrent) {
    node->Next = FCurrent;
    node->Prev = FCurrent->Prev;
    if (node->Prev)
      node->Prev->Next = node;
    else
      FFirst = node;
    FCurrent->Prev = node;
    ++FCount;
    // The current node has moved one place towards the end.
    ++FPosition;
  } else {
    node->Next = nullptr;
    node->Prev = FLast;
    if (FLast)
      FLast->Next = node;
    else
      FFirst = node;
    FLast = node;
    ++FCount;
    FPosition = FCount;
  }
}

void TDoubleLinkedList::Delete() {
  if (!FCurrent) dwListIndexError(FPosition);
  TNode* node = FCurrent;
  if (node->Prev)
    node->Prev->Next = node->Next;
  else
    FFirst = node->Next;
  if (node->Next)
    node->Next->Prev = node->Prev;
  else
    FLast = node->Prev;
  // The successor moves into the removed node's place, so FPosition stays valid unless the last
  // node was removed.
  FCurrent = node->Next;
  --FCount;
  if (!FCurrent) FPosition = FCount;
  void* block = node;
  TdwMemory::FreeMemory(block);
}

void TDoubleLinkedList::Clear() {
  for (TNode* node = FFirst; node;) {
    void* block = node;
    // Next must be read before the block that holds it is freed.
    node = node->Next;
    TdwMemory::FreeMemory(block);
  }
  FFirst = FLast = FCurrent = nullptr;
  FCount = 0;
  FPosition = 0;
}

void* TDoubleLinkedList::GetData() const {
  return FCurrent ? ItemOf(FCurrent) : nullptr;
}

// Sorts the Count nodes chained by Next from Head (the chain ends after
// them) and returns the new head. Prev links are left alone, so the old
// order survives in them until the sort has succeeded.
TDoubleLinkedList::TNode* TDoubleLinkedList::SortChain(
    TNode* Head, int32_t Count, const TDoubleLinkedListCompareFunc& CompareFunc) {
  if (Count < 2) return Head;
  // Five nodes split into 2 and 3. Cutting the chain after the left half gives each recursive call
  // a list that ends in null.
  int32_t leftCount = Count / 2;
  TNode* tail = Head;
  for (int32_t i = 1; i < leftCount; ++i)
    tail = tail->Next;
  TNode* right = tail->Next;
  tail->Next = nullptr;
  TNode* left = SortChain(Head, leftCount, CompareFunc);
  right = SortChain(right, Count - leftCount, CompareFunc);

  // A node of the right half goes first only when the left one must come
  // after it; ties keep the left one first, which makes the sort stable.
  TNode* result = nullptr;
  // link addresses the pointer to be filled next, first result and then the Next of the last
  // merged node, so the head needs no special case.
  TNode** link = &result;
  while (left && right) {
    if (CompareFunc(ItemOf(left), ItemOf(right))) {
      *link = right;
      right = right->Next;
    } else {
      *link = left;
      left = left->Next;
    }
    link = &(*link)->Next;
  }
  *link = left ? left : right;
  return result;
}

void TDoubleLinkedList::Sort(const TDoubleLinkedListCompareFunc& CompareFunc) {
  if (FCount >= 2) {
    TNode* head;
    try {
      head = SortChain(FFirst, FCount, CompareFunc);
    } catch (...) {
      // The Next links are in pieces; rebuild them from the untouched Prev
      // links, which still hold the order from before the sort.
      TNode* next = nullptr;
      for (TNode* node = FLast; node; node = node->Prev) {
        node->Next = next;
        next = node;
      }
      throw;
    }
    // Prev is rewritten only now that no comparison can throw any more; prev ends as the new last
    // node.
    TNode* prev = nullptr;
    for (TNode* node = head; node; node = node->Next) {
      node->Prev = prev;
      prev = node;
    }
    FFirst = head;
    FLast = prev;
  }
  First();
}

}  // namespace tdb
