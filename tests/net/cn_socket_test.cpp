// tests/net/cn_socket_test.cpp: the socket object over real loopback connections:
// buffered receiving in pieces, the close that waits for the last byte, closing,
// connecting, binding, sending, the socket options and the names of both ends.
#include "net/cn_socket.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket_library.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "tests/net/socket_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::net::test {
namespace {

using ondrel::test::LoopbackListener;
using ondrel::test::LoopbackPeer;

using ReceiveTest = ConnectedTest;

TEST_F(ReceiveTest, NothingBufferedGivesZero) {
  char bytes[16];
  EXPECT_EQ(socket->Receive(bytes, sizeof bytes, 0), 0) << "no socket yet";
  Connect();
  EXPECT_EQ(socket->Receive(bytes, sizeof bytes, 0), 0);
  PumpUntilIdle();
  EXPECT_FALSE(socket->HasSeen(Event::Receive));
}

TEST_F(ReceiveTest, SmallReadsGetFurtherNotificationsUntilAllIsRead) {
  Connect();
  socket->readChunk = 10;
  const std::string payload = Payload(100);
  ASSERT_TRUE(peer.Send(payload, kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->received.size() >= payload.size(); }, kWaitMs));
  EXPECT_EQ(socket->received, payload);
  EXPECT_GE(socket->Count(Event::Receive), 10);
  for (const Notification& n : socket->notifications) EXPECT_EQ(n.error, 0);
  const int receives = socket->Count(Event::Receive);
  PumpUntilIdle();
  EXPECT_EQ(socket->Count(Event::Receive), receives) << "no notification once everything is read";
  EXPECT_EQ(socket->RecvCount(), 0);
}

TEST_F(SocketTest, ArrivalLargerThanTheBufferIsDeliveredWholeBeforeTheClose) {
  std::vector<module::ModuleExport> exports = SocketExports();
  ReplaceExport(exports, "getsockopt", reinterpret_cast<module::FARPROC>(&SmallReceiveBuffer));
  SocketModuleSwap swap(exports);
  ASSERT_TRUE(swap.IsInstalled());
  LoopbackListener listener;
  LoopbackPeer peer;
  {
    TestSocket socket;
    ASSERT_TRUE(ConnectToListener(socket, listener, peer, winsock::FD_READ | winsock::FD_CLOSE));
    ASSERT_EQ(socket.RecvCapacity(), 512);
    socket.readChunk = 100;
    std::size_t receivedAtClose = 0;
    socket.onClose = [&](TestSocket& s, int) { receivedAtClose = s.received.size(); };
    const std::string payload = Payload(20000);
    ASSERT_TRUE(peer.Send(payload, kWaitMs));
    peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return socket.HasSeen(Event::Close); }, kWaitMs));
    EXPECT_TRUE(socket.received == payload) << socket.received.size() << " bytes received";
    EXPECT_EQ(receivedAtClose, payload.size());
  }
}

using CloseTest = ConnectedTest;

TEST_F(CloseTest, DataThenCloseDeliversEveryByteBeforeOnClose) {
  Connect();
  socket->readChunk = 10;
  std::size_t receivedAtClose = 0;
  socket->onClose = [&](TestSocket& s, int) { receivedAtClose = s.received.size(); };
  const std::string payload = Payload(100);
  ASSERT_TRUE(peer.Send(payload, kWaitMs));
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Close); }, kWaitMs));
  EXPECT_EQ(receivedAtClose, payload.size());
  EXPECT_EQ(socket->received, payload);
  EXPECT_EQ(socket->notifications.back().event, Event::Close);
  EXPECT_EQ(socket->notifications.back().error, 0);
  PumpUntilIdle();
  EXPECT_EQ(socket->Count(Event::Close), 1);
}

TEST_F(CloseTest, OnCloseCarriesTheErrorOfThePeersEnd) {
  struct Case {
    const char* name;
    bool isReset;
    int expectedError;
  };
  constexpr Case kCases[] = {
      {"orderly close", false, 0},
      {"reset", true, winsock::WSAECONNRESET},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    socket = std::make_unique<TestSocket>();
    Connect();
    if (c.isReset) {
      peer.Reset();
    } else {
      peer.Close();
    }
    ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Close); }, kWaitMs));
    EXPECT_EQ(socket->notifications.back().error, c.expectedError);
  }
}

