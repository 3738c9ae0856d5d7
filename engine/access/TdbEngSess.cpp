/*
 * Carries out the session-level calls of the procedural interface, from opening databases and
 * tables to transactions, settings, error texts and compiling expressions. TdbCreateSession hands
 * out a session handle; the other routines take it and let Route choose between a lambda working
 * on the local session's catalog and services and one for a server session. Local engine failures
 * become short result codes, while their detail stays in the services as the last error, read by
 * TdbSessGetLastError. The usual order is create the session, open the database, open tables,
 * close, delete; routines that ask Route for an open session are refused before the second step.
 */
#include "engine/access/TdbEngSess.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwMemory.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/remote/TdbRemSess.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"
#include "platform/os/Random.h"

namespace tdb {

namespace {

// The server form of a routine that has none.
constexpr auto kNoRemote = [](TTdbRemoteSession&) -> int16_t {
  // A bare number suffices, since Route wraps what the server lambda answers in a TTdbResult; no
  // request goes out.
  return kTdbrNotSupportedRemote.Value();
};

// The frame of every routine: -105 for a handle that names no session (or,
// with MustBeOpen, no open local one); a server session takes Remote, whose
// answer is the result as it is.
// HoldWork: the routine holds the session's work (every one but the one
// that deletes the session, and with it the lock).
template <typename TWork, typename TRemote>
TTdbResult Route(int16_t SessHdl, bool MustBeOpen, TWork&& Work, TRemote&& Remote,
                 bool HoldWork = true) {
  // MustBeOpen is tested for local sessions only. A server session without an open database still
  // gets its request, and the server's answer decides.
  switch (SessHdlKind(SessHdl)) {
    case THdlKind::Invalid:
      return kTdbrInvalidSession;
    case THdlKind::Remote: {
      TTdbRemoteSession* remote = GetRemoteSession(SessHdl);
      if (remote == nullptr) return kTdbrInvalidSession;
      // No status map is applied to this number, and nothing is entered as a local last error.
      return TTdbResult(static_cast<int16_t>(Remote(*remote)));
    }
    case THdlKind::Local:
      break;
  }
  TTdbLocalSession* session = GetLocalSessionOf(SessHdl);
  // A missing session and one without an open database give the same code, so a caller cannot tell
  // them apart by the result.
  if (session == nullptr || (MustBeOpen && !session->IsOpen())) return kTdbrInvalidSession;
  // Declared at function level so that the hold lasts until Work has returned; a scope declared
  // inside the if would end before the call.
  TTdbWorkScope work;
  if (HoldWork) work = TdbWorkOf(*session);
  return Work(*session);
}

// A table name in the list of TdbSessGetTableNames.
std::u16string QuotedName(const std::u16string& Name) {
  // Quoting is needed because the comma also separates the entries of the list. Orders stays as it
  // is, while Order Items comes back enclosed in double quotes.
  if (Name.find_first_of(u" ,\"'") == std::u16string::npos) return Name;
  return u"\"" + Name + u"\"";
}

// The common frame of the two tokenizers: the relations of TableHdls put
// into the session's name environment, Compile run, and its code copied
// into Tokens when it fits. Compile answers the routine's result.
template <typename TCompile>
TTdbResult Tokenize(TTdbLocalSession& Session, std::span<const int16_t> TableHdls,
                    std::span<uint8_t> Tokens, int32_t Size, TCompile&& Compile) {
  // After a failure the last error then belongs to this compilation and not to an earlier call.
  Session.Services().ClearLastError();
  TTdbRltnIdxSet relations;
  TTdbRltnIdx primary = 0;
  // Without handles the expression sees the catalog's current relations, and primary stays 0, so
  // no relation is singled out.
  if (TableHdls.empty()) {
    relations = Session.Catalog().GetCurrentRltnSet();
  } else {
    for (int16_t handle : TableHdls) {
      // The handles name cursors, and the set needs the relations behind them. An unknown handle
      // ends the routine before the environment is changed.
      TTdbCursor* cursor = TdbGetCursor(handle);
      if (cursor == nullptr) return kTdbrInvalidTable;
      // Only the first handle sets the primary relation, as later ones find it above 0. Cursors on
      // relations 7, 3 and 7 give primary 7 and the relations 3 and 7.
      if (primary == 0) primary = cursor->RltnIdx();
      TdbIncludeRltnIdx(relations, cursor->RltnIdx());
    }
  }
  TTplDbEnvironment& environment = *Session.DbEnvironment();
  // The environment is the session's and outlives this call, so both values are set before each
  // compilation; otherwise names would be resolved against the tables of an earlier one.
  environment.SetAvailableRltnIdxs(relations);
  environment.SetPrimaryRltnIdx(primary);
  std::vector<uint8_t> code;
  const TTdbResult result = Compile(environment, code);
  // A result of 0 or more is kept and returned after the copy, which is how TdbSessTokenize can
  // answer a column type.
  if (result.Value() < 0) return result;
  // The caller's buffer is left untouched when the code does not fit.
  const int64_t needed = int64_t(code.size()) + 4;
  // The buffer holds a four-byte length and then the code: 10 bytes of code need 14, and 13 are
  // refused. Both the stated size and the span must be large enough, since either can be the
  // smaller, and the sum is taken in 64 bits so that it cannot wrap.
  if (Size < needed || int64_t(Tokens.size()) < needed) return kTdbrBufferTooSmall;
  // The length does not count its own four bytes: for 10 bytes of code it is 10, and the code
  // starts at offset 4.
  TdwMemory::WriteInt32(Tokens.data(), 0, static_cast<int32_t>(code.size()));
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (!code.empty()) std::memcpy(Tokens.data() + 4, code.data(), code.size());
  return result;
}

}  // namespace

// An @ anywhere in Location makes a server session. Otherwise the session is local and Location is
// not used further, as TdbSessOpenDb names the database later. The session enters the global list
// before it is initialized, because Initialize needs the handle that the list assigns.
TTdbResult TdbCreateSession(std::u16string_view Location) {
  std::unique_ptr<TTdbSession> stored;
  if (Location.find(u'@') != std::u16string_view::npos)
    stored = std::make_unique<TTdbRemoteSession>(Location);
  else
    stored = std::make_unique<TTdbLocalSession>();
  // The reference is taken first because AddSession receives the owning pointer itself; stored is
  // not used after that call.
  TTdbSession& session = *stored;
  const int16_t handle = GlobalSessionList.AddSession(stored);
  if (handle < 0) return kTdbrCannotCreateSession;
  int16_t result;
  try {
    result = session.Initialize(handle);
  } catch (...) {
    // Frees the slot whatever was thrown, then lets the exception go on to the caller unchanged.
    GlobalSessionList.DeleteSession(handle);
    throw;
  }
  if (result < 0) {
    // No handle reaches the caller, so no slot may stay taken.
    GlobalSessionList.DeleteSession(handle);
    return TTdbResult(result);
  }
  return TTdbResult(handle);
}

// The local lambda leaves its session parameter unnamed: the session ceases to exist inside it, so
// neither the lambda nor Route may use the reference afterwards.
TTdbResult TdbSessDelete(int16_t SessHdl) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession&) {
        // Statements too: they work on the catalog that goes with the session.
        TdbReleaseSessionHandles(SessHdl);
        // Has to come after the release, which still needs a live session behind the handles.
        GlobalSessionList.DeleteSession(SessHdl);
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) {
        // The server is told while the connection still stands. Its answer is kept in a local
        // variable, since the session object is gone by the time it is returned, and a negative
        // answer does not stop the cleanup on this side.
        const int16_t result = Remote.Delete();
        Remote.Uninitialize();
        GlobalSessionList.DeleteSession(SessHdl);
        return result;
      },
      false);
}

