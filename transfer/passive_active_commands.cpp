// transfer/passive_active_commands.cpp: PASV and PORT, which prepare the data connection
// of the next transfer. PASV listens on a fresh port (in the server's passive range when
// it has one) and announces it with the server's IP setting; PORT notes the client's
// address and port, refusing any host but the client's own, any number that is not one
// byte and any port below 1024, and makes an unconnected socket that AttachTransfer
// connects later. Both carry IPv4 addresses only, so an IPv6 connection is told to use
// EPSV or EPRT, and after EPSV ALL both are refused. Neither reaches the host; the
// interpreter sends their replies. Host thread only.
#include "transfer/transfer_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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



// The address text of a 227 reply: the host text, the port's high and low bytes, all
// separated by commas ("192.168.1.5" and 1081 give "192,168,1,5,4,57").
std::string PassiveAddressText(std::string_view host, winsock::u_short port) {
  std::string text(host);
  text += ',' + std::to_string(port / 256) + ',' + std::to_string(port % 256);
  for (char& byte : text) {
    if (byte == '.') byte = ',';
  }
  return text;
}

bool IsSpace(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// Each of the six PORT numbers is one byte of an address or port.
constexpr std::uint32_t kMaxPortByte = 255;
// What ReadNumber gives for any number past one byte: a negative one, or one too long.
constexpr std::uint32_t kOutOfByteRange = kMaxPortByte + 1;

// One decimal number at text[at], read as a C library %u conversion reads it: white
// space skipped, an optional sign, at least one digit. A number that is not one byte
// (a minus before anything but zero, or a value past 255, however many digits) reads as
// kOutOfByteRange, so it can never wrap into range.
std::optional<std::uint32_t> ReadNumber(std::string_view text, std::size_t& at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  bool isNegative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    isNegative = text[at] == '-';
    ++at;
  }
  const std::size_t firstDigit = at;
  std::uint32_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = std::min(value * 10u + static_cast<std::uint32_t>(text[at] - '0'), kOutOfByteRange);
    ++at;
  }
  if (at == firstDigit) return std::nullopt;
  return isNegative && value != 0 ? kOutOfByteRange : value;
}

// The six numbers a1,a2,a3,a4,p1,p2 of a PORT argument; none when fewer can be read.
std::optional<std::array<std::uint32_t, 6>> ReadPortNumbers(std::string_view text) {
  std::array<std::uint32_t, 6> numbers{};
  std::size_t at = 0;
  for (std::size_t index = 0; index < numbers.size(); ++index) {
    if (index > 0) {
      if (at >= text.size() || text[at] != ',') return std::nullopt;
      ++at;
    }
    const std::optional<std::uint32_t> number = ReadNumber(text, at);
    if (!number.has_value()) return std::nullopt;
    numbers[index] = *number;
  }
  return numbers;
}

// Whether the numbers are six bytes that name a port of 1024 or above.
bool IsLegalPort(const std::array<std::uint32_t, 6>& numbers) {
  for (const std::uint32_t number : numbers) {
    if (number > kMaxPortByte) return false;
  }
  return numbers[4] * 256u + numbers[5] >= kLowestActivePort;
}

// Whether the control connection runs on IPv6, whose addresses PASV and PORT cannot
// carry. A local end that cannot be named counts as IPv4, and the command goes on as it
// always has.
bool IsIpv6Connection(CFtpConnection& connection) {
  // A socket of an IPv4 listener carries IPv4 alone: no name to ask for, the common case.
  if (connection.AddressFamily() == winsock::AF_INET) return false;
  std::string localAddress;
  std::uint32_t protocol = kProtocolIpv4;
  return ControlLocalEnd(connection, localAddress, protocol) && protocol == kProtocolIpv6;
}

}  // namespace

HandlerResult HandlePasv(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  if (RefuseAfterEpsvAll(connection, "PASV", reply)) return HandlerResult::Done;
  // The 227 numbers hold an IPv4 address only.
  if (IsIpv6Connection(connection)) {
    reply.Assign(UnsupportedProtocolReply(kProtocolIpv6));
    return HandlerResult::Done;
  }
  const std::optional<winsock::u_short> boundPort = OpenPassiveDataConnection(connection, nullptr);
  if (!boundPort.has_value()) return HandlerResult::NoDataConnection;
  // The announced address is the server's IP setting, not the address bound to.
  connection.dataChannel.dataHost = connection.engine.IP;
  const std::string address = PassiveAddressText(connection.dataChannel.dataHost, *boundPort);
  reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyENTERINGPASVMODE),
                                   std::string_view(address)));
  return HandlerResult::Done;
}

HandlerResult HandlePort(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  if (RefuseAfterEpsvAll(connection, "PORT", reply)) return HandlerResult::Done;
  // The six numbers hold an IPv4 address only.
  if (IsIpv6Connection(connection)) {
    reply.Assign(UnsupportedProtocolReply(kProtocolIpv6));
    return HandlerResult::Done;
  }
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;

  const std::optional<std::array<std::uint32_t, 6>> numbers = ReadPortNumbers(*argument);
  if (!numbers.has_value()) {
    reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyERRORINPARAMETERS)));
    return HandlerResult::Done;
  }
  const std::array<std::uint32_t, 6>& n = *numbers;
  const std::string address = std::to_string(n[0]) + '.' + std::to_string(n[1]) + '.' +
                              std::to_string(n[2]) + '.' + std::to_string(n[3]);
  const std::int32_t port = static_cast<std::int32_t>(n[4] * 256u + n[5]);

  // Data goes only to a port of the client's own host, never to a third party, and never
  // to a service of that host.
  std::string peerAddress;
  winsock::u_short peerPort = 0;
  if (!IsLegalPort(n) || !connection.GetPeerName(peerAddress, peerPort) || peerAddress != address) {
    reply.Assign(kIllegalPortReply);
    return HandlerResult::Done;
  }

  reply.Assign(
      server::FormatReply(connection.ReplyText(FtpReplyCOMMANDOK), std::string_view("PORT")));
  PrepareActiveDataConnection(connection, address, port);
  return HandlerResult::Done;
}

}  // namespace ondrel::transfer
