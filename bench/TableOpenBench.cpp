// The open of a table against SQLite's open of a database and a table: the
// engine opens the motors of a directory database (a data file, a memo
// file and two indexes beside it) by name and closes them; SQLite opens its
// database file and prepares a SELECT on the motors (which reads its
// schema), then finalises and closes. Neither side has another open of its
// files while it is timed. 2,000 opens of each (TDB_BENCH_OPENS), the sides in
// turn over three rounds, medians reported.
//
// For instruction counts, EngineOpen and SqliteOpen are the functions to
// collect (valgrind --tool=callgrind --toggle-collect='*EngineOpen*').
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/SqliteRatio.h"

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "tests/TempDir.h"

namespace {

using namespace tdb;

constexpr int kRounds = 3;

// The database is made and closed again before the opens: each timed open
// is the only connection to it, as each engine open is the only open of its
// table. The engine makes the table's lock file at the open and removes it
// at the close; SQLite makes its log and shared-memory files at the first
// read and removes them at the last close. A connection kept open beside the
// timed ones would spare SQLite that work and leave the engine's in.
class TSqlite {
 public:
  TSqlite() {
    if (FDir.Path().empty()) std::abort();
    FFile = FDir.Path() + "/motors.db";
    sqlite3* db = nullptr;
    const std::string make =
        tdb_bench::SqlitePragmas() +
        "CREATE TABLE motors(id INTEGER PRIMARY KEY, name TEXT, power INTEGER, notes TEXT);"
        "CREATE INDEX byname ON motors(name); CREATE INDEX bypower ON motors(power);"
        "INSERT INTO motors(name, power, notes) VALUES ('M1', 50, 'notes of motor 1');";
    if (sqlite3_open(FFile.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, make.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_close(db);
  }
  const std::string& File() const { return FFile; }

 private:
  tvl_test::TempDir FDir{"tdb_sqlite"};
  std::string FFile;
};

class TEngine {
 public:
  TEngine() {
    if (FDir.Path().empty()) std::abort();
    TdbStartInterface();
    FSess = TdbCreateSession(u"").Value();
    if (FSess < 1 ||
        TdbSessOpenDb(FSess, dwUtf8ToUtf16(FDir.Path()), u"", u"", 262144, 0) != kTdbrOk)
      std::abort();
    TTdbColumnDefs columns;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    id->SetStartValue(1);
    columns.Add(std::move(id));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Name", TTdbDataType::GetStringType(kTdbColString, true, 40, u"", 6), kTdbColOptNullable,
        u""));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Power", TTdbDataType::GetDataType(kTdbColLongInt, true, 6), kTdbColOptNullable));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Notes", TTdbDataType::GetDataType(kTdbColMemo, true, 6), kTdbColOptNullable));
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByName", u"Name", false, false));
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByPower", u"Power", false, false));
    const TTdbNamedDefs none;
    if (Catalog().CreateTable(dwUtf8ToUtf16(FDir.Path() + "/motors.tdbt"), u"", temNone, u"", 6,
                              100, columns, none, none, none, indexes) != 0) {
      std::fprintf(stderr, "%s\n", dwUtf16ToUtf8(Catalog().Services().LastErrorMsg()).c_str());
      std::abort();
    }
  }
  ~TEngine() {
    TdbSessDelete(FSess);
    TdbStopInterface();
  }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  TTdbCatalog& Catalog() const { return GetLocalSessionOf(FSess)->Catalog(); }
  int16_t Session() const { return FSess; }

 private:
  tvl_test::TempDir FDir{"tdb_open"};
  int16_t FSess = 0;
};

__attribute__((noinline)) void EngineOpen(const TEngine& Engine) {
  const int16_t rltn = TdbSessOpenTable(Engine.Session(), u"motors", u"", 15, false, false).Value();
  if (rltn < 1 ||
      Engine.Catalog().TryCloseRelation(static_cast<TTdbRltnIdx>(rltn), true, true) != 0)
    std::abort();
}

__attribute__((noinline)) void SqliteOpen(const std::string& File) {
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_open_v2(File.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT id, name, power, notes FROM motors", -1, &query, nullptr) !=
          SQLITE_OK)
    std::abort();
  sqlite3_finalize(query);
  sqlite3_close(db);
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

void BM_TableOpen(benchmark::State& State) {
  const TSqlite sqlite;
  const TEngine engine;
  // TDB_BENCH_OPENS sets fewer for a run under callgrind.
  const int32_t opens = tdb_bench::EnvNumber("TDB_BENCH_OPENS", 2000, 1, 1000000);
  std::vector<double> engineTimes, sqliteTimes;
  for (auto _ : State) {
    for (int round = 0; round < kRounds; ++round) {
      const tdb_bench::TStopwatch sqliteWatch;
      for (int32_t i = 0; i < opens; ++i)
        SqliteOpen(sqlite.File());
      sqliteTimes.push_back(sqliteWatch.PerItem(opens));
      const tdb_bench::TStopwatch engineWatch;
      for (int32_t i = 0; i < opens; ++i)
        EngineOpen(engine);
      engineTimes.push_back(engineWatch.PerItem(opens));
    }
  }
  tdb_bench::CompareWithSqlite(State, Median(engineTimes), Median(sqliteTimes));
}

BENCHMARK(BM_TableOpen)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
