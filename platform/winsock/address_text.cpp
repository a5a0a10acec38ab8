// platform/winsock/address_text.cpp: the pure conversions of the socket library: dotted
// text to address and back, and byte order. They need no start-up and touch no socket.
// inet_ntoa writes into a buffer of the calling thread, overwritten by its next call.
// This file includes no POSIX header on purpose: those define the byte-order names as macros.
#include "platform/winsock/socket_table.h"

#include <bit>
#include <cstdio>

namespace ondrel::winsock {
namespace {

thread_local char tDottedText[16];

template <typename T>
T ToNetworkOrder(T value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  T swapped = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    swapped = static_cast<T>((swapped << 8) | ((value >> (8 * i)) & 0xff));
  }
  return swapped;
}

}  // namespace

bool ParseDottedQuad(const char* text, u_long& addressNet) {
  if (text == nullptr) return false;
  unsigned char bytes[4] = {};
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    if (*p < '0' || *p > '9') return false;
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;  // no leading zeros (octal in other readers)
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    if (value > 255) return false;
    bytes[part] = static_cast<unsigned char>(value);
  }
  if (*p != '\0') return false;
  // Network order is the order of the bytes in memory.
  u_long result = 0;
  auto* out = reinterpret_cast<unsigned char*>(&result);
  for (int i = 0; i < 4; ++i) out[i] = bytes[i];
  addressNet = result;
  return true;
}

u_long inet_addr(const char* text) {
  u_long address = INADDR_NONE;
  return ParseDottedQuad(text, address) ? address : INADDR_NONE;
}

void FormatDottedQuad(u_long addressNet, char* text, std::size_t textBytes) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&addressNet);
  std::snprintf(text, textBytes, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

char* inet_ntoa(IN_ADDR address) {
  FormatDottedQuad(address.s_addr, tDottedText, sizeof tDottedText);
  return tDottedText;
}

u_long htonl(u_long value) { return ToNetworkOrder(value); }

u_short htons(u_short value) { return ToNetworkOrder(value); }

u_short ntohs(u_short value) { return ToNetworkOrder(value); }

}  // namespace ondrel::winsock
