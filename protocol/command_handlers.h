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
// A known command that has no behaviour yet.
[[nodiscard]] HandlerResult HandleNotYetAvailable(CFtpConnection& connection, std::string_view commandLine,
                                                  ReplyBuffer& reply);

}  // namespace ondrel::protocol
