// The heap data file: fixed-size records one after another behind the
// header, each enciphered on its own, the file sized to its record count.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/engine/core/DataFileFixture.h"

namespace tdb::datafile_test {
namespace {

class HeapDataFile : public DataFileFixture {
 protected:
  // A level-6 table of RecordSize-byte records (one fixed binary column of
  // Char, so the size is exact) whose first record starts at 16384.
  std::unique_ptr<TTdbDataFile> NewTable(int32_t RecordSize, TdwCryptor& Cryptor, int16_t Level = 6,
                                         std::u16string_view Name = u"t.tdbt") {
    TSchema s;
    for (int32_t i = 0; i < RecordSize; ++i)
      Add(s, u"C" + dwIntToStr(i), Type(kTdbColByte, false, Level));
    auto file = MakeFile(TVariant::Heap, Name);
    EXPECT_EQ(Create(*file, Level, Cryptor, s), 0);
    return file;
  }
  static TTdbHeapDataFile& Heap(TTdbDataFile& File) { return static_cast<TTdbHeapDataFile&>(File); }

  // Records stored plain and enciphered, each way in a file of its own.
  struct TStoredAs {
    const char* Label;
    TdwCryptor* Cryptor;
    std::u16string_view File;
  };
  std::vector<TStoredAs> PlainAndEnciphered() const {
    return {{"plain", FPlain.get(), u"plain.tdbt"},
            {"enciphered", FCipher.get(), u"enciphered.tdbt"}};
  }
  // A table of Count 100-byte records stored As, record n filled with n,
  // from 16384: record 41 ends past the page at 20480. Null when a record
  // was refused.
  std::unique_ptr<TTdbDataFile> AcrossAPage(const TStoredAs& As, int32_t Count) {
    auto file = NewTable(100, *As.Cryptor, 6, As.File);
    for (int32_t no = 1; no <= Count; ++no)
      if (file->InsertRecord(Record(100, static_cast<uint8_t>(no))) != no) {
        ADD_FAILURE() << "record " << no << " refused";
        return nullptr;
      }
    return file;
  }

  std::unique_ptr<TdwCryptor> FPlain = MakeCryptor(emNone);
  std::unique_ptr<TdwCryptor> FCipher = MakeCryptor(emBlowfish, u"key");
};

TEST_F(HeapDataFile, RecordsLieBehindTheHeaderAndTheFileFollowsTheCount) {
  auto file = NewTable(100, *FPlain);
  ASSERT_EQ(Heap(*file).FileOffset(), 16384);
  for (uint8_t seed : {10, 20, 30})
    ASSERT_EQ(file->InsertRecord(Record(100, seed)), seed / 10);
  EXPECT_EQ(file->GetStorageSize(), 16684);
  // ceil(16684 / 4096) = 5 pages; the cache keeps whole 8192-byte tiles.
  EXPECT_EQ(file->Storage().Size(), 24576);
  ASSERT_EQ(file->Flush(), 0);
  const std::string d = Disk();
  for (int32_t n = 0; n < 3; ++n) {
    const auto expected = Record(100, static_cast<uint8_t>(10 * (n + 1)));
    EXPECT_EQ(d.substr(16384 + 100 * n, 100), std::string(expected.begin(), expected.end()));
  }
  EXPECT_EQ(ReadLe(d, 7, 4), 3);

  ASSERT_EQ(file->DeleteRecord(1), 0);  // the last record goes, whatever the number
  EXPECT_EQ(file->RecordCount(), 2);
  EXPECT_EQ(file->Storage().Size(), 24576);
  std::vector<uint8_t> buffer(100);
  ASSERT_EQ(file->ReadRecord(1, buffer), 0);
  EXPECT_EQ(buffer, Record(100, 10));
  ASSERT_EQ(file->DeleteRecord(2), 0);
  ASSERT_EQ(file->DeleteRecord(1), 0);
  EXPECT_EQ(file->Storage().Size(), 16384);
  EXPECT_EQ(file->DeleteRecord(1), -19);
  ASSERT_EQ(file->Flush(), 0);
  EXPECT_EQ(DiskSize("t.tdbt"), 16384);
}

TEST_F(HeapDataFile, InsertStoresTheNewCount) {
  auto file = NewTable(8, *FPlain);
  for (int32_t i = 1; i <= 9; ++i)
    ASSERT_EQ(file->InsertRecord(Record(8, static_cast<uint8_t>(i))), i);
  EXPECT_EQ(file->InsertRecord(Record(8, 99)), 10);
  ASSERT_EQ(file->Flush(), 0);
  EXPECT_EQ(ReadLe(Disk(), 7, 4), 10);
}

TEST_F(HeapDataFile, NavigationEndsWithRecordNotFound) {
  auto file = NewTable(8, *FPlain);
  EXPECT_EQ(file->GetFirstRecordNo(), -19);
  EXPECT_EQ(file->GetLastRecordNo(), -19);
  EXPECT_EQ(file->GetNextRecordNo(0), -19);
  for (int32_t i = 1; i <= 3; ++i)
    file->InsertRecord(Record(8, 1));
  struct {
    const char* What;
    int32_t Result, Expected;
  } cases[] = {
      {"first", file->GetFirstRecordNo(), 1},
      {"last", file->GetLastRecordNo(), 3},
      {"next of 1", file->GetNextRecordNo(1), 2},
      {"next of last", file->GetNextRecordNo(3), -19},
      {"prev of 2", file->GetPrevRecordNo(2), 1},
      {"prev of first", file->GetPrevRecordNo(1), -19},
      {"prev of 0", file->GetPrevRecordNo(0), -19},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Result, c.Expected) << c.What;
}

TEST_F(HeapDataFile, ReadingOutsideTheRecordsIsRecordNotFound) {
  auto file = NewTable(8, *FPlain);
  file->InsertRecord(Record(8, 1));
  std::vector<uint8_t> buffer(8, 0xEE);
  for (int32_t recNo : {0, -1, 2, 1000000})
    EXPECT_EQ(file->ReadRecord(recNo, buffer), -19) << recNo;
  EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xEE));
  EXPECT_EQ(FServices.LastErrorCode(), kTdbeRecordNotFound);
  EXPECT_EQ(file->WriteRecord(0, Record(8, 1)), -3);
}

