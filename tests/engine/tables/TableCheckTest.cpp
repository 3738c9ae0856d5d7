// The base table's maintenance: the storage check and its report rows,
// index deletion and renaming, the table rename and emptying the table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "tests/engine/tables/BaseTableFixture.h"
#include "tests/engine/tables/CheckReport.h"
#include "tests/engine/tables/StubRelation.h"

namespace tdb::basetable_test {
namespace {

using tdb_test::MemoryRelation;

// Motors with a record id, a name and a memo, the user index ByName, and
// records written straight into the data file behind the table's back (as
// another program or a crash would leave them).
class MaintenanceFixture : public BaseTableFixture {
 protected:
  // Column numbers follow this list from 1: Id is 1, Name is 2 and Notes is 3, the literals the
  // tests pass to GetFieldPos, SetAsStringW and ReadRecordMemoString. A new column belongs at the
  // end, or those literals shift.
  std::u16string DefineMotors() {
    TTableDefs defs;
    defs.Indexes.emplace_back(u"ByName", u"Name");
    return DefineTable(u"motors.tdbt", {{u"Id", 9, 1}, {u"Name", 1, 40}, {u"Notes", 7}}, defs);
  }

  // Appends records named Names to the closed table at Path through its
  // data file, leaving its indexes as they were.
  // MemoBlock: the block index every new record's memo points at.
  void AddRecords(const std::u16string& Path, std::initializer_list<const char16_t*> Names,
                  int32_t MemoBlock = 0) {
    // Works in two phases. The records are built while the table is open, because record size,
    // field positions and string conversion come from it. They are inserted after the close,
    // through the data file alone, so no index learns of them.
    std::vector<std::vector<uint8_t>> records;
    {
      auto table = Table(FSession, Path);
      ASSERT_EQ(table->Open(false), 0);
      // Ids carry on after the existing rows: with Alpha and Beta present, Gamma gets 3. This
      // relies on the ids in the file running from 1 without gaps.
      int32_t id = table->RecordCount() + 1;
      for (const char16_t* name : Names) {
        std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()), 0);
        TdwMemory::WriteInt32(record.data(), table->GetFieldPos(1), id++);
        table->SetAsStringW(record, 2, false, name);
        TdwMemory::WriteInt32(record.data(), table->GetFieldPos(3), MemoBlock);
        records.push_back(std::move(record));
      }
      ASSERT_EQ(table->Close(), 0);
    }
    EditHeapDataFile(Path, [&](TTdbHeapDataFile& File) {
      for (auto& record : records)
        EXPECT_GE(File.InsertRecord(record), 1);
    });
  }

