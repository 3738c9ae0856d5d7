// A session on a database server: "database@server". It holds no tables;
// every operation is one request message to the server's pipe
// "DuzudOZServer6" and one final reply (TdbFormatter.h for the encodings,
// TdbPipeClient.h for the transport).
//
// Frame (little-endian):
//   request         int16 1, int16 request code, the arguments
//   final reply     int16 2, int16 the request code echoed, the values; the
//                   first value is the operation's result (int16, or int32
//                   where an operation says so)
//   progress reply  int16 4, int16 the request code echoed, int32 Achieved,
//                   int32 Total; only operations with progress receive them,
//                   any number of them before their final reply
//
// Handles on the wire (h the client's handle, mod the remainder by 256):
//   S   the server's session handle
//   T   table or statement: h mod 256 (also Rt, a relation in table form)
//   R   relation: (server session - 1) * 256 + h mod 256
// and back: a table or statement handle s from the server becomes
// local session * 256 + s mod 256, a relation (local session - 1) * 256 +
// s mod 256; 0 and negative values pass unchanged.
//
// Results of the transport: -106 the pipe cannot be opened, a send or a
// receive failed or timed out, or the reply was empty; -108 the reply is
// longer than the message buffer's capacity (its rest is dropped with it),
// shorter than its values, of another kind than 2 or 4, or echoes another
// request code. A negative answer of the server is the operation's result;
// the server keeps the error, which GetLastError fetches.
//
// A reply that comes after its request timed out is owed: before reading
// the answer to a later request the session reads and drops one final reply
// per owed request, so a late reply never answers another request.
//
// The session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dwUtils.h"
#include "engine/query/remote/TdbFormatter.h"
#include "engine/query/remote/TdbPipeClient.h"
#include "engine/tables/TdbSession.h"

namespace tdb {

inline constexpr std::u16string_view kTdbServerPipeName = u"DuzudOZServer6";

// Request codes of the frame's own use.
enum : int16_t {
  kReqCreateSession = 1,
  kReqGetRecordSize = 3085,
};

// The network parameters as they travel (request 1039, reply of 1055).
struct TTdbRemoteNetParams {
  std::u16string NetDirs;
  std::u16string PrivateDir;
  int32_t StationNo = 0;
  std::u16string StationName;
  std::u16string ReadOnlyDirs;
  int32_t ServerTimeout = 0;
};

// Called once per progress reply with the server's Achieved and Total.
using TTdbRemoteProgress = std::function<void(int32_t Achieved, int32_t Total)>;

class TTdbRemoteSession : public TTdbSession {
 public:
  static constexpr int32_t kInitialBufferSize = 8192;
  static constexpr int32_t kGetBlobChunk = 4096;
  static constexpr int32_t kSetBlobChunk = 32768;

  explicit TTdbRemoteSession(std::u16string_view Location);
  ~TTdbRemoteSession() override;

  // Connects to the server named after "@" and asks it for a session on
  // the database named before it: the positive server handle, or -106 when
  // the server cannot be reached or refuses (answers 0), or its negative
  // answer. A failure leaves the pipe closed.
  int16_t Initialize(int16_t SessionHdl) override;
  // Closes the pipe; the session has no server handle afterwards.
  void Uninitialize() override;
  bool IsOpen() override { return FRemoteSessHdl > 0; }

  const std::u16string& Location() const { return FLocation; }
  // The parts of a location before and after its first "@".
  static std::u16string_view DatabasePart(std::u16string_view Location);
  static std::u16string_view ServerPart(std::u16string_view Location);

  int16_t LocalSessHdl() const { return FLocalSessHdl; }
  int16_t RemoteSessHdl() const { return FRemoteSessHdl; }
  int32_t CountRequests() const { return FCountRequests; }
  // The reply time-out in milliseconds.
  void SetServerTimeout(int32_t Milliseconds);

  // Handle forms.
  int16_t RltnToServer(int16_t RltnHdl) const;
  static int16_t TableToServer(int16_t Handle) { return static_cast<int16_t>(Handle % 256); }
  int16_t TableFromServer(int16_t Handle) const;
  int16_t RltnFromServer(int16_t Handle) const;

  // Server-level requests.
  int16_t GetVersion();
  int16_t GetErrorMsg(int16_t Code, std::u16string& Message, int16_t MaxLen);

