// tests/fs/file_commands_test.cpp: DELE, RNFR, RNTO and SIZE through loopback clients
// against a real engine whose root is a temporary tree: DELE's event before mapping and
// the Filename the host substitutes, the checks that come before Cancel, the rename
// source that lives for one command, the existing target that is never replaced, 64-bit
// sizes, and a host that ends the connection inside DeleteFile or RenameFile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fs/dir_commands_fixture.h"

namespace ondrel::test {
namespace {

using Log = std::vector<std::string>;

constexpr const char* kDeleted = "250 delete command successful.\r\n";
constexpr const char* kDenied = "550 Access denied\r\n";
constexpr const char* kWaitingForName = "350 Command OK - waiting for name\r\n";

std::string NoSuchFile(const std::string& name) {
  return "550 " + name + ": No such file or directory.\r\n";
}

std::string ContentOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(DirCommandsTest, DeleRemovesAFileTheHostAllows) {
  tree.MakeDirectory("pub");
  tree.MakeFile("pub/a.txt");
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("CWD pub"), "250 CWD command successful.\r\n");
  events.Take();
  EXPECT_EQ(client->Command("DELE  a.txt"), kDeleted);
  // The host hears of the file as the client named it, leading blanks skipped.
  EXPECT_EQ(events.Take(), Log{"DeleteFile:a.txt"});
  EXPECT_FALSE(Exists("pub/a.txt"));
}

TEST_F(DirCommandsTest, DeleOfAnythingButAReadableFileIsMissingWhateverTheHostSays) {
  tree.MakeDirectory("sub");
  tree.MakeFile("a.txt");
  tree.MakeFile("b.txt");
  struct Case {
    const char* name;
    std::string reply;
  };
  const Case cases[] = {
      {"sub", NoSuchFile("sub")},
      {"sub/", NoSuchFile("sub/")},
      {"missing", NoSuchFile("missing")},
      {"*.txt", NoSuchFile("*.txt")},
      {"?.txt", NoSuchFile("?.txt")},
  };
  auto client = ConnectAndLogIn();
  // The file checks come before Cancel: a refusing host still gets the no-such-file reply.
  events.answer = Answer(VARIANT_TRUE, "550 Never");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client->Command(std::string("DELE ") + c.name), c.reply);
    EXPECT_EQ(events.Take(), Log{std::string("DeleteFile:") + c.name});
  }
  EXPECT_TRUE(Exists("sub"));
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_TRUE(Exists("b.txt"));
}

TEST_F(DirCommandsTest, DeleRefusedByTheHostKeepsTheFile) {
  tree.MakeFile("a.txt");
  auto client = ConnectAndLogIn();
  events.answer = Answer(VARIANT_TRUE, "550 Protected");
  EXPECT_EQ(client->Command("DELE a.txt"), "550 Protected\r\n");
  events.answer = Answer(-2);
  EXPECT_EQ(client->Command("DELE a.txt"), kDenied);
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_EQ(events.Take().size(), 2u);
}

TEST_F(DirCommandsTest, DeleActsOnTheFilenameTheHostLeaves) {
  tree.MakeDirectory("pub");
  tree.MakeFile("a.txt");
  tree.MakeFile("pub/other.txt");
  auto client = ConnectAndLogIn();
  events.onDeleteFile = [](BSTR* filename) { ReplaceString(filename, "/pub/other.txt"); };
  EXPECT_EQ(client->Command("DELE a.txt"), kDeleted);
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_FALSE(Exists("pub/other.txt"));

  // A substitute that does not exist is reported under the client's own name.
  EXPECT_EQ(client->Command("DELE a.txt"), NoSuchFile("a.txt"));
  // One that climbs above the top is refused, after the host has been asked.
  events.onDeleteFile = [](BSTR* filename) { ReplaceString(filename, "../a.txt"); };
  EXPECT_EQ(client->Command("DELE a.txt"), kDenied);
  // An emptied Filename names the current directory, which is no file.
  events.onDeleteFile = [](BSTR* filename) { ReplaceString(filename, ""); };
  EXPECT_EQ(client->Command("DELE a.txt"), NoSuchFile("a.txt"));
  EXPECT_EQ(events.Take().size(), 4u);
  EXPECT_TRUE(Exists("a.txt"));
}

TEST_F(DirCommandsTest, DeleFiresBeforeTheClientPathIsJudged) {
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("DELE ../../etc/passwd"), kDenied);
  EXPECT_EQ(events.Take(), Log{"DeleteFile:../../etc/passwd"});
}

