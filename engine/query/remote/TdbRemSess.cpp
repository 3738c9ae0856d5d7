/*
 * Runs the client side of a database session as requests and replies over one pipe. A method calls
 * Begin, which empties the shared stream and writes the request head, adds handles and arguments,
 * and then lets Call send it and read the reply from that same stream. Initialize comes first, as
 * it connects and obtains the server's session handle. Handles are renumbered between the local
 * and the server session on the way. Replies still outstanding after a time-out are counted in
 * FOwedReplies and discarded before the next answer is read.
 */
#include "engine/query/remote/TdbRemSess.h"

#include <algorithm>
#include <vector>

#include "engine/core/TdbResultCodes.h"
#include "engine/core/dwMemory.h"

namespace tdb {

namespace {

// The kind is the first 16-bit value of a message and the request number the second. Begin writes
// the request kind, and Receive accepts only the other two.
constexpr int16_t kKindRequest = 1;
constexpr int16_t kKindFinal = 2;
constexpr int16_t kKindProgress = 4;
constexpr int16_t kClientVersion = 8102;
constexpr int16_t kClientMinorVersion = 8101;

// These flags travel as 16-bit values, unlike the single byte of WriteBool, so the two cannot be
// exchanged.
int16_t Flag(bool Value) {
  return Value ? 1 : 0;
}

// 16-bit values as the block of an ld value: little-endian, 2 bytes each.
std::vector<uint8_t> Int16Block(std::span<const int16_t> Values) {
  std::vector<uint8_t> block(Values.size() * 2);
  for (size_t i = 0; i < Values.size(); ++i) {
    // Unsigned, so that the shift brings in zeros: -2 becomes FFFE and is stored as FE FF.
    const auto value = static_cast<uint16_t>(Values[i]);
    block[2 * i] = static_cast<uint8_t>(value & 0xFF);
    block[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  return block;
}

}  // namespace

TTdbRemoteSession::TTdbRemoteSession(std::u16string_view Location) : FLocation(Location) {
  // ReceiveMessage later receives straight into this memory, up to its capacity.
  FStream.SetCapacity(kInitialBufferSize);
}

TTdbRemoteSession::~TTdbRemoteSession() = default;

std::u16string_view TTdbRemoteSession::DatabasePart(std::u16string_view Location) {
  // Without an '@' find answers npos and the whole text is the database: "sales@host" and "sales"
  // both give "sales". The answer is a view, so Location's text must outlive it.
  return Location.substr(0, Location.find(u'@'));
}

std::u16string_view TTdbRemoteSession::ServerPart(std::u16string_view Location) {
  const size_t at = Location.find(u'@');
  // Split at the first '@', so "a@b@c" gives "b@c". Without one the server name is empty.
  return at == std::u16string_view::npos ? std::u16string_view() : Location.substr(at + 1);
}

// Answers the server's session handle when positive, else a failure code. The database part of the
// location goes to the server, while the server part picks the pipe.
int16_t TTdbRemoteSession::Initialize(int16_t SessionHdl) {
  FConnectionId = -1;
  FLocalSessHdl = SessionHdl;
  try {
    FConn = std::make_unique<TTdbClientNamedPipe>(ServerPart(FLocation), kTdbServerPipeName);
    // Applies a timeout that was set while there was no connection.
    FConn->SetReadTimeOut(FServerTimeout);
    FConn->Connect();
    // This request carries no session handle, since its answer is what supplies one.
    Begin(kReqCreateSession);
    FFormatter.WriteZTWideString(DatabasePart(FLocation));
    FFormatter.WriteInt16(kClientVersion);
    FFormatter.WriteInt16(kClientMinorVersion);
    int16_t answer = static_cast<int16_t>(Call());
    // A server that gives no handle has refused the session; without one
    // no request of it could be answered.
    if (answer == 0) answer = kTdbrTimeout.Value();
    if (answer > 0) {
      FRemoteSessHdl = answer;
      return answer;
    }
    // Dropping the connection makes later requests fail in Exchange at once instead of reaching a
    // server that gave no session.
    Uninitialize();
    return answer;
  } catch (const std::exception&) {
    Uninitialize();
    return kTdbrTimeout.Value();
  }
}

void TTdbRemoteSession::Uninitialize() {
  // A repeated call finds no connection and just clears the handle again.
  if (FConn) {
    FConn->Disconnect();
    FConn.reset();
  }
  FRemoteSessHdl = 0;
}

void TTdbRemoteSession::SetServerTimeout(int32_t Milliseconds) {
  FServerTimeout = Milliseconds;
  if (FConn) FConn->SetReadTimeOut(Milliseconds);
}

int16_t TTdbRemoteSession::RltnToServer(int16_t RltnHdl) const {
  // The low byte numbers the relation and the rest names the session, counted from 0. With remote
  // session 3, local handle 261 keeps its 5 and becomes 2 * 256 + 5 = 517.
  return static_cast<int16_t>((FRemoteSessHdl - 1) * 256 + RltnHdl % 256);
}

int16_t TTdbRemoteSession::TableFromServer(int16_t Handle) const {
  // Zero and negative answers are results, not handles, and pass unchanged. Table handles use the
  // session number itself: for local session 2, server handle 773 becomes 2 * 256 + 5 = 517.
  return Handle <= 0 ? Handle : static_cast<int16_t>(FLocalSessHdl * 256 + Handle % 256);
}

int16_t TTdbRemoteSession::RltnFromServer(int16_t Handle) const {
  // The reverse of RltnToServer: for local session 2, server handle 517 becomes 1 * 256 + 5 = 261.
  // Mixing this up with TableFromServer would give a handle 256 too high or too low.
  return Handle <= 0 ? Handle : static_cast<int16_t>((FLocalSessHdl - 1) * 256 + Handle % 256);
}

// ---------------------------------------------------------------------------
// The exchange.

void TTdbRemoteSession::Begin(int16_t RequestNo) {
  // Discards the previous message, request or reply, so anything still needed from it must have
  // been read by now.
  FStream.SetPosition(0);
  FStream.SetSize(0);
  FFormatter.WriteInt16(kKindRequest);
  FFormatter.WriteInt16(RequestNo);
  // Receive compares the request number echoed in the reply with this one.
  FLastRequestNo = RequestNo;
  ++FCountRequests;
}

int32_t TTdbRemoteSession::ReceiveMessage() {
  // The buffer keeps what a larger request made of it; it never shrinks.
  const int32_t capacity = std::max(FStream.Capacity(), kInitialBufferSize);
  if (FStream.Capacity() < capacity) FStream.SetCapacity(capacity);
  try {
    // The whole capacity is offered, not the stream's size, which still is that of the request.
    // Receive sets the size once the length is known.
    return FConn->ReceiveBuffer(
        {static_cast<uint8_t*>(FStream.Memory()), static_cast<size_t>(FStream.Capacity())});
  } catch (const ETdbPipe&) {
    ++FOwedReplies;  // the reply may still come
    throw;
  }
}

// Answers 0 for a final reply, 1 for a progress message and a negative code for a failure. On 0
// and 1 the position stands behind the kind and request number, ready for the caller to read the
// values.
int16_t TTdbRemoteSession::Receive() {
  try {
    // Replies of requests that timed out come first, in order; they answer
    // nothing any more.
    while (FOwedReplies > 0) {
      // A time-out here raises the count further, say from 1 to 2, which is right: the old reply
      // and the one to the request just sent are then both outstanding.
      const int32_t length = ReceiveMessage();
      --FOwedReplies;  // the message is here, whatever it is
      if (length >= 2 && TdwMemory::ReadInt16(FStream.Memory(), 0) == kKindProgress)
        ++FOwedReplies;  // its final reply is still to come
    }
    const int32_t length = ReceiveMessage();
    if (length <= 0) return kTdbrTimeout.Value();
    // The pipe reports the full length even when it dropped the rest, so a reply cut to the buffer
    // is recognised and refused here.
    if (length > FStream.Capacity()) return kTdbrCommunication.Value();
    // Sets the bound for the formatter's reads, so they stop at the end of this message and not in
    // leftover bytes of the buffer.
    FStream.SetSize(length);
    FStream.SetPosition(0);
    const int16_t kind = FFormatter.ReadInt16();
    const int16_t echo = FFormatter.ReadInt16();
    // The echo test keeps a reply to some other request from being read as the answer to this one.
    if ((kind != kKindFinal && kind != kKindProgress) || echo != FLastRequestNo)
      return kTdbrCommunication.Value();
    return kind == kKindFinal ? 0 : 1;
  } catch (const ETdbFormatter&) {
    return kTdbrCommunication.Value();
  } catch (const ETdbPipe&) {
    return kTdbrTimeout.Value();
  }
}

int16_t TTdbRemoteSession::Exchange() {
  if (!FConn) return kTdbrTimeout.Value();
  try {
    FConn->SendBuffer(
        {static_cast<const uint8_t*>(FStream.Memory()), static_cast<size_t>(FStream.GetSize())});
  } catch (const ETdbPipe&) {
    // FOwedReplies stays as it is: a request that was not sent has no reply to wait for.
    return kTdbrTimeout.Value();
  }
  return Receive();
}

int32_t TTdbRemoteSession::Call(const std::function<int32_t(TTdbFormatter&)>& Read,
                                const TTdbRemoteProgress* Progress) {
  // Sends what Begin and the writes after it have put in the stream; a failure code skips the loop
  // and is returned below.
  int16_t status = Exchange();
  try {
    while (status == 1) {
      if (Progress == nullptr) {
        // No progress is ever sent for this request; its final reply is
        // still to come and must not answer the next one.
        ++FOwedReplies;
        return kTdbrCommunication.Value();
      }
      const int32_t achieved = FFormatter.ReadInt32();
      const int32_t total = FFormatter.ReadInt32();
      // A null Progress means the request expects no progress messages, whereas an empty function
      // means that they are expected but nobody listens. In the second case the two numbers are
      // still read and the wait goes on.
      if (*Progress) (*Progress)(achieved, total);
      // Receives into the same stream, which overwrites the progress message. Each wait has the
      // full timeout again, so a long task lasts as long as its messages keep coming in time.
      status = Receive();
    }
    if (status < 0) return status;
    // Without a Read function the reply is taken to hold a single 16-bit result. A reply too short
    // for what is read ends as the communication code.
    return Read ? Read(FFormatter) : FFormatter.ReadInt16();
  } catch (const ETdbFormatter&) {
    return kTdbrCommunication.Value();
  }
}

int16_t TTdbRemoteSession::Simple(int16_t RequestNo) {
  Begin(RequestNo);
  // Requests numbered below 1000 are addressed to the server itself and go without the session
  // part, as GetVersion does with 2.
  if (RequestNo >= 1000) WriteS();
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::WithText(int16_t RequestNo, std::u16string_view Text) {
  Begin(RequestNo);
  WriteS();
  FFormatter.WriteZTWideString(Text);
  return static_cast<int16_t>(Call());
}

// ---------------------------------------------------------------------------
// Server-level requests.

int16_t TTdbRemoteSession::GetVersion() {
  return Simple(2);
}

int16_t TTdbRemoteSession::GetErrorMsg(int16_t Code, std::u16string& Message, int16_t MaxLen) {
  Begin(3);
  FFormatter.WriteInt16(Code);
  FFormatter.WriteInt16(MaxLen);
  // The reader must take the values in the order they lie in the reply. Message changes only when
  // its text was read completely; after a time-out it keeps the old content.
  return static_cast<int16_t>(Call([&](TTdbFormatter& F) {
    const int16_t result = F.ReadInt16();
    Message = F.ReadWideString();
    return result;
  }));
}

// ---------------------------------------------------------------------------
// Session requests.

int16_t TTdbRemoteSession::CreateDatabase(int16_t DbType, std::u16string_view DbName,
                                          int16_t ManagementLevel, int16_t SecurityLevel,
                                          std::u16string_view Key) {
  Begin(1000);
  WriteS();
  FFormatter.WriteInt16(DbType);
  FFormatter.WriteZTWideString(DbName);
  FFormatter.WriteInt16(ManagementLevel);
  FFormatter.WriteInt16(SecurityLevel);
  FFormatter.WriteZTWideString(Key);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::OpenDb(std::u16string_view Location, std::u16string_view UserName,
                                  std::u16string_view Password, uint16_t Flags) {
  Begin(1001);
  WriteS();
  // The server name is of use to the client alone: "sales@host" is sent as "sales".
  FFormatter.WriteZTWideString(DatabasePart(Location));
  FFormatter.WriteZTWideString(UserName);
  FFormatter.WriteZTWideString(Password);
  FFormatter.WriteWord(Flags);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::CloseDb() {
  return Simple(1002);
}
int16_t TTdbRemoteSession::Delete() {
  return Simple(1003);
}
int16_t TTdbRemoteSession::IsSingleFile() {
  return Simple(1004);
}

int32_t TTdbRemoteSession::GetTableNames(std::u16string& Names, int32_t MaxLen) {
  Begin(1006);
  WriteS();
  FFormatter.WriteInt32(MaxLen);
  // The result is 32 bits wide here, so it needs its own reader; the default one would take only
  // the first two bytes.
  return Call([&](TTdbFormatter& F) {
    const int32_t result = F.ReadInt32();
    Names = F.ReadWideString();
    return result;
  });
}

int16_t TTdbRemoteSession::GetLastError(int16_t& ErrCode, std::u16string& Message, int16_t MaxLen) {
  Begin(1009);
  WriteS();
  FFormatter.WriteInt16(MaxLen);
  return static_cast<int16_t>(Call([&](TTdbFormatter& F) {
    const int16_t result = F.ReadInt16();
    ErrCode = F.ReadInt16();
    Message = F.ReadWideString();
    return result;
  }));
}

int16_t TTdbRemoteSession::GetLastErrorPos(std::u16string& Line, int16_t MaxLen) {
  Begin(1010);
  WriteS();
  FFormatter.WriteInt16(MaxLen);
  return static_cast<int16_t>(Call([&](TTdbFormatter& F) {
    const int16_t result = F.ReadInt16();
    Line = F.ReadWideString();
    return result;
  }));
}

int16_t TTdbRemoteSession::OpenTable(std::u16string_view TableName, std::u16string_view Key,
                                     uint16_t Rights, bool WithRelTables, bool Force) {
  Begin(1011);
  WriteS();
  FFormatter.WriteZTWideString(TableName);
  FFormatter.WriteZTWideString(Key);
  FFormatter.WriteWord(Rights);
  FFormatter.WriteInt16(Flag(WithRelTables));
  FFormatter.WriteInt16(Flag(Force));
  // The server answers with a relation handle in its own numbering; failure codes pass through
  // unchanged.
  return RltnFromServer(static_cast<int16_t>(Call()));
}

int16_t TTdbRemoteSession::SetSystemSettings(int32_t IndPageSize, int32_t BlobBlockSize) {
  Begin(1013);
  WriteS();
  FFormatter.WriteInt32(IndPageSize);
  FFormatter.WriteInt32(BlobBlockSize);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::BeginTransaction() {
  return Simple(1015);
}
int16_t TTdbRemoteSession::CancelTransaction() {
  return Simple(1016);
}
int16_t TTdbRemoteSession::EndTransaction() {
  return Simple(1017);
}

int16_t TTdbRemoteSession::AddTable(std::u16string_view TablePath) {
  // The server's answer is passed on: a table it could not add is a failure
  // here too, not a success.
  return RltnFromServer(WithText(1018, TablePath));
}

int16_t TTdbRemoteSession::DeleteTable(std::u16string_view PathName, std::u16string_view Key) {
  Begin(1021);
  WriteS();
  FFormatter.WriteZTWideString(PathName);
  FFormatter.WriteZTWideString(Key);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::RenameTable(std::u16string_view OldTableName,
                                       std::u16string_view NewTableName, std::u16string_view Key) {
  Begin(1012);
  WriteS();
  FFormatter.WriteZTWideString(OldTableName);
  FFormatter.WriteZTWideString(NewTableName);
  FFormatter.WriteZTWideString(Key);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::CreateTable(const std::function<void(TTdbFormatter&)>& Write) {
  Begin(1031);
  WriteS();
  // The callback appends the table's description right behind the session part. It must not start
  // another request, as that would empty the stream it is writing to.
  Write(FFormatter);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::DeleteDatabase(std::u16string_view DbName, std::u16string_view Key) {
  Begin(1025);
  WriteS();
  FFormatter.WriteZTWideString(DatabasePart(DbName));
  FFormatter.WriteZTWideString(Key);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::GetDbInfo(std::span<uint8_t> DbInfo) {
  Begin(1026);
  WriteS();
  return static_cast<int16_t>(Call([&](TTdbFormatter& F) {
    const int16_t result = F.ReadInt16();
    // Stores at most 4 bytes, fewer when DbInfo is smaller; a longer block in the reply is still
    // consumed whole.
    F.ReadLPData(DbInfo, static_cast<int32_t>(std::min<size_t>(DbInfo.size(), 4)));
    return result;
  }));
}

int16_t TTdbRemoteSession::SetNetParams(const TTdbRemoteNetParams& NetParams) {
  // Set before the exchange, so the wait for this very reply uses the new timeout. It stays in
  // force even when the server answers with a failure.
  SetServerTimeout(NetParams.ServerTimeout);
  Begin(1039);
  WriteS();
  FFormatter.WriteZTWideString(NetParams.NetDirs);
  FFormatter.WriteZTWideString(NetParams.PrivateDir);
  FFormatter.WriteInt32(NetParams.StationNo);
  FFormatter.WriteZTWideString(NetParams.StationName);
  FFormatter.WriteZTWideString(NetParams.ReadOnlyDirs);
  FFormatter.WriteInt32(NetParams.ServerTimeout);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::GetDefaultNetParams(TTdbRemoteNetParams& NetParams) {
  Begin(1055);
  WriteS();
  return static_cast<int16_t>(Call([&](TTdbFormatter& F) {
    const int16_t result = F.ReadInt16();
    // The same field order as SetNetParams writes, so the two must change together. When the reply
    // ends early, the fields not yet read keep their former values.
    NetParams.NetDirs = F.GetPWideChar();
    NetParams.PrivateDir = F.GetPWideChar();
    NetParams.StationNo = F.ReadInt32();
    NetParams.StationName = F.GetPWideChar();
    NetParams.ReadOnlyDirs = F.GetPWideChar();
    NetParams.ServerTimeout = F.ReadInt32();
    return result;
  }));
}

int16_t TTdbRemoteSession::FindRltnHdl(std::u16string_view Name) {
  return RltnFromServer(WithText(1040, Name));
}

int16_t TTdbRemoteSession::SetSettings(bool CaseSensitive, bool CaretSwitch, bool AutoCreateIndexes,
                                       int32_t LockingTimeout) {
  Begin(1041);
  WriteS();
  FFormatter.WriteInt16(Flag(CaseSensitive));
  FFormatter.WriteInt16(Flag(CaretSwitch));
  FFormatter.WriteInt16(Flag(AutoCreateIndexes));
  FFormatter.WriteInt32(LockingTimeout);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::CloseUnneededTables() {
  return Simple(1020);
}

int16_t TTdbRemoteSession::ExistsTable(std::u16string_view TableName) {
  return WithText(1022, TableName);
}

int16_t TTdbRemoteSession::CheckTable(int16_t RltnHdl) {
  Begin(1023);
  WriteS();
  FFormatter.WriteInt16(RltnHdl);
  return TableFromServer(static_cast<int16_t>(Call()));
}

int16_t TTdbRemoteSession::CompressDatabase() {
  return Simple(1024);
}

int16_t TTdbRemoteSession::RemoveTable(std::u16string_view TableName) {
  return WithText(1028, TableName);
}

int16_t TTdbRemoteSession::BackupDatabase(int16_t DbType, std::u16string_view BackupPath) {
  Begin(1057);
  WriteS();
  FFormatter.WriteInt16(DbType);
  FFormatter.WriteZTWideString(BackupPath);
  return static_cast<int16_t>(Call());
}

int32_t TTdbRemoteSession::ReadTokens(TTdbFormatter& F, std::span<uint8_t> Tokens, int32_t Size) {
  const int16_t result = F.ReadInt16();
  // A failure carries no code block, so Tokens stays untouched.
  if (result < 0) return result;
  const std::string code = F.ReadAnsiString();
  // The smaller of the buffer and the caller's Size counts, a negative Size as 0. One byte is kept
  // for the ending zero: 10 bytes of code with Size 8 and a buffer of 16 store 7 bytes and a zero
  // in Tokens[7].
  const size_t room = std::min(Tokens.size(), static_cast<size_t>(std::max(Size, 0)));
  if (room == 0) return result;
  const size_t n = std::min(code.size(), room - 1);
  std::copy_n(code.begin(), n, Tokens.begin());
  Tokens[n] = 0;
  return result;
}

int16_t TTdbRemoteSession::Tokenize(int16_t ContextClassId, std::span<const int16_t> TableHdls,
                                    std::span<uint8_t> Tokens, std::u16string_view Source,
                                    int32_t Size) {
  const auto n = static_cast<int32_t>(std::min<size_t>(TableHdls.size(), INT16_MAX));
  const std::vector<uint8_t> handles = Int16Block(TableHdls.first(static_cast<size_t>(n)));
  Begin(1050);
  WriteS();
  FFormatter.WriteInt16(ContextClassId);
  FFormatter.WriteInt32(n);
  // The block's own length is in bytes while the number before it counts handles: three handles
  // send 3, then 6, then six bytes.
  FFormatter.WriteLPData(handles.data(), 2 * n);
  FFormatter.WriteLPWideString(Source);
  FFormatter.WriteInt32(Size);
  return static_cast<int16_t>(Call([&](TTdbFormatter& F) { return ReadTokens(F, Tokens, Size); }));
}

int16_t TTdbRemoteSession::TokenizeSelection(std::span<const int16_t> TableHdls,
                                             int16_t ContextClassId, std::span<uint8_t> Tokens,
                                             std::u16string_view Source, int32_t BufferSize) {
  const auto n = static_cast<int32_t>(std::min<size_t>(TableHdls.size(), INT16_MAX));
  Begin(1030);
  WriteS();
  FFormatter.WriteInt32(n);
  for (int32_t i = 0; i < n; ++i)
    FFormatter.WriteInt16(TableToServer(TableHdls[static_cast<size_t>(i)]));
  FFormatter.WriteInt16(ContextClassId);
  FFormatter.WriteZTWideString(Source);
  FFormatter.WriteInt32(BufferSize);
  return static_cast<int16_t>(
      Call([&](TTdbFormatter& F) { return ReadTokens(F, Tokens, BufferSize); }));
}

// ---------------------------------------------------------------------------
// Table requests.

int32_t TTdbRemoteSession::TableRequest(int16_t RequestNo, int16_t TableHdl,
                                        const std::function<void(TTdbFormatter&)>& Write,
                                        bool Result32,
                                        const std::function<int32_t(TTdbFormatter&)>& Read) {
  // The way the answer is read depends on the arguments: Read wins when given, otherwise Result32
  // chooses between a 32-bit and a 16-bit result. Write may be empty for requests that need only
  // the handle.
  Begin(RequestNo);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  if (Write) Write(FFormatter);
  if (Read) return Call(Read);
  if (!Result32) return static_cast<int16_t>(Call());
  return Call([](TTdbFormatter& F) { return F.ReadInt32(); });
}

int16_t TTdbRemoteSession::TableGetRecordSize(int16_t TableHdl) {
  return static_cast<int16_t>(TableRequest(kReqGetRecordSize, TableHdl));
}

int16_t TTdbRemoteSession::CreateStatement() {
  Begin(1042);
  WriteS();
  // Statement handles share the numbering of tables, which is why the statement requests can go
  // through TableRequest.
  return TableFromServer(static_cast<int16_t>(Call()));
}

int16_t TTdbRemoteSession::StmtGetErrorPos(int16_t StmtHdl, int32_t& Row, int32_t& Col) {
  return static_cast<int16_t>(TableRequest(4000, StmtHdl, {}, false, [&](TTdbFormatter& F) {
    const int16_t result = F.ReadInt16();
    // No position follows a failure code, so Row and Col are left alone.
    if (result < 0) return int32_t{result};
    // Held back until the column has been read too, so that a reply ending early changes neither
    // Row nor Col.
    const int32_t row = F.ReadInt32();
    Col = F.ReadInt32();
    Row = row;
    return int32_t{result};
  }));
}

int16_t TTdbRemoteSession::StmtCreateResultTableHdl(int16_t StmtHdl) {
  return TableFromServer(static_cast<int16_t>(TableRequest(4009, StmtHdl)));
}

int16_t TTdbRemoteSession::TableCreate(int16_t RltnHdl, std::u16string_view Name) {
  Begin(3000);
  // A relation handle goes out and a table handle comes back, hence the two different conversions.
  FFormatter.WriteInt16(RltnToServer(RltnHdl));
  FFormatter.WriteZTWideString(Name);
  return TableFromServer(static_cast<int16_t>(Call()));
}

int16_t TTdbRemoteSession::TableGetRecord(int16_t TableHdl, std::span<uint8_t> Buffer,
                                          int32_t RecBufSize) {
  Begin(3086);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  FFormatter.WriteInt32(RecBufSize);
  // Limits what is stored to the real buffer: RecBufSize 100 with a Buffer of 64 bytes gives 64, a
  // negative size gives 0. The server is still told RecBufSize itself.
  const int32_t maxLen = std::clamp<int64_t>(RecBufSize, 0, static_cast<int64_t>(Buffer.size()));
  return static_cast<int16_t>(Call([&](TTdbFormatter& F) {
    const int16_t result = F.ReadInt16();
    // The record block is read only when the result reports success.
    if (result >= 0) F.ReadLPData(Buffer, maxLen);
    return result;
  }));
}

int16_t TTdbRemoteSession::TableSetRecord(int16_t TableHdl, std::span<const uint8_t> Buffer) {
  const int32_t size = static_cast<int32_t>(std::min<size_t>(Buffer.size(), INT32_MAX));
  Begin(3088);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  // The size travels twice, here as a value of its own and again as the length of the data block.
  FFormatter.WriteInt32(size);
  FFormatter.WriteLPData(Buffer.data(), size);
  return static_cast<int16_t>(Call());
}

int16_t TTdbRemoteSession::TableGetRltnName(int16_t TableHdl, std::u16string& Name, int16_t MaxLen,
                                            bool FullName) {
  Begin(3064);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  FFormatter.WriteInt16(MaxLen);
  FFormatter.WriteInt16(Flag(FullName));
  return static_cast<int16_t>(Call([&](TTdbFormatter& F) {
    const int16_t result = F.ReadInt16();
    Name = F.ReadWideString();
    return result;
  }));
}

int16_t TTdbRemoteSession::TableGetAccess(int16_t TableHdl, std::u16string& Name) {
  Begin(3010);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  return static_cast<int16_t>(Call([&](TTdbFormatter& F) {
    const int16_t result = F.ReadInt16();
    Name = F.ReadWideString();
    return result;
  }));
}

int16_t TTdbRemoteSession::TableSetRange(int16_t TableHdl, std::span<const uint8_t> RangeLower,
                                         std::span<const uint8_t> RangeUpper,
                                         int16_t FieldCountStart, int16_t FieldCountEnd) {
  // Both bounds travel with one size: the shorter one is padded.
  const size_t size = std::max(RangeLower.size(), RangeUpper.size());
  // For a lower bound of 4 bytes and an upper one of 6, both are sent with 6 and the lower one
  // ends in two zero bytes.
  std::vector<uint8_t> lower(size, 0);
  std::vector<uint8_t> upper(size, 0);
  std::copy(RangeLower.begin(), RangeLower.end(), lower.begin());
  std::copy(RangeUpper.begin(), RangeUpper.end(), upper.begin());
  Begin(3035);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  FFormatter.WriteInt32(static_cast<int32_t>(size));
  FFormatter.WriteLPData(lower.data(), static_cast<int32_t>(size));
  FFormatter.WriteLPData(upper.data(), static_cast<int32_t>(size));
  FFormatter.WriteInt16(FieldCountStart);
  FFormatter.WriteInt16(FieldCountEnd);
  return static_cast<int16_t>(Call());
}

int32_t TTdbRemoteSession::TableExportToTdb(int16_t TableHdl, std::u16string_view PathName,
                                            std::span<const int16_t> Columns,
                                            std::u16string_view Condition) {
  // Half the 32-bit range, so that the byte length 2 * n still fits: 1073741823 columns make
  // 2147483646 bytes.
  const int32_t n = static_cast<int32_t>(std::min<size_t>(Columns.size(), INT32_MAX / 2));
  Begin(3043);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  FFormatter.WriteZTWideString(PathName);
  FFormatter.WriteInt32(n);
  const std::vector<uint8_t> columns = Int16Block(Columns.first(static_cast<size_t>(n)));
  FFormatter.WriteLPData(columns.data(), 2 * n);
  FFormatter.WriteZTWideString(Condition);
  return Call([](TTdbFormatter& F) { return F.ReadInt32(); });
}

// Makes an exchange of its own to learn the size, so callers must use it before their own Begin;
// afterwards it would wipe the request being built. Answers the record size or the server's
// failure code, in which case Record is unchanged.
int16_t TTdbRemoteSession::RecordOfServerSize(int16_t TableHdl,
                                              std::span<const uint8_t> RecordBuffer,
                                              std::vector<uint8_t>& Record) {
  const int16_t size = TableGetRecordSize(TableHdl);
  if (size < 0) return size;
  // The server reads its own record size; a shorter buffer is padded.
  Record.assign(static_cast<size_t>(size), 0);
  // For a server size of 8, a buffer of 5 bytes is followed by three zeros and one of 12 loses its
  // last four.
  std::copy_n(RecordBuffer.begin(), std::min(RecordBuffer.size(), Record.size()), Record.begin());
  return size;
}

int16_t TTdbRemoteSession::TableCreateRelTable(int16_t TableHdl,
                                               std::span<const uint8_t> RecordBuffer,
                                               std::u16string_view FieldName) {
  std::vector<uint8_t> record;
  // Before Begin, because this call uses the shared stream for a request of its own.
  const int16_t size = RecordOfServerSize(TableHdl, RecordBuffer, record);
  if (size < 0) return size;
  Begin(3067);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  FFormatter.WriteInt32(size);
  FFormatter.WriteLPData(record.data(), size);
  FFormatter.WriteZTWideString(FieldName);
  return TableFromServer(static_cast<int16_t>(Call()));
}

int32_t TTdbRemoteSession::TableLocateRec2(int16_t TableHdl, std::u16string_view IndexName,
                                           std::span<const uint8_t> RecordBuffer,
                                           int16_t IndexItemCount, bool& ExactMatch) {
  std::vector<uint8_t> record;
  const int16_t size = RecordOfServerSize(TableHdl, RecordBuffer, record);
  if (size < 0) return size;
  Begin(3059);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  FFormatter.WriteZTWideString(IndexName);
  FFormatter.WriteInt32(size);
  FFormatter.WriteLPData(record.data(), size);
  FFormatter.WriteInt16(IndexItemCount);
  // ExactMatch goes both ways: the caller's wish is sent, and the server's answer replaces it.
  // When the exchange fails, it keeps the caller's value.
  FFormatter.WriteBool(ExactMatch);
  return Call([&](TTdbFormatter& F) {
    const int32_t result = F.ReadInt32();
    ExactMatch = F.ReadBool();
    return result;
  });
}

int32_t TTdbRemoteSession::TableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize,
                                            uint16_t& BlobType) {
  // Names the field for the transfer. TablePerformGetBlob sends only the table, offsets and
  // counts, so this request has to precede it.
  Begin(3500);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  FFormatter.WriteInt16(FieldNo);
  FFormatter.WriteInt32(MaxSize);
  return Call([&](TTdbFormatter& F) {
    const int32_t result = F.ReadInt32();
    BlobType = F.ReadWord();
    return result;
  });
}

int16_t TTdbRemoteSession::TablePerformGetBlob(int16_t TableHdl, std::span<uint8_t> Buffer,
                                               int32_t Size) {
  // Never more than Buffer holds, which keeps each offset and count below inside it; a negative
  // Size asks for nothing.
  const int32_t total = std::clamp<int64_t>(Size, 0, static_cast<int64_t>(Buffer.size()));
  for (int32_t offset = 0; offset < total;) {
    // Full chunks until the remainder is smaller: a total of two and a half chunks takes three
    // requests, the last for half a chunk.
    const int32_t count = std::min(kGetBlobChunk, total - offset);
    Begin(3501);
    FFormatter.WriteInt16(TableToServer(TableHdl));
    FFormatter.WriteInt32(offset);
    FFormatter.WriteInt32(count);
    const int32_t status = Call([&](TTdbFormatter& F) {
      const int16_t result = F.ReadInt16();
      // The bytes come without a length, so the reply must hold exactly the count asked for or
      // more; a shorter one ends as the communication code.
      F.ReadData(Buffer.subspan(static_cast<size_t>(offset)), count);
      return result;
    });
    // When the exchange itself failed, nothing more is sent, the closing request included.
    if (status == kTdbrTimeout.Value() || status == kTdbrCommunication.Value())
      return static_cast<int16_t>(status);
    offset += count;
  }
  // Closes the transfer, also when no byte was asked for. Any answer that is not a failure is
  // reported as 0.
  Begin(3502);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  const int16_t done = static_cast<int16_t>(Call());
  return done < 0 ? done : 0;
}

int16_t TTdbRemoteSession::TableSetBlob(int16_t TableHdl, int16_t FieldNo,
                                        std::span<const uint8_t> Data) {
  const int32_t size = static_cast<int32_t>(std::min<size_t>(Data.size(), INT32_MAX));
  // The transfer has three stages: this request announces field and total size, the next ones
  // carry the chunks with their offsets, and the last one closes it. A negative answer in the
  // first two stages returns at once.
  Begin(3503);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  FFormatter.WriteInt16(FieldNo);
  FFormatter.WriteInt32(size);
  const int16_t init = static_cast<int16_t>(Call());
  if (init < 0) return init;
  // The answer of the opening request stands in when Data is empty and no chunk is sent.
  int16_t last = init;
  for (int32_t offset = 0; offset < size;) {
    const int32_t count = std::min(kSetBlobChunk, size - offset);
    Begin(3504);
    FFormatter.WriteInt16(TableToServer(TableHdl));
    FFormatter.WriteInt32(offset);
    // Each chunk carries its own length, since the last one may be shorter than the others.
    FFormatter.WriteLPData(Data.data() + offset, count);
    last = static_cast<int16_t>(Call());
    if (last < 0) return last;
    offset += count;
  }
  Begin(3505);
  FFormatter.WriteInt16(TableToServer(TableHdl));
  const int16_t done = static_cast<int16_t>(Call());
  // A failure in closing takes precedence; otherwise the caller gets the answer to the last chunk.
  return done < 0 ? done : last;
}

// ---------------------------------------------------------------------------
// Relation requests.

int32_t TTdbRemoteSession::RltnRequest(int16_t RequestNo, int16_t RltnHdl, bool TableForm,
                                       const std::function<void(TTdbFormatter&)>& Write,
                                       const std::function<int32_t(TTdbFormatter&)>& Read) {
  Begin(RequestNo);
  // The same relation is numbered differently in the two forms, so TableForm has to match what the
  // request number expects.
  FFormatter.WriteInt16(TableForm ? TableToServer(RltnHdl) : RltnToServer(RltnHdl));
  if (Write) Write(FFormatter);
  // An empty Read makes Call take a 16-bit result.
  return Call(Read);
}

int16_t TTdbRemoteSession::RltnRefreshFullTextIndex(int16_t RltnHdl, std::u16string_view IndexName,
                                                    const TTdbRemoteProgress& Progress) {
  Begin(2024);
  FFormatter.WriteInt16(RltnToServer(RltnHdl));
  FFormatter.WriteZTWideString(IndexName);
  // Passing the address tells Call that progress messages are expected, even when the function in
  // it is empty; without it the first one would end the call as a communication failure.
  return static_cast<int16_t>(Call({}, &Progress));
}

int16_t TTdbRemoteSession::RltnCreateFullTextIndex2(int16_t RltnHdl, std::u16string_view Name,
                                                    std::u16string_view Fields,
                                                    std::u16string_view Dictionary,
                                                    std::u16string_view Separators,
                                                    const TTdbRemoteProgress& Progress) {
  Begin(2023);
  FFormatter.WriteInt16(RltnToServer(RltnHdl));
  FFormatter.WriteZTWideString(Name);
  FFormatter.WriteZTWideString(Fields);
  FFormatter.WriteZTWideString(Dictionary);
  FFormatter.WriteZTWideString(Separators);
  // No reader is given, so once the progress messages are over the final reply is read as a 16-bit
  // result.
  return static_cast<int16_t>(Call({}, &Progress));
}

}  // namespace tdb
