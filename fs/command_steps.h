// fs/command_steps.h: the steps the directory, file and listing commands share: a
// resolved path of their own, and the refusal rule that turns a refused or failed
// action into the host's own reply or the access-denied result. Their events go through
// server::AskHost (server/ask_host.h). Host thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/winfs/file_system.h"
#include "protocol/ftp_connection.h"
#include "protocol/handler_result.h"
#include "protocol/reply_buffer.h"
#include "server/event_arguments.h"

namespace ondrel::fs {

// The refusal rule of every command (protocol::RefusalReply) for the host's answer: its
// non-empty Message as the whole reply with CR LF, cut to fit (Done), else Refused.
[[nodiscard]] protocol::HandlerResult Refusal(const server::RefusalArguments& answer,
                                              protocol::ReplyBuffer& reply);

// A table reply formatted with its argument into reply; Done.
[[nodiscard]] protocol::HandlerResult TableReply(const protocol::CFtpConnection& connection,
                                                 FtpReplyEnum index, protocol::ReplyBuffer& reply,
                                                 server::ReplyArgument argument = {});

// The no-such-file result naming name.
[[nodiscard]] protocol::HandlerResult NoSuchFile(std::string_view name,
                                                 protocol::ReplyBuffer& reply);

// The local path to act on for a composed path (ResolvePath), copied out of the
// connection's resolution buffer so that a later mapping leaves it as it is; none when
// the mapping refuses it.
std::optional<std::string> ResolvedCopy(protocol::CFtpConnection& connection,
                                        std::string_view composedPath);

// The local path to act on for a client argument (ComposeLocalPath, then ResolvedCopy),
// as DELE and MFMT map theirs; none when the mapping refuses it.
std::optional<std::string> MappedPath(protocol::CFtpConnection& connection,
                                      std::string_view argument);

// The one plain file a client argument names, as SIZE and MDTM look it up: shell links
// followed when the server follows them, virtual folders taking no part. None when found
// holds it; otherwise the result to return: the mapping's refusal, no such file, or a
// directory (with its reply set).
[[nodiscard]] std::optional<protocol::HandlerResult> FindPlainFile(
    protocol::CFtpConnection& connection, std::string_view argument, winfs::FindData& found,
    protocol::ReplyBuffer& reply);

// Whether any directory entry matches pattern (a path, or a path ending in a wildcard
// pattern).
bool HasMatchingEntry(const std::string& pattern);

}  // namespace ondrel::fs
