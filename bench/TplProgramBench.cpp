// Procedural conditions and calculations on every record of a level-4
// table: a filter walked over the table and a computed value per row, both
// run by the interpreter. SQLite evaluates the same expressions over its
// copy in a database file, as many times; the engine's time is reported
// beside SQLite's with their ratio ("vs_sqlite").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/SqliteRatio.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/tables/TdbBaseTable.h"

using namespace tdb;

namespace {

constexpr int32_t kRecords = 100000;
constexpr int16_t kLevel = 4;

// Holds the same rows in an engine table and an SQLite file, plus the accessor, context and
// environment the interpreter needs. The constructor loads everything, so neither benchmark times
// any of it.
struct TWorld {
  TWorld() {
    // The process id keeps runs that overlap out of each other's directory; whatever an earlier
    // process with the same id left behind is removed first.
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("tdb_bench_tpl_" + std::to_string(getpid())))
            .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Directory = dir;
    // The session needs its number and its location before OpenDb, and the database must be open
    // before the table is created in it.
    Session.Initialize(1);
    Session.Catalog().SetLocation(dwUtf8ToUtf16(dir));
    Session.OpenDb();
    TTdbColumnDefs columns;
    columns.Add(std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, kLevel), 0, u""));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Name", TTdbDataType::GetStringType(kTdbColString, true, 40, u"", kLevel),
        kTdbColOptNullable, u""));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Qty", TTdbDataType::GetDataType(kTdbColLongInt, true, kLevel), kTdbColOptNullable));
    TTdbNamedDefs none;
    // A table below level 6 keeps its records in a ".dat" file.
    if (Session.Catalog().CreateTable(dwUtf8ToUtf16(dir + "/motors.dat"), u"", temNone, u"", kLevel,
                                      kRecords, columns, none, none, none, none) != 0)
      std::abort();
    RltnIdx = Session.AddTable(u"motors", u"", 15, false);
    // The cast gives null both when there is no relation and when it is of another kind, so the
    // one test below covers both.
    Table = dynamic_cast<TTdbBaseTable*>(Session.Catalog().GetRelation(RltnIdx));
    if (Table == nullptr) std::abort();

    // A borrowed pointer: SqliteFile owns the connection, and as a member it was constructed
    // before this body began.
    Sqlite = SqliteFile.Db();
    sqlite3_exec(Sqlite,
                 "CREATE TABLE motors(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Sqlite, "INSERT INTO motors(name, qty) VALUES(?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRecords; ++i) {
      const std::string name = "motor " + std::to_string(i);
      // Each quantity from 0 to 9999 occurs ten times: row 12345 gets 2345.
      const int32_t qty = i % 10000;
      std::vector<uint8_t> rec(size_t(Table->RecordSize()), 0);
      // The buffer is initialised first, then the two fields are set, then the record number, and
      // only then is the record appended. Columns count from 1, so 2 is Name and 3 is Qty, which
      // is passed as text.
      Table->InitRecord(rec, true);
      Table->SetAsStringW(rec, 2, false, dwUtf8ToUtf16(name).c_str());
      Table->SetAsStringW(rec, 3, false, dwUtf8ToUtf16(std::to_string(qty)).c_str());
      Table->SetAutoNum(rec);
      Table->AppendRecord(rec, nullptr);
      // SQLite takes its own copy, because name is gone at the end of this turn while the binding
      // stays on the statement.
      sqlite3_bind_text(insert, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, qty);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Sqlite, "COMMIT;", nullptr, nullptr, nullptr);

    // The accessor set comes first because the context is built on it. That link lets an
    // expression see the record the accessor stands on.
    Accessors = std::make_unique<TTdbAccessorSet>(&Session.Catalog(), false);
    Accessors->AddAccessor(std::make_unique<TTdbAccessor>(*Table, u"bench"));
    Context = std::make_unique<TTplContext>(&GetSystemLibrary(), Accessors.get());
    Environment = std::make_unique<TTplDbEnvironment>(&GetSystemLibrary(), &Session.Catalog());
  }
  // The accessors refer to a table of the session's catalog, so they go before the session is
  // closed. The directory is removed last, after the session has finished with its files.
  ~TWorld() {
    Accessors.reset();
    Session.Uninitialize();
    std::filesystem::remove_all(Directory);
  }

  TTdbAccessor& Accessor() { return *Accessors->GetAccessor(RltnIdx); }
  double SqliteNanos(const char* Sql) { return tdb_bench::SqliteQueryNanos(Sqlite, Sql); }

  std::string Directory;
  TTdbLocalSession Session;
  TTdbRltnIdx RltnIdx = 0;
  TTdbBaseTable* Table = nullptr;
  tdb_bench::TSqliteFile SqliteFile{"motors.db"};
  sqlite3* Sqlite = nullptr;
  std::unique_ptr<TTdbAccessorSet> Accessors;
  std::unique_ptr<TTplContext> Context;
  std::unique_ptr<TTplDbEnvironment> Environment;
};

