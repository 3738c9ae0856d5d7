// What every TdwFileSystem keeps and its callers rely on, as a typed test
// suite. A file system joins it with a factory type and one instantiation:
//
//   class MyFactory : public tdb::contract::FileSystemFactory { ... };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mine, FileSystemContract, ::testing::Types<MyFactory>);
//
// Names in the tests are relative to the file system's base directory and
// use "\" as delimiter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "tests/TestProcess.h"

namespace tdb::contract {

using tvl_test::HelperProcess;

// Owns one fresh, empty storage (a temporary directory, a container file,
// ...) for one test and removes it when destroyed. Default constructible.
class FileSystemFactory {
 public:
  virtual ~FileSystemFactory() = default;
  // A new, opened file system over the factory's storage.
  virtual std::unique_ptr<TdwFileSystem> Create() = 0;
  // The path on disk under which another process can open the file Name;
  // empty when the files have no path of their own, which skips the
  // multi-process cases.
  virtual std::string DiskPath(std::u16string_view Name) = 0;
};

// The span only views the text, so the characters must outlive it; a literal passed inside a call
// does. The length comes from the view, which lets the zero bytes of a Pattern through.
inline std::span<const std::byte> TextBytes(std::string_view Text) {
  return std::as_bytes(std::span(Text.data(), Text.size()));
}

inline std::string Utf8(std::u16string_view Text) {
  return dwUtf16ToUtf8(Text);
}

// Bytes that differ from one position to the next, so that a misplaced
// block shows.
inline std::string Pattern(size_t Size, unsigned Seed = 1) {
  // The same Size and Seed give the same bytes, so a test can build the expected content again
  // instead of keeping it. Size 0 gives an empty string.
  std::string text(Size, '\0');
  // The arithmetic is unsigned and wraps modulo 2^32 by design. The added 1 keeps Seed 0 from
  // starting at zero.
  uint32_t x = Seed * 2654435761u + 1;
  for (char& c : text) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat quickly: the low byte
    // comes round every 256 steps, so a block misplaced by 4096 bytes would look right.
    c = static_cast<char>(x >> 24);
  }
  return text;
}

// Creates Name with Content.
inline void PutFile(TdwFileSystem& Fs, std::u16string_view Name, std::string_view Content) {
  int32_t handle = Fs.CreateFile(Name);
  // A failed ASSERT leaves only this helper, not the test that called it, so the test runs on
  // without the file and its later checks fail too. ASSERT also requires the helper to return
  // void.
  ASSERT_TRUE(TdwFileSystem::IsValidHandle(handle))
      << Utf8(Name) << ": error " << Fs.GetLastError();
  EXPECT_EQ(Fs.FileWrite(handle, 0, TextBytes(Content)), static_cast<int32_t>(Content.size()));
  // The file must be closed here: where exclusive files are supported, a later CreateFile of the
  // same name is refused with error 32 while a handle is open.
  Fs.CloseFile(handle);
}

// The whole content of Name; "<cannot open>" when it cannot be opened.
inline std::string GetFile(TdwFileSystem& Fs, std::u16string_view Name) {
  // Opened with kFmShareDenyNone so that it can read a file that other handles hold open for
  // sharing.
  int32_t handle = Fs.OpenFile(Name, kFmOpenRead | kFmShareDenyNone);
  // ASSERT cannot be used in a function that returns a value. The marker text makes the caller's
  // comparison fail instead and shows up in its message.
  if (!TdwFileSystem::IsValidHandle(handle)) return "<cannot open>";
  std::string text(static_cast<size_t>(Fs.GetFileSize(handle)), '\0');
  // One call has to deliver the whole file; a short read is reported here, and the rest of text
  // stays zero.
  EXPECT_EQ(Fs.FileRead(handle, 0, std::as_writable_bytes(std::span(text))),
            static_cast<int32_t>(text.size()));
  Fs.CloseFile(handle);
  return text;
}

// The names FindFirstFile and FindNextFile give for Path, sorted.
inline std::vector<std::string> ListNames(TdwFileSystem& Fs, std::u16string_view Path,
                                          int32_t Attr = 0) {
  std::vector<std::string> names;
  TdwFindFileRec rec;
  for (bool found = Fs.FindFirstFile(Path, Attr, rec); found; found = Fs.FindNextFile(rec))
    names.push_back(Utf8(rec.Name));
  // Also reached when FindFirstFile found nothing, so a file system must accept closing a search
  // that failed.
  Fs.FindFileClose(rec);
  // The order of a search is left open by the contract; sorting makes lists comparable. The sort
  // goes by bytes, capitals before small letters, so "MOTOR.idx" comes before "Motor.dat".
  std::sort(names.begin(), names.end());
  return names;
}

// Every file below Dir with its content, and every directory with a
// trailing "\", as "path=content" lines in name order.
inline std::vector<std::string> Tree(TdwFileSystem& Fs, const std::u16string& Dir) {
  std::vector<std::string> lines;
  // The base directory is the empty string and gets no delimiter; "Copy" becomes "Copy\".
  std::u16string prefix = Dir.empty() ? Dir : Dir + u"\\";
  // ListNames has closed its search before the loop starts, so the recursion holds no search open.
  // It ends only because listings leave out "." and "..", as the expected names in the listing
  // test require.
  for (const std::string& name : ListNames(Fs, prefix + u"*.*", kFaDirectory)) {
    std::u16string path = prefix + dwUtf8ToUtf16(name);
    TdwFindFileRec rec;
    // ListNames returns bare names, so the attributes are fetched again with a search for the one
    // path. kFaDirectory adds directories to the result but does not leave out files, hence the
    // test of Attr.
    bool isDir = Fs.FindFirstFile(path, kFaDirectory, rec) && (rec.Attr & kFaDirectory) != 0;
    Fs.FindFileClose(rec);
    // Cutting the prefix makes each line relative to Dir, so trees under different roots compare
    // equal: "Copy\a.dat" below "Copy" is shown as "a.dat".
    std::string shown = Utf8(path).substr(Utf8(prefix).size());
    if (isDir) {
      lines.push_back(shown + "\\");
      // The inner lines are relative to the subdirectory and get its name in front: "d.dat=ddddd"
      // from D2 becomes "D2\d.dat=ddddd", and one level up "D1\D2\d.dat=ddddd".
      for (const std::string& inner : Tree(Fs, path))
        lines.push_back(shown + "\\" + inner);
    } else {
      lines.push_back(shown + "=" + GetFile(Fs, path));
    }
  }
  return lines;
}