TEST_F(CloseTest, WithoutSocketIsTrueAndTwiceClosesOnce) {
  EXPECT_TRUE(socket->Close());
  ASSERT_TRUE(socket->CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
  const int open = winsock::OpenSocketCount();
  EXPECT_TRUE(socket->Close());
  EXPECT_EQ(winsock::OpenSocketCount(), open - 1);
  EXPECT_EQ(socket->SocketHandle(), winsock::INVALID_SOCKET);
  EXPECT_TRUE(socket->Close());
  EXPECT_EQ(winsock::OpenSocketCount(), open - 1);
}

TEST_F(CloseTest, NoNotificationOfAClosedSocket) {
  Connect();
  ASSERT_TRUE(peer.Send(Payload(10), kWaitMs));
  peer.Close();
  ASSERT_TRUE(socket->Close());
  const std::size_t before = socket->notifications.size();
  PumpUntilIdle();
  EXPECT_EQ(socket->notifications.size(), before);
}

using ConnectTest = SocketTest;

TEST_F(ConnectTest, UnresolvableNameFailsWithInvalidArgumentAndNoOnConnect) {
  TestSocket socket;
  ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_CONNECT | winsock::FD_CLOSE));
  EXPECT_FALSE(socket.Connect("no-such-host.invalid", 21));
  EXPECT_EQ(LastError(), winsock::WSAEINVAL);
  EXPECT_FALSE(socket.Connect(nullptr, 21));
  EXPECT_EQ(LastError(), winsock::WSAEINVAL);
  PumpUntilIdle();
  EXPECT_TRUE(socket.notifications.empty());
}

TEST_F(ConnectTest, RefusedConnectionArrivesAsOnConnectWithItsError) {
  TestSocket socket;
  ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_CONNECT | winsock::FD_CLOSE));
  EXPECT_FALSE(socket.Connect("127.0.0.1", ondrel::test::UnusedLoopbackPort()));
  EXPECT_EQ(LastError(), winsock::WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntil([&] { return socket.HasSeen(Event::Connect); }, kWaitMs));
  EXPECT_EQ(socket.notifications.front().event, Event::Connect);
  EXPECT_EQ(socket.notifications.front().error, winsock::WSAECONNREFUSED);
}

TEST_F(ConnectTest, NameIsLookedUp) {
  LoopbackListener listener;
  TestSocket socket;
  ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_CONNECT));
  if (!socket.Connect("localhost", listener.Port())) {
    EXPECT_EQ(LastError(), winsock::WSAEWOULDBLOCK);
  }
  LoopbackPeer peer = listener.Accept(kWaitMs);
  EXPECT_TRUE(peer.IsOpen());
  ASSERT_TRUE(PumpUntil([&] { return socket.HasSeen(Event::Connect); }, kWaitMs));
  EXPECT_EQ(socket.notifications.front().error, 0);
}

using BindTest = SocketTest;

