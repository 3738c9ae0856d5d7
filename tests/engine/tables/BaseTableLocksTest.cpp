#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/core/TdbLockFile.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Clock.h"
#include "platform/os/FaultInjection.h"
#include "tests/TestProcess.h"
#include "tests/engine/tables/BaseTableFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace tdb::basetable_test {
namespace {

class BaseTableLocks : public BaseTableFixture {
 protected:
  void SetUp() override {
    BaseTableFixture::SetUp();
    FPath = CreateTable(TTableSpec());
  }
  // Without the early release that comes once in 3000 Ends at random: these
  // tests say which lock an End leaves, and one in a few hundred runs would
  // find it gone.
  std::unique_ptr<TTdbBaseTable> Open(TSession& Session, uint16_t Rights = 15) {
    auto table = OpenOnClock(Session, FPath, Rights);
    table->SetEarlyRelease([] { return false; });
    return table;
  }

  std::u16string FPath;
};

TEST_F(BaseTableLocks, NestedReadsTakeTheLockFileOnceAndReleaseItWhenIdle) {
  auto table = Open(FSession);
  Release(*table);  // the open's own read lock
  ASSERT_EQ(table->UnlockAction(), tltNone);

  ASSERT_EQ(table->BeginRead(false), 0);
  ASSERT_EQ(table->BeginRead(false), 0);
  EXPECT_EQ(table->LockFile()->TableLock(), tltRead);
  EXPECT_EQ(table->EndRead(), 0);
  FClock = 6000;
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(table->CountReadLocks(), 0);

  // Held after the last End until it has been idle for 10 ms.
  struct Case {
    uint32_t Ticks;
    TTdbTableLockType Held;
  };
  for (const Case& c :
       {Case{6000, tltRead}, Case{6005, tltRead}, Case{6009, tltRead}, Case{6010, tltNone}}) {
    table->CheckUnlock(c.Ticks, false);
    EXPECT_EQ(table->UnlockAction(), c.Held) << c.Ticks;
    EXPECT_EQ(table->LockFile()->TableLock(), c.Held) << c.Ticks;
  }

  // A clock behind the last End counts as elapsed.
  ASSERT_EQ(table->BeginRead(false), 0);
  EXPECT_EQ(table->EndRead(), 0);
  table->CheckUnlock(6000, false);
  EXPECT_EQ(table->UnlockAction(), tltRead);
  table->CheckUnlock(5990, false);
  EXPECT_EQ(table->UnlockAction(), tltNone);

  // Nothing is released while the counters still need it.
  ASSERT_EQ(table->BeginRead(false), 0);
  Release(*table);
  EXPECT_EQ(table->UnlockAction(), tltRead);
  EXPECT_EQ(table->EndRead(), 0);

  // A read that ends after the unlock thread looked starts the idle time
  // anew: a walk keeps its lock from one record to the next.
  Release(*table);
  ASSERT_EQ(table->BeginRead(false), 0);
  EXPECT_EQ(table->EndRead(), 0);
  table->CheckUnlock(6005, false);
  ASSERT_EQ(table->BeginRead(false), 0);
  EXPECT_EQ(table->EndRead(), 0);
  // Dated by the round that first sees it (6010), whatever the clock says
  // by then: a later clock than the round's would count as long elapsed.
  FClock = 6011;
  for (const Case& c :
       {Case{6010, tltRead}, Case{6015, tltRead}, Case{6019, tltRead}, Case{6020, tltNone}}) {
    table->CheckUnlock(c.Ticks, false);
    EXPECT_EQ(table->UnlockAction(), c.Held) << c.Ticks;
  }
}

// A run of appends keeps the upgrade or write lock from one row to the next
// as a walk keeps its read lock: every End starts the idle time anew,
// however the unlock thread learns of it.
TEST_F(BaseTableLocks, AnUpgradeOrWriteThatEndsAfterTheUnlockThreadLookedStartsTheIdleTimeAnew) {
  struct Kind {
    const char* Name;
    int16_t (TTdbBaseTable::*Begin)(bool);
    int16_t (TTdbBaseTable::*End)();
    TTdbTableLockType Lock;
  };
  for (const Kind& kind :
       {Kind{"upgrade", &TTdbBaseTable::BeginUpgrade, &TTdbBaseTable::EndUpgrade, tltUpgrade},
        Kind{"write", &TTdbBaseTable::BeginWrite, &TTdbBaseTable::EndWrite, tltWrite}}) {
    SCOPED_TRACE(kind.Name);
    FClock = 6000;
    auto table = Open(FSession);
    Release(*table);  // the open's own read lock
    auto level = [&] {
      ASSERT_EQ(((*table).*kind.Begin)(false), 0);
      EXPECT_EQ(((*table).*kind.End)(), 0);
    };
    level();
    table->CheckUnlock(6000, false);
    table->CheckUnlock(6005, false);
    ASSERT_EQ(table->UnlockAction(), kind.Lock);
    FClock = 6008;
    level();
    struct Case {
      uint32_t Ticks;
      TTdbTableLockType Held;
    };
    for (const Case& c : {Case{6010, kind.Lock}, Case{6017, kind.Lock}, Case{6018, tltNone}}) {
      table->CheckUnlock(c.Ticks, false);
      EXPECT_EQ(table->UnlockAction(), c.Held) << c.Ticks;
      EXPECT_EQ(table->LockFile()->TableLock(), c.Held) << c.Ticks;
    }
  }
}

// Once in a few thousand Ends the lock goes back early and the session
// pauses so that a waiting session gets in. The pause is for waiters only: a
// lone session's long walk must not stall every few thousand records.
TEST_F(BaseTableLocks, EarlyReleasePausesOnlyWhenASessionWaits) {
  tvl::os::ManualClock clock;  // a pause advances it
  tvl::os::ScopedClock scoped(clock);
  auto table = Open(FSession);
  table->SetEarlyRelease({});  // at random, as a program's table
  // As a session of another workstation waiting in LockTable counts itself.
  auto setLockWaiters = [&](int16_t Waiters) {
    std::fstream file(dwUtf16ToUtf8(table->LockFile()->LockFileName()),
                      std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(22);
    const char bytes[2] = {static_cast<char>(Waiters & 0xFF), static_cast<char>(Waiters >> 8)};
    file.write(bytes, 2);
    ASSERT_TRUE(file.good());
  };
  // Enough Ends that an early release comes all but surely (1 in 3000 each).
  auto pausedWhileReading = [&] {
    const uint32_t before = clock.TickCount();
    for (int i = 0; i < 60000; ++i) {
      EXPECT_EQ(table->BeginRead(false), 0);
      EXPECT_EQ(table->EndRead(), 0);
    }
    return clock.TickCount() - before;
  };

  EXPECT_EQ(pausedWhileReading(), 0u);
  setLockWaiters(1);
  EXPECT_GT(pausedWhileReading(), 0u);
  setLockWaiters(0);
  EXPECT_EQ(pausedWhileReading(), 0u);
}

TEST_F(BaseTableLocks, LevelRules) {
  auto table = Open(FSession);
  ASSERT_EQ(table->BeginRead(false), 0);
  EXPECT_EQ(table->BeginUpgrade(false), -104);
  EXPECT_EQ(table->BeginWrite(false), -104);
  EXPECT_EQ(table->CountReadLocks(), 1);
  EXPECT_EQ(table->EndRead(), 0);

  ASSERT_EQ(table->BeginUpgrade(false), 0);
  ASSERT_EQ(table->BeginRead(false), 0);
  ASSERT_EQ(table->BeginWrite(false), 0);
  EXPECT_EQ(table->LockFile()->TableLock(), tltWrite);
  EXPECT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(table->EndUpgrade(), 0);
  EXPECT_EQ(table->UnlockAction(), tltWrite);  // deferred
  Release(*table);
  EXPECT_EQ(table->UnlockAction(), tltNone);
}

TEST_F(BaseTableLocks, WithoutLockFileEveryBeginSucceeds) {
  auto table = Open(FSession, 15 | 256);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(table->BeginUpgrade(false), 0);
    EXPECT_EQ(table->BeginWrite(false), 0);
    EXPECT_EQ(table->BeginExclusive(), 0);
    EXPECT_EQ(table->EndExclusive(), 0);
    EXPECT_EQ(table->EndWrite(), 0);
    EXPECT_EQ(table->EndUpgrade(), 0);
  }
  EXPECT_EQ(table->NetUsers(), 0);
  EXPECT_EQ(table->CheckUpdate(), 0);
}

// Sessions A (the fixture's) and B on the table, neither holding a lock;
// what B's accessors are told is noted.
class BaseTableLocksOfTwo : public BaseTableLocks {
 protected:
  void SetUp() override {
    BaseTableLocks::SetUp();
    FOther = std::make_unique<TSession>(2, 8);
    A = Open(FSession);
    B = Open(*FOther);
    Release(*A);
    Release(*B);
    B->AddAccessor(&FListener);
  }
  void TearDown() override {
    if (B) B->RemoveAccessor(&FListener);
    B.reset();
    A.reset();
    FOther.reset();
    BaseTableLocks::TearDown();
  }

