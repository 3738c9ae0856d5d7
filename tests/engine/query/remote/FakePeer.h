// A scripted database server in a thread of the test: it accepts one
// connection on the server pipe and answers each request with what the
// script's next step gives for it (any number of messages, after a pause
// if the step asks). The requests that arrived are kept for inspection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "engine/query/remote/TdbFormatter.h"
#include "engine/query/remote/TdbRemSess.h"
#include "platform/pipe/Pipe.h"

namespace tdb::remote_test {

using Bytes = std::vector<uint8_t>;

// A message written with the formatter.
inline Bytes Message(const std::function<void(TTdbFormatter&)>& Write) {
  TdwMemoryStream stream;
  TTdbFormatter formatter(stream);
  Write(formatter);
  const auto* p = static_cast<const uint8_t*>(stream.Memory());
  return Bytes(p, p + stream.GetSize());
}

// A final reply (kind 2) echoing Code, with the values Write adds.
inline Bytes Final(int16_t Code, const std::function<void(TTdbFormatter&)>& Write = {}) {
  return Message([&](TTdbFormatter& F) {
    F.WriteInt16(2);
    F.WriteInt16(Code);
    if (Write) Write(F);
  });
}

inline Bytes FinalResult(int16_t Code, int16_t Result) {
  return Final(Code, [&](TTdbFormatter& F) { F.WriteInt16(Result); });
}

inline Bytes Progress(int16_t Code, int32_t Achieved, int32_t Total) {
  return Message([&](TTdbFormatter& F) {
    F.WriteInt16(4);
    F.WriteInt16(Code);
    F.WriteInt32(Achieved);
    F.WriteInt32(Total);
  });
}

// The code of a request (its second int16).
inline int16_t RequestCode(const Bytes& Request) {
  return Request.size() < 4 ? int16_t{-1} : static_cast<int16_t>(Request[2] | Request[3] << 8);
}

struct PeerStep {
  // The messages answering the request.
  std::function<std::vector<Bytes>(const Bytes& Request)> Answer;
  std::chrono::milliseconds Pause{0};
};

// Answers request code Code (echoed) with the int16 Result.
inline PeerStep Answer16(int16_t Result) {
  return {
      [Result](const Bytes& R) { return std::vector<Bytes>{FinalResult(RequestCode(R), Result)}; }};
}

inline PeerStep AnswerWith(std::vector<Bytes> Messages) {
  return {[Messages](const Bytes&) { return Messages; }};
}

class FakePeer {
 public:
  explicit FakePeer(std::vector<PeerStep> Steps)
      : FListener(R"(\\.\pipe\)" + dwUtf16ToUtf8(kTdbServerPipeName)),
        FSteps(std::move(Steps)),
        FThread([this] { Run(); }) {}
  ~FakePeer() {
    FStop = true;
    FThread.join();
  }

  // The requests received so far.
  std::vector<Bytes> Requests() {
    std::lock_guard guard(FLock);
    return FRequests;
  }
  std::vector<int16_t> RequestCodes() {
    std::vector<int16_t> codes;
    for (const Bytes& r : Requests())
      codes.push_back(RequestCode(r));
    return codes;
  }

 private:
  void Run() {
    std::optional<tvl::pipe::PipeConnection> connection;
    while (!FStop && !connection)
      connection = FListener.Accept(50);
    if (!connection) return;
    size_t step = 0;
    Bytes buffer(1 << 20);
    while (!FStop) {
      size_t length;
      try {
        length = connection->Receive(buffer, 50);
      } catch (const tvl::pipe::PipeTimeout&) {
        continue;
      } catch (const tvl::pipe::PipeError&) {
        return;  // the client went
      }
      const Bytes request(buffer.begin(), buffer.begin() + std::min(length, buffer.size()));
      {
        std::lock_guard guard(FLock);
        FRequests.push_back(request);
      }
      if (step >= FSteps.size()) continue;  // unscripted: silence
      const PeerStep& current = FSteps[step++];
      std::this_thread::sleep_for(current.Pause);
      try {
        for (const Bytes& message : current.Answer(request))
          connection->Send(message);
      } catch (const tvl::pipe::PipeError&) {
        return;
      }
    }
  }

  tvl::pipe::PipeListener FListener;
  std::vector<PeerStep> FSteps;
  std::mutex FLock;
  std::vector<Bytes> FRequests;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace tdb::remote_test
