// platform/winfs/directory_search.cpp: DirectorySearch and GetFileAttributes. A wildcard
// search reads the directory with readdir and offers "." and ".." first; a search without
// wildcards looks the one name up directly. Each entry is described by what it leads to
// (stat), a dangling symbolic link by itself (lstat). A wildcard search looks its entries
// up relative to the open directory, so each costs the kernel one name, not the whole path
// again. One search, one thread at a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string_view>
#include <utility>

#include "platform/winfs/file_system.h"
#include "platform/winfs/system_error.h"

namespace ondrel::winfs {

struct DirectorySearch::State {
  DIR* directory = nullptr;  // null for a search without wildcards
  std::string pattern;
  std::string candidate;  // the entry being matched, kept to reuse its storage
  int dotsOffered = 0;    // "." and ".." are offered before readdir's entries

  ~State() {
    if (directory != nullptr) ::closedir(directory);
  }
};

namespace {

bool HasWildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// A search pattern split at its last "/": the directory part, that "/" included, and the
// pattern of names.
struct PatternParts {
  std::string prefix;
  std::string namePattern;
};

PatternParts SplitPattern(const std::string& pattern) {
  const std::string::size_type slash = pattern.rfind('/');
  if (slash == std::string::npos) return {std::string(), pattern};
  return {pattern.substr(0, slash + 1), pattern.substr(slash + 1)};
}

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Fills found from the entry's own status and, for a symbolic link, from what it leads to.
void FillFound(const struct stat& linkStatus, const struct stat& status, FindData& found) {
  found.isSymbolicLink = S_ISLNK(linkStatus.st_mode);
  found.attributes = detail::AttributesOf(status);
  if (S_ISLNK(status.st_mode)) found.attributes = FILE_ATTRIBUTE_NORMAL;
  const bool isDirectory = (found.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  found.size = isDirectory ? 0 : static_cast<std::uint64_t>(status.st_size);
  found.lastWriteTime.seconds = status.st_mtim.tv_sec;
  found.lastWriteTime.nanoseconds = static_cast<std::int32_t>(status.st_mtim.tv_nsec);
  found.unixMode = static_cast<std::uint32_t>(status.st_mode & 07777);
  found.ownerId = static_cast<std::uint32_t>(status.st_uid);
  found.groupId = static_cast<std::uint32_t>(status.st_gid);
}

// Fills found, named name, for the entry at path, read relative to the open directory
// (AT_FDCWD: the working directory); false when it does not exist (errno kept). A name
// looked up in its open directory gives the same answers as its full path: the lookup
// needs the same permission as the last step of a full path, and a relative link target
// is read from the link's own directory either way.
bool Describe(int directory, const char* path, std::string_view name, FindData& found) {
  struct stat linkStatus {};
  if (::fstatat(directory, path, &linkStatus, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat status = linkStatus;
  if (S_ISLNK(linkStatus.st_mode) && ::fstatat(directory, path, &status, 0) != 0) {
    status = linkStatus;
  }
  found.name.assign(name);
  FillFound(linkStatus, status, found);
  return true;
}

}  // namespace

DirectorySearch::~DirectorySearch() { Close(); }

DirectorySearch::DirectorySearch(DirectorySearch&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

DirectorySearch& DirectorySearch::operator=(DirectorySearch&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

void DirectorySearch::Close() {
  delete state_;
  state_ = nullptr;
}

bool DirectorySearch::First(const std::string& pattern, FindData& found) {
  Close();
  auto [prefix, namePattern] = SplitPattern(pattern);
  if (namePattern.empty()) return detail::Fail(ERROR_FILE_NOT_FOUND);

  if (!HasWildcards(namePattern)) {
    if (!Describe(AT_FDCWD, pattern.c_str(), namePattern, found)) return detail::FailFromErrno(pattern);
    state_ = new (std::nothrow) State;
    if (state_ == nullptr) return detail::Fail(ERROR_NOT_ENOUGH_MEMORY);
    return true;
  }

  DIR* directory = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (directory == nullptr) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return detail::Fail(ERROR_PATH_NOT_FOUND);
    return detail::Fail(detail::ErrorFromErrno(error, prefix));
  }
  state_ = new (std::nothrow) State;
  if (state_ == nullptr) {
    ::closedir(directory);
    return detail::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  state_->directory = directory;
  state_->pattern = std::move(namePattern);
  if (Next(found)) return true;
  Close();
  return detail::Fail(ERROR_FILE_NOT_FOUND);
}

bool DirectorySearch::Next(FindData& found) {
  if (state_ == nullptr) return detail::Fail(ERROR_INVALID_HANDLE);
  if (state_->directory == nullptr) return detail::Fail(ERROR_NO_MORE_FILES);
  static constexpr const char* kDots[] = {".", ".."};
  const int directory = ::dirfd(state_->directory);
  std::string& name = state_->candidate;
  while (state_->dotsOffered < 2) {
    name.assign(kDots[state_->dotsOffered++]);
    if (MatchesPattern(state_->pattern, name) && Describe(directory, name.c_str(), name, found)) return true;
  }
  // Bounded by the directory's entries: readdir returns each one once, then null.
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(state_->directory);
    if (entry == nullptr) {
      return detail::Fail(errno == 0 ? ERROR_NO_MORE_FILES : detail::ErrorFromErrno(errno, ""));
    }
    if (IsDotName(entry->d_name)) continue;
    name.assign(entry->d_name);
    if (!MatchesPattern(state_->pattern, name)) continue;
    if (Describe(directory, name.c_str(), name, found)) return true;
  }
}

std::int64_t CountSearchEntries(const std::string& pattern) {
  const auto [prefix, namePattern] = SplitPattern(pattern);
  if (namePattern.empty()) return 0;
  if (!HasWildcards(namePattern)) {
    struct stat status {};
    const bool isDot = IsDotName(namePattern.c_str());
    return !isDot && ::lstat(pattern.c_str(), &status) == 0 ? 1 : 0;
  }
  DIR* directory = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (directory == nullptr) return 0;
  std::int64_t count = 0;
  // A directory whose names may be read but not looked up gives a search nothing; its
  // own "." is looked up like any entry, so one lookup tells.
  struct stat status {};
  if (::fstatat(::dirfd(directory), ".", &status, AT_SYMLINK_NOFOLLOW) == 0) {
    std::string name;
    // Bounded by the directory's entries: readdir returns each one once, then null.
    for (const dirent* entry = ::readdir(directory); entry != nullptr;
         entry = ::readdir(directory)) {
      if (IsDotName(entry->d_name)) continue;
      name.assign(entry->d_name);
      if (MatchesPattern(namePattern, name)) ++count;
    }
  }
  ::closedir(directory);
  return count;
}

bool DescribeEntry(const std::string& path, FindData& found) {
  if (path.empty()) return detail::Fail(ERROR_FILE_NOT_FOUND);
  // The name is the last component, trailing slashes aside; the path itself is looked up
  // as given, so a trailing slash still asks for a directory.
  std::string_view name = "/";
  if (const std::string::size_type last = path.find_last_not_of('/'); last != std::string::npos) {
    const std::string_view trimmed = std::string_view(path).substr(0, last + 1);
    const std::string_view::size_type slash = trimmed.rfind('/');
    name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  }
  if (!Describe(AT_FDCWD, path.c_str(), name, found)) return detail::FailFromErrno(path);
  return true;
}

DWORD GetFileAttributes(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return detail::AttributesOf(status);
  const int error = errno;
  if (::lstat(path.c_str(), &status) == 0) return FILE_ATTRIBUTE_NORMAL;  // a dangling link
  SetLastError(detail::ErrorFromErrno(error, path));
  return INVALID_FILE_ATTRIBUTES;
}

}  // namespace ondrel::winfs
