// tests/transfer/passive_active_test.cpp: PASV and PORT over loopback: the announced
// numbers and the port that accepts, replacing a data connection, the PORT rules, the
// active connection made only once a transfer is attached, every 425, the passive port
// refusing anyone but the client, and the ends of both connections.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/transfer/data_fixture.h"

namespace ondrel::test {
namespace {

using protocol::HandlerResult;
using transfer::AttachTransfer;
using transfer::DataConnectionOf;
using transfer::DataDirection;

// Lowers the soft descriptor limit to the lowest free descriptor, so the process can open
// no further descriptor, and restores it when it goes.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int probe = ::dup(STDERR_FILENO);
    if (probe < 0) return;
    ::close(probe);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(probe);
    isLowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  NoFreeDescriptor(const NoFreeDescriptor&) = delete;
  NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;
  ~NoFreeDescriptor() { Restore(); }

  bool IsLowered() const { return isLowered_; }
  void Restore() {
    if (isLowered_) (void)::setrlimit(RLIMIT_NOFILE, &saved_);
    isLowered_ = false;
  }

 private:
  rlimit saved_{};
  bool isLowered_ = false;
};

std::string PortCommand(std::uint16_t port) {
  return "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

TEST_F(DataTest, PasvAnnouncesTheIpSettingAndThePortThatAccepts) {
  engine->SetIP("10.0.0.7");
  client = ConnectLoggedIn();
  const std::string reply = client->Command("PASV");
  EXPECT_EQ(reply.rfind("227 Entering Passive Mode (10,0,0,7,", 0), 0u) << reply;
  EXPECT_EQ(PassiveHost(reply), "10.0.0.7");
  const std::uint16_t dataPort = PassivePort(reply);
  ASSERT_NE(dataPort, 0);
  EXPECT_TRUE(Control()->dataChannel.passiveMode);
  EXPECT_EQ(Control()->dataChannel.dataPort, dataPort);
  EXPECT_EQ(Control()->dataChannel.dataHost, "10.0.0.7");

  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  EXPECT_TRUE(PumpUntil([] { return !DataConnectionOf(*Control())->isListening; }, kWaitMs));
  EXPECT_TRUE(DataConnectionOf(*Control())->HasOpenSocket());
}

TEST_F(DataTest, SecondPasvClosesTheFirstPort) {
  client = ConnectLoggedIn();
  const std::uint16_t first = Pasv(*client);
  const std::uint16_t second = Pasv(*client);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  ASSERT_NE(first, second);
  EXPECT_FALSE(LoopbackPeer::Connect(first, kWaitMs).IsOpen());
  LoopbackPeer data = LoopbackPeer::Connect(second, kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  EXPECT_TRUE(PumpUntil([] { return !DataConnectionOf(*Control())->isListening; }, kWaitMs));
}

TEST_F(DataTest, PasvAndPortWantALogin) {
  client = std::make_unique<LineClient>(port);
  ASSERT_EQ(client->ReadLine().substr(0, 4), "220 ");
  EXPECT_EQ(client->Command("PASV"), "530 Please login with USER and PASS.\r\n");
  EXPECT_EQ(client->Command("PORT 127,0,0,1,4,1"), "530 Please login with USER and PASS.\r\n");
  EXPECT_EQ(Control()->dataConn, nullptr);
}

TEST_F(DataTest, PortTakesSixBytesNamingAnUnprivilegedPortOfTheClientsHost) {
  struct Case {
    const char* name;
    const char* line;
    const char* reply;
    std::int32_t port;  // the port noted after a 200, else -1
  };
  constexpr const char* kOk = "200 PORT command successful\r\n";
  constexpr const char* kIllegal = "500 Illegal port command\r\n";
  const Case cases[] = {
      {"the client's host", "PORT 127,0,0,1,4,1", kOk, 1025},
      {"the lowest port allowed", "PORT 127,0,0,1,4,0", kOk, 1024},
      {"the highest port", "PORT 127,0,0,1,255,255", kOk, 65535},
      {"blanks and signs before numbers", "PORT  127, 0, +0, 1, 4, 21", kOk, 1045},
      {"one below 1024", "PORT 127,0,0,1,3,255", kIllegal, -1},
      {"a service port", "PORT 127,0,0,1,0,21", kIllegal, -1},
      {"port zero", "PORT 127,0,0,1,0,0", kIllegal, -1},
      {"an address number past a byte", "PORT 383,0,0,1,4,1", kIllegal, -1},
      {"a port number past a byte", "PORT 127,0,0,1,260,2", kIllegal, -1},
      {"256 is past a byte", "PORT 127,0,0,1,4,256", kIllegal, -1},
      {"a number that wraps 32 bits", "PORT 127,0,0,1,4,4294967297", kIllegal, -1},
      {"a negative number", "PORT 127,0,0,1,4,-255", kIllegal, -1},
      {"another host", "PORT 10,0,0,7,4,1", kIllegal, -1},
      {"too few numbers", "PORT 1,2,3", "501 Syntax error in parameters\r\n", -1},
      {"a blank before a comma", "PORT 127 ,0,0,1,4,1", "501 Syntax error in parameters\r\n", -1},
      {"no digits", "PORT a,b,c,d,e,f", "501 Syntax error in parameters\r\n", -1},
  };
  client = ConnectLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control()->dataChannel.dataPort = -1;
    EXPECT_EQ(client->Command(c.line), c.reply);
    EXPECT_EQ(Control()->dataChannel.dataPort, c.port);
    if (c.port >= 0) {
      EXPECT_EQ(Control()->dataChannel.dataHost, "127.0.0.1");
      EXPECT_FALSE(Control()->dataChannel.passiveMode);
      ASSERT_NE(DataConnectionOf(*Control()), nullptr);
      EXPECT_TRUE(DataConnectionOf(*Control())->HasOpenSocket());
    }
  }
  EXPECT_EQ(client->Command("PORT").substr(0, 4), "501 ");
  EXPECT_EQ(client->Command("PORT    ").substr(0, 4), "501 ");
}

TEST_F(DataTest, PortForAnotherHostLeavesThePreparedConnection) {
  client = ConnectLoggedIn();
  const std::uint16_t dataPort = Pasv(*client);
  const transfer::DataConnection* const prepared = DataConnectionOf(*Control());
  EXPECT_EQ(client->Command("PORT 10,0,0,7,4,1"), "500 Illegal port command\r\n");
  EXPECT_EQ(DataConnectionOf(*Control()), prepared);
  EXPECT_TRUE(Control()->dataChannel.passiveMode);
  EXPECT_EQ(Control()->dataChannel.dataPort, dataPort);
  EXPECT_TRUE(LoopbackPeer::Connect(dataPort, kWaitMs).IsOpen());
}

TEST_F(DataTest, ActiveConnectionIsMadeOnlyOnceATransferIsAttached) {
  const std::string content = SampleBytes(10000);
  WriteFileBytes(PathOf("a.bin"), content);
  LoopbackListener listener;
  ASSERT_TRUE(listener.IsOpen());
  client = ConnectLoggedIn();
  ASSERT_EQ(client->Command(PortCommand(listener.Port())), "200 PORT command successful\r\n");
  EXPECT_EQ(client->Collect(100), "");
  EXPECT_FALSE(listener.Accept(0).IsOpen());

  // Image type makes no difference to the text of the active 150.
  Control()->transferMode.asciiMode = false;
  ASSERT_EQ(AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false),
            HandlerResult::Done);
  LoopbackPeer data;
  ASSERT_TRUE(PumpUntil([&] { return (data = listener.Accept(0)).IsOpen(); }, kWaitMs));
  // Port 20 where it can be had: a privileged process gets it.
  if (::geteuid() == 0) {
    EXPECT_EQ(RemotePort(data), 20);
  }
  EXPECT_EQ(client->ReadLine(), kActiveOpen);
  EXPECT_EQ(ReadToEnd(data), content);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  EXPECT_EQ(Control()->dataConn, nullptr);
}

TEST_F(DataTest, FailedActiveConnectAnswers425AndReturnsToConnected) {
  WriteFileBytes(PathOf("a.bin"), "abc");
  client = ConnectLoggedIn();
  ASSERT_EQ(client->Command(PortCommand(UnusedLoopbackPort())), "200 PORT command successful\r\n");
  // As a retrieval leaves them when it attaches its transfer.
  Control()->login.userState = FtpStateReceiving;
  ASSERT_EQ(Control()->user->put_State(FtpStateReceiving), S_OK);
  const HandlerResult result =
      AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false);
  if (result == HandlerResult::Done) {
    // Refused later: the connect notification answers.
    EXPECT_EQ(client->ReadLine(), kCannotOpen);
    EXPECT_EQ(Control()->login.userState, FtpStateConnected);
    FtpStatesEnum state = FtpStateAuthorizing;
    EXPECT_EQ(Control()->user->get_State(&state), S_OK);
    EXPECT_EQ(state, FtpStateConnected);
  } else {
    // Refused on the spot: the command's own 425 follows from this result.
    EXPECT_EQ(result, HandlerResult::NoDataConnection);
  }
  EXPECT_EQ(Control()->dataConn, nullptr);
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
}

