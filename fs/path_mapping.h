// fs/path_mapping.h: the path mapping as pure functions over plain inputs. A client path
// (slash- or backslash-separated, rooted at the user's own "/") becomes a local POSIX
// path below the user's root (ComposeLocalPath), and the user's virtual folders or the
// shell links on the way redirect parts of it (ResolvePath, ResolveShellLinks). The
// connection's result buffers and the reading of the user object are in
// connection_paths.h; the link walk itself is in shell_links.h. Pure except for the link
// reader a caller passes; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/shell_links.h"

namespace ondrel::fs {

// One virtual folder as the mapping reads it. Name is the component the client sees;
// SourcePath the client path of the directory it appears in ("/" for the top level);
// DestinationPath the local directory it stands for: absolute when it begins with "/",
// with a drive or with two backslashes, otherwise taken below the user's root.
struct VirtualFolderPaths {
  std::string Name;
  std::string SourcePath;
  std::string DestinationPath;
};

// What one mapping reads: the user's RootDirectory and CurrentDirectory as the user
// object holds them, its virtual folders in collection order, and whether the server
// follows shell links (ResolveLinks is Always).
struct PathSettings {
  std::string rootDirectory;
  std::string currentDirectory;
  std::vector<VirtualFolderPaths> virtualFolders;
  bool isFollowingLinks = false;
};

// The local path of the client's argument (absent or empty: the current directory),
// confined to the root: "/" + components, ".." consuming the last one kept. None when
// the path climbs above the user's "/" or the result passes kMaxLocalPathBytes.
std::optional<std::string> ComposeLocalPath(std::string_view rootDirectory,
                                            std::string_view currentDirectory,
                                            std::optional<std::string_view> argument);

// The part of a composed path below the root, a client path with slashes: "/pub/" for
// the composed path of /pub/, "/" for the top level.
std::string ClientPathOf(std::string_view rootDirectory, std::string_view composedPath);

// The local path to act on for a composed path (which begins with the root). When links
// are followed this is ResolveShellLinks alone; otherwise the virtual folders redirect
// the components they name, compared without regard to ASCII case. None only when the
// result passes kMaxLocalPathBytes.
std::optional<std::string> ResolvePath(const PathSettings& settings, std::string_view path,
                                       const LinkReader& readLink);

// The virtual-folder walk of ResolvePath on its own, whatever the link setting.
std::optional<std::string> ResolveVirtualFolders(std::string_view rootDirectory,
                                                 const std::vector<VirtualFolderPaths>& folders,
                                                 std::string_view path);

// path with shell links followed when isFollowingLinks, else path unchanged. None only
// when the result passes kMaxLocalPathBytes.
std::optional<std::string> ResolveShellLinks(bool isFollowingLinks, std::string_view path,
                                             const LinkReader& readLink);

}  // namespace ondrel::fs
