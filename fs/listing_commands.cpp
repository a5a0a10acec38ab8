// fs/listing_commands.cpp: LIST and NLST. Each makes its temporary listing file, skips
// the option words before the argument's path, writes the lines of the user's virtual
// folders that lie beside the pattern (dated now, no event), then one line per entry in
// file-system order, each offered to the host as DirItem with the count of entries still
// to come, and hands the finished file to the data connection, which sends it as text
// and removes it. A file not handed over is removed on the way out. Host thread only;
// Gone when the host ended the connection.
#include "fs/file_system_commands.h"


#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/command_steps.h"
#include "fs/connection_paths.h"
#include "fs/listing_entries.h"
#include "fs/listing_file.h"
#include "fs/listing_line.h"
#include "platform/com/text_convert.h"
#include "server/ask_host.h"
#include "server/event_arguments.h"
#include "server/limits.h"
#include "transfer/data_connection.h"
#include "transfer/transfer_direction.h"

namespace ondrel::fs {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;

// What the client reads when no listing can be made: "550 /bin/ls: No such file or directory."
constexpr std::string_view kListingProgram = "/bin/ls";
constexpr std::string_view kEveryName = "*.*";

// Offers one entry's line to the host, when one listens, and writes what it leaves: an
// emptied line leaves the entry out, any other text is cut to the limit of a listing
// line. False when the connection ended inside the event.
[[nodiscard]] bool OfferAndWrite(CFtpConnection& connection, fs::ListingFile& file,
                                 std::string line, std::int64_t filesLeft) {
  if (connection.EventChannel() != nullptr) {
    server::EventString fileinfo(line);
    if (!server::AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
          events.FireDirItem(user, fileinfo.Address(), server::SaturatedLong(filesLeft));
        })) {
      return false;
    }
    if (!fileinfo.HoldsAscii(line)) line = fileinfo.Utf8();
  }
  if (line.empty()) return true;
  file.WriteLine(com::CutUtf8ToBytes(line, server::kMaxListingLineBytes));
  return true;
}

// How many entries a counted listing keeps from its one search. A listing the host hears
// needs the number of entries before the first line; keeping them counts them in the same
// pass instead of reading every name twice. A directory with more is counted by a search
// of its own, so a huge one costs no more memory than this.
constexpr std::size_t kKeptEntriesLimit = 16384;

// Writes a line for every entry matching pattern but "." and "..", made by lineOf from
// the entry and how it shows. When the host hears the lines, the first entry hears the
// number of entries less one and the last 0; an entry left out for a broken link counts
// neither way. The entries are kept as the search finds them, up to kKeptEntriesLimit,
// and counted; past that a counting search of its own gives the number. False when the
// connection ended.
template <typename LineOf>
[[nodiscard]] bool WriteEntries(CFtpConnection& connection, fs::ListingFile& file,
                                const std::string& pattern, LineOf&& lineOf) {
  const std::string directory(fs::DirectoryOfPattern(pattern));
  const bool isFollowingLinks = connection.engine.ResolveLinks == Always;
  // The count reaches the host only through DirItem.
  const bool isCounted = connection.EventChannel() != nullptr;
  winfs::DirectorySearch search;
  winfs::FindData found;
  bool hasEntry = search.First(pattern, found);
  std::vector<winfs::FindData> kept;
  for (; isCounted && hasEntry && kept.size() < kKeptEntriesLimit; hasEntry = search.Next(found)) {
    if (!fs::IsDotEntry(found)) kept.push_back(std::move(found));
  }
  std::int64_t filesLeft = 0;
  if (isCounted) {
    filesLeft = hasEntry ? fs::CountListedEntries(pattern) : static_cast<std::int64_t>(kept.size());
  }
  const auto writeEntry = [&](const winfs::FindData& entry) {
    const std::optional<fs::ShownEntry> shown = fs::ShowEntry(entry, directory, isFollowingLinks);
    if (!shown.has_value()) return true;
    --filesLeft;
    return OfferAndWrite(connection, file, lineOf(entry, *shown), filesLeft);
  };
  for (const winfs::FindData& entry : kept) {
    if (!writeEntry(entry)) return false;
  }
  for (; hasEntry; hasEntry = search.Next(found)) {
    if (fs::IsDotEntry(found)) continue;
    if (!writeEntry(found)) return false;
  }
  return true;
}