// googletest builds a new fixture for each test, so each starts with a fresh factory and empty
// storage and may reuse names such as "a.dat". The base class depends on Factory, which is why the
// tests reach its members through this->.
template <typename Factory>
class FileSystemContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done in SetUp and not in a constructor because ASSERT needs a void function; a fatal failure
    // here keeps the test body from running on a null file system.
    FFs = FFactory.Create();
    ASSERT_NE(FFs, nullptr);
  }
  TdwFileSystem& Fs() { return *FFs; }
  // Opens Name shared for reading and writing.
  int32_t OpenShared(std::u16string_view Name) {
    int32_t handle = FFs->OpenFile(Name, kFmOpenReadWrite | kFmShareDenyNone);
    // Only an EXPECT, since the function returns a value: after a failure the test goes on with
    // the invalid handle.
    EXPECT_TRUE(TdwFileSystem::IsValidHandle(handle)) << Utf8(Name);
    return handle;
  }

  // The order of these two members matters. They are destroyed in reverse, so the file system goes
  // first and the factory then removes storage that is no longer in use.
  Factory FFactory;
  std::unique_ptr<TdwFileSystem> FFs;
};

// The tests that follow are only patterns. They run once a source file instantiates the suite with
// a factory type, which they see as TypeParam.
TYPED_TEST_SUITE_P(FileSystemContract);

TYPED_TEST_P(FileSystemContract, PositionalReadsAndWritesMeetAtTheirPositions) {
  TdwFileSystem& fs = this->Fs();
  int32_t h = fs.CreateFile(u"a.dat");
  ASSERT_TRUE(TdwFileSystem::IsValidHandle(h));
  EXPECT_EQ(fs.FileWrite(h, 0, TextBytes("0123456789")), 10);
  EXPECT_EQ(fs.FileWrite(h, 4, TextBytes("AB")), 2);
  std::string buffer(10, '-');
  // Views the first n bytes of buffer; n must not exceed its 10 characters. Bytes that a short
  // read does not fill keep their former value, so the checks below compare only the part that was
  // read.
  auto into = [&](size_t n) { return std::as_writable_bytes(std::span(buffer.data(), n)); };
  EXPECT_EQ(fs.FileRead(h, 0, into(10)), 10);
  EXPECT_EQ(buffer, "0123AB6789");
  // A read that reaches past the end returns what there is; at or past the
  // end nothing.
  EXPECT_EQ(fs.FileRead(h, 8, into(4)), 2);
  EXPECT_EQ(buffer.substr(0, 2), "89");
  EXPECT_EQ(fs.FileRead(h, 10, into(4)), 0);
  EXPECT_EQ(fs.FileRead(h, 100000, into(4)), 0);
  // A write past the end extends the file.
  EXPECT_EQ(fs.FileWrite(h, 20, TextBytes("xy")), 2);
  // The size is the write position plus its length, 20 + 2. What bytes 10 to 19 hold is left open
  // here.
  EXPECT_EQ(fs.GetFileSize(h), 22);
  fs.CloseFile(h);

  // Two handles of one file see each other's writes at once.
  int32_t h1 = this->OpenShared(u"a.dat");
  int32_t h2 = this->OpenShared(u"a.dat");
  // Nothing is closed or flushed between this write and the read through h2, so a file system that
  // buffers per handle would fail. The file starts with "012", and the Q at position 1 makes it
  // "0Q2".
  EXPECT_EQ(fs.FileWrite(h1, 1, TextBytes("Q")), 1);
  EXPECT_EQ(fs.FileRead(h2, 0, into(3)), 3);
  EXPECT_EQ(buffer.substr(0, 3), "0Q2");
  fs.CloseFile(h1);
  fs.CloseFile(h2);
}

TYPED_TEST_P(FileSystemContract, SetFileSizeOnlyShrinksAndEndOfFileFollowsTheSize) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"a.dat", "0123456789");
  int32_t h = this->OpenShared(u"a.dat");
  // A size above the present one is ignored and does not extend the file; extending is done by
  // writing past the end.
  fs.SetFileSize(h, 50);
  EXPECT_EQ(fs.GetFileSize(h), 10);
  fs.SetFileSize(h, 4);
  EXPECT_EQ(fs.GetFileSize(h), 4);
  // With size 4 the last byte is at position 3, so 3 is not yet the end, while 4 and everything
  // beyond it is.
  EXPECT_FALSE(fs.EndOfFile(h, 3));
  EXPECT_TRUE(fs.EndOfFile(h, 4));
  EXPECT_TRUE(fs.EndOfFile(h, 9));
  fs.CloseFile(h);
  EXPECT_EQ(GetFile(fs, u"a.dat"), "0123");
}

TYPED_TEST_P(FileSystemContract, CreateEmptiesAnExistingFileAndFailuresSayWhy) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"a.dat", "old content");
  int32_t h = fs.CreateFile(u"a.dat");
  ASSERT_TRUE(TdwFileSystem::IsValidHandle(h));
  EXPECT_EQ(fs.GetFileSize(h), 0);
  fs.CloseFile(h);

  // The numbers are those of Windows on every file system: 2 when the file is missing, 3 when a
  // directory on the way to it is. Callers tell the two apart by them.
  EXPECT_EQ(fs.OpenFile(u"missing.dat", kFmOpenRead | kFmShareDenyNone), -1);
  EXPECT_EQ(fs.GetLastError(), 2);
  EXPECT_EQ(fs.CreateFile(u"nodir\\a.dat"), -1);
  EXPECT_EQ(fs.GetLastError(), 3);
  ASSERT_TRUE(fs.CreateDir(u"Sub"));
  // A directory cannot be opened as a file. Only the refusal is required; the error number is left
  // open.
  EXPECT_EQ(fs.OpenFile(u"Sub", kFmOpenRead | kFmShareDenyNone), -1);
  // Closing what is not open is no error.
  fs.CloseFile(-1);
}

