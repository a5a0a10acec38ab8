// tests/net/tls_test_support.cpp: the throw-away certificates (P-256 keys, made and signed
// here, never read from anywhere) and the stepping TLS client of the TLS tests.
#include "tests/net/tls_test_support.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/msgloop/message_loop.h"

namespace ondrel::net::test {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// One slice of waiting: the socket object under test gets its turn.
void Step() { (void)msgloop::PumpMessages(1); }

bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool isAdded = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return isAdded;
}

// A certificate for key named commonName, signed by issuerKey as issuer (itself when null).
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, long serial, bool isAuthority,
                      X509* issuer, EVP_PKEY* issuerKey) {
  X509* certificate = X509_new();
  if (certificate == nullptr) return nullptr;
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* const signer = issuer == nullptr ? certificate : issuer;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  const bool isExtended =
      isAuthority ? AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                        AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign")
                  : AddExtension(certificate, signer, NID_basic_constraints, "CA:FALSE");
  if (!isExtended ||
      X509_sign(certificate, issuerKey == nullptr ? key : issuerKey, EVP_sha256()) == 0) {
    X509_free(certificate);
    return nullptr;
  }
  return certificate;
}

bool WriteFile(const std::string& path, const std::function<bool(BIO*)>& write) {
  BIO* file = BIO_new_file(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool isWritten = write(file);
  BIO_free(file);
  return isWritten;
}

bool WriteCertificates(const std::string& path, X509* first, X509* second = nullptr) {
  return WriteFile(path, [&](BIO* file) {
    return PEM_write_bio_X509(file, first) == 1 &&
           (second == nullptr || PEM_write_bio_X509(file, second) == 1);
  });
}

bool WriteKey(const std::string& path, EVP_PKEY* key, const char* passPhrase = nullptr) {
  return WriteFile(path, [&](BIO* file) {
    if (passPhrase == nullptr)
      return PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return PEM_write_bio_PrivateKey(
               file, key, EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(passPhrase),
               static_cast<int>(std::char_traits<char>::length(passPhrase)), nullptr, nullptr) == 1;
  });
}

}  // namespace

TlsFiles::TlsFiles() {
  char pattern[] = "/tmp/ondrel-tls-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  directory_ = pattern;
  EVP_PKEY* authorityKey = EVP_EC_gen("P-256");
  EVP_PKEY* serverKey = EVP_EC_gen("P-256");
  EVP_PKEY* selfKey = EVP_EC_gen("P-256");
  X509* authority = authorityKey == nullptr ? nullptr
                                            : MakeCertificate(authorityKey, "Test Authority", 1,
                                                              true, nullptr, nullptr);
  X509* server = serverKey == nullptr || authority == nullptr
                     ? nullptr
                     : MakeCertificate(serverKey, "127.0.0.1", 2, false, authority, authorityKey);
  X509* self = selfKey == nullptr
                   ? nullptr
                   : MakeCertificate(selfKey, "localhost", 3, false, nullptr, nullptr);
  isReady_ = server != nullptr && self != nullptr &&
             WriteCertificates(Path("server.pem"), server, authority) &&
             WriteKey(Path("server.key"), serverKey) && WriteCertificates(Path("self.pem"), self) &&
             WriteKey(Path("self.key"), selfKey) &&
             WriteCertificates(Path("authority.pem"), authority) &&
             WriteKey(Path("authority.key"), authorityKey) &&
             WriteKey(Path("encrypted.key"), serverKey, "secret") &&
             WriteFile(Path("garbage.pem"),
                       [](BIO* file) { return BIO_puts(file, "not a certificate\n") > 0; });
  X509_free(authority);
  X509_free(server);
  X509_free(self);
  EVP_PKEY_free(authorityKey);
  EVP_PKEY_free(serverKey);
  EVP_PKEY_free(selfKey);
  ERR_clear_error();
}

