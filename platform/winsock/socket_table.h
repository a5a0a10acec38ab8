// platform/winsock/socket_table.h: the socket library's internal state, shared by its
// source files and by nothing else: the record of each open socket, the handle table,
// the start-up count, the thread's last error and the errno translation. One mutex
// guards the table; the calls on a socket of their own thread hold it for the look-up
// (and accept and closesocket for the entry they add or remove), the rest for their
// whole run. Nothing done under it calls back into the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/winsock/winsock.h"

struct sockaddr;  // the system's address record, named here only through pointers

namespace ondrel::winsock {

// What a socket is doing; decides which events can be raised for it.
enum class SocketPhase {
  Fresh,       // made, maybe bound; nothing to report
  Listening,   // listen succeeded: FD_ACCEPT
  Connecting,  // a connect is under way: FD_CONNECT, then FD_WRITE
  Connected,   // a stream (by connect or accept) or any datagram socket: FD_READ, FD_WRITE, FD_CLOSE
  Failed,      // the connect failed; nothing more to report
};

struct SocketRecord {
  SOCKET handle = INVALID_SOCKET;
  int fd = -1;
  int type = SOCK_STREAM;
  int family = AF_INET;  // AF_INET or AF_INET6 (the library's numbers)
  SocketPhase phase = SocketPhase::Fresh;
  bool isNonBlocking = true;     // FIONBIO; WSAAsyncSelect forces it back on
  bool isSendShutdown = false;   // shutdown(SD_SEND or SD_BOTH) was called
  bool isReceiveShutdown = false;  // shutdown(SD_RECEIVE or SD_BOTH) was called
  int connectError = 0;          // a failed connect's error, given once more by SO_ERROR

  // The choice made with WSAAsyncSelect (inherited by sockets accepted from this one).
  HWND window = nullptr;
  UINT message = 0;
  long events = 0;
  // Every (window, message) this socket ever notified, so closesocket can drop them all.
  std::vector<std::pair<HWND, UINT>> notifyTargets;

  // Enable state: an event is posted only while enabled, and posting disables it until
  // the call that re-enables it (recv, accept, a would-block send, WSAAsyncSelect).
  bool isReadEnabled = true;
  bool isAcceptEnabled = true;
  bool isWriteArmed = false;     // connection established or a send would block
  bool hasSeenEnd = false;       // the peer closed or reset (or the socket is finished)
  bool hasSeenHangup = false;    // POLLHUP/POLLERR: nothing further can arrive
  bool isCloseReported = false;  // FD_CLOSE is posted at most once to the chosen target
  std::pair<HWND, UINT> closeReportedTo{nullptr, 0};  // the target FD_CLOSE was posted to
  int closeError = 0;            // error carried by FD_CLOSE (0: orderly close)

  // The descriptor watch as asked of the message loop; a watch whose events are all
  // turned off stays parked there until the socket is closed.
  bool isWatched = false;
  std::uint32_t watchedEvents = 0;
};

// The handles and records of all open sockets. Handles count up and are never reused.
class SocketTable {
 public:
  static SocketTable& Instance();

  std::mutex& Mutex() { return mutex_; }
  // The record for a handle, or null (caller holds the mutex).
  SocketRecord* Find(SOCKET handle);
  // Takes a record, gives it the next handle and returns that handle.
  SOCKET Add(std::unique_ptr<SocketRecord> record);
  void Remove(SOCKET handle);
  int Count() const { return static_cast<int>(records_.size()); }

  // Start-up count (WSAStartup minus WSACleanup).
  int startupCount = 0;

