/*
 * Tests the engine's path and file functions, which use backslashes, drives and Windows error
 * numbers on a system that has slashes. The first tests feed tables of path texts to functions and
 * compare the answers. The others work in a fresh directory that the fixture makes current, where
 * Path names a file for the standard library and WinPath the same file for the engine. A failure
 * is reported by returning false and setting the thread's last error, or by throwing EInOutError
 * with a number.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Clock.h"
#include "platform/os/File.h"
#include "tests/TempDir.h"

namespace fs = std::filesystem;
using namespace tdb;
using tvl::os::File;
using tvl::os::FileAccess;
using tvl::os::FileCreate;

namespace {

std::string Utf8(std::u16string_view s) {
  return dwUtf16ToUtf8(s);
}

std::u16string U16(const std::string& s) {
  return dwUtf8ToUtf16(s);
}

// A fresh directory per test, also made the current directory so that
// relative paths stay inside it.
class OsFiles : public ::testing::Test {
 protected:
  // The current directory belongs to the whole process, so the old one is saved first, and
  // TearDown goes back before FTemp is destroyed.
  void SetUp() override {
    ASSERT_FALSE(FDir.empty());
    FOldCwd = fs::current_path();
    fs::current_path(FDir);
  }
  void TearDown() override { fs::current_path(FOldCwd); }
  std::string Path(const std::string& Name) const { return FDir + "/" + Name; }
  // The same path as the engine writes it, with backslashes.
  std::u16string WinPath(const std::string& Name) const {
    std::string p = Path(Name);
    for (char& c : p)
      if (c == '/') c = '\\';
    return U16(p);
  }
  void MakeFile(const std::string& Name, const std::string& Content = "x") const {
    std::ofstream(Path(Name)) << Content;
  }

  // First member: removed after everything that may still use it.
  tvl_test::TempDir FTemp{"tdb_files"};
  const std::string FDir = FTemp.Path();
  fs::path FOldCwd;
};

// The delimiter before the last part is dropped unless it is the root itself: C:\a\b.dat gives
// C:\a, but /x.dat gives /. Delimiters inside the result stay as written.
TEST_F(OsFiles, ExtractFileDirKeepsRootsAndDropsOtherDelimiters) {
  struct Case {
    std::u16string_view Path, Dir;
  } const cases[] = {
      {u"C:\\", u"C:\\"},
      {u"C:\\a\\", u"C:\\a"},
      {u"C:\\a\\b.dat", u"C:\\a"},
      {u"a.dat", u""},
      {u"", u""},
      {u"C:a.dat", u"C:"},
      {u"\\x.dat", u"\\"},
      {u"\\\\server\\share\\x", u"\\\\server\\share"},
      {u"/home/u/x.dat", u"/home/u"},
      {u"/x.dat", u"/"},
      {u"/", u"/"},
      {u"data/sub\\x", u"data/sub"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dwExtractFileDir(c.Path), c.Dir) << Utf8(c.Path);
}

// A drive is one letter and a colon, so 1:\x and data:x are relative, while c:x is absolute
// without any delimiter.
TEST_F(OsFiles, AbsolutePathsStartWithADelimiterOrADrive) {
  struct Case {
    std::u16string_view Path;
    bool Absolute;
  } const cases[] = {
      {u"", false},      {u"C:\\x", true},   {u"c:x", true},
      {u"\\x", true},    {u"/home/x", true}, {u"\\\\server\\share", true},
      {u"x\\y", false},  {u".\\x", false},   {u"..\\x", false},
      {u"1:\\x", false}, {u"x:", true},      {u"data:x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dwIsAbsolutePath(c.Path), c.Absolute) << Utf8(c.Path);
}

// The name is applied to the base part by part: from C:\data the first .. reaches C:\, the second
// stays there, as a root has no parent, and x.dat is added. A name with its own root or drive
// replaces the base. A delimiter that has to be added is a backslash, even after /home/u/data.
TEST_F(OsFiles, ExpandRelativePathResolvesAgainstTheBase) {
  struct Case {
    std::u16string_view Base, FileName, Result;
  } const cases[] = {
      {u"C:\\data", u"..\\..\\x.dat", u"C:\\x.dat"},
      {u"C:\\data\\", u".\\..\\y", u"C:\\y"},
      {u"C:\\data", u"", u"C:\\data\\"},
      {u"C:\\data\\", u"", u"C:\\data\\"},
      {u"C:\\Data", u"..\\x.tdbt", u"C:\\x.tdbt"},
      {u"C:\\Data", u"\\x.tdbt", u"\\x.tdbt"},
      {u"C:\\Data", u"D:\\y", u"D:\\y"},
      {u"C:\\data", u"sub\\x", u"C:\\data\\sub\\x"},
      {u"C:\\data", u"./x", u"C:\\data\\x"},
      {u"C:\\data", u"../x", u"C:\\x"},
      {u"C:\\", u"x", u"C:\\x"},
      {u"C:", u"x", u"C:\\x"},
      {u"\\", u"x", u"\\x"},
      {u"/", u"x", u"/x"},
      {u"/home/u/data", u"Motor.tdbd", u"/home/u/data\\Motor.tdbd"},
      {u"/data", u"..\\..\\x", u"/x"},
      // A relative base that runs out of directories keeps the rest of the
      // climb instead of turning the result into a rooted path.
      {u"a\\b", u"..\\..\\..\\x", u"..\\x"},
      {u"a", u"..\\x", u"x"},
      {u"", u"x", u"x"},
      {u"", u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dwExpandRelativePath(c.Base, c.FileName), c.Result)
        << Utf8(c.Base) << " + " << Utf8(c.FileName);
}

// The parts put together give the path again: C:\a\, b.tar and .gz. The last dot starts the
// extension, but not one in the directory, so a.b\c has none.
TEST_F(OsFiles, SplitAndComposeFileNames) {
  struct Split {
    std::u16string_view Path, Dir, BaseName, Ext;
  } const splits[] = {
      {u"C:\\a\\b.tar.gz", u"C:\\a\\", u"b.tar", u".gz"},
      {u"C:b", u"C:", u"b", u""},
      {u"a.b\\c", u"a.b\\", u"c", u""},
      {u"/x/y.dat", u"/x/", u"y", u".dat"},
      {u".hidden", u"", u"", u".hidden"},
      {u"name.", u"", u"name", u"."},
      {u"", u"", u"", u""},
  };
  for (const Split& s : splits) {
    // Filled first, so that a part left unwritten instead of emptied shows up.
    std::u16string dir = u"junk", baseName = u"junk", ext = u"junk";
    dwSplitFileName(s.Path, dir, baseName, ext);
    EXPECT_EQ(dir, s.Dir) << Utf8(s.Path);
    EXPECT_EQ(baseName, s.BaseName) << Utf8(s.Path);
    EXPECT_EQ(ext, s.Ext) << Utf8(s.Path);
    EXPECT_EQ(dwExtractFileBaseName(s.Path), s.BaseName);
  }

  // Directory and extension inside FileName are dropped: x\name.old becomes name. A backslash is
  // added after Dir unless it is empty or ends in one.
  struct Compose {
    std::u16string_view Dir, FileName, Ext, Result;
  } const composes[] = {
      {u"C:\\d", u"x\\name.old", u".tdbd", u"C:\\d\\name.tdbd"},
      {u"C:\\d\\", u"n", u"", u"C:\\d\\n"},
      {u"", u"name", u".net", u"name.net"},
      {u"/data", u"Motor", u".tdbl", u"/data\\Motor.tdbl"},
  };
  for (const Compose& c : composes)
    EXPECT_EQ(dwComposeFileName(c.Dir, c.FileName, c.Ext), c.Result);
}

TEST_F(OsFiles, ExistenceTellsFilesFromDirectories) {
  MakeFile("a.dat");
  ASSERT_TRUE(fs::create_directory(Path("sub")));
  EXPECT_TRUE(dwDirectoryExists(WinPath("sub")));
  EXPECT_TRUE(dwDirectoryExists(WinPath("sub") + u"\\"));
  EXPECT_FALSE(dwDirectoryExists(WinPath("a.dat")));
  EXPECT_TRUE(dwIsExistingFile(WinPath("a.dat")));
  EXPECT_FALSE(dwIsExistingFile(WinPath("sub")));
  EXPECT_FALSE(dwIsExistingFile(WinPath("missing.dat")));
  // 2 means that the last part is missing; 3, further down, that a directory on the way is.
  EXPECT_EQ(dwGetLastError(), 2);
  EXPECT_FALSE(dwDirectoryExists(WinPath("missing\\x")));
  EXPECT_EQ(dwGetLastError(), 3);
  EXPECT_TRUE(dwIsExistingFile(u"a.dat"));   // relative to the current directory
  EXPECT_FALSE(dwDirectoryExists(u"C:\\"));  // no drives on this system
}

// For an ordinary path true means that the directory exists afterwards, new or old; a file in its
// place or on the way gives false.
TEST_F(OsFiles, ForceDirectoriesCreatesMissingParents) {
  EXPECT_TRUE(dwForceDirectories(WinPath("a\\b\\c")));
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  EXPECT_TRUE(dwForceDirectories(WinPath("a\\b\\c")));  // existing
  EXPECT_TRUE(dwForceDirectories(WinPath("d\\e") + u"\\"));
  EXPECT_TRUE(fs::is_directory(Path("d/e")));
  EXPECT_TRUE(dwForceDirectories(U16(Path("f/g"))));
  EXPECT_TRUE(fs::is_directory(Path("f/g")));

  // Short relative names are created too, not merely reported.
  EXPECT_TRUE(dwForceDirectories(u"h"));
  EXPECT_TRUE(dwForceDirectories(u"i\\j"));
  EXPECT_TRUE(fs::is_directory(Path("h")));
  EXPECT_TRUE(fs::is_directory(Path("i/j")));

  MakeFile("file");
  EXPECT_FALSE(dwForceDirectories(WinPath("file\\x")));
  EXPECT_FALSE(dwForceDirectories(WinPath("file")));

  // Roots and drives give true without creating anything; a drive path
  // cannot be made here and must not end up in the current directory.
  for (std::u16string_view root : {u"", u"\\", u"/", u"C:", u"C:\\"})
    EXPECT_TRUE(dwForceDirectories(root)) << Utf8(root);
  // C: is a legal name on this system, so creating it as a plain relative directory would succeed
  // in the wrong place.
  EXPECT_FALSE(dwForceDirectories(u"C:\\tdb_force"));
  EXPECT_FALSE(dwForceDirectories(u"\\\\server\\share\\x"));
  EXPECT_FALSE(fs::exists(Path("C:")));
}

// The flag decides whether subdirectories go too. Names that start with a dot stay in both modes,
// .git with its contents.
TEST_F(OsFiles, ClearDirectoryDeletesFilesAndKeepsTheDirectory) {
  ASSERT_TRUE(fs::create_directories(Path("t/sub/deeper")));
  MakeFile("t/a.dat");
  MakeFile("t/b");
  MakeFile("t/.hidden");
  MakeFile("t/sub/c.dat");
  MakeFile("t/sub/deeper/d.dat");
  ASSERT_TRUE(fs::create_directory(Path("t/.git")));
  MakeFile("t/.git/e");

  EXPECT_TRUE(dwClearDirectory(WinPath("t"), false));
  EXPECT_FALSE(fs::exists(Path("t/a.dat")));
  EXPECT_FALSE(fs::exists(Path("t/b")));
  EXPECT_TRUE(fs::exists(Path("t/.hidden")));
  EXPECT_TRUE(fs::exists(Path("t/sub/c.dat")));

  EXPECT_TRUE(dwClearDirectory(WinPath("t") + u"\\", true));
  EXPECT_TRUE(fs::is_directory(Path("t")));
  EXPECT_FALSE(fs::exists(Path("t/sub")));
  EXPECT_TRUE(fs::exists(Path("t/.hidden")));
  EXPECT_TRUE(fs::exists(Path("t/.git/e")));
}

// A link must be removed itself and not walked through, or files outside the cleared directory
// would be lost; those under outside prove it.
TEST_F(OsFiles, ClearDirectoryRemovesLinksWithoutFollowingThem) {
  ASSERT_TRUE(fs::create_directories(Path("outside/inner")));
  MakeFile("outside/precious.dat");
  MakeFile("outside/inner/precious2.dat");
  ASSERT_TRUE(fs::create_directories(Path("t/sub")));
  fs::create_directory_symlink(Path("outside"), Path("t/dirlink"));
  fs::create_symlink(Path("outside/precious.dat"), Path("t/filelink"));
  fs::create_directory_symlink(Path("outside/inner"), Path("t/sub/nested"));
  fs::create_symlink(Path("gone"), Path("t/dangling"));

  EXPECT_TRUE(dwClearDirectory(WinPath("t"), false));
  // is_symlink looks at the link itself; exists follows it and would be false for the dangling
  // link even if it were still there.
  EXPECT_FALSE(fs::is_symlink(Path("t/filelink")));
  EXPECT_FALSE(fs::is_symlink(Path("t/dangling")));
  EXPECT_TRUE(fs::is_symlink(Path("t/dirlink")));  // listed as a directory

  EXPECT_TRUE(dwClearDirectory(WinPath("t"), true));
  EXPECT_FALSE(fs::is_symlink(Path("t/dirlink")));
  EXPECT_FALSE(fs::exists(Path("t/sub")));
  EXPECT_TRUE(fs::exists(Path("outside/precious.dat")));
  EXPECT_TRUE(fs::exists(Path("outside/inner/precious2.dat")));
}

// rel exists in the current directory and is refused for being relative. /tmp/.. is refused
// because it leads to the root, so the path has to be resolved before it is judged.
TEST_F(OsFiles, ClearDirectoryRefusesRootsRelativeAndMissingPaths) {
  ASSERT_TRUE(fs::create_directory(Path("rel")));
  MakeFile("rel/keep.dat");
  std::u16string dotDot = U16(FDir) + u"/rel/../rel";
  for (std::u16string_view dir : {u"", u"\\", u"/", u"C:", u"C:\\", u"c:/", u"rel", u".\\rel", u".",
                                  u"//", u"/./", u"/tmp/..", u"\\..\\..", u"\\\\server\\share"}) {
    // These are real roots and the flag includes subdirectories, so the refusal has to come before
    // anything is deleted.
    EXPECT_FALSE(dwClearDirectory(dir, true)) << Utf8(dir);
  }
  EXPECT_FALSE(dwClearDirectory(WinPath("missing"), true));
  EXPECT_TRUE(fs::exists(Path("rel/keep.dat")));
  // A path through ".." that is not a root is a directory like any other.
  EXPECT_TRUE(dwClearDirectory(dotDot, true));
  EXPECT_FALSE(fs::exists(Path("rel/keep.dat")));
}

// Unlike a refused path, which gives false, a deletion that fails throws and names the entry that
// stopped it, with slashes and not the backslashes passed in. 145 is the Windows number for a
// directory that is not empty.
TEST_F(OsFiles, ClearDirectoryNamesTheDirectoryItCannotRemove) {
  ASSERT_TRUE(fs::create_directories(Path("t/sub")));
  MakeFile("t/sub/.keep");  // hidden, so the subdirectory cannot be removed
  try {
    dwClearDirectory(WinPath("t"), true);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Cannot remove directory \"" + U16(Path("t/sub")) + u"\".");
    EXPECT_EQ(e.ErrorCode, 145);
  }
}

TEST_F(OsFiles, ClearDirectoryNamesTheFileItCannotDelete) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may delete from a write-protected directory";
  ASSERT_TRUE(fs::create_directories(Path("t/sub")));
  MakeFile("t/sub/locked.dat");
  // Deleting needs write permission on the directory, not on the file. Read and execute still
  // allow listing it, so the deletion itself is what fails, with 5, access denied.
  fs::permissions(Path("t/sub"), fs::perms::owner_read | fs::perms::owner_exec);
  try {
    dwClearDirectory(WinPath("t"), true);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Cannot delete file \"" + U16(Path("t/sub/locked.dat")) + u"\".");
    EXPECT_EQ(e.ErrorCode, 5);
  }
}

TEST_F(OsFiles, FileSizeAndTruncation) {
  File file;
  ASSERT_TRUE(file.Open(Path("a.dat"), FileAccess::ReadWrite, FileCreate::CreateAlways));
  std::string data(100, 'z');
  ASSERT_EQ(file.Write(0, std::as_bytes(std::span(data))), 100);
  EXPECT_EQ(dwGetFileSize(file), 100);
  EXPECT_TRUE(dwSetFileSize(file, 10));
  EXPECT_EQ(dwGetFileSize(file), 10);
  // 6 GiB, so a size cut to 32 bits would come back as 2 GiB.
  const int64_t big = INT64_C(6) << 30;
  EXPECT_TRUE(dwSetFileSize(file, big));
  EXPECT_EQ(dwGetFileSize(file), big);
  EXPECT_FALSE(dwSetFileSize(file, -1));

  File reader;
  ASSERT_TRUE(reader.Open(Path("a.dat"), FileAccess::Read));
  EXPECT_FALSE(dwSetFileSize(reader, 0));
  EXPECT_EQ(dwGetLastError(), 5);
  EXPECT_EQ(dwGetFileSize(file), big);

  // Never opened, so there is no size to return: the function throws, with 6 for an invalid
  // handle.
  File closed;
  try {
    dwGetFileSize(closed);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Windows cannot determine file size (6).");
    EXPECT_EQ(e.ErrorCode, 6);
  }
}

// The end is not part of the range: 10 to 11 locks the single byte 10. The lock belongs to the
// handle and not to the process, so a second handle in the same program gets 33, a lock violation,
// and 0 to 64 fails for overlapping that byte.
TEST_F(OsFiles, LockOfTwoHandlesHoldsUntilTheSameRangeIsUnlocked) {
  std::ofstream(Path("a.net")) << std::string(64, '\0');
  File first, second;
  ASSERT_TRUE(first.Open(Path("a.net"), FileAccess::ReadWrite));
  ASSERT_TRUE(second.Open(Path("a.net"), FileAccess::ReadWrite));
  ASSERT_TRUE(dwLockFile(first, 10, 11, false));
  EXPECT_FALSE(dwLockFile(second, 10, 11, true));
  EXPECT_EQ(dwGetLastError(), 33);
  EXPECT_FALSE(dwLockFile(second, 0, 64, false));
  EXPECT_FALSE(dwUnlockFile(first, 10, 12, false));  // not the range locked
  EXPECT_FALSE(dwLockFile(second, 10, 11, false));
  EXPECT_TRUE(dwUnlockFile(first, 10, 11, false));
  EXPECT_TRUE(dwLockFile(second, 10, 11, false));
  EXPECT_TRUE(dwLockFile(first, 0, 4, true));  // the header bytes, elsewhere
}

TEST_F(OsFiles, LockRequestsWithoutBytesAreRefused) {
  std::ofstream(Path("a.net")) << "x";
  File file;
  ASSERT_TRUE(file.Open(Path("a.net"), FileAccess::ReadWrite));
  // The start must not be negative and the end must lie above it. 5 to 5 matters because POSIX
  // locks take a length of 0 as everything up to the end of the file.
  for (auto [start, end] : {std::pair{20, 10}, std::pair{5, 5}, std::pair{-2, 3}}) {
    // Reset in each round, so that 87, an invalid parameter, cannot be left over from the one
    // before.
    dwSetLastError(0);
    EXPECT_FALSE(dwLockFile(file, start, end, true)) << start << ".." << end;
    EXPECT_EQ(dwGetLastError(), 87);
    EXPECT_FALSE(dwUnlockFile(file, start, end, true));
  }
  // Nothing was locked by the refused requests, not even to the end of file.
  File other;
  ASSERT_TRUE(other.Open(Path("a.net"), FileAccess::ReadWrite));
  EXPECT_TRUE(dwLockFile(other, 0, 0x7FFFFFFF, true));
}

TEST_F(OsFiles, LastErrorIsKeptPerThread) {
  dwSetLastError(183);
  std::thread([] { dwSetLastError(2); }).join();
  EXPECT_EQ(dwGetLastError(), 183);
}

TEST_F(OsFiles, TickCountAndSleepRunOnTheInjectedClock) {
  // Starts 2 ticks before the 32-bit counter wraps. dwSleep moves this clock on by 5: 0xFFFFFFFE +
  // 5 comes out as 3, and the unsigned 3 - 0xFFFFFFFE is 5 again, so start has to stay a uint32_t.
  tvl::os::ManualClock clock(0xFFFFFFFEu);
  tvl::os::ScopedClock scope(clock);
  uint32_t start = dwGetTickCount();
  EXPECT_EQ(start, 0xFFFFFFFEu);
  dwSleep(5);
  EXPECT_EQ(dwGetTickCount(), 3u);
  EXPECT_EQ(dwGetTickCount() - start, 5u);  // elapsed time survives the wrap
}

}  // namespace
