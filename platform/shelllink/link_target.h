// platform/shelllink/link_target.h: LinkTarget, which reads where one ".lnk" entry points.
// A symbolic link gives its target, a relative one taken from the link's own directory; a
// regular file is read as a Windows shell link file (header, target ID list, link info with
// its local base path and suffix) and its Windows path is read the POSIX way: backslashes
// become "/", a leading drive ("C:") stands for the root. The file is read defensively and
// any fault in it fails the resolution. Blocking file I/O; any thread; no shared state.
#pragma once

#include <cstddef>
#include <string>

namespace ondrel::shelllink {

// The longest link file read; a larger one is refused unread.
constexpr std::size_t kMaxLinkFileBytes = 1 << 20;
// Capacity of a target path including its terminator; a longer target is refused, never cut.
constexpr std::size_t kMaxTargetPath = 260;

// A short-lived record for resolving one link; a new one has an empty targetPath, isFile 0.
struct LinkTarget {
  std::string targetPath;  // the local path stored in the link
  int isFile = 0;          // 1 when the target exists and is a plain file, else 0

  // Reads linkFile. On success fills targetPath and isFile and returns true: a target ending
  // with "/" is taken as a directory unexamined; any other must exist. On failure (no such
  // entry, a directory, a broken or foreign file, a link without a local path, a target of
  // kMaxTargetPath characters or more, a missing target) returns false and leaves targetPath
  // empty and isFile 0.
  bool Resolve(const std::string& linkFile);
};

}  // namespace ondrel::shelllink
