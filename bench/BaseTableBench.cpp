// The base table beside SQLite on a register of motors (TDB_BENCH_ROWS, 100,000): 20 columns
// of text, whole and floating-point numbers and a memo, a unique key on Code
// and three more indexes (Name; Power; Maker, Type). Each kind of work runs
// once, SQLite's row first, in this order on the same data: appending every
// record (SQLite in one transaction), point lookups by Code, an ordered walk
// by Name, replacing a non-key column and a key column of a fifth of the records,
// deleting 10 % of the records. The engine's rows carry SQLite's figure and
// the ratio engine/SQLite (vs_sqlite) of the time per record.
//
// Both keep a 40 MB page cache; SQLite runs with its write-ahead log, the
// engine's table with its lock file, as a shared register is used. Each
// write phase is one write lock ended by a flush (the engine) or one
// transaction (SQLite); the lookups run under one read lock (the engine) or
// one read transaction (SQLite). Both read the same two columns.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/SqliteRatio.h"
#include "engine/core/TdbBTree.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/TempDir.h"

namespace {

using namespace tdb;
using tdb_bench::CompareWithSqlite;
using tdb_bench::TSqliteFile;
using tdb_bench::TStopwatch;

// Another size shows how each kind of work grows with the register.
const int32_t kRecords = tdb_bench::EnvNumber("TDB_BENCH_ROWS", 100000, 1000, 10000000);
const int32_t kReplaced = kRecords / 5;
const int32_t kDeleted = kRecords / 10;
constexpr int32_t kCacheKb = 40960;

// Column numbers; the texts, then the numbers, then the memo.
enum : int16_t {
  cCode = 1,
  cName,
  cMaker,
  cType,
  cFrame,
  cMounting,
  cProtection,
  cInsulation,
  cPower,
  cCurrent,
  cEfficiency,
  cCosPhi,
  cWeight,
  cPrice,
  cVoltage,
  cSpeed,
  cPoles,
  cFrequency,
  cYear,
  cStock,
  cNotes
};
constexpr int16_t kFirstFloat = cPower;
constexpr int16_t kFirstInt = cVoltage;
constexpr int16_t kTexts = kFirstFloat - 1;

struct TColumnSpec {
  const char* Name;
  int32_t Size;  // text length; 0 for numbers
};
constexpr TColumnSpec kColumns[] = {
    {"Code", 10},      {"Name", 40},      {"Maker", 30},     {"Type", 20}, {"Frame", 10},
    {"Mounting", 10},  {"Protection", 8}, {"Insulation", 4}, {"Power", 0}, {"Current", 0},
    {"Efficiency", 0}, {"CosPhi", 0},     {"Weight", 0},     {"Price", 0}, {"Voltage", 0},
    {"Speed", 0},      {"Poles", 0},      {"Frequency", 0},  {"Year", 0},  {"Stock", 0},
    {"Notes", 0}};

struct TMotorRow {
  std::string Text[kTexts];
  double Float[kFirstInt - kFirstFloat];
  int32_t Int[cNotes - kFirstInt];
  std::string Notes;
};

// Letter and number, as "M0001234".
std::string Numbered(char Letter, int32_t Number) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%07d", Letter, Number);
  return text;
}

