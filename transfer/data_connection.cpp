// transfer/data_connection.cpp: making data connections, attaching transfers, and the
// data role's notifications. A passive data connection takes only a connection from the
// control connection's peer, which then replaces its listening socket; an active one
// announces itself with 150 once connected. Every end of a transfer goes through the
// close notification to FinishTransfer. A reply may end the control connection and this
// object with it, or end this transfer, so each step after one asks IsEnding() first;
// both objects stay valid until the current dispatch has returned.
#include "transfer/data_connection.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "net/socket_library.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winfs/file_system.h"
#include "platform/winsock/winsock.h"
#include "server/limits.h"
#include "transfer/data_protection.h"
#include "transfer/data_pump.h"
#include "transfer/finish_transfer.h"

namespace ondrel::transfer {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;

// The notifications a data connection chooses once its transfer is attached. A passive
// one may still be listening; an active one is about to connect.
constexpr long kPassiveAttachedEvents =
    winsock::FD_READ | winsock::FD_WRITE | winsock::FD_ACCEPT | winsock::FD_CLOSE;
constexpr long kActiveSendingEvents = winsock::FD_WRITE | winsock::FD_CONNECT | winsock::FD_CLOSE;
constexpr long kActiveReceivingEvents = winsock::FD_READ | winsock::FD_CONNECT | winsock::FD_CLOSE;
// TLS reads and writes in both directions whichever way the transfer goes.
constexpr long kActiveProtectedEvents =
    winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CONNECT | winsock::FD_CLOSE;

// The local port an active data connection goes out from when it may be had.
constexpr winsock::u_short kActiveDataPort = 20;
// The notifications of an active data connection until its transfer is attached.
constexpr long kActivePreparedEvents = winsock::FD_ACCEPT | winsock::FD_CONNECT | winsock::FD_CLOSE;

// The argument of the 150 that an active connection sends once it is made.
constexpr std::string_view kActiveOpenArgument = " for /bin/ls";

// Bytes read and dropped per notification when no receiving transfer is attached.
constexpr int kDropBytes = 4096;


// Starts a connect; true when it is under way (or made), its outcome to follow as the
// connect notification.
bool StartConnect(DataConnection& data, const CFtpConnection& control) {
  const auto port = static_cast<winsock::u_short>(control.dataChannel.dataPort);
  return data.Connect(control.dataChannel.dataHost.c_str(), port) ||
         net::LastError() == winsock::WSAEWOULDBLOCK;
}

// Connects an active data connection. The fixed local data port may be in use towards
// this client still; the connection then goes out from any free port instead.
bool ConnectActive(DataConnection& data, const CFtpConnection& control, long events) {
  if (StartConnect(data, control)) return true;
  const int error = net::LastError();
  if (error != winsock::WSAEADDRINUSE && error != winsock::WSAEADDRNOTAVAIL) return false;
  return data.CreateUnbound(winsock::SOCK_STREAM, events, data.SocketFamilyFor(control.dataChannel.dataHost.c_str())) &&
         StartConnect(data, control);
}

}  // namespace

DataConnection::DataConnection(CFtpConnection& control)
    : CFtpConnection(control.engine, control.wiring, Role::Data, &control,
                     control.dataChannel.dataStartupBlock.get()) {
  user = control.user;
}

DataConnection::~DataConnection() = default;

void DataConnection::ReleaseOnEnd() {
  if (listingTransfer && !transferPath.empty()) (void)winfs::DeleteFile(transferPath);
  // A store that nothing settled is abandoned now, so its claim on the target is free
  // for the next command.
  store.Abandon();
}

DataConnection* DataConnectionOf(CFtpConnection& control) {
  // Data connections are made only by PrepareDataConnection, always as DataConnection.
  return control.dataConn == nullptr ? nullptr : static_cast<DataConnection*>(control.dataConn);
}

DataConnection* PrepareDataConnection(CFtpConnection& control) {
  if (CFtpConnection* const old = control.dataConn; old != nullptr) old->End();
  control.dataConn = nullptr;
  std::unique_ptr<net::StartupBlock>& startupBlock = control.dataChannel.dataStartupBlock;
  startupBlock.reset();
  startupBlock.reset(new (std::nothrow) net::StartupBlock{});
  if (startupBlock == nullptr) return nullptr;
  auto* const data = new (std::nothrow) DataConnection(control);
  control.dataConn = data;
  return data;
}

