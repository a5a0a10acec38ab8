// tests/net/tls_resumption_test.cpp: the check that a data connection belongs to its
// control connection: it holds only when the data connection resumed the session of that
// very control connection's full handshake, under TLS 1.2 and 1.3 alike; a fresh session
// and a session of another control connection are refused.
#include "net/tls_session.h"

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/cn_socket.h"
#include "net/tls_context.h"
#include "platform/winsock/winsock.h"
#include "tests/net/socket_test_support.h"
#include "tests/net/tls_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::net::test {
namespace {

using ondrel::test::LoopbackListener;
using ondrel::test::LoopbackPeer;

constexpr long kEvents = winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE;

// One TLS connection: the socket object under test as the server, the client on the peer.
struct TlsConnection {
  LoopbackPeer peer;
  std::unique_ptr<TestSocket> server = std::make_unique<TestSocket>();
  std::unique_ptr<TlsTestClient> client;

  const TlsSession& Session() const { return *server->Tls(); }
};

// Connects, completes the handshake (resuming session when given) and moves a line each
// way, so the client has the server's tickets.
void Open(TlsConnection& connection, LoopbackListener& listener, const TlsContext& context,
          int maxVersion, bool isTicketRefused, SSL_SESSION* session) {
  ASSERT_TRUE(ConnectToListener(*connection.server, listener, connection.peer, kEvents));
  ASSERT_TRUE(connection.server->StartServerTls(context));
  connection.client = std::make_unique<TlsTestClient>(connection.peer.Fd(), maxVersion, session);
  if (isTicketRefused) connection.client->RefuseTickets();
  ASSERT_TRUE(connection.client->Handshake(kWaitMs));
  ASSERT_TRUE(connection.client->WriteAll("NOOP\r\n", kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return connection.server->received == "NOOP\r\n"; }, kWaitMs));
  ASSERT_EQ(connection.server->Send("200 OK\r\n", 8, 0), 8);
  ASSERT_EQ(connection.client->ReadExactly(8, kWaitMs), "200 OK\r\n");
  ASSERT_NE(connection.server->Tls(), nullptr);
}

struct VersionCase {
  const char* name;
  int maxVersion;
  bool isTicketRefused;
};

constexpr VersionCase kVersions[] = {
    {"TLS 1.2 with a ticket", TLS1_2_VERSION, false},
    {"TLS 1.2 by session id from the cache", TLS1_2_VERSION, true},
    {"TLS 1.3", TLS1_3_VERSION, false},
};

using TlsResumptionTest = SocketTest;

TEST_F(TlsResumptionTest, OnlyTheControlConnectionsOwnResumedSessionPassesTheCheck) {
  TlsFiles files;
  ASSERT_TRUE(files.IsReady());
  TlsLoadResult result;
  const std::unique_ptr<TlsContext> context =
      TlsContext::Load({files.Path("self.pem"), files.Path("self.key"), TlsVersion::Tls12}, result);
  ASSERT_NE(context, nullptr) << result.message;
  LoopbackListener listener;
  for (const VersionCase& version : kVersions) {
    SCOPED_TRACE(version.name);
    TlsConnection control;
    TlsConnection otherControl;
    ASSERT_NO_FATAL_FAILURE(
        Open(control, listener, *context, version.maxVersion, version.isTicketRefused, nullptr));
    ASSERT_NO_FATAL_FAILURE(Open(otherControl, listener, *context, version.maxVersion,
                                 version.isTicketRefused, nullptr));
    EXPECT_EQ(control.client->Version(), version.maxVersion);
    SSL_SESSION* const controlSession = control.client->TakeSession();
    SSL_SESSION* const otherSession = otherControl.client->TakeSession();
    ASSERT_NE(controlSession, nullptr);
    ASSERT_NE(otherSession, nullptr);

    TlsConnection resumed;
    TlsConnection fresh;
    TlsConnection resumedOther;
    ASSERT_NO_FATAL_FAILURE(Open(resumed, listener, *context, version.maxVersion,
                                 version.isTicketRefused, controlSession));
    ASSERT_NO_FATAL_FAILURE(
        Open(fresh, listener, *context, version.maxVersion, version.isTicketRefused, nullptr));
    ASSERT_NO_FATAL_FAILURE(Open(resumedOther, listener, *context, version.maxVersion,
                                 version.isTicketRefused, otherSession));
    SSL_SESSION_free(controlSession);
    SSL_SESSION_free(otherSession);

    EXPECT_TRUE(resumed.client->IsResumed());
    EXPECT_TRUE(resumed.Session().IsResumed());
    EXPECT_TRUE(resumed.Session().HasResumedSessionOf(control.Session()));
    EXPECT_FALSE(fresh.Session().IsResumed());
    EXPECT_FALSE(fresh.Session().HasResumedSessionOf(control.Session()))
        << "a fresh session is refused";
    EXPECT_TRUE(resumedOther.Session().IsResumed());
    EXPECT_FALSE(resumedOther.Session().HasResumedSessionOf(control.Session()))
        << "another control connection's session is refused";
    EXPECT_TRUE(resumedOther.Session().HasResumedSessionOf(otherControl.Session()));
    EXPECT_FALSE(control.Session().HasResumedSessionOf(control.Session()))
        << "a full handshake resumed nothing";
    EXPECT_TRUE(AcceptsDataSession(resumed.Session(), control.Session(), true));
    EXPECT_FALSE(AcceptsDataSession(fresh.Session(), control.Session(), true));
    EXPECT_TRUE(AcceptsDataSession(fresh.Session(), control.Session(), false))
        << "the check is off";
  }
}

}  // namespace
}  // namespace ondrel::net::test
