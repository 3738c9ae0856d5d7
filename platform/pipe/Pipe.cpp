/*
 * Turns pipe names into socket files and carries whole messages between processes of one machine.
 * PipeSocketPath serves both ends, PipeConnection::Connect and the PipeListener constructor, so
 * one name leads both to the same file as long as they use the same pipe directory. The listener
 * has to exist before a client connects; Accept then hands out the same kind of object that
 * Connect returns. Connections and listeners own their descriptor, with -1 for none, and system
 * calls that a signal interrupts are repeated.
 */
#include "platform/pipe/Pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace tvl::pipe {

namespace {

std::mutex GDirectoryLock;
// Empty until the first read or set. The environment is looked at on the first read only, so a
// later change of the variable has no effect, and a directory set earlier keeps the variable from
// being read.
std::optional<std::string> GDirectory;

std::string ErrnoText(std::string_view What, int Errno) {
  return std::string(What) + ": " + std::strerror(Errno);
}

bool SameAsciiText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(A[i]) != lower(B[i])) return false;
  }
  return true;
}

bool IsLocalServer(std::string_view Server) {
  if (Server == ".") return true;
  char host[256] = {};
  // One byte of the zeroed buffer is held back, so the name ends in a null even when the system
  // fills all the space it is given.
  if (gethostname(host, sizeof host - 1) != 0) return false;
  return !Server.empty() && SameAsciiText(Server, host);
}

sockaddr_un AddressOf(const std::string& Path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing null as well: with the 108 bytes that Linux has here, 107
  // characters fit and 108 are refused.
  if (Path.size() >= sizeof address.sun_path) throw PipeError("The pipe path is too long: " + Path);
  std::memcpy(address.sun_path, Path.c_str(), Path.size() + 1);
  return address;
}

// Waits for the descriptor to become readable: true, or false on time-out.
bool WaitReadable(int Fd, int32_t TimeoutMs) {
  pollfd entry{Fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&entry, 1, TimeoutMs < 0 ? -1 : TimeoutMs);
    // A hang-up or an error also counts as ready, although only POLLIN is asked for; the receive
    // or accept that follows finds out which it is.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) throw PipeError(ErrnoText("Waiting on the pipe failed", errno));
  }
}

}  // namespace

std::string PipeDirectory() {
  std::lock_guard guard(GDirectoryLock);
  if (!GDirectory) {
    const char* fromEnv = std::getenv("TVL_PIPE_DIR");
    GDirectory = fromEnv != nullptr && *fromEnv != '\0' ? fromEnv : "/tmp";
  }
  // The copy is made while the lock is held, so a SetPipeDirectory in another thread cannot change
  // the text under the caller.
  return *GDirectory;
}

void SetPipeDirectory(std::string Directory) {
  std::lock_guard guard(GDirectoryLock);
  GDirectory = std::move(Directory);
}

std::optional<std::string> PipeSocketPath(std::string_view PipeName, std::string& Error) {
  // "\\server\pipe\name"; "/" is taken for "\" as well.
  std::string name(PipeName);
  for (char& c : name)
    if (c == '/') c = '\\';
  if (name.size() < 3 || name[0] != '\\' || name[1] != '\\') {
    Error = "The pipe name is malformed: " + std::string(PipeName);
    return std::nullopt;
  }
  // The search starts behind the two leading backslashes. In "\\.\pipe\sql" it finds index 3, so
  // the server is "." and the pipe name starts at 3 + 6 = 9. The middle part must be in lower
  // case.
  const size_t serverEnd = name.find('\\', 2);
  constexpr std::string_view kMiddle = "\\pipe\\";
  if (serverEnd == std::string::npos || name.compare(serverEnd, kMiddle.size(), kMiddle) != 0) {
    Error = "The pipe name is malformed: " + std::string(PipeName);
    return std::nullopt;
  }
  const std::string server = name.substr(2, serverEnd - 2);
  const std::string pipe = name.substr(serverEnd + kMiddle.size());
  // The rest has to be one plain file name: a further separator, "." or ".." would lead out of the
  // pipe directory or name the directory itself.
  if (pipe.empty() || pipe.find('\\') != std::string::npos || pipe == "." || pipe == "..") {
    Error = "The pipe name is malformed: " + std::string(PipeName);
    return std::nullopt;
  }
  if (!IsLocalServer(server)) {
    Error = "The server \"" + server + "\" cannot be reached: only this machine serves pipes";
    return std::nullopt;
  }
  return PipeDirectory() + "/" + pipe;
}

// ---------------------------------------------------------------------------

PipeConnection::PipeConnection(PipeConnection&& Other) noexcept
    : FFd(std::exchange(Other.FFd, -1)) {}

