// platform/msgloop/pump.cpp: the pump. One round waits for work, runs the callbacks of
// ready descriptors, then due timers, then the messages that were queued at that point,
// one at a time in posting order, then the calls posted to the loop by then (from any
// thread). Messages and calls posted during the round wait for the next one, so a
// procedure that posts itself again cannot hold a pump forever. Rounds nest:
// a procedure may pump, and the outer round then goes on with what is still queued,
// neither repeating nor skipping a message. After the outermost dispatch returns, the
// work queued to run after dispatch runs (after_dispatch.cpp). Everything runs on the
// loop's own thread.
#include <algorithm>
#include <limits>
#include <utility>

#include "platform/msgloop/loop_state.h"

namespace ondrel::msgloop {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// How long the round may wait: not at all while messages wait, never past the earliest
// timer, and otherwise as the caller asked (negative: without limit).
int WaitMs(const detail::Loop& loop, int timeoutMs) {
  if (!loop.queue.empty() || timeoutMs == 0) return 0;
  const std::int64_t timerNs = detail::NsUntilNextTimer(loop);
  if (timerNs < 0) return timeoutMs < 0 ? -1 : timeoutMs;
  const std::int64_t timerMs =
      std::min<std::int64_t>((timerNs + kNsPerMs - 1) / kNsPerMs, std::numeric_limits<int>::max());
  return timeoutMs < 0 ? static_cast<int>(timerMs)
                       : static_cast<int>(std::min<std::int64_t>(timerMs, timeoutMs));
}

// Brings the eventfd up to date at once and again when the pump returns, and restores
// the deferral of an enclosing descriptor callback.
class SignalUpToDateOnReturn {
 public:
  explicit SignalUpToDateOnReturn(detail::Loop& loop)
      : loop_(loop), wasDeferred_(std::exchange(loop.isQueueSignalDeferred, false)) {
    loop_.UpdateQueueSignal();
  }
  ~SignalUpToDateOnReturn() {
    loop_.UpdateQueueSignal();
    loop_.isQueueSignalDeferred = wasDeferred_;
  }
  SignalUpToDateOnReturn(const SignalUpToDateOnReturn&) = delete;
  SignalUpToDateOnReturn& operator=(const SignalUpToDateOnReturn&) = delete;

 private:
  detail::Loop& loop_;
  const bool wasDeferred_;
};

// One round of the pump; with stopAtHostFd a round whose wait reports the host's
// descriptor ends there, dispatching nothing.
int PumpRound(detail::Loop& loop, int timeoutMs, bool stopAtHostFd) {
  // A pump nested in a descriptor callback defers nothing, and no pump waits on an
  // eventfd that is stale; every return leaves it up to date.
  const SignalUpToDateOnReturn upToDate(loop);
  // Work queued outside any dispatch (a host that ended a connection at its top level)
  // runs before anything else; inside a dispatch this does nothing.
  detail::RunAfterDispatchCalls(loop);
  const std::uint64_t quitsBefore = loop.quitCount;
  detail::RunReadyDescriptors(loop, WaitMs(loop, timeoutMs), stopAtHostFd);
  if (stopAtHostFd && loop.isHostFdReady) return 0;
  int dispatched = detail::RunDueTimers(loop);
  if (loop.quitCount != quitsBefore) return dispatched;

  const std::uint64_t mark = loop.nextSeq;
  const std::uint64_t postedMark = detail::PostedCallMark(loop);
  while (!loop.queue.empty() && loop.queue.front().seq < mark) {
    // The message leaves the queue before its procedure runs, so a nested pump goes on
    // with the next one.
    const detail::Message message = loop.queue.front();
    loop.queue.pop_front();
    loop.UpdateQueueSignal();
    const detail::Window* target = detail::FindWindow(loop, message.window);
    if (target == nullptr) continue;
    const WNDPROC procedure = target->procedure;
    {
      const detail::DispatchScope dispatch(loop);
      procedure(message.window, message.message, message.wParam, message.lParam);
    }
    ++dispatched;
    // A quit posted by this procedure (or a nested one) ends the round here.
    if (loop.quitCount != quitsBefore) return dispatched;
  }
  return dispatched + detail::RunPostedCalls(loop, postedMark, quitsBefore);
}

}  // namespace

int PumpMessages(int timeoutMs) { return PumpRound(detail::CurrentLoop(), timeoutMs, false); }

int PumpMessagesWatching(int hostFd, int timeoutMs, bool* isHostFdReadable) {
  detail::Loop& loop = detail::CurrentLoop();
  *isHostFdReadable = false;
  if (!detail::ArmHostDescriptor(loop, hostFd)) return -1;
  // Reported to a nested pump meanwhile, or by the last round: the host hears of it now.
  const int dispatched = loop.isHostFdReady ? 0 : PumpRound(loop, timeoutMs, hostFd >= 0);
  *isHostFdReadable = std::exchange(loop.isHostFdReady, false);
  return dispatched;
}

int RunMessageLoop() {
  detail::Loop& loop = detail::CurrentLoop();
  while (!loop.isQuitPending) PumpMessages(-1);
  loop.isQuitPending = false;
  return loop.quitCode;
}

void PostQuitMessage(int exitCode) {
  detail::Loop& loop = detail::CurrentLoop();
  loop.isQuitPending = true;
  loop.quitCode = exitCode;
  ++loop.quitCount;
}

int GetMessageLoopFd() { return detail::CurrentLoop().epollFd; }

}  // namespace ondrel::msgloop
