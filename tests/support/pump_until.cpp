// tests/support/pump_until.cpp: the bounded pump-until-condition wait shared by tests.
// Waits in slices of at most kSliceMs, so a condition that turns true without any loop
// work (another thread, a child process) is still noticed promptly.
#include "tests/support/pump_until.h"

#include <algorithm>
#include <chrono>

#include "platform/msgloop/message_loop.h"

namespace ondrel::test {
namespace {

constexpr int kSliceMs = 10;  // longest single wait for loop work between checks

}  // namespace

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  while (!condition()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return condition();
    ondrel::msgloop::PumpMessages(static_cast<int>(std::min<long long>(left, kSliceMs)));
  }
  return true;
}

}  // namespace ondrel::test
