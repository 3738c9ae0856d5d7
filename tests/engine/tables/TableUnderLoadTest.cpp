// Several writer processes (tools/tdb_tableload) on one table of motors
// with four indexes, a memo and a blob; some of them killed with SIGKILL at
// random moments. Afterwards the table must hold exactly what the writers'
// logs say they committed, and its check must be clean.
//
// The full run (8 writers of 10,000 operations, 1,000 kills) is made with
// TDB_TABLE_LOAD=full; by default a small one. A writer dies wherever it
// is: inside a transaction, in the middle of a flush, while rolling back.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "engine/core/TdbLockFile.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"
#include "tests/engine/tables/CheckReport.h"

extern char** environ;

namespace tdb::basetable_test {
namespace {

struct TLoad {
  int Writers;
  int Ops;
  int Kills;
};

TLoad LoadSize(int SmallKills) {
  const char* full = std::getenv("TDB_TABLE_LOAD");
  if (full != nullptr && std::string(full) == "full") return {8, 10000, SmallKills > 0 ? 1000 : 0};
  return {4, 2000, SmallKills};
}

// What one writer's log says: the records it committed by code, and the
// operation it began but neither committed nor rolled back (killed).
struct TWriterLog {
  std::map<std::string, TMotor> Committed;
  int Begun = 0;
  int Commits = 0;
  struct TOpen {
    char Kind = 0;
    std::string OldCode;
    TMotor Motor;
  };
  std::optional<TOpen> Open;
};

std::string Untoken(const std::string& S) {
  return S == "-" ? std::string() : S;
}

TWriterLog ReadWriterLog(const std::string& Path) {
  TWriterLog log;
  std::ifstream in(Path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    int seq = 0;
    words >> tag >> seq;
    if (tag == "T") {
      ++log.Begun;
      TWriterLog::TOpen op;
      std::string kind, name, notes, photo;
      words >> kind;
      op.Kind = kind[0];
      if (op.Kind == 'D') {
        words >> op.OldCode;
      } else {
        if (op.Kind == 'R') words >> op.OldCode;
        words >> op.Motor.Code >> name >> op.Motor.Power >> notes >> photo;
        op.Motor.Name = Untoken(name);
        op.Motor.Notes = Untoken(notes);
        op.Motor.Photo = Untoken(photo);
      }
      log.Open = op;
    } else if (tag == "C" && log.Open) {
      ++log.Commits;
      if (!log.Open->OldCode.empty()) log.Committed.erase(log.Open->OldCode);
      if (log.Open->Kind != 'D') log.Committed[log.Open->Motor.Code] = log.Open->Motor;
      log.Open.reset();
    } else if (tag == "X") {
      log.Open.reset();
    }
  }
  return log;
}

class TableUnderLoad : public BaseTableWritesFixture {
 protected:
  void SetUp() override {
    BaseTableWritesFixture::SetUp();
    FPath = DefineMotors();
  }

  std::string LogPath(int Writer) const {
    return FDir.Path() + "/writer" + std::to_string(Writer) + ".log";
  }

  pid_t Spawn(int Writer, int Ops) {
    const std::string program = std::string(TDB_TOOLS_DIR) + "/tdb_tableload";
    const std::string table = dwUtf16ToUtf8(FPath);
    const std::string writer = std::to_string(Writer);
    const std::string ops = std::to_string(Ops);
    const std::string seed = std::to_string(FRandom());
    const std::string log = LogPath(Writer);
    FWriters = std::max(FWriters, Writer);
    FOpsOf[Writer] = Ops;
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(table.c_str()),
                               const_cast<char*>(writer.c_str()),  const_cast<char*>(ops.c_str()),
                               const_cast<char*>(seed.c_str()),    const_cast<char*>(log.c_str())};
    std::string autocommit = "auto";
    if (FAutocommit) argv.push_back(autocommit.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }

  // The writer's exit, which must be a clean one.
  static void ExpectClean(pid_t Pid, int Status) {
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)
        << "writer " << Pid << " status " << Status;
  }

