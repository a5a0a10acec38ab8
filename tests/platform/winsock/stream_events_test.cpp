// tests/platform/winsock/stream_events_test.cpp: the notifications of a connected stream
// socket: FD_READ re-enabled by recv, FD_WRITE after a would-block send, FD_CLOSE once
// for an orderly close or a reset, data before close, urgent data read inline, and
// choices that replace each other. Each socket is accepted from a real loopback peer;
// every wait is bounded.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/winsock/winsock_fixture.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::winsock::test {
namespace {

using ondrel::test::LoopbackPeer;

class StreamEvents : public WinsockTest {
 protected:
  // A connection accepted from a fresh loopback peer, with no events chosen yet.
  SOCKET AcceptPeer(int peerReceiveBufferBytes = 0) {
    const SOCKET listener = MakeListener();
    peer = LoopbackPeer::Connect(PortOf(listener), kWaitMs, peerReceiveBufferBytes);
    EXPECT_TRUE(peer.IsOpen());
    const SOCKET accepted = AcceptWaiting(listener);
    Close(listener);
    return accepted;
  }
  void Choose(SOCKET s, long events) {
    ASSERT_EQ(WSAAsyncSelect(s, sink.Window(), kNotifyMessage, events), 0);
  }
  // Pumps until exactly byteCount bytes wait on s.
  bool WaitForWaitingBytes(SOCKET s, u_long byteCount) {
    return PumpUntil([&] {
      u_long waiting = 0;
      return ioctlsocket(s, FIONREAD, &waiting) == 0 && waiting == byteCount;
    }, kWaitMs);
  }

  LoopbackPeer peer;
};

TEST_F(StreamEvents, ReadIsRaisedOnceUntilRecvAndAgainWhileDataRemains) {
  const SOCKET s = AcceptPeer();
  Choose(s, FD_READ | FD_CLOSE);
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_READ), 0) << "nothing has arrived";

  ASSERT_TRUE(peer.Send(std::string(100, 'a'), kWaitMs));
  ASSERT_TRUE(sink.WaitFor(s, FD_READ, 1));
  const int wakes = NotificationWakeCount();
  ASSERT_TRUE(peer.Send(std::string(50, 'b'), kWaitMs));
  ASSERT_TRUE(WaitForWaitingBytes(s, 150));
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_READ), 1) << "no second FD_READ before a recv";
  EXPECT_EQ(NotificationWakeCount(), wakes) << "data already reported must not wake the loop";

  char buffer[1000];
  ASSERT_EQ(recv(s, buffer, 10, 0), 10);
  ASSERT_TRUE(sink.WaitFor(s, FD_READ, 2)) << "data remains after the recv";
  ASSERT_EQ(recv(s, buffer, sizeof(buffer), 0), 140);
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_READ), 2) << "nothing remains after the second recv";

  ASSERT_TRUE(peer.Send("x", kWaitMs));
  ASSERT_TRUE(sink.WaitFor(s, FD_READ, 3)) << "new data after everything was read";
  EXPECT_EQ(sink.Count(s, FD_CLOSE), 0);
}

TEST_F(StreamEvents, WriteIsRaisedOnceConnectedAndAgainWhenABlockedSendCanGoOn) {
  const SOCKET s = AcceptPeer(4096);
  const int small = 16384;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof(small)), 0);
  Choose(s, FD_WRITE);
  ASSERT_TRUE(sink.WaitFor(s, FD_WRITE, 1)) << "a connected socket can send at once";
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_WRITE), 1) << "raised once, not while sending stays possible";

  const std::string chunk(65536, 'x');
  std::size_t total = 0;
  bool isBlocked = false;
  for (int i = 0; i < 4096 && !isBlocked; ++i) {
    const int sent = send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (sent == SOCKET_ERROR) {
      ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
      isBlocked = true;
    } else {
      total += static_cast<std::size_t>(sent);
    }
  }
  ASSERT_TRUE(isBlocked);
  const int wakes = NotificationWakeCount();
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_WRITE), 1) << "the peer has not drained anything yet";
  EXPECT_EQ(NotificationWakeCount(), wakes);

  EXPECT_EQ(peer.ReadExactly(total, kWaitMs).size(), total);
  ASSERT_TRUE(sink.WaitFor(s, FD_WRITE, 2)) << "sending is possible again";
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_WRITE), 2) << "disarmed after it was raised";
}

