// tests/platform/winsock/connection_events_test.cpp: the notifications of connection
// set-up: FD_ACCEPT re-raised for each waiting connection, FD_CONNECT once (success or
// refusal), accepted sockets inheriting the listener's choice until they choose their own
// window, and no notification of a closed socket, even one already queued.
#include <gtest/gtest.h>

#include "tests/platform/winsock/winsock_fixture.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::winsock::test {
namespace {

using ondrel::test::LoopbackListener;
using ondrel::test::LoopbackPeer;

class ConnectionEvents : public WinsockTest {
 protected:
  void Choose(SOCKET s, long events, UINT message = kNotifyMessage) {
    ASSERT_EQ(WSAAsyncSelect(s, sink.Window(), message, events), 0);
  }
  LoopbackPeer ConnectTo(SOCKET listener) {
    LoopbackPeer peer = LoopbackPeer::Connect(PortOf(listener), kWaitMs);
    EXPECT_TRUE(peer.IsOpen());
    return peer;
  }
  SOCKET Take(SOCKET listener) {
    const SOCKET s = accept(listener, nullptr, nullptr);
    EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
    return s;
  }
};

TEST_F(ConnectionEvents, AcceptIsRaisedAgainWhileConnectionsWait) {
  const SOCKET listener = MakeListener();
  Choose(listener, FD_ACCEPT);
  PumpQuietly();
  EXPECT_EQ(sink.Count(listener, FD_ACCEPT), 0);

  LoopbackPeer first = ConnectTo(listener);
  LoopbackPeer second = ConnectTo(listener);
  ASSERT_TRUE(sink.WaitFor(listener, FD_ACCEPT, 1));
  const int wakes = NotificationWakeCount();
  PumpQuietly();
  EXPECT_EQ(sink.Count(listener, FD_ACCEPT), 1) << "one notification until accept";
  EXPECT_EQ(NotificationWakeCount(), wakes);

  const SOCKET a = Take(listener);
  ASSERT_TRUE(sink.WaitFor(listener, FD_ACCEPT, 2)) << "a second connection still waits";
  const SOCKET b = Take(listener);
  PumpQuietly();
  EXPECT_EQ(sink.Count(listener, FD_ACCEPT), 2) << "none waits any more";
  EXPECT_EQ(accept(listener, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  LoopbackPeer third = ConnectTo(listener);
  ASSERT_TRUE(sink.WaitFor(listener, FD_ACCEPT, 3)) << "re-enabled by the failed accept as well";
  const SOCKET c = Take(listener);
  for (const SOCKET s : {a, b, c}) EXPECT_EQ(closesocket(s), 0);
}

TEST_F(ConnectionEvents, ConnectReportsSuccessOnceThenWrite) {
  LoopbackListener server;
  ASSERT_TRUE(server.IsOpen());
  const SOCKET s = MakeSocket();
  Choose(s, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE);
  SOCKADDR_IN target = LoopbackAddress(server.Port());
  ASSERT_EQ(connect(s, AsAddress(target), sizeof(target)), SOCKET_ERROR);
  ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(sink.WaitFor(s, FD_WRITE, 1));
  EXPECT_EQ(sink.ErrorOf(s, FD_CONNECT), 0);
  EXPECT_LT(sink.IndexOf(s, FD_CONNECT), sink.IndexOf(s, FD_WRITE));
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_CONNECT), 1);
  EXPECT_EQ(sink.Count(s, FD_WRITE), 1);

  EXPECT_EQ(connect(s, AsAddress(target), sizeof(target)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEISCONN);
  LoopbackPeer peer = server.Accept(kWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  ASSERT_TRUE(peer.Send("220 ready\r\n", kWaitMs));
  ASSERT_TRUE(sink.WaitFor(s, FD_READ, 1));
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_CONNECT), 1);
}

TEST_F(ConnectionEvents, ConnectToAClosedPortIsRefusedOnce) {
  const SOCKET s = MakeSocket();
  Choose(s, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE);
  SOCKADDR_IN target = LoopbackAddress(ondrel::test::UnusedLoopbackPort());
  ASSERT_EQ(connect(s, AsAddress(target), sizeof(target)), SOCKET_ERROR);
  ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(sink.WaitFor(s, FD_CONNECT, 1));
  EXPECT_EQ(sink.ErrorOf(s, FD_CONNECT), WSAECONNREFUSED);

  const int wakes = NotificationWakeCount();
  PumpQuietly();
  EXPECT_EQ(NotificationWakeCount(), wakes) << "a failed socket must not keep waking the loop";
  EXPECT_EQ(sink.Count(s, FD_CONNECT), 1);
  EXPECT_EQ(sink.Count(s, FD_WRITE), 0);
  EXPECT_EQ(sink.Count(s, FD_CLOSE), 0);

  int error = 0;
  int length = sizeof(error);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
  EXPECT_EQ(error, WSAECONNREFUSED) << "the connect error is given once more";
}

TEST_F(ConnectionEvents, AcceptedSocketInheritsTheListenersChoice) {
  const SOCKET listener = MakeListener();
  Choose(listener, FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE);
  LoopbackPeer peer = ConnectTo(listener);
  ASSERT_TRUE(peer.Send("USER anonymous\r\n", kWaitMs));
  ASSERT_TRUE(sink.WaitFor(listener, FD_ACCEPT, 1));

  SOCKADDR_IN from{};
  int fromLength = sizeof(from);
  const SOCKET s = accept(listener, AsAddress(from), &fromLength);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_TRUE(sink.WaitFor(s, FD_WRITE, 1)) << "established, so it can send at once";
  EXPECT_TRUE(sink.WaitFor(s, FD_READ, 1)) << "the peer's data is there";
  peer.Close();
  EXPECT_TRUE(sink.WaitFor(s, FD_CLOSE, 1));
  EXPECT_EQ(sink.Count(listener, FD_READ), 0);
  EXPECT_EQ(sink.Count(listener, FD_WRITE), 0);
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(ConnectionEvents, AcceptedSocketRaisesOnlyTheInheritedEvents) {
  const SOCKET listener = MakeListener();
  Choose(listener, FD_ACCEPT | FD_CLOSE);
  LoopbackPeer peer = ConnectTo(listener);
  ASSERT_TRUE(peer.Send("hello", kWaitMs));
  ASSERT_TRUE(sink.WaitFor(listener, FD_ACCEPT, 1));
  const SOCKET s = Take(listener);
  ASSERT_TRUE(PumpUntil([&] {
    u_long waiting = 0;
    return ioctlsocket(s, FIONREAD, &waiting) == 0 && waiting == 5;
  }, kWaitMs));
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_READ), 0) << "FD_READ was not chosen";
  EXPECT_EQ(sink.Count(s, FD_WRITE), 0);

