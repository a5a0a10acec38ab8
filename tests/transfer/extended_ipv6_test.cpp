// tests/transfer/extended_ipv6_test.cpp: the data-connection commands on an IPv6 control
// connection over ::1 (EPSV and EPRT with real transfers, the address forms EPRT takes,
// PASV and PORT refused with 522) and on a dual-stack listener reached over IPv4, where
// they behave as on an IPv4 listener. The engine's listener is moved to the test's
// address after Start. Loopback only; skips where the machine has no ::1.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/transfer/loopback_ports.h"
#include "tests/transfer/transfer_commands_fixture.h"
#include "transfer/data_connection.h"

namespace ondrel::test::transfers {
namespace {

using transfer::DataConnectionOf;

constexpr std::string_view kUseIpv6 = "522 Network protocol not supported, use (2)\r\n";
constexpr std::string_view kUseIpv4 = "522 Network protocol not supported, use (1)\r\n";

class ExtendedIpv6 : public TransferTest {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    TransferTest::ConfigureEngine(made);
    made.Extensions = 1;
  }
  // The address the data connection's socket is bound to.
  static std::string DataSocketAddress() {
    std::string address;
    winsock::u_short boundPort = 0;
    if (DataConnectionOf(*Control()) == nullptr ||
        !DataConnectionOf(*Control())->GetSockName(address, boundPort)) {
      return "";
    }
    return address;
  }
};

TEST_F(ExtendedIpv6, EpsvOverIpv6ListensOnTheClientsAddressAndTransfers) {
  if (!ListenOn("::1")) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  const std::string content = PatternBytes(100000);
  WriteFileBytes(PathOf("a.bin"), content);
  auto client = ConnectAndLogIn("anna", "::1");
  EXPECT_EQ(client->Command("EPSV 1"), kUseIpv6);
  EXPECT_EQ(Control()->dataConn, nullptr);
  for (const char* command : {"EPSV 2", "EPSV"}) {
    SCOPED_TRACE(command);
    const std::string reply = client->Command(command);
    const std::uint16_t dataPort = ExtendedPassivePort(reply);
    ASSERT_NE(dataPort, 0) << reply;
    EXPECT_EQ(reply,
              "229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)\r\n");
    EXPECT_EQ(Control()->dataChannel.dataHost, "::1");
    EXPECT_EQ(DataSocketAddress(), "::1");

    LoopbackPeer data = LoopbackPeer::ConnectTo("::1", dataPort, kWaitMs);
    ASSERT_TRUE(data.IsOpen());
    EXPECT_EQ(client->Command("RETR a.bin"), kPassiveOpen);
    EXPECT_EQ(ReadToEnd(data), content);
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
  }
}

TEST_F(ExtendedIpv6, EprtOverIpv6ConnectsToTheClientOnly) {
  if (!ListenOn("::1")) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  Ipv6Listener listener;
  ASSERT_TRUE(listener.IsOpen());
  const std::string content = PatternBytes(60000);
  WriteFileBytes(PathOf("a.bin"), content);
  auto client = ConnectAndLogIn("anna", "::1");
  const std::string port6 = std::to_string(listener.Port());
  struct Case {
    const char* name;
    std::string line;
    std::string_view reply;
  };
  const Case cases[] = {
      {"IPv4 on an IPv6 connection", "EPRT |1|127.0.0.1|" + port6 + "|", kUseIpv6},
      {"protocol 3", "EPRT |3|::1|" + port6 + "|", kUseIpv6},
      {"a third party", "EPRT |2|::2|" + port6 + "|", "500 Illegal port command\r\n"},
      {"the mapped IPv4 loopback", "EPRT |2|::ffff:127.0.0.1|" + port6 + "|",
       "500 Illegal port command\r\n"},
      {"a service port", "EPRT |2|::1|21|", "500 Illegal port command\r\n"},
      {"a zone", "EPRT |2|::1%lo|" + port6 + "|", "501 Syntax error in parameters\r\n"},
      {"brackets", "EPRT |2|[::1]|" + port6 + "|", "501 Syntax error in parameters\r\n"},
      {"two runs of zeros", "EPRT |2|::1::|" + port6 + "|", "501 Syntax error in parameters\r\n"},
      {"IPv4 text as protocol 2", "EPRT |2|127.0.0.1|" + port6 + "|",
       "501 Syntax error in parameters\r\n"},
      {"a host name", "EPRT |2|localhost|" + port6 + "|", "501 Syntax error in parameters\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client->Command(c.line), c.reply);
    EXPECT_EQ(Control()->dataConn, nullptr);
  }

  // The address compares as an address, not as the text the client wrote.
  for (const char* address : {"::1", "0:0:0:0:0:0:0:1", "0::01"}) {
    SCOPED_TRACE(address);
    ASSERT_EQ(client->Command(std::string("EPRT |2|") + address + "|" + port6 + "|"),
              "200 EPRT command successful\r\n");
    EXPECT_EQ(Control()->dataChannel.dataHost, "::1");
    ASSERT_TRUE(client->Send("RETR a.bin\r\n"));
    LoopbackPeer data;
    ASSERT_TRUE(PumpUntil([&] { return (data = listener.TryAccept()).IsOpen(); }, kWaitMs));
    EXPECT_EQ(client->ReadLine(), kActiveOpen);
    EXPECT_EQ(ReadToEnd(data), content);
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
  }
}

TEST_F(ExtendedIpv6, PasvAndPortCannotCarryAnIpv6Address) {
  if (!ListenOn("::1")) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  auto client = ConnectAndLogIn("anna", "::1");
  EXPECT_EQ(client->Command("PASV"), kUseIpv6);
  EXPECT_EQ(client->Command("PORT 127,0,0,1,4,1"), kUseIpv6);
  EXPECT_EQ(client->Command("PORT"), kUseIpv6);  // refused before its argument is read
  EXPECT_EQ(Control()->dataConn, nullptr);
  // A prepared connection stays as it was.
  const std::uint16_t dataPort = ExtendedPassivePort(client->Command("EPSV"));
  ASSERT_NE(dataPort, 0);
  EXPECT_EQ(client->Command("PASV"), kUseIpv6);
  EXPECT_EQ(Control()->dataChannel.dataPort, dataPort);
  EXPECT_TRUE(Control()->dataChannel.passiveMode);
}

TEST_F(ExtendedIpv6, AnIpv4ClientOfADualStackListenerIsServedAsOnIpv4) {
  if (!ListenOn("::")) GTEST_SKIP() << "this machine has no IPv6";
  const std::string content = PatternBytes(30000);
  WriteFileBytes(PathOf("a.bin"), content);
  auto client = ConnectAndLogIn("anna", "127.0.0.1");
  EXPECT_EQ(client->Command("EPSV 2"), kUseIpv4);
  const std::uint16_t dataPort = ExtendedPassivePort(client->Command("EPSV"));
  ASSERT_NE(dataPort, 0);
  EXPECT_EQ(DataSocketAddress(), "127.0.0.1");
  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  EXPECT_EQ(client->Command("RETR a.bin"), kPassiveOpen);
  EXPECT_EQ(ReadToEnd(data), content);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);

  EXPECT_EQ(PassivePort(client->Command("PASV")) != 0, true);
  LoopbackListener listener;
  ASSERT_TRUE(listener.IsOpen());
  EXPECT_EQ(client->Command("EPRT |1|127.0.0.1|" + std::to_string(listener.Port()) + "|"),
            "200 EPRT command successful\r\n");
  ASSERT_TRUE(client->Send("RETR a.bin\r\n"));
  LoopbackPeer active;
  ASSERT_TRUE(PumpUntil([&] { return (active = listener.Accept(0)).IsOpen(); }, kWaitMs));
  EXPECT_EQ(client->ReadLine(), kActiveOpen);
  EXPECT_EQ(ReadToEnd(active), content);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
}

}  // namespace
}  // namespace ondrel::test::transfers
