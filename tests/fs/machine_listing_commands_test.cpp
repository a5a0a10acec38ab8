// tests/fs/machine_listing_commands_test.cpp: MLSD and MLST over loopback with the
// extensions on: the exact entry lines of MLSD over a passive data connection, the
// DirItem count-down and the host's rewrites and removals, the facts a connection chose,
// virtual folders, shell links followed or not, names with bytes of 128 and above kept
// and names with line ends left out, the refusals, and MLST's reply byte for byte.
// Every test ends with the temporary directory empty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fs/file_time_text.h"
#include "fs/machine_listing_facts.h"
#include "protocol/mlst_facts.h"
#include "tests/fs/listing_fixture.h"
#include "tests/platform/shelllink/link_file_writer.h"

namespace ondrel::test {
namespace {

using protocol::MlstFact;

// The lines of a listing, CR LF removed.
std::vector<std::string> Lines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(data.substr(start, end - start));
  }
  EXPECT_EQ(start, data.size()) << "a listing ends with CR LF";
  return lines;
}

std::set<std::string> SetOf(const std::vector<std::string>& lines, std::size_t from = 0) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
}

// 2 January 2021, 03:04:05 UTC, the time of every entry the tests date.
constexpr const char* kModify = "20210102030405";
const std::time_t kWritten = UtcTime(2021, 1, 2, 3, 4) + 5;

const std::string kFileLine =
    std::string("type=file;size=10;modify=") + kModify + ";perm=adfrw;unix.mode=0644; a.txt";
const std::string kSubLine =
    std::string("type=dir;modify=") + kModify + ";perm=cdeflmp;unix.mode=0755; sub";
const std::string kUtf8Name = "caf\xc3\xa9.txt";
const std::string kLatin1Name = "\xe9t\xe9";  // not UTF-8: the bytes survive the host's event
const std::string kUtf8Line =
    std::string("type=file;size=1;modify=") + kModify + ";perm=adfrw;unix.mode=0600; " + kUtf8Name;
const std::string kLatin1Line = std::string("type=file;size=1;modify=") + kModify +
                                ";perm=adfrw;unix.mode=0600; " + kLatin1Name;

class MachineListingTest : public ListingTest {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    ListingTest::ConfigureEngine(made);
    made.Extensions = 1;
  }

  void SetMode(const std::string& name, mode_t mode) {
    ASSERT_EQ(::chmod(tree.Path(name).c_str(), mode), 0) << name;
  }

  // a.txt (10 bytes, 0644), sub (0755) with b.txt (2 bytes, 0644), and two one-byte
  // files (0600) whose names hold bytes of 128 and above; all dated kWritten, the root
  // 0755.
  void MakeTree() {
    tree.MakeFile("a.txt", "0123456789");
    tree.MakeDirectory("sub");
    tree.MakeFile("sub/b.txt", "bb");
    tree.MakeFile(kUtf8Name, "u");
    tree.MakeFile(kLatin1Name, "l");
    for (const auto& [name, mode] : {std::pair<std::string, mode_t>{"a.txt", 0644},
                                     {"sub", 0755},
                                     {"sub/b.txt", 0644},
                                     {kUtf8Name, 0600},
                                     {kLatin1Name, 0600}}) {
      SetMode(name, mode);
      SetWriteTime(tree.Path(name), kWritten);
    }
    SetMode("", 0755);
  }

  // A reply on the control connection, through the line that ends a multi-line one.
  std::string Reply(const std::string& command) {
    std::string reply = client->Command(command);
    if (reply.rfind("250-", 0) != 0) return reply;
    for (int lines = 0; lines < 8; ++lines) {
      const std::string line = client->ReadLine();
      reply += line;
      if (line.empty() || line.rfind("250 ", 0) == 0) break;
    }
    return reply;
  }
};

