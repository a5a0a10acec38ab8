// tests/protocol/security_commands_test.cpp: AUTH, PBSZ, PROT and CCC against a listening
// engine with a throw-away certificate: every reply byte for byte, in plain text and over
// TLS; the bytes a client pipelines behind AUTH never run; the required mode's refusal
// of USER and PASS; implicit TLS; clients that drop, send garbage or stall in the
// handshake; the control connection's pipelining and reply queue over TLS; and a server
// without TLS, which knows none of these words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/ftp_user.h"
#include "protocol/ftp_connection.h"
#include "tests/protocol/tls_control_fixture.h"
#include "tests/support/pump_until.h"

namespace ondrel::test {
namespace {

constexpr const char* kAuthFirst =
    "503 Security data exchange not complete: send AUTH TLS first.\r\n";
constexpr const char* kTlsRequired = "530 TLS required: send AUTH TLS first.\r\n";

struct ReplyCase {
  const char* line;
  const char* reply;
};

using SecurityCommandsTest = TlsEngineTest;

// What the user object's Protected reads, as a host reads it inside UserLogin.
SHORT ProtectionOf(IFtpUser* user) {
  com::ComPtr<IFtpUser2> extended;
  if (user == nullptr || FAILED(user->QueryInterface(IID_IFtpUser2, extended.PutVoid()))) return -1;
  SHORT value = -1;
  EXPECT_EQ(extended->get_Protected(&value), S_OK);
  return value;
}

TEST_F(SecurityCommandsTest, BeforeAuthOnlyAuthTlsIsTaken) {
  constexpr ReplyCase kCases[] = {
      {"PBSZ 0", kAuthFirst},
      {"PROT P", kAuthFirst},
      {"PROT C", kAuthFirst},
      {"AUTH KERBEROS_V4", "504 AUTH KERBEROS_V4 not supported: use AUTH TLS.\r\n"},
      {"AUTH", "501 Syntax error -  need more arguments\r\n"},
      {"CCC", "534 CCC refused: the control connection stays protected.\r\n"},
  };
  auto client = ConnectPlain();
  for (const ReplyCase& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->Command(c.line), c.reply);
  }
  EXPECT_FALSE(ConnectionAt(1)->security.protectsData);
  EXPECT_FALSE(ConnectionAt(1)->security.isControlProtected);
  EXPECT_EQ(ConnectionAt(1)->Protection(), 0);
}

TEST_F(SecurityCommandsTest, OverTlsPbszProtAndCccAnswerByteForByte) {
  auto client = ConnectTls();
  protocol::CFtpConnection* const connection = ConnectionAt(1);
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(connection->security.isControlProtected);
  EXPECT_EQ(connection->Protection(), 1);
  constexpr ReplyCase kCases[] = {
      {"PBSZ 0", "200 PBSZ=0\r\n"},
      {"PBSZ 16384", "200 PBSZ=0\r\n"},
      {"PBSZ", "501 Syntax error -  need more arguments\r\n"},
      {"PBSZ x1", "501 PBSZ takes a number.\r\n"},
      {"PROT P", "200 PROT now Private.\r\n"},
      {"PROT c", "200 PROT now Clear.\r\n"},
      {"PROT S", "536 PROT S not supported: use P or C.\r\n"},
      {"PROT E", "536 PROT E not supported: use P or C.\r\n"},
      {"PROT Q", "504 PROT Q not understood.\r\n"},
      {"PROT", "501 Syntax error -  need more arguments\r\n"},
      {"AUTH TLS", "503 The control connection is protected already.\r\n"},
      {"CCC", "534 CCC refused: the control connection stays protected.\r\n"},
      {"USER anna", "331 Password required for anna.\r\n"},
      {"PASS pw", "230 User anna logged in.\r\n"},
      {"SYST", "215 UNIX Type: L8\r\n"},
  };
  for (const ReplyCase& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->Command(c.line), c.reply);
  }
  EXPECT_FALSE(connection->security.protectsData) << "PROT c came after PROT P";
  EXPECT_EQ(client->Command("PROT P"), "200 PROT now Private.\r\n");
  EXPECT_TRUE(connection->security.protectsData);
  EXPECT_EQ(connection->Protection(), 2);
  // REIN leaves TLS and the protection of data as they were.
  EXPECT_EQ(client->Command("REIN"), "520 Cannot re-register\r\n");
  EXPECT_TRUE(connection->security.protectsData);
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
  EXPECT_EQ(client->Command("QUIT"), "221 Goodbye.\r\n");
  EXPECT_TRUE(client->Tls().ReadsCloseNotify(kWaitMs)) << "TLS ends with its closing alert";
  EXPECT_TRUE(WaitForLiveCount(0));
}

