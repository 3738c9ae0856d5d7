#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/TdbBPlusTree.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwCrypt.h"
#include "tests/engine/core/TreeFixture.h"

using namespace tdb;
using namespace tdb::tree_test;

namespace {

// Items: a length byte, the key bytes and the fixture's tag bytes
// (LengthPrefixedLess).

// The same order for std::multiset.
struct TItemOrder {
  bool operator()(const std::string& X, const std::string& Y) const {
    bool unique = false;
    return LengthPrefixedLess(X.data(), Y.data(), nullptr, nullptr, unique);
  }
};
using TModel = std::multiset<std::string, TItemOrder>;

class BPlusTree : public TreeTest<TTdbBPlusTree> {
 protected:
  std::unique_ptr<TTdbBPlusTree> MakeTree() override {
    auto tree = std::make_unique<TTdbBPlusTree>(*FClient, 6, kTreeOffset, LengthPrefixedLess);
    tree->SetDistinctItems(FDistinct);
    return tree;
  }
  void* CompareParam() override { return nullptr; }
  size_t BufferSize() const override { return TTdbBPlusTree::MaxItemSize(FPageSize); }
  std::string Delivered(const std::string& Buffer) const override { return Decode(Buffer); }
  std::string NthItem(int32_t N) const override { return Num(N); }

  void NewTree(int32_t PageSize, TdwCryptor* Cryptor = nullptr) {
    FPageSize = PageSize;
    NewFile(PageSize, Cryptor);
    FTree = MakeTree();
    FTree->New(PageSize, nullptr);
  }

  std::string Item(const std::string& Text, const std::string& Tag = "") const {
    return std::string(1, static_cast<char>(Text.size())) + Text + Tag;
  }
  std::string Num(int32_t N) const { return Item("n" + std::to_string(100000 + N)); }
  // The item a buffer holds, by its length byte and the tag size.
  std::string Decode(const std::string& Buffer) const {
    return Buffer.substr(0, 1 + static_cast<uint8_t>(Buffer[0]) + FTagSize);
  }
  std::pair<int32_t, std::string> Call(int16_t (TTdbBPlusTree::*Op)(const void*, void*, uint16_t),
                                       const std::string& I) {
    std::string out(256, '\0');
    const int32_t r = (FTree.get()->*Op)(I.data(), out.data(), 0);
    return {r, r == 0 || out[0] != 0 ? Decode(out) : std::string()};
  }
  // Check's walk, and the header's item count.
  void ExpectClean(size_t Items) override {
    TreeTest::ExpectClean(Items);
    EXPECT_EQ(FTree->GetItemCount(), static_cast<int32_t>(Items));
  }

  // Raw pages: count, the page header's two words and the items.
  struct TPage {
    int32_t Word0, Word1;  // leaf: previous, next; inner: child 0
    std::vector<std::string> Items;
  };
  TPage ReadPage(int32_t PageNo, bool Leaf) {
    auto site = FClient->ReadPage(PageNo);
    const int32_t s = FPageSize;
    const int32_t n = static_cast<uint16_t>(site->ReadInt16(s - 2));
    TPage page{site->ReadInt32(0), site->ReadInt32(4), {}};
    int32_t start = Leaf ? 8 : 4;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t end = static_cast<uint16_t>(site->ReadInt16(s - 4 - 2 * i));
      std::string item(static_cast<size_t>(end - start), '\0');
      site->CopyTo(start, item.data(), 0, end - start);
      page.Items.push_back(item);
      start = end;
    }
    return page;
  }
  // The leaves from the first by their next links; every previous link
  // must name the leaf before.
  std::vector<int32_t> LeafChain() {
    int32_t pageNo = FTree->RootPage();
    for (int32_t level = 1; level < FTree->GetHeight(); ++level)
      pageNo = ReadPage(pageNo, false).Word0;
    std::vector<int32_t> chain;
    int32_t prev = 0;
    while (pageNo != 0) {
      const TPage leaf = ReadPage(pageNo, true);
      EXPECT_EQ(leaf.Word0, prev) << "leaf " << pageNo;
      chain.push_back(pageNo);
      prev = pageNo;
      pageNo = leaf.Word1;
    }
    return chain;
  }

  // The children of inner page PageNo, in their order.
  std::vector<int32_t> Children(int32_t PageNo) {
    const TPage page = ReadPage(PageNo, false);
    std::vector<int32_t> children{page.Word0};
    for (const std::string& item : page.Items) {
      int32_t child = 0;
      for (size_t i = item.size() - 4; i < item.size(); ++i)
        child |= static_cast<int32_t>(static_cast<uint8_t>(item[i])) << (8 * (i + 4 - item.size()));
      children.push_back(child);
    }
    return children;
  }

  int32_t FPageSize = 4096;
  int32_t FTagSize = 0;
  bool FDistinct = false;  // the trees made are told their items are distinct
};

// The walks hold alike whether the tree compares each step inside a leaf
// (it may hold equal items) or is told that its items are distinct and
// steps by position alone.
class BPlusTreeWalk : public BPlusTree, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    BPlusTree::SetUp();
    FDistinct = GetParam();
  }
};
INSTANTIATE_TEST_SUITE_P(Items, BPlusTreeWalk, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Distinct" : "MaybeEqual";
                         });

TEST_F(BPlusTree, EmptyTreeAnswersNone) {
  NewTree(4096);
  EXPECT_EQ(FTree->GetHeight(), 0);
  EXPECT_EQ(FTree->PageCount(), 1);
  EXPECT_EQ(Call(&TTdbBPlusTree::Find, Num(1)).first, 1);
  EXPECT_EQ(Call(&TTdbBPlusTree::FindNext, Num(1)).first, 1);
  EXPECT_EQ(Call(&TTdbBPlusTree::FindPrev, Num(1)).first, 1);
  std::string buffer(64, '\0');
  EXPECT_EQ(FTree->FindFirst(buffer.data(), 0), 1);
  EXPECT_EQ(FTree->FindLast(buffer.data(), 0), 1);
  EXPECT_EQ(FTree->CalcItemSequenceNo(Num(1).data()), 0);
  EXPECT_FALSE(Delete(Num(1)));
  ExpectClean(0);
}

