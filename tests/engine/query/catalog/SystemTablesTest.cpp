// The virtual system tables of an unmanaged database and the catalog
// tables of a managed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbSession.h"
#include "tests/TestProcess.h"
#include "tests/engine/query/LocalSessionFixture.h"
#include "tests/engine/query/catalog/CursorFixture.h"

namespace tdb {
namespace {

namespace df = datafile_test;

using TRows = std::vector<std::vector<std::string>>;

class SystemTablesBase : public session_test::LocalSessionFixture {
 protected:
  void OpenDirectory(std::string_view Dir) {
    std::filesystem::create_directories(Disk(Dir));
    std::filesystem::create_directories(Disk("private"));
    OpenDatabase(Path(Dir), Path("private") + u"/");
  }

  std::string Error() { return dwUtf16ToUtf8(Services().LastErrorMsg()); }

  // A table of the open database with an Id and the given wide columns.
  void CreateSimple(std::string_view Dir, std::u16string_view Name,
                    std::vector<std::u16string> Columns) {
    df::TSchema schema;
    df::AddRecordId(schema, u"Id", 6);
    for (const std::u16string& column : Columns)
      df::AddString(schema, column, kTdbColWideString, 30, u"", true, 6);
    const TTdbNamedDefs none;
    ASSERT_EQ(Catalog().CreateTable(Path(Dir) + u"/" + std::u16string(Name) + u".tdbt", u"",
                                    temNone, u"", 6, 100, schema.Columns, none, none, none, none),
              0)
        << Error();
  }

