// Writes that the disk refuses, and files that vanish under an open table.
// The disk's faults come from the operating-system layer: the n-th write of
// the process fails with ENOSPC or EIO, for every n that the operation
// reaches. Whatever fails, the table afterwards holds either everything of
// the operation or nothing of it, its check is clean and every record is
// found through every index, in the cache and in the files, without repair.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/TdbLockFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbRedoLog.h"
#include "engine/tables/TdbWriteScope.h"
#include "platform/os/FaultInjection.h"
#include "tests/TestProcess.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {

namespace {

using tvl::os::FaultOperation;
using tvl::os::FaultPlan;
using TState = std::map<std::string, TMotor>;

class WriteFaults : public BaseTableWritesFixture, public ::testing::WithParamInterface<TReleases> {
 protected:
  void SetUp() override {
    BaseTableWritesFixture::SetUp();
    if (GetParam().Every > 0) FSession.Services.SetEarlyRelease(ReleaseEvery(GetParam().Every));
    FPath = DefineMotors();
    FTable = Open();
    for (int i = 0; i < 6; ++i)
      ASSERT_GT(Append(*FTable, Motor(i)), 0);
  }
  void TearDown() override { tvl::os::DisarmFault(); }

  // The n-th write fails only where the writes come in one order: without
  // the early release that comes once in 3000 Ends at random and moves a
  // flush, or a lock file's write, to another End; or with one at fixed
  // Ends.
  std::unique_ptr<TTdbBaseTable> Open() {
    auto table = OpenMotors(FSession, FPath);
    table->SetEarlyRelease(ReleaseEvery(GetParam().Every));
    return table;
  }

  static TMotor Motor(int I) { return SampleMotor(I); }