  std::unique_ptr<TSession> FOther;
  std::vector<std::string> Heard;
  tdb_test::RecordingListener FListener{"B", Heard};
  std::unique_ptr<TTdbBaseTable> A, B;
};

TEST_F(BaseTableLocksOfTwo, ADeferredLockKeepsOtherSessionsOutUntilReleased) {
  ASSERT_EQ(A->BeginWrite(false), 0);
  EXPECT_EQ(A->EndWrite(), 0);
  EXPECT_EQ(B->BeginRead(false), -104);
  EXPECT_EQ(FOther->Services.LastErrorCode(), kTdbeTableLocked);
  EXPECT_EQ(A->BeginExclusive(), -103);

  // Released, the write counts as a change that B follows at its next lock.
  Release(*A);
  ASSERT_EQ(B->BeginRead(false), 0);
  EXPECT_EQ(Heard, std::vector<std::string>{"B:TableChanged"});
  EXPECT_EQ(B->LockFile()->SessionChangeCount(), A->LockFile()->TableChangeCount());
  EXPECT_EQ(B->EndRead(), 0);
}

// A release whose write the lock file refuses (a failing disk, a share gone
// for a moment) leaves nobody locked out: the other session gets in at its
// next wait, and this one, told of the failure once, logs in afresh.
TEST_F(BaseTableLocksOfTwo, AReleaseTheLockFileRefusesKeepsNobodyOut) {
  ASSERT_EQ(A->BeginWrite(false), 0);
  EXPECT_EQ(A->EndWrite(), 0);
  tvl::os::ArmFault({tvl::os::FaultOperation::Write, 1, EIO, false, false});
  Release(*A);
  tvl::os::DisarmFault();

  ASSERT_EQ(B->BeginRead(true), 0) << dwUtf16ToUtf8(FOther->Services.LastErrorMsg());
  EXPECT_EQ(B->EndRead(), 0);
  Release(*B);
  EXPECT_LT(A->BeginRead(true), 0) << "the failure is told once";
  ASSERT_EQ(A->BeginWrite(true), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(A->EndWrite(), 0);
  Release(*A);
  ASSERT_EQ(B->BeginRead(true), 0);
  EXPECT_EQ(B->EndRead(), 0);
}

// The change test answers from memory while the session's lock stands: a
// writer had to wait for it. Once that lock is given up, a write slips in
// and the next test must see it.
TEST_F(BaseTableLocksOfTwo, TheChangeTestSeesAWriteMadeOnceTheDeferredLockWasGivenUp) {
  ASSERT_EQ(B->BeginRead(false), 0);
  EXPECT_EQ(B->EndRead(), 0);
  EXPECT_EQ(B->CheckUpdate(), 0);
  EXPECT_EQ(A->BeginWrite(false), -104) << "B's deferred read lock keeps the writer out";

  Release(*B);
  ASSERT_EQ(A->BeginWrite(false), 0);
  EXPECT_EQ(A->EndWrite(), 0);
  Release(*A);
  EXPECT_EQ(B->CheckUpdate(), 1);
  EXPECT_EQ(Heard, std::vector<std::string>{"B:TableChanged"});
  EXPECT_EQ(B->CheckUpdate(), 0);

  // Caught up under a lock taken anew, and a write waiting behind it.
  Heard.clear();
  ASSERT_EQ(B->BeginRead(false), 0);
  EXPECT_EQ(B->EndRead(), 0);
  EXPECT_EQ(A->BeginWrite(false), -104);
  EXPECT_EQ(B->CheckUpdate(), 0);
  EXPECT_EQ(Heard, std::vector<std::string>{});
}

// What each isolation level keeps of a run of reads (an outer read around
// nested record reads), alone and after a write, once the unlock thread has
// come; and what another session is granted meanwhile.
TEST_F(BaseTableLocksOfTwo, EachIsolationLevelKeepsWhatItMust) {
  struct Case {
    TTdbIsolationLevel Level;
    bool Write;
    TTdbTableLockType Kept;
  };
  const Case cases[] = {
      {tilNone, false, tltNone},           {tilNone, true, tltNone},
      {tilDirtyRead, false, tltNone},      {tilDirtyRead, true, tltRead},
      {tilReadCommited, false, tltNone},   {tilReadCommited, true, tltWrite},
      {tilRepeatableRead, false, tltRead}, {tilRepeatableRead, true, tltWrite},
  };
  auto granted = [](TTdbBaseTable& T, bool Write) {
    const int16_t r = Write ? T.BeginWrite(false) : T.BeginRead(false);
    if (r == 0) Write ? T.EndWrite() : T.EndRead();
    return r == 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Level) + (c.Write ? " after a write" : " reading"));
    FSession.Services.SetIsolationLevel(c.Level);
    if (c.Write) {
      ASSERT_EQ(A->BeginWrite(false), 0);
      EXPECT_EQ(A->EndWrite(), 0);
    }
    ASSERT_EQ(A->BeginRead(false), 0);
    for (int record = 0; record < 3; ++record) {
      ASSERT_EQ(A->BeginRead(false), 0);
      EXPECT_EQ(A->EndRead(), 0);
    }
    EXPECT_EQ(A->EndRead(), 0);
    Release(*A);
    EXPECT_EQ(A->UnlockAction(), c.Kept);
    EXPECT_EQ(A->LockFile()->TableLock(), c.Kept);
    EXPECT_EQ(granted(*B, false), c.Kept < tltWrite);
    Release(*B);
    EXPECT_EQ(granted(*B, true), c.Kept == tltNone);
    Release(*B);

    // The end of the transaction ends what was kept.
    FSession.Services.SetIsolationLevel(tilNone);
    if (A->HasRedoLog()) {
      EXPECT_EQ(A->CommitModifications(), 0);
    }
    while (A->CountWriteLocks() > 0)
      A->EndWrite();
    while (A->CountReadLocks() > 0)
      A->EndRead();
    Release(*A);
    EXPECT_EQ(A->UnlockAction(), tltNone);
    Heard.clear();
  }
}