// Also serves a session that already has a database open, which then changes to the new one.
// UserName matters to a server only, CacheSize to a local session only.
TTdbResult TdbSessOpenDb(int16_t SessHdl, std::u16string_view Location,
                         std::u16string_view UserName, std::u16string_view Password,
                         int32_t CacheSize, int32_t Flags) {
  (void)UserName;
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        // Open tables and statements work on the catalog that is about to get another location, so
        // they must go first.
        if (Session.IsOpen()) TdbReleaseSessionHandles(SessHdl);
        TTdbCatalog& catalog = Session.Catalog();
        catalog.SetLocation(std::u16string(Location));
        catalog.SetKey(std::u16string(Password));
        // Flags is a bit set: 1 read-only, 2 exclusive, 4 deep flush, 8 shared read-only. A value
        // of 5 therefore sets read-only and deep flush. Each setter is called with true or false,
        // so no setting of a previous opening survives.
        catalog.SetReadOnly((Flags & 1) != 0);
        catalog.SetExclusive((Flags & 2) != 0);
        catalog.SetDeepFlush((Flags & 4) != 0);
        catalog.SetSharedReadOnly((Flags & 8) != 0);
        catalog.SetCacheSize(CacheSize);
        // A missing file and a wrong key share one result; the last error keeps them apart. A
        // failure not listed here becomes kTdbrCannotCreateSession.
        static constexpr TTdbStatusMap kRows[] = {
            {kTdbeFileNotFoundOrDenied, kTdbrDatabaseNotFound},
            {kTdbeInvalidCredentials, kTdbrDatabaseNotFound}};
        return TdbMapStatus(TTdbStatus(Session.OpenDb()), kRows, kTdbrCannotCreateSession);
      },
      [&](TTdbRemoteSession& Remote) {
        // Only the low 16 bits of Flags travel to the server.
        return Remote.OpenDb(Location, UserName, Password, static_cast<uint16_t>(Flags));
      });
}

