// tests/platform/winfs/replace_file_test.cpp: what an upload that replaces a file stands
// on: a new file made exclusively with ordinary permissions, the replace that puts it in
// the old one's place with the old permissions, and the canonical spelling of a path by
// which two spellings of one file are told to be the same.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/winfs/file_system.h"
#include "tests/platform/winfs/scratch_directory.h"

namespace ondrel::winfs {
namespace {

using ondrel::testing::ScratchDirectory;

mode_t PermissionsOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(CreateNew, MakesOnlyANewFileWithOrdinaryPermissions) {
  const ScratchDirectory scratch;
  const mode_t oldMask = ::umask(022);
  File made = File::CreateNew(scratch / "new");
  ::umask(oldMask);
  ASSERT_TRUE(made.IsValid());
  EXPECT_TRUE(made.Close());
  EXPECT_EQ(PermissionsOf(scratch / "new"), 0644u);

  const std::string existing = scratch.WriteFile("there", "kept");
  const std::string link = scratch.MakeSymlink("link", scratch / "elsewhere");
  for (const std::string& taken : {existing, link}) {
    SCOPED_TRACE(taken);
    EXPECT_FALSE(File::CreateNew(taken).IsValid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  }
  EXPECT_EQ(ScratchDirectory::ReadAll(existing), "kept");
  EXPECT_FALSE(ScratchDirectory::Exists(scratch / "elsewhere"));
}

TEST(ReplaceFile, PutsTheNewFileInTheOldOnesPlaceWithItsPermissions) {
  const ScratchDirectory scratch;
  const std::string old = scratch.WriteFile("target", "old");
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  const std::string replacement = scratch.WriteFile(".new", "new");
  ASSERT_EQ(::chmod(replacement.c_str(), 0600), 0);
  EXPECT_TRUE(ReplaceFile(replacement, old));
  EXPECT_EQ(ScratchDirectory::ReadAll(old), "new");
  EXPECT_EQ(PermissionsOf(old), 0640u);
  EXPECT_FALSE(ScratchDirectory::Exists(replacement));

  // No file to replace: the new one takes the name as it is.
  const std::string second = scratch.WriteFile(".second", "made");
  EXPECT_TRUE(ReplaceFile(second, scratch / "fresh"));
  EXPECT_EQ(ScratchDirectory::ReadAll(scratch / "fresh"), "made");
}

TEST(ReplaceFile, MovesNothingWhenItFails) {
  const ScratchDirectory scratch;
  const std::string directory = scratch.MakeDirectory("dir");
  const std::string replacement = scratch.WriteFile(".new", "new");
  EXPECT_FALSE(ReplaceFile(replacement, directory));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ScratchDirectory::ReadAll(replacement), "new");

  EXPECT_FALSE(ReplaceFile(scratch / "missing", scratch / "target"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ScratchDirectory::Exists(scratch / "target"));
}

TEST(CanonicalPath, GivesOneSpellingForEveryWayToAFile) {
  const ScratchDirectory scratch;
  // The scratch directory itself may lie below a link (a linked temporary directory).
  const std::string base = CanonicalPath(scratch.path()) + "/";
  scratch.MakeDirectory("dir");
  scratch.WriteFile("dir/file", "x");
  scratch.MakeSymlink("via", scratch / "dir");
  scratch.MakeSymlink("alias", scratch / "dir/file");
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case kCases[] = {
      {"a file as it is", scratch / "dir/file", base + "dir/file"},
      {"dot steps", scratch / "dir/./../dir//file", base + "dir/file"},
      {"through a linked directory", scratch / "via/file", base + "dir/file"},
      {"a link to the file", scratch / "alias", base + "dir/file"},
      {"a new name in a linked directory", scratch / "via/new", base + "dir/new"},
      {"a missing directory", scratch / "none/new", scratch / "none/new"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CanonicalPath(c.path), c.expected);
  }
}

}  // namespace
}  // namespace ondrel::winfs
