// tests/protocol/interpreter_test.cpp: the control connection end to end over loopback:
// the line reader (pipelining, overlong lines, LF alone), UserCommand rewriting and
// cancelling, the gate, the per-command resets, handler results turned into replies,
// the Debug trace, and host code that kills, stops or pumps inside the events.
#include "protocol/ftp_connection.h"

#include <gtest/gtest.h>

#include "tests/server/engine_fixture.h"

namespace ondrel::test {
namespace {

std::string Unknown(const std::string& quoted) { return "500 '" + quoted + "': command not understood.\r\n"; }

using InterpreterTest = EngineTest;

// Every word of the command list, aliases included; QUIT, which closes, goes last.
constexpr std::string_view kListedWords[] = {
#define FTP_COMMAND(word, code, whileSending, handler) #word,
#define FTP_ALIAS(word, command) #word,
#define FTP_EXTENSION(word, code, whileSending, handler)
#define FTP_EXTENSION_ALIAS(word, command)
#define FTP_SECURITY(word, code, whileSending, handler)
#include "protocol/commands.def"
};

// The words the server knows only while its extensions are on.
constexpr std::string_view kExtensionWords[] = {
#define FTP_EXTENSION(word, code, whileSending, handler) #word,
#define FTP_EXTENSION_ALIAS(word, command) #word,
#include "protocol/commands.def"
};

TEST_F(InterpreterTest, EveryListedWordReachesItsOwnHandlerAndOthersAreUnrecognised) {
  auto client = Connect();
  for (const std::string_view word : kListedWords) {
    if (word == "QUIT") continue;
    SCOPED_TRACE(word);
    const std::string line = std::string(word) + " ARG";
    ASSERT_TRUE(client->Send(line + "\r\n"));
    const std::string reply = client->ReadReply(16);
    EXPECT_FALSE(reply.empty());
    EXPECT_NE(reply, Unknown(line));
  }
  EXPECT_TRUE(events.Entries("Unrecognized").empty());
  EXPECT_EQ(client->Command("xyz arg  two"), Unknown("XYZ arg  two"));
  EXPECT_EQ(client->Command("XYZ ARG"), Unknown("XYZ ARG"));
  EXPECT_EQ(events.Entries("Unrecognized"), (std::vector<std::string>{"Unrecognized:XYZ|arg  two",
                                                                       "Unrecognized:XYZ|ARG"}));
  EXPECT_EQ(client->Command("QUIT ARG"), "221 Goodbye.\r\n");
  EXPECT_TRUE(client->WaitForClose());
}

TEST_F(InterpreterTest, ExtensionWordsAreUnrecognisedWhileTheExtensionsAreOff) {
  ASSERT_EQ(engine->Extensions, 0);
  auto client = Connect();
  std::vector<std::string> expectedEvents;
  for (const std::string_view word : kExtensionWords) {
    SCOPED_TRACE(word);
    const std::string line = std::string(word) + " ARG";
    EXPECT_EQ(client->Command(line), Unknown(line));
    expectedEvents.push_back("Unrecognized:" + std::string(word) + "|ARG");
  }
  EXPECT_EQ(events.Entries("Unrecognized"), expectedEvents);
}

TEST_F(InterpreterTest, PipelinedLinesAreAnsweredOneByOneInOrder) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("AAA\r\nBBB\r\nxyz 1\r\n"));
  EXPECT_EQ(client->ReadLine(), Unknown("AAA"));
  EXPECT_EQ(client->ReadLine(), Unknown("BBB"));
  EXPECT_EQ(client->ReadLine(), Unknown("XYZ 1"));
  EXPECT_EQ(events.userCommandCount, 3);
}

TEST_F(InterpreterTest, ALineBufferIsHeldOnlyWhilePartOfALineWaits) {
  auto client = Connect();
  protocol::CFtpConnection* const connection = ConnectionAt(1);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->lineReader.lineBuffer, nullptr) << "a connection that has sent nothing holds none";
  ASSERT_TRUE(client->Send("xy"));
  ASSERT_TRUE(PumpUntil([&] { return connection->lineReader.lineFill == 2; }, kWaitMs));
  EXPECT_NE(connection->lineReader.lineBuffer, nullptr);
  ASSERT_TRUE(client->Send("z 1\r\nAA"));
  EXPECT_EQ(client->ReadLine(), Unknown("XYZ 1"));
  ASSERT_TRUE(PumpUntil([&] { return connection->lineReader.lineFill == 2; }, kWaitMs)) << "the next line's start is kept";
  ASSERT_TRUE(client->Send("A\r\n"));
  EXPECT_EQ(client->ReadLine(), Unknown("AAA"));
  EXPECT_EQ(connection->lineReader.lineFill, 0u);
  EXPECT_EQ(connection->lineReader.lineBuffer, nullptr) << "an idle connection gives its line buffer back";
}