// The session outlives its database, and its handle can be used for another TdbSessOpenDb. Route
// is not asked for an open session, so a call without an open database is not refused as an
// invalid session.
TTdbResult TdbSessCloseDb(int16_t SessHdl) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        // Goes before CloseDb, because cursors and statements depend on the catalog that it
        // closes.
        TdbReleaseSessionHandles(SessHdl);
        Session.CloseDb();
        return kTdbrOk;
      },
      [](TTdbRemoteSession& Remote) { return Remote.CloseDb(); });
}

TTdbResult TdbSessCreateDatabase(int16_t SessHdl, int16_t DbType, std::u16string_view DbName,
                                 int16_t ManagementLevel, int16_t SecurityLevel,
                                 std::u16string_view Key) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        try {
          // For DbType as for ManagementLevel only the number 1 is special: DbType 1 makes a
          // single file, while 0 and 2 both make a directory.
          const int16_t status =
              Session.CreateDatabase(DbType == 1 ? dbtSingleFile : dbtDbDirectory, DbName,
                                     ManagementLevel == 1 ? tmlManaged : tmlUnmanaged,
                                     static_cast<TTdbEncryptionMethod>(SecurityLevel), Key);
          // With an empty map every failing status becomes kTdbrCannotCreateDatabase.
          return TdbMapStatus(TTdbStatus(status), {}, kTdbrCannotCreateDatabase);
        } catch (const ETdbEngine& E) {
          // CreateDatabase can fail by status or by exception. An engine exception is recorded
          // here and ends as the same result; other exception types pass through.
          Session.Services().SetLastError(E);
          return kTdbrCannotCreateDatabase;
        }
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.CreateDatabase(DbType, DbName, ManagementLevel, SecurityLevel, Key);
      });
}

TTdbResult TdbSessDeleteDatabase(int16_t SessHdl, std::u16string_view DbName,
                                 std::u16string_view Key) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        // The database to be deleted may be the open one. The handles go before the attempt, so
        // the caller loses them even when the deletion fails.
        if (Session.IsOpen()) TdbReleaseSessionHandles(SessHdl);
        // Not only negative numbers count as failure here: a positive status is one too.
        return Session.DeleteDatabase(DbName, Key) != 0 ? kTdbrCannotDeleteTable : kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) { return Remote.DeleteDatabase(DbName, Key); });
}

// Opens a table and answers its relation handle, which is above 0. WithRelTables has an effect
// only through a server.
TTdbResult TdbSessOpenTable(int16_t SessHdl, std::u16string_view TableName, std::u16string_view Key,
                            uint16_t Rights, bool WithRelTables, bool Force) {
  (void)WithRelTables;
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        TTdbServices& services = Session.Services();
        TdwFileSystem* data = services.DataFileSystem();
        // Asking for exclusive use is refused early when the file system holding the data cannot
        // open files that way. A catalog that is itself exclusive needs no such file lock and
        // skips the test, as does a session without a data file system.
        if ((Rights & kTdbRightExclusive) != 0 && !Session.Catalog().Exclusive() &&
            data != nullptr && !data->SupportsExclusiveFiles()) {
          services.SetLastError(kTdbeNotSupportedByLevel,
                                {FormatArg(TableName), FormatArg(u"Exlusive")});
          return kTdbrEngineError;
        }
        int16_t index;
        try {
          index = Session.AddTable(TableName, Key, Rights, Force);
        } catch (const std::exception& E) {
          // Catches the standard base class, so that a failure of the library, such as exhausted
          // memory, also ends as a result with a last error and does not cross the interface.
          return TdbForeignException(services, E);
        }
        // The index counts within one session, the handle across all of them: relation 5 of
        // session 2 gives (2 - 1) * 256 + 5 = 261.
        if (index > 0) return TTdbResult(Session.Catalog().CalcRltnHdl(index));
        static constexpr TTdbStatusMap kRows[] = {{kTdbeTooManyTables, kTdbrOutOfMemory},
                                                  {kTdbeInvalidCredentials, kTdbrWrongPassword}};
        // An index of 0 carries no error status that could be mapped, so it gets the general
        // refusal directly.
        return index == 0 ? kTdbrCannotOpenTable
                          : TdbMapStatus(TTdbStatus(index), kRows, kTdbrCannotOpenTable);
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.OpenTable(TableName, Key, Rights, WithRelTables, Force);
      });
}

