// platform/winfs/system_error.h: how the file-system layer turns errno values into the Windows
// error numbers it reports, and the small stat helpers its files share. Internal to
// platform/winfs. Per-thread state only (the last error).
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/winfs/file_system.h"

namespace ondrel::winfs::detail {

// The Windows error for errno value error met while working on path. ENOENT becomes
// ERROR_PATH_NOT_FOUND when the directory holding path is missing, else ERROR_FILE_NOT_FOUND.
DWORD ErrorFromErrno(int error, const std::string& path);

// Stores the error for the calling thread and returns false, for "return Fail(...)".
bool Fail(DWORD error);
// Fail(ErrorFromErrno(errno, path)).
bool FailFromErrno(const std::string& path);

// The directory part of path ("." when it has none, "/" for an entry of the root).
std::string ParentOf(const std::string& path);

// Attributes for a stat result.
DWORD AttributesOf(const struct stat& status);

}  // namespace ondrel::winfs::detail
