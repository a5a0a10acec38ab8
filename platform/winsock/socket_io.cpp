// platform/winsock/socket_io.cpp: the entry points that move bytes and those that read
// or change a socket's options and mode. recv re-enables FD_READ and a send that would
// block arms FD_WRITE; both then let the engine raise what holds at once, unless the
// call itself showed that nothing does. Sends never raise SIGPIPE. Host thread only.
#include "platform/winsock/socket_table.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace ondrel::winsock {
namespace {

// The flags a caller may pass (MSG_OOB, MSG_PEEK, MSG_DONTROUTE); the values agree.
constexpr int kPassedFlags = 0x1 | 0x2 | 0x4;

// A Winsock option as the POSIX level and name it maps to; false when not supported,
// or not on a socket of the record's family (the IPv6 level is AF_INET6's alone).
bool MapOption(const SocketRecord& record, int level, int option, int& posixLevel,
               int& posixOption) {
  if (level == kWsSolSocket) {
    posixLevel = SOL_SOCKET;
    switch (option) {
      case kWsReuseAddress: posixOption = SO_REUSEADDR; return true;
      case kWsReusePort: posixOption = SO_REUSEPORT; return true;
      case kWsKeepAlive: posixOption = SO_KEEPALIVE; return true;
      case kWsLinger: posixOption = SO_LINGER; return true;
      case kWsSendBuffer: posixOption = SO_SNDBUF; return true;
      case kWsReceiveBuffer: posixOption = SO_RCVBUF; return true;
      case kWsError: posixOption = SO_ERROR; return true;
      case kWsType: posixOption = SO_TYPE; return true;
      default: return false;
    }
  }
  if (level == kWsIpv6Level && option == kWsV6Only && record.family == kWsInternet6) {
    posixLevel = IPPROTO_IPV6;
    posixOption = IPV6_V6ONLY;
    return true;
  }
  if (level == kWsTcpLevel && option == kWsTcpNoDelay) {
    posixLevel = IPPROTO_TCP;
    posixOption = TCP_NODELAY;
    return true;
  }
  return false;
}

int SendError(const SocketRecord& record, int posixError) {
  if (posixError == EPIPE && record.isSendShutdown) return WSAESHUTDOWN;
  return TranslateErrno(posixError);
}

bool IsWouldBlock(int posixError) { return posixError == EAGAIN || posixError == EWOULDBLOCK; }

// The system reports a reset or an abort of a connection once, to whichever call meets it
// first, and then clears it: a recv or send that took it keeps it as the reason of the
// close, which the evaluation could no longer read from the descriptor.
void KeepConnectionEnd(SocketRecord& record, int posixError) {
  if (record.type != SOCK_STREAM || record.phase != SocketPhase::Connected || record.hasSeenEnd) return;
  if (posixError != ECONNRESET && posixError != ECONNABORTED && posixError != ETIMEDOUT) return;
  record.hasSeenEnd = true;
  record.closeError = TranslateErrno(posixError);
}

// What follows any send. One that took bytes changes no enable state, and whatever
// became ready meanwhile the watch reports, so the descriptor is not asked. A would-block
// arms FD_WRITE for when sending is possible again; the socket is known to be full, so
// only the watch changes. Any other failure may be the end of the connection.
void AfterSend(SocketRecord& record, ssize_t sent, int sendErrno) {
  if (sent >= 0) return;
  if (IsWouldBlock(sendErrno)) {
    record.isWriteArmed = true;
    UpdateWatch(record);
    return;
  }
  KeepConnectionEnd(record, sendErrno);
  EvaluateEvents(record);
  UpdateWatch(record);
}

// Whether a receive left a connected stream known to hold no unread byte: it came back
// short or would block. Only while the watch covers new arrivals (the peer has not
// closed); a read that stops short at an urgent mark leaves bytes that the watch reports.
bool HasEmptiedStream(const SocketRecord& record, ssize_t received, int length, int flags,
                      int receiveErrno) {
  if (record.type != SOCK_STREAM || record.phase != SocketPhase::Connected) return false;
  if (flags != 0) return false;  // a peek leaves the bytes; an urgent read reads no stream
  if (record.hasSeenEnd || record.hasSeenHangup || record.isReceiveShutdown) return false;
  if (received < 0) return IsWouldBlock(receiveErrno);
  return received > 0 && received < length;
}

// What follows any receive, taken or not: FD_READ is enabled again and raised at once
// while unread data remains.
void AfterReceive(SocketRecord& record, bool hasEmptiedStream) {
  record.isReadEnabled = true;
  if (!hasEmptiedStream) EvaluateEvents(record);
  UpdateWatch(record);
}

// sendfile takes no MSG_NOSIGNAL, so SIGPIPE is held back from the calling thread for
// the call; one that the call raised is taken back before the mask is restored.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
    wasBlocked_ = sigismember(&previous_, SIGPIPE) == 1;
    if (wasBlocked_) {
      sigset_t pending;
      wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
  }
  ~SigpipeHold() {
    if (wasBlocked_) return;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

  // After a failure with EPIPE: discards the SIGPIPE it raised.
  void Discard() {
    if (wasPending_) return;
    const timespec noWait{0, 0};
    (void)sigtimedwait(&pipeSet_, nullptr, &noWait);
  }

 private:
  sigset_t pipeSet_;
  sigset_t previous_;
  bool wasBlocked_ = false;
  bool wasPending_ = false;
};

}  // namespace

