// tests/protocol/tls_control_fixture.h: what the TLS command tests share: a control
// client that speaks plain text until AUTH TLS and TLS afterwards (or from its first
// byte, for implicit TLS), reading reply lines either way, and a listening engine with a
// throw-away certificate and the TLS mode a test chooses. The engine, its clients and the
// end-of-test check come from tests/support/engine_harness.h. Host thread only; every
// wait pumps the loop with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "server/server_engine.h"
#include "tests/net/tls_test_support.h"
#include "tests/protocol/login_fixture.h"
#include "tests/support/line_client.h"

namespace ondrel::test {

// A control connection's client: LineClient while plain, a TLS client once TLS is on.
class TlsControlClient {
 public:
  explicit TlsControlClient(std::uint16_t port) : plain_(port) {}

  bool IsOpen() const { return plain_.IsOpen(); }
  LineClient& Plain() { return plain_; }
  int Fd() { return plain_.Peer().Fd(); }

  // Turns TLS on for this end and completes the handshake (the server must be in TLS).
  bool Handshake(SSL_SESSION* session = nullptr) {
    tls_ = std::make_unique<net::test::TlsTestClient>(Fd(), 0, session);
    return tls_->Handshake(kWaitMs);
  }
  // AUTH TLS and the handshake; the 234 must come byte for byte.
  bool StartTls() {
    const std::string reply = plain_.Command("AUTH TLS");
    EXPECT_EQ(reply, "234 AUTH TLS successful\r\n");
    return reply == "234 AUTH TLS successful\r\n" && Handshake();
  }
  bool IsTls() const { return tls_ != nullptr; }
  net::test::TlsTestClient& Tls() { return *tls_; }

  bool Send(std::string_view bytes) {
    return tls_ ? tls_->WriteAll(bytes, kWaitMs) : plain_.Send(bytes);
  }
  // The next line with its CR LF; "" on time-out or at the end.
  std::string ReadLine(int timeoutMs = kWaitMs) {
    if (!tls_) return plain_.ReadLine(timeoutMs);
    std::string line;
    // A reply line is short; a bounded count of one-byte reads keeps the wait bounded.
    for (int bytes = 0; bytes < 4096; ++bytes) {
      const std::string next = tls_->ReadExactly(1, timeoutMs);
      if (next.empty()) return std::string();
      line += next;
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return line;
    }
    return line;
  }
  std::string Command(std::string_view line) {
    if (!Send(std::string(line) + "\r\n")) return std::string();
    return ReadLine();
  }
  // The lines of one reply, up to the line that begins with its code and a blank.
  std::string ReadReply() {
    std::string reply;
    for (int lines = 0; lines < 32; ++lines) {
      const std::string line = ReadLine();
      reply += line;
      if (line.empty() || IsLastReplyLine(line)) break;
    }
    return reply;
  }

 private:
  LineClient plain_;
  std::unique_ptr<net::test::TlsTestClient> tls_;
};

// A listening engine with a certificate and the mode TlsModeForTest gives (1 unless a
// fixture says otherwise), the extensions on so that FEAT answers.
class TlsEngineTest : public LoginTest {
 protected:
  virtual std::int32_t TlsModeForTest() const { return 1; }

  void ConfigureEngine(server::ServerEngine& made) override {
    LoginTest::ConfigureEngine(made);
    ASSERT_TRUE(files.IsReady());
    made.Extensions = 1;
    ASSERT_TRUE(made.SetTlsMode(TlsModeForTest()));
    made.SetTlsCertificateFile(files.Path("server.pem"));
    made.SetTlsKeyFile(files.Path("server.key"));
  }

  // A client that has read the plain greeting.
  std::unique_ptr<TlsControlClient> ConnectPlain() {
    auto client = std::make_unique<TlsControlClient>(port);
    EXPECT_TRUE(client->IsOpen());
    EXPECT_EQ(client->ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
    return client;
  }
  // A client that has read the greeting and turned TLS on with AUTH TLS.
  std::unique_ptr<TlsControlClient> ConnectTls() {
    auto client = ConnectPlain();
    EXPECT_TRUE(client->StartTls());
    return client;
  }

  net::test::TlsFiles files;
};

}  // namespace ondrel::test
