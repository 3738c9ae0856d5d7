// An engine session over a database directory of its own, as the SQL
// benchmarks drive it: statements made, prepared and executed on the
// session's catalog, with a page cache of CacheKb (the catalog's own
// default unless the benchmark gives SQLite another). Any failure aborts
// the benchmark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbSession.h"
#include "tests/TempDir.h"

namespace tdb_bench {

inline constexpr int32_t kSessionCacheKb = 40960;

// Writes the pages of every open table of Catalog to its files: what a
// commit does. Writes outside a transaction keep their table's write lock
// for a moment after they end and write their pages when the session's
// unlock thread lets it go, so a run of them is one batch; this ends such a
// batch within the time measured. Any failure aborts.
inline void FlushTables(tdb::TTdbCatalog& Catalog) {
  for (tdb::TTdbRltnIdx i = 1; i <= tdb::kTdbMaxRltnIdx; ++i) {
    auto* table = dynamic_cast<tdb::TTdbBaseTable*>(Catalog.GetRelation(i));
    if (table != nullptr && table->Active() && table->Flush(false) < 0) {
      std::fprintf(stderr, "the engine cannot write its pages\n");
      std::abort();
    }
  }
}

class TSqlSession {
 public:
  explicit TSqlSession(std::string_view DirPrefix, int32_t CacheKb = kSessionCacheKb)
      : FDir(DirPrefix) {
    using namespace tdb;
    if (FDir.Path().empty()) std::abort();
    auto made = std::make_unique<TTdbLocalSession>();
    FSession = made.get();
    std::unique_ptr<TTdbSession> stored = std::move(made);
    FHandle = GlobalSessionList.AddSession(stored);
    if (FHandle < 1 || FSession->Initialize(FHandle) != 0) std::abort();
    FSession->Catalog().SetLocation(dwUtf8ToUtf16(FDir.Path()));
    FSession->Catalog().SetCacheSize(CacheKb);
    if (FSession->OpenDb() != 0) std::abort();
    FSession->Services().SetPrivateDir(dwUtf8ToUtf16(FDir.Path()));
  }
  ~TSqlSession() { tdb::GlobalSessionList.DeleteSession(FHandle); }
  TSqlSession(const TSqlSession&) = delete;
  TSqlSession& operator=(const TSqlSession&) = delete;

  tdb::TTdbLocalSession& Session() { return *FSession; }
  tdb::TTdbCatalog& Catalog() { return FSession->Catalog(); }
  const std::string& Dir() const { return FDir.Path(); }

  // Ends a batch of writes, within the time measured (see FlushTables).
  void FlushTables() { tdb_bench::FlushTables(Catalog()); }

  // A statement without parameters, prepared and executed once.
  void Run(std::u16string_view Sql) {
    tdb::TTdbStatement statement(Catalog());
    if (statement.SetText(Sql) < 0 || statement.Prepare() < 0 || statement.Execute() < 0) {
      std::fprintf(stderr, "the engine refused %s\n", tdb::dwUtf16ToUtf8(Sql).c_str());
      std::abort();
    }
  }

 private:
  tvl_test::TempDir FDir;  // first: removed last
  tdb::TTdbLocalSession* FSession = nullptr;
  int16_t FHandle = 0;
};

}  // namespace tdb_bench
