// platform/msgloop/message_loop.h: the thread's message loop that stands in for hidden
// windows, posted messages, callback timers and the tick count. Each thread has its own
// queue; messages are dispatched one at a time, in posting order, by whoever pumps
// (the host's loop, or a nested pump inside a procedure). A message whose target was
// destroyed is dropped by a handle check. Descriptor watches let the socket library
// turn readiness into posted messages. Not thread-safe: every call belongs to the
// thread that owns the target, timer or descriptor, except PostToMessageLoop, which any
// thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ondrel::msgloop {

// An opaque target handle. Handle values are never reused within a process, so a
// stale handle names no live target.
using HWND = struct WindowHandleTag*;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A timer callback receives its window (null for a thread timer), WM_TIMER, the timer
// id and the tick count at which it ran.
using TIMERPROC = void (*)(HWND window, UINT message, std::uintptr_t timerId, std::uint32_t tickMs);

constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// Registers a target class with its procedure. False when the name is taken or empty.
bool RegisterWindowClass(const char* className, WNDPROC procedure);
bool IsWindowClassRegistered(const char* className);

// Makes a target of a registered class on this thread; null when the class is unknown.
HWND CreateWindow(const char* className, const char* title);
// Destroys a target; messages still queued for it are dropped. A procedure may destroy
// its own target. False for a handle that names no live target.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);

// The user-data slot of a target. Set returns the previous value; both give 0 for a
// dead handle.
std::intptr_t SetWindowUserData(HWND window, std::intptr_t value);
std::intptr_t GetWindowUserData(HWND window);

// Queues a message behind those already waiting. False for a dead handle. Never calls
// the procedure from inside the call.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Removes queued messages for window with this message number and first parameter
// (the socket library drops notifications of a closed socket). Returns how many.
std::size_t RemovePostedMessages(HWND window, UINT message, WPARAM wParam);
// What a procedure returns for messages it does not handle.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Starts or restarts a callback timer that runs about every elapseMs milliseconds while
// the loop is pumped. With a null window a new id is chosen and returned (timerId is
// then ignored; a callback is required); with a window, (window, timerId) names the
// timer, the call returns timerId (1 for id 0), and a null callback sends WM_TIMER
// (wParam: the id) to the window's procedure. Restarting replaces interval and callback.
// Returns 0 on failure. Intervals below 10 ms count as 10. A late timer runs once, never
// in a burst; its next due time is set before it runs. Timers die with their window.
std::uintptr_t SetTimer(HWND window, std::uintptr_t timerId, UINT elapseMs, TIMERPROC callback);
bool KillTimer(HWND window, std::uintptr_t timerId);

// Milliseconds since an arbitrary start, 32-bit, wrapping about every 49.7 days.
std::uint32_t GetTickCount();
// Moves the loop clock (GetTickCount and every timer) forward by ms, process-wide, so
// tests can make timers due without waiting. The next pump runs what became due.
void AdvanceClockForTesting(std::uint32_t ms);

// Descriptor watches, for the socket library. The callback runs from the pump when the
// descriptor is ready for any of epollEvents (level-triggered, as epoll reports them);
// it must only post messages or change watches. Watching an already watched descriptor
// replaces its events and callback. A watch with no events stays listed but is not
// polled, so a hung-up descriptor with every event turned off does not wake the loop.
// False when epoll refuses the descriptor (or, for Modify, it is not watched). A callback
// only posts and records: it runs no host code (see GetMessageLoopFd).
using DescriptorCallback = void (*)(void* context, int fd, std::uint32_t readyEvents);
bool WatchDescriptor(int fd, std::uint32_t epollEvents, DescriptorCallback callback, void* context);
bool ModifyDescriptorWatch(int fd, std::uint32_t epollEvents);
// The same, except that events it only takes away may stay in the epoll set until the
// pump next waits, so a watcher that turns an event off and on again within one round
// (a notification posted, then the call that re-enables it) makes no system call. The
// callback never hears of an event taken away; the loop descriptor may poll readable
// once for it. Events added are registered at once.
bool ModifyDescriptorWatchLazily(int fd, std::uint32_t epollEvents);
void UnwatchDescriptor(int fd);

