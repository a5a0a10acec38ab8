// tests/hostapi/server_hpp_test.cpp: ondrel::Server as a host uses it: a server on an
// ephemeral port of 127.0.0.1 with C++ handlers, driven by a raw client over loopback
// while the test pumps the loop with a deadline.
#include "ondrel/server.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/line_client.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace {

namespace fs = std::filesystem;
using ondrel::test::kWaitMs;
using ondrel::test::LineClient;
using ondrel::test::LoopbackPeer;

// A served directory of its own, removed afterwards.
class ServedDirectory {
 public:
  // Leaves path_ empty when no directory could be made; SetUp asserts on that, so no test runs
  // against an empty root.
  ServedDirectory() {
    // mkdtemp replaces the six X's in this buffer, so the same string names the created directory
    // afterwards. That is why it needs writable data and its own std::string.
    std::string pattern = (fs::temp_directory_path() / "ondrel-hostapi-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
  }
  ~ServedDirectory() {
    std::error_code ignored;
    // The empty check skips a directory that was never made. The error_code overload reports a
    // filesystem failure in the code instead of throwing it out of a destructor.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }
  void Write(const std::string& name, const std::string& content) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // content is there before a client asks for it.
    std::ofstream(path_ / name, std::ios::binary) << content;
  }

 private:
  fs::path path_;
};

// The port of a 227 reply; the address it names is never used.
int PassivePort(const std::string& reply) {
  // A missing '(' makes open npos, and the search from npos then finds no ')' either, so both
  // cases end in the check below. Zero stands for failure, and callers test for it.
  const std::size_t open = reply.find('(');
  const std::size_t close = reply.find(')', open);
  if (reply.rfind("227", 0) != 0 || open == std::string::npos || close == std::string::npos) return 0;
  std::vector<int> numbers;
  // Reads up to six comma-separated numbers between the parentheses. With "(127,0,0,1,156,64)" the
  // last two give 156 * 256 + 64 = 40000.
  for (std::size_t at = open + 1; at < close && numbers.size() < 6;) {
    int value = 0;
    const auto [end, failure] = std::from_chars(reply.data() + at, reply.data() + close, value);
    if (failure != std::errc()) return 0;
    numbers.push_back(value);
    // from_chars stops at the comma, and the extra one steps over it. After the last number it
    // steps past the ')' instead, which ends the loop.
    at = static_cast<std::size_t>(end - reply.data()) + 1;
  }
  return numbers.size() == 6 ? numbers[4] * 256 + numbers[5] : 0;
}

// Holds a configured but unstarted server. A test attaches its handlers first, then calls
// StartAndConnect, and from there drives the session through client_. Server and client share the
// test's thread, so the server makes progress only while a helper pumps the loop.
class ServerHpp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(served_.Path().empty());
    // The setters return a std::error_code, which is false on success, hence ASSERT_FALSE
    // throughout.
    ASSERT_FALSE(server_.set_root_directory(served_.Path().string()));
    ASSERT_FALSE(server_.set_port(0));
    ASSERT_FALSE(server_.set_listen_address("127.0.0.1"));
  }

  // Starts the server and connects a client that has read the greeting.
  void StartAndConnect() {
    const std::error_code started = server_.start();
    ASSERT_FALSE(started) << started.message();
    // Port 0 was configured, so the port really bound has to be asked for once the server has
    // started.
    ASSERT_GT(server_.listening_port(), 0);
    // The client connects in its constructor and needs a port known only now, which is why the
    // member is optional.
    client_.emplace(static_cast<std::uint16_t>(server_.listening_port()));
    ASSERT_TRUE(client_->IsOpen());
    // The greeting has to be consumed here, or the first Command would take it for its own reply.
    ASSERT_EQ(client_->ReadLine().substr(0, 4), "220 ");
  }

  // Returns the reply to PASS with its line end, so tests can compare it whole. If USER does not
  // get 331, the text "no 331" comes back and fails the caller's comparison readably.
  std::string LogIn(const std::string& name, const std::string& password) {
    if (client_->Command("USER " + name + "\r\n").substr(0, 3) != "331") return "no 331";
    return client_->Command("PASS " + password + "\r\n");
  }

  // Runs a data command over PASV and returns the bytes the data connection carried,
  // pumping the loop until it closed and the final reply came.
  std::string DataCommand(const std::string& line, std::string* finalReply) {
    // The order matters: PASV names the port, the data connection is opened to it, and only then
    // is the command sent. A failure on the way is returned as text in place of the data, and
    // finalReply is left untouched.
    const int port = PassivePort(client_->Command("PASV\r\n"));
    if (port == 0) return "no PASV";
    LoopbackPeer data = LoopbackPeer::Connect(static_cast<std::uint16_t>(port), kWaitMs);
    if (!data.IsOpen()) return "no data connection";
    // Takes just the 150 line. The final reply stays unread until the data connection has ended,
    // when ReadLine collects it.
    const std::string preliminary = client_->Command(line + "\r\n");
    if (preliminary.substr(0, 3) != "150") return "no 150: " + preliminary;
    std::string received;
    (void)PumpUntil(
        [&] {
          // The predicate does the reading itself: each check appends what has arrived, then asks
          // whether the stream has ended, so a transfer of several pieces is gathered while the
          // loop runs.
          received += data.ReadSome(0);
          return data.SawEndOfStream();
        },
        kWaitMs);
    *finalReply = client_->ReadLine();
    return received;
  }

  // Members are destroyed in reverse order: the client first, then the server, and the directory
  // last, so the root exists for as long as the server does.
  ServedDirectory served_;
  ondrel::Server server_;
  std::optional<LineClient> client_;
};

