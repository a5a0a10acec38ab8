// bench/soak/server_watch.cpp: the resource sampler and the greeting probe. The probe
// times a whole fresh connection (the handshake included), as a new client waits for it.
#include "bench/soak/server_watch.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "bench/soak/ftp_client.h"

namespace ondrel::bench::soak {
namespace {

// Runs two background loops of the same shape: Start launches a thread, and Stop raises a flag
// that the loop and its naps check, then joins. ResourceWatch gathers samples in a plain vector
// without a lock, so they may be read only after Stop has returned. GreetingProbe keeps no results
// itself and hands each one to the latency or failure log it was given.
constexpr std::size_t kMaxProbes = 1'000'000;

// Sleeps for period in short steps, so that a stop is seen at once.
void Nap(std::chrono::milliseconds period, const std::atomic<bool>& isStopping) {
  const Clock::time_point until = Clock::now() + period;
  while (!isStopping.load() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

void ResourceWatch::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ResourceWatch::Stop() {
  isStopping_.store(true);
  // The joinable test lets Stop run twice, by hand and again from the destructor, or without any
  // Start.
  if (thread_.joinable()) thread_.join();
}

void ResourceWatch::Run() {
  const Clock::time_point start = Clock::now();
  while (!isStopping_.load() && samples_.size() < kMaxSamples) {
    // A dead server ends the watch for good; the flag is a plain bool, made visible to the reader
    // by the join in Stop.
    if (!server_.IsRunning()) {
      hasServerDied_ = true;
      return;
    }
    samples_.push_back(ResourceSample{std::chrono::duration<double>(Clock::now() - start).count(),
                                      server_.OpenDescriptors(), server_.ResidentKib(),
                                      sessions_.load()});
    Nap(period_, isStopping_);
  }
}

void GreetingProbe::Start() {
  thread_ = std::thread([this] { Run(); });
}

void GreetingProbe::Stop() {
  isStopping_.store(true);
  if (thread_.joinable()) thread_.join();
}

void GreetingProbe::Run() {
  for (std::size_t probe = 0; probe < kMaxProbes && !isStopping_.load(); ++probe) {
    ProbeOnce();
    Nap(period_, isStopping_);
  }
}

void GreetingProbe::ProbeOnce() {
  const Clock::time_point start = Clock::now();
  const int fd = ConnectLoopback(port_, timeout_);
  if (fd < 0) {
    failures_.Add("greeting-probe", "a fresh client could not connect");
    return;
  }
  // The kernel can complete the handshake before the server accepts, so a slow server shows up in
  // this wait and not in the connect.
  pollfd entry{fd, POLLIN, 0};
  const int ready = poll(&entry, 1, static_cast<int>(timeout_.count()));
  char first = 0;
  // After a time-out, recv is not called at all. One byte is enough, since a 220 greeting begins
  // with '2'.
  const bool isGreeted = ready > 0 && recv(fd, &first, 1, 0) == 1 && first == '2';
  const Clock::time_point greeted = Clock::now();
  if (isGreeted) {
    latencies_.Add(std::chrono::duration<double, std::micro>(greeted - start).count());
    (void)SendAll(fd, "QUIT\r\n");
  } else {
    failures_.Add("greeting-probe",
                  ready > 0 ? "a fresh client's first byte was not '2' or the server closed"
                            : "a fresh client was not greeted within " +
                                  std::to_string(timeout_.count()) + " ms");
  }
  close(fd);
}

}  // namespace ondrel::bench::soak
