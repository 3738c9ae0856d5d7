// Tree files damaged the way a bad disk or a hostile file would damage them:
// every case ends in the damage error (95) or a refusal, never in a walk
// that does not end, an overflow or a read outside a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbBPlusTree.h"
#include "engine/core/TdbBTree.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbPageSite.h"
#include "tests/engine/core/TreeFixture.h"

using namespace tdb;
using namespace tdb::tree_test;

namespace {

constexpr int32_t kPageSize = 256;

class DamagedTrees : public TreeFixture {
 protected:
  void TearDown() override {
    FTree.reset();
    TreeFixture::TearDown();
  }

  // B-tree, version 6, 16-byte keys: 12 items a page (order 6). Its 13
  // ascending keys make root page 1 [7] over leaves 3 [1..6] and 2 [8..13].
  std::string BKey(int32_t N) const {
    std::string key = "k" + std::to_string(100000 + N);
    key.resize(static_cast<size_t>(FKeySize), '\0');
    return key;
  }
  std::unique_ptr<TTdbTreeBase> MakeBTree() {
    FBPlus = false;
    return std::make_unique<TTdbBTree>(*FClient, 6, kTreeOffset, FixedKeyLess);
  }
  void NewBTree(int32_t Items) {
    NewFile(kPageSize);
    auto tree = std::make_unique<TTdbBTree>(*FClient, 6, kTreeOffset, FixedKeyLess);
    tree->SetItemSize(static_cast<uint16_t>(FKeySize));
    tree->New(kPageSize, &FKeySize);
    FTree = std::move(tree);
    FBPlus = false;
    for (int32_t i = 1; i <= Items; ++i)
      Insert(BKey(i));
  }

  // B+ tree: items of a length byte and 7 key bytes, 24 a leaf. Its 40
  // ascending items make root page 2 over leaf 1 [0..11] and later leaves.
  static std::string PItem(int32_t N) { return "\x07n" + std::to_string(100000 + N); }
  std::unique_ptr<TTdbTreeBase> MakeBPlusTree() {
    FBPlus = true;
    auto tree = std::make_unique<TTdbBPlusTree>(*FClient, 6, kTreeOffset, LengthPrefixedLess);
    tree->SetDistinctItems(FDistinct);
    return tree;
  }
  void NewBPlusTree(int32_t Items) {
    NewFile(kPageSize);
    FTree = MakeBPlusTree();
    FTree->New(kPageSize, nullptr);
    for (int32_t i = 0; i < Items; ++i)
      Insert(PItem(i));
  }
  TTdbBPlusTree& BPlus() { return static_cast<TTdbBPlusTree&>(*FTree); }
  // Child J of the B+ tree's inner page PageNo, and where it is stored.
  int32_t ChildAt(int32_t PageNo, int32_t J, int32_t& Offset) {
    auto site = FClient->ReadPage(PageNo);
    Offset = J == 0 ? 0 : static_cast<uint16_t>(site->ReadInt16(kPageSize - 4 - 2 * (J - 1))) - 4;
    return site->ReadInt32(Offset);
  }

  void Insert(const std::string& I) { FTree->Insert(I.data(), static_cast<uint16_t>(I.size())); }
  std::string Delivered(const std::string& Buffer) const {
    if (FBPlus) return Buffer.substr(0, 1 + static_cast<uint8_t>(Buffer[0]));
    return Buffer.substr(0, static_cast<size_t>(FKeySize));
  }
  // The items of a walk by FindNext (Forward) or FindPrev, in tree order.
  std::vector<std::string> Walk(bool Forward) {
    std::vector<std::string> items;
    std::string buffer(kPageSize, '\0');
    int16_t r = Forward ? FTree->FindFirst(buffer.data(), 0) : FTree->FindLast(buffer.data(), 0);
    for (; r == 0; r = Forward ? FTree->FindNext(buffer.data(), buffer.data(), 0)
                               : FTree->FindPrev(buffer.data(), buffer.data(), 0)) {
      items.push_back(Delivered(buffer));
      if (items.size() > 1000) break;  // the fault this suite guards against
    }
    if (!Forward) std::reverse(items.begin(), items.end());
    return items;
  }
  int32_t WalkError(bool Forward) {
    return ErrorCodeOf([&] { Walk(Forward); });
  }
  int32_t CheckError() {
    return ErrorCodeOf([&] {
      int32_t count, wrong;
      FTree->Check(count, wrong);
    });
  }

