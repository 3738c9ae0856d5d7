#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbBTree.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwUtils.h"
#include "tests/engine/core/TreeFixture.h"

using namespace tdb;
using namespace tdb::tree_test;

namespace {

// The byte order of FixedKeyLess as an index's comparison offers it: a
// plain function for 12-byte keys, which the tree's searches take instead.
struct TDirectKeys {
  bool Less(const void* X, const void* Y, void* Z, const void* Options, bool& Unique) {
    return FixedKeyLess(X, Y, Z, Options, Unique);
  }
  static bool Less12(const void* X, const void* Y, bool&) { return std::memcmp(X, Y, 12) < 0; }
  TCompareFunction::Direct DirectFor(void* Z) {
    return *static_cast<const int32_t*>(Z) == 12 ? &Less12 : nullptr;
  }
};

class BTree : public TreeTest<TTdbBTree> {
 protected:
  std::unique_ptr<TTdbBTree> MakeTree() override {
    if (FDirect)
      return std::make_unique<TTdbBTree>(
          *FClient, FVersion, Offset(),
          TCompareFunction::Method<&TDirectKeys::Less, &TDirectKeys::DirectFor>(FDirectKeys));
    return std::make_unique<TTdbBTree>(*FClient, FVersion, Offset(), FixedKeyLess);
  }
  void* CompareParam() override { return &FKeySize; }
  size_t BufferSize() const override { return static_cast<size_t>(FKeySize); }
  std::string Delivered(const std::string& Buffer) const override { return Buffer; }
  std::string NthItem(int32_t N) const override { return Key(N); }

  // A new tree over PageSize-byte pages; versions 1 to 3 put the header at
  // the start of page 0.
  void NewTree(uint16_t Version, int32_t PageSize, int32_t KeySize, TdwCryptor* Cryptor = nullptr) {
    FKeySize = KeySize;
    FVersion = Version;
    NewFile(PageSize, Cryptor);
    FTree = MakeTree();
    FTree->SetItemSize(static_cast<uint16_t>(KeySize));
    FTree->New(PageSize, &FKeySize);
  }
  uint16_t Offset() const { return FVersion <= 3 ? 0 : kTreeOffset; }

  // "k" and N, padded with zeros to the key size.
  std::string Key(int32_t N) const { return Pad("k" + std::to_string(100000 + N)); }
  std::string Pad(std::string Text) const {
    Text.resize(static_cast<size_t>(FKeySize), '\0');
    return Text;
  }
  // Result and delivered key of a Find-family call.
  std::pair<int32_t, std::string> Call(int16_t (TTdbBTree::*Op)(const void*, void*, uint16_t),
                                       const std::string& K) {
    std::string out(static_cast<size_t>(FKeySize), '\xEE');
    const int32_t r = (FTree.get()->*Op)(K.data(), out.data(), static_cast<uint16_t>(FKeySize));
    return {r, out};
  }
  // Fields of a page of the 32-bit layout.
  struct TPage {
    int32_t FirstChild;
    int32_t Count;
    std::vector<std::pair<int32_t, std::string>> Items;  // child, key
  };
  TPage ReadPage(int32_t PageNo) {
    auto site = FClient->ReadPage(PageNo);
    TPage page{site->ReadInt32(0), static_cast<uint16_t>(site->ReadInt16(4)), {}};
    for (int32_t i = 0; i < page.Count; ++i) {
      const int32_t at = 6 + i * (FKeySize + 4);
      std::string key(static_cast<size_t>(FKeySize), '\0');
      site->CopyTo(at + 4, key.data(), 0, FKeySize);
      page.Items.emplace_back(site->ReadInt32(at), key);
    }
    return page;
  }

  void RunModel();