// A server has a request of its own for this. Locally it is an ordinary opening with write rights
// and an empty key, and a handle that names no session is refused there by Route.
TTdbResult TdbSessAddTable(int16_t SessHdl, std::u16string_view TablePath) {
  if (TTdbRemoteSession* remote = GetRemoteSession(SessHdl))
    return TTdbResult(remote->AddTable(TablePath));
  return TdbSessOpenTable(SessHdl, TablePath, u"", kTdbWriteRights, false, false);
}

TTdbResult TdbSessDeleteTable(int16_t SessHdl, std::u16string_view PathName,
                              std::u16string_view Key) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        // The catalog works with file names, so the session first resolves PathName; a server gets
        // the name as it was given.
        const int16_t status =
            Session.Catalog().DeleteTable(Session.TableFileName(PathName), Key, rfmAll, {});
        static constexpr TTdbStatusMap kRows[] = {{kTdbeInvalidCredentials, kTdbrWrongPassword}};
        return TdbMapStatus(TTdbStatus(status), kRows, kTdbrCannotDeleteTable);
      },
      [&](TTdbRemoteSession& Remote) { return Remote.DeleteTable(PathName, Key); });
}

// Puts the table Fresh in the place of Name, the old table going by the name Kept meanwhile. The
// local catalog does this in one call; for a server it takes two renames and a deletion.
TTdbResult TdbSessReplaceTable(int16_t SessHdl, std::u16string_view Name, std::u16string_view Fresh,
                               std::u16string_view Kept, std::u16string_view Key) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        const int16_t status = Session.Catalog().ReplaceTable(Name, Fresh, Kept, Key);
        return status < 0 ? kTdbrEngineError : TTdbResult(status);
      },
      [&](TTdbRemoteSession& Remote) -> int16_t {
        // The server keeps no list of moves for its peer: the old table is
        // renamed back when the new one will not take its name.
        std::u16string dir, base, ext;
        // Name may contain a directory, but the new name in a rename is given without one: for
        // dir/orders.ext it is orders.ext.
        dwSplitFileName(Name, dir, base, ext);
        // When this first rename fails nothing has been changed yet, so there is nothing to undo.
        if (const int16_t aside = Remote.RenameTable(Name, Kept, Key); aside < 0) return aside;
        const int16_t renamed = Remote.RenameTable(Fresh, base + ext, Key);
        if (renamed < 0) {
          // Fresh is deleted only once the old table has its name back. If that rename fails as
          // well, both tables remain, under Kept and Fresh, and no rows are lost. The result is
          // the error of the failed exchange, not that of the undoing.
          if (Remote.RenameTable(Kept, base + ext, Key) >= 0) Remote.DeleteTable(Fresh, Key);
          return renamed;
        }
        // The exchange is complete at this point, so the answer does not change the result; a Kept
        // left behind can still be removed by TdbSessClearSpareTables.
        Remote.DeleteTable(Kept, Key);
        return 0;
      });
}

// Takes the same names as TdbSessReplaceTable and removes what an exchange left under Fresh and
// Kept. Only the local catalog is given Name.
TTdbResult TdbSessClearSpareTables(int16_t SessHdl, std::u16string_view Name,
                                   std::u16string_view Fresh, std::u16string_view Kept,
                                   std::u16string_view Key) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        return Session.Catalog().ClearSpareTables(Name, Fresh, Kept, Key) < 0 ? kTdbrEngineError
                                                                              : kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) -> int16_t {
        // A spare table that does not exist is passed over, so the call can be repeated. The first
        // deletion that fails ends the loop, and Kept then stays when Fresh could not go.
        for (const std::u16string_view spare : {Fresh, Kept})
          if (Remote.ExistsTable(spare) == 1)
            if (const int16_t deleted = Remote.DeleteTable(spare, Key); deleted < 0) return deleted;
        return 0;
      });
}

TTdbResult TdbSessCloseUnneededTables(int16_t SessHdl) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        Session.Catalog().CloseUnneededTables(false, false);
        return kTdbrOk;
      },
      [](TTdbRemoteSession& Remote) { return Remote.CloseUnneededTables(); });
}

