// protocol/ftp_connection.cpp: making and ending connections, and the control role's
// socket notifications. End closes the socket and drops the connection's window before
// it fires UserLogout, so no notification reaches a connection that has ended, even when
// the host pumps; the closing list frees the object once the dispatch has returned.
#include "protocol/ftp_connection.h"

#include <new>
#include <utility>

#include "net/socket_library.h"
#include "platform/msgloop/message_loop.h"
#include "platform/shelllink/link_name.h"
#include "server/event_arguments.h"
#include "server/limits.h"
#include "server/server_engine.h"

namespace ondrel::protocol {
namespace {

constexpr long kControlEvents = winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE;

com::ComPtr<IFtpUser> CreateUserObject() {
  com::ComPtr<IFtpUser> made;
  if (FAILED(CoCreateInstance(CLSID_CFtpUser, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpUser, made.PutVoid()))) {
    made = nullptr;
  }
  return made;
}

}  // namespace

server::ControlConnection* ConnectionMaker::Make(server::ServerEngine& engine,
                                                server::CFtpListenSocket& listener) const {
  auto* connection = new (std::nothrow) CFtpConnection(engine, wiring_, CFtpConnection::Role::Control);
  if (connection == nullptr) {
    // Out of memory before the accept: the client still waits, and the engine tries again.
    net::SetLastError(winsock::WSAENOBUFS);
    return nullptr;
  }
  // The pending client is taken off the listener even when set-up failed, so that the
  // listener keeps reporting the clients behind it; ending closes it again. It is
  // accepted straight into the object, which holds no descriptor before.
  const bool isAccepted = connection->Accept(listener, nullptr, nullptr);
  const int acceptError = isAccepted ? 0 : net::LastError();
  if (!connection->HasUser() || !isAccepted || !connection->SelectEvents(kControlEvents)) {
    connection->End();
    net::SetLastError(acceptError);  // the engine tells a full descriptor table by it
    return nullptr;
  }
  // Replies are small and often follow one another (150, then 226 as soon as the data
  // is out): without this each waits for the client's delayed acknowledgement.
  (void)connection->SetNoDelay();
  // Implicit TLS: the client's first bytes are its ClientHello, and the greeting waits
  // for the handshake like any reply.
  if (engine.activeTlsMode == 3 && !connection->StartControlTls(true)) {
    connection->End();
    net::SetLastError(winsock::WSAENOBUFS);
    return nullptr;
  }
  return connection;
}

CFtpConnection::CFtpConnection(server::ServerEngine& owner, const ConnectionWiring& connectionWiring,
                               Role role, CFtpConnection* control,
                               net::StartupBlock* lentStartupBlock)
    : CNSocket(winsock::kModuleName, lentStartupBlock != nullptr ? lentStartupBlock : startupBlock.get()),
      engine(owner),
      wiring(connectionWiring) {
  if (role == Role::Data) {
    dataConn = this;
    controlConn = control;
  } else {
    controlConn = this;
    user = CreateUserObject();
    if (user != nullptr) {
      liveId = server::LiveConnectionList::Current().Add(this, user.Get());
      (void)user->put_State(login.userState);
    }
  }
  lastActivity = msgloop::GetTickCount();
  // The socket base has read its start-up information; the block is not used again.
  startupBlock.reset();
}

CFtpConnection::~CFtpConnection() = default;

server::EngineEvents* CFtpConnection::EventChannel() const {
  server::EngineEvents* const channel = engine.events;
  return channel != nullptr && channel->HasChannel() ? channel : nullptr;
}

void CFtpConnection::End() {
  if (!BeginEnding()) return;
  if (IsControlRole()) {
    if (dataConn != nullptr) dataConn->End();
    dataChannel.dataStartupBlock.reset();
  } else if (IsDataRole() && controlConn != nullptr && controlConn->dataConn == this) {
    controlConn->dataConn = nullptr;
  }
  CloseAndDetach();
  ReleaseOnEnd();
  replies.outputQueue.Clear();
  if (!IsControlRole()) return;
  server::LiveConnectionList& live = server::LiveConnectionList::Current();
  if (live.Find(liveId) == nullptr) return;
  live.Remove(liveId);
  server::EngineEvents* const channel = EventChannel();
  if (IsLoggedIn() && channel != nullptr) channel->FireUserLogout(user.Get());
}

void CFtpConnection::Kill() { End(); }

void CFtpConnection::AbortTransfer() {
  if (dataConn == nullptr || wiring.services.abortTransfer == nullptr) return;
  wiring.services.abortTransfer(*this);
}

bool CFtpConnection::IsPlantingLink(std::string_view name, std::string_view localPath) const {
  return engine.ResolveLinks == Always &&
         (shelllink::IsLinkFileName(name) || shelllink::IsLinkFileName(localPath));
}

std::optional<std::string> CFtpConnection::RealDirectory(std::string_view clientPath) {
  std::optional<MappedPath> mapped = MapPath(clientPath, false);
  if (!mapped.has_value()) return std::nullopt;
  return std::move(mapped->localPath);
}

std::optional<MappedPath> CFtpConnection::MapPath(std::string_view clientPath, bool withRoot) {
  if (wiring.services.mapPath == nullptr) return std::nullopt;
  return wiring.services.mapPath(*this, clientPath, withRoot);
}

bool CFtpConnection::HasOpenSocket() const { return SocketHandle() != winsock::INVALID_SOCKET; }

std::optional<std::uint32_t> CFtpConnection::LastActivity() const { return lastActivity; }

std::int32_t CFtpConnection::Protection() const {
  if (!security.isControlProtected) return 0;
  return security.protectsData ? 2 : 1;
}

bool CFtpConnection::StartControlTls(bool isImplicit) {
  if (engine.tlsContext == nullptr || !StartServerTls(*engine.tlsContext)) return false;
  security.isControlProtected = true;
  if (isImplicit) security.protectsData = true;
  return true;
}

void CFtpConnection::StartPendingTls() {
  if (StartControlTls(false)) {
    security.isTlsStartPending = false;
    return;
  }
  // The client now speaks TLS and no plain reply could reach it: the connection ends.
  // The start stays pending, so nothing is read as a command meanwhile.
  RequestCloseOnce();
}

void CFtpConnection::OnReceive(int /*error*/) {
  if (IsEnding() || !IsControlRole()) return;
  if (!HasOpenSocket()) {
    End();
    return;
  }
  lastActivity = msgloop::GetTickCount();
  if (isClosePending) {
    DrainInput();
    return;
  }
  // After AUTH the next bytes are TLS, left in the socket's buffer for TLS to read.
  if (security.isTlsStartPending) return;
  if (isReadingLine) {
    // A host pumped messages inside an event of the line being interpreted; the next
    // line waits for that one to finish, so replies keep the order of the lines.
    isReadWaiting = true;
    return;
  }
  if (isReadPaused || IsOutputOverLimit()) {
    // The client is not reading its replies: its lines wait, in the line buffer and the
    // socket's, until the queue drains; the write that drains it posts the next read.
    isReadPaused = true;
    return;
  }
  try {
    ReadCommandLine();
  } catch (const std::bad_alloc&) {
    // Out of memory inside the interpreter: the line is lost; the connection, which may
    // already be gone, is not touched again.
  }
}

void CFtpConnection::OnSend(int /*error*/) {
  if (IsEnding() || !IsControlRole()) return;
  if (!HasOpenSocket()) {
    End();
    return;
  }
  replies.canSend = true;
  FlushOutput();
}

void CFtpConnection::OnClose(int /*error*/) {
  if (IsEnding() || !IsControlRole()) return;
  if (!isClosePending && !isReadingLine && HasOpenSocket() && HasCompleteLine()) {
    // Lines that arrived with the close are still answered, one per notification,
    // before the close is taken. A close inside a line's event is taken at once. While
    // the reader is paused the close waits with the lines, without circling meanwhile.
    if (isReadPaused) {
      isCloseDeferred = true;
      return;
    }
    RequestFurtherRead();
    RequestClose();
    return;
  }
  if (dataConn != nullptr && wiring.services.closeTransfer != nullptr) {
    // A transfer the client left behind ends as failed, and the host hears of it.
    wiring.services.closeTransfer(*this);
    if (IsEnding()) return;
  }
  End();
}

}  // namespace ondrel::protocol
