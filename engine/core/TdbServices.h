// A session's services: its settings, file systems, last error, session log,
// value stack and sorter, and the factories and call-backs the query engine
// installs. Every table, index, data file and statement of the session
// reaches the session through this object. One services object belongs to
// one session and is used by that session's thread only; it takes no locks.
//
// Last error. Inside the engine a failure is raised as ETdbEngine; at an
// operation's boundary it is stored here and the operation answers the
// negated code as a signed 16-bit value. Code 9999 (a non-critical
// internal exception) means "the last error already says what failed": it
// leaves a stored error alone and answers its code. When no error is
// stored, 9999 itself is stored and -9999 answered, so that a failure never
// reads as success. Code 19 ("Record not found") is frequent and no fault:
// it is stored but not logged.
//
// Session log: "TdbLog<station>_<generation>.txt" ("TdbLog%d_%.2d.txt") in
// the private directory, generations 01 (current) to 05. Opening the log
// shifts the older generations up by one, dropping 05, and starts 01
// afresh. Each line: the local date and time ("yyyy.mm.dd. h:nn:ss")
// right-aligned in 12 characters, a blank, the level right-aligned in 2, a
// blank, the subsystem right-aligned in 20, a blank, the message and CR LF;
// longer fields are written whole. Text is in the system's ANSI code page
// (Windows-1250, "?" for what it cannot hold), written through at every
// line.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/TdbCommon.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFormat.h"

namespace tvl::os {
class File;
}

namespace tdb {

class ETdbEngine;
class ETdbCompilerError;
class TdwFileSystem;
class TdwMemoryFileSystem;
class TTdbStack;
class TTdbSorter;
class TTdbCalculation;
class TTdbCondition;

enum TTdbDatabaseType : uint8_t { dbtDbDirectory, dbtSingleFile };

// Call-backs and factories of the query engine.
using TTdbFindRltnIdxEvent = std::function<TTdbRltnIdx(std::u16string_view TableName)>;
using TTdbCalcRltnHdlEvent = std::function<int16_t(TTdbRltnIdx RltnIdx)>;
// A new, unprepared expression of that syntax for the caller; nullptr for a
// syntax the factory does not make.
using TTdbCalculationFactoryProc = std::function<std::unique_ptr<TTdbCalculation>(
    TTdbExpressionSyntax Kind, std::u16string_view Source)>;
using TTdbConditionFactoryProc = std::function<std::unique_ptr<TTdbCondition>(
    TTdbExpressionSyntax Kind, std::u16string_view Source)>;
// Asks the application for a table's key: 0 when Key was filled.
using TTdbPasswordCallback =
    std::function<int16_t(int16_t SessionHdl, std::u16string_view TableName, std::u16string& Key)>;

class TTdbServices {
 public:
  // Decimal character ",", automatic index creation on, isolation level
  // none, blob blocks of 512 and index pages of 4096 bytes, no last error,
  // no log, no file systems; a new stack and a sorter on it.
  explicit TTdbServices(int16_t SessionHdl);
  // Closes the log; destroys the lock file system when it is still set.
  ~TTdbServices();
  TTdbServices(const TTdbServices&) = delete;
  TTdbServices& operator=(const TTdbServices&) = delete;

  int16_t SessionHdl() const { return FSessionHdl; }

  // ---- Settings.

  // Column names are looked up with regard to case.
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
  char16_t DecimalChar() const { return FDecimalChar; }
  void SetDecimalChar(char16_t Value) { FDecimalChar = Value; }
  bool AutoCreateIndexes() const { return FAutoCreateIndexes; }
  void SetAutoCreateIndexes(bool Value) { FAutoCreateIndexes = Value; }
  // {tifoCreate} with AutoCreateIndexes, else empty.
  TTdbIndexFindOptions AutoCreateIndexesOption() const;
  // Directory of the session's private files and logs; ends with a delimiter.
  const std::u16string& PrivateDir() const { return FPrivateDir; }
  // Value with a trailing delimiter; empty gives the temporary directory.
  void SetPrivateDir(std::u16string_view Value);
  uint32_t StationId() const { return FStation; }
  void SetStationId(uint32_t Value) { FStation = Value; }
  const std::u16string& StationName() const { return FIDName; }
  void SetStationName(std::u16string Value) { FIDName = std::move(Value); }
  // Read-only and network directory lists, kept for the session's callers.
  const std::u16string& GetCD() const { return FGetCD; }
  void SetGetCD(std::u16string Value) { FGetCD = std::move(Value); }
  const std::u16string& NetDrv() const { return FNetDrv; }
  void SetNetDrv(std::u16string Value) { FNetDrv = std::move(Value); }
  bool DoRead() const { return FDoRead; }
  void SetDoRead(bool Value) { FDoRead = Value; }
  int32_t LockingTimeout() const { return FLockingTimeout; }
  void SetLockingTimeout(int32_t Value) { FLockingTimeout = Value; }
  TTdbIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  void SetIsolationLevel(TTdbIsolationLevel Value) { FIsolationLevel = Value; }
  TTdbDatabaseType DatabaseType() const { return FDataBaseType; }
  void SetDatabaseType(TTdbDatabaseType Value) { FDataBaseType = Value; }
  // Block size of new memo and blob files, page size of new index files.
  int32_t DefBlobBlockSize() const { return FDefBlobBlockSize; }
  void SetDefBlobBlockSize(int32_t Value) { FDefBlobBlockSize = Value; }
  int32_t DefIndPageSize() const { return FDefIndPageSize; }
  void SetDefIndPageSize(int32_t Value) { FDefIndPageSize = Value; }

