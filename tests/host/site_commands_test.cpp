// tests/host/site_commands_test.cpp: the SITE commands of ondrel-ftpd. The octal modes
// CHMOD takes as a table; then the program itself over a raw control connection: CHMOD
// changes the mode of what lies below the root and nothing outside it (a climb, a
// symbolic link out), refuses bad modes and, on a read-only server, everything; HELP names
// what is carried out, any other SITE command is not understood, and no SITE command
// leaves a second reply behind.
#include "host/site_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/ftpd_process.h"
#include "tests/host/raw_control.h"
#include "tests/support/loopback_peer.h"

namespace {

namespace fs = std::filesystem;
using ondrel::test::Command;
using ondrel::test::LoopbackPeer;

TEST(ParseChmodMode, TakesOctalPermissionBitsOnly) {
  struct Case {
    const char* text;
    int expected;  // -1: refused
  };
  constexpr Case kCases[] = {
      {"644", 0644}, {"0755", 0755},     {"777", 0777},
      {"0", 0},      {"00000644", 0644}, {"7", 07},
      {"4755", -1},  {"2755", -1},       {"1777", -1},
      {"1000", -1},  {"8", -1},          {"64a", -1},
      {"", -1},      {"-644", -1},       {"+x", -1},
      {"u+x", -1},   {"0x1ff", -1},      {"77777777777777777777777", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<unsigned> got = ondrel::host::ParseChmodMode(c.text);
    if (c.expected < 0) {
      EXPECT_FALSE(got.has_value());
    } else {
      EXPECT_EQ(got, std::optional<unsigned>(static_cast<unsigned>(c.expected)));
    }
  }
}

unsigned ModeOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 01000000;  // no mode at all
  return status.st_mode & 07777;
}

class SiteCommandsTest : public ondrel::test::FtpdServingTest {
 protected:
  void SetUp() override {
    FtpdServingTest::SetUp();
    if (HasFatalFailure()) return;
    ondrel::test::WriteFile(root_ / "my file.txt", "blank\n");
    ondrel::test::WriteFile(Temp() / "outside.txt", "not served\n");
    fs::create_symlink(Temp() / "outside.txt", root_ / "escape");
    fs::create_symlink("a.txt", root_ / "inside");
    for (const fs::path& path : {root_ / "a.txt", root_ / "my file.txt", Temp() / "outside.txt"}) {
      ::chmod(path.c_str(), 0644);
    }
    ::chmod((root_ / "pub").c_str(), 0755);
  }

