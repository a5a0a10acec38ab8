// server/closing_list.cpp: the thread's closing list. Objects are linked through their
// own field, so listing one never allocates and cannot fail; the loop is asked once per
// batch to free them after the current dispatch. Freeing runs each object's destructor,
// which may end further objects: they join the list and go in the same drain.
#include "server/closing_list.h"

#include <atomic>

#include "platform/msgloop/message_loop.h"

namespace ondrel::server {
namespace {

std::atomic<std::size_t> closingInProcess{0};

}  // namespace

bool Closable::BeginEnding() {
  if (isEnding_) return false;
  isEnding_ = true;
  ClosingList::Current().Add(this);
  return true;
}

ClosingList& ClosingList::Current() {
  thread_local ClosingList list;
  return list;
}

ClosingList::~ClosingList() { FreeAll(); }

std::size_t ClosingList::CountInProcess() {
  return closingInProcess.load(std::memory_order_acquire);
}

void ClosingList::Add(Closable* object) {
  object->nextClosing_ = nullptr;
  if (last_ == nullptr) {
    first_ = object;
  } else {
    last_->nextClosing_ = object;
  }
  last_ = object;
  ++count_;
  closingInProcess.fetch_add(1, std::memory_order_relaxed);
  // Without memory for the loop's call the objects wait for the next listing or the
  // last engine; they are never freed early.
  if (!isFreeQueued_) {
    isFreeQueued_ = msgloop::CallAfterDispatch(&ClosingList::FreeAfterDispatch, this);
  }
}

void ClosingList::FreeAfterDispatch(void* list) {
  auto* const self = static_cast<ClosingList*>(list);
  self->isFreeQueued_ = false;
  self->FreeWhenIdle();
}

void ClosingList::FreeWhenIdle() {
  if (msgloop::IsDispatching()) {
    // The end of the outermost dispatch frees them; ask again if asking failed before.
    if (first_ != nullptr && !isFreeQueued_) {
      isFreeQueued_ = msgloop::CallAfterDispatch(&ClosingList::FreeAfterDispatch, this);
    }
    return;
  }
  FreeAll();
  // Nothing is left for the loop's call, which must not outlive the module's code.
  if (isFreeQueued_) {
    (void)msgloop::CancelAfterDispatch(&ClosingList::FreeAfterDispatch, this);
    isFreeQueued_ = false;
  }
}

void ClosingList::FreeAll() {
  // Bounded by the objects that exist: each is freed once, and only a destructor can list
  // a further one.
  while (first_ != nullptr) {
    Closable* const object = first_;
    first_ = object->nextClosing_;
    if (first_ == nullptr) last_ = nullptr;
    --count_;
    closingInProcess.fetch_sub(1, std::memory_order_acq_rel);
    delete object;
  }
}

}  // namespace ondrel::server
