// tests/fs/shell_links_test.cpp: following shell links along a path, first against a
// recorded set of links (which candidates are looked up, in which order), then against
// real symbolic links and shell link files through the system's reader: links at every level, the
// root's own components included, wildcards never taken for links, quoted components, unreadable
// links left alone, the switch off, and the 260-byte limit.
#include "fs/shell_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fs/path_mapping.h"
#include "tests/fs/temp_tree.h"
#include "tests/platform/shelllink/link_file_writer.h"

namespace ondrel::fs {
namespace {

// Links by their full ".lnk" path; every look-up is recorded.
using LinkMap = std::map<std::string, std::string>;

class RecordedLinks {
 public:
  explicit RecordedLinks(LinkMap links) : links_(std::move(links)) {}

  LinkReader Reader() {
    return [this](const std::string& file) -> std::optional<std::string> {
      lookedUp.push_back(file);
      const auto found = links_.find(file);
      if (found == links_.end()) return std::nullopt;
      return found->second;
    };
  }

  std::vector<std::string> lookedUp;

 private:
  LinkMap links_;
};

TEST(FollowShellLinks, ReplacesALinkedComponentByItsTarget) {
  RecordedLinks links(LinkMap{{"/srv/ftp/docs.lnk", "/e/Docs"}});
  EXPECT_EQ(FollowShellLinks("/srv/ftp/docs/x", links.Reader()),
            std::optional<std::string>("/e/Docs/x"));
  // Every level is tried, the root's own components first; the target's are not.
  const std::vector<std::string> expected{"/srv.lnk", "/srv/ftp.lnk", "/srv/ftp/docs.lnk",
                                          "/e/Docs/x.lnk"};
  EXPECT_EQ(links.lookedUp, expected);
}

TEST(FollowShellLinks, FollowsLinksAtEveryLevel) {
  struct Row {
    const char* name;
    LinkMap links;
    const char* path;
    const char* expected;
  };
  const std::vector<Row> rows{
      {"a link in the root's own path", {{"/srv.lnk", "/mnt/srv"}}, "/srv/ftp/x", "/mnt/srv/ftp/x"},
      {"a link behind a link",
       {{"/srv/ftp/a.lnk", "/t1"}, {"/t1/b.lnk", "/t2"}},
       "/srv/ftp/a/b/c",
       "/t2/c"},
      {"a link in the last component",
       {{"/srv/ftp/docs.lnk", "/e/Docs"}},
       "/srv/ftp/docs",
       "/e/Docs"},
      {"a trailing slash after a link",
       {{"/srv/ftp/docs.lnk", "/e/Docs"}},
       "/srv/ftp/docs/",
       "/e/Docs/"},
      {"a directory target with its slash",
       {{"/srv/ftp/docs.lnk", "/e/Docs/"}},
       "/srv/ftp/docs/x",
       "/e/Docs/x"},
      {"a link target's own links are not followed",
       {{"/srv/ftp/a.lnk", "/t1/inner"}, {"/t1.lnk", "/elsewhere"}},
       "/srv/ftp/a/x",
       "/t1/inner/x"},
      {"quotes around a component dropped",
       {{"/srv/ftp/docs.lnk", "/e/Docs"}},
       "/srv/ftp/\"docs\"/x",
       "/e/Docs/x"},
      {"quotes dropped without a link", {}, "/srv/ftp/\"My Docs\"/x", "/srv/ftp/My Docs/x"},
      {"no links", {}, "/srv/ftp/pub/a.txt", "/srv/ftp/pub/a.txt"},
      {"a name ending in .lnk is looked up as itself plus .lnk",
       {{"/srv/ftp/docs.lnk", "/e/Docs"}},
       "/srv/ftp/docs.lnk",
       "/srv/ftp/docs.lnk"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RecordedLinks links(r.links);
    EXPECT_EQ(FollowShellLinks(r.path, links.Reader()), std::optional<std::string>(r.expected));
  }
}

TEST(FollowShellLinks, NeverTakesAWildcardForALink) {
  RecordedLinks links(LinkMap{{"/srv/ftp/do*s.lnk", "/e/Star"},
                              {"/srv/ftp/d?cs.lnk", "/e/Mark"},
                              {"/srv/ftp/docs.lnk", "/e/Docs"}});
  EXPECT_EQ(FollowShellLinks("/srv/ftp/do*s/x", links.Reader()),
            std::optional<std::string>("/srv/ftp/do*s/x"));
  EXPECT_EQ(FollowShellLinks("/srv/ftp/d?cs/x", links.Reader()),
            std::optional<std::string>("/srv/ftp/d?cs/x"));
  EXPECT_EQ(FollowShellLinks("/srv/ftp/docs/*.txt", links.Reader()),
            std::optional<std::string>("/e/Docs/*.txt"));
  for (const std::string& file : links.lookedUp) {
    EXPECT_EQ(file.find_first_of("*?"), std::string::npos) << file;
  }
}

TEST(FollowShellLinks, RefusesATargetThatMakesThePathTooLong) {
  const std::string target = "/" + std::string(254, 't');  // 255 bytes
  RecordedLinks links(LinkMap{{"/srv/ftp/docs.lnk", target}});
  EXPECT_EQ(FollowShellLinks("/srv/ftp/docs/abcd", links.Reader()),
            std::optional<std::string>(target + "/abcd"));
  EXPECT_EQ(FollowShellLinks("/srv/ftp/docs/abcde", links.Reader()), std::nullopt);
}

TEST(ResolveShellLinks, LeavesThePathAloneWhenLinksAreNotFollowed) {
  RecordedLinks links(LinkMap{{"/srv/ftp/docs.lnk", "/e/Docs"}});
  EXPECT_EQ(ResolveShellLinks(false, "/srv/ftp/docs/\"x\"", links.Reader()),
            std::optional<std::string>("/srv/ftp/docs/\"x\""));
  EXPECT_TRUE(links.lookedUp.empty());
  EXPECT_EQ(ResolveShellLinks(true, "/srv/ftp/docs/x", links.Reader()),
            std::optional<std::string>("/e/Docs/x"));
}

// The system's reader over real symbolic links: a tree with the user's root and a
// directory outside it that only links lead to.
class RealLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDirectory("root/pub");
    tree.MakeDirectory("outside/docs/sub");
    tree.MakeFile("outside/docs/sub/x.txt");
  }
  std::optional<std::string> Follow(const std::string& path) {
    return FollowShellLinks(path, &ReadLinkTarget);
  }

