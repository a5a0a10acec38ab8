// net/tls_session_origin.h: which full handshake a TLS session descends from. Each full
// handshake marks its session with a random origin that the library carries inside the
// tickets it issues and in its session cache, so a later connection that resumes the
// session carries the same origin. That lets the server tell whether a data connection
// resumed its own control connection's session, which only that control connection's
// client holds. Callable from any thread; each call touches only the sessions it is given.
#pragma once

struct ssl_ctx_st;
struct ssl_st;

namespace ondrel::net {

// Makes every ticket context issues carry its session's origin. False when the library
// refuses the callback.
bool InstallSessionOrigin(ssl_ctx_st* context);
// After a completed handshake: gives the connection's session an origin unless it has one
// (a resumed session keeps the one it came with).
void MarkSessionOrigin(ssl_st* connection);
// Whether resumed resumed an earlier session and both connections' sessions share one
// origin.
bool HasResumedSessionOf(ssl_st* resumed, ssl_st* original);

}  // namespace ondrel::net
