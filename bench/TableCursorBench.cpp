// A table handle of the procedural interface against SQLite over the same
// 100,000 rows (record id, a unique integer key in random order, a 20-letter
// name): a walk of every row by the index on the key, reading each record,
// and 10,000 look-ups of random keys through TdbTableLocateRec2.
//
// SQLite holds the rows in a rowid table with an index on the key, in a file
// of 4096-byte pages with a cache large enough for all of it. Its rows run
// first; every engine row then carries "vs_sqlite", its time per item
// divided by SQLite's for the same work (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/SqliteRatio.h"

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbRelation.h"
#include "tests/TempDir.h"

namespace {

using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

using namespace tdb;

constexpr int32_t kRowCount = 100000;
constexpr int32_t kLookupCount = 10000;
// Column numbers count from 1 in the order CreateTable adds them: Id is 1, Key 2, Name 3. They
// must follow any change to that order.
constexpr int16_t kKeyColumn = 2, kNameColumn = 3;

struct TRow {
  int32_t Key;
  std::string Name;
};

// Shuffles the numbers 1 to 100,000, so every key occurs once and the key order has nothing to do
// with the order in which the rows are stored. Each name is exactly 20 letters, the width of the
// Name column.
std::vector<TRow> MakeRows() {
  std::mt19937 rng(5);
  std::vector<int32_t> keys(kRowCount);
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<TRow> rows(kRowCount);
  for (int32_t i = 0; i < kRowCount; ++i) {
    rows[i].Key = keys[i];
    for (int32_t c = 0; c < 20; ++c)
      rows[i].Name += static_cast<char>('a' + rng() % 26);
  }
  return rows;
}

// The remainder is 0 to 99,999 and adding 1 turns it into 1 to 100,000, exactly the keys MakeRows
// hands out. Every look-up must therefore succeed; a key may be drawn more than once.
std::vector<int32_t> MakeLookups() {
  std::mt19937 rng(9);
  std::vector<int32_t> keys(kLookupCount);
  for (int32_t& key : keys)
    key = static_cast<int32_t>(rng() % kRowCount) + 1;
  return keys;
}

// Filled by the SQLite benchmarks and read by the engine's, so each value is 0 until its SQLite
// benchmark has run.
struct TSqliteFigures {
  double Walk = 0, Lookup = 0;
};
TSqliteFigures& SqliteFigures() {
  static TSqliteFigures figures;
  return figures;
}

// ---------------------------------------------------------------------------
// SQLite

class TSqlite : public tdb_bench::TSqliteFile {
 public:
  explicit TSqlite(const std::vector<TRow>& Rows) : TSqliteFile("rows.db") {
    Exec(
        "CREATE TABLE motors(id INTEGER PRIMARY KEY, k INTEGER, name TEXT);"
        "CREATE UNIQUE INDEX bykey ON motors(k);");
    sqlite3_stmt* insert = Prepare("INSERT INTO motors(k, name) VALUES (?, ?)");
    // The load is not timed, so one transaction around all rows spares a commit for each.
    Exec("BEGIN");
    for (const TRow& row : Rows) {
      sqlite3_bind_int(insert, 1, row.Key);
      sqlite3_bind_text(insert, 2, row.Name.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }
};

// ---------------------------------------------------------------------------
// The engine: a directory database with the motors table, opened through
// the interface, and one table handle on it.

class TEngine {
 public:
  // The steps depend on each other: interface, session, database, table file, open table, handle,
  // rows, index. Any failure aborts, since no figure would mean anything without the full table.
  explicit TEngine(const std::vector<TRow>& Rows) {
    if (FDir.Path().empty()) std::abort();
    TdbStartInterface();
    FSess = TdbCreateSession(u"").Value();
    // The session number is tested first, so the database is never opened on a session that was
    // not created.
    if (FSess < 1 ||
        TdbSessOpenDb(FSess, dwUtf8ToUtf16(FDir.Path()), u"", u"", 262144, 0) != kTdbrOk)
      std::abort();
    CreateTable();
    const int16_t rltn = TdbSessOpenTable(FSess, u"motors", u"", 15, false, false).Value();
    if (rltn < 1) std::abort();
    FTable = TdbTableCreate(rltn, u"bench").Value();
    if (FTable < 1) std::abort();
    TTdbCursor& cursor = *TdbGetCursor(FTable);
    TTdbRelation& relation = cursor.Relation();
    if (TdbSessBeginTransaction(FSess) != kTdbrOk) std::abort();
    for (const TRow& row : Rows) {
      if (TdbTableAppend(FTable) != kTdbrOk) std::abort();
      // The record is fetched again after each TdbTableAppend, and the two fields are written
      // straight into it. They must be set before TdbTableAppendConfirm, which completes the
      // append.
      const std::span<uint8_t> record = cursor.GetRecordPtr();
      relation.SetInt32(record, kKeyColumn, row.Key, false);
      relation.SetAsStringA(record, kNameColumn, false, row.Name.c_str());
      if (TdbTableAppendConfirm(FTable) != kTdbrOk) std::abort();
    }
    if (TdbSessEndTransaction(FSess) != kTdbrOk) std::abort();
    // Sets the order for BM_TableWalkByIndex, which selects no index of its own. Without it the
    // walk would not be the counterpart of SQLite's ORDER BY k.
    if (TdbTableSetIndex(FTable, u"ByKey", false) != kTdbrOk) std::abort();
  }
  // Undoes the constructor in reverse: handle, session, interface. FDir is a member and is
  // destroyed after this body, so the directory outlives the session that has its files open.
  ~TEngine() {
    TdbTableDelete(FTable);
    TdbSessDelete(FSess);
    TdbStopInterface();
  }
  // A copy would hold the same handle and session numbers, and both destructors would then delete
  // them.
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  int16_t Table() const { return FTable; }
  int32_t RecordSize() const { return TdbTableGetRecordSize(FTable).Value(); }
  TTdbRelation& Relation() const { return TdbGetCursor(FTable)->Relation(); }

 private:
  // Needs the session and its database to be open already. The file goes into the directory the
  // session opened, so that TdbSessOpenTable can find it as "motors".
  void CreateTable() {
    TTdbColumnDefs columns;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    id->SetStartValue(1);
    columns.Add(std::move(id));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Key", TTdbDataType::GetDataType(kTdbColLongInt, false, 6), 0));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Name", TTdbDataType::GetStringType(kTdbColString, false, 20, u"", 6), 0, u""));
    TTdbNamedDefs indexes;
    // TdbTableSetIndex and TdbTableLocateRec2 both look this index up by name.
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByKey", u"Key", true, false));
    const TTdbNamedDefs none;
    TTdbCatalog& catalog = GetLocalSessionOf(FSess)->Catalog();
    if (catalog.CreateTable(dwUtf8ToUtf16(FDir.Path() + "/motors.tdbt"), u"", temNone, u"", 6,
                            kRowCount, columns, none, none, none, indexes) != 0) {
      std::fprintf(stderr, "%s\n", dwUtf16ToUtf8(catalog.Services().LastErrorMsg()).c_str());
      std::abort();
    }
  }

