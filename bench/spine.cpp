// bench/spine.cpp: the engine and its control connections under load, over loopback.
// (1) Up to 10,000 idle control connections on one engine, each accepted and greeted:
//     resident memory per connection and the cost of one tick at that count. The
//     clients live in this process too; their sockets cost kernel memory, not VmRSS.
// (2) Round trips of one command line on one connection. The line is an unrecognised
//     command, so it runs the whole interpreter and the 500 reply.
// Every phase has a fixed count and a time cap; one line is printed per result.
// Single-threaded: the clients are non-blocking sockets read between pumps.
// The project's headers come first: the system's socket headers define names such as
// AF_INET as macros, which would clash with the socket library's own constants.
#include "automation/command_wiring.h"
#include "automation/component_module.h"
#include "platform/msgloop/message_loop.h"
#include "protocol/ftp_connection.h"
#include "server/live_connection_list.h"
#include "server/server_engine.h"
// Last, because it brings in the system's socket headers.
#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace bench = ondrel::bench;
namespace msgloop = ondrel::msgloop;
namespace server = ondrel::server;
using bench::Clock;

constexpr std::size_t kIdleConnections = 10'000;
constexpr std::size_t kConnectBatch = 4;  // the listener's backlog is 5
constexpr std::chrono::seconds kIdleTimeCap{120};
constexpr int kRoundTrips = 20'000;
constexpr std::chrono::seconds kRoundTripTimeCap{20};
constexpr int kTickSamples = 5;
constexpr std::size_t kSpareDescriptors = 64;

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

rlim_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
  (void)getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

using bench::ConnectNonBlocking;
using bench::PumpUntil;

// Reads what is waiting on fd into pending; false once the peer closed or failed.
bool ReadAvailable(int fd, std::string& pending) {
  return bench::ReadAvailable<4096>(fd, pending, 16);
}

// Accepted clients whose control connection could not be set up.
std::size_t failedSetups = 0;

// The component's maker, counting the clients it could not set up.
class CountedConnectionMaker final : public server::ControlConnectionMaker {
 public:
  server::ControlConnection* Make(server::ServerEngine& engine,
                                  server::CFtpListenSocket& listener) const override {
    server::ControlConnection* const made =
        ondrel::automation::ComponentConnectionMaker().Make(engine, listener);
    if (made == nullptr) ++failedSetups;
    return made;
  }
};
const CountedConnectionMaker countedConnectionMaker;

struct IdleResult {
  std::size_t greeted = 0;
  std::size_t closedUngreeted = 0;
  double rssPerConnectionKib = 0;
  double tickMicroseconds = 0;
};

IdleResult RunIdleConnections(server::ServerEngine& engine, std::size_t target, std::vector<int>& clients) {
  IdleResult result;
  const long rssBefore = ResidentKib();
  const Clock::time_point deadline = Clock::now() + kIdleTimeCap;
  server::LiveConnectionList& live = server::LiveConnectionList::Current();
  while (clients.size() < target && Clock::now() < deadline) {
    const std::size_t batch = std::min(kConnectBatch, target - clients.size());
    for (std::size_t i = 0; i < batch; ++i) {
      const int fd = ConnectNonBlocking(engine.ListeningPort());
      if (fd < 0) break;
      clients.push_back(fd);
    }
    if (!PumpUntil([&] { return live.Count() >= clients.size(); }, deadline)) break;
  }
  std::vector<std::string> pending(clients.size());
  std::vector<bool> isDone(clients.size(), false);
  (void)PumpUntil(
      [&] {
        for (std::size_t i = 0; i < clients.size(); ++i) {
          if (isDone[i]) continue;
          const bool isOpen = ReadAvailable(clients[i], pending[i]);
          if (pending[i].find("\r\n") != std::string::npos) {
            ++result.greeted;
          } else if (!isOpen) {
            ++result.closedUngreeted;
          } else {
            continue;
          }
          isDone[i] = true;
        }
        return result.greeted + result.closedUngreeted == clients.size();
      },
      deadline);
  const long rssAfter = ResidentKib();
  if (!clients.empty()) {
    result.rssPerConnectionKib = static_cast<double>(rssAfter - rssBefore) / static_cast<double>(clients.size());
  }
  double totalUs = 0;
  for (int sample = 0; sample < kTickSamples; ++sample) {
    const Clock::time_point start = Clock::now();
    server::ServerEngine::Tick(msgloop::GetTickCount());
    totalUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  result.tickMicroseconds = totalUs / kTickSamples;
  return result;
}

double RunRoundTrips(server::ServerEngine& engine, int& completed) {
  completed = 0;
  const int fd = ConnectNonBlocking(engine.ListeningPort());
  if (fd < 0) return 0;
  std::string pending;
  const Clock::time_point cap = Clock::now() + kRoundTripTimeCap;
  if (!PumpUntil([&] { return ReadAvailable(fd, pending), pending.find("\r\n") != std::string::npos; }, cap)) {
    close(fd);
    return 0;
  }
  pending.clear();
  const std::string line = "XYZ bench\r\n";
  const Clock::time_point start = Clock::now();
  while (completed < kRoundTrips && Clock::now() < cap) {
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) break;
    if (!PumpUntil([&] { return ReadAvailable(fd, pending), pending.find("\r\n") != std::string::npos; }, cap)) break;
    pending.clear();
    ++completed;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  return seconds > 0 ? completed / seconds : 0;
}

}  // namespace

