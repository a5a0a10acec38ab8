// ondrel/msgloop.h: the message loop that drives the component on the host's thread.
// A host either runs the loop (OndrelRunMessageLoop until OndrelPostQuitMessage), or
// pumps it from its own event loop: poll OndrelGetMessageLoopFd for readability and call
// OndrelPumpMessages(0) whenever it is readable, or, with one descriptor of its own to
// wait for, call OndrelPumpMessagesWatching in a loop, which waits for both in one
// system call. Each thread has its own loop; call
// these from the thread that created the server, except OndrelPostToMessageLoop, which
// lets any thread hand work back to that thread without locking the component.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs the calling thread's loop until OndrelPostQuitMessage; returns its code.
int OndrelRunMessageLoop(void);
// Makes the running (or the next) OndrelRunMessageLoop return code.
void OndrelPostQuitMessage(int code);
// Waits at most timeoutMs (0: no wait, negative: until work arrives) for work,
// dispatches what is ready (messages posted meanwhile wait for the next call) and
// returns the number of messages and timer callbacks dispatched, -1 when the thread's
// loop cannot be made. May be called from inside an event handler (nested pumping).
int OndrelPumpMessages(int timeoutMs);
// OndrelPumpMessages that also waits for hostFd, a descriptor of the host's (-1: none),
// to poll readable. When the wait finds hostFd readable, the call dispatches nothing,
// sets *isHostFdReadable to 1 and returns 0; the host then reads hostFd (or stops) and
// calls again. Otherwise *isHostFdReadable is 0 and the call returns what
// OndrelPumpMessages returns. hostFd stays in the loop's set until a call names another
// descriptor or -1; close it only after such a call. Returns -1 when the loop cannot be
// made or hostFd cannot be waited for (epoll refuses it, e.g. a regular file).
int OndrelPumpMessagesWatching(int hostFd, int timeoutMs, int* isHostFdReadable);
// A descriptor that polls readable while work is waiting for OndrelPumpMessages.
int OndrelGetMessageLoopFd(void);

// Names the calling thread's loop for OndrelPostToMessageLoop; the same id for as long as
// the thread's loop lives, never reused for another. 0 when the loop cannot be made. The
// first call gives the loop one more descriptor of its own.
typedef uint64_t OndrelMessageLoopId;
OndrelMessageLoopId OndrelGetMessageLoopId(void);
// Safe from any thread: queues callback(context) to run on the thread of the loop with
// that id, from its next pump (OndrelRunMessageLoop, OndrelPumpMessages or
// OndrelPumpMessagesWatching, which wake for it), never inside this call. Each call runs
// once, as one dispatch: after-dispatch work (such as freeing ended connections) follows
// it. Calls run in the order they were posted, after the messages of the same round; one
// posted while a round runs waits for the next round, and each counts as one dispatched
// in OndrelPumpMessages' result. Returns 0 when queued; -1 when callback is null or the
// id names no live loop (0, never issued, or its thread has exited); -2 when 65536 calls
// already wait on that loop (or memory ran out): the loop lives, so try again later.
// When a loop's thread exits, the calls still queued are dropped without being called;
// their contexts stay the poster's to free.
typedef void (*OndrelPostedCallback)(void* context);
int OndrelPostToMessageLoop(OndrelMessageLoopId loop, OndrelPostedCallback callback,
                            void* context);

#ifdef __cplusplus
}
#endif
