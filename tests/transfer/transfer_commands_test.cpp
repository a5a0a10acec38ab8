// tests/transfer/transfer_commands_test.cpp: TYPE, REST, RETR, STOR, APPE and ABOR over
// loopback with a raw line client and raw data ends: the replies and the order of the
// checks, the files left behind, the user object's state and counters, TransferFinished,
// the gate during a retrieval, the ends of a transfer (complete, broken off, ABOR,
// AbortTransfer, the control connection's close), 64-bit offsets and a host that ends
// the connection or pumps inside the events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/bstring.h"
#include "platform/msgloop/message_loop.h"
#include "tests/support/pump_until.h"
#include "tests/transfer/transfer_commands_fixture.h"
#include "transfer/data_connection.h"

namespace ondrel::test::transfers {
namespace {

// Equals 4294967296, the first offset that no longer fits in 32 bits. An offset cut to 32 bits
// would lose exactly this amount, so kFourGiB + 100 would turn into 100.
constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;
// Far larger than the socket buffers, so a transfer of it stays under way while its
// data end reads nothing. Sparse: it takes no space.
constexpr std::uintmax_t kStallingFileBytes = 64u << 20;

// Many tests end with this as a probe. Replies are read in order, so a leftover or doubled reply
// from an earlier step would be read here in place of kNoopReply and fail the comparison.
std::string Noop(LineClient& client) { return client.Command("NOOP"); }
constexpr std::string_view kNoopReply = "200 NOOP command successful\r\n";

// The bytes of a file from offset on, at most count.
std::string ReadFileAt(const std::filesystem::path& path, std::uint64_t offset, std::size_t count) {
  // Binary mode keeps line ends as they are on disk, which the comparisons of exact bytes depend
  // on.
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(count));
  // A file that ends before offset + count gives a shorter string rather than one padded with
  // zeros, so missing bytes show up in a comparison. An offset past the end gives an empty string.
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

void WriteFileAt(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes) {
  // Opening with in and out together keeps the existing content, where out alone would truncate
  // it. The file must already exist, because this mode does not create one.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TransferCommands : public TransferTest {
 protected:
  // A passive retrieval of a large file whose data end reads nothing, so that it stays
  // under way: 150 is read and the first bytes have left.
  struct Stalled {
    // Both ends have to stay alive as long as the transfer should stall. Destroying either one
    // closes its socket, and that ends the transfer.
    std::unique_ptr<LineClient> client;
    LoopbackPeer data;
  };
  Stalled StartStalledRetrieval() {
    Stalled stalled;
    // resize_file needs an existing file, so an empty one is made and closed first.
    std::ofstream(PathOf("big.bin"), std::ios::binary).close();
    std::filesystem::resize_file(PathOf("big.bin"), kStallingFileBytes);
    stalled.client = ConnectLoggedIn();
    stalled.data = OpenPassive(*stalled.client);
    // The checks here are EXPECT because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one. A failure is therefore recorded, and the caller
    // still runs on.
    EXPECT_EQ(stalled.client->Command("RETR big.bin"), kPassiveOpen);
    // The 150 alone does not prove that data is moving, so the wait goes on until the counter has
    // risen. User() is the connection at position 1, so this helper expects its client to be the
    // sole one connected.
    EXPECT_TRUE(
        PumpUntil([&] { return CounterOf(User(), &IFtpUser::get_BytesTransferred) > 0; }, kWaitMs));
    return stalled;
  }

  // Sends bytes over a passive STOR or APPE (command) and returns the closing reply.
  std::string StorePassive(LineClient& client, const std::string& command, std::string_view bytes) {
    // PASV has to come before the store command, because without a data connection the command is
    // answered with kCannotOpen.
    LoopbackPeer data = OpenPassive(client);
    EXPECT_EQ(client.Command(command), kPassiveOpen);
    EXPECT_TRUE(data.Send(bytes, kWaitMs));
    // Closing the data end is what tells the server that the file is complete. The closing reply
    // is sent after that, so reading it before the close would wait for nothing.
    data.Close();
    return client.ReadLine();
  }

  // A passive RETR of name: the bytes received; the closing reply in closing.
  std::string RetrievePassive(LineClient& client, const std::string& name,
                              std::string* closing = nullptr) {
    LoopbackPeer data = OpenPassive(client);
    EXPECT_EQ(client.Command("RETR " + name), kPassiveOpen);
    // The data is drained before the control line is read, since the transfer cannot finish while
    // the data end leaves bytes unread that do not fit in the socket buffers.
    std::string received = ReadToEnd(data);
    // The closing reply is read even when the caller does not ask for it. Left unread, it would be
    // taken for the answer to the client's next command.
    const std::string reply = client.ReadLine();
    if (closing != nullptr) *closing = reply;
    return received;
  }

  // The local path, in the form in which TransferFinished reports it. The user object's current
  // filename uses the path as the client sees it instead, such as /f.txt.
  std::string FullPath(const std::string& name) const { return PathOf(name).string(); }
};

TEST_F(TransferCommands, TypeLooksAtTheFirstLetterOnly) {
  struct Case {
    const char* command;
    const char* reply;
    bool isAscii;  // the mode afterwards
  };
  // The rows share one connection and their order matters. A refused row must leave the mode of
  // the row before it: "TYPE L 7" follows an ASCII row and stays ASCII, while "TYPE X" and the
  // bare "TYPE" follow binary rows and stay binary.
  constexpr Case kCases[] = {
      {"TYPE A", "200 Type set to ASCII\r\n", true},
      {"TYPE I", "200 Type set to IMAGE (binary)\r\n", false},
      {"TYPE e", "200 Type set to ASCII\r\n", true},
      {"TYPE L 7", "504 TYPE not recognized. Use ASCII, IMAGE, BINARY or L8\r\n", true},
      {"TYPE b", "200 Type set to IMAGE (binary)\r\n", false},
      {"TYPE a N", "200 Type set to ASCII\r\n", true},
      {"TYPE L8", "200 Type set to IMAGE (binary)\r\n", false},
      {"TYPE X", "504 TYPE not recognized. Use ASCII, IMAGE, BINARY or L8\r\n", false},
      {"TYPE   A", "200 Type set to ASCII\r\n", true},
      {"TYPE l 8", "200 Type set to IMAGE (binary)\r\n", false},
      {"TYPE", "501 Syntax error -  need more arguments\r\n", false},
  };
  auto client = ConnectLoggedIn();
  EXPECT_FALSE(Control()->transferMode.asciiMode);  // a new connection transfers images
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(client->Command(c.command), c.reply);
    EXPECT_EQ(Control()->transferMode.asciiMode, c.isAscii);
  }
}

// In ASCII mode a lone LF goes out as CR LF, while an existing CR LF is not doubled and the tab is
// left alone. The 7 bytes of the file therefore arrive as 8. Image mode, the default, sends the 7
// bytes unchanged.
TEST_F(TransferCommands, ModeDecidesWhatARetrievalSends) {
  WriteFileBytes(PathOf("text.txt"), "a\tb\r\nc\n");
  auto client = ConnectLoggedIn();
  EXPECT_EQ(RetrievePassive(*client, "text.txt"), "a\tb\r\nc\n");
  EXPECT_EQ(client->Command("TYPE A"), "200 Type set to ASCII\r\n");
  EXPECT_EQ(RetrievePassive(*client, "text.txt"), "a\tb\r\nc\r\n");
}

TEST_F(TransferCommands, EveryCommandNeedsALoginAndMostAnArgument) {
  // Built by hand because ConnectLoggedIn would already have logged in. The greeting has to be
  // read first, or it would be taken for the reply to the first command.
  auto client = std::make_unique<LineClient>(port);
  EXPECT_EQ(client->ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
  for (const char* command : {"TYPE A", "REST 5", "RETR a", "STOR a", "APPE a", "ABOR"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(client->Command(command), "530 Please login with USER and PASS.\r\n");
  }
  EXPECT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
  EXPECT_EQ(client->Command("PASS pw"), "230 User anna logged in.\r\n");
  // "STOR   " shows that an argument of blanks counts as none. ABOR is absent because it takes no
  // argument, and the bare TYPE is covered by the TYPE test.
  for (const char* command : {"REST", "RETR", "STOR   ", "APPE"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(client->Command(command), "501 Syntax error -  need more arguments\r\n");
  }
  // Neither refusal reaches the host: the login and the argument are checked before GetFile or
  // PutFile is raised. The missing file "a" shows that the refused STOR and APPE did not create it
  // either.
  EXPECT_TRUE(events.Entries("GetFile").empty());
  EXPECT_TRUE(events.Entries("PutFile").empty());
  EXPECT_FALSE(std::filesystem::exists(PathOf("a")));
}

// The number is read like strtoll does it: leading blanks and a sign are accepted, reading stops
// at the first other character, and no digits give 0. So " +12x" gives 12, and a value too large
// stops at 2^63 - 1. A negative number is echoed as it is, although a transfer later treats it as
// no offset.
TEST_F(TransferCommands, RestReadsASignedSixtyFourBitNumber) {
  struct Case {
    const char* argument;
    const char* shown;
  };
  constexpr Case kCases[] = {
      {"100", "100"},
      {"abc", "0"},
      {"-5", "-5"},
      {" +12x", "12"},
      {"5000000000", "5000000000"},
      {"99999999999999999999", "9223372036854775807"},
  };
  auto client = ConnectLoggedIn();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(client->Command(std::string("REST ") + c.argument),
              std::string("350 Restarting at ") + c.shown +
                  " - send STORE or RETRIEVE to initiate transfer\r\n");
  }
}

// The offset belongs to the command that follows REST, with NOOP as the exception. PASV clears it
// too, so a client has to send PASV first and REST after it, as the rows that expect 100 do.
TEST_F(TransferCommands, OnlyNoopKeepsTheRestartOffsetForTheRetrieval) {
  const std::string content = PatternBytes(1000);
  WriteFileBytes(PathOf("f.bin"), content);
  struct Case {
    const char* name;
    std::vector<const char*> steps;  // "PASV" opens the data end; others are sent as they are
    // The index in content of the first byte expected. For the row past the end it is 1000, the
    // size of the content, where substr still succeeds and gives an empty string.
    std::size_t start;
  };
  const Case kCases[] = {
      {"REST then RETR", {"PASV", "REST 100"}, 100},
      {"NOOP in between keeps it", {"PASV", "REST 100", "NOOP"}, 100},
      {"PWD in between clears it", {"PASV", "REST 100", "PWD"}, 0},
      {"PASV in between clears it", {"REST 100", "PASV"}, 0},
      {"negative counts as none", {"PASV", "REST -7"}, 0},
      {"past the end sends nothing", {"PASV", "REST 2000"}, 1000},
  };
  auto client = ConnectLoggedIn();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Declared outside the loop over the steps so that the data end stays open until RETR, and
    // inside the loop over the rows because a data connection serves one transfer.
    LoopbackPeer data;
    for (const char* step : c.steps) {
      // PASV goes through OpenPassive because its reply holds the port that the data end must
      // connect to.
      if (std::string_view(step) == "PASV") {
        data = OpenPassive(*client);
      } else {
        // The content of the reply does not matter here, but it must be read so that the next
        // Command gets its own answer.
        EXPECT_FALSE(client->Command(step).empty());
      }
    }
    EXPECT_EQ(client->Command("RETR f.bin"), kPassiveOpen);
    EXPECT_EQ(ReadToEnd(data), content.substr(c.start));
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
  }
}

TEST_F(TransferCommands, CompletedRetrievalIsReportedAfterItsClosingReply) {
  std::filesystem::create_directory(PathOf("sub"));
  const std::string content = PatternBytes(10000);
  WriteFileBytes(PathOf("sub/a.bin"), content);
  // With DebugMode on, the replies reach the host as Debug events. The test uses them both to look
  // at the user object at the moment of the 150 and to place the 226 in the log.
  engine->DebugMode = 1;
  // What the user object shows when the transfer starts (150) and when the host hears
  // of its end.
  std::string stateAtStart;
  std::string stateInsideEvent;
  events.onDebug = [&](IFtpUser* user, const std::string& text) {
    if (text.starts_with("150"))
      stateAtStart = std::to_string(StateOf(user)) + "|" + CurrentFilenameOf(user);
  };
  events.onTransferFinished = [&](IFtpUser* user) {
    stateInsideEvent = std::to_string(StateOf(user)) + "|" + CurrentFilenameOf(user);
  };
  auto client = ConnectLoggedIn();
  ASSERT_EQ(client->Command("REST abc"),
            "350 Restarting at 0 - send STORE or RETRIEVE to initiate transfer\r\n");
  (void)client->Command("PASV");  // the first data connection is replaced by the second
  LoopbackPeer data = OpenPassive(*client);
  // The detour through ".." separates two names: the user object shows the resolved /sub/a.bin,
  // while GetFile hands the host the argument just as the client typed it.
  ASSERT_EQ(client->Command("RETR /sub/../sub/a.bin"), kPassiveOpen);
  EXPECT_EQ(stateAtStart, "2|/sub/a.bin");
  EXPECT_EQ(ReadToEnd(data), content);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);

  // The fields after the path are the direction, 1 for a retrieval and 0 for a store, and the
  // success flag. That flag is a VARIANT_BOOL, so true is recorded as -1 and false as 0.
  const std::string finished = "TransferFinished:" + FullPath("sub/a.bin") + "|1|-1";
  EXPECT_EQ(events.Entries("TransferFinished"), std::vector<std::string>{finished});
  // For an entry that is not in the log this gives the size of the log, which is larger than any
  // real position. A missing 226 line therefore fails the comparison below instead of passing it.
  const auto positionOf = [&](const std::string& entry) {
    return std::find(events.log.begin(), events.log.end(), entry) - events.log.begin();
  };
  EXPECT_LT(positionOf("Debug:226 Transfer complete."), positionOf(finished));
  EXPECT_EQ(stateInsideEvent, "1|");  // the user object is up to date when the host hears
  EXPECT_EQ(events.Entries("GetFile:"), std::vector<std::string>{"GetFile:/sub/../sub/a.bin"});
  // The counters take the client's side: what a client retrieves counts as received, and what it
  // stores counts as sent.
  EXPECT_EQ(CounterOf(User(), &IFtpUser::get_BytesReceived), 10000);
  EXPECT_EQ(CounterOf(User(), &IFtpUser::get_BytesSent), 0);
  EXPECT_EQ(CounterOf(User(), &IFtpUser::get_BytesTransferred), 10000);
  // The control connection keeps a state of its own beside the user object's, and both must be
  // back at connected. A state left at receiving would keep later commands from being served.
  EXPECT_EQ(Control()->login.userState, FtpStateConnected);
  EXPECT_FALSE(Control()->dataChannel.passiveMode);
  // The data connection served its one transfer.
  EXPECT_EQ(client->Command("RETR sub/a.bin"), kCannotOpen);
}

// The order is GetFile, then the check of the file, then the host's refusal. GetFile has to come
// first because the host may name another file, so it is heard three times here even though two of
// the names cannot be retrieved. A directory is answered like a missing file.
TEST_F(TransferCommands, RetrievalChecksTheFileBeforeTheHostsRefusal) {
  std::filesystem::create_directory(PathOf("dir"));
  WriteFileBytes(PathOf("there.txt"), "x");
  events.onGetFile = [](IFtpUser*, BSTR*, VARIANT_BOOL* cancel, BSTR*) { *cancel = VARIANT_TRUE; };
  auto client = ConnectLoggedIn();
  // The blanks before the name are dropped and the one inside it is kept, as the reply shows.
  EXPECT_EQ(client->Command("RETR   no such.txt"),
            "550 no such.txt: No such file or directory.\r\n");
  EXPECT_EQ(client->Command("RETR dir"), "550 dir: No such file or directory.\r\n");
  EXPECT_EQ(client->Command("RETR there.txt"), kAccessDenied);
  EXPECT_EQ(events.Entries("GetFile").size(), 3u);
}

TEST_F(TransferCommands, HostRefusesWithOrWithoutItsOwnReply) {
  WriteFileBytes(PathOf("keep.txt"), "0123456789");
  struct Case {
    const char* command;
    const char* message;  // nullptr: none
    std::string_view reply;
  };
  const Case kCases[] = {
      {"RETR keep.txt", "450 Not now", "450 Not now\r\n"},
      {"RETR keep.txt", nullptr, kAccessDenied},
      {"STOR keep.txt", "452 Full", "452 Full\r\n"},
      {"STOR keep.txt", nullptr, kAccessDenied},
      {"APPE new.txt", nullptr, kAccessDenied},
  };
  // The hook below captures this variable by reference, so setting it before each command changes
  // what both events answer without installing them again.
  const char* message = nullptr;
  const auto refuse = [&](IFtpUser*, BSTR*, VARIANT_BOOL* cancel, BSTR* text) {
    *cancel = 1;  // any non-zero value cancels
    if (message != nullptr) ReplaceString(text, message);
  };
  events.onGetFile = refuse;
  events.onPutFile = refuse;
  auto client = ConnectLoggedIn();
  // One data connection is enough for all rows, because a refusal does not use it up.
  LoopbackPeer data = OpenPassive(*client);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    message = c.message;
    EXPECT_EQ(client->Command(c.command), c.reply);
  }
  // A refused store touches no file, and the data connection waits for the next command.
  EXPECT_EQ(ReadFileBytes(PathOf("keep.txt")), "0123456789");
  // An accepted APPE creates a missing file before it even looks for a data connection, so this
  // shows that the host's refusal is acted on before that step.
  EXPECT_FALSE(std::filesystem::exists(PathOf("new.txt")));
  EXPECT_NE(Control()->dataConn, nullptr);
  EXPECT_EQ(StateOf(User()), FtpStateConnected);
}

