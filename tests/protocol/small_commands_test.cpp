// tests/protocol/small_commands_test.cpp: NOOP, SYST, ACCT, ALLO, HELP and SITE end to
// end over loopback, before and after login: their replies, HELP's exact bytes and its
// Debug trace, SITE offered to the host with its default reply and the host's silence,
// unrecognised words offered to the host before login, and a host that kills the user
// inside SiteCommand or UnrecognizedCommand.
#include "tests/protocol/login_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrel::test {
namespace {

// Drives a live engine through loopback clients from LoginTest and compares each reply byte for
// byte, while the events object records what the host was told and carries the handlers a test
// installs. Several tests send two or more lines in one write and then read the replies in order,
// so a missing or surplus reply shows up as a mismatch on the next read. Tests that compare the
// whole log clear it first when earlier steps could have added entries.
constexpr const char* kNotLoggedIn = "530 Please login with USER and PASS.\r\n";
constexpr const char* kGreeting = "220 Kestova (Ondrel COM Object) server ready.\r\n";

// Six lines in all, which is why the tests read six; the first ends in a blank before its CR LF.
constexpr const char* kHelpReply =
    "211-The following commands are recognized: \r\n"
    "    USER    PORT    RETR   DELE    CDUP    PASS    PASV    STOR\r\n"
    "    REST    CWD     RMD    ACCT    TYPE    APPE    RNFR    HELP\r\n"
    "    REIN    RNTO    LIST   NOOP    PWD     SIZE    QUIT    SYST\r\n"
    "    ABOR    MKD     ALLO   NLST    XMKD    XRMD    XPWD    STAT\r\n"
    "211 Kestova Ondrel v1.00.027.\r\n";

using SmallCommandsTest = LoginTest;

// The next count lines, joined.
std::string ReadLines(LineClient& client, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += client.ReadLine();
  return text;
}

TEST_F(SmallCommandsTest, SmallCommandsAnswerBeforeAndAfterLogin) {
  struct Case {
    const char* line;
    const char* beforeLogin;
    const char* afterLogin;
  };
  // NOOP and SYST answer alike in both states and NOOP ignores its argument, while ACCT and ALLO
  // are refused until login.
  const Case kCases[] = {
      {"NOOP", "200 NOOP command successful\r\n", "200 NOOP command successful\r\n"},
      {"noop any thing", "200 NOOP command successful\r\n", "200 NOOP command successful\r\n"},
      {"SYST", "215 UNIX Type: L8\r\n", "215 UNIX Type: L8\r\n"},
      {"ACCT acme", kNotLoggedIn, "202 Command not needed, ignored\r\n"},
      {"ALLO 4096", kNotLoggedIn, "200 ALLO command successful\r\n"},
      {"ALLO", kNotLoggedIn, "200 ALLO command successful\r\n"},
  };
  auto before = Connect();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(before->Command(c.line), c.beforeLogin);
  }
  auto after = ConnectAndLogIn();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(after->Command(c.line), c.afterLogin);
  }
  // Covers both passes, so the refused ACCT and ALLO were not offered to the host as unknown words
  // either.
  EXPECT_EQ(events.Count("Unrecognized"), 0u);
}

TEST_F(SmallCommandsTest, HelpListsTheCommandsAndTheVersionExactly) {
  auto before = Connect();
  ASSERT_TRUE(before->Send("HELP\r\nhelp me\r\n"));
  EXPECT_EQ(ReadLines(*before, 6), kHelpReply) << "before login";
  EXPECT_EQ(ReadLines(*before, 6), kHelpReply) << "an argument is ignored";
  auto after = ConnectAndLogIn();
  // The NOOP behind HELP proves that the help ends after exactly six lines, since its reply must
  // be the seventh.
  ASSERT_TRUE(after->Send("HELP\r\nNOOP\r\n"));
  EXPECT_EQ(ReadLines(*after, 6), kHelpReply) << "after login";
  EXPECT_EQ(after->ReadLine(), "200 NOOP command successful\r\n");
}

TEST_F(SmallCommandsTest, HelpIsTracedByItsFirstLineAndKeepsTableTextsAsFormatted) {
  engine->SetDebugMode(1);
  // The %s takes the bare version, 1.00.027, and the reply gains nothing but CR LF.
  ASSERT_TRUE(engine->replies.SetText(FtpReplyIMPLEMENTEDCOMMANDSEND, "211 %s is the version"));
  auto client = Connect();
  // Drops whatever connecting logged, so that the comparison below sees only what HELP caused.
  events.log.clear();
  ASSERT_TRUE(client->Send("HELP\r\n"));
  const std::string reply = ReadLines(*client, 6);
  EXPECT_TRUE(reply.ends_with("XPWD    STAT\r\n211 1.00.027 is the version\r\n")) << reply;
  EXPECT_EQ(events.log, (std::vector<std::string>{
                            "Debug:HELP", "Debug:211-The following commands are recognized: "}));
}

