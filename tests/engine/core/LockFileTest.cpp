#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbLockFile.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/FaultInjection.h"
#include "tests/TempDir.h"
#include "tests/TestProcess.h"
#include "tests/engine/core/LockSessionProcess.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;
using tdb_test::LockSessionProcess;

namespace {

std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

// Enters the header lock once, which re-reads the header and the own slot.
void Reread(TTdbLockFile& Lock) {
  (void)Lock.CheckUpdate();
}

bool FileExists(const std::string& Path) {
  return std::ifstream(Path).good();
}

int16_t HeaderWord(const std::vector<uint8_t>& B, int32_t Offset) {
  return TdwMemory::ReadInt16(B.data(), Offset);
}

// The lock state as the helper's "info" answer and GetLockInfo give it.
std::string Info(TTdbLockFile& Lock) {
  TTdbTableUsage u;
  Lock.GetLockInfo(u);
  std::ostringstream out;
  out << u.UserCount << ' ' << u.ReadCount << ' ' << u.UpgradeCount << ' ' << u.WriteCount << ' '
      << u.WaitCount << ' ' << u.WaitWriteCount << ' ' << Lock.TableChangeCount();
  return out.str();
}

// Sessions of one process on one table; each has its own handle, so their
// byte-range locks exclude one another as between processes. Waiting is cut
// short so that a refused wait ends quickly.
class LockFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FDir.Path().empty());
    TTdbLockFile::SetTimings(1, 3);
  }
  void TearDown() override {
    TTdbLockFile::SetTimings(5, 4000);
    TTdbLockFile::SetHeaderLockTimeout(kTdbHeaderLockTimeoutMs);
  }

  std::string Base() const { return FDir.Path() + "/T"; }
  std::string NetPath() const { return Base() + ".tdbl"; }
  std::string MovPath() const { return Base() + ".tdbv"; }

  std::unique_ptr<TTdbLockFile> Session(int64_t Id, std::u16string Name = u"s") {
    auto lock = std::make_unique<TTdbLockFile>(FFileSystem);
    lock->SetSessionId(Id);
    lock->SetSessionName(std::move(Name));
    lock->LogIn(dwUtf8ToUtf16(Base()), 6, false);
    return lock;
  }

  tvl_test::TempDir FDir{"lockfile"};
  TdwOSFileSystem FFileSystem;
};

TEST_F(LockFile, LoginWritesHeaderAndSlotAndLastLogoutDeletesBothFiles) {
  auto a = Session(0x1122334455667788, u"Gépház");
  auto b = Session(2);
  std::vector<uint8_t> bytes = ReadFileBytes(NetPath());
  ASSERT_EQ(bytes.size(), 30u + 2 * 56);
  EXPECT_EQ(static_cast<uint32_t>(TdwMemory::ReadInt32(bytes.data(), 0)), 0x834BCF55u);
  EXPECT_EQ(HeaderWord(bytes, 4), 7);
  EXPECT_EQ(HeaderWord(bytes, 26), 2);  // ItemCount
  EXPECT_EQ(HeaderWord(bytes, 28), 2);  // SessionCount
  EXPECT_EQ(TdwMemory::ReadInt64(bytes.data(), 30), 0x1122334455667788);
  // The name in Windows-1250: "é" is 0xE9, "á" 0xE1.
  EXPECT_EQ(TdwMemory::ReadBPAnsiString(bytes.data(), 38), "G\xE9ph\xE1z");
  EXPECT_EQ(bytes[30 + 55], 255);
  EXPECT_TRUE(FileExists(MovPath()));

  a->LogOut();
  bytes = ReadFileBytes(NetPath());
  EXPECT_EQ(TdwMemory::ReadInt64(bytes.data(), 30), 0);
  EXPECT_EQ(HeaderWord(bytes, 26), 2);
  EXPECT_EQ(HeaderWord(bytes, 28), 1);
  auto c = Session(3);
  EXPECT_EQ(c->SessionDataPos(), 0) << "a free slot is taken again";
  c->LogOut();
  b->LogOut();
  EXPECT_FALSE(FileExists(NetPath()));
  EXPECT_FALSE(FileExists(MovPath()));
}

TEST_F(LockFile, FileNamesFollowLevelAndKind) {
  struct Case {
    int32_t Level;
    bool IsRel;
    const char* Net;
    const char* Mov;
  } cases[] = {
      {6, false, "T.tdbl", "T.tdbv"}, {4, false, "T.net", "T.mov"}, {3, true, "T.rnt", "T.rmv"}};
  for (const Case& c : cases) {
    TTdbLockFile lock(FFileSystem);
    lock.LogIn(dwUtf8ToUtf16(Base()), c.Level, c.IsRel);
    EXPECT_TRUE(FileExists(FDir.Path() + "/" + c.Net)) << c.Net;
    EXPECT_TRUE(FileExists(FDir.Path() + "/" + c.Mov)) << c.Mov;
  }
}

