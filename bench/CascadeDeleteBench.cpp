// Deleting 1,000 makers whose 20 motors each go with them under a
// cascading delete rule: tables on disk opened through a catalog, the
// motors indexed by their foreign key. Beside it SQLite does the same with
// foreign keys on (ON DELETE CASCADE, an index on the child column), each
// parent deleted by its own statement in autocommit off (one transaction).
// Prints both times per run and the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

struct TSession {
  TSession() : Services(1) {
    Services.SetOSFileSystem(&Fs);
    Services.SetLockFileSystem(std::make_unique<TdwOSFileSystem>());
    Services.SetStationId(1);
    TdbGetPageManager().RegisterClient(1, 65536);
  }
  ~TSession() { TdbGetPageManager().UnregisterClient(1, 65536); }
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

double SqliteSeconds() {
  tvl_test::TempDir dir("tdbbench");
  sqlite3* db = nullptr;
  sqlite3_open((dir.Path() + "/motors.db").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA foreign_keys = ON;"
               "CREATE TABLE maker(nr INTEGER PRIMARY KEY, code INTEGER UNIQUE);"
               "CREATE TABLE motor(id INTEGER PRIMARY KEY, "
               "maker_code INTEGER REFERENCES maker(code) ON DELETE CASCADE);"
               "CREATE INDEX bymaker ON motor(maker_code);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO maker(code) VALUES(?)", -1, &insert, nullptr);
  for (int32_t p = 1; p <= kParents; ++p) {
    sqlite3_bind_int(insert, 1, p);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_prepare_v2(db, "INSERT INTO motor(maker_code) VALUES(?)", -1, &insert, nullptr);
  for (int32_t c = 0; c < kChildren; ++c)
    for (int32_t p = 1; p <= kParents; ++p) {
      sqlite3_bind_int(insert, 1, p);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_stmt* remove = nullptr;
  sqlite3_prepare_v2(db, "DELETE FROM maker WHERE code = ?", -1, &remove, nullptr);
  const auto start = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  for (int32_t p = 1; p <= kParents; ++p) {
    sqlite3_bind_int(remove, 1, p);
    sqlite3_step(remove);
    sqlite3_reset(remove);
  }
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM motor", -1, &count, nullptr);
  const bool empty = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == 0;
  sqlite3_finalize(count);
  sqlite3_finalize(remove);
  sqlite3_close(db);
  return empty ? seconds : 0;
}

void BM_CascadingDeleteOfParents(benchmark::State& State) {
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    tvl_test::TempDir dir("tdbbench");
    TSession session;
    TTdbCatalog catalog(session.Services);
    TTdbRelation* parents = MakeTables(catalog, dir.Path());
    if (parents == nullptr) {
      State.SkipWithError("the tables cannot be made");
      break;
    }
    std::vector<uint8_t> rec(static_cast<size_t>(parents->RecordSize()));
    State.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // The last record each time: a heap table moves no record then.
    for (int32_t n = parents->RecordCount(); n >= 1; --n) {
      parents->ReadRecord(n, rec);
      if (parents->DeleteRecord(rec, n) < 0) {
        State.SkipWithError("a delete failed");
        break;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    State.PauseTiming();
    if (catalog.FindRelation(u"motors")->RecordCount() != 0)
      State.SkipWithError("children were left");
    catalog.Close();
    State.ResumeTiming();
  }
  const double engine = seconds / static_cast<double>(State.iterations());
  static const double sqlite = SqliteSeconds();
  State.counters["s_engine"] = engine;
  State.counters["s_sqlite"] = sqlite;
  if (sqlite > 0) State.counters["vs_sqlite"] = engine / sqlite;
}
BENCHMARK(BM_CascadingDeleteOfParents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
