// tests/platform/winfs/pattern_test.cpp: the name patterns of directory searches, as a table
// of pattern, name and whether they match.
#include <gtest/gtest.h>

#include "platform/winfs/file_system.h"

namespace ondrel::winfs {
namespace {

struct Case {
  const char* pattern;
  const char* name;
  bool matches;
};

constexpr Case kCases[] = {
    {"*.*", "a.txt", true},
    {"*.*", "README", true},  // no dot in the name, still every name
    {"*.*", ".profile", true},
    {"*.*", ".", true},
    {"*.*", "..", true},
    {"*", "README", true},
    {"*", "", true},
    {"*.txt", "a.txt", true},
    {"*.txt", "a.txt.bak", false},
    {"*.txt", "a.TXT", false},  // names compare case-sensitively
    {"*.txt", "txt", false},
    {"*.txt", ".txt", true},
    {"a?c", "abc", true},
    {"a?c", "ac", false},  // "?" is exactly one character
    {"a?c", "abbc", false},
    {"???", "abc", true},
    {"???", "ab", false},
    {"a.*", "a", true},  // the trailing ".*" may stand for nothing
    {"a.*", "a.b", true},
    {"a.*", "ab", false},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "aXbYcZ", false},
    {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    {"report.txt", "report.txt", true},  // no wildcards: the name itself
    {"report.txt", "Report.txt", false},
    {"", "", true},
    {"", "a", false},
    {"*.", "a.", true},
    {"[ab]", "a", false},  // brackets are ordinary characters
    {"[ab]", "[ab]", true},
    // A name's own "*" and "?" are ordinary characters; the pattern's are wildcards.
    {"*.*", "*star.txt", true},
    {"*.*", "*", true},
    {"*.*", "?", true},
    {"*", "*", true},
    {"*.txt", "*star.txt", true},
    {"*star*", "*star.txt", true},
    {"?star.txt", "*star.txt", true},
    {"*.*", "??.txt", true},
    {"a*b", "a*b", true},
    {"a?b", "a*b", true},
    {"?", "*", true},
    {"**", "*", true},
    {"*?", "*", true},
    {"*?", "", false},
    {"*x", "*", false},
    {"a*", "*a", false},
    {"*a", "a*", false},
    {"a.*", "a*", false},
};

TEST(MatchesPattern, FollowsWindowsWildcards) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches);
  }
}

TEST(MatchesPattern, UTF8NamesMatchByteForByte) {
  EXPECT_TRUE(MatchesPattern("*.txt", "\xc3\xa9t\xc3\xa9.txt"));
  EXPECT_TRUE(MatchesPattern("\xc3\xa9*", "\xc3\xa9t\xc3\xa9"));
  // "?" is one byte, so one two-byte character needs two.
  EXPECT_FALSE(MatchesPattern("?", "\xc3\xa9"));
  EXPECT_TRUE(MatchesPattern("??", "\xc3\xa9"));
}

}  // namespace
}  // namespace ondrel::winfs