  std::unique_ptr<TTdbBaseTable> OpenMotors(const std::u16string& Path, uint16_t Rights = 15) {
    auto table = OpenOnClock(FSession, Path, Rights);
    // This has to be EXPECT, since gtest's fatal assertions do not compile in a function that
    // returns a value. A failed Setup is recorded with the session's message and the table is
    // still handed back.
    EXPECT_EQ(table->Setup(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    return table;
  }

  std::unique_ptr<MemoryRelation> Report() { return CheckReport(FSession.Services); }
  static std::vector<std::string> Rows(MemoryRelation& Report) { return CheckReportRows(Report); }

  // Check must return 0 even when it finds damage or Progress stops it, so callers judge the
  // outcome by the rows and not by the return code.
  std::vector<std::string> CheckRows(TTdbBaseTable& Table, const TTdbProgressFunc& Progress = {}) {
    auto report = Report();
    EXPECT_EQ(Table.Check(*report, Progress), 0);
    return Rows(*report);
  }
};

using TableCheck = MaintenanceFixture;
using IndexMaintenance = MaintenanceFixture;

TEST_F(TableCheck, CleanTableWritesNoRows) {
  const std::u16string path = DefineMotors();
  auto table = OpenMotors(path);
  ASSERT_EQ(table->RegenIndex({}), 0);
  EXPECT_TRUE(CheckRows(*table).empty());
}

TEST_F(TableCheck, IndexMissingARecordIsReported) {
  const std::u16string path = DefineMotors();
  AddRecords(path, {u"Alpha", u"Beta"});
  {
    // The regeneration brings in Alpha and Beta, which AddRecords kept from the indexes. The clean
    // check then shows that the rows found later come from Gamma alone.
    auto table = OpenMotors(path);
    ASSERT_EQ(table->RegenIndex({}), 0);
    EXPECT_TRUE(CheckRows(*table).empty());
    ASSERT_EQ(table->Close(), 0);
  }
  AddRecords(path, {u"Gamma"});
  auto table = OpenMotors(path);
  // Three records now face indexes holding two entries, so both the count and the coverage of each
  // index are off.
  const std::vector<std::string> rows = CheckRows(*table);
  // Every index lacks the third record: each says so twice.
  for (const char* index : {"ByName", "sys_Inr"}) {
    const std::string prefix = std::string("motors|Index|") + index + "|";
    EXPECT_NE(std::find(rows.begin(), rows.end(), prefix + "2|Index has wrong number of items"),
              rows.end())
        << index << " " << ::testing::PrintToString(rows);
    EXPECT_NE(
        std::find(rows.begin(), rows.end(), prefix + "1|Index does not include all table records"),
        rows.end())
        << index;
  }
  // The two entries present are still in order, so a missing record must not be reported as a
  // sorting fault as well.
  for (const std::string& row : rows)
    EXPECT_EQ(row.find("sorted"), std::string::npos) << row;
}

TEST_F(TableCheck, ProgressAnsweringOneEndsTheCheck) {
  const std::u16string path = DefineMotors();
  AddRecords(path, {u"Alpha"});
  auto table = OpenMotors(path);
  std::vector<std::pair<int32_t, int32_t>> calls;
  // The callback answers 1 on its first call, and the check must not call it again.
  const std::vector<std::string> rows = CheckRows(*table, [&](int32_t Step, int32_t Steps) {
    calls.emplace_back(Step, Steps);
    return int16_t{1};
  });
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].first, 1);
  // The total announced is one step for each index plus one more. The first step is the memo
  // check, as the row below shows.
  EXPECT_EQ(calls[0].second, 1 + table->IndexCount());
  // Alpha is missing from the indexes here, as no regeneration was done. That no index row appears
  // shows that the check stopped before reaching them.
  EXPECT_EQ(rows, std::vector<std::string>{"motors|Blob|Memo|0|user terminated table analysis"});
}

TEST_F(TableCheck, MemoChainDamageIsReported) {
  const std::u16string path = DefineMotors();
  AddRecords(path, {u"Alpha"});
  auto table = OpenMotors(path);
  auto report = Report();
  // Without records pointing into it the memo file is clean.
  EXPECT_EQ(table->CheckBlockedBinaryFile(*report, 7), 2);
  EXPECT_EQ(table->CheckBlockedBinaryFile(*report, 11), 2);  // no blob file
  EXPECT_TRUE(report->Records.empty());
  // The table must be closed first, because AddRecords opens it itself and then edits the data
  // file directly.
  table->Close();
  AddRecords(path, {u"Beta"}, 77);  // far beyond the memo file
  table = OpenMotors(path);
  // The result tells the cases apart: 2 came with no rows above, 3 comes with a row. The report
  // was empty until now, so the comparison can be exact.
  EXPECT_EQ(table->CheckBlockedBinaryFile(*report, 7), 3);
  EXPECT_EQ(Rows(*report),
            std::vector<std::string>{"motors|Blob|Memo|2|Record 2, field Notes - Points to "
                                     "non-existing block."});
}