// The hosts' names are resolved from the server's root like a client's: "given.txt" and
// "/stored.txt" both end up directly in it. TransferFinished then reports the file really used,
// not the one asked for.
TEST_F(TransferCommands, HostMayNameAnotherFile) {
  WriteFileBytes(PathOf("asked.txt"), "asked");
  WriteFileBytes(PathOf("given.txt"), "given");
  events.onGetFile = [](IFtpUser*, BSTR* filename, VARIANT_BOOL*, BSTR*) {
    ReplaceString(filename, "given.txt");
  };
  events.onPutFile = [](IFtpUser*, BSTR* filename, VARIANT_BOOL*, BSTR*) {
    ReplaceString(filename, "/stored.txt");
  };
  auto client = ConnectLoggedIn();
  EXPECT_EQ(RetrievePassive(*client, "asked.txt"), "given");
  EXPECT_EQ(StorePassive(*client, "STOR wanted.txt", "abc"), kTransferComplete);
  EXPECT_EQ(ReadFileBytes(PathOf("stored.txt")), "abc");
  EXPECT_FALSE(std::filesystem::exists(PathOf("wanted.txt")));
  EXPECT_EQ(events.Entries("TransferFinished"),
            (std::vector<std::string>{"TransferFinished:" + FullPath("given.txt") + "|1|-1",
                                      "TransferFinished:" + FullPath("stored.txt") + "|0|-1"}));
}

