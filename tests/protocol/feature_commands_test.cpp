// tests/protocol/feature_commands_test.cpp: FEAT, OPTS, CLNT and HELP's extension words
// end to end over loopback with the extensions on: FEAT's exact bytes before and after an
// OPTS MLST choice, the OPTS table (UTF8, MLST facts in any case, unknown options), the
// choice kept across a login, CLNT answered and ignored, XCWD and XCUP as the directory
// commands, and HELP unchanged byte for byte while the extensions are off.
#include "tests/protocol/login_fixture.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/ftp_connection.h"
#include "protocol/mlst_facts.h"

namespace ondrel::test {
namespace {

constexpr const char* kAllFactsFeat =
    "211-Features:\r\n"
    " EPRT\r\n"
    " EPSV\r\n"
    " MDTM\r\n"
    " MFMT\r\n"
    " MLST type*;size*;modify*;perm*;unix.mode*;\r\n"
    " REST STREAM\r\n"
    " SIZE\r\n"
    " TVFS\r\n"
    " UTF8\r\n"
    "211 End\r\n";
constexpr int kFeatLines = 11;

constexpr const char* kHelpHead =
    "211-The following commands are recognized: \r\n"
    "    USER    PORT    RETR   DELE    CDUP    PASS    PASV    STOR\r\n"
    "    REST    CWD     RMD    ACCT    TYPE    APPE    RNFR    HELP\r\n"
    "    REIN    RNTO    LIST   NOOP    PWD     SIZE    QUIT    SYST\r\n"
    "    ABOR    MKD     ALLO   NLST    XMKD    XRMD    XPWD    STAT\r\n";
constexpr const char* kHelpEnd = "211 Kestova Ondrel v1.00.027.\r\n";

std::string ReadLines(LineClient& client, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += client.ReadLine();
  return text;
}

class FeatureCommandsTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    if (HasFatalFailure()) return;
    engine->Extensions = 1;
  }
  // The facts the oldest connection has chosen.
  static protocol::MlstFactSet ChosenFacts() {
    protocol::CFtpConnection* const connection = ConnectionAt(1);
    return connection == nullptr ? 0xff : connection->features.mlstFacts;
  }
};

TEST_F(FeatureCommandsTest, FeatListsEveryFeatureBeforeLoginWithEveryFactChosen) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("FEAT\r\nfeat\r\n"));
  EXPECT_EQ(ReadLines(*client, kFeatLines), kAllFactsFeat) << "before login";
  EXPECT_EQ(ReadLines(*client, kFeatLines), kAllFactsFeat) << "in any case";
  EXPECT_EQ(events.Count("Unrecognized"), 0u);
}

TEST_F(FeatureCommandsTest, OptsMlstChoosesTheFactsFeatMarks) {
  struct Case {
    const char* line;
    const char* reply;
    protocol::MlstFactSet chosen;
    const char* featLine;  // FEAT's MLST line afterwards
  };
  using protocol::MlstFact;
  constexpr auto kTypeSize = static_cast<protocol::MlstFactSet>(
      static_cast<unsigned>(MlstFact::Type) | static_cast<unsigned>(MlstFact::Size));
  const Case cases[] = {
      {"OPTS MLST type;size;", "200 MLST OPTS type;size;\r\n", kTypeSize,
       " MLST type*;size*;modify;perm;unix.mode;\r\n"},
      // Case does not matter, unknown facts are left out, the order is the list's own.
      {"opts mlst SIZE;Unique;TYPE", "200 MLST OPTS type;size;\r\n", kTypeSize,
       " MLST type*;size*;modify;perm;unix.mode;\r\n"},
      {"OPTS MLST unix.mode;;modify;", "200 MLST OPTS modify;unix.mode;\r\n",
       static_cast<protocol::MlstFactSet>(static_cast<unsigned>(MlstFact::Modify) |
                                          static_cast<unsigned>(MlstFact::UnixMode)),
       " MLST type;size;modify*;perm;unix.mode*;\r\n"},
      // An empty list, or one of unknown names only, chooses none.
      {"OPTS MLST", "200 MLST OPTS\r\n", 0, " MLST type;size;modify;perm;unix.mode;\r\n"},
      {"OPTS MLST unique;lang;", "200 MLST OPTS\r\n", 0,
       " MLST type;size;modify;perm;unix.mode;\r\n"},
      {"OPTS MLST type;size;modify;perm;unix.mode;",
       "200 MLST OPTS type;size;modify;perm;unix.mode;\r\n", protocol::kAllMlstFacts,
       " MLST type*;size*;modify*;perm*;unix.mode*;\r\n"},
  };
  auto client = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->Command(c.line), c.reply);
    EXPECT_EQ(ChosenFacts(), c.chosen);
    ASSERT_TRUE(client->Send("FEAT\r\n"));
    const std::string feat = ReadLines(*client, kFeatLines);
    EXPECT_NE(feat.find(c.featLine), std::string::npos) << feat;
  }
}