  int32_t FKeySize = 16;
  uint16_t FVersion = 6;
  bool FDirect = false;  // the comparison offers a plain function
  TDirectKeys FDirectKeys;
};

TEST_F(BTree, EmptyTreeAnswersNone) {
  NewTree(6, 4096, 16);
  EXPECT_EQ(FTree->GetHeight(), 0);
  EXPECT_EQ(Call(&TTdbBTree::Find, Key(1)).first, 1);
  std::string k(16, '\0');
  EXPECT_EQ(FTree->FindFirst(k.data(), 16), 1);
  EXPECT_EQ(FTree->FindLast(k.data(), 16), 1);
  EXPECT_EQ(Call(&TTdbBTree::FindNext, Key(1)).first, -1);
  EXPECT_EQ(FTree->CalcItemSequenceNo(Key(1).data()), 0);
  EXPECT_FALSE(Delete(Key(1)));
  ExpectClean(0);
}

TEST_F(BTree, HeaderAndPageOrderFollowTheVersion) {
  NewTree(6, 4096, 36);
  EXPECT_EQ(FTree->Order(), 51);  // (4096 - 6) div 40 = 102 items
  EXPECT_EQ(FTree->PageCapacity(), 102);
  EXPECT_EQ(FTree->GetHeaderSize(), 24);
  auto header = FClient->ReadPage(0);
  EXPECT_EQ(header->ReadInt32(0), 0x00E537AF);  // the owner's bytes stay
  EXPECT_EQ(header->ReadInt32(6), 4096);
  EXPECT_EQ(header->ReadInt16(10), 36);
  EXPECT_EQ(header->ReadInt16(12), 40);
  EXPECT_EQ(header->ReadInt16(20), 51);
  EXPECT_EQ(header->ReadInt16(22), 102);
  header.reset();

  CloseFile();
  NewTree(3, 4096, 36);
  EXPECT_EQ(FTree->GetHeaderSize(), 14);
  EXPECT_EQ(FTree->Order(), 53);  // (4096 - 4) div 38 = 107 items
  header = FClient->ReadPage(0);
  EXPECT_EQ(header->ReadInt16(0), 4096);
  EXPECT_EQ(header->ReadInt16(4), 38);
  EXPECT_EQ(header->ReadInt16(12), 106);
}

// Capacity and item count are 16-bit fields: a large page of small keys
// holds at most 2 x 32767 items.
TEST_F(BTree, OrderStaysWithinTheSixteenBitCount) {
  NewTree(6, 1 << 20, 2);
  EXPECT_EQ(FTree->Order(), 32767);
  EXPECT_EQ(FTree->PageCapacity(), 65534);
  for (int32_t i = 0; i < 65535; ++i) {
    const std::string k{static_cast<char>(i >> 8), static_cast<char>(i & 0xFF)};
    Insert(k);
  }
  EXPECT_EQ(FTree->GetHeight(), 2);
  Reopen();
  ExpectClean(65535);
}

TEST_F(BTree, RootSplitMovesTheOldRootBehindTheNewRightPage) {
  NewTree(6, 256, 16);  // items of 20 bytes: N = 6, capacity 12
  ASSERT_EQ(FTree->Order(), 6);
  for (int32_t i = 1; i <= 13; ++i)
    Insert(Key(i));
  EXPECT_EQ(FTree->GetHeight(), 2);
  EXPECT_EQ(FTree->PageCount(), 3);
  TPage root = ReadPage(1);
  ASSERT_EQ(root.Count, 1);
  EXPECT_EQ(root.FirstChild, 3);  // the old root's copy
  EXPECT_EQ(root.Items[0], std::make_pair(2, Key(7)));
  TPage left = ReadPage(3);
  TPage right = ReadPage(2);
  ASSERT_EQ(left.Count, 6);
  ASSERT_EQ(right.Count, 6);
  EXPECT_EQ(left.FirstChild, 0);
  EXPECT_EQ(left.Items.front().second, Key(1));
  EXPECT_EQ(right.Items.front().second, Key(8));
  EXPECT_EQ(right.Items.back().second, Key(13));
  ExpectClean(13);
}

TEST_F(BTree, EqualKeyIsNotInsertedAgain) {
  NewTree(6, 4096, 16);
  Insert(Key(5));
  Insert(Key(5));
  ExpectClean(1);
  EXPECT_TRUE(Delete(Key(5)));
  EXPECT_FALSE(Delete(Key(5)));
}

// Keys appended in ascending order go behind the tree's last item, and the
// last item is found for its delete, without a search; whatever changes the
// right edge between two steps, this tree or another session's on the same
// file, must be seen by the next one: keys above and below the last, an
// equal key, the last items deleted until leaves merge and the tree loses
// height, splits up to a new root. After each step a Find behind the last
// item gives none and that item, a Find of the last item that item and the
// step before it the item below.
TEST_F(BTree, AppendsInKeyOrderFollowEveryChangeOfTheRightEdge) {
  NewTree(6, 256, 16);  // 12 items a page: the edge splits and merges often
  TClone clone = OpenClone();
  std::set<std::string> model;
  std::mt19937 rng(95);
  int32_t top = 100;  // keys below the top stay of the same length
  int32_t maxHeight = 0;
  for (int32_t step = 1; step <= 6000; ++step) {
    TTdbTreeBase& changer = rng() % 3 == 0 ? *clone.Tree : *FTree;
    const uint32_t what = rng() % 12;
    if (what < 8 || model.empty()) {
      top += 1 + static_cast<int32_t>(rng() % 3);
      const std::string k = Key(top);
      ASSERT_TRUE(changer.Insert(k.data(), static_cast<uint16_t>(k.size()))) << step;
      model.insert(k);
    } else if (what == 8) {
      const std::string k = *model.rbegin();
      ASSERT_FALSE(changer.Insert(k.data(), static_cast<uint16_t>(k.size()))) << step;
    } else if (what < 11) {
      const std::string k = Key(top - static_cast<int32_t>(rng() % 40));
      ASSERT_EQ(changer.Insert(k.data(), static_cast<uint16_t>(k.size())), model.insert(k).second)
          << step;
    } else {
      // A set delete going back from the last record: the last item again
      // and again, now and then a key just above it that is not there or
      // the one just below it, which the edge alone does not find.
      for (uint32_t n = rng() % 200 == 0 ? 300 : 1 + rng() % 4; n > 0 && !model.empty(); --n) {
        const uint32_t which = rng() % 8;
        if (which == 0) {
          ASSERT_FALSE(changer.Delete(Key(top + 1).data())) << step;
          continue;
        }
        auto victim = std::prev(model.end());
        if (which == 1 && victim != model.begin()) --victim;
        ASSERT_TRUE(changer.Delete(victim->data())) << step;
        model.erase(victim);
      }
    }
    maxHeight = std::max<int32_t>(maxHeight, FTree->GetHeight());
    if (model.empty()) continue;
    ASSERT_EQ(Call(&TTdbBTree::Find, Key(top + 1)), std::make_pair(1, *model.rbegin())) << step;
    ASSERT_EQ(Call(&TTdbBTree::Find, *model.rbegin()), std::make_pair(0, *model.rbegin())) << step;
    if (model.size() > 1) {
      ASSERT_EQ(Call(&TTdbBTree::FindPrev, *model.rbegin()),
                std::make_pair(0, *std::next(model.rbegin())))
          << step;
    }
    const std::string probe = Key(top - static_cast<int32_t>(rng() % 60));
    const auto above = model.lower_bound(probe);
    ASSERT_EQ(Call(&TTdbBTree::Find, probe),
              above == model.end() ? std::make_pair(1, *model.rbegin()) : std::make_pair(0, *above))
        << step;
  }
  EXPECT_GE(maxHeight, 4);
  ExpectClean(model.size());
  EXPECT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end()));
}

