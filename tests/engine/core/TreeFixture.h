// A fresh directory and page cache with one index-like file for the tree
// suites: the owner's 6 bytes (magic and version) at the start of page 0,
// the tree header behind them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbBTree.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/TdbRedoLog.h"
#include "tests/engine/core/PageCacheFixture.h"
#include "tests/engine/core/TestUtil.h"

namespace tdb::tree_test {

inline constexpr uint16_t kTreeOffset = 6;

// B-tree keys of a fixed size in byte order; the compare parameter points
// at the key size (int32).
inline bool FixedKeyLess(const void* X, const void* Y, void* Z, const void*, bool&) {
  return std::memcmp(X, Y, static_cast<size_t>(*static_cast<const int32_t*>(Z))) < 0;
}

// B+ tree items: a length byte n and n key bytes, then tag bytes which the
// comparison ignores. Keys compare byte-wise, a prefix first.
inline bool LengthPrefixedLess(const void* X, const void* Y, void*, const void*, bool&) {
  const auto* x = static_cast<const uint8_t*>(X);
  const auto* y = static_cast<const uint8_t*>(Y);
  const int r = std::memcmp(x + 1, y + 1, std::min(x[0], y[0]));
  return r < 0 || (r == 0 && x[0] < y[0]);
}

// Items of a bulk load, from strings in the order given.
class TStringItems final : public TTdbSortedItems {
 public:
  explicit TStringItems(const std::vector<std::string>& Items) : FItems(Items) {}
  const uint8_t* Item(int32_t& Size) override {
    if (FNext == FItems.size()) return nullptr;
    Size = static_cast<int32_t>(FItems[FNext].size());
    return reinterpret_cast<const uint8_t*>(FItems[FNext].data());
  }
  void Advance() override { ++FNext; }

 private:
  const std::vector<std::string>& FItems;
  size_t FNext = 0;
};

class TreeFixture : public pagecache_test::PageCacheFixture {
 protected:
  void TearDown() override {
    FClient.reset();
    PageCacheFixture::TearDown();
  }

  // A new file of PageSize-byte pages with the owner's magic in page 0.
  void NewFile(int32_t PageSize, TdwCryptor* Cryptor = nullptr) {
    FClient = Client(u"t.idx", Cryptor);
    FClient->SetPageSize(PageSize);
    FClient->NewStorage();
    auto site = FClient->NewPage(0);
    site->WriteInt32(0, 0x00E537AF);
    site->WriteInt16(4, 6);
  }
  // Opens the file again, as an owner does: page size 4096 until the tree
  // says otherwise.
  void OpenFile(TdwCryptor* Cryptor = nullptr) {
    FClient = Client(u"t.idx", Cryptor);
    FClient->SetPageSize(4096);
    FClient->Open(false, false);
  }
  // Writes Bytes at byte Offset of page PageNo of the closed file on disk.
  void DamageOnDisk(int32_t PageSize, int32_t PageNo, int32_t Offset, std::string_view Bytes) {
    std::fstream f(DiskPath("t.idx"), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(int64_t{PageNo} * PageSize + Offset);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }
  // Little-endian bytes of an integer of Width bytes.
  static std::string Le(int64_t Value, int32_t Width) {
    std::string bytes(static_cast<size_t>(Width), '\0');
    for (int32_t i = 0; i < Width; ++i)
      bytes[i] = static_cast<char>((Value >> (8 * i)) & 0xFF);
    return bytes;
  }

  std::unique_ptr<TTdbClientStorage> FClient;
};

using tdb_test::ErrorCodeOf;

// What the suites of both trees do alike; TTree is TTdbBTree or
// TTdbBPlusTree over the fixture's file.
template <typename TTree>
class TreeTest : public TreeFixture {
 protected:
  void TearDown() override {
    FTree.reset();
    TreeFixture::TearDown();
  }

  // A tree over FClient as the suite makes them, not open, and the compare
  // parameter it opens with.
  virtual std::unique_ptr<TTree> MakeTree() = 0;
  virtual void* CompareParam() = 0;
  // The size of a buffer for any item, and the item a Find-family buffer
  // delivered.
  virtual size_t BufferSize() const = 0;
  virtual std::string Delivered(const std::string& Buffer) const = 0;
  // Item N of an ascending sequence.
  virtual std::string NthItem(int32_t N) const = 0;

