// fs/listing_writer.cpp: the shared steps of the listings sent over a data connection.
// Entries are written in file-system order as the search finds them; the count the host
// hears is taken from the same search while it stays small, so a listing reads each
// name once.
#include "fs/listing_writer.h"

#include <utility>
#include <vector>

#include "fs/command_steps.h"
#include "fs/connection_paths.h"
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

// How many entries a counted listing keeps from its one search. A listing the host hears
// needs the number of entries before the first line; keeping them counts them in the same
// pass instead of reading every name twice. A directory with more is counted by a search
// of its own, so a huge one costs no more memory than this.
constexpr std::size_t kKeptEntriesLimit = 16384;

}  // namespace

std::optional<std::string> LinkResolvedPath(CFtpConnection& connection,
                                            std::optional<std::string_view> argument) {
  const std::optional<std::string_view> composed = ComposeLocalPath(connection, argument);
  if (!composed.has_value()) return std::nullopt;
  const std::optional<std::string_view> linked = ResolveShellLinks(connection, *composed);
  if (!linked.has_value()) return std::nullopt;
  return std::string(*linked);
}

std::optional<std::string> ListingPath(CFtpConnection& connection,
                                       std::optional<std::string_view> argument) {
  const std::optional<std::string> linked = LinkResolvedPath(connection, argument);
  if (!linked.has_value()) return std::nullopt;
  return ResolvedCopy(connection, *linked);
}

bool OfferAndWrite(CFtpConnection& connection, ListingFile& file, std::string line,
                   std::int64_t filesLeft) {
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

// The entries are kept as the search finds them, up to kKeptEntriesLimit, and counted;
// past that a counting search of its own gives the number.
bool WriteEntries(CFtpConnection& connection, ListingFile& file, const std::string& pattern,
                  const EntryLineOf& lineOf) {
  const std::string directory(DirectoryOfPattern(pattern));
  const bool isFollowingLinks = connection.engine.ResolveLinks == Always;
  // The count reaches the host only through DirItem.
  const bool isCounted = connection.EventChannel() != nullptr;
  winfs::DirectorySearch search;
  winfs::FindData found;
  bool hasEntry = search.First(pattern, found);
  std::vector<winfs::FindData> kept;
  for (; isCounted && hasEntry && kept.size() < kKeptEntriesLimit; hasEntry = search.Next(found)) {
    if (!IsDotEntry(found)) kept.push_back(std::move(found));
  }
  std::int64_t filesLeft = 0;
  if (isCounted) {
    filesLeft = hasEntry ? CountListedEntries(pattern) : static_cast<std::int64_t>(kept.size());
  }
  const auto writeEntry = [&](const winfs::FindData& entry) {
    const std::optional<ShownEntry> shown = ShowEntry(entry, directory, isFollowingLinks);
    if (!shown.has_value()) return true;
    std::optional<std::string> line = lineOf(entry, *shown);
    if (!line.has_value()) return true;
    --filesLeft;
    return OfferAndWrite(connection, file, std::move(*line), filesLeft);
  };
  for (const winfs::FindData& entry : kept) {
    if (!writeEntry(entry)) return false;
  }
  for (; hasEntry; hasEntry = search.Next(found)) {
    if (IsDotEntry(found)) continue;
    if (!writeEntry(found)) return false;
  }
  return true;
}

// Passive mode marks the client as being sent to before the transfer is attached, since
// a host's Debug handler at the 150 may already end it before AttachTransfer returns.
HandlerResult HandOverListing(CFtpConnection& connection, ListingFile& file,
                              protocol::ReplyBuffer& reply) {
  // A listing that could not be written in full is not sent as if it were complete.
  if (!file.Finish()) return NoSuchFile(kListingProgram, reply);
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

}  // namespace ondrel::fs
