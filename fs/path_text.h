// fs/path_text.h: the small text rules the path mapping is built from: reading a path
// the host wrote in Windows style as a local POSIX path, the separators of client paths,
// the double quotes a client may put around one component, and ASCII case folding.
// Pure functions over strings; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/limits.h"

namespace ondrel::fs {

// The longest local path the mapping hands out, in bytes. A longer result is refused,
// never cut: a cut path names another file.
constexpr std::size_t kMaxLocalPathBytes = server::kMaxLocalPathBytes;

// Turns every backslash into a slash, in place.
void ToSlashes(std::string& text);

// A local path as the host wrote it (RootDirectory, DestinationPath), read the POSIX
// way: backslashes become slashes, and a leading drive ("C:") stands for the file-system
// root, so "C:\" is "/", "C:\ftp" is "/ftp" and "D:" is "/".
std::string ReadHostPath(std::string_view text);

// Whether text begins with a drive letter and a colon ("C:").
constexpr bool HasDrive(std::string_view text) {
  return text.size() >= 2 &&
         ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
         text[1] == ':';
}

// Whether c separates the components of a client path: a slash or a backslash.
constexpr bool IsClientSeparator(char c) { return c == '/' || c == '\\'; }

// The component as the mapping uses it: one double quote that ends it is removed, then
// one that begins it, so "My Docs" in quotes names My Docs. Judging ".." and matching
// names both go through this one rule.
std::string_view Unquoted(std::string_view component);

// Whether text holds a wildcard of file searches ('*' or '?').
bool HasWildcard(std::string_view text);

// text with ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string LowerAscii(std::string_view text);

// Removes one trailing slash, if there is one.
void DropOneTrailingSlash(std::string& text);

// One component of a local path, as both resolution walks see it.
struct WalkStep {
  std::string_view name;  // unquoted
  bool hasSeparator;      // a slash follows it
};

// Steps through a local path component by component. The lead (the text before the
// first slash and the run of slashes there, "/" for an absolute path) is not a
// component. An empty component, from two slashes in a row, ends the walk.
class ComponentWalk {
 public:
  explicit ComponentWalk(std::string_view path);
  std::string_view Lead() const { return path_.substr(0, position_); }
  // The next component; none at the end of the path or at an empty component.
  std::optional<WalkStep> Next();

 private:
  std::string_view path_;
  std::size_t position_ = 0;
};

}  // namespace ondrel::fs
