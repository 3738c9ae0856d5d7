// The table component against SQLite over the same 100,000 rows shaped like
// the register's motors (record id, a unique type text, a maker text, a
// power, an empty photo and notes), each side run once:
// - appending every row through Append, field assignments and Post, each
//   written through on its own as a clerk's is (SQLite: one prepared INSERT,
//   each committed on its own; WAL, synchronous NORMAL: neither side syncs a
//   single write);
// - 10,000 point look-ups of random types through FindKey on the type index
//   (SQLite: a SELECT by the indexed type);
// - a walk of every row in maker, type order through the second index,
//   reading three fields (SQLite: SELECT ... ORDER BY over its index).
//
// Every SQLite row runs first; the engine row after it carries "vs_sqlite",
// its time per item divided by SQLite's (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ComponentBench.h"
#include "bench/SqliteRatio.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/dwUnicode.h"
#include "platform/dataset/Fields.h"

namespace {

using namespace tdb;
using tdb::components::TTdbTable;
namespace db = tvl::db;

// The rows generated, the size handed to CreateTableFile and the total the ordered walk checks
// itself against all come from this one number, so they change together.
constexpr int32_t kRowCount = 100000;
constexpr int32_t kLookups = 10000;

struct TRow {
  std::string Tipus;
  std::string Gyarto;
  double Teljesitmeny;
};

// Builds the same rows on every run, because the generator has a fixed seed. The row number
// follows a random part of fixed width, which makes every type text unique: row 42 with the random
// part 1234567 becomes "M123456742". The longest is 13 characters, 1 + 7 + 5, and fits the
// 20-character Tipus column.
std::vector<TRow> MakeRows() {
  std::mt19937 rng(11);
  const char* makers[] = {"Ganz", "Elektromos", "Siemens", "VEM", "Tatabanya", "Csepel"};
  std::vector<TRow> rows(kRowCount);
  for (int32_t i = 0; i < kRowCount; ++i) {
    char tipus[16];
    std::snprintf(tipus, sizeof tipus, "M%07u", static_cast<unsigned>(rng() % 10000000));
    // The draws inside the braces run left to right, so the maker is picked before the power on
    // every compiler. The power lies between 0.0 and 499.9 in steps of 0.1: a draw of 4999 gives
    // 499.9.
    rows[static_cast<size_t>(i)] = {std::string(tipus) + std::to_string(i), makers[rng() % 6],
                                    static_cast<double>(rng() % 5000) / 10};
  }
  return rows;
}

// Built at the first call and kept until the process ends. The SQLite benchmarks rely on that,
// since they bind pointers into these strings without a copy.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = MakeRows();
  return rows;
}

// The types to look up, in a random order.
const std::vector<size_t>& LookupRows() {
  // The picks are used directly as indexes into Rows(), so they must stay below kRowCount. Both
  // look-up benchmarks go through this one list and so search for the same types in the same
  // order.
  static const std::vector<size_t> picks = tdb_bench::RandomPicks(kLookups, kRowCount, 3);
  return picks;
}

// Carries each SQLite time per item to the engine benchmark that runs after it. A field stays 0 if
// its SQLite benchmark was filtered out, and the engine row then has no measured figure to compare
// with.
struct TSqliteTimes {
  double Append = 0, Lookup = 0, Walk = 0;
};
TSqliteTimes& SqliteTimes() {
  static TSqliteTimes times;
  return times;
}

// One database file serves all three SQLite benchmarks: the append creates and fills the table
// that the look-up and the walk read.
tdb_bench::TSqliteFile& Sqlite() {
  static tdb_bench::TSqliteFile file("motor.db");
  return file;
}