TlsFiles::~TlsFiles() {
  if (directory_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

TlsTestClient::TlsTestClient(int fd, int maxVersion, SSL_SESSION* session,
                             const std::string& trustedFile) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  context_ = SSL_CTX_new(TLS_client_method());
  if (maxVersion != 0) SSL_CTX_set_max_proto_version(context_, maxVersion);
  if (!trustedFile.empty()) {
    SSL_CTX_load_verify_locations(context_, trustedFile.c_str(), nullptr);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd);
  SSL_set_connect_state(ssl_);
  if (session != nullptr) SSL_set_session(ssl_, session);
}

TlsTestClient::~TlsTestClient() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
  ERR_clear_error();
}

bool TlsTestClient::Handshake(int timeoutMs) {
  const Clock::time_point deadline = Deadline(timeoutMs);
  while (Clock::now() < deadline) {
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) return true;
    const int reason = SSL_get_error(ssl_, result);
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) break;
    Step();
  }
  ERR_clear_error();
  return false;
}

void TlsTestClient::StartHandshake() {
  (void)SSL_do_handshake(ssl_);
  ERR_clear_error();
}

bool TlsTestClient::WriteAll(std::string_view bytes, int timeoutMs) {
  const Clock::time_point deadline = Deadline(timeoutMs);
  std::size_t written = 0;
  while (written < bytes.size() && Clock::now() < deadline) {
    std::size_t put = 0;
    if (SSL_write_ex(ssl_, bytes.data() + written, bytes.size() - written, &put) == 1) {
      written += put;
      (void)msgloop::PumpMessages(0);
      continue;
    }
    const int reason = SSL_get_error(ssl_, 0);
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) break;
    Step();
  }
  ERR_clear_error();
  return written == bytes.size();
}

std::string TlsTestClient::ReadExactly(std::size_t byteCount, int timeoutMs,
                                       std::size_t chunkBytes) {
  const Clock::time_point deadline = Deadline(timeoutMs);
  std::string received;
  std::string chunk(std::min(chunkBytes, byteCount), '\0');  // a short read needs no large buffer
  while (received.size() < byteCount && Clock::now() < deadline) {
    std::size_t got = 0;
    const std::size_t asked = std::min(chunkBytes, byteCount - received.size());
    if (SSL_read_ex(ssl_, chunk.data(), asked, &got) == 1) {
      received.append(chunk, 0, got);
      (void)msgloop::PumpMessages(0);
      continue;
    }
    const int reason = SSL_get_error(ssl_, 0);
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) break;
    Step();
  }
  ERR_clear_error();
  return received;
}

bool TlsTestClient::ReadsCloseNotify(int timeoutMs) {
  const Clock::time_point deadline = Deadline(timeoutMs);
  char byte = 0;
  while (Clock::now() < deadline) {
    std::size_t got = 0;
    if (SSL_read_ex(ssl_, &byte, 1, &got) == 1) continue;
    const int reason = SSL_get_error(ssl_, 0);
    if (reason == SSL_ERROR_ZERO_RETURN) return true;
    if (reason != SSL_ERROR_WANT_READ) break;
    Step();
  }
  ERR_clear_error();
  return false;
}

void TlsTestClient::Shutdown() {
  (void)SSL_shutdown(ssl_);
  ERR_clear_error();
}

SSL_SESSION* TlsTestClient::TakeSession() {
  // The tickets of TLS 1.3 follow the handshake; a peek reads them without taking data.
  for (int round = 0; round < 50; ++round) {
    SSL_SESSION* session = SSL_get0_session(ssl_);
    if (session != nullptr && SSL_SESSION_is_resumable(session) == 1) break;
    char byte = 0;
    std::size_t got = 0;
    (void)SSL_peek_ex(ssl_, &byte, 1, &got);
    Step();
  }
  ERR_clear_error();
  return SSL_get1_session(ssl_);
}

int TlsTestClient::PeerChainLength() const {
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_);
  return chain == nullptr ? 0 : sk_X509_num(chain);
}

}  // namespace ondrel::net::test
