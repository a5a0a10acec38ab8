// net/tls_session_origin.cpp: the origin mark of a TLS session, kept as the session's
// ticket application data: the library copies it into each ticket (encrypted and
// authenticated with the server's own ticket key, so a client can neither read nor forge
// it) and back into the session a ticket resumes, and a session resumed from the cache is
// the very object that was marked. Host thread only for a given connection.
#include "net/tls_session_origin.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstring>

namespace ondrel::net {
namespace {

constexpr std::size_t kOriginBytes = 16;

bool HasOrigin(SSL_SESSION* session) {
  void* data = nullptr;
  std::size_t length = 0;
  SSL_SESSION_get0_ticket_appdata(session, &data, &length);
  return data != nullptr && length == kOriginBytes;
}

bool MarkOrigin(SSL_SESSION* session) {
  if (session == nullptr) return false;
  if (HasOrigin(session)) return true;
  unsigned char origin[kOriginBytes];
  if (RAND_bytes(origin, sizeof origin) != 1) return false;
  return SSL_SESSION_set1_ticket_appdata(session, origin, sizeof origin) == 1;
}

// Called as each ticket is made, with the connection's session about to be written
// into it. A mark that cannot be made fails the ticket rather than issue one without.
int MarkBeforeTicket(SSL* connection, void* /*arg*/) {
  return MarkOrigin(SSL_get_session(connection)) ? 1 : 0;
}

}  // namespace

bool InstallSessionOrigin(SSL_CTX* context) {
  // No decryption callback: the library's own handling of received tickets stands.
  return SSL_CTX_set_session_ticket_cb(context, MarkBeforeTicket, nullptr, nullptr) == 1;
}

void MarkSessionOrigin(SSL* connection) { (void)MarkOrigin(SSL_get_session(connection)); }

bool HasResumedSessionOf(SSL* resumed, SSL* original) {
  if (resumed == nullptr || original == nullptr || SSL_session_reused(resumed) != 1) return false;
  SSL_SESSION* const resumedSession = SSL_get_session(resumed);
  SSL_SESSION* const originalSession = SSL_get_session(original);
  if (resumedSession == nullptr || originalSession == nullptr) return false;
  if (!HasOrigin(resumedSession) || !HasOrigin(originalSession)) return false;
  void* resumedOrigin = nullptr;
  void* originalOrigin = nullptr;
  std::size_t length = 0;
  SSL_SESSION_get0_ticket_appdata(resumedSession, &resumedOrigin, &length);
  SSL_SESSION_get0_ticket_appdata(originalSession, &originalOrigin, &length);
  return std::memcmp(resumedOrigin, originalOrigin, kOriginBytes) == 0;
}

}  // namespace ondrel::net
