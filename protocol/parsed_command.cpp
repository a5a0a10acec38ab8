// protocol/parsed_command.cpp: parsing a command line once. The word ends at the first
// byte of 32 or below, so a tab or a control character ends it as a blank does, but only
// a blank opens the argument.
#include "protocol/parsed_command.h"

#include <utility>

#include "protocol/command_line.h"

namespace ondrel::protocol {

ParsedCommand::ParsedCommand(std::string line, WordSet words)
    : line_(std::move(line)), word_(CommandWord(line_)) {
  code_ = CodeOfWord(word_, words);
  const std::string_view text(line_);
  const std::size_t wordBytes = WordLength(text);
  if (wordBytes >= text.size() || text[wordBytes] != ' ') return;
  const std::optional<std::string_view> argument = LineText(text.substr(wordBytes + 1));
  if (!argument.has_value()) return;
  hasArgument_ = true;
  argumentStart_ = wordBytes + 1;
  argumentBytes_ = argument->size();
}

std::optional<std::string_view> ParsedCommand::Argument() const {
  if (!hasArgument_) return std::nullopt;
  return std::string_view(line_).substr(argumentStart_, argumentBytes_);
}

std::optional<std::string_view> ParsedCommand::ArgumentText() const {
  const std::optional<std::string_view> argument = Argument();
  if (!argument.has_value()) return std::nullopt;
  const std::size_t first = argument->find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  return argument->substr(first);
}

std::optional<std::string_view> ParsedCommand::TrimmedArgumentText() const {
  const std::optional<std::string_view> argument = ArgumentText();
  if (!argument.has_value()) return std::nullopt;
  return argument->substr(0, argument->find_last_not_of(' ') + 1);
}

}  // namespace ondrel::protocol