// Holds the engine's side: the base class is set up first, then the table file is made, then the
// table component opens it. FTable is a member of the derived class and is therefore destroyed
// before the base class.
class TEngine : public tdb_bench::TComponentBench {
 public:
  TEngine() : TComponentBench("tdb_tablecomp", u"Bench", u"Database1") {
    CreateTable();
    FTable = std::make_unique<TTdbTable>(nullptr);
    FTable->SetName(u"Motor");
    // This name must match the one given to the base constructor, and the table name below must
    // match the file that CreateTable makes, because the component finds both by name.
    FTable->SetDatabaseName(u"Bench");
    FTable->SetTableName(u"motor");
    FTable->Open();
  }

  TTdbTable& Table() { return *FTable; }

 private:
  void CreateTable() {
    TTdbColumnDefs columns;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    id->SetStartValue(1);
    columns.Add(std::move(id));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Tipus", TTdbDataType::GetStringType(kTdbColString, false, 20, u"", 6), 0, u""));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Gyarto", TTdbDataType::GetStringType(kTdbColString, true, 30, u"", 6), kTdbColOptNullable,
        u""));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Teljesitmeny", TTdbDataType::GetDataType(kTdbColFloat, true, 6), kTdbColOptNullable));
    // The append assigns neither this column nor Megjegyzes; both are nullable, so a row can be
    // posted without them.
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Foto", TTdbDataType::GetDataType(kTdbColBlob, true, 6), kTdbColOptNullable));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Megjegyzes", TTdbDataType::GetDataType(kTdbColMemo, true, 6), kTdbColOptNullable));
    // SetIndexName refers to these names later. ByGyarto lists the maker before the type, which
    // gives the order of SQLite's ORDER BY gyarto, tipus.
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByTipus", u"Tipus", false, false));
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByGyarto", u"Gyarto,Tipus", false, false));
    CreateTableFile(u"motor.tdbt", kRowCount, columns, indexes);
  }

  std::unique_ptr<TTdbTable> FTable;
};

// The table is created at the first call and shared from then on, so the look-ups and the walk see
// the rows that BM_TableAppend wrote.
TEngine& Engine() {
  static TEngine engine;
  return engine;
}

// Must run once per process, before the other SQLite benchmarks: they need its table, and a second
// CREATE TABLE on the same file would be refused. The indexes exist before the first row, so every
// INSERT also pays for maintaining both.
void BM_SqliteAppend(benchmark::State& State) {
  tdb_bench::TSqliteFile& sqlite = Sqlite();
  sqlite.Exec(
      "CREATE TABLE motor(id INTEGER PRIMARY KEY, tipus TEXT NOT NULL, gyarto TEXT, "
      "teljesitmeny REAL, foto BLOB, megjegyzes TEXT);"
      "CREATE INDEX bytipus ON motor(tipus); CREATE INDEX bygyarto ON motor(gyarto, tipus);");
  sqlite3_stmt* insert =
      sqlite.Prepare("INSERT INTO motor(tipus, gyarto, teljesitmeny) VALUES (?, ?, ?)");
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (const TRow& row : Rows()) {
      sqlite3_bind_text(insert, 1, row.Tipus.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, row.Gyarto.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, row.Teljesitmeny);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // A statement that has been stepped must be reset before SQLite accepts new bindings, so
      // this belongs before the next row's binds.
      sqlite3_reset(insert);
      ++items;
    }
  }
  sqlite3_finalize(insert);
  SqliteTimes().Append = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

// Fetches the table and its fields before the stopwatch starts, so neither creating the table nor
// finding fields by name is timed. The conversion to UTF-16 happens inside the loop and counts
// towards the engine's time.
void BM_TableAppend(benchmark::State& State) {
  TTdbTable& table = Engine().Table();
  db::TField& tipus = table.FieldByName(u"Tipus");
  db::TField& gyarto = table.FieldByName(u"Gyarto");
  db::TField& power = table.FieldByName(u"Teljesitmeny");
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (const TRow& row : Rows()) {
      table.Append();
      tipus.SetAsString(dwUtf8ToUtf16(row.Tipus));
      gyarto.SetAsString(dwUtf8ToUtf16(row.Gyarto));
      power.SetAsFloat(row.Teljesitmeny);
      table.Post();
      ++items;
    }
  }
  tdb_bench::CompareWithSqlite(State, watch.PerItem(items), SqliteTimes().Append);
  State.SetItemsProcessed(items);
}