// The register, the orders of the lookups and the records replaced and
// deleted, the same for both.
struct TData {
  std::vector<TMotorRow> Rows;
  std::vector<int32_t> LookupOrder;
  std::vector<int32_t> Replaced;
  std::vector<int32_t> Deleted;
  TData() {
    std::mt19937 random(21);
    auto word = [&](size_t Min, size_t Max) {
      std::string s(std::uniform_int_distribution<size_t>(Min, Max)(random), 'a');
      for (char& ch : s)
        ch = static_cast<char>('a' + random() % 26);
      return s;
    };
    std::vector<int32_t> codes(kRecords);
    std::iota(codes.begin(), codes.end(), 1);
    std::shuffle(codes.begin(), codes.end(), random);
    static const char* const makers[] = {"Ganz",         "Csepel",   "Tatabanya",
                                         "Elektromotor", "Villamos", "Dunakeszi"};
    Rows.resize(kRecords);
    for (int32_t i = 0; i < kRecords; ++i) {
      TMotorRow& r = Rows[static_cast<size_t>(i)];
      r.Text[cCode - 1] = Numbered('M', codes[static_cast<size_t>(i)]);
      r.Text[cName - 1] = word(6, 30);
      r.Text[cMaker - 1] = makers[random() % 6];
      r.Text[cType - 1] = Numbered('T', static_cast<int32_t>(random() % 200));
      for (int16_t c = cFrame; c <= cInsulation; ++c)
        r.Text[c - 1] = word(1, static_cast<size_t>(kColumns[c - 1].Size));
      for (double& f : r.Float)
        f = static_cast<double>(random() % 100000) / 100.0;
      for (int32_t& n : r.Int)
        n = static_cast<int32_t>(random() % 5000);
      r.Notes = word(20, 300);
    }
    LookupOrder.resize(kRecords);
    std::iota(LookupOrder.begin(), LookupOrder.end(), 0);
    std::shuffle(LookupOrder.begin(), LookupOrder.end(), random);
    Replaced.assign(LookupOrder.begin(), LookupOrder.begin() + kReplaced);
    std::shuffle(LookupOrder.begin(), LookupOrder.end(), random);
    Deleted.assign(LookupOrder.begin(), LookupOrder.begin() + kDeleted);
    std::shuffle(LookupOrder.begin(), LookupOrder.end(), random);
  }
};
const TData& Data() {
  static const TData data;
  return data;
}
// The new name of a record whose key column is replaced.
std::string NewName(int32_t Row) {
  return Numbered('R', Row);
}

// SQLite's seconds per record of each phase, as its rows measured them.
struct TSqliteFigures {
  double Append = 0, Lookup = 0, Walk = 0, ReplaceValue = 0, ReplaceKey = 0, Delete = 0;
};
TSqliteFigures& SqliteFigures() {
  static TSqliteFigures figures;
  return figures;
}

// The pages SQLite missed in its cache from the last call on: what it read.
int64_t SqliteMisses(sqlite3* Db) {
  int current = 0, highest = 0;
  sqlite3_db_status(Db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
  return current;
}

void Report(benchmark::State& State, const TStopwatch& Watch, int64_t Items, double Sqlite) {
  const double perItem = Watch.PerItem(Items);
  State.counters["us_per_record"] = perItem * 1e6;
  if (Sqlite > 0) CompareWithSqlite(State, perItem, Sqlite);
  State.SetItemsProcessed(Items);
}

// ---------------------------------------------------------------------------
// SQLite

// The register's database, its indexes made before the appends as the
// engine's are.
class TSqlite : public TSqliteFile {
 public:
  TSqlite() : TSqliteFile("motors.db", tdb_bench::SqlitePragmas(kCacheKb)) {
    std::string create = "CREATE TABLE motor(";
    for (int16_t c = 1; c <= cNotes; ++c) {
      create += std::string(c > 1 ? ", " : "") + kColumns[c - 1].Name;
      create += c <= kTexts || c == cNotes ? " TEXT" : c < kFirstInt ? " REAL" : " INTEGER";
    }
    Exec((create + ")").c_str());
    Exec("CREATE UNIQUE INDEX bycode ON motor(Code)");
    Exec("CREATE INDEX byname ON motor(Name)");
    Exec("CREATE INDEX bypower ON motor(Power)");
    Exec("CREATE INDEX bymaker ON motor(Maker, Type)");
  }

  static void Done(sqlite3_stmt* Stmt) {
    if (sqlite3_step(Stmt) != SQLITE_DONE) std::abort();
    sqlite3_reset(Stmt);
  }
  static void BindText(sqlite3_stmt* Stmt, int Column, const std::string& Text) {
    sqlite3_bind_text(Stmt, Column, Text.c_str(), static_cast<int>(Text.size()), SQLITE_STATIC);
  }
};
TSqlite& Sqlite() {
  static TSqlite sqlite;
  return sqlite;
}

void BM_SqliteAppend(benchmark::State& State) {
  TSqlite& db = Sqlite();
  SqliteMisses(db.Db());
  std::string sql = "INSERT INTO motor VALUES (?";
  for (int16_t c = 2; c <= cNotes; ++c)
    sql += ", ?";
  sqlite3_stmt* insert = db.Prepare((sql + ")").c_str());
  // The data is made on first use: not in SQLite's time when the rows
  // before are left out.
  Data();
  const TStopwatch watch;
  for (auto _ : State) {
    db.Exec("BEGIN");
    for (const TMotorRow& r : Data().Rows) {
      for (int16_t c = 1; c <= kTexts; ++c)
        TSqlite::BindText(insert, c, r.Text[c - 1]);
      for (int16_t c = kFirstFloat; c < kFirstInt; ++c)
        sqlite3_bind_double(insert, c, r.Float[c - kFirstFloat]);
      for (int16_t c = kFirstInt; c < cNotes; ++c)
        sqlite3_bind_int(insert, c, r.Int[c - kFirstInt]);
      TSqlite::BindText(insert, cNotes, r.Notes);
      TSqlite::Done(insert);
    }
    db.Exec("COMMIT");
  }
  SqliteFigures().Append = watch.PerItem(kRecords);
  Report(State, watch, kRecords, 0);
  State.counters["misses_per_record"] =
      static_cast<double>(SqliteMisses(db.Db())) / static_cast<double>(kRecords);
  sqlite3_finalize(insert);
}

void BM_SqliteLookup(benchmark::State& State) {
  sqlite3_stmt* find = Sqlite().Prepare("SELECT Name, Power FROM motor WHERE Code = ?");
  int64_t found = 0;
  const TStopwatch watch;
  for (auto _ : State) {
    Sqlite().Exec("BEGIN");
    for (int32_t row : Data().LookupOrder) {
      TSqlite::BindText(find, 1, Data().Rows[static_cast<size_t>(row)].Text[0]);
      if (sqlite3_step(find) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(find, 0));
        benchmark::DoNotOptimize(sqlite3_column_double(find, 1));
        ++found;
      }
      sqlite3_reset(find);
    }
    Sqlite().Exec("COMMIT");
  }
  SqliteFigures().Lookup = watch.PerItem(kRecords);
  if (found != kRecords) State.SkipWithError("a lookup found nothing");
  Report(State, watch, kRecords, 0);
  sqlite3_finalize(find);
}

