// protocol/refusal_reply.cpp: the refusal rule. The cut goes through the reply formatter's
// own rule, so a host's line is shortened exactly as a long table reply is.
#include "protocol/refusal_reply.h"

#include "server/reply_format.h"

namespace ondrel::protocol {

HandlerResult RefusalReply(const std::optional<std::string>& hostReply, ReplyBuffer& reply) {
  if (!hostReply.has_value()) return HandlerResult::Refused;
  reply.Assign(server::CutReplyText(*hostReply + "\r\n", ReplyBuffer::kCapacityBytes));
  return HandlerResult::Done;
}

}  // namespace ondrel::protocol
