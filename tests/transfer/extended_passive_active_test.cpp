// tests/transfer/extended_passive_active_test.cpp: EPSV and EPRT over loopback with the
// extensions on: the replies byte for byte, the passive port bound to the address the
// client reached and taking only the client, real transfers after each, EPSV ALL
// shutting out the other data-connection commands, and the malformed EPRT lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/transfer/transfer_commands_fixture.h"
#include "transfer/data_connection.h"

namespace ondrel::test::transfers {
namespace {

using transfer::DataConnectionOf;

constexpr std::string_view kSyntaxError = "501 Syntax error in parameters\r\n";
constexpr std::string_view kIllegalPort = "500 Illegal port command\r\n";
constexpr std::string_view kUseIpv4 = "522 Network protocol not supported, use (1)\r\n";

std::string EprtCommand(std::uint16_t port) {
  return "EPRT |1|127.0.0.1|" + std::to_string(port) + "|";
}

class ExtendedDataCommands : public TransferTest {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    TransferTest::ConfigureEngine(made);
    made.Extensions = 1;
  }

  // EPSV (with argument) on client: the announced port, after checking the whole reply.
  std::uint16_t Epsv(LineClient& client, const std::string& argument = "") {
    const std::string reply = client.Command(argument.empty() ? "EPSV" : "EPSV " + argument);
    const std::uint16_t dataPort = ExtendedPassivePort(reply);
    EXPECT_NE(dataPort, 0) << reply;
    EXPECT_EQ(reply,
              "229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)\r\n");
    return dataPort;
  }

  // A passive retrieval of name after EPSV: what arrived, the closing reply in closing.
  std::string RetrieveAfterEpsv(LineClient& client, const std::string& name, std::string* closing) {
    LoopbackPeer data = LoopbackPeer::Connect(Epsv(client), kWaitMs);
    EXPECT_TRUE(data.IsOpen());
    EXPECT_EQ(client.Command("RETR " + name), kPassiveOpen);
    const std::string received = ReadToEnd(data);
    *closing = client.ReadLine();
    return received;
  }
};

TEST_F(ExtendedDataCommands, EpsvListensOnTheAddressTheClientReached) {
  auto client = ConnectLoggedIn();
  for (const char* argument : {"", "1", "1  "}) {
    SCOPED_TRACE(argument);
    const std::uint16_t dataPort = Epsv(*client, argument);
    ASSERT_NE(dataPort, 0);
    EXPECT_TRUE(Control()->dataChannel.passiveMode);
    EXPECT_EQ(Control()->dataChannel.dataPort, dataPort);
    EXPECT_EQ(Control()->dataChannel.dataHost, "127.0.0.1");
    // Not every local address, as PASV binds: only the one of the control connection.
    std::string boundAddress;
    winsock::u_short boundPort = 0;
    ASSERT_TRUE(DataConnectionOf(*Control())->GetSockName(boundAddress, boundPort));
    EXPECT_EQ(boundAddress, "127.0.0.1");
    EXPECT_EQ(boundPort, dataPort);
  }
  LoopbackPeer data = LoopbackPeer::Connect(Control()->dataChannel.dataPort, kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  EXPECT_TRUE(PumpUntil([] { return !DataConnectionOf(*Control())->isListening; }, kWaitMs));
}

TEST_F(ExtendedDataCommands, EpsvArgumentsOtherThanTheConnectionsProtocol) {
  struct Case {
    const char* line;
    std::string_view reply;
  };
  const Case cases[] = {
      {"EPSV 2", kUseIpv4},      {"EPSV 3", kUseIpv4},        {"EPSV 0", kUseIpv4},
      {"EPSV x", kSyntaxError},  {"EPSV 1 2", kSyntaxError},  {"EPSV 000001", kSyntaxError},
      {"EPSV -1", kSyntaxError}, {"EPSV ALLE", kSyntaxError},
  };
  auto client = ConnectLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->Command(c.line), c.reply);
    // Nothing is prepared by a refused EPSV.
    EXPECT_EQ(Control()->dataConn, nullptr);
    EXPECT_FALSE(Control()->dataChannel.isEpsvAll);
  }
}

