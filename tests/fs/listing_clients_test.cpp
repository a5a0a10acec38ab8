// tests/fs/listing_clients_test.cpp: real clients read the listings: Python's ftplib
// (retrlines of LIST, nlst, STAT, and with the extensions on mlsd and MLST) and curl (a
// directory URL, and one with --list-only), each run as a child process while the test
// pumps the loop, and compared in full. A client that is not installed skips its test;
// every child is killed at its deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fs/listing_fixture.h"
#include "tests/support/run_program.h"

namespace ondrel::test {
namespace {

constexpr int kClientTimeoutMs = 20000;

// The lines of text, sorted, each ended by "\n".
std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\n";
  return sorted;
}

const std::string kFileLine = "-rwxr-xr-x  1 User     Group             10 Jan  2  2021 a.txt";
const std::string kPercentLine =
    "-rwxr-xr-x  1 User     Group              3 Jan  2  2021 100%s.txt";
const std::string kDirectoryLine = "drwxr-xr-x  1 User     Group              0 Jan  2  2021 pub";
const std::string kInnerLine = "-rwxr-xr-x  1 User     Group              2 Jan  2  2021 b.txt";

class ListingClientsTest : public ListingTest {
 protected:
  // a.txt (10 bytes), "100%s.txt" (3 bytes) and pub with b.txt (2 bytes), all last
  // written on 2 January 2021 at 03:04 UTC.
  void SetUp() override {
    ListingTest::SetUp();
    tree.MakeFile("a.txt", "0123456789");
    tree.MakeFile("100%s.txt", "ccc");
    tree.MakeDirectory("pub");
    tree.MakeFile("pub/b.txt", "bb");
    for (const char* name : {"a.txt", "100%s.txt", "pub/b.txt", "pub"}) {
      SetWriteTime(tree.Path(name), UtcTime(2021, 1, 2, 3, 4));
    }
  }
  void TearDown() override {
    EXPECT_TRUE(
        PumpUntil([] { return server::LiveConnectionList::Current().Count() == 0; }, kWaitMs));
    ListingTest::TearDown();
  }
};

constexpr const char* kFtplibScript = R"(
import ftplib, sys
ftp = ftplib.FTP()
ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=10)
ftp.login('anna', 'pw')
def show(title, lines):
    print(title)
    for line in sorted(lines):
        print(line)
lines = []
ftp.retrlines('LIST', lines.append)
show('LIST', lines)
lines = []
ftp.retrlines('LIST pub', lines.append)
show('LIST pub', lines)
show('nlst', ftp.nlst())
show('nlst pub', ftp.nlst('pub'))
print(ftp.sendcmd('STAT'))
print(ftp.sendcmd('STAT pub/b.txt'))
ftp.quit()
)";

TEST_F(ListingClientsTest, FtplibReadsListingsNamesAndStatus) {
  if (!IsInstalled("python3")) GTEST_SKIP() << "python3 is not installed";
  const ProgramResult result =
      RunProgramWhilePumping({"python3", "-c", kFtplibScript, std::to_string(port)}, {},
                             kClientTimeoutMs);
  ASSERT_TRUE(result.hasExited) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "LIST\n" + kPercentLine + "\n" + kFileLine + "\n" + kDirectoryLine +
                               "\n"
                               "LIST pub\n" +
                               kInnerLine +
                               "\n"
                               "nlst\n"
                               "100%s.txt\n"
                               "a.txt\n"
                               "pub/\n"
                               "nlst pub\n"
                               "pub/\n"
                               "211-Status for user anna:\n"
                               "    Stored   0 bytes.\n"
                               "    Received 0 bytes.\n"
                               "211 End of status\n"
                               "213-Status for pub/b.txt:\n" +
                               kInnerLine + "\n213 End of status\n");
}

// Every fact of every entry, as ftplib parses the machine-readable listings; the listed
// directory's own line without its perm, which depends on the directory above the tree.
constexpr const char* kFtplibMachineScript = R"(
import ftplib, sys
ftp = ftplib.FTP()
ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=10)
ftp.login('anna', 'pw')
for path in ('', 'pub'):
    print('mlsd', path)
    for name, facts in sorted(ftp.mlsd(path)):
        if facts['type'] == 'cdir':
            del facts['perm']
        print(name, ' '.join(key + '=' + value for key, value in sorted(facts.items())))
print(ftp.sendcmd('MLST pub/b.txt'))
ftp.quit()
)";

TEST_F(ListingClientsTest, FtplibReadsMachineListings) {
  if (!IsInstalled("python3")) GTEST_SKIP() << "python3 is not installed";
  engine->Extensions = 1;
  for (const char* name : {"", "pub"}) {
    std::filesystem::permissions(tree.Path(name), std::filesystem::perms(0755));
    SetWriteTime(tree.Path(name), UtcTime(2021, 1, 2, 3, 4));
  }
  for (const char* name : {"a.txt", "100%s.txt", "pub/b.txt"}) {
    std::filesystem::permissions(tree.Path(name), std::filesystem::perms(0644));
  }
  const ProgramResult result =
      RunProgramWhilePumping({"python3", "-c", kFtplibMachineScript, std::to_string(port)}, {},
                             kClientTimeoutMs);
  ASSERT_TRUE(result.hasExited) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output,
            "mlsd \n"
            ". modify=20210102030400 type=cdir unix.mode=0755\n"
            "100%s.txt modify=20210102030400 perm=adfrw size=3 type=file unix.mode=0644\n"
            "a.txt modify=20210102030400 perm=adfrw size=10 type=file unix.mode=0644\n"
            "pub modify=20210102030400 perm=cdeflmp type=dir unix.mode=0755\n"
            "mlsd pub\n"
            ". modify=20210102030400 type=cdir unix.mode=0755\n"
            "b.txt modify=20210102030400 perm=adfrw size=2 type=file unix.mode=0644\n"
            "250-Listing pub/b.txt\n"
            " type=file;size=2;modify=20210102030400;perm=adfrw;unix.mode=0644; pub/b.txt\n"
            "250 End\n");
}

TEST_F(ListingClientsTest, CurlListsADirectoryAndItsNames) {
  if (!IsInstalled("curl")) GTEST_SKIP() << "curl is not installed";
  // The data connection goes to the control connection's address, never to the one announced.
  const std::string base = "ftp://anna:pw@127.0.0.1:" + std::to_string(port) + "/";
  const std::vector<std::string> options = {
      "curl", "-sS", "--max-time", "10", "--disable-epsv", "--ftp-skip-pasv-ip"};
  std::vector<std::string> list = options;
  list.push_back(base);
  const ProgramResult listed = RunProgramWhilePumping(list, {}, kClientTimeoutMs);
  ASSERT_TRUE(listed.hasExited) << listed.output;
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_EQ(SortedLines(listed.output),
            kPercentLine + "\n" + kFileLine + "\n" + kDirectoryLine + "\n");

  std::vector<std::string> names = options;
  names.push_back("--list-only");
  names.push_back(base + "pub/");
  const ProgramResult named = RunProgramWhilePumping(names, {}, kClientTimeoutMs);
  ASSERT_TRUE(named.hasExited) << named.output;
  EXPECT_EQ(named.exitCode, 0) << named.output;
  EXPECT_EQ(SortedLines(named.output), "b.txt\n");
}

}  // namespace
}  // namespace ondrel::test
