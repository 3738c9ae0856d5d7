// The register's workload through SQL statements, the engine beside SQLite
// doing the same work on the same rows: N motors (TDB_BENCH_ROWS, 100,000
// when unset; 10,000 and 1,000,000 are the sizes compared) of 100 makers,
// in phases run in this order on both databases:
//   append       N motors, one prepared INSERT each, in one transaction
//   lookup       20,000 motors by their key
//   range        2,000 ranges of the power index (about 50 motors each)
//   grouped      200 count/sum queries grouped by category over key ranges
//                of 1,000 motors
//   join         200 joins of a key range of 100 motors with their makers
//   update       10,000 motors' price and stock by key, one statement each
//   delete       a tenth of the motors by key, one statement each
//   scan         every motor in key order
// Every statement is prepared once and executed with new parameter values;
// every row of every result is read, the same columns on both sides. Both
// sides' answers are folded into digests (order-free for a query without
// ORDER BY) and must agree phase by phase: a difference stops the program
// with the phase named. SQLite runs each phase first, then the engine.
//
// The append is one transaction on both sides. The updates and deletes run
// as a program runs them without a transaction, each statement acknowledged
// on its own: SQLite commits each one, and the engine's statement has its
// changes in its files (through the table's redo file) before it returns,
// so that on both sides a process killed after a statement keeps it. (In
// one SQLite transaction a kill would take back every statement of the
// batch that SQLite had already answered.) The engine's statements keep
// the table's write lock a moment after they end, so the batch shares one;
// its tables' pages are written at the end of the batch, within the time.
//
// The tables mirror each other: the engine's heap with a unique index on
// the key is SQLite's rowid table with a unique index on it. SQLite keeps
// its data as a program sharing it with other processes would: a
// write-ahead log synced at checkpoints, normal locking; both keep a 64 MB
// cache (TDB_BENCH_CACHE_KB sets another size; TDB_BENCH_ENGINE_CACHE_KB
// gives the engine alone another, to compare the two with caches that hold
// the same share of each side's files). Each phase's time is
// wall-clock; each benchmark row is one phase with "engine_us" and
// "sqlite_us" per row returned or written and their ratio "vs_sqlite"; the
// table printed at the end adds milliseconds.
//
// With TDB_BENCH_IO=1 the table also shows what each side asked of the
// system in each phase (the process's own counts: reads and writes of the
// files and the bytes they moved) and the size of each side's files at the
// end, to tell where a phase's cost a row grows with the data.
//
// With TDB_BENCH_MEMORY=1 the program measures the memory each database
// takes instead: the same phases run once for SQLite and once for the
// engine, each side in a process of its own (forked once the rows are made,
// so that neither side's memory hides the other's), and the table shows
// what each process grew by since then, at the end of every phase: its
// peak and present resident memory, the heap in use (malloc's count) and
// the engine's page cache. The one row "Memory" carries the peak growths as
// "engine_mb" and "sqlite_mb" and their ratio "mb_vs_sqlite". The answers
// must agree as in a timed run.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/SqlSession.h"
#include "bench/SqliteRatio.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbRelation.h"

namespace {

using namespace tdb;
using tdb_bench::EnvNumber;
using tdb_bench::TStopwatch;

constexpr int32_t kMakers = 100;
constexpr int32_t kLookups = 20000;
constexpr int32_t kRanges = 2000;
constexpr double kRangeWidth = 5.0;  // kW: about 50 motors at 10 per kW
constexpr int32_t kGroupedQueries = 200;
constexpr int32_t kGroupedSpan = 1000;
constexpr int32_t kJoins = 200;
constexpr int32_t kJoinSpan = 100;
constexpr int32_t kUpdates = 10000;
constexpr int32_t kCategories = 10;

int32_t Rows() {
  static const int32_t rows = EnvNumber("TDB_BENCH_ROWS", 100000, 1000, 10000000);
  return rows;
}

// Both sides' cache in KB: TDB_BENCH_CACHE_KB, 64 MB when unset.
int32_t CacheKb() {
  static const int32_t kb = EnvNumber("TDB_BENCH_CACHE_KB", 65536, 1024, 16777216);
  return kb;
}

// The engine's cache in KB: TDB_BENCH_ENGINE_CACHE_KB, the same as SQLite's
// when unset.
int32_t EngineCacheKb() {
  static const int32_t kb = EnvNumber("TDB_BENCH_ENGINE_CACHE_KB", CacheKb(), 1024, 16777216);
  return kb;
}

bool ShowIo() {
  static const bool show = [] {
    const char* io = std::getenv("TDB_BENCH_IO");
    return io != nullptr && *io != '\0' && *io != '0';
  }();
  return show;
}

// What this process asked of the system so far: its read and write calls
// and the bytes they moved (the page cache's hits included).
struct TIo {
  int64_t Reads = 0, Writes = 0, ReadBytes = 0, WrittenBytes = 0;
  TIo operator-(const TIo& Since) const {
    return {Reads - Since.Reads, Writes - Since.Writes, ReadBytes - Since.ReadBytes,
            WrittenBytes - Since.WrittenBytes};
  }
};

TIo ProcessIo() {
  TIo io;
  if (!ShowIo()) return io;
  std::ifstream counts("/proc/self/io");
  for (std::string line; std::getline(counts, line);) {
    const int64_t value = std::strtoll(line.c_str() + line.find(':') + 1, nullptr, 10);
    if (line.starts_with("syscr:")) io.Reads = value;
    if (line.starts_with("syscw:")) io.Writes = value;
    if (line.starts_with("rchar:")) io.ReadBytes = value;
    if (line.starts_with("wchar:")) io.WrittenBytes = value;
  }
  return io;
}

// The bytes of the files below Dir whose names end in none of Except.
int64_t FilesSize(const std::string& Dir, std::initializer_list<std::string_view> Except = {}) {
  namespace fs = std::filesystem;
  int64_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(Dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) &&
        std::none_of(Except.begin(), Except.end(),
                     [&](std::string_view End) { return name.ends_with(End); }))
      total += static_cast<int64_t>(entry.file_size(ec));
  }
  return total;
}

