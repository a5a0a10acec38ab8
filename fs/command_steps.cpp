// fs/command_steps.cpp: the shared steps of the directory and file commands. The refusal
// rule itself is the one every command uses (protocol/refusal_reply.h).
#include "fs/command_steps.h"

#include "fs/connection_paths.h"
#include "platform/winfs/file_system.h"
#include "protocol/refusal_reply.h"
#include "server/reply_format.h"

namespace ondrel::fs {

protocol::HandlerResult Refusal(const server::RefusalArguments& answer,
                                protocol::ReplyBuffer& reply) {
  return protocol::RefusalReply(answer.HostReply(), reply);
}

protocol::HandlerResult TableReply(const protocol::CFtpConnection& connection, FtpReplyEnum index,
                                   protocol::ReplyBuffer& reply, server::ReplyArgument argument) {
  reply.Assign(server::FormatReply(connection.ReplyText(index), argument));
  return protocol::HandlerResult::Done;
}

protocol::HandlerResult NoSuchFile(std::string_view name, protocol::ReplyBuffer& reply) {
  reply.Assign(name);
  return protocol::HandlerResult::NoSuchFile;
}

std::optional<std::string> ResolvedCopy(protocol::CFtpConnection& connection,
                                        std::string_view composedPath) {
  const std::optional<std::string_view> resolved = ResolvePath(connection, composedPath);
  if (!resolved.has_value()) return std::nullopt;
  return std::string(*resolved);
}

std::optional<std::string> MappedPath(protocol::CFtpConnection& connection,
                                      std::string_view argument) {
  const std::optional<std::string_view> composed = ComposeLocalPath(connection, argument);
  if (!composed.has_value()) return std::nullopt;
  return ResolvedCopy(connection, *composed);
}

std::optional<protocol::HandlerResult> FindPlainFile(protocol::CFtpConnection& connection,
                                                     std::string_view argument,
                                                     winfs::FindData& found,
                                                     protocol::ReplyBuffer& reply) {
  const std::optional<std::string_view> composed = ComposeLocalPath(connection, argument);
  if (!composed.has_value()) return protocol::HandlerResult::Refused;
  const std::optional<std::string_view> path = ResolveShellLinks(connection, *composed);
  if (!path.has_value()) return protocol::HandlerResult::Refused;
  winfs::DirectorySearch search;
  if (!search.First(std::string(*path), found)) return NoSuchFile(argument, reply);
  if ((found.attributes & winfs::FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reply.Assign(server::FormatReply("550 %s: not a plain file\r\n", std::string_view(found.name)));
    return protocol::HandlerResult::Done;
  }
  return std::nullopt;
}

bool HasMatchingEntry(const std::string& pattern) {
  winfs::DirectorySearch search;
  winfs::FindData found;
  return search.First(pattern, found);
}

}  // namespace ondrel::fs
