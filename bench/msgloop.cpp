// bench/msgloop.cpp: message-loop throughput. Posts a fixed number of messages to one
// target in batches and pumps them through its procedure, within a time cap, and
// prints one line: "msgloop post+dispatch: X messages/s". Single-threaded.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/msgloop/message_loop.h"

namespace {

namespace msgloop = ondrel::msgloop;

constexpr std::uint64_t kMessages = 1'000'000;
constexpr int kBatch = 1000;  // posts between two pumps
constexpr std::chrono::seconds kTimeCap{10};

std::uint64_t received = 0;

msgloop::LRESULT Count(msgloop::HWND, msgloop::UINT, msgloop::WPARAM wParam, msgloop::LPARAM) {
  received += wParam;
  return 0;
}

}  // namespace

int main() {
  if (!msgloop::RegisterWindowClass("BenchTarget", &Count)) return 1;
  msgloop::HWND target = msgloop::CreateWindow("BenchTarget", "bench");
  if (target == nullptr) return 1;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point cap = start + kTimeCap;
  std::uint64_t dispatched = 0;
  while (dispatched < kMessages && Clock::now() < cap) {
    for (int i = 0; i < kBatch; ++i) msgloop::PostMessage(target, msgloop::WM_USER, 1, 0);
    dispatched += static_cast<std::uint64_t>(msgloop::PumpMessages(0));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  msgloop::DestroyWindow(target);
  if (received != dispatched) {
    std::fprintf(stderr, "msgloop: %llu dispatched but %llu received\n",
                 static_cast<unsigned long long>(dispatched),
                 static_cast<unsigned long long>(received));
    return 1;
  }
  std::printf("msgloop post+dispatch: %.0f messages/s\n",
              static_cast<double>(dispatched) / seconds);
  return 0;
}
