// tests/platform/winsock/ipv6_test.cpp: the IPv6 side of the socket library: the text
// functions inet_pton and inet_ntop, AF_INET6 sockets on ::1, a dual-stack listener on
// "::" that names its IPv4 clients by their mapped addresses, and IPV6_V6ONLY. Traffic
// stays on loopback; the socket tests skip when this machine has no ::1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/platform/winsock/winsock_fixture.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::winsock::test {
namespace {

using ondrel::test::PumpUntil;

// Sixteen bytes from text the system itself reads (the reference for the tables below).
IN6_ADDR Bytes(std::initializer_list<int> bytes) {
  IN6_ADDR address{};
  int i = 0;
  for (const int b : bytes) address.u.Byte[i++] = static_cast<std::uint8_t>(b);
  return address;
}

const IN6_ADDR kLoopback6 = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

TEST(InetPton, ReadsIpv6TextAndRefusesWhatIsNoAddress) {
  struct Case {
    const char* text;
    bool isAddress;
    IN6_ADDR expected;
  };
  const Case kCases[] = {
      {"::1", true, kLoopback6},
      {"::", true, IN6_ADDR{}},
      {"2001:db8::7", true, Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7})},
      {"2001:DB8::A", true, Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a})},
      {"1:2:3:4:5:6:7:8", true, Bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8})},
      {"::ffff:127.0.0.1", true, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1})},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", true,
       Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {"", false, {}},
      {"127.0.0.1", false, {}},
      {"1:2:3:4:5:6:7:8:9", false, {}},
      {"1::2::3", false, {}},
      {":::", false, {}},
      {"12345::1", false, {}},
      {"g::1", false, {}},
      {"fe80::1%1", false, {}},   // a scope names one link: refused, never read as another address
      {"fe80::1%lo", false, {}},
      {"[::1]", false, {}},
      {" ::1", false, {}},
      {"::1 ", false, {}},
      {"::ffff:01.2.3.4", false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    IN6_ADDR got;
    std::memset(&got, 0xee, sizeof got);
    ASSERT_EQ(inet_pton(AF_INET6, c.text, &got), c.isAddress ? 1 : 0);
    if (c.isAddress) {
      EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0);
    }
  }
}

