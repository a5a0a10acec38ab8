// platform/winsock/endpoint.cpp: conversion between the caller's socket addresses
// (SOCKADDR_IN, SOCKADDR_IN6) and the system's records, for every entry point that takes
// or gives an address. The fields are copied one by one, since the two layouts differ
// (the family numbers, the system's sockaddr_in6 order). Pure functions, any thread.
#include "platform/winsock/socket_table.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace ondrel::winsock {
namespace {

static_assert(sizeof(PosixAddress{}.bytes) >= sizeof(sockaddr_storage));

void ReadInternet(const SOCKADDR* address, PosixAddress& out) {
  SOCKADDR_IN in;
  std::memcpy(&in, address, sizeof in);
  sockaddr_in posix{};
  posix.sin_family = AF_INET;
  posix.sin_port = in.sin_port;
  posix.sin_addr.s_addr = in.sin_addr.s_addr;
  std::memcpy(out.bytes, &posix, sizeof posix);
  out.length = sizeof posix;
}

void ReadInternet6(const SOCKADDR* address, PosixAddress& out) {
  SOCKADDR_IN6 in;
  std::memcpy(&in, address, sizeof in);
  sockaddr_in6 posix{};
  posix.sin6_family = AF_INET6;
  posix.sin6_port = in.sin6_port;
  posix.sin6_flowinfo = in.sin6_flowinfo;
  std::memcpy(&posix.sin6_addr, in.sin6_addr.u.Byte, sizeof in.sin6_addr.u.Byte);
  posix.sin6_scope_id = in.sin6_scope_id;
  std::memcpy(out.bytes, &posix, sizeof posix);
  out.length = sizeof posix;
}

}  // namespace

int EndpointBytes(int family) {
  if (family == kWsInternet) return sizeof(SOCKADDR_IN);
  if (family == kWsInternet6) return sizeof(SOCKADDR_IN6);
  return 0;
}

bool ReadEndpoint(const SOCKADDR* address, int addressLength, PosixAddress& out) {
  // The family is read from the first two bytes, which every record shares.
  if (address == nullptr || addressLength < static_cast<int>(sizeof(std::int16_t))) return Fail(WSAEFAULT, false);
  std::int16_t family = 0;
  std::memcpy(&family, address, sizeof family);
  const int needed = EndpointBytes(family);
  if (needed == 0) {
    // A record too short for even an IPv4 address is a fault whatever its family says.
    return Fail(addressLength < static_cast<int>(sizeof(SOCKADDR_IN)) ? WSAEFAULT : WSAEAFNOSUPPORT, false);
  }
  if (addressLength < needed) return Fail(WSAEFAULT, false);
  if (family == kWsInternet) {
    ReadInternet(address, out);
  } else {
    ReadInternet6(address, out);
  }
  return true;
}

bool WriteEndpoint(const PosixAddress& posix, SOCKADDR* address, int* addressLength) {
  if (address == nullptr) return true;
  sa_family_t family = 0;
  std::memcpy(&family, posix.bytes, sizeof family);
  const int wsFamily = family == AF_INET ? kWsInternet : family == AF_INET6 ? kWsInternet6 : 0;
  if (wsFamily == 0) return Fail(WSAEAFNOSUPPORT, false);
  if (addressLength == nullptr || *addressLength < EndpointBytes(wsFamily)) return Fail(WSAEFAULT, false);
  if (wsFamily == kWsInternet) {
    sockaddr_in in;
    std::memcpy(&in, posix.bytes, sizeof in);
    SOCKADDR_IN out{};
    out.sin_family = static_cast<std::int16_t>(kWsInternet);
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    std::memcpy(address, &out, sizeof out);
    *addressLength = sizeof out;
    return true;
  }
  sockaddr_in6 in;
  std::memcpy(&in, posix.bytes, sizeof in);
  SOCKADDR_IN6 out{};
  out.sin6_family = static_cast<std::int16_t>(kWsInternet6);
  out.sin6_port = in.sin6_port;
  out.sin6_flowinfo = in.sin6_flowinfo;
  std::memcpy(out.sin6_addr.u.Byte, &in.sin6_addr, sizeof out.sin6_addr.u.Byte);
  out.sin6_scope_id = in.sin6_scope_id;
  std::memcpy(address, &out, sizeof out);
  *addressLength = sizeof out;
  return true;
}

}  // namespace ondrel::winsock