TEST_F(DirCommandsTest, RnfrAndRntoRenameBelowTheRoot) {
  tree.MakeDirectory("pub/sub");
  tree.MakeFile("pub/old.txt", "contents");
  auto client = ConnectAndLogIn();
  SetCurrentDirectory("/pub/");
  EXPECT_EQ(client->Command("RNFR old.txt"), kWaitingForName);
  EXPECT_EQ(client->Command("RNTO new.txt"), "250 File/dir renamed to /pub/new.txt\r\n");
  EXPECT_EQ(events.Take(), Log{"RenameFile:/pub/old.txt|/pub/new.txt"});
  EXPECT_FALSE(Exists("pub/old.txt"));
  EXPECT_EQ(ContentOf(tree.Path("pub/new.txt")), "contents");

  // A rename may move the entry to another directory; directories move too.
  EXPECT_EQ(client->Command("RNFR  new.txt"), kWaitingForName);
  EXPECT_EQ(client->Command("RNTO sub/moved.txt"), "250 File/dir renamed to /pub/sub/moved.txt\r\n");
  EXPECT_EQ(client->Command("RNFR /pub/sub"), kWaitingForName);
  EXPECT_EQ(client->Command("RNTO /dir"), "250 File/dir renamed to /dir\r\n");
  EXPECT_EQ(events.Take(), (Log{"RenameFile:/pub/new.txt|/pub/sub/moved.txt",
                                "RenameFile:/pub/sub|/dir"}));
  EXPECT_TRUE(Exists("dir/moved.txt"));
}

TEST_F(DirCommandsTest, TheRenameSourceLastsUntilTheNextCommandButNoop) {
  tree.MakeFile("a");
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("RNTO b"), NoSuchFile(""));
  EXPECT_EQ(client->Command("RNFR a"), kWaitingForName);
  EXPECT_EQ(client->Command("PWD"), "257 \"/\" is current directory.\r\n");
  EXPECT_EQ(client->Command("RNTO b"), NoSuchFile(""));
  EXPECT_TRUE(events.Take().empty());

  EXPECT_EQ(client->Command("RNFR a"), kWaitingForName);
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
  EXPECT_EQ(client->Command("RNTO b"), "250 File/dir renamed to /b\r\n");
  EXPECT_TRUE(Exists("b"));
  // RNTO itself keeps the source, which no longer exists: the rename fails.
  EXPECT_EQ(client->Command("RNTO c"), kDenied);
  EXPECT_EQ(events.Take(), (Log{"RenameFile:/a|/b", "RenameFile:/a|/c"}));
  // The source is judged before the argument: kept by RNTO, it makes a bare RNTO lack
  // its argument; gone after another command, it makes the same line name nothing.
  EXPECT_EQ(client->Command("RNTO"), "501 Syntax error -  need more arguments\r\n");
  EXPECT_EQ(client->Command("PWD"), "257 \"/\" is current directory.\r\n");
  EXPECT_EQ(client->Command("RNTO"), NoSuchFile(""));
}

TEST_F(DirCommandsTest, RenameChecksComeBeforeTheEvent) {
  tree.MakeDirectory("pub");
  tree.MakeFile("pub/a.txt", "a");
  tree.MakeFile("pub/b.txt", "b");
  auto client = ConnectAndLogIn();
  SetCurrentDirectory("/pub/");
  EXPECT_EQ(client->Command("RNFR missing"), NoSuchFile("missing"));
  EXPECT_EQ(client->Command("RNFR ../.."), kDenied);

  EXPECT_EQ(client->Command("RNFR a.txt"), kWaitingForName);
  EXPECT_EQ(client->Command("RNTO b.txt"), "553 Cannot rename to /pub/b.txt\r\n");
  EXPECT_EQ(client->Command("RNFR a.txt"), kWaitingForName);
  EXPECT_EQ(client->Command("RNTO ../../b.txt"), kDenied);
  EXPECT_EQ(client->Command("RNFR a.txt"), kWaitingForName);
  EXPECT_EQ(client->Command("RNTO    "), "501 Syntax error -  need more arguments\r\n");
  EXPECT_TRUE(events.Take().empty());
  EXPECT_EQ(ContentOf(tree.Path("pub/b.txt")), "b");
  EXPECT_EQ(ContentOf(tree.Path("pub/a.txt")), "a");
}

