// platform/shelllink/link_name.h: which names are link files. A component's link is
// looked for under the component's name with kLinkSuffix appended, so any entry whose
// name ends in it may be read as a link (the bare ".lnk" is taken as one too, though no
// component's link bears it). The commands that write entries ask here, so that no client
// can plant a link. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace ondrel::shelllink {

// The ending of a link entry's name.
inline constexpr std::string_view kLinkSuffix = ".lnk";

// Whether name (a client name or a local path) names a link file: with every trailing
// slash, backslash and double quote taken off, it ends in kLinkSuffix in any ASCII case
// (".LNK", ".Lnk"). The quotes and separators go first because path mapping drops them
// around a component, so "x.lnk"/ with its quotes still writes x.lnk.
constexpr bool IsLinkFileName(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\' || name.back() == '"')) {
    name.remove_suffix(1);
  }
  if (name.size() < kLinkSuffix.size()) return false;
  const std::string_view ending = name.substr(name.size() - kLinkSuffix.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    const char lower =
        ending[i] >= 'A' && ending[i] <= 'Z' ? static_cast<char>(ending[i] + 32) : ending[i];
    if (lower != kLinkSuffix[i]) return false;
  }
  return true;
}

}  // namespace ondrel::shelllink
