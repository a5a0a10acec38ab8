// fs/path_text.cpp: the text rules of the path mapping. A drive letter means nothing on
// this system, so a host that kept Windows-style settings ("C:\ftp") still names the
// directory it meant below the file-system root.
#include "fs/path_text.h"

#include <algorithm>

namespace ondrel::fs {
void ToSlashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

std::string ReadHostPath(std::string_view text) {
  if (!HasDrive(text)) {
    std::string local(text);
    ToSlashes(local);
    return local;
  }
  std::string local(text.substr(2));
  ToSlashes(local);
  // "C:" and "C:ftp" both stand below the root, like "C:\" and "C:\ftp".
  if (local.empty() || local.front() != '/') local.insert(local.begin(), '/');
  return local;
}

std::string_view Unquoted(std::string_view component) {
  if (!component.empty() && component.back() == '"') component.remove_suffix(1);
  if (!component.empty() && component.front() == '"') component.remove_prefix(1);
  return component;
}

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

ComponentWalk::ComponentWalk(std::string_view path) : path_(path) {
  position_ = std::min(path.find('/'), path.size());
  while (position_ < path.size() && path[position_] == '/') ++position_;
}

std::optional<WalkStep> ComponentWalk::Next() {
  if (position_ >= path_.size()) return std::nullopt;
  const std::size_t end = std::min(path_.find('/', position_), path_.size());
  if (end == position_) {
    position_ = path_.size();
    return std::nullopt;
  }
  const WalkStep step{Unquoted(path_.substr(position_, end - position_)), end < path_.size()};
  position_ = end + 1;
  return step;
}

void DropOneTrailingSlash(std::string& text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
}

}  // namespace ondrel::fs
