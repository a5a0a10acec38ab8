// tests/fs/directory_commands_test.cpp: CWD, CD, CDUP, PWD, MKD and RMD through loopback
// clients against a real engine whose root is a temporary tree: the events with their
// directory texts, every reply text, the host's refusals with and without Message, the
// checks that come before the event, paths the mapping refuses, and a host that ends
// the connection inside each event.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fs/dir_commands_fixture.h"

namespace ondrel::test {
namespace {

using Log = std::vector<std::string>;

constexpr const char* kCwdDone = "250 CWD command successful.\r\n";
constexpr const char* kDenied = "550 Access denied\r\n";

std::string NoSuchFile(const std::string& name) {
  return "550 " + name + ": No such file or directory.\r\n";
}
std::string CurrentIs(const std::string& directory) {
  return "257 \"" + directory + "\" is current directory.\r\n";
}

TEST_F(DirCommandsTest, CwdAndCdupWalkTheTreeAndPwdReportsEachStep) {
  tree.MakeDirectory("pub/sub");
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("PWD"), CurrentIs("/"));
  EXPECT_EQ(client->Command("CWD pub"), kCwdDone);
  EXPECT_EQ(events.Take(), Log{"ChangeDir:/pub/"});
  EXPECT_EQ(CurrentDirectory(), "/pub/");
  EXPECT_EQ(client->Command("PWD"), CurrentIs("/pub/"));
  EXPECT_EQ(client->Command("XPWD ignored"), CurrentIs("/pub/"));

  EXPECT_EQ(client->Command("CD sub/"), kCwdDone);
  EXPECT_EQ(events.Take(), Log{"ChangeDir:/pub/sub/"});
  EXPECT_EQ(client->Command("CDUP anything"), kCwdDone);
  EXPECT_EQ(events.Take(), Log{"ChangeDir:/pub/"});
  EXPECT_EQ(client->Command("CDUP"), kCwdDone);
  EXPECT_EQ(events.Take(), Log{"ChangeDir:/"});
  EXPECT_EQ(client->Command("PWD"), CurrentIs("/"));

  // At the top there is nothing above: refused before the host is asked.
  EXPECT_EQ(client->Command("CDUP"), kDenied);
  EXPECT_EQ(client->Command("CWD ../pub"), kDenied);
  EXPECT_TRUE(events.Take().empty());

  EXPECT_EQ(client->Command("CWD /pub/sub"), kCwdDone);
  EXPECT_EQ(client->Command("CWD \\"), kCwdDone);
  EXPECT_EQ(events.Take(), (Log{"ChangeDir:/pub/sub/", "ChangeDir:/"}));
}

TEST_F(DirCommandsTest, PwdShowsWhatTheHostStoredWithSlashes) {
  auto client = ConnectAndLogIn();
  SetCurrentDirectory("\\pub\\x\\");
  EXPECT_EQ(client->Command("PWD"), CurrentIs("/pub/x/"));
  // A percent sign in a name is shown, not read as a format.
  SetCurrentDirectory("/100%s/");
  EXPECT_EQ(client->Command("PWD"), CurrentIs("/100%s/"));
}

TEST_F(DirCommandsTest, CwdRefusedByTheHostKeepsTheDirectory) {
  tree.MakeDirectory("pub");
  struct Case {
    const char* name;
    VARIANT_BOOL cancel;
    const char* message;
    const char* reply;
  };
  const Case cases[] = {
      {"cancel with Message", VARIANT_TRUE, "550 Not allowed", "550 Not allowed\r\n"},
      {"cancel without Message", VARIANT_TRUE, nullptr, kDenied},
      {"any non-zero Cancel", 1, "451 Later", "451 Later\r\n"},
      {"Message alone is not used", VARIANT_FALSE, "550 Unused", kCwdDone},
  };
  auto client = ConnectAndLogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetCurrentDirectory("/");
    events.answer = Answer(c.cancel, c.message);
    EXPECT_EQ(client->Command("CWD pub"), c.reply);
    EXPECT_EQ(events.Take(), Log{"ChangeDir:/pub/"});
    EXPECT_EQ(CurrentDirectory(), c.cancel == VARIANT_FALSE ? "/pub/" : "/");
  }
}

