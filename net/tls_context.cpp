// net/tls_context.cpp: loading a TlsContext: each PEM file read whole into memory (with a
// bound), the certificate chain and the key handed to the library, the pair checked, and
// the context's protocol floor, session cache and tickets set. The library's own file
// reading is not used, so that a missing file and an unreadable one are told apart and a
// key with a pass phrase fails instead of prompting. Host thread only.
#include "net/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "net/net_limits.h"
#include "net/tls_session_origin.h"

namespace ondrel::net {
namespace {

// Identifies this server's sessions in the cache; a session made under another name is
// never resumed here.
constexpr unsigned char kSessionIdContext[] = "ondrel-ftp";

enum class FileRead { Read, Missing, Unreadable };

FileRead ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  if (path.empty()) {
    reason = "no file named";
    return FileRead::Missing;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int openError = errno;
    reason = std::strerror(openError);
    return openError == ENOENT || openError == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
  }
  bytes.clear();
  char block[16384];
  bool isTooLarge = false;
  // Each round reads at least one byte or ends the loop; the bound stops a huge file.
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, file);
    if (got == 0) break;
    if (bytes.size() + got > static_cast<std::size_t>(kTlsPemFileMaxBytes)) {
      isTooLarge = true;
      break;
    }
    bytes.append(block, got);
  }
  const bool hasFailed = std::ferror(file) != 0;
  const int readError = errno;
  std::fclose(file);
  if (isTooLarge) {
    reason = "larger than " + std::to_string(kTlsPemFileMaxBytes) + " bytes";
    return FileRead::Unreadable;
  }
  if (hasFailed) {
    reason = std::strerror(readError);
    return FileRead::Unreadable;
  }
  return FileRead::Read;
}

// A pass-phrase callback that supplies none, so an encrypted key fails to load.
int NoPassPhrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) { return 0; }

// The library's first queued error as text, then the queue emptied.
std::string LibraryReason() {
  const unsigned long code = ERR_peek_error();
  std::string reason = "unknown error";
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason = text;
  }
  ERR_clear_error();
  return reason;
}

TlsLoadResult Failure(TlsLoadStatus status, std::string message) {
  return {status, std::move(message)};
}

// The certificate and every chain certificate behind it.
TlsLoadResult UseCertificateChain(SSL_CTX* context, const std::string& path) {
  std::string pem;
  std::string reason;
  switch (ReadWholeFile(path, pem, reason)) {
    case FileRead::Missing:
      return Failure(TlsLoadStatus::CertificateMissing,
                     "TLS certificate file '" + path + "': " + reason);
    case FileRead::Unreadable:
      return Failure(TlsLoadStatus::CertificateUnreadable,
                     "TLS certificate file '" + path + "': " + reason);
    case FileRead::Read:
      break;
  }
  BIO* memory = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (memory == nullptr) return Failure(TlsLoadStatus::LibraryFailure, "TLS: " + LibraryReason());
  X509* leaf = PEM_read_bio_X509_AUX(memory, nullptr, NoPassPhrase, nullptr);
  bool isUsed = leaf != nullptr && SSL_CTX_use_certificate(context, leaf) == 1;
  X509_free(leaf);
  // The chain: every further certificate up to the end of the file.
  for (int count = 0; isUsed && count < 64; ++count) {
    X509* link = PEM_read_bio_X509(memory, nullptr, NoPassPhrase, nullptr);
    if (link == nullptr) break;
    if (SSL_CTX_add0_chain_cert(context, link) != 1) {
      X509_free(link);
      isUsed = false;
    }
  }
  BIO_free(memory);
  if (!isUsed) {
    return Failure(
        TlsLoadStatus::CertificateUnreadable,
        "TLS certificate file '" + path + "': no usable PEM certificate (" + LibraryReason() + ")");
  }
  // Reading stops at the end of the file with a "no start line" error; it is no failure.
  ERR_clear_error();
  return {};
}

TlsLoadResult UsePrivateKey(SSL_CTX* context, const std::string& path) {
  std::string pem;
  std::string reason;
  switch (ReadWholeFile(path, pem, reason)) {
    case FileRead::Missing:
      return Failure(TlsLoadStatus::KeyMissing, "TLS key file '" + path + "': " + reason);
    case FileRead::Unreadable:
      return Failure(TlsLoadStatus::KeyUnreadable, "TLS key file '" + path + "': " + reason);
    case FileRead::Read:
      break;
  }
  BIO* memory = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (memory == nullptr) return Failure(TlsLoadStatus::LibraryFailure, "TLS: " + LibraryReason());
  EVP_PKEY* key = PEM_read_bio_PrivateKey(memory, nullptr, NoPassPhrase, nullptr);
  BIO_free(memory);
  // The key text stays in memory no longer than needed.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (key == nullptr) {
    return Failure(
        TlsLoadStatus::KeyUnreadable,
        "TLS key file '" + path + "': no usable unencrypted PEM key (" + LibraryReason() + ")");
  }
  const bool isUsed = SSL_CTX_use_PrivateKey(context, key) == 1;
  EVP_PKEY_free(key);
  if (!isUsed || SSL_CTX_check_private_key(context) != 1) {
    LibraryReason();
    return Failure(TlsLoadStatus::KeyMismatch,
                   "TLS key file '" + path + "' does not belong to the certificate");
  }
  return {};
}

// Protocol floor, buffers and the session cache, none of which depends on the files.
bool ChooseBehaviour(SSL_CTX* context, TlsVersion minimumVersion) {
  const int floor = minimumVersion == TlsVersion::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  if (SSL_CTX_set_min_proto_version(context, floor) != 1) return false;
  // Renegotiation would let a client make the server repeat handshakes on one connection.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // A send may take part of what it is offered and be offered the rest from another
  // place; idle connections give their record buffers back.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
  SSL_CTX_sess_set_cache_size(context, kTlsSessionCacheEntries);
  SSL_CTX_set_timeout(context, kTlsSessionLifetimeSeconds);
  if (SSL_CTX_set_session_id_context(context, kSessionIdContext, sizeof kSessionIdContext - 1) != 1)
    return false;
  return InstallSessionOrigin(context);
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::Load(const TlsSettings& settings, TlsLoadResult& result) {
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || !ChooseBehaviour(context, settings.minimumVersion)) {
    result = Failure(TlsLoadStatus::LibraryFailure, "TLS: " + LibraryReason());
    SSL_CTX_free(context);
    return nullptr;
  }
  result = UseCertificateChain(context, settings.certificateFile);
  if (result.status == TlsLoadStatus::Ready) result = UsePrivateKey(context, settings.keyFile);
  if (result.status != TlsLoadStatus::Ready) {
    SSL_CTX_free(context);
    return nullptr;
  }
  TlsContext* const made = new (std::nothrow) TlsContext(context);
  if (made == nullptr) {
    SSL_CTX_free(context);
    result = Failure(TlsLoadStatus::LibraryFailure, "TLS: out of memory");
  }
  return std::unique_ptr<TlsContext>(made);
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

}  // namespace ondrel::net