TEST_F(TransferCommands, NamesAboveTheRootAreRefused) {
  // Built from the root directory's own name, because the target lies in the parent directory,
  // where other entries may exist.
  const std::string escaped = Root().filename().string() + "-escaped";
  auto client = ConnectLoggedIn();
  // With a data connection open, kAccessDenied cannot be a side effect of having none, and a store
  // that was wrongly let through would show itself with a 150.
  LoopbackPeer data = OpenPassive(*client);
  // The third command climbs in two steps: /a/.. is still the root, and the next ".." leaves it.
  // The fourth puts the dots in quotes, which must not hide them. The first element is wrapped in
  // std::string because all elements of the list must have the same type.
  for (const std::string& command : {std::string("RETR ../../etc/passwd"), "STOR ../" + escaped,
                                     "APPE /a/../../" + escaped, "RETR \"..\"/" + escaped}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(client->Command(command), kAccessDenied);
  }
  EXPECT_FALSE(std::filesystem::exists(Root().parent_path() / escaped));
}

TEST_F(TransferCommands, RetrievalWithoutDataConnectionLeavesTheStateAsItWas) {
  WriteFileBytes(PathOf("a.txt"), "a");
  auto client = ConnectLoggedIn();
  // No PASV or PORT came before this, so the retrieval passes the checks on the file and then
  // fails for want of a data connection.
  EXPECT_EQ(client->Command("RETR a.txt"), kCannotOpen);
  // Both states are looked at because the gate depends on this one: left at receiving, it would
  // hold back every command except ABOR and QUIT, with no transfer left to end.
  EXPECT_EQ(Control()->login.userState, FtpStateConnected);
  EXPECT_EQ(StateOf(User()), FtpStateConnected);
  EXPECT_EQ(CurrentFilenameOf(User()), "");
  // The gate stays open.
  EXPECT_EQ(Noop(*client), kNoopReply);
  EXPECT_EQ(RetrievePassive(*client, "a.txt"), "a");
}