void PrepareActiveDataConnection(CFtpConnection& control, std::string_view host, std::int32_t port) {
  control.dataChannel.dataHost.assign(host);
  control.dataChannel.dataPort = port;
  control.dataChannel.passiveMode = false;
  DataConnection* const data = PrepareDataConnection(control);
  if (data == nullptr || !data->CreateUnbound(winsock::SOCK_STREAM, kActivePreparedEvents,
                                              data->SocketFamilyFor(control.dataChannel.dataHost.c_str()))) {
    return;
  }
  (void)data->SetReuseAddress();
  (void)data->Bind(kActiveDataPort, nullptr);
}

HandlerResult AttachTransfer(CFtpConnection& control, std::string_view localPath,
                             std::int64_t startPosition, DataDirection direction, bool isListing) {
  control.transferMode.transferAborted = false;
  DataConnection* const data = DataConnectionOf(control);
  if (data == nullptr || !data->HasOpenSocket()) return HandlerResult::NoDataConnection;

  const bool isSending = direction == DataDirection::ToClient;
  data->transferPath.assign(localPath);
  data->filePosition = std::max<std::int64_t>(startPosition, 0);
  data->direction = direction;
  data->isProtected = control.security.protectsData;
  data->transferOk = !isSending;
  data->asciiMode = isListing || control.transferMode.asciiMode;  // listings always travel as text
  data->listingTransfer = isListing;
  data->controlConn = &control;
  data->user = control.user;
  data->isLineFeedOwed = false;
  data->isCarriageReturnHeld = false;

  if (!control.dataChannel.passiveMode) {
    const long events = data->isProtected ? kActiveProtectedEvents
                        : isSending                   ? kActiveSendingEvents
                                                      : kActiveReceivingEvents;
    (void)data->SelectEvents(events);
    if (!ConnectActive(*data, control, events)) {
      // Refused on the spot: no connect notification will come, so nothing is attached.
      data->listingTransfer = false;  // the caller keeps its listing file
      data->End();
      return HandlerResult::NoDataConnection;
    }
    return HandlerResult::Done;
  }

  (void)data->SelectEvents(kPassiveAttachedEvents);
  (void)control.SendReply(FtpReplyOPENPASVCONNECTION);
  if (control.IsEnding()) return HandlerResult::Gone;
  if (data->IsEnding()) return HandlerResult::Done;  // the host ended the transfer meanwhile
  // A client already connected runs TLS from now on; one still to come, once it is taken.
  if (!data->isListening) StartDataProtection(*data);
  // The send starts on a write notification, never inside the command: at the next one
  // when the client is already connected, else on the one after its connection is taken.
  if (isSending) data->PostFurtherSend();
  return HandlerResult::Done;
}

HandlerResult AttachStore(CFtpConnection& control, std::string_view localPath,
                          std::int64_t startPosition, StoreFile store) {
  DataConnection* const data = DataConnectionOf(control);
  if (data != nullptr && data->HasOpenSocket()) data->store = std::move(store);
  // Without a data connection the store given goes when this returns.
  const HandlerResult result =
      AttachTransfer(control, localPath, startPosition, DataDirection::FromClient, false);
  if (result == HandlerResult::NoDataConnection && DataConnectionOf(control) == data &&
      data != nullptr) {
    data->store.Abandon();
  }
  return result;
}

void DataConnection::EndTransfer() {
  (void)Close();
  if (controlConn == nullptr) {
    End();
    return;
  }
  FinishTransfer(*controlConn, transferOk);
}

void DataConnection::StampActivity() {
  lastActivity = msgloop::GetTickCount();
  if (controlConn != nullptr) controlConn->lastActivity = lastActivity;
}

char* DataConnection::ReceiveBuffer() {
  // An image store needs no room for converted bytes.
  const std::size_t wanted =
      asciiMode ? 2 * server::kReceiveBlockBytes + 1 : server::kReceiveBlockBytes;
  if (receiveBufferBytes < wanted) {
    receiveBuffer.reset(new (std::nothrow) char[wanted]);
    receiveBufferBytes = receiveBuffer == nullptr ? 0 : wanted;
  }
  return receiveBuffer.get();
}

char* DataConnection::SendBuffer() {
  if (sendBuffer == nullptr) sendBuffer.reset(new (std::nothrow) char[server::kTransferBlockBytes]);
  return sendBuffer.get();
}

const std::string& DataConnection::ReceivePath() const {
  return store.IsActive() ? store.WritePath() : transferPath;
}

void DataConnection::PostFurtherSend() { PostWriteNotification(); }

bool DataConnection::IsControlPeer(const std::string& address) {
  std::string peerAddress;
  winsock::u_short peerPort = 0;
  if (controlConn == nullptr || !controlConn->GetPeerName(peerAddress, peerPort)) return false;
  return peerAddress == address;
}

