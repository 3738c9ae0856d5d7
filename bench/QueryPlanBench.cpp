// A key join through the join plan and its result set against SQLite over
// the same rows: 1,000 makers (K 1..1000) and 100,000 motors whose K names
// a maker. The engine links the motors' index range to each maker, collects
// the 100,000 rows of record numbers (Recalc) and reads every row's two
// values; SQLite steps "SELECT a.v, b.v FROM a JOIN b ON a.k = b.k" with an
// index on b.k. SQLite's row runs first; the engine's row carries
// "vs_sqlite", its time per row over SQLite's (below 1: the engine is
// faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/SqlSession.h"
#include "bench/SqliteRatio.h"

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbResultSet.h"
#include "engine/query/sql/TdbSqlPlan.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"
#include "tests/TempDir.h"

namespace {

using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

using namespace tdb;

constexpr int32_t kMakers = 1000;
constexpr int32_t kMotors = 100000;
constexpr int16_t kK = 1, kV = 2;

int32_t MakerOf(int32_t Motor) {
  return Motor * 7919 % kMakers + 1;
}

double& SqlitePerRow() {
  static double figure = 0;
  return figure;
}

class TSqlite : public tdb_bench::TSqliteFile {
 public:
  TSqlite() : TSqliteFile("join.db") {
    Exec(
        "CREATE TABLE a(k INTEGER, v INTEGER); CREATE TABLE b(k INTEGER, v INTEGER);"
        "CREATE INDEX bk ON b(k);");
    Exec("BEGIN");
    Fill("INSERT INTO a VALUES (?, ?)", kMakers, [](int32_t i) { return i + 1; });
    Fill("INSERT INTO b VALUES (?, ?)", kMotors, MakerOf);
    Exec("COMMIT");
  }

 private:
  template <typename Key>
  void Fill(const char* Sql, int32_t Count, Key KeyOf) {
    sqlite3_stmt* insert = Prepare(Sql);
    for (int32_t i = 0; i < Count; ++i) {
      sqlite3_bind_int(insert, 1, KeyOf(i));
      sqlite3_bind_int(insert, 2, i);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
};

// A directory database with the two tables, a session on it and an accessor
// set over them.
class TEngine : public tdb_bench::TSqlSession {
 public:
  TEngine() : TSqlSession("tdb_bench_plan") {
    FContext = std::make_unique<TTdbAccessorSet>(&Catalog(), false);
    A = Table("a", kMakers, [](int32_t i) { return i + 1; });
    B = Table("b", kMotors, MakerOf);
  }

  // The inner key join of a and b as a result set of a.V and b.V.
  std::unique_ptr<TTdbResultSet> Join() {
    TTdbCatalog& catalog = Catalog();
    auto plan = std::make_unique<TTdbQueryExecutionPlan>(catalog);
    plan->BeginBuild(*FContext);
    plan->AddRelation(A);
    plan->AddRelation(B);
    TTdbSortDef va(u"", u"K", false, false), vb(u"", u"K", false, false);
    catalog.GetRelation(A)->CalcIndexDefinition(va);
    catalog.GetRelation(B)->CalcIndexDefinition(vb);
    plan->AddOperator(tjtInnerJoin, A, B, &va, &vb);
    plan->EndBuild();
    auto result = std::make_unique<TTdbResultSet>(catalog, u"Join");
    TTdbColumnDefs defs;
    TTdbColumnOrigins origins;
    for (TTdbRltnIdx r : {A, B}) {
      auto def = TTdbColumnDef::CreateColumnDef(
          u"V", TTdbDataType::GetDataType(kTdbColLongInt, true, 6), kTdbColOptNullable);
      def->SetTableLevel(6);
      def->SetBaseRltnIdx(r);
      def->SetBaseFieldNo(kV);
      defs.Add(std::move(def));
      origins.push_back(std::make_unique<TTdbColumnOrigin>());
    }
    result->SetSchema(defs, std::move(origins));
    result->SetAccessors(FContext.get());
    result->SetQueryExecutionPlan(std::move(plan));
    if (result->Open(false) != 0) std::abort();
    return result;
  }

  TTdbRltnIdx A = 0, B = 0;

 private:
  template <typename Key>
  TTdbRltnIdx Table(const std::string& Name, int32_t Count, Key KeyOf) {
    TTdbColumnDefs columns;
    for (const char16_t* column : {u"K", u"V"})
      columns.Add(TTdbColumnDef::CreateColumnDef(
          column, TTdbDataType::GetDataType(kTdbColLongInt, true, 6), kTdbColOptNullable));
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByK", u"K", false, false));
    const TTdbNamedDefs none;
    const std::u16string path = dwUtf8ToUtf16(Dir() + "/" + Name + ".tdbt");
    if (Catalog().CreateTable(path, u"", temNone, u"", 6, Count, columns, none, none, none,
                              indexes) != 0)
      std::abort();
    const TTdbRltnIdx idx = Session().AddTable(path, u"", 15, false);
    if (idx < 1) std::abort();
    TTdbRelation& relation = *Catalog().GetRelation(idx);
    TTdbAccessor fill(relation, u"fill");
    for (int32_t i = 0; i < Count; ++i) {
      if (fill.Append() != 0) std::abort();
      relation.SetInt32(fill.RecordPtr(), kK, KeyOf(i), false);
      relation.SetInt32(fill.RecordPtr(), kV, i, false);
      if (fill.Post() != 0) std::abort();
    }
    FContext->AddAccessor(std::make_unique<TTdbAccessor>(relation, u"plan"));
    return idx;
  }

  std::unique_ptr<TTdbAccessorSet> FContext;
};

void BM_SqliteKeyJoin(benchmark::State& State) {
  static TSqlite sqlite;
  sqlite3_stmt* join = sqlite.Prepare("SELECT a.v, b.v FROM a JOIN b ON a.k = b.k");
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    while (sqlite3_step(join) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(join, 0) + sqlite3_column_int(join, 1));
      ++items;
    }
    sqlite3_reset(join);
  }
  sqlite3_finalize(join);
  SqlitePerRow() = watch.PerItem(items);
  if (items != State.iterations() * kMotors) State.SkipWithError("join missed rows");
  State.SetItemsProcessed(items);
}

void BM_ResultSetKeyJoin(benchmark::State& State) {
  static TEngine engine;
  std::unique_ptr<TTdbResultSet> result = engine.Join();
  std::vector<uint8_t> record(static_cast<size_t>(result->RecordSize()));
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    if (result->Recalc() != 0) State.SkipWithError("recalc failed");
    for (int32_t row = 1; row <= result->RecordCount(); ++row) {
      result->ReadRecord(row, record);
      int32_t a = 0, b = 0;
      result->GetInt32(record, 1, a);
      result->GetInt32(record, 2, b);
      benchmark::DoNotOptimize(a + b);
      ++items;
    }
  }
  CompareWithSqlite(State, watch.PerItem(items), SqlitePerRow());
  if (items != State.iterations() * kMotors) State.SkipWithError("join missed rows");
  State.SetItemsProcessed(items);
}

// Every row runs as often, SQLite's and the engine's.
constexpr int kRuns = 10;
BENCHMARK(BM_SqliteKeyJoin)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_ResultSetKeyJoin)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
