/*
 * Tests TTdbServices, the object that holds what one database session shares: settings, file
 * systems, the last error, the session log, a stack with its sorter, the expression factories and
 * the making of cipher objects. The fixture gives each test its own services, a fresh private
 * directory, station number 7 and a fixed clock, so log names and log lines can be predicted.
 * Errors pass through SetLastError, which stores them, hands back the negated code and also writes
 * to the log when its level allows. Directory and station must be set before the log is opened, as
 * they make up its file name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/core/TdbDate.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/core/TdbSorter.h"
#include "engine/core/TdbStack.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/FileSystem.h"
#include "tests/TempDir.h"
#include "tests/engine/core/FakeExpressions.h"
#include "tests/engine/core/TestUtil.h"

namespace fs = std::filesystem;
using namespace tdb;
using tdb_test::ErrorCodeOf;
using tdb_test::FakeCalculation;
using tdb_test::FakeCondition;

namespace {

// The fraction counts as part of a day: 0.75 * 24 = 18 hours. It is a namespace variable because
// the clock lambda captures nothing.
double gFixedNow = 45000.75;  // 2023-03-15 18:00

// A session's services with its private directory in a fresh temporary
// directory and station number 7.
class EngineServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty directory name would make the services fall back to the system's temporary
    // directory, and the logs would land there.
    ASSERT_FALSE(FDir.empty());
    Services.SetPrivateDir(dwUtf8ToUtf16(FDir));
    Services.SetStationId(7);
    TdbSetClock([] { return gFixedNow; });
  }
  // Closes the log while the clock is still fixed, then restores the real clock. TdbSetClock is
  // not bound to one services object, so a fixed time left in place would reach later tests.
  void TearDown() override {
    Services.SetLogLevel(0);
    TdbSetClock(nullptr);
  }

  // Generation 1 gives "TdbLog7_01.txt". The zero is a literal, so this holds for generations of
  // one digit only.
  std::string Path(int Generation) const {
    return FDir + "/TdbLog7_0" + std::to_string(Generation) + ".txt";
  }
  // Opened as binary so that the line ends arrive as written. A file that does not exist reads as
  // an empty string.
  std::string ReadLog(int Generation = 1) const {
    std::ifstream in(Path(Generation), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Splits at "\r\n" and leaves the line ends out. Text after the last line end is not returned
  // but fails the check. Tests call this while the log is still open, so a line must have reached
  // the file by the time LogMessage returns.
  std::vector<std::string> LogLines(int Generation = 1) const {
    std::vector<std::string> lines;
    std::string text = ReadLog(Generation);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the log ends with a complete line";
    return lines;
  }
  bool LogExists(int Generation) const { return fs::exists(Path(Generation)); }

  // First member: removed after everything that may still use it.
  tvl_test::TempDir FTemp{"tdb_services"};
  // Copied from FTemp, so it has to be declared after it.
  const std::string FDir = FTemp.Path();
  // Declared last and so destroyed first, while the directory that holds its log still exists. 3
  // is the session handle.
  TTdbServices Services{3};
};

// ---------------------------------------------------------------------------
// Settings.

TEST_F(EngineServices, NewServicesHaveTheSessionDefaults) {
  TTdbServices services(12);
  EXPECT_EQ(services.SessionHdl(), 12);
  // The decimal sign starts as a comma, so code that needs a point must set it.
  EXPECT_EQ(services.DecimalChar(), u',');
  EXPECT_TRUE(services.AutoCreateIndexes());
  // The option is the switch in the form of a bit: the tifoCreate bit when on, 0 when off.
  EXPECT_EQ(services.AutoCreateIndexesOption(), TdbOptionBit(tifoCreate));
  services.SetAutoCreateIndexes(false);
  EXPECT_EQ(services.AutoCreateIndexesOption(), 0);
  EXPECT_FALSE(services.CaseSensitive());
  EXPECT_EQ(services.IsolationLevel(), tilNone);
  EXPECT_EQ(services.DatabaseType(), dbtDbDirectory);
  EXPECT_EQ(services.DefBlobBlockSize(), 512);
  EXPECT_EQ(services.DefIndPageSize(), 4096);
  EXPECT_TRUE(services.DoRead());
  EXPECT_EQ(services.StationId(), 0u);
  EXPECT_EQ(services.DataFileSystem(), nullptr);
  EXPECT_EQ(services.LockFileSystem(), nullptr);
  EXPECT_EQ(services.OSFileSystem(), nullptr);
  EXPECT_EQ(services.LastErrorCode(), 0);
  EXPECT_EQ(services.LogLevel(), 0);
}

TEST_F(EngineServices, PrivateDirEndsWithADelimiter) {
  // An empty name selects the system's temporary directory. Otherwise a delimiter is added only if
  // missing, and its kind follows the path: a slash for "/data/private", a backslash for
  // "C:\Data".
  Services.SetPrivateDir(u"");
  EXPECT_EQ(Services.PrivateDir(), dwUtf8ToUtf16(tvl::os::TempDirectory()) + u"/");
  Services.SetPrivateDir(u"/data/private");
  EXPECT_EQ(Services.PrivateDir(), u"/data/private/");
  Services.SetPrivateDir(u"/data/private/");
  EXPECT_EQ(Services.PrivateDir(), u"/data/private/");
  Services.SetPrivateDir(u"C:\\Data");
  EXPECT_EQ(Services.PrivateDir(), u"C:\\Data\\");
}

TEST_F(EngineServices, FileSystemOfADirectory) {
  // Both are locals handed over by address, so the services must not delete them. The lock file
  // system is different and is passed as a unique_ptr.
  TdwOSFileSystem data, os;
  Services.SetDataFileSystem(&data);
  Services.SetOSFileSystem(&os);
  // An empty path or a lone backslash stands for the database's own file system, while a path with
  // a drive or a leading slash goes to the operating system's.
  EXPECT_EQ(Services.DetermineFileSystem(u"\\"), &data);
  EXPECT_EQ(Services.DetermineFileSystem(u""), &data);
  EXPECT_EQ(Services.DetermineFileSystem(u"C:\\Data\\"), &os);
  EXPECT_EQ(Services.DetermineFileSystem(u"/tmp"), &os);
}

// A file system that tells when it is destroyed.
class WatchedFileSystem : public TdwOSFileSystem {
 public:
  // Keeps a reference to the flag, so the flag must outlive the file system. The test below
  // declares its flags outside the inner block for that reason.
  explicit WatchedFileSystem(bool& Destroyed) : FDestroyed(Destroyed) {}
  ~WatchedFileSystem() override { FDestroyed = true; }

 private:
  bool& FDestroyed;
};

TEST_F(EngineServices, LockFileSystemBelongsToTheServices) {
  bool first = false, second = false;
  {
    TTdbServices services(1);
    services.SetLockFileSystem(std::make_unique<WatchedFileSystem>(first));
    services.SetLockFileSystem(std::make_unique<WatchedFileSystem>(second));
    // Setting a new lock file system destroys the old one at once; the second lives until the
    // services end with the block.
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
  }
  EXPECT_TRUE(second);
}

TEST_F(EngineServices, MaximumStringsAreRunsOfCode127) {
  EXPECT_EQ(TTdbServices::MaximumStringL(3), "\x7F\x7F\x7F");
  EXPECT_EQ(TTdbServices::MaximumStringW(2, true), u"\x7F\x7F");
  EXPECT_EQ(TTdbServices::MaximumStringW(2, false), u"\x7F\x7F");
  // A negative length counts as zero and gives an empty string.
  EXPECT_EQ(TTdbServices::MaximumStringL(-1), "");
}

// ---------------------------------------------------------------------------
// Last error.

TEST_F(EngineServices, LastErrorIsTheFormattedTemplate) {
  // The return value is the negated code, so a caller can store the error and return the failure
  // status in one statement.
  EXPECT_EQ(Services.SetLastError(37, u"Motor.tdbt"), -37);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeFileNotFoundOrDenied);
  EXPECT_EQ(Services.LastErrorMsg(), u"File not found or access denied: \"Motor.tdbt\"");
  // Template 59 has no placeholder, so the argument is dropped and the text stays valid.
  EXPECT_EQ(Services.SetLastError(59, u"ignored"), -59);
  EXPECT_EQ(Services.LastErrorMsg(),
            u"Number of columns exceeds 1000 or total record size larger than 32 KB");
  EXPECT_EQ(Services.SetLastError(81, {u"300", u"Byte", u"0", u"255"}), -81);
  EXPECT_EQ(Services.LastErrorMsg(),
            u"Value 300 of type Byte exceeds the allowed range from 0 to 255");
  EXPECT_EQ(Services.SetLastError(ETdbEngine(88, u"Karbant")), -88);
  EXPECT_EQ(Services.LastErrorMsg(), u"Table \"Karbant\" not found");
}

TEST_F(EngineServices, TemplateThatDoesNotFitTheArgumentsIsStoredRaw) {
  // Template 56 needs two arguments. The code is stored all the same, and the text shows the
  // unfilled template behind a prefix, so an ill-fitting call still reports its error.
  EXPECT_EQ(Services.SetLastError(56, u"x"), -56);
  EXPECT_EQ(Services.LastErrorMsg(), u"Invalid error message: \"%s\" expected but \"%s\" found");
  Services.SetLastError(81, {u"300"});
  EXPECT_EQ(Services.LastErrorMsg(),
            u"Invalid error message: Value %s of type %s exceeds the allowed range from %s to %s");
}

TEST_F(EngineServices, NonCriticalCodeKeepsTheStoredError) {
  Services.SetLastError(5, u"Motor!NYSZAM");
  const std::u16string message = Services.LastErrorMsg();
  // 9999 is the non-critical code, which says that the real error is already stored. Each form of
  // the call therefore returns the stored -5 and changes nothing, not even the expression line.
  EXPECT_EQ(Services.SetLastError(9999, u"anything"), -5);
  EXPECT_EQ(Services.SetLastError(9999, {u"anything"}), -5);
  EXPECT_EQ(Services.SetLastError(ETdbEngine(9999)), -5);
  EXPECT_EQ(Services.SetLastErrorPos(9999, u"x", 4, u"expr", false), -5);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeIndexDeleteError);
  EXPECT_EQ(Services.LastErrorMsg(), message);
  EXPECT_EQ(Services.LastErrorLine(), u"");
}

TEST_F(EngineServices, NonCriticalCodeWithoutStoredErrorIsNoSuccess) {
  // With no error stored, returning the stored code would give 0, which means success. So the
  // non-critical code is stored itself.
  EXPECT_EQ(Services.SetLastError(9999, u""), -9999);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeNonCritical);
  EXPECT_EQ(Services.LastErrorMsg(), TdbErrorTemplate(9999));
  Services.ClearLastError();
  EXPECT_EQ(Services.SetLastError(ETdbEngine(9999)), -9999);
  ASSERT_NE(Services.CreateLastErrorExc(), nullptr);
  // A second call still gives an exception, so making one does not clear the stored error.
  EXPECT_EQ(Services.CreateLastErrorExc()->Code(), kTdbeNonCritical);
  // A real error then replaces it.
  EXPECT_EQ(Services.SetLastError(19, u""), -19);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeRecordNotFound);
}

TEST_F(EngineServices, CompilerErrorKeepsItsPlace) {
  // Each tab in the source line becomes one blank, so the character position still points at the
  // same place.
  ETdbCompilerError error(25, u"Unit1", u"x\t:= $Price\t* 2", 3, 5, {u"$Price"});
  EXPECT_EQ(Services.SetLastError(error), -25);
  EXPECT_EQ(Services.LastErrorMsg(), u"Syntax error in expression \"$Price\"");
  EXPECT_EQ(Services.LastErrorUnitName(), u"Unit1");
  EXPECT_EQ(Services.LastErrorLine(), u"x := $Price * 2");
  EXPECT_EQ(Services.LastErrorLineNo(), 3);
  EXPECT_EQ(Services.LastErrorPos(), 5);

  Services.ClearLastError();
  EXPECT_EQ(Services.LastErrorCode(), 0);
  EXPECT_EQ(Services.LastErrorMsg(), u"");
  EXPECT_EQ(Services.LastErrorLine(), u"");
  EXPECT_EQ(Services.LastErrorPos(), 0);
  // ClearLastError resets code, message, line and position, but leaves unit name and line number.
  // Read those two only when the code is not 0.
  EXPECT_EQ(Services.LastErrorUnitName(), u"Unit1");
  EXPECT_EQ(Services.LastErrorLineNo(), 3);
}

TEST_F(EngineServices, ErrorWithPositionKeepsTheExpression) {
  // The message is taken as it is and not used as a template, so a percent sign in it does no
  // harm.
  EXPECT_EQ(Services.SetLastErrorMsgPos(7, u"%s stays as given", 12, u"a\tb"), -7);
  EXPECT_EQ(Services.LastErrorMsg(), u"%s stays as given");
  EXPECT_EQ(Services.LastErrorLine(), u"a b");
  EXPECT_EQ(Services.LastErrorPos(), 12);

  EXPECT_EQ(Services.SetLastErrorPos(98, u"Name, -", 70000, u"Name, -", true), -98);
  EXPECT_EQ(Services.LastErrorMsg(), Format(TdbErrorTemplate(98), {u"Name, -"}));
  // The position is held within 0 to 65535: 70000 becomes 65535, and -4 below becomes 0.
  EXPECT_EQ(Services.LastErrorPos(), 65535);
  Services.SetLastErrorMsgPos(7, u"m", -4, u"e");
  EXPECT_EQ(Services.LastErrorPos(), 0);
}

TEST_F(EngineServices, LastErrorBecomesAnException) {
  // Without a stored error there is no exception, so callers must test for null before they throw.
  EXPECT_EQ(Services.CreateLastErrorExc(), nullptr);
  Services.SetLastError(38, u"");
  std::unique_ptr<ETdbEngine> exc = Services.CreateLastErrorExc();
  ASSERT_NE(exc, nullptr);
  EXPECT_EQ(exc->Code(), kTdbeInvalidCredentials);
  EXPECT_EQ(exc->Message(), u"The supplied user credentials are invalid");
}

// ---------------------------------------------------------------------------
// Session log.

TEST_F(EngineServices, LogLineHasTimeLevelSubsystemAndMessage) {
  ASSERT_EQ(Services.SetLogLevel(1), 0);
  Services.LogMessage(1, u"Table", u"opened \"Motor\"");
  const std::vector<std::string> lines = LogLines();
  // Opening writes a line of its own, so one message makes two lines. The subsystem name is
  // right-aligned and ends 21 characters after the level: 13 blanks and the 8 letters of Services,
  // or 16 blanks and the 5 of Table.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2023.03.15. 18:00:00  1             Services DuzudOZ log file opened");
  EXPECT_EQ(lines[1], "2023.03.15. 18:00:00  1                Table opened \"Motor\"");
}

TEST_F(EngineServices, LogTextIsInTheSystemAnsiCodePage) {
  Services.SetLogLevel(1);
  Services.LogMessage(1, u"\u0150", u"\u00c1rv\u00edzt\u0171r\u0151 \u0101");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  // Each character becomes one byte, such as 0xD5 for the first letter. The last letter of the
  // message has no place in the code page and is written as a question mark. Padding counts
  // characters: 20 blanks and one letter make the same 21.
  const std::string tail = std::string(20, ' ') + "\xD5 \xC1rv\xEDzt\xFBr\xF5 ?";
  // Without this check a short line would make the subtraction below wrap round and substr throw.
  ASSERT_GE(lines[1].size(), tail.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
}

TEST_F(EngineServices, LogOpensOnceAndKeepsItsLevelWithinFour) {
  EXPECT_EQ(Services.SetLogLevel(3), 0);
  // Setting a level while the log is open does not open it again, so there is no second opening
  // line and no shift of the old files. A level above 4 is stored as 4.
  EXPECT_EQ(Services.SetLogLevel(3), 0);
  EXPECT_EQ(Services.LogLevel(), 3);
  EXPECT_EQ(LogLines().size(), 1u);
  EXPECT_FALSE(LogExists(2));
  EXPECT_EQ(Services.SetLogLevel(9), 0);
  EXPECT_EQ(Services.LogLevel(), 4);
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(EngineServices, OpeningAtLevelSevenGivesLevelFour) {
  EXPECT_EQ(Services.SetLogLevel(7), 0);
  // The limit of 4 also holds when the call opens the log, not only when it changes the level of
  // an open one.
  EXPECT_EQ(Services.LogLevel(), 4);
  EXPECT_TRUE(LogExists(1));
}

TEST_F(EngineServices, ClosedLogStaysClosedForLevelZero) {
  EXPECT_EQ(Services.SetLogLevel(0), 0);
  EXPECT_EQ(Services.SetLogLevel(-2), 0);
  EXPECT_EQ(Services.LogLevel(), 0);
  EXPECT_FALSE(LogExists(1));
  // Level 0 is not above the current level 0, so the level alone would let this message through. A
  // closed log must drop it and create no file.
  Services.LogMessage(0, u"Services", u"nothing");
  EXPECT_FALSE(LogExists(1));
}

TEST_F(EngineServices, LogWritesOnlyMessagesUpToItsLevel) {
  Services.SetLogLevel(2);
  Services.LogMessage(3, u"S", u"three");
  Services.LogMessage(2, u"S", u"two");
  Services.LogMessage(1, u"S", u"one");
  const std::vector<std::string> lines = LogLines();
  // Three lines are the opening line and the messages of levels 2 and 1; level 3 is above the
  // limit and is dropped.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("two"), std::string::npos);
  EXPECT_NE(lines[2].find("one"), std::string::npos);
}

TEST_F(EngineServices, ErrorsAreLoggedExceptRecordNotFound) {
  // Errors are logged at level 2. Code 19, record not found, is stored like the others but leaves
  // no line.
  Services.SetLogLevel(2);
  Services.SetLastError(19, u"");
  Services.SetLastError(37, u"Motor.tdbt");
  Services.SetLastError(9999, u"");  // keeps 37: nothing new to log
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  // The date and time take up 20 characters, so the comparison starts at the blanks before the
  // level.
  EXPECT_EQ(lines[1].substr(20),
            "  2             Error 37 File not found or access denied: \"Motor.tdbt\"");
}

TEST_F(EngineServices, ClosingWritesALastLine) {
  Services.SetLogLevel(1);
  EXPECT_EQ(Services.SetLogLevel(0), 0);
  EXPECT_EQ(Services.LogLevel(), 0);
  // Comes after closing, so it must not appear: the two lines are the opening and the closing one.
  Services.LogMessage(1, u"S", u"after closing");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("DuzudOZ log file closed"), std::string::npos);
}

TEST_F(EngineServices, DestroyingTheServicesClosesTheLog) {
  {
    // Uses the fixture's directory and station, so LogLines reads this object's file. The
    // fixture's own services have not opened a log and so do not get in the way.
    TTdbServices services(4);
    services.SetPrivateDir(dwUtf8ToUtf16(FDir));
    services.SetStationId(7);
    services.SetLogLevel(1);
  }
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("DuzudOZ log file closed"), std::string::npos);
}

TEST_F(EngineServices, OpeningShiftsFiveGenerations) {
  // Fills all five places, so opening must move 1 to 2 and so on up to 4 to 5, and drop the old
  // fifth file.
  for (int generation = 1; generation <= 5; ++generation)
    std::ofstream(Path(generation), std::ios::binary) << "old " << generation;
  ASSERT_EQ(Services.SetLogLevel(1), 0);
  EXPECT_EQ(LogLines().size(), 1u);
  for (int generation = 2; generation <= 5; ++generation)
    EXPECT_EQ(ReadLog(generation), "old " + std::to_string(generation - 1));
  EXPECT_FALSE(fs::exists(FDir + "/TdbLog7_06.txt"));
  // Five files in all: the new log and the four that were kept.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 5);
}

TEST_F(EngineServices, OpeningShiftsExistingGenerationsAcrossGaps) {
  std::ofstream(Path(1), std::ios::binary) << "old 1";
  std::ofstream(Path(3), std::ios::binary) << "old 3";
  // Another station's log is left alone.
  std::ofstream(FDir + "/TdbLog8_01.txt", std::ios::binary) << "station 8";
  // Each existing file moves up by one and gaps are not closed: 1 becomes 2, 3 becomes 4, and 3
  // and 5 are left empty.
  ASSERT_EQ(Services.SetLogLevel(1), 0);
  EXPECT_EQ(ReadLog(2), "old 1");
  EXPECT_FALSE(LogExists(3));
  EXPECT_EQ(ReadLog(4), "old 3");
  EXPECT_FALSE(LogExists(5));
  std::ifstream other(FDir + "/TdbLog8_01.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "station 8");
}

TEST_F(EngineServices, LogThatCannotBeCreatedIsError3) {
  // The directory is not created on demand. A failed open returns the status, stores the error
  // with the file name and leaves the level at 0, so later messages are dropped.
  Services.SetPrivateDir(dwUtf8ToUtf16(FDir + "/missing"));
  EXPECT_EQ(Services.SetLogLevel(2), -3);
  EXPECT_EQ(Services.LogLevel(), 0);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeFileWriteError);
  EXPECT_EQ(Services.LastErrorMsg(),
            u"Error while writing to file \"" + Services.LogFileName(1) + u"\"");
}

// ---------------------------------------------------------------------------
// Stack and sorter.

bool IntLess(const void* X, const void* Y, void*, const void*, bool&) {
  // A strict comparison, so equal items count as neither less nor greater. The other parameters
  // belong to the sorter's call-back form and are not needed here.
  return *static_cast<const int32_t*>(X) < *static_cast<const int32_t*>(Y);
}

// Passes the address of the loop variable, which changes on each pass, so ToSort has to copy the
// bytes before it returns.
void Feed(TTdbSorter& Sorter, std::initializer_list<int32_t> Items) {
  for (int32_t item : Items)
    Sorter.ToSort(&item, sizeof item);
}

// FromSort returns the size of the item it copied out. The start value -1 is not among the numbers
// sorted here, so an item left unwritten shows up.
int32_t Next(TTdbSorter& Sorter) {
  int32_t item = -1;
  EXPECT_EQ(Sorter.FromSort(&item), static_cast<int16_t>(sizeof item));
  return item;
}

TEST_F(EngineServices, SorterNestsThroughTheServicesStack) {
  TTdbSorter& sorter = Services.Sorter();
  // Noted so that the end of the test can prove that each InitSort was undone by its ExitSort.
  const TStackPosition bottom = Services.Stack().GetStackPosition();

  // The order of calls is InitSort, ToSort for each item, SortStart, FromSort until SortEmpty,
  // then ExitSort.
  sorter.InitSort();
  Feed(sorter, {30, 10, 20});
  sorter.SortStart(IntLess, 0);
  EXPECT_EQ(Next(sorter), 10);

  // An inner sort while the outer one is being read.
  sorter.InitSort();
  // The second InitSort puts the state of the unfinished outer sort on the services' stack, so the
  // stack position moves.
  EXPECT_NE(Services.Stack().GetStackPosition(), bottom);
  Feed(sorter, {9, 7, 8});
  sorter.SortStart(IntLess, 0);
  EXPECT_EQ(Next(sorter), 7);
  EXPECT_EQ(Next(sorter), 8);
  EXPECT_EQ(Next(sorter), 9);
  EXPECT_TRUE(sorter.SortEmpty());
  sorter.ExitSort();

  // ExitSort brings the outer sort back at the point where it stopped: 10 has been read, and 20
  // and 30 are still to come.
  EXPECT_FALSE(sorter.SortEmpty());
  EXPECT_EQ(Next(sorter), 20);
  EXPECT_EQ(Next(sorter), 30);
  EXPECT_TRUE(sorter.SortEmpty());
  sorter.ExitSort();
  // Back at the start, so nesting leaves nothing behind on the stack.
  EXPECT_EQ(Services.Stack().GetStackPosition(), bottom);
}

// ---------------------------------------------------------------------------
// Expressions and call-backs.

void InstallFakeFactories(TTdbServices& Services) {
  Services.OnCreateCalculation = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
    return std::make_unique<FakeCalculation>(Kind, std::u16string(Source));
  };
  Services.OnCreateCondition = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
    return std::make_unique<FakeCondition>(Kind, std::u16string(Source));
  };
}

TEST_F(EngineServices, StoredExpressionChoosesItsSyntaxByLevel) {
  InstallFakeFactories(Services);
  struct Case {
    std::u16string Stored;
    int16_t Level;
    TTdbExpressionSyntax Kind;
    std::u16string Source;
  };
  // From level 5 on, a leading @ marks tesVuzezIV and is removed from the source; without it the
  // syntax at level 6 is tesZidarAZE. At levels 4 and 1 the syntax is tesVuzezIV in any case, and
  // an @ stays part of the text.
  const Case cases[] = {
      {u"@Price*2", 6, tesVuzezIV, u"Price*2"}, {u"Price*2", 6, tesZidarAZE, u"Price*2"},
      {u"@Price*2", 5, tesVuzezIV, u"Price*2"}, {u"@Price*2", 4, tesVuzezIV, u"@Price*2"},
      {u"Price*2", 1, tesVuzezIV, u"Price*2"},  {u"", 6, tesZidarAZE, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Stored) + " " + std::to_string(c.Level));
    auto calculation = Services.CreateCalculation(c.Stored, c.Level);
    ASSERT_NE(calculation, nullptr);
    EXPECT_EQ(calculation->Kind(), c.Kind);
    EXPECT_EQ(calculation->Source(), c.Source);
    auto condition = Services.CreateCondition(c.Stored, c.Level);
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(condition->Syntax(), c.Kind);
    EXPECT_EQ(condition->Source(), c.Source);
  }
}

TEST_F(EngineServices, StoredFormOfAnExpressionReadsBackTheSame) {
  InstallFakeFactories(Services);
  // Both levels can store either syntax, so writing and reading back must give the same kind and
  // source.
  for (int16_t level : {5, 6}) {
    for (TTdbExpressionSyntax kind : {tesVuzezIV, tesZidarAZE}) {
      FakeCalculation calculation(kind, u"$Price * 2");
      auto read =
          Services.CreateCalculation(TTdbServices::GetCalculationDef(&calculation, level), level);
      EXPECT_TRUE(read->IsSame(calculation)) << level << " " << kind;
      FakeCondition condition(kind, u"$Price > 0");
      auto readCondition =
          Services.CreateCondition(TTdbServices::GetConditionDef(&condition, level), level);
      EXPECT_EQ(readCondition->Syntax(), kind);
      EXPECT_EQ(readCondition->Source(), u"$Price > 0");
    }
  }
  FakeCalculation old(tesVuzezIV, u"$Price * 2");
  // At level 4 no marker is written, because reading at that level would take it as part of the
  // expression. A missing expression is stored as empty text.
  EXPECT_EQ(TTdbServices::GetCalculationDef(&old, 4), u"$Price * 2");
  EXPECT_EQ(TTdbServices::GetCalculationDef(nullptr, 6), u"");
  EXPECT_EQ(TTdbServices::GetConditionDef(nullptr, 6), u"");
}

TEST_F(EngineServices, CallsThroughMissingHooksAreRefused) {
  // A hook that is not set raises an error the caller can handle, in place of calling an empty
  // function.
  EXPECT_EQ(ErrorCodeOf([&] { Services.CreateCalculation(tesZidarAZE, u"1"); }),
            kTdbeFeatureNotSupported);
  EXPECT_EQ(ErrorCodeOf([&] { Services.CreateCondition(u"1 = 1", 6); }), kTdbeFeatureNotSupported);
  EXPECT_EQ(ErrorCodeOf([&] { Services.FindRltnIdx(u"Motor"); }), kTdbeFeatureNotSupported);
  EXPECT_EQ(ErrorCodeOf([&] { Services.CalcRltnHdl(1); }), kTdbeFeatureNotSupported);

  Services.OnFindRltnIdx = [](std::u16string_view Name) -> TTdbRltnIdx {
    return Name == u"Motor" ? 4 : 0;
  };
  // Builds the handle as 2 * 256 + index, so index 4 gives 516.
  Services.OnCalcRltnHdl = [](TTdbRltnIdx RltnIdx) -> int16_t { return 2 * 256 + RltnIdx; };
  EXPECT_EQ(Services.FindRltnIdx(u"Motor"), 4);
  EXPECT_EQ(Services.FindRltnIdx(u"Irsz"), 0);
  EXPECT_EQ(Services.CalcRltnHdl(4), 516);
}

// ---------------------------------------------------------------------------
// Cipher objects.

// The enciphered form of a fixed block.
std::vector<uint8_t> Encipher(TTdbEncryption& Encryption) {
  // 37 bytes give whole blocks and a tail of 5 for block sizes of 8 and 16, so two ciphers are
  // compared in both parts.
  std::vector<uint8_t> block(37);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>(i * 7 + 1);
  Encryption.EncryptBlock(block.data(), static_cast<int32_t>(block.size()));
  return block;
}

TEST_F(EngineServices, CreateEncryptionForEachMethod) {
  struct Case {
    const char* Name;
    TTdbEncryptionMethod Method;
    std::u16string Key;
    int16_t Level;
    std::function<std::unique_ptr<TTdbEncryption>()> Expected;  // nullptr: none
  };
  // From level 4 on, a classic key is hashed whole. At level 3 only the part after the first
  // semicolon counts, so "pwd;a;b" hashes "a;b", and a key without a semicolon gives no cipher.
  // Protection gives none here either, although TdwCryptor makes an object for it.
  const Case cases[] = {
      {"none", temNone, u"", 6, [] { return std::make_unique<TTdbNoEncryption>(); }},
      {"none with key", temNone, u"key", 6, [] { return std::make_unique<TTdbNoEncryption>(); }},
      {"protection", temProtection, u"secret", 6, nullptr},
      {"classic empty key", temClassic, u"", 6, nullptr},
      {"classic level 6", temClassic, u"pwd;123", 6,
       [] { return std::make_unique<TTdbFastEncryption>(dwKeyHash(u"pwd;123")); }},
      {"classic level 4", temClassic, u"pwd", 4,
       [] { return std::make_unique<TTdbFastEncryption>(dwKeyHash(u"pwd")); }},
      {"classic level 3", temClassic, u"pwd;a;b", 3,
       [] { return std::make_unique<TTdbFastEncryption>(dwKeyHash(u"a;b")); }},
      {"classic level 3 without code", temClassic, u"pwd", 3, nullptr},
      {"fast", temFastEncrypt, u"key", 6,
       [] { return std::make_unique<TTdbFastEncryption>(dwKeyHash(u"key")); }},
      {"fast empty key", temFastEncrypt, u"", 6, nullptr},
      {"blowfish", temBlowfish, u"key", 6,
       [] { return std::make_unique<TTdbBlowfishEncryption>(u"key"); }},
      {"rijndael", temRijndael, u"key", 2,
       [] { return std::make_unique<TTdbRijndaelEncryption>(u"key"); }},
      {"default", temDefault, u"key", 6, nullptr},
      {"unknown", static_cast<TTdbEncryptionMethod>(9), u"key", 6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TTdbEncryption> made = TTdbServices::CreateEncryption(c.Method, c.Key, c.Level);
    // An empty function in the table means that no cipher object may be made.
    if (!c.Expected) {
      EXPECT_EQ(made, nullptr);
      continue;
    }
    ASSERT_NE(made, nullptr);
    std::unique_ptr<TTdbEncryption> expected = c.Expected();
    const TTdbEncryption& madeOne = *made;
    const TTdbEncryption& expectedOne = *expected;
    // Through a reference to the base class, typeid gives the type of the actual object. The type
    // alone would not show a wrong key, so the enciphered blocks are compared as well.
    EXPECT_EQ(typeid(madeOne), typeid(expectedOne));
    EXPECT_EQ(Encipher(*made), Encipher(*expected));
  }
}

TEST_F(EngineServices, ClassicKeyOfTheServicesIsNotTheCryptors) {
  TdwCryptor cryptor;
  cryptor.SetEncryptionMethod(emClassic5);
  cryptor.SetKey(u"pwd;123");
  std::unique_ptr<TTdbEncryption> fromCryptor = cryptor.CreateEncryption();
  std::unique_ptr<TTdbEncryption> fromServices =
      TTdbServices::CreateEncryption(temClassic, u"pwd;123", 6);
  ASSERT_NE(fromCryptor, nullptr);
  ASSERT_NE(fromServices, nullptr);
  // From the same text the cryptor hashes only "123", while the services at level 6 hash
  // "pwd;123". Data enciphered by one cannot be read with the other, so the two must not be
  // exchanged.
  EXPECT_NE(Encipher(*fromCryptor), Encipher(*fromServices));
}

}  // namespace