TEST_F(StreamEvents, SendsThatTakeTheirBytesRaiseNothingAndMissNothing) {
  const SOCKET s = AcceptPeer();
  Choose(s, FD_READ | FD_WRITE | FD_CLOSE);
  ASSERT_TRUE(sink.WaitFor(s, FD_WRITE, 1));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(send(s, "200 ok\r\n", 8, 0), 8);
  const int wakes = NotificationWakeCount();
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_WRITE), 1) << "a send that took its bytes arms nothing";
  EXPECT_EQ(NotificationWakeCount(), wakes);

  // What the peer does between sends is still reported, once each.
  ASSERT_TRUE(peer.Send("NOOP\r\n", kWaitMs));
  ASSERT_EQ(send(s, "200 ok\r\n", 8, 0), 8);
  ASSERT_TRUE(sink.WaitFor(s, FD_READ, 1));
  peer.ShutdownSend();
  ASSERT_EQ(send(s, "200 ok\r\n", 8, 0), 8);
  ASSERT_TRUE(sink.WaitFor(s, FD_CLOSE, 1));
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_READ), 1);
  EXPECT_LT(sink.IndexOf(s, FD_READ), sink.IndexOf(s, FD_CLOSE));
  char buffer[64];
  ASSERT_EQ(recv(s, buffer, sizeof(buffer), 0), 6) << "a short read: the stream is empty";
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_READ), 1) << "the end of the stream is not data";
  EXPECT_EQ(peer.ReadExactly(12 * 8, kWaitMs).size(), 12u * 8);
}