  Choose(s, FD_READ | FD_CLOSE);
  EXPECT_TRUE(sink.WaitFor(s, FD_READ, 1));
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(ConnectionEvents, ACloseReportedUnderTheListenersChoiceReachesTheOwnersWindow) {
  const SOCKET listener = MakeListener();
  Choose(listener, FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE);
  LoopbackPeer peer = ConnectTo(listener);
  peer.Close();  // gone before it is even accepted
  ASSERT_TRUE(sink.WaitFor(listener, FD_ACCEPT, 1));
  const SOCKET s = Take(listener);
  ASSERT_TRUE(sink.WaitFor(s, FD_CLOSE, 1)) << "inherited: the close is told to the listener's window";

  NotificationSink owner;
  ASSERT_EQ(WSAAsyncSelect(s, owner.Window(), kNotifyMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
  EXPECT_TRUE(owner.WaitFor(s, FD_CLOSE, 1)) << "the owner's own window hears of the close as well";
  ASSERT_EQ(WSAAsyncSelect(s, owner.Window(), kNotifyMessage, FD_READ | FD_CLOSE), 0);
  PumpQuietly();
  EXPECT_EQ(owner.Count(s, FD_CLOSE), 1) << "once for each target";
  EXPECT_EQ(owner.Count(s, FD_READ), 0) << "the end of the stream is not data";
  EXPECT_EQ(sink.Count(s, FD_CLOSE), 1);
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(ConnectionEvents, ClosingTakesBackQueuedNotifications) {
  const SOCKET listener = MakeListener();
  LoopbackPeer peer = ConnectTo(listener);
  const SOCKET s = AcceptWaiting(listener);
  ASSERT_TRUE(peer.Send("data", kWaitMs));
  ASSERT_TRUE(PumpUntil([&] {
    u_long waiting = 0;
    return ioctlsocket(s, FIONREAD, &waiting) == 0 && waiting == 4;
  }, kWaitMs));

  // Choosing raises FD_READ and FD_WRITE at once: both wait in the queue, undelivered.
  // A second choice with another message queues one more under that message.
  const std::size_t queuedBefore = msgloop::QueuedMessageCount();
  Choose(s, FD_READ | FD_WRITE);
  Choose(s, FD_WRITE, kNotifyMessage + 1);
  ASSERT_EQ(msgloop::QueuedMessageCount(), queuedBefore + 3);
  Close(s);
  EXPECT_EQ(msgloop::QueuedMessageCount(), queuedBefore);

  // The same for a listener with a connection waiting.
  LoopbackPeer waiting = ConnectTo(listener);
  Choose(listener, FD_ACCEPT);
  ASSERT_EQ(msgloop::QueuedMessageCount(), queuedBefore + 1);
  Close(listener);
  EXPECT_EQ(msgloop::QueuedMessageCount(), queuedBefore);

  PumpQuietly();
  EXPECT_TRUE(sink.Notices().empty()) << "no notification of a closed socket is delivered";
}

}  // namespace
}  // namespace ondrel::winsock::test
