// net/net_limits.h: the fixed sizes of the socket layer, each with what it bounds.
// Constants only; the socket object (net/cn_socket.cpp) applies them.
#pragma once

namespace ondrel::net {

// The most one recv takes when the socket's own receive-buffer size cannot be read, is
// not positive, or twice it does not fit an int.
constexpr int kFallbackReceiveBufferBytes = 16384;
// The most one recv takes while the socket is quiet (the last recv brought less): a
// command line or a few fit, and an idle connection gives the storage back at once.
constexpr int kQuietReceiveBytes = 4096;
// The buffer handed to gethostname, terminating zero included.
constexpr int kHostNameBytes = 256;

}  // namespace ondrel::net
