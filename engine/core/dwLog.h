// The rotating diagnostic log: numbered text files of limited size, of which
// a fixed number remain.
//
// Files: the directory and name of FilePath without its extension, a
// four-digit number from 0001 to 9999, and FilePath's extension ("Log.txt"
// gives Log0001.txt, Log0002.txt, ...). Text is Windows-1250; every line ends
// with CR LF.
//   lfFormatted line: severity, " ", time stamp, " ", message.
//   lfCSV line:       severity, ";", time stamp, ";", subsystem, ";", message
//                     (nothing quoted). A CSV file begins with the line
//                     "SEVERITY";"TIMESTAMP";"SUBSYSTEM"; and the header.
// Severity texts are three characters: 1 "ERR", 2 "War", any other three
// blanks. The time stamp is local time, "yyyy-mm-dd hh:nn:ss.zzz".
//
// A new file is begun when the log is opened and when the current file has
// reached LogFileSize (the line that crosses the size still goes into it).
// Beginning one deletes the oldest files until LogFileCount - 1 remain, and
// takes the number after the highest one left; past 9999 the remaining files
// are numbered again from 0001.
//
// Every operation may be called from several threads; lines never mix.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/dwFormat.h"

namespace tvl::os {
class File;
}

namespace tdb {

enum TdwLogFormat : uint8_t { lfFormatted, lfCSV };

class TdwLog {
 public:
  // Closed, FilePath "Log.txt" in the temporary directory ($TMPDIR or /tmp),
  // lfFormatted, LogFileSize 20480000, LogFileCount 5. No file is opened.
  TdwLog();
  // Closes the file.
  ~TdwLog();
  TdwLog(const TdwLog&) = delete;
  TdwLog& operator=(const TdwLog&) = delete;

  // The pattern of the files' names, used as written. It and LogFileCount
  // take effect when the next file is begun; LogFileSize at the next line.
  std::u16string FilePath() const;
  void SetFilePath(std::u16string_view Value);
  int32_t LogFileSize() const;
  void SetLogFileSize(int32_t Value);
  int16_t LogFileCount() const;
  void SetLogFileCount(int16_t Value);
  TdwLogFormat LogFormat() const;
  void SetLogFormat(TdwLogFormat Value);

  // Messages of a severity up to the threshold are written; a negative
  // threshold closes the log. Opening begins a new file and raises Exception
  // "Cannot create log file "%s"" when it cannot be created; the threshold
  // then stays as it was.
  int16_t SeverityThreshold() const;
  void SetSeverityThreshold(int16_t Value);

  // The caller's part of the first line of every later CSV file: AHeader
  // formatted with Args.
  void SetLogHeader(std::u16string_view AHeader, std::span<const FormatArg> Args);
  void SetLogHeader(std::u16string_view AHeader, std::initializer_list<FormatArg> Args = {}) {
    SetLogHeader(AHeader, std::span<const FormatArg>(Args.begin(), Args.size()));
  }

  // Writes one line with Msg formatted with Args when the log is open and
  // Severity is not above the threshold. Raises as SetSeverityThreshold when
  // a new file is due and cannot be created; write errors are not reported.
  void Log(int16_t Severity, std::u16string_view SubSystem, std::u16string_view Msg,
           std::span<const FormatArg> Args);
  void Log(int16_t Severity, std::u16string_view SubSystem, std::u16string_view Msg,
           std::initializer_list<FormatArg> Args = {}) {
    Log(Severity, SubSystem, Msg, std::span<const FormatArg>(Args.begin(), Args.size()));
  }

 private:
  // requires: FMutex held.
  void BeginNewFile();
  void CloseLogFile();
  void WriteText(std::u16string_view Text);

  mutable std::mutex FMutex;
  std::u16string FFilePath;
  std::unique_ptr<tvl::os::File> FFileHdl;  // closed when no file is being written
  TdwLogFormat FFormat = lfFormatted;
  std::u16string FSeparator = u" ";
  int16_t FSeverityThreshold = -1;
  int32_t FLogFileSize = 20480000;
  int64_t FCurrentLogFileSize = 0;  // bytes written to the current file
  int16_t FLogFileCount = 5;
  std::u16string FHeader;
};

}  // namespace tdb
