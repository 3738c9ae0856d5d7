// A database server for the tests of server sessions; it ships with the
// tests, not with the program.
//
//   tdb_testserver DIR
//
// serves the pipe "DuzudOZServer6" as a socket in DIR, prints "ready" and
// answers clients until it is killed. Each client gets a thread; request 1
// makes a local session of this process for it, and every later request is
// carried out by the procedural interface on the client's sessions, in the
// layouts of the client (engine/query/TdbRemSess.cpp). Session and relation
// handles need no translation: the client sends the server's own handles.
// A request this server has no routine for is answered with -107.
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngRecords.h"
#include "engine/access/TdbEngSess.h"
#include "engine/core/dwUtils.h"
#include "engine/query/TdbFormatter.h"
#include "engine/query/TdbRemSess.h"
#include "platform/pipe/Pipe.h"

using namespace tdb;

namespace {

std::u16string Text(std::span<const char16_t> Buffer) {
  return std::u16string(Buffer.data());
}

class Conversation {
 public:
  explicit Conversation(tvl::pipe::PipeConnection Connection)
      : FConnection(std::move(Connection)) {}

  ~Conversation() {
    for (int16_t hdl : FSessions)
      TdbSessDelete(hdl);
  }

  void Run() {
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
      size_t length;
      try {
        length = FConnection.Receive(buffer, -1);
      } catch (const tvl::pipe::PipeError&) {
        return;
      }
      if (length == 0 || length > buffer.size()) return;
      TdwMemoryStream request;
      request.WriteBuffer(buffer.data(), static_cast<int32_t>(length));
      request.SetPosition(0);
      TTdbFormatter in(request);
      TdwMemoryStream reply;
      TTdbFormatter out(reply);
      try {
        if (in.ReadInt16() != 1) return;
        const int16_t code = in.ReadInt16();
        out.WriteInt16(2);
        out.WriteInt16(code);
        Dispatch(code, in, out);
        FConnection.Send(
            {static_cast<const uint8_t*>(reply.Memory()), static_cast<size_t>(reply.GetSize())});
      } catch (const std::exception& E) {
        std::fprintf(stderr, "tdb_testserver: %s\n", E.what());
        return;
      }
    }
  }