TEST_F(FeatureCommandsTest, TheChosenFactsOutliveALoginAndRein) {
  auto client = Connect();
  EXPECT_EQ(client->Command("OPTS MLST size;"), "200 MLST OPTS size;\r\n");
  EXPECT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
  EXPECT_EQ(client->Command("PASS pw"), "230 User anna logged in.\r\n");
  EXPECT_EQ(client->Command("REIN"), "520 Cannot re-register\r\n");
  EXPECT_EQ(ChosenFacts(), static_cast<protocol::MlstFactSet>(protocol::MlstFact::Size));
}

TEST_F(FeatureCommandsTest, OptsAnswersUtf8AndRefusesOtherOptions) {
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"OPTS UTF8 ON", "200 UTF8 set to on\r\n"},
      {"opts utf8 on", "200 UTF8 set to on\r\n"},
      {"OPTS UTF8   On", "200 UTF8 set to on\r\n"},
      {"OPTS UTF8 OFF", "200 UTF8 set to off\r\n"},
      {"OPTS UTF8", "501 Option not understood\r\n"},
      {"OPTS UTF8 MAYBE", "501 Option not understood\r\n"},
      {"OPTS MODE Z LEVEL 9", "501 Option not understood\r\n"},
      {"OPTS UTF8ON", "501 Option not understood\r\n"},
      {"OPTS", "501 Syntax error -  need more arguments\r\n"},
  };
  auto client = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->Command(c.line), c.reply);
  }
  // No option changes the MLST facts but OPTS MLST.
  EXPECT_EQ(ChosenFacts(), protocol::kAllMlstFacts);
  EXPECT_EQ(events.Count("Unrecognized"), 0u);
}

TEST_F(FeatureCommandsTest, ClntIsAnsweredAndIgnored) {
  auto client = Connect();
  EXPECT_EQ(client->Command("CLNT curl 8.5.0"), "200 Noted.\r\n");
  EXPECT_EQ(client->Command("CLNT"), "200 Noted.\r\n");
  EXPECT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
}

TEST_F(FeatureCommandsTest, XcwdAndXcupChangeTheDirectoryLikeCwdAndCdup) {
  // The root of this server is the file system's own, where /tmp always exists.
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("XCWD /tmp"), "250 CWD command successful.\r\n");
  EXPECT_EQ(client->Command("PWD"), "257 \"/tmp/\" is current directory.\r\n");
  EXPECT_EQ(client->Command("XCUP"), "250 CWD command successful.\r\n");
  EXPECT_EQ(client->Command("PWD"), "257 \"/\" is current directory.\r\n");
  EXPECT_EQ(events.Count("Unrecognized"), 0u);
}

TEST_F(FeatureCommandsTest, HelpAddsTheExtensionWordsOnlyWhileTheyAreOn) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("HELP\r\n"));
  EXPECT_EQ(ReadLines(*client, 8),
            std::string(kHelpHead) +
                "    FEAT    OPTS    CLNT   MDTM    MFMT    MLSD    MLST    EPSV\r\n"
                "    EPRT    XCWD    XCUP\r\n" +
                kHelpEnd);
  engine->Extensions = 0;
  ASSERT_TRUE(client->Send("HELP\r\n"));
  EXPECT_EQ(ReadLines(*client, 6), std::string(kHelpHead) + kHelpEnd);
}

}  // namespace
}  // namespace ondrel::test
