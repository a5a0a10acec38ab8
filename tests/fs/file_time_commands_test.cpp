// tests/fs/file_time_commands_test.cpp: MDTM and MFMT through loopback clients against a
// real engine with the extensions on, whose root is a temporary tree: MDTM's UTC digits
// whatever the local zone (a time before 1970 included), its refusals worded as SIZE's;
// MFMT's strict times, the SetFileTime event before mapping, the Filename the host
// substitutes, a host that cancels or ends the connection inside the event, and the
// access time left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/fs/dir_commands_fixture.h"
#include "tests/fs/listing_fixture.h"

namespace ondrel::test {
namespace {

using Log = std::vector<std::string>;

constexpr const char* kDenied = "550 Access denied\r\n";
constexpr const char* kBadTime = "501 Syntax error in parameters\r\n";
constexpr const char* kNeedArguments = "501 Syntax error -  need more arguments\r\n";
constexpr const char* kNotLoggedIn = "530 Please login with USER and PASS.\r\n";

std::string NoSuchFile(const std::string& name) {
  return "550 " + name + ": No such file or directory.\r\n";
}

// 2023-11-14 22:13:20 UTC.
constexpr std::time_t kSomeTime = 1'700'000'000;

// Sets both times of path (seconds and nanoseconds since 1970, UTC).
void SetTimes(const std::string& path, std::time_t accessed, std::time_t modified,
              long modifiedNanoseconds = 0) {
  const struct timespec times[2] = {{accessed, 0}, {modified, modifiedNanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}
struct Times {
  std::time_t accessed = 0;
  std::time_t modified = 0;
};
Times TimesOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {status.st_atim.tv_sec, status.st_mtim.tv_sec};
}

class FileTimeCommandsTest : public DirCommandsTest {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    DirCommandsTest::ConfigureEngine(made);
    made.Extensions = 1;
  }
};

TEST_F(FileTimeCommandsTest, MdtmShowsThePlainFilesTimeInUtcAndRefusesAsSizeDoes) {
  const ScopedEnvironment zone("TZ", "JST-9");  // nine hours east: a local time would show 07:13:20
  tree.MakeDirectory("dir");
  tree.MakeFile("dir/a.txt");
  tree.MakeFile("old");
  SetTimes(tree.Path("dir/a.txt"), kSomeTime, kSomeTime, 999'999'999);
  SetTimes(tree.Path("old"), 0, -1);
  auto client = ConnectAndLogIn();
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"MDTM dir/a.txt", "213 20231114221320\r\n"},  // the fraction is dropped, not rounded
      {"mdtm   /dir/a.txt", "213 20231114221320\r\n"},
      {"MDTM old", "213 19691231235959\r\n"},
      {"MDTM dir", "550 dir: not a plain file\r\n"},
      {"MDTM /dir/", NoSuchFile("/dir/")},
      {"MDTM missing", NoSuchFile("missing")},
      {"MDTM ../x", kDenied},
      {"MDTM ../../etc/passwd", kDenied},
      {"MDTM", kNeedArguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->Command(c.line), c.reply);
  }
  EXPECT_TRUE(events.Take().empty());
}

TEST_F(FileTimeCommandsTest, MdtmIgnoresVirtualFoldersButFollowsLinksWhenAsked) {
  TempTree store;
  store.MakeFile("f.txt");
  SetTimes(store.Path("f.txt"), kSomeTime, kSomeTime);
  tree.MakeSymlink(store.Path(), "docs.lnk");
  auto client = ConnectAndLogIn();
  AddUserFolder("data", "/", store.Path());
  EXPECT_EQ(client->Command("MDTM /data/f.txt"), NoSuchFile("/data/f.txt"));
  EXPECT_EQ(client->Command("MDTM docs/f.txt"), NoSuchFile("docs/f.txt"));
  engine->ResolveLinks = Always;
  EXPECT_EQ(client->Command("MDTM docs/f.txt"), "213 20231114221320\r\n");
}

TEST_F(FileTimeCommandsTest, FileTimeCommandsNeedALogin) {
  tree.MakeFile("a.txt");
  auto client = Connect();
  EXPECT_EQ(client->Command("MDTM a.txt"), kNotLoggedIn);
  EXPECT_EQ(client->Command("MFMT 20200101000000 a.txt"), kNotLoggedIn);
  EXPECT_TRUE(events.Take().empty());
}