TEST_F(InterpreterTest, LinesThatArriveWithTheClosingAreStillAnswered) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("A\r\nB\r\nC\r\nD\r\n"));
  client->Peer().ShutdownSend();
  EXPECT_EQ(client->ReadLine(), Unknown("A"));
  EXPECT_EQ(client->ReadLine(), Unknown("B"));
  EXPECT_EQ(client->ReadLine(), Unknown("C"));
  EXPECT_EQ(client->ReadLine(), Unknown("D"));
  EXPECT_TRUE(WaitForLiveCount(0));
}

TEST_F(InterpreterTest, OverlongLinesAreDroppedWithoutAReply) {
  struct Case {
    const char* name;
    std::size_t textBytes;  // before the CR LF
    bool isAnswered;
  };
  const Case kCases[] = {
      {"fills the buffer with its CR LF", 1022, true},
      {"CR LF across the limit", 1023, false},
      {"one past the limit", 1024, false},
      {"several buffers long", 3000, false},
  };
  auto client = Connect();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text(c.textBytes, 'A');
    ASSERT_TRUE(client->Send(text + "\r\nEND\r\n"));
    if (c.isAnswered) {
      EXPECT_EQ(client->ReadLine(), Unknown(text).substr(0, 1021) + "\r\n") << "a reply is cut to 1023 bytes";
    }
    EXPECT_EQ(client->ReadLine(), Unknown("END"));
  }
}

TEST_F(InterpreterTest, LineFeedAloneDoesNotEndALine) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("XYZ\n"));
  EXPECT_EQ(client->Collect(200), "");
  ASSERT_TRUE(client->Send("\r\n"));
  EXPECT_EQ(client->ReadLine(), Unknown("XYZ"));
}

TEST_F(InterpreterTest, HighBytesReachTheHostAndTheReply) {
  // 255 is Telnet's IAC: it reaches the host as data only when doubled.
  auto client = Connect();
  EXPECT_EQ(client->Command("xyz caf\xC3\xA9 \xFE\xFF\xFF"), Unknown("XYZ caf\xC3\xA9 \xFE\xFF"));
  EXPECT_EQ(events.Entries("UserCommand"), std::vector<std::string>{"UserCommand:XYZ|caf\xC3\xA9 \xFE\xFF"});
}

TEST_F(InterpreterTest, HostRewritesOrCancelsLinesInUserCommand) {
  struct Case {
    const char* name;
    VARIANT_BOOL cancel;
    const char* command;     // null: left as sent
    const char* parameters;  // null: left as sent
    const char* reply;       // null: no reply at all
  };
  const Case kCases[] = {
      {"cancel with true", VARIANT_TRUE, nullptr, nullptr, nullptr},
      {"1 does not cancel", 1, nullptr, nullptr, "500 'CMD p': command not understood.\r\n"},
      {"command replaced", VARIANT_FALSE, "OTHER", nullptr, "500 'OTHER p': command not understood.\r\n"},
      {"parameters emptied", VARIANT_FALSE, nullptr, "", "500 'CMD': command not understood.\r\n"},
      {"empty command drops the line", VARIANT_FALSE, "", "still here", nullptr},
  };
  auto client = Connect();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    events.onUserCommand = [&](IFtpUser*, BSTR* command, BSTR* parameters, VARIANT_BOOL* cancel) {
      if (com::BstrToUtf8(*command) != "CMD") return;
      *cancel = c.cancel;
      if (c.command != nullptr) ReplaceString(command, c.command);
      if (c.parameters != nullptr) ReplaceString(parameters, c.parameters);
    };
    ASSERT_TRUE(client->Send("cmd p\r\nNEXT\r\n"));
    if (c.reply != nullptr) {
      EXPECT_EQ(client->ReadLine(), c.reply);
    }
    EXPECT_EQ(client->ReadLine(), Unknown("NEXT")) << "the next line's reply comes next";
  }
}

TEST_F(InterpreterTest, HostRewritingUserCommandInPlaceIsHeard) {
  // The same length and the same string, only its units changed: the line must still
  // run as the host left it.
  events.onUserCommand = [](IFtpUser*, BSTR* command, BSTR* parameters, VARIANT_BOOL*) {
    if (com::BstrToUtf8(*command) != "CMD") return;
    (*command)[2] = u'X';
    (*parameters)[0] = u'q';
  };
  auto client = Connect();
  EXPECT_EQ(client->Command("cmd p"), "500 'CMX q': command not understood.\r\n");
}

