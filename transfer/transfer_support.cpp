// transfer/transfer_support.cpp: the shared rules of the transfer commands. Numbers are
// read byte by byte as the C library reads a decimal, but into 64 bits and without
// wrapping.
#include "transfer/transfer_support.h"

#include <limits>


namespace ondrel::transfer {
namespace {

bool IsBlank(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// Whether text[at] begins a ".." component that ends at a slash or the end.
bool IsParentStep(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "..") return false;
  return at + 2 == text.size() || text[at + 2] == '/';
}

}  // namespace

std::int64_t ReadSignedNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool isNegative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    isNegative = text[at] == '-';
    ++at;
  }
  // Accumulated as a negative number, whose range reaches one further than the positive.
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    if (value < (kLowest + digit) / 10) {
      value = kLowest;
    } else {
      value = value * 10 - digit;
    }
  }
  if (isNegative) return value;
  return value == kLowest ? std::numeric_limits<std::int64_t>::max() : -value;
}

std::string WithoutParentSteps(std::string_view localPath) {
  std::string path(localPath);
  // Each removal shortens the path, so the walk ends.
  std::size_t slash = path.find('/');
  while (slash != std::string::npos) {
    if (IsParentStep(path, slash + 1)) {
      path.erase(slash + 1, 2);
      continue;
    }
    slash = path.find('/', slash + 1);
  }
  return path;
}

std::string PathBelowRoot(std::string_view localPath, std::string_view localRoot) {
  std::string_view prefix = localRoot;
  if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  const bool isBelow = localPath.starts_with(prefix) &&
                       (localPath.size() == prefix.size() || localPath[prefix.size()] == '/');
  if (!isBelow) return std::string(localPath);
  const std::string_view below = localPath.substr(prefix.size());
  return below.empty() ? std::string("/") : std::string(below);
}

}  // namespace ondrel::transfer
