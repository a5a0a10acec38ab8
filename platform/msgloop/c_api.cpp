// platform/msgloop/c_api.cpp: the public C entry points of the message loop, for hosts
// that drive the component from their own thread. Each forwards to the calling thread's
// loop, except the post, which names its loop by id. Nothing throws across this
// boundary: a thread whose loop cannot even be allocated gets -1 (or id 0).
#include <new>

#include "ondrel/msgloop.h"
#include "platform/msgloop/message_loop.h"

extern "C" {

int OndrelRunMessageLoop(void) {
  try {
    return ondrel::msgloop::RunMessageLoop();
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

void OndrelPostQuitMessage(int code) {
  try {
    ondrel::msgloop::PostQuitMessage(code);
  } catch (const std::bad_alloc&) {
  }
}

int OndrelPumpMessages(int timeoutMs) {
  try {
    return ondrel::msgloop::PumpMessages(timeoutMs);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int OndrelPumpMessagesWatching(int hostFd, int timeoutMs, int* isHostFdReadable) {
  try {
    bool isReadable = false;
    const int result = ondrel::msgloop::PumpMessagesWatching(hostFd, timeoutMs, &isReadable);
    if (isHostFdReadable != nullptr) *isHostFdReadable = isReadable ? 1 : 0;
    return result;
  } catch (const std::bad_alloc&) {
    if (isHostFdReadable != nullptr) *isHostFdReadable = 0;
    return -1;
  }
}

int OndrelGetMessageLoopFd(void) {
  try {
    return ondrel::msgloop::GetMessageLoopFd();
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

OndrelMessageLoopId OndrelGetMessageLoopId(void) {
  try {
    return ondrel::msgloop::GetMessageLoopId();
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int OndrelPostToMessageLoop(OndrelMessageLoopId loop, OndrelPostedCallback callback,
                            void* context) {
  switch (ondrel::msgloop::PostToMessageLoop(loop, callback, context)) {
    case ondrel::msgloop::PostResult::Posted:
      return 0;
    case ondrel::msgloop::PostResult::NoSuchLoop:
      return -1;
    case ondrel::msgloop::PostResult::QueueFull:
      return -2;
  }
  return -1;
}

}  // extern "C"