// ---------------------------------------------------------------------------
// The data and the work, the same for both sides.

struct TMotor {
  int32_t Code;
  std::string Name;
  int32_t Maker;
  double Kw;  // whole hundredths: exact in both
  int32_t Category;
  int32_t Built;
  double Price;
  int32_t Stock;
};

struct TWork {
  std::vector<TMotor> Motors;
  std::vector<std::string> MakerNames;
  std::vector<int32_t> Lookups;
  std::vector<double> RangeStarts;
  std::vector<int32_t> GroupedStarts;
  std::vector<int32_t> JoinStarts;
  std::vector<int32_t> Updated;
  std::vector<double> NewPrices;
  std::vector<int32_t> Deleted;

  TWork() {
    const int32_t n = Rows();
    std::mt19937 random(92);
    auto word = [&](size_t Length) {
      std::string s(Length, 'a');
      for (char& c : s)
        c = static_cast<char>('a' + random() % 26);
      return s;
    };
    for (int32_t m = 1; m <= kMakers; ++m)
      MakerNames.push_back("maker " + word(8));
    // Codes in the order a register numbers its motors.
    Motors.reserve(static_cast<size_t>(n));
    for (int32_t code = 1; code <= n; ++code)
      Motors.push_back(
          {code, word(6 + random() % 20), static_cast<int32_t>(random() % kMakers) + 1,
           static_cast<double>(random() % (static_cast<uint32_t>(n) * 10)) / 100.0,
           static_cast<int32_t>(random() % kCategories), 1960 + static_cast<int32_t>(random() % 60),
           static_cast<double>(random() % 1000000) / 100.0, static_cast<int32_t>(random() % 50)});
    const double kwTop = n / 10.0;
    for (int32_t i = 0; i < kLookups; ++i)
      Lookups.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(n)) + 1);
    // Bounds half-way between two hundredths: the engine compares floating
    // point values within a tolerance where SQLite compares them exactly, so
    // no stored value lies on a bound.
    for (int32_t i = 0; i < kRanges; ++i)
      RangeStarts.push_back(
          (static_cast<double>(random() % static_cast<uint32_t>(kwTop * 100)) + 0.5) / 100.0);
    auto starts = [&](int32_t Count, int32_t Span, std::vector<int32_t>& Into) {
      const int32_t last = std::max(1, n - Span + 1);
      for (int32_t i = 0; i < Count; ++i)
        Into.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(last)) + 1);
    };
    starts(kGroupedQueries, kGroupedSpan, GroupedStarts);
    starts(kJoins, kJoinSpan, JoinStarts);
    for (int32_t i = 0; i < kUpdates; ++i) {
      Updated.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(n)) + 1);
      NewPrices.push_back(static_cast<double>(random() % 1000000) / 100.0);
    }
    std::vector<int32_t> codes(static_cast<size_t>(n));
    std::iota(codes.begin(), codes.end(), 1);
    std::shuffle(codes.begin(), codes.end(), random);
    Deleted.assign(codes.begin(), codes.begin() + n / 10);
  }
};

const TWork& Work() {
  static const TWork work;
  return work;
}

// The statements, the same text for both; parameters by name.
constexpr char kCreateMaker[] =
    "CREATE TABLE MAKER (CODE INTEGER NOT NULL, NAME VARCHAR(30), PRIMARY KEY (CODE))";
constexpr char kCreateMotor[] =
    "CREATE TABLE MOTOR (CODE INTEGER NOT NULL, NAME VARCHAR(30), MAKER INTEGER, KW DOUBLE, "
    "CATEGORY INTEGER, BUILT INTEGER, PRICE DOUBLE, STOCK INTEGER, PRIMARY KEY (CODE))";
constexpr char kSqliteCreate[] =
    "CREATE TABLE MAKER (CODE INTEGER NOT NULL UNIQUE, NAME TEXT);"
    "CREATE TABLE MOTOR (CODE INTEGER NOT NULL UNIQUE, NAME TEXT, MAKER INTEGER, KW REAL, "
    "CATEGORY INTEGER, BUILT INTEGER, PRICE REAL, STOCK INTEGER);"
    "CREATE INDEX MOTORKW ON MOTOR (KW)";
constexpr char kIndexKw[] = "CREATE INDEX MOTORKW ON MOTOR (KW)";
constexpr char kInsertMaker[] = "INSERT INTO MAKER (CODE, NAME) VALUES (:CODE, :NAME)";
constexpr char kInsert[] =
    "INSERT INTO MOTOR (CODE, NAME, MAKER, KW, CATEGORY, BUILT, PRICE, STOCK) "
    "VALUES (:CODE, :NAME, :MAKER, :KW, :CATEGORY, :BUILT, :PRICE, :STOCK)";
