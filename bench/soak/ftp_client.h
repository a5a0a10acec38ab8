// bench/soak/ftp_client.h: a blocking loopback FTP client for the soak: a control
// connection that reads whole replies (multi-line ones included) against a deadline, and
// the data-connection helpers around it. Every wait is bounded by the client's time-out;
// nothing here follows an address that the server announces. One thread per client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel::bench::soak {

using Clock = std::chrono::steady_clock;

// One reply: its code and its last line, without CR LF.
struct Reply {
  int code = 0;
  std::string lastLine;
};

// How a connection is given up: an orderly close (FIN) or a reset (RST).
enum class Ending { Close, Reset };

// Bytes as they can be printed: non-printable ones as \xNN, cut to 120 characters.
std::string Printable(std::string_view bytes);

// A socket connected to 127.0.0.1:port with send and receive time-outs, or -1.
// receiveBufferBytes > 0 sets SO_RCVBUF before the connect, which keeps a slow reader's
// window small so that a transfer is really held mid-way.
int ConnectLoopback(std::uint16_t port, std::chrono::milliseconds timeout,
                    int receiveBufferBytes = 0);

// Closes fd the given way; -1 is ignored.
void EndSocket(int fd, Ending ending);

// Sends every byte (MSG_NOSIGNAL, plus flags); false on error or time-out.
bool SendAll(int fd, std::string_view bytes, int flags = 0);

// Appends what fd sends until its end, at most maxBytes (more is an error) and until
// deadline; false on error, time-out or overflow.
bool ReadToEnd(int fd, std::string& out, std::size_t maxBytes, Clock::time_point deadline);

// Reads exactly count bytes (or fewer when the peer ends first); false on error or time-out.
bool ReadSome(int fd, std::size_t count, std::string& out, Clock::time_point deadline);

// The port of a 227 reply's six numbers; nullopt when the text is not of that form.
std::optional<std::uint16_t> PassivePort(std::string_view reply);

class ControlClient {
 public:
  explicit ControlClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  ~ControlClient() { End(Ending::Close); }
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  bool Connect(std::uint16_t port);
  // Sends line and CR LF.
  bool SendLine(std::string_view line);
  bool SendRaw(std::string_view bytes, int flags = 0);
  // The next reply, or nullopt (error() says why) on close, error, time-out or a reply
  // line of more than 64 KiB.
  std::optional<Reply> ReadReply();
  // True when the server closes the connection with nothing more to say, within the time-out.
  bool ReadsEnd();
  void End(Ending ending);
  bool IsOpen() const { return fd_ >= 0; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<std::string> ReadLine(Clock::time_point deadline);

  std::chrono::milliseconds timeout_;
  int fd_ = -1;
  std::string pending_;
  std::string error_;
};

}  // namespace ondrel::bench::soak