TEST_F(DataTest, FailedActiveListingConnectDeletesTheListingFile) {
  WriteFileBytes(PathOf("listing.tmp"), "line\r\n");
  client = ConnectLoggedIn();
  ASSERT_EQ(client->Command(PortCommand(UnusedLoopbackPort())), "200 PORT command successful\r\n");
  if (AttachTransfer(*Control(), PathOf("listing.tmp").string(), 0, DataDirection::ToClient,
                     true) != HandlerResult::Done) {
    GTEST_SKIP()
        << "the connect was refused on the spot; the listing command deletes its own file then";
  }
  EXPECT_EQ(client->ReadLine(), kCannotOpen);
  EXPECT_FALSE(std::filesystem::exists(PathOf("listing.tmp")));
  // Nothing of the listing is left attached: the next command is served as usual.
  EXPECT_EQ(Control()->dataConn, nullptr);
  EXPECT_EQ(Control()->login.userState, FtpStateConnected);
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
}

TEST_F(DataTest, TransferWithoutUsableDataConnectionIsRefused) {
  WriteFileBytes(PathOf("a.bin"), "abc");
  client = ConnectLoggedIn();
  Control()->transferMode.transferAborted = true;
  EXPECT_EQ(AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false),
            HandlerResult::NoDataConnection);
  EXPECT_FALSE(Control()->transferMode.transferAborted);

  // Each data connection serves one transfer.
  std::string closing;
  EXPECT_EQ(RetrievePassive(PathOf("a.bin"), 0, false, &closing), "abc");
  EXPECT_EQ(closing, kTransferComplete);
  EXPECT_EQ(AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false),
            HandlerResult::NoDataConnection);
  EXPECT_EQ(client->Collect(100), "");
}