constexpr char kLookup[] = "SELECT NAME, KW, PRICE FROM MOTOR WHERE CODE = :CODE";
constexpr char kRange[] = "SELECT CODE, KW FROM MOTOR WHERE KW >= :LOW AND KW < :HIGH";
constexpr char kGrouped[] =
    "SELECT CATEGORY, COUNT(*), SUM(PRICE) FROM MOTOR WHERE CODE >= :LOW AND CODE < :HIGH "
    "GROUP BY CATEGORY";
constexpr char kJoin[] =
    "SELECT MOTOR.CODE, MOTOR.NAME, MAKER.NAME FROM MOTOR JOIN MAKER ON MOTOR.MAKER = "
    "MAKER.CODE WHERE MOTOR.CODE >= :LOW AND MOTOR.CODE < :HIGH";
constexpr char kUpdate[] = "UPDATE MOTOR SET PRICE = :PRICE, STOCK = STOCK + 1 WHERE CODE = :CODE";
constexpr char kDelete[] = "DELETE FROM MOTOR WHERE CODE = :CODE";
constexpr char kScan[] = "SELECT CODE, NAME, KW, PRICE, STOCK FROM MOTOR ORDER BY CODE";

// ---------------------------------------------------------------------------
// Digests of the answers: a hash of each row's values (numbers in whole
// hundredths, so that a sum added up in another order still agrees),
// added up without regard to order, or chained in order for an ordered
// result.

struct TRowHash {
  uint64_t Value = 1469598103934665603ull;
  void Add(const void* Data, size_t Size) {
    for (size_t i = 0; i < Size; ++i) {
      Value ^= static_cast<const uint8_t*>(Data)[i];
      Value *= 1099511628211ull;
    }
  }
  void Number(double X) {
    const int64_t hundredths = std::llround(X * 100.0);
    Add(&hundredths, sizeof hundredths);
  }
  void Text(std::string_view S) {
    Add(S.data(), S.size());
    Add("|", 1);
  }
};

struct TDigest {
  uint64_t Value = 0;
  int64_t Rows = 0;
  bool Ordered = false;
  // The digest and the row count after each statement, to name the first
  // one whose answers differ.
  std::vector<std::pair<uint64_t, int64_t>> Statements;

  void Row(const TRowHash& Hash) {
    Value = Ordered ? Value * 1099511628211ull + Hash.Value : Value + Hash.Value;
    ++Rows;
  }
  void EndStatement() { Statements.emplace_back(Value, Rows); }
  // A write's count of changed rows.
  void Changed(int64_t Count) {
    Value += static_cast<uint64_t>(Count);
    Rows += Count;
    EndStatement();
  }
  bool operator==(const TDigest& Other) const { return Value == Other.Value && Rows == Other.Rows; }
  // The number of the first statement whose answers differ from Other's.
  size_t FirstDifference(const TDigest& Other) const {
    size_t i = 0;
    while (i < Statements.size() && i < Other.Statements.size() &&
           Statements[i] == Other.Statements[i])
      ++i;
    return i;
  }
};

// ---------------------------------------------------------------------------
// SQLite

class TSqlite {
 public:
  TSqlite() {
    FDb.Exec(kSqliteCreate);
    FDb.Exec("BEGIN");
    sqlite3_stmt* insert = FDb.Prepare(kInsertMaker);
    for (int32_t m = 1; m <= kMakers; ++m) {
      sqlite3_bind_int(insert, 1, m);
      const std::string& name = Work().MakerNames[static_cast<size_t>(m - 1)];
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      Done(insert);
    }
    sqlite3_finalize(insert);
    FDb.Exec("COMMIT");
  }

  tdb_bench::TSqliteFile& Db() { return FDb; }

  // Count executions of the write Sql, each bound by Bind(Stmt, I), in one
  // transaction or each committed on its own; the rows each changed go to
  // Answer.
  enum class TCommit { Once, Each };
  template <typename F>
  void Batch(const char* Sql, size_t Count, TCommit Commit, TDigest& Answer, F&& Bind) {
    sqlite3_stmt* stmt = FDb.Prepare(Sql);
    if (Commit == TCommit::Once) FDb.Exec("BEGIN");
    for (size_t i = 0; i < Count; ++i) {
      Bind(stmt, i);
      Done(stmt);
      Answer.Changed(sqlite3_changes(FDb.Db()));
    }
    if (Commit == TCommit::Once) FDb.Exec("COMMIT");
    sqlite3_finalize(stmt);
  }

  static void Done(sqlite3_stmt* Stmt) {
    if (sqlite3_step(Stmt) != SQLITE_DONE) {
      std::fprintf(stderr, "SQLite failed: %s\n", sqlite3_errmsg(sqlite3_db_handle(Stmt)));
      std::abort();
    }
    sqlite3_reset(Stmt);
  }
  // Every row of the executed Stmt into Into.
  static void ReadAll(sqlite3_stmt* Stmt, TDigest& Into) {
    const int columns = sqlite3_column_count(Stmt);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(Stmt)) == SQLITE_ROW) {
      TRowHash hash;
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(Stmt, c) == SQLITE_TEXT)
          hash.Text({reinterpret_cast<const char*>(sqlite3_column_text(Stmt, c)),
                     static_cast<size_t>(sqlite3_column_bytes(Stmt, c))});
        else
          hash.Number(sqlite3_column_double(Stmt, c));
      }
      Into.Row(hash);
    }
    if (step != SQLITE_DONE) {
      std::fprintf(stderr, "SQLite failed: %s\n", sqlite3_errmsg(sqlite3_db_handle(Stmt)));
      std::abort();
    }
    sqlite3_reset(Stmt);
    Into.EndStatement();
  }

 private:
  tdb_bench::TSqliteFile FDb{"register.db", tdb_bench::SqlitePragmas(CacheKb())};
};

