// Moving a register-shaped table through a delimited text file: 100,000
// motor rows (registration number, maker, type, power, voltage, speed,
// site, inspection date) imported from a semicolon-separated file into an
// engine table through TdbTableImportFromText (mode copy: the table is
// emptied first), and exported again through TdbTableExportToText.
//
// SQLite does the same work: the file's lines parsed and inserted in one
// transaction (after deleting the previous run's rows), and every row
// selected with all its columns read as text and written to a file in the
// engine's export format (every value quoted, quotes doubled, ";" between,
// CR LF lines, nothing synced on either side). Its rows run first; every
// engine row carries "vs_sqlite", its time per row over SQLite's (below 1
// the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/SqliteRatio.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngExport.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "tests/TempDir.h"

namespace {

using namespace tdb;
using tdb_bench::CompareWithSqlite;
using tdb_bench::TStopwatch;

constexpr int32_t kRowCount = 100000;
constexpr int32_t kFields = 8;
const std::vector<int16_t> kMap = {0, 1, 2, 3, 4, 5, 6, 7, 8};  // import: column j <- field j
// Export: Id left out, every other column into its own place of the file.
const std::vector<int16_t> kExportMap = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// The text file of the rows, CR LF lines, no column row.
std::string MakeFile() {
  std::mt19937 rng(11);
  std::string text;
  char line[256];
  for (int32_t i = 1; i <= kRowCount; ++i) {
    std::snprintf(
        line, sizeof line,
        "\"M%07d\";\"Gyarto %u Kft.\";\"AMT %u-%u\";%u.%02u;%u;%u;\"Telep %u\";%02u.%02u.%u"
        "\r\n",
        i, static_cast<unsigned>(rng() % 500), static_cast<unsigned>(rng() % 90),
        static_cast<unsigned>(rng() % 9), static_cast<unsigned>(rng() % 400),
        static_cast<unsigned>(rng() % 100), static_cast<unsigned>(230 + rng() % 6000),
        static_cast<unsigned>(700 + rng() % 3000), static_cast<unsigned>(rng() % 40),
        static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>(1 + rng() % 12),
        static_cast<unsigned>(1990 + rng() % 35));
    text += line;
  }
  return text;
}

// The fields of one line: quotes stripped (no quote inside the fields).
void SplitLine(std::string_view Line, std::vector<std::string_view>& Fields) {
  Fields.clear();
  size_t start = 0;
  for (;;) {
    const size_t end = Line.find(';', start);
    std::string_view field = Line.substr(start, end == std::string_view::npos ? end : end - start);
    if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
    Fields.push_back(field);
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// The bytes of the file at Path, empty when it cannot be read.
std::string FileText(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct TFigures {
  double Import = 0, Export = 0;
};
TFigures& SqliteFigures() {
  static TFigures figures;
  return figures;
}

// The SQLite side: the same columns in a rowid table.
class TSqlite : public tdb_bench::TSqliteFile {
 public:
  TSqlite() : TSqliteFile("motors.db") {
    Exec(
        "CREATE TABLE motors(id INTEGER PRIMARY KEY, nyszam TEXT, gyarto TEXT, tipus TEXT,"
        " teljesitmeny REAL, feszultseg INTEGER, fordulat INTEGER, telep TEXT, vizsgalat TEXT);");
  }
};

// A directory database with the motors table and a table handle on it.
class TEngine {
 public:
  TEngine() {
    if (FDir.Path().empty()) std::abort();
    TdbStartInterface();
    FSess = TdbCreateSession(u"").Value();
    if (FSess < 1 ||
        TdbSessOpenDb(FSess, dwUtf8ToUtf16(FDir.Path()), u"", u"", 262144, 0) != kTdbrOk)
      std::abort();
    CreateTable();
    const int16_t rltn = TdbSessOpenTable(FSess, u"motors", u"", 15, false, false).Value();
    if (rltn < 1) std::abort();
    FTable = TdbTableCreate(rltn, u"bench").Value();
    if (FTable < 1) std::abort();
  }
  ~TEngine() {
    TdbTableDelete(FTable);
    TdbSessDelete(FSess);
    TdbStopInterface();
  }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  int16_t Table() const { return FTable; }
  std::u16string File(std::string_view Name) const {
    return dwUtf8ToUtf16(FDir.Path() + "/" + std::string(Name));
  }
  std::string LastError() const {
    return dwUtf16ToUtf8(GetLocalSessionOf(FSess)->Services().LastErrorMsg());
  }

 private:
  void CreateTable() {
    TTdbColumnDefs columns;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    id->SetStartValue(1);
    columns.Add(std::move(id));
    const auto text = [&](std::u16string Name, int32_t Length) {
      columns.Add(TTdbColumnDef::CreateStringColumnDef(
          std::move(Name), TTdbDataType::GetStringType(kTdbColString, true, Length, u"", 6),
          kTdbColOptNullable, u""));
    };
    const auto plain = [&](std::u16string Name, const TTdbDataType* Type) {
      columns.Add(TTdbColumnDef::CreateColumnDef(std::move(Name), Type, kTdbColOptNullable));
    };
    text(u"Nyszam", 12);
    text(u"Gyarto", 30);
    text(u"Tipus", 20);
    plain(u"Teljesitmeny", TTdbDataType::GetFloatType(kTdbColFloat, true, 2, 6));
    plain(u"Feszultseg", TTdbDataType::GetDataType(kTdbColLongInt, true, 6));
    plain(u"Fordulat", TTdbDataType::GetDataType(kTdbColLongInt, true, 6));
    text(u"Telep", 30);
    plain(u"Vizsgalat", TTdbDataType::GetDataType(kTdbColDate, true, 6));
    const TTdbNamedDefs none;
    TTdbCatalog& catalog = GetLocalSessionOf(FSess)->Catalog();
    if (catalog.CreateTable(dwUtf8ToUtf16(FDir.Path() + "/motors.tdbt"), u"", temNone, u"", 6,
                            kRowCount, columns, none, none, none, none) != 0) {
      std::fprintf(stderr, "%s\n", dwUtf16ToUtf8(catalog.Services().LastErrorMsg()).c_str());
      std::abort();
    }
  }

  tvl_test::TempDir FDir{"tdb_import"};
  int16_t FSess = 0;
  int16_t FTable = 0;
};

struct TFixture {
  std::string Text = MakeFile();
  TSqlite Sqlite;
  TEngine Engine;
  TFixture() { std::ofstream(dwUtf16ToUtf8(Engine.File("motors.txt")), std::ios::binary) << Text; }
};
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// ---------------------------------------------------------------------------

void BM_SqliteImport(benchmark::State& State) {
  TSqlite& db = Fixture().Sqlite;
  const std::string& text = Fixture().Text;
  sqlite3_stmt* insert = db.Prepare(
      "INSERT INTO motors(nyszam, gyarto, tipus, teljesitmeny, feszultseg, fordulat, telep,"
      " vizsgalat) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  std::vector<std::string_view> fields;
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    db.Exec("BEGIN; DELETE FROM motors;");
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find("\r\n", start);
      SplitLine(std::string_view(text).substr(start, end - start), fields);
      start = end + 2;
      for (int32_t i = 0; i < kFields; ++i) {
        if (i == 3)
          sqlite3_bind_double(insert, i + 1, std::strtod(std::string(fields[3]).c_str(), nullptr));
        else if (i == 4 || i == 5)
          sqlite3_bind_int(insert, i + 1, std::atoi(std::string(fields[i]).c_str()));
        else
          sqlite3_bind_text(insert, i + 1, fields[i].data(), static_cast<int>(fields[i].size()),
                            SQLITE_STATIC);
      }
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
      ++items;
    }
    db.Exec("COMMIT");
  }
  sqlite3_finalize(insert);
  SqliteFigures().Import = watch.PerItem(items);
  State.SetItemsProcessed(items);
}

// The line of the select's current row as the engine's text export writes
// it, onto Out.
void AppendExportLine(sqlite3_stmt* Select, std::string& Out) {
  for (int32_t i = 1; i <= kFields; ++i) {
    if (i > 1) Out += ';';
    // A real number in 15 significant digits without trailing zeros, as
    // the engine writes it ("277", where SQLite's own text is "277.0"),
    // made by the standard library's fast conversion, not SQLite's slower
    // text. The type is asked before any text, which would change it.
    char number[32];
    const char* text = number;
    size_t length = 0;
    if (sqlite3_column_type(Select, i) == SQLITE_FLOAT) {
      length = static_cast<size_t>(std::to_chars(number, number + sizeof number,
                                                 sqlite3_column_double(Select, i),
                                                 std::chars_format::general, 15)
                                       .ptr -
                                   number);
    } else {
      text = reinterpret_cast<const char*>(sqlite3_column_text(Select, i));
      length = text != nullptr ? static_cast<size_t>(sqlite3_column_bytes(Select, i)) : 0;
    }
    if (length == 0) continue;
    Out += '"';
    for (const char* c = text; c != text + length; ++c) {
      Out += *c;
      if (*c == '"') Out += '"';
    }
    Out += '"';
  }
  Out += "\r\n";
}

void BM_SqliteExportText(benchmark::State& State) {
  TSqlite& db = Fixture().Sqlite;
  sqlite3_stmt* select = db.Prepare("SELECT * FROM motors");
  const std::string path = db.Dir() + "/export.txt";
  // As the engine's writer: lines collect in memory and go to the file in
  // one write every 100 rows and at the end.
  constexpr int32_t kWriteEvery = 100;
  std::string out;
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    std::remove(path.c_str());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::setvbuf(file, nullptr, _IONBF, 0) != 0) std::abort();
    int32_t lines = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      AppendExportLine(select, out);
      if (++lines % kWriteEvery == 0) {
        if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) std::abort();
        out.clear();
      }
      ++items;
    }
    if (std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0)
      std::abort();
    out.clear();
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  SqliteFigures().Export = watch.PerItem(items);
  if (items != State.iterations() * kRowCount) State.SkipWithError("rows missing");
  State.SetItemsProcessed(items);
}

