#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageRedo.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/ReservedMapping.h"
#include "tests/TempDir.h"
#include "tests/engine/core/TableFileFixture.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;

namespace {

constexpr int32_t kRedoPage = 8192;
constexpr size_t kRedoTableSize = 3 * kRedoPage;

class PageRedo : public tdb_test::TableFileFixture {
 protected:
  PageRedo() : TableFileFixture("pageredo") {}
  void SetUp() override { OpenTable(std::vector<uint8_t>(kRedoTableSize, 0x5A), kRedoPage); }
  void TearDown() override {
    FStorage->Undo();
    FStorage->Close();
  }

  void Change(int32_t PageNo, int32_t Value) { FStorage->ReadPage(PageNo)->WriteInt32(8, Value); }
  // One record of what changed since the last one; false when nothing did.
  bool LogRecord(TTdbPageRedo& Redo) {
    Redo.Begin();
    FStorage->LogChanges(Redo);
    if (Redo.Empty()) return false;
    EXPECT_EQ(Redo.Append(false), 0);
    return true;
  }
  static int32_t ValueAt(const std::vector<uint8_t>& File, int32_t PageNo) {
    return TdwMemory::ReadInt32(File.data(), PageNo * kRedoPage + 8);
  }
};

TEST_F(PageRedo, FileNameFollowsLevelAndKind) {
  EXPECT_EQ(TTdbPageRedo(FFs, u"/d/Motor.tdbt", 6, false).FileName(), u"/d/Motor.tdbw");
  EXPECT_EQ(TTdbPageRedo(FFs, u"/d/Motor.dat", 4, false).FileName(), u"/d/Motor.trw");
  EXPECT_EQ(TTdbPageRedo(FFs, u"/d/Motor.rel", 2, true).FileName(), u"/d/Motor.rtw");
}

// A record carries the bytes of a page read from the file that were written
// since the last record, a new page whole, and the file's size. The table
// file itself is untouched until its flush.
TEST_F(PageRedo, RecordsCarryWhatChangedSinceTheLastOne) {
  TTdbPageRedo redo(FFs, Table(), 6, false);
  Change(0, 11);
  Change(2, 0x01020304);
  ASSERT_TRUE(LogRecord(redo));
  EXPECT_FALSE(LogRecord(redo)) << "nothing changed since";
  Change(2, 0x01020399);
  FStorage->NewPage(3)->WriteInt32(8, 23);
  ASSERT_TRUE(LogRecord(redo));

  const std::vector<uint8_t> bytes = Read(Path("Motor.tdbw"));
  ASSERT_GE(static_cast<int64_t>(bytes.size()), int64_t{kTdbPageRedoFileHead} + redo.Size());
  const auto records = TTdbPageRedo::Parse(bytes, u"Motor.tdbw");
  ASSERT_EQ(records.size(), 2u);
  struct Expected {
    int64_t Size;
    std::vector<std::pair<int64_t, size_t>> Ranges;  // position, length
  };
  const Expected expected[] = {
      {kRedoTableSize, {{8, 4}, {2 * kRedoPage + 8, 4}}},
      {kRedoTableSize + kRedoPage, {{2 * kRedoPage + 8, 4}, {3 * kRedoPage, kRedoPage}}}};
  // What the records make of the file, range by range.
  std::vector<uint8_t> replayed(kRedoTableSize, 0x5A);
  for (size_t r = 0; r < records.size(); ++r) {
    ASSERT_EQ(records[r].size(), 1u);
    const TTdbPageRedo::TFile& file = records[r][0];
    EXPECT_EQ(file.Name, u"Motor.tdbt");
    EXPECT_EQ(file.Size, expected[r].Size);
    replayed.resize(static_cast<size_t>(file.Size));
    std::vector<std::pair<int64_t, size_t>> ranges;
    for (const auto& range : file.Pages) {
      ranges.emplace_back(range.Pos, range.Bytes.size());
      std::copy(range.Bytes.begin(), range.Bytes.end(),
                replayed.begin() + static_cast<ptrdiff_t>(range.Pos));
    }
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, expected[r].Ranges) << "record " << r;
  }
  EXPECT_EQ(ValueAt(replayed, 0), 11);
  EXPECT_EQ(ValueAt(replayed, 2), 0x01020399);
  EXPECT_EQ(ValueAt(replayed, 3), 23);
  EXPECT_EQ(Read(Path("Motor.tdbt")), std::vector<uint8_t>(kRedoTableSize, 0x5A));
}