// ---------------------------------------------------------------------------
// The engine, through its statements.

const TTdbDataType* IntegerType() {
  return TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
}
const TTdbDataType* FloatType() {
  return TTdbDataType::GetDataType(kTdbColFloat, true, 6);
}

// A prepared statement of the engine's; its parameters are declared before
// it is prepared, with their types.
class TEngineStatement {
 public:
  struct TParam {
    const char16_t* Name;
    int8_t Type;
    int32_t Size;
  };

  TEngineStatement(TTdbCatalog& Catalog, const char* Sql, std::initializer_list<TParam> Params)
      : FStatement(Catalog), FCatalog(Catalog) {
    if (FStatement.SetText(dwUtf8ToUtf16(Sql)) < 0) Fail(Sql);
    for (const TParam& p : Params)
      if (FStatement.AddParameter(p.Name, p.Type, p.Size) < 0) Fail(Sql);
    if (FStatement.Prepare() < 0) Fail(Sql);
  }

  void SetInt(const char16_t* Name, int64_t Value) {
    TTdbDataValue value{};
    IntegerType()->SetInteger(value, Value);
    FStatement.SetParamValue(Name, value, IntegerType());
  }
  void SetFloat(const char16_t* Name, double Value) {
    TTdbDataValue value{};
    FloatType()->SetDouble(value, Value);
    FStatement.SetParamValue(Name, value, FloatType());
  }
  void SetText(const char16_t* Name, std::u16string_view Value) {
    FStatement.SetParamValue(Name, Value, static_cast<int32_t>(Value.size()));
  }
  // The rows written.
  int32_t Execute() {
    const int32_t result = FStatement.Execute();
    if (result < 0) Fail("an execution");
    return result;
  }
  // Executes the query and reads every row of its result into Into.
  void Query(TDigest& Into) {
    Execute();
    TTdbRelation& result = *FCatalog.GetRelation(FStatement.ResultRltnIdx());
    TTdbAccessor reader(result, u"Read");
    if (FStatement.ResultIndexNo() < 128)
      reader.SetAccess(tatIndex, static_cast<TTdbIndexNo>(FStatement.ResultIndexNo()), false);
    const int16_t columns = static_cast<int16_t>(result.ColumnCount());
    std::string text;
    std::u16string wide;
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      reader.UpdateRecBuf();
      const auto record = reader.RecordPtr();
      TRowHash hash;
      for (int16_t f = 1; f <= columns; ++f) {
        switch (result.GetDataType(f)) {
          case kTdbColString:
            result.GetAnsiString(record, f, text);
            hash.Text(text);
            break;
          case kTdbColFloat: {
            double value = 0;
            result.GetDouble(record, f, value);
            hash.Number(value);
            break;
          }
          case kTdbColInt64: {
            int64_t value = 0;
            result.GetInt64(record, f, value);
            hash.Number(static_cast<double>(value));
            break;
          }
          case kTdbColInt16: {
            int16_t value = 0;
            result.GetInt16(record, f, value);
            hash.Number(value);
            break;
          }
          case kTdbColLongInt:
          case kTdbColRecordId: {
            int32_t value = 0;
            result.GetInt32(record, f, value);
            hash.Number(value);
            break;
          }
          default:
            result.GetAsStringW(record, f, wide);
            hash.Text(dwUtf16ToUtf8(wide));
            break;
        }
      }
      Into.Row(hash);
    }
    Into.EndStatement();
  }

 private:
  [[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "the engine failed at %s: error %d, %s\n", What,
                 static_cast<int>(FCatalog.Services().LastErrorCode()),
                 dwUtf16ToUtf8(FCatalog.Services().LastErrorMsg()).c_str());
    std::abort();
  }

  TTdbStatement FStatement;
  TTdbCatalog& FCatalog;
};

class TEngine : public tdb_bench::TSqlSession {
 public:
  TEngine() : TSqlSession("tdb_bench_register", EngineCacheKb()) {
    Run(dwUtf8ToUtf16(kCreateMaker));
    Run(dwUtf8ToUtf16(kCreateMotor));
    Run(dwUtf8ToUtf16(kIndexKw));
    TEngineStatement insert(Catalog(), kInsertMaker,
                            {{u"CODE", kTdbColLongInt, 0}, {u"NAME", kTdbColString, 30}});
    Transaction([&] {
      for (int32_t m = 1; m <= kMakers; ++m) {
        insert.SetInt(u"CODE", m);
        insert.SetText(u"NAME", dwUtf8ToUtf16(Work().MakerNames[static_cast<size_t>(m - 1)]));
        insert.Execute();
      }
    });
  }

