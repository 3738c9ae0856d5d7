// Another workstation's statistics run, for the category tests: opens the
// data directory DIR as its database, posts COUNT rows into Stat_tmp under
// the run key KEY (labels "station 1", "station 2", ...) and ends.
//
//   tvl_stat_station DIR KEY COUNT
//
// Exit status 1 when the database does not open or a post fails, 64 for a
// wrong call.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/shell/DataModule.h"
#include "engine/access/TdbEng.h"
#include "engine/core/dwUnicode.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tvl_stat_station DIR KEY COUNT\n");
    return 64;
  }
  const auto key = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
  const int count = std::atoi(argv[3]);
  tdb::TdbStartInterface();
  int status = 0;
  {
    tvl::app::TDataModule2 data(tdb::dwUtf8ToUtf16(argv[1]));
    try {
      data.OpenTables();
      auto& stat = data.tbl(u"Stat_tmp");
      for (int i = 1; i <= count; ++i) {
        stat.Append();
        stat.FieldByName(u"SZOV").SetAsString(u"station " + tdb::dwUtf8ToUtf16(std::to_string(i)));
        stat.FieldByName(u"TAR").SetAsInteger(i);
        stat.FieldByName(u"SZUR").SetAsInteger(key);
        stat.Post();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tvl_stat_station: %s\n", e.what());
      status = 1;
    }
  }
  tdb::TdbStopInterface();
  return status;
}
