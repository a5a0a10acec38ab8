// protocol/feature_commands.cpp: FEAT, OPTS and CLNT. Not built yet: each answers as an unrecognised word.
#include "protocol/protocol_commands.h"

namespace ondrel::protocol {

HandlerResult HandleFeat(CFtpConnection& connection, const ParsedCommand& command,
                ReplyBuffer& reply) {
  return protocol::HandleUnrecognised(connection, command, reply);
}

HandlerResult HandleOpts(CFtpConnection& connection, const ParsedCommand& command,
                ReplyBuffer& reply) {
  return protocol::HandleUnrecognised(connection, command, reply);
}

HandlerResult HandleClnt(CFtpConnection& connection, const ParsedCommand& command,
                ReplyBuffer& reply) {
  return protocol::HandleUnrecognised(connection, command, reply);
}

}  // namespace ondrel::protocol