int send(SOCKET s, const char* buffer, int length, int flags) {
  SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT, SOCKET_ERROR);
  const ssize_t sent = ::send(record->fd, buffer, static_cast<std::size_t>(length),
                              (flags & kPassedFlags) | MSG_NOSIGNAL);
  const int sendErrno = errno;
  AfterSend(*record, sent, sendErrno);
  if (sent < 0) return Fail(SendError(*record, sendErrno), SOCKET_ERROR);
  return static_cast<int>(sent);
}

int TransmitFileRange(SOCKET s, int fileDescriptor, std::int64_t offset, int count) {
  SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  if (record->type != kWsStream) return Fail(WSAEOPNOTSUPP, SOCKET_ERROR);
  if (fileDescriptor < 0) return Fail(WSAEBADF, SOCKET_ERROR);
  if (offset < 0 || count < 0) return Fail(WSAEINVAL, SOCKET_ERROR);
  off_t position = static_cast<off_t>(offset);
  ssize_t sent = 0;
  int sendErrno = 0;
  {
    SigpipeHold hold;
    sent = ::sendfile(record->fd, fileDescriptor, &position, static_cast<std::size_t>(count));
    sendErrno = errno;
    if (sent < 0 && sendErrno == EPIPE) hold.Discard();
  }
  AfterSend(*record, sent, sendErrno);
  if (sent < 0) return Fail(SendError(*record, sendErrno), SOCKET_ERROR);
  return static_cast<int>(sent);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
  SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT, SOCKET_ERROR);
  PosixAddress target;
  const sockaddr* targetAddress = nullptr;
  socklen_t targetLength = 0;
  if (to != nullptr && record->type == kWsDatagram) {
    if (!ReadEndpoint(to, toLength, target)) return SOCKET_ERROR;
    targetAddress = target.Record();
    targetLength = target.length;
  }
  const ssize_t sent = ::sendto(record->fd, buffer, static_cast<std::size_t>(length),
                                (flags & kPassedFlags) | MSG_NOSIGNAL, targetAddress, targetLength);
  const int sendErrno = errno;
  AfterSend(*record, sent, sendErrno);
  if (sent < 0) return Fail(SendError(*record, sendErrno), SOCKET_ERROR);
  return static_cast<int>(sent);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  return recvfrom(s, buffer, length, flags, nullptr, nullptr);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
  SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT, SOCKET_ERROR);
  if (from != nullptr && (fromLength == nullptr || *fromLength < EndpointBytes(record->family))) {
    return Fail(WSAEFAULT, SOCKET_ERROR);
  }
  PosixAddress source;
  socklen_t sourceLength = source.length;
  const ssize_t received =
      ::recvfrom(record->fd, buffer, static_cast<std::size_t>(length), flags & kPassedFlags,
                 from != nullptr ? source.Record() : nullptr, from != nullptr ? &sourceLength : nullptr);
  source.length = sourceLength;
  const int receiveErrno = errno;
  const int passedFlags = flags & kPassedFlags;
  if (received < 0) KeepConnectionEnd(*record, receiveErrno);
  AfterReceive(*record, HasEmptiedStream(*record, received, length, passedFlags, receiveErrno));
  if (received < 0) return Fail(TranslateErrno(receiveErrno), SOCKET_ERROR);
  if (from != nullptr) {
    WriteEndpoint(source, from, fromLength);
  }
  return static_cast<int>(received);
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
  SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  if (argument == nullptr) return Fail(WSAEFAULT, SOCKET_ERROR);
  if (command == kWsReadableBytes) {
    int count = 0;
    if (::ioctl(record->fd, FIONREAD, &count) != 0) return Fail(TranslateErrno(errno), SOCKET_ERROR);
    *argument = static_cast<u_long>(count);
    return 0;
  }
  if (command == kWsNonBlocking) {
    const bool wantsNonBlocking = *argument != 0;
    // A socket that notifies stays non-blocking until its choice is withdrawn.
    if (!wantsNonBlocking && record->window != nullptr && record->events != 0) {
      return Fail(WSAEINVAL, SOCKET_ERROR);
    }
    const int flags = ::fcntl(record->fd, F_GETFL, 0);
    const int wanted = wantsNonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (flags < 0 || ::fcntl(record->fd, F_SETFL, wanted) != 0) {
      return Fail(TranslateErrno(errno), SOCKET_ERROR);
    }
    record->isNonBlocking = wantsNonBlocking;
    return 0;
  }
  return Fail(WSAEINVAL, SOCKET_ERROR);
}