TEST_F(FileTimeCommandsTest, MfmtSetsTheModificationTimeOnlyAfterAskingTheHost) {
  tree.MakeDirectory("pub/sub");
  tree.MakeFile("pub/a b.txt");
  SetTimes(tree.Path("pub/a b.txt"), kSomeTime, kSomeTime);
  SetTimes(tree.Path("pub/sub"), kSomeTime, kSomeTime);
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("CWD pub"), "250 CWD command successful.\r\n");
  events.Take();
  // The path may hold blanks; the reply names it as the client wrote it.
  EXPECT_EQ(client->Command("MFMT 20200229123456 a b.txt"),
            "213 Modify=20200229123456; a b.txt\r\n");
  EXPECT_EQ(events.Take(), Log{"SetFileTime:a b.txt|20200229123456"});
  const Times file = TimesOf(tree.Path("pub/a b.txt"));
  EXPECT_EQ(file.modified, 1'582'979'696);  // 2020-02-29 12:34:56 UTC
  EXPECT_EQ(file.accessed, kSomeTime) << "the access time is kept";
  EXPECT_EQ(client->Command("MDTM a b.txt"), "213 20200229123456\r\n");

  // A directory's time is set too, and the earliest time is taken.
  EXPECT_EQ(client->Command("MFMT 19700101000000  /pub/sub"),
            "213 Modify=19700101000000; /pub/sub\r\n");
  EXPECT_EQ(TimesOf(tree.Path("pub/sub")).modified, 0);
  EXPECT_EQ(events.Take(), Log{"SetFileTime:/pub/sub|19700101000000"});
}

TEST_F(FileTimeCommandsTest, MfmtTakesTheLastYearOnlyWhereTheFileSystemHoldsIt) {
  // Many file systems end centuries before 9999 and store a clamped time without failing:
  // the server then refuses the time and keeps the one before.
  tree.MakeFile("a.txt");
  SetTimes(tree.Path("a.txt"), kSomeTime, kSomeTime);
  auto client = ConnectAndLogIn();
  const std::string reply = client->Command("MFMT 99991231235959 a.txt");
  const std::time_t modified = TimesOf(tree.Path("a.txt")).modified;
  if (reply == kBadTime) {
    EXPECT_EQ(modified, kSomeTime);
  } else {
    EXPECT_EQ(reply, "213 Modify=99991231235959; a.txt\r\n");
    EXPECT_EQ(modified, 253'402'300'799);
  }
  EXPECT_EQ(events.Take(), Log{"SetFileTime:a.txt|99991231235959"});
}

TEST_F(FileTimeCommandsTest, MfmtRefusesAnythingButFourteenDigitsOfARealTime) {
  tree.MakeFile("a.txt");
  SetTimes(tree.Path("a.txt"), kSomeTime, kSomeTime);
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"MFMT 2020022912345 a.txt", kBadTime},       // thirteen digits
      {"MFMT 202002291234560 a.txt", kBadTime},     // fifteen
      {"MFMT 20200229123456.5 a.txt", kBadTime},    // a fraction
      {"MFMT 2020022912345x a.txt", kBadTime},
      {"MFMT +2020022912345 a.txt", kBadTime},
      {"MFMT 20190229000000 a.txt", kBadTime},      // no 29 February that year
      {"MFMT 20200230000000 a.txt", kBadTime},
      {"MFMT 20201301000000 a.txt", kBadTime},
      {"MFMT 20200001000000 a.txt", kBadTime},
      {"MFMT 20200100000000 a.txt", kBadTime},
      {"MFMT 20200101240000 a.txt", kBadTime},
      {"MFMT 20200101006000 a.txt", kBadTime},
      {"MFMT 20200101000060 a.txt", kBadTime},      // no leap second
      {"MFMT 19691231235959 a.txt", kBadTime},      // before 1970
      {"MFMT 20200101000000", kNeedArguments},      // no path
      {"MFMT 20200101000000   ", kNeedArguments},
      {"MFMT", kNeedArguments},
  };
  auto client = ConnectAndLogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client->Command(c.line), c.reply);
  }
  // The host hears of none of them, and the file keeps its time.
  EXPECT_TRUE(events.Take().empty());
  EXPECT_EQ(TimesOf(tree.Path("a.txt")).modified, kSomeTime);
}

