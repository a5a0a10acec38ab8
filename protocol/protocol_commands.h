// protocol/protocol_commands.h: the commands the protocol layer runs itself: login and
// logout, the commands that need neither files nor a data connection, and the handler of
// every word the table lacks. The transfer and file-system commands are declared in
// their own layers (transfer/transfer_commands.h, fs/file_system_commands.h); the layer
// that assembles the server binds them all (protocol/commands.def). Host thread only; a
// handler that reached the host returns Gone when its connection ended meanwhile.
#pragma once

#include "protocol/handler_result.h"
#include "protocol/parsed_command.h"
#include "protocol/reply_buffer.h"

namespace ondrel::protocol {

class CFtpConnection;

// Offers the line to the host as UnrecognizedCommand; NotRecognised unless the host
// cancelled (it then answers the client itself), Gone when the connection ended.
[[nodiscard]] HandlerResult HandleUnrecognised(CFtpConnection& connection,
                                               const ParsedCommand& command, ReplyBuffer& reply);

// Login and logout (login_commands.cpp). USER stores the name (cut to 19 bytes) and
// awaits the password; PASS prepares the user object and asks the host through
// UserLogin (Gone when the host ended the connection); REIN answers 520 once logged
// in; QUIT answers 221 and asks for the close.
[[nodiscard]] HandlerResult HandleUser(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandlePass(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleRein(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleQuit(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);

// The commands that need neither files nor a data connection (small_commands.cpp).
// HELP sends its reply itself; SITE offers its text to the host as SiteCommand and
// returns Gone when the host ended the connection.
[[nodiscard]] HandlerResult HandleNoop(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleSyst(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleAcct(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleAllo(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleHelp(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleSite(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);

// The extensions' own commands (feature_commands.cpp), known only while the server's
// Extensions property is 1: FEAT lists the features, OPTS sets one, CLNT is noted.
[[nodiscard]] HandlerResult HandleFeat(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleOpts(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleClnt(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);

// The TLS commands (security_commands.cpp), known only while the server's TlsMode is not
// 0. AUTH TLS (or SSL, TLS-C, TLS-P) answers 234 and starts TLS once the reply has left,
// dropping what the client sent behind the line; 503 when TLS is on already, 504 for
// another mechanism. PBSZ answers "200 PBSZ=0" and PROT P or C 200 (setting whether data
// connections are protected), both 503 before TLS; PROT S and E answer 536. CCC is
// refused with 534. None reaches the host.
[[nodiscard]] HandlerResult HandleAuth(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandlePbsz(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleProt(CFtpConnection& connection, const ParsedCommand& command,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleCcc(CFtpConnection& connection, const ParsedCommand& command,
                                      ReplyBuffer& reply);
// Whether the required mode (TlsMode 2) still refuses USER and PASS on this connection,
// its control connection not being protected yet.
bool IsWaitingForTls(const CFtpConnection& connection);

}  // namespace ondrel::protocol
