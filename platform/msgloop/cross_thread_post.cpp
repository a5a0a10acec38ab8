// platform/msgloop/cross_thread_post.cpp: calls that any thread posts to a loop named by
// its id, run later on the loop's own thread (GetMessageLoopId, PostToMessageLoop). Each
// loop that handed out its id has a mailbox: a locked queue with its own eventfd in the
// loop's epoll set, readable exactly while the queue holds calls, so posting wakes a
// loop blocked in any pump. Mailboxes are found through a process-wide table by id; ids
// are never reused, and a loop that ends takes its mailbox out of the table and closes
// it, dropping what is still queued. Only posting and the table are shared between threads.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/msgloop/loop_state.h"

namespace ondrel::msgloop {
namespace detail {

struct PostedCall {
  PostedCallback callback = nullptr;
  void* context = nullptr;
  std::uint64_t seq = 0;  // orders the queue; a round runs only calls below its mark
};

struct Mailbox {
  LoopId id = 0;
  std::mutex mutex;
  // Everything below is guarded by mutex. The eventfd is readable exactly while calls
  // is not empty; it is closed only once isOpen is false, so a poster that found the
  // mailbox open under the lock may write to it.
  std::deque<PostedCall> calls;
  std::uint64_t nextSeq = 1;
  bool isOpen = true;
  int eventFd = -1;
};

namespace {

// Ids start at 1 (0 names no loop) and come from one counter, so a stale id never
// names a newer loop.
std::atomic<LoopId> nextLoopId{1};

struct MailboxTable {
  std::mutex mutex;
  std::unordered_map<LoopId, std::shared_ptr<Mailbox>> mailboxes;
};

MailboxTable& Mailboxes() {
  static MailboxTable* table = new MailboxTable();  // never freed: usable during exit
  return *table;
}

std::shared_ptr<Mailbox> FindMailbox(LoopId id) {
  MailboxTable& table = Mailboxes();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.mailboxes.find(id);
  return found == table.mailboxes.end() ? nullptr : found->second;
}

// The counter moves only between 0 and 1, so neither call can block. Callers hold the lock.
void RaiseWake(const Mailbox& mailbox) {
  std::uint64_t value = 1;
  (void)!write(mailbox.eventFd, &value, sizeof value);
}

void ClearWake(const Mailbox& mailbox) {
  std::uint64_t value = 0;
  (void)!read(mailbox.eventFd, &value, sizeof value);
}

// Makes the calling loop's mailbox: its eventfd joins the epoll set as one of the loop's
// own descriptors (token 0), which the pump's wait needs to do nothing for.
std::shared_ptr<Mailbox> OpenMailbox(Loop& loop) {
  if (loop.epollFd < 0) return nullptr;
  auto mailbox = std::make_shared<Mailbox>();
  mailbox->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mailbox->eventFd < 0) return nullptr;
  if (!AddToEpoll(loop.epollFd, mailbox->eventFd)) {
    close(mailbox->eventFd);
    return nullptr;
  }
  mailbox->id = nextLoopId.fetch_add(1, std::memory_order_relaxed);
  try {
    MailboxTable& table = Mailboxes();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.mailboxes.emplace(mailbox->id, mailbox);
  } catch (const std::bad_alloc&) {
    close(mailbox->eventFd);
    return nullptr;
  }
  return mailbox;
}

}  // namespace

void CloseMailbox(Loop& loop) {
  if (!loop.mailbox) return;
  {
    MailboxTable& table = Mailboxes();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.mailboxes.erase(loop.mailbox->id);
  }
  // A poster that copied the pointer before the erase finds it closed from here on.
  std::deque<PostedCall> dropped;
  {
    std::lock_guard<std::mutex> lock(loop.mailbox->mutex);
    loop.mailbox->isOpen = false;
    dropped.swap(loop.mailbox->calls);
    close(loop.mailbox->eventFd);
    loop.mailbox->eventFd = -1;
  }
  loop.mailbox.reset();
}

std::uint64_t PostedCallMark(Loop& loop) {
  if (!loop.mailbox) return 0;
  std::lock_guard<std::mutex> lock(loop.mailbox->mutex);
  return loop.mailbox->nextSeq;
}

int RunPostedCalls(Loop& loop, std::uint64_t mark, std::uint64_t quitsBefore) {
  const std::shared_ptr<Mailbox> mailbox = loop.mailbox;
  if (!mailbox) return 0;
  int ran = 0;
  for (;;) {
    PostedCall call;
    {
      // The call leaves the queue before it runs, so a nested pump goes on with the next.
      std::lock_guard<std::mutex> lock(mailbox->mutex);
      if (mailbox->calls.empty() || mailbox->calls.front().seq >= mark) break;
      call = mailbox->calls.front();
      mailbox->calls.pop_front();
      if (mailbox->calls.empty()) ClearWake(*mailbox);
    }
    {
      const DispatchScope dispatch(loop);
      call.callback(call.context);
    }
    ++ran;
    // A quit posted by this call (or a nested dispatch) ends the round here.
    if (loop.quitCount != quitsBefore) break;
  }
  return ran;
}

}  // namespace detail

LoopId GetMessageLoopId() {
  detail::Loop& loop = detail::CurrentLoop();
  if (!loop.mailbox) loop.mailbox = detail::OpenMailbox(loop);
  return loop.mailbox ? loop.mailbox->id : 0;
}

PostResult PostToMessageLoop(LoopId loop, PostedCallback callback, void* context) {
  if (loop == 0 || callback == nullptr) return PostResult::NoSuchLoop;
  const std::shared_ptr<detail::Mailbox> mailbox = detail::FindMailbox(loop);
  if (!mailbox) return PostResult::NoSuchLoop;
  std::lock_guard<std::mutex> lock(mailbox->mutex);
  if (!mailbox->isOpen) return PostResult::NoSuchLoop;
  if (mailbox->calls.size() >= kMaxPostedCalls) return PostResult::QueueFull;
  try {
    mailbox->calls.push_back(detail::PostedCall{callback, context, mailbox->nextSeq});
  } catch (const std::bad_alloc&) {
    return PostResult::QueueFull;
  }
  ++mailbox->nextSeq;
  if (mailbox->calls.size() == 1) detail::RaiseWake(*mailbox);
  return PostResult::Posted;
}

std::size_t QueuedPostedCallCount() {
  detail::Loop* const loop = detail::FindLoop();
  if (loop == nullptr || !loop->mailbox) return 0;
  std::lock_guard<std::mutex> lock(loop->mailbox->mutex);
  return loop->mailbox->calls.size();
}

}  // namespace ondrel::msgloop