  // The table open and set up, and read-locked when Read. A writer killed
  // with the write lock held keeps it until a waiting session sweeps it
  // away, and the live writers, which wait too, may get it first: opening
  // is tried again as the writers do.
  std::unique_ptr<TTdbBaseTable> OpenWhenFree(bool Read) {
    for (int tries = 1;; ++tries) {
      auto table = Table(FSession, FPath);
      table->SetTickSource([this] { return FClock.load(); });
      if (table->Open(false) == 0 && table->Setup(false) == 0 &&
          (!Read || table->BeginRead(true) == 0))
        return table;
      if (tries == 100) {
        ADD_FAILURE() << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Opens the table, which rolls back what a killed writer left, and checks
  // it under a read lock while the other writers go on.
  void ExpectOpensClean() {
    auto table = OpenWhenFree(true);
    ASSERT_TRUE(table);
    auto report = CheckReport(FSession.Services);
    EXPECT_EQ(table->Check(*report, {}), 0);
    EXPECT_EQ(CheckReportRows(*report), std::vector<std::string>{});
    EXPECT_EQ(IndexFault(*table), "");
    table->EndRead();
    EXPECT_EQ(table->Close(), 0);
  }

  // The table holds each writer's committed records, and of an operation a
  // killed writer left open either the state before or the state after it.
  void ExpectTableMatchesLogs() {
    auto table = OpenMotors(FSession, FPath);
    auto report = CheckReport(FSession.Services);
    EXPECT_EQ(table->Check(*report, {}), 0);
    EXPECT_EQ(CheckReportRows(*report), std::vector<std::string>{});
    EXPECT_EQ(IndexFault(*table), "");
    const std::map<std::string, TMotor> stored = Stored(*table);
    EXPECT_EQ(table->Close(), 0);
    std::vector<int> writers;
    for (int w = 1; w <= FWriters; ++w)
      writers.push_back(w);
    FCommits += ExpectLogsKept(stored, writers);
  }

  // Every record by its code.
  std::map<std::string, TMotor> Stored(TTdbBaseTable& Table) {
    std::map<std::string, TMotor> stored;
    for (const TMotor& m : ReadAll(Table))
      EXPECT_TRUE(stored.emplace(m.Code, m).second) << "two records " << m.Code;
    return stored;
  }

  // Stored (of the codes of Writers) is what their logs say; the writes
  // they committed.
  int ExpectLogsKept(std::map<std::string, TMotor> Stored, const std::vector<int>& Writers) {
    std::erase_if(Stored, [&](const auto& Entry) {
      return std::none_of(Writers.begin(), Writers.end(), [&](int W) {
        return Entry.first.rfind("W" + std::to_string(W) + "-", 0) == 0;
      });
    });
    const std::map<std::string, TMotor>& stored = Stored;
    std::map<std::string, TMotor> expected;
    int open = 0;
    int commits = 0;
    for (int w : Writers) {
      TWriterLog log = ReadWriterLog(LogPath(w));
      commits += log.Commits;
      if (log.Open) {
        ++open;
        // Before or after, but whole: the codes it touches decide which.
        const TWriterLog::TOpen& op = *log.Open;
        std::map<std::string, TMotor> after = log.Committed;
        if (!op.OldCode.empty()) after.erase(op.OldCode);
        if (op.Kind != 'D') after[op.Motor.Code] = op.Motor;
        auto state = [&](const std::map<std::string, TMotor>& Of) {
          std::map<std::string, TMotor> part;
          for (const std::string& code : {op.OldCode, op.Motor.Code})
            if (auto it = Of.find(code); it != Of.end()) part.insert(*it);
          return part;
        };
        const std::map<std::string, TMotor> now = state(stored);
        EXPECT_TRUE(now == state(log.Committed) || now == state(after))
            << "writer " << w << " left " << op.Kind << " " << op.OldCode << " " << op.Motor.Code
            << " half done";
        for (const auto& [code, m] : now)
          log.Committed[code] = m;
        if (now.count(op.OldCode) == 0) log.Committed.erase(op.OldCode);
        if (now.count(op.Motor.Code) == 0) log.Committed.erase(op.Motor.Code);
      }
      expected.merge(log.Committed);
    }
    EXPECT_EQ(stored.size(), expected.size());
    for (const auto& [code, m] : expected) {
      auto it = stored.find(code);
      if (it == stored.end()) {
        ++FLost;
        ADD_FAILURE() << "committed " << code << " is lost";
      } else {
        EXPECT_EQ(it->second, m) << code;
      }
    }
    for (const auto& [code, m] : stored)
      EXPECT_TRUE(expected.count(code) == 1) << code << " is in the table but was never committed";
    RecordProperty("records", static_cast<int>(stored.size()));
    RecordProperty("undecided", open);
    return commits;
  }

  // Writers go on until Load's kills are made: one starts afresh when none
  // is left. After each kill the table is opened and checked; with Whole the
  // killed writer's acknowledged writes are all looked up at once.
  void KillWriters(const TLoad& Load, bool Whole) {
    std::map<pid_t, int> running;
    int next = 1;
    for (; next <= Load.Writers; ++next)
      running[Spawn(next, Load.Ops)] = next;
    int kills = 0;
    while ((!running.empty() || kills < Load.Kills) && !HasFatalFailure()) {
      if (kills == Load.Kills) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        ASSERT_TRUE(running.erase(pid) == 1);
        ExpectClean(pid, status);
        continue;
      }
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 120)(FRandom)));
      // Writers that finished meanwhile.
      for (int status = 0;;) {
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) break;
        running.erase(pid);
        ExpectClean(pid, status);
      }
      if (running.empty()) {
        running[Spawn(next, Load.Ops)] = next;
        ++next;
        continue;
      }
      auto victim = running.begin();
      std::advance(victim, std::uniform_int_distribution<size_t>(0, running.size() - 1)(FRandom));
      const auto [pid, writer] = *victim;
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      running.erase(victim);
      ++kills;
      SCOPED_TRACE("kill " + std::to_string(kills) + " of writer " + std::to_string(writer));
      if (Whole) {
        // The killed writer's codes are its own: the others, still
        // writing, change none of them.
        auto table = OpenWhenFree(true);
        ASSERT_TRUE(table);
        EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
        EXPECT_EQ(IndexFault(*table), "");
        FAcknowledged += ExpectLogsKept(Stored(*table), {writer});
        table->EndRead();
        EXPECT_EQ(table->Close(), 0);
      } else {
        ExpectOpensClean();
      }
      // Its successor makes the operations it had left.
      const int left = FOpsOf[writer] - ReadWriterLog(LogPath(writer)).Begun;
      if (left > 0) {
        running[Spawn(next, left)] = next;
        ++next;
      }
    }
    ExpectTableMatchesLogs();
    RecordProperty("kills", kills);
    RecordProperty("commits", FCommits);
  }

  std::u16string FPath;
  bool FAutocommit = false;
  int FAcknowledged = 0;  // by the writers killed, when each was killed
  int FLost = 0;
  std::mt19937 FRandom{21};
  int FWriters = 0;
  std::map<int, int> FOpsOf;
  int FCommits = 0;
};

