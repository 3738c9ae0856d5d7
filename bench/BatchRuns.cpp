// The clerk's batch runs on 100,000 motors, as the program runs them: the
// data module on a working directory of the program's tables, the windows in
// an offscreen Qt application, each run started by its button. Beside each
// window SQLite does the same reads and writes on the same rows (WAL,
// synchronous=NORMAL, prepared statements, one transaction per post as the
// engine commits each post; the same cache size):
// - grouping: the motors by manufacturer (TForm207);
// - category: the motors' last inspection dates in 5 ranges (TForm245 with
//   its result window);
// - summary: the motor summary (TForm256);
// - planning: the automatic inspection planning, every 30 days (TForm154);
// - scrapping: the automatic scrapping of idle and faulty motors (Form137).
//
//   tvl_batchruns CACHE_DIR [RUNS [WINDOWS]]
//
// RUNS (default 3) runs, each in a process of its own. WINDOWS, a
// comma-separated list of the names above, runs only those, in the order
// above (to profile one window; each window works on what the ones before
// it left, and the first one run fills the cache). The motors are seeded
// once into CACHE_DIR/seed (the engine's tables and motors.db); every run
// works on a fresh copy in CACHE_DIR/run. Prints one line per window and
// run: engine seconds (wall time from showing the window to its end),
// SQLite seconds, their ratio.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/ProgramWindows.h"
#include "app/service/AutoPlanning.h"
#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/MainForm.h"
#include "bench/SqliteRatio.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbTable.h"
#include "engine/core/dwUnicode.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Clock.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiScript.h"

