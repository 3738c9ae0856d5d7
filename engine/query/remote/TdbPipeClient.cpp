/*
 * Wraps a tvl::pipe connection and turns its PipeError into ETdbPipe, so that callers have one
 * exception type to catch. The constructor only builds the name; Connect opens the pipe before
 * messages are exchanged.
 */
#include "engine/query/remote/TdbPipeClient.h"
#include "engine/core/dwUnicode.h"

#include <algorithm>
#include <limits>

namespace tdb {

TTdbClientNamedPipe::TTdbClientNamedPipe(std::u16string_view ServerName,
                                         std::u16string_view PipeName)
    : FPipeName(u"\\\\" + std::u16string(ServerName) + u"\\pipe\\" + std::u16string(PipeName)) {}

void TTdbClientNamedPipe::Connect() {
  try {
    FConnection = tvl::pipe::PipeConnection::Connect(dwUtf16ToUtf8(FPipeName));
  } catch (const tvl::pipe::PipeError& E) {
    throw ETdbPipe(dwUtf8ToUtf16(E.what()));
  }
}

void TTdbClientNamedPipe::SendBuffer(std::span<const uint8_t> Data) {
  try {
    FConnection.Send(Data);
  } catch (const tvl::pipe::PipeError& E) {
    throw ETdbPipe(dwUtf8ToUtf16(E.what()));
  }
}

int32_t TTdbClientNamedPipe::ReceiveBuffer(std::span<uint8_t> Data) {
  try {
    const size_t length = FConnection.Receive(Data, FReadTimeOut);
    // Limited before narrowing, so that a huge length cannot turn negative and look like an empty
    // message.
    return static_cast<int32_t>(std::min<size_t>(length, std::numeric_limits<int32_t>::max()));
  } catch (const tvl::pipe::PipeError& E) {
    throw ETdbPipe(dwUtf8ToUtf16(E.what()));
  }
}

}  // namespace tdb
