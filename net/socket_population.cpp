// net/socket_population.cpp: the counting and the release moment of SocketPopulation.
#include "net/socket_population.h"

namespace ondrel::net {

SocketPopulation& SocketPopulation::Process() {
  static SocketPopulation population;
  return population;
}

void SocketPopulation::Joined() {
  const std::int64_t now = count_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::int64_t highest = highest_.load(std::memory_order_relaxed);
  while (now > highest && !highest_.compare_exchange_weak(highest, now, std::memory_order_relaxed)) {
  }
}

bool SocketPopulation::Left() {
  const std::int64_t now = count_.fetch_sub(1, std::memory_order_relaxed) - 1;
  std::int64_t highest = highest_.load(std::memory_order_relaxed);
  if (highest < kCrowd || now > highest / 8) return false;
  // Of several threads leaving at once, the one that moves the mark releases.
  return highest_.compare_exchange_strong(highest, now, std::memory_order_relaxed);
}

}  // namespace ondrel::net