// One session holds Other; the subject holds From and asks for To at once.
TEST_F(LockFile, TableLockGrantRules) {
  struct Case {
    TTdbTableLockType Other, From, To;
    bool Granted;
    int16_t Reads, Upgrades, Writes;  // header counts afterwards
  } cases[] = {
      {tltRead, tltNone, tltRead, true, 2, 0, 0},
      {tltRead, tltNone, tltUpgrade, true, 1, 1, 0},
      {tltRead, tltNone, tltWrite, false, 1, 0, 0},
      {tltRead, tltRead, tltWrite, false, 2, 0, 0},
      {tltRead, tltRead, tltUpgrade, true, 1, 1, 0},
      {tltUpgrade, tltNone, tltRead, true, 1, 1, 0},
      {tltUpgrade, tltNone, tltUpgrade, false, 0, 1, 0},
      {tltUpgrade, tltRead, tltWrite, false, 1, 1, 0},
      {tltWrite, tltNone, tltRead, false, 0, 0, 1},
      {tltWrite, tltNone, tltUpgrade, false, 0, 0, 1},
      {tltNone, tltNone, tltWrite, true, 0, 0, 1},
      {tltNone, tltRead, tltWrite, true, 0, 0, 1},
      {tltNone, tltUpgrade, tltWrite, true, 0, 0, 1},
      {tltNone, tltRead, tltRead, true, 1, 0, 0},
      {tltNone, tltUpgrade, tltUpgrade, false, 0, 1, 0},
      {tltNone, tltWrite, tltWrite, false, 0, 0, 1},
      {tltNone, tltNone, tltNone, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "other " << int(c.Other) << ", " << int(c.From) << " -> " << int(c.To));
    auto other = Session(1);
    auto subject = Session(2);
    if (c.Other != tltNone) {
      ASSERT_TRUE(other->LockTable(tltNone, c.Other, true));
    }
    if (c.From != tltNone) {
      ASSERT_TRUE(subject->LockTable(tltNone, c.From, true));
    }
    EXPECT_EQ(subject->LockTable(c.From, c.To, true), c.Granted);
    EXPECT_EQ(subject->TableLock(), c.Granted ? c.To : c.From);
    TTdbTableUsage u;
    subject->GetLockInfo(u);
    EXPECT_EQ(u.ReadCount, c.Reads);
    EXPECT_EQ(u.UpgradeCount, c.Upgrades);
    EXPECT_EQ(u.WriteCount, c.Writes);
    EXPECT_EQ(u.WaitCount, 0) << "an immediate refusal waits for nothing";
    subject->LogOut();
    other->LogOut();
  }
}

TEST_F(LockFile, ReleasingUpgradeOrWriteRaisesTheChangeCount) {
  auto a = Session(1);
  auto b = Session(2);
  EXPECT_FALSE(b->CheckUpdate());
  ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
  a->UnlockTable(tltRead, tltNone);
  EXPECT_FALSE(b->CheckUpdate()) << "a read changes nothing";

  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  a->UnlockTable(tltWrite, tltNone);
  EXPECT_EQ(a->TableChangeCount(), 1);
  EXPECT_EQ(a->SessionChangeCount(), 1) << "its own release is caught up with";
  EXPECT_FALSE(a->CheckUpdate());
  EXPECT_TRUE(b->CheckUpdate());
  b->SetSessionChangeCount(b->TableChangeCount());
  EXPECT_FALSE(b->CheckUpdate());

  ASSERT_TRUE(a->LockTable(tltNone, tltUpgrade, true));
  a->UnlockTable(tltUpgrade, tltRead);  // a downgrade keeps a read lock
  EXPECT_TRUE(b->CheckUpdate());
  EXPECT_EQ(Info(*b), "2 1 0 0 0 0 2");
}

// A session that has not followed another's change yet (a dead writer's,
// announced as it took its read lock) and writes under a lock raised from
// that read lock still has the change to follow once it lets go: its own
// release must not count the other's change as followed.
TEST_F(LockFile, AnOwnReleaseDoesNotHideAChangeNotFollowedYet) {
  auto a = Session(1);
  auto b = Session(2);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  a->UnlockTable(tltWrite, tltNone);
  ASSERT_TRUE(b->LockTable(tltNone, tltRead, true));
  ASSERT_TRUE(b->LockTable(tltRead, tltWrite, true));
  b->UnlockTable(tltWrite, tltNone);
  EXPECT_TRUE(b->CheckUpdate()) << "a's change is still to be followed";
  b->SetSessionChangeCount(b->TableChangeCount());
  ASSERT_TRUE(b->LockTable(tltNone, tltWrite, true));
  b->UnlockTable(tltWrite, tltNone);
  EXPECT_FALSE(b->CheckUpdate()) << "once followed, its own change is not another's";
}

TEST_F(LockFile, ChangeCountWrapsAndStillTellsOfTheChange) {
  auto a = Session(1);
  std::vector<uint8_t> bytes = ReadFileBytes(NetPath());
  TdwMemory::WriteInt64(bytes.data(), 6, INT64_MAX);
  WriteFileBytes(NetPath(), bytes);
  auto b = Session(2);
  b->SetSessionChangeCount(INT64_MAX);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  a->UnlockTable(tltWrite, tltNone);
  EXPECT_EQ(a->TableChangeCount(), INT64_MIN);
  EXPECT_TRUE(b->CheckUpdate());
}

TEST_F(LockFile, UnlockTableIfRequiredOnlyWhenAThreadWaits) {
  auto a = Session(1);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(a->UnlockTableIfRequired(tltWrite, tltNone));
  EXPECT_EQ(a->TableLock(), tltWrite);

  auto b = Session(2);
  TTdbLockFile::SetTimings(1, 100000);
  std::thread waiter([&] { EXPECT_TRUE(b->LockTable(tltNone, tltRead, false)); });
  while (a->ReadLockWaiters() == 0)
    std::this_thread::yield();
  EXPECT_TRUE(a->UnlockTableIfRequired(tltWrite, tltNone));
  waiter.join();
  EXPECT_EQ(Info(*a), "2 1 0 0 0 0 1");
}

