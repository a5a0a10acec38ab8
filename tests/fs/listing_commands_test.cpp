// tests/fs/listing_commands_test.cpp: LIST and NLST over loopback: the exact lines and
// the DirItem count-down, the host's rewrites and removals, which arguments list what,
// virtual folders beside a pattern, shell links followed or shown as they are, names with
// "%" in them, passive and active hand-over, and the listing file: never made for a
// refused client, gone after every transfer and every refusal, nothing at its name
// touched, and listings going on when others hold every name the counter would try.
// Every test ends with the temporary directory empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fs/listing_file.h"
#include "fs/listing_line.h"
#include "tests/fs/listing_fixture.h"

namespace ondrel::test {
namespace {

// The lines of a listing, CR LF removed; a last line without CR LF is kept as it is.
std::vector<std::string> Lines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(data.substr(start, end - start));
  }
  if (start < data.size()) lines.push_back(data.substr(start));
  return lines;
}

// The name a long-listing line shows; "" for a line of another shape.
std::string NameOf(const std::string& line) {
  static const std::regex kLine(
      R"(^[d-]rwxr-xr-x  1 User     Group    [ 0-9]{11,} [A-Z][a-z]{2} [ 0-9][0-9] (?:[0-9]{2}:[0-9]{2}| [0-9]{4}) (.*)$)");
  std::smatch match;
  return std::regex_match(line, match, kLine) ? match[1].str() : std::string();
}

std::set<std::string> NamesOf(const std::string& data) {
  std::set<std::string> names;
  for (const std::string& line : Lines(data)) names.insert(NameOf(line));
  return names;
}

std::set<std::string> LineSet(const std::string& data) {
  const std::vector<std::string> lines = Lines(data);
  return {lines.begin(), lines.end()};
}

std::vector<LONG> FilesLeftOf(const std::vector<HeardItem>& items) {
  std::vector<LONG> counts;
  for (const HeardItem& item : items) counts.push_back(item.filesLeft);
  return counts;
}

// Written years before any run of the tests, so the lines show the year.
constexpr const char* kFileLine = "-rwxr-xr-x  1 User     Group             10 Jan  2  2021 a.txt";
constexpr const char* kDirectoryLine =
    "drwxr-xr-x  1 User     Group              0 Jan  2  2021 sub";

class ListCommandsTest : public ListingTest {
 protected:
  // a.txt (10 bytes) and sub, both last written on 2 January 2021 at 03:04 UTC.
  void MakeDatedEntries() {
    tree.MakeFile("a.txt", "0123456789");
    tree.MakeDirectory("sub");
    SetWriteTime(tree.Path("a.txt"), UtcTime(2021, 1, 2, 3, 4));
    SetWriteTime(tree.Path("sub"), UtcTime(2021, 1, 2, 3, 4));
  }
  // a.txt at the top, pub with b.txt and c.txt.
  void MakePublicTree() {
    tree.MakeFile("a.txt", "a");
    tree.MakeDirectory("pub");
    tree.MakeFile("pub/b.txt", "bb");
    tree.MakeFile("pub/c.txt", "ccc");
  }
};

TEST_F(ListCommandsTest, EachEntryHasItsLineAndTheHostHearsTheCountDown) {
  MakeDatedEntries();
  client = ConnectAndLogIn();
  const std::string data = Listing("LIST");
  const std::vector<std::string> lines = Lines(data);
  EXPECT_EQ(LineSet(data), (std::set<std::string>{kFileLine, kDirectoryLine}));
  EXPECT_TRUE(data.ends_with("\r\n"));
  // The host heard each line before it was written, in the listing's own order.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(events.TakeItems(), (std::vector<HeardItem>{{lines[0], 1}, {lines[1], 0}}));
  EXPECT_EQ(events.others, std::vector<std::string>{});  // no TransferFinished for a listing
}

