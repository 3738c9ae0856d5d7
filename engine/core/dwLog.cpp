/*
 * Filters messages by severity, lays each one out as a line and appends it to a numbered file,
 * changing to a new file when the current one is full. Log builds the line and WriteText converts
 * it and writes it at a running offset. BeginNewFile learns which numbers are in use by listing
 * the directory, so numbering carries on from files already there. One mutex guards the fields:
 * public methods take it and private ones expect it held. It is not recursive, so code that holds
 * it must not call a public method. Nothing is written until SetSeverityThreshold receives 0 or
 * more.
 */
#include "engine/core/dwLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwUnicode.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace tdb {

namespace {

// Wide text in the system's ANSI code page; what it cannot hold becomes "?",
// one for each character (a surrogate pair is one character).
std::string ToAnsi(std::u16string_view Text) {
  const tvl::locale::SingleByteCodePage& codePage = tvl::locale::SystemAnsiCodePage();
  std::string ansi;
  ansi.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    char16_t c = Text[i];
    // Both units of a pair are consumed here for a single "?". A lone surrogate fails this test
    // and goes through the code page like any other unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
        Text[i + 1] <= 0xDFFF) {
      ++i;
      ansi += '?';
      continue;
    }
    ansi += static_cast<char>(codePage.FromUnicode(c));
  }
  return ansi;
}

// A field of the log read or written under its lock.
template <typename T>
T ReadLocked(std::mutex& Mutex, const T& Field) {
  std::lock_guard guard(Mutex);
  // The result is copied from Field before guard is destroyed, so the copy itself is made under
  // the lock.
  return Field;
}

template <typename T, typename V>
void WriteLocked(std::mutex& Mutex, T& Field, V&& Value) {
  std::lock_guard guard(Mutex);
  Field = std::forward<V>(Value);
}

// The fixed width keeps the time stamp in the same column of every lfFormatted line.
std::u16string_view SeverityText(int16_t Severity) {
  switch (Severity) {
    case 1:
      return u"ERR";
    case 2:
      return u"War";
    default:
      return u"   ";
  }
}

std::u16string TimeStamp() {
  using namespace std::chrono;
  system_clock::time_point now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // The remainder takes the sign of the dividend, so a clock before 1970 gives a negative value:
  // -250 becomes 750.
  if (millis < 0) millis += 1000;
  struct tm local = {};
  ::localtime_r(&seconds, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return dwUtf8ToUtf16(text);
}

std::u16string DefaultFilePath() {
  std::u16string dir = dwUtf8ToUtf16(tvl::os::TempDirectory());
  // "/tmp" and "/tmp/" both lead to "/tmp/Log.txt".
  if (dir.empty() || dir.back() != u'/') dir += u'/';
  return dir + u"Log.txt";
}

// Number is padded to four digits, so 7 gives "0007". Dir is joined as it stands and must already
// end in its separator.
std::u16string NumberedName(std::u16string_view Dir, std::u16string_view BaseName, int32_t Number,
                            std::u16string_view Ext) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(Number));
  return std::u16string(Dir) + std::u16string(BaseName) + dwUtf8ToUtf16(digits) +
         std::u16string(Ext);
}

// Name keeps the spelling found on disk, so deleting and renaming reach the real file even when
// its case differs from FilePath.
struct TLogFile {
  int32_t Number;
  std::string Name;  // on disk, without its directory
};

