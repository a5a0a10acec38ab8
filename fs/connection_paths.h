// fs/connection_paths.h: the path mapping of one control connection, as the commands
// use it. Each call reads what the mapping needs afresh (the user object's
// RootDirectory, CurrentDirectory and VirtualFolders, the engine's ResolveLinks), runs
// the pure mapping of path_mapping.h and keeps its result in the connection's own
// buffer (composedPath, linkResolvedPath, resolvedPath of its paths part), valid until
// the same operation runs again on that connection. MapClientPath is the mapping behind
// the user object's RealDirectory and the transfer commands, which the layer that
// assembles the server wires into every connection. Host thread only; no call reaches the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fs/path_mapping.h"
#include "protocol/ftp_connection.h"

namespace ondrel::fs {

// What the mapping reads for connection now; the virtual folders only when
// withVirtualFolders (a folder that cannot be fetched is left out). None when the
// connection has no user object or the object cannot give its root.
std::optional<PathSettings> ReadPathSettings(const protocol::CFtpConnection& connection,
                                             bool withVirtualFolders);

// The confined local path of argument (absent or empty: the current directory), kept in
// composedPath. None, with composedPath emptied, when the path climbs above the user's
// "/", would pass 260 bytes, or the user's settings cannot be read: the command answers
// with the access-denied result.
[[nodiscard]] std::optional<std::string_view> ComposeLocalPath(
    protocol::CFtpConnection& connection, std::optional<std::string_view> argument);

// The local path to act on for a composed path: through the virtual folders (kept in
// resolvedPath), or with ResolveLinks Always through ResolveShellLinks alone. None, with
// that buffer emptied, only when the result would pass 260 bytes or the settings cannot
// be read. path may be any of the connection's buffers.
[[nodiscard]] std::optional<std::string_view> ResolvePath(protocol::CFtpConnection& connection,
                                                          std::string_view path);

// path with shell links followed when ResolveLinks is Always, else unchanged; kept in
// linkResolvedPath. None, with the buffer emptied, only past 260 bytes.
[[nodiscard]] std::optional<std::string_view> ResolveShellLinks(
    protocol::CFtpConnection& connection, std::string_view path);

// The client path of a composed path, below the user's root ("/pub/", "/pub/new.txt").
// Empty when the root cannot be read.
std::string ClientPathOf(const protocol::CFtpConnection& connection, std::string_view composedPath);

// The local path the user would reach with clientPath (empty: the current directory) as
// localPath: ResolvePath of ComposeLocalPath, worked out on copies so that a host asking
// from inside an event (the user object's RealDirectory) leaves the buffers of the
// command being handled untouched. When withRoot, the same mapping of "/" as localRoot
// (empty when refused), both from one reading of the user's settings. None when the path
// is refused; the user object then leaves its result unset.
std::optional<protocol::MappedPath> MapClientPath(protocol::CFtpConnection& connection,
                                                  std::string_view clientPath, bool withRoot);

}  // namespace ondrel::fs
