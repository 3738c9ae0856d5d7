// The data module: the program's one connection, TdbDatabase1, on the
// working directory, and one table component per table of the data model
// (DataModel.h), named "tbl_" and the table's name, each with a data source
// named "dsr_" and the table's name (none for AZ_tmp). Every component, its
// default index and the four master/detail links come from the model's
// description; nothing here restates a table.
//
// The connection: a shared directory database, index pages of 4096 bytes,
// blob blocks of 512 bytes, a locking time-out of 10 ms (a record locked by
// another workstation surfaces at once as a lock conflict).
//
// Work tags: an entry window that keeps rows in a shared work table tags
// them with a number below kWorkTagLimit registered in AZ_tmp, so that
// several workstations can enter at the same time.
//
// The components carry the table events of TableEvents.h from the start.
//
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbTable.h"
#include "platform/dataset/DataSet.h"

namespace tvl::app {

namespace comp = tdb::components;

class TAllRowsShown;
class TTableEvents;

// Work tags are drawn from [0, kWorkTagLimit).
inline constexpr uint32_t kWorkTagLimit = 1310065408;

class TDataModule2 {
 public:
  // Sets up the connection on Location (the process's current directory at
  // start-up) and the components; opens nothing. Becomes the program's
  // DataModule2 instance while it lives.
  explicit TDataModule2(std::u16string_view Location);
  // Closes every table and the database: their locks go with them, also
  // when the program ends without the main window's closing steps.
  ~TDataModule2();
  TDataModule2(const TDataModule2&) = delete;
  TDataModule2& operator=(const TDataModule2&) = delete;

  comp::TTdbDatabase& TdbDatabase1() { return *FDatabase; }
  // The component tbl_<TableName>; raises std::out_of_range for a table the
  // model does not hold.
  comp::TTdbTable& tbl(std::u16string_view TableName);
  // The data source dsr_<TableName>; nullptr for AZ_tmp. Raises
  // std::out_of_range for a table the model does not hold.
  tvl::db::TDataSource* dsr(std::u16string_view TableName);

  // Opens the database and then the tables one by one in the model's order.
  // A failure raises the engine's error (naming the table) and leaves the
  // tables after the failing one closed.
  void OpenTables();
  // Closes the tables in the same order, then the database.
  void CloseTables();
  // Calls Visit with every component in the model's order.
  void ForEachTable(const std::function<void(comp::TTdbTable&)>& Visit);
  // The tables open now.
  int32_t OpenTableCount();

  // Draws a work tag no row of AZ_tmp holds, inserts its row and posts it.
  // When another workstation drew and posted the same number meanwhile,
  // both rows are there: this one is deleted and a new number drawn, so no
  // two workstations keep one tag. Numbers come from the replaceable random
  // source (platform/os/Random.h).
  int32_t DrawWorkTag();
  // Deletes the rows of AZ_tmp that hold Tag.
  void ReleaseWorkTag(int32_t Tag);
  // The rows of AZ_tmp that hold Tag, read afresh.
  int32_t CountWorkTag(int32_t Tag);

  // Raised around the main menu's invoice item reports.
  uint8_t v_qr150 = 0;

  // The TAllRowsShown guards alive on these tables that took a filter off,
  // the latest first, each linked to the one before (TableEvents.h).
  TAllRowsShown*& InnermostRowsGuard() { return FInnermostRowsGuard; }

 private:
  struct Entry {
    std::u16string_view TableName;
    std::unique_ptr<comp::TTdbTable> Table;
    std::unique_ptr<tvl::db::TDataSource> Source;
  };
  Entry& Find(std::u16string_view TableName);

  std::unique_ptr<comp::TTdbDatabase> FDatabase;
  std::vector<Entry> FEntries;  // in the model's order
  std::unique_ptr<TTableEvents> FEvents;
  TAllRowsShown* FInnermostRowsGuard = nullptr;
};

// The program's data module; nullptr while none exists.
TDataModule2* DataModule2();

}  // namespace tvl::app
