// platform/msgloop/loop_state.cpp: making and freeing a thread's loop, the eventfd that
// stands for a non-empty queue, the timerfd armed for the earliest timer, and the loop
// clock. A loop is freed by a thread-exit hook; calls that only query or remove find no
// loop afterwards and make none. Each loop belongs to its thread; the clock offset is
// the only process-wide value and is atomic.
#include "platform/msgloop/loop_state.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <cstdio>

namespace ondrel::msgloop::detail {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::atomic<std::int64_t> clockOffsetNs{0};

// A plain pointer has no destructor, so it stays usable while other thread-exit hooks
// run; the cleanup object below frees the loop and clears it.
thread_local Loop* currentLoop = nullptr;

struct LoopCleanup {
  ~LoopCleanup() {
    delete currentLoop;
    currentLoop = nullptr;
  }
};

}  // namespace

bool AddToEpoll(int epollFd, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = static_cast<std::uint32_t>(fd);  // the loop's own descriptors carry token 0
  return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

Loop::Loop() {
  epollFd = epoll_create1(EPOLL_CLOEXEC);
  eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (epollFd < 0 || eventFd < 0 || timerFd < 0) {
    std::perror("msgloop: cannot make the loop's descriptors");
    return;
  }
  for (const int own : {eventFd, timerFd}) {
    if (!AddToEpoll(epollFd, own)) std::perror("msgloop: epoll_ctl");
  }
}

Loop::~Loop() {
  CloseMailbox(*this);
  for (int fd : {timerFd, eventFd, epollFd}) {
    if (fd >= 0) close(fd);
  }
}

void Loop::UpdateQueueSignal() {
  const bool wantSignal = !queue.empty();
  if (wantSignal == isQueueSignalled || isQueueSignalDeferred || eventFd < 0) return;
  std::uint64_t value = 1;
  // The eventfd counter only moves between 0 and 1 here, so neither call can block.
  const ssize_t done =
      wantSignal ? write(eventFd, &value, sizeof value) : read(eventFd, &value, sizeof value);
  if (done == static_cast<ssize_t>(sizeof value)) isQueueSignalled = wantSignal;
}

void Loop::ArmTimerFd() {
  std::int64_t earliest = -1;
  for (const auto& [key, timer] : timers) {
    if (earliest < 0 || timer.dueNs < earliest) earliest = timer.dueNs;
  }
  if (earliest == armedDueNs || timerFd < 0) return;
  itimerspec timerSetting{};
  if (earliest >= 0) {
    // The timerfd runs on the real monotonic clock; the loop clock may be ahead of it.
    std::int64_t realDue = earliest - ClockOffsetNs();
    if (realDue < 1) realDue = 1;  // all zeros would disarm it
    timerSetting.it_value.tv_sec = static_cast<time_t>(realDue / kNsPerSecond);
    timerSetting.it_value.tv_nsec = static_cast<long>(realDue % kNsPerSecond);
  }
  // Setting the timer also clears an expiry that was not read yet.
  if (timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &timerSetting, nullptr) == 0) armedDueNs = earliest;
}

void Loop::ClearTimerFd() {
  if (timerFd < 0) return;
  std::uint64_t expiries = 0;
  if (read(timerFd, &expiries, sizeof expiries) == static_cast<ssize_t>(sizeof expiries)) {
    armedDueNs = -1;  // expired: nothing armed until ArmTimerFd sets it again
  }
}

Loop& CurrentLoop() {
  if (currentLoop == nullptr) {
    thread_local LoopCleanup cleanup;
    currentLoop = new Loop();
  }
  return *currentLoop;
}

Loop* FindLoop() { return currentLoop; }

std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec + ClockOffsetNs();
}

std::int64_t ClockOffsetNs() { return clockOffsetNs.load(std::memory_order_relaxed); }

}  // namespace ondrel::msgloop::detail

namespace ondrel::msgloop {

std::uint32_t GetTickCount() {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(detail::Now() / 1'000'000));
}

void AdvanceClockForTesting(std::uint32_t ms) {
  detail::clockOffsetNs.fetch_add(static_cast<std::int64_t>(ms) * 1'000'000,
                                  std::memory_order_relaxed);
  if (detail::Loop* loop = detail::FindLoop()) {
    loop->armedDueNs = -2;  // force a re-arm against the new offset
    loop->ArmTimerFd();
  }
}

}  // namespace ondrel::msgloop
