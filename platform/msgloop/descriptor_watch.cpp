// platform/msgloop/descriptor_watch.cpp: descriptor watches for the socket library, and
// the pump's wait on the loop's epoll set. Watches are level-triggered with the events
// the watcher chose; a watch with no events is parked outside the set, so a hung-up
// descriptor whose events were all turned off does not keep the loop awake. Events taken
// away lazily leave the set just before the pump waits, unless they were asked for again
// meanwhile. Callbacks run from the pump, one per ready descriptor per round, and may
// change any watch.
#include <sys/epoll.h>

#include <cerrno>
#include <new>

#include "platform/msgloop/loop_state.h"

namespace ondrel::msgloop {
namespace {

constexpr int kMaxEventsPerWait = 64;  // further ready descriptors wait for the next round

// Flags that change how epoll reports, rather than what it reports.
constexpr std::uint32_t kModeFlags = EPOLLET | EPOLLONESHOT | EPOLLEXCLUSIVE | EPOLLWAKEUP;

std::uint64_t EpollData(int fd, std::uint32_t token) {
  return (static_cast<std::uint64_t>(token) << 32) | static_cast<std::uint32_t>(fd);
}

// Brings the epoll registration of fd in line with its watch.
bool SyncRegistration(detail::Loop& loop, int fd, detail::Watch& watch) {
  const bool wantRegistered = (watch.events & ~kModeFlags) != 0;
  if (!wantRegistered) {
    if (watch.isRegistered) epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, fd, nullptr);
    watch.isRegistered = false;
    watch.registeredEvents = 0;
    return true;
  }
  if (watch.isRegistered && watch.registeredEvents == watch.events) return true;
  epoll_event event{};
  event.events = watch.events;
  event.data.u64 = EpollData(fd, watch.token);
  int op = watch.isRegistered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  int result = epoll_ctl(loop.epollFd, op, fd, &event);
  // The descriptor may have been closed and its number reused since it was registered.
  if (result != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) {
    op = EPOLL_CTL_ADD;
    result = epoll_ctl(loop.epollFd, op, fd, &event);
  } else if (result != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) {
    op = EPOLL_CTL_MOD;
    result = epoll_ctl(loop.epollFd, op, fd, &event);
  }
  watch.isRegistered = result == 0;
  watch.registeredEvents = result == 0 ? watch.events : 0;
  return result == 0;
}

// Takes out of the epoll set what lazy changes left in it, before the pump waits: a
// report for an event no longer asked for would wake the loop for nothing.
void SyncLazyWatches(detail::Loop& loop) {
  for (const auto& [fd, token] : loop.lazyWatches) {
    const auto found = loop.watches.find(fd);
    if (found == loop.watches.end() || found->second.token != token) continue;
    SyncRegistration(loop, fd, found->second);
  }
  loop.lazyWatches.clear();
}

}  // namespace