void BM_SqliteLookup(benchmark::State& State) {
  sqlite3_stmt* select =
      Sqlite().Prepare("SELECT id, gyarto, teljesitmeny FROM motor WHERE tipus = ?");
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (size_t pick : LookupRows()) {
      sqlite3_bind_text(select, 1, Rows()[pick].Tipus.c_str(), -1, SQLITE_STATIC);
      // Every picked type was inserted by BM_SqliteAppend, so anything but a row means the data is
      // not there. One step is enough because the types are unique.
      if (sqlite3_step(select) != SQLITE_ROW) std::abort();
      benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
      sqlite3_reset(select);
      ++items;
    }
  }
  sqlite3_finalize(select);
  SqliteTimes().Lookup = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

void BM_TableFindKey(benchmark::State& State) {
  TTdbTable& table = Engine().Table();
  // FindKey searches by the current index, so the index has to be chosen first. The keys are
  // converted before the stopwatch starts, which leaves the conversion out of the timing.
  table.SetIndexName(u"ByTipus");
  db::TField& power = table.FieldByName(u"Teljesitmeny");
  std::vector<std::u16string> keys;
  for (size_t pick : LookupRows())
    keys.push_back(dwUtf8ToUtf16(Rows()[pick].Tipus));
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (const std::u16string& key : keys) {
      // FindKey also moves the table to the row it finds, which is why the power read next belongs
      // to this key. SkipWithError marks the run as failed but does not leave the loop over the
      // keys.
      if (!table.FindKey({db::TVariant(key)})) State.SkipWithError("key not found");
      benchmark::DoNotOptimize(power.AsFloat());
      ++items;
    }
  }
  tdb_bench::CompareWithSqlite(State, watch.PerItem(items), SqliteTimes().Lookup);
  State.SetItemsProcessed(items);
}

void BM_SqliteOrderedWalk(benchmark::State& State) {
  // The power is not part of bygyarto, so the index alone cannot answer this query.
  sqlite3_stmt* walk =
      Sqlite().Prepare("SELECT tipus, gyarto, teljesitmeny FROM motor ORDER BY gyarto, tipus");
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    while (sqlite3_step(walk) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(walk, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(walk, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(walk, 2));
      ++items;
    }
    sqlite3_reset(walk);
  }
  sqlite3_finalize(walk);
  SqliteTimes().Walk = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

void BM_TableOrderedWalk(benchmark::State& State) {
  TTdbTable& table = Engine().Table();
  table.SetIndexName(u"ByGyarto");
  db::TField& tipus = table.FieldByName(u"Tipus");
  db::TField& gyarto = table.FieldByName(u"Gyarto");
  db::TField& power = table.FieldByName(u"Teljesitmeny");
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (table.First(); !table.Eof(); table.Next()) {
      benchmark::DoNotOptimize(tipus.AsString());
      benchmark::DoNotOptimize(gyarto.AsString());
      benchmark::DoNotOptimize(power.AsFloat());
      ++items;
    }
  }
  // Expects 1 x 100,000 rows, which holds only after BM_TableAppend has filled the table exactly
  // once. Run alone, this benchmark would find an empty table and report the error.
  if (items != State.iterations() * kRowCount) State.SkipWithError("walk missed rows");
  tdb_bench::CompareWithSqlite(State, watch.PerItem(items), SqliteTimes().Walk);
  State.SetItemsProcessed(items);
}

// Benchmarks run in the order they are registered, and each depends on an earlier one for its rows
// or its SQLite time. A single iteration matters for the appends: a second would add the same
// 100,000 rows again.
BENCHMARK(BM_SqliteAppend)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableAppend)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableFindKey)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteOrderedWalk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableOrderedWalk)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
