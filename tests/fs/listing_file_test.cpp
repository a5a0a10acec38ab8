// tests/fs/listing_file_test.cpp: the temporary listing file: its name and counter, an
// owner-only file made exclusively, names already taken (files, symbolic links, dangling
// ones) skipped and left as they were, lines written in blocks, removal unless handed
// over, a name no one can predict once every counter name tried is taken, and the
// failures: no usable directory, writes refused.
#include "fs/listing_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fs/listing_fixture.h"
#include "tests/fs/temp_tree.h"

namespace ondrel::test {
namespace {

// Binary mode keeps the carriage returns, so the CRLF endings can be compared exactly. A file that
// can't be opened gives an empty string, the same as an empty file, so absence has to be checked
// with exists.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ListingFileTest : public ::testing::Test {
 protected:
  // ListingFileName joins its two parts without adding a separator, so the slash is supplied here.
  std::string NameAt(std::int32_t number) const {
    return fs::ListingFileName(temporaries.Path() + "/", number);
  }

  // Must stay declared before temporaryDirectory, whose initializer reads its path. Destruction
  // runs in reverse, so TMPDIR is put back before the tree goes.
  TempTree temporaries;
  ScopedEnvironment temporaryDirectory{"TMPDIR", temporaries.Path()};
};

TEST(ListingFileName, JoinsTheDirectoryAndTheNumber) {
  EXPECT_EQ(fs::ListingFileName("/tmp/", 0), "/tmp/Ondrel0.TMP");
  EXPECT_EQ(fs::ListingFileName("/var/tmp/", 2147483647), "/var/tmp/Ondrel2147483647.TMP");
  EXPECT_EQ(fs::ListingFileName("/tmp/", -5), "/tmp/Ondrel-5.TMP");
}

TEST_F(ListingFileTest, TakesTheNextNumberForAnOwnerOnlyFileRemovedAtTheEnd) {
  // The fixture doesn't reset the counter, so each test reads where it stands and works with
  // offsets from there.
  const std::int32_t number = fs::PeekListingFileCounter();
  std::string path;
  {
    fs::ListingFile file;
    ASSERT_TRUE(file.Create());
    path = file.Path();
    EXPECT_EQ(path, NameAt(number));
    EXPECT_EQ(fs::PeekListingFileCounter(), number + 1);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask 07777 also covers the set-user, set-group and sticky bits, so none of those may be
    // set either.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    file.WriteLine("first");
    file.WriteLine("");
    // The percent sign must arrive literally; text used as a printf format would fail here.
    file.WriteLine("100%s");
    // Lines are gathered into blocks, so the content is compared only after Finish.
    EXPECT_TRUE(file.Finish());
    EXPECT_EQ(Content(path), "first\r\n\r\n100%s\r\n");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ListingFileTest, AHandedOverFileStays) {
  std::string path;
  {
    fs::ListingFile file;
    ASSERT_TRUE(file.Create());
    path = file.Path();
    file.WriteLine("kept");
    ASSERT_TRUE(file.Finish());
    file.HandOver();
  }
  EXPECT_EQ(Content(path), "kept\r\n");
  // After HandOver the destructor leaves the file alone, so the test deletes it itself.
  std::filesystem::remove(path);
}

TEST_F(ListingFileTest, NamesAlreadyTakenAreSkippedAndLeftUntouched) {
  const std::int32_t number = fs::PeekListingFileCounter();
  TempTree elsewhere;
  elsewhere.MakeFile("victim", "precious");
  { std::ofstream(NameAt(number), std::ios::binary) << "hostile"; }
  std::filesystem::create_symlink(elsewhere.Path("victim"), NameAt(number + 1));
  // An ordinary creating open would follow this link and make its target, which is why not-yet is
  // checked for afterwards.
  std::filesystem::create_symlink(elsewhere.Path("not-yet"), NameAt(number + 2));

  {
    fs::ListingFile file;
    ASSERT_TRUE(file.Create());
    EXPECT_EQ(file.Path(), NameAt(number + 3));
    file.WriteLine("listing");
    ASSERT_TRUE(file.Finish());
  }
  // Skipped names use up numbers too: starting at 5, names 5, 6 and 7 are taken, 8 is used and the
  // counter ends at 9.
  EXPECT_EQ(fs::PeekListingFileCounter(), number + 4);
  EXPECT_EQ(Content(NameAt(number)), "hostile");
  EXPECT_EQ(Content(elsewhere.Path("victim")), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(NameAt(number + 1)));
  EXPECT_TRUE(std::filesystem::is_symlink(NameAt(number + 2)));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.Path("not-yet")));
  EXPECT_FALSE(std::filesystem::exists(NameAt(number + 3)));
}