  // Every record of the relation as text, in record order.
  TRows Rows(TTdbRltnIdx Idx) {
    TRows rows;
    TTdbRelation* table = Catalog().GetRelation(Idx);
    EXPECT_NE(table, nullptr);
    if (table == nullptr) return rows;
    // The read lock brings the table up to what other sessions wrote.
    EXPECT_EQ(table->WaitRead(), 0);
    std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
    for (int32_t r = 1; r <= table->RecordCount(); ++r) {
      EXPECT_EQ(table->ReadRecord(r, rec), 0);
      std::vector<std::string> row;
      for (int16_t c = 1; c <= table->ColumnCount(); ++c) {
        std::u16string text;
        table->GetAsStringW(rec, c, text);
        row.push_back(dwUtf16ToUtf8(text));
      }
      rows.push_back(std::move(row));
    }
    table->EndRead();
    return rows;
  }
  // The rows of a virtual table, opened by name, sorted.
  TRows Virtual(std::u16string_view Name) {
    const int16_t idx = Catalog().TryOpenTable(Name, u"", 15, true, false);
    EXPECT_GT(idx, 0) << Error();
    if (idx <= 0) return {};
    TRows rows = Rows(static_cast<TTdbRltnIdx>(idx));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The raw byte of an enumeration column of every record.
  std::vector<int> EnumValues(std::u16string_view Name, int16_t Column) {
    std::vector<int> values;
    TTdbRelation* table = Catalog().FindRelation(Name);
    if (table == nullptr) return values;
    std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
    for (int32_t r = 1; r <= table->RecordCount(); ++r) {
      EXPECT_EQ(table->ReadRecord(r, rec), 0);
      uint8_t v = 0;
      values.push_back(table->GetUInt8(rec, Column, v) ? v : -1);
    }
    std::sort(values.begin(), values.end());
    return values;
  }
};

class SystemTables : public SystemTablesBase {
 protected:
  void SetUp() override {
    SystemTablesBase::SetUp();
    OpenDirectory("db");
  }
};

TEST_F(SystemTables, ColumnsOfAllTablesCountFromOnePerTable) {
  CreateSimple("db", u"a", {u"Name"});
  CreateSimple("db", u"b", {u"Name", u"Place"});
  // A table that does not open without its key is left out.
  MakeTable("db/secret.tdbt", u"key");
  TRows rows = Virtual(u"sys_UserColumns");
  for (auto& row : rows)
    row.resize(3);
  EXPECT_EQ(rows, (TRows{{"a", "Id", "1"},
                         {"a", "Name", "2"},
                         {"b", "Id", "1"},
                         {"b", "Name", "2"},
                         {"b", "Place", "3"}}));
  // Tables opened only for the fill were closed again.
  EXPECT_EQ(Catalog().FindRltnIdx(u"a"), 0);
  EXPECT_EQ(Catalog().FindRltnIdx(u"b"), 0);
  EXPECT_EQ(Catalog().FindRltnIdx(u"secret"), 0);
}

TEST_F(SystemTables, SecondOpenAnswersTheSameRelationUntilAChange) {
  CreateSimple("db", u"a", {u"Name"});
  const int16_t first = Catalog().TryOpenTable(u"sys_UserTables", u"", 15, true, false);
  ASSERT_GT(first, 0) << Error();
  EXPECT_EQ(Catalog().TryOpenTable(u"sys_UserTables", u"", 15, true, false), first);
  EXPECT_EQ(Catalog().OpenUserTablesTable(), first);
  EXPECT_EQ(Catalog().GetRelation(first)->StdName(), u"sys_UserTables");
  ASSERT_EQ(Rows(first).size(), 1u);
  EXPECT_EQ(Rows(first)[0][0], "a");
  EXPECT_EQ(Rows(first)[0][1], dwUtf16ToUtf8(Catalog().CalcTableFileName(u"a", 6, false)));

  // Adding a table closes it (its temporary file goes); the next open
  // shows the new table.
  const int16_t columns = Catalog().OpenUserColumnsTable();
  ASSERT_GT(columns, 0);
  CreateSimple("db", u"c", {u"Note"});
  ASSERT_GT(FSession->AddTable(u"c", u"", 15, false), 0) << Error();
  EXPECT_EQ(Catalog().FindRltnIdx(u"sys_UserTables"), 0);
  EXPECT_EQ(Catalog().FindRltnIdx(u"sys_UserColumns"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(Disk("private")));
  TRows rows = Virtual(u"sys_UserColumns");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.back()[0], "c");
  EXPECT_EQ(rows.back()[1], "Note");
}

TEST_F(SystemTables, OtherSystemNamesAreMissing) {
  EXPECT_EQ(Catalog().TryOpenTable(u"sys_Unknown", u"", 15, true, false), -37);
  EXPECT_EQ(Catalog().OpenVirtualSystemTable(u"sys_Other"), -37);
  // Any case of the eight names builds the table, under its own spelling.
  const int16_t idx = Catalog().TryOpenTable(u"SYS_USERINDEXES", u"", 15, true, false);
  ASSERT_GT(idx, 0) << Error();
  EXPECT_EQ(Catalog().GetRelation(idx)->StdName(), u"sys_UserIndexes");
  EXPECT_EQ(Catalog().GetRelation(idx)->RecordCount(), 0);
}

// Makers (Code the primary key) and motors with every kind of constraint
// and index.
class SystemTablesOneTable : public SystemTables {
 protected:
  void SetUp() override {
    SystemTables::SetUp();
    const TTdbNamedDefs none;
    df::TSchema makers;
    df::Add(makers, u"Code", df::Type(kTdbColLongInt, false, 6));
    makers.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", true));
    ASSERT_EQ(Catalog().CreateTable(Path("db/makers.tdbt"), u"", temNone, u"", 6, 100,
                                    makers.Columns, makers.Keys, none, none, none),
              0)
        << Error();
    df::TSchema motors;
    df::AddRecordId(motors, u"Id", 6);
    df::AddString(motors, u"Name", kTdbColString, 40, u"", true, 6);
    df::Add(motors, u"Qty", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    df::Add(motors, u"Serial", df::Type(kTdbColLongInt, false, 6));
    df::Add(motors, u"Maker", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    auto computed = TTdbColumnDef::CreateColumnDef(u"Double", df::Type(kTdbColInt64, true, 6),
                                                   kTdbColOptNullable | kTdbColOptComputed);
    computed->SetCalculation(Services().CreateCalculation(tesZidarAZE, u"Qty * 2"));
    motors.Columns.Add(std::move(computed));
    motors.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Id", true));
    motors.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"BySerial", u"Serial", false));
    motors.Checks.Add(std::make_unique<TTdbCheckDef>(
        u"QtyPositive", Services().CreateCondition(tesZidarAZE, u"Qty > 0")));
    motors.ForeignKeys.Add(TTdbForeignKeyDef::CreateStr(u"ToMaker", u"Maker", u"makers", u"Code",
                                                        traSetNull, traCascade));
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByNameDown", u"-Name", false, false));
    ASSERT_EQ(
        Catalog().CreateTable(Path("db/motors.tdbt"), u"", temNone, u"", 6, 100, motors.Columns,
                              motors.Keys, motors.Checks, motors.ForeignKeys, indexes),
        0)
        << Error();
    const int16_t idx = FSession->AddTable(u"motors", u"", 15, false);
    ASSERT_GT(idx, 0) << Error();
    ASSERT_EQ(cursor_test::CreateFullTextIndex(Catalog(), *Catalog().GetRelation(idx),
                                               Path("db/words.tdbt")),
              0)
        << Error();
    Catalog().CloseVirtualSystemTables();
  }
  // The rows about the motors.
  TRows Motors(std::u16string_view Name, size_t TableColumn) {
    TRows rows;
    for (auto& row : Virtual(Name))
      if (row[TableColumn] == "motors") rows.push_back(row);
    return rows;
  }
};

TEST_F(SystemTablesOneTable, AllEightTablesDescribeIt) {
  TRows tables = Motors(u"sys_UserTables", 0);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0],
            (std::vector<std::string>{
                "motors", dwUtf16ToUtf8(Catalog().CalcTableFileName(u"motors", 6, false)), ""}));

