// The engine's trees: the interface every index tree offers (TTdbTreeBase)
// and the B-tree of fixed-size keys (TTdbBTree). The B+ tree of items of
// varying size is in TdbBPlusTree.h.
//
// B-tree stored form. The tree lives in one client storage: its header sits
// at byte Offset of page 0 (the owner keeps the bytes around it), tree pages
// are pages 1 to page count, page 1 is always the root. Little-endian.
//
// Versions 4 to 6 (32-bit page numbers), header at Offset:
//   0  int32   page size
//   4  int16   key size K
//   6  int16   item size (K + 4)
//   8  int16   height (0 = empty tree)
//   10 int32   page count
//   14 int16   order N
//   16 int16   page capacity 2N
//   18 int32   free-page head (0 = none)
//   22 2 bytes not written by the tree
//   24         user data area of the owner
// Tree page:
//   0  int32   first child (0 in a leaf)
//   4  uint16  item count n, 0 to 2N
//   6  n items of K + 4 bytes: int32 child holding the keys above the item
//              (0 in a leaf), then the key
//
// Versions 1 to 3 (16-bit page numbers), header at offset 0 of page 0:
//   0 page size, 2 key size, 4 item size (K + 2), 6 height, 8 page count
//   (unsigned), 10 order, 12 capacity (all 16-bit), 14 user data area;
//   version 3 keeps its free-page head in the last 16 bits of page 0.
// Tree page: 16-bit first child at 0, 16-bit count at 2, items of a 16-bit
// child and the key from 4.
//
// N = ((page size - data offset) div item size) div 2, at most 32767 so
// that 2N fits the 16-bit capacity and count. Every page holds N to 2N items
// (the root 1 to 2N; an emptied root leaf 0). Child j of a page is its first
// child for j = 1, else the child of item j - 1. A freed page has count 0
// and the negated number of the next free page in its first-child field;
// versions 1 and 2 keep no free pages.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/TdbSorter.h"

namespace tdb {

class TTdbClientStorage;
class TTdbStoragePageSite;

// The comparison of trees and sorts: Less(X, Y, CompareParam, Options,
// Unique) is true when key X sorts before key Y; keys are equal when neither
// sorts before the other. The trees pass an empty option set (a zero byte).
using TVglFun = TCompareFunction;

// The deepest tree the engine keeps; deeper headers are damage.
inline constexpr int32_t kTdbMaxTreeHeight = 30;
// The smallest page of either tree.
inline constexpr int32_t kTdbMinTreePageSize = 256;

// Items in ascending order for a bulk load: each not below the one before.
// Item answers the current item's address and size (nullptr when there is
// none left); its bytes stay valid until Advance.
class TTdbSortedItems {
 public:
  virtual ~TTdbSortedItems() = default;
  virtual const uint8_t* Item(int32_t& Size) = 0;
  virtual void Advance() = 0;
};

// Takes the items of a walk one at a time: Size bytes (key and value) at
// Item, valid only during the call. False ends the walk before the item.
class TTdbItemSink {
 public:
  virtual bool Take(const uint8_t* Item, int32_t Size) = 0;
  // True where the sink knows, without the tree's comparison, that the
  // walk's lower end lies above Before and not above At, two neighbouring
  // items of the tree; false when it cannot tell.
  virtual bool StartsBetween(const uint8_t* /*Before*/, int32_t /*BeforeSize*/,
                             const uint8_t* /*At*/, int32_t /*AtSize*/) {
    return false;
  }

 protected:
  ~TTdbItemSink() = default;
};

// What a tree's ReplaceInPlace did with Old and New.
enum class TTdbReplaced : uint8_t { Unchanged, InPlace, OldDeleted };

// The engine's trees as the index file uses them. Find results: 0 = an item
// was delivered into the buffer; 1 = there is none (empty tree, nothing
// before or after); -1 = the given item is not in the tree (FindNext,
// FindPrev) or the search failed. Damaged pages raise ETdbEngine 95 with the
// storage's name, and so does a FindNext (FindPrev) whose answer would not
// lie above (below) the given item: a walk over a damaged file ends.
class TTdbTreeBase {
 public:
  TTdbTreeBase(const TTdbTreeBase&) = delete;
  TTdbTreeBase& operator=(const TTdbTreeBase&) = delete;
  virtual ~TTdbTreeBase() = default;

