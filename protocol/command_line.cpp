// protocol/command_line.cpp: command-line text rules. Bytes are compared as unsigned
// values, so bytes of 128 and above are ordinary characters of a word or a parameter.
#include "protocol/command_line.h"

#include <algorithm>

#include "server/limits.h"

namespace ondrel::protocol {
namespace {

unsigned char ByteAt(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The length of the run from start up to the first byte for which stop holds.
template <class Stop>
std::size_t RunLength(std::string_view text, std::size_t start, Stop stop) {
  std::size_t i = start;
  while (i < text.size() && !stop(ByteAt(text, i))) ++i;
  return i - start;
}

}  // namespace

std::optional<std::size_t> FindLineEnd(std::string_view bytes) {
  const std::size_t at = bytes.find("\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

void RemoveTelnetCommands(std::string& workingLine) {
  constexpr char kIac = static_cast<char>(255);  // Telnet's "interpret as command"
  if (workingLine.find(kIac) == std::string::npos) return;
  const std::size_t textEnd = workingLine.ends_with("\r\n") ? workingLine.size() - 2 : workingLine.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < textEnd; ++i) {
    if (workingLine[i] != kIac) {
      workingLine[kept++] = workingLine[i];
      continue;
    }
    ++i;  // the command byte goes with its IAC; an escaped IAC stays as one data byte
    if (i < textEnd && workingLine[i] == kIac) workingLine[kept++] = kIac;
  }
  workingLine.erase(kept, textEnd - kept);
}

SplitLine SplitCommandLine(std::string_view workingLine) {
  SplitLine split;
  const std::size_t wordBytes = WordLength(workingLine);
  split.word.reserve(wordBytes);
  for (std::size_t i = 0; i < wordBytes; ++i) split.word.push_back(UpperAscii(workingLine[i]));
  const std::size_t parametersStart = wordBytes + 1;  // the byte that ended the word is dropped
  if (parametersStart < workingLine.size()) {
    split.parameters = workingLine.substr(parametersStart, RunLength(workingLine, parametersStart, IsControl));
  }
  return split;
}

std::optional<std::string_view> LineText(std::string_view text) {
  if (text.empty() || IsControl(ByteAt(text, 0))) return std::nullopt;
  const std::size_t length = std::min(RunLength(text, 0, IsControl), server::kArgumentBufferBytes);
  return text.substr(0, length);
}

std::size_t WordLength(std::string_view text) { return RunLength(text, 0, EndsWord); }

WordAndRest SplitFirstWord(std::string_view text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {text, {}};
  std::string_view rest = text.substr(blank + 1);
  const std::size_t start = rest.find_first_not_of(' ');
  rest.remove_prefix(start == std::string_view::npos ? rest.size() : start);
  return {text.substr(0, blank), rest};
}

std::string CommandWord(std::string_view commandLine) {
  const std::size_t wordBytes = std::min(WordLength(commandLine), server::kLineBufferBytes);
  std::string word(commandLine.substr(0, wordBytes));
  std::transform(word.begin(), word.end(), word.begin(), UpperAscii);
  return word;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace ondrel::protocol
