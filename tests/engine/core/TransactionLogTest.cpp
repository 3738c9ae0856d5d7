/*
 * Exercises the table's redo log against real files in a temporary directory, checking both the
 * bytes on disk and what a later open reads back. Actions are appended forwards and become
 * permanent with Seal; opening a log cuts off what was not sealed and leaves the position at its
 * end, from where ReadPriorAction walks backwards to the header. Most tests therefore write with
 * one log object, let it go, and read with a second one, because an open log is held exclusively.
 * Some tests rewrite the file's bytes between the two to imitate a crash.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbRedoLog.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "tests/TempDir.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;

namespace {

// Sizes below follow from this value. With 100 bytes a record, an update or delete entry takes 1 +
// 4 + 100 + 4 = 109 bytes: kind, record number, image, back-length. An insert carries no image and
// takes 9.
constexpr int32_t kRecordSize = 100;

std::vector<uint8_t> Image(uint8_t Fill) {
  return std::vector<uint8_t>(kRecordSize, Fill);
}

class TransactionLog : public testing::Test {
 protected:
  std::u16string Table() const { return dwUtf8ToUtf16(FDir.Path() + "/Motor.tdbt"); }
  std::string LogPath() const { return FDir.Path() + "/Motor.tdbr"; }

  // A file that can't be opened gives an empty vector here, the same as an empty file, so callers
  // that care compare the size too.
  std::vector<uint8_t> Bytes() const {
    std::ifstream in(LogPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Replaces the whole file, so the new content may be shorter than the old one. No log may be
  // writing to the file meanwhile; the tests call it with their logs closed or not yet opened.
  void SetBytes(const std::vector<uint8_t>& B) const {
    std::ofstream out(LogPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
  }

  // Insert of record 12, then update of record 7 with a 5-byte memo value
  // of column 3.
  void WriteInsertThenUpdate() {
    // The resulting file is 140 bytes: header at 0, insert at 8, update at 17, its memo entry at
    // 126. Several tests compute offsets from this layout, so a change here moves them all.
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.NewFile(), 0);
    log.LogInsert(12);
    log.LogUpdate(7, Image(0xAB), {{3, "memo!", u""}});
    ASSERT_EQ(log.Seal(), 0);
    log.Close();
  }

  // A sealed log of inserts of records 1..10000, longer than what the end
  // search reads at once; its size.
  size_t WriteTenThousandSealedInserts() {
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    // EXPECT rather than ASSERT, since the fatal gtest macros only compile in functions returning
    // void. Callers check HasFailure afterwards to stop when the log could not be built.
    EXPECT_EQ(log.NewFile(), 0);
    for (int32_t r = 1; r <= 10000; ++r)
      log.LogInsert(r);
    EXPECT_EQ(log.Seal(), 0);
    log.Close();
    // With 9 bytes an insert this is 8 + 10000 * 9 = 90008. It is measured after Close, from the
    // file itself.
    return Bytes().size();
  }

  tvl_test::TempDir FDir{"redolog"};
  TdwOSFileSystem FFileSystem;
};

// At level 6 the extension is the same for both kinds; in the lower levels listed the flag chooses
// between .rtr and .tra. The folder part, backslash included, is kept and only the extension
// changes. Neither NewFile nor Open is called, so the folder need not exist.
TEST_F(TransactionLog, FileNameFollowsLevelAndKind) {
  struct Case {
    int32_t Level;
    bool IsRel;
    const char16_t* Name;
  } cases[] = {{6, false, u"Motor.tdbr"},
               {6, true, u"Motor.tdbr"},
               {5, true, u"Motor.rtr"},
               {2, false, u"Motor.tra"}};
  for (const Case& c : cases) {
    TTdbRedoLog log(FFileSystem, u"data\\Motor.dat", c.Level, c.IsRel, 10);
    EXPECT_EQ(log.FileName(), u"data\\" + std::u16string(c.Name));
  }
}

// Pins the byte layout. Each entry ends with its back-length, the number of its bytes before that
// length field, which is what lets a reader step backwards from the end without an index.
TEST_F(TransactionLog, EntriesAreWrittenForwardsAndReadBackwards) {
  WriteInsertThenUpdate();
  std::vector<uint8_t> b = Bytes();
  // Header 8, insert 9, update 109, and 14 for the memo entry: kind 1, column number 4, text 5,
  // back-length 4.
  ASSERT_EQ(b.size(), 8u + 9 + 109 + 14);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8),
            (std::vector<uint8_t>{0xB0, 0xC0, 0xD0, 0xE0, 0, 0, 0, 0}));
  EXPECT_EQ(b[8], takInsert);
  EXPECT_EQ(TdwMemory::ReadInt32(b.data(), 9), 12);
  // The insert's kind byte and record number make 5; the 4 bytes of the length itself are not
  // counted.
  EXPECT_EQ(TdwMemory::ReadInt32(b.data(), 13), 5);
  EXPECT_EQ(b[17], takUpdate);
  EXPECT_EQ(TdwMemory::ReadInt32(b.data(), 18), 7);
  // 1 + 4 + 100 = 105. The update starts at 17, its image at 22, so its back-length lies at 122.
  EXPECT_EQ(TdwMemory::ReadInt32(b.data(), 22 + kRecordSize), 105);
  const int32_t blob = 26 + kRecordSize;
  EXPECT_EQ(b[blob], takBlob);
  EXPECT_EQ(TdwMemory::ReadInt32(b.data(), blob + 1), 3);
  EXPECT_EQ(std::string(b.begin() + blob + 5, b.begin() + blob + 10), "memo!");
  EXPECT_EQ(TdwMemory::ReadInt32(b.data(), blob + 10), 10);

  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(log.Open(), 0);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takUpdate);
  EXPECT_EQ(log.LastActionRecordNo(), 7);
  EXPECT_EQ(
      std::vector<uint8_t>(log.LastActionRecBuffer().begin(), log.LastActionRecBuffer().end()),
      Image(0xAB));
  // Values are placed by column number, column 3 at index 2, so the list grows to the highest
  // column written. The places before it are fillers whose FieldNo is 0.
  ASSERT_EQ(log.LastActionBlobs().size(), 3u);
  EXPECT_EQ(log.LastActionBlobs()[2].FieldNo, 3);
  EXPECT_EQ(log.LastActionBlobs()[2].AnsiData, "memo!");
  EXPECT_EQ(log.LastActionBlobs()[0].FieldNo, 0);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takInsert);
  EXPECT_EQ(log.LastActionRecordNo(), 12);
  EXPECT_TRUE(log.LastActionBlobs().empty());
  // The insert was the first action, so the next step back meets the header and reports the end
  // instead of failing.
  EXPECT_FALSE(log.ReadPriorAction());
}

// A value is written as wide text when it has any, and as bytes otherwise. The back-length is 5
// plus the data's bytes: four UTF-16 characters give 5 + 8 = 13, two ANSI bytes give 7. An empty
// value still gets an entry of its own, with length 5.
TEST_F(TransactionLog, ValueEntries) {
  struct Case {
    const char* What;
    TTdbBlobData Value;
    uint8_t Kind;
    int32_t BackLength;
  } cases[] = {
      {"wide memo of 4 characters", {2, "", u"őrző"}, takWideMemo, 13},
      {"wide text wins over ANSI", {2, "abc", u"x"}, takWideMemo, 7},
      {"ANSI bytes", {2, "\xF5r", u""}, takBlob, 7},
      {"no data at all", {2, "", u""}, takBlob, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    {
      TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
      // NewFile also has to start over on the file left by the previous case, otherwise the size
      // check below would count old entries.
      ASSERT_EQ(log.NewFile(), 0);
      log.LogDelete(1, Image(1), {{0, "skipped", u""}, c.Value});
      ASSERT_EQ(log.Seal(), 0);
    }
    std::vector<uint8_t> b = Bytes();
    // Offset of the value entry: header, then the delete entry with its full record image, 8 + 109
    // = 117.
    const size_t entry = 8 + 9 + kRecordSize;
    ASSERT_EQ(b.size(), entry + c.BackLength + 4) << "an entry without a column number is skipped";
    EXPECT_EQ(b[entry], c.Kind);
    EXPECT_EQ(TdwMemory::ReadInt32(b.data(), static_cast<int32_t>(b.size() - 4)), c.BackLength);

    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.Open(), 0);
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionKind(), takDelete);
    // The value for column 2 sits at index 1; index 0 is the filler for column 1, not the skipped
    // value.
    ASSERT_EQ(log.LastActionBlobs().size(), 2u);
    const TTdbBlobData& read = log.LastActionBlobs()[1];
    if (c.Kind == takWideMemo) {
      EXPECT_EQ(read.WideData, c.Value.WideData);
      EXPECT_EQ(read.AnsiData, "");
    } else {
      EXPECT_EQ(read.AnsiData, c.Value.AnsiData);
    }
  }
}

// One log object reuses its value list from action to action. Record 2 fills it up to column 4,
// then record 1 has just column 1, so a list not shrunk and cleared would show leftovers of record
// 2.
TEST_F(TransactionLog, ValuesOfOneActionNeverReachAnother) {
  {
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.NewFile(), 0);
    log.LogUpdate(1, Image(1), {{1, "", u""}});
    log.LogUpdate(2, Image(2), {{2, "old memo", u""}, {4, "old blob", u""}});
    ASSERT_EQ(log.Seal(), 0);
  }
  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(log.Open(), 0);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionBlobs().size(), 4u);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionRecordNo(), 1);
  ASSERT_EQ(log.LastActionBlobs().size(), 1u) << "record 2's values are gone";
  EXPECT_EQ(log.LastActionBlobs()[0].FieldNo, 1);
  EXPECT_EQ(log.LastActionBlobs()[0].AnsiData, "");
}

TEST_F(TransactionLog, EmptyLogReadsNothingAndOpenAppendsAtTheEnd) {
  {
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.NewFile(), 0);
    EXPECT_FALSE(log.ReadPriorAction());
  }
  {
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.Open(), 0);
    // The position is a byte offset, and an empty log ends right after its 8-byte header. New
    // actions go there rather than over the header.
    EXPECT_EQ(log.Position(), 8);
    log.LogInsert(3);
    ASSERT_EQ(log.Seal(), 0);
  }
  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(log.Open(), 0);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionRecordNo(), 3);
  log.Erase();
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

// An empty file, one shorter than the header, and one of full header length with a wrong signature
// each fail with -1. The same object is used throughout, so a failed Open must leave it fit for
// another try.
TEST_F(TransactionLog, OpenRefusesWhatIsNotALog) {
  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  EXPECT_LT(log.Open(), 0) << "missing";
  for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0xB0, 0xC0},
                                     std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}}) {
    SetBytes(bytes);
    EXPECT_EQ(log.Open(), -1) << bytes.size();
  }
}

TEST_F(TransactionLog, HeldExclusivelyWhileOpen) {
  TTdbRedoLog first(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(first.NewFile(), 0);
  TTdbRedoLog second(FFileSystem, Table(), 6, false, kRecordSize);
  // Open reports the conflict as a negative result and does not throw. The second object can then
  // open the log once the first has closed it.
  EXPECT_LT(second.Open(), 0);
  first.Close();
  EXPECT_EQ(second.Open(), 0);
}

// A crash while an action was appended leaves a piece of it, its first byte
// not yet the kind: the piece is cut off, even when it ends with a whole
// entry, and only the whole actions before it are taken back.
TEST_F(TransactionLog, TornTailIsCutOffNotReplayed) {
  WriteInsertThenUpdate();
  const std::vector<uint8_t> whole = Bytes();
  {
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.Open(), 0);
    // Not sealed on purpose. The action takes 141 bytes: 109 for the delete, 15 for the six-byte
    // value, 17 for the wide one.
    log.LogDelete(40, Image(0x40), {{2, "abcdef", u""}, {5, "", u"wide"}});
  }
  std::vector<uint8_t> longer = Bytes();
  EXPECT_EQ(longer[whole.size()], kTdbRedoLogUnfinished);
  const size_t added = longer.size() - whole.size();
  // The cuts fall inside the kind and record number, inside the image, exactly after the delete
  // entry (109), and around the last back-length. The last one keeps all 141 bytes, so a complete
  // but unsealed action has to go as well.
  for (size_t keep :
       {size_t{1}, size_t{4}, size_t{9}, size_t{kRecordSize + 9}, added - 4, added - 1, added}) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> torn(longer.begin(),
                              longer.begin() + static_cast<long>(whole.size() + keep));
    SetBytes(torn);
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.Open(), 0);
    EXPECT_EQ(log.Position(), static_cast<int64_t>(whole.size()));
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionRecordNo(), 7);
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionRecordNo(), 12);
    EXPECT_FALSE(log.ReadPriorAction());
    log.Close();
    // The cut is made in the file too, not just in the position: after Close it is byte for byte
    // the log as sealed.
    EXPECT_EQ(Bytes(), whole);
  }
}

// Logs and torn pieces longer than what the end search reads at once.
TEST_F(TransactionLog, LongLogWithLongTornTail) {
  const size_t whole = WriteTenThousandSealedInserts();
  ASSERT_FALSE(HasFailure());
  {
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.Open(), 0);
    EXPECT_EQ(log.Position(), static_cast<int64_t>(whole));
    log.LogUpdate(5, Image(5), {{1, std::string(200000, 'x'), u""}});
  }
  std::vector<uint8_t> b = Bytes();
  b[whole] = kTdbRedoLogUnfinished;
  // The cut falls inside the memo's text, which runs from 114 to 200114 within the action. The
  // file's last four bytes are therefore text, and read as a back-length they give 0x78787878, far
  // beyond the file's size.
  b.resize(whole + 150000);
  SetBytes(b);
  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(log.Open(), 0);
  EXPECT_EQ(log.Position(), static_cast<int64_t>(whole));
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionRecordNo(), 10000);
}

// A long unsealed tail, many windows of the scan long: the lengths read at
// positions inside it point anywhere before them, into the tail and into
// the sealed actions. Opening still ends the log after the last sealed one.
TEST_F(TransactionLog, LongUnsealedTailIsCutAtTheLastSealedAction) {
  const size_t whole = WriteTenThousandSealedInserts();
  ASSERT_FALSE(HasFailure());
  {
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.Open(), 0);
    for (int32_t r = 1; r <= 80000; ++r)
      log.LogInsert(r * 37);
    log.Close();
  }
  // 80000 inserts of 9 bytes make 720000, which confirms that the tail really reached the file
  // before the reopening is judged.
  ASSERT_GT(Bytes().size(), whole + 700000);
  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(log.Open(), 0);
  EXPECT_EQ(log.Position(), static_cast<int64_t>(whole));
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionRecordNo(), 10000);
}

// Actions appended after the last Seal never reached the table's files:
// opening cuts them off, and a crash while sealing, which seals the first of
// them last, leaves them all cut off too.
TEST_F(TransactionLog, UnsealedActionsAreCutOffWhole) {
  size_t sealed = 0;
  {
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.NewFile(), 0);
    log.LogInsert(1);
    EXPECT_TRUE(log.HasUnsealed());
    ASSERT_EQ(log.Sync(), 0);
    ASSERT_EQ(log.Seal(), 0);
    EXPECT_FALSE(log.HasUnsealed());
    sealed = static_cast<size_t>(log.Position());
    log.LogInsert(2);
    log.LogUpdate(3, Image(3), {{2, "memo", u""}});
    // Insert 9, update 109, and 13 for the four-byte memo entry. The sealed insert before them is
    // not counted.
    EXPECT_EQ(log.UnsealedSize(), 9 + 109 + 13);
  }
  std::vector<uint8_t> unsealed = Bytes();
  std::vector<uint8_t> halfSealed = unsealed;
  // The unsealed insert starts at offset 17 and the update at 26. Restoring the update's kind
  // makes it look complete, yet it must still go, because the action before it is unfinished.
  halfSealed[sealed + 9] = takUpdate;  // the second sealed, the first not yet
  for (const auto& bytes : {unsealed, halfSealed}) {
    SetBytes(bytes);
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.Open(), 0);
    EXPECT_EQ(log.Position(), static_cast<int64_t>(sealed));
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionRecordNo(), 1);
    EXPECT_FALSE(log.ReadPriorAction());
    log.Close();
    EXPECT_EQ(Bytes().size(), sealed);
  }

  // Dropped unsealed actions leave the log as it was at the last Seal.
  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(log.Open(), 0);
  log.LogInsert(4);
  ASSERT_EQ(log.DropUnsealed(), 0);
  EXPECT_FALSE(log.HasUnsealed());
  EXPECT_EQ(log.Position(), static_cast<int64_t>(sealed));
  log.Close();
  EXPECT_EQ(Bytes().size(), sealed);
}

// Actions may wait in memory, but a Sync puts every one of them into the
// file (unsealed) before the table writes the pages they changed.
TEST_F(TransactionLog, SyncWritesEveryActionAppended) {
  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(log.NewFile(), 0);
  log.LogInsert(1);
  log.LogUpdate(2, Image(2), {{1, "memo", u""}});
  ASSERT_EQ(log.Sync(), 0);
  // Read while the log is still open, so that the bytes found are there because of Sync and not
  // because of Close.
  const std::vector<uint8_t> b = Bytes();
  ASSERT_EQ(b.size(), 8u + 9 + 109 + 13);
  EXPECT_EQ(b[8], kTdbRedoLogUnfinished);
  EXPECT_EQ(b[17], kTdbRedoLogUnfinished);
  EXPECT_EQ(b[126], takBlob) << "a value entry carries its kind at once";
}

// Sealing many actions at once, some written to the file while others were
// appended and some too many to keep in memory: every one reads back, in
// order, and nothing is cut off at the next open.
TEST_F(TransactionLog, ManyActionsSealedAtOnceReadBackWhole) {
  // The inserts come to 180000 bytes, the large updates to over 6 MiB, and the small ones to 3000
  // * 148 = 444000 bytes, each 109 for the record and 39 for its memo.
  struct Case {
    const char* What;
    int32_t Actions;
    size_t ValueSize;  // of an update's memo; 0 for inserts
  } const cases[] = {
      {"one insert", 1, 0},
      {"inserts past the buffer's size", 20000, 0},
      {"updates past what is kept for sealing", 6, size_t{1} << 20},
      {"small updates past the buffer's size", 3000, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    int64_t end = 0;
    {
      TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
      ASSERT_EQ(log.NewFile(), 0);
      // One sealed action before them: the batch starts inside the file.
      log.LogInsert(999999);
      ASSERT_EQ(log.Seal(), 0);
      for (int32_t r = 1; r <= c.Actions; ++r) {
        if (c.ValueSize == 0)
          log.LogInsert(r);
        else
          log.LogUpdate(r, Image(static_cast<uint8_t>(r)),
                        {{1, std::string(c.ValueSize, static_cast<char>('a' + r)), u""}});
      }
      ASSERT_EQ(log.Sync(), 0);
      ASSERT_EQ(log.Seal(), 0);
      EXPECT_FALSE(log.HasUnsealed());
      end = log.Position();
      // Appending after a seal goes on where it ended.
      log.LogInsert(c.Actions + 1);
      ASSERT_EQ(log.DropUnsealed(), 0);
    }
    // Both the sealed batch and the dropped insert are judged here: the file must end exactly
    // where Seal left the position.
    EXPECT_EQ(static_cast<int64_t>(Bytes().size()), end);
    TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
    ASSERT_EQ(log.Open(), 0);
    EXPECT_EQ(log.Position(), end);
    // Reading runs backwards, so record numbers count down. The memo's fill character wraps for
    // large r, which does no harm as the same expression made it when writing.
    for (int32_t r = c.Actions; r >= 1; --r) {
      ASSERT_TRUE(log.ReadPriorAction()) << r;
      ASSERT_EQ(log.LastActionRecordNo(), r);
      EXPECT_EQ(log.LastActionKind(), c.ValueSize == 0 ? takInsert : takUpdate);
      if (c.ValueSize > 0) {
        ASSERT_EQ(log.LastActionBlobs().size(), 1u);
        EXPECT_EQ(log.LastActionBlobs()[0].AnsiData,
                  std::string(c.ValueSize, static_cast<char>('a' + r)));
      }
    }
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionRecordNo(), 999999);
    EXPECT_FALSE(log.ReadPriorAction());
  }
}

TEST_F(TransactionLog, DamagedBackLengthIsAnErrorNotAReplay) {
  WriteInsertThenUpdate();
  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(log.Open(), 0);
  // Damage after the log was opened: the update's back-length no longer
  // matches the record size.
  std::vector<uint8_t> b = Bytes();
  TdwMemory::WriteInt32(b.data(), 22 + kRecordSize, 99);
  {
    // Opened for reading and writing without truncation, so just the four bytes of the back-length
    // change under the open log.
    std::fstream out(LogPath(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(22 + kRecordSize);
    out.write(reinterpret_cast<const char*>(b.data() + 22 + kRecordSize), 4);
  }
  // The step back passes the intact memo entry first, then finds 99 where an update of this record
  // size needs 105. The caller gets an error by exception; returning false would look like the
  // start of the log.
  EXPECT_EQ(ErrorCodeOf([&] { log.ReadPriorAction(); }), kTdbeFileReadError);
}

TEST_F(TransactionLog, RecordImageMustCoverTheRecord) {
  TTdbRedoLog log(FFileSystem, Table(), 6, false, kRecordSize);
  ASSERT_EQ(log.NewFile(), 0);
  std::vector<uint8_t> shortImage(kRecordSize - 1);
  // An image one byte short is refused before anything is appended, so the file still holds
  // nothing but the header.
  EXPECT_THROW(log.LogUpdate(1, shortImage, {}), EdwPreconditionFailed);
  EXPECT_EQ(Bytes().size(), 8u);
}

}  // namespace