void DataConnection::AcceptClient() {
  // The connection takes the listening socket's place and keeps the notifications chosen
  // last; one from someone other than the client is turned away, and the port keeps
  // waiting for the client.
  const net::AcceptOutcome outcome =
      AcceptInPlaceIf([this](const std::string& fromAddress) { return IsControlPeer(fromAddress); });
  if (outcome == net::AcceptOutcome::Taken) {
    isListening = false;
    StartDataProtection(*this);  // only once a transfer is attached
    return;
  }
  // With no descriptor or memory to spare the client's connection cannot be taken, and
  // the listener would report it again at once, for ever: the data connection fails
  // now. Any other failure means nothing was waiting after all.
  if (outcome == net::AcceptOutcome::Failed && net::IsOutOfResources(net::LastError())) GiveUpListening();
}

void DataConnection::GiveUpListening() {
  // A transfer that waits for the client is refused as a failed connect is; a port
  // that no command uses yet goes quietly, so no reply answers a command never sent.
  controlConn->dataChannel.passiveMode = false;
  if (direction.has_value()) {
    FailConnect();
    return;
  }
  DropIdleDataConnection(*controlConn);
}

void DataConnection::OnAccept(int /*error*/) {
  if (IsEnding()) return;
  if (!HasOpenSocket()) {
    End();
    return;
  }
  if (!isListening || !HasLibrary()) return;
  AcceptClient();
}

void DataConnection::FailConnect() {
  CFtpConnection& control = *controlConn;
  // No transfer took place: the client may give its commands again.
  control.login.userState = FtpStateConnected;
  if (control.user != nullptr) {
    (void)control.user->put_State(FtpStateConnected);
    (void)control.user->put_CurrentFilename(nullptr);
  }
  End();  // a listing file goes with it
  (void)control.SendReply(FtpReplyCANNOTOPENCONNECTION);
}

void DataConnection::OnConnect(int error) {
  if (IsEnding()) return;
  if (!HasOpenSocket()) {
    End();
    return;
  }
  if (error != 0) {
    FailConnect();
    return;
  }
  (void)controlConn->SendReply(FtpReplyOPENASCIICONNECTION, kActiveOpenArgument);
  // The host may have ended either connection, or this transfer, inside the reply's Debug.
  if (IsEnding()) return;
  transferOk = true;
  StartDataProtection(*this);
}

void DataConnection::OnSend(int /*error*/) {
  if (IsEnding()) return;
  if (!HasOpenSocket()) {
    End();
    return;
  }
  // Until the client has connected there is nothing to send to, and an empty file
  // must not end the transfer before its connection was even taken.
  if (isListening) return;
  // A protected transfer waits for its handshake, and its session is checked first,
  // also for a store, whose first write notification follows the handshake.
  if (PassDataProtection(*this) != DataGate::Open) return;
  if (!IsSendingData()) return;
  if (asciiMode) {
    SendFileAscii(*this);
  } else {
    SendFileImage(*this);
  }
}

void DataConnection::OnReceive(int /*error*/) {
  if (IsEnding()) return;
  if (!HasOpenSocket()) {
    End();
    return;
  }
  StampActivity();
  const DataGate gate = PassDataProtection(*this);
  if (gate == DataGate::Closed) return;
  // Bytes a client sends against a protected download prove nothing about it.
  if (gate == DataGate::Open && !(IsSendingData() && Tls() != nullptr)) transferOk = true;
  if (gate == DataGate::Open && IsReceivingData()) {
    if (asciiMode) {
      ReceiveFileAscii(*this);
    } else {
      ReceiveFileImage(*this);
    }
    return;
  }
  // Bytes no transfer wants are dropped: left unread they would hold back the close
  // notification, which waits until every received byte has been read.
  char dropped[kDropBytes];
  (void)Receive(dropped, kDropBytes, 0);
}

void DataConnection::OnClose(int error) {
  if (IsEnding()) return;
  if (error != 0) isBrokenOff = true;
  if (controlConn == nullptr) {
    End();
    return;
  }
  // A client that gives up a prepared connection (it closes it after a refused STOR or
  // RETR) gets no closing reply: one would answer a command it never sent.
  if (!direction.has_value()) {
    DropIdleDataConnection(*controlConn);
    return;
  }
  SettleProtectionOnClose(*this);
  // Every received byte has been read before the close comes, so a CR still held ended
  // the stream.
  if (IsReceivingData() && asciiMode && error == 0 && !FinishReceiveAscii(*this)) {
    transferOk = false;
  }
  FinishTransfer(*controlConn, transferOk);
}

}  // namespace ondrel::transfer