TEST_F(StreamEvents, CloseIsRaisedOnceWithTheReason) {
  struct Case {
    const char* name;
    void (*end)(LoopbackPeer&);
    int error;
  };
  const Case kCases[] = {
      {"orderly close", [](LoopbackPeer& p) { p.Close(); }, 0},
      {"reset", [](LoopbackPeer& p) { p.Reset(); }, WSAECONNRESET},
      {"half close", [](LoopbackPeer& p) { p.ShutdownSend(); }, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SOCKET s = AcceptPeer();
    Choose(s, FD_READ | FD_WRITE | FD_CLOSE);
    ASSERT_TRUE(sink.WaitFor(s, FD_WRITE, 1));
    c.end(peer);
    ASSERT_TRUE(sink.WaitFor(s, FD_CLOSE, 1));
    EXPECT_EQ(sink.ErrorOf(s, FD_CLOSE), c.error);

    const int wakes = NotificationWakeCount();
    PumpQuietly();
    EXPECT_EQ(NotificationWakeCount(), wakes) << "a closed connection must not keep waking the loop";
    char buffer[16];
    recv(s, buffer, sizeof(buffer), 0);
    PumpQuietly();
    EXPECT_EQ(sink.Count(s, FD_CLOSE), 1);
    EXPECT_EQ(sink.Count(s, FD_READ), 0) << "the end of the stream is not data";
    Close(s);
  }
}

// The system tells a reset once, to whichever call meets it first: a recv or send that
// runs into it before the loop has seen it must leave the reason for the close.
TEST_F(StreamEvents, ResetThatACallMeetsFirstStillClosesWithItsReason) {
  for (const bool isReceive : {true, false}) {
    SCOPED_TRACE(isReceive ? "recv" : "send");
    const SOCKET s = AcceptPeer();
    Choose(s, FD_READ | FD_WRITE | FD_CLOSE);
    ASSERT_TRUE(sink.WaitFor(s, FD_WRITE, 1));
    peer.Reset();
    // No pumping: the call, not the loop, is the first to meet the reset, which the
    // loopback has delivered by the time Reset returns.
    char buffer[64] = {};
    const int result = isReceive ? recv(s, buffer, sizeof(buffer), 0) : send(s, buffer, sizeof(buffer), 0);
    ASSERT_EQ(result, SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSAECONNRESET);
    ASSERT_TRUE(sink.WaitFor(s, FD_CLOSE, 1));
    EXPECT_EQ(sink.ErrorOf(s, FD_CLOSE), WSAECONNRESET);
    PumpQuietly();
    EXPECT_EQ(sink.Count(s, FD_CLOSE), 1);
    Close(s);
  }
}

TEST_F(StreamEvents, SendingGoesOnAfterThePeerHalfCloses) {
  const SOCKET s = AcceptPeer();
  Choose(s, FD_READ | FD_WRITE | FD_CLOSE);
  peer.ShutdownSend();
  ASSERT_TRUE(sink.WaitFor(s, FD_CLOSE, 1));
  ASSERT_EQ(send(s, "221 bye\r\n", 9, 0), 9);
  EXPECT_EQ(peer.ReadUntil("\r\n", kWaitMs), "221 bye\r\n");
}

TEST_F(StreamEvents, DataThatCameWithTheCloseIsReportedFirst) {
  // Arriving while watched: the read notification comes before the close.
  const SOCKET watched = AcceptPeer();
  Choose(watched, FD_READ | FD_CLOSE);
  ASSERT_TRUE(peer.Send("last words", kWaitMs));
  peer.Close();
  ASSERT_TRUE(sink.WaitFor(watched, FD_CLOSE, 1));
  ASSERT_GE(sink.IndexOf(watched, FD_READ), 0);
  EXPECT_LT(sink.IndexOf(watched, FD_READ), sink.IndexOf(watched, FD_CLOSE));
  char buffer[64];
  ASSERT_EQ(recv(watched, buffer, sizeof(buffer), 0), 10);
  EXPECT_EQ(std::string(buffer, 10), "last words");
  EXPECT_EQ(recv(watched, buffer, sizeof(buffer), 0), 0);

  // Both already there when the events are chosen: both raised at once, in that order.
  const SOCKET late = AcceptPeer();
  ASSERT_TRUE(peer.Send("tail", kWaitMs));
  peer.Close();
  ASSERT_TRUE(WaitForWaitingBytes(late, 4));
  PumpQuietly();
  const std::size_t before = sink.Notices().size();
  Choose(late, FD_READ | FD_CLOSE);
  ASSERT_TRUE(sink.WaitFor(late, FD_CLOSE, 1));
  ASSERT_EQ(sink.Notices().size(), before + 2);
  EXPECT_EQ(sink.Notices()[before].event, FD_READ);
  EXPECT_EQ(sink.Notices()[before + 1].event, FD_CLOSE);
  EXPECT_EQ(sink.Notices()[before + 1].error, 0);
}

TEST_F(StreamEvents, UrgentDataIsReadInlineAndReadingGoesOnBehindIt) {
  const SOCKET s = AcceptPeer();
  Choose(s, FD_READ | FD_OOB | FD_CLOSE);
  // The abort of a client in a hurry: the line as urgent data, then an ordinary line.
  ASSERT_TRUE(peer.SendUrgent("ABOR\r\n"));
  ASSERT_TRUE(peer.Send("NOOP\r\n", kWaitMs));
  std::string received;
  for (int reads = 1; reads <= 8 && received.size() < 12; ++reads) {
    if (!sink.WaitFor(s, FD_READ, reads)) break;
    char buffer[64];
    const int got = recv(s, buffer, sizeof(buffer), 0);
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(received, "ABOR\r\nNOOP\r\n") << "the urgent byte stays in the stream, and so does what follows";
  EXPECT_EQ(sink.Count(s, FD_OOB), 0);
}

TEST_F(StreamEvents, ALaterChoiceReplacesTheEarlierOne) {
  const SOCKET s = AcceptPeer();
  Choose(s, FD_READ);
  Choose(s, 0);
  ASSERT_TRUE(peer.Send("x", kWaitMs));
  ASSERT_TRUE(WaitForWaitingBytes(s, 1));
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_READ), 0) << "no events chosen";

  Choose(s, FD_WRITE);
  ASSERT_TRUE(sink.WaitFor(s, FD_WRITE, 1));
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_READ), 0) << "FD_READ is not part of this choice";

  Choose(s, FD_READ);
  ASSERT_TRUE(sink.WaitFor(s, FD_READ, 1)) << "waiting data is raised as soon as FD_READ is chosen";
  EXPECT_EQ(sink.Count(s, FD_WRITE), 1);
}

TEST_F(StreamEvents, ChoosingNeedsAWindowForItsEvents) {
  const SOCKET s = AcceptPeer();
  EXPECT_EQ(WSAAsyncSelect(s, nullptr, kNotifyMessage, FD_READ), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(WSAAsyncSelect(s, nullptr, 0, 0), 0);
}

}  // namespace
}  // namespace ondrel::winsock::test