// Whatever the writes did between records (bytes here and there, runs,
// pages added, the file cut and grown again over a page already logged,
// pages read from the file or flushed to it and changed in part), replaying
// the records over the file as last flushed gives exactly the file a flush
// gives. An empty record stands for a flush, which empties the redo file.
TEST_F(PageRedo, ReplayGivesTheFileAFlushGives) {
  const std::vector<uint8_t> original(kRedoTableSize, 0x5A);
  // Each writer of a site tells the bytes it wrote.
  auto writers = [](int32_t PageNo) -> TStep {
    return [=](TTdbClientStorage& S) {
      auto site = S.ReadPage(PageNo);
      site->WriteInt8(3, 1);
      site->WriteInt16(40, 2);
      site->WriteInt32(100, 7);
      site->Copy(100, 2000, 4);
      const char motor[] = "villanymotor";
      site->CopyFrom(motor, 0, 3000, 12);
      site->WriteWPAnsiString(4000, "Tarnok");
      site->WriteWPWideString(5000, u"Ganz");
      site->CopyFrom(*site, 4000, 8180, 8);
    };
  };
  const struct {
    const char* What;
    std::vector<std::vector<TStep>> Records;
  } cases[] = {
      {"bytes far apart and near",
       {{Poke(0, 8, {1, 2, 3, 4}), Poke(1, 100, {9})},
        {Poke(0, 10, {7}), Poke(0, 60, {5, 5}), Poke(0, 8000, {6}), Poke(1, 100, {0x5A})},
        {Poke(0, 0, std::vector<uint8_t>(kRedoPage, 0x11))}}},
      {"a page written back to what it held", {{Poke(2, 50, {1})}, {Poke(2, 50, {0x5A})}}},
      {"the writers of a site", {{Poke(1, 0, {1})}, {writers(1)}, {writers(2)}}},
      {"pages added, then changed",
       {{Grow(3, 0x33), Grow(4, 0)}, {Poke(3, 16, {1, 2}), Poke(4, 8191, {8})}}},
      {"cut over a logged page, then grown again",
       {{Grow(3, 0x33), Poke(2, 8, {1})}, {Cut(2)}, {Grow(2, 0), Grow(3, 0), Poke(3, 4, {4})}}},
      // Page 2 comes from the file again after the cut, its logged bytes
      // gone; no record cut the file below it.
      {"cut and grown past a logged page within one record",
       {{Poke(2, 8, {1})}, {Cut(2), Grow(3, 0x44), Poke(2, 100, {9})}}},
      {"flushed, then changed in part",
       {{Poke(0, 8, {1, 2}), Grow(3, 0x33)},
        {},
        {Poke(0, 9, {7}), Poke(3, 8000, {6})},
        {},
        {writers(3)}}},
      {"read past the file's end, then changed in part",
       {{Grow(4, 0x44)}, {Poke(3, 12, {3})}, {}, {Poke(3, 16, {4}), Poke(4, 0, {5})}}},
      {"cut, flushed, then grown and changed",
       {{Poke(2, 8, {1})}, {Cut(2)}, {}, {Grow(3, 0), Poke(2, 30, {2})}, {Poke(2, 31, {3})}}},
  };
  // An enciphered file's records carry whole cipher blocks.
  TdwCryptor cryptor;
  ASSERT_NO_FATAL_FAILURE(InitCipher(cryptor));
  for (TdwCryptor* cipher : {static_cast<TdwCryptor*>(nullptr), &cryptor})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (cipher != nullptr ? ", enciphered" : ""));
      ReopenTable(original, kRedoPage, cipher);
      std::vector<uint8_t> base = original;
      {
        TTdbPageRedo redo(FFs, Table(), 6, false);
        for (const auto& record : c.Records) {
          if (record.empty()) {
            FStorage->Flush();
            ASSERT_EQ(redo.Drop(), 0);
            base = Read(Path("Motor.tdbt"));
            continue;
          }
          for (const TStep& step : record)
            step(*FStorage);
          LogRecord(redo);
        }
        FStorage->Flush();
      }
      const std::vector<uint8_t> flushed = Read(Path("Motor.tdbt"));
      Write(Path("Motor.tdbt"), base);
      FStorage->Invalidate();
      TTdbPageRedo replay(FFs, Table(), 6, false);
      ASSERT_EQ(replay.Replay(Target()), 1);
      EXPECT_EQ(Read(Path("Motor.tdbt")), flushed);
    }
}

