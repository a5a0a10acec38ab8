// platform/winfs/system_error.cpp: the last error of the file-system layer, kept per thread,
// and the mapping from errno to Windows error numbers. The mapping answers what the Windows
// call in the same situation answers, so callers can test for one vocabulary only.
#include "platform/winfs/system_error.h"

#include <cerrno>

namespace ondrel::winfs {

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

namespace detail {

std::string ParentOf(const std::string& path) {
  std::string::size_type end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names the same entry as "a/b"
  const std::string::size_type slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash == std::string::npos) return ".";
  std::string::size_type parentEnd = slash;
  while (parentEnd > 0 && path[parentEnd - 1] == '/') --parentEnd;
  return parentEnd == 0 ? "/" : path.substr(0, parentEnd);
}

DWORD ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT: {
      struct stat parent {};
      const bool parentIsDirectory =
          ::stat(ParentOf(path).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode);
      return parentIsDirectory ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool FailFromErrno(const std::string& path) {
  const int error = errno;
  return Fail(ErrorFromErrno(error, path));
}

DWORD AttributesOf(const struct stat& status) {
  DWORD attributes = 0;
  if (S_ISDIR(status.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (!S_ISREG(status.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DEVICE;
  }
  if ((status.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

}  // namespace detail
}  // namespace ondrel::winfs
