// Appending records to a table on disk in one transaction, then
// committing (TDB_BENCH_ROWS of them, 10,000 when unset; 100,000 and
// 1,000,000 show how the cost per record grows): a heap table of motors with a record id, a name, a
// power, a unique code and a memo, indexed by name and power besides its system indexes; every
// write logged, the log written before the pages (forced to the disk only under secure flush,
// which neither side asks for). Beside it SQLite does the same in a file database with the same
// indexes and cache, in its write-ahead log (BEGIN, INSERT each, COMMIT), as often. Wall-clock
// time. SQLite's row runs first; the engine's carries the ratio of the times per record.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SqliteRatio.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbTransactionCommit.h"
#include "tests/TempDir.h"

namespace {

using namespace tdb;

int32_t Records() {
  static const int32_t records = tdb_bench::EnvNumber("TDB_BENCH_ROWS", 10000, 1000, 10000000);
  return records;
}
constexpr int32_t kCacheKb = 65536;
constexpr int kRuns = 3;

double& SqlitePerRecord() {
  static double figure = 0;
  return figure;
}

struct TMotor {
  std::string Name;
  int32_t Power;
  std::string Code;
  std::string Notes;
};

const std::vector<TMotor>& Motors() {
  static const std::vector<TMotor> motors = [] {
    std::mt19937 random(7);
    std::vector<TMotor> all;
    for (int32_t i = 0; i < Records(); ++i)
      all.push_back({"motor-" + std::to_string(random() % 5000),
                     static_cast<int32_t>(random() % 500), "K" + std::to_string(i),
                     std::string(random() % 200, 'n')});
    return all;
  }();
  return motors;
}

struct TSession {
  TSession() : Services(1) {
    Services.SetOSFileSystem(&Fs);
    Services.SetLockFileSystem(std::make_unique<TdwOSFileSystem>());
    Services.SetStationId(1);
    TdbGetPageManager().RegisterClient(1, kCacheKb);
  }
  ~TSession() { TdbGetPageManager().UnregisterClient(1, kCacheKb); }
  TdwOSFileSystem Fs;
  TTdbServices Services;
};

// Creates the motors at Path, as the catalog creates a table.
bool DefineMotors(TSession& Session, const std::u16string& Path) {
  TTdbBaseTable table(Session.Services);
  table.SetLevel(6);
  table.SetCapacity(Records());
  table.SetFileName(Path);
  if (table.AddColumn(u"Id", 9, 1, 0, u"Name", u"") != 0 ||
      table.AddColumn(u"Name", 1, 40, 0, u"", u"") != 0 ||
      table.AddColumn(u"Power", 16, 0, 0, u"", u"") != 0 ||
      table.AddColumn(u"Code", 1, 10, 0, u"", u"") != 0 ||
      table.AddColumn(u"Notes", 7, 0, 0, u"", u"") != 0)
    return false;
  TTdbNamedDefs checks, keys, foreignKeys;
  keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", false));
  if (table.NewFile(Session.Fs, checks, keys, foreignKeys) != 0) return false;
  for (const char16_t* column : {u"Name", u"Power"}) {
    std::unique_ptr<TTdbSortDef> def;
    if (table.CalcIndexDefinition(column, false, def) != 0) return false;
    def->SetName(std::u16string(u"By") + column);
    if (table.AddIndex(*def) < 0) return false;
  }
  if (table.InitSystemIndexes(table.KeyDefs()) != 0) return false;
  for (int16_t i = table.FirstIndexNo(); i <= table.LastIndexNo(); ++i)
    if (TTdbIndexFile* file = table.GetIndexFile(static_cast<TTdbIndexNo>(i)))
      if (file->NewStorage(6, 4096) != 0) return false;
  return table.WriteIndNames(true) == 0 && table.Close() == 0;
}

void BM_TableAppendsInATransaction(benchmark::State& State) {
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    tvl_test::TempDir dir("tdbbench");
    TSession session;
    const std::u16string path = dwUtf8ToUtf16(dir.Path() + "/motors.tdbt");
    if (!DefineMotors(session, path)) {
      State.SkipWithError("the table cannot be made");
      break;
    }
    TTdbBaseTable table(session.Services);
    table.SetFileName(path);
    table.SetRights(15);
    if (table.Open(false) != 0 || table.Setup(false) != 0) {
      State.SkipWithError("the table cannot be opened");
      break;
    }
    std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
    TTdbBlobDataList blobs(1);
    blobs[0].FieldNo = 5;
    State.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    session.Services.SetIsolationLevel(tilReadCommited);
    for (const TMotor& m : Motors()) {
      table.InitRecord(rec, true);
      table.SetAnsiString(rec, 2, m.Name, false);
      table.SetInt32(rec, 3, m.Power, false);
      table.SetAnsiString(rec, 4, m.Code, false);
      blobs[0].AnsiData = m.Notes;
      if (table.AppendRecord(rec, &blobs) < 1) State.SkipWithError("an append failed");
    }
    session.Services.SetIsolationLevel(tilNone);
    if (table.CommitModifications() != 0) State.SkipWithError("the commit failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    State.PauseTiming();
    table.EndWrite();
    table.Close();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Records());
  State.counters["s_per_txn"] = seconds / static_cast<double>(State.iterations());
  tdb_bench::CompareWithSqlite(State, seconds / static_cast<double>(State.iterations() * Records()),
                               SqlitePerRecord());
}

// SQLite's table of motors named Table, with the engine's indexes, in Db;
// the prepared INSERT of one motor.
sqlite3_stmt* MakeSqliteMotors(tdb_bench::TSqliteFile& Db, const std::string& Table) {
  const std::string ddl = "CREATE TABLE " + Table +
                          "(id INTEGER PRIMARY KEY, name TEXT, power INTEGER, code TEXT UNIQUE, "
                          "notes TEXT); CREATE INDEX " +
                          Table + "byname ON " + Table + "(name); CREATE INDEX " + Table +
                          "bypower ON " + Table + "(power);";
  Db.Exec(ddl.c_str());
  const std::string insert =
      "INSERT INTO " + Table + "(name, power, code, notes) VALUES(?, ?, ?, ?)";
  return Db.Prepare(insert.c_str());
}

// Inserts M with Code through Insert; false when SQLite refused it.
bool InsertSqliteMotor(sqlite3_stmt* Insert, const TMotor& M, const std::string& Code) {
  sqlite3_bind_text(Insert, 1, M.Name.c_str(), static_cast<int>(M.Name.size()), SQLITE_STATIC);
  sqlite3_bind_int(Insert, 2, M.Power);
  sqlite3_bind_text(Insert, 3, Code.c_str(), static_cast<int>(Code.size()), SQLITE_STATIC);
  sqlite3_bind_text(Insert, 4, M.Notes.c_str(), static_cast<int>(M.Notes.size()), SQLITE_STATIC);
  const bool inserted = sqlite3_step(Insert) == SQLITE_DONE;
  sqlite3_reset(Insert);
  return inserted;
}

void BM_SqliteAppendsInATransaction(benchmark::State& State) {
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    tdb_bench::TSqliteFile db("motors.db", tdb_bench::SqlitePragmas(kCacheKb));
    sqlite3_stmt* insert = MakeSqliteMotors(db, "motor");
    State.ResumeTiming();
    const tdb_bench::TStopwatch watch;
    db.Exec("BEGIN;");
    for (const TMotor& m : Motors())
      if (!InsertSqliteMotor(insert, m, m.Code)) State.SkipWithError("an insert failed");
    db.Exec("COMMIT;");
    seconds += watch.Seconds();
    sqlite3_finalize(insert);
  }
  SqlitePerRecord() = seconds / static_cast<double>(State.iterations() * Records());
  State.counters["s_per_txn"] = seconds / static_cast<double>(State.iterations());
  State.SetItemsProcessed(State.iterations() * Records());
}
BENCHMARK(BM_SqliteAppendsInATransaction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);
BENCHMARK(BM_TableAppendsInATransaction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);