// The records' checksum: CRC-32C, whatever the lengths and alignment its
// input comes in and however it is split into calls.
TEST(PageRedoChecksum, IsCrc32c) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(TdbCrc32c(std::span(bytes, check.size())), 0xE3069283u);
  std::vector<uint8_t> data(6200);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 31 + 7);
  // A byte at a time, as the checksum is defined.
  auto reference = [](std::span<const uint8_t> D) {
    uint32_t c = 0xFFFFFFFFu;
    for (const uint8_t b : D) {
      c ^= b;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) != 0 ? 0x82F63B78u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  for (const size_t start : {size_t{0}, size_t{1}, size_t{3}})
    for (const size_t length : {size_t{0}, size_t{7}, size_t{8}, size_t{9}, size_t{64}, size_t{297},
                                size_t{3072}, size_t{3081}, size_t{6150}}) {
      const std::span<const uint8_t> part = std::span(data).subspan(start, length);
      const uint32_t whole = TdbCrc32c(part);
      EXPECT_EQ(whole, reference(part)) << start << "+" << length;
      const size_t split = length / 3;
      EXPECT_EQ(TdbCrc32c(part.subspan(split), TdbCrc32c(part.first(split))), whole)
          << start << "+" << length;
    }
}

// A replay writes every whole record in order; a record cut short or
// summed wrong ends the records, as a writer killed while appending it
// leaves it. The redo file is gone afterwards.
TEST_F(PageRedo, ReplayWritesTheWholeRecordsInOrder) {
  struct Case {
    const char* What;
    // The file's bytes, where the second record starts and where it ends.
    std::function<void(std::vector<uint8_t>&, size_t Second, size_t End)> Damage;
    int32_t Page2;  // value of page 2 after the replay
    size_t FileSize;
  };
  const Case cases[] = {
      {"both whole", [](std::vector<uint8_t>&, size_t, size_t) {}, 22, kRedoTableSize + kRedoPage},
      {"second cut short", [](std::vector<uint8_t>& B, size_t, size_t E) { B.resize(E - 5); }, 12,
       kRedoTableSize},
      {"second summed wrong", [](std::vector<uint8_t>& B, size_t S, size_t) { B[S + 40] ^= 1; }, 12,
       kRedoTableSize},
      {"second of an older epoch", [](std::vector<uint8_t>& B, size_t S, size_t) { B[S + 8] ^= 1; },
       12, kRedoTableSize},
      {"second's sequence wrong", [](std::vector<uint8_t>& B, size_t S, size_t) { B[S + 16] = 7; },
       12, kRedoTableSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Write(Path("Motor.tdbt"), std::vector<uint8_t>(kRedoTableSize, 0x5A));
    {
      TTdbPageRedo redo(FFs, Table(), 6, false);
      Change(0, 11);
      Change(2, 12);
      ASSERT_TRUE(LogRecord(redo));
      const auto second = kTdbPageRedoFileHead + static_cast<size_t>(redo.Size());
      Change(2, 22);
      FStorage->NewPage(3)->WriteInt32(8, 23);
      ASSERT_TRUE(LogRecord(redo));
      const auto end = kTdbPageRedoFileHead + static_cast<size_t>(redo.Size());
      FStorage->Undo();  // the writer dies: its cache is gone
      std::vector<uint8_t> bytes = Read(Path("Motor.tdbw"));
      c.Damage(bytes, second, end);
      Write(Path("Motor.tdbw"), bytes);
    }
    TTdbPageRedo replay(FFs, Table(), 6, false);
    ASSERT_TRUE(replay.Exists());
    EXPECT_EQ(replay.Replay(Target()), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("Motor.tdbw")));
    const std::vector<uint8_t> file = Read(Path("Motor.tdbt"));
    ASSERT_EQ(file.size(), c.FileSize);
    EXPECT_EQ(ValueAt(file, 0), 11);
    EXPECT_EQ(ValueAt(file, 2), c.Page2);
    if (c.FileSize > kRedoTableSize) {
      EXPECT_EQ(ValueAt(file, 3), 23);
    }
    FStorage->Invalidate();
  }
}

