// What the benchmarks of the data-access components share: a started
// interface and an open directory database in a temporary directory of its
// own, with a 256 MB cache so that the tables measured stay in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEng.h"
#include "engine/core/TdbCommon.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "tests/TempDir.h"

namespace tdb_bench {

// A benchmark's engine derives from this; its own tables are members of the
// derived class and so are closed before the database. Any failure aborts
// the benchmark.
class TComponentBench {
 public:
  // Name, when given, is the component's name, set before DatabaseName.
  explicit TComponentBench(std::string_view DirPrefix, std::u16string_view DatabaseName = u"Bench",
                           std::u16string_view Name = u"")
      : FDir(DirPrefix) {
    if (FDir.Path().empty()) std::abort();
    tdb::TdbStartInterface();
    FDatabase = std::make_unique<tdb::components::TTdbDatabase>(nullptr);
    if (!Name.empty()) FDatabase->SetName(Name);
    FDatabase->SetDatabaseName(DatabaseName);
    FDatabase->SetLocation(tdb::dwUtf8ToUtf16(FDir.Path()));
    FDatabase->SetCacheSizeKB(262144);
    FDatabase->Open();
  }
  ~TComponentBench() {
    FDatabase.reset();
    tdb::TdbStopInterface();
  }
  TComponentBench(const TComponentBench&) = delete;
  TComponentBench& operator=(const TComponentBench&) = delete;

  const std::string& Dir() const { return FDir.Path(); }
  tdb::components::TTdbDatabase& Database() { return *FDatabase; }
  tdb::TTdbCatalog& Catalog() { return tdb::GetLocalSessionOf(FDatabase->Handle())->Catalog(); }

  // A level-6 table without collation or encryption in the file FileName of
  // the directory.
  void CreateTableFile(std::u16string_view FileName, int32_t Capacity,
                       const tdb::TTdbColumnDefs& Columns,
                       const tdb::TTdbNamedDefs& Indexes = tdb::TTdbNamedDefs()) {
    const tdb::TTdbNamedDefs none;
    if (Catalog().CreateTable(tdb::dwUtf8ToUtf16(FDir.Path()) + u"/" + std::u16string(FileName),
                              u"", tdb::temNone, u"", 6, Capacity, Columns, none, none, none,
                              Indexes) != 0)
      std::abort();
  }

 private:
  tvl_test::TempDir FDir;  // first: removed last
  std::unique_ptr<tdb::components::TTdbDatabase> FDatabase;
};

// Count row numbers below Range, drawn the same way for the same Seed.
inline std::vector<size_t> RandomPicks(size_t Count, size_t Range, uint32_t Seed) {
  std::mt19937 rng(Seed);
  std::vector<size_t> picks(Count);
  for (size_t& i : picks)
    i = rng() % Range;
  return picks;
}

}  // namespace tdb_bench
