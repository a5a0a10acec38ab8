// server/shared_ports.h: the ports that listeners of this process share with one another,
// so that server objects on several threads accept the clients of one port, the system
// spreading them. The first listener of a port takes it alone, exactly as a listener that
// shares nothing, so a port that another program (or another run of this one) holds is
// refused as before; it then opens the port to the process's later listeners of it,
// which join. Listeners share only when they bind the same address text (null or empty
// standing for every address): a listener of another address is the first of its own
// group, and the system refuses it where the two overlap. Safe on any thread: each bind and listen runs under the table's one lock,
// so two servers starting at once cannot both take themselves for the first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/cn_socket.h"

namespace ondrel::server {

// A listener's place among the sharers of its port, held while it listens. Leave it only
// once the socket is closed, so that the next first listener finds the port free.
class PortShare {
 public:
  PortShare() = default;
  PortShare(PortShare&& other) noexcept;
  PortShare& operator=(PortShare&& other) noexcept;
  PortShare(const PortShare&) = delete;
  PortShare& operator=(const PortShare&) = delete;
  ~PortShare() { Leave(); }

  // Binds socket (made, not yet bound) to port on address (null: every address) and sets
  // it listening with backlog, joining the process's listeners of that address and port,
  // or taking the port first when it has none (port 0: a port of the system's choice,
  // always first). share leaves any port it held first; on success it holds the bound
  // port. False with the socket library's error and share holding nothing; the socket may
  // then be bound and is for the caller to close.
  [[nodiscard]] static bool Listen(net::CNSocket& socket, const char* address, std::uint16_t port,
                                   int backlog, PortShare& share);
  // The process's listeners of port that hold a share now, at any address.
  static std::size_t ListenersOf(std::uint16_t port);

  // Gives the place up; does nothing when none is held.
  void Leave();
  bool IsHeld() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }

 private:
  std::string address_;  // as given to Listen; empty: every address
  std::uint16_t port_ = 0;
};

}  // namespace ondrel::server