TEST_F(TransferCommands, RestartAndAppendPrepareTheFileBeforeLookingForTheDataConnection) {
  WriteFileBytes(PathOf("s.txt"), "0123456789");
  WriteFileBytes(PathOf("r.txt"), "0123456789");
  WriteFileBytes(PathOf("a.txt"), "0123456789");
  auto client = ConnectLoggedIn();
  // A store that replaces the file never began: the old content stays.
  EXPECT_EQ(client->Command("STOR s.txt"), kCannotOpen);
  EXPECT_EQ(ReadFileBytes(PathOf("s.txt")), "0123456789");
  EXPECT_EQ(client->Command("REST 3"),
            "350 Restarting at 3 - send STORE or RETRIEVE to initiate transfer\r\n");
  // The file is cut at the restart offset before the data connection is looked for, so the failed
  // command still shortens 10 bytes to "012". A plain STOR differs: the old content stays until a
  // new one is complete.
  EXPECT_EQ(client->Command("STOR r.txt"), kCannotOpen);
  EXPECT_EQ(ReadFileBytes(PathOf("r.txt")), "012");
  EXPECT_EQ(client->Command("APPE a.txt"), kCannotOpen);
  EXPECT_EQ(ReadFileBytes(PathOf("a.txt")), "0123456789");
  EXPECT_EQ(client->Command("APPE made.txt"), kCannotOpen);
  EXPECT_TRUE(std::filesystem::exists(PathOf("made.txt")));
  // No store runs, and the user object does not claim one.
  EXPECT_EQ(StateOf(User()), FtpStateConnected);
  EXPECT_EQ(CurrentFilenameOf(User()), "");
  EXPECT_TRUE(events.Entries("TransferFinished").empty());
}

// Each row runs a complete store of "abc" on one shared connection. An offset cuts or extends the
// file to that length before the new bytes are added: with REST 5, "0123456789" becomes "01234"
// and then "01234abc".
TEST_F(TransferCommands, StoreWritesWhatTheClientSends) {
  struct Case {
    const char* name;
    const char* initial;  // nullptr: no file
    const char* rest;     // nullptr: no REST
    const char* command;
    std::string expected;
  };
  const Case kCases[] = {
      {"STOR replaces the content", "0123456789", nullptr, "STOR", "abc"},
      {"STOR after REST keeps the head", "0123456789", "5", "STOR", "01234abc"},
      {"REST past the end fills with zeros", "0123456789", "12", "STOR",
       std::string("0123456789\0\0abc", 15)},
      {"negative REST counts as none", "0123456789", "-3", "STOR", "abc"},
      {"STOR makes a missing file", nullptr, nullptr, "STOR", "abc"},
      {"APPE appends", "0123456789", nullptr, "APPE", "0123456789abc"},
      {"APPE makes a missing file", nullptr, nullptr, "APPE", "abc"},
  };
  auto client = ConnectLoggedIn();
  LONG sent = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row starts without the result of the one before. Removing a file that does not exist is
    // no error.
    std::filesystem::remove(PathOf("f.txt"));
    if (c.initial != nullptr) WriteFileBytes(PathOf("f.txt"), c.initial);
    // PASV goes before REST, since the other order would clear the offset.
    LoopbackPeer data = OpenPassive(*client);
    if (c.rest != nullptr) {
      EXPECT_FALSE(client->Command(std::string("REST ") + c.rest).empty());
    }
    EXPECT_EQ(client->Command(std::string(c.command) + " f.txt"), kPassiveOpen);
    // No data has been sent yet and the data end is open, so the store cannot have finished and
    // its state can be read without a race.
    EXPECT_EQ(StateOf(User()), FtpStateSending);
    EXPECT_EQ(CurrentFilenameOf(User()), "/f.txt");
    EXPECT_TRUE(data.Send("abc", kWaitMs));
    data.Close();
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
    // The closing reply promises that the file is in place: it is read right after the reply, with
    // no further waiting.
    EXPECT_EQ(ReadFileBytes(PathOf("f.txt")), c.expected);
    // The counter adds up over the connection and counts the bytes sent, not the size of the file.
    // Even the row that leaves 15 bytes on disk adds 3, and the seven rows end at 21.
    sent += 3;
    EXPECT_EQ(CounterOf(User(), &IFtpUser::get_BytesSent), sent);
    EXPECT_EQ(StateOf(User()), FtpStateConnected);
  }
  EXPECT_EQ(CounterOf(User(), &IFtpUser::get_BytesReceived), 0);
  const std::vector<std::string> finished = events.Entries("TransferFinished");
  ASSERT_EQ(finished.size(), std::size(kCases));
  for (const std::string& entry : finished) {
    EXPECT_EQ(entry, "TransferFinished:" + FullPath("f.txt") + "|0|-1");
  }
}