  virtual uint16_t GetVersion() const = 0;
  virtual uint16_t GetHeight() = 0;
  virtual int32_t GetItemCount() = 0;
  // Byte offset of the tree header in page 0, and the header's size.
  uint16_t GetOffset() const { return FOffset; }
  virtual uint16_t GetHeaderSize() const = 0;
  virtual int64_t GetSize() const = 0;
  virtual int32_t GetPageSize() const = 0;
  // The page size for keys of up to MaxKeySize bytes and Capacity items.
  virtual int32_t CalcPageSize(uint16_t Version, uint16_t MaxKeySize, int32_t Capacity) const = 0;
  virtual int32_t CalcCapacity() const = 0;
  // A tree of the same kind, version, header offset and comparison over
  // Storage, another client of the same file; not open.
  virtual std::unique_ptr<TTdbTreeBase> Clone(TTdbClientStorage& Storage) const = 0;

  // Writes an empty tree. requires: the storage is created.
  virtual void New(int32_t PageSize, void* CompareParam) = 0;
  // Reads the header. requires: the storage is open.
  virtual void Open(void* CompareParam) = 0;
  virtual void Preload() = 0;
  virtual void Flush() = 0;
  virtual void Undo() = 0;
  // Drops cached pages (another session changed the file).
  virtual void Update() = 0;
  virtual void UpdateDir() = 0;
  virtual void Close() = 0;
  // Walks every item in order: ItemCount items, WrongSortCount of them out
  // of order. A page or leaf the walk would reach twice, or links that
  // contradict the tree, raise 95.
  virtual void Check(int32_t& ItemCount, int32_t& WrongSortCount) = 0;

  virtual int16_t FindFirst(void* Item, uint16_t MaxSize) = 0;
  virtual int16_t FindLast(void* Item, uint16_t MaxSize) = 0;
  // The item after Item. Item and SuccItem may be the same buffer.
  virtual int16_t FindNext(const void* Item, void* SuccItem, uint16_t SuccSize) = 0;
  virtual int16_t FindPrev(const void* Item, void* PrevItem, uint16_t PrevSize) = 0;
  // Item itself, else the first item above it; with none, FoundItem gets
  // the last item of the tree and the result is 1.
  virtual int16_t Find(const void* Item, void* FoundItem, uint16_t FoundSize) = 0;
  // Rank of Item counted from 1; 0 when it is not in the tree.
  virtual int32_t CalcItemSequenceNo(const void* Item) = 0;
  // Hands Sink the items from the first not below Lower on, in order,
  // until it refuses one or they end: a range read in one call instead of
  // a search and a FindNext per item. Here by Find and FindNext.
  // requires: Lower of ItemSize bytes.
  virtual void WalkFrom(const void* Lower, TTdbItemSink& Sink, uint16_t ItemSize);
  // False when the tree already held an equal item and keeps no two (the
  // B-tree); the B+ tree keeps equal items and always adds.
  virtual bool Insert(const void* Item, uint16_t ItemSize) = 0;
  // False when Item is not in the tree.
  virtual bool Delete(const void* Item) = 0;
  // Writes New over Old where Old stands, when the items beside it keep
  // their order around New (a key that differs from Old only in its record
  // number, say): one search instead of a delete and an insert (InPlace).
  // Where New would not stand in order there, a tree may delete Old at the
  // place it found (OldDeleted), and the caller inserts New; or it changes
  // nothing (Unchanged), and the caller deletes and inserts. Unchanged too
  // when Old is not in the tree. requires: New of the tree's item size.
  virtual TTdbReplaced ReplaceInPlace(const void* Old, const void* New) {
    (void)Old, (void)New;
    return TTdbReplaced::Unchanged;
  }
  virtual void Clear() = 0;
  virtual void BulkInsert() = 0;

  // Searches from the root since the tree was made: what a measurement of
  // the index work per record counts.
  uint64_t Descents() const { return FDescents; }

