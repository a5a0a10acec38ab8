// transfer/passive_port.h: the listening socket of a passive data connection (PASV and
// EPSV). With the server's passive port range unset the system chooses the port; with a
// range every port of it is tried once, from a point that moves on after each success,
// so clients arriving together do not all contend for its first port. Host thread only;
// reaches neither the host nor the network beyond the socket calls.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/winsock/winsock.h"
#include "protocol/ftp_connection.h"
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

// Prepares control's data connection listening on a port of the server's passive range
// (any port when it has none) at address (a literal; null: every local IPv4 address), and
// notes it as the passive data connection of the next transfer (its port and the passive
// mode; the caller notes the host it announces). The port bound, or none, the data
// connection ended, when no port could be had: every port of the range was taken, or the
// system refused a socket.
std::optional<winsock::u_short> OpenPassiveDataConnection(protocol::CFtpConnection& control,
                                                          const char* address);

}  // namespace ondrel::transfer