TEST_F(TransferCommands, EachTransferCountsOnItsOwnSideAndAListingOnNeither) {
  WriteFileBytes(PathOf("a.bin"), PatternBytes(300));
  auto client = ConnectLoggedIn();
  // Both counters are checked together each time, so that bytes booked on the wrong side show at
  // once.
  const auto expectCounters = [&](LONG received, LONG sent) {
    EXPECT_EQ(CounterOf(User(), &IFtpUser::get_BytesReceived), received);
    EXPECT_EQ(CounterOf(User(), &IFtpUser::get_BytesSent), sent);
  };

  LoopbackPeer data = OpenPassive(*client);
  ASSERT_EQ(client->Command("RETR a.bin"), kPassiveOpen);
  EXPECT_EQ(ReadToEnd(data).size(), 300u);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  expectCounters(300, 0);

  // A listing's bytes reach no counter, neither now nor with the next transfer.
  data = OpenPassive(*client);
  ASSERT_EQ(client->Command("LIST"), kPassiveOpen);
  EXPECT_FALSE(ReadToEnd(data).empty());
  EXPECT_EQ(client->ReadLine(), "226 Listing complete.\r\n");
  expectCounters(300, 0);

  data = OpenPassive(*client);
  ASSERT_EQ(client->Command("STOR b.bin"), kPassiveOpen);
  EXPECT_TRUE(data.Send("abcd", kWaitMs));
  data.Close();
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  // The total stays at 300 received and only the 4 new bytes are added as sent. Bytes of the
  // listing that had merely been held back would appear here.
  expectCounters(300, 4);
  EXPECT_EQ(events.Entries("TransferFinished"),
            (std::vector<std::string>{"TransferFinished:" + FullPath("a.bin") + "|1|-1",
                                      "TransferFinished:" + FullPath("b.bin") + "|0|-1"}));
}

// The offset counts bytes of the file on disk, not of the converted text on the wire, and CR LF
// from the client is stored as LF. In the last row the 3 bytes kept are "ab" and a CR. The
// client's CR LF adds an LF, which completes the pair again and gives "ab\r\nxy".
TEST_F(TransferCommands, AsciiStoreRestartsAtTheFilePosition) {
  struct Case {
    const char* name;
    std::string_view initial;
    const char* rest;
    std::string_view sent;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"after a line", "ab\ncd\n", "3", "xy\r\n", "ab\nxy\n"},
      {"tabs count as the bytes they are", "\t\tb\ncd", "3", "Z\r\n", "\t\tbZ\n"},
      {"inside a CR LF of the file", "ab\r\ncd\r\n", "3", "\r\nxy", "ab\r\nxy"},
  };
  auto client = ConnectLoggedIn();
  EXPECT_EQ(client->Command("TYPE A"), "200 Type set to ASCII\r\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(PathOf("t.txt"), c.initial);
    LoopbackPeer data = OpenPassive(*client);
    EXPECT_FALSE(client->Command(std::string("REST ") + c.rest).empty());
    EXPECT_EQ(client->Command("STOR t.txt"), kPassiveOpen);
    EXPECT_TRUE(data.Send(c.sent, kWaitMs));
    data.Close();
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
    EXPECT_EQ(ReadFileBytes(PathOf("t.txt")), c.expected);
  }
}

TEST_F(TransferCommands, OffsetsAndSizesPastFourGibibytes) {
  const std::filesystem::path big = PathOf("big.bin");
  std::ofstream(big, std::ios::binary).close();
  // The size is 4294967496 bytes. The pattern fills the last 100 of them, from kFourGiB + 100 on,
  // so a wrong offset would deliver zeros or a different length.
  std::filesystem::resize_file(big, kFourGiB + 200);  // sparse
  const std::string tail = PatternBytes(100);
  WriteFileAt(big, kFourGiB + 100, tail);
  auto client = ConnectLoggedIn();

  LoopbackPeer data = OpenPassive(*client);
  // This is kFourGiB + 100, where the pattern begins.
  EXPECT_EQ(client->Command("REST 4294967396"),
            "350 Restarting at 4294967396 - send STORE or RETRIEVE to initiate transfer\r\n");
  EXPECT_EQ(client->Command("RETR big.bin"), kPassiveOpen);
  EXPECT_EQ(ReadToEnd(data), tail);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  // The host's 32-bit property stops at its bound instead of wrapping.
  EXPECT_EQ(CounterOf(User(), &IFtpUser::get_BytesTransferred), 2147483647);
  // Only the 100 bytes that went over the wire count as received. BytesTransferred is at its limit
  // after the same 100 bytes because it includes the restart offset.
  EXPECT_EQ(CounterOf(User(), &IFtpUser::get_BytesReceived), 100);

  data = OpenPassive(*client);
  // This is kFourGiB + 5. The store cuts the file there and adds 3 bytes, which gives the size of
  // kFourGiB + 8 checked below: five zeros of the old content, then "abc".
  EXPECT_FALSE(client->Command("REST 4294967301").empty());
  EXPECT_EQ(client->Command("STOR big.bin"), kPassiveOpen);
  EXPECT_TRUE(data.Send("abc", kWaitMs));
  data.Close();
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  EXPECT_EQ(std::filesystem::file_size(big), kFourGiB + 8);
  // The length is given explicitly because the string begins with zero bytes, at which a plain
  // literal would end.
  EXPECT_EQ(ReadFileAt(big, kFourGiB, 8), std::string("\0\0\0\0\0abc", 8));

  EXPECT_EQ(StorePassive(*client, "APPE big.bin", "de"), kTransferComplete);
  EXPECT_EQ(std::filesystem::file_size(big), kFourGiB + 10);
  // Reading from the restart point shows "abc" of the store and "de" of the append side by side,
  // so the append began at the true end of the file.
  EXPECT_EQ(ReadFileAt(big, kFourGiB + 5, 5), "abcde");
}