TEST_F(ServerHpp, LoginHandlerAcceptsOneUserAndRefusesAnother) {
  std::vector<std::string> seen;
  server_.on_login([&](ondrel::User& user, ondrel::Login& login) {
    // One entry for each attempt, as name:password@address, so the final comparison also fixes the
    // number and order of the calls.
    seen.push_back(user.name() + ":" + user.password() + "@" + user.address());
    // A handler that returns without calling refuse lets the user in. The refusal text is given
    // without a line end, and the client receives it with one.
    if (user.name() != "alice" || user.password() != "s3cret") login.refuse("530 Not you.");
  });
  StartAndConnect();
  EXPECT_EQ(LogIn("mallory", "s3cret"), "530 Not you.\r\n");
  // The same connection is used for all three attempts, so a refused login must leave the session
  // able to try again.
  EXPECT_EQ(LogIn("alice", "wrong"), "530 Not you.\r\n");
  EXPECT_EQ(LogIn("alice", "s3cret").substr(0, 4), "230 ");
  EXPECT_EQ((std::vector<std::string>{"mallory:s3cret@127.0.0.1", "alice:wrong@127.0.0.1",
                                      "alice:s3cret@127.0.0.1"}),
            seen);
}

TEST_F(ServerHpp, UnsetLoginHandlerRefusesEveryLoginWithTheServersOwnReply) {
  bool isLogoutSeen = false;
  server_.on_logout([&](ondrel::User&) { isLogoutSeen = true; });  // handlers attached, login not
  StartAndConnect();
  EXPECT_EQ(LogIn("anonymous", "guest@"), "530 Login incorrect\r\n");
  // The refused session stays logged out: a command that needs a login gets 530 as well. With no
  // login there is no logout to report either.
  EXPECT_EQ(client_->Command("PWD\r\n").substr(0, 4), "530 ");
  EXPECT_FALSE(isLogoutSeen);
}

TEST_F(ServerHpp, ThrowingLoginHandlerRefusesAndTheServerKeepsServing) {
  server_.on_login([](ondrel::User& user, ondrel::Login&) {
    // The exception must not leave through the loop that the test is pumping. It counts as a
    // refusal with the server's own text, and the next login on the same connection succeeds.
    if (user.name() == "broken") throw std::runtime_error("the account store is down");
  });
  StartAndConnect();
  EXPECT_EQ(LogIn("broken", "x"), "530 Login incorrect\r\n");
  EXPECT_EQ(LogIn("fine", "x").substr(0, 4), "230 ");
}