// A name its creator made unique is never created over a file that holds
// it already: that file keeps its bytes. A directory spelled in another case
// is found as for any name.
TYPED_TEST_P(FileSystemContract, CreateNewFileNeverTakesANameThatIsThere) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"taken.dat", "old content");
  EXPECT_EQ(fs.CreateNewFile(u"taken.dat"), -1);
  // 80 is the Windows code for a file that exists. CreateDir and RenameFile report a taken name as
  // 183 instead.
  EXPECT_EQ(fs.GetLastError(), 80);
  EXPECT_EQ(GetFile(fs, u"taken.dat"), "old content");
  ASSERT_TRUE(fs.CreateDir(u"Data"));
  for (const std::u16string_view name : {u"fresh.dat", u"DATA\\fresh.dat"}) {
    const int32_t h = fs.CreateNewFile(name);
    ASSERT_TRUE(TdwFileSystem::IsValidHandle(h)) << Utf8(name);
    const std::string bytes = "new";
    EXPECT_EQ(fs.FileWrite(h, 0, std::as_bytes(std::span(bytes))), 3);
    fs.CloseFile(h);
    EXPECT_EQ(GetFile(fs, name), "new");
  }
  // Shows that "DATA\fresh.dat" went into the existing "Data" under its plain name.
  EXPECT_EQ(ListNames(fs, u"Data\\*.*"), std::vector<std::string>{"fresh.dat"});
  EXPECT_EQ(fs.CreateNewFile(u"nodir\\a.dat"), -1);
  EXPECT_EQ(fs.GetLastError(), 3);
}

// A file made by CreateNewFile and held since is renamed and deleted by its
// holder: the handle keeps reading it under the new name, a name that is
// taken is refused with both files intact, and the delete closes the
// handle. Also under a directory spelled otherwise on the disk.
TYPED_TEST_P(FileSystemContract, HeldFilesAreRenamedAndDeletedByTheirHolder) {
  TdwFileSystem& fs = this->Fs();
  ASSERT_TRUE(fs.CreateDir(u"Data"));
  struct TCase {
    std::u16string_view Made, Renamed, Taken;
  };
  for (const TCase& c : {TCase{u"a.dat", u"b.dat", u"c.dat"},
                         TCase{u"DATA\\a.dat", u"data\\b.dat", u"Data\\c.dat"}}) {
    SCOPED_TRACE(Utf8(c.Made));
    // Taken exists before the held file is made, so the second rename below has something to
    // collide with.
    PutFile(fs, c.Taken, "taken");
    int32_t h = fs.CreateNewFile(c.Made);
    ASSERT_TRUE(TdwFileSystem::IsValidHandle(h));
    const std::string bytes = "held";
    ASSERT_EQ(fs.FileWrite(h, 0, std::as_bytes(std::span(bytes))), 4);
    ASSERT_TRUE(fs.RenameHeldFile(h, c.Made, c.Renamed));
    EXPECT_FALSE(fs.FileExists(c.Made));
    // The handle must survive the rename, as the read below goes through it and not through the
    // new name.
    ASSERT_TRUE(TdwFileSystem::IsValidHandle(h));
    std::string back(4, '\0');
    EXPECT_EQ(fs.FileRead(h, 0, std::as_writable_bytes(std::span(back))), 4);
    EXPECT_EQ(back, "held");
    // A refused rename may neither replace the target nor lose the source; the next two checks
    // cover one side each.
    EXPECT_FALSE(fs.RenameHeldFile(h, c.Renamed, c.Taken));
    EXPECT_EQ(GetFile(fs, c.Taken), "taken");
    EXPECT_TRUE(fs.FileExists(c.Renamed));
    // There is no CloseFile in this loop: the successful delete has closed h already.
    EXPECT_TRUE(fs.DeleteHeldFile(h, c.Renamed));
    EXPECT_FALSE(fs.FileExists(c.Renamed));
    EXPECT_EQ(GetFile(fs, c.Taken), "taken");
  }
  EXPECT_EQ(ListNames(fs, u"Data\\*.*"), std::vector<std::string>{"c.dat"});
}

TYPED_TEST_P(FileSystemContract, LocksExcludeEveryOtherHandleButNeverInputOrOutput) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"a.dat", Pattern(100));
  int32_t h1 = this->OpenShared(u"a.dat");
  int32_t h2 = this->OpenShared(u"a.dat");
  // Ranges run from a start up to, but not including, an end, so this locks bytes 10 to 19. The
  // result is 1 for a lock taken and 0 for one refused because of another.
  EXPECT_EQ(fs.LockFile(h1, 10, 20, true), 1);
  // Bytes 19 and 20 overlap the held range at 19 alone, which is enough to refuse the lock.
  EXPECT_EQ(fs.LockFile(h2, 19, 21, false), 0);  // no shared locks
  EXPECT_EQ(fs.LockFile(h2, 15, 16, true), 0);
  EXPECT_EQ(fs.LockFile(h1, 15, 16, true), 0);  // not even for the holder
  EXPECT_EQ(fs.LockFile(h2, 20, 30, true), 1);  // the end is not part of the range

  // Locks are advisory: both handles read and write the locked bytes.
  EXPECT_EQ(fs.FileWrite(h2, 12, TextBytes("zz")), 2);
  std::string buffer(2, '-');
  EXPECT_EQ(fs.FileRead(h1, 12, std::as_writable_bytes(std::span(buffer))), 2);
  EXPECT_EQ(buffer, "zz");

  // Unlocking names the same range and mode as the lock. Afterwards h2 can take byte 15, which it
  // was refused above.
  fs.UnlockFile(h1, 10, 20, true);
  EXPECT_EQ(fs.LockFile(h2, 15, 16, true), 1);
  // Closing a handle releases its locks.
  fs.CloseFile(h2);
  // h2 held this very range until it was closed, so the lock succeeds only if CloseFile gave it
  // up.
  EXPECT_EQ(fs.LockFile(h1, 20, 30, true), 1);
  fs.CloseFile(h1);
}

