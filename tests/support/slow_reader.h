// tests/support/slow_reader.h: a loopback peer that drains slowly enough for the sender's
// sends to be taken in part. It connects with a small receive buffer and a small segment
// size, both set before the connection is made, and reads in small pieces with short
// pumps of the loop between them, so the server keeps meeting a nearly full send buffer.
// Every wait is bounded. Runs on the thread whose loop serves the other end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/loopback_peer.h"

namespace ondrel::test {

// The shape of a slow reader's draining.
struct SlowReading {
  std::size_t pieceBytes = 2048;  // the most one read takes
  int pauseMs = 1;                // the longest wait for loop work between reads
  int timeoutMs = 30000;          // the whole reading ends by then, finished or not
};

// Connects to 127.0.0.1:port with a receive buffer of receiveBufferBytes and segments of
// at most segmentBytes. The sender's buffer grows with its segment size, so small
// segments keep it small enough to fill many times in one transfer. An unconnected peer
// when the connection is not made within timeoutMs.
LoopbackPeer ConnectSlowReader(std::uint16_t port, int timeoutMs, int receiveBufferBytes = 4096,
                               int segmentBytes = 536);

// Reads peer until its stream ends or reading.timeoutMs passes, pumping the loop between
// reads; returns what arrived.
std::string ReadSlowly(LoopbackPeer& peer, const SlowReading& reading = SlowReading{});

}  // namespace ondrel::test