  // Name, ordinal, type code, nullable, precision, expression type and
  // text, collation text (a built-in collation has no name).
  EXPECT_EQ(Motors(u"sys_UserColumns", 0),
            (TRows{{"motors", "Double", "6", "20", "True", "", "4", "Qty * 2", ""},
                   {"motors", "Id", "1", "9", "False", "", "0", "", ""},
                   {"motors", "Maker", "5", "16", "True", "", "0", "", ""},
                   {"motors", "Name", "2", "1", "True", "40", "0", "", ""},
                   {"motors", "Qty", "3", "16", "True", "", "0", "", ""},
                   {"motors", "Serial", "4", "16", "False", "", "0", "", ""}}));
  EXPECT_EQ(Motors(u"sys_UserTableConstraints", 1),
            (TRows{{"BySerial", "motors", "Unique"},
                   {"QtyPositive", "motors", "Check"},
                   {"ToMaker", "motors", "ForeignKey"},
                   {"sys_Primary", "motors", "PrimaryKey"}}));
  // Ordinals of key columns are column numbers.
  EXPECT_EQ(Motors(u"sys_UserKeyColumns", 0), (TRows{{"motors", "BySerial", "Serial", "4"},
                                                     {"motors", "sys_Inr", "Id", "1"},
                                                     {"motors", "sys_Primary", "Id", "1"}}));
  EXPECT_EQ(Motors(u"sys_UserCheckConstraints", 0), (TRows{{"motors", "QtyPositive", "Qty > 0"}}));
  // SET NULL has no label.
  EXPECT_EQ(Motors(u"sys_UserReferentialConstraints", 0),
            (TRows{{"motors", "ToMaker", "makers", "sys_Primary", "", "Cascade"}}));
  EXPECT_EQ(EnumValues(u"sys_UserReferentialConstraints", 5), (std::vector<int>{0}));
  EXPECT_EQ(EnumValues(u"sys_UserReferentialConstraints", 6), (std::vector<int>{2}));
  // The full-text index is of kind 3, beyond the labels.
  EXPECT_EQ(Motors(u"sys_UserIndexes", 0),
            (TRows{{"motors", "ByNameDown", "Hierarchical", "False"},
                   {"motors", "BySerial", "Hierarchical", "True"},
                   {"motors", "Text", "", "False"},
                   {"motors", "sys_FKToMaker", "Hierarchical", "False"},
                   {"motors", "sys_Inr", "Hierarchical", "False"},
                   {"motors", "sys_Primary", "Hierarchical", "True"}}));
  EXPECT_EQ(EnumValues(u"sys_UserIndexes", 3), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 3}));
  EXPECT_EQ(Motors(u"sys_UserIndexColumns", 0),
            (TRows{{"motors", "ByNameDown", "Name", "1", "Descending"},
                   {"motors", "BySerial", "Serial", "1", "Ascending"},
                   {"motors", "Text", "Name", "1", ""},
                   {"motors", "sys_FKToMaker", "Maker", "1", "Ascending"},
                   {"motors", "sys_Inr", "Id", "1", "Ascending"},
                   {"motors", "sys_Primary", "Id", "1", "Ascending"}}));
}

}  // namespace
}  // namespace tdb

