/*
 * Checks a foreign key and a transaction that both span two tables reached through one catalog.
 * The fixture creates makers first, then motors with a foreign key to it, opens motors by path and
 * looks makers up by name. Both tests then work on the raw table pointers, while the transactions
 * are begun and ended on the catalog. The append helpers return AppendRecord's result, which the
 * tests read as the new record number or a negative refusal code, so a maker has to be appended
 * before a motor can name it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/engine/tables/BaseTableFixture.h"

namespace tdb {
namespace {

namespace df = datafile_test;

// Makers and the motors that refer to them by MakerNo, made and opened
// through a catalog.
class CatalogTables : public basetable_test::BaseTableFixture {
 protected:
  void SetUp() override {
    BaseTableFixture::SetUp();
    const TTdbNamedDefs none;
    basetable_test::TSchema makers;
    df::AddRecordId(makers, u"Nr", 6);
    df::AddString(makers, u"Name", 1, 40, u"", false, 6);
    // The foreign key of motors names this column as its target.
    makers.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Nr", true));
    ASSERT_EQ(FCatalog.CreateTable(Path(u"makers.tdbt"), u"", temNone, u"", 6, 100, makers.Columns,
                                   makers.Keys, none, none, none),
              0);
    basetable_test::TSchema motors;
    df::AddRecordId(motors, u"Id", 6);
    df::Add(motors, u"MakerNo", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    df::Add(motors, u"Notes", df::Type(kTdbColMemo, false, 6));
    motors.ForeignKeys.Add(
        TTdbForeignKeyDef::CreateStr(u"ToMaker", u"MakerNo", u"makers", u"Nr", traNone, traNone));
    ASSERT_EQ(FCatalog.CreateTable(Path(u"motors.tdbt"), u"", temNone, u"", 6, 100, motors.Columns,
                                   none, none, motors.ForeignKeys, none),
              0);
    const int16_t idx = FCatalog.OpenTable(Path(u"motors.tdbt"), u"", 15, false, false, false);
    ASSERT_GE(idx, 1) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    Motors = dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(idx));
    // Makers is not opened by its own path here. It is looked up by name once motors is open, and
    // the check below stops the setup if the catalog does not hold it.
    Makers = dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(FCatalog.FindRltnIdx(u"makers")));
    ASSERT_NE(Makers, nullptr);
  }
  // Sets no field by hand: Nr is a record id, so the table numbers the makers, 1 and then 2 in
  // these tests.
  int32_t AppendMaker() {
    std::vector<uint8_t> rec(static_cast<size_t>(Makers->RecordSize()), 0);
    EXPECT_EQ(Makers->InitRecord(rec, true), 0);
    return Makers->AppendRecord(rec, nullptr);
  }
  // Field numbers count from 1: Id is 1, MakerNo 2 and Notes 3. The memo text is not put into the
  // record buffer but travels beside it in the blob list.
  int32_t AppendMotor(int32_t MakerNo, std::string Notes) {
    std::vector<uint8_t> rec(static_cast<size_t>(Motors->RecordSize()), 0);
    EXPECT_EQ(Motors->InitRecord(rec, true), 0);
    Motors->SetInt32(rec, 2, MakerNo, false);
    TTdbBlobDataList blobs(1);
    blobs[0].FieldNo = 3;
    blobs[0].AnsiData = std::move(Notes);
    return Motors->AppendRecord(rec, &blobs);
  }

  TTdbCatalog FCatalog{FSession.Services};
  TTdbBaseTable* Motors = nullptr;
  TTdbBaseTable* Makers = nullptr;
};

using Constraints = CatalogTables;
using Transactions = CatalogTables;

TEST_F(Constraints, ChildNeedsItsParentThroughTheCatalog) {
  // Makers is still empty, so number 1 has no parent. The refused row uses up no number either:
  // the next motor that goes in becomes record 1.
  EXPECT_EQ(AppendMotor(1, "orphan"), -179);
  EXPECT_EQ(Motors->RecordCount(), 0);
  ASSERT_EQ(AppendMaker(), 1);
  EXPECT_EQ(AppendMotor(1, "child"), 1);
  // The referenced maker stays.
  std::vector<uint8_t> maker(static_cast<size_t>(Makers->RecordSize()), 0);
  // DeleteRecord takes the record's contents as well as its number, so the maker is read first.
  ASSERT_EQ(Makers->ReadRecord(1, maker), 0);
  EXPECT_EQ(Makers->DeleteRecord(maker, 1), -180);
  EXPECT_EQ(Makers->RecordCount(), 1);
}

TEST_F(Transactions, EndingTheTransactionCommitsOrRollsBackEveryTable) {
  ASSERT_EQ(AppendMaker(), 1);
  ASSERT_EQ(AppendMotor(1, "kept"), 1);

  ASSERT_EQ(FCatalog.BeginTransaction(), 0);
  ASSERT_EQ(AppendMaker(), 2);
  // Maker 2 exists only inside the open transaction, so the foreign key check has to see rows that
  // are not committed yet.
  ASSERT_EQ(AppendMotor(2, "dropped"), 2);
  ASSERT_EQ(FCatalog.EndTransaction(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(Makers->RecordCount(), 1);
  EXPECT_EQ(Motors->RecordCount(), 1);
  EXPECT_FALSE(Motors->HasRedoLog());

  ASSERT_EQ(FCatalog.BeginTransaction(), 0);
  // The result is 2 again because the rollback gave back the number that the dropped motor had
  // held.
  ASSERT_EQ(AppendMotor(1, "committed"), 2);
  ASSERT_EQ(FCatalog.EndTransaction(true), 0);
  EXPECT_EQ(Motors->RecordCount(), 2);
  // Gone, or cut back to its 8-byte start for the table's next transaction.
  const std::filesystem::path log =
      dwUtf16ToUtf8(FSession.Fs.ExpandFileName(Motors->RedoLogBaseName() + u".tdbr"));
  EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 8);
  std::vector<uint8_t> rec(static_cast<size_t>(Motors->RecordSize()), 0);
  // Record number 2 was used twice, so the memo text is what shows that the committed row is
  // stored and not the rolled-back one.
  ASSERT_EQ(Motors->ReadRecord(2, rec), 0);
  std::string notes;
  ASSERT_EQ(Motors->ReadRecordMemoString(rec, 3, notes, -1, false), 0);
  EXPECT_EQ(notes, "committed");
}

}  // namespace
}  // namespace tdb
