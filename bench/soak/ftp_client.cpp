// bench/soak/ftp_client.cpp: the soak's blocking client sockets and reply reader. Reads
// wait in poll with what is left of their deadline, so a silent server costs one
// time-out, never a hang.
#include "bench/soak/ftp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ondrel::bench::soak {
namespace {

// Gives the soak its loopback sockets: a control connection that turns bytes into replies, and
// free functions for the data connections. ControlClient gets its socket from ConnectLoopback,
// sends through SendAll, and builds a reply from lines that ReadLine cuts out of pending_, where
// bytes behind a line wait for the next call. Data sockets belong to the caller, who reads them
// with ReadToEnd or ReadSome and gives them up with EndSocket. Failures come back as return
// values; just the control connection keeps a text for them, in error_.
constexpr std::size_t kMaxReplyLineBytes = 64 * 1024;
constexpr std::size_t kReadChunkBytes = 64 * 1024;

void SetTimeouts(int fd, std::chrono::milliseconds timeout) {
  // Splits the milliseconds: 1500 becomes 1 s and 500,000 us. A time-out of 0 would mean no limit
  // to the socket layer.
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// Waits until fd is readable or deadline passes; false on time-out or poll failure.
bool WaitReadable(int fd, Clock::time_point deadline) {
  // A poll lasts at most 1000 ms, so 1000 rounds cover about 1000 s; a deadline further off than
  // that still ends as a time-out.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so less than a millisecond left counts as passed, even when data
    // is waiting.
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    // A hang-up or socket error also makes poll return above 0; the caller's recv then reports
    // which it was.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

// For code 226, "226 Done" ends the reply, while "226-More" and a bare "226" do not.
bool IsReplyEnd(std::string_view line, std::string_view code) {
  return line.size() >= 4 && line.substr(0, 3) == code && line[3] == ' ';
}

// The size test has to come first, since the digits are read through begin() + 3. ReadReply relies
// on this check before it converts the code.
bool IsCode(std::string_view line) {
  return line.size() >= 4 &&
         std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) &&
         (line[3] == ' ' || line[3] == '-');
}

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string text;
  // The unsigned type keeps 0xff at two hex digits; a signed char would be widened to a negative
  // int and print more. The limit counts input bytes, so escapes can make the text longer than 120
  // characters.
  for (const unsigned char c : bytes.substr(0, 120)) {
    if (c >= 0x20 && c < 0x7f) {
      text.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  if (bytes.size() > 120) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

int ConnectLoopback(std::uint16_t port, std::chrono::milliseconds timeout, int receiveBufferBytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  SetTimeouts(fd, timeout);
  if (receiveBufferBytes > 0) {
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void EndSocket(int fd, Ending ending) {
  if (fd < 0) return;
  if (ending == Ending::Reset) {
    // Linger on with zero seconds makes close drop unsent data and send RST in place of FIN.
    const linger reset{1, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  close(fd);
}

bool SendAll(int fd, std::string_view bytes, int flags) {
  std::size_t sent = 0;
  for (int attempt = 0; sent < bytes.size() && attempt < 100000; ++attempt) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error here, where SIGPIPE would end the
    // whole process. With MSG_OOB in flags, TCP marks the last byte of the send as urgent.
    const ssize_t wrote = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | flags);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      // A send time-out arrives as EAGAIN and ends here too; an interrupted call just tries again
      // from the same position.
      return false;
    }
  }
  return sent == bytes.size();
}

bool ReadToEnd(int fd, std::string& out, std::size_t maxBytes, Clock::time_point deadline) {
  char buffer[kReadChunkBytes];
  while (WaitReadable(fd, deadline)) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(got));
    // Bytes that out held before the call count towards maxBytes as well.
    if (out.size() > maxBytes) return false;
  }
  return false;
}

bool ReadSome(int fd, std::size_t count, std::string& out, Clock::time_point deadline) {
  char buffer[kReadChunkBytes];
  std::size_t taken = 0;
  while (taken < count && WaitReadable(fd, deadline)) {
    // Never asks for more than is still missing, so later bytes stay in the socket.
    const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, count - taken), 0);
    // An early end is a success, so a caller that needs the full count must look at out's size.
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(got));
    taken += static_cast<std::size_t>(got);
  }
  return taken == count;
}

