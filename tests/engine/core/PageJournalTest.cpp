#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageRedo.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/TdbRedoLog.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"
#include "tests/engine/core/TableFileFixture.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;

namespace {

constexpr size_t kFileSize = 3 * 8192;
constexpr int64_t kMb = 1 << 20;
constexpr int64_t kBigFile = 3 * kMb;

class PageJournal : public tdb_test::TableFileFixture {
 protected:
  PageJournal() : TableFileFixture("pagejournal") {}
  void SetUp() override { OpenTable(Original()); }
  void TearDown() override { FStorage->Close(); }

  static std::vector<uint8_t> Original() {
    std::vector<uint8_t> bytes(kFileSize);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(i * 7);
    return bytes;
  }

  // Keeps what a flush of pages 0 and 2 that grows the file by a page
  // would overwrite, then overwrites part of it as a flush killed half way.
  void JournalThenTearTheFile(TTdbPageJournal& Journal, TTdbPageJournal::TCommitRule Rule,
                              int64_t LogPosition) {
    Journal.Begin(Rule, LogPosition);
    const std::vector<TTdbFileRange> ranges = {{2 * 8192, 8192}, {0, 8192}, {3 * 8192, 8192}};
    Journal.AddPreImages(*FStorage, kFileSize, kFileSize + 8192, ranges);
    ASSERT_EQ(Journal.Finish(), 0);
    const std::vector<uint8_t> torn(8192, 0xEE);
    FStorage->WriteDirect(2 * 8192, std::as_bytes(std::span(torn)));
    FStorage->WriteDirect(3 * 8192, std::as_bytes(std::span(torn)));
  }
  // The table as a file larger than the journal's buffer; its bytes.
  std::vector<uint8_t> OpenBigTable() {
    FStorage->Close();
    std::vector<uint8_t> original(kBigFile);
    for (size_t i = 0; i < original.size(); ++i)
      original[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
    OpenTable(original);
    return original;
  }
  bool JournalExists() const { return std::filesystem::exists(Path("Motor.tdbj")); }
  // A dropped journal stays for the next batch: what counts is whether it
  // holds anything to take back.
  bool JournalHoldsAnything() const {
    return tdb_test::PageJournalEndsWithABatch(Path("Motor.tdbj"));
  }
};

TEST_F(PageJournal, FileNameFollowsLevelAndKind) {
  EXPECT_EQ(TTdbPageJournal(FFs, u"/d/Motor.tdbt", 6, false).FileName(), u"/d/Motor.tdbj");
  EXPECT_EQ(TTdbPageJournal(FFs, u"/d/Motor.dat", 4, false).FileName(), u"/d/Motor.trj");
  EXPECT_EQ(TTdbPageJournal(FFs, u"/d/Motor.rel", 2, true).FileName(), u"/d/Motor.rtj");
}

// Whether a journal left behind is written back depends on how far its
// flush got, which the log beside it tells.
TEST_F(PageJournal, LeftJournalIsWrittenBackUnlessTheLogSaysTheFlushWasDone) {
  struct Case {
    const char* What;
    TTdbPageJournal::TCommitRule Rule;
    std::vector<uint8_t> Log;  // empty: none
    bool WrittenBack;
  } cases[] = {
      {"no rule", TTdbPageJournal::jcrNever, {}, true},
      {"first action sealed", TTdbPageJournal::jcrSealed, std::vector<uint8_t>(12, takUpdate),
       false},
      {"first action unsealed", TTdbPageJournal::jcrSealed, std::vector<uint8_t>(12, 255), true},
      {"log ends before the action", TTdbPageJournal::jcrSealed, std::vector<uint8_t>(8, 0), true},
      {"log gone", TTdbPageJournal::jcrSealed, {}, true},
      {"undone action cut", TTdbPageJournal::jcrCut, std::vector<uint8_t>(8, 0), false},
      {"undone action still there", TTdbPageJournal::jcrCut, std::vector<uint8_t>(20, 0), true},
      {"log of the roll-back erased", TTdbPageJournal::jcrCut, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Write(Path("Motor.tdbt"), Original());
    std::filesystem::remove(Path("Motor.tdbr"));
    if (!c.Log.empty()) Write(Path("Motor.tdbr"), c.Log);
    {
      TTdbPageJournal writer(FFs, Table(), 6, false);
      JournalThenTearTheFile(writer, c.Rule, 8);
      // The writer dies: its journal stays, held no more.
    }
    const std::vector<uint8_t> torn = Read(Path("Motor.tdbt"));
    TTdbPageJournal journal(FFs, Table(), 6, false);
    EXPECT_EQ(journal.Recover(dwUtf8ToUtf16(Path("Motor.tdbr")), Target()), c.WrittenBack ? 1 : 0);
    EXPECT_EQ(Read(Path("Motor.tdbt")), c.WrittenBack ? Original() : torn);
    EXPECT_FALSE(JournalHoldsAnything());
  }
}

TEST_F(PageJournal, ShrunkFileGetsItsLostBytesBack) {
  TTdbPageJournal journal(FFs, Table(), 6, false);
  journal.Begin(TTdbPageJournal::jcrNever, 0);
  journal.AddPreImages(*FStorage, kFileSize, 8192, {});
  ASSERT_EQ(journal.Finish(), 0);
  FStorage->SetFileSizeDirect(8192);
  EXPECT_EQ(journal.Restore(Target()), 1);
  EXPECT_EQ(Read(Path("Motor.tdbt")), Original());
  EXPECT_FALSE(JournalHoldsAnything());
}

TEST_F(PageJournal, LiveWritersJournalIsLeftAlone) {
  TTdbPageJournal writer(FFs, Table(), 6, false);
  JournalThenTearTheFile(writer, TTdbPageJournal::jcrNever, 0);
  TTdbPageJournal other(FFs, Table(), 6, false);
  EXPECT_EQ(other.Recover(u"", Target()), 0);
  EXPECT_TRUE(JournalHoldsAnything());
  writer.Drop();
  EXPECT_FALSE(JournalHoldsAnything());
}

// A journal cut short was never followed by a page write: it goes unread.
// One whose end is whole but whose records are not is damage: kept, and
// the file is not touched.
TEST_F(PageJournal, TornJournalIsDroppedAndDamagedOneRefused) {
  std::vector<uint8_t> whole;
  {
    TTdbPageJournal writer(FFs, Table(), 6, false);
    JournalThenTearTheFile(writer, TTdbPageJournal::jcrNever, 0);
  }
  whole = Read(Path("Motor.tdbj"));
  const std::vector<uint8_t> torn = Read(Path("Motor.tdbt"));
  for (size_t cut : {size_t{0}, size_t{12}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    Write(Path("Motor.tdbj"), std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    TTdbPageJournal journal(FFs, Table(), 6, false);
    EXPECT_EQ(journal.Recover(u"", Target()), 0);
    EXPECT_FALSE(JournalHoldsAnything());
    EXPECT_EQ(Read(Path("Motor.tdbt")), torn);
  }
  // A flipped bit fails the check: torn as well.
  std::vector<uint8_t> flipped = whole;
  flipped[40] ^= 1;
  Write(Path("Motor.tdbj"), flipped);
  EXPECT_EQ(TTdbPageJournal(FFs, Table(), 6, false).Recover(u"", Target()), 0);
  EXPECT_FALSE(JournalHoldsAnything());

  // Whole, but naming a file without a name.
  {
    TTdbClientStorage unnamed(FPm, FFs, 1);
    TTdbPageJournal writer(FFs, Table(), 6, false);
    writer.Begin(TTdbPageJournal::jcrNever, 0);
    writer.AddPreImages(unnamed, 0, 0, {});
    ASSERT_EQ(writer.Finish(), 0);
  }
  Write(Path("Motor.tdbt"), Original());
  TTdbPageJournal journal(FFs, Table(), 6, false);
  EXPECT_EQ(ErrorCodeOf([&] { journal.Recover(u"", Target()); }), kTdbeFileReadError);
  EXPECT_TRUE(JournalExists());
  EXPECT_EQ(Read(Path("Motor.tdbt")), Original());
}

// A journal is emptied, not deleted, between the batches of one writer, and
// the next batch is written over it from its start: a shorter batch after a
// longer one must not leave the longer one's end for recovery to find. An
// emptied journal, held or left by a writer that died, holds nothing to take
// back; Release deletes it.
TEST_F(PageJournal, EmptiedJournalIsKeptForTheNextBatchAndHoldsNothing) {
  {
    TTdbPageJournal writer(FFs, Table(), 6, false);
    // A long batch, done and dropped.
    writer.Begin(TTdbPageJournal::jcrNever, 0);
    writer.AddPreImages(*FStorage, kFileSize, kFileSize,
                        std::vector<TTdbFileRange>{{0, kFileSize}});
    ASSERT_EQ(writer.Finish(), 0);
    writer.Drop();
    EXPECT_TRUE(writer.Held());
    EXPECT_TRUE(JournalExists());
    EXPECT_FALSE(JournalHoldsAnything());
    // Another holder cannot take it while it is held.
    TTdbPageJournal other(FFs, Table(), 6, false);
    EXPECT_EQ(other.Recover(u"", Target()), 0);
    EXPECT_FALSE(other.Held());

    // A short batch into the same file, then the flush torn: only the short
    // batch's page goes back.
    writer.Begin(TTdbPageJournal::jcrNever, 0);
    writer.AddPreImages(*FStorage, kFileSize, kFileSize, std::vector<TTdbFileRange>{{8192, 8192}});
    ASSERT_EQ(writer.Finish(), 0);
    const std::vector<uint8_t> torn(kFileSize, 0xEE);
    FStorage->WriteDirect(0, std::as_bytes(std::span(torn)));
    // The writer dies holding it.
  }
  std::vector<uint8_t> expected(kFileSize, 0xEE);
  const std::vector<uint8_t> original = Original();
  std::copy(original.begin() + 8192, original.begin() + 2 * 8192, expected.begin() + 8192);
  {
    TTdbPageJournal journal(FFs, Table(), 6, false);
    EXPECT_EQ(journal.Recover(u"", Target()), 1);
    EXPECT_EQ(Read(Path("Motor.tdbt")), expected);
    EXPECT_FALSE(JournalHoldsAnything());
    // Emptied and dying again: the next look finds nothing to do.
  }
  TTdbPageJournal journal(FFs, Table(), 6, false);
  EXPECT_EQ(journal.Recover(u"", Target()), 0);
  EXPECT_EQ(Read(Path("Motor.tdbt")), expected);
  ASSERT_TRUE(journal.Held());
  journal.Release();
  EXPECT_FALSE(journal.Held());
  EXPECT_FALSE(JournalExists());
}

// A dropped batch stays in the file with its end spoilt, and the next batch
// is written over it from its start. Whatever the lengths of the batches
// before, a writer that dies leaves a journal that gives back exactly its
// last finished batch when it was not dropped, and nothing otherwise: not
// when the last batch was dropped, nor when it was cut short over a longer
// one.
TEST_F(PageJournal, DroppedBatchesLeaveNothingButTheLastFinishedOne) {
  const std::vector<uint8_t> original = OpenBigTable();
  enum TEnd { Dropped, Finished, CutShort };
  struct Batch {
    TTdbFileRange Range;
    TEnd End;
  };
  // The longer two are more than the journal buffers: on the disk before
  // their batches end.
  const TTdbFileRange longer{0, 2 * kMb};
  const TTdbFileRange middle{kMb, kMb};
  const TTdbFileRange shorter{8192, 8192};
  struct Case {
    const char* What;
    std::vector<Batch> Batches;
  } cases[] = {
      {"one dropped", {{longer, Dropped}}},
      {"longer, then shorter dropped", {{longer, Dropped}, {shorter, Dropped}}},
      {"shorter, then longer dropped", {{shorter, Dropped}, {longer, Dropped}}},
      {"longer dropped, shorter finished", {{longer, Dropped}, {shorter, Finished}}},
      {"shorter dropped, longer finished", {{shorter, Dropped}, {longer, Finished}}},
      {"as long as the one dropped", {{middle, Dropped}, {middle, Finished}}},
      {"longer dropped, then one cut short", {{longer, Dropped}, {middle, CutShort}}},
      {"shorter dropped, then a longer one cut short", {{shorter, Dropped}, {longer, CutShort}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Write(Path("Motor.tdbt"), original);
    std::filesystem::remove(Path("Motor.tdbj"));
    {
      TTdbPageJournal writer(FFs, Table(), 6, false);
      for (const Batch& b : c.Batches) {
        writer.Begin(TTdbPageJournal::jcrNever, 0);
        writer.AddPreImages(*FStorage, kBigFile, kBigFile, std::vector<TTdbFileRange>{b.Range});
        if (b.End == CutShort) break;
        ASSERT_EQ(writer.Finish(), 0);
        if (b.End == Dropped) writer.Drop();
      }
      // The writer dies holding it.
    }
    const std::vector<uint8_t> torn(static_cast<size_t>(kBigFile), 0xEE);
    Write(Path("Motor.tdbt"), torn);
    std::vector<uint8_t> expected = torn;
    const Batch& last = c.Batches.back();
    if (last.End == Finished)
      std::copy_n(original.begin() + last.Range.Pos, last.Range.Length,
                  expected.begin() + last.Range.Pos);
    TTdbPageJournal journal(FFs, Table(), 6, false);
    EXPECT_EQ(journal.Recover(u"", Target()), last.End == Finished ? 1 : 0);
    EXPECT_TRUE(Read(Path("Motor.tdbt")) == expected);
    EXPECT_FALSE(JournalHoldsAnything());
  }
}

// A batch kept over several flushes of one write lock: each flush adds the
// pages no flush of the batch kept yet, as the file held them at the
// batch's start, and nothing past the file's size then. Pages written by
// one flush and overwritten by the next come back as they were at the
// start; a part cut short by a kill leaves the ones before it whole; a
// dropped batch holds nothing, even where the next batch writes its first
// part again byte for byte.
TEST_F(PageJournal, AKeptBatchTakesEveryFlushOfItBackToItsStart) {
  enum TEnd { ThirdCutShort, ThirdFinished, DroppedThenFirstAgain };
  struct Case {
    const char* What;
    TEnd End;
  } cases[] = {{"third part cut short", ThirdCutShort},
               {"third part finished", ThirdFinished},
               {"dropped, then the first part written again", DroppedThenFirstAgain}};
  const std::vector<uint8_t> torn(8192, 0xEE);
  auto tear = [&](std::initializer_list<int64_t> Pages) {
    for (const int64_t page : Pages)
      FStorage->WriteDirect(page * 8192, std::as_bytes(std::span(torn)));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FStorage->Close();
    OpenTable(Original());
    std::filesystem::remove(Path("Motor.tdbj"));
    {
      TTdbPageJournal writer(FFs, Table(), 6, false);
      // The first flush writes page 0 and grows the file by page 3.
      writer.Begin(TTdbPageJournal::jcrNever, 0, true);
      writer.AddPreImages(*FStorage, kFileSize, kFileSize + 8192,
                          std::vector<TTdbFileRange>{{0, 8192}, {3 * 8192, 8192}});
      ASSERT_EQ(writer.Finish(), 0);
      writer.Keep();
      tear({0, 3});
      // The second writes pages 0, 1 and 3 again: only page 1 is new to the
      // batch.
      writer.Begin(TTdbPageJournal::jcrNever, 0, true);
      writer.AddPreImages(*FStorage, kFileSize + 8192, kFileSize + 8192,
                          std::vector<TTdbFileRange>{{0, 8192}, {8192, 8192}, {3 * 8192, 8192}});
      ASSERT_EQ(writer.Finish(), 0);
      writer.Keep();
      tear({0, 1, 3});
      if (c.End == DroppedThenFirstAgain) {
        writer.Drop();
        // Page 0 as the first part found it: the same bytes, the same
        // batch head and end record.
        const std::vector<uint8_t> original = Original();
        FStorage->WriteDirect(0, std::as_bytes(std::span(original).first(8192)));
        writer.Begin(TTdbPageJournal::jcrNever, 0, true);
        writer.AddPreImages(*FStorage, kFileSize, kFileSize + 8192,
                            std::vector<TTdbFileRange>{{0, 8192}, {3 * 8192, 8192}});
        ASSERT_EQ(writer.Finish(), 0);
        tear({0});
      } else {
        writer.Begin(TTdbPageJournal::jcrNever, 0, true);
        writer.AddPreImages(*FStorage, kFileSize + 8192, kFileSize + 8192,
                            std::vector<TTdbFileRange>{{2 * 8192, 8192}});
        if (c.End == ThirdFinished) {
          ASSERT_EQ(writer.Finish(), 0);
          tear({2});
        }
      }
      // The writer dies holding it.
    }
    std::vector<uint8_t> expected = Original();
    if (c.End == DroppedThenFirstAgain) {
      // Only the last batch comes back: page 0, and the file's size.
      std::copy(torn.begin(), torn.end(), expected.begin() + 8192);
    }
    TTdbPageJournal journal(FFs, Table(), 6, false);
    EXPECT_EQ(journal.Recover(u"", Target()), 1);
    EXPECT_TRUE(Read(Path("Motor.tdbt")) == expected);
    EXPECT_FALSE(JournalHoldsAnything());
  }
}

// A batch's pre-images may be far larger than the bytes the journal keeps
// before it writes them out, and a range larger than one page record is
// split: whatever the lengths, where the buffer fills and where the end
// record falls, the journal gives every byte back.
TEST_F(PageJournal, LargeBatchesComeBackWhole) {
  const std::vector<uint8_t> original = OpenBigTable();
  // Before the end record: 13 bytes of head, a file record of 31 bytes
  // ("Motor.tdbt"), then per range a page record's head of 13 bytes and the
  // bytes. The lengths put the end record across a megabyte's end.
  std::vector<std::vector<TTdbFileRange>> batches = {
      {{3, kMb + 300001}},                                  // two page records
      {{8192, 200000}, {600000, 700001}, {2 * kMb, 8192}},  // several ranges
  };
  for (int64_t k = 0; k <= 18; k += 3)
    batches.push_back({{1, kMb - 57 - k}});
  for (const std::vector<TTdbFileRange>& ranges : batches) {
    SCOPED_TRACE(ranges.front().Length);
    Write(Path("Motor.tdbt"), original);
    TTdbPageJournal journal(FFs, Table(), 6, false);
    journal.Begin(TTdbPageJournal::jcrNever, 0);
    journal.AddPreImages(*FStorage, kBigFile, kBigFile, ranges);
    ASSERT_EQ(journal.Finish(), 0);
    const std::vector<uint8_t> torn(static_cast<size_t>(kBigFile), 0xEE);
    FStorage->WriteDirect(0, std::as_bytes(std::span(torn)));
    std::vector<uint8_t> expected = torn;
    for (const TTdbFileRange& r : ranges)
      std::copy_n(original.begin() + r.Pos, r.Length, expected.begin() + r.Pos);
    EXPECT_EQ(journal.Restore(Target()), 1);
    EXPECT_TRUE(Read(Path("Motor.tdbt")) == expected);
  }
}

// Bytes the file cannot give (it is shorter than its caller believes) are
// refused with the file's error, whether the span lies past the file's end,
// reaches past it or follows spans read already; the batch dropped then
// holds nothing to take back, and the file is untouched.
TEST_F(PageJournal, PreImagesTheFileCannotGiveAreRefused) {
  constexpr int64_t kEnd = static_cast<int64_t>(kFileSize);
  const std::vector<std::vector<TTdbFileRange>> batches = {
      {{kEnd + 10, 20}},
      {{kEnd - 50, 70}},
      {{100, 10}, {kEnd - 100, 10}, {kEnd + 10, 20}},
  };
  for (const std::vector<TTdbFileRange>& ranges : batches) {
    SCOPED_TRACE(testing::Message()
                 << ranges.size() << " ranges, the last from " << ranges.back().Pos);
    TTdbPageJournal journal(FFs, Table(), 6, false);
    journal.Begin(TTdbPageJournal::jcrNever, 0);
    EXPECT_EQ(
        ErrorCodeOf([&] { journal.AddPreImages(*FStorage, kEnd + 8192, kEnd + 8192, ranges); }),
        kTdbeFileReadError);
    journal.Drop();
    EXPECT_FALSE(JournalHoldsAnything());
    EXPECT_EQ(Read(Path("Motor.tdbt")), Original());
  }
}

// A flush's pre-images come from the cache: a tile the file holds as it was
// when last clean keeps only the span of the bytes written since, however
// many redo records took them on the way; the rest of the tile is written
// over with what is there already. A tile the file does not hold, and any
// tile of an enciphered file, is kept whole. Whatever the writes were,
// writing the journal back after the whole flush gives the file as before
// it.
TEST_F(PageJournal, AFlushIsTakenBackWholeWhateverItsWritesWere) {
  // Steps between redo records; an empty record stands for a flush. The
  // journal is that of the flush after the last record.
  const struct {
    const char* What;
    std::vector<std::vector<TStep>> Records;
    bool Small;  // a plain file's journal keeps less than a tile
  } cases[] = {
      {"bytes far apart in one record", {{Poke(0, 8, {1, 2}), Poke(0, 8000, {3})}}, true},
      {"bytes far apart in records of their own",
       {{Poke(0, 100, {1})}, {Poke(0, 7000, {2})}, {Poke(0, 50, {3}), Poke(2, 9, {4})}},
       true},
      {"changed in part after a flush",
       {{Poke(1, 8, {1})}, {}, {Poke(1, 4000, {2})}, {Poke(1, 4100, {3})}},
       true},
      {"a page added and the file cut below a changed one",
       {{Poke(1, 8, {1}), Grow(3, 0x33)}, {Cut(1), Poke(0, 20, {2})}},
       false},
      {"cut, then grown again over a changed page",
       {{Poke(2, 8, {1})}, {Cut(2)}, {Grow(2, 0x22), Poke(2, 30, {2})}},
       false},
      // The writers that keep the bytes they overwrite: the journal takes
      // them from the cache, where it has all of them, else from the file.
      {"kept bytes written over again, the oldest are the file's",
       {{Put(0, 100, {1, 2, 3}), Put(0, 101, {4, 5})}, {Put(0, 99, {6, 7, 8, 9})}},
       true},
      {"kept bytes, then bytes written through the page's memory",
       {{Put(1, 8, {1, 2}), Poke(1, 50, {3})}, {Put(1, 20, {4})}},
       true},
      {"bytes written through the memory, then kept ones",
       {{Poke(1, 8, {1}), Put(1, 8, {2}), Put(1, 7000, {3})}},
       true},
      {"kept, flushed and kept again",
       {{Put(1, 8, {1})}, {}, {Put(1, 8, {2}), Put(1, 4000, {3})}},
       true},
      {"the file written past the cache under kept bytes",
       {{Put(0, 8, {1, 2}), Direct(9, {9}), Put(0, 40, {3})}},
       true},
      {"more bytes than a tile keeps", {{Put(0, 0, std::vector<uint8_t>(1100, 5))}}, true},
      {"kept bytes of pages cut off and grown again",
       {{Put(2, 8, {1}), Put(1, 8, {2})}, {Cut(2), Grow(2, 0x22), Put(2, 30, {3})}},
       false},
      // Bytes said before they are written through the page's memory are
      // kept as the writers keep theirs; bytes written without a word
      // before them make the tile read from the file again.
      {"bytes said before they are written, then written over again",
       {{Announce(1, 8, {1, 2}), Announce(1, 9, {3, 4})}, {Announce(1, 4000, {5})}},
       true},
      {"said before, then written through the memory without a word",
       {{Announce(1, 8, {1}), Poke(1, 8, {2}), Poke(1, 60, {3})}},
       true},
      {"more than a small keep, less than the tile",
       {{Announce(0, 0, std::vector<uint8_t>(3000, 5)), Put(0, 5000, {1})}},
       true},
      {"more than the tile keeps",
       {{Announce(0, 0, std::vector<uint8_t>(5000, 5)),
         Announce(0, 4000, std::vector<uint8_t>(4000, 6))}},
       false},
      // The size the last flush left is the file's only until the file
      // changes past the cache.
      {"the file grown past the cache after a flush",
       {{Poke(1, 8, {1})}, {}, {Resize(kFileSize + 5000), Poke(1, 30, {2})}},
       false},
      {"the file cut past the cache below a changed page",
       {{Poke(2, 8, {1})}, {}, {Resize(8192 + 100), Poke(2, 30, {2})}},
       false},
  };
  TdwCryptor cryptor;
  ASSERT_NO_FATAL_FAILURE(InitCipher(cryptor));
  for (TdwCryptor* cipher : {static_cast<TdwCryptor*>(nullptr), &cryptor})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (cipher != nullptr ? ", enciphered" : ""));
      ReopenTable(Original(), 8192, cipher);
      TTdbPageRedo redo(FFs, Table(), 6, false);
      for (const auto& record : c.Records) {
        if (record.empty()) {
          FStorage->Flush();
          ASSERT_EQ(redo.Drop(), 0);
          continue;
        }
        for (const TStep& step : record)
          step(*FStorage);
        redo.Begin();
        FStorage->LogChanges(redo);
        ASSERT_EQ(redo.Append(false), 0);
      }
      const std::vector<uint8_t> before = Read(Path("Motor.tdbt"));
      TTdbPageJournal journal(FFs, Table(), 6, false);
      journal.Begin(TTdbPageJournal::jcrNever, 0);
      FStorage->SetPreImageSink(&journal);
      FStorage->Flush();
      FStorage->SetPreImageSink(nullptr);
      ASSERT_EQ(journal.Finish(), 0);
      if (c.Small && cipher == nullptr) {
        EXPECT_LT(std::filesystem::file_size(Path("Motor.tdbj")), 8192u);
      }
      FStorage->Flush();
      ASSERT_NE(Read(Path("Motor.tdbt")), before);
      EXPECT_EQ(journal.Restore(Target()), 1);
      EXPECT_EQ(Read(Path("Motor.tdbt")), before);
      FStorage->Invalidate();
    }
}

// The end record holds its own position and FNV-1a of every byte before it,
// taken as little-endian 8-byte words, the last one filled with zeros: a
// journal left by one build is read by the next.
TEST_F(PageJournal, EndRecordHoldsItsPositionAndTheChecksumOfTheRest) {
  {
    TTdbPageJournal writer(FFs, Table(), 6, false);
    writer.Begin(TTdbPageJournal::jcrSealed, 77);
    // Odd lengths: the words straddle the records.
    const std::vector<TTdbFileRange> ranges = {{3, 1001}, {8192 + 5, 3000}};
    writer.AddPreImages(*FStorage, kFileSize, kFileSize, ranges);
    ASSERT_EQ(writer.Finish(), 0);
  }
  const std::vector<uint8_t> journal = Read(Path("Motor.tdbj"));
  ASSERT_GT(journal.size(), 17u);
  const size_t body = journal.size() - 17;
  auto word = [&](size_t At, size_t End) {
    uint64_t w = 0;
    for (size_t b = 0; b < 8 && At + b < End; ++b)
      w |= uint64_t{journal[At + b]} << (8 * b);
    return w;
  };
  uint64_t hash = 14695981039346656037ull;
  for (size_t at = 0; at < body; at += 8)
    hash = (hash ^ word(at, body)) * 1099511628211ull;
  EXPECT_EQ(journal[body], 3);
  EXPECT_EQ(word(body + 1, journal.size()), body);
  EXPECT_EQ(word(body + 9, journal.size()), hash);
}

}  // namespace
