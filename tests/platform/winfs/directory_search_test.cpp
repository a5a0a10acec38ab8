// tests/platform/winfs/directory_search_test.cpp: DirectorySearch and GetFileAttributes in a
// scratch directory: which entries a pattern returns and in what order, the errors of a
// search, how entries are described (attributes, sizes, times, symbolic links), and the
// count of a search's entries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/winfs/file_system.h"
#include "tests/platform/winfs/scratch_directory.h"

namespace ondrel::winfs {
namespace {

using ondrel::testing::ScratchDirectory;

// The names a search returns, in order; a bounded walk.
std::vector<std::string> SearchNames(const std::string& pattern) {
  std::vector<std::string> names;
  DirectorySearch search;
  FindData found;
  if (!search.First(pattern, found)) return names;
  names.push_back(found.name);
  for (int i = 0; i < 1000 && search.Next(found); ++i) names.push_back(found.name);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  return names;
}

class DirectorySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.WriteFile("a.txt", "12345");
    scratch.WriteFile("b.TXT");
    scratch.WriteFile("README");
    scratch.WriteFile(".hidden");
    scratch.MakeDirectory("sub");
  }
  ScratchDirectory scratch;
};

TEST_F(DirectorySearchTest, WildcardSearchesReturnDotsFirstThenTheMatchingNames) {
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;  // after the leading dot entries, in any order
    bool dotsFirst;
  };
  const Case cases[] = {
      {"*.*", {".hidden", "README", "a.txt", "b.TXT", "sub"}, true},
      {"*", {".hidden", "README", "a.txt", "b.TXT", "sub"}, true},
      {"*.txt", {"a.txt"}, false},
      {"?.*", {"a.txt", "b.TXT"}, true},  // "." and ".." fit "?.*" too
      {".*", {".hidden"}, true},
      {"s?b", {"sub"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<std::string> names = SearchNames(scratch / c.pattern);
    if (c.dotsFirst) {
      ASSERT_GE(names.size(), 2u);
      EXPECT_EQ(names[0], ".");
      EXPECT_EQ(names[1], "..");
      names.erase(names.begin(), names.begin() + 2);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected);
  }
}

TEST_F(DirectorySearchTest, APatternWithoutWildcardsFindsThatOneEntry) {
  DirectorySearch search;
  FindData found;
  ASSERT_TRUE(search.First(scratch / "a.txt", found));
  EXPECT_EQ(found.name, "a.txt");
  EXPECT_EQ(found.size, 5u);
  EXPECT_FALSE(search.Next(found));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);

  ASSERT_TRUE(search.First(scratch / "sub", found));
  EXPECT_EQ(found.name, "sub");
  EXPECT_NE(found.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  EXPECT_FALSE(search.First(scratch / "A.txt", found));  // case counts
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(search.IsOpen());
}

TEST_F(DirectorySearchTest, ReportsWhatIsMissing) {
  struct Case {
    std::string pattern;
    DWORD error;
  };
  const Case cases[] = {
      {scratch / "*.zip", ERROR_FILE_NOT_FOUND},
      {scratch / "none.txt", ERROR_FILE_NOT_FOUND},
      {scratch / "missing/*.*", ERROR_PATH_NOT_FOUND},
      {scratch / "missing/x", ERROR_PATH_NOT_FOUND},
      {scratch / "a.txt/*.*", ERROR_PATH_NOT_FOUND},  // a file is no directory to search
      {scratch / "a.txt/x", ERROR_PATH_NOT_FOUND},
      {scratch / "sub/", ERROR_FILE_NOT_FOUND},  // no name pattern at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    DirectorySearch search;
    FindData found;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(search.First(c.pattern, found));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(search.IsOpen());
  }
}

TEST_F(DirectorySearchTest, AnEmptyDirectoryStillHoldsItsDots) {
  EXPECT_EQ(SearchNames(scratch / "sub/*.*"), (std::vector<std::string>{".", ".."}));
  EXPECT_TRUE(SearchNames(scratch / "sub/?*").size() == 2);  // "." and ".." are names too
  EXPECT_TRUE(SearchNames(scratch / "sub/*.txt").empty());
}

TEST_F(DirectorySearchTest, APatternWithoutDirectorySearchesTheWorkingDirectory) {
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  const std::vector<std::string> names = SearchNames("*.txt");
  DirectorySearch search;
  FindData found;
  const bool foundReadme = search.First("README", found);
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(foundReadme);
}

TEST_F(DirectorySearchTest, NextOnAClosedSearchIsAnInvalidHandle) {
  DirectorySearch search;
  FindData found;
  EXPECT_FALSE(search.Next(found));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(search.First(scratch / "*", found));
  DirectorySearch moved = std::move(search);
  EXPECT_FALSE(search.IsOpen());
  EXPECT_FALSE(search.Next(found));
  EXPECT_TRUE(moved.Next(found));
  moved.Close();
  EXPECT_FALSE(moved.Next(found));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DirectorySearchTest, EntriesRemovedDuringASearchAreSkipped) {
  for (int i = 0; i < 50; ++i) scratch.WriteFile("n" + std::to_string(i));
  DirectorySearch search;
  FindData found;
  ASSERT_TRUE(search.First(scratch / "n*", found));
  for (int i = 0; i < 50; ++i) ::unlink((scratch / ("n" + std::to_string(i))).c_str());
  int more = 0;
  while (more < 100 && search.Next(found)) ++more;
  // readdir may still list names read ahead, but none can be described once removed.
  EXPECT_EQ(more, 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

FindData Find(const std::string& path) {
  DirectorySearch search;
  FindData found;
  EXPECT_TRUE(search.First(path, found)) << path;
  return found;
}

TEST_F(DirectorySearchTest, DescribesAttributesOfEachKindOfEntry) {
  const std::string readOnly = scratch.WriteFile("ro.txt");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  scratch.MakePipe("pipe");
  scratch.MakeSymlink("to-sub", "sub");
  scratch.MakeSymlink("to-a", scratch / "a.txt");
  scratch.MakeSymlink("dangling", "nowhere");
  struct Case {
    const char* name;
    DWORD attributes;
    bool isSymbolicLink;
  };
  const Case cases[] = {
      {"a.txt", FILE_ATTRIBUTE_NORMAL, false},
      {".hidden", FILE_ATTRIBUTE_NORMAL, false},  // dot-files are not hidden
      {"ro.txt", FILE_ATTRIBUTE_READONLY, false},
      {"sub", FILE_ATTRIBUTE_DIRECTORY, false},
      {"pipe", FILE_ATTRIBUTE_DEVICE, false},
      {"to-sub", FILE_ATTRIBUTE_DIRECTORY, true},
      {"to-a", FILE_ATTRIBUTE_NORMAL, true},
      {"dangling", FILE_ATTRIBUTE_NORMAL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FindData found = Find(scratch / c.name);
    EXPECT_EQ(found.attributes, c.attributes);
    EXPECT_EQ(found.isSymbolicLink, c.isSymbolicLink);
    EXPECT_EQ(GetFileAttributes(scratch / c.name), c.attributes);
  }
  EXPECT_EQ(Find(scratch / "to-a").size, 5u);  // the size of what the link leads to
  EXPECT_EQ(Find(scratch / "sub").size, 0u);
}

TEST_F(DirectorySearchTest, GetFileAttributesFailsForMissingNames) {
  EXPECT_EQ(GetFileAttributes(scratch / "none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributes(scratch / "none/x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_NE(GetFileAttributes(scratch.path()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(DirectorySearchTest, SizesAndTimesAreSixtyFourBit) {
  const std::string big = scratch.WriteFile("big.bin");
  constexpr std::uint64_t kBigSize = (std::uint64_t{5} << 30) + 7;      // past every 32-bit limit
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kBigSize)), 0);  // sparse: no disk used
  const struct timespec times[2] = {{0, UTIME_OMIT}, {4102444800, 123456789}};  // year 2100
  ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), times, 0), 0);

  const FindData found = Find(big);
  EXPECT_EQ(found.size, kBigSize);
  EXPECT_EQ(found.lastWriteTime.seconds, 4102444800);
  EXPECT_EQ(found.lastWriteTime.nanoseconds, 123456789);
  bool listed = false;
  DirectorySearch search;
  FindData entry;
  for (bool more = search.First(scratch / "*.bin", entry); more; more = search.Next(entry)) {
    listed = entry.name == "big.bin" && entry.size == kBigSize;
  }
  EXPECT_TRUE(listed);
}

TEST_F(DirectorySearchTest, AWildcardSearchDescribesEachEntryAsTheOneNameLookupDoes) {
  const std::string readOnly = scratch.WriteFile("ro.txt");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  scratch.MakePipe("pipe");
  scratch.MakeSymlink("to-sub", "sub");  // relative: read from the link's own directory
  scratch.MakeSymlink("to-a", "a.txt");
  scratch.MakeSymlink("to-up", "..");
  scratch.MakeSymlink("dangling", "nowhere");
  DirectorySearch search;
  FindData found;
  int described = 0;
  for (bool more = search.First(scratch / "*", found); more && described < 100;
       more = search.Next(found)) {
    SCOPED_TRACE(found.name);
    const FindData alone = Find(scratch / found.name);
    EXPECT_EQ(found.attributes, alone.attributes);
    EXPECT_EQ(found.isSymbolicLink, alone.isSymbolicLink);
    // ".." and the link to it name the scratch folder's parent, which every other test
    // running at the same time writes into: its size and time may move between the two
    // looks. Every entry of the scratch folder itself is compared whole.
    const bool isParent = found.name == ".." || found.name == "to-up";
    if (!isParent) {
      EXPECT_EQ(found.size, alone.size);
      EXPECT_EQ(found.lastWriteTime.seconds, alone.lastWriteTime.seconds);
      EXPECT_EQ(found.lastWriteTime.nanoseconds, alone.lastWriteTime.nanoseconds);
    }
    ++described;
  }
  EXPECT_EQ(described, 13);  // the dots, five files, sub, a pipe and four links
}

TEST_F(DirectorySearchTest, ASearchGoesOnInTheDirectoryItOpenedWhenThatIsRenamed) {
  scratch.MakeDirectory("old");
  for (int i = 0; i < 5; ++i) scratch.WriteFile("old/n" + std::to_string(i));
  DirectorySearch search;
  FindData found;
  ASSERT_TRUE(search.First(scratch / "old/n*", found));
  ASSERT_EQ(::rename((scratch / "old").c_str(), (scratch / "new").c_str()), 0);
  int more = 0;
  while (more < 100 && search.Next(found)) ++more;
  EXPECT_EQ(more, 4);
}

TEST_F(DirectorySearchTest, CountSearchEntriesCountsWhatASearchReturnsBesideTheDots) {
  scratch.MakeSymlink("dangling", "nowhere");
  const char* const patterns[] = {
      "*.*",     "*",         "*.txt",  "?.*",      ".*",  "s?b", "dang*",
      "sub/*.*", "sub/*.txt", "a.txt",  "dangling", "sub", ".",   "..",
      "sub/..",  "none",      "none/*", "*/",       "",
  };
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    std::vector<std::string> names = SearchNames(scratch / pattern);
    std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
    EXPECT_EQ(CountSearchEntries(scratch / pattern), static_cast<std::int64_t>(names.size()));
  }
  EXPECT_EQ(CountSearchEntries(scratch / "*"), 6);
}

TEST_F(DirectorySearchTest, ADirectoryThatCannotBeSearchedShowsAndCountsNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const std::string closed = scratch.MakeDirectory("closed");
  scratch.WriteFile("closed/inside");
  ASSERT_EQ(::chmod(closed.c_str(), 0444), 0);  // its names may be read, not looked up
  EXPECT_TRUE(SearchNames(closed + "/*").empty());
  EXPECT_EQ(CountSearchEntries(closed + "/*"), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
  EXPECT_EQ(CountSearchEntries(closed + "/*"), 1);
}

}  // namespace
}  // namespace ondrel::winfs