TEST(InetPton, ReadsIpv4TextStrictlyAndRefusesOtherFamilies) {
  IN_ADDR address{};
  EXPECT_EQ(inet_pton(AF_INET, "192.168.10.200", &address), 1);
  EXPECT_EQ(address.s_addr, inet_addr("192.168.10.200"));
  EXPECT_EQ(inet_pton(AF_INET, "255.255.255.255", &address), 1) << "a real address here, unlike inet_addr";
  EXPECT_EQ(address.s_addr, 0xffffffffu);
  for (const char* bad : {"01.2.3.4", "1.2.3", "::1", "localhost", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(inet_pton(AF_INET, bad, &address), 0);
  }
  WSASetLastError(0);
  EXPECT_EQ(inet_pton(1, "::1", &address), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  EXPECT_EQ(inet_pton(AF_INET6, nullptr, &address), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(InetNtop, WritesTheShortestFormOnlyWhenItFits) {
  struct Case {
    const char* input;  // read with inet_pton
    const char* text;
  };
  constexpr Case kCases[] = {
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs, lower case
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    IN6_ADDR address{};
    ASSERT_EQ(inet_pton(AF_INET6, c.input, &address), 1);
    char buffer[INET6_ADDRSTRLEN];
    EXPECT_EQ(inet_ntop(AF_INET6, &address, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, c.text);

    // Exactly the text and its terminator fit; one byte less writes nothing.
    const std::size_t need = std::strlen(c.text) + 1;
    char exact[INET6_ADDRSTRLEN];
    EXPECT_EQ(inet_ntop(AF_INET6, &address, exact, need), exact);
    char tight[INET6_ADDRSTRLEN] = "untouched";
    WSASetLastError(0);
    EXPECT_EQ(inet_ntop(AF_INET6, &address, tight, need - 1), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSA_INVALID_PARAMETER);
    EXPECT_STREQ(tight, "untouched");
  }
}

TEST(InetNtop, WritesIpv4AndRefusesBadArguments) {
  const IN_ADDR address{inet_addr("10.0.255.7")};
  char buffer[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &address, buffer, sizeof buffer), "10.0.255.7");
  EXPECT_EQ(inet_ntop(AF_INET, &address, nullptr, 16), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSA_INVALID_PARAMETER);
  EXPECT_EQ(inet_ntop(AF_INET, &address, buffer, 0), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSA_INVALID_PARAMETER);
  EXPECT_EQ(inet_ntop(1, &address, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

// The socket tests, on an AF_INET6 loopback.
class Ipv6Sockets : public WinsockTest {
 protected:
  void SetUp() override {
    WinsockTest::SetUp();
    if (HasFatalFailure()) return;
    const SOCKET probe = socket(AF_INET6, SOCK_STREAM, 0);
    SOCKADDR_IN6 loopback = Address6(kLoopback6, 0);
    const bool isUsable = probe != INVALID_SOCKET && bind(probe, AsAddress6(loopback), sizeof loopback) == 0;
    if (probe != INVALID_SOCKET) closesocket(probe);
    if (!isUsable) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  }

  static SOCKADDR_IN6 Address6(const IN6_ADDR& address, u_short port) {
    SOCKADDR_IN6 record{};
    record.sin6_family = AF_INET6;
    record.sin6_port = htons(port);
    record.sin6_addr = address;
    return record;
  }
  static SOCKADDR* AsAddress6(SOCKADDR_IN6& record) { return reinterpret_cast<SOCKADDR*>(&record); }

  // A stream socket of AF_INET6, closed at the end unless the test closes it.
  SOCKET MakeSocket6() {
    const SOCKET s = socket(AF_INET6, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    own_.push_back(s);
    return s;
  }
  // An AF_INET6 listener bound to address with a system-chosen port.
  SOCKET Listen6(const IN6_ADDR& address) {
    const SOCKET s = MakeSocket6();
    SOCKADDR_IN6 local = Address6(address, 0);
    EXPECT_EQ(bind(s, AsAddress6(local), sizeof local), 0);
    EXPECT_EQ(listen(s, 8), 0);
    return s;
  }
  static SOCKADDR_IN6 NameOf(SOCKET s, bool isPeer) {
    SOCKADDR_IN6 record{};
    int length = sizeof record;
    EXPECT_EQ(isPeer ? getpeername(s, AsAddress6(record), &length) : getsockname(s, AsAddress6(record), &length), 0);
    EXPECT_EQ(length, static_cast<int>(sizeof(SOCKADDR_IN6)));
    return record;
  }
  static std::string Text(const SOCKADDR_IN6& record) {
    char buffer[INET6_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET6, &record.sin6_addr, buffer, sizeof buffer) == nullptr ? "" : buffer;
  }
  // Accepts the one connection on its way into record.
  SOCKET AcceptInto(SOCKET listener, SOCKADDR_IN6& record) {
    int length = sizeof record;
    SOCKET accepted = INVALID_SOCKET;
    EXPECT_TRUE(PumpUntil([&] {
      accepted = accept(listener, AsAddress6(record), &length);
      return accepted != INVALID_SOCKET;
    }, kWaitMs));
    EXPECT_EQ(length, static_cast<int>(sizeof(SOCKADDR_IN6)));
    own_.push_back(accepted);
    return accepted;
  }

  void TearDown() override {
    for (const SOCKET s : own_) closesocket(s);
    own_.clear();
    WinsockTest::TearDown();
  }

 private:
  std::vector<SOCKET> own_;
};

TEST_F(Ipv6Sockets, ListensConnectsAndNamesBothEndsOnTheLoopback) {
  const SOCKET listener = Listen6(kLoopback6);
  const u_short port = ntohs(NameOf(listener, false).sin6_port);
  ASSERT_NE(port, 0);
  ASSERT_EQ(WSAAsyncSelect(listener, sink.Window(), kNotifyMessage, FD_ACCEPT), 0);

  const SOCKET client = MakeSocket6();
  ASSERT_EQ(WSAAsyncSelect(client, sink.Window(), kNotifyMessage, FD_CONNECT), 0);
  SOCKADDR_IN6 target = Address6(kLoopback6, port);
  EXPECT_EQ(connect(client, AsAddress6(target), sizeof target), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(sink.WaitFor(client, FD_CONNECT));
  EXPECT_EQ(sink.ErrorOf(client, FD_CONNECT), 0);
  ASSERT_TRUE(sink.WaitFor(listener, FD_ACCEPT));

  // An IPv4-sized record has no room for the peer of an IPv6 listener; the client waits on.
  SOCKADDR_IN small{};
  int smallLength = sizeof small;
  EXPECT_EQ(accept(listener, AsAddress(small), &smallLength), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  SOCKADDR_IN6 from{};
  const SOCKET accepted = AcceptInto(listener, from);
  ASSERT_NE(accepted, INVALID_SOCKET);
  EXPECT_EQ(from.sin6_family, AF_INET6);
  EXPECT_EQ(Text(from), "::1");
  const SOCKADDR_IN6 clientLocal = NameOf(client, false);
  EXPECT_EQ(from.sin6_port, clientLocal.sin6_port);
  EXPECT_EQ(Text(clientLocal), "::1");
  EXPECT_EQ(Text(NameOf(client, true)), "::1");
  EXPECT_EQ(ntohs(NameOf(client, true).sin6_port), port);
  EXPECT_EQ(ntohs(NameOf(accepted, false).sin6_port), port);
  EXPECT_EQ(NameOf(accepted, true).sin6_port, clientLocal.sin6_port);

  // The two ends carry bytes as an IPv4 connection does.
  ASSERT_EQ(send(client, "hello", 5, 0), 5);
  char received[8] = {};
  ASSERT_TRUE(PumpUntil([&] { return recv(accepted, received, sizeof received, 0) == 5; }, kWaitMs));
  EXPECT_STREQ(received, "hello");

  int shortLength = sizeof(SOCKADDR_IN);
  SOCKADDR_IN6 room{};
  EXPECT_EQ(getpeername(accepted, AsAddress6(room), &shortLength), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(Ipv6Sockets, ADualStackListenerNamesIpv4ClientsByTheirMappedAddresses) {
  const SOCKET listener = Listen6(IN6_ADDR{});
  EXPECT_EQ(Text(NameOf(listener, false)), "::");
  const u_short port = ntohs(NameOf(listener, false).sin6_port);
  ondrel::test::LoopbackPeer peer = ondrel::test::LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(peer.IsOpen()) << "an IPv4 client reaches a listener on ::";

  SOCKADDR_IN6 from{};
  const SOCKET accepted = AcceptInto(listener, from);
  ASSERT_NE(accepted, INVALID_SOCKET);
  EXPECT_EQ(from.sin6_family, AF_INET6);
  EXPECT_EQ(Text(from), "::ffff:127.0.0.1");
  EXPECT_EQ(ntohs(from.sin6_port), peer.LocalPort());
  EXPECT_EQ(Text(NameOf(accepted, false)), "::ffff:127.0.0.1");
  EXPECT_EQ(Text(NameOf(accepted, true)), "::ffff:127.0.0.1");

  // An AF_INET6 socket connects to an IPv4 listener through the mapped address.
  const SOCKET listener4 = MakeListener();
  const SOCKET client = MakeSocket6();
  IN6_ADDR mapped{};
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped), 1);
  SOCKADDR_IN6 target = Address6(mapped, PortOf(listener4));
  EXPECT_EQ(connect(client, AsAddress6(target), sizeof target), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_NE(AcceptWaiting(listener4), INVALID_SOCKET);
}

TEST_F(Ipv6Sockets, V6OnlyKeepsAListenerOnTheAnyAddressToIpv6) {
  const SOCKET s = MakeSocket6();
  int value = -1;
  int valueLength = sizeof value;
  ASSERT_EQ(getsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&value), &valueLength), 0);
  EXPECT_EQ(value, 0) << "dual-stack from the start";
  const int on = 1;
  ASSERT_EQ(setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on), 0);
  ASSERT_EQ(getsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&value), &valueLength), 0);
  EXPECT_EQ(value, 1);
  SOCKADDR_IN6 any = Address6(IN6_ADDR{}, 0);
  ASSERT_EQ(bind(s, AsAddress6(any), sizeof any), 0);
  ASSERT_EQ(listen(s, 8), 0);
  const u_short port = ntohs(NameOf(s, false).sin6_port);
  EXPECT_FALSE(ondrel::test::LoopbackPeer::Connect(port, kWaitMs).IsOpen()) << "IPv4 is refused";

  // The option belongs to the IPv6 level of IPv6 sockets alone.
  const SOCKET socket4 = MakeSocket();
  EXPECT_EQ(getsockopt(socket4, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&value), &valueLength),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  EXPECT_EQ(setsockopt(socket4, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
}

TEST_F(Ipv6Sockets, RefusesRecordsOfTheWrongSizeOrFamily) {
  const SOCKET s = MakeSocket6();
  SOCKADDR_IN6 local = Address6(kLoopback6, 0);
  EXPECT_EQ(bind(s, AsAddress6(local), sizeof(SOCKADDR_IN)), SOCKET_ERROR) << "16 bytes cannot hold it";
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  SOCKADDR_IN internet = LoopbackAddress(0);
  EXPECT_EQ(bind(s, AsAddress(internet), sizeof internet), SOCKET_ERROR) << "an IPv4 record on an IPv6 socket";
  EXPECT_NE(WSAGetLastError(), 0);
  const SOCKET socket4 = MakeSocket();
  EXPECT_EQ(bind(socket4, AsAddress6(local), sizeof local), SOCKET_ERROR) << "an IPv6 record on an IPv4 socket";
  EXPECT_NE(WSAGetLastError(), 0);
  EXPECT_EQ(bind(s, AsAddress6(local), sizeof local), 0) << "nothing was bound by the refusals";
}

}  // namespace
}  // namespace ondrel::winsock::test
