// tests/host/ftpd_e2e_test.cpp: ondrel-ftpd serving real clients over loopback. A Python
// ftplib client lists and fetches from an anonymous read-only server and is refused every
// change; accounts log in to their own directories while wrong names and passwords are
// refused and no password reaches the output; options reach the server (greeting text,
// announced address, virtual folder, idle time-out); SIGINT, SIGTERM and SIGHUP stop the
// server, log out its clients, remove a waiting listing's file and exit 0. Credentials
// reach the client through its environment.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/accounts.h"
#include "tests/host/ftpd_process.h"
#include "tests/host/raw_control.h"
#include "tests/support/loopback_peer.h"

namespace {

namespace fs = std::filesystem;
using ondrel::test::Command;
using ondrel::test::kReplyWaitMs;
using ondrel::test::LoopbackPeer;
using ondrel::test::ReadReply;

class FtpdEndToEndTest : public ondrel::test::FtpdServingTest {
 protected:
  void SetUp() override {
    FtpdServingTest::SetUp();
    if (HasFatalFailure()) return;
    ondrel::test::WriteFile(root_ / "pub" / "b.txt", "bravo\n");
  }
};

constexpr char kReadOnlyClient[] = R"(
import ftplib, io, sys
ftp = ftplib.FTP(timeout=10)
ftp.connect('127.0.0.1', int(sys.argv[1]))
print('login', ftp.login())
print('nlst', sorted(ftp.nlst()))
data = io.BytesIO()
ftp.retrbinary('RETR a.txt', data.write)
print('retr', data.getvalue())
print('cwd', ftp.cwd('pub'))
# Commands without a data connection, so that each refusal is the only reply.
for command in ['MKD new', 'DELE b.txt', 'RMD /pub', 'STOR c.txt', 'APPE b.txt', 'RNFR b.txt',
                'RNTO c.txt']:
    try:
        print(command, ftp.sendcmd(command))
    except ftplib.error_perm as error:
        print(command, error)
print('quit', ftp.quit())
)";

TEST_F(FtpdEndToEndTest, AnonymousReadOnlyServerListsAndServesButRefusesEveryChange) {
  if (!ondrel::test::HasPython()) GTEST_SKIP() << "python3 is not installed";
  const std::uint16_t port = ondrel::test::StartOnFreePort(
      &ftpd_, {"--root", root_.string(), "--anonymous", "--read-only"});
  ASSERT_NE(port, 0) << ftpd_.Errors();

  const ondrel::test::ClientResult client = ondrel::test::RunPythonClient(kReadOnlyClient, port);
  ASSERT_TRUE(client.hasExited);
  EXPECT_EQ(client.exitCode, 0) << client.output;
  EXPECT_EQ(client.output,
            "login 230 User anonymous logged in.\n"
            "nlst ['a.txt', 'pub/']\n"  // directories with a slash
            "retr b'alpha\\n'\n"
            "cwd 250 CWD command successful.\n"
            "MKD new 550 Read-only server.\n"
            "DELE b.txt 550 Read-only server.\n"
            "RMD /pub 550 Read-only server.\n"
            "STOR c.txt 550 Read-only server.\n"
            "APPE b.txt 550 Read-only server.\n"
            "RNFR b.txt 350 Command OK - waiting for name\n"
            "RNTO c.txt 550 Read-only server.\n"
            "quit 221 Goodbye.\n");
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);

  // The tree is as it was.
  EXPECT_TRUE(fs::exists(root_ / "pub" / "b.txt"));
  EXPECT_EQ(fs::file_size(root_ / "pub" / "b.txt"), 6u);
  EXPECT_FALSE(fs::exists(root_ / "pub" / "new"));
  EXPECT_FALSE(fs::exists(root_ / "pub" / "c.txt"));

  // One line per event, in order.
  const std::string& log = ftpd_.Output();
  const std::string kLines[] = {
      "ondrel-ftpd: listening on port " + std::to_string(port) + "\n",
      " 127.0.0.1 anonymous: logged in anonymously\n",
      " 127.0.0.1 anonymous: retrieved " + (root_ / "a.txt").string() + ", 6 bytes in ",
      " 127.0.0.1 anonymous: changed directory to /pub/\n",
      " 127.0.0.1 anonymous: refused mkdir " + (root_ / "pub" / "new").string() + " (read-only)\n",
      " 127.0.0.1 anonymous: refused delete b.txt (read-only)\n",
      " 127.0.0.1 anonymous: refused rmdir " + (root_ / "pub").string() + " (read-only)\n",
      " 127.0.0.1 anonymous: refused store c.txt (read-only)\n",
      " 127.0.0.1 anonymous: refused store b.txt (read-only)\n",
      " 127.0.0.1 anonymous: refused rename /pub/b.txt to /pub/c.txt (read-only)\n",
      " 127.0.0.1 anonymous: logged out\n",
  };
  std::size_t at = 0;
  for (const std::string& line : kLines) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n"
                                        << log;
    at = found + line.size();
  }
  EXPECT_EQ(ftpd_.Errors(), "");
}

