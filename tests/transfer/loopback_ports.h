// tests/transfer/loopback_ports.h: loopback sockets the data-connection tests hold in the
// server's way or in its place: a listener on a chosen 127.0.0.1 port (to take a port of
// the passive range), a block of consecutive held ports, and a listener on [::1] whose
// connections are taken without waiting. Built on POSIX sockets, kept out of the test
// files so their names do not meet the socket library's. One thread per object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "tests/support/loopback_peer.h"

namespace ondrel::test {

// A socket listening on 127.0.0.1:port, which keeps every other socket from the port.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port);
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() { Release(); }

  bool IsHeld() const { return fd_ >= 0; }
  std::uint16_t Port() const { return port_; }
  void Release();

 private:
  int fd_ = -1;
  std::uint16_t port_;
};

inline constexpr int kBlockPorts = 3;
using PortBlock = std::array<std::unique_ptr<HeldPort>, kBlockPorts>;

// Holds kBlockPorts consecutive ports from a random point of the upper ports; false when
// no free block was found in a bounded number of tries.
bool HoldPortBlock(PortBlock& block);

// A listening socket on [::1] with a port chosen by the system.
class Ipv6Listener {
 public:
  Ipv6Listener();
  Ipv6Listener(const Ipv6Listener&) = delete;
  Ipv6Listener& operator=(const Ipv6Listener&) = delete;
  ~Ipv6Listener();

  bool IsOpen() const { return fd_ >= 0; }
  std::uint16_t Port() const { return port_; }
  // A connection waiting now, else an unconnected peer; never waits, so a test pumps the
  // loop between tries.
  LoopbackPeer TryAccept();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace ondrel::test