TEST_F(TableCheck, MemoBlockSharedByTwoRecordsIsReported) {
  const std::u16string path = DefineMotors();
  // Holds the first block of a chain written straight into the memo file. Records store this
  // number in their memo column, so two records given the same number share one chain.
  int32_t block = 0;
  {
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), FSession.Fs,
                                                       FSession.Services.SessionHdl());
    storage->SetName(Path(u"motors.tdbm"));
    TTdbMemoFile memo(std::move(storage));
    memo.SetVersion(6);
    ASSERT_EQ(memo.Open(false, false), 0);
    block = memo.WriteString(0, std::string(300, 'm'));  // a chain of several blocks
    ASSERT_GT(block, 0);
    ASSERT_EQ(memo.Flush(), 0);
    memo.Close();
  }
  AddRecords(path, {u"Alpha"}, block);
  {
    auto table = OpenMotors(path);
    auto report = Report();
    // One owner is sound: the chain lies inside the file and Alpha alone points at it.
    EXPECT_EQ(table->CheckBlockedBinaryFile(*report, 7), 2);
    EXPECT_TRUE(report->Records.empty());
    table->Close();
  }
  AddRecords(path, {u"Beta"}, block);
  auto table = OpenMotors(path);
  auto report = Report();
  // Beta now claims the same chain. Record 2 gets the blame and record 1 none, so the first record
  // to reach a block counts as its owner.
  EXPECT_EQ(table->CheckBlockedBinaryFile(*report, 7), 3);
  EXPECT_EQ(Rows(*report), std::vector<std::string>{
                               "motors|Blob|Memo|2|Record 2, field Notes - Block is used twice."});
}

// ---------------------------------------------------------------------------
// Indexes

TEST_F(IndexMaintenance, DeleteIndexNeedsRightsAndAFreeIndex) {
  const std::u16string path = DefineMotors();
  auto table = OpenMotors(path);
  // The slot number is taken once and used again after the table is closed and reopened, so it has
  // to stay the same across openings.
  const int16_t byName = table->GetIndexNo(u"ByName");
  const int16_t inr = table->GetIndexNo(u"sys_Inr");
  ASSERT_GE(byName, 0);
  ASSERT_GE(inr, 0);
  EXPECT_EQ(table->DeleteIndex(static_cast<TTdbIndexNo>(inr)), -34);  // automatic
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbePermissionDenied);
  table->Close();

  // 7 is the default 15 without the bit of value 8. Even a user index is then refused with the
  // same -34 as the automatic one.
  auto readOnly = OpenMotors(path, 7);  // no index rights
  EXPECT_EQ(readOnly->DeleteIndex(static_cast<TTdbIndexNo>(byName)), -34);
  readOnly->Close();

  table = OpenMotors(path);
  TdwOSFileSystem fs;
  // An index file is named after its table, then an exclamation mark, the index name and the
  // ending.
  const std::u16string file = Path(u"motors!ByName.tdbi");
  ASSERT_TRUE(fs.FileExists(file));
  EXPECT_EQ(table->DeleteIndex(static_cast<TTdbIndexNo>(byName)), 0);
  EXPECT_FALSE(fs.FileExists(file));
  // A negative number means that no index has this name.
  EXPECT_LT(table->GetIndexNo(u"ByName"), 0);
  table->Close();
  // Gone from the header too.
  table = OpenMotors(path);
  EXPECT_LT(table->GetIndexNo(u"ByName"), 0);
}

TEST_F(IndexMaintenance, RenamedIndexIsFoundUnderItsNewNameAfterReopening) {
  const std::u16string path = DefineMotors();
  AddRecords(path, {u"Alpha", u"Beta"});
  auto table = OpenMotors(path);
  const auto byName = static_cast<TTdbIndexNo>(table->GetIndexNo(u"ByName"));
  // AddRecords left both names out of the indexes. The index is filled before the rename and not
  // rebuilt afterwards, so the clean check at the end shows that the entries moved with the file.
  ASSERT_EQ(table->RegenIndex({}), 0);
  EXPECT_EQ(table->RenameIndex(byName, u"Names"), 0);
  table->Close();
  TdwOSFileSystem fs;
  EXPECT_FALSE(fs.FileExists(Path(u"motors!ByName.tdbi")));
  EXPECT_TRUE(fs.FileExists(Path(u"motors!Names.tdbi")));
  table = OpenMotors(path);
  EXPECT_LT(table->GetIndexNo(u"ByName"), 0);
  ASSERT_GE(table->GetIndexNo(u"Names"), 0);
  EXPECT_TRUE(CheckRows(*table).empty());
}

