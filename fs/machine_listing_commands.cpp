// fs/machine_listing_commands.cpp: MLSD and MLST. Not built yet: each answers as an unrecognised word.
#include "fs/file_system_commands.h"

#include "protocol/protocol_commands.h"

namespace ondrel::fs {

protocol::HandlerResult HandleMlsd(protocol::CFtpConnection& connection, const protocol::ParsedCommand& command,
                protocol::ReplyBuffer& reply) {
  return protocol::HandleUnrecognised(connection, command, reply);
}

protocol::HandlerResult HandleMlst(protocol::CFtpConnection& connection, const protocol::ParsedCommand& command,
                protocol::ReplyBuffer& reply) {
  return protocol::HandleUnrecognised(connection, command, reply);
}

}  // namespace ondrel::fs
