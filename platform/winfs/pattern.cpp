// platform/winfs/pattern.cpp: the name patterns of directory searches. "*" stands for any run
// of characters, "?" for one, and a trailing ".*" may also stand for nothing at all, which is
// what lets "*.*" match a name without a dot. Pure functions; any thread.
#include <string_view>

#include "platform/winfs/file_system.h"

namespace ondrel::winfs {

namespace {

// Classic wildcard matching with one backtrack point: on a mismatch, the latest "*" takes
// one more character. Runs in O(pattern x name) steps at worst.
bool MatchesWildcards(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starPattern = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    // A "*" of the pattern is always a wildcard, also where the name holds a "*" itself.
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The pattern without a trailing "." followed only by stars, or npos when it has none.
std::size_t DotStarTail(std::string_view pattern) {
  std::size_t end = pattern.size();
  while (end > 0 && pattern[end - 1] == '*') --end;
  if (end == pattern.size() || end == 0 || pattern[end - 1] != '.') return std::string_view::npos;
  return end - 1;
}

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  if (MatchesWildcards(pattern, name)) return true;
  const std::size_t head = DotStarTail(pattern);
  return head != std::string_view::npos &&
         MatchesWildcards(std::string_view(pattern).substr(0, head), name);
}

}  // namespace ondrel::winfs