int getsockopt(SOCKET s, int level, int option, char* value, int* valueLength) {
  SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  int posixLevel = 0;
  int posixOption = 0;
  if (!MapOption(*record, level, option, posixLevel, posixOption)) {
    return Fail(WSAENOPROTOOPT, SOCKET_ERROR);
  }
  if (value == nullptr || valueLength == nullptr) return Fail(WSAEFAULT, SOCKET_ERROR);

  if (posixOption == SO_LINGER && posixLevel == SOL_SOCKET) {
    if (*valueLength < static_cast<int>(sizeof(LINGER))) return Fail(WSAEFAULT, SOCKET_ERROR);
    linger posixLinger{};
    socklen_t length = sizeof(posixLinger);
    if (::getsockopt(record->fd, SOL_SOCKET, SO_LINGER, &posixLinger, &length) != 0) {
      return Fail(TranslateErrno(errno), SOCKET_ERROR);
    }
    const LINGER out{static_cast<u_short>(posixLinger.l_onoff != 0),
                     static_cast<u_short>(posixLinger.l_linger)};
    std::memcpy(value, &out, sizeof(out));
    *valueLength = sizeof(LINGER);
    return 0;
  }

  if (*valueLength < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT, SOCKET_ERROR);
  int result = 0;
  socklen_t length = sizeof(result);
  if (::getsockopt(record->fd, posixLevel, posixOption, &result, &length) != 0) {
    return Fail(TranslateErrno(errno), SOCKET_ERROR);
  }
  if (posixLevel == SOL_SOCKET && posixOption == SO_ERROR) {
    // The error is a Winsock number; a connect failure the engine already collected
    // is given once more.
    result = TranslateErrno(result);
    if (result == 0) result = record->connectError;
    record->connectError = 0;
  } else if (posixLevel == SOL_SOCKET && posixOption == SO_TYPE) {
    result = result == SOCK_STREAM ? kWsStream : kWsDatagram;
  }
  std::memcpy(value, &result, sizeof(result));
  *valueLength = sizeof(int);
  return 0;
}

int setsockopt(SOCKET s, int level, int option, const char* value, int valueLength) {
  SocketRecord* record = FindOwnForCall(SocketTable::Instance(), s);
  if (record == nullptr) return SOCKET_ERROR;
  int posixLevel = 0;
  int posixOption = 0;
  if (!MapOption(*record, level, option, posixLevel, posixOption)) {
    return Fail(WSAENOPROTOOPT, SOCKET_ERROR);
  }
  if (posixLevel == SOL_SOCKET && (posixOption == SO_ERROR || posixOption == SO_TYPE)) {
    return Fail(WSAENOPROTOOPT, SOCKET_ERROR);  // read-only
  }
  if (value == nullptr) return Fail(WSAEFAULT, SOCKET_ERROR);

  if (posixLevel == SOL_SOCKET && posixOption == SO_LINGER) {
    if (valueLength < static_cast<int>(sizeof(LINGER))) return Fail(WSAEFAULT, SOCKET_ERROR);
    LINGER in;
    std::memcpy(&in, value, sizeof(in));
    const linger posixLinger{in.l_onoff != 0 ? 1 : 0, in.l_linger};
    if (::setsockopt(record->fd, SOL_SOCKET, SO_LINGER, &posixLinger, sizeof(posixLinger)) != 0) {
      return Fail(TranslateErrno(errno), SOCKET_ERROR);
    }
    return 0;
  }

  // Boolean and size options are an int; a shorter value (a single-byte BOOL) is widened.
  if (valueLength < 1) return Fail(WSAEFAULT, SOCKET_ERROR);
  int number = 0;
  if (valueLength >= static_cast<int>(sizeof(int))) {
    std::memcpy(&number, value, sizeof(number));
  } else {
    number = static_cast<unsigned char>(value[0]);
  }
  if (::setsockopt(record->fd, posixLevel, posixOption, &number, sizeof(number)) != 0) {
    return Fail(TranslateErrno(errno), SOCKET_ERROR);
  }
  return 0;
}

}  // namespace ondrel::winsock
