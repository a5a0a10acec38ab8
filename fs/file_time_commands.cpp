// fs/file_time_commands.cpp: MDTM and MFMT. Not built yet: each answers as an unrecognised word.
#include "fs/file_system_commands.h"

#include "protocol/protocol_commands.h"

namespace ondrel::fs {

protocol::HandlerResult HandleMdtm(protocol::CFtpConnection& connection, const protocol::ParsedCommand& command,
                protocol::ReplyBuffer& reply) {
  return protocol::HandleUnrecognised(connection, command, reply);
}

protocol::HandlerResult HandleMfmt(protocol::CFtpConnection& connection, const protocol::ParsedCommand& command,
                protocol::ReplyBuffer& reply) {
  return protocol::HandleUnrecognised(connection, command, reply);
}

}  // namespace ondrel::fs
