// platform/msgloop/loop_state.h: the state of one thread's message loop, shared by the
// files of this folder: targets, the posted-message queue, timers, descriptor watches,
// and the epoll, eventfd and timerfd descriptors behind GetMessageLoopFd. The loop is
// made on first use and freed at thread exit. Everything here belongs to its thread;
// only the class table and the handle counter (window_registry.cpp) are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/msgloop/message_loop.h"

namespace ondrel::msgloop::detail {

// One live target: the procedure of its class (copied when it was made) and its slot.
struct Window {
  WNDPROC procedure = nullptr;
  std::intptr_t userData = 0;
};

// One posted message. seq orders the queue; a pump dispatches only messages whose seq
// is below the mark it took when it began dispatching.
struct Message {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::uint64_t seq = 0;
};

// One timer, named by (window, id); thread timers have a null window and a fresh id.
struct Timer {
  UINT elapseMs = 0;
  TIMERPROC callback = nullptr;  // null: WM_TIMER goes to the window's procedure
  std::int64_t dueNs = 0;        // on the loop clock (Now())
  std::uint64_t order = 0;       // creation order, breaks ties between equal due times
};
using TimerKey = std::pair<HWND, std::uintptr_t>;

// One watched descriptor. token tells a stale epoll report (the descriptor was
// unwatched and watched again in the same round) from a current one.
struct Watch {
  std::uint32_t events = 0;
  DescriptorCallback callback = nullptr;
  void* context = nullptr;
  std::uint32_t token = 0;
  std::uint32_t registeredEvents = 0;  // what the epoll set holds; may lag a lazy change
  bool isRegistered = false;  // in the epoll set; a watch with no events is parked outside
};

// One queued after-dispatch call (CallAfterDispatch).
struct AfterDispatchCall {
  AfterDispatchCallback callback = nullptr;
  void* context = nullptr;
};

// The queue that other threads post calls to (cross_thread_post.cpp).
struct Mailbox;

// Adds fd to the epoll set epollFd for reading, as one of the loop's own descriptors
// (token 0, which the pump's wait does nothing for); false when epoll refuses it.
bool AddToEpoll(int epollFd, int fd);

struct Loop {
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Keeps the eventfd readable exactly while the queue holds messages; while the socket
  // library's descriptor callbacks run (isQueueSignalDeferred) it leaves the eventfd as it
  // is, and the next dispatch, wait or return of the pump brings it up to date.
  void UpdateQueueSignal();
  // Arms the timerfd for the earliest due timer, or disarms it when there is none.
  void ArmTimerFd();
  // Reads the timerfd's expiry count so that it stops polling readable.
  void ClearTimerFd();

  int epollFd = -1;
  int eventFd = -1;
  int timerFd = -1;

  // Targets, by handle value (CreateWindow, DestroyWindow, dispatch).
  std::unordered_map<std::uintptr_t, Window> windows;

  // Posted messages (PostMessage, RemovePostedMessages, DestroyWindow, the pump).
  std::deque<Message> queue;
  std::uint64_t nextSeq = 1;
  bool isQueueSignalled = false;
  // Set for the length of one descriptor callback. Those callbacks are the socket
  // library's own and run no host code, and the messages they post are mostly dispatched
  // in the same round: setting the eventfd for them only to clear it again at once would
  // cost a write and a read per message that no one could see.
  bool isQueueSignalDeferred = false;

  // Timers (SetTimer, KillTimer, DestroyWindow, the pump).
  std::map<TimerKey, Timer> timers;
  std::uintptr_t nextThreadTimerId = 1;
  std::uint64_t nextTimerOrder = 1;
  std::int64_t armedDueNs = -1;  // what the timerfd is set for; -1: disarmed

  // Descriptor watches (WatchDescriptor, ModifyDescriptorWatch, UnwatchDescriptor), and
  // those whose registration still holds events taken away lazily, by descriptor and token.
  std::vector<std::pair<int, std::uint32_t>> lazyWatches;
  std::unordered_map<int, Watch> watches;
  std::uint32_t nextWatchToken = 1;

