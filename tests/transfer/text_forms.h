// tests/transfer/text_forms.h: the two forms of a text that the ASCII transfer tests
// compare with: what a client receives for a local text, and what is stored for a text
// a client sends.
#pragma once

#include <cstddef>
#include <string>

namespace ondrel::test {

// The network form of a local text: each LF not after a CR gains one.
inline std::string SentForm(const std::string& text) {
  std::string sent;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '\n' && (index == 0 || text[index - 1] != '\r')) sent += '\r';
    sent += text[index];
  }
  return sent;
}

// The local form of a network text: each CR LF becomes LF.
inline std::string StoredForm(const std::string& text) {
  std::string stored;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text.compare(index, 2, "\r\n") != 0) stored += text[index];
  }
  return stored;
}

}  // namespace ondrel::test
