// tests/host/raw_control.cpp: reading replies from, and logging in, a raw control connection.
#include "tests/host/raw_control.h"

#include <gtest/gtest.h>

namespace ondrel::test {

std::string ReadReply(LoopbackPeer& peer) {
  std::string reply = peer.ReadUntil("\r\n", kReplyWaitMs);
  if (reply.size() < 4 || reply[3] != '-') return reply;
  const std::string last = reply.substr(0, 3) + " ";
  for (int lines = 0; lines < 16; ++lines) {
    const std::string line = peer.ReadUntil("\r\n", kReplyWaitMs);
    reply += line;
    if (line.empty() || line.starts_with(last)) break;
  }
  return reply;
}

std::string Command(LoopbackPeer& peer, const std::string& line) {
  if (!peer.Send(line + "\r\n", kReplyWaitMs)) return "<send failed>";
  return ReadReply(peer);
}

LoopbackPeer ConnectAndLogIn(std::uint16_t port, const std::string& user,
                             const std::string& password) {
  LoopbackPeer peer = LoopbackPeer::Connect(port, kReplyWaitMs);
  EXPECT_TRUE(peer.IsOpen()) << "no connection to port " << port;
  if (!peer.IsOpen()) return peer;
  EXPECT_TRUE(ReadReply(peer).starts_with("220 "));
  EXPECT_EQ(Command(peer, "USER " + user), "331 Password required for " + user + ".\r\n");
  EXPECT_EQ(Command(peer, "PASS " + password), "230 User " + user + " logged in.\r\n");
  return peer;
}

}  // namespace ondrel::test
