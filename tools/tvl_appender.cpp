// A second workstation that keeps writing, for the backup's multi-process
// test: opens the data directory DIR as its database and appends motors
// numbered "P000001", "P000002", ... to Motor one after the other, retrying
// a post that finds the table locked. Prints "ready" after the first row
// and then runs until it is killed.
//
//   tvl_appender DIR
//
// Exit status 1 when the database does not open, 64 for a wrong call.
#include <cstdio>
#include <exception>
#include <string>

#include "app/shell/DataModule.h"
#include "engine/access/TdbEng.h"
#include "engine/core/dwUnicode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tvl_appender DIR\n");
    return 64;
  }
  tdb::TdbStartInterface();
  tvl::app::TDataModule2 data(tdb::dwUtf8ToUtf16(argv[1]));
  try {
    data.OpenTables();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvl_appender: %s\n", e.what());
    return 1;
  }
  auto& motor = data.tbl(u"Motor");
  for (int number = 1;; ++number) {
    char key[16];
    std::snprintf(key, sizeof key, "P%06d", number);
    for (;;) {
      try {
        motor.Append();
        motor.FieldByName(u"NYSZAM").SetAsString(tdb::dwUtf8ToUtf16(key));
        motor.Post();
        break;
      } catch (const std::exception&) {
        // The backup holds the table: wait for it.
        if (motor.State() != tvl::db::TDataSetState::dsBrowse) motor.Cancel();
      }
    }
    if (number == 1) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}