 protected:
  // requires: Storage outlives the tree.
  TTdbTreeBase(TTdbClientStorage& Storage, uint16_t Offset) : FStorage(&Storage), FOffset(Offset) {}

  // ETdbEngine 95 (damage) and 171 (page or height limit reached) with the
  // storage's name.
  [[noreturn]] void RaiseCorrupt() const;
  [[noreturn]] void RaiseLimit() const;
  // A stored height; 95 when it lies outside 0 to kTdbMaxTreeHeight.
  int32_t CheckedHeight(int32_t Stored) const {
    if (Stored < 0 || Stored > kTdbMaxTreeHeight) RaiseCorrupt();
    return Stored;
  }
  // Whether pages of PageSize bytes are within the tree's limits and hold
  // the header at its offset.
  bool PageSizeFits(int32_t PageSize, int32_t MaxPageSize) const {
    return PageSize >= kTdbMinTreePageSize && PageSize <= MaxPageSize &&
           FOffset + GetHeaderSize() <= PageSize;
  }
  // Gives the storage pages of PageSize bytes; false when it cannot take
  // them.
  bool SetStoragePageSize(int32_t PageSize);
  // Takes the page size a header stores: 95 when it does not fit the tree
  // or the storage cannot take it.
  void AdoptStoredPageSize(int32_t PageSize, int32_t MaxPageSize);

  TTdbClientStorage* FStorage;  // not owned
  uint16_t FOffset;
  uint64_t FDescents = 0;  // see Descents

 private:
  std::vector<uint8_t> FWalkItem;  // WalkFrom's current item
};

// The B-tree. Keys are KeySize bytes; an item equal to one in the tree is
// not inserted. Not thread-safe: one thread at a time.
//
// Tree errors (TreeError), describing the last operation: 0 none; 1 a page
// search ran away; 2 a page failed to load or the file is shorter than the
// header says; 3 New or Flush failed; 98 New got an unusable page size,
// version or key size. Raised: ETdbEngine 5 (Delete), 90 (Insert), 95
// (damaged header or page), 98 (New), 171 (page or height limit reached);
// Exception with the operation's name when a page of the Find family or of
// an insert into an empty tree fails to load.
class TTdbBTree final : public TTdbTreeBase {
 public:
  // requires: Storage outlives the tree.
  TTdbBTree(TTdbClientStorage& Storage, uint16_t Version, uint16_t Offset, TVglFun CompareFunc);
  // A tree over Storage with BTree's version, header offset and comparison.
  static std::unique_ptr<TTdbBTree> CreateCopy(const TTdbBTree& BTree, TTdbClientStorage& Storage);
  ~TTdbBTree() override;

  // The key size for New (Open takes the stored one).
  void SetItemSize(uint16_t ItemSize) { FKeySize = ItemSize; }

  // 16777216 for versions above 3, 16384 otherwise.
  static int32_t GetMaxPageSize(uint16_t Version);
  // The smallest page size from 4096 up holding an item, at least 39 items
  // where the maximum allows, and 2 x Capacity items in the tree.
  static int32_t CalcPageSizeFor(uint16_t Version, uint16_t MaxKeySize, int32_t Capacity);

  uint16_t GetVersion() const override { return FVersion; }
  void SetVersion(uint16_t Value) { FVersion = Value; }
  uint16_t GetHeight() override;
  // An upper bound: storage pages x page capacity (the tree counts no items).
  int32_t GetItemCount() override;
  uint16_t GetHeaderSize() const override;
  int64_t GetSize() const override;
  int32_t GetPageSize() const override { return FPageSize; }
  int32_t CalcPageSize(uint16_t Version, uint16_t MaxKeySize, int32_t Capacity) const override {
    return CalcPageSizeFor(Version, MaxKeySize, Capacity);
  }
  int32_t CalcCapacity() const override;
  std::unique_ptr<TTdbTreeBase> Clone(TTdbClientStorage& Storage) const override;