 private:
  std::mutex mutex_;
  std::map<SOCKET, std::unique_ptr<SocketRecord>> records_;
  SOCKET nextHandle_ = 0x100;
};

// Winsock option levels, options and commands under names of their own: the POSIX
// headers define macros of the same names with other values, and the files that talk to
// POSIX include those headers after this one.
constexpr int kWsSolSocket = SOL_SOCKET;
constexpr int kWsReuseAddress = SO_REUSEADDR;
constexpr int kWsReusePort = SO_REUSEPORT;
constexpr int kWsKeepAlive = SO_KEEPALIVE;
constexpr int kWsLinger = SO_LINGER;
constexpr int kWsSendBuffer = SO_SNDBUF;
constexpr int kWsReceiveBuffer = SO_RCVBUF;
constexpr int kWsError = SO_ERROR;
constexpr int kWsType = SO_TYPE;
constexpr int kWsTcpLevel = IPPROTO_TCP;
constexpr int kWsTcpNoDelay = TCP_NODELAY;
constexpr long kWsReadableBytes = FIONREAD;
constexpr long kWsNonBlocking = FIONBIO;
constexpr int kWsStream = SOCK_STREAM;
constexpr int kWsDatagram = SOCK_DGRAM;
constexpr int kWsInternet = AF_INET;
constexpr int kWsInternet6 = AF_INET6;
constexpr int kWsIpv6Level = IPPROTO_IPV6;
constexpr int kWsV6Only = IPV6_V6ONLY;
constexpr int kWsMaxBacklog = SOMAXCONN;

// Sets the calling thread's last error and returns the given failure value.
template <typename T>
T Fail(int error, T result) {
  WSASetLastError(error);
  return result;
}

// The Winsock number for a POSIX errno value.
int TranslateErrno(int posixError);

// Looks the handle up for an entry point: sets WSANOTINITIALISED before any start-up,
// WSAENOTSOCK for an unknown or closed handle, and gives null then. Caller holds the mutex.
SocketRecord* FindForCall(SocketTable& table, SOCKET handle);
// The same, taking the mutex for the look-up only. A record belongs to the thread whose
// sockets it describes (each is used from one thread, whose loop also runs its watch),
// and the table's other records never reach into it; the mutex guards the table itself,
// the handles and the start-up count. So the calls that touch only their own socket
// (moving bytes, choosing events, options, names, accepting, closing) go on unlocked,
// and sockets of several threads move bytes at once. Nodes of the table stay put while
// others come and go.
SocketRecord* FindOwnForCall(SocketTable& table, SOCKET handle);

// True when the library is started; otherwise sets WSANOTINITIALISED.
bool RequireStarted(const SocketTable& table);

// A system address record (sockaddr_in or sockaddr_in6) with its length, kept as bytes so
// that this header needs no system header; endpoint.cpp converts between it and the
// caller's SOCKADDR_IN or SOCKADDR_IN6.
struct PosixAddress {
  alignas(8) unsigned char bytes[128] = {};  // room for a sockaddr_storage
  unsigned length = sizeof bytes;             // the record's length (a socklen_t)

  ::sockaddr* Record() { return reinterpret_cast<::sockaddr*>(bytes); }
  const ::sockaddr* Record() const { return reinterpret_cast<const ::sockaddr*>(bytes); }
};
// The size of the caller's record for a family of the library: 16, 28, or 0 for another.
int EndpointBytes(int family);
// Reads the caller's record; false with WSAEFAULT (null, or shorter than its family's
// record) or WSAEAFNOSUPPORT (neither AF_INET nor AF_INET6).
bool ReadEndpoint(const SOCKADDR* address, int addressLength, PosixAddress& out);
// Writes the system's record as the caller's; false with WSAEFAULT when the caller's
// room is too small, WSAEAFNOSUPPORT for a family the library does not have. A null
// address is not an error (the caller did not ask).
bool WriteEndpoint(const PosixAddress& posix, SOCKADDR* address, int* addressLength);

// Parses strict dotted-quad text ("a.b.c.d", each part 0 to 255 in decimal without
// leading zeros) into a network-order address; false for anything else.
bool ParseDottedQuad(const char* text, u_long& addressNet);
// Writes the dotted text of an address in network order into text (16 bytes suffice).
void FormatDottedQuad(u_long addressNet, char* text, std::size_t textBytes);

// The asynchronous-notification engine (async_select.cpp). Evaluate looks at the
// descriptor's present state and posts every chosen, enabled event whose condition
// holds; UpdateWatch then makes the loop's interest match exactly what is still enabled.
// A call that leaves the descriptor's state known (a send that took bytes, a receive
// that emptied the stream) may skip Evaluate: the watch reports whatever changes later.
void EvaluateEvents(SocketRecord& record);
void UpdateWatch(SocketRecord& record);
// Removes the watch and every queued notification of the socket (before it is closed).
void ForgetNotifications(SocketRecord& record);
// Makes a stream descriptor read urgent data inline, so that an urgent byte neither
// leaves the stream nor stops its read notifications.
void ReadUrgentDataInline(int fd);

}  // namespace ondrel::winsock