TEST_F(SecurityCommandsTest, TheOlderMechanismNamesStartTlsToo) {
  constexpr ReplyCase kCases[] = {
      {"AUTH SSL", nullptr}, {"auth tls-c", nullptr}, {"AUTH TLS-P", nullptr}};
  for (const ReplyCase& c : kCases) {
    SCOPED_TRACE(c.line);
    auto client = ConnectPlain();
    EXPECT_EQ(client->Plain().Command(c.line), "234 AUTH TLS successful\r\n");
    ASSERT_TRUE(client->Handshake());
    EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
    // TLS-P asks for protected data from the start.
    EXPECT_EQ(ConnectionAt(1)->security.protectsData, std::string(c.line) == "AUTH TLS-P");
    client.reset();
    ASSERT_TRUE(WaitForLiveCount(0));
  }
}

TEST_F(SecurityCommandsTest, BytesPipelinedBehindAuthNeverRun) {
  auto client = ConnectPlain();
  // A third party's commands sent in clear text right behind AUTH, before any TLS.
  ASSERT_TRUE(client->Send("AUTH TLS\r\nUSER mallory\r\nPASS x\r\nDELE important\r\n"));
  EXPECT_EQ(client->ReadLine(), "234 AUTH TLS successful\r\n");
  ASSERT_TRUE(client->Handshake());
  EXPECT_EQ(client->Command("SYST"), "215 UNIX Type: L8\r\n")
      << "no reply of the smuggled lines comes first";
  EXPECT_EQ(events.Count("UserLogin"), 0u);
  EXPECT_EQ(client->Command("PASS x"), "503 Login with USER first\r\n") << "no USER was taken";
}

TEST_F(SecurityCommandsTest, FeatListsTheTlsCommands) {
  auto client = ConnectPlain();
  ASSERT_TRUE(client->Send("FEAT\r\n"));
  EXPECT_EQ(client->ReadReply(),
            "211-Features:\r\n AUTH TLS\r\n EPRT\r\n EPSV\r\n MDTM\r\n MFMT\r\n"
            " MLST type*;size*;modify*;perm*;unix.mode*;\r\n PBSZ\r\n PROT\r\n REST STREAM\r\n"
            " SIZE\r\n TVFS\r\n UTF8\r\n211 End\r\n");
}

// The required mode: nothing of a login travels in clear text.
class RequiredTlsTest : public TlsEngineTest {
 protected:
  std::int32_t TlsModeForTest() const override { return 2; }
};