TEST_F(ListCommandsTest, TheHostRemovesReplacesAndIsCutAtTheLineLimit) {
  MakeDatedEntries();
  tree.MakeFile("b.txt", "b");
  tree.MakeFile("c.txt", "c");
  const std::string longLine(1500, 'x');
  events.onDirItem = [&](IFtpUser*, BSTR* fileinfo, LONG) {
    const std::string line = com::BstrToUtf8(*fileinfo);
    if (line.ends_with(" a.txt")) ReplaceString(fileinfo, "");
    if (line.ends_with(" b.txt")) ReplaceString(fileinfo, "custom\t%s %n line");
    if (line.ends_with(" c.txt")) ReplaceString(fileinfo, longLine.c_str());
  };
  client = ConnectAndLogIn();
  // The listing travels as text whatever the type; the tab of the host's line is text too.
  ASSERT_EQ(client->Command("TYPE I"), "200 Type set to IMAGE (binary)\r\n");
  const std::string data = Listing("LIST");
  EXPECT_EQ(LineSet(data),
            (std::set<std::string>{kDirectoryLine, "custom\t%s %n line", std::string(1020, 'x')}));
  EXPECT_EQ(FilesLeftOf(events.TakeItems()), (std::vector<LONG>{3, 2, 1, 0}));
}

TEST_F(ListCommandsTest, TheCountDownIsExactBelowAndPastTheEntriesAListingKeeps) {
  // A counted listing keeps up to 16,384 entries from its one search and counts them;
  // a directory with more is counted by a second search and its rest listed as found.
  constexpr int kKeptEntries = 16384;
  struct Case {
    const char* directory;
    int files;
  };
  const Case cases[] = {{"empty", 0}, {"kept", kKeptEntries}, {"past", kKeptEntries + 3}};
  for (const Case& c : cases) {
    tree.MakeDirectory(c.directory);
    for (int index = 0; index < c.files; ++index) {
      tree.MakeFile(std::string(c.directory) + "/f" + std::to_string(index), "");
    }
  }
  client = ConnectAndLogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    const std::string data = Listing(std::string("LIST ") + c.directory);
    EXPECT_EQ(NamesOf(data).size(), static_cast<std::size_t>(c.files));
    std::vector<LONG> expectedCounts;
    for (LONG left = c.files - 1; left >= 0; --left) expectedCounts.push_back(left);
    EXPECT_EQ(FilesLeftOf(events.TakeItems()), expectedCounts);
  }
}

TEST_F(ListCommandsTest, ArgumentsChooseWhatIsListed) {
  MakePublicTree();
  struct Case {
    const char* command;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"LIST", {"a.txt", "pub"}},
      {"LIST    ", {"a.txt", "pub"}},
      {"LIST -l", {"a.txt", "pub"}},
      {"LIST -la pub", {"b.txt", "c.txt"}},  // options are skipped, the path listed
      {"LIST -a  -l pub/b*", {"b.txt"}},
      {"LIST -la", {"a.txt", "pub"}},
      {"LIST -- -a", {}},  // "--" ends the options: "-a" is a name, and none exists
      {"LIST pub", {"b.txt", "c.txt"}},
      {"LIST pub/", {"b.txt", "c.txt"}},
      {"LIST /pub/*.*", {"b.txt", "c.txt"}},
      {"LIST pub/b*", {"b.txt"}},
      {"LIST a.txt", {"a.txt"}},
      {"LIST pub/c.txt", {"c.txt"}},
      {"LIST missing", {}},
      {"LIST *.none", {}},
  };
  client = ConnectAndLogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string data = Listing(c.command);
    EXPECT_EQ(NamesOf(data), c.names) << data;
    std::vector<LONG> expectedCounts;
    for (LONG left = static_cast<LONG>(c.names.size()) - 1; left >= 0; --left)
      expectedCounts.push_back(left);
    EXPECT_EQ(FilesLeftOf(events.TakeItems()), expectedCounts);
  }
  // From inside pub, ".." and absolute paths reach the top again.
  ASSERT_EQ(client->Command("CWD pub"), "250 CWD command successful.\r\n");
  EXPECT_EQ(NamesOf(Listing("LIST")), (std::set<std::string>{"b.txt", "c.txt"}));
  EXPECT_EQ(NamesOf(Listing("LIST ..")), (std::set<std::string>{"a.txt", "pub"}));
  EXPECT_EQ(NamesOf(Listing("LIST /")), (std::set<std::string>{"a.txt", "pub"}));
}

