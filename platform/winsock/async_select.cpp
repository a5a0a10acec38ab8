// platform/winsock/async_select.cpp: WSAAsyncSelect and the engine that turns descriptor
// readiness into posted notifications. An evaluation posts every chosen and enabled event
// whose condition holds, and then sets the loop's interest to exactly what is still
// enabled, so a readiness already reported never wakes the loop again. A wake whose
// report is plain readiness (no end, hang-up or error) is evaluated from the report;
// every other evaluation asks the descriptor for its state at that moment (poll with no
// wait; FIONREAD only to tell bytes from the end of the stream). Runs on the thread the
// socket belongs to, from entry points and from the loop's descriptor callback; the
// library's mutex covers the look-up of the record, not the work on it.
#include "platform/winsock/socket_table.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace ondrel::winsock {
namespace {

constexpr long kKnownEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr std::uint32_t kWatchIn = EPOLLIN;
constexpr std::uint32_t kWatchOut = EPOLLOUT;
constexpr std::uint32_t kWatchPeerClose = EPOLLRDHUP;

bool IsChosen(const SocketRecord& record, long event) {
  return record.window != nullptr && (record.events & event) != 0;
}

void Post(const SocketRecord& record, long event, int error) {
  const auto lParam = static_cast<msgloop::LPARAM>((event & 0xffff) | ((error & 0xffff) << 16));
  msgloop::PostMessage(record.window, record.message, record.handle, lParam);
}

short PollNow(int fd) {
  pollfd entry{fd, static_cast<short>(POLLIN | POLLOUT | POLLRDHUP), 0};
  return ::poll(&entry, 1, 0) > 0 ? entry.revents : 0;
}

int ReadableBytes(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

// Whether unread bytes wait. POLLIN says so; only once the peer has closed or reset does
// it also stand for the end itself, and FIONREAD then tells whether bytes came with the
// end. FIONREAD alone is no judge: it counts only the bytes before an urgent mark.
bool HasUnreadBytes(int fd, short ready) {
  if ((ready & POLLIN) == 0) return false;
  if ((ready & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return true;
  return ReadableBytes(fd) > 0;
}

bool IsCloseTarget(const SocketRecord& record) {
  return record.closeReportedTo == std::pair<HWND, UINT>{record.window, record.message};
}

// Reads and clears the descriptor's pending error (an errno value, 0 for none).
int TakePendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// True when the socket was shut down both ways by its owner: the descriptor then reports
// hang-up forever, which says nothing about the peer.
bool IsShutBothWays(const SocketRecord& record) {
  return record.isSendShutdown && record.isReceiveShutdown;
}

void EvaluateListening(SocketRecord& record, short ready) {
  if (!IsChosen(record, FD_ACCEPT) || !record.isAcceptEnabled || (ready & POLLIN) == 0) return;
  record.isAcceptEnabled = false;  // accept re-enables it
  Post(record, FD_ACCEPT, 0);
}

// A connect ends when the descriptor turns writable or reports an error; SO_ERROR tells
// which. Success leaves the connection established, so a write notification follows.
void FinishConnect(SocketRecord& record, short ready) {
  if ((ready & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
  const int error = TranslateErrno(TakePendingError(record.fd));
  if (error == 0) {
    record.phase = SocketPhase::Connected;
    record.isWriteArmed = true;
  } else {
    record.phase = SocketPhase::Failed;
    record.connectError = error;
  }
  if (IsChosen(record, FD_CONNECT)) Post(record, FD_CONNECT, error);
}

void EvaluateConnected(SocketRecord& record, short ready) {
  if (IsChosen(record, FD_READ) && record.isReadEnabled && !record.isReceiveShutdown &&
      HasUnreadBytes(record.fd, ready)) {
    record.isReadEnabled = false;  // recv re-enables it
    Post(record, FD_READ, 0);
  }
  if (IsChosen(record, FD_WRITE) && record.isWriteArmed && (ready & POLLOUT) != 0) {
    record.isWriteArmed = false;  // a would-block send arms it again
    Post(record, FD_WRITE, 0);
  }
  if (record.type != SOCK_STREAM) {
    // A datagram socket has no close; an error it reports (an unreachable port) is
    // collected so that the descriptor stops reporting it.
    if ((ready & POLLERR) != 0) TakePendingError(record.fd);
    return;
  }

  // The peer's close: its FIN (read hang-up), or a reset or full hang-up. Bytes that came
  // with the close were offered above, so the read notification precedes the close one.
  short endSignals = POLLERR;
  if (!record.isReceiveShutdown) endSignals |= POLLRDHUP;
  if (!IsShutBothWays(record)) endSignals |= POLLHUP;
  if ((ready & endSignals) != 0 && !record.hasSeenEnd) {
    record.hasSeenEnd = true;
    record.closeError = TranslateErrno(TakePendingError(record.fd));
  }
  if ((ready & (POLLERR | POLLHUP)) != 0) record.hasSeenHangup = true;
  if (record.hasSeenEnd && IsChosen(record, FD_CLOSE) && !record.isCloseReported) {
    record.isCloseReported = true;
    record.closeReportedTo = {record.window, record.message};
    Post(record, FD_CLOSE, record.closeError);
  }
}

// The loop interest that matches the events still enabled for the socket.
std::uint32_t WantedInterest(const SocketRecord& record) {
  if (record.fd < 0 || record.window == nullptr || record.events == 0) return 0;
  switch (record.phase) {
    case SocketPhase::Listening:
      return IsChosen(record, FD_ACCEPT) && record.isAcceptEnabled ? kWatchIn : 0;
    case SocketPhase::Connecting:
      return kWatchOut;
    case SocketPhase::Connected:
      break;
    case SocketPhase::Fresh:
    case SocketPhase::Failed:
      return 0;
  }
  // A hung-up descriptor reports readiness whatever is asked for; nothing more can
  // arrive on it, and what is still buffered is offered again by recv.
  if (record.hasSeenHangup || IsShutBothWays(record)) return 0;
  std::uint32_t interest = 0;
  const bool canReceive = !record.hasSeenEnd && !record.isReceiveShutdown;
  if (canReceive && IsChosen(record, FD_READ) && record.isReadEnabled) interest |= kWatchIn;
  if (canReceive && record.type == SOCK_STREAM && IsChosen(record, FD_CLOSE) &&
      !record.isCloseReported) {
    interest |= kWatchPeerClose;
  }
  if (IsChosen(record, FD_WRITE) && record.isWriteArmed) interest |= kWatchOut;
  return interest;
}

void Evaluate(SocketRecord& record, short ready) {
  switch (record.phase) {
    case SocketPhase::Listening:
      EvaluateListening(record, ready);
      return;
    case SocketPhase::Connecting:
      FinishConnect(record, ready);
      if (record.phase == SocketPhase::Connected) EvaluateConnected(record, ready);
      return;
    case SocketPhase::Connected:
      EvaluateConnected(record, ready);
      return;
    case SocketPhase::Fresh:
    case SocketPhase::Failed:
      return;
  }
}

// Whether the loop's report holds everything an evaluation needs. It names only watched
// events, and every event it can raise is watched; what it cannot show alone is the end
// of a stream, which needs SO_ERROR and FIONREAD. A plain report settles a listener, and
// a connected stream whose peer's close is watched, so that a close would be in it.
bool IsReportComplete(const SocketRecord& record, std::uint32_t reported) {
  if ((reported & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) return false;
  if (record.phase == SocketPhase::Listening) return true;
  return record.phase == SocketPhase::Connected && record.type == SOCK_STREAM &&
         (record.watchedEvents & kWatchPeerClose) != 0;
}

short ReportedReadiness(std::uint32_t reported) {
  short ready = 0;
  if ((reported & EPOLLIN) != 0) ready |= POLLIN;
  if ((reported & EPOLLOUT) != 0) ready |= POLLOUT;
  return ready;
}

std::atomic<int> gWakeCount{0};  // descriptor callbacks run

void OnDescriptorReady(void* context, int fd, std::uint32_t readyEvents) {
  SocketTable& table = SocketTable::Instance();
  gWakeCount.fetch_add(1, std::memory_order_relaxed);
  // The socket is named by its handle: a report for a closed one finds no record. The
  // watch runs on the loop of the thread the socket belongs to, so only the look-up
  // needs the table's lock.
  SocketRecord* record = nullptr;
  {
    const std::lock_guard<std::mutex> lock(table.Mutex());
    record = table.Find(reinterpret_cast<SOCKET>(context));
  }
  if (record == nullptr || record->fd != fd) return;
  if (IsReportComplete(*record, readyEvents)) {
    Evaluate(*record, ReportedReadiness(readyEvents));
  } else {
    EvaluateEvents(*record);
  }
  UpdateWatch(*record);
}

}  // namespace

void EvaluateEvents(SocketRecord& record) {
  if (record.fd < 0) return;
  const bool isNotifying = record.window != nullptr && record.events != 0;
  // A connect is settled even with nothing chosen, so the socket knows it is connected.
  if (!isNotifying && record.phase != SocketPhase::Connecting) return;
  Evaluate(record, PollNow(record.fd));
}

void UpdateWatch(SocketRecord& record) {
  const std::uint32_t interest = WantedInterest(record);
  if (!record.isWatched) {
    if (interest == 0) return;
    if (!msgloop::WatchDescriptor(record.fd, interest, &OnDescriptorReady,
                                  reinterpret_cast<void*>(record.handle))) {
      return;
    }
    record.isWatched = true;
    record.watchedEvents = interest;
    return;
  }
  if (interest == record.watchedEvents) return;
  // A read or accept notification turns EPOLLIN off, and the recv or accept that it
  // brings, mostly in the same round, turns it on again: the loop is told lazily, so
  // the pair costs no system call.
  const bool turnsOnlyInputOff =
      (record.watchedEvents & ~interest) == kWatchIn && (interest & ~record.watchedEvents) == 0;
  const bool isChanged = turnsOnlyInputOff
                             ? msgloop::ModifyDescriptorWatchLazily(record.fd, interest)
                             : msgloop::ModifyDescriptorWatch(record.fd, interest);
  if (isChanged) record.watchedEvents = interest;
}

void ForgetNotifications(SocketRecord& record) {
  if (record.isWatched) msgloop::UnwatchDescriptor(record.fd);
  record.isWatched = false;
  record.watchedEvents = 0;
  for (const auto& [window, message] : record.notifyTargets) {
    msgloop::RemovePostedMessages(window, message, record.handle);
  }
}

void ReadUrgentDataInline(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on));
}

int NotificationWakeCount() { return gWakeCount.load(std::memory_order_relaxed); }

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
  SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  if (events != 0 && window == nullptr) return Fail(WSAEINVAL, SOCKET_ERROR);

  record->window = window;
  record->message = message;
  record->events = events & kKnownEvents;
  if (record->events != 0) {
    // The close is told once to each target: a socket accepted while it carried its
    // listener's choice may have reported it there, before its owner chose its own window.
    record->isCloseReported = record->isCloseReported && IsCloseTarget(*record);
    const std::pair<HWND, UINT> target{window, message};
    auto& targets = record->notifyTargets;
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
  }
  if (!record->isNonBlocking) {
    const int flags = ::fcntl(record->fd, F_GETFL, 0);
    ::fcntl(record->fd, F_SETFL, flags | O_NONBLOCK);
    record->isNonBlocking = true;
  }
  // A new choice starts from a fresh enable state, so conditions that hold now are
  // raised at once: waiting data, a waiting connection, a connection that can send.
  record->isReadEnabled = true;
  record->isAcceptEnabled = true;
  if (record->phase == SocketPhase::Connected && (record->events & FD_WRITE) != 0) {
    record->isWriteArmed = true;
  }
  EvaluateEvents(*record);
  UpdateWatch(*record);
  return 0;
}

}  // namespace ondrel::winsock