namespace {

namespace fs = std::filesystem;
using tvl::ui::TForm;

// The numbers run from N000000 to N099999. The zero padding keeps their text order equal to their
// numeric order, which the walks ordered by NYSZAM rely on.
constexpr int kMotors = 100000;
// Days between inspections. The planning window gets it typed into its edit and the SQLite side
// passes it to PlanMotor, so both plan with one value.
constexpr int kInterval = 30;

// Ends the process with code 1. Within a run that is the child, and main then sees the failed
// status and stops the remaining runs too.
[[noreturn]] void Die(const std::string& What) {
  std::fprintf(stderr, "tvl_batchruns: %s\n", What.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------------------
// The motors, the same for both sides.

struct TMotor {
  // State is a digit from 0 to 4. Last and Planned are dates as Date writes them, or empty, and
  // each of them fills two columns: one inspection field and one maintenance field.
  std::string Number, Maker, State, Last, Planned;
  int Price, Efficiency;
  bool Running, Stored, Faulty;
};

// Zero padding makes text order the order of time: "2024.03.07" sorts before "2024.11.01". The
// date ranges and the MAX and MIN over dates in the SQLite queries compare these texts directly.
std::string Date(int Year, unsigned Month, unsigned Day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d.%02u.%02u", Year, Month, Day);
  return text;
}

// The generator has a fixed seed, and both stores are filled from the one vector returned here, so
// their rows match. An added or removed draw shifts the values of the motors after it, and
// existing seeds then no longer fit the code.
std::vector<TMotor> MakeMotors(int ThisYear) {
  std::mt19937 rng(93);
  const char* makers[] = {"Ganz", "Elektromos", "Siemens", "VEM", "Tatabanya", "Csepel", ""};
  std::vector<TMotor> rows(kMotors);
  int n = 0;
  for (TMotor& m : rows) {
    char number[16];
    std::snprintf(number, sizeof number, "N%06d", n++);
    // Picks a year from From to From + Years - 1: day(2009, 15) gives 2009 to 2023. Days stop at
    // 28, so the date exists in every month, February included.
    auto day = [&](int From, int Years) {
      return Date(From + static_cast<int>(rng() % static_cast<unsigned>(Years)), 1 + rng() % 12,
                  1 + rng() % 28);
    };
    // Of ten values of last, one leaves the date empty. Of ten values of planned, three give no
    // date, four a past year and three one of the next three years. One maker in seven is the
    // empty string, so the grouping has motors to leave out.
    const unsigned last = rng() % 10, planned = rng() % 10;
    m = {number, makers[rng() % 7], std::to_string(rng() % 5),
         last == 0 ? "" : day(ThisYear - 15, 15),
         // Empty, past (due) or ahead (still valid).
         planned < 3   ? ""
         : planned < 7 ? day(ThisYear - 5, 5)
                       : day(ThisYear + 1, 3),
         static_cast<int>(rng() % 1000), static_cast<int>(rng() % 100), rng() % 2 == 0,
         rng() % 3 == 0, rng() % 10 == 0};
  }
  return rows;
}

// ---------------------------------------------------------------------------
// SQLite.

class TSqlite {
 public:
  // CacheKb: the engine's cache beside it.
  TSqlite(const fs::path& File, int64_t CacheKb) {
    if (sqlite3_open(File.c_str(), &FDb) != SQLITE_OK) Die("SQLite does not open " + File.string());
    Exec(tdb_bench::SqlitePragmas(CacheKb));
  }
  ~TSqlite() {
    // The statements go first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    for (sqlite3_stmt* stmt : FStatements)
      sqlite3_finalize(stmt);
    sqlite3_close(FDb);
  }
  // A copy would finalize the same statements and close the same connection a second time.
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Exec(const std::string& Sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
      Die(std::string("SQLite: ") + (error ? error : "?") + " in " + Sql);
  }
  // Kept until the database closes.
  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      Die("SQLite: " + std::string(sqlite3_errmsg(FDb)) + " in " + Sql);
    FStatements.push_back(stmt);
    return stmt;
  }
  // Runs a write to its end and resets it, so that the caller can bind the next row. Outside an
  // explicit BEGIN every call is a transaction of its own; the planning and scrapping runs depend
  // on that to commit motor by motor.
  static void Done(sqlite3_stmt* Stmt) {
    if (sqlite3_step(Stmt) != SQLITE_DONE) Die("SQLite: a write failed");
    sqlite3_reset(Stmt);
  }

 private:
  sqlite3* FDb = nullptr;
  std::vector<sqlite3_stmt*> FStatements;
};

const char* SqlType(tvl::app::TDataKind Kind) {
  using K = tvl::app::TDataKind;
  // There is no default branch, so a compiler that checks enum switches can point out a kind added
  // later. Booleans become integers 0 and 1, which the queries compare with 1.
  switch (Kind) {
    case K::dkSmallInt:
    case K::dkInteger:
    case K::dkBoolean:
      return "INTEGER";
    case K::dkFloat:
      return "REAL";
    case K::dkBlob:
      return "BLOB";
    case K::dkText:
    case K::dkMemo:
      break;
  }
  return "TEXT";
}

// The Motor table with every field and index of the data model, and the
// statistics work table and scrapping log the windows write.
void SeedSqlite(const fs::path& File, const std::vector<TMotor>& Motors) {
  // This cache size serves the seeding alone; RunOnce opens its copy with the cache size of the
  // engine's database.
  TSqlite db(File, 40960);
  const tvl::app::TTableDesc& desc = *tvl::app::FindTable(u"Motor");
  std::string create = "CREATE TABLE Motor(";
  for (size_t i = 0; i < desc.Fields.size(); ++i) {
    if (i > 0) create += ", ";
    create += tdb::dwUtf16ToUtf8(desc.Fields[i].Name) + " " + SqlType(desc.Fields[i].Kind);
  }
  db.Exec(create + ")");
  // An entry serves both as part of the index's name and as its column list, so it has to be a
  // plain column name.
  for (std::u16string_view index : desc.Indexes) {
    const std::string name = tdb::dwUtf16ToUtf8(index);
    db.Exec("CREATE INDEX Motor_" + name + " ON Motor(" + name + ")");
  }
  db.Exec(
      "CREATE TABLE Stat_tmp(SZOV TEXT, TAR INTEGER, BAR INTEGER, AR INTEGER, ERT INTEGER, "
      "SZUR INTEGER)");
  // The category run looks its rows up by SZUR, to check that its key is free, to read its rows
  // back and to delete them.
  db.Exec("CREATE INDEX Stat_tmp_SZUR ON Stat_tmp(SZUR)");
  db.Exec(
      "CREATE TABLE S_naplo(DATUM TEXT, FELTA TEXT, FELTB TEXT, FELTC TEXT, EXPALL TEXT, "
      "DB INTEGER, AR INTEGER)");
  // SELEJT starts at 0, and the columns not named here stay NULL.
  sqlite3_stmt* insert = db.Prepare(
      "INSERT INTO Motor(NYSZAM, GYART, ALLAP, UTBEV, TERVKBEV, UTKARB, TERVKKARB, AR, HATF, "
      "UZEMEL, RAKTBAN, HIBAS, SELEJT) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,0)");
  db.Exec("BEGIN");
  for (const TMotor& m : Motors) {
    // The order must follow the first seven columns of the INSERT. Last goes into both UTBEV and
    // UTKARB, Planned into both TERVKBEV and TERVKKARB. Static binding is enough because the
    // motors outlive the step that reads them.
    const std::string* texts[] = {&m.Number,  &m.Maker, &m.State,  &m.Last,
                                  &m.Planned, &m.Last,  &m.Planned};
    for (int i = 0; i < 7; ++i)
      sqlite3_bind_text(insert, i + 1, texts[i]->c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 8, m.Price);
    sqlite3_bind_int(insert, 9, m.Efficiency);
    sqlite3_bind_int(insert, 10, m.Running);
    sqlite3_bind_int(insert, 11, m.Stored);
    sqlite3_bind_int(insert, 12, m.Faulty);
    TSqlite::Done(insert);
  }
  db.Exec("COMMIT");
  // Moves what is in the write-ahead log into motors.db and empties the log, so that the copied
  // seed starts a run without a log to catch up on.
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// NULL and empty text both mean no date. Floor drops a time of day, leaving the whole day number
// that PlanMotor is given. The text is converted at once, since SQLite's pointer is good only
// until the statement moves on.
std::optional<int32_t> DayOf(const unsigned char* Text) {
  if (Text == nullptr || *Text == 0) return std::nullopt;
  return static_cast<int32_t>(
      std::floor(tvl::db::StrToDate(tdb::dwUtf8ToUtf16(reinterpret_cast<const char*>(Text)))));
}

// Ten bytes are the length of "2024.03.07", the form of the seeded dates. Whatever DateToStr puts
// after the day is cut off, so written dates still compare with seeded ones.
std::string DateText(int32_t Day) {
  return tdb::dwUtf16ToUtf8(tvl::db::DateToStr(Day)).substr(0, 10);
}

struct TSqliteRuns {
  std::function<void(TSqlite&)> Grouping, Category, Summary, Planning, Scrapping;
};

// The category run keeps its own copy of Ranges, because the returned functions are called after
// this one has ended.
TSqliteRuns SqliteRuns(const std::vector<std::pair<std::string, std::string>>& Ranges) {
  TSqliteRuns runs;
  runs.Grouping = [](TSqlite& Db) {
    sqlite3_stmt* query =
        Db.Prepare("SELECT GYART, COUNT(GYART) AS CGYART FROM Motor GROUP BY GYART ORDER BY GYART");
    // The window runs its query once and walks the groups it gave twice:
    // its totals, then its grid. A second step through the statement would
    // run the grouping over every motor again, which the window does not.
    std::vector<std::pair<std::string, int64_t>> groups;
    // COUNT(GYART) is 0 for the group of NULL makers, and the byte count is 0 for the group of
    // empty ones. Both are dropped, which leaves six of the seven seeded makers.
    while (sqlite3_step(query) == SQLITE_ROW)
      if (sqlite3_column_int64(query, 1) > 0 && sqlite3_column_bytes(query, 0) > 0)
        groups.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                            sqlite3_column_int64(query, 1));
    sqlite3_reset(query);
    int64_t total = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& group : groups)
        total += group.second;
    if (total == 0) Die("no groups");
  };
  runs.Category = [Ranges](TSqlite& Db) {
    sqlite3_stmt* taken = Db.Prepare("SELECT 1 FROM Stat_tmp WHERE SZUR = ?");
    sqlite3_stmt* query = Db.Prepare(
        "SELECT UTBEV, COUNT(UTBEV) AS CUTBEV FROM Motor WHERE (UTBEV >= ?) AND (UTBEV <= ?) "
        "GROUP BY UTBEV");
    sqlite3_stmt* insert = Db.Prepare("INSERT INTO Stat_tmp(SZOV, TAR, SZUR) VALUES (?, ?, ?)");
    sqlite3_stmt* rows = Db.Prepare("SELECT SZOV, TAR FROM Stat_tmp WHERE SZUR = ?");
    sqlite3_stmt* remove = Db.Prepare("DELETE FROM Stat_tmp WHERE SZUR = ?");
    // Marks the rows of this run in the shared work table. The key must be free at the start, and
    // the DELETE at the end frees it again.
    const int key = 12345;
    sqlite3_bind_int(taken, 1, key);
    if (sqlite3_step(taken) == SQLITE_ROW) Die("run key taken");
    sqlite3_reset(taken);
    for (const auto& [lower, upper] : Ranges) {
      sqlite3_bind_text(query, 1, lower.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(query, 2, upper.c_str(), -1, SQLITE_STATIC);
      int64_t count = 0;
      // The query gives one row per distinct date, so the range's count is the sum over its rows.
      while (sqlite3_step(query) == SQLITE_ROW)
        count += sqlite3_column_int64(query, 1);
      // SQLite refuses to bind to a statement that was stepped and not reset. The results of the
      // binds are not looked at, so without this reset the next range would be counted with the
      // bounds of the one before.
      sqlite3_reset(query);
      const std::string label = lower + " - " + upper;
      sqlite3_bind_text(insert, 1, label.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, count);
      sqlite3_bind_int(insert, 3, key);
      TSqlite::Done(insert);
    }
    sqlite3_bind_int(rows, 1, key);
    int shown = 0;
    while (sqlite3_step(rows) == SQLITE_ROW)
      ++shown;
    sqlite3_reset(rows);
    // A range without motors still gets its row with count 0, so there must be as many rows as
    // ranges.
    if (shown != static_cast<int>(Ranges.size())) Die("category rows lost");
    sqlite3_bind_int(remove, 1, key);
    TSqlite::Done(remove);
  };
  runs.Summary = [](TSqlite& Db) {
    sqlite3_stmt* count = Db.Prepare("SELECT COUNT(*) FROM Motor");
    // CASE without ELSE gives NULL, which AVG passes over, so motors without an efficiency or a
    // state do not pull the average down. UZEMEL IS NOT 1 counts NULL together with 0, where a
    // plain comparison would lose the NULLs.
    sqlite3_stmt* query = Db.Prepare(
        "SELECT COUNT(*), SUM(CASE WHEN round(AR) > 0 THEN round(AR) ELSE 0 END), "
        "AVG(CASE WHEN HATF > 0 THEN HATF END), MAX(UTBEV), MIN(TERVKBEV), MAX(UTKARB), "
        "MIN(TERVKKARB), SUM(UZEMEL = 1), SUM(UZEMEL IS NOT 1), SUM(RAKTBAN = 1), "
        "AVG(CASE WHEN ALLAP <> '' THEN CAST(ALLAP AS INTEGER) END), SUM(HIBAS = 1) FROM Motor");
    // One step fetches the whole result: an aggregate without GROUP BY gives exactly one row, even
    // for an empty table.
    for (sqlite3_stmt* stmt : {count, query}) {
      if (sqlite3_step(stmt) != SQLITE_ROW) Die("no summary");
      sqlite3_reset(stmt);
    }
  };
  runs.Planning = [](TSqlite& Db) {
    sqlite3_stmt* count = Db.Prepare("SELECT COUNT(*) FROM Motor");
    sqlite3_stmt* walk = Db.Prepare(
        "SELECT rowid, UZEMEL, RAKTBAN, HIBAS, SELEJT, UTBEV, TERVKBEV FROM Motor ORDER BY NYSZAM");
    sqlite3_stmt* update = Db.Prepare("UPDATE Motor SET TERVKBEV = ? WHERE rowid = ?");
    if (sqlite3_step(count) != SQLITE_ROW) Die("no count");
    sqlite3_reset(count);
    const auto today = static_cast<int32_t>(std::floor(tvl::os::Now()));
    // The walk reads ahead of the writes, as the window walks the
    // bookmarks it took first.
    std::vector<std::pair<int64_t, int32_t>> writes;
    while (sqlite3_step(walk) == SQLITE_ROW) {
      // Columns 1 to 4 are UZEMEL, RAKTBAN, HIBAS and SELEJT, and a NULL reads as 0. A motor with
      // none of them set is skipped. In the seeded rows that is 1/2 * 2/3 * 9/10, about 30 in 100.
      bool selected = false;
      for (int i = 1; i <= 4; ++i)
        selected = selected || sqlite3_column_int(walk, i) != 0;
      if (!selected) continue;
      // The planning rule is the program's own function, so the comparison measures storage and
      // not two versions of the rule. Without a new day the motor is not written.
      const tvl::app::service::TPlanOutcome outcome =
          tvl::app::service::PlanMotor(DayOf(sqlite3_column_text(walk, 5)),
                                       DayOf(sqlite3_column_text(walk, 6)), today, kInterval);
      if (outcome.NewDay) writes.emplace_back(sqlite3_column_int64(walk, 0), *outcome.NewDay);
    }
    sqlite3_reset(walk);
    for (const auto& [row, day] : writes) {
      const std::string text = DateText(day);
      sqlite3_bind_text(update, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(update, 2, row);
      TSqlite::Done(update);
    }
  };
  runs.Scrapping = [](TSqlite& Db) {
    sqlite3_stmt* count = Db.Prepare("SELECT COUNT(*) FROM Motor");
    sqlite3_stmt* walk =
        Db.Prepare("SELECT rowid, SELEJT, UZEMEL, HIBAS, AR FROM Motor ORDER BY NYSZAM");
    sqlite3_stmt* update = Db.Prepare("UPDATE Motor SET SELEJT = 1 WHERE rowid = ?");
    sqlite3_stmt* log = Db.Prepare(
        "INSERT INTO S_naplo(DATUM, FELTA, FELTC, EXPALL, DB, AR) VALUES (?, 'Nem üzemelnek', "
        "'Hibásak', 'Nem készült', ?, ?)");
    if (sqlite3_step(count) != SQLITE_ROW) Die("no count");
    sqlite3_reset(count);
    std::vector<int64_t> rows;
    int64_t sum = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) {
      if (sqlite3_column_int(walk, 1) != 0) continue;
      // Running motors without a fault stay. What remains is idle or faulty: of the seeded motors
      // 1 - 1/2 * 9/10, about 55 in 100.
      if (sqlite3_column_int(walk, 2) != 0 && sqlite3_column_int(walk, 3) == 0) continue;
      rows.push_back(sqlite3_column_int64(walk, 0));
      sum += std::llround(sqlite3_column_double(walk, 4));
    }
    sqlite3_reset(walk);
    // The walk is finished and reset before the first write, so the updates do not change rows
    // under an open query. There is no BEGIN, so each motor commits alone.
    for (int64_t row : rows) {
      sqlite3_bind_int64(update, 1, row);
      TSqlite::Done(update);
    }
    const std::string today = DateText(static_cast<int32_t>(std::floor(tvl::os::Now())));
    sqlite3_bind_text(log, 1, today.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(log, 2, static_cast<int64_t>(rows.size()));
    sqlite3_bind_int64(log, 3, sum);
    TSqlite::Done(log);
  };
  return runs;
}

// ---------------------------------------------------------------------------
// The engine, through the program's own windows.

void SeedEngine(const fs::path& Dir, const std::vector<TMotor>& Motors) {
  tvl::app::TDataModule2 data(Dir.u16string());
  data.OpenTables();
  auto& motor = data.tbl(u"Motor");
  // The seeding is no clerk's work: the count labels and checks of the
  // windows stay out of it.
  motor.BeforePost = {};
  motor.AfterPost = {};
  // An empty value is not assigned at all, so the field keeps the state Append gave it.
  auto text = [&](std::u16string_view Field, const std::string& Value) {
    if (!Value.empty()) motor.FieldByName(Field).SetAsString(tdb::dwUtf8ToUtf16(Value));
  };
  for (const TMotor& m : Motors) {
    motor.Append();
    text(u"NYSZAM", m.Number);
    text(u"GYART", m.Maker);
    text(u"ALLAP", m.State);
    text(u"UTBEV", m.Last);
    text(u"TERVKBEV", m.Planned);
    text(u"UTKARB", m.Last);
    text(u"TERVKKARB", m.Planned);
    motor.FieldByName(u"AR").SetAsFloat(m.Price);
    motor.FieldByName(u"HATF").SetAsInteger(m.Efficiency);
    motor.FieldByName(u"UZEMEL").SetAsBoolean(m.Running);
    motor.FieldByName(u"RAKTBAN").SetAsBoolean(m.Stored);
    motor.FieldByName(u"HIBAS").SetAsBoolean(m.Faulty);
    motor.FieldByName(u"SELEJT").SetAsBoolean(false);
    motor.Post();
  }
  // The tables are closed before RunOnce copies the directory for the run.
  data.CloseTables();
}

template <class T>
T& Control(const TForm& Form, std::u16string_view Name) {
  // Both the name and the type must match; a control of the right name but another type is passed
  // over. A miss ends the program, so callers need not check the result.
  for (tvl::ui::TControl* control : Form.TabOrderList())
    if (control->Name() == Name)
      if (auto* typed = dynamic_cast<T*>(control)) return *typed;
  Die("no control " + tdb::dwUtf16ToUtf8(Name));
}

// Seconds from showing the window of class Name to its end: Steps run
// once it shows (after its own OnShow), then it closes.
double Timed(tvl::ui::TUiScript& Script, std::u16string_view Name,
             const std::function<void(TForm&)>& Steps) {
  // The form is fetched before the clock starts, so that work stays out of the time. The steps are
  // registered before ShowModal, which returns once they have closed the form.
  TForm& form = tvl::app::Forms().Form(Name);
  Script.OnShowForm(form.Name(), [&](TForm& Form) {
    Steps(Form);
    Form.Close();
  });
  const auto start = std::chrono::steady_clock::now();
  form.ShowModal();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TEngineRuns {
  std::function<double(tvl::ui::TUiScript&)> Grouping, Category, Summary, Planning, Scrapping;
};

TEngineRuns EngineRuns(const std::vector<std::pair<std::string, std::string>>& Ranges) {
  TEngineRuns runs;
  runs.Grouping = [](tvl::ui::TUiScript& Script) {
    // There is nothing to press: the time is that of showing the window and closing it.
    return Timed(Script, u"TForm207", [](TForm&) {});
  };
  runs.Category = [Ranges](tvl::ui::TUiScript& Script) {
    return Timed(Script, u"TForm245", [&](TForm& Form) {
      // Range i fills edits 2i + 1 and 2i + 2: the first range MaskEdit1 and MaskEdit2, the fifth
      // MaskEdit9 and MaskEdit10.
      for (size_t i = 0; i < Ranges.size(); ++i) {
        Control<tvl::ui::TMaskEdit>(Form, u"MaskEdit" + tvl::db::IntToStr(2 * i + 1))
            .SetText(tdb::dwUtf8ToUtf16(Ranges[i].first));
        Control<tvl::ui::TMaskEdit>(Form, u"MaskEdit" + tvl::db::IntToStr(2 * i + 2))
            .SetText(tdb::dwUtf8ToUtf16(Ranges[i].second));
      }
      // The hook that closes the result window must be in place before the click that brings that
      // window up; otherwise it would stay open and the click would not come back.
      TForm& result = tvl::app::Forms().Form(u"TForm246");
      Script.OnShowForm(result.Name(), [](TForm& Result) { Result.Close(); });
      Control<tvl::ui::TButton>(Form, u"BitBtn2").Click();
    });
  };
  runs.Summary = [](tvl::ui::TUiScript& Script) {
    return Timed(Script, u"TForm256",
                 [](TForm& Form) { Control<tvl::ui::TButton>(Form, u"BitBtn2").Click(); });
  };
  runs.Planning = [](tvl::ui::TUiScript& Script) {
    return Timed(Script, u"TForm154", [](TForm& Form) {
      Control<tvl::ui::TMaskEdit>(Form, u"MaskEdit1").SetText(tvl::db::IntToStr(kInterval));
      Control<tvl::ui::TButton>(Form, u"BitBtn2").Click();
    });
  };
  runs.Scrapping = [](tvl::ui::TUiScript& Script) {
    return Timed(Script, u"TForm137", [](TForm& Form) {
      // The boxes ticked here and the two conditions of the SQLite walk must select the same
      // motors; change them together.
      Control<tvl::ui::TCheckBox>(Form, u"CheckBox1").SetChecked(true);
      Control<tvl::ui::TCheckBox>(Form, u"CheckBox3").SetChecked(true);
      Control<tvl::ui::TButton>(Form, u"BitBtn2").Click();
    });
  };
  return runs;
}

// The names of a comma-separated list.
std::vector<std::string> Names(const std::string& List) {
  std::vector<std::string> names;
  // Without a further comma the end of the list takes its place. "a,b" gives "a" at 0 and "b" at
  // 2, then from is 4, past the size 3, and the loop ends. An empty list or a trailing comma gives
  // an empty name, which RunOnce rejects.
  for (size_t from = 0; from <= List.size();) {
    const size_t comma = std::min(List.find(',', from), List.size());
    names.push_back(List.substr(from, comma - from));
    from = comma + 1;
  }
  return names;
}

void CopyDir(const fs::path& From, const fs::path& To) {
  // Clearing the target first keeps files of an earlier run or of a half-made seed out of the
  // copy.
  fs::remove_all(To);
  fs::create_directories(To);
  fs::copy(From, To, fs::copy_options::recursive);
}

// One run in a process of its own: a fresh copy of the seeded data, the
// program's windows made afresh.
int RunOnce(int argc, char** argv, const fs::path& Cache, int Run, const std::string& Windows) {
  // The last argument 0 leaves a platform already set in the environment alone, so the windows can
  // be watched on a screen. Qt reads the variable when the application is made, so this comes
  // before Initialize.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  tvl::ui::Application().Initialize(argc, argv);
  tvl::ui::TUiScript::SetFailureHandler([](const std::string& What) { Die(What); });
  tvl::ui::TUiScript script;
  tdb::TdbStartInterface();

  const fs::path seed = Cache / "seed", work = Cache / "run";
  const int thisYear =
      std::atoi(tdb::dwUtf16ToUtf8(tvl::db::DateToStr(tvl::os::Now())).substr(0, 4).c_str());
  std::vector<std::pair<std::string, std::string>> ranges;
  // In 2024 the ranges are 2009 to 2011, 2012 to 2014 and so on up to 2021 to 2023. They adjoin
  // without overlap and span the 15 years MakeMotors draws Last from, so a dated motor seeded in
  // the same year falls into exactly one.
  for (int i = 0; i < 5; ++i)
    ranges.emplace_back(Date(thisYear - 15 + 3 * i, 1, 1), Date(thisYear - 13 + 3 * i, 12, 31));
  if (!fs::exists(Cache / "seeded")) {
    std::printf("seeding %d motors into %s\n", kMotors, seed.c_str());
    std::fflush(stdout);
    const std::vector<TMotor> motors = MakeMotors(thisYear);
    CopyDir(TVL_DATA_FILES_DIR, seed);
    for (const auto& entry : fs::directory_iterator(seed))
      if (entry.path().extension() == ".tdbd") fs::remove(entry.path());
    SeedEngine(seed, motors);
    SeedSqlite(seed / "motors.db", motors);
    // The stamp is written last, so a seeding that broke off is done again from the start. Delete
    // it after a change to the motors or the tables, or the old seed stays in use.
    std::FILE* stamp = std::fopen((Cache / "seeded").c_str(), "w");
    if (stamp == nullptr) Die("no stamp");
    std::fclose(stamp);
  }

  CopyDir(seed, work);
  tvl::app::TDataModule2 data(work.u16string());
  data.OpenTables();
  TForm& main = tvl::ui::Application().CreateForm<tvl::app::TForm1>();
  // Whoever asks the registry for TForm1 gets the main form made above, not a second one.
  tvl::app::Forms().SetFactory(u"TForm1", [&main]() -> TForm& { return main; });
  tvl::app::RegisterProgramWindows();
  TSqlite db(work / "motors.db", data.TdbDatabase1().CacheSizeKB());

  const TEngineRuns engine = EngineRuns(ranges);
  const TSqliteRuns sqlite = SqliteRuns(ranges);
  struct TRow {
    const char* Name;
    std::function<double(tvl::ui::TUiScript&)> Engine;
    std::function<void(TSqlite&)> Sqlite;
  };
  const TRow rows[] = {{"grouping", engine.Grouping, sqlite.Grouping},
                       {"category", engine.Category, sqlite.Category},
                       {"summary", engine.Summary, sqlite.Summary},
                       {"planning", engine.Planning, sqlite.Planning},
                       {"scrapping", engine.Scrapping, sqlite.Scrapping}};
  const std::vector<std::string> chosen =
      Windows.empty() ? std::vector<std::string>{} : Names(Windows);
  // Names are checked before the first window runs, so a misspelt one does not surface after
  // minutes of work.
  for (const std::string& name : chosen)
    if (std::none_of(std::begin(rows), std::end(rows),
                     [&](const TRow& Row) { return name == Row.Name; }))
      Die("no window " + name);
  for (const TRow& row : rows) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), row.Name) == chosen.end())
      continue;
    // The engine and SQLite work on separate files of the same run directory. SQLite's time
    // includes preparing its statements.
    const double engineSeconds = row.Engine(script);
    const auto start = std::chrono::steady_clock::now();
    row.Sqlite(db);
    const double sqliteSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A ratio above 1 means the engine is slower: 2 s against 0.5 s prints 4.00.
    std::printf("run %d %-10s engine %8.3f s  sqlite %8.3f s  ratio %7.2f\n", Run, row.Name,
                engineSeconds, sqliteSeconds, engineSeconds / sqliteSeconds);
    // The child ends through _Exit, which need not write out buffered output, so the line is
    // flushed here.
    std::fflush(stdout);
  }
  data.CloseTables();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the check below turns into the usage
  // message.
  const int runs = argc >= 3 ? std::atoi(argv[2]) : 3;
  const std::string windows = argc == 4 ? argv[3] : "";
  if (argc < 2 || argc > 4 || runs <= 0) {
    std::fprintf(stderr, "usage: tvl_batchruns CACHE_DIR [RUNS [WINDOWS]]\n");
    return 64;
  }
  const fs::path cache = fs::absolute(argv[1]);
  fs::create_directories(cache);
  for (int run = 1; run <= runs; ++run) {
    // The parent starts neither Qt nor the engine, so every child begins without state left by the
    // run before.
    const pid_t child = fork();
    if (child < 0) Die("fork failed");
    // _Exit skips the exit handlers and static destructors in the child; the objects local to
    // RunOnce are already destroyed by then.
    if (child == 0) std::_Exit(RunOnce(argc, argv, cache, run, windows));
    int status = 0;
    // A child killed by a signal did not exit normally and counts as failed, as does any exit code
    // other than 0.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      Die("run " + std::to_string(run) + " failed");
  }
  return 0;
}