TEST_F(TransferCommands, DuringARetrievalOnlyAborAndQuitAreServed) {
  Stalled stalled = StartStalledRetrieval();
  LineClient& client = *stalled.client;
  EXPECT_EQ(Control()->login.userState, FtpStateReceiving);
  EXPECT_EQ(StateOf(User()), FtpStateReceiving);
  EXPECT_EQ(CurrentFilenameOf(User()), "/big.bin");
  // Sent without waiting for answers, because none may come. The silence and the unchanged mode
  // together show that the commands were not carried out, rather than carried out without a reply.
  ASSERT_TRUE(client.Send("PWD\r\nNOOP\r\nTYPE A\r\n"));
  EXPECT_EQ(client.Collect(300), "");
  EXPECT_FALSE(Control()->transferMode.asciiMode);

  EXPECT_EQ(client.Command("ABOR"),
            "426 Data connection closed. File transfer big.bin aborted.\r\n");
  // Aborting a running transfer gives two replies, the 426 that names the file and then this one.
  // Both have to be read to keep later replies in step.
  EXPECT_EQ(client.ReadLine(), kAbortedOk);
  // The data end sees the connection close before the whole file has arrived, so the abort cut the
  // transfer short and did not wait for its end.
  EXPECT_TRUE(ReadToEnd(stalled.data).size() < kStallingFileBytes);
  EXPECT_EQ(events.Entries("TransferFinished"),
            std::vector<std::string>{"TransferFinished:" + FullPath("big.bin") + "|1|0"});
  EXPECT_EQ(StateOf(User()), FtpStateConnected);
  EXPECT_EQ(CurrentFilenameOf(User()), "");
  // Bytes that left before the abort still count.
  EXPECT_GT(CounterOf(User(), &IFtpUser::get_BytesReceived), 0);
  // This is the first line after the abort, so the three commands held back earlier were discarded
  // and not kept for later. Otherwise the reply to PWD would be read here.
  EXPECT_EQ(Noop(client), kNoopReply);
  EXPECT_FALSE(Control()->transferMode.transferAborted);
}

TEST_F(TransferCommands, QuitDuringARetrievalEndsItAsFailed) {
  Stalled stalled = StartStalledRetrieval();
  EXPECT_EQ(stalled.client->Command("QUIT"), "221 Goodbye.\r\n");
  EXPECT_TRUE(stalled.client->WaitForClose());
  // Waiting until no live object is left comes before the look at the log, so that the end of the
  // connection has run its course when the events are compared.
  EXPECT_TRUE(WaitForLiveCount(0));
  EXPECT_EQ(events.Entries("TransferFinished"),
            std::vector<std::string>{"TransferFinished:" + FullPath("big.bin") + "|1|0"});
}

TEST_F(TransferCommands, ClientClosingTheControlConnectionEndsTheTransferAsFailed) {
  Stalled stalled = StartStalledRetrieval();
  // Destroying the client closes its socket without a QUIT. The data end is kept, so that the last
  // check can show the engine closing that side as well.
  stalled.client.reset();
  EXPECT_TRUE(WaitForLiveCount(0));
  EXPECT_EQ(events.Entries("TransferFinished"),
            std::vector<std::string>{"TransferFinished:" + FullPath("big.bin") + "|1|0"});
  EXPECT_TRUE(stalled.data.WaitForClose(kWaitMs));
}

TEST_F(TransferCommands, StoreLeavesTheControlConnectionServed) {
  auto client = ConnectLoggedIn();
  LoopbackPeer data = OpenPassive(*client);
  EXPECT_EQ(client->Command("STOR up.txt"), kPassiveOpen);
  EXPECT_TRUE(data.Send("part one ", kWaitMs));
  // A store leaves the gate open, unlike a retrieval. The control connection's own state stays at
  // connected for that reason, and only the user object shows sending.
  EXPECT_EQ(Noop(*client), kNoopReply);
  EXPECT_EQ(Control()->login.userState, FtpStateConnected);
  EXPECT_EQ(StateOf(User()), FtpStateSending);
  EXPECT_TRUE(data.Send("part two", kWaitMs));
  data.Close();
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  EXPECT_EQ(ReadFileBytes(PathOf("up.txt")), "part one part two");
}

// The same break has two outcomes. On a passive connection the retrieval is reported as incomplete
// with a success flag of 0; on an active one it ends with the normal closing reply and -1,
// although the file was not fully sent.
TEST_F(TransferCommands, BrokenOffRetrievalFailsWhenPassiveAndCountsWhenActive) {
  struct Case {
    bool isPassive;
    std::string_view closing;
    const char* successful;
  };
  constexpr Case kCases[] = {
      {true, kTransferIncomplete, "0"},
      {false, kTransferComplete, "-1"},
  };
  std::ofstream(PathOf("big.bin"), std::ios::binary).close();
  std::filesystem::resize_file(PathOf("big.bin"), kStallingFileBytes);
  auto client = ConnectLoggedIn();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.isPassive ? "passive" : "active");
    // Cleared for each row, because the check below compares the complete list of finished
    // transfers.
    events.log.clear();
    LoopbackListener listener;
    LoopbackPeer data;
    if (c.isPassive) {
      data = OpenPassive(*client);
      EXPECT_EQ(client->Command("RETR big.bin"), kPassiveOpen);
    } else {
      ASSERT_TRUE(PrepareActive(*client, listener));
      EXPECT_EQ(client->Command("RETR big.bin"), kActiveOpen);
      // With PORT the server connects to the client, and it does so for the transfer command, so
      // the data end can be accepted only after RETR was sent.
      data = listener.Accept(kWaitMs);
      ASSERT_TRUE(data.IsOpen());
    }
    // Waits until some of the file has arrived, so that the reset hits a transfer under way and
    // not one that is still connecting.
    EXPECT_TRUE(PumpUntil([&] { return !data.ReadSome(0).empty(); }, kWaitMs));
    data.Reset();
    EXPECT_EQ(client->ReadLine(), c.closing);
    EXPECT_EQ(
        events.Entries("TransferFinished"),
        std::vector<std::string>{"TransferFinished:" + FullPath("big.bin") + "|1|" + c.successful});
    EXPECT_EQ(Noop(*client), kNoopReply);
  }
}

// The blocks limit the lifetime of the clients: the first connection's sockets are closed before
// the store begins.
TEST_F(TransferCommands, FileLostUnderATransferEndsItAsFailed) {
  {
    SCOPED_TRACE("retrieval");
    Stalled stalled = StartStalledRetrieval();
    // The file goes while the transfer is stalled. Draining the data end then lets the engine move
    // on to parts it has not read yet, where the loss must show.
    std::filesystem::remove(PathOf("big.bin"));
    (void)ReadToEnd(stalled.data);
    EXPECT_EQ(stalled.client->ReadLine(), kTransferIncomplete);
  }
  {
    SCOPED_TRACE("store");
    auto client = ConnectLoggedIn();
    LoopbackPeer data = OpenPassive(*client);
    EXPECT_EQ(client->Command("STOR gone.txt"), kPassiveOpen);
    // The file being written is the store's temporary, the one entry besides big.bin.
    for (const auto& entry : std::filesystem::directory_iterator(Root())) {
      if (entry.path().filename() != "big.bin") std::filesystem::remove(entry.path());
    }
    // The data end is not closed before the reply is read, so the failure comes from writing the
    // bytes and not from the end of the data.
    EXPECT_TRUE(data.Send("abc", kWaitMs));
    EXPECT_EQ(client->ReadLine(), kTransferIncomplete);
    // The target name appears only when a store completes, so a failed one leaves nothing under
    // it.
    EXPECT_FALSE(std::filesystem::exists(PathOf("gone.txt")));
  }
  EXPECT_EQ(events.Entries("TransferFinished"),
            (std::vector<std::string>{"TransferFinished:" + FullPath("big.bin") + "|1|0",
                                      "TransferFinished:" + FullPath("gone.txt") + "|0|0"}));
}