  test::TempTree tree;
};

TEST_F(RealLinksTest, FollowsSymbolicLinksNamedWithLnk) {
  tree.MakeSymlink(tree.Path("outside/docs"), "root/docs.lnk");
  tree.MakeSymlink("../../outside/docs/sub", "root/pub/rel.lnk");
  EXPECT_EQ(Follow(tree.Path("root/docs/sub/x.txt")), tree.Path("outside/docs/sub/x.txt"));
  // A relative target is taken from the link's own directory.
  const std::optional<std::string> relative = Follow(tree.Path("root/pub/rel/x.txt"));
  ASSERT_TRUE(relative.has_value());
  EXPECT_TRUE(std::filesystem::equivalent(*relative, tree.Path("outside/docs/sub/x.txt")))
      << *relative;
}

TEST_F(RealLinksTest, FollowsShellLinkFilesWrittenWithWindowsPaths) {
  // The link names the directory the Windows way: a drive, then backslashes.
  std::string windowsPath = "C:" + tree.Path("outside/docs");
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  ondrel::testing::LinkFileLayout layout;
  layout.basePath = windowsPath;
  ASSERT_TRUE(ondrel::testing::SaveBytes(tree.Path("root/docs.lnk"),
                                         ondrel::testing::WriteLinkFile(layout).bytes));
  layout.unicode = true;
  layout.withIdList = true;
  // The same directory as a base path and a suffix, in UTF-16 behind an ID list.
  layout.basePath = windowsPath.substr(0, windowsPath.rfind('\\'));
  layout.suffix = "docs";
  ASSERT_TRUE(ondrel::testing::SaveBytes(tree.Path("root/pub/split.lnk"),
                                         ondrel::testing::WriteLinkFile(layout).bytes));
  EXPECT_EQ(Follow(tree.Path("root/docs/sub/x.txt")), tree.Path("outside/docs/sub/x.txt"));
  EXPECT_EQ(Follow(tree.Path("root/pub/split/sub")), tree.Path("outside/docs/sub"));
}

TEST_F(RealLinksTest, FollowsALinkToTheRootAndLinksBelowIt) {
  tree.MakeSymlink(tree.Path("root"), "rootlink.lnk");
  tree.MakeSymlink(tree.Path("outside/docs"), "root/docs.lnk");
  tree.MakeSymlink(tree.Path("outside/docs/sub"), "outside/docs/inner.lnk");
  EXPECT_EQ(Follow(tree.Path("rootlink/docs/inner/x.txt")), tree.Path("outside/docs/sub/x.txt"));
}

TEST_F(RealLinksTest, LeavesUnresolvableLinksAndWildcardsAlone) {
  tree.MakeSymlink(tree.Path("outside/missing"), "root/gone.lnk");
  tree.MakeFile("root/broken.lnk", "not a link file");
  tree.MakeSymlink(tree.Path("outside/docs"), "root/do*s.lnk");
  tree.MakeSymlink(tree.Path("outside/docs"), "root/d?cs.lnk");
  for (const char* name :
       {"root/gone/x", "root/broken/x", "root/do*s/x", "root/d?cs/x", "root/plain/x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Follow(tree.Path(name)), tree.Path(name));
  }
}

TEST_F(RealLinksTest, ResolvePathFollowsOnlyWhenAsked) {
  tree.MakeSymlink(tree.Path("outside/docs"), "root/docs.lnk");
  PathSettings settings{tree.Path("root"), "/", {}, false};
  const std::optional<std::string> composed =
      ComposeLocalPath(settings.rootDirectory, "/", "/docs/sub");
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(ResolvePath(settings, *composed, &ReadLinkTarget), tree.Path("root/docs/sub"));
  settings.isFollowingLinks = true;
  EXPECT_EQ(ResolvePath(settings, *composed, &ReadLinkTarget), tree.Path("outside/docs/sub"));
}

}  // namespace
}  // namespace ondrel::fs