TEST_F(IndexMaintenance, RenameOntoAnExistingFileFailsAndKeepsTheIndex) {
  const std::u16string path = DefineMotors();
  auto table = OpenMotors(path);
  const auto byName = static_cast<TTdbIndexNo>(table->GetIndexNo(u"ByName"));
  // The directory in the way cannot be replaced by a file.
  ASSERT_TRUE(std::filesystem::create_directory(FDir.Path() + "/motors!Taken.tdbi"));
  EXPECT_EQ(table->RenameIndex(byName, u"Taken"), -3);
  // After the failure the index must answer to its old name in its old slot, so the in-memory name
  // may not change ahead of the file.
  EXPECT_EQ(table->GetIndexNo(u"ByName"), byName);
}

TEST_F(IndexMaintenance, DecodeAccessNameTable) {
  const std::u16string path = DefineMotors();
  auto table = OpenMotors(path);
  const int16_t byName = table->GetIndexNo(u"ByName");
  // Two fixed names map to negative numbers, and an index name maps to its slot. Each comes in two
  // spellings to show that case does not matter.
  struct {
    const char16_t* Access;
    int16_t Expected;
  } cases[] = {{u"Markierung", -2}, {u"MARKIERUNG", -2}, {u"Nummer", -1},
               {u"nummer", -1},     {u"ByName", byName}, {u"byname", byName}};
  for (const auto& c : cases)
    EXPECT_EQ(table->DecodeAccessName(c.Access), c.Expected) << dwUtf16ToUtf8(c.Access);
}

TEST_F(IndexMaintenance, ClearDatEmptiesRecordsAndIndexesWhateverTheRights) {
  // The second round opens without index rights. DeleteIndex is refused with those rights, but
  // emptying the table must still clear its indexes.
  for (uint16_t rights : {uint16_t{15}, uint16_t{7}}) {
    SCOPED_TRACE(rights);
    const std::u16string path = DefineMotors();
    AddRecords(path, {u"Alpha", u"Beta", u"Gamma"});
    {
      auto table = OpenMotors(path);
      ASSERT_EQ(table->RegenIndex({}), 0);
      table->Close();
    }
    auto table = OpenMotors(path, rights);
    // The result is the number of records removed, here the three added above.
    EXPECT_EQ(table->ClearDat(), 3);
    EXPECT_EQ(table->RecordCount(), 0);
    // No index keeps a key of a record that is gone.
    for (int16_t i = table->FirstIndexNo(); i <= table->LastIndexNo(); ++i) {
      const auto slot = static_cast<TTdbIndexNo>(i);
      // The range from first to last slot is inclusive and may hold slots without a file, which
      // are skipped.
      if (table->GetIndexFile(slot) == nullptr) continue;
      ASSERT_TRUE(table->CheckIndexOpen(slot, false));
      EXPECT_EQ(table->GetIndexFile(slot)->ItemCount(), 0) << i;
    }
    EXPECT_TRUE(CheckRows(*table).empty());
    table->Close();
    // The next round defines motors again in the same directory, so the files of this round must
    // go, after the table has been closed.
    std::filesystem::remove_all(FDir.Path());
    std::filesystem::create_directory(FDir.Path());
  }
}