TEST_F(MachineListingTest, EachEntryHasItsFactsAndTheHostHearsTheCountDown) {
  MakeTree();
  client = ConnectAndLogIn();
  const std::vector<std::string> lines = Lines(Listing("MLSD"));
  ASSERT_EQ(lines.size(), 5u);
  // The directory itself comes first, then the entries in file-system order.
  EXPECT_TRUE(lines[0].starts_with("type=cdir;modify=")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(";unix.mode=0755; .")) << lines[0];
  EXPECT_EQ(SetOf(lines, 1), (std::set<std::string>{kFileLine, kSubLine, kUtf8Line, kLatin1Line}));
  EXPECT_EQ(events.TakeItems(), (std::vector<HeardItem>{{lines[1], 3}, {lines[2], 2},
                                                        {lines[3], 1}, {lines[4], 0}}));
  EXPECT_EQ(events.others, std::vector<std::string>{});

  EXPECT_EQ(Listing("MLSD sub"), std::string("type=cdir;modify=") + kModify +
                                     ";perm=cdeflmp;unix.mode=0755; .\r\n"
                                     "type=file;size=2;modify=" +
                                     kModify + ";perm=adfrw;unix.mode=0644; b.txt\r\n");
  // The same directory by other spellings.
  EXPECT_EQ(Listing("MLSD /sub/"), Listing("MLSD sub"));
}