TWorld& World() {
  static TWorld world;
  return world;
}

using Clock = std::chrono::steady_clock;

// Evaluate takes no record: it tests the one the shared accessor stands on, so moving the accessor
// is what feeds it the next row. The quantities 1000 to 1199 occur ten times each, which makes
// 2,000 hits per pass; the test on Name rejects none, as every name starts with "motor".
void BM_TplFilterScan(benchmark::State& State) {
  TWorld& w = World();
  TTdbTplCondition filter(u"Qty >= 1000 and Qty < 1200 and Name <> 'x'", w.Environment.get(),
                          w.Context.get());
  filter.Prepare(TTdbRltnIdxSet{}, w.RltnIdx, 0);
  TTdbAccessor& a = w.Accessor();
  const auto start = Clock::now();
  for (auto _ : State) {
    int32_t hits = 0;
    // First and Next return 0 while there is a record to stand on; any other value ends the scan.
    for (int16_t r = a.First(); r == 0; r = a.Next())
      hits += filter.Evaluate() ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  // The engine's time is taken before the SQLite query runs, so that query is not part of it.
  const auto engine = Clock::now() - start;
  State.SetItemsProcessed(State.iterations() * kRecords);
  tdb_bench::ReportBesideSqlite(
      State, engine,
      w.SqliteNanos("SELECT count(*) FROM motors WHERE qty >= 1000 AND qty < 1200 AND "
                    "name <> 'x'"));
}
BENCHMARK(BM_TplFilterScan)->Unit(benchmark::kMillisecond)->Iterations(tdb_bench::kQueryRuns);

// Computes one value per row from the accessor's current record. The quantities add up to
// 499,950,000, so a full pass gives 2 x 499,950,000 + 100,000 = 1,000,000,000.
void BM_TplColumnPerRow(benchmark::State& State) {
  TWorld& w = World();
  TTdbTplCalculation calc(u"Qty * 2 + 1", w.Environment.get(), w.Context.get());
  calc.Prepare(w.RltnIdx, 0);
  TTdbAccessor& a = w.Accessor();
  const auto start = Clock::now();
  for (auto _ : State) {
    int64_t sum = 0;
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      TTdbDataValue v;
      calc.Calculate(v);
      sum += calc.ResultType()->GetInteger(v);
      // The result type both reads the value and finishes it, once per row and after the integer
      // has been taken out.
      calc.ResultType()->DoneValue(v);
    }
    benchmark::DoNotOptimize(sum);
  }
  const auto engine = Clock::now() - start;
  State.SetItemsProcessed(State.iterations() * kRecords);
  tdb_bench::ReportBesideSqlite(State, engine,
                                w.SqliteNanos("SELECT sum(qty * 2 + 1) FROM motors"));
}
BENCHMARK(BM_TplColumnPerRow)->Unit(benchmark::kMillisecond)->Iterations(tdb_bench::kQueryRuns);

}  // namespace