  // ---- Stack and sorter (the sorter keeps outer sorts on the stack).

  TTdbStack& Stack() { return *FStack; }
  TTdbSorter& Sorter() { return *FSorter; }

  // ---- File systems. The data and operating-system file systems belong to
  // the page cache's registry and are only referred to; the lock file
  // system belongs to this object until it is replaced or cleared.

  TdwFileSystem* DataFileSystem() const { return FDataFileSystem; }
  void SetDataFileSystem(TdwFileSystem* Value) { FDataFileSystem = Value; }
  TdwFileSystem* LockFileSystem() const { return FLockFileSystem.get(); }
  // Destroys the previous lock file system.
  void SetLockFileSystem(std::unique_ptr<TdwFileSystem> Value);
  TdwFileSystem* OSFileSystem() const { return FOSFileSystem; }
  void SetOSFileSystem(TdwFileSystem* Value) { FOSFileSystem = Value; }
  // The files in memory of the tables this session makes for its own use
  // (query results), below a directory of their own; they spill into the
  // private directory past a bound. Owned by this object.
  TdwMemoryFileSystem& MemoryFileSystem() const { return *FMemoryFileSystem; }
  // The memory file system for its directory and those below it; else the
  // operating-system file system for a Directory that is not empty without
  // its trailing delimiter; the data file system for an empty one (a bare
  // file name of a single-file database).
  TdwFileSystem* DetermineFileSystem(std::u16string_view Directory) const;

  // ---- Last error. The SetLast... operations answer the negated code of
  // the error now stored (see the top of this file) and never raise.

  int16_t LastErrorCode() const { return FLastErrorCode; }
  const std::u16string& LastErrorMsg() const { return FLastErrorMsg; }
  const std::u16string& LastErrorUnitName() const { return FLastErrorUnitName; }
  // The expression or source line of the error, tabs as blanks.
  const std::u16string& LastErrorLine() const { return FLastErrorLine; }
  uint16_t LastErrorLineNo() const { return FLastErrorLineNo; }
  uint16_t LastErrorPos() const { return FLastErrorPos; }

  // The template of Code formatted with Description; a template that does
  // not take it is stored as "Invalid error message: " and the template.
  int16_t SetLastError(int16_t Code, std::u16string_view Description);
  // The template of Code formatted with Args, with the same fallback.
  int16_t SetLastError(int16_t Code, std::span<const FormatArg> Args);
  int16_t SetLastError(int16_t Code, std::initializer_list<FormatArg> Args) {
    return SetLastError(Code, std::span<const FormatArg>(Args.begin(), Args.size()));
  }
  // The exception's code and message; a compiler error with its place.
  int16_t SetLastError(const ETdbEngine& Exc);
  // Code and message, unit name, line (tabs as blanks), line and column.
  int16_t SetLastCompilerError(const ETdbCompilerError& Exc);
  // Msg as given; the expression (tabs as blanks) and the position in it.
  int16_t SetLastErrorMsgPos(int16_t Code, std::u16string_view Msg, int32_t Position,
                             std::u16string_view Expression);
  // SetLastError (Code, Description), then the expression and position.
  // Overwrite has no effect.
  int16_t SetLastErrorPos(int16_t Code, std::u16string_view Description, int32_t Position,
                          std::u16string_view Expression, bool Overwrite);
  // Code 0, message and line empty, position 0; unit name and line number
  // stay.
  void ClearLastError();
  // An exception with the stored code and message; nullptr when the code is
  // 0 or below.
  std::unique_ptr<ETdbEngine> CreateLastErrorExc() const;

  // ---- Session log.

  int16_t LogLevel() const { return FLogLevel; }
  // Opens the log (rotating the generations) when it is closed and Value is
  // above 0; closes it for 0 or below; otherwise only changes the level.
  // The level is limited to 0..4. 0, or the result of error 3 with the file
  // name when the log cannot be created (the level then stays 0).
  int16_t SetLogLevel(int16_t Value);
  // Writes one line when the log level is above 0 and at least Level.
  // Raises EInOutError when the write fails.
  void LogMessage(int16_t Level, std::u16string_view SubSystem, std::u16string_view MsgText);
  // The file of a log generation (1..5) of this station.
  std::u16string LogFileName(int32_t Generation) const;

  // ---- Factories and call-backs of the query engine. A call through one
  // that is not installed raises ETdbEngine 187.

  TTdbFindRltnIdxEvent OnFindRltnIdx;
  TTdbCalcRltnHdlEvent OnCalcRltnHdl;
  TTdbCalculationFactoryProc OnCreateCalculation;
  TTdbConditionFactoryProc OnCreateCondition;
  // Kept for the catalog, which asks it for table keys.
  TTdbPasswordCallback PasswordCallback;