  // Session requests; their arguments and results as the interface's
  // routines of the same names take and give them.
  int16_t CreateDatabase(int16_t DbType, std::u16string_view DbName, int16_t ManagementLevel,
                         int16_t SecurityLevel, std::u16string_view Key);
  int16_t OpenDb(std::u16string_view Location, std::u16string_view UserName,
                 std::u16string_view Password, uint16_t Flags);
  int16_t CloseDb();
  int16_t Delete();
  int16_t IsSingleFile();
  int32_t GetTableNames(std::u16string& Names, int32_t MaxLen);
  int16_t GetLastError(int16_t& ErrCode, std::u16string& Message, int16_t MaxLen);
  int16_t GetLastErrorPos(std::u16string& Line, int16_t MaxLen);
  int16_t OpenTable(std::u16string_view TableName, std::u16string_view Key, uint16_t Rights,
                    bool WithRelTables, bool Force);
  int16_t SetSystemSettings(int32_t IndPageSize, int32_t BlobBlockSize);
  int16_t BeginTransaction();
  int16_t CancelTransaction();
  int16_t EndTransaction();
  // The relation handle of the added table, or the server's failure.
  int16_t AddTable(std::u16string_view TablePath);
  int16_t DeleteTable(std::u16string_view PathName, std::u16string_view Key);
  int16_t RenameTable(std::u16string_view OldTableName, std::u16string_view NewTableName,
                      std::u16string_view Key);
  // Request 1031: S, then what Write puts (the table and its definitions).
  int16_t CreateTable(const std::function<void(TTdbFormatter&)>& Write);
  int16_t DeleteDatabase(std::u16string_view DbName, std::u16string_view Key);
  // At most DbInfo.size() (4) bytes of the server's record.
  int16_t GetDbInfo(std::span<uint8_t> DbInfo);
  int16_t SetNetParams(const TTdbRemoteNetParams& NetParams);
  int16_t GetDefaultNetParams(TTdbRemoteNetParams& NetParams);
  int16_t FindRltnHdl(std::u16string_view Name);
  int16_t SetSettings(bool CaseSensitive, bool CaretSwitch, bool AutoCreateIndexes,
                      int32_t LockingTimeout);

  int16_t CloseUnneededTables();
  int16_t ExistsTable(std::u16string_view TableName);
  // RltnHdl goes as the caller gave it (0 checks every table); the answer
  // is the cursor on the server's report, in this process's numbering.
  int16_t CheckTable(int16_t RltnHdl);
  int16_t CompressDatabase();
  int16_t RemoveTable(std::u16string_view TableName);
  int16_t BackupDatabase(int16_t DbType, std::u16string_view BackupPath);
  // The tokenizers (1050 for a scalar expression, 1030 for a condition):
  // the server's code goes into Tokens with a terminating zero byte, the two
  // together at most Size bytes; a failure leaves Tokens as it was.
  int16_t Tokenize(int16_t ContextClassId, std::span<const int16_t> TableHdls,
                   std::span<uint8_t> Tokens, std::u16string_view Source, int32_t Size);
  int16_t TokenizeSelection(std::span<const int16_t> TableHdls, int16_t ContextClassId,
                            std::span<uint8_t> Tokens, std::u16string_view Source,
                            int32_t BufferSize);

  // Table requests. A request of the table routines that sends only T
  // (and, where the routine has them, the arguments Write puts): the int16
  // result, or the int32 one with Result32.
  // Read, when given, reads the reply instead.
  int32_t TableRequest(int16_t RequestNo, int16_t TableHdl,
                       const std::function<void(TTdbFormatter&)>& Write = {}, bool Result32 = false,
                       const std::function<int32_t(TTdbFormatter&)>& Read = {});
  // Opens a cursor on a relation of the server (3000): the new table handle.
  int16_t TableCreate(int16_t RltnHdl, std::u16string_view Name);
  // The current record, at most RecBufSize bytes into Buffer (3086).
  int16_t TableGetRecord(int16_t TableHdl, std::span<uint8_t> Buffer, int32_t RecBufSize);
  int16_t TableSetRecord(int16_t TableHdl, std::span<const uint8_t> Buffer);
  int16_t TableGetRltnName(int16_t TableHdl, std::u16string& Name, int16_t MaxLen, bool FullName);
  int16_t TableGetAccess(int16_t TableHdl, std::u16string& Name);
  int16_t TableSetRange(int16_t TableHdl, std::span<const uint8_t> RangeLower,
                        std::span<const uint8_t> RangeUpper, int16_t FieldCountStart,
                        int16_t FieldCountEnd);
  // An export into an engine table (3043): the number of records written.
  int32_t TableExportToTdb(int16_t TableHdl, std::u16string_view PathName,
                           std::span<const int16_t> Columns, std::u16string_view Condition);
  // The record size of a table (3085).
  int16_t TableGetRecordSize(int16_t TableHdl);
  // Locates by a record buffer (3059): its size is asked first (3085) and
  // that many bytes of RecordBuffer are sent (zeros past its end).
  int32_t TableLocateRec2(int16_t TableHdl, std::u16string_view IndexName,
                          std::span<const uint8_t> RecordBuffer, int16_t IndexItemCount,
                          bool& ExactMatch);
  // Opens the relation table of a record's relation column (3067), its
  // record sent as for TableLocateRec2: the new table handle.
  int16_t TableCreateRelTable(int16_t TableHdl, std::span<const uint8_t> RecordBuffer,
                              std::u16string_view FieldName);
  // Prepares a blob for reading (3500): its size, and its type.
  int32_t TableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize, uint16_t& BlobType);
  // Reads Size bytes of the prepared blob into Buffer in chunks of 4096
  // (3501), then ends the transfer (3502).
  int16_t TablePerformGetBlob(int16_t TableHdl, std::span<uint8_t> Buffer, int32_t Size);
  // Writes a blob: 3503 with the size, chunks of 32768 (3504), then 3505.
  int16_t TableSetBlob(int16_t TableHdl, int16_t FieldNo, std::span<const uint8_t> Data);

