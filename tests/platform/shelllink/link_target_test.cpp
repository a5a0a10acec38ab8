// tests/platform/shelllink/link_target_test.cpp: LinkTarget::Resolve on real entries in a
// scratch directory: link files and symbolic links to files, directories and nothing, the
// kinds of entry it refuses, the size cap and the target length limit.
#include "platform/shelllink/link_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/shelllink/link_file_writer.h"
#include "tests/platform/winfs/scratch_directory.h"

namespace ondrel::shelllink {
namespace {

using ondrel::testing::LinkFileLayout;
using ondrel::testing::SaveBytes;
using ondrel::testing::ScratchDirectory;
using ondrel::testing::WriteLinkFile;

// The Windows spelling of a local path, as a link made on the server would store it.
std::string WindowsForm(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "C:" + path;
}

class LinkTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.WriteFile("target.txt", "t");
    scratch.MakeDirectory("dir");
    scratch.WriteFile("dir/inner.txt");
  }

  std::string WriteLink(const std::string& name, const LinkFileLayout& layout) {
    const std::string path = scratch / name;
    EXPECT_TRUE(SaveBytes(path, WriteLinkFile(layout).bytes));
    return path;
  }

  std::string LinkTo(const std::string& name, const std::string& localTarget,
                     const std::string& suffix = "", bool unicode = false) {
    LinkFileLayout layout;
    layout.basePath = WindowsForm(localTarget);
    layout.suffix = suffix;
    layout.unicode = unicode;
    layout.withIdList = unicode;
    return WriteLink(name, layout);
  }

  ScratchDirectory scratch;
};

TEST_F(LinkTargetTest, LinkFilesGiveTheirLocalTargets) {
  struct Case {
    const char* name;
    std::string linkFile;
    std::string target;
    int isFile;
  };
  const Case cases[] = {
      {"a file", LinkTo("file.lnk", scratch / "target.txt"), scratch / "target.txt", 1},
      {"a directory", LinkTo("dir.lnk", scratch / "dir"), scratch / "dir", 0},
      {"base and suffix", LinkTo("suffix.lnk", scratch / "dir", "inner.txt", true),
       scratch / "dir/inner.txt", 1},
      {"trailing separator, unexamined", LinkTo("slash.lnk", scratch / "gone/"), scratch / "gone/",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkTarget link;
    ASSERT_TRUE(link.Resolve(c.linkFile));
    EXPECT_EQ(link.targetPath, c.target);
    EXPECT_EQ(link.isFile, c.isFile);
  }
}

TEST_F(LinkTargetTest, SymbolicLinksGiveTheirTargets) {
  scratch.MakeSymlink("abs.lnk", scratch / "target.txt");
  scratch.MakeSymlink("rel.lnk", "dir/inner.txt");
  scratch.MakeSymlink("dir/up.lnk", "../target.txt");
  scratch.MakeSymlink("todir.lnk", "dir");
  scratch.MakeSymlink("chain.lnk", "abs.lnk");
  struct Case {
    const char* link;
    std::string target;
    int isFile;
  };
  const Case cases[] = {
      {"abs.lnk", scratch / "target.txt", 1},
      {"rel.lnk", scratch / "dir/inner.txt", 1},  // taken from the link's own directory
      {"dir/up.lnk", scratch / "dir/../target.txt", 1},
      {"todir.lnk", scratch / "dir", 0},
      {"chain.lnk", scratch / "abs.lnk", 1},  // one level read; the lookup follows the rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    LinkTarget link;
    ASSERT_TRUE(link.Resolve(scratch / c.link));
    EXPECT_EQ(link.targetPath, c.target);
    EXPECT_EQ(link.isFile, c.isFile);
  }
}

TEST_F(LinkTargetTest, FailsCleanlyForEverythingElse) {
  scratch.MakeSymlink("dangling.lnk", "nowhere");
  scratch.MakeSymlink("loop.lnk", "loop.lnk");
  scratch.MakeDirectory("folder.lnk");
  scratch.MakePipe("pipe.lnk");  // reading it would block
  scratch.WriteFile("text.lnk", "this is no shell link");
  scratch.WriteFile("empty.lnk");
  LinkTo("missing.lnk", scratch / "missing.txt");
  LinkTo("relative.lnk", "");
  LinkFileLayout relative;
  relative.basePath = "docs\\x";  // no drive, no root: nothing to read it from
  WriteLink("norootpath.lnk", relative);
  for (const char* name : {"absent.lnk", "dangling.lnk", "loop.lnk", "folder.lnk", "pipe.lnk",
                           "text.lnk", "empty.lnk", "missing.lnk", "norootpath.lnk"}) {
    SCOPED_TRACE(name);
    LinkTarget link;
    link.targetPath = "stale";
    link.isFile = 1;
    EXPECT_FALSE(link.Resolve(scratch / name));
    EXPECT_EQ(link.targetPath, "");
    EXPECT_EQ(link.isFile, 0);
  }
}

TEST_F(LinkTargetTest, ReadsLinkFilesUpToTheSizeCapOnly) {
  LinkFileLayout layout;
  layout.basePath = WindowsForm(scratch / "target.txt");
  std::vector<unsigned char> bytes = WriteLinkFile(layout).bytes;
  bytes.resize(kMaxLinkFileBytes, 0);  // padding behind the link's blocks is never read
  ASSERT_TRUE(SaveBytes(scratch / "atcap.lnk", bytes));
  bytes.push_back(0);
  ASSERT_TRUE(SaveBytes(scratch / "overcap.lnk", bytes));
  LinkTarget link;
  EXPECT_TRUE(link.Resolve(scratch / "atcap.lnk"));
  EXPECT_EQ(link.targetPath, scratch / "target.txt");
  EXPECT_FALSE(link.Resolve(scratch / "overcap.lnk"));
}

TEST_F(LinkTargetTest, RefusesTargetsTooLongInsteadOfCuttingThem) {
  // A trailing separator spares the existence check, so only the length decides.
  const std::size_t room = kMaxTargetPath - 1 - scratch.path().size();  // longest allowed
  ASSERT_GT(room, 2u);
  ASSERT_LT(room, 255u);
  const std::string fits = std::string(room - 1, 'a') + "/";
  const std::string tooLong = std::string(room, 'b') + "/";
  scratch.MakeSymlink("fits.lnk", fits);
  scratch.MakeSymlink("long.lnk", tooLong);
  LinkTo("fits-file.lnk", scratch / fits);
  LinkTo("long-file.lnk", scratch / tooLong);
  for (const char* name : {"fits.lnk", "fits-file.lnk"}) {
    SCOPED_TRACE(name);
    LinkTarget link;
    ASSERT_TRUE(link.Resolve(scratch / name));
    EXPECT_EQ(link.targetPath.size(), kMaxTargetPath - 1);
  }
  for (const char* name : {"long.lnk", "long-file.lnk"}) {
    SCOPED_TRACE(name);
    LinkTarget link;
    EXPECT_FALSE(link.Resolve(scratch / name));
  }
}

}  // namespace
}  // namespace ondrel::shelllink