  template <typename F>
  void Transaction(F&& Body) {
    if (Catalog().BeginTransaction() != 0) std::abort();
    Body();
    if (Catalog().EndTransaction(true) != 0) {
      std::fprintf(stderr, "the engine's commit failed\n");
      std::abort();
    }
  }
};

// ---------------------------------------------------------------------------
// The phases

struct TPhase {
  const char* Name = "";
  double Sqlite = 0, Engine = 0;  // seconds
  TDigest SqliteAnswer, EngineAnswer;
  TIo SqliteIo, EngineIo;
};

std::vector<TPhase>& Phases() {
  static std::vector<TPhase> phases;
  return phases;
}

// The databases this process works on: both, or in the memory measurement
// one of them.
enum class TSides { Both, SqliteOnly, EngineOnly };
TSides& Sides() {
  static TSides sides = TSides::Both;
  return sides;
}

// The databases, made before the first phase and kept through all of them.
struct TWorld {
  std::unique_ptr<TSqlite> Sqlite;
  std::unique_ptr<TEngine> Engine;
};
std::unique_ptr<TWorld>& WorldSlot() {
  // Never destroyed at the process's end, after the engine's sessions.
  static auto* world = new std::unique_ptr<TWorld>;
  return *world;
}
TWorld& World() {
  std::unique_ptr<TWorld>& world = WorldSlot();
  if (!world) {
    world = std::make_unique<TWorld>();
    if (Sides() != TSides::EngineOnly) world->Sqlite = std::make_unique<TSqlite>();
    if (Sides() != TSides::SqliteOnly) world->Engine = std::make_unique<TEngine>();
  }
  return *world;
}
// Closes both databases and removes their directories, before the end of
// the process takes the engine's sessions away.
void EndWorld() {
  WorldSlot().reset();
}

// One run of a phase on the databases of this process, timed.
template <typename SqliteWork, typename EngineWork>
TPhase RunPhase(const char* Name, bool Ordered, SqliteWork&& OnSqlite, EngineWork&& OnEngine) {
  TWorld& world = World();
  TPhase phase;
  phase.Name = Name;
  phase.SqliteAnswer.Ordered = phase.EngineAnswer.Ordered = Ordered;
  if (world.Sqlite) {
    const TIo before = ProcessIo();
    const TStopwatch watch;
    OnSqlite(*world.Sqlite, phase.SqliteAnswer);
    phase.Sqlite = watch.Seconds();
    phase.SqliteIo = ProcessIo() - before;
  }
  if (world.Engine) {
    const TIo before = ProcessIo();
    const TStopwatch watch;
    OnEngine(*world.Engine, phase.EngineAnswer);
    phase.Engine = watch.Seconds();
    phase.EngineIo = ProcessIo() - before;
  }
  return phase;
}

// Stops the program when the two sides answered differently.
void CheckAnswers(const TPhase& Phase) {
  if (Phase.SqliteAnswer == Phase.EngineAnswer) return;
  const size_t at = Phase.SqliteAnswer.FirstDifference(Phase.EngineAnswer);
  std::fprintf(stderr,
               "\nThe answers differ in phase %s, first at its statement %zu (from 0): "
               "SQLite %lld rows in all (digest %016llx), the engine %lld (digest %016llx)\n",
               Phase.Name, at, static_cast<long long>(Phase.SqliteAnswer.Rows),
               static_cast<unsigned long long>(Phase.SqliteAnswer.Value),
               static_cast<long long>(Phase.EngineAnswer.Rows),
               static_cast<unsigned long long>(Phase.EngineAnswer.Value));
  std::exit(1);
}

TPhase Append() {
  return RunPhase(
      "append", false,
      [](TSqlite& Db, TDigest& Answer) {
        Db.Batch(kInsert, Work().Motors.size(), TSqlite::TCommit::Once, Answer,
                 [](sqlite3_stmt* Insert, size_t I) {
                   const TMotor& m = Work().Motors[I];
                   sqlite3_bind_int(Insert, 1, m.Code);
                   sqlite3_bind_text(Insert, 2, m.Name.c_str(), static_cast<int>(m.Name.size()),
                                     SQLITE_STATIC);
                   sqlite3_bind_int(Insert, 3, m.Maker);
                   sqlite3_bind_double(Insert, 4, m.Kw);
                   sqlite3_bind_int(Insert, 5, m.Category);
                   sqlite3_bind_int(Insert, 6, m.Built);
                   sqlite3_bind_double(Insert, 7, m.Price);
                   sqlite3_bind_int(Insert, 8, m.Stock);
                 });
      },
      [](TEngine& Db, TDigest& Answer) {
        TEngineStatement insert(Db.Catalog(), kInsert,
                                {{u"CODE", kTdbColLongInt, 0},
                                 {u"NAME", kTdbColString, 30},
                                 {u"MAKER", kTdbColLongInt, 0},
                                 {u"KW", kTdbColFloat, 0},
                                 {u"CATEGORY", kTdbColLongInt, 0},
                                 {u"BUILT", kTdbColLongInt, 0},
                                 {u"PRICE", kTdbColFloat, 0},
                                 {u"STOCK", kTdbColLongInt, 0}});
        Db.Transaction([&] {
          std::u16string name;
          for (const TMotor& m : Work().Motors) {
            insert.SetInt(u"CODE", m.Code);
            name.assign(m.Name.begin(), m.Name.end());
            insert.SetText(u"NAME", name);
            insert.SetInt(u"MAKER", m.Maker);
            insert.SetFloat(u"KW", m.Kw);
            insert.SetInt(u"CATEGORY", m.Category);
            insert.SetInt(u"BUILT", m.Built);
            insert.SetFloat(u"PRICE", m.Price);
            insert.SetInt(u"STOCK", m.Stock);
            Answer.Changed(insert.Execute());
          }
        });
      });
}