TEST_F(RequiredTlsTest, UserAndPassWaitForTls) {
  auto client = ConnectPlain();
  EXPECT_EQ(client->Command("USER anna"), kTlsRequired);
  EXPECT_EQ(client->Command("PASS pw"), kTlsRequired);
  EXPECT_EQ(events.Count("UserLogin"), 0u) << "the host never hears of a clear-text password";
  EXPECT_EQ(ReadUserText(UserAt(1), &IFtpUser::get_Name), "");
  EXPECT_EQ(ReadUserText(UserAt(1), &IFtpUser::get_Password), "");
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
  ASSERT_TRUE(client->StartTls());
  std::vector<SHORT> seen;
  events.onUserLogin = [&](IFtpUser* user, VARIANT_BOOL*, BSTR*) {
    seen.push_back(ProtectionOf(user));
  };
  EXPECT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
  EXPECT_EQ(client->Command("PASS pw"), "230 User anna logged in.\r\n");
  EXPECT_EQ(events.Count("UserLogin"), 1u);
  EXPECT_EQ(seen, std::vector<SHORT>{1}) << "the host sees the login came under TLS";
  EXPECT_EQ(client->Command("PROT P"), "200 PROT now Private.\r\n");
  EXPECT_EQ(ProtectionOf(UserAt(1)), 2);
}

TEST_F(SecurityCommandsTest, AHostCanRefuseALoginThatCameInClearText) {
  events.onUserLogin = [&](IFtpUser* user, VARIANT_BOOL* cancel, BSTR*) {
    if (ProtectionOf(user) == 0) *cancel = VARIANT_TRUE;
  };
  auto plain = ConnectPlain();
  EXPECT_EQ(plain->Command("USER anna"), "331 Password required for anna.\r\n");
  EXPECT_EQ(plain->Command("PASS pw"), "530 Login incorrect\r\n");
  auto protectedClient = ConnectTls();
  EXPECT_EQ(protectedClient->Command("USER anna"), "331 Password required for anna.\r\n");
  EXPECT_EQ(protectedClient->Command("PASS pw"), "230 User anna logged in.\r\n");
}

// Implicit TLS: TLS from the first byte, the greeting after the handshake.
class ImplicitTlsTest : public TlsEngineTest {
 protected:
  std::int32_t TlsModeForTest() const override { return 3; }
};

TEST_F(ImplicitTlsTest, TheGreetingComesOverTlsAndDataIsProtected) {
  TlsControlClient client(port);
  ASSERT_TRUE(client.IsOpen());
  EXPECT_EQ(client.Plain().Collect(100), "") << "nothing in clear text, not even the greeting";
  ASSERT_TRUE(client.Handshake());
  EXPECT_EQ(client.ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
  EXPECT_EQ(ConnectionAt(1)->Protection(), 2) << "PROT P is implied";
  EXPECT_EQ(client.Command("AUTH TLS"), "503 The control connection is protected already.\r\n");
  EXPECT_EQ(client.Command("PBSZ 0"), "200 PBSZ=0\r\n");
  ASSERT_TRUE(client.Send("FEAT\r\n"));
  const std::string features = client.ReadReply();
  EXPECT_EQ(features.find("AUTH"), std::string::npos) << features;
  EXPECT_NE(features.find(" PBSZ\r\n PROT\r\n"), std::string::npos) << features;
  EXPECT_EQ(client.Command("USER anna"), "331 Password required for anna.\r\n");
  EXPECT_EQ(client.Command("PASS pw"), "230 User anna logged in.\r\n");
}

TEST_F(ImplicitTlsTest, ClientsThatFailTheHandshakeLeaveNothingBehind) {
  {
    // Garbage in place of a ClientHello: the server ends the connection.
    TlsControlClient client(port);
    ASSERT_TRUE(client.Plain().Send("USER anna\r\nPASS pw\r\n"));
    EXPECT_TRUE(client.Plain().WaitForClose());
    EXPECT_EQ(events.Count("UserLogin"), 0u);
  }
  ASSERT_TRUE(WaitForLiveCount(0));
  {
    // A client that goes away in the middle of its handshake.
    TlsControlClient client(port);
    net::test::TlsTestClient tls(client.Fd());
    tls.StartHandshake();
    ASSERT_TRUE(WaitForLiveCount(1));
    (void)msgloop::PumpMessages(0);
  }
  EXPECT_TRUE(WaitForLiveCount(0));
}

TEST_F(ImplicitTlsTest, TheIdleTimeOutEndsAStalledHandshake) {
  engine->SetTimeOut(1);
  TlsControlClient client(port);
  net::test::TlsTestClient tls(client.Fd());
  tls.StartHandshake();  // the ClientHello, and then nothing more
  ASSERT_TRUE(WaitForLiveCount(1));
  EXPECT_TRUE(PumpUntil([&] { return LiveCount() == 0; }, 4000))
      << "the stalled client is timed out";
  engine->SetTimeOut(server::kDefaultTimeOutSeconds);
}

TEST_F(SecurityCommandsTest, PipelinedLinesAndALongReplyQueueWorkOverTls) {
  auto client = ConnectTls();
  ASSERT_TRUE(client->Send("HELP\r\n"));
  const std::string help = client->ReadReply();
  ASSERT_NE(help.find("211 Kestova Ondrel v"), std::string::npos) << help;
  // While TLS is on HELP lists its words too, after the others.
  EXPECT_NE(help.find("AUTH    PBSZ    PROT"), std::string::npos) << help;
  EXPECT_NE(help.find("CCC\r\n"), std::string::npos) << help;
  // Lines in one TLS record are answered one by one, in order.
  ASSERT_TRUE(client->Send("NOOP\r\nSYST\r\nPBSZ 0\r\n"));
  EXPECT_EQ(client->ReadLine(), "200 NOOP command successful\r\n");
  EXPECT_EQ(client->ReadLine(), "215 UNIX Type: L8\r\n");
  EXPECT_EQ(client->ReadLine(), "200 PBSZ=0\r\n");
  // More replies than the queue holds, sent while the client reads nothing: every one
  // arrives, whole and in order, once it reads.
  constexpr int kLines = 400;
  std::string lines;
  for (int i = 0; i < kLines; ++i) lines += "HELP\r\n";
  ASSERT_TRUE(client->Send(lines));
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(client->ReadReply(), help) << i;
  }
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
}