  void CloseFile() {
    FTree.reset();
    FClient.reset();
  }
  void OpenTree() {
    OpenFile();
    FTree = MakeTree();
    FTree->Open(CompareParam());
  }
  // Flushes, closes and opens the file and the tree again.
  void Reopen() {
    FTree->Flush();
    CloseFile();
    OpenTree();
  }

  void Insert(const std::string& I) { FTree->Insert(I.data(), static_cast<uint16_t>(I.size())); }
  bool Delete(const std::string& I) { return FTree->Delete(I.data()); }
  std::vector<std::string> WalkForward() {
    std::vector<std::string> items;
    std::string buffer(BufferSize(), '\0');
    for (int16_t r = FTree->FindFirst(buffer.data(), 0); r == 0;
         r = FTree->FindNext(buffer.data(), buffer.data(), 0))
      items.push_back(Delivered(buffer));
    return items;
  }
  std::vector<std::string> WalkBackward() {
    std::vector<std::string> items;
    std::string buffer(BufferSize(), '\0');
    for (int16_t r = FTree->FindLast(buffer.data(), 0); r == 0;
         r = FTree->FindPrev(buffer.data(), buffer.data(), 0))
      items.insert(items.begin(), Delivered(buffer));
    return items;
  }
  // Check walks Items items, none out of order.
  virtual void ExpectClean(size_t Items) {
    int32_t count = -1;
    int32_t wrong = -1;
    FTree->Check(count, wrong);
    EXPECT_EQ(count, static_cast<int32_t>(Items));
    EXPECT_EQ(wrong, 0);
  }

  // 100 items flushed, then 300 more inserted and 50 deleted: Undo leaves
  // the flushed ones, and the tree takes new items after it.
  void ExpectUndoDropsEverythingSinceTheLastFlush() {
    std::vector<std::string> flushed;
    for (int32_t i = 0; i < 100; ++i) {
      flushed.push_back(NthItem(i));
      Insert(NthItem(i));
    }
    FTree->Flush();
    for (int32_t i = 100; i < 400; ++i)
      Insert(NthItem(i));
    for (int32_t i = 0; i < 50; ++i)
      Delete(NthItem(i));
    FTree->Undo();
    EXPECT_EQ(WalkForward(), flushed);
    ExpectClean(100);
    Insert(NthItem(500));
    ExpectClean(101);
  }

  // A walk steps inside a leaf without a search; a change made between its
  // steps, by the tree or by another session's tree on the same file, must
  // show in the steps that follow. Items 0, 2, ... 598 in a fresh tree;
  // the walk reaches item 20, then item Deleted is deleted and item
  // Inserted inserted (-1: none), and the next step gives Result and item
  // Next, the step back from there item Back. A replace leaves the item
  // count and the pages as they were: only the leaf's bytes tell.
  struct TWalkChange {
    const char* What;
    bool ByClone;
    int32_t Deleted, Inserted;
    int16_t Result;
    int32_t Next, Back;
  };
  static std::vector<TWalkChange> WalkChanges() {
    return {
        {"insert behind the current item", false, -1, 21, 0, 21, 20},
        {"delete the next item", false, 22, -1, 0, 24, 20},
        {"replace the next item", false, 22, 23, 0, 23, 20},
        {"another session inserts behind it", true, -1, 21, 0, 21, 20},
        {"another session deletes the next item", true, 22, -1, 0, 24, 20},
        {"another session deletes the current item", true, 20, -1, -1, 0, 0},
        {"another session replaces the next item", true, 22, 23, 0, 23, 20},
        {"another session replaces the current item", true, 20, 19, -1, 0, 0},
    };
  }
  void ExpectWalkFollows(const TWalkChange& C) {
    for (int32_t i = 0; i < 600; i += 2)
      Insert(NthItem(i));
    std::string buffer(BufferSize(), '\0');
    ASSERT_EQ(FTree->FindFirst(buffer.data(), 0), 0);
    for (int32_t i = 2; i <= 20; i += 2) {
      ASSERT_EQ(FTree->FindNext(buffer.data(), buffer.data(), 0), 0);
      ASSERT_EQ(Delivered(buffer), NthItem(i));
    }
    TClone clone;
    if (C.ByClone) clone = OpenClone();
    TTdbTreeBase& changer = C.ByClone ? *clone.Tree : *FTree;
    if (C.Deleted >= 0) {
      const std::string deleted = NthItem(C.Deleted);
      ASSERT_TRUE(changer.Delete(deleted.data()));
    }
    if (C.Inserted >= 0) {
      const std::string inserted = NthItem(C.Inserted);
      changer.Insert(inserted.data(), static_cast<uint16_t>(inserted.size()));
    }
    ASSERT_EQ(FTree->FindNext(buffer.data(), buffer.data(), 0), C.Result);
    if (C.Result != 0) return;
    EXPECT_EQ(Delivered(buffer), NthItem(C.Next));
    ASSERT_EQ(FTree->FindPrev(buffer.data(), buffer.data(), 0), 0);
    EXPECT_EQ(Delivered(buffer), NthItem(C.Back));
  }