// Emptying a tree of height 2 frees its two lower pages; a later split takes

// A cascade finds the first child of its range and deletes it, a set delete
// in key order takes the first item: both on the tree's left edge, time
// after time, with a moved record's key searched for elsewhere in between.
// Whatever changes the left edge between two steps, this tree or another
// session's on the same file, must be seen by the next one: keys put below
// the first item until the edge splits up to a new root, an equal key, a
// key below it that is not there, the first items deleted until leaves
// merge and the tree loses height, the first item renumbered. After each
// step a Find below the first item gives that item, a Find of it the item
// itself and FindNext the one after it.
TEST_F(BTree, DeletesAtTheFrontFollowEveryChangeOfTheLeftEdge) {
  NewTree(6, 256, 16);  // 12 items a page: the edge splits and merges often
  TClone clone = OpenClone();
  std::set<std::string> model;
  int32_t bottom = 400000;
  for (int32_t n = bottom; n < bottom + 600; n += 2) {
    Insert(Key(n));
    model.insert(Key(n));
  }
  std::mt19937 rng(127);
  int32_t minHeight = FTree->GetHeight();
  int32_t maxHeight = minHeight;
  for (int32_t step = 1; step <= 6000; ++step) {
    TTdbTreeBase& changer = rng() % 3 == 0 ? *clone.Tree : *FTree;
    const uint32_t what = rng() % 16;
    // Phases of growth below the edge and of deletes at its front.
    const bool growing = (step / 600) % 3 != 0;
    if (model.empty() || (growing && what < 9)) {
      bottom -= 1 + static_cast<int32_t>(rng() % 3);
      const std::string k = Key(bottom);
      ASSERT_TRUE(changer.Insert(k.data(), static_cast<uint16_t>(k.size()))) << step;
      model.insert(k);
    } else if (what < 9 || what == 12) {
      // The cascade's round: the range's first item, found from below it,
      // then deleted.
      std::string first(static_cast<size_t>(FKeySize), '\xEE');
      ASSERT_EQ(changer.Find(Key(bottom - 1).data(), first.data(), static_cast<uint16_t>(FKeySize)),
                0)
          << step;
      ASSERT_EQ(first, *model.begin()) << step;
      ASSERT_TRUE(changer.Delete(first.data())) << step;
      model.erase(model.begin());
    } else if (what == 9) {
      const std::string k = *model.begin();
      ASSERT_FALSE(changer.Insert(k.data(), static_cast<uint16_t>(k.size()))) << step;
      ASSERT_FALSE(changer.Delete(Key(bottom - 1).data())) << step;
    } else if (what == 10 && model.size() > 1) {
      // The item after the first, which the edge alone does not find.
      const std::string k = *std::next(model.begin());
      ASSERT_TRUE(changer.Delete(k.data())) << step;
      model.erase(k);
    } else if (what == 11) {
      // The moved record's key is the edge item itself: renumbered below
      // the edge or somewhere behind it, found without the edge's help.
      const std::string from = *model.begin();
      const std::string to =
          rng() % 2 == 0 ? Key(--bottom) : Key(bottom + 5 + static_cast<int32_t>(rng() % 2000));
      if (model.count(to) != 0) continue;
      const TTdbReplaced done = changer.ReplaceInPlace(from.data(), to.data());
      ASSERT_NE(done, TTdbReplaced::Unchanged) << step;
      if (done == TTdbReplaced::OldDeleted)
        ASSERT_TRUE(changer.Insert(to.data(), static_cast<uint16_t>(to.size()))) << step;
      model.erase(from);
      model.insert(to);
    } else {
      // A moved record's key, somewhere behind the edge.
      const std::string k = Key(bottom + 5 + static_cast<int32_t>(rng() % 2000));
      ASSERT_EQ(changer.Insert(k.data(), static_cast<uint16_t>(k.size())), model.insert(k).second)
          << step;
    }
    minHeight = std::min<int32_t>(minHeight, FTree->GetHeight());
    maxHeight = std::max<int32_t>(maxHeight, FTree->GetHeight());
    if (model.empty()) continue;
    ASSERT_EQ(Call(&TTdbBTree::Find, Key(bottom - 1)), std::make_pair(0, *model.begin())) << step;
    ASSERT_EQ(Call(&TTdbBTree::Find, *model.begin()), std::make_pair(0, *model.begin())) << step;
    if (model.size() > 1) {
      ASSERT_EQ(Call(&TTdbBTree::FindNext, *model.begin()),
                std::make_pair(0, *std::next(model.begin())))
          << step;
    }
  }
  EXPECT_LE(minHeight, 2);
  EXPECT_GE(maxHeight, 4);
  ExpectClean(model.size());
  EXPECT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end()));
}
// them again newest first, except on versions 1 and 2, which forget them.
TEST_F(BTree, FreedPagesAreReusedNewestFirstFromVersionThree) {
  struct TCase {
    uint16_t Version;
    int32_t RightPage, CopyPage, PageCount;
  };
  for (const TCase& c :
       {TCase{6, 3, 2, 3}, TCase{3, 3, 2, 3}, TCase{2, 4, 5, 5}, TCase{1, 4, 5, 5}}) {
    SCOPED_TRACE(c.Version);
    CloseFile();
    NewTree(c.Version, 256, 16);
    const int32_t n = 2 * FTree->Order() + 1;
    for (int32_t i = 1; i <= n; ++i)
      Insert(Key(i));
    for (int32_t i = 1; i <= n; ++i)
      ASSERT_TRUE(Delete(Key(i)));
    EXPECT_EQ(FTree->GetHeight(), 1);
    EXPECT_EQ(FTree->FreePageHead(), c.Version >= 3 ? 3 : 0);
    ExpectClean(0);

    for (int32_t i = 1; i <= n; ++i)
      Insert(Key(i));
    EXPECT_EQ(FTree->PageCount(), c.PageCount);
    EXPECT_EQ(FTree->FreePageHead(), 0);
    auto root = FClient->ReadPage(1);
    const bool wide = c.Version > 3;
    EXPECT_EQ(wide ? root->ReadInt32(0) : root->ReadInt16(0), c.CopyPage);
    EXPECT_EQ(wide ? root->ReadInt32(6) : root->ReadInt16(4), c.RightPage);
    root.reset();
    Reopen();
    ExpectClean(n);
    EXPECT_EQ(WalkForward().size(), static_cast<size_t>(n));
  }
}

