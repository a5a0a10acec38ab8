// protocol/feature_commands.cpp: FEAT, OPTS and CLNT, which a client may send before it
// logs in. FEAT lists the features from the one table below, each line beginning with a
// blank; OPTS sets UTF8 (names pass as bytes either way) and the facts MLST and MLSD give,
// kept in the connection's features for its whole life; CLNT is answered and ignored.
// While TLS is offered, FEAT also lists AUTH TLS, PBSZ and PROT.
// Pure text: none of them reaches the host. Host thread only.
#include "protocol/protocol_commands.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/command_line.h"
#include "protocol/ftp_connection.h"
#include "protocol/mlst_facts.h"

namespace ondrel::protocol {
namespace {

// One line of the FEAT reply. describe, when given, writes the line from the connection's
// state (MLST marks the facts chosen); isOffered, when given, says whether the feature is
// on for this connection. A feature of a later layer is one more row.
struct Feature {
  std::string_view name;
  void (*describe)(const CFtpConnection& connection, std::string& line) = nullptr;
  bool (*isOffered)(const CFtpConnection& connection) = nullptr;
};

// "MLST type*;size*;...": every fact, each chosen one followed by a '*'.
void DescribeMlst(const CFtpConnection& connection, std::string& line) {
  line = "MLST ";
  for (const MlstFactName& fact : kMlstFacts) {
    line.append(fact.name);
    if (HasFact(connection.features.mlstFacts, fact.fact)) line.push_back('*');
    line.push_back(';');
  }
}

// The TLS commands while the server offers TLS; AUTH only where a client may still
// send it (implicit TLS is on from the first byte).
bool IsTlsOffered(const CFtpConnection& connection) { return connection.engine.activeTlsMode != 0; }
bool IsAuthOffered(const CFtpConnection& connection) {
  return connection.engine.activeTlsMode == 1 || connection.engine.activeTlsMode == 2;
}

constexpr Feature kFeatures[] = {
    {"AUTH TLS", nullptr, &IsAuthOffered},
    {"EPRT"},
    {"EPSV"},
    {"MDTM"},
    {"MFMT"},
    {"MLST", &DescribeMlst},
    {"PBSZ", nullptr, &IsTlsOffered},
    {"PROT", nullptr, &IsTlsOffered},
    {"REST STREAM"},
    {"SIZE"},
    {"TVFS"},
    {"UTF8"},
};

// The facts a list "fact;fact;..." names; unknown names and empty items are left out, a
// last item needs no ';'.
MlstFactSet FactsNamed(std::string_view list) {
  MlstFactSet chosen = 0;
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    const std::string_view item = list.substr(0, end);
    for (const MlstFactName& fact : kMlstFacts) {
      if (EqualsIgnoringAsciiCase(item, fact.name)) chosen |= static_cast<MlstFactSet>(fact.fact);
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return chosen;
}

HandlerResult SetMlstFacts(CFtpConnection& connection, std::string_view list, ReplyBuffer& reply) {
  connection.features.mlstFacts = FactsNamed(list);
  std::string text = "200 MLST OPTS";
  if (connection.features.mlstFacts != 0) text.push_back(' ');
  for (const MlstFactName& fact : kMlstFacts) {
    if (!HasFact(connection.features.mlstFacts, fact.fact)) continue;
    text.append(fact.name);
    text.push_back(';');
  }
  reply.Assign(text + "\r\n");
  return HandlerResult::Done;
}

// Names travel as the bytes the client sends, so UTF8 ON and OFF both leave everything as
// it is; a client that asks for either is told so. Any other value is no option.
HandlerResult SetUtf8(std::string_view value, ReplyBuffer& reply) {
  if (EqualsIgnoringAsciiCase(value, "on")) {
    reply.Assign("200 UTF8 set to on\r\n");
  } else if (EqualsIgnoringAsciiCase(value, "off")) {
    reply.Assign("200 UTF8 set to off\r\n");
  } else {
    reply.Assign("501 Option not understood\r\n");
  }
  return HandlerResult::Done;
}

}  // namespace

HandlerResult HandleFeat(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  std::string text = "211-Features:\r\n";
  std::string line;
  for (const Feature& feature : kFeatures) {
    if (feature.isOffered != nullptr && !feature.isOffered(connection)) continue;
    line.assign(feature.name);
    if (feature.describe != nullptr) feature.describe(connection, line);
    text.append(" ").append(line).append("\r\n");
  }
  text.append("211 End\r\n");
  reply.Assign(text);
  return HandlerResult::Done;
}

HandlerResult HandleOpts(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  const WordAndRest option = SplitFirstWord(*argument);
  if (EqualsIgnoringAsciiCase(option.word, "utf8")) return SetUtf8(option.rest, reply);
  if (EqualsIgnoringAsciiCase(option.word, "mlst")) return SetMlstFacts(connection, option.rest, reply);
  reply.Assign("501 Option not understood\r\n");
  return HandlerResult::Done;
}

HandlerResult HandleClnt(CFtpConnection& /*connection*/, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  reply.Assign("200 Noted.\r\n");
  return HandlerResult::Done;
}

}  // namespace ondrel::protocol