TEST_F(BindTest, TakesDottedAddressesOnly) {
  struct Case {
    const char* name;
    const char* address;
    bool isBound;
    int error;  // when not bound
  };
  constexpr Case kCases[] = {
      {"dotted loopback", "127.0.0.1", true, 0},
      {"every local address", nullptr, true, 0},
      {"host name", "localhost", false, winsock::WSAEINVAL},
      {"junk", "not an address", false, winsock::WSAEINVAL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestSocket socket;
    ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
    EXPECT_EQ(socket.Bind(0, c.address), c.isBound);
    if (!c.isBound) {
      EXPECT_EQ(LastError(), c.error);
    }
  }
}

TEST_F(BindTest, FailedBindInCreateClosesTheSocketAndKeepsTheBindError) {
  LoopbackListener taken;
  struct Case {
    const char* name;
    winsock::u_short port;
    const char* address;
    int error;
  };
  const Case cases[] = {
      {"host name", 0, "localhost", winsock::WSAEINVAL},
      {"port in use", taken.Port(), "127.0.0.1", winsock::WSAEADDRINUSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSocket socket;
    const int open = winsock::OpenSocketCount();
    EXPECT_FALSE(socket.Create(c.port, winsock::SOCK_STREAM, winsock::FD_ACCEPT, c.address));
    EXPECT_EQ(LastError(), c.error);
    EXPECT_EQ(socket.SocketHandle(), winsock::INVALID_SOCKET);
    EXPECT_EQ(winsock::OpenSocketCount(), open);
  }
}

TEST_F(BindTest, CreateReplacesAnEarlierSocket) {
  TestSocket socket;
  ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
  const int open = winsock::OpenSocketCount();
  const winsock::SOCKET first = socket.SocketHandle();
  ASSERT_TRUE(socket.Create(0, winsock::SOCK_STREAM, winsock::FD_READ, "127.0.0.1"));
  EXPECT_NE(socket.SocketHandle(), first);
  EXPECT_EQ(winsock::OpenSocketCount(), open);
}

using NamesTest = ConnectedTest;

TEST_F(NamesTest, BothEndsAsDottedTextAndHostOrderPort) {
  Connect();
  std::string address;
  winsock::u_short port = 0;
  ASSERT_TRUE(socket->GetPeerName(address, port));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, listener.Port());
  address.clear();
  port = 0;
  ASSERT_TRUE(socket->GetSockName(address, port));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_NE(port, 0);
}

TEST_F(NamesTest, WithoutSocketTheyFailAndLeaveTheOutputs) {
  std::string address = "unchanged";
  winsock::u_short port = 7;
  EXPECT_FALSE(socket->GetPeerName(address, port));
  EXPECT_FALSE(socket->GetSockName(address, port));
  EXPECT_EQ(address, "unchanged");
  EXPECT_EQ(port, 7);
}

TEST_F(NamesTest, LocalHostNeedsNoSocket) {
  // What the library itself says of the local host, so the test holds on any machine.
  char expectedName[kHostNameBytes] = {};
  ASSERT_EQ(winsock::gethostname(expectedName, sizeof expectedName), 0);
  const winsock::HOSTENT* entry = winsock::gethostbyname(expectedName);
  std::string name;
  std::string address;
  if (entry == nullptr || entry->h_addr_list[0] == nullptr) {
    EXPECT_FALSE(socket->GetLocalHost(name, address));
    return;
  }
  winsock::IN_ADDR first{};
  std::memcpy(&first.s_addr, entry->h_addr_list[0], sizeof first.s_addr);
  const std::string expectedAddress = winsock::inet_ntoa(first);
  ASSERT_TRUE(socket->GetLocalHost(name, address));
  EXPECT_EQ(name, expectedName);
  EXPECT_EQ(address, expectedAddress);
}

using SendTest = ConnectedTest;

TEST_F(SendTest, OneSendWhoseResultIsTheLibrarys) {
  EXPECT_EQ(socket->Send("hello", 5, 0), -1) << "no socket";
  EXPECT_EQ(LastError(), winsock::WSAENOTSOCK);
  Connect();
  EXPECT_EQ(socket->Send("hello", 5, 0), 5);
  EXPECT_EQ(peer.ReadExactly(5, kWaitMs), "hello");
}

using OptionTest = SocketTest;

TEST_F(OptionTest, NoDelayIsSetOnTheSocket) {
  TestSocket socket;
  EXPECT_FALSE(socket.SetNoDelay()) << "no socket yet";
  ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
  ASSERT_TRUE(socket.SetNoDelay());
  int value = 0;
  int length = sizeof value;
  ASSERT_EQ(winsock::getsockopt(socket.SocketHandle(), winsock::IPPROTO_TCP, winsock::TCP_NODELAY,
                                reinterpret_cast<char*>(&value), &length),
            0);
  EXPECT_NE(value, 0);
}

// The port of a connection this side closed first, which lingers in TIME_WAIT. Its
// listener chose address reuse, as the server's does, so the lingering end allows it too.
winsock::u_short LingeringPort() {
  TestSocket server;
  std::string address;
  winsock::u_short port = 0;
  if (!server.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT) || !server.SetReuseAddress() ||
      !server.Bind(0, "127.0.0.1") || !server.Listen(1) || !server.GetSockName(address, port)) {
    return 0;
  }
  LoopbackPeer peer = LoopbackPeer::Connect(port, kWaitMs);
  if (!peer.IsOpen() || !PumpUntil([&] { return server.HasSeen(Event::Accept); }, kWaitMs)) return 0;
  if (!server.Accept(server, nullptr, nullptr) || !server.Close()) return 0;
  // The peer's own close, once it has read the end, completes the handshake into TIME_WAIT.
  return peer.WaitForClose(kWaitMs) ? port : 0;
}

