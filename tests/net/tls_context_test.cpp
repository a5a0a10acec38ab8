// tests/net/tls_context_test.cpp: loading a TLS context from PEM files: a certificate with
// its chain and a self-signed one load; each kind of missing, unreadable or mismatched file
// gives its own status and a message that names the file.
#include "net/tls_context.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/net/tls_test_support.h"

namespace ondrel::net::test {
namespace {

struct LoadCase {
  const char* name;
  const char* certificate;  // a file of TlsFiles, or empty for none named
  const char* key;
  TlsLoadStatus expected;
};

constexpr LoadCase kLoadCases[] = {
    {"certificate with its chain", "server.pem", "server.key", TlsLoadStatus::Ready},
    {"self-signed certificate", "self.pem", "self.key", TlsLoadStatus::Ready},
    {"no certificate named", "", "server.key", TlsLoadStatus::CertificateMissing},
    {"no such certificate file", "absent.pem", "server.key", TlsLoadStatus::CertificateMissing},
    {"certificate below a missing folder", "absent/server.pem", "server.key",
     TlsLoadStatus::CertificateMissing},
    {"certificate file without PEM", "garbage.pem", "server.key",
     TlsLoadStatus::CertificateUnreadable},
    {"certificate file is a folder", ".", "server.key", TlsLoadStatus::CertificateUnreadable},
    {"key file given as the certificate", "server.key", "server.key",
     TlsLoadStatus::CertificateUnreadable},
    {"certificate file too large", "large.pem", "server.key", TlsLoadStatus::CertificateUnreadable},
    {"no key named", "server.pem", "", TlsLoadStatus::KeyMissing},
    {"no such key file", "server.pem", "absent.key", TlsLoadStatus::KeyMissing},
    {"key file without PEM", "server.pem", "garbage.pem", TlsLoadStatus::KeyUnreadable},
    {"key under a pass phrase", "server.pem", "encrypted.key", TlsLoadStatus::KeyUnreadable},
    {"key file too large", "server.pem", "large.pem", TlsLoadStatus::KeyUnreadable},
    {"key of another certificate", "server.pem", "self.key", TlsLoadStatus::KeyMismatch},
    {"key of the signing authority", "server.pem", "authority.key", TlsLoadStatus::KeyMismatch},
};

TEST(TlsContext, LoadTellsEachFaultOfTheFilesApart) {
  TlsFiles files;
  ASSERT_TRUE(files.IsReady());
  {
    // Past the bound, however it starts.
    std::ofstream large(files.Path("large.pem"), std::ios::binary);
    large << std::string((1 << 20) + 1, '-');
  }
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    TlsSettings settings;
    settings.certificateFile = *c.certificate == '\0' ? std::string() : files.Path(c.certificate);
    settings.keyFile = *c.key == '\0' ? std::string() : files.Path(c.key);
    TlsLoadResult result;
    const std::unique_ptr<TlsContext> context = TlsContext::Load(settings, result);
    EXPECT_EQ(result.status, c.expected) << result.message;
    EXPECT_EQ(context != nullptr, c.expected == TlsLoadStatus::Ready);
    if (c.expected == TlsLoadStatus::Ready) {
      EXPECT_TRUE(result.message.empty());
      continue;
    }
    const bool isCertificateFault = c.expected == TlsLoadStatus::CertificateMissing ||
                                    c.expected == TlsLoadStatus::CertificateUnreadable;
    const std::string& named = isCertificateFault ? settings.certificateFile : settings.keyFile;
    EXPECT_NE(result.message.find("'" + named + "'"), std::string::npos) << result.message;
  }
}

}  // namespace
}  // namespace ondrel::net::test
