// platform/msgloop/timers.cpp: callback timers (SetTimer, KillTimer) and the pump's
// timer round. A due timer runs once per round however late it is, and its next due
// time is set before it runs, so a nested pump inside the callback does not run it
// again at once. A callback may kill or restart any timer, its own included. Timers
// belong to the calling thread's loop; the timerfd is kept armed for the earliest one.
#include <algorithm>
#include <new>
#include <tuple>
#include <vector>

#include "platform/msgloop/loop_state.h"

namespace ondrel::msgloop {
namespace {

// Shorter intervals are raised to this, so that a zero interval cannot keep the loop
// busy without pause.
constexpr UINT kMinimumElapseMs = 10;
constexpr std::int64_t kNsPerMs = 1'000'000;

std::int64_t IntervalNs(UINT elapseMs) {
  return static_cast<std::int64_t>(std::max(elapseMs, kMinimumElapseMs)) * kNsPerMs;
}

}  // namespace

std::uintptr_t SetTimer(HWND window, std::uintptr_t timerId, UINT elapseMs, TIMERPROC callback) {
  detail::Loop& loop = detail::CurrentLoop();
  if (window == nullptr) {
    if (callback == nullptr) return 0;  // a thread timer has nowhere else to go
    timerId = loop.nextThreadTimerId++;
  } else if (detail::FindWindow(loop, window) == nullptr) {
    return 0;
  }
  try {
    detail::Timer& timer = loop.timers[detail::TimerKey{window, timerId}];
    if (timer.order == 0) timer.order = loop.nextTimerOrder++;
    timer.elapseMs = elapseMs;
    timer.callback = callback;
    timer.dueNs = detail::Now() + IntervalNs(elapseMs);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  loop.ArmTimerFd();
  // Zero means failure, so a window timer with id 0 reports success as 1.
  return timerId == 0 ? 1 : timerId;
}

bool KillTimer(HWND window, std::uintptr_t timerId) {
  detail::Loop* loop = detail::FindLoop();
  if (loop == nullptr || loop->timers.erase(detail::TimerKey{window, timerId}) == 0) return false;
  loop->ArmTimerFd();
  return true;
}

std::size_t LiveTimerCount() {
  const detail::Loop* loop = detail::FindLoop();
  return loop == nullptr ? 0 : loop->timers.size();
}

namespace detail {

std::int64_t NsUntilNextTimer(const Loop& loop) {
  if (loop.timers.empty()) return -1;
  std::int64_t earliest = loop.timers.begin()->second.dueNs;
  for (const auto& [key, timer] : loop.timers) earliest = std::min(earliest, timer.dueNs);
  return std::max<std::int64_t>(earliest - Now(), 0);
}

int RunDueTimers(Loop& loop) {
  const std::int64_t now = Now();
  // The due set is taken first; every entry is looked up again before it runs, because
  // an earlier callback may have killed, restarted or (by pumping) already run it.
  std::vector<std::tuple<std::int64_t, std::uint64_t, TimerKey>> due;
  for (const auto& [key, timer] : loop.timers) {
    if (timer.dueNs <= now) due.emplace_back(timer.dueNs, timer.order, key);
  }
  std::sort(due.begin(), due.end());
  int ran = 0;
  for (const auto& [dueNs, order, key] : due) {
    const auto found = loop.timers.find(key);
    if (found == loop.timers.end() || found->second.dueNs > now) continue;
    Timer& timer = found->second;
    timer.dueNs = now + IntervalNs(timer.elapseMs);
    const TIMERPROC callback = timer.callback;
    const auto [window, timerId] = key;
    loop.ArmTimerFd();
    if (callback != nullptr) {
      const DispatchScope dispatch(loop);
      callback(window, WM_TIMER, timerId, GetTickCount());
      ++ran;
      continue;
    }
    // Timers die with their window, so the window is alive here.
    if (const Window* target = FindWindow(loop, window)) {
      const WNDPROC procedure = target->procedure;
      const DispatchScope dispatch(loop);
      procedure(window, WM_TIMER, timerId, 0);
      ++ran;
    }
  }
  return ran;
}

}  // namespace detail
}  // namespace ondrel::msgloop