// A walk reads record after record; the records that follow on the page
// must still be the table's when it reaches them: after another session
// wrote one in a gap the walk's deferred lock left, and after the walk's own
// session wrote one. Both tables keep the random early release (a release
// drawn meanwhile only makes the walk read anew).
TEST_F(BaseTableLocks, AWalkSeesWritesMadeBetweenItsReads) {
  // The walk starts past the page the header shares with the first
  // records.
  constexpr int32_t kRecords = 300;
  constexpr int32_t kFirst = 150;
  constexpr int32_t kChanged = kFirst + 5;
  struct Case {
    const char* Name;
    bool Peer;  // written by the other session, else by the walk's own
  };
  for (const Case c : {Case{"another session", true}, Case{"the walk's session", false}}) {
    SCOPED_TRACE(c.Name);
    const std::u16string path = CreateTable(TTableSpec(), c.Peer ? u"peer.tdbt" : u"own.tdbt");
    TSession other(2, 8);
    auto walk = OpenOnClock(FSession, path);
    auto peer = OpenOnClock(other, path);
    std::vector<uint8_t> rec(static_cast<size_t>(peer->RecordSize()), 0);
    for (int32_t i = 2; i <= kRecords; ++i) {
      ASSERT_EQ(peer->InitRecord(rec, true), 0);
      ASSERT_EQ(peer->SetAsStringW(rec, 2, false, dwUtf8ToUtf16("r" + std::to_string(i)).c_str()),
                0);
      ASSERT_GE(peer->AppendRecord(rec, nullptr), 1);
    }
    Release(*peer);

    std::vector<uint8_t> seen(rec.size()), old(rec.size());
    for (int32_t r = kFirst; r < kChanged - 2; ++r)
      ASSERT_EQ(walk->ReadRecord(r, seen), 0) << r;
    TTdbBaseTable& writer = c.Peer ? *peer : *walk;
    if (c.Peer) Release(*walk);
    ASSERT_EQ(writer.ReadRecord(kChanged, old), 0);
    rec = old;
    ASSERT_EQ(writer.SetAsStringW(rec, 2, false, u"changed"), 0);
    ASSERT_EQ(writer.ReplaceRecord(rec, old, nullptr, kChanged), 0)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    Release(*peer);
    for (int32_t r = kChanged - 2; r <= kRecords; ++r) {
      ASSERT_EQ(walk->ReadRecord(r, seen), 0) << r;
      if (r == kChanged) {
        EXPECT_EQ(seen, rec) << "the record written is read as written";
      }
    }
    Release(*walk);
  }
}