// Writers that keep coming must not keep a reader out for good: one that
// waited while a write went by comes in before the next writer, although
// another writer waits. A reader that comes only now still waits for it.
TEST_F(LockFile, AReaderThatWaitedThroughAWriteComesInBeforeTheNextWriter) {
  auto a = Session(1);
  auto writer = Session(2);
  auto reader = Session(3);
  auto late = Session(4);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  TTdbLockFile::SetTimings(1, 2000);
  // The second writer stays counted as a waiter, without trying, until it
  // is let go: as a stream of writers keeps one waiting at every moment.
  std::promise<void> go;
  std::shared_future<void> letGo = go.get_future().share();
  std::thread second(
      [&] { EXPECT_TRUE(writer->LockTable(tltNone, tltWrite, false, [&] { letGo.wait(); })); });
  while (a->ReadLockWaiters() == 0)
    std::this_thread::yield();
  std::thread first([&] { EXPECT_TRUE(reader->LockTable(tltNone, tltRead, false)); });
  while (a->ReadLockWaiters() < 2)
    std::this_thread::yield();
  a->UnlockTable(tltWrite, tltNone);
  first.join();
  EXPECT_FALSE(late->LockTable(tltNone, tltRead, true)) << "a new reader waits for the writer";
  reader->UnlockTable(tltRead, tltNone);
  go.set_value();
  second.join();
  EXPECT_EQ(Info(*a), "4 0 0 1 0 0 1");
}

// A writer that lets the table go while a reader waits, and wants it back
// at once, gets it after the reader: taking it back at once, it would keep
// the reader out for as long as it keeps coming.
TEST_F(LockFile, AWriterThatLetsGoWhileAReaderWaitsGetsItBackAfterIt) {
  auto a = Session(1);
  auto b = Session(2);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  // Long pauses: the writer gives way for a number of them, and a reader
  // thread that a loaded machine lets wait must still come within those.
  TTdbLockFile::SetTimings(40, 100000);
  std::atomic<int> turns{0};
  int bTurn = 0;
  std::thread reader([&] {
    EXPECT_TRUE(b->LockTable(tltNone, tltRead, false));
    bTurn = ++turns;
    b->UnlockTable(tltRead, tltNone);
  });
  while (a->ReadLockWaiters() == 0)
    std::this_thread::yield();
  a->UnlockTable(tltWrite, tltNone);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, false));
  const int aTurn = ++turns;
  a->UnlockTable(tltWrite, tltNone);
  reader.join();
  EXPECT_LT(bTurn, aTurn) << "the waiting reader had the table first";
  EXPECT_EQ(Info(*a), "2 0 0 0 0 0 2");
}

TEST_F(LockFile, RecordLocks) {
  auto a = Session(1);
  auto b = Session(2);
  EXPECT_TRUE(a->LockRecord(7));
  EXPECT_EQ(a->GetLockedRecord(), 7);
  EXPECT_FALSE(b->LockRecord(7));
  EXPECT_TRUE(b->LockRecord(8));

  // A moved record keeps its lock, whoever holds it.
  b->SwitchRecordLock(7, 9);
  EXPECT_FALSE(b->LockRecord(9));
  Reread(*a);
  EXPECT_EQ(a->GetLockedRecord(), 9);

  a->UnlockRecord(9);
  EXPECT_EQ(a->GetLockedRecord(), 0);
  EXPECT_TRUE(b->LockRecord(9));

  // A table write lock keeps other sessions from editing, not its holder.
  b->UnlockRecord(9);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(b->LockRecord(3));
  EXPECT_TRUE(a->LockRecord(3));
}

// Under its write lock a session keeps its own record lock in memory and
// learns the others' once: what the others find after the write lock went
// must be what the file would have told them lock by lock.
TEST_F(LockFile, RecordLocksUnderTheWriteLock) {
  auto a = Session(1);
  auto b = Session(2);
  ASSERT_TRUE(b->LockRecord(7));
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(a->LockRecord(7));
  EXPECT_TRUE(a->LockRecord(8));
  // Re-reading its slot does not lose the lock kept in memory.
  Reread(*a);
  EXPECT_EQ(a->GetLockedRecord(), 8);
  // Another session's edit may end meanwhile.
  b->UnlockRecord(7);
  a->UnlockRecord(8);
  EXPECT_TRUE(a->LockRecord(7));
  a->UnlockTable(tltWrite, tltNone);
  EXPECT_FALSE(b->LockRecord(7));
  TTdbTableUsage usage;
  b->GetLockInfo(usage);
  ASSERT_EQ(usage.UserInfo.size(), 2u);
  EXPECT_EQ(usage.UserInfo[0].EditRecNo, 7);

  // Moves under the write lock take both sessions' locks along.
  a->UnlockRecord(7);
  ASSERT_TRUE(b->LockRecord(5));
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  ASSERT_TRUE(a->LockRecord(6));
  a->SwitchRecordLock(6, 3);
  a->SwitchRecordLock(5, 2);
  EXPECT_EQ(a->GetLockedRecord(), 3);
  EXPECT_FALSE(a->LockRecord(2));
  a->UnlockTable(tltWrite, tltNone);
  Reread(*b);
  EXPECT_EQ(b->GetLockedRecord(), 2);
  EXPECT_FALSE(b->LockRecord(3));
  b->UnlockRecord(2);
  EXPECT_TRUE(b->OtherSessionEditsRecord());
}

TEST_F(LockFile, AnEditWaitsForAWriteLockKeptAfterAChange) {
  // A session keeps its write lock a moment after its last change and lets
  // it go when someone waits: the edit waits instead of being refused.
  auto a = Session(1);
  auto b = Session(2);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  TTdbLockFile::SetTimings(1, 100000);
  std::thread editor([&] { EXPECT_TRUE(b->LockRecord(5)); });
  while (a->ReadLockWaiters() == 0)
    std::this_thread::yield();
  EXPECT_TRUE(a->UnlockTableIfRequired(tltWrite, tltNone));
  editor.join();
  EXPECT_EQ(b->GetLockedRecord(), 5);
  EXPECT_EQ(a->ReadLockWaiters(), 0);
}

