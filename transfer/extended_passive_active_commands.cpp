// transfer/extended_passive_active_commands.cpp: EPSV and EPRT. Not built yet: each answers as an unrecognised word.
#include "transfer/transfer_commands.h"

#include "protocol/protocol_commands.h"

namespace ondrel::transfer {

protocol::HandlerResult HandleEpsv(protocol::CFtpConnection& connection, const protocol::ParsedCommand& command,
                protocol::ReplyBuffer& reply) {
  return protocol::HandleUnrecognised(connection, command, reply);
}

protocol::HandlerResult HandleEprt(protocol::CFtpConnection& connection, const protocol::ParsedCommand& command,
                protocol::ReplyBuffer& reply) {
  return protocol::HandleUnrecognised(connection, command, reply);
}

}  // namespace ondrel::transfer