TEST_F(InterpreterTest, GateDropsAllButAborAndQuitWhileSending) {
  auto client = Connect();
  protocol::CFtpConnection* connection = ConnectionAt(1);
  for (const FtpStatesEnum state : {FtpStateReceiving, FtpStateSending}) {
    SCOPED_TRACE(state);
    connection->login.userState = state;
    ASSERT_TRUE(client->Send("XYZ\r\nPWD\r\nABOR\r\n"));
    const std::string reply = client->ReadLine();
    EXPECT_NE(reply, "");
    EXPECT_EQ(reply.find("PWD"), std::string::npos) << "the first reply is ABOR's: " << reply;
    EXPECT_TRUE(events.Entries("Unrecognized").empty()) << "XYZ never reached its handler";
  }
  connection->login.userState = FtpStateConnected;  // an upload: commands pass
  EXPECT_EQ(client->Command("XYZ"), Unknown("XYZ"));
  connection->login.userState = FtpStateReceiving;
  EXPECT_NE(client->Command("QUIT"), "");
}

TEST_F(InterpreterTest, EachCommandResetsTheRenameSourceAndRestartOffset) {
  struct Case {
    const char* line;
    bool keepsRenameFrom;
    bool keepsRestartOffset;
  };
  const Case kCases[] = {
      {"NOOP", true, true},  {"noop x", true, true}, {"RNTO b", true, false}, {"RETR a", false, true},
      {"STOR a", false, true}, {"APPE a", false, false}, {"PWD", false, false}, {"XYZ", false, false},
  };
  auto client = Connect();
  protocol::CFtpConnection* connection = ConnectionAt(1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    connection->paths.renameFrom = "/srv/old.txt";
    connection->transferMode.restartOffset = 5000000000;
    ASSERT_NE(client->Command(c.line), "");
    EXPECT_EQ(connection->paths.renameFrom.empty(), !c.keepsRenameFrom);
    EXPECT_EQ(connection->transferMode.restartOffset, c.keepsRestartOffset ? 5000000000 : 0);
  }
}

TEST_F(InterpreterTest, HandlerResultsBecomeTheirReplies) {
  struct Case {
    protocol::HandlerResult result;
    const char* buffer;
    const char* reply;
  };
  const Case kCases[] = {
      {protocol::HandlerResult::Done, "257 \"/a%s\" made\r\n", "257 \"/a%s\" made\r\n"},
      {protocol::HandlerResult::NoSuchFile, "x%d.txt", "550 x%d.txt: No such file or directory.\r\n"},
      {protocol::HandlerResult::NoDataConnection, "", "425 Can't build data connection: Unknown connection.\r\n"},
      {protocol::HandlerResult::Refused, "", "550 Access denied\r\n"},
      {protocol::HandlerResult::NotLoggedIn, "", "530 Please login with USER and PASS.\r\n"},
      {protocol::HandlerResult::ArgumentMissing, "", "501 Syntax error -  need more arguments\r\n"},
      {protocol::HandlerResult::NotRecognised, "", "500 'RETR a b': command not understood.\r\n"},
      {static_cast<protocol::HandlerResult>(-42), "", "500 'RETR a b': command not understood.\r\n"},
  };
  auto client = Connect();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reply);
    protocol::ReplyBuffer reply;
    reply.Assign(c.buffer);
    ConnectionAt(1)->ReplyToResult(c.result, "RETR a b", reply);
    EXPECT_EQ(client->ReadLine(), c.reply);
  }
  protocol::ReplyBuffer empty;
  ConnectionAt(1)->ReplyToResult(protocol::HandlerResult::Done, "NOOP", empty);
  ConnectionAt(1)->ReplyToResult(protocol::HandlerResult::NotRecognised, "\x01\x02", empty);
  EXPECT_EQ(client->ReadLine(), Unknown(" ")) << "an empty buffer sends nothing; control bytes quote as a blank";
}

TEST_F(InterpreterTest, ReplyThenCloseEndsTheConnectionAfterTheReply) {
  auto client = Connect();
  ConnectionAt(1)->login.loginState = protocol::LoginState::LoggedIn;
  protocol::ReplyBuffer reply;
  reply.Assign("221 Goodbye.\r\n");
  ConnectionAt(1)->ReplyToResult(protocol::HandlerResult::ReplyThenClose, "QUIT", reply);
  EXPECT_EQ(client->ReadLine(), "221 Goodbye.\r\n");
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_TRUE(WaitForLiveCount(0));
  EXPECT_EQ(events.Entries("UserLogout").size(), 1u);
}