// Between lock periods the file stays open and empty. It may be removed
// meanwhile from outside (the engine itself does not remove a file that
// another holder has open): the next record must go into the file at the
// name, where a replay finds it, not into the removed one.
TEST_F(PageRedo, ARecordAfterTheFileWasRemovedGoesToTheFileAtTheName) {
  TTdbPageRedo writer(FFs, Table(), 6, false);
  Change(0, 11);
  ASSERT_TRUE(LogRecord(writer));
  ASSERT_EQ(writer.Drop(), 0);  // the flush at the lock's release
  EXPECT_TRUE(std::filesystem::exists(Path("Motor.tdbw")));
  EXPECT_FALSE(writer.HasRecords());
  ASSERT_TRUE(std::filesystem::remove(Path("Motor.tdbw")));
  Change(0, 12);
  ASSERT_TRUE(LogRecord(writer));
  FStorage->Undo();  // the writer dies
  TTdbPageRedo replay(FFs, Table(), 6, false);
  ASSERT_TRUE(replay.HasRecords());
  EXPECT_EQ(replay.Replay(Target()), 1);
  EXPECT_EQ(ValueAt(Read(Path("Motor.tdbt")), 0), 12);
}

// A disk without room for the redo file fails the record before it is
// acknowledged, whether the file is mapped (its space is reserved first) or
// written: no record is left that a replay would take for one.
TEST_F(PageRedo, ARecordTheDiskHasNoRoomForFails) {
  TTdbPageRedo redo(FFs, Table(), 6, false);
  Change(0, 11);
  redo.Begin();
  FStorage->LogChanges(redo);
  ASSERT_FALSE(redo.Empty());
  {
    tvl::os::ScopedFault full({tvl::os::FaultOperation::Write, 1, ENOSPC, true, true});
    EXPECT_LT(redo.Append(false), 0);
  }
  EXPECT_EQ(redo.Size(), 0);
  EXPECT_FALSE(TTdbPageRedo(FFs, Table(), 6, false).HasRecords());
}

