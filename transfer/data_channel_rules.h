// transfer/data_channel_rules.h: the rules that PASV, PORT, EPSV and EPRT share beyond
// the address check of each: which network protocol a control connection runs on, the
// refusal of the commands that only IPv4 can express on an IPv6 connection, and the
// refusal of every data-connection command but EPSV after EPSV ALL. Pure reply texts
// and a socket name; reaches no host. Host thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/ftp_connection.h"
#include "protocol/reply_buffer.h"

namespace ondrel::transfer {

// The refusal of a PORT or EPRT whose address or port a data connection may not go to.
inline constexpr std::string_view kIllegalPortReply = "500 Illegal port command\r\n";

// The network protocol an address text names: kProtocolIpv6 when it holds ':', else
// kProtocolIpv4 (the socket layer names an IPv4-mapped end in dotted form).
std::uint32_t ProtocolOfAddress(std::string_view address);

// The local end of connection's control socket as text and its network protocol; false
// when the socket cannot be named.
bool ControlLocalEnd(protocol::CFtpConnection& connection, std::string& address,
                     std::uint32_t& protocol);

// "522 Network protocol not supported, use (n)\r\n", n the protocol the connection runs on.
std::string UnsupportedProtocolReply(std::uint32_t usable);

// After EPSV ALL the client has promised to set up data connections with EPSV only: any
// other such command (word) is answered with 503 and true. False, reply untouched, before.
bool RefuseAfterEpsvAll(const protocol::CFtpConnection& connection, std::string_view word,
                        protocol::ReplyBuffer& reply);

}  // namespace ondrel::transfer
