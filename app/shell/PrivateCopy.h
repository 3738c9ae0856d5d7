// A private copy of one of the data model's tables, for printing copies and
// rows that wait until a record is stored: a table with the fields of the
// table it mirrors, made and opened by a table component of its own in the
// connection's private directory (the system's temporary directory when it
// names none), under a random name. No other workstation and no
// other window sees its rows, unlike the shared copy tables of the data
// model (Motor_tmp, Szall_tmp, ...), which stay as they are.
//
// Destroying the copy closes its component and deletes the table with all
// its files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbTable.h"

namespace tvl::app {

class TPrivateCopy {
 public:
  // requires: Database is connected to a local database. Raises
  // std::out_of_range for a table the data model does not hold, the
  // engine's error when the table cannot be made or opened.
  TPrivateCopy(tdb::components::TTdbDatabase& Database, std::u16string_view MirroredTable);
  ~TPrivateCopy();
  TPrivateCopy(const TPrivateCopy&) = delete;
  TPrivateCopy& operator=(const TPrivateCopy&) = delete;

  // The open component over the copy.
  tdb::components::TTdbTable& Table() { return *FTable; }
  // The copy's table file.
  const std::u16string& FileName() const { return FFileName; }

 private:
  tdb::components::TTdbDatabase& FDatabase;
  std::u16string FFileName;
  std::unique_ptr<tdb::components::TTdbTable> FTable;
};

}  // namespace tvl::app