TEST_F(DataTest, PasvWhoseSocketCannotBeMadeAnswers425) {
  client = ConnectLoggedIn();
  // One data connection made and ended first, so that the run-time checks of a
  // sanitizer build have seen every type involved and need no descriptor of their own.
  {
    LoopbackPeer data = LoopbackPeer::Connect(Pasv(*client), kWaitMs);
    data.Close();
    ASSERT_TRUE(PumpUntil([] { return Control()->dataConn == nullptr; }, kWaitMs));
  }
  NoFreeDescriptor limit;  // so the next socket cannot be made
  ASSERT_TRUE(limit.IsLowered());
  ASSERT_TRUE(client->Send("PASV\r\n"));
  const std::string reply = client->ReadLine();
  limit.Restore();
  EXPECT_EQ(reply, kCannotOpen);
  EXPECT_EQ(Control()->dataConn, nullptr);
  // Once sockets can be made again, PASV works.
  EXPECT_NE(Pasv(*client), 0);
}

TEST_F(DataTest, PassiveClientThatCannotBeAcceptedForWantOfDescriptorsEndsTheDataConnection) {
  struct Case {
    const char* name;
    bool isTransferWaiting;
  };
  const Case cases[] = {{"no transfer waits", false}, {"a retrieval waits", true}};
  WriteFileBytes(PathOf("a.bin"), SampleBytes(3000));
  client = ConnectLoggedIn();
  // One data connection accepted and ended first, so that the run-time checks of a
  // sanitizer build have seen every type involved and need no descriptor at the limit.
  {
    LoopbackPeer data = LoopbackPeer::Connect(Pasv(*client), kWaitMs);
    ASSERT_TRUE(PumpUntil([] { return !DataConnectionOf(*Control())->isListening; }, kWaitMs));
    data.Close();
    ASSERT_TRUE(PumpUntil([] { return Control()->dataConn == nullptr; }, kWaitMs));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t dataPort = Pasv(*client);
    ASSERT_NE(dataPort, 0);
    if (c.isTransferWaiting) {
      ASSERT_EQ(
          AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false),
          HandlerResult::Done);
      ASSERT_EQ(client->ReadLine(), kPassiveOpen);
    }
    // The client's connection waits in the backlog, unpumped, while the limit drops so
    // that the server's accept cannot take it.
    LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
    ASSERT_TRUE(data.IsOpen());
    NoFreeDescriptor limit;
    ASSERT_TRUE(limit.IsLowered());
    const bool isDropped = PumpUntil([] { return Control()->dataConn == nullptr; }, kWaitMs);
    limit.Restore();
    // Before, the listener reported the waiting client again on every turn of the loop.
    EXPECT_TRUE(isDropped);
    if (c.isTransferWaiting) {
      EXPECT_EQ(client->ReadLine(), kCannotOpen);
      EXPECT_EQ(Control()->login.userState, FtpStateConnected);
    }
    EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
  }
}