void BM_SqliteWalkByName(benchmark::State& State) {
  sqlite3_stmt* walk = Sqlite().Prepare("SELECT Name, Power FROM motor ORDER BY Name");
  int64_t rows = 0;
  const TStopwatch watch;
  for (auto _ : State) {
    while (sqlite3_step(walk) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(walk, 0));
      benchmark::DoNotOptimize(sqlite3_column_double(walk, 1));
      ++rows;
    }
    sqlite3_reset(walk);
  }
  SqliteFigures().Walk = watch.PerItem(rows);
  if (rows != kRecords) State.SkipWithError("the walk missed records");
  Report(State, watch, rows, 0);
  sqlite3_finalize(walk);
}

// Replaces Price (Key false) or Name (Key true) of the records of Replaced.
void SqliteReplace(benchmark::State& State, bool Key, double& Figure) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* update = db.Prepare(Key ? "UPDATE motor SET Name = ? WHERE Code = ?"
                                        : "UPDATE motor SET Price = ? WHERE Code = ?");
  const TStopwatch watch;
  for (auto _ : State) {
    db.Exec("BEGIN");
    for (int32_t row : Data().Replaced) {
      const std::string name = NewName(row);
      if (Key)
        TSqlite::BindText(update, 1, name);
      else
        sqlite3_bind_double(update, 1, row * 0.5);
      TSqlite::BindText(update, 2, Data().Rows[static_cast<size_t>(row)].Text[0]);
      TSqlite::Done(update);
    }
    db.Exec("COMMIT");
  }
  Figure = watch.PerItem(kReplaced);
  Report(State, watch, kReplaced, 0);
  sqlite3_finalize(update);
}
void BM_SqliteReplaceValue(benchmark::State& State) {
  SqliteReplace(State, false, SqliteFigures().ReplaceValue);
}
void BM_SqliteReplaceKey(benchmark::State& State) {
  SqliteReplace(State, true, SqliteFigures().ReplaceKey);
}

void BM_SqliteDelete(benchmark::State& State) {
  TSqlite& db = Sqlite();
  SqliteMisses(db.Db());
  sqlite3_stmt* erase = db.Prepare("DELETE FROM motor WHERE Code = ?");
  const TStopwatch watch;
  for (auto _ : State) {
    db.Exec("BEGIN");
    for (int32_t row : Data().Deleted) {
      TSqlite::BindText(erase, 1, Data().Rows[static_cast<size_t>(row)].Text[0]);
      TSqlite::Done(erase);
    }
    db.Exec("COMMIT");
  }
  SqliteFigures().Delete = watch.PerItem(kDeleted);
  Report(State, watch, kDeleted, 0);
  State.counters["misses_per_record"] =
      static_cast<double>(SqliteMisses(db.Db())) / static_cast<double>(kDeleted);
  sqlite3_finalize(erase);
}