  // Starts an anonymous server on root_ with extra arguments and logs a raw client in.
  LoopbackPeer StartAndLogIn(const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"-a", "-r", root_.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const std::uint16_t port = ondrel::test::StartOnFreePort(&ftpd_, arguments);
    EXPECT_NE(port, 0) << ftpd_.Errors();
    return ondrel::test::ConnectAndLogIn(port, "anonymous", "guest@");
  }
};

TEST_F(SiteCommandsTest, ChmodChangesModesBelowTheRootOnly) {
  LoopbackPeer peer = StartAndLogIn({});
  ASSERT_TRUE(peer.IsOpen());
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"SITE CHMOD 600 a.txt", "200 SITE CHMOD command successful.\r\n"},
      {"SITE chmod 0700 /pub", "200 SITE CHMOD command successful.\r\n"},
      {"SITE CHMOD  640   my file.txt", "200 SITE CHMOD command successful.\r\n"},
      {"SITE CHMOD 4755 a.txt", "501 SITE CHMOD: the mode must be octal, 0 to 777.\r\n"},
      {"SITE CHMOD 1777 pub", "501 SITE CHMOD: the mode must be octal, 0 to 777.\r\n"},
      {"SITE CHMOD u+x a.txt", "501 SITE CHMOD: the mode must be octal, 0 to 777.\r\n"},
      {"SITE CHMOD 644", "501 Usage: SITE CHMOD <octal mode> <path>\r\n"},
      {"SITE CHMOD", "501 Usage: SITE CHMOD <octal mode> <path>\r\n"},
      {"SITE CHMOD 644 missing", "550 missing: No such file or directory.\r\n"},
      {"SITE CHMOD 666 ../outside.txt", "550 Access denied\r\n"},
      {"SITE CHMOD 666 escape", "550 Access denied\r\n"},  // a link out of the root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Command(peer, c.command), c.reply);
  }
  // Every SITE command had its one reply: the next command gets its own.
  EXPECT_EQ(Command(peer, "NOOP"), "200 NOOP command successful\r\n");
  EXPECT_EQ(ModeOf(root_ / "a.txt"), 0600u);
  EXPECT_EQ(ModeOf(root_ / "pub"), 0700u);
  EXPECT_EQ(ModeOf(root_ / "my file.txt"), 0640u);
  EXPECT_EQ(ModeOf(Temp() / "outside.txt"), 0644u);

  // A link that stays inside the root changes what it leads to.
  EXPECT_EQ(Command(peer, "SITE CHMOD 604 inside"), "200 SITE CHMOD command successful.\r\n");
  EXPECT_EQ(ModeOf(root_ / "a.txt"), 0604u);
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
  EXPECT_NE(ftpd_.Output().find(" anonymous: chmod 600 " + (root_ / "a.txt").string() + "\n"),
            std::string::npos)
      << ftpd_.Output();
  EXPECT_NE(ftpd_.Output().find(" anonymous: refused chmod 666 escape (outside the root)\n"),
            std::string::npos)
      << ftpd_.Output();
}

TEST_F(SiteCommandsTest, AReadOnlyServerRefusesChmod) {
  LoopbackPeer peer = StartAndLogIn({"--read-only"});
  ASSERT_TRUE(peer.IsOpen());
  EXPECT_EQ(Command(peer, "SITE CHMOD 600 a.txt"), "550 Read-only server.\r\n");
  EXPECT_EQ(Command(peer, "SITE CHMOD 4777 a.txt"), "550 Read-only server.\r\n");
  EXPECT_EQ(Command(peer, "NOOP"), "200 NOOP command successful\r\n");
  EXPECT_EQ(ModeOf(root_ / "a.txt"), 0644u);
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
  EXPECT_NE(ftpd_.Output().find(" anonymous: refused chmod 600 a.txt (read-only)\n"),
            std::string::npos)
      << ftpd_.Output();
}

TEST_F(SiteCommandsTest, HelpNamesWhatIsCarriedOutAndNothingElseSucceeds) {
  LoopbackPeer peer = StartAndLogIn({"--read-only"});
  ASSERT_TRUE(peer.IsOpen());
  EXPECT_EQ(Command(peer, "SITE HELP"),
            "214-The following SITE commands are recognized:\r\n"
            " CHMOD <octal mode> <path>\r\n"
            " HELP\r\n"
            "214 End of SITE help.\r\n");
  EXPECT_EQ(Command(peer, "site help"), Command(peer, "SITE HELP"));
  const std::string longWord(300, 'W');
  struct Case {
    std::string command;
    std::string reply;
  };
  const Case cases[] = {
      {"SITE UTIME 20190305102000 a.txt", "500 'SITE UTIME': command not understood.\r\n"},
      {"SITE idle 60", "500 'SITE idle': command not understood.\r\n"},
      {"SITE", "500 'SITE': command not understood.\r\n"},
      {"SITE    ", "500 'SITE': command not understood.\r\n"},
      {"SITE %s%n", "500 'SITE %s%n': command not understood.\r\n"},
      {"SITE CHMODX 644 a.txt", "500 'SITE CHMODX': command not understood.\r\n"},
      {"SITE " + longWord,
       "500 'SITE " + longWord.substr(0, 64) + "': command not understood.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Command(peer, c.command), c.reply);
  }
  EXPECT_EQ(Command(peer, "NOOP"), "200 NOOP command successful\r\n");
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
}

}  // namespace