void BM_EngineImportText(benchmark::State& State) {
  TEngine& engine = Fixture().Engine;
  const std::u16string file = engine.File("motors.txt");
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    int32_t problems = 0;
    const int32_t n =
        TdbTableImportFromText(engine.Table(), file, api::tbmCopy, '"', ';', false, api::tcsAnsi,
                               kMap, u"", u"", false, nullptr, problems);
    if (n != kRowCount) {
      State.SkipWithError(("import failed: " + engine.LastError()).c_str());
      break;
    }
    items += n;
  }
  CompareWithSqlite(State, watch.PerItem(items), SqliteFigures().Import);
  State.SetItemsProcessed(items);
}

void BM_EngineExportText(benchmark::State& State) {
  TEngine& engine = Fixture().Engine;
  int32_t problems = 0;
  if (TdbTableImportFromText(engine.Table(), engine.File("motors.txt"), api::tbmCopy, '"', ';',
                             false, api::tcsAnsi, kMap, u"", u"", false, nullptr,
                             problems) != kRowCount)
    std::abort();
  const std::u16string out = engine.File("export.txt");
  TStopwatch watch;
  int64_t items = 0;
  for (auto _ : State) {
    std::remove(dwUtf16ToUtf8(out).c_str());
    const int32_t n = TdbTableExportToText(engine.Table(), out, '"', ';', false, api::tcsAnsi,
                                           kExportMap, u"", nullptr);
    if (n != kRowCount) {
      State.SkipWithError(("export failed: " + engine.LastError()).c_str());
      break;
    }
    items += n;
  }
  CompareWithSqlite(State, watch.PerItem(items), SqliteFigures().Export);
  if (items > 0 && FileText(dwUtf16ToUtf8(out)) != FileText(Fixture().Sqlite.Dir() + "/export.txt"))
    State.SkipWithError("the engine's file differs from SQLite's");
  State.SetItemsProcessed(items);
}

// Every row runs as often, SQLite's and the engine's.
constexpr int kRuns = 3;
BENCHMARK(BM_SqliteImport)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_SqliteExportText)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_EngineImportText)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_EngineExportText)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

BENCHMARK_MAIN();