TEST_F(ServerHpp, GetFileHandlerRewritesTheFilename) {
  // The two contents differ in text and in length (18 and 22 bytes), so both the data and the byte
  // count show which file was sent.
  served_.Write("asked.txt", "the file asked for");
  served_.Write("given.txt", "the file given instead");
  std::vector<std::string> finished;
  // An empty login handler accepts everyone; without one every login would be refused.
  server_.on_login([](ondrel::User&, ondrel::Login&) {});
  server_.on_get_file([](ondrel::User&, ondrel::FileRequest& request) {
    if (request.filename() == "asked.txt") request.set_filename("given.txt");
  });
  server_.on_transfer_finished(
      [&](ondrel::User& user, const std::string& filename, ondrel::Direction direction, bool isDone) {
        // Flattens the typed arguments into one string such as "<filename> received ok 22", where
        // the direction is seen from the client and the number is the user's byte count.
        finished.push_back(filename + (direction == ondrel::Direction::client_received ? " received" : " sent") +
                           (isDone ? " ok " : " failed ") + std::to_string(user.bytes_received()));
      });
  StartAndConnect();
  ASSERT_EQ(LogIn("alice", "x").substr(0, 4), "230 ");
  std::string reply;
  EXPECT_EQ(DataCommand("RETR asked.txt", &reply), "the file given instead");
  EXPECT_EQ(reply.substr(0, 4), "226 ");
  // The 226 may reach the client before the finish handler has run, so the loop is pumped until
  // the record appears.
  ASSERT_TRUE(PumpUntil([&] { return !finished.empty(); }, kWaitMs));
  // Cuts the record at its first space to get the filename and compares only its end, so a leading
  // path is allowed.
  EXPECT_EQ(finished.front().substr(0, finished.front().find(' ')).ends_with("given.txt"), true)
      << finished.front();
  // 22 is the length of "the file given instead", the substituted file; the requested one would
  // have counted 18.
  EXPECT_NE(finished.front().find(" received ok 22"), std::string::npos) << finished.front();
}

TEST_F(ServerHpp, GetFileHandlerRefusalIsTheReply) {
  served_.Write("secret.txt", "no");
  server_.on_login([](ondrel::User&, ondrel::Login&) {});
  server_.on_get_file([](ondrel::User&, ondrel::FileRequest& request) { request.refuse("550 Not today."); });
  StartAndConnect();
  ASSERT_EQ(LogIn("alice", "x").substr(0, 4), "230 ");
  // DataCommand does not fit here because it expects a 150. The passive port is opened but never
  // connected to, and the refusal comes as the direct reply to RETR.
  ASSERT_NE(PassivePort(client_->Command("PASV\r\n")), 0);
  EXPECT_EQ(client_->Command("RETR secret.txt\r\n"), "550 Not today.\r\n");
}

