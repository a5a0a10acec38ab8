// tests/fs/virtual_folders_test.cpp: the virtual-folder walk of ResolvePath: folders
// matched without regard to case, by SourcePath and Name; absolute and root-relative
// destinations; nesting through the outer folder's DestinationPath; an empty SourcePath;
// quoted components; the first folder winning; links switching the folders off; and the
// 260-byte limit on what a destination makes of a path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fs/path_mapping.h"

namespace ondrel::fs {
namespace {

constexpr const char* kRoot = "/srv/ftp";

// Composes argument from the top level and resolves it through folders.
std::optional<std::string> Map(const std::vector<VirtualFolderPaths>& folders, const char* argument,
                               const char* current = "/") {
  const std::optional<std::string> composed = ComposeLocalPath(kRoot, current, argument);
  if (!composed.has_value()) return std::nullopt;
  return ResolveVirtualFolders(kRoot, folders, *composed);
}

struct Row {
  const char* name;
  std::vector<VirtualFolderPaths> folders;
  const char* argument;
  const char* expected;  // nullptr: refused
};

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<std::string> got = Map(r.folders, r.argument);
    if (r.expected == nullptr) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, std::optional<std::string>(r.expected));
    }
  }
}

const VirtualFolderPaths kData{"Data", "/", "D:\\Store"};

TEST(ResolveVirtualFolders, MatchesNameBelowSourcePathWithoutRegardToCase) {
  ExpectRows({
      {"file in the folder", {kData}, "/data/y.txt", "/Store/y.txt"},
      {"upper case", {kData}, "/DATA/y.txt", "/Store/y.txt"},
      {"the folder itself", {kData}, "/data", "/Store"},
      {"the folder with a slash", {kData}, "/data/", "/Store/"},
      {"relative from the top", {kData}, "data/sub/y.txt", "/Store/sub/y.txt"},
      {"same name elsewhere untouched", {kData}, "/pub/data", "/srv/ftp/pub/data"},
      {"longer name untouched", {kData}, "/database", "/srv/ftp/database"},
      {"no folders", {}, "/data/y.txt", "/srv/ftp/data/y.txt"},
      {"quoted component", {kData}, "/\"Data\"/y.txt", "/Store/y.txt"},
      {"quotes dropped without a folder", {}, "/\"My Docs\"/x", "/srv/ftp/My Docs/x"},
      {"in a subdirectory", {{"Data", "/pub", "/store"}}, "/pub/data/x", "/store/x"},
      {"source with a trailing slash", {{"Data", "/pub/", "/store"}}, "/PUB/Data/x", "/store/x"},
      {"source written with backslashes", {{"Data", "\\pub", "/store"}}, "/pub/data/x", "/store/x"},
      {"parents applied before the walk", {kData}, "/pub/../data/y.txt", "/Store/y.txt"},
  });
}

TEST(ResolveVirtualFolders, MatchesWithEmptySourcePathOnlyAWholePathName) {
  ExpectRows({
      {"bare name never matches", {{"Data", "", "/store"}}, "/data/y.txt", "/srv/ftp/data/y.txt"},
      {"name written as a path", {{"\\Data", "", "/store"}}, "/data/y.txt", "/store/y.txt"},
      {"name as a deeper path", {{"/pub/Data", "", "/store"}}, "/pub/data", "/store"},
  });
}

TEST(ResolveVirtualFolders, TakesEachKindOfDestination) {
  ExpectRows({
      {"drive path", {kData}, "/data/y.txt", "/Store/y.txt"},
      {"absolute path", {{"Data", "/", "/mnt/store"}}, "/data/y.txt", "/mnt/store/y.txt"},
      {"trailing slash not doubled",
       {{"Data", "/", "/mnt/store/"}},
       "/data/y.txt",
       "/mnt/store/y.txt"},
      {"unc path", {{"Data", "/", "\\\\server\\share"}}, "/data/y.txt", "//server/share/y.txt"},
      {"one backslash is below the root",
       {{"Data", "/", "\\alias"}},
       "/data/y.txt",
       "/srv/ftp/alias/y.txt"},
      {"no separator is below the root",
       {{"Data", "/", "alias\\sub"}},
       "/data/y.txt",
       "/srv/ftp/alias/sub/y.txt"},
      {"empty is the root", {{"Data", "/", ""}}, "/data/y.txt", "/srv/ftp/y.txt"},
      {"bare drive", {{"Data", "/", "E:"}}, "/data/y.txt", "/y.txt"},
      {"case kept as stored", {{"data", "/", "/Mixed/Case"}}, "/DATA/Y.txt", "/Mixed/Case/Y.txt"},
  });
}