  std::unique_ptr<TTdbCalculation> CreateCalculation(TTdbExpressionSyntax Kind,
                                                     std::u16string_view Source);
  std::unique_ptr<TTdbCondition> CreateCondition(TTdbExpressionSyntax Kind,
                                                 std::u16string_view Source);
  // From the stored form of a table of that level: up to level 4 every
  // source is procedural; from level 5 a leading "@" marks a procedural
  // source (the "@" dropped) and any other source is SQL.
  std::unique_ptr<TTdbCalculation> CreateCalculation(std::u16string_view Source,
                                                     int16_t TableLevel);
  std::unique_ptr<TTdbCondition> CreateCondition(std::u16string_view Source, int16_t TableLevel);
  // The stored form that the two above read back: the source, with "@" in
  // front of a procedural one from level 5 on. Empty for nullptr.
  static std::u16string GetCalculationDef(const TTdbCalculation* Calculation, int16_t TableLevel);
  static std::u16string GetConditionDef(const TTdbCondition* Condition, int16_t TableLevel);

  TTdbRltnIdx FindRltnIdx(std::u16string_view TableName);
  int16_t CalcRltnHdl(TTdbRltnIdx RltnIdx);

  // ---- The session's work. Every routine of the interface holds WorkLock
  // while it works on the session's objects. The catalog's unlock thread
  // gives deferred table locks up only when it can take it: a flush there
  // must never meet a walk, a read or another flush of the session's own
  // thread half done.
  std::recursive_mutex& WorkLock() { return FWorkLock; }
  // Gives up at once the deferred locks of every table of the session but
  // Except that no caller holds. Called by a table before it waits for a
  // lock: the unlock thread cannot do it while the session waits inside a
  // routine, and another session may be waiting for exactly those tables.
  std::function<void(const void* Except)> OnReleaseIdleLocks;

  // ---- Early release of table locks. Each table the session makes from now
  // on takes a copy of Release (with a state of its own) as its choice of
  // whether an End lets its lock go early (TTdbBaseTable::SetEarlyRelease);
  // unset, once in 3000 Ends at random. A way for tests to make the early
  // releases of tables they cannot reach (a restructure's copy) frequent
  // and where they fall fixed.
  const std::function<bool()>& EarlyRelease() const { return FEarlyRelease; }
  void SetEarlyRelease(std::function<bool()> Release) { FEarlyRelease = std::move(Release); }

  // ---- Others.

  // A cipher object for a table key given to the session; nullptr for
  // temProtection, for an empty key (but with temNone), for a classic key
  // of level 3 or below without ";" and for unknown methods.
  static std::unique_ptr<TTdbEncryption> CreateEncryption(TTdbEncryptionMethod EncryptionMethod,
                                                          std::u16string_view Key, int16_t Level);
  // Len characters of code 127 (none for a negative Len).
  static std::string MaximumStringL(int32_t Len);
  static std::u16string MaximumStringW(int32_t Len, bool Unicode);

 private:
  std::recursive_mutex FWorkLock;
  std::function<bool()> FEarlyRelease;
  // The common step of every SetLast...: stores Code and Message (code 9999
  // only when nothing is stored) and logs them. True when it stored.
  bool StoreError(int16_t Code, std::u16string_view Message);
  int16_t Result() const { return static_cast<int16_t>(-FLastErrorCode); }
  void SetErrorPlace(int32_t Position, std::u16string_view Expression);
  void CloseLog();

  int16_t FSessionHdl;
  bool FCaseSensitive = false;
  char16_t FDecimalChar = u',';
  bool FAutoCreateIndexes = true;
  std::u16string FPrivateDir;
  uint32_t FStation = 0;
  std::u16string FIDName;
  std::u16string FGetCD;
  std::u16string FNetDrv;
  TTdbIsolationLevel FIsolationLevel = tilNone;
  // The sorter keeps its outer sorts on the stack: destroyed before it.
  std::unique_ptr<TTdbStack> FStack;
  std::unique_ptr<TTdbSorter> FSorter;
  TTdbDatabaseType FDataBaseType = dbtDbDirectory;
  TdwFileSystem* FDataFileSystem = nullptr;
  std::unique_ptr<TdwFileSystem> FLockFileSystem;
  TdwFileSystem* FOSFileSystem = nullptr;
  std::unique_ptr<TdwMemoryFileSystem> FMemoryFileSystem;

  int16_t FLastErrorCode = 0;
  std::u16string FLastErrorMsg;
  std::u16string FLastErrorUnitName;
  std::u16string FLastErrorLine;
  uint16_t FLastErrorLineNo = 0;
  uint16_t FLastErrorPos = 0;

  bool FDoRead = true;
  int32_t FLockingTimeout = 0;
  std::unique_ptr<tvl::os::File> FLogFile;  // open while FLogLevel > 0
  int64_t FLogSize = 0;                     // bytes written to the log
  int16_t FLogLevel = 0;
  int32_t FDefBlobBlockSize = 512;
  int32_t FDefIndPageSize = 4096;
};

}  // namespace tdb