namespace tdb {
namespace {

class ManagedCatalog : public SystemTablesBase {
 protected:
  void SetUp() override {
    SystemTablesBase::SetUp();
    ASSERT_EQ(FSession->CreateDatabase(dbtDbDirectory, Path("m"), tmlManaged, temNone, u""), 0);
    OpenDirectory("m");
    ASSERT_EQ(Catalog().DbManagementLevel(), tmlManaged);
    ASSERT_EQ(Catalog().FindRltnIdx(u"sys_UserTables"), 1);
    ASSERT_EQ(Catalog().FindRltnIdx(u"sys_UserColumns"), 2);
  }
  // Name and FileName of every row of sys_UserTables; Table, Name and
  // DataType of every row of sys_UserColumns.
  TRows Tables() {
    TRows rows = Rows(1);
    for (auto& row : rows)
      row.resize(2);
    return rows;
  }
  TRows Columns() {
    TRows rows = Rows(2);
    for (auto& row : rows)
      row.resize(3);
    return rows;
  }
  std::string FileOf(std::u16string_view Name) {
    return dwUtf16ToUtf8(Catalog().CalcTableFileName(Name, 6, false));
  }
};

TEST_F(ManagedCatalog, AddTableRegistersATableOnce) {
  CreateSimple("m", u"motors", {u"Name"});
  const int16_t idx = FSession->AddTable(u"motors", u"", 15, false);
  ASSERT_EQ(idx, 3) << Error();
  EXPECT_EQ(Tables(), (TRows{{"motors", FileOf(u"motors")}}));
  EXPECT_EQ(Columns(), (TRows{{"motors", "Id", "9"}, {"motors", "Name", "18"}}));
  EXPECT_EQ(Catalog().FindInCatalog(u"MOTORS"), 1);
  // Added again after a close: still one row.
  ASSERT_EQ(Catalog().TryCloseRelation(idx, true, true), 0);
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  EXPECT_EQ(Tables().size(), 1u);
  EXPECT_EQ(Columns().size(), 2u);
  std::vector<std::u16string> names;
  Catalog().GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"motors"}));
  // The virtual tables are not offered in a managed database.
  EXPECT_EQ(Catalog().TryOpenTable(u"sys_UserIndexes", u"", 15, true, false), -37);
}

TEST_F(ManagedCatalog, ATableMadeBySqlIsListed) {
  TTdbStatement statement(Catalog());
  ASSERT_EQ(statement.SetText(u"CREATE TABLE parts (Name VARCHAR(20), Qty INTEGER)"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << Error();
  ASSERT_GE(statement.Execute(), 0) << Error();
  EXPECT_EQ(Catalog().FindInCatalog(u"PARTS"), 1);
  const TRows tables = Tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0][0], "parts");
  EXPECT_TRUE(tables[0][1].ends_with("parts.tdbt")) << tables[0][1];
  EXPECT_EQ(Columns().size(), 2u);
}

TEST_F(ManagedCatalog, NamesOutsideTheCodePageAreKept) {
  CreateSimple("m", u"\u043c\u043e\u0442\u043e\u0440", {u"Name"});
  ASSERT_GT(FSession->AddTable(u"\u043c\u043e\u0442\u043e\u0440", u"", 15, false), 0) << Error();
  EXPECT_EQ(Tables(), (TRows{{"мотор", FileOf(u"\u043c\u043e\u0442\u043e\u0440")}}));
  EXPECT_EQ(Columns(), (TRows{{"мотор", "Id", "9"}, {"мотор", "Name", "18"}}));
}

