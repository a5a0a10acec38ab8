// fs/machine_listing_commands.cpp: MLSD and MLST, the machine-readable listings. MLSD
// runs as LIST does (listing_writer.h): the same mapping, listing file, DirItem for
// every entry with its count-down, and hand-over to the data connection; it writes a
// "cdir" line for the listed directory itself (named ".") and the user's virtual folders
// beside it without an event, as LIST writes its folders. A name holding CR or LF is
// left out, since it would end its line early. MLST answers on the control connection
// with the one entry named, as STAT does, and no event. Host thread only; Gone when the
// host ended the connection.
#include "fs/file_system_commands.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "fs/command_steps.h"
#include "fs/connection_paths.h"
#include "fs/listing_entries.h"
#include "fs/listing_file.h"
#include "fs/listing_writer.h"
#include "fs/machine_listing_facts.h"
#include "platform/winfs/file_system.h"
#include "protocol/mlst_facts.h"
#include "server/reply_format.h"
#include "transfer/data_protection.h"

namespace ondrel::fs {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::MlstFact;
using protocol::MlstFactSet;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;

// The name of the listed directory's own line, which clients that skip "." and ".."
// leave out even when they do not read the type.
constexpr std::string_view kListedDirectoryName = ".";
// A virtual folder's rights depend on wherever it leads; it can be entered and listed.
constexpr std::string_view kVirtualFolderPerm = "el";

bool IsDirectory(const winfs::FindData& found) {
  return (found.attributes & winfs::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

winfs::FileTime Now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return {std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count(), 0};
}

// The directory holding the entry at localPath, whose rights decide its deletion and
// renaming; the root holds itself.
std::string HolderOf(std::string_view localPath) {
  const std::size_t last = localPath.find_last_not_of('/');
  if (last == std::string_view::npos) return "/";
  const std::size_t slash = localPath.rfind('/', last);
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(localPath.substr(0, slash));
}

// How the reply names the path of a command: its argument as the client gave it, else
// the current directory as a client path ("/pub"; "/" for the root).
std::string ShownPath(CFtpConnection& connection, std::optional<std::string_view> argument) {
  if (argument.has_value() && !argument->empty()) return std::string(*argument);
  const std::optional<std::string_view> composed = ComposeLocalPath(connection, std::nullopt);
  if (!composed.has_value()) return "/";
  std::string path = ClientPathOf(connection, *composed);
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path.empty() ? std::string("/") : path;
}

// The facts of an entry of the file system. described gives its permission bits and
// rights (for a followed link, its target); the others come from found as LIST shows them.
MachineEntry FactsOf(const winfs::FindData& found, const winfs::FindData& described,
                     MachineEntryType type, winfs::DWORD holderRights, MlstFactSet chosen) {
  MachineEntry entry;
  entry.type = type;
  entry.size = found.size;
  entry.modify = found.lastWriteTime;
  entry.unixMode = described.unixMode;
  // The rights cost a look at the process's groups, so they are read only when wanted.
  if (protocol::HasFact(chosen, MlstFact::Perm)) {
    entry.perm = PermLetters(type != MachineEntryType::File, winfs::AccessRightsOf(described),
                             holderRights);
  }
  return entry;
}

// The line of one entry of the listed directory; none for a name that cannot be listed.
std::optional<std::string> EntryLine(const winfs::FindData& found, const ShownEntry& shown,
                                     winfs::DWORD holderRights, MlstFactSet chosen) {
  if (!IsListableName(shown.name)) return std::nullopt;
  const MachineEntryType type =
      shown.isDirectory ? MachineEntryType::Directory : MachineEntryType::File;
  winfs::FindData target;
  const bool isTargetDescribed = !shown.targetPath.empty() &&
                                 (protocol::HasFact(chosen, MlstFact::Perm) ||
                                  protocol::HasFact(chosen, MlstFact::UnixMode)) &&
                                 winfs::DescribeEntry(shown.targetPath, target);
  MachineEntry entry = FactsOf(found, isTargetDescribed ? target : found, type, holderRights, chosen);
  entry.size = shown.size;
  entry.name = shown.name;
  return MachineListingLine(entry, chosen);
}

// The lines written without an event before the entries: the listed directory itself,
// then the user's virtual folders beside it.
void WriteLeadingLines(CFtpConnection& connection, ListingFile& file,
                       const std::string& directoryPath, const winfs::FindData& listed,
                       const std::string& pattern, MlstFactSet chosen) {
  MachineEntry itself = FactsOf(listed, listed, MachineEntryType::ListedDirectory,
                                winfs::GetAccessRights(HolderOf(directoryPath)), chosen);
  itself.name = kListedDirectoryName;
  file.WriteLine(MachineListingLine(itself, chosen));
  const winfs::FileTime now = Now();
  for (const std::string& name : VirtualFoldersBeside(connection, pattern, true)) {
    if (!IsListableName(name)) continue;
    MachineEntry folder;
    folder.type = MachineEntryType::Directory;
    folder.modify = now;
    folder.perm = std::string(kVirtualFolderPerm);
    folder.name = name;
    file.WriteLine(MachineListingLine(folder, chosen));
  }
}

}  // namespace

HandlerResult HandleMlsd(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  connection.transferMode.transferAborted = false;
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  if (transfer::RefusesUnprotectedTransfer(connection, reply)) return HandlerResult::Done;
  const std::optional<std::string_view> argument = command.ArgumentText();
  const std::string shownPath = ShownPath(connection, argument);
  const std::optional<std::string> path = ListingPath(connection, argument);
  if (!path.has_value()) return HandlerResult::Refused;
  winfs::FindData listed;
  if (!winfs::DescribeEntry(*path, listed)) return NoSuchFile(shownPath, reply);
  // MLSD lists the entries of a directory; one entry is MLST's to describe.
  if (!IsDirectory(listed)) {
    reply.Assign(server::FormatReply("501 %s: not a directory\r\n", std::string_view(shownPath)));
    return HandlerResult::Done;
  }
  ListingFile file;
  if (!file.Create()) return NoSuchFile(kListingProgram, reply);

  // Not ListSearchPattern: a directory name with '*' in it is a name here, not a pattern.
  const std::string pattern = *path + (path->ends_with('/') ? "" : "/") + std::string(kEveryName);
  const MlstFactSet chosen = connection.features.mlstFacts;
  WriteLeadingLines(connection, file, *path, listed, pattern, chosen);
  const winfs::DWORD holderRights = winfs::AccessRightsOf(listed);
  const bool isListed = WriteEntries(
      connection, file, pattern, [&](const winfs::FindData& found, const ShownEntry& shown) {
        return EntryLine(found, shown, holderRights, chosen);
      });
  if (!isListed) return HandlerResult::Gone;
  return HandOverListing(connection, file, reply);
}

HandlerResult HandleMlst(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  connection.transferMode.transferAborted = false;
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  const std::string shownPath = ShownPath(connection, argument);
  // The path is sent back on the reply's lines, which a CR or LF would break apart.
  if (!IsListableName(shownPath)) return HandlerResult::Refused;
  const std::optional<std::string> path = ListingPath(connection, argument);
  if (!path.has_value()) return HandlerResult::Refused;
  winfs::FindData found;
  if (!winfs::DescribeEntry(*path, found)) return NoSuchFile(shownPath, reply);

  const MlstFactSet chosen = connection.features.mlstFacts;
  const MachineEntryType type =
      IsDirectory(found) ? MachineEntryType::Directory : MachineEntryType::File;
  MachineEntry entry =
      FactsOf(found, found, type, winfs::GetAccessRights(HolderOf(*path)), chosen);
  entry.name = shownPath;
  // Sent line by line, so a long path is never cut inside the reply.
  if (!connection.SendFinishedText("250-Listing " + shownPath + "\r\n") ||
      !connection.SendFinishedText(" " + MachineListingLine(entry, chosen) + "\r\n") ||
      !connection.SendFinishedText("250 End\r\n")) {
    return HandlerResult::Gone;
  }
  return HandlerResult::Done;
}

}  // namespace ondrel::fs
