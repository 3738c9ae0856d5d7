#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/query/TdbRemSess.h"
#include "engine/tables/TdbSession.h"
#include "platform/pipe/Pipe.h"
#include "tests/engine/access/InterfaceFixture.h"
#include "tests/platform/pipe/PipeDirectoryScope.h"

namespace tdb {
namespace {

// The test server in a process of its own, serving in the test's directory.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& Dir) {
    int out[2];
    if (::pipe(out) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string program = std::string(TDB_TOOLS_DIR) + "/tdb_testserver";
      ::execl(program.c_str(), program.c_str(), Dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char line[16] = {};
    FILE* in = ::fdopen(out[0], "r");
    FReady = in != nullptr && std::fgets(line, sizeof line, in) != nullptr &&
             std::string(line) == "ready\n";
    if (in != nullptr) std::fclose(in);
  }
  ~ServerProcess() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  bool Ready() const { return FReady; }

 private:
  pid_t FPid = -1;
  bool FReady = false;
};

class RemoteSession : public session_test::InterfaceFixture {
 protected:
  tvl_test::PipeDirectoryScope FPipes{FDir.Path()};
};

// One routine call: its result and the text or values it gave back.
struct Outcome {
  int32_t Result;
  std::u16string Text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& Out, const Outcome& O) {
  return Out << O.Result << " \"" << dwUtf16ToUtf8(O.Text) << "\"";
}

// A relation handle without its session: the relation index, or a failure.
int32_t RltnIndex(TTdbResult R) {
  return R.Value() > 0 ? R.Value() % 256 : R.Value();
}

TEST_F(RemoteSession, InterfaceCasesAgreeOnLocalAndServerSessionsMultiProcess) {
  ServerProcess server(FDir.Path());
  ASSERT_TRUE(server.Ready());

  const std::u16string db = Path("db");
  auto lastError = [](int16_t S) {
    int16_t code = 0;
    std::vector<char16_t> text(256, u'#');
    const TTdbResult r = TdbSessGetLastError(S, code, text, 200);
    return Outcome{r.Value() * 1000 + code, std::u16string(text.data())};
  };
  struct Case {
    const char* Name;
    std::function<Outcome(int16_t)> Call;
    Outcome Expected;
  };
  const std::vector<Case> cases = {
      {"create database",
       [&](int16_t S) {
         const TTdbResult r = TdbSessCreateDatabase(S, 0, db, 0, 1, u"");
         MakeTable("db/motors.tdbt");
         return Outcome{r.Value(), {}};
       },
       {0, {}}},
      {"open a missing database",
       [&](int16_t S) {
         return Outcome{TdbSessOpenDb(S, Path("gone.xyz"), u"", u"", 4096, 0).Value(), {}};
       },
       {-58, {}}},
      {"its last error",
       lastError,
       {-37, u"File not found or access denied: \"" + Path("gone.xyz") + u"\""}},
      {"open the database",
       [&](int16_t S) {
         return Outcome{TdbSessOpenDb(S, db, u"", u"", 4096, 0).Value(), {}};
       },
       {0, {}}},
      {"single file",
       [](int16_t S) {
         return Outcome{TdbSessIsSingleFile(S).Value(), {}};
       },
       {0, {}}},
      {"database info",
       [](int16_t S) {
         api::TTdbDatabaseInfo info{9, 9};
         const TTdbResult r = TdbSessGetDbInfo(S, info);
         return Outcome{r.Value() * 100 + info.ManagementLevel * 10 + info.EncryptionMethod, {}};
       },
       {1, {}}},
      {"open a table",
       [](int16_t S) {
         return Outcome{RltnIndex(TdbSessOpenTable(S, u"motors", u"", 15, false, false)), {}};
       },
       {1, {}}},
      {"find it",
       [](int16_t S) {
         return Outcome{RltnIndex(TdbSessFindRltnHdl(S, u"motors")), {}};
       },
       {1, {}}},
      {"find none",
       [](int16_t S) {
         return Outcome{RltnIndex(TdbSessFindRltnHdl(S, u"parts")), {}};
       },
       {0, {}}},
      {"open a missing table",
       [](int16_t S) {
         return Outcome{TdbSessOpenTable(S, u"parts", u"", 15, false, false).Value(), {}};
       },
       {-1, {}}},
      {"add a missing table",
       [](int16_t S) {
         return Outcome{TdbSessAddTable(S, u"parts").Value(), {}};
       },
       {-1, {}}},
      {"table names, length only",
       [](int16_t S) {
         std::vector<char16_t> names(16, u'#');
         return Outcome{TdbSessGetTableNames(S, names, 0), std::u16string(1, names[0])};
       },
       {6, std::u16string(1, u'#')}},
      {"table names, cut",
       [](int16_t S) {
         std::vector<char16_t> names(16, u'#');
         return Outcome{TdbSessGetTableNames(S, names, 3), names.data()};
       },
       {6, u"mot"}},
      {"begin",
       [](int16_t S) {
         return Outcome{TdbSessBeginTransaction(S).Value(), {}};
       },
       {0, {}}},
      {"commit",
       [](int16_t S) {
         return Outcome{TdbSessEndTransaction(S).Value(), {}};
       },
       {0, {}}},
      {"begin again",
       [](int16_t S) {
         return Outcome{TdbSessBeginTransaction(S).Value(), {}};
       },
       {0, {}}},
      {"roll back",
       [](int16_t S) {
         return Outcome{TdbSessCancelTransaction(S).Value(), {}};
       },
       {0, {}}},
      {"settings",
       [](int16_t S) {
         return Outcome{TdbSessSetSettings(S, false, true, true, 3000).Value() +
                            TdbSessSetSystemSettings(S, 4096, 1024).Value(),
                        {}};
       },
       {0, {}}},
      {"default net parameters",
       [](int16_t S) {
         api::TTdbNetParams params{};
         const TTdbResult r = TdbSessGetDefaultNetParams(S, params);
         return Outcome{r.Value() + params.ServerTimeout,
                        std::u16string(params.NetDirs) + u"|" + params.StationName};
       },
       {20000, u"AUTO|Undefined"}},
      {"delete a missing table",
       [](int16_t S) {
         return Outcome{TdbSessDeleteTable(S, u"parts", u"").Value(), {}};
       },
       {-51, {}}},
      {"last error position",
       [](int16_t S) {
         std::vector<char16_t> line(16, u'#');
         return Outcome{TdbSessGetLastErrorPos(S, line, 10).Value(), line.data()};
       },
       {0, {}}},
      {"close",
       [](int16_t S) {
         return Outcome{TdbSessCloseDb(S).Value(), {}};
       },
       {0, {}}},
      {"single file when closed",
       [](int16_t S) {
         return Outcome{TdbSessIsSingleFile(S).Value(), {}};
       },
       {-105, {}}},
      {"delete the database",
       [&](int16_t S) {
         return Outcome{TdbSessDeleteDatabase(S, db, u"").Value(), {}};
       },
       {0, {}}},
      {"delete the session",
       [](int16_t S) {
         return Outcome{TdbSessDelete(S).Value(), {}};
       },
       {0, {}}},
  };

  for (const std::u16string location : {u"", u"db@."}) {
    const TTdbResult session = TdbCreateSession(location);
    ASSERT_GT(session.Value(), 0) << dwUtf16ToUtf8(location);
    EXPECT_EQ(SessHdlKind(session.Value()), location.empty() ? THdlKind::Local : THdlKind::Remote);
    for (const Case& c : cases)
      EXPECT_EQ(c.Call(session.Value()), c.Expected)
          << c.Name << " at \"" << dwUtf16ToUtf8(location) << "\"";
    EXPECT_EQ(SessHdlKind(session.Value()), THdlKind::Invalid);
  }
}

TEST_F(RemoteSession, ServerSessionsMultiProcess) {
  // Nobody serves yet, no server is named, or one that is not this
  // machine: no slot is kept.
  EXPECT_EQ(TdbCreateSession(u"db@."), kTdbrTimeout);
  EXPECT_EQ(TdbCreateSession(u"db@"), kTdbrTimeout);
  EXPECT_EQ(TdbCreateSession(u"db@faraway"), kTdbrTimeout);
  for (int16_t h = 1; h <= GlobalSessionList.Count(); ++h)
    EXPECT_EQ(SessHdlKind(h), THdlKind::Invalid) << h;

  ServerProcess server(FDir.Path());
  ASSERT_TRUE(server.Ready());
  const TTdbResult session = TdbCreateSession(u"db@.");
  ASSERT_GT(session.Value(), 0);
  FSessions.push_back(session.Value());
  TTdbRemoteSession* remote = GetRemoteSession(session.Value());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->GetVersion(), 8102);
  std::u16string message;
  EXPECT_EQ(remote->GetErrorMsg(-47, message, 5), 0);
  EXPECT_EQ(message, u"The d");

  // Local-only routines and requests the server has no routine for.
  EXPECT_EQ(TdbSessGetIsolationLevel(session.Value()), kTdbrNotSupportedRemote);
  EXPECT_EQ(remote->TableGetRecordSize(static_cast<int16_t>(session.Value() * 256 + 1)), -107);
  EXPECT_EQ(TdbSessSetLogLevel(session.Value(), 3), kTdbrOk);
  EXPECT_EQ(TdbSessRegisterModifications(session.Value()), kTdbrOk);

  // The server's time-out comes with the net parameters.
  api::TTdbNetParams params{};
  ASSERT_EQ(TdbSessGetDefaultNetParams(session.Value(), params), kTdbrOk);
  params.StationNo = 4242;
  params.ServerTimeout = 7000;
  EXPECT_EQ(TdbSessSetNetParams(session.Value(), params), kTdbrOk);
}

}  // namespace
}  // namespace tdb