TYPED_TEST_P(FileSystemContract, LockRangesAreCheckedAndKeepTheirWholeOffsets) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"a.dat", "x");
  int32_t h1 = this->OpenShared(u"a.dat");
  int32_t h2 = this->OpenShared(u"a.dat");
  // A range that ends before it starts, or is empty, is refused as an
  // error, never taken as some other range.
  for (auto [start, end] : {std::pair<int64_t, int64_t>{20, 10}, {5, 5}, {-3, 2}}) {
    // The result must be neither 1 nor 0, so that a caller can tell a bad range from one that is
    // merely locked at the moment.
    int32_t result = fs.LockFile(h1, start, end, true);
    EXPECT_NE(result, 1) << start << ".." << end;
    EXPECT_NE(result, 0) << start << ".." << end;
  }
  // Taken through the other handle to show that the refused calls left nothing behind: had 20..10
  // been turned round to 10..20, or -3..2 cut to 0..2, this lock would fail.
  EXPECT_EQ(fs.LockFile(h2, 0, 100, true), 1);
  fs.UnlockFile(h2, 0, 100, true);

  // Beyond 4 GB a range does not alias the range of its low 32 bits.
  constexpr int64_t k4G = INT64_C(1) << 32;
  // The start is 4294967306, whose low 32 bits are 10. If offsets were cut to 32 bits, the lock of
  // 10..11 through h2 would collide with it; the full offset must still collide, as the third call
  // checks.
  EXPECT_EQ(fs.LockFile(h1, k4G + 10, k4G + 11, true), 1);
  EXPECT_EQ(fs.LockFile(h2, 10, 11, true), 1);
  EXPECT_EQ(fs.LockFile(h2, k4G + 10, k4G + 11, true), 0);
  fs.CloseFile(h1);
  fs.CloseFile(h2);
}

TYPED_TEST_P(FileSystemContract, ExclusiveOpenExcludesEveryOtherOpen) {
  TdwFileSystem& fs = this->Fs();
  if (!fs.SupportsExclusiveFiles()) GTEST_SKIP() << "no exclusive files";
  PutFile(fs, u"a.dat", "x");
  constexpr int32_t kShared = kFmOpenReadWrite | kFmShareDenyNone;
  constexpr int32_t kExclusive = kFmOpenReadWrite | kFmShareExclusive;
  // Each pair that conflicts is tried from both sides, because the newcomer must respect the
  // holder's share mode and the holder's presence must also defeat a newcomer that wants the file
  // alone. Reading only does not soften either rule.
  struct Case {
    int32_t First, Second;
    bool SecondOpens;
  } const cases[] = {
      {kShared, kShared, true},
      {kFmOpenRead | kFmShareDenyNone, kShared, true},
      {kExclusive, kShared, false},
      {kShared, kExclusive, false},
      {kExclusive, kExclusive, false},
      {kFmOpenRead | kFmShareDenyNone, kFmOpenRead | kFmShareExclusive, false},
      {kFmOpenRead | kFmShareExclusive, kFmOpenRead | kFmShareDenyNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.First << " then " << c.Second);
    int32_t first = fs.OpenFile(u"a.dat", c.First);
    ASSERT_TRUE(TdwFileSystem::IsValidHandle(first));
    int32_t second = fs.OpenFile(u"a.dat", c.Second);
    EXPECT_EQ(TdwFileSystem::IsValidHandle(second), c.SecondOpens);
    if (!c.SecondOpens) {
      // 32 is the Windows code for a sharing violation, which separates a file in use from a
      // missing one.
      EXPECT_EQ(fs.GetLastError(), 32);
    }
    // second is -1 in the refused cases; closing that is no error by this contract.
    fs.CloseFile(second);
    fs.CloseFile(first);
  }

  // Creating a file that is open elsewhere would empty it under its user.
  int32_t open = fs.OpenFile(u"a.dat", kShared);
  EXPECT_EQ(fs.CreateFile(u"a.dat"), -1);
  EXPECT_EQ(fs.GetLastError(), 32);
  fs.CloseFile(open);

  // From here on an open that asks for sharing is treated as exclusive, so the pair that succeeded
  // in the table is now refused.
  fs.SetPhysicallyExclusive(true);
  int32_t first = fs.OpenFile(u"a.dat", kShared);
  ASSERT_TRUE(TdwFileSystem::IsValidHandle(first));
  EXPECT_EQ(fs.OpenFile(u"a.dat", kShared), -1);
  EXPECT_EQ(fs.GetLastError(), 32);
  fs.CloseFile(first);
}

