// The client end of the named pipe to a database server: one message sent
// whole, one message received whole, the reply awaited at most
// ReadTimeOut milliseconds. The transport is tvl::pipe (sequenced-packet
// Unix sockets); only servers on this machine are reachable.
//
// Failures raise ETdbPipe with a text for the user. A time-out leaves the
// connection open; the reply that was late may still arrive. The client
// neither retries nor reconnects. One remote session owns a client and uses
// it from one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/dwExceptions.h"
#include "platform/pipe/Pipe.h"

namespace tdb {

class ETdbPipe : public Exception {
 public:
  using Exception::Exception;
};

class TTdbClientNamedPipe {
 public:
  static constexpr int32_t kDefaultReadTimeOut = 30000;

  // The pipe "\\ServerName\pipe\PipeName"; nothing is opened yet.
  TTdbClientNamedPipe(std::u16string_view ServerName, std::u16string_view PipeName);

  const std::u16string& PipeName() const { return FPipeName; }
  int32_t ReadTimeOut() const { return FReadTimeOut; }
  void SetReadTimeOut(int32_t Value) { FReadTimeOut = Value; }
  bool Connected() const { return FConnection.IsOpen(); }

  void Connect();
  void Disconnect() { FConnection.Close(); }

  // Sends Data as one message.
  void SendBuffer(std::span<const uint8_t> Data);
  // Receives one message into Data and answers its whole length: more than
  // Data.size() when the message was longer (its rest is dropped).
  // "Timeout while waiting for response" after ReadTimeOut milliseconds.
  int32_t ReceiveBuffer(std::span<uint8_t> Data);

 private:
  std::u16string FPipeName;
  int32_t FReadTimeOut = kDefaultReadTimeOut;
  tvl::pipe::PipeConnection FConnection;
};

}  // namespace tdb