TEST_F(BaseTableLocks, CloseEndsNestedLocks) {
  TSession other(2, 8);
  auto a = Open(FSession);
  ASSERT_EQ(a->BeginUpgrade(false), 0);
  ASSERT_EQ(a->BeginWrite(false), 0);
  ASSERT_EQ(a->BeginRead(false), 0);
  ASSERT_EQ(a->Close(), 0);
  auto b = Open(other);
  EXPECT_EQ(b->BeginExclusive(), 0);
  EXPECT_EQ(b->EndExclusive(), 0);
}

TEST_F(BaseTableLocks, EditLocks) {
  TSession other(2, 8);
  auto a = Open(FSession);
  auto b = Open(other);
  EXPECT_EQ(a->CheckEdit(1, nullptr), 0);
  EXPECT_EQ(a->CheckEdit(1, nullptr), 0);  // nested on the same record
  EXPECT_EQ(a->CheckEdit(2, nullptr), -105);
  EXPECT_EQ(b->CheckEdit(1, nullptr), -105);

  // A client accessor of the same table that edits the record.
  std::vector<std::string> heard;
  tdb_test::RecordingListener editing("E", heard);
  editing.EditedRecNo = 3;
  b->AddAccessor(&editing);
  EXPECT_EQ(b->CheckEdit(3, nullptr), -105);
  EXPECT_EQ(b->CheckEdit(3, &editing), 0);
  EXPECT_EQ(b->EndEdit(3), 0);
  b->RemoveAccessor(&editing);

  EXPECT_EQ(a->EndEdit(1), 0);
  EXPECT_EQ(b->CheckEdit(1, nullptr), -105);  // one level still held
  EXPECT_EQ(a->EndEdit(1), 0);
  EXPECT_EQ(b->CheckEdit(1, nullptr), 0);
  EXPECT_EQ(b->EndEdit(1), 0);
}

