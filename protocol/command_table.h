// protocol/command_table.h: the command codes, the look-up of a word's code and the gate
// of each code, all expanded from commands.def, and CommandTable, the handler of each
// code. The protocol layer names no handler but its own: the layer that assembles the
// server binds every row of the same list (automation/command_wiring.cpp) and hands the
// table to each control connection (connection_wiring.h). Constant data; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "protocol/handler_result.h"
#include "protocol/reply_buffer.h"

namespace ondrel::protocol {

class CFtpConnection;
class ParsedCommand;

// The command codes; Unrecognised is every word the table lacks.
enum class CommandCode : int {
  Unrecognised = 0,
#define FTP_COMMAND(word, code, whileSending, handler) word = code,
#include "protocol/commands.def"
};

// The code of every row of commands.def, in its order (aliases have no row of their own).
inline constexpr std::array kCommandCodes = {
#define FTP_COMMAND(word, code, whileSending, handler) CommandCode::word,
#include "protocol/commands.def"
};
inline constexpr std::size_t kCommandCount = kCommandCodes.size();

// Which words a server knows: those of every server, with the extensions, the TLS
// commands, or both (the two flags combined with |).
enum class WordSet : unsigned { Base = 0, WithExtensions = 1, WithSecurity = 2 };
constexpr WordSet operator|(WordSet a, WordSet b) {
  return static_cast<WordSet>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool Includes(WordSet words, WordSet part) {
  return (static_cast<unsigned>(words) & static_cast<unsigned>(part)) != 0;
}

// The code of a command word as the client wrote it, put in upper case (a-z only);
// Unrecognised for a word the table lacks, the empty word included, for an extension's
// word unless words includes the extensions, and for a TLS command's word unless words
// includes WithSecurity.
CommandCode CodeOfWord(std::string_view upperCaseWord, WordSet words = WordSet::Base);

// Whether a command passes the gate while a file or a listing is being sent (ABOR and
// QUIT); every other line is then dropped without a reply.
bool IsAcceptedWhileSending(CommandCode code);

// A handler gets the control connection, the parsed command line and an empty reply
// buffer. It may reach the host; when the connection ends meanwhile it returns Gone and
// touches nothing more.
using CommandHandler = HandlerResult (*)(CFtpConnection& connection, const ParsedCommand& command,
                                         ReplyBuffer& reply);

// The handler of each code, bound row by row in the order of commands.def.
class CommandTable {
 public:
  struct Binding {
    CommandCode code;
    CommandHandler handler;
  };
  using Bindings = std::array<Binding, kCommandCount>;

  constexpr explicit CommandTable(const Bindings& bindings) : bindings_(bindings) {}

  // Whether the bindings follow the rows of commands.def one by one, in its order; the
  // layer that builds a table checks it at compile time.
  constexpr bool BindsEveryCommand() const {
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      if (bindings_[i].code != kCommandCodes[i]) return false;
    }
    return true;
  }

  // The handler of code; HandleUnrecognised (protocol_commands.h) for Unrecognised.
  CommandHandler HandlerFor(CommandCode code) const;

 private:
  Bindings bindings_;
};

}  // namespace ondrel::protocol
