// fs/listing_status.cpp: STAT. Without an argument it answers with the user's transfer
// status in one reply; with one (option words before its path skipped) it sends the long
// listing of that path on the control connection, a directory's entries with "." and
// ".." and no host event, each line as plain text, so a "%" in a name is sent as it
// stands. Virtual folders take no part. Host thread only; every reply sent may be traced
// to the host (Debug), which may end the connection: Gone then, and nothing more is sent.
#include "fs/file_system_commands.h"


#include <optional>
#include <string>
#include <string_view>

#include "fs/command_steps.h"
#include "fs/connection_paths.h"
#include "fs/listing_entries.h"
#include "fs/listing_line.h"
#include "fs/path_text.h"
#include "platform/com/bstring.h"
#include "platform/winfs/file_system.h"
#include "protocol/command_line.h"
#include "server/reply_format.h"

namespace ondrel::fs {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;

constexpr std::string_view kStatusEnd = "213 End of status\r\n";

LONG CounterOf(IFtpUser* user, HRESULT (IFtpUser::*get)(LONG*)) {
  LONG value = 0;
  if (FAILED((user->*get)(&value))) return 0;
  return value;
}

// The four lines of the user's status, to go out as one reply.
std::string UserStatus(const CFtpConnection& connection) {
  IFtpUser* const user = connection.user.Get();
  com::BString name;
  if (user != nullptr) (void)user->get_Name(name.Put());
  const std::string nameText = name.Utf8();
  std::string status =
      server::FormatReply(connection.ReplyText(FtpReplySTATUSCOMMAND), std::string_view(nameText));
  const LONG sent = user != nullptr ? CounterOf(user, &IFtpUser::get_BytesSent) : 0;
  const LONG received = user != nullptr ? CounterOf(user, &IFtpUser::get_BytesReceived) : 0;
  status += "    Stored   " + std::to_string(sent) + " bytes.\r\n";
  status += "    Received " + std::to_string(received) + " bytes.\r\n";
  status += server::FormatReply(connection.ReplyText(FtpReplySTATUSCOMMANDEND));
  return status;
}

// The first entry path names. A path that ends with "/" names a directory, which a
// search of the directory's own name would not find; anything else is searched as it
// stands, wildcards included.
std::optional<winfs::FindData> FirstEntry(const std::string& path) {
  winfs::FindData found;
  if (path.ends_with('/') && !fs::HasWildcard(path)) {
    const winfs::DWORD attributes = winfs::GetFileAttributes(path);
    if (attributes == winfs::INVALID_FILE_ATTRIBUTES ||
        (attributes & winfs::FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::nullopt;
    }
    found.attributes = attributes;
    return found;
  }
  winfs::DirectorySearch search;
  if (!search.First(path, found)) return std::nullopt;
  return found;
}

// Sends every entry of the directory at path, "." and ".." included, a line each, dated
// against now.
[[nodiscard]] bool SendDirectoryLines(CFtpConnection& connection, const std::string& path,
                                      const winfs::LocalTime& now) {
  const std::string pattern = path + (path.ends_with('/') ? "*.*" : "/*.*");
  winfs::DirectorySearch search;
  winfs::FindData found;
  for (bool hasEntry = search.First(pattern, found); hasEntry; hasEntry = search.Next(found)) {
    if (!connection.SendFinishedText(fs::ListingLineOf(found, now) + "\r\n")) return false;
  }
  return true;
}

}  // namespace

HandlerResult HandleStat(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  connection.transferMode.transferAborted = false;
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> raw = command.Argument();
  if (!raw.has_value() || raw->empty()) {
    reply.Assign(UserStatus(connection));
    return HandlerResult::Done;
  }
  // Spaces or options alone name the current directory; options before a path are skipped.
  const std::optional<std::string_view> argument = fs::PathAfterOptions(*raw);
  const std::string_view text = argument.value_or(std::string_view());
  const std::optional<std::string_view> composed = fs::ComposeLocalPath(connection, argument);
  if (!composed.has_value()) return HandlerResult::Refused;
  const std::optional<std::string_view> linked = fs::ResolveShellLinks(connection, *composed);
  if (!linked.has_value()) return HandlerResult::Refused;
  const std::string path(*linked);

  const std::optional<winfs::FindData> first = FirstEntry(path);
  // The name is quoted with the blank that followed STAT, as the client typed it.
  if (!first.has_value()) {
    const std::string_view afterWord = command.Line().substr(command.Word().size());
    return fs::NoSuchFile(protocol::LineText(afterWord).value_or(" "), reply);
  }

  if (!connection.SendFinishedText("213-Status for " + std::string(text) + ":\r\n")) {
    return HandlerResult::Gone;
  }
  const winfs::LocalTime now = winfs::GetLocalTime();
  if ((first->attributes & winfs::FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!SendDirectoryLines(connection, path, now)) return HandlerResult::Gone;
  } else if (!connection.SendFinishedText(fs::ListingLineOf(*first, now) + "\r\n")) {
    return HandlerResult::Gone;
  }
  if (!connection.SendFinishedText(kStatusEnd)) return HandlerResult::Gone;
  return HandlerResult::Done;
}

}  // namespace ondrel::fs