TEST_F(DirCommandsTest, RntoRefusedByTheHostRenamesNothing) {
  tree.MakeFile("a.txt");
  auto client = ConnectAndLogIn();
  events.answer = Answer(VARIANT_TRUE, "553 Not that name");
  EXPECT_EQ(client->Command("RNFR a.txt"), kWaitingForName);
  EXPECT_EQ(client->Command("RNTO b.txt"), "553 Not that name\r\n");
  events.answer = Answer(VARIANT_TRUE);
  EXPECT_EQ(client->Command("RNFR a.txt"), kWaitingForName);
  EXPECT_EQ(client->Command("RNTO b.txt"), kDenied);
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_FALSE(Exists("b.txt"));
  EXPECT_EQ(events.Take().size(), 2u);
}

TEST_F(DirCommandsTest, RenameThroughAVirtualFolderMovesTheRealEntry) {
  TempTree store;
  store.MakeFile("in.txt", "stored");
  auto client = ConnectAndLogIn();
  AddUserFolder("data", "/", store.Path());
  EXPECT_EQ(client->Command("RNFR /data/in.txt"), kWaitingForName);
  EXPECT_EQ(client->Command("RNTO /data/out.txt"), "250 File/dir renamed to /data/out.txt\r\n");
  EXPECT_EQ(events.Take(), Log{"RenameFile:/data/in.txt|/data/out.txt"});
  EXPECT_EQ(ContentOf(store.Path("out.txt")), "stored");
  EXPECT_FALSE(Exists("data"));
}

TEST_F(DirCommandsTest, SizeShowsPlainFilesOnly) {
  tree.MakeDirectory("dir");
  tree.MakeFile("dir/f.bin", std::string(1234, 'x'));
  tree.MakeFile("empty", "");
  auto client = ConnectAndLogIn();
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"SIZE dir/f.bin", "213 1234\r\n"},
      {"SIZE   /dir/f.bin", "213 1234\r\n"},
      {"SIZE empty", "213 0\r\n"},
      {"SIZE dir", "550 dir: not a plain file\r\n"},
      {"SIZE /dir/", NoSuchFile("/dir/")},
      {"SIZE missing", NoSuchFile("missing")},
      {"SIZE ../x", kDenied},
      // A pattern reports its first match, here the directory's own entry.
      {"SIZE dir/*", "550 .: not a plain file\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->Command(c.line), c.reply);
  }
  EXPECT_TRUE(events.Take().empty());
}

TEST_F(DirCommandsTest, SizeShowsSizesPastFourGibibytes) {
  tree.MakeFile("big", "");
  std::filesystem::resize_file(tree.Path("big"), 5'000'000'000ULL);
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("SIZE big"), "213 5000000000\r\n");
}

TEST_F(DirCommandsTest, SizeIgnoresVirtualFoldersButFollowsLinksWhenAsked) {
  TempTree store;
  store.MakeFile("f.txt", "12345");
  tree.MakeSymlink(store.Path(), "docs.lnk");
  auto client = ConnectAndLogIn();
  AddUserFolder("data", "/", store.Path());
  EXPECT_EQ(client->Command("SIZE /data/f.txt"), NoSuchFile("/data/f.txt"));
  EXPECT_EQ(client->Command("SIZE docs/f.txt"), NoSuchFile("docs/f.txt"));
  engine->ResolveLinks = Always;
  EXPECT_EQ(client->Command("SIZE docs/f.txt"), "213 5\r\n");
}

TEST_F(DirCommandsTest, KillInsideDeleteFileOrRenameFileChangesNothing) {
  struct Case {
    const char* lines;
    const char* event;
  };
  const Case cases[] = {
      {"DELE a.txt\r\n", "DeleteFile"},
      {"RNFR a.txt\r\nRNTO b.txt\r\n", "RenameFile"},
  };
  tree.MakeFile("a.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    auto client = ConnectAndLogIn();
    events.answer = KillUser();
    ASSERT_TRUE(client->Send(std::string(c.lines) + "PWD\r\n"));
    EXPECT_TRUE(client->WaitForClose());
    const std::string received = client->Collect(0);
    // RNFR answers before RNTO's event; nothing follows the event.
    EXPECT_EQ(received, c.event == std::string("RenameFile") ? kWaitingForName : "");
    const Log log = events.Take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(c.event, 0), 0u) << log[0];
    EXPECT_TRUE(Exists("a.txt"));
    EXPECT_FALSE(Exists("b.txt"));
    EXPECT_TRUE(PumpUntil([] { return server::LiveConnectionList::Current().Count() == 0; }, kWaitMs));
    events.answer = nullptr;
  }
}

}  // namespace
}  // namespace ondrel::test
