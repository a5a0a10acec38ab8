// bench/bench_support.h: what the in-process benchmarks share: a non-blocking loopback
// client socket, draining what waits on it, and pumping the loop until a condition holds
// or a deadline passes. Header-only (each bench/*.cpp is a program of its own).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/msgloop/message_loop.h"

namespace ondrel::bench {

using Clock = std::chrono::steady_clock;

// A non-blocking socket connecting to 127.0.0.1:port, or -1.
inline int ConnectNonBlocking(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads what is waiting on fd into pending, at most maxReads reads of ReadBytes each;
// false once the peer closed or failed.
template <std::size_t ReadBytes>
bool ReadAvailable(int fd, std::string& pending, int maxReads) {
  char buffer[ReadBytes];
  for (int reads = 0; reads < maxReads; ++reads) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      pending.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

template <class Condition>
bool PumpUntil(Condition condition, Clock::time_point deadline) {
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    (void)msgloop::PumpMessages(1);
  }
  return true;
}

}  // namespace ondrel::bench
