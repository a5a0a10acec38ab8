// tests/host/ftpd_tls_test.cpp: ondrel-ftpd with TLS: the TLS options as the command line
// takes or refuses them; a certificate whose key is missing or belongs to another
// certificate failing the start with exit 1 and the reason; Python's ftplib FTP_TLS
// logging in over AUTH TLS and listing with PROT C, the event log telling the login came
// over TLS; --tls-required refusing a clear-text USER; and --implicit-port serving TLS
// from the first byte beside the plain port. Runs build/bin/ondrel-ftpd; throw-away
// certificates come from the TLS tests' support.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"
#include "tests/host/ftpd_process.h"
#include "tests/net/tls_test_support.h"

namespace {

using ondrel::host::ParseAction;
using ondrel::host::ParseOptions;

ondrel::host::ParseOutcome Parse(const std::vector<std::string_view>& arguments) {
  return ParseOptions(arguments);
}

TEST(TlsOptions, TakeTheFilesModeVersionAndImplicitPort) {
  const auto outcome = Parse({"--tls-cert", "c.pem", "--tls-key=k.pem", "--tls-required",
                              "--implicit-port", "990", "--tls-min", "1.3", "--tls-no-reuse"});
  ASSERT_EQ(outcome.action, ParseAction::Run) << outcome.error;
  EXPECT_EQ(outcome.options.tlsCertificateFile, "c.pem");
  EXPECT_EQ(outcome.options.tlsKeyFile, "k.pem");
  EXPECT_TRUE(outcome.options.isTlsRequired);
  EXPECT_EQ(outcome.options.implicitPort, 990);
  EXPECT_EQ(outcome.options.tlsMinimumVersion, 13);
  EXPECT_FALSE(outcome.options.isTlsSessionReuseRequired);
  const auto plain = Parse({});
  EXPECT_FALSE(plain.options.HasTls());
  EXPECT_EQ(plain.options.tlsMinimumVersion, 12);
  EXPECT_TRUE(plain.options.isTlsSessionReuseRequired);
}

TEST(TlsOptions, RefuseWhatCannotWork) {
  struct Case {
    std::vector<std::string_view> arguments;
    const char* error;
  };
  const Case kCases[] = {
      {{"--tls-cert", "c.pem"}, "options '--tls-cert' and '--tls-key' go together"},
      {{"--tls-key", "k.pem"}, "options '--tls-cert' and '--tls-key' go together"},
      {{"--tls-required"}, "the TLS options need '--tls-cert' and '--tls-key'"},
      {{"--implicit-port", "990"}, "the TLS options need '--tls-cert' and '--tls-key'"},
      {{"--tls-cert", "c", "--tls-key", "k", "--implicit-port", "0"},
       "bad implicit TLS port '0' (expected 1 to 32767)"},
      {{"--tls-cert", "c", "--tls-key", "k", "--implicit-port", "2121"},
       "option '--implicit-port' needs a port other than '--port'"},
      {{"--tls-cert", "c", "--tls-key", "k", "--tls-min", "1.1"},
       "bad TLS version '1.1' (expected 1.2 or 1.3)"},
      {{"--tls-cert", ""}, "option '--tls-cert' needs a file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    const auto outcome = Parse(c.arguments);
    EXPECT_EQ(outcome.action, ParseAction::Fail);
    EXPECT_EQ(outcome.error, c.error);
  }
}

// A loopback port below 32768 (the Port property is signed 16-bit) that nothing holds
// just now, from a bounded number of tries.
std::uint16_t FreePort() {
  for (int attempt = 0; attempt < 64; ++attempt) {
    const auto port = static_cast<std::uint16_t>(20000 + (::getpid() * 7 + attempt * 131) % 12000);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool isFree = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (isFree) return port;
  }
  return 0;
}

class FtpdTlsTest : public ondrel::test::FtpdServingTest {
 protected:
  void SetUp() override {
    FtpdServingTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(files_.IsReady());
  }
  std::vector<std::string> Arguments(const char* certificate = "server.pem",
                                     const char* key = "server.key") {
    return {"-a",        "--read-only",   "-r", root_.string(), "--listen",
            "127.0.0.1", "--workers",     "1",  "--tls-cert",   files_.Path(certificate),
            "--tls-key", files_.Path(key)};
  }

  ondrel::net::test::TlsFiles files_;
};

TEST_F(FtpdTlsTest, AKeyThatIsMissingOrDoesNotMatchFailsTheStart) {
  struct Case {
    const char* key;
    std::string expected;
  };
  const Case kCases[] = {
      {"none.key", "ondrel-ftpd: Cannot start: TLS key file '" + files_.Path("none.key") + "': "},
      {"self.key", "ondrel-ftpd: Cannot start: TLS key file '" + files_.Path("self.key") +
                       "' does not belong to the certificate\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    ondrel::test::FtpdProcess ftpd;
    std::vector<std::string> arguments = Arguments("server.pem", c.key);
    arguments.insert(arguments.end(), {"-p", "0"});
    ASSERT_TRUE(ftpd.Start(arguments));
    EXPECT_EQ(ftpd.WaitForExit(), 1);
    EXPECT_EQ(ftpd.Errors().rfind(c.expected, 0), 0u) << ftpd.Errors();
    EXPECT_EQ(ftpd.Output(), "");
  }
}

constexpr char kFtplibTlsClient[] = R"(
import ftplib, sys
ftp = ftplib.FTP_TLS(timeout=10)
ftp.connect('127.0.0.1', int(sys.argv[1]))
print('auth', ftp.auth())
print('login', ftp.login())
print('pbsz', ftp.sendcmd('PBSZ 0'))
print('prot', ftp.prot_c())
print('nlst', sorted(ftp.nlst()))
print('quit', ftp.quit())
)";

TEST_F(FtpdTlsTest, FtplibLogsInOverTlsAndTheLogSaysSo) {
  if (!ondrel::test::HasPython()) GTEST_SKIP() << "python3 is not installed";
  const std::uint16_t port = ondrel::test::StartOnFreePort(&ftpd_, Arguments());
  ASSERT_NE(port, 0) << ftpd_.Errors();
  const ondrel::test::ClientResult client = ondrel::test::RunPythonClient(kFtplibTlsClient, port);
  ASSERT_TRUE(client.hasExited);
  EXPECT_EQ(client.exitCode, 0) << client.output;
  EXPECT_EQ(client.output,
            "auth 234 AUTH TLS successful\n"
            "login 230 User anonymous logged in.\n"
            "pbsz 200 PBSZ=0\n"
            "prot 200 PROT now Clear.\n"
            "nlst ['a.txt', 'pub/']\n"
            "quit 221 Goodbye.\n");
  EXPECT_TRUE(ftpd_.WaitForOutput("anonymous: logged in anonymously over TLS\n")) << ftpd_.Output();
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
}

constexpr char kClearTextClient[] = R"(
import ftplib, sys
ftp = ftplib.FTP(timeout=10)
ftp.connect('127.0.0.1', int(sys.argv[1]))
try:
    ftp.login()
except ftplib.error_perm as error:
    print('refused', error)
ftp.close()
tls = ftplib.FTP_TLS(timeout=10)
tls.connect('127.0.0.1', int(sys.argv[1]))
print('login', tls.login())
print('quit', tls.quit())
)";

TEST_F(FtpdTlsTest, TlsRequiredRefusesAClearTextLogin) {
  if (!ondrel::test::HasPython()) GTEST_SKIP() << "python3 is not installed";
  std::vector<std::string> arguments = Arguments();
  arguments.push_back("--tls-required");
  const std::uint16_t port = ondrel::test::StartOnFreePort(&ftpd_, arguments);
  ASSERT_NE(port, 0) << ftpd_.Errors();
  const ondrel::test::ClientResult client = ondrel::test::RunPythonClient(kClearTextClient, port);
  ASSERT_TRUE(client.hasExited);
  EXPECT_EQ(client.exitCode, 0) << client.output;
  EXPECT_EQ(client.output,
            "refused 530 TLS required: send AUTH TLS first.\n"
            "login 230 User anonymous logged in.\n"
            "quit 221 Goodbye.\n");
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
  EXPECT_EQ(ftpd_.Output().find("logged in anonymously\n"), std::string::npos) << ftpd_.Output();
}

constexpr char kImplicitClient[] = R"(
import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
with socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10) as raw:
    with context.wrap_socket(raw) as tls:
        stream = tls.makefile('rwb')
        print('greeting', stream.readline())
        for line in [b'USER anonymous\r\n', b'PASS x\r\n', b'QUIT\r\n']:
            stream.write(line)
            stream.flush()
            print('reply', stream.readline())
)";

