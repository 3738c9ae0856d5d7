/*
 * Runs the named pipe client against a listener in the same test and checks when a connection is
 * made, what a read time-out leaves behind and how message lengths are reported. The fixture ties
 * the pipe directory to a temporary directory for the length of each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/remote/TdbPipeClient.h"
#include "platform/pipe/Pipe.h"
#include "tests/TempDir.h"
#include "tests/platform/pipe/PipeDirectoryScope.h"

namespace {

using tdb::ETdbPipe;
using tdb::TTdbClientNamedPipe;

class PipeClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FTemp.Path().empty()); }

  // FTemp must stay ahead of FPipes: members are built in order, and FPipes takes its path.
  tvl_test::TempDir FTemp{"tdb_pipeclient"};
  tvl_test::PipeDirectoryScope FPipes{FTemp.Path()};
};

TEST_F(PipeClient, ConnectsOnlyToAServingPipeOfThisMachine) {
  TTdbClientNamedPipe client(u".", u"Srv");
  EXPECT_EQ(client.PipeName(), u"\\\\.\\pipe\\Srv");
  EXPECT_EQ(client.ReadTimeOut(), 30000);
  EXPECT_THROW(client.Connect(), ETdbPipe);  // nobody serves it
  EXPECT_FALSE(client.Connected());

  TTdbClientNamedPipe elsewhere(u"faraway", u"Srv");
  tvl::pipe::PipeListener listener(R"(\\.\pipe\Srv)");
  // The listener already serves Srv, so it is the server name alone that makes this attempt fail.
  EXPECT_THROW(elsewhere.Connect(), ETdbPipe);
  client.Connect();
  EXPECT_TRUE(client.Connected());
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
}

TEST_F(PipeClient, ATimeOutLeavesThePipeOpenForTheLateReply) {
  tvl::pipe::PipeListener listener(R"(\\.\pipe\Srv)");
  TTdbClientNamedPipe client(u".", u"Srv");
  client.Connect();
  std::optional<tvl::pipe::PipeConnection> server = listener.Accept(5000);
  ASSERT_TRUE(server.has_value());
  client.SetReadTimeOut(20);

  // The server has sent nothing yet, so this read has to run out its 20 ms.
  std::vector<uint8_t> buffer(8);
  try {
    client.ReceiveBuffer(buffer);
    ADD_FAILURE() << "no time-out";
  } catch (const ETdbPipe& E) {
    EXPECT_EQ(E.Message(), u"Timeout while waiting for response");
  }
  EXPECT_TRUE(client.Connected());
  server->Send(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  client.SetReadTimeOut(5000);
  // The whole length comes back, so a caller sees the reply was too long.
  EXPECT_EQ(client.ReceiveBuffer(buffer), 10);
  // Of the ten bytes sent eight fit, so the last element holds the eighth.
  EXPECT_EQ(buffer[7], 8);

  client.SendBuffer(std::vector<uint8_t>{42});
  EXPECT_EQ(server->Receive(buffer, 5000), 1u);
  EXPECT_EQ(buffer[0], 42);
}

}  // namespace