// The files of Dir named BaseName, four digits of a number above 0, and Ext,
// ignoring case, in the order of their numbers.
std::vector<TLogFile> ExistingLogFiles(std::u16string_view Dir, std::u16string_view BaseName,
                                       std::u16string_view Ext) {
  std::vector<TLogFile> files;
  std::vector<tvl::os::DirEntry> entries;
  int32_t saved = tvl::os::GetLastError();
  bool listed = tvl::os::ListDirectory(Dir.empty() ? "." : dwUtf16ToUtf8(Dir), entries);
  // The last-error value is put back, so a failed listing does not disturb what the caller may
  // still want to read.
  tvl::os::SetLastError(saved);
  // A directory that cannot be listed counts as holding no log files, and numbering then starts at
  // 1.
  if (!listed) return files;
  const std::string baseKey = tvl::os::NameCaseKey(dwUtf16ToUtf8(BaseName));
  const std::string extKey = tvl::os::NameCaseKey(dwUtf16ToUtf8(Ext));
  for (tvl::os::DirEntry& entry : entries) {
    if (entry.IsDirectory) continue;
    std::string key = tvl::os::NameCaseKey(entry.Name);
    // The exact length leaves four characters between base name and extension, so the two matches
    // cannot overlap and the digit loop stays inside key.
    if (key.size() != baseKey.size() + 4 + extKey.size() || !key.starts_with(baseKey) ||
        !key.ends_with(extKey))
      continue;
    int32_t number = 0;
    bool digits = true;
    for (size_t i = baseKey.size(); i < baseKey.size() + 4; ++i) {
      digits = digits && key[i] >= '0' && key[i] <= '9';
      number = number * 10 + (key[i] - '0');
    }
    if (digits && number > 0) files.push_back({number, std::move(entry.Name)});
  }
  std::sort(files.begin(), files.end(),
            [](const TLogFile& a, const TLogFile& b) { return a.Number < b.Number; });
  return files;
}

}  // namespace

TdwLog::TdwLog() : FFilePath(DefaultFilePath()), FFileHdl(std::make_unique<tvl::os::File>()) {}

TdwLog::~TdwLog() {
  // Waits for a line still being written by another thread before the file is closed.
  std::lock_guard guard(FMutex);
  FSeverityThreshold = -1;
  CloseLogFile();
}

std::u16string TdwLog::FilePath() const {
  return ReadLocked(FMutex, FFilePath);
}

void TdwLog::SetFilePath(std::u16string_view Value) {
  WriteLocked(FMutex, FFilePath, Value);
}

int32_t TdwLog::LogFileSize() const {
  return ReadLocked(FMutex, FLogFileSize);
}

void TdwLog::SetLogFileSize(int32_t Value) {
  WriteLocked(FMutex, FLogFileSize, Value);
}

int16_t TdwLog::LogFileCount() const {
  return ReadLocked(FMutex, FLogFileCount);
}

void TdwLog::SetLogFileCount(int16_t Value) {
  WriteLocked(FMutex, FLogFileCount, Value);
}

TdwLogFormat TdwLog::LogFormat() const {
  return ReadLocked(FMutex, FFormat);
}

void TdwLog::SetLogFormat(TdwLogFormat Value) {
  std::lock_guard guard(FMutex);
  FFormat = Value;
  // Format and separator change under one lock, so no line mixes the two layouts. An open file
  // stays in use; the CSV heading is written only when a file is begun.
  FSeparator = Value == lfCSV ? u";" : u" ";
}

int16_t TdwLog::SeverityThreshold() const {
  return ReadLocked(FMutex, FSeverityThreshold);
}

void TdwLog::SetSeverityThreshold(int16_t Value) {
  std::lock_guard guard(FMutex);
  // Moving between two thresholds of 0 or more, such as 1 to 2, keeps the current file.
  if (Value < 0)
    CloseLogFile();
  else if (!FFileHdl->IsOpen())
    BeginNewFile();
  // Assigned last, because BeginNewFile may throw and the old threshold must then survive.
  FSeverityThreshold = Value;
}

void TdwLog::SetLogHeader(std::u16string_view AHeader, std::span<const FormatArg> Args) {
  // Formatted before the lock is taken.
  WriteLocked(FMutex, FHeader, Format(AHeader, Args));
}

