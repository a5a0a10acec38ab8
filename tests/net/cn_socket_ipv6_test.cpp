// tests/net/cn_socket_ipv6_test.cpp: the socket object on IPv6: the family following the
// address literal, listening on ::1 and on the dual-stack "::", connecting over ::1 and
// 127.0.0.1, the names of both ends (IPv4-mapped ones as dotted text), the socket beside
// a control connection, and a library without the IPv6 text functions. Loopback only;
// the tests that need ::1 skip when this machine has none.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/socket_library.h"
#include "tests/net/socket_test_support.h"
#include "tests/support/pump_until.h"

namespace ondrel::net::test {
namespace {

using ondrel::test::LoopbackListener;
using ondrel::test::LoopbackPeer;
using ondrel::test::PumpUntil;

constexpr long kListenEvents = winsock::FD_ACCEPT | winsock::FD_CLOSE;
constexpr long kClientEvents = winsock::FD_CONNECT | winsock::FD_READ | winsock::FD_CLOSE;

struct End {
  std::string address;
  winsock::u_short port = 0;
};

End PeerOf(CNSocket& socket) {
  End end;
  EXPECT_TRUE(socket.GetPeerName(end.address, end.port));
  return end;
}

End LocalOf(CNSocket& socket) {
  End end;
  EXPECT_TRUE(socket.GetSockName(end.address, end.port));
  return end;
}

TEST_F(SocketTest, TheLiteralChoosesTheFamily) {
  TestSocket socket;
  struct Case {
    const char* address;
    int family;
  };
  constexpr Case kCases[] = {
      {"127.0.0.1", winsock::AF_INET},
      {"::1", winsock::AF_INET6},
      {"::", winsock::AF_INET6},
      {"2001:db8::7", winsock::AF_INET6},
      {"::ffff:127.0.0.1", winsock::AF_INET6},
      {nullptr, 0},
      {"", 0},
      {"localhost", 0},
      {"fe80::1%1", 0},  // a zone names one link; refused rather than bound on another
      {"[::1]", 0},
      {"255.255.255.255", 0},  // inet_addr's answer for bad text, never a bind address
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address == nullptr ? "null" : c.address);
    EXPECT_EQ(socket.LiteralFamily(c.address), c.family);
  }
}

// The tests on the IPv6 loopback.
class Ipv6SocketTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    TestSocket probe;
    if (!probe.Create(0, winsock::SOCK_STREAM, winsock::FD_ACCEPT, "::1")) {
      GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }
  }

  // A listener on address with a system-chosen port.
  std::unique_ptr<TestSocket> Listen(const char* address) {
    auto listener = std::make_unique<TestSocket>();
    EXPECT_TRUE(listener->Create(0, winsock::SOCK_STREAM, kListenEvents, address));
    EXPECT_TRUE(listener->Listen(5));
    return listener;
  }
  // A client of family connecting to host and port, once its OnConnect(0) came.
  std::unique_ptr<TestSocket> ConnectTo(int family, const char* host, winsock::u_short port) {
    auto client = std::make_unique<TestSocket>();
    EXPECT_TRUE(client->CreateUnbound(winsock::SOCK_STREAM, kClientEvents, family));
    EXPECT_FALSE(client->Connect(host, port));
    EXPECT_EQ(LastError(), winsock::WSAEWOULDBLOCK);
    EXPECT_TRUE(PumpUntil([&] { return client->HasSeen(Event::Connect); }, kWaitMs));
    EXPECT_EQ(client->notifications.empty() ? -1 : client->notifications.front().error, 0);
    return client;
  }
  // The connection waiting at listener, accepted into a new object.
  std::unique_ptr<TestSocket> AcceptFrom(TestSocket& listener) {
    EXPECT_TRUE(PumpUntil([&] { return listener.HasSeen(Event::Accept); }, kWaitMs));
    auto accepted = std::make_unique<TestSocket>();
    EXPECT_TRUE(accepted->Accept(listener, nullptr, nullptr));
    return accepted;
  }
};

