// tests/platform/winsock/startup_test.cpp: starting and stopping the library, calls made
// before it is started, handles, error numbers, options and socket modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tests/platform/winsock/winsock_fixture.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::winsock::test {
namespace {

TEST(WinsockStartup, GrantsVersionsFromOneOneCappedAtTwoTwo) {
  struct Case {
    WORD requested;
    int result;
    WORD granted;
  };
  constexpr Case kCases[] = {
      {0x0002, 0, 0x0002},                   // 2.0, what the socket object asks first
      {0x0101, 0, 0x0101},                   // 1.1
      {0x0202, 0, 0x0202},                   // 2.2
      {0x0303, 0, 0x0202},                   // 3.3: capped
      {0x0001, WSAVERNOTSUPPORTED, 0x0101},  // 1.0
      {0x0000, WSAVERNOTSUPPORTED, 0x0101},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.requested);
    WSADATA data;
    std::memset(&data, 0x5a, sizeof(data));
    EXPECT_EQ(WSAStartup(c.requested, &data), c.result);
    EXPECT_EQ(data.wVersion, c.granted);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    EXPECT_NE(std::strlen(data.szDescription), 0u);
    EXPECT_LT(std::strlen(data.szSystemStatus), sizeof(data.szSystemStatus));
    EXPECT_EQ(StartupCount(), c.result == 0 ? 1 : 0);
    if (c.result == 0) {
      EXPECT_EQ(WSACleanup(), 0);
    }
  }
}

TEST(WinsockStartup, CountsStartsAndRefusesCallsWhenNotStarted) {
  ASSERT_EQ(StartupCount(), 0);
  WSADATA data;
  ASSERT_EQ(WSAStartup(0x0101, &data), 0);
  ASSERT_EQ(WSAStartup(0x0002, &data), 0);
  EXPECT_EQ(StartupCount(), 2);
  EXPECT_EQ(WSACleanup(), 0);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET) << "one start-up is still outstanding";
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(StartupCount(), 0);

  WSASetLastError(0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  char name[256];
  u_long argument = 0;
  struct Call {
    const char* name;
    bool (*fails)(char*, u_long*);
  };
  const Call kCalls[] = {
      {"socket", [](char*, u_long*) { return socket(AF_INET, SOCK_STREAM, 0) == INVALID_SOCKET; }},
      {"closesocket", [](char*, u_long*) { return closesocket(0x100) == SOCKET_ERROR; }},
      {"ioctlsocket", [](char*, u_long* a) { return ioctlsocket(0x100, FIONREAD, a) == SOCKET_ERROR; }},
      {"WSAAsyncSelect", [](char*, u_long*) { return WSAAsyncSelect(0x100, nullptr, 0, 0) == SOCKET_ERROR; }},
      {"gethostname", [](char* n, u_long*) { return gethostname(n, 256) == SOCKET_ERROR; }},
      {"gethostbyname", [](char*, u_long*) { return gethostbyname("127.0.0.1") == nullptr; }},
      {"WSASetBlockingHook", [](char*, u_long*) { return WSASetBlockingHook(nullptr) == nullptr; }},
  };
  for (const Call& call : kCalls) {
    SCOPED_TRACE(call.name);
    WSASetLastError(0);
    EXPECT_TRUE(call.fails(name, &argument));
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  }
  // The pure conversions need no start-up.
  EXPECT_EQ(inet_addr("127.0.0.1"), htonl(0x7f000001));
  EXPECT_EQ(ntohs(htons(21)), 21);
}

