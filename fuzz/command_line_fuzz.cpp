// fuzz/command_line_fuzz.cpp: the bytes a client sends on the control connection, cut
// into lines at CR LF and each line read as the interpreter reads it: split into word
// and parameters, and parsed as every handler gets it (word, code, argument), after its
// Telnet commands are removed (compared with a plain reference). The properties are the
// text rules of protocol/command_line.h, the parsed command's and the gate's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "protocol/command_line.h"
#include "protocol/command_table.h"
#include "protocol/parsed_command.h"
#include "server/limits.h"

namespace {

using namespace ondrel;
using fuzz::Require;

bool HasLowerAscii(std::string_view text) {
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (protocol::IsControl(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

bool HasWordEnd(std::string_view text) {
  for (const char c : text) {
    if (protocol::EndsWord(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Telnet removal as documented: an IAC takes the byte after it along (IAC IAC leaves one
// 255), except the CR of the line end, before which an IAC goes alone.
std::string ReferenceWithoutTelnet(std::string_view line) {
  const bool hasEnd = line.ends_with("\r\n");
  const std::string_view body = hasEnd ? line.substr(0, line.size() - 2) : line;
  std::string kept;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (static_cast<unsigned char>(body[i]) != 0xff) {
      kept += body[i];
      continue;
    }
    if (i + 1 == body.size()) break;
    if (static_cast<unsigned char>(body[++i]) == 0xff) kept += body[i];
  }
  if (hasEnd) kept += "\r\n";
  return kept;
}

void CheckLine(std::string_view workingLine) {
  const protocol::SplitLine split = protocol::SplitCommandLine(workingLine);
  Require(split.word.size() <= workingLine.size(), "the word is no longer than the line");
  Require(!HasLowerAscii(split.word), "the split word is in upper case");
  Require(!HasWordEnd(split.word), "the split word holds no blank or control byte");
  Require(split.parameters.size() <= workingLine.size(), "parameters fit in the line");
  Require(!HasControl(split.parameters), "parameters hold no control byte");

  const std::string word = protocol::CommandWord(workingLine);
  Require(word.size() <= server::kLineBufferBytes, "the command word is bounded");
  Require(!HasLowerAscii(word) && !HasWordEnd(word), "the command word is upper case, unbroken");

  const protocol::ParsedCommand command{std::string(workingLine)};
  const protocol::CommandCode code = command.Code();
  Require(command.Word() == word, "the parsed word is the command word");
  Require(command.Line() == workingLine, "the parsed command keeps its line");
  Require(protocol::ParsedCommand(Lowered(workingLine)).Code() == code, "command words ignore case");
  // The extensions add words and change none: a word every server knows keeps its code.
  const protocol::CommandCode extendedCode =
      protocol::ParsedCommand(std::string(workingLine), protocol::WordSet::WithExtensions).Code();
  Require(code == protocol::CommandCode::Unrecognised || extendedCode == code,
          "the extensions keep the code of every other word");
  // So do the TLS commands, with or without the extensions.
  const protocol::CommandCode everyCode =
      protocol::ParsedCommand(std::string(workingLine),
                              protocol::WordSet::WithExtensions | protocol::WordSet::WithSecurity)
          .Code();
  Require(extendedCode == protocol::CommandCode::Unrecognised || everyCode == extendedCode,
          "the TLS commands keep the code of every other word");
  if (extendedCode != protocol::CommandCode::Unrecognised) {
    Require(word.size() >= 2 && word.size() <= 4, "known words are two to four letters");
    Require(!protocol::IsAcceptedWhileSending(extendedCode) || extendedCode == code,
            "no extension passes the gate while sending");
  }
  if (code != protocol::CommandCode::Unrecognised) {
    Require(word.size() >= 2 && word.size() <= 4, "known words are two to four letters");
    Require(protocol::IsAcceptedWhileSending(code) ==
                (code == protocol::CommandCode::ABOR || code == protocol::CommandCode::QUIT),
            "only ABOR and QUIT pass the gate while sending");
  }

  if (const auto argument = command.Argument()) {
    Require(!argument->empty(), "an argument is never empty");
    Require(argument->size() <= server::kArgumentBufferBytes, "an argument is bounded");
    Require(!HasControl(*argument), "an argument holds no control byte");
    Require(argument->data() >= command.Line().data() &&
                argument->data() + argument->size() <= command.Line().data() + command.Line().size(),
            "an argument lies inside its line");
    const auto text = command.ArgumentText();
    Require(!text.has_value() || (!text->empty() && text->front() != ' '),
            "an argument's text begins after its blanks");
  } else {
    Require(!command.ArgumentText().has_value(), "no argument, no argument text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view received = fuzz::TextOf(data, size);
  // A line of the stream at a time, as the connection takes them from its buffer.
  for (int lines = 0; lines < 4096; ++lines) {
    const auto end = protocol::FindLineEnd(received);
    if (!end.has_value()) {
      Require(received.find("\r\n") == std::string_view::npos, "every CR LF is found");
      break;
    }
    Require(received.substr(*end, 2) == "\r\n", "a line end is a CR LF");
    Require(received.substr(0, *end).find("\r\n") == std::string_view::npos,
            "the first CR LF is found");
    std::string line(received.substr(0, *end + 2));
    protocol::RemoveTelnetCommands(line);
    Require(line == ReferenceWithoutTelnet(received.substr(0, *end + 2)),
            "Telnet commands are removed as documented, the line end kept");
    CheckLine(line);
    received.remove_prefix(*end + 2);
  }
  // What is left without its CR LF still goes through the same rules safely.
  CheckLine(received);
  return 0;
}
