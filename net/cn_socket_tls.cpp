// net/cn_socket_tls.cpp: CNSocket with TLS on: starting it, and the receive, send and
// write-notification paths that the plain ones hand over to while tlsSession is set. The
// notifications stay the owner's: a read notification drives the handshake or brings
// decrypted bytes into the receive buffer, a write notification finishes what TLS waits
// to send, and an end that TLS sees becomes the one deferred close. Owners never meet a
// TLS record, and a plain socket never reaches this file. Host thread only; nothing here
// calls a notification directly except through the dispatcher's own path.
#include "net/cn_socket.h"

#include <string_view>

#include "net/net_limits.h"
#include "net/socket_library.h"
#include "net/socket_messages.h"
#include "net/tls_context.h"
#include "net/tls_session.h"

namespace ondrel::net {

bool CNSocket::StartServerTls(const TlsContext& context) {
  if (!CheckLibrary()) return false;
  if (socketHandle == winsock::INVALID_SOCKET || tlsSession != nullptr) {
    SetLastError(winsock::WSAEINVAL);
    return false;
  }
  const std::string_view earlyBytes(recvReadPos,
                                    recvCount > 0 ? static_cast<std::size_t>(recvCount) : 0);
  tlsSession = TlsSession::Accept(context, socketHandle, earlyBytes);
  if (tlsSession == nullptr) {
    SetLastError(winsock::WSAENOBUFS);
    return false;
  }
  // A handshake flight leaves as several small sends; waiting for the acknowledgement of
  // the first would hold each handshake for the peer's delayed acknowledgement.
  (void)SetNoDelay();
  if (earlyBytes.empty()) return true;
  // The client spoke first; its bytes are no longer the owner's to read, and no read
  // notification will announce them again.
  recvCount = 0;
  ReleaseEmptyReceiveStorage();
  PostReadNotification();
  // A close that waited for those bytes now comes behind the handshake's turn.
  PostAwaitedClose();
  return true;
}

int CNSocket::ReceiveThroughTls(char* buffer, int length) {
  if (!tlsSession->IsEstablished()) {
    const TlsStep step = tlsSession->Handshake();
    PostTlsEnd();
    if (step != TlsStep::Done) return 0;
    PostWriteNotification();
  }
  const TlsTransfer transfer = tlsSession->Read(buffer, length);
  PostTlsEnd();
  // A full buffer may leave decrypted or read-ahead bytes inside TLS that no read
  // notification will announce; a stop for want of bytes leaves that to the network.
  if (transfer.stop == TlsStep::Done && tlsSession->HasBufferedBytes()) recvPending = true;
  if (tlsSession->TakeWriteWaitingForRead()) PostWriteNotification();
  return transfer.bytes;
}

int CNSocket::SendThroughTls(const char* buffer, int length) {
  if (length < 0 || (buffer == nullptr && length > 0)) {
    SetLastError(winsock::WSAEFAULT);
    return winsock::SOCKET_ERROR;
  }
  if (tlsSession->HasEnded()) {
    SetLastError(tlsSession->EndError() != 0 ? tlsSession->EndError() : winsock::WSAESHUTDOWN);
    return winsock::SOCKET_ERROR;
  }
  // Until the handshake completes nothing can be sent; its end brings a write notification.
  if (!tlsSession->IsEstablished()) {
    SetLastError(winsock::WSAEWOULDBLOCK);
    return winsock::SOCKET_ERROR;
  }
  if (length == 0) return 0;
  const TlsTransfer transfer =
      tlsSession->Write(buffer, length < kTlsSendChunkBytes ? length : kTlsSendChunkBytes);
  if (transfer.bytes > 0) return transfer.bytes;
  switch (transfer.stop) {
    case TlsStep::WantsRead:
    case TlsStep::WantsWrite:
      // A write stopped for the network has armed the write notification in the library;
      // one stopped for a read is told on the next read notification.
      SetLastError(winsock::WSAEWOULDBLOCK);
      break;
    default:
      SetLastError(tlsSession->EndError() != 0 ? tlsSession->EndError() : winsock::WSAECONNABORTED);
      break;
  }
  return winsock::SOCKET_ERROR;
}

bool CNSocket::ResumeTlsOnWrite() {
  if (!tlsSession->IsEstablished()) {
    const TlsStep step = tlsSession->Handshake();
    PostTlsEnd();
    if (step != TlsStep::Done) return false;
    AfterTlsHandshake();
    return true;
  }
  if (tlsSession->TakeReadWaitingForWrite()) {
    recvPending = true;
    if (recvCount == 0) FillReceiveBuffer();
    if (recvCount > 0) msgloop::PostMessage(notifyWindow, WM_SOCKET_MORE_DATA, 0, 0);
  }
  return true;
}

void CNSocket::AfterTlsHandshake() {
  // The client's first records may have come with its last handshake message and now
  // wait inside TLS, where no read notification would announce them.
  if (tlsSession->HasBufferedBytes()) PostReadNotification();
}

void CNSocket::PostTlsEnd() {
  if (!tlsSession->HasEnded() || !tlsSession->TakeEndNotice()) return;
  msgloop::PostMessage(notifyWindow, WM_SOCKET_CLOSE, 0, tlsSession->EndError());
}

void CNSocket::PostReadNotification() { PostNetworkEvent(winsock::FD_READ); }

}  // namespace ondrel::net