// A flush that fails at the release of the lock loses nothing: the write it
// carries was acknowledged through the redo file, which keeps it, so there
// is no failure left for a later call to report. While the files still
// refuse it, the write lock that must first put it there fails itself and
// grants nothing; once they take it, the next write lock or the close
// writes it and answers success. The other client's rows are in the files,
// also when the process dies before anything else could write them.
TEST_F(BaseTableLocks, MultiProcessFailedFlushAtTheReleaseLosesNothing) {
  // Pages made dirty through another client of the same storage are the
  // table's to flush.
  auto dirty = [&] {
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), FSession.Fs,
                                                       FSession.Services.SessionHdl());
    storage->SetName(FPath);
    auto file = std::make_unique<TTdbHeapDataFile>(FSession.Services, std::move(storage));
    TSchema schema;
    TdwCryptor cryptor;
    file->Storage().SetPageSize(kTdbDataFilePageSize);
    file->Storage().Open(false, false);
    file->Open(false, false, cryptor, schema.Capacity, schema.Collation, schema.Types,
               schema.Columns, schema.Checks, schema.Keys, schema.ForeignKeys);
    std::vector<uint8_t> record(file->RecordSize(), 0);
    EXPECT_GE(file->InsertRecord(record), 1);
    return file;
  };
  auto writeAndRelease = [&](TTdbBaseTable& Table) {
    ASSERT_EQ(Table.BeginWrite(false), 0);
    EXPECT_EQ(Table.EndWrite(), 0);
    Release(Table);
  };

  int32_t rows = 0;
  {
    auto table = Open(FSession);
    rows = table->RecordCount();
    ASSERT_EQ(table->Close(), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto table = Open(FSession);
    auto other = dirty();
    FSession.Fs.FailWrites = true;
    writeAndRelease(*table);
    // Dies with the flush failed: no close, no later lock writes anything.
    if (!::testing::Test::HasFailure()) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not write: " << status;

  // The first write lock puts the dead process's row in the files.
  auto table = Open(FSession);
  writeAndRelease(*table);
  EXPECT_EQ(table->RecordCount(), rows + 1);

  auto other = dirty();
  FSession.Fs.FailWrites = true;
  writeAndRelease(*table);
  EXPECT_EQ(table->BeginWrite(false), -3);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeFileWriteError);
  EXPECT_EQ(table->CountWriteLocks(), 0);
  FSession.Fs.FailWrites = false;
  writeAndRelease(*table);
  EXPECT_EQ(table->RecordCount(), rows + 2);
  other->Close();

  other = dirty();
  FSession.Fs.FailWrites = true;
  writeAndRelease(*table);
  FSession.Fs.FailWrites = false;
  EXPECT_EQ(table->Close(), 0);
  EXPECT_FALSE(table->Active());
  other->Close();
  table = Open(FSession);
  EXPECT_EQ(table->RecordCount(), rows + 3);
}