TEST_F(ExtendedDataCommands, EpsvAndEprtWantALogin) {
  auto client = Connect();
  EXPECT_EQ(client->Command("EPSV"), "530 Please login with USER and PASS.\r\n");
  EXPECT_EQ(client->Command("EPSV ALL"), "530 Please login with USER and PASS.\r\n");
  EXPECT_EQ(client->Command("EPRT |1|127.0.0.1|1025|"), "530 Please login with USER and PASS.\r\n");
  EXPECT_EQ(Control()->dataConn, nullptr);
  EXPECT_FALSE(Control()->dataChannel.isEpsvAll);
}

TEST_F(ExtendedDataCommands, RetrieveAndStoreAfterEpsv) {
  const std::string content = PatternBytes(300000);
  WriteFileBytes(PathOf("a.bin"), content);
  auto client = ConnectLoggedIn();
  std::string closing;
  EXPECT_EQ(RetrieveAfterEpsv(*client, "a.bin", &closing), content);
  EXPECT_EQ(closing, kTransferComplete);

  LoopbackPeer data = LoopbackPeer::Connect(Epsv(*client), kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  EXPECT_EQ(client->Command("STOR b.bin"), kPassiveOpen);
  ASSERT_TRUE(data.Send(content, kWaitMs));
  data.Close();
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  EXPECT_EQ(ReadFileBytes(PathOf("b.bin")), content);
}

TEST_F(ExtendedDataCommands, EpsvPortTakesOnlyTheClientsOwnAddress) {
  const std::string content = PatternBytes(5000);
  WriteFileBytes(PathOf("a.bin"), content);
  auto client = ConnectLoggedIn();
  const std::uint16_t dataPort = Epsv(*client);
  ASSERT_NE(dataPort, 0);
  // Another address of this machine plays the third party.
  LoopbackPeer intruder = ConnectFrom("127.0.0.2", dataPort);
  if (!intruder.IsOpen()) GTEST_SKIP() << "127.0.0.2 is not usable here";
  EXPECT_EQ(client->Command("RETR a.bin"), kPassiveOpen);
  EXPECT_EQ(ReadToEnd(intruder, false, kWaitMs), "");
  EXPECT_TRUE(intruder.SawEndOfStream());
  ASSERT_NE(DataConnectionOf(*Control()), nullptr);
  EXPECT_TRUE(DataConnectionOf(*Control())->isListening);

  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  EXPECT_EQ(ReadToEnd(data), content);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
}

TEST_F(ExtendedDataCommands, RetrieveAfterEprt) {
  const std::string content = PatternBytes(200000);
  WriteFileBytes(PathOf("a.bin"), content);
  LoopbackListener listener;
  ASSERT_TRUE(listener.IsOpen());
  auto client = ConnectLoggedIn();
  ASSERT_EQ(client->Command(EprtCommand(listener.Port())), "200 EPRT command successful\r\n");
  EXPECT_FALSE(Control()->dataChannel.passiveMode);
  EXPECT_EQ(Control()->dataChannel.dataHost, "127.0.0.1");
  EXPECT_EQ(Control()->dataChannel.dataPort, listener.Port());
  // As after PORT, the connection is made only for the transfer.
  EXPECT_FALSE(listener.Accept(0).IsOpen());

  ASSERT_TRUE(client->Send("RETR a.bin\r\n"));
  LoopbackPeer data;
  ASSERT_TRUE(PumpUntil([&] { return (data = listener.Accept(0)).IsOpen(); }, kWaitMs));
  EXPECT_EQ(client->ReadLine(), kActiveOpen);
  EXPECT_EQ(ReadToEnd(data), content);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
}

TEST_F(ExtendedDataCommands, EprtRefusesMalformedLinesOtherHostsAndServicePorts) {
  struct Case {
    const char* name;
    std::string line;
    std::string_view reply;
  };
  const std::string overlong(1000, '1');
  const Case cases[] = {
      {"wrong delimiters", "EPRT |1!127.0.0.1|2000|", kSyntaxError},
      {"a blank as delimiter", "EPRT  1 127.0.0.1 2000 ", kSyntaxError},
      {"no closing delimiter", "EPRT |1|127.0.0.1|2000", kSyntaxError},
      {"the port missing", "EPRT |1|127.0.0.1|", kSyntaxError},
      {"the address missing", "EPRT |1||2000|", kSyntaxError},
      {"the protocol missing", "EPRT ||127.0.0.1|2000|", kSyntaxError},
      {"only a delimiter", "EPRT |", kSyntaxError},
      {"PORT's numbers", "EPRT 127,0,0,1,7,208", kSyntaxError},
      {"a protocol that is no number", "EPRT |a|127.0.0.1|2000|", kSyntaxError},
      {"protocol 3", "EPRT |3|127.0.0.1|2000|", kUseIpv4},
      {"IPv6 on an IPv4 connection", "EPRT |2|::1|2000|", kUseIpv4},
      {"port 0", "EPRT |1|127.0.0.1|0|", kIllegalPort},
      {"port 1023", "EPRT |1|127.0.0.1|1023|", kIllegalPort},
      {"port 65536", "EPRT |1|127.0.0.1|65536|", kIllegalPort},
      {"a third party's address", "EPRT |1|10.0.0.7|2000|", kIllegalPort},
      {"another loopback address", "EPRT |1|127.0.0.2|2000|", kIllegalPort},
      {"the client's address with a leading zero", "EPRT |1|127.0.0.01|2000|", kSyntaxError},
      {"a short address", "EPRT |1|127.1|2000|", kSyntaxError},
      {"a host name", "EPRT |1|localhost|2000|", kSyntaxError},
      {"an IPv6 address as protocol 1", "EPRT |1|::1|2000|", kSyntaxError},
      {"an overlong address", "EPRT |1|" + overlong + "|2000|", kSyntaxError},
      {"an overlong port", "EPRT |1|127.0.0.1|" + overlong + "|", kSyntaxError},
      {"an overlong protocol", "EPRT |" + overlong + "|127.0.0.1|2000|", kSyntaxError},
      {"no argument", "EPRT", "501 Syntax error -  need more arguments\r\n"},
      {"only blanks", "EPRT    ", "501 Syntax error -  need more arguments\r\n"},
  };
  auto client = ConnectLoggedIn();
  const std::uint16_t dataPort = Epsv(*client);
  const transfer::DataConnection* const prepared = DataConnectionOf(*Control());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client->Command(c.line), c.reply);
    // A refused EPRT leaves the prepared connection as it was.
    EXPECT_EQ(DataConnectionOf(*Control()), prepared);
    EXPECT_TRUE(Control()->dataChannel.passiveMode);
    EXPECT_EQ(Control()->dataChannel.dataPort, dataPort);
  }
  // Any delimiter from 33 to 126 will do, and the blanks closing the line are dropped.
  EXPECT_EQ(client->Command("EPRT ~1~127.0.0.1~2000~  "), "200 EPRT command successful\r\n");
  EXPECT_EQ(Control()->dataChannel.dataPort, 2000);
  EXPECT_FALSE(Control()->dataChannel.passiveMode);
}

