// tests/server/accept_load_test.cpp: the accept step under hostile load, through raw
// loopback clients: clients that close before they are accepted leave no descriptor
// behind, a full descriptor table makes the listener rest instead of spinning and the
// waiting client is greeted once descriptors are free, and a burst of clients fits the
// backlog and is greeted in full. Descriptors are counted through /proc/self/fd.
#include "server/server_engine.h"

#include <gtest/gtest.h>

#include "platform/msgloop/message_loop.h"
#include "tests/server/engine_fixture.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ondrel::test {
namespace {

constexpr const char* kGreeting = "220 Kestova (Ondrel COM Object) server ready.\r\n";
constexpr int kLongWaitMs = 20000;  // for waits that cover hundreds of clients

// The descriptors of this process: the server's and the test's clients alike.
std::vector<int> OpenDescriptors() {
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    found.push_back(std::stoi(entry.path().filename().string()));
    if (found.size() > 100000) break;
  }
  return found;
}

std::size_t OpenDescriptorCount() { return OpenDescriptors().size(); }

// A non-blocking client socket, not yet connected.
LoopbackPeer NewClient() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd < 0 ? LoopbackPeer() : LoopbackPeer(fd);
}

// Starts the client's connect to 127.0.0.1:port; the handshake is the kernel's business,
// and no wait is spent on it.
bool StartConnect(const LoopbackPeer& client, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(client.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
         errno == EINPROGRESS;
}

// Whether the client's handshake has completed, without waiting.
bool IsConnected(const LoopbackPeer& client) {
  pollfd entry{client.Fd(), POLLOUT, 0};
  if (::poll(&entry, 1, 0) != 1 || (entry.revents & POLLOUT) == 0) return false;
  int error = 0;
  socklen_t length = sizeof(error);
  return ::getsockopt(client.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Takes every descriptor the process may still open, under a soft limit lowered to just
// above those open now; gives them back and restores the limit when it goes.
class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    int highest = 0;
    for (const int fd : OpenDescriptors()) highest = fd > highest ? fd : highest;
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest) + 1 + kRoom);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    isLowered_ = true;
    for (rlim_t i = 0; i < lowered.rlim_cur; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        isFull_ = errno == EMFILE;
        break;
      }
      fillers_.push_back(fd);
    }
  }
  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;
  ~DescriptorExhaustion() {
    Release();
    if (isLowered_) (void)::setrlimit(RLIMIT_NOFILE, &saved_);
  }

  // True once not one more descriptor could be opened.
  bool IsFull() const { return isFull_; }
  // Closes the descriptors taken; the lowered limit stays until the object goes.
  void Release() {
    for (const int fd : fillers_) ::close(fd);
    fillers_.clear();
  }

 private:
  static constexpr int kRoom = 64;  // descriptors free under the lowered limit, before filling
  rlimit saved_{};
  bool isLowered_ = false;
  bool isFull_ = false;
  std::vector<int> fillers_;
};

class AcceptLoadTest : public EngineTest {
 protected:
  void TearDown() override {
    EngineTest::TearDown();
    server::IdleTimeoutMs() = idleTimeoutAtStart_;  // the time-out is the thread's
  }

  // Pumps until the client has read the greeting (kept in received).
  static bool WaitForGreeting(LoopbackPeer& client, std::string& received, int timeoutMs) {
    return PumpUntil([&] {
      received += client.ReadSome(0);
      return received.find("\r\n") != std::string::npos || client.SawEndOfStream();
    }, timeoutMs) && received == kGreeting;
  }

 private:
  std::uint32_t idleTimeoutAtStart_ = server::IdleTimeoutMs();
};

TEST_F(AcceptLoadTest, ClientsThatCloseBeforeTheyAreAcceptedLeaveNoDescriptorBehind) {
  engine->SetTimeOut(0);  // no time-out would ever end what the close left behind
  const std::size_t descriptorsAtStart = OpenDescriptorCount();
  for (int i = 0; i < 200; ++i) {
    LoopbackPeer client = LoopbackPeer::Connect(port, kWaitMs);
    ASSERT_TRUE(client.IsOpen()) << "client " << i;
    client.Close();
    (void)msgloop::PumpMessages(0);
  }
  EXPECT_TRUE(PumpUntil([&] { return OpenDescriptorCount() == descriptorsAtStart && LiveCount() == 0; },
                        kLongWaitMs))
      << OpenDescriptorCount() - descriptorsAtStart << " descriptors and " << LiveCount()
      << " connections are left";
}

TEST_F(AcceptLoadTest, AFullDescriptorTableMakesTheListenerRestUntilDescriptorsAreFree) {
  // One client served first, so that the run-time checks of a sanitizer build have seen
  // every type involved and need no descriptor of their own at the limit.
  {
    LoopbackPeer first = NewClient();
    ASSERT_TRUE(first.IsOpen() && StartConnect(first, port));
    std::string greeting;
    ASSERT_TRUE(WaitForGreeting(first, greeting, kWaitMs));
    first.Close();
    ASSERT_TRUE(WaitForLiveCount(0));
  }
  LoopbackPeer client = NewClient();  // made first: the test's own descriptor
  ASSERT_TRUE(client.IsOpen());
  DescriptorExhaustion exhaustion;
  ASSERT_TRUE(exhaustion.IsFull());
  ASSERT_TRUE(StartConnect(client, port));

  // Half a second at the limit: a listener that retried at once would dispatch its
  // notification in every round; one that rests wakes a few times per pause.
  int dispatched = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (int round = 0; round < 100000 && std::chrono::steady_clock::now() < deadline; ++round) {
    dispatched += msgloop::PumpMessages(10);
  }
  EXPECT_LT(dispatched, 100) << "the loop kept waking while no descriptor was free";
  EXPECT_EQ(LiveCount(), 0u);

  exhaustion.Release();
  std::string received;
  EXPECT_TRUE(WaitForGreeting(client, received, kWaitMs)) << "received: " << received;
  EXPECT_EQ(LiveCount(), 1u);
  client.Close();
  EXPECT_TRUE(WaitForLiveCount(0));
}

TEST_F(AcceptLoadTest, ABurstOfClientsFitsTheBacklogAndEveryOneIsGreeted) {
  constexpr int kClients = 200;
  std::vector<LoopbackPeer> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(NewClient());
    ASSERT_TRUE(clients.back().IsOpen() && StartConnect(clients.back(), port)) << "client " << i;
  }
  // Nothing is accepted yet: the backlog alone must hold every completed handshake.
  std::size_t connected = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    connected = 0;
    for (const LoopbackPeer& client : clients) connected += IsConnected(client) ? 1 : 0;
    if (connected == clients.size()) break;
    (void)::poll(nullptr, 0, 5);
  }
  EXPECT_EQ(connected, clients.size()) << "the backlog dropped handshakes";

  std::vector<std::string> received(clients.size());
  std::size_t greeted = 0;
  EXPECT_TRUE(PumpUntil([&] {
    greeted = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (received[i].find("\r\n") == std::string::npos) received[i] += clients[i].ReadSome(0);
      greeted += received[i] == kGreeting ? 1 : 0;
    }
    return greeted == clients.size();
  }, kLongWaitMs)) << greeted << " of " << clients.size() << " clients were greeted";
  clients.clear();
  EXPECT_TRUE(PumpUntil([&] { return LiveCount() == 0; }, kLongWaitMs));
}

}  // namespace
}  // namespace ondrel::test
