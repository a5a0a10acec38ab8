// tests/support/address_probe.h: raw knocks on a listening port at a chosen address, for
// the tests that check where a server listens: 127.0.0.0/8 addresses other than the one
// bound, and ::1. Plain POSIX sockets, kept out of the headers that declare the socket
// library's own names. Blocking calls that loopback answers at once; any thread.
#pragma once

#include <cstdint>

namespace ondrel::test {

// Whether the system accepts a TCP connection to address (an IPv4 or IPv6 literal) and
// port: a listener's backlog takes it at once on loopback. The connection is closed again
// straight away; false for text that is no literal.
bool ConnectsTo(const char* address, std::uint16_t port);

// Whether this machine can bind ::1 at all (a namespace or a kernel without IPv6 cannot).
bool MachineHasIpv6Loopback();

}  // namespace ondrel::test