TEST_F(Ipv6SocketTest, CreateBindsTheLiteralInItsFamily) {
  struct Case {
    const char* address;
    int family;
    const char* bound;
  };
  constexpr Case kCases[] = {
      {"::1", winsock::AF_INET6, "::1"},
      {"::", winsock::AF_INET6, "::"},
      {"127.0.0.1", winsock::AF_INET, "127.0.0.1"},
      {nullptr, winsock::AF_INET, "0.0.0.0"},
      {"", winsock::AF_INET, "0.0.0.0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address == nullptr ? "null" : c.address);
    TestSocket socket;
    ASSERT_TRUE(socket.Create(0, winsock::SOCK_STREAM, winsock::FD_ACCEPT, c.address));
    EXPECT_EQ(socket.AddressFamily(), c.family);
    const End local = LocalOf(socket);
    EXPECT_EQ(local.address, c.bound);
    EXPECT_NE(local.port, 0);
  }

  // Bind follows the socket's family: null is every address of it, an IPv4 literal on an
  // IPv6 socket its mapped address, an IPv6 literal on an IPv4 socket refused.
  TestSocket socket6;
  ASSERT_TRUE(socket6.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT, winsock::AF_INET6));
  ASSERT_TRUE(socket6.Bind(0, nullptr));
  EXPECT_EQ(LocalOf(socket6).address, "::");
  ASSERT_TRUE(socket6.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT, winsock::AF_INET6));
  ASSERT_TRUE(socket6.Bind(0, "127.0.0.1"));
  EXPECT_EQ(LocalOf(socket6).address, "127.0.0.1") << "bound to ::ffff:127.0.0.1, named as IPv4";
  TestSocket socket4;
  ASSERT_TRUE(socket4.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
  EXPECT_FALSE(socket4.Bind(0, "::1"));
  EXPECT_EQ(LastError(), winsock::WSAEAFNOSUPPORT);
  EXPECT_FALSE(socket4.Bind(0, "fe80::1%1"));
  EXPECT_EQ(LastError(), winsock::WSAEINVAL);
}

TEST_F(Ipv6SocketTest, ConnectsOverTheIpv6LoopbackAndNamesBothEnds) {
  auto listener = Listen("::1");
  const End listening = LocalOf(*listener);
  auto client = ConnectTo(winsock::AF_INET6, "::1", listening.port);
  auto accepted = AcceptFrom(*listener);
  EXPECT_EQ(accepted->AddressFamily(), winsock::AF_INET6) << "the listener's family";

  const End clientLocal = LocalOf(*client);
  EXPECT_EQ(clientLocal.address, "::1");
  const End clientPeer = PeerOf(*client);
  EXPECT_EQ(clientPeer.address, "::1");
  EXPECT_EQ(clientPeer.port, listening.port);
  const End acceptedPeer = PeerOf(*accepted);
  EXPECT_EQ(acceptedPeer.address, "::1");
  EXPECT_EQ(acceptedPeer.port, clientLocal.port);
  EXPECT_EQ(LocalOf(*accepted).port, listening.port);

  ASSERT_TRUE(accepted->SelectEvents(winsock::FD_READ | winsock::FD_CLOSE));
  ASSERT_EQ(client->Send("over six", 8, 0), 8);
  ASSERT_TRUE(PumpUntil([&] { return accepted->received.size() == 8; }, kWaitMs));
  EXPECT_EQ(accepted->received, "over six");

  // An IPv6 literal cannot go out of an IPv4 socket: refused before any connect starts.
  TestSocket socket4;
  ASSERT_TRUE(socket4.CreateUnbound(winsock::SOCK_STREAM, kClientEvents));
  EXPECT_FALSE(socket4.Connect("::1", listening.port));
  EXPECT_EQ(LastError(), winsock::WSAEAFNOSUPPORT);
  PumpUntilIdle();
  EXPECT_FALSE(socket4.HasSeen(Event::Connect));
}