PipeConnection& PipeConnection::operator=(PipeConnection&& Other) noexcept {
  // Without this test a self-assignment would close the very descriptor that it is meant to keep.
  if (this != &Other) {
    Close();
    FFd = std::exchange(Other.FFd, -1);
  }
  return *this;
}

PipeConnection::~PipeConnection() {
  Close();
}

void PipeConnection::Close() {
  // The field becomes -1 as the descriptor is closed, so a second Close, or the destructor after
  // it, cannot close a number that the system has since given to something else.
  if (FFd >= 0) ::close(std::exchange(FFd, -1));
}

PipeConnection PipeConnection::Connect(std::string_view PipeName) {
  std::string error;
  const std::optional<std::string> path = PipeSocketPath(PipeName, error);
  if (!path) throw PipeError(error);
  const sockaddr_un address = AddressOf(*path);
  // The connection owns the socket from here on, so a throw further down closes it.
  PipeConnection connection(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!connection.IsOpen()) throw PipeError(ErrnoText("Cannot make a socket", errno));
  int rc;
  do {
    rc = ::connect(connection.FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw PipeError(ErrnoText("Cannot connect to the pipe " + *path, errno));
  return connection;
}

void PipeConnection::Send(std::span<const uint8_t> Data) {
  if (FFd < 0) throw PipeError("The pipe is not connected");
  ssize_t sent;
  do {
    // With MSG_NOSIGNAL a vanished peer gives an error here; otherwise SIGPIPE would by default
    // end the process.
    sent = ::send(FFd, Data.data(), Data.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) throw PipeError(ErrnoText("Sending on the pipe failed", errno));
  if (static_cast<size_t>(sent) != Data.size())
    throw PipeError("Could not send the pipe message. Probably because it is too long.");
}

size_t PipeConnection::Receive(std::span<uint8_t> Buffer, int32_t TimeoutMs) {
  if (FFd < 0) throw PipeError("The pipe is not connected");
  // The wait comes first because the receive below blocks without a time limit.
  if (!WaitReadable(FFd, TimeoutMs)) throw PipeTimeout("Timeout while waiting for response");
  msghdr header{};
  iovec part{Buffer.data(), Buffer.size()};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  ssize_t n;
  do {
    // MSG_TRUNC: the answer is the message's real length.
    n = ::recvmsg(FFd, &header, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw PipeError(ErrnoText("Receiving on the pipe failed", errno));
  // A closed peer reads as end of file; an empty message cannot be told from
  // it on a sequenced-packet socket, so both end the conversation.
  if (n == 0) {
    // Zero bytes count as a closed peer when the socket shows a hang-up; otherwise the answer is
    // 0, an empty message. The zero time-out makes this a look at the state without waiting.
    pollfd entry{FFd, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLRDHUP)) != 0)
      throw PipeError("The pipe was closed by the server");
  }
  // A 100-byte message read into a 64-byte buffer answers 100 with 64 bytes stored, so the caller
  // must compare the result with its buffer size before using the data.
  return static_cast<size_t>(n);
}

// ---------------------------------------------------------------------------

PipeListener::PipeListener(std::string_view PipeName) {
  std::string error;
  const std::optional<std::string> path = PipeSocketPath(PipeName, error);
  if (!path) throw PipeError(error);
  FPath = *path;
  // This can throw, so it comes before the socket is made: the destructor does not run for a
  // constructor that fails, and the descriptor would leak.
  const sockaddr_un address = AddressOf(FPath);
  FFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw PipeError(ErrnoText("Cannot make a socket", errno));
  ::unlink(FPath.c_str());  // a file left by a server that died
  if (::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(FFd, 16) != 0) {
    // Closing may overwrite errno, so the cause is kept first. The descriptor is closed by hand
    // because the destructor will not run.
    const int saved = errno;
    ::close(std::exchange(FFd, -1));
    throw PipeError(ErrnoText("Cannot serve the pipe " + FPath, saved));
  }
}

PipeListener::~PipeListener() {
  if (FFd >= 0) {
    ::close(FFd);
    ::unlink(FPath.c_str());
  }
}

std::optional<PipeConnection> PipeListener::Accept(int32_t TimeoutMs) {
  if (!WaitReadable(FFd, TimeoutMs)) return std::nullopt;
  int fd;
  do {
    // An accepted socket does not inherit the close-on-exec flag of the listening one. Without it,
    // programs started later would hold the connection open.
    fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PipeError(ErrnoText("Accepting on the pipe failed", errno));
  return PipeConnection(fd);
}

}  // namespace tvl::pipe
