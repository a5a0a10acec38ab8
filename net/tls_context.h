// net/tls_context.h: TlsContext, the server side's TLS settings made once from a PEM
// certificate file (the server's certificate first, then any chain certificates) and a
// PEM key file, with a lowest protocol version. Every TLS session of a server is made
// from it (net/tls_session.h). It remembers sessions and issues tickets, so a data
// connection can resume its control connection's session. Loading reports each failure
// as a status and a message that the engine can turn into Start's failure. A context may
// be shared by the sessions of several threads; loading it is not re-entrant with itself.
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace ondrel::net {

// The lowest protocol version a context accepts.
enum class TlsVersion {
  Tls12,  // TLS 1.2 and 1.3, the default
  Tls13,  // TLS 1.3 only
};

struct TlsSettings {
  std::string certificateFile;  // PEM: the server's certificate, then its chain
  std::string keyFile;          // PEM: the private key, not encrypted
  TlsVersion minimumVersion = TlsVersion::Tls12;
};

// Why a context could not be made.
enum class TlsLoadStatus {
  Ready,                  // loaded
  CertificateMissing,     // no such certificate file (or no name given)
  CertificateUnreadable,  // it cannot be read, is too large, or holds no PEM certificate
  KeyMissing,             // no such key file (or no name given)
  KeyUnreadable,          // it cannot be read, is too large, encrypted, or holds no PEM key
  KeyMismatch,            // the key does not belong to the certificate
  LibraryFailure,         // the TLS library refused the settings or had no memory
};

struct TlsLoadResult {
  TlsLoadStatus status = TlsLoadStatus::Ready;
  std::string message;  // one line for a log or Start's error information; empty when Ready
};

class TlsContext {
 public:
  // Reads both files and checks that they belong together. On failure returns null and
  // fills result; nothing is left behind. Never prompts for a pass phrase.
  static std::unique_ptr<TlsContext> Load(const TlsSettings& settings, TlsLoadResult& result);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // The library's context; sessions take their own reference to it, so a session may
  // outlive this object.
  ssl_ctx_st* Handle() const { return context_; }

 private:
  explicit TlsContext(ssl_ctx_st* context) : context_(context) {}

  ssl_ctx_st* context_;
};

}  // namespace ondrel::net