  // Sets the storage's page size and page count 1 and writes the header.
  // An unusable page size, version or key size sets tree error 98 and
  // raises ETdbEngine 98; other failures set tree error 3 and pass on.
  void New(int32_t PageSize, void* CompareParam) override;
  // Reads the header and sets the storage's page size from it. Page 0 not
  // loadable: tree error 2. A header that contradicts itself or the file
  // (a file shorter than the page count, a height above it, a free-page
  // head beyond it) raises ETdbEngine 95, an unknown version 98.
  void Open(void* CompareParam) override;
  void Preload() override;
  // Writes the changed pages and cuts the file behind the last tree page.
  // A failure sets tree error 3 and passes on. Nothing when read-only.
  void Flush() override;
  void Undo() override;
  void Update() override;
  void UpdateDir() override;
  void Close() override;
  void Check(int32_t& ItemCount, int32_t& WrongSortCount) override;

  int16_t FindFirst(void* Item, uint16_t MaxSize) override;
  int16_t FindLast(void* Item, uint16_t MaxSize) override;
  int16_t FindNext(const void* Item, void* SuccItem, uint16_t SuccSize) override;
  int16_t FindPrev(const void* Item, void* PrevItem, uint16_t PrevSize) override;
  int16_t Find(const void* Item, void* FoundItem, uint16_t FoundSize) override;
  // Above 1000 tree pages an estimate from the root page.
  int32_t CalcItemSequenceNo(const void* Item) override;
  bool Insert(const void* Item, uint16_t ItemSize) override;
  bool Delete(const void* Item) override;
  // In place when Old stands in a leaf whose own items bound New: the
  // items between the two places shift by one. Otherwise Old is deleted
  // from the path its search found (OldDeleted).
  TTdbReplaced ReplaceInPlace(const void* Old, const void* New) override;
  // Empties the tree; the file shrinks at the next Flush.
  void Clear() override;
  void BulkInsert() override {}
  // Versions 4 to 6: adds every item Items delivers, as that many Inserts
  // would (an item equal to one already there, or to the one before it, is
  // dropped), and answers how many it took. The tree is written anew
  // bottom-up, its items and the new ones merged, pages filled to 2N from
  // the left and the last page of each level evened out with its
  // neighbour. The new pages are written behind the file's last page and
  // moved to the front only once every item is read, so a failure while
  // reading (damage of the old tree: 95) leaves the tree as it was. Free
  // pages are gone afterwards. requires: Items ascending, by the tree's
  // comparison, each of the key size.
  int32_t BulkLoad(TTdbSortedItems& Items);

  // Copies Size bytes between Data and the owner's area behind the header.
  // requires: the area lies inside page 0.
  void ReadUserData(int32_t Offset, void* Data, int32_t Size);
  void WriteUserData(int32_t Offset, const void* Data, int32_t Size);

  bool IsOpen() const;
  uint16_t KeySize() const { return FKeySize; }
  int16_t Order() const { return FOrder; }
  uint16_t PageCapacity() const { return FPageCapacity; }
  int64_t MaxItemCount() const;
  int16_t TreeError() const { return FTreeError; }
  void SetTreeError(int16_t Value) { FTreeError = Value; }
  // Tree pages (pages 1 to PageCount); 0 when not open.
  int32_t PageCount();
  // Head of the free-page chain; 0 for none.
  int32_t FreePageHead();

 private:
  // Slot 0 is the work slot, slots 1 to 30 the pages of the last search
  // path (1 = root). Each site keeps its page pinned between operations.
  using TPath = std::array<std::unique_ptr<TTdbStoragePageSite>, kTdbMaxTreeHeight + 1>;

  void CheckOpen() const;
  void SetLayout();
  // Where Size bytes at Offset of the owner's area lie in page 0.
  // requires: the tree is open and the area lies inside the page.
  int32_t UserDataPos(int32_t Offset, int32_t Size) const;

  // Header fields.
  int32_t Height();
  void SetHeight(int32_t Value);
  void SetPageCount(int32_t Value);
  void SetFreePageHead(int32_t Value);
  // The free-page head; 95 when it names the root or lies beyond the pages.
  int32_t CheckedFreePageHead(int32_t PageCount);
  int32_t MaxPageCount() const;

