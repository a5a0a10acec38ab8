// transfer/transfer_commands.cpp: RETR, STOR and APPE. Each asks the host (GetFile or
// PutFile), maps the name the host left, checks or prepares the file and attaches the
// transfer to the data connection, whose pumps move the bytes; FinishTransfer ends it.
// RETR checks the file before it looks at Cancel; STOR and APPE look at Cancel first, then
// claim the file (450 while another store writes it). A STOR without restart offset
// writes a temporary that replaces the file only on success; a restarting STOR cuts the
// file and APPE creates it before they look for the data connection. TYPE, REST and ABOR
// live in transfer_mode_commands.cpp. The name the host left is mapped once, together
// with the user's "/" that the user object shows the file below. Host thread only; the
// event and the 150 reply may end the connection, which is then left untouched (Gone).
#include "transfer/transfer_commands.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/bstring.h"
#include "platform/winfs/file_system.h"
#include "protocol/refusal_reply.h"
#include "server/event_arguments.h"
#include "server/ask_host.h"
#include "transfer/data_connection.h"
#include "transfer/data_protection.h"
#include "transfer/transfer_direction.h"
#include "transfer/transfer_support.h"

namespace ondrel::transfer {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;

// The refusal of a store whose file is being written, around the client's name for it.
constexpr std::string_view kBusyReplyCode = "450 ";
constexpr std::string_view kBusyReplyText = ": file busy, another transfer is writing it.\r\n";

enum class FileEvent { GetFile, PutFile };

// What the common start of a file command leaves for the rest of it.
struct FileRequest {
  std::string argument;                  // as the client wrote it
  std::string localPath;                 // what the name the host left maps to
  std::string localRoot;                 // what the user's "/" maps to; empty when refused
  bool isCancelled = false;              // the host refused
  std::optional<std::string> hostReply;  // the host's Message, when it wrote one
};

// The state a transfer command changes before it attaches, kept so that a transfer
// that could not be attached leaves no trace of itself.
struct StateBeforeTransfer {
  FtpStatesEnum userState = FtpStateConnected;
  FtpStatesEnum objectState = FtpStateConnected;
  std::string currentFilename;
};

StateBeforeTransfer NoteState(const CFtpConnection& connection) {
  StateBeforeTransfer before;
  before.userState = connection.login.userState;
  if (connection.user != nullptr) {
    (void)connection.user->get_State(&before.objectState);
    com::BString name;
    if (SUCCEEDED(connection.user->get_CurrentFilename(name.Put()))) {
      before.currentFilename = name.Utf8();
    }
  }
  return before;
}

void PutCurrentFilename(CFtpConnection& connection, std::string_view name) {
  if (connection.user == nullptr) return;
  const com::BString text = com::BString::FromUtf8(name);
  (void)connection.user->put_CurrentFilename(text.Get());
}

void RestoreState(CFtpConnection& connection, const StateBeforeTransfer& before) {
  connection.login.userState = before.userState;
  if (connection.user == nullptr) return;
  (void)connection.user->put_State(before.objectState);
  PutCurrentFilename(connection, before.currentFilename);
}

// Shows the transfer on the user object: the file below the root and the state of a
// file going in direction.
void ShowTransfer(CFtpConnection& connection, const FileRequest& request, DataDirection direction) {
  PutCurrentFilename(connection, transfer::PathBelowRoot(request.localPath, request.localRoot));
  if (connection.user != nullptr) (void)connection.user->put_State(FileTransferState(direction));
}

// Fires GetFile or PutFile with the argument as Filename; none when the connection
// ended inside the event.
std::optional<FileRequest> AskForFile(CFtpConnection& connection, FileEvent event,
                                      std::string_view argument) {
  FileRequest request;
  request.argument.assign(argument);
  server::EngineEvents* const channel = connection.EventChannel();
  if (channel == nullptr) {
    request.localPath = request.argument;
    return request;
  }
  server::EventString filename(argument);
  server::RefusalArguments refusal;
  const bool isServing =
      server::AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
        if (event == FileEvent::GetFile) {
          events.FireGetFile(user, filename.Address(), refusal.cancel.Address(),
                             refusal.message.Address());
        } else {
          events.FirePutFile(user, filename.Address(), refusal.cancel.Address(),
                             refusal.message.Address());
        }
      });
  if (!isServing) return std::nullopt;
  request.localPath = filename.Utf8();  // the name to map, as the host left it
  request.isCancelled = refusal.IsCancelled();
  request.hostReply = refusal.HostReply();
  return request;
}