TYPED_TEST_P(FileSystemContract, ListingFollowsTheWildcardRulesIgnoringCase) {
  TdwFileSystem& fs = this->Fs();
  for (std::u16string_view name :
       {u"Motor.dat", u"MOTOR.idx", u"Readme", u"a1.txt", u"a12.txt", u"b.TXT"})
    PutFile(fs, name, "x");
  ASSERT_TRUE(fs.CreateDir(u"Sub"));
  PutFile(fs, u"Sub\\inner.dat", "y");
  using Names = std::vector<std::string>;
  // Written in the byte order that ListNames sorts by. The names keep the spelling they were
  // created with, whatever the case of the pattern.
  const Names all = {"MOTOR.idx", "Motor.dat", "Readme", "a1.txt", "a12.txt", "b.TXT"};
  Names allAndSub = all;
  allAndSub.push_back("Sub");
  std::sort(allAndSub.begin(), allAndSub.end());
  // The less obvious rules: "*.*" and "README.*" also match a name without a dot, "?" stands for
  // one character, so "a?.txt" leaves out "a12.txt", and a directory is listed only when Attr asks
  // for it, together with the files and not instead of them.
  struct Case {
    std::u16string_view Path;
    int32_t Attr;
    Names Expected;
  } const cases[] = {
      {u"*.*", 0, all},
      {u"*", 0, all},
      {u"*.*", kFaDirectory, allAndSub},
      {u"*.*", kFaAnyFile, allAndSub},
      {u"motor.*", 0, {"MOTOR.idx", "Motor.dat"}},
      {u"a?.txt", 0, {"a1.txt"}},
      {u"a*.txt", 0, {"a1.txt", "a12.txt"}},
      {u"*.TxT", 0, {"a1.txt", "a12.txt", "b.TXT"}},
      {u"README.*", 0, {"Readme"}},
      {u"readme", 0, {"Readme"}},
      {u"sub", 0, {}},
      {u"sub", kFaDirectory, {"Sub"}},
      {u"Sub\\*.*", 0, {"inner.dat"}},
      {u"SUB\\INNER.DAT", 0, {"inner.dat"}},
      {u"x*", 0, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListNames(fs, c.Path, c.Attr), c.Expected) << Utf8(c.Path) << " " << c.Attr;
}

TYPED_TEST_P(FileSystemContract, FoundEntriesCarrySizeTimeAndAttributes) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"a.dat", Pattern(1234));
  ASSERT_TRUE(fs.CreateDir(u"Sub"));
  TdwFindFileRec rec;
  ASSERT_TRUE(fs.FindFirstFile(u"a.dat", 0, rec));
  EXPECT_EQ(rec.Name, u"a.dat");
  EXPECT_EQ(rec.Size, 1234);
  EXPECT_EQ(rec.Attr & kFaDirectory, 0);
  // Time is a packed DOS date and time whose top 7 bits count years from 1980, so 44 there means
  // 2024. The cast to unsigned matters from 2044 on, when 64 sets the sign bit and a signed shift
  // would give a negative year.
  int year = 1980 + (static_cast<uint32_t>(rec.Time) >> 25);
  // Only a lower bound, so the test holds in later years but needs a machine whose clock is set.
  EXPECT_GE(year, 2024);
  EXPECT_FALSE(fs.FindNextFile(rec));
  fs.FindFileClose(rec);
  ASSERT_TRUE(fs.FindFirstFile(u"Sub", kFaDirectory, rec));
  EXPECT_NE(rec.Attr & kFaDirectory, 0);
  fs.FindFileClose(rec);

  // A pattern without a match in an existing directory gives 2, a directory that is missing gives
  // 3, just as when opening files.
  EXPECT_FALSE(fs.FindFirstFile(u"b*.dat", kFaAnyFile, rec));
  EXPECT_EQ(fs.GetLastError(), 2);
  fs.FindFileClose(rec);
  EXPECT_FALSE(fs.FindFirstFile(u"nodir\\*.*", kFaAnyFile, rec));
  EXPECT_EQ(fs.GetLastError(), 3);
  fs.FindFileClose(rec);
}

TYPED_TEST_P(FileSystemContract, NamesAreFoundWhateverTheirCase) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"Motor.DAT", "abc");
  EXPECT_EQ(GetFile(fs, u"motor.dat"), "abc");
  EXPECT_TRUE(fs.FileExists(u"MOTOR.dat"));
  // Creating under another case empties the file that is there and keeps
  // its name.
  PutFile(fs, u"MOTOR.DAT", "new");
  // One entry under the first spelling: a file system that compares names exactly would list two
  // files.
  EXPECT_EQ(ListNames(fs, u"*.*"), std::vector<std::string>{"Motor.DAT"});
  EXPECT_EQ(GetFile(fs, u"Motor.DAT"), "new");

  ASSERT_TRUE(fs.CreateDir(u"Data"));
  EXPECT_FALSE(fs.CreateDir(u"DATA"));
  EXPECT_EQ(fs.GetLastError(), 183);
  PutFile(fs, u"DATA\\x.dat", "x");
  EXPECT_EQ(ListNames(fs, u"Data\\*.*"), std::vector<std::string>{"x.dat"});
  EXPECT_TRUE(fs.DirectoryExists(u"data"));

  // The letters ű and ő lie outside ASCII and Latin-1, so folding the case of a to z alone would
  // not find this file.
  PutFile(fs, u"Data\\Árvíztűrő.dat", "hu");
  EXPECT_EQ(GetFile(fs, u"DATA\\ÁRVÍZTŰRŐ.DAT"), "hu");

  EXPECT_TRUE(fs.RenameFile(u"motor.dat", u"Engine.dat"));
  EXPECT_EQ(ListNames(fs, u"*.*"), std::vector<std::string>{"Engine.dat"});
  EXPECT_TRUE(fs.DeleteFile(u"ENGINE.DAT"));
  // The directory "Data" is still there; the list is empty because Attr 0 leaves directories out.
  EXPECT_EQ(ListNames(fs, u"*.*"), std::vector<std::string>{});
}

TYPED_TEST_P(FileSystemContract, ExistenceTestsTellFilesFromDirectories) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"a.dat", "x");
  ASSERT_TRUE(fs.CreateDir(u"Sub"));
  EXPECT_TRUE(fs.FileExists(u"a.dat"));
  EXPECT_FALSE(fs.FileExists(u"Sub"));
  EXPECT_FALSE(fs.FileExists(u"b.dat"));
  EXPECT_TRUE(fs.DirectoryExists(u"Sub"));
  EXPECT_TRUE(fs.DirectoryExists(u"Sub\\"));
  EXPECT_FALSE(fs.DirectoryExists(u"a.dat"));
  EXPECT_FALSE(fs.DirectoryExists(u"Other"));
}