TEST_F(OptionTest, ReuseAddressBindsAPortThatLingersButNotOneThatListens) {
  TestSocket socket;
  EXPECT_FALSE(socket.SetReuseAddress()) << "no socket yet";
  const winsock::u_short lingering = LingeringPort();
  ASSERT_NE(lingering, 0);

  TestSocket plain;
  ASSERT_TRUE(plain.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
  EXPECT_FALSE(plain.Bind(lingering, "127.0.0.1")) << "without the option the port is taken";
  EXPECT_EQ(LastError(), winsock::WSAEADDRINUSE);

  ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
  ASSERT_TRUE(socket.SetReuseAddress());
  int value = 0;
  int length = sizeof value;
  ASSERT_EQ(winsock::getsockopt(socket.SocketHandle(), winsock::SOL_SOCKET, winsock::SO_REUSEADDR,
                                reinterpret_cast<char*>(&value), &length),
            0);
  EXPECT_NE(value, 0);
  EXPECT_TRUE(socket.Bind(lingering, "127.0.0.1"));

  LoopbackListener taken;
  TestSocket other;
  ASSERT_TRUE(other.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
  ASSERT_TRUE(other.SetReuseAddress());
  EXPECT_FALSE(other.Bind(taken.Port(), "127.0.0.1")) << "a listening port stays refused";
  EXPECT_EQ(LastError(), winsock::WSAEADDRINUSE);
}

TEST_F(OptionTest, ReusePortLetsSocketsListenTogetherOnlyWhenEachChoseIt) {
  TestSocket first;
  EXPECT_FALSE(first.SetReusePort()) << "no socket yet";
  // The first binds alone and opens the port afterwards, so its bind was refused had
  // anyone held the port; the second joins it by choosing sharing before its bind.
  ASSERT_TRUE(first.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
  ASSERT_TRUE(first.Bind(0, "127.0.0.1"));
  ASSERT_TRUE(first.SetReusePort());
  ASSERT_TRUE(first.Listen(8));
  std::string address;
  winsock::u_short port = 0;
  ASSERT_TRUE(first.GetSockName(address, port));
  int value = 0;
  int length = sizeof value;
  ASSERT_EQ(winsock::getsockopt(first.SocketHandle(), winsock::SOL_SOCKET, winsock::SO_REUSEPORT,
                                reinterpret_cast<char*>(&value), &length),
            0);
  EXPECT_NE(value, 0);

  TestSocket second;
  ASSERT_TRUE(second.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
  ASSERT_TRUE(second.SetReusePort());
  EXPECT_TRUE(second.Bind(port, "127.0.0.1"));
  EXPECT_TRUE(second.Listen(8));

  TestSocket plain;
  ASSERT_TRUE(plain.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
  EXPECT_FALSE(plain.Bind(port, "127.0.0.1")) << "a socket that did not choose it is refused";
  EXPECT_EQ(LastError(), winsock::WSAEADDRINUSE);

  // A listener that never chose sharing admits no sharer.
  LoopbackListener alone;
  TestSocket sharer;
  ASSERT_TRUE(sharer.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
  ASSERT_TRUE(sharer.SetReusePort());
  EXPECT_FALSE(sharer.Bind(alone.Port(), "127.0.0.1"));
  EXPECT_EQ(LastError(), winsock::WSAEADDRINUSE);
}

using WindowTest = SocketTest;

// A second copy of the socket code in one process (the module loaded from two paths)
// finds the window class name taken by the first; its sockets still get windows.
TEST_F(WindowTest, SocketsGetWindowsWhileAnotherCopyHoldsTheClassName) {
  // Takes effect when no socket object was made in this process before (ctest runs each
  // test in a process of its own); later in a whole-binary run the name is already ours.
  (void)msgloop::RegisterWindowClass("CNSocketWindow", &msgloop::DefWindowProc);
  TestSocket socket;
  ASSERT_NE(socket.Window(), nullptr);
  ondrel::test::LoopbackListener listener;
  LoopbackPeer peer;
  ASSERT_TRUE(ConnectToListener(socket, listener, peer, winsock::FD_READ | winsock::FD_CLOSE));
  ASSERT_TRUE(peer.Send("notified", kWaitMs));
  EXPECT_TRUE(ondrel::test::PumpUntil([&] { return socket.received == "notified"; }, kWaitMs));
}

}  // namespace
}  // namespace ondrel::net::test
