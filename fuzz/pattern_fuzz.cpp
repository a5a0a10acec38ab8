// fuzz/pattern_fuzz.cpp: the name patterns of directory searches against a plain
// reference: "*" any run of bytes, "?" exactly one, any other byte itself, and a pattern
// ending in "." and stars also matching without that tail. The input is the pattern, a
// newline, then the name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/winfs/file_system.h"

namespace {

using namespace ondrel;
using fuzz::Require;

constexpr std::size_t kLongestText = 128;  // keeps the reference's table small

// Whole-text wildcard match by dynamic programming over pattern and name prefixes.
bool ReferenceWildcards(std::string_view pattern, std::string_view name) {
  // matches[n]: the pattern so far matches the first n bytes of name.
  std::vector<char> matches(name.size() + 1, 0);
  matches[0] = 1;
  for (const char p : pattern) {
    std::vector<char> next(name.size() + 1, 0);
    if (p == '*') {
      char any = 0;
      for (std::size_t n = 0; n <= name.size(); ++n) {
        any = any || matches[n];
        next[n] = any;
      }
    } else {
      for (std::size_t n = 1; n <= name.size(); ++n) {
        next[n] = matches[n - 1] && (p == '?' || p == name[n - 1]);
      }
    }
    matches.swap(next);
  }
  return matches[name.size()] != 0;
}

bool ReferencePattern(std::string_view pattern, std::string_view name) {
  if (ReferenceWildcards(pattern, name)) return true;
  std::size_t end = pattern.size();
  while (end > 0 && pattern[end - 1] == '*') --end;
  const bool hasDotStarTail = end < pattern.size() && end > 0 && pattern[end - 1] == '.';
  return hasDotStarTail && ReferenceWildcards(pattern.substr(0, end - 1), name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> fields = fuzz::SplitFields(fuzz::TextOf(data, size), '\n', 2);
  const std::string pattern(fuzz::FieldOr(fields, 0).substr(0, kLongestText));
  const std::string name(fuzz::FieldOr(fields, 1).substr(0, kLongestText));
  const bool matches = winfs::MatchesPattern(pattern, name);
  Require(matches == ReferencePattern(pattern, name), "the matcher agrees with the reference");
  if (name.find_first_of("*?") == std::string::npos) {
    Require(winfs::MatchesPattern(name, name), "a name without wildcards matches itself");
  }
  return 0;
}