TEST_F(ServerHpp, DirItemHandlerHidesAnEntry) {
  served_.Write("visible.txt", "a");
  served_.Write("hidden.txt", "b");
  server_.on_login([](ondrel::User&, ondrel::Login&) {});
  server_.on_dir_item([](ondrel::User&, ondrel::DirItem& item) {
    // The handler is given the text of the listing line, so it searches for the name within it
    // instead of comparing the whole.
    if (item.line().find("hidden") != std::string::npos) item.hide();
  });
  StartAndConnect();
  ASSERT_EQ(LogIn("alice", "x").substr(0, 4), "230 ");
  std::string reply;
  const std::string listing = DataCommand("NLST", &reply);
  EXPECT_EQ(reply.substr(0, 4), "226 ");
  // The visible entry must be there too, otherwise an empty listing would pass the check for the
  // hidden one.
  EXPECT_NE(listing.find("visible.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("hidden"), std::string::npos) << listing;
}

TEST_F(ServerHpp, UserObjectSendsTextAndKills) {
  // The "230-" form marks a line with more to follow, so the text precedes the server's own
  // closing "230 " line. Command reads one line, and the second is read separately below.
  server_.on_login([](ondrel::User& user, ondrel::Login&) { user.send_text("230-Welcome, " + user.name() + "."); });
  server_.on_site_command([](ondrel::User& user, ondrel::Command& command) {
    // For a SITE line, command() is the word after SITE.
    if (command.command() == "BYE") {
      command.cancel();
      (void)user.kill();
    }
  });
  StartAndConnect();
  EXPECT_EQ(LogIn("alice", "x"), "230-Welcome, alice.\r\n");
  EXPECT_EQ(client_->ReadLine().substr(0, 4), "230 ");
  // Sent without waiting for a reply, since the handler cancels the command and closes the
  // connection.
  ASSERT_TRUE(client_->Send("SITE BYE\r\n"));
  EXPECT_TRUE(client_->WaitForClose());
}

// Each refusable event reaches its own handler with its typed arguments, and a refusal's
// message is the reply.
TEST_F(ServerHpp, EveryRefusableEventReachesItsHandler) {
  fs::create_directory(served_.Path() / "kept");
  served_.Write("old.txt", "o");
  std::string seen;
  // The first word of what names the event and goes into the reply: "dele old.txt" is recorded
  // whole and answered with "550 No dele.". FileRequest arguments are passed here as a Decision
  // too, so one helper serves all the handlers.
  const auto refuse = [&](const std::string& what, ondrel::Decision& decision) {
    seen = what;
    decision.refuse("550 No " + what.substr(0, what.find(' ')) + ".");
  };
  server_.on_login([](ondrel::User&, ondrel::Login&) {});
  server_.on_change_dir([&](ondrel::User&, const std::string& d, ondrel::Decision& x) { refuse("cwd " + d, x); });
  server_.on_make_dir([&](ondrel::User&, const std::string& d, ondrel::Decision& x) { refuse("mkd " + d, x); });
  server_.on_remove_dir([&](ondrel::User&, const std::string& d, ondrel::Decision& x) { refuse("rmd " + d, x); });
  server_.on_delete_file([&](ondrel::User&, ondrel::FileRequest& x) { refuse("dele " + x.filename(), x); });
  server_.on_rename_file([&](ondrel::User&, const std::string& from, const std::string& to, ondrel::Decision& x) {
    refuse("rename " + from + " " + to, x);
  });
  server_.on_put_file([&](ondrel::User&, ondrel::FileRequest& x) { refuse("put " + x.filename(), x); });
  StartAndConnect();
  ASSERT_EQ(LogIn("alice", "x").substr(0, 4), "230 ");
  struct Case {
    std::vector<std::string> lines;  // the last one's reply is the refusal
    std::string reply;
    std::string seenStart;           // what the handler saw begins so
  };
  // The directory and rename cases fix only the event's name, leaving open how the path is
  // written. DELE and STOR also fix the filename the handler received.
  const Case cases[] = {
      {{"CWD kept"}, "550 No cwd.\r\n", "cwd "},
      {{"MKD made"}, "550 No mkd.\r\n", "mkd "},
      {{"RMD kept"}, "550 No rmd.\r\n", "rmd "},
      {{"DELE old.txt"}, "550 No dele.\r\n", "dele old.txt"},
      {{"RNFR old.txt", "RNTO new.txt"}, "550 No rename.\r\n", "rename "},
      {{"PASV", "STOR up.txt"}, "550 No put.\r\n", "put up.txt"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a handler that is not called cannot pass on what the previous one
    // recorded.
    seen.clear();
    std::string reply;
    // Each reply overwrites the one before, so after RNFR and RNTO, or PASV and STOR, the reply to
    // the last line is what gets compared.
    for (const std::string& line : c.lines) reply = client_->Command(line + "\r\n");
    EXPECT_EQ(reply, c.reply) << c.lines.back();
    EXPECT_EQ(seen.rfind(c.seenStart, 0), 0u) << c.lines.back() << ": " << seen;
  }
  // A refusal must also prevent the action: what was to be removed or renamed is still there, and
  // what was to be created is not.
  EXPECT_TRUE(fs::exists(served_.Path() / "kept"));
  EXPECT_TRUE(fs::exists(served_.Path() / "old.txt"));
  EXPECT_FALSE(fs::exists(served_.Path() / "made"));
  EXPECT_FALSE(fs::exists(served_.Path() / "up.txt"));
}

TEST_F(ServerHpp, CommandHandlersRewriteAndAnswerLines) {
  server_.on_login([](ondrel::User&, ondrel::Login&) {});
  server_.on_user_command([](ondrel::User&, ondrel::Command& line) {
    // The rewritten line is carried out as NOOP, whose 200 the client receives for its PING.
    if (line.command() == "PING") line.set_command("NOOP");
    if (line.command() == "QUIET") line.cancel();
  });
  server_.on_unrecognized_command([](ondrel::User& user, ondrel::Command& line) {
    // Cancelling keeps the server from adding its own reply; the line's command and parameters can
    // still be read afterwards.
    line.cancel();
    (void)user.send_text("200 " + line.command() + " [" + line.parameters() + "]");
  });
  StartAndConnect();
  ASSERT_EQ(LogIn("alice", "x").substr(0, 4), "230 ");
  EXPECT_EQ(client_->Command("PING\r\n").substr(0, 4), "200 ");
  // The command reaches the handler in upper case, while the parameters arrive as typed.
  EXPECT_EQ(client_->Command("frob a b\r\n"), "200 FROB [a b]\r\n");
  // QUIET is sent without reading. Had it been answered, that line would be the one the next
  // Command returns.
  ASSERT_TRUE(client_->Send("QUIET\r\n"));
  EXPECT_EQ(client_->Command("frob\r\n"), "200 FROB []\r\n");  // nothing came for QUIET
}

// The server's end stops it: a logged-in user leaves with on_logout, and the client sees
// the connection close.
TEST(ServerHppLifetime, DestroyingTheServerLogsOutItsUsers) {
  ServedDirectory served;
  // Declared outside the inner block because the server's destructor still calls the logout
  // handler, which writes here, and because the client must outlive the server to see the close.
  std::vector<std::string> loggedOut;
  std::optional<LineClient> client;
  {
    ondrel::Server server;
    ASSERT_FALSE(server.set_root_directory(served.Path().string()));
    ASSERT_FALSE(server.set_port(0));
    ASSERT_FALSE(server.set_listen_address("127.0.0.1"));
    server.on_login([](ondrel::User&, ondrel::Login&) {});
    server.on_logout([&](ondrel::User& user) { loggedOut.push_back(user.name()); });
    ASSERT_FALSE(server.start());
    client.emplace(static_cast<std::uint16_t>(server.listening_port()));
    ASSERT_EQ(client->ReadLine().substr(0, 4), "220 ");
    ASSERT_EQ(client->Command("USER alice\r\n").substr(0, 4), "331 ");
    ASSERT_EQ(client->Command("PASS x\r\n").substr(0, 4), "230 ");
  }
  // Comparing the whole vector also shows that the logout was reported just once.
  EXPECT_EQ(loggedOut, std::vector<std::string>{"alice"});
  EXPECT_TRUE(client->WaitForClose());
}

TEST(ServerHppProperties, TypedPropertiesRoundTrip) {
  ondrel::Server server;
  EXPECT_FALSE(server.set_port(32767));
  EXPECT_EQ(server.port(), 32767);
  // Refused values leave the setting as it was: after 32768 and -1 the port still reads 32767.
  EXPECT_EQ(server.set_port(32768), std::errc::invalid_argument);  // the server would ignore it
  EXPECT_EQ(server.set_port(-1), std::errc::invalid_argument);
  EXPECT_EQ(server.port(), 32767);
  EXPECT_FALSE(server.set_time_out(std::chrono::seconds(90)));
  EXPECT_EQ(server.time_out(), std::chrono::seconds(90));
  EXPECT_EQ(server.set_time_out(std::chrono::seconds(-1)), std::errc::invalid_argument);
  // The last letter takes two bytes in UTF-8, so reading back an equal string shows that non-ASCII
  // text survives both conversions.
  const std::string utf8Root = "/srv/caf\xC3\xA9";
  EXPECT_FALSE(server.set_root_directory(utf8Root));
  EXPECT_EQ(server.root_directory(), utf8Root);
  // The server would cut a setting longer than 259 bytes and serve another directory.
  const std::string longest = "/" + std::string(258, 'd');
  // One slash and 258 letters make 259 bytes, the longest accepted. One more is refused and leaves
  // the earlier root in place.
  EXPECT_FALSE(server.set_root_directory(longest));
  EXPECT_EQ(server.root_directory(), longest);
  EXPECT_EQ(server.set_root_directory(longest + "d"), std::errc::filename_too_long);
  EXPECT_EQ(server.root_directory(), longest);
  EXPECT_EQ(server.set_listen_address(std::string(260, '1')), std::errc::invalid_argument);
  EXPECT_EQ(server.set_ip(std::string(260, '1')), std::errc::invalid_argument);
  EXPECT_FALSE(server.set_extensions(true));
  EXPECT_TRUE(server.extensions());
  EXPECT_FALSE(server.set_passive_port_min(40000));
  EXPECT_EQ(server.passive_port_min(), 40000);
  // 70000 is beyond any TCP port. This refusal carries an HRESULT in its own category, unlike the
  // std::errc values above, and leaves the maximum at 0.
  const std::error_code refused = server.set_passive_port_max(70000);
  EXPECT_EQ(refused, ondrel::make_error_code_from(E_INVALIDARG));
  EXPECT_EQ(&refused.category(), &ondrel::hresult_category());
  EXPECT_EQ(server.passive_port_max(), 0);
  EXPECT_EQ(server.tls_minimum_version(), 12);
  EXPECT_FALSE(server.version().empty());
  // This server was never started, so it has no listening port.
  EXPECT_EQ(server.listening_port(), 0);
}

TEST(ServerHppProperties, StartThatCannotListenIsAnErrorCode) {
  ondrel::Server server;
  ASSERT_FALSE(server.set_port(0));
  ASSERT_FALSE(server.set_listen_address("192.0.2.1"));  // a documentation address, not this machine's
  // A failed start must leave the object usable: with a local address set, the same server starts
  // below.
  EXPECT_EQ(server.start(), std::errc::io_error);
  EXPECT_EQ(server.listening_port(), 0);
  ASSERT_FALSE(server.set_listen_address("127.0.0.1"));
  EXPECT_FALSE(server.start());
  EXPECT_GT(server.listening_port(), 0);
  EXPECT_FALSE(server.stop());
  EXPECT_EQ(server.listening_port(), 0);
}

TEST(ServerHppLoop, PumpAndLoopFdWrapTheThreadsLoop) {
  EXPECT_GE(ondrel::loop_fd(), 0);
  EXPECT_EQ(ondrel::pump(std::chrono::milliseconds(20)), 0);  // nothing waits
  // The quit is requested before run is entered, so run returns at once with its code instead of
  // blocking.
  ondrel::quit(7);
  EXPECT_EQ(ondrel::run(), 7);
}

// Work posted from another thread runs on the server's thread, in order, from a pump;
// a throwing callback is dropped; a dead loop refuses.
TEST(ServerHppLoop, PostFromAWorkerThreadRunsOnTheServersThread) {
  ondrel::Server server;
  const std::thread::id serverThread = std::this_thread::get_id();
  std::vector<int> ran;
  bool onServerThread = true;
  std::thread worker([&] {
    // Posted ahead of the others, whose arrival then shows that the exception did not stop the
    // loop.
    EXPECT_FALSE(ondrel::post([] { throw std::runtime_error("dropped"); }));
    for (int i = 0; i < 3; ++i) {
      // The counter is captured by value because the loop variable has changed or gone by the time
      // the callback runs.
      EXPECT_FALSE(server.loop().post([&, i] {
        onServerThread = onServerThread && std::this_thread::get_id() == serverThread;
        ran.push_back(i);
      }));
    }
  });
  // Joining before the first pump means all the work is queued before any of it runs, so an empty
  // ran proves that posting executes nothing by itself.
  worker.join();
  EXPECT_TRUE(ran.empty());  // nothing runs until the loop is pumped
  EXPECT_TRUE(PumpUntil([&] { return ran.size() == 3; }, kWaitMs));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onServerThread);

  ondrel::Loop finished;
  // Takes the handle of a thread's loop and lets that thread end. The handle still tests true
  // afterwards, but posting to it reports no_such_process, as an empty Loop does.
  std::thread([&] { finished = ondrel::Loop::current(); }).join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished.post([] {}), std::errc::no_such_process);
  EXPECT_EQ(ondrel::Loop().post([] {}), std::errc::no_such_process);
  EXPECT_EQ(server.loop().post(nullptr), std::errc::invalid_argument);
}

}  // namespace
