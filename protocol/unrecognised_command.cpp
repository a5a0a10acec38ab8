// protocol/unrecognised_command.cpp: the handler of command words the table lacks, which
// offers the line to the host as UnrecognizedCommand before it is answered with 500.
// The event's word and parameters are read after the line's leading blanks, so a line
// that begins with a blank still names its word to the host.
#include "protocol/protocol_commands.h"

#include "protocol/command_line.h"
#include "protocol/ftp_connection.h"
#include "server/ask_host.h"
#include "server/event_arguments.h"

namespace ondrel::protocol {

HandlerResult HandleUnrecognised(CFtpConnection& connection, const ParsedCommand& command,
                                 ReplyBuffer& reply) {
  std::string_view text = LineText(command.Line()).value_or(std::string_view());
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  if (text.empty()) return HandlerResult::NotRecognised;
  const std::size_t wordEnd = std::min(text.find(' '), text.size());
  std::string_view parameters = text.substr(wordEnd);
  parameters.remove_prefix(std::min(parameters.find_first_not_of(' '), parameters.size()));
  if (connection.EventChannel() == nullptr) return HandlerResult::NotRecognised;
  server::CancelFlag cancel;
  server::EventString word(CommandWord(text.substr(0, wordEnd)));
  server::EventString parametersText(parameters);
  if (!server::AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
        events.FireUnrecognizedCommand(user, cancel.Address(), word.Address(),
                                       parametersText.Address());
      })) {
    return HandlerResult::Gone;
  }
  reply.Clear();
  return cancel.IsSet() ? HandlerResult::Done : HandlerResult::NotRecognised;
}

}  // namespace ondrel::protocol
