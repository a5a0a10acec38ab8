// net/socket_address.h: the addresses of the socket layer: an IPv4 or IPv6 literal read
// into the socket library's record for a socket of either family, and a record named as
// text. An IPv4-mapped address (::ffff:a.b.c.d, the name an AF_INET6 socket gives an IPv4
// end) is named as the plain dotted text, so callers compare and show one text whichever
// family of socket met the client. Uses the bound library's entry points (the caller
// holds it); host thread only.
#pragma once

#include <string>

#include "platform/winsock/winsock.h"

namespace ondrel::net {

// An address literal as the library read it.
struct AddressLiteral {
  int family = 0;  // winsock::AF_INET, winsock::AF_INET6, or 0: the text is no literal
  winsock::IN_ADDR internet{};
  winsock::IN6_ADDR internet6{};
};

// Reads dotted IPv4 text (inet_addr's strict form) or IPv6 text (inet_pton's, without a
// scope suffix). Null, a host name, bad text, or IPv6 text while the library has no
// inet_pton, give family 0; no error is set.
AddressLiteral ReadAddressLiteral(const char* text);

// A socket address in the library's layout and its length.
struct SocketAddress {
  winsock::SOCKADDR_STORAGE storage{};
  int length = 0;

  winsock::SOCKADDR* Record() { return reinterpret_cast<winsock::SOCKADDR*>(&storage); }
  const winsock::SOCKADDR* Record() const { return reinterpret_cast<const winsock::SOCKADDR*>(&storage); }
};

// The record of literal and a host-order port for a socket of socketFamily: an IPv4
// literal on an AF_INET6 socket becomes its IPv4-mapped address. False with
// WSAEAFNOSUPPORT for an IPv6 literal on an AF_INET socket, WSAEINVAL for no literal.
bool MakeSocketAddress(int socketFamily, const AddressLiteral& literal, winsock::u_short port, SocketAddress& out);
// The record of every local address of socketFamily ("0.0.0.0" or "::") and port.
SocketAddress AnySocketAddress(int socketFamily, winsock::u_short port);

// The text and host-order port of a record the library gave: dotted IPv4 (also for an
// IPv4-mapped IPv6 address) or IPv6 in its shortest form. False, the outputs untouched,
// with WSAEAFNOSUPPORT for another family or IPv6 without inet_ntop.
bool NameSocketAddress(const SocketAddress& address, std::string& text, winsock::u_short& port);

}  // namespace ondrel::net
