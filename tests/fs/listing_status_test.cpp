// tests/fs/listing_status_test.cpp: STAT over loopback: the user's status in one reply,
// the long listing of a directory ("." and ".." included), of one file and of the current
// directory, the missing name quoted as typed, refusals, names with "%" sent as plain
// text, no DirItem and no listing file, and a host that ends the user between lines.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "fs/listing_file.h"
#include "tests/fs/listing_fixture.h"

namespace ondrel::test {
namespace {

constexpr const char* kStatusEnd = "213 End of status\r\n";

std::string DatedLine(char type, int size, const std::string& name) {
  std::string sizeText = std::to_string(size);
  return std::string(1, type) + "rwxr-xr-x  1 User     Group    " +
         std::string(11 - sizeText.size(), ' ') + sizeText + " Jan  2  2021 " + name + "\r\n";
}

class StatTest : public ListingTest {
 protected:
  // pub with b.txt (2 bytes) and "100%s.txt" (3 bytes), and a.txt (1 byte) at the top,
  // everything last written on 2 January 2021 at 03:04 UTC.
  void MakeDatedTree() {
    tree.MakeFile("a.txt", "a");
    tree.MakeDirectory("pub");
    tree.MakeFile("pub/b.txt", "bb");
    tree.MakeFile("pub/100%s.txt", "ccc");
    for (const char* name : {"a.txt", "pub/b.txt", "pub/100%s.txt", "pub", ""}) {
      SetWriteTime(tree.Path(name), UtcTime(2021, 1, 2, 3, 4));
    }
  }

  // The lines after a "213-" line up to and including "213 End of status".
  std::vector<std::string> StatusLines() {
    std::vector<std::string> lines;
    for (int count = 0; count < 100; ++count) {
      lines.push_back(client->ReadLine());
      if (lines.back() == kStatusEnd || lines.back().empty()) break;
    }
    return lines;
  }

  // A STAT that lists: the header it is answered with, and how many entries ("." and ".."
  // included) come between that and the closing line.
  struct ListingCase {
    const char* command;
    const char* header;
    std::size_t lines;
  };
  void ExpectListings(std::initializer_list<ListingCase> cases) {
    for (const ListingCase& c : cases) {
      SCOPED_TRACE(c.command);
      EXPECT_EQ(client->Command(c.command), c.header);
      const std::vector<std::string> lines = StatusLines();
      EXPECT_EQ(lines.size(), c.lines + 1);
      EXPECT_EQ(lines.back(), kStatusEnd);
    }
  }
};

TEST_F(StatTest, WithoutAnArgumentReportsTheUsersCountersInOneReply) {
  engine->SetDebugMode(1);
  std::vector<std::string> traced;
  events.onDebug = [&](IFtpUser*, const std::string& text) { traced.push_back(text); };
  client = ConnectAndLogIn();
  traced.clear();
  ASSERT_TRUE(client->Send("STAT\r\n"));
  EXPECT_EQ(client->ReadLine(), "211-Status for user anna:\r\n");
  EXPECT_EQ(client->ReadLine(), "    Stored   0 bytes.\r\n");
  EXPECT_EQ(client->ReadLine(), "    Received 0 bytes.\r\n");
  EXPECT_EQ(client->ReadLine(), "211 End of status\r\n");
  // One reply: the host's trace holds the command and the reply's first line only.
  EXPECT_EQ(traced, (std::vector<std::string>{"STAT", "211-Status for user anna:"}));

  ASSERT_EQ(FirstUser()->put_BytesSent(12345), S_OK);
  ASSERT_EQ(FirstUser()->put_BytesReceived(2147483647), S_OK);
  ASSERT_TRUE(client->Send("STAT\r\n"));
  EXPECT_EQ(client->ReadLine(), "211-Status for user anna:\r\n");
  EXPECT_EQ(client->ReadLine(), "    Stored   12345 bytes.\r\n");
  EXPECT_EQ(client->ReadLine(), "    Received 2147483647 bytes.\r\n");
  EXPECT_EQ(client->ReadLine(), "211 End of status\r\n");
}

TEST_F(StatTest, ADirectoryIsListedWithItsDotEntriesAndAFileAlone) {
  MakeDatedTree();
  client = ConnectAndLogIn();
  const std::int32_t number = fs::PeekListingFileCounter();
  EXPECT_EQ(client->Command("STAT pub"), "213-Status for pub:\r\n");
  const std::vector<std::string> lines = StatusLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], DatedLine('d', 0, "."));
  EXPECT_EQ(lines[1], DatedLine('d', 0, ".."));
  EXPECT_EQ(std::set<std::string>(lines.begin() + 2, lines.end() - 1),
            (std::set<std::string>{DatedLine('-', 2, "b.txt"), DatedLine('-', 3, "100%s.txt")}));
  EXPECT_EQ(lines.back(), kStatusEnd);