// ---------------------------------------------------------------------------
// The engine

class TEngine {
 public:
  TEngine() : FServices(1) {
    FServices.SetOSFileSystem(&FFs);
    FServices.SetLockFileSystem(std::make_unique<TdwOSFileSystem>());
    FServices.SetStationId(7);
    TdbGetPageManager().RegisterClient(1, kCacheKb);
    const std::u16string path = dwUtf8ToUtf16(FDir.Path()) + u"/motors.tdbt";
    Create(path);
    Table = std::make_unique<TTdbBaseTable>(FServices);
    Table->SetFileName(path);
    Table->SetRights(15);
    if (Table->Open(false) != 0 || Table->Setup(false) != 0) std::abort();
    for (const char16_t* name : {u"sys_Unique0", u"ByName"}) {
      const int16_t slot = Table->GetIndexNo(name);
      if (slot < 0 || !Table->CheckIndexOpen(static_cast<TTdbIndexNo>(slot), false)) std::abort();
    }
    CodeIndex = static_cast<TTdbIndexNo>(Table->GetIndexNo(u"sys_Unique0"));
    NameIndex = static_cast<TTdbIndexNo>(Table->GetIndexNo(u"ByName"));
  }
  ~TEngine() {
    Table->Close();
    Table.reset();
    TdbGetPageManager().UnregisterClient(1, kCacheKb);
  }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // The record of Row in Rec (the memo into Blobs).
  void Fill(const TMotorRow& Row, std::vector<uint8_t>& Rec, TTdbBlobDataList& Blobs) {
    Table->InitRecord(Rec, false);
    for (int16_t c = 1; c <= kTexts; ++c)
      Table->SetAnsiString(Rec, c, Row.Text[c - 1], false);
    for (int16_t c = kFirstFloat; c < kFirstInt; ++c)
      Table->SetDouble(Rec, c, Row.Float[c - kFirstFloat], false);
    for (int16_t c = kFirstInt; c < cNotes; ++c)
      Table->SetInt32(Rec, c, Row.Int[c - kFirstInt], false);
    Blobs.assign(1, TTdbBlobData{});
    Blobs[0].FieldNo = cNotes;
    Blobs[0].AnsiData = Row.Notes;
  }
  // The record number of Row's code, its record in Rec; 0 when not there.
  int32_t Locate(int32_t Row, std::vector<uint8_t>& Rec) {
    Table->InitRecord(Rec, false);
    Table->SetAnsiString(Rec, cCode, Data().Rows[static_cast<size_t>(Row)].Text[0], false);
    const int32_t recNo = Table->LocateRecord(Rec, CodeIndex);
    return recNo > 0 && Table->ReadRecord(recNo, Rec) == 0 ? recNo : 0;
  }

  // The page cache's reads and the searches of the table's indexes so far.
  struct TReads {
    TTdbPageManager::TReadCounts Cache;
    uint64_t Descents = 0;
  };
  TReads Reads() const {
    TReads reads{TdbGetPageManager().ReadCounts(), 0};
    for (int16_t i = Table->FirstIndexNo(); i <= Table->LastIndexNo(); ++i)
      if (TTdbIndexFile* file = Table->GetIndexFile(static_cast<TTdbIndexNo>(i)))
        if (file->Tree() != nullptr) reads.Descents += file->Tree()->Descents();
    return reads;
  }
  // Per record since Before: tile groups loaded, of them served without a
  // read, KB read, index searches; and of the groups of several pages read
  // whose memory went to other use, the share on which more than one page
  // served.
  static void ReportReads(benchmark::State& State, const TReads& Before, const TReads& After,
                          int64_t Items) {
    const auto per = [&](uint64_t From, uint64_t To) {
      return static_cast<double>(To - From) / static_cast<double>(Items);
    };
    State.counters["loads_per_record"] = per(Before.Cache.Loads, After.Cache.Loads);
    State.counters["takeback_per_record"] = per(Before.Cache.TakenBack, After.Cache.TakenBack);
    State.counters["kb_read_per_record"] =
        per(Before.Cache.BytesRead, After.Cache.BytesRead) / 1024;
    State.counters["descents_per_record"] = per(Before.Descents, After.Descents);
    const uint64_t retired = After.Cache.Retired - Before.Cache.Retired;
    State.counters["several_pages_used"] =
        retired == 0 ? 0
                     : static_cast<double>(After.Cache.RetiredSeveralUsed -
                                           Before.Cache.RetiredSeveralUsed) /
                           static_cast<double>(retired);
  }

