// transfer/data_connection.h: the data role of a connection. PrepareDataConnection makes
// the data connection of a control connection (PASV and PORT), AttachTransfer (or
// AttachStore, which hands over the store's file) gives it its one transfer, and
// DataConnection's notifications accept or connect, run the pumps (transfer/data_pump.h)
// and hand the end to FinishTransfer. The commands themselves live in
// passive_active_commands.cpp and transfer_commands.cpp. Host thread only; the replies
// sent here may reach the host (Debug), which may end the control connection and with it
// this one, or end the transfer, so every step after a reply asks IsEnding() first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/cn_socket.h"
#include "protocol/ftp_connection.h"
#include "protocol/handler_result.h"
#include "transfer/store_file.h"
#include "transfer/transfer_direction.h"

namespace ondrel::transfer {

// The data connection of one transfer. Of CFtpConnection's record it uses the fields
// that serve both roles (engine, wiring, user, the role links, lastActivity); the
// control role's parts stay unused. Its own record follows: the attached transfer, the
// socket's phase, the file position and the pumps' buffers.
class DataConnection final : public protocol::CFtpConnection {
 public:
  // A data connection of control, not yet with a socket, whose socket library start-up
  // goes into the control connection's dataStartupBlock.
  explicit DataConnection(protocol::CFtpConnection& control);

  // Closes the socket and runs the close notification, which hands the transfer to
  // FinishTransfer and so ends this object: touch nothing of it afterwards. ABOR,
  // AbortTransfer and the pumps end transfers this way.
  void EndTransfer();
  // Stamps lastActivity of this connection and of its control connection with the
  // current tick count, which keeps a long transfer from the idle time-out.
  void StampActivity();
  // The receiving pumps' buffer: kReceiveBlockBytes received, then, for an ASCII store,
  // room for them converted (one more byte, a CR held before). Made on first use; null
  // when memory ran out.
  char* ReceiveBuffer();
  // The sending pumps' buffer of kTransferBlockBytes: an image block read from the file,
  // or an ASCII chunk and the file bytes it is made from. Made on first use (an image
  // send straight from the file needs none); null when memory ran out.
  char* SendBuffer();
  // The file the receiving pumps write: the store's (a temporary while a replacing
  // store runs), else transferPath.
  const std::string& ReceivePath() const;
  // Queues a write notification for this connection behind every message already
  // waiting: a send pump that stopped at its bound while the socket still took bytes
  // goes on after the other connections have been served.
  void PostFurtherSend();

  // The direction of the attached transfer.
  bool IsSendingData() const { return direction == DataDirection::ToClient; }
  bool IsReceivingData() const { return direction == DataDirection::FromClient; }

  // The attached transfer: set by AttachTransfer, read by the pumps and FinishTransfer.
  std::string transferPath;                // the local file (a listing's temporary)
  std::optional<DataDirection> direction;  // none until a transfer is attached
  bool asciiMode = false;                  // a listing's always, else the control's TYPE
  bool listingTransfer = false;            // the file is a listing, removed at the end
  bool transferOk = false;                 // the transfer counts as a success if it ends now
  std::int64_t transferBytesIn = 0;        // bytes written to the file from the client
  std::int64_t transferBytesOut = 0;       // bytes handed to the client
  // The transfer's position in its file, in file bytes: where the next byte is read to
  // be sent, or written once received. Set by AttachTransfer from the restart offset; the
  // pumps move it after every step, and the user object's BytesTransferred follows it.
  std::int64_t filePosition = 0;
  // Set by PASV once the socket listens; cleared when the client's connection replaces
  // the listening socket. The send pumps wait while it is set.
  bool isListening = false;
  // ASCII send: a CR of the file went out but its LF did not; the LF comes first next run.
  bool isLineFeedOwed = false;
  // ASCII store: the last byte received was a CR, not yet written: an LF next makes the
  // pair one LF, anything else or the end of the transfer writes it as it is.
  bool isCarriageReturnHeld = false;
  // The transfer's file as the client named it, set by the file command that attaches it:
  // ABOR's reply names this, never a local path.
  std::string clientPath;
  // STOR and APPE: the file being written and how its store ends (FinishTransfer commits
  // or abandons it; ending this object abandons it).
  StoreFile store;
  // The client's end closed with an error (a reset) rather than in order: a store that
  // ends so has failed, whatever arrived before.
  bool isBrokenOff = false;
  // Protected data (transfer/data_protection.h): the data session passed its check, so
  // the pumps may move bytes; TLS could not be started, so the queued close fails the
  // transfer; and the closing reply a protection failure replaces the usual one with.
  // The transfer attached runs under TLS: PROT P as it stood when the transfer command
  // was taken, which a later PROT C cannot undo.
  bool isProtected = false;
  bool isDataSessionAccepted = false;
  bool isProtectionFailed = false;
  std::string_view closingReply;

