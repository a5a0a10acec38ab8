// tests/support/loopback_peer.cpp: the loopback TCP peer of the tests. Descriptors are kept
// non-blocking and every wait goes through poll() against a deadline, so no call outlives
// its time-out whatever the other end does. Signals are not involved (MSG_NOSIGNAL).
#include "tests/support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace ondrel::test {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

// Waits until fd is ready for events or the deadline passes; true when ready.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
  return false;
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

LoopbackPeer::LoopbackPeer(LoopbackPeer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sawEnd_(other.sawEnd_) {}

LoopbackPeer& LoopbackPeer::operator=(LoopbackPeer&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    sawEnd_ = other.sawEnd_;
  }
  return *this;
}

LoopbackPeer::~LoopbackPeer() { Close(); }

LoopbackPeer LoopbackPeer::Connect(std::uint16_t port, int timeoutMs, int receiveBufferBytes,
                                   int segmentBytes) {
  const sockaddr_in address = LoopbackAddress(port);
  return ConnectRecord(reinterpret_cast<const sockaddr*>(&address), sizeof(address), timeoutMs, receiveBufferBytes,
                       segmentBytes);
}

LoopbackPeer LoopbackPeer::ConnectTo(const char* address, std::uint16_t port, int timeoutMs) {
  if (address == nullptr) return LoopbackPeer();
  sockaddr_in6 address6{};
  if (::inet_pton(AF_INET6, address, &address6.sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&address6.sin6_addr)) return LoopbackPeer();
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(port);
    return ConnectRecord(reinterpret_cast<const sockaddr*>(&address6), sizeof(address6), timeoutMs, 0, 0);
  }
  sockaddr_in address4 = LoopbackAddress(port);
  if (::inet_pton(AF_INET, address, &address4.sin_addr) != 1) return LoopbackPeer();
  if ((ntohl(address4.sin_addr.s_addr) >> 24) != 127) return LoopbackPeer();
  return ConnectRecord(reinterpret_cast<const sockaddr*>(&address4), sizeof(address4), timeoutMs, 0, 0);
}

LoopbackPeer LoopbackPeer::ConnectRecord(const sockaddr* address, unsigned addressLength, int timeoutMs,
                                         int receiveBufferBytes, int segmentBytes) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return LoopbackPeer();
  if (receiveBufferBytes > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
  }
  // Announced in the handshake, so it must be set before connecting.
  if (segmentBytes > 0) {
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segmentBytes, sizeof(segmentBytes));
  }
  if (::connect(fd, address, addressLength) != 0) {
    if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, DeadlineAfter(timeoutMs))) {
      ::close(fd);
      return LoopbackPeer();
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return LoopbackPeer();
    }
  }
  return LoopbackPeer(fd);
}

std::uint16_t LoopbackPeer::LocalPort() const { return fd_ < 0 ? 0 : BoundPort(fd_); }

bool LoopbackPeer::Send(std::string_view bytes, int timeoutMs) {
  if (fd_ < 0) return false;
  const Clock::time_point deadline = DeadlineAfter(timeoutMs);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

std::size_t LoopbackPeer::SendAvailable(std::string_view bytes) {
  if (fd_ < 0) return 0;
  std::size_t sent = 0;
  for (int attempt = 0; attempt < 1000 && sent < bytes.size(); ++attempt) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the socket is full, or failed
  }
  return sent;
}

bool LoopbackPeer::SendUrgent(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty()) return false;
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_OOB | MSG_NOSIGNAL | MSG_DONTWAIT);
  return n == static_cast<ssize_t>(bytes.size());
}

bool LoopbackPeer::ReadOnce(std::string& out, std::size_t maxBytes, int timeoutMs) {
  if (fd_ < 0 || sawEnd_) return false;
  const Clock::time_point deadline = DeadlineAfter(timeoutMs);
  char chunk[16384];
  const std::size_t want = std::min(maxBytes, sizeof(chunk));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const ssize_t n = ::recv(fd_, chunk, want, 0);
    if (n > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      sawEnd_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      sawEnd_ = true;  // a reset ends the stream as far as a test is concerned
      return false;
    }
    if (!WaitFor(fd_, POLLIN, deadline)) return false;
  }
  return false;
}

std::string LoopbackPeer::ReadSome(int timeoutMs, std::size_t maxBytes) {
  std::string out;
  ReadOnce(out, maxBytes, timeoutMs);
  return out;
}

std::string LoopbackPeer::ReadExactly(std::size_t byteCount, int timeoutMs) {
  const Clock::time_point deadline = DeadlineAfter(timeoutMs);
  std::string out;
  while (out.size() < byteCount) {
    if (!ReadOnce(out, byteCount - out.size(), MillisecondsLeft(deadline))) break;
  }
  return out;
}

std::string LoopbackPeer::ReadUntil(std::string_view terminator, int timeoutMs) {
  const Clock::time_point deadline = DeadlineAfter(timeoutMs);
  std::string out;
  // One byte at a time, so nothing behind the terminator is taken from the stream.
  while (terminator.empty() || !out.ends_with(terminator)) {
    if (Clock::now() >= deadline && !out.empty()) break;
    if (!ReadOnce(out, 1, MillisecondsLeft(deadline))) break;
  }
  return out;
}

bool LoopbackPeer::WaitForClose(int timeoutMs, std::string* received) {
  const Clock::time_point deadline = DeadlineAfter(timeoutMs);
  std::string out;
  while (!sawEnd_) {
    if (Clock::now() >= deadline && !out.empty()) break;
    if (!ReadOnce(out, 65536, MillisecondsLeft(deadline)) && !sawEnd_) break;
  }
  if (received != nullptr) *received = std::move(out);
  return sawEnd_;
}

void LoopbackPeer::ShutdownSend() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void LoopbackPeer::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void LoopbackPeer::Reset() {
  if (fd_ < 0) return;
  const linger abortive{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
  Close();
}

LoopbackListener::LoopbackListener(int backlog, int receiveBufferBytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (receiveBufferBytes > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
  }
  const sockaddr_in address = LoopbackAddress(0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  port_ = BoundPort(fd);
}

LoopbackListener::~LoopbackListener() { Close(); }

LoopbackPeer LoopbackListener::Accept(int timeoutMs) {
  if (fd_ < 0) return LoopbackPeer();
  const Clock::time_point deadline = DeadlineAfter(timeoutMs);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return LoopbackPeer(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!WaitFor(fd_, POLLIN, deadline)) break;
  }
  return LoopbackPeer();
}

void LoopbackListener::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

std::uint16_t UnusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const sockaddr_in address = LoopbackAddress(0);
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) port = BoundPort(fd);
  ::close(fd);
  return port;
}

}  // namespace ondrel::test
