// The record accessor over a level-6 table of 200,000 motors (Name
// String(40), Power LongInt, an index on Name): appending through Append,
// text values and Post, and walking record order and the Name index with
// each record's name read. SQLite does the same work on a file table with an
// index on name and the same 64 MB of cache: prepared INSERTs, and SELECT
// name in rowid order and ORDER BY name. Every Post of the engine is written
// through on its own, as a clerk's is, so each of SQLite's INSERTs commits on
// its own too (WAL, synchronous NORMAL: neither side syncs a single write);
// its walks read a table filled in one transaction.
// SQLite's appends run first; the accessor's row then carries "vs_sqlite",
// its time per record over SQLite's (below 1: faster). Each walk row runs
// both sides in turn, in short blocks of records, each side as often.
//
// On the Name index the name is read as a column's value, which the
// accessor takes from the index key, as SQLite reads it from its index. A
// walk that needs the whole record reads each one at its place in the data
// file, in name order; SQLite's counterpart reads name and power, so that
// it looks each row up in its table through the index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SqliteRatio.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/TempDir.h"

namespace {

using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

using namespace tdb;

constexpr int32_t kRecords = 200000;
constexpr int32_t kCacheKb = 65536;
constexpr int kWalks = 5;

std::vector<std::string> MakeNames() {
  std::mt19937 random(5);
  std::vector<std::string> names(kRecords);
  for (std::string& name : names)
    name = "motor-" + std::to_string(random() % 1000000);
  return names;
}

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = MakeNames();
  return names;
}

struct TSqliteFigures {
  double Append = 0;
};
TSqliteFigures& SqliteFigures() {
  static TSqliteFigures figures;
  return figures;
}

// A new motors table in a directory of its own, open with its accessor.
class TMotors {
 public:
  TMotors() : FServices(1) {
    FServices.SetOSFileSystem(&FFs);
    FServices.SetLockFileSystem(std::make_unique<TdwOSFileSystem>());
    FServices.SetStationId(1);
    TdbGetPageManager().RegisterClient(1, kCacheKb);
    const std::u16string path = dwUtf8ToUtf16(FDir.Path()) + u"/motors.tdbt";
    {
      TTdbBaseTable table(FServices);
      table.SetLevel(6);
      table.SetCapacity(kRecords);
      table.SetFileName(path);
      table.AddColumn(u"Name", 1, 40, 0, u"", u"");
      table.AddColumn(u"Power", 16, 0, 0, u"", u"");
      TTdbNamedDefs checks, keys, foreign;
      table.NewFile(FFs, checks, keys, foreign);
      std::unique_ptr<TTdbSortDef> def;
      table.CalcIndexDefinition(u"Name", false, def);
      def->SetName(u"ByName");
      table.AddIndex(*def);
      table.InitSystemIndexes(keys);
      for (int16_t i = table.FirstIndexNo(); i <= table.LastIndexNo(); ++i)
        if (TTdbIndexFile* file = table.GetIndexFile(static_cast<TTdbIndexNo>(i)))
          file->NewStorage(6, 1024);
      table.WriteIndNames(true);
      table.Close();
    }
    Table = std::make_unique<TTdbBaseTable>(FServices);
    Table->SetFileName(path);
    Table->SetRights(15);
    if (Table->Open(false) != 0 || Table->Setup(false) != 0) std::abort();
    ByName = static_cast<TTdbIndexNo>(Table->GetIndexNo(u"ByName"));
    Accessor = std::make_unique<TTdbAccessor>(*Table, u"bench");
  }
  ~TMotors() {
    Accessor.reset();
    Table.reset();
    TdbGetPageManager().UnregisterClient(1, kCacheKb);
  }

  int16_t AppendAll() {
    for (int32_t i = 0; i < kRecords; ++i) {
      if (Accessor->Append() != 0 ||
          Accessor->SetAsStringA(1, Names()[static_cast<size_t>(i)], false) != 0)
        return -1;
      Accessor->WriteInt32(2, i, false);
      if (const int16_t posted = Accessor->Post(); posted != 0) return posted;
    }
    return Table->Flush(false);
  }

  std::unique_ptr<TTdbBaseTable> Table;
  std::unique_ptr<TTdbAccessor> Accessor;
  TTdbIndexNo ByName = -1;

 private:
  tvl_test::TempDir FDir{"accessorbench"};
  TdwOSFileSystem FFs;
  TTdbServices FServices;
};

TMotors& Filled() {
  static TMotors* motors = [] {
    auto* filled = new TMotors;
    if (filled->AppendAll() != 0) std::abort();
    return filled;
  }();
  return *motors;
}

// ---------------------------------------------------------------------------
// SQLite