TEST_F(FtpdTlsTest, ImplicitPortServesTlsFromTheFirstByte) {
  if (!ondrel::test::HasPython()) GTEST_SKIP() << "python3 is not installed";
  const std::uint16_t implicitPort = FreePort();
  ASSERT_NE(implicitPort, 0);
  std::vector<std::string> arguments = Arguments();
  arguments.insert(arguments.end(), {"--implicit-port", std::to_string(implicitPort)});
  const std::uint16_t port = ondrel::test::StartOnFreePort(&ftpd_, arguments);
  ASSERT_NE(port, 0) << ftpd_.Errors();
  EXPECT_TRUE(ftpd_.WaitForOutput("ondrel-ftpd: implicit TLS on port " +
                                  std::to_string(implicitPort) + "\n"));
  const ondrel::test::ClientResult client =
      ondrel::test::RunPythonClient(kImplicitClient, implicitPort);
  ASSERT_TRUE(client.hasExited);
  EXPECT_EQ(client.exitCode, 0) << client.output;
  EXPECT_EQ(client.output,
            "greeting b'220 Kestova (Ondrel COM Object) server ready.\\r\\n'\n"
            "reply b'331 Password required for anonymous.\\r\\n'\n"
            "reply b'230 User anonymous logged in.\\r\\n'\n"
            "reply b'221 Goodbye.\\r\\n'\n");
  EXPECT_TRUE(ftpd_.WaitForOutput("anonymous: logged in anonymously over TLS\n")) << ftpd_.Output();
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
}

}  // namespace