// Example: (127,0,0,1,195,80) gives 195 * 256 + 80 = 50000. The first four numbers must be well
// formed but are otherwise ignored.
std::optional<std::uint16_t> PassivePort(std::string_view reply) {
  const std::size_t open = reply.find('(');
  const std::size_t shut = reply.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || shut == std::string_view::npos) return std::nullopt;
  int numbers[6] = {};
  int count = 0;
  // -1 means no digit yet, which is how an empty field such as "1,,2" is refused.
  int value = -1;
  for (const char c : reply.substr(open + 1, shut - open - 1)) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 255) return std::nullopt;
    } else if (c == ',' && value >= 0 && count < 5) {
      numbers[count++] = value;
      value = -1;
    } else {
      return std::nullopt;
    }
  }
  if (value < 0 || count != 5) return std::nullopt;
  numbers[5] = value;
  const int port = numbers[4] * 256 + numbers[5];
  if (port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

bool ControlClient::Connect(std::uint16_t port) {
  // Also empties pending_, so bytes of an old connection cannot be taken for replies on the new
  // one.
  End(Ending::Close);
  fd_ = ConnectLoopback(port, timeout_);
  if (fd_ < 0) error_ = std::string("connect: ") + std::strerror(errno);
  return fd_ >= 0;
}

bool ControlClient::SendLine(std::string_view line) {
  std::string bytes(line);
  bytes += "\r\n";
  return SendRaw(bytes);
}

bool ControlClient::SendRaw(std::string_view bytes, int flags) {
  if (fd_ < 0) return false;
  if (SendAll(fd_, bytes, flags)) return true;
  error_ = std::string("send: ") + std::strerror(errno);
  return false;
}

std::optional<std::string> ControlClient::ReadLine(Clock::time_point deadline) {
  char buffer[4096];
  // Each round takes bytes, or ends: the line cap bounds the count, the deadline the time.
  for (int round = 0; round < 100'000; ++round) {
    // Looks in the buffer before the socket: when 150 and 226 arrive in one recv, the second line
    // is returned later without any wait.
    const std::size_t end = pending_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      return line;
    }
    if (pending_.size() > kMaxReplyLineBytes) {
      error_ = "a reply line of more than 64 KiB";
      return std::nullopt;
    }
    if (!WaitReadable(fd_, deadline)) {
      error_ = "no reply within " + std::to_string(timeout_.count()) + " ms";
      if (!pending_.empty()) error_ += " (partial line '" + pending_.substr(0, 80) + "')";
      return std::nullopt;
    }
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got == 0) {
      error_ = "the server closed the connection";
      return std::nullopt;
    }
    if (got < 0 && errno != EINTR && errno != EAGAIN) {
      error_ = std::string("recv: ") + std::strerror(errno);
      return std::nullopt;
    }
    if (got > 0) pending_.append(buffer, static_cast<std::size_t>(got));
  }
  error_ = "a reply line that never ends";
  return std::nullopt;
}

std::optional<Reply> ControlClient::ReadReply() {
  if (fd_ < 0) return std::nullopt;
  // One deadline covers the whole reply, so a server that trickles out lines gets no extra time.
  const Clock::time_point deadline = Clock::now() + timeout_;
  std::optional<std::string> line = ReadLine(deadline);
  if (!line) return std::nullopt;
  if (!IsCode(*line)) {
    error_ = "a reply line without a code: '" + line->substr(0, 80) + "'";
    return std::nullopt;
  }
  // A copy, because line is overwritten while the rest of the reply is read.
  const std::string code = line->substr(0, 3);
  // A multi-line reply ends with the line that repeats its code followed by a space.
  for (int lines = 0; !IsReplyEnd(*line, code); ++lines) {
    if (lines > 10000) {
      error_ = "a multi-line reply of more than 10000 lines";
      return std::nullopt;
    }
    line = ReadLine(deadline);
    if (!line) return std::nullopt;
  }
  return Reply{std::stoi(code), std::move(*line)};
}

bool ControlClient::ReadsEnd() {
  if (fd_ < 0) return true;
  std::string rest;
  const bool ended = ReadToEnd(fd_, rest, 4096, Clock::now() + timeout_);
  if (!rest.empty()) error_ = "bytes after the last reply: '" + rest.substr(0, 80) + "'";
  return ended && rest.empty();
}

void ControlClient::End(Ending ending) {
  // EndSocket ignores -1, so ending twice, or ending before the destructor does, is harmless.
  EndSocket(fd_, ending);
  fd_ = -1;
  pending_.clear();
}

}  // namespace ondrel::bench::soak
