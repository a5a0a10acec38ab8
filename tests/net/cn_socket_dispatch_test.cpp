// tests/net/cn_socket_dispatch_test.cpp: the window procedure of the socket object:
// which notification each message reaches and with which error, windows without an
// object, notifications that delete their own object or pump nested, and the close
// request that waits for the last buffered byte.
#include "net/cn_socket.h"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/socket_messages.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "tests/net/socket_test_support.h"
#include "tests/support/pump_until.h"

namespace ondrel::net::test {
namespace {

msgloop::LPARAM Selection(long event, int error) {
  return static_cast<msgloop::LPARAM>((static_cast<std::uint32_t>(error) << 16) | static_cast<std::uint32_t>(event));
}

using DispatchTest = SocketTest;

TEST_F(DispatchTest, EachMessageReachesItsNotificationWithItsError) {
  struct Case {
    const char* name;
    msgloop::UINT message;
    long event;
    int error;
    std::optional<Event> expected;  // nullopt: no notification
  };
  const Case cases[] = {
      {"write", WM_SOCKET_NOTIFY, winsock::FD_WRITE, 0, Event::Send},
      {"urgent data", WM_SOCKET_NOTIFY, winsock::FD_OOB, 7, Event::OutOfBandData},
      {"accept", WM_SOCKET_NOTIFY, winsock::FD_ACCEPT, winsock::WSAENETDOWN, Event::Accept},
      {"connect", WM_SOCKET_NOTIFY, winsock::FD_CONNECT, winsock::WSAECONNREFUSED, Event::Connect},
      {"close, deferred", WM_SOCKET_NOTIFY, winsock::FD_CLOSE, winsock::WSAECONNRESET, Event::Close},
      {"read with nothing to read", WM_SOCKET_NOTIFY, winsock::FD_READ, 0, std::nullopt},
      {"unknown event", WM_SOCKET_NOTIFY, 0x40, 0, std::nullopt},
      {"more data", WM_SOCKET_MORE_DATA, 0, 0, Event::Receive},
      {"close request", WM_SOCKET_CLOSE, 0, 0, Event::Close},
      {"other message", WM_SOCKET_CLOSE + 1, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSocket socket;
    ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, 0));
    const msgloop::LPARAM lParam = c.message == WM_SOCKET_NOTIFY ? Selection(c.event, c.error) : 0;
    ASSERT_TRUE(msgloop::PostMessage(socket.Window(), c.message, socket.SocketHandle(), lParam));
    PumpUntilIdle();
    if (!c.expected) {
      EXPECT_TRUE(socket.notifications.empty());
      continue;
    }
    ASSERT_EQ(socket.notifications.size(), 1u);
    EXPECT_EQ(socket.notifications[0].event, *c.expected);
    EXPECT_EQ(socket.notifications[0].error, c.error);
  }
}

TEST_F(DispatchTest, WindowWithoutObjectIgnoresSocketMessages) {
  TestSocket registersTheClass;
  const msgloop::HWND window = msgloop::CreateWindow("CNSocketWindow", "Kestova Socket Window");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(msgloop::GetWindowUserData(window), 0);
  for (const msgloop::UINT message : {WM_SOCKET_NOTIFY, WM_SOCKET_MORE_DATA, WM_SOCKET_CLOSE}) {
    EXPECT_TRUE(msgloop::PostMessage(window, message, 0, Selection(winsock::FD_READ, 0)));
  }
  PumpUntilIdle();
  EXPECT_EQ(msgloop::QueuedMessageCount(), 0u);
  EXPECT_TRUE(msgloop::DestroyWindow(window));
  EXPECT_TRUE(registersTheClass.notifications.empty());
}

TEST_F(DispatchTest, CloseRequestComesBehindWhatIsQueued) {
  TestSocket socket;
  ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, 0));
  ASSERT_TRUE(msgloop::PostMessage(socket.Window(), WM_SOCKET_NOTIFY, socket.SocketHandle(),
                                   Selection(winsock::FD_WRITE, 0)));
  socket.RequestClose();
  ASSERT_TRUE(PumpUntil([&] { return socket.HasSeen(Event::Close); }, kWaitMs));
  ASSERT_EQ(socket.notifications.size(), 2u);
  EXPECT_EQ(socket.notifications[0].event, Event::Send);
  EXPECT_EQ(socket.notifications[1].event, Event::Close);
  EXPECT_EQ(socket.notifications[1].error, 0);
}

using DeferredCloseTest = ConnectedTest;

