// tests/net/tls_test_support.h: what the TLS tests share: throw-away keys and certificates
// made with the library's own API in a temporary directory (a certificate authority, a
// server certificate it signed, a self-signed one), and a TLS client on the far end of a
// loopback peer that steps the message loop while it waits, so the socket object under
// test makes progress on the same thread. Every wait is bounded. Host thread only.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>

namespace ondrel::net::test {

// A temporary directory of PEM files, removed with the object.
class TlsFiles {
 public:
  TlsFiles();
  TlsFiles(const TlsFiles&) = delete;
  TlsFiles& operator=(const TlsFiles&) = delete;
  ~TlsFiles();

  bool IsReady() const { return isReady_; }
  std::string Path(const char* name) const { return directory_ + "/" + name; }
  // Files made: "server.pem" (the server's certificate, then the authority's),
  // "server.key", "self.pem" with "self.key", "authority.pem" with "authority.key",
  // "garbage.pem" (no PEM at all) and "encrypted.key" (server.key under a pass phrase).
  const std::string& Directory() const { return directory_; }

 private:
  std::string directory_;
  bool isReady_ = false;
};

// The client end of TLS over a connected descriptor, which it makes non-blocking. The
// descriptor stays the caller's. Each wait pumps the loop in short slices until done or
// the time-out passes.
class TlsTestClient {
 public:
  // maxVersion 0: the library's highest. session: one to resume, or null. trustedFile: a
  // PEM certificate to verify the server against, or empty for no verification.
  TlsTestClient(int fd, int maxVersion = 0, SSL_SESSION* session = nullptr,
                const std::string& trustedFile = "");
  TlsTestClient(const TlsTestClient&) = delete;
  TlsTestClient& operator=(const TlsTestClient&) = delete;
  ~TlsTestClient();

  // Asks the server for no ticket, so a session can only be resumed by its id (TLS 1.2).
  void RefuseTickets() { SSL_set_options(ssl_, SSL_OP_NO_TICKET); }
  // Asks for new keys both ways (TLS 1.3): the server must answer with a record of its own
  // in the middle of reading. The request leaves with the next write.
  void RequestKeyUpdate() { SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED); }
  // True once the handshake completed.
  bool Handshake(int timeoutMs);
  // Writes the ClientHello (the first step of the handshake) and returns without waiting.
  void StartHandshake();
  bool WriteAll(std::string_view bytes, int timeoutMs);
  // Reads until byteCount bytes came, the connection ended or the time-out; each read at
  // most chunkBytes, with the loop pumped between reads.
  std::string ReadExactly(std::size_t byteCount, int timeoutMs, std::size_t chunkBytes = 1 << 20);
  // Reads until the server's closing alert (true) or another end or the time-out (false).
  bool ReadsCloseNotify(int timeoutMs);
  // Sends the closing alert.
  void Shutdown();
  // The session to resume on another connection (the caller frees it), after the server's
  // tickets have been read.
  SSL_SESSION* TakeSession();
  bool IsResumed() const { return SSL_session_reused(ssl_) == 1; }
  int PeerChainLength() const;
  int Version() const { return SSL_version(ssl_); }

 private:
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace ondrel::net::test
