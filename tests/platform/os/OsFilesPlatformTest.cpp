/*
 * Checks the operating-system layer against the real file system: error numbers, file access,
 * locks, listings and renames, and also the clock, date and random sources. The file tests work in
 * a temporary directory made by the fixture, and where they check the last error number they read
 * it straight after the failing call, before another call can replace it. Replacement clocks,
 * dates and random sources are installed through scope objects, and each source is declared before
 * its scope so that it outlives it. Two tests start a helper process and wait for its answer line
 * before probing, which fixes the order of events between the processes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Random.h"
#include "tests/TempDir.h"
#include "tests/TestProcess.h"

namespace fs = std::filesystem;
using namespace tvl::os;
using tvl_test::HelperProcess;

namespace {

class OsFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FDir.empty()); }
  std::string Path(const std::string& Name) const { return FDir + "/" + Name; }
  // The ASSERT macros return from this helper only, so a failure here is recorded but the calling
  // test still runs on. The handle is local and gone on return; tests that open the file
  // exclusively straight afterwards rely on that.
  void MakeFile(const std::string& Name, const std::string& Content = "") const {
    File file;
    ASSERT_TRUE(file.Open(Path(Name), FileAccess::ReadWrite, FileCreate::CreateAlways));
    ASSERT_EQ(file.Write(0, std::as_bytes(std::span(Content))),
              static_cast<int32_t>(Content.size()));
  }

  // First member: removed after everything that may still use it.
  tvl_test::TempDir FTemp{"tvl_os"};
  // Initialised from FTemp, so it must stay declared after it: members are built in declaration
  // order.
  const std::string FDir = FTemp.Path();
};

std::span<const std::byte> Bytes(std::string_view Text) {
  return std::as_bytes(std::span(Text.data(), Text.size()));
}

// Takes the size first and expects one read to fill it. A short read is reported as a failure, and
// the text still comes back at full length, with zero bytes where nothing was read.
std::string ReadAll(const File& AFile) {
  std::string text(static_cast<size_t>(AFile.Size()), '\0');
  EXPECT_EQ(AFile.Read(0, std::as_writable_bytes(std::span(text))),
            static_cast<int32_t>(text.size()));
  return text;
}

// The mapping cannot be reversed: EMFILE and ENFILE both give 4, and EACCES, EPERM and EISDIR all
// give 5. Zero must stay zero, so that success does not turn into an error.
TEST_F(OsFiles, ErrnoValuesMapToPlatformNumbers) {
  struct Case {
    int Errno;
    int32_t Code;
  };
  const Case cases[] = {
      {ENOENT, 2},      {ENOTDIR, 3},        {EMFILE, 4},  {ENFILE, 4},   {EACCES, 5},
      {EPERM, 5},       {EISDIR, 5},         {EBADF, 6},   {ENOMEM, 8},   {EROFS, 19},
      {EAGAIN, 33},     {EEXIST, 80},        {EINVAL, 87}, {ENOSPC, 112}, {EDQUOT, 112},
      {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {EIO, 1117},  {EPROTO, 31},  {0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorFromErrno(c.Errno), c.Code) << "errno " << c.Errno;
}

// The last row covers a number that has no text of its own: the message is then built from the
// number itself.
TEST_F(OsFiles, ErrorNumbersCarryThePlatformTexts) {
  struct Case {
    int32_t Code;
    const char* Text;
  };
  const Case cases[] = {
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {19, "The media is write protected."},
      {32, "The process cannot access the file because it is being used by another process."},
      {33,
       "The process cannot access the file because another process has locked a portion of "
       "the file."},
      {38, "Reached the end of the file."},
      {80, "The file exists."},
      {112, "There is not enough space on the disk."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {145, "The directory is not empty."},
      {183, "Cannot create a file when that file already exists."},
      {99999, "System error 99999."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorMessage(c.Code), c.Text) << c.Code;
}

TEST_F(OsFiles, FailuresLeaveThePlatformErrorNumber) {
  File file;
  EXPECT_FALSE(file.Open(Path("missing.dat"), FileAccess::Read));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // A missing last component and a missing parent directory are told apart: the first gives file
  // not found, the second path not found.
  EXPECT_FALSE(file.Open(Path("nodir/missing.dat"), FileAccess::Read));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(file.Open(FDir, FileAccess::Read));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  MakeFile("a.dat", "abc");
  // The same kind of collision has two numbers: CreateNew over a file gives kErrorFileExists,
  // while CreateDirectory over an existing name gives kErrorAlreadyExists.
  EXPECT_FALSE(file.Open(Path("a.dat"), FileAccess::ReadWrite, FileCreate::CreateNew));
  EXPECT_EQ(GetLastError(), kErrorFileExists);
  EXPECT_FALSE(CreateDirectory(FDir));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_FALSE(CreateDirectory(Path("x/y")));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  // Depends on a.dat made above: it keeps the directory from being empty, and so from being
  // removed under the rest of the test.
  EXPECT_FALSE(RemoveDirectory(FDir));
  EXPECT_EQ(GetLastError(), kErrorDirNotEmpty);
  EXPECT_FALSE(DeleteFile(FDir));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(DeleteFile(Path("missing.dat")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // Drives and shares do not exist on this system; nothing is made in the
  // current directory for them.
  EXPECT_FALSE(CreateDirectory("C:\\tvl_os_test"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(file.Open("\\\\server\\share\\a.dat", FileAccess::Read));
  EXPECT_EQ(GetLastError(), kErrorBadNetPath);
  EXPECT_FALSE(file.Open("", FileAccess::Read));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(fs::exists("C:"));

  // No open above succeeded, so this File has no handle. The empty buffer shows that the handle is
  // checked even when there is nothing to read.
  EXPECT_EQ(file.Read(0, {}), -1);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

// The new thread must start with kErrorSuccess although its creator has already set an error, and
// what it sets must not show here after the join. A single shared variable would fail both checks.
TEST_F(OsFiles, LastErrorBelongsToTheThread) {
  SetLastError(kErrorLockViolation);
  std::thread other([] {
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    SetLastError(kErrorDiskFull);
  });
  other.join();
  EXPECT_EQ(GetLastError(), kErrorLockViolation);
}

TEST_F(OsFiles, BackslashesAreDelimitersOnInput) {
  ASSERT_TRUE(CreateDirectory(FDir + "\\sub"));
  File file;
  ASSERT_TRUE(file.Open(FDir + "\\sub\\a.dat", FileAccess::ReadWrite, FileCreate::CreateNew));
  FileStatus status;
  // Looking the file up with a forward slash proves that the backslash was converted to a
  // delimiter; otherwise it would have become part of a file name.
  EXPECT_TRUE(GetFileStatus(Path("sub/a.dat"), status));
  EXPECT_FALSE(status.IsDirectory);
  EXPECT_TRUE(GetFileStatus(FDir + "\\sub\\", status));
  EXPECT_TRUE(status.IsDirectory);
}

TEST_F(OsFiles, PositionalReadsAndWritesUseSixtyFourBitOffsets) {
  File file;
  ASSERT_TRUE(file.Open(Path("a.dat"), FileAccess::ReadWrite, FileCreate::CreateAlways));
  EXPECT_EQ(file.Write(0, Bytes("head")), 4);
  // Writing at 10 after four bytes leaves a gap of six bytes, 4 to 9, which must read back as
  // zeros; the size becomes 10 + 4 = 14.
  EXPECT_EQ(file.Write(10, Bytes("tail")), 4);
  EXPECT_EQ(file.Size(), 14);
  std::string buffer(20, 'x');
  auto span = std::as_writable_bytes(std::span(buffer));
  EXPECT_EQ(file.Read(0, span), 14);
  EXPECT_EQ(buffer.substr(0, 14), std::string("head\0\0\0\0\0\0tail", 14));
  // Only bytes 12 and 13 are left, so a request for eight returns 2. At or past the end the result
  // is 0, which is no error; only the negative position gives -1.
  EXPECT_EQ(file.Read(12, span.first(8)), 2);
  EXPECT_EQ(file.Read(14, span), 0);
  EXPECT_EQ(file.Read(1000, span), 0);
  EXPECT_EQ(file.Read(-1, span), -1);
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);

  // 5 << 30 is 5368709120. Cut to 32 bits it would become 1 << 30, so the write would land at 1 GB
  // and the size check below would fail.
  const int64_t far = INT64_C(5) << 30;  // beyond 4 GB; the file stays sparse
  EXPECT_EQ(file.Write(far, Bytes("far")), 3);
  EXPECT_EQ(file.Size(), far + 3);
  EXPECT_EQ(file.Read(far + 1, span.first(4)), 2);
  EXPECT_EQ(buffer.substr(0, 2), "ar");

  // Shrinking to 6 drops everything from "tail" on, and growing to 8 has to add zero bytes, so the
  // file then reads as "head" and four zeros.
  EXPECT_TRUE(file.SetSize(6));
  EXPECT_EQ(file.Size(), 6);
  EXPECT_TRUE(file.SetSize(8));
  EXPECT_EQ(file.Read(0, span), 8);
  EXPECT_EQ(buffer.substr(0, 8), std::string("head\0\0\0\0", 8));
  EXPECT_FALSE(file.SetSize(-1));
  EXPECT_TRUE(file.Flush());
}

// A scattered read fills its parts one after the other from the position,
// skips empty ones and stops at the end of the file, leaving what lies
// beyond untouched; also with more parts than fit the call's own vectors.
TEST_F(OsFiles, ScatteredReadsFillThePartsInFileOrder) {
  // The letters run from 'A' to 'r' and never include '.', so the filler below cannot be mistaken
  // for file data.
  std::string content(100, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>('A' + i % 50);
  MakeFile("s.dat", content);
  File file;
  ASSERT_TRUE(file.Open(Path("s.dat"), FileAccess::Read, FileCreate::OpenExisting));
  struct TCase {
    std::vector<size_t> Sizes;
    int64_t Pos;
    int32_t Read;
  };
  // Forty parts of 3 ask for 120 bytes of a file of 100: 33 parts fill up, the next gets one byte
  // and the last six stay untouched. Forty parts of 1 from position 90 get ten bytes and leave
  // thirty parts alone.
  const TCase cases[] = {
      {{10}, 0, 10},
      {{3, 0, 4}, 5, 7},
      {std::vector<size_t>(40, 2), 0, 80},
      {std::vector<size_t>(40, 3), 0, 100},
      {std::vector<size_t>(40, 1), 90, 10},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> parts;
    for (size_t size : c.Sizes)
      parts.emplace_back(size, '.');
    // Taken only after the parts are complete: a growing vector moves its strings, and short ones
    // keep their bytes inside the object, so earlier spans would dangle.
    std::vector<std::span<std::byte>> spans;
    for (std::string& part : parts)
      spans.push_back(std::as_writable_bytes(std::span(part)));
    EXPECT_EQ(file.ReadScattered(c.Pos, spans), c.Read) << c.Sizes.size() << " parts at " << c.Pos;
    std::string expected = content.substr(static_cast<size_t>(c.Pos));
    std::string got;
    for (const std::string& part : parts)
      got += part;
    // Cuts the expected text where the parts are smaller than the rest of the file, and pads it
    // with the filler where they are larger. From position 90 with forty parts, ten characters are
    // padded to 40.
    expected.resize(got.size(), '.');
    EXPECT_EQ(got, expected) << c.Sizes.size() << " parts at " << c.Pos;
  }
}

TEST_F(OsFiles, AccessIsEnforcedPerHandle) {
  MakeFile("a.dat", "abc");
  File reader;
  ASSERT_TRUE(reader.Open(Path("a.dat"), FileAccess::Read));
  // The file itself may be written; it is the access asked for at opening that refuses this. The
  // read further down shows that neither refused call changed the content.
  EXPECT_EQ(reader.Write(0, Bytes("x")), -1);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(reader.SetSize(0));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(ReadAll(reader), "abc");

  File writer;
  ASSERT_TRUE(writer.Open(Path("a.dat"), FileAccess::Write));
  std::byte b[1];
  EXPECT_EQ(writer.Read(0, b), -1);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(writer.Write(0, Bytes("x")), 1);
}

TEST_F(OsFiles, WriteProtectedFilesOpenForReading) {
  MakeFile("ro.dat", "abc");
  fs::permissions(Path("ro.dat"), fs::perms::owner_read | fs::perms::group_read);
  File reader;
  ASSERT_TRUE(reader.Open(Path("ro.dat"), FileAccess::Read));
  EXPECT_EQ(ReadAll(reader), "abc");
  File second;
  // A second reader beside the first: opening for reading must not need write permission, whatever
  // bookkeeping the shared hold involves.
  EXPECT_TRUE(second.Open(Path("ro.dat"), FileAccess::Read));
  if (::geteuid() == 0) return;  // root may write any file
  File writer;
  EXPECT_FALSE(writer.Open(Path("ro.dat"), FileAccess::ReadWrite));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(OsFiles, CreateAlwaysEmptiesAnExistingFile) {
  MakeFile("a.dat", "old content");
  File file;
  ASSERT_TRUE(file.Open(Path("a.dat"), FileAccess::ReadWrite, FileCreate::CreateAlways));
  EXPECT_EQ(file.Size(), 0);
}

TEST_F(OsFiles, ExclusiveOpenExcludesEveryOtherOpen) {
  MakeFile("a.dat", "keep");
  File shared;
  ASSERT_TRUE(shared.Open(Path("a.dat"), FileAccess::Read));
  File alone;
  // One shared handle is enough to refuse an exclusive open, even one that only reads.
  EXPECT_FALSE(alone.Open(Path("a.dat"), FileAccess::ReadWrite, FileCreate::OpenExisting,
                          FileShare::Exclusive));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  File second;
  EXPECT_TRUE(second.Open(Path("a.dat"), FileAccess::ReadWrite));  // shared opens coexist
  // Both shared handles have to go before the exclusive open below can succeed.
  shared.Close();
  second.Close();

  ASSERT_TRUE(
      alone.Open(Path("a.dat"), FileAccess::Read, FileCreate::OpenExisting, FileShare::Exclusive));
  // The hold counts whatever its access: this exclusive handle only reads, and another reader is
  // still refused.
  EXPECT_FALSE(shared.Open(Path("a.dat"), FileAccess::Read));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  // Creating over a file held alone must neither succeed nor empty it.
  EXPECT_FALSE(shared.Open(Path("a.dat"), FileAccess::ReadWrite, FileCreate::CreateAlways));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  EXPECT_EQ(ReadAll(alone), "keep");

  // Moving the File moves the hold; closing it ends the hold.
  File moved = std::move(alone);
  // Had the move dropped or copied the hold, either this open would succeed or the one after
  // moved.Close() would fail.
  EXPECT_FALSE(shared.Open(Path("a.dat"), FileAccess::Read));
  moved.Close();
  EXPECT_TRUE(shared.Open(Path("a.dat"), FileAccess::Read));
}

// Classic POSIX record locks belong to the process, so two handles in it would not conflict. These
// must belong to the handle.
TEST_F(OsFiles, TwoHandlesOfOneProcessExcludeEachOther) {
  MakeFile("a.dat", "0123456789abcdef");
  File a, b;
  ASSERT_TRUE(a.Open(Path("a.dat"), FileAccess::ReadWrite));
  ASSERT_TRUE(b.Open(Path("a.dat"), FileAccess::ReadWrite));
  ASSERT_TRUE(a.Lock(10, 1));
  EXPECT_FALSE(b.Lock(10, 1));
  EXPECT_EQ(GetLastError(), kErrorLockViolation);
  // Covers bytes 5 to 14, so it overlaps the locked byte 10 although it starts before it.
  EXPECT_FALSE(b.Lock(5, 10));
  EXPECT_TRUE(b.Lock(11, 1));  // the neighbour byte is free
  // Locks are advisory: data moves through a locked range.
  EXPECT_EQ(b.Write(10, Bytes("X")), 1);

  EXPECT_TRUE(a.Unlock(10, 1));
  EXPECT_TRUE(b.Lock(10, 1));
  EXPECT_FALSE(a.Lock(10, 1));
  b.Close();  // closing releases every lock of the handle
  // Needs bytes 10 and 11, which were held through two separate locks, so it succeeds only if
  // closing dropped both.
  EXPECT_TRUE(a.Lock(10, 2));
}

TEST_F(OsFiles, LockRangesBehaveAsOnTheOriginalPlatform) {
  MakeFile("a.dat");
  File a, b;
  ASSERT_TRUE(a.Open(Path("a.dat"), FileAccess::ReadWrite));
  ASSERT_TRUE(b.Open(Path("a.dat"), FileAccess::ReadWrite));
  // Holds bytes 100 to 109; the lock and unlock attempts that follow are measured against this
  // range.
  ASSERT_TRUE(a.Lock(100, 10));

  // A handle cannot lock bytes it holds already, so probing a range (lock,
  // unlock at once) can never drop a lock the handle held before.
  EXPECT_FALSE(a.Lock(105, 1));
  EXPECT_EQ(GetLastError(), kErrorLockViolation);
  EXPECT_FALSE(b.Lock(105, 1));

  // Only exactly the range locked can be unlocked.
  EXPECT_FALSE(a.Unlock(100, 5));
  EXPECT_EQ(GetLastError(), kErrorNotLocked);
  EXPECT_FALSE(a.Unlock(200, 1));
  // The refused unlock of the first five bytes must have released nothing, so byte 100 is still
  // held.
  EXPECT_FALSE(b.Lock(100, 1));
  EXPECT_FALSE(b.Unlock(100, 10));  // held by another handle

  // In turn: an empty range, a negative length, a negative start, a range whose second byte is the
  // reserved kShareLockPosition, and one whose end overflows 64 bits.
  for (auto [start, length] : {std::pair<int64_t, int64_t>{0, 0},
                               {5, -1},
                               {-1, 2},
                               {File::kShareLockPosition - 1, 2},
                               {INT64_MAX, 1}}) {
    EXPECT_FALSE(a.Lock(start, length)) << start << " " << length;
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
  // Offsets beyond 4 GB are locked as they are.
  EXPECT_TRUE(a.Lock(INT64_C(1) << 32, 1));
  // Cut to 32 bits, 1 << 32 would be 0, and this lock would collide with the one just taken by the
  // other handle.
  EXPECT_TRUE(b.Lock(0, 1));
}

TEST_F(OsFiles, ListingReportsFilesDirectoriesAndLinks) {
  MakeFile("file.dat", "abc");
  ASSERT_TRUE(CreateDirectory(Path("sub")));
  fs::create_directory_symlink(Path("sub"), Path("dirlink"));
  fs::create_symlink(Path("gone"), Path("dangling"));

  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDirectory(FDir, entries));
  // The checks in the loop run only for names that turn up. Comparing the whole set afterwards
  // catches a missing entry as well as an extra one, such as "." or "..".
  std::set<std::string> names;
  for (const DirEntry& e : entries) {
    names.insert(e.Name);
    if (e.Name == "file.dat") {
      EXPECT_FALSE(e.IsDirectory || e.IsSymlink);
      EXPECT_EQ(e.Size, 3);
      EXPECT_GT(e.ModifiedTime, 0);
    } else if (e.Name == "sub") {
      EXPECT_TRUE(e.IsDirectory && !e.IsSymlink);
    } else if (e.Name == "dirlink") {
      // A link takes IsDirectory from its target and is marked as a link as well. The dangling one
      // has no target, so it is a link only.
      EXPECT_TRUE(e.IsDirectory && e.IsSymlink);
    } else if (e.Name == "dangling") {
      EXPECT_TRUE(!e.IsDirectory && e.IsSymlink);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"file.dat", "sub", "dirlink", "dangling"}));

  EXPECT_TRUE(ListDirectory(Path("dirlink"), entries));
  // With false the last link is not followed, so the link counts as no directory and the listing
  // is refused.
  EXPECT_FALSE(ListDirectory(Path("dirlink"), entries, false));
  EXPECT_EQ(GetLastError(), kErrorDirectory);
  EXPECT_FALSE(ListDirectory(Path("missing"), entries));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  FileStatus status;
  // The same switch for a status: false describes the link itself, the default describes its
  // target, which is why IsSymlink is clear the second time.
  ASSERT_TRUE(GetFileStatus(Path("dirlink"), status, false));
  EXPECT_TRUE(status.IsSymlink);
  ASSERT_TRUE(GetFileStatus(Path("dirlink"), status));
  EXPECT_TRUE(status.IsDirectory);
  EXPECT_FALSE(status.IsSymlink);
}

TEST_F(OsFiles, RenameNeverReplacesAnExistingName) {
  MakeFile("a.dat", "a");
  MakeFile("b.dat", "b");
  // A plain POSIX rename would silently replace b.dat; here it must fail and leave the target's
  // content alone.
  EXPECT_FALSE(RenameFile(Path("a.dat"), Path("b.dat")));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  File b;
  ASSERT_TRUE(b.Open(Path("b.dat"), FileAccess::Read));
  EXPECT_EQ(ReadAll(b), "b");

  EXPECT_TRUE(RenameFile(Path("a.dat"), Path("c.dat")));
  EXPECT_FALSE(fs::exists(Path("a.dat")));
  EXPECT_TRUE(fs::exists(Path("c.dat")));
  // a.dat was renamed away above, so now the source is missing. In the next case the source exists
  // and the target's directory is missing, which gives the other number.
  EXPECT_FALSE(RenameFile(Path("a.dat"), Path("d.dat")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(RenameFile(Path("c.dat"), Path("nodir/c.dat")));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

// A rename is durable only once its directory is synchronised: a sync that
// did not happen must not pass for one that did.
TEST_F(OsFiles, DirectorySyncReportsWhatItCouldNotSync) {
  MakeFile("a.dat", "a");
  EXPECT_TRUE(SyncDirectory(FDir));
  EXPECT_TRUE(SyncDirectory(FDir + "/"));
  EXPECT_FALSE(SyncDirectory(Path("missing")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(SyncDirectory(Path("missing/deeper")));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  // An existing path that is not a directory must be refused too, not reported as synchronised.
  EXPECT_FALSE(SyncDirectory(Path("a.dat")));
}

TEST_F(OsFiles, FileTimesPackIntoTheOriginalDateTimeForm) {
  struct tm local = {};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 9;
  // Lets mktime work out whether summer time applies, so the local fields hold in the zone the
  // test runs in.
  local.tm_isdst = -1;
  std::time_t t = std::mktime(&local);
  // Years count from 1980, so 2021 is 41, and months from 1, so tm_mon 2 becomes 3. The date half
  // is 0x5264; the time half is 0x28C4, with 9 seconds stored as 9 / 2 = 4.
  const uint32_t date = (41u << 9) | (3u << 5) | 4u;
  const uint32_t time = (5u << 11) | (6u << 5) | 4u;  // seconds in steps of two
  EXPECT_EQ(static_cast<uint32_t>(DosDateTime(t)), date << 16 | time);
  // Time zero falls in 1969 or 1970, which the year field cannot hold, so the date becomes
  // 1980-01-01: year 0, month 1, day 1.
  EXPECT_EQ(static_cast<uint32_t>(DosDateTime(0)) >> 16, (1u << 5) | 1u);  // before 1980
}

TEST_F(OsFiles, TickCountWrapsThroughTheInjectedClock) {
  ManualClock clock(0xFFFFFFF0u);
  {
    ScopedClock scope(clock);
    uint32_t start = GetTickCount();
    EXPECT_EQ(start, 0xFFFFFFF0u);
    Sleep(0x20);  // returns at once, moving the clock
    // 0xFFFFFFF0 + 0x20 passes 32 bits and leaves 0x10. The unsigned difference still gives 0x20,
    // which is why elapsed time is taken by subtraction and not by comparing ticks.
    uint32_t now = GetTickCount();
    EXPECT_EQ(now, 0x10u);
    EXPECT_EQ(now - start, 0x20u);
  }
  // Hands back the clock that was installed, so this shows that the end of the scope took the
  // local one out.
  Clock* current = SetClock(nullptr);
  EXPECT_NE(current, &clock);
}

TEST(OsDateTime, NowComesFromTheInstalledSource) {
  FixedDateTime fixed(45000.75);  // 2023-03-15 18:00
  {
    ScopedDateTimeSource scope(fixed);
    EXPECT_EQ(Now(), 45000.75);
    // Changed while installed: Now must ask the source on each call and not keep an earlier value.
    fixed.SetNow(45001.0);
    EXPECT_EQ(Now(), 45001.0);
  }
  DateTimeSource* current = SetDateTimeSource(nullptr);
  EXPECT_NE(current, &fixed);
}

// The system source counts local days from 1899-12-30: a zone ahead of UTC
// moves both the day and the time of day.
TEST(OsDateTime, SystemNowIsLocalTimeInPlatformDays) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string savedTz = saved != nullptr ? saved : "";
  ::setenv("TZ", "TVL-05:30", 1);
  ::tzset();
  // The bounds from the clock Now reads: time() reads a coarser one, which
  // may still be in the second before.
  const auto seconds = [] {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  // The two readings bracket the call, so the result is checked against a range and a slow machine
  // cannot fail the test. The zone is restored before the checks.
  const std::time_t before = seconds();
  const double now = Now();
  const std::time_t after = seconds();
  if (saved != nullptr)
    ::setenv("TZ", savedTz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();

  const double offset = 5.5 * 3600;
  // Half a millisecond below: the day count and the bound round apart.
  const double low = (static_cast<double>(before) + offset - 0.0005) / 86400 + 25569;
  // One second is added because tv_sec drops the fraction: Now may have run at up to 0.999 past
  // the second read. 25569 is the number of days from 1899-12-30 to 1970-01-01.
  const double high = (static_cast<double>(after) + 1 + offset) / 86400 + 25569;
  EXPECT_GE(now, low);
  EXPECT_LT(now, high);
}

TEST_F(OsFiles, SystemSleepAdvancesTheTickByAtLeastItsLength) {
  SystemClock clock(0xFFFFFFFFu);
  uint32_t start = clock.TickCount();
  clock.Sleep(30);
  // The cast keeps the difference right if the count wraps between the readings: from 0xFFFFFFFF
  // to 0x1D is 30. Only a lower bound is checked, as a sleep may run longer.
  EXPECT_GE(static_cast<uint32_t>(clock.TickCount() - start), 30u);
}

TEST_F(OsFiles, SeededRandomRepeatsItsSequence) {
  SeededRandom first(42), second(42), other(43);
  bool differs = false;
  std::set<uint32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    uint32_t x = first.Random(10);
    // Both generators must be drawn from in step, one call each per round, or equal seeds would no
    // longer give equal values.
    EXPECT_EQ(x, second.Random(10));
    differs |= x != other.Random(10);
    EXPECT_LT(x, 10u);
    seen.insert(x);
  }
  EXPECT_TRUE(differs);
  // Each value from 0 to 9 must have come up in the 1000 draws. The seeds are fixed, so the
  // outcome does not vary between runs.
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(first.Random(0), 0u);
  EXPECT_EQ(first.Random(1), 0u);

  // Twins with one seed: the free Random function has to draw from the installed one, and the
  // other predicts what it gives.
  SeededRandom fixed(7), expected(7);
  ScopedRandomSource scope(fixed);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Random(1310065408u), expected.Random(1310065408u));
}

TEST_F(OsFiles, DefaultRandomSourceServesSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      // A failing ASSERT leaves only this lambda, ending the one thread; the others go on and are
      // still joined.
      for (int i = 0; i < 10000; ++i)
        ASSERT_LT(Random(3000), 3000u);
    });
  for (std::thread& t : threads)
    t.join();
}

TEST_F(OsFiles, MultiProcessLockExcludesOtherProcess) {
  MakeFile("a.dat", "0123456789abcdef");
  File file;
  ASSERT_TRUE(file.Open(Path("a.dat"), FileAccess::ReadWrite));
  {
    HelperProcess holder({"lock", Path("a.dat"), "10", "1"});
    // Waiting for this line makes sure that the helper holds byte 10 before the test tries it.
    ASSERT_EQ(holder.ReadLine(), "locked");
    EXPECT_FALSE(file.Lock(10, 1));
    EXPECT_EQ(GetLastError(), kErrorLockViolation);
    EXPECT_TRUE(file.Lock(11, 1));
    holder.Kill();  // the lock dies with its holder
    EXPECT_TRUE(file.Lock(10, 1));
  }
  // This process still holds byte 11 from above, so now the helper is the one refused, and it
  // reports error 33, the lock violation.
  HelperProcess refused({"lock", Path("a.dat"), "11", "1"});
  EXPECT_EQ(refused.ReadLine(), "refused 33");
}

TEST_F(OsFiles, MultiProcessExclusiveOpenExcludesOtherProcess) {
  MakeFile("a.dat", "x");
  File file;
  {
    HelperProcess holder({"open-exclusive", Path("a.dat")});
    ASSERT_EQ(holder.ReadLine(), "opened");
    EXPECT_FALSE(file.Open(Path("a.dat"), FileAccess::Read));
    EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  }
  // Succeeds only once the helper has gone with the end of the block. The shared handle then stays
  // open and makes the second helper's exclusive open fail with 32, the sharing violation.
  ASSERT_TRUE(file.Open(Path("a.dat"), FileAccess::Read));
  HelperProcess refused({"open-exclusive", Path("a.dat")});
  EXPECT_EQ(refused.ReadLine(), "refused 32");
}

}  // namespace
