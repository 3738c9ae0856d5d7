// Deleting 1,000 makers whose 20 motors each go with them under a
// cascading delete rule: tables on disk opened through a catalog, the
// motors indexed by their foreign key. Beside it SQLite does the same with
// foreign keys on (ON DELETE CASCADE, an index on the child column). Both
// delete the makers in the order of their codes, each found by its unique
// key, and the time runs to the end of the batch.
//
// Each engine row is paired with SQLite doing the same work with the same
// durability. Without a transaction every delete the engine acknowledges
// is in the operating system's files when the call returns (its redo
// records, tied over both tables), so SQLite commits each delete by itself
// (its log written, not synced); the tables keep their write locks between
// the deletes and their pages are written at the end. In the engine's
// transaction each change is logged, the log written before the pages and
// the pages written at the commit, so SQLite runs the deletes in one
// transaction and its commit. Nothing is forced to the disk on either side,
// as neither asks for secure flush. SQLite's rows run first; the engine's
// carry the ratio of the times per maker.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/SqlSession.h"
#include "bench/SqliteRatio.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/TempDir.h"

namespace {

using namespace tdb;

constexpr int32_t kParents = 1000;
constexpr int32_t kChildren = 20;
constexpr int32_t kCacheKb = 65536;
constexpr int kRuns = 3;

// SQLite's seconds per maker: deletes committed one by one, and all of
// them in one transaction.
double& SqliteEachCommittedPerParent() {
  static double figure = 0;
  return figure;
}
double& SqliteInATransactionPerParent() {
  static double figure = 0;
  return figure;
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

void AddColumn(TTdbColumnDefs& Columns, const char16_t* Name, int16_t Type) {
  if (Type == kTdbColRecordId)
    Columns.Add(std::make_unique<TTdbRecordIdColumnDef>(
        Name, TTdbDataType::GetDataType(Type, false, 6), 0, u""));
  else
    Columns.Add(TTdbColumnDef::CreateColumnDef(Name, TTdbDataType::GetDataType(Type, false, 6), 0));
}

// Makers (Code unique) and motors (MakerCode, cascading delete), filled;
// the makers' table or nullptr.
TTdbRelation* MakeTables(TTdbCatalog& Catalog, const std::string& Dir) {
  const TTdbNamedDefs none;
  TTdbColumnDefs makers;
  AddColumn(makers, u"Nr", kTdbColRecordId);
  AddColumn(makers, u"Code", kTdbColLongInt);
  TTdbNamedDefs keys;
  keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", true));
  const std::u16string dir = dwUtf8ToUtf16(Dir);
  if (Catalog.CreateTable(dir + u"/makers.tdbt", u"", temNone, u"", 6, kParents, makers, keys, none,
                          none, none) != 0)
    return nullptr;
  TTdbColumnDefs motors;
  AddColumn(motors, u"Id", kTdbColRecordId);
  AddColumn(motors, u"MakerCode", kTdbColLongInt);
  TTdbNamedDefs foreignKeys;
  foreignKeys.Add(TTdbForeignKeyDef::CreateStr(u"ToMaker", u"MakerCode", u"makers", u"Code",
                                               traNone, traCascade));
  if (Catalog.CreateTable(dir + u"/motors.tdbt", u"", temNone, u"", 6, kParents * kChildren, motors,
                          none, none, foreignKeys, none) != 0)
    return nullptr;
  if (Catalog.OpenTable(dir + u"/motors.tdbt", u"", 15, false, false, false) < 1) return nullptr;
  TTdbRelation* parents = Catalog.FindRelation(u"makers");
  TTdbRelation* children = Catalog.FindRelation(u"motors");
  std::vector<uint8_t> rec(static_cast<size_t>(parents->RecordSize()));
  for (int32_t p = 1; p <= kParents; ++p) {
    parents->InitRecord(rec, true);
    parents->SetInt32(rec, 2, p, false);
    if (parents->AppendRecord(rec, nullptr) < 1) return nullptr;
  }
  rec.assign(static_cast<size_t>(children->RecordSize()), 0);
  for (int32_t c = 0; c < kChildren; ++c)
    for (int32_t p = 1; p <= kParents; ++p) {
      children->InitRecord(rec, true);
      children->SetInt32(rec, 2, p, false);
      if (children->AppendRecord(rec, nullptr) < 1) return nullptr;
    }
  return parents;
}

// SQLite's tables, filled like the engine's.
void MakeSqliteTables(tdb_bench::TSqliteFile& Db) {
  Db.Exec(
      "PRAGMA foreign_keys = ON;"
      "CREATE TABLE maker(nr INTEGER PRIMARY KEY, code INTEGER UNIQUE);"
      "CREATE TABLE motor(id INTEGER PRIMARY KEY, "
      "maker_code INTEGER REFERENCES maker(code) ON DELETE CASCADE);"
      "CREATE INDEX bymaker ON motor(maker_code);"
      "BEGIN;");
  sqlite3_stmt* insert = Db.Prepare("INSERT INTO maker(code) VALUES(?)");
  for (int32_t p = 1; p <= kParents; ++p) {
    sqlite3_bind_int(insert, 1, p);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  insert = Db.Prepare("INSERT INTO motor(maker_code) VALUES(?)");
  for (int32_t c = 0; c < kChildren; ++c)
    for (int32_t p = 1; p <= kParents; ++p) {
      sqlite3_bind_int(insert, 1, p);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  sqlite3_finalize(insert);
  Db.Exec("COMMIT;");
}

// SQLite's deletes, in one transaction when Transaction, else each
// committed by itself; seconds per maker.
double SqliteDeletes(benchmark::State& State, bool Transaction) {
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    tdb_bench::TSqliteFile db("motors.db", tdb_bench::SqlitePragmas(kCacheKb));
    MakeSqliteTables(db);
    sqlite3_stmt* remove = db.Prepare("DELETE FROM maker WHERE code = ?");
    State.ResumeTiming();
    const tdb_bench::TStopwatch watch;
    if (Transaction) db.Exec("BEGIN;");
    for (int32_t p = 1; p <= kParents; ++p) {
      sqlite3_bind_int(remove, 1, p);
      if (sqlite3_step(remove) != SQLITE_DONE) State.SkipWithError("a delete failed");
      sqlite3_reset(remove);
    }
    if (Transaction) db.Exec("COMMIT;");
    seconds += watch.Seconds();
    State.PauseTiming();
    sqlite3_finalize(remove);
    sqlite3_stmt* count = db.Prepare("SELECT count(*) FROM motor");
    if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != 0)
      State.SkipWithError("children were left");
    sqlite3_finalize(count);
    State.ResumeTiming();
  }
  const double perParent = seconds / static_cast<double>(State.iterations() * kParents);
  State.counters["us_per_maker"] = perParent * 1e6;
  return perParent;
}

void BM_SqliteCascadingDeleteEachCommitted(benchmark::State& State) {
  SqliteEachCommittedPerParent() = SqliteDeletes(State, false);
}
BENCHMARK(BM_SqliteCascadingDeleteEachCommitted)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);

void BM_SqliteCascadingDeleteInATransaction(benchmark::State& State) {
  SqliteInATransactionPerParent() = SqliteDeletes(State, true);
}
BENCHMARK(BM_SqliteCascadingDeleteInATransaction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);

// The engine's deletes, in a transaction of its own when Transaction.
void EngineDeletes(benchmark::State& State, bool Transaction) {
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    tvl_test::TempDir dir("tdbbench");
    TSession session;
    TTdbCatalog catalog(session.Services);
    TTdbRelation* parents = MakeTables(catalog, dir.Path());
    const int16_t byCode = parents == nullptr ? -1 : parents->GetIndexNo(u"sys_Primary");
    if (byCode < 0) {
      State.SkipWithError("the tables cannot be made");
      break;
    }
    // The filling's pages are written before the time starts.
    tdb_bench::FlushTables(catalog);
    std::vector<uint8_t> rec(static_cast<size_t>(parents->RecordSize()));
    State.ResumeTiming();
    const tdb_bench::TStopwatch watch;
    if (Transaction && catalog.BeginTransaction() != 0) State.SkipWithError("no transaction");
    // In the order of the codes, as SQLite deletes them: each delete but the
    // last record's moves the table's last record into the freed place.
    for (int32_t p = 1; p <= kParents; ++p) {
      parents->InitRecord(rec, false);
      parents->SetInt32(rec, 2, p, false);
      const int32_t n = parents->LocateRecord(rec, static_cast<TTdbIndexNo>(byCode));
      if (n < 1 || parents->ReadRecord(n, rec) != 0 || parents->DeleteRecord(rec, n) < 0) {
        State.SkipWithError("a delete failed");
        break;
      }
    }
    if (Transaction) {
      if (catalog.EndTransaction(true) != 0) State.SkipWithError("the commit failed");
    } else {
      tdb_bench::FlushTables(catalog);
    }
    seconds += watch.Seconds();
    State.PauseTiming();
    if (catalog.FindRelation(u"motors")->RecordCount() != 0)
      State.SkipWithError("children were left");
    catalog.Close();
    State.ResumeTiming();
  }
  const double perParent = seconds / static_cast<double>(State.iterations() * kParents);
  State.counters["us_per_maker"] = perParent * 1e6;
  tdb_bench::CompareWithSqlite(
      State, perParent,
      Transaction ? SqliteInATransactionPerParent() : SqliteEachCommittedPerParent());
}

void BM_CascadingDeleteOfParents(benchmark::State& State) {
  EngineDeletes(State, false);
}
BENCHMARK(BM_CascadingDeleteOfParents)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);

void BM_CascadingDeleteInATransaction(benchmark::State& State) {
  EngineDeletes(State, true);
}
BENCHMARK(BM_CascadingDeleteInATransaction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);

}  // namespace