  // Range walks (WalkFrom) over items 1000, 1002, ... 2998 against the
  // same ranges of the items the tree holds: one range after the other in
  // key order, as a detail list follows its master (each starts where the
  // walk before stopped), back down the tree, at random places, below and
  // beyond every item, and after changes between two walks, by this tree
  // and by another session's, to the leaf the last walk stopped in: splits
  // behind its stop, and the leaf and its neighbours emptied and freed
  // while as many items go in elsewhere.
  void ExpectRangeWalksDeliverTheirItems() {
    std::set<int32_t> held;
    for (int32_t n = 1000; n < 3000; n += 2) {
      Insert(NthItem(n));
      held.insert(n);
    }
    ASSERT_GE(FTree->GetHeight(), 2);
    const auto expectRange = [&](int32_t Lower, int32_t Upper) {
      std::vector<std::string> expected;
      for (auto it = held.lower_bound(Lower); it != held.end() && *it <= Upper; ++it)
        expected.push_back(NthItem(*it));
      EXPECT_EQ(WalkRange(NthItem(Lower), NthItem(Upper)), expected)
          << "range " << Lower << " to " << Upper;
    };
    for (int32_t lower = 1000; lower < 3000; lower += 10)
      expectRange(lower, lower + 9);
    for (int32_t lower = 2990; lower >= 1000; lower -= 10)
      expectRange(lower, lower + 9);
    std::mt19937 rng(20261214);
    for (int32_t i = 0; i < 200; ++i) {
      const int32_t lower = 990 + static_cast<int32_t>(rng() % 2020);
      expectRange(lower, lower + static_cast<int32_t>(rng() % 40));
    }
    expectRange(900, 999);
    expectRange(2999, 3100);
    expectRange(1501, 1501);

    // This tree fills the gaps behind the stop of a walk: the leaf splits.
    expectRange(1600, 1609);
    for (int32_t n = 1611; n < 1700; n += 2) {
      Insert(NthItem(n));
      held.insert(n);
    }
    expectRange(1610, 1619);
    expectRange(1620, 1629);

    // Another session empties the leaf the walk stopped in and those
    // around it, and puts as many items behind the last.
    expectRange(2200, 2209);
    TClone clone = OpenClone();
    int32_t moved = 0;
    for (int32_t n = 2100; n < 2400; n += 2, ++moved) {
      const std::string item = NthItem(n);
      ASSERT_TRUE(clone.Tree->Delete(item.data()));
      held.erase(n);
    }
    for (int32_t i = 0; i < moved; ++i) {
      const std::string item = NthItem(4000 + i);
      clone.Tree->Insert(item.data(), static_cast<uint16_t>(item.size()));
      held.insert(4000 + i);
    }
    for (int32_t lower = 2080; lower < 2500; lower += 10)
      expectRange(lower, lower + 9);
    expectRange(3990, 4100);
  }
  // The items WalkFrom delivers from Lower on up to Upper.
  std::vector<std::string> WalkRange(const std::string& Lower, const std::string& Upper) {
    struct TUpTo final : TTdbItemSink {
      const TreeTest& Test;
      const std::string& Upper;
      std::vector<std::string> Items;
      TUpTo(const TreeTest& T, const std::string& U) : Test(T), Upper(U) {}
      bool Take(const uint8_t* Item, int32_t Size) override {
        std::string item = Test.Delivered(
            std::string(reinterpret_cast<const char*>(Item), static_cast<size_t>(Size)));
        if (item > Upper) return false;
        Items.push_back(std::move(item));
        return true;
      }
    } sink{*this, Upper};
    std::string lower = Lower;
    lower.resize(std::max(lower.size(), BufferSize()), '\0');
    FTree->WalkFrom(lower.data(), sink, static_cast<uint16_t>(BufferSize()));
    return sink.Items;
  }

