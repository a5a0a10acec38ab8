// net/net_limits.h: the fixed sizes of the socket layer, each with what it bounds.
// Constants only; the socket object (net/cn_socket.cpp) applies them.
#pragma once

#include <cstddef>

namespace ondrel::net {

// The receive buffer used when the socket's own receive-buffer size cannot be read, is
// not positive, or twice it cannot be allocated.
constexpr int kFallbackReceiveBufferBytes = 16384;
// The buffer handed to gethostname, terminating zero included.
constexpr int kHostNameBytes = 256;
// The start-up block every socket object is given for the library's start-up information.
constexpr std::size_t kStartupBlockBytes = 400;

}  // namespace ondrel::net