TTdbResult TdbSessFindRltnHdl(int16_t SessHdl, std::u16string_view Name) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        const TTdbRltnIdx index = Session.Catalog().FindRltnIdx(Name);
        // Only an index above 0 is turned into a handle. Zero and negative answers go out as they
        // are, so a caller must test for a result above 0.
        return TTdbResult(index > 0 ? Session.Catalog().CalcRltnHdl(index) : index);
      },
      [&](TTdbRemoteSession& Remote) { return Remote.FindRltnHdl(Name); });
}

TTdbResult TdbSessGetDbInfo(int16_t SessHdl, api::TTdbDatabaseInfo& DbInfo) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession&) {
        // Managed databases, whose system tables carry a key and a method, are
        // not built; an unmanaged database is not enciphered as a whole.
        DbInfo.ManagementLevel = tmlUnmanaged;
        DbInfo.EncryptionMethod = temNone;
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) {
        // The server's answer is written over the record as raw bytes, so the layout of
        // TTdbDatabaseInfo is part of the protocol and its members cannot be moved or resized on
        // one side alone.
        return Remote.GetDbInfo({reinterpret_cast<uint8_t*>(&DbInfo), sizeof DbInfo});
      });
}

TTdbResult TdbSessIsSingleFile(int16_t SessHdl) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        return TTdbResult(Session.Services().DatabaseType() == dbtSingleFile ? 1 : 0);
      },
      [](TTdbRemoteSession& Remote) { return Remote.IsSingleFile(); });
}

// Answers the length of the whole list in characters, without the closing zero, or a negative
// result. A local caller can pass a MaxLen of 0 to learn the length, then call again with a buffer
// of that size.
int32_t TdbSessGetTableNames(int16_t SessHdl, std::span<char16_t> TableNames, int32_t MaxLen) {
  // Kept beside the result because a TTdbResult is built from 16 bits here, and a list of names
  // can be longer than 32767 characters.
  int32_t length = 0;
  const TTdbResult result = Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        std::vector<std::u16string> names;
        Session.Catalog().GetTableNames(names);
        std::u16string text;
        for (const std::u16string& name : names) {
          if (!text.empty()) text += u',';
          text += QuotedName(name);
        }
        // Measured before the text is cut to MaxLen. The tables Orders and Order Items count 6 + 1
        // + 13 = 20, the second with its two quotes.
        length = static_cast<int32_t>(text.size());
        if (MaxLen > 0) {
          std::u16string shown = text;
          for (char16_t& c : shown)
            if (c == u',') c = u';';
          TdbCopyText(shown, TableNames, MaxLen);
        }
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) {
        std::u16string names;
        length = Remote.GetTableNames(names, MaxLen);
        // Limits the error to the range of int16_t so that it stays negative: -40000 becomes
        // -32768, where a plain cast would give 25536 and pass for success.
        if (length < 0) return static_cast<int16_t>(std::max(length, int32_t{INT16_MIN}));
        if (MaxLen > 0) TdbCopyText(names, TableNames, MaxLen);
        return int16_t{0};
      });
  return result.Failed() ? result.Value() : length;
}

// Answers 1 when at least one relation had changed, else 0. For a server session it is 0 without a
// request.
TTdbResult TdbSessRegisterModifications(int16_t SessHdl) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        bool changed = false;
        // CheckUpdate stands to the left of the || on purpose: it has to run for each active
        // relation. With the operands exchanged, the first change found would keep the remaining
        // relations from being checked.
        for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
          if (TTdbRelation* relation = Session.Catalog().GetRelation(i))
            changed = relation->CheckUpdate() > 0 || changed;
        return TTdbResult(changed ? 1 : 0);
      },
      [](TTdbRemoteSession&) { return int16_t{0}; });
}

// The local check leaves its findings in a relation of the catalog, and the result is the handle
// of a cursor opened on it. For a server session the answer is passed on as it is.
TTdbResult TdbSessCheckTable(int16_t SessHdl, int16_t RltnHdl, api::TTdbProgressFunc ProgFun) {
  // Stays 0 after a failed check and for a server session, which is how the end of the routine
  // knows that there is no cursor to open.
  int16_t report = 0;  // the report's relation handle
  const TTdbResult checked = Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        TTdbCatalog& catalog = Session.Catalog();
        TTdbProgressFunc progress;
        // Without a callback progress stays empty, which the receiver can test. A lambda around a
        // null pointer would look like a usable function and crash when called.
        if (ProgFun != nullptr)
          progress = [ProgFun](int32_t Achieved, int32_t Total) {
            return ProgFun(Achieved, Total);
          };
        // A handle of 0 is passed on as index 0, which no relation has, since they count from 1.
        const TTdbRltnIdx index =
            catalog.CheckTable(RltnHdl == 0 ? 0 : TRelationList::GetRltnIdx(RltnHdl), progress);
        if (index <= 0) return kTdbrEngineError;
        report = catalog.CalcRltnHdl(index);
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) { return Remote.CheckTable(RltnHdl); });
  if (report == 0) return checked;
  // The cursor is opened outside the session's work, as TdbTableCreate takes
  // it itself.
  return TdbTableCreate(report, u"CheckDatabase_Result");
}