TEST_F(BPlusTree, FirstInsertMakesARootLeafOfPackedItemsAndSlots) {
  NewTree(4096);
  Insert(Item("a"));
  EXPECT_EQ(FTree->GetHeight(), 1);
  EXPECT_EQ(FTree->PageCount(), 2);
  EXPECT_EQ(FTree->RootPage(), 1);
  EXPECT_EQ(FTree->GetItemCount(), 1);
  Insert(Item("bc"));
  auto leaf = FClient->ReadPage(1);
  EXPECT_EQ(leaf->ReadInt32(0), 0);
  EXPECT_EQ(leaf->ReadInt32(4), 0);
  EXPECT_EQ(leaf->ReadInt8(8), 1);  // "\1a" at 8-9, "\2bc" at 10-12
  EXPECT_EQ(leaf->ReadInt8(10), 2);
  EXPECT_EQ(leaf->ReadInt16(4092), 10);
  EXPECT_EQ(leaf->ReadInt16(4090), 13);
  EXPECT_EQ(leaf->ReadInt16(4094), 2);
  auto header = FClient->ReadPage(0);
  EXPECT_EQ(header->ReadInt32(kTreeOffset + 0), 2);      // page count
  EXPECT_EQ(header->ReadInt16(kTreeOffset + 4), 1);      // height
  EXPECT_EQ(header->ReadInt32(kTreeOffset + 6), 1);      // root
  EXPECT_EQ(header->ReadInt32(kTreeOffset + 14), 4096);  // page size
  EXPECT_EQ(header->ReadInt32(kTreeOffset + 18), 2);     // items
}

TEST_F(BPlusTree, EqualItemsAreKeptInTheOrderTheyCame) {
  FTagSize = 1;
  NewTree(4096);
  Insert(Item("m", "1"));
  Insert(Item("a", "0"));
  Insert(Item("m", "2"));
  Insert(Item("m", "3"));
  const TPage leaf = ReadPage(1, true);
  EXPECT_EQ(leaf.Items, (std::vector<std::string>{Item("a", "0"), Item("m", "1"), Item("m", "2"),
                                                  Item("m", "3")}));
  ExpectClean(4);
  // Navigation steps over all equal items at once.
  EXPECT_EQ(WalkForward(), (std::vector<std::string>{Item("a", "0"), Item("m", "1")}));
  EXPECT_EQ(Call(&TTdbBPlusTree::FindPrev, Item("m")).second, Item("a", "0"));
}

TEST_F(BPlusTree, DeletingTheOnlyItemEmptiesTheTreeAndCutsThePage) {
  NewTree(4096);
  Insert(Num(1));
  EXPECT_FALSE(Delete(Num(2)));
  EXPECT_EQ(FTree->GetItemCount(), 1);
  EXPECT_TRUE(Delete(Num(1)));
  EXPECT_EQ(FTree->GetHeight(), 0);
  EXPECT_EQ(FTree->RootPage(), 0);
  EXPECT_EQ(FTree->PageCount(), 1);
  EXPECT_EQ(FTree->GetItemCount(), 0);
  Insert(Num(3));
  EXPECT_EQ(FTree->RootPage(), 1);
}

// Leaves of 512 bytes holding eleven items of 40 bytes.
TEST_F(BPlusTree, UnderfilledLeafMergesOnlyWhenBothFit) {
  NewTree(512);
  auto big = [&](int32_t N) { return Item("n" + std::to_string(100 + N) + std::string(35, '.')); };
  for (int32_t i = 1; i <= 16; ++i)
    Insert(big(i));
  ASSERT_EQ(FTree->GetHeight(), 2);
  ASSERT_EQ(ReadPage(1, true).Items.size(), 5u);
  ASSERT_EQ(ReadPage(3, true).Items.size(), 11u);
  for (int32_t i = 1; i <= 2; ++i)
    ASSERT_TRUE(Delete(big(i)));
  // Below 30 % fill, but the full neighbour leaves no room.
  EXPECT_EQ(FTree->GetHeight(), 2);
  EXPECT_EQ(FTree->PageCount(), 4);
  for (int32_t i = 15; i <= 16; ++i)
    ASSERT_TRUE(Delete(big(i)));
  EXPECT_EQ(FTree->GetHeight(), 2);
  ASSERT_TRUE(Delete(big(3)));
  // Now both fit in one page: the leaves merge and the root goes.
  EXPECT_EQ(FTree->GetHeight(), 1);
  EXPECT_EQ(FTree->RootPage(), 1);
  EXPECT_EQ(FTree->PageCount(), 2);
  ExpectClean(11);
  EXPECT_EQ(LeafChain(), std::vector<int32_t>{1});
}

