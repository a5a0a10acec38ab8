// tests/fs/ftplib_session_test.cpp: a Python ftplib client, run as a child process while
// the test pumps the loop, logs in and works through a tree: it creates, enters,
// renames and removes directories and files while the host refuses some of it. Every
// reply the client prints is compared in full, and so are the host's events and what
// is left on disk. Skipped when python3 is not installed; the child is killed at its
// deadline.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fs/dir_commands_fixture.h"
#include "tests/support/run_program.h"

namespace ondrel::test {
namespace {

constexpr int kClientTimeoutMs = 20000;

// Each step prints the reply ftplib hands back, or the error it raised for a refusal.
constexpr const char* kClientScript = R"(
import ftplib, sys
ftp = ftplib.FTP()
ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=10)
def step(call, *arguments):
    try:
        print(call(*arguments))
    except ftplib.error_perm as refusal:
        print('refused', refusal)
step(ftp.login, 'anna', 'pw')
step(ftp.pwd)
step(ftp.sendcmd, 'MKD pub')
step(ftp.cwd, 'pub')
step(ftp.pwd)
step(ftp.sendcmd, 'XMKD refused')
step(ftp.size, '/docs/report.txt')
step(ftp.rename, '/docs/report.txt', 'report.txt')
step(ftp.rename, '/docs/keep.txt', 'report.txt')
step(ftp.size, 'report.txt')
step(ftp.size, '/docs')
step(ftp.delete, '/docs/keep.txt')
step(ftp.delete, 'report.txt')
step(ftp.cwd, 'missing')
step(ftp.cwd, '..')
step(ftp.sendcmd, 'XPWD')
step(ftp.rmd, 'docs')
step(ftp.rmd, 'pub')
step(ftp.quit)
)";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST_F(DirCommandsTest, FtplibClientWorksThroughTheTreeUnderTheHostsControl) {
  if (!IsInstalled("python3")) GTEST_SKIP() << "python3 is not installed";
  tree.MakeDirectory("docs");
  tree.MakeFile("docs/report.txt", std::string(1234, 'r'));
  tree.MakeFile("docs/keep.txt", "keep");
  // The host refuses new directories called "refused" with its own words, and the
  // deletion of keep.txt with the default reply.
  events.answer = [&](IFtpUser*, VARIANT_BOOL* cancel, BSTR* message) {
    const std::string& event = events.log.back();
    if (StartsWith(event, "MakeDir:") && event.ends_with("/refused")) {
      *cancel = VARIANT_TRUE;
      ReplaceString(message, "550 Not here");
    }
    if (event == "DeleteFile:/docs/keep.txt") *cancel = VARIANT_TRUE;
  };

  const ProgramResult client = RunProgramWhilePumping(
      {"python3", "-c", kClientScript, std::to_string(port)}, {}, kClientTimeoutMs);
  ASSERT_TRUE(client.hasExited) << client.output;
  EXPECT_EQ(client.exitCode, 0) << client.output;
  EXPECT_EQ(client.output,
            "230 User anna logged in.\n"
            "/\n"
            "257 pub directory created\n"
            "250 CWD command successful.\n"
            "/pub/\n"
            "refused 550 Not here\n"
            "1234\n"
            "250 File/dir renamed to /pub/report.txt\n"
            "refused 553 Cannot rename to /pub/report.txt\n"
            "1234\n"
            "refused 550 docs: not a plain file\n"
            "refused 550 Access denied\n"
            "250 delete command successful.\n"
            "refused 550 missing: No such file or directory.\n"
            "250 CWD command successful.\n"
            "257 \"/\" is current directory.\n"
            "refused 550 Access denied\n"
            "250 delete command successful.\n"
            "221 Goodbye.\n");

  EXPECT_EQ(events.log, (std::vector<std::string>{
                            "MakeDir:" + tree.Path("pub"),
                            "ChangeDir:/pub/",
                            "MakeDir:" + tree.Path("pub/refused"),
                            "RenameFile:/docs/report.txt|/pub/report.txt",
                            "DeleteFile:/docs/keep.txt",
                            "DeleteFile:report.txt",
                            "ChangeDir:/",
                            "RemoveDir:" + tree.Path("docs"),
                            "RemoveDir:" + tree.Path("pub"),
                        }));
  // What the host allowed happened, and nothing else.
  EXPECT_TRUE(std::filesystem::exists(tree.Path("docs/keep.txt")));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("docs/report.txt")));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("pub")));
  EXPECT_TRUE(PumpUntil([] { return server::LiveConnectionList::Current().Count() == 0; }, kWaitMs));
}

}  // namespace
}  // namespace ondrel::test
