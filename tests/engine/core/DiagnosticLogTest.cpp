/*
 * Runs TdwLog against a fresh temporary directory and judges it by the files it leaves there. The
 * fixture only sets the path; raising the severity threshold from -1 opens the log and creates a
 * numbered file, and setting it back to -1 closes it. Tests therefore place old files and set
 * sizes or formats before they raise the threshold. Helpers then list the directory, split files
 * into lines and strip the time stamp, whose value cannot be predicted.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwLog.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"

namespace fs = std::filesystem;
using namespace tdb;

namespace {

// Sets or removes an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // Name is kept as a pointer and must outlive the object. The old value is copied at once,
  // because setenv may invalidate what getenv returned.
  ScopedEnv(const char* Name, const char* Value) : FName(Name) {
    if (const char* old = ::getenv(Name)) FOld = old;
    if (Value != nullptr)
      ::setenv(Name, Value, 1);
    else
      ::unsetenv(Name);
  }
  ~ScopedEnv() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }

 private:
  const char* FName;
  // Tells a variable that was unset from one that was set to an empty text, so each is restored as
  // it was.
  std::optional<std::string> FOld;
};

class DiagnosticLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FDir.empty());
    FLog.SetFilePath(dwUtf8ToUtf16(FDir + "/Log.txt"));
  }
  // Closes the log before the members go and the directory is removed.
  void TearDown() override { FLog.SetSeverityThreshold(-1); }

  std::string Path(const std::string& Name) const { return FDir + "/" + Name; }
  void WriteDisk(const std::string& Name, const std::string& Content = "") const {
    std::ofstream(Path(Name), std::ios::binary) << Content;
  }
  // A missing file reads as empty, so a test for empty content also needs Names to prove that the
  // file exists.
  std::string ReadDisk(const std::string& Name) const {
    std::ifstream in(Path(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(FDir))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order. The sort goes by character code, so log0002.TXT
    // comes after all names with a capital L.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The lines of a file, each without its CR LF; a line without one fails.
  std::vector<std::string> Lines(const std::string& Name) const {
    std::vector<std::string> lines;
    std::string text = ReadDisk(Name);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) {
        ADD_FAILURE() << Name << " ends without CR LF";
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  // First member: removed after everything that may still use it.
  tvl_test::TempDir FTemp{"tdb_log"};
  // Needs FTemp to be built already, so the order of these members matters.
  const std::string FDir = FTemp.Path();
  TdwLog FLog;
};

// True when Text has the shape "yyyy-mm-dd hh:nn:ss.zzz".
bool IsTimeStamp(std::string_view Text) {
  // Only the shape is checked: any digit passes for a d, even in month 99.
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd.ddd";
  if (Text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i)
    if (kShape[i] == 'd' ? Text[i] < '0' || Text[i] > '9' : Text[i] != kShape[i]) return false;
  return true;
}

// What follows "Severity Separator time-stamp Separator" in Line; nothing
// when Line does not begin so.
std::optional<std::string> AfterTimeStamp(const std::string& Line, std::string_view Severity,
                                          char Separator) {
  // For "War" the stamp begins at 4, takes 23 characters up to 26, and the message begins at 28
  // after the separator.
  size_t stamp = Severity.size() + 1;
  size_t rest = stamp + 24;
  // The length test must come first, as it keeps the index accesses after it within the line.
  if (Line.size() < rest || !Line.starts_with(Severity) || Line[stamp - 1] != Separator ||
      !IsTimeStamp(std::string_view(Line).substr(stamp, 23)) || Line[rest - 1] != Separator)
    return std::nullopt;
  return Line.substr(rest);
}

TEST_F(DiagnosticLog, DefaultPathIsLogTxtInTheTemporaryDirectory) {
  {
    // The inner block ends this override before the next one starts, so each saves and restores
    // the right value.
    ScopedEnv env("TMPDIR", nullptr);
    EXPECT_EQ(TdwLog().FilePath(), u"/tmp/Log.txt");
  }
  ScopedEnv env("TMPDIR", (FDir + "/").c_str());
  TdwLog log;
  EXPECT_EQ(log.FilePath(), dwUtf8ToUtf16(FDir + "/Log.txt"));
  EXPECT_EQ(log.SeverityThreshold(), -1);
  EXPECT_EQ(log.LogFileSize(), 20480000);
  EXPECT_EQ(log.LogFileCount(), 5);
  EXPECT_EQ(log.LogFormat(), lfFormatted);
  log.SetSeverityThreshold(0);
  log.Log(0, u"", u"hello");
  log.SetSeverityThreshold(-1);
  ASSERT_EQ(Names(), std::vector<std::string>{"Log0001.txt"});
  EXPECT_EQ(Lines("Log0001.txt").size(), 1u);
}

TEST_F(DiagnosticLog, OpeningKeepsTheNewestFilesAndTakesTheNextNumber) {
  for (int i = 1; i <= 7; ++i)
    WriteDisk("Log000" + std::to_string(i) + ".txt", "old " + std::to_string(i));
  // Seven old files and the new number 8 make eight; the oldest three go, so that five remain with
  // the new one included.
  FLog.SetSeverityThreshold(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Log0004.txt", "Log0005.txt", "Log0006.txt",
                                               "Log0007.txt", "Log0008.txt"}));
  EXPECT_EQ(ReadDisk("Log0007.txt"), "old 7");
  EXPECT_EQ(ReadDisk("Log0008.txt"), "");
}

TEST_F(DiagnosticLog, OnlyItsOwnNumberedFilesCount) {
  for (const char* name : {"Log01.txt", "Logabcd.txt", "Log0000.txt", "Log0003.txt.bak",
                           "Log12345.txt", "Log0009.log"})
    WriteDisk(name, "other");
  // A directory with a fitting name neither counts nor is deleted. Number 2 in another case does
  // count, so the new file is 0003.
  fs::create_directory(Path("Log0005.txt"));
  WriteDisk("log0002.TXT", "mine, in another case");
  FLog.SetSeverityThreshold(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Log0000.txt", "Log0003.txt", "Log0003.txt.bak",
                                               "Log0005.txt", "Log0009.log", "Log01.txt",
                                               "Log12345.txt", "Logabcd.txt", "log0002.TXT"}));
}

TEST_F(DiagnosticLog, ALineThatCrossesTheSizeStaysAndTheNextBeginsANewFile) {
  // The time stamp alone exceeds 10 bytes, so each line fills its file. The size is checked before
  // a line is written, never splitting one.
  FLog.SetLogFileSize(10);
  FLog.SetLogFileCount(3);
  FLog.SetSeverityThreshold(4);
  FLog.Log(0, u"", u"first line, longer than the limit");
  EXPECT_EQ(Names(), std::vector<std::string>{"Log0001.txt"});
  FLog.Log(0, u"", u"second");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Log0001.txt", "Log0002.txt"}));
  for (int i = 0; i < 5; ++i)
    FLog.Log(0, u"", u"line %d", {i});
  // At most LogFileCount files remain, the newest ones.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Log0005.txt", "Log0006.txt", "Log0007.txt"}));
  ASSERT_EQ(Lines("Log0007.txt").size(), 1u);
  EXPECT_TRUE(Lines("Log0007.txt")[0].ends_with(" line 4"));
}

TEST_F(DiagnosticLog, NumbersStartAgainAfter9999) {
  WriteDisk("Log9998.txt", "a");
  WriteDisk("Log9999.txt", "b");
  // No number follows 9999, so the kept files are renumbered from 1 in their old order and the new
  // file takes 3.
  FLog.SetSeverityThreshold(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Log0001.txt", "Log0002.txt", "Log0003.txt"}));
  EXPECT_EQ(ReadDisk("Log0001.txt"), "a");
  EXPECT_EQ(ReadDisk("Log0002.txt"), "b");
}

TEST_F(DiagnosticLog, FormattedLinesCarrySeverityTimeStampAndMessage) {
  FLog.SetSeverityThreshold(4);
  // Severities 1 and 2 have a text; the others leave three blanks, which keeps the columns
  // aligned. The subsystem does not appear in this format.
  const char* texts[] = {"   ", "ERR", "War", "   ", "   "};
  for (int16_t severity = 0; severity <= 4; ++severity)
    FLog.Log(severity, u"Cache", u"Page %d of %s", {severity, u"Motor"});
  std::vector<std::string> lines = Lines("Log0001.txt");
  ASSERT_EQ(lines.size(), 5u);
  for (int severity = 0; severity <= 4; ++severity)
    EXPECT_EQ(AfterTimeStamp(lines[severity], texts[severity], ' '),
              "Page " + std::to_string(severity) + " of Motor")
        << lines[severity];
}

TEST_F(DiagnosticLog, CsvFilesBeginWithTheHeaderAndNameTheSubsystem) {
  FLog.SetLogFormat(lfCSV);
  // The header is set before the log opens because it goes out at the start of the file. Its text
  // follows the three fixed columns.
  FLog.SetLogHeader(u"\"%s\"", {u"PAGE"});
  FLog.SetSeverityThreshold(2);
  FLog.Log(2, u"Cache", u"%d pages", {12});
  std::vector<std::string> lines = Lines("Log0001.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"("SEVERITY";"TIMESTAMP";"SUBSYSTEM";"PAGE")");
  EXPECT_EQ(AfterTimeStamp(lines[1], "War", ';'), "Cache;12 pages") << lines[1];
}

TEST_F(DiagnosticLog, OnlyMessagesUpToTheThresholdOfAnOpenLogAreWritten) {
  FLog.Log(0, u"", u"closed");
  EXPECT_EQ(Names(), std::vector<std::string>{});
  FLog.SetSeverityThreshold(2);
  FLog.Log(3, u"", u"too fine");
  FLog.Log(2, u"", u"warning");
  // At -1 not even severity 0 is within the threshold, so the next call writes nothing.
  FLog.SetSeverityThreshold(-1);
  FLog.Log(0, u"", u"closed again");
  std::vector<std::string> lines = Lines("Log0001.txt");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" warning"));
}

TEST_F(DiagnosticLog, TextIsWrittenInWindows1250) {
  FLog.SetSeverityThreshold(0);
  FLog.Log(0, u"", u"Árvíztűrő tükörfúrógép ŐŰ €\u4E2D\U0001F600");
  std::vector<std::string> lines = Lines("Log0001.txt");
  ASSERT_EQ(lines.size(), 1u);
  // Characters outside the code page become a question mark each, and the surrogate pair of the
  // last one counts as a single character.
  EXPECT_TRUE(
      lines[0].ends_with("\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p \xD5\xDB \x80??"))
      << lines[0];
}

TEST_F(DiagnosticLog, AFileThatCannotBeCreatedRaisesAndLeavesTheLogClosed) {
  // A plain file in place of a directory makes creation fail.
  WriteDisk("file");
  std::u16string path = dwUtf8ToUtf16(FDir + "/file/Log.txt");
  FLog.SetFilePath(path);
  try {
    FLog.SetSeverityThreshold(0);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              u"Cannot create log file \"" + dwUtf8ToUtf16(FDir) + u"/file/Log0001.txt\"");
  }
  EXPECT_EQ(FLog.SeverityThreshold(), -1);
}

TEST_F(DiagnosticLog, AppendsFromSeveralThreadsKeepEveryLineWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  FLog.SetLogFileSize(4000);
  // High enough that no file is deleted, since a lost file would look like lost lines.
  FLog.SetLogFileCount(10000);
  FLog.SetSeverityThreshold(0);
  std::vector<std::thread> threads;
  // t is captured by value, as the loop changes it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i)
        FLog.Log(0, u"", u"thread %d line %d", {t, i});
    });
  for (std::thread& t : threads)
    t.join();
  FLog.SetSeverityThreshold(-1);

  std::set<std::string> seen;
  std::vector<std::string> names = Names();
  // About 2000 lines of 47 bytes in files of 4000 give some 23 files.
  EXPECT_GT(names.size(), 10u);  // the threads met rollovers too
  for (const std::string& name : names) {
    for (const std::string& text : Lines(name)) {
      std::optional<std::string> message = AfterTimeStamp(text, "   ", ' ');
      ASSERT_TRUE(message && message->starts_with("thread ")) << name << ": " << text;
      EXPECT_TRUE(seen.insert(*message).second) << text;
    }
  }
  // Together with the check for duplicates, this count proves that no line was lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
