// Master/detail links and Locate of a table handle against SQLite over the
// same rows: 1,000 makers and 100,000 motors whose Maker link column names
// one of them (maker i has the motors i, i + 1,000, ...), each motor with a
// unique Code (indexed) and a unique Rating (no index, and none made on the
// fly), both in random order.
//
// Rows: the detail lists of all 1,000 makers (TdbTableLink and a walk of
// each list) beside "SELECT id FROM motors WHERE maker = ?" stepped through;
// 1,000 look-ups by Code (TdbTableLocateRec3 "Code = n") beside "SELECT id
// FROM motors WHERE k = n LIMIT 1"; 20 look-ups by Rating, which both walk
// the table for. Every statement is prepared per look-up on both sides, as
// Locate compiles its condition each time.
//
// SQLite's rows run first; every engine row then carries "vs_sqlite", its
// time per item divided by SQLite's for the same work (below 1: the engine
// is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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

constexpr int32_t kMakerCount = 1000;
// Motor i gets maker i % 1,000 + 1, so these counts give each maker exactly 100 motors.
constexpr int32_t kMotorCount = 100000;
constexpr int32_t kCodeLookups = 1000;
// Kept small because no index helps here: a random rating sits halfway down the table on average,
// so 20 look-ups already read about 1,000,000 rows a round.
constexpr int32_t kRatingLookups = 20;
// Motors: Id, Name, Maker, Code, Rating.
constexpr int16_t kMakerColumn = 3, kCodeColumn = 4, kRatingColumn = 5;

// The values both databases are filled from and searched for. The fixed seed gives the same rows
// and look-ups in each run with the same standard library, and one shared object keeps the two
// sides on identical data.
struct TData {
  std::vector<int32_t> Codes, Ratings;  // of motor i
  std::vector<int32_t> CodeLookups, RatingLookups;
  TData() {
    std::mt19937 rng(7);
    Codes.resize(kMotorCount);
    // The numbers 1 to 100,000, each once, then shuffled. Uniqueness matters: the unique indexes
    // on the codes would refuse a duplicate, and a look-up can match one row at most.
    std::iota(Codes.begin(), Codes.end(), 1);
    std::shuffle(Codes.begin(), Codes.end(), rng);
    Ratings = Codes;
    std::shuffle(Ratings.begin(), Ratings.end(), rng);
    // rng() % 100,000 + 1 lies between 1 and 100,000, the very range of the codes and ratings, so
    // each look-up has a match. A value may be drawn twice.
    for (int32_t i = 0; i < kCodeLookups; ++i)
      CodeLookups.push_back(static_cast<int32_t>(rng() % kMotorCount) + 1);
    for (int32_t i = 0; i < kRatingLookups; ++i)
      RatingLookups.push_back(static_cast<int32_t>(rng() % kMotorCount) + 1);
  }
};

// Time per item of the SQLite rows, kept between benchmarks: each SQLite benchmark writes its
// field and the engine benchmark for the same work reads it. A field stays 0 until its SQLite row
// has run.
struct TSqliteFigures {
  double Details = 0, ByCode = 0, ByRating = 0;
};
TSqliteFigures& SqliteFigures() {
  static TSqliteFigures figures;
  return figures;
}

