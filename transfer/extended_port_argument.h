// transfer/extended_port_argument.h: reading the argument of EPRT, a delimiter byte then
// three fields each closed by it (network protocol, address, port: "|2|::1|5282|"), and
// the strict dotted form of an IPv4 address. Every field is bounded, so nothing a client
// sends grows a number or a buffer. Pure text; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <optional>
#include <variant>

namespace ondrel::transfer {

// The network protocol numbers of EPRT and EPSV.
inline constexpr std::uint32_t kProtocolIpv4 = 1;
inline constexpr std::uint32_t kProtocolIpv6 = 2;
// Active data connections never go to the ports of the client's system services.
inline constexpr std::uint32_t kLowestActivePort = 1024;

// The longest address field taken: the longest IPv6 text (an IPv4 tail included).
inline constexpr std::size_t kMaxExtendedAddressBytes = 45;

// A well-formed argument: the fields as the client gave them, the address still unread.
struct ExtendedPort {
  std::uint32_t protocol = 0;
  std::string_view address;  // a part of the argument read
  std::uint32_t port = 0;
};

// Why an argument was not taken.
enum class ExtendedPortFault {
  Syntax,  // no valid delimiter, a field missing, empty, too long or not decimal, bytes after the
           // last delimiter
  UnknownProtocol,  // a network protocol other than 1 and 2
  IllegalPort,      // a port below 1024 or above 65535
};

// Reads an EPRT argument. The delimiter is any byte from 33 to 126; it may not occur
// inside a field.
std::variant<ExtendedPort, ExtendedPortFault> ReadExtendedPort(std::string_view argument);

// Whether text is an IPv4 address in its one strict dotted form: four decimal numbers of
// 0 to 255 with no sign, blank or leading zero, so that equal addresses have equal text.
bool IsStrictDottedAddress(std::string_view text);

// A network protocol number of EPSV: one to five decimal digits; none for any other
// text, a longer number included.
std::optional<std::uint32_t> ReadProtocolNumber(std::string_view text);

}  // namespace ondrel::transfer
