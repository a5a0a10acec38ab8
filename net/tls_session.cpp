// net/tls_session.cpp: the steps of a TlsSession and the transport beneath it, a library
// BIO whose reads and writes are the socket library's recv and send on the session's
// handle (early bytes first). A would-block of the library becomes the BIO's retry, which
// the TLS library reports as wanting a read or a write; any other failure is kept as the
// connection's end. The library's error queue is emptied around every call, so one
// connection's failure never shows in another's. Host thread only.
#include "net/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "net/socket_library.h"
#include "net/tls_context.h"
#include "net/tls_session_origin.h"

namespace ondrel::net {

// The BIO's method table, made once per process and never freed (the library keeps no
// copy of it), and the callbacks it names.
struct TlsSocketBio {
  static BIO_METHOD* Method();
  static int Read(BIO* bio, char* buffer, std::size_t length, std::size_t* readBytes);
  static int Write(BIO* bio, const char* buffer, std::size_t length, std::size_t* written);
  static long Control(BIO* bio, int command, long number, void* pointer);
};

BIO_METHOD* TlsSocketBio::Method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ondrel socket");
    if (made == nullptr) return made;
    BIO_meth_set_read_ex(made, &TlsSocketBio::Read);
    BIO_meth_set_write_ex(made, &TlsSocketBio::Write);
    BIO_meth_set_ctrl(made, &TlsSocketBio::Control);
    return made;
  }();
  return method;
}

int TlsSocketBio::Read(BIO* bio, char* buffer, std::size_t length, std::size_t* readBytes) {
  auto* const session = static_cast<TlsSession*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *readBytes = 0;
  if (session->earlyTaken_ < session->earlyBytes_.size()) {
    const std::size_t copied = std::min(length, session->earlyBytes_.size() - session->earlyTaken_);
    std::memcpy(buffer, session->earlyBytes_.data() + session->earlyTaken_, copied);
    session->earlyTaken_ += copied;
    if (session->earlyTaken_ == session->earlyBytes_.size()) {
      session->earlyBytes_.clear();
      session->earlyBytes_.shrink_to_fit();
      session->earlyTaken_ = 0;
    }
    *readBytes = copied;
    return 1;
  }
  const int asked = static_cast<int>(std::min<std::size_t>(length, INT_MAX));
  const int received =
      SocketLibrary::Process().EntryPoints().recv(session->socket_, buffer, asked, 0);
  if (received > 0) {
    *readBytes = static_cast<std::size_t>(received);
    return 1;
  }
  if (received == 0) {
    session->sawEndOfStream_ = true;
    return 0;
  }
  const int error = LastError();
  if (error == winsock::WSAEWOULDBLOCK) {
    BIO_set_retry_read(bio);
  } else {
    session->networkError_ = error;
  }
  return 0;
}

int TlsSocketBio::Write(BIO* bio, const char* buffer, std::size_t length, std::size_t* written) {
  auto* const session = static_cast<TlsSession*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *written = 0;
  const int offered = static_cast<int>(std::min<std::size_t>(length, INT_MAX));
  const int sent =
      SocketLibrary::Process().EntryPoints().send(session->socket_, buffer, offered, 0);
  if (sent >= 0) {
    *written = static_cast<std::size_t>(sent);
    return 1;
  }
  const int error = LastError();
  if (error == winsock::WSAEWOULDBLOCK) {
    BIO_set_retry_write(bio);
  } else {
    session->networkError_ = error;
  }
  return 0;
}