// The constructor creates and fills the whole database, so the benchmarks only read from it.
class TSqlite : public tdb_bench::TSqliteFile {
 public:
  explicit TSqlite(const TData& Data) : TSqliteFile("links.db") {
    Exec(
        "CREATE TABLE makers(id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE motors(id INTEGER PRIMARY KEY, name TEXT, maker INTEGER, k INTEGER,"
        " rating INTEGER);"
        "CREATE INDEX bymaker ON motors(maker); CREATE UNIQUE INDEX bykey ON motors(k);");
    Exec("BEGIN");
    // The id is left out, so SQLite numbers the rows itself, from 1 up in an empty table. The
    // makers get 1 to 1,000, the values the motors' maker column refers to.
    sqlite3_stmt* maker = Prepare("INSERT INTO makers(name) VALUES ('maker')");
    for (int32_t i = 0; i < kMakerCount; ++i) {
      if (sqlite3_step(maker) != SQLITE_DONE) std::abort();
      sqlite3_reset(maker);
    }
    sqlite3_finalize(maker);
    sqlite3_stmt* motor =
        Prepare("INSERT INTO motors(name, maker, k, rating) VALUES ('motor', ?, ?, ?)");
    for (int32_t i = 0; i < kMotorCount; ++i) {
      // Motor 0 gets maker 1, motor 999 maker 1,000, and motor 1,000 maker 1 again.
      sqlite3_bind_int(motor, 1, i % kMakerCount + 1);
      sqlite3_bind_int(motor, 2, Data.Codes[static_cast<size_t>(i)]);
      sqlite3_bind_int(motor, 3, Data.Ratings[static_cast<size_t>(i)]);
      if (sqlite3_step(motor) != SQLITE_DONE) std::abort();
      sqlite3_reset(motor);
    }
    sqlite3_finalize(motor);
    Exec("COMMIT");
  }
  // The first id a query of one row gives; prepared here.
  int64_t FirstId(const std::string& Sql) {
    sqlite3_stmt* query = Prepare(Sql.c_str());
    // One step is enough, as only the first row counts. Without a row the result is 0, which is no
    // id here since ids start at 1; callers therefore test for less than 1.
    const int64_t id = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
    sqlite3_finalize(query);
    return id;
  }
};

// Owns the temporary directory, the session and the two table handles. The destructor body ends
// the session before it stops the interface, and FDir, being a member, is destroyed only after
// that, so the directory outlives the session using it.
class TEngine {
 public:
  explicit TEngine(const TData& Data) {
    if (FDir.Path().empty()) std::abort();
    TdbStartInterface();
    FSess = TdbCreateSession(u"").Value();
    if (FSess < 1 ||
        TdbSessOpenDb(FSess, dwUtf8ToUtf16(FDir.Path()), u"", u"", 262144, 0) != kTdbrOk)
      std::abort();
    // Without an index means without one: none is made on the fly.
    GetLocalSessionOf(FSess)->Services().SetAutoCreateIndexes(false);
    // The makers come first because the Maker column of motors names that table as its link
    // target.
    Create("makers", false);
    Create("motors", true);
    FMakers = Open(u"makers");
    FMotors = Open(u"motors");
    // One transaction around the whole load, as on the SQLite side.
    if (TdbSessBeginTransaction(FSess) != kTdbrOk) std::abort();
    for (int32_t i = 0; i < kMakerCount; ++i)
      Append(FMakers, {});
    for (int32_t i = 0; i < kMotorCount; ++i)
      Append(FMotors, {i % kMakerCount + 1, Data.Codes[static_cast<size_t>(i)],
                       Data.Ratings[static_cast<size_t>(i)]});
    if (TdbSessEndTransaction(FSess) != kTdbrOk) std::abort();
  }
  ~TEngine() {
    TdbSessDelete(FSess);
    TdbStopInterface();
  }
  // A copy would delete the same session and stop the interface a second time.
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  int16_t Makers() const { return FMakers; }
  int16_t Motors() const { return FMotors; }