TEST_F(LockFile, OnlyAnotherSessionsEditCounts) {
  auto a = Session(1);
  auto b = Session(2);
  EXPECT_FALSE(a->OtherSessionEditsRecord());
  ASSERT_TRUE(a->LockRecord(4));
  EXPECT_FALSE(a->OtherSessionEditsRecord());  // its own edit
  EXPECT_TRUE(b->OtherSessionEditsRecord());
  a->UnlockRecord(4);
  EXPECT_FALSE(b->OtherSessionEditsRecord());
}

TEST_F(LockFile, IndexCountAndLockInfo) {
  auto a = Session(0x100000005, u"alpha");
  auto b = Session(6, u"beta");
  a->WriteIndexCount(4);
  Reread(*b);
  EXPECT_EQ(b->TableIndexCount(), 4);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  TTdbTableUsage u;
  b->GetLockInfo(u);
  EXPECT_EQ(u.ItemCount, 2);
  EXPECT_EQ(u.UserCount, 2);
  EXPECT_EQ(u.WriteCount, 1);
  ASSERT_EQ(u.UserInfo.size(), 2u);
  EXPECT_EQ(u.UserInfo[0].SessionName, "alpha");
  EXPECT_EQ(u.UserInfo[0].SessionId, 5) << "the low 32 bits of the id";
  EXPECT_EQ(u.UserInfo[0].InUse, 1);
  EXPECT_EQ(u.UserInfo[0].TableLock, -1) << "write shows as -1";
  EXPECT_EQ(u.UserInfo[1].TableLock, 0);
}

TEST_F(LockFile, LockInfoListStopsAtItsRoom) {
  std::vector<uint8_t> bytes(30 + 1200 * 56, 0);
  TdwMemory::WriteInt32(bytes.data(), 0, static_cast<int32_t>(kTdbLockFileTag));
  TdwMemory::WriteInt16(bytes.data(), 4, 7);
  TdwMemory::WriteInt16(bytes.data(), 26, 1200);
  WriteFileBytes(NetPath(), bytes);
  auto a = Session(1);
  TTdbTableUsage u;
  a->GetLockInfo(u);
  EXPECT_EQ(u.ItemCount, 1200);
  EXPECT_EQ(u.UserInfo.size(), static_cast<size_t>(kTdbMaxUserInfo));
}

TEST_F(LockFile, ExclusiveOnlyForTheOnlySession) {
  auto a = Session(1);
  auto b = Session(2);
  EXPECT_FALSE(a->LockExclusive());
  EXPECT_TRUE(b->LockRecord(1)) << "the header lock was left";
  b->LogOut();
  ASSERT_TRUE(a->LockExclusive());
  // The header lock stays held: nobody else can even log in meanwhile.
  tvl_test::HelperProcess holder({"lock", NetPath(), "0", "4"});
  EXPECT_EQ(holder.ReadLine().rfind("refused", 0), 0u);
  a->UnlockExclusive();
}

TEST_F(LockFile, DamagedLockFilesAreRefused) {
  std::vector<uint8_t> good(30, 0);
  TdwMemory::WriteInt32(good.data(), 0, static_cast<int32_t>(kTdbLockFileTag));
  TdwMemory::WriteInt16(good.data(), 4, 7);
  struct Case {
    const char* What;
    std::vector<uint8_t> Bytes;
    int16_t Code;
  } cases[] = {
      {"empty", {}, 185},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 12), 185},
      {"foreign tag",
       [&] {
         auto b = good;
         b[0] ^= 1;
         return b;
       }(),
       185},
      {"old version",
       [&] {
         auto b = good;
         b[4] = 6;
         return b;
       }(),
       185},
  };
  for (const Case& c : cases) {
    WriteFileBytes(NetPath(), c.Bytes);
    TTdbLockFile lock(FFileSystem);
    EXPECT_EQ(ErrorCodeOf([&] { lock.LogIn(dwUtf8ToUtf16(Base()), 6, false); }), c.Code) << c.What;
    EXPECT_FALSE(lock.LoggedIn()) << c.What;
  }
}

TEST_F(LockFile, UnreachableFileAndUseBeforeLoginAreErrors) {
  TTdbLockFile lock(FFileSystem);
  EXPECT_EQ(ErrorCodeOf([&] { lock.LogIn(dwUtf8ToUtf16(FDir.Path() + "/no/T"), 6, false); }),
            kTdbeNoWriteAccess);
  EXPECT_EQ(ErrorCodeOf([&] { lock.LockTable(tltNone, tltRead, true); }), kTdbeLoginError);
  EXPECT_FALSE(lock.LockExclusive());
  int32_t from, to;
  EXPECT_FALSE(lock.ReadRecordMove(from, to));
}

TEST_F(LockFile, SlotCountBeyondTheFileIsCutBack) {
  // ItemCount 5 but 3 whole slots and a piece of a fourth: the file is cut
  // to 30 + 3 * 56 = 198 bytes before a slot is taken.
  std::vector<uint8_t> bytes(30 + 3 * 56 + 20, 0);
  TdwMemory::WriteInt32(bytes.data(), 0, static_cast<int32_t>(kTdbLockFileTag));
  TdwMemory::WriteInt16(bytes.data(), 4, 7);
  TdwMemory::WriteInt16(bytes.data(), 26, 5);
  TdwMemory::WriteInt64(bytes.data(), 30 + 56, 77);  // slot 1: a session long dead
  TdwMemory::WriteInt16(bytes.data(), 16, 3);        // its stale counts
  WriteFileBytes(NetPath(), bytes);
  auto a = Session(1);
  EXPECT_EQ(a->SessionDataPos(), 0);
  bytes = ReadFileBytes(NetPath());
  ASSERT_EQ(bytes.size(), 198u);
  EXPECT_EQ(HeaderWord(bytes, 26), 3);
  EXPECT_EQ(HeaderWord(bytes, 28), 1);
  EXPECT_EQ(HeaderWord(bytes, 16), 0);
  EXPECT_EQ(TdwMemory::ReadInt64(bytes.data(), 30 + 56), 0) << "the dead slot is cleared";
}