TEST_F(DataTest, PassivePortTakesOnlyTheClientsOwnAddress) {
  const std::string content = SampleBytes(5000);
  WriteFileBytes(PathOf("a.bin"), content);
  client = ConnectLoggedIn();
  const std::uint16_t dataPort = Pasv(*client);
  ASSERT_NE(dataPort, 0);

  // Another address of this machine plays the third party.
  LoopbackPeer intruder = ConnectFrom("127.0.0.2", dataPort);
  if (!intruder.IsOpen()) {
    GTEST_SKIP() << "127.0.0.2 is not usable here";
  }
  ASSERT_EQ(AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false),
            HandlerResult::Done);
  EXPECT_EQ(client->ReadLine(), kPassiveOpen);
  EXPECT_EQ(ReadToEnd(intruder, false, kWaitMs), "");
  EXPECT_TRUE(intruder.SawEndOfStream());
  ASSERT_NE(DataConnectionOf(*Control()), nullptr);
  EXPECT_TRUE(DataConnectionOf(*Control())->isListening);

  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  EXPECT_EQ(ReadToEnd(data), content);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
}

TEST_F(DataTest, PassiveRetrievalWaitsForTheClientToConnect) {
  const std::string content = SampleBytes(3000);
  WriteFileBytes(PathOf("a.bin"), content);
  client = ConnectLoggedIn();
  const std::uint16_t dataPort = Pasv(*client);
  ASSERT_EQ(AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false),
            HandlerResult::Done);
  EXPECT_EQ(client->ReadLine(), kPassiveOpen);
  EXPECT_EQ(client->Collect(100), "");
  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  EXPECT_EQ(ReadToEnd(data), content);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
}

TEST_F(DataTest, ClientClosingAnIdleDataConnectionDropsItWithoutAReply) {
  struct Case {
    const char* name;
    const char* stray;
  };
  const Case cases[] = {{"nothing sent", ""}, {"stray bytes", "stray bytes on a data connection"}};
  client = ConnectLoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer data = LoopbackPeer::Connect(Pasv(*client), kWaitMs);
    ASSERT_TRUE(data.IsOpen());
    if (*c.stray != '\0') {
      ASSERT_TRUE(data.Send(c.stray, kWaitMs));
    }
    data.Close();
    EXPECT_TRUE(PumpUntil([&] { return Control()->dataConn == nullptr; }, kWaitMs));
    // Nothing was attached, so nothing is answered: the next reply is NOOP's own.
    EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
  }
}

