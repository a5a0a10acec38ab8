// fs/directory_commands.cpp: CWD and CD, CDUP, PWD and XPWD, MKD and XMKD, RMD and XRMD.
// Paths are mapped through the connection (connection_paths.h); the host is asked with
// ChangeDir, MakeDir or RemoveDir before anything changes, and a refusal or a failed
// action follows the refusal rule. A path the mapping refuses (above the user's "/",
// or past 260 bytes) is refused before any event. Host thread only; every handler that
// fires an event returns Gone when the host ended the connection inside it.
#include "fs/file_system_commands.h"


#include <string>
#include <string_view>

#include "fs/command_steps.h"
#include "fs/connection_paths.h"
#include "fs/path_text.h"
#include "platform/com/bstring.h"
#include "platform/winfs/file_system.h"
#include "server/ask_host.h"
#include "server/event_arguments.h"

namespace ondrel::fs {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;
using server::AskHost;

std::string CurrentDirectoryOf(const CFtpConnection& connection) {
  com::BString text;
  if (FAILED(connection.user->get_CurrentDirectory(text.Put()))) return std::string();
  return text.Utf8();
}

void SetCurrentDirectory(CFtpConnection& connection, std::string_view directory) {
  const com::BString text = com::BString::FromUtf8(directory);
  (void)connection.user->put_CurrentDirectory(text.Get());
}

// Whether path names a directory: its search for every name finds at least "." and
// "..", while a file or a missing name finds nothing.
bool IsDirectory(std::string_view path) {
  std::string pattern(path);
  pattern += path.ends_with('/') ? "*.*" : "/*.*";
  return fs::HasMatchingEntry(pattern);
}

// Changes to the directory argument names, as the client wrote it (leading blanks kept).
HandlerResult ChangeDirectory(CFtpConnection& connection, std::string_view argument,
                              ReplyBuffer& reply) {
  const std::optional<std::string_view> mapped = fs::ComposeLocalPath(connection, argument);
  if (!mapped.has_value()) return HandlerResult::Refused;
  std::string composed(*mapped);
  // The limit of local paths holds for the directory, not for the search pattern behind it.
  const std::optional<std::string> path = fs::ResolvedCopy(connection, composed);
  if (!path.has_value()) return HandlerResult::Refused;
  // A missing directory, or a file, is named as the client wrote it, blanks and all.
  if (!IsDirectory(*path)) return fs::NoSuchFile(argument, reply);
  if (!composed.ends_with('/')) composed += '/';

  const std::string directory = fs::ClientPathOf(connection, composed);
  server::RefusalArguments answer;
  const server::EventString directoryText(directory);
  if (!AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
        events.FireChangeDir(user, directoryText.Get(), answer.cancel.Address(),
                             answer.message.Address());
      })) {
    return HandlerResult::Gone;
  }
  if (answer.IsCancelled()) return Refusal(answer, reply);
  SetCurrentDirectory(connection, directory);
  return TableReply(connection, FtpReplyCWDCOMMANDSUCC, reply);
}

}  // namespace

HandlerResult HandleCwd(CFtpConnection& connection, const ParsedCommand& command,
                        ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  if (!command.ArgumentText().has_value()) return HandlerResult::ArgumentMissing;
  return ChangeDirectory(connection, *command.Argument(), reply);
}

HandlerResult HandleCdup(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  // Any argument of CDUP is ignored: it is CWD to the parent.
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  return ChangeDirectory(connection, "..", reply);
}

HandlerResult HandlePwd(CFtpConnection& connection, const ParsedCommand& /*command*/,
                        ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  // Reported as stored, trailing slash included; a host may have written backslashes.
  std::string directory = CurrentDirectoryOf(connection);
  fs::ToSlashes(directory);
  return TableReply(connection, FtpReplyCURRENTDIR, reply, std::string_view(directory));
}

HandlerResult HandleMkd(CFtpConnection& connection, const ParsedCommand& command,
                        ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  const std::optional<std::string_view> mapped = fs::ComposeLocalPath(connection, *argument);
  if (!mapped.has_value()) return HandlerResult::Refused;
  const std::string composed(*mapped);

  // The host hears of the directory as composed, before folders or links redirect it.
  server::RefusalArguments answer;
  const server::EventString directoryText(composed);
  if (!AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
        events.FireMakeDir(user, directoryText.Get(), answer.cancel.Address(),
                           answer.message.Address());
      })) {
    return HandlerResult::Gone;
  }
  if (answer.IsCancelled()) return Refusal(answer, reply);
  const std::optional<std::string> target = fs::ResolvedCopy(connection, composed);
  if (!target.has_value()) return HandlerResult::Refused;
  if (!winfs::CreateDirectory(*target)) return Refusal(answer, reply);
  return TableReply(connection, FtpReplyDIRCREATED, reply, *argument);
}

HandlerResult HandleRmd(CFtpConnection& connection, const ParsedCommand& command,
                        ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  const std::optional<std::string_view> mapped = fs::ComposeLocalPath(connection, *argument);
  if (!mapped.has_value()) return HandlerResult::Refused;
  const std::string composed(*mapped);
  const std::optional<std::string> path = fs::ResolvedCopy(connection, composed);
  if (!path.has_value()) return HandlerResult::Refused;
  // Only a directory has entries to search for; a plain file is reported missing.
  if (!IsDirectory(*path)) return fs::NoSuchFile(*argument, reply);

  server::RefusalArguments answer;
  const server::EventString directoryText(composed);
  if (!AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
        events.FireRemoveDir(user, directoryText.Get(), answer.cancel.Address(),
                             answer.message.Address());
      })) {
    return HandlerResult::Gone;
  }
  // A directory that still holds entries is not removed.
  if (answer.IsCancelled() || !winfs::RemoveDirectory(*path)) return Refusal(answer, reply);
  return TableReply(connection, FtpReplyDELECOMMANDSUCC, reply);
}

}  // namespace ondrel::fs
