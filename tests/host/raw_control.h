// tests/host/raw_control.h: a raw control connection to ondrel-ftpd, for the tests that
// check the exact bytes of replies: one reply read whole, one command answered, and a
// connection opened and logged in. Each line is waited for at most kReplyWaitMs, and a
// multi-line reply is read for a bounded number of lines. Test thread only.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/loopback_peer.h"

namespace ondrel::test {

constexpr int kReplyWaitMs = 5000;  // the longest a raw client waits for one line

// One reply: a single line, or a multi-line one from its "ddd-" line to the line that
// begins "ddd " with the same code (the lines between may begin with anything, a space
// included). What came, when the stream ends or a line does not come in time.
std::string ReadReply(LoopbackPeer& peer);

// Sends line with CR LF and returns its reply; "<send failed>" when it could not be sent.
std::string Command(LoopbackPeer& peer, const std::string& line);

// Connects to the server on port, expects a "220 " greeting and logs user in with
// password, expecting the 331 and 230 replies; every step that goes wrong is a test
// failure. The peer, unconnected when the connection failed.
LoopbackPeer ConnectAndLogIn(std::uint16_t port, const std::string& user,
                             const std::string& password);

}  // namespace ondrel::test
