// tests/support/slow_reader.cpp: the slow reader: a peer whose handshake announces a
// small window and small segments, drained a piece at a time.
#include "tests/support/slow_reader.h"

#include <chrono>

#include "platform/msgloop/message_loop.h"

namespace ondrel::test {

LoopbackPeer ConnectSlowReader(std::uint16_t port, int timeoutMs, int receiveBufferBytes,
                               int segmentBytes) {
  return LoopbackPeer::Connect(port, timeoutMs, receiveBufferBytes, segmentBytes);
}

std::string ReadSlowly(LoopbackPeer& peer, const SlowReading& reading) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(reading.timeoutMs);
  std::string received;
  // Each round reads at most one piece; the deadline bounds the rounds.
  while (!peer.SawEndOfStream() && Clock::now() < deadline) {
    received += peer.ReadSome(0, reading.pieceBytes);
    (void)msgloop::PumpMessages(reading.pauseMs);
  }
  return received;
}

}  // namespace ondrel::test