TYPED_TEST_P(FileSystemContract, CopyFileCopiesEveryByte) {
  TdwFileSystem& fs = this->Fs();
  // The sizes lie on both sides of 4096, where a loop that copies in blocks would lose or repeat a
  // byte, and include the empty file and one of several blocks with a rest.
  for (size_t size : {0, 1, 4095, 4096, 4097, 10000}) {
    SCOPED_TRACE(size);
    // Using the size as seed gives every non-empty round other bytes, so content left from an
    // earlier round cannot pass for the new copy.
    std::string content = Pattern(size, static_cast<unsigned>(size));
    PutFile(fs, u"src.dat", content);
    // The old target is longer than the sources of 0 and 1 bytes, so a copy that overwrites
    // without cutting the file would leave a visible tail.
    PutFile(fs, u"dst.dat", "longer old content that must go");
    EXPECT_TRUE(fs.CopyFile(u"src.dat", u"dst.dat"));
    EXPECT_EQ(GetFile(fs, u"dst.dat"), content);
  }
  // Into a directory the copy keeps the source's name.
  ASSERT_TRUE(fs.CreateDir(u"Sub"));
  EXPECT_TRUE(fs.CopyFile(u"src.dat", u"Sub"));
  EXPECT_EQ(GetFile(fs, u"Sub\\src.dat"), GetFile(fs, u"src.dat"));

  EXPECT_FALSE(fs.CopyFile(u"missing.dat", u"x.dat"));
  EXPECT_EQ(fs.GetLastError(), 2);
  // The failure must come before the target is created; an empty "x.dat" left behind would look
  // like a copy.
  EXPECT_FALSE(fs.FileExists(u"x.dat"));
  // A file copied onto itself must not be emptied on the way.
  std::string before = GetFile(fs, u"src.dat");
  // "SRC.DAT" is the same file under another case, so comparing the two names exactly would miss
  // it.
  EXPECT_FALSE(fs.CopyFile(u"src.dat", u"SRC.DAT"));
  EXPECT_EQ(GetFile(fs, u"src.dat"), before);
}

TYPED_TEST_P(FileSystemContract, CopyFromCopiesAWholeTreeFromAnotherFileSystem) {
  // A second factory of the same type has storage of its own, so source and target share names
  // without touching each other.
  TypeParam otherFactory;
  std::unique_ptr<TdwFileSystem> source = otherFactory.Create();
  ASSERT_NE(source, nullptr);
  PutFile(*source, u"a.dat", "");
  PutFile(*source, u"b.dat", Pattern(70000, 2));
  ASSERT_TRUE(source->CreateDir(u"D1"));
  PutFile(*source, u"D1\\c.dat", Pattern(32768, 3));
  ASSERT_TRUE(source->CreateDir(u"D1\\D2"));
  PutFile(*source, u"D1\\D2\\d.dat", "ddddd");
  ASSERT_TRUE(source->CreateDir(u"Empty"));

  TdwFileSystem& fs = this->Fs();
  ASSERT_TRUE(fs.CreateDir(u"Copy"));
  // The empty name stands for the source's base directory. Its contents go directly into "Copy",
  // which has to exist beforehand.
  fs.CopyFrom(*source, u"", u"Copy");
  EXPECT_EQ(Tree(fs, u"Copy"), Tree(*source, u""));
  // Guards against two trees that are equal only because both are incomplete: a.dat, b.dat, D1,
  // D1\c.dat, D1\D2, D1\D2\d.dat and Empty make 7 lines.
  EXPECT_EQ(Tree(fs, u"Copy").size(), 7u);

  // A target that cannot be made stops the copy with the name that failed.
  try {
    fs.CopyFrom(*source, u"D1", u"Missing");
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_NE(Utf8(e.Message()).find("Missing"), std::string::npos) << e.what();
  }
}

TYPED_TEST_P(FileSystemContract, RenameAndDeleteKeepOtherNamesIntact) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"a.dat", "aaa");
  PutFile(fs, u"b.dat", "bbb");
  EXPECT_TRUE(fs.RenameFile(u"a.dat", u"c.dat"));
  EXPECT_FALSE(fs.FileExists(u"a.dat"));
  EXPECT_EQ(GetFile(fs, u"c.dat"), "aaa");

  EXPECT_FALSE(fs.RenameFile(u"c.dat", u"b.dat"));
  EXPECT_EQ(fs.GetLastError(), 183);
  // The taken name is recognised in another case too; otherwise b.dat would be replaced or stand
  // beside a second file of its name.
  EXPECT_FALSE(fs.RenameFile(u"c.dat", u"B.DAT"));
  EXPECT_EQ(fs.GetLastError(), 183);
  EXPECT_EQ(GetFile(fs, u"b.dat"), "bbb");
  EXPECT_EQ(GetFile(fs, u"c.dat"), "aaa");
  EXPECT_FALSE(fs.RenameFile(u"missing.dat", u"d.dat"));
  EXPECT_EQ(fs.GetLastError(), 2);

  // Only the case changes.
  EXPECT_TRUE(fs.RenameFile(u"c.dat", u"C.DAT"));
  // Here the new name is held by the renamed file itself, so the test for a taken name must not
  // count it, and the new spelling must be stored.
  EXPECT_EQ(ListNames(fs, u"*.*"), (std::vector<std::string>{"C.DAT", "b.dat"}));

  EXPECT_TRUE(fs.DeleteFile(u"b.dat"));
  EXPECT_FALSE(fs.FileExists(u"b.dat"));
  EXPECT_FALSE(fs.DeleteFile(u"b.dat"));
  EXPECT_EQ(fs.GetLastError(), 2);
  EXPECT_EQ(GetFile(fs, u"C.DAT"), "aaa");
}