TEST_F(BTree, NavigationWalksEveryPageBothWays) {
  NewTree(6, 256, 16);
  std::vector<std::string> keys;
  for (int32_t i = 0; i < 600; i += 2)
    keys.push_back(Key(i));
  for (size_t i = 0; i < keys.size(); ++i)
    Insert(keys[(i * 7) % keys.size()]);
  ASSERT_EQ(FTree->GetHeight(), 3);
  EXPECT_EQ(WalkForward(), keys);
  EXPECT_EQ(WalkBackward(), keys);

  EXPECT_EQ(Call(&TTdbBTree::FindNext, keys.back()).first, 1);
  EXPECT_EQ(Call(&TTdbBTree::FindPrev, keys.front()).first, 1);
  EXPECT_EQ(Call(&TTdbBTree::FindNext, Key(3)).first, -1);
  EXPECT_EQ(Call(&TTdbBTree::FindPrev, Key(3)).first, -1);
  EXPECT_EQ(Call(&TTdbBTree::Find, Key(3)), std::make_pair(0, Key(4)));
  EXPECT_EQ(Call(&TTdbBTree::Find, Key(4)), std::make_pair(0, Key(4)));
  EXPECT_EQ(Call(&TTdbBTree::Find, Pad("a")), std::make_pair(0, keys.front()));
  // Above the last key: none, and the buffer holds the last key.
  EXPECT_EQ(Call(&TTdbBTree::Find, Pad("z")), std::make_pair(1, keys.back()));
  // Every leaf's end is a separator away from its successor.
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    ASSERT_EQ(Call(&TTdbBTree::Find, Key(2 * static_cast<int32_t>(i) + 1)),
              std::make_pair(0, keys[i + 1]));
    ASSERT_EQ(Call(&TTdbBTree::FindPrev, keys[i + 1]), std::make_pair(0, keys[i]));
  }
}

TEST_F(BTree, WalkFollowsChangesMadeBetweenItsSteps) {
  for (const TWalkChange& c : WalkChanges()) {
    SCOPED_TRACE(c.What);
    CloseFile();
    NewTree(6, 256, 16);
    ExpectWalkFollows(c);
  }
}

TEST_F(BTree, RangeWalksDeliverTheItemsOfTheirRange) {
  NewTree(6, 256, 16);
  ExpectRangeWalksDeliverTheirItems();
}

TEST_F(BTree, SequenceNumbersCountEveryEarlierItem) {
  NewTree(6, 256, 16);
  for (int32_t i = 0; i < 400; ++i)
    Insert(Key(2 * ((i * 13) % 400)));
  for (int32_t i = 0; i < 400; ++i)
    ASSERT_EQ(FTree->CalcItemSequenceNo(Key(2 * i).data()), i + 1);
  EXPECT_EQ(FTree->CalcItemSequenceNo(Key(1).data()), 0);
}

TEST_F(BTree, SequenceNumbersAreEstimatedAboveAThousandPages) {
  NewTree(6, 256, 16);
  const int32_t n = 12000;
  for (int32_t i = 0; i < n; ++i)
    Insert(Key((i * 7919) % n));
  ASSERT_GT(FTree->PageCount(), 1000);
  EXPECT_EQ(FTree->CalcItemSequenceNo(Key(0).data()), 1);
  // From the root alone, coarse as its few items; a key that is not in the
  // tree gets a rank too.
  EXPECT_GT(FTree->CalcItemSequenceNo(Key(n - 1).data()), n / 2);
  EXPECT_GT(FTree->CalcItemSequenceNo(Pad("k3").data()), 0);
}

TEST_F(BTree, PageSizeGrowsForFewItemsPerPageAndForCapacity) {
  struct TCase {
    uint16_t Version, KeySize;
    int32_t Capacity, PageSize;
  };
  for (const TCase& c :
       {TCase{6, 36, 1000, 4096}, TCase{3, 600, 10, 16384}, TCase{2, 200, 2000000, 16384},
        TCase{6, 5000, 10, 262144}, TCase{6, 60000, 10, 4194304}}) {
    EXPECT_EQ(TTdbBTree::CalcPageSizeFor(c.Version, c.KeySize, c.Capacity), c.PageSize)
        << c.Version << " " << c.KeySize;
  }
  NewTree(3, 4096, 36);
  EXPECT_EQ(FTree->CalcCapacity(), 106 * 65535);
  CloseFile();
  NewTree(6, 4096, 36);
  EXPECT_EQ(FTree->CalcCapacity(), 2147483647);
}

