// Tables made through the engine for the data-aware controls' tests: a
// directory database in a fresh temporary directory behind the connection
// "Db", tables that the catalog creates with the columns a test names (every
// column that may be null is), and table components over them that count
// the records they read into their buffers, so that a test can show that a
// control reads only what it shows. Stored values are read back through a
// component of their own, as another window would see them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "platform/dataset/Fields.h"
#include "tests/TempDir.h"

namespace tvl::ui::test {

using tdb::components::TTdbDatabase;
using tdb::components::TTdbTable;

struct TEngineColumn {
  std::u16string_view Name;
  int16_t Type;      // kTdbCol...
  int32_t Size = 0;  // characters of a text column (String or WideString)
};

class TCountingTable : public TTdbTable {
 public:
  using TTdbTable::TTdbTable;
  int64_t Fetches = 0;  // records read into buffers

 protected:
  db::TGetResult GetRecord(db::TRecordBuffer Buffer, db::TGetMode GetMode, bool DoCheck) override {
    const db::TGetResult Result = TTdbTable::GetRecord(Buffer, GetMode, DoCheck);
    if (Result == db::TGetResult::grOK) ++Fetches;
    return Result;
  }
};

class TEngineTables {
 public:
  TEngineTables() {
    tdb::TdbStartInterface();
    FDatabase->SetName(u"Database1");
    FDatabase->SetDatabaseName(u"Db");
    FDatabase->SetLocation(tdb::dwUtf8ToUtf16(FDir.Path()));
    FDatabase->SetLockingTimeout(10);
    FDatabase->Open();
  }
  ~TEngineTables() {
    FTables.clear();
    FOthers.clear();
    FOtherDatabase.reset();
    FDatabase.reset();
    tdb::TdbStopInterface();
  }
  TEngineTables(const TEngineTables&) = delete;
  TEngineTables& operator=(const TEngineTables&) = delete;

  TTdbDatabase& Database() { return *FDatabase; }
  const std::string& Directory() const { return FDir.Path(); }

  // Creates the level-6 table Name with one ascending index per name in
  // Indexes, on the field of that name.
  void CreateTable(std::u16string_view Name, std::initializer_list<TEngineColumn> Columns,
                   std::initializer_list<std::u16string_view> Indexes = {}) {
    using namespace tdb;
    TTdbColumnDefs columns;
    for (const TEngineColumn& c : Columns) {
      const bool nullable = TTdbColumnDef::MayBeNullable(c.Type, 6);
      const uint16_t options = nullable ? kTdbColOptNullable : 0;
      if (c.Type == kTdbColString || c.Type == kTdbColWideString)
        columns.Add(TTdbColumnDef::CreateStringColumnDef(
            std::u16string(c.Name), TTdbDataType::GetStringType(c.Type, nullable, c.Size, u"", 6),
            options, u""));
      else
        columns.Add(TTdbColumnDef::CreateColumnDef(
            std::u16string(c.Name), TTdbDataType::GetDataType(c.Type, nullable, 6), options));
    }
    TTdbNamedDefs indexes;
    for (std::u16string_view index : Indexes)
      indexes.Add(std::make_unique<TTdbSortDef>(std::u16string(index), std::u16string(index), false,
                                                false));
    const TTdbNamedDefs none;
    TTdbCatalog& catalog = GetLocalSessionOf(FDatabase->Handle())->Catalog();
    ASSERT_EQ(catalog.CreateTable(catalog.CalcTableFileName(Name, 6, false), u"", temNone, u"", 6,
                                  10000000, columns, none, none, none, indexes),
              0);
  }

  // A closed table component named Name (default: the table's name) over
  // TableName.
  TCountingTable& NewTable(std::u16string_view TableName, std::u16string_view Name = {}) {
    FTables.push_back(std::make_unique<TCountingTable>(nullptr));
    TCountingTable& table = *FTables.back();
    table.SetName(Name.empty() ? TableName : Name);
    table.SetDatabaseName(u"Db");
    table.SetTableName(TableName);
    return table;
  }

  // A second connection "Db2" on the same directory: a session of its own,
  // as another workstation has.
  TTdbTable& NewOtherTable(std::u16string_view TableName) {
    if (!FOtherDatabase) {
      FOtherDatabase = std::make_unique<TTdbDatabase>(nullptr);
      FOtherDatabase->SetName(u"Database2");
      FOtherDatabase->SetDatabaseName(u"Db2");
      FOtherDatabase->SetLocation(tdb::dwUtf8ToUtf16(FDir.Path()));
      FOtherDatabase->SetLockingTimeout(10);
      FOtherDatabase->Open();
    }
    FOthers.push_back(std::make_unique<TTdbTable>(nullptr));
    TTdbTable& table = *FOthers.back();
    table.SetName(u"Other");
    table.SetDatabaseName(u"Db2");
    table.SetTableName(TableName);
    return table;
  }

  // Appends rows of values in field order (fewer leave the rest empty).
  void Fill(std::u16string_view TableName, const std::vector<std::vector<db::TVariant>>& Rows) {
    TTdbTable table(nullptr);
    table.SetName(u"Fill");
    table.SetDatabaseName(u"Db");
    table.SetTableName(TableName);
    table.Open();
    for (const std::vector<db::TVariant>& row : Rows) {
      table.Append();
      for (size_t i = 0; i < row.size(); ++i)
        if (!row[i].IsClear()) table.Fields().Fields(static_cast<int32_t>(i))->SetAsVariant(row[i]);
      table.Post();
    }
    table.Close();
  }

  // The value of Field in row Row (from 0, in stored order), read by a
  // component of its own.
  db::TVariant Stored(std::u16string_view TableName, int32_t Row, std::u16string_view Field) {
    db::TVariant value;
    Read(
        TableName, Row, [&](db::TField& F) { value = F.AsVariant(); }, Field);
    return value;
  }
  std::vector<uint8_t> StoredBytes(std::u16string_view TableName, int32_t Row,
                                   std::u16string_view Field) {
    std::vector<uint8_t> bytes;
    Read(
        TableName, Row, [&](db::TField& F) { bytes = static_cast<db::TBlobField&>(F).AsBytes(); },
        Field);
    return bytes;
  }
  int32_t StoredCount(std::u16string_view TableName) {
    int32_t count = 0;
    Read(TableName, -1, [&](db::TField& F) { count = F.DataSet()->RecordCount(); }, {});
    return count;
  }

 private:
  template <class F>
  void Read(std::u16string_view TableName, int32_t Row, F&& Use, std::u16string_view Field) {
    TTdbTable table(nullptr);
    table.SetName(u"Check");
    table.SetDatabaseName(u"Db");
    table.SetTableName(TableName);
    table.Open();
    if (Row > 0) table.MoveBy(Row);
    Use(Field.empty() ? *table.Fields().Fields(0) : table.FieldByName(Field));
    table.Close();
  }

  tvl_test::TempDir FDir{"tvl_ui"};
  std::unique_ptr<TTdbDatabase> FDatabase = std::make_unique<TTdbDatabase>(nullptr);
  std::unique_ptr<TTdbDatabase> FOtherDatabase;
  std::vector<std::unique_ptr<TCountingTable>> FTables;
  std::vector<std::unique_ptr<TTdbTable>> FOthers;
};

}  // namespace tvl::ui::test
