// transfer/extended_passive_active_commands.cpp: EPSV and EPRT, the forms of PASV and
// PORT that name the network protocol and leave the address to the connection, so they
// work over IPv6 as over IPv4. EPSV listens on the local address the client reached and
// announces only the port; EPSV ALL limits the client to EPSV from then on. EPRT takes
// only the client's own address and a port of 1024 or above, as PORT does. Neither
// reaches the host; the interpreter sends their replies. Host thread only.
#include "transfer/transfer_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/socket_address.h"
#include "protocol/command_line.h"
#include "server/reply_format.h"
#include "transfer/data_channel_rules.h"
#include "transfer/data_connection.h"
#include "transfer/extended_port_argument.h"
#include "transfer/passive_port.h"

namespace ondrel::transfer {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;


bool IsAllWord(std::string_view text) { return protocol::EqualsIgnoringAsciiCase(text, "ALL"); }

void AssignParameterError(CFtpConnection& connection, ReplyBuffer& reply) {
  reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyERRORINPARAMETERS)));
}

// The address of an EPRT for protocol in the form the socket layer names the client's
// end, so the two compare as text; none when it is no address of that protocol. IPv4
// text is taken in its one strict form only; IPv6 text is read by the socket library
// and named again in its shortest form ("0:0::1" is "::1"), an IPv4-mapped address as
// dotted text, which then differs from an IPv6 client's name.
std::optional<std::string> CanonicalAddress(std::uint32_t protocol, std::string_view address) {
  if (protocol == kProtocolIpv4) {
    if (!IsStrictDottedAddress(address)) return std::nullopt;
    return std::string(address);
  }
  const std::string text(address);
  const net::AddressLiteral literal = net::ReadAddressLiteral(text.c_str());
  net::SocketAddress record;
  std::string named;
  winsock::u_short port = 0;
  if (literal.family != winsock::AF_INET6 ||
      !net::MakeSocketAddress(winsock::AF_INET6, literal, 0, record) ||
      !net::NameSocketAddress(record, named, port)) {
    return std::nullopt;
  }
  return named;
}

// Listens on a port for the client at the local address it reached, and announces it.
HandlerResult EnterExtendedPassive(CFtpConnection& connection, const std::string& localAddress,
                                   ReplyBuffer& reply) {
  const std::optional<winsock::u_short> boundPort =
      OpenPassiveDataConnection(connection, localAddress.c_str());
  if (!boundPort.has_value()) return HandlerResult::NoDataConnection;
  connection.dataChannel.dataHost = localAddress;
  reply.Assign("229 Entering Extended Passive Mode (|||" + std::to_string(*boundPort) + "|)\r\n");
  return HandlerResult::Done;
}

}  // namespace

HandlerResult HandleEpsv(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.TrimmedArgumentText();
  std::optional<std::uint32_t> asked;
  if (argument.has_value()) {
    if (IsAllWord(*argument)) {
      connection.dataChannel.isEpsvAll = true;
      reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyCOMMANDOK),
                                       std::string_view("EPSV ALL")));
      return HandlerResult::Done;
    }
    const std::optional<std::uint32_t> number = ReadProtocolNumber(*argument);
    if (!number.has_value()) {
      AssignParameterError(connection, reply);
      return HandlerResult::Done;
    }
    asked = *number;
  }
  std::string localAddress;
  std::uint32_t protocol = 0;
  if (!ControlLocalEnd(connection, localAddress, protocol)) return HandlerResult::NoDataConnection;
  // The data connection always runs on the control connection's own protocol.
  if (asked.has_value() && *asked != protocol) {
    reply.Assign(UnsupportedProtocolReply(protocol));
    return HandlerResult::Done;
  }
  return EnterExtendedPassive(connection, localAddress, reply);
}

HandlerResult HandleEprt(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  if (RefuseAfterEpsvAll(connection, "EPRT", reply)) return HandlerResult::Done;
  const std::optional<std::string_view> argument = command.TrimmedArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;

  std::string peerAddress;
  winsock::u_short peerPort = 0;
  if (!connection.GetPeerName(peerAddress, peerPort)) {
    reply.Assign(kIllegalPortReply);
    return HandlerResult::Done;
  }
  const std::uint32_t protocol = ProtocolOfAddress(peerAddress);

  const std::variant<ExtendedPort, ExtendedPortFault> read = ReadExtendedPort(*argument);
  if (const ExtendedPortFault* const fault = std::get_if<ExtendedPortFault>(&read)) {
    switch (*fault) {
      case ExtendedPortFault::Syntax:
        AssignParameterError(connection, reply);
        break;
      case ExtendedPortFault::UnknownProtocol:
        reply.Assign(UnsupportedProtocolReply(protocol));
        break;
      case ExtendedPortFault::IllegalPort:
        reply.Assign(kIllegalPortReply);
        break;
    }
    return HandlerResult::Done;
  }
  const ExtendedPort& target = std::get<ExtendedPort>(read);
  if (target.protocol != protocol) {
    reply.Assign(UnsupportedProtocolReply(protocol));
    return HandlerResult::Done;
  }
  const std::optional<std::string> address = CanonicalAddress(target.protocol, target.address);
  if (!address.has_value()) {
    AssignParameterError(connection, reply);
    return HandlerResult::Done;
  }
  // Data goes only to the client's own host, never to a third party.
  if (*address != peerAddress) {
    reply.Assign(kIllegalPortReply);
    return HandlerResult::Done;
  }

  reply.Assign(
      server::FormatReply(connection.ReplyText(FtpReplyCOMMANDOK), std::string_view("EPRT")));
  PrepareActiveDataConnection(connection, *address, static_cast<std::int32_t>(target.port));
  return HandlerResult::Done;
}

}  // namespace ondrel::transfer
