#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Clock.h"
#include "tests/engine/core/CompoundFixture.h"

namespace tdb::compound_test {
namespace {

// Sleeps of the lock retries pass at once, so that giving up takes no time.
class CompoundLocks : public CompoundTest {
 protected:
  tvl::os::ManualClock FClock;
  tvl::os::ScopedClock FScopedClock{FClock};
};

TEST_F(CompoundLocks, BracketsOfClientsInOneThread) {
  auto a = Fs(true);
  auto b = Fs();
  ASSERT_EQ(a->Impl(), b->Impl());  // one implementation, two clients
  // A writer may nest reads and writes; nobody else may bracket meanwhile.
  ASSERT_TRUE(a->BeginWrite());
  EXPECT_TRUE(a->BeginRead());
  EXPECT_TRUE(a->BeginWrite());
  EXPECT_FALSE(b->BeginRead());
  EXPECT_FALSE(b->BeginWrite());
  a->EndWrite();
  a->EndRead();
  a->EndWrite();
  // Readers share; a writer waits for every other reader.
  ASSERT_TRUE(a->BeginRead());
  EXPECT_TRUE(b->BeginRead());
  EXPECT_FALSE(b->BeginWrite());
  b->EndRead();
  EXPECT_FALSE(b->BeginWrite());  // a still reads
  a->EndRead();
  EXPECT_TRUE(b->BeginWrite());
  b->EndWrite();
  // Refused brackets make the operations fail with 32.
  ASSERT_TRUE(a->BeginRead());
  EXPECT_EQ(b->CreateFile(u"x.dat"), -1);
  EXPECT_EQ(b->GetLastError(), 32);
  a->EndRead();
  int32_t h = b->CreateFile(u"x.dat");
  ASSERT_GE(h, 0);
  EXPECT_EQ(b->FileWrite(h, 0, TextBytes("from b")), 6);
  b->CloseFile(h);
  // The clients see one container; closing one leaves the other working.
  EXPECT_EQ(GetFile(*a, u"x.dat"), "from b");
  b->Close();
  PutFile(*a, u"y.dat", "from a");
  EXPECT_EQ(GetFile(*a, u"y.dat"), "from a");
}

TEST_F(CompoundLocks, UnbalancedEndsRaise) {
  auto fs = Fs(true);
  struct Case {
    bool Write;
    const char16_t* Message;
  } const cases[] = {{false, u"EndRead without BeginRead called."},
                     {true, u"EndWrite without BeginWrite called."}};
  for (const Case& c : cases) {
    try {
      c.Write ? fs->EndWrite() : fs->EndRead();
      ADD_FAILURE() << "no exception";
    } catch (const EdwCompoundFileError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  PutFile(*fs, u"a.dat", "still usable");
  EXPECT_EQ(GetFile(*fs, u"a.dat"), "still usable");
}

TEST_F(CompoundLocks, ClosingWithAnOpenBracketRaisesAndReleasesTheContainer) {
  auto fs = Fs(true);
  PutFile(*fs, u"a.dat", "a");
  ASSERT_TRUE(fs->BeginWrite());
  try {
    fs->Close();
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Closing compound file with active lock.");
  }
  EXPECT_FALSE(fs->IsOpen());
  // Nothing stays locked: a writer of its own gets in at once.
  auto other = Fs(false, false);
  EXPECT_TRUE(other->BeginWrite());
  other->EndWrite();
  EXPECT_EQ(GetFile(*other, u"a.dat"), "a");
}

TEST_F(CompoundLocks, ReleaseThreadGivesUpTheWriteLockAndWritesTheTiles) {
  auto fs = Fs(true);
  const int32_t counter = DiskInt32(24);
  int32_t h = fs->CreateFile(u"a.dat");
  ASSERT_EQ(fs->FileWrite(h, 0, TextBytes("written")), 7);
  // The handle stays open; the idle process lets go all the same.
  EXPECT_TRUE(
      Eventually([&] { return fs->Impl()->PhysicalLockType() == TdwPhysicalLockType::pltNone; }));
  EXPECT_EQ(DiskInt32(24), counter + 1);
  auto other = Fs(false, false);
  EXPECT_EQ(GetFile(*other, u"a.dat"), "written");
  fs->CloseFile(h);
}

TEST_F(CompoundLocks, TilesWrittenUnderAnotherWriteBracketSurviveTheLastClose) {
  {
    auto fs = Fs(true);
    ASSERT_TRUE(fs->BeginWrite());
    // The file's object goes with its last handle while the bracket keeps
    // the release step from writing anything.
    PutFile(*fs, u"a.dat", Pattern(10000));
    fs->EndWrite();
  }
  auto fs = Fs();
  EXPECT_EQ(GetFile(*fs, u"a.dat"), Pattern(10000));
}

// The catalog's unlock thread flushes one table while the session's thread
// opens others through the same file system; every new handle may move the
// table of handles under the writer.
TEST_F(CompoundLocks, OneThreadWritesWhileAnotherOpensAndCreatesFiles) {
  auto fs = Fs(true);
  const int32_t h = fs->CreateFile(u"written.dat");
  ASSERT_GE(h, 0);
  std::atomic<bool> opened{false};
  std::atomic<int32_t> shortWrites{0};
  std::thread writer([&] {
    for (int32_t i = 0; i < 200 || !opened.load(); ++i)
      if (fs->FileWrite(h, 0, TextBytes("steady")) != 6) ++shortWrites;
  });
  for (int32_t i = 0; i < 300; ++i) {
    const std::u16string name = u"f" + dwUtf8ToUtf16(std::to_string(i)) + u".dat";
    PutFile(*fs, name, Pattern(100, static_cast<unsigned>(i)));
    const int32_t again = fs->OpenFile(name, 0);
    EXPECT_GE(again, 0);
    fs->CloseFile(again);
  }
  opened = true;
  writer.join();
  EXPECT_EQ(shortWrites.load(), 0);
  EXPECT_EQ(GetFile(*fs, u"written.dat"), "steady");
  for (int32_t i = 0; i < 300; i += 37)
    EXPECT_EQ(GetFile(*fs, u"f" + dwUtf8ToUtf16(std::to_string(i)) + u".dat"),
              Pattern(100, static_cast<unsigned>(i)));
  fs->CloseFile(h);
}

TEST_F(CompoundLocks, FileSystemWithoutSharingCompetesLikeAnotherProcess) {
  auto a = Fs(true);
  auto b = Fs(false, false);
  ASSERT_NE(a->Impl(), b->Impl());
  ASSERT_TRUE(a->BeginRead());
  EXPECT_TRUE(b->BeginRead());  // readers take bytes of their own
  b->EndRead();
  EXPECT_FALSE(b->BeginWrite());
  a->EndRead();
  // a keeps its read lock until its release thread runs.
  EXPECT_TRUE(Eventually([&] {
    bool granted = b->BeginWrite();
    if (granted) b->EndWrite();
    return granted;
  }));
}

TEST_F(CompoundLocks, MultiProcessFailedWriteLockKeepsTheReadLock) {
  Fs(true)->Close();
  auto reader = Helper({"read"});
  ASSERT_EQ(reader.ReadLine(), "reading");
  auto fs = Fs();
  ASSERT_TRUE(fs->BeginRead());
  EXPECT_FALSE(fs->BeginWrite());
  // Reads of the client go on under a lock of their own.
  EXPECT_EQ(fs->Impl()->PhysicalLockType(), TdwPhysicalLockType::pltRead);
  EXPECT_TRUE(fs->BeginRead());
  fs->EndRead();
  fs->EndRead();
}

TEST_F(CompoundLocks, MultiProcessTenReadersShareAndAnEleventhGivesUp) {
  // Opening reads the header under a read lock: it comes first.
  auto fs = Fs(true);
  std::vector<std::unique_ptr<tvl_test::HelperProcess>> readers;
  for (int i = 0; i < 10; ++i) {
    readers.push_back(std::make_unique<tvl_test::HelperProcess>(
        "tdb_compoundhelper", std::vector<std::string>{"read", Path()}));
    ASSERT_EQ(readers.back()->ReadLine(), "reading") << i;
  }
  EXPECT_FALSE(fs->BeginRead());
  EXPECT_FALSE(fs->BeginWrite());
  EXPECT_EQ(GetFile(*fs, u"a.dat"), "<cannot open>");
  EXPECT_EQ(fs->GetLastError(), 32);
  readers[4]->Kill();
  ASSERT_TRUE(fs->BeginRead());
  EXPECT_EQ(fs->Impl()->PhysicalLockType(), TdwPhysicalLockType::pltRead);
  fs->EndRead();
  EXPECT_FALSE(fs->BeginWrite());  // the nine others still read
}

TEST_F(CompoundLocks, MultiProcessWriterExcludesReadersAndWriters) {
  auto fs = Fs(true);
  auto writer = Helper({"write"});
  ASSERT_EQ(writer.ReadLine(), "writing");
  EXPECT_FALSE(fs->BeginRead());
  EXPECT_FALSE(fs->BeginWrite());
  // Another process cannot even read the header meanwhile.
  auto reader = Helper({"read"});
  EXPECT_EQ(reader.ReadLine(), "error Cannot lock file " + Path() + ".");
  writer.Kill();
  EXPECT_TRUE(fs->BeginRead());
  fs->EndRead();
}

TEST_F(CompoundLocks, MultiProcessWritesAreSeenWithinTheReleasePeriod) {
  auto fs = Fs(true);
  PutFile(*fs, u"x.dat", "old");
  EXPECT_EQ(GetFile(*fs, u"x.dat"), "old");  // now cached here
  {
    auto writer = Helper({"put", "x.dat", "new"});
    ASSERT_EQ(writer.ReadLine(), "written");
    // The other process let go of its write lock and wrote its tiles; this
    // one drops what it cached because the change counter moved.
    EXPECT_TRUE(Eventually([&] { return GetFile(*fs, u"x.dat") == "new"; }));
  }
  PutFile(*fs, u"y.dat", "mine");
  auto reader = Helper({"get", "y.dat"});
  EXPECT_EQ(reader.ReadLine(), "mine");
}

}  // namespace
}  // namespace tdb::compound_test
