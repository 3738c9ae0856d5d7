// The B+ tree of items of varying size: the tree of the level-6 indexes with
// variable-size keys and of the B+ data file. All items live in leaves,
// which are chained to their neighbours; inner pages hold separator keys.
//
// Stored form (little-endian). The header sits at byte Offset of page 0 (the
// owner keeps the bytes around it):
//   0  int32  page count: pages of the file, page 0 included; the next new
//             page gets this number
//   4  int16  height (0 = empty tree)
//   6  int32  root page (0 for an empty tree)
//   10 int32  free-page head (0 = none)
//   14 int32  page size S
//   18 int32  item count
// Pages are slotted. With n items:
//   0             page header: inner pages the int32 child 0 (4 bytes),
//                 leaves the int32 previous and next leaf (8 bytes; 0 = none)
//   4 or 8        items 0 to n - 1, packed without gaps
//   S - 2 - 2(i+1) uint16 end offset of item i (item i starts where item
//                 i - 1 ends, item 0 at the item offset)
//   S - 2         uint16 item count n
// An inner item is a separator key followed by the int32 child holding the
// keys from that separator up to the next one; child 0 holds the keys below
// separator 0. A leaf item is the key itself. Keys equal to a separator may
// lie on either side of it (the tree keeps duplicates).
// A freed page is cut off when it is the last page of the file; otherwise it
// holds the previous free-page head in its first 4 bytes and an item count
// of 0, and becomes the head. Free pages are never taken again: new pages
// are appended.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/TdbBTree.h"

namespace tdb {

class TTdbBPlusPage;
class TTdbBPlusInnerPage;
class TTdbBPlusLeafPage;

// Items equal to one in the tree are inserted behind it. FindNext and
// FindPrev step over every item equal to the given one. Items larger than
// MaxItemSize raise ETdbEngine 11; damaged headers and pages ETdbEngine 95
// with the storage's name; a tree that would grow above 30 levels or
// 2147483647 items 171.
// Not thread-safe: one thread at a time.
class TTdbBPlusTree final : public TTdbTreeBase {
 public:
  // The version is not used. requires: Storage outlives the tree.
  TTdbBPlusTree(TTdbClientStorage& Storage, uint16_t Version, uint16_t Offset,
                TVglFun CompareFunction);
  // A tree over Storage with Source's header offset and comparison.
  TTdbBPlusTree(TTdbClientStorage& Storage, const TTdbBPlusTree& Source);
  ~TTdbBPlusTree() override;

  // The largest item (key and value bytes) a tree of PageSize-byte pages
  // takes: so large that every split still leaves both halves in a page.
  static int32_t MaxItemSize(int32_t PageSize) { return PageSize / 2 - 7; }

  uint16_t GetVersion() const override { return 6; }
  uint16_t GetHeight() override;
  int32_t GetItemCount() override;
  uint16_t GetHeaderSize() const override { return 22; }
  int64_t GetSize() const override { return 0; }
  int32_t GetPageSize() const override { return FPageSize; }
  // 4096; ETdbEngine 11 when MaxKeySize exceeds what such a page takes.
  int32_t CalcPageSize(uint16_t Version, uint16_t MaxKeySize, int32_t Capacity) const override;
  int32_t CalcCapacity() const override { return 2147483647; }
  std::unique_ptr<TTdbTreeBase> Clone(TTdbClientStorage& Storage) const override;

  // Sets the storage's page size, writes the header of an empty tree,
  // flushes and opens. ETdbEngine 98 for a page size outside 256..65536 or
  // one the storage cannot take.
  void New(int32_t PageSize, void* CompareParam) override;
  // Reads and checks the header; sets the storage's page size from it. A
  // header that contradicts itself or the file (page count beyond the file,
  // a root, free-page head or height beyond the pages, more items than the
  // pages hold, an empty tree with a root or items) raises 95.
  void Open(void* CompareParam) override;
  void Preload() override;
  // Cuts the file behind the last page and writes the changed pages.
  // Nothing when read-only.
  void Flush() override;
  void Undo() override;
  void Update() override;
  void UpdateDir() override;
  void Close() override;
  // Also counts as wrong an item outside the separators that lead to it.
  // Leaves whose chain links do not follow the tree's order raise 95.
  void Check(int32_t& ItemCount, int32_t& WrongSortCount) override;

