// platform/winsock/address_text6.cpp: inet_pton and inet_ntop, the address text of both
// families. IPv4 text follows the strict dotted form of inet_addr; IPv6 text is read and
// written by the system's own conversions, which give the shortest form. They need no
// start-up and touch no socket; any thread.
#include "platform/winsock/socket_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace ondrel::winsock {
namespace {

// Room for the longest text of either family (45 bytes) and its terminator.
constexpr std::size_t kTextBytes = 64;

}  // namespace

int inet_pton(int family, const char* text, void* address) {
  if (family != kWsInternet && family != kWsInternet6) return Fail(WSAEAFNOSUPPORT, -1);
  if (text == nullptr || address == nullptr) return Fail(WSAEFAULT, -1);
  if (family == kWsInternet) {
    u_long addressNet = 0;
    if (!ParseDottedQuad(text, addressNet)) return 0;
    std::memcpy(address, &addressNet, sizeof addressNet);
    return 1;
  }
  // The system's reader takes no scope suffix, no brackets and no spaces, so text that
  // names one address on one link only is refused rather than read as another address.
  in6_addr parsed{};
  if (::inet_pton(AF_INET6, text, &parsed) != 1) return 0;
  std::memcpy(address, &parsed, sizeof parsed);
  return 1;
}

const char* inet_ntop(int family, const void* address, char* buffer, std::size_t bufferBytes) {
  if (family != kWsInternet && family != kWsInternet6) return Fail(WSAEAFNOSUPPORT, nullptr);
  if (address == nullptr || buffer == nullptr || bufferBytes == 0) return Fail(WSA_INVALID_PARAMETER, nullptr);
  char text[kTextBytes] = {};
  if (family == kWsInternet) {
    u_long addressNet = 0;
    std::memcpy(&addressNet, address, sizeof addressNet);
    FormatDottedQuad(addressNet, text, sizeof text);
  } else {
    in6_addr binary;
    std::memcpy(&binary, address, sizeof binary);
    if (::inet_ntop(AF_INET6, &binary, text, sizeof text) == nullptr) return Fail(WSA_INVALID_PARAMETER, nullptr);
  }
  // Nothing is written unless the whole text fits, so a short buffer never holds a cut address.
  const std::size_t textBytes = std::strlen(text);
  if (textBytes >= bufferBytes) return Fail(WSA_INVALID_PARAMETER, nullptr);
  std::memcpy(buffer, text, textBytes + 1);
  return buffer;
}

}  // namespace ondrel::winsock
