// transfer/data_channel_rules.cpp: the shared rules of the data-connection commands.
#include "transfer/data_channel_rules.h"

#include "transfer/extended_port_argument.h"

namespace ondrel::transfer {

std::uint32_t ProtocolOfAddress(std::string_view address) {
  return address.find(':') == std::string_view::npos ? kProtocolIpv4 : kProtocolIpv6;
}

bool ControlLocalEnd(protocol::CFtpConnection& connection, std::string& address,
                     std::uint32_t& protocol) {
  winsock::u_short port = 0;
  if (!connection.GetSockName(address, port)) return false;
  protocol = ProtocolOfAddress(address);
  return true;
}

std::string UnsupportedProtocolReply(std::uint32_t usable) {
  return "522 Network protocol not supported, use (" + std::to_string(usable) + ")\r\n";
}

bool RefuseAfterEpsvAll(const protocol::CFtpConnection& connection, std::string_view word,
                        protocol::ReplyBuffer& reply) {
  if (!connection.dataChannel.isEpsvAll) return false;
  // 503, a bad sequence: the command is well formed, but the client itself ruled it out.
  reply.Assign("503 " + std::string(word) + " not allowed after EPSV ALL\r\n");
  return true;
}

}  // namespace ondrel::transfer
