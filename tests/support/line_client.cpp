// tests/support/line_client.cpp: the control-connection client's reads; each wait pumps
// the loop until its condition holds or the deadline passes.
#include "tests/support/line_client.h"

#include <cctype>
#include <utility>

#include "tests/support/pump_until.h"

namespace ondrel::test {

std::string LineClient::ReadLine(int timeoutMs) {
  const bool isComplete = PumpUntil(
      [&] { return TakeAvailable(), pending_.find("\r\n") != std::string::npos; }, timeoutMs);
  if (!isComplete) return std::string();
  const std::size_t end = pending_.find("\r\n") + 2;
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end);
  return line;
}

bool IsLastReplyLine(std::string_view line) {
  const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  return line.size() >= 4 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) &&
         line[3] == ' ';
}

std::string LineClient::ReadReply(int maxLines) {
  std::string reply;
  for (int lines = 0; lines < maxLines; ++lines) {
    const std::string line = ReadLine();
    reply += line;
    if (line.empty() || IsLastReplyLine(line)) break;
  }
  return reply;
}

std::string LineClient::Command(std::string_view line) {
  if (!Send(std::string(line) + "\r\n")) return "<send failed>";
  return ReadLine();
}

bool LineClient::WaitForClose(int timeoutMs) {
  return PumpUntil([&] { return TakeAvailable(), peer_.SawEndOfStream(); }, timeoutMs);
}

std::string LineClient::Collect(int ms) {
  (void)PumpUntil([&] { return TakeAvailable(), false; }, ms);
  return std::exchange(pending_, std::string());
}

void LineClient::TakeAvailable() {
  if (peer_.SawEndOfStream()) return;
  for (int reads = 0; reads < 64; ++reads) {
    const std::string got = peer_.ReadSome(0);
    if (got.empty()) return;
    pending_ += got;
  }
}

}  // namespace ondrel::test