  std::unique_ptr<TTdbBaseTable> Table;
  TTdbIndexNo CodeIndex{};
  TTdbIndexNo NameIndex{};

 private:
  // The table as the catalog makes it: columns, data and memo files, the
  // indexes and their files.
  void Create(const std::u16string& Path) {
    TTdbBaseTable table(FServices);
    table.SetLevel(6);
    table.SetCapacity(kRecords);
    table.SetFileName(Path);
    for (int16_t c = 1; c <= cNotes; ++c) {
      const int8_t type = c <= kTexts     ? kTdbColString
                          : c < kFirstInt ? kTdbColFloat
                          : c < cNotes    ? kTdbColLongInt
                                          : kTdbColMemo;
      if (table.AddColumn(dwUtf8ToUtf16(kColumns[c - 1].Name), type, kColumns[c - 1].Size, 0, u"",
                          u"") != 0)
        std::abort();
    }
    TTdbNamedDefs checks, keys, foreignKeys;
    keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", false));
    if (table.NewFile(FFs, checks, keys, foreignKeys) != 0) std::abort();
    const std::pair<const char16_t*, const char16_t*> indexes[] = {
        {u"ByName", u"Name"}, {u"ByPower", u"Power"}, {u"ByMaker", u"Maker,Type"}};
    for (const auto& [name, spec] : indexes) {
      std::unique_ptr<TTdbSortDef> def;
      if (table.CalcIndexDefinition(spec, false, def) != 0) std::abort();
      def->SetName(name);
      if (table.AddIndex(*def) < 0) std::abort();
    }
    if (table.InitSystemIndexes(table.KeyDefs()) != 0) std::abort();
    for (int16_t i = table.FirstIndexNo(); i <= table.LastIndexNo(); ++i)
      if (TTdbIndexFile* file = table.GetIndexFile(static_cast<TTdbIndexNo>(i)))
        if (file->NewStorage(6, 4096) != 0) std::abort();
    if (table.WriteIndNames(true) != 0 || table.Close() != 0) std::abort();
  }

  tvl_test::TempDir FDir{"tdb_bench_table"};
  TdwOSFileSystem FFs;
  TTdbServices FServices;
};
TEngine& Engine() {
  static TEngine engine;
  return engine;
}

void BM_EngineAppend(benchmark::State& State) {
  TTdbBaseTable& table = *Engine().Table;
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
  TTdbBlobDataList blobs;
  int32_t appended = 0;
  // The page cache is to stay near its limit however long the lock: its
  // size is looked at now and then (a look takes the cache's lock).
  int64_t cachePeak = 0;
  const TEngine::TReads before = Engine().Reads();
  const TStopwatch watch;
  for (auto _ : State) {
    if (table.BeginWrite(true) != 0) std::abort();
    for (const TMotorRow& r : Data().Rows) {
      Engine().Fill(r, rec, blobs);
      if (table.AppendRecord(rec, &blobs) > 0 && ++appended % 4096 == 0)
        cachePeak = std::max(cachePeak, TdbGetPageManager().CacheSize());
    }
    table.EndWrite();
    table.Flush(false);
  }
  if (appended != kRecords) State.SkipWithError("an append failed");
  Report(State, watch, kRecords, SqliteFigures().Append);
  TEngine::ReportReads(State, before, Engine().Reads(), kRecords);
  State.counters["cache_peak_mb"] = static_cast<double>(cachePeak) / (1 << 20);
}

void BM_EngineLookup(benchmark::State& State) {
  TTdbBaseTable& table = *Engine().Table;
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
  int64_t found = 0;
  std::string name;
  double power = 0;
  const TStopwatch watch;
  for (auto _ : State) {
    if (table.BeginRead(true) != 0) std::abort();
    for (int32_t row : Data().LookupOrder) {
      if (Engine().Locate(row, rec) == 0) continue;
      table.GetAnsiString(rec, cName, name);
      table.GetDouble(rec, cPower, power);
      benchmark::DoNotOptimize(name.data());
      benchmark::DoNotOptimize(power);
      ++found;
    }
    table.EndRead();
  }
  if (found != kRecords) State.SkipWithError("a lookup found nothing");
  Report(State, watch, kRecords, SqliteFigures().Lookup);
}

