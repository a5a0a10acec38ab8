// fs/file_commands.cpp: DELE, RNFR, RNTO and SIZE. DELE asks the host first, since the
// host may name another file, and maps what the host left; RNFR keeps the composed
// source in renameFrom, which the interpreter empties before any command but RNTO and
// NOOP; RNTO asks the host with both names below the root, and while links are
// followed never gives an entry a link file's name; SIZE maps without virtual
// folders and shows 64-bit sizes. Host thread only; DELE and RNTO reach the host and
// return Gone when the host ended the connection inside their event.
#include "fs/file_system_commands.h"


#include <cstdint>
#include <string>
#include <string_view>

#include "fs/command_steps.h"
#include "fs/connection_paths.h"
#include "platform/winfs/file_system.h"
#include "server/ask_host.h"
#include "server/event_arguments.h"
#include "server/reply_format.h"

namespace ondrel::fs {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;
using server::AskHost;

// Whether path names one existing plain file that can be opened for reading: not a
// directory, not a wildcard pattern, not a device.
bool IsReadableFile(const std::string& path) {
  winfs::File file = winfs::File::OpenForRead(path);
  return file.IsValid() && fs::HasMatchingEntry(path);
}

}  // namespace

HandlerResult HandleDele(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;

  // The host hears of the file as the client named it and may name another one.
  server::RefusalArguments answer;
  server::EventString filename(*argument);
  if (!AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
        events.FireDeleteFile(user, filename.Address(), answer.cancel.Address(),
                              answer.message.Address());
      })) {
    return HandlerResult::Gone;
  }
  const std::optional<std::string> path = MappedPath(connection, filename.Utf8());
  if (!path.has_value()) return HandlerResult::Refused;
  // A missing file is named as the client wrote it, whatever the host substituted.
  if (!IsReadableFile(*path)) return fs::NoSuchFile(*argument, reply);
  if (answer.IsCancelled() || !winfs::DeleteFile(*path)) return Refusal(answer, reply);
  return TableReply(connection, FtpReplyDELECOMMANDSUCC, reply);
}

HandlerResult HandleRnfr(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  const std::optional<std::string> path = MappedPath(connection, *argument);
  if (!path.has_value()) return HandlerResult::Refused;
  // Files and directories alike may be renamed.
  if (!fs::HasMatchingEntry(*path)) return fs::NoSuchFile(*argument, reply);
  // The source is kept as composed; RNTO redirects it through the folders when it acts.
  connection.paths.renameFrom = connection.paths.composedPath;
  return TableReply(connection, FtpReplyWAITINGFORNAME, reply);
}

HandlerResult HandleRnto(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  // Without an RNFR right before, the no-such-file reply names nothing.
  if (connection.paths.renameFrom.empty()) return fs::NoSuchFile("", reply);
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  const std::optional<std::string_view> mapped = fs::ComposeLocalPath(connection, *argument);
  if (!mapped.has_value()) return HandlerResult::Refused;
  const std::string target(*mapped);
  const std::string source = connection.paths.renameFrom;
  const std::string newName = fs::ClientPathOf(connection, target);
  const std::string oldName = fs::ClientPathOf(connection, source);

  // An existing target is never replaced, and the host is not asked.
  const std::optional<std::string_view> existing = fs::ResolvePath(connection, target);
  if (!existing.has_value()) return HandlerResult::Refused;
  if (connection.IsPlantingLink(target, *existing)) return HandlerResult::Refused;
  if (fs::HasMatchingEntry(std::string(*existing))) {
    return TableReply(connection, FtpReplyCANNOTRENAME, reply, std::string_view(newName));
  }

  server::RefusalArguments answer;
  const server::EventString oldText(oldName);
  const server::EventString newText(newName);
  if (!AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
        events.FireRenameFile(user, oldText.Get(), newText.Get(), answer.cancel.Address(),
                              answer.message.Address());
      })) {
    return HandlerResult::Gone;
  }
  if (answer.IsCancelled()) return Refusal(answer, reply);
  // Both ends go through the one resolution buffer, so the first is copied away.
  const std::optional<std::string_view> from = fs::ResolvePath(connection, source);
  if (!from.has_value()) return HandlerResult::Refused;
  const std::string fromPath(*from);
  const std::optional<std::string_view> to = fs::ResolvePath(connection, target);
  if (!to.has_value()) return HandlerResult::Refused;
  if (!winfs::MoveFile(fromPath, std::string(*to))) return Refusal(answer, reply);
  return TableReply(connection, FtpReplyFILERENAMEDTO, reply, std::string_view(newName));
}

HandlerResult HandleSize(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  winfs::FindData found;
  if (const std::optional<HandlerResult> failed = fs::FindPlainFile(connection, *argument, found, reply)) {
    return *failed;
  }
  reply.Assign(server::FormatReply("213 %ld\r\n", static_cast<std::int64_t>(found.size)));
  return HandlerResult::Done;
}

}  // namespace ondrel::fs
