// tests/net/tls_socket_test.cpp: a socket object with TLS on, against an in-process TLS
// client over loopback: the handshake (nothing reaches the owner until it completes, then
// a write notification), bytes exact both ways in every read style, multi-MiB transfers
// with partial writes, the client's bytes sent before TLS began, both orderly closes,
// handshakes that fail, stall or break off, and the file send refused.
#include "net/cn_socket.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket_library.h"
#include "net/tls_context.h"
#include "net/tls_session.h"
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

std::unique_ptr<TlsContext> LoadContext(const TlsFiles& files,
                                        TlsVersion minimumVersion = TlsVersion::Tls12) {
  TlsLoadResult result;
  TlsSettings settings{files.Path("server.pem"), files.Path("server.key"), minimumVersion};
  std::unique_ptr<TlsContext> context = TlsContext::Load(settings, result);
  EXPECT_NE(context, nullptr) << result.message;
  return context;
}

class TlsSocketTest : public ConnectedTest {
 protected:
  static void SetUpTestSuite() {
    files_ = new TlsFiles();
    context_ = LoadContext(*files_).release();
  }
  static void TearDownTestSuite() {
    delete context_;
    delete files_;
  }

  void SetUp() override {
    ConnectedTest::SetUp();
    ASSERT_TRUE(files_->IsReady());
    ASSERT_NE(context_, nullptr);
  }

  // Connects and turns TLS on; what the socket heard before is forgotten, so every
  // notification recorded afterwards came through TLS.
  void ConnectWithTls() {
    Connect(kEvents);
    ASSERT_TRUE(socket->StartServerTls(*context_));
    socket->notifications.clear();
  }

  std::unique_ptr<TlsTestClient> Client(int maxVersion = 0) {
    return std::make_unique<TlsTestClient>(peer.Fd(), maxVersion, nullptr,
                                           files_->Path("authority.pem"));
  }

  static TlsFiles* files_;
  static TlsContext* context_;
};

TlsFiles* TlsSocketTest::files_ = nullptr;
TlsContext* TlsSocketTest::context_ = nullptr;

TEST_F(TlsSocketTest, HandshakeTellsTheOwnerNothingUntilItCompletesThenBytesGoBothWaysExactly) {
  ConnectWithTls();
  const std::unique_ptr<TlsTestClient> client = Client();
  ASSERT_TRUE(client->Handshake(kWaitMs));
  EXPECT_EQ(client->PeerChainLength(), 2) << "the chain file's authority went with the certificate";
  ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Send); }, kWaitMs))
      << "a write notification follows";
  EXPECT_FALSE(socket->HasSeen(Event::Receive)) << "handshake records are not the owner's";
  ASSERT_NE(socket->Tls(), nullptr);
  EXPECT_TRUE(socket->Tls()->IsEstablished());
  EXPECT_FALSE(socket->Tls()->IsResumed());
  EXPECT_EQ(socket->Tls()->ProtocolName(), "TLSv1.3");
  int noDelay = 0;
  int optionLength = sizeof noDelay;
  ASSERT_EQ(winsock::getsockopt(socket->SocketHandle(), winsock::IPPROTO_TCP, winsock::TCP_NODELAY,
                                reinterpret_cast<char*>(&noDelay), &optionLength),
            0);
  EXPECT_NE(noDelay, 0) << "handshake flights do not wait for acknowledgements";

  const std::string request = "USER anonymous\r\n";
  ASSERT_TRUE(client->WriteAll(request, kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->received.size() >= request.size(); }, kWaitMs));
  EXPECT_EQ(socket->received, request);
  const std::string reply = "331 Password required.\r\n";
  ASSERT_EQ(socket->Send(reply.data(), static_cast<int>(reply.size()), 0),
            static_cast<int>(reply.size()));
  EXPECT_EQ(client->ReadExactly(reply.size(), kWaitMs), reply);

  EXPECT_EQ(socket->SendFileRange(0, 0, 10), winsock::SOCKET_ERROR)
      << "a file cannot go out unencrypted";
  EXPECT_EQ(LastError(), winsock::WSAEOPNOTSUPP);
  EXPECT_FALSE(socket->StartServerTls(*context_)) << "TLS is on already";
  EXPECT_EQ(LastError(), winsock::WSAEINVAL);
}

