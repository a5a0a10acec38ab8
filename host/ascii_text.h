// host/ascii_text.h: the one case-blind comparison of the host program, for the command
// words and anonymous names a client may type in either case. Pure; any thread.
#pragma once

#include <string_view>

namespace ondrel::host {

// Equal texts once ASCII letters are folded to one case; other bytes compare as they are.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace ondrel::host
