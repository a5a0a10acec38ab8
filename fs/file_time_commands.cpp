// fs/file_time_commands.cpp: MDTM and MFMT, a file's modification time read and set, as
// fourteen digits in UTC (file_time_text.h). MDTM maps its path as SIZE does (links
// followed when the server follows them, no virtual folders) and answers for plain files
// only; MFMT maps as DELE does, after asking the host through SetFileTime, which may name
// another file, and changes only the modification time of a file or directory. Host
// thread only; MFMT reaches the host and returns Gone when the host ended the connection
// inside its event.
#include "fs/file_system_commands.h"

#include <optional>
#include <string>
#include <string_view>

#include "fs/command_steps.h"
#include "fs/connection_paths.h"
#include "fs/file_time_text.h"
#include "platform/winfs/file_system.h"
#include "protocol/command_line.h"
#include "server/ask_host.h"
#include "server/event_arguments.h"
#include "server/limits.h"
#include "server/reply_format.h"

namespace ondrel::fs {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;

// Whether path names an entry whose time can be set: a file or a directory, links
// followed; not a device, a pipe or a socket.
bool HasSettableTime(const std::string& path) {
  const winfs::DWORD attributes = winfs::GetFileAttributes(path);
  return attributes != winfs::INVALID_FILE_ATTRIBUTES &&
         (attributes & winfs::FILE_ATTRIBUTE_DEVICE) == 0;
}

}  // namespace

HandlerResult HandleMdtm(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  // The same lookup as SIZE, so both commands agree on what is a file.
  winfs::FindData found;
  if (const std::optional<HandlerResult> failed = fs::FindPlainFile(connection, *argument, found, reply)) {
    return *failed;
  }
  const std::optional<std::string> digits = fs::FileTimeDigits(found.lastWriteTime);
  if (!digits.has_value()) {
    reply.Assign(server::FormatReply("550 %s: modification time out of range\r\n",
                                     std::string_view(found.name)));
    return HandlerResult::Done;
  }
  reply.Assign("213 " + *digits + "\r\n");
  return HandlerResult::Done;
}

HandlerResult HandleMfmt(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  // The time, one blank, then the path as the client wrote it (its leading blanks
  // skipped, as every path argument has them skipped).
  const protocol::WordAndRest parts = protocol::SplitFirstWord(*argument);
  if (parts.rest.empty()) return HandlerResult::ArgumentMissing;
  // A time that is not one is answered before the host hears of anything.
  const std::optional<winfs::FileTime> time = fs::FileTimeOfDigits(parts.word);
  if (!time.has_value()) return TableReply(connection, FtpReplyERRORINPARAMETERS, reply);

  // The host hears of the file as the client named it and may name another one.
  server::RefusalArguments answer;
  server::EventString filename(parts.rest);
  const server::EventString timeText(parts.word);
  if (!server::AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
        events.FireSetFileTime(user, filename.Address(), timeText.Get(), answer.cancel.Address(),
                               answer.message.Address());
      })) {
    return HandlerResult::Gone;
  }
  const std::optional<std::string> path = fs::MappedPath(connection, filename.Utf8());
  if (!path.has_value()) return HandlerResult::Refused;
  // A missing entry is named as the client wrote it, whatever the host substituted.
  if (!HasSettableTime(*path)) return fs::NoSuchFile(parts.rest, reply);
  if (answer.IsCancelled()) return Refusal(answer, reply);
  if (!winfs::SetLastWriteTime(*path, *time)) {
    // A time the file system cannot hold is no time for this server either.
    if (winfs::GetLastError() == winfs::ERROR_INVALID_PARAMETER) {
      return TableReply(connection, FtpReplyERRORINPARAMETERS, reply);
    }
    return Refusal(answer, reply);
  }
  const std::string text = "213 Modify=" + std::string(parts.word) + "; " + std::string(parts.rest);
  reply.Assign(server::CutReplyText(text, server::kMaxReplyBytes - 2) + "\r\n");
  return HandlerResult::Done;
}

}  // namespace ondrel::fs