TTdbResult TdbSessCompressDatabase(int16_t SessHdl) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) { return TTdbResult(Session.Catalog().CompressDatabase()); },
      [](TTdbRemoteSession& Remote) { return Remote.CompressDatabase(); });
}

TTdbResult TdbSessBackupDatabase(int16_t SessHdl, int16_t DbType, std::u16string_view BackupPath) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        // BackupDatabase gives no status, so an engine failure is seen only as an exception and is
        // turned into a last error and a result here.
        try {
          Session.Catalog().BackupDatabase(DbType == 1 ? dbtSingleFile : dbtDbDirectory,
                                           BackupPath);
        } catch (const ETdbEngine& E) {
          Session.Services().SetLastError(E);
          return kTdbrEngineError;
        }
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) { return Remote.BackupDatabase(DbType, BackupPath); });
}

TTdbResult TdbSessExistsTable(int16_t SessHdl, std::u16string_view TableName) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        return TTdbResult(Session.Catalog().ExistsTable(TableName) ? 1 : 0);
      },
      [&](TTdbRemoteSession& Remote) { return Remote.ExistsTable(TableName); });
}

TTdbResult TdbSessRemoveTable(int16_t SessHdl, std::u16string_view TableName) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        return Session.Catalog().RemoveTable(TableName) < 0 ? kTdbrEngineError : kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) { return Remote.RemoveTable(TableName); });
}

TTdbResult TdbSessBeginTransaction(int16_t SessHdl) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        // Every negative status becomes the one code kTdbrTransaction.
        return Session.Catalog().BeginTransaction() < 0 ? kTdbrTransaction : kTdbrOk;
      },
      [](TTdbRemoteSession& Remote) { return Remote.BeginTransaction(); });
}

TTdbResult TdbSessCancelTransaction(int16_t SessHdl) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        // One catalog call ends a transaction both ways: false gives up the changes, true, as in
        // TdbSessEndTransaction, keeps them.
        return Session.Catalog().EndTransaction(false) < 0 ? kTdbrTransaction : kTdbrOk;
      },
      [](TTdbRemoteSession& Remote) { return Remote.CancelTransaction(); });
}

TTdbResult TdbSessEndTransaction(int16_t SessHdl) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        return Session.Catalog().EndTransaction(true) < 0 ? kTdbrTransaction : kTdbrOk;
      },
      [](TTdbRemoteSession& Remote) { return Remote.EndTransaction(); });
}

TTdbResult TdbSessGetIsolationLevel(int16_t SessHdl) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        // The number of the enumeration value is itself the result, so renumbering the levels
        // would change what callers receive.
        return TTdbResult(static_cast<int16_t>(Session.Services().IsolationLevel()));
      },
      kNoRemote);
}

// Needs no open database, so the settings can be made before TdbSessOpenDb. CaretSwitch goes to a
// server only.
TTdbResult TdbSessSetSettings(int16_t SessHdl, bool CaseSensitive, bool CaretSwitch,
                              bool AutoCreateIndexes, int32_t LockingTimeout) {
  (void)CaretSwitch;
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        TTdbServices& services = Session.Services();
        services.SetCaseSensitive(CaseSensitive);
        services.SetLockingTimeout(LockingTimeout);
        services.SetAutoCreateIndexes(AutoCreateIndexes);
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.SetSettings(CaseSensitive, CaretSwitch, AutoCreateIndexes, LockingTimeout);
      });
}

// Unlike TdbSessSetSettings this requires an open database: a local session without one answers
// kTdbrInvalidSession.
TTdbResult TdbSessSetSystemSettings(int16_t SessHdl, int32_t IndPageSize, int32_t BlobBlockSize) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        Session.Services().SetDefIndPageSize(IndPageSize);
        Session.Services().SetDefBlobBlockSize(BlobBlockSize);
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.SetSystemSettings(IndPageSize, BlobBlockSize);
      });
}

// The level applies to local sessions; a server session answers 0 and sends nothing.
TTdbResult TdbSessSetLogLevel(int16_t SessHdl, int16_t Level) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        Session.Services().SetLogLevel(Level);
        return kTdbrOk;
      },
      [](TTdbRemoteSession&) { return int16_t{0}; });
}

