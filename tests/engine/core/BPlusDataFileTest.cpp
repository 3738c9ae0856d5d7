// The B+ data file: records as items of a tree keyed by their record id,
// the tree's pages behind the header's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbBPlusTree.h"
#include "tests/engine/core/DataFileFixture.h"

namespace tdb::datafile_test {
namespace {

constexpr int32_t kRecordSize = 300;

class BPlusDataFile : public DataFileFixture {
 protected:
  // A table of a record-id column and RecordSize - 4 bytes.
  std::unique_ptr<TTdbDataFile> NewTable(TdwCryptor& Cryptor, int32_t RecordSize = kRecordSize) {
    auto file = MakeFile(TVariant::BPlus);
    TSchema s;
    Fill(s, RecordSize);
    EXPECT_EQ(Create(*file, 6, Cryptor, s), 0) << ErrorText();
    return file;
  }
  // The id and one String column (size = length + 2 above 255).
  static void Fill(TSchema& S, int32_t RecordSize) {
    AddRecordId(S, u"_XXX", 6);
    // The id takes 4 bytes and the string 2 more than its length, so 300 gives a length of 294: 4
    // + 294 + 2 = 300. This adds up only while the length is above 255, which the sizes used here
    // keep to.
    AddString(S, u"Data", kTdbColString, RecordSize - 6, u"", false, 6);
  }
  // Cuts each UTF-16 unit down to one char, which is enough to print an ASCII message beside a
  // failed assertion.
  std::string ErrorText() const {
    const std::u16string& m = FServices.LastErrorMsg();
    return std::string(m.begin(), m.end());
  }
  // The schema read by Open is dropped, as the tests want only the file object. They flush the
  // first object and let it go at the end of a block before they come here.
  std::unique_ptr<TTdbDataFile> Reopen(TdwCryptor& Cryptor) {
    auto file = MakeFile(TVariant::BPlus);
    TSchema s;
    Open(*file, Cryptor, s);
    return file;
  }
  static std::vector<int32_t> Ids(TTdbDataFile& File) {
    std::vector<int32_t> ids;
    // -19 is the answer when no record is left. On an empty tree the first call gives it already,
    // and the list stays empty.
    for (int32_t id = File.GetFirstRecordNo(); id != -19; id = File.GetNextRecordNo(id))
      ids.push_back(id);
    return ids;
  }