// Random inserts and deletes against a set; checks along the way and after
// a reopen.
void BTree::RunModel() {
  std::mt19937 rng(20240611);
  std::vector<std::string> pool;
  for (int32_t i = 0; i < 6000; ++i) {
    std::string text(1 + rng() % 12, ' ');
    for (char& ch : text)
      ch = static_cast<char>('a' + rng() % 6);
    pool.push_back(Pad(text));
  }
  std::set<std::string> model;
  for (int32_t step = 1; step <= 100000; ++step) {
    const std::string& k = pool[rng() % pool.size()];
    // Mostly inserts at first, mostly deletes towards the end.
    if (static_cast<int32_t>(rng() % 100000) > step) {
      Insert(k);
      model.insert(k);
    } else {
      ASSERT_EQ(Delete(k), model.erase(k) == 1) << step;
    }
    if (step % 20000 == 0) {
      ExpectClean(model.size());
      ASSERT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end()));
    }
  }
  Reopen();
  ExpectClean(model.size());
  EXPECT_EQ(WalkBackward(), std::vector<std::string>(model.begin(), model.end()));
  for (const std::string& k : pool) {
    const auto [r, found] = Call(&TTdbBTree::Find, k);
    ASSERT_EQ(r == 0 && found == k, model.count(k) == 1);
  }
  // Draining the tree merges and borrows up to the root.
  std::vector<std::string> rest(model.begin(), model.end());
  std::shuffle(rest.begin(), rest.end(), rng);
  for (size_t i = 0; i < rest.size(); ++i) {
    ASSERT_TRUE(Delete(rest[i]));
    model.erase(rest[i]);
    if (i % 1000 == 0) ExpectClean(model.size());
  }
  EXPECT_EQ(FTree->GetHeight(), 1);
  ExpectClean(0);
}

// 100000 random inserts and deletes of keys of mixed lengths against a set,
// in the 32-bit and the 16-bit layout, and with a comparison that offers a
// plain function, as an index's does, which the searches, those of a
// delete's merges and borrows too, take instead.
TEST_F(BTree, RandomInsertsAndDeletesMatchASet) {
  for (const auto& [version, direct] : {std::pair{6, false}, {3, false}, {6, true}}) {
    SCOPED_TRACE(testing::Message() << version << (direct ? " direct" : ""));
    CloseFile();
    FDirect = direct;
    NewTree(static_cast<uint16_t>(version), 512, 12);
    RunModel();
  }
}

// A redo record carries only the bytes a change marked as written (of a
// page read from its file or flushed to it, all an insert into a page with
// room or a delete from a leaf writes are the moved items and the count):
// the records must still give the file the flush writes, on either layout,
// with pages of several tiles and enciphered.
TEST_F(BTree, RedoRecordsReplayToWhatAFlushWrites) {
  TdwCryptor cryptor;
  cryptor.SetEncryptionMethod(emRijndael);
  cryptor.SetKey(u"motor;kulcs");
  ASSERT_TRUE(cryptor.Initialize());
  const struct {
    const char* What;
    uint16_t Version;
    int32_t PageSize;
    TdwCryptor* Cipher;
  } cases[] = {
      {"32-bit layout", 6, 512, nullptr},
      {"16-bit layout", 3, 512, nullptr},
      {"pages of two tiles", 6, 16384, nullptr},
      {"enciphered", 6, 512, &cryptor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    CloseFile();
    NewTree(c.Version, c.PageSize, 12, c.Cipher);
    ExpectRecordsReplayToWhatAFlushWrites(3000);
  }
}

TEST_F(BTree, JournalsOfItsFlushesGiveTheFileBack) {
  const struct {
    const char* What;
    uint16_t Version;
    int32_t PageSize;
  } cases[] = {
      {"32-bit layout", 6, 512},
      {"16-bit layout", 3, 512},
      {"pages of a tile", 6, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    CloseFile();
    NewTree(c.Version, c.PageSize, 12);
    ExpectJournalsTakeEveryFlushBack(1500);
  }
}

// A key written over another where it stands must keep the order with its
// neighbours, also when it passes some of them in its page; where the page
// does not bound it (at its edge the bound lies in a parent page) the old
// key is deleted where the search found it and the caller inserts the new.
TEST_F(BTree, ReplaceInPlaceKeepsTheOrderOrDeletesTheOldKey) {
  NewTree(6, 512, 12);
  std::mt19937 rng(20261213);
  std::set<std::string> model;
  // Even numbers, so that every key has a free odd neighbour.
  for (int32_t i = 0; i < 3000; i += 2) {
    Insert(Key(i));
    model.insert(Key(i));
  }
  int32_t inPlace = 0;
  for (int32_t step = 0; step < 4000; ++step) {
    auto old = model.begin();
    std::advance(old, static_cast<long>(rng() % model.size()));
    const std::string from = *old;
    const int32_t n = std::stoi(from.substr(1));
    // Mostly a small step (a record's key under a new number), past a few
    // keys of its page now and then, a far one as often.
    const int32_t by = step % 5 == 0   ? static_cast<int32_t>(rng() % 2000) - 1000
                       : step % 5 == 1 ? static_cast<int32_t>(rng() % 31) - 15
                                       : (rng() % 2 == 0 ? -1 : 1);
    const std::string to = Pad("k" + std::to_string(n + by));
    if (by == 0 || model.count(to) != 0) continue;
    const TTdbReplaced done = FTree->ReplaceInPlace(from.data(), to.data());
    ASSERT_NE(done, TTdbReplaced::Unchanged);
    if (done == TTdbReplaced::InPlace) ++inPlace;
    if (done == TTdbReplaced::OldDeleted) Insert(to);
    model.erase(from);
    model.insert(to);
    if (step % 250 == 0) {
      ExpectClean(model.size());
      ASSERT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end())) << step;
    }
  }
  // Missing keys are not replaced.
  EXPECT_EQ(FTree->ReplaceInPlace(Pad("zz").data(), Pad("zy").data()), TTdbReplaced::Unchanged);
  Reopen();
  ExpectClean(model.size());
  EXPECT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end()));
  // Small steps mostly stay in their page.
  EXPECT_GT(inPlace, 1000);
}

