// platform/msgloop/after_dispatch.cpp: the dispatch depth and the work that waits until
// no dispatch is on the stack (CallAfterDispatch). The pump marks every procedure, timer
// callback and descriptor callback with a DispatchScope; when the outermost one ends, the
// calls queued so far run, before the pump dispatches anything else. Calls queued outside
// any dispatch run at the start of the next outermost pump. Everything belongs to the
// loop's own thread.
#include <new>

#include "platform/msgloop/loop_state.h"

namespace ondrel::msgloop {

bool CallAfterDispatch(AfterDispatchCallback callback, void* context) {
  if (callback == nullptr) return false;
  try {
    detail::CurrentLoop().afterDispatch.push_back(detail::AfterDispatchCall{callback, context});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::size_t CancelAfterDispatch(AfterDispatchCallback callback, void* context) {
  detail::Loop* const loop = detail::FindLoop();
  if (loop == nullptr) return 0;
  return std::erase_if(loop->afterDispatch, [&](const detail::AfterDispatchCall& call) {
    return call.callback == callback && call.context == context;
  });
}

bool IsDispatching() {
  const detail::Loop* const loop = detail::FindLoop();
  return loop != nullptr && loop->dispatchDepth > 0;
}

std::size_t QueuedAfterDispatchCount() {
  const detail::Loop* const loop = detail::FindLoop();
  return loop == nullptr ? 0 : loop->afterDispatch.size();
}

namespace detail {

DispatchScope::~DispatchScope() {
  --loop_.dispatchDepth;
  RunAfterDispatchCalls(loop_);
}

void RunAfterDispatchCalls(Loop& loop) {
  if (loop.dispatchDepth != 0 || loop.isRunningAfterDispatch || loop.afterDispatch.empty()) return;
  std::vector<AfterDispatchCall> calls;
  calls.swap(loop.afterDispatch);
  // A pump or a dispatch that ends inside one of the calls must not start the rest over;
  // the calls themselves run outside any dispatch, as IsDispatching tells them.
  loop.isRunningAfterDispatch = true;
  loop.UpdateQueueSignal();  // the calls may poll the loop's descriptor
  for (const AfterDispatchCall& call : calls) call.callback(call.context);
  loop.isRunningAfterDispatch = false;
}

}  // namespace detail
}  // namespace ondrel::msgloop