 private:
  // The order of the Add calls fixes the column numbers: Id 1, Name 2, Maker 3, Code 4, Rating 5.
  // Append writes by these numbers, so a column put in between means changing kMakerColumn,
  // kCodeColumn and kRatingColumn too.
  void Create(const std::string& Name, bool Motors) {
    TTdbColumnDefs columns;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    // Record ids count from 1, as the link values and the loop over makers 1 to 1,000 expect.
    id->SetStartValue(1);
    columns.Add(std::move(id));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Name", TTdbDataType::GetDataType(kTdbColLongInt, true, 6), kTdbColOptNullable));
    TTdbNamedDefs keys, indexes;
    keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Id", true));
    if (Motors) {
      columns.Add(std::make_unique<TTdbAdlColumnDef>(
          u"Maker", TTdbDataType::GetDataType(kTdbColLink, true, 6), kTdbColOptNullable,
          u"makers"));
      for (const char16_t* name : {u"Code", u"Rating"})
        columns.Add(TTdbColumnDef::CreateColumnDef(
            name, TTdbDataType::GetDataType(kTdbColLongInt, false, 6), 0));
      indexes.Add(std::make_unique<TTdbSortDef>(u"ByCode", u"Code", true, false));
    }
    const TTdbNamedDefs none;
    TTdbCatalog& catalog = GetLocalSessionOf(FSess)->Catalog();
    if (catalog.CreateTable(dwUtf8ToUtf16(FDir.Path() + "/" + Name + ".tdbt"), u"", temNone, u"", 6,
                            Motors ? kMotorCount : kMakerCount, columns, keys, none, none,
                            indexes) != 0) {
      std::fprintf(stderr, "%s\n", dwUtf16ToUtf8(catalog.Services().LastErrorMsg()).c_str());
      std::abort();
    }
  }
  int16_t Open(std::u16string_view Name) {
    const int16_t rltn = TdbSessOpenTable(FSess, Name, u"", 15, false, false).Value();
    // A relation that did not open yields table 0, so the one check below catches a failure of
    // either call.
    const int16_t table = rltn > 0 ? TdbTableCreate(rltn, u"bench").Value() : int16_t{0};
    if (table < 1) std::abort();
    return table;
  }
  // Maker, Code and Rating for a motor; nothing for a maker.
  void Append(int16_t Table, std::vector<int32_t> Values) {
    // The new record is begun first, then its fields are set in the cursor's record buffer, and
    // the confirm call completes it. The buffer is fetched after the append so that it is the new
    // record's.
    if (TdbTableAppend(Table) != kTdbrOk) std::abort();
    TTdbCursor& cursor = *TdbGetCursor(Table);
    TTdbRelation& relation = cursor.Relation();
    const std::span<uint8_t> record = cursor.GetRecordPtr();
    // Values is either empty or holds three entries; a shorter list would be read past its end.
    // Name is not set, which its nullable column allows.
    if (!Values.empty()) {
      relation.SetLink(record, kMakerColumn, Values[0], false);
      relation.SetInt32(record, kCodeColumn, Values[1], false);
      relation.SetInt32(record, kRatingColumn, Values[2], false);
    }
    if (TdbTableAppendConfirm(Table) != kTdbrOk) std::abort();
  }

  tvl_test::TempDir FDir{"tdb_links"};
  int16_t FSess = 0;
  int16_t FMakers = 0, FMotors = 0;
};

// Members are initialized in the order of declaration, so Data must stay first: both databases are
// filled from it.
struct TFixture {
  TData Data;
  TSqlite Sqlite{Data};
  TEngine Engine{Data};
};
// Built on the first call and shared by the benchmarks afterwards, so both databases are loaded
// once per process.
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// ---------------------------------------------------------------------------

void BM_SqliteDetailLists(benchmark::State& State) {
  // One statement serves all makers here. The call to Fixture() also comes before the watch
  // starts, which keeps loading the databases out of the figure.
  sqlite3_stmt* details = Fixture().Sqlite.Prepare("SELECT id FROM motors WHERE maker = ?");
  TStopwatch watch;
  int64_t items = 0, rows = 0;
  for (auto _ : State) {
    for (int32_t maker = 1; maker <= kMakerCount; ++maker) {
      sqlite3_bind_int(details, 1, maker);
      while (sqlite3_step(details) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int(details, 0));
        ++rows;
      }
      // Needed before the next maker is bound: SQLite refuses to bind to a statement that has been
      // stepped and not reset.
      sqlite3_reset(details);
      ++items;
    }
  }
  sqlite3_finalize(details);
  SqliteFigures().Details = watch.PerItem(items);
  // Each motor belongs to exactly one maker, so a round over the 1,000 lists must meet 100,000
  // rows, and five rounds 500,000.
  if (rows != State.iterations() * kMotorCount) State.SkipWithError("details missed");
  State.SetItemsProcessed(items);
}