constexpr char kAccountsClient[] = R"(
import ftplib, os, sys
port = int(sys.argv[1])
def attempt(label, user, password):
    ftp = ftplib.FTP(timeout=10)
    ftp.connect('127.0.0.1', port)
    try:
        print(label, ftp.login(user, password))
        print(label, sorted(ftp.nlst()))
        print(label, ftp.quit())
    except ftplib.error_perm as error:
        print(label, error)
        ftp.close()
attempt('alice', 'alice', os.environ['ALICE_PASSWORD'])
attempt('bob', 'bob', os.environ['BOB_PASSWORD'])
attempt('alice-with-bobs', 'alice', os.environ['BOB_PASSWORD'])
attempt('mallory', 'mallory', os.environ['ALICE_PASSWORD'])
attempt('anonymous', 'anonymous', 'guest@')
)";

TEST_F(FtpdEndToEndTest, AccountsLogInToTheirOwnDirectoriesAndNoPasswordIsPrinted) {
  if (!ondrel::test::HasPython()) GTEST_SKIP() << "python3 is not installed";
  const std::string alicePassword = "Al1ce-Pass";
  const std::string bobPassword = "B0b-Pass";
  const fs::path aliceHome = Temp() / "alice:home";  // a colon in DIR is kept
  const fs::path bobHome = Temp() / "bob";
  fs::create_directories(aliceHome);
  fs::create_directories(bobHome);
  ondrel::test::WriteFile(aliceHome / "alice.txt", "a");
  ondrel::test::WriteFile(bobHome / "bob.txt", "b");
  const fs::path users = Temp() / "users";
  ondrel::test::WriteFile(
      users, "# the test's accounts\nbob:" + ondrel::host::HashPassword(bobPassword) + ":" +
                 bobHome.string() + "\n");

  const std::uint16_t port = ondrel::test::StartOnFreePort(
      &ftpd_, {"--debug", "-r", root_.string(), "-u",
               "alice:" + alicePassword + ":" + aliceHome.string(), "--users", users.string()});
  ASSERT_NE(port, 0) << ftpd_.Errors();
  const ondrel::test::ClientResult client = ondrel::test::RunPythonClient(
      kAccountsClient, port, {"ALICE_PASSWORD=" + alicePassword, "BOB_PASSWORD=" + bobPassword});
  ASSERT_TRUE(client.hasExited);
  EXPECT_EQ(client.exitCode, 0) << client.output;
  EXPECT_EQ(client.output,
            "alice 230 User alice logged in.\n"
            "alice ['alice.txt']\n"
            "alice 221 Goodbye.\n"
            "bob 230 User bob logged in.\n"
            "bob ['bob.txt']\n"
            "bob 221 Goodbye.\n"
            "alice-with-bobs 530 Login incorrect\n"
            "mallory 530 Login incorrect\n"
            "anonymous 530 Login incorrect\n");
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);

  const std::string everything = ftpd_.Output() + ftpd_.Errors();
  EXPECT_NE(ftpd_.Output().find(" 127.0.0.1 alice: logged in\n"), std::string::npos);
  EXPECT_NE(ftpd_.Output().find(" 127.0.0.1 mallory: login refused\n"), std::string::npos);
  EXPECT_NE(ftpd_.Errors().find(" alice: PASS\n"), std::string::npos);  // the trace is on
  EXPECT_EQ(everything.find(alicePassword), std::string::npos) << everything;
  EXPECT_EQ(everything.find(bobPassword), std::string::npos) << everything;
}