TEST_F(ManagedCatalog, RenameChangesTheNamesButNotTheFileName) {
  CreateSimple("m", u"motors", {u"Name"});
  CreateSimple("m", u"parts", {u"Name"});
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  ASSERT_GT(FSession->AddTable(u"parts", u"", 15, false), 0);
  ASSERT_EQ(Catalog().RenameTable(u"motors", u"engines", u""), 0) << Error();
  EXPECT_EQ(Tables(), (TRows{{"engines", FileOf(u"motors")}, {"parts", FileOf(u"parts")}}));
  EXPECT_EQ(Columns(), (TRows{{"engines", "Id", "9"},
                              {"engines", "Name", "18"},
                              {"parts", "Id", "9"},
                              {"parts", "Name", "18"}}));
}

// A table replaced by one made beside it (a copy into it): the catalog
// lists the table under its name with the new one's columns, and neither
// spare name.
TEST_F(ManagedCatalog, AReplacedTableIsListedUnderItsNameWithTheNewColumns) {
  CreateSimple("m", u"motors", {u"Name"});
  CreateSimple("m", u"~new~motors", {u"Title"});
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  ASSERT_GT(FSession->AddTable(u"~new~motors", u"", 15, false), 0);
  ASSERT_EQ(Catalog().ReplaceTable(u"motors", u"~new~motors", u"~old~motors", u""), 0) << Error();
  EXPECT_EQ(Tables(), (TRows{{"motors", FileOf(u"~new~motors")}}));
  EXPECT_EQ(Columns(), (TRows{{"motors", "Id", "9"}, {"motors", "Title", "18"}}));
  EXPECT_FALSE(std::filesystem::exists(Disk("m/~old~motors.tdbt")));
  EXPECT_FALSE(std::filesystem::exists(Disk("m/~new~motors.tdbt")));
  const int16_t idx = Catalog().TryOpenTable(u"motors", u"", 15, true, false);
  ASSERT_GT(idx, 0) << Error();
  EXPECT_EQ(Catalog().GetRelation(idx)->GetFieldName(2), u"Title");
}

// A rename killed after it listed its moves and before the first was made,
// as one onto the name of another listed table stops there: the open that
// takes the moves back asks the rows back too, and they were never renamed.
// The table under the new name keeps its rows; none of them takes the old
// name.
TEST_F(ManagedCatalog, MovesTakenBackBeforeTheRowsFollowedLeaveEveryTableItsRows) {
  CreateSimple("m", u"motors", {u"Name"});
  CreateSimple("m", u"engines", {u"Power"});
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  ASSERT_GT(FSession->AddTable(u"engines", u"", 15, false), 0);
  ASSERT_EQ(Catalog().TryCloseRelation(Catalog().FindRltnIdx(u"motors"), true, true), 0);
  const TRows tables = Tables();
  const TRows columns = Columns();
  std::ofstream(Disk("m/motors.tdbn"))
      << "tdb file moves 2\ncatalog\tmotors\tengines\nmotors.tdbt\tengines.tdbt\nend\n";
  ASSERT_GT(Catalog().TryOpenTable(Path("m") + u"/motors.tdbt", u"", 15, true, false), 0)
      << Error();
  EXPECT_FALSE(std::filesystem::exists(Disk("m/motors.tdbn")));
  EXPECT_EQ(Tables(), tables);
  EXPECT_EQ(Columns(), columns);
}

// The catalog keeps a table's columns under its name too: when those rows
// cannot take the new name, the table's files and rows keep the old one.
TEST_F(ManagedCatalog, ARenameTheCatalogCannotRecordIsRolledBack) {
  CreateSimple("m", u"motors", {u"Name"});
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  TTdbRelation& columns = *Catalog().GetRelation(2);
  const uint16_t rights = columns.Rights();
  columns.SetRights(rights & ~uint16_t{2});  // its rows cannot be replaced
  EXPECT_LT(Catalog().RenameTable(u"motors", u"engines", u""), 0);
  columns.SetRights(rights);
  EXPECT_TRUE(std::filesystem::exists(Disk("m/motors.tdbt")));
  EXPECT_FALSE(std::filesystem::exists(Disk("m/engines.tdbt")));
  EXPECT_EQ(Tables(), (TRows{{"motors", FileOf(u"motors")}}));
  EXPECT_EQ(Columns(), (TRows{{"motors", "Id", "9"}, {"motors", "Name", "18"}}));
  EXPECT_GT(Catalog().FindRltnIdx(u"motors"), 0);
  // Nothing stands in the way of the next attempt.
  ASSERT_EQ(Catalog().RenameTable(u"motors", u"engines", u""), 0) << Error();
  EXPECT_EQ(Tables(), (TRows{{"engines", FileOf(u"motors")}}));
}

