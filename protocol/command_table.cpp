// protocol/command_table.cpp: the word look-up and the gate, expanded from commands.def.
// Words are compared whole, after the interpreter has put them in upper case.
#include "protocol/command_table.h"

#include <algorithm>

#include "protocol/protocol_commands.h"

namespace ondrel::protocol {
namespace {

struct WordCode {
  std::string_view word;
  CommandCode code;
  WordSet neededSet;  // Base: always known; else the set that must be on
};

constexpr WordCode kWords[] = {
#define FTP_COMMAND(word, code, whileSending, handler) {#word, CommandCode::word, WordSet::Base},
#define FTP_ALIAS(word, command) {#word, CommandCode::command, WordSet::Base},
#define FTP_EXTENSION(word, code, whileSending, handler) \
  {#word, CommandCode::word, WordSet::WithExtensions},
#define FTP_EXTENSION_ALIAS(word, command) {#word, CommandCode::command, WordSet::WithExtensions},
#define FTP_SECURITY(word, code, whileSending, handler) {#word, CommandCode::word, WordSet::WithSecurity},
#include "protocol/commands.def"
};

enum class WhileSending { Accepted, Dropped };

struct Gate {
  CommandCode code;
  WhileSending whileSending;
};

constexpr Gate kGates[] = {
#define FTP_COMMAND(word, code, whileSending, handler) \
  {CommandCode::word, WhileSending::whileSending},
#include "protocol/commands.def"
};

}  // namespace

CommandCode CodeOfWord(std::string_view upperCaseWord, WordSet words) {
  const auto it = std::find_if(std::begin(kWords), std::end(kWords),
                               [&](const WordCode& entry) { return entry.word == upperCaseWord; });
  if (it == std::end(kWords)) return CommandCode::Unrecognised;
  if (it->neededSet != WordSet::Base && !Includes(words, it->neededSet)) return CommandCode::Unrecognised;
  return it->code;
}

bool IsAcceptedWhileSending(CommandCode code) {
  const auto it = std::find_if(std::begin(kGates), std::end(kGates),
                               [code](const Gate& gate) { return gate.code == code; });
  return it != std::end(kGates) && it->whileSending == WhileSending::Accepted;
}

CommandHandler CommandTable::HandlerFor(CommandCode code) const {
  const auto it = std::find_if(bindings_.begin(), bindings_.end(),
                               [code](const Binding& binding) { return binding.code == code; });
  return it == bindings_.end() ? &HandleUnrecognised : it->handler;
}

}  // namespace ondrel::protocol