// A write by another process raises the lock file's change count; this
// session follows it at its next lock.
TEST_F(BaseTableLocks, ChangeCountSeenAcrossMultiProcess) {
  auto table = Open(FSession);
  Release(*table);
  const int64_t before = table->LockFile()->TableChangeCount();
  std::vector<std::string> heard;
  tdb_test::RecordingListener listener("A", heard);
  table->AddAccessor(&listener);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 1;
    {
      TSession session(2, 9);
      auto writer = Table(session, FPath);
      if (writer->Open(false) == 0 && writer->BeginWrite(true) == 0) {
        writer->EndWrite();
        writer->CheckUnlock(writer->LockFile() ? TdbTickCount() + 1000 : 0, false);
        status = writer->LockFile()->TableChangeCount() > 0 ? 0 : 2;
        writer->Close();
      }
    }
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(table->CheckUpdate(), 1);
  EXPECT_EQ(heard, std::vector<std::string>{"A:TableChanged"});
  EXPECT_GT(table->LockFile()->TableChangeCount(), before);
  EXPECT_EQ(table->CheckUpdate(), 0);
  table->RemoveAccessor(&listener);
}

// The unlock thread meets a header lock that another process holds far too
// long: it raises nothing and gives the lock file up; the session's next
// Begin reports the lock error, and a Begin after the holder let go logs in
// afresh.
TEST_F(BaseTableLocks, MultiProcessHeaderLockHeldTooLongIsReportedByTheNextBegin) {
  TTdbLockFile::SetHeaderLockTimeout(50);
  auto table = Open(FSession);
  ASSERT_EQ(table->BeginWrite(true), 0);
  ASSERT_EQ(table->EndWrite(), 0);  // the write lock stays until the unlock thread comes
  {
    tvl_test::HelperProcess holder(
        {"lock", dwUtf16ToUtf8(table->LockFile()->LockFileName()), "0", "4"});
    ASSERT_EQ(holder.ReadLine(), "locked");
    EXPECT_NO_THROW(Release(*table));
    EXPECT_TRUE(table->LockFile()->Abandoned());
    EXPECT_EQ(table->BeginRead(true), -104);
    EXPECT_EQ(table->BeginRead(true), -104) << "logging in again needs the header lock too";
    EXPECT_EQ(table->BeginWrite(true), -104);
  }
  EXPECT_EQ(table->BeginRead(true), 0) << "logged in afresh";
  EXPECT_TRUE(table->LockFile()->LoggedIn());
  EXPECT_EQ(table->LockFile()->TableLock(), tltRead);
  EXPECT_EQ(table->EndRead(), 0);
  EXPECT_EQ(table->Close(), 0);

  // Closed, or destroyed, meanwhile: the close says so, nothing raises.
  table = Open(FSession);
  ASSERT_EQ(table->BeginWrite(true), 0);
  ASSERT_EQ(table->EndWrite(), 0);
  {
    tvl_test::HelperProcess holder(
        {"lock", dwUtf16ToUtf8(table->LockFile()->LockFileName()), "0", "4"});
    ASSERT_EQ(holder.ReadLine(), "locked");
    EXPECT_EQ(table->Close(), -104);
    EXPECT_FALSE(table->HasLockFile());
    EXPECT_EQ(table->Open(false), -104) << "logging in needs the header lock";
  }
  table = Open(FSession);
  {
    TSession second(2, 8);
    auto other = Open(second);
    ASSERT_EQ(other->BeginWrite(true), 0);
    ASSERT_EQ(other->EndWrite(), 0);
    tvl_test::HelperProcess holder(
        {"lock", dwUtf16ToUtf8(other->LockFile()->LockFileName()), "0", "4"});
    ASSERT_EQ(holder.ReadLine(), "locked");
    EXPECT_NO_THROW(other.reset());
  }
  EXPECT_EQ(table->BeginWrite(true), 0) << "the destroyed table's write lock was swept";
  EXPECT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(table->Close(), 0);
  TTdbLockFile::SetHeaderLockTimeout(kTdbHeaderLockTimeoutMs);
}

}  // namespace
}  // namespace tdb::basetable_test