TEST_F(ManagedCatalog, RemovingATableLeavesNoRowsWhateverTheCase) {
  CreateSimple("m", u"motors", {u"Name"});
  CreateSimple("m", u"parts", {u"Name"});
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  ASSERT_GT(FSession->AddTable(u"parts", u"", 15, false), 0);
  EXPECT_EQ(Catalog().RemoveTable(u"MOTORS"), 0) << Error();
  EXPECT_EQ(Catalog().FindRltnIdx(u"motors"), 0);
  EXPECT_TRUE(std::filesystem::exists(Disk("m/motors.tdbt")));
  const TRows tables = Tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0][0], "parts");
  EXPECT_TRUE(tables[0][1].ends_with("parts.tdbt")) << tables[0][1];
  EXPECT_EQ(Columns(), (TRows{{"parts", "Id", "9"}, {"parts", "Name", "18"}}));
  // Deleting a table takes its rows too.
  ASSERT_EQ(Catalog().DeleteTable(u"parts", u"", rfmAll, {}), 0) << Error();
  EXPECT_TRUE(Tables().empty());
  EXPECT_TRUE(Columns().empty());
  EXPECT_FALSE(std::filesystem::exists(Disk("m/parts.tdbt")));
}

// Column rows left under a name that the table list no longer holds (a
// removal stopped between the two catalog tables) are not taken by the next
// table registered under that name; a listed table keeps its own.
TEST_F(ManagedCatalog, ATableRegisteredAnewTakesNoColumnsLeftUnderItsName) {
  CreateSimple("m", u"motors", {u"Name"});
  CreateSimple("m", u"parts", {u"Name"});
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  ASSERT_GT(FSession->AddTable(u"parts", u"", 15, false), 0);
  // The table list's row of motors goes, its column rows stay.
  TTdbRelation& tables = *Catalog().GetRelation(1);
  ASSERT_EQ(tables.WaitWrite(), 0);
  std::vector<uint8_t> rec(static_cast<size_t>(tables.RecordSize()), 0);
  EXPECT_EQ(tables.ReadRecord(1, rec), 0);
  EXPECT_EQ(tables.DeleteRecord(rec, 1), 0);
  tables.EndWrite();
  ASSERT_EQ(Tables().size(), 1u);
  ASSERT_EQ(Columns().size(), 4u);
  ASSERT_EQ(Catalog().TryCloseRelation(Catalog().FindRltnIdx(u"motors"), true, true), 0);
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0) << Error();
  TRows columns = Columns();
  std::sort(columns.begin(), columns.end());
  EXPECT_EQ(columns, (TRows{{"motors", "Id", "9"},
                            {"motors", "Name", "18"},
                            {"parts", "Id", "9"},
                            {"parts", "Name", "18"}}));
}

TEST_F(ManagedCatalog, TheListSurvivesReopening) {
  CreateSimple("m", u"motors", {u"Name"});
  CreateSimple("m", u"loose", {u"Name"});
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  FSession->CloseDb();
  ASSERT_EQ(FSession->OpenDb(), 0) << Error();
  EXPECT_EQ(Catalog().DbManagementLevel(), tmlManaged);
  std::vector<std::u16string> names;
  Catalog().GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"motors"}));
  EXPECT_EQ(Catalog().DbEncryptionMethod(), temNone);
}