 protected:
  // Notifications of the data role, each with the library's error number.
  void OnAccept(int error) override;
  void OnConnect(int error) override;
  void OnSend(int error) override;
  void OnReceive(int error) override;
  void OnClose(int error) override;
  // Removes a listing's temporary file and abandons a store nothing settled, at the end.
  void ReleaseOnEnd() override;

 private:
  friend protocol::HandlerResult AttachTransfer(protocol::CFtpConnection& control,
                                                std::string_view localPath,
                                                std::int64_t startPosition, DataDirection direction,
                                                bool isListing);

  // Freed by the closing list. A listing's temporary file has gone already, at the end,
  // however the transfer ended: finished, refused on connect, or cut off with its
  // control connection.
  ~DataConnection() override;

  // Whether address (dotted text) is the control connection's peer.
  bool IsControlPeer(const std::string& address);
  // Takes a waiting connection in place of the listening socket when it comes from the
  // control connection's peer; closes any other at once and keeps listening. An accept
  // that fails for want of descriptors or memory goes on to GiveUpListening.
  void AcceptClient();
  // A passive port whose client cannot be accepted for want of descriptors or memory:
  // FailConnect when a transfer waits for it, else the idle data connection is dropped.
  // Ends this object.
  void GiveUpListening();
  // A connect that failed: 425 on the control connection, which returns to the
  // connected state, and this object is ended.
  void FailConnect();

  std::unique_ptr<char[]> receiveBuffer;
  std::size_t receiveBufferBytes = 0;
  std::unique_ptr<char[]> sendBuffer;
};

// The data connection of control, or null when it has none. Every data connection is
// made by PrepareDataConnection, so the record's dataConn always holds one.
DataConnection* DataConnectionOf(protocol::CFtpConnection& control);

// Ends control's data connection, if any (closing its socket, without ending a
// transfer), renews dataStartupBlock and makes a new data connection without a socket,
// holding the control connection's user object. Null only when memory ran out; control
// then has no data connection.
DataConnection* PrepareDataConnection(protocol::CFtpConnection& control);

// PrepareDataConnection for an active transfer (PORT, EPRT) to the client's host and port,
// which it notes as the data channel's: the new data connection gets an unconnected
// socket, bound to the local data port 20 when it may be had (it needs privileges and may
// be taken; without it the connection goes out from any free port), which AttachTransfer
// connects to them.
void PrepareActiveDataConnection(protocol::CFtpConnection& control, std::string_view host,
                                 std::int32_t port);

// Attaches a transfer of the file at localPath, starting at startPosition, to control's
// data connection. NoDataConnection when there is none or its socket is closed (nothing
// else changes but transferAborted, which is cleared first). Passive: answers 150 at once
// and, for a send, posts the first write notification; active: starts connecting, and
// the reply comes when the connection is made. No byte moves inside this call, so a
// transfer never ends inside the command that started it. Gone when the host ended the
// control connection meanwhile; Done otherwise, with nothing left for the caller to reply.
[[nodiscard]] protocol::HandlerResult AttachTransfer(protocol::CFtpConnection& control,
                                                     std::string_view localPath,
                                                     std::int64_t startPosition,
                                                     DataDirection direction, bool isListing);

// AttachTransfer of a store (STOR, APPE) that writes through store, whose target is
// localPath (what the host sees). The data connection takes store over before anything
// can arrive; when no transfer is attached, the store is abandoned (a temporary removed,
// the claim released).
[[nodiscard]] protocol::HandlerResult AttachStore(protocol::CFtpConnection& control,
                                                  std::string_view localPath,
                                                  std::int64_t startPosition, StoreFile store);

}  // namespace ondrel::transfer
