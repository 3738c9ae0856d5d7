/*
 * Checks pipes addressed by platform-style names but carried by socket files in a directory of the
 * test's own. A listener and a client are set up in the same thread, the accepted connection
 * becomes the server end, and messages pass both ways. The tests cover the mapping of names to
 * paths, message boundaries, time-outs and the errors raised when an end is missing or closed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/pipe/Pipe.h"
#include "tests/TempDir.h"
#include "tests/platform/pipe/PipeDirectoryScope.h"

namespace {

using tvl::pipe::PipeConnection;
using tvl::pipe::PipeError;
using tvl::pipe::PipeListener;
using tvl::pipe::PipeTimeout;

class PipeSocket : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FTemp.Path().empty()); }

  tvl_test::TempDir FTemp{"tvl_pipe"};
  // Must follow FTemp: it is built from that path, and it is destroyed first, so the old pipe
  // directory is back before the temporary one is removed.
  tvl_test::PipeDirectoryScope FPipes{FTemp.Path()};
};

TEST_F(PipeSocket, NamesMapToTheDirectoryOnlyForThisMachine) {
  char host[256] = {};
  // One byte is held back so that the zeroed array stays terminated even if the name is cut.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // Upper-cased so that the machine's own name must match whatever its case.
  std::string upperHost = host;
  for (char& c : upperHost)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  struct Case {
    std::string Name;
    bool Local;
  };
  const Case cases[] = {
      {R"(\\.\pipe\Srv)", true},
      {"\\\\" + upperHost + "\\pipe\\Srv", true},
      {"//./pipe/Srv", true},
      {R"(\\\pipe\Srv)", false},  // empty server
      {R"(\\elsewhere\pipe\Srv)", false},
      {R"(\\.\pipe\)", false},
      {R"(\\.\pipes\Srv)", false},
      {R"(\\.\pipe\a\b)", false},
      {R"(.\pipe\Srv)", false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto path = tvl::pipe::PipeSocketPath(c.Name, error);
    EXPECT_EQ(path.has_value(), c.Local) << c.Name;
    if (path) {
      EXPECT_EQ(*path, FTemp.Path() + "/Srv");
    } else {
      EXPECT_FALSE(error.empty()) << c.Name;
    }
  }
}

TEST_F(PipeSocket, OneSendIsOneMessageAndALongMessageLosesItsRest) {
  PipeListener listener(R"(\\.\pipe\Srv)");
  // Connects before Accept is called: the connection waits at the listener, so one thread can play
  // both ends.
  PipeConnection client = PipeConnection::Connect(R"(\\.\pipe\Srv)");
  std::optional<PipeConnection> server = listener.Accept(5000);
  ASSERT_TRUE(server.has_value());

  const std::vector<uint8_t> big(10000, 7);
  client.Send(std::vector<uint8_t>{1, 2, 3});
  client.Send(big);
  client.Send(std::vector<uint8_t>{9});

  std::vector<uint8_t> buffer(16);
  ASSERT_EQ(server->Receive(buffer, 5000), 3u);
  EXPECT_EQ(buffer[2], 3);
  // The whole length is reported, only 16 bytes stored, and the rest gone:
  // the next receive is the next message.
  EXPECT_EQ(server->Receive(buffer, 5000), 10000u);
  EXPECT_EQ(server->Receive(buffer, 5000), 1u);
  EXPECT_EQ(buffer[0], 9);

  EXPECT_THROW(server->Receive(buffer, 20), PipeTimeout);
  // The connection still works after a time-out.
  server->Send(std::vector<uint8_t>{4, 5});
  EXPECT_EQ(client.Receive(buffer, 5000), 2u);
  EXPECT_EQ(buffer[1], 5);
}

TEST_F(PipeSocket, FailuresAreReported) {
  EXPECT_THROW(PipeConnection::Connect(R"(\\.\pipe\Nobody)"), PipeError);
  EXPECT_THROW(PipeConnection::Connect(R"(\\faraway\pipe\Srv)"), PipeError);

  std::vector<uint8_t> buffer(4);
  {
    PipeListener listener(R"(\\.\pipe\Srv)");
    PipeConnection client = PipeConnection::Connect(R"(\\.\pipe\Srv)");
    std::optional<PipeConnection> server = listener.Accept(5000);
    ASSERT_TRUE(server.has_value());
    server->Close();
    // The peer's close must end the wait with an error and not pass for an empty message.
    EXPECT_THROW(client.Receive(buffer, 5000), PipeError);
  }
  // The listener removed its socket file.
  EXPECT_THROW(PipeConnection::Connect(R"(\\.\pipe\Srv)"), PipeError);
  // Default-built and never connected, so sending on it must throw.
  PipeConnection closed;
  EXPECT_THROW(closed.Send(buffer), PipeError);
}

}  // namespace
