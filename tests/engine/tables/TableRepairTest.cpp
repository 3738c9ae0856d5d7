// Repairing a damaged table: indexes cut short or missing records, memo
// chains broken or shared; afterwards the check is clean and every record
// is still there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {
namespace {

class TableRepair : public BaseTableWritesFixture {
 protected:
  static TMotor Unindexed() { return {"Unindexed", 7, "U1", "", ""}; }
  static TMotor Motor(int32_t I) {
    return {"Motor " + std::to_string(I), I * 10, "C" + std::to_string(I),
            "notes of " + std::to_string(I) + std::string(static_cast<size_t>(I) * 40, 'n'),
            std::string(static_cast<size_t>(I) * 30, static_cast<char>('a' + I % 26))};
  }

  // Changes the closed table at Path through its data file, behind the
  // indexes' back: Edit gets the file and the table's memo and blob column
  // positions.
  void EditDataFile(const std::u16string& Path,
                    const std::function<void(TTdbDataFile&, int32_t, int32_t)>& Edit) {
    int32_t memoPos = 0;
    int32_t blobPos = 0;
    {
      auto table = OpenMotors(FSession, Path);
      memoPos = table->GetFieldPos(kNotes);
      blobPos = table->GetFieldPos(kPhoto);
      ASSERT_EQ(table->Close(), 0);
    }
    EditHeapDataFile(Path, [&](TTdbHeapDataFile& File) { Edit(File, memoPos, blobPos); });
  }
};

TEST_F(TableRepair, TheLongColumnFilesTellTheirSizesAndTheDamageReadingMet) {
  const std::u16string path = DefineMotors();
  {
    auto table = OpenMotors(FSession, path);
    const int64_t memo = table->GetMemoStorageSize();
    const int64_t blob = table->GetBlobStorageSize();
    for (int32_t i = 1; i <= 30; ++i)
      ASSERT_EQ(Append(*table, Motor(i)), i);
    ASSERT_EQ(table->Flush(true), 0);
    EXPECT_GT(table->GetMemoStorageSize(), memo);
    EXPECT_GT(table->GetBlobStorageSize(), blob);
    const auto onDisk = [](std::u16string Name) {
      std::replace(Name.begin(), Name.end(), u'\\', u'/');
      return static_cast<int64_t>(std::filesystem::file_size(dwUtf16ToUtf8(Name)));
    };
    EXPECT_EQ(table->GetMemoStorageSize(), onDisk(table->MemoFileName()));
    EXPECT_EQ(table->GetBlobStorageSize(), onDisk(table->BlobFileName()));
    EXPECT_FALSE(table->IsMemoDamaged());
    EXPECT_FALSE(table->IsBlobDamaged());
    ASSERT_EQ(table->Close(), 0);
  }
  // Record 2's memo and record 3's blob point beyond their files.
  EditDataFile(path, [&](TTdbDataFile& File, int32_t MemoPos, int32_t BlobPos) {
    std::vector<uint8_t> rec(File.RecordSize());
    ASSERT_EQ(File.ReadRecord(2, rec), 0);
    TdwMemory::WriteInt32(rec.data(), MemoPos, 9999);
    ASSERT_EQ(File.WriteRecord(2, rec), 0);
    ASSERT_EQ(File.ReadRecord(3, rec), 0);
    TdwMemory::WriteInt32(rec.data(), BlobPos, 9999);
    ASSERT_EQ(File.WriteRecord(3, rec), 0);
  });
  auto table = OpenMotors(FSession, path);
  std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()));
  std::string value;
  ASSERT_EQ(table->ReadRecord(1, rec), 0);
  ASSERT_EQ(table->ReadRecordMemoString(rec, kNotes, value, -1, false), 0);
  EXPECT_FALSE(table->IsMemoDamaged());
  ASSERT_EQ(table->ReadRecord(2, rec), 0);
  EXPECT_LT(table->ReadRecordMemoString(rec, kNotes, value, -1, false), 0);
  EXPECT_TRUE(table->IsMemoDamaged());
  EXPECT_FALSE(table->IsBlobDamaged());
  ASSERT_EQ(table->ReadRecord(3, rec), 0);
  EXPECT_LT(table->ReadRecordBlobData(rec, kPhoto, value), 0);
  EXPECT_TRUE(table->IsBlobDamaged());
}

TEST_F(TableRepair, DamagedIndexesAndMemoChainsAreRepairedKeepingEveryRecord) {
  const std::u16string path = DefineMotors();
  constexpr int32_t kCount = 30;
  std::vector<uint8_t> extra;
  {
    auto table = OpenMotors(FSession, path);
    for (int32_t i = 1; i <= kCount; ++i)
      ASSERT_EQ(Append(*table, Motor(i)), i);
    ASSERT_TRUE(CheckRows(*table, FSession.Services).empty());
    TTdbBlobDataList blobs;
    extra = Record(*table, Unindexed(), blobs);
    TdwMemory::WriteInt32(extra.data(), table->GetFieldPos(kId), kCount + 1);
    ASSERT_EQ(table->Close(), 0);
  }
  // Record 5's memo and record 10's blob point beyond their files, record 7
  // takes over record 8's memo chain, and one more record is added where no
  // index sees it.
  EditDataFile(path, [&](TTdbDataFile& File, int32_t MemoPos, int32_t BlobPos) {
    std::vector<uint8_t> rec(File.RecordSize());
    ASSERT_EQ(File.ReadRecord(8, rec), 0);
    const int32_t chainOf8 = TdwMemory::ReadInt32(rec.data(), MemoPos);
    ASSERT_EQ(File.ReadRecord(5, rec), 0);
    TdwMemory::WriteInt32(rec.data(), MemoPos, 9999);
    ASSERT_EQ(File.WriteRecord(5, rec), 0);
    ASSERT_EQ(File.ReadRecord(7, rec), 0);
    TdwMemory::WriteInt32(rec.data(), MemoPos, chainOf8);
    ASSERT_EQ(File.WriteRecord(7, rec), 0);
    ASSERT_EQ(File.ReadRecord(10, rec), 0);
    TdwMemory::WriteInt32(rec.data(), BlobPos, 9999);
    ASSERT_EQ(File.WriteRecord(10, rec), 0);
    ASSERT_EQ(File.InsertRecord(extra), kCount + 1);
  });
  // The index by name is cut in half.
  const std::string byName = dwUtf16ToUtf8(Path(u"motors!ByName.tdbi"));
  std::filesystem::resize_file(byName, std::filesystem::file_size(byName) / 2);

  {
    auto table = OpenMotors(FSession, path, true);
    const std::vector<std::string> before = CheckRows(*table, FSession.Services);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(table->Repair({}), 3) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    EXPECT_EQ(IndexFault(*table), "");
    ASSERT_EQ(table->Close(), 0);
  }
  auto table = OpenMotors(FSession, path);
  EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
  ASSERT_EQ(table->RecordCount(), kCount + 1);
  EXPECT_EQ(Read(*table, kCount + 1), Unindexed());
  for (int32_t i = 1; i <= kCount; ++i) {
    TMotor expected = Motor(i);
    // The unsound chains are dropped; the first claimant keeps a shared one.
    if (i == 5 || i == 8) expected.Notes.clear();
    if (i == 7) expected.Notes = Motor(8).Notes;
    if (i == 10) expected.Photo.clear();
    EXPECT_EQ(Read(*table, i), expected) << i;
  }
}

}  // namespace
}  // namespace tdb::basetable_test