TPhase Lookup() {
  return RunPhase(
      "lookup", false,
      [](TSqlite& Db, TDigest& Answer) {
        sqlite3_stmt* find = Db.Db().Prepare(kLookup);
        for (int32_t code : Work().Lookups) {
          sqlite3_bind_int(find, 1, code);
          TSqlite::ReadAll(find, Answer);
        }
        sqlite3_finalize(find);
      },
      [](TEngine& Db, TDigest& Answer) {
        TEngineStatement find(Db.Catalog(), kLookup, {{u"CODE", kTdbColLongInt, 0}});
        for (int32_t code : Work().Lookups) {
          find.SetInt(u"CODE", code);
          find.Query(Answer);
        }
      });
}

TPhase Range() {
  return RunPhase(
      "range", false,
      [](TSqlite& Db, TDigest& Answer) {
        sqlite3_stmt* range = Db.Db().Prepare(kRange);
        for (double low : Work().RangeStarts) {
          sqlite3_bind_double(range, 1, low);
          sqlite3_bind_double(range, 2, low + kRangeWidth);
          TSqlite::ReadAll(range, Answer);
        }
        sqlite3_finalize(range);
      },
      [](TEngine& Db, TDigest& Answer) {
        TEngineStatement range(Db.Catalog(), kRange,
                               {{u"LOW", kTdbColFloat, 0}, {u"HIGH", kTdbColFloat, 0}});
        for (double low : Work().RangeStarts) {
          range.SetFloat(u"LOW", low);
          range.SetFloat(u"HIGH", low + kRangeWidth);
          range.Query(Answer);
        }
      });
}

// A query over key ranges: Starts' codes up to Span motors further.
TPhase KeyRanges(const char* Name, const char* Sql, const std::vector<int32_t>& Starts,
                 int32_t Span) {
  return RunPhase(
      Name, false,
      [&](TSqlite& Db, TDigest& Answer) {
        sqlite3_stmt* query = Db.Db().Prepare(Sql);
        for (int32_t low : Starts) {
          sqlite3_bind_int(query, 1, low);
          sqlite3_bind_int(query, 2, low + Span);
          TSqlite::ReadAll(query, Answer);
        }
        sqlite3_finalize(query);
      },
      [&](TEngine& Db, TDigest& Answer) {
        TEngineStatement query(Db.Catalog(), Sql,
                               {{u"LOW", kTdbColLongInt, 0}, {u"HIGH", kTdbColLongInt, 0}});
        for (int32_t low : Starts) {
          query.SetInt(u"LOW", low);
          query.SetInt(u"HIGH", low + Span);
          query.Query(Answer);
        }
      });
}

TPhase Grouped() {
  return KeyRanges("grouped", kGrouped, Work().GroupedStarts, kGroupedSpan);
}

TPhase Join() {
  return KeyRanges("join", kJoin, Work().JoinStarts, kJoinSpan);
}

TPhase Update() {
  return RunPhase(
      "update", false,
      [](TSqlite& Db, TDigest& Answer) {
        Db.Batch(kUpdate, Work().Updated.size(), TSqlite::TCommit::Each, Answer,
                 [](sqlite3_stmt* Update, size_t I) {
                   sqlite3_bind_double(Update, 1, Work().NewPrices[I]);
                   sqlite3_bind_int(Update, 2, Work().Updated[I]);
                 });
      },
      [](TEngine& Db, TDigest& Answer) {
        TEngineStatement update(Db.Catalog(), kUpdate,
                                {{u"PRICE", kTdbColFloat, 0}, {u"CODE", kTdbColLongInt, 0}});
        for (size_t i = 0; i < Work().Updated.size(); ++i) {
          update.SetFloat(u"PRICE", Work().NewPrices[i]);
          update.SetInt(u"CODE", Work().Updated[i]);
          Answer.Changed(update.Execute());
        }
        Db.FlushTables();
      });
}

TPhase Delete() {
  return RunPhase(
      "delete", false,
      [](TSqlite& Db, TDigest& Answer) {
        Db.Batch(
            kDelete, Work().Deleted.size(), TSqlite::TCommit::Each, Answer,
            [](sqlite3_stmt* Erase, size_t I) { sqlite3_bind_int(Erase, 1, Work().Deleted[I]); });
      },
      [](TEngine& Db, TDigest& Answer) {
        TEngineStatement erase(Db.Catalog(), kDelete, {{u"CODE", kTdbColLongInt, 0}});
        for (int32_t code : Work().Deleted) {
          erase.SetInt(u"CODE", code);
          Answer.Changed(erase.Execute());
        }
        Db.FlushTables();
      });
}

TPhase Scan() {
  return RunPhase(
      "scan", true,
      [](TSqlite& Db, TDigest& Answer) {
        sqlite3_stmt* scan = Db.Db().Prepare(kScan);
        TSqlite::ReadAll(scan, Answer);
        sqlite3_finalize(scan);
      },
      [](TEngine& Db, TDigest& Answer) {
        TEngineStatement scan(Db.Catalog(), kScan, {});
        scan.Query(Answer);
      });
}

