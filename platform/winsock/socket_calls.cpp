// platform/winsock/socket_calls.cpp: the entry points that make, connect, accept and
// close sockets, and those that name their ends. Every descriptor is made non-blocking
// and close-on-exec, and every stream descriptor reads urgent data inline. Connection
// set-up reports through async_select.cpp's engine, which each call here runs once it has
// changed what a socket can report. Host thread only.
#include "platform/winsock/socket_table.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ondrel::winsock {
namespace {

// The system's family for one of the library's (0 for another).
int PosixFamily(int family) {
  if (family == kWsInternet) return AF_INET;
  if (family == kWsInternet6) return AF_INET6;
  return 0;
}

// An AF_INET6 socket starts dual-stack whatever the system's default, so that one bound
// to "::" takes IPv4 clients too on every machine.
void StartDualStack(int fd) {
  const int off = 0;
  (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
}

using NameQuery = int (*)(int, sockaddr*, socklen_t*);

int QueryName(NameQuery query, SOCKET s, SOCKADDR* address, int* addressLength) {
  const SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  if (address == nullptr) return Fail(WSAEFAULT, SOCKET_ERROR);
  PosixAddress posixAddress;
  socklen_t length = posixAddress.length;
  if (query(record->fd, posixAddress.Record(), &length) != 0) return Fail(TranslateErrno(errno), SOCKET_ERROR);
  posixAddress.length = length;
  return WriteEndpoint(posixAddress, address, addressLength) ? 0 : SOCKET_ERROR;
}

}  // namespace

SOCKET socket(int family, int type, int protocol) {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  if (!RequireStarted(table)) return INVALID_SOCKET;
  const int posixFamily = PosixFamily(family);
  if (posixFamily == 0) return Fail(WSAEAFNOSUPPORT, INVALID_SOCKET);
  if (type != kWsStream && type != kWsDatagram) return Fail(WSAESOCKTNOSUPPORT, INVALID_SOCKET);
  const int posixType = (type == kWsStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
  const int fd = ::socket(posixFamily, posixType, protocol);
  if (fd < 0) return Fail(TranslateErrno(errno), INVALID_SOCKET);

  if (type == kWsStream) ReadUrgentDataInline(fd);
  if (family == kWsInternet6) StartDualStack(fd);
  auto record = std::make_unique<SocketRecord>();
  record->fd = fd;
  record->type = type;
  record->family = family;
  // A datagram socket has no connection to wait for: it can read and write at once.
  if (type == kWsDatagram) record->phase = SocketPhase::Connected;
  return table.Add(std::move(record));
}

int bind(SOCKET s, const SOCKADDR* address, int addressLength) {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  const SocketRecord* record = FindForCall(table, s);
  if (record == nullptr) return SOCKET_ERROR;
  PosixAddress posixAddress;
  if (!ReadEndpoint(address, addressLength, posixAddress)) return SOCKET_ERROR;
  if (::bind(record->fd, posixAddress.Record(), posixAddress.length) != 0) {
    return Fail(TranslateErrno(errno), SOCKET_ERROR);
  }
  return 0;
}

int listen(SOCKET s, int backlog) {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  SocketRecord* record = FindForCall(table, s);
  if (record == nullptr) return SOCKET_ERROR;
  if (record->type != kWsStream) return Fail(WSAEOPNOTSUPP, SOCKET_ERROR);
  if (record->phase != SocketPhase::Fresh && record->phase != SocketPhase::Listening) {
    return Fail(WSAEISCONN, SOCKET_ERROR);
  }
  // SOMAXCONN is the system's own here (the POSIX macro); it caps every backlog, so the
  // library's SOMAXCONN (kWsMaxBacklog) asks for exactly the system's largest.
  static_assert(kWsMaxBacklog >= SOMAXCONN);
  const int posixBacklog = std::min(backlog, SOMAXCONN);
  if (::listen(record->fd, posixBacklog) != 0) return Fail(TranslateErrno(errno), SOCKET_ERROR);
  record->phase = SocketPhase::Listening;
  EvaluateEvents(*record);
  UpdateWatch(*record);
  return 0;
}

// The listener and the new connection belong to the calling thread, so only the table's
// look-up and the new entry take the lock: the accept itself, the first look at the
// connection and the watches run unlocked, and the workers of one port accept at once.
SOCKET accept(SOCKET s, SOCKADDR* address, int* addressLength) {
  SocketTable& table = SocketTable::Instance();
  SocketRecord* listener = FindOwnForCall(table, s);
  if (listener == nullptr) return INVALID_SOCKET;
  if (listener->phase != SocketPhase::Listening) return Fail(WSAEINVAL, INVALID_SOCKET);
  // The peer's record is of the listener's family: an IPv4 client of a dual-stack
  // listener is named by its IPv4-mapped address.
  if (address != nullptr && (addressLength == nullptr || *addressLength < EndpointBytes(listener->family))) {
    return Fail(WSAEFAULT, INVALID_SOCKET);
  }

  PosixAddress peer;
  socklen_t peerLength = peer.length;
  const int fd = ::accept4(listener->fd, peer.Record(), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
  peer.length = peerLength;
  const int acceptErrno = errno;
  // Every accept, taken or not, re-enables FD_ACCEPT for connections still waiting.
  listener->isAcceptEnabled = true;
  if (fd < 0) {
    // None waiting is known; anything else may be a connection that failed on its way.
    if (acceptErrno != EAGAIN && acceptErrno != EWOULDBLOCK) EvaluateEvents(*listener);
    UpdateWatch(*listener);
    return Fail(TranslateErrno(acceptErrno), INVALID_SOCKET);
  }

  // The new connection takes the listener's choice with a fresh enable state: it is
  // established, so it can raise FD_WRITE at once, and FD_READ when data is there.
  ReadUrgentDataInline(fd);
  auto record = std::make_unique<SocketRecord>();
  record->fd = fd;
  record->type = kWsStream;
  record->family = listener->family;
  record->phase = SocketPhase::Connected;
  record->isWriteArmed = true;
  record->window = listener->window;
  record->message = listener->message;
  record->events = listener->events;
  if (record->events != 0) record->notifyTargets.emplace_back(record->window, record->message);
  SocketRecord& connection = *record;
  SOCKET handle = INVALID_SOCKET;
  {
    const std::lock_guard<std::mutex> lock(table.Mutex());
    handle = table.Add(std::move(record));
  }
  EvaluateEvents(connection);
  UpdateWatch(connection);
  // A listener needs no look of its own: the accept re-enabled FD_ACCEPT, so the loop
  // watches it for input again, and a connection still waiting is reported by the next
  // wait (whose report settles a listener without a poll).
  UpdateWatch(*listener);

  WriteEndpoint(peer, address, addressLength);
  return handle;
}

int connect(SOCKET s, const SOCKADDR* address, int addressLength) {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  SocketRecord* record = FindForCall(table, s);
  if (record == nullptr) return SOCKET_ERROR;
  PosixAddress posixAddress;
  if (!ReadEndpoint(address, addressLength, posixAddress)) return SOCKET_ERROR;
  if (record->phase == SocketPhase::Listening) return Fail(WSAEINVAL, SOCKET_ERROR);
  if (record->type == kWsStream) {
    // A connect already made, or still under way, is not started again.
    EvaluateEvents(*record);
    UpdateWatch(*record);
    if (record->phase == SocketPhase::Connected) return Fail(WSAEISCONN, SOCKET_ERROR);
    if (record->phase == SocketPhase::Connecting) return Fail(WSAEALREADY, SOCKET_ERROR);
  }
  const int result = ::connect(record->fd, posixAddress.Record(), posixAddress.length);
  const int connectErrno = errno;
  if (record->type == kWsDatagram) {
    return result == 0 ? 0 : Fail(TranslateErrno(connectErrno), SOCKET_ERROR);
  }
  if (result != 0 && connectErrno != EINPROGRESS) return Fail(TranslateErrno(connectErrno), SOCKET_ERROR);

  // Under way: the engine settles it and raises FD_CONNECT once, then FD_WRITE on
  // success. A blocking socket (FIONBIO 0) comes back connected.
  record->phase = SocketPhase::Connecting;
  record->connectError = 0;
  EvaluateEvents(*record);
  UpdateWatch(*record);
  return result == 0 ? 0 : Fail(WSAEWOULDBLOCK, SOCKET_ERROR);
}

// The record is the calling thread's own: the lock covers the look-up and the removal,
// and the watch, the queued notifications and the descriptor are dropped unlocked (the
// descriptor after the removal, so its number is reused only once no record names it).
int closesocket(SOCKET s) {
  SocketTable& table = SocketTable::Instance();
  SocketRecord* record = FindOwnForCall(table, s);
  if (record == nullptr) return SOCKET_ERROR;
  // No notification of a closed socket is ever delivered: stop watching, and take back
  // those already queued.
  ForgetNotifications(*record);
  const int fd = record->fd;
  {
    const std::lock_guard<std::mutex> lock(table.Mutex());
    table.Remove(s);
  }
  if (::close(fd) != 0 && errno != EINTR) return Fail(TranslateErrno(errno), SOCKET_ERROR);
  return 0;
}

int shutdown(SOCKET s, int how) {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  SocketRecord* record = FindForCall(table, s);
  if (record == nullptr) return SOCKET_ERROR;
  int posixHow = 0;
  switch (how) {
    case SD_RECEIVE: posixHow = SHUT_RD; break;
    case SD_SEND: posixHow = SHUT_WR; break;
    case SD_BOTH: posixHow = SHUT_RDWR; break;
    default: return Fail(WSAEINVAL, SOCKET_ERROR);
  }
  if (::shutdown(record->fd, posixHow) != 0) return Fail(TranslateErrno(errno), SOCKET_ERROR);
  if (how != SD_SEND) record->isReceiveShutdown = true;
  if (how != SD_RECEIVE) record->isSendShutdown = true;
  UpdateWatch(*record);
  return 0;
}

int getsockname(SOCKET s, SOCKADDR* address, int* addressLength) {
  return QueryName(&::getsockname, s, address, addressLength);
}

int getpeername(SOCKET s, SOCKADDR* address, int* addressLength) {
  return QueryName(&::getpeername, s, address, addressLength);
}

int OpenSocketCount() {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  return table.Count();
}

}  // namespace ondrel::winsock