  // The whole item into Item; a nonzero size that the item exceeds raises
  // ETdbEngine 11.
  int16_t FindFirst(void* Item, uint16_t MaxSize) override;
  int16_t FindLast(void* Item, uint16_t MaxSize) override;
  int16_t FindNext(const void* Item, void* SuccItem, uint16_t SuccSize) override;
  int16_t FindPrev(const void* Item, void* PrevItem, uint16_t PrevSize) override;
  // Copies the key only.
  int16_t Find(const void* Item, void* FoundItem, uint16_t FoundSize) override;
  // The rank of the first item equal to Item; walks every earlier leaf.
  int32_t CalcItemSequenceNo(const void* Item) override;
  // Starts without a descent from the root where the leaf loaded last
  // still lies on the tree's path and holds Lower's place between two of
  // its items: first where the previous walk stopped (the next range of a
  // walk in key order starts there), then anywhere in the leaf.
  void WalkFrom(const void* Lower, TTdbItemSink& Sink, uint16_t ItemSize) override;
  // The first ItemSize bytes of Item.
  bool Insert(const void* Item, uint16_t ItemSize) override;
  bool Delete(const void* Item) override;
  // New takes the place of Old when it lies between Old's neighbours in
  // its leaf, not at the leaf's edge on the side it moves to (the bound
  // there is a separator in a parent). Otherwise Old is deleted where the
  // search found it (OldDeleted). requires: New at least as long as the
  // item stored for Old, whose length it takes.
  TTdbReplaced ReplaceInPlace(const void* Old, const void* New) override;
  void Clear() override;
  void BulkInsert() override {}
  // Adds every item Items delivers, as that many Inserts would, and
  // answers their number. The tree is written anew bottom-up: its items and
  // the new ones merged, equal ones old first, leaves and inner pages packed
  // full from the left, without a descent per item. The new pages are
  // written behind the file's last page and moved to the front only once
  // every item is read, so a failure while reading (an item too large: 11;
  // damage of the old tree: 95) leaves the tree as it was. Free pages are
  // gone afterwards. requires: Items ascending, by the tree's comparison.
  int32_t BulkLoad(TTdbSortedItems& Items);

  // Tells the tree that its comparison orders every two of its items, so
  // that no item is ever equal to another (an index's record number decides
  // between equal keys): a walk's step inside a leaf then needs no
  // comparison. False (the default) keeps the steps over equal items.
  void SetDistinctItems(bool Value) { FDistinctItems = Value; }

  bool IsEmpty();
  bool IsOpen() const { return FHeaderPageSite != nullptr; }
  int32_t PageCount();
  int32_t RootPage();
  int32_t FreePageHead();

 private:
  friend class TTdbBPlusPage;
  friend class TTdbBPlusInnerPage;
  friend class TTdbBPlusLeafPage;

  void CheckOpen() const {
    if (!IsOpen()) [[unlikely]]
      RaiseNotOpen();
  }
  [[noreturn]] static void RaiseNotOpen();
  bool IsLess(const void* X, const void* Y) {
    return FOnIsLess(X, Y, FIsLessParam, &kNoOptions, FScratchFlag);
  }

  // Header fields. Height checks the header against itself and the file
  // and keeps the height in FHeight for the operation that asked.
  int32_t Height();
  int32_t HeaderPageCount();
  void SetHeight(int32_t Value);
  void SetPageCount(int32_t Value);
  void SetRootPage(int32_t Value);
  void SetFreePageHead(int32_t Value);
  void SetItemCount(int32_t Value);

