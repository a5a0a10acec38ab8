// fs/file_system_commands.h: the commands of the file-system layer, which the layer that
// assembles the server binds to their codes (protocol/commands.def). Each maps its paths
// through the connection (connection_paths.h), asks the host before anything changes
// and follows the refusal rule. Host thread only; a handler that reached the host (an
// event, or a reply traced as Debug) returns Gone when its connection ended meanwhile.
#pragma once

#include "protocol/ftp_connection.h"
#include "protocol/handler_result.h"
#include "protocol/parsed_command.h"
#include "protocol/reply_buffer.h"

namespace ondrel::fs {

// Navigation and changes of the user's tree (directory_commands.cpp, file_commands.cpp).
// CWD (and CD, CDUP) asks the host through ChangeDir, MKD through MakeDir, RMD through
// RemoveDir, DELE through DeleteFile, RNTO through RenameFile. PWD, RNFR and SIZE reach
// no host.
[[nodiscard]] protocol::HandlerResult HandleCwd(protocol::CFtpConnection& connection,
                                                const protocol::ParsedCommand& command,
                                                protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleCdup(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandlePwd(protocol::CFtpConnection& connection,
                                                const protocol::ParsedCommand& command,
                                                protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleMkd(protocol::CFtpConnection& connection,
                                                const protocol::ParsedCommand& command,
                                                protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleRmd(protocol::CFtpConnection& connection,
                                                const protocol::ParsedCommand& command,
                                                protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleDele(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleRnfr(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleRnto(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleSize(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);

// The listings (listing_commands.cpp, listing_status.cpp). LIST and NLST write the
// listing into a temporary file, offering each entry's line to the host as DirItem, and
// hand the file to the data connection; STAT answers on the control connection with the
// user's status or the long listing of a path.
[[nodiscard]] protocol::HandlerResult HandleList(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleNlst(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleStat(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);

// The extensions' file commands, known only while the server's Extensions property is 1:
// MDTM and MFMT read and set a file's modification time (file_time_commands.cpp); MLSD
// lists a directory over the data connection, each entry offered as DirItem as LIST does,
// and MLST one entry on the control connection, as machine-readable facts with the facts
// the connection chose (machine_listing_commands.cpp).
[[nodiscard]] protocol::HandlerResult HandleMdtm(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
// MDTM maps as SIZE does and reaches no host; MFMT asks the host through SetFileTime
// first, as DELE asks through DeleteFile.
[[nodiscard]] protocol::HandlerResult HandleMfmt(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleMlsd(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);
[[nodiscard]] protocol::HandlerResult HandleMlst(protocol::CFtpConnection& connection,
                                                 const protocol::ParsedCommand& command,
                                                 protocol::ReplyBuffer& reply);

}  // namespace ondrel::fs
