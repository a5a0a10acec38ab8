// protocol/command_line.h: the pure text rules of command lines: finding the end of a
// received line, splitting a line into its command word and parameters for UserCommand,
// LineText, the command word, and the Telnet commands taken out of a line before it is
// read. The command words and their codes live in commands.def, the line a handler gets
// in parsed_command.h. No state, no host; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel::protocol {

// The offset of the first CR LF pair in bytes, or none.
std::optional<std::size_t> FindLineEnd(std::string_view bytes);

// Removes the Telnet commands from a working line (its bytes up to and including the
// CR LF), before anything else reads it: each IAC (255) goes with the byte after it, and
// IAC IAC leaves one 255, so "IAC IP IAC DM ABOR" reads as ABOR. The line end is never
// the byte after an IAC: an IAC right before it goes alone.
void RemoveTelnetCommands(std::string& workingLine);

// A received line split for the UserCommand event.
struct SplitLine {
  std::string word;        // up to the first blank or control character, upper-cased (a-z only)
  std::string parameters;  // after that one byte, up to the next control character
};
// Splits a working line (its bytes up to and including the CR LF). The byte that ends
// the word is dropped whatever it is (a blank, a tab, the CR of the line end), so
// "NOOP\r\n" has empty parameters and "CWD  /a" has " /a".
SplitLine SplitCommandLine(std::string_view workingLine);

// The text up to its first control character (a byte below 32), at most 1024 bytes;
// none when the text is empty or begins with a control character.
std::optional<std::string_view> LineText(std::string_view text);

// The bytes of text up to its first blank or control character: the length of a word.
std::size_t WordLength(std::string_view text);

// The first blank-separated word of text, and what follows it with its leading blanks
// skipped; the whole text and an empty rest when text holds no blank.
struct WordAndRest {
  std::string_view word;
  std::string_view rest;
};
WordAndRest SplitFirstWord(std::string_view text);

// The command word of a command line put in upper case: the bytes up to the first
// blank or control character, at most 1024.
std::string CommandWord(std::string_view commandLine);

// Whether a equals b with ASCII letters compared in any case (the words and option names
// of the commands).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether the byte ends a command word (a blank or a control character).
constexpr bool EndsWord(unsigned char byte) { return byte <= 32; }
constexpr bool IsControl(unsigned char byte) { return byte < 32; }

}  // namespace ondrel::protocol
