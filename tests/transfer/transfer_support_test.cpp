// tests/transfer/transfer_support_test.cpp: the shared rules of the transfer commands on
// their own: REST's number, the parent steps a retrieval drops, the name the user object
// shows. The argument they read is the parsed command's (tests/protocol/command_line_test.cpp).
#include "transfer/transfer_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ondrel::transfer {
namespace {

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

}  // namespace
}  // namespace ondrel::transfer
