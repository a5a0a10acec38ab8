// tests/transfer/protected_data_test.cpp: protected data connections over loopback, with
// an OpenSSL client on both connections. The control connection is put under TLS by the
// test itself and marked as protecting data, as AUTH TLS, PBSZ and PROT P leave it; the
// transfers are attached directly, as the transfer commands attach them. Covered: byte-
// exact retrievals and stores, passive and active, the closing alert before 226, the data
// session that must resume the control session (and the switch that lets any through), a
// store cut short without the closing alert, a data connection that never becomes TLS,
// and required mode's refusal of clear transfers. The harness checks that nothing is left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "net/tls_context.h"
#include "tests/net/tls_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"
#include "tests/transfer/data_fixture.h"
#include "transfer/data_connection.h"

namespace ondrel::test {
namespace {

using ::testing::IsEmpty;

constexpr std::string_view kSessionNotReused =
    "522 Data connection refused: its TLS session must resume the control connection's.\r\n";
constexpr std::string_view kHandshakeFailed =
    "425 Can't build data connection: TLS negotiation failed.\r\n";
constexpr std::string_view kUnprotected =
    "521 Data connections must be protected: give PROT P first.\r\n";

// An engine in required mode (TlsMode 2) with a loaded context. The control connection
// of the client is put under TLS by OpenProtectedControl.
class ProtectedDataTest : public DataTest {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    DataTest::ConfigureEngine(made);
    ASSERT_TRUE(files_.IsReady());
    made.TlsCertificateFile = files_.Path("self.pem");
    made.TlsKeyFile = files_.Path("self.key");
    made.TlsMode = 2;
    made.TlsRequireSessionReuse = isReuseRequired_ ? 1 : 0;
    net::TlsLoadResult result;
    made.tlsContext = net::TlsContext::Load(
        {made.TlsCertificateFile, made.TlsKeyFile, net::TlsVersion::Tls12}, result);
    ASSERT_NE(made.tlsContext, nullptr) << result.message;
  }

  void TearDown() override {
    if (controlSession_ != nullptr) SSL_SESSION_free(controlSession_);
    controlTls_.reset();
    DataTest::TearDown();
  }

  // A logged-in client whose control connection runs TLS and protects data.
  void OpenProtectedControl() {
    client = ConnectLoggedIn();
    protocol::CFtpConnection* const control = Control();
    ASSERT_NE(control, nullptr);
    control->security.isControlProtected = true;
    control->security.protectsData = true;
    ASSERT_TRUE(control->StartServerTls(*engine->tlsContext));
    controlTls_ = std::make_unique<net::test::TlsTestClient>(client->Peer().Fd());
    ASSERT_TRUE(controlTls_->Handshake(kWaitMs));
    controlSession_ = controlTls_->TakeSession();
    ASSERT_NE(controlSession_, nullptr);
  }

  // One reply line over the protected control connection ("" when none came).
  std::string ReadReply() {
    std::string line;
    for (int count = 0; count < 512 && !line.ends_with("\r\n"); ++count) {
      const std::string byte = controlTls_->ReadExactly(1, kWaitMs);
      if (byte.empty()) break;
      line += byte;
    }
    return line;
  }
  std::string Command(std::string_view line) {
    EXPECT_TRUE(controlTls_->WriteAll(std::string(line) + "\r\n", kWaitMs));
    return ReadReply();
  }

  // A passive data connection, connected, its transfer of path attached in direction
  // and the 150 read: the TLS client of its data end, resuming the control session
  // when isResuming.
  std::unique_ptr<net::test::TlsTestClient> AttachPassive(const std::filesystem::path& path,
                                                           transfer::DataDirection direction,
                                                           bool isResuming = true) {
    const std::uint16_t dataPort = PassivePort(Command("PASV"));
    EXPECT_NE(dataPort, 0);
    dataPeer_ = LoopbackPeer::Connect(dataPort, kWaitMs);
    EXPECT_TRUE(dataPeer_.IsOpen());
    EXPECT_EQ(transfer::AttachTransfer(*Control(), path.string(), 0, direction, false),
              protocol::HandlerResult::Done);
    EXPECT_EQ(ReadReply(), kPassiveOpen);
    return std::make_unique<net::test::TlsTestClient>(dataPeer_.Fd(), 0,
                                                      isResuming ? ControlSession() : nullptr);
  }

  SSL_SESSION* ControlSession() const { return controlSession_; }

  bool isReuseRequired_ = true;
  LoopbackPeer dataPeer_;

