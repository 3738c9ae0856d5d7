/*
 * Runs CREATE, ALTER, UPDATE INDEX and DROP statements through the script fixture and checks what
 * they leave in the catalog, in the rows and on disk. A test makes its table with Run, adds rows
 * with Insert where the data matters, then reads the result back through Table, Rows (the fields
 * of a row joined by bars) and OnDisk. A refused statement shows as a negative result of Run, and
 * several tests also check the session's last error code. The steps of a test build on each other,
 * so set-up statements use ASSERT and stop it at the first failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/query/sql/SqlScriptFixture.h"

namespace tdb {
namespace {

using SqlDdlCommands = SqlScriptFixture;

TEST_F(SqlDdlCommands, CreateTableAndIndex) {
  ASSERT_EQ(Run(u"CREATE TABLE Motors (Id AUTOINC, Name VARCHAR(20), Power INTEGER)"), 0)
      << LastError();
  EXPECT_TRUE(OnDisk(u"Motors.tdbt"));
  ASSERT_NE(Table(u"Motors"), nullptr);
  EXPECT_EQ(Table(u"Motors")->ColumnCount(), 3);
  // A second table of that name is refused.
  EXPECT_EQ(Run(u"CREATE TABLE Motors (A INTEGER)"), -14);

  ASSERT_EQ(Run(u"CREATE INDEX ByPower ON Motors (Power DESC)"), 0) << LastError();
  EXPECT_GE(Table(u"Motors")->GetIndexNo(u"ByPower"), 0);
  // An unknown table gives -37, the same result a second DROP TABLE gets further down.
  EXPECT_EQ(Run(u"CREATE INDEX I ON Nowhere (A)"), -37);
}

TEST_F(SqlDdlCommands, AlterTableDropsRenamesAndKeepsTheData) {
  ASSERT_EQ(Run(u"CREATE TABLE Motors (Id AUTOINC, Name VARCHAR(20), Power INTEGER, "
                u"Maker VARCHAR(10))"),
            0)
      << LastError();
  ASSERT_EQ(Run(u"CREATE INDEX ByName ON Motors (Name)"), 0) << LastError();
  // The empty text stands for the AUTOINC column: the table numbers the rows itself, which is why
  // they read back as 1 and 2.
  Insert(u"Motors", {u"", u"M1", u"10", u"A"});
  Insert(u"Motors", {u"", u"M2", u"20", u"B"});
  // Taken before the first ALTER, to show that the restructured table keeps its place in the
  // catalog.
  const TTdbRltnIdx slot = FCatalog.FindRltnIdx(u"Motors");

  ASSERT_EQ(Run(u"ALTER TABLE Motors DROP Power"), 0) << LastError();
  EXPECT_EQ(FCatalog.FindRltnIdx(u"Motors"), slot);
  EXPECT_EQ(Rows(u"Motors"), (std::vector<std::string>{"1|M1|A", "2|M2|B"}));

  ASSERT_EQ(Run(u"ALTER TABLE Motors RENAME Name TO Title, RENAME Id TO Nr"), 0) << LastError();
  // Looked up again after the ALTER, and not used past the next one. Field numbers count from 1,
  // so Nr is field 1.
  TTdbBaseTable& table = *Table(u"Motors");
  EXPECT_EQ(table.GetFieldName(1), u"Nr");
  EXPECT_EQ(table.GetFieldName(2), u"Title");
  const int16_t index = table.GetIndexNo(u"ByName");
  ASSERT_GE(index, 0);
  // The index was made over Name; its definition must follow the column to its new name.
  EXPECT_EQ(table.GetIndexSpecification(static_cast<TTdbIndexNo>(index), true, false, 0, false),
            u"Title");

  // The added column comes last and is empty in the old rows, hence the bar that ends each of
  // them.
  ASSERT_EQ(Run(u"ALTER TABLE Motors ADD Weight INTEGER"), 0) << LastError();
  EXPECT_EQ(Rows(u"Motors"), (std::vector<std::string>{"1|M1|A|", "2|M2|B|"}));

  // A column the table lacks changes nothing.
  EXPECT_EQ(Run(u"ALTER TABLE Motors DROP Missing, ADD Other INTEGER"), -60);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeNotADataField);
  // Still Nr, Title, Maker and Weight: the valid ADD in the same statement must not be carried out
  // either.
  EXPECT_EQ(Table(u"Motors")->ColumnCount(), 4);
  EXPECT_FALSE(OnDisk(u"~Motors.tdbt"));
}

// A level 4 table lives in a .dat file, a level 6 one in a .tdbt file. An ALTER that names no
// level keeps the old one; naming level 6 moves the table to the other file, removes the first and
// keeps the row.
TEST_F(SqlDdlCommands, AlterTableKeepsLevelAndEncryption) {
  ASSERT_EQ(Run(u"CREATE TABLE Motors LEVEL 4 (Name VARCHAR(20))"), 0) << LastError();
  ASSERT_TRUE(OnDisk(u"Motors.dat"));
  Insert(u"Motors", {u"M1"});
  ASSERT_EQ(Run(u"ALTER TABLE Motors ADD Power INTEGER"), 0) << LastError();
  EXPECT_EQ(Table(u"Motors")->Level(), 4);
  EXPECT_TRUE(OnDisk(u"Motors.dat"));
  ASSERT_EQ(Run(u"ALTER TABLE Motors LEVEL 6"), 0) << LastError();
  EXPECT_TRUE(OnDisk(u"Motors.tdbt"));
  EXPECT_FALSE(OnDisk(u"Motors.dat"));
  EXPECT_EQ(Rows(u"Motors"), (std::vector<std::string>{"M1|"}));
}

TEST_F(SqlDdlCommands, IndexMaintenanceAndDrop) {
  ASSERT_EQ(Run(u"CREATE TABLE Motors (Id AUTOINC, Name VARCHAR(20))"), 0) << LastError();
  ASSERT_EQ(Run(u"CREATE INDEX ByName ON Motors (Name)"), 0) << LastError();
  Insert(u"Motors", {u"", u"M1"});
  EXPECT_GE(Run(u"UPDATE INDEX Motors.*"), 0) << LastError();
  EXPECT_EQ(Run(u"UPDATE INDEX Motors.ByName"), 0) << LastError();
  EXPECT_EQ(Run(u"UPDATE INDEX Motors.Nope"), -16);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeIndexNotFound);
  // Only the full-text indexes, of which there are none.
  EXPECT_EQ(Run(u"UPDATE FULLTEXTINDEX Motors.*"), 0) << LastError();

  EXPECT_EQ(Run(u"DROP INDEX Motors.Nope"), -16);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeIndexNotFound);
  EXPECT_EQ(Run(u"DROP INDEX Motors.ByName"), 0) << LastError();
  EXPECT_LT(Table(u"Motors")->GetIndexNo(u"ByName"), 0);

  ASSERT_EQ(Run(u"DROP TABLE Motors"), 0) << LastError();
  EXPECT_FALSE(OnDisk(u"Motors.tdbt"));
  // 0 means the catalog does not know the name; an opened table has a number of at least 1.
  EXPECT_EQ(FCatalog.FindRltnIdx(u"Motors"), 0);
  EXPECT_EQ(Run(u"DROP TABLE Motors"), -37);
}

// A unique index over rows that share a key would find only one of them.
TEST_F(SqlDdlCommands, AUniqueIndexOverDuplicatesIsRefusedAndLeavesNothing) {
  ASSERT_EQ(Run(u"CREATE TABLE Motors (Id AUTOINC, Name VARCHAR(20), Power INTEGER)"), 0)
      << LastError();
  // M1 occurs twice and so does power 10, but the pairs (M1, 10), (M2, 10) and (M1, 20) all
  // differ. So only the index over both columns can be unique.
  Insert(u"Motors", {u"", u"M1", u"10"});
  Insert(u"Motors", {u"", u"M2", u"10"});
  Insert(u"Motors", {u"", u"M1", u"20"});

  EXPECT_LT(Run(u"CREATE UNIQUE INDEX ByName ON Motors (Name)"), 0);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeRecordsNotUnique) << LastError();
  EXPECT_LT(Table(u"Motors")->GetIndexNo(u"ByName"), 0);
  EXPECT_FALSE(OnDisk(u"Motors!ByName.tdbi"));
  // Keys that differ in a later column are no duplicates.
  ASSERT_EQ(Run(u"CREATE UNIQUE INDEX ByNamePower ON Motors (Name, Power)"), 0) << LastError();
  EXPECT_LT(Run(u"CREATE UNIQUE INDEX ByPower ON Motors (Power)"), 0);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeRecordsNotUnique);

  // Reopened, the table's header names only the index that was made.
  FCatalog.CloseRelation(FCatalog.FindRltnIdx(u"Motors"), true, true);
  ASSERT_GE(FCatalog.OpenTable(u"Motors", u"", 15, true, false, false), 1) << LastError();
  EXPECT_GE(Table(u"Motors")->GetIndexNo(u"ByNamePower"), 0);
  EXPECT_LT(Table(u"Motors")->GetIndexNo(u"ByName"), 0);
  EXPECT_LT(Table(u"Motors")->GetIndexNo(u"ByPower"), 0);
  // Nothing of the refused index stands in the way of its name.
  ASSERT_EQ(Run(u"CREATE INDEX ByName ON Motors (Name)"), 0) << LastError();
  EXPECT_TRUE(OnDisk(u"Motors!ByName.tdbi"));
}

// Without ENCRYPTION the restructured table keeps its method and key.
TEST_F(SqlDdlCommands, AlterTableKeepsTheEncryption) {
  ASSERT_EQ(Run(u"CREATE TABLE Safe ENCRYPTION Blowfish PASSWORD 'k' (Name VARCHAR(20))"), 0)
      << LastError();
  Insert(u"Safe", {u"secret"});
  const TTdbEncryptionMethod method = Table(u"Safe")->EncryptionMethod();
  // Without this the comparison after the ALTER would also hold for a table that was never
  // encrypted.
  ASSERT_NE(method, temNone);
  ASSERT_EQ(Run(u"ALTER TABLE Safe ADD Power INTEGER"), 0) << LastError();
  EXPECT_EQ(Table(u"Safe")->EncryptionMethod(), method);
  FCatalog.CloseRelation(FCatalog.FindRltnIdx(u"Safe"), true, true);

  // Closed first, so that the table is opened anew: no password is refused with -38, and the key
  // given at creation still opens it.
  EXPECT_EQ(FCatalog.OpenTable(u"Safe", u"", 15, true, false, false), -38);
  const int16_t idx = FCatalog.OpenTable(u"Safe", u"k", 15, true, false, false);
  ASSERT_GE(idx, 1) << LastError();
  EXPECT_EQ(Rows(u"Safe"), (std::vector<std::string>{"secret|"}));
}

}  // namespace
}  // namespace tdb
