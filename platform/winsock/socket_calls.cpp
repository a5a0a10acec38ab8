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

sockaddr_in ToPosix(const InetEndpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = endpoint.portNet;
  address.sin_addr.s_addr = endpoint.addressNet;
  return address;
}

InetEndpoint FromPosix(const sockaddr_in& address) {
  return InetEndpoint{address.sin_addr.s_addr, address.sin_port};
}

using NameQuery = int (*)(int, sockaddr*, socklen_t*);

int QueryName(NameQuery query, SOCKET s, SOCKADDR* address, int* addressLength) {
  const SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  if (address == nullptr) return Fail(WSAEFAULT, SOCKET_ERROR);
  sockaddr_in posixAddress{};
  socklen_t length = sizeof(posixAddress);
  if (query(record->fd, reinterpret_cast<sockaddr*>(&posixAddress), &length) != 0) {
    return Fail(TranslateErrno(errno), SOCKET_ERROR);
  }
  if (posixAddress.sin_family != AF_INET) return Fail(WSAEAFNOSUPPORT, SOCKET_ERROR);
  return WriteEndpoint(FromPosix(posixAddress), address, addressLength) ? 0 : SOCKET_ERROR;
}

}  // namespace

SOCKET socket(int family, int type, int protocol) {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  if (!RequireStarted(table)) return INVALID_SOCKET;
  if (family != kWsInternet) return Fail(WSAEAFNOSUPPORT, INVALID_SOCKET);
  if (type != kWsStream && type != kWsDatagram) return Fail(WSAESOCKTNOSUPPORT, INVALID_SOCKET);
  const int posixType = (type == kWsStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
  const int fd = ::socket(AF_INET, posixType, protocol);
  if (fd < 0) return Fail(TranslateErrno(errno), INVALID_SOCKET);

  if (type == kWsStream) ReadUrgentDataInline(fd);
  auto record = std::make_unique<SocketRecord>();
  record->fd = fd;
  record->type = type;
  // A datagram socket has no connection to wait for: it can read and write at once.
  if (type == kWsDatagram) record->phase = SocketPhase::Connected;
  return table.Add(std::move(record));
}

int bind(SOCKET s, const SOCKADDR* address, int addressLength) {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  const SocketRecord* record = FindForCall(table, s);
  if (record == nullptr) return SOCKET_ERROR;
  InetEndpoint endpoint;
  if (!ReadEndpoint(address, addressLength, endpoint)) return SOCKET_ERROR;
  const sockaddr_in posixAddress = ToPosix(endpoint);
  if (::bind(record->fd, reinterpret_cast<const sockaddr*>(&posixAddress), sizeof(posixAddress)) != 0) {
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
  if (address != nullptr && (addressLength == nullptr || *addressLength < static_cast<int>(sizeof(SOCKADDR_IN)))) {
    return Fail(WSAEFAULT, INVALID_SOCKET);
  }

  sockaddr_in peer{};
  socklen_t peerLength = sizeof(peer);
  const int fd = ::accept4(listener->fd, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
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

  WriteEndpoint(FromPosix(peer), address, addressLength);
  return handle;
}

int connect(SOCKET s, const SOCKADDR* address, int addressLength) {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  SocketRecord* record = FindForCall(table, s);
  if (record == nullptr) return SOCKET_ERROR;
  InetEndpoint endpoint;
  if (!ReadEndpoint(address, addressLength, endpoint)) return SOCKET_ERROR;
  if (record->phase == SocketPhase::Listening) return Fail(WSAEINVAL, SOCKET_ERROR);
  if (record->type == kWsStream) {
    // A connect already made, or still under way, is not started again.
    EvaluateEvents(*record);
    UpdateWatch(*record);
    if (record->phase == SocketPhase::Connected) return Fail(WSAEISCONN, SOCKET_ERROR);
    if (record->phase == SocketPhase::Connecting) return Fail(WSAEALREADY, SOCKET_ERROR);
  }
  const sockaddr_in posixAddress = ToPosix(endpoint);
  const int result =
      ::connect(record->fd, reinterpret_cast<const sockaddr*>(&posixAddress), sizeof(posixAddress));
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