int main() {
  if (FAILED(CoRegisterModuleClassObjects(&ondrel::automation::GetComponentClassObject))) return 1;
  const rlim_t descriptorLimit = RaiseDescriptorLimit();
  int exitCode = 0;
  {
    server::ServerEngine engine(nullptr, &countedConnectionMaker);
    engine.Port = 0;
    engine.SetTimeOut(0);
    if (!engine.Start()) {
      std::fprintf(stderr, "bench-spine: the engine could not listen\n");
      return 1;
    }

    // Each connection holds a client and a server descriptor; measure it to plan the count.
    std::vector<int> clients;
    const std::size_t descriptorsBefore = OpenDescriptors();
    (void)RunIdleConnections(engine, 8, clients);
    const std::size_t perConnection =
        std::max<std::size_t>(2, (OpenDescriptors() - descriptorsBefore + clients.size() - 1) / clients.size());
    const std::size_t room = descriptorLimit > OpenDescriptors() + kSpareDescriptors
                                 ? static_cast<std::size_t>(descriptorLimit) - OpenDescriptors() - kSpareDescriptors
                                 : 0;
    const std::size_t target = std::min(kIdleConnections, clients.size() + room / perConnection);
    std::vector<int> more;
    const IdleResult idle = RunIdleConnections(engine, target - clients.size(), more);
    const std::size_t total = clients.size() + more.size();
    if (target < kIdleConnections) {
      std::printf("idle connections: limited to %zu by RLIMIT_NOFILE %llu (%zu descriptors per connection)\n",
                  target, static_cast<unsigned long long>(descriptorLimit), perConnection);
    }
    std::printf("idle connections: %zu connected, %zu of the last %zu greeted\n", total, idle.greeted, more.size());
    if (idle.closedUngreeted != 0 || failedSetups != 0) {
      std::printf("idle connections: %zu closed without a greeting, %zu failed set-ups at accept\n",
                  idle.closedUngreeted, failedSetups);
    }
    std::printf("idle connections: %.1f KiB resident per connection (VmRSS, clients in the same process)\n",
                idle.rssPerConnectionKib);
    std::printf("idle connections: one tick over %zu connections takes %.0f us\n",
                server::LiveConnectionList::Current().Count(), idle.tickMicroseconds);
    if (idle.greeted != more.size() || (total != kIdleConnections && target == kIdleConnections)) exitCode = 1;

    for (const int fd : clients) close(fd);
    for (const int fd : more) close(fd);
    engine.Stop();
    if (!engine.Start()) return 1;

    int completed = 0;
    const double perSecond = RunRoundTrips(engine, completed);
    std::printf("round trips: %.0f per second (%d unrecognised command lines and their 500 replies)\n",
                perSecond, completed);
    if (completed != kRoundTrips) exitCode = 1;
  }
  (void)CoRevokeModuleClassObjects(&ondrel::automation::GetComponentClassObject);
  return exitCode;
}