void BM_SqliteLocateByCode(benchmark::State& State) {
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (int32_t key : Fixture().Data.CodeLookups) {
      const std::string sql = "SELECT id FROM motors WHERE k = " + std::to_string(key) + " LIMIT 1";
      if (Fixture().Sqlite.FirstId(sql) < 1) State.SkipWithError("key not found");
      ++items;
    }
  }
  SqliteFigures().ByCode = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

void BM_SqliteLocateByRating(benchmark::State& State) {
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (int32_t rating : Fixture().Data.RatingLookups) {
      // With no index on rating the scan runs from the start of the table, and LIMIT 1 ends it at
      // the match instead of at the last row.
      const std::string sql =
          "SELECT id FROM motors WHERE rating = " + std::to_string(rating) + " LIMIT 1";
      if (Fixture().Sqlite.FirstId(sql) < 1) State.SkipWithError("rating not found");
      ++items;
    }
  }
  SqliteFigures().ByRating = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

void BM_TableDetailLists(benchmark::State& State) {
  TEngine& engine = Fixture().Engine;
  const int16_t motors = engine.Motors();
  TStopwatch watch;
  int64_t items = 0, rows = 0;
  for (auto _ : State) {
    for (int32_t maker = 1; maker <= kMakerCount; ++maker) {
      // Restricts the motors handle to the records whose Maker is this one; the walk below then
      // meets only its 100 motors and ends at a negative result.
      if (TdbTableLink(motors, engine.Makers(), maker, u"", u"") != kTdbrOk)
        State.SkipWithError("link failed");
      for (int32_t r = TdbTableFirst(motors); r >= 0; r = TdbTableMoveBy(motors, 1)) {
        benchmark::DoNotOptimize(TdbTableGetRecNo(motors));
        ++rows;
      }
      ++items;
    }
  }
  // Takes the link off again. The Locate rows use the same handle later and must search the whole
  // table, not the list of the last maker.
  TdbTableLink(motors, 0, 0, u"", u"");
  CompareWithSqlite(State, watch.PerItem(items), SqliteFigures().Details);
  if (rows != State.iterations() * kMotorCount) State.SkipWithError("details missed");
  State.SetItemsProcessed(items);
}

// Shared by both look-up rows. The condition text, such as "Code = 4711", is built inside the
// timed loop, just as the SQLite rows build their SQL there.
void Locate(benchmark::State& State, const char16_t* Column, const std::vector<int32_t>& Values,
            double SqlitePerItem) {
  const int16_t motors = Fixture().Engine.Motors();
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    for (int32_t value : Values) {
      const std::u16string condition =
          std::u16string(Column) + u" = " + dwUtf8ToUtf16(std::to_string(value));
      if (TdbTableLocateRec3(motors, condition, 5).Value() != 1) State.SkipWithError("not found");
      ++items;
    }
  }
  CompareWithSqlite(State, watch.PerItem(items), SqlitePerItem);
  State.SetItemsProcessed(items);
}

void BM_TableLocateByCode(benchmark::State& State) {
  // The SQLite figure is passed by value at this moment, so it must have been measured already.
  Locate(State, u"Code", Fixture().Data.CodeLookups, SqliteFigures().ByCode);
}

void BM_TableLocateByRating(benchmark::State& State) {
  Locate(State, u"Rating", Fixture().Data.RatingLookups, SqliteFigures().ByRating);
}

// Every row runs as often, SQLite's and the engine's.
constexpr int kRuns = 5;
// Benchmarks run in the order they are registered. An engine row moved above its SQLite row would
// be compared with a figure still at 0.
BENCHMARK(BM_SqliteDetailLists)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_SqliteLocateByCode)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_SqliteLocateByRating)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_TableDetailLists)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_TableLocateByCode)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_TableLocateByRating)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