// A table list whose stored count claims records its file does not hold is
// damage: the database does not open, where every walk over the list would
// go through up to 2^31 records.
TEST_F(ManagedCatalog, ADamagedCountOfTheTableListIsRefused) {
  CreateSimple("m", u"motors", {u"Name"});
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  FSession->CloseDb();
  {
    std::fstream file(Disk("m/sys_UserTables.tdbt"),
                      std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(7);
    const char count[4] = {'\xF0', '\xFF', '\xFF', '\x7F'};  // 2147483632
    file.write(count, 4);
  }
  EXPECT_LT(FSession->OpenDb(), 0);
  EXPECT_EQ(FSession->Services().LastErrorCode(), kTdbeBadTableHeader);
  EXPECT_EQ(Catalog().GetRelation(1), nullptr);
}

// Two sessions in two processes add the same tables at the same time: the
// check and the append run under the write lock of sys_UserTables, so
// every table is listed once.
TEST_F(ManagedCatalog, TwoProcessesRegisterEachTableOnceMultiProcess) {
  std::string names;
  for (int i = 0; i < 12; ++i) {
    const std::u16string name = u"t" + dwUtf8ToUtf16(std::to_string(i));
    CreateSimple("m", name, {u"Name"});
    names += " " + dwUtf16ToUtf8(name);
  }
  tvl_test::HelperProcess first("tdb_cataloghelper", {"session", Disk("m")});
  tvl_test::HelperProcess second("tdb_cataloghelper", {"session", Disk("m")});
  ASSERT_EQ(first.ReadLine(), "ready");
  ASSERT_EQ(second.ReadLine(), "ready");
  first.Send("add" + names);
  second.Send("add" + names);
  EXPECT_EQ(first.ReadLine(), "started");
  EXPECT_EQ(second.ReadLine(), "started");
  EXPECT_EQ(first.ReadLine(), "done 12");
  EXPECT_EQ(second.ReadLine(), "done 12");
  TRows tables = Tables();
  std::vector<std::string> listed;
  for (const auto& row : tables)
    listed.push_back(row[0]);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i)
    expected.push_back("t" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(Columns().size(), 24u);
}

TEST_F(ManagedCatalog, ATableThatCannotBeListedIsNotAdded) {
  CreateSimple("m", u"motors", {u"Name"});
  FSession->CloseDb();
  Catalog().SetReadOnly(true);
  ASSERT_EQ(FSession->OpenDb(), 0) << Error();
  EXPECT_LT(FSession->AddTable(u"motors", u"", 15, false), 0);
  EXPECT_NE(Services().LastErrorCode(), 0);
  EXPECT_EQ(Catalog().FindRltnIdx(u"motors"), 0);
  EXPECT_TRUE(Tables().empty());
}

TEST_F(ManagedCatalog, TheDatabaseKeyIsTheKeyOfItsTableList) {
  FSession->CloseDb();
  ASSERT_EQ(FSession->CreateDatabase(dbtDbDirectory, Path("secret"), tmlManaged, temBlowfish,
                                     u"open sesame"),
            0);
  Catalog().SetLocation(Path("secret"));
  Catalog().SetKey(u"open sesame");
  ASSERT_EQ(FSession->OpenDb(), 0) << Error();
  ASSERT_EQ(Catalog().DbManagementLevel(), tmlManaged);
  EXPECT_EQ(Catalog().DbEncryptionMethod(), temBlowfish);
  Catalog().SetKey(u"changed");
  EXPECT_EQ(Catalog().Key(), u"open sesame");
  FSession->CloseDb();
  EXPECT_EQ(Catalog().Key(), u"changed");
}

TEST_F(ManagedCatalog, SingleFileAndDeletion) {
  CreateSimple("m", u"motors", {u"Name"});
  ASSERT_GT(FSession->AddTable(u"motors", u"", 15, false), 0);
  FSession->CloseDb();
  ASSERT_EQ(FSession->DeleteDatabase(Path("m"), u""), 0) << Error();
  for (const auto& entry : std::filesystem::directory_iterator(Disk("m")))
    EXPECT_NE(entry.path().extension(), ".tdbt") << entry.path();

  // A single-file database is managed the same way.
  ASSERT_EQ(FSession->CreateDatabase(dbtSingleFile, Path("one"), tmlManaged, temNone, u""), 0);
  Catalog().SetLocation(Path("one.tdbd"));
  ASSERT_EQ(FSession->OpenDb(), 0) << Error();
  EXPECT_EQ(Catalog().DbManagementLevel(), tmlManaged);
  EXPECT_EQ(Catalog().FindRltnIdx(u"sys_UserTables"), 1);
  EXPECT_EQ(Catalog().FindRltnIdx(u"sys_UserColumns"), 2);
  FSession->CloseDb();
}

}  // namespace
}  // namespace tdb
