/*
 * Tests creating, altering and copying tables through a catalog, checking return codes, the rows
 * read back, and which files are left in the test folder. Most tests build the same small table
 * through the fixture, take copies of its column definitions and of the transfer vector that pairs
 * old field numbers with new ones, edit those copies, and hand them to AlterTable. The table keeps
 * its slot number throughout, so relations are looked up again by that number after a restructure.
 * The later tests call CreateTable directly and look at naming, refusals and the extra tables made
 * for relation columns.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/engine/query/catalog/ColumnCopies.h"
#include "tests/engine/query/catalog/CursorFixture.h"
#include "tests/engine/query/sql/SqlScriptFixture.h"
#include "tests/engine/tables/BaseTableFixture.h"

namespace tdb {
namespace {

using basetable_test::TSchema;
namespace df = datafile_test;
namespace fs = std::filesystem;

// A motor register: Id (record id), Name (indexed by "ByName"), Power and
// Maker, filled with rows "M<i>", i * 10, "Mk<i>".
class TableRestructure : public basetable_test::BaseTableFixture {
 protected:
  // Built from the services of the inherited session, so it is constructed after that session and
  // destroyed before it.
  TTdbCatalog FCatalog{FSession.Services};
  // An empty list passed wherever a table has no keys, checks, foreign keys or indexes. It is
  // const because many calls share it.
  const TTdbNamedDefs FNone;

  std::string LastError() const { return dwUtf16ToUtf8(FSession.Services.LastErrorMsg()); }
  // Name is relative to the test folder and needs its extension. Path with an empty name gives the
  // folder itself, which other tests use to list it.
  bool OnDisk(std::u16string_view Name) const { return fs::exists(dwUtf16ToUtf8(Path(Name))); }

  // Creates, opens and fills the table, and answers its slot. A failed create answers a negative
  // code and a failed open a value below 1, so callers check both with one "at least 1" test. The
  // parameter Rows is a count here and hides the method of that name.
  int16_t CreateMotors(const char16_t* Name, int16_t Level, int32_t Rows) {
    TSchema schema;
    df::AddRecordId(schema, u"Id", Level);
    df::AddString(schema, u"Name", 1, 40, u"", true, Level);
    df::Add(schema, u"Power", df::Type(kTdbColLongInt, true, Level), kTdbColOptNullable);
    df::AddString(schema, u"Maker", 1, 20, u"", true, Level);
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByName", u"Name", false, false));
    const std::u16string path = Path(Name);
    if (const int16_t made = FCatalog.CreateTable(path, u"", temNone, u"", Level, 100,
                                                  schema.Columns, FNone, FNone, FNone, indexes);
        made < 0)
      return made;
    const int16_t idx = FCatalog.OpenTable(path, u"", 15, true, false, false);
    if (idx < 1) return idx;
    // The accessor lives only until this function returns. One still alive on the table would make
    // a later Alter answer -175.
    TTdbAccessor acc(*FCatalog.GetRelation(idx), u"Fill");
    for (int32_t i = 1; i <= Rows; ++i) {
      const std::u16string n = dwUtf8ToUtf16(std::to_string(i));
      // EXPECT is used because an ASSERT can only return from a void function. Field 1, the record
      // id, is never set here: the table numbers the records itself, starting with 1.
      EXPECT_EQ(acc.Append(), 0);
      acc.SetAsStringW(2, u"M" + n, false);
      acc.SetAsStringW(3, dwUtf8ToUtf16(std::to_string(i * 10)), false);
      acc.SetAsStringW(4, u"Mk" + n, false);
      EXPECT_EQ(acc.Post(), 0) << LastError();
    }
    return idx;
  }

  // One text per record with the fields joined by "|", such as "1|M1|10|Mk1". An empty field
  // leaves nothing between its bars.
  std::vector<std::string> Rows(int16_t RltnIdx) {
    return RowTexts(*FCatalog.GetRelation(static_cast<TTdbRltnIdx>(RltnIdx)));
  }

  // The table's columns, copied.
  void CopyColumns(int16_t RltnIdx, TTdbColumnDefs& Columns, TTdbTransferVector& Transfer) {
    // The qualification is needed: inside the class the plain name would find this method, not the
    // free function.
    catalog_test::CopyColumns(*FCatalog.GetRelation(RltnIdx), Columns, Transfer);
  }

  // Alters the table in place with the fixture's usual settings. Answers 0 on success and a
  // negative code on refusal or failure. Keys is a pointer so that it can be left out, in which
  // case the empty list is used.
  int16_t Alter(int16_t RltnIdx, const TTdbColumnDefs& Columns, TTdbTransferVector& Transfer,
                int16_t Level = 6, const TTdbProgressFunc& Progress = {},
                const TTdbNamedDefs* Keys = nullptr) {
    return FCatalog.AlterTable(static_cast<TTdbRltnIdx>(RltnIdx), u"", temNone, u"", Level, 100,
                               Columns, Keys != nullptr ? *Keys : FNone, FNone, FNone, Transfer,
                               Progress);
  }
};

TEST_F(TableRestructure, TransferReportsProgressAndCopiesByName) {
  const int16_t from = CreateMotors(u"motors.tdbt", 6, 250);
  ASSERT_GE(from, 1) << LastError();
  // The target has the shared columns in another order and a record id under another name, so a
  // copy by position would put the makers into Name.
  TSchema schema;
  df::AddRecordId(schema, u"Nr", 6);
  df::AddString(schema, u"Maker", 1, 20, u"", true, 6);
  df::AddString(schema, u"Name", 1, 40, u"", true, 6);
  ASSERT_EQ(FCatalog.CreateTable(Path(u"copy.tdbt"), u"", temNone, u"", 6, 100, schema.Columns,
                                 FNone, FNone, FNone, FNone),
            0);
  const int16_t to = FCatalog.OpenTable(Path(u"copy.tdbt"), u"", 15, true, false, false);
  ASSERT_GE(to, 1);

  TTdbTransferVector vector;
  FCatalog.GetTakeOver(static_cast<TTdbRltnIdx>(from), static_cast<TTdbRltnIdx>(to), vector, false);
  ASSERT_EQ(vector.Size, 2);  // the record-id column stays out
  // FieldNos[0] holds the source field numbers in the order of the target columns: Maker is field
  // 4 of the source and Name is field 2.
  EXPECT_EQ(vector.FieldNos[0][0], 4);
  EXPECT_EQ(vector.FieldNos[1][0], 2);

  std::vector<std::pair<int32_t, int32_t>> calls;
  const int32_t copied =
      FCatalog.TransferRelation(static_cast<TTdbRltnIdx>(from), static_cast<TTdbRltnIdx>(to),
                                &vector, nullptr, false, [&](int32_t Achieved, int32_t Total) {
                                  calls.emplace_back(Achieved, Total);
                                  return int16_t{0};
                                });
  EXPECT_EQ(copied, 250) << LastError();
  // Worked out for 250 records: one call at the start, 125 calls for 2, 4, ... 250, and one
  // closing call, which makes 127. The total is therefore reported twice at the end.
  ASSERT_EQ(calls.size(), 127u);  // (0, T), every 2 records read, (T, T)
  EXPECT_EQ(calls.front(), std::make_pair(0, 250));
  EXPECT_EQ(calls[1], std::make_pair(2, 250));
  EXPECT_EQ(calls.back(), std::make_pair(250, 250));
  const std::vector<std::string> rows = Rows(to);
  ASSERT_EQ(rows.size(), 250u);
  // Index 6 is the seventh record. Maker now stands before Name, as the target declares them.
  EXPECT_EQ(rows[6], "7|Mk7|M7");

  // A stop by the callback answers 0.
  EXPECT_EQ(
      FCatalog.TransferRelation(
          static_cast<TTdbRltnIdx>(from), static_cast<TTdbRltnIdx>(to), &vector, nullptr, false,
          [](int32_t Achieved, int32_t) { return static_cast<int16_t>(Achieved >= 10 ? 1 : 0); }),
      0);
}

TEST_F(TableRestructure, DroppingTheSecondOfFourColumnsShiftsTheRest) {
  const int16_t idx = CreateMotors(u"motors.tdbt", 6, 3);
  ASSERT_GE(idx, 1) << LastError();
  TTdbColumnDefs columns;
  TTdbTransferVector transfer;
  CopyColumns(idx, columns, transfer);
  // The list counts from 0 while field numbers count from 1, so this removes Name, which is field
  // 2.
  columns.Delete(1);
  // The copied vector still pairs the dropped column, so it is built anew. Row 0 holds the old
  // numbers and row 1 the new ones: old field 3, Power, becomes field 2, and old field 4, Maker,
  // becomes field 3.
  transfer = {};
  transfer.Size = 3;
  transfer.FieldNos[0] = {1, 3, 4};
  transfer.FieldNos[1] = {1, 2, 3};
  // The index on the dropped column cannot come along: drop it first.
  auto* table = dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(idx));
  ASSERT_EQ(table->DeleteIndex(table->GetIndexNo(u"ByName")), 0) << LastError();

  ASSERT_EQ(Alter(idx, columns, transfer), 0) << LastError();
  TTdbRelation* altered = FCatalog.GetRelation(idx);  // the same slot
  ASSERT_NE(altered, nullptr);
  EXPECT_EQ(altered->ColumnCount(), 3);
  EXPECT_EQ(altered->GetFieldName(2), u"Power");
  // The values show that the pairs were followed: had the fields simply been taken in order, "M1"
  // would stand where 10 is expected.
  EXPECT_EQ(Rows(idx), (std::vector<std::string>{"1|10|Mk1", "2|20|Mk2", "3|30|Mk3"}));
  // The leading "~" marks the temporary table that a restructure fills before it takes over the
  // old name.
  EXPECT_FALSE(OnDisk(u"~motors.tdbt"));
}

TEST_F(TableRestructure, RenamedColumnsKeepTheirIndexAndRecordIds) {
  const int16_t idx = CreateMotors(u"motors.tdbt", 6, 3);
  ASSERT_GE(idx, 1) << LastError();
  TTdbColumnDefs columns;
  TTdbTransferVector transfer;
  CopyColumns(idx, columns, transfer);
  // Only the names change. The transfer vector pairs field numbers, so it still fits and needs no
  // edit.
  columns[0]->SetName(u"Nr");
  columns[1]->SetName(u"Title");
  ASSERT_EQ(Alter(idx, columns, transfer), 0) << LastError();

  TTdbRelation& altered = *FCatalog.GetRelation(idx);
  EXPECT_EQ(altered.GetFieldName(1), u"Nr");
  const int16_t index = altered.GetIndexNo(u"ByName");
  ASSERT_GE(index, 0);
  // The index was declared over "Name" and its definition is not passed to Alter. The catalog has
  // to carry it over and put the new column name in its place.
  EXPECT_EQ(altered.GetIndexSpecification(static_cast<TTdbIndexNo>(index), true, false, 0, false),
            u"Title");
  EXPECT_EQ(Rows(idx), (std::vector<std::string>{"1|M1|10|Mk1", "2|M2|20|Mk2", "3|M3|30|Mk3"}));
  // New records continue after the carried-over ids.
  TTdbAccessor acc(altered, u"More");
  ASSERT_EQ(acc.Append(), 0);
  acc.SetAsStringW(2, u"M4", false);
  ASSERT_EQ(acc.Post(), 0) << LastError();
  // The next id is 4 after three carried-over records, not 1. Power and Maker were not set and
  // read back as empty texts.
  EXPECT_EQ(Rows(idx).back(), "4|M4||");
}

TEST_F(TableRestructure, LevelFourTableBecomesLevelSixUnderItsName) {
  const int16_t idx = CreateMotors(u"motors.dat", 4, 2);
  ASSERT_GE(idx, 1) << LastError();
  TTdbColumnDefs columns;
  TTdbTransferVector transfer;
  CopyColumns(idx, columns, transfer);
  // The file extension follows the level, so going from 4 to 6 also changes the name on disk from
  // .dat to .tdbt.
  ASSERT_EQ(Alter(idx, columns, transfer, 6), 0) << LastError();
  EXPECT_TRUE(OnDisk(u"motors.tdbt"));
  EXPECT_FALSE(OnDisk(u"motors.dat"));
  auto* table = dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(idx));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Level(), 6);
  EXPECT_EQ(Rows(idx).size(), 2u);

  // The restructured table reopens in a new session with its rows.
  FCatalog.CloseRelation(static_cast<TTdbRltnIdx>(idx), true, true);
  // A separate session and catalog share no open relation with the first, so the row count comes
  // from a fresh open of the file.
  basetable_test::TSession other(2, 2);
  TTdbCatalog again(other.Services);
  const int16_t reopened = again.OpenTable(Path(u"motors.tdbt"), u"", 15, true, false, false);
  ASSERT_GE(reopened, 1);
  EXPECT_EQ(again.GetRelation(static_cast<TTdbRltnIdx>(reopened))->RecordCount(), 2);
}

// A restructure that cannot finish leaves the table as it was, open in its
// slot, with no temporary table behind.
TEST_F(TableRestructure, FailedOrStoppedRestructureKeepsTheData) {
  const int16_t idx = CreateMotors(u"motors.tdbt", 6, 5);
  ASSERT_GE(idx, 1) << LastError();
  const std::vector<std::string> before = Rows(idx);

  // Expected is both the code to check and the switch that picks the set-up in the loop. The two
  // cases run on one table, so the second also needs the first to have left it usable.
  struct TCase {
    const char* Name;
    int16_t Expected;
  };
  for (const TCase& c : {TCase{"stopped", -114}, TCase{"duplicate key", -30}}) {
    SCOPED_TRACE(c.Name);
    TTdbColumnDefs columns;
    TTdbTransferVector transfer;
    CopyColumns(idx, columns, transfer);
    TTdbNamedDefs keys;
    TTdbProgressFunc progress;
    if (c.Expected == -114) {
      columns.Delete(3);  // a change that would lose a column
      // The vector must shrink with the column list, or its last pair would point to a column that
      // is gone.
      transfer.Size = 3;
      progress = [](int32_t Achieved, int32_t) {
        // A nonzero answer stops the copy. The opening call with 0 is let through, so the stop
        // comes once copying has begun.
        return static_cast<int16_t>(Achieved >= 1 ? 1 : 0);
      };
    } else {
      // Every maker the same, then a unique key on it.
      TTdbAccessor acc(*FCatalog.GetRelation(idx), u"Same");
      // First and Next answer a negative value when there is no further record. The accessor ends
      // with this block, before Alter runs, since an open one would bring -175 instead of the
      // expected -30.
      for (int16_t r = acc.First(); r >= 0; r = acc.Next()) {
        ASSERT_EQ(acc.Edit(), 0);
        acc.SetAsStringW(4, u"Same", false);
        ASSERT_EQ(acc.Post(), 0);
      }
      keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Maker", false));
    }
    EXPECT_EQ(Alter(idx, columns, transfer, 6, progress, &keys), c.Expected);
    TTdbRelation* kept = FCatalog.GetRelation(idx);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->Active());
    EXPECT_EQ(kept->ColumnCount(), 4);
    // Only the number of rows is compared, because the second case has itself changed the Maker
    // values.
    EXPECT_EQ(Rows(idx).size(), before.size());
    EXPECT_FALSE(OnDisk(u"~motors.tdbt"));
    // Relations are looked up by name without extension, and 0 means that none is open under it.
    // Together with the file check this shows that the temporary table was closed as well as
    // deleted.
    EXPECT_EQ(FCatalog.FindRltnIdx(u"~motors"), 0);
  }
}

// A full-text index comes along over the renamed column, with its
// dictionary and separators.
TEST_F(TableRestructure, FullTextIndexesAreMadeAgainOverRenamedColumns) {
  // The index records its dictionary as plain "words", so the catalog's location is set to the
  // folder where words.tdbt is made.
  FCatalog.SetLocation(Path(u""));
  const int16_t idx = CreateMotors(u"motors.tdbt", 6, 3);
  ASSERT_GE(idx, 1) << LastError();
  ASSERT_EQ(cursor_test::CreateFullTextIndex(FCatalog, *FCatalog.GetRelation(idx),
                                             Path(u"words.tdbt"), u"Name,Maker"),
            0)
      << LastError();
  TTdbColumnDefs columns;
  TTdbTransferVector transfer;
  CopyColumns(idx, columns, transfer);
  columns[1]->SetName(u"Title");
  ASSERT_EQ(Alter(idx, columns, transfer), 0) << LastError();

  auto* table = dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(idx));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->FullTextIndexCount(), 1);
  // Full-text indexes are numbered from 1. The index is opened first, and its properties are read
  // after that.
  ASSERT_TRUE(table->CheckFullTextIndexOpen(1)) << LastError();
  const TTdbFulltextIndex* index = table->GetFullTextIndex(1);
  EXPECT_EQ(index->Name(), u"Text");
  // Only the renamed column changes in the list. Maker keeps its name and its place.
  EXPECT_EQ(index->FieldNames(), u"Title,Maker");
  EXPECT_EQ(index->DictionaryName(), u"words");
  EXPECT_EQ(index->Separators(), u" -");
  EXPECT_EQ(table->ColumnCount(), 4);
  EXPECT_FALSE(OnDisk(u"~motors.tdbt"));
}

// The old files cannot move aside: the new table goes, the old one stays
// open and whole.
TEST_F(TableRestructure, FailingFileStepKeepsTheOldTable) {
  const int16_t idx = CreateMotors(u"motors.tdbt", 6, 3);
  ASSERT_GE(idx, 1) << LastError();
  // A directory under the name that the old file would be moved to blocks the move, so the failure
  // comes after the new table has been built.
  fs::create_directory(dwUtf16ToUtf8(Path(u"~~motors.tdbt")));
  TTdbColumnDefs columns;
  TTdbTransferVector transfer;
  CopyColumns(idx, columns, transfer);
  columns[1]->SetName(u"Title");
  // Only the sign is checked here. The checks below matter more: the old column name, the rows and
  // the file must all still be there.
  EXPECT_LT(Alter(idx, columns, transfer), 0);
  TTdbRelation* kept = FCatalog.GetRelation(idx);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->Active());
  EXPECT_EQ(kept->GetFieldName(2), u"Name");
  EXPECT_EQ(Rows(idx).size(), 3u);
  EXPECT_TRUE(OnDisk(u"motors.tdbt"));
  EXPECT_FALSE(OnDisk(u"~motors.tdbt"));

  // Once the way is clear the same restructure goes through.
  fs::remove(dwUtf16ToUtf8(Path(u"~~motors.tdbt")));
  // The same columns and transfer vector are used again, so a failed attempt must leave them fit
  // for a second try.
  EXPECT_EQ(Alter(idx, columns, transfer), 0) << LastError();
  EXPECT_EQ(FCatalog.GetRelation(idx)->GetFieldName(2), u"Title");
  EXPECT_EQ(Rows(idx).size(), 3u);
}

TEST_F(TableRestructure, RefusedWithoutRightsOrWhileAnotherSessionHasTheTable) {
  // Empty, so that no lock of this session is left for the peer to wait
  // on.
  const int16_t idx = CreateMotors(u"motors.tdbt", 6, 0);
  ASSERT_GE(idx, 1) << LastError();
  TTdbColumnDefs columns;
  TTdbTransferVector transfer;
  CopyColumns(idx, columns, transfer);

  basetable_test::TSession other(2, 2);
  TTdbCatalog peer(other.Services);
  const int16_t peerIdx = peer.OpenTable(Path(u"motors.tdbt"), u"", 15, true, false, false);
  ASSERT_GE(peerIdx, 1);
  // Each obstacle is removed before the next is set up, so each code has one cause: -103 for the
  // peer's open table, -175 for a live accessor and -66 for reduced rights.
  EXPECT_EQ(Alter(idx, columns, transfer), -103);
  peer.CloseRelation(static_cast<TTdbRltnIdx>(peerIdx), true, true);

  {
    // The block ends the accessor's life. Left open, it would still stand in the way of the rights
    // check.
    TTdbAccessor user(*FCatalog.GetRelation(idx), u"User");
    EXPECT_EQ(Alter(idx, columns, transfer), -175);
  }
  FCatalog.GetRelation(idx)->SetRights(1);
  EXPECT_EQ(Alter(idx, columns, transfer), -66);
  FCatalog.GetRelation(idx)->SetRights(15);
  EXPECT_EQ(FCatalog.GetRelation(idx)->ColumnCount(), 4);
  EXPECT_FALSE(OnDisk(u"~motors.tdbt"));
}

TEST_F(TableRestructure, CreateTableLevelAndExtension) {
  TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  // With level 0 and no extension in the name, the catalog chooses both, and the file gets .tdbt.
  ASSERT_EQ(FCatalog.CreateTable(Path(u"plain"), u"", temNone, u"", 0, 100, schema.Columns, FNone,
                                 FNone, FNone, FNone),
            0)
      << LastError();
  EXPECT_TRUE(OnDisk(u"plain.tdbt"));
  // An extension that does not fit the level is refused in both directions: .dat with level 6 and
  // .tdbt with level 4.
  EXPECT_EQ(FCatalog.CreateTable(Path(u"old.dat"), u"", temNone, u"", 6, 100, schema.Columns, FNone,
                                 FNone, FNone, FNone),
            -58);
  EXPECT_EQ(FCatalog.CreateTable(Path(u"new.tdbt"), u"", temNone, u"", 4, 100, schema.Columns,
                                 FNone, FNone, FNone, FNone),
            -58);
  EXPECT_FALSE(OnDisk(u"old.dat"));
}

// A copy takes each record's relation rows along under the record's new id.
TEST_F(TableRestructure, TransferCopiesRelationRowsUnderTheNewOwner) {
  TSchema makers;
  df::AddRecordId(makers, u"Nr", 6);
  ASSERT_EQ(FCatalog.CreateTable(Path(u"makers.tdbt"), u"", temNone, u"", 6, 100, makers.Columns,
                                 FNone, FNone, FNone, FNone),
            0);
  TSchema store;
  df::AddRecordId(store, u"Id", 6);
  df::AddLink(store, u"Makers", kTdbColRelation, u"makers", 6, true);
  int16_t idx[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::u16string path = Path(i == 0 ? u"store.tdbt" : u"copy.tdbt");
    // Passing rfmAll has the relation tables made along with the table. Both tables get one, named
    // after the table and the column.
    ASSERT_EQ(FCatalog.CreateTable(path, u"", temNone, u"", 6, 100, store.Columns, FNone, FNone,
                                   FNone, FNone, rfmAll),
              0)
        << LastError();
    idx[i] = FCatalog.OpenTable(path, u"", 15, true, false, false);
    ASSERT_GE(idx[i], 1) << LastError();
  }
  // Opened with the tables whose relations lead to it.
  const TTdbRltnIdx makersIdx = FCatalog.FindRltnIdx(u"makers");
  ASSERT_GE(makersIdx, 1);
  // The ASSERTs inside return only from the lambda, so the calls are wrapped in
  // ASSERT_NO_FATAL_FAILURE to end the test too.
  auto append = [&](TTdbRltnIdx Idx, int Count) {
    TTdbAccessor acc(*FCatalog.GetRelation(Idx), u"Fill");
    for (int i = 0; i < Count; ++i) {
      ASSERT_EQ(acc.Append(), 0);
      ASSERT_EQ(acc.Post(), 0) << LastError();
    }
  };
  ASSERT_NO_FATAL_FAILURE(append(makersIdx, 3));
  ASSERT_NO_FATAL_FAILURE(append(idx[0], 2));
  ASSERT_NO_FATAL_FAILURE(append(idx[1], 1));  // the copies get ids 2 and 3
  const TTdbRltnIdx fromRows = FCatalog.FindRltnIdx(u"store!rel_Makers");
  const TTdbRltnIdx toRows = FCatalog.FindRltnIdx(u"copy!rel_Makers");
  ASSERT_GT(fromRows, 0);
  ASSERT_GT(toRows, 0);
  {
    TTdbRelation& rows = *FCatalog.GetRelation(fromRows);
    TTdbAccessor acc(rows, u"Fill");
    // Field 1 is the owner's id and field 2 the maker's. Store record 1 gets makers 2 and 3, and
    // record 2 gets maker 1.
    for (const auto& [owner, maker] : {std::pair{1, 2}, std::pair{1, 3}, std::pair{2, 1}}) {
      ASSERT_EQ(acc.Append(), 0);
      rows.SetInt32(acc.RecordPtr(), 1, owner, false);
      rows.SetInt32(acc.RecordPtr(), 2, maker, false);
      ASSERT_EQ(acc.Post(), 0) << LastError();
    }
  }

  TTdbTransferVector vector;
  FCatalog.GetTakeOver(static_cast<TTdbRltnIdx>(idx[0]), static_cast<TTdbRltnIdx>(idx[1]), vector,
                       false);
  // The answer counts the two store records, not the three relation rows that go with them.
  EXPECT_EQ(
      FCatalog.TransferRelation(static_cast<TTdbRltnIdx>(idx[0]), static_cast<TTdbRltnIdx>(idx[1]),
                                &vector, nullptr, false, {}),
      2)
      << LastError();
  std::vector<std::pair<int32_t, int32_t>> copied;
  TTdbRelation& rows = *FCatalog.GetRelation(toRows);
  TTdbAccessor acc(rows, u"Read");
  for (int16_t r = acc.First(); r >= 0; r = acc.Next()) {
    int32_t owner = 0;
    int32_t maker = 0;
    rows.GetInt32(acc.RecordPtr(), 1, owner);
    rows.GetInt32(acc.RecordPtr(), 2, maker);
    copied.emplace_back(owner, maker);
  }
  // Owners 1 and 2 became 2 and 3, because the target already held a record. The maker ids stay as
  // they were, since both tables refer to the same makers.
  EXPECT_EQ(copied, (std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {2, 3}, {3, 1}}));
  EXPECT_EQ(FCatalog.GetRelation(fromRows)->RecordCount(), 3);
}

// Unnamed constraints are named by their position: a later one that takes
// that name clashes with it.
TEST_F(TableRestructure, CreateTableNamesUnnamedConstraints) {
  // Makes a new definition on every call, because the list takes over ownership of what is added.
  auto check = [&](const char16_t* Name) {
    return std::make_unique<TTdbCheckDef>(
        Name, FSession.Services.CreateCondition(tesZidarAZE, u"Power > 0"));
  };
  TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::Add(schema, u"Power", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
  TTdbNamedDefs checks;
  checks.Add(check(u"First"));
  // Second in the list and unnamed, so it is given the name "Check2", which the next entry already
  // uses.
  checks.Add(check(u""));
  checks.Add(check(u"Check2"));
  EXPECT_EQ(FCatalog.CreateTable(Path(u"a.tdbt"), u"", temNone, u"", 6, 100, schema.Columns, FNone,
                                 checks, FNone, FNone),
            -71);
  EXPECT_FALSE(OnDisk(u"a.tdbt"));
  // Counted from 0, this removes the explicit "Check2". The unnamed check can then take that name
  // and the same list is accepted.
  checks.Delete(2);
  EXPECT_EQ(FCatalog.CreateTable(Path(u"a.tdbt"), u"", temNone, u"", 6, 100, schema.Columns, FNone,
                                 checks, FNone, FNone),
            0)
      << LastError();

  TTdbNamedDefs foreign;
  // Foreign keys follow the same rule with their own prefix: the unnamed first one becomes "FK1"
  // and meets the second. Table "a" from the step above serves as the target.
  foreign.Add(TTdbForeignKeyDef::CreateStr(u"", u"Power", u"a", u"Id", traNone, traNone));
  foreign.Add(TTdbForeignKeyDef::CreateStr(u"FK1", u"Power", u"a", u"Id", traNone, traNone));
  EXPECT_EQ(FCatalog.CreateTable(Path(u"b.tdbt"), u"", temNone, u"", 6, 100, schema.Columns, FNone,
                                 FNone, foreign, FNone),
            -71);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeDuplicateIdentifier);
}

TEST_F(TableRestructure, CreateTableRefusalsLeaveNothing) {
  struct TCase {
    const char* Name;
    int16_t Expected;
  };
  for (const TCase& c : {TCase{"relation column without record id", -64},
                         TCase{"index on an unknown column", -9999}}) {
    SCOPED_TRACE(c.Name);
    TSchema schema;
    TTdbNamedDefs indexes;
    df::AddString(schema, u"Name", 1, 40, u"", true, 6);
    // Relation rows refer to their owner by record id, so a table without such a column cannot
    // have a relation column.
    if (c.Expected == -64) df::AddLink(schema, u"Makers", kTdbColRelation, u"makers", 6, true);
    if (c.Expected == -9999)
      indexes.Add(std::make_unique<TTdbSortDef>(u"Bad", u"Missing", false, false));
    const int16_t made = FCatalog.CreateTable(Path(u"t.tdbt"), u"", temNone, u"", 6, 100,
                                              schema.Columns, FNone, FNone, FNone, indexes, rfmAll);
    EXPECT_LT(made, 0);
    // -9999 is not a real code but a marker for "any negative value", used where the exact code is
    // left open.
    if (c.Expected != -9999) {
      EXPECT_EQ(made, c.Expected);
    }
    EXPECT_FALSE(OnDisk(u"t.tdbt"));
    EXPECT_EQ(FCatalog.FindRltnIdx(u"t"), 0);
    // The whole folder must be empty, which also rules out leftovers under names the test does not
    // know.
    EXPECT_TRUE(fs::is_empty(dwUtf16ToUtf8(Path(u""))));
  }
}

TEST_F(TableRestructure, CreateTableMakesTheRelationTables) {
  TSchema makers;
  df::AddRecordId(makers, u"Nr", 6);
  ASSERT_EQ(FCatalog.CreateTable(Path(u"makers.tdbt"), u"", temNone, u"", 6, 100, makers.Columns,
                                 FNone, FNone, FNone, FNone),
            0);
  TSchema store;
  df::AddRecordId(store, u"Id", 6);
  df::AddLink(store, u"Makers", kTdbColRelation, u"makers", 6, true);
  ASSERT_EQ(FCatalog.CreateTable(Path(u"store.tdbt"), u"", temNone, u"", 6, 100, store.Columns,
                                 FNone, FNone, FNone, FNone, rfmAll),
            0)
      << LastError();
  ASSERT_TRUE(OnDisk(u"store!rel_Makers.tdbt"));
  const int16_t idx = FCatalog.OpenTable(Path(u"store.tdbt"), u"", 15, true, false, false);
  ASSERT_GE(idx, 1) << LastError();
  const TTdbRltnIdx rel = FCatalog.FindRltnIdx(u"store!rel_Makers");
  ASSERT_GT(rel, 0);
  // The first field is named after the owning table and the second after the table linked to.
  EXPECT_EQ(FCatalog.GetRelation(rel)->GetFieldName(1), u"O-store");
  EXPECT_EQ(FCatalog.GetRelation(rel)->GetFieldName(2), u"R-makers");
  // Made once: a second table of that name would meet the relation table.
  FCatalog.CloseRelation(static_cast<TTdbRltnIdx>(idx), true, true);
  fs::remove(dwUtf16ToUtf8(Path(u"store.tdbt")));
  // Only store.tdbt was deleted, so its relation table is still on disk and blocks the new one
  // with -72.
  EXPECT_EQ(FCatalog.CreateTable(Path(u"store.tdbt"), u"", temNone, u"", 6, 100, store.Columns,
                                 FNone, FNone, FNone, FNone, rfmAll),
            -72);
  // The table goes again; the relation table it met stays.
  EXPECT_FALSE(OnDisk(u"store.tdbt"));
  EXPECT_TRUE(OnDisk(u"store!rel_Makers.tdbt"));

  // The second relation table cannot be made: the first goes with the table.
  TSchema shop;
  df::AddRecordId(shop, u"Id", 6);
  df::AddLink(shop, u"Makers", kTdbColRelation, u"makers", 6, true);
  // Both columns link to makers, but relation tables are named after the column, so they do not
  // clash with each other. Makers comes first and is made before Parts fails.
  df::AddLink(shop, u"Parts", kTdbColRelation, u"makers", 6, true);
  { std::ofstream(dwUtf16ToUtf8(Path(u"shop!rel_Parts.tdbt"))) << "in the way"; }
  EXPECT_EQ(FCatalog.CreateTable(Path(u"shop.tdbt"), u"", temNone, u"", 6, 100, shop.Columns, FNone,
                                 FNone, FNone, FNone, rfmAll),
            -72);
  // The message has to name the table that was in the way, not just the one being created.
  EXPECT_NE(LastError().find("shop!rel_Parts"), std::string::npos) << LastError();
  EXPECT_FALSE(OnDisk(u"shop.tdbt"));
  EXPECT_FALSE(OnDisk(u"shop!rel_Makers.tdbt"));
  EXPECT_TRUE(OnDisk(u"shop!rel_Parts.tdbt"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dwUtf16ToUtf8(Path(u""))))
    if (entry.path().filename().string().starts_with("shop"))
      left.push_back(entry.path().filename());
  // The blocking file was there before the call and must survive it. Cleaning up removes only what
  // the failed call made itself.
  EXPECT_EQ(left, std::vector<std::string>{"shop!rel_Parts.tdbt"});
}

}  // namespace
}  // namespace tdb
