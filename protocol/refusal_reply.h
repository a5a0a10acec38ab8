// protocol/refusal_reply.h: the one refusal rule of every command that lets the host
// refuse it (the transfer, directory and file commands): the host's own Message as the
// whole reply, else the access-denied result. Kept below the command folders so that all
// of them share it. Pure; touches only the reply buffer; host thread only.
#pragma once

#include <optional>
#include <string>

#include "protocol/handler_result.h"
#include "protocol/reply_buffer.h"

namespace ondrel::protocol {

// With a host reply: that text and CR LF as the whole reply (Done); a text too long for
// the reply buffer is cut, never inside a UTF-8 sequence, so that its CR LF still ends
// the line. Without one: Refused, and the reply buffer is left as it was.
[[nodiscard]] HandlerResult RefusalReply(const std::optional<std::string>& hostReply,
                                         ReplyBuffer& reply);

}  // namespace ondrel::protocol