TYPED_TEST_P(FileSystemContract, DirectoriesAreMadeAndRemovedOneAtATime) {
  TdwFileSystem& fs = this->Fs();
  EXPECT_TRUE(fs.CreateDir(u"Sub"));
  EXPECT_FALSE(fs.CreateDir(u"Sub"));
  EXPECT_EQ(fs.GetLastError(), 183);
  // CreateDir makes only the last part of a path and fails with 3 when its parent is missing;
  // ForcePath makes the missing parents as well.
  EXPECT_FALSE(fs.CreateDir(u"Missing\\Inner"));
  EXPECT_EQ(fs.GetLastError(), 3);
  EXPECT_TRUE(fs.ForcePath(u"Missing\\Inner"));
  PutFile(fs, u"Sub\\a.dat", "x");
  // A directory that still holds a file is not removed; the same call succeeds once the file is
  // deleted.
  EXPECT_FALSE(fs.RemoveDir(u"Sub"));
  EXPECT_TRUE(fs.DeleteFile(u"Sub\\a.dat"));
  EXPECT_TRUE(fs.RemoveDir(u"Sub"));
  EXPECT_FALSE(fs.DirectoryExists(u"Sub"));
}

TYPED_TEST_P(FileSystemContract, ErrorNumbersCarryTheirTexts) {
  TdwFileSystem& fs = this->Fs();
  // The texts are fixed English ones and not whatever the platform's language supplies. A number
  // without a text of its own, such as 5000, gets the same words as 1001.
  struct Case {
    int32_t Code;
    std::u16string_view Text;
  } const cases[] = {
      {1000, u"No locking support"},
      {1001, u"Unknown reason"},
      {5000, u"Unknown reason"},
      {2, u"The system cannot find the file specified."},
      {3, u"The system cannot find the path specified."},
      {5, u"Access is denied."},
      {32, u"The process cannot access the file because it is being used by another process."},
      {33,
       u"The process cannot access the file because another process has locked a portion of "
       u"the file."},
      {183, u"Cannot create a file when that file already exists."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fs.GetErrorMessage(c.Code), c.Text) << c.Code;
  // Zero is a valid handle, so callers must ask IsValidHandle and not test a handle for being
  // non-zero.
  EXPECT_TRUE(TdwFileSystem::IsValidHandle(0));
  EXPECT_FALSE(TdwFileSystem::IsValidHandle(-1));

  // The last error belongs to the thread.
  fs.SetLastError(1234);
  // join waits for the thread, so its 77 has certainly been set before the checks below. An error
  // number shared between threads would then read 77 instead of 1234.
  std::thread([&fs] {
    fs.SetLastError(77);
    EXPECT_EQ(fs.GetLastError(), 77);
  }).join();
  EXPECT_EQ(fs.GetLastError(), 1234);
  EXPECT_EQ(fs.LastError(), 1234);
}

TYPED_TEST_P(FileSystemContract, StreamReadsWritesAndSeeksAtItsPosition) {
  TdwFileSystem& fs = this->Fs();
  {
    // The inner block ends the stream's life and closes the file before GetFile opens it by name.
    TdwFileSystemStream stream(u"s.dat", kFmCreate, fs);
    EXPECT_EQ(stream.FileName(), u"s.dat");
    stream.WriteBuffer("hello world", 11);
    EXPECT_EQ(stream.GetPosition(), 11);
    // The second argument is the origin: 0 counts from the start, 1 from the current position, 2
    // from the end.
    EXPECT_EQ(stream.Seek(0, 0), 0);
    // The sixth byte is never read into and stays zero, which ends the string for EXPECT_STREQ.
    char text[6] = {};
    stream.ReadBuffer(text, 5);
    EXPECT_STREQ(text, "hello");
    // Reading "hello" left the position at 5, and one further is 6. The next seek reaches the same
    // place from the end, 11 - 5 = 6.
    EXPECT_EQ(stream.Seek(1, 1), 6);
    EXPECT_EQ(stream.Seek(-5, 2), 6);
    stream.ReadBuffer(text, 5);
    EXPECT_STREQ(text, "world");
    // At the end Read reports 0 bytes, while ReadBuffer must deliver the full count or throw.
    EXPECT_EQ(stream.Read(text, 5), 0);
    EXPECT_THROW(stream.ReadBuffer(text, 1), EReadError);
    stream.SetSize(5);
    EXPECT_EQ(stream.GetSize(), 5);
  }
  EXPECT_EQ(GetFile(fs, u"s.dat"), "hello");

  int32_t handle = this->OpenShared(u"s.dat");
  {
    // The stream takes ownership of the handle, so the test does not close it. It has no file
    // name, since it was given none.
    auto stream = TdwFileSystemStream::CreateFromHandle(handle, fs);
    EXPECT_EQ(stream->FileName(), u"");
    EXPECT_EQ(stream->GetSize(), 5);
  }
  // The stream closed the handle it took over.
  std::string one(1, ' ');
  // A negative result means an error, unlike 0 for the end of the file. Nothing may be opened
  // between the stream's end and this read, or the handle's number might be in use again.
  EXPECT_LT(fs.FileRead(handle, 0, std::as_writable_bytes(std::span(one))), 0);
}

TYPED_TEST_P(FileSystemContract, StreamFailuresRaiseTheirExceptions) {
  TdwFileSystem& fs = this->Fs();
  try {
    TdwFileSystemStream stream(u"missing.dat", kFmOpenRead | kFmShareDenyNone, fs);
    ADD_FAILURE() << "opened";
  } catch (const EdwFileNotFoundError& e) {
    std::string message = Utf8(e.Message());
    EXPECT_TRUE(message.starts_with("Cannot open file \"")) << message;
    // Only the start and the end are compared, which leaves the file system free to put a
    // directory before the name.
    EXPECT_TRUE(message.ends_with("missing.dat\". The system cannot find the file specified."))
        << message;
  }
  try {
    TdwFileSystemStream stream(u"nodir\\new.dat", kFmCreate, fs);
    ADD_FAILURE() << "created";
  } catch (const EdwFileAlreadyExistsError& e) {
    // Handlers are tried in order, so an already-exists error is caught here as a failure before
    // the handler for EFCreateError could accept it.
    ADD_FAILURE() << e.what();
  } catch (const EFCreateError& e) {
    std::string message = Utf8(e.Message());
    EXPECT_TRUE(message.starts_with("Cannot create file \"")) << message;
    EXPECT_TRUE(message.ends_with("\". The system cannot find the path specified.")) << message;
  }
}

TYPED_TEST_P(FileSystemContract, StreamRangeLocksExcludeOtherStreams) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"s.dat", "x");
  TdwFileSystemStream first(u"s.dat", kFmOpenReadWrite | kFmShareDenyNone, fs);
  TdwFileSystemStream second(u"s.dat", kFmOpenReadWrite | kFmShareDenyNone, fs);
  // Streams take an offset and a length, where LockFile takes a start and an end: this locks bytes
  // 0 to 9.
  EXPECT_TRUE(first.LockRange(0, 10, true));
  EXPECT_FALSE(second.LockRange(5, 1, false));
  // Bytes 9 and 10 are probed, and byte 9 is held by the first stream.
  EXPECT_TRUE(second.IsRangeLocked(9, 2));
  // Probing a free range leaves it free.
  EXPECT_FALSE(second.IsRangeLocked(10, 5));
  // Would fail if the probe of bytes 10 to 14 had kept a lock for the second stream.
  EXPECT_TRUE(first.LockRange(10, 5, true));
  first.UnlockRange(0, 10, true);
  EXPECT_FALSE(second.IsRangeLocked(0, 10));
  // A negative length is a mistake of the caller and throws; false is kept for a range that
  // someone else holds.
  EXPECT_THROW(first.LockRange(20, -5, true), EStreamError);
}