TEST_F(LockFile, NegativeSlotCountCountsAsNone) {
  std::vector<uint8_t> bytes(30, 0);
  TdwMemory::WriteInt32(bytes.data(), 0, static_cast<int32_t>(kTdbLockFileTag));
  TdwMemory::WriteInt16(bytes.data(), 4, 7);
  TdwMemory::WriteInt16(bytes.data(), 26, -4);
  WriteFileBytes(NetPath(), bytes);
  auto a = Session(1);
  EXPECT_EQ(a->SessionDataPos(), 0);
  EXPECT_EQ(HeaderWord(ReadFileBytes(NetPath()), 26), 1);
}

TEST_F(LockFile, ConflictingLocksOfLiveSessionsAreAnError) {
  auto a = Session(1);
  auto b = Session(2);
  ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
  // Damage: b's slot claims the write lock beside a's read lock.
  std::vector<uint8_t> bytes = ReadFileBytes(NetPath());
  bytes[30 + 56 + 49] = tltWrite;
  WriteFileBytes(NetPath(), bytes);
  TTdbLockFile c(FFileSystem);
  EXPECT_EQ(ErrorCodeOf([&] { c.LogIn(dwUtf8ToUtf16(Base()), 6, false); }), kTdbeNetworkError);
  EXPECT_FALSE(a->LockExclusive());
  tvl_test::HelperProcess prober({"lock", NetPath(), "0", "4"});
  EXPECT_EQ(prober.ReadLine(), "locked") << "the header lock is free again";
}

TEST_F(LockFile, DeadSessionIsSweptAndItsWriteCountsAsChange) {
  auto a = Session(1);
  int hijacks = 0;
  a->SetOnHijack([&](TTdbLockFile&) { ++hijacks; });
  {
    // A session whose handle goes away without logging out, as a crashed
    // process's does: its slot still claims the write lock.
    auto dead = Session(2);
    ASSERT_TRUE(dead->LockTable(tltNone, tltWrite, true));
    std::vector<uint8_t> bytes = ReadFileBytes(NetPath());
    dead.reset();                      // logs out properly ...
    WriteFileBytes(NetPath(), bytes);  // ... and the file forgets it did
  }
  EXPECT_FALSE(a->LockTable(tltNone, tltRead, true));
  const int64_t before = a->TableChangeCount();
  EXPECT_TRUE(a->LockTable(tltNone, tltRead, false)) << "granted after the sweep";
  EXPECT_EQ(hijacks, 1);
  EXPECT_EQ(Info(*a), "1 1 0 0 0 0 " + std::to_string(before + 1));
  EXPECT_TRUE(a->CheckUpdate()) << "the dead writer's changes must be re-read";
}

