// tests/transfer/transfer_support_test.cpp: the shared rules of the transfer commands on
// their own: the argument, REST's number, the parent steps a retrieval drops, the name the
// user object shows and where a restarted ASCII store takes up its file.
#include "transfer/transfer_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace ondrel::transfer {
namespace {

// A file name of this test's own below the temporary directory.
std::filesystem::path TempFilePath(const char* stem) {
  std::random_device random;
  return std::filesystem::temp_directory_path() / (std::string(stem) + std::to_string(random()));
}

TEST(TransferArgument, SkipsLeadingSpacesAndStopsAtAControlCharacter) {
  struct Case {
    const char* line;
    const char* expected;  // nullptr: missing
  };
  constexpr Case kCases[] = {
      {"RETR a.txt", "a.txt"}, {"RETR    spaced name.txt", "spaced name.txt"},
      {"RETR a\tb", "a"},      {"RETR", nullptr},
      {"RETR ", nullptr},      {"RETR     ", nullptr},
      {"RETR \tb", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const std::optional<std::string_view> got = TransferArgument(c.line);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(ReadSignedNumber, ReadsLikeADecimalWithoutWrapping) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* text;
    std::int64_t expected;
  };
  constexpr Case kCases[] = {
      {"100", 100},
      {"abc", 0},
      {"", 0},
      {"  +12x", 12},
      {"-5", -5},
      {"- 5", 0},
      {"4294967396", 4294967396},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999999", kMin},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadSignedNumber(c.text), c.expected);
  }
}

TEST(WithoutParentSteps, DropsWholeParentStepsOnly) {
  struct Case {
    const char* path;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {"/srv/ftp/a/../b", "/srv/ftp/a//b"}, {"/srv/ftp/a/../../b", "/srv/ftp/a///b"},
      {"/srv/ftp/a/..", "/srv/ftp/a/"},     {"/srv/ftp/..notes", "/srv/ftp/..notes"},
      {"/srv/ftp/...", "/srv/ftp/..."},     {"/srv/ftp/a..b", "/srv/ftp/a..b"},
      {"/srv/ftp/a.txt", "/srv/ftp/a.txt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WithoutParentSteps(c.path), c.expected);
  }
}

TEST(PathBelowRoot, CutsTheRootOrKeepsAPathOutsideIt) {
  struct Case {
    const char* path;
    const char* root;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {"/srv/ftp/pub/a.txt", "/srv/ftp/", "/pub/a.txt"},
      {"/srv/ftp/pub/a.txt", "/srv/ftp", "/pub/a.txt"},
      {"/srv/ftp/a.txt", "/", "/srv/ftp/a.txt"},
      {"/srv/ftpx/a.txt", "/srv/ftp/", "/srv/ftpx/a.txt"},
      {"/data/b.txt", "/srv/ftp/", "/data/b.txt"},
      {"/srv/ftp", "/srv/ftp/", "/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathBelowRoot(c.path, c.root), c.expected);
  }
}

TEST(AsciiRestartPosition, CountsTheBytesARetrievalWouldSend) {
  struct Case {
    const char* name;
    std::string content;
    std::int64_t offset;
    std::uint64_t expected;
  };
  const Case kCases[] = {
      {"no offset", "ab\r\ncd", 0, 0},
      {"negative offset", "ab\r\ncd", -4, 0},
      {"plain text", "abcdef", 4, 4},
      {"after a line end", "ab\r\ncd\r\n", 4, 4},
      {"between CR and LF: the pair stays", "ab\r\ncd", 3, 4},
      {"bare LF counts nothing", "ab\ncd", 3, 4},
      {"tabs count nothing", "a\t\tbc", 2, 4},
      {"CR without LF is two", "ab\rcd", 5, 4},
      {"beyond the end: the whole file", "abc", 10, 3},
      {"empty file", "", 5, 0},
  };
  const std::filesystem::path path = TempFilePath("ondrel-ascii-restart-");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    winfs::File file = winfs::File::OpenForRead(path.string());
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(AsciiRestartPosition(file, c.offset), c.expected);
  }
  std::filesystem::remove(path);
}

TEST(AsciiRestartPosition, CarriesALineEndAcrossReadBlocks) {
  // The CR ends the first 4096-byte block; its LF opens the next.
  std::string content(4095, 'x');
  content += "\r\nyz";
  const std::filesystem::path path = TempFilePath("ondrel-ascii-blocks-");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  winfs::File file = winfs::File::OpenForRead(path.string());
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(AsciiRestartPosition(file, 4096), 4097u);  // inside the pair: CR and LF kept
  EXPECT_EQ(AsciiRestartPosition(file, 4097), 4097u);
  EXPECT_EQ(AsciiRestartPosition(file, 4098), 4098u);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ondrel::transfer