TEST_F(BPlusTree, MergeLinksTheFollowingLeafBack) {
  NewTree(512);
  auto big = [&](int32_t N) { return Item("n" + std::to_string(100 + N) + std::string(35, '.')); };
  for (int32_t i = 1; i <= 22; ++i)
    Insert(big(i));
  ASSERT_EQ(LeafChain(), (std::vector<int32_t>{1, 3, 4, 5}));
  // The second leaf runs low and takes in the third.
  ASSERT_TRUE(Delete(big(6)));
  ASSERT_TRUE(Delete(big(7)));
  EXPECT_EQ(LeafChain(), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(ReadPage(5, true).Word0, 3);
  EXPECT_EQ(FTree->FreePageHead(), 4);
  EXPECT_EQ(ReadPage(4, true).Word0, 0);  // the chain's end
  ExpectClean(20);
}

TEST_P(BPlusTreeWalk, NavigationAnswersAtTheEndsAndBetweenItems) {
  NewTree(256);
  std::vector<std::string> items;
  for (int32_t i = 0; i < 3000; i += 2)
    items.push_back(Num(i));
  for (size_t i = 0; i < items.size(); ++i)
    Insert(items[(i * 7) % items.size()]);
  ASSERT_GE(FTree->GetHeight(), 3);
  EXPECT_EQ(WalkForward(), items);
  EXPECT_EQ(WalkBackward(), items);
  EXPECT_EQ(Call(&TTdbBPlusTree::FindNext, items.back()).first, 1);
  EXPECT_EQ(Call(&TTdbBPlusTree::FindPrev, items.front()).first, 1);
  EXPECT_EQ(Call(&TTdbBPlusTree::FindNext, Num(3)).first, -1);
  EXPECT_EQ(Call(&TTdbBPlusTree::FindPrev, Num(3)).first, -1);
  EXPECT_EQ(Call(&TTdbBPlusTree::Find, Item("a")), std::make_pair(0, items.front()));
  EXPECT_EQ(Call(&TTdbBPlusTree::Find, Item("z")), std::make_pair(1, items.back()));
  for (size_t i = 0; i + 1 < items.size(); ++i)
    ASSERT_EQ(Call(&TTdbBPlusTree::Find, Num(2 * static_cast<int32_t>(i) + 1)),
              std::make_pair(0, items[i + 1]));
}

TEST_P(BPlusTreeWalk, WalkFollowsChangesMadeBetweenItsSteps) {
  for (const TWalkChange& c : WalkChanges()) {
    SCOPED_TRACE(c.What);
    CloseFile();
    NewTree(256);
    ExpectWalkFollows(c);
  }
}

// Another session empties the walk's leaf, which is freed, and puts as many
// items back elsewhere: the item count is as before, yet the walk must not
// step on inside the freed page.
TEST_P(BPlusTreeWalk, WalkDoesNotStepOnInsideALeafFreedBetweenItsSteps) {
  NewTree(256);
  for (int32_t i = 0; i < 600; i += 2)
    Insert(NthItem(i));
  const std::vector<int32_t> chain = LeafChain();
  ASSERT_GE(chain.size(), 6u);
  const int32_t walkLeaf = chain[3];
  const std::vector<std::string> leafItems = ReadPage(walkLeaf, true).Items;
  ASSERT_GE(leafItems.size(), 3u);
  std::string buffer(BufferSize(), '\0');
  ASSERT_EQ(FTree->FindFirst(buffer.data(), 0), 0);
  while (Delivered(buffer) != leafItems[1])
    ASSERT_EQ(FTree->FindNext(buffer.data(), buffer.data(), 0), 0);

  TClone clone = OpenClone();
  std::vector<std::string> doomed;
  for (int32_t leaf = 2; leaf <= 4; ++leaf)
    for (const std::string& item : ReadPage(chain[leaf], true).Items)
      doomed.push_back(item);
  for (const std::string& item : doomed)
    ASSERT_TRUE(clone.Tree->Delete(item.data()));
  for (int32_t i = 0; i < static_cast<int32_t>(doomed.size()); ++i) {
    const std::string item = NthItem(1000 + i);
    clone.Tree->Insert(item.data(), static_cast<uint16_t>(item.size()));
  }
  const std::vector<int32_t> after = LeafChain();
  ASSERT_EQ(std::find(after.begin(), after.end(), walkLeaf), after.end());

  // The walk's item is gone: the step finds nothing to continue from.
  EXPECT_EQ(FTree->FindNext(buffer.data(), buffer.data(), 0), -1);
}

// An insert or a delete right after a Find of a key beside its own takes
// the path that Find left, as the pages are now: another session may have
// split, merged or freed any page of it in between, or none. First the
// tree grows around the keys found, then it shrinks there.
TEST_F(BPlusTree, ChangesAfterAFindHoldWhateverAnotherSessionDidBetween) {
  NewTree(256);
  constexpr int32_t kRange = 60000;
  TModel model;
  for (int32_t i = 0; i < kRange; i += 40) {
    Insert(NthItem(i));
    model.insert(NthItem(i));
  }
  TClone clone = OpenClone();
  std::mt19937 rng(20261216);
  std::string found(BufferSize(), '\0');
  for (const bool grow : {true, false}) {
    SCOPED_TRACE(grow ? "growing" : "shrinking");
    // Puts the item near N (within Spread) that is not there into Tree,
    // or takes one that is out of it.
    auto change = [&](TTdbTreeBase& Tree, int32_t N, int32_t Spread) {
      for (int32_t tries = 0; tries < 50; ++tries) {
        const int32_t n = N + static_cast<int32_t>(rng() % (2 * Spread + 1)) - Spread;
        if (n < 0 || n >= kRange || (model.count(NthItem(n)) == 0) != grow) continue;
        const std::string item = NthItem(n);
        if (grow) {
          Tree.Insert(item.data(), static_cast<uint16_t>(item.size()));
          model.insert(item);
        } else {
          ASSERT_TRUE(Tree.Delete(item.data())) << n;
          model.erase(item);
        }
        return;
      }
    };
    for (int32_t step = 0; step < 2500; ++step) {
      const auto k = static_cast<int32_t>(rng() % kRange);
      FTree->Find(NthItem(k).data(), found.data(), 0);
      // None, or a few changes of the other session around k.
      for (uint32_t other = rng() % 4 == 0 ? 0 : rng() % 12; other > 0; --other)
        change(*clone.Tree, k, 400);
      change(*FTree, k, 20);
      if (step % 500 == 0) {
        ExpectClean(model.size());
        ASSERT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end())) << step;
      }
    }
    ExpectClean(model.size());
    EXPECT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end()));
  }
}

