// bench/soak/soak_tally.h: what the soak's threads count: sessions, transfers and bytes
// (atomics), and the failures, each with its action and a description (the first and the
// latest few of each action kept in full, the rest counted). Safe to share between the client
// threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ondrel::bench::soak {

struct Counters {
  std::atomic<std::uint64_t> sessions{0};
  std::atomic<std::uint64_t> transfers{0};  // downloads and uploads checked byte for byte
  std::atomic<std::uint64_t> bytesChecked{0};
  std::atomic<std::uint64_t> listings{0};
  std::atomic<std::uint64_t> aborts{0};  // ABORs answered as they should be
  std::atomic<std::uint64_t> cutOff{0};  // abrupt closes and resets
  std::atomic<std::uint64_t> garbageLines{0};
  std::atomic<std::uint64_t> refusedBusy{0};  // 450: a file another connection still writes
};

class FailureLog {
 public:
  static constexpr std::size_t kKeptFirst = 3;
  static constexpr std::size_t kKeptLatest = 2;

  void Add(const std::string& action, const std::string& description);
  std::size_t Count() const;
  // One line per action with its count, then the descriptions kept.
  std::string Describe() const;

 private:
  struct Kind {
    std::size_t count = 0;
    std::vector<std::string> first;
    std::vector<std::string> latest;  // a ring of kKeptLatest, oldest at count % kKeptLatest
  };
  mutable std::mutex mutex_;
  std::map<std::string, Kind> kinds_;
  std::size_t total_ = 0;
};

// Latencies in microseconds, kept up to a fixed number of samples.
class LatencyLog {
 public:
  static constexpr std::size_t kMaxSamples = 1'000'000;

  void Add(double microseconds);
  std::size_t Count() const;
  // The q-quantile (0..1) by nearest rank, or 0 without samples.
  double Quantile(double q) const;

 private:
  mutable std::mutex mutex_;
  std::vector<double> samples_;
};

}  // namespace ondrel::bench::soak