long TlsSocketBio::Control(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  // Sends leave at once, so a flush has nothing to do; nothing else is offered.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

std::unique_ptr<TlsSession> TlsSession::Accept(const TlsContext& context, winsock::SOCKET socket,
                                               std::string_view earlyBytes) {
  BIO_METHOD* const method = TlsSocketBio::Method();
  if (method == nullptr) return nullptr;
  std::unique_ptr<TlsSession> session(new (std::nothrow) TlsSession());
  if (session == nullptr) return nullptr;
  try {
    session->earlyBytes_.assign(earlyBytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  session->socket_ = socket;
  ERR_clear_error();
  session->ssl_ = SSL_new(context.Handle());
  BIO* const transport = session->ssl_ == nullptr ? nullptr : BIO_new(method);
  if (transport == nullptr) {
    ERR_clear_error();
    return nullptr;  // the destructor frees the connection
  }
  BIO_set_data(transport, session.get());
  BIO_set_init(transport, 1);
  // The connection owns the transport from here on, for reading and writing alike.
  SSL_set_bio(session->ssl_, transport, transport);
  SSL_set_accept_state(session->ssl_);
  return session;
}

TlsSession::~TlsSession() {
  SSL_free(ssl_);
  ERR_clear_error();
}

TlsStep TlsSession::Classify(int result) {
  const int reason = SSL_get_error(ssl_, result);
  ERR_clear_error();
  switch (reason) {
    case SSL_ERROR_WANT_READ:
      return TlsStep::WantsRead;
    case SSL_ERROR_WANT_WRITE:
      return TlsStep::WantsWrite;
    case SSL_ERROR_ZERO_RETURN:
      hasEnded_ = true;
      endError_ = 0;
      return TlsStep::Ended;
    default:
      // A network failure names itself; an end of stream without close_notify reads as
      // the network's orderly end; anything else is the peer's protocol error.
      hasFailed_ = true;
      endError_ = networkError_ != 0 ? networkError_
                  : sawEndOfStream_  ? 0
                                     : winsock::WSAECONNABORTED;
      return TlsStep::Failed;
  }
}

TlsStep TlsSession::Handshake() {
  if (isEstablished_) return TlsStep::Done;
  if (HasEnded()) return EndStep();
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result != 1) return Classify(result);
  isEstablished_ = true;
  MarkSessionOrigin(ssl_);
  return TlsStep::Done;
}

TlsTransfer TlsSession::Read(char* buffer, int length) {
  TlsTransfer transfer;
  if (HasEnded()) {
    transfer.stop = EndStep();
    return transfer;
  }
  // Each round takes at least one byte or stops; one record at most per round.
  while (transfer.bytes < length) {
    ERR_clear_error();
    std::size_t got = 0;
    const int result = SSL_read_ex(ssl_, buffer + transfer.bytes,
                                   static_cast<std::size_t>(length - transfer.bytes), &got);
    if (result != 1) {
      transfer.stop = Classify(result);
      if (transfer.stop == TlsStep::WantsWrite) isReadWaitingForWrite_ = true;
      return transfer;
    }
    transfer.bytes += static_cast<int>(got);
  }
  return transfer;
}

TlsTransfer TlsSession::Write(const char* buffer, int length) {
  TlsTransfer transfer;
  if (HasEnded()) {
    transfer.stop = EndStep();
    return transfer;
  }
  // Partial writes are on: each round sends one record, at least one byte, or stops.
  while (transfer.bytes < length) {
    ERR_clear_error();
    std::size_t sent = 0;
    const int result = SSL_write_ex(ssl_, buffer + transfer.bytes,
                                    static_cast<std::size_t>(length - transfer.bytes), &sent);
    if (result != 1) {
      transfer.stop = Classify(result);
      if (transfer.stop == TlsStep::WantsRead) isWriteWaitingForRead_ = true;
      return transfer;
    }
    transfer.bytes += static_cast<int>(sent);
  }
  return transfer;
}

void TlsSession::Shutdown() {
  if (!isEstablished_ || hasFailed_ || isShutdownSent_) return;
  isShutdownSent_ = true;
  ERR_clear_error();
  // The result does not matter: the socket closes next, whether the alert left or not.
  (void)SSL_shutdown(ssl_);
  ERR_clear_error();
}

bool TlsSession::HasBufferedBytes() const {
  return earlyTaken_ < earlyBytes_.size() || (ssl_ != nullptr && SSL_has_pending(ssl_) == 1);
}

bool TlsSession::HasResumedSessionOf(const TlsSession& original) const {
  if (!isEstablished_ || !original.isEstablished_) return false;
  return net::HasResumedSessionOf(ssl_, original.ssl_);
}

bool TlsSession::IsResumed() const { return isEstablished_ && SSL_session_reused(ssl_) == 1; }

std::string TlsSession::ProtocolName() const {
  return ssl_ == nullptr ? std::string() : SSL_get_version(ssl_);
}

}  // namespace ondrel::net
