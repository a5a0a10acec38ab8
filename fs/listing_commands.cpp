// fs/listing_commands.cpp: LIST and NLST. Each makes its temporary listing file, skips
// the option words before the argument's path, writes the lines of the user's virtual
// folders that lie beside the pattern (dated now, no event), then one line per entry in
// file-system order, each offered to the host as DirItem with the count of entries still
// to come, and hands the finished file to the data connection, which sends it as text
// and removes it (listing_writer.h). A file not handed over is removed on the way out.
// Host thread only; Gone when the host ended the connection.
#include "fs/file_system_commands.h"

#include <optional>
#include <string>
#include <string_view>

#include "fs/command_steps.h"
#include "fs/listing_entries.h"
#include "fs/listing_file.h"
#include "fs/listing_line.h"
#include "fs/listing_writer.h"
#include "transfer/data_protection.h"

namespace ondrel::fs {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;


}  // namespace

HandlerResult HandleList(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  connection.transferMode.transferAborted = false;
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  if (transfer::RefusesUnprotectedTransfer(connection, reply)) return HandlerResult::Done;
  const std::optional<std::string_view> argument = command.ArgumentText();
  fs::ListingFile file;
  if (!file.Create()) return fs::NoSuchFile(kListingProgram, reply);
  // Options are not read, but the path after them is listed: "-la pub" lists pub.
  std::optional<std::string_view> argumentText;
  if (argument.has_value()) argumentText = fs::PathAfterOptions(*argument);

  const std::optional<std::string> resolved = ListingPath(connection, argumentText);
  if (!resolved.has_value()) return HandlerResult::Refused;
  const std::string pattern = fs::ListSearchPattern(*resolved);

  const winfs::LocalTime now = winfs::GetLocalTime();
  for (const std::string& name : fs::VirtualFoldersBeside(connection, pattern, true)) {
    file.WriteLine(fs::ListingLine({true, 0, now, name}, now));
  }
  const bool isListed = fs::WriteEntries(
      connection, file, pattern,
      [&now](const winfs::FindData& found,
             const fs::ShownEntry& shown) -> std::optional<std::string> {
        return fs::ListingLine(
            {shown.isDirectory, shown.size, fs::LocalWriteTime(found), shown.name}, now);
      });
  if (!isListed) return HandlerResult::Gone;
  return fs::HandOverListing(connection, file, reply);
}

HandlerResult HandleNlst(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  connection.transferMode.transferAborted = false;
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  if (transfer::RefusesUnprotectedTransfer(connection, reply)) return HandlerResult::Done;
  fs::ListingFile file;
  if (!file.Create()) return fs::NoSuchFile(kListingProgram, reply);
  const std::optional<std::string_view> argument = command.ArgumentText();
  // No argument and options alone name every entry; a directory named is not expanded.
  std::string argumentText(kEveryName);
  if (argument.has_value()) {
    argumentText = fs::PathAfterOptions(*argument).value_or(kEveryName);
  }

  const std::optional<std::string> linked = LinkResolvedPath(connection, argumentText);
  if (!linked.has_value()) return HandlerResult::Refused;
  for (const std::string& name : fs::VirtualFoldersBeside(connection, *linked, false)) {
    file.WriteLine(name + "/");
  }
  const std::optional<std::string> pattern = fs::ResolvedCopy(connection, *linked);
  if (!pattern.has_value()) return HandlerResult::Refused;
  const bool isListed = fs::WriteEntries(
      connection, file, *pattern,
      [](const winfs::FindData&, const fs::ShownEntry& shown) -> std::optional<std::string> {
        return shown.isDirectory ? shown.name + "/" : shown.name;
      });
  if (!isListed) return HandlerResult::Gone;
  return fs::HandOverListing(connection, file, reply);
}

}  // namespace ondrel::fs
