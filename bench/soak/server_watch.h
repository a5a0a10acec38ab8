// bench/soak/server_watch.h: what the soak watches from outside while its clients run:
// the server's descriptor count and resident memory, sampled at a fixed period, and the
// greeting latency of a fresh client (connect to the first byte of 220), probed at a
// fixed period. Each runs on a thread of its own until told to stop; both are bounded in
// samples and in time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/soak/soak_server.h"
#include "bench/soak/soak_tally.h"

namespace ondrel::bench::soak {

struct ResourceSample {
  double seconds = 0;  // since the watch began
  long descriptors = -1;
  long residentKib = -1;
  std::uint64_t sessions = 0;  // sessions finished by then
};

class ResourceWatch {
 public:
  static constexpr std::size_t kMaxSamples = 100'000;

  ResourceWatch(ServerProcess& server, std::chrono::milliseconds period,
                const std::atomic<std::uint64_t>& sessions)
      : server_(server), period_(period), sessions_(sessions) {}
  ~ResourceWatch() { Stop(); }
  void Start();
  void Stop();
  // Valid once stopped.
  const std::vector<ResourceSample>& samples() const { return samples_; }
  bool hasServerDied() const { return hasServerDied_; }

 private:
  void Run();

  ServerProcess& server_;
  std::chrono::milliseconds period_;
  const std::atomic<std::uint64_t>& sessions_;
  std::atomic<bool> isStopping_{false};
  std::thread thread_;
  std::vector<ResourceSample> samples_;
  bool hasServerDied_ = false;
};

class GreetingProbe {
 public:
  GreetingProbe(std::uint16_t port, std::chrono::milliseconds period,
                std::chrono::milliseconds timeout, LatencyLog& latencies, FailureLog& failures)
      : port_(port),
        period_(period),
        timeout_(timeout),
        latencies_(latencies),
        failures_(failures) {}
  ~GreetingProbe() { Stop(); }
  void Start();
  void Stop();

 private:
  void Run();
  void ProbeOnce();

  std::uint16_t port_;
  std::chrono::milliseconds period_;
  std::chrono::milliseconds timeout_;
  LatencyLog& latencies_;
  FailureLog& failures_;
  std::atomic<bool> isStopping_{false};
  std::thread thread_;
};

}  // namespace ondrel::bench::soak