// The phases in the order they run: each works on what the ones before left.
struct TPhaseStep {
  const char* Name;
  const char* Benchmark;  // its row
  TPhase (*Run)();
};
constexpr TPhaseStep kPhaseSteps[] = {
    {"append", "BM_Append", Append}, {"lookup", "BM_Lookup", Lookup},
    {"range", "BM_Range", Range},    {"grouped", "BM_Grouped", Grouped},
    {"join", "BM_Join", Join},       {"update", "BM_Update", Update},
    {"delete", "BM_Delete", Delete}, {"scan", "BM_Scan", Scan}};
constexpr size_t kPhaseCount = std::size(kPhaseSteps);

// A benchmark row of one phase: both times per row and their ratio.
void Report(benchmark::State& State, TPhase (*Run)()) {
  TPhase phase;
  for (auto _ : State)
    phase = Run();
  CheckAnswers(phase);
  const int64_t rows = std::max<int64_t>(phase.EngineAnswer.Rows, 1);
  tdb_bench::CompareWithSqlite(State, phase.Engine / static_cast<double>(rows),
                               phase.Sqlite / static_cast<double>(rows));
  State.counters["rows"] = static_cast<double>(phase.EngineAnswer.Rows);
  Phases().push_back(std::move(phase));
}

// The work is made before the first phase, outside every phase's time.
void BM_Prepare(benchmark::State& State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize(Work().Motors.data());
    World();
  }
  State.counters["motors"] = Rows();
}

// Per phase: both times, the ratio and the cost per row.
void PrintTable() {
  double engine = 0, sqlite = 0;
  std::printf("\nRegister workload, %d motors (times in ms; us per row returned or written)\n",
              Rows());
  std::printf("%-9s %10s %10s %7s %10s %10s %10s\n", "phase", "engine", "SQLite", "ratio", "rows",
              "engine/row", "SQLite/row");
  for (const TPhase& p : Phases()) {
    const double rows = static_cast<double>(std::max<int64_t>(p.EngineAnswer.Rows, 1));
    std::printf("%-9s %10.1f %10.1f %7.2f %10lld %10.2f %10.2f\n", p.Name, p.Engine * 1e3,
                p.Sqlite * 1e3, p.Sqlite > 0 ? p.Engine / p.Sqlite : 0,
                static_cast<long long>(p.EngineAnswer.Rows), p.Engine / rows * 1e6,
                p.Sqlite / rows * 1e6);
    engine += p.Engine;
    sqlite += p.Sqlite;
  }
  std::printf("%-9s %10.1f %10.1f %7.2f\n", "total", engine * 1e3, sqlite * 1e3,
              sqlite > 0 ? engine / sqlite : 0);
  if (ShowIo()) {
    std::printf("\nCalls to the system and MB they moved (engine | SQLite)\n");
    std::printf("%-9s %9s %9s %9s %9s | %9s %9s %9s %9s\n", "phase", "reads", "read MB", "writes",
                "write MB", "reads", "read MB", "writes", "write MB");
    constexpr double kMb = 1024.0 * 1024.0;
    for (const TPhase& p : Phases())
      std::printf("%-9s %9lld %9.1f %9lld %9.1f | %9lld %9.1f %9lld %9.1f\n", p.Name,
                  static_cast<long long>(p.EngineIo.Reads), p.EngineIo.ReadBytes / kMb,
                  static_cast<long long>(p.EngineIo.Writes), p.EngineIo.WrittenBytes / kMb,
                  static_cast<long long>(p.SqliteIo.Reads), p.SqliteIo.ReadBytes / kMb,
                  static_cast<long long>(p.SqliteIo.Writes), p.SqliteIo.WrittenBytes / kMb);
    TWorld& world = World();
    // SQLite's database is its main file; the log holds pages on their way
    // there.
    const std::string& sqlite = world.Sqlite->Db().Dir();
    std::printf(
        "files: engine %.1f MB (cache %d MB), SQLite %.1f MB and its log %.1f MB (cache %d MB)\n",
        FilesSize(world.Engine->Dir()) / kMb, EngineCacheKb() / 1024,
        FilesSize(sqlite, {"-wal", "-shm"}) / kMb,
        (FilesSize(sqlite) - FilesSize(sqlite, {"-wal"})) / kMb, CacheKb() / 1024);
    // Each of the engine's files alone: which of them outgrows the cache.
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(world.Engine->Dir(), ec))
      if (entry.is_regular_file(ec))
        std::printf("  %-30s %9.1f MB\n", entry.path().filename().string().c_str(),
                    static_cast<double>(entry.file_size(ec)) / kMb);
  }
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The memory measurement (TDB_BENCH_MEMORY)

// Memory of this process in MB: resident now and at its peak (since the
// last ResetPeak), and the heap in use.
struct TMemory {
  double Peak = 0, Resident = 0, Heap = 0;
};

TMemory ProcessMemory() {
  TMemory m;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    const double mb = std::strtod(line.c_str() + line.find_first_of(" \t"), nullptr) / 1024;
    if (line.starts_with("VmHWM:")) m.Peak = mb;
    if (line.starts_with("VmRSS:")) m.Resident = mb;
  }
  const struct mallinfo2 heap = mallinfo2();
  m.Heap = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
  return m;
}

