/*
 * Runs TdwFileSystemTdbStream against real files in a temporary directory and checks its return
 * codes, its error number and the bytes left on disk. The stream reaches the disk through
 * TFaultyFileSystem, which hands calls on to the operating system unless a test has set a fault. A
 * failing read, write, size or lock call gives a negative number, and where a test looks at Error
 * it finds the same number without the sign. The locking tests open a second handle on the same
 * file and probe byte 0 with it, since the effect of a lock shows from another handle. Streams and
 * handles share one file system object per test, so fault switches must be set just before the
 * call they are meant for.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbStream.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Clock.h"
#include "platform/os/Random.h"
#include "tests/TempDir.h"

namespace fs = std::filesystem;
using namespace tdb;

namespace {

// The size comes from the view, so a literal gives its characters without the closing zero: "AAAA"
// becomes four bytes.
std::vector<std::byte> StreamBytes(std::string_view Text) {
  std::vector<std::byte> bytes(Text.size());
  for (size_t i = 0; i < Text.size(); ++i)
    bytes[i] = static_cast<std::byte>(Text[i]);
  return bytes;
}

// Takes the length from the span, so zero bytes inside a record survive and show up in a
// comparison.
std::string Text(std::span<const std::byte> Data) {
  return std::string(reinterpret_cast<const char*>(Data.data()), Data.size());
}

// The operating-system file system, with faults a real disk seldom shows on
// demand: transfers that stop part way with a given reason, size and cut
// calls that raise. It also notes how the last lock was asked for.
class TFaultyFileSystem : public TdwOSFileSystem {
 public:
  // With {3, 112} and a four-byte buffer, the first three bytes are really transferred, the fourth
  // is not, and 112 is left as the reason.
  struct TFault {
    int32_t Done;       // bytes transferred (the first ones), or -1
    int32_t LastError;  // the reason left in GetLastError
  };
  // Each holds one fault for one transfer: the next read or write uses it up, and the one after
  // that goes to the disk as usual.
  std::optional<TFault> NextRead, NextWrite;
  // Unlike NextRead and NextWrite, this flag and FailCut stay in force until the test clears them.
  bool FailSize = false;
  bool FailCut = false;
  // Empty until LockFile is called, so a test that resets it first can also tell that a lock was
  // asked for at all.
  std::optional<bool> LastLockForWrite;

  int32_t FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) override {
    if (!NextRead) return TdwOSFileSystem::FileRead(Handle, Pos, Data);
    // The fault is taken out before anything else happens, so a retry or a later read by the
    // stream meets the real file again.
    TFault fault = *std::exchange(NextRead, std::nullopt);
    // Done must not exceed the buffer size, as first() requires. For 0 and -1 nothing is
    // transferred.
    if (fault.Done > 0) TdwOSFileSystem::FileRead(Handle, Pos, Data.first(fault.Done));
    // Set after the real transfer, which could otherwise leave its own reason over the wanted one.
    SetLastError(fault.LastError);
    return fault.Done;
  }
  int32_t FileWrite(int32_t Handle, int64_t Pos, std::span<const std::byte> Data) override {
    if (!NextWrite) return TdwOSFileSystem::FileWrite(Handle, Pos, Data);
    TFault fault = *std::exchange(NextWrite, std::nullopt);
    // The partial bytes really land in the file. The test of half-written records depends on this,
    // because it looks at what remains on disk.
    if (fault.Done > 0) TdwOSFileSystem::FileWrite(Handle, Pos, Data.first(fault.Done));
    SetLastError(fault.LastError);
    return fault.Done;
  }
  int64_t GetFileSize(int32_t Handle) override {
    if (FailSize) throw EInOutError(u"Windows cannot determine file size (5).", 5);
    return TdwOSFileSystem::GetFileSize(Handle);
  }
  void SetFileSize(int32_t Handle, int64_t Size) override {
    if (FailCut) throw EInOutError(u"Cannot set end of of file", 5);
    TdwOSFileSystem::SetFileSize(Handle, Size);
  }
  // Shares FailCut with SetFileSize, so one switch makes both Cut and CutLonger of the stream
  // fail.
  void CutLongerFile(int32_t Handle, int64_t Size) override {
    if (FailCut) throw EInOutError(u"Cannot set end of of file", 5);
    TdwOSFileSystem::CutLongerFile(Handle, Size);
  }
  int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override {
    // Noted before the attempt, so the value is there even when the lock is refused. Locks taken
    // through a test's second handle are noted as well.
    LastLockForWrite = WriteLock;
    return TdwOSFileSystem::LockFile(Handle, StartPos, EndPos, WriteLock);
  }
};

// Denies nothing to others, so that a test can open the same file a second time beside the stream.
constexpr uint8_t kShared = kFmOpenReadWrite | kFmShareDenyNone;

class RecordStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty directory DiskPath would give "/name" and the tests would write to the root,
    // so the test stops here.
    ASSERT_FALSE(FDir.empty());
    // The stream is given bare names such as "log.tdbr", while MakeFile and FileContent use
    // DiskPath. The base directory makes both mean the same file.
    FFileSystem.SetBaseDirectory(dwUtf8ToUtf16(FDir));
  }

  std::string DiskPath(const std::string& Name) const { return FDir + "/" + Name; }
  void MakeFile(const std::string& Name, std::string_view Content) const {
    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // the file before the stream under test opens it.
    std::ofstream(DiskPath(Name), std::ios::binary) << Content;
  }
  // A file that cannot be opened gives an empty string, just as an empty file does, so this cannot
  // show that a file exists.
  std::string FileContent(const std::string& Name) const {
    std::ifstream in(DiskPath(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A second handle on the file, as another session would hold it.
  int32_t OtherHandle(std::u16string_view Name) {
    // An invalid handle is reported but still returned. The caller closes the handle with
    // CloseFile when done.
    int32_t handle = FFileSystem.OpenFile(Name, kShared);
    EXPECT_TRUE(TdwFileSystem::IsValidHandle(handle));
    return handle;
  }
  // The end position is exclusive, so 0 to 1 is byte 0 alone. A lock that succeeds is given back
  // at once, which lets a test probe repeatedly without disturbing the stream.
  bool OtherCanLockByteZero(int32_t Handle) {
    if (FFileSystem.LockFile(Handle, 0, 1, true) != 1) return false;
    FFileSystem.UnlockFile(Handle, 0, 1, true);
    return true;
  }
  // Stream holds byte 0 against Other, and its last Unlock releases it.
  void ExpectLastUnlockReleasesByteZero(TdwFileSystemTdbStream& Stream, int32_t Other) {
    // Without this first probe the last one would also pass for a stream that had never taken the
    // lock.
    EXPECT_FALSE(OtherCanLockByteZero(Other));
    EXPECT_EQ(Stream.Unlock(), 0);
    EXPECT_TRUE(OtherCanLockByteZero(Other));
  }

  // First member: removed after everything that may still use it.
  tvl_test::TempDir FTemp{"tdb_rstream"};
  // Initialised from FTemp, so it has to be declared after it.
  const std::string FDir = FTemp.Path();
  TFaultyFileSystem FFileSystem;
};

TEST_F(RecordStream, RecordsAreReadAndWrittenAtTheirPositions) {
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Rewrite(u"log.tdbr", kShared, 0), 0);
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_EQ(stream.FileName(), u"log.tdbr");
  EXPECT_EQ(stream.FileMode(), kShared);

  EXPECT_EQ(stream.WriteNBytes(0, StreamBytes("AAAA"), false), 0);
  // TestNBytes writes too. It puts bytes at 8 to 11 while 4 to 7 are not yet written, and the next
  // call fills that gap, which gives a size of 12.
  EXPECT_EQ(stream.TestNBytes(8, StreamBytes("CCCC")), 0);
  EXPECT_EQ(stream.WriteNBytes(4, StreamBytes("BBBB"), false), 0);
  EXPECT_EQ(stream.Size(), 12);

  std::vector<std::byte> record(4);
  EXPECT_EQ(stream.ReadNBytes(4, record, false), 0);
  EXPECT_EQ(Text(record), "BBBB");
  EXPECT_EQ(stream.Error(), 0);
  EXPECT_EQ(FileContent("log.tdbr"), "AAAABBBBCCCC");
}

TEST_F(RecordStream, RewriteEmptiesAnExistingFileAndReportsWhatFailed) {
  MakeFile("old.tdbv", "old moves");
  TdwFileSystemTdbStream stream(FFileSystem);
  EXPECT_EQ(stream.Rewrite(u"old.tdbv", kShared, 0), 0);
  EXPECT_EQ(stream.Size(), 0);

  // The directory does not exist, so the file cannot be created. The stream had old.tdbv open
  // before this call and ends up with nothing open.
  EXPECT_EQ(stream.Rewrite(u"missing/new.tdbv", kShared, 0), -3);
  EXPECT_EQ(stream.Error(), 3);
  EXPECT_FALSE(stream.IsOpen());
}

TEST_F(RecordStream, ReopeningOverAnOpenStreamReleasesTheOldHandle) {
  MakeFile("x.tdbr", "12345678");
  constexpr uint8_t kExclusive = kFmOpenReadWrite | kFmShareExclusive;
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Reset(u"x.tdbr", kExclusive), 0);
  // The stream's own exclusive handle would refuse a second open.
  EXPECT_EQ(stream.Reset(u"x.tdbr", kExclusive), 0);
  // Rewrite has to give up the stream's own exclusive handle in the same way before it can open
  // the file.
  EXPECT_EQ(stream.Rewrite(u"x.tdbr", kExclusive, 0), 0);
  EXPECT_EQ(stream.Close(), 0);
  // Nothing of the stream holds the file any more.
  EXPECT_TRUE(FFileSystem.DeleteFile(u"x.tdbr"));
}

TEST_F(RecordStream, MissingFileIsOpenedOnTheNextAccessOnceItExists) {
  TdwFileSystemTdbStream stream(FFileSystem);
  // The failed Reset still leaves the name with the stream, which is what lets a later access open
  // the file without another Reset.
  EXPECT_EQ(stream.Reset(u"late.tdbv", kShared), -1);
  EXPECT_EQ(stream.Error(), 1);
  EXPECT_FALSE(stream.IsOpen());

  std::vector<std::byte> record(3);
  EXPECT_EQ(stream.ReadNBytes(0, record, false), -1);
  // A write to a missing file fails like a read and does not create it: Size still answers -1
  // afterwards.
  EXPECT_EQ(stream.WriteNBytes(0, record, false), -1);
  EXPECT_EQ(stream.Size(), -1);
  EXPECT_EQ(stream.Error(), 1);

  MakeFile("late.tdbv", "abc");
  EXPECT_EQ(stream.ReadNBytes(0, record, false), 0);
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_EQ(Text(record), "abc");
}

TEST_F(RecordStream, ReadPastTheEndFailsAndTheNextAccessReopens) {
  MakeFile("short.tdbr", "12345");
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Reset(u"short.tdbr", kShared), 0);

  std::vector<std::byte> record(4);
  // Four bytes from position 3 would need bytes 3 to 6, but the file ends after byte 4. A short
  // read counts as a failure and closes the stream.
  EXPECT_EQ(stream.ReadNBytes(3, record, false), -2);
  EXPECT_EQ(stream.Error(), 2);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(stream.ReadNBytes(100, record, false), -2);

  // Bytes 1 to 4 are exactly the last four, so this read succeeds. It reopens the file by itself
  // and sets the error number back to 0.
  EXPECT_EQ(stream.ReadNBytes(1, record, false), 0);
  EXPECT_EQ(Text(record), "2345");
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_EQ(stream.Error(), 0);
}

// Reason 33 gives -9 and leaves the stream open, even when some bytes were transferred before the
// lock was met. The other reasons close it and give -2 for a read or -3 for a write.
TEST_F(RecordStream, TransferFailuresBecomeTheirErrorNumbers) {
  struct Case {
    const char* Name;
    bool Write;
    TFaultyFileSystem::TFault Fault;
    int16_t Result;
    bool StaysOpen;
  } const cases[] = {
      {"read meets a lock", false, {0, 33}, -9, true},
      {"read stops in a locked range", false, {3, 33}, -9, true},
      {"read fails", false, {-1, 5}, -2, false},
      {"read stops at the end", false, {3, 38}, -2, false},
      {"write meets a lock", true, {0, 33}, -9, true},
      {"write fails", true, {-1, 5}, -3, false},
      {"disk is full", true, {0, 112}, -3, false},
  };
  // Sixteen bytes put positions 4 to 7 well inside the file, so a failure there comes from the
  // fault and not from the real end.
  MakeFile("t.tdbr", "0123456789ABCDEF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TdwFileSystemTdbStream stream(FFileSystem);
    ASSERT_EQ(stream.Reset(u"t.tdbr", kShared), 0);
    std::vector<std::byte> record = StreamBytes("wxyz");
    if (c.Write) {
      FFileSystem.NextWrite = c.Fault;
      EXPECT_EQ(stream.WriteNBytes(4, record, false), c.Result);
    } else {
      FFileSystem.NextRead = c.Fault;
      EXPECT_EQ(stream.ReadNBytes(4, record, false), c.Result);
    }
    EXPECT_EQ(stream.Error(), -c.Result);
    EXPECT_EQ(stream.IsOpen(), c.StaysOpen);

    // The stream recovers on its own.
    std::vector<std::byte> back(4);
    // After the cases that closed the stream this read has to reopen it. Bytes 0 to 3 lie outside
    // the range the failed writes aimed at.
    EXPECT_EQ(stream.ReadNBytes(0, back, false), 0);
    EXPECT_EQ(Text(back), "0123");
  }
}

TEST_F(RecordStream, WriteThatStopsPartWayLeavesNoHalfRecordAtTheEnd) {
  MakeFile("moves.tdbv", "11112222");
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Reset(u"moves.tdbv", kShared), 0);

  // Three of the four bytes reach the disk and make the file 11 bytes long. The stream must cut it
  // back to 8, or later records would start at a wrong position.
  FFileSystem.NextWrite = TFaultyFileSystem::TFault{3, 112};
  EXPECT_EQ(stream.WriteNBytes(8, StreamBytes("3333"), false), -3);
  EXPECT_EQ(FileContent("moves.tdbv"), "11112222");

  // The next record goes where the failed one should have gone.
  EXPECT_EQ(stream.WriteNBytes(stream.Size(), StreamBytes("4444"), false), 0);
  EXPECT_EQ(FileContent("moves.tdbv"), "111122224444");

  // Inside the file nothing can be undone; its length stays.
  FFileSystem.NextWrite = TFaultyFileSystem::TFault{2, 112};
  // Bytes 0 to 3 already belonged to the 12-byte file, so cutting would lose good records. The two
  // transferred bytes stay and the write still reports -3.
  EXPECT_EQ(stream.WriteNBytes(0, StreamBytes("xxxx"), false), -3);
  EXPECT_EQ(FileContent("moves.tdbv"), "xx1122224444");
}

TEST_F(RecordStream, SizeCutAndEraseReportFailuresWithoutRaising) {
  MakeFile("c.tdbr", "0123456789");
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Reset(u"c.tdbr", kShared), 0);

  // Cut shortens a file and does not lengthen it: 20 is beyond the 10 bytes present, so nothing
  // changes and the call succeeds.
  EXPECT_EQ(stream.Cut(20), 0);
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_EQ(stream.Cut(4), 0);
  EXPECT_EQ(stream.Size(), 4);

  FFileSystem.FailCut = true;
  // The file system raises here, and the stream has to turn the exception into a return code.
  EXPECT_EQ(stream.Cut(2), -3);
  EXPECT_EQ(stream.Error(), 3);
  EXPECT_EQ(stream.CutLonger(2), -3);
  EXPECT_EQ(stream.Error(), 3);
  FFileSystem.FailCut = false;

  FFileSystem.FailSize = true;
  EXPECT_EQ(stream.Size(), -2);
  EXPECT_EQ(stream.Error(), 2);
  FFileSystem.FailSize = false;
  // The failure before was a passing one: the same stream answers again without a Reset.
  EXPECT_EQ(stream.Size(), 4);
  EXPECT_EQ(stream.CutLonger(3), 0);
  EXPECT_EQ(stream.Size(), 3);

  // An open file cannot be deleted; a closed one can, once.
  EXPECT_EQ(stream.Erase(), -3);
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_EQ(stream.Erase(), 0);
  EXPECT_FALSE(fs::exists(DiskPath("c.tdbr")));
  EXPECT_EQ(stream.Erase(), -3);
  EXPECT_EQ(stream.Error(), 3);

  // A cut of a file that cannot be opened is the file system's failure.
  EXPECT_EQ(stream.Cut(0), -3);
}

TEST_F(RecordStream, NestedLocksTakeByteZeroOnceAndTheLastUnlockReleasesIt) {
  MakeFile("n.tdbv", "");
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Reset(u"n.tdbv", kShared), 0);
  int32_t other = OtherHandle(u"n.tdbv");

  // An Unlock without a Lock must not let the pairs below drift.
  EXPECT_EQ(stream.Unlock(), 0);

  EXPECT_EQ(stream.Lock(), 1);
  EXPECT_FALSE(OtherCanLockByteZero(other));
  // A nested Lock also answers 1, but only adds a level. The single Unlock after it must leave
  // byte 0 held, which the helper checks first.
  EXPECT_EQ(stream.Lock(), 1);
  EXPECT_EQ(stream.Unlock(), 0);
  ExpectLastUnlockReleasesByteZero(stream, other);

  // A second round shows that the level went back to zero. A level left over would make this Lock
  // skip byte 0, and the helper's first probe would notice.
  EXPECT_EQ(stream.Lock(), 1);
  ExpectLastUnlockReleasesByteZero(stream, other);
  FFileSystem.CloseFile(other);
}

TEST_F(RecordStream, WholeFileLockIsForWritingOnlyWithWriteAccess) {
  struct Case {
    uint8_t Mode;
    bool ForWrite;
  } const cases[] = {
      {kFmOpenRead | kFmShareDenyNone, false},
      {kFmOpenWrite | kFmShareDenyNone, true},
      {kFmOpenReadWrite | kFmShareDenyNone, true},
  };
  MakeFile("m.tdbv", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    TdwFileSystemTdbStream stream(FFileSystem);
    ASSERT_EQ(stream.Reset(u"m.tdbv", c.Mode), 0);
    // The file system object outlives the loop pass, so the value of the previous case would
    // otherwise still be there.
    FFileSystem.LastLockForWrite.reset();
    EXPECT_EQ(stream.Lock(), 1);
    // An empty optional equals neither true nor false, so this also fails if Lock did not reach
    // LockFile.
    EXPECT_EQ(FFileSystem.LastLockForWrite, c.ForWrite);
    EXPECT_EQ(stream.Unlock(), 0);
  }
}

TEST_F(RecordStream, LockGivesUpAfterAThousandTriesWithoutCountingALevel) {
  MakeFile("busy.tdbv", "");
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Reset(u"busy.tdbv", kShared), 0);
  int32_t other = OtherHandle(u"busy.tdbv");
  ASSERT_EQ(FFileSystem.LockFile(other, 0, 1, true), 1);

  // The waits of Lock pass on this clock. In real time they would take between about 100 and 199
  // seconds.
  tvl::os::ManualClock clock;
  tvl::os::ScopedClock useClock(clock);
  // A fixed seed makes the random lengths of the waits the same in each run.
  tvl::os::SeededRandom random(7);
  tvl::os::ScopedRandomSource useRandom(random);
  EXPECT_EQ(stream.Lock(), -9);
  EXPECT_EQ(stream.Error(), 9);
  // 999 waits of 100 to 199 ms between the 1000 tries.
  EXPECT_GE(clock.TickCount(), 999u * 100u);
  EXPECT_LE(clock.TickCount(), 999u * 199u);

  // The failed Lock holds nothing, so the next one must really take the byte.
  FFileSystem.UnlockFile(other, 0, 1, true);
  EXPECT_EQ(stream.Lock(), 1);
  ExpectLastUnlockReleasesByteZero(stream, other);
  FFileSystem.CloseFile(other);
}

TEST_F(RecordStream, LockOfAFileThatCannotBeOpenedFailsAndCountsNothing) {
  TdwFileSystemTdbStream stream(FFileSystem);
  EXPECT_EQ(stream.Reset(u"gone.tdbv", kShared), -1);
  // Lock reports its own number, -6, for a file it cannot open, where Reset gave -1.
  EXPECT_EQ(stream.Lock(), -6);
  EXPECT_EQ(stream.Error(), 6);

  MakeFile("gone.tdbv", "");
  int32_t other = OtherHandle(u"gone.tdbv");
  // The file exists by now, and Lock opens it without another Reset. Had the failed Lock counted a
  // level, this one would not take byte 0.
  EXPECT_EQ(stream.Lock(), 1);
  ExpectLastUnlockReleasesByteZero(stream, other);
  FFileSystem.CloseFile(other);
}

TEST_F(RecordStream, FailedReadUnderTheLockKeepsTheLockHeld) {
  MakeFile("h.tdbr", "123");
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Reset(u"h.tdbr", kShared), 0);
  int32_t other = OtherHandle(u"h.tdbr");
  ASSERT_EQ(stream.Lock(), 1);

  std::vector<std::byte> record(8);
  // Eight bytes are wanted from a file of three. Without a lock such a failure closes the stream,
  // but closing here would drop the lock while the caller still counts on it.
  EXPECT_EQ(stream.ReadNBytes(0, record, false), -2);
  FFileSystem.FailSize = true;
  EXPECT_EQ(stream.Size(), -2);
  FFileSystem.FailSize = false;
  EXPECT_TRUE(stream.IsOpen());
  ExpectLastUnlockReleasesByteZero(stream, other);
  FFileSystem.CloseFile(other);
}

TEST_F(RecordStream, CloseEndsTheLockAndTheNextLockTakesItAgain) {
  MakeFile("r.tdbv", "");
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Reset(u"r.tdbv", kShared), 0);
  int32_t other = OtherHandle(u"r.tdbv");
  ASSERT_EQ(stream.Lock(), 1);
  // Closing with a level still open must release byte 0 and forget the level. Otherwise the Lock
  // after the next Reset would count as nested and take nothing.
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_TRUE(OtherCanLockByteZero(other));

  ASSERT_EQ(stream.Reset(u"r.tdbv", kShared), 0);
  EXPECT_EQ(stream.Lock(), 1);
  ExpectLastUnlockReleasesByteZero(stream, other);
  FFileSystem.CloseFile(other);
}

TEST_F(RecordStream, RangeLocksExcludeOthersAndProbesLeaveNothingBehind) {
  MakeFile("g.tdbl", "");
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Reset(u"g.tdbl", kShared), 0);
  int32_t other = OtherHandle(u"g.tdbl");

  EXPECT_FALSE(stream.IsRangeLocked(55, 1));
  // LockFile takes a start and an exclusive end, while the stream's range calls take a start and a
  // length: 55 to 56 here is the range (55, 1) there. That it succeeds also shows that the probe
  // before left no lock.
  ASSERT_EQ(FFileSystem.LockFile(other, 55, 56, true), 1);
  EXPECT_TRUE(stream.IsRangeLocked(55, 1));
  // The range covers 50 to 59, so one locked byte in the middle is enough to make it count as
  // locked.
  EXPECT_TRUE(stream.IsRangeLocked(50, 10));
  EXPECT_FALSE(stream.LockRange(55, 1, true));
  FFileSystem.UnlockFile(other, 55, 56, true);

  EXPECT_TRUE(stream.LockRange(100, 8, true));
  // Byte 104 lies inside the locked range 100 to 107. LockFile answers 0 for a lock that is
  // refused.
  EXPECT_EQ(FFileSystem.LockFile(other, 104, 105, true), 0);
  stream.UnlockRange(100, 8, true);
  EXPECT_EQ(FFileSystem.LockFile(other, 100, 108, true), 1);
  FFileSystem.UnlockFile(other, 100, 108, true);

  // A range whose end does not fit is refused, not wrapped around.
  EXPECT_FALSE(stream.LockRange(INT64_MAX, 2, true));
  FFileSystem.CloseFile(other);
}

// Each case makes a cipher; two objects of one case encipher alike.
struct CipherCase {
  const char* Name;
  std::function<std::unique_ptr<TTdbEncryption>()> Make;
};

TEST_F(RecordStream, EncipheredRecordsAreEncipheredOnDiskAndTheCallersBytesStayPlain) {
  const CipherCase ciphers[] = {
      {"fast", [] { return std::make_unique<TTdbFastEncryption>(0x5A17C3); }},
      {"blowfish", [] { return std::make_unique<TTdbBlowfishEncryption>(u"jelszó"); }},
      {"rijndael", [] { return std::make_unique<TTdbRijndaelEncryption>(u"jelszó"); }},
  };
  const std::string small = "record 1";
  const std::string large = "a longer record that needs more room than the first one";
  for (const CipherCase& c : ciphers) {
    SCOPED_TRACE(c.Name);
    // The stream is handed a plain pointer while this variable keeps ownership. Declared before
    // the stream, the cipher is destroyed after it.
    std::unique_ptr<TTdbEncryption> cipher = c.Make();
    TdwFileSystemTdbStream stream(FFileSystem);
    stream.SetEncryption(cipher.get());
    ASSERT_EQ(stream.Rewrite(u"e.tdbr", kShared, 0), 0);

    // A small record first, so that the larger one must not be cut to the
    // room the first one needed.
    std::vector<std::byte> first = StreamBytes(small);
    std::vector<std::byte> second = StreamBytes(large);
    ASSERT_EQ(stream.WriteNBytes(0, first, true), 0);
    ASSERT_EQ(stream.WriteNBytes(static_cast<int64_t>(small.size()), second, true), 0);
    // WriteNBytes has to encipher a copy: the caller's own buffers must come back unchanged.
    EXPECT_EQ(Text(first), small);
    EXPECT_EQ(Text(second), large);

    std::string expected = small;
    std::string expectedLarge = large;
    // A second cipher with the same key works out the expected bytes, so the one used by the
    // stream is not touched by the check.
    std::unique_ptr<TTdbEncryption> reference = c.Make();
    reference->EncryptBlock(expected.data(), static_cast<int32_t>(expected.size()));
    reference->EncryptBlock(expectedLarge.data(), static_cast<int32_t>(expectedLarge.size()));
    // The records keep their lengths when enciphered: 8 and 55 bytes give a file of 63.
    EXPECT_EQ(FileContent("e.tdbr"), expected + expectedLarge);

    std::vector<std::byte> back(large.size());
    EXPECT_EQ(stream.ReadNBytes(static_cast<int64_t>(small.size()), back, true), 0);
    EXPECT_EQ(Text(back), large);
    // Reading without the flag returns the bytes as they lie on disk, so this shows the enciphered
    // form.
    EXPECT_EQ(stream.ReadNBytes(static_cast<int64_t>(small.size()), back, false), 0);
    EXPECT_EQ(Text(back), expectedLarge);

    // Without the flag, and through TestNBytes, the bytes go out plain.
    ASSERT_EQ(stream.WriteNBytes(0, first, false), 0);
    std::vector<std::byte> plain(small.size());
    ASSERT_EQ(stream.ReadNBytes(0, plain, false), 0);
    EXPECT_EQ(Text(plain), small);
    // Eight characters, as long as the first record, so the second one is not overwritten.
    ASSERT_EQ(stream.TestNBytes(0, StreamBytes("tested!!")), 0);
    ASSERT_EQ(stream.ReadNBytes(0, plain, false), 0);
    EXPECT_EQ(Text(plain), "tested!!");
    stream.Close();
  }
}

TEST_F(RecordStream, EncryptedFlagWithoutACipherKeepsRecordsPlain) {
  TdwFileSystemTdbStream stream(FFileSystem);
  ASSERT_EQ(stream.Rewrite(u"p.tdbr", kShared, 0), 0);
  // The flag alone changes nothing while no cipher is set, neither on the way out here nor on the
  // way back below.
  ASSERT_EQ(stream.WriteNBytes(0, StreamBytes("plain"), true), 0);
  EXPECT_EQ(FileContent("p.tdbr"), "plain");
  std::vector<std::byte> back(5);
  ASSERT_EQ(stream.ReadNBytes(0, back, true), 0);
  EXPECT_EQ(Text(back), "plain");
}

}  // namespace
