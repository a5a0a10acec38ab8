// net/net_limits.h: the fixed sizes of the socket layer, each with what it bounds.
// Constants only; the socket object (net/cn_socket.cpp) applies them.
#pragma once

namespace ondrel::net {

// The receive buffer used when the socket's own receive-buffer size cannot be read, is
// not positive, or twice it cannot be allocated.
constexpr int kFallbackReceiveBufferBytes = 16384;
// The buffer handed to gethostname, terminating zero included.
constexpr int kHostNameBytes = 256;

}  // namespace ondrel::net
