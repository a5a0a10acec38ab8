// transfer/data_protection.cpp: TLS on data connections: the required mode's refusal,
// the TLS start once a data connection and its transfer are both there, the session
// check between the handshake and the first byte of the transfer, and how a protected
// data connection's end counts. The control connection's TLS session is the one a data
// session must resume; the engine's TlsRequireSessionReuse 0 lets any session through.
#include "transfer/data_protection.h"

#include "net/socket_library.h"
#include "net/tls_context.h"
#include "net/tls_session.h"
#include "platform/winsock/winsock.h"
#include "server/server_engine.h"
#include "transfer/data_connection.h"

namespace ondrel::transfer {
namespace {

using protocol::CFtpConnection;

// TlsMode 2: every data connection must be protected.
constexpr std::int32_t kTlsModeRequired = 2;

bool IsDataSessionAccepted(const DataConnection& data) {
  const CFtpConnection* const control = data.controlConn;
  const net::TlsSession* const dataTls = data.Tls();
  const bool isReuseRequired = data.engine.TlsRequireSessionReuse == 1;
  if (dataTls == nullptr) return false;
  // A control connection without TLS has no session to resume: only a data connection
  // the engine does not ask to prove itself can go through then.
  if (control == nullptr || control->Tls() == nullptr) return !isReuseRequired;
  return net::AcceptsDataSession(*dataTls, *control->Tls(), isReuseRequired);
}

// The session check, made once per data connection: true when the session passed (now
// or before); false, the transfer failed with the session refusal as its reply, when not.
bool AcceptDataSessionOnce(DataConnection& data) {
  if (data.isDataSessionAccepted) return true;
  if (IsDataSessionAccepted(data)) {
    data.isDataSessionAccepted = true;
    return true;
  }
  data.closingReply = kSessionNotReusedReply;
  data.transferOk = false;
  return false;
}

}  // namespace

bool RefusesUnprotectedTransfer(const CFtpConnection& connection, protocol::ReplyBuffer& reply) {
  if (connection.engine.activeTlsMode != kTlsModeRequired || connection.security.protectsData) {
    return false;
  }
  reply.Assign(kUnprotectedDataReply);
  return true;
}

void StartDataProtection(DataConnection& data) {
  if (!data.isProtected || data.Tls() != nullptr || data.isProtectionFailed ||
      !data.direction.has_value()) {
    return;
  }
  const net::TlsContext* const context = data.engine.tlsContext.get();
  if (context != nullptr && data.StartServerTls(*context)) return;
  // Without TLS the transfer must not run in clear; its end is left to the close
  // notification, never to the command or notification that got here.
  data.isProtectionFailed = true;
  data.transferOk = false;
  data.RequestClose();
}

DataGate PassDataProtection(DataConnection& data) {
  if (data.isProtectionFailed) return DataGate::Waiting;  // the queued close ends it
  if (!data.isProtected || data.isDataSessionAccepted) return DataGate::Open;
  // A protected transfer moves nothing in clear: not before its TLS has started either.
  if (data.Tls() == nullptr || !data.Tls()->IsEstablished()) return DataGate::Waiting;
  if (AcceptDataSessionOnce(data)) return DataGate::Open;
  data.EndTransfer();
  return DataGate::Closed;
}

void SettleProtectionOnClose(DataConnection& data) {
  const net::TlsSession* const tls = data.Tls();
  // A failed handshake, one that never finished, or a protected transfer whose TLS never
  // started: nothing moved, and the transfer has not succeeded.
  const bool isHandshakeFailed =
      data.isProtectionFailed || (tls == nullptr ? data.isProtected && data.direction.has_value()
                                                 : !tls->IsEstablished());
  if (isHandshakeFailed) {
    data.transferOk = false;
    data.closingReply = kDataHandshakeFailedReply;
    return;
  }
  if (tls == nullptr) return;
  // A client that closed straight after its handshake (an empty store) never met the
  // pumps' gate: its session is checked here, before anything counts.
  if (!AcceptDataSessionOnce(data)) return;
  if (data.IsReceivingData() && !tls->HasEndedCleanly()) data.isBrokenOff = true;
}

}  // namespace ondrel::transfer