TEST_F(SecurityCommandsTest, AClientThatSendsGarbageAfterAuthIsEnded) {
  auto client = ConnectPlain();
  EXPECT_EQ(client->Command("AUTH TLS"), "234 AUTH TLS successful\r\n");
  ASSERT_TRUE(client->Plain().Send("NOOP\r\n"));
  EXPECT_TRUE(client->Plain().WaitForClose());
  EXPECT_TRUE(WaitForLiveCount(0));
}

// A server whose TlsMode is 0 knows none of the TLS words, with or without extensions.
class TlsOffTest : public LoginTest {};

TEST_F(TlsOffTest, EveryTlsWordStaysUnrecognised) {
  ASSERT_EQ(engine->TlsMode, 0);
  constexpr const char* kWords[] = {
#define FTP_SECURITY(word, code, whileSending, handler) #word,
#include "protocol/commands.def"
  };
  for (const std::int32_t extensions : {0, 1}) {
    engine->Extensions = extensions;
    auto client = Connect();
    for (const char* word : kWords) {
      SCOPED_TRACE(word);
      const std::string line = std::string(word) + " TLS";
      EXPECT_EQ(client->Command(line), "500 '" + line + "': command not understood.\r\n");
    }
    if (extensions == 1) {
      ASSERT_TRUE(client->Send("FEAT\r\n"));
      std::string features;
      for (int i = 0; i < 16; ++i) {
        const std::string line = client->ReadLine();
        features += line;
        if (line.rfind("211 ", 0) == 0 || line.empty()) break;
      }
      EXPECT_EQ(features.find("AUTH"), std::string::npos);
      EXPECT_EQ(features.find("PBSZ"), std::string::npos);
      EXPECT_EQ(features.find("PROT"), std::string::npos);
    }
    client.reset();
    ASSERT_TRUE(WaitForLiveCount(0));
  }
  EXPECT_EQ(events.Count("Unrecognized:AUTH|TLS"), 2u);
}

}  // namespace
}  // namespace ondrel::test