// Work that must wait until no dispatch of this thread is on the stack, such as freeing
// an object whose notification, or a nested pump inside it, may still hold a pointer to
// it. A dispatch is a procedure, timer callback or descriptor callback that a pump
// runs, nested ones included. CallAfterDispatch queues callback(context) to run once
// the outermost dispatch has returned, before the pump dispatches anything else, or,
// when queued outside any dispatch, at the start of the next pump. Calls run once, in
// queuing order; a call queued while the queue runs waits for the next such point. The
// callback is never run inside the call that queues it. False when memory ran out.
using AfterDispatchCallback = void (*)(void* context);
bool CallAfterDispatch(AfterDispatchCallback callback, void* context);
// Withdraws the queued calls of callback with context; returns how many.
std::size_t CancelAfterDispatch(AfterDispatchCallback callback, void* context);
// Whether the caller runs inside a dispatch of this thread's loop, at any depth.
bool IsDispatching();
std::size_t QueuedAfterDispatchCount();

// Calls posted from any thread to run on a loop's own thread. GetMessageLoopId names the
// calling thread's loop (0 when it cannot be made); ids are never reused, and the first
// call gives the loop one more descriptor in its set. PostToMessageLoop queues
// callback(context) on the loop with that id, never running it inside the call: a pump
// of that loop runs it as a dispatch (after-dispatch work follows it), after the round's
// messages, in posting order; a call posted during a round waits for the next one.
// Posting wakes the loop's wait and makes GetMessageLoopFd poll readable. When the loop's
// thread exits, calls still queued are dropped, uncalled, and later posts get NoSuchLoop.
using LoopId = std::uint64_t;
using PostedCallback = void (*)(void* context);
constexpr std::size_t kMaxPostedCalls = 65536;  // queued per loop; past it posting fails
enum class PostResult {
  Posted,
  NoSuchLoop,  // id 0, never issued, or the loop has ended; or a null callback
  QueueFull,   // kMaxPostedCalls wait, or memory ran out; the loop lives
};
LoopId GetMessageLoopId();
PostResult PostToMessageLoop(LoopId loop, PostedCallback callback, void* context);

// Pumping. PumpMessages waits at most timeoutMs (0: do not wait; negative: wait until
// something arrives) for work, then dispatches what is ready: ready descriptors and due
// timers first, then the messages and posted calls queued when the pump began, one at a
// time. Returns how many messages, posted calls and timer callbacks were dispatched. Nested calls are allowed. An
// outermost pump first runs the after-dispatch calls queued outside any dispatch.
// Messages posted while the round dispatches wait for the next round. A quit posted
// during the round ends it after the current dispatch.
int PumpMessages(int timeoutMs);
// The same, waiting also for hostFd (a descriptor of the caller's, -1 for none) to poll
// readable, so that a host with a descriptor of its own waits in one call. hostFd stays
// in the loop's epoll set until a call names another one, and is reported once per
// call that re-arms it: a round whose wait reports it dispatches nothing and sets
// *isHostFdReadable (as does a call after a nested pump saw it), and the caller then
// reads it or stops. Returns what PumpMessages returns, or -1 when epoll refuses hostFd.
int PumpMessagesWatching(int hostFd, int timeoutMs, bool* isHostFdReadable);
// Runs until PostQuitMessage and returns its code; a quit posted before the call ends
// it at once.
int RunMessageLoop();
void PostQuitMessage(int exitCode);
// A descriptor that polls readable while the loop has work waiting. Inside a descriptor
// callback it may lag the messages that callback posted; the next dispatch and the
// pump's return bring it up to date, so host code always sees it exact.
int GetMessageLoopFd();

// Counts for tests and leak checks, of the calling thread's loop.
std::size_t LiveWindowCount();
std::size_t LiveTimerCount();
std::size_t QueuedMessageCount();
std::size_t WatchedDescriptorCount();
std::size_t QueuedPostedCallCount();

}  // namespace ondrel::msgloop
