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
// The largest certificate or key file a TLS context reads; a bigger one is refused
// rather than read into memory.
constexpr long kTlsPemFileMaxBytes = 1L << 20;
// The sessions a TLS context remembers for resumption by session id; the oldest go first.
constexpr long kTlsSessionCacheEntries = 4096;
// How long a remembered session or ticket may be resumed, in seconds.
constexpr long kTlsSessionLifetimeSeconds = 300;
// Plain bytes one Send hands to TLS at most: a few full records, so one call stays bounded.
constexpr int kTlsSendChunkBytes = 4 * 16384;

}  // namespace ondrel::net