TEST_F(TlsSocketTest, AnAcceptedConnectionSpeaksTlsFromItsFirstByte) {
  TestSocket listening;
  ASSERT_TRUE(listening.Create(0, winsock::SOCK_STREAM, winsock::FD_ACCEPT, "127.0.0.1"));
  ASSERT_TRUE(listening.Listen(5));
  std::string address;
  winsock::u_short port = 0;
  ASSERT_TRUE(listening.GetSockName(address, port));
  LoopbackPeer client = LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(client.IsOpen());
  TlsTestClient tls(client.Fd());
  tls.StartHandshake();  // the ClientHello is on its way before the accept
  TestSocket accepted;
  listening.onAccept = [&](TestSocket& self, int) {
    ASSERT_TRUE(accepted.Accept(self, nullptr, nullptr));
    ASSERT_TRUE(accepted.SelectEvents(kEvents));
    ASSERT_TRUE(accepted.StartServerTls(*context_));
  };
  ASSERT_TRUE(tls.Handshake(kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return accepted.HasSeen(Event::Send); }, kWaitMs));
  const std::string greeting = "220 Ready.\r\n";
  ASSERT_EQ(accepted.Send(greeting.data(), static_cast<int>(greeting.size()), 0),
            static_cast<int>(greeting.size()));
  EXPECT_EQ(tls.ReadExactly(greeting.size(), kWaitMs), greeting);
  EXPECT_FALSE(accepted.HasSeen(Event::Receive));
}

TEST_F(TlsSocketTest, SendWouldBlockWhileTheHandshakeRuns) {
  ConnectWithTls();
  EXPECT_EQ(socket->Send("x", 1, 0), winsock::SOCKET_ERROR);
  EXPECT_EQ(LastError(), winsock::WSAEWOULDBLOCK);
  const std::unique_ptr<TlsTestClient> client = Client();
  ASSERT_TRUE(client->Handshake(kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Send); }, kWaitMs));
  EXPECT_EQ(socket->Send("x", 1, 0), 1);
  EXPECT_EQ(client->ReadExactly(1, kWaitMs), "x");
}

TEST_F(TlsSocketTest, AKeyUpdateTheClientAsksForIsAnsweredAndBytesFlowOn) {
  ConnectWithTls();
  const std::unique_ptr<TlsTestClient> client = Client();
  ASSERT_TRUE(client->Handshake(kWaitMs));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    client->RequestKeyUpdate();
    const std::string request = "NOOP " + std::to_string(round) + "\r\n";
    socket->received.clear();
    ASSERT_TRUE(client->WriteAll(request, kWaitMs));
    ASSERT_TRUE(PumpUntil([&] { return socket->received == request; }, kWaitMs));
    const std::string reply = "200 " + std::to_string(round) + "\r\n";
    ASSERT_EQ(socket->Send(reply.data(), static_cast<int>(reply.size()), 0),
              static_cast<int>(reply.size()));
    EXPECT_EQ(client->ReadExactly(reply.size(), kWaitMs), reply);
  }
  EXPECT_FALSE(socket->HasSeen(Event::Close));
}

// How an owner takes received bytes: Receive posts itself for the rest; ReceiveBulk is
// called until it comes back short, as a data pump does.
struct ReadStyle {
  const char* name;
  bool isBulk;
  int chunkBytes;
};

constexpr ReadStyle kReadStyles[] = {
    {"Receive, larger than a record", false, 1 << 20},
    {"Receive, far smaller than a record", false, 777},
    {"ReceiveBulk, smaller than a record", true, 5000},
    {"ReceiveBulk, larger than a record", true, 1 << 20},
};

