// transfer/passive_port.h: the listening socket of a passive data connection (PASV and
// EPSV). With the server's passive port range unset the system chooses the port; with a
// range every port of it is tried once, from a point that moves on after each success,
// so clients arriving together do not all contend for its first port. Host thread only;
// reaches neither the host nor the network beyond the socket calls.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/winsock/winsock.h"
#include "transfer/data_connection.h"

namespace ondrel::transfer {

// The ports a passive data connection may listen on: count ports from first on.
struct PassivePortRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;  // 0: no port at all (a range whose bounds are crossed)
};

// The range that the server's PassivePortMin and PassivePortMax give: none when both are 0
// (any port); otherwise a bound of 0 stands for its end of the port numbers (1 or
// 65535), bounds past them are brought back to them, and a minimum above the maximum is a
// range without ports.
std::optional<PassivePortRange> PassivePortRangeOf(std::int32_t minimum, std::int32_t maximum);

// Makes data's socket listen with events on a port of range (any port when there is no
// range) at address (dotted text; null: every local address), and names the port bound
// in boundPort. False, data left without a socket, when no port could be had: every
// port of the range was taken, or the system refused a socket.
bool ListenOnPassivePort(DataConnection& data, const std::optional<PassivePortRange>& range,
                         const char* address, long events, winsock::u_short& boundPort);

}  // namespace ondrel::transfer
