// Another workstation in the same process: a connection of its own on the
// current directory, whose changes the windows under test learn of only as
// they would learn of another computer's.
#pragma once

#include <filesystem>
#include <list>
#include <string_view>

#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbTable.h"

namespace tvl_test {

class OtherStation {
 public:
  explicit OtherStation(int LockingTimeout = 0) : FDatabase(nullptr) {
    FDatabase.SetDatabaseName(u"Other");
    FDatabase.SetDatabaseType(tdb::components::TTdbDatabaseType::dbtDirectory);
    FDatabase.SetLocation(std::filesystem::current_path().u16string());
    if (LockingTimeout > 0) FDatabase.SetLockingTimeout(LockingTimeout);
    FDatabase.Open();
  }
  ~OtherStation() {
    for (auto& table : FTables)
      table.Close();
    FDatabase.Close();
  }
  OtherStation(const OtherStation&) = delete;
  OtherStation& operator=(const OtherStation&) = delete;

  // The table Name of this station, open.
  tdb::components::TTdbTable& Open(std::u16string_view Name) {
    tdb::components::TTdbTable& table = FTables.emplace_back(nullptr);
    table.SetDatabaseName(u"Other");
    table.SetTableName(Name);
    table.Open();
    return table;
  }

 private:
  tdb::components::TTdbDatabase FDatabase;
  std::list<tdb::components::TTdbTable> FTables;  // they keep their places
};

}  // namespace tvl_test