TEST_F(MachineListingTest, OnlyTheFactsTheConnectionChoseAreGiven) {
  MakeTree();
  client = ConnectAndLogIn();
  struct Case {
    protocol::MlstFactSet chosen;
    std::set<std::string> lines;
  };
  const auto facts = [](MlstFact one, MlstFact two) {
    return static_cast<protocol::MlstFactSet>(static_cast<protocol::MlstFactSet>(one) |
                                              static_cast<protocol::MlstFactSet>(two));
  };
  const Case cases[] = {
      {facts(MlstFact::Type, MlstFact::Size), {"type=cdir; .", "type=file;size=2; b.txt"}},
      {facts(MlstFact::Perm, MlstFact::UnixMode),
       {"perm=cdeflmp;unix.mode=0755; .", "perm=adfrw;unix.mode=0644; b.txt"}},
      {static_cast<protocol::MlstFactSet>(MlstFact::Modify),
       {std::string("modify=") + kModify + "; .", std::string("modify=") + kModify + "; b.txt"}},
      {0, {" .", " b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.chosen));
    FirstConnection()->features.mlstFacts = c.chosen;
    EXPECT_EQ(SetOf(Lines(Listing("MLSD sub"))), c.lines);
  }
}

TEST_F(MachineListingTest, TheHostRewritesAndDropsEntries) {
  MakeTree();
  client = ConnectAndLogIn();
  events.onDirItem = [](IFtpUser*, BSTR* fileinfo, LONG) {
    const std::string line = com::BstrToUtf8(*fileinfo);
    if (line.ends_with("; a.txt")) ReplaceString(fileinfo, "type=file;size=1; renamed.txt");
    if (line.ends_with("; sub")) ReplaceString(fileinfo, "");
  };
  const std::vector<std::string> lines = Lines(Listing("MLSD"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(SetOf(lines, 1),
            (std::set<std::string>{"type=file;size=1; renamed.txt", kUtf8Line, kLatin1Line}));
  EXPECT_EQ(SetOf(std::vector<std::string>{events.items[0].fileinfo, events.items[1].fileinfo,
                                           events.items[2].fileinfo, events.items[3].fileinfo}),
            (std::set<std::string>{kFileLine, kSubLine, kUtf8Line, kLatin1Line}));
}

TEST_F(MachineListingTest, NamesWithLineEndsAreLeftOutUnheard) {
  tree.MakeFile("a.txt", "0123456789");
  tree.MakeFile("evil\r\ntype=file;size=1; fake", "x");
  tree.MakeFile("lone\nfeed", "x");
  client = ConnectAndLogIn();
  FirstConnection()->features.mlstFacts = static_cast<protocol::MlstFactSet>(MlstFact::Type);
  EXPECT_EQ(Lines(Listing("MLSD")), (std::vector<std::string>{"type=cdir; .", "type=file; a.txt"}));
  // Three entries were counted; the two left out are not counted down.
  EXPECT_EQ(events.TakeItems(), (std::vector<HeardItem>{{"type=file; a.txt", 2}}));
}

TEST_F(MachineListingTest, VirtualFoldersFollowTheDirectoryWithoutAnEvent) {
  MakeTree();
  tree.MakeDirectory("elsewhere");
  tree.MakeFile("elsewhere/x.txt", "xyz");
  client = ConnectAndLogIn();
  AddUserFolder("Data", "/", tree.Path("elsewhere"));
  AddUserFolder("Inner", "/sub", tree.Path("elsewhere"));
  FirstConnection()->features.mlstFacts = protocol::kAllMlstFacts;

  const std::optional<std::string> before = fs::FileTimeDigits({std::time(nullptr), 0});
  const std::vector<std::string> lines = Lines(Listing("MLSD"));
  const std::optional<std::string> after = fs::FileTimeDigits({std::time(nullptr), 0});
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[1] == "type=dir;modify=" + *before + ";perm=el; Data" ||
              lines[1] == "type=dir;modify=" + *after + ";perm=el; Data")
      << lines[1];
  EXPECT_EQ(events.TakeItems().size(), 5u);  // the folder fires no DirItem

  FirstConnection()->features.mlstFacts = static_cast<protocol::MlstFactSet>(MlstFact::Type);
  EXPECT_EQ(SetOf(Lines(Listing("MLSD sub"))),
            (std::set<std::string>{"type=cdir; .", "type=dir; Inner", "type=file; b.txt"}));
  // The folder's name lists what it leads to.
  EXPECT_EQ(SetOf(Lines(Listing("MLSD Data"))),
            (std::set<std::string>{"type=cdir; .", "type=file; x.txt"}));
}

TEST_F(MachineListingTest, ShellLinksShowAsTheirTargetsWhenFollowed) {
  tree.MakeFile("a.txt", "0123456789");
  tree.MakeDirectory("real");
  tree.MakeSymlink(tree.Path("real"), "docs.lnk");
  tree.MakeSymlink("a.txt", "note.lnk");
  tree.MakeSymlink("missing", "broken.lnk");  // shown as itself: its size is its text's
  client = ConnectAndLogIn();
  FirstConnection()->features.mlstFacts = static_cast<protocol::MlstFactSet>(
      static_cast<protocol::MlstFactSet>(MlstFact::Type) |
      static_cast<protocol::MlstFactSet>(MlstFact::Size));
  EXPECT_EQ(SetOf(Lines(Listing("MLSD"))),
            (std::set<std::string>{"type=cdir; .", "type=file;size=10; a.txt", "type=dir; real",
                                   "type=dir; docs.lnk", "type=file;size=10; note.lnk",
                                   "type=file;size=7; broken.lnk"}));
  engine->ResolveLinks = Always;
  EXPECT_EQ(SetOf(Lines(Listing("MLSD"))),
            (std::set<std::string>{"type=cdir; .", "type=file;size=10; a.txt", "type=dir; real",
                                   "type=dir; docs", "type=file;size=10; note"}));
  // A followed link names the directory it leads to.
  tree.MakeFile("real/inside.txt", "i");
  EXPECT_EQ(SetOf(Lines(Listing("MLSD docs"))),
            (std::set<std::string>{"type=cdir; .", "type=file;size=1; inside.txt"}));

  // A shell link file gives the permission bits of what it leads to, not its own.
  std::string windowsPath = "C:" + tree.Path("real");
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  ondrel::testing::LinkFileLayout layout;
  layout.basePath = windowsPath;
  ASSERT_TRUE(ondrel::testing::SaveBytes(tree.Path("files.lnk"),
                                         ondrel::testing::WriteLinkFile(layout).bytes));
  SetMode("files.lnk", 0644);
  SetMode("real", 0700);
  FirstConnection()->features.mlstFacts = static_cast<protocol::MlstFactSet>(
      static_cast<protocol::MlstFactSet>(MlstFact::Type) |
      static_cast<protocol::MlstFactSet>(MlstFact::UnixMode));
  const std::set<std::string> lines = SetOf(Lines(Listing("MLSD")));
  EXPECT_TRUE(lines.contains("type=dir;unix.mode=0700; files")) << ::testing::PrintToString(lines);
}

TEST_F(MachineListingTest, RefusalsAnswerOnTheControlConnectionAndLeaveNoListingFile) {
  MakeTree();
  client = ConnectAndLogIn();
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"MLSD a.txt", "501 a.txt: not a directory\r\n"},
      {"MLSD missing", "550 missing: No such file or directory.\r\n"},
      {"MLSD sub/missing/", "550 sub/missing/: No such file or directory.\r\n"},
      {"MLSD ../..", "550 Access denied\r\n"},
      {"MLSD *", "550 *: No such file or directory.\r\n"},  // no wildcards
      {"MLST missing", "550 missing: No such file or directory.\r\n"},
      {"MLST ../x", "550 Access denied\r\n"},
      {"MLST a*", "550 a*: No such file or directory.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(client->Command(c.command), c.reply);
    EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
  }
  EXPECT_EQ(events.TakeItems(), std::vector<HeardItem>{});
  auto stranger = Connect();
  EXPECT_EQ(stranger->Command("MLSD"), "530 Please login with USER and PASS.\r\n");
  EXPECT_EQ(stranger->Command("MLST"), "530 Please login with USER and PASS.\r\n");
}

TEST_F(MachineListingTest, MlstDescribesTheOneEntryNamed) {
  MakeTree();
  client = ConnectAndLogIn();
  struct Case {
    std::string command;
    std::string reply;
  };
  const Case cases[] = {
      {"MLST a.txt", "250-Listing a.txt\r\n " + kFileLine + "\r\n250 End\r\n"},
      {"MLST sub", "250-Listing sub\r\n " + kSubLine + "\r\n250 End\r\n"},
      {"MLST /sub/b.txt", std::string("250-Listing /sub/b.txt\r\n type=file;size=2;modify=") +
                              kModify + ";perm=adfrw;unix.mode=0644; /sub/b.txt\r\n250 End\r\n"},
      {"MLST " + kLatin1Name, "250-Listing " + kLatin1Name + "\r\n " + kLatin1Line + "\r\n250 End\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Reply(c.command), c.reply);
  }
  ASSERT_EQ(client->Command("CWD sub"), "250 CWD command successful.\r\n");
  FirstConnection()->features.mlstFacts = static_cast<protocol::MlstFactSet>(MlstFact::Type);
  EXPECT_EQ(Reply("MLST"), "250-Listing /sub\r\n type=dir; /sub\r\n250 End\r\n");
  EXPECT_EQ(Reply("MLST b.txt"), "250-Listing b.txt\r\n type=file; b.txt\r\n250 End\r\n");
  FirstConnection()->features.mlstFacts = 0;
  EXPECT_EQ(Reply("MLST .."), "250-Listing ..\r\n  ..\r\n250 End\r\n");
  EXPECT_EQ(events.TakeItems(), std::vector<HeardItem>{});  // MLST fires no DirItem
}

TEST_F(MachineListingTest, AHostThatEndsTheUserInsideAnEventStopsTheListing) {
  MakeTree();
  client = ConnectAndLogIn();
  const std::uint16_t dataPort = Pasv(*client);
  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  events.onDirItem = [&](IFtpUser* user, BSTR*, LONG) {
    if (events.items.size() == 2) {
      EXPECT_EQ(user->Kill(), S_OK);
    }
  };
  ASSERT_TRUE(client->Send("MLSD\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(client->Collect(0), "");
  EXPECT_EQ(events.items.size(), 2u);
  EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
  EXPECT_TRUE(PumpUntil([] { return server::LiveConnectionList::Current().Count() == 0; }, kWaitMs));

  // MLST traces each line it sends; a kill at the first sends nothing more.
  engine->SetDebugMode(1);
  events.onDebug = [&](IFtpUser* user, const std::string& text) {
    if (text.rfind("250-Listing", 0) == 0) {
      EXPECT_EQ(user->Kill(), S_OK);
    }
  };
  client = ConnectAndLogIn();
  ASSERT_TRUE(client->Send("MLST a.txt\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(client->Collect(0).find("a.txt\r\n250 End"), std::string::npos);
  EXPECT_TRUE(PumpUntil([] { return server::LiveConnectionList::Current().Count() == 0; }, kWaitMs));
}

}  // namespace
}  // namespace ondrel::test