// Small transactions over two tables: one motor appended to each, then the
// commit, TDB_BENCH_TXNS times (200 when unset). Beside it SQLite commits the
// same two inserts into two tables of one database as often. Every commit of
// both stands whole or not at all for a process that dies; neither side
// forces it to the disk at the commit (the engine without secure flush,
// SQLite in WAL with synchronous=NORMAL).
int32_t SmallTransactions() {
  static const int32_t count = tdb_bench::EnvNumber("TDB_BENCH_TXNS", 200, 10, 100000);
  return count;
}

double& SqlitePerTransaction() {
  static double figure = 0;
  return figure;
}

void BM_SqliteTwoTableTransactions(benchmark::State& State) {
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    tdb_bench::TSqliteFile db("motors.db", tdb_bench::SqlitePragmas(kCacheKb));
    sqlite3_stmt* inserts[2] = {MakeSqliteMotors(db, "motor"), MakeSqliteMotors(db, "invoice")};
    State.ResumeTiming();
    const tdb_bench::TStopwatch watch;
    for (int32_t t = 0; t < SmallTransactions(); ++t) {
      const TMotor& m = Motors()[static_cast<size_t>(t) % Motors().size()];
      const std::string code = "K" + std::to_string(t);
      db.Exec("BEGIN;");
      for (sqlite3_stmt* insert : inserts)
        if (!InsertSqliteMotor(insert, m, code)) State.SkipWithError("an insert failed");
      db.Exec("COMMIT;");
    }
    seconds += watch.Seconds();
    for (sqlite3_stmt* insert : inserts)
      sqlite3_finalize(insert);
  }
  SqlitePerTransaction() = seconds / static_cast<double>(State.iterations() * SmallTransactions());
  State.SetItemsProcessed(State.iterations() * SmallTransactions());
}

