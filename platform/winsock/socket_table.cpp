// platform/winsock/socket_table.cpp: the handle table of the socket library, the errno
// translation to Winsock numbers, and the checks every entry point starts with. The
// table is made on first use and never destroyed, so a socket closed from a static
// destructor of the host still finds it.
#include "platform/winsock/socket_table.h"

#include <cerrno>

namespace ondrel::winsock {

SocketTable& SocketTable::Instance() {
  static SocketTable* table = new SocketTable;  // deliberately never destroyed
  return *table;
}

SocketRecord* SocketTable::Find(SOCKET handle) {
  const auto it = records_.find(handle);
  return it == records_.end() ? nullptr : it->second.get();
}

SOCKET SocketTable::Add(std::unique_ptr<SocketRecord> record) {
  const SOCKET handle = nextHandle_;
  nextHandle_ += 4;
  record->handle = handle;
  records_.emplace(handle, std::move(record));
  return handle;
}

void SocketTable::Remove(SOCKET handle) { records_.erase(handle); }

int TranslateErrno(int posixError) {
  switch (posixError) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // A non-blocking connect under way reports as a call that would block.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

bool RequireStarted(const SocketTable& table) {
  if (table.startupCount > 0) return true;
  WSASetLastError(WSANOTINITIALISED);
  return false;
}

SocketRecord* FindForCall(SocketTable& table, SOCKET handle) {
  if (!RequireStarted(table)) return nullptr;
  SocketRecord* record = table.Find(handle);
  if (record == nullptr) WSASetLastError(WSAENOTSOCK);
  return record;
}

SocketRecord* FindOwnForCall(SocketTable& table, SOCKET handle) {
  const std::lock_guard<std::mutex> lock(table.Mutex());
  return FindForCall(table, handle);
}

}  // namespace ondrel::winsock