  // A clone of the tree over a sibling storage of the file, open. The
  // clone goes before its storage.
  struct TClone {
    std::unique_ptr<TTdbClientStorage> Storage;
    std::unique_ptr<TTdbTreeBase> Tree;
  };
  TClone OpenClone() {
    TClone clone;
    clone.Storage = TTdbClientStorage::CreateSibling(*FClient);
    clone.Storage->SetName(FClient->Name());
    clone.Storage->Open(false, false);
    clone.Tree = FTree->Clone(*clone.Storage);
    clone.Tree->Open(CompareParam());
    return clone;
  }

  // Bytes written at Offset of page Page of the flushed file; AtOpen when
  // Open must find the damage.
  struct TDamage {
    const char* What;
    int32_t Page, Offset;
    std::string Bytes;
    bool AtOpen;
  };
  // Writes D into the closed file of PageSize-byte pages and opens it
  // again. Damage that Open must find raises 95 there and leaves the tree
  // closed (false); otherwise the tree is open (true).
  bool OpenDamaged(const TDamage& D, int32_t PageSize) {
    DamageOnDisk(PageSize, D.Page, D.Offset, D.Bytes);
    OpenFile();
    FTree = MakeTree();
    if (D.AtOpen) {
      EXPECT_EQ(ErrorCodeOf([&] { FTree->Open(CompareParam()); }), kTdbeIndexCorrupt);
      EXPECT_FALSE(FTree->IsOpen());
      return false;
    }
    FTree->Open(CompareParam());
    return true;
  }
  void ExpectCheckRaisesCorrupt() {
    EXPECT_EQ(ErrorCodeOf([&] {
                int32_t count, wrong;
                FTree->Check(count, wrong);
              }),
              95);
  }

  // A redo sink that writes each record at once over a copy of the file as
  // it was last flushed, as a replay does.
  class TReplayedFile final : public TTdbAfterImageSink {
   public:
    // Starts over the file's bytes, under new contents (as an emptied redo
    // file is).
    void Restart(std::string Bytes) {
      FBytes = std::move(Bytes);
      ++FContents;
    }
    const std::string& Bytes() const { return FBytes; }
    uint64_t Contents() const override { return FContents; }
    void AddFileSize(TTdbClientStorage&, int64_t NewFileSize) override {
      FBytes.resize(static_cast<size_t>(NewFileSize), '\0');
    }
    std::span<uint8_t> AddAfterImage(int64_t Pos, int32_t Length) override {
      if (Pos < 0 || Pos + Length > static_cast<int64_t>(FBytes.size())) {
        ADD_FAILURE() << "range " << Pos << "+" << Length << " outside the file";
        FOutside.resize(static_cast<size_t>(Length));
        return FOutside;
      }
      return {reinterpret_cast<uint8_t*>(FBytes.data()) + Pos, static_cast<size_t>(Length)};
    }

   private:
    std::string FBytes;
    std::vector<uint8_t> FOutside;
    uint64_t FContents = 0;
  };

  // Inserts in random order, appends behind the last item, deletes in
  // random order and renumbers items a few places up or down (ReplaceInPlace,
  // with the delete and insert it leaves to the caller), Count of each,
  // with a redo record of each change; every 97 changes the file is flushed. The records replayed
  // over the file as last flushed must give exactly the file the flush writes: a byte the tree
  // writes without marking it reaches the file, but not the records.
  void ExpectRecordsReplayToWhatAFlushWrites(int32_t Count) {
    std::mt19937 rng(20261213);
    std::vector<int32_t> inserted(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i)
      inserted[static_cast<size_t>(i)] = 2 * i;
    std::shuffle(inserted.begin(), inserted.end(), rng);
    std::vector<int32_t> deleted = inserted;
    for (int32_t i = 0; i < Count; ++i)
      deleted.push_back(2 * Count + i);
    std::shuffle(deleted.begin(), deleted.end(), rng);
    deleted.resize(static_cast<size_t>(Count));

    // The items the deletes leave, as the renumbering changes them.
    std::set<int32_t> renumbered(inserted.begin(), inserted.end());
    for (int32_t i = 0; i < Count; ++i)
      renumbered.insert(2 * Count + i);
    for (const int32_t n : deleted)
      renumbered.erase(n);

    FTree->Flush();
    TReplayedFile replayed;
    replayed.Restart(DiskBytes("t.idx"));
    constexpr int32_t kPhases = 4;
    for (int32_t step = 0; step < kPhases * Count; ++step) {
      const auto at = static_cast<size_t>(step % Count);
      if (step < Count) {
        Insert(NthItem(inserted[at]));
      } else if (step < 2 * Count) {
        Insert(NthItem(2 * Count + step % Count));
      } else if (step < 3 * Count) {
        ASSERT_TRUE(Delete(NthItem(deleted[at]))) << step;
      } else {
        const int32_t from = *std::next(renumbered.begin(), rng() % renumbered.size());
        const int32_t to = from + static_cast<int32_t>(rng() % 31) - 15;
        if (to < 0 || renumbered.count(to) != 0) continue;
        const std::string old = NthItem(from);
        const std::string now = NthItem(to);
        const TTdbReplaced done = FTree->ReplaceInPlace(old.data(), now.data());
        if (done == TTdbReplaced::Unchanged) {
          ASSERT_TRUE(Delete(old)) << step;
        }
        if (done != TTdbReplaced::InPlace) Insert(now);
        renumbered.erase(from);
        renumbered.insert(to);
      }
      FClient->LogChanges(replayed);
      if (step % 97 != 96 && step != kPhases * Count - 1) continue;
      FClient->Flush();
      const std::string flushed = DiskBytes("t.idx");
      const std::string& bytes = replayed.Bytes();
      ASSERT_EQ(bytes.size(), flushed.size()) << "step " << step;
      const auto differs = std::mismatch(bytes.begin(), bytes.end(), flushed.begin());
      ASSERT_TRUE(differs.first == bytes.end())
          << "step " << step << ": the records miss byte " << (differs.first - bytes.begin())
          << " of the file";
      replayed.Restart(flushed);
    }
    ExpectClean(static_cast<size_t>(Count));
    std::vector<std::string> expected;
    for (const int32_t n : renumbered)
      expected.push_back(NthItem(n));
    EXPECT_EQ(WalkForward(), expected);
  }