TEST_F(DirCommandsTest, CwdToAnythingButADirectoryIsMissingWithoutAnEvent) {
  tree.MakeFile("a.txt");
  tree.MakeDirectory("pub");
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"CWD a.txt", NoSuchFile("a.txt")},
      {"CWD x", NoSuchFile("x")},
      {"CWD pub/x", NoSuchFile("pub/x")},
      {"CWD a.txt/", NoSuchFile("a.txt/")},
      // The name is quoted as received, blanks included.
      {"CWD   x", NoSuchFile("  x")},
      {"CWD p*", NoSuchFile("p*")},
  };
  auto client = ConnectAndLogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->Command(c.line), c.reply);
  }
  EXPECT_TRUE(events.Take().empty());
  EXPECT_EQ(CurrentDirectory(), "/");
}

TEST_F(DirCommandsTest, CwdFollowsVirtualFoldersAndNamesTheClientPath) {
  TempTree store;
  store.MakeDirectory("inner");
  auto client = ConnectAndLogIn();
  AddUserFolder("Data", "/", store.Path());
  EXPECT_EQ(client->Command("CWD /data/inner"), kCwdDone);
  EXPECT_EQ(events.Take(), Log{"ChangeDir:/data/inner/"});
  EXPECT_EQ(client->Command("PWD"), CurrentIs("/data/inner/"));
}

TEST_F(DirCommandsTest, CommandsNeedALoginAndAnArgument) {
  tree.MakeDirectory("pub");
  const char* const lines[] = {"CWD pub", "CD pub", "CDUP", "PWD", "XPWD", "MKD n", "XMKD n",
                               "RMD pub", "XRMD pub", "DELE a", "RNFR a", "RNTO b", "SIZE a"};
  auto client = Connect();
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(client->Command(line), "530 Please login with USER and PASS.\r\n");
  }
  EXPECT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
  EXPECT_EQ(client->Command("CWD pub"), "530 Please login with USER and PASS.\r\n");
  EXPECT_EQ(client->Command("PASS pw"), "230 User anna logged in.\r\n");

  const char* const bare[] = {"CWD", "CWD ", "CD    ", "MKD", "XMKD  ", "RMD",
                              "XRMD ", "DELE", "RNFR   ", "SIZE"};
  for (const char* line : bare) {
    SCOPED_TRACE(line);
    EXPECT_EQ(client->Command(line), "501 Syntax error -  need more arguments\r\n");
  }
  EXPECT_TRUE(events.Take().empty());
  EXPECT_TRUE(std::filesystem::is_directory(tree.Path("pub")));
}

TEST_F(DirCommandsTest, LocalPathsUpToTheLimitWorkAndLongerOnesAreRefusedNotCut) {
  // The composed path of atLimit is the root, a slash and the name: 260 bytes.
  const std::string atLimit(259 - tree.Path().size(), 'n');
  const std::string pastLimit = atLimit + "n";
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("MKD " + pastLimit), kDenied);
  EXPECT_EQ(client->Command("CWD " + pastLimit), kDenied);
  EXPECT_EQ(client->Command("RMD " + pastLimit), kDenied);
  EXPECT_TRUE(events.Take().empty());
  EXPECT_TRUE(std::filesystem::is_empty(tree.Path()));

  EXPECT_EQ(client->Command("MKD " + atLimit), "257 " + atLimit + " directory created\r\n");
  // The search for its entries runs past 260 bytes, which is no reason to refuse.
  EXPECT_EQ(client->Command("CWD " + atLimit), kCwdDone);
  EXPECT_EQ(client->Command("PWD"), CurrentIs("/" + atLimit + "/"));
  EXPECT_EQ(client->Command("CDUP"), kCwdDone);
  EXPECT_EQ(client->Command("RMD " + atLimit), "250 delete command successful.\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(tree.Path()));
}

TEST_F(DirCommandsTest, MkdCreatesWhatTheHostAllows) {
  tree.MakeDirectory("pub");
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("MKD new"), "257 new directory created\r\n");
  EXPECT_EQ(events.Take(), Log{"MakeDir:" + tree.Path("new")});
  EXPECT_TRUE(std::filesystem::is_directory(tree.Path("new")));

  // Leading blanks are skipped in the reply; the X form is the same command.
  EXPECT_EQ(client->Command("XMKD   pub/inner"), "257 pub/inner directory created\r\n");
  EXPECT_EQ(events.Take(), Log{"MakeDir:" + tree.Path("pub/inner")});
  EXPECT_TRUE(std::filesystem::is_directory(tree.Path("pub/inner")));

  // Creation that fails follows the refusal rule, the host's Message included.
  EXPECT_EQ(client->Command("MKD new"), kDenied);
  EXPECT_EQ(client->Command("MKD none/deeper"), kDenied);
  events.answer = Answer(VARIANT_FALSE, "550 Exists already");
  EXPECT_EQ(client->Command("MKD new"), "550 Exists already\r\n");
  EXPECT_EQ(events.Take().size(), 3u);
}