TEST_F(FileTimeCommandsTest, MfmtRefusedByTheHostKeepsTheTime) {
  tree.MakeFile("a.txt");
  SetTimes(tree.Path("a.txt"), kSomeTime, kSomeTime);
  auto client = ConnectAndLogIn();
  events.answer = Answer(VARIANT_TRUE, "550 Times are fixed here");
  EXPECT_EQ(client->Command("MFMT 20200101000000 a.txt"), "550 Times are fixed here\r\n");
  events.answer = Answer(VARIANT_TRUE);
  EXPECT_EQ(client->Command("MFMT 20200101000000 a.txt"), kDenied);
  // The file checks come before Cancel, as DELE's do.
  EXPECT_EQ(client->Command("MFMT 20200101000000 missing"), NoSuchFile("missing"));
  EXPECT_EQ(events.Take().size(), 3u);
  EXPECT_EQ(TimesOf(tree.Path("a.txt")).modified, kSomeTime);
}

TEST_F(FileTimeCommandsTest, MfmtActsOnTheFilenameTheHostLeaves) {
  tree.MakeDirectory("pub");
  tree.MakeFile("a.txt");
  tree.MakeFile("pub/other.txt");
  SetTimes(tree.Path("a.txt"), kSomeTime, kSomeTime);
  auto client = ConnectAndLogIn();
  events.onSetFileTime = [](BSTR* filename) { ReplaceString(filename, "/pub/other.txt"); };
  EXPECT_EQ(client->Command("MFMT 20200101000000 a.txt"), "213 Modify=20200101000000; a.txt\r\n");
  EXPECT_EQ(TimesOf(tree.Path("pub/other.txt")).modified, 1'577'836'800);
  EXPECT_EQ(TimesOf(tree.Path("a.txt")).modified, kSomeTime);

  // A substitute that does not exist is reported under the client's own name; one that
  // climbs above the top is refused after the host has been asked.
  events.onSetFileTime = [](BSTR* filename) { ReplaceString(filename, "missing"); };
  EXPECT_EQ(client->Command("MFMT 20200101000000 a.txt"), NoSuchFile("a.txt"));
  events.onSetFileTime = [](BSTR* filename) { ReplaceString(filename, "../../a.txt"); };
  EXPECT_EQ(client->Command("MFMT 20200101000000 a.txt"), kDenied);
  EXPECT_EQ(events.Take().size(), 3u);
  EXPECT_EQ(TimesOf(tree.Path("a.txt")).modified, kSomeTime);
}

TEST_F(FileTimeCommandsTest, MfmtFiresBeforeTheClientPathIsJudged) {
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("MFMT 20200101000000 ../../etc/passwd"), kDenied);
  EXPECT_EQ(events.Take(), Log{"SetFileTime:../../etc/passwd|20200101000000"});
}

TEST_F(FileTimeCommandsTest, MfmtThroughAVirtualFolderSetsTheRealFile) {
  TempTree store;
  store.MakeFile("in.txt");
  SetTimes(store.Path("in.txt"), kSomeTime, kSomeTime);
  auto client = ConnectAndLogIn();
  AddUserFolder("data", "/", store.Path());
  EXPECT_EQ(client->Command("MFMT 20200101000000 /data/in.txt"),
            "213 Modify=20200101000000; /data/in.txt\r\n");
  EXPECT_EQ(TimesOf(store.Path("in.txt")).modified, 1'577'836'800);
}

TEST_F(FileTimeCommandsTest, KillInsideSetFileTimeChangesNothing) {
  tree.MakeFile("a.txt");
  SetTimes(tree.Path("a.txt"), kSomeTime, kSomeTime);
  auto client = ConnectAndLogIn();
  events.answer = KillUser();
  ASSERT_TRUE(client->Send("MFMT 20200101000000 a.txt\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_TRUE(WaitForLiveCount(0));
  EXPECT_EQ(TimesOf(tree.Path("a.txt")).modified, kSomeTime);
  EXPECT_EQ(events.Take(), Log{"SetFileTime:a.txt|20200101000000"});
}

}  // namespace
}  // namespace ondrel::test
