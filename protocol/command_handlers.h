// protocol/command_handlers.h: the handlers that the command table names. A command
// whose own handler is not written yet runs HandleNotYetAvailable, which answers as an
// unrecognised command; HandleUnrecognised serves every word the table lacks. Host
// thread only; a handler that fired an event returns Gone when its connection ended.
#pragma once

#include <string_view>

#include "protocol/handler_result.h"
#include "protocol/reply_buffer.h"

namespace ondrel::protocol {

class CFtpConnection;

// Offers the line to the host as UnrecognizedCommand; NotRecognised unless the host
// cancelled (it then answers the client itself), Gone when the connection ended.
[[nodiscard]] HandlerResult HandleUnrecognised(CFtpConnection& connection, std::string_view commandLine,
                                               ReplyBuffer& reply);

// Login and logout (login_commands.cpp). USER stores the name (cut to 19 bytes) and
// awaits the password; PASS prepares the user object and asks the host through
// UserLogin (Gone when the host ended the connection); REIN answers 520 once logged
// in; QUIT answers 221 and asks for the close.
[[nodiscard]] HandlerResult HandleUser(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandlePass(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleRein(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleQuit(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);

// The commands that need neither files nor a data connection (small_commands.cpp).
// HELP sends its reply itself; SITE offers its text to the host as SiteCommand and
// returns Gone when the host ended the connection.
[[nodiscard]] HandlerResult HandleNoop(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleSyst(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleAcct(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleAllo(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleHelp(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleSite(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);

// The data connection of the next transfer (transfer/passive_active_commands.cpp). PASV
// listens on a fresh port and announces it (425 when no port can be opened); PORT takes
// the client's address and port for an active connection. Neither reaches the host.
[[nodiscard]] HandlerResult HandlePasv(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandlePort(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);

// The transfer commands (transfer/transfer_commands.cpp, transfer_mode_commands.cpp).
// TYPE and REST set the mode and the restart offset; RETR, STOR and APPE ask the host
// (GetFile, PutFile; Gone when it ended the connection), prepare the file and attach the
// transfer to the data connection; ABOR ends the running transfer with 426 and
// "226 Aborted OK".
[[nodiscard]] HandlerResult HandleType(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleRest(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleRetr(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleStor(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleAppe(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleAbor(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);

// Navigation and changes of the user's tree (fs/directory_commands.cpp,
// fs/file_commands.cpp). CWD (and CD, CDUP) asks the host through ChangeDir, MKD through
// MakeDir, RMD through RemoveDir, DELE through DeleteFile, RNTO through RenameFile; each
// returns Gone when the host ended the connection. PWD, RNFR and SIZE reach no host.
[[nodiscard]] HandlerResult HandleCwd(CFtpConnection& connection, std::string_view commandLine,
                                      ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleCdup(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandlePwd(CFtpConnection& connection, std::string_view commandLine,
                                      ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleMkd(CFtpConnection& connection, std::string_view commandLine,
                                      ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleRmd(CFtpConnection& connection, std::string_view commandLine,
                                      ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleDele(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleRnfr(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleRnto(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleSize(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);

// The listings (fs/listing_commands.cpp, fs/listing_status.cpp). LIST and NLST write
// the listing into a temporary file, offering each entry's line to the host as DirItem,
// and hand the file to the data connection; STAT answers on the control connection with
// the user's status or the long listing of a path. Gone when the host ended the
// connection inside an event or a traced reply.
[[nodiscard]] HandlerResult HandleList(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleNlst(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);
[[nodiscard]] HandlerResult HandleStat(CFtpConnection& connection, std::string_view commandLine,
                                       ReplyBuffer& reply);

// A known command that has no behaviour yet.
[[nodiscard]] HandlerResult HandleNotYetAvailable(CFtpConnection& connection, std::string_view commandLine,
                                                  ReplyBuffer& reply);

}  // namespace ondrel::protocol