struct TSqliteMotors {
  TSqliteMotors() {
    File.Exec("CREATE TABLE motor(name TEXT, power INTEGER); CREATE INDEX byname ON motor(name);");
  }
  // Every motor through one prepared INSERT, in one transaction or each
  // committed on its own; the seconds it took.
  double Fill(bool OneTransaction) {
    sqlite3_stmt* insert = File.Prepare("INSERT INTO motor VALUES(?, ?)");
    const TStopwatch watch;
    if (OneTransaction) File.Exec("BEGIN;");
    for (int32_t i = 0; i < kRecords; ++i) {
      const std::string& name = Names()[static_cast<size_t>(i)];
      sqlite3_bind_text(insert, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 2, i);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    if (OneTransaction) File.Exec("COMMIT;");
    const double seconds = watch.Seconds();
    sqlite3_finalize(insert);
    return seconds;
  }
  tdb_bench::TSqliteFile File{"motors.db", tdb_bench::SqlitePragmas(kCacheKb)};
};

void BM_SqliteAppend(benchmark::State& State) {
  double seconds = 0;
  for (auto _ : State) {
    TSqliteMotors motors;
    seconds += motors.Fill(false);
  }
  SqliteFigures().Append = seconds / static_cast<double>(State.iterations() * kRecords);
  State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_SqliteAppend)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---------------------------------------------------------------------------
// The accessor

void BM_AccessorAppend(benchmark::State& State) {
  double seconds = 0;
  for (auto _ : State) {
    TMotors motors;
    const TStopwatch watch;
    if (motors.AppendAll() != 0) State.SkipWithError("an append failed");
    seconds += watch.Seconds();
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
  CompareWithSqlite(State, seconds / static_cast<double>(State.iterations() * kRecords),
                    SqliteFigures().Append);
}
BENCHMARK(BM_AccessorAppend)->Unit(benchmark::kMillisecond)->Iterations(2);

// How a walk reads each record's name.
enum class TRead { Record, NameValue };

// The table walked on both sides in blocks of kWalkBlock records, each side
// going on where its last block stopped and from the first record again
// after the last: a whole walk takes a few milliseconds, so that walks
// timed one after the other would each see only their own moment's load.
constexpr int64_t kWalkBlock = 10000;
constexpr int kWalkBlocks = kWalks * 2 * kRecords / kWalkBlock;

// SQLite's walk: Sql stepped through, its first column read as text.
class TSqliteWalk {
 public:
  explicit TSqliteWalk(const char* Sql) {
    static TSqliteMotors* motors = [] {
      auto* filled = new TSqliteMotors;
      filled->Fill(true);
      return filled;
    }();
    FWalk = motors->File.Prepare(Sql);
  }
  ~TSqliteWalk() { sqlite3_finalize(FWalk); }
  TSqliteWalk(const TSqliteWalk&) = delete;
  TSqliteWalk& operator=(const TSqliteWalk&) = delete;

  int64_t operator()() {
    for (int64_t i = 0; i < kWalkBlock; ++i) {
      if (sqlite3_step(FWalk) != SQLITE_ROW) {
        sqlite3_reset(FWalk);
        ++Passes;
        if (sqlite3_step(FWalk) != SQLITE_ROW) std::abort();
      }
      benchmark::DoNotOptimize(sqlite3_column_text(FWalk, 0));
    }
    return kWalkBlock;
  }
  int64_t Passes = 0;  // walks begun again at the first row

 private:
  sqlite3_stmt* FWalk = nullptr;
};

// The accessor's walk along Path (0: the Name index), each record's name
// read as Read says.
class TAccessorWalk {
 public:
  TAccessorWalk(TTdbSortNo Path, TRead Read) : FMotors(Filled()), FRead(Read) {
    FMotors.Accessor->SetAccess(Path == 0 ? TTdbSortNo{FMotors.ByName} : Path, false);
  }
  ~TAccessorWalk() { FMotors.Accessor->GetDataType(1)->DoneValue(FName); }
  TAccessorWalk(const TAccessorWalk&) = delete;
  TAccessorWalk& operator=(const TAccessorWalk&) = delete;

  int64_t operator()() {
    TTdbAccessor& accessor = *FMotors.Accessor;
    for (int64_t i = 0; i < kWalkBlock; ++i) {
      int16_t moved = FStarted ? accessor.Next() : accessor.First();
      if (moved != 0 && FStarted) {
        ++Passes;
        moved = accessor.First();
      }
      FStarted = true;
      if (moved != 0) std::abort();
      if (FRead == TRead::Record) {
        benchmark::DoNotOptimize(accessor.RecordPtr().data());
        benchmark::DoNotOptimize(accessor.GetField(1)->Data);
      } else if (accessor.GetFieldValue(0, 1, FName) < 0) {
        std::abort();
      }
      benchmark::DoNotOptimize(FName.Data);
    }
    return kWalkBlock;
  }
  int64_t Passes = 0;  // walks begun again at the first record

 private:
  TMotors& FMotors;
  TRead FRead;
  TTdbDataValue FName;
  bool FStarted = false;
};

void AccessorWalk(benchmark::State& State, TTdbSortNo Path, TRead Read, const char* Sql) {
  TSqliteWalk sqlite(Sql);
  TAccessorWalk engine(Path, Read);
  tdb_bench::RunInTurn(State, sqlite, engine);
  // A walk that missed or repeated records comes round after another
  // number of them.
  if (sqlite.Passes != engine.Passes) State.SkipWithError("the walks differ in length");
}
void BM_AccessorWalk(benchmark::State& State) {
  AccessorWalk(State, 100, TRead::Record, "SELECT name FROM motor");
}
BENCHMARK(BM_AccessorWalk)->Unit(benchmark::kMillisecond)->Iterations(kWalkBlocks);
void BM_AccessorWalkByName(benchmark::State& State) {
  AccessorWalk(State, 0, TRead::NameValue, "SELECT name FROM motor ORDER BY name");
}
BENCHMARK(BM_AccessorWalkByName)->Unit(benchmark::kMillisecond)->Iterations(kWalkBlocks);
void BM_AccessorWalkByNameRecords(benchmark::State& State) {
  AccessorWalk(State, 0, TRead::Record,
               "SELECT name, power FROM motor INDEXED BY byname ORDER BY name");
}
BENCHMARK(BM_AccessorWalkByNameRecords)->Unit(benchmark::kMillisecond)->Iterations(kWalkBlocks);

}  // namespace