// A walk copies a record straight from the page it read last; a record
// across a page's end, a jump back to an earlier page and a record read
// after another page must still come whole, plain or deciphered.
TEST_F(HeapDataFile, WalksReadEveryRecordWholeAcrossPages) {
  for (const TStoredAs& c : PlainAndEnciphered()) {
    SCOPED_TRACE(c.Label);
    constexpr int32_t kCount = 130;
    auto file = AcrossAPage(c, kCount);
    ASSERT_NE(file, nullptr);
    std::vector<int32_t> order;
    for (int32_t no = 1; no <= kCount; ++no)
      order.push_back(no);
    for (int32_t no = kCount; no >= 1; --no)
      order.push_back(no);
    for (int32_t no : {41, 40, 41, 42, 1, 82, 81, 130, 41})
      order.push_back(no);
    std::vector<uint8_t> buffer(100);
    for (int32_t no : order) {
      ASSERT_EQ(file->ReadRecord(no, buffer), 0) << no;
      ASSERT_EQ(buffer, Record(100, static_cast<uint8_t>(no))) << no;
    }
  }
}

// A delete that fills its hole reads the last record and writes it into
// the hole, then the file drops its last record; appends follow. Holes in
// the first page, in the records across a page's end and in the page
// before the last: every record keeps its bytes, also once the file has
// shrunk by pages and grown again, and in the file after a flush.
TEST_F(HeapDataFile, MovesOfTheLastRecordIntoHolesKeepEveryRecord) {
  for (const TStoredAs& c : PlainAndEnciphered()) {
    SCOPED_TRACE(c.Label);
    std::vector<uint8_t> model(130);  // the seed of record n at n - 1
    std::iota(model.begin(), model.end(), uint8_t{1});
    auto file = AcrossAPage(c, static_cast<int32_t>(model.size()));
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> moved(100);
    auto check = [&](const char* When) {
      std::vector<uint8_t> buffer(100);
      ASSERT_EQ(file->RecordCount(), static_cast<int32_t>(model.size())) << When;
      for (int32_t no = 1; no <= static_cast<int32_t>(model.size()); ++no) {
        ASSERT_EQ(file->ReadRecord(no, buffer), 0) << When << " " << no;
        ASSERT_EQ(buffer, Record(100, model[static_cast<size_t>(no) - 1])) << When << " " << no;
      }
    };
    for (const int32_t hole : {1, 41, 82, 40, 2, 81, 42, 1, 60, 41, 3, 39, 40, 41, 42, 43, 1}) {
      const auto last = static_cast<int32_t>(model.size());
      ASSERT_EQ(file->ReadRecord(last, moved), 0) << hole;
      ASSERT_EQ(file->WriteRecord(hole, moved), 0) << hole;
      ASSERT_GE(file->DeleteRecord(hole), 0) << hole;
      model[static_cast<size_t>(hole) - 1] = model.back();
      model.pop_back();
    }
    check("after the moves");
    // The file lost its last pages' records; appends write across the
    // page's end again.
    while (model.size() > 35) {
      ASSERT_EQ(file->ReadRecord(static_cast<int32_t>(model.size()), moved), 0);
      ASSERT_EQ(file->WriteRecord(1, moved), 0);
      ASSERT_GE(file->DeleteRecord(1), 0);
      model.front() = model.back();
      model.pop_back();
    }
    check("shrunk");
    for (uint8_t seed = 200; seed < 215; ++seed) {
      ASSERT_EQ(file->InsertRecord(Record(100, seed)), static_cast<int32_t>(model.size()) + 1);
      model.push_back(seed);
    }
    check("grown again");
    ASSERT_EQ(file->Flush(), 0);
    if (c.Cryptor != FPlain.get()) continue;
    const std::string d = Disk(dwUtf16ToUtf8(c.File));
    ASSERT_GE(d.size(), 16384 + 100 * model.size());
    for (size_t i = 0; i < model.size(); ++i) {
      const std::vector<uint8_t> want = Record(100, model[i]);
      EXPECT_EQ(d.substr(16384 + 100 * i, 100), std::string(want.begin(), want.end())) << i + 1;
    }
  }
}

