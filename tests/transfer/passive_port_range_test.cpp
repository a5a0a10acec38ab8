// tests/transfer/passive_port_range_test.cpp: the server's passive port range as PASV
// and EPSV use it over loopback: a range whose one free port lies between taken ones,
// a range with every port taken (425), a one-port range serving transfer after
// transfer although each leaves its port in TIME_WAIT, and no range at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/transfer/loopback_ports.h"
#include "tests/transfer/transfer_commands_fixture.h"
#include "transfer/data_connection.h"

namespace ondrel::test::transfers {
namespace {

class PassivePortRange : public TransferTest {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    TransferTest::ConfigureEngine(made);
    made.Extensions = 1;
  }
  void SetRange(std::int32_t minimum, std::int32_t maximum) {
    engine->PassivePortMin = minimum;
    engine->PassivePortMax = maximum;
  }
  // The port PASV or EPSV (command) announced; 0 after another reply.
  static std::uint16_t AnnouncedPort(LineClient& client, const char* command) {
    const std::string reply = client.Command(command);
    return std::string_view(command) == "PASV" ? PassivePort(reply) : ExtendedPassivePort(reply);
  }
};

TEST_F(PassivePortRange, TheOneFreePortOfTheRangeIsFoundFromAnyStart) {
  PortBlock block;
  if (!HoldPortBlock(block)) GTEST_SKIP() << "no three consecutive free ports";
  const std::uint16_t free = block[1]->Port();
  block[1]->Release();
  SetRange(block[0]->Port(), block[2]->Port());
  auto client = ConnectLoggedIn();
  // Each command ends the data connection before, so the port is free again; the search
  // starts at another point each time and still finds it.
  for (int round = 0; round < 4; ++round) {
    for (const char* command : {"PASV", "EPSV"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(AnnouncedPort(*client, command), free);
      EXPECT_EQ(Control()->dataChannel.dataPort, free);
    }
  }
  LoopbackPeer data = LoopbackPeer::Connect(free, kWaitMs);
  EXPECT_TRUE(data.IsOpen());
  EXPECT_TRUE(
      PumpUntil([] { return !transfer::DataConnectionOf(*Control())->isListening; }, kWaitMs));
}

TEST_F(PassivePortRange, EveryPortTakenAnswers425) {
  PortBlock block;
  if (!HoldPortBlock(block)) GTEST_SKIP() << "no three consecutive free ports";
  SetRange(block[0]->Port(), block[2]->Port());
  auto client = ConnectLoggedIn();
  EXPECT_EQ(client->Command("PASV"), kCannotOpen);
  EXPECT_EQ(Control()->dataConn, nullptr);
  EXPECT_EQ(client->Command("EPSV"), kCannotOpen);
  EXPECT_EQ(Control()->dataConn, nullptr);
  // A range whose bounds are crossed holds no port either.
  SetRange(block[2]->Port(), block[0]->Port());
  block[0]->Release();
  EXPECT_EQ(client->Command("PASV"), kCannotOpen);
  // Once a port is free, it is taken.
  SetRange(block[0]->Port(), block[2]->Port());
  EXPECT_EQ(AnnouncedPort(*client, "PASV"), block[0]->Port());
}

TEST_F(PassivePortRange, OnePortServesTransferAfterTransfer) {
  PortBlock block;
  if (!HoldPortBlock(block)) GTEST_SKIP() << "no three consecutive free ports";
  const std::uint16_t only = block[0]->Port();
  block[0]->Release();
  SetRange(only, only);
  const std::string content = PatternBytes(20000);
  WriteFileBytes(PathOf("a.bin"), content);
  auto client = ConnectLoggedIn();
  // The server closes each data connection first, so its end lingers in TIME_WAIT.
  for (const char* command : {"PASV", "EPSV", "PASV"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(AnnouncedPort(*client, command), only);
    LoopbackPeer data = LoopbackPeer::Connect(only, kWaitMs);
    ASSERT_TRUE(data.IsOpen());
    EXPECT_EQ(client->Command("RETR a.bin"), kPassiveOpen);
    EXPECT_EQ(ReadToEnd(data), content);
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
  }
}

TEST_F(PassivePortRange, WithoutARangeTheSystemChoosesThePort) {
  PortBlock block;
  if (!HoldPortBlock(block)) GTEST_SKIP() << "no three consecutive free ports";
  auto client = ConnectLoggedIn();
  for (const char* command : {"PASV", "EPSV"}) {
    SCOPED_TRACE(command);
    const std::uint16_t announced = AnnouncedPort(*client, command);
    EXPECT_NE(announced, 0);
    // Ports held elsewhere are never announced.
    for (const auto& held : block) EXPECT_NE(announced, held->Port());
  }
}

}  // namespace
}  // namespace ondrel::test::transfers