  // Being a member, it outlives the file objects that the tests hold as locals.
  std::unique_ptr<TdwCryptor> FPlain = MakeCryptor(emNone);
};

TEST_F(BPlusDataFile, NavigatesByRecordId) {
  auto file = NewTable(*FPlain);
  // Inserted out of order, so that the answers below can only come from the order of the ids and
  // not from that of arrival.
  for (int32_t id : {9, 12, 5})
    ASSERT_EQ(file->InsertRecord(Record(kRecordSize, 1, id)), id);
  // The calls all run while the array is built, before the first comparison. The last one passes
  // the largest int32_t, where looking for id + 1 would overflow.
  struct {
    const char* What;
    int32_t Result, Expected;
  } cases[] = {
      {"first", file->GetFirstRecordNo(), 5},
      {"last", file->GetLastRecordNo(), 12},
      {"next of 9", file->GetNextRecordNo(9), 12},
      {"next of last", file->GetNextRecordNo(12), -19},
      {"prev of 9", file->GetPrevRecordNo(9), 5},
      {"prev of first", file->GetPrevRecordNo(5), -19},
      // Ids that are not there count by their place.
      {"next of absent 6", file->GetNextRecordNo(6), 9},
      {"prev of absent 10", file->GetPrevRecordNo(10), 9},
      {"prev of absent 100", file->GetPrevRecordNo(100), 12},
      {"next of the largest id", file->GetNextRecordNo(2147483647), -19},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Result, c.Expected) << c.What;
  EXPECT_EQ(file->RecordCount(), 3);
  EXPECT_TRUE(file->CanDelete());
}

TEST_F(BPlusDataFile, EmptyTreeHasNoRecords) {
  auto file = NewTable(*FPlain);
  EXPECT_EQ(file->GetFirstRecordNo(), -19);
  EXPECT_EQ(file->GetLastRecordNo(), -19);
  EXPECT_EQ(file->GetNextRecordNo(1), -19);
  EXPECT_EQ(file->GetPrevRecordNo(1), -19);
  std::vector<uint8_t> buffer(kRecordSize);
  EXPECT_EQ(file->ReadRecord(1, buffer), -19);
}

TEST_F(BPlusDataFile, WriteDeleteAndAbsentIds) {
  auto file = NewTable(*FPlain);
  // The fill byte equals the id, so a later read shows whose content came back: record 12 must
  // still hold 12s after its neighbour is deleted.
  for (int32_t id : {5, 9, 12})
    ASSERT_EQ(file->InsertRecord(Record(kRecordSize, static_cast<uint8_t>(id), id)), id);
  // Record 9 rewritten with id 10.
  ASSERT_EQ(file->WriteRecord(9, Record(kRecordSize, 77, 10)), 0);
  EXPECT_EQ(Ids(*file), (std::vector<int32_t>{5, 10, 12}));
  std::vector<uint8_t> buffer(kRecordSize);
  ASSERT_EQ(file->ReadRecord(10, buffer), 0);
  EXPECT_EQ(buffer, Record(kRecordSize, 77, 10));
  // Deleting in place keeps the others' numbers.
  ASSERT_EQ(file->DeleteRecord(10), 0);
  EXPECT_EQ(Ids(*file), (std::vector<int32_t>{5, 12}));
  ASSERT_EQ(file->ReadRecord(12, buffer), 0);
  EXPECT_EQ(buffer, Record(kRecordSize, 12, 12));

  // Absent ids are "Record not found", and nothing changes.
  std::vector<uint8_t> untouched(kRecordSize, 0xEE);
  // The 0xEE pattern shows whether a failed read wrote to the caller's buffer.
  buffer = untouched;
  EXPECT_EQ(file->ReadRecord(9, buffer), -19);
  EXPECT_EQ(buffer, untouched);
  EXPECT_EQ(file->DeleteRecord(9), -19);
  EXPECT_EQ(file->WriteRecord(9, Record(kRecordSize, 1, 9)), -19);
  // An id belongs to one record only.
  EXPECT_EQ(file->InsertRecord(Record(kRecordSize, 1, 5)), -71);
  // Id 12 is taken by another record, so the rewrite must be refused before record 5 is removed
  // from its old place. The reads below check that 5 is still there with its own bytes.
  EXPECT_EQ(file->WriteRecord(5, Record(kRecordSize, 1, 12)), -71);
  EXPECT_EQ(Ids(*file), (std::vector<int32_t>{5, 12}));
  ASSERT_EQ(file->ReadRecord(5, buffer), 0);
  EXPECT_EQ(buffer, Record(kRecordSize, 5, 5));
}

TEST_F(BPlusDataFile, CreationRefusesRecordsTheTreeCannotHold) {
  // The tree's limit for one item is 2041 bytes with pages of 4096. A record of 2042 is refused,
  // and one of exactly 2041 is created and inserted at the end.
  const int32_t max = TTdbBPlusTree::MaxItemSize(4096);
  {
    auto file = MakeFile(TVariant::BPlus, u"big.tdbt");
    TSchema s;
    Fill(s, max + 1);
    // The result tells only that creation failed; the reason is left in the services' last error.
    EXPECT_EQ(Create(*file, 6, *FPlain, s), -9999);
    EXPECT_EQ(FServices.LastErrorCode(), kTdbeNotSupportedByLevel);
    EXPECT_FALSE(std::filesystem::exists(DiskPath("big.tdbt")));
  }
  {
    TSchema s;
    Add(s, u"N", Type(kTdbColLongInt, false, 6));
    AddRecordId(s, u"_XXX", 6);
    auto file = MakeFile(TVariant::BPlus, u"noid.tdbt");
    EXPECT_EQ(Create(*file, 6, *FPlain, s), -9999);
    EXPECT_EQ(FServices.LastErrorCode(), kTdbeNotSupportedByLevel);
    EXPECT_NE(FServices.LastErrorMsg().find(u"First column must be a record id"),
              std::u16string::npos);
    // Undo has to succeed even on an object whose creation was refused.
    EXPECT_EQ(file->Undo(), 0);
  }
  auto file = NewTable(*FPlain, max);
  EXPECT_EQ(file->InsertRecord(Record(max, 1, 1)), 1);
}

TEST_F(BPlusDataFile, TreePagesNeverOverlapTheHeader) {
  // Enough records for a tree of several levels, then most of them gone
  // again; the definition must survive both and the file must reopen.
  auto cryptor = MakeCryptor(emRijndael, u"key");
  {
    auto file = NewTable(*cryptor, 400);
    auto& bplus = static_cast<TTdbBPlusDataFile&>(*file);
    const int32_t headerPages = bplus.HeaderPageCount();
    // With pages counted from 0, the header holds pages 0 to 3. A tree page given one of these
    // numbers would overwrite the table's definition.
    ASSERT_EQ(headerPages, 4);
    for (int32_t id = 1; id <= 2000; ++id)
      ASSERT_EQ(file->InsertRecord(Record(400, static_cast<uint8_t>(id), id)), id);
    EXPECT_GE(bplus.Tree()->GetHeight(), 2);
    // Only the multiples of 7 stay, 7 to 1995, which makes 2000 / 7 = 285 records.
    for (int32_t id = 1; id <= 2000; ++id)
      if (id % 7 != 0) {
        ASSERT_EQ(file->DeleteRecord(id), 0);
      }
    EXPECT_GE(bplus.Tree()->PageCount(), headerPages);
    ASSERT_EQ(file->Flush(), 0);
  }
  // Carries the key but no method, so the records below can be read only if the method comes from
  // the file.
  auto opener = MakeCryptor(emNone, u"key");
  auto file = Reopen(*opener);
  EXPECT_EQ(file->RecordCount(), 2000 / 7);
  std::vector<uint8_t> buffer(400);
  // 1400 is 7 * 200 and so was kept. Its fill byte is 1400 cut to 8 bits, 120.
  ASSERT_EQ(file->ReadRecord(1400, buffer), 0);
  EXPECT_EQ(buffer, Record(400, static_cast<uint8_t>(1400), 1400));
  int32_t wrongSort = 0, count = 0;
  static_cast<TTdbBPlusDataFile&>(*file).Tree()->Check(count, wrongSort);
  EXPECT_EQ(count, 2000 / 7);
  EXPECT_EQ(wrongSort, 0);
}

TEST_F(BPlusDataFile, ClearKeepsTheHeader) {
  {
    auto file = NewTable(*FPlain);
    for (int32_t id = 1; id <= 300; ++id)
      file->InsertRecord(Record(kRecordSize, 1, id));
    ASSERT_EQ(file->Clear(), 0);
    EXPECT_EQ(file->RecordCount(), 0);
    // Id 8 was in use before Clear, so a key left behind would make this insert fail as a
    // duplicate.
    EXPECT_EQ(file->InsertRecord(Record(kRecordSize, 3, 8)), 8);
    ASSERT_EQ(file->Flush(), 0);
  }
  auto file = Reopen(*FPlain);
  EXPECT_EQ(Ids(*file), std::vector<int32_t>{8});
}

TEST_F(BPlusDataFile, RecordsAreEncipheredBehindTheirId) {
  auto cryptor = MakeCryptor(emBlowfish, u"key");
  const auto record = Record(kRecordSize, 0x41, 7);
  {
    auto file = NewTable(*cryptor);
    const auto before = record;
    ASSERT_EQ(file->InsertRecord(record), 7);
    // Enciphering must work on a copy: the caller's record is still plain after the insert.
    EXPECT_EQ(record, before);
    ASSERT_EQ(file->Flush(), 0);
  }
  const std::string d = Disk();
  // Leaves out the 4 bytes of the id, so the search does not depend on the form the id has on
  // disk.
  const std::string plainTail(record.begin() + 4, record.end());
  EXPECT_EQ(d.find(plainTail), std::string::npos);
  auto opener = MakeCryptor(emNone, u"key");
  auto file = Reopen(*opener);
  std::vector<uint8_t> buffer(kRecordSize);
  ASSERT_EQ(file->ReadRecord(7, buffer), 0);
  EXPECT_EQ(buffer, record);
}

TEST_F(BPlusDataFile, InvalidateSeesWhatAnotherProcessInsertedMultiProcess) {
  {
    auto created = NewTable(*FPlain);
    // Takes the even ids 2 to 200, which leaves 101 free for the other process, between 100 and
    // 102.
    for (int32_t id = 1; id <= 100; ++id)
      created->InsertRecord(Record(kRecordSize, 1, 2 * id));
    ASSERT_EQ(created->Flush(), 0);
  }
  auto file = Reopen(*FPlain);
  ASSERT_TRUE(AppendInAnotherProcess(TVariant::BPlus, Record(kRecordSize, 9, 101)));
  // The open object still answers from what it read before; only Invalidate makes it see the new
  // record.
  EXPECT_EQ(file->RecordCount(), 100);
  ASSERT_EQ(file->Invalidate(), 0);
  EXPECT_EQ(file->RecordCount(), 101);
  EXPECT_EQ(file->GetNextRecordNo(100), 101);
  std::vector<uint8_t> buffer(kRecordSize);
  ASSERT_EQ(file->ReadRecord(101, buffer), 0);
  EXPECT_EQ(buffer, Record(kRecordSize, 9, 101));
}

TEST_F(BPlusDataFile, DamagedTreeHeaderIsTheEnginesError) {
  // Pos is a byte offset in the file and Le gives a value in so many little-endian bytes. The
  // tree's header starts at byte 11, with the page count at +0, the height at +4, the root at +6
  // and the page size at +14, so the root is patched at byte 17.
  struct {
    const char* What;
    int64_t Pos;
    std::string Bytes;
  } cases[] = {
      {"tree pages inside the header", 11, Le(2, 4)},
      {"root inside the header", 11 + 6, Le(1, 4)},
      {"page count beyond the file", 11, Le(100000, 4)},
      {"page size not the file's", 11 + 14, Le(8192, 4)},
      {"height out of range", 11 + 4, Le(99, 2)},
      {"level other than 6", 4, Le(5, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts from a new file, so the damage of one does not reach the next.
    std::filesystem::remove(DiskPath("t.tdbt"));
    {
      auto file = NewTable(*FPlain);
      for (int32_t id = 1; id <= 200; ++id)
        file->InsertRecord(Record(kRecordSize, 1, id));
      // The patch goes straight to the file on disk, so the records must be written out and the
      // object gone before it.
      ASSERT_EQ(file->Flush(), 0);
    }
    Patch(c.Pos, c.Bytes);
    // The damage has to be found by the open itself, with the same code in every case, before a
    // record is asked for.
    EXPECT_EQ(OpenError(TVariant::BPlus, *FPlain), 134);
  }
}

}  // namespace
}  // namespace tdb::datafile_test
