// Filters and Locate of the table component against SQLite over the same
// 100,000 rows shaped like the register's motors (record id, a unique type
// text with an index, a scrap flag true on every fifth row, an unindexed
// unique serial-number text, a power):
// - Filtered switched on for "SELEJT = 'True'", RecordCount, and a walk of
//   the 20,000 matching rows reading the type (SQLite: SELECT COUNT(*) and
//   SELECT tipus ... WHERE selejt = 1);
// - 1,000 Locates of random types (SQLite: SELECT ... WHERE tipus = ? over
//   its index);
// - 100 Locates of random serial numbers, a column without an index (SQLite:
//   the same SELECT, a scan each).
// A Locate makes the row it finds the current one, its every field at hand:
// SQLite's SELECT reads the row's columns too, not only the id its index
// holds (which would never touch the table).
//
// The filter's SQLite row runs first and the engine row after it carries
// "vs_sqlite", its time per item divided by SQLite's (below 1: the engine is
// faster); the Locate rows time both sides in turn and carry the same.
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

constexpr int32_t kRowCount = 100000;
constexpr int32_t kKeyLocates = 1000;
constexpr int32_t kScanLocates = 100;

struct TRow {
  std::string Tipus;
  std::string Gyariszam;
  bool Selejt;
  double Teljesitmeny;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::mt19937 rng(17);
    std::vector<TRow> r(kRowCount);
    for (int32_t i = 0; i < kRowCount; ++i) {
      char tipus[16];
      std::snprintf(tipus, sizeof tipus, "M%07u", static_cast<unsigned>(rng() % 10000000));
      r[static_cast<size_t>(i)] = {std::string(tipus) + std::to_string(i),
                                   "GY" + std::to_string(rng() % 1000) + "-" + std::to_string(i),
                                   i % 5 == 0, static_cast<double>(rng() % 5000) / 10};
    }
    return r;
  }();
  return rows;
}

const std::vector<size_t>& Picks() {
  static const std::vector<size_t> picks = tdb_bench::RandomPicks(kKeyLocates, kRowCount, 5);
  return picks;
}

struct TSqliteTimes {
  double Filter = 0;
};
TSqliteTimes& SqliteTimes() {
  static TSqliteTimes times;
  return times;
}

void FillSqlite(tdb_bench::TSqliteFile& Sqlite) {
  Sqlite.Exec(
      "CREATE TABLE motor(id INTEGER PRIMARY KEY, tipus TEXT NOT NULL, gyariszam TEXT, "
      "selejt INTEGER, teljesitmeny REAL); CREATE INDEX bytipus ON motor(tipus);");
  sqlite3_stmt* insert = Sqlite.Prepare(
      "INSERT INTO motor(tipus, gyariszam, selejt, teljesitmeny) VALUES (?, ?, ?, ?)");
  Sqlite.Exec("BEGIN");
  for (const TRow& row : Rows()) {
    sqlite3_bind_text(insert, 1, row.Tipus.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, row.Gyariszam.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, row.Selejt ? 1 : 0);
    sqlite3_bind_double(insert, 4, row.Teljesitmeny);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  Sqlite.Exec("COMMIT");
  sqlite3_finalize(insert);
}

// Filled once, outside every timed run: a repetition of the benchmark finds
// the table made.
tdb_bench::TSqliteFile& Sqlite() {
  static tdb_bench::TSqliteFile file("motor.db");
  [[maybe_unused]] static const bool filled = (FillSqlite(file), true);
  return file;
}

class TEngine : public tdb_bench::TComponentBench {
 public:
  TEngine() : TComponentBench("tdb_dsfilter", u"Bench", u"Database1") {
    CreateTable();
    FTable = std::make_unique<TTdbTable>(nullptr);
    FTable->SetName(u"Motor");
    FTable->SetDatabaseName(u"Bench");
    FTable->SetTableName(u"motor");
    FTable->Open();
    db::TField& tipus = FTable->FieldByName(u"TIPUS");
    db::TField& gyariszam = FTable->FieldByName(u"GYARISZAM");
    db::TField& selejt = FTable->FieldByName(u"SELEJT");
    db::TField& power = FTable->FieldByName(u"TELJESITMENY");
    for (const TRow& row : Rows()) {
      FTable->Append();
      tipus.SetAsString(dwUtf8ToUtf16(row.Tipus));
      gyariszam.SetAsString(dwUtf8ToUtf16(row.Gyariszam));
      selejt.SetAsBoolean(row.Selejt);
      power.SetAsFloat(row.Teljesitmeny);
      FTable->Post();
    }
  }

  TTdbTable& Table() { return *FTable; }

 private:
  void CreateTable() {
    TTdbColumnDefs columns;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"ID", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    id->SetStartValue(1);
    columns.Add(std::move(id));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"TIPUS", TTdbDataType::GetStringType(kTdbColString, false, 20, u"", 6), 0, u""));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"GYARISZAM", TTdbDataType::GetStringType(kTdbColString, true, 20, u"", 6),
        kTdbColOptNullable, u""));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"SELEJT", TTdbDataType::GetDataType(kTdbColBoolean, true, 6), kTdbColOptNullable));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"TELJESITMENY", TTdbDataType::GetDataType(kTdbColFloat, true, 6), kTdbColOptNullable));
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByTipus", u"TIPUS", false, false));
    CreateTableFile(u"motor.tdbt", kRowCount, columns, indexes);
  }

  std::unique_ptr<TTdbTable> FTable;
};

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

