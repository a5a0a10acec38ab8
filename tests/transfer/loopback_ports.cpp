// tests/transfer/loopback_ports.cpp: the held ports and the IPv6 listener of the
// data-connection tests.
#include "tests/transfer/loopback_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace ondrel::test {

HeldPort::HeldPort(std::uint16_t port) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 1) != 0) {
    Release();
  }
}

void HeldPort::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HoldPortBlock(PortBlock& block) {
  std::random_device random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const auto first = static_cast<std::uint16_t>(20000 + random() % 30000);
    bool isHeld = true;
    for (int index = 0; index < kBlockPorts && isHeld; ++index) {
      block[index] = std::make_unique<HeldPort>(static_cast<std::uint16_t>(first + index));
      isHeld = block[index]->IsHeld();
    }
    if (isHeld) return true;
  }
  return false;
}

Ipv6Listener::Ipv6Listener() {
  fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin6_port);
}

Ipv6Listener::~Ipv6Listener() {
  if (fd_ >= 0) ::close(fd_);
}

LoopbackPeer Ipv6Listener::TryAccept() {
  if (fd_ < 0) return LoopbackPeer();
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return fd < 0 ? LoopbackPeer() : LoopbackPeer(fd);
}

}  // namespace ondrel::test
