// tests/automation/server_host_support.h: what the server object tests do as a host:
// start a server object on a free port it can express (Port is signed 16-bit, so the
// system's ephemeral ports are out of reach), and talk to it as a line client on
// loopback while pumping the message loop. Every wait has a deadline. Test thread only.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ondrel/ondrel.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::test {

constexpr int kReplyWaitMs = 5000;  // the longest a test waits for one reply or close

// Sets Port to candidates below 32768 and calls Start until one listens; the port, or 0
// when none of a bounded number of tries did. Spreading the first candidate by process
// keeps parallel test processes apart.
inline std::uint16_t StartOnFreePort(IOndrelObj* server) {
  constexpr int kTries = 200;
  const int first = 20000 + static_cast<int>(getpid() % 9000);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const auto port = static_cast<SHORT>(first + attempt * 7 % 12000);
    VARIANT_BOOL listening = VARIANT_FALSE;
    if (FAILED(server->put_Port(port)) || FAILED(server->Start(&listening))) return 0;
    if (listening == VARIANT_TRUE) return static_cast<std::uint16_t>(port);
  }
  return 0;
}

// A control-connection client on 127.0.0.1 that pumps the loop while it waits.
class LineClient {
 public:
  explicit LineClient(std::uint16_t port) : peer_(LoopbackPeer::Connect(port, kReplyWaitMs)) {}

  bool IsOpen() const { return peer_.IsOpen(); }

  // One reply line with its CR LF; "" when none came in time.
  std::string ReadLine(int timeoutMs = kReplyWaitMs) {
    const bool isComplete = PumpUntil(
        [&] { return TakeAvailable(), pending_.find("\r\n") != std::string::npos; }, timeoutMs);
    if (!isComplete) return std::string();
    const std::size_t end = pending_.find("\r\n") + 2;
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end);
    return line;
  }
  // Sends one command line and reads one reply line.
  std::string Command(std::string_view line) {
    if (!peer_.Send(std::string(line) + "\r\n", kReplyWaitMs)) return "<send failed>";
    return ReadLine();
  }
  bool Send(std::string_view line) { return peer_.Send(std::string(line) + "\r\n", kReplyWaitMs); }
  // Pumps until the server closed the connection.
  bool WaitForClose(int timeoutMs = kReplyWaitMs) {
    return PumpUntil([&] { return TakeAvailable(), peer_.SawEndOfStream(); }, timeoutMs);
  }

 private:
  void TakeAvailable() {
    if (peer_.SawEndOfStream()) return;
    for (int reads = 0; reads < 64; ++reads) {
      const std::string got = peer_.ReadSome(0);
      if (got.empty()) return;
      pending_ += got;
    }
  }

  LoopbackPeer peer_;
  std::string pending_;
};

}  // namespace ondrel::test