  // Statement requests: a new statement of the server (1042), its handle
  // in the local remote form; the statement requests (4000-4011) send
  // the handle in form T first, as the table requests do, through
  // TableRequest. The error position of a statement (4000).
  int16_t CreateStatement();
  int16_t StmtGetErrorPos(int16_t StmtHdl, int32_t& Row, int32_t& Col);
  // The result table of a statement (4009): a table handle of this session.
  int16_t StmtCreateResultTableHdl(int16_t StmtHdl);

  // Relation requests: R (Rt with TableForm) first, then the arguments
  // Write puts; Read reads the reply, the int16 result without it.
  int32_t RltnRequest(int16_t RequestNo, int16_t RltnHdl, bool TableForm,
                      const std::function<void(TTdbFormatter&)>& Write = {},
                      const std::function<int32_t(TTdbFormatter&)>& Read = {});
  // The full-text index requests with progress: 2024 refreshes one, 2023
  // makes one.
  int16_t RltnRefreshFullTextIndex(int16_t RltnHdl, std::u16string_view IndexName,
                                   const TTdbRemoteProgress& Progress);
  int16_t RltnCreateFullTextIndex2(int16_t RltnHdl, std::u16string_view Name,
                                   std::u16string_view Fields, std::u16string_view Dictionary,
                                   std::u16string_view Separators,
                                   const TTdbRemoteProgress& Progress);

 private:
  // Starts a request: an empty buffer with the frame's head.
  void Begin(int16_t RequestNo);
  void WriteS() { FFormatter.WriteInt16(FRemoteSessHdl); }
  // Sends the request and receives the next reply of it: 0 final, 1
  // progress, or a negative transport result.
  int16_t Exchange();
  int16_t Receive();
  // Reads one message into the buffer: its length, as the pipe gives it.
  int32_t ReceiveMessage();
  // Exchanges, then reads the reply with Read unless the transport failed;
  // a reply too short for its values gives -108. Without Read the answer is
  // the int16 result. Progress replies go to Progress.
  int32_t Call(const std::function<int32_t(TTdbFormatter&)>& Read = {},
               const TTdbRemoteProgress* Progress = nullptr);
  // A request whose arguments are S (or nothing) and whose reply is the
  // int16 result.
  int16_t Simple(int16_t RequestNo);
  // A session request whose one argument is a text: S, Text.
  int16_t WithText(int16_t RequestNo, std::u16string_view Text);
  // Reads the int16 result and, unless it is negative, the tokens into
  // Tokens (at most Size bytes with their terminating zero).
  int32_t ReadTokens(TTdbFormatter& F, std::span<uint8_t> Tokens, int32_t Size);
  // Record with the server's record size of the table (3085) holding
  // RecordBuffer: that size, or the failure asking it.
  int16_t RecordOfServerSize(int16_t TableHdl, std::span<const uint8_t> RecordBuffer,
                             std::vector<uint8_t>& Record);

  std::u16string FLocation;
  int16_t FLocalSessHdl = 0;
  int16_t FRemoteSessHdl = 0;
  int32_t FServerTimeout = TTdbClientNamedPipe::kDefaultReadTimeOut;
  std::unique_ptr<TTdbClientNamedPipe> FConn;
  TdwMemoryStream FStream;
  TTdbFormatter FFormatter{FStream};
  int16_t FLastRequestNo = 0;
  int32_t FCountRequests = 0;
  int32_t FOwedReplies = 0;  // final replies of timed-out requests
};

}  // namespace tdb
