// protocol/security_commands.cpp: AUTH, PBSZ, PROT and CCC, the TLS commands a server
// knows while its TlsMode is not 0, and the rule of the required mode that USER and PASS
// wait for TLS. AUTH answers 234 and asks the connection to start TLS once that reply has
// left (ftp_connection.cpp); PBSZ and PROT only mark the connection's security part,
// which the transfer layer reads when it opens a data connection. None of them reaches
// the host. Host thread only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/command_line.h"
#include "protocol/ftp_connection.h"
#include "protocol/protocol_commands.h"

namespace ondrel::protocol {
namespace {

constexpr std::string_view kAuthAccepted = "234 AUTH TLS successful\r\n";
constexpr std::string_view kAlreadyProtected =
    "503 The control connection is protected already.\r\n";
constexpr std::string_view kAuthFirst =
    "503 Security data exchange not complete: send AUTH TLS first.\r\n";
constexpr std::string_view kNoContext = "431 TLS is not available.\r\n";

bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsWaitingForTls(const CFtpConnection& connection) {
  return connection.engine.activeTlsMode == 2 && !connection.security.isControlProtected;
}

HandlerResult HandleAuth(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  const std::optional<std::string_view> mechanism = command.TrimmedArgumentText();
  if (!mechanism.has_value()) return HandlerResult::ArgumentMissing;
  if (connection.security.isControlProtected || connection.security.isTlsStartPending) {
    reply.Assign(kAlreadyProtected);
    return HandlerResult::Done;
  }
  // SSL and TLS-C are older names of TLS; TLS-P also protects data from the start, as
  // the clients that send it expect.
  const bool protectsData = EqualsIgnoringAsciiCase(*mechanism, "TLS-P");
  if (!EqualsIgnoringAsciiCase(*mechanism, "TLS") && !EqualsIgnoringAsciiCase(*mechanism, "SSL") && !EqualsIgnoringAsciiCase(*mechanism, "TLS-C") &&
      !protectsData) {
    reply.Assign("504 AUTH " + std::string(*mechanism) + " not supported: use AUTH TLS.\r\n");
    return HandlerResult::Done;
  }
  if (connection.engine.tlsContext == nullptr) {
    reply.Assign(kNoContext);
    return HandlerResult::Done;
  }
  // Bytes that came behind the AUTH line were sent before the client could know TLS
  // would start: they are nobody's commands, and reading them as plain lines would let a
  // third party slip commands into the protected session.
  connection.lineReader.lineBuffer.reset();
  connection.lineReader.lineFill = 0;
  if (protectsData) connection.security.protectsData = true;
  // The connection reads nothing more in plain text; TLS starts once the 234 has left.
  connection.security.isTlsStartPending = true;
  if (!connection.SendFinishedText(kAuthAccepted)) return HandlerResult::Gone;
  return HandlerResult::Done;
}

HandlerResult HandlePbsz(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.security.isControlProtected) {
    reply.Assign(kAuthFirst);
    return HandlerResult::Done;
  }
  const std::optional<std::string_view> size = command.TrimmedArgumentText();
  if (!size.has_value()) return HandlerResult::ArgumentMissing;
  if (!IsAllDigits(*size)) {
    reply.Assign("501 PBSZ takes a number.\r\n");
    return HandlerResult::Done;
  }
  // TLS frames its own records: the only buffer size is 0, whatever was asked.
  reply.Assign("200 PBSZ=0\r\n");
  return HandlerResult::Done;
}

HandlerResult HandleProt(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.security.isControlProtected) {
    reply.Assign(kAuthFirst);
    return HandlerResult::Done;
  }
  const std::optional<std::string_view> level = command.TrimmedArgumentText();
  if (!level.has_value()) return HandlerResult::ArgumentMissing;
  if (EqualsIgnoringAsciiCase(*level, "P") || EqualsIgnoringAsciiCase(*level, "C")) {
    const bool isPrivate = EqualsIgnoringAsciiCase(*level, "P");
    connection.security.protectsData = isPrivate;
    reply.Assign(isPrivate ? "200 PROT now Private.\r\n" : "200 PROT now Clear.\r\n");
    return HandlerResult::Done;
  }
  if (EqualsIgnoringAsciiCase(*level, "S") || EqualsIgnoringAsciiCase(*level, "E")) {
    reply.Assign("536 PROT " + std::string(*level) + " not supported: use P or C.\r\n");
    return HandlerResult::Done;
  }
  reply.Assign("504 PROT " + std::string(*level) + " not understood.\r\n");
  return HandlerResult::Done;
}

HandlerResult HandleCcc(CFtpConnection& /*connection*/, const ParsedCommand& /*command*/,
                        ReplyBuffer& reply) {
  reply.Assign("534 CCC refused: the control connection stays protected.\r\n");
  return HandlerResult::Done;
}

}  // namespace ondrel::protocol