// A heap's deletes renumber the keys of its last records one after the
// other, mostly lying in one leaf, which is tried first the next time.
// Between two renumbers that leaf may split, merge into its neighbour, go
// to the free pages and come back as a parent page, be changed by another
// session's tree, or be gone with the pages cut off by Clear or Undo: no
// renumber may then miss its key, write into a page that no longer holds
// it, or lose an item.
TEST_F(BTree, RenumbersOneAfterAnotherFollowTheirLeafThroughEveryChange) {
  NewTree(6, 256, 12);  // 15 items a page
  TClone clone = OpenClone();
  std::mt19937 rng(1301);
  std::set<std::string> model;
  auto fill = [&] {
    for (int32_t n = 0; n < 3000; n += 4) {
      Insert(Key(n));
      model.insert(Key(n));
    }
  };
  fill();
  FTree->Flush();
  std::set<std::string> flushed = model;
  std::string cursor = Key(3000);  // the renumbers go down from here
  int32_t renumbered = 0;
  for (int32_t step = 0; step < 8000; ++step) {
    // The other session writes in its own phases, each ended by the
    // writes at its lock's release, and this tree's flushes and undos
    // run in the phases between.
    const bool cloneTime = (step / 1000) % 2 == 0;
    if (step % 1000 == 0) {
      clone.Tree->Flush();
      FTree->Flush();
      flushed = model;
    }
    const uint32_t what = rng() % 40;
    TTdbTreeBase& changer = cloneTime && what % 7 == 0 ? *clone.Tree : *FTree;
    auto below = model.lower_bound(cursor);
    if (what < 24 && below != model.begin()) {
      // The next last record's key, mostly one number below, now and then
      // far off, where the old key is deleted and the new one inserted.
      const std::string from = *std::prev(below);
      const int32_t n = std::stoi(from.substr(1)) - 100000;
      const std::string to = Key(what % 8 == 0 ? static_cast<int32_t>(rng() % 6000) - 1000 : n - 1);
      // The next renumber takes the key below both.
      cursor = std::min(from, to);
      if (model.count(to) != 0) continue;
      const TTdbReplaced done = FTree->ReplaceInPlace(from.data(), to.data());
      ASSERT_NE(done, TTdbReplaced::Unchanged) << step;
      if (done == TTdbReplaced::OldDeleted)
        ASSERT_TRUE(FTree->Insert(to.data(), static_cast<uint16_t>(to.size()))) << step;
      model.erase(from);
      model.insert(to);
      ++renumbered;
    } else if (what < 24) {
      cursor = Key(6000);
    } else if (what < 30) {
      // Keys beside the renumbers' leaf: it splits.
      const std::string k =
          Key(std::stoi(cursor.substr(1)) - 100000 - 1 - static_cast<int32_t>(rng() % 12));
      ASSERT_EQ(changer.Insert(k.data(), static_cast<uint16_t>(k.size())), model.insert(k).second)
          << step;
    } else if (what < 37 && !model.empty()) {
      // Keys of the leaf and the tree's first: it merges, the tree shrinks.
      auto near = model.lower_bound(cursor);
      const std::string k = what < 33 && near != model.begin() ? *std::prev(near) : *model.begin();
      ASSERT_TRUE(changer.Delete(k.data())) << step;
      model.erase(k);
    } else if (what == 37 && !cloneTime) {
      FTree->Flush();
      flushed = model;
    } else if (what == 38 && !cloneTime) {
      FTree->Undo();
      model = flushed;
    } else if (what == 39 && !cloneTime && rng() % 8 == 0) {
      FTree->Clear();
      model.clear();
      fill();
    }
    if (step % 200 == 0) {
      ExpectClean(model.size());
      ASSERT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end())) << step;
    }
  }
  ExpectClean(model.size());
  EXPECT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end()));
  EXPECT_GT(renumbered, 2000);
}

TEST_F(BTree, UndoDropsEverythingSinceTheLastFlush) {
  NewTree(6, 256, 16);
  ExpectUndoDropsEverythingSinceTheLastFlush();
}

TEST_F(BTree, ClearEmptiesTheTreeAndFlushCutsTheFile) {
  NewTree(6, 4096, 16);
  for (int32_t i = 0; i < 1000; ++i)
    Insert(Key(i));
  FTree->Flush();
  EXPECT_GT(DiskSize("t.idx"), 8192);
  FTree->Clear();
  EXPECT_EQ(FTree->GetHeight(), 0);
  EXPECT_EQ(Call(&TTdbBTree::Find, Key(1)).first, 1);
  FTree->Flush();
  EXPECT_EQ(DiskSize("t.idx"), 8192);  // page 0 in one tile
  Insert(Key(7));
  Reopen();
  EXPECT_EQ(WalkForward(), std::vector<std::string>{Key(7)});
}

TEST_F(BTree, UserDataLiesBehindTheHeader) {
  NewTree(6, 4096, 16);
  const int32_t value = 0x12345678;
  FTree->WriteUserData(4, &value, 4);
  int32_t back = 0;
  FTree->ReadUserData(4, &back, 4);
  EXPECT_EQ(back, value);
  EXPECT_EQ(FClient->ReadPage(0)->ReadInt32(kTreeOffset + 24 + 4), value);
  EXPECT_THROW(FTree->WriteUserData(4090, &value, 4), EdwPreconditionFailed);
}