TEST_F(HeapDataFile, EncipheredRecordsAreBlocksOfTheirOwn) {
  auto cryptor = MakeCryptor(emBlowfish, u"key");
  auto file = NewTable(30, *cryptor);
  const auto first = Record(30, 1);
  const auto second = Record(30, 1);  // equal plain records
  const auto before = first;
  ASSERT_EQ(file->InsertRecord(first), 1);
  ASSERT_EQ(file->InsertRecord(second), 2);
  EXPECT_EQ(first, before);  // the caller's buffer is not enciphered in place
  ASSERT_EQ(file->Flush(), 0);
  const std::string d = Disk();
  const std::string stored1 = d.substr(16384, 30);
  const std::string stored2 = d.substr(16414, 30);
  EXPECT_NE(stored1, std::string(first.begin(), first.end()));
  // Each record starts the cipher afresh: equal records, equal blocks.
  EXPECT_EQ(stored1, stored2);
  TTdbBlowfishEncryption cipher(u"key");
  std::string plain = stored1;
  cipher.DecryptBlock(plain.data(), 30);
  EXPECT_EQ(plain, std::string(first.begin(), first.end()));

  // Reopened with the key, the records read back.
  file.reset();
  auto opener = MakeCryptor(emNone, u"key");
  auto reopened = MakeFile(TVariant::Heap);
  TSchema s;
  Open(*reopened, *opener, s);
  std::vector<uint8_t> buffer(30);
  ASSERT_EQ(reopened->ReadRecord(2, buffer), 0);
  EXPECT_EQ(buffer, second);
}

TEST_F(HeapDataFile, WritePastTheEndAndClear) {
  auto file = NewTable(8, *FPlain);
  file->InsertRecord(Record(8, 1));
  ASSERT_EQ(file->WriteRecord(1, Record(8, 50)), 0);
  std::vector<uint8_t> buffer(8);
  ASSERT_EQ(file->ReadRecord(1, buffer), 0);
  EXPECT_EQ(buffer, Record(8, 50));
  // The caller moves the last record into a gap before deleting: record 2
  // is written beyond the count first.
  ASSERT_EQ(file->WriteRecord(2, Record(8, 60)), 0);
  EXPECT_EQ(file->RecordCount(), 1);
  ASSERT_EQ(file->Clear(), 0);
  EXPECT_EQ(file->RecordCount(), 0);
  EXPECT_EQ(file->GetFirstRecordNo(), -19);
  EXPECT_EQ(file->Storage().Size(), 16384);
}

// A record written with the bytes it holds leaves its page clean, so a
// flush has nothing to write; every other write still reaches the file,
// also one right behind an unchanged write and one across a page's end.
TEST_F(HeapDataFile, RewritingARecordUnchangedLeavesItsPageClean) {
  for (const TStoredAs& c : PlainAndEnciphered()) {
    SCOPED_TRACE(c.Label);
    auto file = AcrossAPage(c, 42);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Flush(), 0);
    ASSERT_EQ(file->Storage().ModifiedBytes(), 0);

    for (const int32_t no : {1, 2, 41, 42})
      ASSERT_EQ(file->WriteRecord(no, Record(100, static_cast<uint8_t>(no))), 0);
    EXPECT_EQ(file->Storage().ModifiedBytes(), 0);

    // Record 41 changes only in its last byte, behind the page's end.
    auto tail = Record(100, 41);
    tail[99] ^= 0xFF;
    const std::pair<int32_t, std::vector<uint8_t>> written[] = {
        {2, Record(100, 2)}, {3, Record(100, 33)}, {41, tail}, {42, Record(100, 42)}};
    for (const auto& [no, bytes] : written)
      ASSERT_EQ(file->WriteRecord(no, bytes), 0);
    EXPECT_GT(file->Storage().ModifiedBytes(), 0);
    ASSERT_EQ(file->Flush(), 0);
    file.reset();
    const bool plain = c.Cryptor == FPlain.get();
    auto opener = plain ? MakeCryptor(emNone) : MakeCryptor(emNone, u"key");
    auto reopened = MakeFile(TVariant::Heap, c.File);
    TSchema s;
    Open(*reopened, *opener, s);
    std::vector<uint8_t> buffer(100);
    for (const auto& [no, bytes] : written) {
      ASSERT_EQ(reopened->ReadRecord(no, buffer), 0);
      EXPECT_EQ(buffer, bytes) << no;
    }
    ASSERT_EQ(reopened->ReadRecord(1, buffer), 0);
    EXPECT_EQ(buffer, Record(100, 1));
  }
}

