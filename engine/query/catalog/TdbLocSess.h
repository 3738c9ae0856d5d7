// The in-process session: its services, its catalog, and the databases it
// creates, opens, closes and deletes.
//
// Database kinds and where they live:
// - Directory database: a directory of table files and their lock files. It
//   holds a control file named after the directory's last path component
//   with its extension replaced by ".tdbd" (directory "Parts" gets
//   "Parts.tdbd", "a.b" gets "a.tdbd"). The control file is exactly the 58
//   ANSI bytes "DuzudOZ database control file for directory-based
//   database", no line end. Opening writes it when no file of that name
//   exists; nothing ever reads it. Its only use is to be pointed at:
//   opening the path of an existing file that is no compound file opens the
//   directory that holds it.
// - Single-file database: one compound file (dwCompoundFileIntf.h, tiles of
//   8192 bytes when made here), ".tdbd" appended to a name without
//   extension. Its lock files are plain files beside it.
//
// File systems come from the process's page cache registry. Every path is
// resolved (absolute, "." and ".." and symbolic links followed, no trailing
// delimiter) before it is used as a key, so one directory or file has one
// entry however it is spelt. Each successful look-up holds one reference
// that CloseServices gives back; every error path gives back what it took.
//
// Threads: a session is used by one thread at a time. Sessions of several
// threads share file systems through the registry, which has its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/dwCrypt.h"
#include "engine/tables/TdbSession.h"

namespace tdb {

class TTdbCalculation;
class TTdbCatalog;
class TTdbCondition;
class TTdbServices;
class TTplContext;
class TTplDbEnvironment;
class TTplInterpreter;
class TTPlProgram;
struct TTplUnitSource;
enum TTdbDatabaseType : uint8_t;

enum TTdbManagementLevel : uint8_t { tmlUnmanaged, tmlManaged };

// The exact content of a directory database's control file.
inline constexpr std::string_view kTdbControlFileText =
    "DuzudOZ database control file for directory-based database";
static_assert(kTdbControlFileText.size() == 58);

// Where a long operation learns that the user asked to break it (the window
// layer installs one that reads Ctrl+U from the calling thread's queue).
class TTdbBreakSource {
 public:
  virtual ~TTdbBreakSource() = default;
  // Removes the next keyboard message of the calling thread, if any, and
  // answers true when it was "U" pressed with Ctrl.
  virtual bool TakeBreakKey() = 0;
};

// Installs Source for the process (nullptr: none, nothing ever breaks) and
// answers the one it replaces. requires: Source outlives its use.
TTdbBreakSource* TdbSetBreakSource(TTdbBreakSource* Source);

class TTdbLocalSession final : public TTdbSession {
 public:
  // StopPrg and CtrlU false, MustBreak true; nothing else until Initialize.
  TTdbLocalSession();
  ~TTdbLocalSession() override;

  // ---- TTdbSession.

  // The services hold a data file system (a database is open).
  bool IsOpen() override;
  // Makes the services and the catalog and draws the station number: a
  // random number in 1..2147483646 from the process's random source
  // (platform/os Random.h) that no other live session of the process
  // holds; it becomes the connection id, the services' station id and, as
  // decimal text, their station name. 0.
  int16_t Initialize(int16_t SessionHdl) override;
  // CloseDb, then frees catalog and services.
  void Uninitialize() override;

  int16_t Handle() const { return FHandle; }
  // requires: Initialize succeeded (for both).
  TTdbServices& Services() const { return *FServices; }
  TTdbCatalog& Catalog() const { return *FCatalog; }
  // The run-time context and the compile-time environment of the
  // procedural language and of SQL expressions over the open database;
  // nullptr while no database is open.
  TTplContext* Context() const { return FDbContext.get(); }
  TTplDbEnvironment* DbEnvironment() const { return FDbEnvironment.get(); }
  // The session's interpreter and compiled program; both exist from
  // Initialize to Uninitialize.
  TTplInterpreter& Interpreter() const { return *FInterpreter; }
  TTPlProgram& TplProgram() const { return *FProgram; }
  // Empties the program and compiles UnitList into it, the catalog's open
  // relations being the ones its code may name (none while no database is
  // open). SearchPath and OutputFile are not used. Raises the compiler's
  // errors; the program then holds what was compiled before the error.
  void CompileProgram(std::vector<TTplUnitSource>& UnitList, std::u16string_view SearchPath,
                      std::u16string_view OutputFile);