  EXPECT_EQ(client->Command("STAT   pub/100%s.txt"), "213-Status for pub/100%s.txt:\r\n");
  EXPECT_EQ(StatusLines(), (std::vector<std::string>{DatedLine('-', 3, "100%s.txt"), kStatusEnd}));
  EXPECT_EQ(events.TakeItems(), std::vector<HeardItem>{});  // STAT asks the host nothing
  EXPECT_EQ(fs::PeekListingFileCounter(), number);          // and makes no listing file
}

TEST_F(StatTest, SpacesAloneAndTheTopDirectoryNameADirectory) {
  MakeDatedTree();
  client = ConnectAndLogIn();
  ASSERT_EQ(client->Command("CWD pub"), "250 CWD command successful.\r\n");
  ExpectListings({
      {"STAT   ", "213-Status for :\r\n", 4},
      {"STAT /", "213-Status for /:\r\n", 4},
      {"STAT ..", "213-Status for ..:\r\n", 4},
      {"STAT ../pub/", "213-Status for ../pub/:\r\n", 4},
      {"STAT *.txt", "213-Status for *.txt:\r\n", 1},  // the first match, a file
  });
}

TEST_F(StatTest, OptionsBeforeThePathAreSkipped) {
  MakeDatedTree();
  client = ConnectAndLogIn();
  ExpectListings({
      {"STAT -la pub", "213-Status for pub:\r\n", 4},
      {"STAT -a  -l pub/b.txt", "213-Status for pub/b.txt:\r\n", 1},
      {"STAT -la", "213-Status for :\r\n", 4},  // the current directory
  });
  EXPECT_EQ(client->Command("STAT -- -la"), "550  -- -la: No such file or directory.\r\n");
}

TEST_F(StatTest, EveryNameADirectoryHoldsIsListed) {
  const std::set<std::string> names = {"*star.txt", "*", "?q", "a*b", "-dash", "plain"};
  tree.MakeDirectory("odd");
  for (const std::string& name : names) tree.MakeFile("odd/" + name, "x");
  client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("STAT odd"), "213-Status for odd:\r\n");
  std::set<std::string> listed;
  for (const std::string& line : StatusLines()) {
    if (line == kStatusEnd) continue;
    // The name begins 57 bytes into the line and runs to its CR LF.
    if (line.size() > 59) listed.insert(line.substr(57, line.size() - 59));
  }
  listed.erase(".");
  listed.erase("..");
  EXPECT_EQ(listed, names);
}

TEST_F(StatTest, AMissingNameIsQuotedAsTypedAndAClimbIsRefused) {
  MakeDatedTree();
  client = ConnectAndLogIn();
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"STAT x", "550  x: No such file or directory.\r\n"},
      {"STAT   %s%n", "550    %s%n: No such file or directory.\r\n"},
      {"STAT a.txt/", "550  a.txt/: No such file or directory.\r\n"},
      {"STAT pub/*.none", "550  pub/*.none: No such file or directory.\r\n"},
      {"STAT ../..", "550 Access denied\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(client->Command(c.command), c.reply);
  }
}

TEST_F(StatTest, VirtualFoldersTakeNoPart) {
  MakeDatedTree();
  tree.MakeDirectory("elsewhere");
  client = ConnectAndLogIn();
  AddUserFolder("Data", "/", tree.Path("elsewhere"));
  EXPECT_EQ(client->Command("STAT Data"), "550  Data: No such file or directory.\r\n");
  EXPECT_EQ(client->Command("STAT /"), "213-Status for /:\r\n");
  for (const std::string& line : StatusLines()) EXPECT_FALSE(line.ends_with(" Data\r\n")) << line;
}

TEST_F(StatTest, AHostThatEndsTheUserBetweenLinesStopsTheListing) {
  MakeDatedTree();
  engine->SetDebugMode(1);
  int listingLines = 0;
  events.onDebug = [&](IFtpUser* user, const std::string& text) {
    if (text.rfind("drwxr-xr-x", 0) == 0 && ++listingLines == 2) {
      EXPECT_EQ(user->Kill(), S_OK);
    }
  };
  client = ConnectAndLogIn();
  ASSERT_TRUE(client->Send("STAT pub\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  const std::string received = client->Collect(0);
  EXPECT_EQ(listingLines, 2);
  EXPECT_EQ(received.find(kStatusEnd), std::string::npos) << received;
  EXPECT_EQ(received.find("b.txt"), std::string::npos) << received;
}

}  // namespace
}  // namespace ondrel::test
