// tests/server/listen_address_test.cpp: where the engine listens and the settings of the
// extensions: the defaults, the passive range's rules, Start on ListenAddress (loopback
// only, every address, texts that are no address of this machine, IPv6 once the socket
// layer has it) and sharing a port at one address. Besides line clients, tests use raw
// knocks at addresses of 127.0.0.0/8 (and ::1), so a test can try an address the engine
// must not answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/server_engine.h"
#include "server/shared_ports.h"
#include "tests/server/engine_fixture.h"
#include "tests/support/address_probe.h"

namespace ondrel::test {
namespace {

std::string ListenerAddress(server::ServerEngine& engine) {
  std::string address;
  winsock::u_short port = 0;
  if (engine.listener == nullptr || !engine.listener->GetSockName(address, port)) return "";
  return address;
}

TEST(ServerEngineDefaults, TheExtensionsSettingsStartOff) {
  server::ServerEngine engine;
  EXPECT_EQ(engine.Extensions, 0);
  EXPECT_EQ(engine.ListenAddress, "");
  EXPECT_EQ(engine.PassivePortMin, 0);
  EXPECT_EQ(engine.PassivePortMax, 0);
  EXPECT_EQ(engine.ListeningPort(), 0);
  engine.SetExtensions(-4);
  EXPECT_EQ(engine.Extensions, 1);
  engine.SetExtensions(0);
  EXPECT_EQ(engine.Extensions, 0);
  engine.SetListenAddress(std::string(258, '1') +
                          "\xC3\xA9");  // a two-byte sequence across the limit
  EXPECT_EQ(engine.ListenAddress, std::string(258, '1'));
}

TEST(ServerEngineDefaults, APassivePortBoundIsKeptOnlyFrom0To65535) {
  struct Case {
    std::int32_t value;
    bool isKept;
  };
  constexpr Case kCases[] = {{0, true},
                             {1, true},
                             {1024, true},
                             {65535, true},
                             {-1, false},
                             {65536, false},
                             {-2147483647 - 1, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    server::ServerEngine engine;
    engine.PassivePortMin = engine.PassivePortMax = 77;
    EXPECT_EQ(engine.SetPassivePortMin(c.value), c.isKept);
    EXPECT_EQ(engine.SetPassivePortMax(c.value), c.isKept);
    EXPECT_EQ(engine.PassivePortMin, c.isKept ? c.value : 77);
    EXPECT_EQ(engine.PassivePortMax, c.isKept ? c.value : 77);
  }
}

using EveryAddressTest = EngineTest;

TEST_F(EveryAddressTest, TheDefaultListensOnEveryAddress) {
  EXPECT_EQ(ListenerAddress(*engine), "0.0.0.0");
  auto client = Connect();  // 127.0.0.1
  EXPECT_TRUE(ConnectsTo("127.0.0.2", port));
}

class LoopbackOnlyTest : public EngineTest {
 protected:
  void ConfigureEngine(server::ServerEngine& configured) override {
    configured.SetListenAddress("127.0.0.1");
  }
};

TEST_F(LoopbackOnlyTest, ListenAddressBindsThatAddressOnly) {
  EXPECT_EQ(ListenerAddress(*engine), "127.0.0.1");
  EXPECT_EQ(engine->ListeningPort(), port);
  auto client = Connect();
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
  // Another address of this machine finds nobody listening on the port.
  EXPECT_FALSE(ConnectsTo("127.0.0.2", port));
  // A restart binds the same address again, also on the same port.
  engine->Stop();
  EXPECT_EQ(engine->ListeningPort(), 0);
  engine->Port = static_cast<std::int16_t>(port);
  ASSERT_TRUE(engine->Start());
  EXPECT_EQ(ListenerAddress(*engine), "127.0.0.1");
  EXPECT_EQ(engine->ListeningPort(), port);
}

TEST_F(LoopbackOnlyTest, AnAddressThatCannotBeBoundFailsStartAndLeavesNothing) {
  engine->Stop();
  const int sockets = winsock::OpenSocketCount();
  // Names are never looked up; nor are sloppy forms of an address read.
  constexpr const char* kRefused[] = {"localhost",  "127.0.0.256", "127.1",         "127.0.0.01",
                                      " 127.0.0.1", "127.0.0.1 ",  "127.0.0.1:21",  "192.0.2.7",
                                      "::1x",       "[::1]",       "not an address"};
  for (const char* text : kRefused) {
    SCOPED_TRACE(text);
    engine->SetListenAddress(text);
    EXPECT_FALSE(engine->Start());
    EXPECT_EQ(engine->Status, 0);
    EXPECT_EQ(engine->listener, nullptr);
    EXPECT_EQ(engine->ListeningPort(), 0);
    EXPECT_EQ(winsock::OpenSocketCount(), sockets);
  }
  // Text that goes on behind a zero byte is no address either.
  engine->SetListenAddress(std::string("127.0.0.1\0junk", 14));
  EXPECT_FALSE(engine->Start());
  EXPECT_EQ(winsock::OpenSocketCount(), sockets);
  engine->SetListenAddress("");
  EXPECT_TRUE(engine->Start());
}

TEST_F(LoopbackOnlyTest, AnInvertedPassiveRangeFailsStart) {
  engine->Stop();
  ASSERT_TRUE(engine->SetPassivePortMin(40010));
  ASSERT_TRUE(engine->SetPassivePortMax(40000));
  EXPECT_FALSE(engine->Start());
  EXPECT_EQ(engine->Status, 0);
  // Either end open is no range to invert; a range of one port is in order.
  struct Case {
    std::int32_t min;
    std::int32_t max;
  };
  constexpr Case kStarting[] = {{40010, 0}, {0, 40000}, {40000, 40000}, {40000, 40010}};
  for (const Case& c : kStarting) {
    SCOPED_TRACE(std::to_string(c.min) + "-" + std::to_string(c.max));
    ASSERT_TRUE(engine->SetPassivePortMin(c.min));
    ASSERT_TRUE(engine->SetPassivePortMax(c.max));
    EXPECT_TRUE(engine->Start());
    engine->Stop();
  }
}

TEST_F(LoopbackOnlyTest, SharingEnginesShareOnlyTheirOneAddress) {
  engine->Stop();
  engine->SetSharePort(1);
  engine->Port = 0;
  ASSERT_TRUE(engine->Start());
  port = engine->ListeningPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(server::PortShare::ListenersOf(port), 1u);

  server::ServerEngine joiner(&events, &automation::ComponentConnectionMaker());
  joiner.SetSharePort(1);
  joiner.SetListenAddress("127.0.0.1");
  joiner.Port = static_cast<std::int16_t>(port);  // the kept 16 bits name the port
  ASSERT_TRUE(joiner.Start());
  EXPECT_EQ(server::PortShare::ListenersOf(port), 2u);
  EXPECT_EQ(ListenerAddress(joiner), "127.0.0.1");

  // A sharer of every address is the first of its own kind, and the port is taken.
  server::ServerEngine wider(&events, &automation::ComponentConnectionMaker());
  wider.SetSharePort(1);
  wider.Port = static_cast<std::int16_t>(port);
  EXPECT_FALSE(wider.Start());
  EXPECT_EQ(server::PortShare::ListenersOf(port), 2u);

  joiner.Stop();
  engine->Stop();
  EXPECT_EQ(server::PortShare::ListenersOf(port), 0u);
  EXPECT_TRUE(wider.Start());
  EXPECT_EQ(server::PortShare::ListenersOf(port), 1u);
}

// Skips on a machine without an IPv6 loopback; the engine then restarts on ::1.
class Ipv6LoopbackTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    if (!MachineHasIpv6Loopback()) GTEST_SKIP() << "this machine cannot listen on ::1";
    engine->Stop();
    engine->SetListenAddress("::1");
    ASSERT_TRUE(engine->Start());
    port = engine->ListeningPort();
    ASSERT_NE(port, 0);
  }
};

TEST_F(Ipv6LoopbackTest, ListenAddressTakesAnIpv6Literal) {
  EXPECT_EQ(ListenerAddress(*engine), "::1");
  EXPECT_TRUE(ConnectsTo("::1", port));
  EXPECT_FALSE(ConnectsTo("127.0.0.1", port));
}

}  // namespace
}  // namespace ondrel::test
