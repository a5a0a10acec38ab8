// net/tls_session.h: TlsSession, the server end of one TLS connection over a socket of the
// socket library. Its bytes travel through the library's own recv and send on the socket
// handle, so the library's event rules hold unchanged: a recv re-enables the read
// notification and a send that would block arms the write notification. It never waits:
// every step reports what it is waiting for. A CNSocket owns one while TLS is on
// (net/cn_socket.h, StartServerTls) and maps its steps onto its notifications; nothing
// else drives it. Host thread only; no step reaches the host or pumps messages.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/winsock/winsock.h"

struct ssl_st;

namespace ondrel::net {

class TlsContext;

// Why a step stopped.
enum class TlsStep {
  Done,        // it did all it was asked
  WantsRead,   // it waits for bytes from the network (the read notification)
  WantsWrite,  // it waits for room in the network (the write notification)
  Ended,       // the peer closed the TLS connection in order (close_notify)
  Failed,      // a protocol error, an abrupt end or a network error; see EndError
};

// What a read or write moved before it stopped, and why it stopped.
struct TlsTransfer {
  int bytes = 0;
  TlsStep stop = TlsStep::Done;
};

class TlsSession {
 public:
  // The server end on socket, whose first bytes earlyBytes already were (received
  // before TLS began). Null when the library has no memory for it.
  static std::unique_ptr<TlsSession> Accept(const TlsContext& context, winsock::SOCKET socket,
                                            std::string_view earlyBytes);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Takes the handshake as far as the network allows: Done once it is complete (and at
  // once afterwards), else what it waits for, Ended or Failed.
  TlsStep Handshake();
  // Decrypted bytes into buffer, as many as are ready up to length. Only once established.
  TlsTransfer Read(char* buffer, int length);
  // Encrypts and sends bytes of buffer, in records, until all of length went or the
  // network is full. A stop with WantsWrite holds a record that the next Write finishes:
  // that call must offer the same bytes again, at least as many (as every owner's resend
  // of "the rest" does). Only once established.
  TlsTransfer Write(const char* buffer, int length);
  // Sends the closing alert once, as far as the network takes it at once, and only on an
  // established connection that has not failed. Never waits.
  void Shutdown();

  bool IsEstablished() const { return isEstablished_; }
  bool HasEnded() const { return hasEnded_ || hasFailed_; }
  // Whether the peer ended with close_notify (an abrupt end may have cut the data short).
  bool HasEndedCleanly() const { return hasEnded_; }
  // The socket library's error number that ends the connection: the library's own for a
  // network failure (a reset), WSAECONNABORTED for a protocol error, 0 for an orderly end
  // or an end of stream.
  int EndError() const { return endError_; }
  // Whether bytes wait inside TLS that no read notification would announce: decrypted
  // bytes, bytes of records read ahead, or early bytes not yet taken.
  bool HasBufferedBytes() const;

  // A read stopped because TLS had to send first; true once per such stop.
  bool TakeReadWaitingForWrite() { return Take(isReadWaitingForWrite_); }
  // A write stopped because TLS had to receive first; true once per such stop.
  bool TakeWriteWaitingForRead() { return Take(isWriteWaitingForRead_); }
  // True the first time only: the end of this connection is told to the owner once,
  // whether TLS or the network saw it first.
  bool TakeEndNotice() { return !Take(isEndNoticeTaken_, true); }

  // Whether this connection resumed a session that began on original's full handshake
  // (only original's client holds it): how a data connection proves it belongs to its
  // control connection.
  bool HasResumedSessionOf(const TlsSession& original) const;
  // Whether this connection resumed an earlier session at all.
  bool IsResumed() const;
  // The protocol version in use ("TLSv1.3"), for logs.
  std::string ProtocolName() const;

 private:
  TlsSession() = default;
  friend struct TlsSocketBio;

  // Sets flag to after and says what it was.
  static bool Take(bool& flag, bool after = false) {
    const bool was = flag;
    flag = after;
    return was;
  }
  // The step a library call's result stands for, recording an end.
  TlsStep Classify(int result);
  // What a step on an ended session answers: how it ended.
  TlsStep EndStep() const { return hasFailed_ ? TlsStep::Failed : TlsStep::Ended; }

  ssl_st* ssl_ = nullptr;
  winsock::SOCKET socket_ = winsock::INVALID_SOCKET;
  // Bytes received before TLS began, read by the library before the network.
  std::string earlyBytes_;
  std::size_t earlyTaken_ = 0;
  bool isEstablished_ = false;
  bool hasEnded_ = false;   // close_notify arrived
  bool hasFailed_ = false;  // no further TLS operation may run, not even the closing alert
  bool isShutdownSent_ = false;
  bool isReadWaitingForWrite_ = false;
  bool isWriteWaitingForRead_ = false;
  bool isEndNoticeTaken_ = false;
  bool sawEndOfStream_ = false;  // a recv brought the network's end of stream
  int networkError_ = 0;         // the last recv or send failure other than a would-block
  int endError_ = 0;
};

// Whether a data connection's TLS session may carry control's transfers: it must have
// resumed control's session unless isReuseRequired is off (for clients that cannot resume).
inline bool AcceptsDataSession(const TlsSession& data, const TlsSession& control,
                               bool isReuseRequired) {
  return !isReuseRequired || data.HasResumedSessionOf(control);
}

}  // namespace ondrel::net