// A change of this session's locks or wishes that the file refuses to take
// (a failing disk, a share gone for a moment) would leave the file saying
// what it said before, for good: a write lock nobody holds, or a writer's
// wish that keeps every reader out. The session gives the file up instead;
// the others' next wait sweeps its slot, and it logs in afresh.
TEST_F(LockFile, AChangeOfLocksTheFileRefusesKeepsNobodyOut) {
  struct Case {
    const char* Name;
    TTdbTableLockType Held;
    // The other session's read lock keeps a writer waiting until its wait
    // gives up.
    bool OtherReads;
    std::function<void(TTdbLockFile&)> Change;
    // Counted from the change's first write; the writes before it succeed.
    int64_t FailingWrite;
  };
  const std::vector<Case> cases = {
      {"release of the write lock", tltWrite, false,
       [](TTdbLockFile& L) { L.UnlockTable(tltWrite, tltNone); }, 1},
      {"upgrade given back to a read lock", tltUpgrade, false,
       [](TTdbLockFile& L) { L.UnlockTable(tltUpgrade, tltRead); }, 1},
      {"a write lock granted", tltNone, false,
       [](TTdbLockFile& L) { L.LockTable(tltNone, tltWrite, true); }, 1},
      {"the wish of a writer, at the end of its wait", tltNone, true,
       [](TTdbLockFile& L) { L.LockTable(tltNone, tltWrite, false); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto subject = Session(1);
    auto reader = Session(2);
    if (c.Held != tltNone) {
      ASSERT_TRUE(subject->LockTable(tltNone, c.Held, true));
    }
    if (c.OtherReads) {
      ASSERT_TRUE(reader->LockTable(tltNone, tltRead, true));
    }
    tvl::os::ArmFault({tvl::os::FaultOperation::Write, c.FailingWrite, EIO, false, false});
    EXPECT_THROW(c.Change(*subject), ETdbEngine);
    tvl::os::DisarmFault();
    EXPECT_TRUE(subject->Abandoned());
    if (c.OtherReads) reader->UnlockTable(tltRead, tltNone);

    for (const TTdbTableLockType lock : {tltRead, tltWrite}) {
      EXPECT_TRUE(reader->LockTable(tltNone, lock, false)) << "the other session gets in";
      reader->UnlockTable(lock, tltNone);
    }
    subject = Session(1);
    EXPECT_TRUE(subject->LockTable(tltNone, tltWrite, true)) << "logged in afresh";
    subject->UnlockTable(tltWrite, tltNone);
    EXPECT_EQ(Info(*reader).substr(0, 12), "2 0 0 0 0 0 ");
  }
}

// A release writes the holder's slot, then the header with the raised
// change count. A holder that goes between the two (killed, or its header
// write refused) leaves a slot without the lock and a header still counting
// it at the old count: the sweep that finds it must announce the writes
// made under the lock, or the others keep reading the table as it was.
TEST_F(LockFile, AHolderGoneBetweenItsSlotAndTheHeaderStillAnnouncesItsWrites) {
  struct Case {
    const char* Name;
    TTdbTableLockType Held;
    TTdbTableLockType Kept;
  };
  const std::vector<Case> cases = {
      {"write lock released", tltWrite, tltNone},
      {"write lock given back to a read lock", tltWrite, tltRead},
      {"upgrade lock released", tltUpgrade, tltNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto holder = Session(1);
    auto reader = Session(2);
    ASSERT_TRUE(holder->LockTable(tltNone, c.Held, true));
    // The slot's write goes through, the header's is refused.
    tvl::os::ArmFault({tvl::os::FaultOperation::Write, 2, EIO, false, false});
    EXPECT_THROW(holder->UnlockTable(c.Held, c.Kept), ETdbEngine);
    tvl::os::DisarmFault();
    ASSERT_TRUE(holder->Abandoned());
    EXPECT_TRUE(reader->LockTable(tltNone, tltRead, false)) << "granted";
    EXPECT_TRUE(reader->CheckUpdate()) << "the holder's writes must be re-read";
    reader->UnlockTable(tltRead, tltNone);
  }
}

TEST_F(LockFile, LastLogoutKeepsTheFileWhileAnotherProcessHasItOpen) {
  auto a = Session(1);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  a->UnlockTable(tltWrite, tltNone);
  {
    tvl_test::HelperProcess opener({"open", NetPath()});
    ASSERT_EQ(opener.ReadLine(), "opened");
    a->LogOut();
    EXPECT_TRUE(FileExists(NetPath())) << "never deleted under an open handle";
  }
  auto b = Session(2);
  EXPECT_EQ(b->SessionCount(), 1);
  EXPECT_EQ(b->TableChangeCount(), 1) << "the same file, still counting";
}

TEST_F(LockFile, FileReplacedUnderItsNameIsNoticed) {
  auto a = Session(1);
  TdwFileSystemStream stream(dwUtf8ToUtf16(NetPath()), kFmOpenRead | kFmShareDenyNone, FFileSystem);
  EXPECT_TRUE(stream.IsFileAt(dwUtf8ToUtf16(NetPath())));
  a->LogOut();  // deletion refused: the stream has it open
  ASSERT_TRUE(FileExists(NetPath()));
  std::filesystem::remove(NetPath());
  EXPECT_FALSE(stream.IsFileAt(dwUtf8ToUtf16(NetPath())));
  WriteFileBytes(NetPath(), {1, 2, 3});
  EXPECT_FALSE(stream.IsFileAt(dwUtf8ToUtf16(NetPath())));
}

// Sessions logging in and out at once, the first creating the file and the
// last deleting it, must always meet in one file.
TEST_F(LockFile, ThreadsLoggingInAndOutAtOnceShareOneFile) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 25;
  std::barrier sync(kThreads);
  std::atomic<int> apart{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        TTdbLockFile lock(FFileSystem);
        lock.SetSessionId(t + 1);
        sync.arrive_and_wait();
        lock.LogIn(dwUtf8ToUtf16(Base()), 6, false);
        sync.arrive_and_wait();
        lock.CheckUpdate();  // reads the header
        if (lock.SessionCount() != kThreads) ++apart;
        sync.arrive_and_wait();
        lock.LogOut();
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(apart.load(), 0);
  // The last one out deletes the file unless a session logging out beside
  // it still has it open for a moment; a file left so counts nobody, and
  // the next session alone goes on in it and takes it along.
  auto next = Session(1);
  EXPECT_EQ(next->SessionCount(), 1);
  next->LogOut();
  EXPECT_FALSE(FileExists(NetPath()));
}

// ---------------------------------------------------------------------------
// Real processes

TEST_F(LockFile, MultiProcessReaderBlocksWriterAndWaitingWriterBlocksReaders) {
  auto a = Session(1);
  ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
  LockSessionProcess writer(Base(), 2);
  ASSERT_TRUE(writer.Ready()) << writer.FirstLine();
  writer.Send("lock 0 3 0");  // waits
  while (a->ReadLockWaiters() == 0)
    std::this_thread::yield();
  TTdbTableUsage u;
  a->GetLockInfo(u);
  EXPECT_EQ(u.WaitWriteCount, 1);

  LockSessionProcess reader(Base(), 3);
  ASSERT_TRUE(reader.Ready());
  EXPECT_EQ(reader.Ask("lock 0 1 1"), "refused") << "a waiting writer keeps new readers out";

  EXPECT_TRUE(a->UnlockTableIfRequired(tltRead, tltNone));
  EXPECT_EQ(writer.ReadLine(), "granted");
  EXPECT_EQ(reader.Ask("lock 0 1 1"), "refused");
  EXPECT_EQ(writer.Ask("unlock 3 0"), "ok");
  EXPECT_EQ(reader.Ask("lock 0 1 1"), "granted");
  EXPECT_EQ(Info(*a), "3 1 0 0 0 0 1");
}

TEST_F(LockFile, MultiProcessUpgradeWaitsForReaderAndCountsAsChange) {
  auto a = Session(1);
  ASSERT_TRUE(a->LockTable(tltNone, tltUpgrade, true));
  LockSessionProcess reader(Base(), 2);
  ASSERT_TRUE(reader.Ready());
  ASSERT_EQ(reader.Ask("lock 0 1 1"), "granted");
  const int64_t before = a->TableChangeCount();
  EXPECT_FALSE(a->LockTable(tltUpgrade, tltWrite, true)) << "three locks counted as two";
  EXPECT_EQ(reader.Ask("unlock 1 0"), "ok");
  ASSERT_TRUE(a->LockTable(tltUpgrade, tltWrite, true));
  EXPECT_EQ(a->TableChangeCount(), before + 1);
  EXPECT_EQ(reader.Ask("update"), "1");
}

TEST_F(LockFile, MultiProcessKilledSessionIsSweptAndItsLocksFreed) {
  auto a = Session(1);
  int hijacks = 0;
  a->SetOnHijack([&](TTdbLockFile&) { ++hijacks; });
  LockSessionProcess victim(Base(), 2);
  ASSERT_TRUE(victim.Ready());
  ASSERT_EQ(victim.Ask("lock 0 3 1"), "granted");
  ASSERT_EQ(victim.Ask("record 4"), "granted");
  victim.Kill();

  EXPECT_FALSE(a->LockTable(tltNone, tltWrite, true)) << "its counts stay until a sweep";
  EXPECT_TRUE(a->LockTable(tltNone, tltWrite, false));
  EXPECT_EQ(hijacks, 1);
  EXPECT_TRUE(a->LockRecord(4));
  EXPECT_EQ(a->SessionCount(), 1);
  EXPECT_EQ(Info(*a), "1 0 0 1 0 0 1");
}

// A workstation killed while it holds the write lock must stop the others no
// longer than until their first sweep, which a wait runs at its first
// refused try; and its changes must be announced, so that the survivor reads
// what it wrote rather than pages it cached before.
TEST_F(LockFile, MultiProcessKilledWriterIsRecognisedAtTheFirstSweep) {
  TTdbLockFile::SetTimings(5, 4000);  // the wait a workstation really makes
  auto a = Session(1);
  LockSessionProcess victim(Base(), 2);
  ASSERT_TRUE(victim.Ready()) << victim.FirstLine();
  ASSERT_EQ(victim.Ask("lock 0 3 1"), "granted");
  victim.Kill();

  const int64_t sweeps = a->Sweeps();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, false));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  RecordProperty("survivor_wait_ms", std::to_string(waited.count()));
  std::printf("the survivor waited %lld ms\n", static_cast<long long>(waited.count()));
  EXPECT_EQ(a->Sweeps() - sweeps, 1) << "granted right after the first sweep";
  EXPECT_TRUE(a->CheckUpdate()) << "the dead writer's changes are announced";
  EXPECT_EQ(Info(*a), "1 0 0 1 0 0 1");
}

// A session that only asks whether the table changed, waiting for no lock
// (a cursor before it walks), is told of a writer killed holding the
// upgrade or write lock as of one that released it: what that writer
// acknowledged under the lock is read afresh, not taken from pages cached
// before. A live writer's lock is no change yet.
TEST_F(LockFile, MultiProcessAKilledWritersLockIsAChangeWithoutAWait) {
  const struct {
    const char* Name;
    const char* Lock;
    bool Killed;
  } cases[] = {
      {"killed holding the write lock", "lock 0 3 1", true},
      {"killed holding the upgrade lock", "lock 0 2 1", true},
      {"alive holding the write lock", "lock 0 3 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = Session(1);
    LockSessionProcess writer(Base(), 2);
    ASSERT_TRUE(writer.Ready()) << writer.FirstLine();
    ASSERT_EQ(writer.Ask(c.Lock), "granted");
    if (c.Killed) writer.Kill();
    EXPECT_EQ(a->CheckUpdate(), c.Killed);
    EXPECT_EQ(a->SessionCount(), c.Killed ? 1 : 2);
  }
}

// A header lock held far longer than any live session holds it (a hung
// process, or a lock the network file system lost) ends every wait for it:
// an operation raises 104 and the session gives the file up, so that the
// others' sweep clears its slot; logging out, as a destructor does, raises
// nothing.
TEST_F(LockFile, MultiProcessHeaderLockHeldTooLongEndsTheWait) {
  struct Case {
    const char* Name;
    std::function<void(TTdbLockFile&)> Step;
    int16_t Code;  // raised; 0 for none
  };
  const std::vector<Case> cases = {
      {"waiting table lock", [](TTdbLockFile& L) { L.LockTable(tltRead, tltWrite, false); }, 104},
      {"release", [](TTdbLockFile& L) { L.UnlockTable(tltRead, tltNone); }, 104},
      {"record lock", [](TTdbLockFile& L) { L.LockRecord(3); }, 104},
      {"change test", [](TTdbLockFile& L) { L.CheckUpdate(); }, 104},
      {"exclusive", [](TTdbLockFile& L) { EXPECT_FALSE(L.LockExclusive()); }, 0},
      {"logout", [](TTdbLockFile& L) { L.LogOut(); }, 0},
  };
  TTdbLockFile::SetHeaderLockTimeout(50);
  auto other = Session(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = Session(2);
    ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
    ASSERT_TRUE(a->LockRecord(3));
    {
      tvl_test::HelperProcess holder({"lock", NetPath(), "0", "4"});
      ASSERT_EQ(holder.ReadLine(), "locked");
      EXPECT_EQ(ErrorCodeOf([&] { c.Step(*a); }), c.Code);
      EXPECT_FALSE(a->LoggedIn());
      EXPECT_EQ(ErrorCodeOf([&] { a->CheckUpdate(); }), kTdbeTableLocked)
          << "until it logs in again";
    }
    EXPECT_TRUE(other->LockTable(tltNone, tltWrite, false)) << "its read lock went with it";
    EXPECT_TRUE(other->LockRecord(3));
    EXPECT_EQ(Info(*other).substr(0, 12), "1 0 0 1 0 0 ");
    other->UnlockRecord(3);
    other->UnlockTable(tltWrite, tltNone);
    a.reset();
    a = Session(2);
    EXPECT_EQ(a->SessionCount(), 2) << "a session given up may log in again";
  }
}

TEST_F(LockFile, MultiProcessRecordLocks) {
  auto a = Session(1);
  LockSessionProcess other(Base(), 2);
  ASSERT_TRUE(other.Ready());
  EXPECT_EQ(other.Ask("record 7"), "granted");
  EXPECT_FALSE(a->LockRecord(7));
  EXPECT_TRUE(a->LockRecord(8));
  EXPECT_EQ(other.Ask("record 8"), "refused");
  EXPECT_EQ(other.Ask("unrecord 7"), "ok");
  EXPECT_TRUE(a->LockRecord(7));
  EXPECT_EQ(other.Ask("lock 0 3 1"), "granted");
  EXPECT_FALSE(a->LockRecord(9)) << "the other session writes";
}

TEST_F(LockFile, MultiProcessExclusiveRefusedWhileAnotherSessionLives) {
  auto a = Session(1);
  LockSessionProcess other(Base(), 2);
  ASSERT_TRUE(other.Ready());
  EXPECT_FALSE(a->LockExclusive());
  EXPECT_EQ(other.Ask("exclusive"), "refused");
  EXPECT_EQ(other.Ask("info"), "2 0 0 0 0 0 0") << "the header lock was left";
  EXPECT_EQ(other.Ask("logout"), "ok");
  EXPECT_TRUE(a->LockExclusive());
  a->UnlockExclusive();
  other.Kill();
  LockSessionProcess late(Base(), 3);
  ASSERT_TRUE(late.Ready());
  EXPECT_FALSE(a->LockExclusive());
}

// Eight processes take and release random table and record locks; a counter
// changed only under the write lock must not lose an increment, readers must
// never see it change, and at the end every count is back to nothing.
TEST_F(LockFile, MultiProcessStressKeepsCountsConsistent) {
  constexpr int kProcesses = 8;
  const std::string counter = FDir.Path() + "/counter";
  WriteFileBytes(counter, {0, 0, 0, 0});
  auto observer = Session(100);
  std::vector<std::unique_ptr<LockSessionProcess>> procs;
  for (int i = 0; i < kProcesses; ++i) {
    procs.push_back(std::make_unique<LockSessionProcess>(Base(), i + 1));
    ASSERT_TRUE(procs.back()->Ready());
  }
  for (auto& p : procs)
    p->Send("stress 2500 " + counter);
  int64_t writes = 0;
  for (auto& p : procs) {
    std::string answer = p->ReadLine();
    ASSERT_EQ(answer.rfind("done ", 0), 0u) << answer;
    writes += std::stoll(answer.substr(5));
  }
  std::vector<uint8_t> bytes = ReadFileBytes(counter);
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(TdwMemory::ReadInt32(bytes.data(), 0), writes);
  EXPECT_GT(writes, 0);
  TTdbTableUsage u;
  observer->GetLockInfo(u);
  EXPECT_EQ(u.UserCount, kProcesses + 1);
  EXPECT_EQ(u.ReadCount + u.UpgradeCount + u.WriteCount + u.WaitCount + u.WaitWriteCount, 0);
  for (const TTdbUserLockInfo& info : u.UserInfo)
    EXPECT_EQ(info.TableLock, 0);
  for (auto& p : procs)
    EXPECT_EQ(p->Ask("logout"), "ok");
  EXPECT_EQ(Info(*observer).substr(0, 12), "1 0 0 0 0 0 ");
}

}  // namespace

namespace {

// Counts the bytes written through it, to see what a statement's end costs.
class TWriteCountingFileSystem : public TdwOSFileSystem {
 public:
  int32_t FileWrite(int32_t Handle, int64_t Pos, std::span<const std::byte> Data) override {
    ++Writes;
    return TdwOSFileSystem::FileWrite(Handle, Pos, Data);
  }
  int32_t Writes = 0;
};

}  // namespace

// At a statement's end under the write lock, the slot is written only when
// the record lock the file shows is no longer this session's, and the move
// file only when records moved; what another session reads stays the same.
TEST_F(LockFile, StatementEndWritesOnlyWhatChanged) {
  struct Case {
    const char* Name;
    std::function<void(TTdbLockFile&)> Statement;
    bool Writes;
    int32_t EditSeenByOthers;
  };
  const std::vector<Case> cases = {
      {"nothing", [](TTdbLockFile&) {}, false, 0},
      {"lock given up again",
       [](TTdbLockFile& L) {
         ASSERT_TRUE(L.LockRecord(8));
         L.UnlockRecord(8);
       },
       false, 0},
      {"lock moved and given up",
       [](TTdbLockFile& L) {
         ASSERT_TRUE(L.LockRecord(8));
         L.SwitchRecordLock(8, 3);
         L.UnlockRecord(3);
       },
       false, 0},
      {"lock kept", [](TTdbLockFile& L) { ASSERT_TRUE(L.LockRecord(8)); }, true, 8},
      {"record moved", [](TTdbLockFile& L) { L.AddRecordMove(9, 2); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWriteCountingFileSystem fs;
    TTdbLockFile a(fs);
    a.SetSessionId(1);
    a.SetSessionName(u"a");
    a.LogIn(dwUtf8ToUtf16(Base()), 6, false);
    auto other = Session(2);
    ASSERT_TRUE(a.LockTable(tltNone, tltWrite, true));
    c.Statement(a);
    const int32_t before = fs.Writes;
    a.FlushRecordMoves();
    EXPECT_EQ(fs.Writes > before, c.Writes);

    TTdbTableUsage usage;
    other->GetLockInfo(usage);
    ASSERT_EQ(usage.UserInfo.size(), 2u);
    EXPECT_EQ(usage.UserInfo[0].EditRecNo, c.EditSeenByOthers);
    int32_t from = 0, to = 0;
    EXPECT_EQ(other->ReadRecordMove(from, to), c.Name == std::string("record moved"));
    if (c.EditSeenByOthers != 0) a.UnlockRecord(c.EditSeenByOthers);
    a.UnlockTable(tltWrite, tltNone);
    a.LogOut();
  }
}
