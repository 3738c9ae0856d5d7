// Named pipes to a database server, carried by Unix domain sockets.
//
// A pipe name "\\server\pipe\name" maps to the socket file "name" in the
// pipe directory (a process-wide setting; tests point it at their temporary
// directory). Only the local machine is reachable: the server must be "."
// or this host's name (compared without regard to ASCII case); any other
// server, an empty one included, fails to connect.
//
// The sockets are of type SOCK_SEQPACKET: one send carries one whole
// message and one receive takes one whole message. A receive into a buffer
// shorter than the message keeps the buffer's worth and drops the rest, so
// what is left of a message never reads as the next one.
//
// A connection is used by one thread at a time; the directory setting is
// guarded and may be changed from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tvl::pipe {

// A failure of the transport, with a text for the user.
class PipeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A receive that found no message within its time-out.
class PipeTimeout : public PipeError {
 public:
  using PipeError::PipeError;
};

// The directory of the socket files. Initially the environment variable
// TVL_PIPE_DIR when it is set, else "/tmp".
std::string PipeDirectory();
void SetPipeDirectory(std::string Directory);

// The socket path of a pipe name "\\server\pipe\name"; nullopt with Error
// set when the name is malformed or names a server that is not this host.
std::optional<std::string> PipeSocketPath(std::string_view PipeName, std::string& Error);

// One end of an established connection. Moves only; closes on destruction.
class PipeConnection {
 public:
  PipeConnection() = default;
  explicit PipeConnection(int Fd) : FFd(Fd) {}
  PipeConnection(PipeConnection&& Other) noexcept;
  PipeConnection& operator=(PipeConnection&& Other) noexcept;
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;
  ~PipeConnection();

  // Connects to the pipe; PipeError with the reason when it cannot.
  static PipeConnection Connect(std::string_view PipeName);

  bool IsOpen() const { return FFd >= 0; }
  void Close();

  // Sends Data as one message; PipeError when it fails or is cut.
  void Send(std::span<const uint8_t> Data);
  // Waits at most TimeoutMs (negative: without limit) for one message and
  // stores its first Buffer.size() bytes. Answers the message's whole
  // length, which is larger than Buffer.size() when the rest was dropped; 0
  // for an empty message. PipeTimeout on time-out, PipeError when the peer
  // has gone or the receive fails.
  size_t Receive(std::span<uint8_t> Buffer, int32_t TimeoutMs);

 private:
  int FFd = -1;
};

// The server end: a socket file bound in the pipe directory, removed again
// on destruction.
class PipeListener {
 public:
  // PipeError when the name is refused or the socket cannot be bound.
  explicit PipeListener(std::string_view PipeName);
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;
  ~PipeListener();

  // Waits at most TimeoutMs (negative: without limit) for a client;
  // nullopt on time-out.
  std::optional<PipeConnection> Accept(int32_t TimeoutMs);
  const std::string& SocketPath() const { return FPath; }

 private:
  int FFd = -1;
  std::string FPath;
};

}  // namespace tvl::pipe