// A walk leaves each leaf along the path it came down, both ways; turning
// back at every step must not run out of leaf steps. Another session that
// frees leaves ahead of the walk and puts as many items behind the last
// (the item count stays) reshapes that path: the walk's next steps still
// deliver the items the tree holds now.
TEST_P(BPlusTreeWalk, WalkCrossesLeavesBothWaysAndAfterAnotherSessionsChange) {
  NewTree(256);
  std::vector<std::string> items;
  for (int32_t i = 0; i < 600; i += 2)
    items.push_back(NthItem(i));
  for (const std::string& item : items)
    Insert(item);
  ASSERT_GE(FTree->GetHeight(), 3);
  const std::vector<int32_t> chain = LeafChain();
  ASSERT_GE(chain.size(), 10u);

  std::string buffer(BufferSize(), '\0');
  ASSERT_EQ(FTree->FindFirst(buffer.data(), 0), 0);
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    ASSERT_EQ(FTree->FindNext(buffer.data(), buffer.data(), 0), 0);
    ASSERT_EQ(Delivered(buffer), items[i + 1]);
    ASSERT_EQ(FTree->FindPrev(buffer.data(), buffer.data(), 0), 0);
    ASSERT_EQ(Delivered(buffer), items[i]);
    ASSERT_EQ(FTree->FindNext(buffer.data(), buffer.data(), 0), 0);
  }
  EXPECT_EQ(FTree->FindNext(buffer.data(), buffer.data(), 0), 1);

  const std::string last = ReadPage(chain[3], true).Items.back();
  ASSERT_EQ(FTree->FindFirst(buffer.data(), 0), 0);
  while (Delivered(buffer) != last)
    ASSERT_EQ(FTree->FindNext(buffer.data(), buffer.data(), 0), 0);
  TClone clone = OpenClone();
  TModel now(items.begin(), items.end());
  std::vector<std::string> doomed;
  for (size_t leaf = 5; leaf <= 8; ++leaf)
    for (const std::string& item : ReadPage(chain[leaf], true).Items)
      doomed.push_back(item);
  for (const std::string& item : doomed) {
    ASSERT_TRUE(clone.Tree->Delete(item.data()));
    now.erase(now.find(item));
  }
  for (int32_t i = 0; i < static_cast<int32_t>(doomed.size()); ++i) {
    const std::string item = NthItem(1000 + i);
    clone.Tree->Insert(item.data(), static_cast<uint16_t>(item.size()));
    now.insert(item);
  }
  ASSERT_NE(LeafChain(), chain);

  std::vector<std::string> rest;
  for (int16_t r = FTree->FindNext(buffer.data(), buffer.data(), 0); r == 0;
       r = FTree->FindNext(buffer.data(), buffer.data(), 0))
    rest.push_back(Delivered(buffer));
  EXPECT_EQ(rest, std::vector<std::string>(now.upper_bound(last), now.end()));
}

// A walk leaves its leaf through the parent it came down, by the child
// index it had there. Another session merges the two leaves in front of
// the walk's leaf under the same parent and puts as many items into a leaf
// elsewhere: the header's counts are as before, yet the walk's leaf now
// stands one child lower. The step off its last item must reach the leaf
// behind it, not the one after that; the step back off its first item the
// merged leaf before it.
TEST_P(BPlusTreeWalk, WalkLeavesItsLeafForItsNeighbourAfterAnotherSessionMergedLeavesBeforeIt) {
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "step on" : "step back");
    CloseFile();
    NewTree(256);
    TModel now;
    for (int32_t i = 0; i < 600; i += 2) {
      Insert(NthItem(i));
      now.insert(NthItem(i));
    }
    ASSERT_GE(FTree->GetHeight(), 3);
    // The parent of most children among the leaves' parents.
    std::vector<int32_t> parents{FTree->RootPage()};
    for (int32_t level = 1; level + 1 < FTree->GetHeight(); ++level) {
      std::vector<int32_t> below;
      for (const int32_t page : parents)
        for (const int32_t child : Children(page))
          below.push_back(child);
      parents = below;
    }
    std::vector<int32_t> children;
    int32_t parent = 0;
    for (const int32_t page : parents)
      if (Children(page).size() > children.size()) {
        parent = page;
        children = Children(page);
      }
    ASSERT_GE(children.size(), 5u);
    const int32_t walkLeaf = children[2];
    const std::vector<std::string> walkItems = ReadPage(walkLeaf, true).Items;
    const std::string from = up ? walkItems.back() : walkItems.front();
    std::string buffer(BufferSize(), '\0');
    ASSERT_EQ(FTree->FindFirst(buffer.data(), 0), 0);
    while (Delivered(buffer) != from)
      ASSERT_EQ(FTree->FindNext(buffer.data(), buffer.data(), 0), 0);

    const int32_t height = FTree->GetHeight();
    const int32_t pageCount = FTree->PageCount();
    TClone clone = OpenClone();
    // The first leaf loses items until it takes in the second.
    const std::vector<std::string> firstItems = ReadPage(children[0], true).Items;
    int32_t deleted = 0;
    for (const std::string& item : firstItems) {
      const std::vector<int32_t> chain = LeafChain();
      if (std::find(chain.begin(), chain.end(), children[1]) == chain.end()) break;
      ASSERT_TRUE(clone.Tree->Delete(item.data()));
      now.erase(now.find(item));
      ++deleted;
    }
    // As many items between the items of the last leaf under the parent.
    const std::vector<std::string> lastItems = ReadPage(children.back(), true).Items;
    ASSERT_GT(lastItems.size(), static_cast<size_t>(deleted));
    for (int32_t i = 0; i < deleted; ++i) {
      std::string item = lastItems[static_cast<size_t>(i)];
      item += '5';
      item[0] = static_cast<char>(item.size() - 1);
      clone.Tree->Insert(item.data(), static_cast<uint16_t>(item.size()));
      now.insert(item);
    }
    ASSERT_EQ(FTree->GetHeight(), height);
    ASSERT_EQ(FTree->GetItemCount(), static_cast<int32_t>(now.size()));
    ASSERT_EQ(FTree->PageCount(), pageCount);
    const std::vector<int32_t> after = Children(parent);
    ASSERT_GE(after.size(), 3u);
    ASSERT_EQ(after[1], walkLeaf);

    ASSERT_EQ(up ? FTree->FindNext(buffer.data(), buffer.data(), 0)
                 : FTree->FindPrev(buffer.data(), buffer.data(), 0),
              0);
    EXPECT_EQ(Delivered(buffer), up ? *now.upper_bound(from) : *std::prev(now.lower_bound(from)));
  }
}