TYPED_TEST_P(FileSystemContract, MultiProcessLockExcludesOtherProcess) {
  TdwFileSystem& fs = this->Fs();
  PutFile(fs, u"a.dat", Pattern(32));
  std::string path = this->FFactory.DiskPath(u"a.dat");
  if (path.empty()) GTEST_SKIP() << "files have no path of their own";
  int32_t h = this->OpenShared(u"a.dat");
  {
    HelperProcess holder({"lock", path, "10", "1"});
    // Waiting for this line orders the two processes: without it the test could ask for byte 10
    // before the helper has locked it.
    ASSERT_EQ(holder.ReadLine(), "locked");
    EXPECT_EQ(fs.LockFile(h, 10, 11, true), 0);
    // The helper was given offset 10 and length 1, so byte 11 is free. This lock is kept for the
    // refusal tested at the end.
    EXPECT_EQ(fs.LockFile(h, 11, 12, true), 1);
    holder.Kill();  // the lock dies with its holder
    EXPECT_EQ(fs.LockFile(h, 10, 11, true), 1);
  }
  // h is still open and holds byte 11, so now the other process is the one refused, with 33, the
  // Windows code for a lock violation.
  HelperProcess refused({"lock", path, "11", "1"});
  EXPECT_EQ(refused.ReadLine(), "refused 33");
  fs.CloseFile(h);
}

TYPED_TEST_P(FileSystemContract, MultiProcessExclusiveOpenExcludesOtherProcess) {
  TdwFileSystem& fs = this->Fs();
  if (!fs.SupportsExclusiveFiles()) GTEST_SKIP() << "no exclusive files";
  PutFile(fs, u"a.dat", "x");
  std::string path = this->FFactory.DiskPath(u"a.dat");
  if (path.empty()) GTEST_SKIP() << "files have no path of their own";
  {
    // The helper lives until the end of this block; the open after it succeeds only once that
    // process has let go of the file.
    HelperProcess holder({"open-exclusive", path});
    ASSERT_EQ(holder.ReadLine(), "opened");
    EXPECT_EQ(fs.OpenFile(u"a.dat", kFmOpenRead | kFmShareDenyNone), -1);
    EXPECT_EQ(fs.GetLastError(), 32);
  }
  int32_t h = fs.OpenFile(u"a.dat", kFmOpenRead | kFmShareDenyNone);
  ASSERT_TRUE(TdwFileSystem::IsValidHandle(h));
  {
    // Now this process holds the file, shared and only for reading, and that alone must keep
    // another process from opening it exclusively.
    HelperProcess refused({"open-exclusive", path});
    EXPECT_EQ(refused.ReadLine(), "refused 32");
  }
  fs.CloseFile(h);
  // The reverse case: an exclusive handle here refuses even an ordinary open from the other
  // process.
  h = fs.OpenFile(u"a.dat", kFmOpenReadWrite | kFmShareExclusive);
  ASSERT_TRUE(TdwFileSystem::IsValidHandle(h));
  HelperProcess shared({"open", path});
  EXPECT_EQ(shared.ReadLine(), "refused 32");
  fs.CloseFile(h);
}

// A new TYPED_TEST_P must also be named in this list; googletest checks the names against the
// tests defined and reports one that is missing.
REGISTER_TYPED_TEST_SUITE_P(
    FileSystemContract, PositionalReadsAndWritesMeetAtTheirPositions,
    SetFileSizeOnlyShrinksAndEndOfFileFollowsTheSize, CreateEmptiesAnExistingFileAndFailuresSayWhy,
    CreateNewFileNeverTakesANameThatIsThere, HeldFilesAreRenamedAndDeletedByTheirHolder,
    LocksExcludeEveryOtherHandleButNeverInputOrOutput, LockRangesAreCheckedAndKeepTheirWholeOffsets,
    ExclusiveOpenExcludesEveryOtherOpen, ListingFollowsTheWildcardRulesIgnoringCase,
    FoundEntriesCarrySizeTimeAndAttributes, NamesAreFoundWhateverTheirCase,
    ExistenceTestsTellFilesFromDirectories, CopyFileCopiesEveryByte,
    CopyFromCopiesAWholeTreeFromAnotherFileSystem, RenameAndDeleteKeepOtherNamesIntact,
    DirectoriesAreMadeAndRemovedOneAtATime, ErrorNumbersCarryTheirTexts,
    StreamReadsWritesAndSeeksAtItsPosition, StreamFailuresRaiseTheirExceptions,
    StreamRangeLocksExcludeOtherStreams, MultiProcessLockExcludesOtherProcess,
    MultiProcessExclusiveOpenExcludesOtherProcess);

}  // namespace tdb::contract
