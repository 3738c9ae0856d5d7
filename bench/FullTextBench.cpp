// Full-text indexing and search over 20,000 texts of eight words each from
// a vocabulary of 4,000: the words of every text collected in the keyword
// buffer and written to the index file in batches (as a rebuild does), and
// an AND search of two words, beside SQLite's FTS5 doing the same in a
// database file with the same cache, as often. The
// dictionary is held in memory, so the figures are those of the index file
// and the keyword buffer. The counter vs_sqlite is the time per item
// against SQLite's (below 1: faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/SqliteRatio.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbFullText.h"
#include "engine/tables/TdbFullTextSearch.h"
#include "tests/TempDir.h"
#include "tests/engine/tables/FullTextFakeDictionary.h"

namespace {

using tdb_bench::CompareWithSqlite;

using namespace tdb;

constexpr int32_t kRecords = 20000;
constexpr int32_t kWordsPerText = 8;
constexpr int32_t kVocabulary = 4000;
const char* const kQuery = "w17 w42";

struct Data {
  std::vector<std::string> Texts;
  Data() {
    std::mt19937 random(22);
    // Skewed towards the small word numbers, as natural texts are.
    std::geometric_distribution<int32_t> word(0.002);
    for (int32_t r = 0; r < kRecords; ++r) {
      std::string text;
      for (int32_t i = 0; i < kWordsPerText; ++i)
        text += (i ? " w" : "w") + std::to_string(word(random) % kVocabulary);
      Texts.push_back(std::move(text));
    }
  }
};

const Data& TheData() {
  static const Data data;
  return data;
}

struct TFigures {
  double Build = 0;
  double Search = 0;
};
TFigures& SqliteFigures() {
  static TFigures figures;
  return figures;
}

double Seconds(std::chrono::steady_clock::time_point From) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count();
}

constexpr int32_t kCacheKb = 65536;
constexpr int kSearches = 2000;

// SQLite's full-text table of the texts in a database file of its own, with
// the index's cache, filled in one transaction.
std::unique_ptr<tdb_bench::TSqliteFile> SqliteWithTexts() {
  auto db =
      std::make_unique<tdb_bench::TSqliteFile>("motor.db", tdb_bench::SqlitePragmas(kCacheKb));
  db->Exec("CREATE VIRTUAL TABLE motor USING fts5(notes); BEGIN;");
  sqlite3_stmt* insert = db->Prepare("INSERT INTO motor(rowid, notes) VALUES(?, ?)");
  int32_t rowid = 0;
  for (const std::string& text : TheData().Texts) {
    sqlite3_bind_int(insert, 1, ++rowid);
    sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db->Exec("COMMIT;");
  return db;
}

void BM_SqliteFts5Build(benchmark::State& State) {
  double seconds = 0;
  for (auto _ : State) {
    const auto start = std::chrono::steady_clock::now();
    auto db = SqliteWithTexts();
    seconds += Seconds(start);
  }
  SqliteFigures().Build = seconds / static_cast<double>(State.iterations() * kRecords);
  State.SetItemsProcessed(State.iterations() * kRecords);
}
BENCHMARK(BM_SqliteFts5Build)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteFts5Search(benchmark::State& State) {
  auto db = SqliteWithTexts();
  sqlite3_stmt* find = db->Prepare("SELECT rowid FROM motor WHERE motor MATCH ?");
  int64_t hits = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : State) {
    sqlite3_bind_text(find, 1, kQuery, -1, SQLITE_STATIC);
    while (sqlite3_step(find) == SQLITE_ROW)
      ++hits;
    sqlite3_reset(find);
  }
  SqliteFigures().Search = Seconds(start) / static_cast<double>(State.iterations());
  sqlite3_finalize(find);
  State.counters["hits"] = static_cast<double>(hits) / static_cast<double>(State.iterations());
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SqliteFts5Search)->Unit(benchmark::kMicrosecond)->Iterations(kSearches);

// An index file over one column with an in-memory dictionary.
struct TIndex {
  TIndex(TTdbPageManager& Pm, TdwFileSystem& Fs, const std::string& Dir, const char* Name) {
    auto storage = std::make_unique<TTdbClientStorage>(Pm, Fs, 1, nullptr);
    Index = std::make_unique<TTdbFulltextIndex>(u"Notes", std::move(storage), 6);
    Index->SetFileName(dwUtf8ToUtf16(Dir + "/" + Name));
    Index->SetColumns({1});
    Index->SetDictionaryName(u"Words");
    Index->NewFile();
    Index->SetDictionaryAccessor(std::make_unique<fulltext_test::TFakeDictionary>(true, 30));
  }
  // Every text, written in batches of more than 10000 words, as a rebuild
  // writes them: never taken back, each batch forgotten once applied.
  void Build() {
    TTdbBlobDataList texts(1);
    texts[0].FieldNo = 1;
    Index->StartScan(false);
    int32_t recNo = 0;
    for (const std::string& text : TheData().Texts) {
      texts[0].AnsiData = text;
      Index->InsertStrings(texts, ++recNo);
      if (Index->GetCurrentWordCount() > 10000) {
        Index->ApplyScan({}, 0, 0, 0);
        Index->StartScan(false);
        Index->Flush();
      }
    }
    Index->ApplyScan({}, 0, 0, 0);
    Index->Flush();
  }
  std::unique_ptr<TTdbFulltextIndex> Index;
};

void BM_FullTextBuild(benchmark::State& State) {
  tvl_test::TempDir dir("tdbbench");
  TdwOSFileSystem fs;
  TTdbPageManager pm;
  pm.RegisterClient(1, kCacheKb);
  double seconds = 0;
  int32_t round = 0;
  for (auto _ : State) {
    const std::string name = "motor!Notes" + std::to_string(++round) + ".tdbf";
    const auto start = std::chrono::steady_clock::now();
    TIndex index(pm, fs, dir.Path(), name.c_str());
    index.Build();
    seconds += Seconds(start);
    index.Index->Close();
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
  CompareWithSqlite(State, seconds / static_cast<double>(State.iterations() * kRecords),
                    SqliteFigures().Build);
  pm.UnregisterClient(1, kCacheKb);
}
BENCHMARK(BM_FullTextBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullTextSearch(benchmark::State& State) {
  tvl_test::TempDir dir("tdbbench");
  TdwOSFileSystem fs;
  TTdbPageManager pm;
  pm.RegisterClient(1, kCacheKb);
  {
    TIndex index(pm, fs, dir.Path(), "motor!Notes.tdbf");
    index.Build();
    TTdbFulltextResult result(kRecords);
    const std::u16string query = dwUtf8ToUtf16(kQuery);
    int64_t hits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : State) {
      index.Index->Search(query, ~uint64_t{0}, result);
      hits += result.HitList().nBits();
    }
    CompareWithSqlite(State, Seconds(start) / static_cast<double>(State.iterations()),
                      SqliteFigures().Search);
    State.counters["hits"] = static_cast<double>(hits) / static_cast<double>(State.iterations());
    State.SetItemsProcessed(State.iterations());
    index.Index->Close();
  }
  pm.UnregisterClient(1, kCacheKb);
}
BENCHMARK(BM_FullTextSearch)->Unit(benchmark::kMicrosecond)->Iterations(kSearches);

}  // namespace
