// The data-access components on a real directory database: a connection
// "Db" on the test's directory holding the motors table of the cursor
// suites, a data set over that table (the table component itself comes
// later; TTestDataSet opens the cursor the way it will), and rows appended
// through the engine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "tests/engine/access/InterfaceFixture.h"
#include "tests/engine/query/catalog/CursorFixture.h"

namespace tdb::components::test {

namespace db = tvl::db;

class TTestDataSet : public TTdbDataSet {
 public:
  using TTdbDataSet::TTdbDataSet;
  std::u16string TableName = u"motors";

  // The engine record of the buffer the current state works on (the row
  // under test in OnFilterRecord).
  std::span<uint8_t> Record() { return {GetActiveRecBuf(), static_cast<size_t>(GetRecordSize())}; }
  int32_t ActiveIndex() const { return FActiveRecord; }
  int32_t WindowRecords() const { return FRecordCount; }
  // The record numbers of the window's buffers.
  std::vector<int32_t> WindowRecordNos() const {
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < FRecordCount; ++i)
      numbers.push_back(RecordNoOf(Buffers(i)));
    return numbers;
  }

 protected:
  void OpenHandle() override {
    TTdbDatabase& database = GetDatabase();
    const int16_t relation =
        database.OpenTable(TableName, u"", TTdbFlushMode::tfmDefault, kTdbAllRights, false);
    const int16_t handle = TdbTableCreate(relation, Name()).Value();
    CheckEngineResult(handle, database.Handle(), u"Opening table \"%s\"", {TableName});
    SetHandle(handle);
  }
};

// A link that asks the data set for a window of Buffers rows.
class TWindowLink : public db::TDataLink {
 public:
  TWindowLink(db::TDataSource& Source, int32_t Buffers) {
    SetDataSource(&Source);
    SetBufferCount(Buffers);
  }
};

class ComponentFixture : public session_test::InterfaceFixture {
 protected:
  void TearDown() override {
    FDataSets.clear();
    FDatabases.clear();
    InterfaceFixture::TearDown();
  }

  TTdbDatabase& NewDatabase(std::u16string_view DatabaseName, std::u16string_view Name = u"") {
    FDatabases.push_back(std::make_unique<TTdbDatabase>(nullptr));
    TTdbDatabase& database = *FDatabases.back();
    if (!Name.empty()) database.SetName(Name);
    database.SetDatabaseName(DatabaseName);
    database.SetLocation(Path(""));
    return database;
  }

  // The connection "Db" with the motors table created.
  TTdbDatabase& MotorsDatabase() {
    TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
    database.Open();
    if (!Exists("motors.tdbt")) {
      EXPECT_EQ(cursor_test::CreateMotorsTable(GetLocalSessionOf(database.Handle())->Catalog(),
                                               Path("motors.tdbt")),
                0);
    }
    return database;
  }

  TTestDataSet& NewDataSet(std::u16string_view Name = u"Motors") {
    FDataSets.push_back(std::make_unique<TTestDataSet>(nullptr));
    TTestDataSet& dataSet = *FDataSets.back();
    dataSet.SetName(Name);
    dataSet.SetDatabaseName(u"Db");
    return dataSet;
  }

  // Appends motors "a", "b", ... with the given quantities through a cursor
  // of the connection's session.
  void AddMotors(TTdbDatabase& Database, const std::vector<int32_t>& Quantities) {
    const int16_t relation =
        Database.OpenTable(u"motors", u"", TTdbFlushMode::tfmDefault, kTdbAllRights, false);
    const int16_t handle = TdbTableCreate(relation, u"fill").Value();
    ASSERT_GT(handle, 0);
    TTdbCursor& cursor = *TdbGetCursor(handle);
    for (int32_t qty : Quantities) {
      ASSERT_EQ(TdbTableAppend(handle), kTdbrOk);
      ASSERT_EQ(cursor.SetFieldAsStringW({}, u"Name", std::u16string(1, FNextName++)), 0);
      cursor.Relation().SetInt32(cursor.GetRecordPtr(), cursor_test::kQty, qty, false);
      ASSERT_EQ(TdbTableAppendConfirm(handle), kTdbrOk);
    }
    TdbTableDelete(handle);
  }

  static int32_t QtyOf(TTestDataSet& DataSet) {
    int32_t qty = 0;
    TdbGetCursor(DataSet.Handle())->Relation().GetInt32(DataSet.Record(), cursor_test::kQty, qty);
    return qty;
  }
  static void SetQty(TTestDataSet& DataSet, int32_t Qty) {
    TdbGetCursor(DataSet.Handle())
        ->Relation()
        .SetInt32(DataSet.Record(), cursor_test::kQty, Qty, false);
  }

  std::vector<std::unique_ptr<TTdbDatabase>> FDatabases;
  std::vector<std::unique_ptr<TTestDataSet>> FDataSets;
  char16_t FNextName = u'a';
};

}  // namespace tdb::components::test
