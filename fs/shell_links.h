// fs/shell_links.h: following shell links along a local path. Each component is tried
// as a link entry named after it with ".lnk" appended; a link that resolves replaces
// everything walked so far by its target. Reading one link is left to a LinkReader, so
// the walk can be tried against any set of links; ReadLinkTarget is the system's reader
// (a symbolic link or a shell link file, through the platform's LinkTarget). Host thread
// only where the reader touches the file system; the walk itself keeps no state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel::fs {

// Reads one link entry: the local path the link names, or none when there is no such
// entry, it is no link, or it cannot be resolved.
using LinkReader = std::function<std::optional<std::string>(const std::string& linkFile)>;

// path with every shell link on the way followed. A link's target is taken as it
// stands (its own components are not examined again); only the components behind the
// link are walked on. A candidate that holds a wildcard is never taken for a link, and
// a link that cannot be read leaves its component as it was. Double quotes around a
// component are dropped. None when the result passes kMaxLocalPathBytes.
std::optional<std::string> FollowShellLinks(std::string_view path, const LinkReader& readLink);

// The system's reader: LinkTarget resolves the entry, whose target must exist (a target
// written with a trailing separator stands for a directory and is taken unexamined).
std::optional<std::string> ReadLinkTarget(const std::string& linkFile);

}  // namespace ondrel::fs