TEST_F(ListCommandsTest, VirtualFoldersComeFirstDatedNowWithoutAnEvent) {
  MakePublicTree();
  tree.MakeDirectory("elsewhere");
  client = ConnectAndLogIn();
  AddUserFolder("Data", "/", tree.Path("elsewhere"));
  AddUserFolder("Upper", "/PUB", tree.Path("elsewhere"));  // LIST compares without case
  AddUserFolder("Everywhere", "", tree.Path("elsewhere"));

  const winfs::LocalTime before = winfs::GetLocalTime();
  const std::vector<std::string> top = Lines(Listing("LIST"));
  const winfs::LocalTime after = winfs::GetLocalTime();
  ASSERT_EQ(top.size(), 5u);
  const std::set<std::string> dataLines = {fs::ListingLine({true, 0, before, "Data"}, before),
                                           fs::ListingLine({true, 0, after, "Data"}, after)};
  EXPECT_TRUE(dataLines.contains(top[0])) << top[0];
  EXPECT_EQ(NameOf(top[1]), "Everywhere");
  EXPECT_EQ(std::set<std::string>({NameOf(top[2]), NameOf(top[3]), NameOf(top[4])}),
            (std::set<std::string>{"a.txt", "pub", "elsewhere"}));
  EXPECT_EQ(events.TakeItems().size(), 3u);  // the folders fire no DirItem

  struct Case {
    const char* command;
    std::vector<std::string> names;  // in order; the entries of the directory last
  };
  const Case cases[] = {
      {"LIST *.txt", {"Data", "Everywhere", "a.txt"}},  // a pattern that misses the name
      {"LIST a.txt", {"Data", "Everywhere", "a.txt"}},  // a single file in the folder's place
      {"LIST /pub", {"Upper", "Everywhere", "b.txt", "c.txt"}},
      {"LIST pub/*.*", {"Upper", "Everywhere", "b.txt", "c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> names;
    for (const std::string& line : Lines(Listing(c.command))) names.push_back(NameOf(line));
    if (names.size() > 2) std::sort(names.begin() + 2, names.end());
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(ListCommandsTest, NlstListsNamesWithoutExpandingANamedDirectory) {
  MakePublicTree();
  struct Case {
    const char* command;
    std::set<std::string> lines;
  };
  const Case cases[] = {
      {"NLST", {"a.txt", "pub/"}},
      {"NLST   ", {"a.txt", "pub/"}},
      {"NLST -l", {"a.txt", "pub/"}},
      {"NLST -l pub/*.*", {"b.txt", "c.txt"}},
      {"NLST -a -l pub", {"pub/"}},
      {"NLST pub", {"pub/"}},
      {"NLST pub/*.*", {"b.txt", "c.txt"}},
      {"NLST *.txt", {"a.txt"}},
      {"NLST missing", {}},
  };
  client = ConnectAndLogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(LineSet(Listing(c.command)), c.lines);
    EXPECT_EQ(events.TakeItems().size(), c.lines.size());
  }
}

// Names that hold the pattern characters themselves, or look like options.
const std::set<std::string> kAwkwardNames = {"*star.txt", "*", "?q", "a*b", "-dash", "plain"};

TEST_F(ListCommandsTest, EveryNameADirectoryHoldsIsListed) {
  tree.MakeDirectory("pub");
  for (const std::string& name : kAwkwardNames) tree.MakeFile("pub/" + name, "x");
  client = ConnectAndLogIn();
  for (const char* command : {"LIST pub", "LIST -la pub", "LIST pub/*.*"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(NamesOf(Listing(command)), kAwkwardNames);
  }
  for (const char* command : {"NLST pub/*.*", "NLST -a pub/*.*"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(LineSet(Listing(command)), kAwkwardNames);
  }
  ASSERT_EQ(client->Command("CWD pub"), "250 CWD command successful.\r\n");
  EXPECT_EQ(NamesOf(Listing("LIST")), kAwkwardNames);
  EXPECT_EQ(LineSet(Listing("NLST")), kAwkwardNames);
  EXPECT_EQ(NamesOf(Listing("LIST -- -dash")), std::set<std::string>{"-dash"});
}

// The date field of a listing line for seconds since 1970, in UTC.
std::string UtcDateField(std::time_t seconds, const char* format) {
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return std::string();
  char field[32];
  return std::string(field, std::strftime(field, sizeof field, format, &parts));
}

TEST_F(ListCommandsTest, OldAndFutureEntriesShowTheYearRecentOnesTheTime) {
  const std::time_t now = std::time(nullptr);
  const std::time_t future = now + 400 * 24 * 3600;
  const std::time_t recent = now - 30 * 24 * 3600;
  tree.MakeFile("old.txt", "o");
  tree.MakeFile("future.txt", "f");
  tree.MakeFile("recent.txt", "r");
  SetWriteTime(tree.Path("old.txt"), UtcTime(2019, 3, 5, 10, 20));
  SetWriteTime(tree.Path("future.txt"), future);
  SetWriteTime(tree.Path("recent.txt"), recent);
  const std::string start = "-rwxr-xr-x  1 User     Group              1 ";
  client = ConnectAndLogIn();
  EXPECT_EQ(LineSet(Listing("LIST")),
            (std::set<std::string>{
                start + "Mar  5  2019 old.txt",
                start + UtcDateField(future, "%b %e  %Y") + " future.txt",
                start + UtcDateField(recent, "%b %e %H:%M") + " recent.txt",
            }));
}

TEST_F(ListCommandsTest, NlstPutsFoldersFirstComparingTheirPlaceAsWritten) {
  MakePublicTree();
  tree.MakeDirectory("elsewhere");
  client = ConnectAndLogIn();
  AddUserFolder("Data", "/", tree.Path("elsewhere"));
  AddUserFolder("Upper", "/PUB", tree.Path("elsewhere"));  // NLST keeps the case
  const std::vector<std::string> lines = Lines(Listing("NLST"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Data/");
  EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end()),
            (std::set<std::string>{"a.txt", "pub/", "elsewhere/"}));
  EXPECT_EQ(FilesLeftOf(events.TakeItems()), (std::vector<LONG>{2, 1, 0}));
  EXPECT_EQ(LineSet(Listing("NLST pub/*.*")), (std::set<std::string>{"b.txt", "c.txt"}));
}

class LinkListingTest : public ListCommandsTest {
 protected:
  // real/ (a directory), docs.lnk to it, note.lnk to a.txt, a dangling broken.lnk, a
  // junk.lnk that is no link file at all, and ".lnk" alone, which is a plain name.
  void MakeLinks() {
    tree.MakeFile("a.txt", "0123456789");
    tree.MakeDirectory("real");
    tree.MakeSymlink(tree.Path("real"), "docs.lnk");
    tree.MakeSymlink("a.txt", "note.lnk");
    tree.MakeSymlink(tree.Path("missing"), "broken.lnk");
    tree.MakeFile("junk.lnk", "not a link file");
    tree.MakeFile(".lnk", "plain");
  }
};

TEST_F(LinkListingTest, FollowedLinksShowAsTheirTargetsKindAndBrokenOnesNotAtAll) {
  MakeLinks();
  engine->ResolveLinks = Always;
  client = ConnectAndLogIn();
  const std::string data = Listing("LIST");
  EXPECT_EQ(NamesOf(data), (std::set<std::string>{"a.txt", "real", "docs", "note", ".lnk"}));
  for (const std::string& line : Lines(data)) {
    const std::string name = NameOf(line);
    SCOPED_TRACE(name);
    EXPECT_EQ(line[0], name == "real" || name == "docs" ? 'd' : '-');
    if (name == "note") {
      EXPECT_NE(line.find(" 10 "), std::string::npos) << line;
    }
  }
  // Seven entries were counted; the two left out are not counted down.
  EXPECT_EQ(FilesLeftOf(events.TakeItems()), (std::vector<LONG>{6, 5, 4, 3, 2}));
  EXPECT_EQ(LineSet(Listing("NLST")),
            (std::set<std::string>{"a.txt", "real/", "docs/", "note", ".lnk"}));
  EXPECT_EQ(events.TakeItems().size(), 5u);
}

TEST_F(LinkListingTest, WithoutFollowingLinksShowUnderTheirOwnNames) {
  MakeLinks();
  client = ConnectAndLogIn();
  EXPECT_EQ(NamesOf(Listing("LIST")),
            (std::set<std::string>{"a.txt", "real", "docs.lnk", "note.lnk", "broken.lnk",
                                   "junk.lnk", ".lnk"}));
  EXPECT_EQ(LineSet(Listing("NLST")),
            (std::set<std::string>{"a.txt", "real/", "docs.lnk/", "note.lnk", "broken.lnk",
                                   "junk.lnk", ".lnk"}));
}

TEST_F(ListCommandsTest, NamesWithFormatDirectivesAreListedUnchanged) {
  tree.MakeFile("100%s %n.txt", "x");
  tree.MakeDirectory("%d%%");
  client = ConnectAndLogIn();
  EXPECT_EQ(NamesOf(Listing("LIST")), (std::set<std::string>{"100%s %n.txt", "%d%%"}));
  EXPECT_EQ(LineSet(Listing("NLST")), (std::set<std::string>{"100%s %n.txt", "%d%%/"}));
  EXPECT_EQ(NamesOf(Listing("LIST 100%s %n.txt")), (std::set<std::string>{"100%s %n.txt"}));
}

TEST_F(ListCommandsTest, ActiveModeConnectsAndAnnouncesTheListing) {
  MakeDatedEntries();
  LoopbackListener listener;
  ASSERT_TRUE(listener.IsOpen());
  client = ConnectAndLogIn();
  const std::uint16_t dataPort = listener.Port();
  ASSERT_EQ(client->Command("PORT 127,0,0,1," + std::to_string(dataPort / 256) + "," +
                            std::to_string(dataPort % 256)),
            "200 PORT command successful\r\n");
  ASSERT_TRUE(client->Send("LIST\r\n"));
  LoopbackPeer data;
  ASSERT_TRUE(PumpUntil([&] { return (data = listener.Accept(0)).IsOpen(); }, kWaitMs));
  EXPECT_EQ(client->ReadLine(), "150 Opening ASCII mode data connection for /bin/ls.\r\n");
  EXPECT_EQ(LineSet(ReadUntilClosed(data)), (std::set<std::string>{kFileLine, kDirectoryLine}));
  EXPECT_EQ(client->ReadLine(), "226 Listing complete.\r\n");
  EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
}

TEST_F(ListCommandsTest, APassiveListingWaitsForTheClientAndHoldsOtherCommands) {
  MakeDatedEntries();
  client = ConnectAndLogIn();
  const std::uint16_t dataPort = Pasv(*client);
  ASSERT_NE(dataPort, 0);
  EXPECT_EQ(client->Command("LIST"), "150 Data connection open for PASV transfer.\r\n");
  EXPECT_EQ(FirstConnection()->login.userState, FtpStateSending);
  EXPECT_EQ(ListingFiles().size(), 1u);
  // While the listing waits to be sent only ABOR and QUIT are served.
  ASSERT_TRUE(client->Send("NOOP\r\n"));
  EXPECT_EQ(client->Collect(100), "");
  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  EXPECT_EQ(LineSet(ReadUntilClosed(data)), (std::set<std::string>{kFileLine, kDirectoryLine}));
  EXPECT_EQ(client->ReadLine(), "226 Listing complete.\r\n");
  EXPECT_EQ(FirstConnection()->login.userState, FtpStateConnected);
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
  // Each data connection serves one listing.
  EXPECT_EQ(client->Command("NLST"), "425 Can't build data connection: Unknown connection.\r\n");
}

TEST_F(ListCommandsTest, TheListingFileIsGoneAfterEveryRefusal) {
  MakePublicTree();
  client = ConnectAndLogIn();
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"LIST", "425 Can't build data connection: Unknown connection.\r\n"},
      {"NLST pub", "425 Can't build data connection: Unknown connection.\r\n"},
      {"LIST ../..", "550 Access denied\r\n"},
      {"NLST ../x", "550 Access denied\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::int32_t number = fs::PeekListingFileCounter();
    EXPECT_EQ(client->Command(c.command), c.reply);
    EXPECT_EQ(fs::PeekListingFileCounter(), number + 1);  // a file was made, and removed
    EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
  }
  // A refused active connection ends the listing as well.
  const std::uint16_t closed = UnusedLoopbackPort();
  ASSERT_EQ(client->Command("PORT 127,0,0,1," + std::to_string(closed / 256) + "," +
                            std::to_string(closed % 256)),
            "200 PORT command successful\r\n");
  EXPECT_EQ(client->Command("LIST"), "425 Can't build data connection: Unknown connection.\r\n");
  EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
  // After a refusal the client is served as before.
  EXPECT_EQ(NamesOf(Listing("LIST")), (std::set<std::string>{"a.txt", "pub"}));
}

TEST_F(ListCommandsTest, WithoutALoginNoListingFileIsMade) {
  client = std::make_unique<LineClient>(port);
  ASSERT_EQ(client->ReadLine().substr(0, 4), "220 ");
  const std::int32_t number = fs::PeekListingFileCounter();
  for (const char* command : {"LIST", "NLST", "STAT", "STAT x"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(client->Command(command), "530 Please login with USER and PASS.\r\n");
  }
  EXPECT_EQ(fs::PeekListingFileCounter(), number);
}

TEST_F(ListCommandsTest, AListingFileThatCannotBeMadeIsReportedAsTheListingProgram) {
  MakePublicTree();
  client = ConnectAndLogIn();
  ASSERT_NE(Pasv(*client), 0);
  {
    const ScopedEnvironment missing("TMPDIR", temporaries.Path("missing"));
    EXPECT_EQ(client->Command("LIST"), "550 /bin/ls: No such file or directory.\r\n");
    EXPECT_EQ(client->Command("NLST"), "550 /bin/ls: No such file or directory.\r\n");
  }
  EXPECT_EQ(events.TakeItems(), std::vector<HeardItem>{});
  // The data connection PASV prepared is still there for the next listing.
  EXPECT_NE(FirstConnection()->dataConn, nullptr);
}

TEST_F(ListCommandsTest, AListingThatCannotBeWrittenInFullIsNotSent) {
  for (int index = 0; index < 100; ++index) tree.MakeFile("file" + std::to_string(index), "x");
  client = ConnectAndLogIn();
  ASSERT_NE(Pasv(*client), 0);
  {
    const FileSizeLimit limit(2000);  // room for about thirty lines
    ASSERT_TRUE(limit.IsSet());
    EXPECT_EQ(client->Command("LIST"), "550 /bin/ls: No such file or directory.\r\n");
  }
  EXPECT_EQ(events.TakeItems().size(), 100u);
  EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
  EXPECT_EQ(NamesOf(Listing("LIST file7*")),
            (std::set<std::string>{"file7", "file70", "file71", "file72", "file73", "file74",
                                   "file75", "file76", "file77", "file78", "file79"}));
}

TEST_F(ListCommandsTest, WhatAlreadyHoldsTheNextNameIsLeftUntouched) {
  MakeDatedEntries();
  TempTree elsewhere;
  elsewhere.MakeFile("victim", "precious");
  const std::int32_t number = fs::PeekListingFileCounter();
  const std::string directory = temporaries.Path() + "/";
  std::ofstream(fs::ListingFileName(directory, number), std::ios::binary) << "hostile";
  std::filesystem::create_symlink(elsewhere.Path("victim"),
                                  fs::ListingFileName(directory, number + 1));
  client = ConnectAndLogIn();
  EXPECT_EQ(LineSet(Listing("LIST")), (std::set<std::string>{kFileLine, kDirectoryLine}));
  std::ifstream hostile(fs::ListingFileName(directory, number), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(hostile), {}), "hostile");
  std::ifstream victim(elsewhere.Path("victim"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious");
  EXPECT_EQ(ListingFiles().size(), 2u);  // the two names that were there before, and no more
  std::filesystem::remove(fs::ListingFileName(directory, number));
  std::filesystem::remove(fs::ListingFileName(directory, number + 1));
}

TEST_F(ListCommandsTest, ListingsGoOnWhenEveryNameTheCounterWouldTryIsTaken) {
  MakeDatedEntries();
  const std::int32_t number = fs::PeekListingFileCounter();
  const std::string directory = temporaries.Path() + "/";
  std::vector<std::string> planted;
  for (int taken = 0; taken < fs::kListingFileAttempts; ++taken) {
    planted.push_back(fs::ListingFileName(directory, number + taken));
    std::ofstream(planted.back(), std::ios::binary) << "planted";
  }
  client = ConnectAndLogIn();
  EXPECT_EQ(LineSet(Listing("LIST")), (std::set<std::string>{kFileLine, kDirectoryLine}));
  // Only the planted names are left, each as it was.
  std::vector<std::string> left = ListingFiles();
  std::sort(left.begin(), left.end());
  std::vector<std::string> plantedNames;
  for (const std::string& path : planted) {
    plantedNames.push_back(std::filesystem::path(path).filename().string());
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "planted") << path;
  }
  std::sort(plantedNames.begin(), plantedNames.end());
  EXPECT_EQ(left, plantedNames);
  for (const std::string& path : planted) std::filesystem::remove(path);
}

TEST_F(ListCommandsTest, AKillInsideDirItemEndsTheListingWithNothingSent) {
  MakePublicTree();
  struct Case {
    const char* command;
    std::size_t killAt;  // the DirItem, counted from 1, inside which the host kills
  };
  const Case cases[] = {{"LIST", 1}, {"LIST", 2}, {"NLST pub/*.*", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " at " + std::to_string(c.killAt));
    client = ConnectAndLogIn();
    const std::uint16_t dataPort = Pasv(*client);
    LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
    events.others.clear();
    events.items.clear();
    events.onDirItem = [&](IFtpUser* user, BSTR*, LONG) {
      if (events.items.size() == c.killAt) {
        EXPECT_EQ(user->Kill(), S_OK);
      }
    };
    ASSERT_TRUE(client->Send(std::string(c.command) + "\r\n"));
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Collect(0), "");
    EXPECT_EQ(events.items.size(), c.killAt);
    EXPECT_EQ(events.others, std::vector<std::string>{"UserLogout"});
    EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
    EXPECT_TRUE(
        PumpUntil([] { return server::LiveConnectionList::Current().Count() == 0; }, kWaitMs));
    events.onDirItem = nullptr;
  }
}

TEST_F(ListCommandsTest, TheListingFileGoesWithATransferThatEndsEarly) {
  MakePublicTree();
  client = ConnectAndLogIn();
  // ABOR before the client connected.
  ASSERT_NE(Pasv(*client), 0);
  EXPECT_EQ(client->Command("LIST"), "150 Data connection open for PASV transfer.\r\n");
  EXPECT_EQ(client->Command("ABOR"),
            "426 Data connection closed. File transfer /bin/ls aborted.\r\n");
  EXPECT_EQ(client->ReadLine(), "226 Aborted OK\r\n");
  EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
  // The host ends the user while the listing waits for the client.
  ASSERT_NE(Pasv(*client), 0);
  EXPECT_EQ(client->Command("NLST"), "150 Data connection open for PASV transfer.\r\n");
  EXPECT_EQ(ListingFiles().size(), 1u);
  EXPECT_EQ(FirstUser()->Kill(), S_OK);
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
}

TEST_F(ListCommandsTest, AHostThatEndsTheUserWhileTheListingIsAnnouncedLeavesNoFile) {
  MakePublicTree();
  engine->SetDebugMode(1);
  client = ConnectAndLogIn();
  const std::uint16_t dataPort = Pasv(*client);
  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  events.onDebug = [](IFtpUser* user, const std::string& text) {
    if (text.rfind("150 ", 0) == 0) {
      EXPECT_EQ(user->Kill(), S_OK);
    }
  };
  ASSERT_TRUE(client->Send("LIST\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ondrel::test