TEST_F(ExtendedDataCommands, EpsvAllLeavesOnlyEpsvForDataConnections) {
  const std::string content = PatternBytes(7000);
  WriteFileBytes(PathOf("a.bin"), content);
  LoopbackListener listener;
  ASSERT_TRUE(listener.IsOpen());
  auto client = ConnectLoggedIn();
  EXPECT_EQ(client->Command("EPSV ALL"), "200 EPSV ALL command successful\r\n");
  EXPECT_TRUE(Control()->dataChannel.isEpsvAll);
  EXPECT_EQ(client->Command("EPSV all"), "200 EPSV ALL command successful\r\n");
  EXPECT_EQ(client->Command("PASV"), "503 PASV not allowed after EPSV ALL\r\n");
  EXPECT_EQ(client->Command(PortCommand(listener.Port())),
            "503 PORT not allowed after EPSV ALL\r\n");
  EXPECT_EQ(client->Command(EprtCommand(listener.Port())),
            "503 EPRT not allowed after EPSV ALL\r\n");
  // Refused before their arguments are read.
  EXPECT_EQ(client->Command("PORT"), "503 PORT not allowed after EPSV ALL\r\n");
  EXPECT_EQ(Control()->dataConn, nullptr);

  std::string closing;
  EXPECT_EQ(RetrieveAfterEpsv(*client, "a.bin", &closing), content);
  EXPECT_EQ(closing, kTransferComplete);
  EXPECT_FALSE(listener.Accept(0).IsOpen());
}

}  // namespace
}  // namespace ondrel::test::transfers