  // Appends Count motors, each acknowledged.
  void AppendAcknowledged(int Count, TState& Acknowledged) {
    for (int i = 0; i < Count; ++i) {
      const TMotor m = Motor(FNext++);
      ASSERT_GT(Append(*FTable, m), 0);
      Acknowledged[m.Code] = m;
    }
  }
  // Read under a read lock, as every reader of the table does: the lock is
  // where acknowledged writes that a failure left in the redo file reach
  // the files again.
  // A write to the lock file that an early release made on a failing disk
  // is the next lock's to report, once: a read refused so is made again.
  TState State() {
    TState state;
    const int16_t refused = FTable->BeginRead(true);
    if (refused != 0) {
      EXPECT_GT(GetParam().Every, 0) << "refused without an early release";
    }
    if (refused != 0) {
      EXPECT_EQ(FTable->BeginRead(true), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    }
    for (const TMotor& m : ReadAll(*FTable))
      state[m.Code] = m;
    FTable->EndRead();
    return state;
  }

  // The codes of the motors that differ between A and B, each marked with
  // the side that has it ("" when they agree): a table of hundreds of rows
  // prints too long to read.
  static std::string Difference(const TState& A, const TState& B) {
    std::string out;
    for (const auto& [code, m] : A)
      if (auto it = B.find(code); it == B.end() || !(it->second == m)) out += " <" + code;
    for (const auto& [code, m] : B)
      if (A.count(code) == 0) out += " >" + code;
    return out;
  }

  // The table is sound and holds Expected: in this session and in the
  // files, opened afresh.
  void ExpectSound(const TState& Expected, const std::string& Where) {
    SCOPED_TRACE(Where);
    EXPECT_EQ(Difference(State(), Expected), "");
    EXPECT_EQ(CheckRows(*FTable, FSession.Services), std::vector<std::string>{});
    EXPECT_EQ(IndexFault(*FTable), "");
    EXPECT_EQ(FTable->Close(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    FTable = Open();
    EXPECT_EQ(Difference(State(), Expected), "") << "in the files";
    EXPECT_EQ(CheckRows(*FTable, FSession.Services), std::vector<std::string>{});
    EXPECT_EQ(IndexFault(*FTable), "");
  }

  // The codes of State's rows, and of a "read" answer of tdb_motorstation,
  // in the order of the codes: a row found twice shows twice, one that is
  // not its sample motor with "!".
  static std::string Rows(const TState& State) {
    std::string out = "rows";
    for (const auto& [code, m] : State)
      out += " " + code + (m == Motor(std::stoi(code.substr(1))) ? "" : "!");
    return out;
  }
  static std::string StationRows(const std::string& Answer) {
    std::istringstream in(Answer);
    std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    if (words.empty() || words.front() != "rows") return Answer;
    std::sort(words.begin() + 1, words.end());
    std::string out;
    for (const std::string& w : words)
      out += (out.empty() ? "" : " ") + w;
    return out;
  }

  // The motors of a table other than this one's, by code.
  static TState StateOf(TTdbBaseTable& Table) {
    TState state;
    EXPECT_EQ(Table.BeginRead(true), 0);
    for (const TMotor& m : ReadAll(Table))
      state[m.Code] = m;
    Table.EndRead();
    return state;
  }

  // After a write scope over this table and Other ended: both hold
  // Expected (this one's first), in this session and in the files, and
  // are sound. Other is opened afresh at OtherPath.
  void ExpectScopeAllOrNothing(const TState* Expected, std::unique_ptr<TTdbBaseTable>& Other,
                               const std::u16string& OtherPath, const std::string& Where) {
    EXPECT_EQ(Difference(StateOf(*Other), Expected[1]), "") << "the other table";
    ExpectSound(Expected[0], Where);
    ASSERT_EQ(Other->Close(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    Other = OpenMotors(FSession, OtherPath);
    Other->SetEarlyRelease([] { return false; });
    EXPECT_EQ(Difference(StateOf(*Other), Expected[1]), "") << "the other table, in the files";
    EXPECT_EQ(IndexFault(*Other), "");
  }
  // A write scope over this table and Other whose end meets each disk
  // fault at each of its writes in turn. Each time Outside (when set) and
  // then Inside, in the scope, write both tables and note the rows they
  // add in After (this table's first); the scope's end leaves both tables
  // with those rows or, when it fails, both without them.
  void ScopeEndAtEveryFailingWrite(std::unique_ptr<TTdbBaseTable>& Other,
                                   const std::u16string& OtherPath,
                                   const std::function<void(TState* After)>& Outside,
                                   const std::function<void(TState* After)>& Inside) {
    for (const TDiskFault& fault : kDiskFaults)
      for (int64_t n = 1;; ++n) {
        const std::string where = std::string(fault.Name) + ", write " + std::to_string(n);
        SCOPED_TRACE(where);
        const TState before[2] = {State(), StateOf(*Other)};
        TState after[2] = {before[0], before[1]};
        if (Outside) Outside(after);
        if (HasFatalFailure()) return;
        int32_t result = 0;
        {
          TTdbWriteScope scope;
          Inside(after);
          if (HasFatalFailure()) return;
          FaultPlan plan = fault.Plan;
          plan.Nth = n;
          tvl::os::ArmFault(plan);
          result = scope.Close();
        }
        const bool injected = tvl::os::FaultsInjected() > 0;
        tvl::os::DisarmFault();
        ExpectScopeAllOrNothing(result < 0 ? before : after, Other, OtherPath, where);
        if (HasFailure() || !injected) break;
        ASSERT_LT(n, 500) << "the scope keeps writing";
      }
  }

  // While the disk is full, acknowledged writes may wait in the redo file
  // for room: the table holds nothing that was not acknowledged and is
  // sound, in this session and, with Reopen, opened afresh.
  void ExpectNothingUnacknowledged(const TState& Acknowledged, const std::string& Where,
                                   bool Reopen) {
    SCOPED_TRACE(Where);
    for (const bool reopened : {false, true}) {
      SCOPED_TRACE(reopened ? "opened afresh" : "in this session");
      for (const auto& [code, m] : State()) {
        const auto it = Acknowledged.find(code);
        EXPECT_TRUE(it != Acknowledged.end() && it->second == m) << code;
      }
      EXPECT_EQ(CheckRows(*FTable, FSession.Services), std::vector<std::string>{});
      EXPECT_EQ(IndexFault(*FTable), "");
      if (reopened || !Reopen) break;
      // Nothing is lost by the close: the redo file keeps what waits.
      EXPECT_EQ(FTable->Close(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      FTable = Open();
    }
  }

  // Runs Operation once for each write it makes after it called DiskFails,
  // the n-th write failing as Fault says. Operation answers its result and
  // the state it makes when it succeeds; a failure must leave the state
  // before it. Settle runs once the disk works again.
  void EveryWriteFails(
      const TDiskFault& Fault,
      const std::function<int32_t(TState& After, const std::function<void()>& DiskFails)>&
          Operation,
      const std::function<void()>& Settle = {}) {
    for (int64_t n = 1;; ++n) {
      const TState before = State();
      TState after = before;
      FaultPlan plan = Fault.Plan;
      plan.Nth = n;
      const int32_t result = Operation(after, [&] { tvl::os::ArmFault(plan); });
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      if (Settle) Settle();
      const std::string where = std::string(Fault.Name) + ", write " + std::to_string(n);
      if (result < 0 && FExpectInjected) {
        EXPECT_TRUE(injected) << where << ": " << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        EXPECT_NE(FSession.Services.LastErrorCode(), 0) << where;
      }
      ExpectSound(result < 0 ? before : after, where);
      if (HasFailure() || !injected) return;
      ASSERT_LT(n, 500) << "the operation keeps writing";
    }
  }

  // A writer of another process that dies right after it wrote, the
  // table lock still held. Forked before this process opens the table: the
  // child's copy of the page cache holds nothing of it. It opens the table
  // in a session of its own (the lock file tells the two processes apart)
  // once Die lets it, and ends with status 1 when Write fails.
  struct TDyingWriter {
    pid_t Pid = -1;
    int Go = -1;
  };
  TDyingWriter ForkDyingWriter(const std::function<bool(TTdbBaseTable&)>& Write) {
    int go[2];
    EXPECT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    EXPECT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char ch = 0;
      if (read(go[0], &ch, 1) != 1) _exit(1);
      auto table = Table(FOther, FPath);
      if (table->Open(false) != 0 || table->Setup(false) != 0 || !Write(*table)) _exit(1);
      raise(SIGKILL);
      _exit(2);
    }
    close(go[0]);
    return {pid, go[1]};
  }
  // Lets Writer write and waits for its death.
  static void Die(const TDyingWriter& Writer) {
    ASSERT_EQ(write(Writer.Go, "g", 1), 1);
    close(Writer.Go);
    int status = 0;
    ASSERT_EQ(waitpid(Writer.Pid, &status, 0), Writer.Pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not write: " << status;
  }

  // A write scope over two tables, one of which went to its files under
  // the journal of its caller's write lock before the scope stood, and the
  // write where the disk first refuses to store it.
  enum TScopeStore {
    ScopeEnds,
    TransactionWrites,
    ScopeEndsWithTheLogOpen,
    TransactionRollsBack,
    TableCloses,
    ExclusiveUse
  };
  struct TScopeCase {
    const char* What;
    TScopeStore Store;
  };
  // Runs C on two tables of its own, under each of Faults at each write in
  // turn; the caller cuts the cache so that the lock flushes early.
  void ScopeOverATableInItsFilesFailsWhole(const TScopeCase& C,
                                           const std::vector<TDiskFault>& Faults) {
    const auto inTransaction = [](TScopeStore Store) {
      return Store == TransactionWrites || Store == ScopeEndsWithTheLogOpen ||
             Store == TransactionRollsBack;
    };
    for (size_t f = 0; f < Faults.size(); ++f) {
      const TDiskFault& fault = Faults[f];
      for (int64_t n = 1;; ++n) {
        const std::string where =
            std::string(C.What) + ", " + fault.Name + ", write " + std::to_string(n);
        SCOPED_TRACE(where);
        // Two empty tables of its own for each write: every walk starts
        // from the same files, so that its n-th write is the one the walk
        // before it stopped short of, and no rows of the scopes that stood
        // pile up for every check to read.
        const std::string number =
            std::to_string(C.Store) + "_" + std::to_string(f) + "_" + std::to_string(n);
        ASSERT_EQ(FTable->Close(), 0);
        if (!FScopePair.empty()) RemoveTableFiles({"motors" + FScopePair, "others" + FScopePair});
        FScopePair = number;
        FPath = DefineMotors({}, u"Id", dwUtf8ToUtf16("motors" + number + ".tdbt").c_str());
        FTable = Open();
        const std::u16string otherPath =
            DefineMotors({}, u"Id", dwUtf8ToUtf16("others" + number + ".tdbt").c_str());
        auto other = OpenMotors(FSession, otherPath);
        other->SetEarlyRelease([] { return false; });
        const std::string journal =
            dwUtf16ToUtf8(TTdbPageJournal(FSession.Fs, FPath, 6, false).FileName());
        const TState before[2] = {State(), StateOf(*other)};
        TState after[2] = {before[0], before[1]};
        auto add = [&](TTdbBaseTable& Table, TState& State, const TMotor& M) {
          State[M.Code] = M;
          ASSERT_GT(Append(Table, M), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        };
        ASSERT_EQ(FTable->BeginWrite(true), 0);
        for (int i = 0; i < 90; ++i) {
          TMotor m = Motor(FNext++);
          m.Notes = std::string(3000, 'n');
          m.Photo = std::string(1000, 'p');
          ASSERT_NO_FATAL_FAILURE(add(*FTable, after[0], m));
        }
        ASSERT_TRUE(tdb_test::PageJournalEndsWithABatch(journal)) << "no early flush";
        int32_t result = 0;
        const TMotor committed = Motor(FNext++);
        bool written = false;
        bool injected = false;
        {
          TTdbWriteScope scope;
          ASSERT_NO_FATAL_FAILURE(add(*FTable, after[0], Motor(FNext++)));
          FTable->EndWrite();
          ASSERT_EQ(other->BeginWrite(true), 0);
          ASSERT_NO_FATAL_FAILURE(add(*other, after[1], Motor(FNext++)));
          other->EndWrite();
          if (C.Store == TransactionRollsBack) {
            // Written on a working disk: the roll-back meets the fault.
            FSession.Services.SetIsolationLevel(tilReadCommited);
            ASSERT_GT(Append(*FTable, committed), 0)
                << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
            FSession.Services.SetIsolationLevel(tilNone);
          }
          FaultPlan plan = fault.Plan;
          plan.Nth = n;
          tvl::os::ArmFault(plan);
          const auto appendCommitted = [&] {
            TTdbBlobDataList blobs;
            std::vector<uint8_t> rec = Record(*FTable, committed, blobs);
            // A caller that writes on after the numbering failed is
            // refused too, and reads no more than what stands.
            const bool numbered = FTable->SetAutoNum(rec) == 0;
            return FTable->AppendRecord(rec, &blobs) > 0 && numbered;
          };
          bool closed = false;
          bool lostInUse = false;
          switch (C.Store) {
            case ScopeEnds:
              result = scope.Close();
              closed = true;
              break;
            case TransactionWrites:
            case ScopeEndsWithTheLogOpen:
              FSession.Services.SetIsolationLevel(tilReadCommited);
              // The id's write lock is the transaction's first.
              written = appendCommitted();
              if (C.Store == ScopeEndsWithTheLogOpen) {
                result = scope.Close();
                closed = true;
              }
              break;
            case TableCloses:
              FTable->Close();
              break;
            case TransactionRollsBack:
              // A roll-back the disk stops half way is finished by the
              // table's next lock, once the disk works.
              FTable->UndoModifications();
              break;
            case ExclusiveUse:
              if (FTable->BeginExclusive() == 0) {
                written = appendCommitted();
                lostInUse = FTable->EndExclusive() < 0;
                if (lostInUse) written = false;
              }
              break;
          }
          injected = tvl::os::FaultsInjected() > 0;
          tvl::os::DisarmFault();
          if (lostInUse) {
            // The write the use's end lost is told to the next writer too.
            const int16_t next = FTable->BeginWrite(true);
            if (next == 0) FTable->EndWrite();
            EXPECT_LT(next, 0) << "the use's lost write is not told to the next writer";
          }
          if (inTransaction(C.Store)) {
            FSession.Services.SetIsolationLevel(tilNone);
            if (written) {
              EXPECT_EQ(FTable->CommitModifications(), 0);
            } else if (FTable->HasRedoLog()) {
              FTable->UndoModifications();
            }
            while (FTable->CountWriteLocks() > 0)
              FTable->EndWrite();
          }
          if (C.Store == TableCloses) FTable = Open();
          if (!closed) result = scope.Close();
        }
        // A write answered in the transaction found the scope stored.
        if (written) {
          EXPECT_EQ(result, 0);
          after[0][committed.Code] = committed;
        }
        ExpectScopeAllOrNothing(result < 0 ? before : after, other, otherPath, where);
        ASSERT_EQ(other->Close(), 0);
        if (HasFailure() || !injected) break;
        ASSERT_LT(n, 500) << "the scope keeps writing";
      }
    }
  }
  // Removes the files of the closed tables named Bases: the data file and
  // the files beside it, which add an extension or an index's name
  // ("motors!ByName.tdbi"). A directory that grows makes every look-up
  // of a name slower.
  void RemoveTableFiles(const std::vector<std::string>& Bases) {
    std::vector<std::filesystem::path> gone;
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path())) {
      const std::string name = entry.path().filename().string();
      for (const std::string& base : Bases)
        if (name.starts_with(base + ".") || name.starts_with(base + "!"))
          gone.push_back(entry.path());
    }
    for (const auto& path : gone)
      std::filesystem::remove(path);
  }

  // The first record whose photo spans several blocks (Large) or fits in
  // one.
  int32_t RecordWithPhoto(bool Large) {
    for (int32_t r = 1; r <= FTable->RecordCount(); ++r)
      if ((Read(*FTable, r).Photo.size() > 1000) == Large) return r;
    ADD_FAILURE() << "no record with a " << (Large ? "large" : "small") << " photo";
    return 1;
  }

  std::u16string FPath;
  std::unique_ptr<TTdbBaseTable> FTable;
  // The number in the names of the last pair of tables of a walk over a
  // scope's writes, whose files go as the next pair is made.
  std::string FScopePair;
  int FNext = 100;
  // A failure needs a fault (a roll-back "fails" by design).
  bool FExpectInjected = true;
};

TEST_P(WriteFaults, AFailedRecordWriteLeavesTheTableAsBefore) {
  using TDiskFails = std::function<void()>;
  struct TCase {
    const char* Name;
    std::function<int32_t(TState&, const TDiskFails&)> Run;
  };
  const TCase cases[] = {
      {"append",
       [this](TState& After, const TDiskFails& DiskFails) {
         const TMotor m = Motor(FNext++);
         After[m.Code] = m;
         TTdbBlobDataList blobs;
         std::vector<uint8_t> rec = Record(*FTable, m, blobs);
         EXPECT_EQ(FTable->SetAutoNum(rec), 0);
         DiskFails();
         return FTable->AppendRecord(rec, &blobs);
       }},
      {"replace with a new key and new values",
       [this](TState& After, const TDiskFails& DiskFails) {
         const TMotor old = Read(*FTable, 1);
         TMotor m = Motor(FNext++);
         m.Notes = std::string(4000, 'n');
         After.erase(old.Code);
         After[m.Code] = m;
         DiskFails();
         return static_cast<int32_t>(Replace(*FTable, 1, m));
       }},
      {"delete that moves the last record",
       [this](TState& After, const TDiskFails& DiskFails) {
         After.erase(Read(*FTable, 1).Code);
         DiskFails();
         return static_cast<int32_t>(Delete(*FTable, 1));
       }},
      // A motor's photo replaced by a larger one: its chain takes new
      // blocks, the old ones go back to the free list.
      {"replace whose memo and photo grow over several blocks",
       [this](TState& After, const TDiskFails& DiskFails) {
         const int32_t recNo = RecordWithPhoto(false);
         TMotor m = Read(*FTable, recNo);
         m.Notes.assign(6000, 'g');
         m.Photo.assign(9000, 'G');
         After[m.Code] = m;
         DiskFails();
         return static_cast<int32_t>(Replace(*FTable, recNo, m));
       }},
      {"replace that empties a memo and a photo of several blocks",
       [this](TState& After, const TDiskFails& DiskFails) {
         const int32_t recNo = RecordWithPhoto(true);
         TMotor m = Read(*FTable, recNo);
         m.Notes.clear();
         m.Photo.clear();
         After[m.Code] = m;
         DiskFails();
         return static_cast<int32_t>(Replace(*FTable, recNo, m));
       }},
  };
  for (const TDiskFault& fault : kDiskFaults)
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      EveryWriteFails(fault, [&](TState& After, const TDiskFails& DiskFails) {
        return c.Run(After, DiskFails);
      });
      // Room again: the next write goes through.
      ASSERT_GT(Append(*FTable, Motor(FNext++)), 0)
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    }
}

// The indexes built anew from the records, or the table emptied, on a
// failing disk: answered as done, every index holds exactly the records'
// keys, in this session and in the files; refused, the records are as
// before and the same rebuild on a working disk makes the indexes whole.
TEST_P(WriteFaults, ARebuildOfTheIndexesIsAnsweredOnlyWhenItIsInTheFiles) {
  const struct {
    const char* Name;
    std::function<int32_t(TTdbBaseTable&)> Run;
    bool Empties;
  } cases[] = {
      {"indexes rebuilt", [](TTdbBaseTable& T) { return T.RegenIndex({}); }, false},
      {"table repaired", [](TTdbBaseTable& T) { return T.Repair({}); }, false},
      {"table emptied", [](TTdbBaseTable& T) { return T.ClearDat(); }, true},
  };
  for (const TDiskFault& fault : AllDiskFaults())
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      bool refused = false;
      EveryWriteFails(
          fault,
          [&](TState& After, const std::function<void()>& DiskFails) {
            if (c.Empties) After.clear();
            DiskFails();
            const int32_t result = c.Run(*FTable);
            refused = result < 0;
            return result;
          },
          [&] {
            if (!refused) return;
            // A lock-file write of an early release that the disk refused is
            // the next lock's to report, once.
            int16_t rebuilt = FTable->RegenIndex({});
            if (rebuilt < 0 && GetParam().Every > 0) rebuilt = FTable->RegenIndex({});
            EXPECT_EQ(rebuilt, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
          });
      if (c.Empties) {
        for (int i = 0; i < 6; ++i)
          ASSERT_GT(Append(*FTable, Motor(FNext++)), 0)
              << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      }
    }
}

// Appends acknowledged through the redo file whose flush the disk refuses
// when the table's lock is given up: none of them is lost, and the table is
// whole once the disk works again.
TEST_P(WriteFaults, AFailedFlushAtTheLockReleaseLosesNoAcknowledgedWrite) {
  for (const TDiskFault& fault : kDiskFaults) {
    SCOPED_TRACE(fault.Name);
    EveryWriteFails(fault, [this](TState& After, const std::function<void()>& DiskFails) {
      for (int i = 0; i < 3; ++i) {
        const TMotor m = Motor(FNext++);
        After[m.Code] = m;
        EXPECT_GT(Append(*FTable, m), 0);
      }
      DiskFails();
      FTable->Flush(false);
      return 0;
    });
  }
}

// A write scope of its own (no caller holds the table's lock) leaves the
// write lock, deferred, to the unlock thread once its record writes end,
// while its rows wait in the cache for the scope's end. A round of the
// thread then, the idle time over, on a disk whose n-th write fails. With
// the scope over this table alone, the thread stores the rows as the
// scope's end would, so that an idle scope keeps nobody out, and a failure
// of that store is the scope's answer: a flush of the release that dropped
// them while the scope answered success lost acknowledged rows. With a
// second table in the scope the thread writes nothing of either: the scope
// stores both or neither.
TEST_P(WriteFaults, TheUnlockThreadLeavesAScopesRowsToTheScope) {
  auto dataFile = [](const std::u16string& Path) {
    std::ifstream in(std::filesystem::path(dwUtf16ToUtf8(Path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::u16string pumpsPath = DefineMotors({}, u"Id", u"pumps.tdbt");
  for (const bool twoTables : {false, true})
    for (const TDiskFault& fault : kDiskFaults) {
      SCOPED_TRACE(std::string(twoTables ? "two tables, " : "one table, ") + fault.Name);
      auto pumps = twoTables ? OpenMotors(FSession, pumpsPath) : nullptr;
      if (pumps) pumps->SetEarlyRelease([] { return false; });
      size_t pumpRows = pumps ? ReadAll(*pumps).size() : 0;
      EveryWriteFails(
          fault,
          [&](TState& After, const std::function<void()>& DiskFails) {
            TTdbWriteScope scope;
            for (int i = 0; i < 3; ++i) {
              const TMotor m = Motor(FNext++);
              After[m.Code] = m;
              EXPECT_GT(Append(*FTable, m), 0);
            }
            if (pumps) {
              EXPECT_GT(Append(*pumps, Motor(FNext++)), 0);
            }
            const std::string before = dataFile(FPath);
            DiskFails();
            std::thread([this] { FTable->CheckUnlock(0, true); }).join();
            if (pumps) {
              EXPECT_EQ(dataFile(FPath), before) << "the unlock thread wrote the scope's rows";
            }
            const int16_t closed = scope.Close();
            if (pumps) {
              pumpRows += closed < 0 ? 0 : 1;
              EXPECT_EQ(ReadAll(*pumps).size(), pumpRows) << "the scope's other table";
            }
            return static_cast<int32_t>(closed);
          },
          [this] {
            // A write to the lock file that failed in the thread's release is
            // the next lock's to report, once.
            if (FTable->BeginRead(true) == 0) FTable->EndRead();
          });
      if (pumps) {
        EXPECT_EQ(pumps->Close(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      }
    }
}

// Appends under a write lock of the caller, whose one early release falls
// inside a record write and is made up when it ends: a flush midway. The
// disk refuses that flush or the one at the lock's end. The failure is
// reported (by the next write, or the next lock for a write), and the table
// holds the records of the flushes that succeeded, whole, and no others.
TEST_P(WriteFaults, AFailedFlushMadeUpMidwayInACallersLockIsReported) {
  constexpr int kRows = 6;
  constexpr int kReleaseAt = 7;  // an End of the third append (three Ends each)
  for (const TDiskFault& fault : kDiskFaults)
    for (int64_t n = 1;; ++n) {
      const std::string where = std::string(fault.Name) + ", write " + std::to_string(n);
      SCOPED_TRACE(where);
      const TState before = State();
      TState midway = before, after = before;
      std::vector<TMotor> rows;
      for (int i = 0; i < kRows; ++i)
        rows.push_back(Motor(FNext++));
      int appending = -1;
      int releasedIn = -1;
      FTable->SetEarlyRelease([&, ends = 0]() mutable {
        if (++ends != kReleaseAt) return false;
        releasedIn = appending;
        return true;
      });
      ASSERT_EQ(FTable->BeginWrite(true), 0);
      FaultPlan plan = fault.Plan;
      plan.Nth = n;
      tvl::os::ArmFault(plan);
      bool reported = false;
      for (appending = 0; appending < kRows && !reported; ++appending) {
        TTdbBlobDataList blobs;
        std::vector<uint8_t> rec = Record(*FTable, rows[static_cast<size_t>(appending)], blobs);
        reported = FTable->SetAutoNum(rec) < 0 || FTable->AppendRecord(rec, &blobs) < 0;
      }
      FTable->EndWrite();
      if (!reported) {
        reported = FTable->BeginWrite(true) < 0;
        if (!reported) FTable->EndWrite();
      }
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      FTable->SetEarlyRelease([] { return false; });
      // What a failing device left once the first failure was reported
      // (the lock's own flush, the mending of the failed one) is reported
      // by the next lock for a write, once.
      if (FTable->BeginWrite(true) < 0) {
        EXPECT_TRUE(reported);
        ASSERT_EQ(FTable->BeginWrite(true), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      }
      FTable->EndWrite();
      ASSERT_GE(releasedIn, 0) << "no release was owed";
      for (int i = 0; i < kRows; ++i) {
        const TMotor& m = rows[static_cast<size_t>(i)];
        after[m.Code] = m;
        if (i <= releasedIn) midway[m.Code] = m;
      }
      const TState found = State();
      if (!reported) {
        ExpectSound(after, where);
      } else {
        EXPECT_TRUE(injected);
        EXPECT_TRUE(Difference(found, before).empty() || Difference(found, midway).empty())
            << "to the state before:" << Difference(found, before)
            << "; to the state midway:" << Difference(found, midway);
        ExpectSound(found, where);
      }
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the operation keeps writing";
    }
}

// Under a write lock that the caller holds on, in a transaction or not, an
// End outside a record write lets the lock go early: a flush, which the
// failing disk refuses at its n-th write (the page journal's, a page's).
// The caller's own flush and a commit must not then answer success: they
// report the failure, and the table holds what it held before the lock,
// however far the refused flush came: a flush refused before it wrote a
// page must not leave the lock's pages for a later flush to store. The
// rows acknowledged before the lock wait in the redo file when the refused
// flush could not put them into the files either; a read of the caller
// that puts them there now must not take the failure of the lock's rows
// away with it.
TEST_P(WriteFaults, AFailedEarlyFlushFailsTheCallersFlushOrCommit) {
  for (const TDiskFault& fault : kDiskFaults)
    for (const bool transaction : {false, true})
      for (const bool readsFirst : {false, true})
        for (int64_t n = 1;; ++n) {
          const std::string where = std::string(fault.Name) + ", write " + std::to_string(n) +
                                    (transaction ? ", a commit" : ", the caller's flush") +
                                    (readsFirst ? " after a read" : "");
          SCOPED_TRACE(where);
          TState before = State();
          // Acknowledged before the lock, waiting in the redo file.
          AppendAcknowledged(2, before);
          TState after = before;
          bool releaseNow = false;
          FTable->SetEarlyRelease([&] { return std::exchange(releaseNow, false); });
          if (transaction) FSession.Services.SetIsolationLevel(tilReadCommited);
          ASSERT_EQ(FTable->BeginWrite(true), 0);
          for (int i = 0; i < 3; ++i) {
            const TMotor m = Motor(FNext++);
            after[m.Code] = m;
            ASSERT_GT(Append(*FTable, m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
          }
          bool injected = false;
          {
            FaultPlan plan = fault.Plan;
            plan.Nth = n;
            tvl::os::ScopedFault failing(plan);
            ASSERT_EQ(FTable->BeginWrite(true), 0);
            releaseNow = true;
            FTable->EndWrite();
            injected = tvl::os::FaultsInjected() > 0;
          }
          if (readsFirst) Read(*FTable, 1);
          int16_t answered = 0;
          if (transaction) {
            FTable->EndWrite();
            FSession.Services.SetIsolationLevel(tilNone);
            answered = FTable->CommitModifications();
          } else {
            answered = FTable->Flush(false);
            FTable->EndWrite();
          }
          FTable->SetEarlyRelease(ReleaseEvery(GetParam().Every));
          // The failure may stay for the next lock for a write, once.
          if (FTable->BeginWrite(true) < 0) {
            ASSERT_EQ(FTable->BeginWrite(true), 0);
          }
          FTable->EndWrite();
          // Past the writes of the early flush it succeeds: the lock's rows
          // are stored.
          ExpectSound(answered < 0 ? before : after, where);
          if (n == 1) {
            EXPECT_LT(answered, 0) << "answered over the lost records";
          }
          if (HasFailure() || !injected) break;
          ASSERT_LT(n, 500) << "the flush keeps writing";
        }
}

// Two tables written in one write scope, each under a write lock of the
// caller whose early release falls inside a record write: the release made
// up inside the scope waits for its end, where both tables reach the files
// or neither does, whichever write of that end the disk refuses.
TEST_P(WriteFaults, FlushesMadeUpInsideAWriteScopeKeepItsTablesAllOrNothing) {
  const std::u16string otherPath = DefineMotors({}, u"Id", u"others.tdbt");
  auto other = OpenMotors(FSession, otherPath);
  other->SetEarlyRelease([] { return false; });
  ScopeEndAtEveryFailingWrite(other, otherPath, nullptr, [&](TState* After) {
    TTdbBaseTable* tables[2] = {FTable.get(), other.get()};
    for (TTdbBaseTable* table : tables) {
      // Once, early: the records after it are still to be written.
      table->SetEarlyRelease([ends = 0]() mutable { return ++ends == 4; });
      ASSERT_EQ(table->BeginWrite(true), 0);
    }
    for (int i = 0; i < 8; ++i) {
      const TMotor m = Motor(FNext++);
      After[i % 2][m.Code] = m;
      ASSERT_GT(Append(*tables[i % 2], m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    }
    for (TTdbBaseTable* table : tables) {
      table->EndWrite();
      table->SetEarlyRelease([] { return false; });
    }
  });
}

// A write scope over two tables, one of which goes to its files under the
// journal of its caller's write lock (whose early flushes a small cache
// made) before the scope stands: at the scope's end, at the first write of
// a transaction begun inside the scope, at the table's close there, or as
// its exclusive use begins. A transaction's first write may be followed,
// on the failing disk, by the scope's end while the transaction's log is
// open; or, made on a working disk, the transaction is rolled back on the
// failing one. Whichever write the disk refuses, both tables keep the
// scope's rows or neither does, the lock's rows with them; the
// transaction's (or the exclusive use's) row stands only where its write
// was answered, and never once rolled back. A roll-back leaves no failure
// behind for the table's close to report; an exclusive use whose end lost
// its write tells the next writer.
TEST_P(WriteFaults, AScopeWhoseTableWentToItsFilesFailsWhole) {
  if (GetParam().Every > 0) GTEST_SKIP() << "an early release would flush what must wait";
  const TScopeCase cases[] = {
      {"the scope's end", ScopeEnds},
      {"a transaction's first write", TransactionWrites},
      {"the scope's end with the transaction's log open", ScopeEndsWithTheLogOpen},
      {"a transaction's first write, rolled back", TransactionRollsBack},
      {"the table's close", TableCloses},
      {"the table's exclusive use", ExclusiveUse}};
  const TSmallCache small(256);
  ASSERT_TRUE(small.Cut());
  for (const auto& c : cases)
    ASSERT_NO_FATAL_FAILURE(ScopeOverATableInItsFilesFailsWhole(
        c, std::vector<TDiskFault>(std::begin(kDiskFaults), std::end(kDiskFaults))));
}

// The same with the failing device alone, on fresh tables: the first
// write of the transaction meets the device while the lock's early
// flushes are in the files, with no earlier fault to have stored them.
TEST_P(WriteFaults, ATransactionsFirstWriteOnAFailingDeviceTakesBackTheLocksFlushes) {
  if (GetParam().Every > 0) GTEST_SKIP() << "an early release would flush what must wait";
  const TSmallCache small(256);
  ASSERT_TRUE(small.Cut());
  ScopeOverATableInItsFilesFailsWhole({"a transaction's first write", TransactionWrites},
                                      {kDiskFaults[2]});
}

// A write that a failing device refuses is reported so, and once the disk
// recovers every reader sees only the rows that stand: this session at its
// next read lock, before any write lock, a second session of this process
// and a second process. The lock period behind each write flushed early, so
// that pages of it are in the files already; the device refuses the journal
// that takes them back as well, and reads must not go on from those pages.
TEST_P(WriteFaults, AReportedFailureLeavesEveryReaderWithTheStoredRows) {
  if (GetParam().Every > 0) GTEST_SKIP() << "an early release would flush what must wait";
  enum TWrite { LockPeriodFlushes, TransactionCommits, ScopeEnds, ScopeStoredByTransaction };
  const struct {
    const char* What;
    TWrite Write;
  } cases[] = {{"a lock period's flush", LockPeriodFlushes},
               {"a transaction's commit", TransactionCommits},
               {"a write scope's end", ScopeEnds},
               {"a transaction's first write, which stores the scope", ScopeStoredByTransaction}};
  const TSmallCache small(256);
  ASSERT_TRUE(small.Cut());
  const TDiskFault& failing = kDiskFaults[2];
  const std::u16string otherPath = DefineMotors({}, u"Id", u"others.tdbt");
  auto other = OpenMotors(FSession, otherPath);
  other->SetEarlyRelease([] { return false; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TState before[2] = {State(), StateOf(*other)};
    auto add = [&](TTdbBaseTable& Table, const TMotor& M) {
      ASSERT_GT(Append(Table, M), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    };
    // Rows larger than the cache holds: the lock period flushes early.
    auto addMany = [&] {
      for (int i = 0; i < 90; ++i) {
        TMotor m = Motor(FNext++);
        m.Notes = std::string(3000, 'n');
        m.Photo = std::string(1000, 'p');
        ASSERT_NO_FATAL_FAILURE(add(*FTable, m));
      }
    };
    const FaultPlan plan = failing.Plan;
    int32_t result = 0;
    switch (c.Write) {
      case LockPeriodFlushes:
        ASSERT_EQ(FTable->BeginWrite(true), 0);
        ASSERT_NO_FATAL_FAILURE(addMany());
        tvl::os::ArmFault(plan);
        result = FTable->Flush(false);
        FTable->EndWrite();
        break;
      case TransactionCommits:
        FSession.Services.SetIsolationLevel(tilReadCommited);
        ASSERT_NO_FATAL_FAILURE(addMany());
        FSession.Services.SetIsolationLevel(tilNone);
        tvl::os::ArmFault(plan);
        result = FTable->CommitModifications();
        while (FTable->CountWriteLocks() > 0)
          FTable->EndWrite();
        break;
      case ScopeEnds:
      case ScopeStoredByTransaction: {
        ASSERT_EQ(FTable->BeginWrite(true), 0);
        ASSERT_NO_FATAL_FAILURE(addMany());
        TTdbWriteScope scope;
        ASSERT_NO_FATAL_FAILURE(add(*FTable, Motor(FNext++)));
        FTable->EndWrite();
        ASSERT_EQ(other->BeginWrite(true), 0);
        ASSERT_NO_FATAL_FAILURE(add(*other, Motor(FNext++)));
        other->EndWrite();
        tvl::os::ArmFault(plan);
        if (c.Write == ScopeStoredByTransaction) {
          FSession.Services.SetIsolationLevel(tilReadCommited);
          // Its caller writes on after the numbering failed.
          TTdbBlobDataList blobs;
          std::vector<uint8_t> rec = Record(*FTable, Motor(FNext++), blobs);
          const bool numbered = FTable->SetAutoNum(rec) == 0;
          EXPECT_FALSE(FTable->AppendRecord(rec, &blobs) > 0 && numbered);
          FSession.Services.SetIsolationLevel(tilNone);
          if (FTable->HasRedoLog()) FTable->UndoModifications();
          while (FTable->CountWriteLocks() > 0)
            FTable->EndWrite();
        }
        result = scope.Close();
        break;
      }
    }
    // The caller writes on while the device still fails: refused, the
    // write lock's try to take the failed write back fails too.
    {
      TTdbBlobDataList blobs;
      std::vector<uint8_t> rec = Record(*FTable, Motor(FNext++), blobs);
      const bool numbered = FTable->SetAutoNum(rec) == 0;
      EXPECT_FALSE(FTable->AppendRecord(rec, &blobs) > 0 && numbered);
    }
    EXPECT_GT(tvl::os::FaultsInjected(), 0);
    tvl::os::DisarmFault();
    ASSERT_LT(result, 0) << "the device failed from its first write";
    // This session first: any other reader's lock would mend the files,
    // and this session would read them again. A write to the lock file
    // that the device refused is the next lock's to report, once.
    if (FTable->BeginRead(true) == 0) FTable->EndRead();
    EXPECT_EQ(Difference(State(), before[0]), "") << "this session";
    EXPECT_EQ(Difference(StateOf(*other), before[1]), "") << "the other table, this session";
    // The lock this session keeps for its next write goes, as the unlock
    // thread lets it go.
    Release(*FTable);
    Release(*other);
    {
      TSession second(4, 9);
      auto table = OpenMotors(second, FPath);
      EXPECT_EQ(Difference(StateOf(*table), before[0]), "") << "a second session";
      EXPECT_EQ(table->Close(), 0);
    }
    {
      tvl_test::HelperProcess station("tdb_motorstation", {dwUtf16ToUtf8(FPath), "5"});
      ASSERT_EQ(station.ReadLine(), "ready");
      station.Send("read");
      EXPECT_EQ(StationRows(station.ReadLine()), Rows(before[0])) << "a second process";
      station.Send("close");
      EXPECT_EQ(station.ReadLine(), "ok");
    }
    // A failed flush's failure stays for the next write lock, which
    // reports it once.
    for (int attempt = 0; attempt < 2; ++attempt)
      if (FTable->BeginWrite(true) == 0) {
        FTable->EndWrite();
        break;
      }
    ExpectScopeAllOrNothing(before, other, otherPath, c.What);
    if (HasFailure()) break;
  }
  ASSERT_EQ(other->Close(), 0);
}

// A large change after smaller ones in the same lock period (a photo after
// a note): the flush that writes them all ends by emptying the redo file.
// Where that fails, or the writer dies just before it, the records left
// behind are replayed over the files: they must carry every page the flush
// wrote, or a replay puts old pages over part of the large change (a
// record's data page back at its old key, the index already at the new
// one). Each of the flush's last writes fails in turn; the acknowledged
// writes are there, after more writes and in the files.
TEST_P(WriteFaults, AFailedEmptyingOfTheRedoFileReplaysNoOlderPages) {
  if (GetParam().Every > 0) GTEST_SKIP() << "an early release would flush what must wait";
  const std::string photo(1536 * 1024, 'p');
  // Its record waits in the redo file, the lock held on, and the large
  // change follows.
  auto change = [&](int32_t Power, TState& Acknowledged) {
    TMotor changed = Read(*FTable, 1);
    changed.Notes = "short " + std::to_string(Power);
    changed.Photo = "small";
    ASSERT_EQ(Replace(*FTable, 1, changed), 0);
    changed.Photo = photo;
    changed.Power = Power;
    ASSERT_EQ(Replace(*FTable, 1, changed), 0);
    Acknowledged[changed.Code] = changed;
  };
  // How many writes the flush makes when nothing fails.
  int64_t writes = 0;
  {
    TState ignored;
    change(1, ignored);
    tvl::os::ScopedFault never({FaultOperation::Write, int64_t{1} << 40, EIO, false, false});
    ASSERT_EQ(FTable->Flush(false), 0);
    writes = tvl::os::FaultCandidates();
  }
  ASSERT_GT(writes, 8);
  for (const TDiskFault& fault : kDiskFaults)
    for (int64_t n = writes; n > writes - 12; --n) {
      const std::string where = std::string(fault.Name) + ", write " + std::to_string(n);
      SCOPED_TRACE(where);
      TState acknowledged = State();
      change(static_cast<int32_t>(n), acknowledged);
      FaultPlan plan = fault.Plan;
      plan.Nth = n;
      tvl::os::ArmFault(plan);
      FTable->Flush(false);
      tvl::os::DisarmFault();
      for (int attempt = 0; attempt < 2; ++attempt) {
        const TMotor after = Motor(FNext++);
        if (Append(*FTable, after) > 0) acknowledged[after.Code] = after;
      }
      ExpectSound(acknowledged, where);
      if (HasFailure()) return;
    }
}

// A transaction's commit or roll-back that the disk refuses: a commit that
// fails takes the transaction back, a roll-back that fails is finished by
// the next write lock. Either way the table ends whole.
TEST_P(WriteFaults, AFailedCommitOrRollBackLeavesTheTableWhole) {
  for (const bool commit : {true, false})
    for (const TDiskFault& fault : kDiskFaults) {
      SCOPED_TRACE(commit ? "commit" : "roll-back");
      FExpectInjected = commit;
      EveryWriteFails(
          fault,
          [&](TState& After, const std::function<void()>& DiskFails) {
            FSession.Services.SetIsolationLevel(tilReadCommited);
            for (int i = 0; i < 2; ++i) {
              const TMotor m = Motor(FNext++);
              After[m.Code] = m;
              EXPECT_GT(Append(*FTable, m), 0);
            }
            TMotor changed = Read(*FTable, 2);
            changed.Notes = std::string(2500, 'x');
            After[changed.Code] = changed;
            EXPECT_EQ(Replace(*FTable, 2, changed), 0);
            After.erase(Read(*FTable, 1).Code);
            EXPECT_EQ(Delete(*FTable, 1), 0);
            FSession.Services.SetIsolationLevel(tilNone);
            DiskFails();
            const int16_t result =
                commit ? FTable->CommitModifications() : FTable->UndoModifications();
            if (FTable->CountWriteLocks() > 0) FTable->EndWrite();
            // A roll-back, whether it fails or not, leaves the state before.
            return commit ? static_cast<int32_t>(result) : -1;
          },
          [&] {
            // What a failed roll-back left, the next write lock finishes;
            // the failure of the flush after it is reported first, once.
            for (int attempt = 0; attempt < 3; ++attempt)
              if (FTable->BeginWrite(true) == 0) {
                FTable->EndWrite();
                break;
              }
          });
    }
}

// Acknowledged appends wait in the redo file when the disk is full at the
// release of the lock, also across a close and an open. Once there is room,
// the first write puts them in the files before it reads anything: a delete
// must move the record that is last with them, an append must not report
// the failure of the flush that the redo file made good.
TEST_P(WriteFaults, WritesWaitingForRoomReachTheFilesBeforeTheNextWriteReads) {
  if (GetParam().Every > 0) GTEST_SKIP() << "an early release would flush what must wait";
  struct TCase {
    const char* Name;
    bool Delete;
  };
  const TCase cases[] = {{"append", false}, {"delete that moves the last record", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(FTable->Flush(false), 0);
    TState acknowledged = State();
    ASSERT_NO_FATAL_FAILURE(AppendAcknowledged(3, acknowledged));
    // Read while the table was whole; deleted once there is room again.
    std::vector<uint8_t> first(static_cast<size_t>(FTable->RecordSize()), 0);
    ASSERT_EQ(FTable->ReadRecord(1, first), 0);
    const std::string firstCode = Read(*FTable, 1).Code;
    {
      tvl::os::ScopedFault full({FaultOperation::Write, 1, ENOSPC, true, true});
      EXPECT_LT(FTable->Flush(false), 0);
      TTdbBlobDataList blobs;
      std::vector<uint8_t> rec = Record(*FTable, Motor(FNext++), blobs);
      EXPECT_LT(FTable->SetAutoNum(rec), 0);
      EXPECT_EQ(FSession.Services.LastErrorCode(), 3);
      // Not opened afresh: the injected fault would refuse the lock file's
      // growth, which a real full disk has room for.
      ExpectNothingUnacknowledged(acknowledged, "disk full", false);
    }
    if (c.Delete) {
      ASSERT_EQ(FTable->DeleteRecord(first, 1), 0)
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      acknowledged.erase(firstCode);
    } else {
      const TMotor m = Motor(FNext++);
      ASSERT_GT(Append(*FTable, m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      acknowledged[m.Code] = m;
    }
    ExpectSound(acknowledged, "room again");
  }
}

// Appends acknowledged through the redo file whose flush, and then the
// replay of the redo file, a full disk refuses as the lock is given up: the
// appends wait in the redo file for room. This session's reads show them
// at once, while the disk is full and again once there is room, and so do
// those of another session that has the table open and follows the change,
// before anyone writes.
TEST_P(WriteFaults, RowsWaitingForRoomAreReadAtOnce) {
  if (GetParam().Every > 0) GTEST_SKIP() << "an early release would flush what must wait";
  ASSERT_EQ(FTable->Flush(false), 0);
  Release(*FTable);
  TState acknowledged = State();
  auto other = OpenMotors(FOther, FPath);
  auto otherState = [&] {
    TState state;
    EXPECT_EQ(other->BeginRead(true), 0) << dwUtf16ToUtf8(FOther.Services.LastErrorMsg());
    for (const TMotor& m : ReadAll(*other))
      state[m.Code] = m;
    other->EndRead();
    return state;
  };
  EXPECT_EQ(Difference(otherState(), acknowledged), "") << "before the appends";
  Release(*other);
  ASSERT_NO_FATAL_FAILURE(AppendAcknowledged(3, acknowledged));
  const std::string redo = dwUtf16ToUtf8(FTable->RedoLogBaseName() + u".tdbw");
  {
    tvl::os::ScopedFault full({FaultOperation::Write, 1, ENOSPC, true, true});
    Release(*FTable);
    ASSERT_TRUE(std::filesystem::exists(redo));
    for (const char* where : {"disk full", "disk full, read again"}) {
      SCOPED_TRACE(where);
      EXPECT_EQ(FTable->RecordCount(), static_cast<int32_t>(acknowledged.size()));
      EXPECT_EQ(Difference(State(), acknowledged), "");
      EXPECT_EQ(CheckRows(*FTable, FSession.Services), std::vector<std::string>{});
      EXPECT_EQ(IndexFault(*FTable), "");
    }
  }
  for (const char* where : {"room again", "room again, read again"}) {
    SCOPED_TRACE(where);
    EXPECT_EQ(FTable->RecordCount(), static_cast<int32_t>(acknowledged.size()));
    EXPECT_EQ(Difference(State(), acknowledged), "");
    Release(*FTable);
    EXPECT_EQ(Difference(otherState(), acknowledged), "") << "another session";
    Release(*other);
  }
  EXPECT_EQ(other->Close(), 0) << dwUtf16ToUtf8(FOther.Services.LastErrorMsg());
  ExpectSound(acknowledged, "room again");
}

// Another workstation, a process of its own, works on the table while this
// one's disk refuses its writes: its own disk has room, or is as full until
// room comes back for both. It reads every row this session was told was
// stored and none that it was not. Its appends are acknowledged only when
// stored and refused while its disk is full; with room, its write lock puts
// this session's waiting rows into the files first, and this session then
// reads the other's rows and its own, each once. Once there is room, both
// sessions' acknowledged rows stand with every index in step, both write
// again, and the other closes without a lock left behind.
TEST_P(WriteFaults, MultiProcessAnotherStationWorksBesideAFullDisk) {
  if (GetParam().Every > 0) GTEST_SKIP() << "an early release would flush what must wait";
  const struct {
    const char* Name;
    const TDiskFault& Fault;
    bool SharesTheDisk;
  } cases[] = {
      {"this station's disk full, the other's with room", kDiskFaults[0], false},
      {"this station's device failing, the other's working", kDiskFaults[2], false},
      {"one write of this station failing", kDiskFaults[1], false},
      {"both stations' disk full", kDiskFaults[0], true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(FTable->Flush(false), 0);
    Release(*FTable);
    TState acknowledged = State();
    tvl_test::HelperProcess station("tdb_motorstation", {dwUtf16ToUtf8(FPath), "2"});
    ASSERT_EQ(station.ReadLine(), "ready");
    const auto ask = [&](const std::string& Command) {
      station.Send(Command);
      return StationRows(station.ReadLine());
    };
    EXPECT_EQ(ask("read"), Rows(acknowledged)) << "before";
    ASSERT_NO_FATAL_FAILURE(AppendAcknowledged(2, acknowledged));
    {
      tvl::os::ScopedFault full(c.Fault.Plan);
      if (c.SharesTheDisk) {
        ASSERT_EQ(ask("full"), "ok");
      }
      // The redo file's reserved room may take the small ones, hardly the
      // photo larger than the room it keeps.
      for (int i = 0; i < 4; ++i) {
        TMotor m = Motor(FNext++);
        if (i == 3) m.Photo.assign(size_t{8} << 20, 'p');
        TTdbBlobDataList blobs;
        std::vector<uint8_t> rec = Record(*FTable, m, blobs);
        if (FTable->SetAutoNum(rec) == 0 && FTable->AppendRecord(rec, &blobs) > 0)
          acknowledged[m.Code] = m;
      }
      // The flush of the release is refused: the rows wait in the redo file.
      Release(*FTable);
      EXPECT_EQ(ask("read"), Rows(acknowledged)) << "the other station, this one's disk full";
      const int theirs = FNext++;
      const std::string appended = ask("append " + std::to_string(theirs));
      if (c.SharesTheDisk)
        EXPECT_EQ(appended, "error 3") << "an append on a full disk";
      else if (appended.rfind("ok ", 0) == 0)
        acknowledged[Motor(theirs).Code] = Motor(theirs);
      else
        ADD_FAILURE() << "an append with room: " << appended;
      EXPECT_EQ(ask("read"), Rows(acknowledged)) << "the other station after its append";
      // A failing device refuses the writes of the lock file too: no lock.
      if (c.Fault.Plan.GrowingOnly) {
        EXPECT_EQ(Difference(State(), acknowledged), "") << "this station, its disk full";
        Release(*FTable);
      }
    }
    if (c.SharesTheDisk) {
      EXPECT_EQ(ask("room"), "ok");
    }
    // A write to the lock file that the device refused is the next lock's
    // to report, once.
    if (!c.Fault.Plan.GrowingOnly && FTable->BeginRead(true) == 0) FTable->EndRead();
    Release(*FTable);
    const int theirs = FNext++;
    const std::string appended = ask("append " + std::to_string(theirs));
    ASSERT_EQ(appended.rfind("ok ", 0), 0u) << "the other station, room again: " << appended;
    acknowledged[Motor(theirs).Code] = Motor(theirs);
    EXPECT_EQ(Difference(State(), acknowledged), "") << "this station, room again";
    Release(*FTable);
    const TMotor ours = Motor(FNext++);
    ASSERT_GT(Append(*FTable, ours), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    acknowledged[ours.Code] = ours;
    Release(*FTable);
    EXPECT_EQ(ask("read"), Rows(acknowledged)) << "the other station, room again";
    EXPECT_EQ(ask("close"), "ok");
    ExpectSound(acknowledged, "room again");
    if (HasFailure()) return;
  }
}

// Appends acknowledged through the redo file, then a caller's write lock
// over two more, whose flush the disk refuses, and then the replay of the
// redo file after it: the caller's two are lost and the flush says so, the
// acknowledged ones wait in the redo file. The disk works again and the
// caller, still holding the lock, appends more (the first write reports the
// loss). Its next flush puts the redo file into the files first, and must
// keep those later appends: it answers success only with them stored.
TEST_P(WriteFaults, WritesAfterARefusedReplayUnderTheCallersLockAreKept) {
  if (GetParam().Every > 0) GTEST_SKIP() << "an early release would flush what must wait";
  for (const TDiskFault& fault : kDiskFaults) {
    SCOPED_TRACE(fault.Name);
    TState acknowledged = State();
    ASSERT_NO_FATAL_FAILURE(AppendAcknowledged(3, acknowledged));
    ASSERT_EQ(FTable->BeginWrite(true), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    for (int i = 0; i < 2; ++i)
      ASSERT_GT(Append(*FTable, Motor(FNext++)), 0);
    tvl::os::ArmFault(fault.Plan);
    EXPECT_LT(FTable->Flush(false), 0);
    tvl::os::DisarmFault();
    EXPECT_EQ(Difference(State(), acknowledged), "") << "after the refused flush";
    {
      // The loss is the next write's to report, once.
      TTdbBlobDataList blobs;
      std::vector<uint8_t> rec = Record(*FTable, Motor(FNext), blobs);
      if (FTable->SetAutoNum(rec) != 0) {
        EXPECT_EQ(FSession.Services.LastErrorCode(), 3);
      }
    }
    for (int i = 0; i < 2; ++i) {
      const TMotor m = Motor(FNext++);
      ASSERT_GT(Append(*FTable, m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      acknowledged[m.Code] = m;
    }
    EXPECT_EQ(FTable->Flush(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    EXPECT_EQ(FTable->EndWrite(), 0);
    ExpectSound(acknowledged, "room again");
    if (HasFailure()) return;
  }
}

TEST_P(WriteFaults, AFileDeletedOrReplacedUnderTheTableStopsEveryWrite) {
  struct TCase {
    const char* Name;
    const char16_t* Extension;
    bool Replace;
    int WritesBefore;  // the files were found in place this often already
  };
  const TCase cases[] = {
      {"data file deleted", u".tdbt", false, 0},
      {"data file replaced", u".tdbt", true, 0},
      {"memo file deleted", u".tdbm", false, 0},
      {"blob file replaced", u".tdbb", true, 0},
      {"data file deleted after writes", u".tdbt", false, 3},
      {"index file replaced after writes", u"!ByName.tdbi", true, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FTable.reset();
    FTable = Open();
    for (int i = 0; i < c.WritesBefore; ++i)
      ASSERT_GT(Append(*FTable, Motor(FNext++)), 0);
    const int32_t count = FTable->RecordCount();
    const std::filesystem::path file = FDir.Path() + "/motors" + dwUtf16ToUtf8(c.Extension);
    const std::filesystem::path saved = file.string() + ".saved";
    std::filesystem::copy_file(file, saved, std::filesystem::copy_options::overwrite_existing);
    if (c.Replace) {
      const std::filesystem::path other = file.string() + ".other";
      std::filesystem::copy_file(file, other, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::rename(other, file);
    } else {
      std::filesystem::remove(file);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_LT(Append(*FTable, Motor(FNext++)), 0) << "attempt " << attempt;
      EXPECT_EQ(FSession.Services.LastErrorCode(), 37);
    }
    EXPECT_EQ(FTable->RecordCount(), count);
    FTable->Close();
    FTable.reset();
    std::filesystem::rename(saved, file);
  }
}

// A write that returned success is in the files even when its process
// dies at once, without closing, with the table lock still held. A delete
// in the middle of the heap fills the hole with the last record, whose keys
// mostly change only in their number where they stand: on a leaf that an
// earlier record carried already, those bytes are all the next one carries
// of it.
TEST_P(WriteFaults, MultiProcessAnAcknowledgedWriteSurvivesTheDeathOfItsProcess) {
  FTable->Close();
  FTable.reset();
  const TMotor appended = Motor(77);
  const TMotor later = Motor(78);
  // The largest power: its key is last of the power index, many leaves
  // away from the deleted one's.
  const TMotor moved = Motor(5000);
  const struct {
    const char16_t* Table;
    int Rows;
    std::function<bool(TTdbBaseTable&)> Write;
    std::function<void(TState&)> Expect;
  } cases[] = {
      {u"appended.tdbt", 6, [&](TTdbBaseTable& T) { return Append(T, appended) > 0; },
       [&](TState& S) { S[appended.Code] = appended; }},
      {u"moved.tdbt", 1500,
       [&](TTdbBaseTable& T) { return Append(T, moved) > 0 && Delete(T, 2) == 0; },
       [&](TState& S) {
         S[moved.Code] = moved;
         S.erase(Motor(1).Code);
       }},
      // Killed while it keeps the journal its flush emptied: that journal
      // holds nothing to take back, the write after the flush is replayed.
      {u"flushed.tdbt", 6,
       [&](TTdbBaseTable& T) {
         return Append(T, appended) > 0 && T.Flush(false) == 0 && Append(T, later) > 0;
       },
       [&](TState& S) {
         S[appended.Code] = appended;
         S[later.Code] = later;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Table));
    FPath = DefineMotors({}, u"Id", c.Table);
    FTable = Open();
    for (int i = 0; i < c.Rows; ++i)
      ASSERT_GT(Append(*FTable, Motor(i)), 0);
    TState expected = State();
    c.Expect(expected);
    ASSERT_EQ(FTable->Close(), 0);
    FTable.reset();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto table = Table(FSession, FPath);
      const bool written = table->Open(false) == 0 && table->Setup(false) == 0 && c.Write(*table);
      if (!written) _exit(1);
      raise(SIGKILL);
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not write: " << status;
    FTable = Open();
    EXPECT_EQ(Difference(State(), expected), "");
    EXPECT_EQ(CheckRows(*FTable, FSession.Services), std::vector<std::string>{});
    EXPECT_EQ(IndexFault(*FTable), "");
  }
}

// A writer that dies leaves its acknowledged writes in the redo file. The
// next session to lock the table puts them into the files, a writer or a
// reader alone: a clerk's program dies just after the append it was told
// had succeeded, and another workstation that only reads must see the motor
// without anyone writing first. Whether that session had the table open all
// along, its cache holding the files as they were, or opened it after the
// death, nothing of either is lost or doubled. A writer that takes an
// upgrade lock to look up what it then writes (its record's number, the
// next record id) must find them there already under that lock, and so must
// one that takes the table for itself alone.
TEST_P(WriteFaults, MultiProcessADeadWritersRedoReachesTheNextSession) {
  TState before = State();
  ASSERT_EQ(FTable->Close(), 0);
  FTable.reset();
  // The lock the writer looks up under before it writes, if any.
  enum TUnder { kNothing, kUpgrade, kExclusive };
  const struct {
    const char* Name;
    bool OpenBefore;
    bool Writes;
    TUnder Under;
  } cases[] = {
      {"a writer open before the death", true, true, kNothing},
      {"a writer that looks up under an upgrade lock", true, true, kUpgrade},
      {"a session that takes the table exclusively", true, true, kExclusive},
      {"a reader open before the death", true, false, kNothing},
      {"a reader that opens after the death", false, false, kNothing},
  };
  int next = 77;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TMotor dead = Motor(next++);
    const TDyingWriter writer =
        ForkDyingWriter([&](TTdbBaseTable& T) { return Append(T, dead) > 0; });
    TState expected = before;
    if (c.OpenBefore) {
      FTable = Open();
      expected = State();
      // The child writes once this session has let the table go.
      Release(*FTable);
    }
    Die(writer);
    if (HasFatalFailure()) return;
    expected[dead.Code] = dead;
    if (!c.OpenBefore) FTable = Open();
    if (c.Writes) {
      const TMotor m = Motor(next++);
      if (c.Under == kUpgrade) {
        ASSERT_EQ(FTable->BeginUpgrade(true), 0);
      }
      if (c.Under == kExclusive) {
        ASSERT_EQ(FTable->BeginExclusive(), 0);
      }
      if (c.Under != kNothing) {
        EXPECT_EQ(FTable->RecordCount(), static_cast<int32_t>(expected.size()));
      }
      const int32_t appended = Append(*FTable, m);
      if (c.Under == kUpgrade) FTable->EndUpgrade();
      if (c.Under == kExclusive) FTable->EndExclusive();
      ASSERT_GT(appended, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      expected[m.Code] = m;
    }
    // Read first, before anything of this session's could write.
    ExpectSound(expected, "after the dead writer");
    ASSERT_EQ(FTable->Close(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    FTable.reset();
    before = expected;
  }
}

// A writer that dies holding the write lock has announced nothing: its
// rows, acknowledged all at once by a write scope, are only in the redo
// file, and the data file keeps the size it was made with. A session that
// had the table open all along follows other sessions as a cursor does
// before it walks, by the lock file without taking a lock, and walks an
// empty table without one: it must learn of the death there, or it reads
// the table as empty for as long as nobody else locks it.
TEST_P(WriteFaults, MultiProcessASessionThatFollowsBeforeItWalksSeesADeadWritersRows) {
  ASSERT_EQ(FTable->Close(), 0);
  FTable.reset();
  FPath = DefineMotors({}, u"Id", u"empty.tdbt");
  constexpr int kRows = 300;
  TState expected;
  for (int i = 0; i < kRows; ++i)
    expected[Motor(i).Code] = Motor(i);
  const TDyingWriter writer = ForkDyingWriter([&](TTdbBaseTable& T) {
    // Nothing lets the lock go before the death, which a release would
    // announce.
    T.SetEarlyRelease([] { return false; });
    TTdbWriteScope scope;
    for (int i = 0; i < kRows; ++i)
      if (Append(T, Motor(i)) <= 0) return false;
    return scope.Close() == 0;
  });
  FTable = Open();
  ASSERT_EQ(Difference(State(), {}), "");
  // The child writes once this session has let the table go.
  Release(*FTable);
  Die(writer);
  if (HasFatalFailure()) return;
  EXPECT_EQ(FTable->CheckUpdate(), 1);
  EXPECT_EQ(FTable->RecordCount(), kRows);
  EXPECT_EQ(Difference(State(), expected), "");
  EXPECT_EQ(CheckRows(*FTable, FSession.Services), std::vector<std::string>{});
  EXPECT_EQ(IndexFault(*FTable), "");
}

// A writer that dies right after it changed the table's indexes leaves the
// header's new index names only in its redo file. A session that opens the
// table afterwards reads the header before its first lock puts them into
// the files: its indexes are those of the header as replayed, or it misses
// a new index that its writes then leave behind, or keeps one whose file
// is gone, which no write gets past.
TEST_P(WriteFaults, MultiProcessASessionOpenedAfterADeadWritersIndexChangeHasItsIndexes) {
  TState expected = State();
  auto has = [](TTdbBaseTable& T, std::u16string_view Name) { return T.GetIndexNo(Name) >= 0; };
  const struct {
    const char* Name;
    // Made before the writer starts, by this session.
    const char16_t* Before;
    std::function<bool(TTdbBaseTable&)> Change;
    std::vector<std::u16string> Present;
    std::vector<std::u16string> Absent;
  } cases[] = {
      {"an index made",
       nullptr,
       [](TTdbBaseTable& T) { return T.CreateUserIndex(u"ByCode", u"Code", false, 0, {}) >= 0; },
       {u"ByCode", u"ByName"},
       {}},
      {"an index dropped",
       u"ByCode",
       [](TTdbBaseTable& T) {
         return T.DeleteIndex(static_cast<TTdbIndexNo>(T.GetIndexNo(u"ByCode"))) == 0;
       },
       {u"ByName"},
       {u"ByCode"}},
      {"an index renamed",
       u"ByCode",
       [](TTdbBaseTable& T) {
         return T.RenameIndex(static_cast<TTdbIndexNo>(T.GetIndexNo(u"ByCode")), u"ByKey") == 0;
       },
       {u"ByKey", u"ByName"},
       {u"ByCode"}},
  };
  int next = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Before != nullptr) {
      ASSERT_GE(FTable->CreateUserIndex(c.Before, u"Code", false, 0, {}), 0)
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    }
    ASSERT_EQ(FTable->Close(), 0);
    FTable.reset();
    const TDyingWriter writer = ForkDyingWriter([&](TTdbBaseTable& T) {
      // Nothing lets the lock go before the death, which would flush.
      T.SetEarlyRelease([] { return false; });
      return c.Change(T);
    });
    Die(writer);
    if (HasFatalFailure()) return;
    FTable = Open();
    for (const std::u16string& name : c.Present)
      EXPECT_TRUE(has(*FTable, name)) << dwUtf16ToUtf8(name);
    for (const std::u16string& name : c.Absent)
      EXPECT_FALSE(has(*FTable, name)) << dwUtf16ToUtf8(name);
    EXPECT_EQ(IndexFault(*FTable), "");
    const TMotor m = Motor(next++);
    EXPECT_GT(Append(*FTable, m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    expected[m.Code] = m;
    ExpectSound(expected, "after the dead writer's index change");
    // The next case starts from the indexes the motors were made with.
    for (const char16_t* name : {u"ByCode", u"ByKey"})
      if (has(*FTable, name)) {
        ASSERT_EQ(FTable->DeleteIndex(static_cast<TTdbIndexNo>(FTable->GetIndexNo(name))), 0);
      }
  }
}

// A session whose lock file was given up (another process held its header
// lock far too long) logs in afresh at its next lock. Meanwhile another
// session appended and closed, the last to go, so the lock file was made
// anew and its change count tells nothing: the session must follow all the
// same, or it reads by its cache of the files as they were and its own
// append numbers its record as the other's, writing over it.
TEST_P(WriteFaults, MultiProcessASessionThatLogsInAfreshFollowsWhatWasWrittenMeanwhile) {
  if (GetParam().Every > 0) GTEST_SKIP() << "an early release would give the held lock up";
  TTdbLockFile::SetHeaderLockTimeout(50);
  struct TRestore {
    ~TRestore() { TTdbLockFile::SetHeaderLockTimeout(kTdbHeaderLockTimeoutMs); }
  } restore;
  TState expected = State();
  const std::u16string lockFile = FTable->LockFile()->LockFileName();
  {
    tvl_test::HelperProcess holder({"lock", dwUtf16ToUtf8(lockFile), "0", "4"});
    ASSERT_EQ(holder.ReadLine(), "locked");
    Release(*FTable);
    ASSERT_TRUE(FTable->LockFile()->Abandoned());
    EXPECT_EQ(FTable->BeginRead(true), -104) << "the given-up lock file is reported once";
  }
  const TMotor meanwhile = Motor(90);
  {
    auto other = OpenMotors(FOther, FPath);
    ASSERT_GT(Append(*other, meanwhile), 0);
    ASSERT_EQ(other->Close(), 0);
  }
  ASSERT_FALSE(std::filesystem::exists(dwUtf16ToUtf8(lockFile))) << "the last one out deletes it";
  expected[meanwhile.Code] = meanwhile;
  EXPECT_EQ(Difference(State(), expected), "");
  const TMotor own = Motor(91);
  ASSERT_GT(Append(*FTable, own), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  expected[own.Code] = own;
  ExpectSound(expected, "after logging in afresh");
}

// A lock that finds another session's change follows it under a read lock
// of its own before the holder reads anything. Where a write to the lock
// file fails on the way (the file is then given up, and the locks with it),
// the lock is refused: granted, its holder reads by its cache of the files
// as they were, and what it writes under the lock (an index's new name in
// the data file's header) puts the header as it was back over the other
// session's appends.
TEST_P(WriteFaults, ALockThatCannotFollowAChangeIsRefused) {
  // The slot of the index named Name, -1 when there is none.
  auto indexNo = [this](std::u16string_view Name) {
    for (int16_t i = FTable->FirstIndexNo(); i <= FTable->LastIndexNo(); ++i)
      if (TTdbIndexFile* file = FTable->GetIndexFile(static_cast<TTdbIndexNo>(i));
          file != nullptr && file->Name() == Name)
        return static_cast<TTdbIndexNo>(i);
    return TTdbIndexNo{-1};
  };
  TState expected = State();
  // Another session appends meanwhile.
  auto appendMeanwhile = [&] {
    Release(*FTable);
    const TMotor m = Motor(FNext++);
    auto other = OpenMotors(FOther, FPath);
    ASSERT_GT(Append(*other, m), 0);
    ASSERT_EQ(other->Close(), 0);
    expected[m.Code] = m;
  };
  // The index changes keep what they answered: the header names the
  // indexes whose files are there, in this session and opened afresh.
  std::u16string byName = u"ByName";
  ASSERT_GE(FTable->CreateUserIndex(u"ByCode", u"Code", false, 0, {}), 0);
  bool byCode = true;
  auto indexesAsAnswered = [&] {
    EXPECT_GE(indexNo(byName), 0) << dwUtf16ToUtf8(byName) << " lost";
    EXPECT_EQ(indexNo(u"ByCode") >= 0, byCode);
  };
  const struct {
    const char* Name;
    std::function<int16_t()> Begin;
    std::function<void()> End;
  } cases[] = {
      {"a reader", [&] { return FTable->BeginRead(true); }, [&] { FTable->EndRead(); }},
      {"a writer", [&] { return FTable->BeginWrite(true); }, [&] { FTable->EndWrite(); }},
      {"a session that takes the table exclusively", [&] { return FTable->BeginExclusive(); },
       [&] { FTable->EndExclusive(); }},
      {"an index renamed",
       [&] {
         const std::u16string to = byName == u"ByName" ? u"ByTitle" : u"ByName";
         const int16_t renamed = FTable->RenameIndex(indexNo(byName), to);
         if (renamed == 0) byName = to;
         return renamed;
       },
       [] {}},
      {"an index deleted",
       [&] {
         const int16_t deleted = FTable->DeleteIndex(indexNo(u"ByCode"));
         byCode = deleted < 0;
         return deleted;
       },
       // Made anew for the next write to fail.
       [&] {
         EXPECT_GE(FTable->CreateUserIndex(u"ByCode", u"Code", false, 0, {}), 0);
         byCode = true;
       }},
  };
  for (const auto& c : cases) {
    for (int64_t n = 1;; ++n) {
      const std::string where = std::string(c.Name) + ", write " + std::to_string(n);
      SCOPED_TRACE(where);
      appendMeanwhile();
      tvl::os::ArmFault({FaultOperation::Write, n, EIO, false, false});
      const int16_t locked = c.Begin();
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      if (locked == 0) {
        EXPECT_EQ(FTable->RecordCount(), static_cast<int32_t>(expected.size()));
        c.End();
      } else {
        EXPECT_TRUE(injected) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      }
      indexesAsAnswered();
      ExpectSound(expected, where);
      indexesAsAnswered();
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 50) << "the lock keeps writing";
    }
  }
}

// An index made or dropped stands only with the header's name of it, and
// the header's names only with the files they name. Whatever write fails,
// the change stands as answered: made when a slot was answered, dropped when
// the drop said so; refused, the table is as before. Seen in this session,
// by another that opens the table once this one has read it again, and
// opened afresh, where a name without its file, or a file half built, would
// be a lost index.
TEST_P(WriteFaults, AnIndexMadeOrDroppedStandsOnlyWithItsName) {
  const TState expected = State();
  auto has = [](TTdbBaseTable& T, std::u16string_view Name) { return T.GetIndexNo(Name) >= 0; };
  auto fileOf = [this](std::u16string_view Name) {
    return std::filesystem::exists(dwUtf16ToUtf8(FTable->CalcIndexFileName(Name)));
  };
  const struct {
    const char* Name;
    const char16_t* Index;
    // Made (else dropped) when Change answers true.
    bool Makes;
    std::function<bool()> Change;
  } cases[] = {
      {"a user index made", u"ByCode", true,
       [&] { return FTable->CreateUserIndex(u"ByCode", u"Code", false, 0, {}) >= 0; }},
      {"a temporary index made", u"tmp001", true,
       [&] { return FTable->CreateIndex(u"tmp001", u"Code", false, 0, {}) >= 0; }},
      {"an unused temporary index dropped", u"tmp001", false,
       [&] { return FTable->DropUnusedIndexes(); }},
  };
  for (const auto& c : cases) {
    for (const TDiskFault& fault : AllDiskFaults()) {
      for (int64_t n = 1;; ++n) {
        const std::string where =
            std::string(c.Name) + ", " + fault.Name + ", write " + std::to_string(n);
        SCOPED_TRACE(where);
        if (c.Makes && has(*FTable, c.Index)) {
          ASSERT_EQ(FTable->DeleteIndex(static_cast<TTdbIndexNo>(FTable->GetIndexNo(c.Index))), 0);
        }
        if (!c.Makes && !has(*FTable, c.Index)) {
          ASSERT_GE(FTable->CreateIndex(c.Index, u"Code", false, 0, {}), 0)
              << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        }
        FaultPlan plan = fault.Plan;
        plan.Nth = n;
        tvl::os::ArmFault(plan);
        const bool answered = c.Change();
        const bool injected = tvl::os::FaultsInjected() > 0;
        tvl::os::DisarmFault();
        if (!answered) {
          EXPECT_TRUE(injected);
          EXPECT_NE(FSession.Services.LastErrorCode(), 0);
        }
        const bool present = c.Makes == answered;
        EXPECT_EQ(has(*FTable, c.Index), present);
        EXPECT_EQ(fileOf(c.Index), present);
        // A write to the lock file that failed on the way is the next lock's
        // to report, once. Read under a lock, which puts what waits in the
        // redo file into the files, as a reader of this session would.
        if (FTable->BeginRead(true) == 0) FTable->EndRead();
        EXPECT_EQ(Difference(State(), expected), "");
        Release(*FTable);
        {
          auto other = OpenMotors(FOther, FPath);
          EXPECT_EQ(has(*other, c.Index), present) << "in the files";
          EXPECT_EQ(IndexFault(*other), "") << "in the files";
          EXPECT_EQ(other->Close(), 0) << dwUtf16ToUtf8(FOther.Services.LastErrorMsg());
        }
        ExpectSound(expected, where);
        // Temporary indexes go with the close; a user index stays.
        EXPECT_EQ(has(*FTable, c.Index), present && c.Index == std::u16string_view(u"ByCode"));
        EXPECT_EQ(fileOf(c.Index), has(*FTable, c.Index));
        if (HasFailure() || !injected) break;
        ASSERT_LT(n, 500) << "the change keeps writing";
      }
    }
  }
}

// An index renamed by a session that holds the table exclusively, a record
// it appended under that lock still in the cache: the keys reach the
// index's file before the file takes its new name, or the rename is
// refused. Answered, the index has its new name; whatever failed, every
// index holds the keys of exactly the records the table holds, in this
// session and in the files.
TEST_P(WriteFaults, AnIndexRenamedUnderAnExclusiveLockKeepsItsKeys) {
  std::u16string byName = u"ByName";
  for (const TDiskFault& fault : AllDiskFaults())
    for (int64_t n = 1;; ++n) {
      const std::string where = std::string(fault.Name) + ", write " + std::to_string(n);
      SCOPED_TRACE(where);
      const TState before = State();
      TState after = before;
      ASSERT_EQ(FTable->BeginExclusive(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      const TMotor m = Motor(FNext++);
      ASSERT_GT(Append(*FTable, m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      after[m.Code] = m;
      const std::u16string to = byName == u"ByName" ? u"ByTitle" : u"ByName";
      FaultPlan plan = fault.Plan;
      plan.Nth = n;
      tvl::os::ArmFault(plan);
      const int16_t renamed =
          FTable->RenameIndex(static_cast<TTdbIndexNo>(FTable->GetIndexNo(byName)), to);
      const int16_t ended = FTable->EndExclusive();
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      if (renamed == 0) byName = to;
      EXPECT_GE(FTable->GetIndexNo(byName), 0) << dwUtf16ToUtf8(byName);
      // A write to the lock file that failed on the way, or a flush at the
      // release that lost the exclusive writer's changes, is the next write
      // lock's to report, once more.
      for (int i = 0; i < 2; ++i)
        if (FTable->BeginWrite(true) == 0) FTable->EndWrite();
      const TState now = State();
      // The exclusive writer's record goes with a flush that failed at the
      // release, which says so.
      if (renamed == 0 && ended == 0)
        EXPECT_EQ(Difference(now, after), "");
      else
        EXPECT_TRUE(now == before || now == after) << Difference(now, after);
      ExpectSound(now, where);
      EXPECT_GE(FTable->GetIndexNo(byName), 0) << dwUtf16ToUtf8(byName) << " in the files";
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the rename keeps writing";
    }
}

// A session whose flush found no room mends it at its next upgrade lock,
// which takes the write lock to do so. A writer that died meanwhile inside
// a transaction, its changes in the files, left its log: the changes are
// taken back there too, before the upgrade lock's lookups, or the session
// counts the dead transaction's record and looks up by it.
TEST_P(WriteFaults, MultiProcessAnUpgradeThatMendsItsOwnFlushTakesBackADeadTransaction) {
  ASSERT_EQ(FTable->Close(), 0);
  FTable.reset();
  const TMotor dead = Motor(77);
  const TDyingWriter writer = ForkDyingWriter([&](TTdbBaseTable& T) {
    FOther.Services.SetIsolationLevel(tilReadCommited);
    // In the files, never committed.
    return Append(T, dead) > 0 && T.Flush(false) == 0;
  });
  FTable = Open();
  TState expected = State();
  const TMotor own = Motor(78);
  ASSERT_GT(Append(*FTable, own), 0);
  expected[own.Code] = own;
  {
    // The flush at the release of the lock finds the disk full: the append
    // waits in the redo file, and the session's next lock mends the flush.
    tvl::os::ScopedFault full({FaultOperation::Write, 1, ENOSPC, true, true});
    Release(*FTable);
    ASSERT_GT(tvl::os::FaultsInjected(), 0);
  }
  Die(writer);
  if (HasFatalFailure()) return;
  ASSERT_EQ(FTable->BeginUpgrade(true), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(FTable->RecordCount(), static_cast<int32_t>(expected.size()));
  const TMotor after = Motor(79);
  const int32_t appended = Append(*FTable, after);
  FTable->EndUpgrade();
  ASSERT_GT(appended, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  expected[after.Code] = after;
  ExpectSound(expected, "after the dead transaction");
}

// Appends acknowledged through the redo file whose flush fails at the
// release of the lock: a session that then takes the table exclusively,
// the disk working again, reads every one of them in a whole table. Besides
// the faults of every file, a device that holds the table's files alone
// fails from the n-th write on, the journal's restore included, while the
// lock file (elsewhere) takes the release: the files stay torn, and the
// session's own lock sees no change that would make it look for that.
TEST_P(WriteFaults, AnExclusiveLockAfterAFailedFlushReadsEveryAcknowledgedWrite) {
  struct TKind {
    std::string Name;
    std::function<void(int64_t N)> Arm;
    std::function<bool()> Disarm;  // whether a write failed
  };
  std::vector<TKind> kinds;
  for (const TDiskFault& fault : kDiskFaults)
    kinds.push_back({fault.Name,
                     [&fault](int64_t N) {
                       FaultPlan plan = fault.Plan;
                       plan.Nth = N;
                       tvl::os::ArmFault(plan);
                     },
                     [] {
                       const bool injected = tvl::os::FaultsInjected() > 0;
                       tvl::os::DisarmFault();
                       return injected;
                     }});
  int64_t tableWrites = 0;
  kinds.push_back({"failing device of the table's files",
                   [&](int64_t N) {
                     tableWrites = 0;
                     FSession.Fs.BeforeChange = [&, N] {
                       if (++tableWrites >= N) FSession.Fs.FailWrites = true;
                     };
                   },
                   [&] {
                     FSession.Fs.BeforeChange = nullptr;
                     const bool failed = FSession.Fs.FailWrites;
                     FSession.Fs.FailWrites = false;
                     return failed;
                   }});
  for (const TKind& kind : kinds)
    for (int64_t n = 1;; ++n) {
      const std::string where = kind.Name + ", write " + std::to_string(n);
      SCOPED_TRACE(where);
      TState acknowledged = State();
      ASSERT_NO_FATAL_FAILURE(AppendAcknowledged(3, acknowledged));
      kind.Arm(n);
      Release(*FTable);
      const bool injected = kind.Disarm();
      // A lock file that the release could not write is reported once, by
      // the next lock.
      int16_t locked = FTable->BeginExclusive();
      if (locked < 0 && injected) locked = FTable->BeginExclusive();
      ASSERT_EQ(locked, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      // Counted before any read lock of the caller's own.
      EXPECT_EQ(FTable->RecordCount(), static_cast<int32_t>(acknowledged.size()));
      EXPECT_EQ(Difference(State(), acknowledged), "");
      EXPECT_EQ(CheckRows(*FTable, FSession.Services), std::vector<std::string>{});
      EXPECT_EQ(IndexFault(*FTable), "");
      FTable->EndExclusive();
      ExpectSound(acknowledged, where);
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the release keeps writing";
    }
}

// Appends acknowledged through the redo file, the write lock still held,
// when the session takes the table exclusively and flushes it (as a
// restructure or a rename first does) on a failing disk: the flush, or the
// release of the exclusive use, is refused. The appends wait in the redo
// file, and the session's reads show every one of them once the disk works
// again, before any write lock of its own puts them into the files.
TEST_P(WriteFaults, ReadsAfterARefusedExclusiveFlushShowEveryAcknowledgedWrite) {
  for (const TDiskFault& fault : kDiskFaults)
    for (int64_t n = 1;; ++n) {
      const std::string where = std::string(fault.Name) + ", write " + std::to_string(n);
      SCOPED_TRACE(where);
      TState acknowledged = State();
      ASSERT_NO_FATAL_FAILURE(AppendAcknowledged(3, acknowledged));
      FaultPlan plan = fault.Plan;
      plan.Nth = n;
      tvl::os::ArmFault(plan);
      int16_t flushed = -1;
      if (FTable->BeginExclusive() == 0) {
        flushed = FTable->Flush(true);
        if (FTable->EndExclusive() < 0) flushed = -1;
      }
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      if (!injected) {
        EXPECT_EQ(flushed, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      }
      // A write to the lock file that failed on the way is reported once,
      // by the next lock.
      if (FTable->BeginRead(true) == 0) FTable->EndRead();
      EXPECT_EQ(Difference(State(), acknowledged), "") << "before a write lock";
      ExpectSound(acknowledged, where);
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the flush keeps writing";
    }
}

// A real full disk: a file system of 4 MiB, mounted for the test. Appends
// go on until the disk refuses them; each one that returned success is
// there, then and after the disk grew, and the table is sound.
TEST_P(WriteFaults, AFullFileSystemLosesNoAcknowledgedAppend) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string mount = FDir.Path() + "/small";
  ASSERT_TRUE(std::filesystem::create_directory(mount));
  if (::mount("tmpfs", mount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mount};

  FTable->Close();
  FPath = DefineMotors({}, u"Id", u"small/motors.tdbt");
  FTable = Open();
  TState acknowledged;
  int refused = 0;
  for (int i = 0; refused < 20 && i < 100000; ++i) {
    TMotor m = Motor(1000 + i);
    m.Notes = std::string(3000, 'n');
    // While the files wait for room every write is refused, the drawing of
    // a record id included.
    TTdbBlobDataList blobs;
    std::vector<uint8_t> rec = Record(*FTable, m, blobs);
    if (FTable->SetAutoNum(rec) == 0 && FTable->AppendRecord(rec, &blobs) > 0) {
      acknowledged[m.Code] = m;
    } else {
      ++refused;
      EXPECT_EQ(FSession.Services.LastErrorCode(), 3)
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    }
  }
  ASSERT_EQ(refused, 20) << "the disk never filled up";
  // The redo file takes room until the lock is given up, and one record
  // of such a motor carries every page it changed: a few dozen fill it.
  EXPECT_GT(acknowledged.size(), 20u);
  ExpectNothingUnacknowledged(acknowledged, "disk full", true);
  // Room again.
  ASSERT_EQ(::mount("tmpfs", mount.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=64m"),
            0)
      << std::strerror(errno);
  const TMotor m = Motor(99999);
  ASSERT_GT(Append(*FTable, m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  acknowledged[m.Code] = m;
  ExpectSound(acknowledged, "disk grown");
  FTable->Close();
  FTable.reset();
  RecordProperty("acknowledged", static_cast<int>(acknowledged.size()));
}

INSTANTIATE_TEST_SUITE_P(Releases, WriteFaults, ::testing::ValuesIn(kReleases), ReleasesName);

}  // namespace
}  // namespace tdb::basetable_test