  // Page fields; Item is 1-based. A page number on a page is as wide as
  // FChildWidth; a free page keeps the next one negated as its first child.
  int32_t ReadPageNo(const uint8_t* At) const;
  void WritePageNo(uint8_t* At, int32_t Value) const;
  int32_t FirstChild(const uint8_t* Page) const { return ReadPageNo(Page); }
  void SetFirstChild(uint8_t* Page, int32_t Value) const { WritePageNo(Page, Value); }
  int64_t NextFreePage(const uint8_t* Page) const;
  int32_t Count(const uint8_t* Page) const;
  void SetCount(uint8_t* Page, int32_t Value) const;
  uint8_t* ItemAt(uint8_t* Page, int32_t Index) const {
    return Page + FDataOffset + (Index - 1) * FItemSize;
  }
  int32_t ItemChild(const uint8_t* Item) const { return ReadPageNo(Item); }
  void SetItemChild(uint8_t* Item, int32_t Value) const { WritePageNo(Item, Value); }
  uint8_t* KeyOf(uint8_t* Item) const { return Item + FChildWidth; }
  bool IsLess(const void* X, const void* Y) {
    return Less(X, Y, FCompareParam, &kNoOptions, FUnique);
  }
  // The same through Direct, the key's own comparison (Less.DirectFor),
  // where there is one.
  bool IsLess(TVglFun::Direct Direct, const void* X, const void* Y) {
    return Direct != nullptr ? Direct(X, Y, FUnique) : IsLess(X, Y);
  }

  // Path slots. Load binds a page, checks it for a page at Depth of a tree
  // of Height (0: the work slot, unchecked) and returns its memory.
  uint8_t* LoadSlot(int32_t Slot, int32_t PageNo);
  uint8_t* LoadChecked(int32_t Slot, int32_t PageNo, int32_t Depth, int32_t Height);
  // The checks of LoadChecked on a page already bound; returns Page.
  uint8_t* CheckedPage(uint8_t* Page, int32_t Depth, int32_t Height);
  uint8_t* InitSlot(int32_t Slot, int32_t PageNo);
  uint8_t* SlotMemory(int32_t Slot);
  // The slot's page is about to change, anywhere.
  void ModifySlot(int32_t Slot);
  // Length bytes from From in the slot's page are about to change.
  void ModifySlot(int32_t Slot, const uint8_t* From, int32_t Length);
  void UnloadPath();
  // Child j (0 = first child) of a page, checked against the page count.
  int32_t ChildOf(uint8_t* Page, int32_t Position);
  // The same against Pages, the page count read once for several pages.
  int32_t ChildOf(uint8_t* Page, int32_t Position, int32_t Pages);

  // Removes item Pos of the page at Depth of the last search path, as
  // Delete does once it found the item.
  void RemoveAt(int32_t Depth, int32_t Pos);
  // Writes New over item Pos of the leaf bound in Leaf, in order among the
  // page's items, when they bound it; false when they do not and nothing
  // changed.
  bool MoveInLeaf(TTdbStoragePageSite& Leaf, int32_t Pos, const void* New);
  // ReplaceInPlace done in the leaf of the last renumber alone, when that
  // page is still a leaf, holds Old and bounds New; false, and nothing
  // changed, otherwise.
  bool RenumberInLastLeaf(const void* Old, const void* New);