TEST(ResolveVirtualFolders, NestsThroughTheOuterDestinationPath) {
  const VirtualFolderPaths outer{"Data", "/", "D:\\Store"};
  const VirtualFolderPaths alias{"Data", "/", "\\alias"};
  ExpectRows({
      {"inner named by the outer drive path",
       {outer, {"Inner", "D:\\Store", "E:\\Deep"}},
       "/data/inner/z",
       "/Deep/z"},
      {"inner named by the local path",
       {outer, {"Inner", "/Store", "/deep"}},
       "/data/INNER/z",
       "/deep/z"},
      {"inner listed first", {{"Inner", "/Store", "/deep"}, outer}, "/data/inner/z", "/deep/z"},
      {"inner named by the client path does not apply",
       {outer, {"Inner", "/data", "/deep"}},
       "/data/inner/z",
       "/Store/inner/z"},
      {"root-relative outer", {alias, {"Inner", "\\alias", "/deep"}}, "/data/inner/z", "/deep/z"},
      {"root-relative inner",
       {outer, {"Inner", "D:\\Store", "\\deep"}},
       "/data/inner/z",
       "/srv/ftp/deep/z"},
      {"two levels", {outer, {"A", "/Store", "/a"}, {"B", "/a", "/b"}}, "/data/a/b/c", "/b/c"},
  });
}

TEST(ResolveVirtualFolders, FirstMatchingFolderWins) {
  ExpectRows({
      {"first of two", {{"Data", "/", "/one"}, {"DATA", "/", "/two"}}, "/data/x", "/one/x"},
      {"non-matching first", {{"Other", "/", "/one"}, {"Data", "/", "/two"}}, "/data/x", "/two/x"},
  });
}

TEST(ResolveVirtualFolders, RefusesADestinationThatMakesThePathTooLong) {
  const std::string longDestination = "/" + std::string(250, 'd');  // 251 bytes
  const std::vector<VirtualFolderPaths> folders{{"Data", "/", longDestination}};
  // 251 + "/" + 8 = 260 bytes.
  EXPECT_EQ(ResolveVirtualFolders(kRoot, folders, "/srv/ftp/data/12345678"),
            std::optional<std::string>(longDestination + "/12345678"));
  EXPECT_EQ(ResolveVirtualFolders(kRoot, folders, "/srv/ftp/data/123456789"), std::nullopt);
}

TEST(ResolvePath, LeavesTheFoldersOutWhenLinksAreFollowed) {
  PathSettings settings{kRoot, "/", {kData}, false};
  const auto links = [](const std::string& file) -> std::optional<std::string> {
    if (file == "/srv/ftp/docs.lnk") return "/e/Docs";
    return std::nullopt;
  };
  EXPECT_EQ(ResolvePath(settings, "/srv/ftp/data/y.txt", links),
            std::optional<std::string>("/Store/y.txt"));
  EXPECT_EQ(ResolvePath(settings, "/srv/ftp/docs/x", links),
            std::optional<std::string>("/srv/ftp/docs/x"));
  settings.isFollowingLinks = true;
  EXPECT_EQ(ResolvePath(settings, "/srv/ftp/data/y.txt", links),
            std::optional<std::string>("/srv/ftp/data/y.txt"));
  EXPECT_EQ(ResolvePath(settings, "/srv/ftp/docs/x", links),
            std::optional<std::string>("/e/Docs/x"));
}

}  // namespace
}  // namespace ondrel::fs
