// platform/winfs/file_operations.cpp: operations on names rather than open files: delete,
// move, replace, make and remove a directory, set a last-write time, the canonical spelling of a path, the
// temporary directory and unpredictable name parts. A move never replaces an existing
// target; a file moved to another file system is copied and its source removed only once
// the copy is complete. A replace is one rename on one file system. Blocking calls; any
// thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>

#include "platform/winfs/file_system.h"
#include "platform/winfs/system_error.h"

namespace ondrel::winfs {

namespace {

// Bytes moved per read and write when a file is copied to another file system.
constexpr std::size_t kCopyBlockBytes = 64 * 1024;

// Copies the regular file from (described by status) to the new name to: contents, mode and
// last-write time. Leaves nothing behind at to when it fails.
bool CopyFile(const std::string& from, const struct stat& status, const std::string& to) {
  File source = File::OpenForRead(from);
  if (!source.IsValid()) return false;
  File target = File::CreateExclusive(to);
  if (!target.IsValid()) {
    return detail::Fail(GetLastError() == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS
                                                            : GetLastError());
  }
  const std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kCopyBlockBytes]);
  bool copied = block != nullptr || detail::Fail(ERROR_NOT_ENOUGH_MEMORY);
  // Each pass moves at least one byte or ends the copy, so the source's length bounds it.
  while (copied) {
    std::size_t got = 0;
    std::size_t put = 0;
    copied = source.Read(block.get(), kCopyBlockBytes, got);
    if (!copied || got == 0) break;
    copied = target.Write(block.get(), got, put);
  }
  if (copied) copied = target.Close();
  if (copied) {
    // The copy keeps what a listing shows of the source: its permissions and its time.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    (void)::chmod(to.c_str(), status.st_mode & 07777);
    (void)::utimensat(AT_FDCWD, to.c_str(), times, 0);
  }
  if (!copied) {
    const DWORD error = GetLastError();
    target.Close();
    ::unlink(to.c_str());
    return detail::Fail(error);
  }
  return true;
}

// A move to another file system: a regular file is copied and then its source removed; a
// directory or any other kind of entry stays where it is.
bool MoveAcrossFileSystems(const std::string& from, const std::string& to) {
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) return detail::FailFromErrno(from);
  if (!S_ISREG(status.st_mode)) return detail::Fail(ERROR_NOT_SAME_DEVICE);
  if (!CopyFile(from, status, to)) return false;
  if (::unlink(from.c_str()) != 0) {
    const DWORD error = detail::ErrorFromErrno(errno, from);
    ::unlink(to.c_str());  // the source is still whole; drop the copy
    return detail::Fail(error);
  }
  return true;
}

// The error of a failed rename: a missing source is named as such, a missing target
// directory as a path not found.
bool FailRename(int error, const std::string& from, const std::string& to) {
  if (error == EEXIST || error == ENOTEMPTY) return detail::Fail(ERROR_ALREADY_EXISTS);
  if (error == ENOENT) {
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0)
      return detail::Fail(detail::ErrorFromErrno(error, from));
    return detail::Fail(ERROR_PATH_NOT_FOUND);
  }
  return detail::Fail(detail::ErrorFromErrno(error, to));
}

}  // namespace

bool DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  return detail::FailFromErrno(path);
}

bool MoveFile(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without atomic no-replace renames: look first, then rename. The target
    // may still appear in between; nothing better is offered there.
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0) return detail::Fail(ERROR_ALREADY_EXISTS);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
  }
  if (error == EXDEV) return MoveAcrossFileSystems(from, to);
  return FailRename(error, from, to);
}

bool ReplaceFile(const std::string& replacement, const std::string& replaced) {
  struct stat status {};
  if (::lstat(replaced.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return detail::Fail(ERROR_ACCESS_DENIED);
    // The new content keeps who may read and write the file; a failure leaves the
    // replacement's own permissions, which is no reason to lose the upload.
    if (S_ISREG(status.st_mode)) (void)::chmod(replacement.c_str(), status.st_mode & 07777);
  }
  if (::rename(replacement.c_str(), replaced.c_str()) == 0) return true;
  const int error = errno;
  if (error == EXDEV) return detail::Fail(ERROR_NOT_SAME_DEVICE);
  if (error == EISDIR) return detail::Fail(ERROR_ACCESS_DENIED);
  return FailRename(error, replacement, replaced);
}

std::string CanonicalPath(const std::string& path) {
  if (char* const resolved = ::realpath(path.c_str(), nullptr); resolved != nullptr) {
    std::string whole(resolved);
    std::free(resolved);
    return whole;
  }
  // A name not made yet: its directory resolved, the name kept.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return path;
  char* const directory = ::realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), nullptr);
  if (directory == nullptr) return path;
  std::string whole(directory);
  std::free(directory);
  if (whole.back() != '/') whole += '/';
  return whole + name;
}

bool CreateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  const int error = errno;
  if (error == EEXIST) return detail::Fail(ERROR_ALREADY_EXISTS);
  if (error == ENOENT) return detail::Fail(ERROR_PATH_NOT_FOUND);
  return detail::Fail(detail::ErrorFromErrno(error, path));
}

bool RemoveDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  const int error = errno;
  if (error == ENOTEMPTY || error == EEXIST) return detail::Fail(ERROR_DIR_NOT_EMPTY);
  if (error == ENOTDIR) {
    struct stat status {};
    const bool namesNonDirectory = ::lstat(path.c_str(), &status) == 0;
    return detail::Fail(namesNonDirectory ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
  }
  return detail::Fail(detail::ErrorFromErrno(error, path));
}

bool SetLastWriteTime(const std::string& path, const FileTime& time) {
  if (time.nanoseconds < 0 || time.nanoseconds > 999'999'999) {
    return detail::Fail(ERROR_INVALID_PARAMETER);
  }
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;  // the access time is left as it is
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  if (static_cast<std::int64_t>(times[1].tv_sec) != time.seconds) {
    return detail::Fail(ERROR_INVALID_PARAMETER);
  }
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return detail::FailFromErrno(path);
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return detail::FailFromErrno(path);
  // A file system clamps a time it cannot hold without failing; such a time is refused
  // and the one before put back, so that a caller never leaves another time than it asked.
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0) return detail::FailFromErrno(path);
  if (after.st_mtim.tv_sec == times[1].tv_sec) return true;
  times[1] = before.st_mtim;
  (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
  return detail::Fail(ERROR_INVALID_PARAMETER);
}

std::string UnpredictableNamePart() {
  std::uint64_t bits = 0;
  try {
    std::random_device source;
    bits = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  } catch (...) {
    return std::string();
  }
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  for (int shift = 60; shift >= 0; shift -= 4) text += kHexDigits[(bits >> shift) & 0x0F];
  return text;
}

std::string GetTempPath() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::string path =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp/";
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace ondrel::winfs