void BM_SqliteFilteredWalk(benchmark::State& State) {
  tdb_bench::TSqliteFile& sqlite = Sqlite();
  sqlite3_stmt* count = sqlite.Prepare("SELECT COUNT(*) FROM motor WHERE selejt = 1");
  sqlite3_stmt* walk = sqlite.Prepare("SELECT tipus FROM motor WHERE selejt = 1");
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    if (sqlite3_step(count) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_int(count, 0));
    sqlite3_reset(count);
    while (sqlite3_step(walk) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(walk, 0));
      ++items;
    }
    sqlite3_reset(walk);
  }
  sqlite3_finalize(count);
  sqlite3_finalize(walk);
  SqliteTimes().Filter = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

void BM_TableFilteredWalk(benchmark::State& State) {
  TTdbTable& table = Engine().Table();
  table.SetFilterText(u"SELEJT = 'True'");
  db::TField& tipus = table.FieldByName(u"TIPUS");
  tdb_bench::TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    table.SetFiltered(false);
    table.SetFiltered(true);
    if (table.RecordCount() != kRowCount / 5) std::abort();
    for (table.First(); !table.Eof(); table.Next()) {
      benchmark::DoNotOptimize(tipus.AsString());
      ++items;
    }
  }
  table.SetFiltered(false);
  tdb_bench::CompareWithSqlite(State, watch.PerItem(items), SqliteTimes().Filter);
  State.SetItemsProcessed(items);
}

// The first row whose Column holds each value, all its columns read: one
// block of Count locates.
class TSqliteLocate {
 public:
  TSqliteLocate(const std::string& Column, int32_t Count)
      : FQuery(Sqlite().Prepare(("SELECT id, tipus, gyariszam, selejt, teljesitmeny FROM motor "
                                 "WHERE " +
                                 Column + " = ? LIMIT 1")
                                    .c_str())) {
    for (int32_t i = 0; i < Count; ++i) {
      const TRow& row = Rows()[Picks()[static_cast<size_t>(i)]];
      FValues.push_back(Count == kKeyLocates ? row.Tipus : row.Gyariszam);
    }
  }
  ~TSqliteLocate() { sqlite3_finalize(FQuery); }
  TSqliteLocate(const TSqliteLocate&) = delete;
  TSqliteLocate& operator=(const TSqliteLocate&) = delete;

  int64_t operator()() {
    for (const std::string& value : FValues) {
      sqlite3_bind_text(FQuery, 1, value.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(FQuery) != SQLITE_ROW) std::abort();
      benchmark::DoNotOptimize(sqlite3_column_int64(FQuery, 0));
      sqlite3_reset(FQuery);
    }
    return static_cast<int64_t>(FValues.size());
  }

 private:
  sqlite3_stmt* FQuery;
  std::vector<std::string> FValues;
};

// The table component's Locate of the same values, one block of Count.
class TTableLocate {
 public:
  TTableLocate(const char16_t* Field, int32_t Count) : FTable(Engine().Table()), FField(Field) {
    for (int32_t i = 0; i < Count; ++i) {
      const TRow& row = Rows()[Picks()[static_cast<size_t>(i)]];
      FValues.push_back(dwUtf8ToUtf16(Count == kKeyLocates ? row.Tipus : row.Gyariszam));
    }
  }

  int64_t operator()() {
    for (const std::u16string& value : FValues)
      if (!FTable.Locate(FField, db::TVariant(value), {})) std::abort();
    return static_cast<int64_t>(FValues.size());
  }

 private:
  TTdbTable& FTable;
  const char16_t* FField;
  std::vector<std::u16string> FValues;
};

// A block of locates is a few milliseconds: both sides run in turn.
void LocateInTurn(benchmark::State& State, const std::string& Column, const char16_t* Field,
                  int32_t Count) {
  TSqliteLocate sqlite(Column, Count);
  TTableLocate engine(Field, Count);
  tdb_bench::RunInTurn(State, sqlite, engine);
}

void BM_TableLocateByKey(benchmark::State& State) {
  LocateInTurn(State, "tipus", u"TIPUS", kKeyLocates);
}
void BM_TableLocateByUnindexedColumn(benchmark::State& State) {
  LocateInTurn(State, "gyariszam", u"GYARISZAM", kScanLocates);
}

BENCHMARK(BM_SqliteFilteredWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TableFilteredWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TableLocateByKey)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TableLocateByUnindexedColumn)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