TEST_F(DirCommandsTest, MkdRefusedByTheHostCreatesNothing) {
  auto client = ConnectAndLogIn();
  events.answer = Answer(VARIANT_TRUE, "550 No new folders");
  EXPECT_EQ(client->Command("MKD a"), "550 No new folders\r\n");
  events.answer = Answer(VARIANT_TRUE);
  EXPECT_EQ(client->Command("MKD b"), kDenied);
  EXPECT_EQ(events.Take(), (Log{"MakeDir:" + tree.Path("a"), "MakeDir:" + tree.Path("b")}));
  EXPECT_FALSE(Exists("a"));
  EXPECT_FALSE(Exists("b"));
  // Above the top: refused before the host hears of it.
  EXPECT_EQ(client->Command("MKD ../escape"), kDenied);
  EXPECT_TRUE(events.Take().empty());
}

TEST_F(DirCommandsTest, MkdNamesTheComposedPathButCreatesBehindAVirtualFolder) {
  TempTree store;
  auto client = ConnectAndLogIn();
  AddUserFolder("data", "/", store.Path());
  EXPECT_EQ(client->Command("MKD data/made"), "257 data/made directory created\r\n");
  EXPECT_EQ(events.Take(), Log{"MakeDir:" + tree.Path("data/made")});
  EXPECT_TRUE(std::filesystem::is_directory(store.Path("made")));
  EXPECT_FALSE(Exists("data"));
}

TEST_F(DirCommandsTest, RmdRemovesOnlyEmptyDirectories) {
  tree.MakeDirectory("empty");
  tree.MakeDirectory("full/inside");
  tree.MakeFile("a.txt");
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("RMD empty"), "250 delete command successful.\r\n");
  EXPECT_EQ(events.Take(), Log{"RemoveDir:" + tree.Path("empty")});
  EXPECT_FALSE(Exists("empty"));

  EXPECT_EQ(client->Command("XRMD full"), kDenied);
  EXPECT_EQ(events.Take(), Log{"RemoveDir:" + tree.Path("full")});
  EXPECT_TRUE(Exists("full/inside"));

  // A file, or nothing at all, is missing before the host is asked.
  EXPECT_EQ(client->Command("RMD a.txt"), NoSuchFile("a.txt"));
  EXPECT_EQ(client->Command("RMD  gone/"), NoSuchFile("gone/"));
  EXPECT_TRUE(events.Take().empty());
  EXPECT_TRUE(Exists("a.txt"));

  // The trailing slash of an argument reaches the event as composed.
  EXPECT_EQ(client->Command("RMD full/inside/"), "250 delete command successful.\r\n");
  EXPECT_EQ(events.Take(), Log{"RemoveDir:" + tree.Path("full/inside/")});
}

TEST_F(DirCommandsTest, RmdRefusedByTheHostKeepsTheDirectory) {
  tree.MakeDirectory("keep");
  auto client = ConnectAndLogIn();
  events.answer = Answer(VARIANT_TRUE, "550 Keep it");
  EXPECT_EQ(client->Command("RMD keep"), "550 Keep it\r\n");
  events.answer = Answer(VARIANT_TRUE);
  EXPECT_EQ(client->Command("RMD keep"), kDenied);
  EXPECT_TRUE(Exists("keep"));
  EXPECT_EQ(events.Take().size(), 2u);
}

// A host that ends the connection inside the event: nothing is sent, nothing changes.
TEST_F(DirCommandsTest, KillInsideAnEventEndsTheCommandSilently) {
  struct Case {
    const char* line;
    const char* event;
    const char* present;  // a name the command must leave in place, or ""
    const char* absent;   // a name it must not have made, or ""
  };
  const Case cases[] = {
      {"CWD pub", "ChangeDir", "pub", ""},
      {"MKD made", "MakeDir", "", "made"},
      {"RMD pub", "RemoveDir", "pub", ""},
  };
  tree.MakeDirectory("pub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto client = ConnectAndLogIn();
    events.answer = KillUser();
    ASSERT_TRUE(client->Send(std::string(c.line) + "\r\nPWD\r\n"));
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Collect(0), "");
    const Log log = events.Take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(c.event, 0), 0u) << log[0];
    EXPECT_TRUE(*c.present == '\0' || Exists(c.present));
    EXPECT_TRUE(*c.absent == '\0' || !Exists(c.absent));
    EXPECT_TRUE(PumpUntil([] { return server::LiveConnectionList::Current().Count() == 0; }, kWaitMs));
    events.answer = nullptr;
  }
}

}  // namespace
}  // namespace ondrel::test
