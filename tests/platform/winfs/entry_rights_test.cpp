// tests/platform/winfs/entry_rights_test.cpp: DescribeEntry, the lookup of exactly one
// named entry (wildcard characters taken literally), the permission bits and owner every
// description carries, and the rights AccessRightsOf reads from the class of bits that
// applies to this process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/winfs/file_system.h"
#include "tests/platform/winfs/scratch_directory.h"

namespace ondrel::winfs {
namespace {

using ondrel::testing::ScratchDirectory;

TEST(DescribeEntry, NamesExactlyTheOneEntryAWildcardWouldNotSingleOut) {
  ScratchDirectory scratch;
  scratch.WriteFile("a*b", "123");
  scratch.WriteFile("aXb", "12345");
  scratch.MakeDirectory("sub");
  struct Case {
    const char* path;
    const char* name;  // nullptr: nothing is found
    DWORD error;
  };
  const Case cases[] = {
      {"a*b", "a*b", ERROR_SUCCESS},  // the name with a star, not the first match
      {"a?b", nullptr, ERROR_FILE_NOT_FOUND},
      {"sub", "sub", ERROR_SUCCESS},
      {"sub/", "sub", ERROR_SUCCESS},
      {"sub//", "sub", ERROR_SUCCESS},
      {"aXb/", nullptr, ERROR_PATH_NOT_FOUND},  // a file cannot stand for a directory
      {"missing/x", nullptr, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FindData found;
    const bool isFound = DescribeEntry(scratch / c.path, found);
    if (c.name == nullptr) {
      EXPECT_FALSE(isFound);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(isFound);
    EXPECT_EQ(found.name, c.name);
  }
  FindData star;
  ASSERT_TRUE(DescribeEntry(scratch / "a*b", star));
  EXPECT_EQ(star.size, 3u);
  FindData root;
  ASSERT_TRUE(DescribeEntry("/", root));
  EXPECT_EQ(root.name, "/");
  EXPECT_NE(root.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(DescribeEntry("", root));
}

TEST(AccessRights, ComeFromTheBitsOfTheClassThatAppliesToThisProcess) {
  ScratchDirectory scratch;
  const std::string file = scratch.WriteFile("f");
  struct Case {
    const char* name;
    mode_t mode;
    DWORD rights;
  };
  // Owned by this process: the owner's bits alone, whatever the others allow.
  const Case cases[] = {
      {"read and write", 0644, ACCESS_READ | ACCESS_WRITE},
      {"read only", 0444, ACCESS_READ},
      {"everything", 0755, ACCESS_READ | ACCESS_WRITE | ACCESS_EXECUTE},
      {"nothing for the owner", 0077, 0},
      {"set-user-id kept apart", 04711, ACCESS_READ | ACCESS_WRITE | ACCESS_EXECUTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    FindData found;
    ASSERT_TRUE(DescribeEntry(file, found));
    EXPECT_EQ(found.unixMode, static_cast<std::uint32_t>(c.mode));
    EXPECT_EQ(found.ownerId, static_cast<std::uint32_t>(::geteuid()));
    EXPECT_EQ(AccessRightsOf(found), c.rights);
    EXPECT_EQ(GetAccessRights(file), c.rights);
  }
  EXPECT_EQ(GetAccessRights(scratch / "missing"), 0u);

  // Another owner: the group's bits for this process's group, else the others'.
  FindData foreign;
  foreign.unixMode = 0640;
  foreign.ownerId = static_cast<std::uint32_t>(::geteuid()) + 1;
  foreign.groupId = static_cast<std::uint32_t>(::getegid());
  EXPECT_EQ(AccessRightsOf(foreign), ACCESS_READ);
  foreign.unixMode = 0607;
  foreign.groupId = 0x7ffffff0;  // a group no process of the tests is in
  EXPECT_EQ(AccessRightsOf(foreign), ACCESS_READ | ACCESS_WRITE | ACCESS_EXECUTE);
}

}  // namespace
}  // namespace ondrel::winfs