TEST_F(TransferCommands, AborWithoutTransferAnswersOnce) {
  auto client = ConnectLoggedIn();
  EXPECT_EQ(client->Command("ABOR"), "426 Data connection closed. File transfer was aborted.\r\n");
  // One reply only: the 226 that follows the 426 after a real abort must not come when there was
  // nothing to abort.
  EXPECT_EQ(client->Collect(200), "");
}

TEST_F(TransferCommands, AborEndsAStoreWhoseClientNeverConnects) {
  auto client = ConnectLoggedIn();
  // The port is announced, but nobody connects to it. The listening socket is enough for STOR to
  // be answered with 150, so the store waits for a client and ABOR has to end that wait.
  EXPECT_NE(PassivePort(client->Command("PASV")), 0);
  EXPECT_EQ(client->Command("STOR never.txt"), kPassiveOpen);
  EXPECT_EQ(client->Command("ABOR"),
            "426 Data connection closed. File transfer never.txt aborted.\r\n");
  EXPECT_EQ(client->ReadLine(), kAbortedOk);
  EXPECT_EQ(events.Entries("TransferFinished"),
            std::vector<std::string>{"TransferFinished:" + FullPath("never.txt") + "|0|0"});
  EXPECT_EQ(Control()->dataConn, nullptr);
  EXPECT_EQ(StateOf(User()), FtpStateConnected);
}

TEST_F(TransferCommands, AborNamesTheFileAsTheClientGaveItNeverALocalPath) {
  std::filesystem::create_directory(PathOf("sub"));
  std::ofstream(PathOf("sub/big.bin"), std::ios::binary).close();
  // The size keeps both retrievals running until ABOR arrives, since the data end reads nothing.
  // The stores run on by themselves because their data end sends nothing and stays open.
  std::filesystem::resize_file(PathOf("sub/big.bin"), kStallingFileBytes);
  // The host stores elsewhere than the client asked; the client still hears its own name.
  events.onPutFile = [](IFtpUser*, BSTR* filename, VARIANT_BOOL*, BSTR*) {
    ReplaceString(filename, "/sub/stored.txt");
  };
  struct Case {
    const char* command;
    const char* named;  // as ABOR's 426 should name it
  };
  // The name comes back without the blanks before it but otherwise untouched: "..", inner blanks
  // and backslashes stay as they were typed.
  constexpr Case kCases[] = {
      {"RETR sub/../sub/big.bin", "sub/../sub/big.bin"},
      {"RETR   /sub/big.bin", "/sub/big.bin"},
      {"STOR up load.txt", "up load.txt"},
      {"APPE \\sub\\more.txt", "\\sub\\more.txt"},
  };
  auto client = ConnectLoggedIn();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    LoopbackPeer data = OpenPassive(*client);
    EXPECT_EQ(client->Command(c.command), kPassiveOpen);
    const std::string aborted = client->Command("ABOR");
    EXPECT_EQ(aborted, std::string("426 Data connection closed. File transfer ") + c.named +
                           " aborted.\r\n");
    // Checked apart from the exact text, so that a local path in the reply is reported as such.
    EXPECT_EQ(aborted.find(Root().string()), std::string::npos);
    EXPECT_EQ(client->ReadLine(), kAbortedOk);
  }
}

TEST_F(TransferCommands, UserObjectAbortTransferEndsTheTransferIncomplete) {
  Stalled stalled = StartStalledRetrieval();
  // Called by the host, the abort gives the client a single line, the same as for a broken
  // transfer, and neither the 426 nor the 226 of ABOR.
  EXPECT_EQ(User()->AbortTransfer(), S_OK);
  EXPECT_EQ(stalled.client->ReadLine(), kTransferIncomplete);
  EXPECT_EQ(events.Entries("TransferFinished"),
            std::vector<std::string>{"TransferFinished:" + FullPath("big.bin") + "|1|0"});
  EXPECT_EQ(Noop(*stalled.client), kNoopReply);

  // A data connection without a transfer is dropped without TransferFinished; without
  // one nothing happens at all.
  LoopbackPeer data = OpenPassive(*stalled.client);
  EXPECT_EQ(User()->AbortTransfer(), S_OK);
  // The client is told even though no transfer was running, because a data connection was dropped.
  // The next call finds none and stays silent, which the empty Collect shows.
  EXPECT_EQ(stalled.client->ReadLine(), kTransferIncomplete);
  EXPECT_EQ(Control()->dataConn, nullptr);
  EXPECT_EQ(User()->AbortTransfer(), S_OK);
  EXPECT_EQ(stalled.client->Collect(200), "");
  EXPECT_EQ(events.Entries("TransferFinished").size(), 1u);
}

TEST_F(TransferCommands, PassiveClientLeavingBeforeAnyTransferIsDroppedWithoutAReply) {
  auto client = ConnectLoggedIn();
  LoopbackPeer data = OpenPassive(*client);
  // The client's connection has taken the place of the listening socket.
  EXPECT_TRUE(PumpUntil(
      [&] {
        // Fetched anew on each turn of the loop, because the engine replaces or drops the object
        // while messages are pumped. The client's connect can succeed before the engine has
        // accepted it, so the close below must wait for this.
        const transfer::DataConnection* const dataConnection =
            transfer::DataConnectionOf(*Control());
        return dataConnection != nullptr && !dataConnection->isListening;
      },
      kWaitMs));
  data.Close();
  // The object itself has to go, not just its socket, or the next transfer command would find a
  // dead data connection.
  EXPECT_TRUE(PumpUntil([&] { return transfer::DataConnectionOf(*Control()) == nullptr; }, kWaitMs));
  EXPECT_TRUE(events.Entries("TransferFinished").empty());
  // No closing reply was queued for a transfer that never began: the next line the
  // client reads answers its next command.
  EXPECT_EQ(client->Command("RETR x"), "550 x: No such file or directory.\r\n");
}