  // The host's own descriptor that PumpMessagesWatching waits on beside the loop's work
  // (-1: none). It sits in the epoll set one-shot, so once it was reported no pump wakes
  // for it again until the next PumpMessagesWatching re-arms it.
  int hostFd = -1;
  bool isHostFdArmed = false;
  bool isHostFdReady = false;  // reported, and not yet told to the host

  // Dispatch depth and after-dispatch work (DispatchScope, CallAfterDispatch, the pump).
  int dispatchDepth = 0;
  std::vector<AfterDispatchCall> afterDispatch;
  bool isRunningAfterDispatch = false;  // RunAfterDispatchCalls is on the stack

  // Calls posted from any thread (GetMessageLoopId makes it, the pump runs them, the
  // destructor closes it). Shared with posters, who hold it only for the length of a post.
  std::shared_ptr<Mailbox> mailbox;

  // Quit (PostQuitMessage, RunMessageLoop). quitCount lets a pump see that a quit was
  // posted during its own dispatch.
  bool isQuitPending = false;
  int quitCode = 0;
  std::uint64_t quitCount = 0;
};

// Marks one dispatch (a procedure, timer or descriptor callback) for its length; the
// outermost one runs the after-dispatch calls once it ends. A dispatch begins with the
// eventfd up to date (unless deferred), so code that polls the loop's descriptor from
// inside a procedure sees exactly whether messages wait.
class DispatchScope {
 public:
  explicit DispatchScope(Loop& loop) : loop_(loop) {
    loop_.UpdateQueueSignal();
    ++loop_.dispatchDepth;
  }
  ~DispatchScope();
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  Loop& loop_;
};

// Defers the eventfd's updates for its length (Loop::isQueueSignalDeferred). It clears
// the flag without updating: whoever runs next updates it (DispatchScope, the pump, the
// after-dispatch calls).
class DeferredQueueSignal {
 public:
  explicit DeferredQueueSignal(Loop& loop) : loop_(loop) { loop_.isQueueSignalDeferred = true; }
  ~DeferredQueueSignal() { loop_.isQueueSignalDeferred = false; }
  DeferredQueueSignal(const DeferredQueueSignal&) = delete;
  DeferredQueueSignal& operator=(const DeferredQueueSignal&) = delete;

 private:
  Loop& loop_;
};

// Runs the after-dispatch calls queued so far when no dispatch is on the stack; those
// queued meanwhile wait for the next time (after_dispatch.cpp).
void RunAfterDispatchCalls(Loop& loop);

// Posted calls (cross_thread_post.cpp). PostedCallMark is where a round's calls end;
// RunPostedCalls runs those below it in order, each as a dispatch, stopping after one
// that posts a quit, and returns how many ran. CloseMailbox refuses further posts and
// drops what is queued, calling nothing.
std::uint64_t PostedCallMark(Loop& loop);
int RunPostedCalls(Loop& loop, std::uint64_t mark, std::uint64_t quitsBefore);
void CloseMailbox(Loop& loop);

// The calling thread's loop, made on first use.
Loop& CurrentLoop();
// The calling thread's loop if it exists, else null (queries and removals make none).
Loop* FindLoop();

// The loop clock: CLOCK_MONOTONIC in nanoseconds plus the offset that
// AdvanceClockForTesting adds. Process-wide.
std::int64_t Now();
std::int64_t ClockOffsetNs();

// The target behind a handle on this thread, or null.
Window* FindWindow(Loop& loop, HWND window);
// Runs the timers that are due; returns how many ran (pump, timers.cpp).
int RunDueTimers(Loop& loop);
// Runs the callbacks of the descriptors epoll reported ready (pump, descriptor_watch.cpp).
// With stopAtHostFd, a wait that reports the host's descriptor runs no callback at all:
// the host hears of its descriptor first, and the others stay ready for the next round.
void RunReadyDescriptors(Loop& loop, int timeoutMs, bool stopAtHostFd = false);
// Puts fd (or nothing, for -1) in the epoll set as the host's descriptor, re-arming it
// when it was reported since; false when epoll refuses it.
bool ArmHostDescriptor(Loop& loop, int fd);
// Nanoseconds until the earliest timer is due (0 if one is due now), -1 when none.
std::int64_t NsUntilNextTimer(const Loop& loop);

}  // namespace ondrel::msgloop::detail