TEST_F(BTree, NewRefusesUnusablePageSizesAndVersions) {
  struct TCase {
    uint16_t Version;
    int32_t PageSize, KeySize;
  };
  for (const TCase& c : {TCase{6, 128, 16}, TCase{3, 32768, 16}, TCase{6, 1000, 16},
                         TCase{7, 4096, 16}, TCase{6, 256, 200}, TCase{6, 4096, 0}}) {
    SCOPED_TRACE(c.PageSize);
    CloseFile();
    FVersion = c.Version;
    FKeySize = c.KeySize;
    NewFile(4096);
    FTree = MakeTree();
    FTree->SetItemSize(static_cast<uint16_t>(c.KeySize));
    EXPECT_EQ(ErrorCodeOf([&] { FTree->New(c.PageSize, &FKeySize); }), kTdbeInvalidIndexSpec);
    EXPECT_EQ(FTree->TreeError(), 98);
  }
}

TEST_F(BTree, WriteFailureOfFlushIsReported) {
  NewTree(6, 4096, 16);
  Insert(Key(1));
  FFs.FailWrites = true;
  EXPECT_EQ(ErrorCodeOf([&] { FTree->Flush(); }), kTdbeFileWriteError);
  EXPECT_EQ(FTree->TreeError(), 3);
  FFs.FailWrites = false;
  FTree->Flush();
  EXPECT_EQ(FTree->TreeError(), 0);
}

TEST_F(BTree, CloneOfAnEncipheredTreeReadsThroughASibling) {
  TdwCryptor cryptor;
  cryptor.SetEncryptionMethod(emBlowfish);
  cryptor.SetKey(u"secret");
  ASSERT_TRUE(cryptor.Initialize());
  NewTree(6, 4096, 16, &cryptor);
  for (int32_t i = 0; i < 300; ++i)
    Insert(Key(i));
  FTree->Flush();
  EXPECT_EQ(DiskBytes("t.idx").find("k100007"), std::string::npos);

  const TClone clone = OpenClone();
  std::string k(16, '\0');
  ASSERT_EQ(clone.Tree->FindFirst(k.data(), 16), 0);
  EXPECT_EQ(k, Key(0));
  EXPECT_EQ(clone.Tree->CalcItemSequenceNo(Key(299).data()), 300);
}

// A split reaching a full root at the height limit, or needing more pages
// than the layout numbers, is refused before any page changes.
TEST_F(BTree, GrowthBeyondTheLimitsIsRefusedUnchanged) {
  NewTree(6, 256, 16);
  FTree.reset();
  {
    // Thirty full pages, each inner page leading to the next by all children.
    auto header = FClient->ReadPage(0);
    header->WriteInt16(kTreeOffset + 8, 30);
    header->WriteInt32(kTreeOffset + 10, 30);
    auto site = FClient->CreatePageSite();
    for (int32_t p = 1; p <= 30; ++p) {
      site->InitPage(p);
      const int32_t child = p < 30 ? p + 1 : 0;
      site->WriteInt32(0, child);
      site->WriteInt16(4, 12);
      for (int32_t i = 0; i < 12; ++i) {
        site->WriteInt32(6 + i * 20, child);
        const std::string k = Key(10 * i);
        site->CopyFrom(k.data(), 0, 6 + i * 20 + 4, 16);
      }
    }
  }
  FTree = MakeTree();
  FTree->Open(&FKeySize);
  EXPECT_EQ(ErrorCodeOf([&] { Insert(Key(5)); }), kTdbeCapacityReached);
  EXPECT_EQ(FTree->GetHeight(), 30);
  EXPECT_EQ(FTree->PageCount(), 30);
  EXPECT_EQ(ReadPage(30).Count, 12);
  EXPECT_EQ(Call(&TTdbBTree::Find, Key(10)).first, 0);

  CloseFile();
  NewTree(3, 256, 16);
  const int32_t capacity = FTree->PageCapacity();
  for (int32_t i = 0; i < capacity; ++i)
    Insert(Key(i));
  auto header = FClient->ReadPage(0);
  header->WriteInt16(8, 32765);  // room for one page more: a root split needs two
  header.reset();
  EXPECT_EQ(ErrorCodeOf([&] { Insert(Key(20)); }), kTdbeCapacityReached);
  EXPECT_EQ(FTree->GetHeight(), 1);
  EXPECT_EQ(FTree->PageCount(), 32765);
  EXPECT_EQ(WalkForward().size(), static_cast<size_t>(capacity));
}

// Garbage in a flushed file: the tree reports error 95 when it meets it,
// never reads outside a page.
TEST_F(BTree, DamagedPagesRaiseTheIndexCorruptError) {
  const std::vector<TDamage> cases = {
      {"root count above the capacity", 1, 4, Le(0xFFFF, 2), false},
      {"root first child beyond the pages", 1, 0, Le(0x7FFFFFFF, 4), false},
      {"item child of zero in an inner page", 1, 6, Le(0, 4), false},
      {"leaf with a first child", 2, 0, Le(3, 4), false},
      {"empty leaf below the root", 3, 4, Le(0, 2), false},
      {"height above thirty", 0, kTreeOffset + 8, Le(31, 2), true},
      {"capacity other than twice the order", 0, kTreeOffset + 16, Le(13, 2), true},
      {"items overrunning the page", 0, kTreeOffset + 14, Le(7, 2) + Le(14, 2), true},
      {"page size below the minimum", 0, kTreeOffset, Le(100, 4), true},
      {"free page beyond the page count", 0, kTreeOffset + 18, Le(99, 4), true},
      {"item size other than key size + 4", 0, kTreeOffset + 6, Le(30, 2), true},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.What);
    CloseFile();
    NewTree(6, 256, 16);
    for (int32_t i = 1; i <= 13; ++i)
      Insert(Key(i));
    FTree->Flush();
    CloseFile();
    if (!OpenDamaged(c, 256)) continue;
    ExpectCheckRaisesCorrupt();
    EXPECT_EQ(ErrorCodeOf([&] {
                for (int32_t i = 1; i <= 13; ++i)
                  Call(&TTdbBTree::Find, Key(i));
              }),
              95);
  }
}