TEST(WinsockStartup, LastErrorBelongsToTheThread) {
  WSASetLastError(WSAECONNRESET);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  int seenOnOtherThread = -1;
  std::thread other([&] {
    seenOnOtherThread = WSAGetLastError();
    WSASetLastError(WSAEINVAL);
  });
  other.join();
  EXPECT_EQ(seenOnOtherThread, 0);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

using WinsockSockets = WinsockTest;

TEST_F(WinsockSockets, ClosedAndUnknownHandlesAreNotSockets) {
  const SOCKET first = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(first, INVALID_SOCKET);
  EXPECT_EQ(OpenSocketCount(), 1);
  ASSERT_EQ(closesocket(first), 0);
  EXPECT_EQ(OpenSocketCount(), 0);
  const SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(second, first) << "handles are never reused";

  u_long argument = 0;
  for (const SOCKET stale : {first, SOCKET{12345}, INVALID_SOCKET}) {
    SCOPED_TRACE(stale);
    WSASetLastError(0);
    EXPECT_EQ(closesocket(stale), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    WSASetLastError(0);
    EXPECT_EQ(ioctlsocket(stale, FIONREAD, &argument), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  }
  EXPECT_EQ(closesocket(second), 0);
}

TEST_F(WinsockSockets, RefusesFamiliesAndTypesItDoesNotOffer) {
  WSASetLastError(0);
  EXPECT_EQ(socket(1, SOCK_STREAM, 0), INVALID_SOCKET);  // a local-socket request
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  EXPECT_EQ(socket(16, SOCK_STREAM, 0), INVALID_SOCKET);  // another family the library lacks
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  EXPECT_EQ(socket(AF_INET, 3, 0), INVALID_SOCKET);  // raw
  EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);
}

TEST_F(WinsockSockets, TranslatesErrorsOfBindAndConnect) {
  const SOCKET listener = MakeListener();
  SOCKADDR_IN taken = LoopbackAddress(PortOf(listener));
  const SOCKET second = MakeSocket();
  EXPECT_EQ(bind(second, AsAddress(taken), sizeof(taken)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);

  SOCKADDR_IN shortRecord = LoopbackAddress(0);
  EXPECT_EQ(bind(second, AsAddress(shortRecord), 8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  shortRecord.sin_family = 1;
  EXPECT_EQ(bind(second, AsAddress(shortRecord), sizeof(shortRecord)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  shortRecord.sin_family = AF_INET6;  // an IPv6 family in a record too short for its address
  EXPECT_EQ(bind(second, AsAddress(shortRecord), sizeof(shortRecord)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  // A non-blocking connect reports "would block" while under way.
  SOCKADDR_IN target = LoopbackAddress(PortOf(listener));
  EXPECT_EQ(connect(second, AsAddress(target), sizeof(target)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  EXPECT_EQ(accept(second, nullptr, nullptr), INVALID_SOCKET) << "not listening";
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(shutdown(listener, 7), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockSockets, ReportsBothEndsOfAConnection) {
  const SOCKET listener = MakeListener();
  ondrel::test::LoopbackPeer peer = ondrel::test::LoopbackPeer::Connect(PortOf(listener), kWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  SOCKADDR_IN from{};
  int fromLength = sizeof(from);
  SOCKET accepted = INVALID_SOCKET;
  ASSERT_TRUE(PumpUntil([&] {
    accepted = accept(listener, AsAddress(from), &fromLength);
    return accepted != INVALID_SOCKET;
  }, kWaitMs));
  EXPECT_EQ(fromLength, static_cast<int>(sizeof(SOCKADDR_IN)));
  EXPECT_EQ(from.sin_family, AF_INET);
  EXPECT_EQ(ntohs(from.sin_port), peer.LocalPort());
  EXPECT_EQ(std::string(inet_ntoa(from.sin_addr)), "127.0.0.1");

  SOCKADDR_IN remote{};
  int remoteLength = sizeof(remote);
  ASSERT_EQ(getpeername(accepted, AsAddress(remote), &remoteLength), 0);
  EXPECT_EQ(ntohs(remote.sin_port), peer.LocalPort());
  EXPECT_EQ(PortOf(accepted), PortOf(listener));
  int tooShort = 4;
  EXPECT_EQ(getpeername(accepted, AsAddress(remote), &tooShort), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(closesocket(accepted), 0);
}

TEST_F(WinsockSockets, ReusesAnAddressHeldByAConnectionOnlyWithReuseAddress) {
  // An active data connection binds a local port that an earlier connection still holds.
  const SOCKET listener = MakeListener();
  const SOCKET client = MakeSocket();
  const int yes = 1;
  ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes)), 0);
  int value = 0;
  int length = sizeof(value);
  ASSERT_EQ(getsockopt(client, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_NE(value, 0);
  SOCKADDR_IN any = LoopbackAddress(0);
  ASSERT_EQ(bind(client, AsAddress(any), sizeof(any)), 0);
  SOCKADDR_IN target = LoopbackAddress(PortOf(listener));
  connect(client, AsAddress(target), sizeof(target));
  AcceptWaiting(listener);
  SOCKADDR_IN held = LoopbackAddress(PortOf(client));

  const SOCKET plain = MakeSocket();
  EXPECT_EQ(bind(plain, AsAddress(held), sizeof(held)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  const SOCKET reusing = MakeSocket();
  ASSERT_EQ(setsockopt(reusing, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes)), 0);
  EXPECT_EQ(bind(reusing, AsAddress(held), sizeof(held)), 0);
}

TEST_F(WinsockSockets, MapsBufferSizesErrorAndUnknownOptions) {
  const SOCKET s = MakeSocket();
  int size = 0;
  int length = sizeof(size);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &length), 0);
  EXPECT_GT(size, 0);
  EXPECT_EQ(length, static_cast<int>(sizeof(int)));
  const int wanted = 32768;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&wanted), sizeof(wanted)), 0);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &length), 0);
  EXPECT_GE(size, wanted);

  int error = -1;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
  EXPECT_EQ(error, 0);

  EXPECT_EQ(getsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&size), &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  EXPECT_EQ(getsockopt(s, 1, SO_RCVBUF, reinterpret_cast<char*>(&size), &length), SOCKET_ERROR)
      << "level 1 is not the socket level here";
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  int tooShort = 2;
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &tooShort), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockSockets, CountsWaitingBytesAndNeverBlocks) {
  const SOCKET listener = MakeListener();
  ondrel::test::LoopbackPeer peer = ondrel::test::LoopbackPeer::Connect(PortOf(listener), kWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  const SOCKET s = AcceptWaiting(listener);

  char buffer[16];
  EXPECT_EQ(recv(s, buffer, sizeof(buffer), 0), SOCKET_ERROR) << "nothing has arrived";
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_TRUE(peer.Send("hello", kWaitMs));
  u_long waiting = 0;
  ASSERT_TRUE(PumpUntil([&] { return ioctlsocket(s, FIONREAD, &waiting) == 0 && waiting == 5; }, kWaitMs));
  EXPECT_EQ(recv(s, buffer, 2, 0), 2);
  ASSERT_EQ(ioctlsocket(s, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 3u);

  u_long on = 1;
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  EXPECT_EQ(ioctlsocket(s, 0x1234, &on), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // A socket that notifies cannot be made blocking.
  ASSERT_EQ(WSAAsyncSelect(s, sink.Window(), kNotifyMessage, FD_CLOSE), 0);
  u_long off = 0;
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &off), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockSockets, DatagramsCarryTheSendersAddress) {
  const SOCKET receiver = socket(AF_INET, SOCK_DGRAM, 0);
  const SOCKET sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(receiver, INVALID_SOCKET);
  ASSERT_NE(sender, INVALID_SOCKET);
  SOCKADDR_IN local = LoopbackAddress(0);
  ASSERT_EQ(bind(receiver, AsAddress(local), sizeof(local)), 0);
  ASSERT_EQ(bind(sender, AsAddress(local), sizeof(local)), 0);
  ASSERT_EQ(WSAAsyncSelect(receiver, sink.Window(), kNotifyMessage, FD_READ), 0);

  SOCKADDR_IN to = LoopbackAddress(PortOf(receiver));
  ASSERT_EQ(sendto(sender, "ping", 4, 0, AsAddress(to), sizeof(to)), 4);
  ASSERT_TRUE(sink.WaitFor(receiver, FD_READ, 1));
  char buffer[16];
  SOCKADDR_IN from{};
  int fromLength = sizeof(from);
  ASSERT_EQ(recvfrom(receiver, buffer, sizeof(buffer), 0, AsAddress(from), &fromLength), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(ntohs(from.sin_port), PortOf(sender));
  EXPECT_EQ(from.sin_addr.s_addr, htonl(0x7f000001));
  EXPECT_EQ(closesocket(sender), 0);
  EXPECT_EQ(closesocket(receiver), 0);
}

TEST_F(WinsockSockets, BlockingHookCallsAnswerWithoutBlocking) {
  EXPECT_EQ(WSAIsBlocking(), 0);
  EXPECT_EQ(WSACancelBlockingCall(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  const module::FARPROC hook = [] {};
  const module::FARPROC original = WSASetBlockingHook(hook);
  EXPECT_NE(original, nullptr);
  EXPECT_EQ(WSASetBlockingHook(original), hook);
  EXPECT_EQ(WSAUnhookBlockingHook(), 0);
}

}  // namespace
}  // namespace ondrel::winsock::test
