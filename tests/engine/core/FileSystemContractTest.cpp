/*
 * Runs the shared file system contract suite against the operating-system file system, then tests
 * behaviour of its own: name resolution, spellings in another case, sharing, handle lifetime,
 * copies that fail and use from several threads. A factory owns a temporary directory and hands
 * out a file system based on it. The tests often work on both sides, preparing or checking entries
 * directly on disk and asking for them through the file system, or the reverse. Many refusals are
 * checked in two steps, the return value and then GetLastError, which has to be read before
 * another call can replace it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Error.h"
#include "tests/TempDir.h"
#include "tests/engine/core/FileSystemContract.h"

namespace fs = std::filesystem;
using namespace tdb;
using namespace tdb::contract;

namespace {

// The operating-system file system over a fresh temporary directory.
class OsFileSystemFactory : public FileSystemFactory {
 public:
  std::unique_ptr<TdwFileSystem> Create() override {
    // The fixture's SetUp asserts the same condition first, so its tests stop before a null file
    // system could be dereferenced.
    if (FDir.empty()) return nullptr;
    auto fileSystem = std::make_unique<TdwOSFileSystem>();
    fileSystem->SetBaseDirectory(dwUtf8ToUtf16(FDir));
    return fileSystem;
  }

  std::string DiskPath(std::u16string_view Name) override {
    // The name is taken relative to the directory and its case is not resolved: "sub\a.dat"
    // becomes FDir + "/sub/a.dat" once the separators are turned.
    std::string path = FDir + "/" + dwUtf16ToUtf8(Name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }

  const std::string& Dir() const { return FDir; }

 private:
  // FTemp has to stay declared before FDir: members are initialised in declaration order, and FDir
  // reads its path from FTemp.
  tvl_test::TempDir FTemp{"tdb_fs"};
  const std::string FDir = FTemp.Path();
};

}  // namespace

namespace tdb::contract {
// The instantiation name becomes a prefix of the test names, so these runs can be selected with a
// filter on "Os/".
INSTANTIATE_TYPED_TEST_SUITE_P(Os, FileSystemContract, ::testing::Types<OsFileSystemFactory>);
}  // namespace tdb::contract

namespace {

class OsFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests may use FFs
    // unchecked.
    ASSERT_FALSE(FFactory.Dir().empty());
    FFs = FFactory.Create();
  }
  // The unchecked cast holds because OsFileSystemFactory::Create makes exactly this type.
  TdwOSFileSystem& Fs() { return static_cast<TdwOSFileSystem&>(*FFs); }
  // The result goes straight to the system, so Name needs forward slashes and the exact case on
  // disk.
  std::string Path(const std::string& Name) const { return FFactory.Dir() + "/" + Name; }
  void WriteDisk(const std::string& Name, const std::string& Content) const {
    // The temporary stream is closed at the end of the statement, so the content is complete for
    // the next call.
    std::ofstream(Path(Name), std::ios::binary) << Content;
  }

  // Members are destroyed in reverse order, so the file system goes before the factory that owns
  // its directory.
  OsFileSystemFactory FFactory;
  std::unique_ptr<TdwFileSystem> FFs;
};

// Fails every read from FailAt on with an I/O device error.
class FailingReadFileSystem : public TdwOSFileSystem {
 public:
  explicit FailingReadFileSystem(int64_t FailAt) : FFailAt(FailAt) {}
  int32_t FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) override {
    // The end of the request counts, not its start or the bytes the file holds. With FailAt 5000,
    // 4096 bytes at 0 pass, but 4096 bytes at 4096 would end at 8192 and fail. A read ending
    // exactly at FailAt still passes.
    if (Pos + static_cast<int64_t>(Data.size()) > FFailAt) {
      SetLastError(tvl::os::kErrorIoDevice);
      return -1;
    }
    return TdwOSFileSystem::FileRead(Handle, Pos, Data);
  }

 private:
  int64_t FFailAt;
};

TEST_F(OsFileSystem, NamesResolveAgainstTheBaseDirectory) {
  TdwOSFileSystem other;
  EXPECT_EQ(other.ExpandFileName(u"x\\a.dat"), u"x\\a.dat");  // no base: as given
  other.SetBaseDirectory(u"C:\\Data");
  EXPECT_EQ(other.GetBaseDirectory(), u"C:\\Data");
  // Relative names are joined to the base and their dots resolved, so "..\x.tdbt" climbs from
  // C:\Data to C:\. Names that start with a backslash or a drive come back unchanged.
  struct Case {
    std::u16string_view Name, Expanded;
  } const cases[] = {
      {u"..\\x.tdbt", u"C:\\x.tdbt"},
      {u"\\x.tdbt", u"\\x.tdbt"},
      {u"D:\\y", u"D:\\y"},
      {u".\\a.dat", u"C:\\Data\\a.dat"},
      {u"sub\\a.dat", u"C:\\Data\\sub\\a.dat"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(other.ExpandFileName(c.Name), c.Expanded) << Utf8(c.Name);
  // A drive names nothing on this system.
  EXPECT_EQ(other.CreateFile(u"a.dat"), -1);
  EXPECT_EQ(other.GetLastError(), 3);

  other.SetPageSize(512);
  // The request for 512 has no effect: the page size stays 8192.
  EXPECT_EQ(other.PageSize(), 8192);
  EXPECT_TRUE(other.SupportsExclusiveFiles());
  EXPECT_EQ(other.Clear(), 0);

  // Climbing out of the base and back in reaches the same file.
  std::u16string dirName = dwUtf8ToUtf16(fs::path(FFactory.Dir()).filename().string());
  PutFile(*FFs, u"..\\" + dirName + u"\\a.dat", "abc");
  EXPECT_EQ(GetFile(*FFs, u"a.dat"), "abc");
}

TEST_F(OsFileSystem, ExactNameIsPreferredOverAnotherCase) {
  // The test needs a case-sensitive volume; on another, the second write would replace the first
  // file's content.
  WriteDisk("a.dat", "lower");
  WriteDisk("A.DAT", "upper");
  EXPECT_EQ(GetFile(*FFs, u"a.dat"), "lower");
  EXPECT_EQ(GetFile(*FFs, u"A.DAT"), "upper");
  // Neither file is spelled this way, so the order decides: 'A' (0x41) sorts before 'a' (0x61),
  // which puts A.DAT first.
  EXPECT_EQ(GetFile(*FFs, u"a.Dat"), "upper");  // the first in byte order
  EXPECT_EQ(ListNames(*FFs, u"A.dat"), (std::vector<std::string>{"A.DAT", "a.dat"}));
}

// The direct answer must be the listing's for every kind of name: spellings
// in another case, directories (also one whose name differs only in case
// from a file), symbolic links, patterns and misses.
TEST_F(OsFileSystem, FileExistsAnswersAsTheListingDoes) {
  WriteDisk("Motor.dat", "m");
  fs::create_directory(Path("Sub"));
  WriteDisk("Sub/Inner.DAT", "i");
  // The directory matches the name "Both" exactly, yet the answer must be true, because the file
  // BOTH matches it in another case.
  fs::create_directory(Path("Both"));
  WriteDisk("BOTH", "file beside a directory of the same name in another case");
  WriteDisk("Árvíz.dat", "hu");
  // A link to a file counts as a file and a link to a directory does not; a link whose target is
  // missing still counts as existing.
  fs::create_symlink("Motor.dat", Path("link.dat"));
  fs::create_symlink("Sub", Path("dirlink"));
  fs::create_symlink("missing", Path("dangling.dat"));
  struct Case {
    std::u16string_view Name;
    bool Exists;
  } const cases[] = {
      {u"Motor.dat", true},      {u"MOTOR.DAT", true},
      {u"sub\\inner.dat", true}, {u"SUB\\Inner.DAT", true},
      {u"Sub", false},           {u"Sub\\", false},
      {u"Both", true},           {u"both", true},
      {u"áRVÍZ.DAT", true},      {u"link.dat", true},
      {u"LINK.DAT", true},       {u"dirlink", false},
      {u"dangling.dat", true},   {u"*.dat", true},
      {u"*.xyz", false},         {u"M?tor.dat", true},
      {u"missing.dat", false},   {u"nodir\\a.dat", false},
      {u"Motor.dat\\", false},   {u"Sub\\missing.dat", false},
  };
  // Asked one by one, and all within one scope of name look-ups, whose
  // listings serve every miss after the first.
  for (const bool scoped : {false, true}) {
    // The optional lets one loop body serve both passes: it stays empty in the first and holds the
    // scope open for all cases in the second.
    std::optional<TdwNameLookups> lookups;
    if (scoped) lookups.emplace();
    for (const Case& c : cases) {
      EXPECT_EQ(Fs().FileExists(c.Name), c.Exists) << Utf8(c.Name) << (scoped ? " scoped" : "");
      // Saved now because the base-class call below may set the last error itself.
      const int32_t error = Fs().GetLastError();
      // The qualified call bypasses virtual dispatch and runs the base class's own version, whose
      // answer and error on a miss are the reference.
      EXPECT_EQ(Fs().TdwFileSystem::FileExists(c.Name), c.Exists) << Utf8(c.Name);
      if (!c.Exists) {
        EXPECT_EQ(error, Fs().GetLastError()) << Utf8(c.Name);
      }
    }
  }
  // A hit leaves the last error as it was.
  Fs().SetLastError(0);
  EXPECT_TRUE(Fs().FileExists(u"motor.dat"));
  EXPECT_EQ(Fs().GetLastError(), 0);
}

// A scope of name look-ups lists a directory once, at its first miss: the
// names this thread makes, moves and deletes afterwards are still answered
// as they are on disk, under any spelling.
TEST_F(OsFileSystem, NameLookupsSeeTheNamesTheirThreadChanges) {
  WriteDisk("Motor.dat", "m");
  WriteDisk("Coil.dat", "c");
  const TdwNameLookups lookups;
  // This miss has to come before the changes. Otherwise the listing would be taken afterwards and
  // show them anyway, and the test would prove nothing.
  EXPECT_FALSE(Fs().FileExists(u"new.dat"));  // the listing is taken
  const int32_t created = Fs().CreateFile(u"New.dat");
  ASSERT_GE(created, 0);
  Fs().CloseFile(created);
  // The old name is given in another case than on disk, as in the delete below, so the scope must
  // forget the real entry and not just the spelling passed in.
  ASSERT_TRUE(Fs().RenameFile(u"motor.dat", u"Engine.dat"));
  ASSERT_TRUE(Fs().DeleteFile(u"COIL.DAT"));
  struct Case {
    std::u16string_view Name;
    bool Exists;
  } const cases[] = {
      {u"NEW.DAT", true},    {u"new.dat", true},    {u"ENGINE.DAT", true}, {u"engine.dat", true},
      {u"Motor.dat", false}, {u"MOTOR.DAT", false}, {u"coil.dat", false},  {u"Coil.dat", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fs().FileExists(c.Name), c.Exists) << Utf8(c.Name);
}

TEST_F(OsFileSystem, SharingOtherThanDenyNoneIsExclusive) {
  PutFile(*FFs, u"a.dat", "x");
  for (int32_t share : {0x00, kFmShareDenyWrite, kFmShareDenyRead}) {
    int32_t first = FFs->OpenFile(u"a.dat", kFmOpenRead | share);
    ASSERT_TRUE(TdwFileSystem::IsValidHandle(first)) << share;
    // This open denies nothing itself, so the refusal can only come from the share mode of the
    // first handle.
    EXPECT_EQ(FFs->OpenFile(u"a.dat", kFmOpenRead | kFmShareDenyNone), -1) << share;
    EXPECT_EQ(FFs->GetLastError(), 32);
    // Without this close, the next round's first open would be refused as well.
    FFs->CloseFile(first);
  }
  // No handle is open any more, so the refusal is due to the access value 3 and gives another
  // error than a sharing conflict.
  EXPECT_EQ(FFs->OpenFile(u"a.dat", 3 | kFmShareDenyNone), -1);
  EXPECT_EQ(FFs->GetLastError(), 87);
}

TEST_F(OsFileSystem, OpenFilesCannotBeDeletedOrRenamed) {
  PutFile(*FFs, u"a.dat", "keep");
  // Even a handle that denies nothing to others must block deleting and renaming.
  int32_t h = FFs->OpenFile(u"a.dat", kFmOpenRead | kFmShareDenyNone);
  ASSERT_TRUE(TdwFileSystem::IsValidHandle(h));
  EXPECT_FALSE(FFs->DeleteFile(u"a.dat"));
  EXPECT_EQ(FFs->GetLastError(), 32);
  EXPECT_FALSE(FFs->RenameFile(u"a.dat", u"b.dat"));
  EXPECT_EQ(FFs->GetLastError(), 32);
  FFs->CloseFile(h);
  EXPECT_EQ(GetFile(*FFs, u"a.dat"), "keep");
  // The same calls succeed once the handle is closed, so it was the only obstacle.
  EXPECT_TRUE(FFs->RenameFile(u"a.dat", u"b.dat"));
  EXPECT_TRUE(FFs->DeleteFile(u"b.dat"));
}

TEST_F(OsFileSystem, MultiProcessOpenFileCannotBeDeleted) {
  PutFile(*FFs, u"a.dat", "keep");
  HelperProcess holder({"open", Path("a.dat")});
  // Waiting for this line makes sure the other process holds the file before the delete is tried.
  ASSERT_EQ(holder.ReadLine(), "opened");
  EXPECT_FALSE(FFs->DeleteFile(u"a.dat"));
  EXPECT_EQ(FFs->GetLastError(), 32);
  // The holder gets no chance to close the file itself; its hold must end with the process.
  holder.Kill();
  EXPECT_TRUE(FFs->DeleteFile(u"a.dat"));
}

TEST_F(OsFileSystem, ShortReadLeavesEndOfFileNotAStaleLockViolation) {
  PutFile(*FFs, u"a.dat", "x");
  int32_t h = FFs->OpenFile(u"a.dat", kFmOpenRead | kFmShareDenyNone);
  std::string buffer(4, '-');
  auto data = std::as_writable_bytes(std::span(buffer));
  // An old error is planted so that the 38 below can only come from the short read, which gets one
  // byte of the four asked for.
  FFs->SetLastError(33);
  EXPECT_EQ(FFs->FileRead(h, 0, data), 1);
  EXPECT_EQ(FFs->GetLastError(), 38);
  FFs->SetLastError(1234);
  EXPECT_EQ(FFs->FileRead(h, 0, data.first(1)), 1);
  EXPECT_EQ(FFs->GetLastError(), 1234);  // a complete read leaves it alone
  // A negative position gives 0, not a negative result, so only the last error tells it from an
  // empty read.
  EXPECT_EQ(FFs->FileRead(h, -1, data), 0);
  EXPECT_EQ(FFs->GetLastError(), 131);
  FFs->CloseFile(h);
}

TEST_F(OsFileSystem, UnknownAndClosedHandlesAreRefused) {
  PutFile(*FFs, u"a.dat", "x");
  int32_t closed = FFs->OpenFile(u"a.dat", kFmOpenRead | kFmShareDenyNone);
  FFs->CloseFile(closed);
  // Opened right after the close, when a reused number would make the stale handle below reach a
  // live file.
  int32_t open = FFs->OpenFile(u"a.dat", kFmOpenRead | kFmShareDenyNone);
  EXPECT_NE(open, closed);  // a closed handle is not handed out again at once
  std::string buffer(1, '-');
  for (int32_t h : {closed, 987654, -1}) {
    SCOPED_TRACE(h);
    EXPECT_LT(FFs->FileRead(h, 0, std::as_writable_bytes(std::span(buffer))), 0);
    EXPECT_EQ(FFs->GetLastError(), 6);
    EXPECT_LT(FFs->FileWrite(h, 0, TextBytes("y")), 0);
    EXPECT_EQ(FFs->LockFile(h, 0, 1, true), -1);
    try {
      // Unlike reads and writes, the size calls report a bad handle by raising, and the message
      // carries the error code.
      FFs->GetFileSize(h);
      ADD_FAILURE() << "no exception";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message(), u"Windows cannot determine file size (6).");
    }
    EXPECT_THROW(FFs->SetFileSize(h, 0), EInOutError);
    // Closing a handle that is not open must pass without an exception.
    FFs->CloseFile(h);
  }
  FFs->CloseFile(open);
}

TEST_F(OsFileSystem, CopyFileThatMeetsAReadErrorFails) {
  // The limit of 5000 lies inside the 10000 bytes, so the copy cannot finish, whatever the size of
  // its reads.
  PutFile(*FFs, u"src.dat", Pattern(10000));
  FailingReadFileSystem failing(5000);
  failing.SetBaseDirectory(dwUtf8ToUtf16(FFactory.Dir()));
  EXPECT_FALSE(failing.CopyFile(u"src.dat", u"dst.dat"));
  // The code of the failed read must still be the last error when CopyFile returns.
  EXPECT_EQ(failing.GetLastError(), tvl::os::kErrorIoDevice);
}

TEST_F(OsFileSystem, CopyFromThatMeetsAReadErrorRaises) {
  PutFile(*FFs, u"big.dat", Pattern(70000));
  FailingReadFileSystem failing(40000);
  failing.SetBaseDirectory(dwUtf8ToUtf16(FFactory.Dir()));
  // The target gets a temporary directory of its own, apart from the source's.
  OsFileSystemFactory targetFactory;
  std::unique_ptr<TdwFileSystem> target = targetFactory.Create();
  try {
    target->CopyFrom(failing, u"", u"");
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    // The exception names the file that could not be read and carries the code set by the failing
    // read.
    EXPECT_EQ(e.Message(), u"Cannot read file \"big.dat\".");
    EXPECT_EQ(e.ErrorCode, tvl::os::kErrorIoDevice);
  }
}

TEST_F(OsFileSystem, CopyFromLeavesSymbolicLinksBehind) {
  OsFileSystemFactory outside;
  std::ofstream(outside.Dir() + "/secret.dat") << "secret";
  fs::create_directory(Path("src"));
  fs::create_directory(Path("src/in"));
  std::ofstream(Path("src/in/x.dat")) << "x";
  fs::create_directory_symlink(outside.Dir(), Path("src/out"));
  fs::create_symlink(outside.Dir() + "/secret.dat", Path("src/link.dat"));

  TdwFindFileRec rec;
  ASSERT_TRUE(FFs->FindFirstFile(u"src\\out", kFaDirectory, rec));
  // The listing shows the link with both attributes, which sets it apart from a real directory.
  EXPECT_EQ(rec.Attr, kFaDirectory | kFaSymLink);
  FFs->FindFileClose(rec);

  ASSERT_TRUE(FFs->CreateDir(u"Copy"));
  FFs->CopyFrom(*FFs, u"src", u"Copy");
  // Neither "out" nor "link.dat" may appear, as a link or as a copy of what it points to.
  EXPECT_EQ(Tree(*FFs, u"Copy"), (std::vector<std::string>{"in\\", "in\\x.dat=x"}));
  EXPECT_TRUE(fs::exists(outside.Dir() + "/secret.dat"));
}

TEST_F(OsFileSystem, HandlesServeSeveralThreads) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Atomic because the threads count their failures at the same time.
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      // Each thread has its own file, so what they share is the file system object and its
      // handles.
      std::u16string name = u"t" + dwUtf8ToUtf16(std::to_string(t)) + u".dat";
      int32_t created = FFs->CreateFile(name);
      FFs->CloseFile(created);
      for (int i = 0; i < 100; ++i) {
        int32_t h = FFs->OpenFile(name, kFmOpenReadWrite | kFmShareDenyNone);
        // Thread 3 writes "3007" at offset 7 in round 7. The next round's text overlaps it from
        // offset 8, so reading back must show the newest bytes.
        std::string text = std::to_string(t * 1000 + i);
        std::string back(text.size(), '-');
        // The operands of || run left to right, so the write is finished before the read that
        // checks it.
        if (FFs->FileWrite(h, i, TextBytes(text)) != static_cast<int32_t>(text.size()) ||
            FFs->FileRead(h, i, std::as_writable_bytes(std::span(back))) !=
                static_cast<int32_t>(back.size()) ||
            back != text)
          ++failures;
        FFs->CloseFile(h);
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(OsFileSystem, ClosingAHandleEndsAReadLoopOnAnotherThreadWithAnError) {
  PutFile(*FFs, u"a.dat", Pattern(4096));
  const int32_t h = FFs->OpenFile(u"a.dat", kFmOpenRead | kFmShareDenyNone);
  ASSERT_GE(h, 0);
  std::atomic<bool> started = false;
  std::promise<int32_t> last;
  std::future<int32_t> ended = last.get_future();
  std::thread reader([&] {
    std::vector<std::byte> buffer(4096);
    int32_t result = 0;
    while ((result = FFs->FileRead(h, 0, buffer)) >= 0)
      started = true;
    // Hands over the negative result that ended the loop; the main thread can wait for it with a
    // time limit, which join does not offer.
    last.set_value(result);
  });
  // A loop whose first read already fails would never set started.
  while (!started && ended.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  if (!started) {
    // The loop above ended because the result is ready, so the join is short. It must come before
    // FAIL returns, since destroying a thread that is still joinable terminates the program.
    reader.join();
    FAIL() << "the open handle cannot be read: " << ended.get();
  }
  // The reader is not paused, so the close may fall between two reads or during one.
  FFs->CloseFile(h);
  // A handle that outlived its close would keep the loop reading: end the
  // run with a failure instead of waiting for the suite's time-out.
  if (ended.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "a read on a closed handle still succeeds";
    // Joining would never return while the reads succeed, and the reader uses locals of this test,
    // so returning is no way out either.
    std::abort();
  }
  reader.join();
  EXPECT_LT(ended.get(), 0);
  std::vector<std::byte> buffer(16);
  // The handle must stay refused for later reads too, here from the thread that closed it.
  EXPECT_LT(FFs->FileRead(h, 0, buffer), 0);
}

}  // namespace
