// platform/shelllink/link_file_reader.h: the two pure steps of reading a shell link file:
// finding the Windows path stored in its bytes, and reading such a path as a POSIX path.
// Used by LinkTarget; kept apart so that every byte layout can be tried without files.
// Pure functions over the caller's buffer; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ondrel::shelllink {

// The local path a shell link file names (its link info's local base path joined with its
// common path suffix), as UTF-8 with Windows separators. Every length and offset is checked
// against the bytes given; nullopt for a file that is not a shell link, is cut short or
// inconsistent, or names no local path. Never reads outside bytes.
std::optional<std::string> ReadLinkFilePath(std::span<const unsigned char> bytes);

// A Windows path read the POSIX way: backslashes become "/", and a leading drive ("C:")
// stands for the root, so "C:\ftp\x" is "/ftp/x" and "C:\" is "/". nullopt for a path that
// would not be absolute (no drive and no leading separator) or that holds a zero byte.
std::optional<std::string> LocalPathFromWindows(std::string_view windowsPath);

}  // namespace ondrel::shelllink