void BM_TableTwoTableTransactions(benchmark::State& State) {
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    tvl_test::TempDir dir("tdbbench");
    TSession session;
    std::vector<std::unique_ptr<TTdbBaseTable>> tables;
    std::vector<TTdbBaseTable*> all;
    for (const char* name : {"/motors.tdbt", "/invoices.tdbt"}) {
      const std::u16string path = dwUtf8ToUtf16(dir.Path() + name);
      tables.push_back(std::make_unique<TTdbBaseTable>(session.Services));
      TTdbBaseTable& table = *tables.back();
      table.SetFileName(path);
      table.SetRights(15);
      if (!DefineMotors(session, path) || table.Open(false) != 0 || table.Setup(false) != 0) {
        State.SkipWithError("a table cannot be made");
        return;
      }
      all.push_back(&table);
    }
    std::vector<uint8_t> rec(static_cast<size_t>(all.front()->RecordSize()));
    TTdbBlobDataList blobs(1);
    blobs[0].FieldNo = 5;
    State.ResumeTiming();
    const tdb_bench::TStopwatch watch;
    for (int32_t t = 0; t < SmallTransactions(); ++t) {
      const TMotor& m = Motors()[static_cast<size_t>(t) % Motors().size()];
      session.Services.SetIsolationLevel(tilReadCommited);
      for (TTdbBaseTable* table : all) {
        table->InitRecord(rec, true);
        table->SetAnsiString(rec, 2, m.Name, false);
        table->SetInt32(rec, 3, m.Power, false);
        table->SetAnsiString(rec, 4, "K" + std::to_string(t), false);
        blobs[0].AnsiData = m.Notes;
        if (table->AppendRecord(rec, &blobs) < 1) State.SkipWithError("an append failed");
      }
      // As the catalog ends a transaction.
      session.Services.SetIsolationLevel(tilNone);
      if (TdbCommitTables(session.Services, all) != 0) State.SkipWithError("the commit failed");
      for (TTdbBaseTable* table : all)
        while (table->CountWriteLocks() > 0)
          table->EndWrite();
    }
    seconds += watch.Seconds();
    State.PauseTiming();
    for (TTdbBaseTable* table : all)
      table->Close();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * SmallTransactions());
  tdb_bench::CompareWithSqlite(
      State, seconds / static_cast<double>(State.iterations() * SmallTransactions()),
      SqlitePerTransaction());
}
BENCHMARK(BM_SqliteTwoTableTransactions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);
BENCHMARK(BM_TableTwoTableTransactions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);

}  // namespace