TEST_F(TransferCommands, CurrentFilenameOfAFileOutsideTheRootIsItsLocalPath) {
  // A sibling of the root and not a directory inside it, so its files have no path below the root
  // that could be shown.
  const std::filesystem::path outside = Root().string() + "-elsewhere";
  // create_directory returns false for a directory that is already there, so remains of an earlier
  // run stop the test here.
  ASSERT_TRUE(std::filesystem::create_directory(outside));
  std::filesystem::create_directory(PathOf("pub"));
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  // The variants own these strings, and VariantClear frees them once the folder was added.
  source.bstrVal = com::Utf8ToBstr("\\");
  VARIANT destination;
  VariantInit(&destination);
  destination.vt = VT_BSTR;
  destination.bstrVal = com::Utf8ToBstr(outside.string());
  const com::BString name = com::BString::FromUtf8("ext");
  IVirtualFolder* folder = nullptr;
  ASSERT_EQ(engine->virtualFolders->Add(name.Get(), source, destination, &folder), S_OK);
  // Add hands out a reference that the caller has to release; kept, it would leave an object
  // behind at the end of the test.
  if (folder != nullptr) folder->Release();
  (void)VariantClear(&source);
  (void)VariantClear(&destination);

  struct Case {
    const char* argument;
    std::string shown;
  };
  const Case kCases[] = {
      {"pub/in.txt", "/pub/in.txt"},
      {"/ext/out.txt", (outside / "out.txt").string()},
  };
  auto client = ConnectLoggedIn();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    LoopbackPeer data = OpenPassive(*client);
    EXPECT_EQ(client->Command(std::string("STOR ") + c.argument), kPassiveOpen);
    EXPECT_EQ(CurrentFilenameOf(User()), c.shown);
    // Closing without sending anything is a valid store of an empty file, so the reply reports a
    // complete transfer.
    data.Close();
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "out.txt"));
  // The directory lies beside the root, so the test has to remove it itself.
  std::filesystem::remove_all(outside);
}

// Where a host ends the connection; each row is one way.
enum class KillPoint { InGetFile, InPutFile, InOpeningReply, InClosingReply, InTransferFinished };

// Each row kills the connection at a later point of a transfer. TransferFinished is heard only
// when the kill comes from inside it: at the 226 the event is still ahead, and it must not be
// raised once the connection has ended.
TEST_F(TransferCommands, HostEndingTheConnectionInsideAnEventStopsEverything) {
  struct Case {
    const char* name;
    KillPoint point;
    const char* command;
    bool isFinishedHeard;
  };
  constexpr Case kCases[] = {
      {"Kill in GetFile", KillPoint::InGetFile, "RETR a.txt", false},
      {"Kill in PutFile", KillPoint::InPutFile, "STOR b.txt", false},
      {"Kill in the Debug of 150", KillPoint::InOpeningReply, "RETR a.txt", false},
      {"Kill in the Debug of 226", KillPoint::InClosingReply, "RETR a.txt", false},
      {"Kill in TransferFinished", KillPoint::InTransferFinished, "RETR a.txt", true},
  };
  WriteFileBytes(PathOf("a.txt"), "abc");
  engine->DebugMode = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new object clears the log and all hooks at once, so that no row sees events or hooks of
    // another.
    events = TransferEvents();
    const auto kill = [](IFtpUser* user) { EXPECT_EQ(user->Kill(), S_OK); };
    switch (c.point) {
      case KillPoint::InGetFile:
        events.onGetFile = [&](IFtpUser* user, BSTR*, VARIANT_BOOL*, BSTR*) { kill(user); };
        break;
      case KillPoint::InPutFile:
        events.onPutFile = [&](IFtpUser* user, BSTR*, VARIANT_BOOL*, BSTR*) { kill(user); };
        break;
      case KillPoint::InOpeningReply:
      case KillPoint::InClosingReply: {
        const char* code = c.point == KillPoint::InOpeningReply ? "150" : "226";
        // Copies its values because code lives only inside this case block, while the hook runs
        // later, when the command is carried out.
        events.onDebug = [=](IFtpUser* user, const std::string& text) {
          if (text.starts_with(code)) kill(user);
        };
        break;
      }
      case KillPoint::InTransferFinished:
        events.onTransferFinished = kill;
        break;
    }
    auto client = ConnectLoggedIn();
    LoopbackPeer data = OpenPassive(*client);
    // Sent without reading a reply: depending on the row, the connection ends before or after the
    // 150, so the one thing all rows share is the close.
    ASSERT_TRUE(client->Send(std::string(c.command) + "\r\n"));
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_TRUE(WaitForLiveCount(0));
    EXPECT_EQ(events.Entries("TransferFinished").size(), c.isFinishedHeard ? 1u : 0u);
    EXPECT_EQ(events.Entries("UserLogout").size(), 1u);
    // A kill inside PutFile must also stop the store itself, so not even an empty file may appear.
    EXPECT_FALSE(std::filesystem::exists(PathOf("b.txt")));
    // The hooks hold references to variables of this row, so they are dropped before those go out
    // of scope.
    events = TransferEvents();
  }
}

TEST_F(TransferCommands, CommandsRunInsideTransferFinishedAreServed) {
  WriteFileBytes(PathOf("a.txt"), "abc");
  engine->DebugMode = 1;
  auto client = ConnectLoggedIn();
  bool isAnsweredInsideEvent = false;
  events.onTransferFinished = [&](IFtpUser*) {
    // A host that pumps messages here lets the client's next command run.
    EXPECT_TRUE(client->Send("NOOP\r\n"));
    // The inner loop watches the log and reads nothing from the client. The 226 is still unread at
    // this point, and the test needs both lines in their order afterwards.
    isAnsweredInsideEvent = PumpUntil(
        [&] { return !events.Entries("Debug:200 NOOP command successful").empty(); }, kWaitMs);
  };
  // Active, so that the transfer ends in a notification of its own, never inside RETR.
  LoopbackListener listener;
  ASSERT_TRUE(PrepareActive(*client, listener));
  EXPECT_EQ(client->Command("RETR a.txt"), kActiveOpen);
  LoopbackPeer data = listener.Accept(kWaitMs);
  EXPECT_EQ(ReadToEnd(data), "abc");
  // The 226 was sent before the event was raised, so it comes first even though the NOOP was
  // served while the event was still running.
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  EXPECT_EQ(client->ReadLine(), kNoopReply);
  EXPECT_TRUE(isAnsweredInsideEvent);
}

}  // namespace
}  // namespace ondrel::test::transfers