  // Level objects: 0 the root, Height - 1 the leaves; each holds its page
  // and the index of that page among its parent's children.
  TTdbBPlusPage& Level(int32_t Index, bool Leaf);
  TTdbBPlusInnerPage& Inner(int32_t Index);
  TTdbBPlusLeafPage& Leaf();
  void EnsureLevels(int32_t Count);
  void UnloadLevels();
  // Loads the path to the leaf for Key and returns the leaf position: after
  // the items equal to Key (Upper) or before them.
  int32_t Descend(const void* Key, bool Upper);
  // As Descend, from the path the last Find left where it still leads to
  // Key's leaf (Insert and Delete, which often follow a Find of their key).
  int32_t DescendAfterFind(const void* Key, bool Upper);
  // The path to the first or last leaf; its position 0 or its count.
  int32_t DescendEdge(bool Last);
  // Moves the path to the next or previous leaf; false at the end.
  // Each takes one of FLeafBudget, which Descend, DescendEdge and a walk's
  // step off its leaf set to the page count; 95 when it runs out.
  bool NextLeaf();
  bool PrevLeaf();
  // The levels still lead from the root down to the leaf loaded last, each
  // through the child NextLeaf and PrevLeaf would step from.
  bool PathHolds();
  void SpendLeafStep();
  // FindFirst (Last false) and FindLast.
  int16_t FindEdge(bool Last, void* Item, uint16_t MaxSize);
  // From leaf position Pos: to the next item at or after it, or to the gap
  // after the item before it, across leaves; false when there is none.
  bool ItemAtOrAfter(int32_t& Pos);
  bool ItemBefore(int32_t& Pos);
  int32_t CopyItem(int32_t Index, void* Buffer, uint16_t BufferSize, bool KeyOnly);
  // Size bytes of Item into Buffer; a nonzero BufferSize that they exceed
  // raises ETdbEngine 11.
  // Inlined: a walk copies every item it steps to.
  [[gnu::always_inline]] static void CopyBytes(const uint8_t* Item, int32_t Size, void* Buffer,
                                               uint16_t BufferSize) {
    if (BufferSize != 0 && Size > BufferSize) [[unlikely]]
      RaiseTooLarge(Size, BufferSize);
    std::memmove(Buffer, Item, static_cast<size_t>(Size));
  }
  [[noreturn, gnu::cold]] static void RaiseTooLarge(int32_t Size, uint16_t BufferSize);
  // The leaf item the last Find-family call delivered, so that a walk's
  // next step inside the leaf needs no search. WalkContinues: Item is still
  // that item, at its place in the leaf loaded for the leaf level, and the
  // tree's item count has not changed. RememberWalk counts the items of the
  // walk (Continued) and raises 95 beyond what the pages can hold.
  bool WalkContinues(const void* Item);
  void RememberWalk(int32_t Pos, bool Continued);
  // Lower's place in the loaded leaf (WalkFrom); -1 when only a descent
  // finds it. Sink may know the place where the previous walk stopped.
  // requires: FHeight read for this operation.
  int32_t PlaceInLoadedLeaf(const void* Lower, TTdbItemSink& Sink);
  void CountWalkStep(bool Continued);
  // A walk's step from Item, the item it delivered last, to the item beside
  // it (Up: the next one), copied to Dest, without a search. Taken only
  // when the items are distinct, the header shows no change since the
  // walk's last step (height, page and item counts: another session's
  // change alters them) and Item still stands at the walk's place. Inside
  // the leaf no items are compared; at its edge the step goes on to the
  // first (Up) or last item of the neighbour under the same parent, the
  // child NextLeaf and PrevLeaf would take, once the parent still names the
  // walk's leaf and that item lies beyond Item. False, and nothing done,
  // otherwise.
  bool StepInLeaf(const void* Item, void* Dest, uint16_t DestSize, bool Up);
  // StepInLeaf's step off its leaf. requires: StepInLeaf's checks held and
  // Item is the leaf's last item (Up) or its first.
  bool StepToSiblingLeaf(const void* Item, void* Dest, uint16_t DestSize, bool Up);

  int32_t AllocatePage();
  void FreePage(int32_t PageNo);
  void AddRootLevel();
  void InsertAtLevel(int32_t Index, int32_t Pos, const uint8_t* Key, int32_t KeySize,
                     const uint8_t* Data);
  // The number of items of the page and the new one that stay left.
  int32_t ChooseSplit(TTdbBPlusPage& Page, int32_t Pos, int32_t NewSize);
  void SplitLevel(int32_t Index, int32_t Pos, const uint8_t* Key, int32_t KeySize,
                  const uint8_t* Data);
  // Deletes item Pos of the leaf level of a tree of Height levels.
  void DeleteLeafItem(int32_t Pos, int32_t Height);
  void Rebalance(int32_t Index);
  bool MergeChildren(int32_t ParentIndex, int32_t ChildIndex);

  static constexpr uint8_t kNoOptions = 0;

  friend class TTdbBPlusBuilder;
  friend class TTdbBPlusLeafReader;

  TVglFun FOnIsLess;
  void* FIsLessParam = nullptr;
  std::unique_ptr<TTdbStoragePageSite> FHeaderPageSite;
  std::unique_ptr<TTdbStoragePageSite> FWorkPageSite;  // new and merged pages
  uint16_t FValueSize = 0;
  std::vector<std::unique_ptr<TTdbBPlusPage>> FPages;
  std::vector<int32_t> FChildIndex;               // per level
  std::vector<std::vector<uint8_t>> FSeparators;  // per level: the key a split sends up
  std::vector<int32_t> FSplitSums;                // ChooseSplit's work
  std::vector<uint8_t> FCheckItem;                // Check's previous item
  int32_t FPageSize = 0;
  int32_t FHeight = 0;       // as the current operation found it and changed it
  int32_t FLeafBudget = 0;   // leaf steps the current walk may still take
  int32_t FFoundHeight = 0;  // the height of the path the last Find left; 0: none
  int32_t FFoundPos = 0;     // the leaf position of the item it found
  int32_t FWalkPage = 0;     // 0: nothing remembered
  int32_t FWalkHeight = 0;
  int32_t FWalkPos = 0;
  int32_t FWalkSize = 0;  // bytes of the item delivered last
  int32_t FWalkItemCount = 0;
  int32_t FWalkPageCount = 0;
  int64_t FWalkSteps = 0;
  int64_t FWalkStepLimit = 0;  // items the pages held when last counted
  int32_t FRangePage = 0;      // where WalkFrom stopped last (0: nowhere)
  int32_t FRangePos = 0;
  bool FScratchFlag = false;
  bool FDistinctItems = false;
};

}  // namespace tdb