  // Flushes and closes the tree, writes Bytes at Offset of page PageNo and
  // opens the file again with a tree of the same kind, not opened.
  void Damage(int32_t PageNo, int32_t Offset, const std::string& Bytes) {
    FTree->Flush();
    FTree.reset();
    FClient.reset();
    DamageOnDisk(kPageSize, PageNo, Offset, Bytes);
    OpenFile();
    FTree = FBPlus ? MakeBPlusTree() : MakeBTree();
  }
  void* CompareParam() { return FBPlus ? nullptr : &FKeySize; }
  void Open() { FTree->Open(CompareParam()); }

  int32_t FKeySize = 16;
  bool FBPlus = false;
  // B+ trees are told their items are distinct: their walks step by
  // position inside a leaf and through the parent to the next leaf.
  bool FDistinct = false;
  std::unique_ptr<TTdbTreeBase> FTree;
};

struct THeaderDamage {
  const char* What;
  int32_t Offset;  // from the tree header
  std::string Bytes;
};

TEST_F(DamagedTrees, BTreeOpenRefusesHeadersThatContradictTheFile) {
  // 3 tree pages; the file may hold more (whole cache tiles).
  const THeaderDamage cases[] = {
      {"page count far beyond the file", 10, Le(1000000, 4)},
      {"page count one page beyond the file", 10, ""},
      {"height above the page count", 8, Le(4, 2)},
      {"free-page head naming the root", 18, Le(1, 4)},
      {"negative free-page head", 18, Le(-2, 4)},
      // 6 items on pages for 12: more and more pages for the same items.
      {"order below what the page size gives", 14, Le(3, 2) + Le(6, 2)},
  };
  for (const THeaderDamage& c : cases) {
    SCOPED_TRACE(c.What);
    NewBTree(13);
    FTree->Flush();
    const int64_t filePages = DiskSize("t.idx") / kPageSize;
    Damage(0, kTreeOffset + c.Offset, c.Bytes.empty() ? Le(filePages, 4) : c.Bytes);
    EXPECT_EQ(ErrorCodeOf([&] { Open(); }), kTdbeIndexCorrupt);
    EXPECT_FALSE(static_cast<TTdbBTree&>(*FTree).IsOpen());
    FTree.reset();
    FClient.reset();
  }
}

TEST_F(DamagedTrees, BPlusTreeOpenRefusesHeadersThatContradictTheFile) {
  const THeaderDamage cases[] = {
      {"item count at the int32 maximum", 18, Le(std::numeric_limits<int32_t>::max(), 4)},
      {"more items than the pages hold", 18, Le(1000, 4)},
      {"negative item count", 18, Le(-1, 4)},
      {"height above the pages", 4, Le(9, 2)},
      {"empty tree with a root and items", 4, Le(0, 2)},
      {"free-page head naming the root", 10, Le(2, 4)},
  };
  for (const THeaderDamage& c : cases) {
    SCOPED_TRACE(c.What);
    NewBPlusTree(40);
    ASSERT_EQ(BPlus().RootPage(), 2);
    Damage(0, kTreeOffset + c.Offset, c.Bytes);
    EXPECT_EQ(ErrorCodeOf([&] { Open(); }), kTdbeIndexCorrupt);
    EXPECT_FALSE(BPlus().IsOpen());
    FTree.reset();
    FClient.reset();
  }
}

// Freed pages 3 -> 2; the link of page 3 gets its sign bit set, so that
// negating it would overflow when the next split takes the page.
TEST_F(DamagedTrees, BTreeFreeLinkWithTheSignBitSetIsRefusedBeforeAnyChange) {
  NewBTree(13);
  ASSERT_TRUE(FTree->Delete(BKey(8).data()));  // the leaves merge, the root goes
  auto& tree = static_cast<TTdbBTree&>(*FTree);
  ASSERT_EQ(tree.GetHeight(), 1);
  ASSERT_EQ(tree.FreePageHead(), 3);
  Damage(3, 0, Le(0x80000000, 4));
  Open();
  const std::vector<std::string> before = Walk(true);
  ASSERT_EQ(before.size(), 12u);
  EXPECT_EQ(ErrorCodeOf([&] { Insert(BKey(20)); }), kTdbeIndexCorrupt);
  EXPECT_EQ(Walk(true), before);
}

TEST_F(DamagedTrees, BPlusTreeInsertAtTheLargestItemCountIsRefusedUnchanged) {
  NewBPlusTree(40);
  FClient->ReadPage(0)->WriteInt32(kTreeOffset + 18, std::numeric_limits<int32_t>::max());
  const std::vector<std::string> before = Walk(true);
  EXPECT_EQ(ErrorCodeOf([&] { Insert(PItem(50)); }), kTdbeCapacityReached);
  EXPECT_EQ(FTree->GetItemCount(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Walk(true), before);
}

// A leaf whose one item is larger than any the tree writes (200 bytes of
// a 256-byte page): the split that more items bring must not send it up.
TEST_F(DamagedTrees, BPlusTreeSplitOfAnOversizedItemIsRefused) {
  NewBPlusTree(1);
  Damage(1, kPageSize - 4, Le(8 + 200, 2));
  Open();
  int32_t code = 0;
  for (int32_t i = 1; i < 20 && code == 0; ++i)
    code = ErrorCodeOf([&] { Insert(PItem(i)); });
  EXPECT_EQ(code, 95);
}

// An item equal to its left neighbour (B-tree leaf 3 holds 1, 2, 2, 4...;
// the second B+ leaf starts with the first leaf's first item), or a B+
// root whose third child is its second again: the next step would give the
// same or a lower item, and a walk would never end.
TEST_F(DamagedTrees, WalksThatWouldTurnBackRaiseTheDamageError) {
  {
    SCOPED_TRACE("B-tree");
    NewBTree(13);
    Damage(3, 6 + 2 * 20 + 4, BKey(2));
    Open();
    int32_t count, wrong;
    FTree->Check(count, wrong);
    EXPECT_EQ(count, 13);
    EXPECT_EQ(wrong, 1);
    EXPECT_EQ(WalkError(true), 95);
    FTree.reset();
    FClient.reset();
  }
  for (const bool repeatedChild : {false, true})
    for (const bool distinct : {false, true}) {
      SCOPED_TRACE(std::string(repeatedChild ? "B+ root naming a child twice"
                                             : "B+ leaf starting below its left neighbour") +
                   (distinct ? ", distinct items" : ""));
      FDistinct = distinct;
      NewBPlusTree(40);
      int32_t at;
      const int32_t second = ChildAt(2, 1, at);
      if (repeatedChild) {
        ChildAt(2, 2, at);
        Damage(2, at, Le(second, 4));
      } else {
        Damage(second, 8, PItem(0));
      }
      Open();
      if (repeatedChild) {
        EXPECT_EQ(CheckError(), 95);
      } else {
        int32_t count, wrong;
        FTree->Check(count, wrong);
        EXPECT_EQ(count, 40);
        EXPECT_GT(wrong, 0);
      }
      EXPECT_EQ(WalkError(true), 95);
      FTree.reset();
      FClient.reset();
    }
}

// The leaf chain is not used to walk, so walks still agree; Check must
// not call such a file clean.
TEST_F(DamagedTrees, BPlusTreeCheckVerifiesTheLeafChain) {
  struct TLinkDamage {
    const char* What;
    int32_t Leaf;  // 0 the first leaf, 1 the second, -1 the last
    int32_t Offset;
    int32_t Value;  // -1: the second leaf's number, -2: beyond the pages
  };
  const TLinkDamage cases[] = {
      {"first leaf's next link of 0", 0, 4, 0},
      {"second leaf's previous link beyond the pages", 1, 0, -2},
      {"second leaf's previous link naming itself", 1, 0, -1},
      {"first leaf with a previous leaf", 0, 0, -1},
      {"last leaf's next link back to the second", -1, 4, -1},
  };
  for (const TLinkDamage& c : cases)
    for (const bool distinct : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (distinct ? ", distinct items" : ""));
      FDistinct = distinct;
      NewBPlusTree(40);
      const int32_t children =
          static_cast<uint16_t>(FClient->ReadPage(2)->ReadInt16(kPageSize - 2));
      ASSERT_GE(children, 2);
      int32_t at;
      const int32_t second = ChildAt(2, 1, at);
      const int32_t leaf = c.Leaf == 0 ? 1 : c.Leaf == 1 ? second : ChildAt(2, children, at);
      const int32_t value = c.Value == -1 ? second : c.Value == -2 ? 1000 : c.Value;
      Damage(leaf, c.Offset, Le(value, 4));
      Open();
      EXPECT_EQ(CheckError(), 95);
      const std::vector<std::string> forward = Walk(true);
      EXPECT_EQ(forward.size(), 40u);
      EXPECT_EQ(Walk(false), forward);
      FTree.reset();
      FClient.reset();
    }
}

// A child number shared by two slots of the root: Check would reach its
// page twice and count its items again.
TEST_F(DamagedTrees, ChecksRaiseOnAPageReachedTwice) {
  {
    SCOPED_TRACE("B-tree");
    NewBTree(13);
    Damage(1, 6, Le(3, 4));  // item 1's child := first child
    Open();
    EXPECT_EQ(CheckError(), 95);
    FTree.reset();
    FClient.reset();
  }
  {
    SCOPED_TRACE("B+ tree");
    NewBPlusTree(40);
    int32_t at;
    ChildAt(2, 1, at);
    Damage(2, at, Le(1, 4));  // child 1 := child 0
    Open();
    EXPECT_EQ(CheckError(), 95);
  }
}

}  // namespace