TEST_F(BPlusTree, RangeWalksDeliverTheItemsOfTheirRange) {
  NewTree(256);
  ExpectRangeWalksDeliverTheirItems();
}

TEST_F(BPlusTree, SequenceNumbersCountEveryEarlierItem) {
  NewTree(256);
  for (int32_t i = 0; i < 300; ++i)
    Insert(Num((i * 11) % 300));
  for (int32_t i = 0; i < 300; ++i)
    ASSERT_EQ(FTree->CalcItemSequenceNo(Num(i).data()), i + 1);
  const std::vector<int32_t> chain = LeafChain();
  const TPage first = ReadPage(chain[0], true);
  const TPage second = ReadPage(chain[1], true);
  EXPECT_EQ(FTree->CalcItemSequenceNo(second.Items[0].data()),
            static_cast<int32_t>(first.Items.size()) + 1);
  EXPECT_EQ(FTree->CalcItemSequenceNo(Item("n1000005").data()), 0);
}

// Many equal items spread over several leaves: each one is found and
// deleted, also those left of a separator that equals them.
TEST_F(BPlusTree, EqualItemsAcrossLeavesAreFoundAndDeleted) {
  NewTree(256);
  for (int32_t i = 0; i < 300; ++i) {
    Insert(Item("m"));
    Insert(Num(i));
    Insert(Item("p" + std::to_string(i)));
  }
  ASSERT_GE(LeafChain().size(), 10u);
  ExpectClean(900);
  EXPECT_EQ(Call(&TTdbBPlusTree::FindPrev, Item("m")).first, 1);
  for (int32_t i = 0; i < 300; ++i) {
    ASSERT_EQ(Call(&TTdbBPlusTree::Find, Item("m")), std::make_pair(0, Item("m"))) << i;
    ASSERT_EQ(Call(&TTdbBPlusTree::FindNext, Item("m")).second, Item("n100000")) << i;
    ASSERT_TRUE(Delete(Item("m"))) << i;
  }
  EXPECT_FALSE(Delete(Item("m")));
  EXPECT_EQ(Call(&TTdbBPlusTree::Find, Item("m")), std::make_pair(0, Num(0)));
  ExpectClean(600);
}

TEST_F(BPlusTree, ClearLeavesAnEmptyTreeThatTakesNewItems) {
  NewTree(512);
  for (int32_t i = 0; i < 200; ++i)
    Insert(Num(i));
  FTree->Clear();
  EXPECT_EQ(FTree->GetHeight(), 0);
  EXPECT_EQ(FTree->RootPage(), 0);
  EXPECT_EQ(FTree->PageCount(), 1);
  EXPECT_EQ(FTree->FreePageHead(), 0);
  ExpectClean(0);
  EXPECT_EQ(Call(&TTdbBPlusTree::Find, Num(1)).first, 1);
  for (int32_t i = 0; i < 100; ++i)
    Insert(Num(i));
  Reopen();
  ExpectClean(100);
  EXPECT_EQ(FTree->RootPage(), 2);
}

TEST_F(BPlusTree, ItemsLargerThanHalfAPageAreRefused) {
  NewTree(4096);
  EXPECT_EQ(TTdbBPlusTree::MaxItemSize(4096), 2041);
  const std::string tooLarge(2042, 'x');
  EXPECT_EQ(ErrorCodeOf([&] { Insert(tooLarge); }), kTdbeIndexDataTooLarge);
  EXPECT_EQ(FTree->GetItemCount(), 0);
  EXPECT_EQ(FTree->CalcPageSize(6, 2041, 100), 4096);
  EXPECT_EQ(ErrorCodeOf([&] { FTree->CalcPageSize(6, 2042, 100); }), kTdbeIndexDataTooLarge);
  // A buffer too small for an item is not overrun.
  Insert(Item(std::string(100, 'a')));
  std::string buffer(50, '\0');
  EXPECT_EQ(ErrorCodeOf([&] { FTree->FindFirst(buffer.data(), 50); }), kTdbeIndexDataTooLarge);
}

