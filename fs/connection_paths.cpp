// fs/connection_paths.cpp: reading the mapping's settings from a connection's user object
// and engine, and keeping each result in its buffer. Nothing is cached: a host that
// changes the root, the current directory, the folders or ResolveLinks is heard at the
// next mapping. A failed read of the root refuses the mapping rather than taking an
// empty root, which would serve the whole file system.
#include "fs/connection_paths.h"

#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"

namespace ondrel::fs {
namespace {

using com::BString;
using com::ComPtr;

template <typename Object>
std::optional<std::string> ReadText(Object* object, HRESULT (Object::*get)(BSTR*)) {
  BString text;
  if (FAILED((object->*get)(text.Put()))) return std::nullopt;
  return text.Utf8();
}

std::vector<VirtualFolderPaths> ReadVirtualFolders(IFtpUser* user) {
  std::vector<VirtualFolderPaths> folders;
  ComPtr<IVirtualFolders> collection;
  SHORT count = 0;
  if (FAILED(user->get_VirtualFolders(collection.Put())) || collection == nullptr ||
      FAILED(collection->get_Count(&count))) {
    return folders;
  }
  for (SHORT index = 0; index < count; ++index) {
    ComPtr<IVirtualFolder> folder;
    if (FAILED(collection->get_Item(index, folder.Put())) || folder == nullptr) continue;
    std::optional<std::string> name = ReadText(folder.Get(), &IVirtualFolder::get_Name);
    std::optional<std::string> source = ReadText(folder.Get(), &IVirtualFolder::get_SourcePath);
    std::optional<std::string> destination =
        ReadText(folder.Get(), &IVirtualFolder::get_DestinationPath);
    if (!name || !source || !destination) continue;
    folders.push_back({std::move(*name), std::move(*source), std::move(*destination)});
  }
  return folders;
}

// Stores a result in its buffer and hands out a view of it; a refusal empties the buffer.
std::optional<std::string_view> Keep(std::string& buffer, std::optional<std::string> result) {
  if (!result.has_value()) {
    buffer.clear();
    return std::nullopt;
  }
  buffer = std::move(*result);
  return std::string_view(buffer);
}

bool IsFollowingLinks(const protocol::CFtpConnection& connection) {
  return connection.engine.ResolveLinks == Always;
}

// ResolvePath of ComposeLocalPath for clientPath (empty: the current directory), from
// settings already read.
std::optional<std::string> MapWithSettings(const PathSettings& settings,
                                           std::string_view clientPath) {
  std::optional<std::string_view> argument;
  if (!clientPath.empty()) argument = clientPath;
  const std::optional<std::string> composed =
      ComposeLocalPath(settings.rootDirectory, settings.currentDirectory, argument);
  if (!composed.has_value()) return std::nullopt;
  return fs::ResolvePath(settings, *composed, &ReadLinkTarget);
}

}  // namespace

std::optional<PathSettings> ReadPathSettings(const protocol::CFtpConnection& connection,
                                             bool withVirtualFolders) {
  IFtpUser* const user = connection.user.Get();
  if (user == nullptr) return std::nullopt;
  std::optional<std::string> root = ReadText(user, &IFtpUser::get_RootDirectory);
  std::optional<std::string> current = ReadText(user, &IFtpUser::get_CurrentDirectory);
  if (!root || !current) return std::nullopt;
  PathSettings settings{std::move(*root), std::move(*current), {}, IsFollowingLinks(connection)};
  if (withVirtualFolders) settings.virtualFolders = ReadVirtualFolders(user);
  return settings;
}

std::optional<std::string_view> ComposeLocalPath(protocol::CFtpConnection& connection,
                                                 std::optional<std::string_view> argument) {
  const std::optional<PathSettings> settings = ReadPathSettings(connection, false);
  if (!settings.has_value()) return Keep(connection.paths.composedPath, std::nullopt);
  return Keep(connection.paths.composedPath,
              ComposeLocalPath(settings->rootDirectory, settings->currentDirectory, argument));
}

std::optional<std::string_view> ResolvePath(protocol::CFtpConnection& connection,
                                            std::string_view path) {
  if (IsFollowingLinks(connection)) return ResolveShellLinks(connection, path);
  const std::optional<PathSettings> settings = ReadPathSettings(connection, true);
  if (!settings.has_value()) return Keep(connection.paths.resolvedPath, std::nullopt);
  return Keep(connection.paths.resolvedPath, fs::ResolvePath(*settings, path, &ReadLinkTarget));
}

std::optional<std::string_view> ResolveShellLinks(protocol::CFtpConnection& connection,
                                                  std::string_view path) {
  return Keep(connection.paths.linkResolvedPath,
              fs::ResolveShellLinks(IsFollowingLinks(connection), path, &ReadLinkTarget));
}

std::string ClientPathOf(const protocol::CFtpConnection& connection,
                         std::string_view composedPath) {
  const std::optional<PathSettings> settings = ReadPathSettings(connection, false);
  if (!settings.has_value()) return std::string();
  return ClientPathOf(settings->rootDirectory, composedPath);
}

std::optional<protocol::MappedPath> MapClientPath(protocol::CFtpConnection& connection,
                                                  std::string_view clientPath, bool withRoot) {
  const bool isFollowingLinks = IsFollowingLinks(connection);
  const std::optional<PathSettings> settings = ReadPathSettings(connection, !isFollowingLinks);
  if (!settings.has_value()) return std::nullopt;
  std::optional<std::string> localPath = MapWithSettings(*settings, clientPath);
  if (!localPath.has_value()) return std::nullopt;
  protocol::MappedPath mapped{std::move(*localPath), std::string()};
  if (withRoot) mapped.localRoot = MapWithSettings(*settings, "/").value_or(std::string());
  return mapped;
}

}  // namespace ondrel::fs