// Wraps the caller's plain function into the form the services use, converting the texts both
// ways. A server session accepts the call without keeping the callback.
TTdbResult TdbSessSetPasswordCallback(int16_t SessHdl, api::TTdbPasswordCallback Callback) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        // Null has to empty the member. Were it captured below, the services would hold a function
        // that looks set and calls through a null pointer.
        if (Callback == nullptr) {
          Session.Services().PasswordCallback = nullptr;
          return kTdbrOk;
        }
        // The pointer is captured by value, as the stored function is called long after this
        // routine has returned.
        Session.Services().PasswordCallback = [Callback](int16_t Hdl, std::u16string_view TableName,
                                                         std::u16string& Key) {
          // A view need not end in a zero, which the callback's pointer parameter relies on, hence
          // the copy.
          const std::u16string name(TableName);
          // Room for 256 characters and a zero. As it starts zeroed, a callback that answers 0
          // without writing gives an empty key.
          char16_t buffer[257] = {};
          const int16_t answer = Callback(Hdl, name.c_str(), buffer);
          // Key is changed only for the answer 0; with another answer it keeps its value and the
          // answer goes back to the asker.
          if (answer == 0) {
            // A callback that used all 257 places without a closing zero has its text cut to 256
            // characters, so reading the key ends inside the buffer.
            buffer[256] = u'\0';
            Key = buffer;
          }
          return answer;
        };
        return kTdbrOk;
      },
      [](TTdbRemoteSession&) { return int16_t{0}; });
}

TTdbResult TdbSessGetDefaultNetParams(int16_t SessHdl, api::TTdbNetParams& NetParams) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession&) {
        // Clears what the caller had in the record, so that the fields not set below hold no old
        // values.
        NetParams = api::TTdbNetParams{};
        TdbSetField(NetParams.NetDirs, u"AUTO");
        TdbSetField(NetParams.StationName, u"Undefined");
        // A random number makes it unlikely that two stations working with the defaults collide.
        // The bound keeps it within int32_t, to which TdbSessSetNetParams converts it.
        NetParams.StationNo = tvl::os::Random(2147483647);
        NetParams.ServerTimeout = 20000;
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) {
        TTdbRemoteNetParams params;
        const int16_t result = Remote.GetDefaultNetParams(params);
        // Leaves before the record is reset, so the caller's values survive a failed request.
        if (result < 0) return result;
        NetParams = api::TTdbNetParams{};
        TdbSetField(NetParams.NetDirs, params.NetDirs);
        TdbSetField(NetParams.PrivateDir, params.PrivateDir);
        NetParams.StationNo = static_cast<uint32_t>(params.StationNo);
        TdbSetField(NetParams.StationName, params.StationName);
        TdbSetField(NetParams.ReadOnlyDirs, params.ReadOnlyDirs);
        NetParams.ServerTimeout = params.ServerTimeout;
        return result;
      });
}

// ServerTimeout is passed to a server only; the local branch does not read it.
TTdbResult TdbSessSetNetParams(int16_t SessHdl, const api::TTdbNetParams& NetParams) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        TTdbServices& services = Session.Services();
        // Two live sessions with one station number would share lock-file slots.
        if (!GlobalSessionList.TrySetConnectionId(Session,
                                                  static_cast<int32_t>(NetParams.StationNo))) {
          // The refusal comes before anything else is stored, so the session keeps its former
          // network settings as a whole.
          services.SetLastError(kTdbeInvalidParameterValue, u"StationNo");
          return kTdbrEngineError;
        }
        services.SetStationId(NetParams.StationNo);
        services.SetStationName(TdbFieldText(NetParams.StationName));
        services.SetGetCD(TdbFieldText(NetParams.ReadOnlyDirs));
        services.SetNetDrv(TdbFieldText(NetParams.NetDirs));
        const std::u16string privateDir = TdbFieldText(NetParams.PrivateDir);
        services.SetPrivateDir(privateDir);
        if (!privateDir.empty()) dwForceDirectories(privateDir);  // a failure shows when it is used
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.SetNetParams(
            {TdbFieldText(NetParams.NetDirs), TdbFieldText(NetParams.PrivateDir),
             static_cast<int32_t>(NetParams.StationNo), TdbFieldText(NetParams.StationName),
             TdbFieldText(NetParams.ReadOnlyDirs), NetParams.ServerTimeout});
      });
}