// Items up to the maximum in any order: every split finds a place for the
// new item, also when the middle of the page lies in its last item.
TEST_F(BPlusTree, LargeItemsSplitSafely) {
  NewTree(256);  // items of up to 121 bytes
  for (int32_t i = 0; i < 14; ++i)
    Insert(Item("a" + std::to_string(10 + i)));
  Insert(Item(std::string(120, 'y')));
  Insert(Item(std::string(59, 'z')));  // behind the large one: a split at the end
  ExpectClean(16);
  EXPECT_EQ(WalkForward().back(), Item(std::string(59, 'z')));

  CloseFile();
  NewTree(512);
  std::mt19937 rng(7);
  TModel model;
  for (int32_t i = 0; i < 400; ++i) {
    const int32_t size = 100 + static_cast<int32_t>(rng() % 149);  // 101 to 249 bytes
    std::string text(static_cast<size_t>(size - 1), static_cast<char>('a' + rng() % 26));
    text[0] = static_cast<char>('a' + rng() % 26);
    Insert(Item(text));
    model.insert(Item(text));
  }
  ExpectClean(model.size());
  for (auto it = model.begin(); it != model.end();) {
    ASSERT_TRUE(Delete(*it));
    it = model.erase(it);
    if (it != model.end()) ++it;
  }
  ExpectClean(model.size());
  LeafChain();
}

