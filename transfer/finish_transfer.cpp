// transfer/finish_transfer.cpp: the end of every transfer, and the two ends the control
// side asks for: the user object's AbortTransfer (incomplete, 526) and the client's close
// of the control connection (failed, before the connection goes). A store is settled
// before its reply: its new content is in place when 226 leaves, and a failed or reset
// one (426) has left the old file as it was. The closing reply always comes before
// TransferFinished, and the connection's transfer state is back to connected before the
// host hears the event, so commands a host lets run inside it are served as usual. Host
// thread only; the reply and the event may end the connection.
#include "transfer/finish_transfer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/bstring.h"
#include "server/event_arguments.h"
#include "server/ask_host.h"
#include "transfer/data_connection.h"

namespace ondrel::transfer {
namespace {

using protocol::CFtpConnection;

// The 426 of a broken-off store that no client named (attached by the server itself).
constexpr std::string_view kUnnamedFile = "was";

// What FinishTransfer takes from the data connection before it ends it.
struct EndedTransfer {
  std::string path;                        // the full local path
  std::optional<DataDirection> direction;  // none when no transfer was attached
  std::int64_t bytesIn = 0;                // the data connection's transferBytesIn
  std::int64_t bytesOut = 0;               // and transferBytesOut
  bool isListing = false;
  bool success = false;                    // the outcome, once a store has ended
  bool isBrokenStore = false;              // a store whose client reset its connection
  std::string clientPath;                  // the file as the client named it
  std::string_view closingReply;           // a protection failure's own, else empty
};

// Ends data's store with the transfer's outcome: the new content takes the target's
// place, or the old file stays as it was. Whether the store succeeded.
bool EndStore(DataConnection& data, bool success) {
  if (success && !data.isBrokenOff) return data.store.Commit();
  data.store.Abandon();
  return false;
}

EndedTransfer TakeDataConnection(CFtpConnection& control, bool success) {
  EndedTransfer ended;
  ended.success = success;
  DataConnection* const data = DataConnectionOf(control);
  if (data != nullptr) {
    ended.path = data->transferPath;
    ended.direction = data->direction;
    ended.bytesIn = data->transferBytesIn;
    ended.bytesOut = data->transferBytesOut;
    ended.isListing = data->listingTransfer;
    ended.clientPath = data->clientPath;
    ended.closingReply = data->closingReply;
    if (data->IsReceivingData()) {
      ended.success = EndStore(*data, success);
      ended.isBrokenStore = data->isBrokenOff;
    }
    data->End();
  }
  control.dataConn = nullptr;
  control.dataChannel.dataStartupBlock.reset();
  return ended;
}

// The closing reply. A store the client broke off names its file as the client gave it,
// never by a path of the server.
bool SendClosingReply(CFtpConnection& control, const EndedTransfer& ended) {
  if (ended.success) {
    return control.SendReply(ended.isListing ? FtpReplyLISTTRANSFERCOMPLETE
                                             : FtpReplyTRANSFERCOMPLETE);
  }
  if (!ended.closingReply.empty()) return control.SendFinishedText(ended.closingReply);
  if (control.transferMode.transferAborted) return control.SendReply(FtpReplyABORTOK);
  if (ended.isBrokenStore) {
    const std::string_view name =
        ended.clientPath.empty() ? kUnnamedFile : std::string_view(ended.clientPath);
    return control.SendReply(FtpReplyABORTEDCONNECTION, name);
  }
  return control.SendReply(FtpReplyTRANSFERINCOMPLETE);
}

// count added to a 32-bit counter of the user object, which stops at its bounds.
void AddToCounter(IFtpUser& user, UserCounter counter, std::int64_t count) {
  LONG value = 0;
  if (FAILED((user.*counter.get)(&value))) return;
  (void)(user.*counter.put)(server::SaturatedLong(static_cast<std::int64_t>(value) + count));
}

// The user object after a file transfer: no current file, connected, the counters on.
void UpdateUser(CFtpConnection& control, const EndedTransfer& ended) {
  IFtpUser* const user = control.user.Get();
  if (user == nullptr) return;
  const com::BString empty = com::BString::FromUtf8("");
  (void)user->put_CurrentFilename(empty.Get());
  (void)user->put_State(FtpStateConnected);
  AddToCounter(*user, HostCounter(DataDirection::ToClient), ended.bytesOut);
  AddToCounter(*user, HostCounter(DataDirection::FromClient), ended.bytesIn);
}

void ResetTransferState(CFtpConnection& control) {
  control.dataChannel.passiveMode = false;
  control.transferMode.transferAborted = false;
  control.login.userState = FtpStateConnected;
}

}  // namespace

void AbortTransferOf(CFtpConnection& control) {
  DataConnection* const data = DataConnectionOf(control);
  if (data == nullptr) return;
  data->transferOk = false;
  data->EndTransfer();  // FinishTransfer answers 526: transferAborted is not set here
}

void FailTransferOnClose(CFtpConnection& control) { FinishTransfer(control, false); }

void DropIdleDataConnection(CFtpConnection& control) {
  (void)TakeDataConnection(control, false);
  control.dataChannel.passiveMode = false;
}

void FinishTransfer(CFtpConnection& control, bool success) {
  const EndedTransfer ended = TakeDataConnection(control, success);
  (void)SendClosingReply(control, ended);
  // The client may already have closed the control connection, or the host ended it.
  if (control.IsEnding()) return;

  if (ended.isListing) {
    // The temporary listing file went with the data connection, once and for all.
    ResetTransferState(control);
    return;
  }
  UpdateUser(control, ended);
  ResetTransferState(control);
  if (!ended.direction.has_value()) return;
  const server::EventString filename(ended.path);
  (void)server::AskHost(control, [&](server::EngineEvents& events, IFtpUser* user) {
    events.FireTransferFinished(user, filename.Get(), HostDirection(*ended.direction),
                                server::ToVariantBool(ended.success));
  });
}

}  // namespace ondrel::transfer