bool WatchDescriptor(int fd, std::uint32_t epollEvents, DescriptorCallback callback,
                     void* context) {
  if (fd < 0 || callback == nullptr) return false;
  detail::Loop& loop = detail::CurrentLoop();
  if (loop.epollFd < 0) return false;
  try {
    const auto [entry, isNew] = loop.watches.try_emplace(fd);
    detail::Watch& watch = entry->second;
    const detail::Watch previous = watch;
    watch.events = epollEvents;
    // Watching again always asks epoll: the number may name another descriptor by now.
    watch.registeredEvents = 0;
    watch.callback = callback;
    watch.context = context;
    if (isNew) watch.token = loop.nextWatchToken++;
    if (SyncRegistration(loop, fd, watch)) return true;
    if (isNew) {
      loop.watches.erase(entry);
    } else {
      watch = previous;
    }
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ModifyDescriptorWatch(int fd, std::uint32_t epollEvents) {
  detail::Loop* loop = detail::FindLoop();
  if (loop == nullptr) return false;
  const auto found = loop->watches.find(fd);
  if (found == loop->watches.end()) return false;
  const std::uint32_t previous = found->second.events;
  found->second.events = epollEvents;
  if (SyncRegistration(*loop, fd, found->second)) return true;
  found->second.events = previous;
  SyncRegistration(*loop, fd, found->second);
  return false;
}

bool ModifyDescriptorWatchLazily(int fd, std::uint32_t epollEvents) {
  detail::Loop* loop = detail::FindLoop();
  if (loop == nullptr) return false;
  const auto found = loop->watches.find(fd);
  if (found == loop->watches.end()) return false;
  detail::Watch& watch = found->second;
  const bool onlyTakesAway = watch.isRegistered && (epollEvents & ~watch.registeredEvents) == 0 &&
                             (epollEvents & kModeFlags) == (watch.registeredEvents & kModeFlags);
  if (!onlyTakesAway) return ModifyDescriptorWatch(fd, epollEvents);
  // The registration may keep more than is asked for until the next wait; the pump
  // passes the callback only what is asked for.
  const bool wasInStep = watch.events == watch.registeredEvents;
  watch.events = epollEvents;
  if (wasInStep && epollEvents != watch.registeredEvents) {
    try {
      loop->lazyWatches.emplace_back(fd, watch.token);
    } catch (const std::bad_alloc&) {
      return SyncRegistration(*loop, fd, watch);
    }
  }
  return true;
}

void UnwatchDescriptor(int fd) {
  detail::Loop* loop = detail::FindLoop();
  if (loop == nullptr) return;
  const auto found = loop->watches.find(fd);
  if (found == loop->watches.end()) return;
  // A descriptor closed before it was unwatched has already left the set.
  if (found->second.isRegistered) epoll_ctl(loop->epollFd, EPOLL_CTL_DEL, fd, nullptr);
  loop->watches.erase(found);
}

std::size_t WatchedDescriptorCount() {
  const detail::Loop* loop = detail::FindLoop();
  return loop == nullptr ? 0 : loop->watches.size();
}

namespace detail {

bool ArmHostDescriptor(Loop& loop, int fd) {
  if (loop.epollFd < 0) return false;
  if (fd != loop.hostFd) {
    // A descriptor already closed has left the set by itself; this DEL may then fail.
    if (loop.hostFd >= 0) epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, loop.hostFd, nullptr);
    loop.hostFd = -1;
    loop.isHostFdArmed = false;
    loop.isHostFdReady = false;
    if (fd < 0) return true;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = EpollData(fd, 0);
    if (epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    loop.hostFd = fd;
    loop.isHostFdArmed = true;
    return true;
  }
  if (fd < 0 || loop.isHostFdArmed || loop.isHostFdReady) return true;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = EpollData(fd, 0);
  if (epoll_ctl(loop.epollFd, EPOLL_CTL_MOD, fd, &event) != 0) return false;
  loop.isHostFdArmed = true;
  return true;
}

void RunReadyDescriptors(Loop& loop, int timeoutMs, bool stopAtHostFd) {
  if (loop.epollFd < 0) return;
  SyncLazyWatches(loop);
  epoll_event events[kMaxEventsPerWait];
  const int count = epoll_wait(loop.epollFd, events, kMaxEventsPerWait, timeoutMs);
  // The internal descriptors first: the host's may end the round before any callback.
  bool isHostFdReported = false;
  for (int i = 0; i < count; ++i) {
    const int fd = static_cast<int>(static_cast<std::uint32_t>(events[i].data.u64));
    const auto token = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
    if (token != 0) continue;
    if (fd == loop.timerFd) {
      loop.ClearTimerFd();
    } else if (fd == loop.hostFd) {
      // One-shot: epoll has disarmed it; it is told to the host and re-armed by the next
      // PumpMessagesWatching.
      loop.isHostFdArmed = false;
      loop.isHostFdReady = true;
      isHostFdReported = true;
    }
    // the eventfd needs nothing: the queue is drained by dispatch
  }
  if (isHostFdReported && stopAtHostFd) return;
  for (int i = 0; i < count; ++i) {
    const int fd = static_cast<int>(static_cast<std::uint32_t>(events[i].data.u64));
    const auto token = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
    if (token == 0) continue;
    // An earlier callback of this round may have unwatched or replaced this watch.
    const auto found = loop.watches.find(fd);
    if (found == loop.watches.end() || found->second.token != token) continue;
    // Report only what the watcher still asks for; errors and hang-ups always count.
    const Watch watch = found->second;
    const std::uint32_t ready = events[i].events & (watch.events | EPOLLERR | EPOLLHUP);
    if (!watch.isRegistered || ready == 0) continue;
    // Destroyed in reverse: the deferral ends before the after-dispatch calls run.
    const DispatchScope dispatch(loop);
    const DeferredQueueSignal deferred(loop);
    watch.callback(watch.context, fd, ready);
  }
}

}  // namespace detail
}  // namespace ondrel::msgloop
