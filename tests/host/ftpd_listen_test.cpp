// tests/host/ftpd_listen_test.cpp: where ondrel-ftpd listens and what it answers: --port 0
// and the real port in the listening line, with one worker and with several (whose port
// must stay one the workers' Port property can name), --listen 127.0.0.1 serving this
// machine alone (and announced by PASV), an address of no interface refused with exit 1, and the
// extension commands on by default and off with --no-extensions. Runs build/bin/ondrel-ftpd.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/host/ftpd_process.h"
#include "tests/host/raw_control.h"
#include "tests/support/address_probe.h"
#include "tests/support/loopback_peer.h"

namespace {

using ondrel::test::Command;
using ondrel::test::FtpdProcess;
using ondrel::test::LoopbackPeer;

using FtpdListenTest = ondrel::test::FtpdServingTest;

TEST_F(FtpdListenTest, PortZeroListensOnAFreePortAndPrintsIt) {
  for (const char* workers : {"1", "3"}) {
    SCOPED_TRACE(workers);
    FtpdProcess ftpd;
    ASSERT_TRUE(ftpd.Start({"-q", "-a", "-r", root_.string(), "-p", "0", "--workers", workers}));
    const std::uint16_t port = ftpd.WaitForListeningPort();
    ASSERT_NE(port, 0) << ftpd.Errors();
    EXPECT_EQ(ftpd.Output(), "ondrel-ftpd: listening on port " + std::to_string(port) + "\n");
    if (std::string(workers) != "1") {
      EXPECT_LE(port, 32767);  // the workers' Port can name it
    }
    LoopbackPeer peer = ondrel::test::ConnectAndLogIn(port, "ftp", "x");
    ASSERT_TRUE(peer.IsOpen());
    EXPECT_EQ(Command(peer, "QUIT"), "221 Goodbye.\r\n");
    EXPECT_EQ(ftpd.Stop(SIGTERM), 0);
  }
}

TEST_F(FtpdListenTest, ListenOnLoopbackServesThisMachineAlone) {
  // Two workers, so the port is shared at the one address too.
  ASSERT_TRUE(ftpd_.Start(
      {"-q", "-a", "-r", root_.string(), "-p", "0", "--listen", "127.0.0.1", "--workers", "2"}));
  const std::uint16_t port = ftpd_.WaitForListeningPort();
  ASSERT_NE(port, 0) << ftpd_.Errors();
  EXPECT_EQ(ftpd_.Output(),
            "ondrel-ftpd: listening on port " + std::to_string(port) + " at 127.0.0.1\n");
  LoopbackPeer peer = ondrel::test::ConnectAndLogIn(port, "ftp", "x");
  ASSERT_TRUE(peer.IsOpen());
  // Passive replies announce the one address the server can be reached at.
  EXPECT_TRUE(Command(peer, "PASV").starts_with("227 Entering Passive Mode (127,0,0,1,"));
  EXPECT_FALSE(ondrel::test::ConnectsTo("127.0.0.2", port));
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
}

TEST_F(FtpdListenTest, AnAddressOfNoInterfaceIsRefusedWithExitOne) {
  for (const char* workers : {"1", "2"}) {
    SCOPED_TRACE(workers);
    FtpdProcess ftpd;
    ASSERT_TRUE(ftpd.Start({"-q", "-a", "-r", root_.string(), "-p", "0", "--listen", "192.0.2.7",
                            "--workers", workers}));
    EXPECT_EQ(ftpd.WaitForExit(), 1);
    EXPECT_EQ(ftpd.Errors(), "ondrel-ftpd: cannot listen on 192.0.2.7 port 0\n");
    EXPECT_EQ(ftpd.Output(), "");
  }
}

TEST_F(FtpdListenTest, TheExtensionCommandsAreOnUnlessTurnedOff) {
  // XCWD, the extensions' alias of CWD, stands for all of them.
  struct Case {
    std::vector<std::string> extra;
    const char* reply;
  };
  const Case kCases[] = {
      {{}, "250 CWD command successful.\r\n"},
      {{"--no-extensions"}, "500 'XCWD pub': command not understood.\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    std::vector<std::string> arguments = {"-q", "-a", "-r", root_.string(), "--workers", "1"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    FtpdProcess ftpd;
    const std::uint16_t port = ondrel::test::StartOnFreePort(&ftpd, arguments);
    ASSERT_NE(port, 0) << ftpd.Errors();
    LoopbackPeer peer = ondrel::test::ConnectAndLogIn(port, "ftp", "x");
    ASSERT_TRUE(peer.IsOpen());
    EXPECT_EQ(Command(peer, "XCWD pub"), c.reply);
    EXPECT_EQ(ftpd.Stop(SIGTERM), 0);
  }
}

}  // namespace