TTdbResult TdbSessGetLastError(int16_t SessHdl, int16_t& ErrCode, std::span<char16_t> ErrMsg,
                               int16_t MaxLen) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        const TTdbServices& services = Session.Services();
        // The sign is turned on the way out: a code kept as 117 reaches the caller as -117.
        // Reading does not clear the error, so a second call gives the same answer.
        ErrCode = static_cast<int16_t>(-services.LastErrorCode());
        TdbCopyText(services.LastErrorMsg(), ErrMsg, MaxLen);
        return kTdbrOk;
      },
      [&](TTdbRemoteSession& Remote) {
        std::u16string message;
        const int16_t result = Remote.GetLastError(ErrCode, message, MaxLen);
        // After a failed request the caller's text buffer is left as it was.
        if (result >= 0) TdbCopyText(message, ErrMsg, MaxLen);
        return result;
      });
}

TTdbResult TdbSessGetLastErrorPos(int16_t SessHdl, std::span<char16_t> ErrMsg, int16_t MaxLen) {
  return Route(
      SessHdl, false,
      [&](TTdbLocalSession& Session) {
        const TTdbServices& services = Session.Services();
        TdbCopyText(services.LastErrorLine(), ErrMsg, MaxLen);
        // The position is the result itself, while the buffer receives the line it belongs to.
        return TTdbResult(static_cast<int16_t>(services.LastErrorPos()));
      },
      [&](TTdbRemoteSession& Remote) {
        std::u16string line;
        const int16_t result = Remote.GetLastErrorPos(line, MaxLen);
        if (result >= 0) TdbCopyText(line, ErrMsg, MaxLen);
        return result;
      });
}

// Compiles Source to a value expression and answers its column type, with the code in Tokens. A
// compile error gives kTdbrInvalidExpression, and its cause is the last error.
TTdbResult TdbSessTokenize(int16_t SessHdl, int16_t ContextClassId,
                           std::span<const int16_t> TableHdls, std::span<uint8_t> Tokens,
                           std::u16string_view Source, int32_t Size) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        return Tokenize(
            Session, TableHdls, Tokens, Size,
            [&](TTplDbEnvironment& Environment, std::vector<uint8_t>& Code) -> TTdbResult {
              try {
                TTplCompiler compiler;
                const TTdbDataType* type = compiler.CompileScalarExpression(
                    ContextClassId, Source, nullptr, Code, nullptr, &Environment);
                // A call of a procedure without result has no value to evaluate.
                if (type == nullptr) throw ETdbEngine(kTdbeNoValue);
                return TTdbResult(type->ColumnType());
              } catch (const ETdbEngine& E) {
                // Also receives the kTdbeNoValue thrown just above, so an expression without a
                // value is reported like any other compile error.
                Session.Services().SetLastError(E);
                return kTdbrInvalidExpression;
              }
            });
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.Tokenize(ContextClassId, TableHdls, Tokens, Source, Size);
      });
}

TTdbResult TdbSessTokenizeSelection(int16_t SessHdl, std::span<const int16_t> TableHdls,
                                    int16_t ContextClassId, std::span<uint8_t> Tokens,
                                    std::u16string_view Source, int32_t BufferSize) {
  return Route(
      SessHdl, true,
      [&](TTdbLocalSession& Session) {
        if (Source.empty()) {
          // An empty selection is stored as a code length of 0, that is, four zero bytes.
          // BufferSize is limited before it becomes unsigned: -1 clears nothing, where a direct
          // conversion would give a huge count, and 100 clears four bytes. The way through
          // Tokenize is skipped, so the last error and the name environment stay as they were.
          const size_t n = std::min<size_t>(Tokens.size(), size_t(std::clamp(BufferSize, 0, 4)));
          std::fill_n(Tokens.begin(), n, uint8_t{0});
          return kTdbrOk;
        }
        return Tokenize(
            Session, TableHdls, Tokens, BufferSize,
            [&](TTplDbEnvironment& Environment, std::vector<uint8_t>& Code) -> TTdbResult {
              try {
                TTplCompiler compiler;
                // The expression must be a condition, so there is no type to report and success is
                // plain 0, unlike in TdbSessTokenize.
                compiler.CompileBooleanExpression(ContextClassId, Source, Code, nullptr,
                                                  &Environment);
                return kTdbrOk;
              } catch (const ETdbEngine& E) {
                // Only codes above 0 are turned into a last error and a result. Others are thrown
                // on to the caller, and the last error stays cleared as Tokenize left it.
                if (E.Code() <= 0) throw;
                Session.Services().SetLastError(E);
                return kTdbrEngineError;
              }
            });
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.TokenizeSelection(TableHdls, ContextClassId, Tokens, Source, BufferSize);
      });
}

}  // namespace tdb
