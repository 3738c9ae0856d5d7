// Containers of fixed-size items: a growable array with optional binary
// search, a stack on top of it and a doubly linked list with a current node
// and a stable merge sort. Items are plain bytes copied by size, so they must
// be trivially copyable (no std::string inside).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tdb {

enum TDynArraySortOrder : uint8_t { dasoNone, dasoAscending, dasoDescending };

// Negative, 0 or positive as Item1 sorts before, with or after Item2.
using TDynArrayCompareProc = int32_t (*)(const void* Item1, const void* Item2);

// Growable array of items of ItemSize bytes, contiguous in List().
//
// Sort orders: with dasoNone the array keeps the order of Append, InsertAt
// and Insert. With dasoAscending or dasoDescending, Insert puts each item at
// the place FindItem gives, so the array stays ordered by CompareProc
// (which expresses the direction: both orders search the same way). Append,
// InsertAt and PutItem are not checked against the order.
//
// Index arguments out of range raise EListError.
class TDynArray {
 public:
  // Room for ACapacity items (at least 1) of AItemSize bytes (at least 1).
  TDynArray(int32_t ACapacity, int32_t AItemSize);
  TDynArray(const TDynArray&) = delete;
  TDynArray& operator=(const TDynArray&) = delete;
  virtual ~TDynArray();

  // Count := 0; the memory stays.
  void Clear() { FCount = 0; }
  // Adds an uninitialised item at the end (doubling the capacity when full);
  // returns its index.
  int32_t Append();
  // Moves the items from Index (0..Count) up by one and copies Item there.
  // Requires: Item does not lie inside the array (growing may move it).
  void InsertAt(int32_t Index, const void* Item);
  // Removes the item at Index, moving the following items down.
  virtual void Delete(int32_t Index);
  // Copies ItemSize bytes out of / into the item at Index.
  void GetItem(int32_t Index, void* Item) const;
  void PutItem(int32_t Index, const void* Item);
  // The item's address; valid until the capacity changes.
  void* GetItemAddr(int32_t Index) const;
  // The first index whose item CompareProc finds equal to Item; -1 when none.
  // Requires: CompareProc set.
  virtual int32_t IndexOf(const void* Item) const;
  // With dasoNone as IndexOf; Index is Count when Item is absent. Otherwise a
  // binary search: true and Index of an equal item, or false and Index the
  // place where Item belongs (0 for an empty array).
  // Requires: CompareProc set.
  bool FindItem(int32_t& Index, const void* Item) const;
  // With dasoNone appends Item. Otherwise inserts it where FindItem says; an
  // item equal to one already present raises EListError "Duplicates not
  // allowed." unless Duplicates.
  virtual void Insert(const void* Item);

  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value) { FAutoSize = Value; }
  int32_t Capacity() const { return FCapacity; }
  // Reallocates to Value items, never fewer than Count (nor than 1).
  void SetCapacity(int32_t Value);
  TDynArrayCompareProc CompareProc() const { return FCompareProc; }
  void SetCompareProc(TDynArrayCompareProc Value) { FCompareProc = Value; }
  int32_t Count() const { return FCount; }
  bool Duplicates() const { return FDuplicates; }
  void SetDuplicates(bool Value) { FDuplicates = Value; }
  int32_t ItemSize() const { return FItemSize; }
  void* List() const { return FList.get(); }
  TDynArraySortOrder SortOrder() const { return FSortOrder; }
  void SetSortOrder(TDynArraySortOrder Value) { FSortOrder = Value; }

 protected:
  // Makes room for one more item (doubling the capacity when full) and
  // increments Count.
  void Grow();
  uint8_t* Addr(int32_t Index) const { return FList.get() + size_t(Index) * size_t(FItemSize); }
  void CheckIndex(int32_t Index, int32_t Limit) const;

 private:
  struct TFree {
    void operator()(uint8_t* p) const;
  };

  bool FAutoSize = true;  // no effect
  int32_t FCapacity = 0;  // items allocated
  TDynArrayCompareProc FCompareProc = nullptr;
  int32_t FCount = 0;        // items in use
  bool FDuplicates = false;  // sorted Insert accepts items already present
  int32_t FItemSize;         // bytes per item
  std::unique_ptr<uint8_t[], TFree> FList;
  TDynArraySortOrder FSortOrder = dasoNone;
};

// Stack of item slots: Push adds a slot on top, which the caller fills
// through Top().
class TdwStack : public TDynArray {
 public:
  using TDynArray::TDynArray;

  // Adds an uninitialised slot on top.
  void Push() { Grow(); }
  // Drops the top slot; EListError on an empty stack.
  void Pop();
  // The address of the top slot; nullptr on an empty stack.
  void* GetTop() const { return Count() > 0 ? Addr(Count() - 1) : nullptr; }
  void* Top() const { return GetTop(); }
};

// True when Item1 must come after Item2. Sorting with "Item1 > Item2" gives
// ascending order; equal items keep their order.
using TDoubleLinkedListCompareFunc = std::function<bool(const void* Item1, const void* Item2)>;

// Doubly linked list of items of ItemSize bytes with a current node.
// Position is the 0-based position of the current node, or Count when there
// is none; the list starts with no current node at position 0.
class TDoubleLinkedList {
 public:
  explicit TDoubleLinkedList(int32_t AItemSize);
  TDoubleLinkedList(const TDoubleLinkedList&) = delete;
  TDoubleLinkedList& operator=(const TDoubleLinkedList&) = delete;
  virtual ~TDoubleLinkedList();

  // Current := first node, position 0 / last node, position Count - 1 (0 for
  // an empty list).
  void First();
  void Last();
  // The next node; with no current node wraps to the first; after the last
  // node there is no current node.
  void Next();
  // The previous node; with no current node goes to the last; before the
  // first node there is no current node.
  void Previous();
  // Moves to position Value (0..Count; Count means no current node) by
  // stepping from the current position. EListError outside 0..Count.
  void SetPosition(int32_t Value);
  // Links a copy of Item before the current node, which stays current one
  // position further on; with no current node appends it and there is still
  // no current node.
  void Insert(const void* Item);
  // Unlinks and frees the current node; its successor becomes current at the
  // same position (none after the last). EListError with no current node.
  void Delete();
  void Clear();
  // Stable merge sort on the links (nothing is allocated), then First. When
  // CompareFunc throws, the list keeps its order from before the call.
  void Sort(const TDoubleLinkedListCompareFunc& CompareFunc);

  // The current item; nullptr when there is no current node.
  void* GetData() const;
  void* Data() const { return GetData(); }
  int32_t ItemSize() const { return FItemSize; }
  bool Empty() const { return FFirst == nullptr; }
  int32_t Count() const { return FCount; }
  int32_t Position() const { return FPosition; }

 private:
  struct TNode {
    TNode* Prev;
    TNode* Next;
    // ItemSize bytes follow.
  };
  static void* ItemOf(TNode* Node) { return Node + 1; }
  static TNode* SortChain(TNode* Head, int32_t Count,
                          const TDoubleLinkedListCompareFunc& CompareFunc);

  int32_t FItemSize;
  TNode* FFirst = nullptr;
  TNode* FLast = nullptr;
  TNode* FCurrent = nullptr;
  int32_t FCount = 0;
  int32_t FPosition = 0;  // of FCurrent; FCount when there is none
};

}  // namespace tdb
