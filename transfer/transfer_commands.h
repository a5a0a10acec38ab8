// transfer/transfer_commands.h: the commands of the transfer layer, which the layer that
// assembles the server binds to their codes (protocol/commands.def). PASV and PORT
// prepare the data connection of the next transfer (passive_active_commands.cpp); TYPE,
// REST and ABOR set the mode, the restart offset or end the running transfer
// (transfer_mode_commands.cpp); RETR, STOR and APPE ask the host and attach a transfer
// (transfer_commands.cpp). Host thread only; a handler that reached the host returns
// Gone when its connection ended meanwhile.
#pragma once

#include "protocol/ftp_connection.h"
#include "protocol/handler_result.h"
#include "protocol/parsed_command.h"
#include "protocol/reply_buffer.h"

namespace ondrel::transfer {

// PASV listens on a fresh port, in the server's passive range when it has one, and
// announces it (425 when no port can be opened); PORT takes the client's address and port
// for an active connection. Both carry IPv4 addresses only: on an IPv6 connection each is
// answered "522 Network protocol not supported, use (2)", as EPRT is for a protocol the
// connection does not run on, and after EPSV ALL each is refused with 503. Neither
// reaches the host.
[[nodiscard]] protocol::HandlerResult HandlePasv(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandlePort(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);

// TYPE and REST set the mode and the restart offset; ABOR ends the running transfer
// with 426 and "226 Aborted OK" (its replies may reach the host).
[[nodiscard]] protocol::HandlerResult HandleType(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleRest(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleAbor(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);

// RETR, STOR and APPE ask the host (GetFile, PutFile), prepare the file and attach the
// transfer to the data connection. In required TLS mode before PROT P each answers 521
// at once, before the host hears of it (transfer/data_protection.h).
[[nodiscard]] protocol::HandlerResult HandleRetr(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleStor(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleAppe(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);

// The extended forms of PASV and PORT (extended_passive_active_commands.cpp), known only
// while the server's Extensions property is 1; they carry IPv4 and IPv6 addresses. EPSV
// [1|2] listens on the local address the client reached, in the passive range, and
// answers 229 with the port (522 for the other protocol, 501 for any other argument,
// 425 when no port can be had); EPSV ALL (200) leaves EPSV the only way to a data
// connection. EPRT |af|address|port| takes the client's own address and a port of 1024
// or above (501 malformed, 522 another protocol, 500 another host or a lower port).
// Neither reaches the host.
[[nodiscard]] protocol::HandlerResult HandleEpsv(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleEprt(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);

}  // namespace ondrel::transfer
