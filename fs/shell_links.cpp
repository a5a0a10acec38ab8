// fs/shell_links.cpp: the link walk. Links are tried at every level, the root's own
// components included, so a host may link the root itself elsewhere. Each candidate
// costs one look-up through the reader; nothing is cached between calls.
#include "fs/shell_links.h"

#include "fs/path_text.h"
#include "platform/shelllink/link_name.h"
#include "platform/shelllink/link_target.h"

namespace ondrel::fs {

std::optional<std::string> FollowShellLinks(std::string_view path, const LinkReader& readLink) {
  ComponentWalk walk(path);
  std::string out(walk.Lead());
  while (const std::optional<WalkStep> step = walk.Next()) {
    std::string candidate = out;
    candidate.append(step->name).append(shelllink::kLinkSuffix);
    std::optional<std::string> target;
    if (!HasWildcard(candidate)) target = readLink(candidate);
    if (target.has_value()) {
      out = std::move(*target);
      if (step->hasSeparator && !out.empty() && out.back() != '/') out += '/';
      continue;
    }
    out.append(step->name);
    if (step->hasSeparator) out += '/';
  }
  if (out.size() > kMaxLocalPathBytes) return std::nullopt;
  return out;
}

std::optional<std::string> ReadLinkTarget(const std::string& linkFile) {
  shelllink::LinkTarget link;
  if (!link.Resolve(linkFile)) return std::nullopt;
  return std::move(link.targetPath);
}

}  // namespace ondrel::fs
