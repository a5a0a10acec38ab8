// protocol/handler_result.h: what a command handler reports to the interpreter, which
// alone turns it into a reply (command_interpreter.cpp). The values are the handler
// results of the design; Gone means the connection may no longer be touched.
#pragma once

namespace ondrel::protocol {

enum class HandlerResult : int {
  Done = 0,               // send the reply buffer as finished text; nothing when empty
  NoSuchFile = -1,        // 550 with the name the handler put in the reply buffer
  NoDataConnection = -2,  // 425
  Refused = -3,           // 550 Access denied
  NotLoggedIn = -4,       // 530 with the (empty) reply buffer
  ArgumentMissing = -5,   // 501 with the (empty) reply buffer
  NotRecognised = -6,     // 500 quoting the command line
  ReplyThenClose = -7,    // the reply buffer, then the connection closes
  Gone = -8,              // the connection ended while the handler ran: nothing more
};

}  // namespace ondrel::protocol
