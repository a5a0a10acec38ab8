// net/socket_address.cpp: address literals to the library's records and records to text.
// The library's text functions do the reading and writing; this file only chooses the
// family, builds IPv4-mapped addresses for dual-stack sockets and recognises them again.
#include "net/socket_address.h"

#include <cstring>

#include "net/socket_library.h"

namespace ondrel::net {
namespace {

const SocketEntryPoints& Library() { return SocketLibrary::Process().EntryPoints(); }

// The first twelve bytes of every IPv4-mapped IPv6 address.
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

winsock::IN6_ADDR MappedAddress(const winsock::IN_ADDR& internet) {
  winsock::IN6_ADDR mapped{};
  std::memcpy(mapped.u.Byte, kMappedPrefix, sizeof kMappedPrefix);
  std::memcpy(mapped.u.Byte + sizeof kMappedPrefix, &internet.s_addr, sizeof internet.s_addr);
  return mapped;
}

bool IsMapped(const winsock::IN6_ADDR& address) {
  return std::memcmp(address.u.Byte, kMappedPrefix, sizeof kMappedPrefix) == 0;
}

SocketAddress Internet(const winsock::IN_ADDR& address, winsock::u_short port) {
  SocketAddress out;
  winsock::SOCKADDR_IN record{};
  record.sin_family = winsock::AF_INET;
  record.sin_port = Library().htons(port);
  record.sin_addr = address;
  std::memcpy(&out.storage, &record, sizeof record);
  out.length = sizeof record;
  return out;
}

SocketAddress Internet6(const winsock::IN6_ADDR& address, winsock::u_short port) {
  SocketAddress out;
  winsock::SOCKADDR_IN6 record{};
  record.sin6_family = winsock::AF_INET6;
  record.sin6_port = Library().htons(port);
  record.sin6_addr = address;
  std::memcpy(&out.storage, &record, sizeof record);
  out.length = sizeof record;
  return out;
}

bool Fail(int error) {
  SetLastError(error);
  return false;
}

bool NameInternet(const winsock::IN_ADDR& address, std::string& text) {
  const char* const dotted = Library().inet_ntoa(address);
  if (dotted == nullptr) return Fail(winsock::WSAEINVAL);
  text = dotted;
  return true;
}

}  // namespace

AddressLiteral ReadAddressLiteral(const char* text) {
  AddressLiteral literal;
  if (text == nullptr) return literal;
  const winsock::u_long internet = Library().inet_addr(text);
  if (internet != winsock::INADDR_NONE) {
    literal.family = winsock::AF_INET;
    literal.internet.s_addr = internet;
    return literal;
  }
  if (Library().inet_pton != nullptr && Library().inet_pton(winsock::AF_INET6, text, &literal.internet6) == 1) {
    literal.family = winsock::AF_INET6;
  }
  return literal;
}

bool MakeSocketAddress(int socketFamily, const AddressLiteral& literal, winsock::u_short port, SocketAddress& out) {
  if (literal.family == winsock::AF_INET) {
    out = socketFamily == winsock::AF_INET6 ? Internet6(MappedAddress(literal.internet), port)
                                            : Internet(literal.internet, port);
    return true;
  }
  if (literal.family != winsock::AF_INET6) return Fail(winsock::WSAEINVAL);
  if (socketFamily != winsock::AF_INET6) return Fail(winsock::WSAEAFNOSUPPORT);
  out = Internet6(literal.internet6, port);
  return true;
}

SocketAddress AnySocketAddress(int socketFamily, winsock::u_short port) {
  if (socketFamily == winsock::AF_INET6) return Internet6(winsock::IN6_ADDR{}, port);
  return Internet(winsock::IN_ADDR{Library().htonl(winsock::INADDR_ANY)}, port);
}

bool NameSocketAddress(const SocketAddress& address, std::string& text, winsock::u_short& port) {
  if (address.storage.ss_family == winsock::AF_INET) {
    winsock::SOCKADDR_IN record;
    std::memcpy(&record, &address.storage, sizeof record);
    if (!NameInternet(record.sin_addr, text)) return false;
    port = Library().ntohs(record.sin_port);
    return true;
  }
  if (address.storage.ss_family != winsock::AF_INET6) return Fail(winsock::WSAEAFNOSUPPORT);
  winsock::SOCKADDR_IN6 record;
  std::memcpy(&record, &address.storage, sizeof record);
  if (IsMapped(record.sin6_addr)) {
    winsock::IN_ADDR internet{};
    std::memcpy(&internet.s_addr, record.sin6_addr.u.Byte + sizeof kMappedPrefix, sizeof internet.s_addr);
    if (!NameInternet(internet, text)) return false;
  } else {
    if (Library().inet_ntop == nullptr) return Fail(winsock::WSAEAFNOSUPPORT);
    char buffer[winsock::INET6_ADDRSTRLEN] = {};
    if (Library().inet_ntop(winsock::AF_INET6, &record.sin6_addr, buffer, sizeof buffer) == nullptr) return false;
    text = buffer;
  }
  port = Library().ntohs(record.sin6_port);
  return true;
}

}  // namespace ondrel::net