 private:
  net::test::TlsFiles files_;
  std::unique_ptr<net::test::TlsTestClient> controlTls_;
  SSL_SESSION* controlSession_ = nullptr;
};

TEST_F(ProtectedDataTest, RetrievalArrivesExactlyAndEndsWithTheClosingAlertBefore226) {
  const std::string content = SampleBytes(3u << 20);  // more than one pump run
  WriteFileBytes(PathOf("big.bin"), content);
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("big.bin"), transfer::DataDirection::ToClient);
  ASSERT_TRUE(data->Handshake(kWaitMs));
  EXPECT_TRUE(data->IsResumed());
  EXPECT_EQ(data->ReadExactly(content.size(), 20000), content);
  EXPECT_TRUE(data->ReadsCloseNotify(kWaitMs));
  EXPECT_EQ(ReadReply(), kTransferComplete);
  EXPECT_EQ(events.Entries("TransferFinished").size(), 1u);
}

TEST_F(ProtectedDataTest, SlowReaderStillGetsTheClosingAlert) {
  // The server's socket is full at almost every step, also when the last record leaves.
  const std::string content = SampleBytes(kLargeFileBytes);
  WriteFileBytes(PathOf("big.bin"), content);
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("big.bin"), transfer::DataDirection::ToClient);
  ASSERT_TRUE(data->Handshake(kWaitMs));
  EXPECT_EQ(data->ReadExactly(content.size(), 60000, 16384), content);
  EXPECT_TRUE(data->ReadsCloseNotify(kWaitMs));
  EXPECT_EQ(ReadReply(), kTransferComplete);
}

TEST_F(ProtectedDataTest, StoreWithTheClosingAlertIsCommitted) {
  const std::string content = SampleBytes(2u << 20);
  WriteFileBytes(PathOf("up.bin"), "");  // made by the store command before the attach
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("up.bin"), transfer::DataDirection::FromClient);
  ASSERT_TRUE(data->Handshake(kWaitMs));
  ASSERT_TRUE(data->WriteAll(content, 20000));
  data->Shutdown();
  // As a client's two-way shutdown does: the server answers with its own alert.
  EXPECT_TRUE(data->ReadsCloseNotify(kWaitMs));
  data.reset();
  dataPeer_.Close();
  EXPECT_EQ(ReadReply(), kTransferComplete);
  EXPECT_EQ(ReadFileBytes(PathOf("up.bin")), content);
  EXPECT_EQ(events.Entries("TransferFinished").size(), 1u);
}

TEST_F(ProtectedDataTest, StoreEndedWithoutTheClosingAlertCountsAsBrokenOff) {
  WriteFileBytes(PathOf("kept.bin"), "");
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("kept.bin"), transfer::DataDirection::FromClient);
  ASSERT_TRUE(data->Handshake(kWaitMs));
  ASSERT_TRUE(data->WriteAll("forged end", kWaitMs));
  data.reset();  // no alert: the stream just ends
  dataPeer_.Close();
  EXPECT_EQ(ReadReply().substr(0, 4), "426 ");  // as for a reset: the client may retry
  EXPECT_EQ(events.Entries("TransferFinished").size(), 1u);
}

TEST_F(ProtectedDataTest, DataSessionThatDoesNotResumeTheControlSessionIsRefused) {
  WriteFileBytes(PathOf("secret.bin"), "not for a stranger");
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("secret.bin"), transfer::DataDirection::ToClient, false);
  (void)data->Handshake(kWaitMs);
  EXPECT_EQ(data->ReadExactly(1, kWaitMs), "");  // not one byte of the file
  EXPECT_EQ(ReadReply(), kSessionNotReused);
  EXPECT_EQ(events.Entries("TransferFinished").size(), 1u);
}

TEST_F(ProtectedDataTest, EmptyStoreOfAStrangerIsRefusedAtTheClose) {
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("empty.bin"), transfer::DataDirection::FromClient, false);
  (void)data->Handshake(kWaitMs);
  data->Shutdown();
  data.reset();
  dataPeer_.Close();
  EXPECT_EQ(ReadReply(), kSessionNotReused);
  EXPECT_FALSE(std::filesystem::exists(PathOf("empty.bin")));
}

class ReuseNotRequiredTest : public ProtectedDataTest {
 protected:
  ReuseNotRequiredTest() { isReuseRequired_ = false; }
};

TEST_F(ReuseNotRequiredTest, DataSessionWithoutResumptionIsAccepted) {
  WriteFileBytes(PathOf("open.bin"), "anyone may read");
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("open.bin"), transfer::DataDirection::ToClient, false);
  ASSERT_TRUE(data->Handshake(kWaitMs));
  EXPECT_FALSE(data->IsResumed());
  EXPECT_EQ(data->ReadExactly(15, kWaitMs), "anyone may read");
  EXPECT_EQ(ReadReply(), kTransferComplete);
}

