// fs/listing_entries.h: what LIST, NLST, MLSD and STAT find to list: the path behind
// the option words of an argument, the search pattern of a LIST, the entries of a pattern
// without "." and "..", how an entry shows (shell links under their names without ".lnk"
// when links are followed, broken ones left out), and which of the user's virtual folders
// appear beside a pattern. The host's DirItem and the listing file are listing_writer.h's.
// Host thread only; nothing here reaches the host, but the folder test uses the
// connection's path buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winfs/file_system.h"
#include "protocol/ftp_connection.h"

namespace ondrel::fs {

// The pattern that matches every name of a directory.
inline constexpr std::string_view kEveryName = "*.*";

// The path of a listing's argument behind its leading option words, as ls reads them:
// each word of more than one byte that begins with "-" ("-a", "-la") is skipped with the
// blanks after it, and a word "--" is skipped and ends the options, so "-- -x" names
// "-x". The rest stands as it is, blanks included; none when nothing is left.
std::optional<std::string_view> PathAfterOptions(std::string_view argument);

// The pattern a LIST searches for a resolved path: a path with a wildcard as it stands,
// an existing directory with "/*.*" behind it, anything else (a file, a missing name) as
// it stands; a pattern of more than one byte that ends with "/" gets "*.*".
std::string ListSearchPattern(std::string_view resolvedPath);

// The directory part of a pattern, its last "/" included ("" when it has none).
std::string_view DirectoryOfPattern(std::string_view pattern);

// Whether a found entry is "." or "..".
bool IsDotEntry(const winfs::FindData& found);

// The number of entries matching pattern, "." and ".." not counted.
std::int64_t CountListedEntries(const std::string& pattern);

// How one entry shows in a listing.
struct ShownEntry {
  std::string name;
  bool isDirectory = false;
  std::uint64_t size = 0;
  std::string targetPath;  // the local path a followed link leads to; empty for any other entry
};

// The entry as listed: by default its own name and kind. When isFollowingLinks and the
// name is longer than ".lnk" and ends with it (ASCII case ignored), the link in directory
// is resolved: a directory (or anything not a plain file) under the name without ".lnk",
// a plain file likewise with the entry's own size; none when the link cannot be resolved,
// and the entry is left out.
std::optional<ShownEntry> ShowEntry(const winfs::FindData& found, std::string_view directory,
                                    bool isFollowingLinks);

// The names of the user's virtual folders that appear in a listing of pattern, in
// collection order: a folder without SourcePath always; one with a SourcePath when
// pattern lies directly in that directory (its composed and link-resolved local path
// with a "/" behind it begins pattern, and no "/" follows). isIgnoringCase compares
// ASCII letters without regard to case. A SourcePath the mapping refuses lists nothing.
std::vector<std::string> VirtualFoldersBeside(protocol::CFtpConnection& connection,
                                              std::string_view pattern, bool isIgnoringCase);

}  // namespace ondrel::fs