  tvl_test::TempDir FDir{"tdb_cursor"};
  int16_t FSess = 0;
  int16_t FTable = 0;
};

// Members are initialised in the order they are declared, so Rows must stay above Sqlite and
// Engine, which load their tables from it.
struct TFixture {
  std::vector<TRow> Rows = MakeRows();
  std::vector<int32_t> Lookups = MakeLookups();
  TSqlite Sqlite{Rows};
  TEngine Engine{Rows};
};
// Every benchmark calls this before starting its stopwatch, so whichever comes first loads both
// databases outside its timing.
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// ---------------------------------------------------------------------------

void BM_SqliteWalkByIndex(benchmark::State& State) {
  sqlite3_stmt* walk = Fixture().Sqlite.Prepare("SELECT id, k, name FROM motors ORDER BY k");
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    while (sqlite3_step(walk) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(walk, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(walk, 2));
      ++items;
    }
    // Returns the statement to its start, so the next iteration walks all rows again.
    sqlite3_reset(walk);
  }
  sqlite3_finalize(walk);
  SqliteFigures().Walk = watch.PerItem(items);
  // With five iterations the count must be 5 x 100,000 = 500,000; a walk that stopped early is
  // reported as an error instead of passing as a fast one.
  if (items != State.iterations() * kRowCount) State.SkipWithError("walk missed rows");
  State.SetItemsProcessed(items);
}