// A record taken back before it was acknowledged (another table of the
// same call failed) is never replayed, by whatever program reads the file
// after this writer died: it reads as a record cut short. The records
// before it stay, and the next record goes in its place.
TEST_F(PageRedo, AWithdrawnRecordIsNeverReplayed) {
  const struct {
    const char* What;
    bool RecordBefore;
    bool RecordAfter;
  } cases[] = {{"the only record", false, false},
               {"after another", true, false},
               {"followed by another", true, true},
               {"the first, followed by another", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Write(Path("Motor.tdbt"), std::vector<uint8_t>(kRedoTableSize, 0x5A));
    {
      TTdbPageRedo redo(FFs, Table(), 6, false);
      if (c.RecordBefore) {
        Change(0, 11);
        ASSERT_TRUE(LogRecord(redo));
      }
      const int64_t before = redo.Size();
      Change(1, 12);
      ASSERT_TRUE(LogRecord(redo));
      ASSERT_EQ(redo.Withdraw(false), 0);
      EXPECT_EQ(redo.Size(), before);
      // The cache forgets the change, as the table drops it.
      FStorage->Undo();
      if (c.RecordAfter) {
        Change(2, 13);
        ASSERT_TRUE(LogRecord(redo));
      }
      FStorage->Undo();  // the writer dies
    }
    const bool any = c.RecordBefore || c.RecordAfter;
    TTdbPageRedo replay(FFs, Table(), 6, false);
    EXPECT_EQ(replay.HasRecords(), any);
    EXPECT_EQ(replay.Replay(Target()), any ? 1 : 0);
    const std::vector<uint8_t> table = Read(Path("Motor.tdbt"));
    EXPECT_EQ(ValueAt(table, 0), c.RecordBefore ? 11 : 0x5A5A5A5A);
    EXPECT_EQ(ValueAt(table, 1), 0x5A5A5A5A);
    EXPECT_EQ(ValueAt(table, 2), c.RecordAfter ? 13 : 0x5A5A5A5A);
    FStorage->Invalidate();
    std::filesystem::remove(Path("Motor.tdbw"));
  }
}

// Later records of a lock period are built where they go in the mapped
// file: one whose write fails has its bytes there, but no head, and a
// replay takes only the records before it.
TEST_F(PageRedo, ARecordBuiltInPlaceWhoseWriteFailsIsNoRecord) {
  TTdbPageRedo redo(FFs, Table(), 6, false);
  Change(0, 11);
  ASSERT_TRUE(LogRecord(redo));
  if (!redo.Mapped()) GTEST_SKIP() << "the file system here cannot reserve space for a mapping";
  const int64_t first = redo.Size();
  Change(1, 12);
  Change(2, 13);
  redo.Begin();
  FStorage->LogChanges(redo);
  ASSERT_FALSE(redo.Empty());
  {
    tvl::os::ScopedFault failing({tvl::os::FaultOperation::Write, 1, EIO, false, false});
    EXPECT_LT(redo.Append(false), 0);
    EXPECT_EQ(tvl::os::FaultsInjected(), 1);
  }
  EXPECT_EQ(redo.Size(), first);
  FStorage->Undo();  // the writer dies
  TTdbPageRedo replay(FFs, Table(), 6, false);
  EXPECT_EQ(replay.Replay(Target()), 1);
  const std::vector<uint8_t> table = Read(Path("Motor.tdbt"));
  EXPECT_EQ(ValueAt(table, 0), 11);
  EXPECT_EQ(ValueAt(table, 1), 0x5A5A5A5A);
  EXPECT_EQ(ValueAt(table, 2), 0x5A5A5A5A);
}

// A long lock period's records reach past the mapped front of the file:
// the one that crosses it and those after it are written to the file
// instead of built in place. Replayed after the writer died they give the
// pages their last bytes, and a record whose write fails past the front is
// no record.
TEST_F(PageRedo, RecordsPastTheMappedFrontAreReplayedLikeTheOthers) {
  TTdbPageRedo redo(FFs, Table(), 6, false);
  // Every record carries the three pages whole.
  auto fill = [&](int32_t Round) {
    for (int32_t page = 0; page < 3; ++page) {
      auto site = FStorage->ReadPage(page);
      site->Modify(0, kRedoPage);
      std::fill_n(site->GetAddress(0), kRedoPage, static_cast<uint8_t>(Round * 3 + page));
    }
  };
  int32_t round = 0;
  fill(round);
  ASSERT_TRUE(LogRecord(redo));
  if (!redo.Mapped()) GTEST_SKIP() << "the file system here cannot reserve space for a mapping";
  while (redo.Size() < 2 * tvl::os::ReservedMapping::kMapped) {
    fill(++round);
    ASSERT_TRUE(LogRecord(redo));
  }
  fill(round + 1);
  redo.Begin();
  FStorage->LogChanges(redo);
  {
    tvl::os::ScopedFault failing({tvl::os::FaultOperation::Write, 1, EIO, false, false});
    EXPECT_LT(redo.Append(false), 0);
    EXPECT_EQ(tvl::os::FaultsInjected(), 1);
  }
  FStorage->Undo();  // the writer dies
  TTdbPageRedo replay(FFs, Table(), 6, false);
  EXPECT_EQ(replay.Replay(Target()), 1);
  const std::vector<uint8_t> table = Read(Path("Motor.tdbt"));
  ASSERT_EQ(table.size(), kRedoTableSize);
  for (int32_t page = 0; page < 3; ++page) {
    const auto from = table.begin() + page * kRedoPage;
    const auto wrong = std::count_if(from, from + kRedoPage, [&](uint8_t B) {
      return B != static_cast<uint8_t>(round * 3 + page);
    });
    EXPECT_EQ(wrong, 0) << "page " << page;
  }
}

// Emptying the file at the lock's release starts a new epoch and keeps the
// file's length: a record of the old epoch that follows the new ones where
// the next would start is never replayed, though whole and summed right.
// Where the new epoch cannot be written, the file goes instead: its records
// are older than the flushed pages, and a replay must not find them.
TEST_F(PageRedo, RecordsOfAnEmptiedFileAreNeverReplayed) {
  const struct {
    const char* Name;
    bool HeadFails;
  } cases[] = {{"emptied", false}, {"the new epoch's write failing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Path("Motor.tdbw"));
    Write(Path("Motor.tdbt"), std::vector<uint8_t>(kRedoTableSize, 0x5A));
    FStorage->Invalidate();
    TTdbPageRedo writer(FFs, Table(), 6, false);
    Change(0, 11);
    Change(2, 12);
    ASSERT_TRUE(LogRecord(writer));
    const int64_t first = writer.Size();
    Change(1, 13);
    ASSERT_TRUE(LogRecord(writer));
    FStorage->Flush();
    {
      // The flush at the lock's release, on a failing device.
      std::optional<tvl::os::ScopedFault> failing;
      if (c.HeadFails)
        failing.emplace(tvl::os::FaultPlan{tvl::os::FaultOperation::Write, 1, EIO, true, false});
      ASSERT_EQ(writer.Drop(), 0);
      if (c.HeadFails) {
        EXPECT_GT(tvl::os::FaultsInjected(), 0);
      }
    }
    EXPECT_FALSE(writer.HasRecords());
    // Page 1 changes in the file after the flush (a later writer's flush).
    std::vector<uint8_t> table = Read(Path("Motor.tdbt"));
    TdwMemory::WriteInt32(table.data(), kRedoPage + 8, 77);
    Write(Path("Motor.tdbt"), table);
    FStorage->Invalidate();
    // A record as long as the old first one: the old second one follows it.
    Change(0, 21);
    Change(2, 22);
    ASSERT_TRUE(LogRecord(writer));
    ASSERT_EQ(writer.Size(), first);
    FStorage->Undo();  // the writer dies
    TTdbPageRedo replay(FFs, Table(), 6, false);
    ASSERT_TRUE(replay.HasRecords());
    EXPECT_EQ(replay.Replay(Target()), 1);
    const std::vector<uint8_t> file = Read(Path("Motor.tdbt"));
    EXPECT_EQ(ValueAt(file, 0), 21);
    EXPECT_EQ(ValueAt(file, 1), 77) << "a record of the old epoch was replayed";
    EXPECT_EQ(ValueAt(file, 2), 22);
  }
}

// Bytes that are whole and summed right but say something impossible are
// damage, reported as the engine's read error, not replayed.
TEST_F(PageRedo, ImpossibleContentsOfASummedRecordAreDamage) {
  // A file of epoch 5 with one record.
  auto record = [](int64_t FileSize, int64_t PagePos, uint32_t PageLength, uint32_t PageCount) {
    constexpr auto kHead = static_cast<int32_t>(kTdbPageRedoRecordHead);
    std::vector<uint8_t> r(kHead);
    const std::u16string name = u"Motor.tdbt";
    r.resize(r.size() + 2 + name.size() * 2 + 12);
    TdwMemory::WriteWPWideString(r.data(), kHead, name, 100);
    const auto tail = static_cast<int32_t>(kHead + 2 + name.size() * 2);
    TdwMemory::WriteInt64(r.data(), tail, FileSize);
    TdwMemory::WriteInt32(r.data(), tail + 8, static_cast<int32_t>(PageCount));
    const size_t page = r.size();
    r.resize(page + 12 + 16, 0x33);
    TdwMemory::WriteInt64(r.data(), static_cast<int32_t>(page), PagePos);
    TdwMemory::WriteInt32(r.data(), static_cast<int32_t>(page + 8),
                          static_cast<int32_t>(PageLength));
    r.resize(r.size() + 4);
    TdwMemory::WriteInt32(r.data(), 0, static_cast<int32_t>(kTdbPageRedoMagic));
    TdwMemory::WriteInt32(r.data(), 4, static_cast<int32_t>(r.size()));
    TdwMemory::WriteInt64(r.data(), 8, 5);
    TdwMemory::WriteInt64(r.data(), 16, 1);
    TdwMemory::WriteInt16(r.data(), 24, 1);
    const uint32_t crc = TdbCrc32c(std::span(r).first(r.size() - 4));
    TdwMemory::WriteInt32(r.data(), static_cast<int32_t>(r.size() - 4), static_cast<int32_t>(crc));
    std::vector<uint8_t> file(kTdbPageRedoFileHead + r.size());
    TdwMemory::WriteInt32(file.data(), 0, static_cast<int32_t>(kTdbPageRedoFileMagic));
    TdwMemory::WriteInt64(file.data(), 8, 5);
    std::copy(r.begin(), r.end(), file.begin() + kTdbPageRedoFileHead);
    return file;
  };
  ASSERT_EQ(TTdbPageRedo::Parse(record(kRedoTableSize, 0, 16, 1), u"w").size(), 1u);
  const struct {
    const char* What;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"page beyond the file's size", record(8, 0, 16, 1)},
      {"page longer than the record", record(kRedoTableSize, 0, 17, 1)},
      {"negative position", record(kRedoTableSize, -16, 16, 1)},
      {"more pages than the record holds", record(kRedoTableSize, 0, 16, 2)},
      {"negative file size", record(-1, 0, 16, 1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorCodeOf([&] { TTdbPageRedo::Parse(c.Bytes, u"w"); }), 2) << c.What;
}

}  // namespace