TEST_F(InterpreterTest, DebugTracesLinesWithoutPasswordsAndFirstLinesOfReplies) {
  engine->SetDebugMode(1);
  auto client = Connect();
  EXPECT_NE(client->Command("pass s3cret"), "");
  EXPECT_EQ(client->Command("xyz a"), Unknown("XYZ a"));
  const std::vector<std::string> traced = events.Entries("Debug");
  ASSERT_EQ(traced.size(), 5u);
  EXPECT_EQ(traced[0], "Debug:220 Kestova (Ondrel COM Object) server ready.");
  EXPECT_EQ(traced[1], "Debug:pass");
  EXPECT_EQ(traced[3], "Debug:xyz a");
  EXPECT_EQ(traced[4], "Debug:500 'XYZ a': command not understood.");
}

TEST_F(InterpreterTest, FinishedTextIsSentAsItStands) {
  auto client = Connect();
  EXPECT_TRUE(ConnectionAt(1)->SendFinishedText("250 100%s done %ld %%\r\n"));
  EXPECT_EQ(client->ReadLine(), "250 100%s done %ld %%\r\n");
  EXPECT_EQ(client->Command("XYZ %s%ld%%"), Unknown("XYZ %s%ld%%"));
  ConnectionAt(1)->SendText("hello\r\n");
  EXPECT_EQ(client->ReadLine(), "hello\r\n");
}

TEST_F(InterpreterTest, KillInsideUserCommandEndsTheConnectionSilently) {
  auto client = Connect();
  ConnectionAt(1)->login.loginState = protocol::LoginState::LoggedIn;
  events.onUserCommand = [](IFtpUser* user, BSTR*, BSTR*, VARIANT_BOOL*) { user->Kill(); };
  ASSERT_TRUE(client->Send("XYZ\r\nNEXT\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(client->Collect(0), "");
  EXPECT_EQ(LiveCount(), 0u);
  EXPECT_EQ(events.Entries("UserLogout").size(), 1u);
  EXPECT_EQ(events.userCommandCount, 1);
}

TEST_F(InterpreterTest, KillInsideTheRepliesDebugEventDropsTheReply) {
  engine->SetDebugMode(1);
  auto client = Connect();
  events.onDebug = [](IFtpUser* user, const std::string& message) {
    if (message.starts_with("500")) user->Kill();
  };
  ASSERT_TRUE(client->Send("XYZ\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(client->Collect(0), "");
}

TEST_F(InterpreterTest, StopInsideAnEventEndsEveryConnection) {
  auto first = Connect();
  auto second = Connect();
  events.onUnrecognized = [&](IFtpUser*, const std::string&, VARIANT_BOOL*) { engine->Stop(); };
  ASSERT_TRUE(first->Send("XYZ\r\n"));
  EXPECT_TRUE(first->WaitForClose());
  EXPECT_TRUE(second->WaitForClose());
  EXPECT_EQ(first->Collect(0), "");
  EXPECT_EQ(engine->Status, 0);
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(InterpreterTest, NestedPumpingInsideAnEventServesOthersAndKeepsOrder) {
  auto first = Connect();
  auto second = Connect();
  std::string secondsReply;
  events.onUserCommand = [&](IFtpUser*, BSTR* command, BSTR*, VARIANT_BOOL*) {
    if (com::BstrToUtf8(*command) != "SLOW") return;
    // The host runs a loop of its own until the other client has been answered.
    ASSERT_TRUE(second->Send("OTHER\r\n"));
    secondsReply = second->ReadLine();
  };
  ASSERT_TRUE(first->Send("SLOW\r\nFAST\r\n"));
  EXPECT_EQ(first->ReadLine(), Unknown("SLOW"));
  EXPECT_EQ(first->ReadLine(), Unknown("FAST"));
  EXPECT_EQ(secondsReply, Unknown("OTHER"));
}

TEST_F(InterpreterTest, UnrecognizedCommandCancelledByTheHostGetsNoReply) {
  auto client = Connect();
  events.onUnrecognized = [](IFtpUser*, const std::string& command, VARIANT_BOOL* cancel) {
    if (command == "XYZ") *cancel = 1;
  };
  ASSERT_TRUE(client->Send("XYZ\r\n"));
  EXPECT_EQ(client->Command("NEXT"), Unknown("NEXT"));
}

TEST_F(InterpreterTest, WithoutAChannelLinesGoStraightToTheirHandlers) {
  events.hasChannel = false;
  auto client = Connect();
  EXPECT_EQ(client->Command("abc  /a"), Unknown("ABC  /a"));
  EXPECT_TRUE(events.log.empty());
}

}  // namespace
}  // namespace ondrel::test
