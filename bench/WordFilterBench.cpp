// Word filters of a table handle against SQLite's FTS5 over the same 20,000
// texts of eight words from a vocabulary of 4,000 (skewed towards the small
// word numbers, as natural texts are):
// - a query: one word set as the cursor's word filter, activated, and every
//   record it selects read through the handle (about 300 a word), beside
//   a MATCH of the word reading the same rows;
// - an append while a word filter is active (a word of about 300 records
//   that the new texts do not hold), which also asks the full-text index
//   whether the new record belongs to the filter, beside an insert into the
//   FTS5 table; the unfiltered append runs too, and the filtered one
//   carries "vs_unfiltered", the price of that question. The question is a
//   search of the whole index, so the price grows with the hits of the
//   filter's words.
//
// SQLite's rows run first; every engine row carries "vs_sqlite", its time
// per item over SQLite's for the same work (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
#include "engine/tables/TdbBaseTable.h"
#include "tests/TempDir.h"

namespace {

using namespace tdb;
using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

constexpr int32_t kRecords = 20000;
constexpr int32_t kWordsPerText = 8;
constexpr int32_t kVocabulary = 4000;
constexpr int32_t kQueryWords = 100;  // w0 .. w99, in turn
constexpr int16_t kNotesColumn = 2;
const char* const kAppendText = "w1 w2 w3 w4 w5 w6 w7 w8";

std::vector<std::string> MakeTexts() {
  std::mt19937 random(22);
  std::geometric_distribution<int32_t> word(0.002);
  std::vector<std::string> texts;
  for (int32_t r = 0; r < kRecords; ++r) {
    std::string text;
    for (int32_t i = 0; i < kWordsPerText; ++i)
      text += (i ? " w" : "w") + std::to_string(word(random) % kVocabulary);
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string QueryWord(int64_t I) {
  std::string word = std::to_string(I % kQueryWords);
  word.insert(word.begin(), 'w');
  return word;
}

struct TSqliteFigures {
  double Query = 0, Append = 0;
};
TSqliteFigures& SqliteFigures() {
  static TSqliteFigures figures;
  return figures;
}

// ---------------------------------------------------------------------------
// SQLite: the texts in an FTS5 table of a database file.

class TSqlite : public tdb_bench::TSqliteFile {
 public:
  explicit TSqlite(const std::vector<std::string>& Texts) : TSqliteFile("motor.db") {
    Exec("CREATE VIRTUAL TABLE motor USING fts5(notes); BEGIN;");
    sqlite3_stmt* insert = Prepare("INSERT INTO motor(notes) VALUES(?)");
    for (const std::string& text : Texts) {
      sqlite3_bind_text(insert, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT;");
  }
};

// ---------------------------------------------------------------------------
// The engine: a directory database with the motors table (record id and
// the text) and its dictionary, a full-text index over the text, and one
// table handle on the motors.

class TEngine {
 public:
  explicit TEngine(const std::vector<std::string>& Texts) {
    if (FDir.Path().empty()) std::abort();
    TdbStartInterface();
    FSess = TdbCreateSession(u"").Value();
    if (FSess < 1 ||
        TdbSessOpenDb(FSess, dwUtf8ToUtf16(FDir.Path()), u"", u"", 262144, 0) != kTdbrOk)
      std::abort();
    CreateTables();
    const int16_t rltn = TdbSessOpenTable(FSess, u"motors", u"", 15, false, false).Value();
    if (rltn < 1) std::abort();
    FTable = TdbTableCreate(rltn, u"bench").Value();
    if (FTable < 1) std::abort();
    TTdbCursor& cursor = Cursor();
    TTdbRelation& relation = cursor.Relation();
    if (TdbSessBeginTransaction(FSess) != kTdbrOk) std::abort();
    for (const std::string& text : Texts)
      Append(text.c_str());
    if (TdbSessEndTransaction(FSess) != kTdbrOk) std::abort();
    auto& table = dynamic_cast<TTdbBaseTable&>(relation);
    if (table.CreateFullTextIndex(u"Text", u"Notes", u"words", u"", {}) != 0) Fail();
  }
  ~TEngine() {
    TdbTableDelete(FTable);
    TdbSessDelete(FSess);
    TdbStopInterface();
  }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  int16_t Table() const { return FTable; }
  TTdbCursor& Cursor() const { return *TdbGetCursor(FTable); }
  int32_t RecordSize() const { return TdbTableGetRecordSize(FTable).Value(); }
  void Append(const char* Text) {
    if (TdbTableAppend(FTable) != kTdbrOk) Fail();
    Cursor().Relation().SetAsStringA(Cursor().GetRecordPtr(), kNotesColumn, false, Text);
    if (TdbTableAppendConfirm(FTable) != kTdbrOk) Fail();
  }

 private:
  [[noreturn]] void Fail() {
    std::fprintf(stderr, "%s\n",
                 dwUtf16ToUtf8(GetLocalSessionOf(FSess)->Services().LastErrorMsg()).c_str());
    std::abort();
  }
  void CreateTables() {
    TTdbCatalog& catalog = GetLocalSessionOf(FSess)->Catalog();
    const TTdbNamedDefs none;
    TTdbColumnDefs motors;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    id->SetStartValue(1);
    motors.Add(std::move(id));
    motors.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Notes", TTdbDataType::GetStringType(kTdbColString, false, 60, u"", 6), 0, u""));
    TTdbColumnDefs words;
    words.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Word", TTdbDataType::GetStringType(kTdbColWideString, false, 30, u"", 6), 0, u""));
    TTdbNamedDefs byWord;
    byWord.Add(std::make_unique<TTdbSortDef>(u"ByWord", u"Word", false, false));
    if (catalog.CreateTable(dwUtf8ToUtf16(FDir.Path() + "/motors.tdbt"), u"", temNone, u"", 6,
                            kRecords, motors, none, none, none, none) != 0 ||
        catalog.CreateTable(dwUtf8ToUtf16(FDir.Path() + "/words.tdbt"), u"", temNone, u"", 6,
                            kVocabulary, words, none, none, none, byWord) != 0)
      Fail();
  }

  tvl_test::TempDir FDir{"tdb_wordfilter"};
  int16_t FSess = 0;
  int16_t FTable = 0;
};

struct TFixture {
  std::vector<std::string> Texts = MakeTexts();
  TSqlite Sqlite{Texts};
  TEngine Engine{Texts};
};
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// ---------------------------------------------------------------------------

void BM_SqliteMatch(benchmark::State& State) {
  sqlite3_stmt* find =
      Fixture().Sqlite.Prepare("SELECT rowid, notes FROM motor WHERE motor MATCH ?");
  TStopwatch watch;
  int64_t items = 0, rows = 0;
  for (auto _ : State) {
    const std::string word = QueryWord(items);
    sqlite3_bind_text(find, 1, word.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(find) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(find, 1));
      ++rows;
    }
    sqlite3_reset(find);
    ++items;
  }
  sqlite3_finalize(find);
  SqliteFigures().Query = watch.PerItem(items);
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(items);
  State.SetItemsProcessed(items);
}

void BM_SqliteInsert(benchmark::State& State) {
  TSqlite& sqlite = Fixture().Sqlite;
  sqlite3_stmt* insert = sqlite.Prepare("INSERT INTO motor(notes) VALUES(?)");
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    sqlite3_bind_text(insert, 1, kAppendText, -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) State.SkipWithError("insert failed");
    sqlite3_reset(insert);
    ++items;
  }
  sqlite3_finalize(insert);
  SqliteFigures().Append = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

void BM_TableWordFilter(benchmark::State& State) {
  TEngine& engine = Fixture().Engine;
  const int16_t table = engine.Table();
  TTdbCursor& cursor = engine.Cursor();
  std::vector<uint8_t> record(static_cast<size_t>(engine.RecordSize()));
  const auto size = static_cast<int32_t>(record.size());
  TStopwatch watch;
  int64_t items = 0, rows = 0;
  for (auto _ : State) {
    const std::string word = QueryWord(items);
    cursor.SetWordFilter(std::u16string(word.begin(), word.end()), 0, true);
    cursor.ActivateFilter();
    for (int32_t r = TdbTableFirst(table); r >= 0; r = TdbTableMoveBy(table, 1)) {
      if (TdbTableGetRecord(table, record, size) != kTdbrOk) State.SkipWithError("read failed");
      benchmark::DoNotOptimize(record.data());
      ++rows;
    }
    cursor.DeactivateFilter();
    ++items;
  }
  CompareWithSqlite(State, watch.PerItem(items), SqliteFigures().Query);
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(items);
  State.SetItemsProcessed(items);
}

double& UnfilteredAppend() {
  static double perItem = 0;
  return perItem;
}

// Appends under an active word filter of Word, none when it is empty.
void Appends(benchmark::State& State, const char16_t* Word) {
  TEngine& engine = Fixture().Engine;
  TTdbCursor& cursor = engine.Cursor();
  if (*Word != u'\0') {
    cursor.SetWordFilter(Word, 0, true);
    cursor.ActivateFilter();
  }
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    engine.Append(kAppendText);
    ++items;
  }
  const double perItem = watch.PerItem(items);
  cursor.DeactivateFilter();
  CompareWithSqlite(State, perItem, SqliteFigures().Append);
  if (*Word == u'\0')
    UnfilteredAppend() = perItem;
  else if (UnfilteredAppend() > 0)
    State.counters["vs_unfiltered"] = perItem / UnfilteredAppend();
  State.SetItemsProcessed(items);
}

void BM_TableAppend(benchmark::State& State) {
  Appends(State, u"");
}
void BM_TableAppendUnderWordFilter(benchmark::State& State) {
  Appends(State, u"w50");
}

// Both sides run as often: the queries and the appends (each its own write,
// as the engine's are).
constexpr int kQueries = 500;
constexpr int kAppends = 2000;
BENCHMARK(BM_SqliteMatch)->Unit(benchmark::kMicrosecond)->Iterations(kQueries);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMicrosecond)->Iterations(kAppends);
BENCHMARK(BM_TableWordFilter)->Unit(benchmark::kMicrosecond)->Iterations(kQueries);
BENCHMARK(BM_TableAppend)->Unit(benchmark::kMicrosecond)->Iterations(kAppends);
BENCHMARK(BM_TableAppendUnderWordFilter)->Unit(benchmark::kMicrosecond)->Iterations(kAppends);

}  // namespace
