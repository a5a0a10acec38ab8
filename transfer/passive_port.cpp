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
constexpr long kPassiveEvents = winsock::FD_ACCEPT | winsock::FD_CLOSE;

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

bool ListenOnAnyPort(DataConnection& data, const char* address) {
  return data.Create(0, winsock::SOCK_STREAM, kPassiveEvents, address) && data.Listen(kPassiveBacklog);
}

// The socket a range search binds, in the family of the address as Create chooses it;
// text that is no literal fails at the bind. Address reuse lets a port whose last data
// connection still lingers in TIME_WAIT serve again at once; a port that another socket
// listens on stays refused.
bool MakeRangeSocket(DataConnection& data, const char* address) {
  return data.CreateUnbound(winsock::SOCK_STREAM, kPassiveEvents, data.SocketFamilyFor(address)) &&
         data.SetReuseAddress();
}

// Tries each port of range once. A bind that fails leaves the socket unbound, so the
// next port is tried on it; a socket that bound but cannot listen holds its port, and a
// fresh one tries the next.
bool ListenInRange(DataConnection& data, const PassivePortRange& range, const char* address) {
  std::uint32_t& nextOffset = NextRangeOffset();
  const std::uint32_t start = range.count == 0 ? 0 : nextOffset % range.count;
  bool hasSocket = false;
  for (std::uint32_t tried = 0; tried < range.count; ++tried) {
    if (!hasSocket && !MakeRangeSocket(data, address)) break;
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

std::optional<winsock::u_short> OpenPassiveDataConnection(protocol::CFtpConnection& control,
                                                          const char* address) {
  DataConnection* const data = PrepareDataConnection(control);
  if (data == nullptr) return std::nullopt;
  const std::optional<PassivePortRange> range =
      PassivePortRangeOf(control.engine.PassivePortMin, control.engine.PassivePortMax);
  const bool isListening =
      range.has_value() ? ListenInRange(*data, *range, address) : ListenOnAnyPort(*data, address);
  std::string boundAddress;
  winsock::u_short boundPort = 0;
  if (!isListening || !data->GetSockName(boundAddress, boundPort)) {
    // A port that accepts nothing is not announced.
    data->End();
    return std::nullopt;
  }
  data->isListening = true;
  control.dataChannel.dataPort = boundPort;
  control.dataChannel.passiveMode = true;
  return boundPort;
}

}  // namespace ondrel::transfer