TEST_F(DeferredCloseTest, CloseRequestWaitsUntilEveryBufferedByteIsRead) {
  Connect();
  socket->readChunk = 0;  // the owner reads nothing when told
  const std::string payload = Payload(100);
  ASSERT_TRUE(peer.Send(payload, kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Receive); }, kWaitMs));
  ASSERT_EQ(socket->RecvCount(), 100);

  socket->RequestClose();
  PumpUntilIdle(5);
  EXPECT_FALSE(socket->HasSeen(Event::Close)) << "100 bytes are still buffered";
  EXPECT_EQ(msgloop::QueuedMessageCount(), 0u) << "the close waits for the reads without circling";

  EXPECT_EQ(socket->ReadInto(60), 60);
  PumpUntilIdle(5);
  EXPECT_FALSE(socket->HasSeen(Event::Close));
  EXPECT_EQ(socket->ReadInto(100), 40);
  ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Close); }, kWaitMs));
  EXPECT_EQ(socket->received, payload);
  EXPECT_EQ(socket->notifications.back().error, 0);
  PumpUntilIdle();
  EXPECT_EQ(socket->Count(Event::Close), 1);
}

// A notification deletes its own object; the dispatcher must not touch it afterwards,
// and what is still queued for it is dropped.
using DeleteTest = SocketTest;

TEST_F(DeleteTest, NotificationMayDeleteItsOwnObject) {
  struct Case {
    const char* name;
    Event deletingEvent;
  };
  constexpr Case kCases[] = {
      {"on connect", Event::Connect},
      {"on send", Event::Send},
      {"on receive with bytes still buffered", Event::Receive},
      {"on close", Event::Close},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ondrel::test::LoopbackListener listener;
    ondrel::test::LoopbackPeer peer;
    auto* socket = new TestSocket();
    bool isDeleted = false;
    const TestSocket::Hook deleteIt = [&isDeleted](TestSocket& self, int) {
      isDeleted = true;
      delete &self;
    };
    switch (c.deletingEvent) {
      case Event::Connect: socket->onConnect = deleteIt; break;
      case Event::Send: socket->onSend = deleteIt; break;
      case Event::Receive:
        socket->onReceive = [deleteIt](TestSocket& self, int error) {
          self.ReadInto(10);
          deleteIt(self, error);
        };
        break;
      default: socket->onClose = deleteIt; break;
    }
    const long events = winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE | winsock::FD_CONNECT;
    ASSERT_TRUE(socket->CreateUnbound(winsock::SOCK_STREAM, events));
    socket->Connect("127.0.0.1", listener.Port());
    peer = listener.Accept(kWaitMs);
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(peer.Send(Payload(100), kWaitMs));
    peer.Close();
    EXPECT_TRUE(PumpUntil([&] { return isDeleted; }, kWaitMs));
    if (!isDeleted) delete socket;
    PumpUntilIdle();
  }
}

TEST_F(DeleteTest, DeletingTheObjectDropsItsQueuedMessages) {
  auto socket = std::make_unique<TestSocket>();
  ASSERT_TRUE(socket->CreateUnbound(winsock::SOCK_STREAM, 0));
  const msgloop::HWND window = socket->Window();
  ASSERT_TRUE(msgloop::PostMessage(window, WM_SOCKET_MORE_DATA, 0, 0));
  socket->RequestClose();
  socket.reset();
  EXPECT_FALSE(msgloop::IsWindow(window));
  PumpUntilIdle();
  EXPECT_EQ(msgloop::QueuedMessageCount(), 0u);
}

using NestedPumpTest = ConnectedTest;

TEST_F(NestedPumpTest, PumpingInsideOnReceiveKeepsOrderAndDefersTheClose) {
  Connect(winsock::FD_READ | winsock::FD_CLOSE);
  const std::string payload = Payload(100);
  int depth = 0;
  int deepest = 0;
  bool sawCloseNested = false;
  socket->onReceive = [&](TestSocket& self, int) {
    self.ReadInto(10);
    if (depth > 0) return;
    ++depth;
    // Everything else arrives from inside this notification.
    PumpUntil([&] { return self.received.size() >= payload.size() && self.HasSeen(Event::Close); }, kWaitMs);
    sawCloseNested = self.HasSeen(Event::Close);
    --depth;
  };
  socket->onClose = [&](TestSocket&, int) { deepest = std::max(deepest, depth); };
  ASSERT_TRUE(peer.Send(payload, kWaitMs));
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Close); }, kWaitMs));
  EXPECT_TRUE(sawCloseNested);
  EXPECT_EQ(deepest, 1) << "the close came from the nested pump";
  EXPECT_EQ(socket->received, payload);
  EXPECT_EQ(socket->notifications.back().event, Event::Close);
  PumpUntilIdle();
  EXPECT_EQ(socket->Count(Event::Close), 1);
}

}  // namespace
}  // namespace ondrel::net::test
