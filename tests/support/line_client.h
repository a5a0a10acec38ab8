// tests/support/line_client.h: a client on a server's control connection over loopback
// that reads reply lines while the message loop is pumped, for every test that talks to
// a listening engine or server object. It sends bytes as given and splits what arrives
// at CR LF. Test thread only; every wait pumps the loop with a deadline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/loopback_peer.h"

namespace ondrel::test {

constexpr int kWaitMs = 5000;  // the longest a test waits for one reply or close

// Whether line (with or without its CR LF) ends a reply: it begins with three digits and
// a blank, as the last line of a multi-line reply and a one-line reply do.
bool IsLastReplyLine(std::string_view line);

class LineClient {
 public:
  explicit LineClient(std::uint16_t port, int receiveBufferBytes = 0)
      : peer_(LoopbackPeer::Connect(port, kWaitMs, receiveBufferBytes)) {}
  // A client of a loopback literal of either family ("::1"), see LoopbackPeer::ConnectTo.
  LineClient(const char* address, std::uint16_t port) : peer_(LoopbackPeer::ConnectTo(address, port, kWaitMs)) {}

  bool IsOpen() const { return peer_.IsOpen(); }
  LoopbackPeer& Peer() { return peer_; }

  // Sends bytes as they are (a command needs its own CR LF).
  bool Send(std::string_view bytes) { return peer_.Send(bytes, kWaitMs); }
  // The next line with its CR LF, pumping until it is complete; "" on time-out.
  std::string ReadLine(int timeoutMs = kWaitMs);
  // The lines of one reply, up to IsLastReplyLine's line, at most maxLines of them; stops
  // early at a time-out, with what it read.
  std::string ReadReply(int maxLines);
  // Sends one command line and reads one reply line.
  std::string Command(std::string_view line);
  // Pumps until the server closed the connection; what arrived meanwhile is kept.
  bool WaitForClose(int timeoutMs = kWaitMs);
  // Pumps for about ms and returns whatever arrived (for "nothing is sent" checks).
  std::string Collect(int ms);

 private:
  void TakeAvailable();

  LoopbackPeer peer_;
  std::string pending_;
};

}  // namespace ondrel::test
