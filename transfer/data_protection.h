// transfer/data_protection.h: TLS on data connections. A control connection that asked
// for protected data (PROT P, or implicit TLS from the start) gets data connections that
// run TLS as the server end from their first byte, whether the client connects (passive)
// or the server does (active); a transfer moves nothing until the handshake is complete
// and the data session has proved it belongs to the control connection by resuming its
// session (unless the engine lets that check go). Required mode refuses a transfer that
// would run in clear. The data connection's notifications call these steps
// (data_connection.cpp); nothing here sends a byte of the transfer. Host thread only.
#pragma once

#include <string_view>

#include "protocol/ftp_connection.h"
#include "protocol/reply_buffer.h"

namespace ondrel::transfer {

class DataConnection;

// The reply of a transfer command in required mode before PROT P.
inline constexpr std::string_view kUnprotectedDataReply =
    "521 Data connections must be protected: give PROT P first.\r\n";
// The closing reply of a protected transfer whose data connection's TLS session did not
// resume the control connection's (a connection of someone else, or a client that
// cannot resume while the engine requires it).
inline constexpr std::string_view kSessionNotReusedReply =
    "522 Data connection refused: its TLS session must resume the control connection's.\r\n";
// The closing reply of a protected transfer whose data connection ended or failed before
// its TLS handshake was complete, or on which TLS could not be started.
inline constexpr std::string_view kDataHandshakeFailedReply =
    "425 Can't build data connection: TLS negotiation failed.\r\n";

// What a transfer may do with its data connection now.
enum class DataGate {
  Open,     // plain, or protected with an accepted TLS session: bytes may move
  Waiting,  // the TLS handshake is still running: the next notification asks again
  Closed,   // the data session was refused: the transfer has ended (touch nothing more)
};

// Required mode (engine TlsMode 2) with PROT P not given: fills reply with the 521 and
// says true, for a transfer command to answer with before the host's event and before
// any data connection is used (the prepared one stays for a later try).
[[nodiscard]] bool RefusesUnprotectedTransfer(const protocol::CFtpConnection& connection,
                                              protocol::ReplyBuffer& reply);

// Starts TLS on data's connected socket when its control connection protects data and
// TLS is not on yet. Call once the socket is connected and a transfer is attached,
// whichever comes last, so that the choice follows the PROT in force for the transfer.
// A TLS start that fails marks the transfer failed and queues the close, which ends it
// with kDataHandshakeFailedReply; it never ends the transfer inside the call.
void StartDataProtection(DataConnection& data);

// The gate of every pump notification: Open for a plain data connection; for a
// protected one, Waiting until the handshake is complete, then the session check once:
// accepted gives Open from then on, refused ends the transfer (Closed) with
// kSessionNotReusedReply.
[[nodiscard]] DataGate PassDataProtection(DataConnection& data);

// At the close of a protected data connection: whether the transfer may still count as
// a success, and if not, the closing reply it ends with (none: the usual one). A close
// before the handshake completed fails with kDataHandshakeFailedReply; a store whose
// TLS stream ended without the closing alert counts as broken off (its data may have
// been cut short by a forged end of the connection), as one ended by a reset does.
void SettleProtectionOnClose(DataConnection& data);

}  // namespace ondrel::transfer
