// tests/transfer/passive_port_range_test.cpp: the server's passive port range as PASV
// and EPSV use it over loopback: a range whose one free port lies between taken ones,
// a range with every port taken (425), a one-port range serving transfer after
// transfer although each leaves its port in TIME_WAIT, and no range at all.
#include "tests/transfer/transfer_commands_fixture.h"
#include "transfer/data_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>

namespace ondrel::test::transfers {
namespace {

// A socket listening on 127.0.0.1:port, which keeps every other socket from the port.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0) {
      Release();
    }
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() { Release(); }

  bool IsHeld() const { return fd_ >= 0; }
  std::uint16_t Port() const { return port_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_;
};

constexpr int kBlockPorts = 3;
using PortBlock = std::array<std::unique_ptr<HeldPort>, kBlockPorts>;

// Holds kBlockPorts consecutive ports from a random point of the upper ports; false when
// no free block was found in a bounded number of tries.
bool HoldPortBlock(PortBlock& block) {
  std::random_device random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const auto first = static_cast<std::uint16_t>(20000 + random() % 30000);
    bool isHeld = true;
    for (int index = 0; index < kBlockPorts && isHeld; ++index) {
      block[index] = std::make_unique<HeldPort>(static_cast<std::uint16_t>(first + index));
      isHeld = block[index]->IsHeld();
    }
    if (isHeld) return true;
  }
  return false;
}

// The port of a 229 reply; 0 when the reply is not one.
std::uint16_t ExtendedPassivePort(const std::string& reply) {
  constexpr std::string_view kOpening = "229 Entering Extended Passive Mode (|||";
  if (!reply.starts_with(kOpening)) return 0;
  return static_cast<std::uint16_t>(std::stoul(reply.substr(kOpening.size())));
}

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
  EXPECT_TRUE(PumpUntil([] { return !transfer::DataConnectionOf(*Control())->isListening; }, kWaitMs));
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