void TdwLog::Log(int16_t Severity, std::u16string_view SubSystem, std::u16string_view Msg,
                 std::span<const FormatArg> Args) {
  std::lock_guard guard(FMutex);
  // Tested before any formatting, so a suppressed message costs little. With threshold 1, severity
  // 1 is written and 2 is dropped.
  if (FSeverityThreshold < 0 || Severity > FSeverityThreshold) return;
  std::u16string line(SeverityText(Severity));
  line += FSeparator;
  line += TimeStamp();
  line += FSeparator;
  if (FFormat == lfCSV) {
    line += SubSystem;
    line += FSeparator;
  }
  line += Format(Msg, Args);
  line += u"\r\n";
  // A failed rollover left no file open: the next line tries again.
  if (!FFileHdl->IsOpen() || FCurrentLogFileSize >= FLogFileSize) {
    // Closed first because BeginNewFile reuses the same file object and may delete the file just
    // filled, as it does when LogFileCount is 1.
    CloseLogFile();
    BeginNewFile();
  }
  WriteText(line);
}

// Both callers make sure that no file is open. If this throws, the log stays without an open file.
void TdwLog::BeginNewFile() {
  std::u16string dir, baseName, ext;
  dwSplitFileName(FFilePath, dir, baseName, ext);
  dwForceDirectories(dwExtractFileDir(FFilePath));

  std::vector<TLogFile> files = ExistingLogFiles(dir, baseName, ext);
  // One place is left for the file about to be created. With LogFileCount 5 and files 3 to 7, keep
  // is 4, file 3 is deleted and the new file gets number 8.
  size_t keep = FLogFileCount > 1 ? static_cast<size_t>(FLogFileCount - 1) : 0;
  size_t drop = files.size() > keep ? files.size() - keep : 0;
  for (size_t i = 0; i < drop; ++i)
    tvl::os::DeleteFile(dwUtf16ToUtf8(dir) + files[i].Name);
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(drop));

  // Gaps in the numbering are not filled; only the highest number counts.
  int32_t number = files.empty() ? 1 : files.back().Number + 1;
  if (number > 9999) {
    // Renaming in ascending order never meets a name still in use: the i-th
    // file's number is at least i.
    for (size_t i = 0; i < files.size(); ++i) {
      // For example, 9996 to 9999 become 1 to 4 and the new file gets 5.
      int32_t renumbered = static_cast<int32_t>(i) + 1;
      if (files[i].Number != renumbered)
        tvl::os::RenameFile(dwUtf16ToUtf8(dir) + files[i].Name,
                            dwUtf16ToUtf8(NumberedName(dir, baseName, renumbered, ext)));
    }
    number = static_cast<int32_t>(files.size()) + 1;
  }

  std::u16string name = NumberedName(dir, baseName, number, ext);
  // The one open holds the file for the log alone: the platform has no
  // deny-write sharing short of exclusive.
  if (!FFileHdl->Open(dwUtf16ToUtf8(name), tvl::os::FileAccess::ReadWrite,
                      tvl::os::FileCreate::CreateAlways, tvl::os::FileShare::Exclusive))
    throw Exception(Format(u"Cannot create log file \"%s\"", {name}));
  // Reset before the heading is written, because WriteText uses this value as the file offset. The
  // heading then counts towards the size limit.
  FCurrentLogFileSize = 0;
  if (FFormat == lfCSV) WriteText(u"\"SEVERITY\";\"TIMESTAMP\";\"SUBSYSTEM\";" + FHeader + u"\r\n");
}

void TdwLog::CloseLogFile() {
  FFileHdl->Close();
}

// Writes at the offset FCurrentLogFileSize and then advances it by the converted length, whatever
// the outcome of the write. With a limit of 100, a 40-byte line written at 99 brings the size to
// 139, and the next line begins a new file.
void TdwLog::WriteText(std::u16string_view Text) {
  std::string bytes = ToAnsi(Text);
  FFileHdl->Write(FCurrentLogFileSize, std::as_bytes(std::span(bytes.data(), bytes.size())));
  FCurrentLogFileSize += static_cast<int64_t>(bytes.size());
}

}  // namespace tdb