 private:
  void Dispatch(int16_t Code, TTdbFormatter& In, TTdbFormatter& Out) {
    auto r16 = [&](TTdbResult R) { Out.WriteInt16(R.Value()); };
    switch (Code) {
      case kReqCreateSession: {
        In.GetPWideChar();  // the database is opened by 1001
        const TTdbResult hdl = TdbCreateSession(u"");
        if (!hdl.Failed()) FSessions.insert(hdl.Value());
        return r16(hdl);
      }
      case 2:
        return Out.WriteInt16(TdbGetVersion());
      case 3: {
        const int16_t code = In.ReadInt16();
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> text(static_cast<size_t>(std::max<int16_t>(maxLen, 0)) + 1);
        Out.WriteInt16(TdbGetErrorMsg(code, text, maxLen));
        return Out.WriteLPWideString(Text(text));
      }
      default:
        break;
    }
    if (Code < 1000 || Code >= 2000) return r16(kTdbrNotSupportedRemote);
    const int16_t s = In.ReadInt16();
    if (!FSessions.contains(s)) return r16(kTdbrInvalidSession);
    switch (Code) {
      case 1000: {
        const int16_t type = In.ReadInt16();
        const std::u16string name = In.GetPWideChar();
        const int16_t level = In.ReadInt16();
        const int16_t security = In.ReadInt16();
        return r16(TdbSessCreateDatabase(s, type, name, level, security, In.GetPWideChar()));
      }
      case 1001: {
        const std::u16string location = In.GetPWideChar();
        const std::u16string user = In.GetPWideChar();
        const std::u16string password = In.GetPWideChar();
        return r16(TdbSessOpenDb(s, location, user, password, 0, In.ReadWord()));
      }
      case 1002:
        return r16(TdbSessCloseDb(s));
      case 1003:
        FSessions.erase(s);
        return r16(TdbSessDelete(s));
      case 1004:
        return r16(TdbSessIsSingleFile(s));
      case 1006: {
        const int32_t maxLen = In.ReadInt32();
        std::vector<char16_t> names(static_cast<size_t>(std::max(maxLen, 0)) + 1);
        Out.WriteInt32(TdbSessGetTableNames(s, names, maxLen));
        return Out.WriteLPWideString(Text(names));
      }
      case 1009: {
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> message(static_cast<size_t>(std::max<int16_t>(maxLen, 0)) + 1);
        int16_t errCode = 0;
        r16(TdbSessGetLastError(s, errCode, message, maxLen));
        Out.WriteInt16(errCode);
        return Out.WriteLPWideString(Text(message));
      }
      case 1010: {
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> line(static_cast<size_t>(std::max<int16_t>(maxLen, 0)) + 1);
        r16(TdbSessGetLastErrorPos(s, line, maxLen));
        return Out.WriteLPWideString(Text(line));
      }
      case 1011: {
        const std::u16string name = In.GetPWideChar();
        const std::u16string key = In.GetPWideChar();
        const uint16_t rights = In.ReadWord();
        const bool withRel = In.ReadInt16() != 0;
        return r16(TdbSessOpenTable(s, name, key, rights, withRel, In.ReadInt16() != 0));
      }
      case 1013: {
        const int32_t page = In.ReadInt32();
        return r16(TdbSessSetSystemSettings(s, page, In.ReadInt32()));
      }
      case 1015:
        return r16(TdbSessBeginTransaction(s));
      case 1016:
        return r16(TdbSessCancelTransaction(s));
      case 1017:
        return r16(TdbSessEndTransaction(s));
      case 1018:
        return r16(TdbSessAddTable(s, In.GetPWideChar()));
      case 1021: {
        const std::u16string path = In.GetPWideChar();
        return r16(TdbSessDeleteTable(s, path, In.GetPWideChar()));
      }
      case 1025: {
        const std::u16string name = In.GetPWideChar();
        return r16(TdbSessDeleteDatabase(s, name, In.GetPWideChar()));
      }
      case 1026: {
        api::TTdbDatabaseInfo info{};
        r16(TdbSessGetDbInfo(s, info));
        return Out.WriteLPData(&info, sizeof info);
      }
      case 1039: {
        api::TTdbNetParams params{};
        TdbSetField(params.NetDirs, In.GetPWideChar());
        TdbSetField(params.PrivateDir, In.GetPWideChar());
        params.StationNo = static_cast<uint32_t>(In.ReadInt32());
        TdbSetField(params.StationName, In.GetPWideChar());
        TdbSetField(params.ReadOnlyDirs, In.GetPWideChar());
        params.ServerTimeout = In.ReadInt32();
        return r16(TdbSessSetNetParams(s, params));
      }
      case 1040:
        return r16(TdbSessFindRltnHdl(s, In.GetPWideChar()));
      case 1041: {
        const bool caseSensitive = In.ReadInt16() != 0;
        const bool caret = In.ReadInt16() != 0;
        const bool autoCreate = In.ReadInt16() != 0;
        return r16(TdbSessSetSettings(s, caseSensitive, caret, autoCreate, In.ReadInt32()));
      }
      case 1055: {
        api::TTdbNetParams params{};
        r16(TdbSessGetDefaultNetParams(s, params));
        Out.WriteZTWideString(TdbFieldText(params.NetDirs));
        Out.WriteZTWideString(TdbFieldText(params.PrivateDir));
        Out.WriteInt32(static_cast<int32_t>(params.StationNo));
        Out.WriteZTWideString(TdbFieldText(params.StationName));
        Out.WriteZTWideString(TdbFieldText(params.ReadOnlyDirs));
        return Out.WriteInt32(params.ServerTimeout);
      }
      default:
        return r16(kTdbrNotSupportedRemote);
    }
  }

  tvl::pipe::PipeConnection FConnection;
  std::set<int16_t> FSessions;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tdb_testserver DIR\n");
    return 2;
  }
  tvl::pipe::SetPipeDirectory(argv[1]);
  TdbStartInterface();
  try {
    tvl::pipe::PipeListener listener(R"(\\.\pipe\)" + dwUtf16ToUtf8(kTdbServerPipeName));
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
      std::optional<tvl::pipe::PipeConnection> client = listener.Accept(-1);
      if (!client) continue;
      std::thread([connection = std::move(*client)]() mutable {
        Conversation(std::move(connection)).Run();
      }).detach();
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "tdb_testserver: %s\n", E.what());
    return 1;
  }
}