  // Count items inserted in a shuffled order, half of them deleted again
  // and the rest moved to other keys, a flush every few changes: each
  // flush's page journal, whose pre-images come from the cache where the
  // tree said before it wrote, gives the file back as it was before that
  // flush. Each flush stands after the check.
  void ExpectJournalsTakeEveryFlushBack(int32_t Count) {
    std::mt19937 rng(20261216);
    std::vector<int32_t> items(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i)
      items[static_cast<size_t>(i)] = 3 * i;
    std::shuffle(items.begin(), items.end(), rng);
    std::set<int32_t> held;
    FTree->Flush();
    auto target = [this](std::u16string_view Name) {
      return Name == u"t.idx" ? FClient.get() : nullptr;
    };
    for (int32_t step = 0; step < 3 * Count; ++step) {
      const int32_t n = items[static_cast<size_t>(step % Count)];
      if (step < Count) {
        Insert(NthItem(n));
        held.insert(n);
      } else if (step < 2 * Count) {
        if (n % 2 == 0) {
          ASSERT_TRUE(Delete(NthItem(n))) << step;
          held.erase(n);
        }
      } else if (held.count(n) != 0 && held.count(n + 1) == 0) {
        const std::string now = NthItem(n + 1);
        if (FTree->ReplaceInPlace(NthItem(n).data(), now.data()) != TTdbReplaced::InPlace)
          Insert(now);
        held.erase(n);
        held.insert(n + 1);
      }
      if (step % 53 != 52) continue;
      const std::string before = DiskBytes("t.idx");
      TTdbPageJournal journal(FFs, u"t.idx", 6, false);
      journal.Begin(TTdbPageJournal::jcrNever, 0);
      FClient->SetPreImageSink(&journal);
      FTree->Flush();
      FClient->SetPreImageSink(nullptr);
      ASSERT_EQ(journal.Finish(), 0);
      FTree->Flush();
      const std::string flushed = DiskBytes("t.idx");
      ASSERT_EQ(journal.Restore(target), 1) << "step " << step;
      const std::string restored = DiskBytes("t.idx");
      ASSERT_EQ(restored.size(), before.size()) << "step " << step;
      const auto differs = std::mismatch(restored.begin(), restored.end(), before.begin());
      ASSERT_TRUE(differs.first == restored.end())
          << "step " << step << ": the journal gives byte " << (differs.first - restored.begin())
          << " of the file wrong";
      FClient->SetFileSizeDirect(std::ssize(flushed));
      FClient->WriteDirect(0, std::as_bytes(std::span(flushed)));
    }
    std::vector<std::string> expected;
    for (const int32_t n : held)
      expected.push_back(NthItem(n));
    EXPECT_EQ(WalkForward(), expected);
  }

  std::unique_ptr<TTree> FTree;
};

}  // namespace tdb::tree_test