// The record ids start again at 1, and the emptied memo file takes new
// values, also after the table was opened again.
TEST_F(IndexMaintenance, ClearDatRestartsTheRecordIds) {
  const std::u16string path = DefineMotors();
  // Appends one record with a memo and returns its id. SetAutoNum has to run before AppendRecord
  // so that the stored record carries the id, which is then read back from the same buffer.
  auto append = [](TTdbBaseTable& Table, const char16_t* Name, const std::string& Notes) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
    Table.InitRecord(rec, false);
    Table.SetAsStringW(rec, 2, false, Name);
    TTdbBlobDataList blobs(1);
    blobs[0].FieldNo = 3;
    blobs[0].AnsiData = Notes;
    EXPECT_EQ(Table.SetAutoNum(rec), 0);
    EXPECT_GT(Table.AppendRecord(rec, &blobs), 0);
    int32_t id = 0;
    Table.GetRecordId(rec, id);
    return id;
  };
  auto notes = [](TTdbBaseTable& Table, int32_t RecNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
    EXPECT_EQ(Table.ReadRecord(RecNo, rec), 0);
    std::string text;
    EXPECT_EQ(Table.ReadRecordMemoString(rec, 3, text, -1, false), 0);
    return text;
  };
  {
    auto table = OpenMotors(path);
    // Long memos fill the memo file first, so that emptying it has something to discard.
    for (const char16_t* name : {u"Alpha", u"Beta", u"Gamma"})
      append(*table, name, std::string(900, 'n'));
    ASSERT_EQ(table->ClearDat(), 3);
    // Three ids were used, so without the reset the next would be 4.
    EXPECT_EQ(table->ReadNextRecordId(), 1);
    EXPECT_EQ(append(*table, u"Delta", "first after emptying"), 1);
    EXPECT_EQ(notes(*table, 1), "first after emptying");
    EXPECT_EQ(table->Close(), 0);
  }
  auto table = OpenMotors(path);
  // Id 2 after reopening shows that the restarted counter was saved. Reading both memos then shows
  // that the second value did not overwrite the first.
  EXPECT_EQ(append(*table, u"Eps", "second"), 2);
  EXPECT_EQ(notes(*table, 1), "first after emptying");
  EXPECT_EQ(notes(*table, 2), "second");
  EXPECT_TRUE(CheckRows(*table).empty());
}

TEST_F(IndexMaintenance, RenamedTableOpensUnderItsNewNameWithItsIndexes) {
  const std::u16string path = DefineMotors();
  AddRecords(path, {u"Alpha", u"Beta"});
  // The tests that rename a table add 256 to the default rights of 15.
  auto table = OpenMotors(path, 15 | 256);
  ASSERT_EQ(table->RegenIndex({}), 0);
  ASSERT_EQ(table->Rename(u"engines"), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(table->FileName(), Path(u"engines.tdbt"));
  // The table stays open across the rename and goes on working under its new name.
  EXPECT_EQ(table->RecordCount(), 2);
  table->Close();
  TdwOSFileSystem fs;
  for (const char16_t* name :
       {u"engines.tdbt", u"engines.tdbm", u"engines!ByName.tdbi", u"engines!sys_Inr.tdbi"})
    EXPECT_TRUE(fs.FileExists(Path(name))) << dwUtf16ToUtf8(name);
  for (const char16_t* name : {u"motors.tdbt", u"motors.tdbm", u"motors!ByName.tdbi"})
    EXPECT_FALSE(fs.FileExists(Path(name))) << dwUtf16ToUtf8(name);
  table = OpenMotors(Path(u"engines.tdbt"));
  EXPECT_EQ(table->RecordCount(), 2);
  EXPECT_TRUE(CheckRows(*table).empty());
}

TEST_F(IndexMaintenance, TableRenameThatFailsPartWayIsRolledBack) {
  const std::u16string path = DefineMotors();
  AddRecords(path, {u"Alpha"});
  auto table = OpenMotors(path, 15 | 256);
  ASSERT_EQ(table->RegenIndex({}), 0);
  // The memo file cannot take its new name: a directory holds it.
  ASSERT_TRUE(std::filesystem::create_directory(FDir.Path() + "/engines.tdbm"));
  // The entry inside keeps the directory from being empty, so a plain remove cannot clear it out
  // of the way.
  std::filesystem::create_directory(FDir.Path() + "/engines.tdbm/x");
  EXPECT_EQ(table->Rename(u"engines"), -3);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeFileWriteError);
  // After the failed rename the same object must still be open, under its old path and with its
  // record.
  EXPECT_EQ(table->FileName(), path);
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->RecordCount(), 1);
  table->Close();
  TdwOSFileSystem fs;
  EXPECT_TRUE(fs.FileExists(path));
  // No data file may be left under the new name, whatever had been renamed before the memo file
  // failed.
  EXPECT_FALSE(fs.FileExists(Path(u"engines.tdbt")));
  table = OpenMotors(path);
  EXPECT_TRUE(CheckRows(*table).empty());
}