TEST_F(ProtectedDataTest, ActiveRetrievalRunsTlsOnTheConnectionTheServerMakes) {
  const std::string content = SampleBytes(300000);
  WriteFileBytes(PathOf("act.bin"), content);
  OpenProtectedControl();
  LoopbackListener listener;
  ASSERT_TRUE(listener.IsOpen());
  const std::uint16_t activePort = listener.Port();
  EXPECT_EQ(Command("PORT 127,0,0,1," + std::to_string(activePort / 256) + "," + std::to_string(activePort % 256)),
            "200 PORT command successful\r\n");
  EXPECT_EQ(transfer::AttachTransfer(*Control(), PathOf("act.bin").string(), 0,
                                     transfer::DataDirection::ToClient, false),
            protocol::HandlerResult::Done);
  LoopbackPeer peer = listener.Accept(kWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  EXPECT_EQ(ReadReply(), kActiveOpen);
  net::test::TlsTestClient data(peer.Fd(), 0, ControlSession());
  ASSERT_TRUE(data.Handshake(kWaitMs));
  EXPECT_TRUE(data.IsResumed());
  EXPECT_EQ(data.ReadExactly(content.size(), 20000), content);
  EXPECT_EQ(ReadReply(), kTransferComplete);
}

TEST_F(ProtectedDataTest, DataConnectionThatNeverSpeaksTlsFailsWith425) {
  WriteFileBytes(PathOf("file.bin"), "bytes");
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("file.bin"), transfer::DataDirection::ToClient);
  ASSERT_TRUE(dataPeer_.Send("GET / HTTP/1.0\r\n\r\n", kWaitMs));
  EXPECT_EQ(ReadReply(), kHandshakeFailed);
  EXPECT_EQ(events.Entries("TransferFinished").size(), 1u);
}

TEST_F(ProtectedDataTest, ClientThatDropsMidHandshakeEndsTheTransferWith425) {
  WriteFileBytes(PathOf("file.bin"), "bytes");
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("file.bin"), transfer::DataDirection::FromClient);
  data->StartHandshake();  // the ClientHello, and no more
  data.reset();
  dataPeer_.Close();
  EXPECT_EQ(ReadReply(), kHandshakeFailed);
  EXPECT_EQ(ReadFileBytes(PathOf("file.bin")), "bytes");  // the store changed nothing
}

TEST_F(ProtectedDataTest, HandshakeThatStallsLeavesNothingBehindOnceTheClientGoes) {
  WriteFileBytes(PathOf("file.bin"), "bytes");
  OpenProtectedControl();
  auto data = AttachPassive(PathOf("file.bin"), transfer::DataDirection::ToClient);
  data->StartHandshake();
  (void)PumpUntil([] { return false; }, 200);  // the server waits for the rest meanwhile
  EXPECT_EQ(BytesTransferred(), 0);
  client.reset();  // the control connection goes; the harness checks that nothing is left
  EXPECT_TRUE(WaitForLiveCount(0));
}

TEST_F(ProtectedDataTest, ListingTravelsProtectedAndItsFileGoes) {
  WriteFileBytes(PathOf("listing.tmp"), "listed.txt\r\n");
  OpenProtectedControl();
  const std::uint16_t dataPort = PassivePort(Command("PASV"));
  dataPeer_ = LoopbackPeer::Connect(dataPort, kWaitMs);
  ASSERT_TRUE(dataPeer_.IsOpen());
  EXPECT_EQ(transfer::AttachTransfer(*Control(), PathOf("listing.tmp").string(), 0,
                                     transfer::DataDirection::ToClient, true),
            protocol::HandlerResult::Done);
  EXPECT_EQ(ReadReply(), kPassiveOpen);
  net::test::TlsTestClient data(dataPeer_.Fd(), 0, ControlSession());
  ASSERT_TRUE(data.Handshake(kWaitMs));
  EXPECT_EQ(data.ReadExactly(12, kWaitMs), "listed.txt\r\n");
  EXPECT_EQ(ReadReply().substr(0, 4), "226 ");
  EXPECT_FALSE(std::filesystem::exists(PathOf("listing.tmp")));
}

// Required mode with a control connection in clear: every transfer command is refused
// before the host hears of it and before the data connection is touched.
TEST_F(ProtectedDataTest, RequiredModeRefusesEveryTransferInClear) {
  WriteFileBytes(PathOf("plain.bin"), "clear");
  client = ConnectLoggedIn();
  engine->SetExtensions(1);
  const std::uint16_t dataPort = Pasv(*client);
  ASSERT_NE(dataPort, 0);
  for (const std::string command : {"RETR plain.bin", "STOR new.bin", "APPE new.bin", "LIST",
                                    "NLST", "MLSD"}) {
    EXPECT_EQ(client->Command(command), kUnprotected) << command;
  }
  EXPECT_THAT(events.Entries("GetFile"), IsEmpty());
  EXPECT_THAT(events.Entries("PutFile"), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(PathOf("new.bin")));
  // The prepared data connection is still there for a transfer once PROT P is given.
  EXPECT_NE(transfer::DataConnectionOf(*Control()), nullptr);
}

}  // namespace
}  // namespace ondrel::test
