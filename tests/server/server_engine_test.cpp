// tests/server/server_engine_test.cpp: the engine through real loopback clients: the
// defaults and property rules, Start and Stop, the accept step with its greeting and
// connection limit, the tick with its idle time-out, and host code that ends
// connections or stops the server from inside the events the engine fires.
#include "server/server_engine.h"

#include <chrono>

#include <gtest/gtest.h>

#include "tests/server/engine_fixture.h"

namespace ondrel::test {
namespace {

constexpr const char* kGreeting = "220 Kestova (Ondrel COM Object) server ready.\r\n";

TEST(ServerEngineDefaults, NewEngineHasTheDocumentedSettings) {
  server::ServerEngine engine;
  EXPECT_EQ(engine.Port, 21);
  EXPECT_EQ(engine.TimeOut, 180);
  EXPECT_EQ(engine.RootDirectory, "C:\\");
  EXPECT_EQ(engine.DebugMode, 0);
  EXPECT_EQ(engine.ConnectionLimit, 0);
  EXPECT_EQ(engine.ResolveLinks, Never);
  EXPECT_EQ(engine.Status, 0);
  EXPECT_EQ(server::IdleTimeoutMs(), 180000u);
  EXPECT_NE(winsock::inet_addr(engine.IP.c_str()), winsock::INADDR_NONE) << engine.IP;
  EXPECT_EQ(engine.ReplyText(FtpReplyGREETING), kGreeting);
}

TEST(ServerEngineDefaults, SettersKeepTheirRules) {
  server::ServerEngine engine;
  engine.SetPort(-3);
  EXPECT_EQ(engine.Port, 21);
  engine.SetTimeOut(5);
  EXPECT_EQ(server::IdleTimeoutMs(), 5000u);
  server::IdleTimeoutMs() = 1;
  engine.SetTimeOut(-1);  // ignored, yet the time-out is computed again from the kept value
  EXPECT_EQ(engine.TimeOut, 5);
  EXPECT_EQ(server::IdleTimeoutMs(), 5000u);
  engine.SetDebugMode(7);
  engine.SetConnectionLimit(-2);
  EXPECT_EQ(engine.DebugMode, 1);
  EXPECT_EQ(engine.ConnectionLimit, 1);
  engine.SetRootDirectory(std::string(300, 'r'));
  EXPECT_EQ(engine.RootDirectory.size(), 259u);
  engine.SetIP(std::string(258, 'i') + "\xC3\xA9");  // a two-byte sequence across the limit
  EXPECT_EQ(engine.IP, std::string(258, 'i'));
}

using ServerEngineTest = EngineTest;

TEST_F(ServerEngineTest, GreetsEachNewClientAndListsIt) {
  auto first = Connect();
  auto second = Connect();
  ASSERT_TRUE(WaitForLiveCount(2));
  EXPECT_EQ(events.Entries("Debug").size(), 0u) << "no Debug while DebugMode is 0";
  EXPECT_EQ(StateOf(server::LiveConnectionList::Current().At(1)->user), FtpStateAuthorizing);
}

TEST_F(ServerEngineTest, StartTwiceKeepsOneListener) {
  const int sockets = winsock::OpenSocketCount();
  EXPECT_TRUE(engine->Start());
  EXPECT_EQ(engine->ListeningPort(), port);
  EXPECT_EQ(winsock::OpenSocketCount(), sockets);
  auto client = Connect();
}

TEST_F(ServerEngineTest, StartOnAPortInUseFailsUntilThePortIsFree) {
  LoopbackListener other;
  ASSERT_TRUE(other.IsOpen());
  server::ServerEngine second(&events, &automation::ComponentConnectionMaker());
  second.Port = static_cast<std::int16_t>(other.Port());  // the kept 16 bits name the port
  EXPECT_FALSE(second.Start());
  EXPECT_EQ(second.Status, 0);
  EXPECT_EQ(second.listener, nullptr);
  other.Close();
  EXPECT_TRUE(second.Start());
  EXPECT_EQ(second.ListeningPort(), other.Port());
}

TEST_F(ServerEngineTest, StopEndsEveryClientWithoutAReply) {
  auto first = Connect();
  auto second = Connect();
  ASSERT_TRUE(WaitForLiveCount(2));
  // Logged in: its end is announced.
  ConnectionAt(1)->login.loginState = protocol::LoginState::LoggedIn;
  engine->Stop();
  EXPECT_EQ(engine->Status, 0);
  EXPECT_EQ(LiveCount(), 0u);
  EXPECT_TRUE(first->WaitForClose());
  EXPECT_TRUE(second->WaitForClose());
  EXPECT_EQ(first->Collect(0), "");
  EXPECT_EQ(events.Entries("UserLogout").size(), 1u);
  engine->Stop();  // stopped already: nothing happens
  EXPECT_TRUE(engine->Start());
}

TEST_F(ServerEngineTest, RestartsOnTheSamePortWhileItsOldConnectionsLinger) {
  auto client = Connect();
  engine->Stop();  // the server closes first, so its ends of the connections linger
  ASSERT_TRUE(client->WaitForClose());
  engine->Port = static_cast<std::int16_t>(port);
  ASSERT_TRUE(engine->Start());
  EXPECT_EQ(engine->ListeningPort(), port);
  auto again = Connect();
}

TEST_F(ServerEngineTest, ConnectionLimitTurnsTheThirdClientAway) {
  engine->SetConnectionLimit(1);
  auto first = Connect();
  auto second = Connect();
  LineClient third(port);
  EXPECT_EQ(third.ReadLine(), "221 Goodbye.\r\n");
  EXPECT_TRUE(third.WaitForClose());
  ASSERT_TRUE(WaitForLiveCount(2));
  first->Peer().Close();
  ASSERT_TRUE(WaitForLiveCount(1));
  auto fourth = Connect();
}

TEST_F(ServerEngineTest, ReplacedGreetingMayHoldSeveralLines) {
  ASSERT_TRUE(engine->replies.SetText(FtpReplyGREETING, "220-Welcome to the test\r\n220 Ready"));
  engine->SetDebugMode(1);
  LineClient client(port);
  EXPECT_EQ(client.ReadLine(), "220-Welcome to the test\r\n");
  EXPECT_EQ(client.ReadLine(), "220 Ready\r\n");
  EXPECT_EQ(events.Entries("Debug"), std::vector<std::string>{"Debug:220-Welcome to the test"});
}

TEST_F(ServerEngineTest, ClientIsNotServedWhenItsUserObjectCannotBeMade) {
  ASSERT_EQ(CoRevokeModuleClassObjects(&automation::GetComponentClassObject), S_OK);
  LineClient refused(port);
  EXPECT_TRUE(refused.WaitForClose());
  EXPECT_EQ(refused.Collect(0), "");
  EXPECT_EQ(LiveCount(), 0u);
  ASSERT_TRUE(SUCCEEDED(CoRegisterModuleClassObjects(&automation::GetComponentClassObject)));
  auto served = Connect();  // the listener still takes the clients behind it
}

TEST_F(ServerEngineTest, TickCountsConnectTimeAndKeepsClientsWhenTimeOutIsZero) {
  auto client = Connect();
  ASSERT_TRUE(WaitForLiveCount(1));
  engine->SetTimeOut(0);
  const std::uint32_t muchLater = msgloop::GetTickCount() + 10u * 3600u * 1000u;
  server::ServerEngine::Tick(muchLater);
  server::ServerEngine::Tick(muchLater);
  EXPECT_EQ(LiveCount(), 1u);
  EXPECT_EQ(ConnectTimeOf(server::LiveConnectionList::Current().At(1)->user), 2);
}

TEST_F(ServerEngineTest, IdleClientIsDisconnectedAfterTheTimeOutWithoutAReply) {
  engine->SetTimeOut(1);
  auto client = Connect();
  ConnectionAt(1)->login.loginState = protocol::LoginState::LoggedIn;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->WaitForClose(4000));
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(elapsedMs, 900);  // the greeting's activity stamp came a moment before start
  EXPECT_LE(elapsedMs, 2300);
  EXPECT_EQ(client->Collect(0), "");
  EXPECT_EQ(events.Entries("UserLogout").size(), 1u);
}

TEST_F(ServerEngineTest, TickSurvivesHostEndingOtherConnectionsInsideUserLogout) {
  auto first = Connect();
  auto second = Connect();
  auto third = Connect();
  ASSERT_TRUE(WaitForLiveCount(3));
  for (std::size_t position = 1; position <= 3; ++position) {
    ConnectionAt(position)->login.loginState = protocol::LoginState::LoggedIn;
  }
  // The first logout ends the third client; the second one stops the server.
  events.onUserLogout = [&](IFtpUser*) {
    if (events.Entries("UserLogout").size() == 1) {
      server::LiveConnectionList::Current().At(2)->user->Kill();
    } else {
      engine->Stop();
    }
  };
  server::IdleTimeoutMs() = 1;
  server::ServerEngine::Tick(msgloop::GetTickCount() + 60000);
  EXPECT_EQ(LiveCount(), 0u);
  EXPECT_EQ(events.Entries("UserLogout").size(), 3u) << "each logged-in user once";
  EXPECT_EQ(engine->Status, 0);
  EXPECT_TRUE(first->WaitForClose());
  EXPECT_TRUE(second->WaitForClose());
  EXPECT_TRUE(third->WaitForClose());
}

TEST_F(ServerEngineTest, HostMayStopTheServerInsideTheGreetingsDebugEvent) {
  engine->SetDebugMode(1);
  events.onDebug = [&](IFtpUser*, const std::string&) { engine->Stop(); };
  LineClient client(port);
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(client.Collect(0), "");
  EXPECT_EQ(engine->Status, 0);
  EXPECT_EQ(engine->listener, nullptr);
}

TEST_F(ServerEngineTest, SlowReaderReceivesEveryReplyOnceAndInOrder) {
  // Long replies against a small receive window: most of them wait in the queue, and
  // pieces the socket takes in part keep their tails at its head.
  ASSERT_TRUE(engine->replies.SetText(FtpReplyUNKNOWNCOMMAND, std::string(1000, '.') + "%s"));
  LineClient client(port, 4096);
  ASSERT_EQ(client.ReadLine(), kGreeting);
  constexpr int kCommands = 3000;
  bool wasQueued = false;
  for (int batch = 0; batch < kCommands / 100; ++batch) {
    std::string lines;
    for (int i = batch * 100; i < (batch + 1) * 100; ++i) lines += "C" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(client.Send(lines));
    // A queue past its limit pauses the reader until the client reads, below.
    ASSERT_TRUE(PumpUntil([&] { return events.userCommandCount == (batch + 1) * 100 || ConnectionAt(1)->IsReadingPaused(); },
                          kWaitMs));
    wasQueued = wasQueued || ConnectionAt(1)->replies.outputQueue.PieceCount() > 1;
  }
  EXPECT_TRUE(wasQueued) << "the client's window never filled: the test did not queue";
  for (int i = 0; i < kCommands; ++i) {
    const std::string expected = std::string(1000, '.') + "C" + std::to_string(i) + "\r\n";
    const std::string line = client.ReadLine();
    ASSERT_EQ(line, expected) << "reply " << i;
  }
  EXPECT_EQ(client.Collect(50), "");
}

}  // namespace
}  // namespace ondrel::test
