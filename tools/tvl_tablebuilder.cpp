// Builds the program's 39 empty tables from the data model (app/shell/
// DataModel.h) into a directory database, through the data-access
// components as the program's own code would use them: a table component
// with the model's definitions (app/shell/TableDefs.h) creates each table at
// level 6 with its fields and indexes. The directory then holds exactly the 96 data files and the
// database's control file. The program itself never creates a table; the
// build runs this once, and tests and new working directories copy its
// result.
//
//   tvl_tablebuilder DIRECTORY
//
// The directory (and its missing parents) is made when it does not exist.
// A directory that already holds any of the 96 files, in any letter case,
// is refused and left untouched: the engine would open such a file in place
// of its namesake. A build that fails removes the data files it made.
// Exit status 0 when built, 1 when refused or failed, 64 for a wrong call.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/DataModel.h"
#include "app/shell/TableDefs.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbTable.h"

namespace {

namespace fs = std::filesystem;
using tvl::app::TTableDesc;

std::string Lower(std::string_view Text) {
  std::string s(Text);
  std::ranges::transform(s, s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return s;
}

// The names of Directory's entries that stand for one of the data files.
std::vector<std::string> DataFilesPresent(const fs::path& Directory) {
  std::set<std::string> wanted;
  for (const std::string& name : tvl::app::DataFileNames())
    wanted.insert(Lower(name));
  std::vector<std::string> present;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(Directory, ec)) {
    const std::string name = entry.path().filename().string();
    if (wanted.contains(Lower(name))) present.push_back(name);
  }
  std::ranges::sort(present);
  return present;
}

// Creates the database and its tables through the data-access components,
// as the program's own code would; an empty text, or what failed.
std::string BuildTables(const fs::path& Directory) {
  using namespace tdb::components;
  constexpr char16_t kName[] = u"TableBuilder";
  try {
    TTdbDatabase database(nullptr);
    database.SetDatabaseName(kName);
    database.SetDatabaseType(TTdbDatabaseType::dbtDirectory);
    database.SetLocation(Directory.u16string());
    database.SetIndexPageSize(tvl::app::kIndexPageSize);
    database.SetBlobBlockSize(tvl::app::kBlobBlockSize);
    database.CreateDatabase();
    database.Open();
    for (const TTableDesc& desc : tvl::app::DataModelTables()) {
      TTdbTable table(nullptr);
      table.SetDatabaseName(kName);
      table.SetTableName(desc.Name);
      tvl::app::SetFieldDefs(desc, table);
      tvl::app::SetIndexDefs(desc, table);
      table.CreateTable();
    }
    database.Close();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

int Run(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: tvl_tablebuilder DIRECTORY\n");
    return 64;
  }
  const fs::path directory = argv[1];
  if (const std::vector<std::string> present = DataFilesPresent(directory); !present.empty()) {
    std::fprintf(stderr, "tvl_tablebuilder: %s already holds data files, building refused:\n",
                 directory.c_str());
    for (const std::string& name : present)
      std::fprintf(stderr, "  %s\n", name.c_str());
    return 1;
  }
  tdb::TdbStartInterface();
  std::string error = BuildTables(directory);
  tdb::TdbStopInterface();
  // The engine decides the files a table gets; the program expects these.
  for (const std::string& name : tvl::app::DataFileNames())
    if (error.empty() && !fs::exists(directory / name)) error = name + " was not made";
  if (error.empty()) return 0;
  std::fprintf(stderr, "tvl_tablebuilder: %s\n", error.c_str());
  // Every data file there is this run's: half a set must not pass for the
  // program's tables.
  for (const std::string& name : DataFilesPresent(directory)) {
    std::error_code ec;
    fs::remove(directory / name, ec);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvl_tablebuilder: %s\n", e.what());
    return 1;
  }
}