// Gives the finished file to the data connection as a text transfer. Passive mode marks
// the client as being sent to before the transfer is attached, since a host's Debug
// handler at the 150 may already end it before AttachTransfer returns; without a usable
// data connection the state is put back and the file stays ours to remove.
[[nodiscard]] HandlerResult HandOver(CFtpConnection& connection, fs::ListingFile& file,
                                     ReplyBuffer& reply) {
  // A listing that could not be written in full is not sent as if it were complete.
  if (!file.Finish()) return fs::NoSuchFile(kListingProgram, reply);
  connection.transferMode.transferAborted = false;
  const FtpStatesEnum stateBefore = connection.login.userState;
  if (connection.dataChannel.passiveMode) {
    connection.login.userState = transfer::kListingTransferState;
  }
  const HandlerResult result =
      transfer::AttachTransfer(connection, file.Path(), 0, transfer::DataDirection::ToClient, true);
  if (result == HandlerResult::NoDataConnection) {
    connection.login.userState = stateBefore;
    return result;
  }
  // Attached: the data connection removes the file, whether the transfer ends or the
  // control connection goes first.
  file.HandOver();
  if (result == HandlerResult::Gone) return result;
  reply.Clear();
  return HandlerResult::Done;
}

// The local path of a listing's argument (none: the current directory) through
// ComposeLocalPath and ResolveShellLinks; none when the mapping refuses it.
std::optional<std::string> LinkResolvedPath(CFtpConnection& connection,
                                            std::optional<std::string_view> argument) {
  const std::optional<std::string_view> composed = fs::ComposeLocalPath(connection, argument);
  if (!composed.has_value()) return std::nullopt;
  const std::optional<std::string_view> linked = fs::ResolveShellLinks(connection, *composed);
  if (!linked.has_value()) return std::nullopt;
  return std::string(*linked);
}

}  // namespace

HandlerResult HandleList(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  connection.transferMode.transferAborted = false;
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  fs::ListingFile file;
  if (!file.Create()) return fs::NoSuchFile(kListingProgram, reply);
  // Options are not read, but the path after them is listed: "-la pub" lists pub.
  std::optional<std::string_view> argumentText;
  if (argument.has_value()) argumentText = fs::PathAfterOptions(*argument);

  const std::optional<std::string> linked = LinkResolvedPath(connection, argumentText);
  if (!linked.has_value()) return HandlerResult::Refused;
  const std::optional<std::string> resolved = fs::ResolvedCopy(connection, *linked);
  if (!resolved.has_value()) return HandlerResult::Refused;
  const std::string pattern = fs::ListSearchPattern(*resolved);

  const winfs::LocalTime now = winfs::GetLocalTime();
  for (const std::string& name : fs::VirtualFoldersBeside(connection, pattern, true)) {
    file.WriteLine(fs::ListingLine({true, 0, now, name}, now));
  }
  const bool isListed = WriteEntries(
      connection, file, pattern, [&now](const winfs::FindData& found, const fs::ShownEntry& shown) {
        return fs::ListingLine(
            {shown.isDirectory, shown.size, fs::LocalWriteTime(found), shown.name}, now);
      });
  if (!isListed) return HandlerResult::Gone;
  return HandOver(connection, file, reply);
}

HandlerResult HandleNlst(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  connection.transferMode.transferAborted = false;
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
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
  const bool isListed = WriteEntries(connection, file, *pattern,
                                     [](const winfs::FindData&, const fs::ShownEntry& shown) {
                                       return shown.isDirectory ? shown.name + "/" : shown.name;
                                     });
  if (!isListed) return HandlerResult::Gone;
  return HandOver(connection, file, reply);
}

}  // namespace ondrel::fs