TEST_F(ListingFileTest, WhenEveryCounterNameIsTakenANameNoOneCanPredictIsMade) {
  const std::int32_t number = fs::PeekListingFileCounter();
  for (int taken = 0; taken < fs::kListingFileAttempts; ++taken) {
    std::ofstream(NameAt(number + taken), std::ios::binary) << "taken";
  }
  std::string firstPath;
  {
    fs::ListingFile file;
    ASSERT_TRUE(file.Create());
    firstPath = file.Path();
    // Only the failed attempts advance the counter; the unpredictable name takes no number.
    EXPECT_EQ(fs::PeekListingFileCounter(), number + fs::kListingFileAttempts);
    EXPECT_TRUE(firstPath.starts_with(temporaries.Path() + "/Ondrel_")) << firstPath;
    EXPECT_TRUE(firstPath.ends_with(".TMP")) << firstPath;
    struct stat status {};
    // lstat doesn't follow links, so a symbolic link at this path would fail the regular-file
    // check.
    ASSERT_EQ(::lstat(firstPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // Two listings at once never share an unpredictable name either.
    for (int taken = 0; taken < fs::kListingFileAttempts; ++taken) {
      // The first Create used up one full round of numbers, so the names to block for the second
      // begin right after it.
      std::ofstream(NameAt(number + fs::kListingFileAttempts + taken), std::ios::binary) << "taken";
    }
    fs::ListingFile second;
    ASSERT_TRUE(second.Create());
    EXPECT_NE(second.Path(), firstPath);
    EXPECT_TRUE(second.Path().starts_with(temporaries.Path() + "/Ondrel_")) << second.Path();
    file.WriteLine("listing");
    ASSERT_TRUE(file.Finish());
    EXPECT_EQ(Content(firstPath), "listing\r\n");
  }
  EXPECT_FALSE(std::filesystem::exists(firstPath));
  for (int taken = 0; taken < 2 * fs::kListingFileAttempts; ++taken) {
    EXPECT_EQ(Content(NameAt(number + taken)), "taken");
  }
  // The next listing goes on behind the taken names, by the counter again.
  fs::ListingFile next;
  ASSERT_TRUE(next.Create());
  EXPECT_EQ(next.Path(), NameAt(number + 2 * fs::kListingFileAttempts));
}

TEST_F(ListingFileTest, FailsWithoutAUsableDirectoryAndStillCounts) {
  const std::int32_t number = fs::PeekListingFileCounter();
  {
    // Shadows the fixture's TMPDIR for this block only; its destructor restores the temporary
    // tree's path.
    const ScopedEnvironment missing("TMPDIR", temporaries.Path("missing"));
    fs::ListingFile file;
    EXPECT_FALSE(file.Create());
    EXPECT_TRUE(file.Path().empty());
  }
  // An unusable directory ends the search after one number instead of using up all the attempts.
  EXPECT_EQ(fs::PeekListingFileCounter(), number + 1);
  {
    // Past the limit of local paths the name is not even tried.
    const ScopedEnvironment overlong("TMPDIR", "/" + std::string(300, 'd'));
    fs::ListingFile file;
    EXPECT_FALSE(file.Create());
  }
}

TEST_F(ListingFileTest, LinesAcrossBlocksArriveWholeAndInOrder) {
  std::string expected;
  fs::ListingFile file;
  ASSERT_TRUE(file.Create());
  for (int index = 0; index < 2000; ++index) {
    std::string line = "line " + std::to_string(index);
    if (index == 700)
      line = std::string(fs::kListingWriteBlockBytes + 5, 'L');  // longer than a block
    // The two bytes left free are for the CRLF, so text and ending together make exactly one
    // block.
    if (index == 701)
      line = std::string(fs::kListingWriteBlockBytes - 2, 'F');  // fills one exactly
    file.WriteLine(line);
    expected += line + "\r\n";
  }
  ASSERT_TRUE(file.Finish());
  EXPECT_EQ(Content(file.Path()), expected);
}

TEST_F(ListingFileTest, AWriteThatFailsMakesTheListingIncomplete) {
  std::string path;
  {
    fs::ListingFile file;
    ASSERT_TRUE(file.Create());
    path = file.Path();
    // Each line is 28 characters plus CRLF, so 1000 lines need 30000 bytes against a limit of
    // 1000. Declared after file, the limit is lifted before the file's destructor runs.
    const FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.IsSet());
    for (int index = 0; index < 1000; ++index) file.WriteLine("a line that will not all fit");
    // The loop ignores the individual writes; the failure must still be reported here.
    EXPECT_FALSE(file.Finish());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace ondrel::test
