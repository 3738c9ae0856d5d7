#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/TdbCommitMarker.h"
#include "engine/core/TdbRedoLog.h"
#include "engine/core/TdbStream.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbTransactionCommit.h"
#include "engine/tables/TdbWriteScope.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {
namespace {

// A write scope's table leaving it early, one way in a case of the kill
// walk below; each case a test of its own, so that a loaded machine runs
// the walk's cases side by side and none of them takes the walk's time.
enum TLeave {
  TransactionWritesFirst,
  ScopeEndsInTransaction,
  ScopeEndsWithTheLogOpen,
  TransactionRolledBack,
  TableClosed,
  ExclusiveUse
};
struct TLeaveCase {
  const char* Name;
  // The caller's write lock on the motors wrote many motors before the
  // scope, more than a small cache holds.
  bool Large;
  TLeave Leave;
};
constexpr TLeaveCase kLeaveCases[] = {
    {"TransactionWritesFirst", false, TransactionWritesFirst},
    {"TransactionWritesFirstFlushed", true, TransactionWritesFirst},
    {"ScopeEndsInTransactionFlushed", true, ScopeEndsInTransaction},
    {"ScopeEndsWithTheLogOpen", false, ScopeEndsWithTheLogOpen},
    {"ScopeEndsWithTheLogOpenFlushed", true, ScopeEndsWithTheLogOpen},
    {"TransactionRolledBack", false, TransactionRolledBack},
    {"TransactionRolledBackFlushed", true, TransactionRolledBack},
    {"TableClosed", false, TableClosed},
    {"TableClosedFlushed", true, TableClosed},
    {"ExclusiveUse", false, ExclusiveUse},
    {"ExclusiveUseFlushed", true, ExclusiveUse}};

inline const TReleases& ReleasesOf(const TReleases& Param) {
  return Param;
}
inline const TReleases& ReleasesOf(const std::tuple<TReleases, TLeaveCase>& Param) {
  return std::get<0>(Param);
}

// The transaction tests' fixture, over the early releases and, for a walk
// whose cases run as tests of their own, the case too.
template <class TParam>
class TTransactionsOver : public BaseTableWritesFixture,
                          public ::testing::WithParamInterface<TParam> {
 protected:
  void SetUp() override {
    BaseTableWritesFixture::SetUp();
    const TReleases& releases = ReleasesOf(this->GetParam());
    if (releases.Every > 0) FSession.Services.SetEarlyRelease(ReleaseEvery(releases.Every));
    FPath = DefineMotors();
    auto table = OpenMotors(FSession, FPath);
    for (const TMotor& m : kThree)
      ASSERT_GT(Append(*table, m), 0);
    ASSERT_EQ(table->Close(), 0);
  }
  // In a forked child: the motors open in Session, or the child ends. No
  // End flushes early: each kill meets the files the case expects.
  std::unique_ptr<TTdbBaseTable> OpenOrExit(TSession& Session) {
    auto table = Table(Session, FPath);
    if (table->Open(false) != 0 || table->Setup(false) != 0) _exit(2);
    table->SetEarlyRelease([] { return false; });
    return table;
  }
  // In a forked child: the tables of Paths open in Session, or the child
  // ends; as OpenOrExit.
  std::vector<std::unique_ptr<TTdbBaseTable>> OpenAllOrExit(
      TSession& Session, const std::vector<std::u16string>& Paths) {
    std::vector<std::unique_ptr<TTdbBaseTable>> tables;
    for (const std::u16string& path : Paths) {
      tables.push_back(Table(Session, path));
      if (tables.back()->Open(false) != 0 || tables.back()->Setup(false) != 0) _exit(2);
      tables.back()->SetEarlyRelease([] { return false; });
    }
    return tables;
  }
  // A kill test's child that opens the motors and runs Body on them; the
  // child ends before they close, so that what Body leaves open (a
  // transaction, a write lock) stays so.
  TKillChild OnMotors(
      std::function<void(TSession& Session, TTdbBaseTable& Table, const std::function<void()>& Arm)>
          Body) {
    return [this, Body = std::move(Body)](TSession& Session, const std::function<void()>& Arm) {
      auto table = OpenOrExit(Session);
      Body(Session, *table, Arm);
      _exit(0);
    };
  }
  bool LogExists(TTdbBaseTable& Table) {
    return FSession.Fs.FileExists(Table.RedoLogBaseName() + u".tdbr");
  }
  // A committed log is gone, or cut back to its 8-byte start and kept for
  // the table's next transaction: either way it takes nothing back.
  bool LogHoldsNothing(TTdbBaseTable& Table) {
    const std::filesystem::path log =
        dwUtf16ToUtf8(FSession.Fs.ExpandFileName(Table.RedoLogBaseName() + u".tdbr"));
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(log, error);
    return error ? !std::filesystem::exists(log) : size == 8;
  }
  // Appends two motors, replaces the memo of record 2 and deletes record 1
  // (record 4 moves there) inside a transaction of Services.
  void ChangeEverything(TTdbBaseTable& Table, TTdbServices& Services) {
    Services.SetIsolationLevel(tilReadCommited);
    ASSERT_EQ(Append(Table, {"Delta", 40, "D4", "delta note", "d"}), 4);
    ASSERT_EQ(Append(Table, {"Eps", 50, "E5", "", std::string(1500, 'e')}), 5);
    TMotor beta = kThree[1];
    beta.Notes = "changed in the transaction";
    ASSERT_EQ(Replace(Table, 2, beta), 0);
    ASSERT_EQ(Delete(Table, 1), 0);
    ASSERT_EQ(Table.RecordCount(), 4);
    ASSERT_TRUE(Table.HasRedoLog());
  }

  // The motors' path, then each of Others made beside them, holding the
  // same three motors.
  std::vector<std::u16string> MotorsAndOthers(const std::vector<std::u16string>& Others) {
    std::vector<std::u16string> paths{FPath};
    for (const std::u16string& name : Others) {
      paths.push_back(DefineMotors({}, u"Id", name.c_str()));
      auto table = OpenMotors(FSession, paths.back());
      for (const TMotor& m : kThree)
        EXPECT_GT(Append(*table, m), 0);
      EXPECT_EQ(table->Close(), 0);
    }
    return paths;
  }
  // The tables of Paths opened, with Added appended to each inside one
  // transaction that waits for its commit.
  std::vector<std::unique_ptr<TTdbBaseTable>> AppendedInOneTransaction(
      const std::vector<std::u16string>& Paths, const TMotor& Added) {
    std::vector<std::unique_ptr<TTdbBaseTable>> tables;
    for (const std::u16string& path : Paths)
      tables.push_back(OpenMotors(FSession, path));
    FSession.Services.SetIsolationLevel(tilReadCommited);
    for (const auto& table : tables)
      EXPECT_EQ(Append(*table, Added), 4) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    FSession.Services.SetIsolationLevel(tilNone);
    return tables;
  }
  // The names of the files of the test's directory, and Deep of the
  // directories below it, with one of Extensions.
  std::vector<std::string> FilesWith(const std::set<std::string>& Extensions, bool Deep = false) {
    std::vector<std::string> names;
    for (auto entry = std::filesystem::recursive_directory_iterator(FDir.Path());
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
      if (!Deep) entry.disable_recursion_pending();
      if (Extensions.contains(entry->path().extension().string()))
        names.push_back(entry->path().filename().string());
    }
    return names;
  }
  // Opens the tables of Paths, last first (the first one opened settles
  // what a killed commit left), and checks that each holds Added after the
  // three motors when the first did (Stored tells, and is set by the first
  // when empty), none otherwise, with its indexes whole; then takes Added
  // out again for the next case. NoLog: no transaction log is left.
  void AllOrNone(const std::vector<std::u16string>& Paths, const TMotor& Added,
                 std::optional<bool>& Stored, bool NoLog) {
    for (auto path = Paths.rbegin(); path != Paths.rend(); ++path) {
      SCOPED_TRACE(dwUtf16ToUtf8(*path));
      auto table = OpenMotors(FSession, *path);
      if (NoLog) {
        EXPECT_FALSE(LogExists(*table)) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      }
      std::vector<TMotor> records = ReadAll(*table);
      const bool has = records.size() == 4;
      if (!Stored) Stored = has;
      EXPECT_EQ(has, *Stored);
      if (has) {
        EXPECT_EQ(records.back(), Added);
        ASSERT_EQ(Delete(*table, 4), 0);
        records.pop_back();
      }
      EXPECT_EQ(records, kThree);
      EXPECT_EQ(IndexFault(*table), "");
      ASSERT_EQ(table->Close(), 0);
    }
  }
  // Writes over several tables: the motors and Others ("sub/" a directory
  // of its own).
  struct TSeveralTables {
    const char* What;
    std::vector<std::u16string> Others;
  };
  inline static const TSeveralTables kSeveralTables[] = {
      {"two tables", {u"invoices.tdbt"}},
      {"three tables, one in another directory", {u"orders.tdbt", u"sub/parts.tdbt"}}};

  const std::vector<TMotor> kThree = {{"Alpha", 10, "A1", "first note", "ab"},
                                      {"Beta", 20, "B2", "beta note", ""},
                                      {"Gamma", 30, "C3", std::string(3000, 'g'), "photo"}};
  // A record acknowledged before a caller's write lock (it may wait in the
  // redo file), and the three with it.
  const TMotor kAcknowledged = {"Delta", 40, "D4", "acknowledged before the lock", "d"};
  const std::vector<TMotor> kThreeAndAcknowledged = {kThree[0], kThree[1], kThree[2],
                                                     kAcknowledged};
  std::u16string FPath;
};

using Transactions = TTransactionsOver<TReleases>;
using ScopeLeftEarly = TTransactionsOver<std::tuple<TReleases, TLeaveCase>>;

TEST_P(Transactions, RollBackTakesAppendsReplacesAndDeletesBack) {
  auto table = OpenMotors(FSession, FPath);
  ChangeEverything(*table, FSession.Services);
  EXPECT_TRUE(LogExists(*table));
  FSession.Services.SetIsolationLevel(tilNone);
  ASSERT_EQ(table->UndoModifications(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_FALSE(table->HasRedoLog());
  EXPECT_FALSE(LogExists(*table));
  EXPECT_EQ(ReadAll(*table), kThree);
  EXPECT_EQ(IndexFault(*table), "");
  // A second roll-back has nothing left to do.
  EXPECT_EQ(table->UndoModifications(), 0);
  EXPECT_EQ(ReadAll(*table), kThree);
}

// The log kept for the next transaction goes with the table's close.
TEST_P(Transactions, CommitKeepsTheChangesAndEmptiesTheLog) {
  auto table = OpenMotors(FSession, FPath);
  ChangeEverything(*table, FSession.Services);
  const std::vector<TMotor> changed = ReadAll(*table);
  FSession.Services.SetIsolationLevel(tilNone);
  ASSERT_EQ(table->CommitModifications(), 0);
  EXPECT_FALSE(table->HasRedoLog());
  EXPECT_TRUE(LogHoldsNothing(*table));
  EXPECT_EQ(ReadAll(*table), changed);
  while (table->CountWriteLocks() > 0)
    table->EndWrite();
  ASSERT_EQ(table->Close(), 0);
  EXPECT_FALSE(LogExists(*table));
  table = OpenMotors(FSession, FPath);
  EXPECT_EQ(ReadAll(*table), changed);
}

// A transaction written into the log its table kept from the last commit
// is rolled back as one in a log of its own: by the roll-back, and by the
// next open when the table closes inside it.
TEST_P(Transactions, TransactionInTheLogKeptFromTheLastCommitIsRolledBack) {
  const TMotor delta{"Delta", 40, "D4", "delta note", "d"};
  const TMotor echo{"Echo", 50, "E5", "echo note", "e"};
  const TMotor foxtrot{"Foxtrot", 60, "F6", "foxtrot note", "f"};
  std::vector<TMotor> expected = kThree;
  {
    auto table = OpenMotors(FSession, FPath);
    const auto inTransaction = [&](const TMotor& Added) {
      FSession.Services.SetIsolationLevel(tilReadCommited);
      EXPECT_GT(Append(*table, Added), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      FSession.Services.SetIsolationLevel(tilNone);
    };
    inTransaction(delta);
    ASSERT_EQ(table->CommitModifications(), 0);
    expected.push_back(delta);
    inTransaction(echo);
    ASSERT_EQ(table->UndoModifications(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    EXPECT_EQ(ReadAll(*table), expected);
    inTransaction(echo);
    ASSERT_EQ(table->CommitModifications(), 0);
    expected.push_back(echo);
    inTransaction(foxtrot);
    ASSERT_FALSE(HasFailure());
    // Closed inside its transaction: the log stays behind.
    ASSERT_EQ(table->Close(), 0);
    EXPECT_TRUE(LogExists(*table));
  }
  auto table = OpenMotors(FSession, FPath);
  EXPECT_FALSE(LogExists(*table));
  EXPECT_EQ(ReadAll(*table), expected);
  EXPECT_EQ(IndexFault(*table), "");
}

TEST_P(Transactions, TemporaryTableWritesNoLog) {
  auto table = OpenMotors(FSession, FPath);
  table->Temporary = true;
  FSession.Services.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(Append(*table, {"Delta", 40, "D4", "", ""}), 4);
  EXPECT_FALSE(table->HasRedoLog());
  EXPECT_FALSE(LogExists(*table));
  FSession.Services.SetIsolationLevel(tilNone);
}

TEST_P(Transactions, LogLeftOpenIsRolledBackAtTheNextOpen) {
  {
    auto table = OpenMotors(FSession, FPath);
    ChangeEverything(*table, FSession.Services);
    FSession.Services.SetIsolationLevel(tilNone);
    // Closed inside its transaction: the log stays behind.
    ASSERT_EQ(table->Close(), 0);
  }
  auto table = OpenMotors(FSession, FPath);
  EXPECT_FALSE(LogExists(*table));
  EXPECT_EQ(ReadAll(*table), kThree);
  EXPECT_EQ(IndexFault(*table), "");
}

// A long transaction: the early releases that its Ends owe inside the
// record writes flush its pages to the files midway, after its log. A
// commit keeps every record, a roll-back still takes every one back.
TEST_P(Transactions, FlushesMadeUpInsideALongTransactionKeepCommitAndRollBack) {
  const std::string memo = dwUtf16ToUtf8(FPath.substr(0, FPath.size() - 5)) + ".tdbm";
  auto open = [this] {
    auto table = OpenMotors(FSession, FPath);
    table->SetEarlyRelease([n = 0]() mutable { return ++n % 7 == 0; });
    return table;
  };
  auto table = open();
  std::vector<TMotor> kept = kThree;
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "roll back");
    const uintmax_t sizeBefore = std::filesystem::file_size(memo);
    FSession.Services.SetIsolationLevel(tilReadCommited);
    std::vector<TMotor> added = kept;
    for (int i = 0; i < 40; ++i) {
      const std::string code = (commit ? "TC" : "TR") + std::to_string(i);
      added.push_back({code, i, code, std::string(3000, 'n'), "p"});
      ASSERT_EQ(Append(*table, added.back()), static_cast<int32_t>(added.size()))
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    }
    EXPECT_GT(std::filesystem::file_size(memo), sizeBefore) << "nothing flushed midway";
    FSession.Services.SetIsolationLevel(tilNone);
    ASSERT_EQ(commit ? table->CommitModifications() : table->UndoModifications(), 0)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    if (commit) kept = added;
    EXPECT_EQ(ReadAll(*table), kept);
    EXPECT_EQ(IndexFault(*table), "");
    ASSERT_EQ(table->Close(), 0);
    table = open();
    EXPECT_EQ(ReadAll(*table), kept) << "opened afresh";
    EXPECT_EQ(IndexFault(*table), "");
  }
}

// A writer killed anywhere in a long write whose made-up flushes stored
// part of it: a transaction is taken back whole at the next open; under a
// write lock of its own the records that reached the files are whole ones,
// in order, and nothing acknowledged before the lock is lost.
TEST_P(Transactions, MultiProcessAWriterKilledBetweenMadeUpFlushesLosesNothingAcknowledged) {
  std::vector<TMotor> rows;
  for (int i = 0; i < 20; ++i)
    rows.push_back(
        {"K" + std::to_string(i), i, "K" + std::to_string(i), std::string(2000, 'k'), ""});
  for (const bool transaction : {true, false}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "under the writer's own write lock");
    const TKillWalk walk{.Below = 5000, .Spread = true, .Before = {}};
    auto body = [&](TSession& Session, TTdbBaseTable& Table, const auto& Arm) {
      if (transaction) Session.Services.SetIsolationLevel(tilReadCommited);
      Table.SetEarlyRelease([n = 0]() mutable { return ++n % 7 == 0; });
      if (Table.BeginWrite(true) != 0) _exit(3);
      Arm();
      for (const TMotor& m : rows)
        if (Append(Table, m) < 1) _exit(4);
      // Ends here, the transaction open, the write lock held.
    };
    const int kills = KillAtEveryChange(walk, OnMotors(body), [&](bool) {
      auto table = OpenMotors(FSession, FPath);
      const std::vector<TMotor> found = ReadAll(*table);
      ASSERT_GE(found.size(), kThree.size());
      EXPECT_EQ(std::vector<TMotor>(found.begin(), found.begin() + 3), kThree);
      const size_t stored = found.size() - kThree.size();
      if (transaction) {
        EXPECT_EQ(stored, 0u);
      }
      ASSERT_LE(stored, rows.size());
      EXPECT_EQ(std::vector<TMotor>(found.begin() + 3, found.end()),
                std::vector<TMotor>(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(stored)));
      EXPECT_EQ(IndexFault(*table), "");
      EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
      // The next writer starts from the three again.
      for (int32_t r = table->RecordCount(); r > 3; --r)
        ASSERT_EQ(Delete(*table, r), 0);
      ASSERT_EQ(table->Close(), 0);
    });
    if (HasFailure()) return;
    EXPECT_GT(kills, 0);
  }
}

// In a B+ data file a deleted record comes back under its own number,
// nothing having moved.
TEST_P(Transactions, RollBackOfABPlusTable) {
  const std::u16string path = DefineMotors({}, u"_XXX", u"bplus.tdbt");
  auto table = OpenMotors(FSession, path);
  for (const TMotor& m : kThree)
    ASSERT_GT(Append(*table, m), 0);
  const std::map<int32_t, TMotor> before = ReadNumbered(*table);
  FSession.Services.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(Delete(*table, 1), 0);
  ASSERT_EQ(Append(*table, {"Delta", 40, "D4", "delta note", "d"}), 4);
  ASSERT_EQ(Delete(*table, 3), 0);
  TMotor beta = kThree[1];
  beta.Notes = "changed in the transaction";
  ASSERT_EQ(Replace(*table, 2, beta), 0);
  ASSERT_EQ(Delete(*table, 4), 0);
  FSession.Services.SetIsolationLevel(tilNone);
  ASSERT_EQ(table->UndoModifications(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(ReadNumbered(*table), before);
  EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
  EXPECT_FALSE(LogExists(*table));
}

// A replay that died after writing the undoing of an action and before
// cutting it from the log meets that action again: an append or a delete
// in place that was taken back already is passed over.
TEST_P(Transactions, ReplayPassesOverActionsTakenBackAlready) {
  struct Case {
    const char* What;
    bool BPlus;
    bool Deletes;
  } cases[] = {{"append to a heap", false, false},
               {"append to a B+ file", true, false},
               {"delete in a B+ file", true, true}};
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::u16string name = u"t" + dwUtf8ToUtf16(std::to_string(++made)) + u".tdbt";
    const std::u16string path = DefineMotors({}, c.BPlus ? u"_XXX" : u"Id", name.c_str());
    std::vector<TMotor> before;
    std::filesystem::path log, kept = dwUtf16ToUtf8(Path(u"kept.tdbr"));
    {
      auto table = OpenMotors(FSession, path);
      for (const TMotor& m : kThree)
        ASSERT_GT(Append(*table, m), 0);
      before = ReadAll(*table);
      log = dwUtf16ToUtf8(table->RedoLogBaseName() + u".tdbr");
      FSession.Services.SetIsolationLevel(tilReadCommited);
      if (c.Deletes)
        ASSERT_EQ(Delete(*table, 2), 0);
      else
        ASSERT_EQ(Append(*table, {"Delta", 40, "D4", "delta note", "d"}), 4);
      ASSERT_EQ(table->Flush(false), 0);
      std::filesystem::copy_file(log, kept, std::filesystem::copy_options::overwrite_existing);
      FSession.Services.SetIsolationLevel(tilNone);
      ASSERT_EQ(table->UndoModifications(), 0);
      ASSERT_EQ(table->Close(), 0);
    }
    std::filesystem::rename(kept, log);
    auto table = OpenMotors(FSession, path);
    EXPECT_FALSE(LogExists(*table));
    EXPECT_EQ(ReadAll(*table), before);
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    ASSERT_EQ(table->Close(), 0);
  }
}

// A process dies by SIGKILL at some point of its transaction: the next
// session that opens the table finds it as it was before the transaction,
// or, once committed, as the transaction left it.
TEST_P(Transactions, TransactionOfAKilledMultiProcessIsRolledBack) {
  enum TKill { BeforeAnyFlush, AfterAFlush, BetweenFlushes, LogSyncedPagesNot, LongLog, Committed };
  struct Case {
    const char* What;
    TKill Kill;
  } cases[] = {
      {"before any flush", BeforeAnyFlush},
      {"after a flush", AfterAFlush},
      {"after a flush in the middle", BetweenFlushes},
      {"with the log on the disk but not the pages", LogSyncedPagesNot},
      {"after a log long enough to flush by itself", LongLog},
      {"right after the commit", Committed},
  };
  TMotor gamma = kThree[2];
  gamma.Notes = std::string(3000, 'h');
  const std::vector<TMotor> committed = {{"Delta", 40, "D4", "delta note", "d"}, kThree[1], gamma};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TSession session(3, 11);
      auto table = OpenOrExit(session);
      session.Services.SetIsolationLevel(tilReadCommited);
      if (Append(*table, committed[0]) != 4) _exit(3);
      if (c.Kill == BetweenFlushes && table->Flush(false) != 0) _exit(4);
      // Each replace logs the whole old memo; the last one writes gamma.
      for (int i = c.Kill == LongLog ? 199 : 0; i >= 0; --i) {
        TMotor m = gamma;
        m.Notes = std::string(3000, static_cast<char>('h' + i % 10));
        if (Replace(*table, 3, m) != 0) _exit(5);
      }
      if (Delete(*table, 1) != 0) _exit(6);
      if (c.Kill == LongLog) {
        // The log grew long enough to flush the table and seal its start.
        std::ifstream log(dwUtf16ToUtf8(table->RedoLogBaseName() + u".tdbr"), std::ios::binary);
        log.seekg(8);
        if (log.get() == kTdbRedoLogUnfinished) _exit(11);
      }
      if (c.Kill == AfterAFlush && table->Flush(false) != 0) _exit(7);
      if (c.Kill == LogSyncedPagesNot) {
        session.Fs.FailWrites = true;
        if (table->Flush(false) == 0) _exit(8);
      }
      if (c.Kill == Committed && table->CommitModifications() != 0) _exit(9);
      raise(SIGKILL);
      _exit(10);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    auto table = OpenMotors(FSession, FPath);
    EXPECT_FALSE(LogExists(*table));
    EXPECT_EQ(ReadAll(*table), c.Kill == Committed ? committed : kThree);
    EXPECT_EQ(IndexFault(*table), "");
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    ASSERT_EQ(table->Close(), 0);
  }
}

// A process killed before each change of a file in turn (the page
// journal's, the pages', the log's seal and cut, the files' lengths): the
// next session that opens the table finds
// the records of before the flush, or of after it once the flush was done
// and committed, never a mix, with every index, memo and blob in step.
// Outside a transaction "before" means the last flush: in the last case an
// End that let its lock go early flushed the first append.
TEST_P(Transactions, FlushKilledAtEveryChangeLeavesTheTableWhole) {
  enum TStep { Commit, SecondFlush, RollBack, NoTransaction, ReleasedEarly };
  struct Case {
    const char* What;
    TStep Step;
  } cases[] = {{"committing", Commit},
               {"flushing again after a flush", SecondFlush},
               {"rolling back", RollBack},
               {"flushing outside a transaction", NoTransaction},
               {"flushing outside a transaction after an early release", ReleasedEarly}};
  TMotor beta = kThree[1];
  beta.Notes = std::string(2000, 'x');
  // The delete of record 1 moves E5 there.
  const std::vector<TMotor> after = {{"Eps", 50, "E5", "", std::string(1500, 'e')},
                                     beta,
                                     kThree[2],
                                     {"Delta", 40, "D4", std::string(3000, 'd'), "d"}};
  std::vector<TMotor> firstAppended = kThree;
  firstAppended.push_back(after[3]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto body = [&](TSession& session, TTdbBaseTable& table, const auto& Arm) {
      const bool outside = c.Step == NoTransaction || c.Step == ReleasedEarly;
      if (!outside) session.Services.SetIsolationLevel(tilReadCommited);
      if (table.BeginWrite(true) != 0) _exit(3);
      if (Append(table, after[3]) != 4) _exit(4);
      if (c.Step == ReleasedEarly) {
        // Not inside the append, which would store half of it: an End
        // of the caller's own after it.
        table.SetEarlyRelease([] { return true; });
        if (table.BeginWrite(true) != 0) _exit(3);
        table.EndWrite();
        table.SetEarlyRelease([] { return false; });
      }
      if ((c.Step == SecondFlush || c.Step == RollBack) && table.Flush(false) != 0) _exit(5);
      if (Append(table, after[0]) != 5 || Replace(table, 2, beta) != 0 || Delete(table, 1) != 0)
        _exit(6);
      Arm();
      switch (c.Step) {
        case Commit:
          table.EndWrite();
          session.Services.SetIsolationLevel(tilNone);
          if (table.CommitModifications() != 0) _exit(7);
          break;
        case RollBack:
          table.EndWrite();
          session.Services.SetIsolationLevel(tilNone);
          if (table.UndoModifications() != 0) _exit(7);
          break;
        case SecondFlush:
        case NoTransaction:
        case ReleasedEarly:
          if (table.Flush(false) != 0) _exit(7);
          break;
      }
      // Survived every change of the step: the transaction is left open.
    };
    const int kills = KillAtEveryChange({}, OnMotors(body), [&](bool survived) {
      auto table = OpenMotors(FSession, FPath);
      EXPECT_FALSE(LogExists(*table)) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      // A journal the killed flush dropped may stay; it must hold nothing.
      const std::string journal = dwUtf16ToUtf8(table->RedoLogBaseName() + u".tdbj");
      EXPECT_FALSE(tdb_test::PageJournalEndsWithABatch(journal));
      // Outside a transaction the flush counts as done once its journal is
      // emptied, which a kill may just follow.
      const bool outside = c.Step == NoTransaction || c.Step == ReleasedEarly;
      const std::vector<TMotor> records = ReadAll(*table);
      const std::vector<TMotor>& before = c.Step == ReleasedEarly ? firstAppended : kThree;
      const bool done =
          (survived && c.Step == Commit) || (outside && (survived || records == after));
      EXPECT_EQ(records, done ? after : before);
      EXPECT_EQ(IndexFault(*table), "");
      EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
      // Back to the three for the next kill or case.
      FSession.Services.SetIsolationLevel(tilNone);
      if (done) {
        ASSERT_EQ(Delete(*table, 4), 0);
        ASSERT_EQ(Replace(*table, 1, kThree[0]), 0);
        ASSERT_EQ(Replace(*table, 2, kThree[1]), 0);
      } else if (records == firstAppended) {
        ASSERT_EQ(Delete(*table, 4), 0);
      }
      ASSERT_EQ(ReadAll(*table), kThree);
      ASSERT_EQ(table->Close(), 0);
    });
    if (HasFailure()) return;
    EXPECT_GT(kills, 3);
  }
}

// A caller's long write lock in a cache far smaller than what it writes:
// the cache flushes the lock's pages early, many times, and each flush
// overwrites pages an earlier one wrote. A writer killed before each change
// of a file (each write and each change of a length, of the table's files,
// its page journal and its redo file) from its second such flush on, up to
// the end of the lock, leaves the table with what was acknowledged before
// the lock, a record still waiting in the redo file among it, and nothing
// of the lock; or, killed once the lock's end has written it, all of it.
TEST_P(Transactions, ALongWriteLockKilledAtEveryChangeOfItsEarlyFlushesKeepsWhatWasAcknowledged) {
  SaveFiles();
  const TMotor& delta = kAcknowledged;
  const std::vector<TMotor>& before = kThreeAndAcknowledged;
  std::vector<TMotor> after = before;
  for (int i = 0; i < 160; ++i)
    after.push_back({"Motor" + std::to_string(i), i, "M" + std::to_string(i),
                     std::string(3000, static_cast<char>('a' + i % 26)), std::string(1000, 'p')});
  const std::string journal =
      dwUtf16ToUtf8(TTdbPageJournal(FSession.Fs, FPath, 6, false).FileName());
  int wholeLocks = 0;
  const TKillWalk walk{.Below = 5000, .Before = [this] { RestoreFiles(); }};
  auto body = [&](TSession&, TTdbBaseTable& table, const auto& Arm) {
    // This process's cache, cut to 256 KB: a few dozen records fill it.
    const TSmallCache small(256);
    if (!small.Cut()) _exit(3);
    // Acknowledged, its pages still in the cache: a redo record.
    if (Append(table, delta) != 4) _exit(4);
    if (table.BeginWrite(true) != 0) _exit(5);
    bool armed = false;
    for (size_t i = before.size(); i < after.size(); ++i) {
      if (Append(table, after[i]) != static_cast<int32_t>(i + 1)) _exit(6);
      // Killed from the second early flush on: the first has kept its
      // journal for the lock.
      if (!armed && tdb_test::PageJournalEndsWithABatch(journal)) {
        if (i + 60 > after.size()) _exit(7);
        armed = true;
        Arm();
      }
    }
    if (!armed) _exit(8);
    if (table.EndWrite() != 0) _exit(9);
  };
  const int kills = KillAtEveryChange(walk, OnMotors(body), [&](bool survived) {
    auto table = OpenMotors(FSession, FPath);
    const std::vector<TMotor> records = ReadAll(*table);
    if (records == after) ++wholeLocks;
    if (survived)
      EXPECT_EQ(records, after);
    else if (records != after) {
      EXPECT_EQ(records, before);
    }
    EXPECT_EQ(IndexFault(*table), "");
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    EXPECT_FALSE(tdb_test::PageJournalEndsWithABatch(journal));
    ASSERT_EQ(table->Close(), 0);
  });
  if (HasFailure()) return;
  // Most kills fell inside the lock's flushes, before its end wrote it.
  EXPECT_GT(kills - wholeLocks, 20);
}

// A session that may not write cannot put into the files what a dead writer
// left beside them: the page journal of a torn flush, acknowledged writes in
// the redo file, a transaction's log. Killed before each change of a file
// in turn, a writer leaves them; a read-only session, set up before the kill
// or opened after it, then either is refused (115, naming the file left)
// or reads the table exactly as the next writer finds it: never a torn
// record, a key of another record, a dead transaction's row. Once a writer
// has opened the table, both read it.
TEST_P(Transactions, MultiProcessReadOnlySessionReadsNoDeadWritersLeftovers) {
  enum TStep { Commit, Flush, Acknowledge };
  struct Case {
    const char* What;
    TStep Step;
  } cases[] = {{"committing", Commit},
               {"flushing outside a transaction", Flush},
               {"acknowledging writes outside a transaction, unflushed", Acknowledge}};
  SaveFiles();
  TMotor beta = kThree[1];
  beta.Notes = std::string(2000, 'x');
  TSession third(4, 12);
  // The records a read-only session reads, its indexes checked; none when
  // its read is refused, as a dead writer's leftovers must refuse it.
  auto readOnlyView = [&](TTdbBaseTable& Table,
                          TSession& Session) -> std::optional<std::vector<TMotor>> {
    if (Table.BeginRead(true) != 0) {
      EXPECT_EQ(Session.Services.LastErrorCode(), kTdbeNoWriteAccess);
      return std::nullopt;
    }
    Table.EndRead();
    EXPECT_EQ(IndexFault(Table), "");
    return ReadAll(Table);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    int refusals = 0;
    // A read-only session set up before the kill.
    std::unique_ptr<TTdbBaseTable> early;
    TKillWalk walk;
    walk.Before = [&] {
      RestoreFiles();
      early = OpenOnClock(FOther, FPath, 0);
      ASSERT_EQ(early->Setup(false), 0);
      ASSERT_EQ(ReadAll(*early), kThree);
      Release(*early);
    };
    auto body = [&](TSession& session, TTdbBaseTable& table, const auto& Arm) {
      if (c.Step == Commit) session.Services.SetIsolationLevel(tilReadCommited);
      if (c.Step == Acknowledge) Arm();
      if (c.Step != Acknowledge && table.BeginWrite(true) != 0) _exit(3);
      if (Append(table, {"Delta", 40, "D4", std::string(3000, 'd'), "d"}) != 4 ||
          Append(table, {"Eps", 50, "E5", "", std::string(1500, 'e')}) != 5 ||
          Replace(table, 2, beta) != 0 || Delete(table, 1) != 0)
        _exit(4);
      if (c.Step == Acknowledge) return;
      Arm();
      if (c.Step == Flush) {
        if (table.Flush(false) != 0) _exit(5);
        return;
      }
      table.EndWrite();
      session.Services.SetIsolationLevel(tilNone);
      if (table.CommitModifications() != 0) _exit(6);
    };
    KillAtEveryChange(walk, OnMotors(body), [&](bool) {
      std::optional<std::vector<TMotor>> seenEarly = readOnlyView(*early, FOther);
      std::optional<std::vector<TMotor>> seenLater;
      auto later = OpenOnClock(third, FPath, 0);
      if (later->Setup(false) == 0)
        seenLater = readOnlyView(*later, third);
      else
        EXPECT_EQ(third.Services.LastErrorCode(), kTdbeNoWriteAccess);
      if (!seenEarly) ++refusals;
      // The readers' locks go, and the next writer finds the table as it is.
      Release(*early);
      Release(*later);
      auto writer = OpenMotors(FSession, FPath);
      const std::vector<TMotor> records = ReadAll(*writer);
      EXPECT_EQ(IndexFault(*writer), "");
      Release(*writer);
      if (seenEarly) {
        EXPECT_EQ(*seenEarly, records);
      }
      if (seenLater) {
        EXPECT_EQ(*seenLater, records);
      }
      EXPECT_EQ(readOnlyView(*early, FOther), records);
      if (!seenLater) {
        ASSERT_EQ(later->Close(), 0);
        later = OpenOnClock(third, FPath, 0);
        ASSERT_EQ(later->Setup(false), 0) << dwUtf16ToUtf8(third.Services.LastErrorMsg());
      }
      EXPECT_EQ(readOnlyView(*later, third), records);
      ASSERT_EQ(writer->Close(), 0);
      ASSERT_EQ(later->Close(), 0);
      ASSERT_EQ(early->Close(), 0);
    });
    if (HasFailure()) return;
    EXPECT_GT(refusals, 0);
  }
}

// A writer killed inside a transaction's flush leaves its log, and may leave
// a page journal of torn files beside the redo file of its earlier writes.
// A session whose first look at them fails, its writes refused, looks again
// at its next write lock: mended only in part, the files would keep the dead
// transaction's records under everything written from then on.
TEST_P(Transactions, LeftoversWhoseTakeUpFailedAreTakenUpByTheNextWriteLock) {
  const TMotor acknowledged{"Alpha2", 15, "A2", "", ""};
  std::vector<TMotor> expected = kThree;
  expected.push_back(acknowledged);
  auto body = [&](TSession& session, TTdbBaseTable& table, const auto& Arm) {
    // Outside a transaction first, through the redo file.
    if (Append(table, acknowledged) != 4) _exit(3);
    session.Services.SetIsolationLevel(tilReadCommited);
    if (Append(table, {"Eps", 50, "E5", "", std::string(1500, 'e')}) != 5 ||
        table.Flush(false) != 0)
      _exit(4);
    if (Append(table, {"Delta", 40, "D4", std::string(3000, 'd'), "d"}) != 6) _exit(5);
    Arm();
    if (table.Flush(false) != 0) _exit(6);
    // Survived every change: the transaction is left open.
  };
  const int kills = KillAtEveryChange({}, OnMotors(body), [&](bool) {
    auto table = OpenOnClock(FSession, FPath);
    FSession.Fs.FailWrites = true;
    table->Setup(false);
    FSession.Fs.FailWrites = false;
    // The failure is reported once, by the next write lock.
    int16_t locked = table->BeginWrite(true);
    if (locked < 0) locked = table->BeginWrite(true);
    ASSERT_EQ(locked, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    table->EndWrite();
    EXPECT_EQ(ReadAll(*table), expected);
    EXPECT_FALSE(LogExists(*table));
    EXPECT_EQ(IndexFault(*table), "");
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    // Back to the three for the next kill.
    ASSERT_EQ(Delete(*table, 4), 0);
    ASSERT_EQ(table->Close(), 0);
  });
  if (HasFailure()) return;
  EXPECT_GT(kills, 3);
}

// A flush that cuts the data file sets its length before it writes the
// header: killed between the two, it leaves a count past the file's end. The
// table opens all the same, and its page journal puts it back whole.
TEST_P(Transactions, ShrinkingFlushKilledAtEveryChangeOpensWhole) {
  namespace fs = std::filesystem;
  int32_t count = 3;
  {
    // Records up to the first one that starts a new 8192-byte tile: deleting
    // it cuts the file by a tile.
    auto table = OpenMotors(FSession, FPath);
    const int64_t tiles = (table->StorageSize() + 8191) / 8192;
    while ((table->StorageSize() + 8191) / 8192 == tiles) {
      ASSERT_EQ(Append(*table, {"M", count, "K" + std::to_string(count), "", ""}), count + 1);
      ++count;
    }
    ASSERT_EQ(table->Close(), 0);
  }
  const fs::path dir(FDir.Path());
  const fs::path data = dir / "motors.tdbt";
  SaveFiles();
  const auto fullSize = static_cast<int64_t>(fs::file_size(data));
  auto storedCount = [&] {
    std::ifstream in(data, std::ios::binary);
    std::string header(11, '\0');
    in.read(header.data(), 11);
    return static_cast<int32_t>(datafile_test::ReadLe(header, 7, 4));
  };

  bool countPastEnd = false;
  const TKillWalk walk{.Before = [this] { RestoreFiles(); }};
  auto body = [&](TSession&, TTdbBaseTable& table, const auto& Arm) {
    if (table.BeginWrite(true) != 0 || Delete(table, count) != 0) _exit(3);
    Arm();
    if (table.Flush(false) != 0) _exit(4);
  };
  KillAtEveryChange(walk, OnMotors(body), [&](bool) {
    if (storedCount() == count && static_cast<int64_t>(fs::file_size(data)) < fullSize)
      countPastEnd = true;
    auto table = OpenMotors(FSession, FPath);
    const int32_t now = table->RecordCount();
    EXPECT_TRUE(now == count || now == count - 1) << now;
    EXPECT_EQ(IndexFault(*table), "");
    ASSERT_EQ(table->Close(), 0);
  });
  if (HasFailure()) return;
  EXPECT_TRUE(countPastEnd);
}

// A flush that grows an index by a tile writes the index's header, which
// counts the new pages, before the tile that holds them: killed between the
// two, it leaves a header naming pages past the file's end. The next session
// opens every index all the same, from files made whole first, with the
// records of before the flush or of after it, inside a transaction or not.
TEST_P(Transactions, IndexGrowingFlushKilledAtEveryChangeOpensWhole) {
  namespace fs = std::filesystem;
  const fs::path dir(FDir.Path());
  auto motor = [](int32_t N) {
    return TMotor{"Motor " + std::to_string(N), N, "K" + std::to_string(N), "", ""};
  };
  auto tiles = [](const fs::path& File) { return (fs::file_size(File) + 8191) / 8192; };
  // The first append after which the name index grows into a new tile, its
  // header far from it; found on a table of its own, built the same way.
  int32_t growing = 0;
  {
    const std::u16string probePath = DefineMotors({}, u"Id", u"probe.tdbt");
    auto probe = OpenMotors(FSession, probePath);
    for (const TMotor& m : kThree)
      ASSERT_GT(Append(*probe, m), 0);
    for (int32_t n = 1; growing == 0 && n < 2000; ++n) {
      const auto before = tiles(dir / "probe!ByName.tdbi");
      ASSERT_GT(Append(*probe, motor(n)), 0);
      ASSERT_EQ(probe->Flush(false), 0);
      if (before >= 3 && tiles(dir / "probe!ByName.tdbi") > before) growing = n;
    }
    ASSERT_EQ(probe->Close(), 0);
    ASSERT_GT(growing, 0);
  }
  {
    auto table = OpenMotors(FSession, FPath);
    for (int32_t n = 1; n < growing; ++n)
      ASSERT_GT(Append(*table, motor(n)), 0);
    ASSERT_EQ(table->Close(), 0);
  }
  SaveFiles();
  const fs::path byName = dir / "motors!ByName.tdbi";
  auto headerTile = [](const fs::path& File) {
    std::ifstream in(File, std::ios::binary);
    std::string tile(8192, '\0');
    in.read(tile.data(), 8192);
    return tile;
  };
  const std::string oldHeader = headerTile(byName);
  const auto oldSize = fs::file_size(byName);
  const int32_t before = 2 + growing;
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "inside a transaction" : "outside a transaction");
    bool headerPastEnd = false;
    const TKillWalk walk{.Before = [this] { RestoreFiles(); }};
    auto body = [&](TSession& session, TTdbBaseTable& table, const auto& Arm) {
      if (inTransaction) session.Services.SetIsolationLevel(tilReadCommited);
      if (table.BeginWrite(true) != 0 || Append(table, motor(growing)) != before + 1) _exit(3);
      Arm();
      if (table.Flush(false) != 0) _exit(4);
      if (inTransaction) {
        table.EndWrite();
        session.Services.SetIsolationLevel(tilNone);
        if (table.CommitModifications() != 0) _exit(5);
      }
    };
    KillAtEveryChange(walk, OnMotors(body), [&](bool survived) {
      if (fs::file_size(byName) == oldSize && headerTile(byName) != oldHeader) headerPastEnd = true;
      auto table = OpenMotors(FSession, FPath);
      const int32_t now = table->RecordCount();
      EXPECT_TRUE(now == (survived ? before + 1 : before) || (!inTransaction && now == before + 1))
          << now;
      EXPECT_EQ(IndexFault(*table), "");
      EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
      ASSERT_EQ(table->Close(), 0);
    });
    if (HasFailure()) return;
    EXPECT_TRUE(headerPastEnd);
  }
}

// A session open before another process writes in a transaction, flushes
// and is killed has the table's pages of before in its cache, and when that
// process made an index first, no slot for it until it follows the change.
// Whoever rolls the dead transaction back takes its records out of the data
// file and their keys out of every index, the new one too. Met by the
// session open before, at its next read or write, or by a session opened
// after the kill.
TEST_P(Transactions, MultiProcessKilledTransactionIsRolledBackByASessionOpenBeforeIt) {
  enum TMeet { Reading, Writing, Opening };
  struct Case {
    const char* What;
    TMeet Meet;
    const char16_t* Index;  // made by the killed process first; none: no index
  } cases[] = {{"the earlier session reads", Reading, nullptr},
               {"the earlier session reads, after a new index", Reading, u"ByCodePower1"},
               {"the earlier session writes, after a new index", Writing, u"ByCodePower2"},
               {"a session opened afterwards, after a new index", Opening, u"ByCodePower3"}};
  const TMotor mine{"Mine", 60, "M6", "", ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto early = OpenMotors(FSession, FPath);
    ASSERT_EQ(ReadAll(*early), kThree);
    Release(*early);
    auto body = [&](TSession& session, TTdbBaseTable& table, const auto&) {
      if (c.Index != nullptr && table.CreateUserIndex(c.Index, u"Code,Power", false, 0, {}) < 0)
        _exit(3);
      session.Services.SetIsolationLevel(tilReadCommited);
      if (Append(table, {"Delta", 40, "D4", "delta note", "d"}) != 4 ||
          Append(table, {"Eps", 50, "E5", "", std::string(1500, 'e')}) != 5)
        _exit(4);
      if (table.Flush(false) != 0) _exit(5);
      raise(SIGKILL);
    };
    ASSERT_FALSE(KilledAt(0, TChangeCount::Writes, OnMotors(body)));
    std::unique_ptr<TTdbBaseTable> later;
    TTdbBaseTable* meeting = early.get();
    std::vector<TMotor> expected = kThree;
    switch (c.Meet) {
      case Reading:
        ASSERT_EQ(early->BeginRead(true), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        early->EndRead();
        break;
      case Writing:
        ASSERT_EQ(Append(*early, mine), 4) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        expected.push_back(mine);
        break;
      case Opening:
        later = OpenMotors(FOther, FPath);
        meeting = later.get();
        break;
    }
    // The new index as the session knows it, opened (that is on demand).
    auto opened = [&](TTdbBaseTable& Table) {
      if (c.Index == nullptr) return true;
      const int16_t slot = Table.GetIndexNo(c.Index);
      return slot >= 0 && Table.CheckIndexOpen(static_cast<TTdbIndexNo>(slot), false);
    };
    EXPECT_FALSE(LogExists(*meeting));
    EXPECT_TRUE(opened(*meeting));
    EXPECT_EQ(ReadAll(*meeting), expected);
    EXPECT_EQ(IndexFault(*meeting), "");
    if (later) {
      ASSERT_EQ(later->Close(), 0);
    }
    ASSERT_EQ(early->BeginRead(true), 0);
    early->EndRead();
    EXPECT_TRUE(opened(*early));
    EXPECT_EQ(IndexFault(*early), "");
    ASSERT_EQ(early->Close(), 0);
    // Every index as a session opened now finds it.
    auto fresh = OpenMotors(FSession, FPath);
    EXPECT_EQ(ReadAll(*fresh), expected);
    EXPECT_EQ(IndexFault(*fresh), "");
    EXPECT_EQ(CheckRows(*fresh, FSession.Services), std::vector<std::string>{});
    if (c.Meet == Writing) {
      ASSERT_EQ(Delete(*fresh, 4), 0);
    }
    ASSERT_EQ(fresh->Close(), 0);
    if (HasFailure()) return;
  }
}

// A process killed before each change of a file while it makes an index (the
// index file, its keys, the header's names) or deletes one (the names, the
// file): the next session opens the table whole, and the index is either
// there with a key for every record or can be made again under its name.
TEST_P(Transactions, IndexMadeOrDeletedKilledAtEveryChangeLeavesItsNameUsable) {
  enum TStep { Make, Delete };
  struct Case {
    const char* What;
    TStep Step;
  } cases[] = {{"making the index", Make}, {"deleting the index", Delete}};
  const char16_t* const name = u"ByCodePower";
  auto make = [&](TTdbBaseTable& Table) {
    return Table.CreateUserIndex(name, u"Code,Power", false, 0, {});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TKillWalk walk;
    // Each kill of the deleting meets the index there.
    if (c.Step == Delete)
      walk.Before = [&] {
        auto table = OpenMotors(FSession, FPath);
        if (table->GetIndexNo(name) < 0) {
          ASSERT_GE(make(*table), 0);
        }
        ASSERT_EQ(table->Close(), 0);
      };
    auto body = [&](TSession&, TTdbBaseTable& table, const auto& Arm) {
      const int16_t slot = table.GetIndexNo(name);
      Arm();
      if (c.Step == Make && make(table) < 0) _exit(3);
      if (c.Step == Delete && (slot < 0 || table.DeleteIndex(static_cast<TTdbIndexNo>(slot)) != 0))
        _exit(4);
    };
    const int kills = KillAtEveryChange(walk, OnMotors(body), [&](bool survived) {
      auto table = OpenMotors(FSession, FPath);
      EXPECT_EQ(ReadAll(*table), kThree);
      EXPECT_EQ(IndexFault(*table), "");
      const bool there = table->GetIndexNo(name) >= 0;
      if (survived) {
        EXPECT_EQ(there, c.Step == Make);
      }
      if (!there) {
        EXPECT_GE(make(*table), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      }
      // A new index opens on demand.
      const int16_t slot = table->GetIndexNo(name);
      ASSERT_GE(slot, 0);
      EXPECT_TRUE(table->CheckIndexOpen(static_cast<TTdbIndexNo>(slot), false));
      EXPECT_EQ(IndexFault(*table), "");
      EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
      // Without it for the next kill of its making.
      if (c.Step == Make) {
        ASSERT_EQ(table->DeleteIndex(static_cast<TTdbIndexNo>(slot)), 0)
            << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      }
      ASSERT_EQ(table->Close(), 0);
    });
    if (HasFailure()) return;
    EXPECT_GT(kills, 1);
  }
}

// A count past the file's end beside a page journal: whatever the journal
// is, once it has been written back, dropped unread or found damaged, the
// count is checked again, so the table is refused (134) instead of being
// walked through up to 2^31 records. With the count as stored the same
// journals leave it opening whole, also when the automatic indexes must
// be built anew.
TEST_P(Transactions, ADamagedCountBesideAnyJournalIsRefused) {
  namespace fs = std::filesystem;
  const fs::path dir(FDir.Path());
  SaveFiles();
  const std::u16string journalName = TTdbPageJournal(FSession.Fs, FPath, 6, false).FileName();
  const std::string journal = dwUtf16ToUtf8(journalName);
  auto writeJournal = [&](const std::string& Bytes) {
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << Bytes;
  };
  // A whole journal of the data file keeping only its last bytes, as a
  // flush that never reached the header would.
  auto wholeJournal = [&](TTdbPageJournal::TCommitRule Rule) {
    TTdbPageManager pm;
    pm.RegisterClient(1, 4096);
    TdwOSFileSystem osFs;
    TTdbClientStorage storage(pm, osFs, 1);
    storage.SetName(FPath);
    storage.Open(false, false);
    const int64_t size = storage.Size();
    TTdbPageJournal writer(osFs, FPath, 6, false);
    writer.Begin(Rule, 8);
    const std::vector<TTdbFileRange> ranges = {{size - 16, 16}};
    writer.AddPreImages(storage, size, size, ranges);
    EXPECT_EQ(writer.Finish(), 0);
    storage.Close();
  };
  struct Case {
    const char* What;
    std::function<void()> Leave;
  } cases[] = {
      {"empty", [&] { writeJournal(""); }},
      {"without its end record", [&] { writeJournal(std::string(200, 'Z')); }},
      {"written back, keeping no count", [&] { wholeJournal(TTdbPageJournal::jcrNever); }},
      {"its flush done by the log", [&] { wholeJournal(TTdbPageJournal::jcrCut); }},
  };
  for (const Case& c : cases) {
    for (const auto& [damaged, indexesGone] :
         {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
      SCOPED_TRACE(std::string(c.What) + (damaged ? ", count damaged" : ", count as stored") +
                   (indexesGone ? ", automatic indexes gone" : ""));
      RestoreFiles();
      // The open rebuilds a missing automatic index, a walk over every
      // record the count claims.
      if (indexesGone) {
        for (const char* index : {"motors!sys_Inr.tdbi", "motors!sys_Unique0.tdbi"})
          ASSERT_TRUE(fs::remove(dir / index));
      }
      c.Leave();
      ASSERT_TRUE(fs::exists(journal));
      if (damaged) {
        std::fstream data(dir / "motors.tdbt", std::ios::binary | std::ios::in | std::ios::out);
        data.seekp(7);
        const char count[4] = {'\xF0', '\xFF', '\xFF', '\x7F'};  // 2147483632
        data.write(count, 4);
      }
      auto table = Table(FSession, FPath);
      int16_t result = table->Open(false);
      if (result == 0) result = table->Setup(false);
      if (damaged) {
        EXPECT_EQ(result, -134);
        EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeBadTableHeader);
      } else {
        EXPECT_EQ(result, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        EXPECT_EQ(table->RecordCount(), 3);
        EXPECT_EQ(IndexFault(*table), "");
      }
      table->Close();
    }
  }
}

// A live writer's journal puts the check off for as long as it is held;
// once the writer is done and its journal gone, a count still past the end
// refuses the next lock.
TEST_P(Transactions, MultiProcessDamagedCountIsRefusedOnceALiveWritersJournalIsGone) {
  const std::u16string journal = TTdbPageJournal(FSession.Fs, FPath, 6, false).FileName();
  std::ofstream(dwUtf16ToUtf8(journal), std::ios::binary) << "held";
  {
    std::fstream data(dwUtf16ToUtf8(FPath), std::ios::binary | std::ios::in | std::ios::out);
    data.seekp(7);
    const char count[4] = {'\x00', '\x10', '\x00', '\x00'};  // 4096
    data.write(count, 4);
  }
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TdwOSFileSystem osFs;
    TdwFileSystemTdbStream holder(osFs);
    if (holder.Reset(journal, kFmOpenReadWrite | kFmShareExclusive) != 0) _exit(2);
    char signal = 'h';
    if (write(held[1], &signal, 1) != 1 || read(done[0], &signal, 1) != 1) _exit(3);
    holder.Close();
    _exit(osFs.DeleteFile(journal) ? 0 : 4);
  }
  char signal = 0;
  ASSERT_EQ(read(held[0], &signal, 1), 1);
  auto table = Table(FSession, FPath);
  EXPECT_EQ(table->Open(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(table->Setup(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(table->BeginRead(true), 0);
  table->EndRead();
  EXPECT_EQ(write(done[1], &signal, 1), 1);
  EXPECT_TRUE(Survived(child));
  for (int fd : {held[0], held[1], done[0], done[1]})
    close(fd);
  EXPECT_EQ(table->BeginRead(true), -134);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeBadTableHeader);
  table->Close();
}

// The log reaches its file before the pages of its unsealed actions, and
// the disk too only where the table forces its writes (secure flush): there,
// while the log cannot reach the disk no page is written, and a roll-back
// drops those changes instead of replaying them. A plain table asks for no
// sync: its flush stands on a disk whose syncs fail, and the log in the
// file takes the whole transaction back all the same.
TEST_P(Transactions, PagesFollowTheLogToTheDiskOnlyUnderSecureFlush) {
  struct TCase {
    const char* Name;
    uint16_t Rights;
    bool FlushFails;
  };
  const TCase cases[] = {{"secure flush", 15 | kTdbRightDeepFlush, true}, {"plain", 15, false}};
  // The files of the table's pages; the log may get actions still in
  // memory, and the lock file is another file system's.
  auto tableFiles = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
      if (std::set<std::string>{".tdbt", ".tdbi", ".tdbm", ".tdbb", ".tdbf"}.contains(
              entry.path().extension().string())) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
      }
    return files;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto table = OpenMotors(FSession, FPath);
    table->SetRights(c.Rights);
    // An early release would flush, and seal, every action before the sync
    // fails.
    table->SetEarlyRelease([] { return false; });
    ChangeEverything(*table, FSession.Services);
    FSession.Fs.FailSyncs = true;
    const std::map<std::string, std::string> before = tableFiles();
    const int16_t flushed = table->Flush(false);
    const std::map<std::string, std::string> after = tableFiles();
    if (c.FlushFails) {
      EXPECT_LT(flushed, 0);
      EXPECT_EQ(after.size(), before.size());
      for (const auto& [name, bytes] : before)
        EXPECT_TRUE(after.contains(name) && after.at(name) == bytes) << name << " was written";
    } else {
      EXPECT_EQ(flushed, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      EXPECT_NE(after, before);
    }
    FSession.Services.SetIsolationLevel(tilNone);
    EXPECT_EQ(table->UndoModifications(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    FSession.Fs.FailSyncs = false;
    EXPECT_EQ(ReadAll(*table), kThree);
    EXPECT_EQ(IndexFault(*table), "");
    EXPECT_FALSE(LogExists(*table));
    while (table->CountWriteLocks() > 0)
      table->EndWrite();
    table->Close();
  }
}

// Two sessions of one process share the cached pages of the table's files.
// One closing while the other is in the middle of a write (here: told of a
// record move while its keys are moved) must leave the writer's pages to
// the writer's own flush, which the page journal and the log cover.
TEST_P(Transactions, AnotherSessionClosingMidWriteLeavesTheWritersPages) {
  // One file system: the sessions share its storages.
  FOther.Services.SetOSFileSystem(&FSession.Fs);
  auto reader = OpenMotors(FOther, FPath);
  Release(*reader);
  auto table = OpenMotors(FSession, FPath);
  auto indexFiles = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
      if (entry.path().extension() == ".tdbi") {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
      }
    return files;
  };
  struct TCloser : tdb_test::RecordingListener {
    using RecordingListener::RecordingListener;
    std::function<void()> OnMoved;
    void RecordMoved(int32_t, int32_t) override {
      if (OnMoved) std::exchange(OnMoved, nullptr)();
    }
  };
  std::vector<std::string> heard;
  TCloser closer("closer", heard);
  bool closed = false;
  closer.OnMoved = [&] {
    const auto before = indexFiles();
    ASSERT_EQ(reader->Close(), 0);
    EXPECT_EQ(indexFiles(), before);
    closed = true;
  };
  table->AddAccessor(&closer);
  FSession.Services.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(Delete(*table, 1), 0);
  table->RemoveAccessor(&closer);
  EXPECT_TRUE(closed);
  FSession.Services.SetIsolationLevel(tilNone);
  ASSERT_EQ(table->UndoModifications(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(ReadAll(*table), kThree);
  EXPECT_EQ(IndexFault(*table), "");
  EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
}

// A transaction over several tables commits them all or none: a writer
// killed before each change of a file in turn while it commits (the pages,
// the logs, the commit marker and its links) leaves every table with the
// transaction's record or every table without it, whichever table the next
// session opens first. What a killed commit leaves beside the tables never
// decides a later transaction of them, and the last commit leaves nothing.
TEST_P(Transactions, MultiProcessCommitOverSeveralTablesKilledAtEveryChangeStandsWhole) {
  std::filesystem::create_directory(std::filesystem::path(FDir.Path()) / "sub");
  const TMotor added{"Delta", 40, "D4", "delta note", "d"};
  for (const TSeveralTables& c : kSeveralTables) {
    SCOPED_TRACE(c.What);
    const std::vector<std::u16string> paths = MotorsAndOthers(c.Others);
    auto body = [&](TSession& session, const std::function<void()>& Arm) {
      std::vector<std::unique_ptr<TTdbBaseTable>> tables = OpenAllOrExit(session, paths);
      std::vector<TTdbBaseTable*> all;
      for (auto& table : tables)
        all.push_back(table.get());
      session.Services.SetIsolationLevel(tilReadCommited);
      for (TTdbBaseTable* table : all) {
        if (table->BeginWrite(true) != 0) _exit(3);
        if (Append(*table, added) != 4) _exit(4);
        table->EndWrite();
      }
      Arm();
      session.Services.SetIsolationLevel(tilNone);
      if (TdbCommitTables(session.Services, all) != 0) _exit(5);
      _exit(0);
    };
    const TKillWalk walk{.Counts = TChangeCount::WritesOrNames, .Before = {}};
    const int kills = KillAtEveryChange(walk, body, [&](bool survived) {
      // Opened last to first: a table taken up alone decides as the others.
      std::optional<bool> committed;
      ASSERT_NO_FATAL_FAILURE(AllOrNone(paths, added, committed, true));
      if (survived) {
        EXPECT_TRUE(*committed);
      }
    });
    if (HasFailure()) return;
    EXPECT_GT(kills, 10);
    EXPECT_EQ(FilesWith({".tdbk", ".tdbc", ".new"}, true), std::vector<std::string>{});
  }
}

// A write scope over several tables (an SQL statement writing two tables, a
// cascading delete) stores them all or none: a writer killed before each
// change of a file in turn while the scope ends leaves every table with the
// scope's record or every table without it, whichever table the next
// session opens first.
TEST_P(Transactions, MultiProcessWriteScopeOverSeveralTablesKilledAtEveryChangeStandsWhole) {
  std::filesystem::create_directory(std::filesystem::path(FDir.Path()) / "sub");
  const TMotor added{"Delta", 40, "D4", "delta note", "d"};
  for (const TSeveralTables& c : kSeveralTables) {
    SCOPED_TRACE(c.What);
    const std::vector<std::u16string> paths = MotorsAndOthers(c.Others);
    auto markers = [&] { return FilesWith({".tdbc"}, true).size(); };
    size_t markersBefore = 0;
    TKillWalk walk{.Counts = TChangeCount::EveryFile, .Before = {}};
    walk.Before = [&] { markersBefore = markers(); };
    auto body = [&](TSession& session, const std::function<void()>& Arm) {
      std::vector<std::unique_ptr<TTdbBaseTable>> tables = OpenAllOrExit(session, paths);
      TTdbWriteScope scope;
      for (auto& table : tables) {
        if (table->BeginWrite(true) != 0) _exit(3);
        if (Append(*table, added) != 4) _exit(4);
        table->EndWrite();
      }
      Arm();
      if (scope.Close() != 0) _exit(5);
      _exit(0);
    };
    const int kills = KillAtEveryChange(walk, body, [&](bool survived) {
      // Opened last to first: a table taken up alone decides as the others.
      std::optional<bool> stored;
      ASSERT_NO_FATAL_FAILURE(AllOrNone(paths, added, stored, false));
      if (survived) {
        EXPECT_TRUE(*stored);
        // A scope that ends whole leaves no marker behind.
        EXPECT_EQ(markers(), markersBefore);
      }
    });
    if (HasFailure()) return;
    EXPECT_GT(kills, 2);
  }
}

// Records acknowledged outside any lock of the caller wait in the redo file
// while the caller's own write lock changes the table without records,
// until something flushes inside the lock: the caller asks, an End of its
// own lets the lock go early, a release owed inside a record write makes
// up at its end, a transaction begins under the lock. That flush writes
// the lock's changes over pages whose older bytes the waiting records
// carry. A writer killed before each change of a file in turn, from that
// flush to the lock's end, leaves what was acknowledged before the lock,
// or that and the lock's changes up to the flush, or everything; never
// the waiting records replayed over part of the lock's pages.
TEST_P(Transactions, MultiProcessAFlushInsideACallersLockKilledAtEveryChangeKeepsWaitingRecords) {
  enum TFlush { Asked, LockLetGo, ReleaseOwed, TransactionBegun };
  struct Case {
    const char* What;
    TFlush Flush;
  } cases[] = {{"a flush the caller asks for", Asked},
               {"an End of the caller's that lets the lock go early", LockLetGo},
               {"a release owed inside a record write", ReleaseOwed},
               {"a transaction begun under the lock", TransactionBegun}};
  SaveFiles();
  const TMotor& delta = kAcknowledged;
  const std::vector<TMotor>& before = kThreeAndAcknowledged;
  // The lock's changes up to the flush: appends, and record 1 renamed,
  // which moves its keys inside pages the waiting record wrote.
  std::vector<TMotor> atFlush = before;
  for (int i = 0; i < 6; ++i)
    atFlush.push_back({"Lock" + std::to_string(i), 100 + i, "L" + std::to_string(i),
                       std::string(700, static_cast<char>('k' + i)), "q"});
  TMotor renamed = kThree[0];
  renamed.Name = "Zeta";
  renamed.Code = "Z9";
  atFlush[0] = renamed;
  std::vector<TMotor> after = atFlush;
  after.push_back({"Omega", 90, "O9", "after the flush", ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto body = [&](TSession& session, TTdbBaseTable& table, const auto& Arm) {
      // A record in the redo file, its pages still in the cache.
      if (Append(table, delta) != 4) _exit(3);
      if (table.BeginWrite(true) != 0) _exit(4);
      for (size_t i = before.size(); i < atFlush.size(); ++i)
        if (Append(table, atFlush[i]) != static_cast<int32_t>(i + 1)) _exit(5);
      if (c.Flush != ReleaseOwed && Replace(table, 1, renamed) != 0) _exit(6);
      Arm();
      switch (c.Flush) {
        case Asked:
          if (table.Flush(false) != 0) _exit(7);
          break;
        case LockLetGo:
          table.SetEarlyRelease([] { return true; });
          if (table.BeginWrite(true) != 0) _exit(7);
          table.EndWrite();
          table.SetEarlyRelease([] { return false; });
          break;
        case ReleaseOwed:
          table.SetEarlyRelease([] { return true; });
          if (Replace(table, 1, renamed) != 0) _exit(7);
          table.SetEarlyRelease([] { return false; });
          break;
        case TransactionBegun:
          session.Services.SetIsolationLevel(tilReadCommited);
          if (table.BeginWrite(true) != 0) _exit(7);
          table.EndWrite();
          break;
      }
      if (Append(table, after.back()) != static_cast<int32_t>(after.size())) _exit(8);
      table.EndWrite();
      if (c.Flush == TransactionBegun) {
        session.Services.SetIsolationLevel(tilNone);
        if (table.CommitModifications() != 0) _exit(9);
      }
    };
    const TKillWalk walk{.Counts = TChangeCount::EveryFile, .Before = [this] { RestoreFiles(); }};
    const int kills = KillAtEveryChange(walk, OnMotors(body), [&](bool survived) {
      auto table = OpenMotors(FSession, FPath);
      const std::vector<TMotor> records = ReadAll(*table);
      if (survived)
        EXPECT_EQ(records, after);
      else if (records != after && records != atFlush) {
        EXPECT_EQ(records, before);
      }
      EXPECT_EQ(IndexFault(*table), "");
      EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
      ASSERT_EQ(table->Close(), 0);
    });
    if (HasFailure()) return;
    EXPECT_GT(kills, 3);
  }
}

// A write scope over several tables one of which cannot put its change into
// a record: the caller's write lock on it, which ends inside the scope,
// wrote more than a small cache holds, so that the cache flushed part of it
// early and the rest must follow to the files. Killed before each change of
// a file in turn while the scope ends, the writer leaves every table with
// the scope's rows or every table without them; the table gone to its
// files is never the only one with them.
TEST_P(Transactions, MultiProcessWriteScopeWithATableFlushedToItsFilesStandsWhole) {
  namespace fs = std::filesystem;
  const TMotor added{"Delta", 40, "D4", "delta note", "d"};
  std::vector<TMotor> many;
  for (int i = 0; i < 90; ++i)
    many.push_back({"Motor" + std::to_string(i), i, "M" + std::to_string(i),
                    std::string(3000, static_cast<char>('a' + i % 26)), std::string(1000, 'p')});
  const std::string journal =
      dwUtf16ToUtf8(TTdbPageJournal(FSession.Fs, FPath, 6, false).FileName());
  const struct {
    const char* What;
    std::vector<std::u16string> Others;
  } cases[] = {{"one other table: its record stands alone", {u"invoices.tdbt"}},
               {"two other tables: their records need a marker", {u"orders.tdbt", u"parts.tdbt"}}};
  const fs::path dir(FDir.Path());
  // The directory's files as From holds them, and no others.
  auto copyFiles = [](const fs::path& From, const fs::path& To) {
    for (const auto& entry : fs::directory_iterator(To))
      if (entry.is_regular_file()) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(From))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), To / entry.path().filename());
  };
  const fs::path first = dir / "first";
  const fs::path saved = dir / "saved";
  fs::create_directory(first);
  fs::create_directory(saved);
  copyFiles(dir, first);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    copyFiles(first, dir);
    const std::vector<std::u16string> paths = MotorsAndOthers(c.Others);
    copyFiles(dir, saved);
    int stood = 0;
    const TKillWalk walk{
        .Counts = TChangeCount::EveryFile, .Below = 5000, .Before = [&] { copyFiles(saved, dir); }};
    auto body = [&](TSession& session, const std::function<void()>& Arm) {
      std::vector<std::unique_ptr<TTdbBaseTable>> tables = OpenAllOrExit(session, paths);
      // This process's cache, cut to 256 KB: the motors overflow it.
      const TSmallCache small(256);
      if (!small.Cut()) _exit(3);
      // The caller's write lock on the motors, which the scope ends: its
      // early flushes have written part of it.
      TTdbBaseTable& motors = *tables.front();
      if (motors.BeginWrite(true) != 0) _exit(4);
      for (size_t i = 0; i < many.size(); ++i)
        if (Append(motors, many[i]) != static_cast<int32_t>(i + 4)) _exit(5);
      if (!tdb_test::PageJournalEndsWithABatch(journal)) _exit(6);
      TTdbWriteScope scope;
      if (Append(motors, added) != static_cast<int32_t>(many.size() + 4)) _exit(7);
      motors.EndWrite();
      for (size_t t = 1; t < tables.size(); ++t) {
        if (tables[t]->BeginWrite(true) != 0) _exit(7);
        if (Append(*tables[t], added) != 4) _exit(8);
        tables[t]->EndWrite();
      }
      Arm();
      if (scope.Close() != 0) _exit(9);
      _exit(0);
    };
    const int kills = KillAtEveryChange(walk, body, [&](bool survived) {
      // Opened last to first: a table taken up alone decides as the others.
      std::optional<bool> stored;
      for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
        SCOPED_TRACE(dwUtf16ToUtf8(*path));
        auto table = OpenMotors(FSession, *path);
        const std::vector<TMotor> records = ReadAll(*table);
        const bool has = records.size() > kThree.size();
        if (!stored) stored = has;
        EXPECT_EQ(has, *stored);
        std::vector<TMotor> expected = kThree;
        if (has && path == paths.rend() - 1)
          expected.insert(expected.end(), many.begin(), many.end());
        if (has) expected.push_back(added);
        EXPECT_EQ(records, expected);
        EXPECT_EQ(IndexFault(*table), "");
        ASSERT_EQ(table->Close(), 0);
      }
      if (*stored) ++stood;
      if (survived) {
        EXPECT_TRUE(*stored);
      }
    });
    if (HasFailure()) return;
    // Most kills fell before the scope's end stood.
    EXPECT_GT(kills - stood, 10);
  }
}

// A write scope whose table leaves it before its end: a transaction begun
// inside the scope (a routine's statement that starts one), the table
// closed, or taken for exclusive use. Where the transaction writes such a
// table first, the table closes or its exclusive use begins, the scope's
// writes are stored with the scope's other tables first, not committed
// with the transaction or flushed by the close or the use alone; where the
// scope ends inside the transaction, a table whose change went to its
// files (the caller's lock on it wrote more than a small cache holds)
// stands with the others. The scope may end, too, while the transaction's
// log on the table is open, or once the transaction is rolled back: the
// table, stored already, leaves the scope's other tables nothing to wait
// for. A writer killed before each change of a file in turn, from there
// on, leaves both tables with the scope's rows or both without them, and
// the transaction's (or the exclusive use's) row only with them, never
// once rolled back.
TEST_P(ScopeLeftEarly, MultiProcessAWriteScopeWhoseTableLeavesItEarlyStandsWhole) {
  const TLeaveCase& c = std::get<1>(GetParam());
  const TMotor added{"Delta", 40, "D4", "delta note", "d"};
  const TMotor committed{"Echo", 50, "E5", "in the transaction", "e"};
  std::vector<TMotor> many;
  for (int i = 0; i < 90; ++i)
    many.push_back({"Motor" + std::to_string(i), i, "M" + std::to_string(i),
                    std::string(3000, static_cast<char>('a' + i % 26)), std::string(1000, 'p')});
  const std::vector<std::u16string> paths = MotorsAndOthers({u"invoices.tdbt"});
  SaveFiles();
  auto child = [&](TSession& Session, const std::function<void()>& Arm) {
    auto motors = Table(Session, paths[0]);
    auto invoices = Table(Session, paths[1]);
    for (TTdbBaseTable* table : {motors.get(), invoices.get()}) {
      if (table->Open(false) != 0 || table->Setup(false) != 0) _exit(2);
      table->SetEarlyRelease([] { return false; });
    }
    int32_t next = 4;
    // This process's cache, cut to 256 KB: the motors overflow it.
    std::optional<TSmallCache> small;
    if (c.Large) {
      small.emplace(256);
      if (!small->Cut()) _exit(3);
      if (motors->BeginWrite(true) != 0) _exit(3);
      for (const TMotor& m : many)
        if (Append(*motors, m) != next++) _exit(3);
    }
    TTdbWriteScope scope;
    if (Append(*motors, added) != next++) _exit(4);
    if (c.Large) motors->EndWrite();
    if (Append(*invoices, added) != 4) _exit(4);
    Arm();
    if (c.Leave == TableClosed) {
      if (motors->Close() != 0) _exit(5);
      if (scope.Close() != 0) _exit(5);
      _exit(0);
    }
    if (c.Leave == ExclusiveUse) {
      if (motors->BeginExclusive() != 0) _exit(5);
      if (Append(*motors, committed) != next) _exit(6);
      if (motors->EndExclusive() != 0) _exit(7);
      if (scope.Close() != 0) _exit(9);
      _exit(0);
    }
    Session.Services.SetIsolationLevel(tilReadCommited);
    if (c.Leave == ScopeEndsInTransaction && scope.Close() != 0) _exit(5);
    if (Append(*motors, committed) != next) _exit(6);
    if (c.Leave == ScopeEndsWithTheLogOpen && scope.Close() != 0) _exit(5);
    Session.Services.SetIsolationLevel(tilNone);
    if (c.Leave == TransactionRolledBack) {
      if (motors->UndoModifications() != 0) _exit(7);
    } else if (motors->CommitModifications() != 0) {
      _exit(7);
    }
    if (motors->EndWrite() != 0) _exit(8);
    if (scope.Close() != 0) _exit(9);
    _exit(0);
  };
  const TKillWalk walk{
      .Counts = TChangeCount::EveryFile, .Below = 5000, .Before = [this] { RestoreFiles(); }};
  const int kills = KillAtEveryChange(walk, child, [&](bool Survived) {
    // The other table first: taken up alone, it decides as the motors.
    auto invoices = OpenMotors(FSession, paths[1]);
    const std::vector<TMotor> others = ReadAll(*invoices);
    const bool stored = others.size() > kThree.size();
    std::vector<TMotor> expected = kThree;
    if (stored) expected.push_back(added);
    EXPECT_EQ(others, expected);
    ASSERT_EQ(invoices->Close(), 0);
    auto motors = OpenMotors(FSession, paths[0]);
    const std::vector<TMotor> records = ReadAll(*motors);
    expected = kThree;
    if (stored) {
      if (c.Large) expected.insert(expected.end(), many.begin(), many.end());
      expected.push_back(added);
      if (records.size() > expected.size() && c.Leave != TransactionRolledBack)
        expected.push_back(committed);
    }
    EXPECT_EQ(records, expected);
    EXPECT_EQ(IndexFault(*motors), "");
    ASSERT_EQ(motors->Close(), 0);
    const bool withRow = c.Leave != TableClosed && c.Leave != TransactionRolledBack;
    if (Survived) {
      EXPECT_TRUE(stored && (!withRow || records.back() == committed));
    }
  });
  EXPECT_GT(kills, 2);
}

// A commit over several tables whose marker cannot be put in place (here a
// file already holds its name) commits none of them: the failure is
// reported, every table is rolled back, and nothing of the commit is left.
TEST_P(Transactions, CommitOverSeveralTablesWhoseMarkerFailsRollsThemAllBack) {
  namespace fs = std::filesystem;
  const auto tables = AppendedInOneTransaction(MotorsAndOthers({u"invoices.tdbt"}),
                                               {"Delta", 40, "D4", "delta note", "d"});
  ASSERT_FALSE(HasFailure());
  TTdbBaseTable* motors = tables[0].get();
  TTdbBaseTable* invoices = tables[1].get();
  std::vector<fs::path> taken;
  FSession.Fs.BeforeNameChange = [&] {
    for (const auto& entry : fs::directory_iterator(FDir.Path()))
      if (taken.empty() && entry.path().extension() == ".new") {
        taken.push_back(entry.path().parent_path() / entry.path().stem());
        std::ofstream(taken.back()).put('x');
      }
  };
  EXPECT_LT(TdbCommitTables(FSession.Services, {motors, invoices}), 0);
  FSession.Fs.BeforeNameChange = nullptr;
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeFileWriteError);
  ASSERT_EQ(taken.size(), 1u);
  for (TTdbBaseTable* table : {motors, invoices}) {
    EXPECT_FALSE(table->HasRedoLog());
    EXPECT_FALSE(LogExists(*table));
    EXPECT_EQ(ReadAll(*table), kThree);
    EXPECT_EQ(IndexFault(*table), "");
  }
  fs::remove(taken.front());
  EXPECT_EQ(FilesWith({".tdbk", ".new"}), std::vector<std::string>{});
}

// A commit over several tables whose log can be neither emptied nor erased
// once the marker stands (the file system refuses both) still commits: the
// marker and that log's link stay, the other table's link goes, and the
// next open of the table erases the log instead of rolling its changes
// back. The other table's log, emptied for its next transaction, is tied
// to nothing: that transaction, left open, is rolled back.
TEST_P(Transactions, CommitOverSeveralTablesWithALogThatWillNotGoStandsWhole) {
  const TMotor delta{"Delta", 40, "D4", "delta note", "d"};
  const std::vector<std::u16string> paths = MotorsAndOthers({u"invoices.tdbt"});
  const auto tables = AppendedInOneTransaction(paths, delta);
  ASSERT_FALSE(HasFailure());
  TTdbBaseTable* motors = tables[0].get();
  TTdbBaseTable* invoices = tables[1].get();
  const std::u16string log = motors->RedoLogFileName();
  const std::u16string invoiceLog = invoices->RedoLogFileName();
  // Once the marker stands, the motors' log, finished first, will not go.
  bool refused = false;
  FSession.Fs.BeforeChange = [&] {
    if (!refused && !FilesWith({".tdbc"}).empty()) {
      FSession.Fs.RefuseToDelete = log;
      FSession.Fs.FailCuts = 1;
      refused = true;
    }
  };
  EXPECT_EQ(TdbCommitTables(FSession.Services, {motors, invoices}), 0)
      << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  FSession.Fs.BeforeChange = nullptr;
  FSession.Fs.RefuseToDelete.clear();
  ASSERT_TRUE(refused);
  EXPECT_EQ(FSession.Fs.FailCuts, 0);
  EXPECT_TRUE(FSession.Fs.FileExists(log));
  EXPECT_TRUE(LogHoldsNothing(*invoices));
  EXPECT_EQ(FilesWith({".tdbc"}).size(), 1u);
  EXPECT_TRUE(FSession.Fs.FileExists(TdbCommitLinkName(log)));
  EXPECT_FALSE(FSession.Fs.FileExists(TdbCommitLinkName(invoiceLog)));
  FSession.Services.SetIsolationLevel(tilReadCommited);
  EXPECT_EQ(Append(*invoices, {"Echo", 50, "E5", "echo note", "e"}), 5);
  FSession.Services.SetIsolationLevel(tilNone);
  // Closed inside that transaction: its log stays behind.
  for (TTdbBaseTable* table : {motors, invoices}) {
    while (table->CountWriteLocks() > 0)
      table->EndWrite();
    ASSERT_EQ(table->Close(), 0);
  }
  std::vector<TMotor> expected = kThree;
  expected.push_back(delta);
  for (const std::u16string& path : paths) {
    auto table = OpenMotors(FSession, path);
    EXPECT_EQ(ReadAll(*table), expected);
    EXPECT_EQ(IndexFault(*table), "");
    ASSERT_EQ(table->Close(), 0);
  }
  EXPECT_FALSE(FSession.Fs.FileExists(log));
  EXPECT_FALSE(FSession.Fs.FileExists(invoiceLog));
  EXPECT_EQ(FilesWith({".tdbk", ".tdbc", ".new"}), std::vector<std::string>{});
}

// Commits over two tables, one after the other, make their logs, links and
// markers under their names as written and leave none of them behind but
// the emptied logs, which go with the tables: the
// second one looks up no name at all, from its first write to its end. A link found under its name
// at the commit (left by an earlier commit that could not remove it) is written over, and the
// commit stands.
TEST_P(Transactions, CommitsOverSeveralTablesLeaveNothingAndLookUpNoName) {
  const std::u16string other = DefineMotors({}, u"Id", u"invoices.tdbt");
  auto motors = OpenMotors(FSession, FPath);
  auto invoices = OpenMotors(FSession, other);
  const std::vector<TTdbBaseTable*> both{motors.get(), invoices.get()};
  const auto sideFiles = [&] { return FilesWith({".tdbk", ".tdbc", ".new"}); };
  const std::vector<TMotor> added{{"Delta", 40, "D4", "delta note", "d"},
                                  {"Echo", 50, "E5", "echo note", "e"},
                                  {"Foxtrot", 60, "F6", "foxtrot note", "f"}};
  std::vector<std::vector<TMotor>> expected{ReadAll(*motors), ReadAll(*invoices)};
  for (std::vector<TMotor>& rows : expected)
    rows.insert(rows.end(), added.begin(), added.end());
  for (size_t i = 0; i < added.size(); ++i) {
    SCOPED_TRACE(i);
    FSession.Fs.Lookups = 0;
    FSession.Services.SetIsolationLevel(tilReadCommited);
    for (TTdbBaseTable* table : both)
      ASSERT_GT(Append(*table, added[i]), 0);
    FSession.Services.SetIsolationLevel(tilNone);
    // The last one meets a link of its own name that a commit left.
    if (i == 2) std::ofstream(dwUtf16ToUtf8(TdbCommitLinkName(motors->RedoLogFileName()))) << "x";
    EXPECT_EQ(TdbCommitTables(FSession.Services, both), 0)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    // A lock let go early is taken again, and looks for a dead writer's
    // leftovers then.
    if (i == 1 && GetParam().Every <= 0) {
      EXPECT_EQ(FSession.Fs.Lookups, 0);
    }
    EXPECT_EQ(sideFiles(), std::vector<std::string>{});
    for (TTdbBaseTable* table : both) {
      EXPECT_TRUE(LogHoldsNothing(*table));
      while (table->CountWriteLocks() > 0)
        table->EndWrite();
    }
  }
  for (TTdbBaseTable* table : both)
    ASSERT_EQ(table->Close(), 0);
  EXPECT_EQ(FilesWith({".tdbr"}), std::vector<std::string>{});
  for (size_t t = 0; t < 2; ++t) {
    auto table = OpenMotors(FSession, t == 0 ? FPath : other);
    EXPECT_EQ(ReadAll(*table), expected[t]);
    EXPECT_EQ(IndexFault(*table), "");
    ASSERT_EQ(table->Close(), 0);
  }
}

// A commit over two tables forces its logs, links and marker to the disk
// only where a table forces its writes: a plain pair commits on a disk whose
// syncs fail, a pair with one table under secure flush is rolled back whole
// and leaves nothing of the commit.
TEST_P(Transactions, CommitOverSeveralTablesSyncsOnlyUnderSecureFlush) {
  struct TCase {
    const char* Name;
    uint16_t InvoiceRights;
    bool Commits;
  };
  const TCase cases[] = {{"plain", 15, true},
                         {"one under secure flush", 15 | kTdbRightDeepFlush, false}};
  const std::u16string other = DefineMotors({}, u"Id", u"invoices.tdbt");
  const TMotor delta{"Delta", 40, "D4", "delta note", "d"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto motors = OpenMotors(FSession, FPath);
    auto invoices = OpenMotors(FSession, other);
    invoices->SetRights(c.InvoiceRights);
    while (invoices->RecordCount() > 0)
      ASSERT_EQ(Delete(*invoices, 1), 0);
    for (const TMotor& m : kThree)
      ASSERT_GT(Append(*invoices, m), 0);
    ASSERT_EQ(invoices->Flush(false), 0);
    FSession.Services.SetIsolationLevel(tilReadCommited);
    for (TTdbBaseTable* table : {motors.get(), invoices.get()})
      ASSERT_EQ(Append(*table, delta), 4);
    FSession.Services.SetIsolationLevel(tilNone);
    FSession.Fs.FailSyncs = true;
    const int16_t committed = TdbCommitTables(FSession.Services, {motors.get(), invoices.get()});
    FSession.Fs.FailSyncs = false;
    if (c.Commits)
      EXPECT_EQ(committed, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    else
      EXPECT_LT(committed, 0);
    std::vector<TMotor> expected = kThree;
    if (c.Commits) expected.push_back(delta);
    for (TTdbBaseTable* table : {motors.get(), invoices.get()}) {
      EXPECT_FALSE(table->HasRedoLog());
      EXPECT_TRUE(LogHoldsNothing(*table));
      EXPECT_EQ(ReadAll(*table), expected);
      EXPECT_EQ(IndexFault(*table), "");
      while (table->CountWriteLocks() > 0)
        table->EndWrite();
    }
    EXPECT_EQ(FilesWith({".tdbk", ".tdbc", ".new"}), std::vector<std::string>{});
    // The next case starts from the three motors again.
    if (c.Commits) {
      ASSERT_EQ(Delete(*motors, 4), 0);
    }
    ASSERT_EQ(motors->Flush(false), 0);
    motors->Close();
    invoices->Close();
  }
}

// A write scope over two tables forces the marker that ties their records
// to the disk by the rule of a commit's marker: a plain pair stands on a
// disk whose syncs fail; a pair with a table under secure flush, or whose
// files lie on a network file system, fails whole and leaves nothing of
// the scope behind.
TEST_P(Transactions, WriteScopeOverSeveralTablesSyncsOnlyWhereATableForcesItsWrites) {
  struct TCase {
    const char* Name;
    uint16_t InvoiceRights;
    bool OnNetwork;
    bool Stands;
  };
  const TCase cases[] = {{"plain", 15, false, true},
                         {"one under secure flush", 15 | kTdbRightDeepFlush, false, false},
                         {"on a network file system", 15, true, false}};
  const std::u16string other = DefineMotors({}, u"Id", u"invoices.tdbt");
  {
    auto invoices = OpenMotors(FSession, other);
    for (const TMotor& m : kThree)
      ASSERT_GT(Append(*invoices, m), 0);
    ASSERT_EQ(invoices->Close(), 0);
  }
  const TMotor delta{"Delta", 40, "D4", "delta note", "d"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Asked as the files open.
    FSession.Fs.OnNetwork = c.OnNetwork;
    auto motors = OpenMotors(FSession, FPath);
    auto invoices = OpenMotors(FSession, other);
    invoices->SetRights(c.InvoiceRights);
    for (TTdbBaseTable* table : {motors.get(), invoices.get()})
      table->SetEarlyRelease([] { return false; });
    int16_t result = 0;
    {
      TTdbWriteScope scope;
      for (TTdbBaseTable* table : {motors.get(), invoices.get()})
        ASSERT_EQ(Append(*table, delta), 4) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      FSession.Fs.FailSyncs = true;
      result = scope.Close();
      FSession.Fs.FailSyncs = false;
    }
    if (c.Stands)
      EXPECT_EQ(result, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    else
      EXPECT_LT(result, 0);
    std::vector<TMotor> expected = kThree;
    if (c.Stands) expected.push_back(delta);
    for (TTdbBaseTable* table : {motors.get(), invoices.get()}) {
      EXPECT_EQ(ReadAll(*table), expected);
      EXPECT_EQ(IndexFault(*table), "");
    }
    EXPECT_EQ(FilesWith({".tdbc", ".new"}), std::vector<std::string>{});
    // The next case starts from the three motors again.
    for (TTdbBaseTable* table : {motors.get(), invoices.get()}) {
      if (c.Stands) {
        ASSERT_EQ(Delete(*table, 4), 0);
      }
      EXPECT_EQ(table->Close(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    }
    FSession.Fs.OnNetwork = false;
  }
}

// A commit's number names its marker beside other processes' markers. A
// child forked after the parent's first number shares its draw and its
// count: the next numbers of both must still differ.
TEST(CommitNumbers, AChildForkedAfterTheFirstNumberNumbersApart) {
  TdbNewCommitId();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uint64_t id = TdbNewCommitId();
    _exit(write(pipeEnds[1], &id, sizeof id) == sizeof id ? 0 : 1);
  }
  close(pipeEnds[1]);
  const uint64_t own = TdbNewCommitId();
  uint64_t childs = 0;
  EXPECT_EQ(read(pipeEnds[0], &childs, sizeof childs), static_cast<ssize_t>(sizeof childs));
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(own, childs);
}

INSTANTIATE_TEST_SUITE_P(Releases, Transactions, ::testing::ValuesIn(kReleases), ReleasesName);
INSTANTIATE_TEST_SUITE_P(
    Releases, ScopeLeftEarly,
    ::testing::Combine(::testing::ValuesIn(kReleases), ::testing::ValuesIn(kLeaveCases)),
    [](const ::testing::TestParamInfo<std::tuple<TReleases, TLeaveCase>>& Info) {
      return std::string(std::get<0>(Info.param).Name) + "_" + std::get<1>(Info.param).Name;
    });

}  // namespace
}  // namespace tdb::basetable_test
