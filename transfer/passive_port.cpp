// transfer/passive_port.cpp: binding the listening socket of a passive data connection,
// in the server's port range when it has one. Host thread only.
#include "transfer/passive_port.h"

#include <algorithm>
#include <random>
#include <string>

#include "net/socket_library.h"

namespace ondrel::transfer {
namespace {

constexpr std::uint32_t kHighestPort = 65535;
constexpr int kPassiveBacklog = 1;

// Where the next search of a range begins, as an offset into it; per thread, like the
// engines that use it. It starts at a random point, so that servers in several
// processes sharing one range do not all begin at its first port.
std::uint32_t& NextRangeOffset() {
  thread_local std::uint32_t offset = [] {
    try {
      std::random_device source;
      return static_cast<std::uint32_t>(source());
    } catch (...) {
      return std::uint32_t{0};  // no random source: the search still visits every port
    }
  }();
  return offset;
}

// A port that another socket holds, or that needs privileges this process lacks, is
// passed over; any other failure (no descriptors, no memory) ends the search.
bool IsPortUnavailable(int error) {
  return error == winsock::WSAEADDRINUSE || error == winsock::WSAEACCES;
}

bool ListenOnAnyPort(DataConnection& data, const char* address, long events) {
  return data.Create(0, winsock::SOCK_STREAM, events, address) && data.Listen(kPassiveBacklog);
}

// The socket a range search binds, in the family of the address as Create chooses it;
// text that is no literal fails at the bind. Address reuse lets a port whose last data
// connection still lingers in TIME_WAIT serve again at once; a port that another socket
// listens on stays refused.
bool MakeRangeSocket(DataConnection& data, const char* address, long events) {
  return data.CreateUnbound(winsock::SOCK_STREAM, events, data.SocketFamilyFor(address)) &&
         data.SetReuseAddress();
}

// Tries each port of range once. A bind that fails leaves the socket unbound, so the
// next port is tried on it; a socket that bound but cannot listen holds its port, and a
// fresh one tries the next.
bool ListenInRange(DataConnection& data, const PassivePortRange& range, const char* address,
                   long events) {
  std::uint32_t& nextOffset = NextRangeOffset();
  const std::uint32_t start = range.count == 0 ? 0 : nextOffset % range.count;
  bool hasSocket = false;
  for (std::uint32_t tried = 0; tried < range.count; ++tried) {
    if (!hasSocket && !MakeRangeSocket(data, address, events)) break;
    hasSocket = true;
    const std::uint32_t offset = (start + tried) % range.count;
    const auto port = static_cast<winsock::u_short>(range.first + offset);
    const bool isBound = data.Bind(port, address);
    if (isBound && data.Listen(kPassiveBacklog)) {
      nextOffset = offset + 1;
      return true;
    }
    if (!IsPortUnavailable(net::LastError())) break;
    if (isBound) {
      (void)data.Close();
      hasSocket = false;
    }
  }
  (void)data.Close();
  return false;
}

}  // namespace

std::optional<PassivePortRange> PassivePortRangeOf(std::int32_t minimum, std::int32_t maximum) {
  if (minimum == 0 && maximum == 0) return std::nullopt;
  const auto clampToPorts = [](std::int32_t value, std::uint32_t whenZero) {
    if (value == 0) return whenZero;
    return static_cast<std::uint32_t>(std::clamp<std::int32_t>(value, 1, kHighestPort));
  };
  const std::uint32_t first = clampToPorts(minimum, 1);
  const std::uint32_t last = clampToPorts(maximum, kHighestPort);
  if (first > last) return PassivePortRange{first, 0};
  return PassivePortRange{first, last - first + 1};
}

bool ListenOnPassivePort(DataConnection& data, const std::optional<PassivePortRange>& range,
                         const char* address, long events, winsock::u_short& boundPort) {
  const bool isListening = range.has_value() ? ListenInRange(data, *range, address, events)
                                             : ListenOnAnyPort(data, address, events);
  std::string boundAddress;
  if (isListening && data.GetSockName(boundAddress, boundPort)) return true;
  (void)data.Close();
  return false;
}

}  // namespace ondrel::transfer