TEST_F(DataTest, KillDuringATransferEndsBothConnections) {
  WriteFileBytes(PathOf("big.bin"), SampleBytes(kLargeFileBytes));
  client = ConnectLoggedIn();
  LoopbackPeer data = LoopbackPeer::Connect(Pasv(*client), kWaitMs, 4096);
  ASSERT_TRUE(data.IsOpen());
  ASSERT_EQ(
      AttachTransfer(*Control(), PathOf("big.bin").string(), 0, DataDirection::ToClient, false),
      HandlerResult::Done);
  EXPECT_EQ(client->ReadLine(), kPassiveOpen);
  ASSERT_TRUE(PumpUntil(
      [] {
        const transfer::DataConnection* const dataConnection = DataConnectionOf(*Control());
        return dataConnection != nullptr && dataConnection->transferBytesOut > 0;
      },
      kWaitMs));
  Control()->Kill();
  EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
  EXPECT_TRUE(data.WaitForClose(kWaitMs));
  EXPECT_TRUE(client->WaitForClose());
}

TEST_F(DataTest, DebugHandlerEndingTheConnectionAtThe150StopsTheAttach) {
  WriteFileBytes(PathOf("a.bin"), "abc");
  client = ConnectLoggedIn();
  LoopbackPeer data = LoopbackPeer::Connect(Pasv(*client), kWaitMs);
  engine->SetDebugMode(1);
  events.onDebug = [](IFtpUser* user, const std::string& text) {
    if (text.rfind("150 ", 0) == 0) (void)user->Kill();
  };
  EXPECT_EQ(AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false),
            HandlerResult::Gone);
  EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
  EXPECT_TRUE(data.WaitForClose(kWaitMs));
}

TEST_F(DataTest, DebugHandlerEndingTheTransferAtThe150LeavesTheControlConnectionServing) {
  WriteFileBytes(PathOf("a.bin"), "abc");
  LoopbackListener listener;
  client = ConnectLoggedIn();
  engine->SetDebugMode(1);
  events.onDebug = [](IFtpUser*, const std::string& text) {
    if (text.rfind("150 ", 0) == 0 && Control()->dataConn != nullptr)
      DataConnectionOf(*Control())->EndTransfer();
  };
  struct Case {
    const char* name;
    bool isPassive;
  };
  for (const Case c : {Case{"passive", true}, Case{"active", false}}) {
    SCOPED_TRACE(c.name);
    LoopbackPeer data;
    if (c.isPassive) {
      data = LoopbackPeer::Connect(Pasv(*client), kWaitMs);
    } else {
      ASSERT_EQ(client->Command(PortCommand(listener.Port())), "200 PORT command successful\r\n");
    }
    ASSERT_EQ(
        AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false),
        HandlerResult::Done);
    if (!c.isPassive) {
      ASSERT_TRUE(PumpUntil([&] { return (data = listener.Accept(0)).IsOpen(); }, kWaitMs));
    }
    EXPECT_EQ(client->ReadLine(), c.isPassive ? kPassiveOpen : kActiveOpen);
    EXPECT_EQ(client->ReadLine(), kTransferIncomplete);
    EXPECT_EQ(Control()->dataConn, nullptr);
    EXPECT_TRUE(data.WaitForClose(kWaitMs));
  }
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
}

TEST_F(DataTest, ActiveConnectionFallsBackToAnyPortWhenItsOwnIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "port 20 needs privileges";
  const std::string content = SampleBytes(2000);
  WriteFileBytes(PathOf("a.bin"), content);
  LoopbackListener listener;
  // The test itself holds the connection from port 20 to the client's port.
  LoopbackPeer holder = ConnectFromPort(20, listener.Port());
  ASSERT_TRUE(holder.IsOpen());
  LoopbackPeer held = listener.Accept(kWaitMs);
  ASSERT_TRUE(held.IsOpen());

  client = ConnectLoggedIn();
  ASSERT_EQ(client->Command(PortCommand(listener.Port())), "200 PORT command successful\r\n");
  ASSERT_EQ(AttachTransfer(*Control(), PathOf("a.bin").string(), 0, DataDirection::ToClient, false),
            HandlerResult::Done);
  LoopbackPeer data;
  ASSERT_TRUE(PumpUntil([&] { return (data = listener.Accept(0)).IsOpen(); }, kWaitMs));
  EXPECT_NE(RemotePort(data), 20);
  EXPECT_EQ(client->ReadLine(), kActiveOpen);
  EXPECT_EQ(ReadToEnd(data), content);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
}

}  // namespace
}  // namespace ondrel::test