// The common start of RETR, STOR and APPE: login, the protection required of data,
// argument, the host's event and the mapping of the name. A result (its text in reply)
// when the command ends here; request filled otherwise.
std::optional<HandlerResult> StartFileCommand(CFtpConnection& connection,
                                              const ParsedCommand& command, FileEvent event,
                                              FileRequest& request, ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  if (transfer::RefusesUnprotectedTransfer(connection, reply)) return HandlerResult::Done;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  std::optional<FileRequest> asked = AskForFile(connection, event, *argument);
  if (!asked.has_value()) return HandlerResult::Gone;
  request = std::move(*asked);
  std::optional<protocol::MappedPath> mapped = connection.MapPath(request.localPath, true);
  if (!mapped.has_value()) return HandlerResult::Refused;  // above the root, or too long
  // A host that refused keeps its own reply; what it let through may still be refused.
  if (event == FileEvent::PutFile && !request.isCancelled &&
      connection.IsPlantingLink(request.localPath, mapped->localPath)) {
    return HandlerResult::Refused;
  }
  request.localPath = std::move(mapped->localPath);
  request.localRoot = std::move(mapped->localRoot);
  return std::nullopt;
}

// A refusal by the host, by the rule every command shares.
HandlerResult Refuse(const FileRequest& request, ReplyBuffer& reply) {
  return protocol::RefusalReply(request.hostReply, reply);
}

// Attaches the transfer after its state has been shown, under the client's name for its
// file (what ABOR names): a retrieval, or with store a store, which hands its file to the
// data connection. A transfer that finds no data connection puts back what the command
// had changed.
HandlerResult Attach(CFtpConnection& connection, const FileRequest& request,
                     std::int64_t startPosition, const StateBeforeTransfer& before,
                     transfer::StoreFile* store = nullptr) {
  // Named before the attach: a host's Debug handler at the 150 may already end the
  // transfer, and with it the data connection, before the attach returns.
  if (transfer::DataConnection* const data = transfer::DataConnectionOf(connection)) {
    data->clientPath = request.argument;
  }
  const HandlerResult result =
      store != nullptr
          ? transfer::AttachStore(connection, request.localPath, startPosition, std::move(*store))
          : transfer::AttachTransfer(connection, request.localPath, startPosition,
                                     DataDirection::ToClient, false);
  if (result != HandlerResult::NoDataConnection) return result;
  RestoreState(connection, before);
  if (transfer::DataConnection* const data = transfer::DataConnectionOf(connection)) {
    data->clientPath.clear();  // nothing was attached that ABOR could name
  }
  return result;
}

// Where a store begins: the restart offset, a file position in either mode, as SIZE
// reports and a retrieval restarts.
std::uint64_t StoreStart(const CFtpConnection& connection) {
  const std::int64_t offset = connection.transferMode.restartOffset;
  return offset <= 0 ? 0 : static_cast<std::uint64_t>(offset);  // a negative one counts as none
}

// A store of a file that another store is writing now, on any connection of the process.
HandlerResult RefuseBusy(const FileRequest& request, ReplyBuffer& reply) {
  reply.Assign(kBusyReplyCode);
  reply.Append(request.argument);
  reply.Append(kBusyReplyText);
  return HandlerResult::Done;
}

}  // namespace