TEST_F(TlsSocketTest, ClientBytesArriveExactlyInEveryReadStyle) {
  for (const ReadStyle& style : kReadStyles) {
    SCOPED_TRACE(style.name);
    LoopbackPeer ownPeer;
    TestSocket server;
    ASSERT_TRUE(ConnectToListener(server, listener, ownPeer, kEvents));
    ASSERT_TRUE(server.StartServerTls(*context_));
    std::vector<char> buffer(static_cast<std::size_t>(style.chunkBytes));
    server.readChunk = style.chunkBytes;
    if (style.isBulk) {
      server.onReceive = [&](TestSocket& s, int) {
        for (int round = 0; round < 8; ++round) {
          const int got = s.ReceiveBulk(buffer.data(), style.chunkBytes);
          if (got > 0) s.received.append(buffer.data(), static_cast<std::size_t>(got));
          if (got < style.chunkBytes) return;
        }
      };
    }
    TlsTestClient client(ownPeer.Fd());
    ASSERT_TRUE(client.Handshake(kWaitMs));
    const std::string payload = Payload(3 << 20);
    ASSERT_TRUE(client.WriteAll(payload, kWaitMs * 2));
    ASSERT_TRUE(PumpUntil([&] { return server.received.size() >= payload.size(); }, kWaitMs))
        << server.received.size() << " bytes received";
    EXPECT_TRUE(server.received == payload) << "no byte repeated or dropped";
    client.Shutdown();
    ASSERT_TRUE(PumpUntil([&] { return server.HasSeen(Event::Close); }, kWaitMs));
    EXPECT_EQ(server.received.size(), payload.size()) << "nothing after the closing alert";
  }
}

TEST_F(TlsSocketTest, LargeSendToASlowReaderTakesPartialWritesAndLosesNothing) {
  // A small receive window on the client's end and small reads make the server's sends
  // stop part way again and again.
  LoopbackListener slowListener(8, 4096);
  LoopbackPeer slowPeer;
  TestSocket server;
  ASSERT_TRUE(ConnectToListener(server, slowListener, slowPeer, kEvents));
  ASSERT_TRUE(server.StartServerTls(*context_));
  const std::string payload = Payload(4 << 20);
  std::size_t sent = 0;
  int wouldBlocks = 0;
  int shortSends = 0;
  server.onSend = [&](TestSocket& s, int) {
    // Each round sends at least one byte or stops.
    while (sent < payload.size()) {
      const int offered = static_cast<int>(std::min<std::size_t>(payload.size() - sent, 300000));
      const int put = s.Send(payload.data() + sent, offered, 0);
      if (put < 0) {
        if (LastError() == winsock::WSAEWOULDBLOCK) ++wouldBlocks;
        return;
      }
      if (put < offered) ++shortSends;
      sent += static_cast<std::size_t>(put);
    }
  };
  TlsTestClient client(slowPeer.Fd());
  ASSERT_TRUE(client.Handshake(kWaitMs));
  const std::string got = client.ReadExactly(payload.size(), kWaitMs * 4, 1000);
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_TRUE(got == payload) << "no byte repeated or dropped at a record's edge";
  EXPECT_GT(wouldBlocks, 0);
  EXPECT_GT(shortSends, 0);
}

TEST_F(TlsSocketTest, BytesTheClientSentBeforeTlsBeganStartTheHandshake) {
  Connect(kEvents);
  socket->readChunk = 0;  // the owner leaves them, as a command reader that stops at its line
  const std::unique_ptr<TlsTestClient> client = Client();
  client->StartHandshake();
  ASSERT_TRUE(PumpUntil([&] { return socket->RecvCount() > 0; }, kWaitMs));
  ASSERT_TRUE(socket->StartServerTls(*context_));
  socket->readChunk = 1 << 20;
  ASSERT_TRUE(client->Handshake(kWaitMs));
  ASSERT_TRUE(client->WriteAll("PBSZ 0\r\n", kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->received == "PBSZ 0\r\n"; }, kWaitMs))
      << socket->received;
}

TEST_F(TlsSocketTest, ClosingSendsTheClosingAlert) {
  ConnectWithTls();
  const std::unique_ptr<TlsTestClient> client = Client();
  ASSERT_TRUE(client->Handshake(kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Send); }, kWaitMs));
  EXPECT_TRUE(socket->Close());
  EXPECT_EQ(socket->Tls(), nullptr);
  EXPECT_TRUE(client->ReadsCloseNotify(kWaitMs));
}

TEST_F(TlsSocketTest, TheClientsClosingAlertEndsItOnceAfterTheLastByte) {
  ConnectWithTls();
  const std::unique_ptr<TlsTestClient> client = Client();
  ASSERT_TRUE(client->Handshake(kWaitMs));
  bool wasCleanAtClose = false;
  std::size_t receivedAtClose = 0;
  socket->onClose = [&](TestSocket& s, int) {
    wasCleanAtClose = s.Tls() != nullptr && s.Tls()->HasEndedCleanly();
    receivedAtClose = s.received.size();
  };
  ASSERT_TRUE(client->WriteAll("QUIT\r\n", kWaitMs));
  client->Shutdown();
  ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Close); }, kWaitMs));
  peer.Close();  // the network's end follows the alert and must not be told again
  PumpUntilIdle();
  EXPECT_EQ(socket->Count(Event::Close), 1);
  EXPECT_EQ(socket->notifications.back().error, 0);
  EXPECT_TRUE(wasCleanAtClose);
  EXPECT_EQ(receivedAtClose, 6u);
}

