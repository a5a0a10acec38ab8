// fs/path_mapping.cpp: composing a client path below the user's root, naming it back to
// the client, and the virtual-folder walk. The root and every DestinationPath are host
// texts read the POSIX way (fs/path_text.h); client paths split at either separator.
// Confinement happens once, in ComposeLocalPath, on the components exactly as the later
// walks use them, so nothing behind it can climb out of the root.
#include "fs/path_mapping.h"

#include <algorithm>

#include "fs/path_text.h"

namespace ondrel::fs {
namespace {

// The root as every step compares and prefixes it: read the POSIX way, with one
// trailing slash removed ("/" and "C:\" both become the empty text).
std::string RootText(std::string_view rootDirectory) {
  std::string root = ReadHostPath(rootDirectory);
  DropOneTrailingSlash(root);
  return root;
}

// The client path with its ".." components applied: "/" and the kept components joined
// by slashes, one trailing slash when the path ended with a separator and something was
// kept. None when a ".." finds nothing left to remove.
std::optional<std::string> Confine(std::string_view clientPath) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= clientPath.size()) {
    const auto separator = std::find_if(clientPath.begin() + static_cast<std::ptrdiff_t>(start),
                                        clientPath.end(), IsClientSeparator);
    const std::size_t end = static_cast<std::size_t>(separator - clientPath.begin());
    const std::string_view component = clientPath.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    // A quoted ".." is used as ".." later, so it counts as one here too.
    if (Unquoted(component) == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(component);
  }
  std::string confined;
  for (const std::string_view component : kept) confined.append("/").append(component);
  const bool endsWithSeparator = !clientPath.empty() && IsClientSeparator(clientPath.back());
  if (confined.empty() || endsWithSeparator) confined += '/';
  return confined;
}

// The current directory as a client path: slashes, one in front, one trailing removed.
std::string CurrentText(std::string_view currentDirectory) {
  std::string current(currentDirectory);
  ToSlashes(current);
  if (current.empty() || current.front() != '/') current.insert(current.begin(), '/');
  DropOneTrailingSlash(current);
  return current;
}

// Where a folder leads, as the walk goes on from it: an absolute local path, or a path
// below the root written from the root's "/" (isBelowRoot).
struct Destination {
  std::string text;
  bool isBelowRoot;
};

Destination DestinationOf(std::string_view destinationPath) {
  std::string text = ReadHostPath(destinationPath);
  const bool isUnc = destinationPath.starts_with("\\\\");
  if (HasDrive(destinationPath) || isUnc || destinationPath.starts_with('/')) return {text, false};
  // One leading backslash, or none at all: below the root.
  if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
  return {text, true};
}

// The client-side path a folder is matched by, in lower case: SourcePath, a slash, Name;
// Name alone when SourcePath is empty (it then matches only when Name is itself a whole
// path such as \Data).
std::string MatchTextOf(const VirtualFolderPaths& folder) {
  std::string text;
  if (!folder.SourcePath.empty()) {
    text = ReadHostPath(folder.SourcePath);
    if (text.back() != '/') text += '/';
  }
  std::string name = folder.Name;
  ToSlashes(name);
  text += name;
  return LowerAscii(text);
}

}  // namespace

std::optional<std::string> ComposeLocalPath(std::string_view rootDirectory,
                                            std::string_view currentDirectory,
                                            std::optional<std::string_view> argument) {
  const std::string root = RootText(rootDirectory);
  const std::string current = CurrentText(currentDirectory);
  const bool hasArgument = argument.has_value() && !argument->empty();
  std::string clientPath;
  if (hasArgument) {
    std::string_view text = *argument;
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    // An argument of spaces only names the current directory with a trailing slash.
    if (!text.empty() && IsClientSeparator(text.front())) {
      clientPath.assign(text);
    } else {
      clientPath.assign(current).append("/").append(text);
    }
  } else {
    clientPath = current;
  }
  const std::optional<std::string> confined = Confine(clientPath);
  if (!confined.has_value()) return std::nullopt;
  std::string composed = root + *confined;
  if (!hasArgument) {
    DropOneTrailingSlash(composed);
    if (composed.empty()) composed = "/";  // the root is the file-system root
  }
  if (composed.size() > kMaxLocalPathBytes) return std::nullopt;
  return composed;
}

std::string ClientPathOf(std::string_view rootDirectory, std::string_view composedPath) {
  const std::string root = RootText(rootDirectory);
  return std::string(composedPath.substr(std::min(root.size(), composedPath.size())));
}

std::optional<std::string> ResolveVirtualFolders(std::string_view rootDirectory,
                                                 const std::vector<VirtualFolderPaths>& folders,
                                                 std::string_view path) {
  const std::string root = RootText(rootDirectory);
  const std::string_view rest = path.substr(std::min(root.size(), path.size()));
  std::vector<std::string> matchTexts;
  matchTexts.reserve(folders.size());
  for (const VirtualFolderPaths& folder : folders) matchTexts.push_back(MatchTextOf(folder));

  ComponentWalk walk(rest);
  std::string out(walk.Lead());
  bool isBelowRoot = true;
  while (const std::optional<WalkStep> step = walk.Next()) {
    std::string candidate = out;
    candidate.append(step->name);
    candidate = LowerAscii(candidate);
    const auto match = std::find(matchTexts.begin(), matchTexts.end(), candidate);
    if (match != matchTexts.end()) {
      const std::size_t index = static_cast<std::size_t>(match - matchTexts.begin());
      Destination destination = DestinationOf(folders[index].DestinationPath);
      out = std::move(destination.text);
      isBelowRoot = destination.isBelowRoot;
      if (step->hasSeparator && out.back() != '/') out += '/';
      continue;
    }
    out.append(step->name);
    if (step->hasSeparator) out += '/';
  }
  // A path that does not begin with the root (the host changed RootDirectory since it
  // was composed) still stays below the root.
  if (isBelowRoot && !out.empty() && out.front() != '/') out.insert(out.begin(), '/');
  std::string resolved = isBelowRoot ? root + out : out;
  if (resolved.empty()) resolved = "/";
  if (resolved.size() > kMaxLocalPathBytes) return std::nullopt;
  return resolved;
}

std::optional<std::string> ResolveShellLinks(bool isFollowingLinks, std::string_view path,
                                             const LinkReader& readLink) {
  if (!isFollowingLinks) {
    if (path.size() > kMaxLocalPathBytes) return std::nullopt;
    return std::string(path);
  }
  return FollowShellLinks(path, readLink);
}

std::optional<std::string> ResolvePath(const PathSettings& settings, std::string_view path,
                                       const LinkReader& readLink) {
  if (settings.isFollowingLinks) return FollowShellLinks(path, readLink);
  return ResolveVirtualFolders(settings.rootDirectory, settings.virtualFolders, path);
}

}  // namespace ondrel::fs