HandlerResult HandleRetr(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  connection.transferMode.transferAborted = false;
  FileRequest request;
  if (const std::optional<HandlerResult> early =
          StartFileCommand(connection, command, FileEvent::GetFile, request, reply)) {
    return *early;
  }
  request.localPath = transfer::WithoutParentSteps(request.localPath);
  // A missing file is reported as missing even when the host refused.
  if (!winfs::File::OpenForRead(request.localPath).IsValid()) {
    reply.Assign(request.argument);
    return HandlerResult::NoSuchFile;
  }
  if (request.isCancelled) return Refuse(request, reply);

  const StateBeforeTransfer before = NoteState(connection);
  ShowTransfer(connection, request, DataDirection::ToClient);
  connection.login.userState = FileTransferState(DataDirection::ToClient);
  const std::int64_t start = std::max<std::int64_t>(connection.transferMode.restartOffset, 0);
  return Attach(connection, request, start, before);
}

HandlerResult HandleStor(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  FileRequest request;
  if (const std::optional<HandlerResult> early =
          StartFileCommand(connection, command, FileEvent::PutFile, request, reply)) {
    return *early;
  }
  if (request.isCancelled) return Refuse(request, reply);

  // Without a restart offset the new content goes to a temporary that replaces the file
  // only once it has all arrived; a restart writes the file in place from its offset.
  const bool isReplacing = connection.transferMode.restartOffset <= 0;
  transfer::StoreFile store;
  const transfer::StoreFile::Outcome outcome =
      isReplacing ? transfer::StoreFile::BeginReplacing(request.localPath, store)
                  : transfer::StoreFile::BeginInPlace(request.localPath, store);
  if (outcome == transfer::StoreFile::Outcome::Busy) return RefuseBusy(request, reply);
  if (outcome != transfer::StoreFile::Outcome::Begun) return HandlerResult::Refused;
  std::uint64_t start = 0;
  if (!isReplacing) {
    // The file is cut to the offset now, even when no data connection turns out to be there.
    winfs::File file = winfs::File::OpenForUpdate(request.localPath);
    if (!file.IsValid()) return HandlerResult::Refused;
    const std::uint64_t offset = StoreStart(connection);
    if (!file.SetLength(offset)) return HandlerResult::Refused;
    (void)file.Close();
    start = offset;
  }

  const StateBeforeTransfer before = NoteState(connection);
  ShowTransfer(connection, request, DataDirection::FromClient);
  return Attach(connection, request, static_cast<std::int64_t>(start), before, &store);
}

HandlerResult HandleAppe(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  connection.transferMode.transferAborted = false;
  FileRequest request;
  if (const std::optional<HandlerResult> early =
          StartFileCommand(connection, command, FileEvent::PutFile, request, reply)) {
    return *early;
  }
  if (request.isCancelled) return Refuse(request, reply);

  transfer::StoreFile store;
  const transfer::StoreFile::Outcome outcome =
      transfer::StoreFile::BeginInPlace(request.localPath, store);
  if (outcome == transfer::StoreFile::Outcome::Busy) return RefuseBusy(request, reply);
  if (outcome != transfer::StoreFile::Outcome::Begun) return HandlerResult::Refused;
  winfs::File file = winfs::File::OpenForUpdate(request.localPath);
  if (!file.IsValid()) return HandlerResult::Refused;
  const transfer::DataConnection* const data = transfer::DataConnectionOf(connection);
  // Without a data connection the file stays made.
  if (data == nullptr || !data->HasOpenSocket()) return HandlerResult::NoDataConnection;
  std::uint64_t length = 0;
  if (!file.Length(length)) length = 0;
  (void)file.Close();

  const StateBeforeTransfer before = NoteState(connection);
  ShowTransfer(connection, request, DataDirection::FromClient);
  return Attach(connection, request, static_cast<std::int64_t>(length), before, &store);
}

}  // namespace ondrel::transfer