  // The services' factories: a calculation or condition in SQL or the
  // procedural language over the session's context and environment; any
  // other syntax gives nullptr.
  std::unique_ptr<TTdbCalculation> DoCreateCalculation(TTdbExpressionSyntax Syntax,
                                                       std::u16string_view Source);
  std::unique_ptr<TTdbCondition> DoCreateCondition(TTdbExpressionSyntax Syntax,
                                                   std::u16string_view Source);

  // ---- Databases.

  // Opens the database at the catalog's Location with its settings (an open
  // database is closed first):
  // - an existing file: single-file when it is a compound file (or cannot be
  //   read), else its directory as a directory database;
  // - otherwise a non-empty path that names no directory: with an extension
  //   -37 (error 37), without one the path + ".tdbd" as a single file;
  // - otherwise (empty path or a directory): a directory database.
  // -130 (error 130) when the single file is open in this process already
  // and Exclusive is asked; -37 when the compound file cannot be opened
  // (another process holds it exclusively, or it is not there). Engine
  // errors of the catalog's Open are returned negated. Any failure leaves
  // the session closed with every file system reference given back.
  int16_t OpenDb();
  // Closes the catalog, frees the context and the environment (after the
  // relations whose expressions use them) and gives back the file systems.
  // 0; harmless when closed.
  int16_t CloseDb();
  // Gives back the session's three file systems.
  void CloseServices();

  // Creates an empty database. Single file: DatabaseName (".tdbd" added
  // without extension); -54 when a file or directory of that name exists,
  // its directory cannot be made or the compound file cannot be written.
  // Directory: the directory with its missing parents (an existing one is
  // accepted); -54 when it cannot be made. A managed database then gets
  // its two catalog tables, sys_UserTables and sys_UserColumns (level 6,
  // with Key and EncryptionMethod); their creation's results are not
  // examined. Raises ETdbEngine 9999 with the
  // message "Session must not be open to create a new database." while a
  // database is open.
  int16_t CreateDatabase(TTdbDatabaseType DatabaseType, std::u16string_view DatabaseName,
                         TTdbManagementLevel ManagementLevel, TTdbEncryptionMethod EncryptionMethod,
                         std::u16string_view Key);
  // Opens DatabasePath exclusively with Key (its error returned as it is),
  // opens and deletes every table with its relation tables, closes, then
  // deletes the compound file, or the plain files the database's tables
  // and its control file left (other files of the directory stay, as do
  // subdirectories and the directory). A table that cannot be deleted
  // fails the whole call with its error; the database then stays open.
  int16_t DeleteDatabase(std::u16string_view DatabasePath, std::u16string_view Key);

  // Opens a table of an unmanaged database (TableFileName; an empty Key
  // means the database's key) and answers its relation index or a negative engine status (-94 no
  // free index, -38 wrong key, ...). Managed databases also register the table in their system
  // tables (not built yet).
  int16_t AddTable(std::u16string_view TableName, std::u16string_view Key, uint16_t Rights,
                   bool Force);

  // The table file a name stands for: a relative name lies in the open
  // database (its directory, or the root of the single file); without
  // extension the ".dat" file when there is one, else the ".tdbt" file.
  std::u16string TableFileName(std::u16string_view Name);

  // True when CtrlU is set or the break source reports Ctrl+U.
  bool UserBreak();

  bool StopPrg = false;
  bool CtrlU = false;
  bool MustBreak = true;

 private:
  // The empty directory or compound file of CreateDatabase; 0 or -54.
  int16_t CreateDatabaseStorage(TTdbDatabaseType DatabaseType, std::u16string_view DatabaseName);
  // The catalog tables of a managed database, in the open database.
  void CreateCatalogTables(TTdbEncryptionMethod EncryptionMethod, std::u16string_view Key);
  int16_t OpenFileSystems(std::u16string_view Location, bool SingleFile);
  void WriteControlFile(std::u16string_view Directory);

  int16_t FHandle = 0;
  std::unique_ptr<TTdbServices> FServices;
  std::unique_ptr<TTdbCatalog> FCatalog;
  std::unique_ptr<TTplDbEnvironment> FDbEnvironment;
  std::unique_ptr<TTplContext> FDbContext;
  std::unique_ptr<TTPlProgram> FProgram;
  std::unique_ptr<TTplInterpreter> FInterpreter;
};

// The local session stored under SessionHdl in the session table; nullptr
// for an empty slot. Raises std::bad_cast for a session of another kind.
TTdbLocalSession* GetLocalSession(int16_t SessionHdl);

// The path as the file system registry keys it: made absolute against the
// working directory, "\" read as "/", ".", ".." and symbolic links resolved
// as far as the path exists, no trailing delimiter (except the root).
std::u16string TdbResolvePath(std::u16string_view Path);

}  // namespace tdb
