// A second workstation for the application's lock tests: opens TABLE of the
// data directory DIR, puts the first row whose FIELD holds VALUE into edit
// state (which locks the row), or takes the table's write lock when FIELD
// is "*", creates READY_FILE and keeps the lock until RELEASE_FILE exists
// (at most a minute), then lets it go and closes. Given SET_FIELD and
// SET_VALUE, the held row gets that value and is posted when released,
// as a workstation that stores its change does, instead of cancelled;
// given "delete", the held row is deleted when released.
//
//   tvl_lockholder DIR TABLE FIELD VALUE READY_FILE RELEASE_FILE [SET_FIELD SET_VALUE | delete]
//
// Exit status 0 when it held the lock, 1 otherwise, 64 for a wrong call.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbTable.h"

namespace {

std::u16string Wide(const char* Text) {
  std::u16string wide;
  for (const char* p = Text; *p != '\0'; ++p)
    wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  const bool remove = argc == 8 && std::string(argv[7]) == "delete";
  if (argc != 7 && argc != 9 && !remove) {
    std::fprintf(stderr,
                 "usage: tvl_lockholder DIR TABLE FIELD VALUE READY_FILE RELEASE_FILE "
                 "[SET_FIELD SET_VALUE | delete]\n");
    return 64;
  }
  namespace comp = tdb::components;
  int status = 1;
  tdb::TdbStartInterface();
  try {
    comp::TTdbDatabase db(nullptr);
    db.SetDatabaseName(u"Holder");
    db.SetDatabaseType(comp::TTdbDatabaseType::dbtDirectory);
    db.SetLocation(std::filesystem::path(argv[1]).u16string());
    db.SetLockingTimeout(10);
    db.Open();
    comp::TTdbTable table(nullptr);
    table.SetDatabaseName(u"Holder");
    table.SetTableName(Wide(argv[2]));
    table.Open();
    const std::u16string field = Wide(argv[3]);
    const std::u16string value = Wide(argv[4]);
    auto hold = [&] {
      std::ofstream(argv[5]) << "ready\n";
      for (int i = 0; i < 6000 && !std::filesystem::exists(argv[6]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    if (field == u"*") {
      table.LockTable(comp::TTdbLockType::tltWriteLock);
      hold();
      table.UnlockTable(comp::TTdbLockType::tltWriteLock);
      status = 0;
    } else {
      for (table.First(); !table.Eof(); table.Next())
        if (table.FieldByName(field).AsString() == value) break;
      if (!table.Eof()) {
        table.Edit();
        if (argc == 9) table.FieldByName(Wide(argv[7])).SetAsString(Wide(argv[8]));
        hold();
        if (argc == 9)
          table.Post();
        else if (remove)
          table.Delete();
        else
          table.Cancel();
        status = 0;
      } else {
        std::fprintf(stderr, "tvl_lockholder: no row of %s whose %s is %s\n", argv[2], argv[3],
                     argv[4]);
      }
    }
    table.Close();
    db.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvl_lockholder: %s\n", e.what());
  }
  tdb::TdbStopInterface();
  return status;
}