TEST_F(BTree, FreePageChainIntoALivePageIsRefused) {
  NewTree(6, 256, 16);
  for (int32_t i = 1; i <= 13; ++i)
    Insert(Key(i));
  FClient->ReadPage(0)->WriteInt32(kTreeOffset + 18, 2);  // the right leaf
  for (int32_t i = 14; i <= 19; ++i)
    Insert(Key(i));
  EXPECT_EQ(ErrorCodeOf([&] { Insert(Key(20)); }), kTdbeIndexCorrupt);
  EXPECT_EQ(ReadPage(2).Count, 12);
  EXPECT_EQ(ReadPage(2).Items.back().second, Key(19));
}

}  // namespace

// ---------------------------------------------------------------------------
// Bulk load

// Random keys with repeats, into an empty tree and merged over one that
// holds keys: the tree holds each key once, in order, every page but the
// root with N to 2N items and every leaf at the same depth; the counts
// reach every shape of the right edge (a last leaf empty, short, full).
TEST_F(BTree, BulkLoadHoldsWhatInsertsWouldHold) {
  const struct {
    int32_t Old, New;
  } cases[] = {{0, 1},    {0, 12},   {0, 13},  {0, 18},     {0, 19},   {0, 157},
               {0, 3000}, {0, 3461}, {500, 1}, {500, 2500}, {2500, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Old << " + " << c.New);
    CloseFile();
    NewTree(6, 256, 16);  // N = 6
    ASSERT_EQ(FTree->Order(), 6);
    std::mt19937 rng(static_cast<uint32_t>(c.Old * 31 + c.New));
    const int32_t range = std::max(2, (c.Old + c.New) * 3 / 2);
    std::set<std::string> model;
    for (int32_t i = 0; i < c.Old; ++i) {
      const std::string k = Key(static_cast<int32_t>(rng() % range));
      Insert(k);
      model.insert(k);
    }
    std::vector<std::string> added;
    for (int32_t i = 0; i < c.New; ++i)
      added.push_back(Key(static_cast<int32_t>(rng() % range)));
    std::sort(added.begin(), added.end());
    int32_t fresh = 0;
    for (const std::string& k : added)
      fresh += model.insert(k).second ? 1 : 0;
    TStringItems items(added);
    EXPECT_EQ(FTree->BulkLoad(items), fresh);
    const std::vector<std::string> expected(model.begin(), model.end());
    EXPECT_EQ(WalkForward(), expected);
    ExpectClean(expected.size());
    // Shape: fill and depth, page by page from the root.
    int32_t leafDepth = -1;
    int32_t pages = 0;
    std::function<void(int32_t, int32_t)> visit = [&](int32_t PageNo, int32_t Depth) {
      ++pages;
      const TPage page = ReadPage(PageNo);
      if (PageNo != 1) {
        EXPECT_GE(page.Count, 6) << "page " << PageNo;
      }
      EXPECT_LE(page.Count, 12) << "page " << PageNo;
      if (page.FirstChild == 0) {
        if (leafDepth < 0) leafDepth = Depth;
        EXPECT_EQ(Depth, leafDepth) << "page " << PageNo;
        return;
      }
      visit(page.FirstChild, Depth + 1);
      for (const auto& item : page.Items)
        visit(item.first, Depth + 1);
    };
    visit(1, 1);
    EXPECT_EQ(leafDepth, FTree->GetHeight());
    EXPECT_EQ(pages, FTree->PageCount());
    EXPECT_EQ(FTree->FreePageHead(), 0);
    // Single inserts and deletes carry on from the packed pages.
    Reopen();
    for (int32_t i = 0; i < 300; ++i) {
      const std::string k = Key(range + static_cast<int32_t>(rng() % 1000));
      Insert(k);
      model.insert(k);
    }
    ASSERT_TRUE(Delete(*model.begin()));
    model.erase(model.begin());
    EXPECT_EQ(WalkForward(), std::vector<std::string>(model.begin(), model.end()));
    ExpectClean(model.size());
  }
}

// A failure while the keys are read leaves the tree as it was.
TEST_F(BTree, BulkLoadFailingOnAKeyLeavesTheTreeAsItWas) {
  NewTree(6, 256, 16);
  for (int32_t i = 0; i < 400; i += 2)
    Insert(Key(i));
  const std::vector<std::string> before = WalkForward();
  const int32_t pages = FTree->PageCount();
  std::vector<std::string> added;
  for (int32_t i = 1; i < 400; i += 2)
    added.push_back(Key(i));
  added[150].resize(8);  // not of the key size
  TStringItems items(added);
  EXPECT_EQ(ErrorCodeOf([&] { FTree->BulkLoad(items); }), kTdbeValueOutOfRange);
  EXPECT_EQ(FTree->PageCount(), pages);
  EXPECT_EQ(WalkForward(), before);
  ExpectClean(before.size());
}