// The handshakes that never complete: each ends in exactly one close and no received byte.
enum class Fault { Garbage, CloseMidHandshake, ResetMidHandshake, VersionBelowTheFloor };

struct FaultCase {
  const char* name;
  Fault fault;
  int expectedError;  // the close's error number
};

constexpr FaultCase kFaultCases[] = {
    {"an HTTP request instead of a ClientHello", Fault::Garbage, winsock::WSAECONNABORTED},
    {"the client closes inside its ClientHello", Fault::CloseMidHandshake, 0},
    {"the client resets after its ClientHello", Fault::ResetMidHandshake, winsock::WSAECONNRESET},
    {"TLS 1.2 against a TLS 1.3 floor", Fault::VersionBelowTheFloor, winsock::WSAECONNABORTED},
};

TEST_F(TlsSocketTest, AHandshakeThatFailsEndsInOneCloseWithNothingReceived) {
  const std::unique_ptr<TlsContext> strict = LoadContext(*files_, TlsVersion::Tls13);
  ASSERT_NE(strict, nullptr);
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer ownPeer;
    TestSocket server;
    ASSERT_TRUE(ConnectToListener(server, listener, ownPeer, kEvents));
    ASSERT_TRUE(
        server.StartServerTls(c.fault == Fault::VersionBelowTheFloor ? *strict : *context_));
    server.notifications.clear();
    server.onClose = [](TestSocket& s, int) { s.Close(); };  // as a connection ends itself
    TlsTestClient client(ownPeer.Fd(), c.fault == Fault::VersionBelowTheFloor ? TLS1_2_VERSION : 0);
    switch (c.fault) {
      case Fault::Garbage:
        ASSERT_TRUE(ownPeer.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n", kWaitMs));
        break;
      case Fault::CloseMidHandshake:
        // A record header promising 80 bytes, ten of them, and the end.
        ASSERT_TRUE(ownPeer.Send(std::string("\x16\x03\x01\x00\x50", 5) + std::string(10, '\x01'),
                                 kWaitMs));
        PumpUntilIdle();
        ownPeer.Close();
        break;
      case Fault::ResetMidHandshake:
        client.StartHandshake();
        PumpUntilIdle();  // the server answers the ClientHello and waits for the client's turn
        ownPeer.Reset();
        break;
      case Fault::VersionBelowTheFloor:
        EXPECT_FALSE(client.Handshake(kWaitMs));
        break;
    }
    ASSERT_TRUE(PumpUntil([&] { return server.HasSeen(Event::Close); }, kWaitMs));
    PumpUntilIdle();
    EXPECT_EQ(server.Count(Event::Close), 1);
    EXPECT_FALSE(server.HasSeen(Event::Receive));
    const auto close = std::find_if(server.notifications.begin(), server.notifications.end(),
                                    [](const Notification& n) { return n.event == Event::Close; });
    EXPECT_EQ(close->error, c.expectedError);
    EXPECT_EQ(server.Tls(), nullptr) << "closing dropped the TLS connection";
    if (ownPeer.IsOpen()) {
      EXPECT_TRUE(ownPeer.WaitForClose(kWaitMs)) << "the client sees the end";
    }
  }
}

TEST_F(TlsSocketTest, AStalledHandshakeWaitsSilentlyUntilTheOwnerEndsIt) {
  ConnectWithTls();
  // The first bytes of a record header, and then nothing.
  ASSERT_TRUE(peer.Send(std::string("\x16\x03\x01", 3), kWaitMs));
  PumpUntilIdle();
  EXPECT_TRUE(socket->notifications.empty())
      << "no byte, no close: the owner's idle time-out decides";
  ASSERT_NE(socket->Tls(), nullptr);
  EXPECT_FALSE(socket->Tls()->IsEstablished());
  socket->CloseAndDetach();
  EXPECT_TRUE(peer.WaitForClose(kWaitMs));
}

}  // namespace
}  // namespace ondrel::net::test
