// The session routines of the procedural interface: sessions, databases,
// tables of a database, transactions, settings and the last error.
//
// Every routine first classifies its session handle (TdbEng.h): a handle
// that names no session gives -105. A session made for "database@server"
// is a server session (engine/query/remote/TdbRemSess.h): its routines send their
// request and answer the server's result unchanged, or -106/-108 when the
// transport fails; its last error stays on the server, where
// TdbSessGetLastError fetches it. Routines without a server form answer
// -107 for it. The description of each routine is its local work. Failures leave their cause as the
// session's last error, which TdbSessGetLastError reports as the negated engine code and its
// message. Texts come in as views and go out into caller buffers as at most MaxLen characters and a
// zero (TdbCopyText).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngRecords.h"

namespace tdb {

// A new session for Location: its handle 1..100. A location with "@" makes
// a server session: -106 when the server cannot be reached or refuses it.
// -53 when 100 sessions live; a session whose initialisation fails keeps no
// slot.
TTdbResult TdbCreateSession(std::u16string_view Location);
// Deletes the session's cursors and statements, closes its database and
// frees its slot. 0. A server session sends its delete request, closes the
// pipe and frees its slot whatever the server answered; the answer is the
// result.
TTdbResult TdbSessDelete(int16_t SessHdl);

// Opens the database at Location with Password as its key. Flags: bit 0
// read-only, 1 exclusive, 2 secure flush, 3 shared read-only. CacheSize is
// the session's cache share in KB. UserName is not used. 0; -58 when the
// database is missing or the key is refused (engine 37, 38); -53 for any
// other failure (-130 among them: exclusive while this process has the
// single file open).
TTdbResult TdbSessOpenDb(int16_t SessHdl, std::u16string_view Location,
                         std::u16string_view UserName, std::u16string_view Password,
                         int32_t CacheSize, int32_t Flags);
// Deletes the session's statements and cursors, then closes the database.
// 0.
TTdbResult TdbSessCloseDb(int16_t SessHdl);
// DbType 0 directory, 1 single file; ManagementLevel 0 unmanaged, 1
// managed; SecurityLevel a TTdbEncryptionMethod. 0 or -54.
TTdbResult TdbSessCreateDatabase(int16_t SessHdl, int16_t DbType, std::u16string_view DbName,
                                 int16_t ManagementLevel, int16_t SecurityLevel,
                                 std::u16string_view Key);
// 0, or -51 when the database or one of its tables could not be deleted.
TTdbResult TdbSessDeleteDatabase(int16_t SessHdl, std::u16string_view DbName,
                                 std::u16string_view Key);
// Opens (or finds) a table and answers its relation handle. -100 (engine
// error 117) for exclusive rights (0x100) on a database neither open
// exclusively nor able to lock files exclusively; -2 no free relation
// index; -12 wrong key; -1 any other failure; -102 (engine error 123) for
// an exception of another kind. WithRelTables serves server sessions only.
TTdbResult TdbSessOpenTable(int16_t SessHdl, std::u16string_view TableName, std::u16string_view Key,
                            uint16_t Rights, bool WithRelTables, bool Force);
// As TdbSessOpenTable without key, rights 15, without forcing.
TTdbResult TdbSessAddTable(int16_t SessHdl, std::u16string_view TablePath);
// Requires an open database (-105). Deletes the table with its relation
// tables: 0, -12 wrong key, -51 any other failure.
TTdbResult TdbSessDeleteTable(int16_t SessHdl, std::u16string_view PathName,
                              std::u16string_view Key);
// Requires an open database (-105). Makes the table TableInfo describes
// (its relation tables too), registers it in a managed database's catalog
// and leaves it closed: 0, or -14 with the cause as the last error.
TTdbResult TdbSessCreateTable(int16_t SessHdl, const api::TTdbTableInfo& TableInfo,
                              std::u16string_view Password,
                              std::span<const api::TTdbFieldSpec> FieldSpecs,
                              std::span<const api::TTdbKeySpec> KeySpecs,
                              std::span<const api::TTdbCheckSpec> CheckSpecs,
                              std::span<const api::TTdbIntegrityRuleSpec> IntegrityRuleSpecs);
// Requires an open database (-105). Renames the table and its relation
// tables: the catalog's status, -100 on failure (the cause as last error).
TTdbResult TdbSessRenameTable(int16_t SessHdl, std::u16string_view OldTableName,
                              std::u16string_view NewTableName, std::u16string_view Key);
// Requires an open database (-105). Gives table Name's name to table Fresh
// and the old table the name Kept, as one change (see the catalog's
// ReplaceTable): the catalog's status, -100 on failure (the cause as last
// error). A remote session renames one table after the other.
TTdbResult TdbSessReplaceTable(int16_t SessHdl, std::u16string_view Name, std::u16string_view Fresh,
                               std::u16string_view Kept, std::u16string_view Key);
// Requires an open database (-105). Clears the way for TdbSessReplaceTable:
// deletes the tables left under Fresh and Kept once what an earlier replace
// left half done is mended. 0, or -100 (the cause as last error).
TTdbResult TdbSessClearSpareTables(int16_t SessHdl, std::u16string_view Name,
                                   std::u16string_view Fresh, std::u16string_view Kept,
                                   std::u16string_view Key);
// The relation handle of the open table of that name; 0 when none.
TTdbResult TdbSessFindRltnHdl(int16_t SessHdl, std::u16string_view Name);
// Unmanaged databases without encryption: management level 0, method 1.
TTdbResult TdbSessGetDbInfo(int16_t SessHdl, api::TTdbDatabaseInfo& DbInfo);
// Requires an open database (-105): 1 for a single file, else 0.
TTdbResult TdbSessIsSingleFile(int16_t SessHdl);
// Requires an open database (-105). The table names, comma-separated (a
// name with blanks, commas or quotes in double quotes); with MaxLen above 0
// TableNames receives them with ";" for ",". Answers the length of the
// comma text.
int32_t TdbSessGetTableNames(int16_t SessHdl, std::span<char16_t> TableNames, int32_t MaxLen);
// Closes the open tables nobody uses (not the system tables). Requires an
// open database (-105). 0.
TTdbResult TdbSessCloseUnneededTables(int16_t SessHdl);
// 1 when another session changed one of the open tables, else 0.
TTdbResult TdbSessRegisterModifications(int16_t SessHdl);

// Maintenance of the open database's tables. Each requires an open
// database (-105), as each works on its catalog.
//
// Checks the relation of RltnHdl (0: every relation of the database) into a
// report table and answers a cursor ("CheckDatabase_Result") on it; -100
// when the handle names no relation or the report cannot be made. ProgFun
// (may be null) hears of the progress; a server session sends none.
TTdbResult TdbSessCheckTable(int16_t SessHdl, int16_t RltnHdl, api::TTdbProgressFunc ProgFun);
// Compacts a single-file database (a directory database is left as it is):
// 0, or -100 with the cause as the last error.
TTdbResult TdbSessCompressDatabase(int16_t SessHdl);
// Copies the database's table files into a new database at BackupPath:
// DbType 0 a directory, 1 a single file. 0, or -100 with the cause as the
// last error (72 when the target exists).
TTdbResult TdbSessBackupDatabase(int16_t SessHdl, int16_t DbType, std::u16string_view BackupPath);
// 1 when the table's file exists (a name without extension: ".tdbt", then
// ".dat"), else 0.
TTdbResult TdbSessExistsTable(int16_t SessHdl, std::u16string_view TableName);
// Takes the table out of the database's catalog and closes it when open;
// its files stay. 0, or -100 with the cause as the last error.
TTdbResult TdbSessRemoveTable(int16_t SessHdl, std::u16string_view TableName);

// Transactions. Begin and cancel require an open database (-105); a
// refusal of the catalog gives -63.
TTdbResult TdbSessBeginTransaction(int16_t SessHdl);
TTdbResult TdbSessCancelTransaction(int16_t SessHdl);
TTdbResult TdbSessEndTransaction(int16_t SessHdl);
// Requires an open database (-105): the isolation level 0..3. Local
// sessions only (-107).
TTdbResult TdbSessGetIsolationLevel(int16_t SessHdl);

// Settings. CaretSwitch serves server sessions only.
TTdbResult TdbSessSetSettings(int16_t SessHdl, bool CaseSensitive, bool CaretSwitch,
                              bool AutoCreateIndexes, int32_t LockingTimeout);
// Requires an open database (-105).
TTdbResult TdbSessSetSystemSettings(int16_t SessHdl, int32_t IndPageSize, int32_t BlobBlockSize);
TTdbResult TdbSessSetLogLevel(int16_t SessHdl, int16_t Level);
TTdbResult TdbSessSetPasswordCallback(int16_t SessHdl, api::TTdbPasswordCallback Callback);
// NetDirs "AUTO", StationName "Undefined", a random StationNo, time-out
// 20000, the directories empty.
TTdbResult TdbSessGetDefaultNetParams(int16_t SessHdl, api::TTdbNetParams& NetParams);
// The station number, name, directory lists and private directory (made
// on disk when missing) of the session. The station number must stay
// unique among the live sessions of the process: one in use by another
// session is refused with -100 (engine error 49).
TTdbResult TdbSessSetNetParams(int16_t SessHdl, const api::TTdbNetParams& NetParams);

// The last error: ErrCode its negated engine code (0 for none), ErrMsg its
// message. 0.
TTdbResult TdbSessGetLastError(int16_t SessHdl, int16_t& ErrCode, std::span<char16_t> ErrMsg,
                               int16_t MaxLen);
// ErrMsg the line of the last error; answers its position in that line.
TTdbResult TdbSessGetLastErrorPos(int16_t SessHdl, std::span<char16_t> ErrMsg, int16_t MaxLen);

// Procedural-language sources compiled for later evaluation. TableHdls
// name the tables whose columns the source may use, the first being the
// primary one; without any, every open relation of the catalog serves and
// there is no primary one. Tokens receives the code's length (int32) and
// its bytes; a Size below length + 4 gives -103 and leaves Tokens as it
// was. -105 for a session that is not open, -101 for an entry of TableHdls
// that is no table handle of this process; nothing is compiled then. A
// server session's code comes with a terminating zero byte, both within
// Size.
//
// A scalar expression: its result's column type code, or -7 with the
// compile error as the last error.
TTdbResult TdbSessTokenize(int16_t SessHdl, int16_t ContextClassId,
                           std::span<const int16_t> TableHdls, std::span<uint8_t> Tokens,
                           std::u16string_view Source, int32_t Size);
// A condition: 0, or -100 with the compile error as the last error. An
// empty Source gives 0 and zero bytes at the start of Tokens.
TTdbResult TdbSessTokenizeSelection(int16_t SessHdl, std::span<const int16_t> TableHdls,
                                    int16_t ContextClassId, std::span<uint8_t> Tokens,
                                    std::u16string_view Source, int32_t BufferSize);

}  // namespace tdb