  // Number of items not above Key; Found when one of them equals Key.
  // Direct, where given, stands in for the tree's comparison.
  int32_t SearchPage(uint8_t* Page, const void* Key, bool& Found, TVglFun::Direct Direct = nullptr);
  // 0 found at (Depth, Pos); 1 not found (Depth = height, Pos the leaf
  // position; Depth 0 on an empty tree); 2 a page failed to load. Sets
  // FPastEnd. Without LeftEdge the left edge is not tried first: a key
  // that seldom lies there spends no comparison on it, and the edge's
  // credit stays with the searches that earn it.
  int32_t SearchPath(const void* Key, int32_t& Depth, int32_t& Pos, bool LeftEdge = true);
  // Loads the right (Last) or left edge of a tree of Height into the path
  // slots and compares Key with the edge item of its leaf, the tree's last
  // or first item: 1 when Key lies above it, 0 when Key is that item, -1
  // when below; kNoEdgeItem when the leaf is empty.
  static constexpr int32_t kNoEdgeItem = 2;
  int32_t AgainstEdgeItem(const void* Key, int32_t Height, bool Last);
  // Loads the path from Depth + 1 down along first (or last) children,
  // starting at PageNo; returns the leaf's memory.
  uint8_t* DescendFrom(int32_t Depth, int32_t PageNo, int32_t Height, bool Last);
  // The successor/predecessor of Key found at (Depth, Pos) by SearchPath:
  // 0 copied into Out, 1 none.
  int16_t NextOf(const void* Key, int32_t Depth, int32_t Pos, void* Out);
  // Copies Candidate into Out (0) when it lies above Key (Above) or below
  // it; else the pages are damaged (95).
  int16_t Deliver(const uint8_t* Candidate, const void* Key, bool Above, void* Out);
  int16_t PrevOf(const void* Key, int32_t Depth, int32_t Pos, void* Out);
  // FindFirst (Last false) and FindLast.
  int16_t FindEdge(bool Last, void* Item);
  // The leaf item the last Find-family call delivered (page in path slot
  // Depth, position Pos), so that a walk's next step inside the leaf needs
  // no search. WalkLeaf gives that leaf when it is still a leaf of the tree
  // and still holds Item at that position, else nullptr.
  void RememberLeafItem(int32_t Depth, int32_t Pos);
  uint8_t* WalkLeaf(const void* Item);

  // A page for a split: the newest free page, else a new one at the end.
  int32_t TakeNewPage();
  void FreePage(uint8_t* Page, int32_t PageNo);
  // Items of the subtree at PageNo; each page loaded takes one of
  // PageBudget, and 95 when it runs out.
  int32_t SubtreeItemCount(int32_t PageNo, int32_t Depth, int32_t Height, int32_t& PageBudget);
  void CheckWalk(int32_t PageNo, int32_t Depth, int32_t Height, int32_t& ItemCount,
                 int32_t& WrongSortCount, bool& HasPrev, std::vector<bool>& Reached);

  static constexpr uint8_t kNoOptions = 0;

  friend class TTdbBTreeBuilder;

  uint16_t FHeightOffset = 0;
  uint16_t FPageCountOffset = 0;
  uint16_t FNextPageOffset = 0;  // free-page head
  int32_t FPageSize = 0;
  uint16_t FKeySize = 0;
  uint16_t FItemSize = 0;
  int16_t FOrder = 0;
  uint16_t FPageCapacity = 0;
  uint16_t FVersion;
  int16_t FTreeError = 0;
  std::unique_ptr<TTdbStoragePageSite> FHeaderPage;
  int32_t FItemCountOffset = 0;
  int32_t FDataOffset = 0;
  int32_t FChildWidth = 4;  // bytes of a stored page number
  bool FUnique = false;
  // Three work items of the stored item form (u, v, w).
  std::vector<uint8_t> FWorkItems;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  uint8_t* w = nullptr;
  TVglFun Less;
  void* FCompareParam = nullptr;
  TPath FPath;
  // The leaf where the last ReplaceInPlace wrote its key; empty or unbound
  // when none is known. Renumbers found in it earn it a credit, tries there
  // that miss spend it, as on the left edge; without credit it is not tried.
  std::unique_ptr<TTdbStoragePageSite> FRenumberLeaf;
  static constexpr int32_t kMaxRenumberCredit = 4;
  int32_t FRenumberCredit = 0;
  int32_t FWalkDepth = 0;
  int32_t FWalkPage = 0;  // 0: nothing remembered
  int32_t FWalkPos = 0;
  // The last SearchPath ended behind the tree's last item, the path in the
  // slots being the right edge (FPastEnd); the one before it that searched
  // page by page ended behind or on the last item, so the next tries the
  // edge first (FAppending).
  bool FPastEnd = false;
  bool FAppending = false;
  // Searches that ended on the tree's first item or before it earn the
  // left edge a credit, tries there that miss spend it: while some is left
  // the next search tries that edge first.
  static constexpr int32_t kMaxLeftEdgeCredit = 4;
  int32_t FLeftEdgeCredit = 0;
};

}  // namespace tdb