// 100000 random inserts and deletes of items of mixed lengths, duplicates
// included, against a multiset.
TEST_F(BPlusTree, RandomInsertsAndDeletesMatchAMultiset) {
  NewTree(512);
  std::mt19937 rng(20240612);
  std::vector<std::string> pool;
  for (int32_t i = 0; i < 3000; ++i) {
    std::string text(1 + rng() % 60, ' ');
    for (char& ch : text)
      ch = static_cast<char>('a' + rng() % 4);
    pool.push_back(Item(text));
  }
  TModel model;
  auto distinct = [&] {
    std::vector<std::string> keys(model.begin(), model.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
  };
  for (int32_t step = 1; step <= 100000; ++step) {
    const std::string& item = pool[rng() % pool.size()];
    if (static_cast<int32_t>(rng() % 100000) > step) {
      Insert(item);
      model.insert(item);
    } else {
      const auto it = model.find(item);
      ASSERT_EQ(Delete(item), it != model.end()) << step;
      if (it != model.end()) model.erase(it);
    }
    if (step % 20000 == 0) {
      ExpectClean(model.size());
      ASSERT_EQ(WalkForward(), distinct());
    }
  }
  Reopen();
  ExpectClean(model.size());
  EXPECT_EQ(WalkBackward(), distinct());
  LeafChain();
  for (const std::string& item : pool) {
    const auto [r, found] = Call(&TTdbBPlusTree::Find, item);
    ASSERT_EQ(r == 0 && found == item, model.count(item) > 0);
  }
  // Draining the tree merges inner pages and drops every level.
  std::vector<std::string> rest(model.begin(), model.end());
  std::shuffle(rest.begin(), rest.end(), rng);
  for (size_t i = 0; i < rest.size(); ++i) {
    ASSERT_TRUE(Delete(rest[i]));
    model.erase(model.find(rest[i]));
    if (i % 5000 == 0) ExpectClean(model.size());
  }
  EXPECT_EQ(FTree->GetHeight(), 0);
  ExpectClean(0);
}

// A key written over another where it stands must keep the order with its
// neighbours in the leaf. At the leaf's edge on the side it moves to the
// bound is a separator in a parent, which it must not pass: there, and
// where it would leave its neighbours' order, the old key is deleted where
// it was found (merging leaves as a delete does) and the caller inserts the
// new one. Every key stays where a search finds it.
TEST_F(BPlusTree, ReplaceInPlaceKeepsTheOrderOrDeletesTheOldKey) {
  NewTree(512);
  std::mt19937 rng(20261215);
  std::set<int32_t> model;
  // Even numbers, so that every key has a free odd neighbour.
  for (int32_t i = 0; i < 3000; i += 2) {
    Insert(Num(i));
    model.insert(i);
  }
  auto items = [&] {
    std::vector<std::string> all;
    for (int32_t n : model)
      all.push_back(Num(n));
    return all;
  };
  int32_t inPlace = 0, oldDeleted = 0;
  for (int32_t step = 0; step < 4000; ++step) {
    auto old = model.begin();
    std::advance(old, static_cast<long>(rng() % model.size()));
    const int32_t from = *old;
    // Deletes leave separators below the first item of their right leaf.
    if (step % 4 == 3) {
      ASSERT_TRUE(Delete(Num(from))) << from;
      model.erase(old);
      continue;
    }
    // Mostly a small step (a record's key under a new number), now and
    // then a far one.
    const int32_t by =
        step % 5 == 0 ? static_cast<int32_t>(rng() % 2000) - 1000 : (rng() % 2 == 0 ? -1 : 1);
    const int32_t to = from + by;
    if (by == 0 || to < 0 || model.count(to) != 0) continue;
    const TTdbReplaced done = FTree->ReplaceInPlace(Num(from).data(), Num(to).data());
    ASSERT_NE(done, TTdbReplaced::Unchanged) << from << " -> " << to;
    model.erase(from);
    model.insert(to);
    if (done == TTdbReplaced::InPlace) {
      ++inPlace;
    } else {
      ++oldDeleted;
      ASSERT_EQ(FTree->GetItemCount(), static_cast<int32_t>(model.size()) - 1);
      ASSERT_NE(Call(&TTdbBPlusTree::Find, Num(from)).second, Num(from)) << from;
      Insert(Num(to));
    }
    if (step % 500 == 0) {
      ExpectClean(model.size());
      ASSERT_EQ(WalkForward(), items()) << step;
    }
  }
  EXPECT_GT(inPlace, 0);
  EXPECT_GT(oldDeleted, 0);
  // Missing keys are neither replaced nor deleted.
  EXPECT_EQ(FTree->ReplaceInPlace(Num(99999).data(), Num(99998).data()), TTdbReplaced::Unchanged);
  Reopen();
  ExpectClean(model.size());
  EXPECT_EQ(WalkForward(), items());
  // Keys inserted into every gap land beside the replaced ones in order.
  for (int32_t n = 0; n < 4000; ++n)
    if (model.insert(n).second) Insert(Num(n));
  ExpectClean(model.size());
  EXPECT_EQ(WalkForward(), items());
  for (int32_t n : model)
    ASSERT_EQ(Call(&TTdbBPlusTree::Find, Num(n)).second, Num(n)) << n;
  for (int32_t n : model)
    ASSERT_TRUE(Delete(Num(n))) << n;
  EXPECT_EQ(FTree->GetHeight(), 0);
  // Small steps mostly stay in their leaf.
  EXPECT_GT(inPlace, 700);
}

// A redo record carries only the bytes a change marked as written (of a
// page read from its file or flushed to it, all an insert into a page with
// room or a delete from a leaf writes are the moved items and the slots):
// the records must still give the file the flush writes.
TEST_F(BPlusTree, RedoRecordsReplayToWhatAFlushWrites) {
  for (const int32_t pageSize : {512, 16384}) {
    SCOPED_TRACE(pageSize);
    CloseFile();
    NewTree(pageSize);
    ExpectRecordsReplayToWhatAFlushWrites(3000);
  }
}

TEST_F(BPlusTree, JournalsOfItsFlushesGiveTheFileBack) {
  for (const int32_t pageSize : {512, 4096}) {
    SCOPED_TRACE(pageSize);
    CloseFile();
    NewTree(pageSize);
    ExpectJournalsTakeEveryFlushBack(1500);
  }
}

TEST_F(BPlusTree, UndoDropsEverythingSinceTheLastFlush) {
  NewTree(256);
  ExpectUndoDropsEverythingSinceTheLastFlush();
  LeafChain();
}

TEST_F(BPlusTree, CloneOfAnEncipheredTreeReadsThroughASibling) {
  TdwCryptor cryptor;
  cryptor.SetEncryptionMethod(emRijndael);
  cryptor.SetKey(u"secret");
  ASSERT_TRUE(cryptor.Initialize());
  NewTree(4096, &cryptor);
  for (int32_t i = 0; i < 500; ++i)
    Insert(Num(i));
  FTree->Flush();
  EXPECT_EQ(DiskBytes("t.idx").find("n100007"), std::string::npos);
  const TClone clone = OpenClone();
  EXPECT_EQ(clone.Tree->GetItemCount(), 500);
  EXPECT_EQ(clone.Tree->CalcItemSequenceNo(Num(499).data()), 500);
}

// A tree of thirty levels (inner pages of one child each) whose leaf is
// full cannot grow: the insert is refused and nothing changes.
TEST_F(BPlusTree, GrowthAboveThirtyLevelsIsRefusedUnchanged) {
  NewTree(256);
  for (int32_t i = 0; i < 6; ++i)
    Insert(Item(std::string(37, 'a') + std::to_string(i)));  // 6 x (39 + 2) bytes: full
  FTree.reset();
  {
    auto site = FClient->CreatePageSite();
    auto leaf = FClient->ReadPage(1);
    site->InitPage(30);
    site->CopyFrom(*leaf, 0, 0, 256);
    for (int32_t p = 1; p < 30; ++p) {
      site->InitPage(p);
      site->WriteInt32(0, p + 1);
      site->WriteInt16(254, 0);
    }
    auto header = FClient->ReadPage(0);
    header->WriteInt32(kTreeOffset + 0, 31);
    header->WriteInt16(kTreeOffset + 4, 30);
  }
  FTree = MakeTree();
  FTree->Open(nullptr);
  ExpectClean(6);
  EXPECT_EQ(ErrorCodeOf([&] { Insert(Item("b")); }), kTdbeCapacityReached);
  EXPECT_EQ(FTree->GetHeight(), 30);
  EXPECT_EQ(FTree->PageCount(), 31);
  ExpectClean(6);
}

// Garbage in a flushed file: error 95 when the tree meets it, never a read
// outside a page.
TEST_F(BPlusTree, DamagedPagesRaiseTheIndexCorruptError) {
  // Root inner page 2 over leaves; leaf 1 holds the smallest items.
  const std::vector<TDamage> cases = {
      {"leaf count beyond its slots", 1, 254, Le(0xFFFF, 2), false},
      {"end offset inside the slots", 1, 252, Le(250, 2), false},
      {"end offset in the page header", 1, 252, Le(3, 2), false},
      {"item ending before it starts", 1, 250, Le(9, 2), false},
      {"child beyond the pages", 2, 0, Le(0x7FFFFFFF, 4), false},
      {"separator shorter than its child number", 2, 252, Le(6, 2), false},
      {"height above thirty", 0, kTreeOffset + 4, Le(31, 2), true},
      {"root beyond the pages", 0, kTreeOffset + 6, Le(50, 4), true},
      {"page count beyond the file", 0, kTreeOffset + 0, Le(1000, 4), true},
      {"page size below the minimum", 0, kTreeOffset + 14, Le(100, 4), true},
      {"page size the file cannot have", 0, kTreeOffset + 14, Le(300, 4), true},
      {"free page beyond the pages", 0, kTreeOffset + 10, Le(20, 4), true},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.What);
    CloseFile();
    NewTree(256);
    for (int32_t i = 0; i < 40; ++i)
      Insert(Num(i));
    ASSERT_EQ(FTree->GetHeight(), 2);
    ASSERT_EQ(FTree->RootPage(), 2);
    FTree->Flush();
    CloseFile();
    if (!OpenDamaged(c, 256)) continue;
    ExpectCheckRaisesCorrupt();
    // A range walk over every item meets the damage as well.
    EXPECT_EQ(ErrorCodeOf([&] { WalkRange(Item(""), Num(99999)); }), kTdbeIndexCorrupt);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Bulk load

// Items of random keys with many equals, told apart by a 2-byte tag that
// the comparison ignores: the bulk-loaded leaves must hold exactly what
// inserting them one by one would, equal items in the order they came
// (old ones first), and the tree must stay usable.
TEST_F(BPlusTree, BulkLoadHoldsWhatInsertsWouldHold) {
  const struct {
    const char* Name;
    int32_t PageSize;
    int32_t Old, New, MaxLen;
    int32_t MinHeight;
  } cases[] = {
      {"into an empty tree, several inner levels", 256, 0, 8000, 12, 4},
      {"merged into a tree of several levels", 256, 3000, 5000, 12, 4},
      {"one item into an empty tree", 4096, 0, 1, 5, 1},
      {"one item merged", 512, 2000, 1, 30, 2},
      {"a few merged into a root leaf", 4096, 3, 4, 5, 1},
      {"items so large an inner page holds one separator", 512, 200, 300, 240, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CloseFile();
    NewTree(c.PageSize);
    FTagSize = 2;
    std::mt19937 rng(c.Old * 7 + c.New);
    int32_t tag = 0;
    auto make = [&] {
      std::string text(1 + rng() % c.MaxLen, ' ');
      for (char& ch : text)
        ch = static_cast<char>('a' + rng() % 3);
      ++tag;
      return Item(text, std::string{static_cast<char>(tag >> 8), static_cast<char>(tag)});
    };
    std::vector<std::string> old, added;
    for (int32_t i = 0; i < c.Old; ++i) {
      old.push_back(make());
      Insert(old.back());
    }
    for (int32_t i = 0; i < c.New; ++i)
      added.push_back(make());
    std::stable_sort(old.begin(), old.end(), TItemOrder());
    std::stable_sort(added.begin(), added.end(), TItemOrder());
    std::vector<std::string> expected;
    std::merge(old.begin(), old.end(), added.begin(), added.end(), std::back_inserter(expected),
               TItemOrder());

    TStringItems items(added);
    EXPECT_EQ(FTree->BulkLoad(items), c.New);
    auto leafItems = [&] {
      std::vector<std::string> all;
      for (int32_t page : LeafChain())
        for (const std::string& item : ReadPage(page, true).Items)
          all.push_back(item);
      return all;
    };
    EXPECT_EQ(leafItems(), expected);
    EXPECT_GE(FTree->GetHeight(), c.MinHeight);
    ExpectClean(expected.size());
    EXPECT_EQ(FTree->FreePageHead(), 0);
    // The old pages are reused: nothing lies behind the new tree but the
    // rest of its last 8 KiB tile.
    Reopen();
    EXPECT_LT(FClient->PageCount() - FTree->PageCount(), std::max(8192 / c.PageSize, 1));
    ExpectClean(expected.size());
    for (size_t i = 0; i < expected.size(); i += 97) {
      const auto [r, found] = Call(&TTdbBPlusTree::Find, expected[i]);
      ASSERT_EQ(r, 0);
      ASSERT_FALSE(TItemOrder()(found, expected[i]) || TItemOrder()(expected[i], found)) << i;
    }
    // Single inserts and deletes carry on from the packed pages.
    for (int32_t i = 0; i < 200; ++i) {
      const std::string more = make();
      Insert(more);
      expected.insert(std::upper_bound(expected.begin(), expected.end(), more, TItemOrder()), more);
    }
    ASSERT_TRUE(Delete(expected.front()));
    expected.erase(expected.begin());
    EXPECT_EQ(leafItems(), expected);
    ExpectClean(expected.size());
  }
}

TEST_F(BPlusTree, BulkLoadOfNothingChangesNothing) {
  NewTree(512);
  for (int32_t i = 0; i < 50; ++i)
    Insert(Num(i));
  const int32_t pages = FTree->PageCount();
  const std::vector<std::string> none;
  TStringItems items(none);
  EXPECT_EQ(FTree->BulkLoad(items), 0);
  EXPECT_EQ(FTree->PageCount(), pages);
  ExpectClean(50);
}

// A failure while the items are read leaves the tree as it was: the new
// pages lie behind the old ones until the last item is in.
TEST_F(BPlusTree, BulkLoadFailingOnAnItemLeavesTheTreeAsItWas) {
  NewTree(512);
  for (int32_t i = 0; i < 500; i += 2)
    Insert(Num(i));
  const std::vector<std::string> before = WalkForward();
  const int32_t pages = FTree->PageCount();
  const int64_t storagePages = FClient->PageCount();
  std::vector<std::string> added;
  for (int32_t i = 1; i < 500; i += 2)
    added.push_back(Num(i));
  added.insert(added.begin() + 200, std::string(1, '\xff') + std::string(300, 'z'));  // too large
  TStringItems items(added);
  EXPECT_EQ(ErrorCodeOf([&] { FTree->BulkLoad(items); }), kTdbeIndexDataTooLarge);
  EXPECT_EQ(FTree->PageCount(), pages);
  EXPECT_EQ(FClient->PageCount(), storagePages);
  EXPECT_EQ(WalkForward(), before);
  ExpectClean(before.size());
}

// A leaf chain that runs in a circle ends in the damage error, not in an
// endless merge.
TEST_F(BPlusTree, BulkLoadOverACircularLeafChainIsDamage) {
  NewTree(512);
  for (int32_t i = 0; i < 300; ++i)
    Insert(Num(i));
  const std::vector<int32_t> chain = LeafChain();
  ASSERT_GE(chain.size(), 3u);
  FTree->Flush();
  CloseFile();
  DamageOnDisk(512, chain[2], 4, Le(chain[1], 4));
  OpenTree();
  const std::vector<std::string> added = {Num(1000)};
  TStringItems items(added);
  EXPECT_EQ(ErrorCodeOf([&] { FTree->BulkLoad(items); }), kTdbeIndexCorrupt);
}