TEST_F(FtpdEndToEndTest, OptionsReachTheServer) {
  const fs::path store = Temp() / "store";
  fs::create_directories(store);
  ondrel::test::WriteFile(store / "stored.txt", "s");
  const std::uint16_t port = ondrel::test::StartOnFreePort(
      &ftpd_, {"-q", "-a", "-r", root_.string(), "--reply", "11=220-Welcome\\n220 to the test",
               "--pasv-address", "192.0.2.7", "--virtual", "data=/=" + store.string(), "-t", "1"});
  ASSERT_NE(port, 0) << ftpd_.Errors();

  LoopbackPeer peer = LoopbackPeer::Connect(port, kReplyWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  EXPECT_EQ(ReadReply(peer), "220-Welcome\r\n220 to the test\r\n");
  EXPECT_EQ(Command(peer, "USER anonymous"), "331 Password required for anonymous.\r\n");
  EXPECT_EQ(Command(peer, "PASS guest@"), "230 User anonymous logged in.\r\n");
  // The announced address is only read, never connected to.
  EXPECT_TRUE(Command(peer, "PASV").starts_with("227 Entering Passive Mode (192,0,2,7,"));
  // /data exists only as the virtual folder.
  EXPECT_EQ(Command(peer, "CWD /data"), "250 CWD command successful.\r\n");
  EXPECT_EQ(Command(peer, "CWD /nodata"), "550 /nodata: No such file or directory.\r\n");
  // With a time-out of one second the idle client is sent away.
  EXPECT_TRUE(peer.WaitForClose(kReplyWaitMs));
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
}

TEST_F(FtpdEndToEndTest, StopSignalsEndTheServerAndItsClientsWithExitZero) {
  for (const int stopSignal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(stopSignal);
    const std::uint16_t port = ondrel::test::StartOnFreePort(&ftpd_, {"-a", "-r", root_.string()});
    ASSERT_NE(port, 0) << ftpd_.Errors();
    LoopbackPeer peer = ondrel::test::ConnectAndLogIn(port, "ftp", "x");
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(ftpd_.WaitForOutput(" ftp: logged in anonymously\n"));

    EXPECT_EQ(ftpd_.Stop(stopSignal), 0);
    EXPECT_TRUE(ftpd_.Output().ends_with(" 127.0.0.1 ftp: logged out\n")) << ftpd_.Output();
    EXPECT_TRUE(peer.WaitForClose(kReplyWaitMs));
  }
}

// The names of the listing files in directory.
std::vector<std::string> ListingFilesIn(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("Ondrel")) names.push_back(std::move(name));
  }
  return names;
}

TEST_F(FtpdEndToEndTest, AHangUpEndsAWaitingListingAndLeavesNoFileBehind) {
  const fs::path temporaries = Temp() / "tmp";
  fs::create_directories(temporaries);
  std::uint16_t port = 0;
  {
    // The program takes its temporary directory from its environment at start.
    const char* before = std::getenv("TMPDIR");
    const std::optional<std::string> saved =
        before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    setenv("TMPDIR", temporaries.c_str(), 1);
    port = ondrel::test::StartOnFreePort(&ftpd_, {"-a", "-r", root_.string()});
    if (saved.has_value()) {
      setenv("TMPDIR", saved->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ASSERT_NE(port, 0) << ftpd_.Errors();
  LoopbackPeer peer = ondrel::test::ConnectAndLogIn(port, "ftp", "x");
  ASSERT_TRUE(peer.IsOpen());
  EXPECT_EQ(Command(peer, "PASV").substr(0, 4), "227 ");
  // No data connection comes, so the listing waits with its file made.
  EXPECT_EQ(Command(peer, "LIST"), "150 Data connection open for PASV transfer.\r\n");
  EXPECT_EQ(ListingFilesIn(temporaries).size(), 1u);

  EXPECT_EQ(ftpd_.Stop(SIGHUP), 0);
  EXPECT_TRUE(peer.WaitForClose(kReplyWaitMs));
  EXPECT_EQ(ListingFilesIn(temporaries), std::vector<std::string>{});
}

}  // namespace
