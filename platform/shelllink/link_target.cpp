// platform/shelllink/link_target.cpp: LinkTarget::Resolve. A symbolic link is read with
// readlink; a regular file of at most kMaxLinkFileBytes is read whole into a buffer and handed
// to the link file reader; anything else is refused. The target is then looked up once to
// learn whether it is a plain file. No state between calls; any thread. Allocation failure
// makes the resolution fail rather than throw.
#include "platform/shelllink/link_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <optional>

#include "platform/shelllink/link_file_reader.h"
#include "platform/winfs/file_system.h"

namespace ondrel::shelllink {

namespace {

// The target of a symbolic link, a relative one joined to the link's own directory.
std::optional<std::string> SymbolicLinkTarget(const std::string& linkFile) {
  char buffer[kMaxTargetPath];
  const ssize_t length = ::readlink(linkFile.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  std::string target(buffer, static_cast<std::size_t>(length));
  if (target.front() == '/') return target;
  const std::string::size_type slash = linkFile.rfind('/');
  if (slash == std::string::npos) return target;
  return linkFile.substr(0, slash + 1) + target;
}

// The whole content of a regular file of at most kMaxLinkFileBytes, read through the
// file-system layer so that the kind of entry is checked again on the open file.
std::optional<std::string> ShellLinkFileTarget(const std::string& linkFile) {
  winfs::File file = winfs::File::OpenForRead(linkFile);
  std::uint64_t length = 0;
  if (!file.IsValid() || !file.Length(length) || length > kMaxLinkFileBytes) return std::nullopt;
  const std::size_t capacity = static_cast<std::size_t>(length);
  const std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[capacity + 1]);
  if (bytes == nullptr) return std::nullopt;
  std::size_t filled = 0;
  // Each pass reads at least one byte or stops, so the loop ends within capacity passes; a
  // file that grows meanwhile is cut at its length when it was opened.
  while (filled < capacity) {
    std::size_t got = 0;
    if (!file.Read(bytes.get() + filled, capacity - filled, got)) return std::nullopt;
    if (got == 0) break;
    filled += got;
  }
  const std::optional<std::string> windowsPath =
      ReadLinkFilePath(std::span<const unsigned char>(bytes.get(), filled));
  if (!windowsPath) return std::nullopt;
  return LocalPathFromWindows(*windowsPath);
}

std::optional<std::string> ReadTarget(const std::string& linkFile) {
  struct stat status {};
  if (::lstat(linkFile.c_str(), &status) != 0) return std::nullopt;
  if (S_ISLNK(status.st_mode)) return SymbolicLinkTarget(linkFile);
  if (S_ISREG(status.st_mode)) return ShellLinkFileTarget(linkFile);
  return std::nullopt;
}

}  // namespace

bool LinkTarget::Resolve(const std::string& linkFile) {
  targetPath.clear();
  isFile = 0;
  try {
    std::optional<std::string> target = ReadTarget(linkFile);
    if (!target || target->empty() || target->size() >= kMaxTargetPath) return false;
    int targetIsFile = 0;
    if (target->back() != '/') {
      struct stat status {};  // a target that is itself a dangling link does not exist
      if (::stat(target->c_str(), &status) != 0) return false;
      targetIsFile = S_ISREG(status.st_mode) ? 1 : 0;
    }
    isFile = targetIsFile;
    targetPath = std::move(*target);
    return true;
  } catch (const std::bad_alloc&) {
    targetPath.clear();
    isFile = 0;
    return false;
  }
}

}  // namespace ondrel::shelllink
