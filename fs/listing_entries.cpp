// fs/listing_entries.cpp: the search side of the listings. Entries are taken in the order
// the file system returns them, and a directory is searched again for each pass, so
// nothing of a large directory is held in memory. A virtual folder's SourcePath is
// composed and link-resolved anew for every listing, since the host may change folders
// and settings at any time.
#include "fs/listing_entries.h"

#include <algorithm>

#include "fs/connection_paths.h"
#include "fs/path_text.h"
#include "platform/shelllink/link_name.h"
#include "platform/shelllink/link_target.h"

namespace ondrel::fs {
namespace {

using shelllink::kLinkSuffix;

bool IsDirectoryPath(std::string_view path) {
  const winfs::DWORD attributes = winfs::GetFileAttributes(std::string(path));
  return attributes != winfs::INVALID_FILE_ATTRIBUTES &&
         (attributes & winfs::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Narrower than shelllink::IsLinkFileName, on purpose: an entry's name is shown without its
// suffix, so it must end in exactly that (no quote or backslash after it) and keep a name
// before it; ".lnk" alone is listed as a plain entry.
bool HasLinkSuffix(std::string_view name) {
  return name.size() > kLinkSuffix.size() &&
         LowerAscii(name.substr(name.size() - kLinkSuffix.size())) == kLinkSuffix;
}

// The directory a folder appears in, as a local path ending with "/"; none when the
// mapping refuses its SourcePath.
std::optional<std::string> FolderDirectory(protocol::CFtpConnection& connection,
                                           const std::string& sourcePath) {
  const std::optional<std::string_view> composed = ComposeLocalPath(connection, sourcePath);
  if (!composed.has_value()) return std::nullopt;
  const std::optional<std::string_view> resolved = ResolveShellLinks(connection, *composed);
  if (!resolved.has_value()) return std::nullopt;
  std::string directory(*resolved);
  ToSlashes(directory);
  if (!directory.ends_with('/')) directory += '/';
  return directory;
}

}  // namespace

std::optional<std::string_view> PathAfterOptions(std::string_view argument) {
  std::string_view rest =
      argument.substr(std::min(argument.find_first_not_of(' '), argument.size()));
  while (rest.size() > 1 && rest.front() == '-' && rest[1] != ' ') {
    const std::size_t wordEnd = std::min(rest.find(' '), rest.size());
    const bool isEndOfOptions = rest.substr(0, wordEnd) == "--";
    rest.remove_prefix(wordEnd);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    if (isEndOfOptions) break;
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::string ListSearchPattern(std::string_view resolvedPath) {
  std::string pattern(resolvedPath);
  if (!HasWildcard(pattern) && IsDirectoryPath(pattern)) {
    if (!pattern.ends_with('/')) pattern += '/';
    pattern += kEveryName;
  }
  if (pattern.size() > 1 && pattern.ends_with('/')) pattern += kEveryName;
  return pattern;
}

std::string_view DirectoryOfPattern(std::string_view pattern) {
  const std::size_t slash = pattern.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : pattern.substr(0, slash + 1);
}

bool IsDotEntry(const winfs::FindData& found) { return found.name == "." || found.name == ".."; }

std::int64_t CountListedEntries(const std::string& pattern) {
  return winfs::CountSearchEntries(pattern);
}

std::optional<ShownEntry> ShowEntry(const winfs::FindData& found, std::string_view directory,
                                    bool isFollowingLinks) {
  const bool isDirectory = (found.attributes & winfs::FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!isFollowingLinks || !HasLinkSuffix(found.name)) {
    return ShownEntry{found.name, isDirectory, isDirectory ? 0 : found.size, {}};
  }
  shelllink::LinkTarget link;
  if (!link.Resolve(std::string(directory) + found.name)) return std::nullopt;
  std::string name = found.name.substr(0, found.name.size() - kLinkSuffix.size());
  // A plain target shows the size the search reports for the entry itself.
  if (link.isFile == 1) return ShownEntry{std::move(name), false, found.size, link.targetPath};
  return ShownEntry{std::move(name), true, 0, link.targetPath};
}

std::vector<std::string> VirtualFoldersBeside(protocol::CFtpConnection& connection,
                                              std::string_view pattern, bool isIgnoringCase) {
  std::vector<std::string> names;
  const std::optional<PathSettings> settings = ReadPathSettings(connection, true);
  if (!settings.has_value()) return names;
  const std::string comparedPattern = isIgnoringCase ? LowerAscii(pattern) : std::string(pattern);
  for (const VirtualFolderPaths& folder : settings->virtualFolders) {
    if (folder.SourcePath.empty()) {
      names.push_back(folder.Name);
      continue;
    }
    std::optional<std::string> directory = FolderDirectory(connection, folder.SourcePath);
    if (!directory.has_value()) continue;
    if (isIgnoringCase) directory = LowerAscii(*directory);
    if (!comparedPattern.starts_with(*directory)) continue;
    if (comparedPattern.find('/', directory->size()) != std::string::npos) continue;
    names.push_back(folder.Name);
  }
  return names;
}

}  // namespace ondrel::fs
