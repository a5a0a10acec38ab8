// protocol/parsed_command.h: ParsedCommand, a command line as the interpreter hands it to
// every handler, parsed once: the code of its word, the word in upper case, the argument
// and the line itself. Handlers read these and never split the line again. Pure text,
// no host; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/command_table.h"

namespace ondrel::protocol {

class ParsedCommand {
 public:
  // Parses a command line: the word in upper case and its code among words, then the
  // argument.
  explicit ParsedCommand(std::string line, WordSet words = WordSet::Base);

  CommandCode Code() const { return code_; }
  // The bytes up to the first blank or control character, in upper case (a-z only).
  std::string_view Word() const { return word_; }
  // The whole line, as the interpreter built it from the word and the parameters.
  std::string_view Line() const { return line_; }
  // LineText of what follows the word and the one blank after it, leading blanks kept;
  // none when the word is not followed by a blank, or nothing readable follows it.
  std::optional<std::string_view> Argument() const;
  // The argument with its leading blanks skipped; none when it is missing or blank.
  std::optional<std::string_view> ArgumentText() const;
  // ArgumentText with the blanks that close it dropped too (clients end some lines so).
  std::optional<std::string_view> TrimmedArgumentText() const;

 private:
  std::string line_;
  std::string word_;
  CommandCode code_ = CommandCode::Unrecognised;
  // The argument as a part of line_, so the object copies safely.
  bool hasArgument_ = false;
  std::size_t argumentStart_ = 0;
  std::size_t argumentBytes_ = 0;
};

}  // namespace ondrel::protocol