TEST_F(SmallCommandsTest, HelpStaysWithinTheReplyLimit) {
  const std::string longText = "211-" + std::string(1200, 'x');
  ASSERT_TRUE(engine->replies.SetText(FtpReplyIMPLEMENTEDCOMMANDS, longText));
  auto client = Connect();
  ASSERT_TRUE(client->Send("HELP\r\nNOOP\r\n"));
  const std::string first = client->ReadLine();
  // Of the 1204 characters set, 1021 remain (211- and 1017 x) plus CR LF, making 1023 bytes.
  EXPECT_EQ(first.size(), 1023u);
  EXPECT_TRUE(first.ends_with("xx\r\n"));
  EXPECT_EQ(client->ReadLine(), "200 NOOP command successful\r\n") << "the cut help ends there";
}

TEST_F(SmallCommandsTest, SiteIsOfferedToTheHostOnceLoggedIn) {
  auto client = Connect();
  EXPECT_EQ(client->Command("SITE chmod 644 a"), kNotLoggedIn);
  EXPECT_EQ(events.Count("SiteCommand"), 0u);
  // Closes the first connection before the next one opens; plain assignment would keep it until
  // the login had finished.
  client = nullptr;
  client = ConnectAndLogIn();

  struct Case {
    const char* line;
    const char* command;  // what SiteCommand sees
  };
  // Blanks between SITE and its argument are dropped but inner ones stay: "site    idle  60"
  // arrives as "idle  60".
  const Case kCases[] = {
      {"SITE chmod 644 a", "chmod 644 a"},
      {"site    idle  60", "idle  60"},
      {"SITE", ""},
      {"SITE    ", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    events.log.clear();
    EXPECT_EQ(client->Command(c.line), kGreeting) << "unhandled: the greeting text";
    EXPECT_EQ(events.log, std::vector<std::string>{std::string("SiteCommand:") + c.command});
  }
}

TEST_F(SmallCommandsTest, SiteCancelledByTheHostSendsOnlyWhatTheHostSent) {
  auto client = ConnectAndLogIn();
  events.onSiteCommand = [](IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command) {
    const std::string text = com::BstrToUtf8(*command);
    // Plain 1 differs from VARIANT_TRUE, which is -1, yet must cancel just the same.
    if (text == "quiet") *cancel = 1;
    if (text == "answer") {
      *cancel = VARIANT_TRUE;
      const com::BString line = com::BString::FromUtf8("200 Answered by the host");
      EXPECT_EQ(user->SendText(line.Get()), S_OK);
    }
    ReplaceString(command, "rewritten");  // not used
  };
  ASSERT_TRUE(client->Send("SITE quiet\r\nSITE answer\r\nSITE other\r\n"));
  // Being the first line read, this shows that the quiet SITE sent nothing; the CR LF was added to
  // the host's text.
  EXPECT_EQ(client->ReadLine(), "200 Answered by the host\r\n");
  EXPECT_EQ(client->ReadLine(), kGreeting);
}

TEST_F(SmallCommandsTest, UnrecognisedWordsAreOfferedToTheHostBeforeLogin) {
  auto client = Connect();
  // The word is upper-cased and the reply keeps all the blanks, whereas the event gets "a  b"
  // without the leading ones.
  EXPECT_EQ(client->Command("frob   a  b"), "500 'FROB   a  b': command not understood.\r\n");
  EXPECT_EQ(events.log, std::vector<std::string>{"Unrecognized:FROB|a  b"});
  events.onUnrecognized = [](IFtpUser*, VARIANT_BOOL* cancel) { *cancel = 1; };
  ASSERT_TRUE(client->Send("FROB\r\n"));
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n")
      << "a cancelled word gets no reply";
}

TEST_F(SmallCommandsTest, KillInsideSiteOrUnrecognisedCommandEndsTheConnectionSilently) {
  const char* kLines[] = {"SITE x", "FROB x"};
  for (const char* line : kLines) {
    SCOPED_TRACE(line);
    // Without this, the second round would also count the first round's UserLogout.
    events.log.clear();
    events.onSiteCommand = [](IFtpUser* user, VARIANT_BOOL*, BSTR*) {
      EXPECT_EQ(user->Kill(), S_OK);
    };
    events.onUnrecognized = [](IFtpUser* user, VARIANT_BOOL*) { EXPECT_EQ(user->Kill(), S_OK); };
    auto client = ConnectAndLogIn();
    // NOOP is already on its way when the handler kills the user, and it must stay unanswered too.
    ASSERT_TRUE(client->Send(std::string(line) + "\r\nNOOP\r\n"));
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Collect(0), "");
    EXPECT_EQ(LiveCount(), 0u);
    EXPECT_EQ(events.Count("UserLogout"), 1u);
  }
}

}  // namespace
}  // namespace ondrel::test
