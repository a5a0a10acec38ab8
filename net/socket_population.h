// net/socket_population.h: the count of socket objects alive in the process, and the
// moment to give the heap's freed pages back after many of them have gone. A crowd of
// connections leaves its memory freed but resident when it leaves; returning it as the
// last of them go brings the process back near its size before them, while a steady
// coming and going of a few connections never triggers it. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

namespace ondrel::net {

class SocketPopulation {
 public:
  // The process's count, kept by CNSocket's constructor and destructor.
  static SocketPopulation& Process();

  void Joined();
  // True when this departure brings the count down to an eighth of its highest since
  // the last true (and that highest was at least kCrowd): the caller releases the
  // heap's free pages then. Each true starts the next watch from the count left.
  [[nodiscard]] bool Left();

  std::int64_t Count() const { return count_.load(std::memory_order_relaxed); }

  // The fewest objects worth a release once they are gone.
  static constexpr std::int64_t kCrowd = 256;

 private:
  std::atomic<std::int64_t> count_{0};
  std::atomic<std::int64_t> highest_{0};
};

}  // namespace ondrel::net