// The peak starts again from the present resident memory.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// What one side's process sends back: per phase its answer and its growth.
struct TSideRun {
  struct TAtPhase {
    double Seconds;
    uint64_t Digest;
    int64_t Rows;
    double Peak, Resident, Heap, Cache;  // MB grown since the rows were made
  };
  TAtPhase At[kPhaseCount];
};

// Runs every phase on one side in a child process and returns its figures.
TSideRun MeasureSide(TSides Side) {
  int channel[2];
  if (pipe(channel) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(channel[0]);
    Sides() = Side;
    ResetPeak();
    const TMemory base = ProcessMemory();
    TSideRun run{};
    for (size_t i = 0; i < kPhaseCount; ++i) {
      const TPhase phase = kPhaseSteps[i].Run();
      const bool engine = Side == TSides::EngineOnly;
      const TDigest& answer = engine ? phase.EngineAnswer : phase.SqliteAnswer;
      const TMemory now = ProcessMemory();
      run.At[i] = {
          engine ? phase.Engine : phase.Sqlite,
          answer.Value,
          answer.Rows,
          now.Peak - base.Resident,
          now.Resident - base.Resident,
          now.Heap - base.Heap,
          engine ? static_cast<double>(TdbGetPageManager().CacheSize()) / (1024 * 1024) : 0};
    }
    const auto* bytes = reinterpret_cast<const char*>(&run);
    for (size_t done = 0; done < sizeof run;) {
      const ssize_t n = write(channel[1], bytes + done, sizeof run - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    EndWorld();  // not measured: the figures are sent
    _exit(0);
  }
  close(channel[1]);
  TSideRun run{};
  auto* bytes = reinterpret_cast<char*>(&run);
  size_t done = 0;
  while (done < sizeof run) {
    const ssize_t n = read(channel[0], bytes + done, sizeof run - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (done != sizeof run || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the %s side's process failed\n",
                 Side == TSides::EngineOnly ? "engine" : "SQLite");
    std::exit(1);
  }
  return run;
}

double Ratio(double Engine, double Sqlite) {
  return Sqlite > 0 ? Engine / Sqlite : 0;
}

int MeasureMemory() {
  Work();  // made once, before both processes
  const TSideRun sqlite = MeasureSide(TSides::SqliteOnly);
  const TSideRun engine = MeasureSide(TSides::EngineOnly);
  for (size_t i = 0; i < kPhaseCount; ++i) {
    const auto& s = sqlite.At[i];
    const auto& e = engine.At[i];
    if (s.Digest != e.Digest || s.Rows != e.Rows) {
      std::fprintf(stderr,
                   "\nThe answers differ in phase %s: SQLite %lld rows (digest %016llx), the "
                   "engine %lld (digest %016llx)\n",
                   kPhaseSteps[i].Name, static_cast<long long>(s.Rows),
                   static_cast<unsigned long long>(s.Digest), static_cast<long long>(e.Rows),
                   static_cast<unsigned long long>(e.Digest));
      return 1;
    }
  }
  std::printf(
      "\nDatabase memory, register workload of %d motors, a %d MB cache each "
      "(MB grown since the rows were made, at the end of each phase)\n",
      Rows(), CacheKb() / 1024);
  std::printf("%-9s %8s %8s %6s %8s %8s %6s %8s %8s %8s %9s\n", "phase", "peak", "SQLite", "ratio",
              "now", "SQLite", "ratio", "heap", "SQLite", "cache", "ms/SQLite");
  for (size_t i = 0; i < kPhaseCount; ++i) {
    const auto& s = sqlite.At[i];
    const auto& e = engine.At[i];
    std::printf("%-9s %8.1f %8.1f %6.2f %8.1f %8.1f %6.2f %8.1f %8.1f %8.1f %9.2f\n",
                kPhaseSteps[i].Name, e.Peak, s.Peak, Ratio(e.Peak, s.Peak), e.Resident, s.Resident,
                Ratio(e.Resident, s.Resident), e.Heap, s.Heap, e.Cache,
                Ratio(e.Seconds, s.Seconds));
  }
  std::fflush(stdout);
  const size_t last = kPhaseCount - 1;
  benchmark::RegisterBenchmark("BM_Memory", [&](benchmark::State& State) {
    for (auto _ : State) {
    }
    State.counters["engine_mb"] = engine.At[last].Peak;
    State.counters["sqlite_mb"] = sqlite.At[last].Peak;
    State.counters["mb_vs_sqlite"] = Ratio(engine.At[last].Peak, sqlite.At[last].Peak);
    State.counters["engine_now_mb"] = engine.At[last].Resident;
    State.counters["sqlite_now_mb"] = sqlite.At[last].Resident;
    State.counters["motors"] = Rows();
  })->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* memory = std::getenv("TDB_BENCH_MEMORY");
  if (memory != nullptr && *memory != '\0' && *memory != '0') {
    const int result = MeasureMemory();
    benchmark::Shutdown();
    return result;
  }
  // Once each, in this order: each phase works on what the ones before left.
  benchmark::RegisterBenchmark("BM_Prepare", BM_Prepare)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  for (const TPhaseStep& step : kPhaseSteps)
    benchmark::RegisterBenchmark(step.Benchmark,
                                 [&step](benchmark::State& State) { Report(State, step.Run); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Phases().empty()) PrintTable();
  EndWorld();
  return 0;
}
