// A second workstation that writes motors: opens the data directory DIR as
// its database and appends motors numbered "P000001", "P000002", ... to
// Motor one after the other, retrying a post that finds the table locked.
// Without COUNT it prints "ready" after the first row and then runs until it
// is killed (the backup's multi-process tests). With COUNT it appends that
// many, prints "done" and keeps the database open, as an idle workstation
// does, until its standard input ends.
//
//   tvl_appender DIR [COUNT]
//
// Exit status 1 when the database does not open, 64 for a wrong call.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/shell/DataModule.h"
#include "engine/access/TdbEng.h"
#include "engine/core/dwUnicode.h"

int main(int argc, char** argv) {
  const int count = argc == 3 ? std::atoi(argv[2]) : 0;
  if (argc < 2 || argc > 3 || (argc == 3 && count <= 0)) {
    std::fprintf(stderr, "usage: tvl_appender DIR [COUNT]\n");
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
  for (int number = 1; count == 0 || number <= count; ++number) {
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
    if (number == 1 && count == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  std::printf("done\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
