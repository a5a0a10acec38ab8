// host/event_log.h: the lines ondrel-ftpd writes about its clients: one line per event
// on standard output ("2024-05-01 12:00:00 127.0.0.1 alice: logged in"), Debug traces on
// standard error. Text from clients is printed with control characters replaced, so no
// client can forge a line or move the terminal's cursor. Passwords are never given to it.
// Safe on any thread: the workers of ondrel-ftpd share one log, and each line is written
// whole, never mixed with another.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace ondrel::host {

// text with every control character (below 0x20, and 0x7F) replaced by '?'.
std::string PrintableText(std::string_view text);

// "1234 bytes in 0.012 s (100.4 KiB/s)": a transfer's size, time and rate. A time below
// one millisecond counts as one millisecond.
std::string DescribeTransfer(std::int64_t bytes, std::int64_t elapsedMs);

// A client directory as the server names it to the host (\pub\) in the client's own
// slashes (/pub/).
std::string WithSlashes(std::string_view path);

class EventLog {
 public:
  // Event lines go to events unless it is null; Debug traces to traces unless null.
  EventLog(std::FILE* events, std::FILE* traces) : events_(events), traces_(traces) {}

  // One event of the client at address (who its user is: name, "" before USER).
  void Event(std::string_view address, std::string_view name, std::string_view text);
  // One Debug trace.
  void Trace(std::string_view address, std::string_view name, std::string_view text);

 private:
  void Write(std::FILE* out, std::string_view address, std::string_view name,
             std::string_view text);

  std::FILE* events_;
  std::FILE* traces_;
  std::mutex writing_;  // held while a line is written and flushed
};

}  // namespace ondrel::host