// Below level 4 a temporary index is named after its table. One in use
// (kept through the close) takes the new table's name, or keeps its own in
// the header and on disk when the rename is rolled back; an unused one is
// dropped and leaves no file behind.
TEST_F(IndexMaintenance, TemporaryIndexesFollowTheTableRenameBelowLevelFour) {
  struct TCase {
    bool Fails;
    bool InUse;
    const char16_t* From;
    const char16_t* To;
  };
  for (const TCase& c :
       {TCase{false, true, u"motors", u"engines"}, TCase{true, true, u"pumps", u"fans"},
        TCase{false, false, u"drives", u"gears"}}) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.From));
    const std::u16string from = std::u16string(c.From) + u".$01";
    const std::u16string to = std::u16string(c.To) + u".$01";
    // The name the index should bear if it survives: engines.$01 after the successful rename,
    // pumps.$01 after the rollback. In the third case gears.$01 must not exist at all.
    const std::u16string kept = c.Fails ? from : to;
    const std::u16string path =
        DefineTable(std::u16string(c.From) + u".dat", {{u"Name", 1, 40}, {u"Code", 1, 10}}, {}, 3);
    std::vector<std::string> heard;
    tdb_test::RecordingListener user("user", heard);
    {
      auto table = OpenMotors(path, 15 | 256);
      // Asking for an index on Name and Code with the create option makes the temporary one, which
      // is then looked up by its table-based name, such as motors.$01.
      ASSERT_GE(table->FindIndex(u"Name,Code", TdbOptionBit(tifoCreate)), 0);
      user.UsedIndex = static_cast<TTdbIndexNo>(table->GetIndexNo(from));
      ASSERT_GE(user.UsedIndex, 0);
      // The listener names the slot it uses before it is registered. This is what marks the index
      // as in use, and the third case leaves it out.
      if (c.InUse) table->AddAccessor(&user);
      // The data file cannot take its new name: a directory holds it.
      if (c.Fails) {
        ASSERT_TRUE(std::filesystem::create_directories(FDir.Path() + "/" + dwUtf16ToUtf8(c.To) +
                                                        ".dat/x"));
      }
      EXPECT_EQ(table->Rename(c.To), c.Fails ? -3 : 0);
      // Checked while the table is still open: an unused index must be gone once the rename
      // returns, not just after the close.
      EXPECT_EQ(table->GetIndexNo(kept) >= 0, c.InUse);
      ASSERT_EQ(table->Close(), 0);
      // The listener is removed after the close, because the index has to count as in use while
      // the table closes.
      if (c.InUse) table->RemoveAccessor(&user);
    }
    TdwOSFileSystem fs;
    EXPECT_EQ(fs.FileExists(Path(kept)), c.InUse);
    // The opposite name must have no file: motors.$01 after a success, fans.$01 after the
    // rollback.
    EXPECT_FALSE(fs.FileExists(Path(c.Fails ? to : from)));
    auto table =
        OpenMotors(Path((c.Fails ? std::u16string(c.From) : std::u16string(c.To)) + u".dat"));
    // The slot comes from the header's list of names.
    const int16_t temp = table->GetIndexNo(kept);
    EXPECT_EQ(temp >= 0, c.InUse);
    EXPECT_LT(table->GetIndexNo(c.Fails ? to : from), 0);
    // A name in the header is not enough, so the index file behind the slot must open too.
    if (temp >= 0) {
      EXPECT_TRUE(table->CheckIndexOpen(static_cast<TTdbIndexNo>(temp), false));
    }
    EXPECT_TRUE(CheckRows(*table).empty());
  }
}

}  // namespace
}  // namespace tdb::basetable_test