TEST_F(TableUnderLoad, MultiProcessWritersLoseAndDoubleNothing) {
  const TLoad load = LoadSize(0);
  std::vector<pid_t> pids;
  for (int w = 1; w <= load.Writers; ++w)
    pids.push_back(Spawn(w, load.Ops));
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ExpectClean(pid, status);
  }
  ExpectTableMatchesLogs();
  EXPECT_GT(FCommits, 0);
}

TEST_F(TableUnderLoad, MultiProcessKilledWritersLeaveTheTableWhole) {
  KillWriters(LoadSize(20), false);
}

// Without transactions every write that returned success is in the files:
// a writer killed at any moment loses none of them.
TEST_F(TableUnderLoad, MultiProcessKilledAutocommitWritersLoseNothingAcknowledged) {
  FAutocommit = true;
  KillWriters(LoadSize(30), true);
  EXPECT_GT(FAcknowledged, 0);
  RecordProperty("acknowledged_by_killed", FAcknowledged);
  std::printf("autocommit kill loop: %d kills, %d writes acknowledged, lost %d\n",
              LoadSize(30).Kills, FCommits, FLost);
}

// A session that sets the table up while another one holds it may find a
// user index locked. The record-id index of the motors has the definition
// of ByName and so shares its file; found without that definition it would
// get a file of its own, which the other sessions never keep in step.
TEST_F(TableUnderLoad, SetupWhileAnotherSessionWritesSharesTheRecordIdIndex) {
  // Refused at once, without waiting; the writer lets go right after the
  // first refusal, as a busy writer does between two transactions.
  struct TNoLockWaits {
    TNoLockWaits() { TTdbLockFile::SetTimings(1, 0); }
    ~TNoLockWaits() { TTdbLockFile::SetTimings(5, 4000); }
  } waits;
  struct TLockFs : TdwOSFileSystem {
    std::function<void()> AfterHeader;
    void UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override {
      TdwOSFileSystem::UnlockFile(Handle, StartPos, EndPos, WriteLock);
      if (StartPos == 0 && AfterHeader) std::exchange(AfterHeader, nullptr)();
    }
  };
  auto lockFs = std::make_unique<TLockFs>();
  TLockFs& hooked = *lockFs;
  FSession.Services.SetLockFileSystem(std::move(lockFs));

  auto writer = OpenMotors(FOther, FPath);
  Release(*writer);
  auto table = OpenOnClock(FSession, FPath);
  ASSERT_EQ(writer->BeginWrite(true), 0);
  hooked.AfterHeader = [&] {
    writer->EndWrite();
    Release(*writer);
  };
  if (table->Setup(false) != 0) {
    EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTableLocked);
    ASSERT_EQ(table->Setup(false), 0);
  }
  ASSERT_FALSE(hooked.AfterHeader);
  EXPECT_FALSE(std::filesystem::exists(dwUtf16ToUtf8(Path(u"motors!sys_Id.tdbi"))));
  ASSERT_GE(table->IdIndexNo(), 0);
  EXPECT_EQ(dwUtf16ToUtf8(table->GetIndexFile(table->IdIndexNo())->Name()), "ByName");

  // What the writer adds reaches every index this session reads.
  Release(*table);
  ASSERT_EQ(Append(*writer, {"Alpha", 10, "A1", "note", "ab"}), 1);
  Release(*writer);
  EXPECT_EQ(IndexFault(*table), "");
  EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
  EXPECT_EQ(table->Close(), 0);
  EXPECT_EQ(writer->Close(), 0);
}

}  // namespace
}  // namespace tdb::basetable_test