void BM_SqliteLookup(benchmark::State& State) {
  // An index entry in SQLite carries the rowid, and id is the rowid here, so bykey alone answers
  // the query. The engine's look-up likewise takes back a record number and reads no record.
  sqlite3_stmt* find = Fixture().Sqlite.Prepare("SELECT id FROM motors WHERE k = ?");
  const std::vector<int32_t>& keys = Fixture().Lookups;
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (int32_t key : keys) {
      sqlite3_bind_int(find, 1, key);
      if (sqlite3_step(find) != SQLITE_ROW) State.SkipWithError("key not found");
      benchmark::DoNotOptimize(sqlite3_column_int(find, 0));
      sqlite3_reset(find);
      ++items;
    }
  }
  sqlite3_finalize(find);
  SqliteFigures().Lookup = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

// Follows the index that the TEngine constructor selected and copies each record into one buffer,
// allocated before the stopwatch starts.
void BM_TableWalkByIndex(benchmark::State& State) {
  TEngine& engine = Fixture().Engine;
  const int16_t table = engine.Table();
  std::vector<uint8_t> record(static_cast<size_t>(engine.RecordSize()));
  const auto size = static_cast<int32_t>(record.size());
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    // A negative result ends the walk, whatever its cause; the count after the loop shows whether
    // it came too early.
    for (int32_t r = TdbTableFirst(table); r >= 0; r = TdbTableMoveBy(table, 1)) {
      if (TdbTableGetRecord(table, record, size) != kTdbrOk) State.SkipWithError("read failed");
      benchmark::DoNotOptimize(record.data());
      ++items;
    }
  }
  CompareWithSqlite(State, watch.PerItem(items), SqliteFigures().Walk);
  if (items != State.iterations() * kRowCount) State.SkipWithError("walk missed records");
  State.SetItemsProcessed(items);
}

void BM_TableLocateRec2(benchmark::State& State) {
  TEngine& engine = Fixture().Engine;
  const int16_t table = engine.Table();
  TTdbRelation& relation = engine.Relation();
  std::vector<uint8_t> record(static_cast<size_t>(engine.RecordSize()));
  const std::vector<int32_t>& keys = Fixture().Lookups;
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (int32_t key : keys) {
      // The record serves as the search key. Only the key column is rewritten for each look-up;
      // the other bytes keep the zeros the vector started with.
      relation.SetInt32(record, kKeyColumn, key, false);
      bool exact = false;
      const int32_t found = TdbTableLocateRec2(table, u"ByKey", record, 1, exact);
      // A hit needs both a record number of at least 1 and the exact flag. The flag is cleared for
      // every key, so an earlier hit cannot carry over.
      if (found < 1 || !exact) State.SkipWithError("key not found");
      ++items;
    }
  }
  CompareWithSqlite(State, watch.PerItem(items), SqliteFigures().Lookup);
  State.SetItemsProcessed(items);
}

// Every row runs as often, SQLite's and the engine's.
constexpr int kRuns = 5;
// The SQLite pair is registered first because the engine benchmarks read its figures. All four
// only read the tables, so repeated iterations meet the same data.
BENCHMARK(BM_SqliteWalkByIndex)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_TableWalkByIndex)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_TableLocateRec2)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