TEST_F(Ipv6SocketTest, ADualStackListenerTakesBothFamiliesAndNamesIpv4ClientsAsIpv4) {
  auto listener = Listen("::");
  const winsock::u_short port = LocalOf(*listener).port;

  auto client4 = ConnectTo(winsock::AF_INET, "127.0.0.1", port);
  auto accepted4 = AcceptFrom(*listener);
  EXPECT_EQ(accepted4->AddressFamily(), winsock::AF_INET6);
  const End peer4 = PeerOf(*accepted4);
  EXPECT_EQ(peer4.address, "127.0.0.1") << "not ::ffff:127.0.0.1";
  EXPECT_EQ(peer4.port, LocalOf(*client4).port);
  EXPECT_EQ(LocalOf(*accepted4).address, "127.0.0.1");

  auto client6 = ConnectTo(winsock::AF_INET6, "::1", port);
  auto accepted6 = AcceptFrom(*listener);
  EXPECT_EQ(PeerOf(*accepted6).address, "::1");
  EXPECT_EQ(LocalOf(*accepted6).address, "::1");

  // A data socket made on the address each client reached (as EPSV makes it) is in the
  // family of that address's text.
  TestSocket beside4;
  ASSERT_TRUE(beside4.Create(0, winsock::SOCK_STREAM, kListenEvents, LocalOf(*accepted4).address.c_str()));
  EXPECT_EQ(beside4.AddressFamily(), winsock::AF_INET);
  EXPECT_EQ(LocalOf(beside4).address, "127.0.0.1");
  TestSocket beside6;
  ASSERT_TRUE(beside6.Create(0, winsock::SOCK_STREAM, kListenEvents, LocalOf(*accepted6).address.c_str()));
  EXPECT_EQ(beside6.AddressFamily(), winsock::AF_INET6);
  EXPECT_EQ(LocalOf(beside6).address, "::1");
}

TEST_F(Ipv6SocketTest, AcceptInPlaceAsksWithTheTextGetPeerNameGives) {
  struct Case {
    const char* name;
    int clientFamily;
    const char* clientHost;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {"IPv4 client", winsock::AF_INET, "127.0.0.1", "127.0.0.1"},
      {"IPv6 client", winsock::AF_INET6, "::1", "::1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto listener = Listen("::");
    std::string asked;
    AcceptOutcome outcome = AcceptOutcome::Failed;
    listener->onAccept = [&](TestSocket& self, int) {
      outcome = self.AcceptInPlaceIf([&](const std::string& from) {
        asked = from;
        return true;
      });
    };
    auto client = ConnectTo(c.clientFamily, c.clientHost, LocalOf(*listener).port);
    ASSERT_TRUE(PumpUntil([&] { return !asked.empty(); }, kWaitMs));
    EXPECT_EQ(outcome, AcceptOutcome::Taken);
    EXPECT_EQ(asked, c.expected);
    EXPECT_EQ(PeerOf(*listener).address, c.expected);
  }
}

TEST_F(Ipv6SocketTest, AnIpv6SocketReachesAnIpv4ListenerThroughTheMappedAddress) {
  LoopbackListener listener4;
  ASSERT_TRUE(listener4.IsOpen());
  auto client = ConnectTo(winsock::AF_INET6, "127.0.0.1", listener4.Port());
  LoopbackPeer peer = listener4.Accept(kWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  const End remote = PeerOf(*client);
  EXPECT_EQ(remote.address, "127.0.0.1");
  EXPECT_EQ(remote.port, listener4.Port());
  ASSERT_EQ(client->Send("mapped", 6, 0), 6);
  EXPECT_EQ(peer.ReadExactly(6, kWaitMs), "mapped");
}

TEST_F(SocketTest, ALibraryWithoutTheTextFunctionsBindsAndServesIpv4Alone) {
  // The entry points of Windows Sockets 1.1 alone, as an older library exports them.
  SocketModuleSwap swap(SocketExports());
  ASSERT_TRUE(swap.IsInstalled());
  {
    TestSocket socket;
    ASSERT_TRUE(socket.HasLibrary());
    EXPECT_EQ(SocketLibrary::Process().EntryPoints().inet_pton, nullptr);
    EXPECT_EQ(socket.LiteralFamily("::1"), 0) << "IPv6 text is no literal";
    EXPECT_FALSE(socket.Create(0, winsock::SOCK_STREAM, winsock::FD_ACCEPT, "::1"));
    EXPECT_EQ(LastError(), winsock::WSAEINVAL);
    ASSERT_TRUE(socket.Create(0, winsock::SOCK_STREAM, winsock::FD_ACCEPT, "127.0.0.1"));
    EXPECT_EQ(LocalOf(socket).address, "127.0.0.1");

    // An IPv6 end cannot be named without inet_ntop; the outputs stay.
    ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT, winsock::AF_INET6));
    std::string address = "unchanged";
    winsock::u_short port = 7;
    EXPECT_FALSE(socket.GetSockName(address, port));
    EXPECT_EQ(LastError(), winsock::WSAEAFNOSUPPORT);
    EXPECT_EQ(address, "unchanged");
    EXPECT_EQ(port, 7);
  }
}

}  // namespace
}  // namespace ondrel::net::test