void BM_EngineWalkByName(benchmark::State& State) {
  TTdbBaseTable& table = *Engine().Table;
  TTdbIndexFile& index = *table.GetIndexFile(Engine().NameIndex);
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
  std::vector<uint8_t> key = index.CreateLongIndexInfo();
  std::string name;
  double power = 0;
  int64_t rows = 0;
  const TStopwatch watch;
  for (auto _ : State) {
    if (table.BeginRead(true) != 0) std::abort();
    for (int16_t r = index.Erster_Index(key.data()); r == 0;
         r = index.Naechster_Index(key.data())) {
      if (table.ReadRecord(TdwMemory::ReadInt32(key.data(), 0), rec) != 0) continue;
      table.GetAnsiString(rec, cName, name);
      table.GetDouble(rec, cPower, power);
      benchmark::DoNotOptimize(name.data());
      benchmark::DoNotOptimize(power);
      ++rows;
    }
    table.EndRead();
  }
  if (rows != kRecords) State.SkipWithError("the walk missed records");
  Report(State, watch, rows, SqliteFigures().Walk);
}

void EngineReplace(benchmark::State& State, bool Key, double Sqlite) {
  TTdbBaseTable& table = *Engine().Table;
  std::vector<uint8_t> old(static_cast<size_t>(table.RecordSize()));
  std::vector<uint8_t> rec(old.size());
  int32_t replaced = 0;
  const TStopwatch watch;
  for (auto _ : State) {
    if (table.BeginWrite(true) != 0) std::abort();
    for (int32_t row : Data().Replaced) {
      const int32_t recNo = Engine().Locate(row, old);
      if (recNo == 0) continue;
      rec = old;
      if (Key)
        table.SetAnsiString(rec, cName, NewName(row), false);
      else
        table.SetDouble(rec, cPrice, row * 0.5, false);
      if (table.ReplaceRecord(rec, old, nullptr, recNo) == 0) ++replaced;
    }
    table.EndWrite();
    table.Flush(false);
  }
  if (replaced != kReplaced) State.SkipWithError("a replace failed");
  Report(State, watch, kReplaced, Sqlite);
}
void BM_EngineReplaceValue(benchmark::State& State) {
  EngineReplace(State, false, SqliteFigures().ReplaceValue);
}
void BM_EngineReplaceKey(benchmark::State& State) {
  EngineReplace(State, true, SqliteFigures().ReplaceKey);
}

void BM_EngineDelete(benchmark::State& State) {
  TTdbBaseTable& table = *Engine().Table;
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
  int32_t deleted = 0;
  const TEngine::TReads before = Engine().Reads();
  const TTdbBaseTable::TMoveCosts moveBefore = table.MoveCosts();
  const TStopwatch watch;
  for (auto _ : State) {
    if (table.BeginWrite(true) != 0) std::abort();
    for (int32_t row : Data().Deleted) {
      const int32_t recNo = Engine().Locate(row, rec);
      if (recNo != 0 && table.DeleteRecord(rec, recNo) == 0) ++deleted;
    }
    table.EndWrite();
    table.Flush(false);
  }
  if (deleted != kDeleted || table.RecordCount() != kRecords - kDeleted)
    State.SkipWithError("a delete failed");
  Report(State, watch, kDeleted, SqliteFigures().Delete);
  TEngine::ReportReads(State, before, Engine().Reads(), kDeleted);
  // The share of them the heap's move of its last record took.
  State.counters["move_loads_per_record"] =
      static_cast<double>(table.MoveCosts().Loads - moveBefore.Loads) / kDeleted;
  State.counters["move_descents_per_record"] =
      static_cast<double>(table.MoveCosts().Descents - moveBefore.Descents) / kDeleted;
}

// Data first, outside every row's time.
void BM_PrepareData(benchmark::State& State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize(Data().Rows.data());
    Sqlite();
    Engine();
  }
}

constexpr auto kMs = benchmark::kMillisecond;
BENCHMARK(BM_PrepareData)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_SqliteAppend)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_EngineAppend)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_SqliteLookup)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_EngineLookup)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_SqliteWalkByName)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_EngineWalkByName)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_SqliteReplaceValue)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_EngineReplaceValue)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_SqliteReplaceKey)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_EngineReplaceKey)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_SqliteDelete)->Iterations(1)->Unit(kMs);
BENCHMARK(BM_EngineDelete)->Iterations(1)->Unit(kMs);

}  // namespace