TEST_F(HeapDataFile, ReopenKeepsCountAndIndexNames) {
  {
    auto file = NewTable(8, *FPlain);
    file->IndexNames().Add(u"A");
    file->IndexNames().Add(u"B");
    file->IndexNames().Add(u"C");
    ASSERT_EQ(file->WriteIndexNames(), 0);
    ASSERT_EQ(file->DeleteIndexName(2), 0);
    ASSERT_EQ(file->WriteIndexNames(), 0);
    for (int32_t i = 0; i < 5; ++i)
      file->InsertRecord(Record(8, static_cast<uint8_t>(i)));
    ASSERT_EQ(file->Flush(), 0);
  }
  auto file = MakeFile(TVariant::Heap);
  TSchema s;
  Open(*file, *FPlain, s);
  EXPECT_EQ(file->RecordCount(), 5);
  ASSERT_EQ(file->IndexNames().Count(), 2);
  EXPECT_EQ(file->IndexNames()[1], u"C");
  std::vector<uint8_t> buffer(8);
  ASSERT_EQ(file->ReadRecord(5, buffer), 0);
  EXPECT_EQ(buffer, Record(8, 4));
}

TEST_F(HeapDataFile, UndoAndInvalidateRereadTheCount) {
  auto file = NewTable(8, *FPlain);
  file->InsertRecord(Record(8, 1));
  ASSERT_EQ(file->Flush(), 0);
  file->InsertRecord(Record(8, 2));
  ASSERT_EQ(file->Undo(), 0);
  EXPECT_EQ(file->RecordCount(), 1);
  // Another session appends and flushes: its count reaches this one.
  file->InsertRecord(Record(8, 3));
  ASSERT_EQ(file->Flush(), 0);
  Patch(7, Le(1, 4));
  ASSERT_EQ(file->Invalidate(), 0);
  EXPECT_EQ(file->RecordCount(), 1);
}

// Another process appends through its own page cache; Invalidate brings
// its count and record into this session.
TEST_F(HeapDataFile, InvalidateSeesWhatAnotherProcessAppendedMultiProcess) {
  {
    // A new file stays exclusive to its creator until it is closed.
    auto created = NewTable(8, *FPlain);
    created->InsertRecord(Record(8, 1));
    ASSERT_EQ(created->Flush(), 0);
  }
  auto file = MakeFile(TVariant::Heap);
  TSchema schema;
  Open(*file, *FPlain, schema);
  ASSERT_TRUE(AppendInAnotherProcess(TVariant::Heap, Record(8, 42)));
  EXPECT_EQ(file->RecordCount(), 1);
  ASSERT_EQ(file->Invalidate(), 0);
  EXPECT_EQ(file->RecordCount(), 2);
  std::vector<uint8_t> buffer(8);
  ASSERT_EQ(file->ReadRecord(2, buffer), 0);
  EXPECT_EQ(buffer, Record(8, 42));
}

// One 8-byte record at 16384 in a file the cache holds as 24576 bytes: room
// for 1024 records. A count past that is damage, which opening takes as it
// is (a killed writer's page journal puts such a count right once the table
// is open) and the count check refuses.
TEST_F(HeapDataFile, StoredCountBeyondTheFileReadsAsDamage) {
  {
    auto file = NewTable(8, *FPlain);
    file->InsertRecord(Record(8, 1));
    ASSERT_EQ(file->Flush(), 0);
  }
  struct Case {
    int32_t Stored;
    int16_t Check;
  } cases[] = {{1, 0}, {1024, 0}, {1025, -134}, {5000, -134}, {2147483647, -134}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stored);
    Patch(7, Le(c.Stored, 4));
    auto file = MakeFile(TVariant::Heap);
    TSchema s;
    Open(*file, *FPlain, s);
    EXPECT_EQ(file->RecordCount(), c.Stored);
    EXPECT_EQ(file->CheckRecordCount(), c.Check);
    std::vector<uint8_t> buffer(8);
    if (c.Check < 0) {
      EXPECT_EQ(file->ReadRecord(c.Stored, buffer), -2);
    }
  }
  Patch(7, Le(-1, 4));
  EXPECT_EQ(OpenError(TVariant::Heap, *FPlain), 134);
}

}  // namespace
}  // namespace tdb::datafile_test
