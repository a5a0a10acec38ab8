// bench/soak/soak_tally.cpp: the failure and latency logs behind one mutex each.
#include "bench/soak/soak_tally.h"

#include <algorithm>
#include <cmath>

namespace ondrel::bench::soak {

void FailureLog::Add(const std::string& action, const std::string& description) {
  const std::lock_guard<std::mutex> hold(mutex_);
  // The first failure of an action creates its entry here, with a zero count and empty lists.
  Kind& kind = kinds_[action];
  ++total_;
  if (kind.first.size() < kKeptFirst) {
    kind.first.push_back(description);
  } else if (kind.latest.size() < kKeptLatest) {
    kind.latest.push_back(description);
  } else {
    // The count still excludes this failure, so the sixth one, at count 5, goes to slot (5 - 3) %
    // 2 = 0 and replaces the fourth. Incrementing before this line would overwrite the newer entry
    // instead.
    kind.latest[(kind.count - kKeptFirst) % kKeptLatest] = description;
  }
  ++kind.count;
}

std::size_t FailureLog::Count() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return total_;
}

std::string FailureLog::Describe() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  std::string text;
  for (const auto& [action, kind] : kinds_) {
    text += "  " + action + ": " + std::to_string(kind.count) + " failure(s)\n";
    for (const std::string& description : kind.first) text += "    - " + description + "\n";
    // The dots appear only once the ring has overwritten something, from the sixth failure on.
    if (kind.count > kKeptFirst + kKeptLatest) text += "    ...\n";
    // The ring's oldest entry first.
    for (std::size_t i = 0; i < kind.latest.size(); ++i) {
      // Until the ring is full, slot 0 is the oldest; after that it is the slot Add would
      // overwrite next. After six failures that is (6 - 3) % 2 = 1, so the fifth prints before the
      // sixth.
      const std::size_t oldest =
          kind.latest.size() < kKeptLatest ? 0 : (kind.count - kKeptFirst) % kKeptLatest;
      text += "    - " + kind.latest[(oldest + i) % kind.latest.size()] + "\n";
    }
  }
  return text;
}

void LatencyLog::Add(double microseconds) {
  const std::lock_guard<std::mutex> hold(mutex_);
  // Samples past the cap are dropped, so Count stops there and quantiles describe the earliest
  // samples.
  if (samples_.size() < kMaxSamples) samples_.push_back(microseconds);
}

std::size_t LatencyLog::Count() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return samples_.size();
}

double LatencyLog::Quantile(double q) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (samples_.empty()) return 0;
  // Sorting a copy leaves samples_ in arrival order, but the lock is held throughout, so a
  // concurrent Add waits.
  std::vector<double> sorted = samples_;
  std::sort(sorted.begin(), sorted.end());
  const double rank = std::ceil(q * static_cast<double>(sorted.size()));
  // Turns the 1-based rank into an index: with five samples, q = 0.5 gives rank 3 and index 2. q =
  // 0 gives the smallest sample, and a q above 1 the largest.
  const std::size_t index =
      rank < 1 ? 0 : std::min(sorted.size() - 1, static_cast<std::size_t>(rank) - 1);
  return sorted[index];
}

}  // namespace ondrel::bench::soak
